// Numbers, lengths, lists, path data, style sheets and colour values of the
// SVG renderer.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <iostream>
#include <sstream>

#include "Vantrel/svg/Vantrel.SimpleXml.h"
#include "Vantrel/svg/Vantrel.SvgRenderer.h"

namespace {

// Records the path operations as text: "M x y", "L x y", "C ...", "Z".
class TPathRecorder : public TVantrelSvgRendererBase {
public:
  std::vector<std::string> Ops;
  // The same operations unrounded, one entry for each in Ops. In a cubic, slots 4 and 5 are the
  // end point. A test that reuses a recorder and indexes Points from the start has to clear both
  // vectors.
  std::vector<std::vector<float>> Points;

protected:
  void Add(const char* op, std::vector<float> pts)
  {
    std::ostringstream s;
    s << op;
    // Three decimals keep the text stable against float noise. Sizes below 5e-4 are written as 0,
    // since rounding -0.0004 would give negative zero and print as -0.
    for (float v : pts)
      s << ' ' << (std::fabs(v) < 5e-4f ? 0.0f : std::round(v * 1000) / 1000);
    Ops.push_back(s.str());
    Points.push_back(std::move(pts));
  }
  void MoveTo(float x, float y) override { Add("M", {x, y}); }
  void LineTo(float x, float y) override { Add("L", {x, y}); }
  void CubicTo(float x1, float y1, float x2, float y2, float x, float y) override { Add("C", {x1, y1, x2, y2, x, y}); }
  void ClosePath() override { Add("Z", {}); }
  void SaveTransform() override {}
  void RestoreTransform() override {}
  void ApplyTransform(const TVantrelMatrix&) override {}
  void FillStrokePath(const TVantrelSvgState&) override {}
  void PushOpacity(float) override {}
  void PopOpacity() override {}
  void ClipToPath(bool) override {}
};

std::string Join(const std::vector<std::string>& ops)
{
  std::string out;
  for (const auto& s : ops)
    out += (out.empty() ? "" : " | ") + s;
  return out;
}

// Runs both stages, parsing into commands and emitting them as drawing calls, so a command that
// the parser keeps but the emitter rejects leaves no trace in the result.
std::string Emit(std::string_view d)
{
  TPathRecorder r;
  r.EmitPath(TVantrelSvgRendererBase::ParsePathData(d));
  return Join(r.Ops);
}

using R = TVantrelSvgRendererBase;

} // namespace

TEST(SvgNumbers, NumbersAndLengths)
{
  struct Case {
    const char* Text;
    // Number is what ParseSvgNumber returns, Length what ParseSvgLength returns. A Number of 0
    // beside a text with a unit is only a filler that the loop does not check. Absolute lengths
    // are in pixels at 96 to the inch: 10mm is 10 / 25.4 * 96 = 37.795, and so is 40Q. With no
    // font size or reference at hand, 2em comes back as 2 and 50% as 0.5.
    float Number, Length;
  } cases[] = {
      {"1in", 0, 96},
      {"10mm", 0, 37.795277f},
      {"40Q", 0, 37.795277f},
      {"4q", 0, 3.7795277f},
      {" 3px ", 0, 3},
      {"2em", 0, 2},
      {"50%", 0, 0.5f},
      {"12ex", 0, 0},
      {"5PX", 0, 0},
      {"1e400", 1e15f, 1e15f},
      {"-1e400", -1e15f, -1e15f},
      {"1e-70", 0, 0},
      {"2.5", 2.5f, 2.5f},
      {"+4", 4, 4},
      {"-.5", -0.5f, -0.5f},
      {"abc", 0, 0},
      {"1.5rem", 0, 1.5f},
      {"3pt", 0, 4},
      {"2pc", 0, 32},
      {"1cm", 0, 37.795277f},
      {"000000000000000000000000000000000001", 1, 1},
      {"1000000000000000000000000000000000000", 1e15f, 1e15f},
      {"0e99", 0, 0},
      {"1e5", 1e5f, 1e5f},
      {"", 0, 0},
  };
  for (const auto& c : cases) {
    EXPECT_FLOAT_EQ(R::ParseSvgLength(c.Text), c.Length) << c.Text;
    // Texts made of number characters are checked even when 0 is expected, such as 0e99 or the
    // empty text; 3px holds other characters and is passed over.
    if (c.Number != 0 || std::string_view(c.Text).find_first_not_of("0123456789.+-e") == std::string_view::npos) {
      EXPECT_FLOAT_EQ(R::ParseSvgNumber(c.Text), c.Number) << c.Text;
    }
  }
  EXPECT_FLOAT_EQ(R::ParseSvgLengthRef("25%", 200), 50);
  EXPECT_FLOAT_EQ(R::ParseSvgLengthRef("2in", 200), 192);
  // Starts from a value that neither call returns, so both writes show. A failed parse still
  // overwrites the output, with 0.
  float v = 7;
  EXPECT_TRUE(R::TryParseSvgLength("  .5px", v));
  EXPECT_FLOAT_EQ(v, 0.5f);
  EXPECT_FALSE(R::TryParseSvgLength(" auto", v));
  EXPECT_EQ(v, 0);
  EXPECT_TRUE(R::IsFontRelativeLength("2EM "));
  EXPECT_TRUE(R::IsFontRelativeLength("50%"));
  EXPECT_FALSE(R::IsFontRelativeLength("2px"));
  EXPECT_FLOAT_EQ(R::ParseFontRelativeLength("1.5em", 12), 18);
  EXPECT_FLOAT_EQ(R::ParseFontRelativeLength("50%", 12), 6);
  EXPECT_FLOAT_EQ(R::ParseFontRelativeLength("7px", 12), 7);
}

