#include "Hestra/crypto/Hestra.Crypto.Cpu.h"

#include "Hestra/crypto/Hestra.Crypto.Montgomery.h"
#include "Hestra/crypto/Hestra.Crypto.Mulx.h"
#include "Hestra/crypto/Hestra.Crypto.X25519.h"

#include "Base/Base.Types.h"

#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#define HESTRA_X86 1
#include <cpuid.h>
#include <immintrin.h>
#endif

// ---- detection ----

TCpuProbe SystemCpuProbe()
{
  TCpuProbe probe;
#ifdef HESTRA_X86
  probe.CpuId = [](uint32_t Leaf, uint32_t Subleaf) {
    TCpuIdResult r;
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (__get_cpuid_count(Leaf, Subleaf, &a, &b, &c, &d)) {
      r.Eax = a;
      r.Ebx = b;
      r.Ecx = c;
      r.Edx = d;
    }
    return r;
  };
  probe.XGetBV0 = []() -> uint64_t {
    uint32_t lo, hi;
    __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
    return (static_cast<uint64_t>(hi) << 32) | lo;
  };
#else
  probe.CpuId = [](uint32_t, uint32_t) { return TCpuIdResult{}; };
  probe.XGetBV0 = []() -> uint64_t { return 0; };
#endif
  return probe;
}

TCpuFeatures DetectCpuFeatures(const TCpuProbe& Probe)
{
  TCpuFeatures f;
  if (!Probe.CpuId)
    return f;
  uint32_t maxLeaf = Probe.CpuId(0, 0).Eax;
  if (maxLeaf == 0)
    return f;
  TCpuIdResult l1 = Probe.CpuId(1, 0);
  auto bit = [](uint32_t v, int n) { return ((v >> n) & 1) != 0; };
  f.SSE2 = bit(l1.Edx, 26);
  f.SSSE3 = bit(l1.Ecx, 9);
  f.SSE41 = bit(l1.Ecx, 19);
  f.AESNI = bit(l1.Ecx, 25);
  f.PCLMULQDQ = bit(l1.Ecx, 1);
  bool avxState = false, avx512State = false;
  if (bit(l1.Ecx, 27) && bit(l1.Ecx, 28) && Probe.XGetBV0) {
    uint64_t xcr0 = Probe.XGetBV0();
    avxState = (xcr0 & 6) == 6;
    // SSE and AVX state, the mask registers and both halves of the 512-bit
    // register file.
    avx512State = (xcr0 & 0xe6) == 0xe6;
  }
  if (maxLeaf >= 7) {
    TCpuIdResult l7 = Probe.CpuId(7, 0);
    f.SHA = bit(l7.Ebx, 29);
    f.AVX2 = bit(l7.Ebx, 5) && avxState;
    f.VAES = bit(l7.Ecx, 9) && avxState;
    f.VPCLMULQDQ = bit(l7.Ecx, 10) && avxState;
    f.BMI2 = bit(l7.Ebx, 8);
    f.ADX = bit(l7.Ebx, 19);
    // AVX512F stands for the foundation with the VL forms of its instructions.
    f.AVX512F = bit(l7.Ebx, 16) && bit(l7.Ebx, 31) && avx512State;
    f.AVX512IFMA = f.AVX512F && bit(l7.Ebx, 21);
  }
  return f;
}

const TCpuFeatures& GetDetectedCpuFeatures()
{
  static const TCpuFeatures Features = DetectCpuFeatures(SystemCpuProbe());
  return Features;
}

#ifdef HESTRA_X86

extern const uint32_t Sha256K[64];
extern const uint64_t Sha512K[80];

namespace HestraCpu {

// ---- AES ----

__attribute__((target("aes,sse2"))) void AesEncryptNi(uint8_t* Block, const uint8_t* RoundKeys, int32_t Rounds)
{
  const __m128i* rk = reinterpret_cast<const __m128i*>(RoundKeys);
  __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(Block));
  b = _mm_xor_si128(b, _mm_loadu_si128(rk));
  for (int i = 1; i < Rounds; ++i)
    b = _mm_aesenc_si128(b, _mm_loadu_si128(rk + i));
  b = _mm_aesenclast_si128(b, _mm_loadu_si128(rk + Rounds));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(Block), b);
}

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

template <int N>
__attribute__((target("aes,sse4.1,ssse3"))) inline void AesCtr32Group(uint8_t* Data, __m128i Prefix, uint32_t& Ctr,
                                                                    const __m128i* rk, int32_t Rounds)
{
  __m128i b[N];
  __m128i k = _mm_loadu_si128(rk);
  #pragma GCC unroll 16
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
  uint32_t be = __builtin_bswap32(ctr);
  std::memcpy(Counter + 12, &be, 4);
}

// ---- Poly1305 ----
//
// Lanes of h in 26-bit limbs, one 64-bit lane per block stream; each step
// multiplies every lane by r^lanes and adds the next blocks, and the last
// step multiplies lane j by r^(lanes - j) before the lanes are summed.

namespace {

constexpr uint64_t PolyMask = 0x3ffffff;

inline void PolyNormalize(const uint64_t* Sum, uint32_t* H)
{
  uint64_t h0 = Sum[0], h1 = Sum[1], h2 = Sum[2], h3 = Sum[3], h4 = Sum[4];
  uint64_t c = h0 >> 26; h0 &= PolyMask;
  h1 += c; c = h1 >> 26; h1 &= PolyMask;
  h2 += c; c = h2 >> 26; h2 &= PolyMask;
  h3 += c; c = h3 >> 26; h3 &= PolyMask;
  h4 += c; c = h4 >> 26; h4 &= PolyMask;
  h0 += c * 5; c = h0 >> 26; h0 &= PolyMask;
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
  __m256i lo = _mm256_permute4x64_epi64(_mm256_unpacklo_epi64(a, b), 0xd8);
  __m256i hi = _mm256_permute4x64_epi64(_mm256_unpackhi_epi64(a, b), 0xd8);
  m[0] = _mm256_and_si256(lo, mask);
  m[1] = _mm256_and_si256(_mm256_srli_epi64(lo, 26), mask);
  m[2] = _mm256_and_si256(_mm256_or_si256(_mm256_srli_epi64(lo, 52), _mm256_slli_epi64(hi, 12)), mask);
  m[3] = _mm256_and_si256(_mm256_srli_epi64(hi, 14), mask);
  m[4] = _mm256_or_si256(_mm256_srli_epi64(hi, 40), _mm256_set1_epi64x(1 << 24));
}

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

#define HESTRA_POLY_MULREDUCE(V, MUL, ADD, SRL, AND, SLL, MASK)                                      \
  {                                                                                                   \
    V d0 = ADD(ADD(ADD(ADD(MUL(h[0], r[0]), MUL(h[1], s[4])), MUL(h[2], s[3])), MUL(h[3], s[2])),    \
               MUL(h[4], s[1]));                                                                      \
    V d1 = ADD(ADD(ADD(ADD(MUL(h[0], r[1]), MUL(h[1], r[0])), MUL(h[2], s[4])), MUL(h[3], s[3])),    \
               MUL(h[4], s[2]));                                                                      \
    V d2 = ADD(ADD(ADD(ADD(MUL(h[0], r[2]), MUL(h[1], r[1])), MUL(h[2], r[0])), MUL(h[3], s[4])),    \
               MUL(h[4], s[3]));                                                                      \
    V d3 = ADD(ADD(ADD(ADD(MUL(h[0], r[3]), MUL(h[1], r[2])), MUL(h[2], r[1])), MUL(h[3], r[0])),    \
               MUL(h[4], s[4]));                                                                      \
    V d4 = ADD(ADD(ADD(ADD(MUL(h[0], r[4]), MUL(h[1], r[3])), MUL(h[2], r[2])), MUL(h[3], r[1])),    \
               MUL(h[4], r[0]));                                                                      \
    /* Carries in two interleaved chains: 0->1->2->3->4 and 3->4->0->1. */                          \
    V c = SRL(d0, 26); h[0] = AND(d0, MASK); d1 = ADD(d1, c);                                         \
    V e = SRL(d3, 26); h[3] = AND(d3, MASK); d4 = ADD(d4, e);                                         \
    c = SRL(d1, 26); h[1] = AND(d1, MASK); d2 = ADD(d2, c);                                           \
    e = SRL(d4, 26); h[4] = AND(d4, MASK); h[0] = ADD(h[0], ADD(e, SLL(e, 2)));                       \
    c = SRL(d2, 26); h[2] = AND(d2, MASK); h[3] = ADD(h[3], c);                                       \
    e = SRL(h[0], 26); h[0] = AND(h[0], MASK); h[1] = ADD(h[1], e);                                   \
    c = SRL(h[3], 26); h[3] = AND(h[3], MASK); h[4] = ADD(h[4], c);                                   \
  }

// Lane j of h times the power at P + 5 (3 - j) (P holds four powers of r
// as five limbs each, the lowest first), reduced.
__attribute__((target("avx2"))) inline void PolyLanesTimesPowers4(__m256i* h, const uint32_t* P)
{
  const __m256i mask = _mm256_set1_epi64x(PolyMask);
  __m256i r[5], s[5];
#pragma GCC unroll 16
  for (int i = 0; i < 5; ++i) {
    r[i] = _mm256_set_epi64x(P[i], P[5 + i], P[10 + i], P[15 + i]);
    s[i] = _mm256_add_epi64(r[i], _mm256_slli_epi64(r[i], 2));
  }
  HESTRA_POLY_MULREDUCE(__m256i, _mm256_mul_epu32, _mm256_add_epi64, _mm256_srli_epi64, _mm256_and_si256,
                        _mm256_slli_epi64, mask)
}

// The sum of the four lanes into H, carried.
__attribute__((target("avx2"))) inline void PolySumLanes4(const __m256i* h, uint32_t* H)
{
  alignas(32) uint64_t lanes[4];
  uint64_t sum[5];
#pragma GCC unroll 16
  for (int i = 0; i < 5; ++i) {
    _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), h[i]);
    sum[i] = lanes[0] + lanes[1] + lanes[2] + lanes[3];
  }
  PolyNormalize(sum, H);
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
    r[i] = _mm256_set1_epi64x(Powers[35 + i]);
    s[i] = _mm256_set1_epi64x(static_cast<uint64_t>(Powers[35 + i]) * 5);
  }
  PolyLoad4(Data, ha);
  PolyLoad4(Data + 64, hb);
#pragma GCC unroll 16
  for (int i = 0; i < 5; ++i)
    ha[i] = _mm256_add_epi64(ha[i], _mm256_set_epi64x(0, 0, 0, H[i]));
  for (int32_t b = 8; b < Blocks; b += 8) {
    {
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
  PolyLanesTimesPowers4(ha, Powers + 20);
  PolyLanesTimesPowers4(hb, Powers);
#pragma GCC unroll 16
  for (int i = 0; i < 5; ++i)
    ha[i] = _mm256_add_epi64(ha[i], hb[i]);
  PolySumLanes4(ha, H);
}

} // namespace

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
    r[i] = _mm256_set1_epi64x(Powers[15 + i]);
    s[i] = _mm256_set1_epi64x(static_cast<uint64_t>(Powers[15 + i]) * 5);
  }
  PolyLoad4(Data, h);
  #pragma GCC unroll 16
  for (int i = 0; i < 5; ++i)
    h[i] = _mm256_add_epi64(h[i], _mm256_set_epi64x(0, 0, 0, H[i]));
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
  for (int i = 0; i < 5; ++i)
    h[i] = _mm_add_epi64(h[i], _mm_set_epi64x(0, H[i]));
  for (int32_t b = 2; b < Blocks; b += 2) {
    HESTRA_POLY_MULREDUCE(__m128i, _mm_mul_epu32, _mm_add_epi64, _mm_srli_epi64, _mm_and_si128, _mm_slli_epi64,
                          mask)
    __m128i m[5];
    PolyLoad2(Data + 16 * b, m);
    #pragma GCC unroll 16
    for (int i = 0; i < 5; ++i)
      h[i] = _mm_add_epi64(h[i], m[i]);
  }
  #pragma GCC unroll 16
  for (int i = 0; i < 5; ++i) {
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
  const __m512i order = _mm512_set_epi64(7, 5, 3, 1, 6, 4, 2, 0);
  __m512i a = _mm512_loadu_si512(p);
  __m512i b = _mm512_loadu_si512(p + 64);
  __m512i lo = _mm512_permutexvar_epi64(order, _mm512_unpacklo_epi64(a, b));
  __m512i hi = _mm512_permutexvar_epi64(order, _mm512_unpackhi_epi64(a, b));
  m[0] = _mm512_and_si512(lo, mask);
  m[1] = _mm512_and_si512(_mm512_srli_epi64(lo, 26), mask);
  m[2] = _mm512_and_si512(_mm512_or_si512(_mm512_srli_epi64(lo, 52), _mm512_slli_epi64(hi, 12)), mask);
  m[3] = _mm512_and_si512(_mm512_srli_epi64(hi, 14), mask);
  m[4] = _mm512_or_si512(_mm512_srli_epi64(hi, 40), _mm512_set1_epi64(1 << 24));
}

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
    r[i] = _mm512_set_epi64(Powers[i], Powers[5 + i], Powers[10 + i], Powers[15 + i], Powers[20 + i],
                            Powers[25 + i], Powers[30 + i], Powers[35 + i]);
    s[i] = _mm512_add_epi64(r[i], _mm512_slli_epi64(r[i], 2));
  }
  HESTRA_POLY_MULREDUCE(__m512i, _mm512_mul_epu32, _mm512_add_epi64, _mm512_srli_epi64, _mm512_and_si512,
                        _mm512_slli_epi64, mask)
  uint64_t sum[5];
  #pragma GCC unroll 16
  for (int i = 0; i < 5; ++i)
    sum[i] = static_cast<uint64_t>(_mm512_reduce_add_epi64(h[i]));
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
constexpr uint64_t Poly42Mask = 0x3ffffffffffULL;

