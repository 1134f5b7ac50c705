// fuzz-deps: mrv_NetUtil mrv_Base
// Address texts typed by the user or read from files: an IP address parses
// or is refused with the conversion error; what parses prints as text that
// parses to the same address and prints the same again, and its bytes give
// it back. A MAC address text reads as six bytes or the zero address, and
// what reads prints as text that reads back to the same bytes.
#include "NetUtil/NetUtil.h"

#include <cstdlib>
#include <string>

namespace {

void CheckIp(const std::string& text)
{
  TIPAddr a;
  if (!TIPAddr::TryParse(text, a)) {
    if (!(a == TIPAddr()))
      std::abort();
    try {
      (void)TIPAddr::Parse(text);
      std::abort();
    } catch (const EConvertError& e) {
      if (std::string(e.what()).find(text.substr(0, text.find('\0'))) == std::string::npos)
        std::abort();
    }
    return;
  }
  if (!(TIPAddr::Parse(text) == a))
    std::abort();
  const std::string shown = a.ToString();
  TIPAddr back;
  if (!TIPAddr::TryParse(shown, back) || !(back == a) || back.ToString() != shown)
    std::abort();
  if (a.ScopeId == 0 && !(TIPAddr::FromBytes(a.ToBytes()) == a))
    std::abort();
  if (a.AddrType == atIPv6) {
    const std::string host = a.ToUrlHost();
    if (host.size() < 2 || host.front() != '[' || host.back() != ']')
      std::abort();
  }
}

void CheckMac(const std::string& text)
{
  const THWAddr parsed = THWAddr::Parse(text);
  THWAddr tried;
  const bool ok = THWAddr::TryParse(text, tried);
  if (ok != THWAddr::IsValidText(text) || (ok && (tried.IsZero() || !(tried == parsed))) || (!ok && !tried.IsZero()))
    std::abort();
  for (const char delimiter : {'\0', '-', ':'}) {
    const std::string shown = parsed.ToString(delimiter);
    if (!(THWAddr::Parse(shown) == parsed))
      std::abort();
  }
  if (!(THWAddr::FromBytes(parsed.ToBytes()) == parsed))
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  if (size > 256)
    return 0;
  const std::string text(reinterpret_cast<const char*>(data), size);
  CheckIp(text);
  CheckMac(text);
  return 0;
}
