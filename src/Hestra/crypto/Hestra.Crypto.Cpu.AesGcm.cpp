#include "Hestra/crypto/Hestra.Crypto.Cpu.h"

#include "Base/Base.Types.h"

#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#define HESTRA_X86 1
#include <immintrin.h>
#endif

#ifdef HESTRA_X86

namespace HestraCpu {

// ---- AES ----

__attribute__((target("aes,sse2"))) void AesEncryptNi(uint8_t* Block, const uint8_t* RoundKeys, int32_t Rounds)
{
  const __m128i* rk = reinterpret_cast<const __m128i*>(RoundKeys);
  // Block and round keys are read with unaligned loads, so neither needs 16-byte alignment.
  __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(Block));
  b = _mm_xor_si128(b, _mm_loadu_si128(rk));
  // Rounds + 1 round keys are read: key 0 was mixed in above, keys 1 to Rounds - 1 serve the full
  // rounds, and the last key goes to the final round, which has no MixColumns. Rounds = 10 means
  // nine full rounds and 11 keys.
  for (int i = 1; i < Rounds; ++i)
    b = _mm_aesenc_si128(b, _mm_loadu_si128(rk + i));
  b = _mm_aesenclast_si128(b, _mm_loadu_si128(rk + Rounds));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(Block), b);
}

// aesdec follows the equivalent inverse cipher, so RoundKeys must already be the decryption
// schedule: the encryption keys in reverse order, with InvMixColumns applied to all but the first
// and last. The encryption schedule would give wrong plaintext.
__attribute__((target("aes,sse2"))) void AesDecryptNi(uint8_t* Block, const uint8_t* RoundKeys, int32_t Rounds)
{
  const __m128i* rk = reinterpret_cast<const __m128i*>(RoundKeys);
  __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(Block));
  b = _mm_xor_si128(b, _mm_loadu_si128(rk));
  for (int i = 1; i < Rounds; ++i)
    b = _mm_aesdec_si128(b, _mm_loadu_si128(rk + i));
  b = _mm_aesdeclast_si128(b, _mm_loadu_si128(rk + Rounds));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(Block), b);
}

// Encrypts four independent blocks in place. Their rounds are interleaved because an AES round
// instruction takes several cycles to finish while the unit can start others meanwhile, so four
// blocks cost far less than four single calls.
__attribute__((target("aes,sse2"))) void AesEncrypt4Ni(uint8_t* Blocks, const uint8_t* RoundKeys, int32_t Rounds)
{
  const __m128i* rk = reinterpret_cast<const __m128i*>(RoundKeys);
  __m128i* p = reinterpret_cast<__m128i*>(Blocks);
  __m128i k = _mm_loadu_si128(rk);
  __m128i b0 = _mm_xor_si128(_mm_loadu_si128(p + 0), k);
  __m128i b1 = _mm_xor_si128(_mm_loadu_si128(p + 1), k);
  __m128i b2 = _mm_xor_si128(_mm_loadu_si128(p + 2), k);
  __m128i b3 = _mm_xor_si128(_mm_loadu_si128(p + 3), k);
  for (int i = 1; i < Rounds; ++i) {
    k = _mm_loadu_si128(rk + i);
    b0 = _mm_aesenc_si128(b0, k);
    b1 = _mm_aesenc_si128(b1, k);
    b2 = _mm_aesenc_si128(b2, k);
    b3 = _mm_aesenc_si128(b3, k);
  }
  k = _mm_loadu_si128(rk + Rounds);
  _mm_storeu_si128(p + 0, _mm_aesenclast_si128(b0, k));
  _mm_storeu_si128(p + 1, _mm_aesenclast_si128(b1, k));
  _mm_storeu_si128(p + 2, _mm_aesenclast_si128(b2, k));
  _mm_storeu_si128(p + 3, _mm_aesenclast_si128(b3, k));
}

