/*
 * Runs plain HTTP exchanges without blocking, as a state machine that resolves, connects, sends
 * and receives. The manager copies its settings into a new request and starts it; Step then polls
 * the resolver, enforces deadlines and tries the resolved addresses in turn. Socket callbacks move
 * and parse the data but leave the outcome as a pending action for a later Step, so OnSuccess and
 * OnFailure are raised from Step. While an action is pending, further socket events are ignored.
 */
#include "Hestra/http/Hestra.Http.Async.h"

#include <algorithm>
#include <cstring>

namespace {

std::string Quoted(const std::string& s)
{
  return "\"" + s + "\"";
}

std::string WithSystemText(int Code)
{
  return "[" + std::to_string(Code) + "]: " + SysErrorText(Code);
}

} // namespace

// ---------------------------------------------------------------- manager

THestraHttpAsync::THestraHttpAsync(THestraAsyncEngine* Engine) : THestraAsyncRequestManager(Engine, "HTTP") {}

THestraHttpAsync::~THestraHttpAsync()
{
  // Requests must go before the owned resolver, because their destructors may still release a
  // lookup through it.
  Requests.clear();
  OwnedResolver.reset();
  secure_zero(Password);
}

std::unique_ptr<THestraHttpAsyncRequest> THestraHttpAsync::CreateRequest()
{
  return std::make_unique<THestraHttpAsyncRequest>(*this);
}

THestraAsyncResolver& THestraHttpAsync::GetResolver()
{
  // A resolver that is already set is used without being owned; otherwise one is created on first
  // need and shared by later requests.
  if (!Resolver) {
    OwnedResolver = std::make_unique<THestraAsyncResolver>(ResolverThreads);
    Resolver = OwnedResolver.get();
  }
  return *Resolver;
}

// Bad settings and standard exceptions from Start become a pending failure, so the caller still
// gets a request and hears of the problem through OnFailure. Settings are copied, so later changes
// to the manager reach only new requests.
THestraHttpAsyncRequest* THestraHttpAsync::Request(const std::string& Method, const std::string& Url,
                                                   const TBytes& Body, const std::string& ContentType)
{
  THestraHttpAsyncRequest* r = AddRequest(CreateRequest());
  r->UserAgent = UserAgent;
  r->User = User;
  r->Password = Password;
  r->Timeout = Timeout;
  r->ConnectTimeout = ConnectTimeout;
  r->TotalTimeout = TotalTimeout;
  r->MaxBodySize = MaxBodySize;
  r->OnSuccess = OnSuccess;
  r->OnFailure = OnFailure;
  // Both limits are checked here because SetTimer takes zero or less as no deadline.
  if (Timeout <= 0) {
    r->FailLater("HTTP: Timeout must be positive, not " + std::to_string(Timeout));
  } else if (ConnectTimeout <= 0) {
    r->FailLater("HTTP: ConnectTimeout must be positive, not " + std::to_string(ConnectTimeout));
  } else {
    try {
      r->Start(Method, Url, Body, ContentType);
    } catch (const std::exception& e) {
      r->FailLater(std::string("HTTP: ") + e.what());
    }
  }
  return r;
}

// ---------------------------------------------------------------- request

THestraHttpAsyncRequest::THestraHttpAsyncRequest(THestraHttpAsync& manager) : Manager(manager) {}

THestraHttpAsyncRequest::~THestraHttpAsyncRequest()
{
  ReleaseResolve();
  secure_zero(Password);
  secure_zero(SendBuffer);
}

void THestraHttpAsyncRequest::ReleaseResolve()
{
  if (ResolveHandle && Resolver)
    Resolver->Release(ResolveHandle);
  ResolveHandle = nullptr;
}

// Queues the failure instead of raising OnFailure at once, so no callback runs inside Request.
void THestraHttpAsyncRequest::FailLater(const std::string& Text)
{
  Urgent = true;
  FErrorText = Text;
  SetAction(haFail);
}

