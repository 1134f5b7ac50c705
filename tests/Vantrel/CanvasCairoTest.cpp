// The cairo canvas: drawing state, layers, targets, fills, borders, images,
// paths and text, checked on captured pixels.
#include "Vantrel/cairo/Vantrel.Canvas.Cairo.h"
#include "Vantrel/canvas/Vantrel.GradientLayer.h"
#include "Vantrel/image/Vantrel.ImageDecoders.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <thread>

namespace {

struct Px {
  int r, g, b, a;
};

struct Shot {
  TBytes Data;
  int32_t W = 0, H = 0, Stride = 0;
  Px At(int x, int y) const
  {
    const uint8_t* p = Data.data() + static_cast<size_t>(y) * Stride + x * 4;
    return Px{p[2], p[1], p[0], p[3]};
  }
};

const TVantrelWebColor Red = TVantrelWebColor::Create(255, 0, 0);
const TVantrelWebColor Blue = TVantrelWebColor::Create(0, 0, 255);
const TVantrelWebColor White = TVantrelWebColor::White();

Shot Capture(TVantrelCairoCanvas& c, int w, int h, const std::function<void()>& draw,
             TVantrelWebColor bg = TVantrelWebColor::Transparent())
{
  Shot s;
  c.BeginCapture(w, h, bg);
  draw();
  EXPECT_TRUE(c.ReadPixels(s.Data, s.W, s.H, s.Stride));
  c.EndCapture();
  return s;
}

bool Near(Px p, Px q, int tol = 2)
{
  return std::abs(p.r - q.r) <= tol && std::abs(p.g - q.g) <= tol && std::abs(p.b - q.b) <= tol &&
         std::abs(p.a - q.a) <= tol;
}

std::string Show(Px p)
{
  return "(" + std::to_string(p.r) + "," + std::to_string(p.g) + "," + std::to_string(p.b) + "," + std::to_string(p.a) +
         ")";
}

// Runs of painted pixels along a row.
int Runs(const Shot& s, int y, int x0, int x1)
{
  int runs = 0;
  bool in = false;
  for (int x = x0; x < x1; ++x) {
    const bool on = s.At(x, y).a > 128;
    if (on && !in)
      ++runs;
    in = on;
  }
  return runs;
}

TVantrelImageHandle SolidImage(TVantrelCanvas& c, int w, int h, std::function<Px(int, int)> f)
{
  TBytes px(static_cast<size_t>(w) * h * 4);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      Px p = f(x, y);
      uint8_t* d = px.data() + (static_cast<size_t>(y) * w + x) * 4;
      d[0] = static_cast<uint8_t>(p.b * p.a / 255);
      d[1] = static_cast<uint8_t>(p.g * p.a / 255);
      d[2] = static_cast<uint8_t>(p.r * p.a / 255);
      d[3] = static_cast<uint8_t>(p.a);
    }
  return c.CreateImage(w, h, px.data(), w * 4);
}

TVantrelFontDescription Font(const std::string& family, float size, int weight = 400)
{
  TVantrelFontDescription d;
  TVantrelFontDescription::Init(d);
  d.Family = family;
  d.Size = size;
  d.Weight = weight;
  return d;
}

} // namespace

TEST(VantrelCairoCanvas, SnappingRoundsHalvesToEven)
{
  TVantrelCairoCanvas c;
  double l, t, r, b;
  c.SetScale(1.5f);
  c.SnapRect(0.5f, 0.5f, 10, 10, l, t, r, b);
  EXPECT_NEAR(l, 1 / 1.5, 1e-6);
  EXPECT_NEAR(t, 1 / 1.5, 1e-6);
  EXPECT_NEAR(r, 16 / 1.5, 1e-5);
  EXPECT_NEAR(b, 16 / 1.5, 1e-5);
  c.SetScale(1);
  c.SnapRect(0.5f, 2.5f, 1, 1, l, t, r, b);
  EXPECT_EQ(l, 0);
  EXPECT_EQ(t, 2);
}

TEST(VantrelCairoCanvas, FillsArePremultipliedAndSnapped)
{
  TVantrelCairoCanvas c;
  Shot s = Capture(c, 10, 10, [&] {
    c.FillRect(0.4f, 0, 4.4f, 10, TVantrelWebColor::Create(255, 0, 0, 128)); // snapped to 0..5
    c.FillRect(5, 0, 5, 10, TVantrelWebColor::Create(0, 255, 0, 0));         // alpha 0: nothing
  });
  EXPECT_TRUE(Near(s.At(0, 5), {128, 0, 0, 128}, 1)) << Show(s.At(0, 5));
  EXPECT_TRUE(Near(s.At(4, 5), {128, 0, 0, 128}, 1));
  EXPECT_EQ(s.At(5, 5).a, 0);
  EXPECT_EQ(s.At(9, 5).a, 0);
}

TEST(VantrelCairoCanvas, HugeRectanglesAreClampedToTheVisibleArea)
{
  TVantrelCairoCanvas c;
  // Far beyond cairo's fixed-point range: must still cover the target.
  Shot s = Capture(c, 8, 8, [&] {
    c.FillRect(-1e9f, -1e9f, 2e9f, 2e9f, Red);
    c.SaveTransform();
    c.PushClipRect(TVantrelPosition::Create(-1e9f, 2, 2e9f, 1e9f), {});
    c.FillRect(-1e6f, -1e6f, 2e6f, 2e6f, Blue);
    c.RestoreTransform();
  });
  EXPECT_TRUE(Near(s.At(0, 0), {255, 0, 0, 255}));
  EXPECT_TRUE(Near(s.At(7, 1), {255, 0, 0, 255}));
  EXPECT_TRUE(Near(s.At(0, 2), {0, 0, 255, 255}));
  EXPECT_TRUE(Near(s.At(7, 7), {0, 0, 255, 255}));
}

