// bench-deps: mrv_Vantrel mrv_Base gumbo
// Parse throughput of the HTML parser: a large generated page (tables,
// lists, formatting, attributes, character references, an SVG island), the
// program's status line and a settings page, with the parser's peak heap use
// per megabyte of input; Gumbo (linked here alone) and python3-html5lib on
// the same three inputs in the same run, for the ratio (html5lib's own timing
// of its parse, without python's start-up).
#include "Vantrel/html/Vantrel.HtmlParser.h"
#include "Vantrel/html/Vantrel.HtmlScan.h"

#include <gumbo.h>

#include "heap_count.h"

#include "python_peer.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <new>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

std::string LargePage(size_t size)
{
  std::string s = "<!DOCTYPE html><html><head><meta charset=utf-8><title>Devices</title>"
                  "<style>td{padding:2px}</style></head><body>\n";
  int i = 0;
  while (s.size() < size) {
    const std::string n = std::to_string(i++);
    s += "<div class=\"card\" id=\"d" + n + "\"><h2>Device " + n +
         " &amp; friends</h2>"
         "<p>Seen <b>today</b> at <i>12:0" +
         std::to_string(i % 10) + "</i>&nbsp;&mdash; <a href=\"/dev?id=" + n +
         "&amp;x=1\">details</a><br>\n"
         "<table class=list><tr><th>IP<th>MAC<th>Vendor<tr><td>192.168.1." +
         std::to_string(i % 255) + "<td>AA-BB-CC-DD-EE-" + std::to_string(10 + i % 89) +
         "<td>Acme &copy; Corp</table>\n"
         "<ul><li>online<li>known<li><span title='x &lt; y'>class: phone</span></ul>"
         "<svg viewBox='0 0 16 16' width=16 height=16><rect x=1 y=1 width=14 height=14 rx=2 fill='#3a7'/>"
         "<path d='M4 8l3 3 5-6' stroke=white fill=none /></svg></div>\n";
  }
  return s + "</body></html>";
}

// A fragment without doctype, html or body, which the parser has to imply. Passing it to a
// std::string parameter makes a temporary before the timed loop starts, and that lasts for the
// whole call.
const char* const StatusLine =
    "<div class=status><span class=dot></span><b>Scanning</b> 192.168.1.0/24 &mdash; 42 of 254 addresses, "
    "<span class=new>3 new devices</span></div>";

// Built anew on each call, but as an argument, so outside the timed loop. The navigation's list
// items have no end tags.
std::string SettingsPage()
{
  std::string s = "<!DOCTYPE html><html><body><nav><ul>";
  for (const char* item : {"General", "Scanning", "Alerts", "E-mail", "Recognition", "Appearance", "Advanced"})
    s += std::string("<li><a href='#") + item + "'>" + item + "</a>";
  s += "</ul></nav><main>";
  for (int i = 0; i < 20; ++i)
    s += "<section><h3>Option " + std::to_string(i) +
         "</h3><p>Explanation of the option, with <em>emphasis</em> and a "
         "<a href='https://example.invalid/help#" +
         std::to_string(i) + "'>link</a>.</p></section>";
  return s + "</main></body></html>";
}

// Shared loop of the benchmarks of our own parser. The release of the document at the end of each
// pass is part of the time.
void Run(benchmark::State& state, const std::string& html)
{
  size_t peak = 0;
  for (auto _ : state) {
    const int64_t base = benchheap::Start();
    auto doc = ParseDocument(html);
    benchmark::DoNotOptimize(doc.get());
    // Taken while the document is alive. The maximum over the passes keeps the cost of a pass that
    // allocates something later ones reuse.
    peak = std::max(peak, benchheap::PeakSince(base));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * html.size()));
  // Scaled to 1,048,576 bytes of input: a peak of 2,000,000 bytes for a page of 524,288 reports
  // 4,000,000. For the short status line this is a large extrapolation, in which fixed costs
  // dominate.
  state.counters["peak_heap_per_MB"] = static_cast<double>(peak) / (static_cast<double>(html.size()) / 1048576.0);
}

// One 4 MiB page, generated on first use and shared, so that our parser, Gumbo and html5lib get
// the same bytes.
const std::string& Large()
{
  static const std::string page = LargePage(4 << 20);
  return page;
}

// End tags that match nothing in scope below a deep stack: 511 open
// <div>s, then 100,000 </p>.
const std::string& UnmatchedEndTags()
{
  static const std::string page = [] {
    std::string s = "<!DOCTYPE html><body>";
    for (int i = 0; i < 511; ++i)
      s += "<div>";
    // A div does not bound the search for an open p, so a parser that walks the stack for each end
    // tag takes about 51 million steps (511 * 100,000). By the HTML standard each such tag also
    // creates an empty p element, so the tree grows as well.
    for (int i = 0; i < 100000; ++i)
      s += "</p>";
    return s;
  }();
  return page;
}

