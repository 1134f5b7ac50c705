// Blocking sockets for the library's blocking users: a stream socket under
// the stream transports and a datagram socket for listeners. Both hide the
// address family (a socket is opened for the family of the address it is
// used with), keep their options and apply them again to every new system
// socket, and turn every failure into an exception of the EHestraException
// family with a context text.
#pragma once

#include "Hestra/sys/Hestra.Sys.h"

#include <cstdint>
#include <mutex>
#include <string>

// Turns a failed result into the matching exception: time-outs and
// would-block become EHestraTimeoutError ("<context> timed out"),
// disconnections EHestraDisconnected ("<context>: connection lost"),
// interruptions EHestraInterrupted ("<context> interrupted"); anything else
// the given class with the context unchanged. OsError goes into the message.
template <class E>
[[noreturn]] void RaiseSocketError(THestraSocketResult Result, int OsError, const std::string& Context)
{
  switch (Result) {
  case srWouldBlock:
  case srTimedOut:
    throw EHestraTimeoutError(Context + " timed out", OsError);
  case srDisconnected:
    throw EHestraDisconnected(Context + ": connection lost", OsError);
  case srInterrupted:
    throw EHestraInterrupted(Context + " interrupted", OsError);
  default:
    throw E(Context, OsError);
  }
}

class THestraSocketBase {
public:
  THestraSocketBase(const THestraSocketBase&) = delete;
  THestraSocketBase& operator=(const THestraSocketBase&) = delete;
  virtual ~THestraSocketBase();

  // Remembered, and set on an open socket at once.
  void SetReuseAddress(bool Value);
  // Send and receive time-out in ms; negative counts as 0 (no limit).
  void SetTimeout(int Ms);
  // A literal host binds to that address; an empty host to the wildcard,
  // on one dual-stack IPv6 socket where the system allows it, else IPv4.
  void Bind(const std::string& Host, uint16_t Port);
  bool WaitReadable(int TimeoutMs) { return WaitEvent(peRead, TimeoutMs); }
  // May be called at any time and repeatedly.
  virtual void Close();

  TSocketHandle Socket() const { return FSocket; }
  bool IsOpen() const { return FSocket != InvalidSocketHandle; }
  uint8_t Family() const { return FFamily; }
  int Timeout() const { return FTimeout; }
  bool ReuseAddress() const { return FReuseAddress; }
  uint8_t Kind() const { return FKind; }
  const TEndpoint& Remote() const { return FRemote; }

  // 0 = leave IPV6_V6ONLY alone, 1 = IPv6 only, 2 = dual stack; applied
  // when the next IPv6 socket is opened.
  uint8_t V6Only = 0;

protected:
  explicit THestraSocketBase(uint8_t Kind) : FKind(Kind) {}
  // Opens a socket of this kind for the family and applies the options.
  void EnsureOpen(uint8_t Family);
  bool WaitEvent(TPollEvent Event, int TimeoutMs);
  void BindEndpoint(const TEndpoint& Endpoint);

  TSocketHandle FSocket = InvalidSocketHandle;
  uint8_t FFamily = HestraFamilyIPv4;
  int FTimeout = 0;
  bool FReuseAddress = false;
  const uint8_t FKind;
  TEndpoint FRemote;
};

class THestraTcpSocket : public THestraSocketBase {
public:
  THestraTcpSocket() : THestraSocketBase(0) {}

  // 0 = a plain blocking connect; negative counts as 0.
  void SetConnectTimeout(int Ms) { FConnectTimeout = Ms < 0 ? 0 : Ms; }
  int ConnectTimeout() const { return FConnectTimeout; }
  // Resolves the host and tries each address in the system's order.
  void Connect(const std::string& Host, uint16_t Port);
  // Sends everything or raises.
  void Send(const void* Data, int64_t Count);
  // One receive call; 0 means the peer closed the connection.
  int64_t Receive(void* Buffer, int64_t Size);
  void Close() override;
  bool Connected() const { return FConnected; }
  // May be called from another thread: a connect, send or receive that
  // waits on this socket now returns, and every later one fails (a connect
  // as interrupted, a receive reads the end of the stream).
  void Abort() noexcept;

private:
  void TryConnect(const TEndpoint& Endpoint, THestraSocketResult& Result, int& OsError);
  void ThrowWhenAborted();

  bool FConnected = false;
  int FConnectTimeout = 0;
  // Guards the handle against Abort while it is replaced or closed.
  std::mutex FAbortLock;
  bool FAborted = false;
};

class THestraUdpSocket : public THestraSocketBase {
public:
  THestraUdpSocket() : THestraSocketBase(1) {}

  // One datagram; its sender goes into From and Remote.
  int64_t ReceiveFrom(TEndpoint& From, void* Buffer, int64_t Size);
};
