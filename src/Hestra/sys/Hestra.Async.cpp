/*
 * Drives non-blocking sockets from a single Poll call. Transfers and connects record failures in
 * the handle, and the next Poll hands them to OnError, so owners hear of them from one place. Poll
 * then waits on the handles that want events and dispatches what arrived to their callbacks.
 * Closing a handle only marks it; the engine frees marked handles when Poll ends, which keeps
 * pointers valid while callbacks run.
 */
#include "Hestra/sys/Hestra.Async.h"

#include <algorithm>

// ---------------------------------------------------------------- handle

THestraAsyncHandle::THestraAsyncHandle(THestraAsyncEngine& Engine, uint8_t Kind) : FEngine(Engine), FKind(Kind) {}

THestraAsyncHandle::~THestraAsyncHandle()
{
  if (FSocket != InvalidSocketHandle)
    SysCloseSocket(FSocket);
}

// False leaves the cause in OsError. If only the non-blocking switch fails, the socket stays with
// the handle and the destructor closes it.
bool THestraAsyncHandle::CreateSocket(bool IsIPv6, int& OsError)
{
  OsError = 0;
  if (FSocket != InvalidSocketHandle)
    throw EHestraSocketError("this handle is already open -- create another");
  TSocketHandle s;
  if (SysSocketOpen(IsIPv6, FKind == HestraKindDatagram, s) != srOk) {
    OsError = SysLastError();
    return false;
  }
  FSocket = s;
  FFamily = IsIPv6 ? HestraFamilyIPv6 : HestraFamilyIPv4;
  if (SysSetNonBlocking(FSocket, true) != srOk) {
    OsError = SysLastError();
    return false;
  }
  return true;
}

// Keeps the first failure: later ones neither replace its code nor cause a second OnError.
void THestraAsyncHandle::Fail(int OsError)
{
  if (FState == asFailed || FState == asFailureDelivered)
    return;
  FState = asFailed;
  FErrorCode = OsError;
}

// Turns a socket result into a byte count. Would-block and errors both give 0, so callers look at
// FLastResult or the state to tell them apart.
int64_t THestraAsyncHandle::TransferResult(THestraSocketResult Result, int64_t Count)
{
  FLastResult = Result;
  switch (Result) {
  case srOk:
    return Count;
  case srWouldBlock:
  case srInProgress:
    return 0;
  case srInterrupted:
    throw EHestraInterrupted("async transfer interrupted", SysLastError());
  default: {
    const int err = SysLastError();
    FLastOsError = err;
    // A stream is broken after an error, but a datagram socket may go on with other peers, so
    // there it fails only on request.
    if (FKind == HestraKindStream || FailOnTransferError)
      Fail(err);
    return 0;
  }
  }
}

void THestraAsyncHandle::Connect(const TEndpoint& Endpoint)
{
  int err;
  if (!CreateSocket(Endpoint.IsIPv6(), err)) {
    Fail(err);
    return;
  }
  FRemote = Endpoint;
  const THestraSocketResult r = SysConnect(FSocket, Endpoint);
  switch (r) {
  case srOk:
  case srWouldBlock:
  case srInProgress:
    // Even an immediate success waits for the write event, so OnConnected is called from Poll and
    // not from inside Connect.
    FState = asConnecting;
    FWanted = TPollEvents{peWrite};
    break;
  case srInterrupted:
    throw EHestraInterrupted("async connect interrupted", SysLastError());
  default:
    Fail(SysLastError());
    break;
  }
}

int64_t THestraAsyncHandle::Send(const void* Data, int64_t Count)
{
  if (FState != asOpen || FSocket == InvalidSocketHandle)
    return 0;
  int64_t sent = 0;
  const THestraSocketResult r = SysSend(FSocket, Data, Count, sent);
  const int64_t n = TransferResult(r, sent);
  // A short send, such as 1000 of 4000 bytes, means the socket buffer is full. Asking for the
  // write event lets OnWritable continue with the rest, which the caller must keep.
  if (FState == asOpen && (r == srWouldBlock || (r == srOk && n < Count))) {
    FWanted.Include(peWrite);
    FWriteBlocked = true;
  }
  return n;
}

