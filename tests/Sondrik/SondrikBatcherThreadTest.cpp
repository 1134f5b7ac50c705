// The batcher: batching, back-off with a fake clock, callers that stop
// waiting, shutdown with waiting callers, and many callers at once.
#include "SondrikTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

using namespace sondriktest;

namespace {

const TIPAddr Ip = TIPAddr::Parse("192.168.1.20");

struct TClock {
  std::atomic<uint64_t> Now{1000000};
  std::function<uint64_t()> Fn()
  {
    return [this] { return Now.load(); };
  }
};

std::unique_ptr<TSondrik> MakeClient(TFakeService& service, TClock* clock = nullptr, int32_t intervalMs = 20)
{
  return std::make_unique<TSondrik>(":memory:", OnlineConfig(), std::make_unique<TFakeTransport>(service), "PC",
                                    clock ? clock->Fn() : std::function<uint64_t()>(), intervalMs);
}

// Answers every asked MAC whose last byte is even; odd ones stay unknown.
bool AnswerEven(const std::vector<THWAddr>& macs, TBytes& reply)
{
  std::vector<TReplyDevice> devices;
  for (const auto& m : macs)
    if (m.Bytes[5] % 2 == 0)
      devices.push_back(V4Device(m, Ip, "PRINTER", "Brand " + m.ToHex()));
  reply = MakeReply(200, devices);
  return true;
}

std::vector<THWAddr> Macs(uint32_t count)
{
  std::vector<THWAddr> v;
  for (uint32_t i = 0; i < count; ++i)
    v.push_back(MacOf(i));
  return v;
}

// Answers like a hung server: only when the client cancels the exchange.
void HangUntilCancelled(TFakeService& service)
{
  service.Answer = [&service](const TBytes&, TBytes&) {
    std::unique_lock<std::mutex> g(service.Lock);
    service.Changed.wait(g, [&] { return service.Cancelled; });
    return false;
  };
}

thread_local std::atomic<bool>* CallerStop = nullptr;
bool CallerStopped()
{
  return CallerStop && CallerStop->load();
}

} // namespace

TEST(SondrikBatcherThread, BackoffDoublesToTenMinutesAndSuccessResetsIt)
{
  TFakeService service;
  std::atomic<bool> fail{true};
  service.Answer = [&](const TBytes&, TBytes& reply) {
    if (fail)
      return false;
    reply = MakeReply(200, {V4Device(MacOf(1), Ip, "ROUTER", "B")});
    return true;
  };
  TClock clock;
  auto client = MakeClient(service, &clock);
  TDeviceId id;
  size_t posts = 0;
  for (int64_t expected : {30000, 60000, 120000, 240000, 480000, 600000, 600000}) {
    EXPECT_FALSE(client->Lookup(MacOf(1), Ip, "", id));
    EXPECT_EQ(service.Posts(), ++posts);
    EXPECT_EQ(client->Batcher().BackoffMs(), expected);
    EXPECT_EQ(client->Batcher().RetryAfter(), clock.Now + uint64_t(expected));
    // While it runs nothing is sent and lookups end at once.
    clock.Now += uint64_t(expected) - 1;
    EXPECT_FALSE(client->Lookup(MacOf(1), Ip, "", id));
    EXPECT_EQ(service.Posts(), posts);
    clock.Now += 1;
  }
  fail = false;
  EXPECT_TRUE(client->Lookup(MacOf(1), Ip, "", id));
  EXPECT_EQ(id.TypeKey, "ROUTER");
  EXPECT_EQ(client->Batcher().BackoffMs(), 0);
  EXPECT_EQ(client->Batcher().RetryAfter(), 0u);
}

TEST(SondrikBatcherThread, AnyHttp200ResetsTheBackoffEvenWithAnUnreadableReply)
{
  TFakeService service;
  const std::vector<std::pair<const char*, TBytes>> replies = {
      {"garbage", {0xFF, 0xFF, 0xFF}},
      {"empty", {}},
      {"status 404 inside", MakeReply(404, {V4Device(MacOf(1), Ip, "ROUTER", "B")})},
  };
  for (const auto& [what, replyBody] : replies) {
    const TBytes& body = replyBody; // clang 14 lets no lambda capture a structured binding
    TClock clock;
    bool fail = true;
    service.Answer = [&](const TBytes&, TBytes& reply) {
      reply = body;
      return !fail;
    };
    auto client = MakeClient(service, &clock);
    TDeviceId id;
    EXPECT_FALSE(client->Lookup(MacOf(1), Ip, "", id));
    EXPECT_EQ(client->Batcher().BackoffMs(), 30000) << what;
    clock.Now += 30000;
    fail = false;
    EXPECT_FALSE(client->Lookup(MacOf(1), Ip, "", id)) << what;
    EXPECT_EQ(client->Batcher().BackoffMs(), 0) << what;
    EXPECT_EQ(client->Batcher().RetryAfter(), 0u) << what;
    EXPECT_EQ(id, TDeviceId()) << what;
  }
}

