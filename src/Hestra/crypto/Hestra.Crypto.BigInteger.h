// Arbitrary-precision signed integers for the public-key code.
//
// Values are stored in two's complement, least significant 32-bit word
// first, followed by a sign word (0 or 0xFFFFFFFF). Arithmetic is
// variable-time and meant for public values only. Every operation returns
// a new value; the operands keep theirs. A value used as a modulus caches
// its Barrett constant, built under the value's own lock, so one modulus
// may be shared between threads.
#pragma once

#include "Base/Base.Types.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

class TBigInteger {
public:
  // An empty value (no words, Length 0) that reads as zero.
  TBigInteger();
  // Copying gives the same words and Length; the Barrett cache stays behind.
  TBigInteger(const TBigInteger& Source);
  TBigInteger(TBigInteger&& Source) noexcept;
  TBigInteger& operator=(const TBigInteger& Source);
  TBigInteger& operator=(TBigInteger&& Source) noexcept;
  ~TBigInteger();

  static TBigInteger CreateFromInt64(int64_t Value, bool Unsigned = false);
  static TBigInteger CreateCopy(const TBigInteger& Source) { return TBigInteger(Source); }
  static TBigInteger CreateFromText(const std::string& Text, int32_t Radix);
  static TBigInteger CreateFromBytes(TByteSpan Bytes);
  static TBigInteger CreateFromBytesRange(TByteSpan Bytes, int32_t Offset, int32_t Count);

  // Queries.
  bool IsNegative() const;
  bool IsZeroOrNegative() const;
  bool IsNotPositive() const { return IsZeroOrNegative(); }
  bool IsZero() const;
  bool IsOdd() const;
  uint32_t LowWord() const;
  int TestBit(int32_t N) const;
  // Bits of a non-negative value (0 for zero); refuses a negative one.
  int32_t BitLength() const;
  int32_t Length() const { return Len; }
  bool Equals(const TBigInteger& Other) const;
  bool Equals(const TBigInteger* Other) const { return Other != nullptr && Equals(*Other); }
  bool GreaterThan(const TBigInteger& Other) const;
  bool LessThan(const TBigInteger& Other) const;
  bool GreaterOrEqual(const TBigInteger& Other) const;

  // Arithmetic.
  TBigInteger Add(const TBigInteger& Other) const;
  TBigInteger Subtract(const TBigInteger& Other) const;
  TBigInteger Negate() const;
  TBigInteger Multiply(const TBigInteger& Other) const;
  TBigInteger MultiplyInt(int64_t Value) const;
  TBigInteger ShiftLeft(int32_t N) const;
  TBigInteger ShiftRight(int32_t N) const;
  // Quotient truncated toward zero.
  TBigInteger Divide(const TBigInteger& Divisor) const;
  // Residue in [0, abs(Modulus)).
  TBigInteger Modulo(const TBigInteger& Modulus) const;
  // Inverse in [0, abs(Modulus)).
  TBigInteger ModInverse(const TBigInteger& Modulus) const;
  // This value to Exponent modulo abs(Modulus).
  TBigInteger ModPow(const TBigInteger& Exponent, const TBigInteger& Modulus) const;
  TBigInteger MulMod(const TBigInteger& B, const TBigInteger& Modulus) const;
  void PrepareBarrett() const;
  bool BarrettReady() const;
  TBigInteger BarrettReduce(const TBigInteger& Modulus) const;
  void SetZero();

  // Conversions.
  std::string ToString() const { return ToStringRadix(10); }
  std::string ToStringRadix(int32_t Radix) const;
  // Unsigned big-endian bytes, left-padded with zeros to Count (-1: natural).
  TBytes ToBytes(int32_t Count = -1) const;
  void Assign(const TBigInteger& Source) { *this = Source; }

private:
  using TWords = std::vector<uint32_t>;
  struct TBarrett;

  // Builds a value from a magnitude (normalised words, least significant
  // first) and a sign.
  static TBigInteger FromMagnitude(TWords Mag, bool Negative);
  // The magnitude of the value, without zero high words (zero is empty).
  TWords Magnitude() const;
  // The magnitude as a view: into the value's own words when it is
  // non-negative, else into Scratch.
  std::span<const uint32_t> MagnitudeView(TWords& Scratch) const;
  uint32_t SignWord() const;
  // Words of the value as it is stored (Length words, then the sign word).
  uint32_t WordAt(size_t I) const { return I < Words.size() ? Words[I] : SignWord(); }

  TWords Words;
  int32_t Len = 0;
  // The lock and the Barrett cache of this value used as a modulus: the
  // cache is built under the lock the first time it is needed.
  mutable std::mutex Lock;
  mutable std::atomic<bool> Ready{false};
  mutable std::unique_ptr<TBarrett> Cache;
};