bool THestraHttpAsyncRequest::SupportsScheme(const std::string& Scheme) const
{
  return SameTextAscii(Scheme, "http");
}

void THestraHttpAsyncRequest::Start(const std::string& MethodText, const std::string& UrlText, const TBytes& BodyBytes,
                                    const std::string& Type)
{
  Method = MethodText;
  RequestBody = BodyBytes;
  ContentType = Type;
  if (!ParseUrl(UrlText, FUrl))
    return FailLater("HTTP: malformed or unsupported URL: " + UrlText);
  if (!SupportsScheme(FUrl.Scheme))
    return FailLater("HTTP: " + FUrl.Scheme + " is not supported by this client -- TLS is a later layer");
  // Kept for ReleaseResolve, which must return the handle to the resolver that issued it.
  Resolver = &Manager.GetResolver();
  ResolveHandle = Resolver->Resolve(FUrl.Host, FUrl.Port, false);
  FPhase = hpResolving;
}

// Cuts each phase's deadline to the total one. At Now 1000 with Ms 30000 the deadline is 31000,
// but a TotalDeadline of 11000 brings it down to 11000. A TotalDeadline of 0 means no total limit.
void THestraHttpAsyncRequest::SetTimer(uint64_t Now, int Ms)
{
  Deadline = Ms <= 0 ? HestraNoDeadline : Now + static_cast<uint64_t>(Ms);
  if (TotalDeadline != 0 && Deadline > TotalDeadline)
    Deadline = TotalDeadline;
}

// Only notes what to do. Clearing Deadline drops the running timer, so it cannot hold the action
// back.
void THestraHttpAsyncRequest::SetAction(THestraHttpAction Action)
{
  PendingAction = Action;
  Deadline = 0;
}

void THestraHttpAsyncRequest::FailWith(const std::string& Text)
{
  FErrorText = Text;
  SetAction(haFail);
}

void THestraHttpAsyncRequest::Step(uint64_t Now)
{
  // The total limit starts with the first Step, so it covers resolving and all connection
  // attempts.
  if (FirstStep) {
    FirstStep = false;
    if (TotalTimeout > 0)
      TotalDeadline = Now + static_cast<uint64_t>(TotalTimeout);
  }
  // Cleared before it is carried out, because the callbacks of a socket opened by ConnectNext act
  // only while nothing is pending.
  const THestraHttpAction action = PendingAction;
  PendingAction = haNone;
  switch (action) {
  case haConnectNext:
    return ConnectNext(Now);
  case haComplete:
    return Complete();
  case haFail:
    return FinishFailed();
  case haNone:
    break;
  }
  if (FPhase == hpResolving) {
    const uint8_t status = Resolver->GetStatus(ResolveHandle);
    if (status != HestraResolvePending)
      return HandleResolution(Now);
    // Zero means that the lookup's timer has not started yet.
    if (Deadline == 0)
      SetTimer(Now, Timeout);
    else if (Now >= Deadline) {
      FErrorText = "HTTP: resolving " + Quoted(FUrl.Host) + " timed out";
      FinishFailed();
    }
    return;
  }
  if (Now < Deadline)
    return;
  // Tested before the connecting case, so an expired total limit ends the request instead of
  // trying another address.
  if (TotalDeadline != 0 && Now >= TotalDeadline) {
    FErrorText = "HTTP: the exchange timed out";
    return FinishFailed();
  }
  if (FPhase == hpConnecting) {
    // A text already set is kept, and ConnectNext reports it in preference to the last socket
    // error.
    if (FErrorText.empty())
      FErrorText = "HTTP: no answer from " + Endpoints[AddressIndex].Host + ":" + std::to_string(FUrl.Port);
    ++AddressIndex;
    return ConnectNext(Now);
  }
  FErrorText = "HTTP: the exchange timed out";
  FinishFailed();
}

