/*
 * Holds the platform-independent half of the network code: address and MAC text, address classes
 * and ranges, and the steps that lead from an address to a MAC. Addresses stay in network byte
 * order inside TIPAddr and are turned to host order only to compare or calculate. To find a MAC,
 * GetMac asks the neighbour table first, then the route, and only then probes the link or calls
 * the platform's ResolveMac. The platform's tables, routes and pings come in through
 * CreatePhysMap, CreateRoute and CreatePing. StartNeighbourResolution can send a probe ahead of
 * time, and the tick it returns lets GetMac count its wait from then.
 */
#include "NetUtil/NetUtil.h"

#include "Base/Base.Tick.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstring>

const char* const sUnrecognisedFormat = "Unrecoginised IP address format (%s)";

const THWAddr HWAddrZero{};
const THWAddr HWAddrBroadcast{{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}};

namespace {

// Replaces the placeholder instead of formatting, so percent signs in the user's text do no harm.
// The message constant must keep its "%s", or replace throws std::out_of_range.
std::string UnrecognisedMessage(const std::string& what)
{
  std::string m = sUnrecognisedFormat;
  const auto at = m.find("%s");
  return m.replace(at, 2, what);
}

// Reads an unsigned whole number the way the integer conversion of user text
// does: decimal (leading zeros still decimal), or hexadecimal after "$" or
// "0x". False for empty, signed or non-numeric text and for values above max.
bool ReadNumber(const std::string& s, uint64_t max, uint64_t& out) noexcept
{
  size_t i = 0;
  int base = 10;
  if (!s.empty() && s[0] == '$') {
    base = 16;
    i = 1;
  } else if (s.size() > 1 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    base = 16;
    i = 2;
  }
  // A bare "$" or "0x" has no digits left at this point.
  if (i >= s.size())
    return false;
  uint64_t v = 0;
  for (; i < s.size(); ++i) {
    const int d = base == 16 ? HexDigitValue(s[i]) : (s[i] >= '0' && s[i] <= '9' ? s[i] - '0' : -1);
    if (d < 0)
      return false;
    // v is at most max before each step, so with the 255 that ParseV4 passes the product stays far
    // below 64 bits.
    v = v * base + static_cast<uint64_t>(d);
    if (v > max)
      return false;
  }
  out = v;
  return true;
}

// Unlike ReadNumber it takes no hexadecimal prefix. TryParse uses it for numeric zones, where a
// refusal can also mean a value above max.
bool ReadDecimal(const std::string& s, uint64_t max, uint64_t& out) noexcept
{
  if (s.empty())
    return false;
  uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9')
      return false;
    v = v * 10 + static_cast<uint64_t>(c - '0');
    if (v > max)
      return false;
  }
  out = v;
  return true;
}

// Keeps empty parts and returns at least one part: "::1" gives "", "" and "1". ParseV6Address
// finds the gap by these empty parts.
std::vector<std::string> Split(const std::string& s, char sep)
{
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    const size_t at = s.find(sep, start);
    if (at == std::string::npos) {
      parts.push_back(s.substr(start));
      return parts;
    }
    parts.push_back(s.substr(start, at - start));
    start = at + 1;
  }
}

bool ParseV4(const std::string& s, TIPAddr& out)
{
  const auto parts = Split(s, '.');
  if (parts.size() != 4)
    return false;
  uint8_t octets[4];
  for (int i = 0; i < 4; ++i) {
    uint64_t v;
    if (!ReadNumber(parts[i], 255, v))
      return false;
    octets[i] = static_cast<uint8_t>(v);
  }
  uint32_t v4;
  std::memcpy(&v4, octets, 4);
  out = TIPAddr::FromV4(v4);
  return true;
}

// Four hexadecimal digits at most, so the value fits 16 bits.
bool ReadGroup(const std::string& g, uint16_t& out) noexcept
{
  if (g.empty() || g.size() > 4)
    return false;
  unsigned v = 0;
  for (char c : g) {
    const int d = HexDigitValue(c);
    if (d < 0)
      return false;
    v = v * 16 + static_cast<unsigned>(d);
  }
  out = static_cast<uint16_t>(v);
  return true;
}

