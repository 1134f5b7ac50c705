// Computed values: unit conversion, transform and origin texts, border and
// radius records, the font-size and weight tables, and the computed style
// from declared values with a parent chain (no document: metrics are
// approximated from the font size).
#include "Vantrel/base/Vantrel.FontDescription.h"
#include "Vantrel/dom/Vantrel.CssProperties.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>

namespace {

// Builds the viewport side of a length conversion. The defaults of 1000 by 600 with a 16 px root
// font are what TElement computes against, so changing them shifts expectations far from here.
TVantrelLengthContext Context(float w = 1000, float h = 600, float root = 16)
{
  TVantrelLengthContext c;
  c.RootFontSize = root;
  c.Media.MediaType = 3;
  c.Media.Width = w;
  c.Media.Height = h;
  return c;
}

// Derives simple metrics from one number: the line is as high as the font size, and ex and ch are
// half of it. At size 10, 2ex gives 10 px and 4ch gives 20 px.
TVantrelFontMetrics Metrics(float size)
{
  TVantrelFontMetrics m;
  m.FontSize = m.Height = size;
  m.XHeight = m.ChWidth = size / 2;
  return m;
}

// One element's computed style from its declarations under a parent.
struct TElement {
  TVantrelStyle Declared;
  TVantrelCssProperties Props;

  // Parses the declarations and computes the style at once, so Props is ready to read after
  // construction. The parent must already be built, because its computed Props feed inheritance. A
  // null parent makes this element the root, and defaultSize then decides what a medium font size
  // means.
  TElement(const std::string& decls, const TElement* parent = nullptr, bool replaced = false, float defaultSize = 16)
  {
    Declared.AddDeclarations(decls, "");
    TVantrelComputeInput in;
    in.Declared = &Declared;
    in.Parent = parent ? &parent->Props : nullptr;
    in.IsReplaced = replaced;
    in.DefaultFontSize = defaultSize;
    in.Context = Context();
    Props.Compute(in);
  }
};

} // namespace

TEST(CssComputed, LengthResolution)
{
  // The two contexts differ so that a mixed-up base shows. With a 20 px root, 3rem is 60 while 2em
  // of the 10 px font is 20. With 800 by 600, 10vmax takes the width and gives 80, and 10vmin
  // takes the height and gives 60.
  const auto ctx = Context(1000, 600, 20), small = Context(800, 600);
  const TVantrelFontMetrics m = Metrics(10);
  const std::tuple<TVantrelCssLength, TVantrelLengthContext, float> cases[] = {
      {TVantrelCssLength::Create(2, cssUnitsEm), ctx, 20},
      {TVantrelCssLength::Create(3, cssUnitsRem), ctx, 60},
      {TVantrelCssLength::Create(50, cssUnitsVw), ctx, 500},
      {TVantrelCssLength::Create(10, cssUnitsVmax), small, 80},
      {TVantrelCssLength::Create(10, cssUnitsVmin), small, 60},
      {TVantrelCssLength::Create(1, cssUnitsIn), ctx, 96},
      {TVantrelCssLength::Create(2, cssUnitsEx), ctx, 10},
      {TVantrelCssLength::Create(4, cssUnitsCh), ctx, 20},
      {TVantrelCssLength::Create(10, cssUnitsCqh), ctx, 60},
      {TVantrelCssLength::Create(1e9f, cssUnitsEm), ctx, 1e7f},
      {TVantrelCssLength::CreateKeyword(2), ctx, 0},
  };
  // The unit is printed on failure because the cases have no other name. The table also fixes two
  // edges: 1e9em is capped at 1e7 px, and a keyword converts to 0.
  for (const auto& [l, c, want] : cases)
    EXPECT_FLOAT_EQ(CssLengthToPixels(l, m, c), want) << int(l.FUnits);

  TVantrelCssLength pct = TVantrelCssLength::Create(50, cssUnitsPercentage),
                    fr = TVantrelCssLength::Create(2, cssUnitsFr), big = TVantrelCssLength::Create(1e9f, cssUnitsPx),
                    em = TVantrelCssLength::Create(2, cssUnitsEm);
  // ResolveLength rewrites its argument in place. Percentages and fr keep their unit, since the
  // metrics and context given here hold no base for them. The px value is still capped at 1e7, and
  // 2em becomes 20 px.
  ResolveLength(pct, m, ctx);
  ResolveLength(fr, m, ctx);
  ResolveLength(big, m, ctx);
  ResolveLength(em, m, ctx);
  EXPECT_EQ(pct.FUnits, cssUnitsPercentage);
  EXPECT_EQ(fr.FUnits, cssUnitsFr);
  EXPECT_EQ(big.FValue, 1e7f);
  EXPECT_EQ(em.FUnits, cssUnitsPx);
  EXPECT_EQ(em.FValue, 20);
}

