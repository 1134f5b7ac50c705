// The SNMP client and the NetBIOS node-status client against datagram peers
// of the test's own on loopback.
#include "Hestra/netbios/Hestra.NetBios.Async.h"
#include "Hestra/snmp/Hestra.Snmp.Async.h"

#include "support/ProtoTestSupport.h"
#include "support/TestSupport.h"

#include <cstring>

using prototest::Hex;
using prototest::NodeStatusAnswer;
using prototest::Pump;
using prototest::SnmpAnswer;
using prototest::TFakeUdpPeer;

namespace {

// What the completion callback copies out of a request. Outcome starts as soOk, so it means
// nothing until Ended is true.
struct TSnmpOutcome {
  bool Ended = false, Succeeded = false;
  THestraSnmpOutcome Outcome = soOk;
  std::string Error, Value;
  uint64_t At = 0;
};

// Success and failure share one callback, so a test waits for Ended and then looks at Succeeded. O
// is captured by reference and must be alive whenever a request of M can end.
void Watch(THestraSnmpAsync& M, TSnmpOutcome& O)
{
  M.OnSuccess = M.OnFailure = [&O](THestraSnmpRequest& r) {
    O.Ended = true;
    O.Succeeded = r.Succeeded();
    O.Outcome = r.Outcome;
    O.Error = r.ErrorText;
    THestraSnmpVarBindArray b;
    r.GetVarBinds(b);
    // Just the first binding is kept; a request that ends without bindings leaves the text empty.
    O.Value = b.empty() ? "" : SnmpValueToText(b[0]);
    O.At = GetTickCount64();
  };
}

} // namespace

TEST(SnmpClient, SilentAgentGetsTheSameDatagramTwiceFromTwoSockets)
{
  TFakeUdpPeer agent;
  THestraAsyncEngine engine;
  THestraSnmpAsync snmp(&engine);
  // This is the time for one attempt. The number of attempts keeps its default, which the error
  // text below shows to be 2.
  snmp.Timeout = 150;
  TSnmpOutcome o;
  Watch(snmp, o);
  const uint64_t t0 = GetTickCount64();
  snmp.Get(agent.Ep, "1.3.6.1.2.1.1.5.0");
  ASSERT_TRUE(Pump(
      engine, {&snmp}, [&] { return o.Ended; }, 3000, [&] { agent.Drain(); }));
  EXPECT_FALSE(o.Succeeded);
  EXPECT_EQ(o.Outcome, soTimeout);
  EXPECT_EQ(o.Error, "SNMP: no response from 127.0.0.1 after 2 attempt(s)");
  ASSERT_EQ(agent.Received.size(), 2u);
  // Equal octets mean that the retry repeats the request-id too, while the differing source port
  // shows that it went out through a new socket.
  EXPECT_EQ(agent.Received[0].Data, agent.Received[1].Data);
  EXPECT_NE(agent.Received[0].From.Port, agent.Received[1].From.Port);
  // Two attempts of 150 ms make 300 ms; 5 ms are allowed for the coarseness of the tick count.
  EXPECT_GE(o.At - t0, 295u);
  THestraSnmpMessage m;
  ASSERT_EQ(m.Decode(agent.Received[0].Data.data(), agent.Received[0].Data.size()), speNone);
  // Version and community were not set on the client, so these are its defaults. A Get carries a
  // NULL value beside the name.
  EXPECT_EQ(m.Version, svV2c);
  EXPECT_EQ(m.Community, "public");
  EXPECT_GE(m.RequestId, 0);
  ASSERT_EQ(m.VarBinds.size(), 1u);
  EXPECT_EQ(m.VarBinds[0].Oid, "1.3.6.1.2.1.1.5.0");
  EXPECT_EQ(m.VarBinds[0].ValueType, snmpTagNull);
}

