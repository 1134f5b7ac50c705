// Export and import of the device catalog: a database file that holds the
// catalog tables only (devices, prefix rules, activity; never the settings
// with the mail and alert configuration), and an XML document of the
// devices. Imports never replace the program database: the chosen file is
// read from a private copy, its schema checked, and its rows merged in one
// transaction; the in-memory catalog follows only after the commit.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

class TDatabase;
class TDeviceDict;
class TPartialList;

// The file cannot be imported (the message says why).
class EImportError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

struct TImportResult {
  int Devices = 0;
  int Rules = 0;
  int Activity = 0;
  int Skipped = 0; // items whose address was not 12 hex digits
};

// The largest XML document an import reads.
constexpr int64_t MaxCatalogXmlBytes = 64 * 1024 * 1024;

// A copy of Db with the settings and the column layout emptied, compacted,
// then moved to FileName.
void ExportCatalogDb(TDatabase& Db, const std::string& FileName);
// Merges DEVICE, PARTIAL and ACTIVITY of the file into Db, then into Dict
// and Rules. Raises EImportError for a file that is not a catalog database.
TImportResult ImportCatalogDb(TDatabase& Db, const std::string& FileName, TDeviceDict& Dict, TPartialList& Rules);

// "yyyy-mm-ddThh:nn:ss.zzzZ" of a local date-time (no shift to UTC).
std::string CatalogXmlDate(double DateTime);
// A fresh document of every device of Dict.
void ExportCatalogXml(const TDeviceDict& Dict, const std::string& FileName);
// Reads a document written by ExportCatalogXml. A document with a DTD, that
// is not well formed or too large raises EImportError and changes nothing.
TImportResult ImportCatalogXml(TDatabase& Db, const std::string& FileName, TDeviceDict& Dict);
