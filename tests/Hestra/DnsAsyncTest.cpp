// The DNS client's attempts, matching and fall-backs against datagram peers
// of the test's own on loopback.
#include "Hestra/dns/Hestra.Dns.Async.h"

#include "support/ProtoTestSupport.h"
#include "support/TestSupport.h"

#include <netinet/in.h>

using prototest::PtrAnswer;
using prototest::Pump;
using prototest::TFakeUdpPeer;

namespace {

// An empty name stands for both no reply and a reply without a PTR record, so tests can compare
// names without a null check.
std::string FirstPtr(const THestraDnsRequest& r)
{
  const THestraDnsMessage* m = r.FirstReply();
  if (!m)
    return {};
  const int i = FindDnsRecord(m->Answers, dnsTypePTR, 0);
  return i < 0 ? std::string() : m->Answers[static_cast<size_t>(i)].Target;
}

// What a test checks about a finished request, copied out during the callback so that nothing has
// to reach into the request afterwards.
struct TOutcome {
  bool Ended = false;
  bool Succeeded = false;
  std::string Error;
  THestraDnsFailure Kind = dnfNone;
  std::string Name;
  int Replies = 0;
  bool HadReply = false;
  uint64_t At = 0;
};

// Both callbacks share one body, and Succeeded tells which way the request ended. O is captured by
// reference, so it must stay in place while the client is being pumped.
void Watch(THestraDnsAsync& M, TOutcome& O)
{
  M.OnSuccess = M.OnFailure = [&O](THestraDnsRequest& r) {
    O.Ended = true;
    O.Succeeded = r.Succeeded();
    O.Error = r.ErrorText;
    O.Kind = r.FailureKind;
    O.Name = FirstPtr(r);
    O.Replies = r.ReplyCount;
    O.HadReply = r.FirstReply() != nullptr;
    O.At = GetTickCount64();
  };
}

const char* const Reverse = "1.0.0.127.in-addr.arpa";

} // namespace

TEST(DnsClient, SilentServersAreTriedInOrderEachWithAFreshSocket)
{
  TFakeUdpPeer s1, s2;
  THestraAsyncEngine engine;
  THestraDnsAsync dns(&engine, dmUnicast);
  // Short, because the test waits out four of these time-outs: two servers with two attempts each,
  // about 600 ms in all.
  dns.Timeout = 150;
  dns.AddServer(s1.Ep);
  dns.AddServer(s2.Ep);
  TOutcome o;
  Watch(dns, o);
  const uint64_t t0 = GetTickCount64();
  dns.Query(Reverse, dnsTypePTR);
  ASSERT_TRUE(Pump(
      engine, {&dns}, [&] { return o.Ended; }, 3000,
      [&] {
        s1.Drain();
        s2.Drain();
      }));
  EXPECT_FALSE(o.Succeeded);
  EXPECT_EQ(o.Kind, dnfNoReply);
  EXPECT_EQ(o.Error, "DNS: no reply from 2 server(s) after 2 attempt(s)");
  ASSERT_EQ(s1.Received.size(), 2u);
  ASSERT_EQ(s2.Received.size(), 2u);
  // Listed in the expected sending order: both attempts at s1 come before the first at s2. The
  // gaps are checked against 140 rather than 150 to leave room for clock granularity.
  const uint64_t times[] = {s1.Received[0].At, s1.Received[1].At, s2.Received[0].At, s2.Received[1].At};
  for (int i = 1; i < 4; ++i)
    EXPECT_GE(times[i] - times[i - 1], 140u) << i;
  EXPECT_GE(o.At - t0, 4 * 150u - 10);
  std::vector<uint16_t> ports = {s1.Received[0].From.Port, s1.Received[1].From.Port, s2.Received[0].From.Port,
                                 s2.Received[1].From.Port};
  // std::unique only finds equal neighbours, so the ports have to be sorted first.
  std::sort(ports.begin(), ports.end());
  EXPECT_EQ(std::unique(ports.begin(), ports.end()), ports.end()) << "four different sockets";
  // The query: one PTR question, RD set, and the same id on every try.
  THestraDnsMessage q;
  ASSERT_EQ(q.Decode(s1.Received[0].Data), dpeNone);
  EXPECT_TRUE(q.Flags.Contains(dfRD));
  EXPECT_EQ(q.Questions[0].Name, Reverse);
  // Compares the last datagram with the first, byte for byte, which covers the id across both a
  // retry and a change of server.
  EXPECT_EQ(s2.Received[1].Data, s1.Received[0].Data);
  // A finished request must leave none of its sockets registered with the engine.
  EXPECT_EQ(engine.HandleCount(), 0);
}

