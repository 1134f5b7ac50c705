// The probe worker and the DHCP monitor inside the lab's scanner namespace.
#include "Base/Base.MainThread.h"
#include "Base/Base.Tick.h"
#include "Core/Core.CustomRange.h"
#include "Core/Core.DHCP.h"
#include "Core/Core.DeviceList.h"
#include "Core/Core.ThreadPool.h"
#include "support/TestSupport.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>
#include <sstream>

namespace {

TIPAddr P(const std::string& s)
{
  return TIPAddr::Parse(s);
}

#define ENTER_SCANNER()                                                                                                \
  do {                                                                                                                 \
    MRV_REQUIRE(mrvtest::IsRoot() && mrvtest::LabIsUp(), "root and the lab (scripts/lab up)");                         \
    ASSERT_TRUE(mrvtest::EnterNetns(mrvtest::LabNs("scan")));                                                          \
  } while (0)

// A program running inside one lab namespace, stopped when this goes.
class TLabProcess {
public:
  TLabProcess(const std::string& host, std::vector<std::string> argv)
  {
    std::vector<std::string> full = {"ip", "netns", "exec", mrvtest::LabNs(host)};
    full.insert(full.end(), argv.begin(), argv.end());
    Pid = fork();
    if (Pid == 0) {
      std::vector<char*> args;
      for (auto& a : full)
        args.push_back(a.data());
      args.push_back(nullptr);
      execvp("ip", args.data());
      _exit(127);
    }
  }
  ~TLabProcess() { Stop(); }
  // Waits up to ms for the program to end by itself; its exit code, or -1.
  int Wait(int ms)
  {
    for (int i = 0; i < ms / 20 && Pid > 0; ++i) {
      int status;
      if (waitpid(Pid, &status, WNOHANG) == Pid) {
        Pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      usleep(20000);
    }
    return -1;
  }
  void Stop()
  {
    if (Pid > 0) {
      kill(Pid, SIGTERM);
      waitpid(Pid, nullptr, 0);
      Pid = -1;
    }
  }

private:
  pid_t Pid = -1;
};

void FlushNeighbours()
{
  mrvtest::Run({"ip", "neigh", "flush", "all"});
}

TEST(LabWorker, FindsTheHostsOfTheLab)
{
  ENTER_SCANNER();
  const struct {
    const char* Target;
    uint8_t Found;
    const char* Mac;
    bool Rtt;
  } cases[] = {
      {"10.231.7.11", fbPing | fbMac, "02:31:07:00:00:0B", true},
      {"10.231.7.12", fbMac, "02:31:07:00:00:0C", false}, // drops ICMP, found by ARP
      {"10.231.7.23", 0, "00:00:00:00:00:00", false},     // silent
      {"10.231.8.9", fbPing, "00:00:00:00:00:00", true},  // behind the router: no MAC
      {"10.231.7.2", fbPing | fbMac, "02:31:07:00:00:02", true},
      {"fd00:231:7::11", fbPing | fbMac, "02:31:07:00:00:0B", true},
      {"10.231.7.1", fbPing | fbMac, "02:31:07:00:00:01", true},
      {"10.231.7.13", fbPing | fbMac, "02:31:07:00:00:0D", true},
      {"10.231.7.41", fbPing | fbMac, "02:31:07:00:00:29", true},
      {"10.231.7.44", fbPing | fbMac, "02:31:07:00:00:2C", true},
  };
  TPumpedMainThreadQueue queue;
  SetMainThreadQueue(&queue);
  std::vector<std::unique_ptr<TWorkerThread>> workers;
  std::map<std::string, TWorkerThread*> done;
  auto table = std::make_shared<const std::vector<TIfDnsServers>>(GetIfDnsServers(*CreateAdapterList()));
  for (const auto& c : cases) {
    workers.push_back(std::make_unique<TWorkerThread>(P(c.Target), false, 1, table));
    workers.back()->OnTerminate = [&](TWaitableThread& t) {
      auto& w = static_cast<TWorkerThread&>(t);
      done[w.Target.ToString()] = &w;
    };
    workers.back()->Start();
  }
  ASSERT_TRUE(queue.PumpUntil([&] { return done.size() == std::size(cases); }, 20000));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Target);
    TWorkerThread* w = done[c.Target];
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->Found, c.Found);
    EXPECT_EQ(w->Mac.ToString(':'), c.Mac);
    EXPECT_EQ(w->RttMs >= 0, c.Rtt);
    EXPECT_FALSE(w->Failed);
    EXPECT_EQ(w->HostName, "");
  }
  workers.clear();
  SetMainThreadQueue(nullptr);
}

