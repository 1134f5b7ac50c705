#include "GUI/GUI.CatalogTransfer.h"

#include "Base/Base.DateTime.h"
#include "Base/Base.Text.h"
#include "Base/Base.Utf8.h"
#include "Core/Core.Database.h"
#include "Core/Core.DeviceList.h"
#include "Core/Core.Lang.h"
#include "Core/Core.PartialMatch.h"
#include "NetUtil/NetUtil.h"

#include <QFile>
#include <QSaveFile>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <vector>

namespace fs = std::filesystem;

namespace {

// A database file as it is, without the program's schema.
class TPlainDb : public TSQLiteDB {
public:
  using TSQLiteDB::TSQLiteDB;

protected:
  void InitSchema() override {}
};

std::string Tr(const std::string& Text)
{
  return Lang().Translate(Text);
}

void ThrowWhenCancelled(const std::atomic<bool>* Cancel)
{
  if (Cancel && Cancel->load())
    throw EImportCancelled();
}

// The engine stops a statement when the cancel flag is set: code 9.
constexpr int InterruptedCode = 9;

bool IsHexMac(const std::string& Text)
{
  if (Text.size() != 12)
    return false;
  for (char c : Text)
    if (!std::isxdigit(static_cast<unsigned char>(c)))
      return false;
  return true;
}

// A MAC address text of the forms the program and its exports write
// ("-", ":" and "." between the pairs, or none); false for anything else.
bool TryMacText(std::string Text, THWAddr& Mac)
{
  std::erase_if(Text, [](char c) { return c == '-' || c == ':' || c == '.'; });
  if (!IsHexMac(Text))
    return false;
  Mac = THWAddr::Parse(Text);
  return true;
}

std::string QuoteIdentifier(const std::string& Name)
{
  std::string q = "\"";
  for (char c : Name) {
    q += c;
    if (c == '"')
      q += '"';
  }
  return q + "\"";
}

// Before anything runs on a file from outside: its triggers would run at
// the first write of the migration, and its views at any read of them.
void DropTriggersAndViews(TSQLiteDB& Db)
{
  Db.QueryTable("SELECT type, name FROM sqlite_master WHERE type IN ('trigger', 'view')");
  std::vector<std::pair<std::string, std::string>> items;
  for (int r = 1; r <= Db.TableRows(); ++r)
    items.emplace_back(Db.TableCell(2 * r), Db.TableCell(2 * r + 1));
  for (const auto& [type, name] : items)
    Db.Exec("DROP " + std::string(type == "view" ? "VIEW" : "TRIGGER") + " IF EXISTS " + QuoteIdentifier(name));
}

// 1970-01-01 as a day count of the date-time type.
constexpr double UnixEpochDay = 25569.0;

// The ISO form written by the export. A time that ends in "Z" is UTC, as
// the letter says, and becomes local time; one without is local already.
bool TryCatalogXmlDate(const std::string& Text, TDateTime& Out)
{
  int y, mo, d, h, mi, s, ms = 0;
  char z = 0;
  const int read = std::sscanf(Text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d.%3d%c", &y, &mo, &d, &h, &mi, &s, &ms, &z);
  if (read < 6)
    return false;
  if (read == 6)
    std::sscanf(Text.c_str(), "%*4d-%*2d-%*2dT%*2d:%*2d:%*2d%c", &z);
  if (mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || s > 59 || ms < 0 || ms > 999 || y < 1)
    return false;
  try {
    if (z == 'Z') {
      const double utc = EncodeDate(y, mo, d) + EncodeTime(h, mi, s);
      const auto seconds = static_cast<int64_t>(std::llround((utc - UnixEpochDay) * 86400.0));
      Out = UnixToDateTime(seconds) + ms / 86400000.0;
    } else {
      Out = EncodeDate(y, mo, d) + EncodeTime(h, mi, s, ms);
    }
  } catch (...) {
    return false;
  }
  return true;
}

std::string RefusedDateText(int64_t Line, const std::string& Text)
{
  const TFormatArg args[] = {Line, Text};
  return FormatText(Tr("Line %d: not a valid date: %s"), args);
}

// ---- database files ------------------------------------------------------------

// The clean rows beside the file's own tables in the private copy, made by
// SQL functions of the copy's connection: a device keeps what the program
// itself writes (a MAC address, date texts of real days, a comment cleaned
// and cut), a rule likewise.
const char* const CleanTables =
    "DROP TABLE IF EXISTS MRV_DEVICE; DROP TABLE IF EXISTS MRV_PARTIAL;"
    "CREATE TABLE MRV_DEVICE (HWADDR TEXT PRIMARY KEY, KNOWN INTEGER, EMAILED INTEGER, INFO TEXT, LAST_SEEN TEXT, "
    "FIRST_SEEN TEXT, IMAGE_INDEX INTEGER);"
    "CREATE TABLE MRV_PARTIAL (HWADDR TEXT PRIMARY KEY, INFO TEXT);"
    "INSERT OR IGNORE INTO MRV_DEVICE SELECT * FROM (SELECT mrv_mac(HWADDR) AS M, KNOWN <> 0, EMAILED <> 0, "
    "mrv_info(INFO), mrv_datetime(LAST_SEEN) AS L, mrv_datetime(FIRST_SEEN) AS F, CAST(IMAGE_INDEX AS INTEGER) FROM "
    "DEVICE) WHERE M IS NOT NULL;"
    "INSERT OR REPLACE INTO MRV_PARTIAL SELECT * FROM (SELECT mrv_rule(HWADDR) AS K, mrv_info(INFO) FROM PARTIAL) "
    "WHERE K IS NOT NULL";

// What the counts of the summary need: every part of a row that is left
// out or cut.
const char* const CountQuery =
    "SELECT (SELECT count(*) FROM DEVICE WHERE mrv_mac(HWADDR) IS NULL), "
    "(SELECT count(*) FROM PARTIAL WHERE mrv_rule(HWADDR) IS NULL), "
    "(SELECT count(*) FROM DEVICE WHERE length(CAST(INFO AS BLOB)) > :MAX AND mrv_mac(HWADDR) IS NOT NULL) + "
    "(SELECT count(*) FROM PARTIAL WHERE length(CAST(INFO AS BLOB)) > :MAX AND mrv_rule(HWADDR) IS NOT NULL)";

// The dates of the devices kept that are there but of no real day and time,
// with the row each stands in: the fields are refused, the rows kept.
const char* const RefusedDatesQuery =
    "SELECT N, LAST_SEEN, FIRST_SEEN, LAST_SEEN IS NOT NULL AND mrv_datetime(LAST_SEEN) IS NULL, FIRST_SEEN IS NOT "
    "NULL AND mrv_datetime(FIRST_SEEN) IS NULL FROM (SELECT row_number() OVER () AS N, * FROM DEVICE) WHERE "
    "mrv_mac(HWADDR) IS NOT NULL AND ((LAST_SEEN IS NOT NULL AND mrv_datetime(LAST_SEEN) IS NULL) OR (FIRST_SEEN IS "
    "NOT NULL AND mrv_datetime(FIRST_SEEN) IS NULL))";

// A refused date takes the catalog's own for the device; a device new to
// the catalog is seen now (first when it was last, where that is known).
const char* const FillRefusedDates =
    "UPDATE MRV_IMPORT.MRV_DEVICE SET LAST_SEEN = coalesce(LAST_SEEN, (SELECT d.LAST_SEEN FROM main.DEVICE d WHERE "
    "d.HWADDR = MRV_DEVICE.HWADDR), :NOW), FIRST_SEEN = coalesce(FIRST_SEEN, (SELECT d.FIRST_SEEN FROM main.DEVICE d "
    "WHERE d.HWADDR = MRV_DEVICE.HWADDR), LAST_SEEN, :NOW) WHERE LAST_SEEN IS NULL OR FIRST_SEEN IS NULL";

// The file's activity rows keep what the program itself writes: a device
// of the file, a real day, an hour of the day and an address text; the
// rest goes from the copy.
const char* const CleanActivity =
    "UPDATE OR REPLACE ACTIVITY SET HWADDR = upper(HWADDR) WHERE typeof(HWADDR) = 'text' AND HWADDR <> upper(HWADDR)";
const char* const DropInvalidActivity =
    "DELETE FROM ACTIVITY WHERE NOT coalesce(typeof(HWADDR) = 'text' AND HWADDR IN (SELECT HWADDR FROM MRV_DEVICE) AND "
    "typeof(HOUR) = 'integer' AND HOUR BETWEEN 0 AND 23 AND mrv_day(DAY) IS NOT NULL AND (IPADDR IS NULL OR "
    "mrv_ip(IPADDR) IS NOT NULL), 0)";

// The SQL functions of the cleaning, on the copy's connection.
void CreateCleaningFunctions(TSQLiteDB& Db)
{
  Db.CreateTextFunction("mrv_mac", [](std::optional<std::string_view> v) -> std::optional<std::string> {
    THWAddr mac;
    if (!v || !TryMacText(std::string(*v), mac))
      return std::nullopt;
    return mac.ToString(':');
  });
  Db.CreateTextFunction("mrv_rule", [](std::optional<std::string_view> v) -> std::optional<std::string> {
    if (!v || v->size() != 8)
      return std::nullopt;
    TPartialItem rule;
    try {
      rule.ParseKey(std::string(*v));
    } catch (const EConvertError&) {
      return std::nullopt;
    }
    return rule.KeyText();
  });
  Db.CreateTextFunction("mrv_info", [](std::optional<std::string_view> v) -> std::optional<std::string> {
    return CleanForeignText(v.value_or(std::string_view()), MaxDeviceInfoBytes, ftComment);
  });
  // A day text as the program writes it, of a real day.
  Db.CreateTextFunction("mrv_day", [](std::optional<std::string_view> v) -> std::optional<std::string> {
    if (!v || v->size() != 10)
      return std::nullopt;
    try {
      const std::string day = FormatDbDate(ParseDbDate(*v), false);
      return day == *v ? std::optional<std::string>(day) : std::nullopt;
    } catch (const ESQLiteDateError&) {
      return std::nullopt;
    }
  });
  // An address text: at most 64 letters, digits, ".", ":" and "%".
  Db.CreateTextFunction("mrv_ip", [](std::optional<std::string_view> v) -> std::optional<std::string> {
    if (!v || v->size() > 64)
      return std::nullopt;
    for (char c : *v)
      if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != ':' && c != '%')
        return std::nullopt;
    return std::string(*v);
  });
  // The date-time text the program writes; none for a text of no real day
  // and time.
  Db.CreateTextFunction("mrv_datetime", [](std::optional<std::string_view> v) -> std::optional<std::string> {
    if (!v || (v->size() != 19 && v->size() != 10))
      return std::nullopt;
    try {
      return FormatDbDate(ParseDbDate(*v), true);
    } catch (const ESQLiteDateError&) {
      return std::nullopt;
    }
  });
}

class TDbImport : public TCatalogImport {
public:
  bool WriteDatabaseFile(const std::string& FileName, const std::atomic<bool>* Cancel) override;
  TImportResult Merge(TDatabase& Db, TDeviceDict& Dict, TPartialList& Rules) override;

