// Declared CSS values: the parsers that turn component values (white space
// already removed) into lengths, angles, URLs, colours, positions, sizes,
// border values, box lists and the pieces of the font shorthand. Every
// parser answers with a Boolean (or a count) and never raises; on failure
// the declaration that asked is dropped.
#pragma once

#include "Vantrel/Vantrel.CssLength.h"
#include "Vantrel/Vantrel.CssParser.h"
#include "Vantrel/Vantrel.WebColor.h"

#include <cstdint>
#include <string>
#include <string_view>

// ---- Lengths and calc ----

// Flags of ParseCssLength. A zero number is always accepted as 0 px.
enum : int32_t {
  lfLength = 1,
  lfPercent = 2,
  lfNumber = 4,
  lfInteger = 8, // numbers without fraction or exponent (allows numbers)
  lfNonNegative = 16,
};

// The unit words in the order of TVantrelCssUnits, from its value 1 on.
inline constexpr std::string_view CssUnitList = "%;in;cm;mm;em;ex;pt;pc;px;vw;vh;vmin;vmax;rem;ch;fr;cqw;cqh;cqi;cqb;cqmin;cqmax";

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

TVantrelCssToken* TokenAtOrNil(const TVantrelCssTokenList& list, int32_t index);
std::string TokenKeyword(const TVantrelCssToken* token);
// The character of a delimiter token of 1 to 127, else '\0'.
char DelimChar(const TVantrelCssToken* token);
float ClampMagnitude(double x, double limit);
bool ParseCssKeyword(const TVantrelCssToken* token, int32_t& index, std::string_view keywordList, int32_t base = 0);
bool ParseCssLength(const TVantrelCssToken* token, TVantrelCssLength& length, int32_t flags,
                    std::string_view keywordList = {});
bool EvaluateCalc(const TVantrelCssTokenList& tokens, bool nonNegative, bool allowNumber, TVantrelCssLength& length);
bool IsMathFunctionName(std::string_view name);
bool EvaluateMathFunction(std::string_view name, const TVantrelCssTokenList& tokens, TVantrelCssLength& length);
bool ParseCssAngle(const TVantrelCssToken* token, float& degrees, bool allowPercent);
// The URL as text; nothing is opened or fetched here.
bool ParseCssUrl(const TVantrelCssToken* token, std::string& url);

// ---- Colours, positions and compound values ----

// Keyword indexes of a position.
enum : int32_t { pkLeft = 0, pkRight = 1, pkTop = 2, pkBottom = 3, pkCenter = 4 };
inline constexpr std::string_view CssPositionKeywords = "left;right;top;bottom;center";
inline constexpr std::string_view CssBorderStyleKeywords =
    "none;hidden;dotted;dashed;solid;double;groove;ridge;inset;outset";
inline constexpr std::string_view CssFontWeightKeywords = "normal;bold;bolder;lighter";
inline constexpr std::string_view CssFontStyleKeywords = "normal;italic";
inline constexpr std::string_view CssFontVariantKeywords =
    "normal;small-caps;all-small-caps;petite-caps;all-petite-caps;unicase;titling-caps";
// Background-size keywords: auto 0, cover 1, contain 2.
inline constexpr std::string_view CssBackgroundSizeKeywords = "auto;cover;contain";

bool ParseCssColor(const TVantrelCssToken* token, TVantrelWebColor& color);
bool ParseColorFunction(std::string_view name, const TVantrelCssTokenList& arguments, TVantrelWebColor& color);
bool ParseDecorationColor(const TVantrelCssToken* token, TVantrelWebColor& color);
bool IsKeywordOf(const TVantrelCssLength& length, int32_t a, int32_t b);
bool ParseCssPosition(const TVantrelCssTokenList& tokens, int32_t& index, TVantrelCssLength& x, TVantrelCssLength& y,
                      bool keywordsToPercent);
bool ParseBackgroundSize(const TVantrelCssTokenList& tokens, int32_t& index, TVantrelCssSize& size);
bool ParseBackgroundPositionAndSize(const TVantrelCssTokenList& tokens, int32_t& index, TVantrelCssLength& x,
                                    TVantrelCssLength& y, TVantrelCssSize& size);
bool ParseImageUrlOrNone(const TVantrelCssToken* token, std::string& url);
bool ParseBorderWidth(const TVantrelCssToken* token, TVantrelCssLength& length);
bool ParseBorderValues(const TVantrelCssTokenList& tokens, TVantrelCssLength& width, int32_t& style,
                       TVantrelWebColor& color);
bool ParseLengthPair(const TVantrelCssTokenList& tokens, TVantrelCssLength& first, TVantrelCssLength& second,
                     int32_t flags);
// Box lists: one to four tokens into slots 0..3; the count, or 0 on failure.
int32_t ParseLengthBox(const TVantrelCssTokenList& tokens, TVantrelCssLength (&values)[4], int32_t flags,
                       std::string_view keywordList = {});
int32_t ParseKeywordBox(const TVantrelCssTokenList& tokens, int32_t (&values)[4], std::string_view keywordList);
int32_t ParseColorBox(const TVantrelCssTokenList& tokens, TVantrelWebColor (&values)[4]);
int32_t ParseBorderWidthBox(const TVantrelCssTokenList& tokens, TVantrelCssLength (&values)[4]);
bool ParseFontWeight(const TVantrelCssToken* token, TVantrelCssLength& length);
bool ParseFontPrefix(const TVantrelCssTokenList& tokens, int32_t& index, int32_t& style, int32_t& variant,
                     TVantrelCssLength& weight);
bool IsFamilyWord(const TVantrelCssToken* token);
bool ParseFontFamilyList(const TVantrelCssTokenList& tokens, int32_t first, std::string& text);