namespace {

// XORs N blocks of counter-mode key stream into Data, which encrypts and decrypts alike. Ctr is
// the last counter used, in host byte order; it is raised before each use and passed by reference,
// so the next group carries on without a gap or a repeat. N is a template parameter so that the
// loops can unroll completely.
template <int N>
__attribute__((target("aes,sse4.1,ssse3"))) inline void AesCtr32Group(uint8_t* Data, __m128i Prefix, uint32_t& Ctr,
                                                                      const __m128i* rk, int32_t Rounds)
{
  __m128i b[N];
  __m128i k = _mm_loadu_si128(rk);
#pragma GCC unroll 16
  // Only the last four bytes of the prefix are replaced, in big-endian order. A step from
  // 0xFFFFFFFF wraps to 0 and carries nothing into the other twelve bytes, as GCM's 32-bit
  // increment requires.
  for (int i = 0; i < N; ++i)
    b[i] = _mm_xor_si128(_mm_insert_epi32(Prefix, static_cast<int>(__builtin_bswap32(++Ctr)), 3), k);
  for (int r = 1; r < Rounds; ++r) {
    k = _mm_loadu_si128(rk + r);
#pragma GCC unroll 16
    for (int i = 0; i < N; ++i)
      b[i] = _mm_aesenc_si128(b[i], k);
  }
  k = _mm_loadu_si128(rk + Rounds);
#pragma GCC unroll 16
  for (int i = 0; i < N; ++i) {
    __m128i* p = reinterpret_cast<__m128i*>(Data + 16 * i);
    _mm_storeu_si128(p, _mm_xor_si128(_mm_loadu_si128(p), _mm_aesenclast_si128(b[i], k)));
  }
}

} // namespace

// Encrypts or decrypts Blocks blocks in place without hashing them. Counter comes in as the
// counter block used last and leaves as the last one used here. With a stored counter of 1 and
// Blocks = 10, one group of eight takes 2 to 9, two single blocks take 10 and 11, and 11 is
// stored.
__attribute__((target("aes,sse4.1,ssse3"))) void AesGcmCtrNi(uint8_t* Data, int32_t Blocks, uint8_t* Counter,
                                                             const uint8_t* RoundKeys, int32_t Rounds)
{
  const __m128i* rk = reinterpret_cast<const __m128i*>(RoundKeys);
  __m128i prefix = _mm_loadu_si128(reinterpret_cast<const __m128i*>(Counter));
  uint32_t ctr;
  std::memcpy(&ctr, Counter + 12, 4);
  ctr = __builtin_bswap32(ctr);
  int32_t i = 0;
  for (; i + 8 <= Blocks; i += 8)
    AesCtr32Group<8>(Data + 16 * i, prefix, ctr, rk, Rounds);
  for (; i < Blocks; ++i)
    AesCtr32Group<1>(Data + 16 * i, prefix, ctr, rk, Rounds);
  // Only the 32-bit counter goes back; the twelve bytes before it do not change.
  uint32_t be = __builtin_bswap32(ctr);
  std::memcpy(Counter + 12, &be, 4);
}

// ---- GHASH ----

