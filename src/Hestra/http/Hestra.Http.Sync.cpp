/*
 * Runs one blocking HTTP exchange at a time over a connection that may be kept for the next call.
 * Request parses the URL, reuses or opens a transport, then lets SendRequest write head and body
 * and ReceiveResponse feed the received bytes to the parser. BodyStream serves both directions: it
 * holds the request body until the first response byte arrives, then the response body. ReceivePos
 * and ReceiveLength bound the unparsed bytes in ReceiveBuffer and belong to the current
 * connection. Transport errors come up as EHestraException, which Request turns into ErrorMessage
 * and ErrorCode.
 */
#include "Hestra/http/Hestra.Http.Sync.h"

#include "Base/Base.ScopeExit.h"
#include "Base/Base.Text.h"
#include "Base/Base.Tick.h"

#include <climits>

namespace {

constexpr size_t InitialReceiveBuffer = 32768;
constexpr size_t SingleWriteBody = 8192;
const char* const TotalTimeoutText = "exchange exceeded its total timeout";

} // namespace

std::string UrlForDisplay(const std::string& Url)
{
  const size_t scheme = Url.find("://");
  if (scheme == std::string::npos)
    return Url;
  const size_t start = scheme + 3;
  size_t end = Url.find_first_of("/?#", start);
  if (end == std::string::npos)
    end = Url.size();
  const size_t at = Url.rfind('@', end - 1);
  if (at == std::string::npos || at < start || end == start)
    return Url;
  return Url.substr(0, start) + Url.substr(at + 1);
}

bool IsIdempotentMethod(const std::string& Method)
{
  for (const char* m : {"GET", "HEAD", "PUT", "DELETE", "OPTIONS", "TRACE"})
    if (SameTextAscii(Method, m))
      return true;
  return Method.empty(); // the head writer sends GET for an empty method
}

// The size must not be zero, because ReceiveResponse grows the buffer by doubling it.
THestraHttpClient::THestraHttpClient() : ReceiveBuffer(InitialReceiveBuffer) {}

THestraHttpClient::~THestraHttpClient()
{
  Disconnect();
}

void THestraHttpClient::Reset()
{
  RequestHead.Headers.Clear();
  Parser.Reset("");
  BodyStream.clear();
  ErrorMessage.clear();
  ErrorCode = 0;
}

// May be called without a connection. Errors from Close are swallowed because the destructor and
// the failure paths come through here. Unparsed bytes are dropped too, or they would be read as
// the start of the next connection's response.
void THestraHttpClient::Disconnect()
{
  if (Transport) {
    try {
      Transport->Close();
    } catch (...) {
    }
    Transport.reset();
  }
  ReceivePos = ReceiveLength = 0;
  ConnScheme.clear();
  ConnHost.clear();
  ConnPort = 0;
}

uint64_t THestraHttpClient::RemainingTime() const
{
  const uint64_t now = GetTickCount64();
  // Both values are unsigned, so a passed deadline has to be caught before subtracting: deadline
  // 5000 at tick 5200 gives 0 instead of a huge wait.
  return TotalDeadline > now ? TotalDeadline - now : 0;
}

// False means the total time is used up. With a total timeout, the time left replaces Timeout:
// 18000 ms left sets 18000 even when Timeout is 10000.
bool THestraHttpClient::ApplyIoTimeout()
{
  if (TotalTimeout <= 0) {
    Transport->SetTimeout(Timeout);
    return true;
  }
  const uint64_t left = RemainingTime();
  if (left == 0)
    return false;
  Transport->SetTimeout(left > static_cast<uint64_t>(INT_MAX) ? INT_MAX : static_cast<int>(left));
  return true;
}

std::unique_ptr<THestraTcpSocket> THestraHttpClient::OpenConnection(const THestraUrl& Url)
{
  if (TotalTimeout > 0 && RemainingTime() == 0)
    throw EHestraTimeoutError(TotalTimeoutText, 0);
  auto socket = std::make_unique<THestraTcpSocket>();
  socket->SetTimeout(Timeout);
  int connectTimeout = ConnectTimeout;
  if (TotalTimeout > 0) {
    const uint64_t left = RemainingTime();
    // Connecting may not outlast the exchange: with ConnectTimeout 10000 and 4000 ms left, 4000 is
    // used. A ConnectTimeout of 0 or less also takes the time left.
    if (connectTimeout <= 0 || static_cast<uint64_t>(connectTimeout) > left)
      connectTimeout = static_cast<int>(std::min<uint64_t>(left, INT_MAX));
  }
  socket->SetConnectTimeout(connectTimeout);
  socket->Connect(Url.Host, Url.Port);
  return socket;
}

