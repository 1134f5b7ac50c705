/*
 * Resolves names on worker threads that share one queue, one handle list and one lock with the
 * calling thread. Resolve answers a literal itself; for a name it starts the pool if needed,
 * queues a handle and signals the event. WorkerLoop takes the handle, resolves it without the lock
 * and stores the outcome under it, so a caller that reads a finished status also finds the
 * complete endpoints.
 */
#include "Hestra/sys/Hestra.Resolver.Async.h"

#include <algorithm>
#include <cstring>
#include <system_error>

namespace {

constexpr size_t WorkerStackSize = 4194304;

[[noreturn]] void NeedThreads(const std::string& Why)
{
  throw EHestraException("the asynchronous resolver needs thread support to resolve a name (" + Why + ")");
}

} // namespace

THestraAsyncResolver::THestraAsyncResolver(int MaxThreads) : FMaxThreads(MaxThreads < 1 ? 1 : MaxThreads) {}

THestraAsyncResolver::~THestraAsyncResolver()
{
  {
    // The lock must be free again before the joins, because a worker needs it to store its last
    // result and to see the flag.
    std::lock_guard<std::mutex> g(Lock);
    ShuttingDown = true;
  }
  if (WakeEvent)
    WakeEvent->SetEvent();
  for (auto& t : Threads)
    t->Join();
  // Handles go only after the joins, since a worker may write into its handle until it ends.
  Threads.clear();
  Queue.clear();
  HandleList.clear();
}

int THestraAsyncResolver::ThreadCount()
{
  std::lock_guard<std::mutex> g(Lock);
  return static_cast<int>(Threads.size());
}

int THestraAsyncResolver::HandleCount()
{
  std::lock_guard<std::mutex> g(Lock);
  return static_cast<int>(HandleList.size());
}

// Called under the lock, so new workers wait at their first lock until the caller has queued its
// handle. If a start fails, the threads already running stay in the list and the next call starts
// only the rest.
void THestraAsyncResolver::StartWorkers()
{
  if (static_cast<int>(Threads.size()) >= FMaxThreads)
    return;
  if (!WakeEvent) {
    try {
      WakeEvent = std::make_unique<TEvent>(true, false);
    } catch (const std::exception& e) {
      NeedThreads(e.what());
    }
  }
  while (static_cast<int>(Threads.size()) < FMaxThreads) {
    auto t = std::make_unique<TNativeThread>();
    try {
      t->Start([this] { WorkerLoop(); }, WorkerStackSize);
    } catch (const std::system_error& e) {
      NeedThreads(SysErrorText(e.code().value()));
    }
    Threads.push_back(std::move(t));
  }
}

void THestraAsyncResolver::FreeHandle(THestraResolveHandle* Handle)
{
  std::erase_if(HandleList, [Handle](const std::unique_ptr<THestraResolveHandle>& h) { return h.get() == Handle; });
}

void THestraAsyncResolver::WorkerLoop()
{
  for (;;) {
    THestraResolveHandle* job = nullptr;
    TResolveFunction resolve;
    {
      std::lock_guard<std::mutex> g(Lock);
      if (ShuttingDown)
        return;
      if (Queue.empty()) {
        // Resetting under the lock while the queue is empty loses no wake-up: Resolve queues under
        // the same lock and signals afterwards.
        WakeEvent->ResetEvent();
      } else {
        job = Queue.front();
        Queue.pop_front();
        job->Taken = true;
        resolve = ResolveFunction;
      }
    }
    if (!job) {
      WakeEvent->WaitFor(1000);
      continue;
    }
    // Host, port and kind never change after creation, and a taken handle
    // is freed by no other thread, so they are read outside the lock.
    TEndpointArray eps;
    // A success without any endpoint counts as a failure.
    const bool ok = resolve(job->FHost, job->FPort, job->FIsDatagram, eps) == srOk && !eps.empty();
    std::lock_guard<std::mutex> g(Lock);
    job->Taken = false;
    job->Endpoints = std::move(eps);
    job->Status = ok ? HestraResolveDone : HestraResolveFailed;
    if (job->Released)
      FreeHandle(job);
  }
}

THestraResolveHandle* THestraAsyncResolver::Resolve(const std::string& Host, uint16_t Port, bool IsDatagram)
{
  const bool literal = !Host.empty() && (Host.find(':') != std::string::npos || IsAddressLiteral(Host));
  if (literal) {
    // Without an owner the handle is in no list and needs no lock; Release deletes it directly.
    auto* h = new THestraResolveHandle(nullptr, Host, Port, IsDatagram);
    TEndpointArray eps;
    if (SysResolve(Host, Port, IsDatagram, eps) == srOk && !eps.empty()) {
      h->Status = HestraResolveDone;
      h->Endpoints = std::move(eps);
    } else {
      h->Status = HestraResolveFailed;
    }
    return h;
  }
  THestraResolveHandle* p;
  {
    std::lock_guard<std::mutex> g(Lock);
    StartWorkers();
    auto h = std::unique_ptr<THestraResolveHandle>(new THestraResolveHandle(this, Host, Port, IsDatagram));
    p = h.get();
    HandleList.push_back(std::move(h));
    Queue.push_back(p);
  }
  WakeEvent->SetEvent();
  return p;
}

uint8_t THestraAsyncResolver::GetStatus(const THestraResolveHandle* Handle)
{
  if (!Handle->FOwner)
    return Handle->Status;
  std::lock_guard<std::mutex> g(Handle->FOwner->Lock);
  return Handle->Status;
}

void THestraAsyncResolver::GetEndpoints(const THestraResolveHandle* Handle, TEndpointArray& Endpoints)
{
  if (!Handle->FOwner) {
    Endpoints = Handle->Endpoints;
    return;
  }
  std::lock_guard<std::mutex> g(Handle->FOwner->Lock);
  Endpoints = Handle->Endpoints;
}

void THestraAsyncResolver::Release(THestraResolveHandle* Handle)
{
  if (!Handle)
    return;
  if (!Handle->FOwner) {
    delete Handle;
    return;
  }
  // The queue, the list and the lock that matter are those of the resolver that made the handle.
  if (Handle->FOwner != this)
    return Handle->FOwner->Release(Handle);
  std::lock_guard<std::mutex> g(Lock);
  const auto it = std::find(Queue.begin(), Queue.end(), Handle);
  if (it != Queue.end())
    Queue.erase(it);
  // A worker uses a taken handle outside the lock, so it is only marked here and WorkerLoop frees
  // it.
  if (Handle->Taken)
    Handle->Released = true;
  else
    FreeHandle(Handle);
}
