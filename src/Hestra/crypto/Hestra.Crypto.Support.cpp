/*
 * Builds a std::string from printf-style arguments by measuring first and writing second.
 */
#include "Hestra/crypto/Hestra.Crypto.Support.h"

#include <cstdarg>
#include <cstdio>
#include <vector>

std::string HestraCryptoFormat(const char* Format, ...)
{
  va_list args;
  va_start(args, Format);
  va_list copy;
  va_copy(copy, args);
  // Measuring uses up its argument list, hence the copy; n leaves out the terminating zero.
  int n = std::vsnprintf(nullptr, 0, Format, copy);
  va_end(copy);
  std::string out;
  if (n > 0) {
    std::vector<char> buf(static_cast<size_t>(n) + 1);
    std::vsnprintf(buf.data(), buf.size(), Format, args);
    out.assign(buf.data(), static_cast<size_t>(n));
  }
  va_end(args);
  return out;
}
