/*
 * Exercises the SQLite wrapper through small subclasses that create a table T: statements, error
 * texts, dates, transactions, collations, backup, restore, and the variant that demands a lock. A
 * statement goes through Prepare, the binds, Step or ExecPrepared, and CloseStatement, and a
 * connection holds one such statement at a time. Several results are compared with an outside
 * program, the sqlite3 shell or sort, instead of fixed texts. Databases live in memory or in
 * temporary directories.
 */
#include "General/General.SQLiteDB.h"

#include "support/TestSupport.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <locale.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Collation and case mapping follow the user's locale; these tests pin it.
const bool g_LocaleSet = [] {
  // LC_ALL overrides the single categories, so it has to go or the two settings below would have
  // no effect. This runs while the globals are initialized, before the tests start.
  unsetenv("LC_ALL");
  setenv("LC_COLLATE", "en_US.UTF-8", 1);
  setenv("LC_CTYPE", "en_US.UTF-8", 1);
  return true;
}();

// The constructor calls InitSchema itself, because a virtual call made while the base class is
// being constructed would not reach this override.
class TTestDB : public TSQLiteDB {
public:
  explicit TTestDB(const std::string& name) : TSQLiteDB(name) { InitSchema(); }
  // Is 1 after construction; the restore test uses it to see that the schema step runs again.
  int SchemaRuns = 0;

protected:
  void InitSchema() override
  {
    ++SchemaRuns;
    // IF NOT EXISTS is needed because the step also runs on existing files and after a restore.
    // The constraints give the tests their failures: a duplicate or a text in A, a NULL in B, and
    // a zero or negative C.
    Exec("CREATE TABLE IF NOT EXISTS T (A INTEGER PRIMARY KEY, B NOT NULL, C CHECK (C > 0), D)");
  }
};

// Creates its schema with or without taking the lock. Without it, even the object's own
// constructor must be refused.
class TLockedDB : public TSQLiteDBEx {
public:
  // InitSchema is called in the body, after FLockInSchema has been set, since the override reads
  // that field.
  TLockedDB(const std::string& name, bool lockInSchema) : TSQLiteDBEx(name), FLockInSchema(lockInSchema)
  {
    InitSchema();
  }

protected:
  void InitSchema() override
  {
    if (FLockInSchema)
      Lock();
    try {
      Exec("CREATE TABLE IF NOT EXISTS T (A INTEGER)");
    } catch (...) {
      // Releases the lock before the error goes on, so that each Lock is matched on the failing
      // path too.
      if (FLockInSchema)
        Unlock();
      throw;
    }
    if (FLockInSchema)
      Unlock();
  }
  bool FLockInSchema;
};

using mrvtest::ErrorOf;

// Reads the database through a separate process, so a copy is judged by another program than the
// wrapper that wrote it. The exit status is handed out only when rc is not null.
std::string Sqlite3(const std::string& db, const std::string& sql, int* rc = nullptr)
{
  std::string out;
  const int r = mrvtest::Run({"sqlite3", "-batch", db, sql}, &out);
  if (rc)
    *rc = r;
  return out;
}

} // namespace

TEST(SQLiteDB, ResultCodeTexts)
{
  const std::pair<int, const char*> cases[] = {{0, "Successful result"},
                                               {1, "SQL error or missing database"},
                                               {5, "The database file is locked"},
                                               {11, "The database disk image is malformed"},
                                               {14, "Unable to open the database file"},
                                               {19, "Abort due to constraint violation"},
                                               {20, "Data type mismatch"},
                                               {21, "Library used incorrectly"},
                                               {23, "Authorization denied"},
                                               {25, "column index out of range"},
                                               {26, "file is not a database"},
                                               {100, "sqlite_step() has another row ready"},
                                               {101, "sqlite_step() has finished executing"},
                                               {-3, "Unknown DB error (-3)"}};
  // Codes 0, 100 and 101 are no failures but have texts as well; -3 shows the fallback that names
  // an unknown number.
  for (const auto& [code, text] : cases)
    EXPECT_EQ(ResultCodeText(code), text) << code;
}

