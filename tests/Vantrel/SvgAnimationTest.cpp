// SMIL attribute grammars, the compile step of one animation element and
// its timing.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "Vantrel/svg/Vantrel.SimpleXml.h"
#include "Vantrel/svg/Vantrel.SvgAnimation.h"
#include "Vantrel/svg/Vantrel.SvgRenderer.h"

namespace {

// Builds animation sources as plain strings, compiles them against one fixture and checks what
// comes out, from single numbers up to finished attribute text. Parser tests call the grammar
// functions directly; the others fill a source, compile it and inspect the key times and values,
// the timing state or the formatted sample. The fixture's animation set is shared by its compiles,
// so callbacks and the number budget carry over from one compile to the next within a test.
constexpr double Inf = std::numeric_limits<double>::infinity();

// Supplies what compiling needs from outside: a colour parser, a base value and a target element.
// The base callback captures this and reads Base on each call, so a test can change Base between
// compiles; a copied fixture would still read the original's. Compiled animations point at Target,
// which must outlive them.
struct TCompiler {
  TVantrelSvgAnimationSet Set;
  TDOMElement Target;
  std::string Base = "5";

  TCompiler()
  {
    Set.ParseColor = [](std::string_view t, TVantrelWebColor& c) {
      return TVantrelSvgRendererBase::ParseSvgColor(t, c);
    };
    Set.GetBaseValue = [this](std::string& text, const TDOMElement*, const std::string&) { text = Base; };
  }
  // Compiles; the result's Values are empty when it was rejected.
  TVantrelSvgAnimation Compile(TVantrelSvgAnimSource s, bool* ok = nullptr)
  {
    TVantrelSvgAnimation a;
    a.Target = &Target;
    a.Source = std::move(s);
    bool r = CompileAnimation(Set, a);
    if (ok)
      *ok = r;
    // Dropping the values keeps a rejected compile from passing as a partly filled one: Firsts
    // then yields an empty list.
    if (!r)
      a.Values.clear();
    return a;
  }
};

// Kind 0 animates an attribute, 1 a transform, and 2 sets a value. The one-second duration makes a
// sample time equal the progress within the first run.
TVantrelSvgAnimSource Src(uint8_t kind, std::string attr)
{
  TVantrelSvgAnimSource s;
  s.Kind = kind;
  s.AttributeName = std::move(attr);
  s.Dur = "1s";
  return s;
}

std::vector<double> Firsts(const TVantrelSvgAnimation& a)
{
  std::vector<double> out;
  // NAN keeps a value without numbers in its place, and since it equals nothing, a comparison of
  // the lists fails.
  for (const auto& v : a.Values)
    out.push_back(v.Numbers.empty() ? NAN : v.Numbers[0]);
  return out;
}

} // namespace

TEST(SvgSmil, ClockValues)
{
  struct Case {
    const char* Text;
    bool Ok;
    // Read only when Ok is true. 1:02:03.5 is 3600 + 120 + 3.5 = 3723.5, while 1e7h is expected to
    // be capped at 1e7 seconds instead of giving 3.6e10.
    double Seconds;
  } cases[] = {
      {"2s", true, 2},           {"1.5", true, 1.5},  {"500ms", true, 0.5},        {"0.5min", true, 30},
      {"1h", true, 3600},        {"01:30", true, 90}, {"1:02:03.5", true, 3723.5}, {"1.5:00", false, 0},
      {"1:2:3:4", false, 0},     {"-1s", true, -1},   {"+ 2s", true, 2},           {"--1", false, 0},
      {"indefinite", true, Inf}, {"2e3ms", true, 2},  {"1e7h", true, 1e7},         {"", false, 0},
      {"s", false, 0},           {"1:-2", false, 0},  {"click", false, 0},         {"3 s", false, 0},
  };
  for (const auto& c : cases) {
    double v = -99;
    EXPECT_EQ(ParseClockValue(c.Text, v), c.Ok) << c.Text;
    if (c.Ok) {
      EXPECT_DOUBLE_EQ(v, c.Seconds) << c.Text;
    }
  }
}

