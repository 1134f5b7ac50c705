// Value types of network addresses (IPv4/IPv6 with zone, ranges, MAC
// addresses) and, further down, the portable side of adapters, the
// neighbour table, ping and routes.
#pragma once

#include "Base/Base.Types.h"

#include <array>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

// The general conversion error of text and byte conversions.
class EConvertError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

extern const char* const sUnrecognisedFormat; // "Unrecoginised IP address format (%s)"

enum TAddrType : uint8_t { atIPv4 = 0, atIPv6 = 1 };

// The 16 bytes of an IPv6 address in network order.
struct TIn6_addr {
  uint8_t Bytes[16];
  // The big-endian 16-bit group i (0..7) and 32-bit word i (0..3).
  uint16_t Word(int i) const { return static_cast<uint16_t>(Bytes[2 * i] << 8 | Bytes[2 * i + 1]); }
  uint32_t DWord(int i) const
  {
    return uint32_t(Bytes[4 * i]) << 24 | uint32_t(Bytes[4 * i + 1]) << 16 | uint32_t(Bytes[4 * i + 2]) << 8 |
           uint32_t(Bytes[4 * i + 3]);
  }
  void SetWord(int i, uint16_t w)
  {
    Bytes[2 * i] = static_cast<uint8_t>(w >> 8);
    Bytes[2 * i + 1] = static_cast<uint8_t>(w);
  }
};

// An IPv4 or IPv6 address. Every maker zero-fills the whole record first, so
// a default record is 0.0.0.0 and two records of one address are identical.
struct TIPAddr {
  TAddrType AddrType;
  uint8_t Reserved[3];
  union {
    uint32_t V4; // network byte order
    TIn6_addr V6;
  };
  uint32_t ScopeId; // IPv6 zone (interface index), 0 = none

  TIPAddr() noexcept;

  static TIPAddr FromV4(uint32_t networkOrder) noexcept;
  static TIPAddr FromV6(const TIn6_addr& a) noexcept;
  static TIPAddr FromV6(const TIn6_addr& a, uint32_t scopeId) noexcept;
  // 4 bytes give IPv4, 16 bytes IPv6; any other length raises EConvertError.
  static TIPAddr FromBytes(TByteSpan bytes);
  TBytes ToBytes() const;

  // Never raises; white space anywhere in the text is ignored.
  static bool TryParse(const std::string& text, TIPAddr& out) noexcept;
  // Raises EConvertError "Unrecoginised IP address format (<text>)".
  static TIPAddr Parse(const std::string& text);

  std::string ToString() const;
  std::string ToUrlHost() const;

  bool Equal(const TIPAddr& b) const noexcept;
  bool Greater(const TIPAddr& b) const noexcept { return Compare(b) > 0; }
  bool Less(const TIPAddr& b) const noexcept { return Compare(b) < 0; }
  int Compare(const TIPAddr& b) const noexcept;
  bool InRange(const TIPAddr& low, const TIPAddr& high) const noexcept;
  bool MatchesPrefix(const TIPAddr& other, int prefixLength) const noexcept;

  bool IsUnspecified() const noexcept;
  bool IsLoopback() const noexcept;
  bool IsLinkLocal() const noexcept;
  bool IsPrivate() const noexcept;
  bool IsMulticast() const noexcept;
  bool IsBroadcast() const noexcept;
  bool IsNetworkAddress() const noexcept;
  bool IsUnicast() const noexcept;
  bool IsGlobal() const noexcept;

  bool operator==(const TIPAddr& b) const noexcept { return Equal(b); }
  bool operator<(const TIPAddr& b) const noexcept { return Less(b); }
};

std::string IPv4ToStr(uint32_t networkOrder);
std::string IPv6ToStr(const TIn6_addr& a);
uint32_t SwapEndian32(uint32_t v) noexcept;
// First (network) and last (broadcast) address of addr/mask, network order.
// False when the address or the mask is 0.
bool MaskToRange(uint32_t addr, uint32_t mask, uint32_t& first, uint32_t& last) noexcept;
// The IPv4 mask (network order) of a prefix length; 0 gives 0, more than 32 all ones.
uint32_t PrefixToMask(int prefixLength) noexcept;

// An inclusive address range.
struct TIPAddrPair {
  TIPAddr First;
  TIPAddr Last;
  static TIPAddrPair FromV4(uint32_t first, uint32_t last) noexcept;
  static TIPAddrPair FromAddrs(const TIPAddr& first, const TIPAddr& last) noexcept;
  // Neither end unspecified and First not after Last.
  bool IsValid() const noexcept;
};

// A list of addresses; searches compare whole records.
class TIPAddrList : public std::vector<TIPAddr> {
public:
  using std::vector<TIPAddr>::vector;
  int IndexOf(const TIPAddr& a) const noexcept;
  bool Contains(const TIPAddr& a) const noexcept { return IndexOf(a) >= 0; }
};

using THWBytes = std::array<uint8_t, 6>;

// A MAC address in wire order; all-zero means "no MAC known".
struct THWAddr {
  THWBytes Bytes{};

  // The six bytes as upper-case hex pairs, the delimiter between them unless
  // it is '\0'.
  std::string ToString(char delimiter = '\0') const;
  std::string ToHex() const { return ToString('\0'); }
  // Drops "-", "." and ":"; exactly 12 characters are read as six hex pairs
  // (a pair that is not hexadecimal reads as 0); any other length gives the
  // all-zero address. Never raises.
  static THWAddr Parse(const std::string& text) noexcept;
  // True only for text of six hexadecimal pairs that gives a non-zero address:
  // a pair that is not hexadecimal makes it fail.
  static bool TryParse(const std::string& text, THWAddr& out) noexcept;
  static bool IsValidText(const std::string& text) noexcept;

  uint64_t ToUInt64() const noexcept;
  bool IsZero() const noexcept { return ToUInt64() == 0; }
  bool IsGroup() const noexcept { return (Bytes[0] & 1) != 0; }
  bool Equal(const THWAddr& b) const noexcept { return ToUInt64() == b.ToUInt64(); }
  bool NotEqual(const THWAddr& b) const noexcept { return !Equal(b); }
  bool Greater(const THWAddr& b) const noexcept { return ToUInt64() > b.ToUInt64(); }
  bool Less(const THWAddr& b) const noexcept { return ToUInt64() < b.ToUInt64(); }
  int Compare(const THWAddr& b) const noexcept { return Greater(b) ? 1 : Less(b) ? -1 : 0; }
  bool operator==(const THWAddr& b) const noexcept { return Equal(b); }
  bool operator<(const THWAddr& b) const noexcept { return Less(b); }

  TBytes ToBytes() const;
  static THWAddr FromBytes(TByteSpan bytes) noexcept;
  uint8_t GetByte(int index) const { return Bytes.at(static_cast<size_t>(index)); }
  void SetByte(int index, uint8_t value) { Bytes.at(static_cast<size_t>(index)) = value; }
};

extern const THWAddr HWAddrZero;      // 00-00-00-00-00-00
extern const THWAddr HWAddrBroadcast; // FF-FF-FF-FF-FF-FF