std::unique_ptr<THestraStreamTransport> THestraHttpClient::CreateTransport(const THestraUrl& Url)
{
  if (!SameTextAscii(Url.Scheme, "http"))
    throw EHestraException(Url.Scheme + " is not supported by this client");
  return std::make_unique<THestraSocketTransport>(OpenConnection(Url));
}

bool THestraHttpClient::Request(const std::string& Method, const std::string& Url)
{
  ErrorMessage.clear();
  ErrorCode = 0;
  Parser.Reset("");
  THestraUrl url;
  if (!ParseUrl(Url, url)) {
    ErrorMessage = "malformed or unsupported URL: " + UrlForDisplay(Url);
    return false;
  }
  // Set once before the loop, so a repeated attempt shares the same deadline.
  if (TotalTimeout > 0)
    TotalDeadline = GetTickCount64() + static_cast<uint64_t>(TotalTimeout);
  for (int attempt = 0; attempt < 2; ++attempt) {
    // A kept connection fits only if scheme, host and port all match; otherwise it is closed and a
    // new one opened.
    const bool reused = Transport && Transport->Connected() && ConnPort == url.Port &&
                        SameTextAscii(ConnHost, url.Host) && SameTextAscii(ConnScheme, url.Scheme);
    if (!reused)
      Disconnect();
    // These decide about a repeat: started means a response byte was seen, sent that the whole
    // request was written. A POST on a reused connection is thus repeated after a failed write,
    // but not once fully written.
    bool started = false, sent = false, result = false;
    try {
      if (!Transport) {
        Transport = CreateTransport(url);
        ++ConnectionsOpened;
        ConnScheme = url.Scheme;
        ConnHost = url.Host;
        ConnPort = url.Port;
      }
      if (ApplyIoTimeout()) {
        SendRequest(Method, url, sent);
        result = ReceiveResponse(Method, started);
      } else {
        ErrorMessage = TotalTimeoutText;
      }
    } catch (const EHestraException& e) {
      ErrorMessage = e.what();
      ErrorCode = e.OsError;
      result = false;
    }
    if (result) {
      if (!KeepAlive || !Parser.KeepAlive())
        Disconnect();
      return true;
    }
    // After a failure the position in the byte stream is unknown, so the connection can't be kept.
    // This also makes reused false in the second pass, which therefore can't lead to a third.
    Disconnect();
    // A kept connection the server dropped while idle fails before any
    // response byte. Repeat on a new one, but never a request that may have
    // reached the server and is not safe to repeat.
    if (!(reused && !started && (!sent || IsIdempotentMethod(Method))))
      return false;
  }
  return false;
}

// Overwrites RequestHead's fields from the client's settings but leaves Headers alone, so custom
// fields set by the caller are sent. A user in the URL takes precedence over the User member.
void THestraHttpClient::SendRequest(const std::string& Method, const THestraUrl& Url, bool& Sent)
{
  RequestHead.Method = Method;
  RequestHead.Url = Url;
  RequestHead.ContentLength = static_cast<int64_t>(BodyStream.size());
  RequestHead.KeepAlive = KeepAlive;
  RequestHead.UserAgent = UserAgent;
  RequestHead.ContentType = ContentType;
  // Basic credentials travel only inside TLS.
  const bool secure = SameTextAscii(Url.Scheme, "https");
  if (!secure) {
    RequestHead.User.clear();
    RequestHead.Password.clear();
  } else if (!Url.User.empty()) {
    RequestHead.User = Url.User;
    RequestHead.Password = Url.Password;
  } else {
    RequestHead.User = User;
    RequestHead.Password = Password;
  }
  RequestHead.Url.User.clear();
  RequestHead.Url.Password.clear();
  TBytes head;
  RequestHead.BuildHead(head);
  // Zeroed before clear, which only resets the length and leaves the characters in memory.
  secure_zero(RequestHead.Password.data(), RequestHead.Password.size());
  RequestHead.Password.clear();
  RequestHead.User.clear();
  {
    TScopeExit wipe{[&] { secure_zero(head.data(), head.size()); }};
    // A body of up to 8192 bytes goes out in one write with the head; one of 8193 bytes gets its
    // own write.
    if (!BodyStream.empty() && BodyStream.size() <= SingleWriteBody) {
      head.insert(head.end(), BodyStream.begin(), BodyStream.end());
      Transport->Write(head.data(), static_cast<int64_t>(head.size()));
    } else {
      Transport->Write(head.data(), static_cast<int64_t>(head.size()));
      if (!BodyStream.empty())
        Transport->Write(BodyStream.data(), static_cast<int64_t>(BodyStream.size()));
    }
  }
  Sent = true;
}

