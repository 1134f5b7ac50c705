// The shared services of the canvas base, checked on the recording canvas:
// font and width caches, surface limits, tiled drawing, decoder seams,
// frame images and the PNG/BMP exports; and the 2D matrix.
#include "Vantrel/canvas/Vantrel.Canvas.Recording.h"
#include "Vantrel/canvas/Vantrel.Canvas.h"
#include "Vantrel/canvas/Vantrel.GradientLayer.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>

namespace {

using Rec = TVantrelRecordingCanvas;

// The search is pinned to position 0, so this is a starts-with test. Pass "DrawImage img1 " with
// its trailing space to count one handle, since without the space img10 would match too; plain
// "DrawImage" counts draws of every image.
int CountOps(const Rec& c, const std::string& prefix)
{
  int n = 0;
  for (const auto& op : c.Ops)
    if (op.rfind(prefix, 0) == 0)
      ++n;
  return n;
}

// Init runs first so that the fields a test leaves alone hold defaults; they are part of the cache
// key, and stray values would make equal descriptions look different.
TVantrelFontDescription Desc(const std::string& family, float size)
{
  TVantrelFontDescription d;
  TVantrelFontDescription::Init(d);
  d.Family = family;
  d.Size = size;
  return d;
}

} // namespace

TEST(VantrelMatrix, ContractCases)
{
  TVantrelMatrix t, s, r;
  TVantrelMatrix::Translation(t, 10, 0);
  TVantrelMatrix::Scaling(s, 2, 2);
  // The result is the middle argument, and the last operand acts on the point first: (1, 1) is
  // scaled to (2, 2), then moved to (12, 2). The other order would give (22, 2).
  TVantrelMatrix::Multiply(t, r, s);
  float x, y;
  TVantrelMatrix::TransformPoint(r, 1, 1, x, y);
  EXPECT_FLOAT_EQ(x, 12);
  EXPECT_FLOAT_EQ(y, 2);

  // The point lies 10 to the right of the centre (10, 10); a positive quarter turn carries that
  // offset to 10 down, giving (10, 20) with y growing downwards.
  TVantrelMatrix::RotationAt(r, 90, 10, 10);
  TVantrelMatrix::TransformPoint(r, 20, 10, x, y);
  EXPECT_NEAR(x, 10, 1e-5);
  EXPECT_NEAR(y, 20, 1e-5);

  TVantrelMatrix::Rotation(r, 360);
  EXPECT_FLOAT_EQ(r.a, 1);
  EXPECT_NE(r.b, 0); // sine of the float-rounded 2 pi
  EXPECT_NEAR(r.b, 1.7e-7, 1e-7);

  // Singular below |D| < 1e-9, and the result is left untouched.
  TVantrelMatrix keep{7, 7, 7, 7, 7, 7}, inv = keep;
  // The determinant is the product of the two scales: 1e-10 here, below the limit, and 1e-8 for
  // the 0.0001 scale further down, which still inverts.
  TVantrelMatrix::Scaling(s, 0.00001f, 0.00001f);
  EXPECT_FALSE(TVantrelMatrix::Invert(s, inv));
  EXPECT_EQ(inv.a, 7);
  TVantrelMatrix::Scaling(s, 0.0001f, 0.0001f);
  EXPECT_TRUE(TVantrelMatrix::Invert(s, inv));
  EXPECT_NEAR(inv.a, 10000, 0.01);
  // A determinant that is not a number fails every "less than" comparison, so it is not taken for
  // singular. Invert reports success and hands the NaN on, so its return value does not screen out
  // bad input.
  TVantrelMatrix nan{NAN, 0, 0, 1, 0, 0};
  EXPECT_TRUE(TVantrelMatrix::Invert(nan, inv));
  EXPECT_TRUE(std::isnan(inv.a));

  // The determinant is 2 * 3 - 1 * (-1) = 7, so the matrix inverts, and its product with the
  // inverse must be the identity. The offset gets a wider tolerance than the factors.
  TVantrelMatrix m{2, 1, -1, 3, 5, 7};
  ASSERT_TRUE(TVantrelMatrix::Invert(m, inv));
  TVantrelMatrix::Multiply(m, r, inv);
  EXPECT_NEAR(r.a, 1, 1e-6);
  EXPECT_NEAR(r.b, 0, 1e-6);
  EXPECT_NEAR(r.e, 0, 1e-5);
  TVantrelMatrix::Skew(r, 45, 0);
  EXPECT_NEAR(r.c, 1, 1e-6);
  EXPECT_EQ(r.b, 0);
}

