// Byte-string helpers shared by the CSS code and the element code: ASCII-only
// case mapping and comparison, trimming, ';'-separated keyword lists, a
// splitter that respects quotes and brackets, numeric prefixes of attribute
// values and legacy HTML colour attributes. Only the letters A-Z are ever
// changed, so UTF-8 text passes through intact. Positions are 1-based.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "Base/Base.Text.h"

// Space, line feed, carriage return, tab and form feed.
inline constexpr std::string_view CssWhitespaceChars = " \n\r\t\f";

std::string TrimChars(std::string_view text, std::string_view chars);
// The text with A-Z lowered (Base's LowerAscii). The overload taking a string
// returns the same string object when there is nothing to lower.
inline std::string AsciiLowerCase(std::string_view text)
{
  return LowerAscii(text);
}
const std::string& AsciiLowerCase(const std::string& text, std::string& storage);
inline char AsciiLowerChar(char c)
{
  return LowerAscii(c);
}
// The name is already lower case; only the text is lowered.
bool SameTextLower(std::string_view text, std::string_view lowerName);
// Position below 1 counts from the end (0 is just past the end).
bool SubStrAt(std::string_view text, int32_t pos, std::string_view sub);
bool SameAt(std::string_view text, int32_t pos, int32_t len, std::string_view name);
int32_t ListIndexOf(std::string_view name, std::string_view list, int32_t def, char sep = ';');
bool ListContains(std::string_view name, std::string_view list, char sep = ';');
// Position of the close that matches the open at pos; 0 when none.
int32_t MatchingBracketPos(std::string_view text, int32_t pos, char open, char close);
void SplitQuoted(std::string_view text, std::vector<std::string>& list, std::string_view separators,
                 std::string_view keptSeparators, std::string_view quotes);
std::string DigitPrefix(std::string_view text);
std::string NumberPrefix(std::string_view text);
// "abc" -> "#0a0b0c", "ff0000" -> "#ff0000"; anything else trimmed, unchanged.
std::string LegacyHexColor(std::string_view text);
