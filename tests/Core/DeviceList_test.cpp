/*
 * Exercises the device dictionary and its SQLite tables together: lookups by MAC, saving and
 * updating a device, hourly activity rows tied to a device, and loading rows that may be
 * malformed. Each database test opens its own in-memory database, so no rows carry over from one
 * test to the next. Rows flattens a query into text, which lets a whole table be compared with one
 * literal. Where an expected value comes from the clock, TFixedNow pins it first.
 */
#include "Core/Core.Database.h"
#include "Core/Core.DeviceList.h"

#include "support/TestSupport.h"

#include <functional>

namespace {

THWAddr Mac(const char* text)
{
  return THWAddr::Parse(text);
}

using mrvtest::ErrorOf;

std::string Rows(TDatabase& db, const std::string& sql)
{
  db.QueryTable(sql);
  std::string s;
  // TableCell takes one flat index whose first row holds the column names, so data starts at row
  // 1. With the 7 columns of DEVICE, the first data cell is 1 * 7 + 0 = 7.
  for (int r = 1; r <= db.TableRows(); ++r) {
    for (int c = 0; c < db.TableColumns(); ++c)
      s += (c ? "|" : "") + db.TableCell(r * db.TableColumns() + c);
    s += "\n";
  }
  return s;
}

// Functions, not constants: the date encoding is not ready during static
// initialisation.
TDateTime T1()
{
  return EncodeDate(2026, 3, 7) + EncodeTime(14, 5, 9);
}
TDateTime T2()
{
  return EncodeDate(2026, 3, 8) + EncodeTime(9, 30, 0);
}

// Resetting in the destructor gives the clock back even when an ASSERT leaves the test early.
struct TFixedNow {
  explicit TFixedNow(TDateTime t) { SetNowForTesting(t); }
  ~TFixedNow() { SetNowForTesting(0); }
};

} // namespace

TEST(DeviceDict, FindOrAdd)
{
  TFixedNow now(T1());
  TDeviceDict dict;
  TDeviceItem& a = dict.FindOrAdd(Mac("00:1A:2B:3C:4D:5E"));
  // Comparing addresses proves that the other separators and letter case reach the same item, not
  // an equal copy.
  EXPECT_EQ(&dict.FindOrAdd(Mac("00-1a-2b-3c-4d-5e")), &a);
  EXPECT_EQ(dict.Count(), 1u);
  EXPECT_EQ(a.ImageIndex, -1);
  EXPECT_FALSE(a.Known);
  EXPECT_FALSE(a.Emailed);
  EXPECT_EQ(a.Info, "");
  EXPECT_EQ(a.FirstSeen, T1());
  EXPECT_EQ(a.LastSeen, T1());
  dict.FindOrAdd(Mac("00:1A:2B:3C:4D:5F"));
  EXPECT_EQ(dict.Count(), 2u);
  // The reference a is not to be used past this point, as its item leaves the dictionary.
  EXPECT_TRUE(dict.Remove(Mac("00:1A:2B:3C:4D:5E")));
  EXPECT_EQ(dict.Find(Mac("00:1A:2B:3C:4D:5E")), nullptr);
  EXPECT_NE(dict.Find(Mac("00:1A:2B:3C:4D:5F")), nullptr);
}

TEST(DeviceDict, SaveKeepsFirstSeen)
{
  TDatabase db(":memory:");
  TDeviceItem item(Mac("00:1A:2B:3C:4D:5E"));
  item.Info = "printer";
  item.Known = true;
  item.LastSeen = T1();
  item.FirstSeen = T1();
  item.ImageIndex = 3;
  db.SaveDevice(item);
  // Column order: address, known, info, last seen, emailed, first seen, image index.
  EXPECT_EQ(Rows(db, "SELECT * FROM DEVICE"),
            "00:1A:2B:3C:4D:5E|1|printer|2026-03-07 14:05:09|0|2026-03-07 14:05:09|3\n");
  item.Info = "";
  item.Known = false;
  item.Emailed = true;
  item.LastSeen = T2();
  item.FirstSeen = T2(); // ignored: the row's first sighting stays
  item.ImageIndex = -1;
  db.SaveDevice(item);
  // Still one row, since a second save of the same MAC updates it. The empty Info leaves nothing
  // between its two bars.
  EXPECT_EQ(Rows(db, "SELECT * FROM DEVICE"), "00:1A:2B:3C:4D:5E|0||2026-03-08 09:30:00|1|2026-03-07 14:05:09|-1\n");
}

