// Adapters, neighbour table, ping, routes and MAC resolution inside the lab's
// scanner namespace, checked against the lab's fixed layout and `ip -j`.
#include "NetUtil/NetUtil.Linux.h"
#include "support/TestSupport.h"

#include <linux/capability.h>
#include <net/if.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <arpa/inet.h>

#include <algorithm>
#include <set>
#include <sstream>

namespace {

TIPAddr P(const std::string& s)
{
  return TIPAddr::Parse(s);
}

// A macro and not a function, because ASSERT_TRUE returns from the function it stands in, which
// has to be the test itself. Every test here starts with it, so that what follows sees the
// interfaces, routes and neighbours of the scanner namespace.
#define ENTER_SCANNER()                                                                                                \
  do {                                                                                                                 \
    MRV_REQUIRE(mrvtest::IsRoot() && mrvtest::LabIsUp(), "root and the lab (scripts/lab up)");                         \
    ASSERT_TRUE(mrvtest::EnterNetns(mrvtest::LabNs("scan")));                                                          \
  } while (0)

// Runs a python3 snippet that reads `ip -j ...` in this namespace.
std::vector<std::string> Oracle(const std::string& script)
{
  std::string out;
  // Empty output from ip would make json.loads fail, so it is replaced by an empty list.
  const std::string prelude = "import json, subprocess\n"
                              "def ip(*a): return json.loads(subprocess.check_output(['ip', '-j', *a]) or b'[]')\n";
  EXPECT_EQ(mrvtest::Run({mrvtest::Python(), "-c", prelude + script}, &out), 0);
  std::vector<std::string> lines;
  std::istringstream s(out);
  for (std::string l; std::getline(s, l);)
    lines.push_back(l);
  return lines;
}

TEST(LabAdapters, OnlyTheEthernetLinkWithItsAddressesAndGateway)
{
  ENTER_SCANNER();
  // The script applies the filter expected of CreateIfList: no loopback, link up, Ethernet only.
  // Its fields are name, index, MAC, IPv4 addresses with prefix length, IPv6 addresses and
  // gateways, those of IPv4 first; the line built from each item below has to keep the same order
  // and separators.
  const auto expected = Oracle(R"PY(
gws = {}
for fam in ('-4', '-6'):
    for r in ip(fam, 'route', 'show', 'default'):
        if 'gateway' in r: gws.setdefault(r['dev'], []).append(r['gateway'])
for l in ip('addr'):
    if 'LOOPBACK' in l['flags'] or l.get('operstate') != 'UP' or l.get('link_type') != 'ether': continue
    v4 = [a['local'] + '/' + str(a['prefixlen']) for a in l['addr_info'] if a['family'] == 'inet']
    v6 = [a['local'] for a in l['addr_info'] if a['family'] == 'inet6']
    print(l['ifname'], l['ifindex'], l['address'].upper(), ','.join(v4), ','.join(v6), ','.join(gws.get(l['ifname'], [])))
)PY");
  auto list = CreateIfList();
  std::vector<std::string> got;
  for (const auto& item : list->Items) {
    std::string v4, v6, gw;
    for (size_t i = 0; i < item->Addresses.size(); ++i) {
      uint32_t mask = ntohl(item->Masks[i]);
      v4 += (v4.empty() ? "" : ",") + IPv4ToStr(item->Addresses[i]) + "/" + std::to_string(__builtin_popcount(mask));
    }
    for (const auto& a : item->Addresses6)
      v6 += (v6.empty() ? "" : ",") + IPv6ToStr(a);
    for (const auto& g : item->Gateways)
      gw += (gw.empty() ? "" : ",") + g.ToString();
    got.push_back(item->AdapterName + " " + std::to_string(item->IfIndex) + " " + item->Mac.ToString(':') + " " + v4 +
                  " " + v6 + " " + gw);
    EXPECT_FALSE(item->Wireless);
    EXPECT_EQ(item->GetSSID(), "");
    EXPECT_EQ(item->DisplayName(), "eth0");
    EXPECT_EQ(item->IndexToName(item->IfIndex), "eth0");
    EXPECT_EQ(item->NameToIndex("eth0"), item->IfIndex);
  }
  EXPECT_EQ(got, expected);
  ASSERT_EQ(list->Count(), 1u) << "lo is not an adapter";
  EXPECT_EQ((*list)[0].Mac.ToString(':'), "02:31:07:00:00:02");
  EXPECT_TRUE((*list)[0].Gateways.Contains(P("10.231.7.1")));
  EXPECT_TRUE(linuxnet::WirelessInterfaces().empty());
}

TEST(LabNeighbours, TableAgreesWithIpNeigh)
{
  ENTER_SCANNER();
  int32_t rtt;
  // Traffic first, so that the kernel has neighbour entries to list; whether a ping is answered is
  // not checked here.
  for (const char* t : {"10.231.7.11", "10.231.7.13", "10.231.7.1", "fd00:231:7::11"})
    PingHost(P(t), 1000, rtt);
  for (TAddrType family : {atIPv4, atIPv6}) {
    SCOPED_TRACE(family == atIPv4 ? "IPv4" : "IPv6");
    // Entries count only with a MAC and one of the listed states. With no rows the script still
    // prints one empty line, which the loop below leaves out of want.
    const auto expected = Oracle(std::string("fam = '") + (family == atIPv4 ? "-4" : "-6") + R"PY('
rows = []
for n in ip(fam, 'neigh'):
    st = n.get('state', [])
    if 'lladdr' not in n or not set(st) & {'REACHABLE', 'STALE', 'DELAY', 'PROBE', 'PERMANENT'}: continue
    rows.append(n['dst'] + ' ' + n['lladdr'].upper())
print('\n'.join(sorted(rows)))
)PY");
    auto map = CreatePhysMap();
    // The family has to be set before Refresh, which fills Items for it.
    map->AddrType = family;
    map->Refresh();
    std::vector<std::string> got;
    for (const auto& item : map->Items) {
      got.push_back(item.Addr.ToString() + " " + item.Mac.ToString(':'));
      EXPECT_EQ(item.IfIndex, if_nametoindex("eth0"));
      EXPECT_TRUE(item.Kind >= 1 && item.Kind <= 3);
    }
    std::sort(got.begin(), got.end());
    std::vector<std::string> want;
    for (const auto& l : expected)
      if (!l.empty())
        want.push_back(l);
    EXPECT_EQ(got, want);
    // Two empty tables would agree as well; this makes sure that something was compared.
    EXPECT_FALSE(got.empty());
  }
  THWAddr mac;
  EXPECT_TRUE(LookupNeighbourMac(P("10.231.7.11"), mac));
  EXPECT_EQ(mac.ToString(':'), "02:31:07:00:00:0B");
}

TEST(LabPing, HostsOfTheLab)
{
  ENTER_SCANNER();
  const std::string eth0 = std::to_string(if_nametoindex("eth0"));
  // A router lowers the TTL by one, so 64 becomes 63 for the host behind it. For IPv6 and for
  // failed pings the expected Ttl is 0. A link-local target needs the zone of its interface, which
  // is why the index of eth0 is looked up at run time.
  const struct {
    std::string Target;
    uint8_t Status;
    int32_t Ttl;
  } cases[] = {
      {"10.231.7.11", pgReply, 64},
      {"10.231.7.12", pgFailed, 0}, // drops ICMP echo
      {"10.231.7.20", pgFailed, 0}, // silent
      {"10.231.8.9", pgReply, 63},  // behind the router
      {"10.231.7.2", pgReply, 64},  // the scanner itself
      {"fd00:231:7::11", pgReply, 0},
      {"fd00:231:7::12", pgFailed, 0},
      {"fe80::31:7ff:fe00:d%" + eth0, pgReply, 0}, // link-local with its zone
      {"fe80::31:7ff:fe00:d%1", pgNotSent, 0},     // lo has no link-local source
  };
  auto ping = CreatePing();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Target);
    TPingReply reply;
    EXPECT_EQ(ping->Ping(P(c.Target), 700, reply), c.Status == pgReply);
    EXPECT_EQ(reply.Status, c.Status);
    EXPECT_EQ(reply.Ttl, c.Ttl);
    if (c.Status == pgReply) {
      EXPECT_GE(reply.RttMs, 0.0);
      EXPECT_LT(reply.RttMs, 700.0);
    }
  }
  // The start value of -5 would fail the check below if the call left rtt untouched.
  int32_t rtt = -5, ttl = 0;
  EXPECT_TRUE(PingHostTtl(P("10.231.7.11"), 1000, rtt, ttl));
  EXPECT_GE(rtt, 0);
  EXPECT_EQ(ttl, 64);
}

