#include "Core/Core.DHCP.h"

#include <cstring>

namespace {
constexpr uint16_t kClientPort = 68;
constexpr size_t kFixedPart = 236;
constexpr uint8_t kCookie[4] = {0x63, 0x82, 0x53, 0x63};
} // namespace

bool ParseDhcpRequest(TByteSpan data, TDhcpRequest& out)
{
  out = TDhcpRequest();
  if (data.size() < kFixedPart + 4)
    return false;
  if (data[0] != 1 || data[1] != 1) // boot request, Ethernet
    return false;
  const size_t hlen = std::min<size_t>(data[2], 6);
  uint32_t ciaddr;
  std::memcpy(&ciaddr, data.data() + 12, 4);
  THWAddr mac = THWAddr::FromBytes(data.subspan(28, hlen));
  if (std::memcmp(data.data() + kFixedPart, kCookie, 4) != 0)
    return false;
  uint32_t requested = ciaddr;
  size_t i = kFixedPart + 4;
  while (i < data.size()) {
    const uint8_t code = data[i++];
    if (code == 0)
      continue;
    if (code == 255)
      break;
    if (i >= data.size())
      return false;
    const size_t len = data[i++];
    if (len > data.size() - i)
      return false;
    if (code == 50) {
      if (len != 4)
        return false;
      std::memcpy(&requested, data.data() + i, 4);
    } else if (code == 53) {
      if (len != 1 || data[i] != 3)
        return false;
    }
    i += len;
  }
  out.Requested = TIPAddr::FromV4(requested);
  out.Mac = mac;
  return true;
}

bool InAdapterSubnet(const TIPAddr& addr, const TIfList& adapters)
{
  if (addr.AddrType != atIPv4 || addr.IsUnspecified())
    return false;
  for (const auto& item : adapters.Items) {
    const size_t n = std::min(item->Addresses.size(), item->Masks.size());
    for (size_t i = 0; i < n; ++i)
      if (item->Masks[i] != 0 && (item->Addresses[i] & item->Masks[i]) == (addr.V4 & item->Masks[i]))
        return true;
  }
  return false;
}

void TBoundedMacSet::Add(const THWAddr& mac)
{
  const uint64_t key = mac.ToUInt64();
  if (!Set.insert(key).second)
    return;
  Order.push_back(key);
  while (Order.size() > Capacity) {
    Set.erase(Order.front());
    Order.pop_front();
  }
}

void TDhcpThread::Report(const TIPAddr& addr, const THWAddr& mac)
{
  LastAddr = addr;
  LastMac = mac;
  SeenMacs.Add(mac);
  if (OnNewDevice)
    Synchronize([handler = OnNewDevice, addr, mac] { handler(addr, mac); });
}

void TDhcpThread::HandleDatagram(TByteSpan data, uint16_t sourcePort)
{
  // Only DHCP clients send from port 68; the address they ask for must lie in
  // one of this computer's subnets before it is probed.
  TDhcpRequest req;
  if (sourcePort != kClientPort || !ParseDhcpRequest(data, req))
    return;
  if (req.Requested.IsUnspecified() || req.Mac.IsZero())
    return;
  if (!InAdapterSubnet(req.Requested, *CreateIfList()))
    return;
  for (int32_t round = 0; round < 2 * Retries; ++round) {
    if (Terminated())
      return;
    if (Sleep(1000) || Terminated())
      continue; // woken: the next test ends the rounds
    int32_t rtt;
    THWAddr seen;
    if (PingHost(req.Requested, 1000, rtt) || (LookupNeighbourMac(req.Requested, seen, 0) && seen.Equal(req.Mac))) {
      Report(req.Requested, req.Mac);
      return;
    }
  }
}

void TDhcpThread::WatchTable()
{
  Map->Refresh();
  for (const auto& item : Map->Items) {
    if (Terminated())
      return;
    if (!SeenMacs.Contains(item.Mac))
      Report(item.Addr, item.Mac);
  }
}

