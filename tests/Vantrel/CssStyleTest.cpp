// The declared style store, the property parser, shorthands, grid values and
// var() with deferred calc(): each declaration's stored longhands, in the
// order they were stored, by table.
#include "Vantrel/css/Vantrel.CssCalc.h"
#include "Vantrel/css/Vantrel.CssVariables.h"
#include "Vantrel/css/Vantrel.Style.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>

namespace {

// %g keeps six significant digits at most, so the tables hold rounded figures: 16 / 9 is compared
// as 1.77778. A small whole number prints without a decimal point.
std::string G(float f)
{
  char buf[32];
  std::snprintf(buf, sizeof buf, "%g", double(f));
  return buf;
}

// The tests run from special to plain: a keyword or a calc result is taken out first, and just a
// plain length goes on to look up its unit name.
std::string Len(const TVantrelCssLength& l)
{
  // Indexed by FUnits, so the strings must stay in the order of the unit enumeration; a unit added
  // there but not here would shift the names after it. The first entry is empty, so a length
  // without a unit prints as a bare number.
  static const char* units[] = {"",    "%",   "in",  "cm",    "mm",    "em",  "ex",  "pt", "pc",
                                "px",  "vw",  "vh",  "vmin",  "vmax",  "rem", "ch",  "fr", "cqw",
                                "cqh", "cqi", "cqb", "cqmin", "cqmax", "q",   "calc"};
  // Keywords print by number because their meaning depends on the property: kw0 is auto for width
  // but normal for gap.
  if (l.IsKeyword())
    return "kw" + std::to_string(l.Keyword());
  // Both parts are printed even when one is zero, so a value that still is a math result shows as
  // calc(50px+0%) and can't be mistaken for a plain 50px.
  if (l.IsMath() || l.IsCalc())
    return "calc(" + G(l.FValue) + "px+" + G(l.FPercent) + "%)";
  return G(l.FValue) + units[l.FUnits];
}

// The form mostly tells the kind: quotes for strings, brackets for lists, braces for tokens.
// Integers, numbers and unitless lengths share the bare form, so a 2 in an expected string doesn't
// say which of the three was stored.
std::string Val(const TVantrelPropertyValue& v)
{
  std::string r;
  // There is no default case: a kind missing here would print as an empty value, so a new kind
  // needs its own case before the tables can check it.
  switch (v.Kind) {
  case vkNone:
    r = "none";
    break;
  case vkInherit:
    r = "inherit";
    break;
  case vkInteger:
    r = std::to_string(v.IntValue);
    break;
  case vkLength:
    r = Len(v.Length);
    break;
  case vkNumber:
    r = G(v.Number);
    break;
  case vkColor:
    // The flag wins over the channels, whatever they hold. border-top: 1px solid ends here for the
    // colour it leaves out.
    r = v.Color.IsCurrentColor ? "current"
                               : "rgba(" + std::to_string(v.Color.r) + "," + std::to_string(v.Color.g) + "," +
                                     std::to_string(v.Color.b) + "," + std::to_string(v.Color.a) + ")";
    break;
  case vkString:
    r = "'" + v.Text + "'";
    break;
  case vkIntegerList:
    // r is still empty at the first item, and that is what opens the bracket: 1 and 3 give "[1",
    // then ",3", then "]". An empty list comes out as a lone "]".
    for (int32_t i : v.IntList)
      r += (r.empty() ? "[" : ",") + std::to_string(i);
    r += "]";
    break;
  case vkLengthList:
    for (const auto& l : v.LengthList)
      r += (r.empty() ? "[" : ",") + Len(l);
    r += "]";
    break;
  case vkStringList:
    // Items are joined without quotes, so a string holding a comma would look like two items.
    for (const auto& s : v.TextList)
      r += (r.empty() ? "[" : ",") + s;
    r += "]";
    break;
  case vkSizeList:
    // A space parts width from height and a comma parts the layers: cover, 10px gives [kw1
    // kw1,10px kw0].
    for (const auto& s : v.SizeList)
      r += (r.empty() ? "[" : ",") + Len(s.Width) + " " + Len(s.Height);
    r += "]";
    break;
  case vkTokens:
    // Null Tokens are guarded against and print as {}, the same as a list with no text.
    r = "{" + (v.Tokens ? TokensToText(*v.Tokens, 0, -1, true) : std::string()) + "}";
    // The suffix says why a token value is still waiting: var for a var() that is not settled,
    // calc for a calc() that needs a context. Tokens with neither suffix, such as a
    // background-image, are stored in that form for good.
    if (v.HasVar)
      r += "var";
    if (v.CalcPending)
      r += "calc";
    break;
  }
  return v.Important ? r + "!" : r;
}

// Every stored value, in store order (names in alphabetical order where the
// orders are equal, as for the longhands of a resolved var()): "name=value".
std::string Dump(const TVantrelStyle& s)
{
  // Pairs compare by order first and then by the whole text. A hyphen sorts before the equals
  // sign, so at equal orders margin-top=1px comes before margin={1px 2px}var.
  std::vector<std::pair<int32_t, std::string>> items;
  for (const auto& [id, v] : s.Values)
    items.emplace_back(v.Order, StringIdName(id) + "=" + Val(v));
  std::sort(items.begin(), items.end());
  std::string r;
  for (const auto& [order, text] : items)
    r += (r.empty() ? "" : " ") + text;
  return r;
}

// Parses one block into a fresh store. An empty result means that nothing was stored, which is how
// the tables check a rejected declaration. The fixed base URL shows up in the -baseurl longhands.
std::string Declare(const std::string& text)
{
  TVantrelStyle s;
  s.AddDeclarations(text, "base:/");
  return Dump(s);
}

} // namespace

