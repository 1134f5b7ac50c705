// The APNG decoder and zlib inflation: files of every colour type and bit
// depth written by libpng and PIL, animations made by apngasm, and
// hand-built chunk streams for the edges.
#include "Vantrel/canvas/Vantrel.Canvas.Recording.h"
#include "Vantrel/image/Vantrel.ApngDecode.h"
#include "Vantrel/image/Vantrel.Encoding.h"
#include "Vantrel/image/Vantrel.ImageDecoders.h"

#include "ImageLevelGuard.h"
#include "Vantrel/ImageTestSupport.h"

#include <zlib.h>

#include <cstring>
#include <sstream>

namespace {

// compressBound gives the largest size the result can have, so compress2 cannot run out of room.
// It then sets len to the real size, to which the buffer is cut. The check is an EXPECT because an
// ASSERT cannot be used in a function that returns a value.
TBytes Deflate(const TBytes& raw)
{
  uLongf len = compressBound(uLong(raw.size()));
  TBytes out(len);
  EXPECT_EQ(compress2(out.data(), &len, raw.data(), uLong(raw.size()), 9), Z_OK);
  out.resize(len);
  return out;
}

// Joins byte arrays, so that a chunk's fields can be written as a sum. The left side is taken by
// value and extended.
TBytes operator+(TBytes a, const TBytes& b)
{
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Writes PNG chunk streams.
class TPngWriter {
public:
  // A new writer starts with the PNG signature. Clearing this array leaves a writer of bare
  // chunks, which Animate uses.
  TBytes B{137, 80, 78, 71, 13, 10, 26, 10};

  void Chunk(const char* type, const TBytes& data)
  {
    Be32(uint32_t(data.size()));
    // The check value covers the type and the data but not the length, so the position after the
    // length is kept as its start.
    const size_t at = B.size();
    B.insert(B.end(), type, type + 4);
    B.insert(B.end(), data.begin(), data.end());
    Be32(uint32_t(crc32(0, B.data() + at, uInt(B.size() - at))));
  }
  // The two zeros between colour type and interlace are the compression and filter methods, for
  // which PNG defines no other value. Nothing is checked here, so a test can write headers that
  // are not allowed.
  void Ihdr(uint32_t w, uint32_t h, int depth, int colorType, int interlace = 0)
  {
    TBytes d = Be(w) + Be(h);
    d.insert(d.end(), {uint8_t(depth), uint8_t(colorType), 0, 0, uint8_t(interlace)});
    Chunk("IHDR", d);
  }
  void Actl(uint32_t frames, uint32_t plays) { Chunk("acTL", Be(frames) + Be(plays)); }
  // The sequence number is taken when the chunk is written and is shared with fdAT, so calls have
  // to come in file order. The delay is num / den seconds, 100 ms by default. The payload is 26
  // bytes: five 32-bit fields, two 16-bit ones and two single bytes.
  void Fctl(uint32_t w, uint32_t h, uint32_t x = 0, uint32_t y = 0, int num = 1, int den = 10, int dispose = 0,
            int blend = 0)
  {
    TBytes d = Be(Seq++) + Be(w) + Be(h) + Be(x) + Be(y);
    d.insert(d.end(),
             {uint8_t(num >> 8), uint8_t(num), uint8_t(den >> 8), uint8_t(den), uint8_t(dispose), uint8_t(blend)});
    Chunk("fcTL", d);
  }
  // Rows of filter type 0 from the packed row bytes.
  static TBytes Rows(const std::vector<TBytes>& rows)
  {
    TBytes raw;
    for (const TBytes& r : rows) {
      // Filter type 0 means the row's bytes are stored as they are.
      raw.push_back(0);
      raw.insert(raw.end(), r.begin(), r.end());
    }
    return raw;
  }
  void Idat(const TBytes& raw) { Chunk("IDAT", Deflate(raw)); }
  // Each call deflates a complete stream of its own behind the sequence number. A stream split
  // over several chunks has to be written with Chunk instead.
  void Fdat(const TBytes& raw) { Chunk("fdAT", Be(Seq++) + Deflate(raw)); }
  void End() { Chunk("IEND", {}); }

  static TBytes Be(uint32_t v) { return {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)}; }

private:
  // Starts at 0 with each new writer, so assigning a fresh TPngWriter resets the numbering along
  // with the bytes.
  uint32_t Seq = 0;
  void Be32(uint32_t v) { B.insert(B.end(), {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)}); }
};

bool Decode(const TBytes& file, TVantrelRawAnimation& anim)
{
  TVantrelByteStream s(file);
  return DecodeApng(&s, anim);
}

// Makes a still PNG an animation of its default image: acTL and fcTL before
// the first IDAT.
TBytes Animate(const TBytes& png)
{
  TBytes out(png.begin(), png.begin() + 8);
  size_t at = 8;
  bool done = false;
  uint32_t w = 0, h = 0;
  // A chunk takes at least 12 bytes: length, type and check value at 4 each. The condition keeps
  // the reads of length and type inside the array.
  while (at + 12 <= png.size()) {
    const uint32_t len =
        uint32_t(png[at]) << 24 | uint32_t(png[at + 1]) << 16 | uint32_t(png[at + 2]) << 8 | png[at + 3];
    const char* type = reinterpret_cast<const char*>(&png[at + 4]);
    // The data starts 8 bytes into the chunk, with width first and height after it. IHDR comes
    // before IDAT, so both are known by the time the fcTL is written.
    if (!std::memcmp(type, "IHDR", 4)) {
      w = uint32_t(png[at + 8]) << 24 | uint32_t(png[at + 9]) << 16 | uint32_t(png[at + 10]) << 8 | png[at + 11];
      h = uint32_t(png[at + 12]) << 24 | uint32_t(png[at + 13]) << 16 | uint32_t(png[at + 14]) << 8 | png[at + 15];
    }
    // The new chunks go directly before the first IDAT, behind any palette or transparency chunks.
    // The flag keeps later IDAT chunks of the same image from getting another pair.
    if (!done && !std::memcmp(type, "IDAT", 4)) {
      TPngWriter c;
      c.B.clear();
      c.Actl(1, 0);
      c.Fctl(w, h);
      out.insert(out.end(), c.B.begin(), c.B.end());
      done = true;
    }
    // The original chunk is copied whole with its check value, so nothing has to be computed
    // again.
    out.insert(out.end(), png.begin() + long(at), png.begin() + long(at + 12 + len));
    at += 12 + len;
  }
  return out;
}