void BM_ParseLargePage(benchmark::State& state)
{
  Run(state, Large());
}
void BM_ParseUnmatchedEndTags(benchmark::State& state)
{
  Run(state, UnmatchedEndTags());
}
void BM_ParseStatusLine(benchmark::State& state)
{
  Run(state, StatusLine);
}
void BM_ParseSettingsPage(benchmark::State& state)
{
  Run(state, SettingsPage());
}

// Gumbo on the same input, in this process.
void Gumbo(benchmark::State& state, const std::string& page)
{
  // Destroying the output inside the loop matches Run, which also times the release of its tree.
  // The output points into the page's buffer, so the page must outlive it.
  for (auto _ : state) {
    GumboOutput* out = gumbo_parse_with_options(&kGumboDefaultOptions, page.data(), page.size());
    benchmark::DoNotOptimize(out->root);
    gumbo_destroy_output(&kGumboDefaultOptions, out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(page.size()));
}

void BM_GumboLargePage(benchmark::State& state)
{
  Gumbo(state, Large());
}
void BM_GumboSettingsPage(benchmark::State& state)
{
  Gumbo(state, SettingsPage());
}
void BM_GumboStatusLine(benchmark::State& state)
{
  Gumbo(state, StatusLine);
}

// The parser with the run scan held at the portable level.
void BM_ParseLargePagePortable(benchmark::State& state)
{
  // The level outlasts this function, so the one found is put back for the benchmarks that run
  // later.
  const THtmlScanLevel saved = GetHtmlScanLevel();
  SetHtmlScanLevel(hsPortable);
  Run(state, Large());
  SetHtmlScanLevel(saved);
}

// python3-html5lib on the same input: the mean time of one parse as python
// measures it over reps parses.
void Html5lib(benchmark::State& state, const std::string& page, int reps)
{
  // A writable array, because mkstemp replaces the six X characters in place with the name it
  // picked.
  char path[] = "/tmp/mrv_bench_html_XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) {
    state.SkipWithError("no temporary file");
    return;
  }
  // A short write counts as a failure too, since html5lib would otherwise be timed on a truncated
  // page. Each early return comes after SkipWithError and leaves no file behind.
  if (write(fd, page.data(), page.size()) != static_cast<ssize_t>(page.size())) {
    close(fd);
    unlink(path);
    state.SkipWithError("cannot write the input");
    return;
  }
  close(fd);
  // Reading and decoding come before the clock starts. The printed figure is already divided by
  // the number of parses, so reps evens out the noise of short inputs without changing the unit.
  const std::string cmd = std::string("/usr/bin/python3 -c \"import html5lib,time,sys\n"
                                      "t=open(sys.argv[1],encoding='utf-8').read(); n=int(sys.argv[2])\n"
                                      "a=time.perf_counter()\n"
                                      "for _ in range(n): html5lib.parse(t)\n"
                                      "print((time.perf_counter()-a)/n)\" ") +
                          path + " " + std::to_string(reps);
  TimePythonPeer(state, cmd, "python3-html5lib is not available");
  unlink(path);
  // One page per iteration, without reps, because the printed time is that of a single parse.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * page.size()));
}

void BM_Html5libLargePage(benchmark::State& state)
{
  Html5lib(state, Large(), 1);
}
void BM_Html5libSettingsPage(benchmark::State& state)
{
  Html5lib(state, SettingsPage(), 50);
}
void BM_Html5libStatusLine(benchmark::State& state)
{
  // The shorter the input, the more parses are averaged: 1 for the large page, 50 for the settings
  // page and 500 here.
  Html5lib(state, StatusLine, 500);
}

} // namespace

// Runs first by default and turns heap counting on, so the Gumbo runs below carry the same
// counting cost as our parser. A filter that selects Gumbo alone leaves counting off.
BENCHMARK(BM_ParseLargePage)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseUnmatchedEndTags)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseSettingsPage)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ParseStatusLine)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ParseLargePagePortable)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GumboLargePage)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GumboSettingsPage)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GumboStatusLine)->Unit(benchmark::kMicrosecond);
// Manual time makes the report use python's own measurement instead of the wall time of the child
// process, start-up included.
BENCHMARK(BM_Html5libLargePage)->UseManualTime()->Iterations(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Html5libSettingsPage)->UseManualTime()->Iterations(2)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Html5libStatusLine)->UseManualTime()->Iterations(2)->Unit(benchmark::kMicrosecond);