// Importance is weighed before source order, both inside one block and when blocks are merged with
// Combine.
TEST(CssStyle, Precedence)
{
  EXPECT_EQ(Declare("color: red; color: blue"), "color=rgba(0,0,255,255)");
  // A later normal declaration can't replace an important one. Another important one can, as green
  // does below.
  EXPECT_EQ(Declare("color: red !important; color: blue"), "color=rgba(255,0,0,255)!");
  EXPECT_EQ(Declare("color: red; color: blue !important; color: green !important"), "color=rgba(0,128,0,255)!");

  TVantrelStyle a, b, element;
  a.AddDeclarations("width: 1px; height: 2px", "");
  b.AddDeclarations("width: 3px", "");
  // Merging goes on counting orders: the first block gives width 1 and height 2, then the second
  // block's width takes order 3. That is why width moves behind height in the dump.
  element.Combine(a);
  element.Combine(b);
  EXPECT_EQ(Dump(element), "height=2px width=3px");
  // The counter follows the merged declarations, not the properties left: three were merged, two
  // remain.
  EXPECT_EQ(element.Counter, 3);
  TVantrelStyle c, d, e;
  c.AddDeclarations("width: 1px !important", "");
  d.AddDeclarations("width: 3px", "");
  e.Combine(c);
  e.Combine(d);
  EXPECT_EQ(Dump(e), "width=1px!");

  TVantrelStyle f;
  f.AddDeclarations("width: 1px; height: 1px", "");
  // Clear also restarts the order count, so the next width gets order 1 and not 3.
  f.Clear();
  f.AddDeclarations("width: 2px", "");
  EXPECT_EQ(f.GetProperty(sidWidth).Order, 1);
  // A property that isn't set still yields a reference, to a value of kind vkNone with order 0 and
  // no tokens, so callers test Kind and not a pointer.
  const TVantrelPropertyValue& none = f.GetProperty(sidHeight);
  EXPECT_EQ(none.Kind, vkNone);
  EXPECT_EQ(none.Order, 0);
  EXPECT_FALSE(none.Tokens);
}