TEST(VantrelCanvasBase, FontCacheSharesKeysAndRetriesFailures)
{
  Rec c;
  TVantrelFontMetrics m;
  TVantrelFontHandle a = c.GetFont(Desc("Serif", 12), m);
  ASSERT_NE(a, 0u);
  EXPECT_FLOAT_EQ(m.Ascent, 12 * 0.8f);
  TVantrelFontMetrics m2;
  // A hit returns the same handle and also fills in the metrics, although no font is made: the
  // cache must store metrics beside the handle.
  EXPECT_EQ(c.GetFont(Desc("Serif", 12), m2), a);
  EXPECT_FLOAT_EQ(m2.Ascent, m.Ascent);
  EXPECT_EQ(c.CreateFontCalls, 1);
  EXPECT_NE(c.GetFont(Desc("Serif", 13), m2), a);

  c.MissingFamilies.insert("Nope");
  TVantrelFontMetrics left;
  left.Height = 42; // what the implementation leaves is handed back
  EXPECT_EQ(c.GetFont(Desc("Nope", 12), left), 0u);
  EXPECT_EQ(left.Height, 42);
  EXPECT_EQ(c.GetFont(Desc("Nope", 12), left), 0u);
  // The four calls are Serif 12, Serif 13 and two tries at the missing family. Only the two
  // successes are entries, so a family that becomes available later can still be found.
  EXPECT_EQ(c.CreateFontCalls, 4); // not cached: tried again
  EXPECT_EQ(c.FontCacheCount(), 2u);
}

TEST(VantrelCanvasBase, FontCacheIsBoundedAndKeepsHeldFonts)
{
  Rec c;
  TVantrelFontMetrics m;
  TVantrelFontHandle first = c.GetFont(Desc("F", 1), m);
  TVantrelFontHandle second = c.GetFont(Desc("F", 2), m);
  // Size 1 is the oldest entry and would be the first to go; the hold alone keeps it through the
  // loop that overfills the cache.
  c.HoldFont(first);
  for (int i = 3; i <= 600; ++i)
    c.GetFont(Desc("F", static_cast<float>(i)), m);
  EXPECT_EQ(c.FontCacheCount(), VantrelFontCacheLimit);
  EXPECT_EQ(c.LiveFonts(), VantrelFontCacheLimit); // evicted fonts are freed
  // The held font stays; the oldest unheld one went.
  int calls = c.CreateFontCalls;
  // Size 1 is looked up before size 2 because a hit leaves the cache alone, whereas asking for the
  // evicted size 2 makes a font and pushes another out.
  EXPECT_EQ(c.GetFont(Desc("F", 1), m), first);
  EXPECT_EQ(c.CreateFontCalls, calls);
  EXPECT_NE(c.GetFont(Desc("F", 2), m), second);
  EXPECT_EQ(c.CreateFontCalls, calls + 1);
}

