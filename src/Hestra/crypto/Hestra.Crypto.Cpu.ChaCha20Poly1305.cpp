/*
 * Generates ChaCha20 keystream and folds 16-byte blocks into Poly1305 accumulators, with variants
 * for several x86 instruction sets; for other processors no code is left. The bulk cipher routines
 * XOR onto the data in place and advance word 12 of the state, the block counter, while the
 * one-block routines write raw keystream and leave the state alone. The Poly1305 routines read an
 * accumulator and powers of r, and write the accumulator back partly reduced, so calls can be
 * chained. The combined routines interleave both jobs over ciphertext: the current group when
 * opening, the previous one when sealing. Nothing here checks processor features or rounds block
 * counts; the caller must.
 */
#include "Hestra/crypto/Hestra.Crypto.Cpu.h"

#include "Base/Base.Types.h"

#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#define HESTRA_X86 1
#include <immintrin.h>
#endif

#ifdef HESTRA_X86

namespace HestraCpu {

// ---- Poly1305 ----
//
// Lanes of h in 26-bit limbs, one 64-bit lane per block stream; each step
// multiplies every lane by r^lanes and adds the next blocks, and the last
// step multiplies lane j by r^(lanes - j) before the lanes are summed.

namespace {

// The low 26 bits. Five such limbs stand at bits 0, 26, 52, 78 and 104 of the 130-bit accumulator,
// which leaves enough headroom in a 64-bit lane to add five products before carrying.
constexpr uint64_t PolyMask = 0x3ffffff;

// Turns five wide limb sums into limbs that fit 32 bits. One carry pass runs from limb 0 to limb
// 4, the overflow of limb 4 returns to limb 0, and one more carry goes into limb 1. The result is
// congruent to the input modulo 2^130 - 5 but not the least residue, and H[1] may end slightly
// above 26 bits, which the next multiplication tolerates.
inline void PolyNormalize(const uint64_t* Sum, uint32_t* H)
{
  uint64_t h0 = Sum[0], h1 = Sum[1], h2 = Sum[2], h3 = Sum[3], h4 = Sum[4];
  uint64_t c = h0 >> 26;
  h0 &= PolyMask;
  h1 += c;
  c = h1 >> 26;
  h1 &= PolyMask;
  h2 += c;
  c = h2 >> 26;
  h2 &= PolyMask;
  h3 += c;
  c = h3 >> 26;
  h3 &= PolyMask;
  h4 += c;
  c = h4 >> 26;
  h4 &= PolyMask;
  // Limb 4 begins at bit 104, so its carry counts multiples of 2^130, and 2^130 is 5 modulo 2^130
  // - 5. If h4 were exactly 2^26, c would be 1, h4 would become 0 and h0 would gain 5.
  h0 += c * 5;
  c = h0 >> 26;
  h0 &= PolyMask;
  h1 += c;
  H[0] = static_cast<uint32_t>(h0);
  H[1] = static_cast<uint32_t>(h1);
  H[2] = static_cast<uint32_t>(h2);
  H[3] = static_cast<uint32_t>(h3);
  H[4] = static_cast<uint32_t>(h4);
}

// Four blocks to four lanes of 26-bit limbs with the 2^128 bit: the block's
// low and high 64-bit halves are split by shifts.
__attribute__((target("avx2"))) inline void PolyLoad4(const uint8_t* p, __m256i* m)
{
  const __m256i mask = _mm256_set1_epi64x(PolyMask);
  __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32));
  // The unpack works inside 128-bit halves, so it yields the low words of blocks 0, 2, 1, 3. The
  // selector 0xd8 picks elements 0, 2, 1, 3 and restores the order 0, 1, 2, 3, which the powers of
  // the last step rely on.
  __m256i lo = _mm256_permute4x64_epi64(_mm256_unpacklo_epi64(a, b), 0xd8);
  __m256i hi = _mm256_permute4x64_epi64(_mm256_unpackhi_epi64(a, b), 0xd8);
  m[0] = _mm256_and_si256(lo, mask);
  m[1] = _mm256_and_si256(_mm256_srli_epi64(lo, 26), mask);
  // This limb straddles the two halves of the block: bits 52 to 63 of the low half give its lower
  // 12 bits and the first 14 bits of the high half its upper ones. The mask drops the rest of the
  // high half.
  m[2] = _mm256_and_si256(_mm256_or_si256(_mm256_srli_epi64(lo, 52), _mm256_slli_epi64(hi, 12)), mask);
  m[3] = _mm256_and_si256(_mm256_srli_epi64(hi, 14), mask);
  // The shift leaves 24 bits, so no mask is needed. Bit 24 of a limb that starts at bit 104 is bit
  // 128, the one that Poly1305 appends to a full 16-byte block; a padded short block therefore
  // must not come through here.
  m[4] = _mm256_or_si256(_mm256_srli_epi64(hi, 40), _mm256_set1_epi64x(1 << 24));
}

// The two-lane form of PolyLoad4. The two unpacks already leave block 0 in lane 0 and block 1 in
// lane 1, so no permutation follows, and the limb shifts are the same.
__attribute__((target("sse2"))) inline void PolyLoad2(const uint8_t* p, __m128i* m)
{
  const __m128i mask = _mm_set1_epi64x(PolyMask);
  __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16));
  __m128i lo = _mm_unpacklo_epi64(a, b);
  __m128i hi = _mm_unpackhi_epi64(a, b);
  m[0] = _mm_and_si128(lo, mask);
  m[1] = _mm_and_si128(_mm_srli_epi64(lo, 26), mask);
  m[2] = _mm_and_si128(_mm_or_si128(_mm_srli_epi64(lo, 52), _mm_slli_epi64(hi, 12)), mask);
  m[3] = _mm_and_si128(_mm_srli_epi64(hi, 14), mask);
  m[4] = _mm_or_si128(_mm_srli_epi64(hi, 40), _mm_set1_epi64x(1 << 24));
}

// Multiplies the limbs h by r and reduces partly, lane by lane; h, r and s are taken from the
// scope of the call, with s[i] = 5 r[i]. A product h[i] r[j] with i + j of 5 or more lies at 2^130
// or above and so uses s: h[1] r[4] lands in d0 as h[1] s[4]. MUL reads the low 32 bits of each
// lane, so the limbs of h and s must fit there. Afterwards h[1] and h[4] may sit slightly above 26
// bits, which leaves room to add one more block before the next call.
#define HESTRA_POLY_MULREDUCE(V, MUL, ADD, SRL, AND, SLL, MASK)                                                        \
  {                                                                                                                    \
    V d0 = ADD(ADD(ADD(ADD(MUL(h[0], r[0]), MUL(h[1], s[4])), MUL(h[2], s[3])), MUL(h[3], s[2])), MUL(h[4], s[1]));    \
    V d1 = ADD(ADD(ADD(ADD(MUL(h[0], r[1]), MUL(h[1], r[0])), MUL(h[2], s[4])), MUL(h[3], s[3])), MUL(h[4], s[2]));    \
    V d2 = ADD(ADD(ADD(ADD(MUL(h[0], r[2]), MUL(h[1], r[1])), MUL(h[2], r[0])), MUL(h[3], s[4])), MUL(h[4], s[3]));    \
    V d3 = ADD(ADD(ADD(ADD(MUL(h[0], r[3]), MUL(h[1], r[2])), MUL(h[2], r[1])), MUL(h[3], r[0])), MUL(h[4], s[4]));    \
    V d4 = ADD(ADD(ADD(ADD(MUL(h[0], r[4]), MUL(h[1], r[3])), MUL(h[2], r[2])), MUL(h[3], r[1])), MUL(h[4], r[0]));    \
    /* Carries in two interleaved chains: 0->1->2->3->4 and 3->4->0->1. */                                             \
    V c = SRL(d0, 26);                                                                                                 \
    h[0] = AND(d0, MASK);                                                                                              \
    d1 = ADD(d1, c);                                                                                                   \
    V e = SRL(d3, 26);                                                                                                 \
    h[3] = AND(d3, MASK);                                                                                              \
    d4 = ADD(d4, e);                                                                                                   \
    c = SRL(d1, 26);                                                                                                   \
    h[1] = AND(d1, MASK);                                                                                              \
    d2 = ADD(d2, c);                                                                                                   \
    e = SRL(d4, 26);                                                                                                   \
    h[4] = AND(d4, MASK);                                                                                              \
    h[0] = ADD(h[0], ADD(e, SLL(e, 2)));                                                                               \
    c = SRL(d2, 26);                                                                                                   \
    h[2] = AND(d2, MASK);                                                                                              \
    h[3] = ADD(h[3], c);                                                                                               \
    e = SRL(h[0], 26);                                                                                                 \
    h[0] = AND(h[0], MASK);                                                                                            \
    h[1] = ADD(h[1], e);                                                                                               \
    c = SRL(h[3], 26);                                                                                                 \
    h[3] = AND(h[3], MASK);                                                                                            \
    h[4] = ADD(h[4], c);                                                                                               \
  }

// Lane j of h times the power at P + 5 (3 - j) (P holds four powers of r
// as five limbs each, the lowest first), reduced.
__attribute__((target("avx2"))) inline void PolyLanesTimesPowers4(__m256i* h, const uint32_t* P)
{
  const __m256i mask = _mm256_set1_epi64x(PolyMask);
  __m256i r[5], s[5];
#pragma GCC unroll 16
  for (int i = 0; i < 5; ++i) {
    // The set intrinsic names the highest lane first, so lane 3 receives P[i] and lane 0 receives
    // P[15 + i]. With P at the start of the table, lane 0 is multiplied by r^4 and lane 3 by r^1,
    // matching the distance of each block from the end.
    r[i] = _mm256_set_epi64x(P[i], P[5 + i], P[10 + i], P[15 + i]);
    // Five times r as r + 4r, since these lanes hold different powers and a shift with an addition
    // needs no 64-bit multiply.
    s[i] = _mm256_add_epi64(r[i], _mm256_slli_epi64(r[i], 2));
  }
  HESTRA_POLY_MULREDUCE(__m256i, _mm256_mul_epu32, _mm256_add_epi64, _mm256_srli_epi64, _mm256_and_si256,
                        _mm256_slli_epi64, mask)
}

// The sum of the four lanes into H, carried.
__attribute__((target("avx2"))) inline void PolySumLanes4(const __m256i* h, uint32_t* H)
{
  // Each limb is stored and its four lanes are added in 64-bit integers. The lanes have been
  // multiplied by their own powers by now, so a plain sum combines the streams; before that step
  // it would give a wrong accumulator.
  alignas(32) uint64_t lanes[4];
  uint64_t sum[5];
#pragma GCC unroll 16
  for (int i = 0; i < 5; ++i) {
    _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), h[i]);
    sum[i] = lanes[0] + lanes[1] + lanes[2] + lanes[3];
  }
  PolyNormalize(sum, H);
  // The two arrays hold pieces of the accumulator in memory, so they are wiped before the stack
  // frame is given up.
  secure_zero(lanes, sizeof lanes);
  secure_zero(sum, sizeof sum);
}

