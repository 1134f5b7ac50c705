#include "Core/Core.DHCP.h"

#include "Base/Base.MainThread.h"
#include "Core/Core.DeviceList.h"
#include "General/General.Lang.h"

#include <algorithm>
#include <chrono>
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

std::string DhcpBindNote()
{
  return Lang().Translate("The DHCP monitor has no right to listen on UDP port 67, so it notices a joining device only "
                          "when the device shows up in the neighbour table. To give the program that right, run once: "
                          "sudo setcap cap_net_bind_service,cap_net_raw+ep followed by the program's path");
}

bool IsForeignRequest(const TDhcpRequest& request, const TIfList& adapters)
{
  if (request.Mac.IsZero() || request.Mac.IsGroup())
    return false;
  for (const auto& item : adapters.Items) {
    if (item->Mac.Equal(request.Mac))
      return false;
    for (uint32_t a : item->Addresses)
      if (request.Requested.AddrType == atIPv4 && a == request.Requested.V4)
        return false;
  }
  return true;
}

void TDhcpThread::TakeKnownMacs()
{
  MRV_ASSERT_MAIN_THREAD();
  for (const auto& [mac, item] : DeviceDict())
    if (item->Known)
      KnownMacs.insert(mac.ToUInt64());
}

bool TDhcpThread::IsNewMac(const THWAddr& mac) const
{
  return KnownMacs.count(mac.ToUInt64()) == 0 && !SeenMacs.Contains(mac);
}

void TDhcpThread::Report(const TIPAddr& addr, const THWAddr& mac)
{
  std::lock_guard<std::mutex> g(ReportLock);
  LastAddr = addr;
  LastMac = mac;
  // The report runs on the main thread, which alone may read the catalog:
  // it says there whether the device is a known one.
  auto known = std::make_shared<std::atomic<bool>>(false);
  if (OnNewDevice)
    Synchronize([handler = OnNewDevice, addr, mac, known] {
      MRV_ASSERT_MAIN_THREAD();
      handler(addr, mac);
      const TDeviceItem* rec = DeviceDict().Find(mac);
      known->store(rec != nullptr && rec->Known);
    });
  if (known->load())
    KnownMacs.insert(mac.ToUInt64());
  else if (KnownMacs.count(mac.ToUInt64()) == 0)
    SeenMacs.Add(mac);
}

void TDhcpThread::HandleDatagram(TByteSpan data, uint16_t sourcePort)
{
  // Only DHCP clients send from port 68; the address they ask for must lie in
  // one of this computer's subnets before it is probed, and neither it nor
  // the MAC may be the computer's own.
  TDhcpRequest req;
  if (sourcePort != kClientPort || !ParseDhcpRequest(data, req))
    return;
  if (req.Requested.IsUnspecified() || req.Mac.IsZero())
    return;
  const auto adapters = CreateIfList();
  if (!InAdapterSubnet(req.Requested, *adapters) || !IsForeignRequest(req, *adapters))
    return;
  // Each request is confirmed on its own, so that one that never answers
  // holds up no other; a request repeated while its confirmation runs
  // costs nothing.
  JoinConfirmations(false);
  const uint64_t mac = req.Mac.ToUInt64();
  for (const auto& c : Confirmations)
    if (c.Mac == mac && c.Addr == req.Requested.V4)
      return;
  if (Confirmations.size() >= MaxConfirmations)
    return;
  auto done = std::make_shared<std::atomic<bool>>(false);
  Confirmations.push_back({std::thread([this, req, done] {
                             Confirm(req);
                             done->store(true);
                           }),
                           done, mac, req.Requested.V4});
}

bool TDhcpThread::ConfirmWait(int64_t ms)
{
  std::unique_lock<std::mutex> l(ConfirmLock);
  return !ConfirmWake.wait_for(l, std::chrono::milliseconds(ms), [this] { return Terminated(); });
}

void TDhcpThread::Confirm(const TDhcpRequest& req)
{
  // Confirmed when the neighbour table holds the request's MAC for the
  // address (a ping makes the device show it); a ping answer alone could
  // come from any device that holds the address. All within 2 x Retries
  // seconds, the rounds one second apart.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(2000LL * std::max(Retries, 1));
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || !ConfirmWait(std::min<int64_t>(1000, left.count())))
      return;
    // The wake-up descriptor stays readable once the monitor is terminated:
    // a ping in its wait then ends at once instead of holding up the join.
    const auto rest =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (rest.count() > 0) {
      const std::unique_ptr<TPing> ping = PingFactory();
      ping->StopFd = WakeFd;
      TPingReply reply;
      (void)ping->Ping(req.Requested, static_cast<int>(std::min<int64_t>(1000, rest.count())), reply);
    }
    if (Terminated())
      return;
    THWAddr seen;
    if (LookupNeighbourMac(req.Requested, seen, 0) && seen.Equal(req.Mac)) {
      Report(req.Requested, req.Mac);
      return;
    }
  }
}

void TDhcpThread::JoinConfirmations(bool all)
{
  for (size_t i = 0; i < Confirmations.size();) {
    if (all || Confirmations[i].Done->load()) {
      if (Confirmations[i].Worker.joinable())
        Confirmations[i].Worker.join();
      Confirmations.erase(Confirmations.begin() + static_cast<std::ptrdiff_t>(i));
    } else {
      ++i;
    }
  }
}

void TDhcpThread::WatchTable()
{
  Map->Refresh();
  for (const auto& item : Map->Items) {
    if (Terminated())
      return;
    bool fresh;
    {
      std::lock_guard<std::mutex> g(ReportLock);
      fresh = IsNewMac(item.Mac);
    }
    if (fresh)
      Report(item.Addr, item.Mac);
  }
}