namespace {

// Shifts the 256-bit carry-less product hi:lo left by one bit (the field
// numbers its bits from the most significant end) and reduces it modulo
// x^128 + x^7 + x^2 + x + 1.
__attribute__((target("pclmul,ssse3"))) inline __m128i GhashReduce(__m128i lo, __m128i hi)
{
  // There is no one-bit shift across a whole register, so c1 and c2 save the top bit of each
  // 32-bit lane and the byte shifts move it one lane up. The bit leaving the top lane of lo enters
  // the lowest lane of hi through c3.
  __m128i c1 = _mm_srli_epi32(lo, 31);
  __m128i c2 = _mm_srli_epi32(hi, 31);
  lo = _mm_slli_epi32(lo, 1);
  hi = _mm_slli_epi32(hi, 1);
  __m128i c3 = _mm_srli_si128(c1, 12);
  c2 = _mm_slli_si128(c2, 4);
  c1 = _mm_slli_si128(c1, 4);
  lo = _mm_or_si128(lo, c1);
  hi = _mm_or_si128(hi, c2);
  hi = _mm_or_si128(hi, c3);
  // The left shifts by 31, 30 and 25 give the bits that right shifts by 1, 2 and 7 lose at the
  // lane edges. Those of lanes 1 to 3 wait in t4 for the lane below. Those of lane 0 go into lane
  // 3 of lo now, because the second phase has to fold them as well.
  __m128i t1 = _mm_slli_epi32(lo, 31);
  __m128i t2 = _mm_slli_epi32(lo, 30);
  __m128i t3 = _mm_slli_epi32(lo, 25);
  t1 = _mm_xor_si128(t1, t2);
  t1 = _mm_xor_si128(t1, t3);
  __m128i t4 = _mm_srli_si128(t1, 4);
  t1 = _mm_slli_si128(t1, 12);
  lo = _mm_xor_si128(lo, t1);
  // In this reversed bit order a right shift multiplies by x, so lo with its shifts by 1, 2 and 7
  // stands for the polynomial's terms 1, x, x^2 and x^7. Adding that to hi leaves the 128-bit
  // remainder.
  __m128i r = _mm_srli_epi32(lo, 1);
  r = _mm_xor_si128(r, _mm_srli_epi32(lo, 2));
  r = _mm_xor_si128(r, _mm_srli_epi32(lo, 7));
  r = _mm_xor_si128(r, t4);
  lo = _mm_xor_si128(lo, r);
  return _mm_xor_si128(hi, lo);
}

// Accumulates the unreduced product a * b into lo, mid and hi.
__attribute__((target("pclmul,ssse3"))) inline void ClmulAccumulate(__m128i a, __m128i b, __m128i& lo, __m128i& mid,
                                                                    __m128i& hi)
{
  // The immediates choose the 64-bit halves: low by low, the two cross products, and high by high.
  // Addition here is XOR, which never carries, so many products can be summed before mid is split
  // and the result reduced just once.
  lo = _mm_xor_si128(lo, _mm_clmulepi64_si128(a, b, 0x00));
  mid = _mm_xor_si128(mid, _mm_clmulepi64_si128(a, b, 0x10));
  mid = _mm_xor_si128(mid, _mm_clmulepi64_si128(a, b, 0x01));
  hi = _mm_xor_si128(hi, _mm_clmulepi64_si128(a, b, 0x11));
}

} // namespace

// Replaces X by X * H in the GHASH field. Both are in GCM's byte order and are reversed on
// loading, since the carry-less multiplication expects the most significant byte last.
__attribute__((target("pclmul,ssse3"))) void GhashMultiplyClmul(uint8_t* X, const uint8_t* H)
{
  const __m128i swap = _mm_set_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
  __m128i a = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(X)), swap);
  __m128i b = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(H)), swap);
  __m128i lo = _mm_setzero_si128(), mid = _mm_setzero_si128(), hi = _mm_setzero_si128();
  ClmulAccumulate(a, b, lo, mid, hi);
  // mid weighs x^64: its low half belongs to the upper half of lo and its high half to the lower
  // half of hi.
  lo = _mm_xor_si128(lo, _mm_slli_si128(mid, 8));
  hi = _mm_xor_si128(hi, _mm_srli_si128(mid, 8));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(X), _mm_shuffle_epi8(GhashReduce(lo, hi), swap));
}

// Hashes four blocks into Y with one reduction. Four steps of Y = (Y ^ B) * H expand to (Y ^ B0) *
// H^4 ^ B1 * H^3 ^ B2 * H^2 ^ B3 * H, so HPowers must point at H^4 with the lower powers after it.
// In a table of H^16 .. H^1 that is byte 192.
__attribute__((target("pclmul,ssse3"))) void GhashUpdate4Clmul(uint8_t* Y, const uint8_t* Blocks,
                                                               const uint8_t* HPowers)
{
  const __m128i swap = _mm_set_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
  __m128i y = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(Y)), swap);
  __m128i lo = _mm_setzero_si128(), mid = _mm_setzero_si128(), hi = _mm_setzero_si128();
#pragma GCC unroll 16
  for (int k = 0; k < 4; ++k) {
    __m128i x = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(Blocks + 16 * k)), swap);
    if (k == 0)
      x = _mm_xor_si128(x, y);
    __m128i h = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(HPowers + 16 * k)), swap);
    ClmulAccumulate(x, h, lo, mid, hi);
  }
  lo = _mm_xor_si128(lo, _mm_slli_si128(mid, 8));
  hi = _mm_xor_si128(hi, _mm_srli_si128(mid, 8));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(Y), _mm_shuffle_epi8(GhashReduce(lo, hi), swap));
}