TEST(CssComputed, TransformTexts)
{
  // Parses text that should give exactly one operation. The size check does not stop the test, so
  // an empty list returns a default operation instead of being indexed.
  auto one = [](const std::string& text) {
    auto ops = ParseTransformList(text);
    EXPECT_EQ(ops.size(), 1u) << text;
    return ops.empty() ? TVantrelTransformOp{} : ops[0];
  };
  EXPECT_EQ(one("rotate(0.5turn)").Kind, toRotate);
  // Angles are normalized to degrees whatever their unit: 0.5 turn is 0.5 * 360 = 180. The radian
  // case needs a tolerance because 3.14159 falls slightly short of pi.
  EXPECT_FLOAT_EQ(one("rotate(0.5turn)").A, 180);
  EXPECT_NEAR(one("rotate(3.14159rad)").A, 180, 1e-3);
  // A missing second argument of translate means 0 for Y. Lengths keep their declared unit at this
  // stage, so the em and vh values below come out unconverted, and X and Y may carry different
  // units.
  auto t = one("translate(10px)");
  EXPECT_EQ(t.TranslateX.FValue, 10);
  EXPECT_EQ(t.TranslateX.FUnits, cssUnitsPx);
  EXPECT_EQ(t.TranslateY.FValue, 0);
  auto ty = one("translateY(2em)");
  EXPECT_EQ(ty.TranslateY.FValue, 2);
  EXPECT_EQ(ty.TranslateY.FUnits, cssUnitsEm);
  EXPECT_EQ(one("translate(5%, 3vh)").TranslateY.FUnits, cssUnitsVh);
  // With one factor, scale applies it to both axes; a second factor replaces B only.
  EXPECT_EQ(one("scale(2)").A, 2);
  EXPECT_EQ(one("scale(2)").B, 2);
  EXPECT_EQ(one("scale(50%)").A, 0);
  EXPECT_EQ(one("scale(2, 3)").B, 3);
  // A rotation about the X axis is flattened to two dimensions as a vertical scale by the cosine:
  // cos(60deg) = 0.5 goes to B while A stays 1.
  auto rx = one("rotateX(60deg)");
  EXPECT_EQ(rx.Kind, toScale);
  EXPECT_EQ(rx.A, 1);
  EXPECT_NEAR(rx.B, 0.5, 1e-6);
  // About the Z axis, rotate3d becomes a plain rotation, and a negative Z component reverses its
  // direction, so 30deg gives -30. The same function about the X axis yields no operation.
  EXPECT_FLOAT_EQ(one("rotate3d(0, 0, -1, 30deg)").A, -30);
  EXPECT_TRUE(ParseTransformList("rotate3d(1, 0, 0, 30deg)").empty());
  // A matrix with too few arguments is dropped as a whole rather than padded.
  EXPECT_TRUE(ParseTransformList("matrix(1, 0, 0)").empty());
  auto mx = one("matrix(1, 2, 3, 4, 5, 6)");
  EXPECT_EQ(mx.Kind, toMatrix);
  EXPECT_EQ(mx.F, 6);
  // The sixteen values are read column by column and reduced to the six of a 2D matrix. C is
  // therefore the fifth value, 3, and the translation E and F comes from the thirteenth and
  // fourteenth, 5 and 6.
  auto m3 = one("matrix3d(1,2,0,0, 3,4,0,0, 0,0,1,0, 5,6,0,1)");
  EXPECT_EQ(m3.C, 3);
  EXPECT_EQ(m3.E, 5);
  EXPECT_EQ(m3.F, 6);
  auto skew = one("skew(10deg, 20deg)");
  EXPECT_EQ(skew.Kind, toSkew);
  EXPECT_EQ(skew.B, 20);
  // An unknown function is skipped without discarding the valid ones after it.
  EXPECT_EQ(ParseTransformList("foo(1) scale(2)").size(), 1u);
  EXPECT_EQ(one("TRANSLATEX(5PX)").TranslateX.FValue, 5);
  // Spaces and commas both separate functions, and the unclosed translate at the end still counts,
  // which makes four operations.
  EXPECT_EQ(ParseTransformList("scale(2) rotate(1deg), skewY(3deg) translate(").size(), 4u);
  EXPECT_TRUE(ParseTransformList("none").empty());

  // Prints an origin as compact text for comparison. Fractions are cut off, and any unit other
  // than a percentage is shown as px, so only use it with whole percentages or pixels.
  auto origin = [](const std::string& text) {
    TVantrelCssLength x, y;
    ParseTransformOrigin(text, x, y);
    return std::to_string(int(x.FValue)) + (x.FUnits == cssUnitsPercentage ? "%" : "px") + " " +
           std::to_string(int(y.FValue)) + (y.FUnits == cssUnitsPercentage ? "%" : "px");
  };
  // A lone vertical keyword sets Y and leaves X centred, while a lone length sets X and leaves Y
  // centred. Keywords may come in either order, and a third value is ignored.
  EXPECT_EQ(origin("top"), "50% 0%");
  EXPECT_EQ(origin("right bottom"), "100% 100%");
  EXPECT_EQ(origin("top left"), "0% 0%");
  EXPECT_EQ(origin("10px"), "10px 50%");
  EXPECT_EQ(origin(""), "50% 50%");
  EXPECT_EQ(origin("5px 7px 9px"), "5px 7px");

  float v;
  // The whole text must be a number, apart from surrounding spaces. A trailing unit, a comma, a
  // lone sign or an exponent without digits makes the parse fail.
  const std::tuple<std::string, bool, float> numbers[] = {
      {".5", true, 0.5f}, {"-.5", true, -0.5f}, {"+.5", true, 0.5f}, {"1e3", true, 1000}, {" 2 ", true, 2},
      {"", false, 0},     {"1px", false, 0},    {"1,5", false, 0},   {"+", false, 0},     {"1e", false, 0}};
  for (const auto& [text, ok, want] : numbers) {
    EXPECT_EQ(TryParseNumber(text, v), ok) << text;
    // The output is compared only after a successful parse; nothing is expected of it after a
    // failure.
    if (ok) {
      EXPECT_FLOAT_EQ(v, want) << text;
    }
  }
  std::string num, unit;
  // An e followed by digits belongs to the number, so 1e3px splits into 1e3 and px. In 2EM the E
  // starts the unit, which is returned in lower case with the spaces removed.
  SplitNumberUnit("1e3px", num, unit);
  EXPECT_EQ(num + "|" + unit, "1e3|px");
  SplitNumberUnit(" 2EM ", num, unit);
  EXPECT_EQ(num + "|" + unit, "2|em");
  // Commas inside parentheses do not split and empty pieces are dropped, leaving a, f(b, c) and d.
  EXPECT_EQ(SplitArguments(" a, f(b, c) ,, d ").size(), 3u);
}

