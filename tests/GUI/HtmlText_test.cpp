/*
 * Checks the helpers that turn plain text, printf-style formats and theme colours into HTML and
 * CSS. Most tests compare with literal strings; the parsing test instead sends its output as
 * tab-separated lines to a Python script, which must answer "ok" for each. The accent colours are
 * state shared by the style tests: one test changes them and puts them back, because another
 * expects the default accent in the full CSS text.
 */
#include "GUI/GUI.FormHtmlView.h"
#include "GUI/GUI.SharedStyle.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <sstream>

using namespace mrvtest;

namespace {

std::vector<TFormatArg> A(std::initializer_list<TFormatArg> l)
{
  return l;
}

std::string Quote(const std::string& s)
{
  std::string out = "\"";
  for (unsigned char c : s) {
    char buf[8];
    if (c == '"' || c == '\\' || c < 0x20) {
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

} // namespace

TEST(HtmlText, EscapeAndTextToHtml)
{
  // Both functions leave the apostrophe alone, but only TextToHtml changes white space. A run of
  // spaces alternates plain and non-breaking ones, starting with a plain one, so three spaces give
  // " &nbsp; ". A tab counts as four spaces, and \r\n makes one break, as a lone \r or \n does.
  struct {
    std::string In, Escaped, Html;
  } cases[] = {
      {"a&b<c>d\"e'f", "a&amp;b&lt;c&gt;d&quot;e'f", "a&amp;b&lt;c&gt;d&quot;e'f"},
      {"&lt;", "&amp;lt;", "&amp;lt;"},
      {"x<  y\tz\r\nw\rv", "x&lt;  y\tz\r\nw\rv", "x&lt; &nbsp;y &nbsp; &nbsp;z<br>w<br>v"},
      {"a b", "a b", "a b"},
      {"a   b", "a   b", "a &nbsp; b"},
      {"a    b", "a    b", "a &nbsp; &nbsp;b"},
      {"\n\n", "\n\n", "<br><br>"},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(HtmlEscape(c.In), c.Escaped) << c.In;
    EXPECT_EQ(TextToHtml(c.In), c.Html) << c.In;
  }
}

TEST(HtmlText, FormatHtmlRules)
{
  EXPECT_EQ(FormatHtml("Unable to run %s", A({std::string("x<y")})), "Unable to run <b>x&lt;y</b>");
  EXPECT_EQ(FormatHtml("%d%% done", A({int64_t(5)})), "<b>5</b>% done");
  // The number before the colon picks an argument counted from 0, so the order of the output can
  // differ from that of the arguments.
  EXPECT_EQ(FormatHtml("%1:s then %0:s", A({std::string("a"), std::string("b")})), "<b>b</b> then <b>a</b>");
  // The width from "*" takes one argument; the next specifier formats the one after both.
  EXPECT_EQ(FormatHtml("[%*d] %s", A({int64_t(4), int64_t(7), std::string("z")})), "[<b> &nbsp; 7</b>] <b>z</b>");
  // Hex digits come out in upper case, unlike those of printf's %x.
  EXPECT_EQ(FormatHtml("%x", A({int64_t(255)})), "<b>FF</b>");
  EXPECT_EQ(FormatHtml("a\nb %s", A({std::string("c\nd")})), "a<br>b <b>c<br>d</b>");
  EXPECT_EQ(FormatHtml("no args", A({})), "no args");
  // Both get a single argument: the first format ends in a percent sign with no type after it, the
  // second asks for an argument too many.
  for (const char* bad : {"100%", "%s and %d"}) {
    EXPECT_THROW(FormatHtml(bad, A({std::string("x")})), ELanguageError) << bad;
  }
  EXPECT_THROW(FormatHtml("%d", A({std::string("x")})), ELanguageError);
}

TEST(HtmlText, OutputsParseToTheirTextWithoutMarkup)
{
  const std::string python = Python();
  MRV_REQUIRE(!python.empty(), "python3");
  const std::string hostile[] = {"<script>alert(1)</script>", "a&b\"c'd",  "<img src=x onerror=y>", "</b><i>",
                                 "line1\r\nline2\rline3",     "tab\there", "  two  spaces  "};
  std::ostringstream in;
  // Gives the text a reader should see once the HTML is parsed: \r\n and a lone \r become one \n,
  // a tab four spaces. Thus "line1\r\nline2\rline3" has three lines, with no empty one between.
  auto plainOf = [](std::string s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
      if (s[i] == '\r') {
        out += '\n';
        if (i + 1 < s.size() && s[i + 1] == '\n')
          ++i;
      } else if (s[i] == '\t') {
        out += "    ";
      } else {
        out += s[i];
      }
    }
    return out;
  };
  // Two lines per text. The first holds the HTML and the expected text; the second has an empty
  // text column, then the format and its arguments as a JSON list. The HTML needs no quoting, as
  // its tabs and line breaks have already become spaces and <br>.
  for (const std::string& h : hostile) {
    in << TextToHtml(h) << "\t" << Quote(plainOf(h)) << "\n";
    in << FormatHtml("Name %s!", A({h})) << "\t\"\"\t" << Quote("Name %s!") << "\t[" << Quote(plainOf(h)) << "]\n";
  }
  // Python's % on the specifiers both know.
  struct {
    // Args and PyArgs hold the same values, once for FormatHtml and once as JSON, and must be
    // changed together. The 2.5 under %.0f is a tie, which Python rounds to 2.
    const char* Fmt;
    std::vector<TFormatArg> Args;
    const char* PyArgs;
  } fmts[] = {
      {"%5d|%-5d|%d", A({int64_t(42), int64_t(-7), int64_t(0)}), "[42, -7, 0]"},
      {"%.2f and %.0f", A({3.14159, 2.5}), "[3.14159, 2.5]"},
      {"%s<%s>", A({std::string("a&b"), std::string("")}), "[\"a&b\", \"\"]"},
      {"%8s|%-8s|", A({std::string("r"), std::string("l")}), "[\"r\", \"l\"]"},
      {"%.3d %5.1f", A({int64_t(7), 2.25}), "[7, 2.25]"},
  };
  for (const auto& f : fmts)
    in << FormatHtml(f.Fmt, f.Args) << "\t\"\"\t" << Quote(f.Fmt) << "\t" << f.PyArgs << "\n";
  std::string out;
  ASSERT_EQ(mrvtest::Run({python, SourceDir() + "/tests/GUI/oracles/html_check.py"}, &out, in.str()), 0);
  std::istringstream lines(out);
  std::string line;
  int n = 0;
  while (std::getline(lines, line)) {
    EXPECT_EQ(line, "ok") << "case " << n;
    ++n;
  }
  // The loop checks only the lines that came, so a script that stopped early would pass without
  // this count: 7 texts twice and 5 formats make 19.
  EXPECT_EQ(n, static_cast<int>(std::size(hostile) * 2 + std::size(fmts)));
}

TEST(HtmlText, ColorToHtml)
{
  EXPECT_EQ(ColorToHtml(QColor(255, 0, 0)), "#FF0000");
  // A component below 0x10 keeps its leading zero: 0x0a gives 0A.
  EXPECT_EQ(ColorToHtml(QColor(0x0a, 0xbc, 0x0d)), "#0ABC0D");
}

TEST(SharedStyle, ColorVariablesAndSheet)
{
  const std::string& css = ColorVariablesCss();
  const std::string light = "html{--accent:#4f8a00;--system-accent:#0078d4;--link:#0070a8;--track:#e2e2e2;"
                            "--pill:#ffffff;--orange:#d45c00;--orange-ink:#a84b00;--red:#b42318;"
                            "--fill-info:#0070a8;--fill-good:#3f7f00;--fill-bad:#b42318;--fill-dim:#5f5f5f;"
                            "--chip:#e6e6e6;--note-ink:#1c1c1c;--plain-bg:#f5f5f5;--plain-bd:#d6d6d6;"
                            "--attn-bg:#fff3e6;--attn-bd:#f5bc85;--good-bg:#ebf5dd;--good-bd:#b5d68c;"
                            "--bad-bg:#fceeec;--bad-bd:#efbbb4;}";
  const std::string dark = "html{--accent:#8cc63f;--system-accent:#0078d4;--link:#52bce6;--track:#444444;"
                           "--pill:#6a6a6a;--orange:#ff9a2e;--orange-ink:#ffb066;--red:#f2705f;"
                           "--fill-info:#1878a6;--fill-good:#467a00;--fill-bad:#b33a30;--fill-dim:#6a6a6a;"
                           "--chip:#3c3c3c;--note-ink:#e8e8e8;--plain-bg:#333333;--plain-bd:#525252;"
                           "--attn-bg:#33302d;--attn-bd:#9a6430;--good-bg:#27321c;--good-bd:#5e8a26;"
                           "--bad-bg:#382a2a;--bad-bd:#a85550;}";
  EXPECT_EQ(css, light + "@media (prefers-color-scheme: dark){" + dark + "}");
  const std::string& sheet = SharedStyleSheet();
  // The sheet is compared whole, so a change of any rule has to be repeated here. Its var() names
  // are those defined in the colour block above.
  EXPECT_EQ(sheet, "body{margin:0}"
                   "a{color:var(--link);text-decoration:none}"
                   "a:hover{text-decoration:underline}"
                   ".head{display:flex;align-items:center;gap:16px}"
                   ".head>img{width:64px;height:64px;flex:none}"
                   ".name,.title{font-size:1.15em;font-weight:600;margin-bottom:4px}"
                   ".dim,.detail{opacity:.7}"
                   ".detail{margin-top:6px}"
                   ".row{display:flex;gap:14px;align-items:flex-start}"
                   ".row>img{width:32px;height:32px;flex:none}"
                   ".row>div{flex:1;min-width:0;overflow-wrap:anywhere}"
                   ".links{margin-top:8px}"
                   ".links a{margin-right:20px}"
                   ".note{margin-top:14px;padding:10px 14px;border:1px solid;border-radius:8px;color:var(--note-ink)}"
                   ".plain{background:var(--plain-bg);border-color:var(--plain-bd)}"
                   ".attn{background:var(--attn-bg);border-color:var(--attn-bd)}"
                   ".good{background:var(--good-bg);border-color:var(--good-bd)}"
                   ".bad{background:var(--bad-bg);border-color:var(--bad-bd)}"
                   ".text{margin-top:14px}"
                   ".stat{display:flex;align-items:center;gap:6px;margin-top:6px}"
                   ".stat svg{display:block;flex:none;width:18px;height:18px}"
                   ".stat i{width:12px}"
                   ".days{display:flex;justify-content:space-between;margin-top:14px;padding:0 6px}"
                   ".bar{margin:4px 6px 0;height:10px;border-radius:5px;background:var(--track);overflow:hidden}"
                   ".bar div{height:10px;border-radius:5px;background:var(--accent)}"
                   ".bar.orange div{background:var(--orange)}"
                   "code{font-family:Consolas,Menlo,\"DejaVu Sans Mono\",\"Liberation Mono\",monospace}");
  // The index is a variable's place in the list above, counted from 0, and true picks the dark
  // theme: 15 is --plain-bd, 3 is --track.
  EXPECT_EQ(ThemeColor(15, true), QColor(0x52, 0x52, 0x52));
  EXPECT_EQ(ThemeColor(3, false), QColor(0xe2, 0xe2, 0xe2));
}

TEST(SharedStyle, AccentChangesOnlyTheSystemAccent)
{
  // A copy, since a reference could follow the text as SetAccent changes it and the comparisons
  // below would then prove nothing.
  const std::string before = ColorVariablesCss();
  EXPECT_FALSE(SetAccent(0x0078d4, 0xFF0078d4)); // bits above 23 do not count
  EXPECT_EQ(ColorVariablesCss(), before);
  // The first colour goes to the light theme, the second to the dark one; the result tells whether
  // either changed.
  EXPECT_TRUE(SetAccent(0x123456, 0xabcdef));
  EXPECT_NE(ColorVariablesCss().find("--system-accent:#123456;"), std::string::npos);
  EXPECT_NE(ColorVariablesCss().find("--system-accent:#abcdef;"), std::string::npos);
  EXPECT_EQ(ThemeColor(1, true), QColor(0xab, 0xcd, 0xef));
  // Puts the default back, which ColorVariablesAndSheet needs if it runs later in the same
  // process.
  EXPECT_TRUE(SetAccent(0x0078d4, 0x0078d4));
  EXPECT_EQ(ColorVariablesCss(), before);
}

TEST(SharedStyle, ResourcesAndParts)
{
  // Asked twice so that a repeated lookup after a miss is covered too.
  EXPECT_EQ(SvgByName("NO_SUCH_PICTURE"), "");
  EXPECT_EQ(SvgByName("NO_SUCH_PICTURE"), "");
  EXPECT_EQ(SvgByName(""), "");
  const std::string svg = SvgByName("DEVICE_CLASS_0_SVG");
  // Stops the test on an empty picture, for which back() below would be undefined.
  ASSERT_EQ(svg.rfind("<", 0), 0u);
  EXPECT_EQ(svg.back(), '>');
  // Without a picture the row has no svg, and the second argument goes in as markup, unescaped;
  // MakeChip below escapes its label.
  EXPECT_EQ(StatHtml("NO_SUCH_PICTURE", "<i>x</i>"), "<div class=\"stat\"><span><i>x</i></span></div>");
  TStatusPart part;
  // Leftover values, to show that MakeChip resets the fields it does not fill from its arguments.
  part.KeepsHeight = true;
  part.Href = "old";
  MakeChip(part, "", "NO_SUCH_PICTURE", "a<b");
  EXPECT_EQ(part.Id, "state");
  EXPECT_EQ(part.CssClass, "chip");
  EXPECT_EQ(part.Html, "a&lt;b");
  EXPECT_EQ(part.Href, "");
  EXPECT_FALSE(part.KeepsHeight);
  MakeChip(part, "good", "DEVICE_CLASS_0_SVG", "x");
  EXPECT_EQ(part.CssClass, "chip good");
  EXPECT_EQ(part.Html, svg + "x");
}
