// The name probes: which name wins, what is made of names from the network,
// and the batch's time budget, against datagram peers on loopback.
#include "Base/Base.Tick.h"
#include "Core/Core.ThreadPool.h"
#include "Hestra/dns/Hestra.Dns.Async.h"
#include "Hestra/snmp/Hestra.Snmp.Protocol.h"
#include "Hestra/sys/Hestra.Async.h"

#include "support/ProtoTestSupport.h"
#include "support/TestSupport.h"

#include <atomic>
#include <thread>

using prototest::NodeStatusAnswer;
using prototest::PtrAnswer;
using prototest::SnmpAnswer;
using prototest::TFakeUdpPeer;

TEST(NameProbeText, NamesFromTheNetworkAreMadeSafe)
{
  // Each pair is the raw text and the name expected from it. White space and control characters,
  // U+2028 included, become one space per run and are trimmed at both ends, while bidirectional
  // controls and U+FEFF vanish without leaving a space. Each byte that fits no valid UTF-8
  // sequence becomes its own U+FFFD, so the three bytes ED A0 80 give three of them. Some literals
  // are split because a hex escape swallows following hex digits: "\x7fb" would not be 7F and then
  // b.
  const std::pair<std::string, std::string> cases[] = {
      {"KITCHEN-PC     ", "KITCHEN-PC"},
      {"  living\troom\r\n tv \x01", "living room tv"},
      {"a\x7f"
       "b",
       "a b"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},     // valid UTF-8 stays
      {"bad\xC3(x", "bad\xEF\xBF\xBD(x"}, // a cut sequence
      {"\xC0\xAF"
       "over",
       "\xEF\xBF\xBD\xEF\xBF\xBD"
       "over"}, // an overlong form
      {"sur\xED\xA0\x80", "sur\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"c1\xC2\x85"
       "x",
       "c1 x"}, // a C1 control (NEL)
      {"line\xE2\x80\xA8"
       "sep",
       "line sep"},
      {std::string("nul\0inside", 10), "nul inside"},
      {"\x1b[31mred\x1b[0m", "[31mred [0m"},
      {"", ""},
      {"\x01\x02 \x03", ""},
      // Bidirectional formatting controls and U+FEFF would reorder or hide
      // the text around them.
      {"evil\xE2\x80\xAEtxt.local", "eviltxt.local"},
      {"\xEF\xBB\xBF"
       "bom\xE2\x80\x8E"
       "lrm\xE2\x80\x8F"
       "rlm",
       "bomlrmrlm"},
      {"a\xE2\x80\xAA\xE2\x80\xAB"
       "b\xE2\x80\xAC\xE2\x80\xAD"
       "c",
       "abc"},
      {"x\xE2\x81\xA6\xE2\x81\xA7\xE2\x81\xA8y\xE2\x81\xA9", "xy"},
      {"\xE2\x80\xAE \xE2\x80\xAE", ""},
  };
  for (const auto& [in, out] : cases)
    EXPECT_EQ(SafeDeviceName(in), out) << in;
  // One-byte characters let the cut land exactly on the limit, so equality can be asked for here;
  // the two-byte text below can only be held to "at most".
  const std::string longName(400, 'n');
  EXPECT_EQ(SafeDeviceName(longName).size(), MaxDeviceNameBytes);
  // The cap never splits a character.
  std::string wide;
  // 200 characters of two bytes make 400 bytes. Half a character at the cut would leave an odd
  // length or add a three-byte U+FFFD.
  for (int i = 0; i < 200; ++i)
    wide += "\xC3\xA9";
  const std::string capped = SafeDeviceName(wide);
  EXPECT_LE(capped.size(), MaxDeviceNameBytes);
  EXPECT_EQ(capped.size() % 2, 0u);
  // Cleaning an already cleaned name must change nothing, so a name that passes through twice
  // stays the same.
  EXPECT_EQ(SafeDeviceName(capped), capped);
}