TEST(VantrelCanvasBase, HeldFontsStayCachedWithTheirWidthsUntilTheFontsChange)
{
  Rec c;
  TVantrelFontMetrics m;
  TVantrelFontHandle f = c.GetHeldFont(Desc("F", 10), m);
  ASSERT_NE(f, 0u);
  // The recording canvas measures half the font size for each code point: 4 * 10 * 0.5 = 20.
  EXPECT_FLOAT_EQ(c.TextWidth("abcd", f), 20);
  c.DropFont(f);
  EXPECT_EQ(c.LiveFonts(), 1u); // dropped, still cached
  // The next caller finds the font and its widths.
  TVantrelFontMetrics again;
  EXPECT_EQ(c.GetHeldFont(Desc("F", 10), again), f);
  EXPECT_FLOAT_EQ(again.Ascent, m.Ascent);
  EXPECT_FLOAT_EQ(c.TextWidth("abcd", f), 20);
  EXPECT_EQ(c.CreateFontCalls, 1);
  EXPECT_EQ(c.MeasureCalls, 1);
  // Held, it outlives a full cache.
  for (int i = 11; i < 11 + int(VantrelFontCacheLimit); ++i)
    c.GetFont(Desc("F", static_cast<float>(i)), m);
  // The loop adds as many fonts as the cache holds, one too many with this one. Its single width
  // entry surviving shows that the font was never released, since a release also discards its
  // widths.
  EXPECT_EQ(c.WidthCacheCount(f), 1u);
  c.DropFont(f);

  // Once the installed fonts change, a description makes a new font.
  c.Generation++;
  const int calls = c.CreateFontCalls;
  // The description is unchanged, so only the new generation can cause a miss. The new font starts
  // without widths, which is why the same text is measured a second time.
  TVantrelFontHandle g = c.GetHeldFont(Desc("F", 10), m);
  EXPECT_EQ(c.CreateFontCalls, calls + 1);
  EXPECT_FLOAT_EQ(c.TextWidth("abcd", g), 20);
  EXPECT_EQ(c.MeasureCalls, 2);
  c.DropFont(g);

  // A font made outside the cache is freed when dropped.
  const size_t live = c.LiveFonts();
  TVantrelFontHandle own = c.CreateFont(Desc("Own", 10), m);
  EXPECT_EQ(c.LiveFonts(), live + 1);
  // DropFont serves both kinds of handle: for a cached font it only gives up the hold, for one the
  // cache does not know it frees the font at once.
  c.DropFont(own);
  EXPECT_EQ(c.LiveFonts(), live);
}

TEST(VantrelCanvasBase, WidthCacheClearsWhenFullAndOnRelease)
{
  Rec c;
  TVantrelFontMetrics m;
  TVantrelFontHandle f = c.GetFont(Desc("F", 10), m);
  EXPECT_FLOAT_EQ(c.TextWidth("abcd", f), 20);
  EXPECT_FLOAT_EQ(c.TextWidth("abcd", f), 20);
  EXPECT_EQ(c.MeasureCalls, 1);
  EXPECT_FLOAT_EQ(c.TextWidth("\xC3\xA9t\xC3\xA9", f), 15); // three code points
  // Two widths are stored already, so the loop runs until the count is 4095 rather than a fixed
  // number of times. The next text fills the table to 4096, and the one after it empties the whole
  // table before being stored, leaving 1.
  for (int i = 0; c.WidthCacheCount(f) < 4095; ++i)
    c.TextWidth("t" + std::to_string(i), f);
  c.TextWidth("the 4096th", f);
  EXPECT_EQ(c.WidthCacheCount(f), 4096u);
  c.TextWidth("one more", f);
  EXPECT_EQ(c.WidthCacheCount(f), 1u);
  c.ReleaseFont(f);
  EXPECT_EQ(c.WidthCacheCount(f), 0u);
  EXPECT_EQ(c.FontCacheCount(), 0u);
}

TEST(VantrelCanvasBase, NewSurfaceLimits)
{
  Rec c;
  // 8192 x 8192 is the largest area accepted, and one more column is refused. 65536 x 65536 is
  // 2^32 pixels, which wraps to 0 in 32-bit arithmetic, so a size check done in 32 bits would let
  // it through.
  struct {
    int32_t w, h;
    bool made;
  } cases[] = {{8192, 8192, true}, {8193, 8192, false}, {0, 10, false}, {10, -1, false}, {65536, 65536, false}};
  for (auto t : cases) {
    int before = c.CreateSurfaceCalls;
    auto s = c.NewSurface(t.w, t.h);
    EXPECT_EQ(s != nullptr, t.made) << t.w << "x" << t.h;
    // A refused size must not reach CreateSurface at all; the base does the checking, so an
    // implementation sees only sizes within the limits.
    EXPECT_EQ(c.CreateSurfaceCalls - before, t.made ? 1 : 0);
    if (s) {
      EXPECT_EQ(s->Stride, t.w * 4);
    }
  }
}

