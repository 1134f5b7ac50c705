#include "GUI/GUI.Session.Linux.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QSocketNotifier>

namespace {

int g_Pipe[2] = {-1, -1};

void OnSignal(int)
{
  const char c = 1;
  (void)!::write(g_Pipe[1], &c, 1);
}

} // namespace

void InstallTerminationHandler(std::function<void()> OnTerminate)
{
  if (g_Pipe[0] >= 0 || ::pipe2(g_Pipe, O_CLOEXEC | O_NONBLOCK) != 0)
    return;
  auto* notifier = new QSocketNotifier(g_Pipe[0], QSocketNotifier::Read, QCoreApplication::instance());
  QObject::connect(notifier, &QSocketNotifier::activated, notifier, [OnTerminate = std::move(OnTerminate)] {
    char buf[16];
    while (::read(g_Pipe[0], buf, sizeof buf) > 0) {
    }
    OnTerminate();
  });
  struct sigaction sa {};
  sa.sa_handler = OnSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  ::sigaction(SIGTERM, &sa, nullptr);
  ::sigaction(SIGINT, &sa, nullptr);
}
