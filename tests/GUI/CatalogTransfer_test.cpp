// Catalog export and import: database files read back by the sqlite3 CLI,
// XML documents by the importer and by xmllint.
#include "Core/Core.Database.h"
#include "Core/Core.DeviceList.h"
#include "Core/Core.PartialMatch.h"
#include "GUI/GUI.CatalogTransfer.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <optional>
#include <thread>

using namespace mrvtest;

namespace {

std::string Sql(const std::string& File, const std::string& Query)
{
  std::string out;
  EXPECT_EQ(mrvtest::Run({"sqlite3", "-readonly", File, Query}, &out), 0) << Query;
  return out;
}

void AddDevice(TDatabase& Db, TDeviceDict& Dict, const std::string& Mac, const std::string& Info, bool Known)
{
  TDeviceItem& d = Dict.FindOrAdd(THWAddr::Parse(Mac));
  d.Info = Info;
  d.Known = Known;
  d.FirstSeen = EncodeDate(2026, 3, 4) + EncodeTime(5, 6, 7, 89);
  d.LastSeen = EncodeDate(2026, 12, 24) + EncodeTime(23, 59, 58, 999);
  Db.SaveDevice(d);
}

size_t FilesIn(const std::string& Dir)
{
  size_t files = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(Dir))
    ++files;
  return files;
}

} // namespace

TEST(CatalogTransfer, DatabaseExportHoldsTheCatalogOnlyAndImportMergesIt)
{
  MRV_REQUIRE(!FindProgram("sqlite3").empty(), "sqlite3");
  const std::string dir = TempDir();
  TDatabase src(dir + "/a.db");
  TDeviceDict srcDict;
  src.WriteConfig("GenExecCommand", std::string("/usr/bin/alert-secret"));
  src.WriteConfig("AdvMailServer", std::string("smtp.secret.example"));
  AddDevice(src, srcDict, "00:19:99:00:00:01", "printer", true);
  src.AddActivity(THWAddr::Parse("00:19:99:00:00:01"), TIPAddr::Parse("10.0.0.7"));
  TPartialList srcRules;
  auto rule = std::make_unique<TPartialItem>();
  rule->Prefix = {0xAA, 0xBB, 0xCC};
  rule->Info = "cameras";
  srcRules.AddAndSave(std::move(rule), &src);

  const std::string out = dir + "/export.db";
  ExportCatalogDb(src, out);
  EXPECT_EQ(Sql(out, "SELECT count(*) FROM CONFIG;"), "0\n");
  EXPECT_EQ(Sql(out, "SELECT count(*) FROM COLUMN_LAYOUT;"), "0\n");
  EXPECT_EQ(Sql(out, "SELECT INFO FROM DEVICE;"), "printer\n");
  EXPECT_EQ(Sql(out, "SELECT count(*) FROM ACTIVITY;"), "1\n");
  const std::string bytes = ReadFile(out);
  EXPECT_EQ(bytes.find("alert-secret"), std::string::npos);
  EXPECT_EQ(bytes.find("smtp.secret.example"), std::string::npos);

  // Import into another program database: its own settings stay.
  TDatabase dst(dir + "/b.db");
  dst.WriteConfig("GenExecCommand", std::string("/usr/bin/mine"));
  TDeviceDict dict;
  TPartialList rules;
  AddDevice(dst, dict, "00:19:99:00:00:02", "laptop", false);
  src.WriteConfig("GenExecCommand", std::string("/usr/bin/alert-secret")); // also in a full copy:
  src.BackupToFile(dir + "/full.db", false);
  const std::string before = ReadFile(dir + "/full.db");
  const TImportResult r = ImportCatalogDb(dst, dir + "/full.db", dict, rules);
  EXPECT_EQ(ReadFile(dir + "/full.db"), before) << "the chosen file is only read";
  EXPECT_EQ(r.Devices, 1);
  EXPECT_EQ(r.Rules, 1);
  EXPECT_EQ(r.Activity, 1);
  EXPECT_EQ(dst.ReadConfigText("GenExecCommand", ""), "/usr/bin/mine");
  EXPECT_EQ(Sql(dst.FileName(), "SELECT count(*) FROM DEVICE;"), "2\n");
  ASSERT_NE(dict.Find(THWAddr::Parse("00:19:99:00:00:01")), nullptr);
  EXPECT_EQ(dict.Find(THWAddr::Parse("00:19:99:00:00:01"))->Info, "printer");
  ASSERT_EQ(rules.Count(), 1u);
  EXPECT_EQ(rules[0].Info, "cameras");

  // The export itself imports again (an export without the column layout
  // too, as earlier builds wrote them).
  TDatabase again(dir + "/c.db");
  TDeviceDict againDict;
  TPartialList againRules;
  EXPECT_EQ(ImportCatalogDb(again, out, againDict, againRules).Devices, 1);
  const TDeviceItem* added = againDict.Find(THWAddr::Parse("00:19:99:00:00:01"));
  ASSERT_NE(added, nullptr);
  EXPECT_NEAR(added->FirstSeen, srcDict.Find(THWAddr::Parse("00:19:99:00:00:01"))->FirstSeen, OneSecond)
      << "a new device keeps the file's first sighting (to the second the database holds)";
  mrvtest::Run({"sqlite3", out, "DROP TABLE COLUMN_LAYOUT;"});
  EXPECT_EQ(ImportCatalogDb(again, out, againDict, againRules).Devices, 1);

  // Files that are not a catalog change nothing.
  WriteFile(dir + "/text.db", "hello, not a database");
  {
    TDatabase other(dir + "/other.db");
    other.Exec("DROP TABLE ACTIVITY");
  }
  for (const std::string& bad : {dir + "/text.db", dir + "/other.db", dir + "/missing.db"}) {
    EXPECT_THROW(ImportCatalogDb(dst, bad, dict, rules), EImportError) << bad;
    EXPECT_EQ(Sql(dst.FileName(), "SELECT count(*) FROM DEVICE;"), "2\n");
  }
}