// Standard names are matched without regard to case, and -WEBKIT-USER-SELECT lands in user-select,
// but custom properties keep their case: --Main-Color and --main-color are two entries. Overflow
// is stored as overflow-x for the horizontal axis and overflow for the vertical one, so hidden
// scroll gives overflow-x=1 and overflow=2, and overflow-y writes to overflow.
TEST(CssStyle, Properties)
{
  // An empty second string means that the declaration is dropped: a negative width, a fractional
  // z-index or order and an unknown keyword store nothing. Opacity is clamped instead, so 1.5
  // becomes 1 and -1 becomes 0. An aspect ratio is kept as one number; a ratio of 0 is dropped,
  // while 1e-20 is raised to 1e-07. A calc() that mixes percent and em stays as tokens marked
  // calc.
  const std::pair<std::string, std::string> cases[] = {
      {"display: INLINE-BLOCK", "display=3"},
      {"display: initial", "display=2"},
      {"position: initial", ""},
      {"visibility: initial", "visibility=0"},
      {"font-style: oblique", "font-style=1"},
      {"font-variant: all-small-caps", "font-variant=1"},
      {"font-variant-caps: small-caps", "font-variant=1"},
      {"overflow: hidden", "overflow-x=1 overflow=1"},
      {"overflow: hidden scroll", "overflow-x=1 overflow=2"},
      {"overflow-y: auto", "overflow=3"},
      {"overflow-y: auto hidden", ""},
      {"overflow: hidden foo", ""},
      {"word-wrap: break-word", "overflow-wrap=1"},
      {"word-wrap: inherit", "overflow-wrap=inherit"},
      {"color: currentcolor", "color=inherit"},
      {"color: red blue", ""},
      {"width: 10px", "width=10px"},
      {"width: -10px", ""},
      {"width: auto", "width=kw0"},
      {"width: calc(100% - 2em)", "width={calc(100% - 2em)}calc"},
      {"width:", ""},
      {"margin-top: -5px", "margin-top=-5px"},
      {"z-index: 3", "z-index=3"},
      {"z-index: 2.5", ""},
      {"z-index: auto", "z-index=kw0"},
      {"line-height: 1.5", "line-height=1.5"},
      {"font-size: larger", "font-size=kw8"},
      {"opacity: 1.5", "opacity=1"},
      {"opacity: 50%", "opacity=0.5"},
      {"opacity: -1", "opacity=0"},
      {"order: 2", "order=2"},
      {"order: 2.5", ""},
      {"aspect-ratio: 16 / 9", "aspect-ratio=1.77778"},
      {"aspect-ratio: auto 4/3", "aspect-ratio=1.33333"},
      {"aspect-ratio: 4/3 auto", "aspect-ratio=1.33333"},
      {"aspect-ratio: 2", "aspect-ratio=2"},
      {"aspect-ratio: auto", ""},
      {"aspect-ratio: 0", ""},
      {"aspect-ratio: 1e-20", "aspect-ratio=1e-07"},
      {"transform: rotate(45deg) scale(2)", "transform='rotate(45deg) scale(2)'"},
      {"transform-origin: left top", "transform-origin='left top'"},
      {"counter-reset: item 3", "counter-reset=[item,3]"},
      {"nonsense: 1px", ""},
      {"display: sideways", ""},
      {"--x: )", ""},
      {"--x: 1px", "--x={1px}"},
      {"--x:", "--x={}"},
      {"--Main-Color: red; --main-color: blue", "--Main-Color={red} --main-color={blue}"},
      {"-WEBKIT-USER-SELECT: none", "user-select=2"},
      {"background-position-x: 1px", ""},
      {"border-top-left-radius-x: 1px", ""},
      {"background-gradient: x", ""},
      {"color: #f00 !important", "color=rgba(255,0,0,255)!"},
      {"font-family: Times New Roman, 'A,B'", "font-family='Times New Roman,\"A,B\"'"},
      {"font-weight: 450", "font-weight=450"},
      {"list-style-image: url(x.png)", "list-style-image='x.png' list-style-image-baseurl='base:/'"},
      {"border-spacing: 2px", "-vantrel-border-spacing-x=2px -vantrel-border-spacing-y=2px"},
      {"border-top-left-radius: 1px 2%", "border-top-left-radius-x=1px border-top-left-radius-y=2%"},
      {"border-radius-y: 1px 2px", "border-top-left-radius-y=1px border-top-right-radius-y=2px "
                                   "border-bottom-right-radius-y=1px border-bottom-left-radius-y=2px"},
      {"flex-grow: 2; flex-shrink: -1", "flex-grow=2"},
      {"gap: 1px 2px", "row-gap=1px column-gap=2px"},
      {"grid-gap: normal", "row-gap=kw0 column-gap=kw0"},
      {"text-align: -webkit-center", "text-align=4"},
      {"fill: rgb(1, 2, 3)", "fill='rgb(1 , 2 , 3)'"},
  };
  // Names such as background-position-x appear in results but are refused as declarations: they
  // are slots that the parser fills from background-position. A quoted family name with a comma
  // comes back in double quotes, which keeps "A,B" from reading as two families in the joined
  // list.
  for (const auto& [text, want] : cases)
    EXPECT_EQ(Declare(text), want) << text;
}