TEST(VantrelCairoCanvas, RestoreClosesLayersAndClips)
{
  TVantrelCairoCanvas c;
  Shot s = Capture(c, 10, 10, [&] {
    c.SaveTransform();
    c.PushClipRect(TVantrelPosition::Create(0, 0, 5, 10), {});
    c.PushOpacity(0.5f);
    c.FillRect(0, 0, 10, 5, Red);
    c.RestoreTransform(); // closes the group and the clip
    EXPECT_EQ(c.LayerCount(), 0);
    c.FillRect(0, 5, 10, 5, Blue);
  });
  EXPECT_TRUE(Near(s.At(2, 2), {128, 0, 0, 128}, 1)) << Show(s.At(2, 2));
  EXPECT_EQ(s.At(7, 2).a, 0);
  EXPECT_TRUE(Near(s.At(8, 8), {0, 0, 255, 255}));

  // 64 saved states at most; 256 layers at most, pops stay paired.
  c.BeginCapture(4, 4, White);
  for (int i = 0; i < 70; ++i)
    c.SaveTransform();
  EXPECT_EQ(c.TransformCount(), 64);
  for (int i = 0; i < 300; ++i)
    c.PushOpacity(0.99f);
  EXPECT_EQ(c.LayerCount(), 300);
  for (int i = 0; i < 300; ++i)
    c.PopOpacity();
  EXPECT_EQ(c.LayerCount(), 0);
  for (int i = 0; i < 70; ++i)
    c.RestoreTransform();
  EXPECT_EQ(c.TransformCount(), 0);
  c.EndCapture();
}

TEST(VantrelCairoCanvas, ClipKinds)
{
  TVantrelCairoCanvas c;
  TVantrelBorderRadii yOnly{};
  yOnly.TopLeftY = 5; // x radii 0: a square, snapped clip
  TVantrelBorderRadii round = TVantrelBorderRadii::Uniform(10);
  struct {
    TVantrelPosition rect;
    TVantrelBorderRadii radii;
    int x, y;
    bool painted;
  } cases[] = {
      {TVantrelPosition::Create(0, 0, 20, 20), yOnly, 0, 0, true},
      {TVantrelPosition::Create(0, 0, 20, 20), round, 0, 0, false}, // the rounded corner is cut
      {TVantrelPosition::Create(0, 0, 20, 20), round, 10, 10, true},
      {TVantrelPosition::Create(5, 5, -3, 10), {}, 6, 6, false}, // a negative box hides everything
  };
  for (auto& t : cases) {
    Shot s = Capture(c, 20, 20, [&] {
      c.SaveTransform();
      c.PushClipRect(t.rect, t.radii);
      c.FillRect(0, 0, 20, 20, Red);
      c.RestoreTransform();
    });
    EXPECT_EQ(s.At(t.x, t.y).a > 200, t.painted) << t.x << "," << t.y;
  }
  // A path clip.
  Shot s = Capture(c, 20, 20, [&] {
    c.SaveTransform();
    c.MoveTo(0, 0);
    c.LineTo(20, 0);
    c.LineTo(0, 20);
    c.ClipToPath(false);
    c.FillRect(0, 0, 20, 20, Red);
    c.RestoreTransform();
  });
  EXPECT_GT(s.At(3, 3).a, 200);
  EXPECT_EQ(s.At(17, 17).a, 0);
}

TEST(VantrelCairoCanvas, MasksTakeTheRedChannel)
{
  TVantrelCairoCanvas c;
  TVantrelImageHandle white = SolidImage(c, 2, 2, [](int, int) { return Px{255, 255, 255, 255}; });
  TVantrelImageHandle black = SolidImage(c, 2, 2, [](int, int) { return Px{0, 0, 0, 255}; });
  TVantrelImageHandle redLeft = SolidImage(c, 2, 1, [](int x, int) {
    return x == 0 ? Px{255, 0, 0, 255} : Px{0, 255, 255, 255};
  });
  struct {
    TVantrelImageHandle mask;
    int leftAlpha, rightAlpha;
  } cases[] = {{white, 255, 255}, {black, 0, 0}, {nullptr, 255, 255}, {redLeft, 255, 0}};
  for (auto& t : cases) {
    Shot s = Capture(c, 20, 10, [&] {
      c.PushMask(t.mask, 0, 0, 20, 10);
      c.FillRect(0, 0, 20, 10, Blue);
      c.PopMask();
    });
    EXPECT_NEAR(s.At(1, 5).a, t.leftAlpha, 2);
    EXPECT_NEAR(s.At(18, 5).a, t.rightAlpha, 2);
  }
  for (auto img : {white, black, redLeft})
    c.FreeImage(img);
}

TEST(VantrelCairoCanvas, TransformsAndScaleQueries)
{
  TVantrelCairoCanvas c;
  float sx, sy;
  c.BeginCapture(10, 10, White);
  c.ApplyTransform(2, 0, 0, 3, 5, 5);
  c.GetTransformScale(sx, sy);
  EXPECT_FLOAT_EQ(sx, 2);
  EXPECT_FLOAT_EQ(sy, 3);
  c.ApplyTransform(NAN, 0, 0, 1, 0, 0); // ignored
  c.GetTransformScale(sx, sy);
  EXPECT_FLOAT_EQ(sx, 2);
  c.EndCapture();
  c.BeginCapture(10, 10, White);
  c.ApplyTransform(0, 1, -1, 0, 0, 0);
  c.GetTransformScale(sx, sy);
  EXPECT_NEAR(sx, 1, 1e-6);
  EXPECT_NEAR(sy, 1, 1e-6);
  c.EndCapture();

  // A singular transform draws nothing and leaves the canvas usable.
  Shot s = Capture(c, 10, 10, [&] {
    c.SaveTransform();
    c.ApplyTransform(0, 0, 0, 0, 0, 0);
    c.FillRect(0, 0, 10, 10, Red);
    c.FillEllipse(0, 0, 10, 10, Red);
    c.RestoreTransform();
    c.ApplyTransform(1, 0, 0, 1, 5, 0);
    c.FillRect(0, 0, 5, 10, Blue);
  });
  EXPECT_EQ(s.At(2, 2).a, 0);
  EXPECT_TRUE(Near(s.At(7, 2), {0, 0, 255, 255}));
}