int64_t THestraAsyncHandle::Receive(void* Buffer, int64_t Size)
{
  if (FState != asOpen || FSocket == InvalidSocketHandle)
    return 0;
  int64_t got = 0;
  const THestraSocketResult r = SysRecv(FSocket, Buffer, Size, got);
  const int64_t n = TransferResult(r, got);
  // Zero bytes on a successful read mean that the peer has ended its stream, unless nothing was
  // asked for. Dispatch acts on the flag once the callback returns.
  if (r == srOk && n == 0 && Size > 0)
    FPeerClosed = true;
  return n;
}

void THestraAsyncHandle::Bind(const TEndpoint& Endpoint)
{
  int err;
  if (!CreateSocket(Endpoint.IsIPv6(), err))
    throw EHestraSocketError("async bind: socket", err);
  if (SysBind(FSocket, Endpoint) != srOk)
    throw EHestraBindError("async bind", SysLastError());
  FState = asOpen;
  FWanted = TPollEvents{peRead};
}

// Opens the socket on first use, in the address family of that first endpoint; later calls reuse
// it.
int64_t THestraAsyncHandle::SendTo(const TEndpoint& Endpoint, const void* Data, int64_t Count)
{
  if (FSocket == InvalidSocketHandle) {
    int err;
    if (!CreateSocket(Endpoint.IsIPv6(), err)) {
      Fail(err);
      return 0;
    }
  }
  if (FState == asNew)
    FState = asOpen;
  int64_t sent = 0;
  const THestraSocketResult r = SysSendTo(FSocket, Endpoint, Data, Count, sent);
  const int64_t n = TransferResult(r, sent);
  if (r == srWouldBlock) {
    FWanted.Include(peWrite);
    FWriteBlocked = true;
  }
  return n;
}

int64_t THestraAsyncHandle::ReceiveFrom(TEndpoint& From, void* Buffer, int64_t Size)
{
  From = TEndpoint{};
  if (FState != asOpen || FSocket == InvalidSocketHandle)
    return 0;
  int64_t got = 0;
  const THestraSocketResult r = SysRecvFrom(FSocket, Buffer, Size, got, From);
  const int64_t n = TransferResult(r, got);
  if (r == srOk)
    FRemote = From;
  return n;
}

void THestraAsyncHandle::SetOption(int Level, int Option, const void* Value, int Len)
{
  if (FSocket == InvalidSocketHandle)
    throw EHestraSocketError("socket is not open");
  if (SysSetSockOpt(FSocket, Level, Option, Value, Len) != srOk)
    throw EHestraSocketError("setsockopt", SysLastError());
}

// The socket stays open until the engine frees the handle at the end of a Poll.
void THestraAsyncHandle::Close()
{
  FClosing = true;
}

int THestraAsyncHandle::PendingSocketError()
{
  int err = 0;
  if (SysGetSocketError(FSocket, err) != srOk)
    err = SysLastError();
  return err;
}

// A write event ends the connect attempt whether it worked or not; the pending socket error tells
// which.
void THestraAsyncHandle::CompleteConnect()
{
  const int err = PendingSocketError();
  if (err != 0) {
    Fail(err);
    return;
  }
  FState = asOpen;
  FWanted = TPollEvents{peRead};
  if (OnConnected) {
    const THestraAsyncEvent cb = OnConnected; // the callback may clear the events
    cb(*this);
  }
}

// Each callback may close the handle or fail it, so the state is tested again before going on.
void THestraAsyncHandle::Dispatch(TPollEvents Events)
{
  FLastEvents = Events;
  if (FClosing || Events.Empty())
    return;
  if (Events.Contains(peInvalid)) {
    Fail(PendingSocketError());
    return;
  }
  if (FState == asConnecting) {
    CompleteConnect();
    return;
  }
  if (Events.Contains(peWrite)) {
    // A socket with free buffer space is always writable, so keeping this interest would make each
    // Poll return at once.
    if (FWriteBlocked) {
      FWanted.Exclude(peWrite);
      FWriteBlocked = false;
    }
    if (OnWritable) {
      const THestraAsyncEvent cb = OnWritable;
      cb(*this);
    }
    if (FClosing || FState != asOpen)
      return;
  }
  // Errors and hang-ups go through OnReadable as well, so that data received before them can still
  // be read.
  const bool readish = Events.Contains(peRead) || Events.Contains(peError) || Events.Contains(peHangUp);
  if (OnReadable && readish) {
    FPeerClosed = false;
    const THestraAsyncEvent cb = OnReadable;
    cb(*this);
    if (FClosing)
      return;
    if (FPeerClosed) {
      // Code 0 tells OnError that the peer closed in an orderly way.
      Fail(0);
      return;
    }
    if (Events.Contains(peError)) {
      const int err = PendingSocketError();
      if (err != 0)
        Fail(err);
    }
    return;
  }
  if (Events.Contains(peError) || Events.Contains(peHangUp)) {
    const int err = PendingSocketError();
    if (err == 0)
      FPeerClosed = true;
    Fail(err);
  }
}

