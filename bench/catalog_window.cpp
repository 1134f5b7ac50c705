// bench-deps: mrv_GUI mrv_Braxel mrv_Core mrv_General mrv_OSUtil mrv_Base
// The device catalog window over a catalog of 10,000 devices: the time to
// create and show it (rows, column fit), to rebuild its rows for a filter,
// to sort them by vendor and by last seen, and to filter them by a find
// text. Runs on Qt's offscreen platform:
//   unshare --net -- build/default/bench/bench_catalog_window
#include "Braxel/Braxel.Header.h"
#include "Core/Core.Database.h"
#include "Core/Core.DeviceList.h"
#include "GUI/GUI.DeviceManager.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QLineEdit>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace {

constexpr int CatalogSize = 10000;

QApplication& App()
{
  static int argc = 1;
  static char name[] = "bench_catalog_window";
  static char* argv[] = {name, nullptr};
  static QApplication* app = [] {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    return new QApplication(argc, argv);
  }();
  return *app;
}

void FillCatalog()
{
  static bool done = false;
  if (done)
    return;
  done = true;
  const std::string d = std::filesystem::temp_directory_path() / ("mrv-bench-catalog-" + std::to_string(getpid()));
  std::filesystem::create_directories(d);
  setenv("XDG_CONFIG_HOME", (d + "/config").c_str(), 1);
  setenv("XDG_DATA_HOME", (d + "/data").c_str(), 1);
  // Prefixes of several vendors, so that sorting by vendor has work to do.
  const uint8_t ouis[][3] = {
      {0x00, 0x19, 0x99}, {0x3C, 0x22, 0xFB}, {0xB8, 0x27, 0xEB}, {0x00, 0x1A, 0x11}, {0x02, 0x00, 0x00}};
  TDatabase& db = Database();
  db.Exec("BEGIN");
  for (int i = 0; i < CatalogSize; ++i) {
    const uint8_t* o = ouis[i % 5];
    TDeviceItem& item = DeviceDict().FindOrAdd(
        THWAddr::FromBytes(TBytes{o[0], o[1], o[2], uint8_t(i >> 16), uint8_t(i >> 8), uint8_t(i)}));
    item.Info = i % 4 ? "Device " + std::to_string(i) : "";
    item.Known = i % 3 == 0;
    item.LastSeen -= i % 97;
    db.SaveDevice(item);
  }
  db.Exec("COMMIT");
}

void BM_CreateAndShow(benchmark::State& state)
{
  App();
  FillCatalog();
  for (auto _ : state) {
    TfmDeviceManager form(nullptr);
    form.show();
    QCoreApplication::processEvents();
    benchmark::DoNotOptimize(form.Items().size());
  }
  state.counters["devices"] = CatalogSize;
}
BENCHMARK(BM_CreateAndShow)->Unit(benchmark::kMillisecond);

void BM_RefreshList(benchmark::State& state)
{
  App();
  FillCatalog();
  TfmDeviceManager form(nullptr);
  for (auto _ : state)
    form.RefreshList();
}
BENCHMARK(BM_RefreshList)->Unit(benchmark::kMillisecond);

void BM_Sort(benchmark::State& state)
{
  App();
  FillCatalog();
  TfmDeviceManager form(nullptr);
  const TColumnIndex column = static_cast<TColumnIndex>(state.range(0));
  bool descending = false;
  for (auto _ : state) {
    form.stDevices->SortTree(column, descending ? sdDescending : sdAscending);
    descending = !descending;
  }
}
BENCHMARK(BM_Sort)->Arg(dmVendor)->Arg(dmLastSeen)->Arg(dmComment)->Unit(benchmark::kMillisecond);

void BM_Find(benchmark::State& state)
{
  App();
  FillCatalog();
  TfmDeviceManager form(nullptr);
  bool on = false;
  for (auto _ : state) {
    form.edFind->setText(on ? "" : "device 12");
    on = !on;
  }
}
BENCHMARK(BM_Find)->Unit(benchmark::kMillisecond);

} // namespace
