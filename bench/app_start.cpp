// bench-deps: mrv_GUI mrv_Core mrv_General mrv_OSUtil mrv_Base
// The main window with a catalog of 10,000 devices: the time from the
// program's own start-up (its units, tables, decoders and hooks, then the
// main block: the language setting and the main window with its settings,
// catalog, prefix rules and column layout read from the database) to a
// shown, ready window, the resident memory it holds, and
// the processor time it spends while it sits idle with its 500 ms timer,
// shown and hidden in the notification area.
// Runs on Qt's offscreen platform in a namespace of loopback only (no
// adapter, so no scan starts):
//   unshare --net -- build/default/bench/bench_app_start
#include "Base/Base.MainThread.h"
#include "Core/Core.Database.h"
#include "Core/Core.DeviceList.h"
#include "Core/Core.PartialMatch.h"
#include "GUI/GUI.AppStart.h"
#include "GUI/GUI.MainView.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

constexpr int CatalogSize = 10000;

QApplication& App()
{
  static int argc = 1;
  static char name[] = "bench_app_start";
  static char* argv[] = {name, nullptr};
  static TMirevaneApplication* app = [] {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // No adapter is configured here: the first start's settings dialog
    // would wait for a user.
    TfmMRVMain::SettingsOnFirstStart = false;
    return new TMirevaneApplication(argc, argv);
  }();
  return *app;
}

std::string DataDir()
{
  static const std::string dir = [] {
    const std::string d = std::filesystem::temp_directory_path() / ("mrv-bench-app-" + std::to_string(getpid()));
    std::filesystem::create_directories(d);
    setenv("XDG_CONFIG_HOME", (d + "/config").c_str(), 1);
    setenv("XDG_DATA_HOME", (d + "/data").c_str(), 1);
    // The single-instance channel of the start-up, private to this run.
    std::filesystem::create_directories(d + "/run");
    std::filesystem::permissions(d + "/run", std::filesystem::perms::owner_all);
    setenv("XDG_RUNTIME_DIR", (d + "/run").c_str(), 1);
    TDatabase& db = Database();
    db.Exec("BEGIN");
    for (int i = 0; i < CatalogSize; ++i) {
      TDeviceItem item(THWAddr::FromBytes(TBytes{0x00, 0x19, 0x99, uint8_t(i >> 16), uint8_t(i >> 8), uint8_t(i)}));
      item.Info = "Device " + std::to_string(i);
      item.Known = i % 3 == 0;
      db.SaveDevice(item);
    }
    db.Exec("COMMIT");
    return d;
  }();
  return dir;
}

long RssKiB()
{
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0)
      return std::atol(line.c_str() + 6);
  return -1;
}

double CpuSeconds()
{
  return static_cast<double>(std::clock()) / CLOCKS_PER_SEC;
}

// The processor time of 3 s in the event loop, in per cent of one core.
double IdleCpuPercent()
{
  const double cpu0 = CpuSeconds();
  QEventLoop idle;
  QTimer::singleShot(3000, &idle, &QEventLoop::quit);
  idle.exec();
  return (CpuSeconds() - cpu0) / 3.0 * 100.0;
}

void BM_StartToShownWindow(benchmark::State& state)
{
  App();
  DataDir();
  for (auto _ : state) {
    QElapsedTimer t;
    t.start();
    InitProgram({});
    {
      TProgramWindow program({});
      TfmMRVMain& window = program.MainWindow();
      while (!window.Ready())
        QCoreApplication::processEvents();
      state.SetIterationTime(t.nsecsElapsed() / 1e9);
      state.counters["devices"] = static_cast<double>(DeviceDict().Count());
    }
    DoneProgram();
  }
}
BENCHMARK(BM_StartToShownWindow)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

// Memory at rest and processor time while idle, measured once.
void BM_IdleWindow(benchmark::State& state)
{
  App();
  DataDir();
  TQtMainThreadQueue queue;
  SetMainThreadQueue(&queue);
  for (auto _ : state) {
    const long before = RssKiB();
    TfmMRVMain window({}, false);
    window.show();
    while (!window.Ready())
      QCoreApplication::processEvents();
    const long shown = RssKiB();
    const double idleShown = IdleCpuPercent();
    // Hidden in the notification area between scans, the 500 ms timer
    // still reads the adapter's state but leaves the status line alone.
    window.hide();
    const double idleHidden = IdleCpuPercent();
    state.counters["rss_window_KiB"] = static_cast<double>(shown - before);
    state.counters["rss_total_KiB"] = static_cast<double>(shown);
    state.counters["idle_cpu_pct"] = idleShown;
    state.counters["hidden_idle_cpu_pct"] = idleHidden;
    std::printf("window with %d devices: +%ld KiB resident (%ld KiB in all); idle: %.2f%% of one core shown, %.2f%% "
                "hidden\n",
                CatalogSize, shown - before, shown, idleShown, idleHidden);
  }
  SetMainThreadQueue(nullptr);
}
BENCHMARK(BM_IdleWindow)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