TEST(SnmpClient, OnlyAMatchingResponseFromTheAgentCounts)
{
  // The second address lets a well-formed answer with the right id differ from the agent's in its
  // source alone.
  TFakeUdpPeer agent("127.0.0.1"), stranger("127.0.0.2");
  // Four answers that must be ignored go out before the one that counts, so accepting any of them
  // would change the outcome. The four octets 30 03 02 01 announce three octets of content and
  // hold two. The last answer carries error status 2, noSuchName.
  agent.OnDatagram = [&](TFakeUdpPeer& self, const TFakeUdpPeer::TReceived& got) {
    self.Reply(got.From, SnmpAnswer(got.Data, "wrong-id", 1));
    self.Reply(got.From, SnmpAnswer(got.Data, "wrong-version", 0, 0, svV2c));
    stranger.Reply(got.From, SnmpAnswer(got.Data, "stranger"));
    self.Reply(got.From, TBytes{0x30, 0x03, 0x02, 0x01});
    self.Reply(got.From, SnmpAnswer(got.Data, "", 0, 2));
  };
  THestraAsyncEngine engine;
  THestraSnmpAsync snmp(&engine);
  // The request goes out as SNMPv1, which is what makes the svV2c answer above a mismatch.
  snmp.Version = svV1;
  snmp.Attempts = 1;
  TSnmpOutcome o;
  Watch(snmp, o);
  snmp.Get(agent.Ep, "1.3.6.1.2.1.1.5.0");
  ASSERT_TRUE(Pump(
      engine, {&snmp}, [&] { return o.Ended; }, 3000, [&] { agent.Drain(); }));
  // An error status from the agent is still a completed exchange: Succeeded is true, and Outcome
  // tells that the agent refused.
  EXPECT_TRUE(o.Succeeded);
  EXPECT_EQ(o.Outcome, soErrorStatus);
  EXPECT_EQ(o.Error, "agent returned noSuchName");
  EXPECT_EQ(agent.Received.size(), 1u);
}

TEST(SnmpClient, SettingsErrorsFailWithoutSending)
{
  TFakeUdpPeer agent;
  THestraAsyncEngine engine;
  struct TCase {
    std::function<void(THestraSnmpAsync&)> Set;
    THestraSnmpPduType Pdu;
    std::string Error;
  };
  const TCase cases[] = {
      {[](THestraSnmpAsync& s) { s.Timeout = 0; }, pduGetRequest,
       "SNMP: Timeout must be positive, not 0 -- 0 does not mean \"wait forever\""},
      {[](THestraSnmpAsync& s) { s.Version = svV1; }, pduGetBulkRequest, "SNMP: GetBulkRequest needs SNMPv2c or v3"},
      {[](THestraSnmpAsync& s) { s.Version = svV3; }, pduGetRequest,
       "SNMP: SNMPv3 needs the user security model, which is not available"},
  };
  // Send does not throw for these settings: the failure arrives through the callback, with
  // soMalformed as its outcome. Each row gets a new client so that one bad setting cannot reach
  // the next.
  for (const auto& c : cases) {
    THestraSnmpAsync snmp(&engine);
    c.Set(snmp);
    TSnmpOutcome o;
    Watch(snmp, o);
    snmp.Send(agent.Ep, c.Pdu, {"1.3.6.1.2.1.1.5.0"});
    ASSERT_TRUE(Pump(
        engine, {&snmp}, [&] { return o.Ended; }, 500, [&] { agent.Drain(); }));
    EXPECT_FALSE(o.Succeeded);
    EXPECT_EQ(o.Outcome, soMalformed);
    EXPECT_EQ(o.Error, c.Error);
  }
  // The agent was drained during each Pump above, so a datagram sent by one of the rows would show
  // up here.
  EXPECT_TRUE(agent.Received.empty());
  THestraSnmpAsync snmp(&engine);
  // A malformed OID is handled differently: Get itself throws, and no request stays behind as
  // pending.
  EXPECT_THROW(snmp.Get(agent.Ep, "1.3..6"), EHestraException);
  EXPECT_EQ(snmp.PendingCount(), 0);
}

namespace {

// Appends the suffix as a real character, also when it is 0. Writing "PC\0" as a literal would not
// work, because the conversion to std::string stops at the NUL.
std::string N(const std::string& Name, uint8_t Suffix)
{
  return Name + static_cast<char>(Suffix);
}

} // namespace