// The sqlite3 shell reports the engine's result code as its exit status and
// the engine's message on standard error; the wrapper's text must be the
// description of that code followed by that message.
TEST(SQLiteDB, ErrorTextsAgreeWithTheShell)
{
  if (mrvtest::FindProgram("sqlite3").empty())
    MRV_REQUIRE(false, "the sqlite3 shell");
  const std::string path = mrvtest::TempDir() + "/errors.db";
  TTestDB db(path);
  // Puts 1 into A so that the second statement below is a duplicate.
  db.Exec("INSERT INTO T VALUES (1, 1, 1, NULL)");
  const char* statements[] = {
      "SELEC 1",
      "INSERT INTO T VALUES (1, 1, 1, NULL)",
      "INSERT INTO T VALUES ('x', 1, 1, NULL)",
      "INSERT INTO T VALUES (5, NULL, 1, NULL)",
      "INSERT INTO T VALUES (6, 1, -1, NULL)",
      "SELECT * FROM NOPE",
  };
  for (const char* sql : statements) {
    std::string shellErr;
    // The path and the SQL reach sh as $0 and $1 and need no quoting of their own. The order of
    // the redirections matters: standard error is first pointed at the captured output, then
    // standard output is thrown away. The other way round both would be lost.
    const int rc =
        mrvtest::Run({"sh", "-c", "sqlite3 -batch -bail \"$0\" \"$1\" 2>&1 >/dev/null", path, sql}, &shellErr);
    ASSERT_NE(rc, 0) << sql;
    // "Error: stepping, MESSAGE (19)" or "Error: in prepare, MESSAGE"
    std::string msg = shellErr.substr(0, shellErr.find('\n'));
    // Drops everything up to the first comma and blank, so "Error: stepping, UNIQUE constraint
    // failed: T.A (19)" keeps "UNIQUE constraint failed: T.A (19)".
    msg = msg.substr(msg.find(", ") + 2);
    const std::string suffix = " (" + std::to_string(rc) + ")";
    // Only errors from stepping carry the code at the end, so it is cut off only if it is there
    // and equals the exit status.
    if (msg.size() > suffix.size() && msg.compare(msg.size() - suffix.size(), suffix.size(), suffix) == 0)
      msg.resize(msg.size() - suffix.size());
    const std::string expected = ResultCodeText(rc) + ": " + msg;
    EXPECT_EQ(ErrorOf([&] { db.Exec(sql); }), expected) << sql;
    // The prepared path reports the same text from ExecPrepared.
    const std::string viaPrepare = ErrorOf([&] {
      // A syntax error or a missing table is raised here, a broken constraint by ExecPrepared;
      // both must give the same text as Exec.
      db.Prepare(sql);
      db.ExecPrepared();
    });
    // Stands outside ErrorOf, so it must not raise the error of ExecPrepared a second time.
    db.CloseStatement();
    EXPECT_EQ(viaPrepare, expected) << sql;
  }
}

TEST(SQLiteDB, FailedStepIsRaisedByCloseStatement)
{
  TTestDB db(":memory:");
  db.Exec("INSERT INTO T VALUES (1, 1, 1, NULL)");
  db.Prepare("INSERT INTO T VALUES (1, 2, 2, NULL)");
  // False here does not mean that the rows ran out: Step returns it for a failure too, and the
  // reason comes from CloseStatement. Code that loops on Step learns of an error only by closing.
  EXPECT_FALSE(db.Step());
  EXPECT_EQ(ErrorOf([&] {
              db.CloseStatement();
            }).rfind("Abort due to constraint violation: UNIQUE constraint failed: T.A", 0),
            0u);
  // The statement is gone although closing it raised.
  EXPECT_FALSE(db.HasStatement());
  // Finalizing no statement succeeds.
  EXPECT_NO_THROW(db.CloseStatement());
}

TEST(SQLiteDB, FailedExecutionLeavesTheStatementReusable)
{
  TTestDB db(":memory:");
  db.Exec("INSERT INTO T VALUES (1, 1, 1, NULL)");
  db.Prepare("INSERT INTO T (A, B, C) VALUES (:A, :B, 1)");
  db.BindInt("A", 1);
  db.BindText("B", "x");
  EXPECT_THROW(db.ExecPrepared(), ESQLiteException);
  // Only A is bound again. B is NOT NULL, so the insert below succeeds only if the text bound
  // before the failure is still in place.
  db.BindInt("A", 2);
  EXPECT_NO_THROW(db.ExecPrepared());
  EXPECT_EQ(db.Changes(), 1);
  db.CloseStatement();
  db.QueryTable("SELECT count(*) FROM T");
  // Cell 0 is the column heading, so the first value is in cell 1.
  EXPECT_EQ(db.TableCell(1), "2");
}