TEST(VantrelCairoCanvas, SurfacesOffscreenAndCaptureModes)
{
  TVantrelCairoCanvas c;
  auto surf = c.NewSurface(16, 8);
  ASSERT_NE(surf, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(surf->GetBits()) % 64, 0u);
  EXPECT_EQ(c.NewSurface(40000, 100), nullptr); // cairo's side limit
  auto other = c.NewSurface(4, 4);
  ASSERT_TRUE(c.BeginSurfacePaint(surf.get(), 2));
  EXPECT_FALSE(c.BeginSurfacePaint(other.get(), 1));
  c.ClearSurface(TVantrelWebColor::Create(0, 255, 0));
  c.FillRect(0, 0, 2, 4, Red); // 4 x 8 device pixels at scale 2
  c.EndSurfacePaint();
  EXPECT_FLOAT_EQ(c.Scale(), 1);
  const uint8_t* p = surf->GetBits();
  EXPECT_EQ(p[2], 255);                    // red at (0, 0)
  EXPECT_EQ(p[(7 * 16 + 3) * 4 + 2], 255); // red at (3, 7)
  EXPECT_EQ(p[(0 * 16 + 4) * 4 + 1], 255); // green at (4, 0)

  // Compositing onto a window buffer: half-transparent red over white.
  TBytes window(4 * 4 * 4, 255);
  TVantrelPaintTarget target{window.data(), 4, 4, 16};
  auto half = c.NewSurface(1, 1);
  half->GetBits()[2] = 128;
  half->GetBits()[3] = 128;
  half->PaintTo(&target, 0, 0, 4, 4, false);
  EXPECT_NEAR(window[2], 255, 1);
  EXPECT_NEAR(window[1], 127, 1);
  EXPECT_NEAR(window[0], 127, 1);
  half->PaintTo(&target, 0, 0, 4, 4, true);
  EXPECT_EQ(window[3], 128);

  // An off-screen block inside a capture keeps the enclosing state; a
  // capture cannot start inside the block.
  Shot s = Capture(c, 6, 6, [&] {
    c.SaveTransform();
    c.ApplyTransform(1, 0, 0, 1, 1, 1);
    c.PushOpacity(1);
    ASSERT_TRUE(c.BeginOffscreen(3, 3));
    EXPECT_FALSE(c.BeginOffscreen(2, 2));
    c.BeginCapture(2, 2, Red); // no effect
    c.FillRect(0, 0, 3, 3, Blue);
    c.PopOpacity(); // cannot close the enclosing layer
    TVantrelImageHandle img = c.EndOffscreen();
    EXPECT_EQ(c.LayerCount(), 1);
    EXPECT_EQ(c.TransformCount(), 1);
    float sx, sy;
    c.GetTransformScale(sx, sy);
    EXPECT_FLOAT_EQ(sx, 1);
    ASSERT_NE(img, nullptr);
    c.DrawImage(img, 0, 0, 3, 3);
    c.FreeImage(img);
    c.RestoreTransform();
  });
  EXPECT_EQ(s.At(0, 0).a, 0);
  EXPECT_TRUE(Near(s.At(1, 1), {0, 0, 255, 255}));
  EXPECT_TRUE(Near(s.At(3, 3), {0, 0, 255, 255}));
  EXPECT_EQ(s.At(4, 4).a, 0);

  TBytes data;
  int32_t w, h, st;
  EXPECT_FALSE(c.ReadPixels(data, w, h, st)); // after EndCapture
  EXPECT_TRUE(data.empty());
}

TEST(VantrelCairoCanvas, GradientFills)
{
  TVantrelCairoCanvas c;
  TVantrelLinearGradientLayer lin;
  lin.StartPoint = {0, 0};
  lin.EndPoint = {100, 0};
  lin.Points = {TVantrelColorPoint::Init(0, Red), TVantrelColorPoint::Init(1, Blue)};
  TVantrelRadialGradientLayer rad;
  rad.Center = {50, 25};
  rad.RadiusX = 50;
  rad.RadiusY = 25;
  rad.Points = lin.Points;
  // Points beyond 0..1, as repeating gradients give.
  TVantrelLinearGradientLayer rep = lin;
  rep.Points = {TVantrelColorPoint::Init(-0.5f, Red), TVantrelColorPoint::Init(0.5f, Blue),
                TVantrelColorPoint::Init(0.5f, Red), TVantrelColorPoint::Init(1.5f, Blue)};
  Shot s = Capture(c, 100, 150, [&] {
    c.FillRectLinearGradient(0, 0, 100, 50, {}, lin);
    c.FillRectRadialGradient(0, 50, 100, 50, {}, rad);
    rad.Center.y = 75;
    c.FillRectRadialGradient(0, 50, 100, 50, {}, rad);
    c.FillRectLinearGradient(0, 100, 100, 50, {}, rep);
  });
  EXPECT_TRUE(Near(s.At(0, 10), {255, 0, 0, 255}, 3)) << Show(s.At(0, 10));
  EXPECT_TRUE(Near(s.At(50, 10), {127, 0, 128, 255}, 3)) << Show(s.At(50, 10));
  EXPECT_TRUE(Near(s.At(99, 10), {0, 0, 255, 255}, 4)) << Show(s.At(99, 10));
  EXPECT_TRUE(Near(s.At(50, 75), {255, 0, 0, 255}, 6)) << Show(s.At(50, 75));
  EXPECT_TRUE(Near(s.At(75, 75), {127, 0, 128, 255}, 6)) << Show(s.At(75, 75));  // half-way along x
  EXPECT_TRUE(Near(s.At(50, 62), {127, 0, 128, 255}, 10)) << Show(s.At(50, 62)); // half-way along y
  EXPECT_TRUE(Near(s.At(0, 120), {127, 0, 128, 255}, 4)) << Show(s.At(0, 120));
  EXPECT_TRUE(Near(s.At(49, 120), {3, 0, 252, 255}, 6)) << Show(s.At(49, 120));
  EXPECT_TRUE(Near(s.At(51, 120), {252, 0, 3, 255}, 6)) << Show(s.At(51, 120));

  // Conic: red to blue, clockwise from the top, in 1-degree wedges.
  TVantrelConicGradientLayer con;
  con.Center = {50, 50};
  con.Points = lin.Points;
  s = Capture(c, 100, 100, [&] { c.FillRectConicGradient(0, 0, 100, 100, TVantrelBorderRadii::Uniform(50), con); });
  EXPECT_TRUE(Near(s.At(51, 5), {255, 0, 0, 255}, 3)) << Show(s.At(51, 5));
  EXPECT_TRUE(Near(s.At(95, 50), {191, 0, 64, 255}, 3)) << Show(s.At(95, 50));
  EXPECT_TRUE(Near(s.At(50, 95), {128, 0, 128, 255}, 3)) << Show(s.At(50, 95));
  EXPECT_EQ(s.At(2, 2).a, 0); // clipped to the rounded box

  // One colour point draws nothing, and a path fill with it is consumed.
  TVantrelLinearGradientLayer one = lin;
  one.Points.resize(1);
  s = Capture(c, 10, 10, [&] {
    c.FillRectLinearGradient(0, 0, 10, 10, {}, one);
    c.MoveTo(0, 0);
    c.LineTo(10, 0);
    c.LineTo(10, 10);
    c.FillPathLinearGradient(one, false);
    c.FillPath(Red, false); // no path left
  });
  EXPECT_EQ(s.At(8, 2).a, 0);
}

