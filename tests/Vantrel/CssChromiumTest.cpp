// Selectors, media queries and property values against headless Chromium,
// started once for all three (tests/Vantrel/css_chromium.py). Departures by
// design are rules named here, never edited expectations:
// - selectors: pseudo-classes and pseudo-elements outside the engine's set
//   are invalid here whatever Chromium says; a namespace prefix needs no
//   @namespace rule here (Chromium refuses an undeclared one); the attribute
//   flag s is read here; pseudo-classes may follow ::before and ::after here;
//   selector() takes one complex selector, so lists are not asked of it;
//   Chromium's selector() refuses a forgiving :is() or :where() that dropped
//   or lacks a member, which the engine keeps (empty or without that member);
// - media: the engine's host answers hover, pointer and the device sizes
//   from its fixed table (the view is the device), so queries naming them
//   are left to the table tests; Chromium's frames are light-scheme screens;
// - properties: every value the engine stores must be one Chromium accepts,
//   except the engine-private keywords (display inline-text, overflow
//   no-display and no-content, text-align -webkit-left and -webkit-right) and
//   the calc() leniency (tokens after a complete sum are ignored here), fr
//   (accepted by every length property here), math functions whose result
//   holds a percentage for properties without percentages (accepted here,
//   resolved against the reference size later), and values deferred for the
//   element's context (calc() with relative units is kept for every
//   property and parsed again when the element is known). The
//   other direction holds for the keywords of the engine's lists; other
//   values Chromium accepts may be outside the engine's vocabulary;
// - widths: calc(), min(), max(), clamp() and var() chains resolve to the
//   width Chromium lays out inside a 400 px box with a 16 px font (a cycle or
//   a missing reference leaves the width auto: 400 px); a reference into a
//   cycle ends the substitution here even where it has a fallback, which
//   Chromium takes (the declaration has no effect here);
// - longhands: a shorthand's longhands as Chromium serialises them, against
//   the declared values written the same way by a test-side serialiser;
//   the engine's own longhand names (the -x and -y corner radii) are not
//   asked; colour names and the border-width keywords are stored as what
//   they stand for (Chromium's text is read back through the engine's
//   parsers before comparing);
// - nesting: rules nested with a leading '&' are read (never applied);
//   Chromium also nests rules written without '&', which are dropped here.
#include "CssDump.h"

#include "Vantrel/css/Vantrel.CssCalc.h"
#include "Vantrel/css/Vantrel.CssSelector.h"
#include "Vantrel/css/Vantrel.CssText.h"
#include "Vantrel/css/Vantrel.CssValues.h"
#include "Vantrel/css/Vantrel.MediaQuery.h"
#include "Vantrel/css/Vantrel.Style.h"
#include "Vantrel/css/Vantrel.Stylesheet.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <cstdio>

