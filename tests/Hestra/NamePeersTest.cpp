// The DNS and SNMP clients against real servers on loopback: dnsmasq for
// reverse records over UDP and TCP, net-snmp's snmpd for sysName.
#include "Hestra/dns/Hestra.Dns.Async.h"
#include "Hestra/snmp/Hestra.Snmp.Async.h"

#include "support/ProtoTestSupport.h"
#include "support/TestSupport.h"

using prototest::FreePort;
using prototest::Pump;
using prototest::TPeerProcess;
using prototest::WaitForUdpPort;

namespace {

// Three 60-character labels plus ".lab" make 186 characters. Start puts one letter in front, so
// the first label becomes 61 characters, still under the DNS limit of 63 per label. Written out in
// full, each name takes 189 bytes in a message, so three need 567 before headers are counted.
// Shortening the labels could let the answer fit and undo the truncation checks.
const std::string LongTarget = std::string(60, 'x') + "." + std::string(60, 'y') + "." + std::string(60, 'z') + ".lab";

struct TDnsmasq {
  uint16_t Port = 0;
  std::string Dir;
  std::unique_ptr<TPeerProcess> Proc;
  // Returns false both when dnsmasq is not installed and when its port does not come up in time.
  // Port stays set after the process stops, so a test can still aim at the address.
  bool Start()
  {
    const std::string exe = mrvtest::FindProgram("dnsmasq");
    if (exe.empty())
      return false;
    Dir = mrvtest::TempDir();
    Port = FreePort();
    std::vector<std::string> argv = {exe,
                                     "--keep-in-foreground",
                                     "--port=" + std::to_string(Port),
                                     "--listen-address=127.0.0.1",
                                     "--bind-interfaces",
                                     "--no-resolv",
                                     "--no-hosts",
                                     "--conf-file=/dev/null",
                                     "--pid-file=",
                                     "--log-facility=-",
                                     "--ptr-record=1.0.0.127.in-addr.arpa,printer.office.internal"};
    // When started as root, dnsmasq switches to an unprivileged account by default; this option
    // keeps it as root.
    if (mrvtest::IsRoot())
      argv.push_back("--user=root");
    // Three long names for one address: more than a 512-byte datagram holds.
    for (const char* p : {"a", "b", "c"})
      argv.push_back("--ptr-record=2.0.0.127.in-addr.arpa," + std::string(p) + LongTarget);
    Proc = std::make_unique<TPeerProcess>(argv, Dir + "/dnsmasq.log");
    return WaitForUdpPort("127.0.0.1", Port);
  }
};

// The initial values mean "nothing arrived": Rcode stays -1 unless a reply was parsed, which tells
// silence apart from a server's code 0.
struct TDnsResult {
  bool Ended = false, Succeeded = false;
  std::string Error;
  std::vector<std::string> Ptrs;
  int Rcode = -1;
  bool Truncated = false;
};

// Turns the callback-driven client into a blocking call: install handlers, send the query, then
// pump the engine until a handler sets Ended or the limit of 10000 runs out. In the latter case
// the result comes back with Ended false.
TDnsResult Ask(THestraDnsAsync& Dns, THestraAsyncEngine& Engine, const std::string& Name)
{
  TDnsResult res;
  // One handler serves both outcomes, so a failure also ends the pump. It writes into this call's
  // local result, which is why every call installs its own before querying.
  Dns.OnSuccess = Dns.OnFailure = [&](THestraDnsRequest& r) {
    res.Ended = true;
    res.Succeeded = r.Succeeded();
    res.Error = r.ErrorText;
    if (const THestraDnsMessage* m = r.FirstReply()) {
      res.Rcode = m->Rcode;
      res.Truncated = m->Flags.Contains(dfTC);
      // The search resumes at i + 1 after each hit and stops on a negative index, so records of
      // other types in the answer are skipped.
      for (int i = FindDnsRecord(m->Answers, dnsTypePTR, 0); i >= 0; i = FindDnsRecord(m->Answers, dnsTypePTR, i + 1))
        res.Ptrs.push_back(m->Answers[static_cast<size_t>(i)].Target);
    }
  };
  Dns.Query(Name, dnsTypePTR);
  Pump(
      Engine, {&Dns}, [&] { return res.Ended; }, 10000);
  // The order of records in an answer carries no meaning, so sorting lets the tests compare
  // against a fixed a, b, c list.
  std::sort(res.Ptrs.begin(), res.Ptrs.end());
  return res;
}

} // namespace