TEST(NameProbeText, PageTitlesAndWebStatuses)
{
  // Titles are cut at 32 characters, counted after entities are decoded: 33 times &amp; gives 32
  // ampersands, not the first 32 bytes of markup. The last case shows that characters are counted
  // and not bytes, as its expected title is longer than 32 bytes. An unknown entity or a lone &
  // stays as written, a > inside a quoted attribute does not end the tag, and a title without its
  // end tag gives nothing.
  const std::pair<std::string, std::string> cases[] = {
      {"<html><head><title>Router Login</title></head>", "Router Login"},
      {"<TITLE>  Upper  </TITLE>", "Upper"},
      {"<Title>Mixed</tItLe>", "Mixed"},
      {"<title>This title is longer than thirty-two characters</title>", "This title is longer than thirty"},
      {"<title>no end", ""},
      {"no title at all", ""},
      {"<title lang=en>with attributes</title>", "with attributes"},
      {"<title id=\"a>b\" >quoted</title >", "quoted"},
      {"<titles>not a title</titles><title>real</title>", "real"},
      {"<title>Caf&eacute; &amp; Bar</title>", "Caf\xC3\xA9 & Bar"},
      {"<title>&#x41;&#66;&lt;&bogus;&</title>", "AB<&bogus;&"},
      {"<title>&amp;&amp;&amp;&amp;&amp;&amp;&amp;&amp;&amp;&amp;&amp;&amp;&amp;&amp;&amp;&amp;&amp;&amp;&amp;&amp;"
       "&amp;&amp;&amp;&amp;&amp;&amp;&amp;&amp;&amp;&amp;&amp;&amp;&amp;&amp;</title>",
       std::string(32, '&')},
      {"<title>Caf\xC3\xA9 "
       "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9"
       "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3"
       "\xA9"
       "\xC3\xA9\xC3\xA9</title>",
       "Caf\xC3\xA9 \xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9"
       "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3"
       "\xA9\xC3\xA9"},
  };
  for (const auto& [body, title] : cases)
    EXPECT_EQ(ExtractTitle(body), title) << body;
  // Only the start of a body is searched. This title element takes 18 bytes and would end at byte
  // 8198, which is too far; the next one takes 17, ends at 8187 and is still found.
  EXPECT_EQ(ExtractTitle(std::string(8180, ' ') + "<title>cut</title>"), "");
  EXPECT_EQ(ExtractTitle(std::string(8170, ' ') + "<title>in</title>"), "in");
  // A redirect or a request to log in (401) also proves that a web server is there, so these count
  // like 200, whereas 304, 403 and 404 do not.
  for (int s : {200, 301, 302, 303, 307, 401})
    EXPECT_TRUE(IsWebStatus(s)) << s;
  for (int s : {0, 204, 304, 403, 404, 500})
    EXPECT_FALSE(IsWebStatus(s)) << s;
  // Escapes in DNS names are decimal, so \032 is a space (0x20) and \009 a tab. Decoding can
  // therefore bring control characters back, which is why the cleaning has to come after it, as in
  // the next check.
  EXPECT_EQ(DnsNameForDisplay("living\\032room.local"), "living room.local");
  EXPECT_EQ(SafeDeviceName(DnsNameForDisplay("bad\\009tab\\.local")), "bad tab.local");
}

TEST(NameProbeBatch, WebResultAndDnsNameFollowTheirTables)
{
  TProbeBatch b;
  uint16_t port = 1;
  // Both outputs start with junk to show that a call without a result clears them and does not
  // leave old values behind.
  std::string title = "x";
  EXPECT_FALSE(b.GetWebResult(port, title));
  EXPECT_EQ(port, 0);
  EXPECT_EQ(title, "");
  // 301 on port 80 and 200 with a title on 8080: port 80, no title.
  b.HttpStatus[0] = 301;
  // Slot 0 of the web results belongs to port 80 and slot 2 to port 8080; the same index ties a
  // status to its title.
  b.HttpStatus[2] = 200;
  b.HttpTitles[2] = "Camera";
  EXPECT_TRUE(b.GetWebResult(port, title));
  EXPECT_EQ(port, 80);
  EXPECT_EQ(title, "");
  // The title from 8080 must not be borrowed: port 80 won and has none, so the web result offers
  // no name at all.
  EXPECT_EQ(b.PreferredName(), "");
  // 404 is no web status, so port 80 drops out and 8080 supplies both the port and the title.
  b.HttpStatus[0] = 404;
  EXPECT_TRUE(b.GetWebResult(port, title));
  EXPECT_EQ(port, 8080);
  EXPECT_EQ(b.PreferredName(), "Camera");
  // The second DNS slot counts while the first is empty, and a DNS name beats a page title. Names
  // set earlier stay in place through the rest of this test, so each new winner has beaten those
  // before it.
  b.DnsNames[1] = "second";
  EXPECT_EQ(b.PreferredName(), "second");
  b.DnsNames[0] = "first";
  EXPECT_EQ(b.BestDnsName(), "first");
  b.SnmpName = "snmp";
  b.LlmnrName = "llmnr";
  b.MdnsName = "mdns";
  EXPECT_EQ(b.PreferredName(), "mdns");
  b.NetBiosName = "NETBIOS";
  EXPECT_EQ(b.PreferredName(), "NETBIOS");
}