TEST(LabWorker, EveryHostOfASlash22IsFound)
{
  MRV_REQUIRE(mrvtest::IsRoot() && mrvtest::LabIsUp(), "root and the lab (scripts/lab up)");
  const std::string nmap = mrvtest::FindProgram("nmap");
  MRV_REQUIRE(!nmap.empty(), "nmap");
  ASSERT_TRUE(mrvtest::EnterNetns(mrvtest::LabNs("s22")));
  // The oracle: the hosts nmap's host discovery finds on the /22.
  std::string out;
  ASSERT_EQ(mrvtest::Run({nmap, "-sn", "-n", "-oG", "-", "10.232.4.0/22"}, &out), 0) << out;
  std::set<std::string> live;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);)
    if (line.rfind("Host: ", 0) == 0 && line.find("Status: Up") != std::string::npos)
      live.insert(line.substr(6, line.find(' ', 6) - 6));
  live.erase("10.232.4.2"); // the scanner itself
  EXPECT_EQ(live, (std::set<std::string>{"10.232.4.255", "10.232.5.0", "10.232.6.7", "10.232.7.254"}));
  FlushNeighbours();

  // Every one of them is queued by the subnet rule and found with its MAC.
  std::vector<TIPAddr> queue;
  AppendSubnetAddresses(P("10.232.4.2").V4, PrefixToMask(22), queue);
  std::set<std::string> queued;
  for (const auto& a : queue)
    queued.insert(a.ToString());
  TPumpedMainThreadQueue calls;
  SetMainThreadQueue(&calls);
  std::vector<std::unique_ptr<TWorkerThread>> workers;
  std::map<std::string, TWorkerThread*> done;
  auto table = std::make_shared<const std::vector<TIfDnsServers>>();
  for (const auto& host : live) {
    EXPECT_TRUE(queued.count(host)) << host << " is never queued";
    workers.push_back(std::make_unique<TWorkerThread>(P(host), false, 1, table));
    workers.back()->OnTerminate = [&](TWaitableThread& t) {
      auto& w = static_cast<TWorkerThread&>(t);
      done[w.Target.ToString()] = &w;
    };
    workers.back()->Start();
  }
  ASSERT_TRUE(calls.PumpUntil([&] { return done.size() == live.size(); }, 20000));
  const std::map<std::string, std::string> macs = {{"10.232.4.255", "02:32:22:00:00:FF"},
                                                   {"10.232.5.0", "02:32:22:00:00:10"},
                                                   {"10.232.6.7", "02:32:22:00:00:07"},
                                                   {"10.232.7.254", "02:32:22:00:00:FE"}};
  for (const auto& host : live) {
    SCOPED_TRACE(host);
    ASSERT_NE(done[host], nullptr);
    EXPECT_NE(done[host]->Found & fbMac, 0);
    EXPECT_EQ(done[host]->Mac.ToString(':'), macs.at(host));
  }
  workers.clear();
  SetMainThreadQueue(nullptr);
  // The /22's own broadcast address has no MAC to find.
  THWAddr mac;
  EXPECT_EQ(CreatePing()->ResolveMac(P("10.232.7.255"), 1000, mac), rsUnresolvable);
  EXPECT_FALSE(ResolveMacAddress(P("10.232.7.255"), mac));
}

TEST(LabWorker, StoppingAScanEndsItsWorkersQuickly)
{
  ENTER_SCANNER();
  TPumpedMainThreadQueue queue;
  SetMainThreadQueue(&queue);
  std::vector<std::unique_ptr<TWorkerThread>> workers;
  for (int i = 24; i <= 30; ++i) {
    workers.push_back(std::make_unique<TWorkerThread>(P("10.231.7." + std::to_string(i)), false, 5, nullptr));
    workers.back()->Start();
  }
  usleep(200000);
  const uint64_t t0 = GetTickCount64();
  for (auto& w : workers)
    w->Terminate();
  workers.clear();
  // A ping or resolution already running ends within its own time-out.
  EXPECT_LT(GetTickCount64() - t0, 2500u);
  SetMainThreadQueue(nullptr);
}

struct TReports {
  std::vector<std::pair<std::string, std::string>> Items; // address, MAC
  bool Has(const std::string& addr, const std::string& mac = "") const
  {
    for (const auto& r : Items)
      if (r.first == addr && (mac.empty() || r.second == mac))
        return true;
    return false;
  }
  bool HasMac(const std::string& mac) const
  {
    for (const auto& r : Items)
      if (r.second == mac)
        return true;
    return false;
  }
};