TEST(ApngDecodeOracle, EveryColourTypeAndBitDepth)
{
  MRV_REQUIRE(!imgtest::Convert().empty(), "imagemagick");
  MRV_REQUIRE(imgtest::HasPythonModules("PIL, numpy"), "python3-pil and python3-numpy");
  const std::string dir = mrvtest::TempDir();
  const std::string list = imgtest::RunFixtures("png_fixtures.py", {dir, imgtest::Convert()});
  ASSERT_FALSE(list.empty());
  std::istringstream lines(list);
  std::string name;
  int w, h, files = 0;
  // Each line of the script's output names one PNG, with its size, and a .bgra file of the same
  // name that holds the expected pixels.
  while (lines >> name >> w >> h) {
    SCOPED_TRACE(name);
    ++files;
    const TBytes png = imgtest::ReadBytes(dir + "/" + name + ".png");
    TVantrelByteStream still(png);
    EXPECT_FALSE(IsApngStream(&still));
    TVantrelRawAnimation a;
    EXPECT_FALSE(DecodeApng(&still, a)) << "a still PNG is not an animation";
    const TBytes apng = Animate(png);
    const imgtest::TLevelGuard guard;
    // Each level decodes the same file and has to match the same reference. The result object is
    // reused across levels, so the frame count of 1 also shows that a decode replaces old frames
    // and does not append to them.
    for (const TImageSimdLevel level : SelectableImageSimdLevels()) {
      SetImageSimdLevel(level);
      TVantrelByteStream s(apng);
      // The stream is sniffed and then decoded without a rewind, which works because IsApngStream
      // leaves the position where it was.
      ASSERT_TRUE(IsApngStream(&s));
      ASSERT_TRUE(DecodeApng(&s, a)) << ImageSimdLevelName(level);
      EXPECT_EQ(a.Width, w);
      EXPECT_EQ(a.Height, h);
      ASSERT_EQ(a.Frames.size(), 1u);
      EXPECT_EQ(imgtest::FrameDifference(a.Frames[0].Pixels, imgtest::ReadBytes(dir + "/" + name + ".bgra")), 0)
          << ImageSimdLevelName(level);
    }
  }
  // PNG allows 15 pairs of colour type and bit depth: five for grey, four for palette, and two
  // each for RGB, grey with alpha and RGBA. The count also catches a list that ends early, since a
  // line that does not parse simply stops the loop.
  EXPECT_EQ(files, 15);
}

TEST(ApngDecodeOracle, AnimationsFromApngasm)
{
  MRV_REQUIRE(!mrvtest::FindProgram("apngasm").empty(), "apngasm");
  MRV_REQUIRE(imgtest::HasPythonModules("PIL, numpy"), "python3-pil and python3-numpy");
  const std::string dir = mrvtest::TempDir();
  const std::string list = imgtest::RunFixtures("apng_fixtures.py", {dir});
  ASSERT_FALSE(list.empty());
  std::istringstream lines(list);
  std::string name;
  int w, h, count, loops, files = 0;
  // Keyed by the names the script prints. An unknown name makes at() throw, so a new fixture needs
  // an entry here and a new file count below.
  const std::map<std::string, int32_t> delays{{"rgba", 150}, {"palette", 100}, {"rgb", 20}, {"skipfirst", 250}};
  while (lines >> name >> w >> h >> count >> loops) {
    SCOPED_TRACE(name);
    ++files;
    const imgtest::TLevelGuard guard;
    for (const TImageSimdLevel level : SelectableImageSimdLevels()) {
      SetImageSimdLevel(level);
      SCOPED_TRACE(ImageSimdLevelName(level));
      TVantrelRawAnimation a;
      ASSERT_TRUE(Decode(imgtest::ReadBytes(dir + "/" + name + ".png"), a));
      EXPECT_EQ(a.Width, w);
      EXPECT_EQ(a.Height, h);
      EXPECT_EQ(a.LoopCount, loops);
      ASSERT_EQ(a.Frames.size(), size_t(count));
      const TBytes expect = imgtest::ReadBytes(dir + "/" + name + ".bgra");
      const size_t size = size_t(w) * size_t(h) * 4;
      // The reference file holds the composed frames back to back, each the size of the full
      // canvas. Checking the total first keeps the slices below inside the array.
      ASSERT_EQ(expect.size(), size * size_t(count));
      for (size_t i = 0; i < a.Frames.size(); ++i) {
        TBytes e(expect.begin() + long(i * size), expect.begin() + long((i + 1) * size));
        EXPECT_EQ(imgtest::FrameDifference(a.Frames[i].Pixels, e), 0) << "frame " << i;
        EXPECT_EQ(a.Frames[i].Delay, delays.at(name)) << "frame " << i;
      }
    }
  }
  EXPECT_EQ(files, 4);
}

// A 2 x 1 RGBA animation of n frames, frame i filled with grey 10 i.
TPngWriter Frames(int n, uint32_t announced = 0, uint32_t plays = 0)
{
  // IEND is left out so that the caller decides whether the file is complete. An announced count
  // of 0 stands for the real number of frames.
  TPngWriter p;
  p.Ihdr(2, 1, 8, 6);
  p.Actl(announced ? announced : uint32_t(n), plays);
  for (int i = 0; i < n; ++i) {
    const uint8_t g = uint8_t(10 * i);
    const TBytes raw = TPngWriter::Rows({{g, g, g, 255, g, g, g, 255}});
    // The fcTL comes before the first IDAT, which makes the default image frame 0. Later frames
    // need fdAT chunks.
    p.Fctl(2, 1);
    if (i == 0)
      p.Idat(raw);
    else
      p.Fdat(raw);
  }
  return p;
}

