// Blocking sockets on loopback: connect, refusal and time-out classes and
// texts, receive time-out, dual-stack wildcard bind, family clash.
#include "Hestra/sys/Hestra.Sync.h"
#include "Hestra/sys/Hestra.Sys.Linux.h"

#include <gtest/gtest.h>

#include <netdb.h>

#include <cerrno>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>

namespace {

// Tests bind to port 0 so that the system picks a free port; getsockname then reveals which one it
// picked.
TEndpoint LocalEndpoint(TSocketHandle s)
{
  sockaddr_storage sa{};
  socklen_t len = sizeof sa;
  getsockname(s, reinterpret_cast<sockaddr*>(&sa), &len);
  TEndpoint ep;
  SockAddrToEndpoint(sa, ep);
  return ep;
}

// Owns a listening IPv4 loopback socket for one scope. It does not accept by itself: the kernel
// completes connects into the backlog, so a single-threaded test can connect first and call accept
// later.
struct TListener {
  TSocketHandle Fd = InvalidSocketHandle;
  TEndpoint Ep;
  explicit TListener(int Backlog = 8)
  {
    SysSocketOpen(false, false, Fd);
    SysBind(Fd, {HestraFamilyIPv4, "127.0.0.1", 0, 0});
    ::listen(Fd, Backlog);
    Ep = LocalEndpoint(Fd);
  }
  ~TListener() { SysCloseSocket(Fd); }
};

// Checks class and text in one comparison. The handler for E must stand first, since E is itself a
// std::exception; anything else comes back prefixed with "wrong class: ", so the failed comparison
// still shows what was thrown.
template <class E, class F> std::string MessageOf(F&& f)
{
  try {
    f();
  } catch (const E& e) {
    return e.what();
  } catch (const std::exception& e) {
    return std::string("wrong class: ") + e.what();
  }
  return "no exception";
}

} // namespace

TEST(HestraSync, ConnectSendReceiveAndPeerClose)
{
  TListener l;
  THestraTcpSocket s;
  s.Connect("127.0.0.1", l.Ep.Port);
  EXPECT_TRUE(s.Connected());
  EXPECT_EQ(s.Remote(), l.Ep);
  const int a = ::accept(l.Fd, nullptr, nullptr);
  ASSERT_GE(a, 0);
  s.Send("ping", 4);
  char buf[16];
  ASSERT_EQ(::recv(a, buf, sizeof buf, 0), 4);
  ::send(a, "pong", 4, 0);
  EXPECT_TRUE(s.WaitReadable(2000));
  EXPECT_EQ(s.Receive(buf, sizeof buf), 4);
  ::close(a);
  // The peer has closed, so the receive returns 0 for end of stream, and it is this that makes
  // Connected() false.
  EXPECT_EQ(s.Receive(buf, sizeof buf), 0);
  EXPECT_FALSE(s.Connected());
}

TEST(HestraSync, FailuresRaiseTheirClassWithTheContext)
{
  // The listener's scope ends before the port is used, so a connect to it is refused.
  uint16_t closed;
  {
    TListener l;
    closed = l.Ep.Port;
  }
  const std::string refused = "connect 127.0.0.1:" + std::to_string(closed) + " [" + std::to_string(ECONNREFUSED) +
                              "]: " + SysErrorText(ECONNREFUSED);
  // Both settings must end in the same class and the same text.
  for (int timeout : {0, 1000}) {
    THestraTcpSocket s;
    s.SetConnectTimeout(timeout);
    EXPECT_EQ(MessageOf<EHestraConnectError>([&] { s.Connect("127.0.0.1", closed); }), refused) << timeout;
    EXPECT_FALSE(s.IsOpen()) << "a failed connect leaves the socket closed";
  }
  THestraTcpSocket s;
  // A name that does not resolve says so in the resolver's words, with no
  // system error number (none belongs to it).
  EXPECT_EQ(MessageOf<EHestraResolveError>([&] { s.Connect("", 80); }),
            std::string("cannot resolve : ") + gai_strerror(EAI_NONAME));
  // Also shows that the failed resolve above left no socket behind.
  EXPECT_EQ(MessageOf<EHestraSocketError>([&] { s.WaitReadable(0); }), "socket is not open");
  THestraUdpSocket u;
  EXPECT_EQ(MessageOf<EHestraBindError>([&] { u.Bind("203.0.113.9", 0); }),
            "bind 203.0.113.9:0 [" + std::to_string(EADDRNOTAVAIL) + "]: " + SysErrorText(EADDRNOTAVAIL));
}

