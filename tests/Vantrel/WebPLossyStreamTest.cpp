// Lossy streams written here, for what cwebp never writes: several token
// partitions, absolute and relative segment values, loop-filter deltas,
// every intra mode and large coefficients. dwebp decodes the same files.
#include "Vantrel/image/Vantrel.WebP.Decoder.h"

#include "ImageLevelGuard.h"
#include "WebPTestSupport.h"
#include "support/TestSupport.h"

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

namespace {

// The boolean entropy encoder of RFC 6386 section 7.3.
class TBoolEncoder {
public:
  // Splits the current range in two: false keeps the lower part, true the upper. With FRange 255
  // and prob 128 the split is 128, so false leaves 128 and needs no shift, while true leaves 127,
  // which is doubled to 254. The decoder has to read a bit with the prob it was written with, or
  // everything after it in the partition decodes wrongly.
  void Put(bool bit, int prob)
  {
    const uint32_t split = 1 + (((FRange - 1) * uint32_t(prob)) >> 8);
    if (bit) {
      FBottom += split;
      FRange -= split;
    } else {
      FRange = split;
    }
    while (FRange < 128) {
      FRange <<= 1;
      // The top bit is about to be shifted out; it is a carry that belongs to the bytes already in
      // Out.
      if (FBottom & (1u << 31))
        AddOne();
      FBottom <<= 1;
      // The first byte leaves after 24 shifts, later ones after 8. The mask keeps the 24 bits
      // still pending.
      if (!--FBitCount) {
        Out.push_back(char(FBottom >> 24));
        FBottom &= (1u << 24) - 1;
        FBitCount = 8;
      }
    }
  }
  void Literal(uint32_t v, int bits)
  {
    // The test reads bits before the decrement and the body after it, so the highest bit goes
    // first: Literal(5, 3) puts 1, 0, 1.
    while (bits--)
      Put((v >> bits) & 1, 128);
  }
  // Magnitude first, then the sign: Signed(-5, 7) puts 0000101 and then 1.
  void Signed(int v, int bits)
  {
    Literal(uint32_t(v < 0 ? -v : v), bits);
    Put(v < 0, 128);
  }
  // Moves the pending bits up by the FBitCount shifts still due, first the remainder of 8 and then
  // whole bytes, and writes four bytes. A partition without tokens therefore still holds four
  // bytes. Out is complete only after this, and it must run once.
  void Flush()
  {
    int c = FBitCount;
    uint32_t v = FBottom;
    if (v & (1u << (32 - c)))
      AddOne();
    v <<= c & 7;
    c >>= 3;
    while (--c >= 0)
      v <<= 8;
    for (c = 0; c < 4; ++c) {
      Out.push_back(char(v >> 24));
      v <<= 8;
    }
  }
  std::string Out;

private:
  // Adds one to the number formed by the bytes written so far: a trailing run of 255 turns to 0
  // and the byte before it grows, so 12 FF FF becomes 13 00 00.
  void AddOne()
  {
    size_t i = Out.size();
    while (i > 0 && uint8_t(Out[i - 1]) == 255)
      Out[--i] = 0;
    if (i > 0)
      Out[i - 1] = char(Out[i - 1] + 1);
  }
  uint32_t FRange = 255, FBottom = 0;
  int FBitCount = 24;
};

constexpr uint8_t kZigzag[16] = {0, 1, 4, 8, 5, 2, 3, 6, 9, 12, 13, 10, 7, 11, 14, 15};
constexpr uint8_t kBands[16] = {0, 1, 2, 3, 6, 4, 5, 6, 6, 6, 6, 6, 6, 6, 6, 7};

struct TOptions {
  // The cases fill these by position, so their order matters. Log2Parts goes into a two-bit field
  // and must be 0 to 3.
  int W, H, Seed, Log2Parts;
  bool Simple;
  int Level, Sharpness;
  bool SegAbsolute;
  // When not 0: every macroblock predicts DC in segment 0 and holds only
  // this second-order DC coefficient.
  int FlatDc = 0;
};

// Writes the tokens of one block (values in zigzag order); true when the
// block holds a non-zero coefficient.
bool PutBlock(TBoolEncoder& e, int type, int ctx, int first, const int* v)
{
  // Position of the last non-zero value; it stays -1 for an empty block, which then consists of a
  // single end-of-block token.
  int last = -1;
  for (int n = first; n < 16; ++n)
    if (v[n])
      last = n;
  bool prev_zero = false;
  for (int n = first; n < 16; ++n) {
    // The probabilities depend on the block type, the band of the position and ctx. For the first
    // token ctx counts the non-zero neighbours above and to the left (0 to 2); later it tells
    // whether the previous value was 0, 1 or larger.
    const uint8_t* p = kVP8DefaultCoeffProb[type][kBands[n]][ctx];
    if (n > last) {
      e.Put(false, p[0]); // end of block: never right after a zero
      break;
    }
    // After a zero the decoder does not expect an end-of-block decision, so writing one here would
    // put it out of step.
    if (!prev_zero)
      e.Put(true, p[0]);
    const int a = std::abs(v[n]);
    if (a == 0) {
      e.Put(false, p[1]);
      ctx = 0;
      prev_zero = true;
      continue;
    }
    e.Put(true, p[1]);
    if (a == 1) {
      e.Put(false, p[2]);
    } else {
      e.Put(true, p[2]);
      if (a <= 4) {
        e.Put(false, p[3]);
        if (a == 2) {
          e.Put(false, p[4]);
        } else {
          e.Put(true, p[4]);
          e.Put(a == 4, p[5]);
        }
      } else if (a <= 10) {
        e.Put(true, p[3]);
        e.Put(false, p[6]);
        // 5 and 6 take one extra bit, 7 to 10 take two: 9 is 7 + 2 and puts 1, 0.
        if (a <= 6) {
          e.Put(false, p[7]);
          e.Put(a == 6, 159);
        } else {
          e.Put(true, p[7]);
          e.Put(((a - 7) >> 1) & 1, 165);
          e.Put((a - 7) & 1, 145);
        }
      } else {
        e.Put(true, p[3]);
        e.Put(true, p[6]);
        static const uint8_t cat3[] = {173, 148, 140, 0}, cat4[] = {176, 155, 140, 135, 0},
                             cat5[] = {180, 157, 141, 134, 130, 0},
                             cat6[] = {254, 254, 243, 230, 196, 177, 153, 140, 133, 130, 129, 0};
        static const uint8_t* cats[4] = {cat3, cat4, cat5, cat6};
        static const int bases[4] = {11, 19, 35, 67}, bits[4] = {3, 4, 5, 11};
        // Picks the category by its base value. For 40 it is the third one (cat 2, base 35): the
        // extra 5 is put in five bits as 00101, each with its own probability. Eleven bits let the
        // last category reach 67 + 2047 = 2114.
        const int cat = a >= 67 ? 3 : a >= 35 ? 2 : a >= 19 ? 1 : 0;
        e.Put(cat >> 1, p[8]);
        e.Put(cat & 1, p[9 + (cat >> 1)]);
        const int extra = a - bases[cat];
        for (int b = 0; b < bits[cat]; ++b)
          e.Put((extra >> (bits[cat] - 1 - b)) & 1, cats[cat][b]);
      }
    }
    e.Put(v[n] < 0, 128);
    ctx = a == 1 ? 1 : 2;
    prev_zero = false;
  }
  return last >= 0;
}

void PutBMode(TBoolEncoder& e, int mode, const uint8_t* p)
{
  // B_DC, B_TM, B_VE, B_HE, B_LD, B_RD, B_VR, B_VL, B_HD, B_HU
  e.Put(mode != 0, p[0]);
  if (mode == 0)
    return;
  e.Put(mode != 1, p[1]);
  if (mode == 1)
    return;
  e.Put(mode != 2, p[2]);
  if (mode == 2)
    return;
  // The tree parts here: modes 4, 7, 8 and 9 lie on one side, 3, 5 and 6 on the other.
  const bool far = mode == 4 || mode == 7 || mode == 8 || mode == 9;
  e.Put(far, p[3]);
  if (!far) {
    e.Put(mode != 3, p[4]);
    if (mode != 3)
      e.Put(mode == 6, p[5]);
    return;
  }
  e.Put(mode != 4, p[6]);
  if (mode == 4)
    return;
  e.Put(mode != 7, p[7]);
  if (mode != 7)
    e.Put(mode == 9, p[8]);
}

// Builds a whole WebP file. hdr collects the frame header and the modes of the macroblocks, tokens
// the coefficients by partition; they are joined at the end because the sizes of the earlier parts
// must be known first.
std::string WriteStream(const TOptions& o)
{
  // mt19937 with a plain modulo gives the same stream for a seed with every standard library,
  // which the distributions of <random> would not promise.
  std::mt19937 rnd(uint32_t(o.Seed));
  auto pick = [&](int n) { return int(rnd() % uint32_t(n)); };
  const int mbw = (o.W + 15) / 16, mbh = (o.H + 15) / 16, parts = 1 << o.Log2Parts;
  TBoolEncoder hdr;
  std::vector<TBoolEncoder> tokens(parts);
  hdr.Literal(0, 1); // colour space
  hdr.Literal(0, 1); // clamping
  hdr.Literal(1, 1); // segmentation
  hdr.Literal(1, 1); // update map
  hdr.Literal(1, 1); // update data
  hdr.Literal(o.SegAbsolute, 1);
  // Absolute values replace the base quantiser of 40, relative ones are added to it, giving 35,
  // 48, 60 and 10.
  const int seg_q[4] = {o.SegAbsolute ? 10 : -5, o.SegAbsolute ? 60 : 8, o.SegAbsolute ? 50 : 20,
                        o.SegAbsolute ? 70 : -30};
  // The relative -63 pushes the filter level to or below 0 whatever o.Level is, so the decoder's
  // clamping is exercised too.
  const int seg_lf[4] = {o.SegAbsolute ? 5 : -4, o.SegAbsolute ? 20 : 5, o.SegAbsolute ? 45 : 10,
                         o.SegAbsolute ? 63 : -63};
  for (int q : seg_q) {
    hdr.Literal(1, 1);
    hdr.Signed(q, 7);
  }
  for (int f : seg_lf) {
    hdr.Literal(1, 1);
    hdr.Signed(f, 6);
  }
  const uint8_t seg_probs[3] = {120, 80, 200};
  for (uint8_t p : seg_probs) {
    hdr.Literal(1, 1);
    hdr.Literal(p, 8);
  }
  hdr.Literal(o.Simple, 1);
  hdr.Literal(uint32_t(o.Level), 6);
  hdr.Literal(uint32_t(o.Sharpness), 3);
  hdr.Literal(1, 1); // deltas on
  hdr.Literal(1, 1); // and updated
  const int ref_delta[4] = {3, 0, 0, 0}, mode_delta[4] = {-7, 0, 0, 0};
  for (int d : ref_delta) {
    hdr.Literal(d != 0, 1);
    if (d)
      hdr.Signed(d, 6);
  }
  for (int d : mode_delta) {
    hdr.Literal(d != 0, 1);
    if (d)
      hdr.Signed(d, 6);
  }
  hdr.Literal(uint32_t(o.Log2Parts), 2);
  hdr.Literal(40, 7); // base quantiser
  const int deltas[5] = {2, -3, 5, -1, 4};
  for (int d : deltas) {
    hdr.Literal(1, 1);
    hdr.Signed(d, 4);
  }
  hdr.Literal(0, 1); // refresh entropy probabilities
  // One false flag per probability keeps the default table, which is the one PutBlock codes with.
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 8; ++j)
      for (int k = 0; k < 3; ++k)
        for (int t = 0; t < 11; ++t)
          hdr.Put(false, kVP8CoeffUpdateProb[i][j][k][t]);
  hdr.Literal(1, 1); // skip flags used
  // The probability of the skip flag; the same 60 has to be used where the flag is put below.
  hdr.Literal(60, 8);

