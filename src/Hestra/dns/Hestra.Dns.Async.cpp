/*
 * Turns each DNS question into a request that runs as a small state machine over UDP and, for
 * unicast, TCP. The manager copies its settings into the request and encodes the query; from then
 * on the request advances in two ways: socket callbacks record what was received or went wrong,
 * and Step carries out the recorded action or handles an expired deadline. Callbacks from the
 * socket never finish a request themselves, so OnSuccess and OnFailure run only inside Step. All
 * requests of one manager share its receive buffer, and each finished request has released its
 * handle before the caller hears of it.
 */
#include "Hestra/dns/Hestra.Dns.Async.h"

#include <algorithm>
#include <cstring>

bool SameAddressText(const std::string& A, const std::string& B)
{
  // Both texts must parse in the same family to be compared as bytes. Anything else, such as one
  // IPv4 and one IPv6 text or an unparsed name, falls through to a comparison as DNS names.
  uint8_t a[16], b[16];
  if (ParseIPv4Text(A, a) && ParseIPv4Text(B, b))
    return std::memcmp(a, b, 4) == 0;
  if (ParseIPv6Text(A, a) && ParseIPv6Text(B, b))
    return std::memcmp(a, b, 16) == 0;
  return DnsNameEquals(A, B);
}

void ReceiveDatagrams(THestraAsyncHandle& Handle, TBytes& Buffer, const std::function<bool()>& Stop,
                      const std::function<void(const uint8_t* Data, size_t Length, const TEndpoint& From)>& Each)
{
  // Stop is asked before every receive, so once Each has settled the matter the remaining
  // datagrams stay unread. Buffer is reused for the next datagram, so Data holds good only until
  // Each returns.
  while (!Stop()) {
    TEndpoint from;
    const int64_t n = Handle.ReceiveFrom(from, Buffer.data(), static_cast<int64_t>(Buffer.size()));
    if (n <= 0)
      return;
    Each(Buffer.data(), static_cast<size_t>(n), from);
  }
}

// ---------------------------------------------------------------------------
// THestraDnsAsync

THestraDnsAsync::THestraDnsAsync(THestraAsyncEngine* Engine, THestraDnsMode Mode)
    : THestraAsyncRequestManager(Engine, "DNS"), FMode(Mode)
{
  // Defaults differ by mode: unicast repeats a lost query itself, while a multicast query runs
  // once and gathers answers. DefaultPort has to be set before AddServerByName below, which uses
  // it.
  const bool uni = Mode == dmUnicast;
  DefaultPort = uni ? 53 : Mode == dmMdns ? 5353 : 5355;
  Timeout = uni ? 2000 : 1000;
  Attempts = uni ? 2 : 1;
  ConnectTimeout = 5000;
  ResponsesWanted = Mode == dmMdns ? 64 : 1;
  RecursionDesired = uni;
  TcpFallback = uni;
  EdnsPayloadSize = 0;
  SendsPerAttempt = Mode == dmLlmnr ? 3 : 1;
  IdGeneratorSeed(IdState, static_cast<uint64_t>(reinterpret_cast<uintptr_t>(this)));
  if (Mode == dmLlmnr) {
    MaxActive = 16;
    // Only LLMNR starts with a target, its IPv4 group. The other modes need a server added first,
    // or Send refuses the query.
    AddServerByName("224.0.0.252");
  }
}

void THestraDnsAsync::AddServer(const TEndpoint& Server)
{
  TEndpoint e = Server;
  if (e.Port == 0)
    e.Port = DefaultPort;
  Servers.push_back(std::move(e));
}

void THestraDnsAsync::AddServerByName(const std::string& Host)
{
  TEndpointArray found;
  if (SysResolve(Host, DefaultPort, true, found) != srOk)
    throw EHestraResolveError("DNS: cannot resolve server \"" + Host + "\"");
  for (const auto& e : found)
    AddServer(e);
}

uint16_t THestraDnsAsync::NextId()
{
  // Takes the top 16 of the generator's 64 bits.
  return static_cast<uint16_t>(IdGeneratorNext(IdState) >> 48);
}

