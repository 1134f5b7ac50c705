// The HTTP/1.1 codec: URLs, the request head, and the response parser fed
// in pieces of every size.
#include "Hestra/http/Hestra.Http.Protocol.h"

#include <gtest/gtest.h>

namespace {

struct TOutcome {
  THestraHttpFeedResult End = frNeedMore;
  int Status = 0;
  std::string Reason, Body, Error, Fields;
  bool KeepAlive = false, Limit = false;
  int HeaderEvents = 0;
  bool operator==(const TOutcome&) const = default;
};

std::ostream& operator<<(std::ostream& os, const TOutcome& o)
{
  return os << "end=" << int(o.End) << " status=" << o.Status << " reason=" << o.Reason << " body=" << o.Body
            << " error=" << o.Error << " fields=" << o.Fields << " keep=" << o.KeepAlive << " limit=" << o.Limit
            << " heads=" << o.HeaderEvents;
}

// Feeds Text in pieces of Chunk bytes the way a client does: unconsumed
// bytes are given again with the next piece.
TOutcome Drive(THestraHttpResponseParser& p, const std::string& Text, size_t Chunk, bool Eof,
               const std::string& Method = "GET", int64_t MaxBody = 16777216)
{
  p.Reset(Method);
  p.MaxBodySize = MaxBody;
  TOutcome o;
  std::string pending;
  size_t fed = 0;
  bool finished = false;
  while (!finished && fed < Text.size()) {
    const size_t n = std::min(Chunk, Text.size() - fed);
    pending.append(Text, fed, n);
    fed += n;
    for (;;) {
      size_t used = 0;
      const auto r = p.Feed(reinterpret_cast<const uint8_t*>(pending.data()), pending.size(), used);
      if (r == frBody)
        o.Body.append(reinterpret_cast<const char*>(p.BodyData()), static_cast<size_t>(p.BodyLength()));
      pending.erase(0, used);
      if (r == frHeaders)
        ++o.HeaderEvents;
      if (r == frNeedMore)
        break;
      if (r == frComplete || r == frFailed) {
        o.End = r;
        finished = true;
        break;
      }
    }
  }
  if (!finished && Eof)
    o.End = p.FeedEof();
  o.Status = p.StatusCode();
  o.Reason = p.ReasonPhrase();
  o.Error = p.ErrorMessage();
  o.KeepAlive = p.KeepAlive();
  o.Limit = p.LimitExceeded();
  for (int i = 0; i < p.Headers().Count(); ++i)
    o.Fields += p.Headers().NameAt(i) + "=" + p.Headers().ValueAt(i) + ";";
  return o;
}

} // namespace

TEST(HestraHttpUrl, AcceptedAndRefused)
{
  struct Case {
    const char* text;
    const char* scheme;
    const char* host;
    int port;
    const char* path;
    bool v6;
    const char* user;
    const char* pass;
  } cases[] = {
      {"HTTPS://Example.COM/a b#frag", "https", "Example.COM", 443, "/a%20b", false, "", ""},
      {"http://host?x=1", "http", "host", 80, "/?x=1", false, "", ""},
      {"http://host", "http", "host", 80, "/", false, "", ""},
      {"http://[fe80::1]:8080/p", "http", "fe80::1", 8080, "/p", true, "", ""},
      {"http://us%65r:p%3Ass@h:81/", "http", "h", 81, "/", false, "user", "p:ss"},
      {"http://a@b@host/", "http", "host", 80, "/", false, "a@b", ""},
      {"http://u:@h/%zz", "http", "h", 80, "/%zz", false, "u", ""},
      {"http://h:0080/", "http", "h", 80, "/", false, "", ""},
      {"http://h:65535", "http", "h", 65535, "/", false, "", ""},
  };
  const char* refused[] = {"http://[]/",   "http://h:/",  "http://h:0/",  "http://h:65536/", "ftp://h/",
                           "http://h/\tx", "http://h o/", "://h/",        "http://[::1]x/",  "http://[::1/",
                           "http:///p",    "http://u@/",  "http://h:8a/", "http://h/\x7f",   "host/path"};
  for (const char* text : refused) {
    THestraUrl u;
    u.Host = "stale";
    EXPECT_FALSE(ParseUrl(text, u)) << text;
    EXPECT_TRUE(u.Host.empty()) << text;
  }
  for (const auto& c : cases) {
    THestraUrl u;
    u.Host = "stale";
    ASSERT_TRUE(ParseUrl(c.text, u)) << c.text;
    EXPECT_EQ(u.Scheme, c.scheme) << c.text;
    EXPECT_EQ(u.Host, c.host) << c.text;
    EXPECT_EQ(u.Port, c.port) << c.text;
    EXPECT_EQ(u.Path, c.path) << c.text;
    EXPECT_EQ(u.IsIPv6Literal, c.v6) << c.text;
    EXPECT_EQ(u.User, c.user) << c.text;
    EXPECT_EQ(u.Password, c.pass) << c.text;
  }
}

