// fuzz-deps: mrv_AppInstance mrv_Base
// The command line a later instance sends: any message splits into lines
// without line breaks, and lines encode into a message that splits back
// into the same lines.
#include "AppInstance/AppInstance.h"

#include <cstdlib>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::vector<std::string> lines = DecodeParams(text);
  for (const auto& l : lines) {
    if (l.find_first_of("\r\n") != std::string::npos)
      std::abort();
    (void)IsRestartSwitch(l);
  }
  if (DecodeParams(EncodeParams(lines)) != lines)
    std::abort();
  return 0;
}