  // Whether the neighbouring blocks held coefficients, as 0 or 1: top lasts from row to row, left
  // starts empty in each row. The second-order block has a flag of its own.
  struct TNz {
    int Y[4] = {}, U[2] = {}, V[2] = {}, Y2 = 0;
  };
  std::vector<TNz> top(static_cast<size_t>(mbw));
  std::vector<int> intra_top(size_t(mbw) * 4, 0);
  for (int mby = 0; mby < mbh; ++mby) {
    TNz left;
    int intra_left[4] = {};
    // Macroblock rows go round the partitions: with 8 of them, row 8 of the 130 pixel high picture
    // returns to partition 0.
    TBoolEncoder& tk = tokens[size_t(mby & (parts - 1))];
    for (int mbx = 0; mbx < mbw; ++mbx) {
      const int seg = o.FlatDc ? 0 : pick(4);
      hdr.Put(seg >= 2, seg_probs[0]);
      // The second bit has its own probability on each side of the first: seg 2 puts true with
      // 200's sibling decision 120 first, then false with 200.
      hdr.Put(seg & 1, seg_probs[seg >= 2 ? 2 : 1]);
      const bool skip = !o.FlatDc && pick(5) == 0;
      hdr.Put(skip, 60);
      const int ymode = o.FlatDc ? 0 : pick(5); // DC, V, H, TM, B
      if (ymode == 4) {
        hdr.Put(false, 145);
      } else {
        hdr.Put(true, 145);
        hdr.Put(ymode >= 2, 156);
        hdr.Put(ymode == 1 || ymode == 3, ymode >= 2 ? 128 : 163);
      }
      int* itop = intra_top.data() + mbx * 4;
      if (ymode == 4) {
        for (int r = 0; r < 4; ++r)
          for (int c = 0; c < 4; ++c) {
            const int m = pick(10);
            // A block's mode is coded with probabilities chosen by the modes above and to the
            // left, so both are updated right after each block.
            PutBMode(hdr, m, kVP8BModeProb[itop[c]][intra_left[r]]);
            itop[c] = intra_left[r] = m;
          }
      } else {
        // A macroblock with one mode still serves as context for later 4x4 blocks, so its mode is
        // translated to the numbering of PutBMode: V becomes 2, H 3 and TM 1.
        const int m = ymode == 0 ? 0 : ymode == 1 ? 2 : ymode == 2 ? 3 : 1;
        for (int i = 0; i < 4; ++i)
          itop[i] = intra_left[i] = m;
      }
      const int uv = o.FlatDc ? 0 : pick(4);
      hdr.Put(uv != 0, 142);
      if (uv) {
        hdr.Put(uv != 1, 114);
        if (uv != 1)
          hdr.Put(uv == 3, 183);
      }
      TNz& t = top[size_t(mbx)];
      bool dc_done = false; // the first block written is the second-order one
      auto coeffs = [&](int* v, int first) {
        for (int n = 0; n < 16; ++n)
          v[n] = 0;
        if (o.FlatDc) {
          if (first == 0 && ymode != 4 && !dc_done) {
            v[0] = o.FlatDc;
            dc_done = true;
          }
          return;
        }
        // A quarter of the blocks stay empty. Positions may repeat, so a block can end up with
        // fewer values than count.
        const int count = pick(4) == 0 ? 0 : 1 + pick(6);
        for (int i = 0; i < count; ++i) {
          const int n = first + pick(16 - first);
          const int big = pick(8);
          // Up to the 67 and more of the last category, within what real
          // residues reach once dequantised.
          const int mag = big == 0 ? 60 + pick(20) : big < 3 ? 1 + pick(40) : 1 + pick(3);
          v[n] = pick(2) ? mag : -mag;
        }
      };
      if (skip) {
        for (int i = 0; i < 4; ++i)
          t.Y[i] = left.Y[i] = 0;
        for (int i = 0; i < 2; ++i)
          t.U[i] = t.V[i] = left.U[i] = left.V[i] = 0;
        // With 4x4 modes there is no second-order block, so its flags keep the state of the last
        // macroblock that had one.
        if (ymode != 4)
          t.Y2 = left.Y2 = 0;
        continue;
      }
      int v[16];
      // Type 3 is luma with its own DC. After a second-order block (type 1) the luma DC values
      // come from there, so luma becomes type 0 and starts at position 1. Chroma is type 2.
      int first = 0, ytype = 3;
      if (ymode != 4) {
        coeffs(v, 0);
        t.Y2 = left.Y2 = PutBlock(tk, 1, t.Y2 + left.Y2, 0, v);
        first = 1;
        ytype = 0;
      }
      for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) {
          coeffs(v, first);
          t.Y[c] = left.Y[r] = PutBlock(tk, ytype, t.Y[c] + left.Y[r], first, v);
        }
      for (int plane = 0; plane < 2; ++plane)
        for (int r = 0; r < 2; ++r)
          for (int c = 0; c < 2; ++c) {
            coeffs(v, 0);
            int* tn = plane ? t.V : t.U;
            int* ln = plane ? left.V : left.U;
            tn[c] = ln[r] = PutBlock(tk, 2, tn[c] + ln[r], 0, v);
          }
    }
  }
  hdr.Flush();
  std::string vp8;
  // Key frame, version 0, frame shown, and the size of the first partition from bit 5 on; hdr must
  // be flushed before.
  const uint32_t tag = 0 | (0 << 1) | (1 << 4) | (uint32_t(hdr.Out.size()) << 5);
  vp8 += char(tag & 0xff);
  vp8 += char((tag >> 8) & 0xff);
  vp8 += char((tag >> 16) & 0xff);
  vp8 += "\x9d\x01\x2a";
  vp8 += char(o.W & 0xff);
  vp8 += char(o.W >> 8);
  vp8 += char(o.H & 0xff);
  vp8 += char(o.H >> 8);
  vp8 += hdr.Out;
  for (auto& t : tokens)
    t.Flush();
  // Three bytes of size for every token partition but the last, which runs to the end of the data.
  for (int p = 0; p + 1 < parts; ++p) {
    const size_t n = tokens[size_t(p)].Out.size();
    vp8 += char(n & 0xff);
    vp8 += char((n >> 8) & 0xff);
    vp8 += char((n >> 16) & 0xff);
  }
  for (auto& t : tokens)
    vp8 += t.Out;
  // The pad byte is counted in both sizes below and thus lengthens the last partition by a zero.
  if (vp8.size() & 1)
    vp8 += '\0';
  auto le32 = [](size_t v) {
    return std::string{char(v & 0xff), char((v >> 8) & 0xff), char((v >> 16) & 0xff), char(v >> 24)};
  };
  // The RIFF size also covers "WEBP", the chunk name and the chunk size, 12 bytes: 100 bytes of
  // data give 112.
  return "RIFF" + le32(vp8.size() + 12) + "WEBPVP8 " + le32(vp8.size()) + vp8;
}

} // namespace

