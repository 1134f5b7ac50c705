// fuzz-deps: mrv_Vantrel mrv_Base
// Whole SVG documents: any text loads or is refused without fault, in
// either theme; a loaded document has a positive intrinsic size and draws
// on the recording canvas leaving every saved transform and layer closed,
// also at a later animation time; the next change never lies in the past.
#include "Vantrel/canvas/Vantrel.Canvas.Recording.h"
#include "Vantrel/svg/Vantrel.SvgRenderer.Canvas.h"

#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  const std::string text(reinterpret_cast<const char*>(data), size);
  IsSvgText(text);
  TVantrelRecordingCanvas canvas;
  TVantrelSvgCanvasRenderer r(canvas);
  r.DarkTheme = size > 0 && (data[0] & 1);
  float w = 0, h = 0;
  if (!r.LoadFromText(text, w, h))
    return 0;
  if (!(w > 0 && h > 0))
    std::abort();
  r.Draw(0, 0, 64, 64);
  if (canvas.TransformDepth() != 0 || canvas.LayerDepth() != 0)
    std::abort();
  if (r.HasAnimations()) {
    const double t = (size % 97) * 0.173;
    r.SetAnimationTime(t);
    r.Draw(0, 0, 64, 64);
    if (canvas.TransformDepth() != 0 || canvas.LayerDepth() != 0)
      std::abort();
    const double next = r.CreateTimeline()->NextChangeTime(t);
    if (!(next >= t))
      std::abort();
  }
  return 0;
}
