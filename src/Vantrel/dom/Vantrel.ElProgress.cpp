#include "Vantrel/dom/Vantrel.ElProgress.h"

#include "Vantrel/layout/Vantrel.RenderInput.h"

#include <algorithm>

namespace {

const TVantrelWebColor MeterGood = TVantrelWebColor::Create(84, 179, 40);
const TVantrelWebColor MeterAverage = TVantrelWebColor::Create(250, 196, 55);
const TVantrelWebColor MeterBad = TVantrelWebColor::Create(217, 83, 79);

} // namespace

std::unique_ptr<TVantrelRenderItem> TVantrelElGauge::CreateRenderItem(TVantrelRenderItem* parent)
{
  return MakeControlBox(this, parent);
}

void TVantrelElProgress::Draw(void* context, float x, float y, const TVantrelPosition* clip, TVantrelRenderItem* box)
{
  TVantrelPosition r;
  TVantrelCanvas* canvas = BeginControlDraw(*this, context, x, y, clip, box, r);
  if (!canvas)
    return;
  const float radius = r.height * 0.5f;
  DrawControlTrack(*canvas, r, radius);
  float max = ReadNumberAttr(this, "max", 1);
  if (max <= 0)
    max = 1;
  bool present = false;
  const float value = ReadNumberAttr(this, "value", 0, present);
  if (present)
    DrawControlBar(*canvas, r, value / max, radius, ControlAccentColor());
  else
    DrawProgressStripes(*canvas, r, ControlAccentColor());
}

TVantrelWebColor MeterColor(float value, float low, float high, float optimum)
{
  if (optimum < low)
    return value <= low ? MeterGood : value <= high ? MeterAverage : MeterBad;
  if (optimum > high)
    return value >= high ? MeterGood : value >= low ? MeterAverage : MeterBad;
  return low <= value && value <= high ? MeterGood : MeterAverage;
}

void TVantrelElMeter::Draw(void* context, float x, float y, const TVantrelPosition* clip, TVantrelRenderItem* box)
{
  TVantrelPosition r;
  TVantrelCanvas* canvas = BeginControlDraw(*this, context, x, y, clip, box, r);
  if (!canvas)
    return;
  const float min = ReadNumberAttr(this, "min", 0);
  const float max = std::max(min, ReadNumberAttr(this, "max", 1));
  const float value = std::clamp(ReadNumberAttr(this, "value", 0), min, max);
  const float low = std::max(std::min(ReadNumberAttr(this, "low", min), max), min);
  const float high = std::max(std::min(ReadNumberAttr(this, "high", max), max), low);
  const float optimum = std::max(std::min(ReadNumberAttr(this, "optimum", (min + max) * 0.5f), max), min);
  const float radius = r.height * 0.5f;
  DrawControlTrack(*canvas, r, radius);
  const float fraction = max > min ? (value - min) / (max - min) : 0;
  DrawControlBar(*canvas, r, fraction, radius, MeterColor(value, low, high, optimum));
}
