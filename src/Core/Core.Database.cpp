/*
 * Keeps the settings, the device catalog and the hourly presence record in one SQLite file.
 * Database() opens it on first use through OpenDatabase, whose TDatabase constructor runs
 * InitSchema: a foreign or newer file is refused before anything is written, then the base tables
 * are created and the migrations raise user_version step by step. When opening fails for good, an
 * in-memory database with the same schema takes its place and records the reason. The reads and
 * writes after that hand WithStatement a lambda that binds parameters by name before it steps or
 * executes.
 */
#include "Core/Core.Database.h"

#include "Base/Base.MainThread.h"
#include "Core/Core.DeviceList.h"
#include "OSUtil/OSUtil.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <thread>

namespace {

// One schema step: the statements that bring a file from version From to
// From + 1.
struct TMigration {
  // Compared for equality with the file's user_version, so the steps must stand in ascending order
  // without gaps.
  int From;
  std::vector<const char*> Statements;
};

// A file at version 3 skips the first three steps, runs those from 3 and 4, and ends at 5. A new
// step also needs DatabaseSchemaVersion raised and its columns entered in kTableShapes.
const TMigration kMigrations[] = {
    {0, {"ALTER TABLE ACTIVITY ADD COLUMN IPADDR TEXT"}},
    {1, {"ALTER TABLE DEVICE ADD COLUMN EMAILED BOOLEAN NOT NULL DEFAULT 0"}},
    {2,
     {"ALTER TABLE DEVICE ADD COLUMN FIRST_SEEN DATETIME NOT NULL DEFAULT 0",
      "UPDATE DEVICE SET FIRST_SEEN = COALESCE( (SELECT MIN(DATETIME(DAY, '+' || HOUR || ' HOURS')) FROM ACTIVITY "
      "WHERE ACTIVITY.HWADDR = DEVICE.HWADDR), LAST_SEEN)"}},
    {3, {"ALTER TABLE DEVICE ADD COLUMN IMAGE_INDEX INTEGER NOT NULL DEFAULT -1"}},
    {4,
     {"CREATE TABLE COLUMN_LAYOUT (COLUMN_INDEX INTEGER PRIMARY KEY, POSITION INTEGER NOT NULL CHECK (POSITION >= 0), "
      "VISIBLE INTEGER NOT NULL DEFAULT 1 CHECK (VISIBLE IN (0, 1)))"}},
};

bool FileExists(const std::string& path)
{
  // With an error code passed in, a missing or unreachable path gives false instead of an
  // exception.
  std::error_code ec;
  return std::filesystem::is_regular_file(path, ec);
}

std::unique_ptr<TDatabase> g_Database;

} // namespace

// ---- TConfigValue -----------------------------------------------------------

TConfigValue TConfigValue::DateTime(TDateTime v)
{
  TConfigValue r;
  r.Kind = ckDateTime;
  r.Number = v;
  return r;
}

TConfigValue TConfigValue::Float(double v)
{
  // This kind has no text or integer form: AsText gives an empty string, AsInt gives 0, and
  // WriteConfig binds no value for it.
  TConfigValue r;
  r.Kind = ckOther;
  r.Number = v;
  return r;
}

std::string TConfigValue::AsText() const
{
  // A Boolean is an ordinal here, so true reads "1", although WriteConfig stores it as -1.
  switch (Kind) {
  case ckText:
    return Text;
  case ckOrdinal:
    return std::to_string(Ordinal);
  case ckDateTime:
    return FormatDbDate(Number, true);
  default:
    return {};
  }
}

int32_t TConfigValue::AsInt() const
{
  switch (Kind) {
  case ckOrdinal:
    // Keeps the low 32 bits: 4294967295 becomes -1 and 4294967296 becomes 0.
    return static_cast<int32_t>(static_cast<uint32_t>(Ordinal));
  case ckText:
    // Parsing stops at the first character that is no digit: "12px" gives 12, and text without a
    // leading number gives 0.
    return static_cast<int32_t>(std::strtol(Text.c_str(), nullptr, 10));
  default:
    return 0;
  }
}

// ---- TDatabase --------------------------------------------------------------

TDatabase::TDatabase(const std::string& FileName) : TSQLiteDB(FileName)
{
  // A virtual call inside a constructor reaches this class's own InitSchema, even when a derived
  // class overrides it. If it throws, no TDatabase comes into being and the base part is destroyed
  // again.
  InitSchema();
}

