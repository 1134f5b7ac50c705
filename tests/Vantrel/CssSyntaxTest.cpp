// CSS text helpers, tokenizer and parser: the stated edge cases by table, and
// the tokenizer and parser against python3-tinycss2 over every style sheet
// the installed packages ship (tests/Vantrel/css_tinycss2.py maps the
// engine's departures by rule).
#include "CssDump.h"

#include "Vantrel/css/Vantrel.CssText.h"
#include "support/TestSupport.h"

#include <algorithm>
#include <filesystem>

using csstest::DumpTokens;

namespace {

// Runs the tokenizer without the parser, so brackets show up as flat tokens and not as nested
// blocks: "a(b)" dumps as ftok, ident and a ")" delimiter.
std::string Tok(const std::string& text)
{
  return DumpTokens(TVantrelCssTokenizer::Tokenize(text));
}

} // namespace

TEST(CssText, Helpers)
{
  // Both strings are named locals because the next check compares addresses: text that is already
  // lower case must come back as the same object, with no copy made into storage.
  const std::string lower = "abc";
  std::string storage;
  EXPECT_EQ(&AsciiLowerCase(lower, storage), &lower);
  // The literals are split because a hex escape takes in every hex digit that follows it, and "B"
  // is one. The two bytes before it are outside ASCII and must pass through unchanged.
  EXPECT_EQ(AsciiLowerCase("\xC3\x84"
                           "B"),
            "\xC3\x84"
            "b");
  EXPECT_EQ(TrimChars("   ", CssWhitespaceChars), "");
  EXPECT_EQ(TrimChars("\t a b\f\r\n", CssWhitespaceChars), "a b");
  EXPECT_TRUE(SameTextAscii("CoLoR", "color"));
  EXPECT_FALSE(SameTextAscii("colors", "color"));
  // Just the first argument is folded to lower case. The second must already be lower case, so
  // swapping the two turns a match into a mismatch.
  EXPECT_TRUE(SameTextLower("URL", "url"));
  EXPECT_FALSE(SameTextLower("url", "URL"));

  // The result is a zero-based position in the ";" list, and the third argument is what comes back
  // when nothing matches. An empty name gives that default (7 here) although the list has an empty
  // entry, yet that entry still counts as a place, which puts "screen" at 2.
  EXPECT_EQ(ListIndexOf("print", "all;print;screen", -1), 1);
  EXPECT_EQ(ListIndexOf("", "all;;screen", 7), 7);
  EXPECT_EQ(ListIndexOf("screen", "all;;screen", -1), 2);
  EXPECT_EQ(ListIndexOf("tv", "all;print", -1), -1);
  EXPECT_TRUE(ListContains("b", "a,b", ','));

  // Positions count from 1, so "bc" sits at 2 in "abc". Negative ones count from the end: -1 is
  // "c", and -5 falls before the start and fails. Empty text matches even at 0.
  EXPECT_TRUE(SubStrAt("abc", 0, ""));
  EXPECT_TRUE(SubStrAt("abc", 2, "bc"));
  EXPECT_FALSE(SubStrAt("abc", 2, "bcd"));
  EXPECT_TRUE(SubStrAt("abc", -1, "c"));
  EXPECT_FALSE(SubStrAt("abc", -5, "a"));
  // The third argument is the length of the piece to compare, so a length of 1 cannot equal the
  // two characters of "-b".
  EXPECT_TRUE(SameAt("a-b", 2, 2, "-b"));
  EXPECT_FALSE(SameAt("a-b", 2, 1, "-b"));

  // Positions are again counted from 1, with 0 for no match. In the first text the inner pair
  // closes at 5, so the opening bracket at 1 is matched at 7. A missing closer and a start past
  // the end both give 0.
  EXPECT_EQ(MatchingBracketPos("(a(b)c)", 1, '(', ')'), 7);
  EXPECT_EQ(MatchingBracketPos("(a(b)c", 1, '(', ')'), 0);
  EXPECT_EQ(MatchingBracketPos("()", 5, '(', ')'), 0);

  // Separators inside a quoted run do not split, and the quotes stay in the part. An opening "("
  // runs to its ")", which keeps "x(a, b)" whole, while a quote left open runs to the end of the
  // text. Text made of separators alone gives no parts, not empty ones.
  struct {
    std::string text, seps, quotes;
    std::vector<std::string> want;
  } splits[] = {
      {"a \"b c\" d", " \t\n\r\f", "\"", {"a", "\"b c\"", "d"}},
      {"a \"b c d", " ", "\"", {"a", "\"b c d"}},
      {"x(a, b), y", ",", "(", {"x(a, b)", " y"}},
      {"  ", " ", "\"", {}},
      {"", " ", "\"", {}},
  };
  for (const auto& s : splits) {
    std::vector<std::string> got;
    SplitQuoted(s.text, got, s.seps, "", s.quotes);
    EXPECT_EQ(got, s.want) << s.text;
  }

  EXPECT_EQ(DigitPrefix("12px"), "12");
  EXPECT_EQ(DigitPrefix("12"), "12");
  EXPECT_EQ(NumberPrefix("50.5%"), "50.5");
  // Six hex digits gain a "#". Three digits are each padded with a leading zero, not doubled as in
  // CSS, so "f00" becomes "#0f0000". Other text comes back trimmed but otherwise unchanged.
  const std::pair<std::string, std::string> colors[] = {{"FF0000", "#FF0000"}, {"f00", "#0f0000"}, {"abc", "#0a0b0c"},
                                                        {" red ", "red"},      {"12345", "12345"}, {"#fff", "#fff"},
                                                        {"ggg", "ggg"}};
  for (const auto& [in, want] : colors)
    EXPECT_EQ(LegacyHexColor(in), want) << in;
}

