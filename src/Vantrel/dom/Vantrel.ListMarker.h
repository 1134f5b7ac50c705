// The text of a list marker or counter value for a list-style-type.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// The list-style-type keywords in index order.
inline constexpr std::string_view ListStyleTypeKeywords =
    "none;circle;disc;square;armenian;cjk-ideographic;decimal;decimal-leading-zero;georgian;hebrew;hiragana;"
    "hiragana-iroha;katakana;katakana-iroha;lower-alpha;lower-greek;lower-latin;lower-roman;upper-alpha;"
    "upper-latin;upper-roman";

enum : uint8_t {
  lstNone = 0,
  lstCircle = 1,
  lstDisc = 2,
  lstSquare = 3,
  lstDecimal = 6,
  lstDecimalLeadingZero = 7,
  lstLowerAlpha = 14,
  lstLowerGreek = 15,
  lstLowerLatin = 16,
  lstLowerRoman = 17,
  lstUpperAlpha = 18,
  lstUpperLatin = 19,
  lstUpperRoman = 20,
};

// Latin and Greek styles count in bijective base 26 or 24 (0 and below in
// decimal), Roman styles from 1 to 3999 (others in decimal),
// decimal-leading-zero pads one digit to two; every other style is decimal.
std::string ListMarkerText(int32_t value, uint8_t style);

// Hands ListMarkerText to the element painter, which draws list numbers with
// it (a style index outside the list is decimal).
void InitListMarkers();