inline uint64_t PolyPowerWord(const uint32_t* Powers, int Index)
{
  return Powers[2 * Index] | (static_cast<uint64_t>(Powers[2 * Index + 1]) << 32);
}

// One multiplier for every lane: r0, r1, r2 and 20·r1, 20·r2.
struct TPoly44Key {
  __m512i R0, R1, R2, S1, S2;
};

__attribute__((target("avx512f"))) inline __m512i Poly44Times20(__m512i v)
{
  return _mm512_add_epi64(_mm512_slli_epi64(v, 4), _mm512_slli_epi64(v, 2));
}

__attribute__((target("avx512f"))) inline TPoly44Key Poly44Key(__m512i R0, __m512i R1, __m512i R2)
{
  return TPoly44Key{R0, R1, R2, Poly44Times20(R1), Poly44Times20(R2)};
}

// The same power of r in every lane (Power 1 .. 8).
__attribute__((target("avx512f"))) inline TPoly44Key Poly44Broadcast(const uint32_t* Powers, int Power)
{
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
    long long p[9];
    for (int k = 1; k <= 8; ++k)
      p[k] = static_cast<long long>(PolyPowerWord(Powers, 3 * (k - 1) + j));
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
  __m512i lo = _mm512_unpacklo_epi64(a, b);
  __m512i hi = _mm512_unpackhi_epi64(a, b);
  m[0] = _mm512_and_si512(lo, mask);
  m[1] = _mm512_and_si512(_mm512_or_si512(_mm512_srli_epi64(lo, 44), _mm512_slli_epi64(hi, 20)), mask);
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
  __m512i lo[3] = {zero, zero, zero}, hi[3] = {zero, zero, zero};
  #pragma GCC unroll 3
  for (int i = 0; i < 3; ++i) {
    #pragma GCC unroll 3
    for (int j = 0; j < 3; ++j) {
      lo[j] = _mm512_madd52lo_epu64(lo[j], h[i], By[i][j]);
      hi[j] = _mm512_madd52hi_epu64(hi[j], h[i], By[i][j]);
    }
  }
  __m512i l0 = lo[0], l1 = lo[1], l2 = lo[2], u0 = hi[0], u1 = hi[1], u2 = hi[2];
  // The high halves one limb up (times 2^8); the top one wraps as 5·2^10.
  l1 = _mm512_add_epi64(l1, _mm512_slli_epi64(u0, 8));
  l2 = _mm512_add_epi64(l2, _mm512_slli_epi64(u1, 8));
  l0 = _mm512_add_epi64(l0, _mm512_add_epi64(_mm512_slli_epi64(u2, 12), _mm512_slli_epi64(u2, 10)));
  __m512i c = _mm512_srli_epi64(l0, 44);
  l0 = _mm512_and_si512(l0, mask44);
  l1 = _mm512_add_epi64(l1, c);
  c = _mm512_srli_epi64(l1, 44);
  l1 = _mm512_and_si512(l1, mask44);
  l2 = _mm512_add_epi64(l2, c);
  c = _mm512_srli_epi64(l2, 42);
  h[2] = _mm512_and_si512(l2, mask42);
  h[0] = _mm512_add_epi64(l0, _mm512_add_epi64(c, _mm512_slli_epi64(c, 2)));
  h[1] = l1;
}

// The eight lanes summed into H.
__attribute__((target("avx512f"))) inline void Poly44Collect(const __m512i* h, uint64_t* H)
{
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
  s0 += c * 5;
  c = s0 >> 44;
  s0 &= Poly44Mask;
  H[0] = s0;
  H[1] = s1 + c;
  H[2] = s2;
}

} // namespace

__attribute__((target("avx512f,avx512ifma"))) void Poly1305Ifma(uint64_t* H, const uint32_t* Powers,
                                                                const uint8_t* Data, int32_t Blocks)
{
  __m512i h[3];
  Poly44Load8(Data, h);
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
  Poly44MulReduce(h, Poly44LanePowers(Powers));
  Poly44Collect(h, H);
}

#pragma GCC diagnostic pop

#undef HESTRA_POLY_MULREDUCE

// ---- GHASH ----

namespace {

// Shifts the 256-bit carry-less product hi:lo left by one bit (the field
// numbers its bits from the most significant end) and reduces it modulo
// x^128 + x^7 + x^2 + x + 1.
__attribute__((target("pclmul,ssse3"))) inline __m128i GhashReduce(__m128i lo, __m128i hi)
{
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
  __m128i t1 = _mm_slli_epi32(lo, 31);
  __m128i t2 = _mm_slli_epi32(lo, 30);
  __m128i t3 = _mm_slli_epi32(lo, 25);
  t1 = _mm_xor_si128(t1, t2);
  t1 = _mm_xor_si128(t1, t3);
  __m128i t4 = _mm_srli_si128(t1, 4);
  t1 = _mm_slli_si128(t1, 12);
  lo = _mm_xor_si128(lo, t1);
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
  lo = _mm_xor_si128(lo, _mm_clmulepi64_si128(a, b, 0x00));
  mid = _mm_xor_si128(mid, _mm_clmulepi64_si128(a, b, 0x10));
  mid = _mm_xor_si128(mid, _mm_clmulepi64_si128(a, b, 0x01));
  hi = _mm_xor_si128(hi, _mm_clmulepi64_si128(a, b, 0x11));
}

} // namespace

__attribute__((target("pclmul,ssse3"))) void GhashMultiplyClmul(uint8_t* X, const uint8_t* H)
{
  const __m128i swap = _mm_set_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
  __m128i a = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(X)), swap);
  __m128i b = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(H)), swap);
  __m128i lo = _mm_setzero_si128(), mid = _mm_setzero_si128(), hi = _mm_setzero_si128();
  ClmulAccumulate(a, b, lo, mid, hi);
  lo = _mm_xor_si128(lo, _mm_slli_si128(mid, 8));
  hi = _mm_xor_si128(hi, _mm_srli_si128(mid, 8));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(X), _mm_shuffle_epi8(GhashReduce(lo, hi), swap));
}

__attribute__((target("pclmul,ssse3"))) void GhashUpdate4Clmul(uint8_t* Y, const uint8_t* Blocks, const uint8_t* HPowers)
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
__attribute__((target("aes,pclmul,sse4.1,ssse3"))) void AesGcmStitchedNi(uint8_t* Data, int32_t Blocks, uint8_t* Counter,
                                                                          const uint8_t* RoundKeys, int32_t Rounds,
                                                                          uint8_t* Y, const uint8_t* HPowers,
                                                                          bool Encrypting)
{
  const __m128i swap = _mm_set_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
  const __m128i* rk = reinterpret_cast<const __m128i*>(RoundKeys);
  __m128i prefix = _mm_loadu_si128(reinterpret_cast<const __m128i*>(Counter));
  uint32_t ctr;
  std::memcpy(&ctr, Counter + 12, 4);
  ctr = __builtin_bswap32(ctr);
  __m128i y = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(Y)), swap);
  __m128i h[8];
  #pragma GCC unroll 16
  for (int k = 0; k < 8; ++k)
    h[k] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(HPowers + 16 * k)), swap);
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
        c[i] = _mm_loadu_si128(p + i);
        __m128i x = _mm_shuffle_epi8(c[i], swap);
        if (i == 0)
          x = _mm_xor_si128(x, y);
        ClmulAccumulate(x, h[i], lo, mid, hi);
        b[i] = _mm_aesenc_si128(b[i], _mm_loadu_si128(rk + 1));
      }
      for (int r = 2; r < Rounds; ++r) {
        __m128i k = _mm_loadu_si128(rk + r);
        #pragma GCC unroll 16
        for (int i = 0; i < 8; ++i)
          b[i] = _mm_aesenc_si128(b[i], k);
      }
    } else {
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
  __m256i t = _mm256_xor_si256(_mm512_maskz_extracti64x4_epi64(0xF, v, 0), _mm512_maskz_extracti64x4_epi64(0xF, v, 1));
  return _mm_xor_si128(_mm256_castsi256_si128(t), _mm256_extracti128_si256(t, 1));
}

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
  for (int k = 0; k < 4; ++k)
    h[k] = SwapLanes512(_mm512_loadu_si512(HPowers + 64 * k), swap256);
  for (int32_t g = 0; g < Blocks; g += 16) {
    uint8_t* p = Data + 16 * g;
    __m512i b[4], c[4];
    #pragma GCC unroll 4
    for (int k = 0; k < 4; ++k) {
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
    const __m512i y512 = _mm512_inserti32x4(_mm512_setzero_si512(), y, 0);
    if (!Encrypting) {
      // The ciphertext is at hand: authenticate it while the key stream runs.
      #pragma GCC unroll 4
      for (int k = 0; k < 4; ++k) {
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
    __m128i l = FoldLanes512(lo), m = FoldLanes512(mid), u = FoldLanes512(hi);
    l = _mm_xor_si128(l, _mm_slli_si128(m, 8));
    u = _mm_xor_si128(u, _mm_srli_si128(m, 8));
    y = GhashReduce(l, u);
  }
  _mm_storeu_si128(reinterpret_cast<__m128i*>(Y), _mm_shuffle_epi8(y, swap));
  uint32_t be = __builtin_bswap32(ctr);
  std::memcpy(Counter + 12, &be, 4);
  secure_zero(keys, sizeof keys);
}

// ---- AES-GCM on VAES and VPCLMULQDQ in 256-bit registers ----

namespace {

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
  __m256i x = _mm256_shuffle_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(Src + 32 * K)), Swap);
  if (K == 0)
    x = _mm256_xor_si256(x, _mm256_zextsi128_si256(Y));
  lo = _mm256_xor_si256(lo, _mm256_clmulepi64_epi128(x, H[K], 0x00));
  mid = _mm256_xor_si256(
      mid, _mm256_xor_si256(_mm256_clmulepi64_epi128(x, H[K], 0x10), _mm256_clmulepi64_epi128(x, H[K], 0x01)));
  hi = _mm256_xor_si256(hi, _mm256_clmulepi64_epi128(x, H[K], 0x11));
}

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
  ctr = _mm256_add_epi32(ctr, _mm256_set_epi32(0, 0, 0, 2, 0, 0, 0, 1));
  const __m256i two = _mm256_set_epi32(0, 0, 0, 2, 0, 0, 0, 2);
  __m128i y = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(Y)), swap);

  for (int32_t g = 0; g < Blocks; g += 16) {
    uint8_t* p = Data + 16 * g;
    const uint8_t* hashing = Encrypting ? (g > 0 ? p - 256 : nullptr) : p;
    __m256i b[8];
#pragma GCC unroll 8
    for (int k = 0; k < 8; ++k) {
      b[k] = _mm256_xor_si256(_mm256_shuffle_epi8(ctr, swap256), keys[0]);
      ctr = _mm256_add_epi32(ctr, two);
    }
    __m256i lo = _mm256_setzero_si256(), mid = _mm256_setzero_si256(), hi = _mm256_setzero_si256();
#pragma GCC unroll 8
    for (int r = 1; r <= 8; ++r) {
#pragma GCC unroll 8
      for (int k = 0; k < 8; ++k)
        b[k] = _mm256_aesenc_epi128(b[k], keys[r]);
      if (hashing != nullptr)
        GhashPair256(hashing, r - 1, h, y, swap256, lo, mid, hi);
    }
    for (int r = 9; r < Rounds; ++r) {
#pragma GCC unroll 8
      for (int k = 0; k < 8; ++k)
        b[k] = _mm256_aesenc_epi128(b[k], keys[r]);
    }
    if (hashing != nullptr)
      y = GhashReduce256(lo, mid, hi);
#pragma GCC unroll 8
    for (int k = 0; k < 8; ++k) {
      __m256i* q = reinterpret_cast<__m256i*>(p + 32 * k);
      _mm256_storeu_si256(q, _mm256_xor_si256(_mm256_loadu_si256(q), _mm256_aesenclast_epi128(b[k], keys[Rounds])));
    }
  }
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
  _mm_storeu_si128(reinterpret_cast<__m128i*>(Counter), _mm_shuffle_epi8(last, swap));
  secure_zero(keys, sizeof keys);
}

