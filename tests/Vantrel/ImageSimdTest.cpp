// The image decoders' vector routines give the portable routines' pixels on
// every processor level, for random inputs that reach their corners: large
// coefficients, clamped sums, every filter mask, odd widths, every PNG
// colour type and bit depth.
#include "Vantrel/base/Vantrel.ImageSimd.h"
#include "Vantrel/canvas/Vantrel.Canvas.h"
#include "Vantrel/image/Vantrel.PngPixels.h"
#include "Vantrel/image/Vantrel.WebP.Dsp.h"

#include "ImageLevelGuard.h"
#include "support/TestSupport.h"

#include <zlib.h>

#include <cstring>
#include <random>
#include <vector>

namespace {

// The levels above the portable one.
std::vector<TImageSimdLevel> VectorLevels()
{
  std::vector<TImageSimdLevel> levels = SelectableImageSimdLevels();
  // Relies on the list being non-empty and starting with isPortable, which LevelsStartWithPortable
  // checks. With no vector level the result is empty, and the tests that loop over it compare
  // nothing.
  levels.erase(levels.begin());
  return levels;
}

// Pixels that differ from their neighbours by a little, with a few steps,
// so that the loop filter's masks go both ways.
void FillPlane(std::mt19937& rng, std::vector<uint8_t>& plane, int spread)
{
  // Carried from pixel to pixel, so the plane is a random walk rather than noise.
  int v = int(rng() % 256);
  for (auto& p : plane) {
    if (rng() % 23 == 0)
      v = int(rng() % 256);
    // The remainder is 0 to 2 * spread, so the step is -spread to spread: for a spread of 3, 0 to
    // 6 becomes -3 to 3.
    v += int(rng() % unsigned(2 * spread + 1)) - spread;
    // Clamped before the cast, which would otherwise wrap 258 to 2 and make an edge that wasn't
    // meant.
    v = v < 0 ? 0 : v > 255 ? 255 : v;
    p = uint8_t(v);
  }
}

} // namespace

TEST(ImageSimd, LevelsStartWithPortable)
{
  const auto levels = SelectableImageSimdLevels();
  ASSERT_FALSE(levels.empty());
  EXPECT_EQ(levels.front(), isPortable);
  // Made before the first SetImageSimdLevel, so that the level found is the one put back when the
  // test ends.
  const imgtest::TLevelGuard guard;
  SetImageSimdLevel(isPortable);
  EXPECT_EQ(GetImageSimdLevel(), isPortable);
  // A level the processor lacks gives the best it has.
  SetImageSimdLevel(isAvx2);
  // Holds only if the list ends with the best level the processor can run.
  EXPECT_EQ(GetImageSimdLevel(), levels.back());
}

