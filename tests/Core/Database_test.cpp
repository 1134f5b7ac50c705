#include "Core/Core.Database.h"

#include "support/TestSupport.h"

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <poll.h>
#include <set>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

bool HaveShell()
{
  return !mrvtest::FindProgram("sqlite3").empty();
}

std::string Shell(const std::string& db, const std::string& sql)
{
  std::string out;
  mrvtest::Run({"sqlite3", "-batch", db, sql}, &out);
  return out;
}

// Builds a file at schema version N with the sqlite3 shell from the
// statements each release ran.
void BuildFixture(const std::string& path, int version)
{
  const std::string dir = mrvtest::SourceDir() + "/tests/data/database/";
  std::string script = mrvtest::ReadFile(dir + "v0.sql");
  for (int v = 1; v <= version; ++v)
    script += mrvtest::ReadFile(dir + "step" + std::to_string(v) + ".sql");
  std::string out;
  ASSERT_EQ(mrvtest::Run({"sqlite3", "-batch", "-bail", path}, &out, script), 0) << out;
}

std::string SchemaOf(const std::string& db)
{
  std::string s;
  for (const char* t : {"CONFIG", "DEVICE", "PARTIAL", "ACTIVITY", "COLUMN_LAYOUT"})
    s += std::string(t) + "\n" + Shell(db, std::string("PRAGMA table_info(") + t + ")");
  return s + "ACTIVITY foreign keys\n" + Shell(db, "PRAGMA foreign_key_list(ACTIVITY)");
}

using mrvtest::ErrorOf;

// Points the XDG folders into a fresh directory for one test.
class TXdgHome {
public:
  TXdgHome() = default;
  ~TXdgHome() { DoneDatabase(); }
  const std::string Root = mrvtest::TempDir();

private:
  mrvtest::TScopedEnv Config{"XDG_CONFIG_HOME", (Root + "/config").c_str()};
  mrvtest::TScopedEnv Data{"XDG_DATA_HOME", (Root + "/data").c_str()};
};

} // namespace

TEST(Database, MigrationsBringEveryVersionToTheCurrentSchema)
{
  MRV_REQUIRE(HaveShell(), "the sqlite3 shell");
  const std::string expected = mrvtest::ReadFile(mrvtest::SourceDir() + "/tests/data/database/schema-v5.txt");
  for (int version = -1; version <= 4; ++version) {
    SCOPED_TRACE("from version " + std::to_string(version));
    const std::string path = mrvtest::TempDir() + "/db.db";
    if (version >= 0)
      BuildFixture(path, version);
    for (int open = 0; open < 2; ++open) // a second open finds nothing to do
      TDatabase db(path);
    EXPECT_EQ(Shell(path, "PRAGMA user_version"), "5\n");
    EXPECT_EQ(SchemaOf(path), expected);
    if (version < 0)
      continue;
    // The rows come along; FIRST_SEEN is the earliest hour of activity, or
    // LAST_SEEN for a device without activity.
    EXPECT_EQ(Shell(path, "SELECT * FROM DEVICE ORDER BY HWADDR"),
              "00:1A:2B:3C:4D:5E|1|printer|2026-03-07 14:05:09|0|2026-02-28 23:00:00|-1\n"
              "AA:BB:CC:DD:EE:FF|0||2026-03-08 09:00:00|0|2026-03-08 09:00:00|-1\n");
    EXPECT_EQ(Shell(path, "SELECT count(*), count(IPADDR) FROM ACTIVITY"), "3|0\n");
    EXPECT_EQ(Shell(path, "SELECT * FROM PARTIAL; SELECT * FROM CONFIG"), "00:1A:2B|office\nLanguage|German\n");
  }
}

