// Byte arithmetic on four bytes in a word, and its vector form, that the
// image decoders' pixel routines share: per-byte sums without carries,
// averages rounded down, running sums of four-byte pixels.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

// Each byte of A plus the byte of B at its place, modulo 256.
inline uint32_t AddBytes4(uint32_t A, uint32_t B)
{
  const uint32_t ag = (A & 0xFF00FF00u) + (B & 0xFF00FF00u);
  const uint32_t rb = (A & 0x00FF00FFu) + (B & 0x00FF00FFu);
  return (ag & 0xFF00FF00u) | (rb & 0x00FF00FFu);
}

// Each byte the average of A's and B's, rounded down.
inline uint32_t AverageBytes4(uint32_t A, uint32_t B)
{
  return (((A ^ B) & 0xFEFEFEFEu) >> 1) + (A & B);
}

#if defined(__x86_64__)
// Adds to every four-byte unit of Data the units before it and Left (the
// unit before the first), byte by byte modulo 256, four units a step over
// as many whole steps as Count units hold; returns the units done.
inline size_t RunningSumUnits4(uint8_t* Data, size_t Count, uint32_t Left)
{
  __m128i left = _mm_set1_epi32(int(Left));
  size_t i = 0;
  for (; i + 4 <= Count; i += 4) {
    __m128i* p = reinterpret_cast<__m128i*>(Data + 4 * i);
    __m128i v = _mm_loadu_si128(p);
    v = _mm_add_epi8(v, _mm_slli_si128(v, 4));
    v = _mm_add_epi8(v, _mm_slli_si128(v, 8));
    v = _mm_add_epi8(v, left);
    _mm_storeu_si128(p, v);
    left = _mm_shuffle_epi32(v, 0xff);
  }
  return i;
}
#endif