namespace {

// The scalar values (true, false, numbers) of one array of the driver's
// JSON answer, nested arrays flattened, as text.
std::vector<std::string> Values(const std::string& json, const std::string& key)
{
  // The key is searched with its quotes and ":[" directly behind it, so the answer must be written
  // without a space there. A missing key gives an empty result, which the callers' size checks
  // turn into a failure.
  std::vector<std::string> r;
  size_t at = json.find("\"" + key + "\":[");
  if (at == std::string::npos)
    return r;
  size_t depth = 0;
  std::string item;
  // Brackets and commas all end an item, so "[[1,2],[1,0]]" gives 1, 2, 1, 0. The empty items
  // between "]" and "," are dropped. The item is stored before the depth is looked at, so the last
  // one is kept when the outermost bracket ends the loop. Strings holding commas would be cut
  // apart, which is why the longhands are read separately.
  for (size_t i = json.find('[', at); i < json.size(); ++i) {
    const char c = json[i];
    if (c == '[' || c == ']' || c == ',') {
      if (!item.empty())
        r.push_back(item);
      item.clear();
      if (c == '[')
        ++depth;
      else if (c == ']' && --depth == 0)
        break;
    } else if (c != ' ')
      item += c;
  }
  return r;
}

// Any item other than "true" counts as false, so a wrongly shaped answer shows up only through the
// size checks or a disagreement.
std::vector<bool> Booleans(const std::string& json, const std::string& key)
{
  std::vector<bool> r;
  for (const auto& v : Values(json, key))
    r.push_back(v == "true");
  return r;
}

// std::stod throws on an item that does not start as a number, such as null, so a missing
// measurement cannot pass as 0.
std::vector<double> Numbers(const std::string& json, const std::string& key)
{
  std::vector<double> r;
  for (const auto& v : Values(json, key))
    r.push_back(std::stod(v));
  return r;
}

// JsonString quotes and escapes the items, which matters because selectors and font names in the
// tables contain quotes of their own.
std::string List(const std::vector<std::string>& items)
{
  std::string r = "[";
  for (size_t i = 0; i < items.size(); ++i)
    r += (i ? "," : "") + csstest::JsonString(items[i]);
  return r + "]";
}

// The engine signals a refused selector by an empty list, so validity is simply whether anything
// came back.
bool SelectorValid(const std::string& s)
{
  TVantrelCssTokenList t = TVantrelCssParser::ParseText(s, cpfNest);
  return !ParseSelectorList(t, 0, false).empty();
}

// A fresh style takes the single declaration, so anything in Values came from it. For a shorthand
// one stored longhand is enough to count as accepted.
bool Stores(const std::string& property, const std::string& value)
{
  TVantrelStyle s;
  s.AddDeclarations(property + ": " + value, "");
  return !s.Values.empty();
}

// CalcPending marks a value kept for a later parse with the element known. Being stored says
// nothing yet about its validity, so the comparison leaves such values out.
bool Deferred(const std::string& property, const std::string& value)
{
  TVantrelStyle s;
  s.AddDeclarations(property + ": " + value, "");
  for (const auto& [id, v] : s.Values)
    if (v.CalcPending)
      return true;
  return false;
}

// Tells whether a selector names a pseudo-class or pseudo-element the engine does not know,
// anywhere in it, including inside the arguments of :is() and the like. Only such selectors may be
// refused here while Chromium accepts them. A name the engine learns has to be added to this list,
// otherwise a wrong refusal of it would be excused.
bool NamesOutsideSet(const std::string& s)
{
  static const std::string known =
      "any-link;focus-visible;link;visited;hover;active;focus;focus-within;target;target-within;scope;local-link;"
      "checked;disabled;enabled;root;empty;first-child;last-child;only-child;first-of-type;last-of-type;"
      "only-of-type;nth-child;nth-last-child;nth-of-type;nth-last-of-type;is;where;not;lang;before;after";
  bool inBracket = false;
  for (size_t i = 0; i < s.size(); ++i) {
    // Colons inside an attribute selector are part of its text and start no pseudo name.
    if (s[i] == '[' || s[i] == ']')
      inBracket = s[i] == '[';
    if (inBracket || s[i] != ':')
      continue;
    size_t b = i + 1;
    if (b < s.size() && s[b] == ':')
      ++b;
    size_t e = b;
    // The name ends at the first character that is neither a letter nor a hyphen, so ":nth-col(1)"
    // is looked up as "nth-col". The lookup is in lower case, which makes "::BEFORE" a known name.
    while (e < s.size() && (std::isalpha(static_cast<unsigned char>(s[e])) || s[e] == '-'))
      ++e;
    if (e > b && !ListContains(AsciiLowerCase(std::string_view(s).substr(b, e - b)), known))
      return true;
    // Goes to the name's last character, as the loop adds one. In "a::before:hover" the name
    // before ends at index 8, and the next turn sees the colon of :hover at 9.
    i = e > i ? e - 1 : i;
  }
  return false;
}

// The used width of a block in a 400 px box with a 16 px font.
double Width(const std::string& decls)
{
  TVantrelStyle s;
  s.AddDeclarations(decls, "");
  // The style is its own and only chain, so a var() finds just the custom properties declared in
  // the same text.
  TVantrelStyleChain self;
  self.Styles = {&s};
  // Variables go first, because their replacement can bring in a calc(): with --x: 10px and --y:
  // calc(var(--x) * 3) the width becomes a calc() only here, and the next step can then reduce it
  // to 30.
  s.ResolveVars(self);
  TVantrelCalcContext ctx{16, 16, 8, 8, 800, 600};
  s.ResolveCalcs(ctx);
  const TVantrelPropertyValue& v = s.GetProperty(sidWidth);
  // A width that is missing, keeps another kind or is a keyword counts as auto, and an auto block
  // fills the 400 px box.
  if (v.Kind != vkLength || v.Length.IsKeyword())
    return 400;
  // Percentages are taken of the box: calc(50% + 2em) is 200 + 32 = 232 with the 16 px font.
  return v.Length.CalcPercent(400);
}

// Top-level style rules and the first rule's nested rules.
std::pair<int, int> Nesting(const std::string& css)
{
  TVantrelCssTokenList tokens = TVantrelCssTokenizer::Tokenize(css);
  TVantrelCssRawRuleList rules = TVantrelCssParser::ParseRules(tokens, true);
  int nested = 0;
  // The first rule's block is parsed as declarations, which puts nested rules in a list of their
  // own. Only that one level is counted: ".a { & .b { & .c {} } }" gives {1, 1}. A first rule
  // without a block counts as having no nested rules.
  if (!rules.empty() && rules[0]->Block) {
    TVantrelCssRawDeclarationList decls;
    TVantrelCssRawRuleList inner;
    TVantrelCssParser::ParseDeclarations(rules[0]->Block->Children, decls, inner);
    nested = int(inner.size());
  }
  return {int(rules.size()), nested};
}

// A declared value written as Chromium's style.getPropertyValue writes it.
std::string Serialise(int32_t id, const TVantrelPropertyValue& v)
{
  char buf[64];
  // %g drops trailing zeros and keeps six significant digits, so 2 is written "2" and 1.5 is
  // written "1.5".
  auto number = [&](float f) {
    std::snprintf(buf, sizeof buf, "%g", double(f));
    return std::string(buf);
  };
  switch (v.Kind) {
  // A longhand that was not set reads as an empty string, as getPropertyValue returns for it.
  case vkNone:
    return "";
  case vkInherit:
    return "inherit";
  // A keyword is stored as its index in the property's list. An index the list does not hold is
  // written as a number, so a property without a keyword list shows its plain integer.
  case vkInteger: {
    std::vector<std::string> words;
    SplitQuoted(GetKeywordList(id), words, ";", "", "");
    return v.IntValue >= 0 && size_t(v.IntValue) < words.size() ? words[size_t(v.IntValue)]
                                                                : std::to_string(v.IntValue);
  }
  case vkNumber:
    return number(v.Number);
  case vkLength: {
    const TVantrelCssLength& l = v.Length;
    if (l.IsKeyword()) {
      // A length's keyword is also an index, but the list depends on the property. The order of
      // the words has to match the one the engine's parser uses, or a wrong word is written.
      const std::string list = id == sidFlexBasis ? "auto;content;fit-content;min-content;max-content"
                               : id == sidRowGap || id == sidColumnGap ? "normal"
                                                                       : "auto";
      std::vector<std::string> words;
      SplitQuoted(list, words, ";", "", "");
      return size_t(l.Keyword()) < words.size() ? words[size_t(l.Keyword())] : "?";
    }
    // Indexed by the engine's unit number without a range check, so the order and length of this
    // table have to follow the engine's units.
    static const char* units[] = {"",    "%",   "in",  "cm",    "mm",    "em",  "ex", "pt", "pc",
                                  "px",  "vw",  "vh",  "vmin",  "vmax",  "rem", "ch", "fr", "cqw",
                                  "cqh", "cqi", "cqb", "cqmin", "cqmax", "q",   ""};
    if (l.IsCalc() || l.IsMath())
      return "calc";
    // A span is held as a negative number without a unit, a line number in the fr unit. For "span
    // 2 / -1" the start is -2 without a unit and gives "span 2", while the end is -1 in fr and
    // gives "-1". The unit is what tells a negative line from a span.
    if ((id == sidGridColumnStart || id == sidGridColumnEnd) && l.FUnits == cssUnitsNone && l.FValue < 0)
      return "span " + number(-l.FValue);
    if ((id == sidGridColumnStart || id == sidGridColumnEnd) && l.FUnits == cssUnitsFr)
      return number(l.FValue);
    // A zero length is written "0px" as Chromium does, even when it was stored without a unit.
    // flex-grow is a plain number and keeps "0".
    return number(l.FValue) + (l.FValue == 0 && l.FUnits == cssUnitsNone && id != sidFlexGrow ? "px" : units[l.FUnits]);
  }
  case vkColor: {
    const TVantrelWebColor& c = v.Color;
    // Tested before the bytes, since currentcolor stands for a colour that is not known from the
    // declaration alone.
    if (c.IsCurrentColor)
      return "currentcolor";
    if (c.a == 255)
      return "rgb(" + std::to_string(c.r) + ", " + std::to_string(c.g) + ", " + std::to_string(c.b) + ")";
    // The alpha byte is written with three decimals: 128 gives 0.502, where the page may have said
    // 0.5. The comparison still holds because Chromium's text is put through the same byte before
    // it is compared.
    return "rgba(" + std::to_string(c.r) + ", " + std::to_string(c.g) + ", " + std::to_string(c.b) + ", " +
           number(std::round(c.a / 255.0f * 1000) / 1000) + ")";
  }
  // Value kinds without a text form here end as "?", so a longhand of such a kind fails visibly.
  default:
    return "?";
  }
}

// Searching backwards from position 0 can only match at the start, so the rest of the string is
// not scanned.
bool StartsWith(const std::string& s, const char* prefix)
{
  return s.rfind(prefix, 0) == 0;
}

} // namespace

