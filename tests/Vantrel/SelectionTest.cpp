// Text selection: the whole document's plain text against Chromium's
// innerText, line feeds and what can never be selected, and mouse and word
// selection on a scripted box tree whose words sit side by side.
#include "DocTestSupport.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <map>
#include <sstream>

using namespace doctest;

namespace {

std::string Escape(const std::string& s)
{
  std::string out;
  for (char c : s)
    out += c == '\\'   ? std::string("\\\\")
           : c == '\t' ? std::string("\\t")
           : c == '\n' ? std::string("\\n")
                       : std::string(1, c);
  return out;
}

// Paragraph margins give Chromium's innerText blank lines; plain text here
// has one line feed between blocks. Leading and trailing line feeds go too.
std::string CollapseBlankLines(const std::string& escaped)
{
  std::string s;
  for (size_t i = 0; i < escaped.size();) {
    if (escaped.compare(i, 2, "\\n") == 0) {
      if (s.size() < 2 || s.compare(s.size() - 2, 2, "\\n") != 0)
        s += "\\n";
      i += 2;
    } else if (escaped[i] == '\\') {
      s.append(escaped, i, 2);
      i += 2;
    } else
      s += escaped[i++];
  }
  while (s.compare(0, 2, "\\n") == 0)
    s.erase(0, 2);
  while (s.size() >= 2 && s.compare(s.size() - 2, 2, "\\n") == 0)
    s.erase(s.size() - 2);
  return s;
}

std::string SelectedText(const std::string& html)
{
  TTestHost host;
  auto d = TVantrelDocument::CreateFromString(html, &host);
  d->SelectAll();
  return d->GetSelectedText();
}

} // namespace

TEST(VantrelSelection, AllTextLikeChromium)
{
  MRV_REQUIRE(!mrvtest::FindProgram("chromium").empty(), "chromium");
  const std::map<std::string, std::string> cases = {
      {"cells", "<!DOCTYPE html><table><tr><td>a</td><td>b c</td></tr><tr><td>d</td></tr></table>"},
      {"paragraphs", "<!DOCTYPE html><p>one  two</p>\n<p>three<br>four</p><div>five <b>six</b>seven</div>"},
      {"spaces", "<!DOCTYPE html><p>  lead and\n\ttrail  </p><span>x</span> <span>y</span>"},
      {"pre", "<!DOCTYPE html><pre>a  b\nc</pre><p style='white-space: pre-line'>d  \n e</p>"},
      {"lists", "<!DOCTYPE html><ul><li>one<li>two</ul><h1>head</h1>tail"},
      {"nested", "<!DOCTYPE html><div>a<div>b</div>c</div><table><tr><td>x<br>y</td><td>z</td></tr></table>"},
  };
  std::string json = "[";
  for (const auto& [key, html] : cases)
    json += std::string(json.size() > 1 ? "," : "") + "[" + JsonString(key) + "," + JsonString(html) + "]";
  json += "]";
  std::string out;
  const int rc =
      mrvtest::Run({mrvtest::Python(), mrvtest::SourceDir() + "/tests/Vantrel/selection_chromium.py"}, &out, json);
  MRV_REQUIRE(rc == 0 && out.find("#end") != std::string::npos, "headless chromium");
  std::istringstream in(out);
  size_t seen = 0;
  for (std::string line; std::getline(in, line);) {
    const size_t tab = line.find('\t');
    if (tab == std::string::npos)
      continue;
    const std::string key = line.substr(0, tab);
    ASSERT_TRUE(cases.count(key)) << key;
    ++seen;
    EXPECT_EQ(CollapseBlankLines(Escape(SelectedText(cases.at(key)))), CollapseBlankLines(line.substr(tab + 1))) << key;
  }
  EXPECT_EQ(seen, cases.size());
}

