/*
 * Asks a device for its NetBIOS node status over UDP and reports one outcome per request.
 * NodeStatus queues a request with paStart; Step then opens the socket and sends the packet. The
 * socket handlers don't finish the request themselves but set paComplete, and a later Step
 * releases the handle and calls OnComplete.
 */
#include "Hestra/netbios/Hestra.NetBios.Async.h"

#include "Hestra/dns/Hestra.Dns.Async.h"

THestraNetBiosAsync::THestraNetBiosAsync(THestraAsyncEngine* Engine)
    : THestraAsyncRequestManager(Engine, "netbios"), ReceiveBuffer(4096)
{
  IdGeneratorSeed(IdState, static_cast<uint64_t>(reinterpret_cast<uintptr_t>(this)));
}

THestraNetBiosRequest* THestraNetBiosAsync::NodeStatus(const TEndpoint& Target)
{
  auto req = std::make_unique<THestraNetBiosRequest>(*this, Target);
  THestraNetBiosRequest* r = AddRequest(std::move(req));
  r->SetPending(THestraNetBiosRequest::paStart);
  return r;
}

// The transaction id is the top 16 bits of the generator's 64-bit value; replies are parsed
// against it.
THestraNetBiosRequest::THestraNetBiosRequest(THestraNetBiosAsync& M, const TEndpoint& T)
    : Target(T), TransactionId(static_cast<uint16_t>(IdGeneratorNext(M.IdState) >> 48)), OnComplete(M.OnComplete),
      Manager(M)
{
  BuildNodeStatusRequest(TransactionId, Packet);
}

void THestraNetBiosRequest::Step(uint64_t Now)
{
  // Taken and cleared first, so that an action set while Start runs survives for the next Step.
  // The deadline counts only while nothing is pending and Done is false, which prevents a second
  // completion.
  const TAction act = PendingAction;
  PendingAction = paNone;
  if (act == paStart)
    Start(Now);
  else if (act == paComplete || (act == paNone && !Done && Now >= Deadline))
    Complete();
}

void THestraNetBiosRequest::Start(uint64_t Now)
{
  Handle = Manager.Engine().CreateUdp();
  Handle->OnReadable = [this](THestraAsyncHandle&) { HandleReadable(); };
  Handle->OnWritable = [this](THestraAsyncHandle&) {
    if (PendingAction == paNone)
      SendPacket();
  };
  Handle->OnError = [this](THestraAsyncHandle&, int) {
    Handle = nullptr; // the engine frees it at the end of this poll
    if (PendingAction == paNone)
      SetPending(paComplete);
  };
  Deadline = Now + static_cast<uint64_t>(Manager.Timeout > 0 ? Manager.Timeout : 0);
  SendPacket();
}

void THestraNetBiosRequest::SendPacket()
{
  if (Handle->SendTo(Target, Packet, sizeof Packet) > 0)
    return;
  const THestraAsyncState hs = Handle->State();
  if (hs == asFailed || hs == asFailureDelivered)
    return; // its OnError follows
  const THestraSocketResult r = Handle->LastResult();
  if (r == srWouldBlock || r == srInProgress)
    return; // OnWritable sends again
  SetPending(paComplete);
}

void THestraNetBiosRequest::HandleReadable()
{
  // Reading stops once an action is pending. A reply with a status other than the three below is
  // passed over, and waiting goes on until the deadline.
  ReceiveDatagrams(
      *Handle, Manager.ReceiveBuffer, [this] { return PendingAction != paNone; },
      [this](const uint8_t* Data, size_t Length, const TEndpoint& From) {
        if (!SameAddressText(From.Host, Target.Host))
          return; // only the device asked may answer
        Status = ParseNodeStatusReply(Data, Length, TransactionId, Reply);
        if (Status == nbsOk || Status == nbsErrorCode || Status == nbsNoAnswer)
          SetPending(paComplete);
      });
}

void THestraNetBiosRequest::Complete()
{
  ReleaseHandle();
  Done = true;
  if (OnComplete)
    OnComplete(*this);
}