  TImportResult Counts;
  std::unique_ptr<TSQLiteWorkCopy> Copy;
  bool FWritten = false;
  TImportResult Written; // the counts of WriteDatabaseFile
};

// The private copy attached to a connection for as long as this lives.
struct TAttachedCopy {
  TSQLiteDB& Db;
  TAttachedCopy(TSQLiteDB& ADb, const std::string& Path) : Db(ADb)
  {
    Db.WithStatement("ATTACH DATABASE :FILE AS MRV_IMPORT", [&] {
      Db.BindText("FILE", Path);
      Db.ExecPrepared();
    });
  }
  ~TAttachedCopy()
  {
    try {
      Db.Exec("DETACH DATABASE MRV_IMPORT");
    } catch (...) {
    }
  }
  TAttachedCopy(const TAttachedCopy&) = delete;
  TAttachedCopy& operator=(const TAttachedCopy&) = delete;
};

// One statement per table, all in one transaction, on a connection to the
// program database with the copy attached.
void WriteMerge(TSQLiteDB& Db, TImportResult& Result)
{
  TSQLiteTransaction t(Db, trImmediate);
  Db.WithStatement(FillRefusedDates, [&] {
    Db.BindDateTime("NOW", Now());
    Db.ExecPrepared();
  });
  Db.Exec("INSERT INTO main.DEVICE (HWADDR, KNOWN, EMAILED, INFO, LAST_SEEN, FIRST_SEEN, IMAGE_INDEX) SELECT HWADDR, "
          "KNOWN, EMAILED, INFO, LAST_SEEN, FIRST_SEEN, IMAGE_INDEX FROM MRV_IMPORT.MRV_DEVICE WHERE true ON "
          "CONFLICT(HWADDR) DO UPDATE SET KNOWN = excluded.KNOWN, EMAILED = excluded.EMAILED, INFO = excluded.INFO, "
          "LAST_SEEN = excluded.LAST_SEEN, IMAGE_INDEX = excluded.IMAGE_INDEX");
  Result.Devices = Db.Changes();
  Db.Exec("INSERT OR REPLACE INTO main.PARTIAL (HWADDR, INFO) SELECT HWADDR, INFO FROM MRV_IMPORT.MRV_PARTIAL");
  Result.Rules = Db.Changes();
  Db.Exec("INSERT OR IGNORE INTO main.ACTIVITY (HWADDR, DAY, HOUR, IPADDR) SELECT HWADDR, DAY, HOUR, IPADDR FROM "
          "MRV_IMPORT.ACTIVITY");
  Result.Activity = Db.Changes();
  t.Commit();
}

bool TDbImport::WriteDatabaseFile(const std::string& FileName, const std::atomic<bool>* Cancel)
{
  try {
    TPlainDb db(FileName);
    db.SetBusyTimeout(StartBusyTimeoutMs);
    db.Exec("PRAGMA foreign_keys = ON");
    db.SetInterruptFlag(Cancel);
    TAttachedCopy attached(db, Copy->Path());
    Written = Counts;
    WriteMerge(db, Written);
  } catch (const ESQLiteException& E) {
    if (E.Code() == InterruptedCode)
      throw EImportCancelled();
    throw;
  }
  FWritten = true;
  return true;
}

TImportResult TDbImport::Merge(TDatabase& Db, TDeviceDict& Dict, TPartialList& Rules)
{
  TImportResult result = FWritten ? Written : Counts;
  TAttachedCopy attached(Db, Copy->Path());
  if (!FWritten)
    WriteMerge(Db, result);
  // Only now the catalog in memory. A device new to the catalog was saved
  // with the file's first sighting; one it had keeps its own, in the
  // database as here.
  Db.WithStatement("SELECT * FROM MRV_IMPORT.MRV_DEVICE", [&] {
    while (Db.Step()) {
      const THWAddr mac = Db.ColumnHWAddr("HWADDR");
      const bool added = Dict.Find(mac) == nullptr;
      TDeviceItem& target = Dict.FindOrAdd(mac);
      if (added)
        target.FirstSeen = Db.ColumnDateTime("FIRST_SEEN");
      target.Known = Db.ColumnBool("KNOWN");
      target.Info = Db.ColumnText("INFO");
      target.Emailed = Db.ColumnBool("EMAILED");
      target.LastSeen = Db.ColumnDateTime("LAST_SEEN");
      target.ImageIndex = Db.ColumnInt("IMAGE_INDEX");
    }
  });
  if (result.Rules > 0) {
    Rules.Clear();
    Rules.LoadFromDb(&Db);
  }
  return result;
}

// ---- XML documents ---------------------------------------------------------------

class TXmlImport : public TCatalogImport {
public:
  TImportResult Merge(TDatabase& Db, TDeviceDict& Dict, TPartialList& Rules) override;

