// Value types of network addresses (IPv4/IPv6 with zone, ranges, MAC
// addresses) and, further down, the portable side of adapters, the
// neighbour table, ping and routes.
#pragma once

#include "Base/Base.Text.h"

#include "Base/Base.Types.h"

#include <array>
#include <bit>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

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
// Network byte order to the host's and back.
inline uint32_t NetworkToHost32(uint32_t v) noexcept
{
  if constexpr (std::endian::native == std::endian::little)
    return __builtin_bswap32(v);
  else
    return v;
}
inline uint32_t HostToNetwork32(uint32_t v) noexcept
{
  return NetworkToHost32(v);
}
// First (network) and last (broadcast) address of addr/mask, network order.
// False when the address or the mask is 0.
bool MaskToRange(uint32_t addr, uint32_t mask, uint32_t& first, uint32_t& last) noexcept;
// The IPv4 mask (network order) of a prefix length; 0 gives 0, more than 32 all ones.
uint32_t PrefixToMask(int prefixLength) noexcept;
// True for the broadcast address of one of the adapters' IPv4 prefixes (by
// its mask; a /31 or /32 has none).
bool IsDirectedBroadcast(const TIPAddr& target);
// False for the addresses no device answers for with a MAC of its own:
// unspecified, loopback, multicast, the limited and a directed broadcast.
bool MayHaveMac(const TIPAddr& target);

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

// ---------------------------------------------------------------------------
// Network adapters

// One adapter that is up and has a hardware address.
class TIfItem {
public:
  std::string AdapterName;  // the system's name of the adapter; the key of an item
  std::string FriendlyName; // the adapter's alias, else its name
  uint32_t IfIndex = 0;
  THWAddr Mac;
  bool Wireless = false;
  std::string SSID;                // the wireless network name, empty when none is known
  std::vector<uint32_t> Addresses; // IPv4, network order
  std::vector<uint32_t> Masks;     // mask of each address, same index
  std::vector<TIn6_addr> Addresses6;
  TIPAddrList Gateways;
  TIPAddrList DnsServers; // empty until TIfList::RefreshDnsServers

  virtual ~TIfItem() = default;
  // Interface name <-> index; 0 or empty when the system does not know it.
  virtual uint32_t NameToIndex(const std::string& name) const = 0;
  virtual std::string IndexToName(uint32_t index) const = 0;
  // The wireless network name; empty unless Wireless.
  virtual std::string GetSSID() const = 0;

  std::string DisplayName() const { return FriendlyName.empty() ? AdapterName : FriendlyName; }
  // "<display name> → <network name>" for a wireless adapter with a network name.
  std::string ToString() const;
};

class TIfList {
public:
  std::vector<std::unique_ptr<TIfItem>> Items;

  virtual ~TIfList() = default;
  void Refresh() { DoRefresh(); }
  // Clears every item's DnsServers, then reads them again.
  void RefreshDnsServers();
  // The item of that adapter name (case-sensitive), else a new one appended.
  TIfItem& FindOrAdd(const std::string& adapterName);
  size_t Count() const { return Items.size(); }
  TIfItem& operator[](size_t i) const { return *Items[i]; }

protected:
  virtual void DoRefresh() { Items.clear(); }
  virtual void DoRefreshDnsServers() = 0;
  virtual std::unique_ptr<TIfItem> NewItem() = 0;
};

// A new platform list, already filled.
std::unique_ptr<TIfList> CreateIfList();

// ---------------------------------------------------------------------------
// Neighbour table

struct TPhysMapItem {
  TIPAddr Addr; // IPv6 entries carry no zone
  THWAddr Mac;
  uint32_t IfIndex = 0;
  int32_t Age = 0;  // 0 permanent, -1 marked unreachable, else ms since last confirmed
  uint8_t Kind = 0; // 1 reachable, 2 probe/delay/stale, 3 permanent
};

class TPhysMap {
public:
  TAddrType AddrType = atIPv4;
  std::vector<TPhysMapItem> Items;

  virtual ~TPhysMap() = default;
  void Refresh()
  {
    Items.clear();
    DoRefresh();
  }
  // Appends an entry unless the address is unspecified or the MAC all-zero.
  void AddEntry(const TIPAddr& addr, const THWAddr& mac, uint32_t ifIndex, int32_t age, uint8_t kind);
  // The one MAC of target (on ifIndex when not 0; an IPv6 zone filters too).
  // Two entries on different interfaces or with different MACs make it fail.
  bool FindMac(const TIPAddr& target, uint32_t ifIndex, THWAddr& mac, int32_t& age, uint8_t& kind) const;

protected:
  virtual void DoRefresh() = 0;
};

std::unique_ptr<TPhysMap> CreatePhysMap();
// Waits until the neighbour table holds one MAC of target (on ifIndex when
// not 0) or the tick count reaches deadlineTick; looks at least once, also
// when the deadline has passed. The wait follows the system's change events
// where it has them.
bool WaitNeighbourMac(const TIPAddr& target, uint32_t ifIndex, uint64_t deadlineTick, THWAddr& mac);
// While held, every wait of the process shares one watcher of the table's
// events (a scan's workers hold it for their attempts); nullptr when the
// system gives no events.
std::shared_ptr<void> HoldNeighbourWatcher();
// What the watcher of the table, while one is held, knows of target: 1 a
// usable entry, 0 none, -1 no watcher held.
int WatchedNeighbour(const TIPAddr& target);
// Starts the system's resolution of target's MAC when target lies on the
// link of its best route (a neighbour probe); the tick count it started at,
// 0 when nothing was started.
uint64_t StartNeighbourResolution(const TIPAddr& target);
bool LookupNeighbour(const TIPAddr& target, uint32_t ifIndex, THWAddr& mac, int32_t& age, uint8_t& kind);
bool LookupNeighbourMac(const TIPAddr& target, THWAddr& mac, uint32_t ifIndex = 0);

