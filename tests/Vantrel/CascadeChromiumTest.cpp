// The cascade against Chromium's getComputedStyle: Chromium's own
// user-agent styles neutralised, the default rules, the page's CSS and the
// user CSS in three cascade layers in that order, so that both engines
// start from the same rules. Quirks rule with and without DOCTYPE, media of
// style elements, !important across origins, style attributes, ::before,
// inheritance, background colours and positions.
#include "DocTestSupport.h"
#include "support/TestSupport.h"

#include "Vantrel/dom/Vantrel.CssProperties.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <map>
#include <sstream>

using namespace doctest;

namespace {

// One question to getComputedStyle. Pseudo is empty for the element itself, or "::before" or
// "::after"; other spellings would be read from the element itself by the comparing loop.
struct TProbe {
  std::string Id, Pseudo, Property;
};

// One page with its probes. Key has to be unique among the cases, because answers are filed under
// key, id, pseudo and property joined by spaces. Html without an upper-case "<!DOCTYPE" makes the
// test add the quirks rules to Chromium's default sheet.
struct TCascadeCase {
  std::string Key, Html, UserCss;
  std::vector<TProbe> Probes;
};

// Built on the first call and kept, so the loop that writes the request and the loop that compares
// walk the same cases.
const std::vector<TCascadeCase>& Cases()
{
  // Two cases traced. In "importance", #a keeps the page's 1,1,1 because its !important beats the
  // plain user rule, #b takes the user's important 8,8,8, #c takes its style attribute, and #d
  // keeps 4,4,4 since !important beats a plain style attribute. In "inherit", the span's 1.5em of
  // 20px is 30px; the i inherits that, so its margin-top of 1em is 30px too.
  static const std::vector<TCascadeCase> cases = {
      {"quirks",
       "<body style='font-size: 30px'><table><tr><td id=t>x</td></tr></table>",
       "",
       {{"t", "", "font-size"}, {"t", "", "display"}}},
      {"standards",
       "<!DOCTYPE html><body style='font-size: 30px'><table><tr><td id=t>x</td></tr></table>",
       "",
       {{"t", "", "font-size"}}},
      {"defaults",
       "<!DOCTYPE html><h1 id=h>t</h1><p id=p>p</p><b id=b>b</b><ul id=ul><li id=li>x</li></ul><a id=a href=x>l</a>"
       "<a id=n>n</a><h5 id=h5>t</h5><pre id=pre>p</pre><span id=sp>s</span><hr id=hr>",
       "",
       {{"h", "", "font-size"},
        {"h", "", "margin-top"},
        {"h", "", "font-weight"},
        {"p", "", "margin-top"},
        {"p", "", "display"},
        {"b", "", "font-weight"},
        {"ul", "", "display"},
        {"li", "", "display"},
        {"a", "", "color"},
        {"n", "", "color"},
        {"h5", "", "font-size"},
        {"pre", "", "margin-top"},
        {"sp", "", "display"},
        {"hr", "", "margin-top"},
        {"h", "", "color"}}},
      {"media",
       "<!DOCTYPE html><style media=print>p { color: rgb(1,2,3) }</style><style>p { color: rgb(4,5,6) }"
       "@media print { #q { color: rgb(7,8,9) } } @media screen and (min-width: 100px) { #r { color: rgb(9,9,9) } }"
       "</style><p id=p>x</p><p id=q>y</p><p id=r>z</p>",
       "",
       {{"p", "", "color"}, {"q", "", "color"}, {"r", "", "color"}}},
      {"importance",
       "<!DOCTYPE html><style>#a { color: rgb(1,1,1) !important } #b { color: rgb(2,2,2) } #c { color: rgb(3,3,3) }"
       "#d { color: rgb(4,4,4) !important } p { font-size: 20px } .big { font-size: 40px }</style>"
       "<p id=a>a</p><p id=b>b</p><p id=c style='color: rgb(9,9,9)'>c</p><p id=d style='color: rgb(9,9,9)'>d</p>"
       "<p id=e class=big style='font-size: 10px'>e</p>",
       "#a { color: rgb(7,7,7) } #b { color: rgb(8,8,8) !important } p { font-size: 30px }",
       {{"a", "", "color"},
        {"b", "", "color"},
        {"c", "", "color"},
        {"d", "", "color"},
        {"e", "", "font-size"},
        {"a", "", "font-size"}}},
      {"generated",
       "<!DOCTYPE html><style>p::before { content: 'x'; color: rgb(1,2,3); font-size: 20px } p { color: rgb(5,5,5) }"
       "p::after { content: 'y' } #p::after { color: rgb(4,4,4) }</style><p id=p>x</p>",
       "",
       {{"p", "::before", "color"},
        {"p", "::before", "font-size"},
        {"p", "::after", "color"},
        {"p", "::after", "font-size"}}},
      {"inherit",
       "<!DOCTYPE html><style>div { color: rgb(10,20,30); font-size: 20px } span { font-size: 1.5em }"
       "i { color: inherit; margin-top: 1em } em { font-size: larger }</style>"
       "<div><span id=s><i id=i>x</i><em id=e>y</em></span></div>",
       "",
       {{"i", "", "color"}, {"i", "", "font-size"}, {"i", "", "margin-top"}, {"s", "", "display"}}},
      {"background",
       "<!DOCTYPE html><style>#a { color: rgb(200,0,0); font-size: 10px; background: url(x.png) no-repeat 10px 2em / "
       "50% auto currentcolor } #b { background-color: inherit; background-position: right 3px top } "
       "#c { background: rgb(1,2,3) }</style><div id=a><p id=b>x</p></div><p id=c>y</p><p id=d>z</p>",
       "",
       {{"a", "", "background-color"},
        {"a", "", "background-position-x"},
        {"a", "", "background-position-y"},
        {"b", "", "background-color"},
        {"b", "", "background-position-y"},
        {"c", "", "background-color"},
        {"c", "", "background-position-x"},
        {"d", "", "background-color"}}},
  };
  return cases;
}

// The table is indexed by the engine's stored display number, so its order has to follow that
// numbering. Index 15 reads "inline" a second time: that value is compared as if it were plain
// inline.
const char* DisplayName(uint8_t d)
{
  static const char* names[] = {"none",
                                "block",
                                "inline",
                                "inline-block",
                                "inline-table",
                                "list-item",
                                "table",
                                "table-caption",
                                "table-cell",
                                "table-column",
                                "table-column-group",
                                "table-footer-group",
                                "table-header-group",
                                "table-row",
                                "table-row-group",
                                "inline",
                                "flex",
                                "inline-flex",
                                "grid",
                                "inline-grid",
                                "flow-root"};
  // A number past the table gives "?", which no computed display equals, so the probe fails
  // instead of reading beyond the array.
  return d < sizeof(names) / sizeof(names[0]) ? names[d] : "?";
}

// Both sides of a comparison pass their lengths and plain numbers through here, so they are
// rounded and printed alike: 13.3333 becomes "13.33" and 30 stays "30", without trailing zeros.
std::string Number(float v)
{
  std::ostringstream out;
  out << std::round(v * 100) / 100;
  return out.str();
}

// Writes the engine's value in the text form getComputedStyle uses. A newly probed property needs
// a branch here, otherwise it ends at the "?" below and fails.
std::string Ours(const TVantrelElement* e, const std::string& property)
{
  const TVantrelCssProperties* css = e->GetCss();
  if (property == "display")
    return DisplayName(css->Display);
  // Alpha is not written, so probes of color must be on opaque colours.
  if (property == "color")
    return "rgb(" + std::to_string(css->Color.r) + ", " + std::to_string(css->Color.g) + ", " +
           std::to_string(css->Color.b) + ")";
  if (property == "font-size")
    return Number(css->FontSize()) + "px";
  if (property == "font-weight")
    return Number(css->FontWeight.Value());
  if (property == "background-color") {
    const TVantrelWebColor& c = css->Background.Color;
    const std::string rgb = std::to_string(c.r) + ", " + std::to_string(c.g) + ", " + std::to_string(c.b);
    // An opaque colour has to lose its alpha to match Chromium's rgb() form. Otherwise the byte is
    // scaled to 0..1: 128 gives 0.5, and a transparent background gives "rgba(0, 0, 0, 0)".
    return c.a == 255 ? "rgb(" + rgb + ")" : "rgba(" + rgb + ", " + Number(c.a / 255.0f) + ")";
  }
  if (property == "background-position-x" || property == "background-position-y") {
    // One entry per background layer, joined with ", ". Anything but a percentage is labelled px
    // without conversion, so relative units must be resolved by now: in the "background" case 2em
    // at a 10px font has to be held as 20.
    const auto& list = property.back() == 'x' ? css->Background.PositionX : css->Background.PositionY;
    std::string out;
    for (const TVantrelCssLength& l : list)
      out += (out.empty() ? "" : ", ") + Number(l.FValue) + (l.FUnits == cssUnitsPercentage ? "%" : "px");
    return out;
  }
  if (property == "margin-top") {
    // The margin is still a CSS length here, unlike the font size, so it is converted against the
    // element's own font size: 1em at 30px becomes "30px".
    TVantrelFontMetrics m;
    m.FontSize = css->FontSize();
    return Number(CssLengthToPixels(css->MarginTop, m, TVantrelLengthContext{})) + "px";
  }
  return "?";
}

// Brings Chromium's text to the form Ours() writes. The units are tested before the leading digit,
// because the last branch drops whatever follows the number: "13.3333px" must become "13.33px",
// not "13.33". Only the first number is read, so a value holds one length. Text such as "rgb(1, 2,
// 3)" or "block" starts with a letter and passes unchanged.
std::string Normalised(const std::string& value)
{
  // Chromium's px values to two decimals, as ours.
  if (value.size() > 2 && value.compare(value.size() - 2, 2, "px") == 0)
    return Number(std::strtof(value.c_str(), nullptr)) + "px";
  if (value.size() > 1 && value.back() == '%')
    return Number(std::strtof(value.c_str(), nullptr)) + "%";
  if (!value.empty() && (std::isdigit(static_cast<unsigned char>(value[0])) != 0))
    return Number(std::strtof(value.c_str(), nullptr));
  return value;
}

// The pseudo factory is static state of TVantrelElement, shared by all tests in the process. The
// destructor clears it even when a failed ASSERT leaves the test early. It sets null and does not
// restore an earlier factory.
struct TPseudoFactoryScope {
  TPseudoFactoryScope() { TVantrelElement::SetPseudoFactory(&MakeTestPseudo); }
  ~TPseudoFactoryScope() { TVantrelElement::SetPseudoFactory(nullptr); }
};

} // namespace

