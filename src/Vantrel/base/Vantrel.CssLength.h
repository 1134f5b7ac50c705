// The length record every length-like CSS value is kept in after parsing: a
// number with a unit, a percentage, a bare number, a keyword of the
// property, a px-plus-percentage calc() result, or a min(), max() or clamp()
// expression over up to three such mixed terms; with its resolution against a
// reference size and the absolute-unit conversion at 96 px per inch.
#pragma once

#include "Vantrel/base/Vantrel.Types.h"

#include <cstdint>
#include <vector>

enum TVantrelMathKind : uint8_t { mkNone = 0, mkMin = 1, mkMax = 2, mkClamp = 3 };

struct TVantrelCssLength {
  float FValue = 0;
  float FPercent = 0;
  int32_t FKeyword = 0;
  TVantrelCssUnits FUnits = cssUnitsNone;
  bool FIsKeyword = false;
  TVantrelMathKind FMathKind = mkNone;
  int32_t FArgCount = 0;
  float FArgValue[2] = {0, 0};
  float FArgPercent[2] = {0, 0};

  static TVantrelCssLength Create(float value, TVantrelCssUnits units);
  static TVantrelCssLength CreateKeyword(int32_t index);
  // A px length when percent is 0, a percentage when px is 0, else calc.
  static TVantrelCssLength CreateCalc(float px, float percent);
  // high is 0, 1 or 2: the index of the last argument.
  static TVantrelCssLength CreateMath(TVantrelMathKind kind, const float* px, int32_t high, const float* percent);

  void SetValue(float value, TVantrelCssUnits units);
  void SetKeyword(int32_t index);

  bool IsKeyword() const { return FIsKeyword; }
  bool IsCalc() const { return FUnits == cssUnitsCalc && FMathKind == mkNone; }
  bool IsMath() const { return FMathKind != mkNone; }
  bool HasPercent() const;
  int32_t Keyword() const { return FIsKeyword ? FKeyword : 0; }
  float Value() const { return FIsKeyword ? 0 : FValue; }
  float PercentPart() const { return FPercent; }
  TVantrelCssUnits Units() const { return FUnits; }
  float CalcPercent(float base) const;
};

struct TVantrelCssSize {
  TVantrelCssLength Width, Height;
  static TVantrelCssSize Create(const TVantrelCssLength& w, const TVantrelCssLength& h) { return {w, h}; }
};

using TVantrelCssLengthList = std::vector<TVantrelCssLength>;
using TVantrelCssSizeList = std::vector<TVantrelCssSize>;

// NaN gives 0; magnitudes beyond 1e7 give +-1e7.
float ClampCssValue(float x);
// in, cm, mm, Q, pt, pc to px; false (px 0) for every other unit, px included.
bool AbsoluteToPx(float value, TVantrelCssUnits units, float& px);