TEST(ApngDecode, FrameCountPlaysAndDelays)
{
  // The announced count is an upper limit and not a promise: with 3 frames and 2 announced, 2 come
  // out, and with 5 announced the 3 that exist do.
  struct Case {
    int frames;
    uint32_t announced, plays;
    size_t expect;
  } cases[] = {{3, 2, 0, 2}, {3, 5, 2, 3}, {3, 3, 7, 3}, {1, 1, 0, 1}};
  for (const Case& c : cases) {
    TPngWriter p = Frames(c.frames, c.announced, c.plays);
    p.End();
    TVantrelRawAnimation a;
    ASSERT_TRUE(Decode(p.B, a));
    EXPECT_EQ(a.Frames.size(), c.expect) << c.frames << " announced " << c.announced;
    EXPECT_EQ(a.LoopCount, int32_t(c.plays));
    // Frame i is filled with 10 i, so the last value tells which frames were kept. For the first
    // case it is 10, which means the surplus was dropped at the end.
    EXPECT_EQ(a.Frames.back().Pixels[0], 10 * (c.expect - 1));
  }

  // A denominator of 0 counts as 100, so 1/0 is 10 ms. 1/3 s is cut to 333 ms. A zero delay stays
  // 0 at this stage, as the minimum of 20 ms is applied when the animated image is built.
  struct Delay {
    int num, den;
    int32_t ms;
  } delays[] = {{1, 0, 10}, {1, 3, 333}, {0, 0, 0}, {7, 100, 70}, {65535, 1, 65535000}};
  for (const Delay& d : delays) {
    TPngWriter p;
    p.Ihdr(1, 1, 8, 0);
    p.Actl(1, 0);
    p.Fctl(1, 1, 0, 0, d.num, d.den);
    p.Idat(TPngWriter::Rows({{5}}));
    p.End();
    TVantrelRawAnimation a;
    ASSERT_TRUE(Decode(p.B, a));
    EXPECT_EQ(a.Frames[0].Delay, d.ms) << d.num << "/" << d.den;
  }
}

TEST(ApngDecode, DefaultImageAndFrameData)
{
  // fcTL after the IDAT: the default image is not a frame.
  TPngWriter p;
  p.Ihdr(1, 1, 8, 0);
  // An announced count of 0 sets no limit here, and both frames are decoded.
  p.Actl(0, 0);
  p.Idat(TPngWriter::Rows({{1}}));
  p.Fctl(1, 1);
  p.Fdat(TPngWriter::Rows({{2}}));
  p.Fctl(1, 1);
  p.Fdat(TPngWriter::Rows({{3}}));
  p.End();
  TVantrelRawAnimation a;
  ASSERT_TRUE(Decode(p.B, a));
  ASSERT_EQ(a.Frames.size(), 2u);
  EXPECT_EQ(a.Frames[0].Pixels, (TBytes{2, 2, 2, 255}));
  EXPECT_EQ(a.Frames[1].Pixels, (TBytes{3, 3, 3, 255}));

  // Frame data split over several chunks, an empty one among them, joins
  // into one stream.
  TPngWriter q;
  q.Ihdr(3, 1, 8, 0);
  q.Actl(1, 0);
  q.Fctl(3, 1);
  const TBytes z = Deflate(TPngWriter::Rows({{7, 8, 9}}));
  // The cut after three bytes falls just behind the two-byte zlib header, inside the compressed
  // data, so the decoder cannot treat a chunk as a stream of its own.
  q.Chunk("IDAT", TBytes(z.begin(), z.begin() + 3));
  q.Chunk("IDAT", {});
  q.Chunk("IDAT", TBytes(z.begin() + 3, z.end()));
  q.End();
  ASSERT_TRUE(Decode(q.B, a));
  EXPECT_EQ(a.Frames[0].Pixels, (TBytes{7, 7, 7, 255, 8, 8, 8, 255, 9, 9, 9, 255}));

  // Neither a default image before fcTL nor any fdAT: no frame, false.
  TPngWriter r;
  r.Ihdr(1, 1, 8, 0);
  r.Actl(1, 0);
  // There is an acTL, but without an fcTL the image data belongs to no frame.
  r.Idat(TPngWriter::Rows({{1}}));
  r.End();
  EXPECT_FALSE(Decode(r.B, a));
}

