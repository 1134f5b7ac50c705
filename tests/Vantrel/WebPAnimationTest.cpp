/*
 * Decodes animated WebP files and compares the composited frames with PIL's, then checks container
 * rules on hand-built files and loading through the canvas. For the comparison, generated PNGs go
 * through img2webp or gif2webp, and ExpectSameAsPil decodes the resulting bytes both ways. For the
 * rules, small builders nest a real lossless bitstream in ANMF chunks and a RIFF file, so that one
 * field at a time can be set wrong. The encoders, cwebp and PIL are external programs, which the
 * tests require before they start.
 */
#include "Vantrel/canvas/Vantrel.Canvas.Recording.h"
#include "Vantrel/image/Vantrel.AnimatedImage.h"
#include "Vantrel/image/Vantrel.ImageDecoders.h"
#include "Vantrel/image/Vantrel.StillImage.h"
#include "Vantrel/image/Vantrel.WebP.Canvas.h"
#include "Vantrel/image/Vantrel.WebP.Decoder.h"

#include "WebPTestSupport.h"
#include "support/TestSupport.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>

namespace {

// Hands over the string's own buffer, so the string has to live as long as the result is in use. A
// temporary is enough within a single call expression.
TByteSpan Span(const std::string& s)
{
  return TByteSpan(reinterpret_cast<const uint8_t*>(s.data()), s.size());
}

// What the Python script reports: its printed text fills the numbers and the mode, its raw file
// the pixels, at four bytes a pixel even when the mode is RGB.
struct TPilAnimation {
  int Width = 0, Height = 0, Loop = 0;
  std::string Mode;
  std::vector<int> Durations;
  std::string Rgba; // frames one after another
};

// Writes the file out, lets the script decode it and reads back both outputs. False means that the
// script failed; the sizes are left for the caller to check.
bool PilFrames(const std::string& file, TPilAnimation& anim)
{
  const std::string in = mrvtest::TempDir() + "/anim.webp", raw = mrvtest::TempDir() + "/anim.raw";
  mrvtest::WriteFile(in, file);
  std::string out;
  if (mrvtest::Run({mrvtest::Python(), mrvtest::SourceDir() + "/tests/Vantrel/webp_anim_frames.py", in, raw}, &out) !=
      0)
    return false;
  std::istringstream s(out);
  s >> anim.Width >> anim.Height >> anim.Loop >> anim.Mode;
  // The durations have no count in front; reading goes on until the text ends, and the caller
  // compares their number with the frames.
  for (int d; s >> d;)
    anim.Durations.push_back(d);
  anim.Rgba = mrvtest::ReadFile(raw);
  return true;
}

// Straight-alpha frames compared channel by channel; blending may round one
// level apart. Transparent pixels compare as transparent whatever their
// colour; without alpha (PIL's mode RGB) only the colours are compared.
std::string CompareFrame(const TBytes& bgra, const char* rgba, int tolerance, bool withAlpha)
{
  // The loop is bounded by bgra alone, so rgba must hold at least as many bytes; ExpectSameAsPil
  // asserts the total size first.
  for (size_t i = 0; i < bgra.size(); i += 4) {
    const uint8_t* p = bgra.data() + i;
    const uint8_t* q = reinterpret_cast<const uint8_t*>(rgba + i);
    if (withAlpha && p[3] == 0 && q[3] == 0)
      continue;
    // The channel orders differ: p is BGRA and q is RGBA, so red is p[2] against q[0]. The bytes
    // are promoted to int, so a difference can be negative.
    const int d[4] = {p[2] - q[0], p[1] - q[1], p[0] - q[2], withAlpha ? p[3] - q[3] : 0};
    for (int c : d)
      if (c > tolerance || c < -tolerance) {
        // The first differing pixel ends the comparison. An empty result means equal, so a test
        // that expects "" prints this text when it fails.
        std::ostringstream m;
        m << "pixel " << i / 4 << ": BGRA " << int(p[0]) << "," << int(p[1]) << "," << int(p[2]) << "," << int(p[3])
          << " but PIL RGBA " << int(q[0]) << "," << int(q[1]) << "," << int(q[2]) << "," << int(q[3]);
        return m.str();
      }
  }
  return {};
}

// Frames of a moving shape over a changing background, some transparent.
std::vector<std::string> FramePngs(int count, int w, int h, const std::string& kind)
{
  // The strings are file paths, not picture data. The seed rises with the index, so that the
  // frames differ from one another.
  std::vector<std::string> files;
  for (int i = 0; i < count; ++i)
    files.push_back(webptest::MakePng(w, h, 100 + i, kind));
  return files;
}

// Builds the img2webp command line: head holds the options for the whole file, while frameArgs is
// repeated in front of each picture. A failed run gives an empty string, which ExpectSameAsPil
// rejects.
std::string Img2Webp(const std::vector<std::string>& head, const std::vector<std::string>& frames,
                     const std::vector<std::string>& frameArgs)
{
  const std::string out = mrvtest::TempDir() + "/img2webp.webp";
  std::vector<std::string> argv = {"img2webp"};
  argv.insert(argv.end(), head.begin(), head.end());
  for (size_t i = 0; i < frames.size(); ++i) {
    argv.insert(argv.end(), frameArgs.begin(), frameArgs.end());
    // The delays are 40, 50, 60 and so on, so that a delay attached to the wrong frame shows up.
    argv.insert(argv.end(), {"-d", std::to_string(40 + 10 * int(i)), frames[i]});
  }
  argv.insert(argv.end(), {"-o", out});
  std::string said;
  return mrvtest::Run(argv, &said) == 0 ? mrvtest::ReadFile(out) : std::string();
}

// Checks the sizes and the frame count before the pixels, because the loop indexes the reference
// by frame number and byte offset. A failed ASSERT leaves this function but not the test that
// called it.
void ExpectSameAsPil(const std::string& file, const std::string& what, int tolerance)
{
  ASSERT_FALSE(file.empty()) << what;
  TPilAnimation ref;
  ASSERT_TRUE(PilFrames(file, ref)) << what;
  TVantrelByteStream s(Span(file));
  EXPECT_TRUE(IsAnimatedWebPStream(&s)) << what;
  TVantrelRawAnimation anim;
  ASSERT_TRUE(DecodeAnimatedWebP(&s, anim)) << what;
  // Neither the probe nor the decoder may leave the stream moved.
  EXPECT_EQ(s.Position, 0u);
  ASSERT_EQ(anim.Width, ref.Width) << what;
  ASSERT_EQ(anim.Height, ref.Height) << what;
  EXPECT_EQ(anim.LoopCount, ref.Loop) << what;
  ASSERT_EQ(anim.Frames.size(), ref.Durations.size()) << what;
  // The cast comes first so that the product is computed in size_t rather than int.
  const size_t frame_bytes = size_t(anim.Width) * anim.Height * 4;
  ASSERT_EQ(ref.Rgba.size(), frame_bytes * anim.Frames.size()) << what;
  for (size_t f = 0; f < anim.Frames.size(); ++f) {
    EXPECT_EQ(anim.Frames[f].Delay, ref.Durations[f]) << what << " frame " << f;
    ASSERT_EQ(anim.Frames[f].Pixels.size(), frame_bytes);
    // Frame f of the reference starts at f * frame_bytes, since the frames lie one after another
    // without gaps.
    EXPECT_EQ(CompareFrame(anim.Frames[f].Pixels, ref.Rgba.data() + f * frame_bytes, tolerance, ref.Mode == "RGBA"), "")
        << what << " frame " << f;
  }
}

bool AnimToolsPresent()
{
  return webptest::ToolsPresent() && !mrvtest::FindProgram("img2webp").empty() &&
         !mrvtest::FindProgram("gif2webp").empty();
}

} // namespace