TEST(PeerDnsmasq, ReverseRecordsOverUdpAndTcp)
{
  // Declared first so that it is destroyed last, after the client and the engine the client points
  // to.
  TDnsmasq server;
  MRV_REQUIRE(server.Start(), "dnsmasq");
  THestraAsyncEngine engine;
  THestraDnsAsync dns(&engine, dmUnicast);
  dns.AddServer({HestraFamilyIPv4, "127.0.0.1", server.Port, 0});

  TDnsResult r = Ask(dns, engine, DnsReverseName("127.0.0.1"));
  ASSERT_TRUE(r.Succeeded) << r.Error;
  EXPECT_EQ(r.Ptrs, std::vector<std::string>{"printer.office.internal"});

  // The big answer is truncated over UDP; the client asks again over TCP
  // and gets all three records.
  r = Ask(dns, engine, DnsReverseName("127.0.0.2"));
  ASSERT_TRUE(r.Succeeded) << r.Error;
  EXPECT_FALSE(r.Truncated);
  EXPECT_EQ(r.Ptrs, (std::vector<std::string>{"a" + LongTarget, "b" + LongTarget, "c" + LongTarget}));

  // Without the fall-back the truncated answer stands, with fewer records.
  dns.TcpFallback = false;
  r = Ask(dns, engine, DnsReverseName("127.0.0.2"));
  ASSERT_TRUE(r.Succeeded) << r.Error;
  EXPECT_TRUE(r.Truncated);
  // How many records a truncated reply still carries is up to the server, so only the upper bound
  // is checked.
  EXPECT_LT(r.Ptrs.size(), 3u);

  // With EDNS the whole answer fits in one datagram.
  dns.EdnsPayloadSize = 4096;
  // TcpFallback is still false here, so a complete answer can only have come over UDP.
  r = Ask(dns, engine, DnsReverseName("127.0.0.2"));
  ASSERT_TRUE(r.Succeeded) << r.Error;
  EXPECT_FALSE(r.Truncated);
  EXPECT_EQ(r.Ptrs.size(), 3u);

  // An address it knows nothing about: an answer without a record.
  r = Ask(dns, engine, DnsReverseName("127.0.0.3"));
  // Success means that a reply arrived, not that the name exists; the server's verdict is in
  // Rcode.
  ASSERT_TRUE(r.Succeeded) << r.Error;
  EXPECT_TRUE(r.Ptrs.empty());
  EXPECT_NE(r.Rcode, 0);
}

TEST(PeerDnsmasq, StoppedServerLeavesTheQueryUnanswered)
{
  TDnsmasq server;
  MRV_REQUIRE(server.Start(), "dnsmasq");
  // Stopping only after a successful start ensures the port was a working one and now has no
  // listener.
  server.Proc->Stop();
  THestraAsyncEngine engine;
  THestraDnsAsync dns(&engine, dmUnicast);
  // Only the timeout is shortened. The two attempts in the expected text come from the client's
  // default, so changing that default changes the message.
  dns.Timeout = 200;
  dns.AddServer({HestraFamilyIPv4, "127.0.0.1", server.Port, 0});
  const TDnsResult r = Ask(dns, engine, DnsReverseName("127.0.0.1"));
  EXPECT_TRUE(r.Ended);
  EXPECT_FALSE(r.Succeeded);
  // A port-unreachable answer is not a reply: the attempts run out.
  EXPECT_EQ(r.Error, "DNS: no reply from 1 server(s) after 2 attempt(s)");
}