// ---- SHA-1 ----

namespace {

template <int F>
__attribute__((target("sha,sse4.1,ssse3"))) inline __m128i Sha1Rounds(__m128i Abcd, __m128i E)
{
  return _mm_sha1rnds4_epu32(Abcd, E, F);
}

} // namespace

__attribute__((target("sha,sse4.1,ssse3"))) void Sha1CompressNi(uint32_t* State, const uint8_t* Data, int32_t Blocks)
{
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
      __m128i e = g == 0 ? _mm_add_epi32(e0, m[0]) : _mm_sha1nexte_epu32(eOld, m[g & 3]);
      eOld = abcd;
      switch (g / 5) {
      case 0: abcd = Sha1Rounds<0>(abcd, e); break;
      case 1: abcd = Sha1Rounds<1>(abcd, e); break;
      case 2: abcd = Sha1Rounds<2>(abcd, e); break;
      default: abcd = Sha1Rounds<3>(abcd, e); break;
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
        x = _mm_add_epi32(x, _mm_alignr_epi8(m[(g + 3) & 3], m[(g + 2) & 3], 4));
        m[g & 3] = _mm_sha256msg2_epu32(x, m[(g + 3) & 3]);
      }
      __m128i msg = _mm_add_epi32(m[g & 3], _mm_loadu_si128(reinterpret_cast<const __m128i*>(Sha256K + 4 * g)));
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

// ---- SHA-512 ----

namespace {

__attribute__((target("avx2,bmi2"))) inline uint64_t Ror64(uint64_t x, unsigned n)
{
  return (x >> n) | (x << (64 - n));
}

__attribute__((target("avx2,bmi2"))) inline __m128i Ror64x2(__m128i x, int n)
{
  return _mm_or_si128(_mm_srli_epi64(x, n), _mm_slli_epi64(x, 64 - n));
}

} // namespace

// The message schedule runs two words at a time in SSE registers (the ring
// w[] holds the last sixteen words), interleaved with the scalar rounds so
// that both units work at once; W + K is stored for the rounds, which read it
// back from memory as an operand of their first addition. The rounds rename
// their variables instead of moving them and take 23 integer operations, one
// more than the fewest: the new e is (d + h + W + K + Ch) + Sigma1, whose
// chain from e is four cycles rather than the five of d + T1, while T1 =
// (h + W + K + Ch) + Sigma1 is summed beside it for the new a (the empty asm
// keeps the compiler from folding the two sums back into one). With the
// five-cycle form the rounds ran some 8 per cent slower here, even on a
// core shared with other work. Maj is ((a ^ b) & (b ^ c)) ^ b, where b ^ c
// is the a ^ b of the round before.
//
// The 80 rounds run as a loop of sixteen (five turns, the schedule's ring
// slots and the variables' names the same on every turn) rather than
// straight through: unrolled, a pair of blocks is some 5,000 instructions,
// more than the processor keeps decoded, and the rounds then wait on the
// decoders; rolled, each block's loop fits, and the turn costs an addition
// and a branch.
#define MRV_SHA512_ROUND(a, b, c, d, e, f, g, h, wk)                                                                   \
  do {                                                                                                                 \
    uint64_t hk = h + (wk);                                                                                            \
    hk += ((f ^ g) & e) ^ g;                                                                                           \
    const uint64_t s1 = Ror64(e, 14) ^ Ror64(e, 18) ^ Ror64(e, 41);                                                    \
    d += hk;                                                                                                           \
    __asm__("" : "+r"(d));                                                                                             \
    d += s1;                                                                                                           \
    hk += s1;                                                                                                          \
    const uint64_t ab = a ^ b;                                                                                         \
    h = hk + ((ab & bc) ^ b);                                                                                          \
    bc = ab;                                                                                                           \
    h += Ror64(a, 28) ^ Ror64(a, 34) ^ Ror64(a, 39);                                                                   \
  } while (0)

// Four rounds from word K of the loop's sixteen on, the variables renamed as
// the rounds go; WKAT reads W + K of a word of the sixteen (from q, which
// points at the loop turn's words).
#define MRV_SHA512_ROUNDS4(WKAT, t, a, b, c, d, e, f, g, h)                                                            \
  MRV_SHA512_ROUND(a, b, c, d, e, f, g, h, WKAT(t));                                                                   \
  MRV_SHA512_ROUND(h, a, b, c, d, e, f, g, WKAT((t) + 1));                                                             \
  MRV_SHA512_ROUND(g, h, a, b, c, d, e, f, WKAT((t) + 2));                                                             \
  MRV_SHA512_ROUND(f, g, h, a, b, c, d, e, WKAT((t) + 3))
#define MRV_SHA512_WK_ONE(k) q[k]

#define MRV_SHA512_SCHEDULE(i, t)                                                                                      \
  do {                                                                                                                 \
    const __m128i w15 = _mm_alignr_epi8(w[(i + 1) & 7], w[i], 8);                                                      \
    const __m128i w7 = _mm_alignr_epi8(w[(i + 5) & 7], w[(i + 4) & 7], 8);                                             \
    const __m128i w2 = w[(i + 7) & 7];                                                                                 \
    w[i] = _mm_add_epi64(_mm_add_epi64(w[i], MRV_SHA512_SIGMA0V(w15)), _mm_add_epi64(w7, MRV_SHA512_SIGMA1V(w2)));     \
    _mm_store_si128(reinterpret_cast<__m128i*>(WK + (t)),                                                              \
                    _mm_add_epi64(w[i], _mm_loadu_si128(reinterpret_cast<const __m128i*>(Sha512K + (t)))));            \
  } while (0)

// The state before a block is still in State while the rounds run, so the
// rounds keep no copy of it in registers; the block's end adds it in.
#define MRV_SHA512_ADD_STATE                                                                                           \
  do {                                                                                                                 \
    State[0] = a += State[0];                                                                                          \
    State[1] = b += State[1];                                                                                          \
    State[2] = c += State[2];                                                                                          \
    State[3] = d += State[3];                                                                                          \
    State[4] = e += State[4];                                                                                          \
    State[5] = f += State[5];                                                                                          \
    State[6] = g += State[6];                                                                                          \
    State[7] = h += State[7];                                                                                          \
  } while (0)

#define MRV_SHA512_COMPRESS_BODY                                                                                       \
  const __m128i swap = _mm_set_epi8(8, 9, 10, 11, 12, 13, 14, 15, 0, 1, 2, 3, 4, 5, 6, 7);                             \
  [[maybe_unused]] const __m128i ror8 = _mm_set_epi8(8, 15, 14, 13, 12, 11, 10, 9, 0, 7, 6, 5, 4, 3, 2, 1);            \
  alignas(32) uint64_t WK[80];                                                                                         \
  __m128i w[8];                                                                                                        \
  uint64_t a = State[0], b = State[1], c = State[2], d = State[3];                                                     \
  uint64_t e = State[4], f = State[5], g = State[6], h = State[7];                                                     \
  for (int32_t blk = 0; blk < Blocks; ++blk, Data += 128) {                                                            \
    for (int i = 0; i < 8; ++i) {                                                                                      \
      w[i] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(Data + 16 * i)), swap);                 \
      _mm_store_si128(reinterpret_cast<__m128i*>(WK + 2 * i),                                                          \
                      _mm_add_epi64(w[i], _mm_loadu_si128(reinterpret_cast<const __m128i*>(Sha512K + 2 * i))));        \
    }                                                                                                                  \
    uint64_t bc = b ^ c;                                                                                               \
    const uint64_t* WKp = WK;                                                                                          \
    __asm__("" : "+r"(WKp) : : "memory");                                                                              \
    _Pragma("GCC unroll 1") for (int t = 0; t < 80; t += 16)                                                           \
    {                                                                                                                  \
      const uint64_t* q = WKp + t;                                                                                     \
      if (t < 64) {                                                                                                    \
        MRV_SHA512_SCHEDULE(0, t + 16);                                                                                \
        MRV_SHA512_SCHEDULE(1, t + 18);                                                                                \
      }                                                                                                                \
      MRV_SHA512_ROUNDS4(MRV_SHA512_WK_ONE, 0, a, b, c, d, e, f, g, h);                                                \
      if (t < 64) {                                                                                                    \
        MRV_SHA512_SCHEDULE(2, t + 20);                                                                                \
        MRV_SHA512_SCHEDULE(3, t + 22);                                                                                \
      }                                                                                                                \
      MRV_SHA512_ROUNDS4(MRV_SHA512_WK_ONE, 4, e, f, g, h, a, b, c, d);                                                \
      if (t < 64) {                                                                                                    \
        MRV_SHA512_SCHEDULE(4, t + 24);                                                                                \
        MRV_SHA512_SCHEDULE(5, t + 26);                                                                                \
      }                                                                                                                \
      MRV_SHA512_ROUNDS4(MRV_SHA512_WK_ONE, 8, a, b, c, d, e, f, g, h);                                                \
      if (t < 64) {                                                                                                    \
        MRV_SHA512_SCHEDULE(6, t + 28);                                                                                \
        MRV_SHA512_SCHEDULE(7, t + 30);                                                                                \
      }                                                                                                                \
      MRV_SHA512_ROUNDS4(MRV_SHA512_WK_ONE, 12, e, f, g, h, a, b, c, d);                                               \
    }                                                                                                                  \
    MRV_SHA512_ADD_STATE;                                                                                              \
  }                                                                                                                    \
  secure_zero(WK, sizeof WK);                                                                                          \
  secure_zero(w, sizeof w);

// One block with the schedule two words at a time in 128-bit registers.
__attribute__((target("avx2,bmi2"))) static void Sha512CompressOneAvx2(uint64_t* State, const uint8_t* Data)
{
  const int32_t Blocks = 1;
#define MRV_SHA512_SIGMA0V(v)                                                                                          \
  _mm_xor_si128(_mm_xor_si128(Ror64x2(v, 1), _mm_shuffle_epi8(v, ror8)), _mm_srli_epi64(v, 7))
#define MRV_SHA512_SIGMA1V(v) _mm_xor_si128(_mm_xor_si128(Ror64x2(v, 19), Ror64x2(v, 61)), _mm_srli_epi64(v, 6))
  MRV_SHA512_COMPRESS_BODY
#undef MRV_SHA512_SIGMA0V
#undef MRV_SHA512_SIGMA1V
}

namespace {

__attribute__((target("avx2,bmi2"))) inline __m256i Ror64x4(__m256i x, int n)
{
  return _mm256_or_si256(_mm256_srli_epi64(x, n), _mm256_slli_epi64(x, 64 - n));
}

// W + K of word K of the loop turn of the first and of the second block of a
// pair: the schedule stores words T and T + 1 of both as four words. Word I
// of the ring is the schedule step's slot (the same on every turn).
#define MRV_SHA512_WK_FIRST(k) q[2 * ((k) & ~1) + ((k)&1)]
#define MRV_SHA512_WK_SECOND(k) q[2 * ((k) & ~1) + 2 + ((k)&1)]

#define MRV_SHA512_SCHEDULE_PAIR(i, t)                                                                                 \
  do {                                                                                                                 \
    const __m256i w15 = _mm256_alignr_epi8(w[(i + 1) & 7], w[i], 8);                                                   \
    const __m256i w7 = _mm256_alignr_epi8(w[(i + 5) & 7], w[(i + 4) & 7], 8);                                          \
    const __m256i w2 = w[(i + 7) & 7];                                                                                 \
    const __m256i s0 = _mm256_xor_si256(_mm256_xor_si256(Ror64x4(w15, 1), _mm256_shuffle_epi8(w15, ror8)),             \
                                        _mm256_srli_epi64(w15, 7));                                                    \
    const __m256i s1 = _mm256_xor_si256(_mm256_xor_si256(Ror64x4(w2, 19), Ror64x4(w2, 61)), _mm256_srli_epi64(w2, 6)); \
    w[i] = _mm256_add_epi64(_mm256_add_epi64(w[i], s0), _mm256_add_epi64(w7, s1));                                     \
    _mm256_store_si256(reinterpret_cast<__m256i*>(WK + 2 * (t)), _mm256_add_epi64(w[i], Sha512KPair(t)));              \
  } while (0)

__attribute__((target("avx2,bmi2"))) inline __m256i Sha512KPair(int t)
{
  return _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(Sha512K + t)));
}

} // namespace

