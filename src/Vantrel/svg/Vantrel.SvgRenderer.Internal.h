// Character tests that more than one part of the SVG renderer reads with
// (numbers, lengths and path data; font shorthands and colours).
#pragma once

namespace VantrelSvg {

inline bool IsDigit(char c)
{
  return c >= '0' && c <= '9';
}

} // namespace VantrelSvg