// GCM with the counter-mode encryption and GHASH of eight blocks in one
// pass, so that the AES and carry-less-multiplication units work side by
// side. HPowers holds H^8 .. H^1; Blocks is a multiple of 8.
__attribute__((target("aes,pclmul,sse4.1,ssse3"))) void AesGcmStitchedNi(uint8_t* Data, int32_t Blocks,
                                                                         uint8_t* Counter, const uint8_t* RoundKeys,
                                                                         int32_t Rounds, uint8_t* Y,
                                                                         const uint8_t* HPowers, bool Encrypting)
{
  const __m128i swap = _mm_set_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
  const __m128i* rk = reinterpret_cast<const __m128i*>(RoundKeys);
  __m128i prefix = _mm_loadu_si128(reinterpret_cast<const __m128i*>(Counter));
  uint32_t ctr;
  std::memcpy(&ctr, Counter + 12, 4);
  // This is the last counter used, so the increment before use below gives the first block the
  // next value.
  ctr = __builtin_bswap32(ctr);
  __m128i y = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(Y)), swap);
  __m128i h[8];
#pragma GCC unroll 16
  for (int k = 0; k < 8; ++k)
    h[k] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(HPowers + 16 * k)), swap);
  // Each pass reads and writes a full 128 bytes, which is why Blocks must be a multiple of 8.
  for (int32_t g = 0; g < Blocks; g += 8) {
    __m128i* p = reinterpret_cast<__m128i*>(Data + 16 * g);
    __m128i b[8], c[8];
    __m128i k0 = _mm_loadu_si128(rk);
#pragma GCC unroll 16
    for (int i = 0; i < 8; ++i)
      b[i] = _mm_xor_si128(_mm_insert_epi32(prefix, static_cast<int>(__builtin_bswap32(++ctr)), 3), k0);
    __m128i lo = _mm_setzero_si128(), mid = _mm_setzero_si128(), hi = _mm_setzero_si128();
    if (!Encrypting) {
// The ciphertext is at hand: authenticate it while the key stream runs.
#pragma GCC unroll 16
      for (int i = 0; i < 8; ++i) {
        // GHASH covers the ciphertext, and the output loop overwrites it with plaintext in place,
        // so c keeps it for the final XOR.
        c[i] = _mm_loadu_si128(p + i);
        __m128i x = _mm_shuffle_epi8(c[i], swap);
        if (i == 0)
          x = _mm_xor_si128(x, y);
        // Block i is multiplied by H^(8 - i): the first, which also carries y, by H^8 and the last
        // by H^1. The sum equals eight single GHASH steps.
        ClmulAccumulate(x, h[i], lo, mid, hi);
        b[i] = _mm_aesenc_si128(b[i], _mm_loadu_si128(rk + 1));
      }
      // Round 1 already ran between the multiplications above, so this starts at 2.
      for (int r = 2; r < Rounds; ++r) {
        __m128i k = _mm_loadu_si128(rk + r);
#pragma GCC unroll 16
        for (int i = 0; i < 8; ++i)
          b[i] = _mm_aesenc_si128(b[i], k);
      }
    } else {
      // When sealing, the ciphertext exists only after the last round, so the hashing waits for
      // the output loop.
      for (int r = 1; r < Rounds; ++r) {
        __m128i k = _mm_loadu_si128(rk + r);
#pragma GCC unroll 16
        for (int i = 0; i < 8; ++i)
          b[i] = _mm_aesenc_si128(b[i], k);
      }
    }
    __m128i kl = _mm_loadu_si128(rk + Rounds);
#pragma GCC unroll 16
    for (int i = 0; i < 8; ++i) {
      __m128i in = Encrypting ? _mm_loadu_si128(p + i) : c[i];
      __m128i out = _mm_xor_si128(in, _mm_aesenclast_si128(b[i], kl));
      _mm_storeu_si128(p + i, out);
      if (Encrypting) {
        __m128i x = _mm_shuffle_epi8(out, swap);
        if (i == 0)
          x = _mm_xor_si128(x, y);
        ClmulAccumulate(x, h[i], lo, mid, hi);
      }
    }
    lo = _mm_xor_si128(lo, _mm_slli_si128(mid, 8));
    hi = _mm_xor_si128(hi, _mm_srli_si128(mid, 8));
    y = GhashReduce(lo, hi);
  }
  // y stays byte-reversed from group to group and returns to GCM's byte order only here.
  _mm_storeu_si128(reinterpret_cast<__m128i*>(Y), _mm_shuffle_epi8(y, swap));
  uint32_t be = __builtin_bswap32(ctr);
  std::memcpy(Counter + 12, &be, 4);
}