TEST(WebPAnimation, MatchesPilCompositedFrames)
{
  MRV_REQUIRE(AnimToolsPresent(), "img2webp, gif2webp, dwebp and python3-pil");
  const auto alpha = FramePngs(4, 40, 30, "alpha");
  const auto photo = FramePngs(3, 33, 21, "photo");
  // Files with transparency may differ by one level from blending; the opaque lossy frames further
  // down have to match exactly.
  ExpectSameAsPil(Img2Webp({"-loop", "3"}, alpha, {"-lossless"}), "lossless frames", 1);
  ExpectSameAsPil(Img2Webp({"-min_size"}, alpha, {"-lossy", "-q", "60"}), "lossy frames with alpha", 1);
  ExpectSameAsPil(Img2Webp({"-mixed", "-kmax", "2"}, alpha, {}), "mixed frames", 1);
  ExpectSameAsPil(Img2Webp({"-loop", "1"}, photo, {"-lossy", "-q", "80"}), "opaque lossy frames", 0);
  // gif2webp from a GIF with transparency and disposal (written by PIL).
  const std::string gif = mrvtest::TempDir() + "/anim.gif", webp = mrvtest::TempDir() + "/gif.webp";
  // Five frames with a rectangle that moves 4 pixels right and 2 down each time. Palette index 0
  // is transparent, and the disposal alternates between keeping the frame (1) and restoring the
  // background (2), so later frames depend on how earlier ones were cleared.
  const int rc =
      mrvtest::Run({mrvtest::Python(), "-c",
                    "import sys\n"
                    "from PIL import Image, ImageDraw\n"
                    "frames = []\n"
                    "for i in range(5):\n"
                    "    im = Image.new('P', (30, 20), 0)\n"
                    "    im.putpalette([0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255] * 64)\n"
                    "    ImageDraw.Draw(im).rectangle([i * 4, i * 2, i * 4 + 9, i * 2 + 7], fill=1 + i % 3)\n"
                    "    frames.append(im)\n"
                    "frames[0].save(sys.argv[1], save_all=True, append_images=frames[1:], duration=70,\n"
                    "               loop=2, transparency=0, disposal=[1, 2, 1, 2, 1])\n",
                    gif});
  ASSERT_EQ(rc, 0);
  ASSERT_EQ(mrvtest::Run({"gif2webp", "-quiet", gif, "-o", webp}), 0);
  ExpectSameAsPil(mrvtest::ReadFile(webp), "gif2webp", 1);
}