TEST(VantrelCanvasBase, TiledDrawingRendersBlocksForManyTiles)
{
  Rec c;
  TVantrelImageHandle img = c.CreateImage(1, 1, nullptr, 0);
  c.ClearTrace();
  c.DrawImageTiled(img, 0, 0, 1, 1, 0, 0, 100, 100);
  // One block of 102 x 102 tiles, then that block tiled.
  EXPECT_EQ(c.Ops.front(), "BeginOffscreen 102 102");
  EXPECT_EQ(CountOps(c, "DrawImage img1 "), 102 * 102);
  EXPECT_EQ(CountOps(c, "DrawImage img2 "), 1); // 102 px blocks over 100 px
  // The block is a temporary image: it is freed as the last step, after it has been drawn, so only
  // the caller's image remains alive.
  EXPECT_EQ(c.Ops.back(), "FreeImage img2");
  EXPECT_EQ(c.LiveImages(), 1u);

  c.ClearTrace();
  c.DrawImageTiled(img, 0, 0, 3, 3, 0, 0, 1000, 1000);
  // The block is a whole number of tiles wide, 86 * 3 = 258, so its copies join without a seam.
  // The source is drawn 7396 times instead of the more than 110000 times that separate tiles over
  // 1000 x 1000 would take.
  EXPECT_EQ(c.Ops.front(), "BeginOffscreen 258 258"); // 86 tiles of 3 px
  EXPECT_EQ(CountOps(c, "DrawImage img1 "), 86 * 86);

  // Without off-screen blocks the tiles are drawn one by one.
  c.OffscreenEnabled = false;
  c.ClearTrace();
  c.DrawImageTiled(img, 0, 0, 1, 1, 0, 0, 100, 100);
  EXPECT_EQ(CountOps(c, "DrawImage img1 "), 100 * 100);
  c.FreeImage(img);
}

TEST(VantrelCanvasBase, TiledDrawingAnchorsOnTheGrid)
{
  Rec c;
  TVantrelImageHandle img = c.CreateImage(4, 4, nullptr, 0);
  // The first tile is found by rounding down, not towards zero. With x 0 and the area at -5, -0.5
  // becomes -1 and tiling starts at -10; rounding towards zero would start at 0 and leave a bare
  // strip. Tiles at -10, 0, 10 and 20 then cover the area up to 25, hence four.
  struct {
    float x, areaX;
    const char* first;
    int count;
  } cases[] = {
      {10, 3, "DrawImage img1 0 0 10 10", 4},   // the grid line before the area (k = -1)
      {10, 30, "DrawImage img1 30 0 10 10", 3}, // an exact multiple starts at the area
      {0, -5, "DrawImage img1 -10 0 10 10", 4},
  };
  for (auto t : cases) {
    c.ClearTrace();
    c.DrawImageTiled(img, t.x, 0, 10, 10, t.areaX, 0, 30, 10);
    ASSERT_FALSE(c.Ops.empty());
    EXPECT_EQ(c.Ops.front(), t.first);
    EXPECT_EQ(CountOps(c, "DrawImage"), t.count) << t.areaX;
  }
  c.FreeImage(img);
}

