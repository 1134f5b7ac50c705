#include "Hestra/crypto/Hestra.Crypto.Cpu.h"

#include "Base/Base.Types.h"

#if defined(__x86_64__) || defined(__i386__)
#define HESTRA_X86 1
#include <immintrin.h>
#endif

#ifdef HESTRA_X86

extern const uint64_t Sha512K[80];

namespace HestraCpu {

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
__attribute__((target("avx2,bmi2,avx512f,avx512vl"))) void Sha512CompressOneAvx512(uint64_t* State, const uint8_t* Data,
                                                                                   int32_t Blocks)
{
#define MRV_SHA512_SIGMA0V(v)                                                                                          \
  _mm_ternarylogic_epi64(_mm_ror_epi64(v, 1), _mm_ror_epi64(v, 8), _mm_srli_epi64(v, 7), 0x96)
#define MRV_SHA512_SIGMA1V(v)                                                                                          \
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
      _mm512_store_si512(WK + kSha512Lanes * t,
                         _mm512_add_epi64(_mm512_shuffle_i64x2(r[k], r[k + 4], 0x44), Sha512KAll(t)));
      _mm512_store_si512(WK + kSha512Lanes * (t + 4),
                         _mm512_add_epi64(_mm512_shuffle_i64x2(r[k], r[k + 4], 0xee), Sha512KAll(t + 4)));
    }
  }
}

// W for word t of eight blocks from words t - 16, t - 15, t - 7 and t - 2.
__attribute__((target("avx2,bmi2,avx512f,avx512vl"))) inline __m512i Sha512NextWords(__m512i W16, __m512i W15,
                                                                                     __m512i W7, __m512i W2)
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
  const auto w = [WK](int i) __attribute__((target("avx2,bmi2,avx512f,avx512vl")))
  {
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
__attribute__((target("avx2,bmi2,avx512f,avx512vl"))) inline void
Sha512RoundsGroup(uint64_t* State, uint64_t* WK, uint64_t* NextWK, const uint8_t* Ahead)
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

} // namespace HestraCpu

#endif