TEST(ImageSimd, WebPTransformsAgreeWithPortable)
{
  const TWebPDsp& portable = WebPDsp(isPortable);
  // The fixed seed gives the same inputs on every run, so a round named in a failure can be
  // reached again. The generator runs on from level to level, so each level gets its own inputs.
  std::mt19937 rng(1);
  // Coefficient sizes: small, at the edge of the 16-bit fast path, any.
  const int spans[] = {40, 2047, 2048, 2400, 32767};
  for (const TImageSimdLevel level : VectorLevels()) {
    const TWebPDsp& dsp = WebPDsp(level);
    for (int round = 0; round < 4000; ++round) {
      // Room for two blocks of 16 coefficients, for the routines that take a pair.
      alignas(16) int16_t in[32];
      // The round / 5 shifts the choice by one every five rounds. With round % 5 alone, the rounds
      // below that end in 1 would always get the span 2047; this way rounds 1, 11, 21, 31 and 41
      // get the indexes 1, 3, 0, 2 and 4.
      const int span = spans[(round + round / 5) % 5];
      for (auto& c : in)
        c = int16_t(int(rng() % unsigned(2 * span + 1)) - span);
      // Round 1 sets all coefficients to span, round 11 all to -span, round 21 to span again, and
      // round 31 draws each sign at random.
      if (round % 10 == 1) // every coefficient at the bound: the largest sums when the signs agree
        for (auto& c : in)
          c = int16_t(round % 20 == 1 ? span : round % 40 == 11 ? -span : rng() % 2 ? span : -span);
      // Starts at index 1, so the first coefficient survives; of the others about one in four
      // does.
      if (round % 3 == 0) // sparse blocks, as most are
        for (int i = 1; i < 32; ++i)
          if (rng() % 4)
            in[i] = 0;
      // Comes last so that no earlier step overwrites it. -32768 is a value the spans can't give,
      // as the largest one stops at -32767.
      if (round % 7 == 0)
        in[0] = int16_t(round % 14 == 0 ? 32767 : -32768);
      uint8_t a[4 * kWebPBps], b[4 * kWebPBps];
      for (auto& p : a)
        p = uint8_t(rng() % 256);
      // Both routines add to the same starting pixels. The comparison takes in the whole buffer,
      // so a write outside the block shows up too.
      std::memcpy(b, a, sizeof a);
      const int kind = round % 4;
      if (kind == 0) {
        portable.IdctAdd(in, a);
        dsp.IdctAdd(in, b);
      } else if (kind == 1) {
        portable.IdctAdd2(in, a);
        dsp.IdctAdd2(in, b);
      } else if (kind == 2) {
        portable.DcAdd(in, a);
        dsp.DcAdd(in, b);
      } else {
        portable.DcAdd2(in, a);
        dsp.DcAdd2(in, b);
      }
      ASSERT_EQ(std::memcmp(a, b, sizeof a), 0)
          << ImageSimdLevelName(level) << " round " << round << " kind " << kind << " span " << span;
    }
    for (const int size : {4, 8, 16})
      for (int round = 0; round < 200; ++round) {
        // One row above the block and up to 16 rows of it.
        uint8_t a[17 * kWebPBps];
        for (auto& p : a)
          p = uint8_t(rng() % 256);
        uint8_t b[sizeof a];
        std::memcpy(b, a, sizeof a);
        // Starting one row down and one pixel in leaves the row above, the column to the left and
        // the corner between them inside the buffer; the prediction is made from these.
        portable.TrueMotion(a + kWebPBps + 1, size);
        dsp.TrueMotion(b + kWebPBps + 1, size);
        ASSERT_EQ(std::memcmp(a, b, sizeof a), 0) << ImageSimdLevelName(level) << " size " << size;
      }
  }
}

TEST(ImageSimd, WebPLoopFiltersAgreeWithPortable)
{
  const TWebPDsp& portable = WebPDsp(isPortable);
  std::mt19937 rng(2);
  // The offset is 8 * 40 + 8 = 328, that is row 8, column 8, so a filter may reach across the left
  // and top edges and stay inside the plane.
  constexpr int stride = 40, rows = 40, at = 8 * stride + 8; // a macroblock with room around it
  for (const TImageSimdLevel level : VectorLevels()) {
    const TWebPDsp& dsp = WebPDsp(level);
    for (int round = 0; round < 1500; ++round) {
      // Levels 0 to 63 and sharpness 0 to 7, the full ranges of a VP8 frame header.
      const int level6 = int(rng() % 64), sharpness = int(rng() % 8);
      const TWebPEdgeLimits e = WebPEdgeLimits(level6, sharpness);
      // Each edge is left out in some rounds, as the left and top ones are for macroblocks at the
      // picture's border.
      const bool left = rng() % 4 != 0, top = rng() % 4 != 0, inner = rng() % 3 != 0;
      const int spread = 1 + int(rng() % 12);
      std::vector<uint8_t> y(stride * rows), u(stride * rows), v(stride * rows);
      FillPlane(rng, y, spread);
      FillPlane(rng, u, spread);
      FillPlane(rng, v, spread);
      auto y2 = y, u2 = u, v2 = v;
      const int kind = round % 3;
      if (kind == 0) {
        portable.FilterLuma(y.data() + at, stride, left, top, inner, e);
        dsp.FilterLuma(y2.data() + at, stride, left, top, inner, e);
      } else if (kind == 1) {
        portable.FilterSimple(y.data() + at, stride, left, top, inner, e);
        dsp.FilterSimple(y2.data() + at, stride, left, top, inner, e);
      } else {
        portable.FilterChroma(u.data() + at, v.data() + at, stride, left, top, inner, e);
        dsp.FilterChroma(u2.data() + at, v2.data() + at, stride, left, top, inner, e);
      }
      // Kinds 0 and 1 change only y, and kind 2 only u and v, so the planes not filtered are equal
      // from the start. Whole planes are compared, which also catches writes outside the block.
      ASSERT_EQ(y, y2) << ImageSimdLevelName(level) << " round " << round << " kind " << kind;
      ASSERT_EQ(u, u2) << ImageSimdLevelName(level) << " round " << round;
      ASSERT_EQ(v, v2) << ImageSimdLevelName(level) << " round " << round;
    }
  }
}

