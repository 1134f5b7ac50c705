// fuzz-deps: mrv_Vantrel mrv_Base
// The CSS image value parser: every component value of any text parses
// without fault; every gradient it accepts keeps the invariants the layers
// rely on (a known kind, at least two colour stops, stops first and last, no
// two hints in a row, conic entries by angle and the others by position),
// and resolves into gradient layers whose colour points never decrease.
#include "Vantrel/canvas/Vantrel.GradientLayer.h"
#include "Vantrel/css/Vantrel.CssImage.h"
#include "Vantrel/css/Vantrel.CssParser.h"
#include "Vantrel/css/Vantrel.Gradient.h"

#include <cstdlib>
#include <string>

namespace {

void Check(const TVantrelGradient& g)
{
  if (!IsGradientFunction(g.Kind) || g.Stops.size() < 2 || g.Stops.front().IsHint || g.Stops.back().IsHint)
    std::abort();
  for (size_t i = 0; i < g.Stops.size(); ++i) {
    const TVantrelGradientColorStop& s = g.Stops[i];
    if (i > 0 && s.IsHint && g.Stops[i - 1].IsHint)
      std::abort();
    if (g.IsConic() ? s.HasPosition : s.HasAngle)
      std::abort();
    if (s.IsHint && !(s.HasPosition || s.HasAngle))
      std::abort();
  }
}

void CheckPoints(const TVantrelColorPoints& pts)
{
  if (pts.size() > 1048576 + 2)
    std::abort();
  for (size_t i = 1; i < pts.size(); ++i)
    if (pts[i].Offset < pts[i - 1].Offset)
      std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  const std::string text(reinterpret_cast<const char*>(data), size);
  TVantrelCssTokenList list = TVantrelCssParser::ParseText(text, cpfNest | cpfFilterWhitespace);
  for (const TVantrelCssToken* t : list) {
    std::unique_ptr<TVantrelImage> img = ParseImageValue(t);
    if (!img || img->Kind != ikGradient)
      continue;
    if (!img->Gradient)
      std::abort();
    Check(*img->Gradient);
    const TVantrelPosition box = TVantrelPosition::Create(3, 4, 120, 80);
    if (auto l = BuildLinearGradientLayer(*img->Gradient, box, TVantrelWebColor::Black()))
      CheckPoints(l->Points);
    if (auto l = BuildRadialGradientLayer(*img->Gradient, box, TVantrelWebColor::Black()))
      CheckPoints(l->Points);
    if (auto l = BuildConicGradientLayer(*img->Gradient, box, TVantrelWebColor::Black()))
      CheckPoints(l->Points);
  }
  return 0;
}
