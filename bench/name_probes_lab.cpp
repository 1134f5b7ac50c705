// bench-deps: mrv_Core mrv_NetUtil mrv_Hestra mrv_Base
// A whole-subnet scan with names on the lab's /24: probe workers as the scan
// cycle runs them, each live device asked for its name (NetBIOS, mDNS,
// LLMNR, DNS, SNMP, web titles). The benchmark hosts P-b50 .. P-b61 get
// names: nmbd on every even one, a reverse record on the lab's DNS server
// (dnsmasq on P-n4) for all of them. Beside it, on the same lab and in the
// same run: nmap -sn -R (reverse DNS) and nbtscan (NetBIOS). Printed, never
// asserted: wall time, how many hosts each tool names, and the scan's own
// peak memory.
//   sudo MRV_LAB_PREFIX=mrvb scripts/lab up bench
//   sudo MRV_LAB_PREFIX=mrvb build/default/bench/bench_name_probes_lab
//   sudo MRV_LAB_PREFIX=mrvb scripts/lab down
// Environment: MRV_SCAN_SIMULTANEOUS (default 128), MRV_SCAN_RETRIES (default 1).
#include "Base/Base.MainThread.h"
#include "Core/Core.ThreadPool.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

// The value must be the one scripts/lab was run with, because it starts the name of each network
// namespace opened or entered here: with mrvb the scanner's is mrvb-scan. An empty variable counts
// as unset.
std::string Prefix()
{
  const char* p = std::getenv("MRV_LAB_PREFIX");
  return p && *p ? p : "mrv";
}

// An unset or empty variable gives def. Other text goes through atoi, which reads the leading
// digits, so "64x" gives 64.
int EnvInt(const char* name, int def)
{
  const char* v = std::getenv(name);
  return v && *v ? std::atoi(v) : def;
}

// Moves the calling thread into the scanner's network namespace. Threads and child processes
// created afterwards inherit it, so this has to come before the peers and the benchmarks. False
// means the namespace could not be opened or joined, as without the lab or without root.
bool EnterScanner()
{
  const int fd = open(("/run/netns/" + Prefix() + "-scan").c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return false;
  const bool ok = setns(fd, CLONE_NEWNET) == 0;
  // The thread stays in the namespace after the descriptor is closed.
  close(fd);
  return ok;
}

// Collects the command's standard output until it ends. The exit status is dropped, and a failed
// popen gives the same empty string as a silent command.
std::string RunText(const std::string& cmd)
{
  std::string out;
  if (FILE* f = popen(cmd.c_str(), "r")) {
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0)
      out.append(buf, n);
    pclose(f);
  }
  return out;
}

