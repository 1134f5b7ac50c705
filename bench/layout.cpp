// bench-deps: mrv_Vantrel mrv_Base
// Layout alone, on the quiet host (every character half the font size
// wide): milliseconds per relayout at alternating widths of a status-line
// document (one line, about 30 elements), of 10,000 div-and-span rows and of
// a 10,000-row table, the rebuild of the box tree with the first layout, and
// the whole load (parse, styles, first layout); heap bytes per element
// (mallinfo2) of the whole document after its first layout (elements,
// declared and computed styles, boxes) and of the box tree alone, and the
// program's peak RSS. Chromium's layout of the same HTML at the same widths
// runs once in the same program run (a page script timing forced reflows
// with performance.now, see layout_chromium.py), for the ratios. The
// relayout widths make both sides work: the table's shrink-to-fit width is
// the same at 500 and 800 px (its widest content is narrower), where a
// relayout may reuse the last one, so it alternates 800 with 200 px, at
// which its cells wrap.
#include "Vantrel/dom/Vantrel.Container.h"
#include "Vantrel/dom/Vantrel.Document.h"
#include "chromium_times.h"
#include "peak_rss.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <fstream>
#include <malloc.h>
#include <map>
#include <string>

namespace {

std::string StatusLine()
{
  std::string h = "<!DOCTYPE html><style>body{margin:0;font:13px sans-serif}b{font-weight:600}</style><div>";
  for (int i = 0; i < 6; ++i)
    h += "<b>Wi-Fi</b> <span>192.168.1.23</span> <a href=x>Scan now</a> ";
  return h + "</div>";
}

std::string Rows()
{
  std::string h = "<!DOCTYPE html><style>body{margin:8px}div{margin:2px 0;padding:1px}span{padding:0 4px}</style>";
  for (int r = 0; r < 10000; ++r)
    h += "<div><span>Device " + std::to_string(r) + "</span><span>192.168.1." + std::to_string(r % 254) +
         "</span></div>";
  return h;
}

// A 10,000-row, 3-column table of text cells in automatic layout.
std::string Table()
{
  std::string h = "<!DOCTYPE html><style>body{margin:8px}</style><table>";
  for (int r = 0; r < 10000; ++r)
    h += "<tr><td>Device " + std::to_string(r) + "</td><td>192.168.1." + std::to_string(r % 254) +
         "</td><td>seen now</td></tr>";
  return h + "</table>";
}

constexpr int DocCount = 3;
const std::string& Doc(int which)
{
  static const std::string docs[] = {StatusLine(), Rows(), Table()};
  return docs[which];
}
const char* Names[] = {"status line", "10,000 rows", "10,000-row table"};
const char* Files[] = {"status", "rows", "table"};
// The narrow width of each document's relayouts (the wide one is 800 px);
// layout_chromium.py uses the same.
const float Narrow[] = {500, 500, 200};

using benchmem::PeakRssMb;

// Chromium, once per program run: file name -> (first layout ms, relayout ms).
const std::map<std::string, std::pair<double, double>>& ChromiumTimes()
{
  static const auto times = [] {
    std::map<std::string, std::string> docs;
    for (int i = 0; i < DocCount; ++i)
      docs[Files[i]] = Doc(i);
    return benchchromium::Run("layout_chromium", docs);
  }();
  return times;
}

// Chromium's figure for a document, or nullptr when it did not run.
const std::pair<double, double>* ChromiumFor(int which)
{
  auto it = ChromiumTimes().find(Files[which]);
  return it == ChromiumTimes().end() ? nullptr : &it->second;
}

class THost : public TVantrelQuietContainer {
public:
  THost()
  {
    Media.Width = 800;
    Media.Height = 600;
  }
};

// Puts Chromium's milliseconds for the same work beside ours, with the ratio
// (ours / Chromium).
void Compare(benchmark::State& state, double oursMs, double chromiumMs)
{
  state.counters["ours_ms"] = oursMs;
  state.counters["chromium_ms"] = chromiumMs;
  state.counters["ratio"] = chromiumMs > 0 ? oursMs / chromiumMs : 0;
}

void BM_Relayout(benchmark::State& state)
{
  const int which = int(state.range(0));
  THost host;
  auto doc = TVantrelDocument::CreateFromString(Doc(which), &host);
  doc->Render(800);
  bool narrow = false;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    narrow = !narrow;
    benchmark::DoNotOptimize(doc->Render(narrow ? Narrow[which] : 800));
  }
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  state.SetLabel(Names[which]);
  if (auto* c = ChromiumFor(which))
    Compare(state, ms / double(state.iterations()), c->second);
  state.counters["peak_rss_MB"] = PeakRssMb();
}
BENCHMARK(BM_Relayout)->DenseRange(0, DocCount - 1)->Unit(benchmark::kMillisecond);

// Building the box tree and the first layout; the heap a document holds per
// element once laid out (everything from its parse on), and the part of it
// its box tree holds (measured on fresh documents).
void BM_FirstLayout(benchmark::State& state)
{
  const int which = int(state.range(0));
  THost host;
  auto doc = TVantrelDocument::CreateFromString(Doc(which), &host);
  for (auto _ : state) {
    doc->InvalidateRenderTree();
    doc->Render(800);
  }
  state.SetLabel(Names[which]);
  const size_t start = mallinfo2().uordblks;
  auto fresh = TVantrelDocument::CreateFromString(Doc(which), &host);
  const size_t before = mallinfo2().uordblks;
  fresh->Render(800);
  const double after = double(mallinfo2().uordblks);
  const size_t elements = fresh->Elements().size();
  const double n = double(elements ? elements : 1);
  state.counters["elements"] = double(elements);
  state.counters["bytes_per_element"] = (after - double(start)) / n;
  state.counters["box_bytes_per_element"] = (after - double(before)) / n;
  state.counters["peak_rss_MB"] = PeakRssMb();
}
BENCHMARK(BM_FirstLayout)->DenseRange(0, DocCount - 1)->Unit(benchmark::kMillisecond);

// From HTML to the first layout (parse, styles, box tree, layout), the work
// Chromium's first figure covers.
void BM_Load(benchmark::State& state)
{
  const int which = int(state.range(0));
  THost host;
  double ms = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    auto doc = TVantrelDocument::CreateFromString(Doc(which), &host);
    doc->Render(800);
    ms += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    state.PauseTiming();
    doc.reset();
    state.ResumeTiming();
  }
  state.SetLabel(Names[which]);
  if (auto* c = ChromiumFor(which))
    Compare(state, ms / double(state.iterations()), c->first);
  state.counters["peak_rss_MB"] = PeakRssMb();
}
BENCHMARK(BM_Load)->DenseRange(0, DocCount - 1)->Unit(benchmark::kMillisecond);

} // namespace
