#include "Base/Base.Event.h"
#include "Base/Base.MainThread.h"
#include "Core/Core.DHCP.h"
#include "Core/Core.ThreadPool.h"
#include "support/StaticIfList.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <stdexcept>

namespace {

TIPAddr P(const std::string& s)
{
  return TIPAddr::Parse(s);
}

// A worker whose network steps are scripted.
class TScriptedWorker final : public TWorkerThread {
public:
  using TWorkerThread::TWorkerThread;
  ~TScriptedWorker() override { TerminateAndWait(); }

  int PingAnswersAt = 0; // attempt that answers ping, 0 = never
  int MacAnswersAt = 0;  // attempt whose resolution succeeds, 0 = never
  bool ThrowInResolve = false;
  bool TerminateInSecondPing = false;
  std::vector<int> PingTimeouts;
  int Resolves = 0, NameProbes = 0;
  bool NameProbePing = false;

protected:
  bool PingTarget(int timeoutMs, int32_t& rttMs) override
  {
    PingTimeouts.push_back(timeoutMs);
    if (TerminateInSecondPing && PingTimeouts.size() == 2)
      Terminate();
    rttMs = 7;
    return static_cast<int>(PingTimeouts.size()) == PingAnswersAt;
  }
  bool ResolveTarget(THWAddr& mac) override
  {
    ++Resolves;
    if (ThrowInResolve)
      throw std::runtime_error("the neighbour table cannot be read");
    mac = THWAddr::Parse("02:00:00:00:00:07");
    return Resolves == MacAnswersAt;
  }
  // Counted only: the real name probes would send to the scripted
  // address from the machine's own network.
  void RunNameProbes(bool pingAnswered) override
  {
    ++NameProbes;
    NameProbePing = pingAnswered;
  }
};

TEST(ProbeWorker, AttemptsAndResults)
{
  const struct {
    const char* What;
    int Retries, PingAt, MacAt;
    uint8_t Found;
    int32_t Rtt;
    std::vector<int> Timeouts;
    int Resolves, NameProbes;
  } cases[] = {
      {"no attempts", 0, 1, 1, 0, -1, {}, 0, 0},
      {"silent", 3, 0, 0, 0, -1, {1000, 2000, 3000}, 3, 0},
      {"answers everything at once", 2, 1, 1, fbPing | fbMac, 7, {1000}, 1, 1},
      {"ARP only", 2, 0, 1, fbMac, -1, {1000}, 1, 1},
      {"ping only, second attempt", 3, 2, 0, fbPing, 7, {1000, 2000}, 2, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    TScriptedWorker w(P("10.0.0.9"), false, c.Retries, nullptr);
    w.PingAnswersAt = c.PingAt;
    w.MacAnswersAt = c.MacAt;
    w.Start();
    w.WaitFor();
    EXPECT_EQ(w.Found, c.Found);
    EXPECT_EQ(w.RttMs, c.Rtt);
    EXPECT_EQ(w.PingTimeouts, c.Timeouts);
    EXPECT_EQ(w.Resolves, c.Resolves);
    EXPECT_EQ(w.NameProbes, c.NameProbes);
    EXPECT_EQ(w.NameProbePing, (c.Found & fbPing) != 0 && c.NameProbes > 0);
    EXPECT_FALSE(w.Failed);
    EXPECT_FALSE(w.Recognized);
    EXPECT_EQ(w.DeviceId, TDeviceId());
  }
}

TEST(ProbeWorker, TerminationSkipsTheRest)
{
  TScriptedWorker w(P("10.0.0.9"), true, 5, nullptr);
  w.TerminateInSecondPing = true;
  w.PingAnswersAt = 2;
  w.Start();
  w.WaitFor();
  EXPECT_EQ(w.PingTimeouts.size(), 2u);
  EXPECT_EQ(w.Resolves, 1) << "the resolution of the terminated attempt is skipped";
  EXPECT_EQ(w.NameProbes, 0);
}

// The recognition step asks the process-wide client: a device whose answer
// the cache file holds is recognised from it, also while the service is
// off; with recognition off the client is not asked.
TEST(ProbeWorker, TheRecognitionStepAsksTheProcessWideClient)
{
  const std::string file = mrvtest::TempDir() + "/Mirevane.DBM";
  const THWAddr mac = THWAddr::Parse("02:00:00:00:00:07");
  const TDeviceId stored{"PRINTER", "Acme", "P1", "", "", 0};
  TSondrik(file, TSondrikConfig()).StoreResult(mac, stored);
  SetRecognitionClient(std::make_unique<TSondrik>(file, TSondrikConfig()));
  for (const bool recognize : {true, false}) {
    SCOPED_TRACE(recognize);
    TScriptedWorker w(P("10.0.0.9"), recognize, 1, nullptr);
    w.PingAnswersAt = 1;
    w.MacAnswersAt = 1;
    w.Start();
    w.WaitFor();
    EXPECT_EQ(w.Recognized, recognize);
    EXPECT_EQ(w.DeviceId, recognize ? (TDeviceId{"PRINTER", "Acme", "P1", "", "", 2}) : TDeviceId());
  }
  DoneRecognitionClient();
  TScriptedWorker w(P("10.0.0.9"), true, 1, nullptr);
  w.MacAnswersAt = 1;
  w.Start();
  w.WaitFor();
  EXPECT_FALSE(w.Recognized) << "without a client nothing is recognised";
}

// A failure inside the probe ends the thread normally, and the main thread
// learns that the result is not a silent address.
TEST(ProbeWorker, AFailureReachesTheMainThread)
{
  TPumpedMainThreadQueue queue;
  SetMainThreadQueue(&queue);
  TScriptedWorker w(P("10.0.0.9"), false, 2, nullptr);
  w.ThrowInResolve = true;
  bool seen = false, failed = false;
  std::string text;
  w.OnTerminate = [&](TWaitableThread& t) {
    auto& worker = static_cast<TWorkerThread&>(t);
    seen = true;
    failed = worker.Failed;
    text = worker.FailureText;
  };
  w.Start();
  EXPECT_TRUE(queue.PumpUntil([&] { return seen; }, 5000));
  EXPECT_TRUE(failed);
  EXPECT_EQ(text, "the neighbour table cannot be read");
  SetMainThreadQueue(nullptr);
}

TBytes Request(uint8_t type, const char* requested, const char* ciaddr = "0.0.0.0", uint8_t op = 1, uint8_t hlen = 6)
{
  TBytes d(240, 0);
  d[0] = op;
  d[1] = 1;
  d[2] = hlen;
  const uint32_t ci = P(ciaddr).V4;
  std::memcpy(&d[12], &ci, 4);
  const uint8_t mac[6] = {2, 0x31, 7, 0, 0, 0xdd};
  std::memcpy(&d[28], mac, 6);
  d[34] = 0xEE; // beyond a 6-byte hardware address
  const uint8_t cookie[4] = {0x63, 0x82, 0x53, 0x63};
  std::memcpy(&d[236], cookie, 4);
  d.push_back(0); // pad
  if (type) {
    d.insert(d.end(), {53, 1, type});
  }
  if (requested) {
    const uint32_t r = P(requested).V4;
    d.insert(d.end(), {50, 4});
    d.insert(d.end(), reinterpret_cast<const uint8_t*>(&r), reinterpret_cast<const uint8_t*>(&r) + 4);
  }
  d.insert(d.end(), {12, 3, 'a', 'b', 'c', 255});
  return d;
}

TEST(DhcpDatagram, WhatIsARequest)
{
  const struct {
    const char* What;
    TBytes Data;
    bool Ok;
    const char* Requested;
    const char* Mac;
  } cases[] = {
      {"request with option 50", Request(3, "192.168.1.77"), true, "192.168.1.77", "0231070000DD"},
      {"request without option 50 uses ciaddr", Request(3, nullptr, "10.0.0.9"), true, "10.0.0.9", "0231070000DD"},
      {"no message type", Request(0, "10.0.0.8", "10.0.0.9"), true, "10.0.0.8", "0231070000DD"},
      {"discover", Request(1, "10.0.0.8"), false, "0.0.0.0", "000000000000"},
      {"inform", Request(8, "10.0.0.8"), false, "0.0.0.0", "000000000000"},
      {"boot reply", Request(3, "10.0.0.8", "0.0.0.0", 2), false, "0.0.0.0", "000000000000"},
      {"hlen 3", Request(3, "10.0.0.8", "0.0.0.0", 1, 3), true, "10.0.0.8", "023107000000"},
      {"hlen 16 takes six bytes", Request(3, "10.0.0.8", "0.0.0.0", 1, 16), true, "10.0.0.8", "0231070000DD"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    TDhcpRequest r;
    EXPECT_EQ(ParseDhcpRequest(c.Data, r), c.Ok);
    EXPECT_EQ(r.Requested.ToString(), c.Requested);
    std::string mac = c.Mac;
    mac.erase(std::remove(mac.begin(), mac.end(), ' '), mac.end());
    EXPECT_EQ(r.Mac.ToHex(), mac);
  }
  // Damaged datagrams are dropped: every truncation inside the options or the
  // fixed part, a wrong cookie, another hardware type, bad option lengths.
  const TBytes good = Request(3, "10.0.0.8");
  for (size_t cut = 0; cut < good.size(); ++cut) {
    TDhcpRequest r;
    const bool ok = ParseDhcpRequest(TByteSpan(good.data(), cut), r);
    // A cut right after a whole option still reads as a request; a cut
    // inside the fixed part or inside an option never does.
    const bool wholeOptions = cut == 240 || cut == 241 || cut == 244 || cut == 250 || cut >= 255;
    EXPECT_EQ(ok, wholeOptions) << cut;
    if (ok) {
      EXPECT_TRUE(r.Requested.ToString() == "0.0.0.0" || r.Requested.ToString() == "10.0.0.8") << cut;
    }
  }
  TBytes bad = good;
  bad[237] = 0;
  TDhcpRequest r;
  EXPECT_FALSE(ParseDhcpRequest(bad, r));
  bad = good;
  bad[1] = 6;
  EXPECT_FALSE(ParseDhcpRequest(bad, r));
  bad = good;
  bad[242] = 2; // option 53 with length 2
  EXPECT_FALSE(ParseDhcpRequest(bad, r));
  bad = good;
  bad[245] = 3; // option 50 with length 3
  EXPECT_FALSE(ParseDhcpRequest(bad, r));
  bad = good;
  bad.resize(bad.size() - 1);
  bad.back() = 200; // an option running past the end
  bad.push_back(12);
  bad.push_back(50);
  EXPECT_FALSE(ParseDhcpRequest(bad, r));
}

TEST(DhcpDatagram, NoRightToTheDhcpPortIsSaid)
{
  // As a user without the right to bind port 67 (as root: another user in
  // a child process).
  const pid_t pid = fork();
  if (pid == 0) {
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0))
      _exit(3);
    bool said;
    {
      TDhcpThread monitor(nullptr, 1);
      said = !monitor.Listening() && monitor.BindNote() == DhcpBindNote() &&
             DhcpBindNote().find("setcap cap_net_bind_service,cap_net_raw+ep") != std::string::npos;
    } // joined before the child ends
    _exit(said ? 0 : 1);
  }
  int st = 0;
  waitpid(pid, &st, 0);
  EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
  // A port that another program holds is no missing right: nothing to say.
  const int holder = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(18067);
  ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
  {
    TDhcpThread monitor(nullptr, 1, 18067);
    EXPECT_FALSE(monitor.Listening());
    EXPECT_EQ(monitor.BindNote(), "");
  }
  close(holder);
}

// Runs body in a child process inside a network namespace of its own, where
// 10.77.0.9 lies in the subnet of a veth pair and answers nothing; the
// child's exit code is body's (3: no such namespace could be made).
int InSilentSubnet(const std::function<int()>& body)
{
  const pid_t pid = fork();
  if (pid == 0) {
    if (unshare(CLONE_NEWNET) != 0 ||
        std::system("ip link set lo up && ip link add v0 type veth peer name v1 && "
                    "ip addr add 10.77.0.1/24 dev v0 && ip link set v0 up && ip link set v1 up") != 0)
      _exit(3);
    _exit(body());
  }
  int st = 0;
  waitpid(pid, &st, 0);
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

// A request is confirmed by pinging an address that no one holds; the
// monitor is destroyed while that ping waits for its reply, and the ping
// must end because of it, not at its one-second time-out.
TEST(DhcpDatagram, StoppingEndsAConfirmationPingAtOnce)
{
  MRV_REQUIRE(mrvtest::IsRoot(), "root (a network namespace of the test's own)");
  // The platform's ping, telling when it starts and how it ended.
  struct TWatchedPing final : TPing {
    TEvent* Entered;
    std::atomic<int>* Status;
    void PingV4(const TIPAddr& target, int timeoutMs, TPingReply& reply) override
    {
      const std::unique_ptr<TPing> real = CreatePing();
      real->StopFd = StopFd;
      Entered->SetEvent();
      real->PingV4(target, timeoutMs, reply);
      Status->store(reply.Status);
    }
    void PingV6(const TIPAddr&, int, TPingReply&) override {}
    TResolveStatus ResolveMac(const TIPAddr&, int, THWAddr&) override { return rsOther; }
  };
  const int code = InSilentSubnet([] {
    TEvent entered(true, false);
    std::atomic<int> status{-1};
    {
      TDhcpThread monitor(nullptr, 1, 18068, [&] {
        auto ping = std::make_unique<TWatchedPing>();
        ping->Entered = &entered;
        ping->Status = &status;
        return ping;
      });
      const int client = socket(AF_INET, SOCK_DGRAM, 0);
      sockaddr_in from{}, to{};
      from.sin_family = to.sin_family = AF_INET;
      from.sin_addr.s_addr = to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      from.sin_port = htons(68);
      to.sin_port = htons(18068);
      const TBytes request = Request(3, "10.77.0.9");
      if (!monitor.Listening() || bind(client, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
          sendto(client, request.data(), request.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to) < 0)
        return 4;
      close(client);
      if (!entered.WaitFor(30000))
        return 5;
    } // terminated and joined, the confirmation with it
    return status.load() == pgStopped ? 0 : 1;
  });
  EXPECT_EQ(code, 0) << "1: the ping ran to its time-out; 3: no namespace; 4: no request sent; "
                        "5: no confirmation started";
}

// A probe worker terminated while its ping waits for a silent address: the
// ping, given a minute, ends with the termination.
TEST(ProbeWorker, TerminatingEndsAPingAtOnce)
{
  MRV_REQUIRE(mrvtest::IsRoot(), "root (a network namespace of the test's own)");
  class TLongPingWorker final : public TWorkerThread {
  public:
    using TWorkerThread::TWorkerThread;
    ~TLongPingWorker() override { TerminateAndWait(); }
    TEvent Entered{true, false}, Returned{true, false};

  protected:
    bool PingTarget(int, int32_t& rttMs) override
    {
      Entered.SetEvent();
      const bool answered = TWorkerThread::PingTarget(60000, rttMs);
      Returned.SetEvent();
      return answered;
    }
    bool ResolveTarget(THWAddr&) override { return false; }
    void RunNameProbes(bool) override {}
  };
  const int code = InSilentSubnet([] {
    TLongPingWorker worker(P("10.77.0.9"), false, 1, nullptr);
    worker.Start();
    if (!worker.Entered.WaitFor(30000))
      return 5;
    worker.Terminate();
    // Half the ping's minute: reached only when the termination did not end it.
    return worker.Returned.WaitFor(30000) ? 0 : 1;
  });
  EXPECT_EQ(code, 0) << "1: the ping ran on after the termination; 3: no namespace; 5: the ping never started";
}

TEST(DhcpDatagram, TheSeenMacsAreBounded)
{
  TBoundedMacSet seen(3);
  auto mac = [](int i) { return THWAddr::Parse("02:00:00:00:00:0" + std::to_string(i)); };
  for (int i = 1; i <= 3; ++i)
    seen.Add(mac(i));
  seen.Add(mac(2)); // already there: nothing moves
  EXPECT_EQ(seen.Count(), 3u);
  seen.Add(mac(4));
  EXPECT_EQ(seen.Count(), 3u);
  EXPECT_FALSE(seen.Contains(mac(1))) << "the oldest goes first";
  for (int i = 2; i <= 4; ++i)
    EXPECT_TRUE(seen.Contains(mac(i)));
  EXPECT_EQ(TDhcpThread::MaxSeenMacs, 4096u);
}

using TStaticList = mrvtest::TStaticIfList;

TEST(Adapters, SubnetsAndTheAdapterState)
{
  TStaticList list;
  auto& a = list.FindOrAdd("eth0");
  a.FriendlyName = "Office";
  a.Addresses = {P("169.254.10.20").V4, P("192.168.1.5").V4, P("10.5.0.1").V4};
  a.Masks = {P("255.255.0.0").V4, P("255.255.255.0").V4, 0};
  auto& b = list.FindOrAdd("eth1");
  b.Addresses = {P("169.254.10.20").V4};
  b.Masks = {P("255.255.0.0").V4};
  auto& c = list.FindOrAdd("eth2");
  c.Addresses = {P("10.9.9.9").V4};
  c.Masks = {0};
  auto& d = list.FindOrAdd("eth3");
  d.FriendlyName = "Office"; // the same display name as the first: never looked at
  d.Addresses = {P("8.8.8.8").V4};
  d.Masks = {P("255.0.0.0").V4};
  const struct {
    const char* Name;
    TAdapterAddrState State;
    const char* Addr;
    const char* Mask;
  } cases[] = {
      {"Office", asReady, "192.168.1.5", "255.255.255.0"}, {"eth1", asLinkLocal, "169.254.10.20", "255.255.0.0"},
      {"eth2", asNoAddress, "0.0.0.0", "0.0.0.0"},         {"", asNoAdapter, "0.0.0.0", "0.0.0.0"},
      {"office", asNoAdapter, "0.0.0.0", "0.0.0.0"},       {"eth0", asNoAdapter, "0.0.0.0", "0.0.0.0"},
  };
  for (const auto& x : cases) {
    SCOPED_TRACE(x.Name);
    uint32_t addr = 1, mask = 1;
    EXPECT_EQ(FindAdapterIPv4(list, x.Name, addr, mask), x.State);
    EXPECT_EQ(IPv4ToStr(addr), x.Addr);
    EXPECT_EQ(IPv4ToStr(mask), x.Mask);
  }
  EXPECT_TRUE(InAdapterSubnet(P("192.168.1.200"), list));
  EXPECT_TRUE(InAdapterSubnet(P("169.254.99.1"), list));
  EXPECT_TRUE(InAdapterSubnet(P("8.1.2.3"), list));
  EXPECT_FALSE(InAdapterSubnet(P("10.5.0.2"), list)) << "an address with mask 0 is no subnet";
  EXPECT_FALSE(InAdapterSubnet(P("192.168.2.1"), list));
  EXPECT_FALSE(InAdapterSubnet(P("fe80::1"), list));
  // A request is refused when its MAC is a group MAC or the computer's own,
  // or when it asks for one of the computer's own addresses.
  a.Mac = THWAddr::Parse("02:31:07:00:00:02");
  const struct {
    const char* Addr;
    const char* Mac;
    bool Foreign;
  } requests[] = {{"192.168.1.77", "02:00:00:00:00:77", true},  {"192.168.1.77", "FF:FF:FF:FF:FF:FF", false},
                  {"192.168.1.77", "01:00:5E:00:00:01", false}, {"192.168.1.77", "33:33:00:00:00:01", false},
                  {"192.168.1.77", "02:31:07:00:00:02", false}, {"192.168.1.5", "02:00:00:00:00:77", false},
                  {"10.9.9.9", "02:00:00:00:00:77", false},     {"192.168.1.77", "00:00:00:00:00:00", false}};
  for (const auto& r : requests) {
    TDhcpRequest req;
    req.Requested = P(r.Addr);
    req.Mac = THWAddr::Parse(r.Mac);
    EXPECT_EQ(IsForeignRequest(req, list), r.Foreign) << r.Addr << " " << r.Mac;
  }
  a.DnsServers = {P("10.0.0.53")};
  const auto table = GetIfDnsServers(list);
  ASSERT_EQ(table.size(), 4u);
  EXPECT_TRUE(table[0].Servers.empty()) << "the servers are read again";
}

} // namespace
