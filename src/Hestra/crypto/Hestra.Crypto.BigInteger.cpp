/*
 * Arbitrary-precision integer arithmetic on vectors of 32-bit words. The free helpers work on
 * unsigned magnitudes without high zero words; the class methods take the operands' magnitudes,
 * run a helper, work out the sign and rebuild the stored two's complement form through
 * FromMagnitude. Modular exponentiation has two routes: fixed arrays of 64-bit words in Montgomery
 * form for odd moduli of a few sizes, and Barrett reduction for the rest. For the Barrett route
 * PrepareBarrett must have run on the modulus before BarrettReduce or MulMod uses it. The cached
 * constant and its scratch belong to the modulus object and are guarded by its lock.
 */
#include "Hestra/crypto/Hestra.Crypto.BigInteger.h"

#include "Hestra/crypto/Hestra.Crypto.Backend.h"
#include "Hestra/crypto/Hestra.Crypto.Montgomery.h"
#include "Hestra/crypto/Hestra.Crypto.Support.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <mutex>
#include <span>
#include <utility>

#include <string.h>

struct TBigInteger::TBarrett {
  TWords Mu;     // floor(b^(2k) / m), b = 2^32
  TWords R1, R2; // scratch of k + 1 words, used under Lock
  ~TBarrett()
  {
    // The members are destroyed after this body has run, so the words are cleared while the
    // vectors still own their memory.
    secure_zero(Mu.data(), Mu.size() * sizeof(uint32_t));
    secure_zero(R1.data(), R1.size() * sizeof(uint32_t));
    secure_zero(R2.data(), R2.size() * sizeof(uint32_t));
  }
};

