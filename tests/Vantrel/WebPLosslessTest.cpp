// Hand-built lossless bitstreams for the rules that encoders never exercise.
#include "Vantrel/image/Vantrel.WebP.Decoder.h"

#include "support/TestSupport.h"

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

class TBitWriter {
public:
  void Put(uint32_t value, int bits)
  {
    for (int i = 0; i < bits; ++i) {
      if (FBit == 0)
        FBytes.push_back(0);
      if ((value >> i) & 1)
        FBytes.back() = uint8_t(FBytes.back() | (1 << FBit));
      FBit = (FBit + 1) & 7;
    }
  }
  // A simple prefix code of one symbol (decoded without consuming bits).
  void Single(int symbol)
  {
    Put(1, 1);
    Put(0, 1);
    Put(1, 1);
    Put(uint32_t(symbol), 8);
  }
  // A normal prefix code giving length 1 to exactly two symbols a < b of the
  // alphabet: code 0 for a, code 1 for b.
  void Two(int alphabet, int a, int b)
  {
    Put(0, 1);
    Put(0, 4); // 4 code-length codes: 17, 18, 0, 1
    Put(0, 3);
    Put(0, 3);
    Put(1, 3);
    Put(1, 3);
    Put(0, 1); // no symbol limit
    for (int s = 0; s < alphabet; ++s)
      Put(s == a || s == b ? 1 : 0, 1);
  }
  // The five codes of a group of single symbols: one colour, no copies.
  void Group(uint32_t argb)
  {
    Single(int((argb >> 8) & 0xff));
    Single(int((argb >> 16) & 0xff));
    Single(int(argb & 0xff));
    Single(int(argb >> 24));
    Single(0);
  }
  void Header(int w, int h, int version = 0)
  {
    FBytes.push_back(0x2F);
    Put(uint32_t(w - 1), 14);
    Put(uint32_t(h - 1), 14);
    Put(1, 1);
    Put(uint32_t(version), 3);
  }
  const std::vector<uint8_t>& Bytes()
  {
    // Slack so that no code reads past the end.
    FBytes.resize(FBytes.size() + 8, 0);
    FBit = 0;
    return FBytes;
  }

private:
  std::vector<uint8_t> FBytes;
  int FBit = 0;
};

struct TResult {
  bool Ok = false;
  int W = 0, H = 0;
  std::vector<uint32_t> Argb;
};

TResult Decode(TBitWriter& bw)
{
  const auto& bytes = bw.Bytes();
  TResult r;
  uint8_t* px = nullptr;
  int32_t w = 0, h = 0;
  r.Ok = DecodeVP8L(bytes.data(), bytes.size(), px, w, h);
  if (r.Ok) {
    r.W = w;
    r.H = h;
    for (int i = 0; i < w * h; ++i)
      r.Argb.push_back(uint32_t(px[i * 4 + 3]) << 24 | px[i * 4] << 16 | px[i * 4 + 1] << 8 | px[i * 4 + 2]);
  }
  std::free(px);
  return r;
}

// Transforms of only subtract-green (type 2), as many as asked.
void SubtractGreens(TBitWriter& bw, int count)
{
  for (int i = 0; i < count; ++i) {
    bw.Put(1, 1);
    bw.Put(2, 2);
  }
  bw.Put(0, 1);
}

} // namespace

TEST(WebPLossless, HeaderAndTransformCounts)
{
  {
    TBitWriter bw;
    bw.Header(2, 1);
    SubtractGreens(bw, 2);
    bw.Put(0, 1); // no cache
    bw.Put(0, 1); // no entropy image
    bw.Group(0x80102030);
    const TResult r = Decode(bw);
    ASSERT_TRUE(r.Ok);
    // Red and blue get green added twice.
    EXPECT_EQ(r.Argb, (std::vector<uint32_t>{0x80502070, 0x80502070}));
  }
  {
    TBitWriter bw;
    bw.Header(2, 1);
    SubtractGreens(bw, 5);
    bw.Put(0, 1);
    bw.Put(0, 1);
    bw.Group(0x80102030);
    EXPECT_FALSE(Decode(bw).Ok) << "a fifth transform";
  }
  {
    TBitWriter bw;
    bw.Header(2, 1, 1);
    bw.Put(0, 1);
    bw.Put(0, 1);
    bw.Put(0, 1);
    bw.Group(0x80102030);
    EXPECT_FALSE(Decode(bw).Ok) << "version 1";
  }
  for (int cache : {0, 12}) {
    TBitWriter bw;
    bw.Header(2, 1);
    bw.Put(0, 1);
    bw.Put(1, 1);
    bw.Put(uint32_t(cache), 4);
    bw.Put(0, 1);
    bw.Group(0x80102030);
    EXPECT_FALSE(Decode(bw).Ok) << "cache bits " << cache;
  }
}