// ---- AES-GCM on VAES and VPCLMULQDQ ----

namespace {

// Reverses the bytes of each 128-bit lane (two 256-bit shuffles, so that
// AVX-512F suffices). The zero-masked forms of the lane moves keep GCC from
// warning about the undefined upper halves of the plain ones.
__attribute__((target("avx512f,avx2"))) inline __m512i SwapLanes512(__m512i v, __m256i Swap)
{
  __m256i lo = _mm256_shuffle_epi8(_mm512_maskz_extracti64x4_epi64(0xF, v, 0), Swap);
  __m256i hi = _mm256_shuffle_epi8(_mm512_maskz_extracti64x4_epi64(0xF, v, 1), Swap);
  return _mm512_maskz_inserti64x4(0xFF, _mm512_maskz_inserti64x4(0xFF, _mm512_setzero_si512(), lo, 0), hi, 1);
}

// The XOR of the four 128-bit lanes.
__attribute__((target("avx512f,avx2"))) inline __m128i FoldLanes512(__m512i v)
{
  // The lanes hold terms of one sum, so they may be XORed together before the reduction.
  __m256i t = _mm256_xor_si256(_mm512_maskz_extracti64x4_epi64(0xF, v, 0), _mm512_maskz_extracti64x4_epi64(0xF, v, 1));
  return _mm_xor_si128(_mm256_castsi256_si128(t), _mm256_extracti128_si256(t, 1));
}

// Does the work of ClmulAccumulate in four lanes at once. Each lane keeps its own sum, so the
// lanes must be folded together before GhashReduce.
__attribute__((target("vpclmulqdq,avx512f"))) inline void ClmulAccumulate512(__m512i a, __m512i b, __m512i& lo,
                                                                             __m512i& mid, __m512i& hi)
{
  lo = _mm512_xor_si512(lo, _mm512_clmulepi64_epi128(a, b, 0x00));
  mid = _mm512_xor_si512(mid, _mm512_clmulepi64_epi128(a, b, 0x10));
  mid = _mm512_xor_si512(mid, _mm512_clmulepi64_epi128(a, b, 0x01));
  hi = _mm512_xor_si512(hi, _mm512_clmulepi64_epi128(a, b, 0x11));
}

} // namespace

// GCM over sixteen blocks per pass: four counter blocks per AES round
// instruction and four carry-less products per multiplication instruction.
// HPowers holds H^16 .. H^1; Blocks is a multiple of 16.
__attribute__((target("vaes,vpclmulqdq,avx512f,avx2,aes,pclmul,sse4.1,ssse3"))) void
AesGcmStitchedVaes(uint8_t* Data, int32_t Blocks, uint8_t* Counter, const uint8_t* RoundKeys, int32_t Rounds,
                   uint8_t* Y, const uint8_t* HPowers, bool Encrypting)
{
  const __m128i swap = _mm_set_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
  const __m256i swap256 = _mm256_broadcastsi128_si256(swap);
  const __m128i* rk = reinterpret_cast<const __m128i*>(RoundKeys);
  // Fifteen entries hold the keys of 14 rounds, the most AES uses. Each key is repeated in all
  // four lanes because the round instruction works on each lane separately.
  __m512i keys[15];
  for (int r = 0; r <= Rounds && r < 15; ++r)
    keys[r] = _mm512_maskz_broadcast_i32x4(0xFFFF, _mm_loadu_si128(rk + r));
  __m128i prefix = _mm_loadu_si128(reinterpret_cast<const __m128i*>(Counter));
  uint32_t ctr;
  std::memcpy(&ctr, Counter + 12, 4);
  ctr = __builtin_bswap32(ctr);
  __m128i y = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(Y)), swap);
  __m512i h[4];