// Without the right to ping sockets or raw sockets the ping reports "access
// denied", which callers tell apart from a silent host.
TEST(LabPing, AccessDeniedWithoutRights)
{
  ENTER_SCANNER();
  const std::string range = mrvtest::ReadFile("/proc/sys/net/ipv4/ping_group_range");
  // A range whose lower end exceeds the upper is empty, so no group may open ping sockets.
  mrvtest::WriteFile("/proc/sys/net/ipv4/ping_group_range", "1 0");
  // The child alone gives up its capability, and the parent stays able to go on with other tests.
  // The result travels back in the exit code, since a failure recorded in the child would not
  // reach the parent.
  const pid_t child = fork();
  if (child == 0) {
    __user_cap_header_struct h{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct d[2] = {};
    if (syscall(SYS_capget, &h, d) != 0)
      _exit(10);
    // The set was read first, so the other capabilities are written back unchanged. CAP_NET_RAW is
    // 13, which is bit 13 of the first of the two 32-bit words.
    d[CAP_NET_RAW / 32].effective &= ~(1u << (CAP_NET_RAW % 32));
    if (syscall(SYS_capset, &h, d) != 0)
      _exit(11);
    TPingReply v4, v6;
    CreatePing()->Ping(TIPAddr::Parse("10.231.7.11"), 500, v4);
    CreatePing()->Ping(TIPAddr::Parse("fd00:231:7::11"), 500, v6);
    // 0 means access denied for both families, 10 and 11 a failed capability call; otherwise the
    // two statuses are packed as 20 + v4 * 4 + v6. _exit ends the child without running the test
    // program's exit handlers.
    _exit(v4.Status == pgAccessDenied && v6.Status == pgAccessDenied ? 0 : 20 + v4.Status * 4 + v6.Status);
  }
  int status = 0;
  // The child must finish before the range is restored, or it could ping under the old one. The
  // ASSERT comes after the restore, so that its early return cannot leave the setting changed.
  waitpid(child, &status, 0);
  mrvtest::WriteFile("/proc/sys/net/ipv4/ping_group_range", range);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(LabRoutes, KindsOfRoutes)
{
  ENTER_SCANNER();
  const uint32_t eth0 = if_nametoindex("eth0");
  const struct {
    const char* Target;
    uint8_t Kind;
    const char* NextHop;
  } cases[] = {
      {"10.231.7.11", rkOnLink, "0.0.0.0"},    {"10.231.7.20", rkOnLink, "0.0.0.0"},
      {"10.231.8.9", rkGateway, "10.231.7.1"}, {"10.231.7.2", rkLocal, "0.0.0.0"},
      {"fd00:231:7::13", rkOnLink, "0.0.0.0"},
  };
  auto route = CreateRoute();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Target);
    TRouteInfo info;
    ASSERT_TRUE(route->GetBestRoute(P(c.Target), info));
    EXPECT_EQ(info.Kind, c.Kind);
    EXPECT_EQ(info.NextHop.ToString(), c.NextHop);
    if (c.Kind != rkLocal) {
      EXPECT_EQ(info.InterfaceIndex, eth0);
      EXPECT_FALSE(info.Source.IsUnspecified());
    }
  }
  TRouteInfo info;
  EXPECT_TRUE(route->GetBestRoute(P("2001:db8::1"), info) == false || info.Kind != rkLocal)
      << "no IPv6 default route in the lab";
}