// Broken input still has to yield tokens and let scanning go on. A raw line feed ends a string as
// badstr and is then read as whitespace, so the last quote of that case opens a new, empty string.
// A bad URL is skipped up to the first unescaped ")", which is why "d" survives after "b\)c)".
// NUL, ill-formed bytes and impossible escapes become U+FFFD.
TEST(CssTokenizer, EdgeCases)
{
  // The flag after a number is true when it was written with a decimal point or an exponent: "3e2"
  // has it, while "3e" is the dimension 3 with unit "e". Values are cut to 1e30 in size, which
  // prints as 1.00000002e+30 because it is held as a float. The flag after a hash tells whether
  // its name could stand as an identifier, so "1a" is false and "a1" true.
  const std::pair<std::string, std::string> cases[] = {
      {"12.5%", R"j([["pct",12.5]])j"},
      {"12.5", R"j([["num",12.5,true]])j"},
      {"3e2", R"j([["num",300,true]])j"},
      {"3e", R"j([["dim",3,false,"e"]])j"},
      {"1e31px", R"j([["dim",1.00000002e+30,true,"px"]])j"},
      {"1e-61", R"j([["num",0,true]])j"},
      {"1234567890123456789012345", R"j([["num",1.23456795e+24,false]])j"},
      {"1e400 -1e400", R"j([["num",1.00000002e+30,true],["ws"],["num",-1.00000002e+30,true]])j"},
      {"+.5 -.5e-3 .e1",
       R"j([["num",0.5,true],["ws"],["num",-0.000500000024,true],["ws"],["delim","."],["ident","e1"]])j"},
      {"-->", R"j([["cdc"]])j"},
      {"<!--", R"j([["cdo"]])j"},
      {"<!-", R"j([["delim","<"],["delim","!"],["delim","-"]])j"},
      {"url(  a.png  )", R"j([["url","a.png"]])j"},
      {"url(a b)", R"j([["badurl"]])j"},
      {"url( \"x\")", R"j([["ftok","url"],["ws"],["str","x"],["delim",")"]])j"},
      {"URL(x)", R"j([["url","x"]])j"},
      {"url(a\\)b) c", R"j([["url","a)b"],["ws"],["ident","c"]])j"},
      {"url(a\"b\\)c) d", R"j([["badurl"],["ws"],["ident","d"]])j"},
      {"\"ab\ncd\"", R"j([["badstr"],["ws"],["ident","cd"],["str",""]])j"},
      {"\"a\\\nb\" 'c\\", R"j([["str","ab"],["ws"],["str","c"]])j"},
      {"\\\n", R"j([["delim","\\"],["ws"]])j"},
      {"\\", "[[\"ident\",\"\xEF\xBF\xBD\"]]"},
      {"#1a #a1 # ", R"j([["hash","1a",false],["ws"],["hash","a1",true],["ws"],["delim","#"],["ws"]])j"},
      {"\\41 b", R"j([["ident","Ab"]])j"},
      {"\\0 \\110000 \\D800", "[[\"ident\",\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\"]]"},
      {"a /* x", R"j([["ident","a"],["ws"]])j"},
      {"a/**/ /**/b", R"j([["ident","a"],["ws"],["ident","b"]])j"},
      {"@media @ @-x @1",
       R"j([["at","media"],["ws"],["delim","@"],["ws"],["at","-x"],["ws"],["delim","@"],["num",1,false]])j"},
      {"--x -x -1x - ",
       R"j([["ident","--x"],["ws"],["ident","-x"],["ws"],["dim",-1,false,"x"],["ws"],["delim","-"],["ws"]])j"},
      {"a(b)[c]{d},:;",
       R"j([["ftok","a"],["ident","b"],["delim",")"],["delim","["],["ident","c"],["delim","]"],["delim","{"],["ident","d"],["delim","}"],["delim",","],["delim",":"],["delim",";"]])j"},
      {"\xC3\xA9t\xC3\xA9 \xE2\x82\xAC", "[[\"ident\",\"\xC3\xA9t\xC3\xA9\"],[\"ws\"],[\"ident\",\"\xE2\x82\xAC\"]]"},
      {"a\xFF"
       "b",
       "[[\"ident\",\"a\xEF\xBF\xBD"
       "b\"]]"},
      {std::string("a\0b", 3), "[[\"ident\",\"a\xEF\xBF\xBD"
                               "b\"]]"},
      {"U+1234", R"j([["ident","U"],["num",1234,false]])j"},
  };
  for (const auto& [in, want] : cases)
    EXPECT_EQ(Tok(in), want) << in;

  // Text holds the exact source; a CR LF pair is one line feed.
  auto toks = TVantrelCssTokenizer::Tokenize("a\r\n\tb /*c*/ 1.50em");
  ASSERT_EQ(toks.Count(), 6); // the comment parts two whitespace tokens
  EXPECT_EQ(toks[1]->Text, "\n\t");
  // Text keeps the number as it was spelled, including the trailing zero that the numeric value
  // cannot show.
  EXPECT_EQ(toks[5]->Text, "1.50em");
  // The range 0 to -1 covers the whole list. The comment leaves no token behind, so the spaces on
  // both sides of it end up next to each other.
  EXPECT_EQ(TokensToText(toks, 0, -1, false), "a\n\tb  1.50em");

  auto idents = TVantrelCssTokenizer::Tokenize("Color --Main 'Str'");
  // IdentValue folds ordinary names to lower case, leaves names starting with "--" as written
  // because custom properties are case-sensitive, and gives an empty string for a token that is
  // not an identifier.
  EXPECT_EQ(idents[0]->IdentValue(), "color");
  EXPECT_EQ(idents[2]->IdentValue(), "--Main");
  EXPECT_EQ(idents[4]->IdentValue(), "");
}