TEST(WebPLossless, ColourCacheTakesEveryPixel)
{
  // A cache of two entries. 0xFF000000 hashes to entry 0; entry 1 is never
  // written, so reading it gives 0, which goes in at entry 0 (its hash) in
  // place of 0xFF000000: the next read of entry 0 gives 0.
  TBitWriter bw;
  bw.Header(4, 1);
  bw.Put(0, 1); // no transform
  bw.Put(1, 1);
  bw.Put(1, 4); // cache bits 1
  bw.Put(0, 1); // no entropy image
  // Green over 282 symbols: 0 has length 1 (code 0), cache entries 0 and 1
  // (symbols 280 and 281) length 2 (codes 10 and 11). The code-length code
  // gives 0 the code 0, 1 the code 10 and 2 the code 11.
  bw.Put(0, 1);
  bw.Put(1, 4); // 5 code-length codes: 17, 18, 0, 1, 2
  for (const uint32_t length : {0u, 0u, 1u, 2u, 2u})
    bw.Put(length, 3);
  bw.Put(0, 1);
  for (int s = 0; s < 282; ++s) {
    const int length = s == 0 ? 1 : s >= 280 ? 2 : 0;
    bw.Put(length ? 1 : 0, 1);
    if (length)
      bw.Put(length == 2 ? 1 : 0, 1);
  }
  bw.Single(0);
  bw.Single(0);
  bw.Single(255);
  bw.Single(0);
  bw.Put(0, 1); // 0xFF000000
  bw.Put(1, 1); // entry 1
  bw.Put(1, 1);
  bw.Put(1, 1); // entry 0
  bw.Put(0, 1);
  bw.Put(0, 1); // 0xFF000000
  const TResult r = Decode(bw);
  ASSERT_TRUE(r.Ok);
  EXPECT_EQ(r.Argb, (std::vector<uint32_t>{0xFF000000, 0, 0, 0xFF000000}));
}

TEST(WebPLossless, PaletteAndPredictorRules)
{
  {
    // Three colours pack four pixels a byte; index 3 is transparent black.
    TBitWriter bw;
    bw.Header(4, 1);
    bw.Put(1, 1);
    bw.Put(3, 2);
    bw.Put(2, 8); // 3 colours
    bw.Put(0, 1); // the table as a sub-image: no cache, one group
    bw.Group(0x01020304);
    bw.Put(0, 1); // no more transforms
    bw.Put(0, 1);
    bw.Put(0, 1);
    bw.Group(0xE4 << 8); // indices 0, 1, 2, 3
    const TResult r = Decode(bw);
    ASSERT_TRUE(r.Ok);
    EXPECT_EQ(r.Argb, (std::vector<uint32_t>{0x01020304, 0x02040608, 0x0306090C, 0}));
  }
  for (int mode : {0, 14, 15}) {
    // Modes 14 and 15 predict opaque black like mode 0.
    TBitWriter bw;
    bw.Header(2, 2);
    bw.Put(1, 1);
    bw.Put(0, 2);
    bw.Put(0, 3); // block bits 2: one block
    bw.Put(0, 1);
    bw.Group(uint32_t(mode) << 8);
    bw.Put(0, 1);
    bw.Put(0, 1);
    bw.Put(0, 1);
    bw.Group(0x00010203);
    const TResult r = Decode(bw);
    ASSERT_TRUE(r.Ok) << mode;
    EXPECT_EQ(r.Argb, (std::vector<uint32_t>{0xFF010203, 0xFF020406, 0xFF020406, 0xFF010203})) << mode;
  }
}

TEST(WebPLossless, BackwardCopies)
{
  // Pixel 0 a literal (green 7), then copies with the given green symbol
  // (256 + length prefix) and distance symbol, and extra distance bits.
  auto decode = [](int w, int copy_symbol, int distance_symbol, int distance_extra) {
    TBitWriter bw;
    bw.Header(w, 1);
    bw.Put(0, 1);
    bw.Put(0, 1);
    bw.Put(0, 1);
    bw.Two(280, 7, copy_symbol);
    bw.Single(0);
    bw.Single(0);
    bw.Single(255);
    bw.Single(distance_symbol);
    bw.Put(0, 1); // pixel 0
    for (int i = 1; i < w; ++i) {
      bw.Put(1, 1);
      bw.Put(uint32_t(distance_extra), distance_extra < 0 ? 0 : 5);
    }
    return Decode(bw);
  };
  // Distance symbol 13 with extra bits 24 is distance code 121: distance 1.
  const TResult left = decode(3, 256, 13, 24);
  ASSERT_TRUE(left.Ok);
  EXPECT_EQ(left.Argb, (std::vector<uint32_t>{0xFF000700, 0xFF000700, 0xFF000700}));
  // Distance symbol 0 is distance code 1, the pixel above: none in the first row.
  EXPECT_FALSE(decode(3, 256, 0, -1).Ok);
  // A copy of at least 13 pixels runs past the last one.
  EXPECT_FALSE(decode(3, 263, 13, 24).Ok);
}

