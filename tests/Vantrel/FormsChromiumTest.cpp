// Form controls driven through the DOM in headless Chromium and through the
// engine's own handlers, with the same actions: label forwarding, radio
// groups (one built by script inside another form), disabled controls, range
// values after their attributes, after value assignments and after steps
// (stepUp/stepDown there, the arrow keys here), and text values holding line
// breaks. Chromium runs once for every case (tests/Vantrel/forms_chromium.py).
#include "CssDump.h"

#include "Vantrel/canvas/Vantrel.Canvas.Recording.h"
#include "Vantrel/dom/Vantrel.Document.h"
#include "Vantrel/dom/Vantrel.ElInput.h"
#include "Vantrel/dom/Vantrel.ElRange.h"
#include "Vantrel/dom/Vantrel.ElTextInput.h"
#include "Vantrel/dom/Vantrel.NativeContainer.h"
#include "Vantrel/layout/Vantrel.RenderBlock.h"
#include "Vantrel/layout/Vantrel.RenderInlineContext.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <map>
#include <sstream>
#include <string>
#include <vector>

using csstest::JsonString;

namespace {

// Runs one table of cases through two implementations and compares the state each control ends in.
// The test sends all cases as JSON to a script that drives Chromium, and reads back one line of
// state per case. TEngineCase then renders the same HTML, applies the same actions in order, and
// reports its state in the same id-to-text form. Toggles and text must match exactly, ranges
// within a small tolerance, and a control listed as a departure must differ.
struct TAction {
  const char* Op; // click, up, down, set, nest
  const char* Id;
  std::string Arg;
};

// Key ties a case to its line in the script's output, so it must be unique and hold no tab. The
// empty default of Departs matches no control, because State leaves out elements without an id.
struct TFormCase {
  const char* Key;
  const char* Html;
  std::vector<TAction> Actions;
  // A departure: the control whose state must differ from Chromium's.
  const char* Departs = "";
};

// Built once and walked twice by the test, first to write the JSON and then to compare, so both
// sides see the same cases. Several step counts overshoot on purpose: u0 goes 3, 6, 9 and stays at
// 9 because 12 is past the maximum, and u2 reaches -10 after seven of its nine steps down.
const std::vector<TFormCase>& Cases()
{
  static const std::vector<TFormCase> cases = {
      {"labels",
       "<label id=l1><input type=checkbox id=c1> one</label>"
       "<label id=l2 for=t><input type=checkbox id=c2></label><input id=t>"
       "<label id=l4 for=c1>far</label><label id=l5><b><input type=radio id=r5 name=g></b> deep</label>",
       {{"click", "c1", ""}, {"click", "l1", ""}, {"click", "l2", ""}, {"click", "l4", ""}, {"click", "l5", ""}}},
      // Here a label naming a missing id still toggles the first check box
      // or radio button inside it; browsers label nothing then.
      {"label-for-missing",
       "<label id=l3 for=missing><span><input type=radio id=r3 name=g></span></label>",
       {{"click", "l3", ""}},
       "r3"},
      {"disabled",
       "<input type=checkbox id=off disabled checked><label id=ld><input type=checkbox id=dis disabled></label>"
       "<label id=lr for=rd>r</label><input type=radio id=rd name=q disabled>"
       "<input type=radio id=rq name=q checked>",
       {{"click", "off", ""}, {"click", "ld", ""}, {"click", "lr", ""}, {"click", "rd", ""}}},
      {"radio-forms",
       "<form id=f><input type=radio name=g id=a checked><input type=radio name=G id=caps checked>"
       "<input type=radio name=g id=b></form>"
       "<form><input type=radio name=g id=other checked></form>"
       "<input type=radio id=free1 checked><input type=radio id=free2>"
       "<input type=radio name=g id=loose1 checked><input type=radio name=g id=loose2>",
       {{"nest", "f", "nested"},
        {"click", "b", ""},
        {"click", "b", ""},
        {"click", "free2", ""},
        {"click", "loose2", ""}}},
      // Chromium keeps attribute and assigned values off the step grid (it
      // gave 7.5 for 7.3 at step 1), so these cases stay on the grid and test
      // the bounds, the defaults and the number syntax.
      {"range-attributes",
       "<input type=range id=r1><input type=range id=r2 min=-10 max=10><input type=range id=r3 min=5 max=2>"
       "<input type=range id=r7 step=any value=33.3><input type=range id=r8 value=abc>"
       "<input type=range id=ra min=1e1 max=2E1 value=+15><input type=range id=rb min=-.5 max=9.5 value=3.5>"
       "<input type=range id=rc min=0 max=100 value=150><input type=range id=rd min=0 max=100 value=-5>",
       {}},
      {"range-assign",
       "<input type=range id=s1 min=0 max=20 step=5><input type=range id=s2 min=-10 max=10>"
       "<input type=range id=s3 min=0 max=20 step=5><input type=range id=s4 step=any>",
       {{"set", "s1", "1e3"}, {"set", "s2", "-1e3"}, {"set", "s3", "15"}, {"set", "s4", "33.75"}}},
      {"range-steps",
       "<input type=range id=u0 min=0 max=10 step=3 value=3><input type=range id=u1 value=99>"
       "<input type=range id=u2 min=-10 max=10 step=2 value=4><input type=range id=u3 min=0 max=10 step=3 value=3>"
       "<input type=range id=u4 min=3 max=3>",
       {{"up", "u0", "3"}, {"up", "u1", "4"}, {"down", "u2", "9"}, {"down", "u3", "1"}, {"up", "u4", "1"}}},
      {"text-line-breaks",
       "<input id=t1 value='a&#10;b&#13;c'><textarea id=t2>x&#13;&#10;y</textarea><input id=t3><textarea id=t4>"
       "</textarea><input id=t5 value=' pad '>",
       {{"set", "t3", "p\nq\r\nr"}, {"set", "t4", "p\r\nq\rr"}}},
  };
  return cases;
}

// States are separated by blanks, with one case per line and a tab after its key, so blanks inside
// a value must not appear as themselves: " pad " becomes \spad\s. The backslash is escaped too,
// which keeps a typed \n apart from a real line feed.
std::string Escape(const std::string& s)
{
  std::string out;
  for (char c : s)
    out += c == '\\'   ? std::string("\\\\")
           : c == '\t' ? std::string("\\t")
           : c == '\n' ? std::string("\\n")
           : c == '\r' ? std::string("\\r")
           : c == ' '  ? std::string("\\s")
                       : std::string(1, c);
  return out;
}

// Text that does not start with a number, or is out of range, leaves NaN, which fails the later
// nearness check instead of passing as 0. from_chars takes no leading blank or plus sign and
// ignores what follows the number.
float ParseFloat(const std::string& s)
{
  float v = NAN;
  std::from_chars(s.data(), s.data() + s.size(), v);
  return v;
}

// to_chars writes the shortest text that reads back as the same float. It adds no terminating
// null, so the string is cut at the returned pointer.
std::string FloatText(float v)
{
  char buf[32];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

// The engine's side of one case: a document on the native host, the same
// actions through the elements' own handlers.
class TEngineCase {
public:
  // Rendering comes before the actions, so the handlers run on a page that has been laid out.
  explicit TEngineCase(const TFormCase& c)
  {
    Doc = TVantrelDocument::CreateFromString(std::string("<!DOCTYPE html><body>") + c.Html, &Host);
    Doc->Render(600);
    for (const TAction& a : c.Actions)
      Apply(a);
  }

  // id -> shown state, as the oracle writes it.
  std::map<std::string, std::string> State() const
  {
    std::map<std::string, std::string> out;
    // Labels and forms have ids too but match none of the three types, so they are left out; the
    // test compares the number of entries with Chromium's.
    for (const auto& e : Doc->Elements()) {
      const std::string id = e->GetAttr("id", "");
      if (id.empty())
        continue;
      if (auto* t = dynamic_cast<const TVantrelElToggle*>(e.get()))
        out[id] = t->Checked ? "1" : "0";
      else if (auto* r = dynamic_cast<const TVantrelElRange*>(e.get()))
        out[id] = FloatText(r->Value);
      else if (auto* x = dynamic_cast<const TVantrelElTextBase*>(e.get()))
        out[id] = Escape(x->Value);
    }
    return out;
  }

  // Null for a control that is not a range, which is how the test chooses between comparing text
  // and comparing numbers.
  const TVantrelElRange* Range(const std::string& id) const
  {
    return dynamic_cast<const TVantrelElRange*>(Doc->FindElementById(id));
  }

private:
  // Kept as a separate void function because ASSERT_NE returns from the function it stands in,
  // which a constructor does not allow. A missing id ends just this action, and the ones after it
  // still run.
  void Apply(const TAction& a)
  {
    TVantrelElement* e = Doc->FindElementById(a.Id);
    ASSERT_NE(e, nullptr) << a.Id;
    const std::string op = a.Op;
    if (op == "click")
      e->OnClick();
    else if (op == "up" || op == "down")
      for (int i = 0; i < std::stoi(a.Arg); ++i)
        e->OnKeyDown(op == "up" ? 38 : 40, 0);
    else if (op == "set") {
      // Writing the field directly bypasses the limits, so ClampValue has to follow: for s1 the
      // assigned 1000 comes back as its maximum, 20.
      if (auto* r = dynamic_cast<TVantrelElRange*>(e)) {
        r->Value = ParseFloat(a.Arg);
        r->ClampValue();
      } else if (auto* t = dynamic_cast<TVantrelElTextBase*>(e))
        t->SetValue(a.Arg);
    } else if (op == "nest") {
      // The form is built through the document, not by parsing, so that it can sit inside another
      // form. The argument becomes the radio's id, which is what brings it into State.
      TVantrelElement* form = Doc->CreateElementForTag("form", {});
      TVantrelElement* radio =
          Doc->CreateElementForTag("input", {{"type", "radio"}, {"name", "g"}, {"checked", ""}, {"id", a.Arg}});
      radio->ParseAttributes();
      form->AppendChild(radio);
      e->AppendChild(form);
    }
  }

  // Members are destroyed in reverse order: the document goes before the host it was created with,
  // and the host before the canvas it points to. Moving Doc above these two would break that.
  TVantrelRecordingCanvas Canvas;
  TVantrelNativeContainer Host{&Canvas};

public:
  std::unique_ptr<TVantrelDocument> Doc;
};

// Splits at blanks and then at the first equals sign, so a value may itself contain one, and "t3="
// gives an empty value. This relies on values having their blanks escaped.
std::map<std::string, std::string> ParseState(const std::string& line)
{
  std::map<std::string, std::string> out;
  std::istringstream in(line);
  for (std::string item; in >> item;) {
    const size_t eq = item.find('=');
    if (eq != std::string::npos)
      out[item.substr(0, eq)] = item.substr(eq + 1);
  }
  return out;
}

} // namespace

TEST(PeerFormsChromium, ControlsBehaveLikeChromiumsDom)
{
  MRV_REQUIRE(!mrvtest::FindProgram("chromium").empty(), "chromium");
  RegisterLayoutBoxClasses();
  const TVantrelBlockClass savedInline = InlineContextClass;
  RegisterInlineContextClass();
  std::string json = "[";
  for (const TFormCase& c : Cases()) {
    // A length above 1 means that a case already follows the opening bracket, so a comma is due.
    json += std::string(json.size() > 1 ? "," : "") + "[" + JsonString(c.Key) + "," +
            JsonString(std::string("<!DOCTYPE html><body>") + c.Html) + ",[";
    for (size_t i = 0; i < c.Actions.size(); ++i) {
      const TAction& a = c.Actions[i];
      json += std::string(i ? "," : "") + "[" + JsonString(a.Op) + "," + JsonString(a.Id) + ",";
      // Step counts go out as bare JSON numbers, while other arguments are quoted and escaped as
      // strings.
      json += std::string(a.Op) == "up" || std::string(a.Op) == "down" ? a.Arg : JsonString(a.Arg);
      json += "]";
    }
    json += "]]";
  }
  json += "]";
  std::string out;
  const int rc =
      mrvtest::Run({mrvtest::Python(), mrvtest::SourceDir() + "/tests/Vantrel/forms_chromium.py"}, &out, json);
  // The end marker shows that the script got through its output; an exit code of 0 without it is
  // not enough.
  MRV_REQUIRE(rc == 0 && out.find("#end") != std::string::npos, "headless chromium");
  std::map<std::string, std::string> theirs;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) {
    const size_t tab = line.find('\t');
    if (tab != std::string::npos)
      theirs[line.substr(0, tab)] = line.substr(tab + 1);
  }
  int departures = 0;
  for (const TFormCase& c : Cases()) {
    SCOPED_TRACE(c.Key);
    ASSERT_TRUE(theirs.count(c.Key));
    const std::map<std::string, std::string> want = ParseState(theirs[c.Key]);
    TEngineCase engine(c);
    const std::map<std::string, std::string> got = engine.State();
    // Equal sizes, together with the lookup of each expected id below, mean that both sides report
    // exactly the same controls.
    ASSERT_EQ(want.size(), got.size()) << theirs[c.Key];
    for (const auto& [id, value] : want) {
      ASSERT_TRUE(got.count(id)) << id;
      const TVantrelElRange* r = engine.Range(id);
      // A departure is checked as a difference, so the test fails once the engine agrees with
      // Chromium, and the case's Departs entry then has to go.
      if (id == c.Departs) {
        EXPECT_NE(got.at(id), value) << id << ": the departure no longer shows";
        ++departures;
        continue;
      }
      if (!r) {
        EXPECT_EQ(got.at(id), value) << id;
        continue;
      }
      // Ranges are compared as numbers because the two sides may write the same value differently,
      // and the engine keeps it as a float.
      EXPECT_NEAR(ParseFloat(got.at(id)), ParseFloat(value), 1e-4f) << id << " (Chromium " << value << ")";
    }
  }
  InlineContextClass = savedInline;
  std::printf("departure \"label for a missing id\": %d checks dropped\n", departures);
}