TEST(SQLiteDB, UnknownParameterIsRangeError)
{
  TTestDB db(":memory:");
  db.Prepare("SELECT :A");
  EXPECT_EQ(db.ParamIndex("A"), 1);
  // Parameters count from 1, which leaves 0 free for "not found"; ColumnIndex uses -1 because its
  // first column is 0.
  EXPECT_EQ(db.ParamIndex("NOPE"), 0);
  EXPECT_EQ(ErrorOf([&] { db.BindText("NOPE", "x"); }), "column index out of range");
  db.CloseStatement();
}

TEST(SQLiteDB, BindsAndColumnReads)
{
  TTestDB db(":memory:");
  db.Prepare("INSERT INTO T VALUES (:A, :B, :C, :D)");
  db.BindInt("A", 7);
  db.BindText("B", "");
  db.BindBool("C", true);
  // Zero is a real date, the first day of the TDateTime count, and must be stored as a text and
  // not as NULL.
  db.BindDateTime("D", 0);
  db.ExecPrepared();
  db.BindInt("A", 8);
  db.BindText("B", "ä");
  db.BindBool("C", false); // refused by the CHECK constraint
  db.BindNull("D");
  EXPECT_THROW(db.ExecPrepared(), ESQLiteException);
  db.CloseStatement();

  db.Prepare("SELECT A AS Num, B, typeof(B) AS TB, C, D, typeof(D) AS TD FROM T");
  ASSERT_TRUE(db.Step());
  EXPECT_EQ(db.ColumnInt("num"), 7); // names ignore case
  EXPECT_EQ(db.ColumnText("B"), "");
  EXPECT_EQ(db.ColumnText("TB"), "text"); // an empty text is not NULL
  EXPECT_EQ(db.ColumnInt("C"), 1);
  EXPECT_TRUE(db.ColumnBool("C"));
  EXPECT_EQ(db.ColumnText("D"), "1899-12-30 00:00:00");
  EXPECT_EQ(db.ColumnDateTime("D"), 0.0);
  // A column the result lacks reads like NULL.
  EXPECT_EQ(db.ColumnIndex("MISSING"), -1);
  EXPECT_TRUE(db.ColumnIsNull("MISSING"));
  EXPECT_EQ(db.ColumnText("MISSING"), "");
  EXPECT_EQ(db.ColumnInt("MISSING"), 0);
  EXPECT_FALSE(db.ColumnBool("MISSING"));
  EXPECT_EQ(db.ColumnDateTime("MISSING"), 0.0);
  EXPECT_FALSE(db.Step());
  db.CloseStatement();
  // Column names belong to the open statement and vanish with it.
  EXPECT_TRUE(db.ColumnNames().empty());
}

TEST(SQLiteDB, DateTexts)
{
  struct Case {
    const char* Text;
    TDateTime Value;
  };
  const Case cases[] = {
      {"2026-03-07 14:05:09", EncodeDate(2026, 3, 7) + EncodeTime(14, 5, 9)},
      {"2026-03-07", EncodeDate(2026, 3, 7)},
      {"1899-12-30 00:00:00", 0},
      {"1899-12-29 12:00:00", -1.5},
      {"2024-02-29/23.59.59", EncodeDate(2024, 2, 29) + EncodeTime(23, 59, 59)}, // separators are not examined
      {"0", 0},
      {"", 0},
      {"2026-03-07 14:05", 0},
  };
  // Texts of ten characters are read as a date and those of nineteen as date and time; the other
  // lengths here give 0 without an error. Before day zero the time counts away from zero:
  // 1899-12-29 is -1, and noon makes it -1.5, not -0.5.
  for (const auto& c : cases)
    EXPECT_DOUBLE_EQ(ParseDbDate(c.Text), c.Value) << c.Text;
  const char* bad[] = {"2026-02-30", "2026-13-01 00:00:00", "2026-03-07 24:00:00",
                       "abcd-ef-gh", "2026-03-07 1x:00:00", "2026-+3-07"};
  // These have a valid length but impossible or non-numeric parts, so they raise instead of giving
  // 0. A sign such as in "+3" does not count as a digit.
  for (const char* t : bad)
    EXPECT_THROW(ParseDbDate(t), ESQLiteDateError) << t;
  EXPECT_EQ(FormatDbDate(EncodeDate(2026, 3, 7) + EncodeTime(14, 5, 9), true), "2026-03-07 14:05:09");
  EXPECT_EQ(FormatDbDate(EncodeDate(2026, 3, 7) + EncodeTime(14, 5, 9), false), "2026-03-07");
  EXPECT_EQ(FormatDbDate(0, true), "1899-12-30 00:00:00");
}

