// Test-side JSON form of CSS tokens, component values and parsed rules, shared
// by the unit tests and the comparisons with python3-tinycss2
// (tests/Vantrel/css_tinycss2.py reads the same form).
#pragma once

#include "Vantrel/base/Vantrel.Types.h"
#include "Vantrel/css/Vantrel.CssParser.h"

#include <string>

namespace csstest {

std::string JsonString(const std::string& s);
std::string JsonNumber(float f);
std::string DumpToken(const TVantrelCssToken* t);
std::string DumpTokens(const TVantrelCssTokens& list);
// {"cv": component values of the text, "rules": the style sheet's rules, each
// with its declarations when it is a qualified rule}
std::string DumpSheet(const std::string& text);
// A colour screen environment of that view size at 96 dpi.
TVantrelMediaFeatures Screen(float width, float height, bool dark = false);

} // namespace csstest
