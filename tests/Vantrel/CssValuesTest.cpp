// Lengths, calc() and the math functions, angles, URLs, colours, positions,
// sizes, border values and the pieces of the font shorthand: the stated edge
// cases by table, and colours against python3-tinycss2's color3 module.
#include "Vantrel/css/Vantrel.CssCalc.h"
#include "Vantrel/css/Vantrel.CssParser.h"
#include "Vantrel/css/Vantrel.CssTokenUtil.h"
#include "Vantrel/css/Vantrel.CssValues.h"
#include "support/TestSupport.h"

#include <cmath>
#include <cstdio>
#include <limits>

namespace {

// Blocks are nested and whitespace is dropped, so Count() is the number of values and an index
// steps from one value to the next.
TVantrelCssTokenList Values(const std::string& text)
{
  return TVantrelCssParser::ParseText(text, cpfNest | cpfFilterWhitespace);
}

const char* UnitName(TVantrelCssUnits u)
{
  // Indexed by the enumerator without a bounds check, so the names must stay in the order of
  // TVantrelCssUnits. A unit inserted in the middle would shift every name after it.
  static const char* names[] = {"",    "%",   "in",  "cm",    "mm",    "em",  "ex",  "pt", "pc",
                                "px",  "vw",  "vh",  "vmin",  "vmax",  "rem", "ch",  "fr", "cqw",
                                "cqh", "cqi", "cqb", "cqmin", "cqmax", "q",   "calc"};
  return names[u];
}

std::string G(float f)
{
  char buf[32];
  // Six significant digits hide float rounding, so the tables can hold short texts such as
  // "94.6667px" and "1e+07px".
  std::snprintf(buf, sizeof buf, "%g", double(f));
  return buf;
}

// A readable form: "10px", "50%", "3" (no unit), "kw:2", "calc(-20px+100%)",
// "min(10px+0%,0px+5%)".
std::string Str(const TVantrelCssLength& l)
{
  // Has to come first: a length turned into a keyword still carries its old number and unit, which
  // would otherwise be printed.
  if (l.IsKeyword())
    return "kw:" + std::to_string(l.Keyword());
  if (l.IsMath()) {
    static const char* kinds[] = {"", "min", "max", "clamp"};
    std::string r = std::string(kinds[l.FMathKind]) + "(" + G(l.FValue) + "px+" + G(l.FPercent) + "%";
    // The first argument lives in FValue and FPercent and the others in the FArg arrays, so
    // argument i is read at i - 1. FArgCount includes the first one.
    for (int i = 1; i < l.FArgCount; ++i)
      r += "," + G(l.FArgValue[i - 1]) + "px+" + G(l.FArgPercent[i - 1]) + "%";
    return r + ")";
  }
  if (l.IsCalc())
    return "calc(" + G(l.FValue) + "px+" + G(l.FPercent) + "%)";
  return G(l.FValue) + UnitName(l.FUnits);
}

std::string Length(const std::string& text, int32_t flags, std::string_view keywords = {})
{
  auto v = Values(text);
  TVantrelCssLength l;
  // More than one value is reported as "fail" before the parser is asked, so a "fail" in a table
  // can come from either test. Flags say which kinds of value are allowed, and a keyword's result
  // is its place in the ";" list.
  if (v.Count() != 1 || !ParseCssLength(v[0], l, flags, keywords))
    return "fail";
  return Str(l);
}

std::string Color(const std::string& text)
{
  auto v = Values(text);
  TVantrelWebColor c;
  if (v.Count() != 1 || !ParseCssColor(v[0], c))
    return "none";
  // The current colour is known by its flag, so it is reported before the channels are looked at.
  if (c.IsCurrentColor)
    return "current";
  return std::to_string(c.r) + "," + std::to_string(c.g) + "," + std::to_string(c.b) + "," + std::to_string(c.a);
}

} // namespace

