// The shorthands: each declaration of one (background, border, font, flex,
// margin, ...) stored as the values of its longhands in a declared style.
// The store's own parts, behind TVantrelStyle::ParseProperty.
#pragma once

#include "Vantrel/base/Vantrel.CssLength.h"
#include "Vantrel/base/Vantrel.WebColor.h"
#include "Vantrel/css/Vantrel.CssTokenizer.h"

#include <cstdint>
#include <string>

class TVantrelStyle;

namespace VantrelStyle::Detail {

// True when the id is a shorthand (or an internal longhand no declaration
// sets), whether or not its value was valid.
bool ParseShorthand(TVantrelStyle& target, int32_t id, const TVantrelCssTokens& tokens, const std::string& baseUrl,
                    bool important);
// One to four box values into the four sides from firstId on (top, right,
// bottom, left), the missing ones copied from their opposite sides.
void StoreBoxLengths(TVantrelStyle& target, int32_t firstId, const TVantrelCssLength (&values)[4], int32_t count,
                     bool important);
void StoreBoxIntegers(TVantrelStyle& target, int32_t firstId, const int32_t (&values)[4], int32_t count,
                      bool important);
void StoreBoxColors(TVantrelStyle& target, int32_t firstId, const TVantrelWebColor (&values)[4], int32_t count,
                    bool important);

} // namespace VantrelStyle::Detail
