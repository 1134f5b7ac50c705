// bench-deps: mrv_Hestra mrv_Base llhttp
// The HTTP/1.1 response parser beside llhttp (Debian's node-llhttp ships its
// C sources; they are compiled into this benchmark alone), on the same
// responses in the same run: response heads alone (a device's small head
// and a web server's larger one), a 2 KiB page with a Content-Length body,
// a 256 KiB page with a Content-Length body and chunked, each in one piece
// and in 1460-byte pieces the way TCP segments arrive.
//
// Both sides do the same work: the status code and reason, every header
// field kept as a name and a value that outlive the buffer (the parser's own
// field list here; strings assigned from llhttp's callbacks there, appended
// where a callback delivers a piece), the body framing, and every body byte
// handed over. "llhttp spans" is llhttp with callbacks that only count, no
// field kept: the floor a client that reads no field could reach.
//
// Rounds interleave the contestants, each timed for a few milliseconds in
// turn, so that a neighbour's load falls on all of them alike; the table
// gives the median and the best round, and the ratio of our median to each
// peer's (above 1: we are faster), with the heap allocations per response.
// The two sides are checked to agree on status, fields and body first.
//
//   bench_http_parse [rounds]               (default 21)
//   bench_http_parse count SIDE CASE N      N parses for an instruction count,
//     under valgrind --tool=callgrind --toggle-collect='*CountRuns*'
//     (the total Ir over N is the count per response)
//   SIDE: ours, llhttp, llhttp-spans; CASE: a case name of the table.
#include "Hestra/http/Hestra.Http.Protocol.h"
#include "interleaved.h"

#include <llhttp.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <new>
#include <string>
#include <vector>

namespace {
std::atomic<long> g_allocations{0};
}

void* operator new(size_t n)
{
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(n ? n : 1))
    return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept
{
  std::free(p);
}
void operator delete(void* p, size_t) noexcept
{
  std::free(p);
}

