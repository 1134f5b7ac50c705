// A thin wrapper around one SQLite connection: one current prepared
// statement at a time, binds and column reads by name, fixed date texts, and
// every engine failure turned into ESQLiteException with a readable text.
// TSQLiteDBEx adds a re-entrant lock that every access must hold.
#pragma once

#include "Base/Base.DateTime.h"
#include "Base/Base.ScopeExit.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

class ESQLiteException : public std::runtime_error {
public:
  explicit ESQLiteException(const std::string& Message, int Code = 0) : std::runtime_error(Message), FCode(Code) {}
  // The engine's result code of the failure (5 busy, 13 full, ...); 0 for
  // the wrapper's own refusals.
  int Code() const { return FCode; }
  // Another connection holds a lock that outlasted the busy time-out.
  bool IsBusy() const { return FCode == 5 || FCode == 6; }

private:
  int FCode;
};

// A date text of the database that is not a date: raised by ParseDbDate.
class ESQLiteDateError : public ESQLiteException {
public:
  using ESQLiteException::ESQLiteException;
};

// The readable description of an engine result code ("Unknown DB error (%d)"
// for codes without one).
std::string ResultCodeText(int Code);

// "YYYY-MM-DD hh:mm:ss" (WithTime) or "YYYY-MM-DD", whatever the locale.
std::string FormatDbDate(TDateTime Value, bool WithTime);
// 19 characters: a date-time; 10 characters: a date; any other length: 0.
// The separators are not examined. A piece that is not a number, or a date
// or time that does not exist, raises ESQLiteDateError.
TDateTime ParseDbDate(std::string_view Text);

// Locale-aware comparison and case mapping of UTF-8 texts, as the "USER" and
// "USERNOCASE" collations and the "uupper"/"ulower" functions use them.
int CompareUserText(std::string_view A, std::string_view B, bool IgnoreCase);
std::string UpperUserText(std::string_view Text);
std::string LowerUserText(std::string_view Text);

class TSQLiteDB {
public:
  // Opens (creating when missing, readable only by its user) and registers
  // the collations and functions. A subclass calls InitSchema at the end of
  // its own constructor. A failed open raises.
  explicit TSQLiteDB(const std::string& FileName);
  virtual ~TSQLiteDB();
  TSQLiteDB(const TSQLiteDB&) = delete;
  TSQLiteDB& operator=(const TSQLiteDB&) = delete;

  const std::string& FileName() const { return FFileName; }
  // True between BeginTransaction and Commit or Rollback, unless the engine
  // has rolled the transaction back by itself meanwhile.
  bool InTransaction() const;
  bool IsInMemory() const;

  // A complete copy of the database to FileName (replacing what is there),
  // compacted when Vacuum is set. Raises when the engine refuses the copy.
  void BackupToFile(const std::string& FileName, bool Vacuum);
  // Replaces this database with a copy of FileName. The file is copied
  // beside this one, checked (CheckRestoredFile), and only then moved into
  // place; a refused file leaves this database open and unchanged.
  void RestoreFromFile(const std::string& FileName);

  void Exec(const std::string& Sql);
  // Prepares Sql as the current statement; a statement still open is
  // finalized first.
  void Prepare(const std::string& Sql);
  // True when a row is ready; False for the end and for errors, which the
  // following CloseStatement or Reset raises.
  bool Step();
  void ExecPrepared();
  void Reset();
  void CloseStatement();
  bool HasStatement() const { return FStmt != nullptr; }
  // Prepare Sql, run Body, then CloseStatement; when Body raises, the
  // statement is finalized and Body's exception goes on.
  template <typename F> void WithStatement(const std::string& Sql, F&& Body)
  {
    Prepare(Sql);
    TScopeExit finalize{[this] { FinalizeQuietly(); }};
    Body();
    finalize.Dismiss();
    CloseStatement();
  }
  int Changes();

  int ParamIndex(const std::string& Name);
  void BindText(const std::string& Name, const std::string& Value);
  void BindInt(const std::string& Name, int32_t Value);
  void BindBool(const std::string& Name, bool Value);
  void BindDate(const std::string& Name, TDateTime Value);
  void BindDateTime(const std::string& Name, TDateTime Value);
  void BindNull(const std::string& Name);
  void BindTextAt(int Index, const std::string& Value);
  void BindIntAt(int Index, int32_t Value);
  void BindBoolAt(int Index, bool Value);
  void BindDateAt(int Index, TDateTime Value);
  void BindDateTimeAt(int Index, TDateTime Value);
  void BindNullAt(int Index);

  // Column position by name (case-insensitive, first equal name), -1 when
  // the result has no such column; -1 reads like a NULL column.
  int ColumnIndex(const std::string& Name) const;
  std::string ColumnTextAt(int Index);
  std::string ColumnText(const std::string& Name);
  int32_t ColumnIntAt(int Index);
  int32_t ColumnInt(const std::string& Name);
  bool ColumnBoolAt(int Index);
  bool ColumnBool(const std::string& Name);
  bool ColumnIsNullAt(int Index);
  bool ColumnIsNull(const std::string& Name);
  TDateTime ColumnDateTimeAt(int Index);
  TDateTime ColumnDateTime(const std::string& Name);
  TDateTime ColumnDateAt(int Index);
  TDateTime ColumnDate(const std::string& Name);
  const std::vector<std::string>& ColumnNames() const { return FColumnNames; }