void THestraHttpAsyncRequest::HandleResolution(uint64_t Now)
{
  if (Resolver->GetStatus(ResolveHandle) != HestraResolveDone) {
    FErrorText = "HTTP: cannot resolve " + Quoted(FUrl.Host);
    return FinishFailed();
  }
  // The endpoints are fetched first, since the handle is given up on the next line.
  Resolver->GetEndpoints(ResolveHandle, Endpoints);
  ReleaseResolve();
  AddressIndex = 0;
  ConnectNext(Now);
}

// Begins each attempt afresh, with the old socket released and the parser, body and buffer
// positions reset. Once AddressIndex has passed the last endpoint, the request fails.
void THestraHttpAsyncRequest::ConnectNext(uint64_t Now)
{
  ReleaseHandle();
  if (AddressIndex >= Endpoints.size()) {
    if (FErrorText.empty()) {
      if (LastConnectError != 0)
        FErrorText = "HTTP: cannot connect to " + LastConnectHost + ":" + std::to_string(FUrl.Port) + " " +
                     WithSystemText(LastConnectError);
      else
        FErrorText = "HTTP: no usable address for " + Quoted(FUrl.Host);
    }
    return FinishFailed();
  }
  Parser.Reset(Method.empty() ? "GET" : Method);
  Parser.MaxBodySize = MaxBodySize;
  if (ReceiveBuffer.empty())
    ReceiveBuffer.resize(8192);
  Body.clear();
  SendPos = 0;
  ReceiveLength = 0;
  ParsePos = 0;
  THestraAsyncTcp* h = Manager.Engine().CreateTcp();
  Handle = h;
  h->OnConnected = [this](THestraAsyncHandle&) {
    if (PendingAction != haNone)
      return;
    LastConnectHost.clear();
    LastConnectError = 0;
    OnConnected();
  };
  // Not tied to a phase, unlike OnWritable, so a reply that arrives during sending is parsed too.
  h->OnReadable = [this](THestraAsyncHandle&) {
    if (PendingAction == haNone)
      OnReadable();
  };
  h->OnWritable = [this](THestraAsyncHandle&) {
    if (PendingAction == haNone && FPhase == hpSending)
      SendMore();
  };
  h->OnError = [this](THestraAsyncHandle&, int Code) {
    if (PendingAction == haNone)
      HandleError(Code);
  };
  // Set before Connect, so that an error raised during the call already counts as a connect
  // failure.
  FPhase = hpConnecting;
  SetTimer(Now, ConnectTimeout);
  h->Connect(Endpoints[AddressIndex]);
}

void THestraHttpAsyncRequest::OnConnected()
{
  Request.Method = Method;
  Request.Url = FUrl;
  Request.ContentLength = static_cast<int64_t>(RequestBody.size());
  Request.KeepAlive = false;
  Request.UserAgent = UserAgent;
  Request.ContentType = ContentType;
  // User and password come as a pair from one source; a user in the URL replaces both of the
  // request's own values.
  if (!FUrl.User.empty()) {
    Request.User = FUrl.User;
    Request.Password = FUrl.Password;
  } else {
    Request.User = User;
    Request.Password = Password;
  }
  secure_zero(SendBuffer);
  Request.BuildHead(SendBuffer);
  // Head and body share one buffer, so a single SendPos tracks both.
  SendBuffer.insert(SendBuffer.end(), RequestBody.begin(), RequestBody.end());
  FPhase = hpSending;
  SetTimer(Manager.Now(), Timeout);
  SendMore();
}

// Sends until the socket takes no more, then waits for OnWritable to continue at SendPos. Each
// accepted piece renews the timer, so Timeout limits idle time rather than the whole transfer.
void THestraHttpAsyncRequest::SendMore()
{
  while (Handle && SendPos < SendBuffer.size()) {
    const int64_t n = Handle->Send(SendBuffer.data() + SendPos, static_cast<int64_t>(SendBuffer.size() - SendPos));
    if (n <= 0)
      break;
    SendPos += static_cast<size_t>(n);
    SetTimer(Manager.Now(), Timeout);
  }
  if (SendPos >= SendBuffer.size()) {
    // The head was built with the password, so the bytes are wiped before the memory is given
    // back.
    secure_zero(SendBuffer);
    SendBuffer.clear();
    SendBuffer.shrink_to_fit();
    SendPos = 0;
    FPhase = hpReceiving;
    SetTimer(Manager.Now(), Timeout);
  }
}

