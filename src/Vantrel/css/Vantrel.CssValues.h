// Colours, positions and compound values: colours and colour functions,
// positions, background sizes and images, border values, lists of one to
// four box values and the pieces of the font shorthand. Every parser
// answers with a Boolean (or a count) and never raises.
#pragma once

#include "Vantrel/base/Vantrel.CssLength.h"
#include "Vantrel/base/Vantrel.WebColor.h"
#include "Vantrel/css/Vantrel.CssCalc.h"
#include "Vantrel/css/Vantrel.CssTokenizer.h"

#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>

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
bool ParseColorFunction(std::string_view name, const TVantrelCssTokens& arguments, TVantrelWebColor& color);
bool ParseDecorationColor(const TVantrelCssToken* token, TVantrelWebColor& color);
bool IsKeywordOf(const TVantrelCssLength& length, int32_t a, int32_t b);
bool ParseCssPosition(const TVantrelCssTokens& tokens, int32_t& index, TVantrelCssLength& x, TVantrelCssLength& y,
                      bool keywordsToPercent);
bool ParseBackgroundSize(const TVantrelCssTokens& tokens, int32_t& index, TVantrelCssSize& size);
bool ParseBackgroundPositionAndSize(const TVantrelCssTokens& tokens, int32_t& index, TVantrelCssLength& x,
                                    TVantrelCssLength& y, TVantrelCssSize& size);
bool ParseImageUrlOrNone(const TVantrelCssToken* token, std::string& url);
bool ParseBorderWidth(const TVantrelCssToken* token, TVantrelCssLength& length);
bool ParseBorderValues(const TVantrelCssTokens& tokens, TVantrelCssLength& width, int32_t& style,
                       TVantrelWebColor& color);
bool ParseLengthPair(const TVantrelCssTokens& tokens, TVantrelCssLength& first, TVantrelCssLength& second,
                     int32_t flags);
// Box lists: one to four tokens into slots 0..3; the count, or 0 on failure.
int32_t ParseLengthBox(const TVantrelCssTokens& tokens, TVantrelCssLength (&values)[4], int32_t flags,
                       std::string_view keywordList = {});
int32_t ParseKeywordBox(const TVantrelCssTokens& tokens, int32_t (&values)[4], std::string_view keywordList);
int32_t ParseColorBox(const TVantrelCssTokens& tokens, TVantrelWebColor (&values)[4]);
int32_t ParseBorderWidthBox(const TVantrelCssTokens& tokens, TVantrelCssLength (&values)[4]);
bool ParseFontWeight(const TVantrelCssToken* token, TVantrelCssLength& length);
bool ParseFontPrefix(const TVantrelCssTokens& tokens, int32_t& index, int32_t& style, int32_t& variant,
                     TVantrelCssLength& weight);
bool IsFamilyWord(const TVantrelCssToken* token);
bool ParseFontFamilyList(const TVantrelCssTokens& tokens, int32_t first, std::string& text);
bool IsBackgroundImageToken(const TVantrelCssToken* token);

namespace VantrelStyle::Detail {

// v within lo..hi; NaN becomes lo.
inline double Limit(double v, double lo, double hi)
{
  if (std::isnan(v))
    return lo;
  return v < lo ? lo : v > hi ? hi : v;
}

} // namespace VantrelStyle::Detail
