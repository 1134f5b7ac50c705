/*
 * Runs SQL over one SQLite connection and turns the engine's result codes into exceptions. The
 * usual path is Prepare, binds, Step or ExecPrepared, column reads and CloseStatement, all on the
 * single statement in FStmt; QueryTable goes its own way and leaves its result in FTable. Running
 * statements, binding and reading columns pass through CheckLocked, which does nothing in the base
 * class and tests the lock count in TSQLiteDBEx. Restoring a file database checks a copy first,
 * then closes FDb, swaps the file and opens a new connection, on which collations, case functions
 * and busy wait are set up again.
 */
#include "General/General.SQLiteDB.h"

#include "Base/Base.File.h"
#include "Base/Base.Utf8.h"
#include "General/General.SQLiteDB.Linux.h"

#include <sqlite3.h>

#include <charconv>
#include <clocale>
#include <cmath>
#include <cstring>
#include <cwctype>
#include <locale.h>
#include <wchar.h>

namespace {

// ---- UTF-8 <-> code points ------------------------------------------------

// Decodes UTF-8; a byte that does not start a well-formed sequence becomes
// U+FFFD.
std::wstring DecodeUtf8(std::string_view s)
{
  std::wstring out;
  out.reserve(s.size());
  for (char32_t cp : Utf8CodePoints(s))
    out.push_back(static_cast<wchar_t>(cp));
  return out;
}

std::string EncodeUtf8(const std::wstring& w)
{
  std::string out;
  out.reserve(w.size());
  for (wchar_t wc : w)
    AppendUtf8(out, static_cast<uint32_t>(wc));
  return out;
}

// The user's locale for collation and case mapping (LC_ALL, LC_COLLATE,
// LC_CTYPE, LANG as the C library reads them); C.UTF-8 when that locale is
// not installed.
locale_t UserLocale()
{
  // Made once, at the first use, and kept for the life of the process, so a later change of the
  // environment has no effect. The plain "C" locale is the last resort.
  static const locale_t loc = [] {
    locale_t l = newlocale(LC_COLLATE_MASK | LC_CTYPE_MASK, "", static_cast<locale_t>(0));
    if (!l)
      l = newlocale(LC_COLLATE_MASK | LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    if (!l)
      l = newlocale(LC_COLLATE_MASK | LC_CTYPE_MASK, "C", static_cast<locale_t>(0));
    return l;
  }();
  return loc;
}

std::wstring MapCase(std::wstring w, bool upper)
{
  const locale_t loc = UserLocale();
  // Each character maps to exactly one character, so the length stays the same and a letter whose
  // other case needs two characters is not expanded.
  for (wchar_t& c : w)
    c = static_cast<wchar_t>(upper ? towupper_l(static_cast<wint_t>(c), loc) : towlower_l(static_cast<wint_t>(c), loc));
  return w;
}

int CollateUser(void*, int n1, const void* s1, int n2, const void* s2)
{
  // The engine passes byte counts and does not promise a terminating NUL, so the views are built
  // from the counts.
  return CompareUserText({static_cast<const char*>(s1), static_cast<size_t>(n1)},
                         {static_cast<const char*>(s2), static_cast<size_t>(n2)}, false);
}

int CollateUserNoCase(void*, int n1, const void* s1, int n2, const void* s2)
{
  return CompareUserText({static_cast<const char*>(s1), static_cast<size_t>(n1)},
                         {static_cast<const char*>(s2), static_cast<size_t>(n2)}, true);
}

void CaseFunction(sqlite3_context* ctx, sqlite3_value** argv, bool upper)
{
  // The text must be fetched before its length: sqlite3_value_text may convert the value, and
  // sqlite3_value_bytes then counts the converted form. A NULL argument gives a null pointer here
  // and ends as an empty text, not as NULL.
  const auto* t = reinterpret_cast<const char*>(sqlite3_value_text(argv[0]));
  const int n = sqlite3_value_bytes(argv[0]);
  const std::string r =
      t ? (upper ? UpperUserText({t, static_cast<size_t>(n)}) : LowerUserText({t, static_cast<size_t>(n)}))
        : std::string();
  // SQLITE_TRANSIENT makes the engine take its own copy, since r is gone when this function
  // returns.
  sqlite3_result_text(ctx, r.c_str(), static_cast<int>(r.size()), SQLITE_TRANSIENT);
}

void UUpper(sqlite3_context* ctx, int, sqlite3_value** argv)
{
  CaseFunction(ctx, argv, true);
}
void ULower(sqlite3_context* ctx, int, sqlite3_value** argv)
{
  CaseFunction(ctx, argv, false);
}

std::string ConnectionError(int code, sqlite3* db)
{
  std::string text = ResultCodeText(code);
  // The handle can be null when the engine could not even allocate a connection. The engine's
  // message is added only where it says more than the code's own text.
  if (db && text != sqlite3_errmsg(db)) {
    text += ": ";
    text += sqlite3_errmsg(db);
  }
  return text;
}

bool IsMemoryName(const std::string& name)
{
  // Neither name stands for a file the user can see, so OpenConnection creates none beforehand,
  // and RestoreFromFile copies pages into the connection instead of renaming a file.
  return name.empty() || name == ":memory:";
}

} // namespace

// ---- free routines ----------------------------------------------------------

std::string ResultCodeText(int Code)
{
  // Codes not listed here, extended ones included, fall to the engine's own text; 26, for example,
  // becomes "file is not a database".
  switch (Code) {
  case 0:
    return "Successful result";
  case 1:
    return "SQL error or missing database";
  case 2:
    return "An internal logic error in SQLite";
  case 3:
    return "Access permission denied";
  case 4:
    return "Callback routine requested an abort";
  case 5:
    return "The database file is locked";
  case 6:
    return "A table in the database is locked";
  case 7:
    return "A malloc() failed";
  case 8:
    return "Attempt to write a readonly database";
  case 9:
    return "Operation terminated by sqlite_interrupt()";
  case 10:
    return "Disk I/O error occurred";
  case 11:
    return "The database disk image is malformed";
  case 12:
    return "(Internal Only) Table or record not found";
  case 13:
    return "Insertion failed because database is full";
  case 14:
    return "Unable to open the database file";
  case 15:
    return "Database lock protocol error";
  case 16:
    return "(Internal Only) Database table is empty";
  case 17:
    return "The database schema changed";
  case 18:
    return "Too much data for one row of a table";
  case 19:
    return "Abort due to constraint violation";
  case 20:
    return "Data type mismatch";
  case 21:
    return "Library used incorrectly";
  case 22:
    return "Used OS features not supported on host";
  case 23:
    return "Authorization denied";
  case 100:
    return "sqlite_step() has another row ready";
  case 101:
    return "sqlite_step() has finished executing";
  default: {
    // The engine's own description ("file is not a database", ...).
    const char* text = sqlite3_errstr(Code);
    // The engine answers "unknown error" for a code it does not know. That text is dropped in
    // favour of one that keeps the number, so 99 gives "Unknown DB error (99)".
    if (text && *text && std::strcmp(text, "unknown error") != 0)
      return text;
    return "Unknown DB error (" + std::to_string(Code) + ")";
  }
  }
}

std::string FormatDbDate(TDateTime Value, bool WithTime)
{
  return WithTime ? DateTimeToDbText(Value) : DateToDbText(Value);
}

TDateTime ParseDbDate(std::string_view Text)
{
  // "2024-05-17 08:30:00" has 19 characters and "2024-05-17" has 10. Any other length, an empty
  // cell included, reads as 0 and raises nothing.
  if (Text.size() != 19 && Text.size() != 10)
    return 0;
  // The separators are not examined: the pieces stand at fixed places.
  TDateTime result = 0;
  if (!TryDbTextToDateTime(Text, result, false))
    throw ESQLiteDateError("'" + std::string(Text) + "' is not a valid date and time");
  return result;
}

int CompareUserText(std::string_view A, std::string_view B, bool IgnoreCase)
{
  std::wstring a = DecodeUtf8(A), b = DecodeUtf8(B);
  if (IgnoreCase) {
    a = MapCase(std::move(a), false);
    b = MapCase(std::move(b), false);
  }
  // wcscoll_l stops at a NUL; texts with embedded NULs compare piece by piece.
  size_t ia = 0, ib = 0;
  // Each round compares one NUL-free piece of both texts. For "a\0b" and "a\0c" the first pieces
  // are equal, both NULs stand at 1, and the second round starts at 2 and compares "b" with "c",
  // giving -1.
  for (;;) {
    const int r = wcscoll_l(a.c_str() + ia, b.c_str() + ib, UserLocale());
    if (r != 0)
      return r < 0 ? -1 : 1;
    const size_t ea = a.find(L'\0', ia), eb = b.find(L'\0', ib);
    // At least one text has no further piece. If both have ended they are equal; otherwise the one
    // that ended first sorts first, so "a" comes before "a\0b".
    if (ea == std::wstring::npos || eb == std::wstring::npos)
      return ea == eb ? 0 : (ea == std::wstring::npos ? -1 : 1);
    ia = ea + 1;
    ib = eb + 1;
  }
}

std::string UpperUserText(std::string_view Text)
{
  return EncodeUtf8(MapCase(DecodeUtf8(Text), true));
}
std::string LowerUserText(std::string_view Text)
{
  return EncodeUtf8(MapCase(DecodeUtf8(Text), false));
}

// ---- TSQLiteDB --------------------------------------------------------------

// A connection without a schema of its own, used for files being checked.
struct TSQLiteDB::TNoSchema : TSQLiteDB {
  explicit TNoSchema(const std::string& name) : TSQLiteDB(name) {}
  void InitSchema() override {}
};

TSQLiteDB::TSQLiteDB(const std::string& FileName) : FFileName(FileName)
{
  FDb = OpenConnection(FileName);
  // The destructor does not run when a constructor throws, so this guard closes the connection if
  // a registration fails.
  TScopeExit close{[this] { CloseConnection(); }};
  RegisterCollations(FDb);
  RegisterFunctions(FDb);
  close.Dismiss();
}

TSQLiteDB::~TSQLiteDB()
{
  // The statement goes first, because sqlite3_close refuses a connection that still has one. The
  // members, FFunctions among them, are destroyed after this body, so the function objects still
  // exist while the connection closes.
  FinalizeQuietly();
  CloseConnection();
}

bool TSQLiteDB::IsInMemory() const
{
  return IsMemoryName(FFileName);
}

sqlite3* TSQLiteDB::OpenConnection(const std::string& FileName)
{
  // A new file is made readable by its user only before the engine opens
  // it; the engine's journal files take the same mode.
  if (!IsMemoryName(FileName) && !SQLiteFileExists(FileName))
    CreatePrivateFile(FileName);
  sqlite3* db = nullptr;
  const int rc = sqlite3_open(FileName.c_str(), &db);
  if (rc != SQLITE_OK) {
    // A failed open usually still yields a handle. It carries the message and has to be closed, so
    // the text is taken before the close.
    const std::string text = ConnectionError(rc, db);
    sqlite3_close(db);
    throw ESQLiteException(text, rc);
  }
  return db;
}

void TSQLiteDB::RegisterCollations(sqlite3* Db)
{
  int rc = sqlite3_create_collation(Db, "USER", SQLITE_UTF8, nullptr, CollateUser);
  if (rc == SQLITE_OK)
    rc = sqlite3_create_collation(Db, "USERNOCASE", SQLITE_UTF8, nullptr, CollateUserNoCase);
  if (rc != SQLITE_OK)
    throw ESQLiteException(ConnectionError(rc, Db), rc);
}

void TSQLiteDB::RegisterFunctions(sqlite3* Db)
{
  // SQLITE_DETERMINISTIC promises the same result for the same argument, which lets the engine
  // accept the function in an index expression and avoid repeated calls with a constant.
  int rc =
      sqlite3_create_function(Db, "uupper", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr, UUpper, nullptr, nullptr);
  if (rc == SQLITE_OK)
    rc =
        sqlite3_create_function(Db, "ulower", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr, ULower, nullptr, nullptr);
  if (rc != SQLITE_OK)
    throw ESQLiteException(ConnectionError(rc, Db), rc);
}

void TSQLiteDB::FinalizeQuietly() noexcept
{
  // The result of sqlite3_finalize is dropped: it only repeats the error of the last step. The
  // names are cleared along with the statement, or ColumnIndex would go on finding columns of the
  // old one.
  if (FStmt) {
    sqlite3_finalize(FStmt);
    FStmt = nullptr;
  }
  FColumnNames.clear();
}

void TSQLiteDB::CloseConnection() noexcept
{
  if (!FDb)
    return;
  if (sqlite3_close(FDb) != SQLITE_OK)
    sqlite3_close_v2(FDb); // released as soon as whatever holds it is gone
  FDb = nullptr;
  FInTransaction = false;
}

void TSQLiteDB::CheckResult(int Code)
{
  // ROW (100) and DONE (101) are normal outcomes of a step, though they are not zero.
  if (Code == SQLITE_OK || Code == SQLITE_ROW || Code == SQLITE_DONE)
    return;
  RaiseError(Code, FDb ? sqlite3_errmsg(FDb) : nullptr, false);
}

void TSQLiteDB::RaiseError(int Code, const char* Message, bool FreeMessage)
{
  std::string text = ResultCodeText(Code);
  // The engine's own description is not said twice.
  if (Message && text != Message) {
    text += ": ";
    text += Message;
  }
  // Freed only after its text was copied, and before the throw, since the caller gets no chance to
  // do it. FreeMessage is meant for strings that sqlite3_exec or sqlite3_get_table allocated; the
  // text of sqlite3_errmsg belongs to the connection and must not be freed.
  if (Message && FreeMessage)
    sqlite3_free(const_cast<char*>(Message));
  throw ESQLiteException(text, Code);
}

void TSQLiteDB::Exec(const std::string& Sql)
{
  CheckLocked();
  char* err = nullptr;
  // Sql may hold several statements; they run in turn up to the first failure, and result rows are
  // discarded. Without a surrounding transaction, the statements before the failing one stay in
  // effect.
  const int rc = sqlite3_exec(FDb, Sql.c_str(), nullptr, nullptr, &err);
  if (rc != SQLITE_OK) {
    if (err)
      RaiseError(rc, err, true);
    CheckResult(rc);
  }
}

void TSQLiteDB::Prepare(const std::string& Sql)
{
  CheckLocked();
  FinalizeQuietly();
  // Only the first statement in Sql is compiled; the null last argument means the rest goes
  // unnoticed. Text with no statement in it, such as a lone comment, succeeds with FStmt null, and
  // Step then returns false.
  CheckResult(sqlite3_prepare_v2(FDb, Sql.c_str(), -1, &FStmt, nullptr));
  const int n = FStmt ? sqlite3_column_count(FStmt) : 0;
  for (int i = 0; i < n; ++i) {
    const char* name = sqlite3_column_name(FStmt, i);
    FColumnNames.emplace_back(name ? name : "");
  }
}

bool TSQLiteDB::Step()
{
  CheckLocked();
  return FStmt && sqlite3_step(FStmt) == SQLITE_ROW;
}

void TSQLiteDB::ExecPrepared()
{
  CheckLocked();
  // With no statement this always raises, as MISUSE is not among the codes that CheckResult lets
  // pass.
  if (!FStmt)
    CheckResult(SQLITE_MISUSE);
  const int rc = sqlite3_step(FStmt);
  // A row counts as success and is thrown away: the statement is run for its effect, with a single
  // step.
  if (rc != SQLITE_ROW && rc != SQLITE_DONE) {
    // The message is read before the reset, which is a further engine call on the same connection.
    const std::string text = ConnectionError(rc, FDb);
    sqlite3_reset(FStmt); // ready to be bound and run again
    throw ESQLiteException(text, rc);
  }
  // A reset keeps the bound values, so the next run needs new binds only for what changes.
  CheckResult(sqlite3_reset(FStmt));
}

void TSQLiteDB::Reset()
{
  CheckLocked();
  // sqlite3_reset returns the error of the last step again; this is how a failure that Step
  // reported only as false gets raised.
  CheckResult(sqlite3_reset(FStmt));
}

void TSQLiteDB::CloseStatement()
{
  CheckLocked();
  // The members are cleared before the result is checked. CheckResult may throw, and a pointer
  // left in FStmt would then be finalized a second time.
  sqlite3_stmt* s = FStmt;
  FStmt = nullptr;
  FColumnNames.clear();
  CheckResult(sqlite3_finalize(s));
}

int TSQLiteDB::Changes()
{
  CheckLocked();
  return sqlite3_changes(FDb);
}

int TSQLiteDB::ParamIndex(const std::string& Name)
{
  // Name is given without its colon: "id" looks for ":id" in the SQL. Parameters count from 1, so
  // 0 means no such parameter, and a bind at 0 makes the engine return a range error that
  // CheckResult raises.
  return FStmt ? sqlite3_bind_parameter_index(FStmt, (":" + Name).c_str()) : 0;
}

void TSQLiteDB::BindText(const std::string& Name, const std::string& Value)
{
  BindTextAt(ParamIndex(Name), Value);
}
void TSQLiteDB::BindInt(const std::string& Name, int32_t Value)
{
  BindIntAt(ParamIndex(Name), Value);
}
void TSQLiteDB::BindBool(const std::string& Name, bool Value)
{
  BindBoolAt(ParamIndex(Name), Value);
}
void TSQLiteDB::BindDate(const std::string& Name, TDateTime Value)
{
  BindDateAt(ParamIndex(Name), Value);
}
void TSQLiteDB::BindDateTime(const std::string& Name, TDateTime Value)
{
  BindDateTimeAt(ParamIndex(Name), Value);
}
void TSQLiteDB::BindNull(const std::string& Name)
{
  BindNullAt(ParamIndex(Name));
}

void TSQLiteDB::BindTextAt(int Index, const std::string& Value)
{
  CheckLocked();
  // The size is passed explicitly, so embedded NULs are kept, and the engine copies the text, so
  // Value may go away before the statement runs.
  CheckResult(sqlite3_bind_text(FStmt, Index, Value.c_str(), static_cast<int>(Value.size()), SQLITE_TRANSIENT));
}

void TSQLiteDB::BindIntAt(int Index, int32_t Value)
{
  CheckLocked();
  CheckResult(sqlite3_bind_int(FStmt, Index, Value));
}

void TSQLiteDB::BindBoolAt(int Index, bool Value)
{
  BindIntAt(Index, Value ? 1 : 0);
}
void TSQLiteDB::BindDateAt(int Index, TDateTime Value)
{
  // Dates are stored as text: 10 characters here and 19 in BindDateTimeAt, the two lengths that
  // ParseDbDate accepts.
  BindTextAt(Index, FormatDbDate(Value, false));
}
void TSQLiteDB::BindDateTimeAt(int Index, TDateTime Value)
{
  BindTextAt(Index, FormatDbDate(Value, true));
}

void TSQLiteDB::BindNullAt(int Index)
{
  CheckLocked();
  CheckResult(sqlite3_bind_null(FStmt, Index));
}

int TSQLiteDB::ColumnIndex(const std::string& Name) const
{
  // A linear search, with case folded for ASCII letters only.
  for (size_t i = 0; i < FColumnNames.size(); ++i)
    if (sqlite3_stricmp(FColumnNames[i].c_str(), Name.c_str()) == 0)
      return static_cast<int>(i);
  return -1;
}

std::string TSQLiteDB::ColumnTextAt(int Index)
{
  CheckLocked();
  if (!FStmt || Index < 0)
    return {};
  // Text before byte count, as in CaseFunction: reading the text may convert the column and so
  // change its length.
  const auto* t = reinterpret_cast<const char*>(sqlite3_column_text(FStmt, Index));
  if (!t)
    return {};
  return {t, static_cast<size_t>(sqlite3_column_bytes(FStmt, Index))};
}

int32_t TSQLiteDB::ColumnIntAt(int Index)
{
  CheckLocked();
  return FStmt && Index >= 0 ? sqlite3_column_int(FStmt, Index) : 0;
}

bool TSQLiteDB::ColumnBoolAt(int Index)
{
  return ColumnIntAt(Index) != 0;
}

bool TSQLiteDB::ColumnIsNullAt(int Index)
{
  CheckLocked();
  return !FStmt || Index < 0 || sqlite3_column_type(FStmt, Index) == SQLITE_NULL;
}

TDateTime TSQLiteDB::ColumnDateTimeAt(int Index)
{
  if (ColumnIsNullAt(Index))
    return 0;
  return ParseDbDate(ColumnTextAt(Index));
}

TDateTime TSQLiteDB::ColumnDateAt(int Index)
{
  if (ColumnIsNullAt(Index))
    return 0;
  // ParseDbDate also accepts a text with a time; truncating drops the fraction, leaving the whole
  // day.
  return std::trunc(ParseDbDate(ColumnTextAt(Index)));
}

// A name the result does not have becomes index -1, which the indexed readers treat like NULL:
// empty text here, and 0, false or a zero date in the readers below.
std::string TSQLiteDB::ColumnText(const std::string& Name)
{
  return ColumnTextAt(ColumnIndex(Name));
}
int32_t TSQLiteDB::ColumnInt(const std::string& Name)
{
  return ColumnIntAt(ColumnIndex(Name));
}
bool TSQLiteDB::ColumnBool(const std::string& Name)
{
  return ColumnBoolAt(ColumnIndex(Name));
}
bool TSQLiteDB::ColumnIsNull(const std::string& Name)
{
  return ColumnIsNullAt(ColumnIndex(Name));
}
TDateTime TSQLiteDB::ColumnDateTime(const std::string& Name)
{
  return ColumnDateTimeAt(ColumnIndex(Name));
}
TDateTime TSQLiteDB::ColumnDate(const std::string& Name)
{
  return ColumnDateAt(ColumnIndex(Name));
}

bool TSQLiteDB::InTransaction() const
{
  // Both tests are needed. The flag alone would stay set after the engine rolled back by itself,
  // and autocommit alone would also report a transaction begun through a plain Exec.
  return FInTransaction && FDb && sqlite3_get_autocommit(FDb) == 0;
}

void TSQLiteDB::BeginTransaction()
{
  Exec("BEGIN");
  // Set only once BEGIN has succeeded, as Exec raises otherwise.
  FInTransaction = true;
}

void TSQLiteDB::BeginImmediateTransaction()
{
  Exec("BEGIN IMMEDIATE");
  FInTransaction = true;
}

void TSQLiteDB::Commit()
{
  Exec("COMMIT");
  // When COMMIT fails, for instance because the database is busy, this line is not reached. The
  // flag stays set, and the transaction can be committed again or rolled back.
  FInTransaction = false;
}

void TSQLiteDB::Rollback()
{
  CheckLocked();
  // The engine rolls back by itself after a full disk, an I/O error or a
  // lost lock; a second ROLLBACK would only raise "no transaction is active".
  if (FDb && sqlite3_get_autocommit(FDb) != 0) {
    FInTransaction = false;
    return;
  }
  Exec("ROLLBACK");
  FInTransaction = false;
}

int TSQLiteDB::GetUserVersion()
{
  QueryTable("PRAGMA user_version");
  int v = 0;
  // With one column, cell 0 is the column name and cell 1 the value of the first row. An empty
  // cell leaves v at 0. The call overwrites the table of an earlier QueryTable.
  const std::string cell = TableCell(1);
  std::from_chars(cell.data(), cell.data() + cell.size(), v);
  return v;
}

void TSQLiteDB::SetUserVersion(int Version)
{
  Exec("PRAGMA user_version = " + std::to_string(Version));
}

void TSQLiteDB::Vacuum()
{
  Exec("VACUUM");
}

void TSQLiteDB::QueryTable(const std::string& Sql)
{
  CheckLocked();
  // Emptied before the query, so that a failure does not leave the previous result to be read as
  // the new one.
  FTable.clear();
  FTableRows = FTableColumns = 0;
  char** result = nullptr;
  char* err = nullptr;
  int rows = 0, cols = 0;
  const int rc = sqlite3_get_table(FDb, Sql.c_str(), &result, &rows, &cols, &err);
  if (rc != SQLITE_OK) {
    sqlite3_free_table(result);
    if (err)
      RaiseError(rc, err, true);
    CheckResult(rc);
  }
  // One row more than the count, for the column names. Two rows of three columns make 9 cells, and
  // row r, column c stands at r * 3 + c, so row 1, column 2 is cell 5.
  const size_t cells = static_cast<size_t>(rows + 1) * static_cast<size_t>(cols);
  FTable.reserve(cells);
  for (size_t i = 0; i < cells; ++i) {
    FTable.emplace_back(result[i] ? result[i] : "");
  }
  FTableRows = rows;
  FTableColumns = cols;
  sqlite3_free_table(result);
}

std::string TSQLiteDB::TableCell(int Index) const
{
  if (Index < 0 || static_cast<size_t>(Index) >= FTable.size())
    return {};
  return FTable[static_cast<size_t>(Index)];
}

void TSQLiteDB::SetBusyTimeout(int Milliseconds)
{
  FBusyTimeoutMs = Milliseconds;
  // The engine keeps this object's address and hands it to BusyWait. With 0 or less the handler is
  // removed, and a locked database is reported at once.
  CheckResult(sqlite3_busy_handler(FDb, Milliseconds > 0 ? BusyWait : nullptr, this));
}

void TSQLiteDB::CreateTextFunction(const std::string& Name, TSQLiteTextFunction Fn)
{
  // Held on the heap because the engine keeps the raw address; an object stored directly in the
  // vector would move when FFunctions grows.
  auto fn = std::make_unique<TSQLiteTextFunction>(std::move(Fn));
  const auto call = [](sqlite3_context* ctx, int, sqlite3_value** argv) {
    const auto& f = *static_cast<TSQLiteTextFunction*>(sqlite3_user_data(ctx));
    std::optional<std::string_view> arg;
    if (sqlite3_value_type(argv[0]) != SQLITE_NULL) {
      const auto* t = reinterpret_cast<const char*>(sqlite3_value_text(argv[0]));
      arg = std::string_view(t ? t : "", t ? static_cast<size_t>(sqlite3_value_bytes(argv[0])) : 0);
    }
    // An exception must not pass through the engine's C code. It is turned into an SQL error,
    // which fails the running statement with the text of the exception.
    try {
      const std::optional<std::string> r = f(arg);
      if (r)
        sqlite3_result_text(ctx, r->data(), static_cast<int>(r->size()), SQLITE_TRANSIENT);
      else
        sqlite3_result_null(ctx);
    } catch (const std::exception& e) {
      sqlite3_result_error(ctx, e.what(), -1);
    }
  };
  CheckResult(sqlite3_create_function(FDb, Name.c_str(), 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC, fn.get(), call, nullptr,
                                      nullptr));
  // Kept only after the engine has accepted the function; on a failure, fn is destroyed by the
  // exception.
  FFunctions.push_back(std::move(fn));
}

void TSQLiteDB::SetInterruptFlag(const std::atomic<bool>* Flag)
{
  // A nonzero answer makes the engine interrupt the statement. The engine holds the address of the
  // flag, so the flag must live until it is replaced, set to null or the connection is closed.
  int (*stop)(void*) = [](void* f) { return static_cast<const std::atomic<bool>*>(f)->load() ? 1 : 0; };
  // Asked every thousand steps of the engine's program.
  sqlite3_progress_handler(FDb, Flag ? 1000 : 0, Flag ? stop : nullptr, const_cast<std::atomic<bool>*>(Flag));
}

int TSQLiteDB::BusyWait(void* Self, int Count)
{
  auto* db = static_cast<TSQLiteDB*>(Self);
  const auto now = std::chrono::steady_clock::now();
  // The engine counts from 0 for each new wait, so the first call marks its start. With a time-out
  // of 50, later calls sleep a millisecond and ask again until 50 ms have passed; then 0 gives up
  // and the statement fails as busy.
  if (Count == 0)
    db->FBusySince = now;
  if (now - db->FBusySince >= std::chrono::milliseconds(db->FBusyTimeoutMs))
    return 0;
  std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return 1;
}

bool TSQLiteDB::IsReadOnly() const
{
  // The engine answers 1 for read-only, 0 for writable and -1 for an unknown database name, hence
  // the comparison with 1.
  return FDb && sqlite3_db_readonly(FDb, "main") == 1;
}

void TSQLiteDB::BackupToFile(const std::string& FileName, bool Vacuum)
{
  sqlite3* dest = OpenConnection(FileName);
  // Closed on every way out but the successful close at the end.
  TScopeExit close{[&] { sqlite3_close_v2(dest); }};
  auto fail = [&](int rc) { throw ESQLiteException(ConnectionError(rc, dest), rc); };
  // VACUUM below rebuilds the indexes in the copy, and an index that uses USER or USERNOCASE needs
  // these collations on that connection.
  RegisterCollations(dest);
  sqlite3_backup* b = sqlite3_backup_init(dest, "main", FDb, "main");
  if (!b)
    fail(sqlite3_errcode(dest)); // the engine refused to start the copy
  // -1 copies all pages in one call. The finish must follow whatever the step returned, because it
  // releases b; both results are looked at only afterwards.
  const int step = sqlite3_backup_step(b, -1);
  const int finish = sqlite3_backup_finish(b);
  // SQLITE_OK from a step means that pages remain, so the copy is incomplete. It is replaced by
  // SQLITE_ERROR, since code 0 would be reported as "Successful result".
  if (step != SQLITE_DONE)
    fail(step == SQLITE_OK ? SQLITE_ERROR : step);
  if (finish != SQLITE_OK)
    fail(finish);
  if (Vacuum) {
    char* err = nullptr;
    const int rc = sqlite3_exec(dest, "VACUUM", nullptr, nullptr, &err);
    if (rc != SQLITE_OK) {
      std::string text = ResultCodeText(rc);
      if (err) {
        text += ": ";
        text += err;
        sqlite3_free(err);
      }
      throw ESQLiteException(text, rc);
    }
  }
  // This close is checked so that a late failure is reported. If it fails, dest is still open:
  // fail reads its message, and the guard then closes it.
  const int rc = sqlite3_close(dest);
  if (rc != SQLITE_OK)
    fail(rc);
  close.Dismiss();
}

void TSQLiteDB::CheckRestoredFile(TSQLiteDB& Db)
{
  // Counting the schema table forces the engine to read the file's header and schema, so a file
  // that is not a database fails here.
  Db.QueryTable("SELECT count(*) FROM sqlite_master");
  Db.QueryTable("PRAGMA quick_check");
  // A sound database gives the single row "ok"; otherwise cell 1, the first row after the column
  // name, describes the first problem and goes into the message.
  if (Db.TableCell(1) != "ok")
    throw ESQLiteException(ResultCodeText(SQLITE_CORRUPT) + ": " + Db.TableCell(1), SQLITE_CORRUPT);
}

void TSQLiteDB::RestoreInMemory(const std::string& Source)
{
  TNoSchema src(Source);
  CheckRestoredFile(src);
  // An unfinished statement could hold a read transaction on this database, and the engine would
  // then refuse it as the target of a backup.
  FinalizeQuietly();
  sqlite3_backup* b = sqlite3_backup_init(FDb, "main", src.FDb, "main");
  if (!b)
    CheckResult(sqlite3_errcode(FDb));
  const int step = sqlite3_backup_step(b, -1);
  const int finish = sqlite3_backup_finish(b);
  if (step != SQLITE_DONE)
    CheckResult(step == SQLITE_OK ? SQLITE_ERROR : step);
  CheckResult(finish);
  // Runs on the content just copied in, as a subclass does after opening a database.
  InitSchema();
}

void TSQLiteDB::RestoreFromFile(const std::string& FileName)
{
  if (!SQLiteFileExists(FileName))
    throw ESQLiteException("Cannot open file \"" + FileName + "\"");
  // The descriptor is closed again at once; this only tests that the file opens as a regular one.
  // The in-memory path needs it, because it does not go through CopyBeside.
  if (std::string error; !OpenRegularFile(FileName, &error))
    throw ESQLiteException(error);
  if (IsInMemory()) {
    RestoreInMemory(FileName);
    return;
  }
  // The copy is made beside the database so that the final rename stays on
  // one file system and replaces the file in one step.
  const std::string temp = CopyBeside(FileName, FFileName);
  {
    TScopeExit remove{[&] { RemoveCopy(temp); }};
    {
      // The inner block closes the candidate's connection before the copy is renamed.
      TNoSchema candidate(temp);
      CheckRestoredFile(candidate);
    }
    // sqlite3_close would refuse with a statement still open. If it fails all the same, the
    // exception leaves FDb open on the old file, and the guard removes the copy.
    FinalizeQuietly();
    CheckResult(sqlite3_close(FDb));
    FDb = nullptr;
    FInTransaction = false;
    // From here the copy is either renamed or removed by the lines below. An exception earlier in
    // this block removes it and leaves the database file untouched.
    remove.Dismiss();
  }
  const int renameError = ReplaceFile(temp, FFileName);
  if (renameError)
    RemoveCopy(temp);
  // Whether the new file is in place or the old one stays, it is opened again.
  FDb = OpenConnection(FFileName);
  RegisterCollations(FDb);
  RegisterFunctions(FDb);
  // The busy handler went with the old connection, so the stored time-out is applied to the new
  // one.
  if (FBusyTimeoutMs > 0)
    SetBusyTimeout(FBusyTimeoutMs);
  // Reported only after the reopening, so that the object is usable again, on the old file, when
  // the caller catches this.
  if (renameError)
    throw ESQLiteException(SQLiteSystemError("Cannot replace \"" + FFileName + "\"", renameError));
  InitSchema();
}

// ---- TSQLiteTransaction ------------------------------------------------------

TSQLiteTransaction::TSQLiteTransaction(TSQLiteDB& db, TSQLiteTransactionKind Kind) : Db(db)
{
  // If the begin raises, the object never exists and its destructor does not run, so nothing is
  // rolled back that was not begun.
  if (Kind == trImmediate)
    Db.BeginImmediateTransaction();
  else
    Db.BeginTransaction();
}

TSQLiteTransaction::~TSQLiteTransaction()
{
  if (Ended)
    return;
  // An exception leaving a destructor would end the program, so failures of the rollback stop
  // here.
  try {
    Db.Rollback();
  } catch (...) {
    // The failure that ends the transaction is the one to report.
  }
}

void TSQLiteTransaction::Commit()
{
  Db.Commit();
  // Reached only when the commit succeeded; after a failed one, the destructor still rolls back.
  Ended = true;
}

// ---- TSQLiteDBEx ------------------------------------------------------------

void TSQLiteDBEx::Lock()
{
  FSection.lock();
  // FOwnerDepth is a plain integer and is touched only by the thread that holds FSection, hence
  // after the lock. FOwner is atomic because Unlock reads it before knowing who holds the lock.
  if (FOwnerDepth++ == 0)
    FOwner = std::this_thread::get_id();
  ++FLockCount;
}

void TSQLiteDBEx::Unlock() noexcept
{
  const auto me = std::this_thread::get_id();
  const auto owner = FOwner.load();
  // Only the owning thread may unlock a recursive mutex. A call from another thread while the lock
  // is held matches neither branch and changes nothing.
  if (owner == me && FOwnerDepth > 0) {
    --FLockCount;
    // Two nested locks take the depth to 2, and the unlocks to 1 and then 0. The owner is cleared
    // before the mutex is released; done afterwards, it could wipe the id of the next owner.
    if (--FOwnerDepth == 0)
      FOwner = std::thread::id();
    FSection.unlock();
  } else if (owner == std::thread::id()) {
    --FLockCount; // nobody holds the lock: the imbalance shows at the next access
  }
}

void TSQLiteDBEx::CheckLocked()
{
  // Read once, so both tests see the same value. One Unlock too many while nobody holds the lock
  // takes the count from 0 to -1, which the second test reports.
  const int32_t n = FLockCount.load();
  if (n == 0)
    throw ESQLiteException("Database access requires locking");
  if (n < 0)
    throw ESQLiteException("Database locking is not balanced");
}
