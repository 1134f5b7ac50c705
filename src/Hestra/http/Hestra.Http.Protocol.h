// HTTP/1.1 without sockets: absolute http/https URLs, header field lists,
// the request head writer and an incremental response parser with fixed
// limits. No proxies, cookies, redirects or content decoding: the body is
// delivered as sent, after chunked framing is removed.
#pragma once

#include "Base/Base.Text.h"
#include "Base/Base.Types.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct THestraUrl {
  std::string Scheme;   // "http" or "https", lower case
  std::string Host;     // name or literal; an IPv6 literal without brackets
  uint16_t Port = 0;    // explicit port, else the scheme's default
  std::string Path;     // path and query from "/", no fragment, spaces as %20
  std::string User;     // percent-decoded
  std::string Password; // percent-decoded
  bool IsIPv6Literal = false;
};

// Parses an absolute http or https URL; false (and an empty record) when it
// is refused.
bool ParseUrl(const std::string& Text, THestraUrl& Url);
// 80 for http, 443 for https, else 0.
uint16_t DefaultPortOf(const std::string& Scheme);
// The Host header's value: the host (bracketed for IPv6) and ":port" when
// the port is not the scheme's default.
std::string HostHeaderValue(const THestraUrl& Url);

// %XX sequences to bytes; a percent sign without two hex digits stays.
std::string PercentDecode(const std::string& Text);
// Decimal digits only, at most 18 after leading zeros.
bool ParseDecimal(const std::string& Text, int64_t& Value);
// The next comma-separated token from Pos (0-based, advanced), trimmed;
// false at the end of the text. The token may be empty.
bool NextListToken(const std::string& List, size_t& Pos, std::string& Token);
// The last non-empty token of a comma-separated list, or empty.
std::string LastListToken(const std::string& List);
TBytes StringToBytes(const std::string& Text);
std::string BytesToString(const uint8_t* Data, size_t Size);

struct THestraHttpHeaderItem {
  std::string Name;
  std::string Value;
};

// Header fields in order, duplicates kept; names compare ASCII
// case-insensitively. Clear keeps every item's strings, so a list that
// serves one response after another copies fields into the room the last
// ones left instead of allocating anew.
class THestraHttpHeaders {
public:
  void Clear();
  void Add(std::string_view Name, std::string_view Value);
  // Continues the last field's value with a folded line.
  bool AppendToLast(std::string_view Line);
  int IndexOf(std::string_view Name) const;
  bool Contains(std::string_view Name) const { return IndexOf(Name) >= 0; }
  std::string GetValue(std::string_view Name) const;
  // Every matching field's value joined with ", ".
  std::string GetJoined(std::string_view Name) const;
  // The same joined value without a copy where one field matches (a view
  // of its value, valid while the list is unchanged); with several, built
  // in Scratch.
  std::string_view JoinedView(std::string_view Name, std::string& Scratch) const;
  bool HasToken(std::string_view Name, std::string_view Token) const;
  const std::string& NameAt(int Index) const { return Items[static_cast<size_t>(Index)].Name; }
  const std::string& ValueAt(int Index) const { return Items[static_cast<size_t>(Index)].Value; }
  int Count() const { return FCount; }

private:
  std::vector<THestraHttpHeaderItem> Items; // capacity kept across Clear
  int FCount = 0;
};

// The request head to send.
class THestraHttpRequest {
public:
  THestraHttpRequest() = default;
  THestraHttpRequest(const THestraHttpRequest&) = delete;
  THestraHttpRequest& operator=(const THestraHttpRequest&) = delete;
  ~THestraHttpRequest();

  // Request line, default fields (each left out when a custom field of that
  // name exists), custom fields, blank line. CR and LF in any text become
  // spaces so that nothing can add lines to the head.
  void BuildHead(TBytes& Out) const;

  THestraHttpHeaders Headers;
  std::string Method; // "GET" when empty
  THestraUrl Url;
  int64_t ContentLength = 0;
  bool KeepAlive = false;
  std::string UserAgent;
  std::string ContentType;
  std::string User; // Basic authentication when not empty
  std::string Password;
};

enum THestraHttpParseState : uint8_t {
  psStatusLine = 0,
  psHeaders = 1,
  psBody = 2,
  psBodyToClose = 3,
  psChunkSize = 4,
  psChunkData = 5,
  psChunkEnd = 6,
  psTrailers = 7,
  psDone = 8,
  psFailed = 9
};

enum THestraHttpBodyMode : uint8_t { bmNone = 0, bmLength = 1, bmChunked = 2, bmToClose = 3 };

