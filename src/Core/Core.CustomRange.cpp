/*
 * Turns the user's range text into the single addresses of a scan. SetText splits the text and has
 * ParseItem read each item; AppendScanAddresses checks the total of AddressCount against the cap
 * and only then expands the IPv4 items. IPv4 values are stored in network order, so they are
 * converted to host order for arithmetic and back for output. AppendSubnetAddresses expands one
 * subnet in the same way, without the list or the cap.
 */
#include "Core/Core.CustomRange.h"

#include "Base/Base.Text.h"

#include "Core/Core.Common.h"
#include "General/General.Lang.h"

namespace {

std::string _(const std::string& text)
{
  return Lang().Translate(text);
}

// Empty parts are kept, so the number of parts is the number of separators plus one. ParseItem
// relies on this to refuse an item with two dashes.
std::vector<std::string> SplitAt(const std::string& s, char sep)
{
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    const size_t at = s.find(sep, start);
    parts.push_back(s.substr(start, at == std::string::npos ? std::string::npos : at - start));
    if (at == std::string::npos)
      return parts;
    start = at + 1;
  }
}

uint32_t Low32(const TIPAddr& a)
{
  return a.AddrType == atIPv4 ? NetworkToHost32(a.V4) : a.V6.DWord(3);
}

bool ReadPrefixLength(const std::string& text, int& out)
{
  const std::string s = TrimAscii(text);
  // Nine digits at most keep the value within an int, so the loop cannot overflow; the caller
  // checks the range.
  if (s.empty() || s.size() > 9)
    return false;
  int v = 0;
  for (char c : s) {
    if (c < '0' || c > '9')
      return false;
    v = v * 10 + (c - '0');
  }
  out = v;
  return true;
}

} // namespace

TIPAddrPair TCustomRange::ParseItem(const std::string& item)
{
  TIPAddrPair range;
  bool ok = false;
  try {
    // The slash alone decides the form; an item that has one is never split at a dash.
    if (item.find('/') == std::string::npos) {
      const auto pieces = SplitAt(item, '-');
      if (pieces.size() == 2) {
        range = TIPAddrPair::FromAddrs(TIPAddr::Parse(pieces[0]), TIPAddr::Parse(pieces[1]));
        ok = true;
      }
    } else {
      const auto pieces = SplitAt(item, '/');
      int length = 0;
      if (pieces.size() == 2 && ReadPrefixLength(pieces[1], length)) {
        const TIPAddr addr = TIPAddr::Parse(pieces[0]);
        uint32_t first, last;
        if (addr.AddrType == atIPv4 && length >= 1 && length <= 32 &&
            MaskToRange(addr.V4, PrefixToMask(length), first, last)) {
          range = TIPAddrPair::FromV4(first, last);
          ok = true;
        }
      }
    }
  } catch (const std::exception&) {
    ok = false;
  }
  if (!ok || !range.IsValid())
    throw EFormattedError(_("%s is not a valid range"), {item});
  return range;
}

void TCustomRange::SetText(const std::string& text)
{
  clear();
  for (const auto& part : SplitAt(text, ',')) {
    const std::string item = TrimAscii(part);
    // Empty parts are skipped, so a trailing or doubled comma does no harm.
    if (item.empty())
      continue;
    TCustomRangeItem entry;
    entry.Text = item;
    entry.Range = ParseItem(item);
    push_back(entry);
  }
}

std::string TCustomRange::GetText() const
{
  std::string r;
  for (const auto& item : *this)
    r += (r.empty() ? "" : ", ") + item.Text;
  return r;
}

int64_t TCustomRange::AddressCount() const
{
  int64_t count = 0;
  for (const auto& item : *this) {
    if (!item.Range.IsValid())
      continue;
    // In 64 bits the full IPv4 range counts 4294967296 without wrapping; the + 1 is there because
    // both ends belong to the range.
    const int64_t n = int64_t(Low32(item.Range.Last)) - int64_t(Low32(item.Range.First)) + 1;
    if (n > 0)
      count += n;
  }
  return count;
}

void TCustomRange::AppendScanAddresses(std::vector<TIPAddr>& out) const
{
  // The cap the settings dialog applies, also for a text that never passed
  // it (a stored setting): nothing is queued beyond it.
  if (AddressCount() > MaxCustomRangeAddresses)
    throw EFormattedError(_("The IP address range is too large"), {});
  for (const auto& item : *this) {
    const TIPAddrPair& r = item.Range;
    if (r.First.AddrType != atIPv4 || r.Last.AddrType != atIPv4 || !r.IsValid())
      continue;
    uint64_t first = NetworkToHost32(r.First.V4), last = NetworkToHost32(r.Last.V4);
    // An "address/prefix" item leaves out its own network and broadcast
    // address (a /31 or /32 has none); a "first-last" item keeps every
    // address typed.
    if (item.Text.find('/') != std::string::npos && last - first >= 3) {
      ++first;
      --last;
    }
    for (uint64_t h = first; h <= last; ++h)
      out.push_back(TIPAddr::FromV4(HostToNetwork32(static_cast<uint32_t>(h))));
  }
}

std::string CustomRangeHint()
{
  return _("Devices behind a router are not listed: a device is known by its MAC address, which is seen only for "
           "hosts on the local network");
}

void AppendSubnetAddresses(uint32_t addr, uint32_t mask, std::vector<TIPAddr>& out)
{
  uint32_t first, last;
  if (!MaskToRange(addr, mask, first, last))
    return;
  uint64_t lo = NetworkToHost32(first), hi = NetworkToHost32(last);
  if (hi - lo >= 3) { // the subnet's own network and broadcast address
    ++lo;
    --hi;
  }
  for (uint64_t h = lo; h <= hi; ++h)
    out.push_back(TIPAddr::FromV4(HostToNetwork32(static_cast<uint32_t>(h))));
}
