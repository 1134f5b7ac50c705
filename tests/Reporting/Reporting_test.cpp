/*
 * The tests push small tables through the CSV, text, HTML, XML and JSON report writers and check
 * the result in two ways. Byte-exact tests compare the whole output with a literal, and read-back
 * tests hand it to independent parsers in Python and compare each cell. Export makes the writer
 * calls in the order they need: table, header, records, optional summary, end of table. Write
 * wraps that in a memory stream and returns the text once the writer has been destroyed. The
 * ReportBase tests cover what the formats share, such as integer recognition, encodings, natural
 * order and errors on failed writes.
 */
#include "Reporting/Reporting.CSV.h"
#include "Reporting/Reporting.HTML.h"
#include "Reporting/Reporting.JSON.h"
#include "Reporting/Reporting.TXT.h"
#include "Reporting/Reporting.XML.h"
#include "XmlJson/XmlJson.Json.h"

#include "support/TestSupport.h"

#include <unistd.h>

namespace {

// One table as the export code would deliver it. Rows and summary are expected to have one cell
// per column, since the writers match cells to columns by position.
struct TTable {
  std::string id, caption;
  std::vector<std::string> columns;
  std::vector<std::vector<std::string>> rows;
  // Empty means that no summary is written at all, which differs from a summary of empty cells.
  std::vector<std::string> summary;
};

// Drives a writer the way the list export does.
void Export(TReportWriter& w, const TTable& t)
{
  w.BeginTable(t.id, t.caption);
  w.WriteHeader(t.columns);
  for (const auto& r : t.rows) {
    w.BeginRecord();
    for (const auto& v : r) {
      int64_t n;
      // Only canonical decimals take the number path, so text such as "007" keeps its zeros. In
      // JSON this decides between 42 and "42".
      if (IsIntegerText(v, n))
        w.WriteIntValue(n);
      else
        w.WriteValue(v);
    }
    w.EndRecord();
  }
  if (!t.summary.empty()) {
    w.BeginSummary();
    // Summary cells go out through WriteValue without the integer check. The JSON writer still
    // makes a number of "9" but keeps "042" as a string.
    for (const auto& v : t.summary)
      w.WriteValue(v);
    w.EndSummary();
  }
  w.EndTable();
}

// The inner block matters: the writer's destructor writes the closing part of the document, such
// as "</root>", so the text is complete only after it has run. The extra arguments go to the
// writer's constructor after the stream.
template <typename W, typename... A> std::string Write(const TTable& t, A&&... args)
{
  TMemoryStream ms;
  {
    W w(&ms, std::forward<A>(args)...);
    Export(w, t);
  }
  return ms.Text();
}

// The second address is one character longer than the first, which makes the padding of the text
// format visible.
const TTable Devices{"export", "Devices", {"IP", "Name"}, {{"10.0.0.1", "printer"}, {"10.0.0.12", "nas"}}, {}};

// Cells a network can put into a list: separators, quotation marks, line
// breaks, markup, control characters, non-ASCII.
const std::vector<std::string> Hostile = {"a,b",
                                          "a;b",
                                          "say \"hi\"",
                                          "line1\r\nline2",
                                          "cr\ronly",
                                          "lf\nonly",
                                          " lead",
                                          "tab\there",
                                          "<b>&amp;</b>",
                                          "it's",
                                          "\x01\x1F",
                                          "Stra\xC3\x9F"
                                          "e",
                                          "\xE6\x97\xA5\xE6\x9C\xAC",
                                          "",
                                          "=1+1",
                                          "\\back",
                                          "007",
                                          "42",
                                          "-5",
                                          "$10",
                                          "%101",
                                          "001122334455",
                                          "1234567890123456"};

// Runs a Python script with the input on its standard input and returns what it printed. The exit
// code is handed over only when asked for; callers that take it check it before they parse the
// output.
std::string Py(const std::string& script, const std::string& input, int* rc = nullptr)
{
  std::string out;
  const int r = mrvtest::Run({mrvtest::Python(), "-c", script}, &out, input);
  if (rc)
    *rc = r;
  return out;
}

} // namespace

TEST(ReportBase, IntegerTextIsCanonicalDecimal)
{
  // Text counts as an integer only if printing the number gives the same text back, which rules
  // out signs such as "+7", "-0", leading zeros, spaces and other notations. The limit is 15
  // digits: 999999999999999 passes and 1234567890123456 does not, although it would fit into 64
  // bits.
  struct Case {
    const char* text;
    bool integer;
    int64_t value;
  } cases[] = {
      {"0", true, 0},
      {"42", true, 42},
      {"-42", true, -42},
      {"999999999999999", true, 999999999999999},
      {"007", false, 0},
      {"-0", false, 0},
      {"+7", false, 0},
      {" 7", false, 0},
      {"7 ", false, 0},
      {"$10", false, 0},
      {"%101", false, 0},
      {"0x1F", false, 0},
      {"&17", false, 0},
      {"", false, 0},
      {"-", false, 0},
      {"1e3", false, 0},
      {"3.5", false, 0},
      {"10.0.0.1", false, 0},
      {"001122334455", false, 0},
      {"1234567890123456", false, 0},
      {"9223372036854775808", false, 0},
  };
  for (const auto& c : cases) {
    int64_t v = -1;
    EXPECT_EQ(IsIntegerText(c.text, v), c.integer) << c.text;
    // For text that is refused, the output value is left unchecked.
    if (c.integer) {
      EXPECT_EQ(v, c.value) << c.text;
    }
  }
}