TEST(NetBiosCodec, RequestBytesAndAnswerTable)
{
  uint8_t p[NetBiosNodeStatusRequestSize];
  BuildNodeStatusRequest(0xABCD, p);
  // The id stands first in network byte order, then zero flags, a question count of 1 and three
  // zero counts.
  EXPECT_EQ(prototest::ToHex(TBytes(p, p + 12)), "abcd00000001000000000000");
  // The length 0x20 announces 32 letters, two for each of 16 octets, with 'A' added to each half.
  // The wildcard '*' is 0x2A and becomes "CK"; 15 NULs become 30 times 'A'. The literal is split
  // because \x20 would otherwise swallow the C as a hex digit.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(p + 12), 34), "\x20"
                                                              "CK" +
                                                                  std::string(30, 'A') + std::string(1, '\0'));
  EXPECT_EQ(prototest::ToHex(TBytes(p + 46, p + 50)), "00210001");

  struct TCase {
    const char* What;
    TBytes Data;
    THestraNetBiosStatus Status;
    std::string Workstation;
  };
  // The workstation is the unique name with suffix 0x00. Flag 0x8000 marks a group, so WORKGROUP
  // is passed over although it comes first. The 56 zero octets also carry the wrong id, yet the
  // result is nbsTooShort: the length is checked before the id.
  const TCase cases[] = {
      {"a host name padded with spaces",
       NodeStatusAnswer(
           7, {{N("WORKGROUP", 0x00), 0x8400}, {N("KITCHEN-PC12", 0x20), 0x0400}, {N("KITCHEN-PC12", 0x00), 0x0400}}),
       nbsOk, "KITCHEN-PC12"},
      {"only group names and other suffixes", NodeStatusAnswer(7, {{N("WORKGROUP", 0x00), 0x8400}, {N("PC", 0x20), 0}}),
       nbsOk, ""},
      {"no names", NodeStatusAnswer(7, {}), nbsNoAnswer, ""},
      {"RDLENGTH short of the names", NodeStatusAnswer(7, {{N("PC", 0), 0}, {N("PC", 0x20), 0}}, true, 0, -25),
       nbsMalformed, ""},
      {"wrong id", NodeStatusAnswer(8, {{N("PC", 0), 0}}), nbsWrongId, ""},
      {"error code", NodeStatusAnswer(7, {{N("PC", 0), 0}}, true, 3), nbsErrorCode, ""},
      {"too short", TBytes(56, 0), nbsTooShort, ""},
  };
  for (const auto& c : cases) {
    THestraNetBiosReply r;
    EXPECT_EQ(ParseNodeStatusReply(c.Data.data(), c.Data.size(), 7, r), c.Status) << c.What;
    EXPECT_EQ(FindNetBiosName(r, 0x00, false), c.Workstation) << c.What;
    // A reply that is not nbsOk leaves no entries, so a caller cannot pick up a half-read table.
    if (c.Status != nbsOk) {
      EXPECT_TRUE(r.Entries.empty()) << c.What;
    }
  }
  THestraNetBiosReply r;
  TBytes exact = NodeStatusAnswer(7, {{N("PC", 0), 0}}, false);
  // 12 octets of header, 34 of name, 10 for type, class, TTL and RDLENGTH and 1 for the count make
  // 57; an entry adds 15 of name, 1 of suffix and 2 of flags.
  ASSERT_EQ(exact.size(), 57u + 18);
  ASSERT_EQ(ParseNodeStatusReply(exact.data(), exact.size(), 7, r), nbsOk);
  // An answer that ends right after the names is still accepted, and the address then stays zero.
  EXPECT_EQ(r.Mac, (std::array<uint8_t, 6>{}));
  TBytes withMac = NodeStatusAnswer(7, {{N("PC", 0), 0}});
  ASSERT_EQ(ParseNodeStatusReply(withMac.data(), withMac.size(), 7, r), nbsOk);
  EXPECT_EQ(r.Mac, (std::array<uint8_t, 6>{0x02, 0x31, 0x07, 0x00, 0x00, 0x29}));
  // PC is a unique name, so asking for a group with the same suffix finds nothing.
  EXPECT_EQ(FindNetBiosName(r, 0x00, true), "");
}