TEST(CssLength, RecordAndResolution)
{
  // CalcPercent takes the length that 100% stands for: 10px plus 50% of 200 is 110. A keyword
  // counts as 0. An em length gives back its bare number, so relative units have to be converted
  // before this call.
  EXPECT_EQ(TVantrelCssLength::Create(50, cssUnitsPercentage).CalcPercent(200), 100);
  EXPECT_EQ(TVantrelCssLength::CreateCalc(10, 50).CalcPercent(200), 110);
  EXPECT_EQ(TVantrelCssLength::CreateKeyword(3).CalcPercent(200), 0);
  EXPECT_EQ(TVantrelCssLength::Create(2, cssUnitsEm).CalcPercent(200), 2);

  const float clampPx[] = {10, 0, 80}, clampPc[] = {0, 50, 0};
  // The third argument is the index of the last argument, not their number: 2 for the three parts
  // of clamp(10px, 50%, 80px). At 400 the middle is 200 and is cut to 80, at 100 it is 50 and
  // stays, and at 10 it is 5 and is raised to 10.
  auto clamp = TVantrelCssLength::CreateMath(mkClamp, clampPx, 2, clampPc);
  EXPECT_EQ(clamp.CalcPercent(400), 80);
  EXPECT_EQ(clamp.CalcPercent(100), 50);
  EXPECT_EQ(clamp.CalcPercent(10), 10);
  const float onePx[] = {30}, onePc[] = {0};
  EXPECT_EQ(TVantrelCssLength::CreateMath(mkMin, onePx, 0, onePc).CalcPercent(1e6f), 30);
  const float maxPx[] = {10, 0}, maxPc[] = {0, 20};
  // max(10px, 20%) of 1000 compares 10 with 200.
  EXPECT_EQ(TVantrelCssLength::CreateMath(mkMax, maxPx, 1, maxPc).CalcPercent(1000), 200);
  const float nanPx[] = {std::numeric_limits<float>::quiet_NaN(), 7}, nanPc[] = {0, 0};
  EXPECT_EQ(TVantrelCssLength::CreateMath(mkMin, nanPx, 1, nanPc).CalcPercent(0), 7); // NaN yields the later one
  // The result is limited as well as the input: 3e8 percent of 1e6 would be 3e12 and comes back as
  // 1e7.
  EXPECT_EQ(TVantrelCssLength::Create(3e8f, cssUnitsPercentage).CalcPercent(1e6f), 1e7f);

  // The limit is 1e7 in both directions and takes in infinity. NaN has no nearer bound and becomes
  // 0.
  EXPECT_EQ(ClampCssValue(3e7f), 1e7f);
  EXPECT_EQ(ClampCssValue(-3e7f), -1e7f);
  EXPECT_EQ(ClampCssValue(std::numeric_limits<float>::infinity()), 1e7f);
  EXPECT_EQ(ClampCssValue(std::numeric_limits<float>::quiet_NaN()), 0);
  EXPECT_EQ(ClampCssValue(12.5f), 12.5f);

  // Each row has the number, the unit, the pixels expected and whether the unit can be converted.
  // One inch is 96px, so 72pt, 2.54cm and 101.6q give 96 too. Pixels themselves are refused, just
  // as em is, so a caller must handle px before asking.
  const std::tuple<float, TVantrelCssUnits, float, bool> abs[] = {
      {1, cssUnitsIn, 96, true},  {2.54f, cssUnitsCm, 96, true}, {25.4f, cssUnitsMm, 96, true},
      {72, cssUnitsPt, 96, true}, {1, cssUnitsPc, 16, true},     {10, cssUnitsPx, 0, false},
      {1, cssUnitsEm, 0, false},  {101.6f, cssUnitsQ, 96, true}};
  for (const auto& [v, u, want, ok] : abs) {
    // Preset to -1 so that the refused rows prove that the function writes 0 on failure and does
    // not leave the variable alone.
    float px = -1;
    EXPECT_EQ(AbsoluteToPx(v, u, px), ok) << UnitName(u);
    // A tolerance is needed because 2.54, 25.4 and 101.6 have no exact float form.
    EXPECT_NEAR(px, want, 1e-4) << UnitName(u);
  }

  // A calc with a zero part folds into a plain percentage or a plain pixel length. It stays a calc
  // when both parts are non-zero.
  EXPECT_EQ(Str(TVantrelCssLength::CreateCalc(0, 25)), "25%");
  EXPECT_EQ(Str(TVantrelCssLength::CreateCalc(12, 0)), "12px");
  EXPECT_EQ(Str(TVantrelCssLength::CreateCalc(12, 25)), "calc(12px+25%)");
  auto kw = TVantrelCssLength::Create(5, cssUnitsPx);
  kw.SetKeyword(2);
  // SetKeyword leaves the number and unit in place, and Value() hides them by giving 0. Going back
  // with SetValue leaves the old keyword number behind in turn, so FKeyword means something just
  // while IsKeyword() is true.
  EXPECT_EQ(kw.FValue, 5);
  EXPECT_EQ(kw.FUnits, cssUnitsPx);
  EXPECT_EQ(kw.Value(), 0);
  EXPECT_EQ(kw.Keyword(), 2);
  kw.SetValue(4, cssUnitsEm);
  EXPECT_FALSE(kw.IsKeyword());
  EXPECT_EQ(kw.FKeyword, 2);

  // The percentage sits in the last argument, so HasPercent has to look past the first one to find
  // it.
  const float pcOnly3[] = {0, 0, 0}, pcs3[] = {0, 0, 5};
  EXPECT_TRUE(TVantrelCssLength::CreateMath(mkClamp, pcOnly3, 2, pcs3).HasPercent());
  EXPECT_FALSE(TVantrelCssLength::Create(10, cssUnitsPx).HasPercent());
  // What counts is the unit, not the amount: 0% still depends on a base.
  EXPECT_TRUE(TVantrelCssLength::Create(0, cssUnitsPercentage).HasPercent());
  EXPECT_FALSE(TVantrelCssLength::CreateKeyword(0).HasPercent());
}

