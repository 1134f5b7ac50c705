// Keywords, lengths, angles and URLs read from one token, and the math
// functions calc(), min(), max() and clamp() over component values, with
// the font and viewport bases of the calc context in force. Every parser
// answers with a Boolean and never raises.
#pragma once

#include "Vantrel/base/Vantrel.CssLength.h"
#include "Vantrel/css/Vantrel.CssTokenUtil.h"
#include "Vantrel/css/Vantrel.CssTokenizer.h"

#include <cstdint>
#include <string>
#include <string_view>

// Flags of ParseCssLength. A zero number is always accepted as 0 px.
enum : int32_t {
  lfLength = 1,
  lfPercent = 2,
  lfNumber = 4,
  lfInteger = 8, // numbers without fraction or exponent (allows numbers)
  lfNonNegative = 16,
};

// The unit words in the order of TVantrelCssUnits, from its value 1 on.
inline constexpr std::string_view CssUnitList =
    "%;in;cm;mm;em;ex;pt;pc;px;vw;vh;vmin;vmax;rem;ch;fr;cqw;cqh;cqi;cqb;cqmin;cqmax;q";

struct TVantrelCalcTerm {
  float Px = 0;
  float Percent = 0;
  bool IsNumber = false;
};

// The bases of font- and viewport-relative units inside calc(), min(),
// max() and clamp().
struct TVantrelCalcContext {
  float EmSize = 0, RootEmSize = 0, ExSize = 0, ChSize = 0, ViewportWidth = 0, ViewportHeight = 0;
};

// The context in force on this thread, or none. Relative units inside math
// functions fail without one.
const TVantrelCalcContext* CurrentCalcContext();
// Puts a context in force for the lifetime of the scope.
class TVantrelCalcContextScope {
public:
  explicit TVantrelCalcContextScope(const TVantrelCalcContext& context);
  ~TVantrelCalcContextScope();
  TVantrelCalcContextScope(const TVantrelCalcContextScope&) = delete;
  TVantrelCalcContextScope& operator=(const TVantrelCalcContextScope&) = delete;

private:
  const TVantrelCalcContext* Saved;
};

// Quirks mode: while a scope with the flag set lives on this thread, the
// author's declarations of the legacy length properties (width, height,
// margins, paddings, border widths, insets, font-size ...) read a bare
// number as px.
class TVantrelQuirkyLengthScope {
public:
  // Whether a scope with the flag set is in force on this thread.
  static bool InForce();
  explicit TVantrelQuirkyLengthScope(bool quirks);
  ~TVantrelQuirkyLengthScope();
  TVantrelQuirkyLengthScope(const TVantrelQuirkyLengthScope&) = delete;
  TVantrelQuirkyLengthScope& operator=(const TVantrelQuirkyLengthScope&) = delete;

private:
  bool Saved;
};

float ClampMagnitude(double x, double limit);
bool ParseCssKeyword(const TVantrelCssToken* token, int32_t& index, std::string_view keywordList, int32_t base = 0);
bool ParseCssLength(const TVantrelCssToken* token, TVantrelCssLength& length, int32_t flags,
                    std::string_view keywordList = {});
bool EvaluateCalc(const TVantrelCssTokens& tokens, bool nonNegative, bool allowNumber, TVantrelCssLength& length);
bool IsMathFunctionName(std::string_view name);
bool EvaluateMathFunction(std::string_view name, const TVantrelCssTokens& tokens, TVantrelCssLength& length);
bool ParseCssAngle(const TVantrelCssToken* token, float& degrees, bool allowPercent);
// The URL as text; nothing is opened or fetched here.
bool ParseCssUrl(const TVantrelCssToken* token, std::string& url);

namespace VantrelStyle::Detail {

// While it lives, the property's value reads a bare number as px where
// quirks mode lets it (TVantrelQuirkyLengthScope in force and a legacy
// length property). The flag stays local to this unit's source, where
// ParseCssLength reads it.
class TQuirkyPropertyScope {
public:
  explicit TQuirkyPropertyScope(int32_t id);
  ~TQuirkyPropertyScope();
  TQuirkyPropertyScope(const TQuirkyPropertyScope&) = delete;
  TQuirkyPropertyScope& operator=(const TQuirkyPropertyScope&) = delete;

private:
  bool Saved;
};

} // namespace VantrelStyle::Detail