namespace {

// Fake peers serviced on a thread of their own while the batch runs.
class TPeerLoop {
public:
  // The peers are borrowed, not owned: they must outlive the loop, and until Join returns they
  // belong to its thread.
  explicit TPeerLoop(std::vector<TFakeUdpPeer*> Peers) : FPeers(std::move(Peers))
  {
    // The thread starts in the constructor's body, when the stop flag and the peer list it reads
    // are already initialised.
    FThread = std::thread([this] {
      while (!FStop) {
        for (auto* p : FPeers)
          p->Drain();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
    });
  }
  // Destroying a std::thread that is still joinable ends the process, so the destructor joins even
  // when a test leaves early.
  ~TPeerLoop() { Join(); }
  void Join()
  {
    // The flag is set before the join, or the thread would never leave its loop. The joinable
    // check makes a second call harmless, which is needed because Run joins and the destructor
    // then does so again.
    FStop = true;
    if (FThread.joinable())
      FThread.join();
  }

private:
  std::vector<TFakeUdpPeer*> FPeers;
  std::atomic<bool> FStop{false};
  std::thread FThread;
};

// Four peers that play one device. Each answers only when its text is set, so an empty string
// means silence on that protocol. The handlers run on the peer loop's thread and read these
// strings there, so a test must fill them in before Run. They also capture this, so the object has
// to stay where it was built.
struct TLoopbackDevice {
  TFakeUdpPeer NetBios, Mdns, Dns, Snmp;
  std::string NetBiosName, MdnsTarget, MdnsOwner, DnsTarget, SnmpValue;

  TLoopbackDevice()
  {
    NetBios.OnDatagram = [this](TFakeUdpPeer& self, const TFakeUdpPeer::TReceived& got) {
      // The reply repeats the request's transaction ID, taken from its first two bytes with the
      // high byte first: 0x12 0x34 gives 0x1234. A group name is listed ahead of the device's own,
      // so a probe that simply took the first entry would report GROUP.
      if (!NetBiosName.empty())
        self.Reply(got.From, NodeStatusAnswer(static_cast<uint16_t>(got.Data[0] << 8 | got.Data[1]),
                                              {{"GROUP" + std::string(1, '\0'), 0x8000},
                                               {NetBiosName + std::string(1, '\0'), 0x0400}}));
    };
    Mdns.OnDatagram = [this](TFakeUdpPeer& self, const TFakeUdpPeer::TReceived& got) {
      if (MdnsTarget.empty())
        return;
      THestraDnsMessage m;
      m.Decode(PtrAnswer(got.Data, MdnsTarget));
      // Changing the owner name after the answer is built yields a well-formed reply to the right
      // query that speaks of another address.
      if (!MdnsOwner.empty())
        m.Answers[0].Name = MdnsOwner;
      self.Reply(got.From, m.Encode());
    };
    Dns.OnDatagram = [this](TFakeUdpPeer& self, const TFakeUdpPeer::TReceived& got) {
      if (!DnsTarget.empty())
        self.Reply(got.From, PtrAnswer(got.Data, DnsTarget));
    };
    Snmp.OnDatagram = [this](TFakeUdpPeer& self, const TFakeUdpPeer::TReceived& got) {
      if (!SnmpValue.empty())
        self.Reply(got.From, SnmpAnswer(got.Data, SnmpValue));
    };
  }

