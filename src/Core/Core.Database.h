// The program database: settings (CONFIG), the device catalog (DEVICE), the
// MAC-prefix rules (PARTIAL), the hourly presence record (ACTIVITY) and the
// main list's column layout (COLUMN_LAYOUT), with the schema migrations by
// user_version. Main thread only.
#pragma once

#include "General/General.SQLiteDB.h"
#include "NetUtil/NetUtil.h"

#include <cstdint>
#include <memory>
#include <string>
#include <type_traits>

class TDeviceItem;

// The schema version this program writes.
constexpr int DatabaseSchemaVersion = 5;
// How long opening waits for a lock held by another connection: the busy
// time-out of each statement, and the time in which the opening is retried.
constexpr int StartBusyTimeoutMs = 2000;
constexpr int OpenRetryMs = 10000;

enum TConfigKind : uint8_t { ckEmpty = 0, ckText = 1, ckOrdinal = 2, ckDateTime = 3, ckOther = 4 };

// A setting's value: text, ordinal (integers of any width and Boolean),
// date-time, another kind (stored as NULL), or empty.
struct TConfigValue {
  TConfigKind Kind = ckEmpty;
  std::string Text;
  int64_t Ordinal = 0;
  bool IsBoolean = false;
  double Number = 0; // the date-time, or the value of another kind

  TConfigValue() = default;
  TConfigValue(const std::string& s) : Kind(ckText), Text(s) {}
  TConfigValue(const char* s) : Kind(ckText), Text(s ? s : "") {}
  template <typename I, typename = std::enable_if_t<std::is_integral_v<I>>>
  TConfigValue(I v) : Kind(ckOrdinal), Ordinal(static_cast<int64_t>(v)), IsBoolean(std::is_same_v<I, bool>)
  {
  }
  // A double could be a date-time or a number: say which.
  TConfigValue(double) = delete;
  static TConfigValue DateTime(TDateTime v);
  static TConfigValue Float(double v);

  std::string AsText() const;
  int32_t AsInt() const;
  bool AsBool() const { return AsInt() != 0; }
  TDateTime AsDateTime() const { return Kind == ckDateTime ? Number : 0; }
};

class TDatabase : public TSQLiteDB {
public:
  // Opens (creating when missing) and brings the file to the current
  // schema. Raises, leaving the file as it was, when it cannot be opened or
  // migrated, is read-only, was written by a newer version, or is neither
  // empty nor the program's database.
  explicit TDatabase(const std::string& FileName);

  // Settings: the kind of Default decides how the stored value is read.
  TConfigValue ReadConfig(const std::string& Name, const TConfigValue& Default);
  void WriteConfig(const std::string& Name, const TConfigValue& Value);
  std::string ReadConfigText(const std::string& Name, const std::string& Default);
  int32_t ReadConfigInt(const std::string& Name, int32_t Default);
  bool ReadConfigBool(const std::string& Name, bool Default);
  TDateTime ReadConfigDateTime(const std::string& Name, TDateTime Default);
  // Whether a value is stored under Name.
  bool HasConfig(const std::string& Name);

  // Deletes activity and devices older than the retention choice (0: the
  // month before this one, 1: the year before this one, else nothing) and
  // compacts the file when anything went.
  void PurgeOldData(uint8_t Retention);
  int DeviceCount();
  TDateTime EarliestActivityDay();
  TDateTime LatestSeen();

  THWAddr ColumnHWAddr(const std::string& Name);
  void BindHWAddr(const std::string& Name, const THWAddr& Mac);

  // The device catalog's rows.
  void SaveDevice(const TDeviceItem& Item);
  void DeleteDevice(const THWAddr& Mac);
  void AddActivity(const THWAddr& Mac, const TIPAddr& Addr);

  // True when the file could not be opened and this database lives in
  // memory for the rest of the run; FallbackReason says why and
  // FallbackPath which file it was.
  bool IsMemoryFallback() const { return FMemoryFallback; }
  const std::string& FallbackReason() const { return FFallbackReason; }
  const std::string& FallbackPath() const { return FFallbackPath; }
  void SetMemoryFallback(const std::string& Path, const std::string& Reason);

protected:
  void InitSchema() override;
  // A file to restore from must hold the program's tables, a schema version
  // this program knows, and pass the engine's check.
  void CheckRestoredFile(TSQLiteDB& Db) override;

private:
  // Raises when the file is of a newer schema or is another program's.
  void CheckFileBeforeWriting();
  bool FMemoryFallback = false;
  std::string FFallbackReason, FFallbackPath;
};

// Where the file lives: the legacy path when a file is there, else the
// roaming path. Legacy: $XDG_CONFIG_HOME/Mirevane/Mirevane.DB; roaming:
// $XDG_DATA_HOME/Corvanel/Mirevane/Mirevane.DB (the XDG defaults
// ~/.config and ~/.local/share when the variables are unset).
std::string LegacyDatabasePath();
std::string RoamingDatabasePath();
std::string DatabaseFilePath();
// Creates the folders of Path (readable by the user only) and opens it; when
// that fails, an in-memory database that records the failure.
std::unique_ptr<TDatabase> OpenDatabase(const std::string& Path);

// The process-wide database, opened on first use at DatabaseFilePath().
TDatabase& Database();
void DoneDatabase();
