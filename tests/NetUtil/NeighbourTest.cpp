/*
 * Feeds hand-built netlink messages, configuration texts and preset routes to the network code and
 * compares the results with tables of cases. Neighbour dumps go from TNlBuffer through the parser
 * into a TFakeMap, where FindMac is asked for addresses. The MAC policy tests replace the route,
 * the neighbour table and both resolvers with fakes, so the returned MAC and the call counters
 * show which path GetMac took. Fakes must be set up before Refresh or GetMac is called, because
 * those calls read them. The DNS path test changes shared settings and puts them back at its end.
 */
#include "NetUtil/NetUtil.Linux.h"
#include "support/TestSupport.h"

#include <linux/neighbour.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <net/if_arp.h>

#include <cstring>
#include <filesystem>

namespace {

TIPAddr P(const std::string& s)
{
  return TIPAddr::Parse(s);
}
THWAddr M(const std::string& s)
{
  return THWAddr::Parse(s);
}

// Builds netlink messages the way the kernel lays them out.
class TNlBuffer {
public:
  // Call order is Begin, the attributes, then End. Start remembers where this message begins, so
  // several messages can follow one another in Data; the length field stays 0 until End fills it
  // in.
  template <typename T> void Begin(uint16_t type, const T& fixed)
  {
    Start = Data.size();
    nlmsghdr h{};
    h.nlmsg_type = type;
    Put(&h, sizeof h);
    Put(&fixed, sizeof fixed);
  }
  void Attr(uint16_t type, const void* p, size_t n)
  {
    rtattr a{};
    a.rta_type = type;
    // The length covers the 4-byte header and the payload but not the padding: a 6-byte MAC gives
    // 10, while Put fills the buffer up to 12.
    a.rta_len = static_cast<uint16_t>(RTA_LENGTH(n));
    Put(&a, sizeof a);
    Put(p, n);
  }
  void Attr(uint16_t type, const TBytes& b) { Attr(type, b.data(), b.size()); }
  void End()
  {
    // The length is the first field of nlmsghdr, so the four bytes at Start are overwritten. Data
    // is already padded here, so the length includes the padding and the next message starts right
    // behind it.
    const uint32_t len = static_cast<uint32_t>(Data.size() - Start);
    std::memcpy(Data.data() + Start, &len, 4);
  }
  TBytes Data;

private:
  // Pads with zeros to a multiple of four after each piece. Alignment is measured from the start
  // of Data, which equals alignment within the message because each message starts on a padded
  // boundary.
  void Put(const void* p, size_t n)
  {
    const auto* b = static_cast<const uint8_t*>(p);
    Data.insert(Data.end(), b, b + n);
    Data.resize(NLMSG_ALIGN(Data.size()), 0);
  }
  size_t Start = 0;
};

// Appends one complete message. With an IPv4 address and a 6-byte MAC it takes 68 bytes: 16
// header, 12 ndmsg, 8 address, 12 MAC and 20 cache info.
void AddNeigh(TNlBuffer& b, uint8_t family, uint32_t index, uint16_t state, const TIPAddr& addr, const TBytes& ll,
              uint32_t confirmed = 0, uint8_t flags = 0)
{
  ndmsg nd{};
  nd.ndm_family = family;
  nd.ndm_ifindex = static_cast<int>(index);
  nd.ndm_state = state;
  nd.ndm_flags = flags;
  b.Begin(RTM_NEWNEIGH, nd);
  b.Attr(NDA_DST, addr.ToBytes());
  // An empty ll leaves the attribute out altogether instead of writing one of length zero.
  if (!ll.empty())
    b.Attr(NDA_LLADDR, ll);
  nda_cacheinfo ci{};
  ci.ndm_confirmed = confirmed;
  b.Attr(NDA_CACHEINFO, &ci, sizeof ci);
  b.End();
}

class TFakeMap : public TPhysMap {
public:
  TBytes Answer;

protected:
  // The last argument is the tick rate: at 100 ticks a second one tick of the confirmed field
  // counts as 10 ms.
  void DoRefresh() override { linuxnet::AddNeighbours(*this, linuxnet::ParseNeighbours(Answer), 100); }
};

// The first byte is 2, so the group bit is clear. Both are usable unicast addresses, and an entry
// carrying one must be refused for some other reason.
const TBytes kMac1{2, 0x31, 7, 0, 0, 0x0b}, kMac2{2, 0x31, 7, 0, 0, 0x0c};

TEST(NeighbourTable, StatesKindsAndAges)
{
  TNlBuffer b;
  AddNeigh(b, AF_INET, 2, NUD_REACHABLE, P("10.0.0.1"), kMac1, 590); // 5900 ms at 100 ticks a second
  // 6100 ticks become 61000 ms. The stale state changes the kind to 2 but does not keep the entry
  // out of the map.
  AddNeigh(b, AF_INET, 2, NUD_STALE, P("10.0.0.2"), kMac1, 6100);
  // 99 ticks would be 990 ms, yet the table below expects age 0: the confirmation time of a
  // permanent entry does not count.
  AddNeigh(b, AF_INET, 2, NUD_PERMANENT, P("10.0.0.3"), kMac1, 99);
  AddNeigh(b, AF_INET, 2, NUD_DELAY, P("10.0.0.4"), kMac1);
  AddNeigh(b, AF_INET, 2, NUD_PROBE, P("10.0.0.5"), kMac1);
  // The MAC is a good one here and in the failed entry below, so the state alone must keep them
  // out.
  AddNeigh(b, AF_INET, 2, NUD_INCOMPLETE, P("10.0.0.6"), kMac1);
  AddNeigh(b, AF_INET, 2, NUD_FAILED, P("10.0.0.7"), kMac1);
  // Link-layer addresses of 4 and 8 bytes are refused; a MAC has exactly six.
  AddNeigh(b, AF_INET, 2, NUD_REACHABLE, P("10.0.0.8"), TBytes{1, 2, 3, 4});
  AddNeigh(b, AF_INET, 2, NUD_REACHABLE, P("10.0.0.9"), TBytes{1, 2, 3, 4, 5, 6, 7, 8});
  AddNeigh(b, AF_INET, 2, NUD_REACHABLE, P("10.0.0.10"), TBytes{1, 0, 0x5e, 0, 0, 1}); // group bit
  AddNeigh(b, AF_INET, 2, NUD_REACHABLE, P("10.0.0.11"), TBytes(6, 0));
  AddNeigh(b, AF_INET, 2, NUD_NOARP, P("10.0.0.12"), kMac1);
  // State and MAC would be accepted, so this entry isolates the proxy flag as the reason for
  // refusal.
  AddNeigh(b, AF_INET, 2, NUD_REACHABLE, P("10.0.0.13"), kMac1, 0, NTF_PROXY);
  // Left out by the first Refresh, which gathers IPv4; it appears once AddrType is switched near
  // the end of the test.
  AddNeigh(b, AF_INET6, 2, NUD_REACHABLE, P("fe80::1"), kMac1);
  TFakeMap map;
  map.Answer = b.Data;
  map.Refresh();
  // A miss has its own fixed outputs, age -1 and kind 0. Found entries have kind 1 when reachable,
  // 2 when stale, delayed or probing, and 3 when permanent.
  const struct {
    const char* Addr;
    bool Found;
    int32_t Age;
    uint8_t Kind;
  } cases[] = {
      {"10.0.0.1", true, 5900, 1}, {"10.0.0.2", true, 61000, 2}, {"10.0.0.3", true, 0, 3},
      {"10.0.0.4", true, 0, 2},    {"10.0.0.5", true, 0, 2},     {"10.0.0.6", false, -1, 0},
      {"10.0.0.7", false, -1, 0},  {"10.0.0.8", false, -1, 0},   {"10.0.0.9", false, -1, 0},
      {"10.0.0.10", false, -1, 0}, {"10.0.0.11", false, -1, 0},  {"10.0.0.12", false, -1, 0},
      {"10.0.0.13", false, -1, 0}, {"fe80::1", false, -1, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Addr);
    THWAddr mac;
    int32_t age;
    uint8_t kind;
    // Interface 0 means no filter. The variables age and kind are not initialised, so FindMac has
    // to write both on a miss as well.
    EXPECT_EQ(map.FindMac(P(c.Addr), 0, mac, age, kind), c.Found);
    EXPECT_EQ(age, c.Age);
    EXPECT_EQ(kind, c.Kind);
    EXPECT_EQ(mac.IsZero(), !c.Found);
  }
  map.AddrType = atIPv6;
  map.Refresh();
  // A single item shows that Refresh replaces the earlier IPv4 rows instead of adding to them.
  ASSERT_EQ(map.Items.size(), 1u);
  EXPECT_EQ(map.Items[0].Addr.ScopeId, 0u) << "IPv6 entries carry no zone";
}

TEST(NeighbourTable, AmbiguousEntriesAndInterfaceFilter)
{
  TPhysMap* map = nullptr;
  TFakeMap fake;
  map = &fake;
  // The same address and MAC on interfaces 3 and 4. Without a filter this is ambiguous and finds
  // nothing, although the MACs agree; filter 4 leaves one row and finds it.
  map->AddEntry(P("192.168.1.9"), M("02:00:00:00:00:01"), 3, 100, 1);
  map->AddEntry(P("192.168.1.9"), M("02:00:00:00:00:01"), 4, 100, 1);
  // Two MACs for one address on the same interface: the filter cannot separate them, so the lookup
  // must fail.
  map->AddEntry(P("192.168.1.7"), M("02:00:00:00:00:01"), 3, 100, 1);
  map->AddEntry(P("192.168.1.7"), M("02:00:00:00:00:02"), 3, 100, 1);
  map->AddEntry(P("192.168.1.5"), M("02:00:00:00:00:05"), 3, 500, 2);
  map->AddEntry(P("192.168.1.5"), M("02:00:00:00:00:05"), 3, 200, 1); // identical: later age wins
  map->AddEntry(P("0.0.0.0"), M("02:00:00:00:00:05"), 3, 1, 1);       // not added
  map->AddEntry(P("192.168.1.6"), HWAddrZero, 3, 1, 1);               // not added
  map->AddEntry(P("fe80::5"), M("02:00:00:00:00:06"), 7, 1, 1);
  EXPECT_EQ(map->Items.size(), 7u);
  // A zone in the address filters like the interface argument: %7 finds the entry on interface 7
  // and %8 does not. Zone 7 together with interface 8 contradict each other and find nothing.
  const struct {
    const char* Addr;
    uint32_t If;
    const char* Mac; // nullptr: not found
    int32_t Age;
  } cases[] = {
      {"192.168.1.9", 0, nullptr, -1},     {"192.168.1.9", 4, "020000000001", 100},
      {"192.168.1.7", 3, nullptr, -1},     {"192.168.1.5", 0, "020000000005", 200},
      {"192.168.1.6", 0, nullptr, -1},     {"fe80::5", 0, "020000000006", 1},
      {"fe80::5%7", 0, "020000000006", 1}, {"fe80::5%8", 0, nullptr, -1},
      {"fe80::5%7", 8, nullptr, -1},       {"fe80::5%7", 7, "020000000006", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.Addr) + " if " + std::to_string(c.If));
    // Starts as broadcast so that a miss is seen to clear the MAC, not merely to leave it alone.
    THWAddr mac = HWAddrBroadcast;
    int32_t age;
    uint8_t kind;
    EXPECT_EQ(map->FindMac(P(c.Addr), c.If, mac, age, kind), c.Mac != nullptr);
    EXPECT_EQ(mac.ToHex(), c.Mac ? c.Mac : "000000000000");
    EXPECT_EQ(age, c.Age);
  }
}

