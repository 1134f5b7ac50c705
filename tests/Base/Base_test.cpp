#include "Base/Base.DateTime.h"
#include "Base/Base.Event.h"
#include "Base/Base.Library.h"
#include "Base/Base.MainThread.h"
#include "Base/Base.Resources.h"
#include "Base/Base.Thread.h"
#include "Base/Base.Tick.h"
#include "Base/Base.Types.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cstring>
#include <ctime>
#include <thread>
#include <vector>

TEST(DateTime, EncodeDecodeRoundTrip)
{
  struct Case {
    int y, mo, d, h, mi, s;
    double serial;
  } cases[] = {{1899, 12, 30, 0, 0, 0, 0.0},   {1900, 1, 1, 0, 0, 0, 2.0},    {2000, 2, 29, 12, 0, 0, 36585.5},
               {2026, 12, 21, 23, 59, 59, -1}, {1, 1, 1, 0, 0, 0, -693593.0}, {9999, 12, 31, 0, 0, 0, 2958465.0}};
  for (const auto& c : cases) {
    const TDateTime dt = EncodeDateTime({c.y, c.mo, c.d, c.h, c.mi, c.s, 0});
    if (c.serial >= 0 || c.y == 1) {
      EXPECT_DOUBLE_EQ(dt, c.serial) << c.y;
    }
    const TDateParts p = DecodeDateTime(dt);
    EXPECT_EQ(p.Year, c.y);
    EXPECT_EQ(p.Month, c.mo);
    EXPECT_EQ(p.Day, c.d);
    EXPECT_EQ(p.Hour, c.h);
    EXPECT_EQ(p.Minute, c.mi);
    EXPECT_EQ(p.Second, c.s);
  }
  EXPECT_THROW(EncodeDate(2023, 2, 29), std::invalid_argument);
  EXPECT_EQ(DayOfWeek(EncodeDate(2026, 12, 21)), 2); // a Monday
  // The broken-down time strftime reads: week day and day of the year.
  const std::tm t = DateTimeToTm(EncodeDate(2024, 12, 31) + 0.5);
  EXPECT_EQ(t.tm_wday, 2); // a Tuesday
  EXPECT_EQ(t.tm_yday, 365);
  char text[32];
  ASSERT_GT(std::strftime(text, sizeof text, "%a %j %H", &t), 0u);
  EXPECT_STREQ(text, "Tue 366 12");
}

TEST(DateTime, DbTextForms)
{
  TDateTime dt = 0;
  ASSERT_TRUE(TryDbTextToDateTime("2024-03-05 07:08:09", dt));
  EXPECT_EQ(DateTimeToDbText(dt), "2024-03-05 07:08:09");
  EXPECT_EQ(DateToDbText(dt), "2024-03-05");
  ASSERT_TRUE(TryDbTextToDateTime("2024-03-05", dt));
  EXPECT_EQ(DateTimeToDbText(dt), "2024-03-05 00:00:00");
  for (const char* bad : {"", "2024-3-5", "2024-02-30", "2024-03-05 24:00:00", "2024-03-05T07:08:09", "abcd-ef-gh"})
    EXPECT_FALSE(TryDbTextToDateTime(bad, dt)) << bad;
}

TEST(DateTime, UnixTimesOutsideTheCalendarHaveADefinedResult)
{
  const TDateTime first = EncodeDate(1, 1, 1);
  const TDateTime last = EncodeDateTime(TDateParts{9999, 12, 31, 23, 59, 59, 0});
  const int64_t cases[] = {INT64_MAX, INT64_MIN, 253402300800LL * 2, -62135596800LL * 2, 300000000000LL};
  for (int64_t t : cases) {
    const TDateTime dt = UnixToDateTime(t); // never throws
    EXPECT_TRUE(dt == first || dt == last) << t;
    EXPECT_EQ(dt == last, t > 0) << t;
  }
  // Inside the range the local time as before.
  const TDateParts p = DecodeDateTime(UnixToDateTime(DateTimeToUnix(EncodeDate(2030, 6, 1))));
  EXPECT_EQ(p.Year, 2030);
  EXPECT_EQ(p.Month, 6);
  EXPECT_EQ(p.Day, 1);
}

TEST(Event, AutoResetWakesOnceAndTimesOut)
{
  TAutoResetEvent ev;
  EXPECT_FALSE(ev.WaitFor(10));
  ev.SetEvent();
  EXPECT_TRUE(ev.WaitFor(0));
  EXPECT_FALSE(ev.WaitFor(0));
  const uint64_t t0 = GetTickCount64();
  std::thread t([&] { ev.SetEvent(); });
  EXPECT_TRUE(ev.WaitFor(10000));
  EXPECT_LT(GetTickCount64() - t0, 5000u);
  t.join();
}

TEST(MainThread, WorkerCallsRunWhenPumped)
{
  TPumpedMainThreadQueue q;
  SetMainThreadQueue(&q);
  int ran = 0;
  std::thread worker([] { QueueMainThreadCall([] {}); });
  worker.join();
  QueueMainThreadCall([&] { ++ran; });
  EXPECT_EQ(q.Pending(), 2u);
  EXPECT_EQ(ran, 0);
  EXPECT_EQ(q.Pump(), 2u);
  EXPECT_EQ(ran, 1);
  std::thread late([] { QueueMainThreadCall([] {}); });
  bool done = false;
  QueueMainThreadCall([&] { done = true; });
  EXPECT_TRUE(q.PumpUntil([&] { return done; }, 5000));
  late.join();
  SetMainThreadQueue(nullptr);
}