#pragma GCC unroll 4
  // The powers lie in the same order as the blocks in a register: lane j of h[k] is H^(16 - 4k -
  // j). Block 6 sits in register 1, lane 2, and so meets H^10.
  for (int k = 0; k < 4; ++k)
    h[k] = SwapLanes512(_mm512_loadu_si512(HPowers + 64 * k), swap256);
  for (int32_t g = 0; g < Blocks; g += 16) {
    uint8_t* p = Data + 16 * g;
    __m512i b[4], c[4];
#pragma GCC unroll 4
    for (int k = 0; k < 4; ++k) {
      // ctr is the last counter used, so the lanes take the next four in block order: from a
      // stored 1, the first register gets 2, 3, 4 and 5.
      __m128i c0 = _mm_insert_epi32(prefix, static_cast<int>(__builtin_bswap32(ctr + 1)), 3);
      __m128i c1 = _mm_insert_epi32(prefix, static_cast<int>(__builtin_bswap32(ctr + 2)), 3);
      __m128i c2 = _mm_insert_epi32(prefix, static_cast<int>(__builtin_bswap32(ctr + 3)), 3);
      __m128i c3 = _mm_insert_epi32(prefix, static_cast<int>(__builtin_bswap32(ctr + 4)), 3);
      ctr += 4;
      __m512i v = _mm512_zextsi128_si512(c0);
      v = _mm512_inserti32x4(v, c1, 1);
      v = _mm512_inserti32x4(v, c2, 2);
      v = _mm512_inserti32x4(v, c3, 3);
      b[k] = _mm512_xor_si512(v, keys[0]);
    }
    __m512i lo = _mm512_setzero_si512(), mid = _mm512_setzero_si512(), hi = _mm512_setzero_si512();
    // The accumulator belongs to the group's first block alone, so it sits in lane 0 and the zeros
    // leave the other three blocks unchanged.
    const __m512i y512 = _mm512_inserti32x4(_mm512_setzero_si512(), y, 0);
    if (!Encrypting) {
// The ciphertext is at hand: authenticate it while the key stream runs.
#pragma GCC unroll 4
      for (int k = 0; k < 4; ++k) {
        // Kept for the output loop, since the store there replaces this ciphertext.
        c[k] = _mm512_loadu_si512(p + 64 * k);
        __m512i x = SwapLanes512(c[k], swap256);
        if (k == 0)
          x = _mm512_xor_si512(x, y512);
        ClmulAccumulate512(x, h[k], lo, mid, hi);
      }
    }
    for (int r = 1; r < Rounds; ++r) {
#pragma GCC unroll 4
      for (int k = 0; k < 4; ++k)
        b[k] = _mm512_aesenc_epi128(b[k], keys[r]);
    }
#pragma GCC unroll 4
    for (int k = 0; k < 4; ++k) {
      __m512i in = Encrypting ? _mm512_loadu_si512(p + 64 * k) : c[k];
      __m512i out = _mm512_xor_si512(in, _mm512_aesenclast_epi128(b[k], keys[Rounds]));
      _mm512_storeu_si512(p + 64 * k, out);
      if (Encrypting) {
        __m512i x = SwapLanes512(out, swap256);
        if (k == 0)
          x = _mm512_xor_si512(x, y512);
        ClmulAccumulate512(x, h[k], lo, mid, hi);
      }
    }
    // One reduction serves all sixteen blocks: the four lanes of each sum are folded to 128 bits,
    // then treated as in the single-lane routines.
    __m128i l = FoldLanes512(lo), m = FoldLanes512(mid), u = FoldLanes512(hi);
    l = _mm_xor_si128(l, _mm_slli_si128(m, 8));
    u = _mm_xor_si128(u, _mm_srli_si128(m, 8));
    y = GhashReduce(l, u);
  }
  _mm_storeu_si128(reinterpret_cast<__m128i*>(Y), _mm_shuffle_epi8(y, swap));
  uint32_t be = __builtin_bswap32(ctr);
  std::memcpy(Counter + 12, &be, 4);
  // These are copies of the secret round keys on the stack. The array is not read again, so a
  // plain memset could be dropped as a dead store.
  secure_zero(keys, sizeof keys);
}

// ---- AES-GCM on VAES and VPCLMULQDQ in 256-bit registers ----

