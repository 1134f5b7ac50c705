// fuzz-deps: mrv_Core mrv_Vantrel mrv_Base
// Names that come from the network (NetBIOS, DNS, SNMP, web titles): what
// is kept is well-formed UTF-8 without control characters, doubled or outer
// spaces or bidirectional formatting controls, within the size limit, and
// cleaning it again changes nothing. A page's title is at most 32
// characters (its character references decoded), trimmed.
#include "Core/Core.ThreadPool.h"
#include "Vantrel/base/Vantrel.Unicode.h"

#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::string safe = SafeDeviceName(text);
  if (safe.size() > MaxDeviceNameBytes || !IsValidUtf8(safe) || SafeDeviceName(safe) != safe ||
      safe.find("  ") != std::string::npos || (!safe.empty() && (safe.front() == ' ' || safe.back() == ' ')))
    std::abort();
  for (int32_t pos = 1; pos <= static_cast<int32_t>(safe.size());) {
    const uint32_t cp = Utf8NextCodePoint(safe, pos);
    if (cp < 0x20 || cp == 0x7F || (cp >= 0x80 && cp <= 0x9F) || cp == 0x2028 || cp == 0x2029 ||
        (cp >= 0x202A && cp <= 0x202E) || (cp >= 0x2066 && cp <= 0x2069) || cp == 0x200E || cp == 0x200F ||
        cp == 0xFEFF)
      std::abort();
  }
  const std::string title = ExtractTitle(text);
  if (title.size() > 32 * 4 || !IsValidUtf8(title) ||
      (!title.empty() && (static_cast<uint8_t>(title.front()) <= ' ' || static_cast<uint8_t>(title.back()) <= ' ')))
    std::abort();
  (void)DnsNameForDisplay(text);
  (void)SafeDeviceName(DnsNameForDisplay(text));
  return 0;
}
