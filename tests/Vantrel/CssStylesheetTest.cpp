// Style sheets (rule walk, media rules, layers, supports, font faces, cascade
// order and the index) and web fonts: @font-face entries by table and the
// family-name reader against python3-fonttools on the installed fonts and
// on fonts made for the test.
#include "Vantrel/base/Vantrel.FontFamilyName.h"
#include "Vantrel/css/Vantrel.Stylesheet.h"
#include "support/TestSupport.h"

#include "CssDump.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>
#include <filesystem>
#include <sstream>

using csstest::Screen;

namespace {

// The declared width of every selector's rule, in sheet order: "order:width".
std::string Widths(const TVantrelStylesheet& sheet)
{
  // Order is the place in the source and stays with a selector when the list is sorted, so the
  // string shows both the old and the new position.
  std::string r;
  for (const auto& s : sheet.Selectors) {
    const TVantrelPropertyValue& v = s->Style->GetProperty(sidWidth);
    // A rule without a width prints "-". The fraction is cut off, so the sheets in these tests use
    // whole pixels.
    r += (r.empty() ? "" : " ") + std::to_string(s->Order) + ":" +
         (v.Kind == vkLength ? std::to_string(int(v.Length.FValue)) : "-");
  }
  return r;
}

} // namespace

// The rule walk goes on after parts that it doesn't take: @charset and @import add no rule here,
// the unsupported ::marker drops its whole list including a, and the nested & .x rule is skipped
// while the width after it still counts for div.
TEST(CssStylesheet, RulesAndOrder)
{
  TVantrelStylesheet sheet;
  sheet.ParseText("@charset \"utf-8\"; @import url(x.css); h1, h2 { width: 1px } #a { width: 2px } p { width: 3px }"
                  " a, ::marker { width: 9px } div { & .x { width: 8px } width: 4px } .c { width: 5px }",
                  "", false, nullptr, true);
  ASSERT_EQ(sheet.Selectors.size(), 6u);
  // h1 and h2 are two selectors sharing one style, hence six selectors but five styles.
  EXPECT_EQ(sheet.Styles.size(), 5u);
  EXPECT_EQ(sheet.Selectors[0]->Style, sheet.Selectors[1]->Style);
  EXPECT_EQ(sheet.Selectors[1]->Order, sheet.Selectors[0]->Order + 1);
  EXPECT_EQ(Widths(sheet), "0:1 1:1 2:2 3:3 4:4 5:5");
  // Sorting puts #a last, so applying the list from front to back lets the more specific rule win.
  sheet.BuildIndex();
  // Equal specificity keeps source order; higher specificity comes last.
  EXPECT_EQ(Widths(sheet), "0:1 1:1 3:3 4:4 5:5 2:2");
  sheet.BuildIndex(); // rebuilding gives the same
  EXPECT_EQ(Widths(sheet), "0:1 1:1 3:3 4:4 5:5 2:2");

  TVantrelStylesheet index;
  // Each selector is filed once, under its id if it has one, then a class, then its tag. #a.b and
  // div#a go under a, .b.c and div.b under b, div under its tag, and the other three are
  // universal: 2 + 2 + 1 + 3 = 8.
  index.ParseText("#a.b {} .b.c {} div.b {} div {} * {} :hover {} [x] {} div#a {}", "", false, nullptr, true);
  EXPECT_EQ(index.SelectorsById(InternString("a")), nullptr); // no index yet
  index.BuildIndex();
  ASSERT_TRUE(index.Indexed);
  ASSERT_TRUE(index.SelectorsById(InternString("a")));
  EXPECT_EQ(index.SelectorsById(InternString("a"))->size(), 2u);
  EXPECT_EQ(index.SelectorsByClass(InternString("b"))->size(), 2u);
  // .b.c is filed under its first class alone, so c has no list, and a missing list is null rather
  // than empty.
  EXPECT_EQ(index.SelectorsByClass(InternString("c")), nullptr);
  EXPECT_EQ(index.SelectorsByTag(sidDiv)->size(), 1u);
  EXPECT_EQ(index.UniversalSelectors()->size(), 3u);

  // Quirks mode lower-cases class and id names.
  TVantrelStylesheet quirks;
  quirks.ParseText(".Big {}", "", true, nullptr, true);
  EXPECT_EQ(quirks.Selectors[0]->Compound->Items[0]->Value, "big");
}

