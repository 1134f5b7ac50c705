// The settings model against a real database file, the secret store in files
// and in a Secret Service of the test's own, and the sqlite3 CLI as the
// reader that proves no password is in the file.
#include "Core/Core.CustomRange.h"
#include "Core/Core.Database.h"
#include "Core/Core.Formatter.h"
#include "GUI/GUI.Settings.h"
#include "General/General.OnlineUpdate.h"
#include "OSUtil/OSUtil.SecretStore.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <memory>

using namespace mrvtest;

namespace {

// Tests loading, saving and applying of settings, from the defaults of an empty table to the
// rollback of a failed save. RoundTrip is the shared core: one test runs it on the file store,
// another on the system store, and the last test reaches that one by starting the test program
// again inside its own D-Bus session. Formatter() is state that outlives a test: LoadSettings sets
// its MacStyle and SaveSettings takes the value to store from it, so a test must set or load it
// before relying on it. TBrokenStore and TFakeHost stand in for the parts whose failures or calls
// are to be seen.
std::string Sql(const std::string& file, const std::string& query)
{
  std::string out;
  // EXPECT and not ASSERT, because ASSERT returns without a value and so needs a void function.
  // After a failed run the caller still gets whatever was printed.
  EXPECT_EQ(Run({"sqlite3", file, query}, &out), 0) << query;
  return out;
}

// Raw bytes show more than a query does: SQLite can leave old text in freed parts of a page, where
// no SELECT finds it.
std::string FileBytes(const std::string& file)
{
  return ReadFile(file);
}

// Saves a model with a password and changed values, reads it back anew.
void RoundTrip(TSecretStore& Store, const std::string& Dir)
{
  const std::string file = Dir + "/Mirevane.DB";
  TOnlineUpdate update("", "");
  TCustomRange ranges;
  // LoadSettings fills the update and range objects through these pointers, and SaveSettings reads
  // them back. The language goes one way: it is written to the table, but a load takes it from the
  // links.
  TSettingsLinks links{&update, &ranges, "German", {}};
  {
    TDatabase db(file);
    TSettingsModel m;
    m.LoadSettings(db, Store, links);
    m.Values.GenIfName = "eth0";
    // Zero must survive as a stored value. If it were taken for "not set", the load would give the
    // default of 30.
    m.Values.GenRescanFreq = 0;
    m.Values.GenSortColumn = -1;
    m.Values.AdvMailPassword = "pässw0rd-секрет";
    // The half has an exact binary form, so the reloaded value can be compared with plain
    // equality.
    m.Values.GenNextRescan = 46000.5;
    m.Values.DarkMode = true;
    update.LastCheck = 46001;
    update.AutoCheck = false;
    ranges.SetText("10.0.0.1-10.0.0.9,192.168.1.0/24");
    Formatter().MacStyle = 2;
    bool extraRan = false;
    // The callback runs within the save's own transaction, so what a caller writes there is
    // committed or rolled back together with the settings.
    m.SaveSettings(db, Store, links, [&] {
      extraRan = true;
      EXPECT_TRUE(db.InTransaction());
    });
    // Without this flag, a callback that was never called would skip its inner check and the test
    // would still pass.
    EXPECT_TRUE(extraRan);
  }
  // In SQLite, joining text with NULL gives NULL, so without ifnull a row with no value would lose
  // its name as well. Each row comes out as one NAME=VALUE line.
  const std::string dump = Sql(file, "select NAME || '=' || ifnull(VALUE,'') from CONFIG order by NAME;");
  EXPECT_EQ(dump.find("pässw0rd"), std::string::npos) << dump;
  EXPECT_EQ(FileBytes(file).find("pässw0rd"), std::string::npos);
  EXPECT_EQ(Sql(file, "select count(*) from CONFIG where NAME='GenIfName';"), "1\n");
  EXPECT_NE(dump.find("Language=German\n"), std::string::npos) << dump;
  // The range text is stored in normalised form: it was set with a bare comma and comes back with
  // a comma and a space.
  EXPECT_NE(dump.find("AdvCustRange=10.0.0.1-10.0.0.9, 192.168.1.0/24\n"), std::string::npos) << dump;

  // Wipes the 2 set above; otherwise the check for 2 after the load would pass even if nothing had
  // been read.
  Formatter().MacStyle = 0;
  TDatabase db(file);
  TSettingsModel m;
  TOnlineUpdate update2("", "");
  TCustomRange ranges2;
  m.LoadSettings(db, Store, {&update2, &ranges2, "English", {}});
  EXPECT_EQ(m.Values.AdvMailPassword, "pässw0rd-секрет") << m.PasswordError;
  EXPECT_EQ(m.Values.GenIfName, "eth0");
  EXPECT_EQ(m.Values.GenRescanFreq, 0);
  EXPECT_EQ(m.Values.GenSortColumn, -1);
  EXPECT_EQ(m.Values.GenNextRescan, 46000.5);
  EXPECT_TRUE(m.Values.DarkMode);
  // The table holds German from the first save, so this shows that the language in the links wins
  // over the stored one.
  EXPECT_EQ(m.Values.Language, "English");
  EXPECT_EQ(update2.LastCheck, 46001);
  EXPECT_FALSE(update2.AutoCheck);
  EXPECT_EQ(ranges2.size(), 2u);
  EXPECT_EQ(Formatter().MacStyle, 2);
  EXPECT_EQ(m.Values.ViewMACSeparator, 2);
}

} // namespace