TEST(SvgNumbers, ListsViewBoxAndDashes)
{
  TVantrelSingleArray v;
  // No separators are needed: a minus sign or a second decimal point starts the next number, so
  // this reads as 1, -2.5 and .5e1 = 5.
  R::ParseNumberList(v, "1-2.5.5e1");
  EXPECT_EQ(v, (TVantrelSingleArray{1, -2.5f, 5}));
  // Signs and points without digits are skipped, and so is the x. The e of 1e has no exponent
  // behind it and is dropped, leaving 1. The array is replaced, not extended.
  R::ParseNumberList(v, " + - . 3,x4 1e 2E+1");
  EXPECT_EQ(v, (TVantrelSingleArray{3, 4, 1, 20}));

  struct Dash {
    const char* Text;
    // A list of odd length is doubled so that dashes and gaps pair up. An all-zero list, or one
    // with a negative entry, gives an empty array.
    TVantrelSingleArray Want;
  } dashes[] = {{"5,3,2", {5, 3, 2, 5, 3, 2}}, {"0 0", {}}, {"4 -1", {}}, {"4 1", {4, 1}}, {"", {}}};
  for (const auto& d : dashes) {
    R::ParseDashArray(v, d.Text);
    EXPECT_EQ(v, d.Want) << d.Text;
  }

  float x = 9, y = 9, w = 9, h = 9;
  R::ParseViewBox("0,0 , 24\t12", x, y, w, h);
  EXPECT_EQ((std::vector<float>{x, y, w, h}), (std::vector<float>{0, 0, 24, 12}));
  R::ParseViewBox("1 2", x, y, w, h);
  EXPECT_EQ((std::vector<float>{x, y, w, h}), (std::vector<float>{1, 2, 0, 0}));
}

TEST(SvgPath, ParseKeepsEveryCommand)
{
  // Numbers before the first command are dropped. The x ends the arguments of L, so 30 is lost,
  // yet L stays in the list with its one argument; leaving out the incomplete line is up to
  // EmitPath.
  auto list = R::ParsePathData("5 5 M0 0 L 20 x 30 Z");
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].Command, 'M');
  EXPECT_EQ(list[1].Args, (TVantrelSingleArray{20}));
  EXPECT_EQ(list[2].Command, 'Z');
  // Arc flags are a single digit each, so 0110,20 splits into the flags 0 and 1 and the end point
  // 10,20.
  list = R::ParsePathData("M0 0 a25,25 -30 0110,20");
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[1].Args, (TVantrelSingleArray{25, 25, -30, 0, 1, 10, 20}));
  list = R::ParsePathData("M10-20.5.5e1");
  EXPECT_EQ(list[0].Args, (TVantrelSingleArray{10, -20.5f, 5}));
  EXPECT_TRUE(R::ParsePathData("").empty());
  EXPECT_TRUE(R::ParsePathData("x? 1 2 3 #").empty());
  EXPECT_EQ(R::ParsePathData("hello").size(), 3u); // h, l and l are command letters
}

