// SNMP requests over UDP without blocking, on the asynchronous engine. The
// manager holds the settings; each request sends its message, retries on
// silence with a fresh socket per attempt, and delivers the agent's response
// through OnSuccess or its failure through OnFailure, called from Service.
//
// SNMPv1 and SNMPv2c are complete. SNMPv3 needs the user security model:
// until one is attached (UseSecurityModel), a v3 request fails at once with
// a settings error.
#pragma once

#include "Hestra/snmp/Hestra.Snmp.Protocol.h"
#include "Hestra/sys/Hestra.Async.Request.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

enum THestraSnmpOutcome : uint8_t {
  soOk = 0,
  soTimeout = 1,
  soTransportError = 2,
  soMalformed = 3,
  soUnknownUser = 4,
  soWrongDigest = 5,
  soNotInTimeWindow = 6,
  soDecryptionError = 7,
  soUnsupportedSecLevel = 8,
  soUnknownEngineId = 9,
  soReport = 10,
  soErrorStatus = 11,
};
std::string SnmpOutcomeName(THestraSnmpOutcome Outcome);

enum THestraSnmpRequestState : uint8_t {
  ssIdle = 0,
  ssDiscovering = 1,
  ssRequesting = 2,
  ssAnswered = 3,
  ssFailed = 4
};

class THestraSnmpAsync;
class THestraSnmpRequest;
using THestraSnmpEvent = std::function<void(THestraSnmpRequest& Request)>;

// The place where the SNMPv3 user security model plugs in: it encodes the
// discovery and the real request, and checks (and decrypts) what comes back.
class THestraSnmpSecurityModel {
public:
  virtual ~THestraSnmpSecurityModel() = default;
  virtual TBytes EncodeDiscovery(THestraSnmpMessage& Discovery) = 0;
  virtual TBytes EncodeRequest(THestraSnmpRequest& Request, THestraSnmpMessage& Message) = 0;
  // True when the datagram passes the incoming check; Authenticated tells
  // whether it was authenticated.
  virtual bool CheckIncoming(THestraSnmpRequest& Request, THestraSnmpMessage& Reply, const uint8_t* Data, size_t Length,
                             bool Discovery, bool& Authenticated) = 0;
  virtual THestraSnmpOutcome ReportOutcome(const std::string& Oid) = 0;
};

class THestraSnmpRequest : public THestraAsyncRequest {
public:
  THestraSnmpRequest(THestraSnmpAsync& Manager, const TEndpoint& Agent);
  void Step(uint64_t Now) override;

  // The agent answered (the answer may still carry an error status).
  bool Succeeded() const { return State == ssAnswered; }
  int ErrorStatus() const { return Reply.ErrorStatus; }
  void GetVarBinds(THestraSnmpVarBindArray& Binds) const { Binds = Reply.VarBinds; }

  // Settings copied from the manager.
  THestraSnmpVersion Version;
  std::string Community;
  std::string UserName;
  std::string ContextName;
  TBytes ContextEngineId;
  int Timeout;
  int Attempts;
  THestraSnmpEvent OnSuccess;
  THestraSnmpEvent OnFailure;

  TEndpoint Agent;
  THestraSnmpMessage Request;
  THestraSnmpMessage Reply;
  THestraSnmpMessage Discovery;
  TBytes Packet;
  THestraSnmpRequestState State = ssIdle;
  int AttemptNo = 1;
  int32_t MsgId = 0;
  int32_t RequestId = 0;
  bool ReportRetried = false;
  TBytes EngineId;
  int32_t EngineBoots = 0;
  int32_t EngineTime = 0;
  uint64_t EngineTimeTaken = 0;
  bool Authenticated = false;
  THestraSnmpOutcome Outcome = soTimeout;
  std::string ErrorText;
  std::string ReportOid;
  int64_t Tag = 0; // free for the caller

  // The current estimate of the agent's clock, in seconds.
  int32_t EngineTimeEstimate(uint64_t Now) const;

private:
  friend class THestraSnmpAsync;
  enum TAction : uint8_t { paNone = 0, paDiscover = 1, paSendRequest = 2, paRetry = 3, paComplete = 4, paFail = 5 };
  void SetPending(TAction A)
  {
    PendingAction = A;
    Deadline = 0;
  }
  void Transmit(uint64_t Now);
  void SendPacket();
  void TransportFailure(const std::string& Text);
  void Complete();
  void Fail();
  void HandleReadable();
  bool Examine(const uint8_t* Data, size_t Length);

  THestraSnmpAsync& Manager;
  TAction PendingAction = paNone;
};

class THestraSnmpAsync : public THestraAsyncRequestManager {
public:
  explicit THestraSnmpAsync(THestraAsyncEngine* Engine);
  ~THestraSnmpAsync() override;

  THestraSnmpRequest* Send(const TEndpoint& Agent, THestraSnmpPduType PduType, const std::vector<std::string>& Oids);
  THestraSnmpRequest* Get(const TEndpoint& Agent, const std::string& Oid) { return Send(Agent, pduGetRequest, {Oid}); }
  // The next non-negative 31-bit id.
  int32_t NextId();
  // Attaches the SNMPv3 user security model (owned by the manager).
  void UseSecurityModel(std::unique_ptr<THestraSnmpSecurityModel> Model) { Security = std::move(Model); }
  THestraSnmpSecurityModel* SecurityModel() const { return Security.get(); }

  THestraSnmpVersion Version = svV2c;
  std::string Community = "public";
  std::string UserName;
  std::string ContextName;
  TBytes ContextEngineId;
  uint16_t DefaultPort = 161;
  int Timeout = 2000; // ms per attempt
  int Attempts = 2;
  int MaxRepetitions = 25; // GetBulkRequest
  int NonRepeaters = 0;    // GetBulkRequest
  THestraSnmpEvent OnSuccess;
  THestraSnmpEvent OnFailure;

private:
  friend class THestraSnmpRequest;
  TBytes ReceiveBuffer;
  uint64_t IdState = 0;
  std::unique_ptr<THestraSnmpSecurityModel> Security;
};
