/*
 * Carries out the socket layer on Linux. The wrappers convert a TEndpoint with EndpointToSockAddr
 * where they need an address, make the system call and translate errno through MapSocketError into
 * a THestraSocketResult. The raw code stays in errno for SysLastError, so a caller must read it
 * before another call changes it. Name lookup and address tests build on the same text
 * conversions, and the id generator at the end works on a state that its caller keeps.
 */
#include "Hestra/sys/Hestra.Sys.Linux.h"

#include "Base/Base.Tick.h"

#include <arpa/inet.h>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/random.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>

const int SysLevelSocket = SOL_SOCKET;
const int SysLevelIP = IPPROTO_IP;
const int SysLevelIPv6 = IPPROTO_IPV6;
const int SysOptReuseAddress = SO_REUSEADDR;
const int SysOptIPv6Only = IPV6_V6ONLY;
const int SysOptIPv6MulticastHops = IPV6_MULTICAST_HOPS;
const int SysOptIPMulticastTtl = IP_MULTICAST_TTL;

namespace {

constexpr int64_t MaxTransfer = 2147483647;

// Reads errno, so it has to run directly after the failed call.
THestraSocketResult Mapped(bool Connecting = false)
{
  return MapSocketError(errno, Connecting);
}

// Keeps a count between 0 and 2147483647: 3000000000 becomes 2147483647 and -5 becomes 0. A
// negative count would otherwise turn into a huge size_t. A shortened transfer shows in the count
// returned, so callers can go on with the rest.
int64_t Clamp(int64_t Count)
{
  return Count > MaxTransfer ? MaxTransfer : (Count < 0 ? 0 : Count);
}

} // namespace

int SysLastError()
{
  return errno;
}

void SysSetLastError(int OsError)
{
  errno = OsError;
}

// Connecting changes two cases: EAGAIN means in progress instead of would-block, and a refusal is
// a plain failure instead of a lost connection.
THestraSocketResult MapSocketError(int OsError, bool Connecting)
{
  switch (OsError) {
  case EINTR:
  case ECANCELED:
    return srInterrupted;
  // Where both names have the same value, a second case label would not compile.
  case EAGAIN:
#if EWOULDBLOCK != EAGAIN
  case EWOULDBLOCK:
#endif
    return Connecting ? srInProgress : srWouldBlock;
  case EINPROGRESS:
  case EALREADY:
    return srInProgress;
  case ECONNABORTED:
  case ECONNRESET:
  case ENOTCONN:
  case ESHUTDOWN:
  case EPIPE:
    return srDisconnected;
  case ETIMEDOUT:
    return srTimedOut;
  case ECONNREFUSED:
    // Outside a connect, a refusal reports that an earlier packet found no listener, as happens on
    // datagram sockets.
    return Connecting ? srOther : srDisconnected;
  default:
    return srOther;
  }
}

THestraSocketResult CheckSocketError(int OsError, bool Connecting)
{
  return OsError == 0 ? srOk : MapSocketError(OsError, Connecting);
}

bool TextToAddr(bool IsIPv6, const std::string& Host, void* Addr)
{
  if (Host.empty() || Host.size() > 63 || Host.find('\0') != std::string::npos)
    return false;
  return inet_pton(IsIPv6 ? AF_INET6 : AF_INET, Host.c_str(), Addr) == 1;
}

std::string AddrToText(bool IsIPv6, const void* Addr)
{
  char buf[64];
  if (!inet_ntop(IsIPv6 ? AF_INET6 : AF_INET, Addr, buf, sizeof buf))
    return {};
  return buf;
}

// On failure Len is 0 and errno is EINVAL. It is set by hand because inet_pton leaves errno alone
// for malformed text, and SysLastError would then return an older error.
bool EndpointToSockAddr(const TEndpoint& Endpoint, sockaddr_storage& Addr, socklen_t& Len)
{
  // Clears the padding and the fields not set below, such as the IPv6 flow information.
  std::memset(&Addr, 0, sizeof Addr);
  Len = 0;
  if (Endpoint.IsIPv6()) {
    auto* a = reinterpret_cast<sockaddr_in6*>(&Addr);
    if (!TextToAddr(true, Endpoint.Host, &a->sin6_addr)) {
      errno = EINVAL;
      return false;
    }
    a->sin6_family = AF_INET6;
    a->sin6_port = htons(Endpoint.Port);
    a->sin6_scope_id = Endpoint.ScopeId;
    Len = sizeof(sockaddr_in6);
  } else {
    auto* a = reinterpret_cast<sockaddr_in*>(&Addr);
    if (!TextToAddr(false, Endpoint.Host, &a->sin_addr)) {
      errno = EINVAL;
      return false;
    }
    a->sin_family = AF_INET;
    a->sin_port = htons(Endpoint.Port);
    Len = sizeof(sockaddr_in);
  }
  return true;
}