TEST(DeviceDict, ActivityRows)
{
  TDatabase db(":memory:");
  const THWAddr mac = Mac("00:1A:2B:3C:4D:5E");
  {
    TFixedNow now(T1());
    // An activity row refers to a device row, so it is refused until the device has been saved.
    EXPECT_EQ(ErrorOf([&] { db.AddActivity(mac, TIPAddr::Parse("192.168.1.2")); }),
              "Abort due to constraint violation: FOREIGN KEY constraint failed");
    db.SaveDevice(TDeviceItem(mac));
    db.AddActivity(mac, TIPAddr::Parse("192.168.1.2"));
    db.AddActivity(mac, TIPAddr::Parse("192.168.1.3")); // same hour: the first address stays
  }
  {
    // 15:05:09 falls in the next hour, which gets a row of its own.
    TFixedNow now(T1() + OneHour);
    db.AddActivity(mac, TIPAddr::Parse("fe80::1:2"));
  }
  EXPECT_EQ(Rows(db, "SELECT * FROM ACTIVITY ORDER BY HOUR"),
            "00:1A:2B:3C:4D:5E|2026-03-07|14|192.168.1.2\n00:1A:2B:3C:4D:5E|2026-03-07|15|fe80::1:2\n");

  // A changed key carries its activity along; a deleted device takes it away.
  db.Exec("UPDATE DEVICE SET HWADDR = '00:1A:2B:3C:4D:5F'");
  EXPECT_EQ(Rows(db, "SELECT DISTINCT HWADDR FROM ACTIVITY"), "00:1A:2B:3C:4D:5F\n");
  // A second device without activity shows that the delete below removes only the device it names.
  db.SaveDevice(TDeviceItem(Mac("00:00:00:00:00:01")));
  db.DeleteDevice(Mac("00:1A:2B:3C:4D:5F"));
  EXPECT_EQ(Rows(db, "SELECT count(*) FROM ACTIVITY"), "0\n");
  EXPECT_EQ(db.DeviceCount(), 1);
}

TEST(DeviceDict, LoadSkipsRowsThatDoNotParse)
{
  TDatabase db(":memory:");
  // Text that is no date at all reads as 0 and keeps its row, while a date with an impossible
  // part, such as 30 February, drops the row.
  db.Exec("INSERT INTO DEVICE VALUES "
          "('00:1A:2B:3C:4D:5E', 1, 'printer', '2026-03-07 14:05:09', 1, 0, 4)," // FIRST_SEEN of the column default
          "('AA:BB:CC:DD:EE:FF', 0, 'phone', '2026-03-08', 0, '2026-03-01 10:00:00', -1),"
          "('11:22:33:44:55:66', 0, 'odd dates', 'yesterday', 0, 'later', 2)," // neither date text: 0
          "('GG:HH:II:JJ:KK:LL', 1, 'bad mac', '2026-03-07 14:05:09', 0, 0, 1),"
          "('00:00:00:00:00:00', 1, 'zero mac', '2026-03-07 14:05:09', 0, 0, 1),"
          "('12:34:56:78:9A:BC', 1, 'bad date', '2026-02-30 10:00:00', 0, 0, 1),"
          "('12:34:56:78:9A:BD', 1, 'bad time', '2026-02-03 1x:00:00', 0, 0, 1)");
  TDeviceDict dict;
  TDeviceItem& kept = dict.FindOrAdd(Mac("01:02:03:04:05:06"));
  kept.Info = "not in the table";
  TDeviceItem& over = dict.FindOrAdd(Mac("AA:BB:CC:DD:EE:FF"));
  over.Info = "old";
  over.Known = true;

  // Three rows are taken over: printer, phone and odd dates. Phone updates the existing item and
  // kept stays, so the dictionary ends with 4, and the returned number matches that total.
  EXPECT_EQ(dict.LoadFromDb(&db), 4);
  EXPECT_EQ(dict.Count(), 4u);
  EXPECT_EQ(dict.Find(HWAddrZero), nullptr);
  EXPECT_EQ(kept.Info, "not in the table");
  EXPECT_EQ(&over, dict.Find(Mac("AA:BB:CC:DD:EE:FF")));
  EXPECT_EQ(over.Info, "phone");
  EXPECT_FALSE(over.Known);
  // A date without a time reads as midnight.
  EXPECT_EQ(over.LastSeen, EncodeDate(2026, 3, 8));
  EXPECT_EQ(over.FirstSeen, EncodeDate(2026, 3, 1) + EncodeTime(10, 0, 0));

  const TDeviceItem* p = dict.Find(Mac("00:1A:2B:3C:4D:5E"));
  ASSERT_NE(p, nullptr);
  EXPECT_TRUE(p->Known);
  EXPECT_TRUE(p->Emailed);
  EXPECT_EQ(p->Info, "printer");
  EXPECT_EQ(p->LastSeen, T1());
  EXPECT_EQ(p->FirstSeen, 0.0);
  EXPECT_EQ(p->ImageIndex, 4);

  const TDeviceItem* odd = dict.Find(Mac("11:22:33:44:55:66"));
  ASSERT_NE(odd, nullptr);
  EXPECT_EQ(odd->LastSeen, 0.0);
  EXPECT_EQ(odd->FirstSeen, 0.0);
  // The load has to close its query even though it rejected rows on the way.
  EXPECT_FALSE(db.HasStatement());
}
