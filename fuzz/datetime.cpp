// fuzz-deps: mrv_Base
// The database's date texts: any input parses or is refused, and what parses
// prints back as the same text.
#include "Base/Base.DateTime.h"

#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  const std::string text(reinterpret_cast<const char*>(data), size);
  TDateTime dt = 0;
  if (TryDbTextToDateTime(text, dt)) {
    const std::string back = text.size() == 10 ? DateToDbText(dt) : DateTimeToDbText(dt);
    if (back != text)
      std::abort();
  }
  return 0;
}
