// bench-deps: mrv_GUI mrv_Core mrv_NetUtil mrv_Base
// The main window's device list filling as a scan reports its devices one
// by one (each row sorted into place at once), for a /24 and a /22 in
// arrival order, sorted by address, by vendor (texts compared with the
// locale) and unsorted; and one paint of the first screen.
#include <benchmark/benchmark.h>

#include <QApplication>

#include <cstdlib>
#include <memory>
#include <vector>

#include "Braxel/Braxel.Header.h"
#include "Core/Core.DeviceList.h"
#include "Core/Core.Lang.h"
#include "GUI/GUI.DeviceList.h"

namespace {

QApplication& App()
{
  static int argc = 1;
  static char name[] = "bench_device_list";
  static char* argv[] = {name, nullptr};
  if (!std::getenv("DISPLAY"))
    qputenv("QT_QPA_PLATFORM", "offscreen");
  static QApplication app(argc, argv);
  return app;
}

// Devices of a few makers in the order probes end (a fixed shuffle).
std::vector<TFoundDeviceItem> Devices(int Count)
{
  static const char* const makers[] = {"00:19:99", "3C:5A:B4", "F0:9F:C2", "00:1A:11", "B8:27:EB", "DC:A6:32"};
  std::vector<TFoundDeviceItem> items(static_cast<size_t>(Count));
  for (int i = 0; i < Count; ++i) {
    const int host = (i * 7919) % Count + 1;
    TFoundDeviceItem& d = items[static_cast<size_t>(i)];
    d.Address = TIPAddr::Parse("10.231." + std::to_string(host / 256) + "." + std::to_string(host % 256));
    char mac[32];
    std::snprintf(mac, sizeof mac, "%s:%02X:%02X:%02X", makers[i % 6], (host >> 8) & 0xFF, host & 0xFF, i & 0xFF);
    d.Mac = THWAddr::Parse(mac);
    d.PingTime = i % 40;
    d.HostName = "host-" + std::to_string(host);
  }
  return items;
}

void BM_FillAsTheScanReports(benchmark::State& state)
{
  App();
  const int count = static_cast<int>(state.range(0));
  const auto column = static_cast<TColumnIndex>(state.range(1));
  std::vector<TFoundDeviceItem> items = Devices(count);
  for (auto _ : state) {
    TDeviceListView view;
    view.Header().SetSortColumn(column);
    for (TFoundDeviceItem& d : items)
      view.AddItem(d);
    benchmark::DoNotOptimize(view.RootNodeCount());
  }
  state.SetLabel(column == NoColumn ? "unsorted" : column == dcAddress ? "by address" : "by vendor");
  state.counters["rows"] = count;
}
BENCHMARK(BM_FillAsTheScanReports)
    ->Args({254, dcAddress})
    ->Args({254, dcVendor})
    ->Args({254, NoColumn})
    ->Args({1022, dcAddress})
    ->Args({1022, dcVendor})
    ->Args({1022, NoColumn})
    ->Unit(benchmark::kMillisecond);

void BM_PaintFirstScreen(benchmark::State& state)
{
  App();
  std::vector<TFoundDeviceItem> items = Devices(254);
  TDeviceListView view;
  for (TFoundDeviceItem& d : items)
    view.AddItem(d);
  view.resize(800, 480);
  for (auto _ : state) {
    QImage shot = view.grab().toImage();
    benchmark::DoNotOptimize(shot.bits());
  }
}
BENCHMARK(BM_PaintFirstScreen)->Unit(benchmark::kMillisecond);

} // namespace