TEST(HestraHttpUrl, SmallTextHelpers)
{
  int64_t v;
  EXPECT_TRUE(ParseDecimal("000", v));
  EXPECT_EQ(v, 0);
  EXPECT_TRUE(ParseDecimal("000123456789012345678", v));
  EXPECT_EQ(v, 123456789012345678);
  EXPECT_FALSE(ParseDecimal("1234567890123456789", v));
  EXPECT_FALSE(ParseDecimal("", v));
  EXPECT_FALSE(ParseDecimal("-1", v));
  EXPECT_FALSE(ParseDecimal(" 1", v));
  EXPECT_EQ(PercentDecode("a+b%2"), "a+b%2");
  EXPECT_EQ(PercentDecode("%41%4a%"), "AJ%");
  EXPECT_EQ(LastListToken("gzip, chunked , ,"), "chunked");
  EXPECT_EQ(LastListToken(" , "), "");
  EXPECT_TRUE(SameTextAscii("Content-LENGTH", "content-length"));
  EXPECT_FALSE(SameTextAscii("\xC3\x84", "\xC3\xA4"));
  std::string tok;
  size_t pos = 0;
  std::vector<std::string> toks;
  while (NextListToken(",,a, ,b,", pos, tok))
    toks.push_back(tok);
  EXPECT_EQ(toks, (std::vector<std::string>{"a", "", "b"}));
  EXPECT_EQ(DefaultPortOf("HTTPS"), 443);
  EXPECT_EQ(DefaultPortOf("ftp"), 0);
}

TEST(HestraHttpRequest, HeadLayout)
{
  THestraHttpRequest r;
  ASSERT_TRUE(ParseUrl("http://dev.local:8000/a b?q", r.Url));
  r.Method = "POST";
  r.UserAgent = "Hestra/1.0";
  TBytes head;
  r.BuildHead(head);
  EXPECT_EQ(BytesToString(head.data(), head.size()),
            "POST /a%20b?q HTTP/1.1\r\nHost: dev.local:8000\r\nConnection: close\r\nUser-Agent: Hestra/1.0\r\n"
            "Content-Length: 0\r\n\r\n");

  THestraHttpRequest g;
  ASSERT_TRUE(ParseUrl("http://[::1]/", g.Url));
  g.KeepAlive = true;
  g.ContentType = "text/plain"; // no body: not sent
  g.User = "Aladdin";
  g.Password = "open sesame";
  g.Headers.Add("host", "override");
  g.Headers.Add("X-Evil", "a\r\nInjected: yes");
  g.Method = "GE\r\nT";
  g.BuildHead(head);
  EXPECT_EQ(BytesToString(head.data(), head.size()),
            "GE  T / HTTP/1.1\r\nConnection: keep-alive\r\nAuthorization: Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==\r\n"
            "host: override\r\nX-Evil: a  Injected: yes\r\n\r\n");

  THestraHttpRequest b;
  ASSERT_TRUE(ParseUrl("http://h/", b.Url));
  b.ContentLength = 5;
  b.ContentType = "application/json";
  b.BuildHead(head);
  EXPECT_EQ(BytesToString(head.data(), head.size()),
            "GET / HTTP/1.1\r\nHost: h\r\nConnection: close\r\nContent-Type: application/json\r\n"
            "Content-Length: 5\r\n\r\n");
}