TEST(DnsClient, UnicastRepliesMustMatchTheQueryAndComeFromTheServer)
{
  TFakeUdpPeer server, other;
  int step = 0;
  server.OnDatagram = [&](TFakeUdpPeer& self, const TFakeUdpPeer::TReceived& got) {
    // A wrong id, another question, the right answer from another port,
    // then the right answer.
    self.Reply(got.From, PtrAnswer(got.Data, "wrong-id", false, 1));
    THestraDnsMessage q;
    q.Decode(got.Data);
    // Only the question is changed before encoding again, so the id still matches and the reply
    // has to be rejected for its question alone.
    q.Questions[0].Name = "2.0.0.127.in-addr.arpa";
    self.Reply(got.From, PtrAnswer(q.Encode(), "other-question"));
    // Sent from the second peer's socket, so the content is right and only the source is wrong.
    other.Reply(got.From, PtrAnswer(got.Data, "other-port"));
    self.Reply(got.From, PtrAnswer(got.Data, "printer.office.internal"));
    ++step;
  };
  THestraAsyncEngine engine;
  THestraDnsAsync dns(&engine, dmUnicast);
  dns.Timeout = 1000;
  dns.AddServer(server.Ep);
  TOutcome o;
  Watch(dns, o);
  dns.Query(Reverse, dnsTypePTR);
  ASSERT_TRUE(Pump(
      engine, {&dns}, [&] { return o.Ended; }, 3000, [&] { server.Drain(); }));
  EXPECT_TRUE(o.Succeeded) << o.Error;
  EXPECT_EQ(o.Name, "printer.office.internal");
  EXPECT_EQ(o.Replies, 1);
  // One datagram reached the server, so the rejected replies neither ended the attempt nor caused
  // a resend.
  EXPECT_EQ(step, 1);
}

TEST(DnsClient, SettingsErrorsFailOnTheNextServiceWithoutSending)
{
  TFakeUdpPeer server;
  THestraAsyncEngine engine;
  struct TCase {
    std::function<void(THestraDnsAsync&)> Set;
    THestraDnsMode Mode;
    std::string Error;
  };
  const TCase cases[] = {
      {[](THestraDnsAsync& d) { d.Servers.clear(); }, dmUnicast, "DNS: no server configured"},
      {[](THestraDnsAsync& d) { d.Timeout = 0; }, dmUnicast, "DNS: Timeout must be positive, not 0"},
      {[](THestraDnsAsync& d) { d.ConnectTimeout = -5; }, dmUnicast,
       "DNS: ConnectTimeout must be positive when TcpFallback is on, not -5"},
      {[](THestraDnsAsync& d) {
         d.Servers.clear();
         d.AddServer({HestraFamilyIPv6, "ff02::fb", 5353, 0});
       },
       dmMdns, "DNS: the group ff02::fb needs InterfaceIndex"},
  };
  for (const auto& c : cases) {
    THestraDnsAsync dns(&engine, c.Mode);
    // The server is added before Set runs, so each case starts from a working configuration and
    // spoils it in one respect.
    dns.AddServer(server.Ep);
    c.Set(dns);
    TOutcome o;
    Watch(dns, o);
    dns.Query(Reverse, dnsTypePTR);
    // Query must not call back from inside itself; the error is kept until the engine is next
    // serviced.
    EXPECT_FALSE(o.Ended) << "not before the next Service";
    ASSERT_TRUE(Pump(
        engine, {&dns}, [&] { return o.Ended; }, 500, [&] { server.Drain(); }))
        << c.Error;
    EXPECT_FALSE(o.Succeeded);
    EXPECT_EQ(o.Error, c.Error);
    EXPECT_EQ(o.Kind, dnfSettings);
  }
  // The same peer is drained during every case, so a datagram sent to it by one of them would have
  // been recorded here.
  EXPECT_TRUE(server.Received.empty());
  // A name that cannot be encoded raises and leaves no request behind.
  THestraDnsAsync dns(&engine, dmUnicast);
  dns.AddServer(server.Ep);
  // The empty label between the dots has no encoding, because a zero length byte ends a DNS name.
  EXPECT_THROW(dns.Query("a..b", dnsTypePTR), EHestraException);
  EXPECT_EQ(dns.PendingCount(), 0);
}

