// bench-deps: mrv_Vantrel mrv_Base
// Relayout of a 1,000-item wrapping flex list and of a 1,000-item grid of
// three auto and fr columns: milliseconds per full layout at alternating
// widths of 800 and 500 px (so no pass can reuse the last one's result), and
// the heap bytes a document holds per item once laid out, and the program's
// peak RSS. Chromium's forced
// reflows of the same HTML at the same widths run once in the same program
// run (bench/layout_chromium.py), for the ratios.
#include "Vantrel/dom/Vantrel.Container.h"
#include "Vantrel/dom/Vantrel.Document.h"
#include "chromium_times.h"
#include "peak_rss.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <malloc.h>
#include <map>
#include <memory>
#include <string>

namespace {

std::string Page(bool grid)
{
  std::string html = "<!DOCTYPE html><style>body{margin:0;font:13px sans-serif}"
                     ".f{display:flex;flex-wrap:wrap;gap:4px}.f>div{flex:1 1 120px;padding:2px}"
                     ".g{display:grid;grid-template-columns:auto 1fr 2fr;gap:4px}</style><body><div class=";
  html += grid ? "g>" : "f>";
  for (int i = 0; i < 1000; ++i)
    html += "<div>item " + std::to_string(i) + "</div>";
  return html + "</div>";
}

size_t HeapInUse()
{
  struct mallinfo2 m = mallinfo2();
  return m.uordblks;
}

// Chromium, once per program run: "flex" and "grid" -> (first layout ms,
// relayout ms).
const std::map<std::string, std::pair<double, double>>& ChromiumTimes()
{
  static const auto times = benchchromium::Run("layout_chromium", {{"flex", Page(false)}, {"grid", Page(true)}});
  return times;
}

void Relayout(benchmark::State& state, bool grid)
{
  TVantrelQuietContainer host;
  host.Media.Width = 800;
  host.Media.Height = 600;
  const size_t before = HeapInUse();
  auto doc = TVantrelDocument::CreateFromString(Page(grid), &host);
  doc->Render(800);
  const size_t after = HeapInUse();
  bool narrow = false;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    narrow = !narrow;
    doc->Render(narrow ? 500 : 800);
  }
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count() /
                    double(state.iterations());
  state.counters["heap_bytes_per_item"] = static_cast<double>(after - before) / 1000.0;
  state.counters["peak_rss_MB"] = benchmem::PeakRssMb();
  auto it = ChromiumTimes().find(grid ? "grid" : "flex");
  if (it != ChromiumTimes().end()) {
    state.counters["ours_ms"] = ms;
    state.counters["chromium_ms"] = it->second.second;
    state.counters["ratio"] = it->second.second > 0 ? ms / it->second.second : 0;
  }
}

} // namespace

BENCHMARK_CAPTURE(Relayout, flex_1000, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Relayout, grid_1000, true)->Unit(benchmark::kMillisecond);