// All inputs are gathered first and sent to Chromium in one run. Answers carry no names of their
// own and are paired with the inputs by position, so each table has to stay unchanged between
// building the request and comparing, and each comparison checks the answer's size before
// indexing.
TEST(CssChromium, AgreesOnSelectorsMediaAndValues)
{
  // Valid and invalid forms side by side, such as ".x.y#z" and ".1a". A disagreement on an entry
  // is a failure unless one of the two exceptions in the comparison covers it.
  const std::vector<std::string> selectors = {"a",
                                              "a > b",
                                              "a + b ~ c d",
                                              "> a",
                                              "a >",
                                              "*",
                                              "*|*",
                                              "svg|rect",
                                              "|a",
                                              ".x.y#z",
                                              "#1a",
                                              ".1a",
                                              "[href]",
                                              "[type=text i]",
                                              "[type=text s]",
                                              "[a|=b]",
                                              "[a=1]",
                                              "[a=b c]",
                                              "[a~=\"b c\"]",
                                              ":hover",
                                              ":first-child",
                                              ":nth-child(2n + 1)",
                                              ":nth-child(-n+3)",
                                              ":nth-child(odd of .x)",
                                              ":nth-child(foo)",
                                              ":nth-of-type(2 of .x)",
                                              ":nth-last-of-type(3)",
                                              ":is(#x, .y)",
                                              ":is(::before, .a)",
                                              ":where(#x)",
                                              ":not(.a, #b)",
                                              ":not(::before)",
                                              ":not()",
                                              ":lang(en)",
                                              ":any-link",
                                              ":focus-visible",
                                              "::before",
                                              ":before",
                                              "::after",
                                              "::BEFORE",
                                              "::marker",
                                              "::selection",
                                              ":has(a)",
                                              ":nth-col(1)",
                                              ":dir(ltr)",
                                              ":unknown",
                                              "a::before b",
                                              "a::before:hover",
                                              "p:empty",
                                              ":root",
                                              ":checked:disabled",
                                              ":target",
                                              ":scope",
                                              ":focus-within",
                                              "a, b",
                                              "a, ::marker",
                                              "a,,b",
                                              ":is()",
                                              "a:not(:root) b"};
  const std::vector<std::string> media = {"",
                                          "screen",
                                          "print",
                                          "not print",
                                          "all",
                                          "tty",
                                          "not tty",
                                          "screeen",
                                          "not screeen",
                                          "only screen",
                                          "only (width > 0px)",
                                          "(min-width: 600px)",
                                          "(max-width: 600px)",
                                          "(width: 800px)",
                                          "(600px <= width)",
                                          "(400px < width <= 800px)",
                                          "(width < = 600px)",
                                          "(min-width: 40em)",
                                          "(min-width: 50vw)",
                                          "(max-width: 90vw)",
                                          "(min-width: 50%)",
                                          "(min-height: 50vh)",
                                          "(width > 100vmin)",
                                          "(orientation: portrait)",
                                          "(orientation: landscape)",
                                          "(min-orientation: portrait)",
                                          "(aspect-ratio: 4/3)",
                                          "(min-aspect-ratio: 1/1)",
                                          "(prefers-reduced-motion)",
                                          "(prefers-reduced-motion: no-preference)",
                                          "(prefers-color-scheme: dark)",
                                          "(prefers-color-scheme: light)",
                                          "(color)",
                                          "(monochrome)",
                                          "(min-resolution: 1dppx)",
                                          "(resolution: 96dpi)",
                                          "(foo: 1) or (width > 0px)",
                                          "not (foo: 1)",
                                          "(foo: 1)",
                                          "(width > 100px) and (height > 100px) or (color)",
                                          "screen and (color) or (color)",
                                          "screen and (color)",
                                          "(width > 0px), garbage !",
                                          "garbage !, print",
                                          "((width > 1px))",
                                          "not ((width > 1px) and (color))",
                                          "(min-width: 0)",
                                          "(min-width: 10)",
                                          "screen and"};
  // The sizes lie on both sides of the queries' limits. (min-width: 600px) fails at 320 and holds
  // at 800 and 1280; 320 x 480 is the portrait one, and (aspect-ratio: 4/3) holds only at 800 x
  // 600.
  const std::vector<std::pair<int, int>> sizes = {{320, 480}, {800, 600}, {1280, 720}};

  // Property values: every keyword of the engine's lists, and generated
  // lengths, colours, calc() forms, var() and garbage.
  std::vector<std::pair<std::string, std::string>> values;
  // Runs parallel to values, so each push to one needs a push to the other. True demands that the
  // engine and Chromium both accept the value; false demands only that Chromium accepts what the
  // engine stores.
  std::vector<bool> listed;
  const int32_t keywordProps[] = {
      sidDisplay,           sidVisibility,       sidPosition,       sidFloat,        sidClear,
      sidOverflow,          sidOverflowX,        sidBoxSizing,      sidTextAlign,    sidVerticalAlign,
      sidTextTransform,     sidWhiteSpace,       sidFontStyle,      sidFontVariant,  sidListStyleType,
      sidListStylePosition, sidBorderTopStyle,   sidBorderCollapse, sidTableLayout,  sidBackgroundAttachment,
      sidBackgroundRepeat,  sidBackgroundOrigin, sidFlexDirection,  sidFlexWrap,     sidJustifyContent,
      sidAlignContent,      sidAlignSelf,        sidCaptionSide,    sidOverflowWrap, sidUserSelect};
  for (int32_t id : keywordProps) {
    std::vector<std::string> words;
    // The words come from the engine's own lists, so a keyword added there is put to Chromium
    // without a change here.
    SplitQuoted(GetKeywordList(id), words, ";", "", "");
    for (const auto& w : words) {
      values.emplace_back(StringIdName(id), w);
      listed.push_back(true);
    }
  }
  const std::vector<std::string> lengthProps = {
      "width",      "min-height", "max-width",        "margin-top",   "padding-left",
      "top",        "font-size",  "line-height",      "text-indent",  "z-index",
      "flex-basis", "row-gap",    "border-top-width", "outline-width"};
  // Each value is tried with each property above, because the same text is right for one and wrong
  // for another: -10px is a margin but no padding, and a bare 1.5 is a line-height but no width.
  const std::vector<std::string> lengthValues = {"10px",
                                                 "-10px",
                                                 "0",
                                                 "5",
                                                 "1.5",
                                                 "2.5em",
                                                 "50%",
                                                 "-5%",
                                                 "3vmin",
                                                 "1in",
                                                 "auto",
                                                 "none",
                                                 "normal",
                                                 "calc(100% - 2em)",
                                                 "calc(1px + 2px)",
                                                 "calc(2 * 3px)",
                                                 "calc(1px * 2px)",
                                                 "calc()",
                                                 "min(10px, 5%)",
                                                 "max(1em, 10px)",
                                                 "clamp(1px, 50%, 3px)",
                                                 "thin",
                                                 "thick",
                                                 "garbage",
                                                 "10 px",
                                                 "var(--x)",
                                                 "1fr"};
  for (const auto& p : lengthProps)
    for (const auto& v : lengthValues) {
      values.emplace_back(p, v);
      listed.push_back(false);
    }
  // Includes near misses that both sides should refuse, such as five hex digits or an rgb() with
  // two channels.
  const std::vector<std::string> colorValues = {"red",
                                                "#abc",
                                                "#abcd",
                                                "#aabbcc",
                                                "#abcde",
                                                "rgb(1 2 3)",
                                                "rgb(1, 2, 3, 0.5)",
                                                "rgba(1,2,3)",
                                                "hsl(10, 20%, 30%)",
                                                "hsl(10deg 20% 30% / 50%)",
                                                "currentcolor",
                                                "transparent",
                                                "bluish",
                                                "rgb(1, 2)",
                                                "10px",
                                                "rebeccapurple"};
  for (const char* p : {"color", "background-color", "border-left-color", "outline-color"})
    for (const auto& v : colorValues) {
      values.emplace_back(p, v);
      listed.push_back(false);
    }
  // Mixes complete shorthands with ones that have a value too many or a part missing, such as five
  // margins or "2 /". A form Chromium accepts and the engine drops is not a failure, as these are
  // pushed as not listed.
  const std::vector<std::pair<std::string, std::string>> shorthands = {
      {"margin", "1px 2px 3px 4px"},
      {"margin", "1px 2px 3px 4px 5px"},
      {"padding", "-1px"},
      {"border", "1px solid red"},
      {"border", "1px 2px"},
      {"border-radius", "10px / 20px"},
      {"border-radius", "/ 5px"},
      {"background", "red url(a.png) no-repeat center / cover"},
      {"background", "red, url(a.png)"},
      {"font", "bold 12px/1.5 'DejaVu Sans', serif"},
      {"font", "12px"},
      {"list-style", "square inside"},
      {"list-style", "none none none"},
      {"flex", "1 1 0"},
      {"flex", "1 1 5"},
      {"flex-flow", "row wrap"},
      {"flex-flow", "wrap wrap"},
      {"text-decoration", "underline red"},
      {"grid-template-columns", "repeat(3, 1fr)"},
      {"grid-template-columns", "repeat(0, 1fr)"},
      {"grid-column", "1 / 3"},
      {"grid-row", "2 /"},
      {"opacity", "50%"},
      {"aspect-ratio", "16 / 9"},
      {"order", "2.5"},
      {"gap", "1px 2px"}};
  for (const auto& sh : shorthands) {
    values.push_back(sh);
    listed.push_back(false);
  }

  // Widths are in a 400 px box: clamp(100px, 10%, 300px) raises 40 to 100, and min(10em, 90%,
  // 300px) picks 160 out of 160, 360 and 300. In the last entry the later --a wins, giving 2.
  const std::vector<std::string> widths = {"width: calc(100% - 20px)",
                                           "width: calc(50% + 2em)",
                                           "width: calc((10px + 5px) * 2)",
                                           "width: min(100px, 50%)",
                                           "width: max(100px, 50%)",
                                           "width: clamp(10px, 10%, 30px)",
                                           "width: clamp(100px, 10%, 300px)",
                                           "width: min(10em, 90%, 300px)",
                                           "width: calc(2 * 3em / 4)",
                                           "width: calc(1in + 1cm - 1mm)",
                                           "--w: 120px; width: var(--w)",
                                           "--a: var(--b); --b: 5%; width: var(--a)",
                                           "width: var(--missing, 33px)",
                                           "--a: var(--a); width: var(--a, 10px)",
                                           "--x: 10px; --y: calc(var(--x) * 3); width: var(--y)",
                                           "width: calc(var(--u, 1px) + 50%)",
                                           "--a: 1px; --a: 2px; width: var(--a)"};
  // The first entry has one top-level rule with one nested rule, the last has two top-level rules.
  // The entry whose nested rule starts with a class instead of '&' is recognised later by its "{
  // .", so the spacing in these strings matters.
  const std::vector<std::string> nesting = {".a { color: red; & .b { color: blue } }",
                                            ".a { & > .b {} & + .c {} }",
                                            ".a { .b { color: blue } }",
                                            ".a { color: red; @media (min-width: 1px) { color: blue } }",
                                            ".a { & .b { & .c {} } }",
                                            ".a {} .b {}"};
  // A declaration and the longhands to read back from it. Chromium's answers return as one flat
  // run of strings, so the order of the entries and of the names in them is what pairs the two
  // sides.
  const std::vector<std::pair<std::string, std::vector<std::string>>> longhands = {
      {"margin: 1px 2px 3px", {"margin-top", "margin-right", "margin-bottom", "margin-left"}},
      {"margin: auto 5%", {"margin-top", "margin-right", "margin-bottom", "margin-left"}},
      {"padding: 1px 2px 3px 4px", {"padding-top", "padding-right", "padding-bottom", "padding-left"}},
      {"border: 2px dashed blue", {"border-left-width", "border-top-style", "border-bottom-color"}},
      {"border-top: 1px solid", {"border-top-width", "border-top-style", "border-top-color"}},
      {"border-width: thin thick", {"border-top-width", "border-right-width", "border-bottom-width"}},
      {"border-style: solid none", {"border-top-style", "border-right-style", "border-left-style"}},
      {"border-color: red rgba(0, 0, 255, 0.5)", {"border-top-color", "border-right-color"}},
      {"outline: thick dotted red", {"outline-width", "outline-style", "outline-color"}},
      {"flex: 2 3", {"flex-grow", "flex-shrink", "flex-basis"}},
      {"flex: 1 30px", {"flex-grow", "flex-shrink", "flex-basis"}},
      {"flex: none", {"flex-grow", "flex-shrink", "flex-basis"}},
      {"flex-flow: column wrap", {"flex-direction", "flex-wrap"}},
      {"gap: 1px 2px", {"row-gap", "column-gap"}},
      {"grid-column: 1 / 3", {"grid-column-start", "grid-column-end"}},
      {"grid-column: span 2 / -1", {"grid-column-start", "grid-column-end"}},
      {"list-style: square inside", {"list-style-type", "list-style-position"}},
      {"overflow: hidden scroll", {"overflow-x", "overflow-y"}},
      {"text-decoration: underline dotted red",
       {"text-decoration-line", "text-decoration-style", "text-decoration-color"}},
  };
  std::string longhandInput = "[";
  // Each row is [declaration, [longhand, ...]]. The std::string around the bracket makes the first
  // addition a string addition instead of one of two character pointers.
  for (size_t i = 0; i < longhands.size(); ++i)
    longhandInput += (i ? "," : "") + std::string("[") + csstest::JsonString(longhands[i].first) + "," +
                     List(longhands[i].second) + "]";
  longhandInput += "]";
  // The answer is read back under the same key names, sizes excepted, so a renamed key has to
  // change in the driver and in the lookups below as well.
  std::string input = "{\"longhands\":" + longhandInput + ",\"widths\":" + List(widths) +
                      ",\"nesting\":" + List(nesting) + ",\"selectors\":" + List(selectors) +
                      ",\"media\":" + List(media) + ",\"sizes\":[";
  for (size_t i = 0; i < sizes.size(); ++i)
    input += (i ? "," : "") + std::string("[") + std::to_string(sizes[i].first) + "," +
             std::to_string(sizes[i].second) + "]";
  input += "],\"supports\":[";
  for (size_t i = 0; i < values.size(); ++i)
    input += (i ? "," : "") + std::string("[") + csstest::JsonString(values[i].first) + "," +
             csstest::JsonString(values[i].second) + "]";
  input += "]}";

  MRV_REQUIRE(!mrvtest::FindProgram("chromium").empty(), "chromium");
  std::string out;
  const int rc =
      mrvtest::Run({mrvtest::Python(), mrvtest::SourceDir() + "/tests/Vantrel/css_chromium.py"}, &out, input);
  // A zero exit code alone is not enough: the "supports" key has to be in the output too before
  // any of it is compared.
  MRV_REQUIRE(rc == 0 && out.find("\"supports\"") != std::string::npos, "headless chromium");

  const std::vector<bool> sel = Booleans(out, "selectors");
  // ASSERT and not EXPECT, since the loop indexes the answers by the position of the selector.
  ASSERT_EQ(sel.size(), selectors.size());
  for (size_t i = 0; i < selectors.size(); ++i) {
    const std::string& s = selectors[i];
    const bool ours = SelectorValid(s);
    // Excuses one direction only: refused here, accepted by Chromium, and naming something outside
    // the engine's set, as "::marker" does. If the engine accepted such a name and Chromium
    // refused it, this test would not cover it.
    if (!ours && sel[i] && NamesOutsideSet(s))
      continue;
    // The opposite direction, recognised by the selector's text: a namespace bar as in "svg|rect",
    // the s flag, a pseudo-class after ::before or ::after, a comma, and the forgiving :is() and
    // :where(). A selector refused here and accepted by Chromium is not excused by these patterns.
    if (ours && !sel[i] &&
        (s.find('|') != std::string::npos || s.find(" s]") != std::string::npos ||
         s.find("::before:") != std::string::npos || s.find("::after:") != std::string::npos ||
         s.find(',') != std::string::npos || s.find(":is(") != std::string::npos ||
         s.find(":where(") != std::string::npos))
      continue;
    EXPECT_EQ(ours, sel[i]) << "selector " << s;
  }

  const std::vector<bool> med = Booleans(out, "media");
  // One answer per query and size.
  ASSERT_EQ(med.size(), media.size() * sizes.size());
  for (size_t q = 0; q < media.size(); ++q)
    for (size_t k = 0; k < sizes.size(); ++k) {
      auto list = ParseMediaQueryText(media[q]);
      const bool ours = EvalMediaQueryList(*list, csstest::Screen(float(sizes[k].first), float(sizes[k].second)));
      // The answers run through all sizes of one query before the next query: with three sizes,
      // query 5 at the last size is at 5 * 3 + 2 = 17.
      EXPECT_EQ(ours, med[q * sizes.size() + k]) << media[q] << " at " << sizes[k].first << "x" << sizes[k].second;
    }

  const std::vector<double> w = Numbers(out, "widths");
  ASSERT_EQ(w.size(), widths.size());
  for (size_t i = 0; i < widths.size(); ++i) {
    // The known departure on cycles is pinned instead of skipped: the engine has to give 400 for
    // the auto width, while Chromium takes the fallback of 10px.
    if (widths[i].find("--a: var(--a)") != std::string::npos) {
      EXPECT_EQ(Width(widths[i]), 400) << widths[i];
      continue;
    }
    // The tolerance allows for float rounding: 1in + 1cm - 1mm is 96 + 37.795 - 3.780, about
    // 130.016 px, which has no exact binary form.
    EXPECT_NEAR(Width(widths[i]), w[i], 0.01) << widths[i];
  }

  // The longhands' strings, in order.
  std::vector<std::string> theirs;
  {
    size_t at = out.find("\"longhands\":[");
    ASSERT_NE(at, std::string::npos);
    // Takes the text between each pair of quotes, because values such as "rgba(0, 0, 255, 0.5)"
    // contain commas that Values() would split at. An empty string is kept as an entry, so the
    // positions stay in step. Escaped quotes are not handled, so the longhands asked for must not
    // have quotes in their values.
    for (size_t i = out.find('[', at) + 1; i < out.size() && out[i] != '}';) {
      size_t q = out.find('"', i);
      size_t close = out.find("]]", i);
      // A "]]" before the next quote closes the whole array. Without this stop the loop would go
      // on into the strings of the keys that follow.
      if (q == std::string::npos || (close != std::string::npos && close < q))
        break;
      size_t e = out.find('"', q + 1);
      theirs.push_back(out.substr(q + 1, e - q - 1));
      i = e + 1;
    }
  }
  // Counts on across all declarations, one step per longhand name, to match the flat list of
  // answers.
  size_t k = 0;
  for (const auto& [decl, names] : longhands) {
    TVantrelStyle s;
    s.AddDeclarations(decl, "");
    for (const auto& name : names) {
      // Too few answers end the test here, before the list is read past its end.
      ASSERT_LT(k, theirs.size());
      int32_t id = FindStringId(name);
      if (name == "overflow-y")
        id = sidOverflow; // overflow-y is stored as overflow here
      const TVantrelPropertyValue& v = s.GetProperty(id);
      std::string ours = Serialise(id, v);
      // The engine holds the line as an integer that Serialise() writes as "1", so the word is put
      // in its place for the one line style the table uses.
      if (name == "text-decoration-line" && ours == "1")
        ours = "underline";
      // Chromium keeps colour names and the border-width keywords as
      // written; the engine stores what they stand for (bytes, px), so
      // Chromium's text is read back through the engine's own parsers.
      std::string want = theirs[k];
      // Whitespace is filtered so that a single value is a single token. A whole rgb() with its
      // arguments counts as one token as well, so it is read back like a name.
      TVantrelCssTokenList t = TVantrelCssParser::ParseText(want, cpfNest | cpfFilterWhitespace);
      TVantrelWebColor c;
      TVantrelCssLength w;
      // "red" is parsed to its bytes and written as "rgb(255, 0, 0)", the form the engine's side
      // has. The stored kind decides which parser is tried, so a word is not taken for a colour
      // where the engine holds a length.
      if (v.Kind == vkColor && t.Count() == 1 && ParseCssColor(t[0], c))
        want = Serialise(id, TVantrelPropertyValue::MakeColor(c, false));
      else if (v.Kind == vkLength && t.Count() == 1 && t[0]->Kind == ctkIdent && ParseBorderWidth(t[0], w))
        want = Serialise(id, TVantrelPropertyValue::MakeLength(w, false));
      EXPECT_EQ(ours, want) << decl << ": " << name << " (Chromium: " << theirs[k] << ")";
      ++k;
    }
  }

  const std::vector<double> n = Numbers(out, "nesting");
  // Two numbers per entry in the flattened answer: the top-level count at 2 * i and the nested
  // count at 2 * i + 1.
  ASSERT_EQ(n.size(), 2 * nesting.size());
  for (size_t i = 0; i < nesting.size(); ++i) {
    const auto [top, nested] = Nesting(nesting[i]);
    EXPECT_EQ(top, int(n[2 * i])) << nesting[i];
    // Only ".a { .b { color: blue } }" has "{ ." in it. There the engine has to drop the nested
    // rule, so the expected count is 0 and Chromium's number is not used. The top-level count is
    // compared for all entries.
    const bool withoutAmpersand = nesting[i].find("{ .") != std::string::npos;
    if (!withoutAmpersand) {
      EXPECT_EQ(nested, int(n[2 * i + 1])) << nesting[i];
    } else {
      EXPECT_EQ(nested, 0) << nesting[i];
    }
  }

  const std::vector<bool> sup = Booleans(out, "supports");
  ASSERT_EQ(sup.size(), values.size());
  for (size_t i = 0; i < values.size(); ++i) {
    const auto& [p, v] = values[i];
    const bool ours = Stores(p, v);
    const bool privateWord = ListContains(v, "inline-text;no-display;no-content;-webkit-left;-webkit-right");
    // A calc() with a space but no operator, such as "calc(1px 2px)", has tokens after a complete
    // sum. The search for operators starts at 5, just behind "calc(".
    const bool lenient =
        StartsWith(v, "calc(") && v.find(' ') != std::string::npos && v.find_first_of("+-*/", 5) == std::string::npos;
    // Looks for a leading digit and the ending "fr", as in "1fr", so a word that merely ends in
    // these letters is still compared.
    const bool fr =
        v.size() > 2 && v.compare(v.size() - 2, 2, "fr") == 0 && std::isdigit(static_cast<unsigned char>(v[0]));
    const bool math =
        StartsWith(v, "calc(") || StartsWith(v, "min(") || StartsWith(v, "max(") || StartsWith(v, "clamp(");
    // The value is left out in both directions. A math function is left out only when it holds a
    // percentage or is deferred; otherwise "calc(1px + 2px)" on a width is compared like a plain
    // length.
    if (privateWord || lenient || fr || Deferred(p, v) || (math && v.find('%') != std::string::npos))
      continue;
    // The general rule has one direction: what is stored here must be accepted by Chromium. A
    // value that only Chromium accepts passes.
    if (ours) {
      EXPECT_TRUE(sup[i]) << p << ": " << v << " is stored here, Chromium refuses it";
    }
    // A word from the engine's own list has to be stored by the engine too, so a keyword that is
    // listed but refused by the parser is caught here.
    if (listed[i]) {
      EXPECT_TRUE(ours && sup[i]) << p << ": " << v << " (a listed keyword) here " << ours << ", Chromium " << sup[i];
    }
  }
}
