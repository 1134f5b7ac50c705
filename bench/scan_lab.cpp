// bench-deps: mrv_Core mrv_NetUtil mrv_Base
// A whole-subnet scan of the lab's /24 the way the scan cycle runs it: up to
// "Simultaneous scans" probe workers at once, each address tried "Discovery
// attempts" times. Beside it nmap -sn and arp-scan scan the same lab.
// Needs root and the lab with its benchmark hosts:
//   sudo MRV_LAB_PREFIX=mrvb scripts/lab up bench
//   sudo MRV_LAB_PREFIX=mrvb build/default/bench/bench_scan_lab
//   sudo MRV_LAB_PREFIX=mrvb scripts/lab down
// Environment: MRV_SCAN_SIMULTANEOUS (default 128), MRV_SCAN_RETRIES (default 2).
// The second half does the same on the lab's /22 (1,022 addresses, five
// hosts), from its own scanner namespace, beside nmap -sn.
#include "lab_bench.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <set>
#include <sstream>
#include <string>

namespace {

using labbench::CpuSeconds;
using labbench::EnterScanner;
using labbench::EnvInt;
using labbench::ScanOnce;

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

std::set<std::string> MirevaneFound, NmapFound, ArpScanFound;
double MirevaneWall = 0;

void BM_MirevaneScan(benchmark::State& state)
{
  if (!EnterScanner()) {
    state.SkipWithError("needs root and the lab (scripts/lab up bench)");
    return;
  }
  const int simultaneous = EnvInt("MRV_SCAN_SIMULTANEOUS", 128);
  const int retries = EnvInt("MRV_SCAN_RETRIES", 2);
  for (auto _ : state) {
    double cpu = 0;
    MirevaneWall = ScanOnce(labbench::SubnetHosts(0x0AE70700u, 24), MirevaneFound, cpu);
    state.counters["hosts"] = static_cast<double>(MirevaneFound.size());
    state.counters["cpu_s"] = cpu;
  }
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  state.counters["peak_rss_MB"] = u.ru_maxrss / 1024.0;
  // The time the time-outs force: a silent address costs the ping waits
  // 1 + 2 + ... + retries seconds (the second of MAC resolution of an
  // attempt runs while its ping waits); the silent addresses are worked off
  // in waves of `simultaneous`.
  const double perSilent = retries * (retries + 1) / 2.0;
  const double silent = 254.0 - static_cast<double>(MirevaneFound.size());
  const double waves = std::ceil(silent / simultaneous);
  state.counters["forced_s"] = perSilent * waves;
  state.counters["wall_over_forced"] = MirevaneWall / (perSilent * waves);
}

void RunTool(benchmark::State& state, const std::string& cmd, std::set<std::string>& found, const std::string& marker)
{
  if (!EnterScanner()) {
    state.SkipWithError("needs root and the lab");
    return;
  }
  for (auto _ : state) {
    std::system("ip neigh flush all");
    const double cpu0 = CpuSeconds(RUSAGE_CHILDREN);
    const auto t0 = std::chrono::steady_clock::now();
    const std::string out = RunText(cmd);
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    found = marker == "nmap" ? labbench::NmapUpHosts(out) : labbench::ArpScanHosts(out, "10.231.7.");
    state.counters["hosts"] = static_cast<double>(found.size());
    state.counters["cpu_s"] = CpuSeconds(RUSAGE_CHILDREN) - cpu0;
    state.counters["mirevane_wall_ratio"] = wall > 0 ? MirevaneWall / wall : 0;
  }
}

void BM_NmapPingScan(benchmark::State& state)
{
  RunTool(state, "nmap -sn -n -oG - 10.231.7.0/24 2>/dev/null", NmapFound, "nmap");
}

void BM_ArpScan(benchmark::State& state)
{
  RunTool(state, "arp-scan -q -x -I eth0 10.231.7.0/24 2>/dev/null", ArpScanFound, "arp-scan");
}

void BM_Agreement(benchmark::State& state)
{
  for (auto _ : state) {
    size_t missed = 0;
    std::string missing;
    for (const auto* other : {&NmapFound, &ArpScanFound})
      for (const auto& a : *other)
        if (!MirevaneFound.count(a) && a != "10.231.7.2") {
          ++missed;
          missing += " " + a;
        }
    state.counters["missed_by_mirevane"] = static_cast<double>(missed);
    if (!missing.empty())
      std::printf("found by the other tools only:%s\n", missing.c_str());
    std::printf("mirevane %zu, nmap -sn %zu, arp-scan %zu hosts\n", MirevaneFound.size(), NmapFound.size(),
                ArpScanFound.size());
  }
}

} // namespace

// The /22: a subnet that is nearly all silent addresses.
std::set<std::string> Found22, Nmap22;
double Wall22 = 0;

void BM_MirevaneScanSlash22(benchmark::State& state)
{
  if (!EnterScanner("s22")) {
    state.SkipWithError("needs root and the lab");
    return;
  }
  for (auto _ : state) {
    double cpu = 0;
    Wall22 = ScanOnce(labbench::SubnetHosts(0x0AE80400u, 22), Found22, cpu);
    const double silent = 1022.0 - static_cast<double>(Found22.size());
    state.counters["hosts"] = static_cast<double>(Found22.size());
    state.counters["cpu_s"] = cpu;
    state.counters["cpu_ms_per_address"] = 1000.0 * cpu / 1022.0;
    // A 65,535-address range is 64 times as many addresses, nearly all silent.
    state.counters["extrapolated_65535_min"] = Wall22 * 65535.0 / 1022.0 / 60.0;
    state.counters["silent"] = silent;
  }
}

void BM_NmapPingScanSlash22(benchmark::State& state)
{
  if (!EnterScanner("s22")) {
    state.SkipWithError("needs root and the lab");
    return;
  }
  for (auto _ : state) {
    std::system("ip neigh flush all");
    const double cpu0 = CpuSeconds(RUSAGE_CHILDREN);
    const auto t0 = std::chrono::steady_clock::now();
    const std::string out = RunText("nmap -sn -n -oG - 10.232.4.0/22 2>/dev/null");
    const double wall = labbench::Since(t0);
    Nmap22 = labbench::NmapUpHosts(out);
    state.counters["hosts"] = static_cast<double>(Nmap22.size());
    state.counters["cpu_s"] = CpuSeconds(RUSAGE_CHILDREN) - cpu0;
    state.counters["mirevane_wall_ratio"] = wall > 0 ? Wall22 / wall : 0;
    size_t missed = 0;
    for (const auto& a : Nmap22)
      if (!Found22.count(a) && a != "10.232.4.2")
        ++missed;
    state.counters["missed_by_mirevane"] = static_cast<double>(missed);
  }
}

BENCHMARK(BM_MirevaneScan)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_NmapPingScan)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ArpScan)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Agreement)->Iterations(1);
BENCHMARK(BM_MirevaneScanSlash22)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_NmapPingScanSlash22)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