// Two blocks at a time: the schedule of both runs in 256-bit registers (the
// low lane the first block's words, the high lane the second's) beside the
// first block's rounds, and the second block's rounds read their W + K with
// no schedule work of their own, so the pair costs one schedule's vector
// operations instead of two. An odd last block goes alone.
__attribute__((target("avx2,bmi2"))) void Sha512CompressAvx2(uint64_t* State, const uint8_t* Data, int32_t Blocks)
{
  // A hash's last block mostly comes alone: it leaves the pair buffers
  // untouched and so unwiped.
  if (Blocks == 1) {
    Sha512CompressOneAvx2(State, Data);
    return;
  }
  const __m256i swap = _mm256_broadcastsi128_si256(_mm_set_epi8(8, 9, 10, 11, 12, 13, 14, 15, 0, 1, 2, 3, 4, 5, 6, 7));
  // A rotation of each word by a whole byte is a byte shuffle.
  const __m256i ror8 = _mm256_broadcastsi128_si256(_mm_set_epi8(8, 15, 14, 13, 12, 11, 10, 9, 0, 7, 6, 5, 4, 3, 2, 1));
  alignas(32) uint64_t WK[160];
  __m256i w[8];
  uint64_t a = State[0], b = State[1], c = State[2], d = State[3];
  uint64_t e = State[4], f = State[5], g = State[6], h = State[7];
  for (int32_t pair = 0; pair + 1 < Blocks; pair += 2, Data += 256) {
#pragma GCC unroll 8
    for (int i = 0; i < 8; ++i) {
      const __m256i two = _mm256_set_m128i(_mm_loadu_si128(reinterpret_cast<const __m128i*>(Data + 128 + 16 * i)),
                                           _mm_loadu_si128(reinterpret_cast<const __m128i*>(Data + 16 * i)));
      w[i] = _mm256_shuffle_epi8(two, swap);
      _mm256_store_si256(reinterpret_cast<__m256i*>(WK + 4 * i), _mm256_add_epi64(w[i], Sha512KPair(2 * i)));
    }
    const uint64_t* WKp = WK;
    __asm__("" : "+r"(WKp) : : "memory");
    {
      uint64_t bc = b ^ c;
#pragma GCC unroll 1
      for (int t = 0; t < 80; t += 16) {
        const uint64_t* q = WKp + 2 * t;
        if (t < 64) {
          MRV_SHA512_SCHEDULE_PAIR(0, t + 16);
          MRV_SHA512_SCHEDULE_PAIR(1, t + 18);
        }
        MRV_SHA512_ROUNDS4(MRV_SHA512_WK_FIRST, 0, a, b, c, d, e, f, g, h);
        if (t < 64) {
          MRV_SHA512_SCHEDULE_PAIR(2, t + 20);
          MRV_SHA512_SCHEDULE_PAIR(3, t + 22);
        }
        MRV_SHA512_ROUNDS4(MRV_SHA512_WK_FIRST, 4, e, f, g, h, a, b, c, d);
        if (t < 64) {
          MRV_SHA512_SCHEDULE_PAIR(4, t + 24);
          MRV_SHA512_SCHEDULE_PAIR(5, t + 26);
        }
        MRV_SHA512_ROUNDS4(MRV_SHA512_WK_FIRST, 8, a, b, c, d, e, f, g, h);
        if (t < 64) {
          MRV_SHA512_SCHEDULE_PAIR(6, t + 28);
          MRV_SHA512_SCHEDULE_PAIR(7, t + 30);
        }
        MRV_SHA512_ROUNDS4(MRV_SHA512_WK_FIRST, 12, e, f, g, h, a, b, c, d);
      }
      MRV_SHA512_ADD_STATE;
    }
    __asm__("" : : "r"(WK) : "memory");
    {
      uint64_t bc = b ^ c;
#pragma GCC unroll 2
      for (int t = 0; t < 80; t += 8) {
        const uint64_t* q = WK + 2 * t;
        MRV_SHA512_ROUNDS4(MRV_SHA512_WK_SECOND, 0, a, b, c, d, e, f, g, h);
        MRV_SHA512_ROUNDS4(MRV_SHA512_WK_SECOND, 4, e, f, g, h, a, b, c, d);
      }
      MRV_SHA512_ADD_STATE;
    }
  }
  secure_zero(WK, sizeof WK);
  secure_zero(w, sizeof w);
  if (Blocks % 2 != 0)
    Sha512CompressOneAvx2(State, Data);
}

#undef MRV_SHA512_SCHEDULE_PAIR
#undef MRV_SHA512_WK_FIRST
#undef MRV_SHA512_WK_SECOND

namespace {

// With AVX-512VL the schedule's rotations are single instructions and each
// three-way XOR is one.
__attribute__((target("avx2,bmi2,avx512f,avx512vl"))) void Sha512CompressOneAvx512(uint64_t* State,
                                                                                 const uint8_t* Data,
                                                                                 int32_t Blocks)
{
#define MRV_SHA512_SIGMA0V(v)                                                                                      \
  _mm_ternarylogic_epi64(_mm_ror_epi64(v, 1), _mm_ror_epi64(v, 8), _mm_srli_epi64(v, 7), 0x96)
#define MRV_SHA512_SIGMA1V(v)                                                                                      \
  _mm_ternarylogic_epi64(_mm_ror_epi64(v, 19), _mm_ror_epi64(v, 61), _mm_srli_epi64(v, 6), 0x96)
  MRV_SHA512_COMPRESS_BODY
#undef MRV_SHA512_SIGMA0V
#undef MRV_SHA512_SIGMA1V
}

// Runs of eight blocks. The message schedule depends on the message alone,
// so it is worked out a group of eight blocks ahead: one 512-bit register
// holds word t of all eight blocks (W + K of word t of block j at WK[8t + j]),
// and the schedule of the next group runs between the rounds of this one,
// eight words during each block, on the vector units while the rounds keep
// the integer units. The rounds read W + K of their own group, finished a
// group earlier, and the schedule costs an eighth of what the one-block form
// pays.

// GCC 12 warns about the undefined vector inside its own AVX-512 headers.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

constexpr int kSha512Lanes = 8;
constexpr int kSha512GroupWords = 80 * kSha512Lanes;

__attribute__((target("avx2,bmi2,avx512f,avx512vl"))) inline __m512i Sha512KAll(int t)
{
  return _mm512_set1_epi64(static_cast<long long>(Sha512K[t]));
}

__attribute__((target("avx2,bmi2,avx512f,avx512vl"))) inline __m512i ByteSwap64x8(__m512i x)
{
  // The two bytes of each 16-bit word swap, then the 16-bit halves of each
  // 32-bit word, then the 32-bit halves.
  const __m512i low = _mm512_set1_epi64(0x00ff00ff00ff00ffLL);
  x = _mm512_ternarylogic_epi64(_mm512_slli_epi64(x, 8), _mm512_srli_epi64(x, 8), low, 0xd8); // low ? b : a
  return _mm512_rol_epi64(_mm512_rol_epi32(x, 16), 32);
}

// W + K for words 0 to 15 of eight blocks (word t of block j is at Data +
// 128j + 8t): each block's words in two registers, turned into words across
// blocks by an 8-by-8 transposition in three steps of pairs. Unrolled, so
// that every value stays in a register, and kept out of line with no
// interprocedural assumptions (noipa): the rounds that call it in the middle
// of a block are then compiled the same whatever its body, and a change here
// cannot cost them moves.
__attribute__((target("avx2,bmi2,avx512f,avx512vl"), noipa)) void Sha512LoadGroup(uint64_t* WK, const uint8_t* Data)
{
  const __m512i pairsLow = _mm512_set_epi64(13, 12, 5, 4, 9, 8, 1, 0);
  const __m512i pairsHigh = _mm512_set_epi64(15, 14, 7, 6, 11, 10, 3, 2);
#pragma GCC unroll 2
  for (int half = 0; half < 2; ++half) {
    __m512i r[8], u[8];
#pragma GCC unroll 8
    for (int j = 0; j < 8; ++j)
      r[j] = ByteSwap64x8(_mm512_loadu_si512(Data + 128 * j + 64 * half));
#pragma GCC unroll 4
    for (int j = 0; j < 8; j += 2) {
      u[j] = _mm512_unpacklo_epi64(r[j], r[j + 1]);     // words 0 2 4 6 of blocks j, j+1
      u[j + 1] = _mm512_unpackhi_epi64(r[j], r[j + 1]); // words 1 3 5 7
    }
#pragma GCC unroll 2
    for (int j = 0; j < 8; j += 4)
#pragma GCC unroll 2
      for (int k = 0; k < 2; ++k) {
        r[j + k] = _mm512_permutex2var_epi64(u[j + k], pairsLow, u[j + k + 2]);      // words k, k+4 of four blocks
        r[j + k + 2] = _mm512_permutex2var_epi64(u[j + k], pairsHigh, u[j + k + 2]); // words k+2, k+6
      }
#pragma GCC unroll 4
    for (int k = 0; k < 4; ++k) {
      const int t = 8 * half + k;
      _mm512_store_si512(WK + kSha512Lanes * t, _mm512_add_epi64(_mm512_shuffle_i64x2(r[k], r[k + 4], 0x44), Sha512KAll(t)));
      _mm512_store_si512(WK + kSha512Lanes * (t + 4),
                         _mm512_add_epi64(_mm512_shuffle_i64x2(r[k], r[k + 4], 0xee), Sha512KAll(t + 4)));
    }
  }
}

// W for word t of eight blocks from words t - 16, t - 15, t - 7 and t - 2.
__attribute__((target("avx2,bmi2,avx512f,avx512vl"))) inline __m512i Sha512NextWords(__m512i W16, __m512i W15, __m512i W7,
                                                                                  __m512i W2)
{
  const __m512i s0 =
    _mm512_ternarylogic_epi64(_mm512_ror_epi64(W15, 1), _mm512_ror_epi64(W15, 8), _mm512_srli_epi64(W15, 7), 0x96);
  const __m512i s1 =
    _mm512_ternarylogic_epi64(_mm512_ror_epi64(W2, 19), _mm512_ror_epi64(W2, 61), _mm512_srli_epi64(W2, 6), 0x96);
  return _mm512_add_epi64(_mm512_add_epi64(W16, s0), _mm512_add_epi64(W7, s1));
}

// W + K for word t (16 to 79) of eight blocks from the W + K before it in
// WK (the first group's schedule, worked out before any rounds).
__attribute__((target("avx2,bmi2,avx512f,avx512vl"))) inline void Sha512ScheduleWord(uint64_t* WK, int t)
{
  const auto w = [WK](int i) __attribute__((target("avx2,bmi2,avx512f,avx512vl"))) {
    return _mm512_sub_epi64(_mm512_load_si512(WK + kSha512Lanes * i), Sha512KAll(i));
  };
  const __m512i v = Sha512NextWords(w(t - 16), w(t - 15), w(t - 7), w(t - 2));
  _mm512_store_si512(WK + kSha512Lanes * t, _mm512_add_epi64(v, Sha512KAll(t)));
}

// The rounds of eight blocks whose W + K is in WK; with Next, the schedule of
// the following group (words 0 to 15 already loaded) is worked out alongside,
// its last sixteen words kept in registers: ring holds W of words 8j to
// 8j + 15 when block j starts, and the eight that block j works out go to
// ring[16] to ring[23], so that only W + K goes to memory, for the rounds.
// (Like the rounds' working variables, the ring is register state and is not
// wiped; every word it holds is also in WK, which the caller wipes.)
// With Ahead, words 0 to 15 of the group after that come into WK in the
// middle of the last block, whose rounds have read them by then, and have
// long landed when the next call takes them into its ring (measured a little
// faster than loading them just before each group).
template <bool Next>
__attribute__((target("avx2,bmi2,avx512f,avx512vl"))) inline void Sha512RoundsGroup(uint64_t* State, uint64_t* WK,
                                                                                   uint64_t* NextWK, const uint8_t* Ahead)
{
  uint64_t a = State[0], b = State[1], c = State[2], d = State[3];
  uint64_t e = State[4], f = State[5], g = State[6], h = State[7];
  __m512i ring[24];
  if (Next) {
#pragma GCC unroll 16
    for (int i = 0; i < 16; ++i)
      ring[i] = _mm512_sub_epi64(_mm512_load_si512(NextWK + kSha512Lanes * i), Sha512KAll(i));
  }
  for (int j = 0; j < kSha512Lanes; ++j) {
    const uint64_t* WKp = WK + j;
    __asm__("" : "+r"(WKp) : : "memory");
    const uint64_t sa = a, sb = b, sc = c, sd = d, se = e, sf = f, sg = g, sh = h;
    uint64_t bc = b ^ c;
#pragma GCC unroll 10
    for (int t = 0; t < 80; t += 8) {
      if (Next && t < 64) {
        const int q = t / 8, word = 16 + 8 * j + q;
        ring[16 + q] = Sha512NextWords(ring[q], ring[q + 1], ring[q + 9], ring[q + 14]);
        _mm512_store_si512(NextWK + kSha512Lanes * word, _mm512_add_epi64(ring[16 + q], Sha512KAll(word)));
      }
      if (Next && t == 40 && j == kSha512Lanes - 1 && Ahead != nullptr)
        Sha512LoadGroup(WK, Ahead);
      MRV_SHA512_ROUND(a, b, c, d, e, f, g, h, WKp[8 * t]);
      MRV_SHA512_ROUND(h, a, b, c, d, e, f, g, WKp[8 * (t + 1)]);
      MRV_SHA512_ROUND(g, h, a, b, c, d, e, f, WKp[8 * (t + 2)]);
      MRV_SHA512_ROUND(f, g, h, a, b, c, d, e, WKp[8 * (t + 3)]);
      MRV_SHA512_ROUND(e, f, g, h, a, b, c, d, WKp[8 * (t + 4)]);
      MRV_SHA512_ROUND(d, e, f, g, h, a, b, c, WKp[8 * (t + 5)]);
      MRV_SHA512_ROUND(c, d, e, f, g, h, a, b, WKp[8 * (t + 6)]);
      MRV_SHA512_ROUND(b, c, d, e, f, g, h, a, WKp[8 * (t + 7)]);
    }
    a += sa;
    b += sb;
    c += sc;
    d += sd;
    e += se;
    f += sf;
    g += sg;
    h += sh;
    if (Next) {
#pragma GCC unroll 16
      for (int i = 0; i < 16; ++i)
        ring[i] = ring[i + 8];
    }
  }
  State[0] = a;
  State[1] = b;
  State[2] = c;
  State[3] = d;
  State[4] = e;
  State[5] = f;
  State[6] = g;
  State[7] = h;
}

__attribute__((target("avx2,bmi2,avx512f,avx512vl"))) void Sha512CompressGroups(uint64_t* State, const uint8_t* Data,
                                                                                int32_t Groups)
{
  // Two groups at least. (The buffers are reached through pointers rather
  // than as one two-dimensional array: the compiler then needs fewer moves in
  // the rounds, measured a few per cent faster.)
  alignas(64) uint64_t buffers[2 * kSha512GroupWords];
  uint64_t* const WK[2] = {buffers, buffers + kSha512GroupWords};
  Sha512LoadGroup(WK[0], Data);
  for (int t = 16; t < 80; ++t)
    Sha512ScheduleWord(WK[0], t);
  Sha512LoadGroup(WK[1], Data + 1024);
  for (int32_t k = 0; k < Groups; ++k) {
    const int now = k & 1, next = now ^ 1;
    if (k + 1 < Groups)
      Sha512RoundsGroup<true>(State, WK[now], WK[next], k + 2 < Groups ? Data + 1024 * (k + 2) : nullptr);
    else
      Sha512RoundsGroup<false>(State, WK[now], nullptr, nullptr);
  }
  secure_zero(buffers, sizeof buffers);
}

#pragma GCC diagnostic pop

} // namespace

