/*
 * Builds CSS length records and resolves them to a number against a base length. The factories and
 * setters choose the form through the keyword flag, math kind and unit, and CalcPercent tests them
 * in that order, so the keyword flag outranks the rest. Results other than keywords pass through
 * ClampCssValue. AbsoluteToPx stands apart: it converts a plain number and touches no record.
 */
#include "Vantrel/base/Vantrel.CssLength.h"

#include <cmath>

TVantrelCssLength TVantrelCssLength::Create(float value, TVantrelCssUnits units)
{
  TVantrelCssLength l;
  l.FValue = value;
  l.FUnits = units;
  return l;
}

TVantrelCssLength TVantrelCssLength::CreateKeyword(int32_t index)
{
  TVantrelCssLength l;
  l.FKeyword = index;
  l.FIsKeyword = true;
  return l;
}

TVantrelCssLength TVantrelCssLength::CreateCalc(float px, float percent)
{
  // NaN compares unequal to 0, so it counts as non-zero.
  if (percent == 0)
    return Create(px, cssUnitsPx);
  if (px == 0)
    return Create(percent, cssUnitsPercentage);
  TVantrelCssLength l;
  l.FValue = px;
  l.FPercent = percent;
  l.FUnits = cssUnitsCalc;
  return l;
}

TVantrelCssLength TVantrelCssLength::CreateMath(TVantrelMathKind kind, const float* px, int32_t high,
                                                const float* percent)
{
  TVantrelCssLength l;
  // The record has room for three terms, so high is held to 0..2; px and percent must each have
  // high + 1 readable entries.
  if (high < 0)
    high = 0;
  if (high > 2)
    high = 2;
  l.FMathKind = kind;
  l.FUnits = cssUnitsCalc;
  l.FArgCount = high + 1;
  l.FValue = px[0];
  l.FPercent = percent[0];
  for (int32_t i = 1; i <= high; ++i) {
    // Term 0 sits in FValue and FPercent, so argument i goes to slot i - 1.
    l.FArgValue[i - 1] = px[i];
    l.FArgPercent[i - 1] = percent[i];
  }
  return l;
}

void TVantrelCssLength::SetValue(float value, TVantrelCssUnits units)
{
  FValue = value;
  FUnits = units;
  FPercent = 0;
  // FKeyword keeps its old index, which Keyword() hides once this flag is off.
  FIsKeyword = false;
  FMathKind = mkNone;
  FArgCount = 0;
}

void TVantrelCssLength::SetKeyword(int32_t index)
{
  FKeyword = index;
  FPercent = 0;
  FIsKeyword = true;
  FMathKind = mkNone;
  FArgCount = 0;
}

bool TVantrelCssLength::HasPercent() const
{
  if (FIsKeyword)
    return false;
  if (FMathKind != mkNone)
    return FPercent != 0 || FArgPercent[0] != 0 || FArgPercent[1] != 0;
  if (FUnits == cssUnitsPercentage)
    return true;
  return FUnits == cssUnitsCalc && FPercent != 0;
}

// The smaller of a and b; when either is NaN, b.
static float MinOf(float a, float b)
{
  return a < b ? a : b;
}
static float MaxOf(float a, float b)
{
  return a > b ? a : b;
}

float TVantrelCssLength::CalcPercent(float base) const
{
  float r;
  if (FIsKeyword)
    return 0;
  if (FMathKind != mkNone) {
    // Worked in double and narrowed once: 10px plus 50% of a base of 200 gives 110.
    auto term = [base](float px, float pc) { return float(double(px) + double(pc) * double(base) / 100.0); };
    float t1 = term(FValue, FPercent), t2 = term(FArgValue[0], FArgPercent[0]), t3 = term(FArgValue[1], FArgPercent[1]);
    switch (FMathKind) {
    case mkMin:
      r = t1;
      if (FArgCount >= 2)
        r = MinOf(r, t2);
      if (FArgCount >= 3)
        r = MinOf(r, t3);
      break;
    case mkMax:
      r = t1;
      if (FArgCount >= 2)
        r = MaxOf(r, t2);
      if (FArgCount >= 3)
        r = MaxOf(r, t3);
      break;
    default:
      // The lower bound is applied last and so wins over a smaller upper bound: terms 10, 5 and 3
      // give max(10, 3) = 10.
      r = MaxOf(t1, MinOf(t2, t3));
      break;
    }
  } else if (FUnits == cssUnitsCalc)
    r = float(double(FValue) + double(FPercent) * double(base) / 100.0);
  else if (FUnits == cssUnitsPercentage)
    r = float(double(FValue) * double(base) / 100.0);
  else
    r = FValue;
  return ClampCssValue(r);
}

float ClampCssValue(float x)
{
  // NaN fails both comparisons below, so without this test it would be returned as it is.
  if (std::isnan(x))
    return 0;
  double d = x;
  if (d > 1e7)
    return 10000000.0f;
  if (d < -1e7)
    return -10000000.0f;
  return x;
}

bool AbsoluteToPx(float value, TVantrelCssUnits units, float& px)
{
  // Scaled by 96 first, then divided by the units per inch: 12pt is 1152 / 72 = 16px.
  float v = value * 96.0f;
  switch (units) {
  case cssUnitsIn:
    px = v;
    return true;
  case cssUnitsCm:
    px = float(double(v) / 2.54);
    return true;
  case cssUnitsMm:
    px = float(double(v) / 25.4);
    return true;
  case cssUnitsQ:
    px = float(double(v) / 101.6);
    return true;
  case cssUnitsPt:
    px = v / 72.0f;
    return true;
  case cssUnitsPc:
    px = v / 6.0f;
    return true;
  default:
    px = 0;
    return false;
  }
}