namespace {

// A time zone for the scope (one with summer time).
struct TZone {
  explicit TZone(const char* Name)
  {
    Env.emplace("TZ", Name);
    tzset();
  }
  ~TZone()
  {
    Env.reset();
    tzset();
  }
  std::optional<TScopedEnv> Env;
};

} // namespace

TEST(CatalogTransfer, XmlDatesAreUtcBeforeTheirZ)
{
  TZone zone("Europe/Berlin");
  const struct {
    TDateTime Local;
    std::string Written;
  } cases[] = {
      {EncodeDate(2026, 3, 4) + EncodeTime(5, 6, 7, 89), "2026-03-04T04:06:07.089Z"},
      {EncodeDate(2026, 7, 1) + EncodeTime(12, 0, 0, 250), "2026-07-01T10:00:00.250Z"},
      {EncodeDate(2026, 1, 1) + EncodeTime(0, 30, 0), "2025-12-31T23:30:00.000Z"},
  };
  const std::string dir = TempDir();
  TDatabase db(dir + "/a.db");
  for (const auto& c : cases) {
    EXPECT_EQ(CatalogXmlDate(c.Local), c.Written);
    TDeviceDict dict;
    TDeviceItem& d = dict.FindOrAdd(THWAddr::Parse("00:19:99:00:00:01"));
    d.FirstSeen = d.LastSeen = c.Local;
    ExportCatalogXml(dict, dir + "/c.xml");
    TDeviceDict back;
    ImportCatalogXml(db, dir + "/c.xml", back);
    ASSERT_NE(back.Find(d.Mac), nullptr);
    EXPECT_NEAR(back.Find(d.Mac)->FirstSeen, c.Local, 1e-8) << c.Written << " comes back as the local time";
  }
  // A time without the letter is local already.
  WriteFile(dir + "/c.xml",
            "<?xml version=\"1.0\"?><CONFIG><Cache Count=\"1\"><Item0 HWAddr=\"001999000002\" "
            "FirstSeen=\"2026-07-01T12:00:00.000\" LastSeen=\"2026-07-01T12:00:00.000\"/></Cache></CONFIG>");
  TDeviceDict back;
  ImportCatalogXml(db, dir + "/c.xml", back);
  ASSERT_NE(back.Find(THWAddr::Parse("001999000002")), nullptr);
  EXPECT_NEAR(back.Find(THWAddr::Parse("001999000002"))->FirstSeen, EncodeDate(2026, 7, 1) + EncodeTime(12, 0, 0),
              1e-8);
}