TEST(VantrelCanvasBase, TiledDrawingRefusesUnusableGeometry)
{
  Rec c;
  c.OffscreenEnabled = false;
  TVantrelImageHandle img = c.CreateImage(1, 1, nullptr, 0);
  const float inf = INFINITY, nan = NAN;
  struct {
    float x, tw, th, aw, ah;
  } cases[] = {{0, 0, 1, 10, 10},  {0, 1, -1, 10, 10},  {0, nan, 1, 10, 10}, {0, 1e-30f, 1, 10, 10},
               {0, 1, 1, inf, 10}, {inf, 1, 1, 10, 10}, {0, 1, 1, nan, 10},  {0, 1, 1, 0, 10}};
  for (auto t : cases) {
    c.ClearTrace();
    c.DrawImageTiled(img, t.x, 0, t.tw, t.th, 0, 0, t.aw, t.ah);
    EXPECT_LE(c.Ops.size(), 1100000u);
    // A tile width of 1e-30 is the one case that may draw: it is positive and finite, so it is
    // stretched instead of refused. Zero, negative, infinite and NaN values must leave no
    // operation at all.
    if (!(t.tw == 1e-30f)) {
      EXPECT_TRUE(c.Ops.empty()) << t.tw << " " << t.aw;
    }
  }
  // A huge count of tiny tiles is stretched to about a thousand a side.
  c.ClearTrace();
  c.DrawImageTiled(img, 0, 0, 0.001f, 0.001f, 0, 0, 1000, 1000);
  // Unstretched, this would be a million tiles a side. The lower bound shows that the area is
  // still filled at close to the allowed density, not skipped.
  EXPECT_LE(CountOps(c, "DrawImage"), 1000 * 1000);
  EXPECT_GT(CountOps(c, "DrawImage"), 990 * 990);
  c.FreeImage(img);
}

TEST(VantrelCanvasBase, FrameImagesArePremultipliedAndSizeChecked)
{
  Rec c;
  TBytes px = {200, 100, 50, 128, 9, 9, 9, 0, 10, 20, 30, 255, 0, 0, 0, 0};
  TVantrelImageHandle img = c.CreateFrameImage(2, 2, px);
  ASSERT_NE(img, nullptr);
  int32_t w, h;
  const TBytes* p = c.ImagePixels(img, w, h);
  ASSERT_NE(p, nullptr);
  // Each colour is multiplied by alpha / 255: 200 * 128 / 255 is 100.4, stored as 100. Alpha 0
  // clears the colour bytes, and alpha 255 leaves them as they were.
  EXPECT_EQ(*p, (TBytes{100, 50, 25, 128, 0, 0, 0, 0, 10, 20, 30, 255, 0, 0, 0, 0}));
  c.FreeImage(img);
  // A buffer that does not hold width x height pixels makes no image.
  for (size_t n : {size_t(0), size_t(12), size_t(20)}) {
    // Four pixels need 16 bytes, so 12 is one pixel short and 20 one too many. The length is
    // checked before any byte is converted, which is why the buffer comes back unchanged.
    TBytes wrong(n, 1);
    EXPECT_EQ(c.CreateFrameImage(2, 2, wrong), nullptr) << n;
    EXPECT_EQ(wrong, TBytes(n, 1)); // untouched
  }
  TBytes one(4, 0);
  EXPECT_EQ(c.CreateFrameImage(0, 1, one), nullptr);
  EXPECT_EQ(c.CreateFrameImage(1 << 14, 1 << 14, one), nullptr);
  EXPECT_EQ(c.LiveImages(), 0u);
}

namespace {
int gAcceptCalls[3];
// A made-up address that is only compared, never dereferenced or freed; it shows that the loader's
// result is passed through as it is.
TVantrelAnimatedImage* gMarker = reinterpret_cast<TVantrelAnimatedImage*>(0x1000);
} // namespace

TEST(VantrelCanvasBase, AnimatedImagesGoToTheFirstDecoderThatAccepts)
{
  Rec c;
  const TVantrelAnimationDecoder saved[3] = {GetAnimationDecoder(akGif), GetAnimationDecoder(akApng),
                                             GetAnimationDecoder(akWebP)};
  EXPECT_EQ(c.LoadAnimatedImage({}), nullptr);
  RegisterAnimationDecoder(akGif, {[](TByteSpan d) {
                                     ++gAcceptCalls[0];
                                     return d[0] == 'G';
                                   },
                                   [](TVantrelCanvas&, TByteSpan) -> TVantrelAnimatedImage* { return nullptr; }});
  RegisterAnimationDecoder(akApng, {[](TByteSpan d) {
                                      ++gAcceptCalls[1];
                                      return d[0] == 'P' || d[0] == 'G';
                                    },
                                    [](TVantrelCanvas&, TByteSpan) { return gMarker; }});
  RegisterAnimationDecoder(akWebP, {[](TByteSpan) {
                                      ++gAcceptCalls[2];
                                      return true;
                                    },
                                    nullptr});
  const uint8_t gif[] = {'G'}, png[] = {'P'}, other[] = {'X'};
  // The APNG predicate would accept 'G' as well, but it is never asked: acceptance settles the
  // choice, and a failed load does not fall through to the next decoder.
  EXPECT_EQ(c.LoadAnimatedImage(gif), nullptr); // the GIF decoder decided and failed
  EXPECT_EQ(gAcceptCalls[1], 0);
  EXPECT_EQ(c.LoadAnimatedImage(png), gMarker);
  EXPECT_EQ(c.LoadAnimatedImage(other), nullptr);
  // Only 'X' got as far as the WebP predicate. It accepts, but its load function is null, and the
  // result is a null image instead of a call.
  EXPECT_EQ(gAcceptCalls[2], 1);
  for (auto k : {akGif, akApng, akWebP})
    RegisterAnimationDecoder(k, saved[k]);
}