// A quadratic becomes a cubic whose control points lie two thirds of the way from each end to its
// own: from 0 0 with control 10 10 and end 20 0, these are 6.667 6.667 and 13.333 6.667. T and S
// mirror the control point of the curve before them; after a move or a line they use the current
// point instead. After z the current point is the start of the subpath, so l5 5 ends at 5 5.
TEST(SvgPath, EmitTable)
{
  struct Case {
    const char* D;
    const char* Want;
  } cases[] = {
      {"M10 10 20 20 30 10", "M 10 10 | L 20 20 | L 30 10"},
      {"m10 10 20 20", "M 10 10 | L 30 30"},
      {"M0 0 L10", "M 0 0"},
      {"M0 0 L10 10 5", "M 0 0 | L 10 10"},
      {"M 0 0 L 20 x 30 Z", "M 0 0 | Z"},
      {"M0,0 10,10", "M 0 0 | L 10 10"},
      {"5 5 M0 0", "M 0 0"},
      {"M0 0 Q 10 10 20 0", "M 0 0 | C 6.667 6.667 13.333 6.667 20 0"},
      {"M0 0 T 10 10", "M 0 0 | C 0 0 3.333 3.333 10 10"},
      {"M0 0 C 0 10 10 10 10 0 S 20 -10 20 0", "M 0 0 | C 0 10 10 10 10 0 | C 10 -10 20 -10 20 0"},
      {"M0 0 h10 v10 H0 z l5 5", "M 0 0 | L 10 0 | L 10 10 | L 0 10 | Z | L 5 5"},
      {"M0 0 Q10 10 20 0 T40 0", "M 0 0 | C 6.667 6.667 13.333 6.667 20 0 | C 26.667 -6.667 33.333 -6.667 40 0"},
      {"M0 0 C0 10 10 10 10 0 S1 L5 5 S20 -10 20 0", "M 0 0 | C 0 10 10 10 10 0 | L 5 5 | C 5 5 20 -10 20 0"},
      {"M0 0 A0 10 0 0 1 20 0", "M 0 0 | L 20 0"},
      {"M0 0 A10 10 0 0 1 0 0.0005", "M 0 0"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Emit(c.D), c.Want) << c.D;
}

TEST(SvgPath, ArcsBecomeQuarterCubics)
{
  TPathRecorder r;
  r.EmitPath(R::ParsePathData("M0 0 A10 10 0 0 1 20 0"));
  ASSERT_EQ(r.Ops.size(), 3u); // move and two quarter turns
  // Sweep flag 1 runs clockwise on screen: through (10, -10).
  EXPECT_NEAR(r.Points[1][4], 10, 1e-4);
  EXPECT_NEAR(r.Points[1][5], -10, 1e-4);
  EXPECT_NEAR(r.Points[2][4], 20, 1e-4);
  EXPECT_NEAR(r.Points[2][5], 0, 1e-4);

  // Flags written without separators, relative end point.
  r.Ops.clear();
  r.Points.clear();
  // After the rotation 0, the run 1110 reads as the flags 1 and 1 and x = 10.
  r.EmitPath(R::ParsePathData("M0 0 a10 10 0 1110 0"));
  ASSERT_GE(r.Ops.size(), 2u);
  EXPECT_NEAR(r.Points.back()[4], 10, 1e-3);
  EXPECT_NEAR(r.Points.back()[5], 0, 1e-3);

  // A sweep just short of a full turn takes four segments; a radius too
  // small for the chord is scaled up to a half circle.
  r.Ops.clear();
  r.ArcTo(0, 0, 10, 10, 0, true, true, 0.01f, 0);
  EXPECT_EQ(r.Ops.size(), 4u);
  r.Ops.clear();
  r.Points.clear();
  // Calling ArcTo directly records no move, so the first segment is at index 0. The radius grows
  // from 1 to half the chord, 10, which puts the end of the first quarter at y = -10.
  r.ArcTo(0, 0, 1, 1, 0, false, true, 20, 0);
  ASSERT_EQ(r.Ops.size(), 2u);
  EXPECT_NEAR(r.Points[0][5], -10, 1e-3);

  // Out-of-range or non-finite input: a line when the end is usable.
  r.Ops.clear();
  // The radius of 2e9 and the NaN rotation each fall back to a line to the end point; the infinite
  // end point draws nothing.
  r.ArcTo(0, 0, 2e9f, 10, 0, false, true, 5, 5);
  r.ArcTo(0, 0, 10, 10, NAN, false, true, 6, 6);
  r.ArcTo(0, 0, 10, 10, 0, false, true, INFINITY, 6);
  EXPECT_EQ(Join(r.Ops), "L 5 5 | L 6 6");
}

TEST(SvgPath, EllipseAndEnds)
{
  TPathRecorder r;
  // The path starts at the top, y = 10 - 2 = 8, and runs clockwise through 15 10 in four cubics,
  // the last of which returns to the start without a Z.
  r.EllipsePath(10, 10, 5, 2);
  ASSERT_EQ(r.Ops.size(), 5u);
  EXPECT_EQ(r.Ops[0], "M 10 8");
  EXPECT_EQ((std::vector<float>{r.Points[1][4], r.Points[1][5]}), (std::vector<float>{15, 10}));
  EXPECT_EQ((std::vector<float>{r.Points[4][4], r.Points[4][5]}), (std::vector<float>{10, 8}));
  // The usual factor for approximating a quarter circle by a cubic: the first control point lies
  // 0.5522848 * 5 = 2.761 to the right of the start.
  EXPECT_FLOAT_EQ(r.Points[1][0], 10 + 0.5522848f * 5);

  TVantrelSvgPathEnds e;
  R::GetPathEnds(R::ParsePathData("M1 2 C 3 4 5 6 7 8 L 9 10"), e);
  EXPECT_TRUE(e.HasSegment);
  // StartDir is the point the path first heads for, here the control point 3 4, and EndPrev the
  // point it arrives from. Both are positions, not differences.
  EXPECT_EQ((std::vector<float>{e.StartX, e.StartY, e.StartDirX, e.StartDirY, e.EndPrevX, e.EndPrevY, e.EndX, e.EndY}),
            (std::vector<float>{1, 2, 3, 4, 7, 8, 9, 10}));
  // The z runs from 5 5 back to the start, so the closing line sets the final direction: EndPrev
  // is 5 5 and End is 1 1.
  R::GetPathEnds(R::ParsePathData("m1 1 h4 v4 z"), e);
  EXPECT_EQ((std::vector<float>{e.StartDirX, e.StartDirY, e.EndPrevX, e.EndPrevY, e.EndX, e.EndY}),
            (std::vector<float>{5, 1, 5, 5, 1, 1}));
  R::GetPathEnds(R::ParsePathData("L 3 3"), e);
  EXPECT_EQ(e.StartX, 0);
  EXPECT_TRUE(e.HasSegment);
  // A lone move has an end point but no direction. HasSegment must turn false again here, although
  // e still carries true from the call before.
  R::GetPathEnds(R::ParsePathData("M 3 3"), e);
  EXPECT_FALSE(e.HasSegment);
  EXPECT_EQ(e.EndX, 3);
}

namespace {

// Scans a document and looks up the collected style text of its elements. Inside this struct the
// member R hides the alias R, so static calls spell out the class name.
struct TStyleFixture {
  TPathRecorder R;
  std::unique_ptr<TXMLDocument> Doc;

  explicit TStyleFixture(const std::string& svg, bool dark = false)
  {
    // Set before the scan, so that the theme is already in force when the style blocks are read.
    R.DarkTheme = dark;
    Doc = ParseXml(svg);
    R.ScanDocument(*Doc->DocumentElement);
  }
  // The value of a property for the element with that id, as the last
  // declaration of the collected text.
  std::string Prop(const std::string& id, std::string_view name)
  {
    auto it = R.IdMap.find(id);
    if (it == R.IdMap.end())
      return "<no element>";
    return TVantrelSvgRendererBase::FindDeclaration(R.CollectStyle(*it->second), name);
  }
};

} // namespace

// Class names match without regard to case, so .A reaches class a, while #Id does not reach the id
// "id". The more specific circle.b beats even the later .a rule. Of "g path" only the last part
// counts, so p1 gets the stroke outside any g. Selectors with :hover or [d] and the @import are
// skipped without harming the rules after them, and !important is cut from the value.
TEST(SvgStyle, SelectorsAndPrecedence)
{
  TStyleFixture f(R"(<svg xmlns="http://www.w3.org/2000/svg">
    <style>/* icons */ rect, .a {fill:red} .A{stroke:blue} #Id{fill:gray} g path {stroke:green}
      path:hover {fill:pink} path[d] {fill:pink} .b{fill:green} circle.b{fill:teal}
      @import url(x.css); line{fill:red !important}</style>
    <rect id="r1"/><rect id="r2" class="a"/><circle id="c1" class="a b"/><circle id="id" class="x"/>
    <path id="p1"/><ellipse id="e1" class="b" style="fill:black"/><line id="l1"/>
    <style>.a{fill:blue}</style></svg>)");
  struct Case {
    const char* Id;
    const char* Name;
    const char* Want;
  } cases[] = {
      {"r1", "fill", "red"},  {"r2", "fill", "blue"},  {"r2", "stroke", "blue"},
      {"c1", "fill", "teal"}, {"id", "fill", ""},      {"p1", "stroke", "green"},
      {"p1", "fill", ""},     {"e1", "fill", "black"}, {"l1", "fill", "red"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(f.Prop(c.Id, c.Name), c.Want) << c.Id << " " << c.Name;
  EXPECT_EQ(f.R.StyleRules.count("@rect"), 1u);
  EXPECT_EQ(f.R.StyleRules.count("a"), 1u);

  // The unclosed rule for b is dropped, while the complete rule before it stays.
  TStyleFixture broken("<svg><style>a{fill:red} b{</style><a id='x'/><b id='y'/></svg>");
  EXPECT_EQ(broken.Prop("x", "fill"), "red");
  EXPECT_EQ(broken.Prop("y", "fill"), "");
}

TEST(SvgStyle, ColourSchemeBlocksFollowTheHostTheme)
{
  const std::string svg = R"(<svg><style>.adapting{fill:#111}
    @media (prefers-color-scheme: dark) { .adapting {fill:#666666;} @media (prefers-color-scheme: dark) {.x{fill:red}} }
    @media screen and (prefers-color-scheme: light) { .adapting {stroke:#000} }
    @media print { .adapting {fill:red} } @supports (display:grid) { .adapting {fill:red} }</style>
    <rect id="r" class="adapting x"/></svg>)";
  // The nested dark block would turn the fill red through class x, yet the dark result stays
  // #666666: media blocks inside a matching block are not applied. The print and @supports blocks
  // are skipped under both themes.
  TStyleFixture light(svg, false), dark(svg, true);
  EXPECT_EQ(light.Prop("r", "fill"), "#111");
  EXPECT_EQ(light.Prop("r", "stroke"), "#000");
  EXPECT_EQ(dark.Prop("r", "fill"), "#666666");
  EXPECT_EQ(dark.Prop("r", "stroke"), "");
}

TEST(SvgStyle, DeclarationLists)
{
  std::unordered_map<std::string, std::string> m;
  R::ParseDeclarationList(m, " Fill : red ; junk; stroke:blue;fill:green;;");
  EXPECT_EQ(R::LookupDeclaration(m, "fill"), "green");
  EXPECT_EQ(R::LookupDeclaration(m, "stroke"), "blue");
  EXPECT_EQ(R::LookupDeclaration(m, "junk"), "");
  EXPECT_EQ(R::FindDeclaration("display:none;DISPLAY: inline", "display"), "inline");
  EXPECT_EQ(R::FindDeclaration("fill:red", "stroke"), "");
}

TEST(SvgStyle, ColoursAndReferences)
{
  struct Case {
    const char* Text;
    bool Ok;
    // Expected channels, compared only when parsing succeeds. An alpha of 50% is 127.5 and rounds
    // to 128; channels are clamped, so 300 gives 255 and -5 gives 0. A var() yields its fallback,
    // also when nested, and fails without a usable one.
    uint8_t r, g, b, a;
  } cases[] = {
      {"rgb(255, 0, 0)", true, 255, 0, 0, 255},
      {"rgb(100% 0% 0% / 50%)", true, 255, 0, 0, 128},
      {"rgba(255,0,0,0.5)", true, 255, 0, 0, 128},
      {"rgb(300,-5,0)", true, 255, 0, 0, 255},
      {"rgb(1,2)", false, 0, 0, 0, 0},
      {"var(--accent, #f00)", true, 255, 0, 0, 255},
      {"var(--accent)", false, 0, 0, 0, 0},
      {"var(--a, var(--b, blue))", true, 0, 0, 255, 255},
      {"var(--a, none)", false, 0, 0, 0, 0},
      {"none", false, 0, 0, 0, 0},
      {" ", false, 0, 0, 0, 0},
      {"hsl(0, 100%, 50%)", false, 0, 0, 0, 0},
      {"#00ff00", true, 0, 255, 0, 255},
      {"red !important", false, 0, 0, 0, 0},
  };
  for (const auto& c : cases) {
    TVantrelWebColor col;
    bool ok = R::ParseSvgColor(c.Text, col);
    EXPECT_EQ(ok, c.Ok) << c.Text;
    if (ok && c.Ok) {
      EXPECT_TRUE(col == TVantrelWebColor::Create(c.r, c.g, c.b, c.a)) << c.Text;
    }
  }
  TVantrelWebColor cur;
  ASSERT_TRUE(R::ParseSvgColor("currentColor", cur));
  EXPECT_TRUE(cur.IsCurrentColor);

  for (const char* t : {"url(#a)", "url('#a')", "url(#'a')", "url(other.svg#a)", "#a", "URL( #a )"})
    EXPECT_EQ(R::ExtractUrlId(t), "a") << t;
  EXPECT_EQ(R::ExtractUrlId("url('g')"), "");
}

// The rightmost transform acts on a point first. In scale(2 3)translate(10 20) the offset itself
// is scaled to 20 60, while translate(10,20) scale(2) keeps it at 10 20. A matrix with too few
// arguments is ignored, surplus arguments are dropped, and a missing closing parenthesis is
// tolerated.
TEST(SvgTransform, ListsApplyLeftToRight)
{
  struct Case {
    const char* Text;
    TVantrelMatrix Want;
  } cases[] = {
      {"", {1, 0, 0, 1, 0, 0}},
      {"translate(10)", {1, 0, 0, 1, 10, 0}},
      {"translate(10,20) scale(2)", {2, 0, 0, 2, 10, 20}},
      {"scale(2 3)translate(10 20)", {2, 0, 0, 3, 20, 60}},
      {"rotate(90)", {0, 1, -1, 0, 0, 0}},
      {"rotate(90 10 10)", {0, 1, -1, 0, 20, 0}},
      {"skewX(45)", {1, 0, 1, 1, 0, 0}},
      {"skewY(45)", {1, 1, 0, 1, 0, 0}},
      {"matrix(1 2 3 4 5 6)", {1, 2, 3, 4, 5, 6}},
      {"matrix(1 2 3)", {1, 0, 0, 1, 0, 0}},
      {"translate(1e1, -2E+1, 7, 8, 9, 10, 11)", {1, 0, 0, 1, 10, -20}},
      {"bogus(5) 12 ! translate(3", {1, 0, 0, 1, 3, 0}},
      {"TRANSLATE(1 x 2)", {1, 0, 0, 1, 1, 2}},
  };
  for (const auto& c : cases) {
    TVantrelMatrix m;
    R::ParseTransform(c.Text, m);
    const float got[6] = {m.a, m.b, m.c, m.d, m.e, m.f},
                want[6] = {c.Want.a, c.Want.b, c.Want.c, c.Want.d, c.Want.e, c.Want.f};
    for (int k = 0; k < 6; ++k)
      EXPECT_NEAR(got[k], want[k], 1e-5) << c.Text << " slot " << k;
  }
  TPathRecorder r;
  TDOMElement el;
  el.AttributeNames = {"transform"};
  // An offset of 0.00001 is close enough to identity for the call to report no transform; one
  // degree of rotation is not.
  el.AttributeValues = {"translate(0.00001) scale(1)"};
  TVantrelMatrix m;
  EXPECT_FALSE(r.GetElementTransform(el, m));
  el.AttributeValues = {"rotate(1)"};
  EXPECT_TRUE(r.GetElementTransform(el, m));
}

namespace {

// The states of the elements of a document, computed from the root down.
struct TCascade {
  TPathRecorder R;
  std::unique_ptr<TXMLDocument> Doc;
  std::unordered_map<std::string, TVantrelSvgState> States;

  explicit TCascade(const std::string& svg)
  {
    Doc = ParseXml(svg);
    R.ScanDocument(*Doc->DocumentElement);
    TVantrelSvgState base;
    Walk(*Doc->DocumentElement, base);
  }
  // Each state is computed from the finished state of the parent, so an element comes before its
  // children, and st stays alive on the stack while they are visited.
  void Walk(const TDOMElement& el, const TVantrelSvgState& parent)
  {
    TVantrelSvgState st;
    R.ComputeState(st, el, parent);
    States[el.GetAttribute("id")] = st;
    for (const TDOMNode* c = el.FirstChild; c; c = c->NextSibling)
      if (c->NodeType == TDOMNode::ntElement)
        Walk(static_cast<const TDOMElement&>(*c), st);
  }
  // at() throws for an unknown id, where the map's own operator[] would add a default state and
  // hide a typo in a test.
  const TVantrelSvgState& operator[](const std::string& id) { return States.at(id); }
};

std::string Hex(const TVantrelWebColor& c)
{
  return TVantrelWebColor::ToHex(c);
}

} // namespace

// A class rule beats the presentation attribute (cls is green, not #ff0), an id rule beats the
// class rule (x is olive), and the style attribute beats the presentation attribute (styled is
// blue). Opacity is not inherited, so kid stays at 1 inside a group at 0.5.
TEST(SvgCascade, OrderAndInheritance)
{
  TCascade c(R"svg(<svg id="root"><style>.c{fill:green} #x{fill:olive}</style>
    <g id="g" opacity="0.5" fill="red" stroke-width="3" stroke-dasharray="4 2">
      <rect id="kid"/><rect id="solid" stroke-dasharray="inherit"/>
      <rect id="styled" style="fill:blue" fill="#ff0"/><rect id="cls" class="c" fill="#ff0"/>
      <rect id="x" class="c"/>
      <rect id="imp" style="fill: red !important" fill="blue"/>
      <rect id="None" fill="None"/><rect id="spacenone" fill=" none"/><rect id="stylenone" style="fill: none"/>
    </g></svg>)svg");
  EXPECT_EQ(c["g"].Opacity, 0.5f);
  EXPECT_EQ(c["kid"].Opacity, 1);
  EXPECT_EQ(Hex(c["kid"].FillColor), "FF0000FF");
  EXPECT_EQ(c["kid"].StrokeWidth, 3);
  EXPECT_EQ(c["kid"].DashArray, (TVantrelSingleArray{4, 2}));
  EXPECT_TRUE(c["solid"].DashArray.empty());
  EXPECT_EQ(Hex(c["styled"].FillColor), "0000FFFF");
  EXPECT_EQ(Hex(c["cls"].FillColor), "008000FF");
  EXPECT_EQ(Hex(c["x"].FillColor), "808000FF");
  EXPECT_EQ(Hex(c["imp"].FillColor), "FF0000FF"); // inherited: neither value applies
  // The attribute is compared as written, so None and a leading space do not switch the fill off,
  // while the value in the style text is trimmed and does.
  EXPECT_TRUE(c["None"].HasFill);
  EXPECT_TRUE(c["spacenone"].HasFill);
  EXPECT_FALSE(c["stylenone"].HasFill);
}

TEST(SvgCascade, PaintReferencesAndCurrentColor)
{
  TCascade c(R"svg(<svg id="root" color="#00ff00"><linearGradient id="g2"/>
    <rect id="ref" fill="url(#g1)"/><rect id="fallback" fill="url(#g1) red"/>
    <rect id="badfallback" fill="url(#g1) nonsense"/><rect id="exists" fill="url(#g2) red"/>
    <rect id="cur" fill="currentcolor" stroke="CURRENTCOLOR"/>
    <g id="cc" color="currentColor"><rect id="ccfill" fill="currentColor"/></g>
    <g id="blue" color="blue"><rect id="bluefill" fill="currentColor"/></g></svg>)svg");
  // A reference to a missing id is kept when it has no fallback. With one, the reference is
  // cleared and the fallback colour is used, or the fill is turned off if the fallback cannot be
  // read. An existing target such as g2 wins over its fallback.
  EXPECT_EQ(c["ref"].FillRef, "g1");
  EXPECT_TRUE(c["ref"].HasFill);
  EXPECT_EQ(c["fallback"].FillRef, "");
  EXPECT_EQ(Hex(c["fallback"].FillColor), "FF0000FF");
  EXPECT_FALSE(c["badfallback"].HasFill);
  EXPECT_EQ(c["exists"].FillRef, "g2");
  EXPECT_EQ(Hex(c["cur"].FillColor), "00FF00FF");
  EXPECT_TRUE(c["cur"].HasStroke);
  EXPECT_EQ(Hex(c["cur"].StrokeColor), "00FF00FF");
  // color: currentColor keeps the inherited colour instead of black.
  EXPECT_EQ(Hex(c["cc"].Color), "00FF00FF");
  EXPECT_EQ(Hex(c["ccfill"].FillColor), "00FF00FF");
  EXPECT_EQ(Hex(c["bluefill"].FillColor), "0000FFFF");

  // Context paints only while a marker draws.
  TPathRecorder r;
  TDOMElement el;
  el.AttributeNames = {"fill"};
  el.AttributeValues = {"context-stroke"};
  TVantrelSvgState parent, st;
  r.ComputeState(st, el, parent);
  EXPECT_EQ(Hex(st.FillColor), "000000FF");
  r.HasContextStroke = true;
  r.ContextStrokeColor = TVantrelWebColor::Create(1, 2, 3);
  r.ComputeState(st, el, parent);
  EXPECT_EQ(Hex(st.FillColor), "010203FF");
}

TEST(SvgCascade, FontAndTextProperties)
{
  TCascade c(R"svg(<svg id="root" font-size="20">
    <text id="half" font-size="50%"/><text id="em" font-size="2em"/><text id="medium" font-size="medium"/>
    <text id="large" font-size="x-large"/><text id="larger" font-size="larger"/><text id="junk" font-size="auto"/>
    <text id="po1" paint-order="stroke"/><text id="po2" paint-order="markers stroke fill"/>
    <text id="po3" paint-order="fill stroke"/><text id="po4" paint-order="normal"/>
    <text id="sup" baseline-shift="super"/><text id="px" baseline-shift="-3px"/><text id="pc" baseline-shift="25%"/>
    <text id="deco" text-decoration="Underline Line-Through"/>
    <text id="short" style="font: italic bold 12px/30px 'Open Sans', serif" font-weight="300"/>
    <text id="misc" text-anchor="middle" dominant-baseline="Central" mix-blend-mode="luminosity"
      stroke-linecap="round" stroke-linejoin="bevel" fill-rule="evenodd" visibility="collapse"
      fill-opacity="2" stroke-opacity="-1" font-weight="bold" font-style="oblique" letter-spacing="2"
      marker="url(#m)" marker-mid="none" space="preserve"/></svg>)svg");
  // Relative sizes build on the root's 20: 50% is 10, 2em is 40 and larger is 1.2 * 20 = 24.
  // Keywords such as medium (16) and x-large (24) do not depend on it. An unreadable size gives 0.
  struct Case {
    const char* Id;
    float Size;
  } sizes[] = {{"half", 10}, {"em", 40}, {"medium", 16}, {"large", 24}, {"larger", 24}, {"junk", 0}};
  for (const auto& s : sizes)
    EXPECT_FLOAT_EQ(c[s.Id].FontSize, s.Size) << s.Id;
  EXPECT_TRUE(c["po1"].StrokeFirst);
  EXPECT_TRUE(c["po2"].StrokeFirst);
  EXPECT_FALSE(c["po3"].StrokeFirst);
  EXPECT_FALSE(c["po4"].StrokeFirst);
  // The sign is turned because y grows downwards, so a shift up is stored as negative: super is
  // 0.4 * 20 = 8 up, and 25% is a quarter of the font size.
  EXPECT_FLOAT_EQ(c["sup"].BaselineShift, -8);
  EXPECT_FLOAT_EQ(c["px"].BaselineShift, 3);
  EXPECT_FLOAT_EQ(c["pc"].BaselineShift, -5);
  EXPECT_EQ(c["deco"].Decoration, 5u);
  const auto& sh = c["short"];
  EXPECT_TRUE(sh.Italic);
  EXPECT_EQ(sh.FontWeight, 300); // the longhand wins over the shorthand
  EXPECT_FLOAT_EQ(sh.FontSize, 12);
  EXPECT_EQ(sh.FontFamily, "Open Sans");
  const auto& m = c["misc"];
  EXPECT_EQ(m.TextAnchor, 2);
  EXPECT_EQ(m.DominantBaseline, 3);
  EXPECT_EQ(m.BlendMode, 15);
  EXPECT_EQ(m.LineCap, 1);
  EXPECT_EQ(m.LineJoin, 2);
  EXPECT_TRUE(m.EvenOdd);
  EXPECT_TRUE(m.Hidden);
  // Opacities are clamped to the range 0 to 1, so 2 gives 1 and -1 gives 0.
  EXPECT_EQ(m.FillOpacity, 1);
  EXPECT_EQ(m.StrokeOpacity, 0);
  EXPECT_EQ(m.FontWeight, 700);
  EXPECT_TRUE(m.Italic);
  EXPECT_EQ(m.LetterSpacing, 2);
  // The marker shorthand sets all three markers; marker-mid then overrides its own, with none
  // stored as empty text.
  EXPECT_EQ(m.MarkerStart, "url(#m)");
  EXPECT_EQ(m.MarkerMid, "");
  EXPECT_EQ(m.MarkerEnd, "url(#m)");
  EXPECT_TRUE(m.PreserveSpace);
}

TEST(SvgPath, MillionCommandsStayLinear)
{
  // Counts what reaches the back end; the time is printed, never asserted.
  struct TCounter : TPathRecorder {
    // The overrides below replace those of the recorder, so no text is built and the time covers
    // parsing and emitting alone.
    size_t N = 0;
    void MoveTo(float, float) override { ++N; }
    void LineTo(float, float) override { ++N; }
    void CubicTo(float, float, float, float, float, float) override { ++N; }
  } counter;
  std::string d = "M0 0";
  d.reserve(6'000'000);
  for (int i = 0; i < 1'000'000; ++i)
    d += i % 2 ? "l1 1" : "q1 1 2 0";
  auto t0 = std::chrono::steady_clock::now();
  counter.EmitPath(R::ParsePathData(d));
  auto ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  std::cout << "parsed and emitted 10^6 path commands in " << ms << " ms\n";
  // The leading move plus one call for each of the million commands, as a quadratic is emitted as
  // a single cubic.
  EXPECT_EQ(counter.N, 1'000'001u);
}
