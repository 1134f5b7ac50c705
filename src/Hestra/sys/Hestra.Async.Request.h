// The common shape of every asynchronous protocol client: a manager bound to
// one engine owns its requests, admits them under a limit of active ones,
// steps every active request with the current tick count, frees finished
// ones, and tells its owner how long it may wait before the next deadline.
#pragma once

#include "Hestra/sys/Hestra.Async.h"

#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

constexpr uint64_t HestraNoDeadline = std::numeric_limits<uint64_t>::max();

// One protocol exchange. It finishes by releasing its handle, setting Done
// and calling its completion callback; the manager frees it after the step
// pass that sees Done.
class THestraAsyncRequest {
public:
  THestraAsyncRequest() = default;
  THestraAsyncRequest(const THestraAsyncRequest&) = delete;
  THestraAsyncRequest& operator=(const THestraAsyncRequest&) = delete;
  virtual ~THestraAsyncRequest();

  // Advances the exchange; called by the manager's Service at most once per
  // cycle for every active request, whether or not anything is due.
  virtual void Step(uint64_t Now) = 0;
  // Lets go of the socket handle: its events are cleared so that nothing can
  // reach the request any more, and the engine frees it at its next Poll.
  void ReleaseHandle();

  bool Started = false;                 // admitted by the manager
  THestraAsyncHandle* Handle = nullptr; // owned by the engine
  bool Done = false;                    // the exchange is over
  bool Urgent = false;                  // admit even when the limit is reached
  uint64_t Deadline = 0;                // tick count of the next needed Step; HestraNoDeadline for none
};

class THestraAsyncRequestManager {
public:
  // Raises when Engine is null; the engine must outlive the manager.
  THestraAsyncRequestManager(THestraAsyncEngine* Engine, const std::string& Name);
  THestraAsyncRequestManager(const THestraAsyncRequestManager&) = delete;
  THestraAsyncRequestManager& operator=(const THestraAsyncRequestManager&) = delete;
  // Frees unfinished requests without calling their completion callbacks.
  virtual ~THestraAsyncRequestManager();

  // Appends a request; it is admitted and first stepped at the next Service.
  template <class T> T* AddRequest(std::unique_ptr<T> Request)
  {
    T* p = Request.get();
    Requests.push_back(std::move(Request));
    return p;
  }
  // Requests that are not Done, started or not.
  int PendingCount() const;
  // One service cycle; returns the milliseconds until the earliest deadline
  // of an active request: 0 when one is due, 2147483647 when there is none.
  // Raises when called from inside one of its own requests.
  int Service(uint64_t Now);

  THestraAsyncEngine& Engine() const { return *FEngine; }
  const std::string& Name() const { return FName; }
  // The tick count given to the current or last Service.
  uint64_t Now() const { return FNow; }
  int RequestCount() const { return static_cast<int>(Requests.size()); }

  // At most this many requests are active at once; 0 or less: no limit.
  int MaxActive = 0;

protected:
  std::vector<std::unique_ptr<THestraAsyncRequest>> Requests;

private:
  void Admit(size_t UpTo);

  THestraAsyncEngine* FEngine;
  std::string FName;
  bool Servicing = false;
  uint64_t FNow = 0;
};