TEST(VantrelCanvasBase, StillImagesThroughTheFallbackDecoder)
{
  Rec c;
  const TVantrelStillImageDecoder saved = GetStillImageDecoder(sdkFallback);
  RegisterStillImageDecoder(sdkFallback, [](TByteSpan d, TBytes& px, int32_t& w, int32_t& h, int32_t& stride) {
    if (d.size() < 2)
      return false;
    w = d[0];
    h = d[1];
    stride = w * 4;
    px.assign(static_cast<size_t>(stride) * h, 7);
    return true;
  });
  const uint8_t ok[] = {3, 2}, bad[] = {1}, zero[] = {0, 5};
  TVantrelImageHandle img = c.LoadImageStream(ok);
  ASSERT_NE(img, nullptr);
  float w, h;
  c.GetImageSize(img, w, h);
  EXPECT_EQ(w, 3);
  EXPECT_EQ(h, 2);
  c.FreeImage(img);
  EXPECT_EQ(c.LoadImageStream(bad), nullptr);
  EXPECT_EQ(c.LoadImageStream(zero), nullptr);
  EXPECT_EQ(c.LoadImageStream({}), nullptr);

  // Files above 64 MiB are refused before they are read.
  std::string dir = mrvtest::TempDir();
  std::string big = dir + "/big.img", small = dir + "/small.img";
  {
    // Both files start with the same valid 4 x 4 header, so size alone can explain the refusal of
    // the big one. The streams are closed, and so flushed, before the file is extended.
    std::ofstream(small, std::ios::binary).write("\x04\x04", 2);
    std::ofstream f(big, std::ios::binary);
    f.write("\x04\x04", 2);
  }
  std::filesystem::resize_file(big, VantrelMaxImageFileSize + 1);
  EXPECT_EQ(c.LoadImageFileStream(big), nullptr);
  img = c.LoadImageFileStream(small);
  EXPECT_NE(img, nullptr);
  c.FreeImage(img);
  EXPECT_EQ(c.LoadImageFileStream(dir + "/missing"), nullptr);
  RegisterStillImageDecoder(sdkFallback, saved);
}

TEST(VantrelCanvasBase, BaseTextBodies)
{
  Rec c;
  TVantrelFontMetrics m;
  TVantrelFontHandle f = c.GetFont(Desc("F", 10), m);
  c.ClearTrace();
  // The qualified calls bypass any override and run the base bodies. For the baseline call the box
  // top is the baseline less the ascent: 20 - 10 * 0.8 = 12.
  c.TVantrelCanvas::DrawTextAt("hi", f, TVantrelWebColor::Black(), 5, 6, true);
  c.TVantrelCanvas::DrawTextBaseline("hi", f, m, TVantrelWebColor::Black(), 5, 20);
  c.DrawTextUnbounded("hi", f, TVantrelWebColor::Black(), 1, 2);
  EXPECT_EQ(c.Trace(), "DrawText \"hi\" font1 000000FF 5 6 1e+06 1e+06\n"
                       "DrawText \"hi\" font1 000000FF 5 12 1e+06 10\n"
                       "DrawText \"hi\" font1 000000FF 1 2 1e+06 1e+06\n");
  // The list starts non-empty to show that BreakLines clears it even when it returns false.
  TVantrelTextEnds ends{1};
  EXPECT_FALSE(c.BreakLines("a b", f, 5, false, ends));
  EXPECT_TRUE(ends.empty());
}