TEST(NetBiosClient, IgnoresStrangersAndWrongIdsAndStopsAtAnError)
{
  TFakeUdpPeer device("127.0.0.1"), stranger("127.0.0.2");
  std::function<void(TFakeUdpPeer&, const TFakeUdpPeer::TReceived&)> answer;
  // The callback looks up answer at the time of the call, so each phase below can change the
  // device's behaviour by assigning a new function.
  device.OnDatagram = [&](TFakeUdpPeer& self, const TFakeUdpPeer::TReceived& got) { answer(self, got); };
  THestraAsyncEngine engine;
  THestraNetBiosAsync nb(&engine);
  nb.Timeout = 300;
  bool ended = false;
  THestraNetBiosStatus status = nbsNone;
  std::string name;
  uint64_t at = 0;
  int completions = 0;
  nb.OnComplete = [&](THestraNetBiosRequest& r) {
    ended = true;
    ++completions;
    status = r.Status;
    name = r.WorkstationName();
    at = GetTickCount64();
  };
  auto idOf = [](const TBytes& q) { return static_cast<uint16_t>(q[0] << 8 | q[1]); };

  // A good answer from a stranger and one with the wrong id: ignored; the
  // request runs to its deadline.
  answer = [&](TFakeUdpPeer& self, const TFakeUdpPeer::TReceived& got) {
    stranger.Reply(got.From, NodeStatusAnswer(idOf(got.Data), {{N("IMPOSTOR", 0), 0}}));
    // Flipping the lowest bit gives an id that is certain to differ from the one asked for.
    self.Reply(got.From, NodeStatusAnswer(idOf(got.Data) ^ 1, {{N("WRONG", 0), 0}}));
  };
  uint64_t t0 = GetTickCount64();
  nb.NodeStatus(device.Ep);
  ASSERT_TRUE(Pump(
      engine, {&nb}, [&] { return ended; }, 2000, [&] { device.Drain(); }));
  // At the deadline the request reports the problem it last saw from the device. The stranger's
  // good answer leaves no trace, not even a name.
  EXPECT_EQ(status, nbsWrongId);
  EXPECT_EQ(name, "");
  EXPECT_GE(at - t0, 295u);
  ASSERT_EQ(device.Received.size(), 1u);
  EXPECT_EQ(device.Received[0].Data.size(), 50u);

  // RCODE 3 ends the request at once; a malformed table waits for more.
  ended = false;
  answer = [&](TFakeUdpPeer& self, const TFakeUdpPeer::TReceived& got) {
    self.Reply(got.From, NodeStatusAnswer(idOf(got.Data), {{N("PC", 0), 0}}, true, 0, -20));
    self.Reply(got.From, NodeStatusAnswer(idOf(got.Data), {{N("PC", 0), 0}}, true, 3));
  };
  t0 = GetTickCount64();
  nb.NodeStatus(device.Ep);
  ASSERT_TRUE(Pump(
      engine, {&nb}, [&] { return ended; }, 2000, [&] { device.Drain(); }));
  EXPECT_EQ(status, nbsErrorCode);
  // The limit lies below the 300 ms timeout, which shows that the error code ended the request and
  // not the deadline.
  EXPECT_LT(at - t0, 250u);

  // The name table.
  ended = false;
  answer = [&](TFakeUdpPeer& self, const TFakeUdpPeer::TReceived& got) {
    self.Reply(got.From, NodeStatusAnswer(idOf(got.Data), {{N("GROUP", 0), 0x8000}, {N("LIVINGROOM", 0), 0x0400}}));
  };
  nb.NodeStatus(device.Ep);
  ASSERT_TRUE(Pump(
      engine, {&nb}, [&] { return ended; }, 2000, [&] { device.Drain(); }));
  EXPECT_EQ(status, nbsOk);
  EXPECT_EQ(name, "LIVINGROOM");
  // The count runs across the three requests, so a second completion for one of them would show
  // here.
  EXPECT_EQ(completions, 3);
  // Timeout, error and success must all have taken their handles out of the engine again.
  EXPECT_EQ(engine.HandleCount(), 0);
}
