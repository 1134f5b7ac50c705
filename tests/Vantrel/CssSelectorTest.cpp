// Selectors: the stored shape of the stated edge cases, then validity and
// specificity of a generated list against python3-cssselect2 and An+B
// against tinycss2.nth (tests/Vantrel/css_selectors.py maps the departures
// by rule).
#include "Vantrel/css/Vantrel.CssSelector.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

namespace {

// Parses with cpfNest so that functions and blocks carry their contents as children. An empty list
// means the selector text was refused. The token list ends with this call, while the selectors
// live on in the caller.
TVantrelCssSelectorList Parse(const std::string& text, int32_t flags = 0, bool caseFold = false)
{
  TVantrelCssTokenList tokens = TVantrelCssParser::ParseText(text, cpfNest);
  return ParseSelectorList(tokens, flags, caseFold);
}

std::string Spec(const TVantrelCssSelector& s)
{
  return std::to_string(s.Specificity.Ids) + "," + std::to_string(s.Specificity.Classes) + "," +
         std::to_string(s.Specificity.Types);
}

// "invalid", or the specificity of every selector of the list.
std::string Check(const std::string& text)
{
  // One bad selector empties the whole list here, since no forgiving flag is passed. "a, b > c"
  // gives "0,0,1 0,0,2", one triple for each selector.
  auto list = Parse(text);
  if (list.empty())
    return "invalid";
  std::string r;
  for (auto& s : list) {
    // Specificity is worked out on request, so this call has to come before Spec reads the fields.
    TVantrelCssSelector::CalcSpecificity(*s);
    r += (r.empty() ? "" : " ") + Spec(*s);
  }
  return r;
}

// Gives item i of the rightmost compound of the first selector, and at() throws if the list or the
// item is not there. The reference points into the list, so with a temporary list it may be used
// only within the same full expression.
const TVantrelAttrSelector& Item(const TVantrelCssSelectorList& list, size_t i = 0)
{
  return *list.at(0)->Compound->Items.at(i);
}

} // namespace