  struct TRow {
    THWAddr Mac;
    bool Known = false;
    std::string Comment;
    TDateTime FirstSeen = 0, LastSeen = 0;
    bool FirstValid = true, LastValid = true; // false: refused, the catalog's own stays
  };
  std::vector<TRow> Rows;
  TImportResult Counts;
};

TImportResult TXmlImport::Merge(TDatabase& Db, TDeviceDict& Dict, TPartialList&)
{
  // A refused date takes the catalog's own for the device; a device new to
  // the catalog is seen now (first when it was last, where that is known).
  const TDateTime now = Now();
  for (TRow& row : Rows) {
    const TDeviceItem* known = Dict.Find(row.Mac);
    if (!row.LastValid)
      row.LastSeen = known ? known->LastSeen : now;
    if (!row.FirstValid)
      row.FirstSeen = known ? known->FirstSeen : row.LastValid ? row.LastSeen : now;
  }
  // One statement, prepared once, in one transaction. Over a device the
  // catalog has, the document's first sighting replaces the stored one; its
  // mail mark and picture stay.
  {
    TSQLiteTransaction t(Db, trImmediate);
    Db.WithStatement(
        "INSERT INTO DEVICE (HWADDR, KNOWN, EMAILED, INFO, LAST_SEEN, FIRST_SEEN, IMAGE_INDEX) VALUES (:HWADDR, "
        ":KNOWN, 0, :INFO, :LAST_SEEN, :FIRST_SEEN, -1) ON CONFLICT(HWADDR) DO UPDATE SET KNOWN = "
        "excluded.KNOWN, INFO = excluded.INFO, LAST_SEEN = excluded.LAST_SEEN, FIRST_SEEN = "
        "excluded.FIRST_SEEN",
        [&] {
          for (const TRow& row : Rows) {
            Db.BindHWAddr("HWADDR", row.Mac);
            Db.BindBool("KNOWN", row.Known);
            Db.BindText("INFO", row.Comment);
            Db.BindDateTime("LAST_SEEN", row.LastSeen);
            Db.BindDateTime("FIRST_SEEN", row.FirstSeen);
            Db.ExecPrepared();
          }
        });
    t.Commit();
  }
  for (const TRow& row : Rows) {
    TDeviceItem& item = Dict.FindOrAdd(row.Mac);
    item.Known = row.Known;
    item.Info = row.Comment;
    item.FirstSeen = row.FirstSeen;
    item.LastSeen = row.LastSeen;
  }
  TImportResult result = Counts;
  result.Devices = static_cast<int>(Rows.size());
  return result;
}

} // namespace

