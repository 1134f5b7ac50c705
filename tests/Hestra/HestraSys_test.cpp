// The socket layer on loopback: result values of refused and pending
// connects, would-block, endpoint conversion, the error map and the id
// generator.
#include "Hestra/sys/Hestra.Sys.Linux.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <netinet/in.h>
#include <set>

namespace {

// A loopback port on which nothing listens: bound once, then released.
uint16_t ClosedPort()
{
  TSocketHandle s;
  EXPECT_EQ(SysSocketOpen(false, false, s), srOk);
  // Port 0 asks the system for a free port, which getsockname reports below.
  EXPECT_EQ(SysBind(s, {HestraFamilyIPv4, "127.0.0.1", 0, 0}), srOk);
  sockaddr_storage sa{};
  socklen_t len = sizeof sa;
  getsockname(s, reinterpret_cast<sockaddr*>(&sa), &len);
  TEndpoint ep;
  SockAddrToEndpoint(sa, ep);
  SysCloseSocket(s);
  return ep.Port;
}

} // namespace

TEST(HestraSys, ErrorMapTable)
{
  // The flag says whether the error came from a connect, and it matters for two codes here:
  // EWOULDBLOCK becomes srInProgress instead of srWouldBlock, and ECONNREFUSED becomes srOther
  // instead of srDisconnected, since a refused connect never had a connection to lose.
  struct Case {
    int err;
    bool connecting;
    THestraSocketResult want;
  } cases[] = {
      {EINTR, false, srInterrupted},         {ECANCELED, true, srInterrupted},      {EWOULDBLOCK, false, srWouldBlock},
      {EWOULDBLOCK, true, srInProgress},     {EINPROGRESS, false, srInProgress},    {EALREADY, true, srInProgress},
      {ECONNABORTED, false, srDisconnected}, {ECONNRESET, true, srDisconnected},    {ENOTCONN, false, srDisconnected},
      {ESHUTDOWN, false, srDisconnected},    {EPIPE, false, srDisconnected},        {ETIMEDOUT, false, srTimedOut},
      {ECONNREFUSED, true, srOther},         {ECONNREFUSED, false, srDisconnected}, {EINVAL, false, srOther},
      {EHOSTUNREACH, true, srOther}};
  for (const auto& c : cases)
    EXPECT_EQ(MapSocketError(c.err, c.connecting), c.want) << c.err << " " << c.connecting;
  // Error 0 means success whatever the operation was.
  EXPECT_EQ(CheckSocketError(0, true), srOk);
}

TEST(HestraSys, RefusedAndPendingConnect)
{
  const uint16_t port = ClosedPort();
  TSocketHandle s;
  ASSERT_EQ(SysSocketOpen(false, false, s), srOk);
  EXPECT_EQ(SysConnect(s, {HestraFamilyIPv4, "127.0.0.1", port, 0}), srOther);
  // The system error has to be read before any other call on the socket layer can replace it.
  EXPECT_EQ(SysLastError(), ECONNREFUSED);
  SysCloseSocket(s);

  // Non-blocking: the connect is in progress, the poll reports it, and
  // SO_ERROR holds the refusal.
  ASSERT_EQ(SysSocketOpen(false, false, s), srOk);
  ASSERT_EQ(SysSetNonBlocking(s, true), srOk);
  const THestraSocketResult r = SysConnect(s, {HestraFamilyIPv4, "127.0.0.1", port, 0});
  // On loopback the refusal may already come back from connect itself, so both results are
  // accepted. Only a pending connect has an outcome left to collect.
  ASSERT_TRUE(r == srInProgress || r == srOther) << int(r);
  if (r == srInProgress) {
    // Each item holds the handle, the events waited for and the events reported, which start
    // empty.
    TPollItemArray items{{s, {peWrite}, {}}};
    int ready = 0;
    ASSERT_EQ(SysPoll(items, 5000, ready), srOk);
    EXPECT_EQ(ready, 1);
    // The poll tells only that the connect has ended, not how. A refused connect makes the socket
    // ready as well, so the outcome has to be read from the socket.
    int err = 0;
    EXPECT_EQ(SysGetSocketError(s, err), srOk);
    EXPECT_EQ(err, ECONNREFUSED);
    // Mapping the collected error gives the same result as the blocking connect above.
    EXPECT_EQ(CheckSocketError(err, true), srOther);
  }
  EXPECT_EQ(SysCloseSocket(s), srOk);
}

