/*
 * Carries SNMP requests over UDP as state machines that Step moves forward. Send checks the input,
 * creates a request and leaves its first action in PendingAction; Step takes that action,
 * transmits, and later retries, completes or fails. The socket callbacks only examine datagrams or
 * send again and record the next action, so OnSuccess and OnFailure run from Step and not inside a
 * socket event. An SNMPv3 request first discovers the agent's engine ID and clock, then sends the
 * real request with them.
 */
#include "Hestra/snmp/Hestra.Snmp.Async.h"

#include "Hestra/dns/Hestra.Dns.Async.h"

std::string SnmpOutcomeName(THestraSnmpOutcome Outcome)
{
  static const char* const names[] = {"ok",
                                      "no response",
                                      "transport error",
                                      "malformed reply",
                                      "unknown user name",
                                      "wrong authentication digest",
                                      "not in time window",
                                      "decryption error",
                                      "unsupported security level",
                                      "unknown engine ID",
                                      "report",
                                      "agent reported an error"};
  // The table is indexed by the enum value, so a new outcome needs its name at the same position
  // and this bound moved if it comes last.
  return Outcome <= soErrorStatus ? names[Outcome] : "unknown outcome";
}

// ---------------------------------------------------------------------------
// THestraSnmpAsync

THestraSnmpAsync::THestraSnmpAsync(THestraAsyncEngine* Engine)
    : THestraAsyncRequestManager(Engine, "SNMP"), ReceiveBuffer(65535)
{
  // The object's address as seed gives managers that exist side by side different seeds.
  IdGeneratorSeed(IdState, static_cast<uint64_t>(reinterpret_cast<uintptr_t>(this)));
}

THestraSnmpAsync::~THestraSnmpAsync() = default;

int32_t THestraSnmpAsync::NextId()
{
  // Shifting 64 bits right by 33 leaves 31, at most 2147483647, so the cast cannot give a negative
  // id.
  return static_cast<int32_t>(IdGeneratorNext(IdState) >> 33);
}

THestraSnmpRequest* THestraSnmpAsync::Send(const TEndpoint& Agent, THestraSnmpPduType PduType,
                                           const std::vector<std::string>& Oids)
{
  // An object identifier that cannot be written is the caller's mistake:
  // it raises here, before any request exists.
  TBytes ber;
  for (const auto& oid : Oids)
    if (!OidTextToBer(oid, ber))
      throw EHestraException("SNMP OID \"" + oid + "\" is not a valid object identifier");
  auto req = std::make_unique<THestraSnmpRequest>(*this, Agent);
  // The manager takes ownership and the caller gets a borrowed pointer. From here on, bad settings
  // are not thrown but reported through OnFailure at a later Step, so the caller can still fill in
  // the request first.
  THestraSnmpRequest* r = AddRequest(std::move(req));
  std::string refusal;
  if (r->Timeout <= 0)
    refusal = HestraFormat("SNMP: Timeout must be positive, not %d -- 0 does not mean \"wait forever\"", r->Timeout);
  else if (PduType == pduGetBulkRequest && r->Version == svV1)
    refusal = "SNMP: GetBulkRequest needs SNMPv2c or v3";
  else if (r->Version == svV3 && !Security)
    refusal = "SNMP: SNMPv3 needs the user security model, which is not available";
  if (!refusal.empty()) {
    r->Outcome = soMalformed;
    r->ErrorText = refusal;
    r->Urgent = true;
    r->SetPending(THestraSnmpRequest::paFail);
    return r;
  }
  r->Request.PduType = PduType;
  if (PduType == pduGetBulkRequest) {
    // A GetBulk PDU carries non-repeaters and max-repetitions in the places where other PDUs have
    // error status and error index.
    r->Request.ErrorStatus = NonRepeaters;
    r->Request.ErrorIndex = MaxRepetitions;
  }
  for (const auto& oid : Oids)
    r->Request.AddVarBind(oid);
  r->SetPending(r->Version == svV3 ? THestraSnmpRequest::paDiscover : THestraSnmpRequest::paSendRequest);
  return r;
}

// ---------------------------------------------------------------------------
// THestraSnmpRequest

THestraSnmpRequest::THestraSnmpRequest(THestraSnmpAsync& M, const TEndpoint& A)
    : Version(M.Version), Community(M.Community), UserName(M.UserName), ContextName(M.ContextName),
      ContextEngineId(M.ContextEngineId), Timeout(M.Timeout), Attempts(M.Attempts), OnSuccess(M.OnSuccess),
      OnFailure(M.OnFailure), Agent(A), Manager(M)
{
  if (Agent.Port == 0)
    Agent.Port = M.DefaultPort;
}