namespace {

using TWords = std::vector<uint32_t>;
using TView = std::span<const uint32_t>;

// Being noreturn, it can end a branch that would otherwise have to yield a value, as in the digit
// parsing of CreateFromText, where d stays unset on that path.
[[noreturn]] void Refuse(THestraCryptoErrorCode Code)
{
  throw EHestraCryptoError(Code);
}

// Clears the words but keeps the vector's size, so the caller still has to assign, clear or
// destroy it.
void Wipe(TWords& W) noexcept
{
  if (!W.empty())
    secure_zero(W.data(), W.size() * sizeof(uint32_t));
}

// Brings a magnitude to its canonical form, in which the top word is non-zero and zero is the
// empty vector. CompareMag and DivModMag rely on that form.
void Trim(TWords& W)
{
  while (!W.empty() && W.back() == 0)
    W.pop_back();
}

// Both inputs must be trimmed, because a longer magnitude counts as larger without a look at its
// words. With equal lengths the highest differing word decides.
int CompareMag(TView A, TView B)
{
  if (A.size() != B.size())
    return A.size() < B.size() ? -1 : 1;
  for (size_t i = A.size(); i-- > 0;)
    if (A[i] != B[i])
      return A[i] < B[i] ? -1 : 1;
  return 0;
}

TWords AddMag(TView A, TView B)
{
  TView L = A.size() >= B.size() ? A : B;
  TView S = A.size() >= B.size() ? B : A;
  // One extra word takes the final carry: FFFFFFFF + 1 gives the words 0, 1. Trim drops it when
  // there is no carry.
  TWords R(L.size() + 1);
  uint64_t carry = 0;
  for (size_t i = 0; i < L.size(); ++i) {
    uint64_t t = uint64_t(L[i]) + (i < S.size() ? S[i] : 0) + carry;
    R[i] = uint32_t(t);
    carry = t >> 32;
  }
  R[L.size()] = uint32_t(carry);
  Trim(R);
  return R;
}

// A - B for A >= B.
TWords SubMag(TView A, TView B)
{
  TWords R(A.size());
  int64_t borrow = 0;
  for (size_t i = 0; i < A.size(); ++i) {
    // The 64-bit signed difference goes negative exactly when this word must borrow; adding 2^32
    // brings it back into range. For 0 - 1 the word becomes FFFFFFFF and the next one pays 1.
    int64_t t = int64_t(A[i]) - (i < B.size() ? B[i] : 0) - borrow;
    borrow = t < 0 ? 1 : 0;
    R[i] = uint32_t(t + (borrow << 32));
  }
  Trim(R);
  return R;
}

TWords MulMag(TView A, TView B)
{
  if (A.empty() || B.empty())
    return {};
  TWords R(A.size() + B.size());
  for (size_t i = 0; i < A.size(); ++i) {
    if (A[i] == 0)
      continue;
    uint64_t carry = 0;
    for (size_t j = 0; j < B.size(); ++j) {
      // This cannot overflow: (2^32 - 1)^2 plus two further values of at most 2^32 - 1 is at most
      // 2^64 - 1.
      uint64_t t = uint64_t(A[i]) * B[j] + R[i + j] + carry;
      R[i + j] = uint32_t(t);
      carry = t >> 32;
    }
    // A plain store is enough, since earlier rows reached no higher than word i + B.size() - 1 and
    // this one is still zero.
    R[i + B.size()] = uint32_t(carry);
  }
  Trim(R);
  return R;
}

// Short division by one word; returns the remainder.
uint32_t DivWord(TView A, uint32_t D, TWords& Q)
{
  // Q is overwritten before A is read, so the two must not share storage. D must be non-zero.
  Q.assign(A.size(), 0);
  uint64_t rem = 0;
  for (size_t i = A.size(); i-- > 0;) {
    // rem is below D, so cur / D fits in 32 bits and the cast loses nothing.
    uint64_t cur = (rem << 32) | A[i];
    Q[i] = uint32_t(cur / D);
    rem = cur % D;
  }
  Trim(Q);
  return uint32_t(rem);
}

// Splits N into whole words and a bit shift. For N = 33 the word 80000001 moves up one word and
// one bit and gives the words 0, 2, 1.
TWords ShiftLeftMag(TView A, uint32_t N)
{
  if (A.empty())
    return {};
  size_t ws = N / 32;
  unsigned bs = N % 32;
  TWords R(A.size() + ws + 1);
  for (size_t i = 0; i < A.size(); ++i) {
    R[i + ws] |= A[i] << bs;
    // With bs = 0 the shift would be by 32, which is undefined for a 32-bit operand; nothing
    // spills over in that case anyway.
    if (bs)
      R[i + ws + 1] |= A[i] >> (32 - bs);
  }
  Trim(R);
  return R;
}

// Drops the low N bits, so the magnitude is rounded down; ShiftRight corrects this for negative
// values. Shifting by the whole length or more gives the empty magnitude.
TWords ShiftRightMag(TView A, uint32_t N)
{
  size_t ws = N / 32;
  unsigned bs = N % 32;
  if (ws >= A.size())
    return {};
  TWords R(A.size() - ws);
  for (size_t i = 0; i < R.size(); ++i) {
    R[i] = A[i + ws] >> bs;
    if (bs && i + ws + 1 < A.size())
      R[i] |= A[i + ws + 1] << (32 - bs);
  }
  Trim(R);
  return R;
}

// Knuth's algorithm D on magnitudes: Q = A div B, Rm = A mod B (B non-zero).
void DivModMag(TView A, TView B, TWords& Q, TWords& Rm)
{
  // Taking the smaller dividend out here also guarantees A.size() >= B.size() below, so m cannot
  // wrap around.
  if (CompareMag(A, B) < 0) {
    Q.clear();
    Rm.assign(A.begin(), A.end());
    return;
  }
  // The general method reads the divisor's two top words, v[n - 1] and v[n - 2], so a one-word
  // divisor needs its own path.
  if (B.size() == 1) {
    uint32_t r = DivWord(A, B[0], Q);
    Rm.clear();
    if (r)
      Rm.push_back(r);
    return;
  }
  const size_t n = B.size();
  const size_t m = A.size() - n;
  unsigned s = 0;
  // Ends because a trimmed divisor has a non-zero top word. For a top word of 00010000 s becomes
  // 15. A set top bit keeps the quotient estimates below close to the true digit.
  while (!(B.back() << s & 0x80000000u))
    ++s;
  // Normalised copies: v has its top bit set, u has one extra word.
  TWords v(n), u(A.size() + 1);
  for (size_t i = 0; i < n; ++i)
    v[i] = (B[i] << s) | (s && i > 0 ? B[i - 1] >> (32 - s) : 0);
  for (size_t i = 0; i < A.size(); ++i)
    u[i] = (A[i] << s) | (s && i > 0 ? A[i - 1] >> (32 - s) : 0);
  u[A.size()] = s ? A.back() >> (32 - s) : 0;

  Q.assign(m + 1, 0);
  const uint64_t b = uint64_t(1) << 32;
  for (size_t j = m + 1; j-- > 0;) {
    // Estimates one quotient digit from the top two words of the current remainder and the top
    // divisor word.
    uint64_t num = (uint64_t(u[j + n]) << 32) | u[j + n - 1];
    uint64_t qhat = num / v[n - 1];
    uint64_t rhat = num % v[n - 1];
    // The second divisor word lowers an estimate that is too large. Once rhat reaches b the test
    // could no longer succeed, and rhat << 32 would overflow, so the loop stops there.
    while (qhat >= b || qhat * v[n - 2] > ((rhat << 32) | u[j + n - 2])) {
      --qhat;
      rhat += v[n - 1];
      if (rhat >= b)
        break;
    }
    // u[j .. j+n] -= qhat * v
    int64_t borrow = 0;
    uint64_t carry = 0;
    for (size_t i = 0; i < n; ++i) {
      uint64_t p = qhat * v[i] + carry;
      carry = p >> 32;
      int64_t t = int64_t(u[i + j]) - int64_t(uint32_t(p)) - borrow;
      borrow = t < 0 ? 1 : 0;
      u[i + j] = uint32_t(t + (borrow << 32));
    }
    int64_t t = int64_t(u[j + n]) - int64_t(carry) - borrow;
    borrow = t < 0 ? 1 : 0;
    u[j + n] = uint32_t(t);
    if (borrow) {
      // The estimate was one too large: add the divisor back.
      --qhat;
      uint64_t c = 0;
      for (size_t i = 0; i < n; ++i) {
        uint64_t sum = uint64_t(u[i + j]) + v[i] + c;
        u[i + j] = uint32_t(sum);
        c = sum >> 32;
      }
      // The carry out of this word is dropped on purpose: it cancels the borrow left by the
      // subtraction.
      u[j + n] = uint32_t(u[j + n] + c);
    }
    Q[j] = uint32_t(qhat);
  }
  Trim(Q);
  // The low n words of u now hold the remainder still shifted left by s, so it is shifted back
  // here.
  Rm.assign(n, 0);
  for (size_t i = 0; i < n; ++i)
    Rm[i] = (u[i] >> s) | (s ? u[i + 1] << (32 - s) : 0);
  Trim(Rm);
  Wipe(u);
  Wipe(v);
}

// ---------------------------------------------------------------------------
// Exponentiation modulo odd moduli of 2048, 3072 and 4096 bits on fixed
// arrays of 64-bit words in Montgomery form: no allocation per product, and
// the products on the processor's routines where it has them.

using u128 = unsigned __int128;
// Sizes the stack arrays of the fixed-width path, so it has to cover the largest count WideWords
// returns, 64.
constexpr int kWideMax = HestraMontgomery::kMaxWords;

// The 64-bit word count of an odd modulus that takes the fixed-width path
// (32, 48 or 64 words), or 0.
int WideWords(TView M)
{
  if (M.empty() || (M[0] & 1) == 0)
    return 0;
  // Rounds up, so 63 and 64 words of 32 bits both give 32; in the first case ToWide fills the
  // missing upper half with zero.
  const size_t n = (M.size() + 1) / 2;
  return n == 32 || n == 48 || n == 64 ? int(n) : 0;
}

void ToWide(uint64_t* Out, TView In, int N)
{
  for (int i = 0; i < N; ++i) {
    const size_t lo = 2 * size_t(i), hi = lo + 1;
    Out[i] = (lo < In.size() ? In[lo] : 0) | (hi < In.size() ? uint64_t(In[hi]) << 32 : 0);
  }
}

// The Montgomery operations modulo one modulus: the processor's routines
// where it has them, else the portable rows.
struct TWideField {
  // Borrowed, not owned: the modulus words must outlive the field object.
  const uint64_t* M;
  int N;
  uint64_t MontConstant;
  // Looked up once per field object; a null pointer selects the portable rows in each operation.
  const TMontgomeryRoutines* Routines = GetMontgomeryRoutines();
  using TPortable = HestraMontgomery::TPortableRows;

