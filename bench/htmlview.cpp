// bench-deps: mrv_Vantrel mrv_Base
// The HTML view's engine side, headless on the cairo canvas, beside headless
// Chromium's work on the same documents in the same run:
// - load to layout (parse, styles, layout at 800 px), the work Chromium's
//   load covers (innerHTML of an 800 px element and a forced layout), and
//   load to first paint (drawing into an 800 x 600 buffer as well);
// - relayout after a resize, alternating an 800 px width with a narrow one
//   at which both sides must lay out again: 500 px, and 250 px for the
//   table, whose shrink-to-fit width is the same at 500 and 800 px (a reflow
//   there is a cache hit, no layout);
// - the heap one open view holds, from its creation to its first layout and
//   to its first paint (the frame buffer itself left out: Chromium keeps its
//   tiles out of the renderer): every allocator's bytes, the C libraries'
//   below the engine (cairo, pango, GLib, fontconfig) with the engine's own,
//   and the growth of the peak resident set beside them; against the growth
//   of Chromium's renderer processes' private memory for the same document
//   (htmlview_memory_chromium.py), as the peer's bytes over ours;
// - painting an 800 x 600 view of the 1,000- and 10,000-row tables at the
//   top and scrolled half-way (no peer).
// Ratios are ours over Chromium for times, Chromium's over ours for memory.
#include "Vantrel/cairo/Vantrel.Canvas.Cairo.h"
#include "Vantrel/view/Vantrel.HtmlView.Core.h"

#include "chromium_times.h"
#include "heap_count.h"
#include "peak_rss.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <iterator>
#include <map>
#include <string>
#include <vector>

