#include "Vantrel/dom/Vantrel.ElProgress.h"

#include <algorithm>

namespace {

const TVantrelWebColor MeterGood = TVantrelWebColor::Create(84, 179, 40);
const TVantrelWebColor MeterAverage = TVantrelWebColor::Create(250, 196, 55);
const TVantrelWebColor MeterBad = TVantrelWebColor::Create(217, 83, 79);

} // namespace

TVantrelWebColor MeterColor(float value, float low, float high, float optimum)
{
  if (optimum < low)
    return value <= low ? MeterGood : value <= high ? MeterAverage : MeterBad;
  if (optimum > high)
    return value >= high ? MeterGood : value >= low ? MeterAverage : MeterBad;
  return low <= value && value <= high ? MeterGood : MeterAverage;
}
