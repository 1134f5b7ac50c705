// The one way a worker thread hands work to the main thread. The program
// binds it to its event loop; tests install a queue they pump themselves.
#pragma once

#include <cassert>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>

class TMainThreadQueue {
public:
  virtual ~TMainThreadQueue() = default;
  // Queues a call to run on the main thread; returns at once. Safe from any thread.
  virtual void Queue(std::function<void()> call) = 0;
};

// The queue in use. Installing nullptr restores the built-in pumpable queue.
void SetMainThreadQueue(TMainThreadQueue* queue);
TMainThreadQueue& MainThreadQueue();
// Shorthand for MainThreadQueue().Queue(call).
void QueueMainThreadCall(std::function<void()> call);

// Records the calling thread as the main thread: the program's start-up and
// the tests' support call it once, before any other thread starts.
void SetMainThread();
// Whether the caller is the thread SetMainThread recorded (true when none
// was recorded). Safe from any thread.
bool IsMainThread();

// The check of a "main thread only" entry point: in a debug build a call
// from another thread stops the program; under NDEBUG it is nothing.
#ifdef NDEBUG
#define MRV_ASSERT_MAIN_THREAD() ((void)0)
#else
#define MRV_ASSERT_MAIN_THREAD() assert(IsMainThread())
#endif

// A queue that runs its calls when the owning thread pumps it.
class TPumpedMainThreadQueue : public TMainThreadQueue {
public:
  void Queue(std::function<void()> call) override;
  // Runs every call queued so far; returns how many ran.
  size_t Pump();
  // Pumps until done() is true or timeoutMs passed; true when done() became true.
  bool PumpUntil(const std::function<bool()>& done, int64_t timeoutMs);
  size_t Pending();
  // Hands the queue over to Next: the calls waiting move there in order, and
  // every later call goes there too, also from a thread that took this
  // queue before the hand-over. nullptr keeps the calls here again.
  void ForwardTo(TMainThreadQueue* Next);

private:
  std::mutex Lock;
  std::condition_variable Cond;
  std::deque<std::function<void()>> Calls;
  TMainThreadQueue* Next = nullptr;
};