TEST(VantrelCairoCanvas, BorderStyles)
{
  TVantrelCairoCanvas c;
  auto box = TVantrelPosition::Create(0, 0, 40, 40);
  TVantrelBorders b;
  // A uniform solid ring.
  b.SetAll(4, bsSolid, Red);
  Shot s = Capture(c, 40, 40, [&] { c.DrawBorders(b, box, false); });
  EXPECT_TRUE(Near(s.At(1, 20), {255, 0, 0, 255}));
  EXPECT_EQ(s.At(5, 20).a, 0);
  // A blue top: four trapezoids meeting on the diagonals.
  b.Top.Color = Blue;
  s = Capture(c, 40, 40, [&] { c.DrawBorders(b, box, false); });
  EXPECT_TRUE(Near(s.At(3, 1), {0, 0, 255, 255})) << Show(s.At(3, 1));
  EXPECT_TRUE(Near(s.At(1, 3), {255, 0, 0, 255})) << Show(s.At(1, 3));
  // Double: 2 px solid, 3 px as two 1 px bands.
  b.SetAll(2, bsDouble, Red);
  s = Capture(c, 40, 40, [&] { c.DrawBorders(b, box, false); });
  EXPECT_GT(s.At(20, 1).a, 250);
  b.SetAll(3, bsDouble, Red);
  s = Capture(c, 40, 40, [&] { c.DrawBorders(b, box, false); });
  EXPECT_GT(s.At(20, 0).a, 250);
  EXPECT_EQ(s.At(20, 1).a, 0);
  EXPECT_GT(s.At(20, 2).a, 250);
  // Groove: the outer half of the top darker, the inner half lighter.
  b.SetAll(6, bsGroove, TVantrelWebColor::Create(160, 160, 160));
  s = Capture(c, 40, 40, [&] { c.DrawBorders(b, box, false); });
  EXPECT_TRUE(Near(s.At(20, 1), {80, 80, 80, 255})) << Show(s.At(20, 1));
  EXPECT_TRUE(Near(s.At(20, 4), {207, 207, 207, 255})) << Show(s.At(20, 4));
  EXPECT_TRUE(Near(s.At(38, 20), {207, 207, 207, 255})) << Show(s.At(38, 20)); // right outer half lighter
}

TEST(VantrelCairoCanvas, DotsAndDashesFitTheSide)
{
  TVantrelCairoCanvas c;
  TVantrelBorders b;
  // A dotted top side: centre line 100 px long, 4 px wide: 12 dots.
  b.Top = TVantrelBorderSide{4, bsDotted, Red};
  Shot s = Capture(c, 104, 20, [&] { c.DrawBorders(b, TVantrelPosition::Create(2, 0, 100, 20), false); });
  EXPECT_EQ(Runs(s, 2, 0, 104), 13); // 12 periods, a dot at each end
  // Dashed, 90 px wide with 3 px borders: period 9, dashes of 6 starting
  // with half a dash, so nine whole dashes lie between the corners.
  b.SetAll(3, bsDashed, Blue);
  s = Capture(c, 90, 30, [&] { c.DrawBorders(b, TVantrelPosition::Create(0, 0, 90, 30), false); });
  EXPECT_EQ(Runs(s, 1, 5, 86), 9);
  EXPECT_GT(s.At(1, 1).a, 200); // the half dash at the corner
  EXPECT_EQ(s.At(4, 1).a, 0);
  EXPECT_GT(s.At(8, 1).a, 200);
}

TEST(VantrelCairoCanvas, ImagesScaleWithPaddedEdgesAndTile)
{
  TVantrelCairoCanvas c;
  TVantrelImageHandle img = SolidImage(c, 2, 2, [](int x, int y) {
    return x == 0 && y == 0 ? Px{255, 0, 0, 255} : Px{0, 0, 255, 255};
  });
  float w, h;
  c.GetImageSize(img, w, h);
  EXPECT_EQ(w, 2);
  Shot s = Capture(c, 100, 100, [&] { c.DrawImage(img, 0, 0, 100, 100); });
  EXPECT_TRUE(Near(s.At(0, 0), {255, 0, 0, 255})) << Show(s.At(0, 0)); // no fading at the edge
  EXPECT_TRUE(Near(s.At(99, 99), {0, 0, 255, 255}));
  s = Capture(c, 40, 40, [&] { c.DrawImageTiled(img, 5, 5, 10, 10, 0, 0, 40, 40); });
  // Pixel centres on the middle of a source pixel (tiles of 10 px from 5).
  EXPECT_TRUE(Near(s.At(7, 7), {255, 0, 0, 255}, 3)) << Show(s.At(7, 7));
  EXPECT_TRUE(Near(s.At(17, 27), {255, 0, 0, 255}, 3)) << Show(s.At(17, 27));
  EXPECT_TRUE(Near(s.At(2, 2), {0, 0, 255, 255}, 3)) << Show(s.At(2, 2)); // the tile before (5, 5)
  s = Capture(c, 10, 10, [&] {
    c.DrawImageTiled(img, 0, 0, 0, 10, 0, 0, 10, 10);
    c.DrawImageTiled(img, 0, 0, INFINITY, 10, 0, 0, 10, 10);
    c.DrawImage(nullptr, 0, 0, 10, 10);
  });
  EXPECT_EQ(s.At(5, 5).a, 0);
  EXPECT_EQ(c.CreateImage(0, 5, nullptr, 0), nullptr);
  c.FreeImage(img);
  c.FreeImage(img); // unknown handles are ignored
}