TEST(SvgSmil, NumbersListsAndTimes)
{
  double v = 0;
  EXPECT_TRUE(ParseAnimNumber("1e5", v));
  EXPECT_TRUE(ParseAnimNumber("1e-300", v));
  EXPECT_FALSE(ParseAnimNumber("1e+1234", v));
  // 65 ones would fit in a double, so length is what rejects this text; a merely large value such
  // as 2e20 is clamped to 1e15 instead.
  EXPECT_FALSE(ParseAnimNumber(std::string(65, '1'), v));
  EXPECT_TRUE(ParseAnimNumber("2e20", v));
  EXPECT_EQ(v, 1e15);
  EXPECT_FALSE(ParseAnimNumber("1x", v));
  // The result is a length, not an end index: "-2.5" has four characters, and an "e" without
  // digits stays outside the number.
  EXPECT_EQ(ScanAnimNumber("x-2.5e", 1), 4);
  EXPECT_EQ(ScanAnimNumber("+.e", 0), 0);

  TVantrelSvgAnimValue val;
  // A minus sign also starts a new number, so "1-2" gives 1 and -2.
  ASSERT_TRUE(ParseAnimNumbers("1-2, 3", val));
  EXPECT_EQ(val.Numbers, (TVantrelSvgNumberArray{1, -2, 3}));
  ASSERT_TRUE(ParseAnimNumbers("10PX 20px", val));
  EXPECT_EQ(val.Unit, "px");
  EXPECT_FALSE(ParseAnimNumbers("10px 20%", val));
  EXPECT_FALSE(ParseAnimNumbers("10ex", val));
  EXPECT_FALSE(ParseAnimNumbers(" , ", val));

  TVantrelSvgStringArray items;
  SplitAnimList(" a ; ;b;", items, 1024);
  EXPECT_EQ(items, (TVantrelSvgStringArray{"a", "", "b"}));
  // Too many items empty the output, which still held the previous list, instead of cutting it
  // short.
  SplitAnimList("1;2;3", items, 2);
  EXPECT_TRUE(items.empty());

  TVantrelSvgNumberArray times;
  // Entries that are not clock values are skipped and the rest sorted; the parse fails only if
  // nothing remains.
  EXPECT_TRUE(ParseTimeList("click; 1s; 0.5s", times));
  EXPECT_EQ(times, (TVantrelSvgNumberArray{0.5, 1}));
  EXPECT_FALSE(ParseTimeList("click", times));
  std::string many;
  // Descending input shows that sorting comes before the cut to 16 entries: cutting first would
  // keep 20 to 5, not 1 to 16.
  for (int i = 20; i > 0; --i)
    many += std::to_string(i) + "s;";
  EXPECT_TRUE(ParseTimeList(many, times));
  ASSERT_EQ(times.size(), 16u);
  EXPECT_EQ(times.front(), 1);
  EXPECT_EQ(times.back(), 16);
}