TEST(HestraSys, WouldBlockSendRecvAndPeerClose)
{
  TSocketHandle l, c;
  ASSERT_EQ(SysSocketOpen(false, false, l), srOk);
  ASSERT_EQ(SysBind(l, {HestraFamilyIPv4, "127.0.0.1", 0, 0}), srOk);
  ASSERT_EQ(::listen(l, 1), 0);
  sockaddr_storage sa{};
  socklen_t len = sizeof sa;
  getsockname(l, reinterpret_cast<sockaddr*>(&sa), &len);
  TEndpoint ep;
  ASSERT_TRUE(SockAddrToEndpoint(sa, ep));
  ASSERT_EQ(SysSocketOpen(false, false, c), srOk);
  // The connect succeeds before accept is called, because the kernel finishes it into the backlog.
  ASSERT_EQ(SysConnect(c, ep), srOk);
  const TSocketHandle a = ::accept(l, nullptr, nullptr);
  ASSERT_GE(a, 0);
  ASSERT_EQ(SysSetNonBlocking(c, true), srOk);
  char buf[16];
  // Preset to -1 so that the 0 checked below must have been written by the call, even though
  // nothing was received.
  int64_t got = -1;
  EXPECT_EQ(SysRecv(c, buf, sizeof buf, got), srWouldBlock);
  EXPECT_EQ(got, 0);
  int64_t sent = 0;
  EXPECT_EQ(SysSend(a, "hello", 5, sent), srOk);
  EXPECT_EQ(sent, 5);
  TPollItemArray items{{c, {peRead}, {}}};
  int ready = 0;
  ASSERT_EQ(SysPoll(items, 5000, ready), srOk);
  EXPECT_TRUE(items[0].REvents.Contains(peRead));
  EXPECT_EQ(SysRecv(c, buf, sizeof buf, got), srOk);
  EXPECT_EQ(got, 5);
  SysCloseSocket(a);
  // The same array is polled again: the peer's close makes the socket readable with no data
  // waiting.
  ASSERT_EQ(SysPoll(items, 5000, ready), srOk);
  // End of stream is srOk with 0 bytes, while an empty non-blocking socket gives srWouldBlock with
  // 0 bytes. Callers must look at the result, not at the count alone.
  EXPECT_EQ(SysRecv(c, buf, sizeof buf, got), srOk);
  EXPECT_EQ(got, 0) << "end of stream";
  SysCloseSocket(c);
  SysCloseSocket(l);
}

TEST(HestraSys, DatagramRoundTripReportsSender)
{
  // Only the receiver is bound. The sender gets its port from the system at its first send, which
  // is why the reported port is merely checked to be non-zero.
  TSocketHandle a, b;
  ASSERT_EQ(SysSocketOpen(true, true, a), srOk);
  ASSERT_EQ(SysSocketOpen(true, true, b), srOk);
  ASSERT_EQ(SysBind(a, {HestraFamilyIPv6, "::1", 0, 0}), srOk);
  sockaddr_storage sa{};
  socklen_t len = sizeof sa;
  getsockname(a, reinterpret_cast<sockaddr*>(&sa), &len);
  TEndpoint to;
  ASSERT_TRUE(SockAddrToEndpoint(sa, to));
  EXPECT_EQ(to.Family, HestraFamilyIPv6);
  EXPECT_EQ(to.Host, "::1");
  int64_t sent = 0, got = 0;
  ASSERT_EQ(SysSendTo(b, to, "ping", 4, sent), srOk);
  char buf[8];
  TEndpoint from;
  ASSERT_EQ(SysRecvFrom(a, buf, sizeof buf, got, from), srOk);
  EXPECT_EQ(got, 4);
  EXPECT_EQ(from.Host, "::1");
  EXPECT_NE(from.Port, 0);
  SysCloseSocket(a);
  SysCloseSocket(b);
}

TEST(HestraSys, UnparsableEndpointFailsBeforeAnySystemCall)
{
  TSocketHandle s;
  ASSERT_EQ(SysSocketOpen(false, true, s), srOk);
  // Preset to 7 so that the first pass proves the failing send sets the count to 0.
  int64_t sent = 7;
  // An empty host, a host of the wrong family in both directions, and a text of 64 characters, one
  // more than the longest that is handed to the system.
  const TEndpoint cases[] = {{HestraFamilyIPv4, "", 9, 0},
                             {HestraFamilyIPv4, "::1", 9, 0},
                             {HestraFamilyIPv6, "127.0.0.1", 9, 0},
                             {HestraFamilyIPv4, std::string(64, '1'), 9, 0}};
  for (const auto& ep : cases) {
    // Cleared before the call so that EINVAL must come from this call and not from an earlier one.
    SysSetLastError(0);
    EXPECT_EQ(SysConnect(s, ep), srOther) << ep.Host;
    EXPECT_EQ(SysLastError(), EINVAL);
    SysSetLastError(0);
    EXPECT_EQ(SysBind(s, ep), srOther);
    EXPECT_EQ(SysLastError(), EINVAL);
    EXPECT_EQ(SysSendTo(s, ep, "x", 1, sent), srOther);
    EXPECT_EQ(sent, 0);
  }
  SysCloseSocket(s);
}