  // Montgomery product: the result carries one factor 2^(-64N), so two operands in Montgomery form
  // give a product in that form, and one plain operand gives a plain result. WideModPow passes the
  // same array as R and A, so both implementations must allow that overlap.
  void Mul(uint64_t* R, const uint64_t* A, const uint64_t* B) const
  {
    if (Routines != nullptr)
      Routines->Multiply(R, A, B, M, MontConstant, N);
    else
      HestraMontgomery::Multiply<TPortable>(R, A, B, M, MontConstant, N);
  }
  void Sqr(uint64_t* R, const uint64_t* A) const
  {
    if (Routines != nullptr)
      Routines->Square(R, A, M, MontConstant, N);
    else
      HestraMontgomery::Square<TPortable>(R, A, M, MontConstant, N);
  }
  void ToForm(uint64_t* R, const uint64_t* X) const
  {
    if (Routines != nullptr)
      Routines->ToForm(R, X, M, N);
    else
      HestraMontgomery::ToForm<TPortable>(R, X, M, N);
  }
};

// Out = X^E mod M for X below M and E > 0 (E trimmed). Short exponents (RSA's
// 3 and 65537) go bit by bit, their last product with X itself, which leaves
// the result out of Montgomery form; longer ones by sliding windows of odd
// powers.
void WideModPow(uint64_t* Out, const uint64_t* X, TView E, const uint64_t* M, int N)
{
  const TWideField f{M, N, HestraMontgomery::Constant(M[0])};
  // The top word of E must be non-zero, as __builtin_clz is undefined for zero.
  const int bits = int(32 * (E.size() - 1)) + (32 - __builtin_clz(E.back()));
  auto bit = [&](int i) { return (E[size_t(i) / 32] >> (i % 32)) & 1; };
  uint64_t xm[kWideMax], acc[kWideMax], one[kWideMax] = {1};
  f.ToForm(xm, X);
  bool inMontgomeryForm = true;
  if (bits <= 32) {
    std::memcpy(acc, xm, sizeof(uint64_t) * size_t(N));
    for (int i = bits - 2; i >= 0; --i) {
      // Left to right from the bit below the top one. For 65537, 17 bits long, that is 16
      // squarings and one product at bit 0.
      f.Sqr(acc, acc);
      if (bit(i)) {
        // At bit 0 the plain X takes the place of xm, which cancels the Montgomery factor and
        // saves the closing conversion. An even exponent, or an exponent of 1, skips this and is
        // converted at the end.
        f.Mul(acc, acc, i == 0 ? X : xm);
        inMontgomeryForm = i != 0;
      }
    }
  } else {
    const int w = bits > 256 ? 5 : 4;
    uint64_t table[16][kWideMax], x2[kWideMax]; // X^1, X^3, ... X^(2^w - 1)
    std::memcpy(table[0], xm, sizeof(uint64_t) * size_t(N));
    f.Sqr(x2, xm);
    // Each entry is the previous one times X^2, so table[k] holds X^(2k + 1): 16 entries for w =
    // 5, 8 for w = 4.
    for (int k = 1; k < (1 << (w - 1)); ++k)
      f.Mul(table[k], table[k - 1], x2);
    bool first = true;
    for (int i = bits - 1; i >= 0;) {
      if (!bit(i)) {
        f.Sqr(acc, acc);
        --i;
        continue;
      }
      // The window reaches down at most w bits and is then shortened until its lowest bit is set,
      // so its value is odd. Bits 1011 with w = 4 give 11, found at table[5].
      int j = std::max(i - w + 1, 0);
      while (!bit(j))
        ++j;
      unsigned value = 0;
      for (int k = i; k >= j; --k)
        value = 2 * value + bit(k);
      // The top exponent bit is set, so the first pass through the loop lands here and fills acc
      // before anything squares it.
      if (first) {
        std::memcpy(acc, table[value >> 1], sizeof(uint64_t) * size_t(N));
        first = false;
      } else {
        for (int k = i; k >= j; --k)
          f.Sqr(acc, acc);
        f.Mul(acc, acc, table[value >> 1]);
      }
      i = j - 1;
    }
  }
  // A product with plain 1 removes the remaining Montgomery factor.
  if (inMontgomeryForm)
    f.Mul(acc, acc, one);
  std::memcpy(Out, acc, sizeof(uint64_t) * size_t(N));
}

const uint32_t kOne[1] = {1};
const TView kOneView(kOne, 1);

// Indexed by digit value, in the same order in which CreateFromText maps letters, so text in a
// given radix reads back to the same number.
const char kDigits[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";

} // namespace

// ---------------------------------------------------------------------------
// Construction

TBigInteger::TBigInteger() = default;

TBigInteger::TBigInteger(const TBigInteger& Source) : Words(Source.Words), Len(Source.Len) {}

// The cache moves along, since it still matches the moved words, while the lock is a fresh one.
// Neither object's lock is taken, so no other thread may be using Source. Source is left without
// words and reads as zero.
TBigInteger::TBigInteger(TBigInteger&& Source) noexcept
    : Words(std::move(Source.Words)), Len(Source.Len), Ready(Source.Ready.load()), Cache(std::move(Source.Cache))
{
  Source.Ready = false;
  Source.Words.clear();
  Source.Len = 0;
}

TBigInteger& TBigInteger::operator=(const TBigInteger& Source)
{
  if (this != &Source) {
    // The old words are cleared first, because the assignment may reuse or free their storage.
    Wipe(Words);
    Words = Source.Words;
    Len = Source.Len;
    // The cached constant was derived from the old value and would give wrong residues for the new
    // one.
    Cache.reset();
    Ready = false;
  }
  return *this;
}

TBigInteger& TBigInteger::operator=(TBigInteger&& Source) noexcept
{
  if (this != &Source) {
    Wipe(Words);
    Words = std::move(Source.Words);
    Len = Source.Len;
    Cache = std::move(Source.Cache);
    Ready = Source.Ready.load();
    Source.Ready = false;
    Source.Words.clear();
    Source.Len = 0;
  }
  return *this;
}

TBigInteger::~TBigInteger()
{
  Wipe(Words);
}

// The common exit of the arithmetic. It trims the magnitude, drops the sign of a zero and stores
// zero as one zero word plus a sign word. Magnitude 5 with Negative set becomes FFFFFFFB followed
// by FFFFFFFF, with Len 1.
TBigInteger TBigInteger::FromMagnitude(TWords Mag, bool Negative)
{
  Trim(Mag);
  TBigInteger r;
  if (Mag.empty()) {
    r.Words.assign(2, 0);
    r.Len = 1;
    return r;
  }
  r.Len = int32_t(Mag.size());
  if (Negative) {
    // Two's complement over Length words; the sign word carries the rest.
    uint64_t carry = 1;
    for (auto& w : Mag) {
      uint64_t t = uint64_t(uint32_t(~w)) + carry;
      w = uint32_t(t);
      carry = t >> 32;
    }
    Mag.push_back(0xFFFFFFFFu);
  } else {
    Mag.push_back(0);
  }
  r.Words = std::move(Mag);
  return r;
}

// Undoes the two's complement of FromMagnitude by inverting and adding 1, so FFFFFFFB gives 5. The
// clamps let a value without any words come out as the empty magnitude.
TBigInteger::TWords TBigInteger::Magnitude() const
{
  TWords m(Words.begin(), Words.begin() + std::min<size_t>(Words.size(), size_t(std::max(Len, 0))));
  if (IsNegative()) {
    uint64_t carry = 1;
    for (auto& w : m) {
      uint64_t t = uint64_t(uint32_t(~w)) + carry;
      w = uint32_t(t);
      carry = t >> 32;
    }
    if (carry)
      m.push_back(1); // -2^(32*Length)
  }
  Trim(m);
  return m;
}

// Avoids a copy for non-negative values. The view is good only while the value stays unchanged and
// Scratch is alive and untouched.
std::span<const uint32_t> TBigInteger::MagnitudeView(TWords& Scratch) const
{
  if (IsNegative()) {
    Scratch = Magnitude();
    return Scratch;
  }
  size_t n = std::min<size_t>(Words.size(), size_t(std::max(Len, 0)));
  while (n > 0 && Words[n - 1] == 0)
    --n;
  return std::span<const uint32_t>(Words.data(), n);
}

uint32_t TBigInteger::SignWord() const
{
  return IsNegative() ? 0xFFFFFFFFu : 0;
}

TBigInteger TBigInteger::CreateFromInt64(int64_t Value, bool Unsigned)
{
  bool neg = !Unsigned && Value < 0;
  // Negating in unsigned arithmetic also covers the smallest int64_t, whose magnitude 2^63 has no
  // signed counterpart.
  uint64_t mag = neg ? uint64_t(0) - uint64_t(Value) : uint64_t(Value);
  return FromMagnitude({uint32_t(mag), uint32_t(mag >> 32)}, neg);
}

TBigInteger TBigInteger::CreateFromBytes(TByteSpan Bytes)
{
  return CreateFromBytesRange(Bytes, 0, int32_t(std::min<size_t>(Bytes.size(), 0x7FFFFFFF)));
}

TBigInteger TBigInteger::CreateFromBytesRange(TByteSpan Bytes, int32_t Offset, int32_t Count)
{
  // Comparing Count with the bytes left after Offset avoids a sum that could overflow.
  if (Offset < 0 || Count < 0 || size_t(Offset) > Bytes.size() || Bytes.size() - size_t(Offset) < size_t(Count))
    Refuse(seInvalidInputArgs);
  const uint8_t* p = Bytes.data() + Offset;
  const size_t n = size_t(Count);
  TWords m((n + 3) / 4, 0);
  // Whole words from the end, then the leading bytes that remain.
  size_t k = 0;
  // The input is big-endian, so the lowest word comes from the last four bytes. Bytes 01 02 03 04
  // 05 give the words 02030405 and 00000001.
  for (; 4 * (k + 1) <= n; ++k) {
    const uint8_t* q = p + n - 4 * (k + 1);
    m[k] = uint32_t(q[0]) << 24 | uint32_t(q[1]) << 16 | uint32_t(q[2]) << 8 | q[3];
  }
  for (size_t i = 0; i < n % 4; ++i)
    m[k] = m[k] << 8 | p[i];
  return FromMagnitude(std::move(m), false);
}

TBigInteger TBigInteger::CreateFromText(const std::string& Text, int32_t Radix)
{
  // Characters with codes below 33, spaces and control characters, are trimmed at both ends;
  // inside the text they are refused as digits.
  size_t b = 0, e = Text.size();
  while (b < e && uint8_t(Text[b]) < 33)
    ++b;
  while (e > b && uint8_t(Text[e - 1]) < 33)
    --e;
  std::string t = Text.substr(b, e - b);
  for (auto& c : t)
    c = char(std::toupper(uint8_t(c)));
  if (Radix < 2 || Radix > 36)
    Refuse(seInvalidIntegerRadix);
  if (t.empty() || t == "-")
    Refuse(seInvalidInputArgs);
  size_t pos = 0;
  bool neg = false;
  if (t[0] == '-') {
    neg = true;
    pos = 1;
  }
  while (pos < t.size() && t[pos] == '0')
    ++pos;
  TWords mag;
  for (; pos < t.size(); ++pos) {
    char c = t[pos];
    int d;
    if (c >= '0' && c <= '9')
      d = c - '0';
    else if (c >= 'A' && c <= 'Z')
      d = c - 'A' + 10;
    else
      Refuse(seInvalidInputArgs);
    if (d >= Radix)
      Refuse(seInvalidInputArgs);
    // mag = mag * Radix + d
    uint64_t carry = uint64_t(d);
    // Multiplies the number so far by the radix and adds the digit. In radix 10, 429496729
    // followed by the digit 6 overflows one word: the word becomes 0 and a carry of 1 is appended,
    // which is 2^32.
    for (auto& w : mag) {
      uint64_t x = uint64_t(w) * uint64_t(Radix) + carry;
      w = uint32_t(x);
      carry = x >> 32;
    }
    if (carry)
      mag.push_back(uint32_t(carry));
  }
  Trim(mag);
  if (neg && mag.empty())
    Refuse(seNegativeUnderflow); // "-" followed only by zeros
  return FromMagnitude(std::move(mag), neg);
}

// ---------------------------------------------------------------------------
// Queries

bool TBigInteger::IsNegative() const
{
  // The sign word sits at index Len, just above the value words. A default-constructed value has
  // none and counts as non-negative.
  return Len >= 0 && Words.size() > size_t(Len) && Words[size_t(Len)] == 0xFFFFFFFFu;
}

bool TBigInteger::IsZero() const
{
  // Must come first: a negative value may have only zero words below its sign word.
  if (IsNegative())
    return false;
  for (int32_t i = 0; i < Len && size_t(i) < Words.size(); ++i)
    if (Words[size_t(i)])
      return false;
  return true;
}

bool TBigInteger::IsZeroOrNegative() const
{
  return IsNegative() || IsZero();
}

bool TBigInteger::IsOdd() const
{
  return Len >= 1 && !Words.empty() && (Words[0] & 1);
}

uint32_t TBigInteger::LowWord() const
{
  return Len >= 1 && !Words.empty() ? Words[0] : 0;
}

int TBigInteger::TestBit(int32_t N) const
{
  if (N < 0)
    return 0;
  size_t w = size_t(N) / 32;
  // Above the stored words a two's complement number repeats its sign, so a negative value reads
  // as 1 there.
  if (w >= size_t(Len))
    return IsNegative() ? 1 : 0;
  return int((Words[w] >> (N % 32)) & 1);
}

int32_t TBigInteger::BitLength() const
{
  if (IsNegative())
    Refuse(seNegativeUnderflow);
  // Zero top words do not count.
  int32_t n = std::min<int32_t>(Len, int32_t(Words.size()));
  while (n > 0 && Words[size_t(n - 1)] == 0)
    --n;
  if (n <= 0)
    return 0;
  return 32 * (n - 1) + 32 - __builtin_clz(Words[size_t(n - 1)]);
}

bool TBigInteger::Equals(const TBigInteger& Other) const
{
  // With equal signs the trimmed magnitudes decide, so a difference in Len from high zero words
  // does not matter.
  if (IsNegative() != Other.IsNegative())
    return false;
  TWords sa, sb;
  return CompareMag(MagnitudeView(sa), Other.MagnitudeView(sb)) == 0;
}

namespace {
int CompareSigned(bool NegA, TView MagA, bool NegB, TView MagB)
{
  if (NegA != NegB)
    return NegA ? -1 : 1;
  int c = CompareMag(MagA, MagB);
  // Between two negatives the larger magnitude is the smaller value: -5 against -3 compares as 1
  // and is returned as -1.
  return NegA ? -c : c;
}
} // namespace

bool TBigInteger::GreaterThan(const TBigInteger& Other) const
{
  TWords sa, sb;
  return CompareSigned(IsNegative(), MagnitudeView(sa), Other.IsNegative(), Other.MagnitudeView(sb)) > 0;
}

bool TBigInteger::LessThan(const TBigInteger& Other) const
{
  TWords sa, sb;
  return CompareSigned(IsNegative(), MagnitudeView(sa), Other.IsNegative(), Other.MagnitudeView(sb)) < 0;
}

bool TBigInteger::GreaterOrEqual(const TBigInteger& Other) const
{
  return !LessThan(Other);
}

// ---------------------------------------------------------------------------
// Arithmetic

TBigInteger TBigInteger::Add(const TBigInteger& Other) const
{
  // Equal signs add the magnitudes; otherwise the smaller is taken from the larger, whose sign
  // wins. 7 + (-10) gives 10 - 7 = 3 with the second sign, so -3. SubMag needs that order.
  bool na = IsNegative(), nb = Other.IsNegative();
  TWords sa, sb;
  TView a = MagnitudeView(sa), b = Other.MagnitudeView(sb);
  if (na == nb)
    return FromMagnitude(AddMag(a, b), na);
  int c = CompareMag(a, b);
  if (c == 0)
    return FromMagnitude({}, false);
  if (c > 0)
    return FromMagnitude(SubMag(a, b), na);
  return FromMagnitude(SubMag(b, a), nb);
}

TBigInteger TBigInteger::Subtract(const TBigInteger& Other) const
{
  return Add(Other.Negate());
}

TBigInteger TBigInteger::Negate() const
{
  return FromMagnitude(Magnitude(), !IsNegative());
}

TBigInteger TBigInteger::Multiply(const TBigInteger& Other) const
{
  TWords sa, sb;
  return FromMagnitude(MulMag(MagnitudeView(sa), Other.MagnitudeView(sb)), IsNegative() != Other.IsNegative());
}

TBigInteger TBigInteger::MultiplyInt(int64_t Value) const
{
  return Multiply(CreateFromInt64(Value));
}

TBigInteger TBigInteger::ShiftLeft(int32_t N) const
{
  if (N <= 0)
    return *this;
  return FromMagnitude(ShiftLeftMag(Magnitude(), uint32_t(N)), IsNegative());
}

// Rounds toward minus infinity, unlike Divide: -5 shifted by 1 has magnitude 2, but 2 shifted back
// is 4 and not 5, so the result is -3. A large enough shift of any negative value ends at -1.
TBigInteger TBigInteger::ShiftRight(int32_t N) const
{
  if (N <= 0)
    return *this;
  TWords m = Magnitude();
  TWords q = ShiftRightMag(m, uint32_t(N));
  if (IsNegative()) {
    // Floor for a negative value: one more when bits were shifted out.
    if (CompareMag(ShiftLeftMag(q, uint32_t(N)), m) != 0)
      q = AddMag(q, kOneView);
    return FromMagnitude(std::move(q), true);
  }
  return FromMagnitude(std::move(q), false);
}

TBigInteger TBigInteger::Divide(const TBigInteger& Divisor) const
{
  TWords sd, sa;
  TView d = Divisor.MagnitudeView(sd);
  if (d.empty())
    Refuse(seInvalidInputArgs);
  TWords q, r;
  DivModMag(MagnitudeView(sa), d, q, r);
  Wipe(r);
  // The sign is applied to the truncated quotient, so -7 divided by 2 is -3.
  return FromMagnitude(std::move(q), IsNegative() != Divisor.IsNegative());
}

TBigInteger TBigInteger::Modulo(const TBigInteger& Modulus) const
{
  TWords sm, sa;
  TView m = Modulus.MagnitudeView(sm);
  if (m.empty())
    Refuse(seInvalidInputArgs);
  TWords q, r;
  DivModMag(MagnitudeView(sa), m, q, r);
  // A negative value takes the complement of its remainder: -7 modulo 5 has r = 2 and gives 3. A
  // zero remainder is left alone, since m - 0 would fall outside the range.
  if (IsNegative() && !r.empty())
    r = SubMag(m, r);
  return FromMagnitude(std::move(r), false);
}

TBigInteger TBigInteger::ModInverse(const TBigInteger& Modulus) const
{
  TWords m = Modulus.Magnitude();
  if (m.empty())
    Refuse(seInvalidInputArgs);
  TBigInteger mod = FromMagnitude(m, false);
  if (CompareMag(m, kOneView) == 0)
    return FromMagnitude({}, false); // everything is 0 modulo 1
  // A negative value is taken by its residue.
  TBigInteger v = IsNegative() ? Modulo(mod) : *this;
  TWords vm = v.Magnitude();
  if (CompareMag(vm, kOneView) == 0)
    return FromMagnitude({1}, false);
  if (vm.empty())
    Refuse(seValueHasNoInverse);

  // Extended Euclid in its coefficient-sequence form: r(-2) = m, r(-1) = v.
  TWords rPrev = m, rCur = vm;
  TBigInteger pPrev = CreateFromInt64(0), pCur = CreateFromInt64(1);
  TWords qPrev2, qPrev1; // q(j-2), q(j-1)
  int j = 0;
  for (;;) {
    if (j >= 2) {
      // p(j) = p(j-2) - p(j-1) * q(j-2), kept modulo m so that the coefficients do not grow. The
      // quotient lags two steps behind, hence the pair of saved quotients.
      TBigInteger next = pPrev.Subtract(pCur.Multiply(FromMagnitude(qPrev2, false))).Modulo(mod);
      pPrev = std::move(pCur);
      pCur = std::move(next);
    }
    TWords q, r;
    DivModMag(rPrev, rCur, q, r);
    qPrev2 = std::move(qPrev1);
    qPrev1 = std::move(q);
    ++j;
    if (r.empty())
      break;
    rPrev = std::move(rCur);
    rCur = std::move(r);
  }
  // rCur is the gcd.
  if (CompareMag(rCur, kOneView) != 0)
    Refuse(seValueHasNoInverse);
  // Once more after the last step: p(K).
  if (j >= 2) {
    // For 3 modulo 7 the quotients are 2 and 3, so the loop ends with j = 2 and this step gives 0
    // - 1 * 2 = -2, that is 5; 3 * 5 = 15 is 1 modulo 7.
    TBigInteger next = pPrev.Subtract(pCur.Multiply(FromMagnitude(qPrev2, false))).Modulo(mod);
    pCur = std::move(next);
  }
  return pCur.Modulo(mod);
}

bool TBigInteger::BarrettReady() const
{
  return Ready.load(std::memory_order_acquire);
}

void TBigInteger::PrepareBarrett() const
{
  if (BarrettReady())
    return;
  TWords m = Magnitude();
  if (m.empty() || IsNegative())
    Refuse(seInvalidInputArgs);
  std::lock_guard<std::mutex> g(Lock);
  // Another thread may have built the cache while this one waited for the lock. Building it again
  // would replace scratch and constant under threads already told they are ready.
  if (Ready.load(std::memory_order_relaxed))
    return;
  Cache = std::make_unique<TBarrett>();
  size_t k = size_t(Len);
  // b^(2k) is a single 1 above 2k zero words; dividing it by m gives the Barrett constant.
  TWords b2k(2 * k + 1, 0);
  b2k[2 * k] = 1;
  TWords q, r;
  DivModMag(b2k, m, q, r);
  Cache->Mu = std::move(q);
  Cache->R1.assign(k + 1, 0);
  Cache->R2.assign(k + 1, 0);
  // Set last, with release order, so a thread that sees true through BarrettReady also sees the
  // finished cache.
  Ready.store(true, std::memory_order_release);
}

TBigInteger TBigInteger::BarrettReduce(const TBigInteger& Modulus) const
{
  if (!Modulus.BarrettReady())
    Refuse(seInvalidInputArgs);
  TWords sx, sm;
  TView x = MagnitudeView(sx);
  const size_t k = size_t(Modulus.Len);
  // The reduction holds for 0 <= x < b^(2k); anything else is divided.
  if (IsNegative() || x.size() > 2 * k)
    return Modulo(Modulus);
  TView m = Modulus.MagnitudeView(sm);
  // Held to the end of the reduction, because R1 and R2 are shared by all threads that use this
  // modulus.
  std::lock_guard<std::mutex> g(Modulus.Lock);
  TBarrett& c = *Modulus.Cache;
  // Estimates the quotient by a multiplication in place of a division. With b = 10, k = 1, m = 7
  // the constant is 14; x = 45 gives q2 = 630 and q3 = 6, and 45 - 42 leaves 3.
  TView q1 = x.size() > k - 1 ? x.subspan(k - 1) : TView();
  TWords q2 = MulMag(q1, c.Mu);
  TView q3 = q2.size() > k + 1 ? TView(q2).subspan(k + 1) : TView();
  // r1 = x mod b^(k+1), r2 = (q3 * m) mod b^(k+1), in the shared scratch.
  std::fill(c.R1.begin(), c.R1.end(), 0);
  std::copy_n(x.begin(), std::min(x.size(), k + 1), c.R1.begin());
  std::fill(c.R2.begin(), c.R2.end(), 0);
  // Words above index k are not computed, since the difference is needed only modulo b^(k+1).
  for (size_t i = 0; i < q3.size() && i <= k; ++i) {
    uint64_t carry = 0;
    for (size_t j = 0; j < m.size() && i + j <= k; ++j) {
      uint64_t t = uint64_t(q3[i]) * m[j] + c.R2[i + j] + carry;
      c.R2[i + j] = uint32_t(t);
      carry = t >> 32;
    }
    if (i + m.size() <= k)
      c.R2[i + m.size()] = uint32_t(carry);
  }
  // r = r1 - r2 modulo b^(k+1).
  TWords r(k + 1);
  int64_t borrow = 0;
  for (size_t i = 0; i <= k; ++i) {
    int64_t t = int64_t(c.R1[i]) - int64_t(c.R2[i]) - borrow;
    borrow = t < 0 ? 1 : 0;
    r[i] = uint32_t(t + (borrow << 32));
  }
  Trim(r);
  // The estimated quotient can fall slightly short but does not exceed the true one, so a few
  // subtractions finish the job.
  while (CompareMag(r, m) >= 0)
    r = SubMag(r, m);
  return FromMagnitude(std::move(r), false);
}

TBigInteger TBigInteger::MulMod(const TBigInteger& B, const TBigInteger& Modulus) const
{
  if (!Modulus.BarrettReady())
    Refuse(seInvalidInputArgs);
  return Multiply(B).BarrettReduce(Modulus);
}

// The base is reduced first, which the fixed-width path requires. A zero exponent goes down the
// Barrett path whatever the modulus, because WideModPow needs at least one exponent bit.
TBigInteger TBigInteger::ModPow(const TBigInteger& Exponent, const TBigInteger& Modulus) const
{
  if (Exponent.IsNegative() || IsNegative())
    Refuse(seNegativeExponent);
  if (Modulus.IsZero())
    Refuse(seInvalidInputArgs);
  TBigInteger absMod;
  const TBigInteger* m = &Modulus;
  if (Modulus.IsNegative()) {
    absMod = Modulus.Negate();
    m = &absMod;
  }
  TBigInteger x = Modulo(*m);
  const int32_t bits = Exponent.BitLength();
  TWords sm;
  const TView mv = m->MagnitudeView(sm);
  if (const int n = WideWords(mv); n != 0 && bits > 0) {
    TWords sx, se;
    uint64_t mw[kWideMax], xw[kWideMax], out[kWideMax];
    ToWide(mw, mv, n);
    ToWide(xw, x.MagnitudeView(sx), n);
    WideModPow(out, xw, Exponent.MagnitudeView(se), mw, n);
    TWords r(2 * size_t(n));
    for (int i = 0; i < n; ++i) {
      r[2 * size_t(i)] = uint32_t(out[i]);
      r[2 * size_t(i) + 1] = uint32_t(out[i] >> 32);
    }
    return FromMagnitude(std::move(r), false);
  }
  // For a positive modulus the cache is built on the caller's object, so later calls with the same
  // modulus reuse it.
  m->PrepareBarrett();
  const size_t k = size_t(m->Len);
  auto reduce = [&](TBigInteger v) {
    // A value with fewer words than the modulus is already below it and can skip the reduction.
    if (size_t(v.Len) >= k)
      return v.BarrettReduce(*m);
    return v;
  };
  // Reduced so that a modulus of 1 yields 0 even when the loop does not run.
  TBigInteger result = CreateFromInt64(1).Modulo(*m);
  const TBigInteger one = CreateFromInt64(1);
  // Goes through the exponent from its lowest bit while x runs through x, x^2, x^4 and so on.
  // Exponent 5, binary 101, multiplies x by x^4. The square after the last bit is skipped.
  for (int32_t i = 0; i < bits; ++i) {
    if (Exponent.TestBit(i))
      result = reduce(result.Multiply(x));
    if (i + 1 < bits) {
      // Once the running square is 1, the remaining factors are all 1 and cannot change the
      // result.
      if (x.Equals(one))
        break;
      x = reduce(x.Multiply(x));
    }
  }
  return result;
}

void TBigInteger::SetZero()
{
  // Leaves the same form that FromMagnitude gives zero, and drops the cache that belonged to the
  // old value.
  Wipe(Words);
  Words.assign(2, 0);
  Len = 1;
  Ready = false;
  Cache.reset();
}

// ---------------------------------------------------------------------------
// Conversions

std::string TBigInteger::ToStringRadix(int32_t Radix) const
{
  if (Radix < 2 || Radix > 36)
    Refuse(seInvalidIntegerRadix);
  TWords m = Magnitude();
  if (m.empty())
    return "0";
  std::string s;
  TWords q;
  while (!m.empty()) {
    // Each division yields the lowest remaining digit, so the digits come out in reverse and the
    // sign is appended last, before the string is turned round. The quotient goes to a separate
    // vector because DivWord cannot work in place.
    uint32_t r = DivWord(m, uint32_t(Radix), q);
    s.push_back(kDigits[r]);
    m.swap(q);
  }
  if (IsNegative())
    s.push_back('-');
  std::reverse(s.begin(), s.end());
  return s;
}

TBytes TBigInteger::ToBytes(int32_t Count) const
{
  if (Count < 1 && Count != -1)
    Refuse(seInvalidInputArgs);
  // Also refuses negative values, so the stored words can be read below as a plain magnitude.
  int32_t n = BitLength();
  int32_t natural = (n + 7) / 8;
  // Zero has a natural length of 0 but is written as one zero byte.
  if (Count == -1)
    Count = std::max(natural, 1);
  if (Count < natural)
    Refuse(seInvalidInputArgs);
  // Starts out zeroed, so the padding needs no step of its own. The value 010203 with Count 5
  // becomes 00 00 01 02 03.
  TBytes out(size_t(Count), 0);
  uint8_t* end = out.data() + Count;
  int32_t i = 0;
  for (; i + 4 <= natural; i += 4) {
    const uint32_t w = Words[size_t(i) / 4];
    uint8_t* q = end - i - 4;
    q[0] = uint8_t(w >> 24);
    q[1] = uint8_t(w >> 16);
    q[2] = uint8_t(w >> 8);
    q[3] = uint8_t(w);
  }
  // The one to three leading bytes that do not fill a word are taken singly, still from the low
  // end upward.
  for (; i < natural; ++i)
    end[-1 - i] = uint8_t(Words[size_t(i) / 4] >> (8 * (i % 4)));
  return out;
}
