// The asynchronous engine on loopback and the request manager's admission,
// limit and deadline rules.
#include "Hestra/sys/Hestra.Async.Request.h"
#include "Hestra/sys/Hestra.Sys.Linux.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <functional>
#include <netinet/in.h>
#include <sys/socket.h>

namespace {

// A listening TCP socket on 127.0.0.1 with a free port.
struct TListener {
  TSocketHandle Fd = InvalidSocketHandle;
  TEndpoint Ep;
  TListener()
  {
    SysSocketOpen(false, false, Fd);
    // Port 0 makes the system pick a free port, so the number is known only after the bind;
    // getsockname reads it back into Ep for the tests to connect to.
    SysBind(Fd, {HestraFamilyIPv4, "127.0.0.1", 0, 0});
    ::listen(Fd, 8);
    sockaddr_storage sa{};
    socklen_t len = sizeof sa;
    getsockname(Fd, reinterpret_cast<sockaddr*>(&sa), &len);
    SockAddrToEndpoint(sa, Ep);
  }
  // Blocks until a connection is queued. The caller owns the returned socket and closes it,
  // because the destructor closes only the listening one.
  TSocketHandle Accept() { return ::accept(Fd, nullptr, nullptr); }
  ~TListener() { SysCloseSocket(Fd); }
};

uint16_t ClosedPort()
{
  TListener l;
  // The port number is copied out before the destructor closes the listener, so a connect to it is
  // refused as long as no other process takes the port in between.
  return l.Ep.Port; // released when l goes
}

// Polls until Cond holds, at most Rounds times with 100 ms each.
bool PollUntil(THestraAsyncEngine& e, const std::function<bool()>& Cond, int Rounds = 50)
{
  // Cond is tested before each Poll, so a condition that already holds costs no wait. It is tested
  // once more after the loop to count an event from the last round, so it must be free of side
  // effects. 50 rounds of 100 ms give up after about 5 seconds.
  for (int i = 0; i < Rounds && !Cond(); ++i)
    e.Poll(100);
  return Cond();
}

} // namespace

TEST(HestraAsyncEngine, PollWithNothingToWaitForReturnsAtOnce)
{
  THestraAsyncEngine e;
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_FALSE(e.Poll(5000));
  // A handle that has no socket yet waits for nothing either.
  e.CreateTcp();
  EXPECT_FALSE(e.Poll(5000));
  // Two polls that waited out their 5000 ms would take 10 seconds, so a bound of 2 seconds tells
  // them apart from an immediate return even on a slow machine.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));
  EXPECT_EQ(e.HandleCount(), 1);
}

TEST(HestraAsyncEngine, RefusedConnectReachesOnErrorAtALaterPoll)
{
  THestraAsyncEngine e;
  THestraAsyncTcp* h = e.CreateTcp();
  int errors = 0, code = -1;
  bool connected = false;
  h->OnError = [&](THestraAsyncHandle&, int c) {
    ++errors;
    code = c;
  };
  h->OnConnected = [&](THestraAsyncHandle&) { connected = true; };
  h->Connect({HestraFamilyIPv4, "127.0.0.1", ClosedPort(), 0});
  EXPECT_EQ(errors, 0) << "never during Connect";
  // A loopback connect may be refused at once or only later, so both states are accepted here. In
  // either case the callback has to wait for a Poll.
  EXPECT_TRUE(h->State() == asConnecting || h->State() == asFailed);
  ASSERT_TRUE(PollUntil(e, [&] { return errors > 0; }));
  EXPECT_EQ(errors, 1);
  EXPECT_EQ(code, ECONNREFUSED);
  EXPECT_FALSE(connected);
  EXPECT_EQ(e.HandleCount(), 0) << "freed at the end of the delivering poll";
}

TEST(HestraAsyncEngine, ImmediateConnectFailureIsDeliveredByTheNextPoll)
{
  THestraAsyncEngine e;
  THestraAsyncTcp* h = e.CreateTcp();
  int code = -1;
  h->OnError = [&](THestraAsyncHandle&, int c) { code = c; };
  // The text cannot be parsed as an IPv4 address, so the failure is known inside Connect. The
  // handle turns asFailed right away, while code keeps its initial -1 until Poll hands over
  // EINVAL.
  h->Connect({HestraFamilyIPv4, "not-an-address", 80, 0});
  EXPECT_EQ(code, -1);
  EXPECT_EQ(h->State(), asFailed);
  // A timeout of 0 is enough, since the stored failure needs no socket event; delivering it makes
  // Poll return true.
  EXPECT_TRUE(e.Poll(0));
  EXPECT_EQ(code, EINVAL);
  EXPECT_EQ(e.HandleCount(), 0);
}