namespace {

// The columns each table of the program holds at a schema version: the
// base columns, then those a migration step added (from the version given).
struct TTableShape {
  const char* Table;
  int Since; // the version from which the table must exist
  // The number is the version from which the column is required. It is one more than the From of
  // the step that adds it: EMAILED comes with step 1, so it is expected from version 2.
  std::vector<std::pair<const char*, int>> Columns;
};

const TTableShape kTableShapes[] = {
    {"CONFIG", 0, {{"NAME", 0}, {"VALUE", 0}}},
    {"DEVICE",
     0,
     {{"HWADDR", 0},
      {"KNOWN", 0},
      {"INFO", 0},
      {"LAST_SEEN", 0},
      {"EMAILED", 2},
      {"FIRST_SEEN", 3},
      {"IMAGE_INDEX", 4}}},
    {"PARTIAL", 0, {{"HWADDR", 0}, {"INFO", 0}}},
    {"ACTIVITY", 0, {{"HWADDR", 0}, {"DAY", 0}, {"HOUR", 0}, {"IPADDR", 1}}},
    {"COLUMN_LAYOUT", 5, {{"COLUMN_INDEX", 0}, {"POSITION", 0}, {"VISIBLE", 0}}},
};

// Changes ASCII letters only. SQLite ignores the case of column names, so the file's names are
// raised to match the upper-case ones in kTableShapes.
std::string Upper(std::string s)
{
  for (char& c : s)
    if (c >= 'a' && c <= 'z')
      c = static_cast<char>(c - 32);
  return s;
}

} // namespace

void TDatabase::CheckFileBeforeWriting()
{
  // Reading only: nothing here changes the file.
  const int version = GetUserVersion();
  // Must come before the shape check, because a newer schema may have other columns and would be
  // reported as another program's file.
  if (version > DatabaseSchemaVersion)
    throw ESQLiteException("The database was written by a newer version of Mirevane (schema version " +
                           std::to_string(version) + "); it is left as it is");
  QueryTable("SELECT count(*) FROM sqlite_master");
  // Both conditions count: a file without tables but with a version set goes on to the loop and is
  // refused for lacking CONFIG.
  if (TableCell(1) == "0" && version == 0)
    return; // an empty file becomes the program's database
  for (const TTableShape& t : kTableShapes) {
    if (version < t.Since)
      continue;
    // For a table that does not exist this query returns no rows rather than an error, which is
    // why an empty list below means a missing table.
    QueryTable(std::string("SELECT name FROM pragma_table_info('") + t.Table + "')");
    std::vector<std::string> have;
    for (int r = 1; r <= TableRows(); ++r) // row 0 holds the column name
      have.push_back(Upper(TableCell(r)));
    if (have.empty())
      throw ESQLiteException(std::string("The file is not a Mirevane database: it has no table ") + t.Table +
                             "; it is left as it is");
    // Only missing columns are refused; additional ones pass.
    for (const auto& [column, since] : t.Columns)
      if (version >= since && std::find(have.begin(), have.end(), column) == have.end())
        throw ESQLiteException(std::string("The file is not a Mirevane database: the table ") + t.Table +
                               " has no column " + column + "; it is left as it is");
  }
}