// The limit on non-negative values differs by form. A plain "-1px" is refused, calc(-10px) is
// raised to 0px, and calc(-10px + 50%) is kept as it is, because its sign is not known until the
// percentage has a base.
TEST(CssLength, Parsing)
{
  // The flags used by the first rows: lengths and percentages, neither of them negative.
  const int32_t lpn = lfLength | lfPercent | lfNonNegative;
  // A bare 0 passes as a length but 5 does not, and the same holds inside calc(): "0 + 10px" works
  // and "1 + 10px" fails. Numbers are limited to 1e9 and lengths to 1e7. "calc(10px +5px)" gives
  // 10px because "+5px" is one signed token and not an operator, and what follows the first
  // complete sum is ignored.
  const std::tuple<std::string, int32_t, std::string> cases[] = {
      {"0", lpn, "0px"},
      {"5", lpn, "fail"},
      {"-1px", lpn, "fail"},
      {"50%", lpn, "50%"},
      {"10PX", lpn, "10px"},
      {"10fr", lpn, "10fr"},
      {"10zz", lpn, "fail"},
      {"-5%", lfPercent, "-5%"},
      {"1.5", lfNumber, "1.5"},
      {"1.5", lfInteger, "fail"},
      {"2", lfInteger, "2"},
      {"3e12", lfNumber, "1e+09"},
      {"3e12px", lfLength, "1e+07px"},
      {"2vmin", lfLength, "2vmin"},
      {"1cqmax", lfLength, "1cqmax"},
      {"40Q", lfLength, "40q"},
      {"-2q", lfLength | lfNonNegative, "fail"},
      {"10px", lfPercent, "fail"},
      {"auto", lfLength, "fail"},
      {"calc(100% - 20px)", lfLength | lfPercent, "calc(-20px+100%)"},
      {"calc(50% + 0px)", lfLength | lfPercent, "50%"},
      {"calc(2 * 10px)", lfLength, "20px"},
      {"calc(10px * 2)", lfLength, "20px"},
      {"calc(10px * 2px)", lfLength, "fail"},
      {"calc(10px / 0)", lfLength, "fail"},
      {"calc(10px / 2)", lfLength, "5px"},
      {"calc(1 + 2)", lfLength, "fail"},
      {"calc(1 + 2)", lfLength | lfNumber, "3"},
      {"calc(0 + 10px)", lfLength, "10px"},
      {"calc(1 + 10px)", lfLength, "fail"},
      {"calc((10px + 5px) * 2)", lfLength, "30px"},
      {"calc(10px 20px)", lfLength, "10px"},
      {"calc(10px +5px)", lfLength, "10px"},
      {"calc()", lfLength, "fail"},
      {"CALC(1in - 1pt)", lfLength, "94.6667px"},
      {"calc(calc(2cm) + (1mm))", lfLength, "79.3701px"},
      {"calc(1cm + 4Q)", lfLength, "41.5748px"},
      {"calc(40q * 2)", lfLength, "75.5906px"},
      {"calc(1em + 2px)", lfLength, "fail"},
      {"calc(1fr)", lfLength, "fail"},
      {"calc(-10px)", lfLength | lfNonNegative, "0px"},
      {"calc(-10px + 50%)", lfLength | lfPercent | lfNonNegative, "calc(-10px+50%)"},
      {"calc(1e30px * 1e30)", lfLength, "1e+07px"},
      {"calc(min(10px, 20px) + 1px)", lfLength, "fail"},
      {"min(calc(10px + 5px), 20px)", lfLength, "min(15px+0%)"},
      {"min(10px, 20px, 5%)", lfLength, "min(10px+0%,0px+5%)"},
      {"min(10px + 5%, 20px + 5%, 30px + 5%, 1px)", lfLength, "fail"},
      {"clamp(1px, 2px)", lfLength, "fail"},
      {"clamp(1px, 50%, 3px)", lfLength, "clamp(1px+0%,0px+50%,3px+0%)"},
      {"max(1, 2px)", lfLength, "max(2px+0%)"},
      {"max(10px 20px)", lfLength, "fail"},
      {"max(10px,)", lfLength, "fail"},
      {"min()", lfLength, "fail"},
      {"foo(1px)", lfLength, "fail"},
      {"min(1px)", lfNumber, "fail"},
  };
  // In min() the plain pixel arguments fold into one, so "10px, 20px, 5%" keeps two. Three is the
  // most that can be stored: three arguments with percentages plus 1px make four and fail. clamp()
  // needs exactly three and folds none. A calc() may stand inside min(), but not the other way
  // round.
  for (const auto& [text, flags, want] : cases)
    EXPECT_EQ(Length(text, flags), want) << text;
  // Keywords match without regard to case, and the number is the zero-based place in the list
  // given.
  EXPECT_EQ(Length("Thin", lfLength, "thin;medium;thick"), "kw:0");
  EXPECT_EQ(Length("thick", lfLength, "thin;medium;thick"), "kw:2");
  EXPECT_EQ(Length("wide", lfLength, "thin;medium;thick"), "fail");

  // Relative units inside calc() need the context of the element.
  TVantrelCalcContext ctx;
  // The sums below come from these: 1em + 2px is 16 + 2. For the longer one, 2rem is 20, 10vw is
  // 100, 10vmin is 50 (a tenth of the smaller side) and 1vmax is 10, so 20 + 100 - 50 + 10 is 80.
  ctx.EmSize = 16;
  ctx.RootEmSize = 10;
  ctx.ViewportWidth = 1000;
  ctx.ViewportHeight = 500;
  {
    // The context is current just while this object lives, so the braces around it matter. The
    // same "calc(1em + 2px)" fails in the table above, where no context is set.
    TVantrelCalcContextScope scope(ctx);
    EXPECT_EQ(Length("calc(1em + 2px)", lfLength), "18px");
    EXPECT_EQ(Length("calc(2rem + 10vw - 10vmin + 1vmax)", lfLength), "80px");
    EXPECT_EQ(Length("calc(1ex)", lfLength), "fail"); // no x-height known
    EXPECT_EQ(Length("calc(1ch)", lfLength), "fail");
  }
  // Leaving the block must clear the context again, or later tests would resolve em against these
  // sizes.
  EXPECT_EQ(CurrentCalcContext(), nullptr);
}