TEST(ApngDecode, DisposeAndBlend)
{
  // 2 x 1 canvas. Frame 0 (dispose 2, counts as 1) fills it red; frame 1
  // draws a half-transparent green pixel at x 1 over what is left, dispose 2;
  // frame 2 replaces pixel 0 (blend 0) with a transparent one, dispose 0.
  TPngWriter p;
  p.Ihdr(2, 1, 8, 6);
  p.Actl(3, 0);
  p.Fctl(2, 1, 0, 0, 1, 10, 2, 0);
  p.Idat(TPngWriter::Rows({{255, 0, 0, 255, 255, 0, 0, 255}}));
  // Dispose 2 restores what was there before this frame, which is the canvas already cleared after
  // frame 0. The green pixel therefore lands on transparent black and keeps its alpha of 128.
  p.Fctl(1, 1, 1, 0, 1, 10, 2, 1);
  p.Fdat(TPngWriter::Rows({{0, 255, 0, 128}}));
  // The opaque blue pixel covers x 0. The fully transparent one leaves x 1 as it was, and that is
  // clear because the green has been taken away again.
  p.Fctl(2, 1, 0, 0, 1, 10, 0, 1);
  p.Fdat(TPngWriter::Rows({{0, 0, 255, 255, 0, 0, 0, 0}}));
  // This is a fourth frame after an announced three, so it does not appear in the result.
  p.Fctl(1, 1, 0, 0, 1, 10, 0, 0);
  p.Fdat(TPngWriter::Rows({{9, 9, 9, 0}}));
  p.End();
  TVantrelRawAnimation a;
  ASSERT_TRUE(Decode(p.B, a));
  ASSERT_EQ(a.Frames.size(), 3u) << "acTL announced 3";
  EXPECT_EQ(a.Frames[0].Pixels, (TBytes{0, 0, 255, 255, 0, 0, 255, 255}));
  EXPECT_EQ(a.Frames[1].Pixels, (TBytes{0, 0, 0, 0, 0, 255, 0, 128})) << "the first frame's dispose 2 cleared it";
  EXPECT_EQ(a.Frames[2].Pixels, (TBytes{255, 0, 0, 255, 0, 0, 0, 0})) << "dispose 2 restored, then blended over";

  p = TPngWriter();
  p.Ihdr(1, 1, 8, 6);
  p.Actl(0, 0);
  p.Fctl(1, 1);
  p.Idat(TPngWriter::Rows({{255, 0, 0, 255}}));
  // A transparent source pixel blended over red would leave the red. With blend 0 its four bytes
  // replace the canvas pixel.
  p.Fctl(1, 1, 0, 0, 1, 10, 0, 0);
  p.Fdat(TPngWriter::Rows({{9, 9, 9, 0}}));
  p.End();
  ASSERT_TRUE(Decode(p.B, a));
  EXPECT_EQ(a.Frames[1].Pixels, (TBytes{9, 9, 9, 0})) << "blend 0 replaces alpha too";

  // The file's last frame keeps what it drew, whatever its dispose: 2
  // (previous) and 1 (background) alike.
  for (const int dispose : {1, 2}) {
    p = TPngWriter();
    p.Ihdr(2, 1, 8, 6);
    p.Actl(2, 0);
    p.Fctl(2, 1);
    p.Idat(TPngWriter::Rows({{255, 0, 0, 255, 255, 0, 0, 255}}));
    // The frame covers only x 1. Applying dispose 1 would leave that pixel clear and dispose 2
    // would bring back the red, so an opaque green one shows that neither touched the stored
    // frame.
    p.Fctl(1, 1, 1, 0, 1, 10, dispose, 0);
    p.Fdat(TPngWriter::Rows({{0, 255, 0, 255}}));
    p.End();
    ASSERT_TRUE(Decode(p.B, a)) << dispose;
    ASSERT_EQ(a.Frames.size(), 2u) << dispose;
    EXPECT_EQ(a.Frames[1].Pixels, (TBytes{0, 0, 255, 255, 0, 255, 0, 255})) << dispose;
  }
}

TEST(ApngDecode, SampleConversions)
{
  // Decodes a one-row image and returns its pixels. The extra chunks are written in the order
  // given and before the image data, so PLTE has to come before tRNS in the list. If there is no
  // frame an empty array comes back, and the caller's comparison fails without an access to a
  // missing element.
  auto one = [](int depth, int ct, const TBytes& row, int w, std::vector<std::pair<const char*, TBytes>> extra) {
    TPngWriter p;
    p.Ihdr(uint32_t(w), 1, depth, ct);
    for (auto& [type, data] : extra)
      p.Chunk(type, data);
    p.Actl(1, 0);
    p.Fctl(uint32_t(w), 1);
    // The row holds packed samples: 0x1B is 00 01 10 11, so the 2-bit greys 0 to 3, which are
    // scaled by 85 to 0, 85, 170 and 255.
    p.Idat(TPngWriter::Rows({row}));
    p.End();
    TVantrelRawAnimation a;
    EXPECT_TRUE(Decode(p.B, a));
    return a.Frames.empty() ? TBytes{} : a.Frames[0].Pixels;
  };
  // 2-bit grey 0, 1, 2, 3 with 2 transparent.
  EXPECT_EQ(one(2, 0, {0x1B}, 4, {{"tRNS", {0, 2}}}),
            (TBytes{0, 0, 0, 255, 85, 85, 85, 255, 170, 170, 170, 0, 255, 255, 255, 255}));
  // A palette index equal to the number of entries is transparent black.
  EXPECT_EQ(one(8, 3, {0, 1, 2}, 3, {{"PLTE", {1, 2, 3, 4, 5, 6}}, {"tRNS", {7}}}),
            (TBytes{3, 2, 1, 7, 6, 5, 4, 255, 0, 0, 0, 0}));
  // 16-bit RGB: only the exact 16-bit samples of tRNS are transparent.
  EXPECT_EQ(one(16, 2, {1, 2, 3, 4, 5, 6, 1, 9, 3, 4, 5, 6}, 2, {{"tRNS", {1, 2, 3, 4, 5, 6}}}),
            (TBytes{5, 3, 1, 0, 5, 3, 1, 255}));
  // 16-bit grey: the high byte, and the key compared on all 16 bits.
  EXPECT_EQ(one(16, 0, {0xAB, 0xCD, 0xAB, 0xCE}, 2, {{"tRNS", {0xAB, 0xCE}}}),
            (TBytes{0xAB, 0xAB, 0xAB, 255, 0xAB, 0xAB, 0xAB, 0}));
  // 8-bit RGB key.
  EXPECT_EQ(one(8, 2, {1, 2, 3, 1, 2, 4}, 2, {{"tRNS", {0, 1, 0, 2, 0, 3}}}), (TBytes{3, 2, 1, 0, 4, 2, 1, 255}));

  // Every filter type on one row pair, against the unfiltered values.
  TPngWriter p;
  p.Ihdr(2, 5, 8, 2);
  p.Actl(1, 0);
  p.Fctl(2, 5);
  // Five rows of one filter byte and two RGB pixels, with filter types 0 to 4 in order. In row 3
  // the first pixel decodes to 6, 6, 7 from half of the row above plus 5. Its right neighbour is
  // then (6 + 3) / 2 rounded down, plus 5, which is 9. Each row builds on the decoded one above,
  // so changing a value changes the expectations further down.
  TBytes raw{0, 10, 20, 30, 40, 50, 60, 1, 1, 2, 3, 1, 1, 1, 2, 1, 1, 1,
             1, 1,  1,  3,  5,  5,  5,  5, 5, 5, 4, 1, 2, 3, 4, 5, 6};
  // Written directly because Rows would put its own filter byte 0 in front.
  p.Idat(raw);
  p.End();
  TVantrelRawAnimation a;
  ASSERT_TRUE(Decode(p.B, a));
  auto px = [&](int x, int y) {
    // Rows are two pixels wide. The bytes are turned round to red, green, blue so that the
    // expectations read like the raw data.
    const uint8_t* q = a.Frames[0].Pixels.data() + (y * 2 + x) * 4;
    return std::array<int, 3>{q[2], q[1], q[0]};
  };
  EXPECT_EQ(px(1, 0), (std::array<int, 3>{40, 50, 60}));
  EXPECT_EQ(px(1, 1), (std::array<int, 3>{2, 3, 4}));   // Sub
  EXPECT_EQ(px(0, 2), (std::array<int, 3>{2, 3, 4}));   // Up
  EXPECT_EQ(px(1, 3), (std::array<int, 3>{9, 10, 11})); // Average: (7 + 3) / 2 + 5 with a = 7
  EXPECT_EQ(px(0, 4), (std::array<int, 3>{7, 8, 10}));  // Paeth: above, as left and upper left are 0
}