TEST(VantrelCairoCanvas, PathsFiguresAndStrokes)
{
  TVantrelCairoCanvas c;
  // MoveTo, LineTo, LineTo, ClosePath, LineTo: the last segment starts at
  // the first point.
  Shot s = Capture(c, 40, 40, [&] {
    c.LineTo(30, 30); // before any MoveTo: nothing
    c.MoveTo(0, 20);
    c.LineTo(10, 20);
    c.LineTo(10, 30);
    c.ClosePath();
    c.LineTo(0, 0);
    c.StrokePath(Red, 2);
  });
  EXPECT_GT(s.At(0, 10).a, 100); // the segment from (0, 20) up to (0, 0)
  EXPECT_GT(s.At(5, 20).a, 100);
  EXPECT_EQ(s.At(30, 30).a, 0);
  // Dashes (4, 2) in user units at width 2.
  s = Capture(c, 40, 10, [&] {
    c.SetDash(std::vector<float>{4, 2}, 0);
    c.MoveTo(0, 5);
    c.LineTo(36, 5);
    c.StrokePath(Red, 2);
    c.ClearDash();
    c.MoveTo(0, 0);
    c.LineTo(10, 0);
    c.StrokePath(Red, 0); // width 0 draws nothing
  });
  EXPECT_EQ(Runs(s, 5, 0, 40), 6);
  EXPECT_EQ(s.At(5, 0).a, 0);
  // A dash pattern cairo cannot take strokes solid instead of breaking the
  // canvas.
  s = Capture(c, 20, 10, [&] {
    c.SetDash(std::vector<float>{-1, 2}, 0);
    c.MoveTo(0, 5);
    c.LineTo(20, 5);
    c.StrokePath(Red, 2);
    c.ClearDash();
    c.FillRect(0, 0, 2, 2, Blue);
  });
  EXPECT_EQ(Runs(s, 5, 0, 20), 1);
  EXPECT_GT(s.At(1, 1).a, 200);
  // Even-odd and non-zero fills of two nested squares.
  for (bool evenOdd : {false, true}) {
    s = Capture(c, 20, 20, [&] {
      c.BeginPath();
      for (float r : {10.0f, 5.0f}) {
        c.MoveTo(10 - r, 10 - r);
        c.LineTo(10 + r, 10 - r);
        c.LineTo(10 + r, 10 + r);
        c.LineTo(10 - r, 10 + r);
        c.ClosePath();
      }
      c.FillAndStrokePath(Red, TVantrelWebColor::Transparent(), 1, evenOdd);
    });
    EXPECT_EQ(s.At(10, 10).a == 0, evenOdd);
  }
  // Shapes: StrokeRect on snapped edges; polyline of one point draws nothing.
  s = Capture(c, 20, 20, [&] {
    c.StrokeRect(10.4f, 2, 5, 5, Red, 2);
    const float one[3] = {1, 1, 2};
    c.DrawPolyline(one, Blue, 4);
  });
  EXPECT_GT(s.At(9, 4).a, 200);
  EXPECT_GT(s.At(10, 4).a, 200);
  EXPECT_EQ(s.At(1, 1).a, 0);
}

TEST(VantrelCairoCanvas, PointsToPixelsTruncates)
{
  TVantrelCairoCanvas c;
  EXPECT_EQ(c.PointsToPixels(7.5f), 10);
  EXPECT_EQ(c.PointsToPixels(10), 13);
  EXPECT_EQ(c.PointsToPixels(12), 16);
}

namespace {

// A copy of DejaVu Sans under a family name of its own, registered as a web
// font: text is measured with exactly this file whatever the machine has.
struct PinnedFont {
  std::string Dir, File;
  bool Ok = false;
  static constexpr const char* Family = "Mirevane Pinned Sans";

  PinnedFont()
  {
    const std::string py = mrvtest::Python();
    const std::string src = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
    if (py.empty() || !std::ifstream(src))
      return;
    Dir = mrvtest::TempDir();
    File = Dir + "/pinned.ttf";
    Ok = mrvtest::Run({py, Script(), "rename", src, File, Family}) == 0;
  }
  static std::string Script() { return mrvtest::SourceDir() + "/tests/Vantrel/pango_layout.py"; }
  bool Register(TVantrelCanvas& c, uintptr_t& handle) const
  {
    std::ifstream in(File, std::ios::binary);
    TBytes data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return c.AddMemoryFont(data.data(), static_cast<int32_t>(data.size()), handle);
  }
};

std::string JsonText(const std::string& s)
{
  std::string r = "\"";
  for (char ch : s) {
    if (ch == '"' || ch == '\\')
      r += '\\';
    if (ch == '\n')
      r += "\\n";
    else if (ch == '\r')
      r += "\\r";
    else
      r += ch;
  }
  return r + "\"";
}

} // namespace

TEST(VantrelCairoCanvas, MemoryFontsBecomeVisibleAndGoAway)
{
  PinnedFont pin;
  MRV_REQUIRE(pin.Ok, "python3-fonttools and fonts-dejavu-core");
  TVantrelCairoCanvas c, other;
  EXPECT_FALSE(c.FamilyExists(PinnedFont::Family));
  uintptr_t h = 0;
  ASSERT_TRUE(pin.Register(c, h));
  EXPECT_NE(h, 0u);
  EXPECT_TRUE(c.FamilyExists(PinnedFont::Family));
  EXPECT_TRUE(other.FamilyExists(PinnedFont::Family)); // fonts are the process's
  EXPECT_EQ(c.ResolveFamily(std::string("'") + PinnedFont::Family + "', serif"), PinnedFont::Family);
  c.RemoveMemoryFont(h);
  EXPECT_FALSE(c.FamilyExists(PinnedFont::Family));
  EXPECT_FALSE(other.FamilyExists(PinnedFont::Family));
  const char junk[] = "not a font";
  EXPECT_FALSE(c.AddMemoryFont(junk, sizeof junk, h));
  EXPECT_EQ(h, 0u);
  EXPECT_FALSE(c.AddMemoryFont(nullptr, 10, h));
}

