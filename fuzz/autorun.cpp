// fuzz-deps: mrv_Core mrv_Base
// The autostart entry: for any program path the entry written names that
// same program when it is read back, and any entry text is read without
// failing.
#include "Core/Core.AutoRun.h"

#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  const std::string text(reinterpret_cast<const char*>(data), size);
  (void)TAutoRunStatus::ExecProgram(text);
  if (text.empty() || text.find('\0') != std::string::npos)
    return 0;
  if (TAutoRunStatus::ExecProgram(TAutoRunStatus::EntryText(text)) != text)
    std::abort();
  return 0;
}