// Eight blocks a step in two chains of four lanes, each lane multiplied by
// r^8: the two chains' products and carries overlap where one chain waits
// on its own. The last step multiplies the first chain's lane j by r^(8 - j)
// and the second's by r^(4 - j). Blocks is a multiple of 8.
__attribute__((target("avx2"))) inline void Poly1305Avx2TwoChains(uint32_t* H, const uint32_t* Powers,
                                                                  const uint8_t* Data, int32_t Blocks)
{
  const __m256i mask = _mm256_set1_epi64x(PolyMask);
  __m256i r[5], s[5], ha[5], hb[5], m[5];
#pragma GCC unroll 16
  for (int i = 0; i < 5; ++i) {
    // Words 35 to 39 hold r^8, as each power takes five words and r^1 starts at 0. Both chains
    // step by r^8 because a lane meets a new block every eight blocks.
    r[i] = _mm256_set1_epi64x(Powers[35 + i]);
    s[i] = _mm256_set1_epi64x(static_cast<uint64_t>(Powers[35 + i]) * 5);
  }
  // Blocks 0 to 3 start the first chain and blocks 4 to 7 the second. These 128 bytes are read
  // before any look at Blocks, so there must be at least eight.
  PolyLoad4(Data, ha);
  PolyLoad4(Data + 64, hb);
#pragma GCC unroll 16
  // The accumulator so far joins block 0 alone, in lane 0 of the first chain. It then takes the
  // same powers as that block, just as in the serial form, where h is added to the next block
  // before the multiplication.
  for (int i = 0; i < 5; ++i)
    ha[i] = _mm256_add_epi64(ha[i], _mm256_set_epi64x(0, 0, 0, H[i]));
  // Each turn multiplies before it adds, so the blocks added last have not been multiplied yet
  // when the loop ends. The closing step supplies their factor. For 16 blocks the loop runs once,
  // with b = 8.
  for (int32_t b = 8; b < Blocks; b += 8) {
    {
      // The multiply macro works on a name h, so each chain is bound to that name in a scope of
      // its own, while r, s and the mask are shared by both.
      __m256i* h = ha;
      HESTRA_POLY_MULREDUCE(__m256i, _mm256_mul_epu32, _mm256_add_epi64, _mm256_srli_epi64, _mm256_and_si256,
                            _mm256_slli_epi64, mask)
    }
    {
      __m256i* h = hb;
      HESTRA_POLY_MULREDUCE(__m256i, _mm256_mul_epu32, _mm256_add_epi64, _mm256_srli_epi64, _mm256_and_si256,
                            _mm256_slli_epi64, mask)
    }
    PolyLoad4(Data + 16 * b, m);
#pragma GCC unroll 16
    for (int i = 0; i < 5; ++i)
      ha[i] = _mm256_add_epi64(ha[i], m[i]);
    PolyLoad4(Data + 16 * b + 64, m);
#pragma GCC unroll 16
    for (int i = 0; i < 5; ++i)
      hb[i] = _mm256_add_epi64(hb[i], m[i]);
  }
  // The first chain takes r^8 down to r^5 from words 20 to 39, the second r^4 down to r^1 from
  // words 0 to 19. For 16 blocks, block 0 has met r^8 in the loop and meets r^8 again here, r^16
  // together, while block 15, in lane 3 of the second chain, meets r^1 alone.
  PolyLanesTimesPowers4(ha, Powers + 20);
  PolyLanesTimesPowers4(hb, Powers);
#pragma GCC unroll 16
  // Both chains now have their final weights, so they can be added limb by limb. The sums stay far
  // below 64 bits and are carried only once, in PolySumLanes4.
  for (int i = 0; i < 5; ++i)
    ha[i] = _mm256_add_epi64(ha[i], hb[i]);
  PolySumLanes4(ha, H);
}

} // namespace

// Absorbs Blocks blocks into H, where Blocks must be a positive multiple of 4, since the first 64
// bytes are loaded unconditionally. Powers holds r^1, r^2 and so on, five 26-bit limbs each.
// Counts of 16 or more that divide by 8 take the two-chain path and need eight powers; the others,
// such as 4, 8, 12 or 20, stay on one chain and read only the first four.
__attribute__((target("avx2"))) void Poly1305Avx2(uint32_t* H, const uint32_t* Powers, const uint8_t* Data,
                                                  int32_t Blocks)
{
  if (Blocks >= 16 && Blocks % 8 == 0) {
    Poly1305Avx2TwoChains(H, Powers, Data, Blocks);
    return;
  }
  const __m256i mask = _mm256_set1_epi64x(PolyMask);
  __m256i r[5], s[5], h[5];
#pragma GCC unroll 16
  for (int i = 0; i < 5; ++i) {
    // Words 15 to 19 are r^4: with a single chain of four lanes, a lane meets a new block every
    // four blocks.
    r[i] = _mm256_set1_epi64x(Powers[15 + i]);
    s[i] = _mm256_set1_epi64x(static_cast<uint64_t>(Powers[15 + i]) * 5);
  }
  PolyLoad4(Data, h);
#pragma GCC unroll 16
  for (int i = 0; i < 5; ++i)
    h[i] = _mm256_add_epi64(h[i], _mm256_set_epi64x(0, 0, 0, H[i]));
  // Multiplying before adding leaves the newest four blocks unmultiplied at the end of the loop.
  // With 4 blocks the body never runs, and the closing powers r^4 to r^1 do the whole work.
  for (int32_t b = 4; b < Blocks; b += 4) {
    HESTRA_POLY_MULREDUCE(__m256i, _mm256_mul_epu32, _mm256_add_epi64, _mm256_srli_epi64, _mm256_and_si256,
                          _mm256_slli_epi64, mask)
    __m256i m[5];
    PolyLoad4(Data + 16 * b, m);
#pragma GCC unroll 16
    for (int i = 0; i < 5; ++i)
      h[i] = _mm256_add_epi64(h[i], m[i]);
  }
  PolyLanesTimesPowers4(h, Powers);
  PolySumLanes4(h, H);
}

// The two-lane form of Poly1305Avx2: lanes advance by r^2, and only r^1 and r^2 are read, the
// first ten words of Powers. Blocks must be a positive multiple of 2, because the first 32 bytes
// are loaded before the count is tested and each turn takes two whole blocks. H is both input and
// output and stays partly reduced.
__attribute__((target("sse2"))) void Poly1305Sse2(uint32_t* H, const uint32_t* Powers, const uint8_t* Data,
                                                  int32_t Blocks)
{
  const __m128i mask = _mm_set1_epi64x(PolyMask);
  __m128i r[5], s[5], h[5];
#pragma GCC unroll 16
  for (int i = 0; i < 5; ++i) {
    r[i] = _mm_set1_epi64x(Powers[5 + i]);
    s[i] = _mm_set1_epi64x(static_cast<uint64_t>(Powers[5 + i]) * 5);
  }
  PolyLoad2(Data, h);
#pragma GCC unroll 16
  // The earlier accumulator goes into lane 0 with the first block, so it is multiplied by the same
  // powers as that block.
  for (int i = 0; i < 5; ++i)
    h[i] = _mm_add_epi64(h[i], _mm_set_epi64x(0, H[i]));
  for (int32_t b = 2; b < Blocks; b += 2) {
    HESTRA_POLY_MULREDUCE(__m128i, _mm_mul_epu32, _mm_add_epi64, _mm_srli_epi64, _mm_and_si128, _mm_slli_epi64, mask)
    __m128i m[5];
    PolyLoad2(Data + 16 * b, m);
#pragma GCC unroll 16
    for (int i = 0; i < 5; ++i)
      h[i] = _mm_add_epi64(h[i], m[i]);
  }
#pragma GCC unroll 16
  for (int i = 0; i < 5; ++i) {
    // Here r and s are reused for the closing step: lane 0, holding the older block of each pair,
    // gets r^2 and lane 1 gets r^1. After it the two lanes can be summed.
    r[i] = _mm_set_epi64x(Powers[i], Powers[5 + i]);
    s[i] = _mm_add_epi64(r[i], _mm_slli_epi64(r[i], 2));
  }
  HESTRA_POLY_MULREDUCE(__m128i, _mm_mul_epu32, _mm_add_epi64, _mm_srli_epi64, _mm_and_si128, _mm_slli_epi64, mask)
  alignas(16) uint64_t lanes[2];
  uint64_t sum[5];
#pragma GCC unroll 16
  for (int i = 0; i < 5; ++i) {
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes), h[i]);
    sum[i] = lanes[0] + lanes[1];
  }
  PolyNormalize(sum, H);
  secure_zero(lanes, sizeof lanes);
  secure_zero(sum, sizeof sum);
}

// GCC 12 warns about the undefined vector inside its own AVX-512 headers.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

// Eight blocks to eight lanes: the unpacks pair block i with block 4 + i,
// and the permutation puts the lanes back in block order.
__attribute__((target("avx512f"))) inline void PolyLoad8(const uint8_t* p, __m512i* m)
{
  const __m512i mask = _mm512_set1_epi64(PolyMask);
  // The unpacks give the blocks in the order 0, 4, 1, 5, 2, 6, 3, 7. Listed from lane 0 up, the
  // indices are 0, 2, 4, 6, 1, 3, 5, 7: first the even positions with blocks 0 to 3, then the odd
  // ones with blocks 4 to 7.
  const __m512i order = _mm512_set_epi64(7, 5, 3, 1, 6, 4, 2, 0);
  __m512i a = _mm512_loadu_si512(p);
  __m512i b = _mm512_loadu_si512(p + 64);
  __m512i lo = _mm512_permutexvar_epi64(order, _mm512_unpacklo_epi64(a, b));
  __m512i hi = _mm512_permutexvar_epi64(order, _mm512_unpackhi_epi64(a, b));
  m[0] = _mm512_and_si512(lo, mask);
  m[1] = _mm512_and_si512(_mm512_srli_epi64(lo, 26), mask);
  m[2] = _mm512_and_si512(_mm512_or_si512(_mm512_srli_epi64(lo, 52), _mm512_slli_epi64(hi, 12)), mask);
  m[3] = _mm512_and_si512(_mm512_srli_epi64(hi, 14), mask);
  // The high half starts at bit 64 and this limb at bit 104, hence the shift by 40. The constant
  // sets bit 128 in each of the eight lanes.
  m[4] = _mm512_or_si512(_mm512_srli_epi64(hi, 40), _mm512_set1_epi64(1 << 24));
}

// Eight lanes in 26-bit limbs, for processors with AVX-512F but without the 52-bit multiply-adds.
// Blocks must be a positive multiple of 8, since 128 bytes are loaded at once, and Powers must
// hold r^1 to r^8 in 40 words. The accumulator format is that of the AVX2 and SSE2 routines, so
// calls to them may follow one another on the same H.
__attribute__((target("avx512f"))) void Poly1305Avx512(uint32_t* H, const uint32_t* Powers, const uint8_t* Data,
                                                       int32_t Blocks)
{
  const __m512i mask = _mm512_set1_epi64(PolyMask);
  __m512i r[5], s[5], h[5];
#pragma GCC unroll 16
  for (int i = 0; i < 5; ++i) {
    r[i] = _mm512_set1_epi64(Powers[35 + i]);
    s[i] = _mm512_set1_epi64(static_cast<uint64_t>(Powers[35 + i]) * 5);
  }
  PolyLoad8(Data, h);
#pragma GCC unroll 16
  for (int i = 0; i < 5; ++i)
    h[i] = _mm512_add_epi64(h[i], _mm512_set_epi64(0, 0, 0, 0, 0, 0, 0, H[i]));
  for (int32_t b = 8; b < Blocks; b += 8) {
    HESTRA_POLY_MULREDUCE(__m512i, _mm512_mul_epu32, _mm512_add_epi64, _mm512_srli_epi64, _mm512_and_si512,
                          _mm512_slli_epi64, mask)
    __m512i m[5];
    PolyLoad8(Data + 16 * b, m);
#pragma GCC unroll 16
    for (int i = 0; i < 5; ++i)
      h[i] = _mm512_add_epi64(h[i], m[i]);
  }
#pragma GCC unroll 16
  for (int i = 0; i < 5; ++i) {
    // Arguments run from lane 7 down to lane 0, so lane 7 gets r^1 and lane 0 gets r^8. This
    // matches PolyLoad8, which puts the blocks in lane order; the 44-bit code below uses another
    // lane order and needs its own table.
    r[i] = _mm512_set_epi64(Powers[i], Powers[5 + i], Powers[10 + i], Powers[15 + i], Powers[20 + i], Powers[25 + i],
                            Powers[30 + i], Powers[35 + i]);
    s[i] = _mm512_add_epi64(r[i], _mm512_slli_epi64(r[i], 2));
  }
  HESTRA_POLY_MULREDUCE(__m512i, _mm512_mul_epu32, _mm512_add_epi64, _mm512_srli_epi64, _mm512_and_si512,
                        _mm512_slli_epi64, mask)
  uint64_t sum[5];
#pragma GCC unroll 16
  for (int i = 0; i < 5; ++i)
    sum[i] = static_cast<uint64_t>(_mm512_reduce_add_epi64(h[i]));
  // The eight-lane sums are still unreduced and may be about three bits wider than a limb; the
  // carry pass brings them back to 32-bit words.
  PolyNormalize(sum, H);
  secure_zero(sum, sizeof sum);
}