namespace {

// Writes the low bytes of v, lowest first: Le(50, 3) gives 32 00 00 in hex. Higher bytes are
// dropped.
std::string Le(uint32_t v, int bytes)
{
  std::string s;
  for (int i = 0; i < bytes; ++i)
    s += char((v >> (8 * i)) & 0xff);
  return s;
}

// The size field counts the payload without the padding byte that follows an odd payload: 5 bytes
// are recorded as 5 but take up 4 + 4 + 5 + 1 = 14.
std::string Chunk(const std::string& code, const std::string& payload)
{
  return code + Le(uint32_t(payload.size()), 4) + payload + (payload.size() & 1 ? std::string(1, '\0') : "");
}

// The size field also covers the four bytes of "WEBP", hence the + 4.
std::string Riff(const std::string& chunks)
{
  return "RIFF" + Le(uint32_t(chunks.size() + 4), 4) + "WEBP" + chunks;
}

// The canvas sides are stored minus one in three bytes each, so a width of 4 is written as 3. In
// the flags, 0x10 stands for alpha and 0x02 for animation.
std::string Vp8x(int flags, int w, int h)
{
  return Chunk("VP8X", Le(uint32_t(flags), 4) + Le(w - 1, 3) + Le(h - 1, 3));
}

// An "ANMF" chunk: the x and y fields (offset / 2), size, duration, flags
// (2 = no blending, 1 = dispose) and the frame's own chunks.
std::string Anmf(int xField, int yField, int w, int h, int duration, int flags, const std::string& chunks)
{
  return Chunk("ANMF", Le(xField, 3) + Le(yField, 3) + Le(w - 1, 3) + Le(h - 1, 3) + Le(duration, 3) +
                           Le(uint32_t(flags), 1) + chunks);
}

// The "VP8L" chunk of a lossless 2 x 1 picture, and its BGRA pixels.
struct TFrame {
  // Complete with code, size and padding, ready to be passed to Anmf.
  std::string Chunk;
  std::string Bgra;
};

TFrame LosslessFrame(int w, int h, int seed)
{
  TFrame f;
  const std::string file = webptest::Cwebp(webptest::MakePng(w, h, seed, "photo"), {"-lossless"});
  // A plain file has its first chunk right after the 12-byte RIFF header. With another chunk there
  // the result stays empty, which the test checks for.
  if (file.size() < 20 || file.compare(12, 4, "VP8L") != 0)
    return f;
  f.Chunk = file.substr(12);
  int32_t ww = 0, hh = 0;
  // The expected pixels come from the still decoder, so the frame tests judge placement and
  // disposal, not the bitstream decoding. The buffer belongs to the caller and is released with
  // free.
  uint8_t* px = DecodeWebP(reinterpret_cast<const uint8_t*>(file.data()), file.size(), ww, hh);
  f.Bgra.assign(reinterpret_cast<char*>(px), size_t(ww) * hh * 4);
  std::free(px);
  return f;
}

bool Decode(const std::string& file, TVantrelRawAnimation& anim)
{
  TVantrelByteStream s(Span(file));
  return DecodeAnimatedWebP(&s, anim);
}

// Returns the four BGRA bytes of one pixel. The canvases in these tests are one row high, so the
// index is the x position.
std::string Pixel(const TBytes& frame, int index)
{
  return std::string(reinterpret_cast<const char*>(frame.data()) + index * 4, 4);
}

} // namespace