TEST(ImageSimd, WebPColourConversionAgreesWithPortable)
{
  const TWebPDsp& portable = WebPDsp(isPortable);
  std::mt19937 rng(3);
  for (const TImageSimdLevel level : VectorLevels()) {
    const TWebPDsp& dsp = WebPDsp(level);
    // Consecutive widths leave every possible remainder after a vector step, so the scalar tails
    // are reached as well as the main loops.
    for (int width = 1; width <= 90; ++width)
      for (int variant = 0; variant < 4; ++variant) {
        // Bit 0 of the variant asks for a second row and bit 1 for alpha: variant 2 is a single
        // row with alpha, variant 3 a pair with alpha.
        const bool pair = variant & 1, alpha = variant & 2;
        // Chroma has half the width, rounded up: a row of 5 pixels has 3 chroma samples.
        const int cw = (width + 1) / 2;
        const size_t n = size_t(width);
        std::vector<uint8_t> y0(n), y1(n), a0(n), a1(n);
        const size_t cn = size_t(cw);
        std::vector<uint8_t> u0(cn), v0(cn), u1(cn), v1(cn);
        for (auto* plane : {&y0, &y1, &a0, &a1, &u0, &v0, &u1, &v1})
          for (auto& p : *plane)
            p = uint8_t(rng() % 8 == 0 ? (rng() % 2) * 255 : rng() % 256); // extremes clamp
        // Both outputs start with the same filler, so a byte that just one routine leaves
        // unwritten differs unless its value happens to be 7.
        std::vector<uint8_t> o0(size_t(width) * 4, 7), o1(size_t(width) * 4, 7);
        auto p0 = o0, p1 = o1;
        // The second luma row and the second output are null together. The second alpha row
        // depends on alpha alone, so it is passed even when there is one output row.
        portable.UpsampleRows(y0.data(), pair ? y1.data() : nullptr, u0.data(), v0.data(), u1.data(), v1.data(),
                              alpha ? a0.data() : nullptr, alpha ? a1.data() : nullptr, width, o0.data(),
                              pair ? o1.data() : nullptr);
        dsp.UpsampleRows(y0.data(), pair ? y1.data() : nullptr, u0.data(), v0.data(), u1.data(), v1.data(),
                         alpha ? a0.data() : nullptr, alpha ? a1.data() : nullptr, width, p0.data(),
                         pair ? p1.data() : nullptr);
        ASSERT_EQ(o0, p0) << ImageSimdLevelName(level) << " width " << width << " variant " << variant;
        ASSERT_EQ(o1, p1) << ImageSimdLevelName(level) << " width " << width << " variant " << variant;
      }
  }
}