namespace {

// XORs the two 128-bit lanes into one.
__attribute__((target("avx2"))) inline __m128i FoldLanes256(__m256i v)
{
  return _mm_xor_si128(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
}

// Pair K of sixteen blocks at Src (its products with H^(16-2K) and
// H^(15-2K)) into lo, mid and hi; the first pair carries the accumulator Y.
__attribute__((target("vpclmulqdq,avx2"))) inline void GhashPair256(const uint8_t* Src, int K, const __m256i* H,
                                                                    __m128i Y, __m256i Swap, __m256i& lo, __m256i& mid,
                                                                    __m256i& hi)
{
  // K = 7 reads bytes 224 to 255, blocks 14 and 15, whose factors are H^2 and H^1.
  __m256i x = _mm256_shuffle_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(Src + 32 * K)), Swap);
  // The zero extension puts Y under the first block only; the second block of the pair is left as
  // it is.
  if (K == 0)
    x = _mm256_xor_si256(x, _mm256_zextsi128_si256(Y));
  lo = _mm256_xor_si256(lo, _mm256_clmulepi64_epi128(x, H[K], 0x00));
  mid = _mm256_xor_si256(
      mid, _mm256_xor_si256(_mm256_clmulepi64_epi128(x, H[K], 0x10), _mm256_clmulepi64_epi128(x, H[K], 0x01)));
  hi = _mm256_xor_si256(hi, _mm256_clmulepi64_epi128(x, H[K], 0x11));
}

// Closes a group: folds the two lanes of each sum, splits mid between lo and hi, and returns the
// new accumulator, still byte-reversed.
__attribute__((target("pclmul,ssse3,avx2"))) inline __m128i GhashReduce256(__m256i lo, __m256i mid, __m256i hi)
{
  __m128i l = FoldLanes256(lo), m = FoldLanes256(mid), u = FoldLanes256(hi);
  l = _mm_xor_si128(l, _mm_slli_si128(m, 8));
  u = _mm_xor_si128(u, _mm_srli_si128(m, 8));
  return GhashReduce(l, u);
}

} // namespace

