// bench-deps: mrv_Vantrel mrv_Base
// Relayout of a 1,000-item wrapping flex list and of a 1,000-item grid of
// three auto and fr columns: milliseconds per full layout at alternating
// widths (so no pass can reuse the last one's result), and the heap bytes a
// document holds per item once laid out.
#include "Vantrel/Vantrel.Container.h"
#include "Vantrel/Vantrel.Document.h"

#include <benchmark/benchmark.h>

#include <malloc.h>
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

void Relayout(benchmark::State& state, bool grid)
{
  TVantrelQuietContainer host;
  host.Media.Width = 1024;
  host.Media.Height = 768;
  const size_t before = HeapInUse();
  auto doc = TVantrelDocument::CreateFromString(Page(grid), &host);
  doc->Render(1000);
  const size_t after = HeapInUse();
  bool narrow = false;
  for (auto _ : state) {
    doc->Render(narrow ? 700 : 1000);
    narrow = !narrow;
  }
  state.counters["heap_bytes_per_item"] = static_cast<double>(after - before) / 1000.0;
}

} // namespace

BENCHMARK_CAPTURE(Relayout, flex_1000, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Relayout, grid_1000, true)->Unit(benchmark::kMillisecond);