namespace {

struct TSnmpd {
  uint16_t Port = 0;
  std::string Dir;
  std::unique_ptr<TPeerProcess> Proc;
  bool Start()
  {
    const std::string exe = mrvtest::FindProgram("snmpd");
    if (exe.empty())
      return false;
    Dir = mrvtest::TempDir();
    Port = FreePort();
    // Both communities are read-only and limited to loopback. The sysName value is what the test
    // expects to read back.
    mrvtest::WriteFile(Dir + "/snmpd.conf", "rocommunity public 127.0.0.1\n"
                                            "rocommunity other 127.0.0.1\n"
                                            "sysName peer-agent\n"
                                            "sysLocation lab\n");
    // The agent stays in the foreground, so the process started here is the one that serves. -C
    // keeps the system's default configuration out, and persistent state goes to the temporary
    // directory.
    Proc = std::make_unique<TPeerProcess>(
        std::vector<std::string>{exe, "-f", "-Lo", "-C", "-c", Dir + "/snmpd.conf", "-p", Dir + "/snmpd.pid",
                                 "udp:127.0.0.1:" + std::to_string(Port)},
        Dir + "/snmpd.log", std::vector<std::string>{"SNMP_PERSISTENT_DIR=" + Dir, "MIBS="});
    return WaitForUdpPort("127.0.0.1", Port);
  }
};

// Outcome starts as soOk, so it says nothing by itself until Ended is true.
struct TSnmpResult {
  bool Ended = false, Succeeded = false;
  int ErrorStatus = -1;
  THestraSnmpOutcome Outcome = soOk;
  std::string Error;
  std::string Value;
  uint8_t Type = 0;
};

// The SNMP counterpart of Ask, with the same handler and pump arrangement.
TSnmpResult SnmpAsk(THestraSnmpAsync& Snmp, THestraAsyncEngine& Engine, const TEndpoint& Agent, const std::string& Oid)
{
  TSnmpResult res;
  Snmp.OnSuccess = Snmp.OnFailure = [&](THestraSnmpRequest& r) {
    res.Ended = true;
    res.Succeeded = r.Succeeded();
    res.ErrorStatus = r.ErrorStatus();
    res.Outcome = r.Outcome;
    res.Error = r.ErrorText;
    THestraSnmpVarBindArray binds;
    r.GetVarBinds(binds);
    // A request without a response leaves no bindings, so Value stays empty and Type 0. Get asks
    // for one object, so the first binding is the whole answer.
    if (!binds.empty()) {
      res.Value = SnmpValueToText(binds[0]);
      res.Type = binds[0].ValueType;
    }
  };
  Snmp.Get(Agent, Oid);
  Pump(
      Engine, {&Snmp}, [&] { return res.Ended; }, 10000);
  return res;
}

} // namespace

TEST(PeerSnmpd, SysNameOverVersion1And2c)
{
  TSnmpd agent;
  MRV_REQUIRE(agent.Start(), "snmpd");
  const TEndpoint ep{HestraFamilyIPv4, "127.0.0.1", agent.Port, 0};
  THestraAsyncEngine engine;
  THestraSnmpAsync snmp(&engine);
  snmp.Timeout = 1000;
  // A single attempt keeps the unanswered requests below to one timeout each, and it is the count
  // quoted in the expected error text.
  snmp.Attempts = 1;
  for (THestraSnmpVersion v : {svV1, svV2c}) {
    snmp.Version = v;
    // Set on each pass because the previous one ends with the wrong community.
    snmp.Community = "public";
    TSnmpResult r = SnmpAsk(snmp, engine, ep, "1.3.6.1.2.1.1.5.0");
    ASSERT_TRUE(r.Succeeded) << r.Error;
    EXPECT_EQ(r.Outcome, soOk);
    EXPECT_EQ(r.ErrorStatus, 0);
    EXPECT_EQ(r.Value, "peer-agent");
    EXPECT_EQ(r.Type, snmpTagOctetString);

    // A community the agent does not know: it stays silent.
    snmp.Community = "wrong";
    r = SnmpAsk(snmp, engine, ep, "1.3.6.1.2.1.1.5.0");
    EXPECT_FALSE(r.Succeeded);
    EXPECT_EQ(r.Outcome, soTimeout);
    EXPECT_EQ(r.Error, "SNMP: no response from 127.0.0.1 after 1 attempt(s)");
  }
  // An object the agent does not have: an error status under SNMPv1, an
  // exception value under SNMPv2c.
  snmp.Community = "other";
  snmp.Version = svV1;
  TSnmpResult r = SnmpAsk(snmp, engine, ep, "1.3.6.1.2.1.1.99.0");
  ASSERT_TRUE(r.Succeeded) << r.Error;
  // The agent did answer, so the request succeeds while Outcome reports the error. Status 2 is
  // noSuchName.
  EXPECT_EQ(r.Outcome, soErrorStatus);
  EXPECT_EQ(r.ErrorStatus, 2);
  EXPECT_EQ(r.Error, "agent returned noSuchName");
  snmp.Version = svV2c;
  r = SnmpAsk(snmp, engine, ep, "1.3.6.1.2.1.1.99.0");
  ASSERT_TRUE(r.Succeeded) << r.Error;
  // Under SNMPv2c the status stays 0 and the exception sits in the binding itself, so it shows up
  // as the text of Value.
  EXPECT_EQ(r.ErrorStatus, 0);
  EXPECT_EQ(r.Value, "noSuchObject");
}