// Works in two passes: all cases go to Chromium in one request and the answers are filed in a map,
// then the engine builds the same pages and each probe is looked up by its key.
TEST(VantrelCascade, AgreesWithChromiumGetComputedStyle)
{
  MRV_REQUIRE(!mrvtest::FindProgram("chromium").empty(), "chromium");
  const std::string& sheet = TVantrelDocument::DefaultStyleSheet();
  std::string json = "[";
  for (size_t i = 0; i < Cases().size(); ++i) {
    const auto& c = Cases()[i];
    // Chromium's side gets the default rules as plain CSS, so the quirks rules have to be chosen
    // here. They are appended last, so they win over default rules of equal specificity.
    const bool quirks = c.Html.find("<!DOCTYPE") == std::string::npos;
    std::string def = sheet + (quirks ? TVantrelDocument::QuirksStyleSheet() : "");
    // A row is [key, html, default css, user css, [[id, pseudo, property], ...]]. The std::string
    // around the comma is needed: adding two string literals would not compile.
    json += std::string(i ? "," : "") + "[" + JsonString(c.Key) + "," + JsonString(c.Html) + "," + JsonString(def) +
            "," + JsonString(c.UserCss) + ",[";
    for (size_t j = 0; j < c.Probes.size(); ++j)
      json += std::string(j ? "," : "") + "[" + JsonString(c.Probes[j].Id) + "," + JsonString(c.Probes[j].Pseudo) +
              "," + JsonString(c.Probes[j].Property) + "]";
    json += "]]";
  }
  json += "]";
  std::string out;
  int rc = mrvtest::Run({mrvtest::Python(), mrvtest::SourceDir() + "/tests/Vantrel/cascade_chromium.py"}, &out, json);
  // Both the exit code and the "#end" marker are asked for, so output that broke off before the
  // marker is not compared.
  MRV_REQUIRE(rc == 0 && out.find("#end") != std::string::npos, "headless chromium");
  std::map<std::string, std::string> theirs;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) {
    std::vector<std::string> f;
    std::istringstream ls(line);
    for (std::string part; std::getline(ls, part, '\t');)
      f.push_back(part);
    // An answer line has five tab-separated fields: key, id, pseudo, property, value. An empty
    // pseudo in the middle still counts as a field. Other lines, such as the end marker, are
    // dropped; so is a line with an empty value, since getline yields no field after a final tab,
    // and its probe then fails as missing.
    if (f.size() == 5)
      theirs[f[0] + " " + f[1] + " " + f[2] + " " + f[3]] = f[4];
  }
  // Set before the first document is created, as the "generated" case needs its ::before and
  // ::after boxes in the tree.
  TPseudoFactoryScope factory;
  TTestHost host;
  // The media values are set before the documents that are given this host. The 800 px width
  // satisfies the (min-width: 100px) query on #r in the "media" case.
  host.Media.MediaType = 3;
  host.Media.Width = 800;
  host.Media.Height = 600;
  for (const auto& c : Cases()) {
    auto d = TVantrelDocument::CreateFromString(c.Html, &host, "", c.UserCss);
    for (const auto& p : c.Probes) {
      const std::string key = c.Key + " " + p.Id + " " + p.Pseudo + " " + p.Property;
      auto it = theirs.find(key);
      // A probe Chromium did not answer is a failure, not a skip. The key has to be put together
      // exactly as when the map was filled.
      ASSERT_NE(it, theirs.end()) << key;
      const TVantrelElement* e = d->FindElementById(p.Id);
      ASSERT_NE(e, nullptr) << key;
      // Generated boxes are children of their element, ::before first and ::after last. A probed
      // pseudo-element must really have content in its case, otherwise front() or back() would be
      // an ordinary child, or there would be none to take.
      if (p.Pseudo == "::before")
        e = e->GetChildren().front();
      else if (p.Pseudo == "::after")
        e = e->GetChildren().back();
      EXPECT_EQ(Ours(e, p.Property), Normalised(it->second)) << key;
    }
  }
}
