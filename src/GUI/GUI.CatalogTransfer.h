// Export and import of the device catalog: a database file that holds the
// catalog tables only (devices, prefix rules, activity; never the settings
// with the mail and alert configuration), and an XML document of the
// devices. Imports never replace the program database: the chosen file is
// read from a private copy, whose own triggers and views are dropped before
// anything runs on it; its schema is checked, every value is held to what
// the program itself writes (comments cleaned and cut to the length the
// catalog keeps, records with values the program never writes left out),
// and the rows are merged in one transaction; the in-memory catalog
// follows only after the commit.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

class TDatabase;
class TDeviceDict;
class TPartialList;

// The file cannot be imported (the message says why).
class EImportError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// The user cancelled the import; nothing changed.
class EImportCancelled : public EImportError {
public:
  EImportCancelled() : EImportError("The import was cancelled") {}
};

struct TImportResult {
  int Devices = 0;
  int Rules = 0;
  int Activity = 0;
  int Skipped = 0;   // items whose address was not a MAC address
  int Shortened = 0; // comments and rule descriptions cut to MaxDeviceInfoBytes
  int LeftOut = 0;   // records holding a value the program never writes
  // One text for each date that is not valid ("Line 3: not a valid date:
  // ..."): the field is refused, the rest of its record imported.
  std::vector<std::string> Refused;
};

// The largest XML document an import reads, and how deep its elements may
// nest (the export's own documents nest three deep).
constexpr int64_t MaxCatalogXmlBytes = 64 * 1024 * 1024;
constexpr int MaxCatalogXmlDepth = 16;

// An import in two halves. Prepare reads the chosen file, checks and cleans
// what it holds into private files beside the program database, and touches
// neither the program database nor the catalog, so it may run on a thread
// of its own; a set Cancel flag (polled) ends it with EImportCancelled.
// Merge then writes the result into the program database in one transaction
// and into the catalog in memory (main thread).
class TCatalogImport {
public:
  virtual ~TCatalogImport() = default;
  // Beside: the path beside which the private files go (ImportCopiesBeside).
  static std::unique_ptr<TCatalogImport> PrepareDb(const std::string& FileName, const std::string& Beside,
                                                   const std::atomic<bool>* Cancel = nullptr);
  static std::unique_ptr<TCatalogImport> PrepareXml(const std::string& FileName,
                                                    const std::atomic<bool>* Cancel = nullptr);
  // The program database's part of Merge, on a connection of its own to
  // the database file FileName, so that it may run on the import's thread
  // (a set Cancel ends it with EImportCancelled, nothing written); Merge
  // then brings only the catalog in memory up to date. False, and nothing
  // done, for an import whose merge is quick (XML).
  virtual bool WriteDatabaseFile(const std::string&, const std::atomic<bool>* = nullptr) { return false; }
  // Rules are reloaded from the database when the import held prefix rules.
  virtual TImportResult Merge(TDatabase& Db, TDeviceDict& Dict, TPartialList& Rules) = 0;
};

// Where an import for Db keeps its private files: beside Db's file, or in
// the system's temporary folder for an in-memory database.
std::string ImportCopiesBeside(const TDatabase& Db);

// A copy of Db with the settings and the column layout emptied, compacted,
// then moved to FileName.
void ExportCatalogDb(TDatabase& Db, const std::string& FileName);
// Prepare and Merge in one go: DEVICE, PARTIAL and ACTIVITY of the file into
// Db, then into Dict and Rules. Raises EImportError for a file that is not
// a catalog database.
TImportResult ImportCatalogDb(TDatabase& Db, const std::string& FileName, TDeviceDict& Dict, TPartialList& Rules);

// "yyyy-mm-ddThh:nn:ss.zzzZ" of a local date-time (no shift to UTC).
std::string CatalogXmlDate(double DateTime);
// A fresh document of every device of Dict.
void ExportCatalogXml(const TDeviceDict& Dict, const std::string& FileName);
// Reads a document written by ExportCatalogXml. A document with a DTD, that
// is not well formed, too large or nested too deeply raises EImportError
// and changes nothing.
TImportResult ImportCatalogXml(TDatabase& Db, const std::string& FileName, TDeviceDict& Dict);