// A selector is stored from right to left: the head is the rightmost compound, and Left leads to
// the one before it. Combinator is the character code of the sign between a compound and its Left,
// so "a > b" has b at the head with 62.
TEST(CssSelector, Structure)
{
  auto ab = Parse("a > b");
  ASSERT_EQ(ab.size(), 1u);
  EXPECT_EQ(ab[0]->Compound->TagId, GetStringId("b"));
  EXPECT_EQ(ab[0]->Combinator, 62);
  ASSERT_TRUE(ab[0]->Left);
  EXPECT_EQ(ab[0]->Left->Compound->TagId, sidA);
  // The leftmost compound also holds 32, the code for a space, so the end of a chain is told by an
  // empty Left and not by Combinator.
  EXPECT_EQ(ab[0]->Left->Combinator, 32);
  EXPECT_FALSE(ab[0]->Left->Left);

  auto chain = Parse("div p + span ~ em");
  ASSERT_EQ(chain.size(), 1u);
  // Read from the right, the codes are 126 for "~", 43 for "+" and 32 for the space.
  EXPECT_EQ(chain[0]->Combinator, 126);
  EXPECT_EQ(chain[0]->Left->Combinator, 43);
  EXPECT_EQ(chain[0]->Left->Left->Combinator, 32);

  // A compound without a type selector gets the universal tag, just as "*" does.
  auto universal = Parse(".x");
  EXPECT_EQ(universal[0]->Compound->TagId, UniversalStringId);
  EXPECT_EQ(universal[0]->Compound->NsId, EmptyStringId);
  EXPECT_EQ(Parse("*")[0]->Compound->TagId, UniversalStringId);
  auto ns = Parse("svg|Rect");
  EXPECT_EQ(ns[0]->Compound->NsId, GetStringId("svg"));
  EXPECT_EQ(ns[0]->Compound->TagId, GetStringId("rect"));

  // Class and id text keeps its case unless the third argument asks for folding, while the tag in
  // "svg|Rect" above is lowered without it.
  EXPECT_EQ(Item(Parse(".A")).Value, "A");
  EXPECT_EQ(Item(Parse("#B")).Value, "B");
  EXPECT_EQ(Item(Parse("#B")).NameId, InternString("B"));
  EXPECT_EQ(Item(Parse(".A", 0, true)).Value, "a");
  EXPECT_EQ(Item(Parse("#B", 0, true)).Value, "b");

  // The bar has two readings: before "=" it is part of the operator, and otherwise it ends a
  // namespace prefix. Operator holds the character in front of "=", or 61 for "=" alone, and 0
  // when only the attribute's presence is asked for.
  auto dash = Parse("[lang|=en]");
  EXPECT_EQ(Item(dash).NameId, sidLang);
  EXPECT_EQ(Item(dash).Operator, 124);
  EXPECT_EQ(Item(dash).Value, "en");
  auto nsAttr = Parse("[ns|attr]");
  EXPECT_EQ(Item(nsAttr).NsId, GetStringId("ns"));
  EXPECT_EQ(Item(nsAttr).NameId, GetStringId("attr"));
  EXPECT_EQ(Item(nsAttr).Operator, 0);
  // The value of the type attribute ignores case by default and is stored in lower case. An
  // explicit s turns that off and keeps "Text", and data-x shows that other names need the i flag.
  auto type = Parse("[type=Text]");
  EXPECT_TRUE(Item(type).CaseInsensitive);
  EXPECT_EQ(Item(type).Value, "text");
  auto typeS = Parse("[type=Text s]");
  EXPECT_FALSE(Item(typeS).CaseInsensitive);
  EXPECT_EQ(Item(typeS).Value, "Text");
  EXPECT_EQ(Item(Parse("[data-x=Y]")).Value, "Y");
  EXPECT_TRUE(Item(Parse("[data-x=Y I]")).CaseInsensitive);
  const std::pair<std::string, int> ops[] = {{"[a=b]", 61},  {"[a~=b]", 126}, {"[a^='b']", 94},
                                             {"[a$=b]", 36}, {"[a*=b]", 42},  {"[ a = b ]", 61}};
  for (const auto& [text, op] : ops)
    EXPECT_EQ(Item(Parse(text)).Operator, op) << text;

  auto nth = Parse(":nth-child(2n + 1)");
  EXPECT_EQ(Item(nth).A, 2);
  EXPECT_EQ(Item(nth).B, 1);
  // Selectors stays empty unless the argument has an "of" part.
  EXPECT_FALSE(Item(nth).Selectors);
  auto neg = Parse(":nth-child(-n+3)");
  EXPECT_EQ(Item(neg).A, -1);
  EXPECT_EQ(Item(neg).B, 3);
  auto of = Parse(":nth-child(odd of .x)");
  ASSERT_TRUE(Item(of).Selectors);
  EXPECT_EQ(Item(of).Selectors->size(), 1u);
  EXPECT_EQ(Item(of).A, 2);
  // These spellings are folded into one id each, so code that looks at NameId sees :any-link as
  // link and :where as is. NoSpecificity is what still marks :where.
  EXPECT_EQ(Item(Parse(":any-link")).NameId, sidLink);
  EXPECT_EQ(Item(Parse(":focus-visible")).NameId, sidFocus);
  EXPECT_EQ(Item(Parse(":where(.a)")).NameId, sidIs);
  EXPECT_TRUE(Item(Parse(":where(.a)")).NoSpecificity);
  EXPECT_EQ(Item(Parse(":lang(en-US)")).Value, "en-US");

  // "p::after" can pass only through the search for "AFTER", so the lookup has to ignore case. The
  // list also covers the spelling with one colon.
  for (const char* pe : {"::before", ":before", "::BEFORE", "p::after"}) {
    auto list = Parse(pe);
    ASSERT_EQ(list.size(), 1u) << pe;
    EXPECT_TRUE(HasSimpleSelector(*list[0], askPseudoElement, "before") ||
                HasSimpleSelector(*list[0], askPseudoElement, "AFTER"))
        << pe;
  }
  // :is() drops what it cannot read; :not() must read everything.
  auto is = Parse(":is(::before, .a)");
  ASSERT_EQ(is.size(), 1u);
  EXPECT_EQ(Item(is).Selectors->size(), 1u);

  // Specificity and state flags.
  auto flag = [](const std::string& text) {
    // HasStatePseudo is read after CalcSpecificity. It has to be found inside :is() and in
    // compounds further left, as in "a:hover > b", while structural ones such as :first-child and
    // :root do not set it.
    auto list = Parse(text);
    TVantrelCssSelector::CalcSpecificity(*list[0]);
    return list[0]->HasStatePseudo;
  };
  EXPECT_TRUE(flag(":hover"));
  EXPECT_FALSE(flag(":first-child"));
  EXPECT_TRUE(flag(":is(:hover)"));
  EXPECT_TRUE(flag("a:hover > b"));
  EXPECT_FALSE(flag("a:not(:root) b"));
}