  // Runs the batch against these peers; the time it took in ms.
  uint64_t Run(TProbeBatch& Batch, bool WithDnsServer = true, int BudgetMs = NameProbeBudgetMs)
  {
    // The peers' ports replace the batch's own before Start, so the probes go to loopback and not
    // to the protocols' usual ports.
    Batch.Ports.NetBios = NetBios.Ep.Port;
    Batch.Ports.Mdns = Mdns.Ep.Port;
    Batch.Ports.Dns = Dns.Ep.Port;
    Batch.Ports.Snmp = Snmp.Ep.Port;
    TRouteInfo local; // the computer itself: no LLMNR
    std::vector<TIPAddr> servers;
    if (WithDnsServer)
      servers.push_back(TIPAddr::Parse("127.0.0.1"));
    // The peers are serviced before the batch starts, so no time-out runs while nobody is there to
    // answer.
    TPeerLoop loop({&NetBios, &Mdns, &Dns, &Snmp});
    const uint64_t t0 = GetTickCount64();
    Batch.Start(TIPAddr::Parse("127.0.0.1"), false, local, servers);
    // The wait callback really sleeps, since both the time-outs and the measured time depend on
    // the real clock.
    RunProbeBatch(
        Batch, BudgetMs, [] { return false; },
        [](int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); });
    // The time is taken before the join, so winding down the peer thread does not count. Once
    // joined, the test may read what the peers received without a lock.
    const uint64_t took = GetTickCount64() - t0;
    loop.Join();
    return took;
  }
};

} // namespace

TEST(NameProbeBatch, NetBiosNameWinsWithoutItsPadding)
{
  TLoopbackDevice dev;
  dev.NetBiosName = "KITCHEN-PC";
  dev.MdnsTarget = "kitchen.local";
  dev.SnmpValue = "kitchen-snmp";
  dev.DnsTarget = "kitchen.lab.internal";
  TProbeBatch b;
  dev.Run(b);
  EXPECT_EQ(b.NetBiosName, "KITCHEN-PC");
  EXPECT_EQ(b.MdnsName, "kitchen.local");
  EXPECT_EQ(b.SnmpName, "kitchen-snmp");
  // Of the unicast DNS name only the first label is kept, whereas the mDNS name above keeps its
  // .local.
  EXPECT_EQ(b.DnsNames[0], "kitchen");
  EXPECT_EQ(b.PreferredName(), "KITCHEN-PC");
  EXPECT_EQ(b.Llmnr, nullptr) << "no LLMNR off the link";
  EXPECT_EQ(b.Http, nullptr) << "no web probes without a ping answer";
  ASSERT_EQ(dev.Mdns.Received.size(), 1u);
  THestraDnsMessage q;
  ASSERT_EQ(q.Decode(dev.Mdns.Received[0].Data), dpeNone);
  EXPECT_EQ(q.Questions[0].Name, "1.0.0.127.in-addr.arpa");
  EXPECT_EQ(q.Questions[0].QType, dnsTypePTR);
}

TEST(NameProbeBatch, OnlyARecordForTheAskedAddressNamesTheDevice)
{
  TLoopbackDevice dev;
  // The mDNS answer is about another address; the unicast DNS answer has
  // the three labels printer, office, internal.
  dev.MdnsTarget = "impostor.local";
  dev.MdnsOwner = "9.9.9.10.in-addr.arpa";
  dev.DnsTarget = "printer.office.internal";
  TProbeBatch b;
  dev.Run(b);
  EXPECT_EQ(b.MdnsName, "");
  EXPECT_EQ(b.DnsNames[0], "printer");
  EXPECT_EQ(b.PreferredName(), "printer");
}

TEST(NameProbeText, SysNameIsTextWhenItIsUtf8)
{
  const std::pair<std::string, std::string> cases[] = {
      {"B\xC3\xBCro-Drucker", "B\xC3\xBCro-Drucker"},
      {"plain", "plain"},
      {"\xFF\x01", "ff01"}, // not UTF-8: the hex form
      {"", ""},
  };
  for (const auto& [value, text] : cases) {
    THestraSnmpVarBind bind;
    bind.ValueType = snmpTagOctetString;
    bind.Value.assign(value.begin(), value.end());
    EXPECT_EQ(SnmpNameText(bind), text) << value;
  }
  // A value that is no octet string is shown by its type: the integer byte 0x2A reads as decimal
  // 42, not as the hex form or as the character it encodes.
  THestraSnmpVarBind number;
  number.ValueType = snmpTagInteger;
  number.Value = {0x2A};
  EXPECT_EQ(SnmpNameText(number), "42");
}