TEST(SvgSmil, CompileValuesAndKeyTimes)
{
  TCompiler c;
  auto s = Src(0, "x");
  s.Values = "0;10;20";
  auto a = c.Compile(s);
  EXPECT_EQ(a.KeyTimes, (TVantrelSvgNumberArray{0, 0.5, 1}));
  // Discrete values each hold for an equal share, so the times are i/3; linear ones need the last
  // value at 1 and use i/2.
  s.CalcMode = "discrete";
  a = c.Compile(s);
  ASSERT_EQ(a.KeyTimes.size(), 3u);
  EXPECT_DOUBLE_EQ(a.KeyTimes[1], 1.0 / 3);
  EXPECT_DOUBLE_EQ(a.KeyTimes[2], 2.0 / 3);
  s.CalcMode = "paced";
  // Paced times follow distance: the steps are 10 and 20 of 30 in total, which puts the middle
  // value at 10/30.
  s.Values = "0;10;30";
  a = c.Compile(s);
  ASSERT_EQ(a.KeyTimes.size(), 3u);
  EXPECT_DOUBLE_EQ(a.KeyTimes[1], 1.0 / 3);
  EXPECT_EQ(a.KeyTimes[2], 1);

  bool ok = true;
  s.CalcMode = "linear";
  // In turn: two times for three values, a first time other than 0, and times that decrease.
  for (const char* bad : {"0;0.5", "0.1;0.5;1", "0;0.7;0.5"}) {
    s.KeyTimes = bad;
    c.Compile(s, &ok);
    EXPECT_FALSE(ok) << bad;
  }
  s.KeyTimes = "";
  s.CalcMode = "spline";
  // Three values need two splines, one per interval. Control x values are clamped to 0..1, so 2
  // becomes 1 and -1 becomes 0.
  s.KeySplines = "0 0 1 1; 2 .5 -1 .5";
  a = c.Compile(s, &ok);
  ASSERT_TRUE(ok);
  EXPECT_EQ(a.KeySplines[1].X1, 1);
  EXPECT_EQ(a.KeySplines[1].X2, 0);
  s.KeySplines = "0 0 1 1";
  c.Compile(s, &ok);
  EXPECT_FALSE(ok);

  // from-by, by, to.
  auto fb = Src(0, "x");
  fb.From = "0";
  fb.By = "10";
  a = c.Compile(fb);
  EXPECT_EQ(Firsts(a), (std::vector<double>{0, 10}));
  EXPECT_FALSE(a.Additive);
  fb.From = "3";
  EXPECT_EQ(Firsts(c.Compile(fb)), (std::vector<double>{3, 13}));
  // With by alone the values run from 0 to 10 and the animation is marked additive; with from
  // present they are absolute.
  fb.From = "";
  a = c.Compile(fb);
  EXPECT_EQ(Firsts(a), (std::vector<double>{0, 10}));
  EXPECT_TRUE(a.Additive);
  auto to = Src(0, "x");
  to.To = "10";
  EXPECT_EQ(Firsts(c.Compile(to)), (std::vector<double>{5, 10}));
  // A base with two numbers cannot pair with the single number in to, so the start falls back to
  // 0.
  c.Base = "1 2";
  EXPECT_EQ(Firsts(c.Compile(to)), (std::vector<double>{0, 10}));
  c.Base = "garbage";
  a = c.Compile(to, &ok);
  ASSERT_TRUE(ok);
  EXPECT_EQ(Firsts(a)[1], 10);

  // Transforms: scale to-animations start from 1, translate from 0.
  auto tr = Src(1, "transform");
  tr.Type = "scale";
  tr.To = "2";
  a = c.Compile(tr);
  ASSERT_EQ(a.Values.size(), 2u);
  EXPECT_EQ(a.Values[0].Numbers, (TVantrelSvgNumberArray{1, 1}));
  EXPECT_EQ(a.Values[1].Numbers, (TVantrelSvgNumberArray{2, 2}));
  tr.Type = "translate";
  tr.To = "4deg";
  a = c.Compile(tr);
  EXPECT_EQ(a.Values[0].Numbers, (TVantrelSvgNumberArray{0, 0}));
  EXPECT_EQ(a.Values[1].Unit, "");
  tr.Type = "rotate";
  tr.To = "";
  // The missing rotation centre is filled with zeros, not taken from the preceding value's 5 5.
  tr.Values = "0 5 5; 360";
  a = c.Compile(tr);
  EXPECT_EQ(a.Values[1].Numbers, (TVantrelSvgNumberArray{360, 0, 0}));

  // Kinds: colours, texts, and set is always a text.
  auto col = Src(0, "fill");
  col.Values = "red; #00f";
  EXPECT_EQ(c.Compile(col).ValueKind, savKindColor);
  // "3" is no colour and "red" no number, so the whole list becomes text, which cannot be
  // interpolated and forces discrete mode.
  col.Values = "red; 3";
  a = c.Compile(col);
  EXPECT_EQ(a.ValueKind, savKindText);
  EXPECT_EQ(a.CalcMode, savCalcDiscrete);
  auto st = Src(2, "fill");
  st.To = "red";
  EXPECT_EQ(c.Compile(st).ValueKind, savKindText);
}