TEST(VantrelCanvasBase, PathGradientFillsDrawInTheLayersOwnSpace)
{
  // A layer in bounding-box units carries the box as its transform: the
  // fill is drawn through it over the box with a margin; a layer without one
  // covers the whole plane.
  TVantrelMatrix box{40, 0, 0, 20, 5, 6};
  // In unit space the box is 0..1, so -1, -1, 3, 3 leaves a margin of one box on each side;
  // through the matrix that is x from -35 to 85. The clip comes before ApplyTransform, so the
  // layer's transform acts on the fill and not on the clip.
  struct Case {
    bool Radial, Transformed;
    std::string Want;
  } cases[] = {
      {false, false,
       "SaveTransform\nClipToPath\nFillRectLinearGradient -1e+06 -1e+06 2e+06 2e+06 r0\nRestoreTransform\n"},
      {false, true,
       "SaveTransform\nClipToPath\nApplyTransform 40 0 0 20 5 6\nFillRectLinearGradient -1 -1 3 3 "
       "r0\nRestoreTransform\n"},
      {true, false,
       "SaveTransform\nClipToPath\nFillRectRadialGradient -1e+06 -1e+06 2e+06 2e+06 r0\nRestoreTransform\n"},
      {true, true,
       "SaveTransform\nClipToPath\nApplyTransform 40 0 0 20 5 6\nFillRectRadialGradient -1 -1 3 3 "
       "r0\nRestoreTransform\n"},
  };
  for (const auto& k : cases) {
    Rec c;
    TVantrelLinearGradientLayer linear;
    TVantrelRadialGradientLayer radial;
    linear.HasTransform = radial.HasTransform = k.Transformed;
    linear.Transform = radial.Transform = box;
    c.ClearTrace();
    if (k.Radial)
      c.TVantrelCanvas::FillPathRadialGradient(radial, false);
    else
      c.TVantrelCanvas::FillPathLinearGradient(linear, false);
    EXPECT_EQ(c.Trace(), k.Want) << k.Radial << k.Transformed;
  }
}

TEST(VantrelCanvasBase, ExportNeedsACapture)
{
  Rec c;
  TBytes s;
  EXPECT_FALSE(c.SavePngToStream(s));
  EXPECT_FALSE(c.SaveBmpToStream(s));
  EXPECT_TRUE(s.empty());
  c.BeginCapture(2, 1, TVantrelWebColor::Create(255, 0, 0, 255));
  EXPECT_TRUE(c.SaveBmpToStream(s));
  // The 2 x 1 capture takes 8 bytes of pixels at 4 bytes each, after 138 bytes of headers.
  EXPECT_EQ(s.size(), 138u + 8u);
  // The stream exports report failure by returning false, but a file that cannot be created raises
  // an exception.
  EXPECT_THROW(c.SavePngToFile(mrvtest::TempDir() + "/no/such/dir/x.png"), EVantrelException);
  c.EndCapture();
  s.clear();
  EXPECT_FALSE(c.SaveBmpToStream(s));
}