TEST(CssSelector, ValidityAndSpecificity)
{
  // The wanted text is ids, classes, types. :is() and :not() count as their strongest argument, so
  // ":is(#x, .y)" is 1,0,0, and :where() adds nothing. :nth-child counts as a class and adds its
  // "of" list, which makes ":nth-child(1 of #x)" 1,1,0. In "li:nth-child(even):not(.x) span", li
  // and span are the two types, and :nth-child and .x are the two classes.
  const std::pair<std::string, std::string> cases[] = {
      {"a", "0,0,1"},
      {"a > b", "0,0,2"},
      {"> a", "invalid"},
      {"a >", "invalid"},
      {"a ", "0,0,1"},
      {"a, b > c", "0,0,1 0,0,2"},
      {"a, ::marker", "invalid"},
      {"[a=1]", "invalid"},
      {"[a=b c]", "invalid"},
      {"[a=b x]", "invalid"},
      {"[]", "invalid"},
      {":nth-child(foo)", "invalid"},
      {":where(#x)", "0,0,0"},
      {":is(#x, .y)", "1,0,0"},
      {":not(.a, #b)", "1,0,0"},
      {":nth-child(1 of #x)", "1,1,0"},
      {":not(::before)", "invalid"},
      {":not(a >)", "invalid"},
      {":not()", "invalid"},
      {":is()", "0,0,0"},
      {":unknown", "invalid"},
      {":hover::before", "0,1,1"},
      {"a::before:hover", "0,1,2"},
      {"::marker", "invalid"},
      {"#1a", "invalid"},
      {".a.b#c[d]:hover", "1,4,0"},
      {"*|a", "0,0,1"},
      {"|a", "0,0,1"},
      {"a|*", "0,0,0"},
      {":lang(en)", "0,1,0"},
      {":nth-last-of-type(2)", "0,1,0"},
      {":nth-of-type(2 of .x)", "invalid"},
      {"li:nth-child(even):not(.x) span", "0,2,2"},
      {"a ! b", "invalid"},
      {"a::before b", "invalid"},
      {"::after > p", "invalid"},
      {"", "invalid"},
  };
  for (const auto& [text, want] : cases)
    EXPECT_EQ(Check(text), want) << text;

  // With spfForgiving only the bad ::marker is dropped, where the same kind of list is refused
  // outright in the table above.
  auto forgiving = Parse("a, ::marker, b", spfForgiving);
  EXPECT_EQ(forgiving.size(), 2u);
  // Deep nesting of :is() ends in bounded depth.
  std::string deep;
  for (int i = 0; i < 200; ++i)
    deep += ":is(";
  deep += "a" + std::string(200, ')');
  // The result is left open, as what counts is that Parse comes back from 200 levels.
  EXPECT_NO_FATAL_FAILURE(Parse(deep));
  // 100,000 selectors in one rule parse in one pass.
  std::string many;
  for (int i = 0; i < 100000; ++i)
    many += (i ? ",.c" : ".c") + std::to_string(i);
  EXPECT_EQ(Parse(many).size(), 100000u);
}

TEST(CssSelector, AnPlusB)
{
  // Columns are the text, whether it is valid, then A and B. The rows at the end of the int range
  // matter most: 2147483647 and -2147483648 are accepted, while 2147483648 is one too many and is
  // refused, not wrapped. "2n 1" is accepted as 2n+1, but a sign with nothing after it, as in
  // "n+", is not.
  const std::tuple<std::string, bool, int, int> cases[] = {{"even", true, 2, 0},
                                                           {"odd", true, 2, 1},
                                                           {" ODD ", true, 2, 1},
                                                           {"2n+1", true, 2, 1},
                                                           {"2n + 1", true, 2, 1},
                                                           {"-n+3", true, -1, 3},
                                                           {"n", true, 1, 0},
                                                           {"+n", true, 1, 0},
                                                           {"-n", true, -1, 0},
                                                           {"5", true, 0, 5},
                                                           {"-5", true, 0, -5},
                                                           {"2n 1", true, 2, 1},
                                                           {"2n- 1", true, 2, -1},
                                                           {"foo", false, 0, 0},
                                                           {"2x+1", false, 0, 0},
                                                           {"2147483647n+2147483647", true, 2147483647, 2147483647},
                                                           {"-2147483648", true, 0, -2147483648},
                                                           {"2147483648", false, 0, 0},
                                                           {"", false, 0, 0},
                                                           {"n+", false, 0, 0}};
  for (const auto& [text, valid, a, b] : cases) {
    TVantrelAnPlusB r = ParseAnPlusB(text);
    EXPECT_EQ(r.Valid, valid) << text;
    // A and B are compared only for valid rows, so the zeros in the other rows are just fillers.
    if (valid) {
      EXPECT_EQ(r.A, a) << text;
      EXPECT_EQ(r.B, b) << text;
    }
  }
}