// Rules inside @media, @layer and a true @supports join the sheet in source order. Those under a
// false or unknown condition, f and h here, leave no selector behind, and @media print; without a
// block adds nothing.
TEST(CssStylesheet, ConditionalRules)
{
  TVantrelStylesheet sheet;
  // The sheet's own media condition is moved into ParseText and becomes the outermost one for its
  // rules.
  auto sheetMedia = std::make_unique<TVantrelMediaQueryListList>();
  sheetMedia->Add(ParseMediaQueryText("screen"));
  sheet.ParseText("a { width: 1px }"
                  "@media (min-width: 500px) { b { width: 2px } @media (max-width: 900px) { c { width: 3px } } }"
                  "@layer base { d { width: 4px } } @layer x, y;"
                  "@supports (display: grid) { e { width: 5px } }"
                  "@supports (foo: bar) { f { width: 6px } }"
                  "@supports not (foo: bar) { g { width: 7px } }"
                  "@media print;"
                  "@unknown { h { width: 8px } }",
                  "", false, std::move(sheetMedia), true);
  ASSERT_EQ(Widths(sheet), "0:1 1:2 2:3 3:4 4:5 5:7");
  // Each @media level adds one list to those around it, so the sizes are 1, 2 and 3, and a rule
  // applies when its lists hold together.
  const TVantrelMediaQueryListList* top = sheet.Selectors[0]->Media;
  const TVantrelMediaQueryListList* outer = sheet.Selectors[1]->Media;
  const TVantrelMediaQueryListList* inner = sheet.Selectors[2]->Media;
  ASSERT_TRUE(top && outer && inner);
  EXPECT_EQ(top->Lists.size(), 1u);
  EXPECT_EQ(outer->Lists.size(), 2u);
  EXPECT_EQ(inner->Lists.size(), 3u);
  EXPECT_EQ(sheet.Selectors[3]->Media, top); // a layer's rules stand in place

  // At 1000 wide min-width 500 holds but max-width 900 fails, so just the inner rule is off.
  // ApplyMedia updates these same objects, so the pointers taken above stay usable.
  sheet.ApplyMedia(Screen(1000, 600));
  EXPECT_TRUE(top->IsActive());
  EXPECT_TRUE(outer->IsActive());
  EXPECT_FALSE(inner->IsActive());
  sheet.ApplyMedia(Screen(800, 600));
  EXPECT_TRUE(inner->IsActive());
  // The check is whether some query changes its result between two screens, not whether the size
  // differs: 800 to 1000 crosses 900 and 800 to 400 crosses 500, but 800 to 700 crosses neither.
  EXPECT_TRUE(sheet.MediaChanged(Screen(800, 600), Screen(1000, 600)));
  EXPECT_FALSE(sheet.MediaChanged(Screen(800, 600), Screen(700, 600)));
  EXPECT_TRUE(sheet.MediaChanged(Screen(800, 600), Screen(400, 600)));

  // Malformed conditions are false, also those that mix and with or without parentheses. A
  // declaration counts as supported if the parser accepts it, so custom properties and values with
  // var() pass.
  const std::pair<std::string, bool> supports[] = {{"(display: grid)", true},
                                                   {"(display: nonsense)", false},
                                                   {"(foo: bar)", false},
                                                   {"not (foo: bar)", true},
                                                   {"selector(:hover)", true},
                                                   {"selector(::marker)", false},
                                                   {"(a: b) and (c: d) or (e: f)", false},
                                                   {"(display: grid) and (color: red)", true},
                                                   {"(display: grid) or (foo: bar)", true},
                                                   {"((display: grid))", true},
                                                   {"()", false},
                                                   {"(--x: 1)", true},
                                                   {"(width: var(--w))", true},
                                                   {"not (display: grid) (x)", false},
                                                   {"", false},
                                                   {"(display: grid) and", false},
                                                   {"foo(display: grid)", false}};
  for (const auto& [cond, want] : supports) {
    TVantrelCssTokenList tokens = TVantrelCssParser::ParseText(cond, cpfNest);
    EXPECT_EQ(EvalSupports(tokens, 0), want) << cond;
  }
  // The innermost condition is true, so the false result comes from the nesting alone.
  std::string deep = std::string(300, '(') + "display: grid" + std::string(300, ')');
  TVantrelCssTokenList deepTokens = TVantrelCssParser::ParseText(deep, cpfNest);
  EXPECT_FALSE(EvalSupports(deepTokens, 0));
}

