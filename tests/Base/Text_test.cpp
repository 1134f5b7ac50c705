#include "Base/Base.Text.h"
#include "Base/Base.Utf8.h"

#include <gtest/gtest.h>

TEST(Text, AsciiHelpers)
{
  EXPECT_EQ(TrimAscii(" \t\r\n a b\x01 \x7F"), "a b\x01 \x7F");
  EXPECT_EQ(TrimAscii("\x1F\x20"), "");
  EXPECT_EQ(LowerAscii("AbC-\xC3\x84Z"), "abc-\xC3\x84z");
  EXPECT_TRUE(SameTextAscii("Content-Length", "content-LENGTH"));
  EXPECT_FALSE(SameTextAscii("abc", "abcd"));
  EXPECT_FALSE(SameTextAscii("\xC3\x84", "\xC3\xA4"));
  const struct {
    char c;
    int v;
  } digits[] = {{'0', 0}, {'9', 9}, {'a', 10}, {'F', 15}, {'g', -1}, {'/', -1}, {':', -1}, {'@', -1}, {'`', -1}};
  for (const auto& d : digits)
    EXPECT_EQ(HexDigitValue(d.c), d.v) << d.c;
  EXPECT_EQ(HtmlEscape("<a href=\"x\">&'"), "&lt;a href=&quot;x&quot;&gt;&amp;'");
  EXPECT_EQ(HtmlEscape("'", true), "&apos;");
  const uint8_t bytes[] = {0x00, 0xAB, 0x7F};
  EXPECT_EQ(BytesToLowerHex(bytes), "00ab7f");
}

TEST(Text, CaseAndNaturalOrder)
{
  EXPECT_EQ(UnicodeLowerCase("\xC3\x84Z\xCE\xA3"), "\xC3\xA4z\xCF\x83");
  EXPECT_EQ(UnicodeLowerCase("A\xFF"
                             "B"),
            "a\xFF"
            "b"); // not text: ASCII only
  EXPECT_LT(CompareNatural("item2", "item10"), 0);
  EXPECT_EQ(CompareNatural("Item2", "item02"), 0);
  EXPECT_GT(CompareNatural("b", "A"), 0);
}

TEST(Utf8, DecodeAtGivesOneReplacementPerBadByte)
{
  // Well-formed sequences of each length, then a stray continuation byte,
  // an overlong form, a surrogate, a value above U+10FFFF and a cut one.
  const std::string text = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\x80\xC0\xAF\xED\xA0\x80\xF4\x90\x80\x80\xE2\x82";
  EXPECT_EQ(Utf8CodePoints(text), std::u32string(U"a\u00E9\u20AC\U0001F600") + std::u32string(12, U'\xFFFD'));
  uint32_t cp = 0;
  size_t len = 0;
  EXPECT_TRUE(Utf8DecodeAt(text, 6, cp, len));
  EXPECT_EQ(cp, 0x1F600u);
  EXPECT_EQ(len, 4u);
  EXPECT_FALSE(Utf8DecodeAt(text, 10, cp, len));
  EXPECT_EQ(len, 1u);
}

// A comment from outside keeps its lines, tabs and spaces; what could hide,
// reorder or break what is shown around it does not stay.
TEST(Utf8, ForeignCommentsKeepTheirLines)
{
  const struct {
    std::string In, Out;
  } cases[] = {
      {"two  spaces\tand a tab ", "two  spaces\tand a tab "},
      {"l1\r\nl2\rl3\nl4", "l1\nl2\nl3\nl4"},
      {std::string("nul\0bell\x07"
                   "esc\x1B",
                   13),
       "nul bell esc "},
      {"c1\xC2\x85"
       "del\x7F"
       "ls\xE2\x80\xA8",
       "c1 del ls "},
      {"bidi\xE2\x80\xAE"
       "fdp\xEF\xBB\xBF",
       "bidifdp"},
      {"bad\xFF\xC3(", "bad\xEF\xBF\xBD\xEF\xBF\xBD("},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CleanForeignText(c.In, 100, ftComment), c.Out) << c.In;
    EXPECT_EQ(IsCleanForeignText(c.In, 100, ftComment), c.In == c.Out) << c.In;
  }
  // Cut before the character that would not fit whole.
  EXPECT_EQ(CleanForeignText("ab\xE2\x82\xAC", 4, ftComment), "ab");
  EXPECT_FALSE(IsCleanForeignText("abcde", 4, ftComment));
}