TEST(SQLiteDB, UserVersionAndQueryTable)
{
  TTestDB db(mrvtest::TempDir() + "/uv.db");
  EXPECT_EQ(db.GetUserVersion(), 0);
  db.SetUserVersion(42);
  EXPECT_EQ(db.GetUserVersion(), 42);
  db.QueryTable("SELECT 1 AS X, NULL AS Y UNION ALL SELECT 'a', 'b'");
  EXPECT_EQ(db.TableRows(), 2);
  EXPECT_EQ(db.TableColumns(), 2);
  // Cells lie row after row with the headings first, so with two columns the value in data row 2,
  // column 0 is cell 4, "a". TableRows leaves the headings out, and NULL reads as an empty text.
  const char* cells[] = {"X", "Y", "1", "", "a", "b"};
  for (int i = 0; i < 6; ++i)
    EXPECT_EQ(db.TableCell(i), cells[i]);
  // One past the last cell gives an empty text and no error.
  EXPECT_EQ(db.TableCell(6), "");
  EXPECT_EQ(ErrorOf([&] { db.QueryTable("SELECT * FROM NOPE"); }),
            "SQL error or missing database: no such table: NOPE");
}

TEST(SQLiteDB, TransactionsAndChanges)
{
  TTestDB db(":memory:");
  db.BeginTransaction();
  EXPECT_TRUE(db.InTransaction());
  db.Exec("INSERT INTO T VALUES (1, 1, 1, NULL); INSERT INTO T VALUES (2, 1, 1, NULL)");
  db.Rollback();
  EXPECT_FALSE(db.InTransaction());
  db.QueryTable("SELECT count(*) FROM T");
  EXPECT_EQ(db.TableCell(1), "0");
  db.BeginTransaction();
  db.Exec("INSERT INTO T VALUES (1, 1, 1, NULL); INSERT INTO T VALUES (2, 1, 1, NULL)");
  db.Commit();
  db.Exec("UPDATE T SET B = 5");
  // Counts the rows of the update alone, not the inserts before it.
  EXPECT_EQ(db.Changes(), 2);
  EXPECT_THROW(db.Commit(), ESQLiteException); // no transaction open
}

TEST(SQLiteDB, TransactionGuardCommitsOrRollsBackOnce)
{
  TTestDB db(":memory:");
  {
    TSQLiteTransaction t(db, trImmediate);
    EXPECT_TRUE(db.InTransaction());
    db.Exec("INSERT INTO T VALUES (1, 1, 1, NULL)");
    // After this the guard has nothing left to do, so the end of the block must neither commit nor
    // roll back again.
    t.Commit();
  }
  EXPECT_FALSE(db.InTransaction());
  // Unwinding rolls back; the failure on its way is the one that arrives.
  EXPECT_EQ(ErrorOf([&] {
              TSQLiteTransaction t(db);
              db.Exec("INSERT INTO T VALUES (2, 1, 1, NULL)");
              // Breaks the CHECK on C, so Commit is never reached and the guard's destructor rolls
              // back. Row 2, inserted without error, has to go as well, which the list "1" below
              // confirms.
              db.Exec("INSERT INTO T VALUES (3, 1, -1, NULL)");
              t.Commit();
            }),
            "Abort due to constraint violation: CHECK constraint failed: C > 0");
  EXPECT_FALSE(db.InTransaction());
  db.QueryTable("SELECT group_concat(A) FROM T");
  EXPECT_EQ(db.TableCell(1), "1");
  // A transaction the engine ended by itself needs no rollback, and asking
  // for one is no error.
  db.BeginTransaction();
  db.Exec("ROLLBACK");
  EXPECT_FALSE(db.InTransaction());
  EXPECT_NO_THROW(db.Rollback());
}

