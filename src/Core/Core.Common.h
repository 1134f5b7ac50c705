// The base of the program's long-running worker threads, the error that
// carries a message together with its HTML form, and small text helpers of
// the lists and device cards.
#pragma once

#include "Base/Base.DateTime.h"
#include "Base/Base.Event.h"
#include "Sondrik/Sondrik.Core.h"

#include <pthread.h>

#include <atomic>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

// An error whose message is a format text filled with arguments; HtmlMessage
// is the same text with every argument HTML-escaped, for the HTML error box.
class EFormattedError : public std::runtime_error {
public:
  // "%s" takes the next argument, "%%" gives "%".
  EFormattedError(const std::string& format, const std::vector<std::string>& args);
  const std::string& HtmlMessage() const noexcept { return Html; }

private:
  std::string Html;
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
  static void* ThreadMain(void* self);

  pthread_t Handle{};
  bool Started = false;
  bool Joined = false;
  std::atomic<bool> TerminatedFlag{false};
  std::atomic<bool> FinishedFlag{false};
  // Checked by the queued end-of-run call: expired once the object is gone.
  std::shared_ptr<int> Alive = std::make_shared<int>(0);
  std::weak_ptr<int> AliveRef;
};

// Type name, brand and model of a recognised device joined by " → ".
std::string DeviceIdDescription(const TDeviceId& id);
// "Today", "Yesterday", "%d months ago" or "%d days ago", translated.
std::string RelativeDayText(TDateTime date);
// Sample texts of RelativeDayText with every digit as "8", one a line, for
// sizing a date column.
std::string RelativeDayWidthSamples();
// date moved by a number of calendar months (the day kept, or the last day
// of a shorter month).
TDateTime IncMonth(TDateTime date, int months);