// A shorthand is stored as its longhands, and parts left out get their initial values: background:
// red also writes image, position, size, repeat, attachment, origin and clip. background-position:
// inherit is an exception, kept under its own name. A part that doesn't parse, or one value too
// many, drops the whole shorthand, so no half of it stays in the store.
TEST(CssStyle, Shorthands)
{
  // A side left out of a box list copies the opposite side: margin 1px 2px 3px gives left the 2px
  // of right. Radii before the slash fill the x slots, those after it the y slots. A background
  // layer without an image still takes an entry in each list, so the lists stay equally long; a
  // colour is accepted in the last layer but not before it. One box keyword sets both origin and
  // clip; two set origin, then clip, so padding-box content-box gives 1 and 2.
  const std::pair<std::string, std::string> cases[] = {
      {"margin: 1px 2px", "margin-top=1px margin-right=2px margin-bottom=1px margin-left=2px"},
      {"margin: 1px 2px 3px", "margin-top=1px margin-right=2px margin-bottom=3px margin-left=2px"},
      {"margin: 1px 2px 3px 4px 5px", ""},
      {"padding: -1px", ""},
      {"margin: inherit", "margin-top=inherit margin-right=inherit margin-bottom=inherit margin-left=inherit"},
      {"background-position: inherit", "background-position=inherit"},
      {"border-radius: 10px / 20px",
       "border-top-left-radius-x=10px border-top-right-radius-x=10px border-bottom-right-radius-x=10px "
       "border-bottom-left-radius-x=10px border-top-left-radius-y=20px border-top-right-radius-y=20px "
       "border-bottom-right-radius-y=20px border-bottom-left-radius-y=20px"},
      {"border-radius: 1px 2px 3px 4px / 5px",
       "border-top-left-radius-x=1px border-top-right-radius-x=2px border-bottom-right-radius-x=3px "
       "border-bottom-left-radius-x=4px border-top-left-radius-y=5px border-top-right-radius-y=5px "
       "border-bottom-right-radius-y=5px border-bottom-left-radius-y=5px"},
      {"border-radius: / 5px", ""},
      {"background: red",
       "background-color=rgba(255,0,0,255) background-image={none} background-image-baseurl='base:/' "
       "background-position-x=[0%] background-position-y=[0%] background-size=[kw0 kw0] background-repeat=[0] "
       "background-attachment=[0] background-origin=[1] background-clip=[0]"},
      {"background: url(a.png) no-repeat, red",
       "background-color=rgba(255,0,0,255) background-image={url(a.png) none} background-image-baseurl='base:/' "
       "background-position-x=[0%,0%] background-position-y=[0%,0%] background-size=[kw0 kw0,kw0 kw0] "
       "background-repeat=[3,0] background-attachment=[0,0] background-origin=[1,1] background-clip=[0,0]"},
      {"background: red, url(a.png)", ""},
      {"background: content-box",
       "background-color=rgba(0,0,0,0) background-image={none} background-image-baseurl='base:/' "
       "background-position-x=[0%] background-position-y=[0%] background-size=[kw0 kw0] background-repeat=[0] "
       "background-attachment=[0] background-origin=[2] background-clip=[2]"},
      {"background: padding-box content-box fixed center / cover",
       "background-color=rgba(0,0,0,0) background-image={none} background-image-baseurl='base:/' "
       "background-position-x=[50%] background-position-y=[50%] background-size=[kw1 kw1] background-repeat=[0] "
       "background-attachment=[1] background-origin=[1] background-clip=[2]"},
      {"background: red red", ""},
      {"background-repeat: repeat-x, no-repeat", "background-repeat=[1,3]"},
      {"background-repeat: repeat no-repeat", ""},
      {"background-image: url(a.png), linear-gradient(red, blue)",
       "background-image={url(a.png) linear-gradient(red , blue)} background-image-baseurl='base:/'"},
      {"background-position: left, 10px 20%", "background-position-x=[0%,10px] background-position-y=[50%,20%]"},
      {"background-size: cover, 10px", "background-size=[kw1 kw1,10px kw0]"},
      {"border: 2px dashed blue",
       "border-left-width=2px border-right-width=2px border-top-width=2px border-bottom-width=2px "
       "border-left-style=3 border-right-style=3 border-top-style=3 border-bottom-style=3 "
       "border-left-color=rgba(0,0,255,255) border-right-color=rgba(0,0,255,255) "
       "border-top-color=rgba(0,0,255,255) border-bottom-color=rgba(0,0,255,255)"},
      {"border-top: 1px solid", "border-top-width=1px border-top-style=4 border-top-color=current"},
      {"border-style: solid none", "border-top-style=4 border-right-style=0 border-bottom-style=4 border-left-style=0"},
      {"outline: thick", "outline-width=5px outline-style=0 outline-color=current"},
      {"list-style: none",
       "list-style-type=0 list-style-position=1 list-style-image='' list-style-image-baseurl='base:/'"},
      {"list-style: none url(a.png)",
       "list-style-type=0 list-style-position=1 list-style-image='a.png' list-style-image-baseurl='base:/'"},
      {"list-style: square none",
       "list-style-type=3 list-style-position=1 list-style-image='' list-style-image-baseurl='base:/'"},
      {"list-style: none none",
       "list-style-type=0 list-style-position=1 list-style-image='' list-style-image-baseurl='base:/'"},
      {"list-style: none none none", ""},
      {"font: 12px serif",
       "font-style=0 font-variant=0 font-weight=kw0 font-size=12px line-height=kw0 font-family='serif'"},
      {"font: bold 12px/1.5 'Segoe UI', sans-serif",
       "font-style=0 font-variant=0 font-weight=kw1 font-size=12px line-height=1.5 "
       "font-family='Segoe UI,sans-serif'"},
      {"font: 12px", ""},
      {"font: caption",
       "font-style=0 font-variant=0 font-weight=kw0 font-size=kw3 line-height=kw0 font-family='caption'"},
      {"font: Caption", ""},
      {"text-decoration: underline red", "text-decoration-color=rgba(255,0,0,255) text-decoration-line=1 "
                                         "text-decoration-thickness=kw0 text-decoration-style=0"},
      {"text-decoration: none",
       "text-decoration-line=0 text-decoration-color=inherit text-decoration-thickness=inherit "
       "text-decoration-style=inherit"},
      {"text-decoration: underline overline", "text-decoration-line=3 text-decoration-color=current "
                                              "text-decoration-thickness=kw0 text-decoration-style=0"},
      {"text-decoration: underline auto", "text-decoration-color=current text-decoration-line=1 "
                                          "text-decoration-thickness=kw0 text-decoration-style=0"},
      {"text-emphasis: red 'x y' filled", "text-emphasis-color=rgba(255,0,0,255) text-emphasis-style='\"x y\" filled'"},
      {"text-emphasis-position: under right", "text-emphasis-position=5"},
      {"text-emphasis-position: over", "text-emphasis-position=-2147483648"},
      {"flex: 1", "flex-grow=1 flex-shrink=1 flex-basis=0%"},
      {"flex: 2 3", "flex-grow=2 flex-shrink=3 flex-basis=0%"},
      {"flex: 1 30px", "flex-grow=1 flex-shrink=1 flex-basis=30px"},
      {"flex: 30px 2", "flex-grow=2 flex-shrink=1 flex-basis=30px"},
      {"flex: 1 1 0", "flex-grow=1 flex-shrink=1 flex-basis=0px"},
      {"flex: 1 1 5", ""},
      {"flex: none", "flex-grow=0 flex-shrink=0 flex-basis=kw0"},
      {"flex: initial", "flex-grow=0 flex-shrink=1 flex-basis=kw0"},
      {"flex: -1", ""},
      {"flex-flow: wrap column", "flex-direction=2 flex-wrap=1"},
      {"flex-flow: wrap wrap", ""},
      {"align-items: auto", ""},
      {"align-self: auto", "align-self=0"},
      {"justify-self: first baseline", "justify-self=259"},
      {"align-items: baseline last", "align-items=515"},
      {"justify-items: safe center", "justify-items=2052"},
      {"align-self: unsafe flex-end", "align-self=1034"},
      {"align-items: safe stretch", ""},
  };
  // flex: 1 gets a basis of 0%, not auto, and the basis may stand before or after the numbers. A
  // basis of 0 needs no unit, but 5 does, so flex: 1 1 5 is dropped. In list-style a none beside
  // square counts as the image, two nones cover type and image, and a third is an error.
  for (const auto& [text, want] : cases)
    EXPECT_EQ(Declare(text), want) << text;

  // A later longhand still wins over a shorthand's part.
  EXPECT_EQ(Declare("margin: 1px; margin-top: 5px"),
            "margin-right=1px margin-bottom=1px margin-left=1px margin-top=5px");
}