TEST(Settings, EmptyTableGivesTheDefaults)
{
  const std::string dir = TempDir();
  auto store = CreateFileSecretStore(dir + "/secrets");
  // Both desktop answers are tried, so a fixed default for DarkMode would fail one of the two
  // rounds.
  for (bool osDark : {false, true}) {
    TDatabase db(":memory:");
    TSettingsModel m;
    int asked = 0;
    const auto desktopDark = [&] {
      ++asked;
      return osDark;
    };
    m.LoadSettings(db, *store, {nullptr, nullptr, "English", desktopDark});
    const TSettings& s = m.Values;
    EXPECT_EQ(s.GenRescanFreq, 30);
    EXPECT_EQ(s.GenNextRescan, 0);
    EXPECT_EQ(s.GenMaxThreads, 128);
    EXPECT_EQ(s.GenRetryAttempts, 2);
    EXPECT_TRUE(s.AdvDhcpMonitor);
    EXPECT_FALSE(s.AdvOnlineRecog) << "it sends data about the devices to a service";
    EXPECT_FALSE(s.AdvEnableMail);
    EXPECT_TRUE(s.AutoUpdateEnabled);
    EXPECT_EQ(s.ViewMACSeparator, 1);
    EXPECT_EQ(Formatter().MacStyle, 1);
    EXPECT_EQ(s.ViewTreeDensity, 1);
    EXPECT_EQ(s.AdvDataRetention, 1);
    EXPECT_EQ(s.DarkMode, osDark);
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(s.AdvMailPassword, "");
    EXPECT_FALSE(s.AdvAutoSmtp) << "no mail relay comes with the program";
    // Where one is set, automatic sending is the default.
    db.WriteConfig("MailRelayUrl", "https://relay.test/common/sendmail");
    db.WriteConfig("MailRelayFromAddress", "no-reply@relay.test");
    // Nothing was saved in between, so AdvAutoSmtp has no stored value and its default is worked
    // out afresh, now with a relay set.
    m.LoadSettings(db, *store, {nullptr, nullptr, "English", desktopDark});
    EXPECT_TRUE(m.Values.AdvAutoSmtp);
    EXPECT_EQ(m.Values.MailRelayUrl, "https://relay.test/common/sendmail");
    // A stored choice holds, and the desktop (which takes programs to ask)
    // is not asked for it.
    db.WriteConfig("DarkMode", !osDark);
    // Drops the count of the earlier loads, so the zero below speaks for the next load alone.
    asked = 0;
    m.LoadSettings(db, *store, {nullptr, nullptr, "English", desktopDark});
    EXPECT_EQ(m.Values.DarkMode, !osDark);
    EXPECT_EQ(asked, 0);
  }
}

