/*
 * Runs blocking stream and datagram sockets over the Sys calls and turns their results into
 * exceptions. The system socket is created late: Bind and Connect reach EnsureOpen, which opens it
 * for the family of the address and sets the remembered options. Connect gives each resolved
 * address a fresh socket and keeps the first that connects. Abort may come from another thread, so
 * the stream socket replaces, closes and shuts down its handle under FAbortLock.
 */
#include "Hestra/sys/Hestra.Sync.h"

#include "Base/Base.ScopeExit.h"

namespace {

std::string HostPort(const std::string& Host, uint16_t Port)
{
  return Host + ":" + std::to_string(Port);
}

} // namespace

// ---------------------------------------------------------------- base

THestraSocketBase::~THestraSocketBase()
{
  if (FSocket != InvalidSocketHandle)
    SysCloseSocket(FSocket);
}

void THestraSocketBase::Close()
{
  if (FSocket == InvalidSocketHandle)
    return;
  SysCloseSocket(FSocket);
  FSocket = InvalidSocketHandle;
}

void THestraSocketBase::SetReuseAddress(bool Value)
{
  FReuseAddress = Value;
  if (!IsOpen())
    return;
  const int v = Value ? 1 : 0;
  const THestraSocketResult r = SysSetSockOpt(FSocket, SysLevelSocket, SysOptReuseAddress, &v, sizeof v);
  if (r != srOk)
    RaiseSocketError<EHestraSocketError>(r, SysLastError(), "setsockopt");
}

void THestraSocketBase::SetTimeout(int Ms)
{
  FTimeout = Ms < 0 ? 0 : Ms;
  if (!IsOpen())
    return;
  THestraSocketResult r = SysSetIoTimeout(FSocket, false, FTimeout);
  if (r != srOk)
    RaiseSocketError<EHestraSocketError>(r, SysLastError(), "SO_RCVTIMEO");
  r = SysSetIoTimeout(FSocket, true, FTimeout);
  if (r != srOk)
    RaiseSocketError<EHestraSocketError>(r, SysLastError(), "SO_SNDTIMEO");
}

// A socket already open for the same family is kept as it is, without setting its options again;
// another family raises instead of replacing it.
void THestraSocketBase::EnsureOpen(uint8_t Family)
{
  if (IsOpen()) {
    if (FFamily == Family)
      return;
    throw EHestraSocketError("socket already open for a different address family");
  }
  TSocketHandle s;
  const bool v6 = Family == HestraFamilyIPv6;
  THestraSocketResult r = SysSocketOpen(v6, FKind == 1, s);
  if (r != srOk)
    RaiseSocketError<EHestraSocketError>(r, SysLastError(), "socket");
  // Stored before the options are set, so Close and the destructor can still release the socket
  // when an option raises.
  FSocket = s;
  FFamily = Family;
  if (FReuseAddress) {
    const int one = 1;
    r = SysSetSockOpt(FSocket, SysLevelSocket, SysOptReuseAddress, &one, sizeof one);
    if (r != srOk)
      RaiseSocketError<EHestraSocketError>(r, SysLastError(), "setsockopt");
  }
  // This must come before the bind, after which Linux refuses the option. V6Only 1 sets it to 1
  // and V6Only 2 to 0; 0 keeps the system's default.
  if (V6Only != 0 && v6) {
    const int value = V6Only == 1 ? 1 : 0;
    r = SysSetSockOpt(FSocket, SysLevelIPv6, SysOptIPv6Only, &value, sizeof value);
    if (r != srOk)
      RaiseSocketError<EHestraSocketError>(r, SysLastError(), "IPV6_V6ONLY");
  }
  if (FTimeout > 0) {
    r = SysSetIoTimeout(FSocket, false, FTimeout);
    if (r != srOk)
      RaiseSocketError<EHestraSocketError>(r, SysLastError(), "SO_RCVTIMEO");
    r = SysSetIoTimeout(FSocket, true, FTimeout);
    if (r != srOk)
      RaiseSocketError<EHestraSocketError>(r, SysLastError(), "SO_SNDTIMEO");
  }
}