// Track lists are stored flat: repeat() is written out, and minmax() takes three entries, the
// keyword 32766, then the minimum, then the maximum. So repeat(2, 10px minmax(20px, 1fr)) gives 2
// * (1 + 3) = 8 entries. Code that walks such a list must not take the two entries after the
// marker for tracks of their own.
TEST(CssStyle, GridValues)
{
  const std::pair<std::string, std::string> cases[] = {
      {"grid-template-columns: 100px 1fr auto", "grid-template-columns=[100px,1fr,kw0]"},
      {"grid-template-columns: repeat(3, 1fr)", "grid-template-columns=[1fr,1fr,1fr]"},
      {"grid-template-columns: repeat(2, 10px minmax(20px, 1fr))",
       "grid-template-columns=[10px,kw32766,20px,1fr,10px,kw32766,20px,1fr]"},
      {"grid-template-columns: repeat(0, 1fr)", ""},
      {"grid-template-columns: repeat(1.5, 1fr)", ""},
      {"grid-template-columns: repeat(1fr)", ""},
      {"grid-template-columns: minmax(auto, 2fr)", "grid-template-columns=[kw32766,kw0,2fr]"},
      {"grid-template-columns: minmax(10px)", ""},
      {"grid-template-columns: minmax(-1px, 1fr)", ""},
      {"grid-template-rows: none", "grid-template-rows=kw0"},
      {"grid-template-rows: none none", ""},
      {"grid-template-columns: 1fr foo", ""},
      {"grid-column-start: 2", "grid-column-start=2"},
      {"grid-column-start: -1", "grid-column-start=-1fr"},
      {"grid-column-start: span 3", "grid-column-start=-3"},
      {"grid-column-start: 0", ""},
      {"grid-column-start: span 0", ""},
      {"grid-column-start: 2.5", ""},
      {"grid-column-start: 3 span", ""},
      {"grid-column: 1 / 3", "grid-column-start=1 grid-column-end=3"},
      {"grid-column: span 2", "grid-column-start=-2 grid-column-end=kw0"},
      {"grid-row: 2 /", ""},
      {"grid-row: auto / -1", "grid-row-start=kw0 grid-row-end=-1fr"},
  };
  for (const auto& [text, want] : cases)
    EXPECT_EQ(Declare(text), want) << text;

  // At most 1000 tracks are kept, however the repeat() is written.
  auto tracks = [](const std::string& text) {
    // The size returned counts list entries, not tracks; the two differ as soon as a minmax() is
    // present.
    TVantrelStyle s;
    s.AddDeclarations(text, "");
    return s.GetProperty(sidGridTemplateColumns).LengthList.size();
  };
  EXPECT_EQ(tracks("grid-template-columns: repeat(5000, 1px)"), 1000u);
  // A thousand tracks repeated a thousand times ask for a million, so the cap must hold for the
  // product and not just for the repeat count.
  std::string many = "grid-template-columns: repeat(1000,";
  for (int i = 0; i < 1000; ++i)
    many += " 1px";
  EXPECT_EQ(tracks(many + ")"), 1000u);
  // The limit counts tracks, not entries. After 5px, 999 tracks remain, taken in turn from the
  // pair: 500 minmax() tracks of three entries each and 499 plain ones, so 1 + 1500 + 499 = 2000
  // entries.
  EXPECT_EQ(tracks("grid-template-columns: 5px repeat(999, minmax(1px, 2px) 3px)"), 1 + 500 * 3 + 499u);
}