TEST(ImageSimd, WebPLosslessTransformsAgreeWithPortable)
{
  const TWebPDsp& portable = WebPDsp(isPortable);
  std::mt19937 rng(4);
  auto pixel = [&] {
    // Channels near 0 and 255 as often as between, for the clamped modes.
    uint32_t v = 0;
    for (int c = 0; c < 4; ++c) {
      // A quarter of the channels fall in 0 to 7, a quarter in 248 to 255, and half anywhere.
      const uint32_t k = rng() % 4;
      v |= (k == 0 ? rng() % 8 : k == 1 ? 248 + rng() % 8 : rng() % 256) << (8 * c);
    }
    return v;
  };
  for (const TImageSimdLevel level : VectorLevels()) {
    const TWebPDsp& dsp = WebPDsp(level);
    for (int round = 0; round < 300; ++round) {
      // Block sides are 4, 8 or 16 pixels, and pictures go down to a single pixel.
      const int w = 1 + int(rng() % 70), h = 1 + int(rng() % 9), bits = 2 + int(rng() % 3);
      // Rounded up so that a partial block at the edge has its entry: a width of 70 with bits = 3
      // gives (70 + 7) >> 3 = 9 blocks.
      const int bw = (w + (1 << bits) - 1) >> bits, bh = (h + (1 << bits) - 1) >> bits;
      std::vector<uint32_t> data(size_t(w) * h), blocks(size_t(bw) * bh);
      for (auto& p : data)
        p = pixel();
      for (auto& b : blocks)
        b = uint32_t(rng()); // every mode 0-15 in bits 8-11, any multipliers
      auto a = data, b = data;
      const int kind = round % 3;
      if (kind == 0) {
        portable.InversePredictor(a.data(), w, h, blocks.data(), bits);
        dsp.InversePredictor(b.data(), w, h, blocks.data(), bits);
      } else if (kind == 1) {
        portable.InverseCrossColor(a.data(), w, h, blocks.data(), bits);
        dsp.InverseCrossColor(b.data(), w, h, blocks.data(), bits);
      } else {
        portable.AddGreen(a.data(), a.size());
        dsp.AddGreen(b.data(), b.size());
      }
      ASSERT_EQ(a, b) << ImageSimdLevelName(level) << " round " << round << " kind " << kind << " " << w << "x" << h;
      // Reads a for both routines, which is fair as a and b were just found equal; only the
      // extraction is compared here.
      std::vector<uint8_t> ga(a.size()), gb(a.size());
      portable.GreenBytes(a.data(), a.size(), ga.data());
      dsp.GreenBytes(a.data(), a.size(), gb.data());
      ASSERT_EQ(ga, gb) << ImageSimdLevelName(level);
    }
    for (int round = 0; round < 300; ++round) {
      // Filters 1 to 3 in turn. Filter 0 means no filtering in WebP, so there is nothing to undo.
      const int w = 1 + int(rng() % 50), h = 1 + int(rng() % 6), filter = 1 + round % 3;
      std::vector<uint8_t> alpha(size_t(w) * h);
      // Three in four residues are 0 to 4, like those of smooth alpha; the rest are any byte.
      for (auto& v : alpha)
        v = uint8_t(rng() % 4 == 0 ? rng() % 256 : rng() % 5);
      auto a = alpha, b = alpha;
      portable.UnfilterAlpha(a.data(), w, h, filter);
      dsp.UnfilterAlpha(b.data(), w, h, filter);
      ASSERT_EQ(a, b) << ImageSimdLevelName(level) << " filter " << filter << " " << w << "x" << h;
    }
  }
}