namespace {

const char* Css = "<style>body{font:13px sans-serif;margin:8px} .status b{font-weight:600} "
                  "nav a{display:block;padding:6px 12px} td{padding:2px 6px;border-bottom:1px solid #ddd} "
                  "tr:nth-child(even) td{background:#f8f8f8} .f{display:flex;flex-wrap:wrap;gap:4px} "
                  ".f>div{flex:1 1 120px;padding:2px;border:1px solid #ccc} article{max-width:640px} "
                  "h2{font-size:18px} blockquote{margin:8px 24px;color:#555}</style>";

std::string StatusLine()
{
  return std::string("<!DOCTYPE html>") + Css +
         "<div class=status><b>Wi-Fi</b> <span>192.168.1.23 / 24</span> <span>Next scan in 12 minutes</span> "
         "<a href=mrv:scan>Scan now</a></div>";
}

std::string SettingsPage()
{
  std::string h = std::string("<!DOCTYPE html>") + Css + "<nav>";
  for (int i = 0; i < 12; ++i)
    h += "<a href=page:" + std::to_string(i) + ">Section " + std::to_string(i) + "</a>";
  h += "</nav>";
  for (int s = 0; s < 12; ++s) {
    h += "<section><h3>Section " + std::to_string(s) + "</h3>";
    for (int f = 0; f < 6; ++f)
      h += "<p><label>Option " + std::to_string(f) + "</label> <input value='some text'></p>";
    h += "</section>";
  }
  return h;
}

std::string Table(int rows)
{
  std::string h = std::string("<!DOCTYPE html>") + Css + "<table><tbody>";
  for (int r = 0; r < rows; ++r)
    h += "<tr><td>192.168.1." + std::to_string(r % 254 + 1) + "</td><td>00:11:22:33:44:" + std::to_string(10 + r % 90) +
         "</td><td>Device " + std::to_string(r) + "</td><td>Vendor</td></tr>";
  return h + "</tbody></table>";
}

// Forty paragraphs of running text with headings, links, emphasis and a
// quotation, the shape of a help page.
std::string Article()
{
  std::string h = std::string("<!DOCTYPE html>") + Css + "<article><h1>Watching the network</h1>";
  for (int p = 0; p < 40; ++p) {
    if (p % 8 == 0)
      h += "<h2>Part " + std::to_string(p / 8 + 1) + "</h2>";
    h += "<p>Every device that joins the network answers the scan with its address, and the program keeps a "
         "catalog of <em>every</em> device it has seen, marking the known ones; a device that is not known raises "
         "an <a href=#alert>alert</a> with its name, vendor and the time it was first seen. Paragraph " +
         std::to_string(p) + " goes on about <strong>names</strong>, vendors and classes.</p>";
    if (p % 10 == 5)
      h += "<blockquote>A quotation that stands apart from the running text, set in from both sides.</blockquote>";
  }
  return h + "</article>";
}

std::string FlexItems()
{
  std::string h = std::string("<!DOCTYPE html>") + Css + "<div class=f>";
  for (int i = 0; i < 1000; ++i)
    h += "<div>Item " + std::to_string(i) + " <span>with a label</span></div>";
  return h + "</div>";
}

struct TDoc {
  const char* Name;
  const char* File; // the name the Chromium scripts report it under
  std::string Html;
  int Narrow; // the narrow width of the resize benchmark
};

const std::vector<TDoc>& Docs()
{
  static const std::vector<TDoc> docs = {
      {"status line", "status", StatusLine(), 500},   {"settings page", "settings", SettingsPage(), 500},
      {"1,000-row table", "table", Table(1000), 250}, {"article", "article", Article(), 500},
      {"1,000 flex items", "flex", FlexItems(), 500}, {"10,000-row table", "table10k", Table(10000), 250},
  };
  return docs;
}

// The documents the time benchmarks run (all of them) and those the memory
// and paint benchmarks run. The 1,000- and 10,000-row tables side by side
// show whether the load grows with the rows alone.
constexpr int TimedDocs = 6;
const int MemoryDocs[] = {3, 2, 4, 5};

struct View {
  explicit View(TVantrelCanvas& canvas) : Core(&canvas)
  {
    Core.Host.ClientWidth = [this] { return float(Width); };
    Core.Host.ClientHeight = [this] { return float(Height); };
    Core.Host.Scale = [] { return 1.0f; };
  }
  void Paint(std::vector<uint8_t>& pixels)
  {
    TVantrelPaintTarget t{pixels.data(), 800, 600, 800 * 4};
    Core.Paint(&t, TVantrelPosition{0, 0, 800, 600});
  }
  TVantrelHtmlViewCore Core;
  int Width = 800, Height = 600;
};

std::map<std::string, std::string> Files(bool memory)
{
  std::map<std::string, std::string> files;
  if (memory)
    for (int i : MemoryDocs)
      files[Docs()[size_t(i)].File] = Docs()[size_t(i)].Html;
  else
    for (int i = 0; i < TimedDocs; ++i)
      files[Docs()[size_t(i)].File] = Docs()[size_t(i)].Html;
  return files;
}

// Chromium, once per program run: file name -> (load ms, relayout ms), and
// file name -> (renderer growth in bytes, 0).
const std::pair<double, double>* ChromiumFor(const TDoc& doc, bool memory)
{
  static const auto times = benchchromium::Run("htmlview_chromium", Files(false));
  static const auto bytes = benchchromium::Run("htmlview_memory_chromium", Files(true));
  const auto& m = memory ? bytes : times;
  auto it = m.find(doc.File);
  return it == m.end() ? nullptr : &it->second;
}

void CompareTime(benchmark::State& state, double oursMs, double chromiumMs)
{
  state.counters["ours_ms"] = oursMs;
  state.counters["chromium_ms"] = chromiumMs;
  state.counters["ratio"] = chromiumMs > 0 ? oursMs / chromiumMs : 0;
}

using Clock = std::chrono::steady_clock;
double Ms(Clock::time_point since)
{
  return std::chrono::duration<double, std::milli>(Clock::now() - since).count();
}

void BM_LoadToLayout(benchmark::State& state)
{
  const TDoc& doc = Docs()[size_t(state.range(0))];
  TVantrelCairoCanvas canvas;
  View view(canvas);
  double ms = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    view.Core.LoadHtml(doc.Html, "");
    benchmark::DoNotOptimize(view.Core.EnsureLayout());
    ms += Ms(start);
  }
  state.SetLabel(doc.Name);
  if (auto* c = ChromiumFor(doc, false))
    CompareTime(state, ms / double(state.iterations()), c->first);
}
BENCHMARK(BM_LoadToLayout)->DenseRange(0, TimedDocs - 1)->Unit(benchmark::kMillisecond);