TEST(CssLength, AnglesAndUrls)
{
  // The second column allows percentages, taken as a share of a full turn, so 50% is 180. A number
  // without a unit is accepted for 0 but not for 10.
  const std::tuple<std::string, bool, std::string> angles[] = {
      {"90deg", false, "90"},    {"100grad", false, "90"},
      {"0.5turn", false, "180"}, {"3.141592653589793rad", false, "180"},
      {"0", false, "0"},         {"10", false, "fail"},
      {"50%", false, "fail"},    {"50%", true, "180"},
      {"1px", false, "fail"},    {"90DEG", false, "90"}};
  for (const auto& [text, pct, want] : angles) {
    auto v = Values(text);
    // Left unset on purpose of the next line's condition: deg is read when the parse succeeded and
    // not otherwise.
    float deg;
    EXPECT_EQ(ParseCssAngle(v[0], deg, pct) ? G(deg) : "fail", want) << text;
  }
  // A quoted address is trimmed inside its quotes. src() takes exactly one string, a bare string
  // is no URL, and url() succeeds with an empty address, which differs from "fail".
  const std::pair<std::string, std::string> urls[] = {
      {"url( ' a.png ' )", "a.png"}, {"src('b.svg')", "b.svg"}, {"src('a', 'b')", "fail"}, {"url(c.png)", "c.png"},
      {"URL(\"d\")", "d"},           {"image('x')", "fail"},    {"'e.png'", "fail"},       {"url()", ""}};
  for (const auto& [text, want] : urls) {
    auto v = Values(text);
    std::string url;
    EXPECT_EQ(ParseCssUrl(v[0], url) ? url : "fail", want) << text;
  }
  // Starts out non-empty to show that "none" counts as success and also clears the old address.
  std::string url = "x";
  auto none = Values("None");
  EXPECT_TRUE(ParseImageUrlOrNone(none[0], url));
  EXPECT_EQ(url, "");
}