void TDatabase::InitSchema()
{
  // A lock another connection holds for a moment is waited for, also
  // while the schema is read and brought up to date.
  SetBusyTimeout(StartBusyTimeoutMs);
  Exec("PRAGMA temp_store = 2");
  Exec("PRAGMA foreign_keys = ON");
  if (!IsInMemory()) {
    // Look before writing: a file of another program or of a newer version
    // is refused untouched, and one that cannot be written is said so.
    CheckFileBeforeWriting();
    if (IsReadOnly())
      throw ESQLiteException("The database file is read-only");
    // A write that is rolled back: fails when the folder refuses the
    // journal. The write lock is asked for first, so that another writer's
    // transaction is waited for as long as the busy time-out allows.
    try {
      // Never committed, so the write is undone when the scope ends.
      TSQLiteTransaction check(*this, trImmediate);
      SetUserVersion(GetUserVersion());
    } catch (const ESQLiteException& e) {
      // The error code is passed on so that OpenDatabase can still tell a lock from another
      // failure and try again.
      throw ESQLiteException(std::string("The database cannot be written: ") + e.what(), e.Code());
    }
  }
  // The journal mode and the synchronous level cannot be changed within a transaction, so both are
  // set before the schema work starts.
  Exec("PRAGMA journal_mode = DELETE");
  Exec("PRAGMA synchronous = NORMAL");
  // The schema and each step run in a transaction of their own, so a step
  // that fails leaves the file as it was before it.
  auto inTransaction = [this](const auto& body) {
    TSQLiteTransaction t(*this, trImmediate);
    body();
    t.Commit();
  };
  // These are the tables as of version 0. Columns added later belong in kMigrations alone; listed
  // here as well, they would make ALTER TABLE fail on a new file with a duplicate column.
  inTransaction([this] {
    Exec("CREATE TABLE IF NOT EXISTS CONFIG (NAME NOT NULL PRIMARY KEY, VALUE)");
    Exec("CREATE TABLE IF NOT EXISTS DEVICE (HWADDR CHAR(17) NOT NULL PRIMARY KEY, KNOWN BOOLEAN NOT NULL, INFO TEXT "
         "NOT "
         "NULL, LAST_SEEN DATETIME NOT NULL)");
    Exec("CREATE TABLE IF NOT EXISTS PARTIAL (HWADDR CHAR(8) NOT NULL PRIMARY KEY, INFO TEXT NOT NULL)");
    Exec(
        "CREATE TABLE IF NOT EXISTS ACTIVITY (HWADDR CHAR(17) NOT NULL, DAY DATE NOT NULL, HOUR INTEGER NOT NULL CHECK "
        "(HOUR BETWEEN 0 AND 23), PRIMARY KEY(HWADDR, DAY, HOUR), FOREIGN KEY(HWADDR) REFERENCES DEVICE(HWADDR) ON "
        "UPDATE CASCADE ON DELETE CASCADE)");
  });
  for (const TMigration& m : kMigrations) {
    // The version is read again for each step, so one step's new version lets the next one run in
    // the same pass.
    if (GetUserVersion() != m.From)
      continue;
    inTransaction([&] {
      for (const char* sql : m.Statements)
        Exec(sql);
      // Committed together with the statements. Were the version set separately, an interruption
      // between the two would make the step run again and fail on a column that already exists.
      SetUserVersion(m.From + 1);
    });
  }
}

void TDatabase::CheckRestoredFile(TSQLiteDB& Db)
{
  TSQLiteDB::CheckRestoredFile(Db);
  // COLUMN_LAYOUT is not asked for, since files below version 5 do not have it; an older version
  // is accepted.
  for (const char* table : {"CONFIG", "DEVICE", "PARTIAL", "ACTIVITY"}) {
    Db.QueryTable(std::string("SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = '") + table + "'");
    if (Db.TableCell(1) != "1")
      throw ESQLiteException(std::string("The file is not a Mirevane database: it has no table ") + table);
  }
  const int version = Db.GetUserVersion();
  if (version > DatabaseSchemaVersion)
    throw ESQLiteException("The database was written by a newer version of Mirevane (schema version " +
                           std::to_string(version) + ")");
}

void TDatabase::SetMemoryFallback(const std::string& Path, const std::string& Reason)
{
  FMemoryFallback = true;
  FFallbackPath = Path;
  FFallbackReason = Reason;
}

TConfigValue TDatabase::ReadConfig(const std::string& Name, const TConfigValue& Default)
{
  TConfigValue value = Default;
  WithStatement("SELECT VALUE FROM CONFIG WHERE NAME = :NAME", [&] {
    BindText("NAME", Name);
    // Leaves only the lambda; with no row stored, the caller gets Default back.
    if (!Step())
      return;
    switch (Default.Kind) {
    case ckText:
      value = TConfigValue(ColumnText("VALUE"));
      break;
    case ckOrdinal:
      value = TConfigValue(ColumnInt("VALUE"));
      break;
    case ckDateTime:
      value = TConfigValue::DateTime(ColumnDateTime("VALUE"));
      break;
    // A default of empty or other kind gives an empty value once a row exists, whatever that row
    // holds.
    default:
      value = TConfigValue();
      break;
    }
  });
  return value;
}

bool TDatabase::HasConfig(const std::string& Name)
{
  bool found = false;
  // Looks for the row alone, so a setting stored as NULL counts as present.
  WithStatement("SELECT 1 FROM CONFIG WHERE NAME = :NAME", [&] {
    BindText("NAME", Name);
    found = Step();
  });
  return found;
}