TEST(WebPAnimation, FrameRules)
{
  MRV_REQUIRE(webptest::ToolsPresent(), "cwebp and python3-pil");
  const TFrame f = LosslessFrame(2, 1, 200);
  ASSERT_FALSE(f.Chunk.empty());
  const std::string transparent(4, '\0');
  {
    // No "ANIM" chunk: endless; an x field of 1 places the frame at x = 2.
    TVantrelRawAnimation anim;
    ASSERT_TRUE(Decode(Riff(Vp8x(0x12, 4, 1) + Anmf(1, 0, 2, 1, 50, 0, f.Chunk)), anim));
    EXPECT_EQ(anim.LoopCount, 0);
    ASSERT_EQ(anim.Frames.size(), 1u);
    EXPECT_EQ(anim.Frames[0].Delay, 50);
    EXPECT_EQ(Pixel(anim.Frames[0].Pixels, 0), transparent);
    EXPECT_EQ(Pixel(anim.Frames[0].Pixels, 2) + Pixel(anim.Frames[0].Pixels, 3), f.Bgra);
  }
  {
    // Dispose clears to transparent black whatever the opaque background colour.
    TVantrelRawAnimation anim;
    // The first frame covers pixels 0 and 1 and asks for disposal; the second draws at 2 and 3.
    // Pixels 0 and 1 of the second result therefore show what the disposal left behind.
    ASSERT_TRUE(Decode(Riff(Vp8x(0x12, 4, 1) + Chunk("ANIM", Le(0xFF0000FF, 4) + Le(7, 2)) +
                            Anmf(0, 0, 2, 1, 10, 1, f.Chunk) + Anmf(1, 0, 2, 1, 20, 0, f.Chunk)),
                       anim));
    EXPECT_EQ(anim.LoopCount, 7);
    ASSERT_EQ(anim.Frames.size(), 2u);
    EXPECT_EQ(Pixel(anim.Frames[0].Pixels, 0) + Pixel(anim.Frames[0].Pixels, 1), f.Bgra);
    EXPECT_EQ(Pixel(anim.Frames[1].Pixels, 0) + Pixel(anim.Frames[1].Pixels, 1), transparent + transparent);
  }
  // A frame past the right edge, or whose bitstream has another size, ends
  // the animation with the frames before it.
  for (const std::string& bad : {Anmf(2, 0, 2, 1, 10, 0, f.Chunk), Anmf(0, 0, 3, 1, 10, 0, f.Chunk),
                                 Anmf(0, 0, 2, 1, 10, 0, "VP8L" + Le(4, 4) + "\x2f\0\0\0")}) {
    // The first bad frame starts at x = 4 on a canvas 4 wide; the second declares a width of 3 for
    // a bitstream of 2. Decoding still succeeds and keeps the good frame before it.
    TVantrelRawAnimation anim;
    ASSERT_TRUE(Decode(Riff(Vp8x(0x12, 4, 1) + Anmf(0, 0, 2, 1, 10, 0, f.Chunk) + bad), anim));
    EXPECT_EQ(anim.Frames.size(), 1u);
  }
  // One object serves the three failing files, and its frame list has to be empty after them.
  TVantrelRawAnimation anim;
  EXPECT_FALSE(Decode(Riff(Vp8x(0x10, 4, 1) + Anmf(0, 0, 2, 1, 10, 0, f.Chunk)), anim)) << "no animation flag";
  EXPECT_FALSE(Decode(Riff(Anmf(0, 0, 2, 1, 10, 0, f.Chunk) + Vp8x(0x12, 4, 1)), anim)) << "frame before VP8X";
  EXPECT_FALSE(Decode(Riff(Vp8x(0x12, 4, 1)), anim)) << "no frame";
  EXPECT_TRUE(anim.Frames.empty());

  // The stream tests and the position.
  const std::string file = Riff(Vp8x(0x12, 4, 1) + Anmf(0, 0, 2, 1, 10, 0, f.Chunk));
  // At offset 3 the data does not begin with "RIFF". The probe reads from the current position,
  // not from the start, and must put the position back.
  TVantrelByteStream s(Span(file), 3);
  EXPECT_FALSE(IsAnimatedWebPStream(&s));
  EXPECT_EQ(s.Position, 3u);
  s.Position = 0;
  EXPECT_TRUE(IsAnimatedWebPStream(&s));
  EXPECT_FALSE(IsAnimatedWebPStream(nullptr));
  // 23 bytes are the RIFF header (12), the VP8X chunk header (8) and 3 of its 10 payload bytes, so
  // the chunk is incomplete.
  const std::string shorter = file.substr(0, 23);
  TVantrelByteStream s2(Span(shorter));
  EXPECT_FALSE(IsAnimatedWebPStream(&s2));
  // An animated file is no still picture.
  uint8_t* px = nullptr;
  int32_t w, h, stride;
  TVantrelByteStream s3(Span(file));
  EXPECT_FALSE(DecodeImageStream(&s3, px, w, h, stride));
  EXPECT_EQ(px, nullptr);
}

