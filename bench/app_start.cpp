// bench-deps: mrv_GUI mrv_Core mrv_General mrv_OSUtil mrv_Base SQLite::SQLite3
// The program's start over a catalog of 10,000 devices beside a bare Qt 6
// window over the same database, in the same run: each start is a process
// of its own (this program started again with "--contestant NAME"), timed
// from its main function, the application object included, to its first
// painted window, with the resident memory it then holds.
//
// - mirevane: the program's own start-up (its units, tables, decoders and
//   hooks), then the main block: the language setting and the main window
//   with its settings, catalog, prefix rules and column layout read from
//   the database; also timed to the window being ready (the queued
//   start-up step done), with the time each stage ends.
// - bare Qt: a QMainWindow with the same tool bar (five commands), an empty
//   list with the same columns and a status line, after reading the same
//   database's settings and devices with SQLite into memory: a program of
//   its own (bench_app_start_bare, peers/app_start_bare.cpp) that links Qt
//   and SQLite alone, so that none of the project's code is loaded or
//   linked into it.
//
// The processor time the main thread has used by then is printed too (the
// loading and linking before main included): on a busy machine the painted
// time also holds the main thread's waits for helper threads to be run.
// Rounds take the two in turn; the table gives the medians and the ratio
// (the bare window's time over ours: above 1 we start faster; our memory
// over its). Then, once, the processor time the idle main window spends
// with its 500 ms timer, shown and hidden in the notification area.
// Runs on Qt's offscreen platform in a namespace of loopback only (no
// adapter, so no scan starts):
//   unshare --net -- build/default/bench/bench_app_start [rounds]
// For a profile of one start: "bench_app_start --prepare DIR" makes the
// database in DIR and prints the environment that finds it; with that set,
// "bench_app_start --contestant mirevane" (or bench_app_start_bare) is one start, for
// valgrind --tool=callgrind (--dump-before='*FirstFrameOver*' counts the
// instructions up to the end of the first frame).
#include "Base/Base.MainThread.h"
#include "Core/Core.Database.h"
#include "Core/Core.DeviceList.h"
#include "Core/Core.PartialMatch.h"
#include "GUI/GUI.AppStart.h"
#include "GUI/GUI.MainView.h"

#include "app_start_common.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QEventLoop>
#include <QMainWindow>
#include <QTimer>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

using namespace appstart;

