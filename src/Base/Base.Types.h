// Small shared types of the whole code base: byte arrays, enumeration sets,
// and wiping of secrets.
#pragma once

#include <bitset>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

using TBytes = std::vector<uint8_t>;
using TByteSpan = std::span<const uint8_t>;

// A set of values of an unscoped enumeration whose values lie in 0..N-1.
template <typename E, size_t N = 64> class TSet {
public:
  constexpr TSet() = default;
  TSet(std::initializer_list<E> items)
  {
    for (E e : items)
      Include(e);
  }
  void Include(E e) { Bits.set(Index(e)); }
  void Exclude(E e) { Bits.reset(Index(e)); }
  bool Contains(E e) const { return Bits.test(Index(e)); }
  bool Empty() const { return Bits.none(); }
  size_t Count() const { return Bits.count(); }
  TSet operator+(const TSet& o) const
  {
    TSet r;
    r.Bits = Bits | o.Bits;
    return r;
  }
  TSet operator-(const TSet& o) const
  {
    TSet r;
    r.Bits = Bits & ~o.Bits;
    return r;
  }
  TSet operator*(const TSet& o) const
  {
    TSet r;
    r.Bits = Bits & o.Bits;
    return r;
  }
  bool operator==(const TSet& o) const { return Bits == o.Bits; }

private:
  static size_t Index(E e) { return static_cast<size_t>(static_cast<std::underlying_type_t<E>>(e)); }
  std::bitset<N> Bits;
};

// Overwrites memory in a way the compiler may not remove.
void secure_zero(void* p, size_t n) noexcept;
inline void secure_zero(TBytes& b) noexcept
{
  secure_zero(b.data(), b.size());
}
inline void secure_zero(std::string& s) noexcept
{
  secure_zero(s.data(), s.size());
}

// A byte array that wipes itself when it is released or reassigned.
class TSecureBytes {
public:
  TSecureBytes() = default;
  explicit TSecureBytes(TBytes b) : Data(std::move(b)) {}
  TSecureBytes(const TSecureBytes&) = default;
  TSecureBytes& operator=(const TSecureBytes& o)
  {
    if (this != &o) {
      secure_zero(Data);
      Data = o.Data;
    }
    return *this;
  }
  TSecureBytes(TSecureBytes&& o) noexcept : Data(std::move(o.Data)) {}
  TSecureBytes& operator=(TSecureBytes&& o) noexcept
  {
    if (this != &o) {
      secure_zero(Data);
      Data = std::move(o.Data);
    }
    return *this;
  }
  ~TSecureBytes() { secure_zero(Data); }
  TBytes& Bytes() { return Data; }
  const TBytes& Bytes() const { return Data; }

private:
  TBytes Data;
};
