/*
 * Runs a queue of requests in passes: waiting ones are admitted in order, active ones stepped,
 * finished ones erased, and freed places filled again. The caller passes the current tick count to
 * Service and may wait for the time it returns.
 */
#include "Hestra/sys/Hestra.Async.Request.h"

THestraAsyncRequest::~THestraAsyncRequest()
{
  ReleaseHandle();
}

// Close only marks the handle, so this may run inside one of the handle's own callbacks. A second
// call does nothing.
void THestraAsyncRequest::ReleaseHandle()
{
  THestraAsyncHandle* h = Handle;
  if (!h)
    return;
  Handle = nullptr;
  h->OnConnected = nullptr;
  h->OnReadable = nullptr;
  h->OnWritable = nullptr;
  h->OnError = nullptr;
  h->Close();
}

THestraAsyncRequestManager::THestraAsyncRequestManager(THestraAsyncEngine* Engine, const std::string& Name)
    : FEngine(Engine), FName(Name)
{
  if (!Engine)
    throw EHestraException(Name + ": an async manager needs an engine");
}

THestraAsyncRequestManager::~THestraAsyncRequestManager()
{
  Requests.clear();
}

int THestraAsyncRequestManager::PendingCount() const
{
  int n = 0;
  for (const auto& r : Requests)
    if (!r->Done)
      ++n;
  return n;
}

// Urgent requests start even at the limit but count as active afterwards, so with a limit of 2 and
// 3 running, nothing ordinary starts until two have finished.
void THestraAsyncRequestManager::Admit(size_t UpTo)
{
  int active = 0;
  for (const auto& r : Requests)
    if (r->Started && !r->Done)
      ++active;
  for (size_t i = 0; i <= UpTo && i < Requests.size(); ++i) {
    THestraAsyncRequest& r = *Requests[i];
    if (r.Started || r.Done)
      continue;
    if (r.Urgent) {
      r.Started = true;
    } else if (active < MaxActive) {
      r.Started = true;
      ++active;
    }
  }
}

int THestraAsyncRequestManager::Service(uint64_t Now)
{
  if (Servicing)
    throw EHestraException(FName + ": Service is already running: " + "a handler must not pump its own manager");
  Servicing = true;
  FNow = Now;
  struct TGuard {
    bool& Flag;
    ~TGuard() { Flag = false; }
  } guard{Servicing};

  const bool limited = MaxActive > 0;
  if (Requests.empty())
    return 2147483647;
  const size_t last = Requests.size() - 1;
  if (limited)
    Admit(last);

  // Requests added by callbacks during this pass wait for the next cycle.
  for (size_t i = 0; i <= last && i < Requests.size(); ++i) {
    // A callback may grow the vector, but the request itself stays put behind its pointer.
    THestraAsyncRequest& r = *Requests[i];
    if (r.Done || (limited && !r.Started))
      continue;
    r.Started = true;
    r.Step(Now);
  }

  std::erase_if(Requests, [](const std::unique_ptr<THestraAsyncRequest>& r) { return r->Done; });

  // A request admitted here with Deadline still 0 makes the result 0, so its first step is not
  // delayed.
  if (limited && !Requests.empty())
    Admit(Requests.size() - 1);

  uint64_t earliest = HestraNoDeadline;
  for (const auto& r : Requests) {
    if (limited && !r->Started)
      continue;
    if (r->Deadline < earliest)
      earliest = r->Deadline;
  }
  if (earliest == HestraNoDeadline)
    return 2147483647;
  if (earliest <= Now)
    return 0;
  const uint64_t wait = earliest - Now;
  return wait > 2147483647 ? 2147483647 : static_cast<int>(wait);
}