TEST(CssSelector, SortIsStable)
{
  auto list = Parse("#a, .b, c, .d, #e, f");
  std::vector<TVantrelCssSelector*> sorted;
  int32_t order = 0;
  for (auto& s : list) {
    // Both the specificity and Order have to be set before sorting. The sorted vector holds plain
    // pointers, so list must outlive it.
    TVantrelCssSelector::CalcSpecificity(*s);
    s->Order = ++order;
    sorted.push_back(s.get());
  }
  SortSelectors(sorted);
  std::vector<int32_t> orders;
  for (auto* s : sorted)
    orders.push_back(s->Order);
  // Weakest first, with equal ones in source order: types c and f are 3 and 6, classes .b and .d
  // are 2 and 4, ids #a and #e are 1 and 5.
  EXPECT_EQ(orders, (std::vector<int32_t>{3, 6, 2, 4, 1, 5}));
}

TEST(CssSelector, AgreesWithCssselect2)
{
  // Generated selectors: every simple selector kind, combinators, the
  // functional pseudo-classes and names outside the supported set.
  std::vector<std::string> simple = {"a",
                                     "*",
                                     "div",
                                     ".x",
                                     "#y",
                                     "[href]",
                                     "[type=text i]",
                                     "[lang|=en]",
                                     "[a~=\"b c\"]",
                                     "[a^=b]",
                                     "[a$=b]",
                                     "[a*=b]",
                                     ":hover",
                                     ":first-child",
                                     ":last-of-type",
                                     ":root",
                                     ":empty",
                                     ":checked",
                                     ":nth-child(2n+1)",
                                     ":nth-last-child(3)",
                                     ":nth-of-type(odd)",
                                     ":not(.a)",
                                     ":not(.a, #b)",
                                     ":is(.a, #b)",
                                     ":where(#b)",
                                     ":lang(de)",
                                     ":focus-within",
                                     ":visited",
                                     "::before",
                                     "::after",
                                     ":before",
                                     ":nth-col(1)",
                                     ":has(a)",
                                     "::marker",
                                     ":dir(ltr)",
                                     "::selection",
                                     "|a",
                                     "*|*",
                                     "[x|y]"};
  std::vector<std::string> inputs = simple;
  const char* combinators[] = {" ", " > ", " + ", " ~ "};
  // Each entry stands on the right of all four combinators, and the step of 7 varies what stands
  // on the left. For i = 1 and k = 2 the left index is 9, which gives "[a^=b] + *".
  for (size_t i = 0; i < simple.size(); ++i)
    for (size_t k = 0; k < 4; ++k)
      inputs.push_back(simple[(i * 7 + k) % simple.size()] + combinators[k] + simple[i]);
  // Takes three entries at a time, the first two glued to "p". At i = 3 this gives "p.x#y,
  // [href]". The bound is written as i + 2 so that no unsigned subtraction is needed.
  for (size_t i = 0; i + 2 < simple.size(); i += 3)
    inputs.push_back("p" + simple[i] + simple[i + 1] + ", " + simple[i + 2]);
  inputs.insert(inputs.end(), {"a >", "> a", "a,,b", "[a=1]", ".1x", "#1x", "a::before b"});
  std::string lines;
  // One line for each selector, with a tab before our own result. No input holds a tab or a line
  // break, which would split a record.
  for (const auto& s : inputs)
    lines += s + "\t" + Check(s) + "\n";
  // This line marks the switch from selectors to An+B records, so it has to stand between the two
  // groups.
  lines += "#nth\n";
  const char* nths[] = {"even", "odd",  "2n+1", "2n + 1", "-n+3", "n",   "-n", "+n", "5",
                        "-5",   "3n-2", "0n+0", " 2n+1 ", "2n 1", "foo", "n+", "2x", "1.5n"};
  for (const char* n : nths) {
    TVantrelAnPlusB r = ParseAnPlusB(n);
    lines += std::string(n) + "\t" + (r.Valid ? std::to_string(r.A) + "," + std::to_string(r.B) : "invalid") + "\n";
  }
  std::string out;
  const int rc =
      mrvtest::Run({mrvtest::Python(), mrvtest::SourceDir() + "/tests/Vantrel/css_selectors.py"}, &out, lines);
  // "#end" has to be in the output as well as a zero exit code, so output that stops early is not
  // taken as a result.
  MRV_REQUIRE(rc == 0 && out.find("#end") != std::string::npos, "python3-cssselect2 (Debian's python3)");
  // The script's verdict is read from its output, and the whole output is shown when it reports a
  // mismatch.
  EXPECT_NE(out.find("failed=0"), std::string::npos) << out;
}