// The exports read back by an independent decoder (PIL): a half-transparent
// premultiplied grey comes back as straight (128, 128, 128, 128), rows in
// order, in both formats.
TEST(VantrelCanvasBase, ExportsReadBackWithStraightColours)
{
  const std::string py = mrvtest::Python();
  std::string probe;
  MRV_REQUIRE(!py.empty() && mrvtest::Run({py, "-c", "import PIL"}, &probe) == 0, "python3-pil");
  Rec c;
  c.BeginCapture(2, 2, TVantrelWebColor::Transparent());
  // Row 0: premultiplied grey 64 at alpha 128, opaque blue; row 1: clear, opaque (10, 20, 30) as B, G, R.
  c.SetCapturePixels({64, 64, 64, 128, 255, 0, 0, 255, 0, 0, 0, 0, 10, 20, 30, 255}, 2, 2);
  const std::string dir = mrvtest::TempDir();
  c.SavePngToFile(dir + "/x.png");
  c.SaveBmpToFile(dir + "/x.bmp");
  for (const char* name : {"x.png", "x.bmp"}) {
    std::string out;
    ASSERT_EQ(mrvtest::Run({py, "-c",
                            "import sys; from PIL import Image; im = Image.open(sys.argv[1]); "
                            "print(im.format, im.mode, list(im.convert('RGBA').getdata()))",
                            dir + "/" + name},
                           &out),
              0);
    // Straight grey is 64 * 255 / 128 = 127.5, rounded to 128. The searched text begins with the
    // mode as the file was opened, so an export that dropped its alpha channel would fail despite
    // the later conversion to RGBA.
    EXPECT_NE(out.find("RGBA [(128, 128, 128, 128), (0, 0, 255, 255), (0, 0, 0, 0), (30, 20, 10, 255)]"),
              std::string::npos)
        << name << ": " << out;
  }
}

TEST(VantrelFontDescription, KeyAndFamilyResolution)
{
  TVantrelFontDescription d = Desc("Arial, sans-serif", 13.5f);
  d.Weight = 700;
  d.DecorationLine = 3; // not part of the key
  // The key keeps the family list as written, not the resolved name. Any field that changes the
  // font made must appear in it, or the cache would return the wrong font; decoration is left out,
  // so underlined and plain text share one.
  EXPECT_EQ(TVantrelFontDescription::GetKey(d), "Arial, sans-serif:sz=13.5:st=0:va=0:w=700:ephs=:ephc=000000FF:ephp=0");

  std::set<std::string> installed = {"DejaVu Sans", "Arial", "Times New Roman"};
  auto exists = [&](const std::string& f) { return installed.count(f) > 0; };
  struct {
    const char* list;
    const char* family;
  } cases[] = {
      {" 'DejaVu Sans' , serif", "DejaVu Sans"},
      {"Nope, \"Times\"", "Times New Roman"},
      {"helvetica", "Arial"},
      {"serif", "Times New Roman"},
      {"Nope", "Arial"},
      {"", "Arial"},
  };
  for (auto t : cases)
    EXPECT_EQ(ResolveFontFamily(t.list, exists), t.family) << t.list;
  installed.insert("Segoe UI");
  // The lambda holds the set by reference, so the insertion above takes effect. The same unknown
  // name gave Arial before: Segoe UI is the preferred last resort, and Arial follows when it is
  // absent.
  EXPECT_EQ(ResolveFontFamily("Nope", exists), "Segoe UI");
  // Only the first name in the list decides, after trimming and without regard to case.
  EXPECT_TRUE(IsMonospaceFamily(" Monospace, serif"));
  EXPECT_FALSE(IsMonospaceFamily("serif, monospace"));
}

TEST(VantrelBorders, InsetAndOutsetShading)
{
  TVantrelBorders b;
  b.SetAll(2, bsInset, TVantrelWebColor::Create(100, 200, 0, 128));
  b.Right.Style = bsOutset;
  b.ShadeInsetOutset();
  EXPECT_EQ(b.Left.Style, bsSolid);
  // Darker halves each channel: 100 to 50, 200 to 100. Lighter goes half-way to 255, rounding
  // down: 100 + 155 / 2 gives 177. Alpha stays at 128, and the style becomes solid so that the
  // side is then drawn plainly in the new colour.
  EXPECT_EQ(b.Left.Color, TVantrelWebColor::Create(50, 100, 0, 128));      // inset left: darker
  EXPECT_EQ(b.Bottom.Color, TVantrelWebColor::Create(177, 227, 127, 128)); // inset bottom: lighter
  EXPECT_EQ(b.Right.Color, TVantrelWebColor::Create(50, 100, 0, 128));     // outset right: darker
  EXPECT_TRUE(b.HasWidth());
  EXPECT_FALSE(b.Radii.IsRounded());
  b.Radii.BottomLeftY = 1;
  EXPECT_TRUE(b.Radii.IsRounded());
}
