/*
 * Turns a list item's number into its marker text. ListMarkerText picks one of three writers by
 * style: plain decimal, letters of an alphabet, or Roman numerals. The letter and Roman writers
 * fall back to decimal for numbers they cannot express. InitListMarkers registers this conversion
 * with TVantrelHtmlTag, so it has to run before that hook is used.
 */
#include "Vantrel/dom/Vantrel.ListMarker.h"

#include "Base/Base.Utf8.h"
#include "Vantrel/dom/Vantrel.HtmlTag.h"

#include <charconv>

namespace {

std::string Decimal(int32_t value)
{
  // The longest value, -2147483648, takes 11 characters, so to_chars always has room and its error
  // code needs no check.
  char buf[16];
  auto res = std::to_chars(buf, buf + sizeof buf, value);
  return std::string(buf, res.ptr);
}

// Bijective numbering: letters[0] is digit 1.
std::string Alphabetic(int32_t value, const char32_t* letters, int32_t base)
{
  if (value < 1)
    return Decimal(value);
  std::u32string digits;
  int64_t n = value;
  // Digits come out last first, hence the insert at the front. For 28 in base 26: digit 1 gives b
  // and n becomes 1, then digit 0 gives a and n becomes 0, so the text is "ab".
  while (n > 0) {
    const int64_t digit = (n - 1) % base;
    digits.insert(digits.begin(), letters[digit]);
    n = (n - digit) / base;
  }
  std::string text;
  for (char32_t cp : digits)
    AppendUtf8(text, cp);
  return text;
}

std::string Roman(int32_t value, bool upper)
{
  if (value < 1 || value > 3999)
    return Decimal(value);
  static const int32_t values[13] = {1000, 900, 500, 400, 100, 90, 50, 40, 10, 9, 5, 4, 1};
  static const char* const lower[13] = {"m", "cm", "d", "cd", "c", "xc", "l", "xl", "x", "ix", "v", "iv", "i"};
  static const char* const upperNames[13] = {"M", "CM", "D", "CD", "C", "XC", "L", "XL", "X", "IX", "V", "IV", "I"};
  std::string text;
  // The largest value that fits is taken first, with pairs such as 900 ahead of 500. So 1994 gives
  // m, cm, xc, iv.
  for (int i = 0; i < 13; ++i)
    while (value >= values[i]) {
      text += upper ? upperNames[i] : lower[i];
      value -= values[i];
    }
  return text;
}

constexpr char32_t LowerLatin[] = U"abcdefghijklmnopqrstuvwxyz";
constexpr char32_t UpperLatin[] = U"ABCDEFGHIJKLMNOPQRSTUVWXYZ";
// Alpha to rho, sigma to omega: the final sigma is left out.
constexpr char32_t Greek[] = U"\u03B1\u03B2\u03B3\u03B4\u03B5\u03B6\u03B7\u03B8\u03B9\u03BA\u03BB\u03BC\u03BD\u03BE"
                             U"\u03BF\u03C0\u03C1\u03C3\u03C4\u03C5\u03C6\u03C7\u03C8\u03C9";

} // namespace

std::string ListMarkerText(int32_t value, uint8_t style)
{
  switch (style) {
  case lstDecimalLeadingZero: {
    std::string text = Decimal(value);
    // The sign counts as a character: 5 becomes "05" but -5 stays "-5".
    return text.size() == 1 ? "0" + text : text;
  }
  case lstLowerAlpha:
  case lstLowerLatin:
    return Alphabetic(value, LowerLatin, 26);
  case lstUpperAlpha:
  case lstUpperLatin:
    return Alphabetic(value, UpperLatin, 26);
  case lstLowerGreek:
    return Alphabetic(value, Greek, 24);
  case lstLowerRoman:
    return Roman(value, false);
  case lstUpperRoman:
    return Roman(value, true);
  default:
    return Decimal(value);
  }
}

void InitListMarkers()
{
  // The range is checked before narrowing to eight bits; otherwise 263 would wrap to 7 and select
  // the leading-zero style.
  TVantrelHtmlTag::SetMarkerTextFunc([](int32_t value, int32_t style) {
    return ListMarkerText(value, style >= 0 && style <= lstUpperRoman ? static_cast<uint8_t>(style)
                                                                      : static_cast<uint8_t>(lstDecimal));
  });
}
