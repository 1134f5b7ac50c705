// Waiting on the Qt event loop of a window test for what cannot be asked.
#pragma once

#include <QObject>
#include <QTest>
#include <QTimer>

namespace mrvtest {

// Runs the event loop until a timer of Ms milliseconds, started now, has
// fired, however late: every timer of this thread that was due before it
// has fired by then too (due timers fire in the order of their deadlines).
// So a test sees that something a timer would do has not happened. False
// when it did not fire within a minute.
inline bool PumpPast(int Ms)
{
  QObject guard; // the timer dies with it, should the wait give up
  bool fired = false;
  QTimer::singleShot(Ms, Qt::PreciseTimer, &guard, [&fired] { fired = true; });
  return QTest::qWaitFor([&fired] { return fired; }, Ms + 60000);
}

} // namespace mrvtest
