#include "Hestra/crypto/Hestra.Crypto.EcCryptography.Fixed.h"

#include "Hestra/crypto/Hestra.Crypto.Backend.h"
#include "Hestra/crypto/Hestra.Crypto.Montgomery.h"
#include "Hestra/crypto/Hestra.Crypto.Mulx.h"

#include <algorithm>
#include <cstring>
#if defined(__x86_64__)
#include <x86intrin.h>
#endif

namespace HestraEcFixed {

namespace {

// ---------------------------------------------------------------------------
// P-256 on four 64-bit words. The prime p = 2^256 - 2^224 + 2^192 + 2^96 - 1
// has the words (2^64 - 1, 2^32 - 1, 0, 2^64 - 2^32 + 1) and the Montgomery
// constant 1: a reduction round adds u p for u the lowest word, which clears
// that word and adds u 2^96 and u (2^64 - 2^32 + 1) 2^192 above it, shifts
// and subtractions only. Values are in Montgomery form (a 2^256 mod p),
// reduced below p, the same form as the general code's (R = 2^256), so
// points pass between the two by copying words; the routines allow their
// output to alias an input.

struct TP256Fe {
  uint64_t W[4];
};

struct TP256Point {
  TP256Fe X, Y, Z;
};

constexpr uint64_t kP256W0 = 0xFFFFFFFFFFFFFFFFull, kP256W1 = 0x00000000FFFFFFFFull, kP256W3 = 0xFFFFFFFF00000001ull;
// 2^256 mod p: one in Montgomery form.
constexpr TP256Fe kP256One = {{1, 0xFFFFFFFF00000000ull, 0xFFFFFFFFFFFFFFFFull, 0x00000000FFFFFFFEull}};

#if defined(__x86_64__)
using TCarry = unsigned char;

[[gnu::always_inline]] inline uint64_t AddC(uint64_t A, uint64_t B, TCarry& C)
{
  unsigned long long r;
  C = _addcarry_u64(C, A, B, &r);
  return r;
}

[[gnu::always_inline]] inline uint64_t SubB(uint64_t A, uint64_t B, TCarry& C)
{
  unsigned long long r;
  C = _subborrow_u64(C, A, B, &r);
  return r;
}
#else
using TCarry = uint64_t;

inline uint64_t AddC(uint64_t A, uint64_t B, TCarry& C)
{
  const u128 t = u128(A) + B + C;
  C = uint64_t(t >> 64);
  return uint64_t(t);
}

inline uint64_t SubB(uint64_t A, uint64_t B, TCarry& C)
{
  const u128 t = u128(A) - B - C;
  C = uint64_t(t >> 64) & 1;
  return uint64_t(t);
}
#endif

// R = Top 2^256 + V, a value below 2p, reduced below p.
[[gnu::always_inline]] inline void P256Final(TP256Fe& R, const uint64_t* V, uint64_t Top)
{
  TCarry b = 0;
  const uint64_t s0 = SubB(V[0], kP256W0, b);
  const uint64_t s1 = SubB(V[1], kP256W1, b);
  const uint64_t s2 = SubB(V[2], 0, b);
  const uint64_t s3 = SubB(V[3], kP256W3, b);
  SubB(Top, 0, b);
  const uint64_t keep = uint64_t(0) - uint64_t(b); // all ones when the value is below p
  R.W[0] = (V[0] & keep) | (s0 & ~keep);
  R.W[1] = (V[1] & keep) | (s1 & ~keep);
  R.W[2] = (V[2] & keep) | (s2 & ~keep);
  R.W[3] = (V[3] & keep) | (s3 & ~keep);
}

// R = T 2^-256 mod p for an eight-word T below p 2^256. The rounds run on
// the low half alone, which stays below 2^256 after each (u p / 2^64 is
// below p), with u p3 = (u - (u >> 32)) 2^64 + u - (u << 32) taken by a
// subtraction; the high half is added at the end, the sum below 2p.
[[gnu::always_inline]] inline void P256Reduce(TP256Fe& R, const uint64_t* T)
{
  uint64_t l[4] = {T[0], T[1], T[2], T[3]};
#pragma GCC unroll 4
  for (int i = 0; i < 4; ++i) {
    const uint64_t u = l[i], up = u << 32, down = u >> 32;
    TCarry b = 0;
    const uint64_t lo = SubB(u, up, b);
    const uint64_t hi = u - down - b;
    TCarry c = 0;
    l[(i + 1) % 4] = AddC(l[(i + 1) % 4], up, c);
    l[(i + 2) % 4] = AddC(l[(i + 2) % 4], down, c);
    l[(i + 3) % 4] = AddC(l[(i + 3) % 4], lo, c);
    l[i] = hi + c;
  }
  uint64_t v[4];
  TCarry c = 0;
  v[0] = AddC(l[0], T[4], c);
  v[1] = AddC(l[1], T[5], c);
  v[2] = AddC(l[2], T[6], c);
  v[3] = AddC(l[3], T[7], c);
  P256Final(R, v, c);
}

// R = a B in five words: the four products a b_j as halves, summed by one
// carry chain.
[[gnu::always_inline]] inline void P256Row(uint64_t* R, uint64_t A, const uint64_t* B)
{
  uint64_t lo[4], hi[4];
#pragma GCC unroll 4
  for (int j = 0; j < 4; ++j) {
    const u128 x = u128(A) * B[j];
    lo[j] = uint64_t(x);
    hi[j] = uint64_t(x >> 64);
  }
  TCarry c = 0;
  R[0] = lo[0];
  R[1] = AddC(lo[1], hi[0], c);
  R[2] = AddC(lo[2], hi[1], c);
  R[3] = AddC(lo[3], hi[2], c);
  R[4] = hi[3] + c;
}

// T = A B, eight words: row i added at word i by a second carry chain.
[[gnu::always_inline]] inline void P256Product(uint64_t* T, const uint64_t* A, const uint64_t* B)
{
#pragma GCC unroll 8
  for (int i = 0; i < 8; ++i)
    T[i] = 0;
#pragma GCC unroll 4
  for (int i = 0; i < 4; ++i) {
    uint64_t r[5];
    P256Row(r, A[i], B);
    TCarry c = 0;
#pragma GCC unroll 5
    for (int j = 0; j < 5; ++j)
      T[i + j] = AddC(T[i + j], r[j], c);
  }
}

[[gnu::always_inline]] inline void P256Mul(TP256Fe& R, const TP256Fe& A, const TP256Fe& B)
{
  uint64_t t[8];
  P256Product(t, A.W, B.W);
  P256Reduce(R, t);
}

[[gnu::always_inline]] inline void P256Sqr(TP256Fe& R, const TP256Fe& A)
{
  const uint64_t a0 = A.W[0], a1 = A.W[1], a2 = A.W[2], a3 = A.W[3];
  uint64_t t[8];
  u128 x;
  // The products a_i a_j, i < j, as halves, summed by carry chains.
  uint64_t lo[6], hi[6];
  const uint64_t pairs[6][2] = {{a0, a1}, {a0, a2}, {a0, a3}, {a1, a2}, {a1, a3}, {a2, a3}};
#pragma GCC unroll 6
  for (int k = 0; k < 6; ++k) {
    x = u128(pairs[k][0]) * pairs[k][1];
    lo[k] = uint64_t(x);
    hi[k] = uint64_t(x >> 64);
  }
  // The squares too before any carry chain (a product clobbers the flags).
  uint64_t sq[8];
#pragma GCC unroll 4
  for (int k = 0; k < 4; ++k) {
    x = u128(A.W[k]) * A.W[k];
    sq[2 * k] = uint64_t(x);
    sq[2 * k + 1] = uint64_t(x >> 64);
  }
  TCarry c = 0;
  t[1] = lo[0];
  t[2] = AddC(lo[1], hi[0], c);
  t[3] = AddC(hi[1], lo[2], c);
  t[4] = AddC(hi[2], lo[4], c);
  t[5] = AddC(hi[4], lo[5], c);
  t[6] = hi[5] + c;
  c = 0;
  t[3] = AddC(t[3], lo[3], c);
  t[4] = AddC(t[4], hi[3], c);
  t[5] = AddC(t[5], 0, c);
  t[6] = AddC(t[6], 0, c);
  // The cross products doubled and the squares added, each by one carry
  // chain.
  c = 0;
#pragma GCC unroll 6
  for (int k = 1; k < 7; ++k)
    t[k] = AddC(t[k], t[k], c);
  t[7] = c;
  t[0] = sq[0];
  c = 0;
#pragma GCC unroll 7
  for (int k = 1; k < 8; ++k)
    t[k] = AddC(t[k], sq[k], c);
  P256Reduce(R, t);
}

[[gnu::always_inline]] inline void P256Add(TP256Fe& R, const TP256Fe& A, const TP256Fe& B)
{
  uint64_t v[4];
  TCarry c = 0;
  v[0] = AddC(A.W[0], B.W[0], c);
  v[1] = AddC(A.W[1], B.W[1], c);
  v[2] = AddC(A.W[2], B.W[2], c);
  v[3] = AddC(A.W[3], B.W[3], c);
  P256Final(R, v, c);
}

// R = A / 2: p added where A is odd (the carry the sum's top bit), then one
// shift right.
[[gnu::always_inline]] inline void P256Half(TP256Fe& R, const TP256Fe& A)
{
  const uint64_t m = uint64_t(0) - (A.W[0] & 1);
  TCarry c = 0;
  const uint64_t v0 = AddC(A.W[0], kP256W0 & m, c);
  const uint64_t v1 = AddC(A.W[1], kP256W1 & m, c);
  const uint64_t v2 = AddC(A.W[2], 0, c);
  const uint64_t v3 = AddC(A.W[3], kP256W3 & m, c);
  // Each word from a double-word shift (one SHRD), which the compiler
  // would otherwise spread over vector registers and back.
  R.W[0] = uint64_t(((u128(v1) << 64) | v0) >> 1);
  R.W[1] = uint64_t(((u128(v2) << 64) | v1) >> 1);
  R.W[2] = uint64_t(((u128(v3) << 64) | v2) >> 1);
  R.W[3] = uint64_t(((u128(c) << 64) | v3) >> 1);
}

[[gnu::always_inline]] inline void P256Sub(TP256Fe& R, const TP256Fe& A, const TP256Fe& B)
{
  TCarry b = 0;
  const uint64_t v0 = SubB(A.W[0], B.W[0], b);
  const uint64_t v1 = SubB(A.W[1], B.W[1], b);
  const uint64_t v2 = SubB(A.W[2], B.W[2], b);
  const uint64_t v3 = SubB(A.W[3], B.W[3], b);
  const uint64_t m = uint64_t(0) - uint64_t(b);
  TCarry c = 0;
  R.W[0] = AddC(v0, kP256W0 & m, c);
  R.W[1] = AddC(v1, kP256W1 & m, c);
  R.W[2] = AddC(v2, 0, c);
  R.W[3] = AddC(v3, kP256W3 & m, c);
}

// R = Mask ? A : R.
[[gnu::always_inline]] inline void P256Move(TP256Fe& R, const TP256Fe& A, uint64_t Mask)
{
#pragma GCC unroll 4
  for (int i = 0; i < 4; ++i)
    R.W[i] = (A.W[i] & Mask) | (R.W[i] & ~Mask);
}

[[gnu::always_inline]] inline void P256MovePoint(TP256Point& R, const TP256Point& A, uint64_t Mask)
{
  P256Move(R.X, A.X, Mask);
  P256Move(R.Y, A.Y, Mask);
  P256Move(R.Z, A.Z, Mask);
}

inline uint64_t P256ZeroMask(const TP256Fe& A)
{
  return ZeroWordMask(A.W[0] | A.W[1] | A.W[2] | A.W[3]);
}

inline bool P256IsZero(const TP256Fe& A)
{
  return (A.W[0] | A.W[1] | A.W[2] | A.W[3]) == 0;
}

void P256SetInfinity(TP256Point& P)
{
  std::memset(&P, 0, sizeof(P));
  P.Y = kP256One;
}

constexpr int kP256BaseWindow = 7; // 32 affine odd multiples of the base point

struct TP256BaseOdd {
  TP256Fe X[1 << (kP256BaseWindow - 2)], Y[1 << (kP256BaseWindow - 2)];
};

const TP256BaseOdd& P256BaseOddOf(const TCurve& C);

// The comb of the base point for secret scalars (see P256BaseMult).
constexpr int kP256CombBits = 6, kP256CombWindows = 43, kP256CombEntries = 32;

struct TP256Comb {
  TP256Fe X[kP256CombWindows][kP256CombEntries], Y[kP256CombWindows][kP256CombEntries];
};

const TP256Comb& P256CombOf(const TCurve& C);

// Out = entry Index (1 to Count; 0 gives zeros) of Count entries of Bytes
// bytes each (a multiple of 16) from Table, by a masked scan of them all two
// words at a time.
template <size_t Bytes>
[[gnu::always_inline]] inline void P256MaskedPick(void* Out, const void* Table, int Count, uint64_t Index)
{
  using TV2 = uint64_t __attribute__((vector_size(16)));
  constexpr size_t kParts = Bytes / sizeof(TV2);
  static_assert(Bytes % sizeof(TV2) == 0, "whole vectors");
  TV2 acc[kParts] = {};
  const auto* from = static_cast<const unsigned char*>(Table);
  for (int j = 0; j < Count; ++j) {
    const uint64_t take = ZeroWordMask(uint64_t(j + 1) ^ Index);
    const TV2 m = {take, take};
#pragma GCC unroll 8
    for (size_t k = 0; k < kParts; ++k) {
      TV2 v;
      std::memcpy(&v, from + size_t(j) * Bytes + k * sizeof(TV2), sizeof(v));
      acc[k] |= v & m;
    }
  }
  std::memcpy(Out, acc, Bytes);
}

#if defined(__x86_64__)
// Out = point Index (1 to 16; 0 gives zeros) of Table, by the same masked
// scan in 256-bit registers (three a point), where the processor has AVX2:
// half the loads and logic of the scan in 128-bit ones.
__attribute__((target("avx2"))) void P256PickPointAvx2(TP256Point& Out, const TP256Point* Table, uint64_t Index)
{
  static_assert(sizeof(TP256Point) == 3 * sizeof(__m256i), "three vectors a point");
  const auto* from = reinterpret_cast<const __m256i*>(Table);
  const __m256i want = _mm256_set1_epi64x(int64_t(Index)), step = _mm256_set1_epi64x(1);
  __m256i at = step, a0 = _mm256_setzero_si256(), a1 = a0, a2 = a0;
  for (int j = 0; j < 16; ++j) {
    const __m256i m = _mm256_cmpeq_epi64(at, want);
    a0 = _mm256_or_si256(a0, _mm256_and_si256(m, _mm256_loadu_si256(from + 3 * j)));
    a1 = _mm256_or_si256(a1, _mm256_and_si256(m, _mm256_loadu_si256(from + 3 * j + 1)));
    a2 = _mm256_or_si256(a2, _mm256_and_si256(m, _mm256_loadu_si256(from + 3 * j + 2)));
    at = _mm256_add_epi64(at, step);
  }
  auto* to = reinterpret_cast<__m256i*>(&Out);
  _mm256_storeu_si256(to, a0);
  _mm256_storeu_si256(to + 1, a1);
  _mm256_storeu_si256(to + 2, a2);
}
#endif

// X, Y = entry Magnitude (1 to 32; 0 gives zeros) of window W of the comb,
// by one masked scan of both coordinates' entries (faster than a scan of
// each).
[[gnu::always_inline]] inline void P256CombPick(TP256Fe& X, TP256Fe& Y, const TP256Comb& Table, int W,
                                                uint64_t Magnitude)
{
  using TV2 = uint64_t __attribute__((vector_size(16)));
  TV2 x0 = {}, x1 = {}, y0 = {}, y1 = {};
  for (int j = 0; j < kP256CombEntries; ++j) {
    const uint64_t take = ZeroWordMask(uint64_t(j + 1) ^ Magnitude);
    const TV2 m = {take, take};
    TV2 a, b, c, d;
    std::memcpy(&a, &Table.X[W][j].W[0], sizeof(a));
    std::memcpy(&b, &Table.X[W][j].W[2], sizeof(b));
    std::memcpy(&c, &Table.Y[W][j].W[0], sizeof(c));
    std::memcpy(&d, &Table.Y[W][j].W[2], sizeof(d));
    x0 |= a & m;
    x1 |= b & m;
    y0 |= c & m;
    y1 |= d & m;
  }
  std::memcpy(&X.W[0], &x0, sizeof(x0));
  std::memcpy(&X.W[2], &x1, sizeof(x1));
  std::memcpy(&Y.W[0], &y0, sizeof(y0));
  std::memcpy(&Y.W[2], &y1, sizeof(y1));
}

// The P-256 field for the shared point formulas; its operations are inlined
// into them, as the four-word arithmetic is meant to be.
struct TP256Field {
  using TElem = TP256Fe;
  using TPoint = TP256Point;
  [[gnu::always_inline]] static void Mul(TP256Fe& R, const TP256Fe& A, const TP256Fe& B) { P256Mul(R, A, B); }
  [[gnu::always_inline]] static void Sqr(TP256Fe& R, const TP256Fe& A) { P256Sqr(R, A); }
  [[gnu::always_inline]] static void Add(TP256Fe& R, const TP256Fe& A, const TP256Fe& B) { P256Add(R, A, B); }
  [[gnu::always_inline]] static void Sub(TP256Fe& R, const TP256Fe& A, const TP256Fe& B) { P256Sub(R, A, B); }
  [[gnu::always_inline]] static void Half(TP256Fe& R, const TP256Fe& A) { P256Half(R, A); }
  [[gnu::always_inline]] static uint64_t ZeroMask(const TP256Fe& A) { return P256ZeroMask(A); }
  [[gnu::always_inline]] static void MovePoint(TP256Point& R, const TP256Point& A, uint64_t Mask)
  {
    P256MovePoint(R, A, Mask);
  }
  static void SetInfinity(TP256Point& P) { P256SetInfinity(P); }
};

constexpr TP256Field kP256Field{};

// The point arithmetic of P-256 on the field F (TP256Field, or TP256FieldAdx
// where the processor has MULX, ADCX and ADOX).
template <class F> struct TP256OpsT {
  static void P256SqrN(TP256Fe& R, const TP256Fe& A, int Count)
  {
    F::Sqr(R, A);
    for (int i = 1; i < Count; ++i)
      F::Sqr(R, R);
  }

  // The steps of A^(p - 2) = A^-1 (zero gives zero) on T (8 values; the
  // result in T[7]) by a fixed chain: p - 2 is, from the top, 32 ones, 31
  // zeros and a one, 96 zeros, 94 ones, a zero and a one. T[K] = A^(2^K - 1)
  // for K = 2, 3, 6, 12, 15, 30, 32 in turn.
  static constexpr int kInvertSteps = 12;
  static void P256InvertSteps(TChainStep<TP256Fe>* Steps, TP256Fe* T, const TP256Fe& A)
  {
    TP256Fe &x2 = T[0], &x3 = T[1], &x6 = T[2], &x12 = T[3], &x15 = T[4], &x30 = T[5], &x32 = T[6], &t = T[7];
    const TChainStep<TP256Fe> steps[kInvertSteps] = {{&x2, &A, 1, &A},     {&x3, &x2, 1, &A},    {&x6, &x3, 3, &x3},
                                                     {&x12, &x6, 6, &x6},  {&x15, &x12, 3, &x3}, {&x30, &x15, 15, &x15},
                                                     {&x32, &x30, 2, &x2}, {&t, &x32, 32, &A},   {&t, &t, 128, &x32},
                                                     {&t, &t, 32, &x32},   {&t, &t, 30, &x30},   {&t, &t, 2, &A}};
    std::copy(steps, steps + kInvertSteps, Steps);
  }

  static void P256Invert(TP256Fe& R, const TP256Fe& A)
  {
    TChainStep<TP256Fe> steps[kInvertSteps];
    TP256Fe t[8];
    P256InvertSteps(steps, t, A);
    TChainRun<TP256Fe> run{steps, kInvertSteps};
    while (run.Step(F{})) {
    }
    R = t[7];
    Wipe(t, sizeof(t));
  }

  // The steps of X = P.X / Z^2 and Y = P.Y / Z^3 on T (10 values).
  static constexpr int kAffineSteps = kInvertSteps + 4;
  static void P256AffineSteps(TChainStep<TP256Fe>* Steps, TP256Fe* T, TP256Fe& X, TP256Fe& Y, const TP256Point& P)
  {
    P256InvertSteps(Steps, T, P.Z);
    TP256Fe &zi = T[7], &zi2 = T[8], &zi3 = T[9];
    Steps[kInvertSteps] = {&zi2, &zi, 1, nullptr};
    Steps[kInvertSteps + 1] = {&zi3, &zi2, 0, &zi};
    Steps[kInvertSteps + 2] = {&X, &P.X, 0, &zi2};
    Steps[kInvertSteps + 3] = {&Y, &P.Y, 0, &zi3};
  }

  // Acc + P for points known to be neither equal nor opposite; Acc at
  // infinity gives P, and Use = 0 keeps Acc.
  static void P256AddDistinctMasked(TP256Point& Acc, const TP256Point& P, uint64_t Use)
  {
    TP256Fe h, r;
    TP256Point sum;
    PointAddGeneral(sum, h, r, Acc, P, F{});
    P256MovePoint(sum, P, P256ZeroMask(Acc.Z));
    P256MovePoint(Acc, sum, Use);
  }

  static void P256ToAffine(TP256Fe& X, TP256Fe& Y, const TP256Point& P)
  {
    TChainStep<TP256Fe> steps[kAffineSteps];
    TP256Fe t[10];
    P256AffineSteps(steps, t, X, Y, P);
    TChainRun<TP256Fe> run{steps, kAffineSteps};
    while (run.Step(F{})) {
    }
    Wipe(t, sizeof(t));
  }

  // P256ToAffine and Inv = A^-1 modulo the order (the field O) at once:
  // the two chains take turns, one operation each.
  template <class TO>
  static void P256ToAffineAndInvert(TP256Fe& X, TP256Fe& Y, const TP256Point& P, TFe& Inv, const TFe& A, const TO& O)
  {
    TChainStep<TP256Fe> steps[kAffineSteps];
    TP256Fe t[10];
    P256AffineSteps(steps, t, X, Y, P);
    TChainStep<TFe> orderSteps[HestraEcFixed::kInvertSteps];
    TFe powers[16], acc;
    const TFe* result = nullptr;
    TChainRun<TP256Fe> field{steps, kAffineSteps};
    TChainRun<TFe> order{orderSteps, InvertSteps(orderSteps, powers, acc, result, A, O)};
    bool fieldLeft = true, orderLeft = true;
    while (fieldLeft || orderLeft) {
      if (fieldLeft)
        fieldLeft = field.Step(F{});
      if (orderLeft)
        orderLeft = order.Step(O);
    }
    Inv = *result;
    Wipe(t, sizeof(t));
    WipeEach(powers, acc);
  }

  // The signed digit of the window of Bits bits at Pos of the 32-byte
  // big-endian scalar k: d = k_(Pos-1) + (bits Pos..Pos+Bits-2) -
  // 2^(Bits-1) k_(Pos+Bits-1), as its magnitude and a mask of its sign (bits
  // outside the scalar are zero; the positions are public).
  // The Bits + 1 bits from Pos - 1 on (at most 7) lie in the two bytes from
  // the one that holds bit Pos - 1: one shift of those instead of a bit at a
  // time.
  static void P256SignedDigit(const uint8_t* Scalar, int Pos, int Bits, uint64_t& Magnitude, uint64_t& Negative)
  {
    auto byteAt = [Scalar](int I) { return I >= 0 && I < 32 ? uint64_t(Scalar[31 - I]) : 0; };
    const int q = Pos - 1;
    uint64_t v;
    if (q < 0)
      v = (byteAt(0) | byteAt(1) << 8) << 1;
    else
      v = (byteAt(q / 8) | byteAt(q / 8 + 1) << 8) >> (q % 8);
    v &= (uint64_t(1) << (Bits + 1)) - 1;
    const uint64_t half = (v + 1) >> 1;
    Negative = uint64_t(0) - (v >> Bits);
    Magnitude = (half & ~Negative) | (((uint64_t(1) << Bits) - half) & Negative);
  }

  // Scalar (32 bytes big-endian, in [1, n)) times the affine point P (Z one)
  // of order n, in constant time: signed 5-bit windows d_i in [-16, 16] with
  // k = sum d_i 32^i, d_i = k_(5i-1) + (bits 5i..5i+3) - 16 k_(5i+4); five
  // doublings and one addition of the table entry |d_i| P, read by a masked
  // scan of the whole table and negated by a mask. Before the last window the
  // running sum is 32 W P with 0 < 32 W < n/2 or at infinity, and never equal
  // or opposite to d P; the last addition is the complete one.
  static void P256ScalarMult(TP256Point& R, const uint8_t* Scalar, const TP256Point& P)
  {
    constexpr int kWindows = 52;
    TP256Point table[16], acc, pick, twice[2];
    TP256Fe negY, zz;
    // Entry j is (j + 1) P. The odd multiples come from 2P by additions of
    // points that share Z (2P and P first put on one Z), each of which
    // leaves 2P on the new sum's Z for the next; the even ones by doubling.
    table[0] = P;
    PointDouble(table[1], P, F{});
    twice[0] = table[1];
    F::Sqr(zz, table[1].Z);
    F::Mul(pick.X, P.X, zz);
    F::Mul(zz, zz, table[1].Z);
    F::Mul(pick.Y, P.Y, zz);
    pick.Z = table[1].Z;
    for (int j = 2; j < 16; j += 2)
      PointAddCoZ(table[j], twice[(j / 2) % 2], twice[(j / 2 - 1) % 2], j == 2 ? pick : table[j - 2], F{});
    for (int j = 3; j < 16; j += 2)
      PointDouble(table[j], table[(j - 1) / 2], F{});
#if defined(__x86_64__)
    const bool wide = GetCpuFeatures().AVX2;
#endif
    for (int i = kWindows - 1; i >= 0; --i) {
      if (i != kWindows - 1) {
        for (int d = 0; d < 5; ++d)
          PointDouble(acc, acc, F{});
      }
      uint64_t magnitude, neg;
      P256SignedDigit(Scalar, 5 * i, 5, magnitude, neg);
#if defined(__x86_64__)
      if (wide)
        P256PickPointAvx2(pick, table, magnitude);
      else
#endif
        P256MaskedPick<sizeof(TP256Point)>(&pick, table, 16, magnitude);
      const TP256Fe zero = {};
      P256Sub(negY, zero, pick.Y);
      P256Move(pick.Y, negY, neg);
      const uint64_t use = ~ZeroWordMask(magnitude);
      if (i == kWindows - 1) {
        // The top digit (0 to 2, never negative) is the running sum itself:
        // zero picks the zero point, which counts as infinity (Z is zero).
        acc = pick;
      } else if (i > 0) {
        P256AddDistinctMasked(acc, pick, use);
      } else {
        TP256Point sum;
        PointAdd(sum, acc, pick, F{});
        P256MovePoint(acc, sum, use);
        Wipe(&sum, sizeof(sum));
      }
    }
    R = acc;
    WipeEach(table, acc, pick, twice, negY, zz);
  }

  // Scalar (32 bytes big-endian, below n) times the base point in constant
  // time, on a comb of affine signed 6-bit windows: window w holds j 64^w G
  // for j = 1..32 and k = sum d_w 64^w with d_w in [-32, 32] (recoded as in
  // P256ScalarMult), one mixed addition a window and no doubling. The sum of
  // the lower windows lies within 64^w / 2 of zero while |d_w| 64^w is at
  // least 64^w, both far below n before the last window: the points added are
  // never equal or opposite, infinity and the zero digit are chosen by masks,
  // and the last window's addition is the complete one.
  static void P256BaseMult(TP256Point& R, const uint8_t* Scalar)
  {
    const TP256Comb& table = P256CombOf(CurveOf(0));
    TP256Point acc, sum, point;
    TP256Fe h, r, negY;
    const TP256Fe zero = {};
    P256SetInfinity(acc);
    point.Z = kP256One;
    for (int w = 0; w < kP256CombWindows; ++w) {
      uint64_t magnitude, neg;
      P256SignedDigit(Scalar, kP256CombBits * w, kP256CombBits, magnitude, neg);
      P256CombPick(point.X, point.Y, table, w, magnitude);
      P256Sub(negY, zero, point.Y);
      P256Move(point.Y, negY, neg);
      if (w + 1 < kP256CombWindows) {
        PointAddMixedGeneral(sum, h, r, acc, point.X, point.Y, F{});
        P256MovePoint(sum, point, P256ZeroMask(acc.Z));
      } else {
        PointAdd(sum, acc, point, F{});
      }
      P256MovePoint(acc, sum, ~ZeroWordMask(magnitude));
    }
    R = acc;
    WipeEach(acc, sum, point, h, r, negY);
  }

  // ---------------------------------------------------------------------------
  // P-256 verification on public data: variable time.

  static void P256AddAffinePublic(TP256Point& Acc, const TP256Fe& X2, const TP256Fe& Y2)
  {
    if (P256IsZero(Acc.Z)) {
      Acc.X = X2;
      Acc.Y = Y2;
      Acc.Z = kP256One;
      return;
    }
    TP256Fe h, r;
    TP256Point sum;
    PointAddMixedGeneral(sum, h, r, Acc, X2, Y2, F{});
    FinishPublic(Acc, sum, h, r, Acc, F{});
  }

  // U1 G + U2 Q for public scalars (below n) and the affine point Q: one run
  // of doublings over the width-7 non-adjacent form of U1 on the affine odd
  // multiples of G and the width-5 form of U2 on those of Q.
  static void P256DoubleMultPublic(TP256Point& R, const TFe& U1, const TFe& U2, const TP256Point& Q, const TCurve& C)
  {
    const TP256BaseOdd& g = P256BaseOddOf(C);
    constexpr int kQCount = 1 << (kPointWindow - 2);
    TP256Point q[kQCount], twice, p;
    PointDouble(twice, Q, F{});
    q[0] = Q;
    for (int i = 1; i < kQCount; ++i)
      PointAddPublic(q[i], q[i - 1], twice, F{});
    int8_t d1[kMaxDigits], d2[kMaxDigits];
    const int n1 = WnafOf(d1, kMaxDigits, U1, 4, kP256BaseWindow);
    const int n2 = WnafOf(d2, kMaxDigits, U2, 4, kPointWindow);
    const TP256Fe zero = {};
    TP256Point acc;
    P256SetInfinity(acc);
    for (int i = std::max(n1, n2) - 1; i >= 0; --i) {
      if (!P256IsZero(acc.Z))
        PointDouble(acc, acc, F{});
      const int a = i < n1 ? d1[i] : 0, b = i < n2 ? d2[i] : 0;
      if (a != 0) {
        const int at = (a < 0 ? -a : a) / 2;
        TP256Fe y = g.Y[at];
        if (a < 0)
          P256Sub(y, zero, y);
        P256AddAffinePublic(acc, g.X[at], y);
      }
      if (b != 0) {
        p = q[(b < 0 ? -b : b) / 2];
        if (b < 0)
          P256Sub(p.Y, zero, p.Y);
        PointAddPublic(acc, acc, p, F{});
      }
    }
    R = acc;
  }
};

using TP256Ops = TP256OpsT<TP256Field>;

#if HESTRA_FIELD_ASM
// ---------------------------------------------------------------------------
// The P-256 field's product and square as instruction sequences (MULX for
// the words' products, ADCX and ADOX for two carry chains at once), where
// the processor has BMI2 and ADX: the 512-bit product of Hestra.Crypto.Mulx
// in registers, then the four reduction rounds of P256Reduce on its low
// half, the high half added and p taken off by CMOVNC when the sum reaches
// it.

// One round on the low half (word I of it the lowest, the others L1 to L3
// cyclically above): u = word I; L1 += u << 32, L2 += u >> 32, L3 += u -
// (u << 32), and word I becomes u - (u >> 32) less that borrow, plus the
// carry.
#define HESTRA_P_ROUND(LI, L1, L2, L3)                                                                                 \
  "mov %%" LI ", %%rax\n\t"                                                                                            \
  "shl $32, %%rax\n\t"                                                                                                 \
  "mov %%" LI ", %%rbx\n\t"                                                                                            \
  "shr $32, %%rbx\n\t"                                                                                                 \
  "mov %%" LI ", %%rdx\n\t"                                                                                            \
  "sub %%rax, %%rdx\n\t"                                                                                               \
  "sbb %%rbx, %%" LI "\n\t"                                                                                            \
  "add %%rax, %%" L1 "\n\t"                                                                                            \
  "adc %%rbx, %%" L2 "\n\t"                                                                                            \
  "adc %%rdx, %%" L3 "\n\t"                                                                                            \
  "adc $0, %%" LI "\n\t"

// R = the product in R8 to R15 reduced.
#define HESTRA_P_REDUCE(R)                                                                                             \
  HESTRA_P_ROUND("r8", "r9", "r10", "r11")                                                                             \
  HESTRA_P_ROUND("r9", "r10", "r11", "r8")                                                                             \
  HESTRA_P_ROUND("r10", "r11", "r8", "r9")                                                                             \
  HESTRA_P_ROUND("r11", "r8", "r9", "r10")                                                                             \
  "xor %%eax, %%eax\n\t"                                                                                               \
  "add %%r12, %%r8\n\t"                                                                                                \
  "adc %%r13, %%r9\n\t"                                                                                                \
  "adc %%r14, %%r10\n\t"                                                                                               \
  "adc %%r15, %%r11\n\t"                                                                                               \
  "adc $0, %%rax\n\t"                                                                                                  \
  "mov %%r8, %%r12\n\t"                                                                                                \
  "mov %%r9, %%r13\n\t"                                                                                                \
  "mov %%r10, %%r14\n\t"                                                                                               \
  "mov %%r11, %%r15\n\t"                                                                                               \
  "mov $0xFFFFFFFF, %%ebx\n\t"                                                                                         \
  "movabs $0xFFFFFFFF00000001, %%rdx\n\t"                                                                              \
  "sub $-1, %%r12\n\t"                                                                                                 \
  "sbb %%rbx, %%r13\n\t"                                                                                               \
  "sbb $0, %%r14\n\t"                                                                                                  \
  "sbb %%rdx, %%r15\n\t"                                                                                               \
  "sbb $0, %%rax\n\t"                                                                                                  \
  "cmovnc %%r12, %%r8\n\t"                                                                                             \
  "cmovnc %%r13, %%r9\n\t"                                                                                             \
  "cmovnc %%r14, %%r10\n\t"                                                                                            \
  "cmovnc %%r15, %%r11\n\t"                                                                                            \
  "mov %%r8, " HESTRA_M4_W(0, R) "\n\t"                                                                                \
                                 "mov %%r9, " HESTRA_M4_W(8, R) "\n\t"                                                 \
                                                                "mov %%r10, " HESTRA_M4_W(                             \
                                                                    16, R) "\n\t"                                      \
                                                                           "mov %%r11, " HESTRA_M4_W(24, R) "\n\t"

// Not volatile: the operands name everything the sequences read and write,
// so the compiler may place them among the code around them as it would a
// pure function (faster in the point formulas). Under the sanitizers, where
// they name no output, they are volatile as every such sequence is.
[[gnu::always_inline]] inline void P256MulAdx(TP256Fe& R, const TP256Fe& A, const TP256Fe& B)
{
  asm(HESTRA_M4_PRODUCT("0(%[a])", "0(%[b])") HESTRA_P_REDUCE("0(%[r])")
      : HESTRA_M4_OUT(R)
      : [r] "r"(R.W), [a] "r"(A.W), [b] "r"(B.W)HESTRA_M4_IN(A) HESTRA_M4_IN(B)
      : HESTRA_M4_CLOBBERS);
}

[[gnu::always_inline]] inline void P256SqrAdx(TP256Fe& R, const TP256Fe& A)
{
  asm(HESTRA_M4_SQUARE("0(%[a])") HESTRA_P_REDUCE("0(%[r])")
      : HESTRA_M4_OUT(R)
      : [r] "r"(R.W), [a] "r"(A.W)HESTRA_M4_IN(A)
      : HESTRA_M4_CLOBBERS);
}

#undef HESTRA_P_REDUCE
#undef HESTRA_P_ROUND

// R = A + B reduced below p: the sum, then p taken off by CMOVNC when the
// sum reaches it (one instruction a word where the portable code's masks
// take three). B's words come from registers or memory, wherever the
// compiler holds them (faster than memory alone: a sum's operands are often
// the results of the sums just before it).
[[gnu::always_inline]] inline void P256AddAdx(TP256Fe& R, const TP256Fe& A, const TP256Fe& B)
{
  uint64_t r0 = A.W[0], r1 = A.W[1], r2 = A.W[2], r3 = A.W[3], t0, t1, t2, t3, top;
  asm("xor %k[top], %k[top]\n\t"
      "add %[b0], %[r0]\n\t"
      "adc %[b1], %[r1]\n\t"
      "adc %[b2], %[r2]\n\t"
      "adc %[b3], %[r3]\n\t"
      "adc $0, %k[top]\n\t"
      "mov %[r0], %[t0]\n\t"
      "mov %[r1], %[t1]\n\t"
      "mov %[r2], %[t2]\n\t"
      "mov %[r3], %[t3]\n\t"
      "sub $-1, %[t0]\n\t"
      "sbb %[p1], %[t1]\n\t"
      "sbb $0, %[t2]\n\t"
      "sbb %[p3], %[t3]\n\t"
      "sbb $0, %k[top]\n\t"
      "cmovnc %[t0], %[r0]\n\t"
      "cmovnc %[t1], %[r1]\n\t"
      "cmovnc %[t2], %[r2]\n\t"
      "cmovnc %[t3], %[r3]\n\t"
      : [r0] "+&r"(r0), [r1] "+&r"(r1), [r2] "+&r"(r2), [r3] "+&r"(r3), [t0] "=&r"(t0), [t1] "=&r"(t1), [t2] "=&r"(t2),
        [t3] "=&r"(t3), [top] "=&r"(top)
      : [b0] "rm"(B.W[0]), [b1] "rm"(B.W[1]), [b2] "rm"(B.W[2]), [b3] "rm"(B.W[3]), [p1] "r"(kP256W1), [p3] "r"(kP256W3)
      : "cc");
  R.W[0] = r0;
  R.W[1] = r1;
  R.W[2] = r2;
  R.W[3] = r3;
}

// The P-256 field with those products; the rest as TP256Field.
struct TP256FieldAdx : TP256Field {
  [[gnu::always_inline]] static void Mul(TP256Fe& R, const TP256Fe& A, const TP256Fe& B) { P256MulAdx(R, A, B); }
  [[gnu::always_inline]] static void Sqr(TP256Fe& R, const TP256Fe& A) { P256SqrAdx(R, A); }
  [[gnu::always_inline]] static void Add(TP256Fe& R, const TP256Fe& A, const TP256Fe& B) { P256AddAdx(R, A, B); }
};

// Whether the selected routines include MULX, ADCX and ADOX.
bool P256UseAdx()
{
  const TCpuFeatures f = GetCpuFeatures();
  return f.BMI2 && f.ADX;
}

// Op on the processor's field where it may, else on the portable one.
#define HESTRA_P256_OPS(Op) (P256UseAdx() ? TP256OpsT<TP256FieldAdx>::Op : TP256Ops::Op)
#else
#define HESTRA_P256_OPS(Op) TP256Ops::Op
#endif

const TP256BaseOdd& P256BaseOddOf(const TCurve& C)
{
  static const TP256BaseOdd kTable = [&C] {
    TP256BaseOdd t;
    constexpr int count = 1 << (kP256BaseWindow - 2);
    TP256Point odd[count], g, twice;
    std::memcpy(g.X.W, C.Gx.W, sizeof(g.X.W));
    std::memcpy(g.Y.W, C.Gy.W, sizeof(g.Y.W));
    g.Z = kP256One;
    PointDouble(twice, g, kP256Field);
    odd[0] = g;
    for (int i = 1; i < count; ++i)
      PointAddPublic(odd[i], odd[i - 1], twice, kP256Field);
    for (int i = 0; i < count; ++i)
      TP256Ops::P256ToAffine(t.X[i], t.Y[i], odd[i]);
    return t;
  }();
  return kTable;
}

// Built once from public values: the rows by additions, then every point
// made affine with one inversion (no entry is at infinity: j 64^w is never a
// multiple of the prime n).
const TP256Comb& P256CombOf(const TCurve& C)
{
  static const std::unique_ptr<TP256Comb> kTable = [&C] {
    auto t = std::make_unique<TP256Comb>();
    constexpr int count = kP256CombWindows * kP256CombEntries;
    std::vector<TP256Point> points(count);
    TP256Point base;
    std::memcpy(base.X.W, C.Gx.W, sizeof(base.X.W));
    std::memcpy(base.Y.W, C.Gy.W, sizeof(base.Y.W));
    base.Z = kP256One;
    for (int w = 0; w < kP256CombWindows; ++w) {
      TP256Point* row = &points[size_t(w) * kP256CombEntries];
      row[0] = base;
      for (int j = 1; j < kP256CombEntries; ++j)
        PointAddPublic(row[j], row[j - 1], base, kP256Field);
      PointDouble(base, row[kP256CombEntries - 1], kP256Field); // 64^(w+1) G
    }
    std::vector<TP256Fe> prefix(count);
    prefix[0] = points[0].Z;
    for (int i = 1; i < count; ++i)
      P256Mul(prefix[i], prefix[i - 1], points[i].Z);
    TP256Fe inv, zi, zi2, zi3;
    TP256Ops::P256Invert(inv, prefix[count - 1]);
    for (int i = count - 1; i >= 0; --i) {
      if (i > 0) {
        P256Mul(zi, inv, prefix[size_t(i) - 1]);
        P256Mul(inv, inv, points[size_t(i)].Z);
      } else {
        zi = inv;
      }
      P256Sqr(zi2, zi);
      P256Mul(zi3, zi2, zi);
      P256Mul(t->X[i / kP256CombEntries][i % kP256CombEntries], points[size_t(i)].X, zi2);
      P256Mul(t->Y[i / kP256CombEntries][i % kP256CombEntries], points[size_t(i)].Y, zi3);
    }
    return t;
  }();
  return *kTable;
}

void P256FromPoint(TP256Point& R, const TJPoint& P)
{
  std::memcpy(R.X.W, P.X.W, sizeof(R.X.W));
  std::memcpy(R.Y.W, P.Y.W, sizeof(R.Y.W));
  std::memcpy(R.Z.W, P.Z.W, sizeof(R.Z.W));
}

void P256ToPoint(TJPoint& R, const TP256Point& P)
{
  std::memset(&R, 0, sizeof(R));
  std::memcpy(R.X.W, P.X.W, sizeof(P.X.W));
  std::memcpy(R.Y.W, P.Y.W, sizeof(P.Y.W));
  std::memcpy(R.Z.W, P.Z.W, sizeof(P.Z.W));
}

} // namespace

void P256ScalarMultPoint(TJPoint& R, const uint8_t* Scalar, const TJPoint& P)
{
  TP256Point p, r;
  P256FromPoint(p, P);
  HESTRA_P256_OPS(P256ScalarMult)(r, Scalar, p);
  P256ToPoint(R, r);
  Wipe(&r, sizeof(r));
}

void P256BaseMultPoint(TJPoint& R, const uint8_t* Scalar)
{
  TP256Point r;
  HESTRA_P256_OPS(P256BaseMult)(r, Scalar);
  P256ToPoint(R, r);
  Wipe(&r, sizeof(r));
}

void P256ToAffinePoint(TFe& X, TFe& Y, const TJPoint& P)
{
  TP256Point p;
  TP256Fe x, y;
  P256FromPoint(p, P);
  HESTRA_P256_OPS(P256ToAffine)(x, y, p);
  std::memset(&X, 0, sizeof(X));
  std::memset(&Y, 0, sizeof(Y));
  std::memcpy(X.W, x.W, sizeof(x.W));
  std::memcpy(Y.W, y.W, sizeof(y.W));
  WipeEach(p, x, y);
}

void P256DoubleMultPoint(TJPoint& R, const TFe& U1, const TFe& U2, const TJPoint& Q, const TCurve& C)
{
  TP256Point q, r;
  P256FromPoint(q, Q);
  HESTRA_P256_OPS(P256DoubleMultPublic)(r, U1, U2, q, C);
  P256ToPoint(R, r);
}

// Scalar (big-endian, below the order) times the base point of curve Index.
void BaseMult(TJPoint& R, const uint8_t* Scalar, int Index)
{
  const TCurve& c = CurveOf(Index);
  switch (c.WordCount) {
  case 4:
    return P256BaseMultPoint(R, Scalar);
  case 6:
    return BaseMultT(R, Scalar, CombTableOf(Index), c, FieldT<6>(c));
  default:
    return BaseMultT(R, Scalar, CombTableOf(Index), c, FieldT<kMaxWords>(c));
  }
}

// Affine coordinates and inverses on the routines unrolled for the width.
void ToAffineFixed(TFe& X, TFe& Y, const TJPoint& P, const TCurve& C)
{
  switch (C.WordCount) {
  case 4:
    return P256ToAffinePoint(X, Y, P);
  case 6:
    return ToAffine(X, Y, P, FieldT<6>(C));
  default:
    return ToAffine(X, Y, P, FieldT<kMaxWords>(C));
  }
}

namespace {

// Arithmetic modulo the order n of P-256 for the inverses of ECDSA, in the
// Montgomery form of the order field: the products of P256Product, then
// four general reduction rounds (u = t_i n0, t + u n 2^(64 i)).
struct TP256OrderField {
  static constexpr int N = 4;
  const TFe& M;
  uint64_t MC;
  const TFe& One;
  void Mul(TFe& R, const TFe& A, const TFe& B) const
  {
    uint64_t t[8];
    P256Product(t, A.W, B.W);
    uint64_t top = 0;
#pragma GCC unroll 4
    for (int i = 0; i < 4; ++i) {
      const uint64_t u = t[i] * MC;
      uint64_t r[5];
      P256Row(r, u, M.W);
      TCarry c = 0;
#pragma GCC unroll 5
      for (int j = 0; j < 5; ++j)
        t[i + j] = AddC(t[i + j], r[j], c);
#pragma GCC unroll 3
      for (int j = i + 5; j < 8; ++j)
        t[j] = AddC(t[j], 0, c);
      top += c;
    }
    TFe hi, diff;
    std::memset(&hi, 0, sizeof(hi));
    std::memcpy(hi.W, t + 4, 4 * sizeof(uint64_t));
    const uint64_t borrow = SubWords(diff, hi, M, 4);
    Select(R, diff, hi, MaskOf(top | (borrow ^ 1)), 4);
  }
  void Sqr(TFe& R, const TFe& A) const
  {
    Mul(R, A, A);
  }
};

#if HESTRA_FIELD_ASM
// The order n of P-256 and its Montgomery constant -n^-1 mod 2^64, for the
// instruction sequences below (read relative to the instruction pointer).
constexpr uint64_t kP256OrderMontConstant = HestraMontgomery::Constant(0xF3B9CAC2FC632551ull);
alignas(64) const uint64_t kP256OrderWords[5] = {0xF3B9CAC2FC632551ull, 0xBCE6FAADA7179E84ull, 0xFFFFFFFFFFFFFFFFull,
                                                 0xFFFFFFFF00000000ull, kP256OrderMontConstant};

// One Montgomery round modulo n on the product in R8..R15 (T0 the lowest word
// of the round, T4 four above): u = T0 n', T0..T3 += u n with the two flag
// chains (T0 becomes zero), the last high half plus both flags as the
// round's carry word, added with the carry kept in TOP at T4; TOP is then the
// carry out of T4 (0 or 1). Z is scratch.
#define HESTRA_N_ROUND(T0, T1, T2, T3, T4)                                                                             \
  "mov %%" T0 ", %%rdx\n\t"                                                                                            \
  "imul " HESTRA_M4_W(32, "%[n]") ", %%rdx\n\t"                                                                        \
                                  "xor %k[z], %k[z]\n\t"                                                               \
                                  "mulx " HESTRA_M4_W(                                                                 \
                                      0, "%[n]") ", %%rax, %%rbx\n\t"                                                  \
                                                 "adcx %%rax, %%" T0 "\n\t"                                            \
                                                 "adox %%rbx, %%" T1 "\n\t"                                            \
                                                 "mulx " HESTRA_M4_W(                                                  \
                                                     8, "%[n]") ", %%rax, %%rbx\n\t"                                   \
                                                                "adcx %%rax, %%" T1 "\n\t"                             \
                                                                "adox %%rbx, %%" T2 "\n\t"                             \
                                                                "mulx " HESTRA_M4_W(                                   \
                                                                    16, "%[n]") ", %%rax, %%rbx\n\t"                   \
                                                                                "adcx %%rax, %%" T2 "\n\t"             \
                                                                                "adox %%rbx, %%" T3 "\n\t"             \
                                                                                "mulx " HESTRA_M4_W(                   \
                                                                                    24,                                \
                                                                                    "%[n]") ", %%rax, %%rbx\n\t"       \
                                                                                            "adcx %%rax, %%" T3 "\n\t" \
                                                                                            "adox %[z], %%rbx\n\t"     \
                                                                                            "adcx %[z], %%rbx\n\t"     \
                                                                                            "add %%rbx, %%" T4 "\n\t"  \
                                                                                            "adc $0, %[z]\n\t"         \
                                                                                            "add %[top], %%" T4 "\n\t" \
                                                                                            "adc $0, %[z]\n\t"         \
                                                                                            "mov %[z], %[top]\n\t"

// R = the product in R8..R15 times 2^-256 modulo n: four rounds, then n taken
// off by CMOVNC when the result (R12..R15 and TOP) reaches it.
#define HESTRA_N_REDUCE(R)                                                                                             \
  "xor %k[top], %k[top]\n\t" HESTRA_N_ROUND("r8", "r9", "r10", "r11", "r12") HESTRA_N_ROUND("r9", "r10", "r11", "r12", \
                                                                                            "r13")                     \
      HESTRA_N_ROUND("r10", "r11", "r12", "r13", "r14") HESTRA_N_ROUND(                                                \
          "r11", "r12", "r13", "r14",                                                                                  \
          "r15") "mov %%r12, %%r8\n\t"                                                                                 \
                 "mov %%r13, %%r9\n\t"                                                                                 \
                 "mov %%r14, %%r10\n\t"                                                                                \
                 "mov %%r15, %%r11\n\t"                                                                                \
                 "sub " HESTRA_M4_W(                                                                                   \
                     0, "%[n]") ", %%r8\n\t"                                                                           \
                                "sbb " HESTRA_M4_W(                                                                    \
                                    8, "%[n]") ", %%r9\n\t"                                                            \
                                               "sbb " HESTRA_M4_W(                                                     \
                                                   16,                                                                 \
                                                   "%[n]") ", %%r10\n\t"                                               \
                                                           "sbb " HESTRA_M4_W(                                         \
                                                               24,                                                     \
                                                               "%[n]") ", %%r11\n\t"                                   \
                                                                       "sbb $0, %[top]\n\t"                            \
                                                                       "cmovnc %%r8, %%r12\n\t"                        \
                                                                       "cmovnc %%r9, %%r13\n\t"                        \
                                                                       "cmovnc %%r10, %%r14\n\t"                       \
                                                                       "cmovnc %%r11, %%r15\n\t"                       \
                                                                       "mov %%r12, " HESTRA_M4_W(                      \
                                                                           0,                                          \
                                                                           R) "\n\t"                                   \
                                                                              "mov %%r13, " HESTRA_M4_W(               \
                                                                                  8,                                   \
                                                                                  R) "\n\t"                            \
                                                                                     "mov %%r14, " HESTRA_M4_W(        \
                                                                                         16,                           \
                                                                                         R) "\n\t"                     \
                                                                                            "mov %%r15, " HESTRA_M4_W( \
                                                                                                24, R) "\n\t"

// The order field's product and square on those sequences; the registers
// of A and B serve as TOP and Z once the product is formed (early clobbers,
// so that they never share the register of R, which may be A), and n is
// read where it lies. The sequences use every register but R's: they claim
// all memory rather than naming their operands.
struct TP256OrderFieldAdx : TP256OrderField {
  void Mul(TFe& R, const TFe& A, const TFe& B) const
  {
    const uint64_t* a = A.W;
    const uint64_t* b = B.W;
    asm volatile(HESTRA_M4_PRODUCT("0(%[top])", "0(%[z])") HESTRA_N_REDUCE("0(%[r])")
                 : [top] "+&r"(a), [z] "+&r"(b)
                 : [r] "r"(R.W), [n] "m"(kP256OrderWords)
                 : "rax", "rbx", "rdx", "r8", "r9", "r10", "r11", "r12", "r13", "r14", "r15", "cc", "memory");
  }
  void Sqr(TFe& R, const TFe& A) const
  {
    const uint64_t* a = A.W;
    uint64_t z;
    asm volatile(HESTRA_M4_SQUARE("0(%[top])") HESTRA_N_REDUCE("0(%[r])")
                 : [top] "+&r"(a), [z] "=&r"(z)
                 : [r] "r"(R.W), [n] "m"(kP256OrderWords)
                 : "rax", "rbx", "rdx", "r8", "r9", "r10", "r11", "r12", "r13", "r14", "r15", "cc", "memory");
  }
};

#undef HESTRA_N_REDUCE
#undef HESTRA_N_ROUND
#endif

} // namespace

void InvertFixed(TFe& R, const TFe& A, const TCurve& Field)
{
  switch (Field.WordCount) {
  case 4:
#if HESTRA_FIELD_ASM
    if (P256UseAdx())
      return Invert(R, A, TP256OrderFieldAdx{{Field.Modulus, Field.MontConstant, Field.One}});
#endif
    return Invert(R, A, TP256OrderField{Field.Modulus, Field.MontConstant, Field.One});
  case 6:
    return Invert(R, A, FieldT<6>(Field));
  default:
    return Invert(R, A, FieldT<kMaxWords>(Field));
  }
}

// The affine coordinates of the P-256 point P and Inv = A^-1 modulo the
// order (field O), the two exponentiations run in turn.
void P256AffineAndOrderInverse(TFe& X, TFe& Y, const TJPoint& P, TFe& Inv, const TFe& A, const TCurve& O)
{
  TP256Point p;
  TP256Fe x, y;
  P256FromPoint(p, P);
#if HESTRA_FIELD_ASM
  if (P256UseAdx())
    TP256OpsT<TP256FieldAdx>::P256ToAffineAndInvert(x, y, p, Inv, A,
                                                    TP256OrderFieldAdx{{O.Modulus, O.MontConstant, O.One}});
  else
#endif
    TP256Ops::P256ToAffineAndInvert(x, y, p, Inv, A, TP256OrderField{O.Modulus, O.MontConstant, O.One});
  std::memset(&X, 0, sizeof(X));
  std::memset(&Y, 0, sizeof(Y));
  std::memcpy(X.W, x.W, sizeof(x.W));
  std::memcpy(Y.W, y.W, sizeof(y.W));
  WipeEach(p, x, y);
}

} // namespace HestraEcFixed
