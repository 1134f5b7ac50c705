// bench-deps: mrv_Vantrel mrv_Base
// Documents from HTML to computed styles: a status line, a settings page and
// a 1,000-row table (parse, default sheet, page CSS, computed styles), a
// hover state change on one cell (the cheap refresh: each iteration one
// change, over or out in turn) and a full restyle; elements per second and
// heap bytes per element (everything the document holds, computed styles
// included). Chromium's style work on the same documents runs once in the
// same program run (in the page, with performance.now(): innerHTML and a
// forcing getComputedStyle; one class toggle for the state change), and the
// rows print its milliseconds and the ratio, ours over Chromium's.
#include "Vantrel/dom/Vantrel.Container.h"
#include "Vantrel/dom/Vantrel.Document.h"
#include "Vantrel/dom/Vantrel.HtmlTag.h"
#include "chromium_times.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <malloc.h>
#include <map>
#include <string>

namespace {

TVantrelMediaFeatures ScreenMedia()
{
  TVantrelMediaFeatures f;
  f.MediaType = 3;
  // At 1024 wide the max-width: 600px rule in PageCss does not match, so nav stays displayed. A
  // width of 600 or less would hide the settings page's links and change what is measured.
  f.Width = 1024;
  f.Height = 768;
  return f;
}

// All three documents carry this same sheet, so even the status line pays for parsing the table
// rules. The tr:hover td rule matters to Hover: entering one table cell affects all five cells of
// its row, not that cell alone.
const char* PageCss = R"(<style>
body { font: 13px sans-serif; color: #222; background: #fff }
.status { display: flex; gap: 8px; padding: 4px 8px } .status b { font-weight: 600 }
.status .dot { width: 8px; height: 8px; border-radius: 50% } .ok .dot { background: #2a2 }
nav a { display: block; padding: 6px 12px; color: inherit; text-decoration: none } nav a:hover, .hovered { background: #eef }
section { margin: 12px 0 } label { display: inline-block; width: 180px } input, select { margin: 2px 4px }
fieldset:disabled label { color: #999 } .hint::before { content: "i "; color: #06c }
table { border-collapse: collapse } td, th { padding: 2px 6px; border-bottom: 1px solid #ddd }
tr:nth-child(even) td { background: #f8f8f8 } tr:hover td { background: #def } td.mac { font-family: monospace }
td:first-child::before { content: counter(row) ". " } tbody tr { counter-increment: row } tbody { counter-reset: row }
@media (max-width: 600px) { nav { display: none } }
</style>)";

std::string StatusLine()
{
  return std::string("<!DOCTYPE html>") + PageCss +
         "<div class='status ok'><span class=dot></span><b>Wi-Fi</b> <span>192.168.1.23 / 24</span> "
         "<span>Next scan in 12 minutes</span> <a href=#scan>Scan now</a></div>";
}

std::string SettingsPage()
{
  std::string html = std::string("<!DOCTYPE html>") + PageCss + "<nav>";
  for (int i = 0; i < 12; ++i)
    html += "<a href=#s" + std::to_string(i) + ">Section " + std::to_string(i) + "</a>";
  html += "</nav><form>";
  for (int s = 0; s < 12; ++s) {
    // The test holds for sections 3, 7 and 11, so a quarter of the fieldsets are disabled and
    // exercise the fieldset:disabled rule.
    html += "<section id=s" + std::to_string(s) + "><h3>Section " + std::to_string(s) + "</h3><fieldset" +
            (s % 4 == 3 ? " disabled" : "") + ">";
    // s * 8 + f numbers the fields across sections, from 0 to 95: section 2, field 3 is f19. A
    // label's for and its input's id must carry the same number, and the factor 8 must follow the
    // loop bound to keep ids unique.
    for (int f = 0; f < 8; ++f)
      html += "<div><label for=f" + std::to_string(s * 8 + f) + ">Setting number " + std::to_string(f) +
              "</label><input id=f" + std::to_string(s * 8 + f) + " value='value " + std::to_string(f) +
              "'><span class=hint>Explains what this setting does.</span></div>";
    html += "</fieldset></section>";
  }
  return html + "</form>";
}

std::string Table()
{
  // The end tags of th, td and tr are left out, as HTML allows, so the parser has to close each
  // cell and row when the next one begins.
  std::string html = std::string("<!DOCTYPE html>") + PageCss +
                     "<table><thead><tr><th>IP<th>MAC<th>Name<th>Vendor<th>Last seen</thead><tbody>";
  // The modulos keep the values in range: the address ends in 1 to 254 and row 254 starts again at
  // 1, while the two varying MAC parts always have two digits, 10 to 98 and 10 to 86.
  for (int r = 0; r < 1000; ++r)
    html += "<tr><td>192.168.1." + std::to_string(r % 254 + 1) +
            "<td class=mac>00:11:22:33:" + std::to_string(10 + r % 89) + ":" + std::to_string(10 + r % 77) +
            "<td>device-" + std::to_string(r) + "<td>Vendor name<td>2026-12-26 17:00";
  return html + "</tbody></table>";
}

const std::map<std::string, std::string>& Documents()
{
  // Built on the first call and kept until exit, so references into the map stay valid. The keys
  // are the names the benchmarks pass in; at() throws for a name that is not here.
  static const std::map<std::string, std::string> docs = {
      {"status", StatusLine()}, {"settings", SettingsPage()}, {"table", Table()}};
  return docs;
}

// The element the hover moves over: a cell half-way down.
TVantrelElement* MiddleCell(TVantrelDocument& d)
{
  // The search starts at the middle of the element list and takes the first td, input or span, so
  // a page without table cells still yields a target; the root is the last resort. The document
  // owns the result, which must not outlive it.
  const auto& all = d.Elements();
  for (size_t i = all.size() / 2; i < all.size(); ++i)
    if (all[i]->GetTagId() == sidTd || all[i]->GetTagId() == sidInput || all[i]->GetTagId() == sidSpan)
      return all[i].get();
  return d.Root();
}

// Chromium, once per program run: name -> (build ms, toggle ms).
const std::map<std::string, std::pair<double, double>>& ChromiumTimes()
{
  // The first call runs Chromium. It comes from Compare, after the caller has finished its timed
  // loop, so the run does not count in our figures.
  static const auto times = benchchromium::Run("style_chromium", Documents());
  return times;
}

void Compare(benchmark::State& state, const std::string& name, bool toggle, double oursMs)
{
  // Without a Chromium result for this document none of the three counters is set, not even
  // ours_ms.
  auto it = ChromiumTimes().find(name);
  if (it == ChromiumTimes().end())
    return;
  const double chromium = toggle ? it->second.second : it->second.first;
  state.counters["ours_ms"] = oursMs;
  state.counters["chromium_ms"] = chromium;
  // Below 1 means ours is faster: 3 ms against Chromium's 2 ms gives 1.5. A zero time gives 0
  // instead of a division by zero.
  state.counters["ratio"] = chromium > 0 ? oursMs / chromium : 0;
}

using Clock = std::chrono::steady_clock;

void Build(benchmark::State& state, const std::string& name)
{
  const std::string& html = Documents().at(name);
  // The documents are given a pointer to this host, so it is declared outside the loop and
  // outlives them.
  TVantrelQuietContainer host;
  host.Media = ScreenMedia();
  size_t elements = 0;
  double bytes = 0, ms = 0;
  for (auto _ : state) {
    // Taken before the start time, so that reading the heap state stays out of ms. The framework's
    // own timer still includes it.
    const size_t before = mallinfo2().uordblks;
    const auto start = Clock::now();
    auto d = TVantrelDocument::CreateFromString(html, &host);
    ms += std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    // Read while the document is alive, so the difference is what it holds. Each iteration
    // overwrites the value, and the last one is reported.
    bytes = double(mallinfo2().uordblks - before);
    elements = d->Elements().size();
    benchmark::DoNotOptimize(d->Root());
    // Destroying the document is not part of the build, so the framework's timer stops for it.
    state.PauseTiming();
    d.reset();
    state.ResumeTiming();
  }
  Compare(state, name, false, ms / double(state.iterations()));
  state.counters["elements"] = double(elements);
  state.counters["elements_per_s"] =
      benchmark::Counter(double(elements) * double(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["bytes_per_element"] = bytes / double(elements ? elements : 1);
}

void Hover(benchmark::State& state, const std::string& name)
{
  TVantrelQuietContainer host;
  host.Media = ScreenMedia();
  // Built once, outside the timing; the loop then changes the same document over and over.
  auto d = TVantrelDocument::CreateFromString(Documents().at(name), &host);
  TVantrelElement* cell = MiddleCell(*d);
  bool over = false;
  const auto start = Clock::now();
  for (auto _ : state) {
    // Flipping first makes the first iteration an over, the second an out, and so on, so each
    // iteration has a real change to refresh.
    over = !over;
    if (over)
      cell->OnMouseOver();
    else
      cell->OnMouseLeave();
    benchmark::DoNotOptimize(d->UpdateStyles());
  }
  const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  Compare(state, name, true, ms / double(state.iterations()));
  state.SetLabel("one change, over or out in turn");
}

// There is no Compare here, because the Chromium times cover only a build and a toggle.
void Restyle(benchmark::State& state, const std::string& name)
{
  TVantrelQuietContainer host;
  host.Media = ScreenMedia();
  auto d = TVantrelDocument::CreateFromString(Documents().at(name), &host);
  for (auto _ : state)
    d->Restyle();
  state.counters["elements_per_s"] =
      benchmark::Counter(double(d->Elements().size()) * double(state.iterations()), benchmark::Counter::kIsRate);
}

} // namespace

BENCHMARK_CAPTURE(Build, status, std::string("status"))->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(Build, settings, std::string("settings"))->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(Build, table, std::string("table"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Hover, settings, std::string("settings"))->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(Hover, table, std::string("table"))->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(Restyle, settings, std::string("settings"))->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(Restyle, table, std::string("table"))->Unit(benchmark::kMillisecond);
