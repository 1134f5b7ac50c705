// bench-deps: mrv_Core mrv_NetUtil mrv_Hestra mrv_Base
// A whole-subnet scan of the lab's /24 with the name probes, the way the
// scan cycle runs it (up to "Simultaneous scans" workers at once), on a lab
// whose benchmark hosts serve names over different protocols and some over
// none. Beside it, in the same run and the same lab: nmap -sn -R asking the
// lab's DNS server, and nbtscan. Printed: hosts found and named, wall and
// CPU time, peak memory, the ratios, and every host's name per tool.
// Needs root and the lab with its benchmark hosts:
//   sudo MRV_LAB_PREFIX=mrvb scripts/lab up bench
//   sudo MRV_LAB_PREFIX=mrvb build/default/bench/bench_scan_names_lab
//   sudo MRV_LAB_PREFIX=mrvb scripts/lab down
// Environment: MRV_SCAN_SIMULTANEOUS (default 128), MRV_SCAN_RETRIES (default 2).
#include "lab_bench.h"
#include "lab_peers.h"

#include "Base/Base.Tick.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <thread>

namespace {

using labbench::CpuSeconds;

constexpr const char* DnsServer = "10.231.7.56";

// The named hosts: the name the scan should give each (the first of
// NetBIOS, mDNS, LLMNR, SNMP, DNS and web that answers) and where it comes
// from. .51, .54, .57 and .60 drop ICMP echo; .59, .60 and the lab's other
// hosts serve no name; .21 is silent, though the DNS server knows it.
struct TNamedHost {
  const char* Host;
  const char* Address;
  const char* Expected;
  const char* By;
};
const TNamedHost NamedHosts[] = {
    {"b50", "10.231.7.50", "B50-FILESRV", "NetBIOS"}, {"b51", "10.231.7.51", "b51-printer.local", "mDNS"},
    {"b52", "10.231.7.52", "b52-switch", "SNMP"},     {"b53", "10.231.7.53", "B53 Router Admin", "web"},
    {"b54", "10.231.7.54", "b54-laptop", "LLMNR"},    {"b55", "10.231.7.55", "B55-NAS", "NetBIOS"},
    {"b56", "10.231.7.56", "resolver", "DNS"},        {"b57", "10.231.7.57", "kitchen-tv", "DNS"},
    {"b58", "10.231.7.58", "doorbell", "DNS"},        {"b61", "10.231.7.61", "b61-ups", "SNMP"},
};

void StartPeers(labbench::TNamePeers& peers)
{
  peers.Nmbd("b50", "10.231.7.50", "B50-FILESRV");
  peers.Avahi("b51", "b51-printer");
  peers.Snmpd("b52", "10.231.7.52", "b52-switch");
  peers.Nginx("b53", "10.231.7.53", "B53 Router Admin");
  peers.LlmnrPtr("b54", "10.231.7.54", "b54-laptop");
  peers.Nmbd("b55", "10.231.7.55", "B55-NAS");
  peers.Avahi("b55", "b55-nas");
  peers.Snmpd("b61", "10.231.7.61", "b61-ups");
  peers.Dnsmasq("b56", DnsServer,
                {{"10.231.7.50", "fileserver.lab.internal"},
                 {"10.231.7.52", "switch.lab.internal"},
                 {"10.231.7.56", "resolver.lab.internal"},
                 {"10.231.7.57", "kitchen-tv.lab.internal"},
                 {"10.231.7.58", "doorbell.lab.internal"},
                 {"10.231.7.61", "ups.lab.internal"},
                 {"10.231.7.21", "printer.office.internal"}});
}

struct TProbeResult {
  std::string Name;          // preferred
  std::string ByProtocol[6]; // NetBIOS, mDNS, LLMNR, SNMP, DNS, web
  uint64_t Ms = 0;
};
const char* const ProtocolNames[6] = {"NetBIOS", "mDNS", "LLMNR", "SNMP", "DNS", "web"};

TProbeResult ProbeOnce(const std::string& address, bool pingAnswered)
{
  const TIPAddr target = TIPAddr::Parse(address);
  TRouteInfo route;
  if (!CreateRoute()->GetBestRoute(target, route))
    route.Kind = rkGateway;
  TProbeBatch b;
  const uint64_t t0 = GetTickCount64();
  b.Start(target, pingAnswered, route, {TIPAddr::Parse(DnsServer)});
  RunProbeBatch(
      b, NameProbeBudgetMs, [] { return false; },
      [](int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); });
  TProbeResult r;
  r.Ms = GetTickCount64() - t0;
  r.Name = b.PreferredName();
  uint16_t port = 0;
  std::string title;
  b.GetWebResult(port, title);
  const std::string by[6] = {b.NetBiosName, b.MdnsName, b.LlmnrName, b.SnmpName, b.BestDnsName(), title};
  for (int i = 0; i < 6; ++i)
    r.ByProtocol[i] = by[i];
  return r;
}