TEST(HestraSys, AddressTextAndClassification)
{
  // Large enough for an IPv6 address; an IPv4 address needs only four of the bytes.
  uint8_t a[16];
  EXPECT_TRUE(TextToAddr(false, "192.168.1.20", a));
  EXPECT_EQ(AddrToText(false, a), "192.168.1.20");
  EXPECT_TRUE(TextToAddr(true, "fe80:0:0:0:0:0:0:1", a));
  EXPECT_EQ(AddrToText(true, a), "fe80::1");
  EXPECT_FALSE(TextToAddr(false, "", a));
  // The short three-part form, which some older parsers accept, is refused.
  EXPECT_FALSE(TextToAddr(false, "1.2.3", a));
  EXPECT_FALSE(TextToAddr(true, "fe80::1%eth0", a)) << "zones are not part of the host text";
  // 63 characters reach the system (which refuses this text); 64 never do.
  const std::string pad63 = "0:0:0:0:0:0:" + std::string(63 - 12, 'f');
  // The prefix is 12 characters long, so 51 letters bring the text to 63.
  ASSERT_EQ(pad63.size(), 63u);
  EXPECT_FALSE(TextToAddr(true, pad63, a));
  EXPECT_FALSE(TextToAddr(true, pad63 + "f", a));

  struct Case {
    uint8_t fam;
    const char* host;
    bool mc, ll, lit;
  } cases[] = {{HestraFamilyIPv4, "224.0.0.251", true, false, true},
               {HestraFamilyIPv4, "239.255.255.250", true, false, true},
               {HestraFamilyIPv4, "223.255.255.255", false, false, true},
               {HestraFamilyIPv4, "169.254.3.4", false, true, true},
               {HestraFamilyIPv4, "169.254.0.1", false, true, true},
               {HestraFamilyIPv4, "169.254.255.9", false, true, true},
               {HestraFamilyIPv4, "169.255.0.1", false, false, true},
               {HestraFamilyIPv6, "ff02::fb", true, false, true},
               {HestraFamilyIPv6, "fe80::1", false, true, true},
               {HestraFamilyIPv6, "febf::1", false, true, true},
               {HestraFamilyIPv6, "fec0::1", false, false, true},
               {HestraFamilyIPv6, "2001:db8::1", false, false, true},
               {HestraFamilyIPv4, "router.local", false, false, false},
               {HestraFamilyIPv6, "", false, false, false}};
  for (const auto& c : cases) {
    const TEndpoint ep{c.fam, c.host, 0, 0};
    EXPECT_EQ(IsMulticastEndpoint(ep), c.mc) << c.host;
    EXPECT_EQ(IsLinkLocalEndpoint(ep), c.ll) << c.host;
    EXPECT_EQ(IsAddressLiteral(c.host), c.lit) << c.host;
  }
}

TEST(HestraSys, SockAddrRoundTripKeepsScope)
{
  // The last field is the scope. A link-local address means nothing without its interface, so the
  // scope must survive the trip both ways.
  const TEndpoint in{HestraFamilyIPv6, "fe80::1:2", 5353, 3};
  sockaddr_storage sa;
  socklen_t len;
  ASSERT_TRUE(EndpointToSockAddr(in, sa, len));
  // The length is that of the IPv6 structure, not of the larger storage it is kept in.
  EXPECT_EQ(len, sizeof(sockaddr_in6));
  TEndpoint out;
  ASSERT_TRUE(SockAddrToEndpoint(sa, out));
  EXPECT_EQ(out, in);
  // A family other than the two IP ones is refused. Host is filled beforehand so that the empty
  // endpoint afterwards shows the old content was cleared.
  sa.ss_family = AF_UNIX;
  out.Host = "x";
  EXPECT_FALSE(SockAddrToEndpoint(sa, out));
  EXPECT_TRUE(out.IsEmpty());
}