TEST(CssComputed, NumbersIgnoreTheLocale)
{
  // The returned pointer refers to storage that a later setlocale call may overwrite, so the name
  // is copied before the locale changes.
  const char* old = std::setlocale(LC_ALL, nullptr);
  const std::string saved = old ? old : "C";
  MRV_REQUIRE(std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr, "the de_DE.UTF-8 locale (locales-all)");
  // German uses a decimal comma, so a parser that followed the locale would stop at the point in
  // 1.5 and accept 1,5. Results are only collected here and checked later.
  float a = 0, b = 0;
  const bool okA = TryParseNumber("1.5", a), okB = TryParseNumber("1,5", b);
  auto ops = ParseTransformList("scale(2.5) rotate(0.25turn)");
  // The locale is process-wide, so it is restored before the checks. A failing ASSERT_EQ returns
  // at once and would otherwise leave German formatting to later tests.
  std::setlocale(LC_ALL, saved.c_str());
  EXPECT_TRUE(okA);
  EXPECT_EQ(a, 1.5f);
  EXPECT_FALSE(okB);
  ASSERT_EQ(ops.size(), 2u);
  EXPECT_EQ(ops[0].A, 2.5f);
  EXPECT_EQ(ops[1].A, 90);
}

TEST(CssComputed, BorderRecords)
{
  // Sets one corner, fits it to a box and returns what is left of it.
  auto fit = [](float x, float y, float w, float h) {
    TVantrelBorderRadii r;
    r.TopLeftX = x;
    r.TopLeftY = y;
    r.Fit(w, h);
    return std::make_pair(r.TopLeftX, r.TopLeftY);
  };
  // A radius may take at most half of its side, and both axes shrink by the same factor to keep
  // the corner's shape. For 80 by 10 in a 100 px box the factor is 50 / 80 = 0.625, giving 50 by
  // 6.25. A negative radius becomes 0 and does not affect the other axis.
  EXPECT_EQ(fit(10, 10, 16, 40), std::make_pair(8.0f, 8.0f));
  EXPECT_EQ(fit(10, 10, 100, 100), std::make_pair(10.0f, 10.0f));
  EXPECT_EQ(fit(80, 10, 100, 100), std::make_pair(50.0f, 6.25f));
  EXPECT_EQ(fit(0, 80, 100, 100), std::make_pair(0.0f, 50.0f));
  EXPECT_EQ(fit(-5, 3, 100, 100), std::make_pair(0.0f, 3.0f));
  TVantrelCssLength half[8];
  for (auto& l : half)
    l = TVantrelCssLength::Create(50, cssUnitsPercentage);
  TVantrelBorderRadii e;
  // Horizontal radii take their percentage from the width and vertical ones from the height, so
  // 50% of 200 by 100 gives 100 and 50.
  ResolveBorderRadii(half, e, 200, 100);
  EXPECT_EQ(e.BottomRightX, 100);
  EXPECT_EQ(e.BottomRightY, 50);
  TVantrelBorderRadii four;
  four.TopLeftX = four.BottomRightY = 4;
  // Deflating by more than the radius stops at 0 instead of going to -2. Growing one side by half
  // a pixel afterwards is enough to count as rounded.
  four.Deflate(TVantrelMargins{6, 6, 6, 6});
  EXPECT_EQ(four.TopLeftX, 0);
  EXPECT_FALSE(four.IsRounded());
  four.Inflate(TVantrelMargins{0.5f, 0, 0, 0});
  EXPECT_TRUE(four.IsRounded());

  TVantrelBorders b;
  b.SetAll(2, bsInset, TVantrelWebColor::Create(200, 100, 0, 255));
  // Inset is drawn as solid sides in two shades. Top and left are halved, so 200 becomes 100;
  // bottom and right move halfway to 255 with the fraction dropped, so 200 becomes 227 and 0
  // becomes 127.
  b.ShadeInsetOutset();
  EXPECT_EQ(b.Top.Color, TVantrelWebColor::Create(100, 50, 0, 255));
  EXPECT_EQ(b.Left.Color, TVantrelWebColor::Create(100, 50, 0, 255));
  EXPECT_EQ(b.Bottom.Color, TVantrelWebColor::Create(227, 177, 127, 255));
  EXPECT_EQ(b.Right.Style, bsSolid);
  TVantrelBorders o;
  o.SetAll(1, bsOutset, TVantrelWebColor::Create(255, 0, 10, 128));
  // Outset swaps the two shades, so the top is the lighter side: 10 becomes 132 there and 5 at the
  // bottom. Alpha stays at 128.
  o.ShadeInsetOutset();
  EXPECT_EQ(o.Top.Color, TVantrelWebColor::Create(255, 127, 132, 128));
  EXPECT_EQ(o.Bottom.Color, TVantrelWebColor::Create(127, 0, 5, 128));
  EXPECT_TRUE(o.HasWidth());
  TVantrelCssBorders css;
  css.Top.Width = TVantrelCssLength::Create(2, cssUnitsPx);
  css.Top.Style = bsSolid;
  TVantrelBorders fromCss = BordersFromCss(css);
  EXPECT_EQ(fromCss.Top.Width, 2);
  EXPECT_EQ(fromCss.Left.Width, 0);
  EXPECT_TRUE(css.HasWidth());
}

