/*
 * Checks the rules that give a text to hardware addresses by their first three bytes: reading and
 * showing the key, looking an address up, and keeping the list in step with the PARTIAL table. A
 * rule is parsed or built on its own, then handed to the list, which saves it and owns it from
 * then on. Databases live in memory, so each test starts from an empty table. The display style is
 * shared state that the first test has to reset.
 */
#include "Core/Core.Database.h"
#include "Core/Core.Formatter.h"
#include "Core/Core.PartialMatch.h"

#include "support/TestSupport.h"

namespace {

std::unique_ptr<TPartialItem> Rule(uint8_t a, uint8_t b, uint8_t c, const std::string& info)
{
  auto r = std::make_unique<TPartialItem>();
  r->Prefix = {a, b, c};
  r->Info = info;
  return r;
}

} // namespace

TEST(PartialMatch, KeyTexts)
{
  // Letter case and the separator do not matter, and whatever follows the third byte is ignored,
  // so 12:34:56:78 gives 12 34 56.
  const struct {
    const char* Text;
    std::array<uint8_t, 3> Prefix;
  } good[] = {
      {"00:1A:2B", {0x00, 0x1A, 0x2B}}, {"0a:1b:ff", {0x0A, 0x1B, 0xFF}},    {"0A-1B-FF", {0x0A, 0x1B, 0xFF}},
      {"FFxFFxFF", {0xFF, 0xFF, 0xFF}}, {"12:34:56:78", {0x12, 0x34, 0x56}},
  };
  for (const auto& c : good) {
    TPartialItem item;
    item.ParseKey(c.Text);
    EXPECT_EQ(item.Prefix, c.Prefix) << c.Text;
  }
  for (const char* bad : {"0G:1B:FF", "00:1A:2", "00:1A", "", " 0:1A:2B", "00:1A:+B"}) {
    TPartialItem item;
    // A known prefix is set first to show that a refused key leaves the rule untouched, with no
    // half-parsed bytes in it.
    item.Prefix = {1, 2, 3};
    EXPECT_THROW(item.ParseKey(bad), EConvertError) << bad;
    EXPECT_EQ(item.Prefix, (std::array<uint8_t, 3>{1, 2, 3})) << bad;
  }
  EXPECT_EQ(Rule(0x0A, 0x1B, 0xFF, "")->KeyText(), "0A:1B:FF");
  EXPECT_EQ(Rule(0, 0, 0, "")->KeyText(), "00:00:00");

  const char* shown[] = {"0A1BFF", "0A-1B-FF", "0A:1B:FF"};
  for (uint8_t style = 0; style < 3; ++style) {
    // KeyText always has the colon form that the table stores, while ToString follows this style.
    // The setting outlasts the loop, hence DoneFormatter at the end.
    Formatter().MacStyle = style;
    EXPECT_EQ(Rule(0x0A, 0x1B, 0xFF, "")->ToString(), shown[style]);
  }
  DoneFormatter();
}

TEST(PartialMatch, Matching)
{
  TPartialList list;
  std::string info = "stale";
  EXPECT_FALSE(list.MatchPrefix(THWAddr::Parse("00:1A:2B:00:00:01"), info));
  EXPECT_EQ(info, "");

  TDatabase db(":memory:");
  // The same prefix twice, in both letter cases, and a key that is no prefix.
  db.Exec("INSERT INTO PARTIAL VALUES ('00:1a:2b', 'first'), ('00:1A:2B', 'second'), ('AA:BB:CC', 'other'),"
          " ('zz:zz:zz', 'broken')");
  // The result is the number of rows skipped, here the zz key. The two spellings of one prefix
  // differ as text, so the table's unique key admits both and both are loaded; the first one then
  // wins each match.
  EXPECT_EQ(list.LoadFromDb(&db), 1);
  ASSERT_EQ(list.Count(), 3u);
  const struct {
    const char* Mac;
    bool Match;
    const char* Info;
  } cases[] = {
      {"00:1A:2B:00:00:00", true, "first"}, {"00:1A:2B:FF:FF:FF", true, "first"}, {"00:1A:2C:3C:4D:5E", false, ""},
      {"01:1A:2B:3C:4D:5E", false, ""},     {"AA:BB:CC:01:02:03", true, "other"}, {"2B:1A:00:00:00:00", false, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(list.MatchPrefix(THWAddr::Parse(c.Mac), info), c.Match) << c.Mac;
    EXPECT_EQ(info, c.Info) << c.Mac;
  }
}

TEST(PartialMatch, AddAndDelete)
{
  TDatabase db(":memory:");
  TPartialList list;
  TPartialItem& added = list.AddAndSave(Rule(0x00, 0x1A, 0x2B, "office"), &db);
  EXPECT_EQ(added.Info, "office");

  auto dup = Rule(0x00, 0x1A, 0x2B, "again");
  try {
    list.AddAndSave(std::move(dup), &db);
    ADD_FAILURE() << "a duplicate prefix was taken";
  } catch (const ESQLiteException& e) {
    EXPECT_EQ(std::string(e.what()), "Abort due to constraint violation: UNIQUE constraint failed: PARTIAL.HWADDR");
  }
  // std::move only casts. Ownership passes once the insert has succeeded, so after the exception
  // the pointer still holds the rule.
  ASSERT_NE(dup, nullptr); // the caller still owns the refused rule
  EXPECT_EQ(dup->Info, "again");
  EXPECT_EQ(list.Count(), 1u);
  // group_concat folds the table into one value, so a single comparison shows both the stored row
  // and the absence of a second one.
  db.QueryTable("SELECT group_concat(HWADDR || '=' || INFO) FROM PARTIAL");
  EXPECT_EQ(db.TableCell(1), "00:1A:2B=office");
  EXPECT_FALSE(db.HasStatement());

  list.AddAndSave(Rule(0xAA, 0xBB, 0xCC, "lab"), &db);
  list.DeleteAndSave(&list[0], &db);
  ASSERT_EQ(list.Count(), 1u);
  EXPECT_EQ(list[0].Info, "lab");
  db.QueryTable("SELECT group_concat(HWADDR) FROM PARTIAL");
  EXPECT_EQ(db.TableCell(1), "AA:BB:CC");
  // A rule without a row deletes nothing and is no error.
  TPartialItem& loose = *list.begin()->get();
  db.Exec("DELETE FROM PARTIAL");
  EXPECT_NO_THROW(list.DeleteAndSave(&loose, &db));
  EXPECT_EQ(list.Count(), 0u);
}