TEST(HestraHttpResponse, TableFedInEveryPieceSize)
{
  const std::string L8192 = "X-Long: " + std::string(8192 - 8 - 1, 'a') + "\r";
  const std::string L8193 = L8192 + "b";
  std::string many = "HTTP/1.1 200 OK\r\n";
  for (int i = 0; i < 100; ++i)
    many += "F" + std::to_string(i) + ": v\r\n";
  // A line that would pass its own limit later but overruns the header
  // block first: the block limit is reported however the bytes arrive.
  std::string crossing = "HTTP/1.1 200 OK\r\n", crossingFields;
  for (int i = 0; i < 8; ++i) {
    crossing += "X-F" + std::to_string(i) + ": " + std::string(8000, 'v') + "\r\n";
    crossingFields += "X-F" + std::to_string(i) + "=" + std::string(8000, 'v') + ";";
  }
  crossing += "X-Last: " + std::string(9000, 'w') + "\r\n\r\n";
  struct Case {
    const char* name;
    std::string text;
    bool eof;
    const char* method;
    int64_t maxBody;
    TOutcome want;
  };
  const Case cases[] = {
      {"length",
       "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhelloEXTRA",
       false,
       "GET",
       0,
       {frComplete, 200, "OK", "hello", "", "Content-Length=5;", true, false, 1}},
      {"interim 100 then 200",
       "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 Fine\r\nContent-Length: 2\r\n\r\nok",
       false,
       "GET",
       0,
       {frComplete, 200, "Fine", "ok", "", "Content-Length=2;", true, false, 1}},
      {"12-char status line",
       "HTTP/1.0 404\r\n\r\nbody",
       true,
       "GET",
       0,
       {frComplete, 404, "", "body", "", "", false, false, 1}},
      {"spaces before code and reason",
       "HTTP/1.1  301   Moved  \r\nContent-Length: 0\r\n\r\n",
       false,
       "GET",
       0,
       {frComplete, 301, "Moved", "", "", "Content-Length=0;", true, false, 1}},
      {"four-digit code",
       "HTTP/1.1 2000 OK\r\n\r\n",
       false,
       "GET",
       0,
       {frFailed, 0, "", "", "malformed status code", "", false, false, 0}},
      {"HTTP/1.2",
       "HTTP/1.2 200 OK\r\n\r\n",
       false,
       "GET",
       0,
       {frFailed, 0, "", "", "unsupported HTTP version", "", false, false, 0}},
      {"not HTTP",
       "ICY 200 OK here\r\n\r\n",
       false,
       "GET",
       0,
       {frFailed, 0, "", "", "not an HTTP/1.x response", "", false, false, 0}},
      {"no space after version",
       "HTTP/1.1-200 OK\r\n",
       false,
       "GET",
       0,
       {frFailed, 0, "", "", "malformed status line", "", false, false, 0}},
      {"same lengths",
       "HTTP/1.1 200 OK\r\nContent-Length: 5, 5\r\n\r\nabcde",
       false,
       "GET",
       0,
       {frComplete, 200, "OK", "abcde", "", "Content-Length=5, 5;", true, false, 1}},
      {"conflicting lengths",
       "HTTP/1.1 200 OK\r\nContent-Length: 5, 6\r\n\r\nabcde",
       false,
       "GET",
       0,
       {frFailed, 200, "OK", "", "conflicting Content-Length values", "Content-Length=5, 6;", false, false, 0}},
      // A field on several lines counts as its values joined with ", ".
      {"lengths on two lines",
       "HTTP/1.1 200 OK\r\nContent-Length: 5\r\ncontent-length: 5\r\n\r\nabcde",
       false,
       "GET",
       0,
       {frComplete, 200, "OK", "abcde", "", "Content-Length=5;content-length=5;", true, false, 1}},
      {"conflicting lines",
       "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nContent-Length: 6\r\n\r\nabcde",
       false,
       "GET",
       0,
       {frFailed, 200, "OK", "", "conflicting Content-Length values", "Content-Length=5;Content-Length=6;", false,
        false, 0}},
      {"empty second length line",
       "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nContent-Length:\r\n\r\nabcde",
       false,
       "GET",
       0,
       {frFailed, 200, "OK", "", "malformed Content-Length", "Content-Length=5;Content-Length=;", false, false, 0}},
      {"codings on two lines",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n",
       false,
       "GET",
       0,
       {frComplete, 200, "OK", "abc", "", "Transfer-Encoding=gzip;Transfer-Encoding=chunked;", true, false, 1}},
      {"close on a second line",
       "HTTP/1.1 200 OK\r\nConnection: keep-alive\r\nCONNECTION: close\r\nContent-Length: 1\r\n\r\nz",
       false,
       "GET",
       0,
       {frComplete, 200, "OK", "z", "", "Connection=keep-alive;CONNECTION=close;Content-Length=1;", false, false, 1}},
      {"malformed length",
       "HTTP/1.1 200 OK\r\nContent-Length: +5\r\n\r\n",
       false,
       "GET",
       0,
       {frFailed, 200, "OK", "", "malformed Content-Length", "Content-Length=+5;", false, false, 0}},
      {"empty length",
       "HTTP/1.1 200 OK\r\nContent-Length: ,\r\n\r\n",
       false,
       "GET",
       0,
       {frFailed, 200, "OK", "", "empty Content-Length", "Content-Length=,;", false, false, 0}},
      {"space before colon",
       "HTTP/1.1 200 OK\r\nContent-Length : 5\r\n\r\n",
       false,
       "GET",
       0,
       {frFailed, 200, "OK", "", "whitespace before the colon on Content-Length", "", false, false, 0}},
      {"space before colon elsewhere is fine",
       "HTTP/1.1 204 No\r\nX-A : 1\r\n\r\n",
       false,
       "GET",
       0,
       {frComplete, 204, "No", "", "", "X-A=1;", true, false, 1}},
      {"HEAD with length",
       "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n",
       false,
       "HEAD",
       0,
       {frComplete, 200, "OK", "", "", "Content-Length=1000;", true, false, 1}},
      {"gzip, chunked",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip, chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n",
       false,
       "GET",
       0,
       {frComplete, 200, "OK", "abc", "", "Transfer-Encoding=gzip, chunked;", true, false, 1}},
      {"gzip alone reads to close",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip\r\n\r\nraw bytes",
       true,
       "GET",
       0,
       {frComplete, 200, "OK", "raw bytes", "", "Transfer-Encoding=gzip;", false, false, 1}},
      {"chunk extension and trailers",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1A;name=v\r\nabcdefghijklmnopqrstuvwxyz\r\n0\r\n"
       "X-Trailer: t\r\n\r\n",
       false,
       "GET",
       0,
       {frComplete, 200, "OK", "abcdefghijklmnopqrstuvwxyz", "", "Transfer-Encoding=chunked;X-Trailer=t;", true, false,
        1}},
      // Several chunks and their size lines in one piece, hex in either case.
      {"chunks back to back",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nA\r\n0123456789\r\nb\r\nabcdefghijk\r\n"
       "1\r\n!\r\n0\r\n\r\n",
       false,
       "GET",
       0,
       {frComplete, 200, "OK", "0123456789abcdefghijk!", "", "Transfer-Encoding=chunked;", true, false, 1}},
      // The fields of an interim response say nothing of the final one's framing.
      {"interim fields do not frame the final",
       "HTTP/1.1 100 Continue\r\nConnection: close\r\nContent-Length: 9\r\n\r\nHTTP/1.1 200 OK\r\n"
       "Transfer-Encoding: chunked\r\n\r\n2\r\nok\r\n0\r\n\r\n",
       false,
       "GET",
       0,
       {frComplete, 200, "OK", "ok", "", "Transfer-Encoding=chunked;", true, false, 1}},
      {"a length in the trailers changes nothing",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nok\r\n0\r\nContent-Length: 1\r\n\r\n",
       false,
       "GET",
       0,
       {frComplete, 200, "OK", "ok", "", "Transfer-Encoding=chunked;Content-Length=1;", true, false, 1}},
      {"a size line of hex and something else",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2x\r\nok\r\n0\r\n\r\n",
       false,
       "GET",
       0,
       {frFailed, 200, "OK", "", "malformed chunk size", "Transfer-Encoding=chunked;", false, false, 1}},
      {"16 hex digits",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n0000000000000001\r\nx\r\n0\r\n\r\n",
       false,
       "GET",
       0,
       {frFailed, 200, "OK", "", "malformed chunk size", "Transfer-Encoding=chunked;", false, false, 1}},
      {"bad chunk terminator",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1\r\nxy\r\n0\r\n\r\n",
       false,
       "GET",
       0,
       {frFailed, 200, "OK", "x", "malformed chunk terminator", "Transfer-Encoding=chunked;", false, false, 1}},
      {"chunked plus length is not reused",
       "HTTP/1.1 200 OK\r\nContent-Length: 9\r\nTransfer-Encoding: chunked\r\n\r\n1\r\nx\r\n0\r\n\r\n",
       false,
       "GET",
       0,
       {frComplete, 200, "OK", "x", "", "Content-Length=9;Transfer-Encoding=chunked;", false, false, 1}},
      {"8192-byte line",
       "HTTP/1.1 204 No\r\n" + L8192 + "\n\r\n",
       false,
       "GET",
       0,
       {frComplete, 204, "No", "", "", "X-Long=" + std::string(8192 - 9, 'a') + ";", true, false, 1}},
      {"8193-byte line",
       "HTTP/1.1 204 No\r\n" + L8193 + "\n\r\n",
       false,
       "GET",
       0,
       {frFailed, 204, "No", "", "header line exceeds 8192 bytes", "", false, true, 0}},
      {"line crossing the block limit",
       crossing,
       false,
       "GET",
       0,
       {frFailed, 200, "OK", "", "header block exceeds 65536 bytes", crossingFields, false, true, 0}},
      {"101st field", many + "F100: v\r\n\r\n", false, "GET", 0, {}},
      {"closed inside a length body",
       "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc",
       true,
       "GET",
       0,
       {frFailed, 200, "OK", "abc", "connection closed before the response was complete", "Content-Length=10;", false,
        false, 1}},
      {"to close",
       "HTTP/1.1 200 OK\r\nConnection: keep-alive\r\n\r\nall of it",
       true,
       "GET",
       0,
       {frComplete, 200, "OK", "all of it", "", "Connection=keep-alive;", false, false, 1}},
      {"closed inside the header block",
       "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nX-Half",
       true,
       "GET",
       0,
       {frComplete, 200, "OK", "", "", "Content-Length=0;", false, false, 0}},
      {"closed before any byte",
       "",
       true,
       "GET",
       0,
       {frFailed, 0, "", "", "connection closed before the response was complete", "", false, false, 0}},
      {"HTTP/1.0 keep-alive token",
       "HTTP/1.0 200 OK\r\nConnection: Keep-Alive\r\nContent-Length: 1\r\n\r\nz",
       false,
       "GET",
       0,
       {frComplete, 200, "OK", "z", "", "Connection=Keep-Alive;Content-Length=1;", true, false, 1}},
      {"close token",
       "HTTP/1.1 200 OK\r\nConnection: x, close\r\nContent-Length: 1\r\n\r\nz",
       false,
       "GET",
       0,
       {frComplete, 200, "OK", "z", "", "Connection=x, close;Content-Length=1;", false, false, 1}},
      {"folded field",
       "HTTP/1.1 204 No\r\nX-A: one\r\n\t two \r\n\r\n",
       false,
       "GET",
       0,
       {frComplete, 204, "No", "", "", "X-A=one two;", true, false, 1}},
      {"continuation first",
       "HTTP/1.1 204 No\r\n two\r\n\r\n",
       false,
       "GET",
       0,
       {frFailed, 204, "No", "", "continuation line before any header", "", false, false, 0}},
      {"no colon or empty name ignored",
       "HTTP/1.1 204 No\r\nbogus\r\n:x\r\n \r\n",
       false,
       "GET",
       0,
       {frFailed, 204, "No", "", "continuation line before any header", "", false, false, 0}},
      {"bare LF lines",
       "\r\nHTTP/1.1 200 OK\nContent-Length: 1\n\nq",
       false,
       "GET",
       0,
       {frComplete, 200, "OK", "q", "", "Content-Length=1;", true, false, 1}},
      {"length over the limit",
       "HTTP/1.1 200 OK\r\nContent-Length: 11\r\n\r\n",
       false,
       "GET",
       10,
       {frFailed, 200, "OK", "", "Content-Length exceeds 10 bytes", "Content-Length=11;", false, true, 0}},
      {"chunked body over the limit",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n6\r\n123456\r\n6\r\n789abc\r\n0\r\n\r\n",
       false,
       "GET",
       10,
       {}},
      {"101 switching",
       "HTTP/1.1 101 Switching\r\nUpgrade: x\r\n\r\nframes",
       false,
       "GET",
       0,
       {frComplete, 101, "Switching", "", "", "Upgrade=x;", false, false, 1}},
  };
  for (const auto& c : cases) {
    THestraHttpResponseParser p;
    const TOutcome whole = Drive(p, c.text, c.text.size() + 1, c.eof, c.method, c.maxBody);
    if (std::string(c.name) == "101st field") {
      EXPECT_EQ(whole.End, frFailed);
      EXPECT_EQ(whole.Error, "more than 100 header fields");
      EXPECT_TRUE(whole.Limit);
    } else if (std::string(c.name) == "chunked body over the limit") {
      EXPECT_EQ(whole.End, frFailed);
      EXPECT_EQ(whole.Error, "body exceeds 10 bytes");
      EXPECT_TRUE(whole.Limit);
    } else {
      EXPECT_EQ(whole, c.want) << c.name;
    }
    // Fed in small pieces, the outcome is the same; only a body cut off by
    // the limit may end at another byte.
    const bool cut = std::string(c.name) == "chunked body over the limit";
    auto norm = [cut](TOutcome o) {
      if (cut)
        o.Body.clear();
      return o;
    };
    for (size_t chunk : {1, 2, 7, 64})
      EXPECT_EQ(norm(Drive(p, c.text, chunk, c.eof, c.method, c.maxBody)), norm(whole)) << c.name << " chunk " << chunk;
  }
}