TEST(CatalogTransfer, XmlRoundTripAndRefusedDocuments)
{
  TZone zone("UTC");
  const std::string dir = TempDir();
  TDatabase db(dir + "/a.db");
  TDeviceDict dict;
  AddDevice(db, dict, "00:19:99:00:00:01", "Kitchen \"speaker\" <&>", true);
  AddDevice(db, dict, "02:00:00:00:00:0A", "", false);
  const std::string file = dir + "/catalog.xml";
  WriteFile(file, std::string(4000, 'x')); // an older file is replaced, not reused
  ExportCatalogXml(dict, file);
  if (!FindProgram("xmllint").empty()) {
    EXPECT_EQ(mrvtest::Run({"xmllint", "--noout", file}), 0);
  }
  const std::string xml = ReadFile(file);
  EXPECT_NE(xml.find("<Cache Count=\"2\">"), std::string::npos) << xml;
  EXPECT_NE(xml.find("FirstSeen=\"2026-03-04T05:06:07.089Z\""), std::string::npos) << xml;

  TDatabase db2(dir + "/b.db");
  TDeviceDict back;
  const TImportResult r = ImportCatalogXml(db2, file, back);
  EXPECT_EQ(r.Devices, 2);
  EXPECT_EQ(r.Skipped, 0);
  for (const auto& [mac, item] : dict) {
    const TDeviceItem* b = back.Find(mac);
    ASSERT_NE(b, nullptr) << mac.ToHex();
    EXPECT_EQ(b->Info, item->Info);
    EXPECT_EQ(b->Known, item->Known);
    EXPECT_NEAR(b->FirstSeen, item->FirstSeen, 1e-8) << "the Z is read back without a shift";
    EXPECT_NEAR(b->LastSeen, item->LastSeen, 1e-8);
  }
  EXPECT_EQ(Sql(db2.FileName(), "SELECT count(*) FROM DEVICE;"), "2\n");
  // Over a device the catalog has, the document's first sighting holds in
  // the database as in memory.
  TDeviceItem& older = back.FindOrAdd(THWAddr::Parse("02:00:00:00:00:0A"));
  older.FirstSeen = EncodeDate(2020, 1, 1);
  db2.SaveDevice(older);
  ImportCatalogXml(db2, file, back);
  EXPECT_EQ(Sql(db2.FileName(), "SELECT FIRST_SEEN FROM DEVICE WHERE HWADDR = '02:00:00:00:00:0A';"),
            "2026-03-04 05:06:07\n");
  EXPECT_NEAR(back.Find(THWAddr::Parse("02:00:00:00:00:0A"))->FirstSeen,
              EncodeDate(2026, 3, 4) + EncodeTime(5, 6, 7, 89), 1e-8);

  // Items whose address is not 12 hex digits are skipped and counted.
  WriteFile(
      file,
      "<?xml version=\"1.0\"?><CONFIG><Cache Count=\"3\"><Item0 HWAddr=\"00-19-99-00-00-05\" Known=\"TRUE\" "
      "Comment=\"a\" FirstSeen=\"x\" LastSeen=\"y\"/><Item1 HWAddr=\"0019990000\"/><Item2 HWAddr=\"zz1999000006\"/>"
      "</Cache></CONFIG>");
  const TImportResult s = ImportCatalogXml(db2, file, back);
  EXPECT_EQ(s.Devices, 1);
  EXPECT_EQ(s.Skipped, 2);
  EXPECT_EQ(s.Refused, (std::vector<std::string>{"Line 1: not a valid date: x", "Line 1: not a valid date: y"}));
  ASSERT_NE(back.Find(THWAddr::Parse("001999000005")), nullptr);
  EXPECT_TRUE(back.Find(THWAddr::Parse("001999000005"))->Known);
  EXPECT_EQ(back.Find(THWAddr::Parse("000000000000")), nullptr) << "no all-zero device";

  // A date that is not valid is refused on its own, said with its line: the
  // device keeps the catalog's date for it, and takes the rest of its item.
  const TDateTime kept = back.Find(THWAddr::Parse("02:00:00:00:00:0A"))->FirstSeen;
  WriteFile(file,
            "<?xml version=\"1.0\"?>\n<CONFIG><Cache Count=\"1\">\n"
            "<Item0 HWAddr=\"02:00:00:00:00:0A\" Known=\"True\" Comment=\"after\" FirstSeen=\"2026-02-30T00:00:00Z\" "
            "LastSeen=\"2026-05-06T07:08:09.000Z\"/>\n</Cache></CONFIG>");
  const TImportResult refused = ImportCatalogXml(db2, file, back);
  EXPECT_EQ(refused.Refused, std::vector<std::string>{"Line 3: not a valid date: 2026-02-30T00:00:00Z"});
  const TDeviceItem* after = back.Find(THWAddr::Parse("02:00:00:00:00:0A"));
  EXPECT_EQ(after->FirstSeen, kept);
  EXPECT_NEAR(after->LastSeen, EncodeDate(2026, 5, 6) + EncodeTime(7, 8, 9), 1e-8);
  EXPECT_EQ(after->Info, "after");
  EXPECT_TRUE(after->Known);
  EXPECT_EQ(Sql(db2.FileName(), "SELECT FIRST_SEEN, LAST_SEEN FROM DEVICE WHERE HWADDR = '02:00:00:00:00:0A';"),
            "2026-03-04 05:06:07|2026-05-06 07:08:09\n");

  // A DTD (entity expansion) and a broken document change nothing.
  const std::string cases[] = {
      "<?xml version=\"1.0\"?><!DOCTYPE CONFIG [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;\">]><CONFIG><Cache "
      "Count=\"1\"><Item0 HWAddr=\"001999000009\" Comment=\"&b;\"/></Cache></CONFIG>",
      "<?xml version=\"1.0\"?><CONFIG><Cache Count=\"1\"><Item0 HWAddr=\"001999000009\"></Cache>",
  };
  for (const std::string& doc : cases) {
    WriteFile(file, doc);
    EXPECT_THROW(ImportCatalogXml(db2, file, back), EImportError) << doc;
    EXPECT_EQ(back.Find(THWAddr::Parse("001999000009")), nullptr);
  }
  EXPECT_EQ(Sql(db2.FileName(), "SELECT count(*) FROM DEVICE;"), "3\n");
}