void BM_LoadToFirstPaint(benchmark::State& state)
{
  const TDoc& doc = Docs()[size_t(state.range(0))];
  TVantrelCairoCanvas canvas;
  View view(canvas);
  std::vector<uint8_t> pixels(800 * 600 * 4);
  for (auto _ : state) {
    view.Core.LoadHtml(doc.Html, "");
    view.Paint(pixels);
  }
  state.SetLabel(doc.Name);
}
BENCHMARK(BM_LoadToFirstPaint)->DenseRange(0, TimedDocs - 1)->Unit(benchmark::kMillisecond);

void BM_RelayoutOnResize(benchmark::State& state)
{
  const TDoc& doc = Docs()[size_t(state.range(0))];
  TVantrelCairoCanvas canvas;
  View view(canvas);
  view.Core.LoadHtml(doc.Html, "");
  view.Core.EnsureLayout();
  bool narrow = false;
  const auto start = Clock::now();
  for (auto _ : state) {
    narrow = !narrow;
    view.Width = narrow ? doc.Narrow : 800;
    view.Core.Resize();
    benchmark::DoNotOptimize(view.Core.EnsureLayout());
  }
  state.SetLabel(doc.Name);
  if (auto* c = ChromiumFor(doc, false))
    CompareTime(state, Ms(start) / double(state.iterations()), c->second);
}
BENCHMARK(BM_RelayoutOnResize)->DenseRange(0, TimedDocs - 1)->Unit(benchmark::kMillisecond);

// Heap bytes of one open view: the peak from its creation to its first
// layout, and to its first paint. The load benchmarks reuse one canvas, as
// a view keeps its own across reloads: a reload finds the fonts and text
// widths of the last document there.
void BM_MemoryPerView(benchmark::State& state)
{
  const TDoc& doc = Docs()[size_t(MemoryDocs[state.range(0)])];
  std::vector<uint8_t> pixels(800 * 600 * 4);
  size_t layout = 0, paint = 0;
  double rssGrowthMb = 0;
  for (auto _ : state) {
    // A canvas of its own, made before the count starts: the fonts and text
    // widths the view leaves in its canvas's caches count as the view's.
    TVantrelCairoCanvas canvas;
    benchmem::ResetPeakRss();
    const double rssBase = benchmem::PeakRssMb();
    const int64_t base = benchheap::Start();
    {
      View view(canvas);
      view.Core.LoadHtml(doc.Html, "");
      view.Core.EnsureLayout();
      layout = benchheap::PeakSince(base);
      view.Paint(pixels);
      paint = benchheap::PeakSince(base);
    }
    rssGrowthMb = benchmem::PeakRssMb() - rssBase;
  }
  state.counters["peak_heap_bytes"] = double(layout);
  state.counters["with_paint_bytes"] = double(paint);
  state.counters["peak_rss_growth_mb"] = rssGrowthMb;
  if (auto* c = ChromiumFor(doc, true)) {
    state.counters["chromium_bytes"] = c->first;
    state.counters["ratio"] = layout ? c->first / double(layout) : 0;
  }
  state.SetLabel(doc.Name);
}
BENCHMARK(BM_MemoryPerView)->DenseRange(0, std::size(MemoryDocs) - 1)->Iterations(3)->Unit(benchmark::kMillisecond);

// One paint of the 800 x 600 view, at the top (0) or half-way down (1).
void BM_Paint(benchmark::State& state)
{
  const TDoc& doc = Docs()[size_t(state.range(0))];
  TVantrelCairoCanvas canvas;
  View view(canvas);
  std::vector<uint8_t> pixels(800 * 600 * 4);
  view.Core.LoadHtml(doc.Html, "");
  view.Paint(pixels);
  if (state.range(1))
    view.Core.ScrollTo(view.Core.ContentHeight() / 2);
  for (auto _ : state)
    view.Paint(pixels);
  state.SetLabel(std::string(doc.Name) + (state.range(1) ? ", half-way down" : ", at the top"));
}
BENCHMARK(BM_Paint)->ArgsProduct({{2, 5}, {0, 1}})->Unit(benchmark::kMillisecond);

} // namespace
