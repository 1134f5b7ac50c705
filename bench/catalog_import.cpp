// bench-deps: mrv_GUI mrv_Core mrv_General mrv_Hestra mrv_OSUtil mrv_Base Qt6::Core
// The device catalog import: a catalog database of 100,000 devices and
// 1,000,000 activity rows merged into an empty program database, beside the
// same merge as plain SQL in the sqlite3 shell (one ATTACH, three
// INSERT ... SELECT in one transaction); the time on the window's thread
// (the merge) is shown apart from the reading on the import's own thread.
// Then XML: 100,000 devices, and a 63 MB document nested ever deeper, with
// the peak resident set of each.
//   build/default/bench/bench_catalog_import
#include "Core/Core.Database.h"
#include "Core/Core.DeviceList.h"
#include "Core/Core.PartialMatch.h"
#include "GUI/GUI.CatalogTransfer.h"

#include "peak_rss.h"
#include "peer_shell.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

constexpr int Devices = 100000;
constexpr int ActivityRows = 1000000;

const std::string& Folder()
{
  static const std::string d = [] {
    const std::string f = fs::temp_directory_path() / ("mrv-bench-import-" + std::to_string(getpid()));
    fs::create_directories(f);
    std::atexit([] {
      std::error_code ec;
      fs::remove_all(Folder(), ec);
    });
    return f;
  }();
  return d;
}

// The catalog file: devices 00:19:99:xx:xx:xx with ten days of activity each.
const std::string& SourceFile()
{
  static const std::string path = [] {
    const std::string p = Folder() + "/source.db";
    TDatabase db(p);
    db.Exec("BEGIN");
    db.Exec("WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < " + std::to_string(Devices - 1) +
            ") INSERT INTO DEVICE (HWADDR, KNOWN, INFO, LAST_SEEN, EMAILED, FIRST_SEEN, IMAGE_INDEX) SELECT "
            "printf('00:19:99:%02X:%02X:%02X', i >> 16, (i >> 8) & 255, i & 255), i % 3 = 0, 'Device ' || i, "
            "'2026-03-04 05:06:07', 0, '2026-01-02 03:04:05', -1 FROM n");
    db.Exec(
        "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < " + std::to_string(ActivityRows - 1) +
        ") INSERT INTO ACTIVITY (HWADDR, DAY, HOUR, IPADDR) SELECT printf('00:19:99:%02X:%02X:%02X', (i / 10) >> 16, "
        "((i / 10) >> 8) & 255, (i / 10) & 255), date('2026-01-01', '+' || (i % 10) || ' days'), i % 24, "
        "'10.0.' || ((i / 10) % 250) || '.' || (i % 250) FROM n");
    db.Exec("COMMIT");
    return p;
  }();
  return path;
}

std::string FreshTarget(int n)
{
  const std::string p = Folder() + "/target" + std::to_string(n) + ".db";
  fs::remove(p);
  {
    TDatabase create(p);
  }
  return p;
}

void BM_ImportDatabase(benchmark::State& state)
{
  const std::string source = SourceFile();
  int n = 0;
  double mergeMs = 0, prepareMs = 0;
  for (auto _ : state) {
    state.PauseTiming();
    TDatabase db(FreshTarget(n++));
    TDeviceDict dict;
    TPartialList rules;
    state.ResumeTiming();
    const auto t0 = std::chrono::steady_clock::now();
    auto prepared = TCatalogImport::PrepareDb(source, db.FileName());
    const auto t1 = std::chrono::steady_clock::now();
    const TImportResult r = prepared->Merge(db, dict, rules);
    const auto t2 = std::chrono::steady_clock::now();
    prepareMs += std::chrono::duration<double, std::milli>(t1 - t0).count();
    mergeMs += std::chrono::duration<double, std::milli>(t2 - t1).count();
    benchmark::DoNotOptimize(r.Activity);
  }
  state.counters["prepare_ms"] = prepareMs / static_cast<double>(n);
  state.counters["window_thread_ms"] = mergeMs / static_cast<double>(n);
}
BENCHMARK(BM_ImportDatabase)->Unit(benchmark::kMillisecond)->Iterations(3);

// The yardstick: the merge as plain SQL in the sqlite3 shell.
void BM_PlainSqlInTheShell(benchmark::State& state)
{
  const std::string source = SourceFile();
  int n = 100;
  for (auto _ : state) {
    state.PauseTiming();
    const std::string target = FreshTarget(n++);
    state.ResumeTiming();
    Shell("sqlite3 '" + target + "' \"PRAGMA foreign_keys = ON; ATTACH '" + source +
          "' AS s; BEGIN; INSERT INTO DEVICE SELECT * FROM s.DEVICE; INSERT INTO PARTIAL SELECT * FROM s.PARTIAL; "
          "INSERT OR IGNORE INTO ACTIVITY SELECT * FROM s.ACTIVITY; COMMIT;\"");
  }
}
BENCHMARK(BM_PlainSqlInTheShell)->Unit(benchmark::kMillisecond)->Iterations(3);

// A catalog of 10,000 devices with a hundred activity rows each (weeks of
// use) that an import of 10,000 devices, half of them known to it, merges
// into (a database file with as much activity, or an XML document of the
// devices alone): what the window's thread waits for, and the part of the
// merge the import's thread takes.
constexpr int LargeCatalog = 10000;