// The canvases of a thread share their fonts. A canvas made after the
// thread's others have gone, or on another thread, measures alike; a web
// font one canvas registers reaches the canvases of every thread and leaves
// them all when it is removed.
TEST(VantrelCairoCanvas, CanvasesOfAThreadAndOfOthersMeasureAlike)
{
  PinnedFont pin;
  MRV_REQUIRE(pin.Ok, "python3-fonttools and fonts-dejavu-core");
  auto width = [](TVantrelCairoCanvas& c, const char* family) {
    TVantrelFontMetrics m;
    const TVantrelFontHandle f = c.CreateFont(Font(family, 20), m);
    const float w = f ? c.MeasureTextWidth("Mirevane at 192.168.0.1", f) : -1;
    c.FreeFont(f);
    return w;
  };
  float alone = 0;
  {
    TVantrelCairoCanvas c;
    alone = width(c, "DejaVu Sans");
  }
  ASSERT_GT(alone, 0);
  TVantrelCairoCanvas a, b;
  EXPECT_FLOAT_EQ(width(a, "DejaVu Sans"), alone);
  uintptr_t h = 0;
  ASSERT_TRUE(pin.Register(a, h));
  EXPECT_TRUE(b.FamilyExists(PinnedFont::Family));
  const float pinned = width(b, PinnedFont::Family);
  EXPECT_GT(pinned, 0);
  float there = 0, pinnedThere = 0;
  bool seenThere = false;
  std::thread([&] {
    TVantrelCairoCanvas c;
    there = width(c, "DejaVu Sans");
    seenThere = c.FamilyExists(PinnedFont::Family);
    pinnedThere = width(c, PinnedFont::Family);
  }).join();
  EXPECT_FLOAT_EQ(there, alone);
  EXPECT_TRUE(seenThere);
  EXPECT_FLOAT_EQ(pinnedThere, pinned);
  a.RemoveMemoryFont(h);
  EXPECT_FALSE(a.FamilyExists(PinnedFont::Family));
  EXPECT_FALSE(b.FamilyExists(PinnedFont::Family));
  EXPECT_FLOAT_EQ(width(b, "DejaVu Sans"), alone);
}

// The font configuration read ahead on a helper thread is the one the
// canvases then draw with; asking again, or waiting twice, changes nothing.
TEST(VantrelCairoCanvas, FontsPreparedAheadAreTheCanvasesOwn)
{
  TVantrelCairoCanvas::PrepareFonts();
  TVantrelCairoCanvas::PrepareFonts();
  TVantrelCairoCanvas c;
  TVantrelCairoCanvas::WaitForFonts();
  TVantrelCairoCanvas::WaitForFonts();
  MRV_REQUIRE(c.FamilyExists("DejaVu Sans"), "fonts-dejavu-core");
  TVantrelFontMetrics m;
  const TVantrelFontHandle f = c.CreateFont(Font("DejaVu Sans", 20), m);
  ASSERT_NE(f, 0u);
  EXPECT_FLOAT_EQ(m.ChWidth, 12);
  c.FreeFont(f);
}

TEST(VantrelCairoCanvas, FamiliesMetricsAndFailures)
{
  TVantrelCairoCanvas c;
  TVantrelFontMetrics m;
  EXPECT_EQ(c.CreateFont(Font("DejaVu Sans", 0), m), 0u);
  EXPECT_EQ(c.CreateFont(Font("DejaVu Sans", NAN), m), 0u);
  // Generic families fall back to fontconfig's own when the usual
  // replacements are not installed.
  if (!c.FamilyExists("Consolas")) {
    EXPECT_EQ(c.ResolveFamily("Nope, monospace"), "monospace");
  }
  if (!c.FamilyExists("Segoe UI")) {
    EXPECT_EQ(c.ResolveFamily("system-ui"), "sans-serif");
  }
  MRV_REQUIRE(c.FamilyExists("DejaVu Sans"), "fonts-dejavu-core");
  EXPECT_EQ(c.ResolveFamily("Nope, 'DejaVu Sans'"), "DejaVu Sans");
  TVantrelFontHandle f = c.CreateFont(Font("DejaVu Sans", 20, 0), m);
  ASSERT_NE(f, 0u);
  // DejaVu Sans: 2048 units a em, ascender 1901, descender -483, no gap.
  EXPECT_NEAR(m.Ascent, 1901 * 20 / 2048.0, 0.01);
  EXPECT_NEAR(m.Descent, 483 * 20 / 2048.0, 0.01);
  EXPECT_NEAR(m.Height, (1901 + 483) * 20 / 2048.0, 0.01);
  EXPECT_GT(m.XHeight, 8);
  EXPECT_LT(m.XHeight, 12);
  EXPECT_FLOAT_EQ(m.ChWidth, 12);
  EXPECT_FLOAT_EQ(m.SubShift, m.Ascent * 0.25f);
  EXPECT_EQ(c.MeasureTextWidth("", f), 0);
  EXPECT_GT(c.MeasureTextWidth("a ", f), c.MeasureTextWidth("a", f));
  TVantrelTextEnds ends;
  EXPECT_TRUE(c.BreakLines("\xC3\xA4", f, 100, false, ends));
  EXPECT_EQ(ends, (TVantrelTextEnds{2}));
  EXPECT_FALSE(c.BreakLines("bad \xFF", f, 100, false, ends));
  TVantrelFontDescription sc = Font("DejaVu Sans", 20);
  sc.Variant = 1;
  TVantrelFontHandle caps = c.CreateFont(sc, m);
  EXPECT_FALSE(c.BreakLines("ab", caps, 100, false, ends));
  EXPECT_TRUE(ends.empty());
  c.FreeFont(caps);
  c.FreeFont(f);
  c.FreeFont(f); // freed handles are ignored
}