TEST(DnsClient, RequestsKeepTheSettingsTheyWereMadeWith)
{
  TFakeUdpPeer server;
  THestraAsyncEngine engine;
  THestraDnsAsync dns(&engine, dmUnicast);
  dns.AddServer(server.Ep);
  dns.Timeout = 100;
  dns.Attempts = 1;
  TOutcome o;
  Watch(dns, o);
  const uint64_t t0 = GetTickCount64();
  dns.Query(Reverse, dnsTypePTR);
  // Changed after Query. If the pending request picked up 5000 ms, Pump would give up at 2000 ms
  // before it ended.
  dns.Timeout = 5000;
  ASSERT_TRUE(Pump(
      engine, {&dns}, [&] { return o.Ended; }, 2000, [&] { server.Drain(); }));
  EXPECT_LT(o.At - t0, 1000u);
  EXPECT_EQ(server.Received.size(), 1u);
}

TEST(DnsClient, MulticastDnsAsksWithIdZeroAndTheUnicastResponseBit)
{
  TFakeUdpPeer device("127.0.0.1"), stranger("127.0.0.2");
  device.OnDatagram = [&](TFakeUdpPeer& self, const TFakeUdpPeer::TReceived& got) {
    // Another host on the network answers first, claiming the address;
    // then the device answers with an id of its own choice.
    stranger.Reply(got.From, PtrAnswer(got.Data, "impostor.local"));
    self.Reply(got.From, PtrAnswer(got.Data, "device.local", false, 77));
  };
  THestraAsyncEngine engine;
  THestraDnsAsync mdns(&engine, dmMdns);
  // One accepted reply is enough, so the stranger's answer, which is sent first, would win if it
  // were not dropped for its address.
  mdns.ResponsesWanted = 1;
  mdns.AddServer(device.Ep);
  TOutcome o;
  Watch(mdns, o);
  mdns.Query(Reverse, dnsTypePTR);
  ASSERT_TRUE(Pump(
      engine, {&mdns}, [&] { return o.Ended; }, 3000, [&] { device.Drain(); }));
  EXPECT_TRUE(o.Succeeded);
  EXPECT_EQ(o.Name, "device.local");
  THestraDnsMessage q;
  ASSERT_EQ(q.Decode(device.Received.at(0).Data), dpeNone);
  // The query carries id 0, yet the device's answer with id 77 was accepted, so multicast replies
  // are not matched by id.
  EXPECT_EQ(q.Id, 0);
  EXPECT_TRUE(q.Questions[0].UnicastResponse);
  EXPECT_FALSE(q.Flags.Contains(dfRD));

  // Silence is an ordinary outcome: Done after the time-out, no reply.
  TFakeUdpPeer quiet;
  THestraDnsAsync silent(&engine, dmMdns);
  silent.Timeout = 100;
  silent.AddServer(quiet.Ep);
  TOutcome s;
  Watch(silent, s);
  const uint64_t t0 = GetTickCount64();
  silent.Query(Reverse, dnsTypePTR);
  ASSERT_TRUE(Pump(
      engine, {&silent}, [&] { return s.Ended; }, 2000, [&] { quiet.Drain(); }));
  // Success does not imply an answer in this mode; silence shows as a null FirstReply() and a
  // count of 0.
  EXPECT_TRUE(s.Succeeded);
  EXPECT_FALSE(s.HadReply);
  EXPECT_EQ(s.Replies, 0);
  EXPECT_GE(s.At - t0, 95u);
}

