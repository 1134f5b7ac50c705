// A blocking HTTP/1.1 client: one exchange per call on the calling thread,
// the whole response body read into memory. Failures of the network, TLS
// or the response end the call with false and a message; nothing raises.
#pragma once

#include "Base/Base.Types.h"
#include "Hestra/http/Hestra.Http.Protocol.h"
#include "Hestra/sys/Hestra.Transport.Sync.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class THestraHttpClient {
public:
  // Total is the announced body length (-1 when not framed by
  // Content-Length), Received what BodyStream holds; set Cancel to stop.
  using TProgress = std::function<void(THestraHttpClient& Sender, int64_t Total, int64_t Received, bool& Cancel)>;

  THestraHttpClient();
  THestraHttpClient(const THestraHttpClient&) = delete;
  THestraHttpClient& operator=(const THestraHttpClient&) = delete;
  virtual ~THestraHttpClient();

  void Reset();
  // True when a whole response arrived, whatever its status.
  bool Request(const std::string& Method, const std::string& Url);
  int StatusCode() const { return Parser.StatusCode(); }
  const std::string& ReasonPhrase() const { return Parser.ReasonPhrase(); }
  void Disconnect();
  bool HasConnection() const { return Transport != nullptr; }

  THestraHttpRequest RequestHead;
  THestraHttpResponseParser Parser;
  // The request body before Request; the response body after it.
  TBytes BodyStream;
  int Timeout = 10000;
  int ConnectTimeout = 10000;
  bool KeepAlive = false;
  std::string UserAgent = "Hestra";
  std::string ContentType;
  // Basic authentication when the URL carries no user; sent over https only.
  std::string User;
  std::string Password;
  std::string ErrorMessage;
  int ErrorCode = 0;
  int64_t MaxBodySize = 16777216;
  int TotalTimeout = 0;
  TProgress OnProgress;
  // How many connections the client has opened (for diagnostics).
  int ConnectionsOpened = 0;

protected:
  virtual std::unique_ptr<THestraStreamTransport> CreateTransport(const THestraUrl& Url);
  std::unique_ptr<THestraTcpSocket> OpenConnection(const THestraUrl& Url);

private:
  uint64_t RemainingTime() const;
  bool ApplyIoTimeout();
  void SendRequest(const std::string& Method, const THestraUrl& Url, bool& Sent);
  bool ReceiveResponse(const std::string& Method, bool& Started);

  std::unique_ptr<THestraStreamTransport> Transport;
  TBytes ReceiveBuffer;
  size_t ReceivePos = 0, ReceiveLength = 0;
  std::string ConnScheme, ConnHost;
  uint16_t ConnPort = 0;
  uint64_t TotalDeadline = 0;
};

// The URL without its user information, for messages and logs.
std::string UrlForDisplay(const std::string& Url);
// Methods that may be repeated without changing more than once.
bool IsIdempotentMethod(const std::string& Method);