// Python that builds a DHCP message: dhcp(type, requested, MAC[, cut]).
const char* const DhcpPy = R"PY(
import socket
def dhcp(mtype, req, mac, cut=None):
    b = bytes([1, 1, 6, 0]) + b'\x12\x34\x56\x78' + b'\0' * 20 + bytes(mac) + b'\0' * 10 + b'\0' * 192
    b += b'\x63\x82\x53\x63' + bytes([53, 1, mtype, 50, 4]) + socket.inet_aton(req) + b'\xff'
    return b[:cut] if cut else b
)PY";

// Crafted datagrams from a lab host: a DHCPDISCOVER, a request from a port
// other than 68, a request for an address outside the scanner's subnets
// (which answers ping), a truncated request, then a proper request.
TEST(LabDhcp, OnlyClientRequestsInsideTheSubnetAreReported)
{
  ENTER_SCANNER();
  FlushNeighbours();
  TPumpedMainThreadQueue queue;
  SetMainThreadQueue(&queue);
  TReports reports;
  {
    TDhcpThread monitor(
        [&](const TIPAddr& a, const THWAddr& m) { reports.Items.emplace_back(a.ToString(), m.ToString(':')); }, 2);
    ASSERT_TRUE(monitor.Listening());
    const std::string sender = std::string(DhcpPy) + R"PY(
def send(port, data):
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind(('10.231.7.41', port))
    s.sendto(data, ('10.231.7.2', 67))
    s.close()
send(68, dhcp(1, '10.231.7.11', [2, 0, 0, 0, 0, 0xa1]))
send(1068, dhcp(3, '10.231.7.11', [2, 0, 0, 0, 0, 0xb1]))
send(68, dhcp(3, '10.231.8.9', [2, 0, 0, 0, 0, 0xc1]))
send(68, dhcp(3, '10.231.7.11', [2, 0, 0, 0, 0, 0xd1], cut=247))
send(68, dhcp(3, '10.231.7.11', [2, 0, 0, 0, 0, 0xe1]))
send(68, dhcp(3, '10.231.7.2', [2, 0, 0, 0, 0, 0xf1]))
send(68, dhcp(3, '10.231.7.11', [0xff] * 6))
send(68, dhcp(3, '10.231.7.11', [1, 0, 0x5e, 0, 0, 1]))
send(68, dhcp(3, '10.231.7.12', [2, 0x31, 7, 0, 0, 2]))
send(68, dhcp(3, '10.231.7.11', [2, 0x31, 7, 0, 0, 0x0b]))
)PY";
    const uint64_t t0 = GetTickCount64();
    TLabProcess send("n1", {mrvtest::Python(), "-c", sender});
    ASSERT_EQ(send.Wait(5000), 0);
    EXPECT_TRUE(queue.PumpUntil([&] { return reports.Has("10.231.7.11"); }, 6000));
    EXPECT_LT(GetTickCount64() - t0, 4000u) << "a confirmed request is reported about a second later";
    queue.PumpUntil([] { return false; }, 1500);
    EXPECT_TRUE(reports.Has("10.231.7.11", "02:31:07:00:00:0B"));
    // A live host's address with another MAC, the scanner's own address
    // or MAC, and group MACs are no new devices.
    for (const char* ignored :
         {"02:00:00:00:00:A1", "02:00:00:00:00:B1", "02:00:00:00:00:C1", "02:00:00:00:00:D1", "02:00:00:00:00:E1",
          "02:00:00:00:00:F1", "FF:FF:FF:FF:FF:FF", "01:00:5E:00:00:01", "02:31:07:00:00:02"})
      EXPECT_FALSE(reports.HasMac(ignored)) << ignored;
    EXPECT_FALSE(reports.Has("10.231.8.9"));
    EXPECT_FALSE(reports.Has("10.231.7.2"));
  }
  SetMainThreadQueue(nullptr);
}