std::string ImportCopiesBeside(const TDatabase& Db)
{
  if (Db.IsInMemory()) {
    std::error_code ec;
    return (fs::temp_directory_path(ec) / "Mirevane.DB").string();
  }
  return Db.FileName();
}

std::unique_ptr<TCatalogImport> TCatalogImport::PrepareDb(const std::string& FileName, const std::string& Beside,
                                                          const std::atomic<bool>* Cancel)
{
  std::error_code ec;
  if (!fs::is_regular_file(FileName, ec))
    throw EImportError(Tr("The file does not exist") + ": " + FileName);
  auto import = std::make_unique<TDbImport>();
  try {
    // Work on a copy: the chosen file is only read.
    import->Copy = std::make_unique<TSQLiteWorkCopy>(FileName, Beside);
    {
      TPlainDb check(import->Copy->Path());
      check.SetInterruptFlag(Cancel);
      DropTriggersAndViews(check);
      for (const char* table : {"DEVICE", "PARTIAL", "ACTIVITY"}) {
        check.QueryTable(std::string("SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = '") + table +
                         "'");
        if (check.TableCell(1) != "1")
          throw EImportError(Tr("The file is not a device catalog") + ": " + table);
      }
      if (check.GetUserVersion() > DatabaseSchemaVersion)
        throw EImportError(Tr("The file was written by a newer version of the program"));
      // Exports of earlier builds left the column layout out; it is never
      // imported, but the private copy needs it to open.
      if (check.GetUserVersion() >= 5)
        check.Exec("CREATE TABLE IF NOT EXISTS COLUMN_LAYOUT (COLUMN_INDEX INTEGER PRIMARY KEY, POSITION INTEGER NOT "
                   "NULL CHECK (POSITION >= 0), VISIBLE INTEGER NOT NULL DEFAULT 1 CHECK (VISIBLE IN (0, 1)))");
    }
    {
      TDatabase migrate(import->Copy->Path());
    } // brings it to the current schema
    ThrowWhenCancelled(Cancel);
    TPlainDb copy(import->Copy->Path());
    copy.SetInterruptFlag(Cancel);
    // A scratch file: nothing of it need outlive a crash.
    copy.Exec("PRAGMA journal_mode = MEMORY; PRAGMA synchronous = OFF");
    CreateCleaningFunctions(copy);
    TImportResult& c = import->Counts;
    copy.WithStatement(CountQuery, [&] {
      copy.BindInt("MAX", static_cast<int32_t>(MaxDeviceInfoBytes));
      if (!copy.Step())
        return;
      c.Skipped = copy.ColumnIntAt(0);
      c.LeftOut = copy.ColumnIntAt(1);
      c.Shortened = copy.ColumnIntAt(2);
    });
    copy.WithStatement(RefusedDatesQuery, [&] {
      // A text in both fields (a first sighting the migration took from
      // the last) is said once.
      while (copy.Step()) {
        const bool last = copy.ColumnBoolAt(3), first = copy.ColumnBoolAt(4);
        if (last)
          c.Refused.push_back(RefusedDateText(copy.ColumnIntAt(0), copy.ColumnTextAt(1)));
        if (first && !(last && copy.ColumnTextAt(1) == copy.ColumnTextAt(2)))
          c.Refused.push_back(RefusedDateText(copy.ColumnIntAt(0), copy.ColumnTextAt(2)));
      }
    });
    TSQLiteTransaction t(copy);
    copy.Exec(CleanTables);
    copy.Exec(CleanActivity);
    copy.Exec(DropInvalidActivity);
    c.LeftOut += copy.Changes();
    t.Commit();
  } catch (const EImportError&) {
    throw;
  } catch (const ESQLiteException& E) {
    if (E.Code() == InterruptedCode)
      throw EImportCancelled();
    throw EImportError(E.what());
  } catch (const std::exception& E) {
    throw EImportError(E.what());
  }
  return import;
}