  void BeginTransaction();
  // "BEGIN IMMEDIATE": the write lock is taken at once, so a lock of
  // another writer is waited for by the busy time-out. (A transaction that
  // reads first gets "busy" at its first write without any wait.)
  void BeginImmediateTransaction();
  void Commit();
  // After a failure that made the engine roll the transaction back itself
  // (a full disk, an I/O error) there is nothing to roll back, and nothing
  // is raised.
  void Rollback();
  int GetUserVersion();
  void SetUserVersion(int Version);
  void Vacuum();

  // Runs Sql into a text table (row 0: the column names, rows one after the
  // other); TableCell reads it, empty for NULL and outside the table.
  void QueryTable(const std::string& Sql);
  std::string TableCell(int Index) const;
  int TableRows() const { return FTableRows; }
  int TableColumns() const { return FTableColumns; }

  // How long a statement waits for a lock that another connection holds
  // (0 or less: not at all). The lock is asked for again every millisecond,
  // so that the short pauses of a writer that commits one transaction after
  // the other are found.
  void SetBusyTimeout(int Milliseconds);
  int BusyTimeout() const { return FBusyTimeoutMs; }
  // A deterministic SQL function of one argument on this connection: Fn
  // gets the argument as text (none for NULL) and gives the result text
  // (none for NULL). It runs on the thread that runs the statement.
  using TSQLiteTextFunction = std::function<std::optional<std::string>(std::optional<std::string_view>)>;
  void CreateTextFunction(const std::string& Name, TSQLiteTextFunction Fn);
  // While Flag (not owned) is set, a running statement stops and raises
  // with the engine's "interrupted" (code 9); null: never.
  void SetInterruptFlag(const std::atomic<bool>* Flag);
  // True when the engine opened the main database read-only (a file or
  // folder the user may not write).
  bool IsReadOnly() const;

protected:
  virtual void CheckLocked() {}
  virtual void InitSchema() = 0;
  // Checks a candidate of RestoreFromFile, opened as Db; raises to refuse
  // it. The default asks the engine to read its schema and to run
  // "PRAGMA quick_check".
  virtual void CheckRestoredFile(TSQLiteDB& Db);

  void CheckResult(int Code);
  [[noreturn]] void RaiseError(int Code, const char* Message, bool FreeMessage);
  // Finalizes the current statement, if any, without checking the result.
  void FinalizeQuietly() noexcept;

private:
  struct TNoSchema;
  static sqlite3* OpenConnection(const std::string& FileName);
  static void RegisterCollations(sqlite3* Db);
  static void RegisterFunctions(sqlite3* Db);
  void CloseConnection() noexcept;
  void RestoreInMemory(const std::string& Source);

  std::vector<std::string> FTable;
  int FTableRows = 0, FTableColumns = 0;
  sqlite3_stmt* FStmt = nullptr;
  std::vector<std::string> FColumnNames;
  sqlite3* FDb = nullptr;
  bool FInTransaction = false;
  std::string FFileName;
  int FBusyTimeoutMs = 0;
  std::vector<std::unique_ptr<TSQLiteTextFunction>> FFunctions; // outlive the connection
  std::chrono::steady_clock::time_point FBusySince;
  static int BusyWait(void* Self, int Count);
};

// A private copy of a database file beside Target, for work that must
// leave the file it came from alone (an import reads a copy of the chosen
// file). It is named Target + ".part-" and a unique suffix, readable by its
// user only; it is held (locked) while the object lives, so that the next
// start can tell a copy that a crash left behind from one in use, and it
// goes with its journal when the object does. Close every connection to it
// before the object goes.
class TSQLiteWorkCopy {
public:
  // Source empty: a new empty file. Raises ESQLiteException and leaves
  // nothing behind when the copy cannot be made.
  TSQLiteWorkCopy(const std::string& Source, const std::string& Target);
  ~TSQLiteWorkCopy();
  TSQLiteWorkCopy(const TSQLiteWorkCopy&) = delete;
  TSQLiteWorkCopy& operator=(const TSQLiteWorkCopy&) = delete;
  const std::string& Path() const { return FPath; }

private:
  std::string FPath;
  int FHandle = -1;
};

// Removes the work copies (and their journals) beside Target that no
// process holds: those a crash left behind.
void RemoveStaleWorkCopies(const std::string& Target) noexcept;

enum TSQLiteTransactionKind : uint8_t { trDeferred, trImmediate };

// A transaction that is rolled back unless committed: the constructor begins
// it, Commit ends it, and the destructor rolls it back once when it was not
// committed (an exception passing by). A failed rollback never replaces the
// failure that is on its way.
class TSQLiteTransaction {
public:
  explicit TSQLiteTransaction(TSQLiteDB& db, TSQLiteTransactionKind Kind = trDeferred);
  ~TSQLiteTransaction();
  TSQLiteTransaction(const TSQLiteTransaction&) = delete;
  TSQLiteTransaction& operator=(const TSQLiteTransaction&) = delete;
  void Commit();

private:
  TSQLiteDB& Db;
  bool Ended = false;
};

class TSQLiteDBEx : public TSQLiteDB {
public:
  explicit TSQLiteDBEx(const std::string& FileName) : TSQLiteDB(FileName) {}

  // Nested Lock/Unlock pairs on one thread are counted. An Unlock by a
  // thread that holds no lock leaves the lock alone; when nobody holds it,
  // the count goes negative and the next access reports the imbalance.
  void Lock();
  void Unlock() noexcept;
  int32_t LockCount() const { return FLockCount.load(); }

protected:
  void CheckLocked() override;

private:
  std::atomic<int32_t> FLockCount{0};
  std::recursive_mutex FSection;
  std::atomic<std::thread::id> FOwner{};
  int32_t FOwnerDepth = 0;
};