TEST(DnsClient, LlmnrSendsThreeTimesCountsEachResponderOnceAndWaitsOnConflict)
{
  TFakeUdpPeer a("127.0.0.1"), b("127.0.0.2");
  std::vector<TEndpoint> askers;
  // A slow responder: it answers all three datagrams after the third, with
  // the conflict bit; then another responder answers.
  a.OnDatagram = [&](TFakeUdpPeer& self, const TFakeUdpPeer::TReceived& got) {
    askers.push_back(got.From);
    // Staying silent for the first two datagrams makes the client send all three before any reply
    // arrives.
    if (askers.size() < 3)
      return;
    THestraDnsMessage m;
    m.Decode(PtrAnswer(got.Data, "a-host"));
    // LLMNR puts its conflict bit where ordinary DNS has AA, so setting AA here marks the reply as
    // a conflict.
    m.Flags.Include(dfAA);
    for (int i = 0; i < 3; ++i)
      self.Reply(got.From, m.Encode());
    b.Reply(got.From, PtrAnswer(got.Data, "b-host"));
  };
  THestraAsyncEngine engine;
  THestraDnsAsync llmnr(&engine, dmLlmnr);
  llmnr.Servers.clear();
  llmnr.AddServer(a.Ep);
  TOutcome o;
  int replies = 0;
  bool conflict = false;
  // Watch does not record Conflict, so this test installs its own callback.
  llmnr.OnSuccess = llmnr.OnFailure = [&](THestraDnsRequest& r) {
    o.Ended = true;
    o.Succeeded = r.Succeeded();
    o.At = GetTickCount64();
    replies = r.ReplyCount;
    conflict = r.Conflict;
  };
  const uint64_t t0 = GetTickCount64();
  llmnr.Query(Reverse, dnsTypePTR);
  ASSERT_TRUE(Pump(
      engine, {&llmnr}, [&] { return o.Ended; }, 3000, [&] { a.Drain(); }));
  ASSERT_EQ(a.Received.size(), 3u);
  const uint64_t first = a.Received[0].At;
  // The sends are a third of a second apart: 1000/3 and 2000/3 ms, rounded up to 334 and 667, with
  // 40 ms of tolerance for scheduling.
  EXPECT_NEAR(static_cast<double>(a.Received[1].At - first), 334, 40);
  EXPECT_NEAR(static_cast<double>(a.Received[2].At - first), 667, 40);
  EXPECT_EQ(a.Received[0].Data, a.Received[2].Data) << "the same query (same id) each time";
  EXPECT_EQ(askers[0].Port, askers[2].Port) << "one socket per attempt";
  EXPECT_TRUE(o.Succeeded);
  EXPECT_TRUE(conflict);
  EXPECT_EQ(replies, 2) << "a counted once, b collected while waiting";
  // The replies arrive soon after the third send at about 667 ms. Ending no earlier than 990 ms
  // shows that the conflict kept the request collecting for the rest of the second.
  EXPECT_GE(o.At - t0, 990u);
}