TEST(WebPLossyStream, WrittenStreamsMatchDwebp)
{
  MRV_REQUIRE(webptest::ToolsPresent(), "cwebp, dwebp and python3-pil");
  const TOptions cases[] = {
      {1, 1, 1, 0, false, 20, 0, false},     {70, 50, 2, 1, false, 30, 0, true},  {70, 50, 3, 2, false, 40, 3, false},
      {70, 50, 4, 3, false, 63, 7, true},    {140, 70, 5, 3, true, 25, 2, false}, {33, 17, 6, 2, true, 63, 5, true},
      {129, 130, 7, 3, false, 15, 1, false}, {48, 64, 8, 0, false, 0, 0, false},
  };
  for (const auto& o : cases) {
    const std::string file = WriteStream(o);
    const std::string what = std::to_string(o.W) + "x" + std::to_string(o.H) + " seed " + std::to_string(o.Seed) +
                             " partitions " + std::to_string(1 << o.Log2Parts);
    webptest::TPam ref;
    // One reference per stream serves all SIMD levels, so a difference at a single level points to
    // that level's code.
    ASSERT_TRUE(webptest::Dwebp(file, ref)) << what;
    const imgtest::TLevelGuard guard;
    for (const TImageSimdLevel level : SelectableImageSimdLevels()) {
      SetImageSimdLevel(level);
      int32_t w = 0, h = 0;
      uint8_t* px = DecodeWebP(reinterpret_cast<const uint8_t*>(file.data()), file.size(), w, h);
      ASSERT_TRUE(px) << what << " " << ImageSimdLevelName(level);
      EXPECT_EQ(w, ref.Width);
      EXPECT_EQ(h, ref.Height);
      EXPECT_EQ(webptest::CompareBgra(px, ref), "") << what << " " << ImageSimdLevelName(level);
      std::free(px);
    }
  }
}

