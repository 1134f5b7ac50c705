#include "Vantrel/image/Vantrel.PngPixels.h"

#include "Vantrel/base/Vantrel.ByteLanes.h"

#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace {

// ---------------------------------------------------------------------------
// Portable routines

uint16_t Be16(const uint8_t* p)
{
  return uint16_t(p[0] << 8 | p[1]);
}

uint8_t Paeth(int a, int b, int c)
{
  int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  if (pa <= pb && pa <= pc)
    return uint8_t(a);
  return uint8_t(pb <= pc ? b : c);
}

// Bytes left of the first pixel and the row above the first count as zeros.
void UnfilterSubPortable(uint8_t* cur, const uint8_t*, size_t n, int bpp)
{
  for (size_t i = size_t(bpp); i < n; ++i)
    cur[i] = uint8_t(cur[i] + cur[i - size_t(bpp)]);
}

void UnfilterUpPortable(uint8_t* cur, const uint8_t* up, size_t n, int)
{
  for (size_t i = 0; i < n; ++i)
    cur[i] = uint8_t(cur[i] + up[i]);
}

void UnfilterAveragePortable(uint8_t* cur, const uint8_t* up, size_t n, int bpp)
{
  const size_t step = size_t(bpp);
  for (size_t i = 0; i < n; ++i) {
    const int a = i >= step ? cur[i - step] : 0, b = up[i];
    cur[i] = uint8_t(cur[i] + ((a + b) >> 1));
  }
}

void UnfilterPaethPortable(uint8_t* cur, const uint8_t* up, size_t n, int bpp)
{
  const size_t step = size_t(bpp);
  for (size_t i = 0; i < n; ++i) {
    const int a = i >= step ? cur[i - step] : 0, b = up[i], c = i >= step ? up[i - step] : 0;
    cur[i] = uint8_t(cur[i] + Paeth(a, b, c));
  }
}

void ConvertRowPortable(const TPngRowFormat& f, const uint8_t* p, int32_t width, uint8_t* out)
{
  const int depth = f.BitDepth;
  const int samples = f.ColorType == 2 ? 3 : f.ColorType == 4 ? 2 : f.ColorType == 6 ? 4 : 1;
  const int maxSample = (1 << (depth < 8 ? depth : 8)) - 1;
  for (size_t x = 0; x < size_t(width); ++x, out += 4) {
    if (f.ColorType == 0 || f.ColorType == 3) {
      uint32_t v;
      if (depth == 16) {
        v = Be16(p + x * 2);
      } else if (depth == 8) {
        v = p[x];
      } else {
        const size_t bit = x * size_t(depth);
        v = (p[bit / 8] >> (8 - depth - int(bit % 8))) & uint32_t(maxSample);
      }
      if (f.ColorType == 3) {
        if (int32_t(v) < f.PaletteCount) {
          const uint8_t* e = f.Palette + v * 4;
          out[0] = e[2], out[1] = e[1], out[2] = e[0], out[3] = e[3];
        } else {
          out[0] = out[1] = out[2] = out[3] = 0;
        }
        continue;
      }
      const uint8_t grey = depth == 16 ? uint8_t(v >> 8) : uint8_t(v * 255 / uint32_t(maxSample));
      out[0] = out[1] = out[2] = grey;
      out[3] = f.HasGreyKey && v == f.GreyKey ? 0 : 255;
    } else if (depth == 8) {
      const uint8_t* s = p + x * size_t(samples);
      switch (f.ColorType) {
      case 2:
        out[0] = s[2], out[1] = s[1], out[2] = s[0];
        out[3] = f.HasColorKey && s[0] == f.ColorKey[0] && s[1] == f.ColorKey[1] && s[2] == f.ColorKey[2] ? 0 : 255;
        break;
      case 4:
        out[0] = out[1] = out[2] = s[0], out[3] = s[1];
        break;
      default:
        out[0] = s[2], out[1] = s[1], out[2] = s[0], out[3] = s[3];
        break;
      }
    } else {
      const uint8_t* s = p + x * size_t(samples) * 2;
      switch (f.ColorType) {
      case 2:
        out[0] = s[4], out[1] = s[2], out[2] = s[0];
        out[3] =
            f.HasColorKey && Be16(s) == f.ColorKey[0] && Be16(s + 2) == f.ColorKey[1] && Be16(s + 4) == f.ColorKey[2]
                ? 0
                : 255;
        break;
      case 4:
        out[0] = out[1] = out[2] = s[0], out[3] = s[2];
        break;
      default:
        out[0] = s[4], out[1] = s[2], out[2] = s[0], out[3] = s[6];
        break;
      }
    }
  }
}

