// Threads: a joinable thread with a chosen stack size, and the base of the
// program's long-running worker threads, which sleeps on its own event so
// that terminating it wakes it at once.
#pragma once

#include "Base/Base.Event.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

// A thread that runs one function and is always joined (never detached).
// A stack size of 0 takes the system's default.
class TNativeThread {
public:
  TNativeThread();
  TNativeThread(const TNativeThread&) = delete;
  TNativeThread& operator=(const TNativeThread&) = delete;
  // Joins a thread that is still running.
  ~TNativeThread();

  // Starts body on a new thread; a thread that cannot be created raises
  // std::system_error with the system's reason.
  void Start(std::function<void()> body, size_t stackSize = 0);
  bool Joinable() const noexcept { return State != nullptr; }
  // Waits for the thread to end; at once when none runs.
  void Join();

private:
  struct TState;
  std::unique_ptr<TState> State;
};

// Work done ahead on a helper thread, once, for a caller that needs its
// result later: Start runs it (later calls, and a call whose thread cannot
// be made, do nothing: the caller then does the work itself when it needs
// it); Wait blocks until it is done, at once when it never started. Need
// is for the caller that needs the result now: it does the work itself when
// the helper has not begun it yet (a helper the system has not run, on a
// busy machine; the helper then skips it), and waits for the helper that
// has, so that the work is done once. The object waits for it when it goes.
class THelperWork {
public:
  void Start(std::function<void()> body);
  void Need();
  void Wait();

private:
  struct TJob;
  std::mutex Lock;
  bool Started = false;
  std::shared_ptr<TJob> Job;
  TNativeThread Thread;
};

// A worker thread that sleeps on its own auto-reset event, so that
// terminating it wakes it at once. The thread runs with a 4 MB stack.
//
// Start() begins the run; a subclass that is created running calls Start()
// as the last step of its own constructor (it must then be final). A
// subclass's destructor calls TerminateAndWait() before its own members go.
// The owner destroys the object on the main thread.
class TWaitableThread {
public:
  static constexpr size_t StackSize = 0x400000;

  TWaitableThread() = default;
  TWaitableThread(const TWaitableThread&) = delete;
  TWaitableThread& operator=(const TWaitableThread&) = delete;
  // Terminates a running thread and waits for it to end.
  virtual ~TWaitableThread();

  // Starts the thread once; later calls do nothing.
  void Start();
  // Sets the terminated flag and wakes the thread (TerminatedSet).
  void Terminate();
  bool Terminated() const noexcept { return TerminatedFlag.load(); }
  // True when the calling thread is a worker thread that has been told to
  // terminate; false on any other thread (the main thread, say).
  static bool CurrentTerminated() noexcept;
  // Blocks until the thread has ended (at once when it never started).
  void WaitFor();
  void TerminateAndWait();
  // True once the thread body has returned.
  bool Finished() const noexcept { return FinishedFlag.load(); }

  // The end-of-run event: queued to the main thread (QueueMainThreadCall)
  // when DoExecute returns; it does not run when the object is destroyed
  // before the main thread gets to it.
  std::function<void(TWaitableThread&)> OnTerminate;

protected:
  // Called by Terminate (on the caller's thread): wakes Event.
  virtual void TerminatedSet();
  virtual void Execute();
  virtual void DoExecute() = 0;
  // Waits on Event for at most ms; true when woken (by Terminate or a set).
  bool Sleep(int64_t ms) { return Event.WaitFor(ms); }
  // Runs call on the main thread and waits until it has run. False, without
  // waiting further, when the thread is terminated meanwhile; the call is
  // then dropped if the object is gone before the main thread gets to it.
  bool Synchronize(std::function<void()> call);

  TAutoResetEvent Event;

private:
  void ThreadMain();

  TNativeThread Thread;
  bool Started = false;
  std::atomic<bool> TerminatedFlag{false};
  std::atomic<bool> FinishedFlag{false};
  // Checked by the queued end-of-run call: expired once the object is gone.
  std::shared_ptr<int> Alive = std::make_shared<int>(0);
  std::weak_ptr<int> AliveRef;
};