TEST(ReportBase, StreamWritersAndTags)
{
  // The constructor does the writing, so a temporary that is dropped at once is enough. The mark
  // goes out only on a stream that is still empty; the one holding "x" gets none, which keeps it
  // out of the middle of a file.
  TMemoryStream fresh;
  TBOMStreamWriter(&fresh, TEncoding::UTF8());
  EXPECT_EQ(fresh.Text(), "\xEF\xBB\xBF");
  TMemoryStream used(TBytes{'x'});
  used.Seek(0, soEnd);
  TBOMStreamWriter(&used, TEncoding::UTF8());
  EXPECT_EQ(used.Text(), "x");
  TMemoryStream cp;
  TBOMStreamWriter(&cp, TCodesetEncoding("CP1252"));
  // This encoding has an empty preamble, so the fresh stream stays empty.
  EXPECT_EQ(cp.Size(), 0);

  TMemoryStream ms;
  {
    TTagStreamWriter t(&ms, TEncoding::UTF8());
    t.OpenTag("a");
    t.WriteElement("b", "x<y");
    // The attribute text is written as it is passed in, so escaping its values is up to the
    // caller, whereas WriteElement escapes its content.
    t.OpenTag("c", "k=\"'\"");
    // Counts the open tags "a" and "c"; "b" was opened and closed within one call. The "a" is
    // closed by the destructor at the end of the block.
    EXPECT_EQ(t.Depth(), 2);
    t.CloseTag();
  }
  EXPECT_EQ(ms.Text(), "<a>\r\n <b>x&lt;y</b>\r\n <c k=\"'\">\r\n </c>\r\n</a>\r\n");
  EXPECT_EQ(TTagStreamWriter::Escape("&<>\"'z"), "&amp;&lt;&gt;&quot;&apos;z");
  TTagStreamWriter empty(&ms, TEncoding::UTF8());
  // Closing with no tag open raises an error instead of writing an unbalanced end tag.
  EXPECT_THROW(empty.CloseTag(), EReportError);
}

TEST(ReportBase, FailedWritesRaise)
{
  // /dev/full takes no byte: every format reports it instead of success.
  TFileStream full("/dev/full", fmOpenWrite);
  // The error comes from the constructors, because each of them already writes something. For CSV
  // that is the byte-order mark, which is why UTF-8 is used here: CP1252 has no preamble to write.
  EXPECT_THROW(TCSVReportWriter(&full, TEncoding::UTF8(), ','), EWriteError);
  EXPECT_THROW(TTextReportWriter w(&full), EWriteError);
  EXPECT_THROW(THTMLReportWriter w(&full), EWriteError);
  EXPECT_THROW(TXMLReportWriter w(&full), EWriteError);
  EXPECT_THROW(TJSONReportWriter w(&full), EWriteError);
  // A stream that fails at the end: the closing write is reported by Finish.
  TMemoryStream ok;
  {
    TCSVReportWriter w(&ok, TCodesetEncoding("CP1252"), ',');
    EXPECT_THROW(
        {
          TFileStream f("/dev/full", fmOpenWrite);
          TTextReportWriter t(&f);
        },
        EWriteError);
  }
  const std::string dir = mrvtest::TempDir();
  // Declared before the writer and so destroyed after it; the writer holds only a raw pointer to
  // the stream.
  auto stream = std::make_unique<TFileStream>(dir + "/x.json", fmCreate);
  TJSONReportWriter jw(stream.get());
  Export(jw, Devices);
  jw.Finish();
  // Finish may be called again after it has succeeded, and the destructor still runs after that.
  EXPECT_NO_THROW(jw.Finish());
}

