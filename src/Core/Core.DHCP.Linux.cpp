// The DHCP monitor's listener on the system's sockets: the UDP socket on
// the DHCP port, the wake-up descriptor and the wait on both.
#include "Core/Core.DHCP.h"

#include "Base/Base.MainThread.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

TDhcpThread::TDhcpThread(TNewDeviceEvent onNewDevice, int32_t retries, uint16_t port, TPingFactory pingFactory)
    : OnNewDevice(std::move(onNewDevice)), Retries(retries), PingFactory(std::move(pingFactory))
{
  MRV_ASSERT_MAIN_THREAD();
  if (!PingFactory)
    PingFactory = [] { return CreatePing(); };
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
      if (errno == EACCES || errno == EPERM)
        Note = DhcpBindNote();
      close(Socket);
      Socket = -1;
    }
  }
  Bound = Socket >= 0;
  Map = CreatePhysMap();
  Map->AddrType = atIPv4;
  TakeKnownMacs();
  // What the neighbour table holds now is no news; a device that shows up
  // in it from here on is, however soon the thread gets to run.
  Map->Refresh();
  for (const auto& item : Map->Items)
    if (KnownMacs.count(item.Mac.ToUInt64()) == 0)
      SeenMacs.Add(item.Mac);
  Start();
}

TDhcpThread::~TDhcpThread()
{
  TerminateAndWait();
  JoinConfirmations(true);
  if (Socket >= 0)
    close(Socket);
  if (WakeFd >= 0)
    close(WakeFd);
}

void TDhcpThread::TerminatedSet()
{
  TWaitableThread::TerminatedSet();
  {
    std::lock_guard<std::mutex> g(ConfirmLock);
  }
  ConfirmWake.notify_all();
  if (WakeFd >= 0) {
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = write(WakeFd, &one, sizeof one);
  }
}

void TDhcpThread::DoExecute()
{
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
        const ssize_t n =
            recvfrom(Socket, buf.data(), buf.size(), MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &fromLen);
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