TEST(HestraAsyncEngine, ConnectSendReceiveAndPeerClose)
{
  TListener l;
  THestraAsyncEngine e;
  THestraAsyncTcp* h = e.CreateTcp();
  bool connected = false;
  std::string got;
  // -1 stands for no error yet. 0 would not do, because an end of stream is reported with code 0.
  int errorCode = -1;
  h->OnConnected = [&](THestraAsyncHandle& s) {
    connected = true;
    EXPECT_EQ(s.Send("hi", 2), 2);
  };
  h->OnReadable = [&](THestraAsyncHandle& s) {
    char buf[64];
    const int64_t n = s.Receive(buf, sizeof buf);
    got.append(buf, static_cast<size_t>(n));
  };
  h->OnError = [&](THestraAsyncHandle&, int c) { errorCode = c; };
  h->Connect(l.Ep);
  // The kernel completes the handshake through the listen backlog, so this blocking accept returns
  // although the engine has not been polled yet.
  const TSocketHandle peer = l.Accept();
  ASSERT_GE(peer, 0);
  ASSERT_TRUE(PollUntil(e, [&] { return connected; }));
  EXPECT_EQ(h->Remote(), l.Ep);
  char buf[8];
  // This recv blocks the only thread, so "hi" must already be sent. It is, because OnConnected
  // sends it in the same callback that sets connected, and that flag was awaited first.
  ASSERT_EQ(::recv(peer, buf, sizeof buf, 0), 2);
  ::send(peer, "world", 5, 0);
  ASSERT_TRUE(PollUntil(e, [&] { return got == "world"; }));
  ::close(peer);
  ASSERT_TRUE(PollUntil(e, [&] { return errorCode != -1; }));
  EXPECT_EQ(errorCode, 0) << "an end of stream is a failure with code 0";
  EXPECT_EQ(e.HandleCount(), 0);
}

TEST(HestraAsyncEngine, HandleClosedInItsOwnCallbackIsFreedWithoutOnError)
{
  TListener l;
  THestraAsyncEngine e;
  THestraAsyncTcp* h = e.CreateTcp();
  int readable = 0, errors = 0;
  h->OnReadable = [&](THestraAsyncHandle& s) {
    ++readable;
    // The handle is closed while its own callback is still on the stack, so the engine may free it
    // only after the callback returns, yet before that Poll ends, as the count of 0 below shows.
    s.Close();
  };
  h->OnError = [&](THestraAsyncHandle&, int) { ++errors; };
  h->Connect(l.Ep);
  const TSocketHandle peer = l.Accept();
  // Waiting for asOpen first keeps the connect event apart from the end of stream. h must not be
  // touched after the next wait, because the handle is freed by then.
  ASSERT_TRUE(PollUntil(e, [&] { return h->State() == asOpen; }));
  ::close(peer); // readable with an end of stream
  ASSERT_TRUE(PollUntil(e, [&] { return readable > 0; }));
  EXPECT_EQ(e.HandleCount(), 0);
  // One more poll gives a late error its chance to be delivered before the count is checked.
  e.Poll(0);
  EXPECT_EQ(errors, 0);
}