namespace {

// ---- Poly1305 on 44-bit limbs with 52-bit multiply-adds ----
//
// h = h0 + h1·2^44 + h2·2^88. The multiply-adds give the low and the high
// 52 bits of each 104-bit product; a high half belongs 2^8 above the next
// limb, and what passes 2^130 comes back times 5 (2^132 as 20, 2^140 as
// 5·2^10). Limbs stay below 2^45 between steps, far inside the 52 bits the
// instructions read.

constexpr uint64_t Poly44Mask = 0xfffffffffffULL;
// The top limb has 42 bits, since 88 + 42 = 130. Its carry is therefore a multiple of 2^130 and
// returns to limb 0 times 5, while the two lower limbs use the 44-bit mask.
constexpr uint64_t Poly42Mask = 0x3ffffffffffULL;

// Reads one 64-bit limb stored as two 32-bit words, the lower first. The table for the 44-bit
// routines spends six words on each power, so limb j of r^k has Index 3 (k - 1) + j; limb 1 of r^2
// is Index 4, words 8 and 9. The 26-bit routines use five words for each power, so the two kinds
// of table cannot be exchanged.
inline uint64_t PolyPowerWord(const uint32_t* Powers, int Index)
{
  return Powers[2 * Index] | (static_cast<uint64_t>(Powers[2 * Index + 1]) << 32);
}

// One multiplier for every lane: r0, r1, r2 and 20·r1, 20·r2.
struct TPoly44Key {
  // S1 and S2 are 20 r1 and 20 r2, for the products that land at 2^132 or above: 2^132 is 4 times
  // 2^130, which is 4 times 5. With limbs of 44 bits the factor 20 adds less than five bits, so
  // they still fit the 52 bits that the multiply-adds read.
  __m512i R0, R1, R2, S1, S2;
};

__attribute__((target("avx512f"))) inline __m512i Poly44Times20(__m512i v)
{
  // 20 v is formed as 16 v + 4 v, with no vector multiplication of 64-bit lanes.
  return _mm512_add_epi64(_mm512_slli_epi64(v, 4), _mm512_slli_epi64(v, 2));
}

__attribute__((target("avx512f"))) inline TPoly44Key Poly44Key(__m512i R0, __m512i R1, __m512i R2)
{
  return TPoly44Key{R0, R1, R2, Poly44Times20(R1), Poly44Times20(R2)};
}

// The same power of r in every lane (Power 1 .. 8).
__attribute__((target("avx512f"))) inline TPoly44Key Poly44Broadcast(const uint32_t* Powers, int Power)
{
  // Three limbs for each power, with r^1 at index 0: for Power 8 the base is 21, and limbs 21, 22
  // and 23 are read.
  int base = 3 * (Power - 1);
  return Poly44Key(_mm512_set1_epi64(static_cast<long long>(PolyPowerWord(Powers, base))),
                   _mm512_set1_epi64(static_cast<long long>(PolyPowerWord(Powers, base + 1))),
                   _mm512_set1_epi64(static_cast<long long>(PolyPowerWord(Powers, base + 2))));
}

// The lane order of Poly44Load8 is blocks 0, 4, 1, 5, 2, 6, 3, 7: the last
// step multiplies each lane by r to the power of the blocks that follow
// its block, plus one.
__attribute__((target("avx512f"))) inline TPoly44Key Poly44LanePowers(const uint32_t* Powers)
{
  __m512i limb[3];
  for (int j = 0; j < 3; ++j) {
    // Index 0 stays unused, so that p[k] is a limb of r^k and the list below can be read directly
    // as exponents.
    long long p[9];
    for (int k = 1; k <= 8; ++k)
      p[k] = static_cast<long long>(PolyPowerWord(Powers, 3 * (k - 1) + j));
    // From lane 0 up this is r^8, r^4, r^7, r^3, r^6, r^2, r^5, r^1 for blocks 0, 4, 1, 5, 2, 6,
    // 3, 7. Block 4, for instance, has three blocks after it and gets r^4. A change to the lane
    // order in Poly44Load8 must be repeated here.
    limb[j] = _mm512_set_epi64(p[1], p[5], p[2], p[6], p[3], p[7], p[4], p[8]);
  }
  return Poly44Key(limb[0], limb[1], limb[2]);
}

// Eight blocks with the 2^128 bit; lane 2k holds block k, lane 2k + 1 block
// k + 4.
__attribute__((target("avx512f"))) inline void Poly44Load8(const uint8_t* p, __m512i* m)
{
  const __m512i mask = _mm512_set1_epi64(static_cast<long long>(Poly44Mask));
  __m512i a = _mm512_loadu_si512(p);
  __m512i b = _mm512_loadu_si512(p + 64);
  // The interleaved lanes are used as they come, without the permutation of PolyLoad8. Lane order
  // makes no difference while the lanes all step by r^8, and Poly44LanePowers accounts for it at
  // the end.
  __m512i lo = _mm512_unpacklo_epi64(a, b);
  __m512i hi = _mm512_unpackhi_epi64(a, b);
  m[0] = _mm512_and_si512(lo, mask);
  // Limb 1 covers bits 44 to 87: the upper 20 bits of the low half, then 24 bits of the high half
  // moved up by 20. The mask cuts what lies above.
  m[1] = _mm512_and_si512(_mm512_or_si512(_mm512_srli_epi64(lo, 44), _mm512_slli_epi64(hi, 20)), mask);
  // Limb 2 starts at bit 88, which is bit 24 of the high half, so 40 bits remain. The added bit 40
  // is bit 88 + 40 = 128 of the block.
  m[2] = _mm512_or_si512(_mm512_srli_epi64(hi, 24), _mm512_set1_epi64(1LL << 40));
}

// h := h · k, partly reduced.
__attribute__((target("avx512f,avx512ifma"))) inline void Poly44MulReduce(__m512i* h, const TPoly44Key& k)
{
  const __m512i zero = _mm512_setzero_si512();
  const __m512i mask44 = _mm512_set1_epi64(static_cast<long long>(Poly44Mask));
  const __m512i mask42 = _mm512_set1_epi64(static_cast<long long>(Poly42Mask));
  // Limb j of the product takes h[i] times By[i][j].
  const __m512i By[3][3] = {{k.R0, k.R1, k.R2}, {k.S2, k.R0, k.R1}, {k.S1, k.S2, k.R0}};
  // The low and high halves are gathered in separate sums, since they have different weights.
  // Three halves of 52 bits make less than 2^54, so nothing overflows before the carries.
  __m512i lo[3] = {zero, zero, zero}, hi[3] = {zero, zero, zero};
#pragma GCC unroll 3
  for (int i = 0; i < 3; ++i) {
#pragma GCC unroll 3
    for (int j = 0; j < 3; ++j) {
      // By holds the wrap already: h[1] times r2 belongs at 2^132, so row 1 has S2 in column 0,
      // and h[2] times r2 at 2^176 is 2^44 times as much, so row 2 has S2 in column 1. Both
      // instructions read just the low 52 bits of their factors, so a limb that grew past that
      // would lose bits silently.
      lo[j] = _mm512_madd52lo_epu64(lo[j], h[i], By[i][j]);
      hi[j] = _mm512_madd52hi_epu64(hi[j], h[i], By[i][j]);
    }
  }
  __m512i l0 = lo[0], l1 = lo[1], l2 = lo[2], u0 = hi[0], u1 = hi[1], u2 = hi[2];
  // The high halves one limb up (times 2^8); the top one wraps as 5·2^10.
  l1 = _mm512_add_epi64(l1, _mm512_slli_epi64(u0, 8));
  l2 = _mm512_add_epi64(l2, _mm512_slli_epi64(u1, 8));
  // The high half of column 2 has the weight 2^(88 + 52) = 2^140, which is 2^10 times 2^130 and so
  // becomes 5 times 2^10 = 5120. The shifts by 12 and 10 add 4096 and 1024 times the value.
  l0 = _mm512_add_epi64(l0, _mm512_add_epi64(_mm512_slli_epi64(u2, 12), _mm512_slli_epi64(u2, 10)));
  __m512i c = _mm512_srli_epi64(l0, 44);
  l0 = _mm512_and_si512(l0, mask44);
  l1 = _mm512_add_epi64(l1, c);
  c = _mm512_srli_epi64(l1, 44);
  l1 = _mm512_and_si512(l1, mask44);
  l2 = _mm512_add_epi64(l2, c);
  // The last carry leaves at bit 130, hence 42 bits and not 44. Its fivefold goes into h[0]
  // without another carry pass, so h[0] may exceed 44 bits by a little; the room up to 52 bits
  // takes that and the next block added on top.
  c = _mm512_srli_epi64(l2, 42);
  h[2] = _mm512_and_si512(l2, mask42);
  h[0] = _mm512_add_epi64(l0, _mm512_add_epi64(c, _mm512_slli_epi64(c, 2)));
  h[1] = l1;
}

// The eight lanes summed into H.
__attribute__((target("avx512f"))) inline void Poly44Collect(const __m512i* h, uint64_t* H)
{
  // Adding across lanes is right only after the multiplication by Poly44LanePowers, when each
  // stream has its own weight. Eight limbs of about 44 bits need about 47, far from overflow.
  uint64_t s0 = static_cast<uint64_t>(_mm512_reduce_add_epi64(h[0]));
  uint64_t s1 = static_cast<uint64_t>(_mm512_reduce_add_epi64(h[1]));
  uint64_t s2 = static_cast<uint64_t>(_mm512_reduce_add_epi64(h[2]));
  uint64_t c = s0 >> 44;
  s0 &= Poly44Mask;
  s1 += c;
  c = s1 >> 44;
  s1 &= Poly44Mask;
  s2 += c;
  c = s2 >> 42;
  s2 &= Poly42Mask;
  // The carry out of bit 130 comes back times 5, and one more carry moves from limb 0 to limb 1.
  // H[1] can therefore end one above its 44 bits: the value is congruent but not fully reduced,
  // and a final reduction is still due before a tag is made.
  s0 += c * 5;
  c = s0 >> 44;
  s0 &= Poly44Mask;
  H[0] = s0;
  H[1] = s1 + c;
  H[2] = s2;
}

} // namespace

// Absorbs Blocks blocks, a positive multiple of 8, into H. Unlike the routines above, H is three
// limbs of 44, 44 and 42 bits in 64-bit words, and Powers is the table of six words for each
// power. An accumulator kept in 26-bit limbs has to be converted before it is passed here.
__attribute__((target("avx512f,avx512ifma"))) void Poly1305Ifma(uint64_t* H, const uint32_t* Powers,
                                                                const uint8_t* Data, int32_t Blocks)
{
  __m512i h[3];
  Poly44Load8(Data, h);
  // The earlier accumulator goes to lane 0, which holds block 0 in this lane order too, so it is
  // weighted like the first block.
  for (int i = 0; i < 3; ++i)
    h[i] = _mm512_add_epi64(h[i], _mm512_set_epi64(0, 0, 0, 0, 0, 0, 0, static_cast<long long>(H[i])));
  const TPoly44Key r8 = Poly44Broadcast(Powers, 8);
  for (int32_t b = 8; b < Blocks; b += 8) {
    Poly44MulReduce(h, r8);
    __m512i m[3];
    Poly44Load8(Data + 16 * b, m);
    for (int i = 0; i < 3; ++i)
      h[i] = _mm512_add_epi64(h[i], m[i]);
  }
  // The newest eight blocks have not been multiplied yet and the older ones lack their last
  // factor; one multiplication by the lane powers settles both. With 8 blocks it is the only
  // multiplication done.
  Poly44MulReduce(h, Poly44LanePowers(Powers));
  Poly44Collect(h, H);
}

#pragma GCC diagnostic pop

#undef HESTRA_POLY_MULREDUCE

// ---- Poly1305 on 64-bit limbs ----
//
// h is h0 + 2^64 h1 + 2^128 h2 with h2 a few bits, partly reduced; r is
// r0 + 2^64 r1, clamped, so that r1 is a multiple of four and 2^128 r1 is
// s1 = 5 r1 / 4 modulo 2^130 - 5. One block is four full products and two
// small ones on the integer multiplier, which the vector units leave idle.