TEST(DnsClient, LlmnrAcceptsOnlyTheDeviceItAsksAbout)
{
  TFakeUdpPeer device("127.0.0.1"), stranger("127.0.0.2");
  device.OnDatagram = [&](TFakeUdpPeer& self, const TFakeUdpPeer::TReceived& got) {
    stranger.Reply(got.From, PtrAnswer(got.Data, "impostor"));
    self.Reply(got.From, PtrAnswer(got.Data, "device"));
  };
  THestraAsyncEngine engine;
  THestraDnsAsync llmnr(&engine, dmLlmnr);
  llmnr.Servers.clear();
  llmnr.AddServer(device.Ep);
  // Without this filter replies from both addresses count, as in the previous test, and the
  // impostor's would come first.
  llmnr.AcceptOnlyFrom = "127.0.0.1";
  TOutcome o;
  Watch(llmnr, o);
  llmnr.Query(Reverse, dnsTypePTR);
  ASSERT_TRUE(Pump(
      engine, {&llmnr}, [&] { return o.Ended; }, 3000, [&] { device.Drain(); }));
  EXPECT_EQ(o.Name, "device");
  EXPECT_EQ(o.Replies, 1);
}

namespace {

// A TCP listener on the same loopback port as a datagram peer, answering
// one framed query with Answer(query).
struct TFakeTcpPeer {
  TSocketHandle Listen = InvalidSocketHandle;
  TSocketHandle Conn = InvalidSocketHandle;
  // Collects bytes across calls, since TCP may deliver the length prefix and the query in pieces.
  TBytes In;
  bool Answered = false;
  std::function<TBytes(const TBytes&)> Answer;
  // UDP and TCP ports are separate spaces, so this can bind the very endpoint that the datagram
  // peer already holds.
  explicit TFakeTcpPeer(const TEndpoint& Ep)
  {
    SysSocketOpen(false, false, Listen);
    int one = 1;
    ::setsockopt(Listen, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    EXPECT_EQ(SysBind(Listen, Ep), srOk);
    ::listen(Listen, 4);
    ::fcntl(Listen, F_SETFL, O_NONBLOCK);
  }
  ~TFakeTcpPeer()
  {
    if (Conn != InvalidSocketHandle)
      SysCloseSocket(Conn);
    SysCloseSocket(Listen);
  }
  // Does one non-blocking step and returns. It runs between the engine's turns in the same loop,
  // so waiting here would stall the client it is waiting for.
  void Turn()
  {
    if (Conn == InvalidSocketHandle) {
      Conn = ::accept(Listen, nullptr, nullptr);
      if (Conn == InvalidSocketHandle)
        return;
      ::fcntl(Conn, F_SETFL, O_NONBLOCK);
    }
    uint8_t buf[4096];
    const ssize_t n = ::recv(Conn, buf, sizeof buf, 0);
    if (n > 0)
      In.insert(In.end(), buf, buf + n);
    // The prefix is big-endian and does not count itself: bytes 0, 40 mean that 42 bytes must be
    // in before the query is complete.
    if (!Answered && In.size() >= 2 && In.size() >= 2u + (In[0] << 8 | In[1])) {
      // Answer receives the query without its prefix but must supply the prefix of its reply,
      // which lets a test send a wrong length on purpose.
      const TBytes out = Answer(TBytes(In.begin() + 2, In.end()));
      ::send(Conn, out.data(), out.size(), MSG_NOSIGNAL);
      Answered = true;
    }
  }
};

// Puts the two-byte big-endian length in front: a 300-byte message starts with 1, 44. The length
// has to fit in 16 bits.
TBytes Framed(const TBytes& Msg)
{
  TBytes out(2 + Msg.size());
  out[0] = static_cast<uint8_t>(Msg.size() >> 8);
  out[1] = static_cast<uint8_t>(Msg.size());
  std::copy(Msg.begin(), Msg.end(), out.begin() + 2);
  return out;
}

} // namespace

TEST(DnsClient, TruncatedReplyFallsBackToTcpAtTheSameServer)
{
  TFakeUdpPeer udp;
  udp.OnDatagram = [](TFakeUdpPeer& self, const TFakeUdpPeer::TReceived& got) {
    self.Reply(got.From, PtrAnswer(got.Data, "truncated", true));
  };
  // Listening starts before the query is made, so the connection attempt after the truncated reply
  // finds the port open.
  TFakeTcpPeer tcp(udp.Ep);
  tcp.Answer = [](const TBytes& q) { return Framed(PtrAnswer(q, "over.tcp")); };
  THestraAsyncEngine engine;
  THestraDnsAsync dns(&engine, dmUnicast);
  dns.AddServer(udp.Ep);
  TOutcome o;
  Watch(dns, o);
  dns.Query(Reverse, dnsTypePTR);
  ASSERT_TRUE(Pump(
      engine, {&dns}, [&] { return o.Ended; }, 3000,
      [&] {
        udp.Drain();
        tcp.Turn();
      }));
  EXPECT_TRUE(o.Succeeded) << o.Error;
  EXPECT_EQ(o.Name, "over.tcp");
  // The truncated datagram is not counted beside the TCP reply that replaced it.
  EXPECT_EQ(o.Replies, 1);

  // Without the fall-back the truncated answer is used as it is.
  THestraDnsAsync plain(&engine, dmUnicast);
  plain.TcpFallback = false;
  plain.AddServer(udp.Ep);
  TOutcome p;
  Watch(plain, p);
  plain.Query(Reverse, dnsTypePTR);
  ASSERT_TRUE(Pump(
      engine, {&plain}, [&] { return p.Ended; }, 3000, [&] { udp.Drain(); }));
  EXPECT_EQ(p.Name, "truncated");
}

TEST(DnsClient, BadTcpRepliesFailWithTheirReason)
{
  struct TCase {
    std::function<TBytes(const TBytes&)> Answer;
    THestraDnsFailure Kind;
    std::string Error;
  };
  // The first answer is framed correctly but holds 10 bytes, less than the 12 of a DNS header. The
  // second is well formed with a foreign id. The third promises 40 bytes and delivers 3.
  const TCase cases[] = {
      {[](const TBytes&) { return TBytes{0, 10, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}; }, dnfBadTcpReply,
       "DNS: TCP reply framed as 10 bytes, shorter than a header"},
      {[](const TBytes& q) { return Framed(PtrAnswer(q, "x", false, 1)); }, dnfBadTcpReply,
       "DNS: the TCP reply did not answer this query"},
      {[](const TBytes&) {
         return TBytes{0, 40, 1, 2, 3};
       },
       dnfTcp, "DNS: the server closed the TCP connection mid-reply"},
  };
  for (const auto& c : cases) {
    TFakeUdpPeer udp;
    udp.OnDatagram = [](TFakeUdpPeer& self, const TFakeUdpPeer::TReceived& got) {
      self.Reply(got.From, PtrAnswer(got.Data, "truncated", true));
    };
    // Held by pointer so that the peer can be destroyed, and its connection closed, while the
    // client is still being pumped.
    auto tcp = std::make_unique<TFakeTcpPeer>(udp.Ep);
    tcp->Answer = c.Answer;
    THestraAsyncEngine engine;
    THestraDnsAsync dns(&engine, dmUnicast);
    dns.AddServer(udp.Ep);
    TOutcome o;
    Watch(dns, o);
    dns.Query(Reverse, dnsTypePTR);
    ASSERT_TRUE(Pump(
        engine, {&dns}, [&] { return o.Ended; }, 3000,
        [&] {
          udp.Drain();
          if (tcp) {
            tcp->Turn();
            // Only the partial reply needs the close to fail. In the other cases the connection
            // stays open, so the error has to come from the reply itself.
            if (tcp->Answered && c.Kind == dnfTcp)
              tcp.reset(); // closes the connection after the partial reply
          }
        }))
        << c.Error;
    EXPECT_FALSE(o.Succeeded);
    EXPECT_EQ(o.Error, c.Error);
    EXPECT_EQ(o.Kind, c.Kind);
  }
}
