// Small helpers of the protocol tests: hex fixtures.
#pragma once

#include "Base/Base.Types.h"

#include <cctype>
#include <string>

namespace prototest {

// Hex digits to bytes; anything that is not a hex digit is skipped.
inline TBytes Hex(const std::string& h)
{
  TBytes out;
  std::string digits;
  for (char c : h)
    if (std::isxdigit(static_cast<unsigned char>(c)))
      digits += c;
  for (size_t i = 0; i + 1 < digits.size(); i += 2)
    out.push_back(static_cast<uint8_t>(std::stoi(digits.substr(i, 2), nullptr, 16)));
  return out;
}

inline std::string ToHex(const TBytes& b)
{
  static const char* d = "0123456789abcdef";
  std::string s;
  for (uint8_t x : b) {
    s += d[x >> 4];
    s += d[x & 15];
  }
  return s;
}

} // namespace prototest