namespace {

using TU128 = unsigned __int128;
constexpr uint64_t Poly26Mask = 0x3ffffff;

// The accumulator and the multiplier in 64-bit limbs, for work on the integer registers. H2 holds
// the few bits from 2^128 up and stays at most 4 between blocks. S1 is R1 + R1 / 4, which is exact
// only because the clamp clears the low two bits of R1; an unclamped r would give wrong products.
struct TPoly64 {
  uint64_t H0, H1, H2, R0, R1, S1;
};

// Folds the bits of h from 2^130 up into the low limb (times five).
__attribute__((always_inline)) inline void Poly64Fold(TPoly64& P)
{
  // The bits of H2 above the lowest two count multiples of 2^130. H2 without its low two bits is 4
  // times that count, so adding the count itself gives the factor 5. For H2 = 6 the count is 1, c
  // is 1 + 4 = 5, and H2 keeps 2.
  const uint64_t c = (P.H2 >> 2) + (P.H2 & ~uint64_t{3});
  P.H2 &= 3;
  TU128 t = static_cast<TU128>(P.H0) + c;
  P.H0 = static_cast<uint64_t>(t);
  t = static_cast<TU128>(P.H1) + static_cast<uint64_t>(t >> 64);
  P.H1 = static_cast<uint64_t>(t);
  // A carry can still reach H2 after it was cut to two bits, so H2 ends at 4 at most and not at 3.
  P.H2 += static_cast<uint64_t>(t >> 64);
}

// h := (h + block + 2^128) r, h2 at most 4 before and after: the four
// full products on MULX, h2 times r0 and s1 (h2 at most 6) on IMUL, and the
// bits from 2^130 up folded back times five. Written out, so that h and
// the partial products stay in registers beside the keystream's rounds.
__attribute__((always_inline)) inline void Poly64Block(TPoly64& P, const uint8_t* Block)
{
  uint64_t a0, a1, b0, b1, t0, t1;
  // The first three additions form one carry chain: the 1 is the 2^128 bit and takes in the carry
  // from h1. MULX and MOV leave the flags alone, but IMUL does not, so its two products stand
  // between finished chains. The clamp keeps r0 and r1 below 2^60, which gives the 128-bit sums
  // room to add without a lost carry. Product bits from 2^130 up are folded at the end as in
  // Poly64Fold. Memory is listed as clobbered because the block is read through a bare pointer.
  __asm__("addq (%[m]), %[h0]\n\t"
          "adcq 8(%[m]), %[h1]\n\t"
          "adcq $1, %[h2]\n\t"
          "movq %[h0], %%rdx\n\t"
          "mulxq %[r0], %[a0], %[a1]\n\t" // h0 r0
          "mulxq %[r1], %[b0], %[b1]\n\t" // h0 r1
          "movq %[h1], %%rdx\n\t"
          "mulxq %[s1], %[t0], %[t1]\n\t" // h1 s1
          "addq %[t0], %[a0]\n\t"
          "adcq %[t1], %[a1]\n\t"
          "mulxq %[r0], %[t0], %[t1]\n\t" // h1 r0
          "addq %[t0], %[b0]\n\t"
          "adcq %[t1], %[b1]\n\t"
          "movq %[h2], %[t0]\n\t"
          "imulq %[s1], %[t0]\n\t" // h2 s1
          "imulq %[r0], %[h2]\n\t" // h2 r0
          "addq %[t0], %[b0]\n\t"
          "adcq $0, %[b1]\n\t"
          "addq %[a1], %[b0]\n\t"
          "adcq %[b1], %[h2]\n\t" // h2 := bits from 2^128 up
          "movq %[h2], %[t0]\n\t"
          "movq %[h2], %[t1]\n\t"
          "andq $3, %[h2]\n\t"
          "andq $-4, %[t0]\n\t"
          "shrq $2, %[t1]\n\t"
          "addq %[t1], %[t0]\n\t" // 5 (h2 >> 2)
          "movq %[a0], %[h0]\n\t"
          "movq %[b0], %[h1]\n\t"
          "addq %[t0], %[h0]\n\t"
          "adcq $0, %[h1]\n\t"
          "adcq $0, %[h2]\n\t"
          : [h0] "+&r"(P.H0), [h1] "+&r"(P.H1), [h2] "+&r"(P.H2), [a0] "=&r"(a0), [a1] "=&r"(a1), [b0] "=&r"(b0),
            [b1] "=&r"(b1), [t0] "=&r"(t0), [t1] "=&r"(t1)
          : [m] "r"(Block), [r0] "r"(P.R0), [r1] "r"(P.R1), [s1] "r"(P.S1)
          : "rdx", "cc", "memory");
}

// From and to the 26-bit limbs the other routines keep (each below 2^32).
__attribute__((always_inline)) inline TPoly64 Poly64Load(const uint32_t* H, const uint32_t* R)
{
  TPoly64 p;
  // The limbs are added and not merged by OR, because an accumulator limb may exceed 26 bits and
  // its excess must carry into the next. If H[0] is 2^26 and H[1] is 1, the sum is 2^27, while an
  // OR would give 2^26.
  TU128 t = static_cast<TU128>(H[0]) + (static_cast<TU128>(H[1]) << 26) + (static_cast<TU128>(H[2]) << 52);
  p.H0 = static_cast<uint64_t>(t);
  // Limbs 3 and 4 start at bits 78 and 104, so they are shifted by 14 and 40 relative to bit 64.
  // What was left above bit 64 in the first sum is carried in here.
  t = (t >> 64) + (static_cast<TU128>(H[3]) << 14) + (static_cast<TU128>(H[4]) << 40);
  p.H1 = static_cast<uint64_t>(t);
  p.H2 = static_cast<uint64_t>(t >> 64);
  // Limbs of up to 32 bits can push the value past 2^130, so it is folded once to meet the bound
  // on H2 that Poly64Block expects.
  Poly64Fold(p);
  // For r an OR is enough as long as its limbs are below 2^26, because their bits then do not
  // overlap. R[2] covers bits 52 to 77 and is split: its low 12 bits end R0, and the remaining 14
  // begin R1.
  p.R0 = R[0] | (static_cast<uint64_t>(R[1]) << 26) | (static_cast<uint64_t>(R[2]) << 52);
  p.R1 = (R[2] >> 12) | (static_cast<uint64_t>(R[3]) << 14) | (static_cast<uint64_t>(R[4]) << 40);
  // Five quarters of R1. For R1 = 8 this is 8 + 2 = 10, standing for 2^128 times 8, which is 2
  // times 2^130.
  p.S1 = p.R1 + (p.R1 >> 2);
  return p;
}

__attribute__((always_inline)) inline void Poly64Store(TPoly64& P, uint32_t* H)
{
  // Folding first limits H2 to 4, so the last limb fits its 32-bit word. This is no full
  // reduction: a value between 2^130 - 5 and 2^130 stays as it is.
  Poly64Fold(P);
  H[0] = static_cast<uint32_t>(P.H0 & Poly26Mask);
  H[1] = static_cast<uint32_t>((P.H0 >> 26) & Poly26Mask);
  // Limb 2 takes the top 12 bits of H0 and the low 14 bits of H1, the reverse of the split made on
  // loading.
  H[2] = static_cast<uint32_t>(((P.H0 >> 52) | (P.H1 << 12)) & Poly26Mask);
  H[3] = static_cast<uint32_t>((P.H1 >> 14) & Poly26Mask);
  // H1 gives 24 bits and H2 goes above them without overlap. No mask is applied, so an H2 of 4 is
  // kept as bit 26 of this limb and not lost.
  H[4] = static_cast<uint32_t>((P.H1 >> 40) | (P.H2 << 24));
}

} // namespace

// Absorbs blocks one at a time with r^1 alone, so it takes any count and needs no table of powers:
// R is the five 26-bit limbs of the clamped r. Each step waits for the one before. With Blocks
// zero, H is just converted and back, which may change its limbs but not its value modulo 2^130 -
// 5.
__attribute__((target("bmi2"))) void Poly1305Mulx(uint32_t* H, const uint32_t* R, const uint8_t* Data, int32_t Blocks)
{
  TPoly64 p = Poly64Load(H, R);
  for (int32_t i = 0; i < Blocks; ++i)
    Poly64Block(p, Data + 16 * i);
  Poly64Store(p, H);
}

// ---- ChaCha20 ----

namespace {

// SSE2 has neither a rotation nor a byte shuffle, so each rotation is two shifts and an OR. N must
// lie between 1 and 31 for the two parts to make up a rotation.
template <int N> __attribute__((target("sse2"))) inline __m128i Rotl128(__m128i v)
{
  return _mm_or_si128(_mm_slli_epi32(v, N), _mm_srli_epi32(v, 32 - N));
}

template <int N> __attribute__((target("avx2"))) inline __m256i Rotl256(__m256i v)
{
  // Rotations by whole bytes are one byte shuffle.
  if constexpr (N == 16)
    return _mm256_shuffle_epi8(v, _mm256_set_epi8(13, 12, 15, 14, 9, 8, 11, 10, 5, 4, 7, 6, 1, 0, 3, 2, 13, 12, 15, 14,
                                                  9, 8, 11, 10, 5, 4, 7, 6, 1, 0, 3, 2));
  else if constexpr (N == 8)
    return _mm256_shuffle_epi8(v, _mm256_set_epi8(14, 13, 12, 15, 10, 9, 8, 11, 6, 5, 4, 7, 2, 1, 0, 3, 14, 13, 12, 15,
                                                  10, 9, 8, 11, 6, 5, 4, 7, 2, 1, 0, 3));
  else
    return _mm256_or_si256(_mm256_slli_epi32(v, N), _mm256_srli_epi32(v, 32 - N));
}

} // namespace

// One block with the four columns (then the diagonals) in the four lanes;
// ROT<N> rotates every lane left by N.
#define HESTRA_CHACHA_HALF(ROT, TurnB, TurnD)                                                                          \
  a = _mm_add_epi32(a, b);                                                                                             \
  d = ROT<16>(_mm_xor_si128(d, a));                                                                                    \
  c = _mm_add_epi32(c, d);                                                                                             \
  b = ROT<12>(_mm_xor_si128(b, c));                                                                                    \
  a = _mm_add_epi32(a, b);                                                                                             \
  d = ROT<8>(_mm_xor_si128(d, a));                                                                                     \
  c = _mm_add_epi32(c, d);                                                                                             \
  b = ROT<7>(_mm_xor_si128(b, c));                                                                                     \
  b = _mm_shuffle_epi32(b, TurnB);                                                                                     \
  c = _mm_shuffle_epi32(c, 0x4e);                                                                                      \
  d = _mm_shuffle_epi32(d, TurnD);
// Each row of four state words is one register, so the first half round runs the four column
// quarter rounds at once. The turns then move row b by one lane, c by two and d by three, so that
// lane 0 holds words 0, 5, 10 and 15, a diagonal; the second half turns them back. Ten passes make
// the 20 rounds. The input rows are added at the end, without which the rounds could be run
// backwards to the state.
#define HESTRA_CHACHA_BLOCK(Block, State, ROT)                                                                         \
  {                                                                                                                    \
    const __m128i* s = reinterpret_cast<const __m128i*>(State);                                                        \
    __m128i i0 = _mm_loadu_si128(s), i1 = _mm_loadu_si128(s + 1), i2 = _mm_loadu_si128(s + 2),                         \
            i3 = _mm_loadu_si128(s + 3);                                                                               \
    __m128i a = i0, b = i1, c = i2, d = i3;                                                                            \
    for (int r = 0; r < 10; ++r) {                                                                                     \
      HESTRA_CHACHA_HALF(ROT, 0x39, 0x93) /* columns, then to the diagonals */                                         \
      HESTRA_CHACHA_HALF(ROT, 0x93, 0x39) /* diagonals, then back */                                                   \
    }                                                                                                                  \
    __m128i* out = reinterpret_cast<__m128i*>(Block);                                                                  \
    _mm_storeu_si128(out, _mm_add_epi32(a, i0));                                                                       \
    _mm_storeu_si128(out + 1, _mm_add_epi32(b, i1));                                                                   \
    _mm_storeu_si128(out + 2, _mm_add_epi32(c, i2));                                                                   \
    _mm_storeu_si128(out + 3, _mm_add_epi32(d, i3));                                                                   \
  }