// Any family but IPv4 and IPv6 gives false and leaves a default endpoint.
bool SockAddrToEndpoint(const sockaddr_storage& Addr, TEndpoint& Endpoint)
{
  Endpoint = TEndpoint{};
  if (Addr.ss_family == AF_INET) {
    const auto* a = reinterpret_cast<const sockaddr_in*>(&Addr);
    Endpoint.Family = HestraFamilyIPv4;
    Endpoint.Port = ntohs(a->sin_port);
    Endpoint.Host = AddrToText(false, &a->sin_addr);
    return true;
  }
  if (Addr.ss_family == AF_INET6) {
    const auto* a = reinterpret_cast<const sockaddr_in6*>(&Addr);
    Endpoint.Family = HestraFamilyIPv6;
    Endpoint.Port = ntohs(a->sin6_port);
    Endpoint.ScopeId = a->sin6_scope_id;
    Endpoint.Host = AddrToText(true, &a->sin6_addr);
    return true;
  }
  return false;
}

THestraSocketResult SysSocketOpen(bool IsIPv6, bool IsDatagram, TSocketHandle& Socket)
{
  // Setting close-on-exec while creating the socket leaves no moment in which another thread's
  // fork and exec could inherit it.
  Socket = ::socket(IsIPv6 ? AF_INET6 : AF_INET, (IsDatagram ? SOCK_DGRAM : SOCK_STREAM) | SOCK_CLOEXEC,
                    IsDatagram ? IPPROTO_UDP : IPPROTO_TCP);
  if (Socket < 0) {
    Socket = InvalidSocketHandle;
    return Mapped();
  }
  return srOk;
}

THestraSocketResult SysConnect(TSocketHandle Socket, const TEndpoint& Endpoint)
{
  sockaddr_storage sa;
  socklen_t len;
  if (!EndpointToSockAddr(Endpoint, sa, len))
    return srOther;
  // On a non-blocking socket the normal outcome is srInProgress; the caller then waits for
  // writability and reads the result with SysGetSocketError.
  if (::connect(Socket, reinterpret_cast<const sockaddr*>(&sa), len) != 0)
    return Mapped(true);
  return srOk;
}

THestraSocketResult SysBind(TSocketHandle Socket, const TEndpoint& Endpoint)
{
  sockaddr_storage sa;
  socklen_t len;
  if (!EndpointToSockAddr(Endpoint, sa, len))
    return srOther;
  if (::bind(Socket, reinterpret_cast<const sockaddr*>(&sa), len) != 0)
    return Mapped();
  return srOk;
}

THestraSocketResult SysSend(TSocketHandle Socket, const void* Data, int64_t Count, int64_t& Sent)
{
  // Without MSG_NOSIGNAL, sending to a closed peer would raise SIGPIPE, which ends the process by
  // default; with it the call fails with EPIPE and gives srDisconnected.
  const ssize_t n = ::send(Socket, Data, static_cast<size_t>(Clamp(Count)), MSG_NOSIGNAL);
  if (n < 0) {
    Sent = 0;
    return Mapped();
  }
  Sent = n;
  return srOk;
}

THestraSocketResult SysRecv(TSocketHandle Socket, void* Buffer, int64_t Size, int64_t& Received)
{
  // On a stream, srOk with 0 bytes for a nonzero Size is the end of the stream; having nothing to
  // read yet is srWouldBlock.
  const ssize_t n = ::recv(Socket, Buffer, static_cast<size_t>(Clamp(Size)), 0);
  if (n < 0) {
    Received = 0;
    return Mapped();
  }
  Received = n;
  return srOk;
}

