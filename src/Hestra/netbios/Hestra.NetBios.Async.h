// NetBIOS node status without blocking: one datagram to a device's name
// service port and its name table back, on the asynchronous engine.
#pragma once

#include "Hestra/netbios/Hestra.NetBios.Protocol.h"
#include "Hestra/sys/Hestra.Async.Request.h"

#include <functional>

class THestraNetBiosAsync;
class THestraNetBiosRequest;
using THestraNetBiosEvent = std::function<void(THestraNetBiosRequest& Request)>;

class THestraNetBiosRequest : public THestraAsyncRequest {
public:
  THestraNetBiosRequest(THestraNetBiosAsync& Manager, const TEndpoint& Target);
  void Step(uint64_t Now) override;

  bool Succeeded() const { return Status == nbsOk; }
  // The unique name with suffix 0x00.
  std::string WorkstationName() const { return FindName(0x00, false); }
  std::string FindName(uint8_t Suffix, bool Group) const { return FindNetBiosName(Reply, Suffix, Group); }

  const TEndpoint Target;
  uint16_t TransactionId;
  uint8_t Packet[NetBiosNodeStatusRequestSize];
  THestraNetBiosStatus Status = nbsNone;
  THestraNetBiosReply Reply;
  THestraNetBiosEvent OnComplete;

private:
  friend class THestraNetBiosAsync;
  enum TAction : uint8_t { paNone = 0, paStart = 1, paComplete = 2 };
  void SetPending(TAction A)
  {
    PendingAction = A;
    Deadline = 0;
  }
  void Start(uint64_t Now);
  void SendPacket();
  void Complete();
  void HandleReadable();

  THestraNetBiosAsync& Manager;
  TAction PendingAction = paNone;
};

class THestraNetBiosAsync : public THestraAsyncRequestManager {
public:
  explicit THestraNetBiosAsync(THestraAsyncEngine* Engine);
  // The caller gives the port (the name service listens on 137).
  THestraNetBiosRequest* NodeStatus(const TEndpoint& Target);

  int Timeout = 1000; // ms
  THestraNetBiosEvent OnComplete;

private:
  friend class THestraNetBiosRequest;
  TBytes ReceiveBuffer;
  uint64_t IdState = 0;
};