// Writes 64 bytes of keystream to Block and XORs nothing. State is only read, so the caller has to
// advance the counter in word 12 before asking for the next block. Neither pointer needs
// alignment.
__attribute__((target("sse2"))) void ChaChaBlockSse2(uint8_t* Block, const uint32_t* State)
{
  HESTRA_CHACHA_BLOCK(Block, State, Rotl128)
}

namespace {

// One rotate instruction in place of two shifts and an OR. On 128-bit registers it needs AVX-512VL
// besides AVX-512F, hence both targets.
template <int N> __attribute__((target("avx512f,avx512vl"))) inline __m128i Rotl128Vl(__m128i v)
{
  return _mm_rol_epi32(v, N);
}

} // namespace

// The four rows of one block.
struct TChaChaRows {
  // Row a holds words 0 to 3, b words 4 to 7, c words 8 to 11 and d words 12 to 15, so the block
  // counter sits in the lowest lane of d.
  __m128i a, b, c, d;
};

__attribute__((target("avx512f,avx512vl"))) inline void ChaChaDoubleRoundVl(TChaChaRows& k)
{
  // The half-round macro works on variables named a, b, c and d, so the rows are copied out and
  // put back. After both halves the rows are in column order again, and the function can be called
  // ten times in a row, with other work between the calls.
  __m128i a = k.a, b = k.b, c = k.c, d = k.d;
  HESTRA_CHACHA_HALF(Rotl128Vl, 0x39, 0x93)
  HESTRA_CHACHA_HALF(Rotl128Vl, 0x93, 0x39)
  k = TChaChaRows{a, b, c, d};
}

// Each rotation one instruction: the block is a chain of dependent steps,
// and this shortens it by a quarter.
__attribute__((target("avx512f,avx512vl"))) void ChaChaBlockAvx512(uint8_t* Block, const uint32_t* State)
{
  HESTRA_CHACHA_BLOCK(Block, State, Rotl128Vl)
}

#undef HESTRA_CHACHA_BLOCK

// The ChaCha quarter round on four entries of an array. The operations are parameters, so the same
// text serves for vectors with one block in each lane and for plain 32-bit words; ROT has to be a
// template that takes the rotation count.
#define HESTRA_QR(V, A, B, C, D, ADD, XOR, ROT)                                                                        \
  V[A] = ADD(V[A], V[B]);                                                                                              \
  V[D] = ROT<16>(XOR(V[D], V[A]));                                                                                     \
  V[C] = ADD(V[C], V[D]);                                                                                              \
  V[B] = ROT<12>(XOR(V[B], V[C]));                                                                                     \
  V[A] = ADD(V[A], V[B]);                                                                                              \
  V[D] = ROT<8>(XOR(V[D], V[A]));                                                                                      \
  V[C] = ADD(V[C], V[D]);                                                                                              \
  V[B] = ROT<7>(XOR(V[B], V[C]));

// Register x[i] holds word i of four consecutive blocks, so the quarter rounds need no turning of
// rows. Blocks must be a multiple of 4: each turn reads and rewrites 256 bytes whole, so a count
// of 5 would touch eight blocks. Data is XORed in place, and the same call therefore encrypts or
// decrypts.
__attribute__((target("sse2"))) void ChaCha4Sse2(uint8_t* Data, uint32_t* State, int32_t Blocks)
{
  for (int32_t done = 0; done < Blocks; done += 4, Data += 256) {
    __m128i x[16], o[16];
#pragma GCC unroll 16
    for (int i = 0; i < 16; ++i)
      o[i] = _mm_set1_epi32(static_cast<int>(State[i]));
    // Lane k works on counter State[12] + k. The offsets go into o and not just into x, because
    // the closing addition must add the same counters that entered the rounds.
    o[12] = _mm_add_epi32(o[12], _mm_set_epi32(3, 2, 1, 0));
#pragma GCC unroll 16
    for (int i = 0; i < 16; ++i)
      x[i] = o[i];
    for (int r = 0; r < 10; ++r) {
      HESTRA_QR(x, 0, 4, 8, 12, _mm_add_epi32, _mm_xor_si128, Rotl128)
      HESTRA_QR(x, 1, 5, 9, 13, _mm_add_epi32, _mm_xor_si128, Rotl128)
      HESTRA_QR(x, 2, 6, 10, 14, _mm_add_epi32, _mm_xor_si128, Rotl128)
      HESTRA_QR(x, 3, 7, 11, 15, _mm_add_epi32, _mm_xor_si128, Rotl128)
      HESTRA_QR(x, 0, 5, 10, 15, _mm_add_epi32, _mm_xor_si128, Rotl128)
      HESTRA_QR(x, 1, 6, 11, 12, _mm_add_epi32, _mm_xor_si128, Rotl128)
      HESTRA_QR(x, 2, 7, 8, 13, _mm_add_epi32, _mm_xor_si128, Rotl128)
      HESTRA_QR(x, 3, 4, 9, 14, _mm_add_epi32, _mm_xor_si128, Rotl128)
    }
#pragma GCC unroll 16
    for (int i = 0; i < 16; ++i)
      x[i] = _mm_add_epi32(x[i], o[i]);
// Transpose each group of four words back into the four blocks.
#pragma GCC unroll 16
    for (int grp = 0; grp < 4; ++grp) {
      // Group grp holds words 4 grp to 4 grp + 3, which are 16 bytes of each block at offset 16
      // grp. The 32-bit unpacks pair words 0 with 1 and 2 with 3, the 64-bit ones join the pairs:
      // b[0] becomes the four words of lane 0, that is of block 0, and b[3] those of block 3.
      __m128i w0 = x[4 * grp], w1 = x[4 * grp + 1], w2 = x[4 * grp + 2], w3 = x[4 * grp + 3];
      __m128i t0 = _mm_unpacklo_epi32(w0, w1), t1 = _mm_unpackhi_epi32(w0, w1);
      __m128i t2 = _mm_unpacklo_epi32(w2, w3), t3 = _mm_unpackhi_epi32(w2, w3);
      __m128i b[4] = {_mm_unpacklo_epi64(t0, t2), _mm_unpackhi_epi64(t0, t2), _mm_unpacklo_epi64(t1, t3),
                      _mm_unpackhi_epi64(t1, t3)};
#pragma GCC unroll 16
      for (int k = 0; k < 4; ++k) {
        __m128i* p = reinterpret_cast<__m128i*>(Data + 64 * k + 16 * grp);
        _mm_storeu_si128(p, _mm_xor_si128(_mm_loadu_si128(p), b[k]));
      }
    }
    // The counter wraps at 2^32 without a carry into word 13, so the caller has to limit how much
    // is processed under one nonce.
    State[12] += 4;
  }
}