TEST(CssColor, Forms)
{
  // Channels are limited to 0 to 255 and rounded: 50% is 127.5 and gives 128, and an alpha of 0.25
  // is 63.75 and gives 64. Hues wrap, so -240 equals 120. Four hex digits include alpha, each
  // digit doubled: "#ff00" is red 255, green 255, blue 0 and alpha 0.
  const std::pair<std::string, std::string> cases[] = {
      {"rgb(255 0 0)", "255,0,0,255"},
      {"rgb(255, 0, 0)", "255,0,0,255"},
      {"rgba(255,0,0,1)", "255,0,0,255"},
      {"rgb(100%, 50%, 0%)", "255,128,0,255"},
      {"rgb(300, -5, 0)", "255,0,0,255"},
      {"rgb(1, 2)", "none"},
      {"rgb(1, 2, 3, 4, 5)", "none"},
      {"rgb(0 0 0 / 50%)", "0,0,0,128"},
      {"rgb(0 0 0 / 0.5)", "0,0,0,128"},
      {"rgb(0 0 0 / 2)", "0,0,0,255"},
      {"hsl(120, 100%, 50%)", "0,255,0,255"},
      {"hsl(-240, 100%, 50%)", "0,255,0,255"},
      {"hsl(0.5turn 100% 50%)", "0,255,255,255"},
      {"hsl(120deg, 100, 50)", "0,255,0,255"},
      {"hsla(0, 0%, 100%, 0.25)", "255,255,255,64"},
      {"rgb(10deg, 0, 0)", "none"},
      {"rgb(a, 0, 0)", "none"},
      {"#f00", "255,0,0,255"},
      {"#FF0000", "255,0,0,255"},
      {"#ff000080", "255,0,0,128"},
      {"#ff00", "255,255,0,0"},
      {"#ff00000", "none"},
      {"red", "255,0,0,255"},
      {"Transparent", "0,0,0,0"},
      {"currentcolor", "current"},
      {"CurrentColor", "current"},
      {"bluish", "none"},
      {"10px", "none"},
  };
  for (const auto& [text, want] : cases)
    EXPECT_EQ(Color(text), want) << text;
  auto autoWord = Values("auto");
  TVantrelWebColor c;
  // In a decoration colour "auto" is accepted and means the current colour.
  EXPECT_TRUE(ParseDecorationColor(autoWord[0], c));
  EXPECT_TRUE(c.IsCurrentColor);
}