bool THestraHttpClient::ReceiveResponse(const std::string& Method, bool& Started)
{
  Parser.Reset(Method);
  Parser.MaxBodySize = MaxBodySize;
  int64_t total = -1;
  for (;;) {
    // The request body is kept until now so that a repeat after a silent close can still send it.
    if (ReceivePos < ReceiveLength && !Started) {
      Started = true;
      BodyStream.clear();
    }
    size_t consumed = 0;
    const THestraHttpFeedResult r =
        Parser.Feed(ReceiveBuffer.data() + ReceivePos, ReceiveLength - ReceivePos, consumed);
    const uint8_t* pieceData = Parser.BodyData();
    const int64_t pieceLength = Parser.BodyLength();
    switch (r) {
    case frHeaders: {
      total = -1;
      int64_t length = 0;
      if (Parser.BodyMode() == bmLength)
        total = ParseDecimal(TrimAscii(Parser.Headers().GetValue("Content-Length")), length) ? length : 0;
      break;
    }
    case frBody: {
      // The piece points into ReceiveBuffer, so it must be copied before the code below moves or
      // resizes that buffer.
      BodyStream.insert(BodyStream.end(), pieceData, pieceData + pieceLength);
      if (OnProgress) {
        bool cancel = false;
        OnProgress(*this, total, static_cast<int64_t>(BodyStream.size()), cancel);
        if (cancel) {
          Disconnect();
          ErrorMessage = "request cancelled";
          return false;
        }
      }
      break;
    }
    default:
      break;
    }
    ReceivePos += consumed;
    if (ReceivePos >= ReceiveLength)
      ReceivePos = ReceiveLength = 0;
    if (r == frComplete)
      return true;
    if (r == frFailed) {
      ErrorMessage = Parser.ErrorMessage();
      return false;
    }
    // After headers or a body piece, the bytes already received are parsed before the next read,
    // which might otherwise block for data that is already here.
    if (r != frNeedMore)
      continue;
    // Moves the unparsed rest to the front to make room: with position 100 and length 150, 50
    // bytes move. The buffer doubles only if it is still full after that.
    if (ReceivePos > 0) {
      std::copy(ReceiveBuffer.begin() + static_cast<ptrdiff_t>(ReceivePos),
                ReceiveBuffer.begin() + static_cast<ptrdiff_t>(ReceiveLength), ReceiveBuffer.begin());
      ReceiveLength -= ReceivePos;
      ReceivePos = 0;
    }
    if (ReceiveLength == ReceiveBuffer.size())
      ReceiveBuffer.resize(ReceiveBuffer.size() * 2);
    if (TotalTimeout > 0 && !ApplyIoTimeout()) {
      ErrorMessage = TotalTimeoutText;
      return false;
    }
    const int64_t n = Transport->Read(ReceiveBuffer.data() + ReceiveLength,
                                      static_cast<int64_t>(ReceiveBuffer.size() - ReceiveLength));
    if (n > 0) {
      ReceiveLength += static_cast<size_t>(n);
      continue;
    }
    // Under TLS a body framed by the end of the connection is complete only
    // when the server announced that end; a bare close may be a truncation.
    if (Parser.State() == psBodyToClose && dynamic_cast<THestraTlsTransport*>(Transport.get()) != nullptr &&
        !Transport->EndConfirmed()) {
      ErrorMessage = "connection closed before the response was complete";
      return false;
    }
    // The peer has closed; the parser decides whether the response may end here or was cut short.
    if (Parser.FeedEof() == frComplete)
      return true;
    ErrorMessage = Parser.ErrorMessage();
    return false;
  }
}