// Requests that are never confirmed hold up no other: five for silent
// addresses, then one of a live host, which is reported within the bound of
// one confirmation (2 x Retries seconds), not after the five.
TEST(LabDhcp, RequestsAreConfirmedSideBySide)
{
  ENTER_SCANNER();
  FlushNeighbours();
  TPumpedMainThreadQueue queue;
  SetMainThreadQueue(&queue);
  TReports reports;
  {
    TDhcpThread monitor(
        [&](const TIPAddr& a, const THWAddr& m) { reports.Items.emplace_back(a.ToString(), m.ToString(':')); }, 2);
    const std::string sender = std::string(DhcpPy) + R"PY(
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind(('10.231.7.42', 68))
for i in range(5):
    s.sendto(dhcp(3, '10.231.7.%d' % (21 + i), [2, 0, 0, 0, 0, 0x21 + i]), ('10.231.7.2', 67))
s.sendto(dhcp(3, '10.231.7.13', [2, 0x31, 7, 0, 0, 0x0d]), ('10.231.7.2', 67))
)PY";
    TLabProcess send("n2", {mrvtest::Python(), "-c", sender});
    ASSERT_EQ(send.Wait(5000), 0);
    EXPECT_TRUE(queue.PumpUntil([&] { return reports.Has("10.231.7.13", "02:31:07:00:00:0D"); }, 4500))
        << "the live host waited on the silent ones";
    for (int i = 0; i < 5; ++i)
      EXPECT_FALSE(reports.Has("10.231.7." + std::to_string(21 + i)));
  }
  SetMainThreadQueue(nullptr);
}

// A real DHCP exchange: busybox udhcpd on the router, udhcpc on the client
// host; the monitor sees the client's request and reports it once the client
// answers at its new address. Around it, another host may repeat one request
// that is never confirmed (an address no one holds), as fast as a broken or
// hostile client does: sixteen at once, then five a second.
TEST(LabDhcp, RealClientRequestIsReported)
{
  ENTER_SCANNER();
  MRV_REQUIRE(!mrvtest::FindProgram("busybox").empty(), "busybox (udhcpc, udhcpd)");
  const struct {
    const char* What;
    int Copies;
  } cases[] = {{"a real join", 0}, {"N copies of an unconfirmable request, then a real join", 60}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    FlushNeighbours();
    const std::string dir = mrvtest::TempDir();
    std::string conf = mrvtest::ReadFile(mrvtest::SourceDir() + "/tests/lab/udhcpd.conf");
    for (size_t at; (at = conf.find("@DIR@")) != std::string::npos;)
      conf.replace(at, 5, dir);
    mrvtest::WriteFile(dir + "/udhcpd.conf", conf);
    mrvtest::WriteFile(dir + "/udhcpd.leases", "");
    TPumpedMainThreadQueue queue;
    SetMainThreadQueue(&queue);
    TReports reports;
    {
      TDhcpThread monitor(
          [&](const TIPAddr& a, const THWAddr& m) { reports.Items.emplace_back(a.ToString(), m.ToString(':')); }, 2);
      ASSERT_TRUE(monitor.Listening());
      const std::string repeater = std::string(DhcpPy) + R"PY(
import sys, time
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind(('10.231.7.41', 68))
for i in range(int(sys.argv[1])):
    s.sendto(dhcp(3, '10.231.7.27', [2, 0, 0, 0, 0, 0x27]), ('10.231.7.2', 67))
    if i >= 16:
        time.sleep(0.2)
)PY";
      TLabProcess repeat("n1", {mrvtest::Python(), "-c", repeater, std::to_string(c.Copies)});
      queue.PumpUntil([] { return false; }, 300);
      TLabProcess server("rt", {"busybox", "udhcpd", "-f", dir + "/udhcpd.conf"});
      ASSERT_TRUE(mrvtest::WaitForLabUdpPort("rt", 67)) << "the DHCP server is up";
      TLabProcess client("dh", {"busybox", "udhcpc", "-f", "-q", "-n", "-t", "5", "-T", "1", "-i", "eth0", "-s",
                                mrvtest::SourceDir() + "/tests/lab/udhcpc.script"});
      EXPECT_EQ(client.Wait(10000), 0) << "the client got a lease";
      EXPECT_TRUE(queue.PumpUntil([&] { return reports.HasMac("02:31:07:00:00:DD"); }, 5000));
      bool inPool = false;
      for (const auto& r : reports.Items)
        if (r.second == "02:31:07:00:00:DD")
          inPool = P(r.first).InRange(P("10.231.7.100"), P("10.231.7.110"));
      EXPECT_TRUE(inPool);
      EXPECT_FALSE(reports.HasMac("02:00:00:00:00:27"));
    }
    mrvtest::Run({"ip", "-n", mrvtest::LabNs("dh"), "addr", "flush", "dev", "eth0"});
    SetMainThreadQueue(nullptr);
  }
}

