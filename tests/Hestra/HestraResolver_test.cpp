// The threaded resolver: literals on the caller's thread, names on workers,
// release while queued or while resolving, shutdown with queued jobs.
#include "Hestra/sys/Hestra.Resolver.Async.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

namespace {

// A resolution that waits at a gate, so that tests decide when a worker is
// inside it.
struct TGate {
  // M guards Open, Entered and Finished, because workers write them while the test thread reads
  // them.
  std::mutex M;
  std::condition_variable Cv;
  bool Open = false;
  std::multiset<std::string> Entered, Finished;

  THestraAsyncResolver::TResolveFunction Function()
  {
    // The lambda keeps a pointer to the gate, so the gate must outlive each resolver that uses it.
    // The tests declare the gate first, so it is destroyed last.
    return [this](const std::string& Host, uint16_t Port, bool, TEndpointArray& Eps) {
      std::unique_lock<std::mutex> l(M);
      Entered.insert(Host);
      Cv.notify_all();
      // Waiting gives up M, so the test thread can look at Entered and open the gate meanwhile.
      // After ten seconds the call goes on as if opened, which keeps a failed test from blocking
      // its worker for good.
      Cv.wait_for(l, std::chrono::seconds(10), [this] { return Open; });
      Finished.insert(Host);
      Cv.notify_all();
      if (Host == "bad")
        return srOther;
      Eps = {{HestraFamilyIPv4, "192.0.2.7", Port, 0}};
      return srOk;
    };
  }
  bool WaitEntered(const std::string& Host)
  {
    std::unique_lock<std::mutex> l(M);
    return Cv.wait_for(l, std::chrono::seconds(10), [&] { return Entered.count(Host) > 0; });
  }
  bool WaitFinished(const std::string& Host)
  {
    std::unique_lock<std::mutex> l(M);
    return Cv.wait_for(l, std::chrono::seconds(10), [&] { return Finished.count(Host) > 0; });
  }
  void Release()
  {
    std::lock_guard<std::mutex> l(M);
    Open = true;
    Cv.notify_all();
  }
};

// Polls 1000 times with 10 ms between, so it gives up after about ten seconds. A status other than
// the wanted one doesn't end the wait early.
bool WaitStatus(THestraAsyncResolver& r, THestraResolveHandle* h, uint8_t want)
{
  for (int i = 0; i < 1000; ++i) {
    if (r.GetStatus(h) == want)
      return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

} // namespace

TEST(HestraResolver, LiteralsAreAnsweredAtOnceWithoutAThread)
{
  THestraAsyncResolver r(2);
  struct Case {
    const char* host;
    uint8_t status;
    uint8_t family;
  } cases[] = {{"192.168.1.1", HestraResolveDone, HestraFamilyIPv4},
               {"fe80::1", HestraResolveDone, HestraFamilyIPv6},
               {"zz:not-v6", HestraResolveFailed, 0}};
  for (const auto& c : cases) {
    THestraResolveHandle* h = r.Resolve(c.host, 80, false);
    EXPECT_EQ(h->Owner(), nullptr) << c.host;
    EXPECT_EQ(r.GetStatus(h), c.status) << c.host;
    TEndpointArray eps;
    r.GetEndpoints(h, eps);
    if (c.status == HestraResolveDone) {
      ASSERT_EQ(eps.size(), 1u);
      EXPECT_EQ(eps[0].Family, c.family);
      EXPECT_EQ(eps[0].Port, 80);
    } else {
      EXPECT_TRUE(eps.empty());
    }
    r.Release(h);
  }
  // The failing "zz:not-v6" counts here too: it is refused on the caller's thread and never
  // reaches a worker.
  EXPECT_EQ(r.ThreadCount(), 0);
}

TEST(HestraResolver, NamesStartTheWorkersOnceAndResolve)
{
  THestraAsyncResolver r(3);
  THestraResolveHandle* a = r.Resolve("localhost", 8080, false);
  EXPECT_EQ(r.ThreadCount(), 3);
  THestraResolveHandle* empty = r.Resolve("", 80, false);
  EXPECT_EQ(r.ThreadCount(), 3);
  ASSERT_TRUE(WaitStatus(r, a, HestraResolveDone));
  TEndpointArray eps;
  r.GetEndpoints(a, eps);
  ASSERT_FALSE(eps.empty());
  EXPECT_EQ(eps[0].Port, 8080);
  EXPECT_TRUE(WaitStatus(r, empty, HestraResolveFailed)) << "an empty host is no literal and fails";
  r.Release(a);
  r.Release(empty);
  r.Release(nullptr);
  EXPECT_EQ(r.HandleCount(), 0);
}

TEST(HestraResolver, ReleaseWhileQueuedOrWhileResolving)
{
  TGate gate;
  // One worker only, so while "busy" sits at the gate, everything resolved after it has to stay in
  // the queue.
  THestraAsyncResolver r(1);
  r.ResolveFunction = gate.Function();
  THestraResolveHandle* busy = r.Resolve("busy", 1, false);
  ASSERT_TRUE(gate.WaitEntered("busy"));
  THestraResolveHandle* queued = r.Resolve("queued", 2, false);
  THestraResolveHandle* kept = r.Resolve("bad", 3, true);
  EXPECT_EQ(r.GetStatus(queued), HestraResolvePending);
  r.Release(queued); // still waiting: never resolved
  r.Release(busy);   // held by the worker: the worker frees it
  // The two are "busy", released but still in the worker's hands, and "bad". The queued handle
  // went away at once.
  EXPECT_EQ(r.HandleCount(), 2);
  gate.Release();
  // The single worker takes "bad" only after it is done with "busy", so once "bad" has failed the
  // count below can be checked without another wait.
  ASSERT_TRUE(WaitStatus(r, kept, HestraResolveFailed));
  EXPECT_EQ(r.HandleCount(), 1) << "the worker freed the released handle";
  std::lock_guard<std::mutex> l(gate.M);
  // "queued" is missing from the set: releasing it took it out before the worker got there.
  EXPECT_EQ(gate.Entered, (std::multiset<std::string>{"busy", "bad"}));
  r.Release(kept);
}

TEST(HestraResolver, ShutdownLeavesQueuedJobsUnresolved)
{
  TGate gate;
  // Gate and opener live outside the inner block, because the opener still uses the gate while the
  // resolver's destructor runs. The join comes before the gate is destroyed.
  std::thread opener;
  {
    THestraAsyncResolver r(1);
    r.ResolveFunction = gate.Function();
    r.Resolve("first", 1, false);
    ASSERT_TRUE(gate.WaitEntered("first"));
    r.Resolve("second", 1, false);
    r.Resolve("third", 1, false);
    // The worker is inside "first" while the resolver is destroyed; it
    // finishes that call and ends without taking the queued jobs.
    opener = std::thread([&] {
      // The pause gives the destructor time to begin. Opening the gate earlier could let the
      // worker take "second" before shutdown starts.
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      gate.Release();
    });
  }
  opener.join();
  std::lock_guard<std::mutex> l(gate.M);
  EXPECT_EQ(gate.Entered, (std::multiset<std::string>{"first"}));
}