TEST(Settings, StoredValuesAreReadInTheirTypesAndClamped)
{
  auto store = CreateFileSecretStore(TempDir() + "/secrets");
  // Each row puts one value under its key in a fresh database and judges the loaded result. The
  // limits show in the pairs: for GenMaxThreads 100000 becomes 256, 1 becomes 64 and 192 stays;
  // GenRetryAttempts runs from 1 to 10 and GenRescanFreq from 0 to 1440. Both -1 and 1 load as
  // true, and the date 46100.75 loses its fraction.
  struct {
    const char* Key;
    TConfigValue Stored;
    std::function<bool(const TSettings&)> Check;
  } cases[] = {
      {"GenMaxThreads", TConfigValue(100000), [](const TSettings& s) { return s.GenMaxThreads == 256; }},
      {"GenMaxThreads", TConfigValue(1), [](const TSettings& s) { return s.GenMaxThreads == 64; }},
      {"GenMaxThreads", TConfigValue(192), [](const TSettings& s) { return s.GenMaxThreads == 192; }},
      {"GenRetryAttempts", TConfigValue(0), [](const TSettings& s) { return s.GenRetryAttempts == 1; }},
      {"GenRetryAttempts", TConfigValue(99), [](const TSettings& s) { return s.GenRetryAttempts == 10; }},
      {"GenRescanFreq", TConfigValue(-5), [](const TSettings& s) { return s.GenRescanFreq == 0; }},
      {"GenRescanFreq", TConfigValue(1441), [](const TSettings& s) { return s.GenRescanFreq == 1440; }},
      {"GenMinToTray", TConfigValue(-1), [](const TSettings& s) { return s.GenMinToTray; }},
      {"GenMinToTray", TConfigValue(1), [](const TSettings& s) { return s.GenMinToTray; }},
      {"AdvDhcpMonitor", TConfigValue(0), [](const TSettings& s) { return !s.AdvDhcpMonitor; }},
      {"GenSortColumn", TConfigValue(-1), [](const TSettings& s) { return s.GenSortColumn == -1; }},
      {"AutoUpdateChecked", TConfigValue::DateTime(46100.75),
       [](const TSettings& s) { return s.AutoUpdateChecked == 46100; }},
      {"GenIfName", TConfigValue("wlan0"), [](const TSettings& s) { return s.GenIfName == "wlan0"; }},
  };
  for (const auto& c : cases) {
    TDatabase db(":memory:");
    db.WriteConfig(c.Key, c.Stored);
    TSettingsModel m;
    m.LoadSettings(db, *store, {});
    EXPECT_TRUE(c.Check(m.Values)) << c.Key << " " << c.Stored.AsText();
  }
  // A stored range text that does not parse keeps the items before it.
  TDatabase db(":memory:");
  db.WriteConfig("AdvCustRange", "10.0.0.1-10.0.0.2, nonsense, 10.0.0.5-10.0.0.6");
  TCustomRange ranges;
  TSettingsModel m;
  m.LoadSettings(db, *store, {nullptr, &ranges, "English", {}});
  // One and not two: parsing stops at the bad item, so the valid range after it is dropped too.
  EXPECT_EQ(ranges.size(), 1u);
}

TEST(Settings, FileStoreRoundTripKeepsThePasswordOutOfTheDatabase)
{
  MRV_REQUIRE(!FindProgram("sqlite3").empty(), "the sqlite3 CLI");
  const std::string dir = TempDir();
  auto store = CreateFileSecretStore(dir + "/secrets");
  RoundTrip(*store, dir);
}