namespace {

// The database of every contestant: a catalog of CatalogSize devices.
void MakeDatabase(const std::string& Dir)
{
  std::filesystem::create_directories(Dir);
  setenv("XDG_CONFIG_HOME", (Dir + "/config").c_str(), 1);
  setenv("XDG_DATA_HOME", (Dir + "/data").c_str(), 1);
  // The single-instance channel of the start-up, private to this run.
  std::filesystem::create_directories(Dir + "/run");
  std::filesystem::permissions(Dir + "/run", std::filesystem::perms::owner_all);
  setenv("XDG_RUNTIME_DIR", (Dir + "/run").c_str(), 1);
  TDatabase& db = Database();
  db.Exec("BEGIN");
  for (int i = 0; i < CatalogSize; ++i) {
    TDeviceItem item(THWAddr::FromBytes(TBytes{0x00, 0x19, 0x99, uint8_t(i >> 16), uint8_t(i >> 8), uint8_t(i)}));
    item.Info = "Device " + std::to_string(i);
    item.Known = i % 3 == 0;
    db.SaveDevice(item);
  }
  db.Exec("COMMIT");
  std::printf("database %s, %d devices\n", db.FileName().c_str(), CatalogSize);
  DoneDatabase();
}

int RunOurs(int argc, char** argv)
{
  TResult r;
  TfmMRVMain::SettingsOnFirstStart = false;
  TWatchingApp<TMirevaneApplication> app(argc, argv);
  r.App = MsSinceStart();
  InitProgram({});
  r.Units = MsSinceStart();
  {
    TProgramWindow program({});
    TfmMRVMain& window = program.MainWindow();
    r.Window = MsSinceStart();
    AwaitFirstFrame(app, r);
    while (!window.Ready())
      QCoreApplication::processEvents();
    r.Ready = MsSinceStart();
    r.RssReadyKiB = StatusKiB("VmRSS:");
    if (DeviceDict().Count() != CatalogSize)
      std::fprintf(stderr, "the catalog holds %zu devices\n", static_cast<size_t>(DeviceDict().Count()));
  }
  DoneProgram();
  Report(r);
  return 0;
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

// Memory at rest and processor time while idle, measured once.
int RunIdle(int argc, char** argv)
{
  TfmMRVMain::SettingsOnFirstStart = false;
  TMirevaneApplication app(argc, argv);
  InitProgram({});
  {
    TProgramWindow program({});
    TfmMRVMain& window = program.MainWindow();
    while (!window.Ready())
      QCoreApplication::processEvents();
    const double idleShown = IdleCpuPercent();
    // Hidden in the notification area between scans, the 500 ms timer
    // still reads the adapter's state but leaves the status line alone.
    window.hide();
    const double idleHidden = IdleCpuPercent();
    std::printf("idle main window: %.2f%% of one core shown, %.2f%% hidden\n", idleShown, idleHidden);
  }
  DoneProgram();
  return 0;
}

// Starts this program again as one contestant and reads its result.
bool Contest(const std::string& Name, TResult& R)
{
  int fds[2];
  if (::pipe(fds) != 0)
    return false;
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(fds[1], 1);
    ::close(fds[0]);
    ::close(fds[1]);
    if (Name == "bare") {
      // The bare window is a program of its own, beside this one.
      const std::string peer = std::filesystem::read_symlink("/proc/self/exe").parent_path() / "bench_app_start_bare";
      ::execl(peer.c_str(), "bench_app_start_bare", nullptr);
    } else {
      ::execl("/proc/self/exe", "bench_app_start", "--contestant", Name.c_str(), nullptr);
    }
    ::_exit(127);
  }
  ::close(fds[1]);
  std::string out;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(fds[0], buf, sizeof buf)) > 0)
    out.append(buf, static_cast<size_t>(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (Name == "idle") {
    std::fputs(out.c_str(), stdout);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }
  const size_t at = out.rfind("result ");
  if (at == std::string::npos)
    return false;
  std::sscanf(out.c_str() + at, "result %lf %lf %ld %lf %lf %lf %ld %lf", &R.Shown, &R.Ready, &R.RssKiB, &R.App,
              &R.Units, &R.Window, &R.RssReadyKiB, &R.MainCpu);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

template <class F> double Median(const std::vector<TResult>& Rs, F Field)
{
  std::vector<double> v;
  for (const TResult& r : Rs)
    v.push_back(static_cast<double>(Field(r)));
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
  g_start = TClock::now();
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  if (argc == 3 && std::string(argv[1]) == "--contestant") {
    const std::string name = argv[2];
    int one = 1;
    char* args[] = {argv[0], nullptr};
    if (name == "mirevane")
      return RunOurs(one, args);
    if (name == "idle")
      return RunIdle(one, args);
    return 2;
  }
  if (argc == 3 && std::string(argv[1]) == "--prepare") {
    MakeDatabase(argv[2]);
    for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_RUNTIME_DIR"})
      std::printf("export %s=%s\n", name, std::getenv(name));
    return 0;
  }
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 7;
  if (rounds < 1) {
    std::fprintf(stderr, "rounds must be at least 1\n");
    return 1;
  }
  const std::string dir = std::filesystem::temp_directory_path() / ("mrv-bench-app-" + std::to_string(getpid()));
  MakeDatabase(dir);
  std::vector<TResult> ours, bare;
  for (int r = 0; r < rounds; ++r) {
    TResult a, b;
    if (!Contest("mirevane", a) || !Contest("bare", b)) {
      std::fprintf(stderr, "a contestant failed\n");
      return 1;
    }
    ours.push_back(a);
    bare.push_back(b);
  }
  const auto shown = [](const TResult& r) { return r.Shown; };
  const auto rss = [](const TResult& r) { return r.RssKiB; };
  const auto rssReady = [](const TResult& r) { return r.RssReadyKiB; };
  std::printf("%-10s %8s %9s %10s %11s %9s %12s %12s %12s\n", "side", "app ms", "units ms", "window ms", "painted ms",
              "ready ms", "RSS KiB", "ready KiB", "main CPU ms");
  for (const auto& [name, rs] :
       {std::pair<const char*, const std::vector<TResult>*>{"mirevane", &ours}, {"bare Qt", &bare}})
    std::printf("%-10s %8.1f %9.1f %10.1f %11.1f %9.1f %12.0f %12.0f %12.1f\n", name,
                Median(*rs, [](const TResult& r) { return r.App; }),
                Median(*rs, [](const TResult& r) { return r.Units; }),
                Median(*rs, [](const TResult& r) { return r.Window; }), Median(*rs, shown),
                Median(*rs, [](const TResult& r) { return r.Ready; }), Median(*rs, rss), Median(*rs, rssReady),
                Median(*rs, [](const TResult& r) { return r.MainCpu; }));
  std::printf("start to a painted window: %.2f of the bare window's speed; memory %.2f times its own when painted, "
              "%.2f when ready (medians of %d interleaved starts)\n",
              Median(bare, shown) / Median(ours, shown), Median(ours, rss) / Median(bare, rss),
              Median(ours, rssReady) / Median(bare, rssReady), rounds);
  TResult idle;
  Contest("idle", idle);
  std::filesystem::remove_all(dir);
  return 0;
}
