// fuzz-deps: mrv_Hestra mrv_Base
// The HTTP response parser on any bytes: it never crashes, and the outcome
// of feeding the input in small pieces equals feeding it at once (status,
// fields, body bytes, end state, error text). URL parsing of the same bytes
// never crashes, what it accepts is well formed, and its parts build a URL
// that reads back to the same parts.
#include "Hestra/http/Hestra.Http.Protocol.h"

#include <cstdlib>
#include <string>

namespace {

struct TOutcome {
  int End = -1, Status = 0;
  std::string Body, Error, Fields;
  bool Keep = false, Limit = false;
  bool operator==(const TOutcome&) const = default;
};

TOutcome Drive(const std::string& text, size_t piece, bool head)
{
  THestraHttpResponseParser p;
  p.Reset(head ? "HEAD" : "GET");
  p.MaxBodySize = 4096;
  p.MaxLineLength = 200;
  p.MaxHeaderBytes = 1000;
  p.MaxHeaderFields = 8;
  TOutcome o;
  std::string pending;
  size_t fed = 0;
  bool finished = false;
  while (!finished && fed < text.size()) {
    const size_t n = std::min(piece, text.size() - fed);
    pending.append(text, fed, n);
    fed += n;
    for (int guard = 0; guard < 100000; ++guard) {
      size_t used = 0;
      const auto r = p.Feed(reinterpret_cast<const uint8_t*>(pending.data()), pending.size(), used);
      if (used > pending.size())
        std::abort();
      if (r == frBody)
        o.Body.append(reinterpret_cast<const char*>(p.BodyData()), static_cast<size_t>(p.BodyLength()));
      pending.erase(0, used);
      if (r == frNeedMore)
        break;
      if (r == frComplete || r == frFailed) {
        o.End = r;
        finished = true;
        break;
      }
    }
  }
  if (!finished)
    o.End = p.FeedEof();
  o.Status = p.StatusCode();
  o.Error = p.ErrorMessage();
  o.Keep = p.KeepAlive();
  o.Limit = p.LimitExceeded();
  for (int i = 0; i < p.Headers().Count(); ++i)
    o.Fields += p.Headers().NameAt(i) + "\n" + p.Headers().ValueAt(i) + "\n";
  if (o.End == frFailed && o.Error.empty())
    std::abort();
  return o;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  if (size == 0)
    return 0;
  const size_t piece = 1 + data[0] % 16;
  const bool head = data[0] & 0x80;
  const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
  TOutcome whole = Drive(text, text.size() + 1, head);
  TOutcome pieces = Drive(text, piece, head);
  // A body cut off by the limit may stop at another byte.
  if (whole.Error.rfind("body exceeds", 0) == 0) {
    whole.Body.clear();
    pieces.Body.clear();
  }
  if (!(whole == pieces))
    std::abort();
  THestraUrl u;
  if (ParseUrl(text, u)) {
    if (u.Host.empty() || u.Port == 0 || u.Path.empty() || u.Path[0] != '/' ||
        (u.Scheme != "http" && u.Scheme != "https") || u.Path.find(' ') != std::string::npos)
      std::abort();
    // The parts build a URL that reads back to the same parts.
    const std::string host = u.IsIPv6Literal ? "[" + u.Host + "]" : u.Host;
    THestraUrl back;
    if (!ParseUrl(u.Scheme + "://" + host + ":" + std::to_string(u.Port) + u.Path, back) || back.Scheme != u.Scheme ||
        back.Host != u.Host || back.Port != u.Port || back.Path != u.Path || back.IsIPv6Literal != u.IsIPv6Literal)
      std::abort();
  }
  return 0;
}