void TDatabase::WriteConfig(const std::string& Name, const TConfigValue& Value)
{
  // NAME is the primary key, so writing a setting again replaces its row.
  WithStatement("INSERT OR REPLACE INTO CONFIG VALUES (:NAME, :VALUE)", [&] {
    BindText("NAME", Name);
    switch (Value.Kind) {
    case ckText:
      BindText("VALUE", Value.Text);
      break;
    case ckOrdinal:
      // A Boolean is stored as -1 (true) or 0; wider integers keep their low 32 bits.
      BindInt("VALUE", Value.IsBoolean ? (Value.Ordinal ? -1 : 0) : Value.AsInt());
      break;
    case ckDateTime:
      BindDateTime("VALUE", Value.Number);
      break;
    default:
      break; // stored as NULL
    }
    ExecPrepared();
  });
}

std::string TDatabase::ReadConfigText(const std::string& Name, const std::string& Default)
{
  return ReadConfig(Name, TConfigValue(Default)).Text;
}

int32_t TDatabase::ReadConfigInt(const std::string& Name, int32_t Default)
{
  return ReadConfig(Name, Default).AsInt();
}

bool TDatabase::ReadConfigBool(const std::string& Name, bool Default)
{
  return ReadConfig(Name, Default).AsBool();
}

TDateTime TDatabase::ReadConfigDateTime(const std::string& Name, TDateTime Default)
{
  return ReadConfig(Name, TConfigValue::DateTime(Default)).AsDateTime();
}

void TDatabase::PurgeOldData(uint8_t Retention)
{
  // On 15 March 2024, choice 0 gives 1 February 2024 and choice 1 gives 1 January 2023. In January
  // 2024, choice 0 steps back over the year to 1 December 2023. Rows dated on the cut-off day
  // stay.
  const TDateParts today = DecodeDateTime(Now());
  TDateTime cutOff;
  if (Retention == 0)
    cutOff = today.Month == 1 ? EncodeDate(today.Year - 1, 12, 1) : EncodeDate(today.Year, today.Month - 1, 1);
  else if (Retention == 1)
    cutOff = EncodeDate(today.Year - 1, 1, 1);
  else
    return;
  int total = 0;
  WithStatement("DELETE FROM ACTIVITY WHERE DAY < :DAY", [&] {
    BindDate("DAY", cutOff);
    ExecPrepared();
    total += Changes();
  });
  // The foreign key also removes whatever ACTIVITY rows a deleted device still has.
  WithStatement("DELETE FROM DEVICE WHERE LAST_SEEN < :LAST_SEEN", [&] {
    BindDate("LAST_SEEN", cutOff);
    ExecPrepared();
    total += Changes();
  });
  // VACUUM rewrites the whole file, so it is skipped when nothing was deleted. SQLite refuses it
  // inside a transaction, so PurgeOldData must not be called within one.
  if (total > 0)
    Vacuum();
}

int TDatabase::DeviceCount()
{
  int n = 0;
  WithStatement("SELECT COUNT(*) AS CNT FROM DEVICE", [&] {
    if (Step())
      n = ColumnInt("CNT");
  });
  return n;
}

TDateTime TDatabase::EarliestActivityDay()
{
  TDateTime d = 0;
  // An aggregate returns one row even for an empty table, with NULL in it, so the result is then
  // what ColumnDate makes of NULL, not the initial 0.
  WithStatement("SELECT MIN(DAY) AS EARLIEST FROM ACTIVITY", [&] {
    if (Step())
      d = ColumnDate("EARLIEST");
  });
  return d;
}

TDateTime TDatabase::LatestSeen()
{
  TDateTime d = 0;
  WithStatement("SELECT MAX(LAST_SEEN) AS LATEST FROM DEVICE", [&] {
    if (Step())
      d = ColumnDateTime("LATEST");
  });
  return d;
}

THWAddr TDatabase::ColumnHWAddr(const std::string& Name)
{
  return THWAddr::Parse(ColumnText(Name));
}

void TDatabase::BindHWAddr(const std::string& Name, const THWAddr& Mac)
{
  // The colon form, 12 digits and 5 colons, is the stored key of 17 characters. SQLite compares it
  // as text, so bind every MAC this way or lookups and the foreign key will not match.
  BindText(Name, Mac.ToString(':'));
}