std::unique_ptr<TCatalogImport> TCatalogImport::PrepareXml(const std::string& FileName, const std::atomic<bool>* Cancel)
{
  std::error_code ec;
  if (!fs::is_regular_file(FileName, ec))
    throw EImportError(Tr("The file does not exist") + ": " + FileName);
  QFile file(QString::fromStdString(FileName));
  if (!file.open(QIODevice::ReadOnly))
    throw EImportError(file.errorString().toStdString());
  if (file.size() > MaxCatalogXmlBytes)
    throw EImportError(Tr("The file is too large"));

  auto import = std::make_unique<TXmlImport>();
  std::map<int, TXmlImport::TRow> rows;
  int count = 0, depth = 0;
  bool inCache = false;
  // Read from the file as the reader goes, so that only what it holds
  // takes memory; a file that grows meanwhile is held to the same limit.
  QXmlStreamReader r(&file);
  for (int n = 0; !r.atEnd(); ++n) {
    if ((n & 4095) == 0) {
      ThrowWhenCancelled(Cancel);
      if (file.pos() > MaxCatalogXmlBytes)
        throw EImportError(Tr("The file is too large"));
    }
    r.readNext();
    if (r.tokenType() == QXmlStreamReader::DTD || r.tokenType() == QXmlStreamReader::EntityReference)
      throw EImportError(Tr("The document declares a DTD, which is not accepted"));
    if (r.tokenType() == QXmlStreamReader::EndElement) {
      --depth;
      if (r.name() == QStringLiteral("Cache"))
        inCache = false;
      continue;
    }
    if (r.tokenType() != QXmlStreamReader::StartElement)
      continue;
    if (++depth > MaxCatalogXmlDepth)
      throw EImportError(Tr("The document is nested too deeply"));
    const QString name = r.name().toString();
    if (name == "Cache") {
      inCache = true;
      count = r.attributes().value("Count").toInt();
      continue;
    }
    if (!inCache || !name.startsWith("Item"))
      continue;
    bool ok = false;
    const int index = name.mid(4).toInt(&ok);
    if (!ok || index < 0 || index >= count)
      continue; // the count covers the items the import reads
    const auto a = r.attributes();
    THWAddr mac;
    if (!TryMacText(a.value("HWAddr").toString().toStdString(), mac))
      continue;
    TXmlImport::TRow row;
    row.Mac = mac;
    row.Known = a.value("Known").toString().compare("True", Qt::CaseInsensitive) == 0;
    std::string comment = a.value("Comment").toString().toStdString();
    if (comment.size() > MaxDeviceInfoBytes)
      ++import->Counts.Shortened;
    row.Comment = CleanForeignText(comment, MaxDeviceInfoBytes, ftComment);
    // Each date on its own: one that is not valid is refused and said with
    // its line, the rest of the item is taken.
    const auto date = [&](const char* Name, TDateTime& Out, bool& Valid) {
      const std::string text = a.value(QLatin1String(Name)).toString().toStdString();
      Valid = TryCatalogXmlDate(text, Out);
      if (!Valid && !text.empty())
        import->Counts.Refused.push_back(RefusedDateText(r.lineNumber(), text));
    };
    date("FirstSeen", row.FirstSeen, row.FirstValid);
    date("LastSeen", row.LastSeen, row.LastValid);
    rows[index] = std::move(row);
  }
  if (r.hasError())
    throw EImportError(Tr("The file is not a valid XML document") + ": " + r.errorString().toStdString());
  import->Rows.reserve(rows.size());
  for (auto& [index, row] : rows)
    import->Rows.push_back(std::move(row));
  // Items of the count that were missing or had no valid address.
  import->Counts.Skipped = std::max(0, count - static_cast<int>(import->Rows.size()));
  return import;
}