// A var() is looked up along a chain of styles, here the element and then its parent, and the
// filled-in value is parsed as the property it stands in.
TEST(CssStyle, VarSubstitution)
{
  TVantrelStyle parent;
  // The parent's base URL differs from the B2 of the tested declaration, so a result shows which
  // of the two a url() is tied to.
  parent.AddDeclarations("--w: 10px; --m: 1px 2px; --img: url(a.png); --c: red", "B1");
  // Declares own first and decl second, resolves the element and returns its dump without the
  // custom properties. The chain holds plain pointers to both stores, so they must stay alive
  // until ResolveVars returns.
  auto resolved = [&](const std::string& decl, const std::string& own = "") {
    TVantrelStyle element;
    element.AddDeclarations(own, "");
    element.AddDeclarations(decl, "B2");
    TVantrelStyleChain chain;
    chain.Styles = {&element, &parent};
    element.ResolveVars(chain);
    // Only the regular properties.
    std::string r;
    // The dump is cut at spaces and joined again, leaving out pieces that begin with two hyphens.
    // A value such as {1px 2px} is cut too but comes back whole. A custom property passed in own
    // must have no space in its value, or its tail would stay in the result.
    for (const std::string& part : {Dump(element)}) {
      size_t pos = 0;
      while (pos < part.size()) {
        size_t end = part.find(' ', pos);
        if (end == std::string::npos)
          end = part.size();
        std::string item = part.substr(pos, end - pos);
        if (item.rfind("--", 0) != 0)
          r += (r.empty() ? "" : " ") + item;
        pos = end + 1;
      }
    }
    return r;
  };
  EXPECT_EQ(resolved("width: var(--w)"), "width=10px");
  EXPECT_EQ(resolved("width: VAR(--w)"), "width=10px");
  EXPECT_EQ(resolved("width: var(--nope, 20px)"), "width=20px");
  // With no value and no fallback the declaration keeps its original tokens and its var mark.
  EXPECT_EQ(resolved("width: var(--nope)"), "width={var(--nope)}var");
  // The comma alone makes an empty fallback, which does replace the var(). Nothing is left for
  // width to parse, so the value stays marked, now with no tokens.
  EXPECT_EQ(resolved("width: var(--nope,)"), "width={}var");
  // References are followed at lookup time, so it makes no difference whether --b is declared
  // after --a, as here, or before it, as in the next check.
  EXPECT_EQ(resolved("width: var(--a)", "--a: var(--b); --b: 5px"), "width=5px");
  EXPECT_EQ(resolved("width: var(--a)", "--b: 5px; --a: var(--b)"), "width=5px");
  // A cycle, direct here and through two names below, ends the lookup and leaves the declaration
  // as written.
  EXPECT_EQ(resolved("width: var(--a)", "--a: var(--a)"), "width={var(--a)}var");
  EXPECT_EQ(resolved("width: var(--a)", "--a: var(--b); --b: var(--a)"), "width={var(--a)}var");
  // Substitution comes before the arithmetic: calc(10px * 2) has no relative unit, so it becomes
  // 20px at once without a calc context.
  EXPECT_EQ(resolved("width: calc(var(--w) * 2)"), "width=20px");
  // The shorthand stays in the store beside the longhands made from it, and they share its order.
  EXPECT_EQ(resolved("margin: var(--m)"),
            "margin-bottom=1px margin-left=2px margin-right=2px margin-top=1px margin={1px 2px}var");
  // Because the new longhands take the order of the margin declaration, the margin-top that came
  // later keeps its 5px.
  EXPECT_EQ(resolved("margin: var(--m); margin-top: 5px"),
            "margin-bottom=1px margin-left=2px margin-right=2px margin={1px 2px}var margin-top=5px");
  // The url() was written in the parent's --img, so it keeps that declaration's base B1 and not
  // the B2 of the rule that refers to it.
  EXPECT_EQ(resolved("background-image: var(--img)"), "background-image-baseurl='B1' background-image={url(a.png)}");
  EXPECT_EQ(resolved("background-image: url(b.png)"), "background-image={url(b.png)} background-image-baseurl='B2'");

  // A long custom property referred to once exhausts the budget; exponential
  // references end in bounded time.
  TVantrelStyle big;
  std::string text = "--big:";
  for (int i = 0; i < 70000; ++i)
    text += " a";
  big.AddDeclarations(text, "");
  std::string expo = "--v0: x x";
  // Each name refers twice to the one before, so the length doubles: --v0 has 2 words, --v1 has 4,
  // and --v39 would have 2 to the power 40.
  for (int i = 1; i < 40; ++i)
    expo +=
        "; --v" + std::to_string(i) + ": var(--v" + std::to_string(i - 1) + ") var(--v" + std::to_string(i - 1) + ")";
  big.AddDeclarations(expo, "");
  for (const char* decl : {"content: var(--big)", "content: var(--v39)"}) {
    TVantrelStyle element;
    element.AddDeclarations(decl, "");
    TVantrelStyleChain chain;
    chain.Styles = {&element, &big};
    element.ResolveVars(chain);
    // The mark is still set, so a substitution that was given up is left pending and doesn't pass
    // for a finished value.
    EXPECT_TRUE(element.GetProperty(sidContent).HasVar) << decl;
  }
  // A value nested deeper than the limit aborts.
  TVantrelStyle deep;
  // The 200 parentheses here sit inside the 100 brackets of the declaration below, which makes 300
  // levels once substituted.
  deep.AddDeclarations("--d: " + std::string(200, '(') + "x" + std::string(200, ')'), "");
  {
    TVantrelStyle element;
    element.AddDeclarations("content: " + std::string(100, '[') + "var(--d)" + std::string(100, ']'), "");
    TVantrelStyleChain chain;
    chain.Styles = {&element, &deep};
    element.ResolveVars(chain);
    EXPECT_TRUE(element.GetProperty(sidContent).HasVar);
  }

  TVantrelStyleChain chain;
  chain.Styles = {&parent};
  // The text form takes the same chain but works on a bare string; text without a var() comes back
  // unchanged.
  EXPECT_EQ(ResolveVarsInText("var(--c)", &chain), "red");
  EXPECT_EQ(ResolveVarsInText("1px solid var(--c)", &chain), "1px solid red");
  EXPECT_EQ(ResolveVarsInText("no vars here", &chain), "no vars here");
  // The name matches in any case and needs no closing parenthesis, but the opening one must follow
  // it directly, as the next check shows.
  EXPECT_TRUE(TextContainsVar("x VaR(y"));
  EXPECT_FALSE(TextContainsVar("var (y"));
}