namespace {

// The byte shuffles that rotate each 32-bit word left by 16 and by 8.
alignas(32) const uint8_t ChaChaRotations[64] = {
    2, 3, 0, 1, 6, 7, 4, 5, 10, 11, 8, 9,  14, 15, 12, 13, 2, 3, 0, 1, 6, 7, 4, 5, 10, 11, 8, 9,  14, 15, 12, 13,
    3, 0, 1, 2, 7, 4, 5, 6, 11, 8,  9, 10, 15, 12, 13, 14, 3, 0, 1, 2, 7, 4, 5, 6, 11, 8,  9, 10, 15, 12, 13, 14};

// One double round of eight blocks, two quarter rounds at a time step by
// step. The sixteen state words and the two temporaries of the rotations
// by 12 and 7 need more than the sixteen vector registers, and the
// compiler's own spills land inside the quarter rounds' chains; here two
// words at a time wait in Spill where the quarter rounds running never need
// them: words 10 and 15 (Spill[0], Spill[1]) through the first two columns,
// words 8 and 13 (Spill[2], Spill[3]) through the other two and the first
// two diagonals. Words 8 and 13 come in and go out in registers; 10 and 15
// stay in Spill[0] and Spill[1] between double rounds.
#define HESTRA_CHACHA8_COLUMNS_A                                                                                       \
  "vpaddd %[x4], %[x0], %[x0]\n\t"                                                                                     \
  "vpaddd %[x5], %[x1], %[x1]\n\t"                                                                                     \
  "vpxor %[x0], %[x12], %[x12]\n\t"                                                                                    \
  "vpxor %[x1], %[rb], %[rb]\n\t"                                                                                      \
  "vpshufb (%[k]), %[x12], %[x12]\n\t"                                                                                 \
  "vpshufb (%[k]), %[rb], %[rb]\n\t"                                                                                   \
  "vpaddd %[x12], %[ra], %[ra]\n\t"                                                                                    \
  "vpaddd %[rb], %[x9], %[x9]\n\t"                                                                                     \
  "vpxor %[ra], %[x4], %[x4]\n\t"                                                                                      \
  "vpsrld $20, %[x4], %%ymm14\n\t"                                                                                     \
  "vpslld $12, %[x4], %[x4]\n\t"                                                                                       \
  "vpor %%ymm14, %[x4], %[x4]\n\t"                                                                                     \
  "vpxor %[x9], %[x5], %[x5]\n\t"                                                                                      \
  "vpsrld $20, %[x5], %%ymm15\n\t"                                                                                     \
  "vpslld $12, %[x5], %[x5]\n\t"                                                                                       \
  "vpor %%ymm15, %[x5], %[x5]\n\t"                                                                                     \
  "vpaddd %[x4], %[x0], %[x0]\n\t"                                                                                     \
  "vpaddd %[x5], %[x1], %[x1]\n\t"                                                                                     \
  "vpxor %[x0], %[x12], %[x12]\n\t"                                                                                    \
  "vpxor %[x1], %[rb], %[rb]\n\t"                                                                                      \
  "vpshufb 32(%[k]), %[x12], %[x12]\n\t"                                                                               \
  "vpshufb 32(%[k]), %[rb], %[rb]\n\t"                                                                                 \
  "vpaddd %[x12], %[ra], %[ra]\n\t"                                                                                    \
  "vpaddd %[rb], %[x9], %[x9]\n\t"                                                                                     \
  "vpxor %[ra], %[x4], %[x4]\n\t"                                                                                      \
  "vpsrld $25, %[x4], %%ymm14\n\t"                                                                                     \
  "vpslld $7, %[x4], %[x4]\n\t"                                                                                        \
  "vpor %%ymm14, %[x4], %[x4]\n\t"                                                                                     \
  "vpxor %[x9], %[x5], %[x5]\n\t"                                                                                      \
  "vpsrld $25, %[x5], %%ymm15\n\t"                                                                                     \
  "vpslld $7, %[x5], %[x5]\n\t"                                                                                        \
  "vpor %%ymm15, %[x5], %[x5]\n\t"

// The columns 2, 6, 10, 14 and 3, 7, 11, 15. Words 8 and 13 are put away first, then ra and rb
// take words 10 and 15; loading before storing would destroy them. The aligned moves require Spill
// to lie on a 32-byte boundary. The register names of the operands no longer match the words they
// hold from here on.
#define HESTRA_CHACHA8_COLUMNS_B                                                                                       \
  "vmovdqa %[ra], 64(%[sp])\n\t"                                                                                       \
  "vmovdqa %[rb], 96(%[sp])\n\t"                                                                                       \
  "vmovdqa (%[sp]), %[ra]\n\t"                                                                                         \
  "vmovdqa 32(%[sp]), %[rb]\n\t"                                                                                       \
  "vpaddd %[x6], %[x2], %[x2]\n\t"                                                                                     \
  "vpaddd %[x7], %[x3], %[x3]\n\t"                                                                                     \
  "vpxor %[x2], %[x14], %[x14]\n\t"                                                                                    \
  "vpxor %[x3], %[rb], %[rb]\n\t"                                                                                      \
  "vpshufb (%[k]), %[x14], %[x14]\n\t"                                                                                 \
  "vpshufb (%[k]), %[rb], %[rb]\n\t"                                                                                   \
  "vpaddd %[x14], %[ra], %[ra]\n\t"                                                                                    \
  "vpaddd %[rb], %[x11], %[x11]\n\t"                                                                                   \
  "vpxor %[ra], %[x6], %[x6]\n\t"                                                                                      \
  "vpsrld $20, %[x6], %%ymm14\n\t"                                                                                     \
  "vpslld $12, %[x6], %[x6]\n\t"                                                                                       \
  "vpor %%ymm14, %[x6], %[x6]\n\t"                                                                                     \
  "vpxor %[x11], %[x7], %[x7]\n\t"                                                                                     \
  "vpsrld $20, %[x7], %%ymm15\n\t"                                                                                     \
  "vpslld $12, %[x7], %[x7]\n\t"                                                                                       \
  "vpor %%ymm15, %[x7], %[x7]\n\t"                                                                                     \
  "vpaddd %[x6], %[x2], %[x2]\n\t"                                                                                     \
  "vpaddd %[x7], %[x3], %[x3]\n\t"                                                                                     \
  "vpxor %[x2], %[x14], %[x14]\n\t"                                                                                    \
  "vpxor %[x3], %[rb], %[rb]\n\t"                                                                                      \
  "vpshufb 32(%[k]), %[x14], %[x14]\n\t"                                                                               \
  "vpshufb 32(%[k]), %[rb], %[rb]\n\t"                                                                                 \
  "vpaddd %[x14], %[ra], %[ra]\n\t"                                                                                    \
  "vpaddd %[rb], %[x11], %[x11]\n\t"                                                                                   \
  "vpxor %[ra], %[x6], %[x6]\n\t"                                                                                      \
  "vpsrld $25, %[x6], %%ymm14\n\t"                                                                                     \
  "vpslld $7, %[x6], %[x6]\n\t"                                                                                        \
  "vpor %%ymm14, %[x6], %[x6]\n\t"                                                                                     \
  "vpxor %[x11], %[x7], %[x7]\n\t"                                                                                     \
  "vpsrld $25, %[x7], %%ymm15\n\t"                                                                                     \
  "vpslld $7, %[x7], %[x7]\n\t"                                                                                        \
  "vpor %%ymm15, %[x7], %[x7]\n\t"

// The diagonals 0, 5, 10, 15 and 1, 6, 11, 12. They need words 10 and 15, which are still in ra
// and rb from the step before, so nothing is moved here; this is why these two diagonals come
// first.
#define HESTRA_CHACHA8_DIAGONALS_A                                                                                     \
  "vpaddd %[x5], %[x0], %[x0]\n\t"                                                                                     \
  "vpaddd %[x6], %[x1], %[x1]\n\t"                                                                                     \
  "vpxor %[x0], %[rb], %[rb]\n\t"                                                                                      \
  "vpxor %[x1], %[x12], %[x12]\n\t"                                                                                    \
  "vpshufb (%[k]), %[rb], %[rb]\n\t"                                                                                   \
  "vpshufb (%[k]), %[x12], %[x12]\n\t"                                                                                 \
  "vpaddd %[rb], %[ra], %[ra]\n\t"                                                                                     \
  "vpaddd %[x12], %[x11], %[x11]\n\t"                                                                                  \
  "vpxor %[ra], %[x5], %[x5]\n\t"                                                                                      \
  "vpsrld $20, %[x5], %%ymm14\n\t"                                                                                     \
  "vpslld $12, %[x5], %[x5]\n\t"                                                                                       \
  "vpor %%ymm14, %[x5], %[x5]\n\t"                                                                                     \
  "vpxor %[x11], %[x6], %[x6]\n\t"                                                                                     \
  "vpsrld $20, %[x6], %%ymm15\n\t"                                                                                     \
  "vpslld $12, %[x6], %[x6]\n\t"                                                                                       \
  "vpor %%ymm15, %[x6], %[x6]\n\t"                                                                                     \
  "vpaddd %[x5], %[x0], %[x0]\n\t"                                                                                     \
  "vpaddd %[x6], %[x1], %[x1]\n\t"                                                                                     \
  "vpxor %[x0], %[rb], %[rb]\n\t"                                                                                      \
  "vpxor %[x1], %[x12], %[x12]\n\t"                                                                                    \
  "vpshufb 32(%[k]), %[rb], %[rb]\n\t"                                                                                 \
  "vpshufb 32(%[k]), %[x12], %[x12]\n\t"                                                                               \
  "vpaddd %[rb], %[ra], %[ra]\n\t"                                                                                     \
  "vpaddd %[x12], %[x11], %[x11]\n\t"                                                                                  \
  "vpxor %[ra], %[x5], %[x5]\n\t"                                                                                      \
  "vpsrld $25, %[x5], %%ymm14\n\t"                                                                                     \
  "vpslld $7, %[x5], %[x5]\n\t"                                                                                        \
  "vpor %%ymm14, %[x5], %[x5]\n\t"                                                                                     \
  "vpxor %[x11], %[x6], %[x6]\n\t"                                                                                     \
  "vpsrld $25, %[x6], %%ymm15\n\t"                                                                                     \
  "vpslld $7, %[x6], %[x6]\n\t"                                                                                        \
  "vpor %%ymm15, %[x6], %[x6]\n\t"

// The diagonals 2, 7, 8, 13 and 3, 4, 9, 14. Words 10 and 15 go back to the first two slots, and
// words 8 and 13 return to ra and rb. The registers and the slots are then laid out as at the
// start of the double round, so that the next one can follow directly.
#define HESTRA_CHACHA8_DIAGONALS_B                                                                                     \
  "vmovdqa %[ra], (%[sp])\n\t"                                                                                         \
  "vmovdqa %[rb], 32(%[sp])\n\t"                                                                                       \
  "vmovdqa 64(%[sp]), %[ra]\n\t"                                                                                       \
  "vmovdqa 96(%[sp]), %[rb]\n\t"                                                                                       \
  "vpaddd %[x7], %[x2], %[x2]\n\t"                                                                                     \
  "vpaddd %[x4], %[x3], %[x3]\n\t"                                                                                     \
  "vpxor %[x2], %[rb], %[rb]\n\t"                                                                                      \
  "vpxor %[x3], %[x14], %[x14]\n\t"                                                                                    \
  "vpshufb (%[k]), %[rb], %[rb]\n\t"                                                                                   \
  "vpshufb (%[k]), %[x14], %[x14]\n\t"                                                                                 \
  "vpaddd %[rb], %[ra], %[ra]\n\t"                                                                                     \
  "vpaddd %[x14], %[x9], %[x9]\n\t"                                                                                    \
  "vpxor %[ra], %[x7], %[x7]\n\t"                                                                                      \
  "vpsrld $20, %[x7], %%ymm14\n\t"                                                                                     \
  "vpslld $12, %[x7], %[x7]\n\t"                                                                                       \
  "vpor %%ymm14, %[x7], %[x7]\n\t"                                                                                     \
  "vpxor %[x9], %[x4], %[x4]\n\t"                                                                                      \
  "vpsrld $20, %[x4], %%ymm15\n\t"                                                                                     \
  "vpslld $12, %[x4], %[x4]\n\t"                                                                                       \
  "vpor %%ymm15, %[x4], %[x4]\n\t"                                                                                     \
  "vpaddd %[x7], %[x2], %[x2]\n\t"                                                                                     \
  "vpaddd %[x4], %[x3], %[x3]\n\t"                                                                                     \
  "vpxor %[x2], %[rb], %[rb]\n\t"                                                                                      \
  "vpxor %[x3], %[x14], %[x14]\n\t"                                                                                    \
  "vpshufb 32(%[k]), %[rb], %[rb]\n\t"                                                                                 \
  "vpshufb 32(%[k]), %[x14], %[x14]\n\t"                                                                               \
  "vpaddd %[rb], %[ra], %[ra]\n\t"                                                                                     \
  "vpaddd %[x14], %[x9], %[x9]\n\t"                                                                                    \
  "vpxor %[ra], %[x7], %[x7]\n\t"                                                                                      \
  "vpsrld $25, %[x7], %%ymm14\n\t"                                                                                     \
  "vpslld $7, %[x7], %[x7]\n\t"                                                                                        \
  "vpor %%ymm14, %[x7], %[x7]\n\t"                                                                                     \
  "vpxor %[x9], %[x4], %[x4]\n\t"                                                                                      \
  "vpsrld $25, %[x4], %%ymm15\n\t"                                                                                     \
  "vpslld $7, %[x4], %[x4]\n\t"                                                                                        \
  "vpor %%ymm15, %[x4], %[x4]\n\t"

// Fourteen vectors are tied to registers and ymm14 and ymm15 serve as temporaries, which uses up
// all sixteen. Entries 10 and 15 of x are missing on purpose: their current values live in Spill,
// and the copies in x are stale until the group macro reloads them. The memory clobber is needed
// because Spill is reached through a pointer. The flags are untouched, as these are vector
// instructions only.
#define HESTRA_CHACHA8_OPERANDS                                                                                        \
  : [x0] "+x"(x[0]), [x1] "+x"(x[1]), [x2] "+x"(x[2]), [x3] "+x"(x[3]), [x4] "+x"(x[4]), [x5] "+x"(x[5]), \
  [x6] "+x"(x[6]), [x7] "+x"(x[7]), [x9] "+x"(x[9]), [x11] "+x"(x[11]), [x12] "+x"(x[12]), [x14] "+x"(x[14]), \
  [ra] "+x"(x[8]), [rb] "+x"(x[13]) \
  : [sp] "r"(Spill), [k] "r"(ChaChaRotations) \
  : "xmm14", "xmm15", "memory"

__attribute__((target("avx2"), always_inline)) inline void ChaCha8DoubleRound(__m256i* x, __m256i* Spill)
{
  // One asm statement for the whole double round, so the compiler cannot place a load or store of
  // its own between the steps.
  __asm__(HESTRA_CHACHA8_COLUMNS_A HESTRA_CHACHA8_COLUMNS_B HESTRA_CHACHA8_DIAGONALS_A HESTRA_CHACHA8_DIAGONALS_B
              HESTRA_CHACHA8_OPERANDS);
}

// The same in its four steps (two quarter rounds each), with Between(k)
// after step k: integer work that the out-of-order core runs beside the
// vector chains, in pieces small enough for its window.
template <typename TBetween>
__attribute__((target("avx2"), always_inline)) inline void ChaCha8DoubleRoundWith(__m256i* x, __m256i* Spill,
                                                                                  TBetween&& Between)
{
  // The four statements must run in this order, as each hands ra and rb to the next. Between the
  // second and the fourth, x[8] and x[13] really contain words 10 and 15, so Between must not use
  // x or Spill. It is called with 0 to 3, once after each step.
  __asm__(HESTRA_CHACHA8_COLUMNS_A HESTRA_CHACHA8_OPERANDS);
  Between(0);
  __asm__(HESTRA_CHACHA8_COLUMNS_B HESTRA_CHACHA8_OPERANDS);
  Between(1);
  __asm__(HESTRA_CHACHA8_DIAGONALS_A HESTRA_CHACHA8_OPERANDS);
  Between(2);
  __asm__(HESTRA_CHACHA8_DIAGONALS_B HESTRA_CHACHA8_OPERANDS);
  Between(3);
}

#undef HESTRA_CHACHA8_COLUMNS_A
#undef HESTRA_CHACHA8_COLUMNS_B
#undef HESTRA_CHACHA8_DIAGONALS_A
#undef HESTRA_CHACHA8_DIAGONALS_B
#undef HESTRA_CHACHA8_OPERANDS

} // namespace