TEST(CssComputed, FontTables)
{
  // Each row holds the keyword index, the medium size, the parent size and the expected result.
  // Medium sizes 16 and 13 give whole-pixel values that differ from plain ratios, while 20 is
  // scaled: index 2 gives 20 * 8 / 9. Indexes 7 and 8 divide or multiply the parent size by 1.2,
  // and 9 returns it unchanged.
  const std::tuple<int, float, float, float> sizes[] = {
      {2, 16, 16, 13}, {5, 16, 16, 24},         {2, 13, 16, 10},    {4, 13, 16, 16}, {0, 20, 20, 12},
      {1, 20, 20, 15}, {2, 20, 20, 160.0f / 9}, {3, 20, 20, 20},    {4, 20, 20, 24}, {5, 20, 20, 30},
      {6, 20, 20, 40}, {7, 16, 12, 10},         {8, 16, 12, 14.4f}, {9, 16, 12, 12}};
  for (const auto& [k, m, p, want] : sizes)
    EXPECT_FLOAT_EQ(FontSizeKeywordPx(k, m, p), want) << k << " " << m;
  // Keyword 2 steps up from the parent weight and 3 steps down, in uneven steps: 500 rises to 700
  // but 600 to 900, and 650 falls to 400 but 500 to 100. Keyword 1 gives 700 even under a parent
  // of 100.
  EXPECT_EQ(FontWeightKeyword(2, 500), 700);
  EXPECT_EQ(FontWeightKeyword(2, 600), 900);
  EXPECT_EQ(FontWeightKeyword(2, 300), 400);
  EXPECT_EQ(FontWeightKeyword(3, 650), 400);
  EXPECT_EQ(FontWeightKeyword(3, 500), 100);
  EXPECT_EQ(FontWeightKeyword(3, 800), 700);
  EXPECT_EQ(FontWeightKeyword(1, 100), 700);
}