TEST(CssParser, EdgeCases)
{
  // The end of the text inside a block keeps the rule; inside a selector drops it.
  EXPECT_EQ(csstest::DumpSheet("a{b:c"),
            R"j({"cv":[["ident","a"],["{}",[["ident","b"],["delim",":"],["ident","c"]]]],)j"
            R"j("rules":[{"at":null,"prelude":[["ident","a"]],"block":[["ident","b"],["delim",":"],["ident","c"]],)j"
            R"j("decls":[["b",[["ident","c"]],false]],"nested":[]}]})j");
  // The second argument marks the top level of a sheet. "a.b" reaches the end of the text before
  // any block, so "x{}" is the one rule left.
  EXPECT_EQ(TVantrelCssParser::ParseRules(TVantrelCssTokenizer::Tokenize("x{} a.b"), true).size(), 1u);

  // CDO and CDC are skipped at the top level only.
  auto top = TVantrelCssParser::ParseRules(TVantrelCssTokenizer::Tokenize("<!-- a{} -->"), true);
  ASSERT_EQ(top.size(), 1u);
  // With the flag off, CDO is an ordinary token and becomes the start of the rule's prelude.
  auto inner = TVantrelCssParser::ParseRules(TVantrelCssTokenizer::Tokenize("<!-- a{}"), false);
  ASSERT_EQ(inner.size(), 1u);
  EXPECT_EQ(DumpTokens(inner[0]->Prelude), R"j([["cdo"],["ws"],["ident","a"]])j");

  // At-rules keep their prelude; one without a block ends at ';'.
  auto at =
      TVantrelCssParser::ParseRules(TVantrelCssTokenizer::Tokenize("@import url(x) screen; @Media (a) {b{}}"), true);
  ASSERT_EQ(at.size(), 2u);
  // At-rule names keep the case they were written in, so code that compares them has to ignore
  // case itself.
  EXPECT_EQ(at[0]->Name, "import");
  EXPECT_FALSE(at[0]->Block);
  EXPECT_EQ(at[1]->Name, "Media");
  // Block is empty for an at-rule that ended at ";", so it must be checked before the next line
  // reads through it.
  ASSERT_TRUE(at[1]->Block);
  EXPECT_EQ(at[1]->Block->Kind, ctkCurlyBlock);

  struct Decl {
    std::string name, value;
    bool important;
  };
  // Entries without a colon, or not starting with a name, are dropped up to the next ";". An empty
  // value is kept, with or without !important. In the third row ".y" does not start a nested rule,
  // since "&" or "@" is needed for that. It is read as a broken declaration that swallows "{ e:f }
  // g:h" up to the ";", which leaves "a" and two nested rules. In the fourth row "g:h" follows a
  // complete "&" rule and is kept.
  struct {
    std::string block;
    std::vector<Decl> want;
    size_t nested;
  } blocks[] = {
      {"a: b !important; c: !important; d: e!IMPORTANT; f: important; G : h ; --MyVar: {x}",
       {{"a", R"j([["ident","b"]])j", true},
        {"c", "[]", true},
        {"d", R"j([["ident","e"]])j", true},
        {"f", R"j([["ident","important"]])j", false},
        {"g", R"j([["ident","h"]])j", false},
        {"--MyVar", R"j([["{}",[["ident","x"]]]])j", false}},
       0},
      {"a; b c; d:; :x; 1px; e:f", {{"d", "[]", false}, {"e", R"j([["ident","f"]])j", false}}, 0},
      {"a:b; & .x { c:d } .y { e:f } g:h; @media x { i:j }", {{"a", R"j([["ident","b"]])j", false}}, 2},
      {"a:b; & .x { c:d } g:h", {{"a", R"j([["ident","b"]])j", false}, {"g", R"j([["ident","h"]])j", false}}, 1},
  };
  for (const auto& b : blocks) {
    // Nesting is needed here so that "{ c:d }" arrives as a single block token and its inner colon
    // is not seen at this level.
    TVantrelCssTokenList tokens = TVantrelCssParser::ParseText(b.block, cpfNest);
    TVantrelCssRawDeclarationList decls;
    TVantrelCssRawRuleList nested;
    TVantrelCssParser::ParseDeclarations(tokens, decls, nested);
    // This has to stop the test on a mismatch, because the loop below uses the index of decls to
    // read b.want.
    ASSERT_EQ(decls.size(), b.want.size()) << b.block;
    for (size_t i = 0; i < decls.size(); ++i) {
      EXPECT_EQ(decls[i].Name, b.want[i].name) << b.block;
      EXPECT_EQ(DumpTokens(decls[i].Value), b.want[i].value) << b.block;
      EXPECT_EQ(decls[i].Important, b.want[i].important) << b.block;
    }
    EXPECT_EQ(nested.size(), b.nested) << b.block;
  }
  // A nested rule keeps its '&' in the prelude.
  {
    TVantrelCssTokenList tokens = TVantrelCssParser::ParseText("& > .x { c:d }", cpfNest);
    TVantrelCssRawDeclarationList decls;
    TVantrelCssRawRuleList nested;
    TVantrelCssParser::ParseDeclarations(tokens, decls, nested);
    ASSERT_EQ(nested.size(), 1u);
    // A delimiter token has its own character as its Kind, so it can be compared with '&'
    // directly.
    EXPECT_EQ(nested[0]->Prelude[0]->Kind, '&');
  }
}