TEST(NeighbourTable, MalformedAnswersAreCutShort)
{
  TNlBuffer b;
  AddNeigh(b, AF_INET, 2, NUD_REACHABLE, P("10.0.0.1"), kMac1);
  AddNeigh(b, AF_INET, 2, NUD_REACHABLE, P("10.0.0.2"), kMac2);
  const TBytes good = b.Data;
  // Both messages have the same layout, hence the same size, and half the data is exactly one
  // message.
  const size_t first = good.size() / 2;
  // Every truncation keeps only whole leading messages.
  for (size_t cut = 0; cut < good.size(); ++cut) {
    // With 68 bytes a message, a cut at 67 gives no row and cuts from 68 to 135 give one.
    const auto rows = linuxnet::ParseNeighbours(TByteSpan(good.data(), cut));
    EXPECT_EQ(rows.size(), cut >= first ? 1u : 0u) << cut;
  }
  // A length field beyond the data, a length below the header, an attribute
  // longer than its message, an address of the wrong size.
  TBytes bad = good;
  uint32_t huge = 100000;
  std::memcpy(bad.data(), &huge, 4);
  EXPECT_TRUE(linuxnet::ParseNeighbours(bad).empty());
  uint32_t tiny = 4;
  // A length of 4 is smaller than the 16-byte header it belongs to, so parsing has to stop at
  // once.
  std::memcpy(bad.data(), &tiny, 4);
  EXPECT_TRUE(linuxnet::ParseNeighbours(bad).empty());
  bad = good;
  const uint16_t longAttr = 200;
  // Offset 28, behind the 16-byte header and the ndmsg, is the length of the first attribute, the
  // address. It now claims 200 bytes where the message has 40 left.
  std::memcpy(bad.data() + 16 + sizeof(ndmsg), &longAttr, 2);
  auto rows = linuxnet::ParseNeighbours(bad);
  // The message length is intact, so the parser still reaches the second message. The first row
  // remains but has no address.
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_TRUE(rows[0].Addr.IsUnspecified());
  TNlBuffer w;
  ndmsg nd{};
  nd.ndm_family = AF_INET;
  nd.ndm_state = NUD_REACHABLE;
  w.Begin(RTM_NEWNEIGH, nd);
  // Three bytes for an IPv4 address. State and MAC are valid, so the row can be dropped for the
  // address alone.
  w.Attr(NDA_DST, TBytes{10, 0, 0});
  w.Attr(NDA_LLADDR, kMac1);
  w.End();
  TFakeMap map;
  map.Answer = w.Data;
  map.Refresh();
  EXPECT_TRUE(map.Items.empty()) << "a 3-byte address is no address";
  // An error answer is read as an error.
  TNlBuffer e;
  const int err = -EPERM;
  // The message holds just the error code, the leading field of an error answer, and that is
  // enough for FirstError.
  e.Begin(NLMSG_ERROR, err);
  e.End();
  EXPECT_EQ(linuxnet::FirstError(e.Data), -EPERM);
  EXPECT_EQ(linuxnet::FirstError(good), 0);
}