void ExportCatalogDb(TDatabase& Db, const std::string& FileName)
{
  TSQLiteWorkCopy temp("", FileName);
  Db.BackupToFile(temp.Path(), false);
  {
    TPlainDb copy(temp.Path());
    copy.Exec("DELETE FROM CONFIG");
    // Emptied, not dropped: the program opens only files that hold it.
    copy.Exec("DELETE FROM COLUMN_LAYOUT");
    copy.Exec("VACUUM");
  }
  fs::rename(temp.Path(), FileName);
}

TImportResult ImportCatalogDb(TDatabase& Db, const std::string& FileName, TDeviceDict& Dict, TPartialList& Rules)
{
  return TCatalogImport::PrepareDb(FileName, ImportCopiesBeside(Db))->Merge(Db, Dict, Rules);
}

std::string CatalogXmlDate(double DateTime)
{
  // The local time's whole seconds as UTC, which is what the "Z" after
  // them says to every reader; the milliseconds come from the fraction of
  // the day.
  TDateParts parts = DecodeDateTime(DateTime);
  const int msPart = parts.MSec;
  parts.MSec = 0;
  const double utc = UnixEpochDay + static_cast<double>(DateTimeToUnix(EncodeDateTime(parts))) / 86400.0;
  std::string text = DateTimeToDbText(utc);
  if (text.size() > 10)
    text[10] = 'T';
  char buf[16];
  std::snprintf(buf, sizeof buf, ".%03dZ", msPart < 0 ? 0 : msPart);
  return text + buf;
}