TEST(CssColor, AgreesWithTinycss2Color3)
{
  // Generated values: every function name with numbers, percentages, angles,
  // out-of-range and broken components, in comma, space and slash forms.
  std::vector<std::string> inputs = {"red",           "RED",     "transparent", "currentColor", "#abc",
                                     "#abcd",         "#aabbcc", "#aabbccdd",   "#abcde",       "#xyz",
                                     "rebeccapurple", "nosuch",  "inherit"};
  const char* comps[] = {"0", "255", "128", "300", "-20", "12.5", "50%", "100%", "-10%", "33.3%"};
  const char* alphas[] = {"0", "0.5", "1", "2", "-1", "50%"};
  const char* hues[] = {"0", "120", "-240", "720", "90deg", "0.25turn", "100grad", "1rad", "50%"};
  const char* sl[] = {"0%", "50%", "100%", "120%", "-5%", "50"};
  for (const char* fn : {"rgb", "rgba", "RGB"})
    for (int i = 0; i < 10; ++i) {
      // The offsets 0, 3 and 7 pick three different entries and mix kinds: the first round is 0,
      // 300 and 100%. The remainders have to match the array lengths, or the indexes would run
      // past the end.
      const std::string a = comps[i], b = comps[(i + 3) % 10], cc = comps[(i + 7) % 10];
      inputs.push_back(std::string(fn) + "(" + a + ", " + b + ", " + cc + ")");
      inputs.push_back(std::string(fn) + "(" + a + " " + b + " " + cc + ")");
      inputs.push_back(std::string(fn) + "(" + a + ", " + b + ", " + cc + ", " + alphas[i % 6] + ")");
      inputs.push_back(std::string(fn) + "(" + a + " " + b + " " + cc + " / " + alphas[(i + 1) % 6] + ")");
      // One component too few, so that refusals are compared as well as colours.
      inputs.push_back(std::string(fn) + "(" + a + ", " + b + ")");
    }
  for (const char* fn : {"hsl", "hsla"})
    for (int i = 0; i < 9; ++i) {
      // Saturation and lightness are taken two places apart, so the first round pairs 0% with
      // 100%.
      const std::string h = hues[i], s = sl[i % 6], l = sl[(i + 2) % 6];
      inputs.push_back(std::string(fn) + "(" + h + ", " + s + ", " + l + ")");
      inputs.push_back(std::string(fn) + "(" + h + " " + s + " " + l + ")");
      inputs.push_back(std::string(fn) + "(" + h + ", " + s + ", " + l + ", " + alphas[i % 6] + ")");
      // Five components, one more than an alpha allows.
      inputs.push_back(std::string(fn) + "(" + h + ", " + s + ", " + l + ", 0.5, 1)");
    }
  std::string lines;
  for (const auto& in : inputs)
    lines += in + "\t" + Color(in) + "\n";
  std::string out;
  const int rc = mrvtest::Run({mrvtest::Python(), mrvtest::SourceDir() + "/tests/Vantrel/css_color3.py"}, &out, lines);
  // As with the style sheets, the end marker must be there before the count of failures means
  // anything.
  MRV_REQUIRE(rc == 0 && out.find("#end") != std::string::npos, "python3-tinycss2 (Debian's python3)");
  EXPECT_NE(out.find("failed=0"), std::string::npos) << out;
}

