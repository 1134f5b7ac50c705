// Plain-http fetches without blocking, as one more request manager on an
// asynchronous engine: resolve the host on the resolver's threads, connect
// to each address in turn, send one request that asks the server to close
// afterwards, parse the response with the HTTP codec and hand the whole
// body to a callback. Only http is supported; https is refused.
#pragma once

#include "Hestra/http/Hestra.Http.Protocol.h"
#include "Hestra/sys/Hestra.Async.Request.h"
#include "Hestra/sys/Hestra.Resolver.Async.h"

#include <functional>
#include <memory>
#include <string>

enum THestraHttpPhase : uint8_t {
  hpNew = 0,
  hpResolving = 1,
  hpConnecting = 2,
  hpSending = 3,
  hpReceiving = 4,
  hpDone = 5,
  hpFailed = 6
};

// What a socket callback decided; carried out in the next Step.
enum THestraHttpAction : uint8_t { haNone = 0, haConnectNext = 1, haComplete = 2, haFail = 3 };

class THestraHttpAsync;
class THestraHttpAsyncRequest;

using THestraHttpAsyncEvent = std::function<void(THestraHttpAsyncRequest& Request)>;

class THestraHttpAsyncRequest : public THestraAsyncRequest {
public:
  explicit THestraHttpAsyncRequest(THestraHttpAsync& manager);
  ~THestraHttpAsyncRequest() override;

  void Step(uint64_t Now) override;

  int StatusCode() const { return Parser.StatusCode(); }
  // The body bytes as a string, unconverted.
  std::string BodyText() const { return BytesToString(Body.data(), Body.size()); }
  const TBytes& BodyBytes() const { return Body; }
  const std::string& ErrorText() const { return FErrorText; }
  const THestraHttpResponseParser& Response() const { return Parser; }
  const THestraUrl& Url() const { return FUrl; }
  THestraHttpPhase Phase() const { return FPhase; }

  int Tag = 0; // free for the caller
  THestraHttpAsyncEvent OnSuccess;
  THestraHttpAsyncEvent OnFailure;

protected:
  virtual void Complete();
  virtual bool SupportsScheme(const std::string& Scheme) const;
  virtual void OnConnected();
  virtual void OnReadable();

private:
  friend class THestraHttpAsync;
  // Marks the request to fail at its first step, without network.
  void FailLater(const std::string& Text);
  void Start(const std::string& Method, const std::string& UrlText, const TBytes& RequestBody,
             const std::string& ContentType);
  void SetTimer(uint64_t Now, int Ms);
  void SetAction(THestraHttpAction Action);
  void FailWith(const std::string& Text); // from a socket callback
  void HandleResolution(uint64_t Now);
  void ConnectNext(uint64_t Now);
  void SendMore();
  void Parse();
  void HandleError(int Code);
  void FinishFailed();
  void ReleaseResolve();

  THestraHttpAsync& Manager;
  std::string Method;
  THestraUrl FUrl;
  THestraHttpRequest Request;
  THestraHttpResponseParser Parser;
  THestraAsyncResolver* Resolver = nullptr;
  THestraResolveHandle* ResolveHandle = nullptr;
  TEndpointArray Endpoints;
  size_t AddressIndex = 0;
  TBytes RequestBody;
  std::string ContentType;
  std::string UserAgent, User, Password;
  int Timeout = 0, ConnectTimeout = 0, TotalTimeout = 0;
  int64_t MaxBodySize = 0;
  uint64_t TotalDeadline = 0;
  bool FirstStep = true;
  TBytes SendBuffer;
  size_t SendPos = 0;
  TBytes ReceiveBuffer;
  size_t ReceiveLength = 0, ParsePos = 0;
  TBytes Body;
  std::string FErrorText;
  std::string LastConnectHost;
  int LastConnectError = 0;
  THestraHttpPhase FPhase = hpNew;
  THestraHttpAction PendingAction = haNone;
};

class THestraHttpAsync : public THestraAsyncRequestManager {
public:
  explicit THestraHttpAsync(THestraAsyncEngine* Engine);
  // Frees the requests first (each lets go of its resolution and socket),
  // then the resolver when the manager made it.
  ~THestraHttpAsync() override;

  // The returned request belongs to the manager; exactly one of OnSuccess
  // and OnFailure is called for it from inside Service, after which it is
  // freed. Any complete response is a success whatever its status.
  THestraHttpAsyncRequest* Request(const std::string& Method, const std::string& Url, const TBytes& Body,
                                   const std::string& ContentType);
  THestraHttpAsyncRequest* Get(const std::string& Url) { return Request("GET", Url, {}, ""); }

  // The resolver in use, made with ResolverThreads workers on first use
  // when none was given.
  THestraAsyncResolver& GetResolver();
  bool OwnsResolver() const { return static_cast<bool>(OwnedResolver); }

  THestraAsyncResolver* Resolver = nullptr; // a shared resolver may be given; not owned
  int ResolverThreads = 1;
  int Timeout = 10000;       // each waiting phase
  int ConnectTimeout = 5000; // each connect attempt
  int TotalTimeout = 0;      // the whole exchange; 0 or less: none
  std::string UserAgent = "Hestra/1.0";
  std::string User, Password; // used when the URL carries none
  int64_t MaxBodySize = 16777216;
  THestraHttpAsyncEvent OnSuccess;
  THestraHttpAsyncEvent OnFailure;

protected:
  virtual std::unique_ptr<THestraHttpAsyncRequest> CreateRequest();

private:
  std::unique_ptr<THestraAsyncResolver> OwnedResolver;
};
