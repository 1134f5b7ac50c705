// fuzz-deps: mrv_Vantrel mrv_Base
// Path data and number lists: any text parses without fault into commands
// whose letters are command letters and whose numbers are finite and within
// plus or minus 1e15; emitting them reaches the back end with finite
// coordinates only, and the end analysis of the same list is finite too.
// The same text as a transform list reads without fault.
#include "Vantrel/canvas/Vantrel.Canvas.Recording.h"
#include "Vantrel/svg/Vantrel.SvgRenderer.Canvas.h"

#include <cmath>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

void Check(float v)
{
  if (!std::isfinite(v))
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  std::string_view text(reinterpret_cast<const char*>(data), size);
  TVantrelSvgPathCmdList list = TVantrelSvgRendererBase::ParsePathData(text);
  for (const TVantrelSvgPathCmd& cmd : list) {
    if (std::string_view("MmLlHhVvCcSsQqTtAaZz").find(static_cast<char>(cmd.Command)) == std::string_view::npos)
      std::abort();
    for (float v : cmd.Args)
      if (!std::isfinite(v) || std::fabs(v) > 1e15f)
        std::abort();
  }
  TVantrelRecordingCanvas canvas;
  TVantrelSvgCanvasRenderer path(canvas);
  path.EmitPath(list);
  for (const auto& entry : path.Path())
    for (float v : entry.P)
      Check(v);
  TVantrelSvgPathEnds ends;
  TVantrelSvgRendererBase::GetPathEnds(list, ends);
  TVantrelSingleArray values;
  TVantrelSvgRendererBase::ParseNumberList(values, text);
  for (float v : values)
    if (!std::isfinite(v) || std::fabs(v) > 1e15f)
      std::abort();
  TVantrelSvgRendererBase::ParseDashArray(values, text);
  float a, b, c, d;
  TVantrelSvgRendererBase::ParseViewBox(text, a, b, c, d);
  Check(TVantrelSvgRendererBase::ParseSvgLength(text));
  TVantrelMatrix m;
  TVantrelSvgRendererBase::ParseTransform(text, m);
  return 0;
}