TEST(CssValues, PositionsAndSizes)
{
  auto pos = [](const std::string& text) -> std::string {
    auto v = Values(text);
    int32_t index = 0;
    TVantrelCssLength x, y;
    if (!ParseCssPosition(v, index, x, y, true))
      return index == 0 ? "fail" : "moved";
    return Str(x) + " " + Str(y) + " @" + std::to_string(index);
  };
  // The number after "@" is how many values were used, so "1px 2px 3px" leaves the third for the
  // caller. A missing axis is 50%. Two keywords may come in either order, but a length beside a
  // keyword must keep the order x then y: "10px top" works and "top 10px" fails.
  const std::pair<std::string, std::string> positions[] = {
      {"left", "0% 50% @1"},           {"top", "50% 0% @1"},
      {"top left", "0% 0% @2"},        {"left top", "0% 0% @2"},
      {"10px top", "10px 0% @2"},      {"top 10px", "fail"},
      {"left right", "fail"},          {"20% 30%", "20% 30% @2"},
      {"center center", "50% 50% @2"}, {"bottom right", "100% 100% @2"},
      {"1px 2px 3px", "1px 2px @2"},   {"auto", "fail"}};
  for (const auto& [text, want] : positions)
    EXPECT_EQ(pos(text), want) << text;
  {
    auto v = Values("left");
    int32_t index = 0;
    TVantrelCssLength x, y;
    // With the last argument false, keywords are not turned into percentages: "left" stays keyword
    // 0 and the missing axis becomes keyword 4 instead of 50%.
    ASSERT_TRUE(ParseCssPosition(v, index, x, y, false));
    EXPECT_EQ(Str(x) + " " + Str(y), "kw:0 kw:4");
  }

  auto size = [](const std::string& text) -> std::string {
    auto v = Values(text);
    int32_t index = 0;
    TVantrelCssSize s;
    if (!ParseBackgroundSize(v, index, s))
      return "fail";
    return Str(s.Width) + " " + Str(s.Height) + " @" + std::to_string(index);
  };
  // "cover" and "contain" fill both sides and use up one value, so "5px" after "contain" is left
  // over. A single length leaves the height at keyword 0, which is "auto".
  const std::pair<std::string, std::string> sizes[] = {{"cover", "kw:1 kw:1 @1"},     {"10px", "10px kw:0 @1"},
                                                       {"10px 20%", "10px 20% @2"},   {"-1px", "fail"},
                                                       {"auto auto", "kw:0 kw:0 @2"}, {"contain 5px", "kw:2 kw:2 @1"}};
  for (const auto& [text, want] : sizes)
    EXPECT_EQ(size(text), want) << text;

  auto posSize = [](const std::string& text) -> std::string {
    auto v = Values(text);
    int32_t index = 0;
    TVantrelCssLength x, y;
    TVantrelCssSize s;
    if (!ParseBackgroundPositionAndSize(v, index, x, y, s))
      return "fail@" + std::to_string(index);
    return Str(x) + " " + Str(y) + " / " + Str(s.Width) + " " + Str(s.Height) + " @" + std::to_string(index);
  };
  // The slash is a value of its own, so three are used. Without one the size is "auto auto". In
  // the failing case the position has been taken and the index is left at the slash.
  EXPECT_EQ(posSize("center / cover"), "50% 50% / kw:1 kw:1 @3");
  EXPECT_EQ(posSize("1px 2px"), "1px 2px / kw:0 kw:0 @2");
  EXPECT_EQ(posSize("top / -1px"), "fail@1");
}