TEST(LabResolve, MacsOfTheLab)
{
  ENTER_SCANNER();
  const std::string eth0 = std::to_string(if_nametoindex("eth0"));
  const struct {
    std::string Target;
    const char* Mac; // nullptr: none
  } cases[] = {
      {"10.231.7.11", "02:31:07:00:00:0B"},
      {"10.231.7.12", "02:31:07:00:00:0C"}, // drops ICMP, answers ARP
      {"10.231.7.1", "02:31:07:00:00:01"},
      {"10.231.7.21", nullptr},            // silent
      {"10.231.8.9", nullptr},             // behind the router: no MAC
      {"10.231.7.2", "02:31:07:00:00:02"}, // the scanner's own address
      {"fd00:231:7::13", "02:31:07:00:00:0D"},
      {"fe80::31:7ff:fe00:d%" + eth0, "02:31:07:00:00:0D"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Target);
    // All ones at the start show that a failed lookup writes zeros and does not leave the old
    // value.
    THWAddr mac = HWAddrBroadcast;
    EXPECT_EQ(ResolveMacAddress(P(c.Target), mac), c.Mac != nullptr);
    EXPECT_EQ(mac.ToString(':'), c.Mac ? c.Mac : "00:00:00:00:00:00");
  }
  TPlatformPing ping;
  THWAddr mac;
  EXPECT_EQ(ping.ResolveMac(P("10.231.7.41"), 1000, mac), rsResolved);
  // The last byte follows the host number: 41 is 0x29, as 11 is 0x0B above.
  EXPECT_EQ(mac.ToString(':'), "02:31:07:00:00:29");
  // A silent host on the link ends in a timeout. A target behind the router has no MAC on this
  // link, so it gives rsNoRoute just like one without a route.
  EXPECT_EQ(ping.ResolveMac(P("10.231.7.22"), 1000, mac), rsTimeout);
  EXPECT_EQ(ping.ResolveMac(P("2001:db8::1"), 1000, mac), rsNoRoute);
  EXPECT_EQ(ping.ResolveMac(P("10.231.8.9"), 1000, mac), rsNoRoute);
}

