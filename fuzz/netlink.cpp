// fuzz-deps: mrv_NetUtil mrv_Base
// Answers of the kernel's routing netlink and the DNS configuration files:
// any buffer decodes into rows (or none) without reading outside it, every
// address read is of the family its message names, and names hold no NUL.
#include "NetUtil/NetUtil.Linux.h"

#include <sys/socket.h>

#include <cstdlib>
#include <string>

namespace {

class TMap : public TPhysMap {
protected:
  void DoRefresh() override {}
};

void CheckAddr(uint8_t family, const TIPAddr& a)
{
  if (a.IsUnspecified())
    return;
  if ((family == AF_INET && a.AddrType != atIPv4) || (family == AF_INET6 && a.AddrType != atIPv6) ||
      (family != AF_INET && family != AF_INET6))
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  const TBytes copy(data, data + size);
  const TByteSpan buffer(copy);
  (void)linuxnet::FirstError(buffer);
  for (const auto& l : linuxnet::ParseLinks(buffer)) {
    if (l.Name.find('\0') != std::string::npos || l.Alias.find('\0') != std::string::npos)
      std::abort();
    (void)linuxnet::IsAdapterLink(l);
  }
  for (const auto& a : linuxnet::ParseAddrs(buffer))
    CheckAddr(a.Family, a.Addr);
  for (const auto& r : linuxnet::ParseRoutes(buffer)) {
    CheckAddr(r.Family, r.Gateway);
    CheckAddr(r.Family, r.PrefSrc);
  }
  const auto neighbours = linuxnet::ParseNeighbours(buffer);
  for (const auto& n : neighbours)
    CheckAddr(n.Family, n.Addr);
  for (const TAddrType type : {atIPv4, atIPv6}) {
    TMap map;
    map.AddrType = type;
    linuxnet::AddNeighbours(map, neighbours, 100);
    for (const auto& item : map.Items)
      if (item.Addr.IsUnspecified() || item.Mac.IsZero() || item.Addr.AddrType != type)
        std::abort();
  }
  const std::string text(reinterpret_cast<const char*>(data), size);
  (void)linuxnet::ParseResolvConf(text);
  (void)linuxnet::ParseResolvedLinkServers(text);
  return 0;
}