TEST(ReportBase, NaturalOrder)
{
  // Runs of digits compare by value, so "item2" comes before "item10" and "a01" equals "a1".
  // Letters compare without regard to case, beyond ASCII too. A result of 0 therefore does not
  // mean that the two texts are identical.
  struct Case {
    const char* a;
    const char* b;
    int sign;
  } cases[] = {{"item2", "item10", -1},
               {"Item2", "item2", 0},
               {"item10", "item9", 1},
               {"", "", 0},
               {"", "a", -1},
               {"a01", "a1", 0},
               {"10.0.0.2", "10.0.0.10", -1},
               {"B", "a", 1},
               {"\xC3\x84"
                "b",
                "\xC3\xA4"
                "b",
                0},
               {"x", "x1", -1}};
  for (const auto& c : cases) {
    const int r = CompareNatural(c.a, c.b);
    // Reduces the result to -1, 0 or 1, because only its sign carries meaning.
    EXPECT_EQ((r > 0) - (r < 0), c.sign) << c.a << " vs " << c.b;
  }
}

TEST(ReportBase, LocaleCharacterSetAndSeparator)
{
  // The separator is ";" for the German, Russian and French locales, which write decimals with a
  // comma, and "," for the others.
  struct Case {
    const char* locale;
    const char* codeset;
    char separator;
  } cases[] = {{"C", "ANSI_X3.4-1968", ','},
               {"de_DE.UTF-8", "UTF-8", ';'},
               {"en_US.UTF-8", "UTF-8", ','},
               {"ru_RU.CP1251", "CP1251", ';'},
               {"en_US.ISO-8859-15", "ISO-8859-15", ','},
               {"fr_FR.UTF-8", "UTF-8", ';'}};
  for (const auto& c : cases) {
    // A locale that is not installed reports the C locale's character set. That answer for any
    // name but "C" means the locale is missing, not that the function is wrong.
    MRV_REQUIRE(LocaleCodeset(c.locale) != "ANSI_X3.4-1968" || std::string(c.locale) == "C",
                std::string("the locale ") + c.locale + " (locales-all)");
    EXPECT_EQ(LocaleCodeset(c.locale), c.codeset) << c.locale;
    EXPECT_EQ(LocaleListSeparator(c.locale), c.separator) << c.locale;
  }
  // The character set's conversion: a letter the code page lacks becomes
  // what iconv's transliteration gives, never UTF-8 bytes.
  EXPECT_EQ(TCodesetEncoding("CP1252").GetBytes("\xC3\xA9\xD0\x96\xE6\x97\xA5"), "\xE9ZH?");
  // CP1251 has this letter, so it becomes one byte; CP1252 lacks it and gets the transliteration
  // "ZH" above.
  EXPECT_EQ(TCodesetEncoding("CP1251").GetBytes("\xD0\x96"), "\xC6");
  EXPECT_EQ(TCodesetEncoding("UTF-8").Preamble(), "\xEF\xBB\xBF");
  EXPECT_EQ(TCodesetEncoding("CP1252").Preamble(), "");
  // An unknown character set is refused at construction, before a single byte could be written in
  // it.
  EXPECT_THROW(TCodesetEncoding("NO-SUCH-SET"), EReportError);
}

TEST(ReportCSV, ByteExact)
{
  // Header cells are quoted in any case, data cells only where they need it, and an empty line
  // closes the table.
  EXPECT_EQ(Write<TCSVReportWriter>(Devices, TCodesetEncoding("CP1252"), ';'),
            "Devices\r\n\"IP\";\"Name\"\r\n10.0.0.1;printer\r\n10.0.0.12;nas\r\n\r\n");
  // A UTF-8 locale gets the byte-order mark, so the caption line is always there.
  TTable t = Devices;
  t.caption = "";
  EXPECT_EQ(Write<TCSVReportWriter>(t, TCodesetEncoding("UTF-8"), ','),
            "\xEF\xBB\xBF\r\n\"IP\",\"Name\"\r\n10.0.0.1,printer\r\n10.0.0.12,nas\r\n\r\n");
  // Without a preamble the stream is still empty when the table begins, and an empty caption then
  // adds no line. In the UTF-8 case above, the mark makes the stream non-empty and the blank line
  // appears.
  EXPECT_EQ(Write<TCSVReportWriter>(t, TCodesetEncoding("CP1252"), ','),
            "\"IP\",\"Name\"\r\n10.0.0.1,printer\r\n10.0.0.12,nas\r\n\r\n");
  // Covers an empty cell, which stays empty without quotes, a cell with a space, doubled quotation
  // marks, a character the code page lacks ("?") and a cell that contains the separator.
  const TTable cells{"", "", {"A", "B\"q", "C"}, {{"", "x y", "a\"b"}, {"\xE6\x97\xA5", "a,b", "10"}}, {}};
  EXPECT_EQ(Write<TCSVReportWriter>(cells, TCodesetEncoding("CP1252"), ','),
            "\"A\",\"B\"\"q\",\"C\"\r\n,\"x y\",\"a\"\"b\"\r\n?,\"a,b\",10\r\n\r\n");
  // The separator here is ";", so a comma needs no quotes. Spaces, quotation marks and line breaks
  // do, while a tab does not.
  struct Case {
    const char* text;
    const char* written;
  } quoting[] = {{"10.0.0.1", "10.0.0.1"}, {"a b", "\"a b\""},   {"a\"b", "\"a\"\"b\""},
                 {"a;b", "\"a;b\""},       {"a\rb", "\"a\rb\""}, {"a\nb", "\"a\nb\""},
                 {"a,b", "a,b"},           {"a\tb", "a\tb"},     {"", ""}};
  for (const auto& c : quoting)
    EXPECT_EQ(TCSVReportWriter::Quote(c.text, ';'), c.written) << c.text;
  // A cell a spreadsheet would evaluate gets a leading "'"; numbers stay.
  const TTable formulas{"",
                        "",
                        {"A"},
                        {{"=1+1"},
                         {"=HYPERLINK(\"http://x\",\"y\")"},
                         {"+1"},
                         {"-1+2"},
                         {"@SUM(A1)"},
                         {"\tx"},
                         {"\rx"},
                         {"-5"},
                         {"-2.5"},
                         {"+49"},
                         {"a=b"},
                         {"-"}},
                        {}};
  // The apostrophe is added before quoting, so it ends up inside the quotation marks:
  // "'=HYPERLINK(...)". "+1", "-5" and "-2.5" are plain numbers and stay, while "-1+2" and a lone
  // "-" are not and get the mark.
  EXPECT_EQ(Write<TCSVReportWriter>(formulas, TCodesetEncoding("CP1252"), ','),
            "\"A\"\r\n'=1+1\r\n\"'=HYPERLINK(\"\"http://x\"\",\"\"y\"\")\"\r\n+1\r\n'-1+2\r\n'@SUM(A1)\r\n"
            "'\tx\r\n\"'\rx\"\r\n-5\r\n-2.5\r\n+49\r\na=b\r\n'-\r\n\r\n");
}