// Eight blocks at Data with the counter State[12] (not advanced); Round
// is the double round (on x and spill), r its number; After runs after
// the last.
#define HESTRA_CHACHA8_GROUP_ROUNDS(Data, State, Round, After, SpillAt)                                                \
  {                                                                                                                    \
    const __m256i lanes = _mm256_set_epi32(7, 6, 5, 4, 3, 2, 1, 0);                                                    \
    __m256i x[16];                                                                                                     \
    _Pragma("GCC unroll 16") for (int i = 0; i < 16; ++i) x[i] = _mm256_set1_epi32(static_cast<int>(State[i]));        \
    x[12] = _mm256_add_epi32(x[12], lanes);                                                                            \
    __m256i spillHere[4];                                                                                              \
    __m256i* const spill = (SpillAt) != nullptr ? (SpillAt) : spillHere;                                               \
    spill[0] = x[10];                                                                                                  \
    spill[1] = x[15];                                                                                                  \
    for (int r = 0; r < 10; ++r) {                                                                                     \
      Round                                                                                                            \
    }                                                                                                                  \
    After x[10] = spill[0];                                                                                            \
    x[15] = spill[1];                                                                                                  \
    _Pragma("GCC unroll 16") for (int i = 0; i < 16; ++i) x[i] =                                                       \
        _mm256_add_epi32(x[i], _mm256_set1_epi32(static_cast<int>(State[i])));                                         \
    x[12] = _mm256_add_epi32(x[12], lanes);                                                                            \
    /* Words 0-7 and 8-15 of every block: 4x4 transposes inside each 128-bit */                                        \
    /* lane, then the lanes recombined. */                                                                             \
    _Pragma("GCC unroll 2") for (int half = 0; half < 2; ++half)                                                       \
    {                                                                                                                  \
      __m256i u[4], v[4];                                                                                              \
      _Pragma("GCC unroll 2") for (int side = 0; side < 2; ++side)                                                     \
      {                                                                                                                \
        const __m256i* w = x + 8 * half + 4 * side;                                                                    \
        __m256i t0 = _mm256_unpacklo_epi32(w[0], w[1]), t1 = _mm256_unpackhi_epi32(w[0], w[1]);                        \
        __m256i t2 = _mm256_unpacklo_epi32(w[2], w[3]), t3 = _mm256_unpackhi_epi32(w[2], w[3]);                        \
        __m256i* dst = side == 0 ? u : v;                                                                              \
        dst[0] = _mm256_unpacklo_epi64(t0, t2);                                                                        \
        dst[1] = _mm256_unpackhi_epi64(t0, t2);                                                                        \
        dst[2] = _mm256_unpacklo_epi64(t1, t3);                                                                        \
        dst[3] = _mm256_unpackhi_epi64(t1, t3);                                                                        \
      }                                                                                                                \
      _Pragma("GCC unroll 4") for (int k = 0; k < 4; ++k)                                                              \
      {                                                                                                                \
        __m256i lo = _mm256_permute2x128_si256(u[k], v[k], 0x20); /* block k */                                        \
        __m256i hi = _mm256_permute2x128_si256(u[k], v[k], 0x31); /* block k + 4 */                                    \
        __m256i* p0 = reinterpret_cast<__m256i*>(Data + 64 * k + 32 * half);                                           \
        __m256i* p1 = reinterpret_cast<__m256i*>(Data + 64 * (k + 4) + 32 * half);                                     \
        _mm256_storeu_si256(p0, _mm256_xor_si256(_mm256_loadu_si256(p0), lo));                                         \
        _mm256_storeu_si256(p1, _mm256_xor_si256(_mm256_loadu_si256(p1), hi));                                         \
      }                                                                                                                \
    }                                                                                                                  \
  }

// The same with Between after each double round, in the shadow of the
// vector work.
#define HESTRA_CHACHA8_GROUP(Data, State, Between)                                                                     \
  HESTRA_CHACHA8_GROUP_ROUNDS(Data, State, ChaCha8DoubleRound(x, spill); Between, , nullptr)

// XORs eight blocks a turn, 512 bytes, with one block in each 32-bit lane. Blocks must be a
// multiple of 8, since a turn is never cut short.
__attribute__((target("avx2"))) void ChaCha8Avx2(uint8_t* Data, uint32_t* State, int32_t Blocks)
{
  for (int32_t done = 0; done < Blocks; done += 8, Data += 512) {
    // No work is passed to run between the rounds, and the null spill address makes the macro use
    // its own four vectors. It takes the counter from State[12] and leaves it unchanged, so the
    // addition after it is what moves the next turn to fresh keystream.
    HESTRA_CHACHA8_GROUP(Data, State, )
    State[12] += 8;
  }
}

namespace {

// This and the two helpers after it let HESTRA_QR run on single 32-bit words. Unsigned addition
// wraps modulo 2^32, as ChaCha requires.
inline uint32_t AddWord(uint32_t a, uint32_t b)
{
  return a + b;
}
inline uint32_t XorWord(uint32_t a, uint32_t b)
{
  return a ^ b;
}
template <int N> inline uint32_t RotlWord(uint32_t v)
{
  // N must be 1 to 31, because a shift of a 32-bit word by 32 is undefined; the quarter round uses
  // 16, 12, 8 and 7.
  return (v << N) | (v >> (32 - N));
}

} // namespace

// The key block (counter 0) on the integer units, a double round after each
// of the first eight blocks' double rounds: its chain of dependent steps,
// which alone would take as long as a group of eight, hides behind the
// vector work.
__attribute__((target("avx2"))) void ChaCha8KeyAvx2(uint8_t* Data, uint32_t* State, uint8_t* KeyBlock)
{
  uint32_t key[16];
#pragma GCC unroll 16
  for (int i = 0; i < 16; ++i)
    key[i] = State[i];
  // The extra block shares key and nonce with the data blocks and differs in its counter alone.
  // State itself keeps its counter, which is the one of the first data block and must not be 0, or
  // that block would reuse the keystream of the key block.
  key[12] = 0;
  // The statement in braces is a full scalar double round, four columns and then four diagonals.
  // The macro repeats it after each of its ten vector double rounds, so the key block has had its
  // 20 rounds when the macro ends.
  HESTRA_CHACHA8_GROUP(
      Data, State,
      {HESTRA_QR(key, 0, 4, 8, 12, AddWord, XorWord, RotlWord) HESTRA_QR(key, 1, 5, 9, 13, AddWord, XorWord, RotlWord)
           HESTRA_QR(key, 2, 6, 10, 14, AddWord, XorWord, RotlWord) HESTRA_QR(
               key, 3, 7, 11, 15, AddWord, XorWord, RotlWord) HESTRA_QR(key, 0, 5, 10, 15, AddWord, XorWord, RotlWord)
               HESTRA_QR(key, 1, 6, 11, 12, AddWord, XorWord, RotlWord)
                   HESTRA_QR(key, 2, 7, 8, 13, AddWord, XorWord, RotlWord)
                       HESTRA_QR(key, 3, 4, 9, 14, AddWord, XorWord, RotlWord)})
#pragma GCC unroll 16
  for (int i = 0; i < 16; ++i) {
    // The closing addition uses the input of this block, whose word 12 was 0 and not State[12].
    // Adding State[12] there would give a block that belongs to no counter.
    const uint32_t w = key[i] + (i == 12 ? 0 : State[i]);
    // The words are stored in the byte order of the processor, which on x86 is the little-endian
    // order that ChaCha specifies; memcpy lets KeyBlock have any alignment.
    std::memcpy(KeyBlock + 4 * i, &w, 4);
  }
  // The working words would give away the key block, which supplies the Poly1305 key, so they are
  // wiped before returning.
  secure_zero(key, sizeof key);
  State[12] += 8;
}

__attribute__((target("avx2"))) void ChaCha16KeyAvx2(uint8_t* Data, uint32_t* State, uint8_t* KeyBlock)
{
  // The order matters: the first call uses the counter as given and moves it on by 8, and the
  // second continues from there with the next 512 bytes. Together they cover 1024 bytes, which
  // must all be present.
  ChaCha8KeyAvx2(Data, State, KeyBlock);
  ChaCha8Avx2(Data + 512, State, 8);
}

// The keystream of eight blocks at a time on the vector units and Poly1305
// of 512 bytes on the integer multiplier in the same loop: 32 blocks of 16
// bytes, three in each of the ten double rounds and two after. Opening
// authenticates each group before its XOR; sealing, one group behind.
__attribute__((target("avx2,bmi2"))) void ChaCha20Poly1305Avx2(uint8_t* Data, uint32_t* State, int32_t Blocks,
                                                               uint32_t* H, const uint32_t* R, bool Encrypting,
                                                               const uint8_t* Behind, bool AbsorbLast)
{
  TPoly64 p = Poly64Load(H, R);
  // Room to place four 32-byte vectors at any 32-byte step within a page: the largest offset is
  // 4064, and 4064 + 128 still fits in 4224.
  alignas(32) __m256i spillArea[(4096 + 128) / 32];
  // Blocks should be a multiple of 8, as a remainder is neither encrypted nor authenticated here.
  const int32_t groups = Blocks / 8;
  for (int32_t g = 0; g < groups; ++g) {
    uint8_t* d = Data + 512 * g;
    // Poly1305 has to see ciphertext. When opening, that is the current group, read before the
    // XOR. When sealing, the current group is still plaintext, so the one before it is taken; for
    // the first group this is Behind, the 512 bytes of ciphertext an earlier call left unabsorbed,
    // or null if there are none. Behind is ignored when opening.
    const uint8_t* src = !Encrypting ? d : g >= 1 ? d - 512 : Behind;
    if (src == nullptr) {
      // Nothing waits to be absorbed, so the group is encrypted alone and H keeps its value. This
      // can happen just once in a call, for the first group when sealing.
      HESTRA_CHACHA8_GROUP(d, State, )
    } else {
      // Three blocks in each double round, after its first three steps (no
      // branch inside the rounds), and the last two beside the final
      // additions and transposes.
      auto step = [&](int k) __attribute__((always_inline))
      {
        // The fourth gap of each double round stays empty, so ten double rounds take 30 blocks, or
        // 480 bytes. src then points at the last two blocks of the group. It is captured by
        // reference, so the advance is seen outside the lambda.
        if (k < 3) {
          Poly64Block(p, src);
          src += 16;
        }
      };
      // The spilled words sit half a page (modulo 4 KiB) from the blocks
      // Poly1305 reads, so that no load of either waits on a store of the
      // other whose address merely shares the low twelve bits.
      const uintptr_t want = (reinterpret_cast<uintptr_t>(src) + 2048) & 4095;
      const uintptr_t base = reinterpret_cast<uintptr_t>(spillArea);
      // The distance from base to the wanted place is taken modulo 4096 and rounded down to 32,
      // which keeps the vectors aligned for VMOVDQA. If src ends in 0x100 and base in 0xf00, the
      // wanted ending is 0x900, the distance 0xa00, and base + 0xa00 does end in 0x900.
      __m256i* const at = reinterpret_cast<__m256i*>(base + (((want - base) & 4095) & ~uintptr_t{31}));
      // The last two Poly1305 blocks are passed as the work after the rounds, which the macro runs
      // before it XORs the keystream. When opening this is essential: src lies in the group being
      // decrypted, and after the XOR it would hold plaintext.
      HESTRA_CHACHA8_GROUP_ROUNDS(d, State, ChaCha8DoubleRoundWith(x, spill, step);, Poly64Block(p, src);
                                  Poly64Block(p, src + 16);, at)
    }
    State[12] += 8;
  }
  // Sealing runs one group behind, so the last group's ciphertext has not been absorbed when the
  // loop ends. With AbsorbLast it is done here, 32 blocks without vector work beside them. Without
  // it the caller still owes these 512 bytes to Poly1305, for instance by passing them as Behind
  // in the next call.
  if (Encrypting && AbsorbLast && groups >= 1)
    for (int32_t i = 0; i < 32; ++i)
      Poly64Block(p, Data + 512 * (groups - 1) + 16 * i);
  Poly64Store(p, H);
}

#undef HESTRA_CHACHA8_GROUP
#undef HESTRA_CHACHA8_GROUP_ROUNDS
#undef HESTRA_QR

// Sixteen blocks at once, one block per 32-bit lane of the 512-bit
// registers; the rotations are single instructions and the 32 registers hold
// the state without spilling.

// GCC's 512-bit intrinsics start from an undefined register value, which its
// flow analysis reports as uninitialised.
#pragma GCC diagnostic push
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#endif

// The quarter round on sixteen blocks, working on named variables and not on an array. AVX-512F
// has a rotate instruction for 32-bit lanes, so no temporaries are needed for the shifts.
#define HESTRA_QR512(A, B, C, D)                                                                                       \
  A = _mm512_add_epi32(A, B);                                                                                          \
  D = _mm512_rol_epi32(_mm512_xor_si512(D, A), 16);                                                                    \
  C = _mm512_add_epi32(C, D);                                                                                          \
  B = _mm512_rol_epi32(_mm512_xor_si512(B, C), 12);                                                                    \
  A = _mm512_add_epi32(A, B);                                                                                          \
  D = _mm512_rol_epi32(_mm512_xor_si512(D, A), 8);                                                                     \
  C = _mm512_add_epi32(C, D);                                                                                          \
  B = _mm512_rol_epi32(_mm512_xor_si512(B, C), 7);