TEST(HestraSync, ConnectTimeoutAndReceiveTimeout)
{
  // A full accept queue leaves the next connect unanswered.
  TListener l(0);
  // Linux still queues one connection when the backlog is 0. The filler takes that place and must
  // stay open while the next connect is tried.
  THestraTcpSocket filler;
  filler.Connect("127.0.0.1", l.Ep.Port);
  THestraTcpSocket s;
  s.SetConnectTimeout(300);
  EXPECT_EQ(MessageOf<EHestraTimeoutError>([&] { s.Connect("127.0.0.1", l.Ep.Port); }),
            "connect 127.0.0.1:" + std::to_string(l.Ep.Port) + " timed out");

  // SetTimeout before connecting limits a later receive.
  TListener quiet;
  THestraTcpSocket r;
  r.SetTimeout(300);
  r.Connect("127.0.0.1", quiet.Ep.Port);
  char buf[4];
  const std::string m = MessageOf<EHestraTimeoutError>([&] { r.Receive(buf, 4); });
  // rfind with position 0 is a prefix test: whatever follows "recv timed out" is left open.
  EXPECT_EQ(m.rfind("recv timed out", 0), 0u) << m;
}

TEST(HestraSync, WildcardBindIsOneDualStackSocket)
{
  THestraUdpSocket u;
  u.Bind("", 0);
  ASSERT_TRUE(u.IsOpen());
  EXPECT_EQ(u.Family(), HestraFamilyIPv6);
  // Starts at -1 so that a getsockopt that fails cannot pass for the expected 0.
  int v6only = -1;
  socklen_t len = sizeof v6only;
  getsockopt(u.Socket(), IPPROTO_IPV6, IPV6_V6ONLY, &v6only, &len);
  EXPECT_EQ(v6only, 0);
  const TEndpoint local = LocalEndpoint(u.Socket());
  EXPECT_EQ(local.Host, "::");
  // An IPv4 datagram reaches it.
  TSocketHandle c;
  SysSocketOpen(false, true, c);
  int64_t sent;
  ASSERT_EQ(SysSendTo(c, {HestraFamilyIPv4, "127.0.0.1", local.Port, 0}, "dhcp", 4, sent), srOk);
  ASSERT_TRUE(u.WaitReadable(2000));
  char buf[16];
  TEndpoint from;
  EXPECT_EQ(u.ReceiveFrom(from, buf, sizeof buf), 4);
  // The socket is IPv6, so the IPv4 sender shows up as an IPv4-mapped address.
  EXPECT_EQ(from.Host, "::ffff:127.0.0.1");
  EXPECT_EQ(u.Remote(), from);
  SysCloseSocket(c);

  // The socket is still open as IPv6, and an IPv4 address would need another one.
  EXPECT_EQ(MessageOf<EHestraSocketError>([&] { u.Bind("10.0.0.5", 67); }),
            "socket already open for a different address family");
}

TEST(HestraSync, OptionsSurviveClose)
{
  THestraUdpSocket u;
  u.SetReuseAddress(true);
  // A negative time-out is stored as 0.
  u.SetTimeout(-5);
  EXPECT_EQ(u.Timeout(), 0);
  u.Bind("127.0.0.1", 0);
  int reuse = 0;
  socklen_t len = sizeof reuse;
  getsockopt(u.Socket(), SOL_SOCKET, SO_REUSEADDR, &reuse, &len);
  EXPECT_EQ(reuse, 1);
  u.Close();
  // A second close must do no harm.
  u.Close();
  // The other family is accepted here because the socket was closed in between; the bind opens a
  // new one.
  u.Bind("::1", 0);
  reuse = 0;
  getsockopt(u.Socket(), SOL_SOCKET, SO_REUSEADDR, &reuse, &len);
  EXPECT_EQ(reuse, 1) << "applied again to the new socket";
  EXPECT_EQ(u.Family(), HestraFamilyIPv6);
}
