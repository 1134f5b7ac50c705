/*
 * Passes calls to the installed queue or, with none installed, to a built-in one that keeps them
 * until it is pumped. Queue adds a call under the lock and wakes PumpUntil; Pump takes out what is
 * waiting and runs it in order on its own thread.
 */
#include "Base/Base.MainThread.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace {
TPumpedMainThreadQueue& DefaultQueue()
{
  static TPumpedMainThreadQueue q;
  return q;
}
std::atomic<TMainThreadQueue*> g_Queue{nullptr};
// The main thread (a default id: none recorded). Made on first use, so that
// a record made by another unit's static initialisation stays.
std::atomic<std::thread::id>& MainThreadId()
{
  static std::atomic<std::thread::id> id;
  return id;
}
} // namespace

void SetMainThreadQueue(TMainThreadQueue* queue)
{
  g_Queue.store(queue);
}

TMainThreadQueue& MainThreadQueue()
{
  TMainThreadQueue* q = g_Queue.load();
  return q ? *q : DefaultQueue();
}

void QueueMainThreadCall(std::function<void()> call)
{
  MainThreadQueue().Queue(std::move(call));
}

void SetMainThread()
{
  MainThreadId().store(std::this_thread::get_id());
}

bool IsMainThread()
{
  const std::thread::id main = MainThreadId().load();
  return main == std::thread::id() || main == std::this_thread::get_id();
}

void TPumpedMainThreadQueue::Queue(std::function<void()> call)
{
  {
    std::lock_guard<std::mutex> g(Lock);
    if (Next != nullptr) {
      // The lock is held during this call, so calls are passed on in the order they came. The next
      // queue must not queue back into this one, which would deadlock.
      Next->Queue(std::move(call));
      return;
    }
    Calls.push_back(std::move(call));
  }
  Cond.notify_all();
}

void TPumpedMainThreadQueue::ForwardTo(TMainThreadQueue* next)
{
  // Under the lock, so that no call overtakes the ones waiting.
  std::lock_guard<std::mutex> g(Lock);
  Next = next;
  if (next == nullptr)
    return;
  for (auto& c : Calls)
    next->Queue(std::move(c));
  Calls.clear();
}

size_t TPumpedMainThreadQueue::Pump()
{
  std::deque<std::function<void()>> batch;
  {
    std::lock_guard<std::mutex> g(Lock);
    // With the batch swapped out, the calls run without the lock and may queue more; those wait
    // for the next Pump.
    batch.swap(Calls);
  }
  for (auto& c : batch)
    c();
  return batch.size();
}

bool TPumpedMainThreadQueue::PumpUntil(const std::function<bool()>& done, int64_t timeoutMs)
{
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    Pump();
    if (done())
      return true;
    std::unique_lock<std::mutex> g(Lock);
    // Only a queued call or the deadline ends this wait, so a done() that turns true by other
    // means is noticed at the deadline. The lock is given up before Pump, which takes it again.
    if (!Cond.wait_until(g, deadline, [this] { return !Calls.empty(); }) && Calls.empty()) {
      g.unlock();
      Pump();
      return done();
    }
  }
}

size_t TPumpedMainThreadQueue::Pending()
{
  std::lock_guard<std::mutex> g(Lock);
  return Calls.size();
}
