// bench-deps: mrv_Vantrel mrv_Base
// CSS throughput: tokenizing and parsing a large generated style sheet into
// an indexed sheet (MB/s, peak heap per rule), style attributes and single
// property values per second; and python3-tinycss2's parse_stylesheet on the
// same sheet in the same run, for the ratio (tinycss2's own timing, without
// python's start-up).
#include "Vantrel/css/Vantrel.Stylesheet.h"

#include "heap_count.h"

#include "python_peer.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <new>
#include <string>

namespace {

// Grows as a side effect of LargeSheet and divides the peak in BM_ParseSheet, so the sheet has to
// be generated before that division, and only once.
int RuleCount = 0;

// Appends whole blocks until the text has at least size bytes, so the result never ends inside a
// rule. The running number keeps the class names, ids and icon URLs of the blocks distinct.
std::string LargeSheet(size_t size)
{
  std::string s = "@charset \"utf-8\";\n:root { --accent: #0070c9; --gap: 4px }\n";
  int i = 0;
  while (s.size() < size) {
    const std::string n = std::to_string(i++);
    s += ".card-" + n + " > h2, #dev" + n +
         " .title:hover, ul li:nth-child(2n+1) a[href^=\"http\"] {\n"
         "  margin: 0 auto 8px; padding: 4px 8px; border: 1px solid rgba(0, 0, 0, 0.12);\n"
         "  font: bold 13px/1.4 'DejaVu Sans', Arial, sans-serif; color: var(--accent);\n"
         "  background: #fff url(icons/" +
         n +
         ".png) no-repeat left center / 16px 16px;\n"
         "  width: calc(100% - 2 * var(--gap)); transition: none; /* comment " +
         n +
         " */\n}\n"
         "@media (min-width: 600px) and (max-width: 1200px) { .col-" +
         n + " { flex: 1 1 0; display: flex; gap: 1em } }\n";
    // Four selectors to a block: three in the comma-separated list and .col-N inside the @media.
    RuleCount += 4;
  }
  return s;
}

// Built on the first call and shared afterwards. A second LargeSheet call would add to RuleCount
// again. Callers bind the reference before their loop, which keeps the generation out of the
// timing.
const std::string& Large()
{
  static const std::string sheet = LargeSheet(4 << 20);
  return sheet;
}

void BM_Tokenize(benchmark::State& state)
{
  const std::string& css = Large();
  for (auto _ : state) {
    auto tokens = TVantrelCssTokenizer::Tokenize(css);
    benchmark::DoNotOptimize(tokens.Count());
  }
  state.SetBytesProcessed(int64_t(state.iterations() * css.size()));
}

void BM_ParseSheet(benchmark::State& state)
{
  const std::string& css = Large();
  size_t peak = 0;
  for (auto _ : state) {
    // The sheet text already exists here, so the base includes it and the peak covers only what
    // parsing and indexing add.
    const int64_t base = benchheap::Start();
    TVantrelStylesheet sheet;
    sheet.ParseText(css, "", false, nullptr, true);
    sheet.BuildIndex();
    benchmark::DoNotOptimize(sheet.Selectors.size());
    // Read while the sheet is still alive. It is destroyed at the end of the pass, before the next
    // Start takes a new base.
    peak = std::max(peak, benchheap::PeakSince(base));
  }
  state.SetBytesProcessed(int64_t(state.iterations() * css.size()));
  state.counters["peak_heap_per_rule"] = double(peak) / RuleCount;
  state.counters["peak_heap_per_MB"] = double(peak) / (double(css.size()) / 1048576.0);
}

void BM_StyleAttribute(benchmark::State& state)
{
  const std::string attr = "display: flex; margin: 0 4px; color: #333; font-size: 13px; border-radius: 4px";
  for (auto _ : state) {
    // A fresh style for each pass, so its construction and destruction are timed too. One item is
    // the whole attribute, not one declaration.
    TVantrelStyle style;
    style.AddDeclarations(attr, "");
    benchmark::DoNotOptimize(style.Values.size());
  }
  state.SetItemsProcessed(int64_t(state.iterations()));
}

void BM_PropertyValue(benchmark::State& state)
{
  // Tokenized once outside the loop, so that only ParseProperty is timed.
  const TVantrelCssTokenList value =
      TVantrelCssParser::ParseText("1px solid rgba(10, 20, 30, 0.5)", cpfNest | cpfFilterWhitespace);
  TVantrelStyle style;
  for (auto _ : state) {
    style.ParseProperty(sidBorder, value, "", false);
    benchmark::DoNotOptimize(style.Values.size());
  }
  state.SetItemsProcessed(int64_t(state.iterations()));
}

void BM_Tinycss2ParseSheet(benchmark::State& state)
{
  const std::string path = (std::filesystem::temp_directory_path() / "mrv_bench_css.css").string();
  {
    // The inner scope closes the stream, which flushes the file before python opens it. Binary
    // mode keeps the bytes equal to those the parser above gets.
    std::ofstream f(path, std::ios::binary);
    f << Large();
  }
  // The clock starts after the file is read and decoded. parse_stylesheet leaves the rule bodies
  // as raw tokens, so the declaration lists of the top-level rules are parsed explicitly within
  // the timed part.
  const std::string cmd = "/usr/bin/python3 -c \"import tinycss2,time,sys\n"
                          "t=open(sys.argv[1],encoding='utf-8').read()\n"
                          "a=time.perf_counter()\n"
                          "r=tinycss2.parse_stylesheet(t, skip_comments=True, skip_whitespace=True)\n"
                          "[tinycss2.parse_declaration_list(x.content) for x in r if x.type=='qualified-rule']\n"
                          "print(time.perf_counter()-a)\" " +
                          path;
  TimePythonPeer(state, cmd, "python3-tinycss2 is not available");
  std::filesystem::remove(path);
  state.SetBytesProcessed(int64_t(state.iterations() * Large().size()));
}

} // namespace

// Registered ahead of BM_ParseSheet, whose Start turns heap counting on for the rest of the run.
BENCHMARK(BM_Tokenize)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseSheet)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StyleAttribute)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PropertyValue)->Unit(benchmark::kNanosecond);
BENCHMARK(BM_Tinycss2ParseSheet)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
