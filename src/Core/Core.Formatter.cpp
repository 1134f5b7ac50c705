/*
 * Renders MAC addresses in the style held by one shared formatter, made on first use; after
 * DoneFormatter a new call starts again with style 0.
 */
#include "Core/Core.Formatter.h"

#include <memory>

namespace {
std::unique_ptr<TFormatter> TheFormatter;
}

std::string TFormatter::FormatMAC(const THWAddr& mac) const
{
  switch (MacStyle) {
  case 1:
    return mac.ToString('-');
  case 2:
    return mac.ToString(':');
  default:
    return mac.ToString('\0');
  }
}

std::string TFormatter::SampleText() const
{
  return FormatMAC(THWAddr::Parse("DD-DD-DD-DD-DD-DD"));
}

TFormatter& Formatter()
{
  if (!TheFormatter)
    TheFormatter = std::make_unique<TFormatter>();
  return *TheFormatter;
}

void DoneFormatter()
{
  TheFormatter.reset();
}