TEST(VantrelSelection, TextRules)
{
  struct Case {
    const char* Html;
    const char* Text;
  } cases[] = {
      {"<p>a<span style='user-select:none'>b</span>c</p>", "ac"},
      {"<p>a<span style='visibility:hidden'>b</span>c</p>", "ac"},
      {"<p>a<span style='display:none'>b <i>c</i></span>d</p>", "ad"},
      {"<p style='text-transform:uppercase'>ab</p>", "ab"}, // whole words copy their source text
      {"<pre>a\nb\n\nc</pre>", "a\nb\n\nc"},                // kept line feeds are written once each
      {"<p style='white-space:pre-line'>d  \n e</p>", "d\ne"},
      {"<p>end  </p><p>next</p>", "end\nnext"}, // no space before the line feed
      {"<p>a<br><br>b<br></p>", "a\n\nb"},
      {"", ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(SelectedText(c.Html), c.Text) << c.Html;
}

namespace {

// A box that shows one whole text element.
struct TTextBox : TVantrelRenderItem {
  using TVantrelRenderItem::TVantrelRenderItem;
  bool IsTextBox() const override { return true; }
  std::string GetText() const override { return Element->GetRenderedText(); }
};

// The words and spaces of the first paragraph side by side on one line,
// each code point 8 px wide (the quiet host's width at 16 px).
void LayOutLine(TVantrelDocument& d)
{
  auto root = std::make_unique<TVantrelRenderItem>(d.Root());
  root->Pos = TVantrelPosition::Create(0, 0, 1000, 1000);
  float x = 0;
  std::vector<TVantrelElement*> stack{d.Root()};
  while (!stack.empty()) {
    TVantrelElement* e = stack.back();
    stack.pop_back();
    if (e->IsText()) {
      auto box = std::make_unique<TTextBox>(e);
      const float w = 8.0f * float(e->GetRenderedText().size());
      box->Pos = TVantrelPosition::Create(x, 0, w, 20);
      x += w;
      root->AddChild(std::move(box));
    }
    for (auto it = e->GetChildren().rbegin(); it != e->GetChildren().rend(); ++it)
      stack.push_back(*it);
  }
  d.SetRenderRoot(std::move(root));
}

} // namespace

TEST(VantrelSelection, MouseAndWords)
{
  TTestHost host;
  // alpha 0..40, space 40..48, beta 48..80, space 80..88, gamma 88..128
  auto d = TVantrelDocument::CreateFromString("<!DOCTYPE html><body><p><b>alpha</b> beta <i>gamma</i>", &host);
  LayOutLine(*d);
  EXPECT_FALSE(d->HasSelection());
  // A drag from inside one word into another.
  d->BeginSelection(18, 10);
  EXPECT_TRUE(d->ExtendSelection(58, 10));
  EXPECT_FALSE(d->ExtendSelection(58, 10)); // nothing moved
  EXPECT_EQ(d->GetSelectedText(), "pha b");
  int32_t s = 0, t = 0;
  TVantrelElement* alpha = d->Root()->GetChildren().back()->GetChildren()[0]->GetChildren()[0]->GetChildren()[0];
  EXPECT_TRUE(d->GetSelectionRange(alpha, s, t));
  EXPECT_EQ(s, 2);
  EXPECT_EQ(t, 5);
  // Backwards gives the same text.
  d->BeginSelection(58, 10);
  d->ExtendSelection(18, 10);
  EXPECT_EQ(d->GetSelectedText(), "pha b");
  d->EndSelection();
  EXPECT_FALSE(d->Selecting());
  // A double click on a space selects nothing, on a word that word; a drag
  // then grows by whole words either way.
  EXPECT_FALSE(d->SelectWordAt(44, 10));
  EXPECT_FALSE(d->SelectWordAt(500, 10));
  EXPECT_TRUE(d->SelectWordAt(60, 10));
  EXPECT_EQ(d->GetSelectedText(), "beta");
  EXPECT_TRUE(d->ExtendWordSelection(100, 10));
  EXPECT_EQ(d->GetSelectedText(), "beta gamma");
  EXPECT_TRUE(d->ExtendWordSelection(10, 10));
  EXPECT_EQ(d->GetSelectedText(), "alpha beta");
  // A restyle drops the selection; so does freeing an end of it.
  d->Restyle();
  EXPECT_FALSE(d->HasSelection());
  LayOutLine(*d);
  d->SelectWordAt(60, 10);
  d->SetInnerHtml(d->Root()->GetChildren().back(), "<p>new");
  EXPECT_FALSE(d->HasSelection());
  EXPECT_EQ(d->GetSelectedText(), "");
}