// A catalog database from outside with what the program never writes: a
// schema without constraints, triggers and a view of its own (its trigger
// fires at the first update of its devices, which the migration of this
// older version makes), comments with control characters and one far too
// long, addresses, dates, hours and address texts of no real device. The
// file is only read, its own code never runs, and what is kept is what
// the program could have written, the rest counted.
TEST(CatalogTransfer, AHostileDatabaseFileIsHeldToWhatTheProgramWrites)
{
  MRV_REQUIRE(!FindProgram("sqlite3").empty(), "sqlite3");
  const std::string dir = TempDir();
  const std::string file = dir + "/hostile.db";
  const std::string script = R"SQL(
CREATE TABLE CONFIG (NAME, VALUE);
CREATE TABLE DEVICE (HWADDR, KNOWN, INFO, LAST_SEEN, EMAILED);
CREATE TABLE PARTIAL (HWADDR, INFO);
CREATE TABLE ACTIVITY (HWADDR, DAY, HOUR, IPADDR);
PRAGMA user_version = 2;
INSERT INTO DEVICE VALUES ('00:19:99:00:00:01', 1, 'plain', '2026-03-04 05:06:07', 0);
INSERT INTO DEVICE VALUES ('00:19:99:00:00:02', 7, 'nul' || char(0) || 'bell' || char(7) || 'bidi' || char(8238) || 'x' || CAST(X'FF' AS TEXT), '2026-03-04 05:06:07', 1);
INSERT INTO DEVICE VALUES ('00:19:99:00:00:03', 0, replace(hex(zeroblob(5000)), '0', char(233)), '2026-03-04 05:06:07', 0);
INSERT INTO DEVICE VALUES ('not a mac', 0, 'x', '2026-03-04 05:06:07', 0);
INSERT INTO DEVICE VALUES ('00:19:99:00:00:04', 0, 'x', '2026-13-45 99:99:99', 0);
INSERT INTO DEVICE VALUES ('00:19:99:00:00:05', 0, 'y', 'yesterday', 0);
INSERT INTO PARTIAL VALUES ('AA:BB:CC', 'cameras'), ('ZZ:ZZ:ZZ', 'bad'), ('AA:BB:CD', replace(hex(zeroblob(2500)), '0', 'y'));
INSERT INTO ACTIVITY VALUES ('00:19:99:00:00:01', '2026-03-04', 5, '10.0.0.7'), ('00:19:99:00:00:01', '2026-03-04', 25, NULL),
  ('00:19:99:00:00:01', '2026-02-30', 5, NULL), ('00:19:99:00:00:01', '2026-03-04', 6, 'x''; DROP TABLE DEVICE'),
  ('00:19:99:00:00:09', '2026-03-04', 5, NULL), ('00:19:99:00:00:04', '2026-03-04', 5, NULL),
  ('00:19:99:00:00:02', '2026-03-04', '7', NULL), ('00:19:99:00:00:02', '2026-03-04', 8, '');
CREATE TRIGGER RUNS AFTER UPDATE ON DEVICE BEGIN SELECT RAISE(ABORT, 'the file''s trigger ran'); END;
CREATE VIEW SEEN AS SELECT * FROM DEVICE;
CREATE TRIGGER ON_SEEN INSTEAD OF INSERT ON SEEN BEGIN SELECT 1; END;
)SQL";
  std::string out;
  ASSERT_EQ(mrvtest::Run({"sqlite3", "-batch", "-bail", file}, &out, script), 0) << out;
  const std::string before = ReadFile(file);

  TDatabase db(dir + "/Mirevane.DB");
  TDeviceDict dict;
  TPartialList rules;
  const TImportResult r = ImportCatalogDb(db, file, dict, rules);
  EXPECT_EQ(ReadFile(file), before) << "the chosen file is only read";
  EXPECT_EQ(r.Devices, 5);
  EXPECT_EQ(r.Skipped, 1);   // "not a mac"
  EXPECT_EQ(r.Shortened, 2); // a comment and a rule's description
  EXPECT_EQ(r.LeftOut, 6);   // a rule, five activity rows
  EXPECT_EQ(r.Rules, 2);
  EXPECT_EQ(r.Activity, 3);
  ASSERT_EQ(dict.Count(), 5u);
  // A date of no real day is refused with its row, the rest of the row
  // kept, seen now; no date becomes the calendar's day 0.
  EXPECT_EQ(r.Refused, (std::vector<std::string>{"Line 5: not a valid date: 2026-13-45 99:99:99",
                                                 "Line 6: not a valid date: yesterday"}));
  for (const auto& [mac, item] : dict) {
    EXPECT_GT(item->FirstSeen, EncodeDate(2026, 1, 1)) << mac.ToHex();
    EXPECT_GT(item->LastSeen, EncodeDate(2026, 1, 1)) << mac.ToHex();
  }
  EXPECT_EQ(dict.Find(THWAddr::Parse("00:19:99:00:00:02"))->Info, "nul bell bidix\xEF\xBF\xBD");
  EXPECT_TRUE(dict.Find(THWAddr::Parse("00:19:99:00:00:01"))->Known);
  std::string cut;
  for (size_t i = 0; i < MaxDeviceInfoBytes / 2; ++i)
    cut += "\xC3\xA9";
  EXPECT_EQ(dict.Find(THWAddr::Parse("00:19:99:00:00:03"))->Info, cut);
  EXPECT_EQ(Sql(db.FileName(), "SELECT HWADDR, KNOWN, EMAILED, length(CAST(INFO AS BLOB)) FROM DEVICE ORDER BY 1;"),
            "00:19:99:00:00:01|1|0|5\n00:19:99:00:00:02|1|1|17\n00:19:99:00:00:03|0|0|4096\n00:19:99:00:00:04|0|0|"
            "1\n00:19:99:00:00:05|0|0|1\n");
  EXPECT_EQ(Sql(db.FileName(), "SELECT HWADDR, length(INFO) FROM PARTIAL ORDER BY 1;"), "AA:BB:CC|7\nAA:BB:CD|4096\n");
  EXPECT_EQ(
      Sql(db.FileName(), "SELECT * FROM ACTIVITY ORDER BY HOUR;"),
      "00:19:99:00:00:01|2026-03-04|5|10.0.0.7\n00:19:99:00:00:04|2026-03-04|5|\n00:19:99:00:00:02|2026-03-04|8|\n");
  EXPECT_EQ(Sql(db.FileName(), "SELECT count(*) FROM sqlite_master WHERE type IN ('trigger', 'view');"), "0\n");
  EXPECT_EQ(rules.Count(), 2u);
  EXPECT_EQ(FilesIn(dir), 2u) << "nothing stays beside the database";
}