int32_t THestraSnmpRequest::EngineTimeEstimate(uint64_t Now) const
{
  // An EngineTimeTaken of 0 means that no clock has been read from the agent, so there is nothing
  // to advance.
  if (EngineTimeTaken == 0)
    return EngineTime;
  // Ticks are milliseconds and the engine clock is in seconds: a time of 500 taken at tick 10000
  // gives 503 at tick 13500.
  return static_cast<int32_t>(EngineTime + static_cast<int64_t>((Now - EngineTimeTaken) / 1000));
}

void THestraSnmpRequest::Step(uint64_t Now)
{
  TAction act = PendingAction;
  // Cleared before the action runs, because the action may set the next one, as when a send fails
  // at once.
  PendingAction = paNone;
  if (act == paNone) {
    // With nothing pending, only a passed deadline in a waiting state matters, and it counts as a
    // retry.
    if (Now < Deadline || (State != ssDiscovering && State != ssRequesting))
      return;
    act = paRetry;
  }
  switch (act) {
  case paDiscover:
    State = ssDiscovering;
    // Discovery and the request count their attempts separately, so with Attempts at 2 a v3
    // request may send two datagrams of each kind.
    AttemptNo = 1;
    Discovery.Clear();
    Discovery.Version = svV3;
    Discovery.PduType = pduGetRequest;
    Discovery.MsgId = Manager.NextId();
    Discovery.RequestId = Manager.NextId();
    Transmit(Now);
    break;
  case paSendRequest:
    State = ssRequesting;
    AttemptNo = 1;
    RequestId = Request.RequestId = Manager.NextId();
    if (Version == svV3)
      MsgId = Manager.NextId();
    // Transmit sends a v1 or v2c packet again if there is one, so the old packet must go when the
    // request id changes.
    Packet.clear();
    Transmit(Now);
    break;
  case paRetry:
    // With Attempts at 2, the first silence raises AttemptNo to 2 and sends again; the second
    // raises it to 3 and fails. A text left by an earlier report is kept, as it says more than the
    // silence.
    if (++AttemptNo > Attempts) {
      if (ErrorText.empty())
        ErrorText = HestraFormat("SNMP: no response from %s after %d attempt(s)", Agent.Host.c_str(), Attempts);
      Fail();
    } else {
      Transmit(Now);
    }
    break;
  case paComplete:
    Complete();
    break;
  case paFail:
    Fail();
    break;
  case paNone:
    break;
  }
}

void THestraSnmpRequest::Transmit(uint64_t Now)
{
  ReleaseHandle();
  if (State == ssRequesting && Version != svV3 && !Packet.empty()) {
    // the same datagram again, with the same request id
  } else if (State == ssDiscovering) {
    Packet = Manager.Security->EncodeDiscovery(Discovery);
  } else {
    // A v3 request is encoded anew for each attempt, because the engine time inside it moves on;
    // its ids stay the same.
    Request.Version = Version;
    if (Version == svV3) {
      Request.MsgId = MsgId;
      Request.MsgSecurityModel = 3;
      Request.AuthoritativeEngineId = EngineId;
      Request.EngineBoots = EngineBoots;
      Request.EngineTime = EngineTimeEstimate(Now);
      Request.UserName = UserName;
      Request.ContextName = ContextName;
      Request.ContextEngineId = ContextEngineId.empty() ? EngineId : ContextEngineId;
      Packet = Manager.Security->EncodeRequest(*this, Request);
    } else {
      Request.Community = Community;
      Packet = Request.Encode();
    }
  }
  Handle = Manager.Engine().CreateUdp();
  Handle->OnReadable = [this](THestraAsyncHandle&) { HandleReadable(); };
  Handle->OnWritable = [this](THestraAsyncHandle&) {
    if (PendingAction == paNone)
      SendPacket();
  };
  Handle->OnError = [this](THestraAsyncHandle&, int Code) {
    Handle = nullptr; // the engine frees it at the end of this poll
    if (PendingAction == paNone)
      TransportFailure(HestraFormat("SNMP: %s [%d]: %s", Agent.Host.c_str(), Code, SysErrorText(Code).c_str()));
  };
  // Set before sending, because a failed send sets Deadline back to 0 through SetPending, and the
  // other order would overwrite that.
  Deadline = Now + static_cast<uint64_t>(Timeout);
  SendPacket();
}

void THestraSnmpRequest::TransportFailure(const std::string& Text)
{
  Outcome = soTransportError;
  ErrorText = Text;
  // A transport error ends the request at once, without using the attempts that are left.
  SetPending(paFail);
}

void THestraSnmpRequest::SendPacket()
{
  if (Handle->SendTo(Agent, Packet.data(), static_cast<int64_t>(Packet.size())) > 0)
    return;
  // A failed handle reports through OnError, so reporting here too would handle one error twice.
  const THestraAsyncState hs = Handle->State();
  if (hs == asFailed || hs == asFailureDelivered)
    return; // its OnError follows
  const THestraSocketResult r = Handle->LastResult();
  if (r == srWouldBlock || r == srInProgress)
    return; // OnWritable sends again
  const int code = Handle->LastOsError();
  TransportFailure(
      HestraFormat("SNMP: cannot send to %s [%d]: %s", Agent.Host.c_str(), code, SysErrorText(code).c_str()));
}