// A real full disk: a small file system of the test's own. The write that
// finds no room raises the engine's "full" with its code, the engine has
// rolled the transaction back, and neither the guard nor a caller's own
// rollback raises again; what was committed before stays, and once there
// is room again the connection writes as before.
TEST(SQLiteDB, AFullDiskRaisesOnceAndLosesNothing)
{
  std::string why;
  const std::string seen = mrvtest::OnSmallDisk(
      256 * 1024,
      [](const std::string& dir) {
        std::string r;
        TTestDB db(dir + "/full.db");
        // Committed before the disk is filled; this is the row that has to survive the three
        // failed writes.
        db.Exec("INSERT INTO T VALUES (1, 'kept', 1, NULL)");
        // Comes after the open and the first insert, which need room themselves.
        mrvtest::FillDisk(dir);
        const std::pair<const char*, std::function<void()>> writes[] = {
            {"guarded",
             [&] {
               TSQLiteTransaction t(db);
               db.Exec("INSERT INTO T VALUES (2, randomblob(50000), 1, NULL)");
               t.Commit();
             }},
            {"caller's rollback",
             [&] {
               db.BeginTransaction();
               try {
                 db.Exec("INSERT INTO T VALUES (3, randomblob(50000), 1, NULL)");
                 db.Commit();
               } catch (...) {
                 // The engine has already ended the transaction here. If this call raised, its
                 // error would replace the one about the full disk.
                 db.Rollback();
                 throw;
               }
             }},
            {"prepared",
             [&] {
               TSQLiteTransaction t(db);
               db.WithStatement("INSERT INTO T VALUES (4, randomblob(50000), 1, NULL)", [&] { db.ExecPrepared(); });
               t.Commit();
             }},
        };
        for (const auto& [name, write] : writes) {
          // These values stay in the report if a write wrongly succeeds, so the final comparison
          // shows it.
          int code = -1;
          std::string text = "(no error)";
          try {
            write();
          } catch (const ESQLiteException& e) {
            code = e.Code();
            text = e.what();
          }
          r += std::string(name) + ": " + std::to_string(code) + " " + text + "; open " +
               std::to_string(db.InTransaction()) + "\n";
        }
        // Makes room again, so the next insert tests that the same connection recovers without
        // being reopened.
        std::filesystem::remove(dir + "/filler");
        db.Exec("INSERT INTO T VALUES (5, 'after', 1, NULL)");
        db.QueryTable("SELECT group_concat(A || '=' || B) FROM T");
        // The outcome leaves as one text, three report lines and then the rows, and is compared
        // once outside the callback.
        return r + db.TableCell(1);
      },
      why);
  MRV_REQUIRE(why.empty(), "a file system of the test's own (" + why + ")");
  const std::string full = " 13 Insertion failed because database is full: database or disk is full; open 0\n";
  EXPECT_EQ(seen, "guarded:" + full + "caller's rollback:" + full + "prepared:" + full + "1=kept,5=after");
}

