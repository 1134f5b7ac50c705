// bench-deps: mrv_Vantrel mrv_Base
// SVG pictures on the cairo canvas: load and draw of each picture under
// resources/ and of a generated map-like picture of 10,000 paths, at 1x and
// 2x, beside rsvg-convert's rendering of the same files (the command timed
// as a whole, its start-up measured on an empty picture and subtracted);
// frames per second of an animated scanning indicator; heap bytes held by
// one loaded document.
#include "Vantrel/cairo/Vantrel.Canvas.Cairo.h"
#include "Vantrel/svg/Vantrel.SvgRenderer.Canvas.h"

#include "heap_count.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::string ReadAll(const std::string& path)
{
  // Binary mode keeps the bytes as they are on disk. A file that cannot be opened gives an empty
  // string, not an error.
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// A map-like picture: 10,000 closed paths of 6 to 12 points each, filled
// and outlined, some with curves.
std::string MapSvg()
{
  // The fixed seed gives the same picture on each run with the same standard library, so results
  // can be compared between runs.
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> pos(0, 1000), step(-12, 12);
  std::ostringstream o;
  o << "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 1000 1000' width='1000' height='1000'>"
    << "<style>.a{fill:#d8e4c8}.b{fill:#c8d8e8}</style><g stroke='#607080' stroke-width='0.5'>";
  for (int i = 0; i < 10000; ++i) {
    float x = pos(rng), y = pos(rng);
    o << "<path class='" << (i % 2 ? "a" : "b") << "' d='M" << x << " " << y;
    // rng() % 7 is 0 to 6, so a path has 6 to 12 segments.
    const int n = 6 + int(rng() % 7);
    for (int k = 0; k < n; ++k) {
      // Each point moves at most 12 units per axis from the last one, which keeps a path a small
      // patch around its start. Paths that start near an edge may run outside the viewBox.
      x += step(rng), y += step(rng);
      // Every third segment, k = 2, 5, 8 and 11, is a quadratic curve, so a path of 6 segments has
      // 4 lines and 2 curves. The control point lies within 12 units of the end point on each
      // axis.
      if (k % 3 == 2)
        o << "Q" << x + step(rng) << " " << y + step(rng) << " " << x << " " << y;
      else
        o << "L" << x << " " << y;
    }
    o << "z'/>";
  }
  o << "</g></svg>";
  return o.str();
}

// The animated scanning indicator: a rotating arc and three pulsing dots.
const std::string Indicator =
    "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 24 24' width='48' height='48'>"
    "<linearGradient id='g'><stop offset='0' stop-color='#0078d7'/><stop offset='1' stop-color='#0078d7' "
    "stop-opacity='0'/></linearGradient>"
    "<path d='M12 3a9 9 0 0 1 9 9' fill='none' stroke='url(#g)' stroke-width='2.5' stroke-linecap='round'>"
    "<animateTransform attributeName='transform' type='rotate' from='0 12 12' to='360 12 12' dur='1.6s' "
    "repeatCount='indefinite'/></path>"
    "<circle cx='8' cy='12' r='1.5'><animate attributeName='opacity' values='0.2;1;0.2' dur='1.2s' "
    "repeatCount='indefinite'/></circle>"
    "<circle cx='12' cy='12' r='1.5'><animate attributeName='opacity' values='0.2;1;0.2' dur='1.2s' begin='0.2s' "
    "repeatCount='indefinite'/></circle>"
    "<circle cx='16' cy='12' r='1.5'><animate attributeName='r' values='1;2;1' dur='1.2s' begin='0.4s' "
    "repeatCount='indefinite' calcMode='spline' keySplines='0.4 0 0.2 1;0.4 0 0.2 1'/></circle></svg>";

// Text feeds our renderer and Path the rsvg-convert command, so both must stand for the same
// picture.
struct TPicture {
  std::string Name, Path, Text;
};

std::vector<TPicture>& Pictures()
{
  // Registered hands out pointers to these elements, so the list must not grow or be reordered
  // once it is built.
  static std::vector<TPicture> list = [] {
    std::vector<TPicture> l;
    for (const auto& e : std::filesystem::recursive_directory_iterator(std::string(MRV_SOURCE_DIR) + "/resources"))
      if (e.path().extension() == ".svg")
        l.push_back({e.path().stem().string(), e.path().string(), ReadAll(e.path().string())});
    // Directory iteration has no set order; sorting keeps the benchmarks in the same order from
    // run to run. The map is added afterwards and so stays last.
    std::sort(l.begin(), l.end(), [](const TPicture& a, const TPicture& b) { return a.Name < b.Name; });
    const std::string map = std::filesystem::temp_directory_path().string() + "/mrv-bench-map.svg";
    l.push_back({"map-10000-paths", map, MapSvg()});
    // rsvg-convert needs a file to read. The temporary stream closes at the end of this statement,
    // so the file is complete before a benchmark uses it.
    std::ofstream(map, std::ios::binary) << l.back().Text;
    return l;
  }();
  return list;
}

void LoadAndDraw(benchmark::State& state, const TPicture* picture, float scale)
{
  TVantrelCairoCanvas canvas;
  float w = 0, h = 0;
  TVantrelSvgCanvasRenderer probe(canvas);
  // This load only finds the picture's own size, from which the pixel size is fixed before timing
  // starts.
  probe.LoadFromText(picture->Text, w, h);
  // The fraction is cut off, and the lower bound of 1 keeps a tiny picture from giving an empty
  // surface. The map at 2x is 2000 by 2000 pixels.
  const int pw = std::max(1, int(w * scale)), ph = std::max(1, int(h * scale));
  for (auto _ : state) {
    // A new renderer in each iteration makes loading part of the measured time; the canvas is
    // reused.
    TVantrelSvgCanvasRenderer r(canvas);
    r.LoadFromText(picture->Text, w, h);
    canvas.BeginCapture(pw, ph, TVantrelWebColor::White());
    r.Draw(0, 0, float(pw), float(ph));
    canvas.EndCapture();
  }
  state.counters["px"] = double(pw) * ph;
}

// Seconds of one rsvg-convert run, averaged over runs.
double RsvgSeconds(const std::string& file, int w, int h, int runs)
{
  static const std::string out = std::filesystem::temp_directory_path().string() + "/mrv-bench-rsvg.png";
  const std::string cmd = "rsvg-convert -w " + std::to_string(w) + " -h " + std::to_string(h) + " -o '" + out + "' '" +
                          file + "' 2>/dev/null";
  const auto start = std::chrono::steady_clock::now();
  // A single failed run makes the whole result -1, which is no duration.
  for (int i = 0; i < runs; ++i)
    if (std::system(cmd.c_str()) != 0)
      return -1;
  // The time includes the shell that std::system starts. It is there for the empty picture too, so
  // the subtraction in Rsvg removes it as well.
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / runs;
}

void Rsvg(benchmark::State& state, const TPicture* picture, float scale)
{
  if (std::system("command -v rsvg-convert >/dev/null 2>&1") != 0) {
    state.SkipWithError("rsvg-convert is missing (librsvg2-bin)");
    return;
  }
  TVantrelCairoCanvas canvas;
  TVantrelSvgCanvasRenderer probe(canvas);
  float w = 0, h = 0;
  // Our own loader supplies the size, so both sides render to the same pixel dimensions.
  probe.LoadFromText(picture->Text, w, h);
  const int pw = std::max(1, int(w * scale)), ph = std::max(1, int(h * scale));
  const std::string empty = std::filesystem::temp_directory_path().string() + "/mrv-bench-empty.svg";
  std::ofstream(empty) << "<svg xmlns='http://www.w3.org/2000/svg' width='1' height='1'/>";
  // Averaged over five runs to steady the figure, since it is subtracted from each iteration.
  const double startup = RsvgSeconds(empty, 1, 1, 5);
  double total = 0;
  for (auto _ : state) {
    const double s = RsvgSeconds(picture->Path, pw, ph, 1);
    total += s;
    // A run of 30 ms with a start-up of 12 ms counts as 18 ms. The floor keeps the time positive
    // when noise makes a run shorter than the start-up.
    state.SetIterationTime(std::max(1e-9, s - startup));
  }
  state.counters["startup_ms"] = startup * 1000;
  state.counters["whole_command_ms"] = total * 1000 / std::max<double>(1, double(state.iterations()));
}

void IndicatorFrames(benchmark::State& state)
{
  TVantrelCairoCanvas canvas;
  TVantrelSvgCanvasRenderer r(canvas);
  float w, h;
  r.LoadFromText(Indicator, w, h);
  const auto timeline = r.CreateTimeline();
  double t = 0;
  for (auto _ : state) {
    // Animation time advances by a fixed sixtieth of a second per frame, however long the frame
    // took to draw, so the sequence of frames does not depend on speed. The arc's 1.6 s turn takes
    // 96 frames.
    t += 1.0 / 60;
    r.SetAnimationTime(t);
    canvas.BeginCapture(48, 48, TVantrelWebColor::Transparent());
    r.Draw(0, 0, 48, 48);
    canvas.EndCapture();
    // Asking for the next change is part of the cost of a frame here, so it stays inside the timed
    // loop.
    benchmark::DoNotOptimize(timeline->NextChangeTime(t));
  }
  state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(IndicatorFrames)->Name("svg/indicator-48px-frame");

void DocumentMemory(benchmark::State& state, const TPicture* picture)
{
  TVantrelCairoCanvas canvas;
  size_t bytes = 0;
  for (auto _ : state) {
    // Taken before the renderer is created, so its own allocation counts too, while the canvas
    // above is left out.
    const int64_t base = benchheap::Start();
    auto r = std::make_unique<TVantrelSvgCanvasRenderer>(canvas);
    float w, h;
    r->LoadFromText(picture->Text, w, h);
    // Read while the renderer still exists; it is freed at the end of each iteration, before the
    // next base is taken.
    bytes = benchheap::PeakSince(base);
  }
  state.counters["peak_load_bytes"] = double(bytes);
}

// The pictures are known only at run time, so they cannot be named in macros. This initializer
// registers them before main runs, five benchmarks per picture: ours and rsvg-convert at two
// scales, and memory.
const bool Registered = [] {
  for (const TPicture& p : Pictures()) {
    for (float scale : {1.0f, 2.0f}) {
      const std::string tag = p.Name + "@" + (scale == 1 ? "1x" : "2x");
      benchmark::RegisterBenchmark(("svg/ours/" + tag).c_str(), LoadAndDraw, &p, scale)->Unit(benchmark::kMillisecond);
      // UseManualTime makes the framework use the times Rsvg sets. Iterations are fixed because
      // each one starts a process: 3 for names that begin with "map", 10 for the rest.
      benchmark::RegisterBenchmark(("svg/rsvg-convert/" + tag).c_str(), Rsvg, &p, scale)
          ->UseManualTime()
          ->Iterations(p.Name.rfind("map", 0) == 0 ? 3 : 10)
          ->Unit(benchmark::kMillisecond);
    }
    benchmark::RegisterBenchmark(("svg/memory/" + p.Name).c_str(), DocumentMemory, &p)->Iterations(3);
  }
  return true;
}();

} // namespace