// An @font-face reaches the registry if the sheet has a target list and the rule has a source: six
// rules give five entries, as NoSource is left out.
TEST(CssStylesheet, FontFaces)
{
  TVantrelFontFaceRegistry registry;
  const std::string rules = "@font-face { font-family: 'My Font'; src: url(a.ttf) format('truetype'), url(b.woff) }"
                            "@font-face { font-family: Open Sans; src: local(Arial), url(x.ttf); font-weight: 650; "
                            "font-style: oblique 10deg }"
                            "@font-face { font-family: A; src: url(\"c.ttf\") FORMAT(\"TrueType\"); font-weight: 1001 }"
                            "@font-face { font-family: B; src: url(d.ttf); font-weight: bold }"
                            "@font-face { font-family: C; src: url(e.ttf); font-weight: 0 }"
                            "@font-face { font-family: NoSource }";
  // This sheet has no FontFaces set, so the same rules add nothing; otherwise the count below
  // would be ten.
  TVantrelStylesheet user;
  user.ParseText(rules, "", false, nullptr, true);
  TVantrelStylesheet author;
  // The sheet keeps a bare pointer to the registry's list, so the registry must outlive the
  // parsing.
  author.FontFaces = &registry.Entries;
  author.ParseText(rules, "http://h/css/", false, nullptr, true);
  ASSERT_EQ(registry.Entries.size(), 5u);
  const auto& e0 = *registry.Entries[0];
  EXPECT_EQ(e0.Family, "My Font");
  ASSERT_EQ(e0.Sources.size(), 2u);
  EXPECT_EQ(e0.Sources[0].Url, "a.ttf");
  EXPECT_EQ(e0.Sources[0].Format, "truetype");
  EXPECT_EQ(e0.Sources[1].Url, "b.woff");
  EXPECT_EQ(e0.Sources[1].Format, "");
  EXPECT_EQ(e0.BaseUrl, "http://h/css/");
  EXPECT_EQ(e0.Weight, 400);
  const auto& e1 = *registry.Entries[1];
  EXPECT_EQ(e1.Family, "Open Sans");
  // local(Arial) is passed over, leaving the url() as the one source.
  ASSERT_EQ(e1.Sources.size(), 1u);
  EXPECT_EQ(e1.Sources[0].Url, "x.ttf");
  EXPECT_EQ(e1.Weight, 650);
  // An oblique style counts as italic, and its angle doesn't matter here.
  EXPECT_TRUE(e1.Italic);
  // A weight outside the range, 1001 here and 0 in the last entry, falls back to 400.
  EXPECT_EQ(registry.Entries[2]->Weight, 400);
  EXPECT_EQ(registry.Entries[2]->Sources[0].Format, "truetype");
  EXPECT_EQ(registry.Entries[3]->Weight, 700);
  EXPECT_EQ(registry.Entries[4]->Weight, 400);
  // Quotes are removed just as a matching pair; mixed quotes or a single one leave the text as it
  // is.
  EXPECT_EQ(Unquote("'a'"), "a");
  EXPECT_EQ(Unquote("'a\""), "'a\"");
  EXPECT_EQ(Unquote("'"), "'");
}

