// Helpers of the lab benchmarks: the lab's namespaces, a whole-subnet scan
// with the probe workers the way the scan cycle keeps them running, and
// other scanners run as child processes with their time and memory.
#pragma once

#include "Base/Base.MainThread.h"
#include "Core/Core.ThreadPool.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace labbench {

inline std::string Prefix()
{
  const char* p = std::getenv("MRV_LAB_PREFIX");
  return p && *p ? p : "mrv";
}

inline std::string Ns(const std::string& host)
{
  return Prefix() + "-" + host;
}

inline int EnvInt(const char* name, int def)
{
  const char* v = std::getenv(name);
  return v && *v ? std::atoi(v) : def;
}

// Moves the calling thread (and the threads it starts later) into the
// scanner's namespace.
inline bool EnterScanner(const std::string& host = "scan")
{
  const int fd = open(("/run/netns/" + Ns(host)).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return false;
  const bool ok = setns(fd, CLONE_NEWNET) == 0;
  close(fd);
  return ok;
}

inline double CpuSeconds(const rusage& u)
{
  return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

inline double CpuSeconds(int who)
{
  rusage u{};
  getrusage(who, &u);
  return CpuSeconds(u);
}

inline double Since(std::chrono::steady_clock::time_point t0)
{
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// The host addresses of a subnet (host order network, prefix length): every
// address but the network's own and its broadcast.
inline std::vector<TIPAddr> SubnetHosts(uint32_t network, int prefix)
{
  std::vector<TIPAddr> out;
  const uint32_t size = 1u << (32 - prefix);
  for (uint32_t h = 1; h + 1 < size; ++h)
    out.push_back(TIPAddr::FromV4(htonl(network | h)));
  return out;
}

// Probes the addresses (default 10.231.7.1 .. .254) with up to
// `simultaneous` workers at once, starting the next one whenever one ends;
// done(worker, seconds it ran) runs on this thread for every worker. Returns
// the wall time in seconds.
inline double ScanLabSubnet(int simultaneous, int retries, const TDnsTable& table,
                            const std::function<void(TWorkerThread&, double)>& done,
                            const std::vector<TIPAddr>& targets = SubnetHosts(0x0AE70700u, 24))
{
  TPumpedMainThreadQueue queue;
  SetMainThreadQueue(&queue);
  std::deque<TIPAddr> pending(targets.begin(), targets.end());
  const size_t total = pending.size();
  std::vector<std::unique_ptr<TWorkerThread>> running;
  size_t finished = 0;
  const auto t0 = std::chrono::steady_clock::now();
  auto startNext = [&] {
    while (!pending.empty() && static_cast<int>(running.size()) < simultaneous) {
      running.push_back(std::make_unique<TWorkerThread>(pending.front(), false, retries, table));
      pending.pop_front();
      running.back()->OnTerminate = [&, started = std::chrono::steady_clock::now()](TWaitableThread& t) {
        auto& w = static_cast<TWorkerThread&>(t);
        done(w, Since(started));
        ++finished;
        for (auto it = running.begin(); it != running.end(); ++it)
          if (it->get() == &w) {
            running.erase(it);
            break;
          }
      };
      running.back()->Start();
    }
  };
  startNext();
  // Sleeps on the queue until a worker can be started or the last one ended
  // (the main thread's CPU time is part of what is measured).
  while (finished < total) {
    queue.PumpUntil(
        [&] { return finished == total || (!pending.empty() && static_cast<int>(running.size()) < simultaneous); }, 50);
    startNext();
  }
  const double wall = Since(t0);
  SetMainThreadQueue(nullptr);
  return wall;
}

// A worker's result counts as a device when it has a real MAC address.
inline bool FoundDevice(const TWorkerThread& w)
{
  return w.Found != 0 && !w.Mac.IsZero() && !w.Mac.Equal(HWAddrBroadcast);
}

// One scan of the targets the way the scan cycle runs it, from a flushed
// neighbour table: the hosts found into `found`, the wall seconds returned
// and the CPU seconds in `cpu`. Environment: MRV_SCAN_SIMULTANEOUS (default
// 128 workers, or `simultaneous` when given), MRV_SCAN_RETRIES (default 2).
inline double ScanOnce(const std::vector<TIPAddr>& targets, std::set<std::string>& found, double& cpu,
                       int simultaneous = 0)
{
  if (simultaneous <= 0)
    simultaneous = EnvInt("MRV_SCAN_SIMULTANEOUS", 128);
  const int retries = EnvInt("MRV_SCAN_RETRIES", 2);
  std::system("ip neigh flush all");
  auto adapters = CreateAdapterList();
  auto table = std::make_shared<const std::vector<TIfDnsServers>>(GetIfDnsServers(*adapters));
  found.clear();
  const double cpu0 = CpuSeconds(RUSAGE_SELF);
  const double wall = ScanLabSubnet(
      simultaneous, retries, table,
      [&found](TWorkerThread& w, double) {
        if (FoundDevice(w))
          found.insert(w.Target.ToString());
      },
      targets);
  cpu = CpuSeconds(RUSAGE_SELF) - cpu0;
  return wall;
}

// The addresses of "nmap -sn -oG -" output that are up.
inline std::set<std::string> NmapUpHosts(const std::string& out)
{
  std::set<std::string> found;
  std::istringstream lines(out);
  for (std::string l; std::getline(lines, l);) {
    std::istringstream w(l);
    std::string a, b;
    if (l.find("Status: Up") != std::string::npos && (w >> a >> b))
      found.insert(b);
  }
  return found;
}

// The addresses of "arp-scan -q -x" output (one answer a line, the address
// first) that begin with `prefix`.
inline std::set<std::string> ArpScanHosts(const std::string& out, const std::string& prefix)
{
  std::set<std::string> found;
  std::istringstream lines(out);
  for (std::string l; std::getline(lines, l);) {
    std::istringstream w(l);
    std::string a;
    if ((w >> a) && a.rfind(prefix, 0) == 0)
      found.insert(a);
  }
  return found;
}

struct TChildRun {
  std::string Out;
  double WallS = 0;
  double CpuS = 0;
  double PeakMB = 0;
  int Status = -1;
};

// Runs argv (no shell, under GNU time) with its standard output captured
// and its standard error discarded; killed after limitS seconds.
inline TChildRun RunChild(const std::vector<std::string>& argv, int limitS = 120)
{
  TChildRun r;
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0)
    return r;
  // A forked child starts with the parent's resident set, so its own peak
  // is read by GNU time, which is small, from the program it runs.
  char peakFile[] = "/tmp/mrv-bench-peak-XXXXXX";
  const int peakFd = mkstemp(peakFile);
  if (peakFd >= 0)
    close(peakFd);
  std::vector<std::string> full = {"/usr/bin/time", "-f", "%M", "-o", peakFile};
  full.insert(full.end(), argv.begin(), argv.end());
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::vector<char*> args;
  for (const auto& a : full)
    args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const auto t0 = std::chrono::steady_clock::now();
  // A group of its own, so that the time limit ends the program too.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attr, 0);
  pid_t pid = -1;
  if (posix_spawnp(&pid, args[0], &actions, &attr, args.data(), environ) != 0)
    pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  close(fds[1]);
  if (pid < 0) {
    close(fds[0]);
    return r;
  }
  char buf[4096];
  for (;;) {
    const double left = limitS - Since(t0);
    if (left <= 0) {
      kill(-pid, SIGKILL);
      break;
    }
    pollfd p{fds[0], POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left * 1000) + 1) <= 0)
      continue;
    const ssize_t n = read(fds[0], buf, sizeof buf);
    if (n <= 0)
      break;
    r.Out.append(buf, static_cast<size_t>(n));
  }
  close(fds[0]);
  rusage u{};
  wait4(pid, &r.Status, 0, &u);
  r.WallS = Since(t0);
  r.CpuS = CpuSeconds(u);
  std::ifstream peak(peakFile);
  long kb = 0;
  if (peak >> kb)
    r.PeakMB = kb / 1024.0;
  unlink(peakFile);
  return r;
}

} // namespace labbench