namespace {

// ---------------------------------------------------------------- responses

std::string DeviceHead(const std::string& framing)
{
  std::string h = "HTTP/1.1 200 OK\r\nServer: embedded-httpd/2.4\r\nDate: Mon, 21 Dec 2026 05:00:00 GMT\r\n"
                  "Content-Type: text/html; charset=utf-8\r\nCache-Control: no-cache, no-store\r\n"
                  "X-Frame-Options: SAMEORIGIN\r\nX-Content-Type-Options: nosniff\r\nConnection: close\r\n";
  return h + framing + "\r\n";
}

std::string WebHead()
{
  return "HTTP/1.1 200 OK\r\n"
         "Date: Mon, 21 Dec 2026 05:00:00 GMT\r\n"
         "Content-Type: application/json; charset=utf-8\r\n"
         "Content-Length: 0\r\n"
         "Connection: keep-alive\r\n"
         "Server: nginx/1.22.1\r\n"
         "Vary: Accept-Encoding, Origin\r\n"
         "Cache-Control: private, max-age=0, no-cache\r\n"
         "ETag: W/\"5e1f-18c8f0a1b2c\"\r\n"
         "Last-Modified: Sun, 20 Dec 2026 22:14:09 GMT\r\n"
         "Strict-Transport-Security: max-age=31536000; includeSubDomains; preload\r\n"
         "Content-Security-Policy: default-src 'self'; img-src 'self' data:; frame-ancestors 'none'\r\n"
         "X-Content-Type-Options: nosniff\r\n"
         "X-Frame-Options: DENY\r\n"
         "Referrer-Policy: strict-origin-when-cross-origin\r\n"
         "Set-Cookie: session=8f14e45fceea167a5a36dedd4bea2543; Path=/; HttpOnly; Secure; SameSite=Lax\r\n"
         "Set-Cookie: theme=dark; Path=/; Max-Age=31536000\r\n"
         "Access-Control-Allow-Origin: *\r\n"
         "X-Request-Id: 4b1c7e0e-9a55-4a3e-8d1f-2f6f5d0c9b77\r\n"
         "Alt-Svc: h3=\":443\"; ma=86400\r\n"
         "\r\n";
}

std::string PageBody(size_t size)
{
  std::string b = "<!DOCTYPE html><html><head><title>Living Room Camera</title></head><body>";
  while (b.size() < size)
    b += "<div class=\"row\"><span>status</span><span>online</span></div>\n";
  b.resize(size);
  return b;
}

std::string LengthResponse(size_t size)
{
  return DeviceHead("Content-Length: " + std::to_string(size) + "\r\n") + PageBody(size);
}

std::string ChunkedResponse(size_t size, size_t chunk)
{
  const std::string body = PageBody(size);
  std::string r = DeviceHead("Transfer-Encoding: chunked\r\n");
  char hex[32];
  for (size_t pos = 0; pos < body.size(); pos += chunk) {
    const size_t n = std::min(chunk, body.size() - pos);
    std::snprintf(hex, sizeof hex, "%zx\r\n", n);
    r += hex;
    r.append(body, pos, n);
    r += "\r\n";
  }
  return r + "0\r\n\r\n";
}

struct TCase {
  std::string Name;
  std::string Text;
  size_t Piece; // bytes a Feed or execute gets at most
};

std::vector<TCase> Cases()
{
  const std::string head = DeviceHead("Content-Length: 0\r\n");
  const std::string page = LengthResponse(2048);
  const std::string big = LengthResponse(262144);
  const std::string chunked = ChunkedResponse(262144, 4096);
  return {
      {"head", head, head.size()},
      {"head-web", WebHead(), WebHead().size()},
      {"page-2k", page, page.size()},
      {"page-2k-seg", page, 1460},
      {"page-256k", big, big.size()},
      {"page-256k-seg", big, 1460},
      {"chunked-256k", chunked, chunked.size()},
      {"chunked-256k-seg", chunked, 1460},
  };
}

// What a parse leaves for the caller: compared between the sides.
struct TOutcome {
  int Status = 0;
  int Fields = 0;
  int64_t Body = 0;
  bool Complete = false;
  std::string LastName, LastValue;
};

// ---------------------------------------------------------------- ours

struct TOurs {
  THestraHttpResponseParser Parser;
  std::string Pending;

  // The way a client feeds: straight from the received bytes, keeping only
  // what the parser left unconsumed for the next piece.
  int64_t Parse(const TCase& c)
  {
    THestraHttpResponseParser& p = Parser;
    p.Reset("GET");
    p.MaxBodySize = 0;
    int64_t body = 0;
    Pending.clear();
    const auto* text = reinterpret_cast<const uint8_t*>(c.Text.data());
    for (size_t fed = 0; fed < c.Text.size();) {
      const size_t n = std::min(c.Piece, c.Text.size() - fed);
      const uint8_t* data = text + fed;
      size_t size = n;
      if (!Pending.empty()) {
        Pending.append(reinterpret_cast<const char*>(data), n);
        data = reinterpret_cast<const uint8_t*>(Pending.data());
        size = Pending.size();
      }
      fed += n;
      size_t start = 0;
      for (;;) {
        size_t used = 0;
        const auto r = p.Feed(data + start, size - start, used);
        start += used;
        if (r == frBody)
          body += p.BodyLength();
        if (r == frNeedMore || r == frComplete || r == frFailed)
          break;
      }
      if (start == size)
        Pending.clear();
      else if (Pending.empty())
        Pending.assign(reinterpret_cast<const char*>(data) + start, size - start);
      else
        Pending.erase(0, start);
    }
    return body;
  }