TEST(CssStylesheet, FontWeightIgnoresTheLocale)
{
  // A whole-number weight reads the same under a locale with a decimal comma.
  const char* old = std::setlocale(LC_ALL, nullptr);
  // Copied at once, because a later setlocale call may overwrite the string it returned.
  const std::string saved = old ? old : "C";
  const bool haveLocale = std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr;
  MRV_REQUIRE(haveLocale, "the de_DE.UTF-8 locale (locales-all)");
  // 650.5 rounds to 651. A reader that followed the locale would stop at the point and get 650.
  TVantrelCssTokenList block = TVantrelCssParser::ParseText("font-family: A; src: url(a); font-weight: 650.5", cpfNest);
  auto entry = ParseFontFace(block, "");
  TVantrelCssTokenList block2 = TVantrelCssParser::ParseText("font-family: A; src: url(a); font-weight: 300", cpfNest);
  auto entry2 = ParseFontFace(block2, "");
  // Restored before the assertions, since a failing ASSERT returns at once and would leave the
  // German locale to later tests.
  std::setlocale(LC_ALL, saved.c_str());
  ASSERT_TRUE(entry && entry2);
  EXPECT_EQ(entry->Weight, 651);
  EXPECT_EQ(entry2->Weight, 300);
}

TEST(CssStylesheet, ReadFontFamilyNameBounds)
{
  // One byte short of the 12-byte header that a font file starts with, so no field may be read.
  const uint8_t eleven[11] = {0, 1, 0, 0, 0, 1, 0, 0, 0, 0, 0};
  EXPECT_EQ(ReadFontFamilyName(eleven, sizeof eleven), "");
  // A table directory that claims more tables than the data holds, and a name
  // table offset far beyond the data.
  std::vector<uint8_t> bad = {0,   1,   0, 0, 0xFF, 0xFF, 0,    0,    0,    0,    0, 0, 'n', 'a',
                              'm', 'e', 0, 0, 0,    0,    0xFF, 0xFF, 0xFF, 0xF0, 0, 0, 0,   10};
  EXPECT_EQ(ReadFontFamilyName(bad.data(), bad.size()), "");
  EXPECT_EQ(ReadFontFamilyName(nullptr, 0), "");
}

// The script writes its fonts into dir and prints one line per font, the path, a tab and the
// expected family name, with #end as the last line.
TEST(CssStylesheet, FamilyNamesAgreeWithFonttools)
{
  // Fonts made for the test (Cyrillic, CJK, astral, Mac Roman only, both
  // records in either order, truncated) and every font file of the installed
  // font packages.
  const std::string dir = mrvtest::TempDir();
  std::string out;
  int rc = mrvtest::Run({mrvtest::Python(), mrvtest::SourceDir() + "/tests/Vantrel/css_fontnames.py", dir}, &out);
  // The end mark shows that the list is complete; a script that stopped halfway must not count as
  // a shorter list.
  MRV_REQUIRE(rc == 0 && out.find("#end") != std::string::npos, "python3-fonttools (Debian's python3)");
  std::istringstream lines(out);
  std::string line;
  int compared = 0;
  while (std::getline(lines, line)) {
    if (line == "#end")
      break;
    // The split is at the first tab, so a tab inside the family name would stay part of the name.
    const size_t tab = line.find('\t');
    ASSERT_NE(tab, std::string::npos) << line;
    const std::string path = line.substr(0, tab), want = line.substr(tab + 1);
    const std::string data = mrvtest::ReadFile(path);
    EXPECT_EQ(ReadFontFamilyName(reinterpret_cast<const uint8_t*>(data.data()), data.size()), want) << path;
    ++compared;
  }
  // Guards against passing on an empty or nearly empty list, where the loop would compare next to
  // nothing.
  EXPECT_GT(compared, 8);
}