// ---------------------------------------------------------------- engine

THestraAsyncEngine::~THestraAsyncEngine()
{
  Handles.clear();
}

THestraAsyncTcp* THestraAsyncEngine::CreateTcp()
{
  auto h = std::make_unique<THestraAsyncTcp>(*this);
  THestraAsyncTcp* p = h.get();
  Handles.push_back(std::move(h));
  return p;
}

THestraAsyncUdp* THestraAsyncEngine::CreateUdp()
{
  auto h = std::make_unique<THestraAsyncUdp>(*this);
  // Transfer errors stay in FLastOsError, so one unreachable peer does not end the handle.
  h->FailOnTransferError = false;
  THestraAsyncUdp* p = h.get();
  Handles.push_back(std::move(h));
  return p;
}

void THestraAsyncEngine::FreeClosing()
{
  std::erase_if(Handles, [](const std::unique_ptr<THestraAsyncHandle>& h) { return h->FClosing; });
}

// Returns true when a failure was delivered or a socket was ready. Calls from inside a callback
// raise, since a nested pass would free handles still in use.
bool THestraAsyncEngine::Poll(int TimeoutMs)
{
  if (Polling)
    throw EHestraSocketError("Poll is already running: a handler must not pump its own engine");
  Polling = true;
  // Runs on exceptions too, so a throwing callback cannot leave the engine locked or closed
  // handles unfreed.
  struct TCleanup {
    THestraAsyncEngine& E;
    ~TCleanup()
    {
      E.Polling = false;
      E.PollHandles.clear();
      E.FreeClosing();
    }
  } cleanup{*this};

  // Failures recorded since the last poll reach their owners first.
  bool delivered = false;
  // Indexing is needed because OnError may create handles and so grow the vector.
  for (size_t i = 0; i < Handles.size(); ++i) {
    THestraAsyncHandle* h = Handles[i].get();
    if (h->FState != asFailed || h->FClosing)
      continue;
    // Set before the callback, so the failure is not delivered twice even if OnError throws.
    h->FState = asFailureDelivered;
    delivered = true;
    if (h->OnError) {
      const THestraAsyncErrorEvent cb = h->OnError;
      cb(*h, h->FErrorCode);
    }
    h->Close();
  }

  PollItems.clear();
  PollHandles.clear();
  for (const auto& hp : Handles) {
    THestraAsyncHandle* h = hp.get();
    if (h->FClosing || h->FSocket == InvalidSocketHandle)
      continue;
    if (h->FState != asConnecting && h->FState != asListening && h->FState != asOpen)
      continue;
    TPollEvents ev = h->FWanted;
    // Unread data would make each poll return at once while nobody takes it, so it is left waiting
    // until OnReadable is set.
    if ((h->FState == asOpen && !h->OnReadable) || h->FState == asListening)
      ev.Exclude(peRead);
    if (ev.Empty())
      continue;
    PollItems.push_back({h->FSocket, ev, {}});
    PollHandles.push_back(h);
  }
  // With nothing to watch, Poll returns at once without using TimeoutMs; a caller's loop must wait
  // by other means.
  if (PollItems.empty())
    return delivered;

  int ready = 0;
  const THestraSocketResult r = SysPoll(PollItems, TimeoutMs, ready);
  if (r == srInterrupted)
    throw EHestraInterrupted("async poll interrupted", SysLastError());
  if (r != srOk)
    throw EHestraSocketError("async poll", SysLastError());
  // Both lists were filled in step, so index i names the same handle in each. One closed by an
  // earlier callback in this pass still exists, and Dispatch skips it.
  if (ready > 0)
    for (size_t i = 0; i < PollItems.size(); ++i)
      PollHandles[i]->Dispatch(PollItems[i].REvents);
  return delivered || ready > 0;
}