TEST(Adapters, WhichLinksAreAdapters)
{
  // The two rows with state 0 and flags that differ in 0x10000 alone show that an unknown state
  // needs the carrier flag. The loopback row with a MAC differs from the first row by
  // IFF_LOOPBACK, so that flag by itself excludes a link.
  const struct {
    const char* What;
    uint32_t Flags;
    uint8_t Oper;
    TBytes Hw;
    bool Listed;
  } cases[] = {
      {"ethernet up", IFF_UP | 0x10000, 6, kMac1, true},
      {"dummy (state unknown, carrier)", IFF_UP | 0x10000, 0, kMac1, true},
      {"state unknown without carrier", IFF_UP, 0, kMac1, false},
      {"loopback with zero MAC", IFF_UP | IFF_LOOPBACK | 0x10000, 0, TBytes(6, 0), false},
      {"loopback with a MAC", IFF_UP | IFF_LOOPBACK | 0x10000, 6, kMac1, false},
      {"administratively down", 0, 2, kMac1, false},
      {"up but no carrier", IFF_UP, 2, kMac1, false},
      {"tunnel without hardware address", IFF_UP | 0x10000, 0, TBytes(), false},
      {"IPv4 tunnel", IFF_UP | 0x10000, 0, TBytes{10, 0, 0, 1}, false},
      {"zero MAC", IFF_UP | 0x10000, 6, TBytes(6, 0), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    linuxnet::TLinkRow row;
    row.Flags = c.Flags;
    row.OperState = c.Oper;
    row.HwAddr = c.Hw;
    EXPECT_EQ(linuxnet::IsAdapterLink(row), c.Listed);
  }
}

// Stands in for the system queries. The SSID is handed out only while Wireless is set, which the
// item text test relies on.
class TFakeItem : public TIfItem {
public:
  uint32_t NameToIndex(const std::string&) const override { return 0; }
  std::string IndexToName(uint32_t) const override { return {}; }
  std::string GetSSID() const override { return Wireless ? SSID : std::string(); }
};

TEST(Adapters, DnsServerRules)
{
  TFakeItem item;
  item.IfIndex = 5;
  // Of the fec0 addresses ::1 and ::3 are dropped but ::4 stays. Repeats and unspecified addresses
  // are dropped too. A link-local address without a zone gets the item's index, %5; an existing %9
  // is kept, and the global address loses its %4.
  for (const char* s : {"fec0:0:0:ffff::1", "8.8.8.8", "8.8.8.8", "fec0:0:0:ffff::3", "0.0.0.0", "::", "fe80::53",
                        "fe80::54%9", "2001:db8::53%4", "fec0:0:0:ffff::4"})
    linuxnet::AddDnsServer(item, P(s));
  std::string got;
  for (const auto& a : item.DnsServers)
    got += a.ToString() + " ";
  EXPECT_EQ(got, "8.8.8.8 fe80::53%5 fe80::54%9 2001:db8::53 fec0:0:0:ffff::4 ");
}

TEST(Adapters, DnsConfigurationTexts)
{
  auto text = [](const std::vector<TIPAddr>& v) {
    std::string s;
    for (const auto& a : v)
      s += a.ToString() + " ";
    return s;
  };
  // Leading blanks and tabs are accepted. Both comment signs, an unparsable address and the longer
  // keyword nameservers yield nothing, and the lines after them are still read.
  EXPECT_EQ(text(linuxnet::ParseResolvConf("# comment\nnameserver 10.0.0.53\n nameserver\t2001:db8::1 \n"
                                           "search example\nnameserver bogus\nnameserver fe80::1%3\n"
                                           "; nameserver 1.1.1.1\nnameservers 9.9.9.9\n")),
            "10.0.0.53 2001:db8::1 fe80::1%3 ");
  EXPECT_EQ(text(linuxnet::ParseResolvedLinkServers("# This is private data.\nLLMNR=yes\n"
                                                    "SERVERS=192.168.1.1 10.0.0.1:5353#dns.example [fe80::1%2]:53 "
                                                    "2001:db8::35#name [broken\nDOMAINS=lan\n")),
            "192.168.1.1 10.0.0.1 fe80::1%2 2001:db8::35 ");
  EXPECT_TRUE(linuxnet::ParseResolvConf("").empty());
}

TEST(Adapters, DnsFromResolvedOrResolvConf)
{
  const std::string dir = mrvtest::TempDir();
  // A copy, because DnsPaths returns a reference to settings shared with other code; the last line
  // of the test writes it back.
  linuxnet::TDnsPaths saved = linuxnet::DnsPaths();
  linuxnet::DnsPaths().ResolvedDir = dir + "/resolve";
  linuxnet::DnsPaths().ResolvConf = dir + "/resolv.conf";
  mrvtest::WriteFile(dir + "/resolv.conf", "nameserver 10.9.9.9\nnameserver 127.0.0.53\n");
  TPlatformIfList list;
  list.FindOrAdd("a").IfIndex = 7;
  list.FindOrAdd("b").IfIndex = 8;
  // Asking for a known name must return the existing item, not a second one.
  EXPECT_EQ(&list.FindOrAdd("a"), list.Items[0].get());
  list.RefreshDnsServers();
  EXPECT_EQ(list[0].DnsServers.size(), 2u) << "without the resolver service every adapter gets resolv.conf";
  // Once these files exist, the resolver's directory takes precedence over the plain resolv.conf
  // written above.
  std::filesystem::create_directories(dir + "/resolve/netif");
  mrvtest::WriteFile(dir + "/resolve/resolv.conf", "nameserver 192.0.2.1\n");
  // The file is named after the interface index, so it applies to adapter a alone.
  mrvtest::WriteFile(dir + "/resolve/netif/7", "SERVERS=10.7.7.7 fe80::7\n");
  list.RefreshDnsServers();
  // Two and not four: the refresh replaced the servers found in the first pass.
  ASSERT_EQ(list[0].DnsServers.size(), 2u);
  EXPECT_EQ(list[0].DnsServers[0].ToString(), "10.7.7.7");
  EXPECT_EQ(list[0].DnsServers[1].ToString(), "fe80::7%7");
  ASSERT_EQ(list[1].DnsServers.size(), 1u);
  EXPECT_EQ(list[1].DnsServers[0].ToString(), "192.0.2.1");
  linuxnet::DnsPaths() = saved;
}

TEST(Adapters, TextOfAnItem)
{
  TFakeItem item;
  item.AdapterName = "wlan0";
  EXPECT_EQ(item.ToString(), "wlan0");
  item.FriendlyName = "Wireless";
  item.SSID = "Home";
  EXPECT_EQ(item.ToString(), "Wireless") << "not wireless";
  item.Wireless = true;
  EXPECT_EQ(item.ToString(), "Wireless → Home");
  // An empty SSID also removes the arrow, even for a wireless item.
  item.SSID.clear();
  EXPECT_EQ(item.ToString(), "Wireless");
}

// The MAC policy on a fake table and fake routes.
class TFakeRoute : public TRoute {
public:
  bool Ok = true;
  TRouteInfo Info;
  // Ignores the target and fills info even when it reports failure, so the caller must go by the
  // result.
  bool FindRoute(const TIPAddr&, TRouteInfo& info) override
  {
    info = Info;
    return Ok;
  }
};

// Each source answers with its own MAC: ending in 01 from the neighbour table, aa from ResolveMac
// and bb from ResolveOnLink. The MAC therefore tells which path was taken.
class TFakePing : public TPing {
public:
  bool HasEntry = true;
  int32_t Age = 0;
  TFakeRoute Route;
  int OnLinkCalls = 0, ResolveCalls = 0;
  TIPAddr OnLinkTarget;
  void PingV4(const TIPAddr&, int, TPingReply&) override {}
  void PingV6(const TIPAddr&, int, TPingReply&) override {}
  TResolveStatus ResolveMac(const TIPAddr&, int, THWAddr& mac) override
  {
    ++ResolveCalls;
    mac = M("02:00:00:00:00:aa");
    return rsResolved;
  }
  bool ResolveOnLink(const TIPAddr& t, uint32_t, THWAddr& mac) override
  {
    ++OnLinkCalls;
    OnLinkTarget = t;
    mac = M("02:00:00:00:00:bb");
    return true;
  }
  bool FindNeighbour(const TIPAddr&, uint32_t, THWAddr& mac, int32_t& age, uint8_t& kind) override
  {
    mac = HasEntry ? M("02:00:00:00:00:01") : HWAddrZero;
    age = HasEntry ? Age : -1;
    kind = HasEntry ? 2 : 0;
    return HasEntry;
  }

protected:
  // GetMac receives a copy, so Route has to be set before the call.
  std::unique_ptr<TRoute> NewRoute() override { return std::make_unique<TFakeRoute>(Route); }
};

TEST(MacPolicy, AgesRoutesAndGateways)
{
  // A recent entry answers whatever the route says. At 61000 ms or age -1 the route decides:
  // on-link resolves anew, a gateway gives no MAC, and without a route the old entry is still
  // used. A local target goes to ResolveMac.
  const struct {
    const char* What;
    bool Entry;
    int32_t Age;
    bool RouteOk;
    uint8_t Kind;
    bool Result;
    const char* Mac;
    int OnLink, Resolve;
  } cases[] = {
      {"fresh entry, 59000 ms", true, 59000, true, rkOnLink, true, "020000000001", 0, 0},
      {"permanent entry", true, 0, true, rkGateway, true, "020000000001", 0, 0},
      {"old entry, on-link route", true, 61000, true, rkOnLink, true, "0200000000BB", 1, 0},
      {"unreachable-marked entry, on-link route", true, -1, true, rkOnLink, true, "0200000000BB", 1, 0},
      {"old entry behind a gateway", true, 61000, true, rkGateway, false, "000000000000", 0, 0},
      {"old entry, no route", true, 61000, false, rkOnLink, true, "020000000001", 0, 0},
      {"no entry, no route", false, 0, false, rkOnLink, false, "000000000000", 0, 0},
      {"no entry, local", false, 0, true, rkLocal, true, "0200000000AA", 0, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    TFakePing ping;
    ping.HasEntry = c.Entry;
    ping.Age = c.Age;
    ping.Route.Ok = c.RouteOk;
    ping.Route.Info.Kind = c.Kind;
    ping.Route.Info.InterfaceIndex = 4;
    THWAddr mac;
    EXPECT_EQ(ping.GetMac(P("10.0.0.5"), mac), c.Result);
    EXPECT_EQ(mac.ToHex(), c.Mac);
    EXPECT_EQ(ping.OnLinkCalls, c.OnLink);
    EXPECT_EQ(ping.ResolveCalls, c.Resolve);
  }
  // A link-local IPv6 target goes on-link with the route's interface as zone.
  TFakePing ping;
  ping.HasEntry = false;
  ping.Route.Info.Kind = rkOnLink;
  ping.Route.Info.InterfaceIndex = 4;
  THWAddr mac;
  EXPECT_TRUE(ping.GetMac(P("fe80::9"), mac));
  EXPECT_EQ(ping.OnLinkTarget.ToString(), "fe80::9%4");
  // Not unicast: no route is asked.
  EXPECT_FALSE(ping.GetMac(P("224.0.0.1"), mac));
  // Still 1 from the fe80::9 call, so the multicast target started no resolution.
  EXPECT_EQ(ping.OnLinkCalls, 1);
}

TEST(MacPolicy, LocalRouteAndUnresolvableTargets)
{
  TFakeRoute route;
  route.Info.Kind = rkOnLink;
  route.Info.InterfaceIndex = 3;
  // The source equals the target asked for below, which marks the address as the machine's own:
  // GetBestRoute turns the on-link route into a local one and clears interface 3 to 0.
  route.Info.Source = P("10.0.0.5");
  TRouteInfo info;
  ASSERT_TRUE(route.GetBestRoute(P("10.0.0.5"), info));
  EXPECT_EQ(info.Kind, rkLocal);
  EXPECT_EQ(info.InterfaceIndex, 0u);
  EXPECT_EQ(info.Source.ToString(), "10.0.0.5");
  TPlatformPing ping;
  // The limited broadcast has no MAC; an address ending in 255 outside the
  // adapters' prefixes may be a host (a directed broadcast is refused by
  // the mask: see the lab's /22).
  for (const char* t : {"0.0.0.0", "127.0.0.1", "224.0.0.5", "255.255.255.255", "fe80::1", "::1", "ff02::1"}) {
    SCOPED_TRACE(t);
    THWAddr mac = HWAddrBroadcast;
    EXPECT_EQ(ping.ResolveMac(P(t), 1000, mac), rsUnresolvable);
    EXPECT_TRUE(mac.IsZero());
  }
  THWAddr mac;
  // The address itself is acceptable, so with no time to wait the answer is a timeout and not
  // rsUnresolvable.
  EXPECT_EQ(ping.ResolveMac(P("10.1.1.1"), 0, mac), rsTimeout);
  // A target of the wrong family for the call is not sent.
  TPingReply reply;
  ping.PingV4(P("fe80::1"), 100, reply);
  EXPECT_EQ(reply.Status, pgNotSent);
  ping.PingV6(P("10.0.0.1"), 100, reply);
  EXPECT_EQ(reply.Status, pgNotSent);
}

TEST(SockInfo, AddressesBothWays)
{
  const TSockInfo v4(P("10.1.2.3"), 9);
  // The sizes of sockaddr_in and, below, sockaddr_in6. The zone travels in the IPv6 structure, so
  // %4 survives the round trip.
  EXPECT_EQ(v4.Size(), 16u);
  EXPECT_EQ(TSockInfo::ToAddr(v4.Data(), v4.Size()).ToString(), "10.1.2.3");
  const TSockInfo v6(P("fe80::1%4"), 9);
  EXPECT_EQ(v6.Size(), 28u);
  EXPECT_EQ(TSockInfo::ToAddr(v6.Data(), v6.Size()).ToString(), "fe80::1%4");
  const TSockInfo g6(P("2001:db8::1"), 9);
  EXPECT_EQ(TSockInfo::ToAddr(g6.Data(), g6.Size()).ToString(), "2001:db8::1");
  EXPECT_TRUE(TSockInfo::ToAddr(v6.Data(), 8).IsUnspecified()) << "too short";
}

} // namespace