bool DropsEcho(const std::string& address)
{
  const int last = std::atoi(address.substr(address.rfind('.') + 1).c_str());
  return last >= 50 && last <= 61 && last % 3 == 0;
}

// Waits (at most 40 s) until every named host answers with its name once,
// so the scan measures the scan and not the servers' start. Prints what
// each protocol gave in the last round.
void WaitForPeers()
{
  const uint64_t t0 = GetTickCount64();
  std::vector<TProbeResult> last(std::size(NamedHosts));
  bool ready = false;
  while (!ready && GetTickCount64() - t0 < 40000) {
    std::vector<std::thread> threads;
    for (size_t i = 0; i < std::size(NamedHosts); ++i)
      threads.emplace_back([&, i] {
        const std::string a = NamedHosts[i].Address;
        last[i] = ProbeOnce(a, !DropsEcho(a));
      });
    for (auto& t : threads)
      t.join();
    ready = true;
    for (size_t i = 0; i < std::size(NamedHosts); ++i)
      ready = ready && last[i].Name == NamedHosts[i].Expected;
  }
  std::printf("name servers %s after %.1f s; per protocol in the last round:\n", ready ? "ready" : "NOT all ready",
              (GetTickCount64() - t0) / 1000.0);
  for (size_t i = 0; i < std::size(NamedHosts); ++i) {
    std::printf("  %-12s %5llu ms  ", NamedHosts[i].Address, static_cast<unsigned long long>(last[i].Ms));
    for (int p = 0; p < 6; ++p)
      if (!last[i].ByProtocol[p].empty())
        std::printf(" %s=\"%s\"", ProtocolNames[p], last[i].ByProtocol[p].c_str());
    std::printf("\n");
  }
}

struct TToolResult {
  std::map<std::string, std::string> Hosts; // address -> name (may be empty)
  std::map<std::string, double> WorkerS;    // how long each worker ran
  double WallS = 0, CpuS = 0, PeakMB = 0;
  size_t Named() const
  {
    size_t n = 0;
    for (const auto& [a, name] : Hosts)
      n += !name.empty();
    return n;
  }
};

TToolResult RunMirevane(int simultaneous, int retries)
{
  TToolResult r;
  // The scanner's adapters have the lab's DNS server, as the scan cycle's
  // table would give them on a network with that server.
  auto adapters = CreateAdapterList();
  auto table = std::make_shared<std::vector<TIfDnsServers>>();
  for (const auto& item : adapters->Items)
    table->push_back({item->IfIndex, {TIPAddr::Parse(DnsServer)}});
  std::system("ip neigh flush all");
  size_t failed = 0;
  const double cpu0 = CpuSeconds(RUSAGE_SELF);
  r.WallS = labbench::ScanLabSubnet(simultaneous, retries, table, [&](TWorkerThread& w, double seconds) {
    failed += w.Failed;
    if (labbench::FoundDevice(w)) {
      r.Hosts[w.Target.ToString()] = w.HostName;
      r.WorkerS[w.Target.ToString()] = seconds;
    }
  });
  r.CpuS = CpuSeconds(RUSAGE_SELF) - cpu0;
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  r.PeakMB = u.ru_maxrss / 1024.0;
  if (failed)
    std::printf("workers that broke off with an error: %zu\n", failed);
  return r;
}

TToolResult FromChild(const labbench::TChildRun& run)
{
  TToolResult r;
  r.WallS = run.WallS;
  r.CpuS = run.CpuS;
  r.PeakMB = run.PeakMB;
  return r;
}

// Grepable output: "Host: 10.231.7.50 (fileserver.lab.internal)\tStatus: Up".
TToolResult RunNmap()
{
  std::system("ip neigh flush all");
  const auto run = labbench::RunChild({"nmap", "-sn", "-R", "--dns-servers", DnsServer, "-oG", "-", "10.231.7.0/24"});
  TToolResult r = FromChild(run);
  std::istringstream lines(run.Out);
  for (std::string l; std::getline(lines, l);) {
    if (l.rfind("Host: ", 0) != 0 || l.find("Status: Up") == std::string::npos)
      continue;
    std::istringstream w(l.substr(6));
    std::string address, name;
    w >> address >> name;
    if (name.size() >= 2 && name.front() == '(' && name.back() == ')')
      name = name.substr(1, name.size() - 2);
    else
      name.clear();
    r.Hosts[address] = name;
  }
  return r;
}

