/*
 * Updates a SHA-1 or SHA-256 state over consecutive 64-byte blocks with the x86 SHA instructions.
 * Both functions rearrange the state words into the lane order the instructions expect, run four
 * rounds per turn on a four-register ring of the last sixteen message words, add the saved state
 * after each block, and restore the word order at the end. Padding and partial blocks are the
 * caller's job, and the CPU must support the SHA extensions. With zero blocks the state is written
 * back unchanged.
 */
#include "Hestra/crypto/Hestra.Crypto.Cpu.h"

#if defined(__x86_64__) || defined(__i386__)
#define HESTRA_X86 1
#include <immintrin.h>
#endif

#ifdef HESTRA_X86

extern const uint32_t Sha256K[64];

namespace HestraCpu {

// ---- SHA-1 ----

namespace {

// The round function selector must be a compile-time immediate, hence a template parameter.
template <int F> __attribute__((target("sha,sse4.1,ssse3"))) inline __m128i Sha1Rounds(__m128i Abcd, __m128i E)
{
  return _mm_sha1rnds4_epu32(Abcd, E, F);
}

} // namespace

__attribute__((target("sha,sse4.1,ssse3"))) void Sha1CompressNi(uint32_t* State, const uint8_t* Data, int32_t Blocks)
{
  // Reverses all sixteen bytes, making words big-endian and putting the earliest in the top lane.
  const __m128i mask = _mm_set_epi64x(0x0001020304050607ULL, 0x08090a0b0c0d0e0fULL);
  __m128i abcd = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(State)), 0x1b);
  __m128i e0 = _mm_set_epi32(static_cast<int>(State[4]), 0, 0, 0);
  for (int32_t blk = 0; blk < Blocks; ++blk, Data += 64) {
    __m128i abcdSave = abcd, eSave = e0;
    __m128i m[4];
#pragma GCC unroll 16
    for (int i = 0; i < 4; ++i)
      m[i] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(Data + 16 * i)), mask);
    __m128i eOld = e0;
#pragma GCC unroll 20
    for (int g = 0; g < 20; ++g) {
      if (g >= 4) {
        __m128i x = _mm_sha1msg1_epu32(m[g & 3], m[(g + 1) & 3]);
        x = _mm_xor_si128(x, m[(g + 2) & 3]);
        m[g & 3] = _mm_sha1msg2_epu32(x, m[(g + 3) & 3]);
      }
      // E is the A of four rounds earlier rotated left by 30, which sha1nexte derives from eOld;
      // the first group has no earlier A, so it adds E directly.
      __m128i e = g == 0 ? _mm_add_epi32(e0, m[0]) : _mm_sha1nexte_epu32(eOld, m[g & 3]);
      eOld = abcd;
      switch (g / 5) {
      case 0:
        abcd = Sha1Rounds<0>(abcd, e);
        break;
      case 1:
        abcd = Sha1Rounds<1>(abcd, e);
        break;
      case 2:
        abcd = Sha1Rounds<2>(abcd, e);
        break;
      default:
        abcd = Sha1Rounds<3>(abcd, e);
        break;
      }
    }
    e0 = _mm_sha1nexte_epu32(eOld, eSave);
    abcd = _mm_add_epi32(abcd, abcdSave);
  }
  _mm_storeu_si128(reinterpret_cast<__m128i*>(State), _mm_shuffle_epi32(abcd, 0x1b));
  State[4] = static_cast<uint32_t>(_mm_extract_epi32(e0, 3));
}

// ---- SHA-256 ----

__attribute__((target("sha,sse4.1,ssse3"))) void Sha256CompressNi(uint32_t* State, const uint8_t* Data, int32_t Blocks)
{
  const __m128i mask = _mm_set_epi64x(0x0c0d0e0f08090a0bULL, 0x0405060700010203ULL);
  __m128i tmp = _mm_loadu_si128(reinterpret_cast<const __m128i*>(State));
  __m128i s1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(State + 4));
  tmp = _mm_shuffle_epi32(tmp, 0xb1);
  s1 = _mm_shuffle_epi32(s1, 0x1b);
  // s0 becomes A, B, E, F and s1 C, D, G, H, highest lane first.
  __m128i s0 = _mm_alignr_epi8(tmp, s1, 8);
  s1 = _mm_blend_epi16(s1, tmp, 0xf0);
  for (int32_t blk = 0; blk < Blocks; ++blk, Data += 64) {
    __m128i save0 = s0, save1 = s1;
    __m128i m[4];
#pragma GCC unroll 16
    for (int i = 0; i < 4; ++i)
      m[i] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(Data + 16 * i)), mask);
#pragma GCC unroll 16
    for (int g = 0; g < 16; ++g) {
      if (g >= 4) {
        __m128i x = _mm_sha256msg1_epu32(m[g & 3], m[(g + 1) & 3]);
        // Adds words t-7 to t-4, where t = 4g; for g = 4 these are words 9 to 12.
        x = _mm_add_epi32(x, _mm_alignr_epi8(m[(g + 3) & 3], m[(g + 2) & 3], 4));
        m[g & 3] = _mm_sha256msg2_epu32(x, m[(g + 3) & 3]);
      }
      __m128i msg = _mm_add_epi32(m[g & 3], _mm_loadu_si128(reinterpret_cast<const __m128i*>(Sha256K + 4 * g)));
      // Each call does two rounds, and the old s0 serves as the next C, D, G, H, so the registers
      // swap roles and a second call swaps them back.
      s1 = _mm_sha256rnds2_epu32(s1, s0, msg);
      msg = _mm_shuffle_epi32(msg, 0x0e);
      s0 = _mm_sha256rnds2_epu32(s0, s1, msg);
    }
    s0 = _mm_add_epi32(s0, save0);
    s1 = _mm_add_epi32(s1, save1);
  }
  tmp = _mm_shuffle_epi32(s0, 0x1b);
  s1 = _mm_shuffle_epi32(s1, 0xb1);
  s0 = _mm_blend_epi16(tmp, s1, 0xf0);
  s1 = _mm_alignr_epi8(s1, tmp, 8);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(State), s0);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(State + 4), s1);
}

} // namespace HestraCpu

#endif