TEST(HestraAsyncEngine, PartialSendResumesOnWritable)
{
  TListener l;
  THestraAsyncEngine e;
  THestraAsyncTcp* h = e.CreateTcp();
  // 8 << 20 is 8388608 bytes, meant to exceed what the socket buffers take while the peer is not
  // reading yet.
  const std::string big(8 << 20, 'x');
  size_t pos = 0;
  int writable = 0;
  bool sawBlocked = false;
  // Sends from pos until all is taken or the system accepts no more. pos is shared with
  // OnWritable, which calls pump again to carry on at the first unsent byte. Without the break the
  // loop would spin on a full buffer.
  auto pump = [&](THestraAsyncHandle& s) {
    while (pos < big.size()) {
      const int64_t n = s.Send(big.data() + pos, static_cast<int64_t>(big.size() - pos));
      pos += static_cast<size_t>(n);
      if (s.WriteBlocked()) {
        sawBlocked = true;
        EXPECT_TRUE(s.Wanted().Contains(peWrite));
        break;
      }
    }
  };
  h->OnConnected = pump;
  h->OnWritable = [&](THestraAsyncHandle& s) {
    ++writable;
    // The blocked flag has to be cleared before the callback runs; pump then sets it again if the
    // buffer fills once more.
    EXPECT_FALSE(s.WriteBlocked());
    pump(s);
  };
  h->Connect(l.Ep);
  const TSocketHandle peer = l.Accept();
  ASSERT_TRUE(PollUntil(e, [&] { return h->State() == asOpen; }));
  // The peer has read nothing so far, so the send started in OnConnected must have stopped
  // partway. Otherwise the rest of the test would not exercise resuming.
  ASSERT_TRUE(sawBlocked) << "the system took 8 MB at once";
  EXPECT_LT(pos, big.size());
  // Drain on the peer side while the engine keeps sending.
  size_t drained = 0;
  char buf[65536];
  for (int i = 0; i < 2000 && drained < big.size(); ++i) {
    // Both ends run on this one thread, so a blocking recv could wait for bytes that only e.Poll
    // can send. When the peer finds nothing, the engine gets up to 10 ms; otherwise it is polled
    // without waiting.
    const ssize_t n = ::recv(peer, buf, sizeof buf, MSG_DONTWAIT);
    if (n > 0)
      drained += static_cast<size_t>(n);
    e.Poll(n > 0 ? 0 : 10);
  }
  EXPECT_EQ(drained, big.size());
  EXPECT_GT(writable, 0);
  // Write interest must be dropped once everything is sent, because an idle socket is nearly
  // always writable and would wake every later poll.
  EXPECT_FALSE(h->Wanted().Contains(peWrite));
  ::close(peer);
}

TEST(HestraAsyncEngine, PollFromItsOwnCallbackRaises)
{
  TListener l;
  THestraAsyncEngine e;
  THestraAsyncTcp* h = e.CreateTcp();
  h->OnConnected = [&](THestraAsyncHandle&) { e.Poll(0); };
  h->Connect(l.Ep);
  const TSocketHandle peer = l.Accept();
  bool raised = false;
  // PollUntil would let the exception escape, so the loop is written out with a try around each
  // Poll. The error raised by the inner Poll leaves the callback and the outer Poll before it is
  // caught here.
  for (int i = 0; i < 50 && !raised; ++i) {
    try {
      e.Poll(100);
    } catch (const EHestraSocketError& ex) {
      EXPECT_STREQ(ex.what(), "Poll is already running: a handler must not pump its own engine");
      raised = true;
    }
  }
  EXPECT_TRUE(raised);
  // The running mark must be cleared while the exception unwinds, or every later Poll would raise
  // the same error.
  EXPECT_NO_THROW(e.Poll(0)) << "the engine can be polled again afterwards";
  ::close(peer);
}

TEST(HestraAsyncEngine, MisuseRaises)
{
  TListener l;
  THestraAsyncEngine e;
  THestraAsyncTcp* h = e.CreateTcp();
  int one = 1;
  try {
    h->SetOption(SOL_SOCKET, SO_KEEPALIVE, &one, sizeof one);
    ADD_FAILURE();
  } catch (const EHestraSocketError& ex) {
    EXPECT_STREQ(ex.what(), "socket is not open");
  }
  h->Connect(l.Ep);
  // Connect creates the socket at once, so options can be set before any Poll has reported the
  // connection.
  EXPECT_NO_THROW(h->SetOption(SOL_SOCKET, SO_KEEPALIVE, &one, sizeof one));
  try {
    h->Connect(l.Ep);
    ADD_FAILURE();
  } catch (const EHestraSocketError& ex) {
    EXPECT_STREQ(ex.what(), "this handle is already open -- create another");
  }
  THestraAsyncUdp* u = e.CreateUdp();
  u->Bind({HestraFamilyIPv4, "127.0.0.1", 0, 0});
  THestraAsyncUdp* u2 = e.CreateUdp();
  // The address belongs to a range reserved for documentation, so no local interface should own it
  // and the system refuses the bind.
  EXPECT_THROW(u2->Bind({HestraFamilyIPv4, "203.0.113.9", 0, 0}), EHestraBindError);
  (void)u;
}

