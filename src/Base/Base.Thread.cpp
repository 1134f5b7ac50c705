#include "Base/Base.Thread.h"

#include "Base/Base.MainThread.h"
#include "Base/Base.ScopeExit.h"

#include <condition_variable>
#include <stdexcept>
#include <system_error>
#include <utility>

TWaitableThread::~TWaitableThread()
{
  MRV_ASSERT_MAIN_THREAD();
  Alive.reset();
  TerminateAndWait();
}

void TWaitableThread::Start()
{
  if (Started)
    return;
  AliveRef = Alive;
  try {
    Thread.Start([this] { ThreadMain(); }, StackSize);
  } catch (const std::system_error&) {
    throw std::runtime_error("The thread cannot be created");
  }
  Started = true;
}

namespace {
// The worker thread object of the calling thread; null on other threads.
thread_local const TWaitableThread* CurrentWorker = nullptr;
} // namespace

bool TWaitableThread::CurrentTerminated() noexcept
{
  return CurrentWorker != nullptr && CurrentWorker->Terminated();
}

void TWaitableThread::ThreadMain()
{
  TWaitableThread* t = this;
  CurrentWorker = t;
  t->Execute();
  CurrentWorker = nullptr;
  t->FinishedFlag = true;
  if (t->OnTerminate) {
    std::weak_ptr<int> alive = t->AliveRef;
    QueueMainThreadCall([t, alive] {
      if (!alive.expired() && t->OnTerminate)
        t->OnTerminate(*t);
    });
  }
}

void TWaitableThread::Execute()
{
  try {
    DoExecute();
  } catch (...) {
    // A failure of the work ends this run only.
  }
}

bool TWaitableThread::Synchronize(std::function<void()> call)
{
  auto done = std::make_shared<TEvent>(true, false);
  std::weak_ptr<int> alive = AliveRef;
  QueueMainThreadCall([call = std::move(call), done, alive] {
    if (!alive.expired())
      call();
    done->SetEvent();
  });
  while (!done->WaitFor(100))
    if (Terminated())
      return false;
  return true;
}

void TWaitableThread::Terminate()
{
  TerminatedFlag = true;
  TerminatedSet();
}

void TWaitableThread::TerminatedSet()
{
  Event.SetEvent();
}

void TWaitableThread::WaitFor()
{
  Thread.Join();
}

void TWaitableThread::TerminateAndWait()
{
  if (Thread.Joinable())
    Terminate();
  WaitFor();
}

// The work of a helper and who does it: the first of the helper and a
// caller of Need to claim it.
struct THelperWork::TJob {
  std::function<void()> Body;
  std::mutex Lock;
  std::condition_variable Ended;
  bool Claimed = false, Done = false;

  bool Claim()
  {
    std::lock_guard<std::mutex> lock(Lock);
    return !std::exchange(Claimed, true);
  }
  void Run()
  {
    TScopeExit done{[this] {
      std::lock_guard<std::mutex> lock(Lock);
      Done = true;
      Ended.notify_all();
    }};
    Body();
  }
  // Until whoever claimed the work has done it.
  void AwaitClaimed()
  {
    std::unique_lock<std::mutex> lock(Lock);
    Ended.wait(lock, [this] { return Done || !Claimed; });
  }
};

void THelperWork::Start(std::function<void()> body)
{
  std::lock_guard<std::mutex> lock(Lock);
  if (Started)
    return;
  Started = true;
  auto job = std::make_shared<TJob>();
  job->Body = std::move(body);
  try {
    Thread.Start([job] {
      if (job->Claim())
        job->Run();
    });
    Job = std::move(job);
  } catch (const std::system_error&) {
    // No helper: the work is done where it is needed.
  }
}

void THelperWork::Need()
{
  std::shared_ptr<TJob> job;
  {
    std::lock_guard<std::mutex> lock(Lock);
    job = Job;
  }
  if (!job)
    return;
  if (job->Claim())
    job->Run();
  else
    job->AwaitClaimed();
}

void THelperWork::Wait()
{
  std::lock_guard<std::mutex> lock(Lock);
  Thread.Join();
  // A caller of Need on another thread may still be doing it.
  if (Job)
    Job->AwaitClaimed();
}