// A calc() with relative units is kept as tokens at parse time, and HasCalc records that
// ResolveCalcs has work to do once the sizes are known.
TEST(CssStyle, DeferredCalc)
{
  TVantrelStyle s;
  s.AddDeclarations("width: calc(2em + 1px); height: calc(2ex); max-width: min(10vw, 50px); margin: calc(1rem) 2px",
                    "");
  EXPECT_TRUE(s.HasCalc);
  TVantrelCalcContext ctx;
  // Em, root em and viewport width are set here, but no ex size; the height in ex therefore stays
  // pending below instead of getting a guessed value.
  ctx.EmSize = 20;
  ctx.RootEmSize = 16;
  ctx.ViewportWidth = 1000;
  s.ResolveCalcs(ctx);
  // 2em at 20px plus 1px gives 41px, stored as a plain length.
  EXPECT_EQ(Val(s.GetProperty(sidWidth)), "41px");
  EXPECT_EQ(Val(s.GetProperty(sidHeight)), "{calc(2ex)}calc");
  // 10vw of 1000 is 100px, so min() picks 50px; the result remains a math value and shows both
  // parts.
  EXPECT_EQ(Val(s.GetProperty(sidMaxWidth)), "calc(50px+0%)");
  EXPECT_EQ(Val(s.GetProperty(sidMarginTop)), "16px");
  EXPECT_EQ(Val(s.GetProperty(sidMarginRight)), "2px");
  EXPECT_EQ(s.GetProperty(sidWidth).Order, 1); // the pending value's place in the order
  // The context serves just for the call and must not stay current after it.
  EXPECT_EQ(CurrentCalcContext(), nullptr);
}
