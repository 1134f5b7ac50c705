// fuzz-deps: mrv_Core mrv_Base
// The user's own scan ranges: any line either gives a list of valid ranges or
// is refused naming the item at fault, keeping the items before it. A list
// that reads writes out as text that reads back to the same ranges, and the
// addresses a scan queues lie inside them (none beyond the address cap).
#include "Core/Core.Common.h"
#include "Core/Core.CustomRange.h"

#include <arpa/inet.h>

#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  if (size > 512)
    return 0;
  const std::string text(reinterpret_cast<const char*>(data), size);
  TCustomRange list;
  try {
    list.SetText(text);
  } catch (const EFormattedError& e) {
    // The message names the item, which may hold a NUL that ends what().
    if (text.find('\0') == std::string::npos && std::string(e.what()).find("is not a valid range") == std::string::npos)
      std::abort();
    for (const auto& item : list)
      if (!item.Range.IsValid())
        std::abort();
    return 0;
  }
  for (const auto& item : list)
    if (!item.Range.IsValid() || item.Text.empty())
      std::abort();
  TCustomRange again;
  again.SetText(list.GetText());
  if (again.size() != list.size())
    std::abort();
  for (size_t i = 0; i < list.size(); ++i)
    if (!(again[i].Range.First == list[i].Range.First) || !(again[i].Range.Last == list[i].Range.Last))
      std::abort();
  if (list.AddressCount() < 0)
    std::abort();
  uint64_t v4 = 0;
  for (const auto& item : list)
    if (item.Range.First.AddrType == atIPv4 && item.Range.Last.AddrType == atIPv4)
      v4 += uint64_t(ntohl(item.Range.Last.V4)) - ntohl(item.Range.First.V4) + 1;
  if (list.AddressCount() > MaxCustomRangeAddresses) {
    std::vector<TIPAddr> queued;
    try {
      list.AppendScanAddresses(queued);
      std::abort();
    } catch (const EFormattedError&) {
    }
    if (!queued.empty())
      std::abort();
  } else if (v4 <= 1 << 16) {
    std::vector<TIPAddr> queued;
    list.AppendScanAddresses(queued);
    if (queued.size() > v4)
      std::abort();
    for (const auto& a : queued) {
      bool inside = false;
      for (const auto& item : list)
        inside = inside || a.InRange(item.Range.First, item.Range.Last);
      if (!inside)
        std::abort();
    }
  }
  return 0;
}