TEST(CssValues, BordersBoxesAndFonts)
{
  auto border = [](const std::string& text) -> std::string {
    auto v = Values(text);
    TVantrelCssLength w;
    int32_t style;
    TVantrelWebColor c;
    // style has no value before this call and is read after success alone, when missing parts have
    // been given their defaults.
    if (!ParseBorderValues(v, w, style, c))
      return "fail";
    return Str(w) + " " + std::to_string(style) + " " + (c.IsCurrentColor ? "current" : std::to_string(c.r));
  };
  // The parts may come in any order, each at most once, so two widths or two styles fail. Missing
  // ones become 3px, style 0 and the current colour, which makes empty text valid. Width keywords
  // turn into pixels: "thick" is 5px.
  const std::pair<std::string, std::string> borders[] = {{"1px solid red", "1px 4 255"}, {"red solid 1px", "1px 4 255"},
                                                         {"solid", "3px 4 current"},     {"1px 2px", "fail"},
                                                         {"thick", "5px 0 current"},     {"", "3px 0 current"},
                                                         {"dotted dashed", "fail"},      {"-1px solid", "fail"}};
  for (const auto& [text, want] : borders)
    EXPECT_EQ(border(text), want) << text;

  TVantrelCssLength box[4];
  auto v = Values("1px 2% auto 0");
  // The box parsers return how many values were given, and 0 on failure, as for the five values
  // below. The array needs room for four.
  EXPECT_EQ(ParseLengthBox(v, box, lfLength | lfPercent, "auto"), 4);
  EXPECT_EQ(Str(box[2]), "kw:0");
  v = Values("1px 2px 3px 4px 5px");
  EXPECT_EQ(ParseLengthBox(v, box, lfLength), 0);
  v = Values("thin 2px");
  EXPECT_EQ(ParseBorderWidthBox(v, box), 2);
  EXPECT_EQ(Str(box[0]), "1px");
  int32_t keywords[4];
  v = Values("solid none");
  // The numbers are places in the keyword list, so "solid" is 4 here as it is in the border table.
  EXPECT_EQ(ParseKeywordBox(v, keywords, CssBorderStyleKeywords), 2);
  EXPECT_EQ(keywords[0], 4);
  TVantrelWebColor colors[4];
  v = Values("red #00f lime");
  EXPECT_EQ(ParseColorBox(v, colors), 3);
  EXPECT_EQ(colors[1].b, 255);
  TVantrelCssLength a, b;
  v = Values("5px");
  // One value serves for both members of the pair.
  ASSERT_TRUE(ParseLengthPair(v, a, b, lfLength));
  EXPECT_EQ(Str(b), "5px");

  // Weights need not be whole numbers. 1000 is accepted while 1001 and 0 are refused, and so is a
  // number with a unit.
  const std::pair<std::string, std::string> weights[] = {{"700", "700"},   {"1000", "1000"}, {"1001", "fail"},
                                                         {"0", "fail"},    {"bold", "kw:1"}, {"450.5", "450.5"},
                                                         {"700px", "fail"}};
  for (const auto& [text, want] : weights) {
    auto t = Values(text);
    TVantrelCssLength w;
    EXPECT_EQ(ParseFontWeight(t[0], w) ? Str(w) : "fail", want) << text;
  }

  auto prefix = [](const std::string& text) -> std::string {
    auto t = Values(text);
    int32_t index = 0, style, variant;
    TVantrelCssLength weight;
    // All outputs are printed whatever the result, so the parser must set style, variant and
    // weight even when it finds nothing to read.
    bool ok = ParseFontPrefix(t, index, style, variant, weight);
    return std::string(ok ? "" : "none ") + std::to_string(index) + " " + std::to_string(style) + " " +
           std::to_string(variant) + " " + Str(weight);
  };
  // Reading stops at the first value that is not a style, variant or weight, which leaves the
  // index on the font size. The three may come in any order and "normal" can fill each place.
  // "oblique" gives the same style number as "italic", and "titling-caps" the same variant as
  // "small-caps".
  EXPECT_EQ(prefix("italic small-caps bold 12px serif"), "3 1 1 kw:1");
  EXPECT_EQ(prefix("normal normal normal 12px"), "3 0 0 kw:0");
  EXPECT_EQ(prefix("bold italic 12px"), "2 1 0 kw:1");
  EXPECT_EQ(prefix("oblique titling-caps 300 12px"), "3 1 1 300");
  EXPECT_EQ(prefix("12px serif"), "none 0 0 0 kw:0");

  // The result is one string with names parted by commas. A name that holds a comma or a double
  // quote is put in quotes, with inner quotes doubled, so that it can be split again. Words
  // without quotes are joined by spaces. "inherit" inside a list, a trailing comma and a name
  // followed directly by a string fail.
  const std::pair<std::string, std::string> families[] = {{"'Segoe UI', Arial", "Segoe UI,Arial"},
                                                          {"'A,B', serif", "\"A,B\",serif"},
                                                          {"'say \"hi\"'", "\"say \"\"hi\"\"\""},
                                                          {"Times New Roman, serif", "Times New Roman,serif"},
                                                          {"Arial, inherit", "fail"},
                                                          {"Arial,", "fail"},
                                                          {"Arial 'x'", "fail"},
                                                          {"DejaVu Sans", "DejaVu Sans"}};
  for (const auto& [text, want] : families) {
    // Parsed here and not through Values, so the whitespace between the words of a name is kept;
    // the outer whitespace then has to be trimmed separately.
    auto t = TVantrelCssParser::ParseText(text, cpfNest);
    TrimWhitespace(t);
    std::string out;
    EXPECT_EQ(ParseFontFamilyList(t, 0, out) ? out : "fail", want) << text;
  }
}