enum THestraHttpFeedResult : uint8_t {
  frNeedMore = 0, // all given bytes used, give more
  frHeaders = 1,  // the header block is complete
  frBody = 2,     // BodyData/BodyLength hold a body piece
  frComplete = 3, // the response is complete
  frFailed = 4    // see ErrorMessage
};

// Parses one response at a time from bytes in any pieces. It never raises:
// a malformed or oversized response ends in psFailed with the first
// problem's text.
//
// Calling order: Reset with the request's method, set MaxBodySize, then Feed
// the received bytes. Bytes from Consumed on were not processed and must be
// given again (with new bytes appended). After frHeaders and frBody call
// Feed again at once with the rest; after frNeedMore read more; when the
// peer closes, call FeedEof. BodyData points into the last Feed's buffer.
class THestraHttpResponseParser {
public:
  THestraHttpResponseParser();

  void Reset(const std::string& RequestMethod);
  THestraHttpFeedResult Feed(const uint8_t* Data, size_t Size, size_t& Consumed);
  THestraHttpFeedResult FeedEof();

  THestraHttpParseState State() const { return FState; }
  const THestraHttpHeaders& Headers() const { return FHeaders; }
  uint8_t Version() const { return FVersion; } // 0 none, 1 HTTP/1.0, 2 HTTP/1.1
  int StatusCode() const { return FStatusCode; }
  const std::string& ReasonPhrase() const { return FReasonPhrase; }
  const std::string& RequestMethod() const { return FRequestMethod; }
  THestraHttpBodyMode BodyMode() const { return FBodyMode; }
  int64_t Remaining() const { return FRemaining; }
  int64_t BodyTotal() const { return FBodyTotal; }
  int HeaderBytes() const { return FHeaderBytes; }
  bool KeepAlive() const { return FKeepAlive; }
  const std::string& ErrorMessage() const { return FErrorMessage; }
  bool LimitExceeded() const { return FLimitExceeded; }
  const uint8_t* BodyData() const { return FBodyData; }
  int64_t BodyLength() const { return FBodyLength; }

  int MaxLineLength = 8192;
  int MaxHeaderFields = 100;
  int MaxHeaderBytes = 65536;
  int64_t MaxBodySize = 16777216; // 0 or less: no limit

private:
  enum TLineResult : uint8_t { lrComplete, lrNeedMore, lrFailed };
  // A complete line is a view of the given data, or of the line buffer when
  // it came in pieces; either way it is valid until the next ReadLine.
  TLineResult ReadLine(const uint8_t* Data, size_t Size, size_t& Pos, std::string_view& Line);
  void ParseStatusLine(std::string_view Line);
  void ParseHeaderLine(std::string_view Line);
  void ForgetFraming();
  // Runs on the blank line after the fields; Interim tells of a 1xx.
  void HeadersComplete(bool& Interim);
  void ParseChunkSize(std::string_view Line);
  // A chunk's closing CRLF and the next size line taken straight from the
  // data when both are whole there and plain (hex digits, CRLF); false
  // leaves everything to the line reader.
  bool TakeChunkEnd(const uint8_t* Data, size_t Size, size_t& Pos);
  bool TakeChunkSize(const uint8_t* Data, size_t Size, size_t& Pos);
  bool TakeBody(const uint8_t* Data, size_t Size, size_t& Pos, int64_t Limit);
  // Feed's state loop, for everything but a body piece.
  THestraHttpFeedResult FeedLines(const uint8_t* Data, size_t Size, size_t& Consumed);
  void Fail(const std::string& Message);
  void FailLimit(const std::string& Message);
  void FailBodyLimit(); // "body exceeds " the limit " bytes"

  THestraHttpParseState FState = psStatusLine;
  THestraHttpHeaders FHeaders;
  std::string LineBuffer;
  bool LineBufferTaken = false; // the last line handed out lives in LineBuffer
  std::string JoinScratch;      // joined values of repeated fields
  // The fields that decide the framing (Connection, Transfer-Encoding,
  // Content-Length), noted as they come: the first one's index and how many.
  int FFramingFirst[3] = {-1, -1, -1};
  int FFramingCount[3] = {0, 0, 0};
  uint8_t FVersion = 0;
  int FStatusCode = 0;
  std::string FReasonPhrase;
  std::string FRequestMethod = "GET";
  THestraHttpBodyMode FBodyMode = bmNone;
  int64_t FRemaining = 0;
  int64_t FBodyTotal = 0;
  int FHeaderBytes = 0;
  bool FKeepAlive = false;
  std::string FErrorMessage;
  bool FLimitExceeded = false;
  const uint8_t* FBodyData = nullptr;
  int64_t FBodyLength = 0;
};