// ---------------------------------------------------------------------------
// Ping, routes and MAC resolution

// pgStopped: the wait for the reply was ended by the ping's StopFd.
enum TPingStatus : uint8_t { pgNotSent = 0, pgReply = 1, pgFailed = 2, pgAccessDenied = 3, pgStopped = 4 };

struct TPingReply {
  uint8_t Status = pgNotSent;
  double RttMs = 0;
  int32_t Ttl = 0; // of an IPv4 reply; 0 for IPv6
};

enum TRouteKind : uint8_t { rkLocal = 0, rkOnLink = 1, rkGateway = 2 };

struct TRouteInfo {
  uint8_t Kind = rkLocal;
  uint32_t InterfaceIndex = 0;
  TIPAddr NextHop;
  TIPAddr Source;
};

enum TResolveStatus : uint8_t {
  rsResolved = 0,
  rsTimeout = 1,
  rsAccessDenied = 2,
  rsNotSupported = 3,
  rsNoRoute = 4,
  rsUnresolvable = 5,
  rsOther = 6
};

class TRoute {
public:
  virtual ~TRoute() = default;
  // The system's best route to target; false when there is none.
  virtual bool FindRoute(const TIPAddr& target, TRouteInfo& info) = 0;
  // FindRoute; a route whose source is the target itself is local.
  bool GetBestRoute(const TIPAddr& target, TRouteInfo& info);
};

class TPing {
public:
  virtual ~TPing() = default;
  virtual void PingV4(const TIPAddr& target, int timeoutMs, TPingReply& reply) = 0;
  virtual void PingV6(const TIPAddr& target, int timeoutMs, TPingReply& reply) = 0;
  // Provokes resolution with a one-byte UDP datagram to port 9, then re-reads
  // the neighbour table for up to one second.
  virtual bool ResolveOnLink(const TIPAddr& target, uint32_t ifIndex, THWAddr& mac);
  // The system's resolution of target's MAC (TResolveStatus).
  virtual TResolveStatus ResolveMac(const TIPAddr& target, int timeoutMs, THWAddr& mac) = 0;

  // True when an echo reply came back within timeoutMs.
  bool Ping(const TIPAddr& target, int timeoutMs, TPingReply& reply);
  bool PingRtt(const TIPAddr& target, int timeoutMs, int32_t& rttMs, int32_t& ttl);
  // A descriptor that ends the wait for a reply at once, with pgStopped,
  // as soon as it is readable (-1: none). The ping only watches it: it is
  // neither read nor closed, so one signal stops every ping that shares it.
  int StopFd = -1;
  // The neighbour table's entry of target (LookupNeighbour).
  virtual bool FindNeighbour(const TIPAddr& target, uint32_t ifIndex, THWAddr& mac, int32_t& age, uint8_t& kind);
  // A fresh neighbour entry, else resolution on the link of the best route;
  // a target behind a gateway has no MAC.
  bool GetMac(const TIPAddr& target, THWAddr& mac) { return GetMac(target, mac, 0); }
  // The same when StartNeighbourResolution started the resolution at
  // startTick: the second of resolution counts from then (0: from now).
  bool GetMac(const TIPAddr& target, THWAddr& mac, uint64_t startTick);

protected:
  // The route object GetMac asks (the platform's).
  virtual std::unique_ptr<TRoute> NewRoute();
  // When the resolution ResolveOnLink waits for was started (0: by itself).
  uint64_t ResolutionStartTick = 0;
};

std::unique_ptr<TPing> CreatePing();
std::unique_ptr<TRoute> CreateRoute();
bool PingHost(const TIPAddr& target, int timeoutMs, int32_t& rttMs);
// False when the process may open neither a ping socket nor a raw ICMP
// socket for IPv4: every ping then comes back as "access denied".
bool MayPing();
bool PingHostTtl(const TIPAddr& target, int timeoutMs, int32_t& rttMs, int32_t& ttl);
bool ResolveMacAddress(const TIPAddr& target, THWAddr& mac);

// A socket address of an address and a port (IPv6 with its zone as scope id).
// Sends one zero byte by UDP to port 9 of target, so that the system
// resolves its link-layer address; false when it could not be sent.
bool SendNeighbourProbe(const TIPAddr& target);
// The index of the network interface of that name; 0 when there is none.
uint32_t InterfaceNameToIndex(const std::string& name);

class TSockInfo {
public:
  TSockInfo(const TIPAddr& addr, uint16_t port);
  const void* Data() const { return Buffer.data(); }
  uint32_t Size() const { return static_cast<uint32_t>(Buffer.size()); }
  int Family() const;
  // The address of a socket address (IPv6 keeps its scope id only when it is
  // link-local; another family gives 0.0.0.0).
  static TIPAddr ToAddr(const void* sockaddr, size_t len);

private:
  TBytes Buffer;
};