TEST(MainThread, HandOverKeepsOrderAndLosesNoLateCall)
{
  // The start-up queue handed over to the window's: what waits moves in
  // order, and a call from a thread that still holds the old queue lands in
  // the new one instead of waiting for a pump that never comes.
  TPumpedMainThreadQueue early, window;
  std::vector<int> order;
  early.Queue([&] { order.push_back(1); });
  early.Queue([&] { order.push_back(2); });
  early.ForwardTo(&window);
  EXPECT_EQ(early.Pending(), 0u);
  std::thread late([&] { early.Queue([&] { order.push_back(3); }); });
  late.join();
  EXPECT_EQ(window.Pump(), 3u);
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
  early.ForwardTo(nullptr);
  early.Queue([&] { order.push_back(4); });
  EXPECT_EQ(window.Pending(), 0u);
  EXPECT_EQ(early.Pump(), 1u);
  EXPECT_EQ(order.back(), 4);
}

TEST(MainThread, OnlyTheRecordedThreadIsTheMainThread)
{
  // The test support records the thread that starts the tests.
  EXPECT_TRUE(IsMainThread());
  bool worker = true;
  std::thread other([&] { worker = IsMainThread(); });
  other.join();
  EXPECT_FALSE(worker);
  MRV_ASSERT_MAIN_THREAD();
}

TEST(Types, SetAndWipe)
{
  enum TColour : uint8_t { clRed, clGreen, clBlue };
  TSet<TColour> s{clRed, clBlue};
  EXPECT_TRUE(s.Contains(clRed));
  EXPECT_FALSE(s.Contains(clGreen));
  EXPECT_EQ((s - TSet<TColour>{clRed}).Count(), 1u);
  TBytes b{1, 2, 3};
  secure_zero(b);
  EXPECT_EQ(b, (TBytes{0, 0, 0}));
}

TEST(Resources, LookupByName)
{
  EXPECT_FALSE(FindResource("NO_SUCH_RESOURCE").has_value());
  const auto names = ResourceNames();
  for (size_t i = 1; i < names.size(); ++i)
    EXPECT_LT(names[i - 1], names[i]);
  for (auto n : names)
    EXPECT_TRUE(FindResource(n).has_value()) << n;
}

// Helper work runs once, off the caller's thread; waiting for it, before
// or after it ends and however often, returns once it is done.
TEST(Thread, HelperWorkRunsOnceAndIsWaitedFor)
{
  THelperWork idle;
  idle.Wait(); // never started
  std::atomic<int> runs{0};
  std::thread::id where;
  TEvent go;
  {
    THelperWork work;
    work.Start([&] {
      go.WaitFor(10000);
      where = std::this_thread::get_id();
      ++runs;
    });
    work.Start([&] { runs += 10; });
    go.SetEvent();
    work.Wait();
    EXPECT_EQ(runs.load(), 1);
    EXPECT_NE(where, std::this_thread::get_id());
    work.Wait();
    work.Start([&] { runs += 10; });
    work.Wait();
  }
  EXPECT_EQ(runs.load(), 1);
  // An object that goes while its work runs waits for it.
  std::atomic<bool> done{false};
  {
    THelperWork work;
    work.Start([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      done = true;
    });
  }
  EXPECT_TRUE(done.load());
}

// Needed now, the work is done once: by the caller when the helper has not
// begun it (the helper then skips it), else by the helper, waited for.
TEST(Thread, HelperWorkNeededNowIsDoneOnce)
{
  THelperWork idle;
  idle.Need(); // never started: nothing to do or wait for
  // The helper holds the work while the caller needs it: the caller waits.
  {
    std::atomic<int> runs{0};
    std::atomic<bool> done{false};
    TEvent begun;
    THelperWork work;
    work.Start([&] {
      ++runs;
      begun.SetEvent();
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
      done = true;
    });
    ASSERT_TRUE(begun.WaitFor(10000));
    work.Need();
    EXPECT_TRUE(done.load());
    work.Wait();
    EXPECT_EQ(runs.load(), 1);
  }
  // Whoever comes first does it; either way once, and done when Need returns.
  for (int i = 0; i < 50; ++i) {
    std::atomic<int> runs{0};
    std::atomic<bool> done{false};
    THelperWork work;
    work.Start([&] {
      ++runs;
      done = true;
    });
    work.Need();
    EXPECT_TRUE(done.load());
    work.Need();
    work.Wait();
    EXPECT_EQ(runs.load(), 1);
  }
}

// A library that is not there is a clear error, not a crash.
TEST(SharedLibrary, MissingLibraryOrFunctionIsAnError)
{
  TSharedLibrary none("libmirevane-none.so.0");
  EXPECT_FALSE(none.Open());
  EXPECT_NE(none.Error().find("libmirevane-none.so.0 cannot be loaded"), std::string::npos) << none.Error();
  void (*f)() = nullptr;
  EXPECT_FALSE(none.Find(f, "anything"));
  TSharedLibrary libc("libc.so.6");
  ASSERT_TRUE(libc.Open()) << libc.Error();
  size_t (*length)(const char*) = nullptr;
  ASSERT_TRUE(libc.Find(length, "strlen"));
  EXPECT_EQ(length("four"), 4u);
  EXPECT_FALSE(libc.Find(f, "mirevane_no_such_function"));
  EXPECT_EQ(libc.Error(), "libc.so.6 has no mirevane_no_such_function");
}

TEST(Thread, NativeThreadRunsWithItsStackAndJoins)
{
  int ran = 0;
  TNativeThread t;
  t.Start(
      [&] {
        volatile char deep[1 << 20] = {}; // a megabyte of stack is there
        ran = deep[0] + 1;
      },
      4u << 20);
  EXPECT_TRUE(t.Joinable());
  t.Join();
  EXPECT_EQ(ran, 1);
  EXPECT_FALSE(t.Joinable());
}