// The name servers of the benchmark, started in their hosts.
class TNamePeers {
public:
  TNamePeers()
  {
    char tmpl[] = "/tmp/mrv-names-XXXXXX";
    Dir = mkdtemp(tmpl) ? tmpl : "/tmp";
    std::vector<std::string> dns = {"dnsmasq", "--keep-in-foreground", "--listen-address=10.231.7.44",
                                    "--bind-interfaces", "--no-resolv", "--no-hosts", "--bogus-priv", "--conf-file=/dev/null",
                                    "--pid-file=", "--user=root", "--log-facility=" + Dir + "/dnsmasq.log"};
    // The octets are reversed for in-addr.arpa: i = 50 gives 50.7.231.10.in-addr.arpa, answered
    // with b50.lab.internal.
    for (int i = 50; i <= 61; ++i)
      dns.push_back("--ptr-record=" + std::to_string(i) + ".7.231.10.in-addr.arpa,b" + std::to_string(i) +
                    ".lab.internal");
    Start("n4", dns);
    // Even hosts have both a NetBIOS and a DNS name, odd ones DNS alone. The two differ
    // (B50-NETBIOS and b50.lab.internal), so a result shows which source it came from.
    for (int i = 50; i <= 61; i += 2) {
      // Network namespaces do not separate files, so each nmbd gets its own directory for locks,
      // state and pid file.
      const std::string d = Dir + "/nmbd" + std::to_string(i);
      mkdir(d.c_str(), 0755);
      std::ofstream(d + "/smb.conf") << "[global]\nnetbios name = B" << i << "-NETBIOS\nworkgroup = BENCH\n"
                                     << "interfaces = 10.231.7." << i << "/24\nbind interfaces only = yes\n"
                                     << "lock directory = " << d << "\nstate directory = " << d
                                     << "\ncache directory = " << d << "\nprivate dir = " << d
                                     << "\npid directory = " << d << "\nlog file = " << d << "/log.%m\n"
                                     << "ncalrpc dir = " << d << "/ncalrpc\ndisable netbios = no\n";
      Start("b" + std::to_string(i), {"nmbd", "-F", "--no-process-group", "-s", d + "/smb.conf"});
    }
    // Bounded wait until every nmbd answers a node status.
    for (int round = 0; round < 40; ++round) {
      // Six lines are expected, one for each even host from 50 to 60. The pauses add up to at most
      // 40 x 250 ms = 10 s, after which the benchmark goes on regardless.
      const std::string out = RunText("nbtscan -q 10.231.7.50-61 2>/dev/null");
      if (std::count(out.begin(), out.end(), '\n') >= 6)
        break;
      std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
  }
  ~TNamePeers()
  {
    // Every server is signalled before the first wait, so they shut down side by side.
    for (pid_t p : Pids)
      kill(p, SIGTERM);
    for (pid_t p : Pids)
      waitpid(p, nullptr, 0);
  }

private:
  // ip netns exec replaces itself with the command, and the servers are told to stay in the
  // foreground, so the pid kept here is the server's own and SIGTERM reaches it.
  void Start(const std::string& host, std::vector<std::string> argv)
  {
    std::vector<std::string> full = {"ip", "netns", "exec", Prefix() + "-" + host};
    full.insert(full.end(), argv.begin(), argv.end());
    const pid_t pid = fork();
    if (pid == 0) {
      const int fd = open((Dir + "/" + host + ".log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (fd >= 0) {
        dup2(fd, 1);
        dup2(fd, 2);
      }
      // The pointers refer to the strings in full, which must stay unchanged until execvp; the
      // list has to end with a null pointer.
      std::vector<char*> args;
      for (auto& a : full)
        args.push_back(a.data());
      args.push_back(nullptr);
      execvp("ip", args.data());
      // Reached only when execvp fails. _exit leaves the child without running the parent's exit
      // handlers or flushing its copied stdio buffers.
      _exit(127);
    }
    Pids.push_back(pid);
  }

  std::string Dir;
  std::vector<pid_t> Pids;
};

// Address to name for each tool, kept at file scope because main prints them after the benchmarks
// have returned.
std::map<std::string, std::string> MirevaneNames, NmapNames, NbtNames;
double MirevaneWall = 0, NmapWall = 0, NbtWall = 0;
// Not owned; main holds the object. Null tells the benchmarks to skip.
TNamePeers* Peers = nullptr;

void BM_MirevaneScanWithNames(benchmark::State& state)
{
  if (!Peers) {
    state.SkipWithError("needs root and the lab (scripts/lab up bench)");
    return;
  }
  const int simultaneous = EnvInt("MRV_SCAN_SIMULTANEOUS", 128);
  const int retries = EnvInt("MRV_SCAN_RETRIES", 1);
  for (auto _ : state) {
    // Drops the neighbour entries left by earlier traffic, such as the constructor's nbtscan
    // polling, so addresses are resolved afresh.
    std::system("ip neigh flush all");
    TPumpedMainThreadQueue queue;
    SetMainThreadQueue(&queue);
    TRouteInfo route;
    CreateRoute()->GetBestRoute(TIPAddr::Parse("10.231.7.44"), route);
    auto table = std::make_shared<std::vector<TIfDnsServers>>();
    // Ties the lab's DNS server to the interface that the route to it uses.
    table->push_back({route.InterfaceIndex, {TIPAddr::Parse("10.231.7.44")}});
    std::deque<TIPAddr> pending;
    for (uint32_t h = 1; h <= 254; ++h)
      pending.push_back(TIPAddr::FromV4(htonl(0x0AE70700u | h)));
    const size_t total = pending.size();
    std::vector<std::unique_ptr<TWorkerThread>> running;
    size_t finished = 0;
    MirevaneNames.clear();
    const auto t0 = std::chrono::steady_clock::now();
    // Tops running up to the limit. With the default 128, the first call starts 128 workers and
    // leaves 126 of the 254 pending.
    auto startNext = [&] {
      while (!pending.empty() && static_cast<int>(running.size()) < simultaneous) {
        running.push_back(std::make_unique<TWorkerThread>(pending.front(), false, retries, table));
        pending.pop_front();
        // Set before Start, so that even a worker that ends at once is counted. The callback
        // changes running and finished without a lock and relies on being delivered on this
        // thread.
        running.back()->OnTerminate = [&](TWaitableThread& t) {
          auto& w = static_cast<TWorkerThread&>(t);
          if (!w.HostName.empty())
            MirevaneNames[w.Target.ToString()] = w.HostName;
          ++finished;
          for (auto it = running.begin(); it != running.end(); ++it)
            if (it->get() == &w) {
              // Erasing destroys the worker behind w, so its name is copied out first and the loop
              // ends here.
              running.erase(it);
              break;
            }
        };
        running.back()->Start();
      }
    };
    startNext();
    // Counts finished workers rather than testing pending, so the locals the callbacks capture by
    // reference outlive the last of them.
    while (finished < total) {
      queue.PumpUntil([&] { return !running.empty() && static_cast<int>(running.size()) < simultaneous; }, 50);
      startNext();
    }
    MirevaneWall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    // The queue is a local of this iteration, so it is unregistered before it is destroyed.
    SetMainThreadQueue(nullptr);
  }
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  state.counters["named"] = static_cast<double>(MirevaneNames.size());
  state.counters["wall_s"] = MirevaneWall;
  // ru_maxrss is in KiB on Linux and covers this process alone, not the servers it started.
  state.counters["peak_rss_MB"] = u.ru_maxrss / 1024.0;
}

void BM_NmapReverseDns(benchmark::State& state)
{
  if (!Peers) {
    state.SkipWithError("needs root and the lab");
    return;
  }
  for (auto _ : state) {
    std::system("ip neigh flush all");
    NmapNames.clear();
    const auto t0 = std::chrono::steady_clock::now();
    const std::string out = RunText("nmap -sn -R --dns-servers 10.231.7.44 10.231.7.1-254 2>/dev/null");
    NmapWall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    std::istringstream in(out);
    std::string line;
    const std::string marker = "Nmap scan report for ";
    while (std::getline(in, line)) {
      if (line.rfind(marker, 0) != 0)
        continue;
      const std::string rest = line.substr(marker.size());
      const size_t paren = rest.find(" (");
      if (paren != std::string::npos)
        NmapNames[rest.substr(paren + 2, rest.size() - paren - 3)] = rest.substr(0, paren);
    }
  }
  state.counters["named"] = static_cast<double>(NmapNames.size());
  state.counters["wall_s"] = NmapWall;
}

void BM_Nbtscan(benchmark::State& state)
{
  if (!Peers) {
    state.SkipWithError("needs root and the lab");
    return;
  }
  for (auto _ : state) {
    NbtNames.clear();
    const auto t0 = std::chrono::steady_clock::now();
    const std::string out = RunText("nbtscan -q -s ' ' 10.231.7.0/24 2>/dev/null");
    NbtWall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    std::istringstream in(out);
    std::string ip, name;
    std::string line;
    while (std::getline(in, line)) {
      std::istringstream l(line);
      // Lines with fewer than two fields are passed over.
      if (l >> ip >> name)
        NbtNames[ip] = name;
    }
  }
  state.counters["named"] = static_cast<double>(NbtNames.size());
  state.counters["wall_s"] = NbtWall;
}

// One iteration is already a whole subnet scan. Real time is used because the work happens in
// other threads and processes, which the main thread's CPU time would miss.
BENCHMARK(BM_MirevaneScanWithNames)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_NmapReverseDns)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_Nbtscan)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
  benchmark::Initialize(&argc, argv);
  std::unique_ptr<TNamePeers> peers;
  if (EnterScanner()) {
    // Built after the namespace change, since the constructor's nbtscan polling must run from the
    // scanner's side.
    peers = std::make_unique<TNamePeers>();
    Peers = peers.get();
  }
  benchmark::RunSpecifiedBenchmarks();
  if (Peers) {
    // The last column is a tool's time divided by Mirevane's: 30 s against 20 s prints 1.50. It
    // shows 0.00 when Mirevane's scan did not run.
    std::printf("\nnames on the lab /24   named   wall s   wall / Mirevane\n");
    std::printf("  Mirevane             %5zu   %6.2f   1.00\n", MirevaneNames.size(), MirevaneWall);
    std::printf("  nmap -sn -R          %5zu   %6.2f   %.2f\n", NmapNames.size(), NmapWall,
                MirevaneWall > 0 ? NmapWall / MirevaneWall : 0.0);
    std::printf("  nbtscan              %5zu   %6.2f   %.2f\n", NbtNames.size(), NbtWall,
                MirevaneWall > 0 ? NbtWall / MirevaneWall : 0.0);
    for (const auto& [ip, name] : MirevaneNames)
      std::printf("    %-14s %s\n", ip.c_str(), name.c_str());
  }
  // Stops the servers and waits for them before the program ends.
  peers.reset();
  benchmark::Shutdown();
  return 0;
}