// Widths and line breaks against pango's own layout of the same strings in
// the same (pinned) font.
TEST(VantrelCairoCanvas, TextMatchesPangoOnAPinnedFont)
{
  PinnedFont pin;
  MRV_REQUIRE(pin.Ok, "python3-fonttools and fonts-dejavu-core");
  std::string probe;
  MRV_REQUIRE(
      mrvtest::Run({mrvtest::Python(), "-c", "import gi, cairo; gi.require_version('PangoCairo', '1.0')"}, &probe) == 0,
      "python3-gi and python3-gi-cairo");
  TVantrelCairoCanvas c;
  uintptr_t h;
  ASSERT_TRUE(pin.Register(c, h));
  struct Case {
    std::string text;
    float size, width;
    bool rtl, smallCaps;
  } cases[] = {
      {"Hello, world", 13, -1, false, false},
      {"Trailing  ", 13, -1, false, false},
      {"Stra\xC3\x9F"
       "e AV Wa",
       17.5f, -1, false, false},
      {"ab cd", 20, 30, false, false},
      {"The quick brown fox jumps over the lazy dog", 12, 80, false, false},
      {"Supercalifragilistic", 12, 40, false, false}, // broken inside the word
      {"one\ntwo\r\nthree", 12, 200, false, false},
      {"\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D \xD7\xA2\xD7\x95\xD7\x9C\xD7\x9D abc", 14, 50, true, false},
      {"Abc", 20, -1, false, true},
  };
  std::string json = "[";
  for (const Case& t : cases)
    json += std::string(json.size() > 1 ? "," : "") + "{\"text\":" + JsonText(t.text) +
            ",\"size\":" + std::to_string(t.size) + ",\"width\":" + std::to_string(t.width) +
            ",\"rtl\":" + (t.rtl ? "true" : "false") + ",\"smallcaps\":" + (t.smallCaps ? "true" : "false") + "}";
  json += "]";
  std::string out;
  ASSERT_EQ(mrvtest::Run({mrvtest::Python(), PinnedFont::Script(), "layout", pin.Dir, PinnedFont::Family}, &out, json),
            0);
  std::istringstream lines(out);
  for (const Case& t : cases) {
    std::string line;
    ASSERT_TRUE(std::getline(lines, line)) << t.text;
    std::istringstream fields(line);
    double width;
    fields >> width;
    std::vector<int32_t> starts;
    for (int32_t s; fields >> s;)
      starts.push_back(s);
    TVantrelFontDescription d = Font(PinnedFont::Family, t.size);
    d.Variant = t.smallCaps ? 1 : 0;
    TVantrelFontMetrics m;
    TVantrelFontHandle f = c.CreateFont(d, m);
    ASSERT_NE(f, 0u);
    if (t.width < 0) {
      EXPECT_NEAR(c.MeasureTextWidth(t.text, f), width, 0.01) << t.text;
    } else {
      TVantrelTextEnds ends;
      ASSERT_TRUE(c.BreakLines(t.text, f, t.width, t.rtl, ends)) << t.text;
      TVantrelTextEnds expected;
      for (size_t i = 1; i < starts.size(); ++i)
        expected.push_back(starts[i]);
      expected.push_back(static_cast<int32_t>(t.text.size()));
      EXPECT_EQ(ends, expected) << t.text;
    }
    c.FreeFont(f);
  }
  // The emergency break and the space kept on the first line.
  TVantrelFontMetrics m;
  TVantrelFontHandle f = c.CreateFont(Font(PinnedFont::Family, 20), m);
  TVantrelTextEnds ends;
  ASSERT_TRUE(c.BreakLines("ab cd", f, c.MeasureTextWidth("ab", f) + 1, false, ends));
  EXPECT_EQ(ends, (TVantrelTextEnds{3, 5}));
  c.FreeFont(f);
  c.RemoveMemoryFont(h);
}

TEST(VantrelCairoCanvas, OutlinesLineUpWithTheFilledText)
{
  TVantrelCairoCanvas c;
  MRV_REQUIRE(c.FamilyExists("DejaVu Sans"), "fonts-dejavu-core");
  TVantrelFontMetrics m;
  TVantrelFontHandle f = c.CreateFont(Font("DejaVu Sans", 40), m);
  Shot fill = Capture(c, 200, 60, [&] { c.DrawTextBaseline("Hg!", f, m, Red, 10, 45); });
  Shot line = Capture(c, 200, 60, [&] {
    c.StrokeTextOutline("Hg!", f, m, Blue, 1, 10, 45);
    c.StrokeTextOutline("Hg!", f, m, Blue, 0, 10, 45); // width 0: nothing
  });
  int ink = 0, near = 0;
  for (int y = 1; y < 59; ++y)
    for (int x = 1; x < 199; ++x) {
      if (line.At(x, y).a < 128)
        continue;
      ++ink;
      bool close = false;
      for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx)
          close |= fill.At(x + dx, y + dy).a > 0;
      near += close;
    }
  EXPECT_GT(ink, 100);
  EXPECT_GT(near, ink * 95 / 100);
  // Right to left at a point: the line's left edge stays at X.
  Shot rtl = Capture(c, 300, 60, [&] { c.DrawTextAt("\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D", f, Red, 50, 5, true); });
  int left = 300;
  for (int y = 0; y < 60; ++y)
    for (int x = 0; x < 300; ++x)
      if (rtl.At(x, y).a > 64)
        left = std::min(left, x);
  EXPECT_GE(left, 48);
  EXPECT_LE(left, 56);
  c.FreeFont(f);
}

// A window frame: drawing lands in the window's own buffer, at the canvas
// Scale, inside the viewport; clips left open are closed by EndPaint; a
// capture cannot start inside the frame.
TEST(VantrelCairoCanvas, FramesDrawIntoTheWindowBuffer)
{
  TVantrelCairoCanvas c;
  TBytes window(40 * 20 * 4, 0);
  TVantrelPaintTarget target{window.data(), 40, 20, 160};
  c.SetScale(2);
  c.SetViewportSize(30, 20, 0);
  c.BeginPaint(&target);
  ASSERT_TRUE(c.InFrame());
  c.BeginCapture(4, 4, Red); // no effect inside the frame
  TBytes data;
  int32_t w, h, st;
  EXPECT_FALSE(c.ReadPixels(data, w, h, st));
  for (int i = 0; i < 3; ++i) {
    c.SaveTransform();
    c.PushClipRect(TVantrelPosition::Create(0, 0, 100, 100), {});
  }
  c.FillRect(0, 0, 100, 100, Blue); // 30 x 20 device pixels: the viewport
  c.EndPaint();
  EXPECT_EQ(c.LayerCount(), 0);
  EXPECT_FALSE(c.InFrame());
  EXPECT_EQ(window[(10 * 40 + 29) * 4 + 0], 255);
  EXPECT_EQ(window[(10 * 40 + 30) * 4 + 0], 0); // beyond the viewport
  c.FillRect(0, 0, 1, 1, Red);                  // outside a frame: nothing
  EXPECT_EQ(window[2], 0);
}

