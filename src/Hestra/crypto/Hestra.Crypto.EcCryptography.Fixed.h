// The fixed-width arithmetic of the NIST curves (words, fields, points,
// scalar multiplication and the base-point comb) and the wiping and refusal
// helpers, shared by the files of Hestra.Crypto.EcCryptography.
#pragma once

#include "Hestra/crypto/Hestra.Crypto.EcCryptography.h"

#include "Hestra/crypto/Hestra.Crypto.Functions.h"
#include "Hestra/crypto/Hestra.Crypto.Montgomery.h"
#include "Hestra/crypto/Hestra.Crypto.Support.h"

#include <algorithm>
#include <cstring>
#if defined(__x86_64__)
#include <x86intrin.h>
#endif

namespace HestraEcFixed {

// A wipe the compiler may not remove.
inline void Wipe(void* P, size_t N) noexcept
{
  secure_zero(P, N);
}

// Wipes each of the objects.
template <class... T> void WipeEach(T&... Objects) noexcept
{
  (Wipe(&Objects, sizeof(Objects)), ...);
}

// The field routines keep their scratch products in their own frames and do
// not wipe them one by one; the public operations overwrite that stack
// region once on their way out instead.
[[gnu::noinline]] inline void ScrubStack() noexcept
{
  uint8_t buf[16384];
  secure_zero(buf, sizeof(buf));
  asm volatile("" : : "r"(buf) : "memory");
}

struct TScrubOnExit {
  TScrubOnExit() = default;
  TScrubOnExit(const TScrubOnExit&) = delete;
  TScrubOnExit& operator=(const TScrubOnExit&) = delete;
  ~TScrubOnExit() { ScrubStack(); }
};

[[noreturn]] inline void Refuse(THestraCryptoErrorCode Code)
{
  throw EHestraCryptoError(Code);
}

[[noreturn]] inline void Refuse(const std::string& Message)
{
  throw EHestraCryptoError(Message);
}

[[noreturn]] inline void RefuseAssign(const std::string& Source, const std::string& Dest)
{
  throw HestraCrypto::EConvertError("Cannot assign " + Source + " to " + Dest);
}

// The published domain parameters (SEC 2 / FIPS 186-4); a = p - 3.
struct TCurveText {
  const char *P, *A, *B, *Gx, *Gy, *N;
};

inline const TCurveText kCurveTexts[3] = {
    {"FFFFFFFF00000001000000000000000000000000FFFFFFFFFFFFFFFFFFFFFFFF",
     "FFFFFFFF00000001000000000000000000000000FFFFFFFFFFFFFFFFFFFFFFFC",
     "5AC635D8AA3A93E7B3EBBD55769886BC651D06B0CC53B0F63BCE3C3E27D2604B",
     "6B17D1F2E12C4247F8BCE6E563A440F277037D812DEB33A0F4A13945D898C296",
     "4FE342E2FE1A7F9B8EE7EB4A7C0F9E162BCE33576B315ECECBB6406837BF51F5",
     "FFFFFFFF00000000FFFFFFFFFFFFFFFFBCE6FAADA7179E84F3B9CAC2FC632551"},
    {"FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFEFFFFFFFF0000000000000000FFFFFFFF",
     "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFEFFFFFFFF0000000000000000FFFFFFFC",
     "B3312FA7E23EE7E4988E056BE3F82D19181D9C6EFE8141120314088F5013875AC656398D8A2ED19D2A85C8EDD3EC2AEF",
     "AA87CA22BE8B05378EB1C71EF320AD746E1D3B628BA79B9859F741E082542A385502F25DBF55296C3A545E3872760AB7",
     "3617DE4A96262C6F5D9E98BF9292DC29F8F41DBD289A147CE9DA3113B5F0B8C00A60B1CE1D7E819D7A431D7C90EA0E5F",
     "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFC7634D81F4372DDF581A0DB248B0A77AECEC196ACCC52973"},
    {"01FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF"
     "FFFFFFFFFFFFFFFFFFF",
     "01FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF"
     "FFFFFFFFFFFFFFFFFFC",
     "0051953EB9618E1C9A1F929A21A0B68540EEA2DA725B99B315F3B8B489918EF109E156193951EC7E937B1652C0BD3BB1BF073573DF883D2C3"
     "4F1EF451FD46B503F00",
     "00C6858E06B70404E9CD9E3ECB662395B4429C648139053FB521F828AF606B4D3DBAA14B5E77EFE75928FE1DC127A2FFA8DE3348B3C1856A4"
     "29BF97E7E31C2E5BD66",
     "011839296A789A3BC0045C8A5FB42C7D1BD998F54449579B446817AFBD17273E662C97EE72995EF42640C550B9013FAD0761353C7086A272C"
     "24088BE94769FD16650",
     "01FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFA51868783BF2F966B7FCC0148F709A5D03BB5C9B8899C4"
     "7AEBB6FB71E91386409"},
};

inline const uint32_t kCurveSizes[3] = {32, 48, 66};

inline std::unique_ptr<TBigInteger> NewBI(TBigInteger V)
{
  return std::make_unique<TBigInteger>(std::move(V));
}

inline std::unique_ptr<TBigInteger> CopyBI(const std::unique_ptr<TBigInteger>& V)
{
  return V ? std::make_unique<TBigInteger>(*V) : nullptr;
}

inline bool IsOne(const TBigInteger& V)
{
  return !V.IsNegative() && V.BitLength() == 1;
}

inline bool IsInfinity(const THestraCryptoECPointBI& Point)
{
  return !Point.Z || Point.Z->IsZero();
}

// ---------------------------------------------------------------------------
// NIST curves in fixed-width Montgomery arithmetic on 64-bit words

using u128 = unsigned __int128;

inline constexpr int kMaxWords = 9;

struct TFe {
  uint64_t W[kMaxWords];
};

struct TCurve {
  int32_t WordCount;
  int32_t Size;
  uint64_t MontConstant;
  // Montgomery forms, except Modulus and Order; R2 is R^2 mod Modulus.
  TFe Modulus, Order, B, Gx, Gy, One, R2;
};

struct TJPoint {
  TFe X, Y, Z;
};

// Wipes an object on every way out of a scope.
template <typename T> struct TWipe {
  T& Obj;
  explicit TWipe(T& O) : Obj(O) {}
  ~TWipe() { Wipe(&Obj, sizeof(T)); }
  TWipe(const TWipe&) = delete;
  TWipe& operator=(const TWipe&) = delete;
};

inline uint64_t HexNibble(char c)
{
  const int v = HexDigitValue(c);
  if (v < 0)
    Refuse("Invalid hexadecimal curve parameter");
  return uint64_t(v);
}

inline void ParseHexParameter(const char* Text, TFe& Out)
{
  std::memset(&Out, 0, sizeof(Out));
  size_t len = std::strlen(Text);
  if (len % 2)
    Refuse("Curve parameters must contain complete bytes");
  if (len / 2 > sizeof(Out.W))
    Refuse("Invalid hexadecimal curve parameter");
  // Pairs from the end of the text, high nibble first, into little-endian bytes.
  for (size_t byte = 0; byte < len / 2; ++byte) {
    size_t at = len - 2 * (byte + 1);
    uint64_t v = (HexNibble(Text[at]) << 4) | HexNibble(Text[at + 1]);
    Out.W[byte / 8] |= v << (8 * (byte % 8));
  }
}

// r = a + b over N words; returns the carry.
inline uint64_t AddWords(TFe& R, const TFe& A, const TFe& B, int N)
{
  N = std::min(N, kMaxWords);
#if defined(__x86_64__)
  unsigned char carry = 0;
#pragma GCC unroll 9
  for (int i = 0; i < N; ++i) {
    unsigned long long w;
    carry = _addcarry_u64(carry, A.W[i], B.W[i], &w);
    R.W[i] = w;
  }
  return carry;
#else
  uint64_t carry = 0;
  for (int i = 0; i < N; ++i) {
    u128 t = u128(A.W[i]) + B.W[i] + carry;
    R.W[i] = uint64_t(t);
    carry = uint64_t(t >> 64);
  }
  return carry;
#endif
}

// r = a - b; returns the borrow (0 or 1).
inline uint64_t SubWords(TFe& R, const TFe& A, const TFe& B, int N)
{
  N = std::min(N, kMaxWords);
#if defined(__x86_64__)
  unsigned char borrow = 0;
#pragma GCC unroll 9
  for (int i = 0; i < N; ++i) {
    unsigned long long w;
    borrow = _subborrow_u64(borrow, A.W[i], B.W[i], &w);
    R.W[i] = w;
  }
  return borrow;
#else
  uint64_t borrow = 0;
  for (int i = 0; i < N; ++i) {
    u128 t = u128(A.W[i]) - B.W[i] - borrow;
    R.W[i] = uint64_t(t);
    borrow = uint64_t(t >> 64) & 1;
  }
  return borrow;
#endif
}

// Mask all ones when Bit is 1.
inline uint64_t MaskOf(uint64_t Bit)
{
  return uint64_t(0) - (Bit & 1);
}

inline void Select(TFe& R, const TFe& A, const TFe& B, uint64_t Mask, int N)
{
  N = std::min(N, kMaxWords);
  // R = Mask ? A : B
#pragma GCC unroll 9
  for (int i = 0; i < N; ++i)
    R.W[i] = (A.W[i] & Mask) | (B.W[i] & ~Mask);
}

inline void SelectPoint(TJPoint& R, const TJPoint& A, const TJPoint& B, uint64_t Mask, int N)
{
  Select(R.X, A.X, B.X, Mask, N);
  Select(R.Y, A.Y, B.Y, Mask, N);
  Select(R.Z, A.Z, B.Z, Mask, N);
}

// All ones when Value is zero.
inline uint64_t ZeroWordMask(uint64_t Value)
{
  return MaskOf(((Value | (uint64_t(0) - Value)) >> 63) ^ 1);
}

inline uint64_t IsZeroMask(const TFe& A, int N)
{
  uint64_t acc = 0;
  for (int i = 0; i < N; ++i)
    acc |= A.W[i];
  return ZeroWordMask(acc);
}

inline uint64_t EqualMask(const TFe& A, const TFe& B, int N)
{
  uint64_t acc = 0;
  for (int i = 0; i < N; ++i)
    acc |= A.W[i] ^ B.W[i];
  return ZeroWordMask(acc);
}

// 1 when a < b.
inline uint64_t LessThan(const TFe& A, const TFe& B, int N)
{
  TFe t;
  return SubWords(t, A, B, N);
}

template <int N> [[gnu::always_inline]] inline void ModAddT(TFe& R, const TFe& A, const TFe& B, const TFe& M)
{
  TFe sum, diff;
  uint64_t carry = AddWords(sum, A, B, N);
  uint64_t borrow = SubWords(diff, sum, M, N);
  // Take the difference when the sum carried or the subtraction did not borrow.
  uint64_t take = MaskOf(carry | (borrow ^ 1));
  Select(R, diff, sum, take, N);
}

template <int N> [[gnu::always_inline]] inline void ModSubT(TFe& R, const TFe& A, const TFe& B, const TFe& M)
{
  TFe diff, mm;
  uint64_t borrow = SubWords(diff, A, B, N);
  uint64_t mask = MaskOf(borrow);
#pragma GCC unroll 9
  for (int i = 0; i < N; ++i)
    mm.W[i] = M.W[i] & mask;
  AddWords(R, diff, mm, N);
}

// a / 2 mod m for an odd m: a odd gets m added first (the sum's carry
// becomes the top bit), then one shift right; the parity chooses by mask.
template <int N> [[gnu::always_inline]] inline void ModHalfT(TFe& R, const TFe& A, const TFe& M)
{
  TFe mm, sum;
  const uint64_t mask = MaskOf(A.W[0]);
#pragma GCC unroll 9
  for (int i = 0; i < N; ++i)
    mm.W[i] = M.W[i] & mask;
  const uint64_t carry = AddWords(sum, A, mm, N);
#pragma GCC unroll 9
  for (int i = 0; i + 1 < N; ++i)
    R.W[i] = (sum.W[i] >> 1) | (sum.W[i + 1] << 63);
  R.W[N - 1] = (sum.W[N - 1] >> 1) | (carry << 63);
}

// a * b * R^-1 mod m, R = 2^(64 N), operands below m (coarsely integrated
// operand scanning: one multiply row and one reduction row per word).
template <int N>
[[gnu::always_inline]] inline void MontMulT(TFe& R, const TFe& A, const TFe& B, const TFe& M, uint64_t MontConstant)
{
  uint64_t t[N + 2] = {};
#pragma GCC unroll 9
  for (int i = 0; i < N; ++i) {
    uint64_t carry = 0;
    const uint64_t b = B.W[i];
#pragma GCC unroll 9
    for (int j = 0; j < N; ++j) {
      u128 x = u128(A.W[j]) * b + t[j] + carry;
      t[j] = uint64_t(x);
      carry = uint64_t(x >> 64);
    }
    u128 x = u128(t[N]) + carry;
    t[N] = uint64_t(x);
    t[N + 1] = uint64_t(x >> 64);

    const uint64_t u = t[0] * MontConstant;
    x = u128(u) * M.W[0] + t[0];
    carry = uint64_t(x >> 64);
#pragma GCC unroll 9
    for (int j = 1; j < N; ++j) {
      x = u128(u) * M.W[j] + t[j] + carry;
      t[j - 1] = uint64_t(x);
      carry = uint64_t(x >> 64);
    }
    x = u128(t[N]) + carry;
    t[N - 1] = uint64_t(x);
    t[N] = t[N + 1] + uint64_t(x >> 64);
  }
  TFe hi, diff;
#pragma GCC unroll 9
  for (int i = 0; i < N; ++i)
    hi.W[i] = t[i];
  uint64_t borrow = SubWords(diff, hi, M, N);
  uint64_t take = MaskOf((t[N] & 1) | (borrow ^ 1));
  Select(R, diff, hi, take, N);
}

// a^2 R^-1 mod m: the cross products once and doubled, the squares added,
// then N reduction rows; fewer products than MontMulT(a, a).
template <int N> [[gnu::always_inline]] inline void MontSqrT(TFe& R, const TFe& A, const TFe& M, uint64_t MontConstant)
{
  uint64_t t[2 * N] = {};
#pragma GCC unroll 9
  for (int i = 0; i < N; ++i) {
    uint64_t carry = 0;
#pragma GCC unroll 9
    for (int j = i + 1; j < N; ++j) {
      u128 x = u128(A.W[i]) * A.W[j] + t[i + j] + carry;
      t[i + j] = uint64_t(x);
      carry = uint64_t(x >> 64);
    }
    t[i + N] = carry;
  }
#pragma GCC unroll 18
  for (int k = 2 * N - 1; k > 0; --k)
    t[k] = (t[k] << 1) | (t[k - 1] >> 63);
  t[0] <<= 1;
  uint64_t c = 0;
#pragma GCC unroll 9
  for (int i = 0; i < N; ++i) {
    const u128 sq = u128(A.W[i]) * A.W[i];
    u128 x = u128(t[2 * i]) + uint64_t(sq) + c;
    t[2 * i] = uint64_t(x);
    x = u128(t[2 * i + 1]) + uint64_t(sq >> 64) + uint64_t(x >> 64);
    t[2 * i + 1] = uint64_t(x);
    c = uint64_t(x >> 64);
  }
  uint64_t top = 0;
#pragma GCC unroll 9
  for (int i = 0; i < N; ++i) {
    const uint64_t u = t[i] * MontConstant;
    uint64_t carry = 0;
#pragma GCC unroll 9
    for (int j = 0; j < N; ++j) {
      u128 x = u128(u) * M.W[j] + t[i + j] + carry;
      t[i + j] = uint64_t(x);
      carry = uint64_t(x >> 64);
    }
    u128 x = u128(t[i + N]) + carry + top;
    t[i + N] = uint64_t(x);
    top = uint64_t(x >> 64);
  }
  TFe hi, diff;
#pragma GCC unroll 9
  for (int i = 0; i < N; ++i)
    hi.W[i] = t[N + i];
  uint64_t borrow = SubWords(diff, hi, M, N);
  uint64_t take = MaskOf(top | (borrow ^ 1));
  Select(R, diff, hi, take, N);
}

// What the point formulas need of a general field beside its four
// operations; TDerived has the word count N and the Montgomery one.
template <class TDerived> struct TJacobianOps {
  using TElem = TFe;
  using TPoint = TJPoint;
  uint64_t ZeroMask(const TFe& A) const { return IsZeroMask(A, Self().N); }
  void MovePoint(TJPoint& R, const TJPoint& A, uint64_t Mask) const { SelectPoint(R, A, R, Mask, Self().N); }
  void SetInfinity(TJPoint& P) const
  {
    std::memset(&P, 0, sizeof(P));
    P.Y = Self().One;
  }
  const TDerived& Self() const { return static_cast<const TDerived&>(*this); }
};

// Arithmetic modulo one prime; each operation goes to the routine unrolled
// for the word count (a public value).
struct TField64 : TJacobianOps<TField64> {
  const TFe& M;
  uint64_t MC;
  int N;
  const TFe& One;
  void Mul(TFe& R, const TFe& A, const TFe& B) const
  {
    switch (N) {
    case 4:
      return MontMulT<4>(R, A, B, M, MC);
    case 6:
      return MontMulT<6>(R, A, B, M, MC);
    default:
      return MontMulT<kMaxWords>(R, A, B, M, MC);
    }
  }
  void Sqr(TFe& R, const TFe& A) const
  {
    switch (N) {
    case 4:
      return MontSqrT<4>(R, A, M, MC);
    case 6:
      return MontSqrT<6>(R, A, M, MC);
    default:
      return MontSqrT<kMaxWords>(R, A, M, MC);
    }
  }
  void Add(TFe& R, const TFe& A, const TFe& B) const
  {
    switch (N) {
    case 4:
      return ModAddT<4>(R, A, B, M);
    case 6:
      return ModAddT<6>(R, A, B, M);
    default:
      return ModAddT<kMaxWords>(R, A, B, M);
    }
  }
  void Sub(TFe& R, const TFe& A, const TFe& B) const
  {
    switch (N) {
    case 4:
      return ModSubT<4>(R, A, B, M);
    case 6:
      return ModSubT<6>(R, A, B, M);
    default:
      return ModSubT<kMaxWords>(R, A, B, M);
    }
  }
  void Half(TFe& R, const TFe& A) const
  {
    switch (N) {
    case 4:
      return ModHalfT<4>(R, A, M);
    case 6:
      return ModHalfT<6>(R, A, M);
    default:
      return ModHalfT<kMaxWords>(R, A, M);
    }
  }
};

// The P-256 prime, 2^256 - 2^224 + 2^192 + 2^96 - 1, as a constant: its
// zero word then costs no multiplications. Its Montgomery constant is 1.
inline constexpr TFe kP256Prime = {{0xFFFFFFFFFFFFFFFFull, 0x00000000FFFFFFFFull, 0, 0xFFFFFFFF00000001ull}};

// The same operations with the word count fixed at compile time; Fixed256
// for arithmetic modulo the P-256 prime itself.
template <int Words, bool Fixed256 = false> struct TFieldT : TJacobianOps<TFieldT<Words, Fixed256>> {
  static constexpr int N = Words;
  const TFe& M;
  uint64_t MC;
  const TFe& One;
  const TFe& Mod() const
  {
    if constexpr (Fixed256)
      return kP256Prime;
    else
      return M;
  }
  uint64_t Constant() const { return Fixed256 ? 1 : MC; }
  void Mul(TFe& R, const TFe& A, const TFe& B) const { MontMulT<N>(R, A, B, Mod(), Constant()); }
  void Sqr(TFe& R, const TFe& A) const { MontSqrT<N>(R, A, Mod(), Constant()); }
  void Add(TFe& R, const TFe& A, const TFe& B) const { ModAddT<N>(R, A, B, Mod()); }
  void Sub(TFe& R, const TFe& A, const TFe& B) const { ModSubT<N>(R, A, B, Mod()); }
  void Half(TFe& R, const TFe& A) const { ModHalfT<N>(R, A, Mod()); }
};

template <int N, bool Fixed256 = false> TFieldT<N, Fixed256> FieldT(const TCurve& C)
{
  return TFieldT<N, Fixed256>{{}, C.Modulus, C.MontConstant, C.One};
}

inline TField64 FieldOf(const TCurve& C)
{
  return TField64{{}, C.Modulus, C.MontConstant, C.WordCount, C.One};
}

// Value (below m) to Montgomery form: one product with R^2.
inline void ToMont(TFe& R, const TFe& A, const TCurve& C)
{
  FieldOf(C).Mul(R, A, C.R2);
}

inline void FromMont(TFe& R, const TFe& A, const TCurve& C)
{
  TFe one;
  std::memset(&one, 0, sizeof(one));
  one.W[0] = 1;
  FieldOf(C).Mul(R, A, one);
}

inline int BitLengthOf(const TFe& A, int N)
{
  for (int i = N - 1; i >= 0; --i)
    if (A.W[i])
      return 64 * i + 64 - __builtin_clzll(A.W[i]);
  return 0;
}

// One entry of an exponentiation by a fixed, public chain: Out = From
// squared Squares times, then times Times where it is set.
template <class TElem> struct TChainStep {
  TElem* Out;
  const TElem* From;
  int Squares;
  const TElem* Times;
};

// Runs a chain one product or square at a time, so that two independent
// chains can take turns and the processor overlaps the latency of each
// one's operations with the other's.
template <class TElem> struct TChainRun {
  const TChainStep<TElem>* Steps;
  int Count;
  int S = 0, K = 0;
  // One operation on the field F; false once the chain is done.
  template <class TF> bool Step(const TF& F)
  {
    while (S < Count) {
      const TChainStep<TElem>& st = Steps[S];
      const TElem& from = K == 0 ? *st.From : *st.Out;
      if (K < st.Squares) {
        F.Sqr(*st.Out, from);
        ++K;
        return true;
      }
      ++S;
      K = 0;
      if (st.Times) {
        F.Mul(*st.Out, from, *st.Times);
        return true;
      }
    }
    return false;
  }
};

inline constexpr int kInvertSteps = 14 + 16 * kMaxWords;

// The steps of a^(m-2) in Montgomery form (zero gives zero) into Steps, on
// Powers (16; Powers[1] is set to A here) and Acc. The exponent is public:
// fixed 4-bit windows of it, the zero windows skipping their product.
// Returns the count and leaves where the result will be in Result.
template <class TF>
int InvertSteps(TChainStep<TFe>* Steps, TFe* Powers, TFe& Acc, const TFe*& Result, const TFe& A, const TF& F)
{
  TFe e, two;
  std::memset(&two, 0, sizeof(two));
  two.W[0] = 2;
  SubWords(e, F.M, two, F.N);
  Powers[1] = A;
  int n = 0;
  for (int i = 2; i < 16; ++i)
    Steps[n++] = {&Powers[i], &Powers[i - 1], 0, &Powers[1]};
  const int top = (BitLengthOf(e, F.N) + 3) / 4;
  const TFe* cur = nullptr;
  for (int w = top - 1; w >= 0; --w) {
    const unsigned digit = unsigned(e.W[w / 16] >> (4 * (w % 16))) & 0x0F;
    const TFe* times = digit != 0 ? &Powers[digit] : nullptr;
    if (cur) {
      Steps[n++] = {&Acc, cur, 4, times};
      cur = &Acc;
    } else if (times) {
      cur = times;
    }
  }
  Result = cur;
  return n;
}

template <class TF> void Invert(TFe& R, const TFe& A, const TF& F)
{
  TChainStep<TFe> steps[kInvertSteps];
  TFe powers[16], acc;
  const TFe* result = nullptr;
  TChainRun<TFe> run{steps, InvertSteps(steps, powers, acc, result, A, F)};
  while (run.Step(F)) {
  }
  R = *result;
  WipeEach(powers, acc);
}

inline uint64_t MontConstantOf(const TFe& M)
{
  if (!(M.W[0] & 1))
    Refuse("Montgomery modulus must be odd");
  return HestraMontgomery::Constant(M.W[0]);
}

// One, R^2 and the Montgomery constant of C.Modulus.
inline void PrepareModulus(TCurve& C)
{
  const int n = C.WordCount;
  C.MontConstant = MontConstantOf(C.Modulus);
  TFe t;
  std::memset(&t, 0, sizeof(t));
  t.W[0] = 1;
  TField64 f = FieldOf(C);
  // 2^k mod m by doublings: k = 64 n gives R, k = 128 n gives R^2.
  for (int i = 0; i < 64 * n; ++i)
    f.Add(t, t, t);
  C.One = t;
  for (int i = 0; i < 64 * n; ++i)
    f.Add(t, t, t);
  C.R2 = t;
}

// The curves and their order fields, built once (public constants).
struct TCurvePair {
  TCurve Curve, OrderField;
  TFe PlainB, PlainGx, PlainGy;
};

inline TCurvePair BuildCurve(int Index)
{
  TCurvePair p;
  std::memset(&p, 0, sizeof(p));
  static const int32_t kWords[3] = {4, 6, 9};
  TCurve& c = p.Curve;
  c.WordCount = kWords[Index];
  c.Size = int32_t(kCurveSizes[Index]);
  const TCurveText& t = kCurveTexts[Index];
  ParseHexParameter(t.P, c.Modulus);
  ParseHexParameter(t.N, c.Order);
  ParseHexParameter(t.B, p.PlainB);
  ParseHexParameter(t.Gx, p.PlainGx);
  ParseHexParameter(t.Gy, p.PlainGy);
  PrepareModulus(c);
  ToMont(c.B, p.PlainB, c);
  ToMont(c.Gx, p.PlainGx, c);
  ToMont(c.Gy, p.PlainGy, c);

  TCurve& o = p.OrderField;
  o.WordCount = c.WordCount;
  o.Size = c.Size;
  o.Modulus = c.Order;
  o.Order = c.Order;
  PrepareModulus(o);
  return p;
}

inline const TCurvePair& CurvePairOf(int Index)
{
  if (Index < 0 || Index > 2)
    Refuse("Unsupported NIST elliptic curve");
  static const TCurvePair kPairs[3] = {BuildCurve(0), BuildCurve(1), BuildCurve(2)};
  return kPairs[Index];
}

inline const TCurve& CurveOf(int Index)
{
  return CurvePairOf(Index).Curve;
}

// Whole words by one load each (and a byte swap where the processor is
// little-endian), the leading bytes of a size that is not a multiple of
// eight one by one.
inline void LoadBE(TFe& R, const uint8_t* Bytes, int Size)
{
  std::memset(&R, 0, sizeof(R));
  int w = 0;
  for (; 8 * w + 8 <= Size; ++w) {
    uint64_t v;
    std::memcpy(&v, Bytes + Size - 8 * w - 8, sizeof(v));
    if constexpr (std::endian::native == std::endian::little)
      v = __builtin_bswap64(v);
    R.W[w] = v;
  }
  for (int i = 0; i < Size - 8 * w; ++i)
    R.W[w] = (R.W[w] << 8) | Bytes[i];
}

inline void StoreBE(uint8_t* Out, const TFe& A, int Size)
{
  for (int i = 0; i < Size; ++i) {
    int byte = Size - 1 - i;
    Out[i] = uint8_t(A.W[byte / 8] >> (8 * (byte % 8)));
  }
}

inline void SetInfinityPoint(TJPoint& P, const TCurve& C)
{
  std::memset(&P, 0, sizeof(P));
  P.Y = C.One;
}

// The point formulas below serve every curve: TF is a field (the general
// ones above or the four-word P-256 one further down) with its element and
// point types, and the masks and the point at infinity in its own form.

// Doubling with a = -3, all values in Montgomery form: 4 products, 4
// squares, one halving and nine sums or differences. With S = 2Y:
// M = 3 (X - Z^2)(X + Z^2), T = X S^2 = 4 X Y^2, X' = M^2 - 2T,
// Y' = M (T - X') - S^4 / 2 (8 Y^4), Z' = S Z. The operations run in the
// order of their longest chains of dependents (Z^2, M, X', Y'), the others
// in between, so that the processor overlaps independent products with each
// one's latency.
template <class TF> void PointDouble(typename TF::TPoint& R, const typename TF::TPoint& P, const TF& F)
{
  typename TF::TElem s, zz, ss, m, t, t1, t2, x3, y3, y4;
  F.Add(s, P.Y, P.Y);
  F.Sqr(zz, P.Z);
  F.Sqr(ss, s);
  F.Sub(t1, P.X, zz);
  F.Add(t2, P.X, zz);
  F.Mul(m, t1, t2);
  F.Mul(t, P.X, ss);
  // P is not read after this point, so the results go straight into R
  // (which may be P): a copy of them would read back as wide loads what
  // the last operations have just stored word by word.
  F.Mul(R.Z, s, P.Z);
  F.Add(t1, m, m);
  F.Add(m, t1, m); // 3 (X - Z^2)(X + Z^2)
  F.Sqr(x3, m);
  F.Sqr(y4, ss);
  F.Add(t1, t, t);
  F.Sub(R.X, x3, t1);
  F.Sub(t1, t, R.X);
  F.Mul(y3, m, t1);
  F.Half(y4, y4);
  F.Sub(R.Y, y3, y4);
}

// X and Y of a sum from H = U2 - U1, Rr = S2 - S1, U1 and S1:
// X = Rr^2 - H^3 - 2 U1 H^2, Y = Rr (U1 H^2 - X) - S1 H^3 (the products
// that do not wait for X placed before it).
template <class TF>
void PointSumXY(typename TF::TPoint& Out, const typename TF::TElem& H, const typename TF::TElem& Rr,
                const typename TF::TElem& U1, const typename TF::TElem& S1, const TF& F)
{
  typename TF::TElem hh, hhh, v, t, sh;
  F.Sqr(hh, H);
  F.Sqr(Out.X, Rr);
  F.Mul(hhh, hh, H);
  F.Mul(v, U1, hh);
  F.Mul(sh, S1, hhh);
  F.Sub(Out.X, Out.X, hhh);
  F.Sub(Out.X, Out.X, v);
  F.Sub(Out.X, Out.X, v);
  F.Sub(t, v, Out.X);
  F.Mul(Out.Y, Rr, t);
  F.Sub(Out.Y, Out.Y, sh);
}

// The general sum of two Jacobian points (12 products and 4 squares); H and
// Rr receive U2 - U1 and S2 - S1, which tell the special cases apart. Sum
// may be either input.
template <class TF>
void PointAddGeneral(typename TF::TPoint& Sum, typename TF::TElem& H, typename TF::TElem& Rr,
                     const typename TF::TPoint& P1, const typename TF::TPoint& P2, const TF& F)
{
  typename TF::TElem z1z1, z2z2, u1, u2, s1, s2, t, z1z2;
  F.Sqr(z1z1, P1.Z);
  F.Sqr(z2z2, P2.Z);
  F.Mul(u1, P1.X, z2z2);
  F.Mul(u2, P2.X, z1z1);
  F.Mul(t, z2z2, P2.Z);
  F.Mul(s1, P1.Y, t);
  F.Mul(t, z1z1, P1.Z);
  F.Mul(s2, P2.Y, t);
  F.Mul(z1z2, P1.Z, P2.Z);
  F.Sub(H, u2, u1);
  F.Sub(Rr, s2, s1);
  // Neither input is read after this point: the sum goes straight into Sum
  // (see PointDouble).
  F.Mul(Sum.Z, z1z2, H); // Z1 Z2 H
  PointSumXY(Sum, H, Rr, u1, s1, F);
}

// The general sum of a Jacobian and an affine point (8 products and 3
// squares), with H and Rr as above. Sum is neither input: the sum is
// written into it while P1 is still read.
template <class TF>
void PointAddMixedGeneral(typename TF::TPoint& Sum, typename TF::TElem& H, typename TF::TElem& Rr,
                          const typename TF::TPoint& P1, const typename TF::TElem& X2, const typename TF::TElem& Y2,
                          const TF& F)
{
  typename TF::TElem z1z1, u2, s2, t;
  F.Sqr(z1z1, P1.Z);
  F.Mul(u2, X2, z1z1);
  F.Mul(t, P1.Z, z1z1);
  F.Mul(s2, Y2, t);
  F.Sub(H, u2, P1.X);
  F.Sub(Rr, s2, P1.Y);
  F.Mul(Sum.Z, P1.Z, H);
  PointSumXY(Sum, H, Rr, P1.X, P1.Y, F);
}

// The sum of two points that share one Z, neither equal nor opposite:
// with A = (X2 - X1)^2, B = X1 A, C = X2 A, D = (Y2 - Y1)^2 and
// E = Y1 (C - B), the sum is (D - B - C, (Y2 - Y1)(B - X'') - E,
// Z (X2 - X1)) and (B, E) is P1 again on the sum's Z (5 products and 2
// squares). Sum and P1Out are neither input. Out of line: inlined into a
// loop over a table, its products' operands would need more address
// registers than the instruction sequences leave.
template <class TF>
[[gnu::noinline]] void PointAddCoZ(typename TF::TPoint& Sum, typename TF::TPoint& P1Out, const typename TF::TPoint& P1,
                                   const typename TF::TPoint& P2, const TF& F)
{
  typename TF::TElem dx, dy, a, c, d, t;
  F.Sub(dx, P2.X, P1.X);
  F.Sub(dy, P2.Y, P1.Y);
  F.Sqr(a, dx);
  F.Sqr(d, dy);
  F.Mul(P1Out.X, P1.X, a);
  F.Mul(c, P2.X, a);
  F.Mul(Sum.Z, P1.Z, dx);
  F.Sub(t, c, P1Out.X);
  F.Mul(P1Out.Y, P1.Y, t);
  F.Sub(Sum.X, d, P1Out.X);
  F.Sub(Sum.X, Sum.X, c);
  F.Sub(t, P1Out.X, Sum.X);
  F.Mul(Sum.Y, dy, t);
  F.Sub(Sum.Y, Sum.Y, P1Out.Y);
  P1Out.Z = Sum.Z;
}

// Addition for the window loop of the scalar multiplication, where the two
// points are never equal: there the first is 16 times the scalar's leading
// windows times P and the second j P with 0 < j < 16, equal or opposite
// only if 16 w = j or 16 w + j = n for the scalar prefix w, which a scalar
// in [1, n) and a P of order n (every curve point: the cofactor is 1) rule
// out. Infinity on either side is still chosen by masks.
template <class TF>
void PointAddDistinct(typename TF::TPoint& R, const typename TF::TPoint& P1, const typename TF::TPoint& P2, const TF& F)
{
  typename TF::TElem h, r;
  typename TF::TPoint sum, inf;
  PointAddGeneral(sum, h, r, P1, P2, F);
  F.SetInfinity(inf);
  const uint64_t z1Zero = F.ZeroMask(P1.Z), z2Zero = F.ZeroMask(P2.Z);
  F.MovePoint(sum, P1, z2Zero);
  F.MovePoint(sum, P2, z1Zero);
  F.MovePoint(sum, inf, z1Zero & z2Zero);
  R = sum;
}

// Complete addition: every case is computed and the result chosen by masks.
template <class TF>
void PointAdd(typename TF::TPoint& R, const typename TF::TPoint& P1, const typename TF::TPoint& P2, const TF& F)
{
  typename TF::TElem h, r;
  typename TF::TPoint sum, dbl, inf;
  PointAddGeneral(sum, h, r, P1, P2, F);
  PointDouble(dbl, P1, F);
  F.SetInfinity(inf);
  const uint64_t hZero = F.ZeroMask(h), rZero = F.ZeroMask(r);
  const uint64_t z1Zero = F.ZeroMask(P1.Z), z2Zero = F.ZeroMask(P2.Z);
  F.MovePoint(sum, inf, hZero & ~rZero);
  F.MovePoint(sum, dbl, hZero & rZero);
  F.MovePoint(sum, P1, z2Zero);
  F.MovePoint(sum, P2, z1Zero);
  R = sum;
}

// P-256 on its own four-word arithmetic (defined further down).
void P256ScalarMultPoint(TJPoint& R, const uint8_t* Scalar, const TJPoint& P);
void P256BaseMultPoint(TJPoint& R, const uint8_t* Scalar);
void P256ToAffinePoint(TFe& X, TFe& Y, const TJPoint& P);
void P256DoubleMultPoint(TJPoint& R, const TFe& U1, const TFe& U2, const TJPoint& Q, const TCurve& C);

inline constexpr int kWindowBits = 4;
inline constexpr int kWindowSize = 1 << kWindowBits;

// Fixed 4-bit windows over the Size-byte big-endian scalar, most significant
// first: four doublings and one complete addition of a table entry read by
// a full masked scan, whatever the scalar.
template <class TF> void ScalarMultT(TJPoint& R, const uint8_t* Scalar, const TJPoint& P, const TCurve& C, const TF& F)
{
  const int n = F.N;
  TJPoint table[kWindowSize], acc, pick, t;
  SetInfinityPoint(table[0], C);
  table[1] = P;
  for (int i = 2; i < kWindowSize; ++i) {
    if (i % 2 == 0)
      PointDouble(table[i], table[i / 2], F);
    else
      PointAdd(table[i], table[i - 1], P, F);
  }
  SetInfinityPoint(acc, C);
  for (int i = 0; i < 2 * C.Size; ++i) {
    const uint64_t nibble = (Scalar[i / 2] >> (i % 2 == 0 ? 4 : 0)) & 0x0F;
    for (int d = 0; d < kWindowBits; ++d)
      PointDouble(acc, acc, F);
    pick = table[0];
    for (int j = 1; j < kWindowSize; ++j)
      SelectPoint(pick, table[j], pick, ZeroWordMask(uint64_t(j) ^ nibble), n);
    PointAddDistinct(t, acc, pick, F);
    acc = t;
  }
  R = acc;
  Wipe(table, sizeof(table));
  Wipe(&acc, sizeof(acc));
  Wipe(&pick, sizeof(pick));
  Wipe(&t, sizeof(t));
}

inline void ScalarMult(TJPoint& R, const uint8_t* Scalar, const TJPoint& P, const TCurve& C)
{
  switch (C.WordCount) {
  case 4:
    return P256ScalarMultPoint(R, Scalar, P);
  case 6:
    return ScalarMultT(R, Scalar, P, C, FieldT<6>(C));
  default:
    return ScalarMultT(R, Scalar, P, C, FieldT<kMaxWords>(C));
  }
}

template <class TF> void ToAffine(TFe& X, TFe& Y, const TJPoint& P, const TF& F)
{
  TFe zi, zi2, zi3;
  Invert(zi, P.Z, F);
  F.Sqr(zi2, zi);
  F.Mul(zi3, zi2, zi);
  F.Mul(X, P.X, zi2);
  F.Mul(Y, P.Y, zi3);
  Wipe(&zi, sizeof(zi));
  Wipe(&zi2, sizeof(zi2));
  Wipe(&zi3, sizeof(zi3));
}

// y^2 == x^3 - 3x + b, affine, Montgomery form.
template <class TF> uint64_t OnCurveMask(const TFe& X, const TFe& Y, const TCurve& C, const TF& F)
{
  TFe y2, x3, t;
  F.Sqr(y2, Y);
  F.Sqr(x3, X);
  F.Mul(x3, x3, X);
  F.Add(t, X, X);
  F.Add(t, t, X);
  F.Sub(x3, x3, t);
  F.Add(x3, x3, C.B);
  uint64_t m = EqualMask(y2, x3, F.N);
  Wipe(&y2, sizeof(y2));
  Wipe(&x3, sizeof(x3));
  Wipe(&t, sizeof(t));
  return m;
}

inline void CheckPrivateKey(TByteSpan Key, const TCurve& C, TFe& D)
{
  if (Key.size() != size_t(C.Size))
    Refuse(HestraCryptoFormat("EC private key must be %d bytes", C.Size));
  LoadBE(D, Key.data(), C.Size);
  uint64_t bad = IsZeroMask(D, C.WordCount) | ~MaskOf(LessThan(D, C.Order, C.WordCount));
  if (bad)
    Refuse("EC private key is outside the valid range");
}

inline void BasePoint(TJPoint& G, const TCurve& C)
{
  G.X = C.Gx;
  G.Y = C.Gy;
  G.Z = C.One;
}

// e: the leftmost bits of the digest (as many as the order has), reduced
// once below the order.
inline void DigestScalar(TFe& E, TByteSpan Digest, const TCurve& C)
{
  const int n = C.WordCount;
  const int nBits = BitLengthOf(C.Order, n);
  size_t count = std::min<size_t>(Digest.size(), size_t(C.Size));
  LoadBE(E, Digest.data(), int(count));
  int shift = int(count) * 8 - nBits;
  if (shift > 0) {
    for (int i = 0; i < n; ++i)
      E.W[i] = (E.W[i] >> shift) | (i + 1 < kMaxWords ? E.W[i + 1] << (64 - shift) : 0);
  }
  TFe t;
  uint64_t borrow = SubWords(t, E, C.Order, n);
  Select(E, t, E, MaskOf(borrow ^ 1), n);
  Wipe(&t, sizeof(t));
}

// ---------------------------------------------------------------------------
// Verification on public data: variable time.

// The general sum Sum of P1 and another point, or the cases it leaves out:
// a doubling when H and Rr are zero, infinity when only H is. R may be P1.
template <class TF>
void FinishPublic(typename TF::TPoint& R, const typename TF::TPoint& Sum, const typename TF::TElem& H,
                  const typename TF::TElem& Rr, const typename TF::TPoint& P1, const TF& F)
{
  if (!F.ZeroMask(H))
    R = Sum;
  else if (F.ZeroMask(Rr))
    PointDouble(R, P1, F);
  else
    F.SetInfinity(R);
}

// A sum of Jacobian points that branches on the special cases.
template <class TF>
void PointAddPublic(typename TF::TPoint& R, const typename TF::TPoint& P1, const typename TF::TPoint& P2, const TF& F)
{
  if (F.ZeroMask(P1.Z)) {
    R = P2;
    return;
  }
  if (F.ZeroMask(P2.Z)) {
    R = P1;
    return;
  }
  typename TF::TElem h, r;
  typename TF::TPoint sum;
  PointAddGeneral(sum, h, r, P1, P2, F);
  FinishPublic(R, sum, h, r, P1, F);
}

// Width-W non-adjacent form of K, least significant digit first; returns
// the digit count.
inline int WnafOf(int8_t* Digits, int MaxDigits, const TFe& K, int N, int W)
{
  uint64_t k[kMaxWords + 1] = {};
  for (int i = 0; i < N; ++i)
    k[i] = K.W[i];
  const int words = N + 1;
  const int64_t full = int64_t(1) << W, half = full >> 1;
  int count = 0;
  auto nonZero = [&] {
    for (int i = 0; i < words; ++i)
      if (k[i])
        return true;
    return false;
  };
  while (nonZero() && count < MaxDigits) {
    if ((k[0] & 1) == 0) {
      // A run of zero digits, as many as the low word's trailing zeros (63
      // at most a pass), then one shift by all of them.
      const int run = std::min(k[0] ? __builtin_ctzll(k[0]) : 63, MaxDigits - count);
      for (int j = 0; j < run; ++j)
        Digits[count++] = 0;
      for (int i = 0; i < words; ++i)
        k[i] = (k[i] >> run) | (i + 1 < words ? k[i + 1] << (64 - run) : 0);
      continue;
    }
    int64_t d = 0;
    {
      d = int64_t(k[0] & uint64_t(full - 1));
      if (d >= half)
        d -= full;
      // k -= d
      if (d > 0) {
        uint64_t borrow = uint64_t(d);
        for (int i = 0; i < words && borrow; ++i) {
          uint64_t before = k[i];
          k[i] -= borrow;
          borrow = before < borrow ? 1 : 0;
        }
      } else {
        uint64_t carry = uint64_t(-d);
        for (int i = 0; i < words && carry; ++i) {
          k[i] += carry;
          carry = k[i] < carry ? 1 : 0;
        }
      }
    }
    Digits[count++] = int8_t(d);
    for (int i = 0; i < words; ++i)
      k[i] = (k[i] >> 1) | (i + 1 < words ? k[i + 1] << 63 : 0);
  }
  return count;
}

inline constexpr int kBaseWindow = 7;  // 32 odd multiples of the base point
inline constexpr int kPointWindow = 5; // 8 odd multiples of the public key
inline constexpr int kMaxDigits = 64 * kMaxWords + 2;

// Odd multiples 1P, 3P, ... of P.
template <class TF> void OddMultiples(TJPoint* Table, int Count, const TJPoint& P, const TF& F)
{
  TJPoint twice;
  PointDouble(twice, P, F);
  Table[0] = P;
  for (int i = 1; i < Count; ++i)
    PointAddPublic(Table[i], Table[i - 1], twice, F);
}

struct TBaseTable {
  TJPoint Odd[1 << (kBaseWindow - 2)];
};

inline const TBaseTable& BaseTableOf(int Index)
{
  static const TBaseTable* kTables = [] {
    // P-256 verifies on affine multiples of its own; its entry stays empty.
    static TBaseTable t[3];
    for (int i = 1; i < 3; ++i) {
      const TCurve& c = CurveOf(i);
      TJPoint g;
      BasePoint(g, c);
      OddMultiples(t[i].Odd, 1 << (kBaseWindow - 2), g, FieldOf(c));
    }
    return t;
  }();
  return kTables[Index];
}

template <class TF> void AddDigit(TJPoint& Acc, const TJPoint* Table, int Digit, const TF& F)
{
  if (Digit == 0)
    return;
  TJPoint p = Table[(Digit < 0 ? -Digit : Digit) / 2];
  if (Digit < 0) {
    TFe zero;
    std::memset(&zero, 0, sizeof(zero));
    F.Sub(p.Y, zero, p.Y);
  }
  TJPoint t;
  PointAddPublic(t, Acc, p, F);
  Acc = t;
}

// ---------------------------------------------------------------------------
// Multiples of the base point on secret scalars: a comb of 4-bit windows.
// Window w holds j 16^w G for j = 1..15 in affine form, so a product is one
// mixed addition per window and no doubling. Each entry is read by a full
// masked scan of its window. With k below n, the sum of the lower windows is
// below 16^w while the entry is at least 16^w and the two never reach n
// together: the points added are never equal or opposite, and only the
// infinity of an all-zero prefix and the zero digit are chosen by masks.

struct TCombTable {
  int Windows = 0;
  int Words = 0;
  std::vector<uint64_t> Entries; // per window and j: X then Y, Words each
};

inline TCombTable BuildCombTable(int Index)
{
  const TCurve& c = CurveOf(Index);
  const TField64 f = FieldOf(c);
  const int n = c.WordCount;
  TCombTable table;
  table.Words = n;
  table.Windows = (BitLengthOf(c.Order, n) + 3) / 4;
  const size_t count = size_t(table.Windows) * 15;
  std::vector<TJPoint> points(count);
  TJPoint base;
  BasePoint(base, c);
  for (int w = 0; w < table.Windows; ++w) {
    TJPoint* row = &points[size_t(w) * 15];
    row[0] = base;
    for (int j = 1; j < 15; ++j)
      PointAddPublic(row[j], row[j - 1], base, f);
    PointAddPublic(base, row[14], base, f); // 16^(w+1) G
  }
  // One inversion for every Z (none is zero: j 16^w is never a multiple of n).
  std::vector<TFe> prefix(count);
  prefix[0] = points[0].Z;
  for (size_t i = 1; i < count; ++i)
    f.Mul(prefix[i], prefix[i - 1], points[i].Z);
  TFe inv, zi, zi2, zi3, t;
  Invert(inv, prefix[count - 1], f);
  table.Entries.resize(count * 2 * size_t(n));
  for (size_t i = count; i-- > 0;) {
    if (i > 0) {
      f.Mul(zi, inv, prefix[i - 1]);
      f.Mul(t, inv, points[i].Z);
      inv = t;
    } else {
      zi = inv;
    }
    f.Sqr(zi2, zi);
    f.Mul(zi3, zi2, zi);
    TFe x, y;
    f.Mul(x, points[i].X, zi2);
    f.Mul(y, points[i].Y, zi3);
    uint64_t* out = &table.Entries[i * 2 * size_t(n)];
    std::memcpy(out, x.W, sizeof(uint64_t) * size_t(n));
    std::memcpy(out + n, y.W, sizeof(uint64_t) * size_t(n));
  }
  return table;
}

inline const TCombTable& CombTableOf(int Index)
{
  switch (Index) {
  case 0: {
    static const TCombTable t = BuildCombTable(0);
    return t;
  }
  case 1: {
    static const TCombTable t = BuildCombTable(1);
    return t;
  }
  default: {
    static const TCombTable t = BuildCombTable(2);
    return t;
  }
  }
}

// Acc + (X2, Y2) for an affine point, kept as Acc when Use is 0; Acc at
// infinity gives the affine point itself.
template <class TF>
void PointAddAffineMasked(TJPoint& Acc, const TFe& X2, const TFe& Y2, uint64_t Use, const TCurve& C, const TF& F)
{
  TFe h, r;
  TJPoint sum, point;
  PointAddMixedGeneral(sum, h, r, Acc, X2, Y2, F);
  point.X = X2;
  point.Y = Y2;
  point.Z = C.One;
  F.MovePoint(sum, point, F.ZeroMask(Acc.Z));
  F.MovePoint(Acc, sum, Use);
  WipeEach(h, r, sum, point);
}

template <class TF>
void BaseMultT(TJPoint& R, const uint8_t* Scalar, const TCombTable& Table, const TCurve& C, const TF& F)
{
  const int n = F.N;
  TJPoint acc;
  TFe x, y;
  SetInfinityPoint(acc, C);
  std::memset(&x, 0, sizeof(x));
  std::memset(&y, 0, sizeof(y));
  for (int w = 0; w < Table.Windows; ++w) {
    const int byte = C.Size - 1 - w / 2;
    const uint64_t digit = (Scalar[byte] >> (4 * (w % 2))) & 0x0F;
    const uint64_t* row = &Table.Entries[size_t(w) * 15 * 2 * size_t(n)];
    for (int i = 0; i < n; ++i)
      x.W[i] = y.W[i] = 0;
    for (int j = 1; j < 16; ++j) {
      const uint64_t take = ZeroWordMask(uint64_t(j) ^ digit);
      const uint64_t* e = row + size_t(j - 1) * 2 * size_t(n);
      for (int i = 0; i < n; ++i) {
        x.W[i] |= e[i] & take;
        y.W[i] |= e[n + i] & take;
      }
    }
    PointAddAffineMasked(acc, x, y, ~ZeroWordMask(digit), C, F);
  }
  R = acc;
  Wipe(&acc, sizeof(acc));
  Wipe(&x, sizeof(x));
  Wipe(&y, sizeof(y));
}

// Defined with the P-256 code: the products of the base point, affine
// coordinates and inverses for each width, and the affine P-256 point
// together with an inverse modulo the order.
void BaseMult(TJPoint& R, const uint8_t* Scalar, int Index);
void ToAffineFixed(TFe& X, TFe& Y, const TJPoint& P, const TCurve& C);
void InvertFixed(TFe& R, const TFe& A, const TCurve& Field);
void P256AffineAndOrderInverse(TFe& X, TFe& Y, const TJPoint& P, TFe& Inv, const TFe& A, const TCurve& O);

// ECDSA verification of a published curve on the fixed-width arithmetic.
bool EcdsaVerifyFixed(int CurveIndex, TByteSpan Digest, TByteSpan Rb, TByteSpan Sb, TByteSpan Qx, TByteSpan Qy);
// 0, 1, 2 when the curve object holds the parameters of P-256, P-384,
// P-521; -1 otherwise.
int FixedCurveIndexOf(const THestraCryptoECCryptographyBI& Curve);

} // namespace HestraEcFixed