TEST(HestraAsyncEngine, DatagramExchangeRecordsTheSender)
{
  THestraAsyncEngine e;
  THestraAsyncUdp* server = e.CreateUdp();
  EXPECT_FALSE(server->FailOnTransferError);
  server->Bind({HestraFamilyIPv4, "127.0.0.1", 0, 0});
  sockaddr_storage sa{};
  socklen_t len = sizeof sa;
  getsockname(server->Socket(), reinterpret_cast<sockaddr*>(&sa), &len);
  TEndpoint serverEp;
  SockAddrToEndpoint(sa, serverEp);
  server->OnReadable = [&](THestraAsyncHandle& s) {
    char buf[64];
    TEndpoint from;
    const int64_t n = s.ReceiveFrom(from, buf, sizeof buf);
    // The sender handed out by ReceiveFrom is also kept as the handle's Remote, so a handler can
    // answer through either.
    EXPECT_EQ(from, s.Remote());
    s.SendTo(from, buf, n);
  };
  THestraAsyncUdp* client = e.CreateUdp();
  std::string echoed;
  client->OnReadable = [&](THestraAsyncHandle& s) {
    char buf[64];
    TEndpoint from;
    const int64_t n = s.ReceiveFrom(from, buf, sizeof buf);
    EXPECT_EQ(from, serverEp);
    echoed.assign(buf, static_cast<size_t>(n));
  };
  // The client was never bound, so the first SendTo has to open its socket. The system gives it a
  // port, which the server sees as the sender and answers to.
  EXPECT_EQ(client->SendTo(serverEp, "echo", 4), 4);
  EXPECT_EQ(client->State(), asOpen);
  ASSERT_TRUE(PollUntil(e, [&] { return !echoed.empty(); }));
  EXPECT_EQ(echoed, "echo");
}

// ---------------------------------------------------------------- manager

namespace {

// Kept outside the requests, because the manager frees each one when it is done while the test
// still needs the record.
struct TLog {
  std::vector<std::string> Steps;
  std::vector<std::string> Completed;
};

// A request that records its steps and finishes at a given step.
class TScriptRequest : public THestraAsyncRequest {
public:
  TScriptRequest(TLog& Log, std::string Id, int FinishAt, uint64_t NextDeadline)
      : Log(Log), Id(std::move(Id)), FinishAt(FinishAt), NextDeadline(NextDeadline)
  {
  }
  void Step(uint64_t) override
  {
    Log.Steps.push_back(Id);
    // Count is raised before the comparison, so it starts at 1 and a FinishAt of 0 never matches:
    // such a request runs until its manager goes.
    if (++Count == FinishAt) {
      ReleaseHandle();
      Done = true;
      Log.Completed.push_back(Id);
      // OnDone comes last, when the request is already marked done and logged, so a callback that
      // calls back into the manager meets a finished request.
      if (OnDone)
        OnDone();
    } else {
      // An absolute time on the same clock as the value passed to Service, not a span. Each
      // unfinished step sets the same value again.
      Deadline = NextDeadline;
    }
  }
  TLog& Log;
  std::string Id;
  int FinishAt;
  uint64_t NextDeadline;
  int Count = 0;
  std::function<void()> OnDone;
};

struct TManagerFixture {
  // Declared before M, so it is built first and destroyed after it; M keeps a pointer to this
  // engine.
  THestraAsyncEngine Engine;
  THestraAsyncRequestManager M{&Engine, "HTTP"};
  TLog Log;
  // The manager owns the request. The returned pointer is valid only until the request finishes
  // and Service removes it.
  TScriptRequest* Add(const std::string& Id, int FinishAt = 0, uint64_t Deadline = HestraNoDeadline)
  {
    return M.AddRequest(std::make_unique<TScriptRequest>(Log, Id, FinishAt, Deadline));
  }
};

std::string Join(const std::vector<std::string>& v)
{
  std::string s;
  for (const auto& x : v)
    s += x;
  return s;
}

} // namespace

TEST(HestraAsyncRequest, WaitHintFollowsTheEarliestDeadline)
{
  struct Case {
    std::vector<uint64_t> deadlines;
    // The expected wait is the earliest deadline minus the current time, held between 0 and
    // 2147483647. At time 1000 the deadlines 1005 and 1003 give 3, the past 999 gives 0, and one
    // 5000000000 ahead is cut to the maximum, as is having no deadline.
    int want;
  } cases[] = {
      {{}, 2147483647},
      {{HestraNoDeadline}, 2147483647},
      {{1000}, 0},
      {{1005}, 5},
      {{1005, 1003, HestraNoDeadline}, 3},
      {{999}, 0},
      {{1000 + 5000000000ULL}, 2147483647},
  };
  for (const auto& c : cases) {
    TManagerFixture f;
    for (size_t i = 0; i < c.deadlines.size(); ++i)
      f.Add(std::to_string(i), 0, c.deadlines[i]);
    f.M.Service(900); // first steps set the deadlines
    EXPECT_EQ(f.M.Service(1000), c.want) << c.deadlines.size();
  }
}