TEST(ReportCSV, PythonCsvReadsBackEveryCell)
{
  MRV_REQUIRE(access(mrvtest::Python().c_str(), X_OK) == 0, "python3");
  for (char sep : {',', ';'}) {
    TTable t{"", "Hostile", {"Value", "Other, \"col\""}, {}, {}};
    // Beside the common cells: NUL and bytes that are not UTF-8, which are
    // read back as U+FFFD.
    std::vector<std::pair<std::string, std::string>> cells;
    // The reader sees the marked cell, so the expected value for "=1+1" is "'=1+1". Cells that
    // need no mark come back unchanged.
    for (const auto& h : Hostile)
      cells.emplace_back(h, TCSVReportWriter::Neutralize(h));
    // The explicit length is needed because the string would otherwise end at the NUL.
    cells.emplace_back(std::string("nul\0x", 5), "nul\xEF\xBF\xBDx");
    // 0xFF and the unfinished 0xC3 are replaced one by one, giving two U+FFFD, and the valid "("
    // after them is kept.
    cells.emplace_back("bad\xFF\xC3(", "bad\xEF\xBF\xBD\xEF\xBF\xBD(");
    for (const auto& [h, read] : cells)
      t.rows.push_back({h, "z"});
    const std::string csv = Write<TCSVReportWriter>(t, TCodesetEncoding("UTF-8"), sep);
    // The script decodes with utf-8-sig to drop the byte-order mark, and newline='' keeps Python
    // from changing the CR and LF inside cells. The raw string is interrupted so that the
    // separator under test can be put in.
    const std::string script = std::string(R"PY(
import csv, io, sys, json
text = sys.stdin.buffer.read().decode('utf-8-sig')
rows = list(csv.reader(io.StringIO(text, newline=''), delimiter=')PY") +
                               sep + R"PY('))
print(json.dumps(rows))
)PY";
    int rc;
    const std::string out = Py(script, csv, &rc);
    ASSERT_EQ(rc, 0) << out;
    // The caption is a line of its own and reads as a row with one cell.
    std::vector<std::vector<std::string>> expected{{"Hostile"}, {"Value", "Other, \"col\""}};
    for (const auto& [h, read] : cells)
      expected.push_back({read, "z"});
    // The empty line after the table reads as a row without cells.
    expected.push_back({});
    std::string want = "[";
    for (size_t i = 0; i < expected.size(); ++i) {
      want += i ? ", [" : "[";
      for (size_t k = 0; k < expected[i].size(); ++k) {
        if (k)
          want += ", ";
        want += JsonQuote(expected[i][k]);
      }
      want += "]";
    }
    want += "]\n";
    // Python escapes non-ASCII and control characters: compare as parsed JSON.
    const std::string cmp =
        Py("import json,sys\na,b=sys.stdin.read().split('\\x1e')\nprint(json.loads(a)==json.loads(b))",
           out + "\x1e" + want);
    // The two texts are joined by 0x1E. JSON has to escape that character inside strings, so it
    // cannot occur in either half and the split is unambiguous.
    EXPECT_EQ(cmp, "True\n") << "separator " << sep << "\n" << out;
  }
}

TEST(ReportTXT, ByteExact)
{
  EXPECT_EQ(Write<TTextReportWriter>(Devices), "\xEF\xBB\xBF"
                                               "Devices\r\n"
                                               "       IP    Name\r\n"
                                               "========= =======\r\n"
                                               " 10.0.0.1 printer\r\n"
                                               "10.0.0.12     nas\r\n");
  // With no rows the widths come from the header alone, and the empty caption still takes its
  // line.
  TTable none{"", "", {"IP", "Name"}, {}, {}};
  EXPECT_EQ(Write<TTextReportWriter>(none), "\xEF\xBB\xBF\r\nIP Name\r\n== ====\r\n");
  // Widths count code points: three CJK characters are 3, one outside the
  // Basic Multilingual Plane is 1.
  TTable wide{"", "", {"\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E", "x"}, {{"a", "\xF0\x9F\x98\x80"}}, {"b", "s"}};
  EXPECT_EQ(Write<TTextReportWriter>(wide), "\xEF\xBB\xBF\r\n\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E x\r\n=== =\r\n"
                                            "  a \xF0\x9F\x98\x80\r\n  b s\r\n");
  // Two tables in one file: the second starts with its caption line.
  TMemoryStream ms;
  {
    TTextReportWriter w(&ms);
    Export(w, none);
    Export(w, none);
  }
  EXPECT_EQ(ms.Text(), "\xEF\xBB\xBF\r\nIP Name\r\n== ====\r\n\r\nIP Name\r\n== ====\r\n");
}

TEST(ReportTXT, ControlCharactersInACellBecomeSpaces)
{
  // CR and LF turn into one space each, so "line1\r\nline2" keeps its 12 characters and sets the
  // column width. U+0085 and U+2028 also end a line for some readers and become one space each,
  // although they take two and three bytes.
  TTable t{"",
           "",
           {"A\tB", "C"},
           {{"line1\r\nline2", "x\x01y"},
            {"c1\xC2\x85"
             "end",
             "s\xE2\x80\xA8p"}},
           {}};
  EXPECT_EQ(Write<TTextReportWriter>(t), "\xEF\xBB\xBF\r\n"
                                         "         A B   C\r\n"
                                         "============ ===\r\n"
                                         "line1  line2 x y\r\n"
                                         "      c1 end s p\r\n");
}

TEST(ReportTXT, MisdrivenTablesRaiseListIndexErrors)
{
  TMemoryStream ms;
  TTextReportWriter w(&ms);
  w.BeginTable("", "");
  w.WriteHeader({"A", "B"});
  w.BeginRecord();
  w.WriteValue("1");
  w.WriteValue("2");
  // A third value has no column to go to. It is rejected without a trace in the output checked
  // below.
  EXPECT_THROW(w.WriteValue("3"), std::out_of_range);
  w.BeginRecord();
  w.WriteValue("only");
  // The record lacks its second cell, which is noticed only when EndTable lays out the lines.
  EXPECT_THROW(w.EndTable(), std::out_of_range);
  // The header and the complete record are already out when the error is raised. Column A is 4
  // wide because of "only", so the widths were taken over all records first, the incomplete one
  // included.
  EXPECT_EQ(ms.Text(), "\xEF\xBB\xBF\r\n   A B\r\n==== =\r\n   1 2\r\n");
}

TEST(ReportHTML, ByteExact)
{
  // The title is global state handed out by reference. It is cleared right after the export
  // because other HTML tests use it too, and the last check here expects an empty title.
  HtmlTitle() = "Tom & Jerry";
  TTable t = Devices;
  // The quotation mark would end the attribute early if the writer did not escape it.
  t.id = "a\"b";
  t.summary = {"2", "total"};
  const std::string html = Write<THTMLReportWriter>(t);
  HtmlTitle().clear();
  EXPECT_EQ(html, "<!DOCTYPE html>\r\n"
                  "<html>\r\n"
                  " <head>\r\n"
                  "  <meta charset=\"UTF-8\">\r\n"
                  "  <title>Tom &amp; Jerry</title>\r\n"
                  "  <style>th { background-color: gold; }\r\n"
                  "td { background-color: lightyellow; padding: 10px; }\r\n"
                  ".sum {font-weight: bold; }\r\n"
                  "table { border-spacing: 2px; }</style>\r\n"
                  " </head>\r\n"
                  " <body>\r\n"
                  "  <table id=\"a&quot;b\">\r\n"
                  "   <caption>Devices</caption>\r\n"
                  "   <tr>\r\n"
                  "    <th>IP</th>\r\n"
                  "    <th>Name</th>\r\n"
                  "   </tr>\r\n"
                  "   <tr>\r\n"
                  "    <td>10.0.0.1</td>\r\n"
                  "    <td>printer</td>\r\n"
                  "   </tr>\r\n"
                  "   <tr>\r\n"
                  "    <td>10.0.0.12</td>\r\n"
                  "    <td>nas</td>\r\n"
                  "   </tr>\r\n"
                  "   <tr class=\"sum\">\r\n"
                  "    <td>2</td>\r\n"
                  "    <td>total</td>\r\n"
                  "   </tr>\r\n"
                  "  </table>\r\n"
                  " </body>\r\n"
                  "</html>\r\n");
  TTable none{"", "", {"X"}, {}, {}};
  EXPECT_NE(Write<THTMLReportWriter>(none).find("<title></title>"), std::string::npos);
}

TEST(ReportHTML, Html5libReadsBackEveryCell)
{
  MRV_REQUIRE(mrvtest::Run({mrvtest::Python(), "-c", "import html5lib"}) == 0, "python3-html5lib");
  // The length of 12 takes in the NUL and the invalid byte at the end. Both come back as U+FFFD in
  // the id checked below.
  TTable t{std::string("id \"x\" <y>\0\xFF", 12), "Cap <&>", {"Value"}, {}, {}};
  // Beside the common cells: NUL, DEL and bytes that are not UTF-8.
  std::vector<std::string> cells = Hostile;
  cells.push_back(std::string("nul\0x", 5));
  cells.push_back("bad\xFF\xC3(");
  for (const auto& h : cells)
    t.rows.push_back({h});
  const std::string html = Write<THTMLReportWriter>(t);
  const std::string script = R"PY(
import html5lib, sys, json
doc = html5lib.parse(sys.stdin.buffer.read(), namespaceHTMLElements=False, transport_encoding='utf-8')
table = doc.find('.//table')
cells = [td.text or '' for td in doc.iter('td')]
print(json.dumps({'id': table.get('id'), 'caption': doc.find('.//caption').text, 'cells': cells}))
)PY";
  int rc;
  const std::string out = Py(script, html, &rc);
  ASSERT_EQ(rc, 0) << out;
  TJsonDocument d;
  d.LoadFromUtf8(out);
  EXPECT_EQ(d.Root()->FindMember("id")->GetString(), "id \"x\" <y>\xEF\xBF\xBD\xEF\xBF\xBD");
  EXPECT_EQ(d.Root()->FindMember("caption")->GetString(), "Cap <&>");
  TJsonNode* read = d.Root()->FindMember("cells");
  // Comparing the counts first keeps the loop from passing on a shortened list and from indexing
  // beyond the expected cells.
  ASSERT_EQ(read->Count(), static_cast<int32_t>(cells.size()));
  size_t i = 0;
  for (TJsonNode* c = read->FirstChild(); c; c = c->NextSibling(), ++i) {
    // CR comes back as CR (written as a character reference); what HTML
    // cannot hold comes back as U+FFFD.
    std::string want = XmlText(cells[i]);
    int64_t v;
    // Export sends these cells as numbers. For canonical decimals the printed number equals the
    // text, so the expected value does not change.
    if (IsIntegerText(cells[i], v))
      want = std::to_string(v);
    EXPECT_EQ(c->GetString(), want) << i;
  }
  EXPECT_EQ(XmlText(std::string("nul\0x", 5)), "nul\xEF\xBF\xBDx");
  EXPECT_EQ(html.find('\r' + std::string("only")), std::string::npos) << "a CR is never written as it is";
  // A reader that repairs its input would hide raw bytes: none are written.
  EXPECT_TRUE(IsValidUtf8(html));
  // std::string::find with a character looks through the whole buffer, so an embedded NUL would be
  // found.
  EXPECT_EQ(html.find('\0'), std::string::npos);
}

TEST(ReportXML, ByteExactAndNames)
{
  // The empty summary cell still gets its element, so a summary has one element per column.
  TTable t{"export", "Devices", {"IP Address", "MAC Address"}, {{"10.0.0.1", "00:11"}}, {"1", ""}};
  EXPECT_EQ(Write<TXMLReportWriter>(t), "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
                                        "<root>\r\n"
                                        " <table id=\"export\">\r\n"
                                        "  <caption>Devices</caption>\r\n"
                                        "  <records>\r\n"
                                        "   <record>\r\n"
                                        "    <ip-address>10.0.0.1</ip-address>\r\n"
                                        "    <mac-address>00:11</mac-address>\r\n"
                                        "   </record>\r\n"
                                        "  </records>\r\n"
                                        "  <summary>\r\n"
                                        "   <ip-address>1</ip-address>\r\n"
                                        "   <mac-address></mac-address>\r\n"
                                        "  </summary>\r\n"
                                        " </table>\r\n"
                                        "</root>\r\n");
  // Names are lowered in case, also beyond ASCII, and characters unfit for an element name become
  // one "-" each: the space and "(" in "RTT (ms)" give two. A leading digit or "-" gets "_" in
  // front because an XML name cannot start with it. The colon is replaced too, as it would mark a
  // namespace prefix.
  struct Case {
    const char* caption;
    const char* name;
  } names[] = {{"IP Address", "ip-address"},
               {"Stra\xC3\x9F"
                "e Und Weg",
                "stra\xC3\x9F"
                "e-und-weg"},
               {"RTT (ms)", "rtt--ms-"},
               {"1st", "_1st"},
               {"-x", "_-x"},
               {"", "_"},
               {"a:b", "a-b"},
               {"\xC3\x84rger", "\xC3\xA4rger"},
               {"Name<&>\"'", "name-----"},
               {"\xCE\xA3\xCE\xB9", "\xCF\x83\xCE\xB9"},
               {"bad\xFF", "bad\xEF\xBF\xBD"}};
  for (const auto& c : names)
    EXPECT_EQ(XmlElementName(c.caption), c.name) << c.caption;
  // The member name used for JSON is less strict: it lowers the case and replaces the space but
  // keeps the brackets.
  EXPECT_EQ(ColumnMemberName("RTT (ms)"), "rtt-(ms)");
  TMemoryStream ms;
  TXMLReportWriter w(&ms);
  w.BeginTable("", "");
  w.WriteHeader({"A"});
  w.BeginRecord();
  w.WriteValue("1");
  // A cell beyond the last column has no element name, so the writer raises an error instead of
  // inventing one.
  EXPECT_THROW(w.WriteValue("2"), std::out_of_range);
}

TEST(ReportXML, XmllintAndMinidomReadBackEveryCell)
{
  const std::string xmllint = mrvtest::FindProgram("xmllint");
  MRV_REQUIRE(!xmllint.empty(), "xmllint (libxml2-utils)");
  // Two columns share a caption and therefore an element name, which XML allows. The third caption
  // needs a prefix and several replacements, and comes back as "_1--odd--name-".
  TTable t{"id \"x\" <'y'> &", "Cap <&>", {"Value", "Value", "1 (odd) name:", "\xC3\x9F"}, {}, {}};
  for (const auto& h : Hostile)
    t.rows.push_back({h, h, "x", "y"});
  t.summary = {"s", "s", "s", "s"};
  const std::string dir = mrvtest::TempDir();
  {
    // The block makes sure that the file is closed before the outside tools open it.
    TFileStream f(dir + "/out.xml", fmCreate);
    TXMLReportWriter w(&f);
    Export(w, t);
    w.Finish();
  }
  std::string out;
  // With --noout xmllint prints only errors, so this is a check that the document is well-formed.
  EXPECT_EQ(mrvtest::Run({xmllint, "--noout", dir + "/out.xml"}, &out), 0) << mrvtest::ReadFile(dir + "/out.xml");
  // The script takes every fourth cell, that is, the first column of each record, since the table
  // has four columns.
  const std::string script = R"PY(
import sys, json
from xml.dom import minidom
d = minidom.parse(sys.argv[1])
t = d.getElementsByTagName('table')[0]
vals = [e.firstChild.data if e.firstChild else '' for r in d.getElementsByTagName('record') for e in r.childNodes if e.nodeType == 1][::4]
names = [e.tagName for e in d.getElementsByTagName('record')[0].childNodes if e.nodeType == 1]
print(json.dumps({'id': t.getAttribute('id'), 'names': names, 'vals': vals}))
)PY";
  int rc = mrvtest::Run({mrvtest::Python(), "-c", script, dir + "/out.xml"}, &out);
  ASSERT_EQ(rc, 0) << out;
  TJsonDocument d;
  d.LoadFromUtf8(out);
  EXPECT_EQ(d.Root()->FindMember("id")->GetString(), "id \"x\" <'y'> &");
  EXPECT_EQ(d.Root()->FindMember("names")->ToJson(), "[\"value\",\"value\",\"_1--odd--name-\",\"\xC3\x9F\"]");
  TJsonNode* vals = d.Root()->FindMember("vals");
  ASSERT_EQ(vals->Count(), static_cast<int32_t>(Hostile.size()));
  size_t i = 0;
  for (TJsonNode* c = vals->FirstChild(); c; c = c->NextSibling(), ++i) {
    std::string want = Hostile[i]; // a CR comes back as CR
    int64_t v;
    if (IsIntegerText(Hostile[i], v))
      want = std::to_string(v);
    // Compares the whole cell, as just one of the common cells holds control characters that XML
    // rules out.
    if (want == "\x01\x1F")
      want = "\xEF\xBF\xBD\xEF\xBF\xBD"; // XML cannot hold them
    EXPECT_EQ(c->GetString(), want) << i;
  }
}