// A capture exported as PNG and read back through the registered decoders.
TEST(VantrelCairoCanvas, CapturesReadBackThroughTheDecoders)
{
  InitWebPDecode();
  TVantrelCairoCanvas c;
  const std::string dir = mrvtest::TempDir();
  c.BeginCapture(8, 4, TVantrelWebColor::Create(0, 255, 0));
  c.FillRect(0, 0, 4, 4, TVantrelWebColor::Create(255, 0, 0, 128));
  c.SavePngToFile(dir + "/shot.png");
  c.EndCapture();
  TVantrelImageHandle img = c.LoadImageFile(dir + "/shot.png");
  ASSERT_NE(img, nullptr);
  float w, h;
  c.GetImageSize(img, w, h);
  EXPECT_EQ(w, 8);
  EXPECT_EQ(h, 4);
  Shot s = Capture(c, 8, 4, [&] { c.DrawImage(img, 0, 0, 8, 4); });
  EXPECT_TRUE(Near(s.At(1, 1), {128, 127, 0, 255}, 2)) << Show(s.At(1, 1)); // red half over green
  EXPECT_TRUE(Near(s.At(6, 1), {0, 255, 0, 255}, 1));
  c.FreeImage(img);
  std::ofstream(dir + "/short.bin") << "0123456789a";
  EXPECT_EQ(c.LoadImageFile(dir + "/short.bin"), nullptr);
  std::ofstream(dir + "/pic.SVG") << "<svg/>";
  TVantrelImageHandle svg = c.LoadImageFile(dir + "/pic.SVG");
  ASSERT_NE(svg, nullptr);
  ASSERT_NE(c.GetImageSvg(svg), nullptr);
  c.GetImageSize(svg, w, h);
  EXPECT_EQ(w, 300); // the default size of a picture without one
  EXPECT_EQ(h, 150);
  c.FreeImage(svg);
  EXPECT_EQ(c.LoadImageFile(dir + "/missing.png"), nullptr);
}

// Hostile numbers (not a number, infinities, huge or negative sizes) draw
// nothing or a clamped shape, and never leave the canvas unable to draw:
// cairo's errors are sticky, so the fill after each call must still show.
TEST(VantrelCairoCanvas, HostileNumbersLeaveTheCanvasWorking)
{
  TVantrelCairoCanvas c;
  const float nan = NAN, inf = INFINITY;
  TVantrelLinearGradientLayer lin;
  lin.Points = {TVantrelColorPoint::Init(0, Red), TVantrelColorPoint::Init(1, Blue)};
  lin.StartPoint = {nan, 0};
  TVantrelRadialGradientLayer rad;
  rad.Points = lin.Points;
  rad.RadiusX = 0;
  rad.RadiusY = inf;
  TVantrelConicGradientLayer con;
  con.Points = lin.Points;
  con.Center = {1e30f, -1e30f};
  TVantrelBorders huge;
  huge.SetAll(1e30f, bsDashed, Red);
  huge.Radii = TVantrelBorderRadii::Uniform(inf);
  TVantrelFontMetrics m;
  const TVantrelFontHandle f = c.CreateFont(Font("DejaVu Sans", 12), m);
  const std::vector<std::function<void()>> calls = {
      [&] { c.FillRect(nan, 0, 10, 10, Red); },
      [&] { c.FillRect(0, 0, inf, inf, Red); },
      [&] { c.FillRoundRect(0, 0, 10, 10, TVantrelBorderRadii::Uniform(nan), Red); },
      [&] { c.FillRoundRect(0, 0, 10, 10, TVantrelBorderRadii::Uniform(1e30f), Red); },
      [&] { c.FillRectLinearGradient(0, 0, 10, 10, {}, lin); },
      [&] { c.FillRectRadialGradient(0, 0, 10, 10, {}, rad); },
      [&] { c.FillRectConicGradient(0, 0, 10, 10, {}, con); },
      [&] { c.DrawBorders(huge, TVantrelPosition::Create(0, 0, 10, 10), false); },
      [&] { c.DrawBorders(huge, TVantrelPosition::Create(nan, 0, inf, 10), false); },
      [&] { c.StrokeRect(0, 0, 10, 10, Red, -5); },
      [&] { c.StrokeEllipse(0, 0, 10, 10, Red, nan); },
      [&] { c.FillEllipse(0, 0, inf, 10, Red); },
      [&] { c.DrawLine(0, 0, nan, 5, Red, 2, 2); },
      [&] { c.DrawLine(0, 0, 5, 5, Red, 1e30f, 3); },
      [&] {
        const float pts[] = {0, 0, nan, 1, 5, 5};
        c.DrawPolyline(pts, Red, 2);
      },
      [&] {
        c.MoveTo(nan, 0);
        c.CubicTo(inf, 0, 0, inf, 5, 5);
        c.LineTo(5, 0);
        c.FillPath(Red, true);
      },
      [&] {
        const float dash[] = {nan, 1};
        c.SetDash(dash, inf);
        c.MoveTo(0, 0);
        c.LineTo(5, 5);
        c.StrokePath(Red, 2);
        c.ClearDash();
      },
      [&] {
        c.SaveTransform();
        c.ApplyTransform(1e30f, 0, 0, 1e30f, 0, 0);
        c.FillRect(0, 0, 1, 1, Red);
        c.ApplyTransform(1e30f, 0, 0, 1e30f, 0, 0); // overflows: ignored
        c.RestoreTransform();
      },
      [&] {
        c.SaveTransform();
        c.PushClipRect(TVantrelPosition::Create(nan, nan, inf, inf), TVantrelBorderRadii::Uniform(nan));
        c.RestoreTransform();
      },
      [&] {
        c.PushOpacity(nan);
        c.PopOpacity();
      },
      [&] { c.DrawText("abc", f, Red, nan, 0, 10, 10); },
      [&] { c.StrokeTextOutline("abc", f, m, Red, inf, 0, 10); },
      [&] { c.DrawImageTiled(nullptr, 0, 0, 1, 1, 0, 0, 10, 10); },
      [&] {
        TVantrelBorders dots;
        dots.SetAll(1, bsDotted, Red);
        dots.Left.Color = Blue; // drawn side by side
        c.DrawBorders(dots, TVantrelPosition::Create(-1e9f, -1e9f, 2e9f, 2e9f), false);
      },
      [&] { c.DrawLine(-1e9f, 5, 1e9f, 5, Red, 1, 2); },
  };
  for (size_t i = 0; i < calls.size(); ++i) {
    Shot s = Capture(c, 10, 10, [&] {
      calls[i]();
      c.FillRect(8, 8, 2, 2, TVantrelWebColor::Create(0, 255, 0));
    });
    EXPECT_TRUE(Near(s.At(9, 9), {0, 255, 0, 255})) << "call " << i << ": " << Show(s.At(9, 9));
    EXPECT_EQ(c.LayerCount(), 0) << i;
  }
  c.FreeFont(f);
}