TEST(HestraHttpResponse, HeaderBlockLimitAndReuseAfterReset)
{
  THestraHttpResponseParser p;
  std::string text = "HTTP/1.1 200 OK\r\n";
  for (int i = 0; i < 90; ++i)
    text += "X-F" + std::to_string(i) + ": " + std::string(800, 'v') + "\r\n";
  text += "\r\n";
  const TOutcome o = Drive(p, text, 4096, false);
  EXPECT_EQ(o.End, frFailed);
  EXPECT_EQ(o.Error, "header block exceeds 65536 bytes");
  EXPECT_TRUE(o.Limit);
  // The same object serves the next response from a clean start.
  const TOutcome ok = Drive(p, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nhi", 3, false);
  EXPECT_EQ(ok.End, frComplete);
  EXPECT_EQ(ok.Body, "hi");
  EXPECT_TRUE(ok.Error.empty());
  EXPECT_FALSE(ok.Limit);
}

TEST(HestraHttpResponse, FirstFailureKeepsItsText)
{
  THestraHttpResponseParser p;
  const uint8_t junk[] = "JUNK JUNK JUNK\r\n";
  size_t used = 0;
  EXPECT_EQ(p.Feed(junk, sizeof junk - 1, used), frFailed);
  EXPECT_EQ(p.FeedEof(), frFailed);
  EXPECT_EQ(p.ErrorMessage(), "not an HTTP/1.x response");
  EXPECT_EQ(p.State(), psFailed);
}
