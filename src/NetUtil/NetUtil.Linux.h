// The Linux side of adapters, the neighbour table, ping, routes and MAC
// resolution: rtnetlink for links, addresses, routes and neighbours, generic
// netlink (nl80211) for wireless adapters, ping sockets (else raw sockets)
// for ICMP and ICMPv6 echo.
#pragma once

#include "NetUtil/NetUtil.h"

#include <string>
#include <vector>

class TPlatformIfItem : public TIfItem {
public:
  uint32_t NameToIndex(const std::string& name) const override;
  std::string IndexToName(uint32_t index) const override;
  std::string GetSSID() const override { return Wireless ? SSID : std::string(); }
};

class TPlatformIfList : public TIfList {
protected:
  void DoRefresh() override;
  void DoRefreshDnsServers() override;
  std::unique_ptr<TIfItem> NewItem() override { return std::make_unique<TPlatformIfItem>(); }
};

class TPlatformPhysMap : public TPhysMap {
protected:
  void DoRefresh() override;
};

class TPlatformRoute : public TRoute {
public:
  bool FindRoute(const TIPAddr& target, TRouteInfo& info) override;
};

class TPlatformPing : public TPing {
public:
  void PingV4(const TIPAddr& target, int timeoutMs, TPingReply& reply) override;
  void PingV6(const TIPAddr& target, int timeoutMs, TPingReply& reply) override;
  // Route lookup, then resolution on the route's link (or the computer's own
  // MAC for one of its own addresses).
  TResolveStatus ResolveMac(const TIPAddr& target, int timeoutMs, THWAddr& mac) override;
};

// The first link-local IPv6 address of the adapter with that index.
bool FindLinkLocalSource(uint32_t ifIndex, TIPAddr& source);

// Decoding of netlink answers and of the DNS configuration, open to tests.
// Every decoder takes what it can from well-formed messages and stops at the
// first malformed one.
namespace linuxnet {

struct TLinkRow {
  uint32_t Index = 0;
  uint32_t Flags = 0; // IFF_*
  uint16_t Type = 0;  // ARPHRD_*
  uint8_t OperState = 0;
  std::string Name, Alias;
  TBytes HwAddr;
};

struct TAddrRow {
  uint8_t Family = 0, PrefixLen = 0, Scope = 0;
  uint32_t Index = 0;
  TIPAddr Addr;
};

struct TRouteRow {
  uint8_t Family = 0, DstLen = 0, Type = 0;
  uint32_t Table = 0, Oif = 0;
  TIPAddr Gateway, PrefSrc;
  std::vector<std::pair<uint32_t, TIPAddr>> NextHops; // (interface, gateway) of a multipath route
};

struct TNeighRow {
  uint8_t Family = 0;
  uint16_t State = 0;
  uint8_t Flags = 0;
  uint32_t Index = 0;
  TIPAddr Addr;
  TBytes LlAddr;
  bool HasCacheInfo = false;
  uint32_t Confirmed = 0; // clock ticks since last confirmed
};

// The netlink error code (negative errno) of the first error message, 0 when none.
int FirstError(TByteSpan buffer);
std::vector<TLinkRow> ParseLinks(TByteSpan buffer);
std::vector<TAddrRow> ParseAddrs(TByteSpan buffer);
std::vector<TRouteRow> ParseRoutes(TByteSpan buffer);
std::vector<TNeighRow> ParseNeighbours(TByteSpan buffer);
// Adds the usable rows of family to map (states, MAC length, kinds, ages).
void AddNeighbours(TPhysMap& map, const std::vector<TNeighRow>& rows, long clockTicksPerSecond);
// Whether a link is listed as an adapter: up, not loopback, 6-byte non-zero hardware address.
bool IsAdapterLink(const TLinkRow& link);

// nameserver lines of a resolv.conf text.
std::vector<TIPAddr> ParseResolvConf(const std::string& text);
// The SERVERS= line of a systemd-resolved link state file.
std::vector<TIPAddr> ParseResolvedLinkServers(const std::string& text);
// Adds a DNS server to an adapter by the adapter rules: a link-local IPv6
// server without zone gets the adapter's index, other servers lose their
// zone; unspecified addresses, fec0:0:0:ffff::1..3 and repeats are dropped.
void AddDnsServer(TIfItem& item, TIPAddr server);

// Where the DNS configuration is read from (tests point these elsewhere).
struct TDnsPaths {
  std::string ResolvedDir = "/run/systemd/resolve";
  std::string ResolvConf = "/etc/resolv.conf";
};
TDnsPaths& DnsPaths();

// Sends one request on a netlink socket and collects the answer (every part
// of a dump up to its end). False when the socket fails or nothing comes in
// within timeoutMs.
bool NetlinkRequest(int protocol, TBytes request, TBytes& answer, int timeoutMs = 2000);
// The wireless adapters (index -> network name, empty when not associated);
// empty when the system has no nl80211.
std::vector<std::pair<uint32_t, std::string>> WirelessInterfaces();

} // namespace linuxnet