// 10,000 devices from 00:19:99 + First on, a hundred hours of activity each.
void FillCatalog(TDatabase& Db, int First, const std::string& Info)
{
  const std::string mac = "printf('00:19:99:%02X:%02X:%02X', (d + " + std::to_string(First) + ") >> 16, ((d + " +
                          std::to_string(First) + ") >> 8) & 255, (d + " + std::to_string(First) + ") & 255)";
  Db.Exec("BEGIN");
  Db.Exec("WITH RECURSIVE n(d) AS (SELECT 0 UNION ALL SELECT d + 1 FROM n WHERE d < " +
          std::to_string(LargeCatalog - 1) +
          ") INSERT INTO DEVICE (HWADDR, KNOWN, INFO, LAST_SEEN, EMAILED, FIRST_SEEN, IMAGE_INDEX) SELECT " + mac +
          ", d % 3 = 0, '" + Info + " ' || d, '2026-03-04 05:06:07', 0, '2026-01-02 03:04:05', -1 FROM n");
  Db.Exec("WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < " +
          std::to_string(LargeCatalog * 100 - 1) +
          ") INSERT OR IGNORE INTO ACTIVITY (HWADDR, DAY, HOUR, IPADDR) SELECT " + mac +
          ", date('2026-01-01', '+' || ((i / 24) % 100) || ' days'), i % 24, '10.0.0.1' FROM (SELECT i, i / 100 "
          "AS d FROM n)");
  Db.Exec("COMMIT");
}

std::string LargeTarget(int n)
{
  const std::string p = FreshTarget(n);
  TDatabase db(p);
  FillCatalog(db, 5000, "Mine");
  return p;
}

const std::string& MergeSourceDb()
{
  static const std::string path = [] {
    const std::string p = Folder() + "/merge.db";
    TDatabase d(p);
    FillCatalog(d, 0, "Device");
    return p;
  }();
  return path;
}

const std::string& MergeSourceXml()
{
  static const std::string path = [] {
    const std::string p = Folder() + "/merge.xml";
    TDatabase d(MergeSourceDb());
    TDeviceDict dict;
    dict.LoadFromDb(&d);
    ExportCatalogXml(dict, p);
    return p;
  }();
  return path;
}

void BM_MergeIntoLargeCatalog(benchmark::State& state)
{
  const bool xml = state.range(0) != 0;
  const std::string source = xml ? MergeSourceXml() : MergeSourceDb();
  int n = 300;
  double mergeMs = 0, writeMs = 0;
  for (auto _ : state) {
    state.PauseTiming();
    TDatabase db(LargeTarget(n++));
    TDeviceDict dict;
    dict.LoadFromDb(&db);
    TPartialList rules;
    auto prepared = xml ? TCatalogImport::PrepareXml(source) : TCatalogImport::PrepareDb(source, db.FileName());
    state.ResumeTiming();
    // As the window runs it: the database's part on the import's thread
    // (where the import has one), the rest on the window's.
    const auto t0 = std::chrono::steady_clock::now();
    prepared->WriteDatabaseFile(db.FileName());
    const auto t1 = std::chrono::steady_clock::now();
    const TImportResult r = prepared->Merge(db, dict, rules);
    const auto t2 = std::chrono::steady_clock::now();
    writeMs += std::chrono::duration<double, std::milli>(t1 - t0).count();
    mergeMs += std::chrono::duration<double, std::milli>(t2 - t1).count();
    benchmark::DoNotOptimize(r.Devices);
  }
  state.counters["import_thread_ms"] = writeMs / static_cast<double>(n - 300);
  state.counters["window_thread_ms"] = mergeMs / static_cast<double>(n - 300);
}
BENCHMARK(BM_MergeIntoLargeCatalog)->ArgName("xml")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_ImportXml(benchmark::State& state)
{
  const std::string file = Folder() + "/catalog.xml";
  {
    TDatabase db(SourceFile());
    TDeviceDict dict;
    dict.LoadFromDb(&db);
    ExportCatalogXml(dict, file);
  }
  int n = 200;
  benchmem::ResetPeakRss();
  for (auto _ : state) {
    state.PauseTiming();
    TDatabase db(FreshTarget(n++));
    TDeviceDict dict;
    state.ResumeTiming();
    benchmark::DoNotOptimize(ImportCatalogXml(db, file, dict).Devices);
  }
  state.counters["peak_rss_mb"] = benchmem::PeakRssMb();
}
BENCHMARK(BM_ImportXml)->Unit(benchmark::kMillisecond)->Iterations(3);

// 63 MB of ever deeper elements: refused at the depth limit.
void BM_ImportDeeplyNestedXml(benchmark::State& state)
{
  const std::string file = Folder() + "/nested.xml";
  {
    std::ofstream out(file, std::ios::binary);
    out << "<?xml version=\"1.0\"?><CONFIG><Cache Count=\"1\">";
    std::string chunk;
    for (int i = 0; i < 8192; ++i)
      chunk += "<a>";
    for (int64_t written = 0; written < 63 * 1024 * 1024; written += static_cast<int64_t>(chunk.size()))
      out << chunk;
  }
  TDatabase db(FreshTarget(300));
  benchmem::ResetPeakRss();
  const double before = benchmem::PeakRssMb();
  for (auto _ : state) {
    TDeviceDict dict;
    try {
      ImportCatalogXml(db, file, dict);
    } catch (const EImportError&) {
    }
  }
  state.counters["peak_rss_growth_mb"] = benchmem::PeakRssMb() - before;
}
BENCHMARK(BM_ImportDeeplyNestedXml)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace
