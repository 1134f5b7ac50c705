// Small helpers of the protocol tests: hex fixtures.
#pragma once

#include "Base/Base.Text.h"
#include "Base/Base.Types.h"

#include <cctype>
#include <string>

namespace prototest {

// Hex digits to bytes; anything that is not a hex digit is skipped.
inline TBytes Hex(const std::string& h)
{
  TBytes out;
  std::string digits;
  for (char c : h)
    if (std::isxdigit(static_cast<unsigned char>(c)))
      digits += c;
  for (size_t i = 0; i + 1 < digits.size(); i += 2)
    out.push_back(static_cast<uint8_t>(std::stoi(digits.substr(i, 2), nullptr, 16)));
  return out;
}

inline std::string ToHex(const TBytes& b)
{
  return BytesToLowerHex(b);
}

} // namespace prototest

#include "Base/Base.Tick.h"
#include "Hestra/sys/Hestra.Async.Request.h"
#include "Hestra/sys/Hestra.Sys.Linux.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <functional>
#include <random>
#include <thread>
#include <vector>

namespace prototest {

// A datagram peer on a loopback address, read by the test's own loop.
struct TFakeUdpPeer {
  struct TReceived {
    uint64_t At;
    TEndpoint From;
    TBytes Data;
  };
  TSocketHandle Fd = InvalidSocketHandle;
  TEndpoint Ep;
  std::vector<TReceived> Received;
  // Called for every datagram; may answer with Reply().
  std::function<void(TFakeUdpPeer& Self, const TReceived& Got)> OnDatagram;

  explicit TFakeUdpPeer(const std::string& Host = "127.0.0.1", uint16_t Port = 0)
  {
    const bool v6 = Host.find(':') != std::string::npos;
    SysSocketOpen(v6, true, Fd);
    SysBind(Fd, {static_cast<uint8_t>(v6 ? HestraFamilyIPv6 : HestraFamilyIPv4), Host, Port, 0});
    ::fcntl(Fd, F_SETFL, O_NONBLOCK);
    sockaddr_storage sa{};
    socklen_t len = sizeof sa;
    ::getsockname(Fd, reinterpret_cast<sockaddr*>(&sa), &len);
    SockAddrToEndpoint(sa, Ep);
  }
  ~TFakeUdpPeer() { SysCloseSocket(Fd); }
  TFakeUdpPeer(const TFakeUdpPeer&) = delete;

  void Reply(const TEndpoint& To, const TBytes& Data)
  {
    int64_t sent = 0;
    SysSendTo(Fd, To, Data.data(), static_cast<int64_t>(Data.size()), sent);
  }
  // Reads what has arrived.
  void Drain()
  {
    uint8_t buf[65536];
    for (;;) {
      int64_t n = 0;
      TEndpoint from;
      if (SysRecvFrom(Fd, buf, sizeof buf, n, from) != srOk)
        return;
      Received.push_back({GetTickCount64(), from, TBytes(buf, buf + n)});
      if (OnDatagram)
        OnDatagram(*this, Received.back());
    }
  }
};

// Drives managers and their engine the way the name probes do, until Done
// holds or MaxMs pass; Each runs once per cycle (the fake peers' turn).
inline bool Pump(THestraAsyncEngine& Engine, std::initializer_list<THestraAsyncRequestManager*> Managers,
                 const std::function<bool()>& Done, int MaxMs, const std::function<void()>& Each = {})
{
  const uint64_t t0 = GetTickCount64();
  while (!Done() && GetTickCount64() - t0 < static_cast<uint64_t>(MaxMs)) {
    int wait = INT_MAX;
    for (auto* m : Managers)
      wait = std::min(wait, m->Service(GetTickCount64()));
    if (Each)
      Each();
    wait = std::clamp(wait, 0, 5);
    if (Engine.HandleCount() > 0)
      Engine.Poll(wait);
    else
      std::this_thread::sleep_for(std::chrono::milliseconds(std::max(wait, 1)));
  }
  // One more service so that finished requests are freed and callbacks ran.
  for (auto* m : Managers)
    m->Service(GetTickCount64());
  return Done();
}

} // namespace prototest

#include "support/TestSupport.h"

#include <csignal>
#include <sys/wait.h>

namespace prototest {

// A server process of a test: started with its output in a log file and
// stopped (SIGTERM, then SIGKILL after 3 s) when the object goes.
class TPeerProcess {
public:
  TPeerProcess(const std::vector<std::string>& Argv, const std::string& LogFile,
               const std::vector<std::string>& Env = {})
  {
    mrvtest::TPeerEnvironment env(Env);
    std::vector<char*> args;
    for (const auto& a : Argv)
      args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    Pid = ::fork();
    if (Pid == 0) {
      const int fd = ::open(LogFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (fd >= 0) {
        ::dup2(fd, 1);
        ::dup2(fd, 2);
      }
      ::execvpe(args[0], args.data(), env.Envp());
      ::_exit(127);
    }
  }
  ~TPeerProcess() { Stop(); }
  TPeerProcess(const TPeerProcess&) = delete;

  bool Running()
  {
    if (Pid <= 0)
      return false;
    int st = 0;
    if (::waitpid(Pid, &st, WNOHANG) == Pid) {
      Pid = -1;
      return false;
    }
    return true;
  }
  void Stop()
  {
    if (!Running())
      return;
    ::kill(Pid, SIGTERM);
    for (int i = 0; i < 300; ++i) {
      if (::waitpid(Pid, nullptr, WNOHANG) == Pid) {
        Pid = -1;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(Pid, SIGKILL);
    ::waitpid(Pid, nullptr, 0);
    Pid = -1;
  }

private:
  pid_t Pid = -1;
};

// A port that is free for both UDP and TCP on this loopback address now,
// drawn below the kernel's range of local ports for outgoing connections:
// a port from that range can be taken between this check and the server's
// bind by any test's connection (the server's readiness probe included),
// and a server that then listens on IPv6 alone never answers on 127.0.0.1.
inline uint16_t FreePort(const std::string& Host = "127.0.0.1")
{
  int low = 32768;
  if (std::FILE* f = std::fopen("/proc/sys/net/ipv4/ip_local_port_range", "r")) {
    if (std::fscanf(f, "%d", &low) != 1)
      low = 32768;
    std::fclose(f);
  }
  const int first = 10000, last = std::max(first + 1000, low) - 1;
  static std::mt19937 rng{std::random_device{}()};
  std::uniform_int_distribution<int> pick(first, last);
  for (int tries = 0; tries < 200; ++tries) {
    const TEndpoint ep{HestraFamilyIPv4, Host, static_cast<uint16_t>(pick(rng)), 0};
    TSocketHandle u = InvalidSocketHandle, t = InvalidSocketHandle;
    SysSocketOpen(false, true, u);
    SysSocketOpen(false, false, t);
    const bool isFree = SysBind(u, ep) == srOk && SysBind(t, ep) == srOk;
    SysCloseSocket(u);
    SysCloseSocket(t);
    if (isFree)
      return ep.Port;
  }
  return 0;
}

// True when something listens on the loopback TCP port. A connection whose
// own port is Port does not count: while nobody listens, the kernel can draw
// that very port as the probe's local one (free ports come from the same
// range) and join the socket to itself.
inline bool TcpPortAccepts(uint16_t Port)
{
  TSocketHandle s = InvalidSocketHandle;
  SysSocketOpen(false, false, s);
  bool ok = SysConnect(s, {HestraFamilyIPv4, "127.0.0.1", Port, 0}) == srOk;
  if (ok) {
    sockaddr_in local{};
    socklen_t len = sizeof local;
    ok = ::getsockname(s, reinterpret_cast<sockaddr*>(&local), &len) == 0 && ntohs(local.sin_port) != Port;
  }
  SysCloseSocket(s);
  return ok;
}

// Waits (at most MaxMs) until something holds the UDP port: the peer has
// bound it.
inline bool WaitForUdpPort(const std::string& Host, uint16_t Port, int MaxMs = 5000)
{
  const uint64_t t0 = GetTickCount64();
  while (GetTickCount64() - t0 < static_cast<uint64_t>(MaxMs)) {
    TSocketHandle u = InvalidSocketHandle;
    SysSocketOpen(Host.find(':') != std::string::npos, true, u);
    const bool free = SysBind(u, {static_cast<uint8_t>(Host.find(':') != std::string::npos), Host, Port, 0}) == srOk;
    SysCloseSocket(u);
    if (!free)
      return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

} // namespace prototest

#include "Hestra/dns/Hestra.Dns.Protocol.h"
#include "Hestra/snmp/Hestra.Snmp.Protocol.h"

#include <utility>

// Answers of fake peers.
namespace prototest {

// The answer a server gives: the query turned into a reply with one PTR
// record naming Target.
inline TBytes PtrAnswer(const TBytes& Query, const std::string& Target, bool Truncated = false, int IdDelta = 0)
{
  THestraDnsMessage m;
  m.Decode(Query);
  m.Flags.Include(dfQR);
  if (Truncated)
    m.Flags.Include(dfTC);
  m.Id = static_cast<uint16_t>(m.Id + IdDelta);
  m.Additional.clear();
  THestraDnsRecord r;
  r.Name = m.Questions.empty() ? "" : m.Questions[0].Name;
  r.RType = dnsTypePTR;
  r.RClass = 1;
  r.Ttl = 60;
  for (const auto& l : SplitDnsName(Target)) {
    r.Data.push_back(static_cast<uint8_t>(l.size()));
    r.Data.insert(r.Data.end(), l.begin(), l.end());
  }
  r.Data.push_back(0);
  m.Answers.push_back(r);
  return m.Encode();
}

// The agent's answer to a request: a Response with the same id carrying
// one binding, optionally with another version, id or error status.
inline TBytes SnmpAnswer(const TBytes& Request, const std::string& Value, int IdDelta = 0, int Status = 0,
                         int VersionOverride = -1)
{
  THestraSnmpMessage m;
  m.Decode(Request.data(), Request.size());
  m.PduType = pduResponse;
  m.RequestId += IdDelta;
  m.ErrorStatus = Status;
  if (VersionOverride >= 0)
    m.Version = static_cast<THestraSnmpVersion>(VersionOverride);
  m.VarBinds[0].ValueType = snmpTagOctetString;
  m.VarBinds[0].Value.assign(Value.begin(), Value.end());
  return m.Encode();
}

// A node-status answer: NUM_NAMES entries, then the unit id when WithMac.
inline TBytes NodeStatusAnswer(uint16_t Id, const std::vector<std::pair<std::string, uint16_t>>& Names,
                               bool WithMac = true, int Rcode = 0, int RdLengthDelta = 0)
{
  TBytes b = {static_cast<uint8_t>(Id >> 8),
              static_cast<uint8_t>(Id),
              0x84,
              static_cast<uint8_t>(Rcode),
              0,
              0,
              0,
              1,
              0,
              0,
              0,
              0,
              0x20};
  for (int i = 0; i < 32; ++i)
    b.push_back(i < 2 ? "CK"[i] : 'A');
  b.push_back(0);
  b.insert(b.end(), {0, 0x21, 0, 1, 0, 0, 0, 0});
  const size_t rdlen = 1 + 18 * Names.size() + (WithMac ? 6 : 0);
  const size_t announced = rdlen + static_cast<size_t>(RdLengthDelta);
  b.push_back(static_cast<uint8_t>(announced >> 8));
  b.push_back(static_cast<uint8_t>(announced));
  b.push_back(static_cast<uint8_t>(Names.size()));
  for (const auto& [name, flags] : Names) {
    std::string n = name;
    const uint8_t suffix = static_cast<uint8_t>(n.back());
    n.pop_back();
    n.resize(15, ' ');
    b.insert(b.end(), n.begin(), n.end());
    b.push_back(suffix);
    b.push_back(static_cast<uint8_t>(flags >> 8));
    b.push_back(static_cast<uint8_t>(flags));
  }
  if (WithMac)
    b.insert(b.end(), {0x02, 0x31, 0x07, 0x00, 0x00, 0x29});
  return b;
}

} // namespace prototest