TEST(ApngDecode, BadInputFails)
{
  auto file = [](auto edit) {
    TPngWriter p;
    edit(p);
    return p.B;
  };
  // Writes one frame whose data fits its own size in 8-bit grey, so that in those cases the header
  // or the frame's place is at fault and not a lack of data.
  auto frame = [](TPngWriter& p, uint32_t w, uint32_t h, uint32_t x, uint32_t y) {
    p.Fctl(w, h, x, y);
    TBytes row(w, 1);
    p.Idat(TPngWriter::Rows(std::vector<TBytes>(h, row)));
    p.End();
  };
  // The large unsigned values are negative once read as int32_t: 0x80000000 as a width, and ~0u as
  // an x offset of -1. The huge canvas is one row more than AllocCanvas accepts.
  struct Case {
    const char* what;
    TBytes png;
  } cases[] = {
      {"interlaced", file([&](TPngWriter& p) { p.Ihdr(2, 2, 8, 0, 1), p.Actl(1, 0), frame(p, 2, 2, 0, 0); })},
      {"RGB of depth 4", file([&](TPngWriter& p) { p.Ihdr(2, 2, 4, 2), p.Actl(1, 0), frame(p, 2, 2, 0, 0); })},
      {"zero width", file([&](TPngWriter& p) { p.Ihdr(0, 2, 8, 0), p.Actl(1, 0), frame(p, 2, 2, 0, 0); })},
      {"huge canvas", file([&](TPngWriter& p) { p.Ihdr(8192, 8193, 8, 0), p.Actl(1, 0), frame(p, 2, 2, 0, 0); })},
      {"negative size", file([&](TPngWriter& p) { p.Ihdr(0x80000000u, 2, 8, 0), p.Actl(1, 0); })},
      {"frame one past the right",
       file([&](TPngWriter& p) { p.Ihdr(2, 2, 8, 0), p.Actl(1, 0), frame(p, 2, 2, 1, 0); })},
      {"frame one past the bottom",
       file([&](TPngWriter& p) { p.Ihdr(2, 2, 8, 0), p.Actl(1, 0), frame(p, 1, 2, 0, 1); })},
      {"negative offset", file([&](TPngWriter& p) { p.Ihdr(2, 2, 8, 0), p.Actl(1, 0), frame(p, 1, 1, ~0u, 0); })},
      {"zero-size frame", file([&](TPngWriter& p) { p.Ihdr(2, 2, 8, 0), p.Actl(1, 0), frame(p, 0, 1, 0, 0); })},
      {"palette without PLTE", file([&](TPngWriter& p) { p.Ihdr(2, 2, 8, 3), p.Actl(1, 0), frame(p, 2, 2, 0, 0); })},
      {"short acTL", file([&](TPngWriter& p) {
         // An acTL carries 8 bytes, the frame count and the play count. This one stops after the
         // first.
         p.Ihdr(2, 2, 8, 0), p.Chunk("acTL", {0, 0, 0, 1}), frame(p, 2, 2, 0, 0);
       })},
      {"short fcTL", file([&](TPngWriter& p) { p.Ihdr(2, 2, 8, 0), p.Actl(1, 0), p.Chunk("fcTL", TBytes(25, 0)); })},
      {"no acTL", file([&](TPngWriter& p) { p.Ihdr(2, 2, 8, 0), frame(p, 2, 2, 0, 0); })},
      {"bad filter type", file([&](TPngWriter& p) {
         // PNG defines filter types 0 to 4, so 5 is the first invalid one.
         p.Ihdr(1, 1, 8, 0), p.Actl(1, 0), p.Fctl(1, 1), p.Idat({5, 1}), p.End();
       })},
      {"short image data", file([&](TPngWriter& p) {
         // A row of two grey pixels needs three bytes with its filter byte, and the stream
         // inflates to two.
         p.Ihdr(2, 1, 8, 0), p.Actl(1, 0), p.Fctl(2, 1), p.Idat({0, 1}), p.End();
       })},
      {"corrupt zlib", file([&](TPngWriter& p) {
         // The two header bytes are valid, but the first block after them has the reserved block
         // type, so inflation fails in the data and not at the header.
         p.Ihdr(1, 1, 8, 0), p.Actl(1, 0), p.Fctl(1, 1), p.Chunk("IDAT", {0x78, 0x9C, 0xFF, 0xFF, 0xFF}), p.End();
       })},
      // The image header must be the first chunk and come once: a second
      // one would resize the canvas under the frames already composed.
      {"IHDR not first", file([&](TPngWriter& p) { p.Actl(1, 0), p.Ihdr(2, 2, 8, 0), frame(p, 2, 2, 0, 0); })},
      {"second IHDR", file([&](TPngWriter& p) {
         // The first frame has all its data by the time the second header arrives, yet the whole
         // decode fails. A stream that is merely cut off keeps its completed frames.
         p.Ihdr(1, 1, 8, 0), p.Actl(2, 0), p.Fctl(1, 1), p.Idat({0, 1}), p.Ihdr(4, 4, 8, 0), frame(p, 4, 4, 0, 0);
       })},
      {"signature only", file([](TPngWriter&) {})},
  };
  for (const Case& c : cases) {
    TVantrelRawAnimation a;
    // Set to a non-zero value so that the check below shows a failed decode resetting the result.
    a.Width = 5;
    EXPECT_FALSE(Decode(c.png, a)) << c.what;
    EXPECT_EQ(a.Width, 0) << c.what;
    EXPECT_TRUE(a.Frames.empty()) << c.what;
  }

  TBytes notPng{1, 2, 3, 4, 5, 6, 7, 8, 9};
  // The stream starts at position 1 rather than 0, so going back to the old position can be told
  // apart from going back to the beginning.
  TVantrelByteStream s(notPng, 1);
  TVantrelRawAnimation a;
  EXPECT_FALSE(DecodeApng(&s, a));
  EXPECT_EQ(s.Position, 1u) << "a wrong signature restores the position";
  EXPECT_FALSE(DecodeApng(nullptr, a));
  EXPECT_FALSE(IsApngStream(nullptr));
}

