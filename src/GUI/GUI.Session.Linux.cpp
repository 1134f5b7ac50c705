/*
 * Carries a signal out of its handler, where little may be called, into ordinary code: the handler
 * writes one byte to a pipe, and a notifier on the event loop drains it and runs the stored
 * function. Pipe and notifier are made once and outlast removal, which clears the function and
 * restores the default actions.
 */
#include "GUI/GUI.Session.Linux.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QPointer>
#include <QSocketNotifier>

namespace {

int g_Pipe[2] = {-1, -1};

struct TTermination {
  std::function<void()> Handler;
  // Turns null when the application object deletes its child, so a later install makes a new one.
  QPointer<QSocketNotifier> Notifier;
};

TTermination& Termination()
{
  static TTermination t;
  return t;
}

void OnSignal(int)
{
  // write is async-signal-safe, and a full non-blocking pipe drops the byte instead of hanging.
  const char c = 1;
  (void)!::write(g_Pipe[1], &c, 1);
}

void SetSignals(void (*Handler)(int))
{
  struct sigaction sa {};
  sa.sa_handler = Handler;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  ::sigaction(SIGTERM, &sa, nullptr);
  ::sigaction(SIGINT, &sa, nullptr);
}

} // namespace

void InstallTerminationHandler(std::function<void()> OnTerminate)
{
  TTermination& t = Termination();
  if (g_Pipe[0] < 0 && ::pipe2(g_Pipe, O_CLOEXEC | O_NONBLOCK) != 0)
    return;
  // One reader per application object.
  if (!t.Notifier && QCoreApplication::instance()) {
    t.Notifier = new QSocketNotifier(g_Pipe[0], QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(t.Notifier, &QSocketNotifier::activated, t.Notifier, [] {
      char buf[16];
      // Empties the pipe, so signals already waiting together give one call.
      while (::read(g_Pipe[0], buf, sizeof buf) > 0) {
      }
      // A copy: the handler may replace itself.
      if (auto handler = Termination().Handler)
        handler();
    });
  }
  if (!t.Notifier)
    return;
  t.Handler = std::move(OnTerminate);
  SetSignals(OnSignal);
}

void RemoveTerminationHandler()
{
  TTermination& t = Termination();
  if (!t.Handler)
    return;
  t.Handler = nullptr;
  SetSignals(SIG_DFL);
}

bool TerminationHandlerInstalled()
{
  return static_cast<bool>(Termination().Handler);
}
