/*
 * Drives a waitable thread class from start to stop, then pins the wording of relative dates and
 * device descriptions. The thread tests start a small subclass, stop it and wait for it before
 * they read what the worker wrote. The relative-date tests first set the interface language and a
 * fixed current time, both held outside the test, so the expected strings don't depend on the
 * machine's clock.
 */
#include "Base/Base.MainThread.h"
#include "Base/Base.Tick.h"
#include "Core/Core.Common.h"
#include "General/General.Lang.h"

#include <gtest/gtest.h>

#include <pthread.h>

#include <atomic>
#include <stdexcept>

namespace {

class TSleeper final : public TWaitableThread {
public:
  std::atomic<bool> Woken{false};
  std::atomic<size_t> Stack{0};
  // The worker writes Woken and Stack, so it has to end here, before those members are destroyed.
  ~TSleeper() override { TerminateAndWait(); }

protected:
  void DoExecute() override
  {
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) == 0) {
      size_t size = 0;
      pthread_attr_getstacksize(&attr, &size);
      // A nonzero value also tells the waiting test that the thread is running.
      Stack = size;
      pthread_attr_destroy(&attr);
    }
    Woken = Sleep(30000);
  }
};

class TThrower final : public TWaitableThread {
public:
  ~TThrower() override { TerminateAndWait(); }

protected:
  void DoExecute() override { throw std::runtime_error("boom"); }
};

TEST(WaitableThread, TerminateWakesALongWaitAtOnce)
{
  TSleeper t;
  t.Start();
  while (t.Stack == 0)
    ;
  const uint64_t t0 = GetTickCount64();
  t.Terminate();
  t.WaitFor();
  // The limit is far below the 30-second sleep, so a wait that ran its full length fails here.
  EXPECT_LT(GetTickCount64() - t0, 5000u);
  EXPECT_TRUE(t.Woken);
  EXPECT_TRUE(t.Terminated());
  EXPECT_TRUE(t.Finished());
  EXPECT_GE(t.Stack.load(), TWaitableThread::StackSize);
}

TEST(WaitableThread, AFailingRunEndsQuietlyAndTheEndRunsOnTheMainThread)
{
  TPumpedMainThreadQueue queue;
  SetMainThreadQueue(&queue);
  int ends = 0;
  {
    TThrower t;
    t.OnTerminate = [&](TWaitableThread& self) {
      EXPECT_EQ(&self, &t);
      ++ends;
    };
    t.Start();
    t.WaitFor();
    // The callback runs when the queue is pumped and refers to t, so the pumping happens while t
    // still exists.
    EXPECT_TRUE(queue.PumpUntil([&] { return ends == 1; }, 5000));
  }
  // A thread freed before its end-of-run call was pumped never calls back.
  {
    TThrower t;
    t.OnTerminate = [&](TWaitableThread&) { ++ends; };
    t.Start();
    t.WaitFor();
  }
  queue.Pump();
  EXPECT_EQ(ends, 1);
  // The queue is a local, so it is unregistered before it goes out of scope.
  SetMainThreadQueue(nullptr);
}

TEST(WaitableThread, NeverStartedOrStoppedTwice)
{
  TSleeper never;
  // Without a Start there is no run to wait for, and this must still return; the destructor then
  // calls it again.
  never.TerminateAndWait();
  TSleeper t;
  t.Start();
  t.Start();
  t.TerminateAndWait();
  t.TerminateAndWait();
  EXPECT_TRUE(t.Finished());
}

TEST(RelativeDay, TextsByDistance)
{
  Lang().SetLanguage("English");
  const TDateTime now = EncodeDate(2026, 12, 21) + EncodeTime(8, 0, 0);
  SetNowForTesting(now);
  // Days count from the midnight of the given date: 19 December 23:00 is 33 hours back, but its
  // midnight is 2 days 8 hours back, hence 2.
  const struct {
    TDateTime Date;
    const char* Text;
  } cases[] = {
      {now, "Today"},
      {EncodeDate(2026, 12, 21) + EncodeTime(23, 59, 0), "Today"},
      {EncodeDate(2026, 12, 20) + EncodeTime(0, 0, 1), "Yesterday"},
      {EncodeDate(2026, 12, 19) + EncodeTime(23, 0, 0), "2 days ago"},
      {now - 30, "30 days ago"},
      {now - 40, "1 month ago"},
      {now - 61, "2 months ago"},
      {now - 300, "9 months ago"},
      {now + 3, "2 days ago"}, // the future: the absolute span from its midnight
      {EncodeDate(2026, 12, 22), "0 days ago"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Text);
    EXPECT_EQ(RelativeDayText(c.Date), c.Text);
  }
  SetNowForTesting(now - 29);
  EXPECT_EQ(RelativeDayText(now - 30), "Yesterday");
  SetNowForTesting(0);
}

TEST(RelativeDay, WidthSamplesAndMonths)
{
  Lang().SetLanguage("English");
  SetNowForTesting(EncodeDate(2026, 3, 31) + EncodeTime(12, 0, 0));
  // A day the target month lacks becomes that month's last day, so 31 March gives 28 February, or
  // 29 in 2024.
  EXPECT_EQ(IncMonth(EncodeDate(2026, 3, 31), -1), EncodeDate(2026, 2, 28));
  EXPECT_EQ(IncMonth(EncodeDate(2026, 1, 15), -13), EncodeDate(2024, 12, 15));
  EXPECT_EQ(IncMonth(EncodeDate(2024, 3, 31), -1), EncodeDate(2024, 2, 29));
  EXPECT_EQ(RelativeDayWidthSamples(), "8 days ago\n8 month ago\n8 months ago\n88 days ago\n88 months ago\n"
                                       "Today\nYesterday\n");
  SetNowForTesting(0);
}

TEST(DeviceIdText, BrandAndModel)
{
  TDeviceId id;
  EXPECT_EQ(DeviceIdDescription(id), "");
  id.Brand = "Acme";
  EXPECT_EQ(DeviceIdDescription(id), "Acme");
  id.Model = "X1";
  EXPECT_EQ(DeviceIdDescription(id), "Acme → X1");
  id.Brand.clear();
  // A type key with no known name adds neither text nor an arrow.
  id.TypeKey = "NO_SUCH_TYPE";
  EXPECT_EQ(DeviceIdDescription(id), "X1");
}

TEST(DeviceIdText, TypeNameInTheUserInterfaceLanguage)
{
  // Other tests share the language setting, so it is put back at the end.
  const std::string before = Lang().CurrentLanguage();
  TDeviceId id;
  id.TypeKey = "PRINTER";
  id.Brand = "Acme";
  const std::pair<const char*, const char*> cases[] = {{"English", "Printer → Acme"}, {"German", "Drucker → Acme"}};
  for (const auto& [language, text] : cases) {
    Lang().SetLanguage(language);
    EXPECT_EQ(DeviceIdDescription(id), text) << language;
  }
  Lang().SetLanguage(before);
}

} // namespace