TEST(Settings, AClearPasswordOfAnOlderVersionMovesOutAtTheNextSave)
{
  MRV_REQUIRE(!FindProgram("sqlite3").empty(), "the sqlite3 CLI");
  const std::string dir = TempDir();
  auto store = CreateFileSecretStore(dir + "/secrets");
  const std::string file = dir + "/Mirevane.DB";
  {
    TDatabase db(file);
    db.WriteConfig("AdvMailPassword", "old-clear-pw");
  }
  {
    // The new store is empty, so the load falls back to the clear text in the table; the save then
    // puts it in the store and clears it from the table.
    TDatabase db(file);
    TSettingsModel m;
    m.LoadSettings(db, *store, {});
    EXPECT_EQ(m.Values.AdvMailPassword, "old-clear-pw");
    m.SaveSettings(db, *store, {});
  }
  EXPECT_EQ(Sql(file, "select count(*) from CONFIG where VALUE like '%old-clear-pw%';"), "0\n");
  TDatabase db(file);
  TSettingsModel m;
  // The count above was zero, so the password can now come only from the store.
  m.LoadSettings(db, *store, {});
  EXPECT_EQ(m.Values.AdvMailPassword, "old-clear-pw");
}

namespace {

// A store that refuses everything.
class TBrokenStore : public TSecretStore {
public:
  bool Save(const std::string&, const std::string&, std::string& Error) override { return Fail(Error); }
  bool Load(const std::string&, std::string&, bool&, std::string& Error) override { return Fail(Error); }
  bool Remove(const std::string&, std::string& Error) override { return Fail(Error); }
  std::string Kind() const override { return "broken"; }

private:
  // The text set here is what the tests expect to find again, in PasswordError after a load and at
  // the end of the exception's message after a save.
  static bool Fail(std::string& Error)
  {
    Error = "locked";
    return false;
  }
};

} // namespace

TEST(Settings, ARefusingStoreSavesTheRestAndReportsButNeverWritesThePassword)
{
  const std::string dir = TempDir();
  const std::string file = dir + "/Mirevane.DB";
  TBrokenStore store;
  {
    TDatabase db(file);
    db.WriteConfig("AdvMailPassword", "older-clear");
    TSettingsModel m;
    // A refusing store does not make the load throw: the clear password in the table is used and
    // the reason is kept in PasswordError.
    m.LoadSettings(db, store, {});
    EXPECT_EQ(m.Values.AdvMailPassword, "older-clear");
    EXPECT_EQ(m.PasswordError, "locked");
    m.Values.GenIfName = "eth1";
    m.Values.AdvMailPassword = "typed-now";
    // The error comes only after the other settings are committed, which is why eth1 is found in
    // the file below.
    EXPECT_EQ(ErrorOf([&] { m.SaveSettings(db, store, {}); }), "The mail password could not be stored: locked");
  }
  TDatabase db(file);
  EXPECT_EQ(db.ReadConfigText("GenIfName", ""), "eth1");
  // The fallback "?" tells a missing row from an empty one: the row is still there, but its text
  // has been blanked.
  EXPECT_EQ(db.ReadConfigText("AdvMailPassword", "?"), "");
  EXPECT_EQ(FileBytes(file).find("typed-now"), std::string::npos);
  EXPECT_EQ(FileBytes(file).find("older-clear"), std::string::npos);
}

TEST(Settings, AFailingWriteRollsTheWholeSaveBack)
{
  auto store = CreateFileSecretStore(TempDir() + "/secrets");
  TDatabase db(":memory:");
  db.WriteConfig("GenIfName", "before");
  TSettingsModel m;
  m.LoadSettings(db, *store, {});
  m.Values.GenIfName = "after";
  // The throw comes from inside the open transaction and must reach the caller with its own text,
  // not a replacement.
  EXPECT_EQ(ErrorOf([&] { m.SaveSettings(db, *store, {}, [] { throw std::runtime_error("disk full"); }); }),
            "disk full");
  EXPECT_FALSE(db.InTransaction());
  // This reads over the same connection, which would still see "after" if the change were merely
  // uncommitted.
  EXPECT_EQ(db.ReadConfigText("GenIfName", ""), "before");
}