THestraSocketResult SysSendTo(TSocketHandle Socket, const TEndpoint& Endpoint, const void* Data, int64_t Count,
                              int64_t& Sent)
{
  Sent = 0;
  sockaddr_storage sa;
  socklen_t len;
  if (!EndpointToSockAddr(Endpoint, sa, len))
    return srOther;
  const ssize_t n = ::sendto(Socket, Data, static_cast<size_t>(Clamp(Count)), MSG_NOSIGNAL,
                             reinterpret_cast<const sockaddr*>(&sa), len);
  if (n < 0)
    return Mapped();
  Sent = n;
  return srOk;
}

THestraSocketResult SysRecvFrom(TSocketHandle Socket, void* Buffer, int64_t Size, int64_t& Received, TEndpoint& From)
{
  From = TEndpoint{};
  sockaddr_storage sa;
  std::memset(&sa, 0, sizeof sa);
  socklen_t len = sizeof sa;
  // A datagram longer than the buffer is cut to its size and the rest is lost.
  const ssize_t n =
      ::recvfrom(Socket, Buffer, static_cast<size_t>(Clamp(Size)), 0, reinterpret_cast<sockaddr*>(&sa), &len);
  if (n < 0) {
    Received = 0;
    return Mapped();
  }
  Received = n;
  // The result is not needed: for another family From stays at its default and the data still
  // counts.
  SockAddrToEndpoint(sa, From);
  return srOk;
}

THestraSocketResult SysShutdownSocket(TSocketHandle Socket)
{
  return ::shutdown(Socket, SHUT_RDWR) == 0 ? srOk : Mapped();
}

THestraSocketResult SysCloseSocket(TSocketHandle Socket)
{
  if (::close(Socket) != 0) {
    // On this platform the descriptor is gone even when close was interrupted.
    const THestraSocketResult r = Mapped();
    // An interrupted close counts as done. Closing again could hit the same number after another
    // thread has been given it.
    return r == srInterrupted ? srOk : r;
  }
  return srOk;
}

THestraSocketResult SysSetNonBlocking(TSocketHandle Socket, bool Value)
{
  const int flags = ::fcntl(Socket, F_GETFL, 0);
  if (flags < 0)
    return Mapped();
  // Changes one bit and keeps the other status flags; the second call is skipped when the mode is
  // already right.
  const int wanted = Value ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
  if (wanted != flags && ::fcntl(Socket, F_SETFL, wanted) != 0)
    return Mapped();
  return srOk;
}

THestraSocketResult SysSetSockOpt(TSocketHandle Socket, int Level, int Option, const void* Value, int Len)
{
  if (::setsockopt(Socket, Level, Option, Value, static_cast<socklen_t>(Len)) != 0)
    return Mapped();
  return srOk;
}

THestraSocketResult SysSetIoTimeout(TSocketHandle Socket, bool IsSend, int TimeoutMs)
{
  // 1500 ms becomes 1 s and 500000 microseconds. For 0 or less the structure stays zero, which the
  // system takes as no limit.
  timeval tv{};
  if (TimeoutMs > 0) {
    tv.tv_sec = TimeoutMs / 1000;
    tv.tv_usec = (TimeoutMs % 1000) * 1000;
  }
  return SysSetSockOpt(Socket, SOL_SOCKET, IsSend ? SO_SNDTIMEO : SO_RCVTIMEO, &tv, sizeof tv);
}

// IPv6 names the interface by its index, taken from ScopeId, where 0 leaves the choice to the
// system; IPv4 names it by its local address.
THestraSocketResult SysSetMulticastInterface(TSocketHandle Socket, const TEndpoint& Local)
{
  if (Local.IsIPv6()) {
    const unsigned int index = Local.ScopeId;
    return SysSetSockOpt(Socket, IPPROTO_IPV6, IPV6_MULTICAST_IF, &index, sizeof index);
  }
  in_addr a{};
  if (!TextToAddr(false, Local.Host, &a)) {
    errno = EINVAL;
    return srOther;
  }
  return SysSetSockOpt(Socket, IPPROTO_IP, IP_MULTICAST_IF, &a, sizeof a);
}

THestraSocketResult SysGetSocketError(TSocketHandle Socket, int& Error)
{
  Error = 0;
  socklen_t len = sizeof Error;
  // Reading SO_ERROR also clears it, so a second call would give 0 and the caller must keep the
  // value.
  if (::getsockopt(Socket, SOL_SOCKET, SO_ERROR, &Error, &len) != 0)
    return Mapped();
  return srOk;
}