TEST(NameProbeBatch, AUtf8SysNameNamesTheDevice)
{
  TLoopbackDevice dev;
  // The name ends in U+202E, a bidirectional control that must go, while the two-byte ü in the
  // middle must survive.
  dev.SnmpValue = "B\xC3\xBCro-Drucker\xE2\x80\xAE";
  TProbeBatch b;
  dev.Run(b, false);
  EXPECT_EQ(b.SnmpName, "B\xC3\xBCro-Drucker");
}

TEST(NameProbeBatch, HostileNamesAreMadeSafeBeforeTheyAreChosen)
{
  TLoopbackDevice dev;
  dev.SnmpValue = "\r\n\t";
  // The doubled backslashes put decimal DNS escapes into the name: \010 is a line feed, \013 a
  // carriage return and \000 a NUL. The last two are neighbours and shrink to one space. The SNMP
  // value above is nothing but white space, so it ends up empty and must not count as a name.
  dev.MdnsTarget = "evil\\010name\\013\\000.local";
  TProbeBatch b;
  dev.Run(b, false);
  EXPECT_EQ(b.Dns[0], nullptr) << "no DNS manager without servers";
  EXPECT_EQ(b.SnmpName, "");
  EXPECT_EQ(b.MdnsName, "evil name .local");
  EXPECT_EQ(b.PreferredName(), "evil name .local");
}

TEST(NameProbeBatch, ASilentDeviceStaysUnnamedAndTheBudgetHolds)
{
  TLoopbackDevice dev;
  TProbeBatch b;
  const uint64_t took = dev.Run(b);
  EXPECT_EQ(b.PreferredName(), "");
  EXPECT_LT(took, 3000u) << "every probe ends by its own time-out";
  // Two DNS attempts of 500 ms take about 1000 ms; the lower bound leaves room for a coarse clock.
  EXPECT_GE(took, 900u);
  EXPECT_EQ(dev.NetBios.Received.size(), 1u);
  EXPECT_EQ(dev.Snmp.Received.size(), 1u);
  EXPECT_EQ(dev.Dns.Received.size(), 2u) << "two attempts of 500 ms";

  // A budget shorter than the probes' time-outs stops the batch.
  TProbeBatch cut;
  // 600 ms is well below the second or so that the silent DNS server costs, so passing shows that
  // the budget ended the batch. The peers keep what they received, so the counts above had to be
  // checked before this second run.
  const uint64_t t = dev.Run(cut, true, 200);
  EXPECT_LT(t, 600u);
  EXPECT_EQ(cut.PreferredName(), "");
}

TEST(NameProbeBatch, WhichProbesAreAsked)
{
  struct TCase {
    std::string Target;
    uint8_t Kind;
    std::string Source;
    bool Ping;
    size_t Servers;
    bool Llmnr, Http;
    int DnsManagers;
  };
  // Only the choice is looked at: the batch is never serviced, so nothing
  // is sent (and the addresses are loopback ones all the same).
  const TCase cases[] = {
      {"127.0.0.2", rkOnLink, "127.0.0.1", true, 3, true, true, 2},
      {"127.0.0.3", rkGateway, "127.0.0.1", true, 1, false, true, 1}, // behind a router
      {"::1", rkOnLink, "::1", false, 0, false, false, 0},
      {"127.0.0.2", rkOnLink, "0.0.0.0", false, 0, false, false, 0}, // no source address
  };
  for (const auto& c : cases) {
    TRouteInfo route;
    route.Kind = c.Kind;
    route.Source = TIPAddr::Parse(c.Source);
    std::vector<TIPAddr> servers(c.Servers, TIPAddr::Parse("127.0.0.1"));
    TProbeBatch b;
    b.Start(TIPAddr::Parse(c.Target), c.Ping, route, servers);
    EXPECT_EQ(b.Llmnr != nullptr, c.Llmnr) << c.Target;
    EXPECT_EQ(b.Http != nullptr, c.Http) << c.Target;
    EXPECT_EQ((b.Dns[0] != nullptr) + (b.Dns[1] != nullptr), c.DnsManagers) << c.Target;
    // These three probes are made in each case, whatever the route, the ping answer or the
    // servers.
    EXPECT_NE(b.NetBios, nullptr);
    EXPECT_NE(b.Mdns, nullptr);
    EXPECT_NE(b.Snmp, nullptr);
    EXPECT_EQ(b.Engine->HandleCount(), 0) << "nothing opened before the first service";
  }
}