TEST(ApngDecode, TruncatedStreamsKeepCompletedFrames)
{
  TPngWriter p = Frames(3);
  TVantrelRawAnimation whole;
  {
    // The copy gets the IEND, while the original stays open for the cuts below.
    TPngWriter e = p;
    e.End();
    ASSERT_TRUE(Decode(e.B, whole));
  }
  // Without IEND every frame but the last; cut inside the last fdAT the
  // same; every shorter cut a prefix of the frames or false.
  TVantrelRawAnimation a;
  // All of the third frame's data is there, but no chunk follows to complete it, so it is not
  // delivered. The first two were each completed by the fcTL after them.
  ASSERT_TRUE(Decode(p.B, a));
  EXPECT_EQ(a.Frames.size(), 2u);
  // Six bytes are the check value of the last fdAT and two bytes of its data.
  TBytes cut(p.B.begin(), p.B.end() - 6);
  ASSERT_TRUE(Decode(cut, a));
  EXPECT_EQ(a.Frames.size(), 2u);
  // Tries each length from the empty file on, so the cut falls once at every byte of the
  // signature, chunk headers, data and check values.
  for (size_t len = 0; len < p.B.size(); ++len) {
    TBytes part(p.B.begin(), p.B.begin() + long(len));
    TVantrelRawAnimation b;
    if (Decode(part, b)) {
      ASSERT_LE(b.Frames.size(), 2u) << len;
      for (size_t i = 0; i < b.Frames.size(); ++i)
        EXPECT_EQ(b.Frames[i].Pixels, whole.Frames[i].Pixels) << len;
    } else {
      EXPECT_TRUE(b.Frames.empty());
    }
  }
}

TEST(ApngDecode, Sniffing)
{
  TPngWriter before = Frames(1);
  before.End();
  TVantrelByteStream s(before.B);
  EXPECT_TRUE(IsApngStream(&s));
  EXPECT_EQ(s.Position, 0u);

  // acTL after IDAT, or after 32 other chunks, is not seen.
  TPngWriter after;
  after.Ihdr(1, 1, 8, 0);
  after.Idat(TPngWriter::Rows({{1}}));
  after.Actl(1, 0);
  TVantrelByteStream t(after.B);
  EXPECT_FALSE(IsApngStream(&t));
  // With the IHDR and 30 text chunks in front, acTL is the 32nd chunk and is found. One more text
  // chunk makes it the 33rd, which is beyond the search.
  for (int extra : {30, 31}) {
    TPngWriter many;
    many.Ihdr(1, 1, 8, 0);
    for (int i = 0; i < extra; ++i)
      many.Chunk("tEXt", {'a', 0, 'b'});
    many.Actl(1, 0);
    TVantrelByteStream m(many.B);
    EXPECT_EQ(IsApngStream(&m), extra == 30) << extra;
  }
}

TEST(ZlibInflate, SizedAndUnsized)
{
  TBytes raw(200000);
  for (size_t i = 0; i < raw.size(); ++i)
    raw[i] = uint8_t(i * 7 / 1000);
  const TBytes z = Deflate(raw);
  TBytes out;
  EXPECT_TRUE(ZlibInflate(z, out, int32_t(raw.size())));
  EXPECT_EQ(out, raw);
  // A positive size asks for exactly that many bytes and stops there, so the rest of the stream
  // does not matter.
  EXPECT_TRUE(ZlibInflate(z, out, 10)) << "data beyond the expected size is not inflated";
  EXPECT_EQ(out, TBytes(raw.begin(), raw.begin() + 10));
  // One byte more than the stream holds is a failure, and the output is emptied rather than left
  // partly filled.
  EXPECT_FALSE(ZlibInflate(z, out, int32_t(raw.size()) + 1));
  EXPECT_TRUE(out.empty());
  // Size 0 means the length is not known in advance. The stream is inflated to its end and has to
  // be complete.
  EXPECT_TRUE(ZlibInflate(z, out, 0));
  EXPECT_EQ(out, raw);
  EXPECT_FALSE(ZlibInflate(TBytes(z.begin(), z.begin() + 1000), out, int32_t(raw.size())));
  // A negative size takes whatever can be inflated. The same 1000 bytes fail in the line above,
  // where the full size is demanded.
  EXPECT_TRUE(ZlibInflate(TBytes(z.begin(), z.begin() + 1000), out, -1)) << "a cut stream gives what it holds";
  EXPECT_FALSE(out.empty());
  EXPECT_FALSE(ZlibInflate(TBytes{}, out, 0));
  EXPECT_FALSE(ZlibInflate(TBytes{0x78, 0x9C, 0xFF, 0xFF}, out, 0));
  EXPECT_TRUE(out.empty());
  EXPECT_FALSE(ZlibInflate(TBytes{1, 2, 3, 4}, out, 4)) << "no zlib header";
}

