// bench-deps: mrv_GUIModel mrv_Core mrv_General mrv_NetUtil mrv_OSUtil mrv_Base
// A full scan of the lab's /24 through the program's own scan cycle (the
// queue, the worker pool, the known-marks, the catalog and activity rows in
// a real database, the alert), beside nmap -sn on the same lab in the same
// run. Needs root and the lab:
//   sudo MRV_LAB_PREFIX=mrvb scripts/lab up bench
//   sudo MRV_LAB_PREFIX=mrvb build/default/bench/bench_scan_cycle_lab
//   sudo MRV_LAB_PREFIX=mrvb scripts/lab down
// Environment: MRV_SCAN_SIMULTANEOUS (default 128), MRV_SCAN_RETRIES (default 2).
#include "Core/Core.Database.h"
#include "Core/Core.DeviceList.h"
#include "Core/Core.PartialMatch.h"
#include "GUI/GUI.ScanCycle.h"
#include "lab_bench.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>

namespace {

using labbench::CpuSeconds;
using labbench::EnterScanner;
using labbench::EnvInt;

double CycleWall = 0;
size_t CycleHosts = 0;

class TQuietHost : public TScanHost {};

void BM_ScanCycle(benchmark::State& state)
{
  if (!EnterScanner()) {
    state.SkipWithError("needs root and the lab (scripts/lab up bench)");
    return;
  }
  const std::string dir = std::filesystem::temp_directory_path() / ("mrv-bench-cycle-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  setenv("XDG_CONFIG_HOME", (dir + "/config").c_str(), 1);
  setenv("XDG_DATA_HOME", (dir + "/data").c_str(), 1);
  TPumpedMainThreadQueue queue;
  SetMainThreadQueue(&queue);
  TQuietHost host;
  TSettings settings;
  settings.GenIfName = "eth0";
  settings.GenMaxThreads = EnvInt("MRV_SCAN_SIMULTANEOUS", 128);
  settings.GenRetryAttempts = EnvInt("MRV_SCAN_RETRIES", 2);
  settings.AdvOnlineRecog = false;
  for (auto _ : state) {
    std::system("ip neigh flush all");
    TScanCycle cycle(host, settings);
    cycle.PlaySound = [](const std::string&) { return true; };
    const double cpu0 = CpuSeconds(RUSAGE_SELF);
    const auto t0 = std::chrono::steady_clock::now();
    cycle.UpdateAdapterState();
    if (!cycle.StartScan(true)) {
      state.SkipWithError("the scanner's adapter is not ready");
      break;
    }
    queue.PumpUntil([&] { return !cycle.IsScanning(); }, 300000);
    CycleWall = labbench::Since(t0);
    CycleHosts = cycle.Rows().size();
    state.SetIterationTime(CycleWall);
    state.counters["hosts"] = static_cast<double>(CycleHosts);
    state.counters["cpu_s"] = CpuSeconds(RUSAGE_SELF) - cpu0;
  }
  SetMainThreadQueue(nullptr);
  DonePartialList();
  DoneDeviceDict();
  DoneDatabase();
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_ScanCycle)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

void BM_NmapPingScan(benchmark::State& state)
{
  if (!EnterScanner()) {
    state.SkipWithError("needs root and the lab (scripts/lab up bench)");
    return;
  }
  for (auto _ : state) {
    std::system("ip neigh flush all");
    const labbench::TChildRun run = labbench::RunChild({"nmap", "-sn", "-n", "-oG", "-", "10.231.7.0/24"});
    size_t hosts = 0;
    for (size_t at = 0; (at = run.Out.find("Status: Up", at)) != std::string::npos; ++at)
      ++hosts;
    state.SetIterationTime(run.WallS);
    state.counters["hosts"] = static_cast<double>(hosts);
    state.counters["cpu_s"] = run.CpuS;
    std::printf(
        "scan of the lab /24: scan cycle %.2f s (%zu hosts), nmap -sn %.2f s (%zu hosts, its own address among them)\n",
        CycleWall, CycleHosts, run.WallS, hosts);
  }
}
BENCHMARK(BM_NmapPingScan)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

} // namespace