TEST(SvgSmil, CompileRejects)
{
  TCompiler c;
  auto base = Src(0, "x");
  base.Values = "0;1";
  // Each change is applied to a fresh copy of a source that compiles, so a rejection comes from
  // that change alone.
  struct Case {
    const char* What;
    std::function<void(TVantrelSvgAnimSource&)> Change;
  } cases[] = {
      {"empty name", [](auto& s) { s.AttributeName = " "; }},
      {"id", [](auto& s) { s.AttributeName = "ID"; }},
      {"event handler", [](auto& s) { s.AttributeName = "onclick"; }},
      {"transform on animate", [](auto& s) { s.AttributeName = "transform"; }},
      {"short dur", [](auto& s) { s.Dur = "0.0005s"; }},
      {"repeatCount 0", [](auto& s) { s.RepeatCount = "0"; }},
      {"repeatDur -1", [](auto& s) { s.RepeatDur = "-1s"; }},
      {"begin click", [](auto& s) { s.Begin = "click"; }},
      {"no values", [](auto& s) { s.Values = ""; }},
      {"from alone",
       [](auto& s) {
         s.Values = "";
         s.From = "1";
       }},
      {"bad transform value",
       [](auto& s) {
         s.Kind = 1;
         s.AttributeName = "transform";
         s.Values = "0; x";
       }},
      {"from-by colours",
       [](auto& s) {
         s.AttributeName = "fill";
         s.Values = "";
         s.From = "red";
         s.By = "blue";
       }},
      {"set without to", [](auto& s) { s.Kind = 2; }},
      {"bad transform type",
       [](auto& s) {
         s.Kind = 1;
         s.AttributeName = "transform";
         s.Type = "matrix";
       }},
  };
  bool ok = false;
  c.Compile(base, &ok);
  ASSERT_TRUE(ok);
  for (const auto& k : cases) {
    auto s = base;
    k.Change(s);
    c.Compile(s, &ok);
    EXPECT_FALSE(ok) << k.What;
  }
  TVantrelSvgAnimation noTarget;
  noTarget.Source = base;
  EXPECT_FALSE(CompileAnimation(c.Set, noTarget));

  // Fallbacks: unreadable dur is indefinite, unreadable repeatCount unset.
  auto s = base;
  s.Dur = "media";
  // Unreadable text leaves the count at 0, meaning unset, whereas an explicit "0" is rejected
  // above.
  s.RepeatCount = "abc";
  auto a = c.Compile(s, &ok);
  ASSERT_TRUE(ok);
  EXPECT_EQ(a.Dur, Inf);
  EXPECT_EQ(a.RepeatCount, 0);
  s.Dur = "";
  s.RepeatDur = "3s";
  EXPECT_EQ(ActiveDuration(c.Compile(s)), 3);

  // The document's number budget.
  c.Set.Budget = 3;
  s = base;
  s.Values = "1 2; 3 4";
  c.Compile(s, &ok);
  EXPECT_FALSE(ok);
  c.Compile(base, &ok);
  EXPECT_FALSE(ok);
}

TEST(SvgSmil, Timing)
{
  TCompiler c;
  auto s = Src(0, "x");
  s.Values = "0;1";
  s.Begin = "1s";
  s.Dur = "2s";
  s.RepeatCount = "2";
  s.Fill = "freeze";
  auto a = c.Compile(s);
  struct Case {
    double T;
    bool Active;
    int64_t Iteration;
    // The active time runs from 1 to 5. At 3.5, 2.5 s have passed, or 1.25 runs: iteration 1,
    // progress 0.25. At 6 the freeze holds the end of iteration 1, not the start of iteration 2.
    double Progress;
  } cases[] = {{0.5, false, 0, 0}, {2, true, 0, 0.5}, {3.5, true, 1, 0.25}, {6, true, 1, 1}};
  for (const auto& k : cases) {
    auto st = AnimationTimingAt(a, k.T);
    EXPECT_EQ(st.Active, k.Active) << k.T;
    if (k.Active) {
      EXPECT_EQ(st.Iteration, k.Iteration) << k.T;
      EXPECT_DOUBLE_EQ(st.Progress, k.Progress) << k.T;
    }
  }
  s.Fill = "";
  EXPECT_FALSE(AnimationTimingAt(c.Compile(s), 6).Active);

  // A later begin restarts the animation.
  s = Src(0, "x");
  s.Values = "0;1";
  // The second begin cuts the first interval to 1 s. At 1.5 progress counts from there, 0.5 / 2 =
  // 0.25; without the restart it would be 0.75.
  s.Begin = "0; 1";
  s.Dur = "2s";
  a = c.Compile(s);
  EXPECT_DOUBLE_EQ(IntervalDuration(a, 0), 1);
  auto st = AnimationTimingAt(a, 1.5);
  EXPECT_TRUE(st.Active);
  EXPECT_DOUBLE_EQ(st.Progress, 0.25);

  // An end stops an indefinite animation; freeze holds its first value.
  s = Src(0, "x");
  s.Values = "0;1";
  s.Dur = "indefinite";
  s.End = "3";
  a = c.Compile(s);
  EXPECT_TRUE(AnimationTimingAt(a, 2.9).Active);
  EXPECT_FALSE(AnimationTimingAt(a, 3).Active);
  s.Fill = "freeze";
  // An indefinite duration has no fraction to advance through, so progress stays at 0 even when
  // frozen.
  st = AnimationTimingAt(c.Compile(s), 10);
  EXPECT_TRUE(st.Active);
  EXPECT_EQ(st.Progress, 0);
  EXPECT_EQ(FindInterval({}, 1), -1);
}

