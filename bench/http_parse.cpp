// bench-deps: mrv_Hestra mrv_Base
// Throughput of the HTTP/1.1 response parser: a device's home page with a
// Content-Length body, a chunked body, and the same responses fed in
// 1460-byte pieces the way TCP segments arrive.
#include "Hestra/Hestra.Http.Protocol.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

std::string Head(const std::string& framing)
{
  std::string h = "HTTP/1.1 200 OK\r\nServer: embedded-httpd/2.4\r\nDate: Mon, 21 Dec 2026 05:00:00 GMT\r\n"
                  "Content-Type: text/html; charset=utf-8\r\nCache-Control: no-cache, no-store\r\n"
                  "X-Frame-Options: SAMEORIGIN\r\nX-Content-Type-Options: nosniff\r\nConnection: close\r\n";
  return h + framing + "\r\n";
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
  return Head("Content-Length: " + std::to_string(size) + "\r\n") + PageBody(size);
}

std::string ChunkedResponse(size_t size, size_t chunk)
{
  const std::string body = PageBody(size);
  std::string r = Head("Transfer-Encoding: chunked\r\n");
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

// Parses Text fed in pieces of Piece bytes; returns the body bytes seen.
int64_t ParseInPieces(THestraHttpResponseParser& p, const std::string& Text, size_t Piece)
{
  p.Reset("GET");
  p.MaxBodySize = 0;
  int64_t body = 0;
  std::string pending;
  for (size_t fed = 0; fed < Text.size();) {
    const size_t n = std::min(Piece, Text.size() - fed);
    pending.append(Text, fed, n);
    fed += n;
    size_t start = 0;
    for (;;) {
      size_t used = 0;
      const auto r = p.Feed(reinterpret_cast<const uint8_t*>(pending.data()) + start, pending.size() - start, used);
      start += used;
      if (r == frBody)
        body += p.BodyLength();
      if (r == frNeedMore || r == frComplete || r == frFailed)
        break;
    }
    pending.erase(0, start);
  }
  return body;
}

void Run(benchmark::State& state, const std::string& text, size_t piece)
{
  THestraHttpResponseParser p;
  for (auto _ : state)
    benchmark::DoNotOptimize(ParseInPieces(p, text, piece));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}

void BM_LengthPage(benchmark::State& state)
{
  const std::string t = LengthResponse(static_cast<size_t>(state.range(0)));
  Run(state, t, t.size());
}

void BM_LengthPageSegments(benchmark::State& state)
{
  Run(state, LengthResponse(static_cast<size_t>(state.range(0))), 1460);
}

void BM_ChunkedPage(benchmark::State& state)
{
  const std::string t = ChunkedResponse(static_cast<size_t>(state.range(0)), 4096);
  Run(state, t, t.size());
}

void BM_ChunkedPageSegments(benchmark::State& state)
{
  Run(state, ChunkedResponse(static_cast<size_t>(state.range(0)), 4096), 1460);
}

void BM_HeadersOnly(benchmark::State& state)
{
  const std::string t = Head("Content-Length: 0\r\n");
  Run(state, t, t.size());
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

} // namespace

BENCHMARK(BM_HeadersOnly);
BENCHMARK(BM_LengthPage)->Arg(2048)->Arg(262144);
BENCHMARK(BM_LengthPageSegments)->Arg(2048)->Arg(262144);
BENCHMARK(BM_ChunkedPage)->Arg(262144);
BENCHMARK(BM_ChunkedPageSegments)->Arg(262144);