TEST(CssComputed, ComputedStyle)
{
  const TElement root("display: list-item; font-size: 10px; text-decoration: underline; line-height: 1.5");
  EXPECT_EQ(root.Props.Display, cdBlock); // the root is blockified
  EXPECT_EQ(root.Props.FontSize(), 10);
  EXPECT_EQ(root.Props.LineHeightPx, 15);
  EXPECT_EQ(root.Props.Color, TVantrelWebColor::Black());
  EXPECT_EQ(root.Props.Cursor, "auto");

  const TElement child("font-size: 20px", &root);
  EXPECT_EQ(child.Props.LineHeightPx, 30); // a number is inherited as a number
  EXPECT_EQ(child.Props.TextDecorationLine, 1);
  const TElement pctRoot("line-height: 150%; font-size: 10px");
  const TElement pctChild("font-size: 20px", &pctRoot);
  EXPECT_EQ(pctChild.Props.LineHeightPx, 15); // a percentage is inherited as px

  // Each row gives the declarations, whether the element is replaced, the computed display and the
  // float code, where 1 is left, 2 is right and 0 is none. Floating turns inline-table into table
  // but keeps list-item and flow-root. Absolute positioning and display none both cancel the
  // float.
  const std::tuple<std::string, bool, uint8_t, uint8_t> displays[] = {
      {"float: left", false, cdBlock, 1},
      {"float: left; display: inline-table", false, cdTable, 1},
      {"float: right; display: list-item", false, cdListItem, 2},
      {"float: left; display: none", false, cdNone, 0},
      {"position: absolute; float: left; display: table-cell", false, cdBlock, 0},
      {"display: inline", true, cdInlineBlock, 0},
      {"display: flow-root; float: left", false, cdFlowRoot, 1},
  };
  for (const auto& [decls, replaced, display, fl] : displays) {
    const TElement e(decls, &root, replaced);
    EXPECT_EQ(e.Props.Display, display) << decls;
    EXPECT_EQ(e.Props.Float, fl) << decls;
  }

  const TElement ov("overflow: hidden", &root);
  EXPECT_EQ(ov.Props.OverflowX, 1);
  const TElement borders("border: 0.5px solid red; border-top-width: 2.7px; border-right-width: 1em; "
                         "border-bottom-style: none; font-size: 15px; outline: 5px none blue",
                         &root);
  // A thin border of 0.5 px is raised to 1 so that it stays visible, while 2.7 is cut to 2. The
  // 1em side uses the element's own 15 px font although font-size is declared after it. A style of
  // none forces the width to 0, for the outline too.
  EXPECT_EQ(borders.Props.Borders.Left.Width.FValue, 1);
  EXPECT_EQ(borders.Props.Borders.Top.Width.FValue, 2);
  EXPECT_EQ(borders.Props.Borders.Right.Width.FValue, 15);
  EXPECT_EQ(borders.Props.Borders.Bottom.Width.FValue, 0);
  EXPECT_EQ(borders.Props.Borders.Left.Color, TVantrelWebColor::Create(255, 0, 0));
  EXPECT_EQ(borders.Props.OutlineWidth, 0);
  const TElement current("color: lime; border: 1px solid currentcolor", &root);
  // The keyword is replaced by the element's own color during the computation, and the flag is
  // cleared, so later readers get a plain color.
  EXPECT_EQ(current.Props.Borders.Top.Color, TVantrelWebColor::Create(0, 255, 0));
  EXPECT_FALSE(current.Props.Borders.Top.Color.IsCurrentColor);

  // Ratios are held between 0.001 and 1000, while a negative one becomes 0 instead of the lower
  // limit.
  const std::pair<std::string, float> ratios[] = {
      {"aspect-ratio: 0.0005", 0.001f}, {"aspect-ratio: 5000", 1000}, {"aspect-ratio: -1", 0}};
  for (const auto& [decls, want] : ratios)
    EXPECT_FLOAT_EQ(TElement(decls, &root).Props.AspectRatio, want) << decls;
  // A declared number is limited to 1e9 when parsed; the computed value caps
  // anything larger at the 32-bit limit.
  EXPECT_EQ(TElement("z-index: 1000000000000", &root).Props.ZIndex(), 1000000000);
  // The length is set directly because the parser's own limit would keep such values from reaching
  // the cap. The cap is symmetric, so the lower end is -2147483647.
  TVantrelCssProperties huge;
  huge.ZIndexLength = TVantrelCssLength::Create(1e12f, cssUnitsNone);
  EXPECT_EQ(huge.ZIndex(), 2147483647);
  huge.ZIndexLength = TVantrelCssLength::Create(-1e12f, cssUnitsNone);
  EXPECT_EQ(huge.ZIndex(), -2147483647);
  EXPECT_EQ(TElement("z-index: auto", &root).Props.ZIndex(), 0);
  EXPECT_EQ(TElement("z-index: -7", &root).Props.ZIndex(), -7);

  // Font sizes: keywords with the 13 px monospace base, relative keywords,
  // em and ex against the parent, ch against the parent's ch width.
  const TElement base("font-size: 12px");
  // Relative sizes are taken from the parent's 12 px: smaller is 12 / 1.2 = 10 and calc(1em + 2px)
  // is 14. Here ex counts as the full 12 px and ch as half of it, so 2ex and 4ch both give 24. The
  // result is capped at 10000 px.
  const std::pair<std::string, float> sizes[] = {{"font-size: small", 13},      {"font-size: x-large", 24},
                                                 {"font-size: smaller", 10},    {"font-size: larger", 14.4f},
                                                 {"font-size: 2ex", 24},        {"font-size: 2em", 24},
                                                 {"font-size: 50%", 6},         {"font-size: 4ch", 24},
                                                 {"font-size: 20000px", 10000}, {"font-size: calc(1em + 2px)", 14}};
  for (const auto& [decls, want] : sizes)
    EXPECT_FLOAT_EQ(TElement(decls, &base).Props.FontSize(), want) << decls;
  EXPECT_EQ(TElement("font-family: monospace; font-size: small", &base).Props.FontSize(), 10);
  EXPECT_EQ(TElement("font-family: monospace; font-size: large", &base).Props.FontSize(), 16);
  EXPECT_FLOAT_EQ(TElement("font-size: medium", nullptr, false, 20).Props.FontSize(), 20);
  // Changing between sans-serif and monospace rescales an inherited size by 13 / 16, even when it
  // came from a length. Going back restores 16, so the step must work in both directions.
  const TElement sans("font-family: sans-serif; font-size: 16px");
  const TElement mono("font-family: monospace", &sans);
  EXPECT_EQ(mono.Props.FontSize(), 13);
  const TElement back("font-family: sans-serif", &mono);
  EXPECT_EQ(back.Props.FontSize(), 16);

  TVantrelFontDescription desc;
  // The description takes whole pixels, so 12.6 is rounded to 13, unlike border widths, which are
  // cut down.
  TElement("font: italic bold 12.6px monospace; text-decoration: underline red", &base).Props.FillFontDescription(desc);
  EXPECT_EQ(desc.Family, "monospace");
  EXPECT_EQ(desc.Size, 13);
  EXPECT_EQ(desc.Weight, 700);
  EXPECT_EQ(desc.Style, 1);
  EXPECT_EQ(desc.DecorationLine, 1);
  EXPECT_EQ(desc.DecorationColor, TVantrelWebColor::Create(255, 0, 0));

  // The relative keywords start from the parent's computed weight and follow the steps checked in
  // FontTables.
  const TElement w500("font-weight: 500");
  EXPECT_EQ(TElement("font-weight: bolder", &w500).Props.FontWeight.FValue, 700);
  const TElement w650("font-weight: 650");
  EXPECT_EQ(TElement("font-weight: lighter", &w650).Props.FontWeight.FValue, 400);

  // Decoration reaches inline children, not inline-block, floated or
  // absolutely positioned ones.
  const TElement underlined("text-decoration: underline; display: block", &root);
  EXPECT_EQ(TElement("display: inline", &underlined).Props.TextDecorationLine, 1);
  EXPECT_EQ(TElement("display: inline-block", &underlined).Props.TextDecorationLine, 0);
  EXPECT_EQ(TElement("float: left", &underlined).Props.TextDecorationLine, 0);
  EXPECT_EQ(TElement("position: absolute", &underlined).Props.TextDecorationLine, 0);

  // Flex and grid items are blockified; flex-basis of a bare number is auto.
  const TElement flex("display: flex; gap: 1em; font-size: 10px", &root);
  // The gap uses the element's own 10 px font, so 1em is 10.
  EXPECT_EQ(flex.Props.RowGap.FValue, 10);
  EXPECT_EQ(TElement("display: inline-grid", &flex).Props.Display, cdGrid);
  EXPECT_TRUE(TElement("flex-basis: 5", &flex).Props.FlexBasis.IsKeyword());
  // Within the flex shorthand a bare 0 is accepted as a basis, unlike the bare 5 given to
  // flex-basis above.
  EXPECT_FALSE(TElement("flex: 1 1 0", &flex).Props.FlexBasis.IsKeyword());
  const TElement grid("display: grid; grid-template-columns: 1fr 2em", &root);
  // The track list is absent unless declared, so this check must stop the test before the list is
  // dereferenced. The second track shows that em tracks are converted to px.
  ASSERT_TRUE(grid.Props.GridTemplateColumns);
  EXPECT_EQ(grid.Props.GridTemplateColumns->at(1).FUnits, cssUnitsPx);
  EXPECT_EQ(TElement("display: inline-flex", &grid).Props.Display, cdFlex);
  EXPECT_FALSE(TElement("display: grid", &root).Props.GridTemplateColumns);

  // Transforms and calc() with the element's own font.
  const TElement transformed("transform: rotate(45deg) scale(2); transform-origin: left top; font-size: 20px; "
                             "width: calc(2em + 1px)",
                             &root);
  EXPECT_TRUE(transformed.Props.HasTransform());
  EXPECT_EQ(transformed.Props.TransformOps.size(), 2u);
  EXPECT_EQ(transformed.Props.TransformOriginX.FValue, 0);
  // The element's own 20 px font gives 2 * 20 + 1 = 41; the root's 10 px would give 21.
  EXPECT_EQ(transformed.Props.Width.FValue, 41);
  EXPECT_EQ(transformed.Props.Width.FUnits, cssUnitsPx);
}