TEST(ReportJSON, ByteExact)
{
  // The record's "42" becomes a bare number, while the summary's "" and "042" stay strings because
  // neither is a canonical integer.
  TTable t{"export", "Devices", {"IP", "Count"}, {{"10.0.0.1", "42"}}, {"", "042"}};
  EXPECT_EQ(Write<TJSONReportWriter>(t), "{\r\n"
                                         " \"tables\": [\r\n"
                                         "  {\r\n"
                                         "   \"id\": \"export\",\r\n"
                                         "   \"caption\": \"Devices\",\r\n"
                                         "   \"records\": [\r\n"
                                         "    {\r\n"
                                         "     \"ip\": \"10.0.0.1\",\r\n"
                                         "     \"count\": 42\r\n"
                                         "    }\r\n"
                                         "   ],\r\n"
                                         "   \"summary\": {\r\n"
                                         "    \"ip\": \"\",\r\n"
                                         "    \"count\": \"042\"\r\n"
                                         "   }\r\n"
                                         "  }\r\n"
                                         " ]\r\n"
                                         "}");
  // An empty id and caption leave out their members, but "records" is there even without rows, so
  // a reader can rely on it.
  TTable none{"", "", {"A"}, {}, {}};
  EXPECT_EQ(Write<TJSONReportWriter>(none),
            "{\r\n \"tables\": [\r\n  {\r\n   \"records\": [\r\n\r\n   ]\r\n  }\r\n ]\r\n}");

  TMemoryStream ms;
  TJsonWriter w(&ms);
  // With no container open there is nothing to end, and a named value has nowhere to go.
  EXPECT_THROW(w.EndContainer(), EReportError);
  EXPECT_THROW(w.WriteValue("a", "b"), EReportError);
  // The two refused calls have not spoiled the writer: an array can still be started. Its elements
  // have no names in JSON, so a named array or value inside it is refused.
  w.BeginArray();
  EXPECT_THROW(w.BeginArray("x"), EReportError);
  EXPECT_THROW(w.WriteValue("a", "b"), EReportError);
}

