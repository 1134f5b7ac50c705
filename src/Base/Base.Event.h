// Events a thread can sleep on: auto-reset (one waiter wakes, then it clears)
// and manual-reset (stays set until reset).
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

class TEvent {
public:
  explicit TEvent(bool manualReset = false, bool initialState = false)
      : ManualReset(manualReset), Signalled(initialState)
  {
  }
  TEvent(const TEvent&) = delete;
  TEvent& operator=(const TEvent&) = delete;

  void SetEvent();
  void ResetEvent();
  // Waits until the event is set or timeoutMs passed (negative: forever).
  // True when the event was set.
  bool WaitFor(int64_t timeoutMs);

private:
  std::mutex Lock;
  std::condition_variable Cond;
  const bool ManualReset;
  bool Signalled;
};

class TAutoResetEvent : public TEvent {
public:
  TAutoResetEvent() : TEvent(false, false) {}
};