TEST(CssParser, NestingDepthIsBounded)
{
  // 300 levels: 256 kept, the 257th is an empty block and parsing goes on.
  std::string text = std::string(300, '(') + "x" + std::string(300, ')') + " y";
  TVantrelCssTokenList cv = TVantrelCssParser::ParseText(text, cpfNest);
  ASSERT_EQ(cv.Count(), 3);
  int depth = 0;
  // Points into cv, so it must not be used once cv is assigned again further down.
  const TVantrelCssToken* t = cv[0];
  // Walks down while a block has exactly one child. Each kept level holds the next one, so the
  // walk stops at the emptied 257th block; without the limit it would count 300 and end on "x".
  while (t->Kind == ctkParenBlock && t->Children.Count() == 1) {
    ++depth;
    t = t->Children[0];
  }
  EXPECT_EQ(depth, 256);
  EXPECT_EQ(t->Kind, ctkParenBlock);
  EXPECT_TRUE(t->Children.Empty());
  // Finding "y" as the third top-level value shows that the dropped inner levels used up their own
  // closers and did not close the outer blocks early.
  EXPECT_EQ(cv[2]->IdentValue(), "y");

  // Functions count as levels too, and mismatched closers are passed over.
  text = "";
  // 260 functions go four levels past the limit. The "]" and "}" match no open function, so they
  // must neither close one nor upset the count of ")" that leads back to "z".
  for (int i = 0; i < 260; ++i)
    text += "f(";
  text += "] } x" + std::string(260, ')') + " z";
  cv = TVantrelCssParser::ParseText(text, cpfNest);
  ASSERT_EQ(cv.Count(), 3);
  EXPECT_EQ(cv[2]->IdentValue(), "z");

  // 10,000 nested blocks end in bounded time and depth.
  text = std::string(10000, '{') + std::string(10000, '[');
  cv = TVantrelCssParser::ParseText(text, cpfNest);
  EXPECT_EQ(cv.Count(), 1);
}

