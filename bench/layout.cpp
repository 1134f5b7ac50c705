// bench-deps: mrv_Vantrel mrv_Base
// Layout alone, on the quiet host (every character half the font size
// wide): milliseconds per relayout at alternating widths of a status-line
// document (one line, about 30 elements) and of 10,000 div-and-span rows,
// and the rebuild of the box tree with the first layout.
#include "Vantrel/Vantrel.Container.h"
#include "Vantrel/Vantrel.Document.h"

#include <benchmark/benchmark.h>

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

const std::string& Doc(int which)
{
  static const std::string docs[] = {StatusLine(), Rows()};
  return docs[which];
}
const char* Names[] = {"status line", "10,000 rows"};

class THost : public TVantrelQuietContainer {
public:
  THost()
  {
    Media.Width = 800;
    Media.Height = 600;
  }
};

void BM_Relayout(benchmark::State& state)
{
  THost host;
  auto doc = TVantrelDocument::CreateFromString(Doc(int(state.range(0))), &host);
  doc->Render(800);
  bool narrow = false;
  for (auto _ : state) {
    narrow = !narrow;
    benchmark::DoNotOptimize(doc->Render(narrow ? 500 : 800));
  }
  state.SetLabel(Names[state.range(0)]);
}
BENCHMARK(BM_Relayout)->DenseRange(0, 1)->Unit(benchmark::kMillisecond);

// Building the box tree and the first layout.
void BM_FirstLayout(benchmark::State& state)
{
  THost host;
  auto doc = TVantrelDocument::CreateFromString(Doc(int(state.range(0))), &host);
  for (auto _ : state) {
    doc->InvalidateRenderTree();
    doc->Render(800);
  }
  state.SetLabel(Names[state.range(0)]);
}
BENCHMARK(BM_FirstLayout)->DenseRange(0, 1)->Unit(benchmark::kMillisecond);

} // namespace