// The canvas loads animated WebP, still WebP and the fallback formats through
// the registered decoders.
TEST(WebPAnimation, CanvasLoadsThroughTheRegisteredDecoders)
{
  MRV_REQUIRE(AnimToolsPresent(), "img2webp, gif2webp, dwebp and python3-pil");
  // Comes before the loads, which find their decoders by registration.
  InitWebPDecode();
  TVantrelRecordingCanvas canvas;
  const auto frames = FramePngs(2, 9, 7, "alpha");
  const std::string anim_file = Img2Webp({"-loop", "4"}, frames, {"-lossless"});
  std::unique_ptr<TVantrelAnimatedImage> anim(canvas.LoadAnimatedImage(Span(anim_file)));
  ASSERT_TRUE(anim);
  EXPECT_EQ(anim->LoopCount, 4);
  EXPECT_EQ(anim->FrameCount(), 2);
  // The frame images are handles of the canvas and are released through it, before Clear, while
  // the list can still be walked.
  for (const auto& f : anim->Frames)
    canvas.FreeImage(f.Image);
  anim->Clear();

  const std::string still = webptest::Cwebp(frames[0], {"-lossless", "-exact"});
  TVantrelImageHandle image = canvas.LoadImageStream(Span(still));
  ASSERT_TRUE(image);
  int32_t w = 0, h = 0;
  const TBytes* px = canvas.ImagePixels(image, w, h);
  ASSERT_TRUE(px);
  EXPECT_EQ(w, 9);
  EXPECT_EQ(h, 7);
  // The canvas must hold the same premultiplied bytes as a direct decode. That buffer is released
  // with FreeDecodedPixels, whereas px is not released here.
  uint8_t* direct = nullptr;
  int32_t dw, dh;
  ASSERT_TRUE(
      DecodeWebPPremultiplied(reinterpret_cast<const uint8_t*>(still.data()), int32_t(still.size()), dw, dh, direct));
  EXPECT_EQ(*px, TBytes(direct, direct + size_t(dw) * dh * 4));
  FreeDecodedPixels(direct);
  canvas.FreeImage(image);

  image = canvas.LoadImageStream(Span(mrvtest::ReadFile(frames[1])));
  EXPECT_TRUE(image) << "PNG through the fallback";
  canvas.FreeImage(image);
  // Unknown data gives an empty handle, so there is nothing to free.
  EXPECT_FALSE(canvas.LoadImageStream(Span(std::string("not a picture"))));
}