void THestraHttpAsyncRequest::OnReadable()
{
  while (Handle && PendingAction == haNone) {
    // Moves the unparsed rest to the front: with 8192 bytes held and 8000 parsed, 192 move and
    // 8000 become free. The buffer doubles only when it is full of unparsed bytes.
    if (ParsePos > 0) {
      std::memmove(ReceiveBuffer.data(), ReceiveBuffer.data() + ParsePos, ReceiveLength - ParsePos);
      ReceiveLength -= ParsePos;
      ParsePos = 0;
    }
    if (ReceiveLength == ReceiveBuffer.size())
      ReceiveBuffer.resize(ReceiveBuffer.size() * 2);
    const int64_t n = Handle->Receive(ReceiveBuffer.data() + ReceiveLength,
                                      static_cast<int64_t>(ReceiveBuffer.size() - ReceiveLength));
    if (n <= 0)
      break;
    ReceiveLength += static_cast<size_t>(n);
    SetTimer(Manager.Now(), Timeout);
    Parse();
  }
}

// Feeds the parser until it needs more data or an action is queued, as one read may hold the
// headers, several body pieces and the end. ParsePos advances before the result is handled, so
// consumed bytes are not fed twice.
void THestraHttpAsyncRequest::Parse()
{
  while (PendingAction == haNone) {
    size_t used = 0;
    const THestraHttpFeedResult r = Parser.Feed(ReceiveBuffer.data() + ParsePos, ReceiveLength - ParsePos, used);
    ParsePos += used;
    switch (r) {
    case frNeedMore:
      return;
    case frHeaders:
      break;
    case frBody:
      Body.insert(Body.end(), Parser.BodyData(), Parser.BodyData() + Parser.BodyLength());
      break;
    case frComplete:
      SetAction(haComplete);
      break;
    case frFailed:
      FailWith("HTTP: " + Parser.ErrorMessage());
      break;
    }
  }
}

void THestraHttpAsyncRequest::HandleError(int Code)
{
  ReleaseHandle(); // the engine frees the failed handle
  // Moves on to the next address, but leaves opening it to Step. The host is saved before
  // AddressIndex changes.
  if (FPhase == hpConnecting) {
    LastConnectHost = Endpoints[AddressIndex].Host;
    LastConnectError = Code;
    ++AddressIndex;
    SetAction(haConnectNext);
  } else if (FPhase == hpReceiving) {
    // Code 0 is treated as the end of the stream. A reply without a stated length ends that way,
    // so the parser decides whether it is complete.
    if (Code == 0) {
      if (Parser.FeedEof() == frComplete)
        SetAction(haComplete);
      else
        FailWith("HTTP: " + Parser.ErrorMessage());
    } else {
      FailWith("HTTP: the connection failed " + WithSystemText(Code));
    }
  } else {
    FailWith("HTTP: the connection failed while sending " + WithSystemText(Code));
  }
}

void THestraHttpAsyncRequest::Complete()
{
  ReleaseHandle();
  ReleaseResolve();
  FPhase = hpDone;
  Body.shrink_to_fit();
  // Set before the callback, which therefore sees a finished request.
  Done = true;
  if (OnSuccess)
    OnSuccess(*this);
}

// Drops a partly received body and makes sure that OnFailure finds some error text.
void THestraHttpAsyncRequest::FinishFailed()
{
  ReleaseHandle();
  ReleaseResolve();
  FPhase = hpFailed;
  Done = true;
  Body.clear();
  if (FErrorText.empty())
    FErrorText = "HTTP: the request failed";
  if (OnFailure)
    OnFailure(*this);
}