TEST(SvgSmil, ValuesAtATime)
{
  TCompiler c;
  // Runs the whole path, from compile through sampling to formatting; the marker text separates an
  // inactive animation from one that yields an empty string.
  auto text = [&](TVantrelSvgAnimSource s, double t) {
    auto a = c.Compile(s);
    TVantrelSvgAnimValue v;
    return SampleAnimation(a, t, v) ? FormatAnimValue(v, a.ValueKind) : std::string("<inactive>");
  };
  auto lin = Src(0, "x");
  lin.Values = "0;10";
  EXPECT_EQ(text(lin, 0.25), "2.5");
  EXPECT_EQ(text(lin, 1), "<inactive>");
  lin.Fill = "freeze";
  EXPECT_EQ(text(lin, 1), "10");
  auto disc = lin;
  disc.CalcMode = "discrete";
  disc.Fill = "";
  // Two discrete values have key times 0 and 0.5, so the switch happens exactly at 0.5.
  EXPECT_EQ(text(disc, 0.49), "0");
  EXPECT_EQ(text(disc, 0.5), "10");
  auto px = Src(0, "x");
  px.From = "10px";
  px.To = "20px";
  px.Dur = "2s";
  EXPECT_EQ(text(px, 1), "15px");
  auto col = Src(0, "fill");
  col.From = "red";
  col.To = "red";
  EXPECT_EQ(text(col, 0.5), "rgba(255,0,0,1)");
  auto acc = Src(0, "x");
  acc.Values = "0;10";
  acc.RepeatCount = "3";
  acc.Accumulate = "sum";
  // Two finished runs add 2 * 10 and the third is halfway at 5, which gives 25.
  EXPECT_EQ(text(acc, 2.5), "25");
  auto spl = Src(0, "x");
  spl.Values = "0;1";
  spl.CalcMode = "spline";
  spl.KeySplines = "0 0 1 1";
  EXPECT_NEAR(std::stod(text(spl, 0.3)), 0.3, 1e-6); // the bisection stops within 1e-7 of x
  auto st = Src(2, "visibility");
  st.To = "hidden";
  EXPECT_EQ(text(st, 0.5), "hidden");

  EXPECT_NEAR(SolveKeySpline({0.42, 0, 0.58, 1}, 0.5), 0.5, 1e-6);
  EXPECT_LT(SolveKeySpline({0.42, 0, 1, 1}, 0.25), 0.25);
  // Input that is not a number gives 0, and input beyond 1 is held at the curve's end.
  EXPECT_EQ(SolveKeySpline({0, 0, 1, 1}, NAN), 0);
  EXPECT_EQ(SolveKeySpline({0, 0, 1, 1}, 2), 1);

  struct Fmt {
    double X;
    // Expected texts keep at most nine significant digits, switch to an exponent from 1e9 upwards,
    // turn 1e-10 into 0 and clamp huge values to 1E15.
    const char* Want;
  } fmts[] = {{double(0.1f), "0.100000001"},
              {1e-10, "0"},
              {123456789, "123456789"},
              {1234567890, "1.23456789E9"},
              {0.00001, "0.00001"},
              {1.5e-7, "1.5E-7"},
              {1e9, "1E9"},
              {-0.25, "-0.25"},
              {1e300, "1E15"}};
  for (const auto& f : fmts)
    EXPECT_EQ(FormatAnimNumber(f.X), f.Want) << f.X;
}