TEST(SQLiteDB, NewFileIsPrivateToItsUser)
{
  // With this mask an ordinary new file would get 0644, so a result of 0600 must come from the
  // wrapper.
  const mode_t old = umask(022);
  const std::string path = mrvtest::TempDir() + "/private.db";
  {
    TTestDB db(path);
    db.Exec("INSERT INTO T VALUES (1, 1, 1, NULL)");
    db.BackupToFile(path + ".copy", false);
  }
  // Restored before the assertions, as a failing ASSERT returns at once and would leave the
  // changed mask to later tests.
  umask(old);
  for (const std::string& p : {path, path + ".copy"}) {
    struct stat st {};
    ASSERT_EQ(stat(p.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << p;
  }
}

TEST(SQLiteDB, OpenFailureRaises)
{
  const std::string dir = mrvtest::TempDir();
  EXPECT_EQ(ErrorOf([&] { TTestDB db(dir + "/missing/dir/x.db"); }),
            "Unable to open the database file: unable to open database file");
  // A directory exists but cannot be opened as a database. Only the start of the text is compared,
  // so the engine's own wording after it is free to differ.
  EXPECT_EQ(ErrorOf([&] { TTestDB db(dir); }).rfind("Unable to open the database file", 0), 0u);
}

// Closing with a statement still open finalizes it; Prepare over an open
// statement does the same.
TEST(SQLiteDB, OpenStatementsNeverBlockClosing)
{
  const std::string path = mrvtest::TempDir() + "/open.db";
  {
    TTestDB db(path);
    db.Exec("INSERT INTO T VALUES (1, 1, 1, NULL); INSERT INTO T VALUES (2, 1, 1, NULL)");
    db.Prepare("SELECT A FROM T ORDER BY A");
    ASSERT_TRUE(db.Step());
    // Replaces a statement that still has a row pending; the column names below must already be
    // those of the new one.
    db.Prepare("SELECT B, C FROM T");
    EXPECT_EQ(db.ColumnNames(), (std::vector<std::string>{"B", "C"}));
    ASSERT_TRUE(db.Step());
  } // destroyed with a statement open and stepped
  // Nothing holds the file any more: an exclusive transaction succeeds at once.
  TTestDB other(path);
  EXPECT_NO_THROW(other.Exec("BEGIN EXCLUSIVE; COMMIT"));
}

TEST(SQLiteDB, CollationsFollowTheUserLocale)
{
  // newlocale returns zero when the locale is not installed, and then the comparison with sort
  // would say nothing about the wrapper.
  const locale_t probe = newlocale(LC_COLLATE_MASK, "en_US.UTF-8", static_cast<locale_t>(0));
  if (probe)
    freelocale(probe);
  MRV_REQUIRE(probe && !mrvtest::FindProgram("sort").empty(), "the en_US.UTF-8 locale (locales-all)");
  const std::vector<std::string> words = {"zebra",  "Apple", "éclair",  "apple",  "Eclair",
                                          "banana", "Zebra", "Ähnlich", "ahnung", "b"};
  std::string input;
  for (const auto& w : words)
    input += w + "\n";
  std::string sorted;
  // Sorting the same words with the system's sort under the same locale gives the reference order.
  ASSERT_EQ(mrvtest::Run({"env", "LC_ALL=en_US.UTF-8", "sort"}, &sorted, input), 0);

  TTestDB db(":memory:");
  db.Exec("CREATE TABLE W (S TEXT)");
  db.Prepare("INSERT INTO W VALUES (:S)");
  // One prepared statement serves all words: each ExecPrepared leaves it ready for the next bind.
  for (const auto& w : words) {
    db.BindText("S", w);
    db.ExecPrepared();
  }
  db.CloseStatement();
  std::string ours;
  db.Prepare("SELECT S FROM W ORDER BY S COLLATE USER");
  while (db.Step())
    ours += db.ColumnText("S") + "\n";
  db.CloseStatement();
  EXPECT_EQ(ours, sorted);

  // The last two columns compare the same letters. In byte order 'a' is 97 and 'B' is 66, so 'a' <
  // 'B' is false; under the user's collation it is true.
  db.QueryTable("SELECT 'apple' = 'APPLE' COLLATE USERNOCASE, 'Äpfel' = 'äPFEL' COLLATE USERNOCASE,"
                " 'apple' = 'APPLE' COLLATE USER, 'a' < 'B' COLLATE USERNOCASE, 'a' < 'B'");
  const char* expected[] = {"1", "1", "0", "1", "0"};
  // Five headings come first, so the results start at cell 5.
  for (int i = 0; i < 5; ++i)
    EXPECT_EQ(db.TableCell(5 + i), expected[i]) << i;
}

TEST(SQLiteDB, CaseFunctions)
{
  TTestDB db(":memory:");
  struct Case {
    const char *In, *Upper, *Lower;
  };
  const Case cases[] = {{"Grüße, Ωμέγα", "GRÜßE, ΩΜΈΓΑ", "grüße, ωμέγα"},
                        {"abc123", "ABC123", "abc123"},
                        {"", "", ""},
                        {"\xff"
                         "a",
                         "\xEF\xBF\xBD"
                         "A",
                         "\xEF\xBF\xBD"
                         "a"}};
  // The sharp s has no single capital letter and stays as it is. The byte 0xFF is not valid UTF-8
  // and turns into the replacement character, while the letter after it is still converted.
  for (const auto& c : cases) {
    db.Prepare("SELECT uupper(:T) AS U, ulower(:T) AS L");
    db.BindText("T", c.In);
    ASSERT_TRUE(db.Step());
    EXPECT_EQ(db.ColumnText("U"), c.Upper) << c.In;
    EXPECT_EQ(db.ColumnText("L"), c.Lower) << c.In;
    db.CloseStatement();
  }
  // The last sigma becomes the ordinary small letter, not the form used at the end of a word, so
  // each letter is mapped without regard to its neighbours.
  EXPECT_EQ(LowerUserText("ÄÖÜ ΣΑΣ"), "äöü σασ");
  db.QueryTable("SELECT typeof(uupper(NULL)), uupper(NULL) = '', typeof(ulower(NULL))");
  // NULL goes in and an empty text comes out, so a caller cannot use these functions to pass NULL
  // through.
  EXPECT_EQ(db.TableCell(3), "text");
  EXPECT_EQ(db.TableCell(4), "1");
  EXPECT_EQ(db.TableCell(5), "text");
}

TEST(SQLiteDB, BackupCopiesEverything)
{
  const std::string dir = mrvtest::TempDir();
  TTestDB db(dir + "/src.db");
  db.Exec("INSERT INTO T VALUES (1, 'x', 1, NULL); INSERT INTO T VALUES (2, 'y', 2, 'z')");
  for (bool vacuum : {false, true}) {
    const std::string copy = dir + "/copy" + std::to_string(vacuum) + ".db";
    mrvtest::WriteFile(copy, ""); // an existing file is replaced
    db.BackupToFile(copy, vacuum);
    // The shell prints NULL as nothing, hence the open end of the first line.
    EXPECT_EQ(Sqlite3(copy, "SELECT A, B, C, D FROM T ORDER BY A"), "1|x|1|\n2|y|2|z\n");
  }
}

TEST(SQLiteDB, RefusedBackupRaises)
{
  const std::string dir = mrvtest::TempDir();
  TTestDB db(dir + "/src.db");
  db.Exec("INSERT INTO T VALUES (1, 'x', 1, NULL)");
  TTestDB busy(dir + "/busy.db");
  // A second connection holds the target exclusively, so the backup has to report the lock and not
  // wait for ever or claim success.
  busy.Exec("BEGIN EXCLUSIVE; INSERT INTO T VALUES (9, 'q', 1, NULL)");
  EXPECT_EQ(ErrorOf([&] { db.BackupToFile(dir + "/busy.db", false); }).rfind("The database file is locked", 0), 0u);
  busy.Exec("ROLLBACK");
  EXPECT_EQ(
      ErrorOf([&] { db.BackupToFile(dir + "/no/such/dir.db", false); }).rfind("Unable to open the database file", 0),
      0u);
}

namespace {
// Prepares its own statement, so it finalizes whatever statement was open on this connection.
std::string Rows(TSQLiteDB& db)
{
  std::string s;
  db.Prepare("SELECT A, B FROM T ORDER BY A");
  while (db.Step())
    s += db.ColumnText("A") + "=" + db.ColumnText("B") + ";";
  db.CloseStatement();
  return s;
}

// Counts all directory entries, including pipes and links, so a leftover temporary copy changes
// the number.
size_t FilesIn(const std::string& dir)
{
  return static_cast<size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}
} // namespace

TEST(SQLiteDB, RestoreReplacesTheFile)
{
  for (bool inMemory : {false, true}) {
    const std::string dir = mrvtest::TempDir();
    {
      // The inner block closes the source before it is restored from.
      TTestDB src(dir + "/src.db");
      src.Exec("INSERT INTO T VALUES (1, 'new', 1, NULL)");
    }
    TTestDB db(inMemory ? std::string(":memory:") : dir + "/db.db");
    db.Exec("INSERT INTO T VALUES (5, 'old', 1, NULL)");
    db.Prepare("SELECT * FROM T"); // left open: restore finalizes it
    const int runs = db.SchemaRuns;
    db.RestoreFromFile(dir + "/src.db");
    EXPECT_EQ(Rows(db), "1=new;") << inMemory;
    // The schema step has to run on the restored content too, since a restored file may lack
    // tables that the program expects.
    EXPECT_EQ(db.SchemaRuns, runs + 1);
    // The directory holds the source alone for a database in memory, and the source and the
    // database otherwise.
    EXPECT_EQ(FilesIn(dir), inMemory ? 1u : 2u); // no copy left behind
  }
}

TEST(SQLiteDB, RefusedRestoreLeavesTheDatabase)
{
  const std::string dir = mrvtest::TempDir();
  // A database whose schema reads but whose table pages are damaged.
  {
    TTestDB bad(dir + "/damaged.db");
    bad.Exec("CREATE INDEX IB ON T(B)");
    bad.BeginTransaction();
    // Four hundred rows with 80 characters each, plus the index, make the file large enough to
    // damage a page in the middle.
    for (int i = 0; i < 400; ++i)
      bad.Exec("INSERT INTO T VALUES (" + std::to_string(i) + ", hex(randomblob(40)), 1, NULL)");
    bad.Commit();
  }
  std::string bytes = mrvtest::ReadFile(dir + "/damaged.db");
  ASSERT_GT(bytes.size(), 4096u * 6);
  // Overwrites bytes 12288 to 16383 and leaves the start of the file with its header and schema
  // intact, so the file still opens and only a check of the content finds the damage.
  std::fill(bytes.begin() + 4096 * 3, bytes.begin() + 4096 * 4, '\x5a');
  mrvtest::WriteFile(dir + "/damaged.db", bytes);
  mrvtest::WriteFile(dir + "/text.db", std::string(5000, 'x'));
  // A FIFO would block the copy, a device would fill the disk.
  ASSERT_EQ(mkfifo((dir + "/fifo.db").c_str(), 0600), 0);
  // The link shows that the file type is taken from the target, not from the link itself.
  ASSERT_EQ(symlink("/dev/zero", (dir + "/zero.db").c_str()), 0);

  TTestDB db(dir + "/db.db");
  db.Exec("INSERT INTO T VALUES (5, 'old', 1, NULL)");
  const struct {
    std::string File, Error;
  } cases[] = {
      {dir + "/none.db", "Cannot open file \"" + dir + "/none.db\""},
      {dir + "/text.db", "file is not a database"},
      {dir + "/damaged.db", "The database disk image is malformed"},
      {dir + "/fifo.db", "\"" + dir + "/fifo.db\" is not a regular file"},
      {dir + "/zero.db", "\"" + dir + "/zero.db\" is not a regular file"},
  };
  // Taken after the test files exist and the database is open, so any difference later comes from
  // a refused restore.
  const size_t files = FilesIn(dir);
  for (const auto& c : cases) {
    EXPECT_EQ(ErrorOf([&] { db.RestoreFromFile(c.File); }).substr(0, c.Error.size()), c.Error) << c.File;
    // Reading through the same connection shows that it stays usable with its old rows after each
    // refusal.
    EXPECT_EQ(Rows(db), "5=old;") << c.File;
    EXPECT_EQ(FilesIn(dir), files) << c.File;
  }
}

TEST(SQLiteDBEx, AccessRequiresTheLock)
{
  EXPECT_EQ(ErrorOf([] { TLockedDB db(":memory:", false); }), "Database access requires locking");
  TLockedDB db(":memory:", true);
  EXPECT_EQ(ErrorOf([&] { db.Exec("SELECT 1"); }), "Database access requires locking");
  EXPECT_EQ(ErrorOf([&] { db.Prepare("SELECT 1"); }), "Database access requires locking");
  db.Lock();
  // The same thread may lock again; the count goes to 2, and access remains open until the second
  // Unlock.
  db.Lock();
  EXPECT_EQ(db.LockCount(), 2);
  EXPECT_NO_THROW(db.Exec("INSERT INTO T VALUES (1)"));
  db.Unlock();
  EXPECT_NO_THROW(db.QueryTable("SELECT count(*) FROM T"));
  db.Unlock();
  EXPECT_EQ(db.LockCount(), 0);
  // Takes the count below zero. From then on each access reports the imbalance in place of the
  // plain missing lock, which points to the surplus Unlock as the cause.
  db.Unlock(); // more unlocks than locks
  EXPECT_EQ(ErrorOf([&] { db.Exec("SELECT 1"); }), "Database locking is not balanced");
  EXPECT_EQ(ErrorOf([&] { db.Changes(); }), "Database locking is not balanced");
}

TEST(SQLiteDBEx, ThreadsTakeTurns)
{
  TLockedDB db(":memory:", true);
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i) {
        // The threads share one connection and its single statement, so the lock has to cover the
        // whole run from Prepare to CloseStatement. Locking each call alone would let another
        // thread replace the statement in between.
        db.Lock();
        try {
          db.Prepare("INSERT INTO T VALUES (:A)");
          // Gives each insert its own number: thread 3 writes 3000 to 3049. Four threads with 50
          // inserts make the 200 distinct values counted below.
          db.BindInt("A", t * 1000 + i);
          db.ExecPrepared();
          db.CloseStatement();
        } catch (...) {
          // An exception that left the thread's function would end the program, so it is counted
          // here, and the Unlock below still runs.
          ++failures;
        }
        db.Unlock();
      }
    });
  for (auto& th : threads)
    th.join();
  EXPECT_EQ(failures.load(), 0);
  // The main thread needs the lock like the others, even though they have all been joined.
  db.Lock();
  db.QueryTable("SELECT count(DISTINCT A) FROM T");
  EXPECT_EQ(db.TableCell(1), "200");
  db.Unlock();
}