TEST(CssParser, LargeInputsStayLinear)
{
  // A 10 MB string, a 10 MB unterminated string with an ill-formed byte near
  // its start, and a 10 MB comment: each is one pass.
  const std::string big(10 << 20, 'x');
  auto one = TVantrelCssTokenizer::Tokenize("a{b:\"" + big + "\"}");
  // The tokens are a, {, b, :, the string and }, which puts the string at index 4.
  ASSERT_EQ(one.Count(), 6);
  EXPECT_EQ(one[4]->Value.size(), big.size());
  auto bad = TVantrelCssTokenizer::Tokenize("'\xFF" + big);
  ASSERT_EQ(bad.Count(), 1);
  // The ill-formed byte is replaced by U+FFFD, which takes three bytes in UTF-8, hence the 3 on
  // top of the repeated text.
  EXPECT_EQ(bad[0]->Value.size(), big.size() + 3);
  // An unclosed comment runs to the end of the text and leaves no token, not even whitespace.
  EXPECT_TRUE(TVantrelCssTokenizer::Tokenize("/*" + big).Empty());
  auto url = TVantrelCssTokenizer::Tokenize("url(" + big);
  ASSERT_EQ(url.Count(), 1);
  // A URL cut off by the end of the text is still a good URL, not a bad one.
  EXPECT_EQ(url[0]->Kind, ctkUrl);
}

TEST(CssParser, ListUtilities)
{
  TVantrelCssTokenList empty;
  auto parts = SplitByComma(empty);
  // Splitting gives one part more than there are commas, so an empty list yields a single empty
  // part and "a, b," ends with an empty third.
  ASSERT_EQ(parts.size(), 1u);
  EXPECT_TRUE(parts[0].Empty());
  TVantrelCssTokenList ab = TVantrelCssParser::ParseText("a, b,", cpfNest);
  parts = SplitByComma(ab);
  ASSERT_EQ(parts.size(), 3u);
  // Parts are not trimmed: this one holds the space as well as "b".
  EXPECT_EQ(parts[1].Count(), 2);
  EXPECT_TRUE(parts[2].Empty());

  // A value fails when it is empty, or holds a stray closer, a ";", a "!" or a bad string or URL
  // token. Empty functions and blocks fail as well, even inside another block, as in "(())".
  const std::pair<std::string, bool> values[] = {
      {"", false},         {"a ) b", false},    {"a ; b", false},       {"f()", false}, {"a ! b", false},
      {"\"x\ny\"", false}, {"url(a b)", false}, {"f(a) [b] {c}", true}, {"a ]", false}, {"(())", false}};
  for (const auto& [text, want] : values) {
    TVantrelCssTokenList v = TVantrelCssParser::ParseText(text, cpfNest);
    EXPECT_EQ(IsValidValue(v, 0), want) << text;
  }
  TVantrelCssTokenList bang = TVantrelCssParser::ParseText("a ! b", cpfNest);
  // This check is the looser one: it accepts the "!" that IsValidValue refuses.
  EXPECT_TRUE(IsValidTokens(bang));

  TVantrelCssTokenList t = TVantrelCssParser::ParseText("  a b  ", cpfNest);
  TrimWhitespace(t);
  EXPECT_EQ(DumpTokens(t), R"j([["ident","a"],["ws"],["ident","b"]])j");
  // Negative indexes count from the end, and an index past the end gives a null pointer, not an
  // error.
  EXPECT_EQ(TokenAt(t, -1)->Value, "b");
  EXPECT_EQ(TokenAt(t, 3), nullptr);
  // -2 is the space in "a b". The 5 runs past the end and is cut to what is there, so just "a"
  // remains.
  DeleteTokens(t, -2, 5);
  EXPECT_EQ(t.Count(), 1);

  // Text round trip of nested values, spaced and not.
  TVantrelCssTokenList f = TVantrelCssParser::ParseText("calc(1px + [a]) {b}", cpfNest);
  EXPECT_EQ(TokensToText(f, 0, -1, false), "calc(1px + [a]) {b}");
  TVantrelCssTokenList g = TVantrelCssParser::ParseText("f(a,b) c", cpfNest | cpfFilterWhitespace);
  // The filter has removed the source's spaces, so spaced output puts one between neighbouring
  // tokens, but none just inside the brackets.
  EXPECT_EQ(TokensToText(g, 0, -1, true), "f(a , b) c");

  // The whitespace filter asks the callback with the neighbours.
  auto keepBetweenIdents = [](const TVantrelCssToken* b, const TVantrelCssToken* a) {
    // Both pointers are tested before they are read, because a space at the edge of the list has a
    // neighbour on one side alone.
    return b && a && b->Kind == ctkIdent && a->Kind == ctkIdent;
  };
  for (int n : {3, 60}) {
    std::string text;
    for (int i = 0; i < n; ++i)
      text += "a , b ";
    TVantrelCssTokenList w = TVantrelCssParser::ParseText(text, cpfNest | cpfFilterWhitespace, keepBetweenIdents);
    // Each round leaves four tokens and the final space has no "a" after it, so 3 rounds give 11
    // and 60 give 239.
    EXPECT_EQ(w.Count(), n * 4 - 1) << n; // a , b and the space between b and the next a
  }
}