  TOutcome Outcome(const TCase& c)
  {
    TOutcome o;
    o.Body = Parse(c);
    o.Status = Parser.StatusCode();
    o.Fields = Parser.Headers().Count();
    o.Complete = Parser.State() == psDone;
    if (o.Fields > 0) {
      o.LastName = Parser.Headers().NameAt(o.Fields - 1);
      o.LastValue = Parser.Headers().ValueAt(o.Fields - 1);
    }
    return o;
  }
};

// ---------------------------------------------------------------- llhttp

struct TField {
  std::string Name, Value;
};

struct TLlhttp {
  llhttp_t Parser;
  llhttp_settings_t Settings;
  bool Spans = false;
  // What the callbacks keep.
  std::vector<TField> Fields;
  int Count = 0;
  bool InName = false;
  std::string Reason;
  int64_t Body = 0;
  bool Complete = false;

  static TLlhttp& Of(llhttp_t* p) { return *static_cast<TLlhttp*>(p->data); }

  explicit TLlhttp(bool SpansOnly) : Spans(SpansOnly)
  {
    llhttp_settings_init(&Settings);
    Settings.on_message_begin = [](llhttp_t* p) {
      TLlhttp& s = Of(p);
      s.Count = 0;
      s.InName = false;
      s.Reason.clear();
      s.Body = 0;
      s.Complete = false;
      return 0;
    };
    Settings.on_message_complete = [](llhttp_t* p) {
      Of(p).Complete = true;
      return 0;
    };
    Settings.on_body = [](llhttp_t* p, const char*, size_t n) {
      Of(p).Body += static_cast<int64_t>(n);
      return 0;
    };
    if (Spans) {
      Settings.on_header_value_complete = [](llhttp_t* p) {
        ++Of(p).Count;
        return 0;
      };
    } else {
      Settings.on_status = [](llhttp_t* p, const char* at, size_t n) {
        Of(p).Reason.append(at, n);
        return 0;
      };
      Settings.on_header_field = [](llhttp_t* p, const char* at, size_t n) {
        TLlhttp& s = Of(p);
        if (!s.InName) {
          if (static_cast<size_t>(s.Count) == s.Fields.size())
            s.Fields.emplace_back();
          s.Fields[static_cast<size_t>(s.Count)].Name.assign(at, n);
          s.Fields[static_cast<size_t>(s.Count)].Value.clear();
          ++s.Count;
          s.InName = true;
        } else {
          s.Fields[static_cast<size_t>(s.Count - 1)].Name.append(at, n);
        }
        return 0;
      };
      Settings.on_header_field_complete = [](llhttp_t* p) {
        Of(p).InName = false;
        return 0;
      };
      Settings.on_header_value = [](llhttp_t* p, const char* at, size_t n) {
        TLlhttp& s = Of(p);
        s.Fields[static_cast<size_t>(s.Count - 1)].Value.append(at, n);
        return 0;
      };
    }
    llhttp_init(&Parser, HTTP_RESPONSE, &Settings);
    Parser.data = this;
  }

  int64_t Parse(const TCase& c)
  {
    llhttp_reset(&Parser);
    Parser.data = this;
    for (size_t fed = 0; fed < c.Text.size();) {
      const size_t n = std::min(c.Piece, c.Text.size() - fed);
      if (llhttp_execute(&Parser, c.Text.data() + fed, n) != HPE_OK)
        return -1;
      fed += n;
    }
    return Body;
  }

