/*
 * Checks the UTF-8 helpers, the text-break tables and the HTML entity tables with fixed examples
 * and against two outside references, the system's Unicode data file and Python's html module.
 * Positions in the UTF-8 helpers are 1-based byte indexes, so one past the end is the size plus
 * one. The helpers move such a position through a string and DecodeAll repeats that step over a
 * whole text. The two reference tests parse text line by line and need the data package and
 * python3 on the machine.
 */
#include "Vantrel/base/Vantrel.Unicode.h"
#include "Vantrel/html/Vantrel.HtmlEntities.h"

#include "support/TestSupport.h"

#include <fstream>
#include <set>
#include <sstream>
#include <vector>

namespace {
// Decodes the whole text and returns the code points.
std::vector<uint32_t> DecodeAll(const std::string& s)
{
  std::vector<uint32_t> out;
  int32_t pos = 1;
  // Position size() is still the last byte, hence <=. A decode step has to move the position even
  // on bad bytes, or this loop would not end.
  while (pos <= static_cast<int32_t>(s.size()))
    out.push_back(Utf8NextCodePoint(s, pos));
  return out;
}
} // namespace

TEST(VantrelUnicode, DecodesOneReplacementPerMaximalIllFormedSubpart)
{
  // A lead byte that the next byte cannot continue is replaced alone, and the leftover
  // continuation bytes follow one by one: E0 80 80 gives three replacements. A valid beginning
  // that is merely cut off, such as E2 82, gives one for the whole piece.
  struct Case {
    std::string Bytes;
    std::vector<uint32_t> Cps;
  } cases[] = {
      {"\xC0\x80", {0xFFFD, 0xFFFD}},
      {"\xE0\x80\x80", {0xFFFD, 0xFFFD, 0xFFFD}},
      {"\xED\xA0\x80", {0xFFFD, 0xFFFD, 0xFFFD}},
      {"\xF4\x90\x80\x80", {0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD}},
      {"\xE2\x82", {0xFFFD}},
      {"\xE2\x82\xAC\xF0\x9F\x98\x80"
       "a",
       {0x20AC, 0x1F600, 'a'}},
      {"\xF0\x9F\x98"
       "a",
       {0xFFFD, 'a'}},
      {"\xFF\xFE", {0xFFFD, 0xFFFD}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(DecodeAll(c.Bytes), c.Cps);

  // The same rule seen through the position: E0 80 80 advances by one byte, while the truncated E2
  // 82 is passed over in one step.
  int32_t pos = 1;
  EXPECT_EQ(Utf8NextCodePoint("\xE0\x80\x80", pos), 0xFFFDu);
  EXPECT_EQ(pos, 2);
  pos = 1;
  EXPECT_EQ(Utf8NextCodePoint("\xE2\x82", pos), 0xFFFDu);
  EXPECT_EQ(pos, 3);
  // Past the end the result is 0 and the position stays put. U+0000 also decodes to 0, so a caller
  // has to tell the end by the position.
  pos = 4;
  EXPECT_EQ(Utf8NextCodePoint("abc", pos), 0u);
  EXPECT_EQ(pos, 4);

  const std::string s = "a\xE2\x82\xAC"
                        "b";
  // The euro sign fills bytes 2 to 4, so stepping back from "b" at 5 lands on its lead byte at 2.
  // At position 1 there is nothing before, and the position stays.
  pos = 5;
  Utf8PrevCharStart(s, pos);
  EXPECT_EQ(pos, 2);
  Utf8PrevCharStart(s, pos);
  EXPECT_EQ(pos, 1);
  Utf8PrevCharStart(s, pos);
  EXPECT_EQ(pos, 1);
}

TEST(VantrelUnicode, AppendSanitizeAndUtf16Units)
{
  std::string t;
  // A surrogate and a value above 0x10FFFF append nothing, not even a replacement character.
  AppendUtf8(t, 0xD800);
  AppendUtf8(t, 0x110000);
  EXPECT_EQ(t, "");
  AppendUtf8(t, 0x10FFFF);
  EXPECT_EQ(t, "\xF4\x8F\xBF\xBF");
  // Every encodable code point round-trips.
  for (uint32_t cp = 0; cp <= 0x10FFFF; cp += (cp < 0x20000 ? 1 : 97)) {
    // Surrogates have no encoding, so there would be nothing to read back.
    if (cp >= 0xD800 && cp <= 0xDFFF)
      continue;
    std::string e;
    AppendUtf8(e, cp);
    int32_t pos = 1;
    ASSERT_EQ(Utf8NextCodePoint(e, pos), cp);
    ASSERT_EQ(pos, static_cast<int32_t>(e.size()) + 1);
  }

  // A genuine U+FFFD in the input must survive unchanged and not be taken for an error.
  const std::string real = "x\xEF\xBF\xBDy";
  const std::string same = SanitizeUtf8(real);
  EXPECT_EQ(same, real);
  EXPECT_EQ(SanitizeUtf8("a\xC0\x80z\xE2\x82"), "a\xEF\xBF\xBD\xEF\xBF\xBDz\xEF\xBF\xBD");

  // The four-byte character counts as two UTF-16 units. Advancing by one unit cannot stop inside
  // it and lands on 5; three units also take in the "z" and end at 6.
  const std::string four = "\xF0\x9F\x98\x80z";
  EXPECT_EQ(AdvanceUtf16Units(four, 1, 1), 5);
  EXPECT_EQ(AdvanceUtf16Units(four, 1, 3), 6);
}

TEST(VantrelUnicode, GraphemeBoundariesAndHangul)
{
  EXPECT_EQ(NextGraphemeBoundary("e\xCC\x81x", 1), 4);
  EXPECT_EQ(NextGraphemeBoundary("\r\nx", 1), 3);
  // Three regional indicators of four bytes each: the first two pair up as a flag, so the boundary
  // is at 1 + 8 = 9.
  const std::string ri = "\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA\xF0\x9F\x87\xAB";
  EXPECT_EQ(NextGraphemeBoundary(ri, 1), 9);
  // The joiner holds the next character in the cluster: "a" is at 1, the joiner at 2 to 4 and "b"
  // at 5, so the boundary is at 6.
  EXPECT_EQ(NextGraphemeBoundary("a\xE2\x80\x8D"
                                 "bc",
                                 1),
            6);
  EXPECT_EQ(NextGraphemeBoundary("ab", 3), 3);
  EXPECT_TRUE(HangulPairJoins(0x1100, 0xAC00));
  EXPECT_FALSE(HangulPairJoins(0xAC00, 0xAC00));
  EXPECT_TRUE(HangulPairJoins(0xAC01, 0x11A8));
  EXPECT_FALSE(HangulPairJoins('a', 0x11A8));
  EXPECT_EQ(BreakAnywhereClass(0x3000), 1);
  EXPECT_EQ(CjkBreakClass(0x3000), 0);
  EXPECT_EQ(CjkBreakClass('A'), 0);
  EXPECT_EQ(CjkBreakClass(0xAC00), 2);
  EXPECT_EQ(CjkBreakClass(0x4E00), 1);

  // The totals pin down the tables: an entry lost or added by mistake shifts a sum even if no
  // example names it.
  int before = 0, after = 0;
  for (uint32_t cp = 0; cp < 0x20000; ++cp) {
    before += IsNoBreakBefore(cp);
    after += IsNoBreakAfter(cp);
  }
  EXPECT_EQ(before, 103);
  EXPECT_EQ(after, 18);
}

TEST(VantrelUnicode, GraphemeExtendMatchesTheUnicodeDataFile)
{
  const std::string path = "/usr/share/unicode/auxiliary/GraphemeBreakProperty.txt";
  std::ifstream in(path);
  MRV_REQUIRE(in.good(), "the unicode-data package (" + path + ")");
  // Code points that the file does not list stay false, so the comparison below also catches extra
  // entries in the table.
  std::vector<bool> want(0x110000);
  std::string line;
  while (std::getline(in, line)) {
    line = line.substr(0, line.find('#'));
    const auto semi = line.find(';');
    if (semi == std::string::npos)
      continue;
    std::string prop = line.substr(semi + 1);
    prop.erase(0, prop.find_first_not_of(' '));
    prop.erase(prop.find_last_not_of(' ') + 1);
    if (prop != "Extend" && prop != "SpacingMark" && prop != "ZWJ")
      continue;
    const std::string cps = line.substr(0, semi);
    const auto dots = cps.find("..");
    const uint32_t a = std::stoul(cps.substr(0, dots), nullptr, 16);
    const uint32_t b = dots == std::string::npos ? a : std::stoul(cps.substr(dots + 2), nullptr, 16);
    for (uint32_t cp = a; cp <= b; ++cp)
      want[cp] = true;
  }
  size_t count = 0;
  for (uint32_t cp = 0; cp < 0x110000; ++cp) {
    ASSERT_EQ(IsGraphemeExtend(cp), want[cp]) << std::hex << cp;
    count += want[cp];
  }
  // Guards against a file that parses to almost nothing.
  EXPECT_GT(count, 2000u);
  for (uint32_t cp : {0x0300u, 0x0E33u, 0x0EB3u, 0x200Cu, 0x200Du, 0xFF9Eu, 0x1F3FBu, 0xE0020u, 0xE01EFu})
    EXPECT_TRUE(IsGraphemeExtend(cp)) << std::hex << cp;
  // Hangul vowels and final consonants are not extenders; their joining is tested through
  // HangulPairJoins.
  for (uint32_t cp : {0x1160u, 0x11A8u, 0x0600u, 0x61u})
    EXPECT_FALSE(IsGraphemeExtend(cp)) << std::hex << cp;
}

TEST(VantrelHtmlEntities, TableCountsLookupsAndNumericFixUp)
{
  EXPECT_EQ(NamedEntityCount(), 2125);
  EXPECT_EQ(LegacyEntityCount(), 106);
  TVantrelEntityData d;
  ASSERT_TRUE(LookupEntity("amp", d));
  EXPECT_EQ(d.First, 38u);
  EXPECT_EQ(d.Second, 0u);
  // Lookup is case-sensitive and takes the name without its semicolon: "AMP" has an entry of its
  // own, "Amp" has none.
  ASSERT_TRUE(LookupEntity("AMP", d));
  EXPECT_EQ(d.First, 38u);
  EXPECT_FALSE(LookupEntity("Amp", d));
  EXPECT_FALSE(LookupEntity("amp;", d));
  ASSERT_TRUE(LookupEntity("NotNestedGreaterGreater", d));
  EXPECT_EQ(d.First, 10914u);
  EXPECT_EQ(d.Second, 824u);
  EXPECT_TRUE(IsLegacyEntity("amp"));
  EXPECT_TRUE(IsLegacyEntity("yuml"));
  EXPECT_FALSE(IsLegacyEntity("hellip"));
  // 128 to 159 follow the Windows-1252 replacements where one exists, so 129 stays as it is. Zero,
  // surrogates and values above 1114111 become 65533.
  const std::pair<uint32_t, uint32_t> fix[] = {{128, 8364}, {129, 129},         {150, 8211},     {159, 376},
                                               {0, 65533},  {55296, 65533},     {57343, 65533},  {1114112, 65533},
                                               {65, 65},    {1114111, 1114111}, {0xFFFF, 0xFFFF}};
  for (auto [in, out] : fix)
    EXPECT_EQ(FixNumericReference(in), out) << in;
}

TEST(VantrelHtmlEntities, TableMatchesPythonHtml5List)
{
  const std::string py = mrvtest::Python();
  std::string out;
  const int rc = mrvtest::Run({py, "-c",
                               "import html, html.entities as e\n"
                               "for k,v in sorted(e.html5.items()):\n"
                               "  print(k, ' '.join(str(ord(c)) for c in v))\n"
                               "print('#c1', ' '.join(str(ord(html._invalid_charrefs.get(n, chr(n))))\n"
                               "                      for n in range(128, 160)))\n"},
                              &out);
  MRV_REQUIRE(rc == 0, "Debian's python3");
  std::istringstream lines(out);
  std::string line;
  int checked = 0, twoCodePoints = 0, c1 = 0;
  while (std::getline(lines, line)) {
    std::istringstream f(line);
    std::string name;
    uint32_t a = 0, b = 0;
    f >> name;
    if (name == "#c1") {
      // The replacements of numeric references in the C1 range.
      for (uint32_t n = 128; f >> a; ++n, ++c1)
        EXPECT_EQ(FixNumericReference(n), a) << n;
      continue;
    }
    f >> a;
    // On a line with one code point this read fails and b stays 0, which is what Second holds for
    // such an entity.
    f >> b;
    TVantrelEntityData d;
    // Python lists the names that may stand without a semicolon a second time, without it; those
    // are checked against the legacy list.
    if (name.back() == ';') {
      ASSERT_TRUE(LookupEntity(name.substr(0, name.size() - 1), d)) << name;
      EXPECT_EQ(d.First, a) << name;
      EXPECT_EQ(d.Second, b) << name;
      twoCodePoints += b != 0;
    } else {
      EXPECT_TRUE(IsLegacyEntity(name)) << name;
    }
    ++checked;
  }
  EXPECT_EQ(checked, 2125 + 106);
  EXPECT_EQ(twoCodePoints, 93);
  // Shows that the "#c1" line arrived with its 32 values; otherwise its loop could pass without
  // checking anything.
  EXPECT_EQ(c1, 32);
}