// Without port 67 the monitor runs on and still sees a new neighbour, once.
TEST(LabDhcp, WithoutThePortTheNeighbourTableIsWatched)
{
  ENTER_SCANNER();
  FlushNeighbours();
  const int holder = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(67);
  ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
  TPumpedMainThreadQueue queue;
  SetMainThreadQueue(&queue);
  TReports reports;
  {
    TDhcpThread monitor(
        [&](const TIPAddr& a, const THWAddr& m) { reports.Items.emplace_back(a.ToString(), m.ToString(':')); }, 1);
    EXPECT_FALSE(monitor.Listening());
    int32_t rtt;
    ASSERT_TRUE(PingHost(P("10.231.7.42"), 1000, rtt));
    EXPECT_TRUE(queue.PumpUntil([&] { return reports.Has("10.231.7.42", "02:31:07:00:00:2A"); }, 4000));
    PingHost(P("10.231.7.42"), 1000, rtt);
    queue.PumpUntil([] { return false; }, 1500);
    int count = 0;
    for (const auto& r : reports.Items)
      count += r.second == "02:31:07:00:00:2A";
    EXPECT_EQ(count, 1);
    const uint64_t t0 = GetTickCount64();
    monitor.Terminate();
    monitor.WaitFor();
    EXPECT_LT(GetTickCount64() - t0, 500u) << "termination wakes the monitor at once";
  }
  close(holder);
  SetMainThreadQueue(nullptr);
}

// A known device of the catalog stays known to the monitor however many
// strangers come: more MACs than the seen list keeps show up in the
// neighbour table, and the known one, there from the start, is not reported;
// the first stranger, which the catalog knows once its report has run, is
// reported once.
TEST(LabDhcp, KnownDevicesOutlastTheSeenList)
{
  ENTER_SCANNER();
  FlushNeighbours();
  // The entries sit on a link of the test's own, and go with it.
  ASSERT_EQ(mrvtest::Run({"ip", "link", "add", "natest0", "type", "veth", "peer", "name", "natest1"}), 0);
  mrvtest::Run({"ip", "link", "set", "natest0", "up"});
  mrvtest::Run({"ip", "link", "set", "natest1", "up"});
  const THWAddr known = THWAddr::Parse("02:AA:FF:00:00:01");
  DeviceDict().FindOrAdd(known).Known = true;
  mrvtest::Run(
      {"ip", "neigh", "add", "172.16.255.1", "lladdr", "02:aa:ff:00:00:01", "nud", "permanent", "dev", "natest0"});
  TPumpedMainThreadQueue queue;
  SetMainThreadQueue(&queue);
  TReports reports;
  {
    const THWAddr first = THWAddr::Parse("02:AA:00:00:00:00");
    TDhcpThread monitor(
        [&](const TIPAddr& a, const THWAddr& m) {
          reports.Items.emplace_back(a.ToString(), m.ToString(':'));
          if (m.Equal(first))
            DeviceDict().FindOrAdd(first).Known = true;
        },
        1);
    mrvtest::Run(
        {"ip", "neigh", "add", "172.16.254.1", "lladdr", "02:aa:00:00:00:00", "nud", "permanent", "dev", "natest0"});
    ASSERT_TRUE(queue.PumpUntil([&] { return reports.HasMac("02:AA:00:00:00:00"); }, 4000));
    const size_t strangers = TDhcpThread::MaxSeenMacs + 8;
    std::ostringstream batch;
    for (size_t i = 1; i <= strangers; ++i) {
      char line[128];
      std::snprintf(line, sizeof line,
                    "neigh add 172.16.%zu.%zu lladdr 02:aa:00:00:%02zx:%02zx nud permanent dev natest0\n", i / 250,
                    i % 250 + 1, i / 256, i % 256);
      batch << line;
    }
    const std::string file = mrvtest::TempDir() + "/neighbours.txt";
    mrvtest::WriteFile(file, batch.str());
    ASSERT_EQ(mrvtest::Run({"ip", "-batch", file}), 0);
    EXPECT_TRUE(queue.PumpUntil([&] { return reports.Items.size() > strangers; }, 60000)) << reports.Items.size();
    queue.PumpUntil([] { return false; }, 2500); // two more rounds of the table watch
    EXPECT_FALSE(reports.HasMac("02:AA:FF:00:00:01"));
    EXPECT_EQ(std::count_if(reports.Items.begin(), reports.Items.end(),
                            [](const auto& r) { return r.second == "02:AA:00:00:00:00"; }),
              1);
  }
  mrvtest::Run({"ip", "link", "del", "natest0"});
  DeviceDict().Remove(known);
  DeviceDict().Remove(THWAddr::Parse("02:AA:00:00:00:00"));
  SetMainThreadQueue(nullptr);
}

} // namespace