TEST(Database, FailedStepLeavesThePreviousVersion)
{
  MRV_REQUIRE(HaveShell(), "the sqlite3 shell");
  const std::string path = mrvtest::TempDir() + "/broken.db";
  // A version-2 file whose DEVICE refuses updates (a trigger): the step to
  // version 3 adds FIRST_SEEN and then fails in its UPDATE.
  BuildFixture(path, 2);
  Shell(path, "CREATE TRIGGER NO_UPDATE BEFORE UPDATE ON DEVICE BEGIN SELECT RAISE(ABORT, 'frozen'); END;");
  const std::string reason = "Abort due to constraint violation: frozen";
  EXPECT_EQ(ErrorOf([&] { TDatabase db(path); }), reason);
  EXPECT_EQ(Shell(path, "PRAGMA user_version"), "2\n");
  EXPECT_EQ(Shell(path, "SELECT group_concat(name) FROM pragma_table_info('DEVICE')"),
            "HWADDR,KNOWN,INFO,LAST_SEEN,EMAILED\n");

  // The program then runs on an in-memory database and says why.
  auto db = OpenDatabase(path);
  EXPECT_TRUE(db->IsMemoryFallback());
  EXPECT_TRUE(db->IsInMemory());
  EXPECT_EQ(db->FallbackPath(), path);
  EXPECT_EQ(db->FallbackReason(), reason);
  EXPECT_EQ(db->GetUserVersion(), 5);
  EXPECT_NO_THROW(db->WriteConfig("Language", "German"));
}

