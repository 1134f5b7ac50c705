// The GIF decoder: files made by gifsicle and ImageMagick against
// ImageMagick's coalesced frames, and hand-built streams for the edges.
#include "Vantrel/image/Vantrel.GifDecode.h"

#include "Vantrel/ImageTestSupport.h"

#include <sstream>

namespace {

// Writes GIF streams block by block. Palette entry i is (R 10i, G 10i+1,
// B 10i+2).
class TGifWriter {
public:
  TBytes B;

  TGifWriter(int w, int h, int paletteBits = 2, bool global = true, const char* sig = "GIF89a")
  {
    B.assign(sig, sig + 6);
    Le16(w), Le16(h);
    B.push_back(uint8_t((global ? 0x80 : 0) | (paletteBits - 1)));
    B.push_back(0), B.push_back(0);
    if (global)
      Palette(paletteBits);
  }
  void Palette(int bits)
  {
    for (int i = 0; i < (1 << bits); ++i)
      B.insert(B.end(), {uint8_t(10 * i), uint8_t(10 * i + 1), uint8_t(10 * i + 2)});
  }
  void Gce(int disposal, int delay, int transparent = -1)
  {
    B.insert(B.end(), {0x21, 0xF9, 4, uint8_t(disposal << 2 | (transparent >= 0 ? 1 : 0))});
    Le16(delay);
    B.push_back(uint8_t(transparent >= 0 ? transparent : 0));
    B.push_back(0);
  }
  void App(const char* id, const TBytes& sub)
  {
    B.insert(B.end(), {0x21, 0xFF, 11});
    B.insert(B.end(), id, id + 11);
    B.push_back(uint8_t(sub.size()));
    B.insert(B.end(), sub.begin(), sub.end());
    B.push_back(0);
  }
  void Loop(int n) { App("NETSCAPE2.0", {1, uint8_t(n), uint8_t(n >> 8)}); }
  // An image of data rows in stream order; literal codes only, with a clear
  // code often enough that the code width never grows.
  void Image(int left, int top, int w, int h, const TBytes& indices, int codeSize = 2, bool interlace = false,
             int localBits = 0)
  {
    B.push_back(0x2C);
    Le16(left), Le16(top), Le16(w), Le16(h);
    B.push_back(uint8_t((localBits ? 0x80 | (localBits - 1) : 0) | (interlace ? 0x40 : 0)));
    if (localBits)
      Palette(localBits);
    B.push_back(uint8_t(codeSize));
    const int clear = 1 << codeSize, width = codeSize + 1, run = clear - 2;
    std::vector<int> codes{clear};
    int n = 0;
    for (uint8_t i : indices) {
      if (n == run)
        codes.push_back(clear), n = 0;
      codes.push_back(i), ++n;
    }
    codes.push_back(clear + 1);
    TBytes data;
    uint32_t acc = 0;
    int bits = 0;
    for (int c : codes) {
      acc |= uint32_t(c) << bits, bits += width;
      while (bits >= 8)
        data.push_back(uint8_t(acc)), acc >>= 8, bits -= 8;
    }
    if (bits)
      data.push_back(uint8_t(acc));
    for (size_t at = 0; at < data.size(); at += 255) {
      size_t len = std::min<size_t>(255, data.size() - at);
      B.push_back(uint8_t(len));
      B.insert(B.end(), data.begin() + long(at), data.begin() + long(at + len));
    }
    B.push_back(0);
  }
  void Trailer() { B.push_back(0x3B); }

private:
  void Le16(int v) { B.push_back(uint8_t(v)), B.push_back(uint8_t(v >> 8)); }
};

bool Decode(const TBytes& file, TVantrelRawAnimation& anim)
{
  TVantrelByteStream s(file);
  return DecodeGif(&s, anim);
}

// B, G, R, A of canvas pixel (x, y) of a frame.
std::array<int, 4> At(const TVantrelRawAnimation& a, size_t frame, int x, int y)
{
  const uint8_t* p = a.Frames[frame].Pixels.data() + (size_t(y) * size_t(a.Width) + size_t(x)) * 4;
  return {p[0], p[1], p[2], p[3]};
}
std::array<int, 4> Entry(int i)
{
  return {10 * i + 2, 10 * i + 1, 10 * i, 255};
}
const std::array<int, 4> Clear{0, 0, 0, 0};

TEST(GifDecodeOracle, MatchesImageMagickCoalesce)
{
  MRV_REQUIRE(!imgtest::Convert().empty() && !mrvtest::FindProgram("gifsicle").empty(), "imagemagick and gifsicle");
  MRV_REQUIRE(imgtest::HasPythonModules("PIL"), "python3-pil");
  const std::string dir = mrvtest::TempDir();
  const std::string list = imgtest::RunFixtures("gif_fixtures.py", {dir, imgtest::Convert()});
  ASSERT_FALSE(list.empty());
  std::istringstream names(list);
  std::string name;
  int files = 0;
  while (std::getline(names, name)) {
    SCOPED_TRACE(name);
    ++files;
    const std::string path = dir + "/" + name;
    TVantrelRawAnimation anim;
    ASSERT_TRUE(Decode(imgtest::ReadBytes(path), anim));
    std::string info;
    ASSERT_EQ(mrvtest::Run({imgtest::Convert(), path, "-format", "%W %H %T\\n", "info:"}, &info), 0);
    std::istringstream is(info);
    int w = 0, h = 0, cs = 0;
    std::vector<int32_t> delays;
    while (is >> w >> h >> cs)
      delays.push_back(cs * 10);
    EXPECT_EQ(anim.Width, w);
    EXPECT_EQ(anim.Height, h);
    std::vector<int32_t> ours;
    for (const auto& f : anim.Frames)
      ours.push_back(f.Delay);
    EXPECT_EQ(ours, delays);
    const auto expect = imgtest::MagickFrames(path, {"-coalesce"}, w, h);
    ASSERT_EQ(anim.Frames.size(), expect.size());
    for (size_t i = 0; i < expect.size(); ++i)
      EXPECT_EQ(imgtest::FrameDifference(anim.Frames[i].Pixels, expect[i]), 0) << "frame " << i;

    // Cut inside the last frame's data: the frames before it remain.
    if (name == "disposal.gif") {
      EXPECT_EQ(anim.LoopCount, 3);
      TBytes cut = imgtest::ReadBytes(path);
      cut.resize(cut.size() - 12);
      TVantrelRawAnimation part;
      ASSERT_TRUE(Decode(cut, part));
      ASSERT_EQ(part.Frames.size(), expect.size() - 1);
      for (size_t i = 0; i < part.Frames.size(); ++i)
        EXPECT_EQ(part.Frames[i].Pixels, anim.Frames[i].Pixels);
    }
  }
  EXPECT_EQ(files, 6);
}

TEST(GifDecode, LoopCountFromTheNetscapeExtension)
{
  struct Case {
    int kind; // 0 none, 1 loop n, 2 other identifier, 3 sub-block id 2
    int n;
    int32_t loops;
  } cases[] = {{0, 0, 1}, {1, 0, 0}, {1, 3, 3}, {1, 65535, 65535}, {2, 5, 1}, {3, 5, 1}};
  for (const Case& c : cases) {
    TGifWriter g(2, 1);
    if (c.kind == 1)
      g.Loop(c.n);
    else if (c.kind == 2)
      g.App("ANIMEXTS1.0", {1, uint8_t(c.n), 0});
    else if (c.kind == 3)
      g.App("NETSCAPE2.0", {2, uint8_t(c.n), 0});
    g.Image(0, 0, 2, 1, {1, 2});
    g.Trailer();
    TVantrelRawAnimation a;
    ASSERT_TRUE(Decode(g.B, a));
    EXPECT_EQ(a.LoopCount, c.loops) << c.kind << " " << c.n;
  }
}

TEST(GifDecode, DisposalAndTransparency)
{
  // 3 x 2 screen. Frame 0 fills it with index 1, disposal 2 clears it whatever
  // the background colour; frame 1 draws index 2 at (1,0) 1x1 with disposal 3;
  // frame 2 draws index 3 over the whole screen with index 1 transparent.
  TGifWriter g(3, 2);
  g.B[11] = 3; // an opaque background colour index, which disposal ignores
  g.Gce(2, 7);
  g.Image(0, 0, 3, 2, {1, 1, 1, 1, 1, 1});
  g.Gce(3, 0);
  g.Image(1, 0, 1, 1, {2});
  g.Gce(1, 12, 1);
  g.Image(0, 0, 3, 2, {3, 1, 3, 1, 3, 1});
  g.Image(0, 0, 1, 1, {0}); // no extension: delay 0
  g.Trailer();
  TVantrelRawAnimation a;
  ASSERT_TRUE(Decode(g.B, a));
  ASSERT_EQ(a.Frames.size(), 4u);
  EXPECT_EQ(a.Frames[0].Delay, 70);
  EXPECT_EQ(a.Frames[1].Delay, 0);
  EXPECT_EQ(a.Frames[2].Delay, 120);
  EXPECT_EQ(a.Frames[3].Delay, 0);
  EXPECT_EQ(At(a, 0, 2, 1), Entry(1));
  EXPECT_EQ(At(a, 1, 0, 0), Clear) << "disposal 2 left a transparent hole";
  EXPECT_EQ(At(a, 1, 1, 0), Entry(2));
  EXPECT_EQ(At(a, 2, 1, 0), Clear) << "disposal 3 restored the canvas before frame 1";
  EXPECT_EQ(At(a, 2, 0, 0), Entry(3));
  EXPECT_EQ(At(a, 3, 0, 0), Entry(0));
  EXPECT_EQ(At(a, 3, 1, 0), Clear);
  EXPECT_EQ(At(a, 3, 2, 0), Entry(3));
  EXPECT_EQ(At(a, 3, 1, 1), Entry(3));
  EXPECT_EQ(At(a, 3, 2, 1), Clear);
}

TEST(GifDecode, InterlacedRowOrder)
{
  TGifWriter g(1, 10, 4);
  TBytes rows{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}; // data row j holds index j
  g.Image(0, 0, 1, 10, rows, 4, true);
  g.Trailer();
  TVantrelRawAnimation a;
  ASSERT_TRUE(Decode(g.B, a));
  const int frameRow[10] = {0, 8, 4, 2, 6, 1, 3, 5, 7, 9};
  for (int j = 0; j < 10; ++j)
    EXPECT_EQ(At(a, 0, 0, frameRow[j]), Entry(j)) << "data row " << j;
}

TEST(GifDecode, ClippingAndLocalPalettes)
{
  TGifWriter g(2, 2, 2, false);
  g.Image(1, 1, 2, 2, {1, 2, 3, 0}, 2, false, 2); // clipped to one pixel
  g.Image(5, 5, 1, 1, {3}, 2, false, 1);          // entirely outside
  g.Image(0, 0, 1, 1, {3}, 2, false, 1);          // index beyond a 2-entry table
  g.Trailer();
  TVantrelRawAnimation a;
  ASSERT_TRUE(Decode(g.B, a));
  ASSERT_EQ(a.Frames.size(), 3u);
  EXPECT_EQ(At(a, 0, 1, 1), Entry(1));
  EXPECT_EQ(At(a, 0, 0, 0), Clear);
  EXPECT_EQ(a.Frames[1].Pixels, a.Frames[0].Pixels) << "a frame outside the screen adds an unchanged snapshot";
  EXPECT_EQ(At(a, 2, 0, 0), (std::array<int, 4>{0, 0, 0, 255})) << "opaque black beyond the table";

  // An image of 2^26 pixels on a 1 x 1 screen whose data ends at once: the
  // indices take the memory the data spells, not the image's size.
  TGifWriter big(1, 1);
  const size_t at = big.B.size();
  big.Image(0, 0, 1, 1, {2});
  big.B[at + 5] = 0x00, big.B[at + 6] = 0x20, big.B[at + 7] = 0x00, big.B[at + 8] = 0x20; // 8192 x 8192
  ASSERT_TRUE(Decode(big.B, a));
  ASSERT_EQ(a.Frames.size(), 1u);
  EXPECT_EQ(At(a, 0, 0, 0), Entry(2));
}

TEST(GifDecode, BlockEdges)
{
  // Stray 0x00 bytes are ignored; a zero-width image consumes its data and
  // drops the pending extension; comments are skipped.
  TGifWriter g(2, 1);
  g.B.push_back(0);
  g.B.insert(g.B.end(), {0x21, 0xFE, 3, 'a', 'b', 'c', 0});
  g.Gce(0, 9, 1);
  g.Image(0, 0, 0, 1, {});
  g.B.push_back(0);
  g.Image(0, 0, 2, 1, {1, 2});
  g.B.push_back(0x2A); // an unknown introducer ends the animation
  g.Image(0, 0, 2, 1, {3, 3});
  TVantrelRawAnimation a;
  ASSERT_TRUE(Decode(g.B, a));
  ASSERT_EQ(a.Frames.size(), 1u);
  EXPECT_EQ(a.Frames[0].Delay, 0) << "the extension went with the zero-width image";
  EXPECT_EQ(At(a, 0, 0, 0), Entry(1)) << "index 1 is not transparent any more";

  // A Graphic Control Extension with a wrong block size is skipped whole.
  TGifWriter w(1, 1);
  w.B.insert(w.B.end(), {0x21, 0xF9, 5, 8, 7, 0, 0, 0, 2, 9, 9, 0});
  w.Image(0, 0, 1, 1, {2});
  TVantrelRawAnimation b;
  ASSERT_TRUE(Decode(w.B, b));
  EXPECT_EQ(b.Frames[0].Delay, 0);
}

TEST(GifDecode, LzwEdges)
{
  auto one = [](int codeSize) {
    TGifWriter g(2, 1, 2);
    g.Image(0, 0, 2, 1, {1, 2}, codeSize);
    return g.B;
  };
  TVantrelRawAnimation a;
  EXPECT_FALSE(Decode(one(1), a));
  EXPECT_FALSE(Decode(one(9), a));
  EXPECT_TRUE(Decode(one(8), a));

  // An end code before every pixel is written: the rest stays index 0, or
  // transparent when 0 is the transparent index.
  for (int transparent : {-1, 0}) {
    TGifWriter g(3, 1);
    g.Gce(0, 0, transparent);
    const size_t at = g.B.size();
    g.Image(0, 0, 1, 1, {2});
    g.B[at + 5] = 3; // the image is 3 wide, its data 1 index long
    TVantrelRawAnimation e;
    ASSERT_TRUE(Decode(g.B, e)) << transparent;
    EXPECT_EQ(At(e, 0, 0, 0), Entry(2));
    EXPECT_EQ(At(e, 0, 2, 0), transparent < 0 ? Entry(0) : Clear);
  }

  // Hand-packed code streams with code size 2 (clear 4, end 5, width 3).
  auto codes = [](std::vector<int> cs) {
    TGifWriter g(16, 1);
    g.B.insert(g.B.end(), {0x2C, 0, 0, 0, 0, 16, 0, 1, 0, 0, 2});
    TBytes data;
    uint32_t acc = 0;
    int bits = 0;
    for (int c : cs) {
      acc |= uint32_t(c) << bits, bits += 3;
      while (bits >= 8)
        data.push_back(uint8_t(acc)), acc >>= 8, bits -= 8;
    }
    if (bits)
      data.push_back(uint8_t(acc));
    g.B.push_back(uint8_t(data.size()));
    g.B.insert(g.B.end(), data.begin(), data.end());
    g.B.push_back(0);
    return g.B;
  };
  // 1, then code 6 = "1" + "1": pixels 1 1 1, then 2.
  ASSERT_TRUE(Decode(codes({4, 1, 6, 2, 5}), a));
  EXPECT_EQ(At(a, 0, 0, 0), Entry(1));
  EXPECT_EQ(At(a, 0, 2, 0), Entry(1));
  EXPECT_EQ(At(a, 0, 3, 0), Entry(2));
  EXPECT_EQ(At(a, 0, 15, 0), Entry(0));
  EXPECT_FALSE(Decode(codes({4, 7, 5}), a)) << "a code above the next free one";
  EXPECT_FALSE(Decode(codes({4, 6, 5}), a)) << "the next free code without a previous one";
  EXPECT_FALSE(Decode(codes({4, 5}), a)) << "an end code before any index";
  EXPECT_FALSE(Decode(codes({4, 1, 2, 1, 2, 1, 2, 1}), a)) << "data ends before the end code";
}

TEST(GifDecode, BadInputFailsAndKeepsThePosition)
{
  TGifWriter g(2, 1);
  g.Image(0, 0, 2, 1, {1, 2});
  g.Image(0, 0, 2, 1, {2, 1});
  g.Image(0, 0, 2, 1, {3, 3});
  g.Trailer();
  TVantrelRawAnimation a;
  ASSERT_TRUE(Decode(g.B, a));
  ASSERT_EQ(a.Frames.size(), 3u);

  // Every cut: false before the first frame is complete, then the frames
  // completed so far, never a partial frame.
  for (size_t len = 0; len < g.B.size(); ++len) {
    TBytes cut(g.B.begin(), g.B.begin() + long(len));
    TVantrelRawAnimation p;
    if (Decode(cut, p)) {
      ASSERT_GE(p.Frames.size(), 1u) << len;
      for (size_t i = 0; i < p.Frames.size(); ++i)
        EXPECT_EQ(p.Frames[i].Pixels, a.Frames[i].Pixels) << len;
    } else {
      EXPECT_EQ(p.Width, 0);
      EXPECT_TRUE(p.Frames.empty());
    }
  }

  TBytes junk{'G', 'I', 'F', '8', '8', 'a', 1, 0, 1, 0, 0, 0, 0};
  TVantrelByteStream s(junk, 0);
  EXPECT_FALSE(IsGifStream(&s));
  EXPECT_FALSE(DecodeGif(&s, a));
  EXPECT_EQ(s.Position, 0u);
  EXPECT_TRUE(a.Frames.empty());
  EXPECT_FALSE(IsGifStream(nullptr));
  EXPECT_FALSE(DecodeGif(nullptr, a));

  TBytes gif87 = g.B;
  gif87[4] = '7';
  TVantrelByteStream s87(gif87);
  EXPECT_TRUE(IsGifStream(&s87));
  EXPECT_EQ(s87.Position, 0u);

  // A screen of 0 pixels, an image without any palette, an oversized image.
  for (auto [w, h] : {std::pair{0, 5}, {5, 0}, {65535, 65535}, {8192, 8193}}) {
    TGifWriter screen(w, h);
    screen.Image(0, 0, 1, 1, {0});
    EXPECT_FALSE(Decode(screen.B, a)) << w << "x" << h;
  }
  TGifWriter nopal(1, 1, 2, false);
  nopal.Image(0, 0, 1, 1, {0});
  EXPECT_FALSE(Decode(nopal.B, a));
  TGifWriter big(1, 1);
  big.Image(0, 0, 1, 1, {1});
  big.B.insert(big.B.end(), {0x2C, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0, 2, 2, 0x4C, 0x01, 0});
  big.Image(0, 0, 1, 1, {2});
  ASSERT_TRUE(Decode(big.B, a));
  EXPECT_EQ(a.Frames.size(), 1u) << "a 65535 x 65535 image exceeds the pixel limit and ends the file";
}

} // namespace