void THestraSnmpRequest::HandleReadable()
{
  ReceiveDatagrams(
      *Handle, Manager.ReceiveBuffer, [this] { return PendingAction != paNone; },
      [this](const uint8_t* Data, size_t Length, const TEndpoint& From) {
        if (SameAddressText(From.Host, Agent.Host)) // only the agent asked may answer
          Examine(Data, Length);
      });
}

// True means that the datagram settled the next action. False means that it was ignored, and the
// request goes on waiting until its deadline.
bool THestraSnmpRequest::Examine(const uint8_t* Data, size_t Length)
{
  Authenticated = false;
  THestraSnmpMessage m;
  if (m.Decode(Data, Length) != speNone)
    return false;
  THestraSnmpSecurityModel* usm = Manager.Security.get();
  if (State == ssDiscovering) {
    if (m.Version != svV3 || m.MsgId != Discovery.MsgId || !usm ||
        !usm->CheckIncoming(*this, m, Data, Length, true, Authenticated))
      return false;
    // Without an engine ID the real request cannot be addressed, so discovery fails without
    // another attempt.
    if (m.AuthoritativeEngineId.empty()) {
      Outcome = soMalformed;
      ErrorText = "SNMP: agent answered discovery with no engine ID";
      SetPending(paFail);
      return true;
    }
    EngineId = m.AuthoritativeEngineId;
    EngineBoots = m.EngineBoots;
    EngineTime = m.EngineTime;
    // The tick is stored with the agent's clock so that EngineTimeEstimate can advance it later.
    EngineTimeTaken = Manager.Now();
    Reply = std::move(m);
    SetPending(paSendRequest);
    return true;
  }
  if (m.Version != Version)
    return false;
  if (Version != svV3) {
    if (m.PduType != pduResponse || m.RequestId != RequestId)
      return false;
    Reply = std::move(m);
    SetPending(paComplete);
    return true;
  }
  if (m.MsgId != MsgId || !usm || !usm->CheckIncoming(*this, m, Data, Length, false, Authenticated))
    return false;
  // A report may pass without the matching request id, since an agent that could not decrypt the
  // request does not know it. The message id was matched above.
  if (m.PduType != pduReport && (m.PduType != pduResponse || m.RequestId != RequestId))
    return false;
  // Only an authenticated message may set the clock. This runs before reports are handled, so a
  // retry after a time window report already uses the corrected values.
  if (Authenticated && !m.AuthoritativeEngineId.empty()) {
    EngineBoots = m.EngineBoots;
    EngineTime = m.EngineTime;
    EngineTimeTaken = Manager.Now();
  }
  if (m.PduType == pduResponse) {
    Reply = std::move(m);
    SetPending(paComplete);
    return true;
  }
  ReportOid = m.VarBinds.empty() ? std::string() : m.VarBinds[0].Oid;
  Outcome = usm->ReportOutcome(ReportOid);
  ErrorText = "agent reported " + SnmpOutcomeName(Outcome) + " (" + ReportOid + ")";
  // Just one report per request leads to a new try; a second one fails, so an agent that keeps
  // reporting cannot cause an endless loop.
  if (ReportRetried) {
    SetPending(paFail);
    return true;
  }
  ReportRetried = true;
  if (Outcome == soUnknownEngineId) {
    EngineId.clear();
    EngineTimeTaken = 0;
    SetPending(paDiscover);
  } else if (Outcome == soNotInTimeWindow && Authenticated) {
    SetPending(paSendRequest);
  } else {
    SetPending(paFail);
  }
  return true;
}

void THestraSnmpRequest::Complete()
{
  ReleaseHandle();
  State = ssAnswered;
  // An error status from the agent is still an answer: it goes to OnSuccess, and the callback must
  // look at Outcome or ErrorStatus.
  if (Reply.ErrorStatus != 0) {
    Outcome = soErrorStatus;
    ErrorText = "agent returned " + SnmpErrorStatusName(Reply.ErrorStatus);
  } else {
    Outcome = soOk;
    ErrorText.clear();
  }
  Done = true;
  // The callback comes last, when state, outcome and Done are final, and nothing here touches the
  // request after it.
  if (OnSuccess)
    OnSuccess(*this);
}

void THestraSnmpRequest::Fail()
{
  ReleaseHandle();
  State = ssFailed;
  Done = true;
  // Reply may still hold the answer to discovery, which must not look like a result in OnFailure.
  Reply.Clear();
  if (ErrorText.empty())
    ErrorText = "SNMP: " + SnmpOutcomeName(Outcome);
  if (OnFailure)
    OnFailure(*this);
}