__attribute__((target("avx2,bmi2,avx512f,avx512vl"))) void Sha512CompressAvx512(uint64_t* State, const uint8_t* Data,
                                                                              int32_t Blocks)
{
  // One group alone would wait for its whole schedule before its rounds;
  // from two groups on, all but the first have theirs worked out alongside.
  if (Blocks >= 2 * kSha512Lanes) {
    const int32_t groups = Blocks / kSha512Lanes;
    Sha512CompressGroups(State, Data, groups);
    Data += static_cast<size_t>(groups) * 128 * kSha512Lanes;
    Blocks -= groups * kSha512Lanes;
  }
  if (Blocks > 0)
    Sha512CompressOneAvx512(State, Data, Blocks);
}

#undef MRV_SHA512_ROUND
#undef MRV_SHA512_SCHEDULE
#undef MRV_SHA512_COMPRESS_BODY

// ---- Poly1305 on 64-bit limbs ----
//
// h is h0 + 2^64 h1 + 2^128 h2 with h2 a few bits, partly reduced; r is
// r0 + 2^64 r1, clamped, so that r1 is a multiple of four and 2^128 r1 is
// s1 = 5 r1 / 4 modulo 2^130 - 5. One block is four full products and two
// small ones on the integer multiplier, which the vector units leave idle.

namespace {

using TU128 = unsigned __int128;
constexpr uint64_t Poly26Mask = 0x3ffffff;

struct TPoly64 {
  uint64_t H0, H1, H2, R0, R1, S1;
};

// Folds the bits of h from 2^130 up into the low limb (times five).
__attribute__((always_inline)) inline void Poly64Fold(TPoly64& P)
{
  const uint64_t c = (P.H2 >> 2) + (P.H2 & ~uint64_t{3});
  P.H2 &= 3;
  TU128 t = static_cast<TU128>(P.H0) + c;
  P.H0 = static_cast<uint64_t>(t);
  t = static_cast<TU128>(P.H1) + static_cast<uint64_t>(t >> 64);
  P.H1 = static_cast<uint64_t>(t);
  P.H2 += static_cast<uint64_t>(t >> 64);
}

// h := (h + block + 2^128) r, h2 at most 4 before and after: the four
// full products on MULX, h2 times r0 and s1 (h2 at most 6) on IMUL, and the
// bits from 2^130 up folded back times five. Written out, so that h and
// the partial products stay in registers beside the keystream's rounds.
__attribute__((always_inline)) inline void Poly64Block(TPoly64& P, const uint8_t* Block)
{
  uint64_t a0, a1, b0, b1, t0, t1;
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
  TU128 t = static_cast<TU128>(H[0]) + (static_cast<TU128>(H[1]) << 26) + (static_cast<TU128>(H[2]) << 52);
  p.H0 = static_cast<uint64_t>(t);
  t = (t >> 64) + (static_cast<TU128>(H[3]) << 14) + (static_cast<TU128>(H[4]) << 40);
  p.H1 = static_cast<uint64_t>(t);
  p.H2 = static_cast<uint64_t>(t >> 64);
  Poly64Fold(p);
  p.R0 = R[0] | (static_cast<uint64_t>(R[1]) << 26) | (static_cast<uint64_t>(R[2]) << 52);
  p.R1 = (R[2] >> 12) | (static_cast<uint64_t>(R[3]) << 14) | (static_cast<uint64_t>(R[4]) << 40);
  p.S1 = p.R1 + (p.R1 >> 2);
  return p;
}

__attribute__((always_inline)) inline void Poly64Store(TPoly64& P, uint32_t* H)
{
  Poly64Fold(P);
  H[0] = static_cast<uint32_t>(P.H0 & Poly26Mask);
  H[1] = static_cast<uint32_t>((P.H0 >> 26) & Poly26Mask);
  H[2] = static_cast<uint32_t>(((P.H0 >> 52) | (P.H1 << 12)) & Poly26Mask);
  H[3] = static_cast<uint32_t>((P.H1 >> 14) & Poly26Mask);
  H[4] = static_cast<uint32_t>((P.H1 >> 40) | (P.H2 << 24));
}

} // namespace

__attribute__((target("bmi2"))) void Poly1305Mulx(uint32_t* H, const uint32_t* R, const uint8_t* Data, int32_t Blocks)
{
  TPoly64 p = Poly64Load(H, R);
  for (int32_t i = 0; i < Blocks; ++i)
    Poly64Block(p, Data + 16 * i);
  Poly64Store(p, H);
}

// ---- ChaCha20 ----

namespace {

template <int N>
__attribute__((target("sse2"))) inline __m128i Rotl128(__m128i v)
{
  return _mm_or_si128(_mm_slli_epi32(v, N), _mm_srli_epi32(v, 32 - N));
}

template <int N>
__attribute__((target("avx2"))) inline __m256i Rotl256(__m256i v)
{
  // Rotations by whole bytes are one byte shuffle.
  if constexpr (N == 16)
    return _mm256_shuffle_epi8(v, _mm256_set_epi8(13, 12, 15, 14, 9, 8, 11, 10, 5, 4, 7, 6, 1, 0, 3, 2, 13, 12, 15,
                                                  14, 9, 8, 11, 10, 5, 4, 7, 6, 1, 0, 3, 2));
  else if constexpr (N == 8)
    return _mm256_shuffle_epi8(v, _mm256_set_epi8(14, 13, 12, 15, 10, 9, 8, 11, 6, 5, 4, 7, 2, 1, 0, 3, 14, 13, 12,
                                                  15, 10, 9, 8, 11, 6, 5, 4, 7, 2, 1, 0, 3));
  else
    return _mm256_or_si256(_mm256_slli_epi32(v, N), _mm256_srli_epi32(v, 32 - N));
}

} // namespace

// One block with the four columns (then the diagonals) in the four lanes;
// ROT<N> rotates every lane left by N.
#define HESTRA_CHACHA_HALF(ROT, TurnB, TurnD)                                                                      \
  a = _mm_add_epi32(a, b); d = ROT<16>(_mm_xor_si128(d, a));                                                       \
  c = _mm_add_epi32(c, d); b = ROT<12>(_mm_xor_si128(b, c));                                                       \
  a = _mm_add_epi32(a, b); d = ROT<8>(_mm_xor_si128(d, a));                                                        \
  c = _mm_add_epi32(c, d); b = ROT<7>(_mm_xor_si128(b, c));                                                        \
  b = _mm_shuffle_epi32(b, TurnB);                                                                                 \
  c = _mm_shuffle_epi32(c, 0x4e);                                                                                  \
  d = _mm_shuffle_epi32(d, TurnD);
#define HESTRA_CHACHA_BLOCK(Block, State, ROT)                                                                     \
  {                                                                                                                \
    const __m128i* s = reinterpret_cast<const __m128i*>(State);                                                    \
    __m128i i0 = _mm_loadu_si128(s), i1 = _mm_loadu_si128(s + 1), i2 = _mm_loadu_si128(s + 2),                     \
            i3 = _mm_loadu_si128(s + 3);                                                                           \
    __m128i a = i0, b = i1, c = i2, d = i3;                                                                        \
    for (int r = 0; r < 10; ++r) {                                                                                 \
      HESTRA_CHACHA_HALF(ROT, 0x39, 0x93) /* columns, then to the diagonals */                                     \
      HESTRA_CHACHA_HALF(ROT, 0x93, 0x39) /* diagonals, then back */                                               \
    }                                                                                                              \
    __m128i* out = reinterpret_cast<__m128i*>(Block);                                                              \
    _mm_storeu_si128(out, _mm_add_epi32(a, i0));                                                                   \
    _mm_storeu_si128(out + 1, _mm_add_epi32(b, i1));                                                               \
    _mm_storeu_si128(out + 2, _mm_add_epi32(c, i2));                                                               \
    _mm_storeu_si128(out + 3, _mm_add_epi32(d, i3));                                                               \
  }

__attribute__((target("sse2"))) void ChaChaBlockSse2(uint8_t* Block, const uint32_t* State)
{
  HESTRA_CHACHA_BLOCK(Block, State, Rotl128)
}

namespace {

template <int N>
__attribute__((target("avx512f,avx512vl"))) inline __m128i Rotl128Vl(__m128i v)
{
  return _mm_rol_epi32(v, N);
}

} // namespace

// The four rows of one block.
struct TChaChaRows {
  __m128i a, b, c, d;
};