TEST(CssTinycss2, CorpusAgrees)
{
  // Every style sheet that the installed packages ship, up to 4 MB, and the
  // edge-case fixtures.
  std::vector<std::string> files;
  // With an error code the iterator does not throw. If the directory cannot be opened it starts
  // out as the end iterator and the loop is skipped.
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(
           "/usr/share", std::filesystem::directory_options::skip_permission_denied, ec);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    // This tests the result of opening or of the last increment. It comes before is_regular_file,
    // which writes to the same ec; the next increment then sets it afresh.
    if (ec)
      break;
    if (it->is_regular_file(ec) && it->path().extension() == ".css")
      files.push_back(it->path().string());
  }
  // Directory order is unspecified, and the size budget below depends on the order, so sorting
  // makes the same files be chosen on each run.
  std::sort(files.begin(), files.end());
  std::vector<std::string> chosen;
  uintmax_t total = 0;
  for (const auto& f : files) {
    uintmax_t size = std::filesystem::file_size(f, ec);
    // ec comes first because file_size returns a huge value on failure, which must not enter the
    // sum. Skipping instead of stopping lets later files fill the budget: at 3.9 MB a 300 KB sheet
    // is passed over, but a 50 KB one after it is still taken.
    if (ec || size > 512 * 1024 || total + size > 4 * 1024 * 1024)
      continue;
    total += size;
    chosen.push_back(f);
  }
  // The fixtures are added outside the budget. This iterator has no error code, so a missing
  // directory throws and does not go unnoticed.
  for (const auto& e : std::filesystem::directory_iterator(mrvtest::SourceDir() + "/tests/data/css"))
    if (e.path().extension() == ".css")
      chosen.push_back(e.path().string());

  std::string lines;
  // One JSON object per line. The path needs escaping, while the dump is JSON already and is
  // inserted as it is.
  for (const auto& f : chosen)
    lines += "{\"path\":" + csstest::JsonString(f) + ",\"ours\":" + csstest::DumpSheet(mrvtest::ReadFile(f)) + "}\n";
  const std::string dumpPath = mrvtest::TempDir() + "/ours.jsonl";
  mrvtest::WriteFile(dumpPath, lines);
  std::string out;
  const int rc =
      mrvtest::Run({mrvtest::Python(), mrvtest::SourceDir() + "/tests/Vantrel/css_tinycss2.py", dumpPath}, &out);
  // The "#end" marker shows that the script got to its last line. Without it, an output that
  // stopped early could not be told from a full comparison.
  MRV_REQUIRE(rc == 0 && out.find("#end") != std::string::npos, "python3-tinycss2 (Debian's python3)");
  EXPECT_NE(out.find("failed=0"), std::string::npos) << out;
  // Relies on the marker having been found above, since substr throws when given npos.
  std::cout << out.substr(out.rfind("#end")) << "\n";
}