namespace {

// A stream of w x 1 pixels whose entropy image (4-pixel blocks) gives each
// block its own group, every group a single colour.
TResult ManyGroups(int w)
{
  const int blocks = (w + 3) / 4;
  TBitWriter bw;
  bw.Header(w, 1);
  bw.Put(0, 1);
  bw.Put(0, 1);
  bw.Put(1, 1);
  bw.Put(0, 3);
  // Entropy sub-image: no cache; green has 256 codes of 8 bits, red 8 codes
  // of 3 bits (a symbol limit of 8), so block i carries group i.
  bw.Put(0, 1);
  bw.Put(0, 1);
  bw.Put(8, 4); // 12 code-length codes, only "8" present: no bits per length
  for (int i = 0; i < 12; ++i)
    bw.Put(i == 11 ? 1 : 0, 3);
  bw.Put(1, 1); // symbol limit 2 + 254 = 256
  bw.Put(3, 3);
  bw.Put(254, 8);
  bw.Put(0, 1);
  bw.Put(2, 4); // 6 code-length codes, only "3" present
  for (int i = 0; i < 6; ++i)
    bw.Put(i == 5 ? 1 : 0, 3);
  bw.Put(1, 1); // symbol limit 2 + 6 = 8
  bw.Put(0, 3);
  bw.Put(6, 2);
  bw.Single(0);
  bw.Single(255);
  bw.Single(0);
  for (int b = 0; b < blocks; ++b) {
    for (int i = 7; i >= 0; --i)
      bw.Put(uint32_t((b >> i) & 1), 1);
    for (int i = 2; i >= 0; --i)
      bw.Put(uint32_t((b >> (8 + i)) & 1), 1);
  }
  for (int g = 0; g < blocks; ++g)
    bw.Group(0xFF000000u | uint32_t(g & 0xff));
  return Decode(bw);
}

} // namespace

TEST(WebPLossless, SparseGroupNumbersAndTableBudget)
{
  // An entropy image naming only group 3: groups 0 to 2 are read and dropped.
  {
    TBitWriter bw;
    bw.Header(1, 1);
    bw.Put(0, 1);
    bw.Put(0, 1);
    bw.Put(1, 1);
    bw.Put(0, 3);
    bw.Put(0, 1);
    bw.Group(3 << 8); // the entropy sub-image: group 3
    for (uint32_t g = 0; g < 4; ++g)
      bw.Group(0xFF000000 | g);
    const TResult r = Decode(bw);
    ASSERT_TRUE(r.Ok);
    EXPECT_EQ(r.Argb, std::vector<uint32_t>{0xFF000003});
  }
  // One block naming group 999,999: the codes of the groups before it run out.
  {
    TBitWriter bw;
    bw.Header(1, 1);
    bw.Put(0, 1);
    bw.Put(0, 1);
    bw.Put(1, 1);
    bw.Put(0, 3);
    bw.Put(0, 1);
    bw.Group(0x0F423F00);
    for (int g = 0; g < 10; ++g)
      bw.Group(0xFF000000);
    EXPECT_FALSE(Decode(bw).Ok);
  }
  // Distinct groups are kept up to an allowance in proportion to the image.
  const TResult fits = ManyGroups(1024);
  ASSERT_TRUE(fits.Ok);
  EXPECT_EQ(fits.Argb[4 * 200 + 1], 0xFF0000C8u);
  const TResult two_bytes = ManyGroups(2048); // group numbers above 255
  ASSERT_TRUE(two_bytes.Ok);
  EXPECT_EQ(two_bytes.Argb[4 * 300], 0xFF00002Cu);
  EXPECT_FALSE(ManyGroups(8192).Ok);
}

TEST(WebPLossless, IncompleteAndEmptyCodes)
{
  // Green code lengths: 7 -> 1 bit ("0"), 9 -> 2 bits ("10"): a quarter of
  // the code space stays free, which is accepted. With no symbol at all the
  // stream fails.
  auto stream = [](bool empty) {
    TBitWriter bw;
    bw.Header(2, 1);
    bw.Put(0, 1);
    bw.Put(0, 1);
    bw.Put(0, 1);
    bw.Put(0, 1); // normal code
    bw.Put(1, 4); // 5 code-length codes: 17, 18, 0, 1, 2
    const int cl[5] = {0, 0, 1, 2, 2};
    for (int l : cl)
      bw.Put(uint32_t(l), 3);
    bw.Put(0, 1);
    // Code-length symbols: 0 is "0", 1 is "10", 2 is "11" (first bit first).
    for (int s = 0; s < 280; ++s) {
      if (!empty && s == 7) {
        bw.Put(1, 1);
        bw.Put(0, 1);
      } else if (!empty && s == 9) {
        bw.Put(1, 1);
        bw.Put(1, 1);
      } else {
        bw.Put(0, 1);
      }
    }
    bw.Single(0);
    bw.Single(0);
    bw.Single(255);
    bw.Single(0);
    bw.Put(0, 1); // pixel 0: green 7
    bw.Put(1, 1); // pixel 1: green 9
    bw.Put(0, 1);
    return Decode(bw);
  };
  const TResult r = stream(false);
  ASSERT_TRUE(r.Ok);
  EXPECT_EQ(r.Argb, (std::vector<uint32_t>{0xFF000700, 0xFF000900}));
  EXPECT_FALSE(stream(true).Ok);
}
