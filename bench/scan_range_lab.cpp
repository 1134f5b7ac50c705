// bench-deps: mrv_Core mrv_NetUtil mrv_Base
// A 4,096-address custom range, 10.233.16.0 - 10.233.31.255 (six live
// hosts, one of them ARP-only), scanned the way the scan cycle scans the
// user's ranges, at 128 and at 256 simultaneous workers, beside nmap -sn
// and arp-scan on the same range in the same run: wall time, CPU seconds,
// peak memory, the hosts found, and the time a 65,535-address range would
// take at each worker count.
// Needs root and the lab with its benchmark hosts:
//   sudo MRV_LAB_PREFIX=mrvb scripts/lab up bench
//   sudo MRV_LAB_PREFIX=mrvb build/default/bench/bench_scan_range_lab
//   sudo MRV_LAB_PREFIX=mrvb scripts/lab down
// Environment: MRV_SCAN_RETRIES (default 2).
#include "Core/Core.CustomRange.h"
#include "lab_bench.h"
#include "peak_rss.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <set>
#include <string>

namespace {

const char* const RangeText = "10.233.16.0-10.233.31.255";
// The same addresses for the other tools.
const char* const NmapRange = "10.233.16.0/20";
const char* const ArpScanRange = "10.233.16.0-10.233.31.255";
// Hosts outside the range that must not be reported.
const std::set<std::string> Outside = {"10.233.15.255", "10.233.32.0", "10.233.0.2"};

std::map<std::string, std::set<std::string>> Found;

// Resets the process's resident-set high-water mark (Linux 4.0 and later)
// so that the next read is the peak of what ran in between.
void CountOutside(benchmark::State& state, const std::set<std::string>& found)
{
  size_t outside = 0;
  for (const auto& a : found)
    outside += Outside.count(a);
  state.counters["outside_range"] = static_cast<double>(outside);
}

void BM_MirevaneCustomRange(benchmark::State& state)
{
  if (!labbench::EnterScanner("s18")) {
    state.SkipWithError("needs root and the lab (scripts/lab up bench)");
    return;
  }
  const int workers = static_cast<int>(state.range(0));
  TCustomRange range;
  range.SetText(RangeText);
  std::vector<TIPAddr> targets;
  range.AppendScanAddresses(targets);
  auto& found = Found["mirevane " + std::to_string(workers)];
  for (auto _ : state) {
    benchmem::ResetPeakRss();
    double cpu = 0;
    const double wall = labbench::ScanOnce(targets, found, cpu, workers);
    state.SetIterationTime(wall);
    const double addresses = static_cast<double>(targets.size());
    const double silent = addresses - static_cast<double>(found.size());
    state.counters["addresses"] = addresses;
    state.counters["hosts"] = static_cast<double>(found.size());
    state.counters["cpu_s"] = cpu;
    state.counters["cpu_ms_per_address"] = 1000.0 * cpu / addresses;
    state.counters["peak_rss_MB"] = benchmem::PeakRssMb();
    // How long each silent address holds a worker.
    state.counters["s_per_silent"] = silent > 0 ? wall * workers / silent : 0;
    // A 65,535-address range is 16 times as many addresses, nearly all
    // silent, worked off by the same number of workers.
    state.counters["extrapolated_65535_min"] = wall * 65535.0 / addresses / 60.0;
    CountOutside(state, found);
  }
}

void RunTool(benchmark::State& state, const std::string& name, const std::vector<std::string>& argv)
{
  if (!labbench::EnterScanner("s18")) {
    state.SkipWithError("needs root and the lab (scripts/lab up bench)");
    return;
  }
  auto& found = Found[name];
  for (auto _ : state) {
    std::system("ip neigh flush all");
    const labbench::TChildRun run = labbench::RunChild(argv, 600);
    state.SetIterationTime(run.WallS);
    found = name == "nmap -sn" ? labbench::NmapUpHosts(run.Out) : labbench::ArpScanHosts(run.Out, "10.233.");
    if (run.Status != 0)
      state.SkipWithError((name + " failed or timed out").c_str());
    state.counters["hosts"] = static_cast<double>(found.size());
    state.counters["cpu_s"] = run.CpuS;
    state.counters["peak_rss_MB"] = run.PeakMB;
    state.counters["extrapolated_65535_min"] = run.WallS * 16.0 / 60.0;
    CountOutside(state, found);
  }
}

void BM_NmapPingScan(benchmark::State& state)
{
  RunTool(state, "nmap -sn", {"nmap", "-sn", "-n", "-oG", "-", NmapRange});
}

void BM_ArpScan(benchmark::State& state)
{
  RunTool(state, "arp-scan", {"arp-scan", "-q", "-x", "-I", "eth0", ArpScanRange});
}

// Prints what each scan found and the hosts one found that another missed.
void BM_Agreement(benchmark::State& state)
{
  for (auto _ : state) {
    std::set<std::string> all;
    for (const auto& [name, found] : Found)
      all.insert(found.begin(), found.end());
    size_t disagreements = 0;
    for (const auto& [name, found] : Found) {
      std::string missing;
      for (const auto& a : all)
        if (!found.count(a))
          missing += " " + a;
      if (!missing.empty()) {
        ++disagreements;
        std::printf("%s missed:%s\n", name.c_str(), missing.c_str());
      }
      std::printf("%s: %zu hosts\n", name.c_str(), found.size());
    }
    state.counters["scans_that_missed_a_host"] = static_cast<double>(disagreements);
  }
}

} // namespace

BENCHMARK(BM_MirevaneCustomRange)->Arg(128)->Arg(256)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_NmapPingScan)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_ArpScan)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_Agreement)->Iterations(1);