TEST(SondrikBatcherThread, ACallerToldToTerminateStopsWaitingAndTheThreadFreesItsItem)
{
  TFakeService service;
  std::atomic<bool> release{false};
  service.Answer = [&](const TBytes&, TBytes& reply) {
    while (!release)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    reply = MakeReply(200, {V4Device(MacOf(1), Ip, "ROUTER", "B")});
    return true;
  };
  SetThreadTerminatedQuery(CallerStopped);
  auto client = MakeClient(service);
  std::atomic<bool> stopQueued{false}, stopInBatch{false};
  std::atomic<int> results{-1}, resultsInBatch{-1};
  // One caller is told to stop while its item is in a running batch; the
  // next is told to stop while its item still waits for a batch.
  std::thread inBatch([&] {
    CallerStop = &stopInBatch;
    TDeviceId id;
    resultsInBatch = client->Lookup(MacOf(1), Ip, "", id) ? 1 : 0;
  });
  {
    std::unique_lock<std::mutex> g(service.Lock);
    service.Changed.wait(g, [&] { return !service.Bodies.empty(); });
  }
  stopInBatch = true;
  inBatch.join();
  EXPECT_EQ(resultsInBatch, 0);
  std::thread queued([&] {
    CallerStop = &stopQueued;
    stopQueued = true;
    TDeviceId id;
    results = client->Lookup(MacOf(2), Ip, "", id) ? 1 : 0;
  });
  queued.join();
  EXPECT_EQ(results, 0);
  release = true;
  // The abandoned item is freed by the thread (the sanitizer would report
  // a leak or a use after free otherwise); the client keeps working.
  TDeviceId id;
  EXPECT_TRUE(client->Lookup(MacOf(1), Ip, "", id));
  SetThreadTerminatedQuery(nullptr);
}

TEST(SondrikBatcherThread, AWorkerThreadToldToTerminateStopsWaiting)
{
  TFakeService service;
  HangUntilCancelled(service);
  auto client = MakeClient(service);
  struct TWorker final : TWaitableThread {
    explicit TWorker(TSondrik& c) : Client(c) { Start(); }
    ~TWorker() override { TerminateAndWait(); }
    void DoExecute() override
    {
      TDeviceId id;
      Found = Client.Lookup(MacOf(1), Ip, "", id) ? 1 : 0;
    }
    TSondrik& Client;
    std::atomic<int> Found{-1};
  } worker(*client);
  // The worker's item is in the running exchange when it is told to stop.
  while (service.Posts() == 0)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  worker.Terminate();
  worker.WaitFor();
  EXPECT_EQ(worker.Found, 0);
  EXPECT_FALSE(TWaitableThread::CurrentTerminated()); // the test's own thread is no worker
}

TEST(SondrikBatcherThread, DestroyingTheClientReleasesEveryWaitingCaller)
{
  TFakeService service;
  HangUntilCancelled(service);
  auto client = MakeClient(service);
  std::vector<std::thread> callers;
  std::atomic<int> returned{0}, found{0};
  for (uint32_t i = 0; i < 8; ++i)
    callers.emplace_back([&, i] {
      TDeviceId id;
      if (client->Lookup(MacOf(i), Ip, "", id))
        ++found;
      ++returned;
    });
  while (client->Batcher().ActiveCallerCount() < 8 || service.Posts() == 0)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // Some callers are in the running exchange, later ones may wait for the
  // next batch: all of them are released.
  client.reset();
  for (auto& t : callers)
    t.join();
  EXPECT_EQ(returned, 8);
  EXPECT_EQ(found, 0);
}

TEST(SondrikBatcherThread, ManyCallersEachGetTheirOwnAnswer)
{
  TFakeService service;
  const auto macs = Macs(256);
  service.Answer = [&](const TBytes&, TBytes& reply) { return AnswerEven(macs, reply); };
  auto client = MakeClient(service, nullptr, 5);
  std::vector<std::thread> threads;
  std::atomic<int> wrong{0};
  for (uint32_t t = 0; t < 32; ++t)
    threads.emplace_back([&, t] {
      for (uint32_t k = 0; k < 8; ++k) {
        const THWAddr mac = MacOf(t * 8 + k);
        TDeviceId id;
        const bool ok = client->Lookup(mac, Ip, "host", id);
        const bool even = mac.Bytes[5] % 2 == 0;
        if (ok != even || (ok && (id.Brand != "Brand " + mac.ToHex() || id.Source == 0)))
          ++wrong;
      }
    });
  for (auto& t : threads)
    t.join();
  EXPECT_EQ(wrong, 0);
  EXPECT_LT(service.Posts(), 256u); // batched, not one request per device
}