TEST(HestraAsyncRequest, AdmissionUnderALimit)
{
  TManagerFixture f;
  f.M.MaxActive = 2;
  f.Add("a", 1); // finishes in its first step
  f.Add("b");
  f.Add("c");
  f.Add("d");
  f.Add("e");
  EXPECT_EQ(f.M.PendingCount(), 5);
  f.M.Service(1);
  EXPECT_EQ(Join(f.Log.Steps), "ab");
  // a finished and left, so b, c, d and e remain. The count covers admitted and waiting requests
  // alike.
  EXPECT_EQ(f.M.PendingCount(), 4);
  f.M.Service(2);
  EXPECT_EQ(Join(f.Log.Steps), "abbc") << "c was admitted when a finished";
  // An urgent request behind the full set is stepped at the next Service.
  TScriptRequest* u = f.Add("U");
  // b and c fill both places, yet U is stepped after them, so Urgent bypasses MaxActive. d and e
  // still wait, which makes this round add "bcU".
  u->Urgent = true;
  f.M.Service(3);
  EXPECT_EQ(Join(f.Log.Steps), "abbcbcU");
}

TEST(HestraAsyncRequest, RequestAddedByACallbackWaitsForTheNextCycle)
{
  TManagerFixture f;
  TScriptRequest* a = f.Add("a", 1);
  a->OnDone = [&] { f.Add("late", 1); };
  f.M.Service(1);
  EXPECT_EQ(Join(f.Log.Steps), "a");
  EXPECT_EQ(f.M.PendingCount(), 1);
  // The late request finishes in its first step, so nothing is left to wait for and the hint is
  // the maximum.
  EXPECT_EQ(f.M.Service(2), 2147483647);
  EXPECT_EQ(Join(f.Log.Completed), "alate");
  EXPECT_EQ(f.M.RequestCount(), 0);
}

TEST(HestraAsyncRequest, ServiceFromACallbackRaisesWithTheManagersName)
{
  TManagerFixture f;
  TScriptRequest* a = f.Add("a", 1);
  std::string message;
  a->OnDone = [&] {
    // Caught inside the callback, so the outer Service is not disturbed and still removes the
    // finished request.
    try {
      f.M.Service(5);
    } catch (const EHestraException& ex) {
      message = ex.what();
    }
  };
  f.M.Service(1);
  EXPECT_EQ(message, "HTTP: Service is already running: a handler must not pump its own manager");
  EXPECT_EQ(f.M.RequestCount(), 0);
}

TEST(HestraAsyncRequest, AnExceptionFromStepLeavesTheRequestInPlace)
{
  struct TThrowing : THestraAsyncRequest {
    void Step(uint64_t) override { throw std::runtime_error("boom"); }
  };
  THestraAsyncEngine e;
  THestraAsyncRequestManager m(&e, "DNS");
  m.AddRequest(std::make_unique<TThrowing>());
  EXPECT_THROW(m.Service(1), std::runtime_error);
  EXPECT_EQ(m.RequestCount(), 1);
  // The second call must reach Step again, which needs both the running mark cleared after the
  // first throw and the request still in the list.
  EXPECT_THROW(m.Service(2), std::runtime_error) << "not the re-entry error";
}

TEST(HestraAsyncRequest, FreeingTheManagerClosesHandlesWithoutCallbacks)
{
  TListener l;
  THestraAsyncEngine e;
  TLog log;
  bool called = false;
  {
    THestraAsyncRequestManager m(&e, "SNMP");
    TScriptRequest* r = m.AddRequest(std::make_unique<TScriptRequest>(log, "r", 0, HestraNoDeadline));
    r->Handle = e.CreateTcp();
    r->Handle->OnError = [&](THestraAsyncHandle&, int) { called = true; };
    // The address is invalid, so the handle fails at once and its OnError is due at the next Poll.
    // Service does not poll the engine, so the error is still undelivered when the manager goes.
    r->Handle->Connect({HestraFamilyIPv4, "bad", 1, 0});
    m.Service(1);
    EXPECT_EQ(e.HandleCount(), 1);
  }
  EXPECT_TRUE(log.Completed.empty());
  // The manager has closed the handle by now. This poll may only free it, since the pending error
  // must not reach a callback whose owner is gone.
  e.Poll(0);
  EXPECT_EQ(e.HandleCount(), 0);
  EXPECT_FALSE(called);
}

TEST(HestraAsyncRequest, ManagerNeedsAnEngine)
{
  try {
    THestraAsyncRequestManager m(nullptr, "netbios");
    ADD_FAILURE();
  } catch (const EHestraException& ex) {
    EXPECT_STREQ(ex.what(), "netbios: an async manager needs an engine");
  }
}