// Words 4G .. 4G + 3 of the sixteen blocks: after the transposes inside the
// 128-bit lanes, U[k] holds in lane L those words of block 4L + k.
__attribute__((target("avx512f"))) inline void ChaCha16Group(__m512i W0, __m512i W1, __m512i W2, __m512i W3, __m512i* U)
{
  // The unpacks work inside each 128-bit lane, where 32-bit element k belongs to block 4L + k.
  // Pairing words first and then pairs gathers the four words of one block; lane 2 of U[1], for
  // example, holds those of block 9.
  __m512i t0 = _mm512_unpacklo_epi32(W0, W1), t1 = _mm512_unpackhi_epi32(W0, W1);
  __m512i t2 = _mm512_unpacklo_epi32(W2, W3), t3 = _mm512_unpackhi_epi32(W2, W3);
  U[0] = _mm512_unpacklo_epi64(t0, t2);
  U[1] = _mm512_unpackhi_epi64(t0, t2);
  U[2] = _mm512_unpacklo_epi64(t1, t3);
  U[3] = _mm512_unpackhi_epi64(t1, t3);
}

__attribute__((target("avx512f"))) inline __m512i ChaChaWord16(const uint32_t* State, int i)
{
  // One state word repeated in the sixteen lanes; the blocks differ only in the counter offsets
  // that the chunk macro adds to word 12.
  return _mm512_set1_epi32(static_cast<int>(State[i]));
}
// A short name for use inside the chunk macro. It picks up State from the scope where it is
// expanded, and it is undefined again below because so common a name would clash elsewhere.
#define word(i) ChaChaWord16(State, i)

// One group of sixteen blocks at Data with the counter State[12] (then
// advanced by 16); Between runs after each double round, with r its number.
#define HESTRA_CHACHA16_CHUNK(Data, State, Between)                                                                    \
  {                                                                                                                    \
    const __m512i lanes = _mm512_set_epi32(15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0);                      \
    __m512i x0 = word(0), x1 = word(1), x2 = word(2), x3 = word(3);                                                    \
    __m512i x4 = word(4), x5 = word(5), x6 = word(6), x7 = word(7);                                                    \
    __m512i x8 = word(8), x9 = word(9), x10 = word(10), x11 = word(11);                                                \
    __m512i x12 = _mm512_add_epi32(word(12), lanes), x13 = word(13), x14 = word(14), x15 = word(15);                   \
    for (int r = 0; r < 10; ++r) {                                                                                     \
      HESTRA_QR512(x0, x4, x8, x12)                                                                                    \
      HESTRA_QR512(x1, x5, x9, x13)                                                                                    \
      HESTRA_QR512(x2, x6, x10, x14)                                                                                   \
      HESTRA_QR512(x3, x7, x11, x15)                                                                                   \
      HESTRA_QR512(x0, x5, x10, x15)                                                                                   \
      HESTRA_QR512(x1, x6, x11, x12)                                                                                   \
      HESTRA_QR512(x2, x7, x8, x13)                                                                                    \
      HESTRA_QR512(x3, x4, x9, x14)                                                                                    \
      Between                                                                                                          \
    }                                                                                                                  \
    __m512i g[4][4];                                                                                                   \
    ChaCha16Group(_mm512_add_epi32(x0, word(0)), _mm512_add_epi32(x1, word(1)), _mm512_add_epi32(x2, word(2)),         \
                  _mm512_add_epi32(x3, word(3)), g[0]);                                                                \
    ChaCha16Group(_mm512_add_epi32(x4, word(4)), _mm512_add_epi32(x5, word(5)), _mm512_add_epi32(x6, word(6)),         \
                  _mm512_add_epi32(x7, word(7)), g[1]);                                                                \
    ChaCha16Group(_mm512_add_epi32(x8, word(8)), _mm512_add_epi32(x9, word(9)), _mm512_add_epi32(x10, word(10)),       \
                  _mm512_add_epi32(x11, word(11)), g[2]);                                                              \
    ChaCha16Group(_mm512_add_epi32(x12, _mm512_add_epi32(word(12), lanes)), _mm512_add_epi32(x13, word(13)),           \
                  _mm512_add_epi32(x14, word(14)), _mm512_add_epi32(x15, word(15)), g[3]);                             \
    /* Lane L of g[G][j] is the 16-byte row G of block 4L + j: a 4x4 */                                                \
    /* transpose of 128-bit lanes gathers each block. */                                                               \
    _Pragma("GCC unroll 4") for (int j = 0; j < 4; ++j)                                                                \
    {                                                                                                                  \
      __m512i t0 = _mm512_shuffle_i32x4(g[0][j], g[1][j], 0x44); /* g0 L0, L1, g1 L0, L1 */                            \
      __m512i t1 = _mm512_shuffle_i32x4(g[0][j], g[1][j], 0xee); /* g0 L2, L3, g1 L2, L3 */                            \
      __m512i t2 = _mm512_shuffle_i32x4(g[2][j], g[3][j], 0x44);                                                       \
      __m512i t3 = _mm512_shuffle_i32x4(g[2][j], g[3][j], 0xee);                                                       \
      __m512i b[4] = {_mm512_shuffle_i32x4(t0, t2, 0x88), _mm512_shuffle_i32x4(t0, t2, 0xdd),                          \
                      _mm512_shuffle_i32x4(t1, t3, 0x88), _mm512_shuffle_i32x4(t1, t3, 0xdd)};                         \
      _Pragma("GCC unroll 4") for (int l = 0; l < 4; ++l)                                                              \
      {                                                                                                                \
        uint8_t* p = (Data) + 64 * (4 * l + j);                                                                        \
        _mm512_storeu_si512(p, _mm512_xor_si512(_mm512_loadu_si512(p), b[l]));                                         \
      }                                                                                                                \
    }                                                                                                                  \
    State[12] += 16;                                                                                                   \
  }

// XORs sixteen blocks a turn, so Blocks must be a multiple of 16. Unlike the eight-block macro,
// the chunk macro advances State[12] itself, and a further addition here would skip keystream. In
// its last shuffles, 0x88 takes elements 0 and 2 of both sources and 0xdd elements 1 and 3, which
// collects rows 0 to 3 of one block in order.
__attribute__((target("avx512f"))) void ChaCha16Avx512(uint8_t* Data, uint32_t* State, int32_t Blocks)
{
  for (int32_t done = 0; done < Blocks; done += 16, Data += 1024)
    HESTRA_CHACHA16_CHUNK(Data, State, )
}

// The keystream and Poly1305 of the ciphertext in one pass over each group
// of sixteen blocks: the eight Poly1305 steps of 128 bytes run between the
// double rounds, where they use the multipliers while the rounds use the
// adders. Encrypting, the steps take the group before (already
// ciphertext; for the first group, Behind); decrypting, the group itself,
// read before it is overwritten.
__attribute__((target("avx512f,avx512ifma"))) void ChaCha20Poly1305Ifma(uint8_t* Data, uint32_t* State, int32_t Blocks,
                                                                        uint64_t* H, const uint32_t* Powers,
                                                                        bool Encrypting, const uint8_t* Behind,
                                                                        bool AbsorbLast)
{
  // Lanes advance by r^8 for each 128 bytes. Powers is the table of 44-bit limbs, and H has three
  // limbs, as for Poly1305Ifma.
  const TPoly44Key r8 = Poly44Broadcast(Powers, 8);
  __m512i h[3];
  // The earlier accumulator waits in lane 0 for the first block to be added; the other lanes start
  // at zero.
  for (int i = 0; i < 3; ++i)
    h[i] = _mm512_set_epi64(0, 0, 0, 0, 0, 0, 0, static_cast<long long>(H[i]));
  bool first = true;
  auto step = [&](const uint8_t* p) __attribute__((target("avx512f,avx512ifma")))
  {
    // The first eight blocks are added to the accumulator without a multiplication, just as
    // Poly1305Ifma loads them before its loop. Multiplying here too would give the earlier
    // accumulator a factor r^8 too many. Over n steps there are n - 1 multiplications by r^8, and
    // the lane powers at the end supply the last one.
    if (!first)
      Poly44MulReduce(h, r8);
    first = false;
    __m512i m[3];
    Poly44Load8(p, m);
    for (int i = 0; i < 3; ++i)
      h[i] = _mm512_add_epi64(h[i], m[i]);
  };
  // When sealing, the ciphertext that waits to be absorbed: first the 1024 bytes at Behind, if
  // given, then the group just finished.
  const uint8_t* lagging = Encrypting ? Behind : nullptr;
  for (int32_t done = 0; done < Blocks; done += 16, Data += 1024) {
    const uint8_t* poly = Encrypting ? lagging : Data;
    // Double rounds 0 to 7 each take 128 bytes, together the 1024 of a group, and the last two
    // have no Poly1305 work. The steps are therefore over before the macro XORs its keystream,
    // which opening depends on, since it reads the very group that is about to be overwritten.
    if (poly != nullptr)
      HESTRA_CHACHA16_CHUNK(Data, State, if (r < 8) step(poly + 128 * r);)
    else
      HESTRA_CHACHA16_CHUNK(Data, State, )
    lagging = Data;
  }
  // After sealing, the last group is still unabsorbed, and this adds it in eight steps. If
  // AbsorbLast is false the group is left to the caller, who can hand it over as Behind. Opening
  // has nothing left to do at this point, as it absorbs each group in its own turn.
  if (Encrypting && lagging != nullptr && AbsorbLast)
    for (int j = 0; j < 8; ++j)
      step(lagging + 128 * j);
  // This is the case when sealing without Behind and without AbsorbLast over a single group. H
  // must then stay as it was: the closing multiplication would weight it by r^8 although no block
  // had been added.
  if (first) // nothing absorbed
    return;
  // Gives each lane its closing power, r^8 for block 0 of the newest eight down to r^1 for block
  // 7, and then sums the lanes into H. Another call may continue from that value.
  Poly44MulReduce(h, Poly44LanePowers(Powers));
  Poly44Collect(h, H);
}

// One group of sixteen blocks, and beside it the block of counter 0 (the
// Poly1305 key) into KeyBlock: a chain of dependent steps that fits in the
// gaps of the sixteen independent lanes.
__attribute__((target("avx512f,avx512vl"))) void ChaCha16KeyAvx512(uint8_t* Data, uint32_t* State, uint8_t* KeyBlock)
{
  const __m128i* s = reinterpret_cast<const __m128i*>(State);
  // The mask clears the lowest lane of the last row, word 12, so this block runs with counter 0
  // while the sixteen data blocks use State[12] and up. The counter in State must therefore not
  // reach 0 for the data, or the keystream of the key block would be used twice.
  const TChaChaRows in{_mm_loadu_si128(s), _mm_loadu_si128(s + 1), _mm_loadu_si128(s + 2),
                       _mm_and_si128(_mm_loadu_si128(s + 3), _mm_set_epi32(-1, -1, -1, 0))};
  TChaChaRows k = in;
  // One double round of the extra block follows each of the ten vector double rounds, so it is
  // complete when the macro ends. The macro also XORs 1024 bytes at Data and advances State[12] by
  // 16.
  HESTRA_CHACHA16_CHUNK(Data, State, ChaChaDoubleRoundVl(k);)
  __m128i* out = reinterpret_cast<__m128i*>(KeyBlock);
  // Adds the rows that entered the rounds, with word 12 as 0, and writes the 64 bytes of the key
  // block. The copy in in is used because State holds the data counter and has already moved on.
  _mm_storeu_si128(out, _mm_add_epi32(k.a, in.a));
  _mm_storeu_si128(out + 1, _mm_add_epi32(k.b, in.b));
  _mm_storeu_si128(out + 2, _mm_add_epi32(k.c, in.c));
  _mm_storeu_si128(out + 3, _mm_add_epi32(k.d, in.d));
}

#undef HESTRA_CHACHA16_CHUNK
#undef HESTRA_CHACHA_HALF
#undef word
#undef HESTRA_QR512
#pragma GCC diagnostic pop

} // namespace HestraCpu

#endif
