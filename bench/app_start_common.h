// What both contestants of bench_app_start share: the clock from main, the
// application object that watches for the first painted frame, and the
// result line each start prints for the benchmark to read. Qt and the C
// library alone, so that the bare window's program (peers/app_start_bare.cpp)
// links nothing of the project's.
#pragma once

#include <QCoreApplication>
#include <QEvent>
#include <QMainWindow>
#include <QWidget>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <string>

namespace appstart {

constexpr int CatalogSize = 10000;

using TClock = std::chrono::steady_clock;
inline TClock::time_point g_start;

inline double MsSinceStart()
{
  return std::chrono::duration<double, std::milli>(TClock::now() - g_start).count();
}

inline long StatusKiB(const char* Key)
{
  std::ifstream status("/proc/self/status");
  std::string line;
  const size_t n = std::strlen(Key);
  while (std::getline(status, line))
    if (line.compare(0, n, Key) == 0)
      return std::atol(line.c_str() + n);
  return -1;
}

// Called once, when the first frame is over: "valgrind --tool=callgrind
// --dump-before='*FirstFrameOver*'" counts the instructions up to it.
__attribute__((noinline)) inline void FirstFrameOver()
{
  asm volatile("");
}

// The application object of a contestant, watching for the first frame of
// its main window (whenever in the start-up it comes): Painted once a widget
// of it has been painted, PaintedAt the time the last paint of that frame
// ended. The frame is over when the loop next delivers a queued call or a
// timer (what comes after the frame).
template <class TApp> class TWatchingApp : public TApp {
public:
  TWatchingApp(int& Argc, char** Argv) : TApp(Argc, Argv) {}
  bool Painted = false;
  double PaintedAt = 0; // ms from main

  bool notify(QObject* Receiver, QEvent* E) override
  {
    if (FFrameOver)
      return TApp::notify(Receiver, E);
    const QEvent::Type type = E->type();
    if (Painted && (type == QEvent::MetaCall || type == QEvent::Timer)) {
      FFrameOver = true;
      FirstFrameOver();
    }
    const bool paint = type == QEvent::Paint && Receiver->isWidgetType() &&
                       qobject_cast<QMainWindow*>(static_cast<QWidget*>(Receiver)->window());
    const bool r = TApp::notify(Receiver, E);
    if (paint && !FFrameOver) {
      Painted = true;
      PaintedAt = MsSinceStart();
    }
    return r;
  }

  // The loop has come back after the frame: over, when nothing else ended it.
  void EndFrame()
  {
    if (!FFrameOver) {
      FFrameOver = true;
      FirstFrameOver();
    }
  }

private:
  bool FFrameOver = false;
};

struct TResult {
  double Shown = 0, Ready = 0; // ms from main
  long RssKiB = 0, RssReadyKiB = 0;
  double App = 0, Units = 0, Window = 0; // ms at the end of each stage
  // Processor time of the main thread when painted, the loading and linking
  // before main included (the same for both: one program); what the
  // painted time has beyond it the main thread spent waiting or preempted.
  double MainCpu = 0;
};

inline double MainThreadCpuMs()
{
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

inline void Report(const TResult& r)
{
  std::printf("result %.3f %.3f %ld %.3f %.3f %.3f %ld %.3f\n", r.Shown, r.Ready, r.RssKiB, r.App, r.Units, r.Window,
              r.RssReadyKiB, r.MainCpu);
}

// Runs the loop until the first frame of App's main window is over, and
// notes the time it was painted, the main thread's processor time and the
// resident memory then.
template <class TApp> void AwaitFirstFrame(TWatchingApp<TApp>& App, TResult& R)
{
  while (!App.Painted)
    QCoreApplication::processEvents();
  App.EndFrame();
  R.Shown = App.PaintedAt;
  R.MainCpu = MainThreadCpuMs();
  R.RssKiB = StatusKiB("VmRSS:");
}

} // namespace appstart