TEST(HestraSys, ResolveLocalNamesAndLiterals)
{
  // One array serves all the calls: each result replaces the previous one, and a failure leaves it
  // empty.
  TEndpointArray eps;
  ASSERT_EQ(SysResolve("127.0.0.1", 80, false, eps), srOk);
  ASSERT_EQ(eps.size(), 1u);
  EXPECT_EQ(eps[0], (TEndpoint{HestraFamilyIPv4, "127.0.0.1", 80, 0}));
  ASSERT_EQ(SysResolve("::1", 53, true, eps), srOk);
  EXPECT_EQ(eps[0].Family, HestraFamilyIPv6);
  ASSERT_EQ(SysResolve("localhost", 8080, false, eps), srOk);
  EXPECT_FALSE(eps.empty());
  for (const auto& ep : eps)
    EXPECT_EQ(ep.Port, 8080);
  SysSetLastError(0);
  // The explicit length keeps the NUL inside the string. Passed on as a C string, the name would
  // end there and "a" would be looked up instead.
  EXPECT_EQ(SysResolve(std::string("a\0b", 3), 80, false, eps), srOther);
  EXPECT_EQ(SysLastError(), EINVAL);
  EXPECT_TRUE(eps.empty());
  std::string reason;
  EXPECT_EQ(SysResolveWithReason(std::string("a\0b", 3), 80, false, eps, reason), srOther);
  EXPECT_EQ(reason, "the name holds a NUL character");
}

TEST(HestraSys, PollOfNothingReturnsAtOnce)
{
  TPollItemArray none;
  // Preset to 5 so that the 0 must be written by the call. A negative time-out makes poll wait
  // without limit, so an empty list has to be answered without waiting.
  int ready = 5;
  EXPECT_EQ(SysPoll(none, -1, ready), srOk);
  EXPECT_EQ(ready, 0);
}

TEST(HestraSys, HostName)
{
  std::string name;
  ASSERT_EQ(SysGetHostName(name), srOk);
  EXPECT_FALSE(name.empty());
}

TEST(HestraSys, ExceptionMessages)
{
  const EHestraTimeoutError e("recv timed out", ETIMEDOUT);
  EXPECT_EQ(std::string(e.what()), "recv timed out [" + std::to_string(ETIMEDOUT) + "]: " + SysErrorText(ETIMEDOUT));
  EXPECT_EQ(e.OsError, ETIMEDOUT);
  EXPECT_FALSE(SysErrorText(ETIMEDOUT).empty());
  // Without an error code the message carries no bracketed number and no system text.
  const EHestraSocketError plain("socket is not open");
  EXPECT_STREQ(plain.what(), "socket is not open");
  // Every kind of failure is caught as the library's root.
  try {
    throw EHestraResolveError("cannot resolve x", EINVAL);
  } catch (const EHestraException& ex) {
    EXPECT_EQ(ex.OsError, EINVAL);
  }
}

TEST(HestraSys, IdGeneratorSeedsDifferAndAreNotFromTheClock)
{
  // Sets drop duplicates, so their sizes count the distinct values.
  std::set<uint64_t> seeds, firstIds;
  for (int i = 0; i < 64; ++i) {
    uint64_t s = 0;
    IdGeneratorSeed(s, 7);
    EXPECT_NE(s, 0u);
    seeds.insert(s);
    // The shift by 48 keeps the top 16 bits of the 64-bit value.
    firstIds.insert(IdGeneratorNext(s) >> 48);
  }
  EXPECT_EQ(seeds.size(), 64u);
  // Sixty-four 16-bit ids taken at once, in the same millisecond, spread out.
  EXPECT_GT(firstIds.size(), 60u);
}

TEST(HestraSys, IdSeedsCannotBeWorkedOutFromTheClock)
{
  // Were the seed the tick count mixed with the seed counter, two seeds
  // taken one after the other would differ by the counter's mix alone (the
  // ticks being nearly equal), and an observer could reckon one from the
  // other. Seeded from the system's random source, no counter explains it.
  constexpr uint64_t M = 0x5851F42D4C957F2DULL;
  uint64_t s1, s2;
  IdGeneratorSeed(s1, 3);
  IdGeneratorSeed(s2, 3);
  // For each possible counter value the two mixes are taken out of the difference of the seeds.
  // Seeds made from ticks and a counter would leave only the difference of the ticks, which is
  // below 2^32. Random seeds leave the upper half non-zero: the chance of a false hit is 1 in 2^32
  // per step, or about 1 in 21,000 over the 200,000 steps.
  for (uint64_t c = 1; c <= 200000; ++c)
    ASSERT_GE(s1 ^ s2 ^ (c * M) ^ ((c + 1) * M), uint64_t(1) << 32) << c;
}