__attribute__((target("avx512f,avx512vl"))) inline void ChaChaDoubleRoundVl(TChaChaRows& k)
{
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

#define HESTRA_QR(V, A, B, C, D, ADD, XOR, ROT)                                       \
  V[A] = ADD(V[A], V[B]); V[D] = ROT<16>(XOR(V[D], V[A]));                              \
  V[C] = ADD(V[C], V[D]); V[B] = ROT<12>(XOR(V[B], V[C]));                              \
  V[A] = ADD(V[A], V[B]); V[D] = ROT<8>(XOR(V[D], V[A]));                               \
  V[C] = ADD(V[C], V[D]); V[B] = ROT<7>(XOR(V[B], V[C]));

__attribute__((target("sse2"))) void ChaCha4Sse2(uint8_t* Data, uint32_t* State, int32_t Blocks)
{
  for (int32_t done = 0; done < Blocks; done += 4, Data += 256) {
    __m128i x[16], o[16];
    #pragma GCC unroll 16
    for (int i = 0; i < 16; ++i)
      o[i] = _mm_set1_epi32(static_cast<int>(State[i]));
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

#define HESTRA_CHACHA8_OPERANDS                                                                                        \
  : [x0] "+x"(x[0]), [x1] "+x"(x[1]), [x2] "+x"(x[2]), [x3] "+x"(x[3]), [x4] "+x"(x[4]), [x5] "+x"(x[5]), \
  [x6] "+x"(x[6]), [x7] "+x"(x[7]), [x9] "+x"(x[9]), [x11] "+x"(x[11]), [x12] "+x"(x[12]), [x14] "+x"(x[14]), \
  [ra] "+x"(x[8]), [rb] "+x"(x[13]) \
  : [sp] "r"(Spill), [k] "r"(ChaChaRotations) \
  : "xmm14", "xmm15", "memory"

__attribute__((target("avx2"), always_inline)) inline void ChaCha8DoubleRound(__m256i* x, __m256i* Spill)
{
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

__attribute__((target("avx2"))) void ChaCha8Avx2(uint8_t* Data, uint32_t* State, int32_t Blocks)
{
  for (int32_t done = 0; done < Blocks; done += 8, Data += 512) {
    HESTRA_CHACHA8_GROUP(Data, State, )
    State[12] += 8;
  }
}

namespace {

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
  key[12] = 0;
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
    const uint32_t w = key[i] + (i == 12 ? 0 : State[i]);
    std::memcpy(KeyBlock + 4 * i, &w, 4);
  }
  secure_zero(key, sizeof key);
  State[12] += 8;
}

__attribute__((target("avx2"))) void ChaCha16KeyAvx2(uint8_t* Data, uint32_t* State, uint8_t* KeyBlock)
{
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
  alignas(32) __m256i spillArea[(4096 + 128) / 32];
  const int32_t groups = Blocks / 8;
  for (int32_t g = 0; g < groups; ++g) {
    uint8_t* d = Data + 512 * g;
    const uint8_t* src = !Encrypting ? d : g >= 1 ? d - 512 : Behind;
    if (src == nullptr) {
      HESTRA_CHACHA8_GROUP(d, State, )
    } else {
      // Three blocks in each double round, after its first three steps (no
      // branch inside the rounds), and the last two beside the final
      // additions and transposes.
      auto step = [&](int k) __attribute__((always_inline))
      {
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
      __m256i* const at = reinterpret_cast<__m256i*>(base + (((want - base) & 4095) & ~uintptr_t{31}));
      HESTRA_CHACHA8_GROUP_ROUNDS(d, State, ChaCha8DoubleRoundWith(x, spill, step);, Poly64Block(p, src);
                                  Poly64Block(p, src + 16);, at)
    }
    State[12] += 8;
  }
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

#define HESTRA_QR512(A, B, C, D)                                                                             \
  A = _mm512_add_epi32(A, B); D = _mm512_rol_epi32(_mm512_xor_si512(D, A), 16);                              \
  C = _mm512_add_epi32(C, D); B = _mm512_rol_epi32(_mm512_xor_si512(B, C), 12);                              \
  A = _mm512_add_epi32(A, B); D = _mm512_rol_epi32(_mm512_xor_si512(D, A), 8);                               \
  C = _mm512_add_epi32(C, D); B = _mm512_rol_epi32(_mm512_xor_si512(B, C), 7);

// Words 4G .. 4G + 3 of the sixteen blocks: after the transposes inside the
// 128-bit lanes, U[k] holds in lane L those words of block 4L + k.
__attribute__((target("avx512f"))) inline void ChaCha16Group(__m512i W0, __m512i W1, __m512i W2, __m512i W3,
                                                             __m512i* U)
{
  __m512i t0 = _mm512_unpacklo_epi32(W0, W1), t1 = _mm512_unpackhi_epi32(W0, W1);
  __m512i t2 = _mm512_unpacklo_epi32(W2, W3), t3 = _mm512_unpackhi_epi32(W2, W3);
  U[0] = _mm512_unpacklo_epi64(t0, t2);
  U[1] = _mm512_unpackhi_epi64(t0, t2);
  U[2] = _mm512_unpacklo_epi64(t1, t3);
  U[3] = _mm512_unpackhi_epi64(t1, t3);
}

__attribute__((target("avx512f"))) inline __m512i ChaChaWord16(const uint32_t* State, int i)
{
  return _mm512_set1_epi32(static_cast<int>(State[i]));
}
#define word(i) ChaChaWord16(State, i)

// One group of sixteen blocks at Data with the counter State[12] (then
// advanced by 16); Between runs after each double round, with r its number.
#define HESTRA_CHACHA16_CHUNK(Data, State, Between)                                                          \
  {                                                                                                          \
    const __m512i lanes = _mm512_set_epi32(15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0);            \
    __m512i x0 = word(0), x1 = word(1), x2 = word(2), x3 = word(3);                                          \
    __m512i x4 = word(4), x5 = word(5), x6 = word(6), x7 = word(7);                                          \
    __m512i x8 = word(8), x9 = word(9), x10 = word(10), x11 = word(11);                                      \
    __m512i x12 = _mm512_add_epi32(word(12), lanes), x13 = word(13), x14 = word(14), x15 = word(15);         \
    for (int r = 0; r < 10; ++r) {                                                                           \
      HESTRA_QR512(x0, x4, x8, x12)                                                                          \
      HESTRA_QR512(x1, x5, x9, x13)                                                                          \
      HESTRA_QR512(x2, x6, x10, x14)                                                                         \
      HESTRA_QR512(x3, x7, x11, x15)                                                                         \
      HESTRA_QR512(x0, x5, x10, x15)                                                                         \
      HESTRA_QR512(x1, x6, x11, x12)                                                                         \
      HESTRA_QR512(x2, x7, x8, x13)                                                                          \
      HESTRA_QR512(x3, x4, x9, x14)                                                                          \
      Between                                                                                                \
    }                                                                                                        \
    __m512i g[4][4];                                                                                         \
    ChaCha16Group(_mm512_add_epi32(x0, word(0)), _mm512_add_epi32(x1, word(1)), _mm512_add_epi32(x2, word(2)), \
                  _mm512_add_epi32(x3, word(3)), g[0]);                                                      \
    ChaCha16Group(_mm512_add_epi32(x4, word(4)), _mm512_add_epi32(x5, word(5)), _mm512_add_epi32(x6, word(6)), \
                  _mm512_add_epi32(x7, word(7)), g[1]);                                                      \
    ChaCha16Group(_mm512_add_epi32(x8, word(8)), _mm512_add_epi32(x9, word(9)),                              \
                  _mm512_add_epi32(x10, word(10)), _mm512_add_epi32(x11, word(11)), g[2]);                   \
    ChaCha16Group(_mm512_add_epi32(x12, _mm512_add_epi32(word(12), lanes)), _mm512_add_epi32(x13, word(13)), \
                  _mm512_add_epi32(x14, word(14)), _mm512_add_epi32(x15, word(15)), g[3]);                   \
    /* Lane L of g[G][j] is the 16-byte row G of block 4L + j: a 4x4 */                                    \
    /* transpose of 128-bit lanes gathers each block. */                                                     \
    _Pragma("GCC unroll 4") for (int j = 0; j < 4; ++j)                                                      \
    {                                                                                                        \
      __m512i t0 = _mm512_shuffle_i32x4(g[0][j], g[1][j], 0x44); /* g0 L0, L1, g1 L0, L1 */                  \
      __m512i t1 = _mm512_shuffle_i32x4(g[0][j], g[1][j], 0xee); /* g0 L2, L3, g1 L2, L3 */                  \
      __m512i t2 = _mm512_shuffle_i32x4(g[2][j], g[3][j], 0x44);                                             \
      __m512i t3 = _mm512_shuffle_i32x4(g[2][j], g[3][j], 0xee);                                             \
      __m512i b[4] = {_mm512_shuffle_i32x4(t0, t2, 0x88), _mm512_shuffle_i32x4(t0, t2, 0xdd),                \
                      _mm512_shuffle_i32x4(t1, t3, 0x88), _mm512_shuffle_i32x4(t1, t3, 0xdd)};               \
      _Pragma("GCC unroll 4") for (int l = 0; l < 4; ++l)                                                    \
      {                                                                                                      \
        uint8_t* p = (Data) + 64 * (4 * l + j);                                                              \
        _mm512_storeu_si512(p, _mm512_xor_si512(_mm512_loadu_si512(p), b[l]));                               \
      }                                                                                                      \
    }                                                                                                        \
    State[12] += 16;                                                                                         \
  }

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
__attribute__((target("avx512f,avx512ifma"))) void ChaCha20Poly1305Ifma(uint8_t* Data, uint32_t* State,
                                                                        int32_t Blocks, uint64_t* H,
                                                                        const uint32_t* Powers, bool Encrypting,
                                                                        const uint8_t* Behind, bool AbsorbLast)
{
  const TPoly44Key r8 = Poly44Broadcast(Powers, 8);
  __m512i h[3];
  for (int i = 0; i < 3; ++i)
    h[i] = _mm512_set_epi64(0, 0, 0, 0, 0, 0, 0, static_cast<long long>(H[i]));
  bool first = true;
  auto step = [&](const uint8_t* p) __attribute__((target("avx512f,avx512ifma"))) {
    if (!first)
      Poly44MulReduce(h, r8);
    first = false;
    __m512i m[3];
    Poly44Load8(p, m);
    for (int i = 0; i < 3; ++i)
      h[i] = _mm512_add_epi64(h[i], m[i]);
  };
  const uint8_t* lagging = Encrypting ? Behind : nullptr;
  for (int32_t done = 0; done < Blocks; done += 16, Data += 1024) {
    const uint8_t* poly = Encrypting ? lagging : Data;
    if (poly != nullptr)
      HESTRA_CHACHA16_CHUNK(Data, State, if (r < 8) step(poly + 128 * r);)
    else
      HESTRA_CHACHA16_CHUNK(Data, State, )
    lagging = Data;
  }
  if (Encrypting && lagging != nullptr && AbsorbLast)
    for (int j = 0; j < 8; ++j)
      step(lagging + 128 * j);
  if (first) // nothing absorbed
    return;
  Poly44MulReduce(h, Poly44LanePowers(Powers));
  Poly44Collect(h, H);
}

// One group of sixteen blocks, and beside it the block of counter 0 (the
// Poly1305 key) into KeyBlock: a chain of dependent steps that fits in the
// gaps of the sixteen independent lanes.
__attribute__((target("avx512f,avx512vl"))) void ChaCha16KeyAvx512(uint8_t* Data, uint32_t* State,
                                                                   uint8_t* KeyBlock)
{
  const __m128i* s = reinterpret_cast<const __m128i*>(State);
  const TChaChaRows in{_mm_loadu_si128(s), _mm_loadu_si128(s + 1), _mm_loadu_si128(s + 2),
                       _mm_and_si128(_mm_loadu_si128(s + 3), _mm_set_epi32(-1, -1, -1, 0))};
  TChaChaRows k = in;
  HESTRA_CHACHA16_CHUNK(Data, State, ChaChaDoubleRoundVl(k);)
  __m128i* out = reinterpret_cast<__m128i*>(KeyBlock);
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

// ---- Montgomery products of wide moduli (MULX, ADCX, ADOX) ----
//
// The rows of the shared Montgomery code: each step multiplies one word by
// MULX and adds the low half with the carry flag's chain and the high half
// of the step before with the overflow flag's chain, so the two additions
// of a word do not wait for each other. A row is unrolled whole: its single
// steps (a count fixed where it is called), then one to eight blocks of
// eight.

#define HESTRA_MA_STEP(B, j, HI, PREVHI)                                                                   \
  "mulx 64*" #B "+8*" #j "(%[x]), %%r8, %%" HI "\n\t"                                                      \
  "adcx 64*" #B "+8*" #j "(%[t]), %%r8\n\t"                                                                \
  "adox %%" PREVHI ", %%r8\n\t"                                                                            \
  "mov %%r8, 64*" #B "+8*" #j "(%[t])\n\t"
#define HESTRA_MA_EVEN(B, j) HESTRA_MA_STEP(B, j, "r9", "r10")
#define HESTRA_MA_ODD(B, j) HESTRA_MA_STEP(B, j, "r10", "r9")
#define HESTRA_MA_S1 HESTRA_MA_EVEN(0, 0)
#define HESTRA_MA_S2 HESTRA_MA_S1 HESTRA_MA_ODD(0, 1)
#define HESTRA_MA_S3 HESTRA_MA_S2 HESTRA_MA_EVEN(0, 2)
#define HESTRA_MA_S4 HESTRA_MA_S3 HESTRA_MA_ODD(0, 3)
#define HESTRA_MA_S5 HESTRA_MA_S4 HESTRA_MA_EVEN(0, 4)
#define HESTRA_MA_S6 HESTRA_MA_S5 HESTRA_MA_ODD(0, 5)
#define HESTRA_MA_S7 HESTRA_MA_S6 HESTRA_MA_EVEN(0, 6)
#define HESTRA_MA_BLOCK(B)                                                                                 \
  HESTRA_MA_EVEN(B, 0) HESTRA_MA_ODD(B, 1) HESTRA_MA_EVEN(B, 2) HESTRA_MA_ODD(B, 3) HESTRA_MA_EVEN(B, 4)    \
  HESTRA_MA_ODD(B, 5) HESTRA_MA_EVEN(B, 6) HESTRA_MA_ODD(B, 7)
#define HESTRA_MA_B1 HESTRA_MA_BLOCK(0)
#define HESTRA_MA_B2 HESTRA_MA_B1 HESTRA_MA_BLOCK(1)
#define HESTRA_MA_B3 HESTRA_MA_B2 HESTRA_MA_BLOCK(2)
#define HESTRA_MA_B4 HESTRA_MA_B3 HESTRA_MA_BLOCK(3)
#define HESTRA_MA_B5 HESTRA_MA_B4 HESTRA_MA_BLOCK(4)
#define HESTRA_MA_B6 HESTRA_MA_B5 HESTRA_MA_BLOCK(5)
#define HESTRA_MA_B7 HESTRA_MA_B6 HESTRA_MA_BLOCK(6)
#define HESTRA_MA_B8 HESTRA_MA_B7 HESTRA_MA_BLOCK(7)

// The carry word enters as the high half before step 0 (R10) and leaves as
// the last step's high half (R10 after an even count of steps, R9 after an
// odd one) with both flags added: it cannot overflow, since the row's sum
// fits in one word more than the row.
#define HESTRA_MA_CASE(K, BODY, LAST)                                                                      \
  case K:                                                                                                  \
    asm volatile("xor %k[z], %k[z]\n\t"                                                                    \
                 "mov %[h], %%r10\n\t" BODY "adcx %[z], %%" LAST "\n\t"                                   \
                 "adox %[z], %%" LAST "\n\t"                                                               \
                 "mov %%" LAST ", %[h]\n\t"                                                                \
                 : [h] "+r"(Carry), [z] "=&r"(zero)                                                        \
                 : [t] "r"(T), [x] "r"(X), "d"(A)                                                          \
                 : "r8", "r9", "r10", "cc", "memory");                                                     \
    break;

struct TAdxRows {
  template <int Short>
  [[gnu::always_inline]] static uint64_t MulAdd(uint64_t* T, const uint64_t* X, uint64_t A, uint64_t Carry,
                                                int Blocks)
  {
    uint64_t zero;
    switch (Short) {
      HESTRA_MA_CASE(1, HESTRA_MA_S1, "r9")
      HESTRA_MA_CASE(2, HESTRA_MA_S2, "r10")
      HESTRA_MA_CASE(3, HESTRA_MA_S3, "r9")
      HESTRA_MA_CASE(4, HESTRA_MA_S4, "r10")
      HESTRA_MA_CASE(5, HESTRA_MA_S5, "r9")
      HESTRA_MA_CASE(6, HESTRA_MA_S6, "r10")
      HESTRA_MA_CASE(7, HESTRA_MA_S7, "r9")
    default: break;
    }
    T += Short;
    X += Short;
    switch (Blocks) {
      HESTRA_MA_CASE(1, HESTRA_MA_B1, "r10")
      HESTRA_MA_CASE(2, HESTRA_MA_B2, "r10")
      HESTRA_MA_CASE(3, HESTRA_MA_B3, "r10")
      HESTRA_MA_CASE(4, HESTRA_MA_B4, "r10")
      HESTRA_MA_CASE(5, HESTRA_MA_B5, "r10")
      HESTRA_MA_CASE(6, HESTRA_MA_B6, "r10")
      HESTRA_MA_CASE(7, HESTRA_MA_B7, "r10")
      HESTRA_MA_CASE(8, HESTRA_MA_B8, "r10")
    default: break;
    }
    return Carry;
  }

  // Doubling by ADCX of each word to itself (the carry flag carries the
  // shifted-out bit on), the squares added by ADOX; four words of A a turn,
  // the turns counted down in RCX by LEA and JRCXZ, which leave the flags.
  static void DoubleAddSquares(uint64_t* T, const uint64_t* A, int N)
  {
#define HESTRA_DS_WORD(j)                                                                                  \
  "mov 8*" #j "(%[a]), %%rdx\n\t"                                                                          \
  "mulx %%rdx, %%r8, %%r9\n\t"                                                                             \
  "mov 16*" #j "(%[t]), %%r10\n\t"                                                                         \
  "adcx %%r10, %%r10\n\t"                                                                                  \
  "adox %%r8, %%r10\n\t"                                                                                   \
  "mov %%r10, 16*" #j "(%[t])\n\t"                                                                         \
  "mov 16*" #j "+8(%[t]), %%r10\n\t"                                                                       \
  "adcx %%r10, %%r10\n\t"                                                                                  \
  "adox %%r9, %%r10\n\t"                                                                                   \
  "mov %%r10, 16*" #j "+8(%[t])\n\t"
    uint64_t turns = uint64_t(N / 4);
    asm volatile("xor %%r8d, %%r8d\n"
                 "1:\n\t" HESTRA_DS_WORD(0) HESTRA_DS_WORD(1) HESTRA_DS_WORD(2) HESTRA_DS_WORD(3)
                 "lea 32(%[a]), %[a]\n\t"
                 "lea 64(%[t]), %[t]\n\t"
                 "lea -1(%%rcx), %%rcx\n\t"
                 "jrcxz 2f\n\t"
                 "jmp 1b\n"
                 "2:\n\t"
                 : [t] "+r"(T), [a] "+r"(A), "+c"(turns)
                 :
                 : "rdx", "r8", "r9", "r10", "cc", "memory");
#undef HESTRA_DS_WORD
  }
};

#undef HESTRA_MA_CASE

void MontMultiplyAdx(uint64_t* R, const uint64_t* A, const uint64_t* B, const uint64_t* M, uint64_t MontConstant,
                     int32_t Words)
{
  HestraMontgomery::Multiply<TAdxRows>(R, A, B, M, MontConstant, Words);
}

void MontSquareAdx(uint64_t* R, const uint64_t* A, const uint64_t* M, uint64_t MontConstant, int32_t Words)
{
  HestraMontgomery::Square<TAdxRows>(R, A, M, MontConstant, Words);
}

void MontFormAdx(uint64_t* R, const uint64_t* X, const uint64_t* M, int32_t Words)
{
  HestraMontgomery::ToForm<TAdxRows>(R, X, M, Words);
}

// ---- X25519 on four 64-bit words (MULX, ADCX, ADOX) ----
//
// GF(2^255 - 19) with values below 2^256, reduced only as far as the next
// operation needs: 2^256 = 38 modulo p, so the high half of a product comes
// back times 38, and a carry out of a sum (or a borrow out of a
// difference) as 38 added (or taken off), at most twice. Encode reduces
// fully. The operations are instruction sequences on values in memory
// (each operand an address text, word k at k + the address), the products
// row by row with the two flag chains and then the fold; a whole step of
// the ladder is one sequence on the ladder's state, so that no value waits
// for the compiler between two of them.

struct TF25519Words {
  uint64_t W[4];
};


#define HESTRA_X_LOAD(A, R0, R1, R2, R3)                                                                   \
  "mov " HESTRA_M4_W(0, A) ", %%" R0 "\n\t"                                                                   \
  "mov " HESTRA_M4_W(8, A) ", %%" R1 "\n\t"                                                                   \
  "mov " HESTRA_M4_W(16, A) ", %%" R2 "\n\t"                                                                  \
  "mov " HESTRA_M4_W(24, A) ", %%" R3 "\n\t"

#define HESTRA_X_STORE(A, R0, R1, R2, R3)                                                                  \
  "mov %%" R0 ", " HESTRA_M4_W(0, A) "\n\t"                                                                   \
  "mov %%" R1 ", " HESTRA_M4_W(8, A) "\n\t"                                                                   \
  "mov %%" R2 ", " HESTRA_M4_W(16, A) "\n\t"                                                                  \
  "mov %%" R3 ", " HESTRA_M4_W(24, A) "\n\t"

// R = R8..R11 + 38 R12 (R12 small), a carry out folded once more.
#define HESTRA_X_FOLD_TOP(R)                                                                               \
  "imul $38, %%r12, %%r12\n\t"                                                                             \
  "add %%r12, %%r8\n\t"                                                                                    \
  "adc $0, %%r9\n\t"                                                                                       \
  "adc $0, %%r10\n\t"                                                                                      \
  "adc $0, %%r11\n\t"                                                                                      \
  "sbb %%rax, %%rax\n\t"                                                                                   \
  "and $38, %%eax\n\t"                                                                                     \
  "add %%rax, %%r8\n\t" HESTRA_X_STORE(R, "r8", "r9", "r10", "r11")

// R = the 512-bit value in R8..R15 folded to four words.
#define HESTRA_X_FOLD(R)                                                                                   \
  "mov $38, %%edx\n\t"                                                                                     \
  "xor %%eax, %%eax\n\t"                                                                                   \
  "mulx %%r12, %%rax, %%rbx\n\t"                                                                           \
  "adcx %%rax, %%r8\n\t"                                                                                   \
  "adox %%rbx, %%r9\n\t"                                                                                   \
  "mulx %%r13, %%rax, %%rbx\n\t"                                                                           \
  "adcx %%rax, %%r9\n\t"                                                                                   \
  "adox %%rbx, %%r10\n\t"                                                                                  \
  "mulx %%r14, %%rax, %%rbx\n\t"                                                                           \
  "adcx %%rax, %%r10\n\t"                                                                                  \
  "adox %%rbx, %%r11\n\t"                                                                                  \
  "mulx %%r15, %%rax, %%r12\n\t"                                                                           \
  "adcx %%rax, %%r11\n\t"                                                                                  \
  "mov $0, %%eax\n\t"                                                                                      \
  "adox %%rax, %%r12\n\t"                                                                                  \
  "adcx %%rax, %%r12\n\t"                                                                                  \
  HESTRA_X_FOLD_TOP(R)

// R = A B and R = A^2 (R may be an operand; RAX, RBX, RDX, R8 to R15).
#define HESTRA_X_MUL(R, A, B) HESTRA_M4_PRODUCT(A, B) HESTRA_X_FOLD(R)
#define HESTRA_X_SQR(R, A) HESTRA_M4_SQUARE(A) HESTRA_X_FOLD(R)

// D = X - Y in R8 to R11 (the borrow back as 38 off, twice at most;
// Y in R12 to R15; RSI).
#define HESTRA_X_SUB_REGS                                                                                  \
  "sub %%r12, %%r8\n\t"                                                                                    \
  "sbb %%r13, %%r9\n\t"                                                                                    \
  "sbb %%r14, %%r10\n\t"                                                                                   \
  "sbb %%r15, %%r11\n\t"                                                                                   \
  "sbb %%rsi, %%rsi\n\t"                                                                                   \
  "and $38, %%esi\n\t"                                                                                     \
  "sub %%rsi, %%r8\n\t"                                                                                    \
  "sbb $0, %%r9\n\t"                                                                                       \
  "sbb $0, %%r10\n\t"                                                                                      \
  "sbb $0, %%r11\n\t"                                                                                      \
  "sbb %%rsi, %%rsi\n\t"                                                                                   \
  "and $38, %%esi\n\t"                                                                                     \
  "sub %%rsi, %%r8\n\t"

// S = X + Y and D = X - Y (RAX, RBX, RCX, RDX, RSI, R8 to R15).
#define HESTRA_X_ADDSUB(S, D, X, Y)                                                                        \
  HESTRA_X_LOAD(X, "r8", "r9", "r10", "r11")                                                               \
  HESTRA_X_LOAD(Y, "r12", "r13", "r14", "r15")                                                             \
  "mov %%r8, %%rax\n\t"                                                                                    \
  "mov %%r9, %%rbx\n\t"                                                                                    \
  "mov %%r10, %%rcx\n\t"                                                                                   \
  "mov %%r11, %%rdx\n\t"                                                                                   \
  "add %%r12, %%rax\n\t"                                                                                   \
  "adc %%r13, %%rbx\n\t"                                                                                   \
  "adc %%r14, %%rcx\n\t"                                                                                   \
  "adc %%r15, %%rdx\n\t"                                                                                   \
  "sbb %%rsi, %%rsi\n\t"                                                                                   \
  "and $38, %%esi\n\t"                                                                                     \
  "add %%rsi, %%rax\n\t"                                                                                   \
  "adc $0, %%rbx\n\t"                                                                                      \
  "adc $0, %%rcx\n\t"                                                                                      \
  "adc $0, %%rdx\n\t"                                                                                      \
  "sbb %%rsi, %%rsi\n\t"                                                                                   \
  "and $38, %%esi\n\t"                                                                                     \
  "add %%rsi, %%rax\n\t" HESTRA_X_STORE(S, "rax", "rbx", "rcx", "rdx") HESTRA_X_SUB_REGS                  \
      HESTRA_X_STORE(D, "r8", "r9", "r10", "r11")

#define HESTRA_X_SUB(D, X, Y)                                                                              \
  HESTRA_X_LOAD(X, "r8", "r9", "r10", "r11")                                                               \
  HESTRA_X_LOAD(Y, "r12", "r13", "r14", "r15") HESTRA_X_SUB_REGS HESTRA_X_STORE(D, "r8", "r9", "r10", "r11")

// R = Y + 121666 E.
#define HESTRA_X_MUL121666_ADD(R, E, Y)                                                                    \
  "mov $121666, %%edx\n\t" HESTRA_M4_ROW0(E)                                                                 \
  "add " HESTRA_M4_W(0, Y) ", %%r8\n\t"                                                                       \
  "adc " HESTRA_M4_W(8, Y) ", %%r9\n\t"                                                                       \
  "adc " HESTRA_M4_W(16, Y) ", %%r10\n\t"                                                                     \
  "adc " HESTRA_M4_W(24, Y) ", %%r11\n\t"                                                                     \
  "adc $0, %%r12\n\t"                                                                                      \
  HESTRA_X_FOLD_TOP(R)

// Words A and B swap where the mask in RCX is all ones (RAX).
#define HESTRA_X_CSWAP_WORD(A, B)                                                                          \
  "mov %%" A ", %%rax\n\t"                                                                                  \
  "xor %%" B ", %%rax\n\t"                                                                                  \
  "and %%rcx, %%rax\n\t"                                                                                    \
  "xor %%rax, %%" A "\n\t"                                                                                  \
  "xor %%rax, %%" B "\n\t"

// X and Y swap where the mask in RCX is all ones (RAX, R8 to R15). Word by
// word in general registers: the previous step stored these values a word
// at a time, and wider loads of them would wait for those stores to finish
// instead of taking their data as they go.
#define HESTRA_X_CSWAP(X, Y)                                                                               \
  HESTRA_X_LOAD(X, "r8", "r9", "r10", "r11")                                                               \
  HESTRA_X_LOAD(Y, "r12", "r13", "r14", "r15")                                                             \
  HESTRA_X_CSWAP_WORD("r8", "r12")                                                                         \
  HESTRA_X_CSWAP_WORD("r9", "r13")                                                                         \
  HESTRA_X_CSWAP_WORD("r10", "r14")                                                                        \
  HESTRA_X_CSWAP_WORD("r11", "r15")                                                                        \
  HESTRA_X_STORE(X, "r8", "r9", "r10", "r11") HESTRA_X_STORE(Y, "r12", "r13", "r14", "r15")

#if HESTRA_FIELD_ASM
struct TF25519Adx {
  using TElem = TF25519Words;

  static void Mul(TElem& R, const TElem& A, const TElem& B)
  {
    asm volatile(HESTRA_X_MUL("0(%[r])", "0(%[a])", "0(%[b])")
                 : HESTRA_M4_OUT(R)
                 : [r] "r"(R.W), [a] "r"(A.W), [b] "r"(B.W) HESTRA_M4_IN(A) HESTRA_M4_IN(B)
                 : HESTRA_M4_CLOBBERS);
  }

  static void Sqr(TElem& R, const TElem& A)
  {
    asm volatile(HESTRA_X_SQR("0(%[r])", "0(%[a])")
                 : HESTRA_M4_OUT(R)
                 : [r] "r"(R.W), [a] "r"(A.W) HESTRA_M4_IN(A)
                 : HESTRA_M4_CLOBBERS);
  }

  static void CSwap(TElem& A, TElem& B, uint64_t Mask)
  {
    for (int i = 0; i < 4; ++i) {
      const uint64_t x = Mask & (A.W[i] ^ B.W[i]);
      A.W[i] ^= x;
      B.W[i] ^= x;
    }
  }

  static void SetOne(TElem& R) { R = TElem{{1, 0, 0, 0}}; }
  static void Wipe(TElem& A) { secure_zero(&A, sizeof A); }

  static void Decode(TElem& R, const uint8_t* S)
  {
    std::memcpy(R.W, S, 32);
    R.W[3] &= 0x7FFFFFFFFFFFFFFFULL;
  }

  // Bit 255 folded in as 19, then p taken off where the value reaches it
  // (the value plus 19 reaches 2^255), chosen by mask.
  static void Encode(uint8_t* Out, const TElem& F)
  {
    unsigned long long v0, v1, v2, v3, t0, t1, t2, t3;
    const uint64_t top = F.W[3] >> 63;
    unsigned char c = _addcarry_u64(0, F.W[0], 19 * top, &v0);
    c = _addcarry_u64(c, F.W[1], 0, &v1);
    c = _addcarry_u64(c, F.W[2], 0, &v2);
    _addcarry_u64(c, F.W[3] & 0x7FFFFFFFFFFFFFFFULL, 0, &v3);
    c = _addcarry_u64(0, v0, 19, &t0);
    c = _addcarry_u64(c, v1, 0, &t1);
    c = _addcarry_u64(c, v2, 0, &t2);
    _addcarry_u64(c, v3, 0, &t3);
    const uint64_t reached = uint64_t(0) - (t3 >> 63);
    const uint64_t w[4] = {(t0 & reached) | (v0 & ~reached), (t1 & reached) | (v1 & ~reached),
                           (t2 & reached) | (v2 & ~reached),
                           ((t3 & 0x7FFFFFFFFFFFFFFFULL) & reached) | (v3 & ~reached)};
    std::memcpy(Out, w, 32);
  }
};

// The ladder's values, at fixed offsets for the step's sequence.
struct TX25519State {
  TF25519Words X1, X2, Z2, X3, Z3, A, B, C, D, DA, CB, AA, BB, E, T;
};

// One step of RFC 7748's ladder after the swap by Mask: x2, z2, x3, z3 from
// themselves and x1 (C and D hold DA + CB and DA - CB on the way). The
// products come in the order of their longest chain of dependents (DA and
// CB, then AA and BB, then the square that z3 waits for), so that the
// processor has independent products to overlap with each one's latency.
void X25519StepAdx(TX25519State& S, uint64_t Mask)
{
  asm volatile(HESTRA_X_CSWAP("32(%%rdi)", "96(%%rdi)")
                   HESTRA_X_CSWAP("64(%%rdi)", "128(%%rdi)")
                   HESTRA_X_ADDSUB("160(%%rdi)", "192(%%rdi)", "32(%%rdi)", "64(%%rdi)")
                       HESTRA_X_ADDSUB("224(%%rdi)", "256(%%rdi)", "96(%%rdi)", "128(%%rdi)")
                   HESTRA_X_MUL("288(%%rdi)", "256(%%rdi)", "160(%%rdi)")
                   HESTRA_X_MUL("320(%%rdi)", "224(%%rdi)", "192(%%rdi)")
                   HESTRA_X_SQR("352(%%rdi)", "160(%%rdi)")
                   HESTRA_X_SQR("384(%%rdi)", "192(%%rdi)")
                   HESTRA_X_ADDSUB("224(%%rdi)", "256(%%rdi)", "288(%%rdi)", "320(%%rdi)")
                   HESTRA_X_SQR("256(%%rdi)", "256(%%rdi)")
                   HESTRA_X_SUB("416(%%rdi)", "352(%%rdi)", "384(%%rdi)")
                   HESTRA_X_MUL121666_ADD("448(%%rdi)", "416(%%rdi)", "384(%%rdi)")
                   HESTRA_X_SQR("96(%%rdi)", "224(%%rdi)")
                   HESTRA_X_MUL("128(%%rdi)", "0(%%rdi)", "256(%%rdi)")
                   HESTRA_X_MUL("32(%%rdi)", "352(%%rdi)", "384(%%rdi)")
                   HESTRA_X_MUL("64(%%rdi)", "416(%%rdi)", "448(%%rdi)")
               : "+m"(S), "+c"(Mask)
               : "D"(&S)
               : "rax", "rbx", "rdx", "rsi", "r8", "r9", "r10", "r11", "r12", "r13", "r14", "r15", "cc");
}

#undef HESTRA_X_CSWAP
#undef HESTRA_X_CSWAP_WORD
#undef HESTRA_X_MUL121666_ADD
#undef HESTRA_X_ADDSUB
#undef HESTRA_X_STORE
#undef HESTRA_X_LOAD
#undef HESTRA_X_SUB
#undef HESTRA_X_SUB_REGS
#undef HESTRA_X_FOLD_TOP
#undef HESTRA_X_SQR
#undef HESTRA_X_MUL
#undef HESTRA_X_FOLD
#undef HESTRA_W

void X25519Adx(uint8_t* Out, const uint8_t* Scalar, const uint8_t* U)
{
  static_assert(sizeof(TX25519State) == 15 * 32, "the step's offsets");
  uint8_t e[32];
  std::memcpy(e, Scalar, 32);
  e[0] &= 0xF8;
  e[31] &= 0x7F;
  e[31] |= 0x40;
  TX25519State s{};
  TF25519Adx::Decode(s.X1, U);
  TF25519Adx::SetOne(s.X2);
  s.X3 = s.X1;
  TF25519Adx::SetOne(s.Z3);
  uint64_t swap = 0;
  for (int pos = 254; pos >= 0; --pos) {
    const uint64_t bit = (e[pos / 8] >> (pos & 7)) & 1;
    swap ^= bit;
    X25519StepAdx(s, uint64_t(0) - swap);
    swap = bit;
  }
  TF25519Adx::CSwap(s.X2, s.X3, uint64_t(0) - swap);
  TF25519Adx::CSwap(s.Z2, s.Z3, uint64_t(0) - swap);
  HestraX25519::Invert<TF25519Adx>(s.T, s.Z2);
  TF25519Adx::Mul(s.T, s.X2, s.T);
  TF25519Adx::Encode(Out, s.T);
  secure_zero(e, sizeof e);
  secure_zero(&s, sizeof s);
}
#else
void X25519Adx(uint8_t*, const uint8_t*, const uint8_t*) {}
#endif

// ---- AES bitsliced on AVX2 ----
//
// The portable bitsliced code compiled for AVX2 on 256-bit planes: sixteen
// blocks, eight in each 128-bit half, with three-operand instructions.

} // namespace HestraCpu

#pragma GCC push_options
#pragma GCC target("avx2")
#include "Hestra/crypto/Hestra.Crypto.AesBitsliced.h"

namespace HestraCpu {

void AesEncryptBitsliced16Avx2(uint8_t* Blocks, int32_t Count, const uint8_t* KeyPlanes, int32_t Rounds)
{
  HestraAesBitsliced::Encrypt<HestraAesBitsliced::TPlane256>(Blocks, Count, KeyPlanes, Rounds);
}

} // namespace HestraCpu
#pragma GCC pop_options

namespace HestraCpu {
} // namespace HestraCpu

#else

namespace HestraCpu {
void AesEncryptNi(uint8_t*, const uint8_t*, int32_t) {}
void AesDecryptNi(uint8_t*, const uint8_t*, int32_t) {}
void AesEncrypt4Ni(uint8_t*, const uint8_t*, int32_t) {}
void GhashMultiplyClmul(uint8_t*, const uint8_t*) {}
void GhashUpdate4Clmul(uint8_t*, const uint8_t*, const uint8_t*) {}
void AesGcmCtrNi(uint8_t*, int32_t, uint8_t*, const uint8_t*, int32_t) {}
void AesGcmStitchedNi(uint8_t*, int32_t, uint8_t*, const uint8_t*, int32_t, uint8_t*, const uint8_t*, bool) {}
void AesGcmStitchedVaes(uint8_t*, int32_t, uint8_t*, const uint8_t*, int32_t, uint8_t*, const uint8_t*, bool) {}
void AesGcmStitchedVaesAvx2(uint8_t*, int32_t, uint8_t*, const uint8_t*, int32_t, uint8_t*, const uint8_t*, bool) {}
void Poly1305Avx2(uint32_t*, const uint32_t*, const uint8_t*, int32_t) {}
void Poly1305Avx512(uint32_t*, const uint32_t*, const uint8_t*, int32_t) {}
void Poly1305Sse2(uint32_t*, const uint32_t*, const uint8_t*, int32_t) {}
void Poly1305Ifma(uint64_t*, const uint32_t*, const uint8_t*, int32_t) {}
void Sha1CompressNi(uint32_t*, const uint8_t*, int32_t) {}
void Sha256CompressNi(uint32_t*, const uint8_t*, int32_t) {}
void Sha512CompressAvx2(uint64_t*, const uint8_t*, int32_t) {}
void Sha512CompressAvx512(uint64_t*, const uint8_t*, int32_t) {}
void ChaChaBlockSse2(uint8_t*, const uint32_t*) {}
void ChaChaBlockAvx512(uint8_t*, const uint32_t*) {}
void ChaCha4Sse2(uint8_t*, uint32_t*, int32_t) {}
void ChaCha8Avx2(uint8_t*, uint32_t*, int32_t) {}
void ChaCha16Avx512(uint8_t*, uint32_t*, int32_t) {}
void ChaCha20Poly1305Ifma(uint8_t*, uint32_t*, int32_t, uint64_t*, const uint32_t*, bool, const uint8_t*, bool) {}
void ChaCha16KeyAvx512(uint8_t*, uint32_t*, uint8_t*) {}
void ChaCha16KeyAvx2(uint8_t*, uint32_t*, uint8_t*) {}
void ChaCha8KeyAvx2(uint8_t*, uint32_t*, uint8_t*) {}
void Poly1305Mulx(uint32_t*, const uint32_t*, const uint8_t*, int32_t) {}
void ChaCha20Poly1305Avx2(uint8_t*, uint32_t*, int32_t, uint32_t*, const uint32_t*, bool, const uint8_t*, bool) {}
void MontMultiplyAdx(uint64_t*, const uint64_t*, const uint64_t*, const uint64_t*, uint64_t, int32_t) {}
void MontSquareAdx(uint64_t*, const uint64_t*, const uint64_t*, uint64_t, int32_t) {}
void MontFormAdx(uint64_t*, const uint64_t*, const uint64_t*, int32_t) {}
void X25519Adx(uint8_t*, const uint8_t*, const uint8_t*) {}
void AesEncryptBitsliced16Avx2(uint8_t*, int32_t, const uint8_t*, int32_t) {}
} // namespace HestraCpu

#endif
