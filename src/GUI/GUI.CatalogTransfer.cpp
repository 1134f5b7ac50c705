#include "GUI/GUI.CatalogTransfer.h"

#include "Base/Base.DateTime.h"
#include "Core/Core.Database.h"
#include "Core/Core.DeviceList.h"
#include "Core/Core.Lang.h"
#include "Core/Core.PartialMatch.h"
#include "NetUtil/NetUtil.h"

#include <QFile>
#include <QSaveFile>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <vector>

namespace fs = std::filesystem;

namespace {

// A private file beside Target that is removed when it goes.
struct TTempFile {
  std::string Path;
  explicit TTempFile(const std::string& Target)
  {
    static int counter = 0;
    Path = Target + ".part" + std::to_string(++counter);
    std::error_code ec;
    fs::remove(Path, ec);
  }
  ~TTempFile()
  {
    std::error_code ec;
    fs::remove(Path, ec);
    fs::remove(Path + "-journal", ec);
  }
};

// A database file as it is, without the program's schema.
class TPlainDb : public TSQLiteDB {
public:
  using TSQLiteDB::TSQLiteDB;

protected:
  void InitSchema() override {}
};

bool IsHexMac(const std::string& Text)
{
  if (Text.size() != 12)
    return false;
  for (char c : Text)
    if (!std::isxdigit(static_cast<unsigned char>(c)))
      return false;
  return true;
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

} // namespace

void ExportCatalogDb(TDatabase& Db, const std::string& FileName)
{
  TTempFile temp(FileName);
  Db.BackupToFile(temp.Path, false);
  {
    TPlainDb copy(temp.Path);
    copy.Exec("DELETE FROM CONFIG");
    // Emptied, not dropped: the program opens only files that hold it.
    copy.Exec("DELETE FROM COLUMN_LAYOUT");
    copy.Exec("VACUUM");
  }
  fs::rename(temp.Path, FileName);
}

TImportResult ImportCatalogDb(TDatabase& Db, const std::string& FileName, TDeviceDict& Dict, TPartialList& Rules)
{
  std::error_code ec;
  if (!fs::is_regular_file(FileName, ec))
    throw EImportError(Lang().Translate("The file does not exist") + ": " + FileName);
  // Work on a copy: the chosen file is only read.
  TTempFile temp(Db.FileName().empty() ? FileName : Db.FileName());
  fs::copy_file(FileName, temp.Path, fs::copy_options::overwrite_existing);
  TImportResult result;
  TDeviceDict devices;
  TPartialList rules;
  struct TActivityRow {
    std::string Mac, Day, Ip;
    int32_t Hour;
  };
  std::vector<TActivityRow> activity;
  try {
    {
      TPlainDb check(temp.Path);
      for (const char* table : {"DEVICE", "PARTIAL", "ACTIVITY"}) {
        check.QueryTable(std::string("SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = '") + table +
                         "'");
        if (check.TableCell(1) != "1")
          throw EImportError(Lang().Translate("The file is not a device catalog") + ": " + table);
      }
      if (check.GetUserVersion() > DatabaseSchemaVersion)
        throw EImportError(Lang().Translate("The file was written by a newer version of the program"));
      // Exports of earlier builds left the column layout out; it is never
      // imported, but the private copy needs it to open.
      if (check.GetUserVersion() >= 5)
        check.Exec("CREATE TABLE IF NOT EXISTS COLUMN_LAYOUT (COLUMN_INDEX INTEGER PRIMARY KEY, POSITION INTEGER NOT "
                   "NULL CHECK (POSITION >= 0), VISIBLE INTEGER NOT NULL DEFAULT 1 CHECK (VISIBLE IN (0, 1)))");
    }
    TDatabase source(temp.Path); // brings it to the current schema
    devices.LoadFromDb(&source);
    rules.LoadFromDb(&source);
    source.WithStatement("SELECT HWADDR, DAY, HOUR, IPADDR FROM ACTIVITY", [&] {
      while (source.Step())
        activity.push_back(
            {source.ColumnTextAt(0), source.ColumnTextAt(1), source.ColumnTextAt(3), source.ColumnIntAt(2)});
    });
  } catch (const EImportError&) {
    throw;
  } catch (const std::exception& E) {
    throw EImportError(E.what());
  }

  Db.BeginTransaction();
  try {
    for (const auto& [mac, item] : devices) {
      Db.SaveDevice(*item);
      ++result.Devices;
    }
    for (const auto& rule : rules) {
      Db.WithStatement("INSERT OR REPLACE INTO PARTIAL (HWADDR, INFO) VALUES (:HWADDR, :INFO)", [&] {
        Db.BindText("HWADDR", rule->KeyText());
        Db.BindText("INFO", rule->Info);
        Db.ExecPrepared();
      });
      ++result.Rules;
    }
    for (const TActivityRow& row : activity) {
      Db.WithStatement(
          "INSERT OR IGNORE INTO ACTIVITY (HWADDR, DAY, HOUR, IPADDR) VALUES (:HWADDR, :DAY, :HOUR, :IPADDR)", [&] {
            Db.BindText("HWADDR", row.Mac);
            Db.BindText("DAY", row.Day);
            Db.BindInt("HOUR", row.Hour);
            Db.BindText("IPADDR", row.Ip);
            Db.ExecPrepared();
            result.Activity += Db.Changes();
          });
    }
    Db.Commit();
  } catch (...) {
    Db.Rollback();
    throw;
  }
  // Only now the catalog in memory.
  for (const auto& [mac, item] : devices) {
    // A device new to the catalog was saved with the file's first sighting;
    // one it had keeps its own, in the database as here.
    const bool added = Dict.Find(mac) == nullptr;
    TDeviceItem& target = Dict.FindOrAdd(mac);
    if (added)
      target.FirstSeen = item->FirstSeen;
    target.Known = item->Known;
    target.Info = item->Info;
    target.Emailed = item->Emailed;
    target.LastSeen = item->LastSeen;
    target.ImageIndex = item->ImageIndex;
  }
  Rules.Clear();
  Rules.LoadFromDb(&Db);
  return result;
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
  QFile file(QString::fromStdString(FileName));
  if (!file.open(QIODevice::ReadOnly))
    throw EImportError(file.errorString().toStdString());
  if (file.size() > MaxCatalogXmlBytes)
    throw EImportError(Lang().Translate("The file is too large"));
  const QByteArray bytes = file.read(MaxCatalogXmlBytes + 1);
  if (bytes.size() > MaxCatalogXmlBytes)
    throw EImportError(Lang().Translate("The file is too large"));

  struct TRow {
    THWAddr Mac;
    bool Known;
    std::string Comment, FirstSeen, LastSeen;
  };
  std::map<int, TRow> rows;
  int count = 0, skipped;
  bool inCache = false;
  QXmlStreamReader r(bytes);
  while (!r.atEnd()) {
    r.readNext();
    if (r.tokenType() == QXmlStreamReader::DTD || r.tokenType() == QXmlStreamReader::EntityReference)
      throw EImportError(Lang().Translate("The document declares a DTD, which is not accepted"));
    if (r.tokenType() == QXmlStreamReader::StartElement) {
      const QString name = r.name().toString();
      if (name == "Cache") {
        inCache = true;
        count = r.attributes().value("Count").toInt();
      } else if (inCache && name.startsWith("Item")) {
        bool ok = false;
        const int index = name.mid(4).toInt(&ok);
        if (!ok || index < 0)
          continue;
        const auto a = r.attributes();
        std::string hex = a.value("HWAddr").toString().toStdString();
        std::erase_if(hex, [](char c) { return c == '-' || c == ':' || c == '.'; });
        if (!IsHexMac(hex))
          continue;
        rows[index] = {THWAddr::Parse(hex), a.value("Known").toString().compare("True", Qt::CaseInsensitive) == 0,
                       a.value("Comment").toString().toStdString(), a.value("FirstSeen").toString().toStdString(),
                       a.value("LastSeen").toString().toStdString()};
      }
    } else if (r.tokenType() == QXmlStreamReader::EndElement && r.name() == QStringLiteral("Cache"))
      inCache = false;
  }
  if (r.hasError())
    throw EImportError(Lang().Translate("The file is not a valid XML document") + ": " + r.errorString().toStdString());

  // The items the count covers, applied in one transaction.
  std::vector<std::unique_ptr<TDeviceItem>> items;
  for (const auto& [index, row] : rows) {
    if (index >= count)
      continue;
    auto item = std::make_unique<TDeviceItem>(row.Mac);
    if (const TDeviceItem* old = Dict.Find(row.Mac))
      *item = *old;
    item->Known = row.Known;
    item->Info = row.Comment;
    TDateTime first, last;
    if (TryCatalogXmlDate(row.FirstSeen, first) && TryCatalogXmlDate(row.LastSeen, last)) {
      item->FirstSeen = first;
      item->LastSeen = last;
    } else {
      item->FirstSeen = item->LastSeen = Now();
    }
    items.push_back(std::move(item));
  }
  // Items of the count that were missing or had no valid address.
  skipped = std::max(0, count - static_cast<int>(items.size()));
  Db.BeginTransaction();
  try {
    for (const auto& item : items) {
      Db.SaveDevice(*item);
      // Saving keeps a stored first sighting; the document's replaces it.
      Db.WithStatement("UPDATE DEVICE SET FIRST_SEEN = :FIRST_SEEN WHERE HWADDR = :HWADDR", [&] {
        Db.BindDateTime("FIRST_SEEN", item->FirstSeen);
        Db.BindHWAddr("HWADDR", item->Mac);
        Db.ExecPrepared();
      });
    }
    Db.Commit();
  } catch (...) {
    Db.Rollback();
    throw;
  }
  for (const auto& item : items)
    Dict.FindOrAdd(item->Mac) = *item;
  TImportResult result;
  result.Devices = static_cast<int>(items.size());
  result.Skipped = skipped;
  return result;
}