void THestraSocketBase::BindEndpoint(const TEndpoint& Endpoint)
{
  EnsureOpen(Endpoint.Family);
  const THestraSocketResult r = SysBind(FSocket, Endpoint);
  if (r != srOk)
    RaiseSocketError<EHestraBindError>(r, SysLastError(), "bind " + HostPort(Endpoint.Host, Endpoint.Port));
}

void THestraSocketBase::Bind(const std::string& Host, uint16_t Port)
{
  if (!Host.empty()) {
    const uint8_t family = Host.find(':') != std::string::npos ? HestraFamilyIPv6 : HestraFamilyIPv4;
    return BindEndpoint({family, Host, Port, 0});
  }
  if (!IsOpen()) {
    // Only an unset V6Only becomes dual stack; an explicit 1 or 2 stands. When the IPv6 socket
    // cannot be opened, the old value returns and IPv4 is used. A failed bind to "::", as for a
    // port in use, raises without that fallback.
    const uint8_t before = V6Only;
    if (V6Only == 0)
      V6Only = 2;
    try {
      EnsureOpen(HestraFamilyIPv6);
    } catch (const EHestraException&) {
      Close();
      V6Only = before;
    }
  }
  if (IsOpen() && FFamily == HestraFamilyIPv6)
    BindEndpoint({HestraFamilyIPv6, "::", Port, 0});
  else
    BindEndpoint({HestraFamilyIPv4, "0.0.0.0", Port, 0});
}

bool THestraSocketBase::WaitEvent(TPollEvent Event, int TimeoutMs)
{
  if (!IsOpen())
    throw EHestraSocketError("socket is not open");
  TPollItemArray items{{FSocket, TPollEvents{Event}, {}}};
  int ready = 0;
  const THestraSocketResult r = SysPoll(items, TimeoutMs, ready);
  if (r != srOk)
    RaiseSocketError<EHestraSocketError>(r, SysLastError(), "poll");
  // Errors and hang-ups count as ready although only Event was asked for, so true does not mean
  // that the next operation succeeds.
  return ready > 0 && !items[0].REvents.Empty();
}

// ---------------------------------------------------------------- stream

void THestraTcpSocket::Close()
{
  std::lock_guard<std::mutex> g(FAbortLock);
  THestraSocketBase::Close();
  FConnected = false;
}

// Shuts the socket down without closing it, so the descriptor stays valid for the thread waiting
// on it. Nothing resets FAborted, so the object cannot connect again.
void THestraTcpSocket::Abort() noexcept
{
  std::lock_guard<std::mutex> g(FAbortLock);
  FAborted = true;
  if (IsOpen())
    SysShutdownSocket(FSocket);
}

void THestraTcpSocket::ThrowWhenAborted()
{
  std::lock_guard<std::mutex> g(FAbortLock);
  if (FAborted)
    throw EHestraInterrupted("connect interrupted", 0);
}

void THestraTcpSocket::TryConnect(const TEndpoint& Endpoint, THestraSocketResult& Result, int& OsError)
{
  OsError = 0;
  if (FConnectTimeout == 0) {
    Result = SysConnect(FSocket, Endpoint);
    if (Result != srOk)
      OsError = SysLastError();
    return;
  }
  Result = SysSetNonBlocking(FSocket, true);
  if (Result != srOk) {
    OsError = SysLastError();
    return;
  }
  // Puts the socket back to blocking on every way out, also when WaitEvent raises; Send and
  // Receive would otherwise report an empty or full buffer as a time-out. OsError is filled before
  // this runs, because its system calls may change errno.
  struct TBackToBlocking {
    TSocketHandle S;
    ~TBackToBlocking() { SysSetNonBlocking(S, false); }
  } restore{FSocket};
  Result = SysConnect(FSocket, Endpoint);
  if (Result == srOk)
    return;
  if (Result != srInProgress) {
    OsError = SysLastError();
    return;
  }
  const bool ready = WaitEvent(peWrite, FConnectTimeout);
  int err = 0;
  if (!ready) {
    // A failure that arrived just as the time ran out is reported as itself, not as a time-out.
    if (SysGetSocketError(FSocket, err) == srOk && err != 0) {
      Result = CheckSocketError(err, true);
      OsError = err;
    } else {
      Result = srTimedOut;
    }
    return;
  }
  // Writability only says that the connect has ended; the pending error says how. 0 gives srOk,
  // and a refusal gives srOther, which Connect raises as EHestraConnectError.
  if (SysGetSocketError(FSocket, err) != srOk) {
    Result = srOther;
    OsError = SysLastError();
    return;
  }
  Result = CheckSocketError(err, true);
  OsError = err;
}

