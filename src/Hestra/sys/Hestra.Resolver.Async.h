// Host-name resolution off the owner's thread. getaddrinfo blocks and the
// asynchronous engine must not, so names are resolved by a small pool of
// worker threads and the owner polls the result. Literal addresses are
// answered at once on the calling thread without any thread.
#pragma once

#include "Base/Base.Event.h"
#include "Base/Base.Thread.h"
#include "Hestra/sys/Hestra.Sys.h"

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class THestraAsyncResolver;

// One resolution. Status and Endpoints are read through the resolver.
class THestraResolveHandle {
public:
  THestraAsyncResolver* Owner() const { return FOwner; } // null for a literal answered at once
  const std::string& Host() const { return FHost; }
  uint16_t Port() const { return FPort; }
  bool IsDatagram() const { return FIsDatagram; }

private:
  friend class THestraAsyncResolver;
  THestraResolveHandle(THestraAsyncResolver* Owner, const std::string& Host, uint16_t Port, bool IsDatagram)
      : FOwner(Owner), FHost(Host), FPort(Port), FIsDatagram(IsDatagram)
  {
  }
  THestraAsyncResolver* const FOwner;
  const std::string FHost;
  const uint16_t FPort;
  const bool FIsDatagram;
  // Guarded by the owner's lock when there is an owner.
  uint8_t Status = 0; // 0 pending, 1 resolved, 2 failed
  TEndpointArray Endpoints;
  bool Taken = false;    // a worker resolves it now
  bool Released = false; // the caller let go while a worker held it
};

constexpr uint8_t HestraResolvePending = 0;
constexpr uint8_t HestraResolveDone = 1;
constexpr uint8_t HestraResolveFailed = 2;

class THestraAsyncResolver {
public:
  // The system resolution a worker runs; tests may put a slower one in its
  // place before the first name is resolved.
  using TResolveFunction = std::function<THestraSocketResult(const std::string& Host, uint16_t Port, bool IsDatagram,
                                                             TEndpointArray& Endpoints)>;

  explicit THestraAsyncResolver(int MaxThreads);
  THestraAsyncResolver(const THestraAsyncResolver&) = delete;
  THestraAsyncResolver& operator=(const THestraAsyncResolver&) = delete;
  // Stops the workers (one inside getaddrinfo finishes that call first) and
  // frees every handle still held.
  ~THestraAsyncResolver();

  // Never blocks on the network for a name. A host that contains ":" or
  // parses as an address is a literal and is answered at once.
  THestraResolveHandle* Resolve(const std::string& Host, uint16_t Port, bool IsDatagram);
  uint8_t GetStatus(const THestraResolveHandle* Handle);
  void GetEndpoints(const THestraResolveHandle* Handle, TEndpointArray& Endpoints);
  // The caller is done with the handle; it must not touch it afterwards.
  void Release(THestraResolveHandle* Handle);

  int MaxThreads() const { return FMaxThreads; }
  // Workers started so far.
  int ThreadCount();
  // Handles queued or resolved and not yet released (literals excluded).
  int HandleCount();

  TResolveFunction ResolveFunction = SysResolve;

private:
  void WorkerLoop();
  void StartWorkers();                           // under Lock
  void FreeHandle(THestraResolveHandle* Handle); // under Lock

  std::mutex Lock;
  std::unique_ptr<TEvent> WakeEvent; // manual reset
  std::vector<std::unique_ptr<TNativeThread>> Threads;
  std::vector<std::unique_ptr<THestraResolveHandle>> HandleList;
  std::deque<THestraResolveHandle*> Queue;
  const int FMaxThreads;
  bool ShuttingDown = false;
};