// An empty list returns at once with Ready 0 and does not wait for the time-out. Otherwise Ready
// counts the items with any event, including errors that were not asked for.
THestraSocketResult SysPoll(TPollItemArray& Items, int TimeoutMs, int& Ready)
{
  Ready = 0;
  if (Items.empty())
    return srOk;
  std::vector<pollfd> fds(Items.size());
  for (size_t i = 0; i < Items.size(); ++i) {
    TPollItem& it = Items[i];
    fds[i].fd = it.Socket;
    fds[i].events = 0;
    if (it.Events.Contains(peRead))
      fds[i].events |= POLLIN | POLLPRI;
    if (it.Events.Contains(peWrite))
      fds[i].events |= POLLOUT;
    fds[i].revents = 0;
    // Cleared up front, so no events of an earlier call remain when poll fails.
    it.REvents = TPollEvents{};
  }
  const uint64_t start = GetTickCount64();
  int n;
  for (;;) {
    int wait = TimeoutMs;
    // After a signal only the remaining time is waited: with 1000 ms asked and 300 spent, 700 are
    // left; with 1200 spent, 0 makes one last check. A time-out of 0 or less is passed on
    // unchanged, and a negative one waits without limit.
    if (TimeoutMs > 0) {
      const uint64_t spent = GetTickCount64() - start;
      wait = spent >= static_cast<uint64_t>(TimeoutMs) ? 0 : TimeoutMs - static_cast<int>(spent);
    }
    n = ::poll(fds.data(), fds.size(), wait);
    if (n >= 0 || errno != EINTR)
      break;
  }
  if (n < 0)
    return Mapped();
  Ready = n;
  for (size_t i = 0; i < Items.size(); ++i) {
    const short r = fds[i].revents;
    TPollEvents& ev = Items[i].REvents;
    if (r & (POLLIN | POLLPRI | POLLRDNORM | POLLRDBAND))
      ev.Include(peRead);
    if (r & (POLLOUT | POLLWRNORM))
      ev.Include(peWrite);
    // poll reports errors, hang-ups and invalid descriptors whether or not they were requested.
    if (r & POLLERR)
      ev.Include(peError);
    if (r & POLLHUP)
      ev.Include(peHangUp);
    if (r & POLLNVAL)
      ev.Include(peInvalid);
  }
  return srOk;
}

THestraSocketResult SysResolve(const std::string& Host, uint16_t Port, bool IsDatagram, TEndpointArray& Endpoints)
{
  std::string reason;
  return SysResolveWithReason(Host, Port, IsDatagram, Endpoints, reason);
}

THestraSocketResult SysResolveWithReason(const std::string& Host, uint16_t Port, bool IsDatagram,
                                         TEndpointArray& Endpoints, std::string& Reason)
{
  Endpoints.clear();
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  // Naming type and protocol keeps the list from repeating each address for every kind of socket.
  hints.ai_socktype = IsDatagram ? SOCK_DGRAM : SOCK_STREAM;
  hints.ai_protocol = IsDatagram ? IPPROTO_UDP : IPPROTO_TCP;
  const std::string service = std::to_string(Port);
  addrinfo* list = nullptr;
  // getaddrinfo would stop at the NUL and look up only the part before it.
  if (Host.find('\0') != std::string::npos) {
    Reason = "the name holds a NUL character";
    errno = EINVAL;
    return srOther;
  }
  if (const int rc = ::getaddrinfo(Host.c_str(), service.c_str(), &hints, &list); rc != 0) {
    // The resolver's words; errno says nothing about a name.
    Reason = rc == EAI_SYSTEM ? std::string(std::strerror(errno)) : std::string(::gai_strerror(rc));
    // Set after Reason has used errno, so that SysLastError gives a defined value.
    errno = EINVAL;
    return srOther;
  }
  for (addrinfo* ai = list; ai; ai = ai->ai_next) {
    // The size test keeps the copy below within sa.
    if (!ai->ai_addr || ai->ai_addrlen > sizeof(sockaddr_storage))
      continue;
    sockaddr_storage sa;
    std::memset(&sa, 0, sizeof sa);
    std::memcpy(&sa, ai->ai_addr, ai->ai_addrlen);
    TEndpoint ep;
    if (SockAddrToEndpoint(sa, ep))
      Endpoints.push_back(ep);
  }
  ::freeaddrinfo(list);
  // Reached when every entry was skipped, so srOk always comes with at least one endpoint.
  if (Endpoints.empty()) {
    Reason = "no address of a kind the program speaks";
    errno = EINVAL;
    return srOther;
  }
  return srOk;
}