void THestraTcpSocket::Connect(const std::string& Host, uint16_t Port)
{
  TEndpointArray eps;
  if (std::string reason; SysResolveWithReason(Host, Port, false, eps, reason) != srOk)
    throw EHestraResolveError("cannot resolve " + Host + ": " + reason);
  THestraSocketResult last = srOther;
  int lastError = 0;
  {
    // The socket is closed unless a connection is made.
    TScopeExit close{[this] { Close(); }};
    for (const TEndpoint& ep : eps) {
      {
        // Check and replacement share one lock: an Abort before it is seen here, and one after it
        // finds the new handle to shut down. The base Close is called because the override would
        // take the same non-recursive mutex again.
        std::lock_guard<std::mutex> g(FAbortLock);
        if (FAborted)
          throw EHestraInterrupted("connect interrupted", 0);
        THestraSocketBase::Close();
        FConnected = false;
        EnsureOpen(ep.Family);
      }
      THestraSocketResult r;
      int err;
      TryConnect(ep, r, err);
      // An abort can surface as any result of the attempt, so it is checked before the result is
      // used.
      ThrowWhenAborted();
      if (r == srOk) {
        FConnected = true;
        FRemote = ep;
        close.Dismiss();
        return;
      }
      // The result of the last address picks the exception, while the last nonzero error goes into
      // the message. A refusal followed by a time-out without an error code raises a time-out that
      // carries the refusal's code.
      last = r;
      if (err != 0)
        lastError = err;
    }
  }
  RaiseSocketError<EHestraConnectError>(last, lastError, "connect " + HostPort(Host, Port));
}

void THestraTcpSocket::Send(const void* Data, int64_t Count)
{
  const auto* p = static_cast<const uint8_t*>(Data);
  int64_t pos = 0;
  // The system may take less than asked: of 10000 bytes it may accept 4000, and the next round
  // sends 6000. When a later round raises, the earlier bytes are already on their way.
  while (pos < Count) {
    int64_t sent = 0;
    const THestraSocketResult r = SysSend(FSocket, p + pos, Count - pos, sent);
    if (r != srOk)
      RaiseSocketError<EHestraSendError>(r, SysLastError(), "send");
    pos += sent;
  }
}

int64_t THestraTcpSocket::Receive(void* Buffer, int64_t Size)
{
  int64_t got = 0;
  const THestraSocketResult r = SysRecv(FSocket, Buffer, Size, got);
  if (r != srOk)
    RaiseSocketError<EHestraReceiveError>(r, SysLastError(), "recv");
  // Reading into an empty buffer also gives 0, which says nothing about the peer.
  if (got == 0 && Size > 0)
    FConnected = false;
  return got;
}

// ---------------------------------------------------------------- datagram

int64_t THestraUdpSocket::ReceiveFrom(TEndpoint& From, void* Buffer, int64_t Size)
{
  From = TEndpoint{};
  int64_t got = 0;
  const THestraSocketResult r = SysRecvFrom(FSocket, Buffer, Size, got, From);
  if (r != srOk)
    RaiseSocketError<EHestraReceiveError>(r, SysLastError(), "recvfrom");
  // Remote follows the latest datagram; a failed receive leaves the previous sender in place.
  FRemote = From;
  return got;
}
