/*
 * Compares the layout engine's geometry with Chromium's for the same HTML fixtures. Fixture text
 * becomes cases, the engine's parsed document supplies each case's elements, word ranges and mode,
 * and a Python script run as a child process prints Chromium's geometry as lines of text. Both
 * that output and the engine's render tree are brought into TCaseGeometry, which CompareGeometry
 * walks side by side. Position in the lists is the only key between the two sides, so both must
 * number elements and words alike. Known differences live in a table of departures, which drop
 * whole kinds of checks for a fixture and count what they drop.
 */
#include "LayoutHarness.h"

#include "DocTestSupport.h"
#include "LayoutTestHost.h"

#include "Base/Base.Text.h"
#include "Base/Base.Utf8.h"
#include "Vantrel/dom/Vantrel.ElText.h"
#include "Vantrel/dom/Vantrel.Element.h"
#include "Vantrel/layout/Vantrel.RenderGrid.h"
#include "Vantrel/layout/Vantrel.RenderInline.h"
#include "Vantrel/layout/Vantrel.RenderInlineContext.h"
#include "support/TestSupport.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <stdexcept>

namespace layouttest {

namespace {

// Slack in pixels for the departures' own geometric tests. CompareGeometry works with the
// tolerance its caller passes instead.
constexpr float Tolerance = 0.125f;

// Without a format argument to_chars writes the shortest text that reads back as the same float,
// whatever the locale: 800 gives "800" and 0.1f gives "0.1". Case names and the JSON job both
// depend on this form.
std::string Fmt(float v)
{
  char buf[32];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

std::string RectText(const TVantrelPosition& p)
{
  return Fmt(p.x) + "," + Fmt(p.y) + " " + Fmt(p.width) + "x" + Fmt(p.height);
}

// The number must fill the whole view, so an empty view, "12px" or a leading space fails. A failed
// call may still have changed v ("12px" leaves 12 in it), so callers must go by the result.
bool ParseFloat(std::string_view s, float& v)
{
  auto r = std::from_chars(s.data(), s.data() + s.size(), v);
  return r.ec == std::errc() && r.ptr == s.data() + s.size();
}

bool ParseInt(std::string_view s, int32_t& v)
{
  auto r = std::from_chars(s.data(), s.data() + s.size(), v);
  return r.ec == std::errc() && r.ptr == s.data() + s.size();
}

// Splits at spaces only. Runs of spaces give no empty fields, while tabs and carriage returns stay
// inside a field. The views point into the caller's text and last only as long as it does.
std::vector<std::string_view> Fields(std::string_view line)
{
  std::vector<std::string_view> out;
  size_t pos = 0;
  while (pos < line.size()) {
    size_t end = line.find(' ', pos);
    if (end == std::string_view::npos)
      end = line.size();
    if (end > pos)
      out.push_back(line.substr(pos, end - pos));
    pos = end + 1;
  }
  return out;
}

// Counts UTF-16 units, the unit of text offsets in the DOM. Positions here are 1-based, and
// Utf8NextCodePoint moves pos on. A code point above U+FFFF needs a surrogate pair: "a" followed
// by U+1F600 is 5 bytes but 3 units.
int32_t Utf16Length(std::string_view text)
{
  int32_t n = 0, pos = 1;
  while (pos <= static_cast<int32_t>(text.size()))
    n += Utf8NextCodePoint(text, pos) > 0xFFFF ? 2 : 1;
  return n;
}

bool IsAlnum(char c)
{
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Whether a declaration of a property whose name starts with the prefix has
// a value that the test accepts (the value runs to ';', a quote or '}').
template <class F> bool HasDeclaration(const std::string& html, std::string_view prefix, F test)
{
  const std::string low = LowerAscii(html);
  for (size_t at = low.find(prefix); at != std::string::npos; at = low.find(prefix, at + 1)) {
    size_t p = at + prefix.size();
    // The rest of a longer property name is skipped, so the prefix "overflow" also finds
    // "overflow-x: auto".
    while (p < low.size() && (IsAlnum(low[p]) || low[p] == '-'))
      ++p;
    while (p < low.size() && low[p] == ' ')
      ++p;
    // Without a colon this is an ordinary word and not a declaration; the search goes on one
    // character after the start of the match.
    if (p >= low.size() || low[p] != ':')
      continue;
    ++p;
    while (p < low.size() && low[p] == ' ')
      ++p;
    const size_t end = low.find_first_of(";\"'}<", p);
    if (test(std::string_view(low).substr(p, end == std::string::npos ? std::string::npos : end - p)))
      return true;
  }
  return false;
}

// substr clips to the value's length, so a value shorter than the word simply does not match. A
// match is by prefix: "pre" also accepts "pre-wrap" and "pre-line".
bool ValueStartsWith(std::string_view value, std::initializer_list<std::string_view> words)
{
  for (std::string_view w : words)
    if (value.substr(0, w.size()) == w)
      return true;
  return false;
}

// The text of the markup: tags, and the style sheets inside them, left out.
std::string TextOf(const std::string& html)
{
  std::string out;
  const std::string low = LowerAscii(html);
  size_t pos = 0;
  while (pos < html.size()) {
    if (html[pos] != '<') {
      out += html[pos++];
      continue;
    }
    if (low.compare(pos, 6, "<style") == 0) {
      const size_t close = low.find("</style", pos);
      // Stepping one past the '<' of the closing tag lets the search for '>' below end that tag
      // too. A sheet that is never closed takes up the rest of the markup.
      pos = close == std::string::npos ? html.size() : close + 1;
    }
    const size_t gt = html.find('>', pos);
    pos = gt == std::string::npos ? html.size() : gt + 1;
    // A space stands for each tag, so characters on either side of a tag do not become neighbours:
    // "a-<b>b" gives "a- b", which the word splitter test does not take for a hyphen inside a
    // word.
    out += ' ';
  }
  return out;
}

} // namespace

// Puts the sheet right after a leading doctype, or in front of everything if there is none. A
// style element ahead of the doctype would make an HTML parser ignore the doctype and switch to
// quirks mode, which changes the layout under test.
std::string WithResetSheet(const std::string& html, const std::string& css)
{
  const std::string style = "<style>" + css + "</style>";
  size_t start = html.find_first_not_of(" \t\r\n");
  if (start != std::string::npos && html.size() - start >= 9) {
    std::string head = html.substr(start, 9);
    // Setting bit 0x20 lowercases ASCII letters and leaves '<' and '!' alone, as they already have
    // it. The 9 characters are the length of "<!doctype".
    std::transform(head.begin(), head.end(), head.begin(), [](char c) { return char(c | 0x20); });
    if (head == "<!doctype") {
      const size_t end = html.find('>', start);
      if (end != std::string::npos)
        return html.substr(0, end + 1) + style + html.substr(end + 1);
    }
  }
  return style + html;
}

// Works in two passes: the first gathers each case with the HTML lines after it, the second checks
// the HTML and makes one fixture per width. From a file named grid, "#case a 200,300x400" gives
// "grid:a@200" and "grid:a@300", both 400 high; a single width gets no suffix. Malformed input
// throws with the file's name, and the line number where one is known.
std::vector<TFixtureCase> ParseFixtures(const std::string& text, const std::string& file, const std::string& resetCss)
{
  std::vector<TFixtureCase> out;
  // A case as read from the file. It can be expanded by width only once its HTML is complete, and
  // that HTML follows the #case line.
  struct TPending {
    std::string Name;
    std::vector<float> Widths;
    float Height = 0;
    std::string Html;
    bool Open = false;
  };
  std::vector<TPending> pending;
  std::istringstream in(text);
  std::string line;
  int32_t number = 0;
  while (std::getline(in, line)) {
    ++number;
    // This holds inside a case too: an HTML or CSS line that starts with '#', such as an id
    // selector, is dropped as a comment unless it is indented.
    if (line.rfind("#case", 0) != 0 && line.rfind("#", 0) == 0)
      continue; // a comment line
    if (line.rfind("#case", 0) != 0) {
      // getline strips the line break, so it is put back; otherwise words at the end of one line
      // and the start of the next would run together. Blank lines before the first case are
      // allowed.
      if (!pending.empty())
        pending.back().Html += line + "\n";
      else if (line.find_first_not_of(" \t\r") != std::string::npos)
        throw std::runtime_error(file + ":" + std::to_string(number) + ": text before the first #case line");
      continue;
    }
    const std::vector<std::string_view> f = Fields(line);
    TPending p;
    // The first field is compared in full because the test above only looked at the start of the
    // line: "#cases x 10x10" gets this far and is refused here.
    bool ok = (f.size() == 3 || (f.size() == 4 && f[3] == "open")) && f[0] == "#case";
    p.Open = f.size() == 4;
    if (ok) {
      p.Name = std::string(f[1]);
      const std::string_view size = f[2];
      const size_t x = size.find('x');
      ok = x != std::string_view::npos && ParseFloat(size.substr(x + 1), p.Height) && p.Height > 0;
      std::string_view widths = ok ? size.substr(0, x) : std::string_view();
      // Takes one width off the front per round: "200,300" gives 200 and leaves "300", which gives
      // 300 and leaves nothing. Zero, negative and unreadable widths end the loop with an error.
      while (ok && !widths.empty()) {
        const size_t comma = widths.find(',');
        float w = 0;
        ok = ParseFloat(widths.substr(0, comma), w) && w > 0;
        p.Widths.push_back(w);
        widths = comma == std::string_view::npos ? std::string_view() : widths.substr(comma + 1);
        // A comma with nothing after it, as in "200,x400", would otherwise end the loop as if the
        // list were complete.
        ok = ok && !(comma != std::string_view::npos && widths.empty());
      }
      ok = ok && !p.Widths.empty();
    }
    if (!ok)
      throw std::runtime_error(file + ":" + std::to_string(number) +
                               ": expected \"#case name WIDTHxHEIGHT\" or \"#case name W1,W2,...xHEIGHT\"");
    pending.push_back(std::move(p));
  }
  const TTestFontTable& font = TTestFontTable::Get();
  for (const TPending& p : pending) {
    if (p.Html.find_first_not_of(" \t\r\n") == std::string::npos)
      throw std::runtime_error(file + ": case " + p.Name + " has no HTML");
    // Zero means that the font covers everything. The test runs on the case's own HTML, before the
    // reset sheet is added. A character from a fallback font would bring in widths that do not
    // come from the test font.
    if (const uint32_t cp = font.FirstMissing(p.Html)) {
      char hex[16];
      std::snprintf(hex, sizeof hex, "U+%04X", cp);
      throw std::runtime_error(file + ": case " + p.Name + " uses " + hex + ", which the test font lacks");
    }
    for (float w : p.Widths) {
      TFixtureCase c;
      c.Name = file + ":" + p.Name + (p.Widths.size() > 1 ? "@" + Fmt(w) : std::string());
      c.Html = WithResetSheet(p.Html, resetCss);
      c.Width = w;
      c.Height = p.Height;
      c.Open = p.Open;
      out.push_back(std::move(c));
    }
  }
  return out;
}

// Each case name starts with its file's name without the extension, which keeps equal case names
// in different files apart.
std::vector<TFixtureCase> LoadFixtures()
{
  const std::string dir = mrvtest::SourceDir() + "/tests/Vantrel/layout";
  const std::string reset = mrvtest::ReadFile(dir + "/reset.css");
  std::vector<std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(dir))
    if (entry.path().extension() == ".txt")
      files.push_back(entry.path().string());
  // directory_iterator gives no fixed order; sorting makes the order of the cases the same on each
  // run.
  std::sort(files.begin(), files.end());
  std::vector<TFixtureCase> out;
  for (const std::string& path : files) {
    std::vector<TFixtureCase> cases =
        ParseFixtures(mrvtest::ReadFile(path), std::filesystem::path(path).stem().string(), reset);
    out.insert(out.end(), std::make_move_iterator(cases.begin()), std::make_move_iterator(cases.end()));
  }
  return out;
}

// Reads each picture's size straight from its PNG header without decoding it. The map is keyed by
// the bare file name.
std::map<std::string, TVantrelSizeF> FixtureImages()
{
  std::map<std::string, TVantrelSizeF> images;
  const std::filesystem::path dir = mrvtest::SourceDir() + "/tests/Vantrel/layout/images";
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (entry.path().extension() != ".png")
      continue;
    const std::string png = mrvtest::ReadFile(entry.path().string());
    // The reads below reach byte 23, so 24 bytes must be there. The header chunk's type stands at
    // byte 12, with width and height following at 16 and 20.
    if (png.size() < 24 || png.compare(12, 4, "IHDR") != 0)
      throw std::runtime_error(entry.path().string() + ": no PNG header");
    // PNG stores these numbers with the highest byte first: 00 00 01 2C is 300. The cast to
    // uint8_t comes before the widening, as a plain char may be signed and would spread its sign
    // bit over the upper bytes.
    auto be32 = [&](size_t at) {
      return float((uint32_t(uint8_t(png[at])) << 24) | (uint32_t(uint8_t(png[at + 1])) << 16) |
                   (uint32_t(uint8_t(png[at + 2])) << 8) | uint32_t(uint8_t(png[at + 3])));
    };
    images[entry.path().filename().string()] = TVantrelSizeF::Create(be32(16), be32(20));
  }
  return images;
}

// Lists elements in document order, parents before children; an element's place in the list is its
// number everywhere else. A word is a direct text child that is not a space, with its offsets in
// the joined text of its parent's direct text children. All of an element's own words come before
// those of its child elements, so "a <b>b</b> c" lists a and c before b.
void CollectElements(const TVantrelDocument& doc, std::vector<const TVantrelElement*>& elements,
                     std::vector<TWordRange>& words)
{
  elements.clear();
  words.clear();
  // Iterative, so that deep fixtures cannot exhaust the stack.
  std::vector<const TVantrelElement*> stack;
  if (doc.Root())
    stack.push_back(doc.Root());
  while (!stack.empty()) {
    const TVantrelElement* e = stack.back();
    stack.pop_back();
    const int32_t index = static_cast<int32_t>(elements.size());
    elements.push_back(e);
    int32_t offset = 0;
    const auto& kids = e->GetChildren();
    for (const TVantrelElement* c : kids) {
      if (!c->IsText())
        continue;
      const std::string text(static_cast<const TVantrelElText*>(c)->Text());
      const int32_t len = Utf16Length(text);
      if (!c->IsSpace())
        words.push_back(TWordRange{index, offset, offset + len, c});
      // Spaces give no range but still take up offsets: the children "ab", " " and "cd" give the
      // ranges 0 to 2 and 3 to 5.
      offset += len;
    }
    // The stack hands back the last one pushed, so children go on in reverse to come off in
    // document order.
    for (auto k = kids.rbegin(); k != kids.rend(); ++k) {
      const TVantrelElement* c = *k;
      // Leaving a child out also leaves out everything below it. Boxes the engine makes for itself
      // would otherwise shift the numbers of the elements after them.
      if (c->IsText() || c->IsComment() || c->Anonymous || c->IsGenerated() || c->GetTagId() < 0)
        continue;
      stack.push_back(c);
    }
  }
}

// The elements go back to the caller because EngineGeometry needs the same list that the job's
// word ranges are numbered by. Points are not filled in here.
TChromiumCase JobFor(const TFixtureCase& fixture, const TVantrelDocument& doc,
                     std::vector<const TVantrelElement*>& elements)
{
  TChromiumCase job;
  job.Fixture = fixture;
  job.Mode = doc.DocumentMode();
  CollectElements(doc, elements, job.Ranges);
  return job;
}

// Each line starts with a letter for its kind and, apart from "m", an index. Elements and points
// must arrive in order without gaps, and a fragment or grid line must come after its element. A
// line that fits no form stops the parse with an error, and results then keep what was read up to
// there.
bool ParseChromiumOutput(const std::string& text, std::map<std::string, TCaseGeometry>& results, std::string& error)
{
  std::istringstream in(text);
  std::string line;
  // Inserting into a std::map does not move its other entries, and the pointer is set anew at each
  // #case line.
  TCaseGeometry* current = nullptr;
  bool ended = false;
  auto rect = [](const std::vector<std::string_view>& f, size_t at, TVantrelPosition& p) {
    return f.size() >= at + 4 && ParseFloat(f[at], p.x) && ParseFloat(f[at + 1], p.y) &&
           ParseFloat(f[at + 2], p.width) && ParseFloat(f[at + 3], p.height);
  };
  while (std::getline(in, line)) {
    if (line.empty())
      continue;
    if (line == "#end") {
      ended = true;
      break;
    }
    if (line.rfind("#case ", 0) == 0) {
      current = &results[line.substr(6)];
      continue;
    }
    // Only the first mode line of a case is taken here; a second one falls through to the field
    // checks and is refused for having too few fields.
    if (current && line.rfind("m ", 0) == 0 && line.size() > 2 && current->CompatMode.empty()) {
      current->CompatMode = line.substr(2);
      continue;
    }
    const std::vector<std::string_view> f = Fields(line);
    int32_t n = -1;
    bool ok = current && f.size() >= 3 && ParseInt(f[1], n) && n >= 0;
    if (ok && f[0] == "e") {
      TGeometryElement g;
      g.Tag = std::string(f[2]);
      // The nine fields are the letter, the index, the tag, four numbers for the box and two for
      // the scroll size. The index must equal the number of elements read so far, which catches a
      // lost or repeated line.
      ok = static_cast<size_t>(n) == current->Elements.size() && f.size() == 9 && rect(f, 3, g.Box) &&
           ParseFloat(f[7], g.ScrollWidth) && ParseFloat(f[8], g.ScrollHeight);
      if (ok)
        current->Elements.push_back(std::move(g));
    } else if (ok && f[0] == "f") {
      TVantrelPosition p;
      ok = static_cast<size_t>(n) < current->Elements.size() && rect(f, 2, p);
      if (ok)
        current->Elements[size_t(n)].Fragments.push_back(p);
    } else if (ok && f[0] == "g") {
      ok = static_cast<size_t>(n) < current->Elements.size();
      if (ok) {
        TGeometryElement& g = current->Elements[size_t(n)];
        g.IsGrid = true;
        std::vector<float>* list = &g.GridColumns;
        // Columns come before the bar and rows after it: "g 3 100 50 | 20" gives the columns 100
        // and 50 and the row 20. A second bar fails as a number, and a line without a bar fails
        // the check after the loop.
        for (size_t k = 2; ok && k < f.size(); ++k) {
          float v = 0;
          if (f[k] == "|" && list == &g.GridColumns)
            list = &g.GridRows;
          else if ((ok = ParseFloat(f[k], v)))
            list->push_back(v);
        }
        ok = ok && list == &g.GridRows;
      }
    } else if (ok && f[0] == "r") {
      // Ranges without rects print no line, so an index may jump ahead and the gap is filled with
      // empty entries. Further lines with the same index add rects to the same word.
      if (current->Ranges.size() <= static_cast<size_t>(n)) {
        current->Ranges.resize(size_t(n) + 1);
        current->RangeMissing.resize(size_t(n) + 1);
      }
      TVantrelPosition p;
      if (f.size() == 3 && f[2] == "missing")
        current->RangeMissing[size_t(n)] = true;
      else if ((ok = rect(f, 2, p)))
        current->Ranges[size_t(n)].push_back(p);
    } else if (ok && f[0] == "p") {
      int32_t index = 0;
      ok = static_cast<size_t>(n) == current->Points.size() && ParseInt(f[2], index);
      if (ok)
        current->Points.push_back(index);
    } else
      ok = false;
    if (!ok) {
      error = "unexpected oracle line: " + line;
      return false;
    }
  }
  // The end mark tells complete output from output that was cut short between two lines, which
  // would otherwise pass as a few elements or cases fewer.
  if (!ended) {
    error = "the oracle's output ends without #end";
    return false;
  }
  return true;
}

// Sends all cases to the script in one job and files the answers under the fixture names, so names
// must be unique within a run. It fails if the script exits with a nonzero code, if its output
// cannot be parsed, or if a case was laid out in the wrong mode.
bool RunChromium(const std::vector<TChromiumCase>& cases, std::map<std::string, TCaseGeometry>& results,
                 std::string& error, bool testFont)
{
  std::string job = "{\"font\":" + doctest::JsonString(testFont ? TestFontPath() : std::string()) +
                    ",\"images\":" + doctest::JsonString(mrvtest::SourceDir() + "/tests/Vantrel/layout/images") +
                    ",\"family\":" + doctest::JsonString(TestFontFamily) + ",\"cases\":[";
  for (size_t i = 0; i < cases.size(); ++i) {
    const TChromiumCase& c = cases[i];
    // A case is an array of name, HTML, width, height, word ranges, points and a mode flag. A 200
    // by 400 case with one word and no points ends in ",200,400,[[0,0,5]],[],false]" under
    // qmNoQuirks.
    job += (i ? "," : "") + std::string("[") + doctest::JsonString(c.Fixture.Name) + "," +
           doctest::JsonString(c.Fixture.Html) + "," + Fmt(c.Fixture.Width) + "," + Fmt(c.Fixture.Height) + ",[";
    for (size_t k = 0; k < c.Ranges.size(); ++k)
      job += (k ? ",[" : "[") + std::to_string(c.Ranges[k].Element) + "," + std::to_string(c.Ranges[k].Start) + "," +
             std::to_string(c.Ranges[k].End) + "]";
    job += "],[";
    for (size_t k = 0; k < c.Points.size(); ++k)
      job += (k ? ",[" : "[") + Fmt(c.Points[k].x) + "," + Fmt(c.Points[k].y) + "]";
    job += std::string("],") + (c.Mode == qmNoQuirks ? "false" : "true") + "]";
  }
  job += "]}";
  std::string out;
  const int rc =
      mrvtest::Run({mrvtest::Python(), mrvtest::SourceDir() + "/tests/Vantrel/layout_chromium.py"}, &out, job);
  if (rc != 0) {
    error = "layout_chromium.py failed (" + std::to_string(rc) + ")";
    return false;
  }
  if (!ParseChromiumOutput(out, results, error))
    return false;
  // A range without rects (text that is not shown) prints no line.
  for (const TChromiumCase& c : cases) {
    auto it = results.find(c.Fixture.Name);
    if (it != results.end() && it->second.Ranges.size() < c.Ranges.size()) {
      // Padding up to the number of ranges asked for keeps CompareGeometry from reporting a word
      // count difference when the last words are merely not shown. An empty entry then matches a
      // word for which the engine has no rects either.
      it->second.Ranges.resize(c.Ranges.size());
      it->second.RangeMissing.resize(c.Ranges.size());
    }
  }
  return ModesAgree(cases, results, error);
}

// Geometry from two different modes is not comparable, so this is settled before any box is looked
// at. Browsers report "BackCompat" for full quirks mode only, which is why any other mode expects
// "CSS1Compat". A case without results, or without a mode line, fails as "missing".
bool ModesAgree(const std::vector<TChromiumCase>& cases, const std::map<std::string, TCaseGeometry>& results,
                std::string& error)
{
  for (const TChromiumCase& c : cases) {
    const std::string expected = c.Mode == qmQuirks ? "BackCompat" : "CSS1Compat";
    auto it = results.find(c.Fixture.Name);
    const std::string got = it == results.end() || it->second.CompatMode.empty() ? "missing" : it->second.CompatMode;
    if (got != expected) {
      error = "case " + c.Fixture.Name + ": Chromium's document.compatMode is " + got + ", the engine's mode needs " +
              expected;
      return false;
    }
  }
  return true;
}

namespace {

// The content box of a box in the document's coordinates.
TVantrelPosition AbsoluteContentBox(const TVantrelRenderItem* box)
{
  return box->GetAbsolutePosition();
}

// The inline formatting context whose lines hold the box.
const TVantrelRenderItem* LineOwner(const TVantrelRenderItem* box)
{
  // The walk starts at the parent, so a box that is itself an inline context is not taken as its
  // own owner, and the nearest ancestor wins.
  for (const TVantrelRenderItem* b = box->Parent; b; b = b->Parent)
    if (dynamic_cast<const TVantrelRenderInlineContext*>(b))
      return b;
  return nullptr;
}

} // namespace

// Builds from the render tree the same structure that ParseChromiumOutput fills. An element
// without a box, or with a skipped one, still gets an entry with only its tag, as a gap would
// shift all later indices. Points stay empty, and the scroll flag is cleared so that
// CompareGeometry leaves scroll sizes out.
TCaseGeometry EngineGeometry(const std::vector<const TVantrelElement*>& elements, const std::vector<TWordRange>& words)
{
  TCaseGeometry g;
  g.HasScroll = false;
  for (const TVantrelElement* e : elements) {
    TGeometryElement out;
    out.Tag = e->GetTagName();
    const TVantrelRenderItem* box = e->GetFirstRender();
    if (box && !box->Skip) {
      if (e->GetCss()->Display == cdInline) {
        // Inline boxes come in coordinates relative to the content box of the context that holds
        // their lines, so its origin has to be added to each fragment.
        const TVantrelRenderItem* owner = LineOwner(box);
        const TVantrelPosition origin = owner ? AbsoluteContentBox(owner) : TVantrelPosition{};
        std::vector<TVantrelPosition> frags;
        for (const TVantrelRenderItem* r : e->Renders)
          if (r) {
            std::vector<TVantrelPosition> more;
            r->GetInlineBoxes(more);
            frags.insert(frags.end(), more.begin(), more.end());
          }
        for (size_t i = 0; i < frags.size(); ++i) {
          // The margins are taken off to leave the border box. Top and bottom margins come off
          // each fragment, the left margin off the first only and the right margin off the last
          // only. With margins of 4 left and 6 right, fragments 50 and 30 wide become 46 and 24; a
          // single fragment 50 wide loses both and becomes 40.
          TVantrelPosition f = frags[i];
          f.x += origin.x;
          f.y += origin.y + box->Margins().top;
          f.height -= box->Margins().top + box->Margins().bottom;
          if (i == 0) {
            f.x += box->Margins().left;
            f.width -= box->Margins().left;
          }
          if (i + 1 == frags.size())
            f.width -= box->Margins().right;
          out.Fragments.push_back(f);
        }
      } else {
        // The absolute position is that of the content box; growing it by the padding and then by
        // the borders gives the border box that is compared.
        TVantrelPosition b = AbsoluteContentBox(box);
        b.Inflate(box->Padding());
        b.Inflate(box->Borders());
        out.Box = b;
      }
      if (const auto* grid = dynamic_cast<const TVantrelRenderGrid*>(box)) {
        out.IsGrid = true;
        for (const TVantrelGridTrack& t : grid->Columns)
          out.GridColumns.push_back(t.Base);
        for (const TVantrelGridTrack& t : grid->Rows)
          out.GridRows.push_back(t.Base);
      }
    }
    g.Elements.push_back(std::move(out));
  }
  for (const TWordRange& w : words) {
    std::vector<TVantrelPosition> rects;
    for (const TVantrelRenderItem* r : w.Word->Renders)
      for (auto* t = dynamic_cast<const TVantrelRenderText*>(r); t; t = t->NextFragment())
        if (!t->Skip)
          rects.push_back(AbsoluteContentBox(t));
    g.Ranges.push_back(std::move(rects));
    g.RangeMissing.push_back(false);
  }
  return g;
}

// A word of the engine's ends within half a pixel of the end of the line
// box of its innermost block, and Chromium has it on a later line: the line
// fit keeps half a pixel of slack and the test host's widths are exact,
// where Chromium rounds every text width up to 1/64 px.
bool MovedAtLineEnd(const TCaseGeometry& theirs, const TCaseGeometry& ours)
{
  for (size_t i = 0; i < ours.Ranges.size() && i < theirs.Ranges.size(); ++i) {
    if (ours.Ranges[i].empty() || theirs.Ranges[i].empty())
      continue;
    const TVantrelPosition& r = ours.Ranges[i].back();
    // Tops more than a pixel apart count as different lines. Only the last rect matters, since
    // that is where the word ends.
    if (theirs.Ranges[i].back().y <= r.y + 1)
      continue;
    const TVantrelPosition* block = nullptr;
    // Looks for the innermost block by taking the smallest area among the boxes that hold the
    // word's left edge and its height. The right edge is left out of this test because a word
    // within the slack may stick out there.
    for (const TGeometryElement& e : ours.Elements) {
      const TVantrelPosition& b = e.Box;
      if (!e.Fragments.empty() || r.x + Tolerance < b.x || r.x >= b.x + b.width || r.y + Tolerance < b.y ||
          r.y + r.height > b.y + b.height + Tolerance)
        continue;
      if (!block || b.width * b.height < block->width * block->height)
        block = &b;
    }
    const float end = r.x + r.width;
    // For a block that ends at x = 200, a word ending between 199.875 and 200.625 counts: half a
    // pixel of slack, widened by the tolerance on both sides.
    if (block && end >= block->x + block->width - Tolerance && end <= block->x + block->width + 0.5f + Tolerance)
      return true;
  }
  return false;
}

// Some block of the engine's is shorter than Chromium's: its lines are, as
// a line with a set line height is as high as the tallest line height on it
// (the strut), where browsers also make room for each inline box's own
// half-leading about its baseline. Never a block that comes out taller.
bool LinesAsHighAsTheStrut(const TCaseGeometry& theirs, const TCaseGeometry& ours)
{
  bool shorter = false;
  for (size_t i = 0; i < theirs.Elements.size() && i < ours.Elements.size(); ++i) {
    const TGeometryElement &a = theirs.Elements[i], &b = ours.Elements[i];
    if (!a.Fragments.empty() || a.Tag != b.Tag)
      continue;
    // One taller block rules the departure out for the whole fixture. Heights of 20 against 24
    // would qualify, but a second block of 30 against 24 still returns false.
    if (b.Box.height > a.Box.height + Tolerance)
      return false;
    shorter |= b.Box.height < a.Box.height - Tolerance;
  }
  return shorter;
}

// Each rule has a name, a description, the kinds of checks it drops, a test on the HTML and, for
// some, a second test on both geometries. A rule acts on the whole fixture and not just on the
// elements concerned, so a loose test hides more than it needs to. The names are the keys of the
// drop counts and must differ.
const std::vector<TDeparture>& Departures()
{
  static const std::vector<TDeparture> rules = {
      {"justification", "horizontal edges of words and fragments (gaps are whole pixels)",
       dropRangeX | dropElementX | dropPoints,
       [](const std::string& h) {
         return HasDeclaration(h, "text-align", [](std::string_view v) { return ValueStartsWith(v, {"justify"}); });
       }},
      {"sub/super shifts", "vertical edges (the font's own shifts)", dropElementY | dropRangeY | dropPoints,
       [](const std::string& h) {
         const std::string low = LowerAscii(h);
         return low.find("<sub") != std::string::npos || low.find("<sup") != std::string::npos ||
                HasDeclaration(h, "vertical-align", [](std::string_view v) {
                  return ValueStartsWith(v, {"sub", "super"});
                });
       }},
      {"min/max-content", "sizes of boxes sized by min-content or max-content (taken as auto)",
       dropElementX | dropElementY | dropRangeX | dropRangeY | dropScroll | dropPoints | dropLineStarts,
       [](const std::string& h) {
         const std::string low = LowerAscii(h);
         return low.find("min-content") != std::string::npos || low.find("max-content") != std::string::npos ||
                low.find("fit-content") != std::string::npos;
       }},
      {"word splitter", "which word starts a line after a hyphen, slash or question mark (no UAX #14)",
       dropLineStarts | dropRangeX | dropRangeY | dropElementY | dropPoints,
       [](const std::string& h) {
         const std::string t = TextOf(h);
         // The mark must have a letter or digit on both sides: "well-known" and "and/or" match, "a
         // - b" does not. Writing the bound as i + 1 < size also copes with empty text, where size
         // - 1 would wrap around.
         for (size_t i = 1; i + 1 < t.size(); ++i)
           if ((t[i] == '-' || t[i] == '/' || t[i] == '?') && IsAlnum(t[i - 1]) && IsAlnum(t[i + 1]))
             return true;
         return false;
       }},
      {"tabs as four spaces", "horizontal edges of words after a kept tab (browsers stop tabs every 8 spaces)",
       dropRangeX | dropElementX | dropPoints,
       [](const std::string& h) {
         // Tab and preformatting are looked for separately, so a tab that only indents the markup
         // counts as well once some "pre" element or white-space value is present.
         return TextOf(h).find('\t') != std::string::npos &&
                (LowerAscii(h).find("<pre") != std::string::npos ||
                 HasDeclaration(h, "white-space", [](std::string_view v) { return ValueStartsWith(v, {"pre"}); }));
       }},
      {"overlay thumbs", "scroll sizes and points of scrolling boxes", dropScroll | dropPoints,
       [](const std::string& h) {
         return HasDeclaration(h, "overflow", [](std::string_view v) {
           return ValueStartsWith(v, {"auto", "scroll"});
         });
       }},
      {"broken images with alt text",
       "edges after a missing picture shown as its alt text (no broken-image icon; the text sized as the box)",
       dropRangeX | dropRangeY | dropElementX | dropElementY | dropLineStarts | dropPoints,
       [](const std::string& h) {
         // The directory is read once, the first time this test runs, and then serves all later
         // fixtures.
         static const std::map<std::string, TVantrelSizeF> images = FixtureImages();
         const std::string low = LowerAscii(h);
         for (size_t at = low.find("<img"); at != std::string::npos; at = low.find("<img", at + 4)) {
           const std::string tag = low.substr(at, low.find('>', at) - at);
           const size_t src = tag.find("src=");
           if (tag.find("alt=") == std::string::npos || src == std::string::npos)
             continue;
           // Steps over "src=" and an opening quote if there is one, so quoted and bare names are
           // both read. The name then runs to the next space, quote or '>'.
           size_t from = src + 4;
           if (from < tag.size() && (tag[from] == '"' || tag[from] == '\''))
             ++from;
           const size_t end = tag.find_first_of(" \"'>", from);
           if (!images.count(tag.substr(from, end == std::string::npos ? std::string::npos : end - from)))
             return true;
         }
         return false;
       }},
      {"quotes", "edges after open-quote and close-quote (they generate no quotation marks)",
       dropRangeX | dropRangeY | dropElementX | dropElementY | dropLineStarts | dropPoints,
       [](const std::string& h) {
         return HasDeclaration(h, "content", [](std::string_view v) {
           return v.find("open-quote") != std::string_view::npos || v.find("close-quote") != std::string_view::npos;
         });
       }},
      {"counter disc", "edges after counter(..., disc) (written in decimal, not as a bullet)",
       dropRangeX | dropRangeY | dropElementX | dropElementY | dropLineStarts | dropPoints,
       [](const std::string& h) {
         return HasDeclaration(h, "content", [](std::string_view v) {
           return v.find("counter") != std::string_view::npos && v.find("disc") != std::string_view::npos;
         });
       }},
      {"line height as the strut",
       "vertical edges where inline boxes of another font size share a line with a set line height (the line is "
       "as high as its tallest line height, without room for each box's half-leading about its baseline)",
       dropElementY | dropRangeY | dropPoints,
       [](const std::string& h) {
         // The markup only shows that the two properties occur somewhere. The rule takes effect
         // only if LinesAsHighAsTheStrut also finds the pattern in the geometry.
         return HasDeclaration(h, "font-size", [](std::string_view) { return true; }) &&
                HasDeclaration(h, "line-height", [](std::string_view v) { return !ValueStartsWith(v, {"normal"}); });
       },
       LinesAsHighAsTheStrut},
      {"line-end fit",
       "line starts and edges where a line's last word ends within 0.5 px of the line end "
       "(exact widths with half a pixel of slack; Chromium rounds widths up to 1/64 px)",
       dropLineStarts | dropRangeX | dropRangeY | dropElementX | dropElementY | dropPoints,
       [](const std::string&) { return true; }, MovedAtLineEnd},
  };
  return rules;
}

// Returns one text per difference, so an empty list means agreement. Counts are added to dropped
// without clearing it, which lets one map collect the drops of many cases. Chromium's side decides
// how an element is treated: as a box if it has no fragments there, and as a grid if it is one
// there.
std::vector<std::string> CompareGeometry(const std::string& html, const TCaseGeometry& theirs,
                                         const TCaseGeometry& ours, std::map<std::string, int32_t>& dropped,
                                         float tolerance, const std::vector<TDeparture>& more)
{
  std::vector<std::string> diffs;
  std::vector<const TDeparture*> active;
  // The rules are picked once per comparison. Active holds pointers into both lists, which outlive
  // the call. Shows, where a rule has it, runs only after the HTML test has passed.
  for (const std::vector<TDeparture>* rules : {&Departures(), &more})
    for (const TDeparture& d : *rules)
      if (d.Applies(html) && (!d.Shows || d.Shows(theirs, ours)))
        active.push_back(&d);
  // A check is made unless a departure drops it; each drop is counted once
  // per departure.
  auto keep = [&](uint32_t what) {
    // The loop does not stop at the first match, so a check dropped by two departures is counted
    // under both names.
    bool kept = true;
    for (const TDeparture* d : active)
      if (d->Mask & what) {
        ++dropped[d->Name];
        kept = false;
      }
    return kept;
  };
  auto edges = [&](const std::string& what, const TVantrelPosition& a, const TVantrelPosition& b, uint32_t xMask,
                   uint32_t yMask) {
    // Compares left and right edges instead of position and width, so small errors cannot add up
    // unseen. With a tolerance of 0.125, boxes at 0 and 0.1 with widths 100 and 100.1 pass on each
    // number alone, but their right edges are 0.2 apart.
    const float ax[2] = {a.x, a.x + a.width}, bx[2] = {b.x, b.x + b.width};
    const float ay[2] = {a.y, a.y + a.height}, by[2] = {b.y, b.y + b.height};
    bool bad = false;
    if (keep(xMask))
      bad |= std::fabs(ax[0] - bx[0]) > tolerance || std::fabs(ax[1] - bx[1]) > tolerance;
    if (keep(yMask))
      bad |= std::fabs(ay[0] - by[0]) > tolerance || std::fabs(ay[1] - by[1]) > tolerance;
    if (bad)
      diffs.push_back(what + ": Chromium " + RectText(a) + ", engine " + RectText(b));
  };
  if (theirs.Elements.size() != ours.Elements.size())
    diffs.push_back("element count: Chromium " + std::to_string(theirs.Elements.size()) + ", engine " +
                    std::to_string(ours.Elements.size()));
  const size_t n = std::min(theirs.Elements.size(), ours.Elements.size());
  for (size_t i = 0; i < n; ++i) {
    const TGeometryElement &a = theirs.Elements[i], &b = ours.Elements[i];
    const std::string name = "element " + std::to_string(i) + " <" + a.Tag + ">";
    if (a.Tag != b.Tag) {
      diffs.push_back(name + ": the engine has <" + b.Tag + "> here");
      // With different tags the two entries are not the same element, and comparing their boxes
      // would only add noise.
      continue;
    }
    if (a.Fragments.empty())
      edges(name, a.Box, b.Box, dropElementX, dropElementY);
    if (a.IsGrid) {
      auto tracks = [&](const char* what, const std::vector<float>& x, const std::vector<float>& y, uint32_t mask) {
        bool same = x.size() == y.size();
        for (size_t k = 0; same && k < x.size(); ++k)
          same = std::fabs(x[k] - y[k]) <= tolerance;
        // keep comes last here, so a drop is counted only if the tracks differ. The edges helper
        // asks it first and counts a drop even where both sides agree.
        if (!same && keep(mask)) {
          auto text = [](const std::vector<float>& v) {
            std::string t;
            for (float f : v)
              t += (t.empty() ? "" : " ") + Fmt(f);
            return t.empty() ? std::string("none") : t;
          };
          diffs.push_back(name + " " + what + ": Chromium " + text(x) + ", engine " + text(y));
        }
      };
      tracks("grid columns", a.GridColumns, b.GridColumns, dropElementX);
      tracks("grid rows", a.GridRows, b.GridRows, dropElementY);
    }
    // A br is a forced break here, not an inline box: it has no fragments.
    if (a.Tag == "br" || a.Tag == "wbr")
      continue;
    // Rects of one line that touch are one fragment (Chromium reports an
    // inline box's line part in pieces around the inline boxes inside it).
    auto joined = [tolerance](const std::vector<TVantrelPosition>& in) {
      std::vector<TVantrelPosition> out;
      for (const TVantrelPosition& r : in) {
        if (!out.empty()) {
          TVantrelPosition& l = out.back();
          // Only the rect just before is considered. Pieces from 0 to 30 and from 30 to 50 on one
          // line become a single fragment from 0 to 50.
          if (std::fabs(l.y - r.y) <= tolerance && std::fabs(l.height - r.height) <= tolerance &&
              r.x <= l.x + l.width + tolerance && r.x >= l.x) {
            // Taking the larger right edge keeps a piece that lies inside the one before from
            // shortening it: 0 to 50 followed by 10 to 30 stays 0 to 50.
            l.width = std::max(l.x + l.width, r.x + r.width) - l.x;
            continue;
          }
        }
        out.push_back(r);
      }
      return out;
    };
    const std::vector<TVantrelPosition> af = joined(a.Fragments), bf = joined(b.Fragments);
    // Differing counts are reported without asking keep, so no departure can silence them. The
    // same goes for the number of rects of a word further down.
    if (af.size() != bf.size())
      diffs.push_back(name + ": Chromium " + std::to_string(af.size()) + " fragments, engine " +
                      std::to_string(bf.size()));
    else
      for (size_t k = 0; k < af.size(); ++k)
        edges(name + " fragment " + std::to_string(k), af[k], bf[k], dropElementX, dropElementY);
    if (theirs.HasScroll && ours.HasScroll && keep(dropScroll) &&
        (std::fabs(a.ScrollWidth - b.ScrollWidth) > tolerance ||
         std::fabs(a.ScrollHeight - b.ScrollHeight) > tolerance))
      diffs.push_back(name + " scroll size: Chromium " + Fmt(a.ScrollWidth) + "x" + Fmt(a.ScrollHeight) + ", engine " +
                      Fmt(b.ScrollWidth) + "x" + Fmt(b.ScrollHeight));
  }
  // Words: every rect, and which words start a line.
  float lastTop[2] = {-1e9f, -1e9f};
  for (size_t i = 0; i < theirs.Ranges.size() && i < ours.Ranges.size(); ++i) {
    const std::string name = "word " + std::to_string(i);
    if (i < theirs.RangeMissing.size() && theirs.RangeMissing[i]) {
      diffs.push_back(name + ": Chromium has no such text");
      continue;
    }
    const auto &a = theirs.Ranges[i], &b = ours.Ranges[i];
    if (a.size() != b.size()) {
      diffs.push_back(name + ": Chromium " + std::to_string(a.size()) + " rects, engine " + std::to_string(b.size()));
      continue;
    }
    for (size_t k = 0; k < a.size(); ++k)
      edges(name + (a.size() > 1 ? " rect " + std::to_string(k) : std::string()), a[k], b[k], dropRangeX, dropRangeY);
    if (a.empty())
      continue;
    // A word starts a line if its first rect lies more than a pixel below the last rect of the
    // word before; tops of 0, 0 and 20 make the third word a line start. A move upwards does not
    // count, which can happen as words are listed by element. Each side is judged by its own tops,
    // so a plain vertical offset does not show up as a different break.
    const bool startsA = a[0].y > lastTop[0] + 1, startsB = b[0].y > lastTop[1] + 1;
    lastTop[0] = a.back().y;
    lastTop[1] = b.back().y;
    if (startsA != startsB && keep(dropLineStarts))
      diffs.push_back(name + (startsA ? " starts a line in Chromium only" : " starts a line in the engine only"));
  }
  if (theirs.Ranges.size() != ours.Ranges.size())
    diffs.push_back("word count: Chromium " + std::to_string(theirs.Ranges.size()) + ", engine " +
                    std::to_string(ours.Ranges.size()));
  // Compares only the points that both sides have. Keep is asked after the values differ, so
  // matching points are not counted as dropped.
  for (size_t i = 0; i < theirs.Points.size() && i < ours.Points.size(); ++i)
    if (theirs.Points[i] != ours.Points[i] && keep(dropPoints))
      diffs.push_back("point " + std::to_string(i) + ": Chromium element " + std::to_string(theirs.Points[i]) +
                      ", engine " + std::to_string(ours.Points[i]));
  return diffs;
}

// An open case passes whatever its differences, but they are printed so that they stay visible.
// The text gives the full count and lists the first 12 at most; it is set even if there are none.
bool CaseAgrees(const TFixtureCase& fixture, const std::vector<std::string>& diffs, std::string& shown)
{
  shown = std::to_string(diffs.size()) + " differences:\n";
  for (size_t k = 0; k < diffs.size() && k < 12; ++k)
    shown += "  " + diffs[k] + "\n";
  if (fixture.Open)
    std::printf("open case %s: %s", fixture.Name.c_str(), shown.c_str());
  return diffs.empty() || fixture.Open;
}

// The map is ordered by key, so the lines come out sorted by departure name.
void PrintDropped(const std::map<std::string, int32_t>& dropped)
{
  for (const auto& [name, count] : dropped)
    std::printf("departure \"%s\": %d checks dropped\n", name.c_str(), count);
}

} // namespace layouttest