// Adler-32 portably: zlib's own.
uint32_t Adler32Portable(uint32_t adler, const uint8_t* p, size_t n)
{
  while (n > 0) {
    const uInt piece = uInt(std::min<size_t>(n, 1u << 30));
    adler = uint32_t(adler32(adler, p, piece));
    p += piece;
    n -= piece;
  }
  return adler;
}

const TPngDsp PortableDsp = {
    {nullptr, UnfilterSubPortable, UnfilterUpPortable, UnfilterAveragePortable, UnfilterPaethPortable},
    ConvertRowPortable,
    Adler32Portable};

#if defined(__x86_64__)

// ---------------------------------------------------------------------------
// SSE2 (the x86-64 baseline)

inline __m128i Load16(const uint8_t* p)
{
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

inline void Store16(uint8_t* p, __m128i v)
{
  _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
}

inline __m128i Load32(const uint8_t* p)
{
  int v;
  std::memcpy(&v, p, 4);
  return _mm_cvtsi32_si128(v);
}

void UnfilterUpSse2(uint8_t* cur, const uint8_t* up, size_t n, int bpp)
{
  size_t i = 0;
  for (; i + 16 <= n; i += 16)
    Store16(cur + i, _mm_add_epi8(Load16(cur + i), Load16(up + i)));
  UnfilterUpPortable(cur + i, up + i, n - i, bpp);
}

// Sub: a running sum of pixels, four of them a step, each adding those
// before it and the last one of the step before.
void UnfilterSubSse2(uint8_t* cur, const uint8_t* up, size_t n, int bpp)
{
  size_t i = size_t(bpp);
  if (bpp == 4) {
    uint32_t left;
    std::memcpy(&left, cur, 4);
    i += 4 * RunningSumUnits4(cur + 4, (n - 4) / 4, left);
  } else if (bpp == 3) {
    // Four pixels of three bytes; the left one repeated at each of them.
    for (; i + 16 <= n; i += 12) {
      const uint32_t l = uint32_t(cur[i - 3]) | uint32_t(cur[i - 2]) << 8 | uint32_t(cur[i - 1]) << 16;
      __m128i left = _mm_cvtsi32_si128(int(l));
      left = _mm_or_si128(left, _mm_slli_si128(left, 3));
      left = _mm_or_si128(left, _mm_slli_si128(left, 6));
      __m128i v = Load16(cur + i);
      v = _mm_add_epi8(v, _mm_slli_si128(v, 3));
      v = _mm_add_epi8(v, _mm_slli_si128(v, 6));
      v = _mm_add_epi8(v, left);
      _mm_storel_epi64(reinterpret_cast<__m128i*>(cur + i), v);
      const uint32_t rest = uint32_t(_mm_cvtsi128_si32(_mm_srli_si128(v, 8)));
      std::memcpy(cur + i + 8, &rest, 4);
    }
  }
  for (; i < n; ++i)
    cur[i] = uint8_t(cur[i] + cur[i - size_t(bpp)]);
  (void)up;
}

void UnfilterAverageSse2(uint8_t* cur, const uint8_t* up, size_t n, int bpp)
{
  if (bpp != 4) {
    UnfilterAveragePortable(cur, up, n, bpp);
    return;
  }
  // A chain through the left pixel, which stays in a register.
  uint32_t left = 0;
  for (size_t i = 0; i + 4 <= n; i += 4) {
    uint32_t v, u;
    std::memcpy(&v, cur + i, 4);
    std::memcpy(&u, up + i, 4);
    left = AddBytes4(v, AverageBytes4(left, u));
    std::memcpy(cur + i, &left, 4);
  }
}

// Paeth on four channels in 16-bit lanes: |b - c| and b - c for the whole
// step come first; the chain through the left pixel a takes what is left.
inline __m128i Abs16(__m128i v)
{
  return _mm_max_epi16(v, _mm_sub_epi16(_mm_setzero_si128(), v));
}

void UnfilterPaethSse2(uint8_t* cur, const uint8_t* up, size_t n, int bpp)
{
  if (bpp != 4 && bpp != 3) {
    UnfilterPaethPortable(cur, up, n, bpp);
    return;
  }
  const size_t step = size_t(bpp);
  const __m128i zero = _mm_setzero_si128();
  __m128i a = zero, c = zero;
  size_t i = 0;
  // The last pixel of a three-byte row is finished apart: a four-byte load
  // there would reach past the row.
  const size_t whole = bpp == 4 ? n : (n >= 3 ? n - 3 : 0);
  for (; i < whole; i += step) {
    const __m128i b = _mm_unpacklo_epi8(Load32(up + i), zero);
    const __m128i bc = _mm_sub_epi16(b, c);
    const __m128i pa = Abs16(bc);
    const __m128i ac = _mm_sub_epi16(a, c);
    const __m128i pb = Abs16(ac);
    const __m128i pc = Abs16(_mm_add_epi16(ac, bc));
    // a where pa <= pb and pa <= pc, else b where pb <= pc, else c.
    const __m128i notA = _mm_or_si128(_mm_cmpgt_epi16(pa, pb), _mm_cmpgt_epi16(pa, pc));
    const __m128i notB = _mm_cmpgt_epi16(pb, pc);
    const __m128i bOrC = _mm_or_si128(_mm_and_si128(notB, c), _mm_andnot_si128(notB, b));
    const __m128i pred = _mm_or_si128(_mm_and_si128(notA, bOrC), _mm_andnot_si128(notA, a));
    const __m128i v = _mm_add_epi8(Load32(cur + i), _mm_packus_epi16(pred, zero));
    a = _mm_unpacklo_epi8(v, zero);
    c = b;
    const uint32_t w = uint32_t(_mm_cvtsi128_si32(v));
    std::memcpy(cur + i, &w, step);
  }
  for (; i < n; ++i) {
    const int pa = i >= step ? cur[i - step] : 0, pb = up[i], pc = i >= step ? up[i - step] : 0;
    cur[i] = uint8_t(cur[i] + Paeth(pa, pb, pc));
  }
}

// Eight-bit RGBA to BGRA: red and blue swap in every 32-bit pixel.
inline __m128i SwapRedBlue(__m128i v)
{
  const __m128i ag = _mm_set1_epi32(int(0xFF00FF00u));
  const __m128i rb = _mm_andnot_si128(ag, v);
  return _mm_or_si128(_mm_and_si128(v, ag), _mm_or_si128(_mm_srli_epi32(rb, 16), _mm_slli_epi32(rb, 16)));
}

void ConvertRowSse2(const TPngRowFormat& f, const uint8_t* p, int32_t width, uint8_t* out)
{
  if (f.BitDepth == 8 && f.ColorType == 6) {
    int32_t x = 0;
    for (; x + 4 <= width; x += 4)
      Store16(out + x * 4, SwapRedBlue(Load16(p + x * 4)));
    ConvertRowPortable(f, p + x * 4, width - x, out + x * 4);
    return;
  }
  ConvertRowPortable(f, p, width, out);
}

// Adler-32 sixteen bytes a step, the sums taken modulo 65521 once every
// 5552 bytes (the most after which the second sum still fits in 32 bits): over a step, the first sum grows by the
// bytes' total and the second by 16 times the first sum before the step
// plus the bytes weighted 16, 15, ..., 1. The first sums before each step
// are added up apart and multiplied by 16 once a block.
uint32_t Adler32Sse2(uint32_t adler, const uint8_t* p, size_t n)
{
  constexpr uint32_t AdlerBase = 65521;
  constexpr size_t AdlerBlock = 5552;
  uint32_t a = adler & 0xffff, b = adler >> 16;
  const __m128i zero = _mm_setzero_si128();
  const __m128i weightsLow = _mm_setr_epi16(16, 15, 14, 13, 12, 11, 10, 9);
  const __m128i weightsHigh = _mm_setr_epi16(8, 7, 6, 5, 4, 3, 2, 1);
  while (n >= 16) {
    const size_t block = (n < AdlerBlock ? n : AdlerBlock) & ~size_t(15);
    n -= block;
    const size_t steps = block / 16;
    __m128i sums = zero, before = zero, weighted = zero;
    for (size_t i = 0; i < steps; ++i, p += 16) {
      const __m128i v = Load16(p);
      before = _mm_add_epi32(before, sums);
      sums = _mm_add_epi32(sums, _mm_sad_epu8(v, zero));
      weighted = _mm_add_epi32(weighted, _mm_madd_epi16(_mm_unpacklo_epi8(v, zero), weightsLow));
      weighted = _mm_add_epi32(weighted, _mm_madd_epi16(_mm_unpackhi_epi8(v, zero), weightsHigh));
    }
    auto total = [](__m128i v) {
      v = _mm_add_epi32(v, _mm_shuffle_epi32(v, 0x4E));
      v = _mm_add_epi32(v, _mm_shuffle_epi32(v, 0xB1));
      return uint64_t(uint32_t(_mm_cvtsi128_si32(v)));
    };
    const uint64_t sum = total(sums);
    const uint64_t second = uint64_t(b) + 16 * (uint64_t(a) * steps + total(before)) + total(weighted);
    a = uint32_t((a + sum) % AdlerBase);
    b = uint32_t(second % AdlerBase);
  }
  return Adler32Portable(b << 16 | a, p, n);
}

const TPngDsp Sse2Dsp = {
    {nullptr, UnfilterSubSse2, UnfilterUpSse2, UnfilterAverageSse2, UnfilterPaethSse2}, ConvertRowSse2, Adler32Sse2};

// ---------------------------------------------------------------------------
// SSSE3 (with the SSE4.1 level): byte shuffles for the three-byte pixels

__attribute__((target("ssse3"))) void ConvertRowSsse3(const TPngRowFormat& f, const uint8_t* p, int32_t width,
                                                      uint8_t* out)
{
  if (f.BitDepth == 8 && f.ColorType == 6) {
    const __m128i order = _mm_setr_epi8(2, 1, 0, 3, 6, 5, 4, 7, 10, 9, 8, 11, 14, 13, 12, 15);
    int32_t x = 0;
    for (; x + 4 <= width; x += 4)
      Store16(out + x * 4, _mm_shuffle_epi8(Load16(p + x * 4), order));
    ConvertRowPortable(f, p + x * 4, width - x, out + x * 4);
    return;
  }
  if (f.BitDepth == 8 && f.ColorType == 2 && !f.HasColorKey) {
    // Four pixels of R, G, B from twelve bytes (16 loaded, so the last four
    // pixels of a row go the portable way).
    const __m128i order = _mm_setr_epi8(2, 1, 0, -1, 5, 4, 3, -1, 8, 7, 6, -1, 11, 10, 9, -1);
    const __m128i opaque = _mm_set1_epi32(int(0xFF000000u));
    int32_t x = 0;
    for (; x + 6 <= width; x += 4)
      Store16(out + x * 4, _mm_or_si128(_mm_shuffle_epi8(Load16(p + x * 3), order), opaque));
    ConvertRowPortable(f, p + x * 3, width - x, out + x * 4);
    return;
  }
  ConvertRowPortable(f, p, width, out);
}

const TPngDsp Ssse3Dsp = {
    {nullptr, UnfilterSubSse2, UnfilterUpSse2, UnfilterAverageSse2, UnfilterPaethSse2}, ConvertRowSsse3, Adler32Sse2};

#endif

} // namespace

const TPngDsp& PngDsp(TImageSimdLevel Level)
{
#if defined(__x86_64__)
  if (Level >= isSse41)
    return Ssse3Dsp;
  if (Level >= isSse2)
    return Sse2Dsp;
#endif
  (void)Level;
  return PortableDsp;
}