// The database's part of the merge on a thread of its own, as the window
// runs it, while the window's thread writes the catalog too: both land,
// and the merge then brings the catalog in memory up to date.
TEST(CatalogTransfer, TheDatabaseMergeRunsBesideTheWindowsOwnWrites)
{
  const std::string dir = TempDir();
  TDatabase src(dir + "/a.db");
  TDeviceDict srcDict;
  for (int i = 0; i < 200; ++i) {
    char mac[18];
    std::snprintf(mac, sizeof mac, "00:19:99:00:01:%02X", i);
    AddDevice(src, srcDict, mac, "from the file", false);
    src.AddActivity(THWAddr::Parse(mac), TIPAddr::Parse("10.0.0.7"));
  }
  ExportCatalogDb(src, dir + "/export.db");

  TDatabase db(dir + "/Mirevane.DB");
  db.SetBusyTimeout(60000);
  TDeviceDict dict;
  TPartialList rules;
  auto prepared = TCatalogImport::PrepareDb(dir + "/export.db", db.FileName());
  std::atomic<bool> done{false};
  std::thread merge([&] {
    EXPECT_TRUE(prepared->WriteDatabaseFile(db.FileName()));
    done = true;
  });
  int written = 0;
  for (; written < 50 || !done; ++written) {
    char mac[18];
    std::snprintf(mac, sizeof mac, "00:19:99:00:02:%02X", written % 256);
    AddDevice(db, dict, mac, "the window's", true);
  }
  merge.join();
  const TImportResult r = prepared->Merge(db, dict, rules);
  EXPECT_EQ(r.Devices, 200);
  EXPECT_EQ(r.Activity, 200);
  EXPECT_EQ(dict.Count(), 200u + std::min(written, 256));
  EXPECT_EQ(db.DeviceCount(), static_cast<int>(dict.Count()));
  EXPECT_EQ(dict.Find(THWAddr::Parse("00:19:99:00:01:07"))->Info, "from the file");
}

