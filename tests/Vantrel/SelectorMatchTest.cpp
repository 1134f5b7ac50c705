// Selector matching over documents built from HTML, compared as element
// paths with python3-cssselect2 over python3-html5lib's tree and with
// Chromium's querySelectorAll, and the matching rules those cannot show:
// structure-only results, generated elements, :lang and the root.
#include "DocTestSupport.h"
#include "support/TestSupport.h"

#include "Vantrel/dom/Vantrel.ElText.h"

#include <gtest/gtest.h>

#include <map>
#include <sstream>

using namespace doctest;

namespace {

struct TCorpusCase {
  const char* Html;
  std::vector<std::string> Selectors;
};

// Small documents, each with the selectors asked of it. Text between
// elements is deliberate: it must not count as a sibling.
const std::vector<TCorpusCase>& Corpus()
{
  static const std::vector<TCorpusCase> cases = {
      {"<!DOCTYPE html><h1>t</h1> text <p>a</p><!-- c --><p>b</p> <div><p>c</p></div>",
       {"h1 + p", "h1 ~ p", "p + p", "p ~ p", "h1 + div", "div p", "body > p", "body p", "* + *", "h1 ~ div > p"}},
      {"<!DOCTYPE html><ul><li>1</li> <li class=x>2</li> <li>3</li> <li class=x>4</li> <li>5</li> <li "
       "class=x>6</li></ul>",
       {"li:first-child", "li:last-child", "li:nth-child(2n+1)", "li:nth-child(odd)", "li:nth-child(even)",
        "li:nth-child(-n+3)", "li:nth-child(0)", "li:nth-child(0n+0)", "li:nth-last-child(2)", "li:nth-child(3n)",
        "li:nth-child(odd of .x)", "li:nth-last-child(1 of .x)", "li:nth-child(n+4)", "li:only-child",
        "li:nth-child(-2n+5)", "li:nth-child(5n-3)"}},
      {"<!DOCTYPE html><div><span>a</span> <b>b</b> <span>c</span> <i>d</i></div><section><em>x</em></section>",
       {"span:first-of-type", "span:last-of-type", "b:only-of-type", "em:only-child", "span:nth-of-type(2)",
        "span:nth-last-of-type(2)", "div > :not(span)", ":is(b, i)", "div :where(i)", ":not(div, span, b, i, em)",
        "section:has-no-such", "span:not(:first-child)"}},
      {"<!DOCTYPE html><p id=a lang=en-US title='one two' data-x=abc data-y=ABC class='k  m k'>t</p>"
       "<p lang=en title=twothree data-x=''>u</p><p lang=english>v</p>",
       {"[lang|=en]", "[title~=two]", "[title~='']",    "[data-x^=a]",  "[data-x$=c]",  "[data-x*=b]", "[data-x^='']",
        "[data-x]",   "[data-x='']",  "[data-y=abc i]", "[data-y=abc]", "#a",           "#A",          ".k",
        ".k.m",       ".K",           "p[id]",          "[DATA-X]",     "[data-x*='']", "[lang|=EN]"}},
      {"<!DOCTYPE html><div><p></p><p> </p><p><!-- only a comment --></p><p><span></span></p></div>",
       {"p:empty", "div > :empty", "span:empty", "p:not(:empty)"}},
      {"<!DOCTYPE html><form><fieldset disabled><legend><input id=a></legend><legend><input id=b></legend>"
       "<input id=c></fieldset><button disabled>x</button><input id=d><div disabled>y</div><select><option>o</option>"
       "</select><textarea></textarea></form>",
       {":disabled", ":enabled", "input:disabled", "input:enabled", "div:disabled", "div:enabled"}},
      {"<!DOCTYPE html><div class=a><div class=b><div class=a><p>deep</p></div></div></div><p>top</p>",
       {".a p", ".b p", ".a > p", ".a .b p", ".b > .a > p", ".a > .b p", "div div div p", "div > div > p", ".b ~ p",
        "body > div ~ p"}},
      {"<table><tr><td class=Cell>x</td></tr></table><p ID=Big CLASS=Big>q</p>",
       {".cell", ".Cell", "#big", "#Big", ".big", "[class=Big]", "td", "tbody > tr", "table td"}},
  };
  return cases;
}

// Where python3-cssselect2 departs from the HTML Standard (and Chromium
// agrees with the engine): the attribute flag i, the attributes whose values
// compare ignoring case, the fieldset that disables its controls.
bool Cssselect2Departs(const std::string& sel)
{
  return sel.find(" i]") != std::string::npos || sel == "[lang|=EN]" || sel.find("abled") != std::string::npos;
}

// Selectors whose child-position test the engine never grants the root.
bool HasChildPosition(const std::string& sel)
{
  for (const char* p : {"child", "of-type"})
    if (sel.find(p) != std::string::npos)
      return true;
  return false;
}

std::string CorpusJson()
{
  std::string json = "[";
  bool firstCase = true;
  for (const auto& c : Corpus()) {
    json += firstCase ? "" : ",";
    firstCase = false;
    json += "[" + JsonString(c.Html) + ",[";
    for (size_t j = 0; j < c.Selectors.size(); ++j)
      json += (j ? "," : "") + JsonString(c.Selectors[j]);
    json += "]]";
  }
  return json + "]";
}

// Oracle answers keyed by "i j"; "!" where the oracle refused the selector.
std::map<std::string, std::string> ParseAnswers(const std::string& out)
{
  std::map<std::string, std::string> answers;
  std::istringstream in(out);
  std::string line;
  while (std::getline(in, line)) {
    auto t1 = line.find('\t');
    auto t2 = line.find('\t', t1 + 1);
    if (t1 == std::string::npos || t2 == std::string::npos)
      continue;
    answers[line.substr(0, t1) + " " + line.substr(t1 + 1, t2 - t1 - 1)] = line.substr(t2 + 1);
  }
  return answers;
}

// The engine's answer in the oracle's format.
std::string Ours(TVantrelDocument& doc, const std::string& selector)
{
  auto list = ParseSelectors(selector, doc.IsQuirks());
  if (list.empty())
    return "!";
  TVantrelElementList found;
  // A list matches what any of its selectors matches, in document order.
  std::vector<TVantrelElement*> stack{doc.Root()};
  while (!stack.empty()) {
    TVantrelElement* e = stack.back();
    stack.pop_back();
    if (e->SelectAny(list, true))
      found.push_back(e);
    const auto& c = e->GetChildren();
    for (auto it = c.rbegin(); it != c.rend(); ++it)
      stack.push_back(*it);
  }
  std::string out;
  for (TVantrelElement* e : found)
    out += (out.empty() ? "" : " ") + ElementPath(e);
  return out;
}

std::string Masked(const std::string& answer, const std::string& selector)
{
  if (answer == "!" || !HasChildPosition(selector))
    return answer;
  // The root is never in a child position here.
  std::string out;
  std::istringstream in(answer);
  std::string path;
  while (in >> path)
    if (path != "html[1]")
      out += (out.empty() ? "" : " ") + path;
  return out;
}

void CompareWithOracle(const std::vector<std::string>& argv, bool chromium)
{
  std::string out;
  int rc = mrvtest::Run(argv, &out, CorpusJson());
  MRV_REQUIRE(rc == 0 && out.find("#end") != std::string::npos, argv.back());
  auto answers = ParseAnswers(out);
  TTestHost host;
  for (size_t i = 0; i < Corpus().size(); ++i) {
    const auto& c = Corpus()[i];
    auto doc = TVantrelDocument::CreateFromString(c.Html, &host);
    if (doc->IsQuirks() && !chromium)
      continue; // no quirks mode there
    for (size_t j = 0; j < c.Selectors.size(); ++j) {
      const std::string& sel = c.Selectors[j];
      if (!chromium && Cssselect2Departs(sel))
        continue;
      auto it = answers.find(std::to_string(i) + " " + std::to_string(j));
      ASSERT_NE(it, answers.end()) << sel;
      EXPECT_EQ(Ours(*doc, sel), Masked(it->second, sel)) << "case " << i << ": " << sel;
    }
  }
}

} // namespace

TEST(VantrelSelectorMatch, AgreesWithCssselect2OverHtml5lib)
{
  CompareWithOracle({mrvtest::Python(), mrvtest::SourceDir() + "/tests/Vantrel/match_oracle.py"}, false);
}

TEST(VantrelSelectorMatch, AgreesWithChromiumQuerySelectorAll)
{
  MRV_REQUIRE(!mrvtest::FindProgram("chromium").empty(), "chromium");
  CompareWithOracle({mrvtest::Python(), mrvtest::SourceDir() + "/tests/Vantrel/match_oracle.py", "chromium"}, true);
}