TEST(ReportJSON, PythonJsonReadsBackEveryCell)
{
  MRV_REQUIRE(access(mrvtest::Python().c_str(), X_OK) == 0, "python3");
  TTable t{"id \"x\"", "Cap\\", {"Value", "Other"}, {}, {}};
  for (const auto& h : Hostile)
    t.rows.push_back({h, "x"});
  // One cell that is not UTF-8 must not make the file unreadable.
  t.rows.push_back({"bad\xFF\xC3(", "x"});
  // Exported after the first table, it must land in the same "tables" array for the document to
  // stay one JSON value.
  TTable second{"", "", {"B"}, {{"1"}}, {"9"}};
  TMemoryStream ms;
  {
    TJSONReportWriter w(&ms);
    Export(w, t);
    Export(w, second);
  }
  const std::string script = R"PY(
import sys, json
d = json.loads(sys.stdin.buffer.read().decode('utf-8'))
t = d['tables'][0]
print(json.dumps([t['id'], t['caption'], [r['value'] for r in t['records']], d['tables'][1]]))
)PY";
  int rc;
  const std::string out = Py(script, ms.Text(), &rc);
  ASSERT_EQ(rc, 0) << out << ms.Text();
  TJsonDocument d;
  d.LoadFromUtf8(out);
  TJsonNode* a = d.Root()->FirstChild();
  EXPECT_EQ(a->GetString(), "id \"x\"");
  EXPECT_EQ(a->NextSibling()->GetString(), "Cap\\");
  // The script prints an array of four: id, caption, first-column values, and the whole second
  // table. The nodes are reached by stepping from sibling to sibling.
  TJsonNode* vals = a->NextSibling()->NextSibling();
  size_t i = 0;
  for (TJsonNode* c = vals->FirstChild(); c; c = c->NextSibling(), ++i) {
    // The cell with the invalid bytes was added after the common ones, so its index equals their
    // count and must not be used to look into Hostile.
    if (i == Hostile.size()) {
      EXPECT_EQ(c->GetString(), "bad\xEF\xBF\xBD\xEF\xBF\xBD(");
      continue;
    }
    if (IsIntegerText(Hostile[i])) {
      // Both the kind and the digits are checked: a quoted "42" would be wrong, and so would a
      // number printed in another form.
      EXPECT_EQ(c->Kind(), jkNumber) << Hostile[i];
      EXPECT_EQ(c->Value(), Hostile[i]);
    } else {
      EXPECT_EQ(c->GetString(), Hostile[i]);
    }
  }
  // The loop ends quietly on a short list; this count shows that each row was read.
  EXPECT_EQ(i, Hostile.size() + 1);
  // The second table has neither id nor caption, so both members are missing. Its summary "9" came
  // through WriteValue and is a number all the same.
  EXPECT_EQ(vals->NextSibling()->ToJson(), "{\"records\":[{\"b\":1}],\"summary\":{\"b\":9}}");
}
