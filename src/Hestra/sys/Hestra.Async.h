// A single-threaded, cooperative readiness engine for non-blocking sockets.
// The owner alternates between servicing its request managers and calling
// Poll with the time-out they asked for; Poll waits once on all sockets and
// runs the handles' callbacks for whatever became ready. Network failures
// never raise: they reach the handle's OnError at the beginning of the next
// Poll. The engine has no threads, timers or queues of its own.
#pragma once

#include "Hestra/sys/Hestra.Sys.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class THestraAsyncEngine;
class THestraAsyncHandle;

using THestraAsyncEvent = std::function<void(THestraAsyncHandle& Sender)>;
using THestraAsyncErrorEvent = std::function<void(THestraAsyncHandle& Sender, int ErrorCode)>;

enum THestraAsyncState : uint8_t {
  asNew = 0,             // created; no socket
  asConnecting = 1,      // connect started; waits for writability
  asListening = 2,       // listening socket (not entered by this library)
  asOpen = 3,            // connected stream, or bound or sending datagram socket
  asFailed = 4,          // failed; OnError not yet called
  asFailureDelivered = 5 // OnError was called; the handle is closing
};

constexpr uint8_t HestraKindStream = 0;
constexpr uint8_t HestraKindDatagram = 1;

// One non-blocking socket owned by an engine. Callers set the events they
// need right after creating the handle.
class THestraAsyncHandle {
public:
  THestraAsyncHandle(const THestraAsyncHandle&) = delete;
  THestraAsyncHandle& operator=(const THestraAsyncHandle&) = delete;
  virtual ~THestraAsyncHandle();

  // Starts a non-blocking connect (stream handles). Even an immediate
  // success completes through the next poll.
  void Connect(const TEndpoint& Endpoint);
  // The number of bytes the system accepted; 0 when not open, when the send
  // would block, or on failure. A partial send asks for OnWritable.
  int64_t Send(const void* Data, int64_t Count);
  // The number of bytes read; 0 when not open, when nothing is there, at the
  // end of the stream (PeerClosed is then set) or on failure.
  int64_t Receive(void* Buffer, int64_t Size);
  // Creates the socket and binds it; raises on failure.
  void Bind(const TEndpoint& Endpoint);
  // Sends one datagram, creating the socket on first use.
  int64_t SendTo(const TEndpoint& Endpoint, const void* Data, int64_t Count);
  int64_t ReceiveFrom(TEndpoint& From, void* Buffer, int64_t Size);
  void SetOption(int Level, int Option, const void* Value, int Len);
  // Asks the engine to free the handle at the end of the current or next
  // Poll; no callback reaches a closing handle.
  void Close();
  // Records a failure (the first one wins); OnError follows at the next Poll.
  void Fail(int OsError);

  TSocketHandle Socket() const { return FSocket; }
  THestraAsyncEngine& Engine() const { return FEngine; }
  bool Closing() const { return FClosing; }
  TPollEvents Wanted() const { return FWanted; }
  THestraAsyncState State() const { return FState; }
  int ErrorCode() const { return FErrorCode; }
  bool PeerClosed() const { return FPeerClosed; }
  bool WriteBlocked() const { return FWriteBlocked; }
  int LastOsError() const { return FLastOsError; }
  THestraSocketResult LastResult() const { return FLastResult; }
  TPollEvents LastEvents() const { return FLastEvents; }
  uint8_t Family() const { return FFamily; }
  const TEndpoint& Remote() const { return FRemote; }
  uint8_t Kind() const { return FKind; }

  THestraAsyncEvent OnConnected;
  THestraAsyncEvent OnReadable;
  THestraAsyncEvent OnWritable;
  THestraAsyncErrorEvent OnError;
  // Whether a hard send or receive error fails a datagram handle.
  bool FailOnTransferError = true;

protected:
  THestraAsyncHandle(THestraAsyncEngine& Engine, uint8_t Kind);

private:
  friend class THestraAsyncEngine;
  // Creates the socket; false with the system error when that fails.
  bool CreateSocket(bool IsIPv6, int& OsError);
  int64_t TransferResult(THestraSocketResult Result, int64_t Count);
  int PendingSocketError();
  void CompleteConnect();
  void Dispatch(TPollEvents Events);

  THestraAsyncEngine& FEngine;
  TSocketHandle FSocket = InvalidSocketHandle;
  bool FClosing = false;
  TPollEvents FWanted{peRead};
  THestraAsyncState FState = asNew;
  int FErrorCode = 0;
  bool FPeerClosed = false;
  bool FWriteBlocked = false;
  int FLastOsError = 0;
  THestraSocketResult FLastResult = srOk;
  TPollEvents FLastEvents;
  uint8_t FFamily = HestraFamilyIPv4;
  TEndpoint FRemote;
  const uint8_t FKind;
};

class THestraAsyncTcp : public THestraAsyncHandle {
public:
  explicit THestraAsyncTcp(THestraAsyncEngine& Engine) : THestraAsyncHandle(Engine, HestraKindStream) {}
};

class THestraAsyncUdp : public THestraAsyncHandle {
public:
  explicit THestraAsyncUdp(THestraAsyncEngine& Engine) : THestraAsyncHandle(Engine, HestraKindDatagram) {}
};

class THestraAsyncEngine {
public:
  THestraAsyncEngine() = default;
  THestraAsyncEngine(const THestraAsyncEngine&) = delete;
  THestraAsyncEngine& operator=(const THestraAsyncEngine&) = delete;
  // Frees every handle (their sockets close) without calling any callback.
  virtual ~THestraAsyncEngine();

  // The engine owns the handles it creates.
  THestraAsyncTcp* CreateTcp();
  // A datagram handle that does not fail on transfer errors.
  THestraAsyncUdp* CreateUdp();
  // Handles registered, including closing ones not yet freed.
  int HandleCount() const { return static_cast<int>(Handles.size()); }

  // One wait over all sockets (negative: no limit) and the callbacks for
  // what became ready. True when a failure was delivered or a socket was
  // ready. Raises when called from one of its own callbacks.
  virtual bool Poll(int TimeoutMs);

private:
  void FreeClosing();

  std::vector<std::unique_ptr<THestraAsyncHandle>> Handles;
  TPollItemArray PollItems;
  std::vector<THestraAsyncHandle*> PollHandles;
  bool Polling = false;
};
