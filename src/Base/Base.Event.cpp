/*
 * The flag under the lock holds the event's state, so a SetEvent that comes before the wait is not
 * lost.
 */
#include "Base/Base.Event.h"

#include <chrono>

void TEvent::SetEvent()
{
  {
    std::lock_guard<std::mutex> g(Lock);
    Signalled = true;
  }
  if (ManualReset)
    Cond.notify_all();
  else
    Cond.notify_one();
}

void TEvent::ResetEvent()
{
  std::lock_guard<std::mutex> g(Lock);
  Signalled = false;
}

bool TEvent::WaitFor(int64_t timeoutMs)
{
  std::unique_lock<std::mutex> g(Lock);
  auto ready = [this] { return Signalled; };
  bool ok;
  if (timeoutMs < 0) {
    Cond.wait(g, ready);
    ok = true;
  } else {
    ok = Cond.wait_for(g, std::chrono::milliseconds(timeoutMs), ready);
  }
  // Cleared before the lock is released, so that no second waiter passes on the same signal.
  if (ok && !ManualReset)
    Signalled = false;
  return ok;
}
