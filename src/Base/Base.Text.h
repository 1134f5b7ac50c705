// Text helpers shared by every library: the general conversion error, ASCII
// trimming, case and hexadecimal digits, HTML escaping, Unicode
// lower-casing and the natural order of texts.
#pragma once

#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

// The general conversion error of text and byte conversions.
class EConvertError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// Removes characters below 33 (spaces and control characters) from both ends.
std::string TrimAscii(std::string_view text);
// The same without a copy: the view of text that remains.
std::string_view TrimAsciiView(std::string_view text) noexcept;
// A-Z to a-z; every other byte unchanged.
inline char LowerAscii(char c)
{
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}
std::string LowerAscii(std::string_view text);
void LowerAsciiInPlace(std::string& text) noexcept;
// ASCII case-insensitive equality (only A-Z fold).
bool SameTextAscii(std::string_view a, std::string_view b);
// ASCII case-insensitive order: negative, zero or positive.
int CompareTextAscii(std::string_view a, std::string_view b) noexcept;
// 0..15 for a hex digit, -1 otherwise.
int HexDigitValue(char c) noexcept;

// Two lower-case hex digits a byte, no separator.
std::string BytesToLowerHex(std::span<const uint8_t> bytes);

// & < > and " as character references; with apostrophe also '.
std::string HtmlEscape(std::string_view text, bool apostrophe = false);

// Lower-case of every character by the Unicode simple mapping, no
// language rule. Text that is not well-formed UTF-8 has only A-Z lowered.
std::string UnicodeLowerCase(const std::string& utf8);
// Upper-case the same way.
std::string UnicodeUpperCase(const std::string& utf8);
// Natural order: runs of digits compare by value, the rest without regard
// to case. Negative, zero or positive.
int32_t CompareNatural(const std::string& a, const std::string& b);