TEST(Database, FileLocation)
{
  TXdgHome home;
  const std::string legacy = home.Root + "/config/Mirevane/Mirevane.DB";
  const std::string roaming = home.Root + "/data/Corvanel/Mirevane/Mirevane.DB";
  EXPECT_EQ(LegacyDatabasePath(), legacy);
  EXPECT_EQ(RoamingDatabasePath(), roaming);
  EXPECT_EQ(DatabaseFilePath(), roaming);

  // First use creates the roaming file, private to the user.
  TDatabase& db = Database();
  EXPECT_EQ(db.FileName(), roaming);
  EXPECT_FALSE(db.IsMemoryFallback());
  struct stat st {};
  ASSERT_EQ(stat(roaming.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(stat(fs::path(roaming).parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  DoneDatabase();

  // A legacy file wins even when a roaming file exists.
  fs::create_directories(fs::path(legacy).parent_path());
  mrvtest::WriteFile(legacy, "");
  EXPECT_EQ(DatabaseFilePath(), legacy);
  EXPECT_EQ(Database().FileName(), legacy);
  DoneDatabase();

  // Unset or relative variables fall back to the XDG defaults below HOME.
  {
    mrvtest::TScopedEnv home("HOME", "/home/someone"), config("XDG_CONFIG_HOME", nullptr),
        data("XDG_DATA_HOME", "relative/dir");
    EXPECT_EQ(LegacyDatabasePath(), "/home/someone/.config/Mirevane/Mirevane.DB");
    EXPECT_EQ(RoamingDatabasePath(), "/home/someone/.local/share/Corvanel/Mirevane/Mirevane.DB");
  }
}

TEST(Database, UnusableFolderFallsBackToMemory)
{
  TXdgHome home;
  // A file where the maker's folder should be: no folder can be made there.
  fs::create_directories(home.Root + "/data");
  mrvtest::WriteFile(home.Root + "/data/Corvanel", "");
  TDatabase& db = Database();
  EXPECT_TRUE(db.IsMemoryFallback());
  EXPECT_EQ(db.FallbackPath(), home.Root + "/data/Corvanel/Mirevane/Mirevane.DB");
  EXPECT_EQ(db.FallbackReason().rfind("Unable to open the database file", 0), 0u);
  db.WriteConfig("Interval", 30);
  EXPECT_EQ(db.ReadConfigInt("Interval", 0), 30);
}

// Another process with a connection of its own to the file: it begins with
// Hold (which may write), says so, then either ends it after a moment
// (Repeat false) or ends and begins again until it is told to stop.
class TOtherProcess {
public:
  TOtherProcess(const std::string& Path, const char* Hold, bool Repeat)
  {
    int ready[2], stop[2];
    signal(SIGPIPE, SIG_IGN); // a process that has ended has closed its end
    if (pipe(ready) != 0 || pipe(stop) != 0)
      return;
    Pid = fork();
    if (Pid == 0) {
      close(ready[0]);
      close(stop[1]);
      _exit(Run(Path, Hold, Repeat, ready[1], stop[0]));
    }
    close(ready[1]);
    close(stop[0]);
    Stop = stop[1];
    char c = 0;
    Ready = read(ready[0], &c, 1) == 1 && c == 'r';
    close(ready[0]);
  }
  // True when the process held its lock as asked and ended well.
  bool Finish()
  {
    if (Pid <= 0)
      return false;
    if (Stop >= 0) {
      [[maybe_unused]] const ssize_t told = write(Stop, "s", 1);
      close(Stop);
      Stop = -1;
    }
    int st = 0;
    waitpid(Pid, &st, 0);
    Pid = -1;
    return Ready && WIFEXITED(st) && WEXITSTATUS(st) == 0;
  }
  ~TOtherProcess() { Finish(); }
  bool Ready = false;

private:
  static int Run(const std::string& Path, const char* Hold, bool Repeat, int ReadyFd, int StopFd)
  {
    struct TPlain : TSQLiteDB {
      using TSQLiteDB::TSQLiteDB;
      void InitSchema() override {}
    };
    try {
      TPlain db(Path);
      db.SetBusyTimeout(10000);
      for (int i = 0; i < 1000000; ++i) {
        db.Exec(Hold);
        if (i == 0 && write(ReadyFd, "r", 1) != 1)
          return 2;
        if (!Repeat) {
          // Held for a moment, well inside the time the opening waits.
          std::this_thread::sleep_for(std::chrono::milliseconds(400));
          db.Exec("COMMIT");
          return 0;
        }
        db.Exec("COMMIT");
        // A pause of a millisecond between the writes: without one, a writer
        // that takes its lock again at once can starve a waiter whose turns
        // come a millisecond apart on a loaded machine, which would test the
        // scheduler rather than the waiting.
        pollfd p{StopFd, POLLIN, 0};
        if (poll(&p, 1, 1) > 0)
          return 0;
      }
      return 0;
    } catch (const std::exception&) {
      return 1;
    }
  }
  pid_t Pid = -1;
  int Stop = -1;
};

// A lock that another process holds (a write transaction, an exclusive
// lock, or one short write after the other) is waited for: the opening
// uses the file, never the in-memory fallback.
TEST(Database, AnotherProcessesLockIsWaitedFor)
{
  const std::string path = mrvtest::TempDir() + "/locked.db";
  {
    TDatabase create(path);
  }
  const struct {
    const char* Name;
    const char* Hold;
    bool Repeat;
    int Opens;
  } cases[] = {
      {"write transaction", "BEGIN IMMEDIATE; INSERT OR REPLACE INTO CONFIG VALUES ('other', 1)", false, 1},
      {"exclusive lock", "BEGIN EXCLUSIVE; INSERT OR REPLACE INTO CONFIG VALUES ('other', 2)", false, 1},
      {"one short write after the other", "BEGIN IMMEDIATE; INSERT OR REPLACE INTO CONFIG VALUES ('other', random())",
       true, 10},
  };
  for (const auto& c : cases) {
    TOtherProcess other(path, c.Hold, c.Repeat);
    ASSERT_TRUE(other.Ready) << c.Name;
    int onFile = 0;
    std::string reason;
    for (int i = 0; i < c.Opens; ++i) {
      auto db = OpenDatabase(path);
      if (db->IsMemoryFallback())
        reason = db->FallbackReason();
      else
        onFile += db->ReadConfigInt("other", 0) != 0 ? 1 : 0;
    }
    EXPECT_TRUE(other.Finish()) << c.Name;
    EXPECT_EQ(onFile, c.Opens) << c.Name << ": " << reason;
  }
}

TEST(Database, FilesItMayNotChangeAreLeftAsTheyAreAndReported)
{
  MRV_REQUIRE(HaveShell(), "the sqlite3 shell");
  const std::string dir = mrvtest::TempDir();
  struct Case {
    const char* Name;
    std::string Sql; // run by the shell on a fresh file (a v5 file for "newer")
    std::string Reason;
  } cases[] = {
      {"newer", "PRAGMA user_version = 6;",
       "The database was written by a newer version of Mirevane (schema version 6); it is left as it is"},
      {"foreign", "CREATE TABLE DEVICE (ID INTEGER PRIMARY KEY, NAME TEXT); INSERT INTO DEVICE VALUES (1, 'x');",
       "The file is not a Mirevane database: it has no table CONFIG; it is left as it is"},
      {"renamed", "ALTER TABLE DEVICE RENAME COLUMN LAST_SEEN TO SEEN;",
       "The file is not a Mirevane database: the table DEVICE has no column LAST_SEEN; it is left as it is"},
      {"versioned", "PRAGMA user_version = 3;",
       "The file is not a Mirevane database: it has no table CONFIG; it is left as it is"},
      {"text", "", "file is not a database"},
  };
  for (const auto& c : cases) {
    const std::string path = dir + "/" + c.Name + ".db";
    if (std::string(c.Name) == "text") {
      mrvtest::WriteFile(path, std::string(5000, 'x'));
    } else {
      if (std::string(c.Name) == "newer" || std::string(c.Name) == "renamed") {
        TDatabase current(path);
      }
      Shell(path, c.Sql);
    }
    const std::string before = mrvtest::ReadFile(path);
    auto db = OpenDatabase(path);
    EXPECT_TRUE(db->IsMemoryFallback()) << c.Name;
    EXPECT_EQ(db->FallbackReason(), c.Reason) << c.Name;
    EXPECT_EQ(mrvtest::ReadFile(path), before) << c.Name << ": the file was changed";
    EXPECT_FALSE(fs::exists(path + "-journal")) << c.Name;
  }
}

TEST(Database, AFileOrFolderThatCannotBeWrittenIsReported)
{
  // As root the check runs as another user, for whom the files are not
  // writable.
  const std::string dir = mrvtest::TempDir();
  chmod(dir.c_str(), 0755);
  const bool root = geteuid() == 0;
  struct Case {
    const char* Name;
    mode_t File, Folder;
    const char* Reason;
  } cases[] = {
      {"file", 0444, 0755, "The database file is read-only"},
      {"folder", 0666, 0555, "The database cannot be written: "},
  };
  for (const auto& c : cases) {
    const std::string folder = dir + "/" + c.Name;
    mkdir(folder.c_str(), 0755);
    const std::string path = folder + "/Mirevane.DB";
    {
      TDatabase create(path);
    }
    chmod(path.c_str(), c.File);
    chmod(folder.c_str(), root ? 0755 : c.Folder);
    const pid_t pid = fork();
    if (pid == 0) {
      if (root && (setgid(65534) != 0 || setuid(65534) != 0))
        _exit(3);
      auto db = OpenDatabase(path);
      _exit(db->IsMemoryFallback() && db->FallbackReason().rfind(c.Reason, 0) == 0 ? 0 : 1);
    }
    int st = 0;
    waitpid(pid, &st, 0);
    chmod(folder.c_str(), 0755);
    chmod(path.c_str(), 0600);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << c.Name << ": not reported";
  }
}

TEST(Database, Settings)
{
  TDatabase db(":memory:");
  // Missing names give the default, whatever its kind.
  EXPECT_EQ(db.ReadConfigText("none", "dflt"), "dflt");
  EXPECT_EQ(db.ReadConfigInt("none", -7), -7);
  EXPECT_TRUE(db.ReadConfigBool("none", true));
  EXPECT_EQ(db.ReadConfigDateTime("none", 12.5), 12.5);
  EXPECT_EQ(db.ReadConfig("none", TConfigValue::Float(2.5)).Number, 2.5);

  const TDateTime when = EncodeDate(2026, 3, 7) + EncodeTime(14, 5, 9);
  db.WriteConfig("text", "Grüße");
  db.WriteConfig("int", 30);
  db.WriteConfig("true", true);
  db.WriteConfig("false", false);
  db.WriteConfig("wide", int64_t(0x1'0000'0005));
  db.WriteConfig("negwide", uint64_t(0xFFFF'FFFF'FFFF'FFFE));
  db.WriteConfig("when", TConfigValue::DateTime(when));
  db.WriteConfig("float", TConfigValue::Float(1.5));
  db.WriteConfig("numtext", "123");
  db.WriteConfig("int", 31); // replaces

  db.QueryTable("SELECT NAME, quote(VALUE) FROM CONFIG ORDER BY NAME");
  std::string stored;
  for (int r = 1; r <= db.TableRows(); ++r)
    stored += db.TableCell(2 * r) + "=" + db.TableCell(2 * r + 1) + ";";
  EXPECT_EQ(stored,
            "false=0;float=NULL;int=31;negwide=-2;numtext='123';text='Grüße';true=-1;when='2026-03-07 14:05:09';"
            "wide=5;");

  EXPECT_EQ(db.ReadConfigText("text", ""), "Grüße");
  EXPECT_EQ(db.ReadConfigText("int", ""), "31"); // an integer read as text
  EXPECT_EQ(db.ReadConfigInt("text", 5), 0);     // a text read as integer
  EXPECT_EQ(db.ReadConfigInt("numtext", 5), 123);
  EXPECT_EQ(db.ReadConfig("true", false).Ordinal, -1); // a Boolean comes back as an integer
  EXPECT_TRUE(db.ReadConfigBool("true", false));
  EXPECT_FALSE(db.ReadConfigBool("false", true));
  EXPECT_EQ(db.ReadConfigDateTime("when", 0), when);
  EXPECT_EQ(db.ReadConfigDateTime("float", 9), 0.0); // NULL
  EXPECT_EQ(db.ReadConfig("text", TConfigValue::Float(1)).Kind, ckEmpty);
}

TEST(Database, PurgeCutOffs)
{
  struct Case {
    TDateTime Today;
    uint8_t Retention;
    const char* CutOff; // nullptr: nothing is deleted
  };
  const Case cases[] = {
      {EncodeDate(2026, 3, 15), 0, "2026-02-01"}, {EncodeDate(2026, 1, 15), 0, "2025-12-01"},
      {EncodeDate(2026, 3, 31), 0, "2026-02-01"}, {EncodeDate(2026, 3, 15), 1, "2025-01-01"},
      {EncodeDate(2026, 1, 1), 1, "2025-01-01"},  {EncodeDate(2026, 3, 15), 2, nullptr},
      {EncodeDate(2026, 3, 15), 9, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(FormatDbDate(c.Today, false) + " retention " + std::to_string(c.Retention));
    TDatabase db(":memory:");
    // Devices and activity around every cut-off the table uses, and free
    // pages that only a compaction removes.
    db.Exec("CREATE TABLE FILLER (X); INSERT INTO FILLER SELECT randomblob(3000) FROM (SELECT 1 UNION ALL SELECT 2 "
            "UNION ALL "
            "SELECT 3 UNION ALL SELECT 4 UNION ALL SELECT 5 UNION ALL SELECT 6 UNION ALL SELECT 7 UNION ALL SELECT 8); "
            "DROP TABLE FILLER");
    int n = 0;
    for (const char* day : {"2024-12-31", "2025-01-01", "2025-11-30", "2025-12-01", "2026-01-31", "2026-02-01"}) {
      const std::string mac = "00:00:00:00:00:0" + std::to_string(++n);
      db.Exec("INSERT INTO DEVICE (HWADDR, KNOWN, INFO, LAST_SEEN) VALUES ('" + mac + "', 0, '', '" + day +
              " 00:00:00')");
      // a device seen just before the day, with activity on the day itself
      db.Exec("INSERT INTO DEVICE (HWADDR, KNOWN, INFO, LAST_SEEN) VALUES ('" + mac + "x', 0, '', date('" + day +
              "', '-1 day') || ' 23:59:59')");
      db.Exec("INSERT INTO ACTIVITY (HWADDR, DAY, HOUR) VALUES ('" + mac + "', '" + day + "', 5)");
    }
    db.QueryTable("PRAGMA freelist_count");
    ASSERT_NE(db.TableCell(1), "0");
    SetNowForTesting(c.Today + EncodeTime(10, 0, 0));
    db.PurgeOldData(c.Retention);
    SetNowForTesting(0);
    db.QueryTable(
        "SELECT (SELECT count(*) FROM DEVICE WHERE LAST_SEEN < '" + std::string(c.CutOff ? c.CutOff : "0") +
        "'), (SELECT count(*) FROM ACTIVITY WHERE DAY < '" + std::string(c.CutOff ? c.CutOff : "0") +
        "'), (SELECT count(*) FROM DEVICE), (SELECT min(DAY) FROM ACTIVITY), (SELECT min(LAST_SEEN) FROM DEVICE), "
        "(SELECT count(*) FROM pragma_freelist_count WHERE freelist_count > 0)");
    EXPECT_EQ(db.TableCell(6), "0");
    EXPECT_EQ(db.TableCell(7), "0");
    if (c.CutOff) {
      EXPECT_EQ(db.TableCell(9), c.CutOff);                             // activity on the cut-off day stays
      EXPECT_EQ(db.TableCell(10), std::string(c.CutOff) + " 00:00:00"); // so does a device seen on it
      EXPECT_EQ(db.TableCell(11), "0");                                 // compacted
    } else {
      EXPECT_EQ(db.TableCell(8), "12");
      EXPECT_EQ(db.TableCell(11), "1"); // not compacted
    }
  }
}

TEST(Database, Statistics)
{
  TDatabase db(":memory:");
  EXPECT_EQ(db.DeviceCount(), 0);
  EXPECT_EQ(db.EarliestActivityDay(), 0.0);
  EXPECT_EQ(db.LatestSeen(), 0.0);
  db.Exec(
      "INSERT INTO DEVICE (HWADDR, KNOWN, INFO, LAST_SEEN) VALUES ('00:00:00:00:00:01', 0, '', '2026-03-07 14:05:09'),"
      " ('00:00:00:00:00:02', 0, '', '2025-01-02 00:00:00');"
      "INSERT INTO ACTIVITY (HWADDR, DAY, HOUR) VALUES ('00:00:00:00:00:01', '2026-03-07', 14), ('00:00:00:00:00:02', "
      "'2025-01-02', 0)");
  EXPECT_EQ(db.DeviceCount(), 2);
  EXPECT_EQ(db.EarliestActivityDay(), EncodeDate(2025, 1, 2));
  EXPECT_EQ(db.LatestSeen(), EncodeDate(2026, 3, 7) + EncodeTime(14, 5, 9));
}

TEST(Database, RestoreChecksTheFile)
{
  MRV_REQUIRE(HaveShell(), "the sqlite3 shell");
  const std::string dir = mrvtest::TempDir();
  TDatabase db(dir + "/Mirevane.DB");
  db.WriteConfig("Language", "French");

  Shell(dir + "/other.db", "CREATE TABLE T (A); INSERT INTO T VALUES (1)");
  BuildFixture(dir + "/newer.db", 4);
  Shell(dir + "/newer.db", "PRAGMA user_version = 6");
  const std::pair<std::string, std::string> refused[] = {
      {"other.db", "The file is not a Mirevane database: it has no table CONFIG"},
      {"newer.db", "The database was written by a newer version of Mirevane (schema version 6)"},
  };
  for (const auto& [file, error] : refused) {
    const std::string source = dir + "/" + file;
    EXPECT_EQ(ErrorOf([&] { db.RestoreFromFile(source); }).substr(0, error.size()), error) << file;
    EXPECT_EQ(db.ReadConfigText("Language", ""), "French") << file;
  }

  // An older release's file is taken and brought to the current schema.
  BuildFixture(dir + "/old.db", 1);
  db.RestoreFromFile(dir + "/old.db");
  EXPECT_EQ(db.ReadConfigText("Language", ""), "German");
  EXPECT_EQ(db.GetUserVersion(), 5);
  EXPECT_EQ(db.DeviceCount(), 2);
  EXPECT_EQ(Shell(dir + "/old.db", "PRAGMA user_version"), "1\n"); // the source is left alone
  size_t files = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir))
    ++files;
  EXPECT_EQ(files, 4u);
}

// The private copies of an import that a crash left beside the database go
// at the next start; one that an import holds now stays, and so does every
// other file.
TEST(Database, CopiesThatACrashLeftBesideTheFileGoAtTheNextStart)
{
  const std::string dir = mrvtest::TempDir();
  const std::string path = dir + "/Mirevane.DB";
  {
    TDatabase create(path);
  }
  for (const char* stale : {".part1", ".part1-journal", ".part-Ab12Cd", ".part7-journal"})
    mrvtest::WriteFile(path + stale, "left by a crash");
  for (const char* other : {"/Mirevane.DB.bak", "/other.DB.part1"})
    mrvtest::WriteFile(dir + other, "kept");
  TSQLiteWorkCopy held("", path);
  auto db = OpenDatabase(path);
  EXPECT_FALSE(db->IsMemoryFallback()) << db->FallbackReason();
  std::set<std::string> left;
  for (const auto& e : fs::directory_iterator(dir))
    left.insert(e.path().string());
  EXPECT_EQ(left, (std::set<std::string>{path, dir + "/Mirevane.DB.bak", dir + "/other.DB.part1", held.Path()}));
}
