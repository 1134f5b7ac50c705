#include "Core/Core.DHCP.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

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

TDhcpThread::TDhcpThread(TNewDeviceEvent onNewDevice, int32_t retries, uint16_t port)
    : OnNewDevice(std::move(onNewDevice)), Retries(retries)
{
  WakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  Socket = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (Socket >= 0) {
    const int on = 1;
    setsockopt(Socket, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    setsockopt(Socket, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    sa.sin_addr.s_addr = htonl(INADDR_ANY);
    if (bind(Socket, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
      close(Socket);
      Socket = -1;
    }
  }
  Bound = Socket >= 0;
  Map = CreatePhysMap();
  Map->AddrType = atIPv4;
  Start();
}

TDhcpThread::~TDhcpThread()
{
  TerminateAndWait();
  if (Socket >= 0)
    close(Socket);
  if (WakeFd >= 0)
    close(WakeFd);
}

void TDhcpThread::TerminatedSet()
{
  TWaitableThread::TerminatedSet();
  if (WakeFd >= 0) {
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = write(WakeFd, &one, sizeof one);
  }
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

void TDhcpThread::DoExecute()
{
  Map->Refresh();
  for (const auto& item : Map->Items)
    SeenMacs.Add(item.Mac);
  std::vector<uint8_t> buf(1500);
  while (!Terminated()) {
    if (Socket >= 0) {
      pollfd p[2] = {{Socket, POLLIN, 0}, {WakeFd, POLLIN, 0}};
      const int r = poll(p, WakeFd >= 0 ? 2 : 1, 1000);
      if (Terminated())
        break;
      if (r > 0 && (p[0].revents & POLLIN)) {
        sockaddr_in from{};
        socklen_t fromLen = sizeof from;
        const ssize_t n = recvfrom(Socket, buf.data(), buf.size(), MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &fromLen);
        if (n > 0)
          HandleDatagram(TByteSpan(buf.data(), static_cast<size_t>(n)), ntohs(from.sin_port));
      } else if (r > 0 && (p[0].revents & POLLERR)) {
        int err = 0;
        socklen_t len = sizeof err;
        getsockopt(Socket, SOL_SOCKET, SO_ERROR, &err, &len); // a pending error is cleared and ignored
      } else if (r > 0 && (p[0].revents & POLLNVAL)) {
        close(Socket); // a broken socket: later rounds only watch the table
        Socket = -1;
      }
    } else {
      Sleep(1000);
      if (Terminated())
        break;
    }
    WatchTable();
  }
}
