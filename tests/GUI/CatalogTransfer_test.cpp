// Catalog export and import: database files read back by the sqlite3 CLI,
// XML documents by the importer and by xmllint.
#include "Core/Core.Database.h"
#include "Core/Core.DeviceList.h"
#include "Core/Core.PartialMatch.h"
#include "GUI/GUI.CatalogTransfer.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <ctime>
#include <optional>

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
  explicit TZone(const char* Name) { Env.emplace("TZ", Name); tzset(); }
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
  WriteFile(dir + "/c.xml", "<?xml version=\"1.0\"?><CONFIG><Cache Count=\"1\"><Item0 HWAddr=\"001999000002\" "
                            "FirstSeen=\"2026-07-01T12:00:00.000\" LastSeen=\"2026-07-01T12:00:00.000\"/></Cache></CONFIG>");
  TDeviceDict back;
  ImportCatalogXml(db, dir + "/c.xml", back);
  ASSERT_NE(back.Find(THWAddr::Parse("001999000002")), nullptr);
  EXPECT_NEAR(back.Find(THWAddr::Parse("001999000002"))->FirstSeen, EncodeDate(2026, 7, 1) + EncodeTime(12, 0, 0), 1e-8);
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
  EXPECT_NEAR(back.Find(THWAddr::Parse("02:00:00:00:00:0A"))->FirstSeen, EncodeDate(2026, 3, 4) + EncodeTime(5, 6, 7, 89),
              1e-8);

  // Items whose address is not 12 hex digits are skipped and counted.
  WriteFile(
      file,
      "<?xml version=\"1.0\"?><CONFIG><Cache Count=\"3\"><Item0 HWAddr=\"00-19-99-00-00-05\" Known=\"TRUE\" "
      "Comment=\"a\" FirstSeen=\"x\" LastSeen=\"y\"/><Item1 HWAddr=\"0019990000\"/><Item2 HWAddr=\"zz1999000006\"/>"
      "</Cache></CONFIG>");
  const TImportResult s = ImportCatalogXml(db2, file, back);
  EXPECT_EQ(s.Devices, 1);
  EXPECT_EQ(s.Skipped, 2);
  ASSERT_NE(back.Find(THWAddr::Parse("001999000005")), nullptr);
  EXPECT_TRUE(back.Find(THWAddr::Parse("001999000005"))->Known);
  EXPECT_EQ(back.Find(THWAddr::Parse("000000000000")), nullptr) << "no all-zero device";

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
