// bench-deps: mrv_Vantrel mrv_Base
// The HTML view's engine side, headless on the cairo canvas: load to first
// paint (parse, styles, layout, drawing into an 800 x 600 buffer) and
// relayout after a resize (alternating widths) for a status line, a settings
// page and a 1,000-row table, and the heap bytes one open view holds;
// Chromium's own load and relayout of the same documents in the same run
// (timed in the page with performance.now()), for the ratios.
#include "Vantrel/Vantrel.Canvas.Cairo.h"
#include "Vantrel/Vantrel.HtmlView.Core.h"

#include "heap_count.h"
#include "python_peer.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

const char* Css = "<style>body{font:13px sans-serif;margin:8px} .status b{font-weight:600} "
                  "nav a{display:block;padding:6px 12px} td{padding:2px 6px;border-bottom:1px solid #ddd} "
                  "tr:nth-child(even) td{background:#f8f8f8}</style>";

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

std::string Table()
{
  std::string h = std::string("<!DOCTYPE html>") + Css + "<table><tbody>";
  for (int r = 0; r < 1000; ++r)
    h += "<tr><td>192.168.1." + std::to_string(r % 254 + 1) + "</td><td>00:11:22:33:44:" + std::to_string(10 + r % 90) +
         "</td><td>Device " + std::to_string(r) + "</td><td>Vendor</td></tr>";
  return h + "</tbody></table>";
}

struct View {
  explicit View(TVantrelCanvas& canvas) : Core(&canvas), Pixels(size_t(Width) * Height * 4)
  {
    Core.Host.ClientWidth = [this] { return float(Width); };
    Core.Host.ClientHeight = [this] { return float(Height); };
    Core.Host.Scale = [] { return 1.0f; };
  }
  void Paint()
  {
    TVantrelPaintTarget t{Pixels.data(), 800, 600, 800 * 4};
    Core.Paint(&t, TVantrelPosition{0, 0, 800, 600});
  }
  TVantrelHtmlViewCore Core;
  int Width = 800, Height = 600;
  std::vector<uint8_t> Pixels;
};

const std::string& Doc(int which)
{
  static const std::string docs[] = {StatusLine(), SettingsPage(), Table()};
  return docs[which];
}
const char* Names[] = {"status line", "settings page", "1,000-row table"};

void BM_LoadToFirstPaint(benchmark::State& state)
{
  TVantrelCairoCanvas canvas;
  View view(canvas);
  const std::string& html = Doc(int(state.range(0)));
  for (auto _ : state) {
    view.Core.LoadHtml(html, "");
    view.Paint();
  }
  state.SetLabel(Names[state.range(0)]);
}
BENCHMARK(BM_LoadToFirstPaint)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

void BM_RelayoutOnResize(benchmark::State& state)
{
  TVantrelCairoCanvas canvas;
  View view(canvas);
  view.Core.LoadHtml(Doc(int(state.range(0))), "");
  view.Paint();
  bool narrow = false;
  for (auto _ : state) {
    narrow = !narrow;
    view.Width = narrow ? 500 : 800;
    view.Core.Resize();
    view.Paint();
  }
  state.SetLabel(Names[state.range(0)]);
}
BENCHMARK(BM_RelayoutOnResize)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

// Heap bytes of one open view, from creation to its first paint.
void BM_MemoryPerView(benchmark::State& state)
{
  TVantrelCairoCanvas canvas;
  size_t bytes = 0;
  for (auto _ : state) {
    const size_t base = benchheap::Start();
    {
      View view(canvas);
      view.Core.LoadHtml(Doc(int(state.range(0))), "");
      view.Paint();
      bytes = benchheap::PeakSince(base);
    }
  }
  state.counters["peak_heap_bytes"] = double(bytes);
  state.SetLabel(Names[state.range(0)]);
}
BENCHMARK(BM_MemoryPerView)->DenseRange(0, 2)->Iterations(3)->Unit(benchmark::kMillisecond);

// Chromium on the same document: seconds of one load or one relayout.
void BM_Chromium(benchmark::State& state, const char* mode)
{
  const auto dir = std::filesystem::temp_directory_path() / "mrv_bench_htmlview";
  std::filesystem::create_directories(dir);
  const auto file = dir / ("doc" + std::to_string(state.range(0)) + ".html");
  std::ofstream(file) << Doc(int(state.range(0)));
  // Run from the top of the source tree, or name it in MRV_SOURCE_DIR.
  const char* src = std::getenv("MRV_SOURCE_DIR");
  TimePythonPeer(state,
                 "/usr/bin/python3 " + std::string(src ? src : ".") + "/bench/htmlview_chromium.py " + file.string() +
                     " " + mode,
                 "chromium is not available");
  std::filesystem::remove(file);
  state.SetLabel(Names[state.range(0)]);
}
BENCHMARK_CAPTURE(BM_Chromium, load, "load")
    ->DenseRange(0, 2)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Chromium, resize, "resize")
    ->DenseRange(0, 2)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

} // namespace