THestraSocketResult SysGetHostName(std::string& Name)
{
  Name.clear();
  char buf[256];
  std::memset(buf, 0, sizeof buf);
  if (::gethostname(buf, sizeof buf - 1) != 0)
    return Mapped();
  // gethostname need not terminate a name that it cuts off.
  buf[sizeof buf - 1] = 0;
  Name = buf;
  return srOk;
}

bool IsMulticastEndpoint(const TEndpoint& Endpoint)
{
  if (Endpoint.IsIPv6()) {
    uint8_t a[16];
    return TextToAddr(true, Endpoint.Host, a) && a[0] == 0xFF;
  }
  uint8_t a[4];
  // The upper four bits must be 1110, which covers 224 to 239: 239 is 0xEF and gives 0xE0, while
  // 192 is 0xC0 and fails. Text that is no address gives false.
  return TextToAddr(false, Endpoint.Host, a) && (a[0] & 0xF0) == 0xE0;
}

bool IsLinkLocalEndpoint(const TEndpoint& Endpoint)
{
  if (Endpoint.IsIPv6()) {
    uint8_t a[16];
    // Tests the first ten bits, fe80::/10: a second byte of 0xB0 masks to 0x80 and matches, while
    // 0xC0 stays 0xC0 and does not.
    return TextToAddr(true, Endpoint.Host, a) && a[0] == 0xFE && (a[1] & 0xC0) == 0x80;
  }
  uint8_t a[4];
  return TextToAddr(false, Endpoint.Host, a) && a[0] == 169 && a[1] == 254;
}

bool IsAddressLiteral(const std::string& Host)
{
  // Sixteen bytes hold either family; the parsed address itself is not used.
  uint8_t a[16];
  return TextToAddr(false, Host, a) || TextToAddr(true, Host, a);
}

namespace {

constexpr uint64_t IdMultiplier = 0x5851F42D4C957F2DULL;
std::atomic<int32_t> IdSeedCounter{0};

// 64 bits from the system's random source. Should it ever be unavailable,
// the clock and the stack address stand in rather than failing.
uint64_t SeedEntropy()
{
  uint64_t v = 0;
  size_t got = 0;
  auto* p = reinterpret_cast<uint8_t*>(&v);
  // getrandom may deliver fewer bytes than asked or be interrupted, so the loop collects until all
  // eight are there.
  while (got < sizeof v) {
    const ssize_t n = ::getrandom(p + got, sizeof v - got, 0);
    if (n > 0)
      got += static_cast<size_t>(n);
    else if (n < 0 && errno == EINTR)
      continue;
    else
      break;
  }
  if (got == sizeof v)
    return v;
  const auto t = static_cast<uint64_t>(std::chrono::high_resolution_clock::now().time_since_epoch().count());
  return t ^ (reinterpret_cast<uintptr_t>(&v) * IdMultiplier) ^ GetTickCount64();
}

} // namespace

void IdGeneratorSeed(uint64_t& State, uint64_t Salt)
{
  // The atomic step gives threads that seed at the same time different counters. The multiplier is
  // odd, so different counters also give different products modulo 2^64.
  const int32_t counter = ++IdSeedCounter;
  const uint64_t mixed = static_cast<uint64_t>(static_cast<int64_t>(counter)) * IdMultiplier;
  // The shift drops the upper 16 bits of Salt: 0x1234 contributes 0x12340000.
  State = SeedEntropy() ^ mixed ^ (Salt << 16);
  // A zero state would stay zero through every shift and xor in IdGeneratorNext.
  if (State == 0)
    State = IdMultiplier;
}

// An xorshift step with a multiplied output. Each of the three lines can be undone, so a nonzero
// state never becomes zero. The product is returned but not stored. State changes without a lock,
// so threads must not share one unguarded.
uint64_t IdGeneratorNext(uint64_t& State)
{
  State ^= State >> 12;
  State ^= State << 25;
  State ^= State >> 27;
  return State * IdMultiplier;
}