void ExportCatalogXml(const TDeviceDict& Dict, const std::string& FileName)
{
  QSaveFile file(QString::fromStdString(FileName));
  if (!file.open(QIODevice::WriteOnly))
    throw std::runtime_error(file.errorString().toStdString());
  QXmlStreamWriter w(&file);
  w.setAutoFormatting(true);
  w.writeStartDocument("1.0");
  w.writeStartElement("CONFIG");
  w.writeStartElement("Cache");
  w.writeAttribute("Count", QString::number(Dict.Count()));
  int i = 0;
  for (const auto& [mac, item] : Dict) {
    w.writeStartElement(QStringLiteral("Item%1").arg(i++));
    w.writeAttribute("Known", item->Known ? "True" : "False");
    w.writeAttribute("HWAddr", QString::fromStdString(mac.ToHex()));
    w.writeAttribute("Comment", QString::fromStdString(item->Info));
    w.writeAttribute("FirstSeen", QString::fromStdString(CatalogXmlDate(item->FirstSeen)));
    w.writeAttribute("LastSeen", QString::fromStdString(CatalogXmlDate(item->LastSeen)));
    w.writeEndElement();
  }
  w.writeEndElement();
  w.writeEndElement();
  w.writeEndDocument();
  if (w.hasError() || !file.commit())
    throw std::runtime_error(file.errorString().toStdString());
}

TImportResult ImportCatalogXml(TDatabase& Db, const std::string& FileName, TDeviceDict& Dict)
{
  TPartialList none;
  return TCatalogImport::PrepareXml(FileName)->Merge(Db, Dict, none);
}