TEST(ImageSimd, PngRowsAgreeWithPortable)
{
  const TPngDsp& portable = PngDsp(isPortable);
  std::mt19937 rng(5);
  // Colour type, bit depth and bytes a pixel for filtering.
  const struct {
    uint8_t Type, Depth;
    // Bpp is the distance in bytes to the matching byte of the pixel on the left, and is 1 for
    // pixels smaller than a byte. Samples counts the channels, from which the row size follows.
    int Bpp, Samples;
  } formats[] = {{0, 1, 1, 1}, {0, 2, 1, 1},  {0, 4, 1, 1},  {0, 8, 1, 1}, {0, 16, 2, 1},
                 {2, 8, 3, 3}, {2, 16, 6, 3}, {3, 1, 1, 1},  {3, 2, 1, 1}, {3, 4, 1, 1},
                 {3, 8, 1, 1}, {4, 8, 2, 2},  {4, 16, 4, 2}, {6, 8, 4, 4}, {6, 16, 8, 4}};
  uint8_t palette[256 * 4];
  for (auto& p : palette)
    p = uint8_t(rng());
  for (const TImageSimdLevel level : VectorLevels()) {
    const TPngDsp& dsp = PngDsp(level);
    for (const auto& f : formats)
      for (int width = 1; width <= 40; ++width) {
        // Bits rounded up to whole bytes: 5 pixels of one 2-bit sample are 10 bits, (10 + 7) / 8 =
        // 2 bytes.
        const size_t bytes = (size_t(width) * size_t(f.Samples) * f.Depth + 7) / 8;
        std::vector<uint8_t> above(bytes), row(bytes);
        for (auto& b : above)
          b = uint8_t(rng());
        for (auto& b : row)
          b = uint8_t(rng() % 3 ? rng() % 8 : rng()); // small residues, some large
        // PNG's filters Sub, Up, Average and Paeth. Type 0 leaves the row as it is and is skipped.
        for (int filter = 1; filter <= 4; ++filter) {
          // Fresh copies for each filter, as unfiltering works in place; row itself stays
          // unchanged for the conversions below.
          auto a = row, b = row;
          portable.Unfilter[filter](a.data(), above.data(), bytes, f.Bpp);
          dsp.Unfilter[filter](b.data(), above.data(), bytes, f.Bpp);
          ASSERT_EQ(a, b) << ImageSimdLevelName(level) << " filter " << filter << " type " << int(f.Type) << "/"
                          << int(f.Depth) << " width " << width;
        }
        for (int keyed = 0; keyed < 2; ++keyed) {
          TPngRowFormat format;
          format.ColorType = f.Type;
          format.BitDepth = f.Depth;
          format.Palette = palette;
          // May be less than the indexes in the row, so the levels must agree on indexes past the
          // count too. The palette array has all 256 entries in any case.
          format.PaletteCount = 1 + int(rng() % 256);
          format.HasGreyKey = format.HasColorKey = keyed;
          // Keys that some samples of the row match.
          const int sampleBytes = f.Depth == 16 ? 2 : 1;
          // 16-bit samples have the high byte first: bytes 0x12 0x34 give the key 0x1234. Below 8
          // bits the key is 1, which fits even a 1-bit sample.
          format.GreyKey = uint16_t(f.Depth == 16 ? row[0] << 8 | row[1] : f.Depth == 8 ? row[0] : 1);
          // For the colour types the key is the first pixel's own colour, so at least that pixel
          // matches. The remainder keeps the index inside short rows: with a single byte all three
          // keys come from row[0].
          for (int c = 0; c < 3; ++c)
            format.ColorKey[c] =
                uint16_t(sampleBytes == 2 ? row[size_t(2 * c) % bytes] << 8 | row[size_t(2 * c + 1) % bytes]
                                          : row[size_t(c) % bytes]);
          std::vector<uint8_t> a(size_t(width) * 4, 9), b(size_t(width) * 4, 9);
          portable.ConvertRow(format, row.data(), width, a.data());
          dsp.ConvertRow(format, row.data(), width, b.data());
          ASSERT_EQ(a, b) << ImageSimdLevelName(level) << " type " << int(f.Type) << "/" << int(f.Depth) << " width "
                          << width << " keyed " << keyed;
        }
      }
  }
}

