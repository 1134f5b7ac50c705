#include "Base/Base.Thread.h"

#include "Base/Base.MainThread.h"

#include <stdexcept>
#include <system_error>

TWaitableThread::~TWaitableThread()
{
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

bool TWaitableThread::CurrentTerminated() noexcept { return CurrentWorker != nullptr && CurrentWorker->Terminated(); }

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

void TWaitableThread::TerminatedSet() { Event.SetEvent(); }

void TWaitableThread::WaitFor() { Thread.Join(); }

void TWaitableThread::TerminateAndWait()
{
  if (Thread.Joinable())
    Terminate();
  WaitFor();
}

void THelperWork::Start(std::function<void()> body)
{
  std::lock_guard<std::mutex> lock(Lock);
  if (Started)
    return;
  Started = true;
  try {
    Thread.Start(std::move(body));
  } catch (const std::system_error&) {
    // No helper: the work is done where it is needed.
  }
}

void THelperWork::Wait()
{
  std::lock_guard<std::mutex> lock(Lock);
  Thread.Join();
}
