// The process-wide MAC text style that every list and card uses.
#pragma once

#include "NetUtil/NetUtil.h"

#include <cstdint>
#include <string>

class TFormatter {
public:
  // 0 = no separator, 1 = "-", 2 = ":"; any other value prints like 0.
  uint8_t MacStyle = 0;

  std::string FormatMAC(const THWAddr& mac) const;
  // A MAC text of typical width, for sizing a column.
  std::string SampleText() const;
};

// The process-wide formatter, created on first call.
TFormatter& Formatter();
// Frees it at program end.
void DoneFormatter();