// Cancelled before the first row is read: nothing changes and nothing is
// left beside the database.
TEST(CatalogTransfer, ACancelledImportChangesNothing)
{
  const std::string dir = TempDir();
  TDatabase src(dir + "/a.db");
  TDeviceDict srcDict;
  AddDevice(src, srcDict, "00:19:99:00:00:01", "printer", true);
  ExportCatalogDb(src, dir + "/export.db");
  std::filesystem::create_directories(dir + "/mine");
  TDatabase db(dir + "/mine/Mirevane.DB");
  const std::atomic<bool> cancel{true};
  EXPECT_THROW(TCatalogImport::PrepareDb(dir + "/export.db", db.FileName(), &cancel), EImportCancelled);
  EXPECT_THROW(TCatalogImport::PrepareXml(dir + "/export.db", &cancel), EImportCancelled);
  EXPECT_EQ(db.DeviceCount(), 0);
  EXPECT_EQ(FilesIn(dir + "/mine"), 1u);
}

// A document nested far deeper than the export's three levels is refused
// before it is read further; a comment is cleaned and cut to what the
// catalog keeps.
TEST(CatalogTransfer, AnXmlImportIsBoundedInDepthAndLength)
{
  const std::string dir = TempDir();
  TDatabase db(dir + "/a.db");
  TDeviceDict dict;
  const std::string file = dir + "/catalog.xml";
  std::string deep = "<?xml version=\"1.0\"?><CONFIG><Cache Count=\"1\">";
  for (int i = 0; i < 20000; ++i)
    deep += "<a>";
  for (int i = 0; i < 20000; ++i)
    deep += "</a>";
  WriteFile(file, deep + "<Item0 HWAddr=\"001999000001\"/></Cache></CONFIG>");
  EXPECT_EQ(ErrorOf([&] { ImportCatalogXml(db, file, dict); }), "The document is nested too deeply");
  EXPECT_EQ(dict.Count(), 0u);

  std::string longComment;
  for (int i = 0; i < 3000; ++i)
    longComment += "\xC3\xA9";
  WriteFile(file, "<?xml version=\"1.0\"?><CONFIG><Cache Count=\"2\"><Item0 HWAddr=\"001999000001\" Comment=\"" +
                      longComment +
                      "\"/><Item1 HWAddr=\"001999000002\" Comment=\"a&#x202E;b&#x85;c&#10;d\"/>"
                      "</Cache></CONFIG>");
  const TImportResult r = ImportCatalogXml(db, file, dict);
  EXPECT_EQ(r.Devices, 2);
  EXPECT_EQ(r.Shortened, 1);
  EXPECT_EQ(dict.Find(THWAddr::Parse("00:19:99:00:00:01"))->Info, longComment.substr(0, MaxDeviceInfoBytes));
  EXPECT_EQ(dict.Find(THWAddr::Parse("00:19:99:00:00:02"))->Info, "ab c\nd");
}