void TDatabase::SaveDevice(const TDeviceItem& Item)
{
  // FIRST_SEEN is written on insert but absent from the update list, so a known device keeps its
  // original value. INSERT OR REPLACE would not do here: it deletes the old row first, and the
  // cascade would take the device's activity with it.
  WithStatement(
      "INSERT INTO DEVICE (HWADDR, KNOWN, EMAILED, INFO, LAST_SEEN, FIRST_SEEN, IMAGE_INDEX) VALUES (:HWADDR, :KNOWN, "
      ":EMAILED, :INFO, :LAST_SEEN, :FIRST_SEEN, :IMAGE_INDEX) ON CONFLICT(HWADDR) DO UPDATE SET KNOWN = "
      "excluded.KNOWN, "
      "EMAILED = excluded.EMAILED, INFO = excluded.INFO, LAST_SEEN = excluded.LAST_SEEN, IMAGE_INDEX = "
      "excluded.IMAGE_INDEX",
      [&] {
        BindHWAddr("HWADDR", Item.Mac);
        BindBool("KNOWN", Item.Known);
        BindBool("EMAILED", Item.Emailed);
        BindText("INFO", Item.Info);
        BindDateTime("LAST_SEEN", Item.LastSeen);
        BindDateTime("FIRST_SEEN", Item.FirstSeen);
        BindInt("IMAGE_INDEX", Item.ImageIndex);
        ExecPrepared();
      });
}

void TDatabase::DeleteDevice(const THWAddr& Mac)
{
  // The device's ACTIVITY rows go with it through the cascade; a MAC that is not stored deletes
  // nothing.
  WithStatement("DELETE FROM DEVICE WHERE HWADDR = :HWADDR", [&] {
    BindHWAddr("HWADDR", Mac);
    ExecPrepared();
  });
}

void TDatabase::AddActivity(const THWAddr& Mac, const TIPAddr& Addr)
{
  // Read once, so that DAY and HOUR belong to the same moment even around midnight.
  const TDateTime now = Now();
  // The key is MAC, day and hour: sightings at 14:05 and 14:50 leave one row, with the address of
  // the first. OR IGNORE does not cover the foreign key, so the device must be saved before its
  // activity.
  WithStatement("INSERT OR IGNORE INTO ACTIVITY (HWADDR, DAY, HOUR, IPADDR) VALUES (:HWADDR, :DAY, :HOUR, :IPADDR)",
                [&] {
                  BindHWAddr("HWADDR", Mac);
                  BindDate("DAY", now);
                  BindInt("HOUR", DecodeDateTime(now).Hour);
                  BindText("IPADDR", Addr.ToString());
                  ExecPrepared();
                });
}

// ---- location and the singleton ---------------------------------------------

std::string LegacyDatabasePath()
{
  return XdgFolder("XDG_CONFIG_HOME", ".config") + "/Mirevane/Mirevane.DB";
}

std::string RoamingDatabasePath()
{
  return XdgFolder("XDG_DATA_HOME", ".local/share") + "/Corvanel/Mirevane/Mirevane.DB";
}

std::string DatabaseFilePath()
{
  const std::string legacy = LegacyDatabasePath();
  return FileExists(legacy) ? legacy : RoamingDatabasePath();
}

std::unique_ptr<TDatabase> OpenDatabase(const std::string& Path)
{
  std::unique_ptr<TDatabase> db;
  // Counted from before the first attempt on a clock that system time changes do not affect. An
  // attempt begun just before the limit may still run past it.
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(OpenRetryMs);
  for (;;) {
    try {
      // Skips a bare file name and a file directly under the root, which have no folder to create;
      // "/a/b.db" gives "/a".
      if (const size_t slash = Path.rfind('/'); slash != std::string::npos && slash > 0)
        ForceFolders(Path.substr(0, slash));
      db = std::make_unique<TDatabase>(Path);
      // Private copies of files that an import was working on when the
      // program ended without cleaning up.
      RemoveStaleWorkCopies(Path);
      break;
    } catch (const std::exception& e) {
      // A lock that outlasted the busy time-out: try again for a while.
      const auto* sql = dynamic_cast<const ESQLiteException*>(&e);
      // Only a lock is worth another attempt; any other failure goes straight to the in-memory
      // database.
      if (sql && sql->IsBusy() && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        continue;
      }
      // Settings and catalog then live only until the program ends; the
      // database records why, so that the user can be told.
      db = std::make_unique<TDatabase>(":memory:");
      db->SetMemoryFallback(Path, e.what());
      break;
    }
  }
  // Replaces the long time-out used for opening, so that a later statement meeting a lock holds up
  // the main thread only briefly.
  db->SetBusyTimeout(60);
  return db;
}

TDatabase& Database()
{
  MRV_ASSERT_MAIN_THREAD();
  // No mutex guards this first opening; the main-thread rule asserted above takes its place.
  if (!g_Database)
    g_Database = OpenDatabase(DatabaseFilePath());
  return *g_Database;
}

void DoneDatabase()
{
  // References obtained from Database() are invalid after this, and another call to it would open
  // the file anew.
  g_Database.reset();
}