namespace {

// Logs the calls that change something and lets them update the flags that the queries answer
// from. The queries themselves leave no entry, so a test can compare the whole log, order
// included.
struct TFakeHost : TSettingsHost {
  std::vector<std::string> Log;
  bool Autostart = false, Tray = false, Dhcp = false, Visible = false, DhcpFails = false;
  void PurgeOldData(uint8_t r) override { Log.push_back("purge " + std::to_string(r)); }
  bool StartsAtLogin() override { return Autostart; }
  void SetTrayIconVisible(bool v) override
  {
    Tray = v;
    Log.push_back(v ? "tray on" : "tray off");
  }
  bool TrayIconVisible() override { return Tray; }
  bool DhcpMonitorRunning() override { return Dhcp; }
  void StartDhcpMonitor(int32_t n) override
  {
    // Throws before the flag and the log entry are set, so a failed start looks like a monitor
    // that never ran.
    if (DhcpFails)
      throw std::runtime_error("port 67 in use");
    Dhcp = true;
    Log.push_back("dhcp start " + std::to_string(n));
  }
  void StopDhcpMonitor() override
  {
    Dhcp = false;
    Log.push_back("dhcp stop");
  }
  bool WindowVisible() override { return Visible; }
  void ShowWindow() override
  {
    Visible = true;
    Log.push_back("show");
  }
  void ShowError(const std::exception& e) override { Log.push_back(std::string("error ") + e.what()); }
};

} // namespace

TEST(Settings, ApplySettingsSteps)
{
  using V = std::vector<std::string>;
  TSettings s;
  TFakeHost h;
  ApplySettings(s, h);
  // With the defaults and nothing running, the retention of 1 is passed to the purge, the tray
  // stays off, the monitor starts and the hidden window is shown.
  EXPECT_EQ(h.Log, (V{"purge 1", "tray off", "dhcp start 2", "show"}));
  // A monitor that cannot start is reported; the rest goes on.
  TFakeHost f;
  f.DhcpFails = true;
  f.Visible = true;
  s.GenMinToTray = true;
  ApplySettings(s, f);
  EXPECT_EQ(f.Log, (V{"purge 1", "tray on", "error port 67 in use"}));
  TFakeHost g;
  g.Dhcp = true;
  g.Autostart = true;
  s.GenMinToTray = false;
  s.AdvDhcpMonitor = false;
  s.AdvDataRetention = 2;
  ApplySettings(s, g);
  // Autostart alone turns the tray icon on, even with GenMinToTray off, and the hidden window then
  // stays hidden. The running monitor is stopped because its setting is now off.
  EXPECT_EQ(g.Log, (V{"purge 2", "tray on", "dhcp stop"}));
}

// Runs inside a D-Bus session with gnome-keyring (the test below starts it).
TEST(PeerSettings, DISABLED_InsideSession)
{
  auto store = CreateSystemSecretStore();
  ASSERT_NE(store, nullptr);
  // Makes sure that the round trip really runs against the Secret Service and not some other kind
  // of store.
  ASSERT_EQ(store->Kind(), "secret service");
  RoundTrip(*store, TempDir());
}

TEST(PeerSettings, SecretServiceInItsOwnSession)
{
  MRV_REQUIRE(!FindProgram("dbus-run-session").empty() && !FindProgram("gnome-keyring-daemon").empty() &&
                  !FindProgram("sqlite3").empty(),
              "dbus, gnome-keyring and the sqlite3 CLI");
  const std::string self = BinaryDir() + "/tests/GUIModel/test_GUIModel";
  std::string out;
  // After "sh -c" and the script, the next arguments become $0 and $1: the test program and a
  // fresh HOME. The exec replaces the shell with the test program, so its exit code is the one the
  // shell would have given. The keyring is unlocked first, since the round trip needs to write to
  // it.
  const int rc =
      mrvtest::Run({"dbus-run-session", "--", "sh", "-c",
                    "printf x | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1; HOME=\"$1\" "
                    "exec \"$0\" --gtest_also_run_disabled_tests --gtest_filter=PeerSettings.DISABLED_InsideSession",
                    self, TempDir()},
                   &out);
  EXPECT_EQ(rc, 0) << out;
  // By default googletest exits with 0 even when its filter matches nothing, so the exit code
  // alone would not show that the inner test ran.
  EXPECT_NE(out.find("[  PASSED  ] 1 test"), std::string::npos) << out;
}