// Fills the words from both ends towards the "::" and leaves the gap at the zeros set first. In
// "fe80::1:2" the left loop sets word 0 and the right loop sets word 7 to 2 and word 6 to 1. The
// zone must already be cut off, and out may be partly filled when the result is false.
bool ParseV6Address(const std::string& s, TIn6_addr& out)
{
  std::memset(&out, 0, sizeof out);
  if (s.size() < 2 || s.find(':') == std::string::npos || s.find(":::") != std::string::npos)
    return false;
  const size_t dc = s.find("::");
  const bool hasDouble = dc != std::string::npos;
  if (hasDouble && s.find("::", dc + 1) != std::string::npos)
    return false;
  // A single colon at either end is refused; only a double one may stand there.
  if (s.front() == ':' && s.compare(0, 2, "::") != 0)
    return false;
  if (s.back() == ':' && s.compare(s.size() - 2, 2, "::") != 0)
    return false;
  const auto parts = Split(s, ':');
  if (!hasDouble && parts.size() != 8)
    return false;
  // A "::" at an end yields two empty parts, so seven groups and a gap make nine:
  // "1:2:3:4:5:6:7::".
  if (hasDouble && parts.size() > 9)
    return false;
  size_t left = 0;
  for (; left < parts.size() && !parts[left].empty(); ++left) {
    uint16_t w;
    if (left >= 8 || !ReadGroup(parts[left], w))
      return false;
    out.SetWord(static_cast<int>(left), w);
  }
  if (hasDouble) {
    int word = 7;
    // Stops at the empty part of the gap. The test of word keeps the right side from overwriting
    // groups the left loop has set.
    for (size_t r = parts.size(); r > left + 1 && !parts[r - 1].empty(); --r, --word) {
      uint16_t w;
      if (word < static_cast<int>(left) || !ReadGroup(parts[r - 1], w))
        return false;
      out.SetWord(word, w);
    }
  }
  return true;
}

} // namespace

// Zeroes the whole object, so the factories below set only the fields they need and an IPv4
// address has zone 0.
TIPAddr::TIPAddr() noexcept
{
  std::memset(static_cast<void*>(this), 0, sizeof(*this));
}

TIPAddr TIPAddr::FromV4(uint32_t networkOrder) noexcept
{
  TIPAddr a;
  a.AddrType = atIPv4;
  a.V4 = networkOrder;
  return a;
}

TIPAddr TIPAddr::FromV6(const TIn6_addr& v6) noexcept
{
  return FromV6(v6, 0);
}

TIPAddr TIPAddr::FromV6(const TIn6_addr& v6, uint32_t scopeId) noexcept
{
  TIPAddr a;
  a.AddrType = atIPv6;
  a.V6 = v6;
  a.ScopeId = scopeId;
  return a;
}

// The length alone decides the type: 4 bytes are IPv4, 16 are IPv6 with zone 0, and anything else
// throws EConvertError.
TIPAddr TIPAddr::FromBytes(TByteSpan bytes)
{
  if (bytes.size() == 4) {
    uint32_t v;
    std::memcpy(&v, bytes.data(), 4);
    return FromV4(v);
  }
  if (bytes.size() == 16) {
    TIn6_addr v6;
    std::memcpy(v6.Bytes, bytes.data(), 16);
    return FromV6(v6);
  }
  throw EConvertError(UnrecognisedMessage(std::to_string(bytes.size()) + " bytes"));
}

// The zone is not part of the bytes, so a trip through FromBytes loses it.
TBytes TIPAddr::ToBytes() const
{
  if (AddrType == atIPv6)
    return TBytes(V6.Bytes, V6.Bytes + 16);
  TBytes b(4);
  std::memcpy(b.data(), &V4, 4);
  return b;
}