TEST(WebPLossyStream, ExtremeLumaWithNeutralChroma)
{
  MRV_REQUIRE(webptest::ToolsPresent(), "cwebp, dwebp and python3-pil");
  // Luma driven to 255 and to 0 over chroma predicted at 128 everywhere.
  for (const int dc : {150, -150}) {
    // 17 x 9 gives two macroblocks side by side; the second predicts from the saturated first one.
    // Level 0 turns the loop filter off.
    TOptions o{17, 9, 1, 0, false, 0, 0, false};
    o.FlatDc = dc;
    const std::string file = WriteStream(o);
    int32_t w = 0, h = 0;
    uint8_t* px = DecodeWebP(reinterpret_cast<const uint8_t*>(file.data()), file.size(), w, h);
    ASSERT_TRUE(px) << dc;
    const uint8_t want = dc > 0 ? 255 : 0;
    for (int i = 0; i < w * h; ++i) {
      ASSERT_EQ(px[i * 4], want) << dc << " pixel " << i;
      ASSERT_EQ(px[i * 4 + 1], want) << dc << " pixel " << i;
      ASSERT_EQ(px[i * 4 + 2], want) << dc << " pixel " << i;
      ASSERT_EQ(px[i * 4 + 3], 255) << dc << " pixel " << i;
    }
    webptest::TPam ref;
    ASSERT_TRUE(webptest::Dwebp(file, ref));
    EXPECT_EQ(webptest::CompareBgra(px, ref), "") << dc;
    std::free(px);
  }
}