TEST(ZlibInflate, ReaderInPiecesAgreesWithSizedInflation)
{
  TBytes raw(300000);
  for (size_t i = 0; i < raw.size(); ++i)
    raw[i] = uint8_t((i * 7 / 1000) ^ (i % 13 == 0 ? i : 0));
  const TBytes z = Deflate(raw);
  TBytes damaged = z; // a wrong check value after the last block
  // Flips one bit in the Adler-32 value that ends a zlib stream. The compressed data stays intact,
  // so all bytes inflate correctly and only the final comparison can fail.
  damaged.back() ^= 1;
  // Reads of one byte, of a size that does not divide the total, of more than the 32 KiB window
  // and of everything at once. The last read of a round is shortened to what is left.
  for (const size_t piece : {size_t(1), size_t(777), size_t(65536), raw.size()}) {
    SCOPED_TRACE(piece);
    TZlibReader reader(z);
    TBytes out(raw.size());
    for (size_t at = 0; at < raw.size(); at += piece)
      ASSERT_TRUE(reader.Read(out.data() + at, std::min(piece, raw.size() - at)));
    EXPECT_EQ(out, raw);
    uint8_t more = 0;
    EXPECT_FALSE(reader.Read(&more, 1)) << "the stream has ended";
    // The check value is read once the last byte is out, as the sized
    // inflation reads it.
    TBytes whole;
    EXPECT_FALSE(ZlibInflate(damaged, whole, int32_t(raw.size())));
    TZlibReader bad(damaged);
    bool ok = true;
    // Stops at the first failed read, which has to come with the last piece at the latest, as that
    // is when the check value is compared.
    for (size_t at = 0; at < raw.size() && ok; at += piece)
      ok = bad.Read(out.data() + at, std::min(piece, raw.size() - at));
    EXPECT_FALSE(ok);
    // Leaving the last byte unread keeps the check value out of play, so the damaged stream
    // succeeds here and in the reader below.
    EXPECT_TRUE(ZlibInflate(damaged, whole, int32_t(raw.size()) - 1));
    TZlibReader early(damaged);
    EXPECT_TRUE(early.Read(out.data(), raw.size() - 1));
  }
  const TBytes head(z.begin(), z.begin() + 1000), nothing, foreignBytes{1, 2, 3, 4};
  TZlibReader cut(head);
  TBytes out(raw.size());
  EXPECT_FALSE(cut.Read(out.data(), out.size()));
  TZlibReader empty(nothing);
  EXPECT_FALSE(empty.Read(out.data(), 1));
  TZlibReader foreign(foreignBytes);
  EXPECT_FALSE(foreign.Read(out.data(), 1));
}

// The stream in pieces, as a file's data chunks hold it (empty ones among
// them), reads as the whole stream does, the check value and a cut included.
TEST(ZlibInflate, ReaderOverPiecesAgreesWithOneSpan)
{
  TBytes raw(200000);
  for (size_t i = 0; i < raw.size(); ++i)
    raw[i] = uint8_t((i * 5 / 700) ^ (i % 11 == 0 ? i : 0));
  const TBytes z = Deflate(raw);
  TBytes damaged = z;
  damaged.back() ^= 1;
  // Cuts the first upTo bytes into spans of the given size and puts an empty span after each one.
  // A smaller upTo gives a stream that ends early.
  const auto split = [](const TBytes& data, size_t piece, size_t upTo) {
    std::vector<TByteSpan> pieces;
    for (size_t at = 0; at < upTo; at += piece) {
      pieces.push_back(TByteSpan(data).subspan(at, std::min(piece, upTo - at)));
      pieces.push_back(TByteSpan());
    }
    return pieces;
  };
  // With one-byte pieces the two-byte header, the codes and the check value are all spread over
  // several spans. The last size gives the whole stream in a single span.
  for (const size_t piece : {size_t(1), size_t(5), size_t(8192), z.size()}) {
    SCOPED_TRACE(piece);
    TBytes out(raw.size());
    const std::vector<TByteSpan> whole = split(z, piece, z.size());
    TZlibReader reader(whole);
    // Two reads of different length, so that the reader has to keep its place in the spans and in
    // the output between calls.
    ASSERT_TRUE(reader.Read(out.data(), 70000));
    ASSERT_TRUE(reader.Read(out.data() + 70000, raw.size() - 70000));
    EXPECT_EQ(out, raw);
    uint8_t more = 0;
    EXPECT_FALSE(reader.Read(&more, 1));
    const std::vector<TByteSpan> bad = split(damaged, piece, damaged.size());
    TZlibReader wrongCheck(bad);
    EXPECT_FALSE(wrongCheck.Read(out.data(), raw.size()));
    TZlibReader early(bad);
    EXPECT_TRUE(early.Read(out.data(), raw.size() - 1));
    const std::vector<TByteSpan> part = split(z, piece, z.size() / 2);
    TZlibReader cut(part);
    EXPECT_FALSE(cut.Read(out.data(), raw.size()));
  }
  const std::vector<TByteSpan> none{TByteSpan(), TByteSpan()};
  TZlibReader empty(none);
  uint8_t one = 0;
  EXPECT_FALSE(empty.Read(&one, 1));
}