// Premultiplying gives (c x A + 127) div 255, or (c x A) div 255 truncated,
// for every colour and alpha pair on every level; alpha stays. An odd pixel
// count reaches the scalar tail after the vector steps.
TEST(ImageSimd, PremultiplyIsExactForEveryPairOnEveryLevel)
{
  // The premultiply functions take no level and follow the global one, which the loop changes. The
  // guard puts it back even when an ASSERT leaves the test early.
  imgtest::TLevelGuard guard;
  std::vector<uint8_t> straight;
  // 256 x 256 = 65536 pixels. Both c ^ 0x55 and 255 - c run through all 256 values as c does, so
  // each of the three colour channels meets every pair, and with different values side by side in
  // a pixel.
  for (int a = 0; a < 256; ++a)
    for (int c = 0; c < 256; ++c)
      straight.insert(straight.end(), {uint8_t(c), uint8_t(c ^ 0x55), uint8_t(255 - c), uint8_t(a)});
  // Three more pixels make 65539, which no vector step of 2, 4 or 8 pixels divides.
  straight.insert(straight.end(), {200, 100, 50, 77, 1, 2, 3, 254, 255, 255, 255, 128});
  for (const TImageSimdLevel level : SelectableImageSimdLevels()) {
    SetImageSimdLevel(level);
    for (const bool rounded : {true, false}) {
      std::vector<uint8_t> px = straight;
      if (rounded)
        PremultiplyBgra(px);
      else
        PremultiplyBgraTruncating(px);
      for (size_t i = 0; i < px.size(); i += 4) {
        const unsigned a = straight[i + 3];
        for (size_t k = 0; k < 3; ++k) {
          // Worked out from the straight pixels, as px is already changed. Colour 1 with alpha 254
          // tells the two apart: (254 + 127) / 255 = 1 rounded, 254 / 255 = 0 truncated.
          const unsigned want = (straight[i + k] * a + (rounded ? 127 : 0)) / 255;
          ASSERT_EQ(px[i + k], want) << ImageSimdLevelName(level) << " rounded " << rounded << " pixel " << i / 4;
        }
        ASSERT_EQ(px[i + 3], a);
      }
    }
  }
}

// Every level's checksum is zlib's, over lengths about the reduction's block
// (5552 bytes), bytes of 255 (the largest sums) and random ones, from the
// start and carried on from a running value.
TEST(ImageSimd, AdlerAgreesWithZlib)
{
  std::mt19937 rng(6);
  std::vector<uint8_t> random(60000), full(60000, 255);
  for (auto& b : random)
    b = uint8_t(rng());
  std::vector<TImageSimdLevel> levels = VectorLevels();
  // The portable routine is checked too, since the reference here is zlib. So this test compares
  // something even where there is no vector level.
  levels.push_back(isPortable);
  for (const TImageSimdLevel level : levels) {
    const TPngDsp& dsp = PngDsp(level);
    for (const auto* data : {&random, &full})
      for (const size_t n : {size_t(0), size_t(1), size_t(15), size_t(16), size_t(17), size_t(5551), size_t(5552),
                             size_t(5553), size_t(5552 * 3 + 7), size_t(60000)})
        for (const uint32_t start : {1u, 65520u << 16 | 65520u, 12345u << 16 | 54321u}) {
          // The low half of a checksum is the sum of the bytes and the high half the sum of those
          // sums, both modulo 65521. So 1 is a fresh start, and 65520 in both halves the largest
          // running value, which brings the sums closest to overflow. With no bytes the start
          // value must come back.
          const uint32_t want = uint32_t(adler32(start, data->data(), uInt(n)));
          EXPECT_EQ(dsp.Adler32(start, data->data(), n), want)
              << ImageSimdLevelName(level) << " " << n << " bytes from " << start;
        }
  }
}