// A resolution started with the ping is waited for on the watched table;
// the wait looks once more when its second has passed already.
TEST(LabResolve, ResolutionStartedWithThePing)
{
  ENTER_SCANNER();
  // Entries left by earlier traffic would give the answer without any resolution.
  ASSERT_EQ(mrvtest::Run({"ip", "neigh", "flush", "all"}), 0);
  const auto watch = HoldNeighbourWatcher();
  ASSERT_NE(watch, nullptr);
  const uint32_t eth0 = if_nametoindex("eth0");
  const struct {
    const char* Target;
    bool OnLink;
    const char* Mac; // nullptr: none
  } cases[] = {
      {"10.231.7.11", true, "02:31:07:00:00:0B"},
      {"10.231.7.12", true, "02:31:07:00:00:0C"}, // answers ARP only
      {"10.231.7.23", true, nullptr},             // silent
      {"10.231.8.9", false, nullptr},             // behind the router
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Target);
    // 0 means that nothing was started, as for the target behind the router. Otherwise the value
    // goes on to GetMac, whose wait counts from that start.
    const uint64_t start = StartNeighbourResolution(P(c.Target));
    EXPECT_EQ(start != 0, c.OnLink);
    THWAddr mac = HWAddrBroadcast;
    EXPECT_EQ(CreatePing()->GetMac(P(c.Target), mac, start), c.Mac != nullptr);
    EXPECT_EQ(mac.ToString(':'), c.Mac ? c.Mac : "00:00:00:00:00:00");
    if (c.Mac) {
      THWAddr again;
      // A start of 0 lies long in the past, so there is no time left to wait and the answer must
      // come from the entry that GetMac has just found.
      EXPECT_TRUE(WaitNeighbourMac(P(c.Target), eth0, 0, again));
      EXPECT_EQ(again.ToString(':'), c.Mac);
    }
  }
}

} // namespace