// Script output: "address|name|server|user|mac".
TToolResult RunNbtscan()
{
  std::system("ip neigh flush all");
  const auto run = labbench::RunChild({"nbtscan", "-q", "-s", "|", "10.231.7.0/24"});
  TToolResult r = FromChild(run);
  std::istringstream lines(run.Out);
  for (std::string l; std::getline(lines, l);) {
    const size_t bar = l.find('|');
    if (bar == std::string::npos)
      continue;
    std::string name = l.substr(bar + 1, l.find('|', bar + 1) - bar - 1);
    while (!name.empty() && name.back() == ' ')
      name.pop_back();
    r.Hosts[l.substr(0, bar)] = name;
  }
  return r;
}

std::string NameOf(const TToolResult& r, const std::string& address)
{
  const auto it = r.Hosts.find(address);
  return it == r.Hosts.end() ? "(not found)" : it->second.empty() ? "-" : it->second;
}

void BM_ScanWithNames(benchmark::State& state)
{
  if (!labbench::EnterScanner()) {
    state.SkipWithError("needs root and the lab (scripts/lab up bench)");
    return;
  }
  if (!labbench::TNamePeers::Missing().empty()) {
    state.SkipWithError(("not installed: " + labbench::TNamePeers::Missing()).c_str());
    return;
  }
  const int simultaneous = labbench::EnvInt("MRV_SCAN_SIMULTANEOUS", 128);
  const int retries = labbench::EnvInt("MRV_SCAN_RETRIES", 2);
  for (auto _ : state) {
    state.PauseTiming();
    auto peers = std::make_unique<labbench::TNamePeers>();
    StartPeers(*peers);
    WaitForPeers();
    state.ResumeTiming();
    const TToolResult mrv = RunMirevane(simultaneous, retries);
    state.PauseTiming();
    const TToolResult nmap = RunNmap();
    const TToolResult nbt = RunNbtscan();

    std::printf("\n%-10s %6s %6s %8s %7s %8s %10s %10s\n", "tool", "hosts", "named", "wall_s", "cpu_s", "peak_MB",
                "mrv/wall", "mrv/cpu");
    const std::pair<const char*, const TToolResult*> rows[] = {
        {"mirevane", &mrv}, {"nmap -sn -R", &nmap}, {"nbtscan", &nbt}};
    for (const auto& [label, t] : rows)
      std::printf("%-10s %6zu %6zu %8.2f %7.2f %8.1f %10.2f %10.2f\n", label, t->Hosts.size(), t->Named(), t->WallS,
                  t->CpuS, t->PeakMB, t->WallS > 0 ? mrv.WallS / t->WallS : 0, t->CpuS > 0 ? mrv.CpuS / t->CpuS : 0);

    std::printf("\n%-12s %-8s %-20s %-20s %7s %-24s %-12s\n", "address", "by", "expected", "mirevane", "worker",
                "nmap -R", "nbtscan");
    std::map<std::string, std::pair<const char*, const char*>> expected;
    for (const auto& h : NamedHosts)
      expected[h.Address] = {h.Expected, h.By};
    std::map<std::string, int> all;
    for (const auto* t : {&mrv, &nmap, &nbt})
      for (const auto& [a, name] : t->Hosts)
        all[a] = 1;
    size_t wrong = 0;
    for (const auto& [a, one] : all) {
      const auto e = expected.find(a);
      const std::string want = e == expected.end() ? "-" : e->second.first;
      const std::string got = NameOf(mrv, a);
      wrong += got != want && a != "10.231.7.2";
      const auto ws = mrv.WorkerS.find(a);
      std::printf("%-12s %-8s %-20s %-20s %6.2fs %-24s %-12s%s\n", a.c_str(),
                  e == expected.end() ? "" : e->second.second, want.c_str(), got.c_str(),
                  ws == mrv.WorkerS.end() ? 0.0 : ws->second, NameOf(nmap, a).c_str(), NameOf(nbt, a).c_str(),
                  got != want && a != "10.231.7.2" ? "  <- differs" : "");
    }
    peers.reset();
    state.ResumeTiming();

    state.counters["hosts"] = static_cast<double>(mrv.Hosts.size());
    state.counters["named"] = static_cast<double>(mrv.Named());
    state.counters["names_wrong"] = static_cast<double>(wrong);
    state.counters["cpu_s"] = mrv.CpuS;
    state.counters["peak_rss_MB"] = mrv.PeakMB;
    state.counters["nmap_named"] = static_cast<double>(nmap.Named());
    state.counters["nbtscan_named"] = static_cast<double>(nbt.Named());
    state.counters["wall_over_nmap"] = nmap.WallS > 0 ? mrv.WallS / nmap.WallS : 0;
    state.counters["wall_over_nbtscan"] = nbt.WallS > 0 ? mrv.WallS / nbt.WallS : 0;
  }
}

} // namespace

BENCHMARK(BM_ScanWithNames)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