  TOutcome Outcome(const TCase& c)
  {
    TOutcome o;
    o.Body = Parse(c);
    o.Status = llhttp_get_status_code(&Parser);
    o.Fields = Count;
    o.Complete = Complete;
    if (Count > 0 && !Spans) {
      o.LastName = Fields[static_cast<size_t>(Count - 1)].Name;
      o.LastValue = Fields[static_cast<size_t>(Count - 1)].Value;
    }
    return o;
  }
};

// ---------------------------------------------------------------- timing

struct TContestant {
  std::string Name;
  std::function<int64_t(const TCase&)> Run;
  std::vector<double> Rates; // responses per second, one per round
  double Allocations = 0;    // per response
};

double Rate(const TContestant& c, const TCase& tc, double Millis)
{
  using TClock = std::chrono::steady_clock;
  long n = 0;
  int64_t sink = 0;
  const auto start = TClock::now();
  const auto until = start + std::chrono::duration<double, std::milli>(Millis);
  TClock::time_point now;
  do {
    for (int i = 0; i < 4; ++i)
      sink += c.Run(tc);
    n += 4;
    now = TClock::now();
  } while (now < until);
  if (sink < 0)
    std::printf("(failed)\n");
  return static_cast<double>(n) / std::chrono::duration<double>(now - start).count();
}

__attribute__((noinline)) int64_t CountRuns(const std::function<int64_t(const TCase&)>& Run, const TCase& c, long N)
{
  int64_t sink = 0;
  for (long i = 0; i < N; ++i)
    sink += Run(c);
  return sink;
}

void Die(const std::string& What)
{
  std::fprintf(stderr, "http_parse: %s\n", What.c_str());
  std::exit(1);
}

void Check(const std::string& Case, const TOutcome& a, const TOutcome& b, bool Fields)
{
  if (a.Status != b.Status || a.Fields != b.Fields || a.Body != b.Body || a.Complete != b.Complete ||
      (Fields && (a.LastName != b.LastName || a.LastValue != b.LastValue)))
    Die("the sides disagree on " + Case);
}

} // namespace

int main(int argc, char** argv)
{
  const std::vector<TCase> cases = Cases();
  TOurs ours;
  TLlhttp ll(false), spans(true);
  std::vector<TContestant> all = {
      {"ours", [&](const TCase& c) { return ours.Parse(c); }, {}, 0},
      {"llhttp", [&](const TCase& c) { return ll.Parse(c); }, {}, 0},
      {"llhttp spans", [&](const TCase& c) { return spans.Parse(c); }, {}, 0},
  };

  if (argc == 5 && std::string(argv[1]) == "count") {
    const std::string side = argv[2], name = argv[3];
    const long n = std::atol(argv[4]);
    const auto c = std::find_if(cases.begin(), cases.end(), [&](const TCase& k) { return k.Name == name; });
    const int index = side == "ours" ? 0 : side == "llhttp" ? 1 : side == "llhttp-spans" ? 2 : -1;
    if (c == cases.end() || index < 0 || n < 1)
      Die("count SIDE CASE N: unknown side or case");
    all[static_cast<size_t>(index)].Run(*c); // warm: capacities as in the timed runs
    std::printf("%lld\n", static_cast<long long>(CountRuns(all[static_cast<size_t>(index)].Run, *c, n)));
    return 0;
  }
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 21;
  if (rounds < 1)
    Die("rounds must be at least 1");

  std::printf("%-17s %-13s %7s %11s %11s %9s %8s %9s\n", "case", "side", "bytes", "median", "best", "median", "allocs",
              "ours to");
  std::printf("%-17s %-13s %7s %11s %11s %9s %8s %9s\n", "", "", "", "resp/s", "resp/s", "MB/s", "/resp", "it");
  for (const TCase& c : cases) {
    Check(c.Name, ours.Outcome(c), ll.Outcome(c), true);
    Check(c.Name, ours.Outcome(c), spans.Outcome(c), false);
    for (TContestant& k : all) {
      k.Rates.clear();
      k.Run(c);
      const long before = g_allocations.load();
      for (int i = 0; i < 100; ++i)
        k.Run(c);
      k.Allocations = static_cast<double>(g_allocations.load() - before) / 100.0;
      Rate(k, c, 10); // warm up
    }
    for (int r = 0; r < rounds; ++r)
      for (TContestant& k : all)
        k.Rates.push_back(Rate(k, c, 3));
    const double oursMedian = mrvbench::Median(all[0].Rates);
    for (const TContestant& k : all) {
      const double m = mrvbench::Median(k.Rates);
      std::printf("%-17s %-13s %7zu %11.0f %11.0f %9.1f %8.2f %9.2f\n", c.Name.c_str(), k.Name.c_str(), c.Text.size(),
                  m, mrvbench::Best(k.Rates), m * static_cast<double>(c.Text.size()) / 1e6, k.Allocations,
                  oursMedian / m);
    }
  }
  return 0;
}