// The stream's header as zlib takes it: a wrong header check, another
// method, a window above 32 KiB or a preset dictionary fail; a smaller
// window is taken. The reader agrees on every level.
TEST(ZlibInflate, ReaderTakesTheHeadersZlibTakes)
{
  TBytes raw(50000);
  for (size_t i = 0; i < raw.size(); ++i)
    raw[i] = uint8_t((i * 3 / 500) ^ (i % 7 == 0 ? i : 0));
  const TBytes z = Deflate(raw);
  // CMF, FLG with the check bits made right unless told.
  auto with = [&](uint8_t cmf, uint8_t flg, bool fixCheck = true) {
    TBytes d = z;
    d[0] = cmf;
    d[1] = flg;
    // The two bytes read as one big-endian number have to be a multiple of 31, and the low five
    // bits of the second one fill the gap. For 0x77 and 0x80, 30592 leaves 26, so 5 is added and
    // the byte becomes 0x85. The outer remainder turns 31 into 0 when nothing is missing.
    if (fixCheck)
      d[1] = uint8_t((flg & 0xE0) | (31 - (cmf * 256 + (flg & 0xE0)) % 31) % 31);
    return d;
  };
  // The upper half of the first byte sets the window to 2 to the power of that value plus 8, so
  // 0x88 asks for 64 KiB and 0x48 for 4 KiB. The lower half is the method, where 8 is deflate and
  // 7 is not. Bit 0x20 of the second byte announces a preset dictionary.
  const TBytes cases[] = {z,
                          with(z[0], uint8_t(z[1] ^ 1), false),
                          with(0x77, 0x80),
                          with(0x88, 0x80),
                          with(0x78, 0xA0),
                          with(0x08, 0x00),
                          with(0x48, 0x40)};
  imgtest::TLevelGuard guard;
  for (const TImageSimdLevel level : SelectableImageSimdLevels()) {
    SetImageSimdLevel(level);
    for (size_t c = 0; c < std::size(cases); ++c) {
      SCOPED_TRACE(c);
      TBytes whole;
      // The sized inflation supplies the expected answer, so the check is that both ways agree on
      // each header. The output is compared only when the header was accepted.
      const bool want = ZlibInflate(cases[c], whole, int32_t(raw.size()));
      TZlibReader reader(cases[c]);
      TBytes out(raw.size());
      EXPECT_EQ(reader.Read(out.data(), out.size()), want) << ImageSimdLevelName(level);
      if (want) {
        EXPECT_EQ(out, whole);
      }
    }
  }
}

TEST(ZlibInflate, UnsizedStopsAt256MiB)
{
  // 256 MiB of zeros compress to about 256 KiB.
  z_stream zs{};
  ASSERT_EQ(deflateInit(&zs, 9), Z_OK);
  TBytes zeros(1 << 20, 0), z(1 << 20);
  TBytes packed;
  for (int i = 0; i < 256; ++i) {
    zs.next_in = zeros.data(), zs.avail_in = uInt(zeros.size());
    // A full output buffer may mean that more is pending, so deflate is called again until it
    // leaves room. Only the bytes it really wrote are appended.
    do {
      zs.next_out = z.data(), zs.avail_out = uInt(z.size());
      // Z_FINISH goes with the last MiB alone. Used earlier it would end the stream before all the
      // zeros were in.
      deflate(&zs, i == 255 ? Z_FINISH : Z_NO_FLUSH);
      packed.insert(packed.end(), z.data(), z.data() + (z.size() - zs.avail_out));
    } while (zs.avail_out == 0);
  }
  deflateEnd(&zs);
  TBytes out;
  // The stream is intact and unpacks to exactly 256 MiB, so the failure comes from the limit on
  // unsized output, and the caller gets nothing rather than a shortened result.
  EXPECT_FALSE(ZlibInflate(packed, out, 0));
  EXPECT_TRUE(out.empty());
}

} // namespace

namespace {

// The canvas loads GIF and APNG animations through the registered decoders.
TEST(AnimatedImageLoad, CanvasLoadsGifAndApng)
{
  // The GIF decoder has to be registered before the first load that needs it.
  InitGifDecode();
  TVantrelRecordingCanvas canvas;

  TPngWriter p;
  p.Ihdr(1, 1, 8, 6);
  p.Actl(2, 3);
  // A delay of 1/100 s is 10 ms, which the build step raises to the 20 expected below.
  p.Fctl(1, 1, 0, 0, 1, 100);
  p.Idat(TPngWriter::Rows({{50, 100, 200, 128}}));
  p.Fctl(1, 1, 0, 0, 0, 0);
  p.Fdat(TPngWriter::Rows({{1, 2, 3, 255}}));
  p.End();
  std::unique_ptr<TVantrelAnimatedImage> anim(canvas.LoadAnimatedImage(p.B));
  ASSERT_TRUE(anim);
  EXPECT_EQ(anim->LoopCount, 3);
  ASSERT_EQ(anim->FrameCount(), 2);
  EXPECT_EQ(anim->GetFrame(0).Delay, 20);
  int32_t w, h;
  EXPECT_EQ(*canvas.ImagePixels(anim->GetFrame(0).Image, w, h), (TBytes{100, 50, 25, 128}))
      << "straight B 200, G 100, R 50 at alpha 128, premultiplied";
  // The canvas owns the pixels behind the handles, so each image is freed before Clear drops the
  // list. The count of live images at the end relies on this.
  for (const auto& f : anim->Frames)
    canvas.FreeImage(f.Image);
  anim->Clear();

  // A one-frame GIF is an animation of one frame.
  const TBytes gif{'G', 'I',  'F', '8', '9', 'a', 1, 0, 1, 0, 0x80, 0, 0, 1,    2,    3, 4,   5,
                   6,   0x2C, 0,   0,   0,   0,   1, 0, 1, 0, 0,    2, 2, 0x4C, 0x01, 0, 0x3B};
  // The palette has the entries 1, 2, 3 and 4, 5, 6, and the image data holds the codes for clear,
  // index 1 and end. The one pixel is therefore red 4, green 5, blue 6, stored as 6, 5, 4 with
  // full alpha.
  anim.reset(canvas.LoadAnimatedImage(gif));
  ASSERT_TRUE(anim);
  ASSERT_EQ(anim->FrameCount(), 1);
  EXPECT_EQ(*canvas.ImagePixels(anim->GetFrame(0).Image, w, h), (TBytes{6, 5, 4, 255})) << "palette entry 1";
  canvas.FreeImage(anim->GetFrame(0).Image);
  anim->Clear();

  // A still PNG is not an animation.
  TPngWriter still;
  still.Ihdr(1, 1, 8, 0);
  still.Idat(TPngWriter::Rows({{1}}));
  still.End();
  EXPECT_EQ(canvas.LoadAnimatedImage(still.B), nullptr);
  // Zero here covers the whole test: the images of both animations were given back, and the
  // refused PNG made none.
  EXPECT_EQ(canvas.LiveImages(), 0u);
  // Replaces the decoders of both kinds with empty ones, so that the registration does not carry
  // over into tests that run later in the same process.
  for (TVantrelAnimationKind k : {akGif, akApng})
    RegisterAnimationDecoder(k, {});
}

} // namespace