// White space is dropped everywhere, even between digits, before IPv4 and then IPv6 is tried. On
// failure out is the default address. Exceptions, such as a failed allocation, also end as false,
// which keeps the noexcept promise.
bool TIPAddr::TryParse(const std::string& text, TIPAddr& out) noexcept
{
  out = TIPAddr();
  try {
    std::string s;
    s.reserve(text.size());
    for (char c : text)
      if (!std::isspace(static_cast<unsigned char>(c)))
        s += c;
    if (ParseV4(s, out))
      return true;
    if (s.find(':') == std::string::npos)
      return false;
    std::string addr = s;
    uint32_t scope = 0;
    const size_t pct = s.find('%');
    if (pct != std::string::npos) {
      addr = s.substr(0, pct);
      const std::string zone = s.substr(pct + 1);
      if (zone.empty())
        return false;
      uint64_t v;
      // A zone is an interface number or name: "fe80::1%3" gets scope 3. Digits too large for 32
      // bits are refused and not looked up as a name.
      if (ReadDecimal(zone, 0xFFFFFFFFull, v)) {
        scope = static_cast<uint32_t>(v);
      } else if (std::all_of(zone.begin(), zone.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return false; // numeric but too large
      } else {
        // Index 0 stands for an unknown name here, so the address is refused instead of silently
        // losing its zone.
        scope = InterfaceNameToIndex(zone);
        if (scope == 0)
          return false;
      }
    }
    TIn6_addr v6;
    if (!ParseV6Address(addr, v6))
      return false;
    out = FromV6(v6, scope);
    return true;
  } catch (...) {
    out = TIPAddr();
    return false;
  }
}

// The exception quotes the text as given, with its white space.
TIPAddr TIPAddr::Parse(const std::string& text)
{
  TIPAddr a;
  if (!TryParse(text, a))
    throw EConvertError(UnrecognisedMessage(text));
  return a;
}

std::string TIPAddr::ToString() const
{
  if (AddrType == atIPv4)
    return IPv4ToStr(V4);
  std::string s = IPv6ToStr(V6);
  if (ScopeId != 0)
    s += "%" + std::to_string(ScopeId);
  return s;
}

// In a URL the percent sign before the zone is itself escaped as %25: fe80::1 with scope 3 becomes
// "[fe80::1%253]".
std::string TIPAddr::ToUrlHost() const
{
  if (AddrType == atIPv4)
    return IPv4ToStr(V4);
  std::string s = "[" + IPv6ToStr(V6);
  if (ScopeId != 0)
    s += "%25" + std::to_string(ScopeId);
  return s + "]";
}

// The zone counts for IPv6 only: fe80::1%2 and fe80::1%3 differ.
bool TIPAddr::Equal(const TIPAddr& b) const noexcept
{
  if (AddrType != b.AddrType)
    return false;
  if (AddrType == atIPv4)
    return V4 == b.V4;
  return std::memcmp(V6.Bytes, b.V6.Bytes, 16) == 0 && ScopeId == b.ScopeId;
}

// Orders IPv4 before IPv6, then by address, then IPv6 by zone.
int TIPAddr::Compare(const TIPAddr& b) const noexcept
{
  if (AddrType != b.AddrType)
    return AddrType == atIPv4 ? -1 : 1;
  if (AddrType == atIPv4) {
    const uint32_t x = NetworkToHost32(V4), y = NetworkToHost32(b.V4);
    return x > y ? 1 : x < y ? -1 : 0;
  }
  const int c = std::memcmp(V6.Bytes, b.V6.Bytes, 16);
  if (c != 0)
    return c > 0 ? 1 : -1;
  return ScopeId > b.ScopeId ? 1 : ScopeId < b.ScopeId ? -1 : 0;
}

// Both ends belong to the range. Zones are cleared on copies so that they cannot decide the
// comparison, and a range with low above high contains nothing.
bool TIPAddr::InRange(const TIPAddr& low, const TIPAddr& high) const noexcept
{
  if (AddrType != low.AddrType || AddrType != high.AddrType)
    return false;
  TIPAddr a = *this, l = low, h = high;
  a.ScopeId = l.ScopeId = h.ScopeId = 0;
  return l.Compare(a) <= 0 && a.Compare(h) <= 0;
}

bool TIPAddr::MatchesPrefix(const TIPAddr& other, int prefixLength) const noexcept
{
  if (AddrType != other.AddrType)
    return false;
  const int width = AddrType == atIPv4 ? 32 : 128;
  if (prefixLength < 0 || prefixLength > width)
    return false;
  const uint8_t* x = AddrType == atIPv4 ? reinterpret_cast<const uint8_t*>(&V4) : V6.Bytes;
  const uint8_t* y = AddrType == atIPv4 ? reinterpret_cast<const uint8_t*>(&other.V4) : other.V6.Bytes;
  const int whole = prefixLength / 8, rest = prefixLength % 8;
  if (std::memcmp(x, y, static_cast<size_t>(whole)) != 0)
    return false;
  // Also keeps a full-length prefix, 32 or 128, from reading one byte past the address below.
  if (rest == 0)
    return true;
  const uint8_t mask = static_cast<uint8_t>(0xFF << (8 - rest));
  return (x[whole] & mask) == (y[whole] & mask);
}

namespace {
// Valid for IPv4 only. V4 is in network order, so index 0 is the first octet as written.
uint8_t Octet(const TIPAddr& a, int i)
{
  return reinterpret_cast<const uint8_t*>(&a.V4)[i];
}
} // namespace

bool TIPAddr::IsUnspecified() const noexcept
{
  if (AddrType == atIPv4)
    return V4 == 0;
  return std::all_of(V6.Bytes, V6.Bytes + 16, [](uint8_t b) { return b == 0; });
}

bool TIPAddr::IsLoopback() const noexcept
{
  if (AddrType == atIPv4)
    return NetworkToHost32(V4) == 0x7F000001u;
  return std::all_of(V6.Bytes, V6.Bytes + 15, [](uint8_t b) { return b == 0; }) && V6.Bytes[15] == 1;
}

bool TIPAddr::IsLinkLocal() const noexcept
{
  if (AddrType == atIPv4)
    return Octet(*this, 0) == 169 && Octet(*this, 1) == 254; // the whole of 169.254/16 (RFC 3927)
  // This is fe80::/10: febf::1 passes because 0xBF & 0xC0 is 0x80, while fec0::1 gives 0xC0 and
  // fails.
  return V6.Bytes[0] == 0xFE && (V6.Bytes[1] & 0xC0) == 0x80;
}

bool TIPAddr::IsPrivate() const noexcept
{
  if (AddrType == atIPv4) {
    const uint8_t a = Octet(*this, 0), b = Octet(*this, 1);
    return a == 10 || (a == 172 && b >= 16 && b <= 31) || (a == 192 && b == 168);
  }
  // The mask drops the lowest bit, so both fc and fd match (fc00::/7).
  return (V6.Bytes[0] & 0xFE) == 0xFC;
}

bool TIPAddr::IsMulticast() const noexcept
{
  if (AddrType == atIPv4)
    return Octet(*this, 0) >= 224 && Octet(*this, 0) <= 239;
  return V6.Bytes[0] == 0xFF;
}

bool TIPAddr::IsBroadcast() const noexcept
{
  // Goes by the last octet alone, as no prefix length is known here. MayHaveMac does not use this
  // test, because such an address can be a host in a larger network.
  if (AddrType == atIPv4)
    return Octet(*this, 3) == 255;
  return V6.Bytes[0] == 0xFF && V6.Bytes[1] == 0x02 && V6.Bytes[15] == 0x01;
}

bool TIPAddr::IsNetworkAddress() const noexcept
{
  if (AddrType == atIPv4)
    return Octet(*this, 3) == 0;
  // Takes the prefix as a /64: the lower eight bytes must be zero.
  return std::all_of(V6.Bytes + 8, V6.Bytes + 16, [](uint8_t b) { return b == 0; });
}

bool TIPAddr::IsUnicast() const noexcept
{
  return !IsUnspecified() && !IsLoopback() && !IsMulticast() && !IsBroadcast();
}

// Defined by exclusion: what none of the other tests claims counts as global.
bool TIPAddr::IsGlobal() const noexcept
{
  return !IsUnspecified() && !IsLoopback() && !IsPrivate() && !IsLinkLocal() && !IsBroadcast() && !IsMulticast();
}

std::string IPv4ToStr(uint32_t networkOrder)
{
  uint8_t o[4];
  std::memcpy(o, &networkOrder, 4);
  return std::to_string(o[0]) + "." + std::to_string(o[1]) + "." + std::to_string(o[2]) + "." + std::to_string(o[3]);
}

std::string IPv6ToStr(const TIn6_addr& a)
{
  // The longest run of zero groups, the first of equal runs; one group counts.
  int bestStart = -1, bestLen = 0;
  for (int i = 0; i < 8;) {
    if (a.Word(i) != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && a.Word(j) == 0)
      ++j;
    // The strict comparison keeps the first of equal runs. 1:0:0:2:0:0:0:3 has runs of 2 and 3, so
    // the second is shortened and the text is "1:0:0:2::3".
    if (j - i > bestLen) {
      bestStart = i;
      bestLen = j - i;
    }
    i = j;
  }
  // Writes the groups from..to-1 without leading zeros. An empty range gives an empty text, which
  // makes "::" and "::1" come out right.
  auto join = [&](int from, int to) {
    std::string s;
    static const char* hex = "0123456789abcdef";
    for (int i = from; i < to; ++i) {
      if (i > from)
        s += ':';
      const uint16_t w = a.Word(i);
      bool started = false;
      for (int shift = 12; shift >= 0; shift -= 4) {
        const int d = (w >> shift) & 0xF;
        // The last digit is written even when it is zero, so a zero group shows as "0".
        if (d != 0 || started || shift == 0) {
          s += hex[d];
          started = true;
        }
      }
    }
    return s;
  };
  if (bestStart < 0)
    return join(0, 8);
  return join(0, bestStart) + "::" + join(bestStart + bestLen, 8);
}

uint32_t SwapEndian32(uint32_t v) noexcept
{
  return __builtin_bswap32(v);
}

// The result is in network order. The two early returns also avoid a shift by 32 or more, which is
// undefined for a 32-bit value. For /20, (1 << 12) - 1 is 0xFFF and its complement is
// 255.255.240.0.
uint32_t PrefixToMask(int prefixLength) noexcept
{
  if (prefixLength <= 0)
    return 0;
  if (prefixLength >= 32)
    return 0xFFFFFFFFu;
  return HostToNetwork32(~((1u << (32 - prefixLength)) - 1));
}

bool MaskToRange(uint32_t addr, uint32_t mask, uint32_t& first, uint32_t& last) noexcept
{
  first = last = 0;
  if (addr == 0 || mask == 0)
    return false;
  const int n = __builtin_popcount(mask);
  const uint32_t f = NetworkToHost32(addr & mask);
  const uint32_t l = n >= 32 ? f : f + static_cast<uint32_t>((uint64_t(1) << (32 - n)) - 1);
  first = HostToNetwork32(f);
  last = HostToNetwork32(l);
  return true;
}

TIPAddrPair TIPAddrPair::FromV4(uint32_t first, uint32_t last) noexcept
{
  return {TIPAddr::FromV4(first), TIPAddr::FromV4(last)};
}

TIPAddrPair TIPAddrPair::FromAddrs(const TIPAddr& first, const TIPAddr& last) noexcept
{
  return {first, last};
}

// Both ends may be the same address; an unspecified end makes the pair invalid.
bool TIPAddrPair::IsValid() const noexcept
{
  return !First.IsUnspecified() && !Last.IsUnspecified() && First.Compare(Last) <= 0;
}

// Uses Equal, so an IPv6 address is found only with the same zone. Returns -1 when it is absent.
int TIPAddrList::IndexOf(const TIPAddr& a) const noexcept
{
  for (size_t i = 0; i < size(); ++i)
    if ((*this)[i].Equal(a))
      return static_cast<int>(i);
  return -1;
}

std::string THWAddr::ToString(char delimiter) const
{
  static const char* hex = "0123456789ABCDEF";
  std::string s;
  for (size_t i = 0; i < 6; ++i) {
    if (i > 0 && delimiter != '\0')
      s += delimiter;
    s += hex[Bytes[i] >> 4];
    s += hex[Bytes[i] & 0xF];
  }
  return s;
}

namespace {
// The MAC text without its separators and whether every pair is hexadecimal.
bool ReadMac(const std::string& text, THWAddr& out) noexcept
{
  out = HWAddrZero;
  std::string s;
  for (char c : text)
    if (c != '-' && c != '.' && c != ':')
      s += c;
  if (s.size() != 12)
    return false;
  // A bad pair does not stop the loop: it stays zero and the good pairs are still stored.
  bool allHex = true;
  for (size_t i = 0; i < 6; ++i) {
    const int hi = HexDigitValue(s[2 * i]), lo = HexDigitValue(s[2 * i + 1]);
    if (hi < 0 || lo < 0)
      allHex = false;
    else
      out.Bytes[i] = static_cast<uint8_t>(hi << 4 | lo);
  }
  return allHex;
}
} // namespace

// Ignores whether the text was valid. A wrong length gives the zero MAC, but "00:11:zz:33:44:55"
// gives 00:11:00:33:44:55; use TryParse to tell bad text apart.
THWAddr THWAddr::Parse(const std::string& text) noexcept
{
  THWAddr a;
  ReadMac(text, a);
  return a;
}

// The all-zero MAC is refused too, although its text is well formed.
bool THWAddr::TryParse(const std::string& text, THWAddr& out) noexcept
{
  if (!ReadMac(text, out) || out.IsZero()) {
    out = HWAddrZero;
    return false;
  }
  return true;
}

bool THWAddr::IsValidText(const std::string& text) noexcept
{
  THWAddr a;
  return TryParse(text, a);
}

// The first byte becomes the highest of 48 bits. The vendor lookup depends on this when it shifts
// a prefix out.
uint64_t THWAddr::ToUInt64() const noexcept
{
  uint64_t v = 0;
  for (uint8_t b : Bytes)
    v = v << 8 | b;
  return v;
}

TBytes THWAddr::ToBytes() const
{
  return TBytes(Bytes.begin(), Bytes.end());
}

THWAddr THWAddr::FromBytes(TByteSpan bytes) noexcept
{
  THWAddr a;
  std::copy_n(bytes.begin(), std::min<size_t>(bytes.size(), 6), a.Bytes.begin());
  return a;
}

// ---------------------------------------------------------------------------
// Adapters

std::string TIfItem::ToString() const
{
  // A wireless adapter without a network name is shown like a wired one.
  const std::string ssid = Wireless ? GetSSID() : std::string();
  return ssid.empty() ? DisplayName() : DisplayName() + " → " + ssid;
}

void TIfList::RefreshDnsServers()
{
  // Cleared first, because otherwise servers gone from the system would stay in the list.
  for (auto& item : Items)
    item->DnsServers.clear();
  DoRefreshDnsServers();
}

// Compares names exactly. A new item comes from NewItem, so it has the platform's own type, and
// only its name is filled in here.
TIfItem& TIfList::FindOrAdd(const std::string& adapterName)
{
  for (auto& item : Items)
    if (item->AdapterName == adapterName)
      return *item;
  Items.push_back(NewItem());
  Items.back()->AdapterName = adapterName;
  return *Items.back();
}

// ---------------------------------------------------------------------------
// Neighbour table

void TPhysMap::AddEntry(const TIPAddr& addr, const THWAddr& mac, uint32_t ifIndex, int32_t age, uint8_t kind)
{
  // Entries without a usable address or MAC are dropped silently. Repeats are kept, and FindMac
  // deals with them.
  if (addr.IsUnspecified() || mac.IsZero())
    return;
  TPhysMapItem item;
  item.Addr = addr;
  item.Mac = mac;
  item.IfIndex = ifIndex;
  item.Age = age;
  item.Kind = kind;
  Items.push_back(item);
}

// Finds one unambiguous MAC. An ifIndex of 0 means any interface; on false the outputs are the
// zero MAC, age -1 and kind 0.
bool TPhysMap::FindMac(const TIPAddr& target, uint32_t ifIndex, THWAddr& mac, int32_t& age, uint8_t& kind) const
{
  mac = HWAddrZero;
  age = -1;
  kind = 0;
  uint32_t filter = ifIndex;
  // The zone of an IPv6 target names its interface. It narrows an open search, and a different
  // ifIndex contradicts it.
  if (target.AddrType == atIPv6 && target.ScopeId != 0) {
    if (ifIndex != 0 && ifIndex != target.ScopeId)
      return false;
    filter = target.ScopeId;
  }
  bool found = false;
  uint32_t foundIf = 0;
  for (const auto& item : Items) {
    if (item.Addr.AddrType != target.AddrType || item.Mac.IsZero() || item.Mac.IsGroup())
      continue;
    if (filter != 0 && item.IfIndex != filter)
      continue;
    // The zone is left out, since the interface filter above has already dealt with it.
    const bool same = target.AddrType == atIPv4 ? item.Addr.V4 == target.V4
                                                : std::memcmp(item.Addr.V6.Bytes, target.V6.Bytes, 16) == 0;
    if (!same)
      continue;
    if (found && (item.IfIndex != foundIf || !item.Mac.Equal(mac))) {
      mac = HWAddrZero;
      age = -1;
      kind = 0;
      return false;
    }
    found = true;
    foundIf = item.IfIndex;
    mac = item.Mac;
    age = item.Age;
    kind = item.Kind;
  }
  return found;
}

bool MayHaveMac(const TIPAddr& target)
{
  // Only broadcast and group addresses have none; an address that ends in
  // 255 or 0 inside a prefix larger than a /24 is a host like any other.
  return !target.IsUnspecified() && !target.IsLoopback() && !target.IsMulticast() &&
         !(target.AddrType == atIPv4 && target.V4 == 0xFFFFFFFFu) && !IsDirectedBroadcast(target);
}

bool LookupNeighbour(const TIPAddr& target, uint32_t ifIndex, THWAddr& mac, int32_t& age, uint8_t& kind)
{
  mac = HWAddrZero;
  age = -1;
  kind = 0;
  if (!MayHaveMac(target))
    return false;
  // A watched table without the address spares reading the whole table.
  if (WatchedNeighbour(target) == 0)
    return false;
  // Any other answer from WatchedNeighbour leads to a fresh read of the table; the answer itself
  // is not used as the result.
  auto map = CreatePhysMap();
  map->AddrType = target.AddrType;
  map->Refresh();
  return map->FindMac(target, ifIndex, mac, age, kind);
}

bool LookupNeighbourMac(const TIPAddr& target, THWAddr& mac, uint32_t ifIndex)
{
  // Age and kind are dropped, so the caller cannot tell how old the MAC is.
  int32_t age;
  uint8_t kind;
  return CreatePing()->FindNeighbour(target, ifIndex, mac, age, kind);
}

// ---------------------------------------------------------------------------
// Routes, ping and MAC resolution

bool TRoute::GetBestRoute(const TIPAddr& target, TRouteInfo& info)
{
  info = TRouteInfo();
  if (!FindRoute(target, info))
    return false;
  // When the source chosen for a target is the target itself, it is the computer's own address.
  // The zones are cleared on copies, as one side may carry a zone and the other not.
  TIPAddr source = info.Source, t = target;
  source.ScopeId = t.ScopeId = 0;
  if (source.Equal(t)) {
    info.Kind = rkLocal;
    info.InterfaceIndex = 0;
    info.NextHop = TIPAddr();
    info.Source = target;
  }
  return true;
}

bool TPing::Ping(const TIPAddr& target, int timeoutMs, TPingReply& reply)
{
  // Starts from an empty reply, so nothing of an earlier ping remains in it.
  reply = TPingReply();
  if (target.AddrType == atIPv4)
    PingV4(target, timeoutMs, reply);
  else
    PingV6(target, timeoutMs, reply);
  return reply.Status == pgReply;
}

bool TPing::PingRtt(const TIPAddr& target, int timeoutMs, int32_t& rttMs, int32_t& ttl)
{
  TPingReply reply;
  const bool ok = Ping(target, timeoutMs, reply);
  // Rounded to whole milliseconds, so 0.4 becomes 0. A time of 0 can therefore be a real reply,
  // and only the return value tells success.
  rttMs = ok ? static_cast<int32_t>(std::lround(reply.RttMs)) : 0;
  ttl = ok ? reply.Ttl : 0;
  return ok;
}

bool TPing::FindNeighbour(const TIPAddr& target, uint32_t ifIndex, THWAddr& mac, int32_t& age, uint8_t& kind)
{
  return LookupNeighbour(target, ifIndex, mac, age, kind);
}

// Sends a probe and waits until one second after the start of the resolution. The outcome replaces
// whatever mac held, so the caller's older entry is lost on failure.
bool TPing::ResolveOnLink(const TIPAddr& target, uint32_t ifIndex, THWAddr& mac)
{
  mac = HWAddrZero;
  if (!MayHaveMac(target))
    return false;
  if (!SendNeighbourProbe(target))
    return false;
  const uint64_t now = GetTickCount64();
  // Counts from an earlier probe when GetMac was given its tick: after 400 ms, 600 ms are left. A
  // tick of 0 or one in the future falls back to now.
  const uint64_t started = ResolutionStartTick != 0 && ResolutionStartTick <= now ? ResolutionStartTick : now;
  if (WaitNeighbourMac(target, ifIndex, started + 1000, mac))
    return true;
  mac = HWAddrZero;
  return false;
}

// Sends the probe without waiting and returns the tick to hand to GetMac later. Started for
// several targets, the waits overlap instead of adding up. 0 means nothing was sent: the target
// has no MAC, is not on a local link, or the probe failed.
uint64_t StartNeighbourResolution(const TIPAddr& target)
{
  if (!MayHaveMac(target))
    return 0;
  TRouteInfo route;
  if (!CreateRoute()->GetBestRoute(target, route) || route.Kind != rkOnLink)
    return 0;
  TIPAddr t = target;
  // A link-local address can exist on more than one link, so it needs the interface of its route
  // as zone.
  if (t.AddrType == atIPv6 && t.IsLinkLocal() && t.ScopeId == 0)
    t.ScopeId = route.InterfaceIndex;
  // Taken before sending, so that the time spent on the probe counts towards the wait.
  const uint64_t tick = GetTickCount64();
  return SendNeighbourProbe(t) ? tick : 0;
}

std::unique_ptr<TRoute> TPing::NewRoute()
{
  return CreateRoute();
}

// Takes a recent table entry at once and otherwise follows the route. An older entry is returned
// only when no resolution can be tried, because the address can have no MAC or no route is found.
bool TPing::GetMac(const TIPAddr& target, THWAddr& mac, uint64_t startTick)
{
  // Puts the member back to 0 on every way out, so a later ResolveOnLink on this object does not
  // count from an old tick.
  struct TStart {
    uint64_t& Tick;
    ~TStart() { Tick = 0; }
  } const reset{ResolutionStartTick};
  ResolutionStartTick = startTick;
  int32_t age;
  uint8_t kind;
  const bool found = FindNeighbour(target, 0, mac, age, kind);
  // As an unsigned number an age of -1 is 4294967295, so an entry with that age counts as old.
  if (found && static_cast<uint32_t>(age) <= 60000)
    return true;
  if (!MayHaveMac(target))
    return found;
  TRouteInfo route;
  if (!NewRoute()->GetBestRoute(target, route))
    return found;
  switch (route.Kind) {
  case rkOnLink: {
    TIPAddr t = target;
    if (t.AddrType == atIPv6 && t.IsLinkLocal() && t.ScopeId == 0)
      t.ScopeId = route.InterfaceIndex;
    return ResolveOnLink(t, route.InterfaceIndex, mac);
  }
  // Beyond a gateway the target's own MAC cannot be learned, so even an old table entry is
  // discarded.
  case rkGateway:
    mac = HWAddrZero;
    return false;
  default:
    // The other kinds, such as the computer's own addresses, are left to the platform, with a
    // limit of one second.
    return ResolveMac(target, 1000, mac) == rsResolved;
  }
}

bool PingHost(const TIPAddr& target, int timeoutMs, int32_t& rttMs)
{
  int32_t ttl;
  return CreatePing()->PingRtt(target, timeoutMs, rttMs, ttl);
}

bool PingHostTtl(const TIPAddr& target, int timeoutMs, int32_t& rttMs, int32_t& ttl)
{
  return CreatePing()->PingRtt(target, timeoutMs, rttMs, ttl);
}

// A target behind a gateway gives false unless the neighbour table holds a recent entry for it.
bool ResolveMacAddress(const TIPAddr& target, THWAddr& mac)
{
  return CreatePing()->GetMac(target, mac);
}