// GCM over sixteen blocks per pass, two blocks per AES round instruction
// and two carry-less products per multiplication instruction. The sixteen
// blocks' GHASH products go one pair per AES round, so that both units work
// side by side: opening, the group's own ciphertext; sealing, the group
// before's, whose ciphertext is already stored (the last group is hashed
// after the loop). The counters count in byte-reversed form, where the
// 32-bit block counter is the low word of each lane and one addition
// advances it modulo 2^32. HPowers holds H^16 .. H^1; Blocks is a multiple
// of 16.
__attribute__((target("vaes,vpclmulqdq,avx2,aes,pclmul,sse4.1,ssse3"))) void
AesGcmStitchedVaesAvx2(uint8_t* Data, int32_t Blocks, uint8_t* Counter, const uint8_t* RoundKeys, int32_t Rounds,
                       uint8_t* Y, const uint8_t* HPowers, bool Encrypting)
{
  // Without this, sealing zero blocks would reach the final hash below and read the 256 bytes in
  // front of Data. Counter and Y stay as they were.
  if (Blocks <= 0)
    return;
  const __m128i swap = _mm_set_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
  const __m256i swap256 = _mm256_broadcastsi128_si256(swap);
  const __m128i* rk = reinterpret_cast<const __m128i*>(RoundKeys);
  __m256i keys[15];
  for (int r = 0; r <= Rounds && r < 15; ++r)
    keys[r] = _mm256_broadcastsi128_si256(_mm_loadu_si128(rk + r));
  __m256i h[8];
#pragma GCC unroll 8
  for (int k = 0; k < 8; ++k)
    h[k] = _mm256_shuffle_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(HPowers + 32 * k)), swap256);
  // The counter block reversed, in both lanes; the first pair is +1, +2.
  __m256i ctr =
      _mm256_broadcastsi128_si256(_mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(Counter)), swap));
  // The arguments run from the highest word down, so the low lane gets 1 and the high lane 2. From
  // a stored counter of 1 the lanes hold 2 and 3; each register covers two blocks, so adding two
  // to both lanes gives 4 and 5 next.
  ctr = _mm256_add_epi32(ctr, _mm256_set_epi32(0, 0, 0, 2, 0, 0, 0, 1));
  const __m256i two = _mm256_set_epi32(0, 0, 0, 2, 0, 0, 0, 2);
  __m128i y = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(Y)), swap);

  for (int32_t g = 0; g < Blocks; g += 16) {
    uint8_t* p = Data + 16 * g;
    // When sealing, the pass at g = 16 hashes blocks 0 to 15, and the first pass has nothing to
    // hash yet.
    const uint8_t* hashing = Encrypting ? (g > 0 ? p - 256 : nullptr) : p;
    __m256i b[8];
#pragma GCC unroll 8
    for (int k = 0; k < 8; ++k) {
      b[k] = _mm256_xor_si256(_mm256_shuffle_epi8(ctr, swap256), keys[0]);
      ctr = _mm256_add_epi32(ctr, two);
    }
    __m256i lo = _mm256_setzero_si256(), mid = _mm256_setzero_si256(), hi = _mm256_setzero_si256();
#pragma GCC unroll 8
    // Eight pairs fit into rounds 1 to 8 for every key size, because even 10-round AES has nine
    // full rounds before its last.
    for (int r = 1; r <= 8; ++r) {
#pragma GCC unroll 8
      for (int k = 0; k < 8; ++k)
        b[k] = _mm256_aesenc_epi128(b[k], keys[r]);
      if (hashing != nullptr)
        GhashPair256(hashing, r - 1, h, y, swap256, lo, mid, hi);
    }
    // With 10 rounds only round 9 is left here; with 14, rounds 9 to 13.
    for (int r = 9; r < Rounds; ++r) {
#pragma GCC unroll 8
      for (int k = 0; k < 8; ++k)
        b[k] = _mm256_aesenc_epi128(b[k], keys[r]);
    }
    // The condition matters in the first sealing pass: its sums are zero, and reducing them would
    // wipe out the accumulator passed in.
    if (hashing != nullptr)
      y = GhashReduce256(lo, mid, hi);
#pragma GCC unroll 8
    // These stores overwrite the input, so when opening they must come after the pairs above have
    // read the ciphertext.
    for (int k = 0; k < 8; ++k) {
      __m256i* q = reinterpret_cast<__m256i*>(p + 32 * k);
      _mm256_storeu_si256(q, _mm256_xor_si256(_mm256_loadu_si256(q), _mm256_aesenclast_epi128(b[k], keys[Rounds])));
    }
  }
  // The hash is one group behind when sealing. With Blocks = 32 the loop has hashed blocks 0 to
  // 15, and this adds 16 to 31.
  if (Encrypting) {
    __m256i lo = _mm256_setzero_si256(), mid = _mm256_setzero_si256(), hi = _mm256_setzero_si256();
#pragma GCC unroll 8
    for (int k = 0; k < 8; ++k)
      GhashPair256(Data + 16 * (Blocks - 16), k, h, y, swap256, lo, mid, hi);
    y = GhashReduce256(lo, mid, hi);
  }
  _mm_storeu_si128(reinterpret_cast<__m128i*>(Y), _mm_shuffle_epi8(y, swap));
  // The counter of the last block used, back in its byte order.
  __m128i last = _mm_sub_epi32(_mm256_castsi256_si128(ctr), _mm_set_epi32(0, 0, 0, 1));
  // After 16 blocks from a stored counter of 1, the lanes of ctr hold 18 and 19, so 17 is stored,
  // which is where the next call goes on. The subtraction touches only the counter word, so the
  // other twelve bytes return unchanged.
  _mm_storeu_si128(reinterpret_cast<__m128i*>(Counter), _mm_shuffle_epi8(last, swap));
  // Clears the stack copies of the round keys, which the early return never gets to fill.
  secure_zero(keys, sizeof keys);
}

// ---- AES bitsliced on AVX2 ----
//
// The portable bitsliced code compiled for AVX2 on 256-bit planes: sixteen
// blocks, eight in each 128-bit half, with three-operand instructions.

} // namespace HestraCpu

#pragma GCC push_options
#pragma GCC target("avx2")
#include "Hestra/crypto/Hestra.Crypto.AesBitsliced.h"

namespace HestraCpu {

// KeyPlanes is the key schedule already turned into bit planes, not the byte schedule that the
// other routines take. The function and the included templates stand between push_options and
// pop_options so that both are compiled for AVX2, while code after the pop is not; it may be
// called only where the processor has AVX2.
void AesEncryptBitsliced16Avx2(uint8_t* Blocks, int32_t Count, const uint8_t* KeyPlanes, int32_t Rounds)
{
  HestraAesBitsliced::Encrypt<HestraAesBitsliced::TPlane256>(Blocks, Count, KeyPlanes, Rounds);
}

} // namespace HestraCpu
#pragma GCC pop_options

#endif