THestraDnsRequest* THestraDnsAsync::Query(const std::string& Name, uint16_t QType, uint16_t QClass)
{
  // Template is reused for every query, so it is cleared first to drop the previous question and
  // flags.
  Template.Clear();
  if (RecursionDesired)
    Template.Flags.Include(dfRD);
  Template.AddQuestion(Name, QType, QClass, false);
  if (FMode == dmUnicast && EdnsPayloadSize != 0)
    Template.SetEdns(EdnsPayloadSize, false);
  return Send(Template);
}

THestraDnsRequest* THestraDnsAsync::Send(THestraDnsMessage& Message)
{
  // The request takes its copy of the settings here; later changes to the manager affect new
  // requests only.
  auto req = std::make_unique<THestraDnsRequest>(*this);
  std::string refusal;
  // Bad settings do not raise. They yield a request that fails in its next Step, so the caller
  // learns of them through OnFailure like any other failure.
  if (req->Servers.empty())
    refusal = "DNS: no server configured";
  else if (req->Timeout <= 0)
    refusal = HestraFormat("DNS: Timeout must be positive, not %d", req->Timeout);
  else if (FMode == dmUnicast && req->TcpFallback && req->ConnectTimeout <= 0)
    refusal = HestraFormat("DNS: ConnectTimeout must be positive when TcpFallback is on, not %d", req->ConnectTimeout);
  if (!refusal.empty()) {
    THestraDnsRequest* r = AddRequest(std::move(req));
    r->FailAtOnce(dnfSettings, refusal);
    return r;
  }
  // The shared buffer only grows, so a query with a smaller payload size never shrinks it under
  // requests still waiting for replies.
  const size_t want = FMode == dmMdns ? 9000 : std::max<size_t>(4096, EdnsPayloadSize);
  if (ReceiveBuffer.size() < want)
    ReceiveBuffer.resize(want);
  // An mDNS query goes out with Id 0 and asks for answers sent directly back to this socket. The
  // other modes get a fresh Id; this changes the caller's Message.
  if (FMode == dmMdns) {
    Message.Id = 0;
    for (auto& q : Message.Questions)
      q.UnicastResponse = true;
  } else {
    Message.Id = NextId();
    if (FMode == dmLlmnr)
      Message.RemoveEdns();
  }
  // An encoder exception leaves before the request joins the manager, so
  // no request is left behind that would never end.
  req->QueryBytes = Message.Encode();
  THestraDnsRequest* r = AddRequest(std::move(req));
  // Replies are matched against the query as decoded from the sent bytes, so both sides of the
  // comparison have passed through the same decoder.
  if (r->Query.Decode(r->QueryBytes) != dpeNone)
    r->FailAtOnce(dnfSettings, "DNS: the query did not survive its own encoding");
  else
    r->SetPending(THestraDnsRequest::paStartAttempt);
  return r;
}

// ---------------------------------------------------------------------------
// THestraDnsRequest

THestraDnsRequest::THestraDnsRequest(THestraDnsAsync& M)
    : Mode(M.FMode), Servers(M.Servers), Timeout(M.Timeout), Attempts(M.Attempts), ConnectTimeout(M.ConnectTimeout),
      ResponsesWanted(M.ResponsesWanted), TcpFallback(M.TcpFallback), MulticastInterface(M.MulticastInterface),
      InterfaceIndex(M.InterfaceIndex), MulticastHops(M.MulticastHops),
      SendsPerAttempt(M.SendsPerAttempt < 1 ? 1 : M.SendsPerAttempt), AcceptOnlyFrom(M.AcceptOnlyFrom),
      OnSuccess(M.OnSuccess), OnFailure(M.OnFailure), Manager(M)
{
}

THestraDnsRequest::~THestraDnsRequest() = default;

void THestraDnsRequest::SetPending(TAction Action)
{
  // Step runs a pending action without looking at Deadline, and a newer action replaces an older
  // one.
  PendingAction = Action;
  Deadline = 0;
}

void THestraDnsRequest::SetError(THestraDnsFailure Kind, const std::string& Text)
{
  // The first error is kept, since later ones are often just its consequences. FailAtOnce and the
  // bad TCP replies overwrite it on purpose.
  if (ErrorText.empty()) {
    ErrorText = Text;
    FailureKind = Kind;
  }
}

void THestraDnsRequest::FailAtOnce(THestraDnsFailure Kind, const std::string& Text)
{
  ErrorText = Text;
  FailureKind = Kind;
  Urgent = true;
  SetPending(paFail);
}

void THestraDnsRequest::Step(uint64_t Now)
{
  TAction act = PendingAction;
  // Cleared before the action runs, because the action may set a new one, as a failed send in
  // StartAttempt does.
  PendingAction = paNone;
  if (act == paNone) {
    if (Now < Deadline)
      return;
    const bool udp = State == drsWaitWritable || State == drsWaitReply;
    if (udp && ResendsLeft > 0) {
      Resend();
      return;
    }
    // At the end of a multicast attempt the replies gathered so far are the result. A TCP time-out
    // ends the whole request, without trying another server.
    if (udp)
      act = Mode != dmUnicast && ReplyCount > 0 ? paComplete : paNextAttempt;
    else if (State == drsTcpConnecting || State == drsTcpSending || State == drsTcpReceiving)
      act = paFail;
    else
      return;
  }
  switch (act) {
  case paStartAttempt:
    StartAttempt(Now);
    break;
  case paNextAttempt:
    NextAttempt(Now);
    break;
  case paSwitchToTcp:
    SwitchToTcp(Now);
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

void THestraDnsRequest::HookHandle()
{
  // The callbacks hold a bare pointer to this request, so the handle must be released before the
  // request goes away.
  Handle->OnReadable = [this](THestraAsyncHandle&) { HandleReadable(); };
  Handle->OnWritable = [this](THestraAsyncHandle&) { HandleWritable(); };
  Handle->OnError = [this](THestraAsyncHandle&, int Code) { HandleError(Code); };
}

void THestraDnsRequest::StartAttempt(uint64_t Now)
{
  if (ServerIndex < 0 || static_cast<size_t>(ServerIndex) >= Servers.size()) {
    SetError(dnfSettings, "DNS: the server list was emptied while a request was pending");
    Fail();
    return;
  }
  Target = Servers[static_cast<size_t>(ServerIndex)];
  Handle = Manager.Engine().CreateUdp();
  HookHandle();
  State = drsWaitReply;
  AttemptEnd = Now + static_cast<uint64_t>(Timeout);
  // Spreads the sends over the attempt. With Timeout 1000 and 3 sends, the step is 333 and two
  // resends are left, so Deadline falls at 334, then 667, then 1000 ms after Now. A Timeout
  // shorter than the number of sends would give a step of 0, so it gets no resends.
  ResendsLeft = SendsPerAttempt > 1 && Timeout >= SendsPerAttempt ? SendsPerAttempt - 1 : 0;
  Deadline = AttemptEnd - static_cast<uint64_t>(Timeout / SendsPerAttempt) * static_cast<uint64_t>(ResendsLeft);
  // A socket that cannot be prepared ends the request at once; the remaining servers are not
  // tried.
  if (!PrepareSocket()) {
    Fail();
    return;
  }
  SendQuery();
}

void THestraDnsRequest::Resend()
{
  --ResendsLeft;
  // The deadline moves on even when nothing is sent. The datagram is skipped once a reply has been
  // accepted or while the socket is still waiting to become writable.
  Deadline = AttemptEnd - static_cast<uint64_t>(Timeout / SendsPerAttempt) * static_cast<uint64_t>(ResendsLeft);
  if (ReplyCount == 0 && State == drsWaitReply && Handle)
    SendQuery();
}

bool THestraDnsRequest::PrepareSocket()
{
  const bool v6 = Target.Family == HestraFamilyIPv6;
  const bool multicast = IsMulticastEndpoint(Target);
  if (multicast && v6 && InterfaceIndex == 0) {
    SetError(dnfSettings, HestraFormat("DNS: the group %s needs InterfaceIndex", Target.Host.c_str()));
    return false;
  }
  // MulticastInterface is used only when its family matches the target's; a colon marks it as
  // IPv6. If it does not match, a multicast socket binds to the wildcard address and a unicast one
  // is not bound here.
  const bool bindIf = !MulticastInterface.empty() && (MulticastInterface.find(':') != std::string::npos) == v6;
  if (!bindIf && !multicast)
    return true;
  TEndpoint local;
  local.Family = Target.Family;
  local.Host = bindIf ? MulticastInterface : v6 ? "::" : "0.0.0.0";
  if (v6) {
    // A link-local address is ambiguous without its interface, so the scope goes into the local
    // address, and for a group into Target as well.
    if (IsLinkLocalEndpoint(local))
      local.ScopeId = InterfaceIndex;
    if (multicast) {
      Target.ScopeId = InterfaceIndex;
    }
  }
  try {
    Handle->Bind(local);
    if (multicast) {
      TEndpoint viaIf = local;
      viaIf.ScopeId = InterfaceIndex;
      if (SysSetMulticastInterface(Handle->Socket(), viaIf) != srOk)
        throw EHestraSocketError("multicast interface", SysLastError());
      const int hops = MulticastHops;
      if (v6)
        Handle->SetOption(SysLevelIPv6, SysOptIPv6MulticastHops, &hops, sizeof hops);
      else
        Handle->SetOption(SysLevelIP, SysOptIPMulticastTtl, &hops, sizeof hops);
    }
  } catch (const std::exception& e) {
    SetError(dnfSend,
             HestraFormat("DNS: cannot send to %s from %s: %s", Target.Host.c_str(), local.Host.c_str(), e.what()));
    return false;
  }
  return true;
}

void THestraDnsRequest::SendQuery()
{
  if (Handle->SendTo(Target, QueryBytes.data(), static_cast<int64_t>(QueryBytes.size())) > 0)
    return;
  SendFailure();
}

void THestraDnsRequest::SendFailure()
{
  // A failed handle reports through HandleError, which picks the next action; acting here too
  // would handle one failure twice.
  const THestraAsyncState hs = Handle->State();
  if (hs == asFailed || hs == asFailureDelivered)
    return; // its OnError follows
  const THestraSocketResult r = Handle->LastResult();
  if (r == srWouldBlock || r == srInProgress) {
    // The query is sent from HandleWritable once there is room. Deadline is left alone, so the
    // wait counts against the attempt.
    State = drsWaitWritable;
    return;
  }
  const int code = Handle->LastOsError();
  SetError(dnfSend,
           HestraFormat("DNS: cannot send to %s [%d]: %s", Target.Host.c_str(), code, SysErrorText(code).c_str()));
  SetPending(paNextAttempt);
}

void THestraDnsRequest::NextAttempt(uint64_t Now)
{
  ReleaseHandle();
  // Covers a socket error that comes after some replies were accepted: they are delivered rather
  // than thrown away.
  if (ReplyCount > 0) {
    Complete();
    return;
  }
  // Uses up all attempts on one server before the next. With Attempts 2 and servers A and B the
  // order is A, A, B, B; an Attempts below 1 still gives each server one try.
  if (++AttemptNo > Attempts) {
    AttemptNo = 1;
    ++ServerIndex;
  }
  if (static_cast<size_t>(ServerIndex) < Servers.size()) {
    StartAttempt(Now);
    return;
  }
  if (Mode != dmUnicast) {
    // OnSuccess can therefore see ReplyCount 0 and a null FirstReply.
    Complete(); // silence is an ordinary outcome of a multicast query
    return;
  }
  // Recorded only if no earlier attempt left a more specific error.
  SetError(dnfNoReply, HestraFormat("DNS: no reply from %zu server(s) after %d attempt(s)", Servers.size(), Attempts));
  Fail();
}

void THestraDnsRequest::SwitchToTcp(uint64_t Now)
{
  ReleaseHandle();
  // The truncated UDP reply is dropped, so the TCP reply becomes the first and only one.
  ReplyCount = 0;
  Replies.clear();
  Responders.clear();
  TcpSent = 0;
  TcpReceived = 0;
  TcpSendBuffer.clear();
  // DNS over TCP puts a two-byte big-endian length before the message: a query of 300 bytes starts
  // with 1 and 44.
  TcpSendBuffer.push_back(static_cast<uint8_t>(QueryBytes.size() >> 8));
  TcpSendBuffer.push_back(static_cast<uint8_t>(QueryBytes.size()));
  TcpSendBuffer.insert(TcpSendBuffer.end(), QueryBytes.begin(), QueryBytes.end());
  Handle = Manager.Engine().CreateTcp();
  HookHandle();
  Handle->OnConnected = [this](THestraAsyncHandle&) { HandleConnected(); };
  State = drsTcpConnecting;
  Deadline = Now + static_cast<uint64_t>(ConnectTimeout);
  Handle->Connect(Target);
}

void THestraDnsRequest::HandleConnected()
{
  State = drsTcpSending;
  TcpSendMore();
}

void THestraDnsRequest::TcpSendMore()
{
  while (TcpSent < TcpSendBuffer.size()) {
    const int64_t n =
        Handle->Send(TcpSendBuffer.data() + TcpSent, static_cast<int64_t>(TcpSendBuffer.size() - TcpSent));
    if (n <= 0)
      return; // OnWritable resumes, or OnError follows
    TcpSent += static_cast<size_t>(n);
  }
  State = drsTcpReceiving;
  // Connecting and sending share ConnectTimeout; the reply gets a fresh Timeout, counted from the
  // last byte sent.
  Deadline = Manager.Now() + static_cast<uint64_t>(Timeout);
}

void THestraDnsRequest::HandleWritable()
{
  // Once an action is pending the outcome is decided, and late socket events must not alter it.
  if (PendingAction != paNone)
    return;
  if (State == drsWaitWritable) {
    // Set before sending, because SendQuery may put the state back to drsWaitWritable.
    State = drsWaitReply;
    SendQuery();
  } else if (State == drsTcpSending) {
    TcpSendMore();
  }
}

void THestraDnsRequest::HandleReadable()
{
  if (State == drsTcpConnecting || State == drsTcpSending || State == drsTcpReceiving) {
    while (PendingAction == paNone) {
      // Keeps at least one ReceiveBuffer's size free behind the bytes already held, and at least
      // doubles when growing, so a long reply is not copied at every read.
      const size_t need = TcpReceived + Manager.ReceiveBuffer.size();
      if (TcpReceiveBuffer.size() < need)
        TcpReceiveBuffer.resize(TcpReceiveBuffer.empty() ? need : std::max(need, TcpReceiveBuffer.size() * 2));
      const int64_t n = Handle->Receive(TcpReceiveBuffer.data() + TcpReceived,
                                        static_cast<int64_t>(TcpReceiveBuffer.size() - TcpReceived));
      if (n <= 0) {
        // Without a close, an empty read only means waiting for the next readable event; the
        // partial reply stays in place.
        if (Handle->PeerClosed()) {
          SetError(dnfTcp, "DNS: the server closed the TCP connection mid-reply");
          SetPending(paFail);
        }
        return;
      }
      TcpReceived += static_cast<size_t>(n);
      if (TcpReceived < 2)
        continue;
      const size_t len = static_cast<size_t>(TcpReceiveBuffer[0]) << 8 | TcpReceiveBuffer[1];
      // A DNS header is 12 bytes, so no shorter frame can hold a message.
      if (len <= 11) {
        ErrorText = HestraFormat("DNS: TCP reply framed as %zu bytes, shorter than a header", len);
        FailureKind = dnfBadTcpReply;
        SetPending(paFail);
        return;
      }
      // The frame may arrive in pieces: a length of 300 needs 302 bytes in hand. Bytes after the
      // first frame are ignored.
      if (TcpReceived >= len + 2) {
        if (Accept(TcpReceiveBuffer.data() + 2, len, Target)) {
          SetPending(paComplete);
        } else {
          ErrorText = "DNS: the TCP reply did not answer this query";
          FailureKind = dnfBadTcpReply;
          SetPending(paFail);
        }
        return;
      }
    }
    return;
  }
  ReceiveDatagrams(
      *Handle, Manager.ReceiveBuffer, [this] { return PendingAction != paNone; },
      [this](const uint8_t* Data, size_t Length, const TEndpoint& From) {
        if (!Accept(Data, Length, From))
          return;
        // Truncation is checked before the reply count, otherwise a cut-off reply would complete
        // the request. After an LLMNR conflict the count no longer ends it, so further responders
        // are collected until the attempt runs out.
        if (Mode == dmUnicast && TcpFallback && Replies.back().Flags.Contains(dfTC))
          SetPending(paSwitchToTcp);
        else if (ReplyCount >= ResponsesWanted && !Conflict)
          SetPending(paComplete);
      });
}

bool THestraDnsRequest::Accept(const uint8_t* Data, size_t Length, const TEndpoint& Source)
{
  THestraDnsMessage reply;
  if (reply.Decode(Data, Length) != dpeNone)
    return false;
  if (!reply.Flags.Contains(dfQR))
    return false;
  if (Mode == dmMdns) {
    // Whatever its Id and question, but only from the address asked.
    if (!IsMulticastEndpoint(Target) && !SameAddressText(Source.Host, Target.Host))
      return false;
  } else {
    if (!reply.SameQuestions(Query))
      return false;
    if (Mode == dmUnicast && (!SameAddressText(Source.Host, Target.Host) || Source.Port != Target.Port))
      return false;
  }
  if (Mode != dmUnicast && !AcceptOnlyFrom.empty() && !SameAddressText(Source.Host, AcceptOnlyFrom))
    return false;
  // Resending can draw several answers from one host; only its first is counted.
  if (SendsPerAttempt > 1)
    for (int i = 0; i < ReplyCount; ++i)
      if (DnsNameEquals(Responders[static_cast<size_t>(i)].Host, Source.Host))
        return false;
  // LLMNR places its conflict bit where DNS has AA.
  if (Mode == dmLlmnr && reply.Flags.Contains(dfAA))
    Conflict = true;
  if (Replies.size() == Replies.capacity())
    Replies.reserve(Replies.size() + 4);
  // Replies and Responders stay parallel: the same index gives a reply and its sender. Growth can
  // move the elements, so a pointer from FirstReply may not outlive a later accepted reply.
  Replies.resize(static_cast<size_t>(ReplyCount));
  Responders.resize(static_cast<size_t>(ReplyCount));
  Replies.push_back(std::move(reply));
  Responders.push_back(Source);
  ++ReplyCount;
  return true;
}

void THestraDnsRequest::HandleError(int Code)
{
  // The engine closes the handle after this call and frees it at the end of
  // its poll: let go of it now.
  Handle = nullptr;
  if (PendingAction != paNone)
    return;
  const bool tcp = State == drsTcpConnecting || State == drsTcpSending || State == drsTcpReceiving;
  // With code 0 no text is recorded, and Fail supplies its general one if nothing else does.
  if (Code != 0)
    SetError(tcp ? dnfTcp : dnfSocket,
             HestraFormat("DNS: %s [%d]: %s", Target.Host.c_str(), Code, SysErrorText(Code).c_str()));
  SetPending(tcp ? paFail : paNextAttempt);
}

void THestraDnsRequest::Complete()
{
  ReleaseHandle();
  State = drsDone;
  // Done and State are set before the callback so that it sees a finished request. ErrorText may
  // still hold an error from an earlier attempt, so Succeeded is the test for the outcome.
  Done = true;
  if (OnSuccess)
    OnSuccess(*this);
}

void THestraDnsRequest::Fail()
{
  ReleaseHandle();
  State = drsFailed;
  Done = true;
  // Has effect only when nothing was recorded, as when a TCP deadline expires.
  SetError(dnfFailed, "DNS: the request failed");
  if (OnFailure)
    OnFailure(*this);
}
