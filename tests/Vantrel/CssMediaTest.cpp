// Media queries: parsing and three-valued evaluation of the stated edge
// cases against fixed environments, by table. Viewport units resolve
// against the environment's view.
#include "Vantrel/css/Vantrel.MediaQuery.h"

#include "CssDump.h"

#include <gtest/gtest.h>

using csstest::Screen;

namespace {

// The parse result is dereferenced at once, so even an empty or garbled query has to give a list
// and not null.
bool Matches(const std::string& q, const TVantrelMediaFeatures& env)
{
  return EvalMediaQueryList(*ParseMediaQueryText(q), env);
}

} // namespace

// An unknown result counts as no match at the top, and "not" leaves it unknown. That is why
// "(min-width: 50%)" and "not (min-width: 50%)" both expect false, while "not tty" is true: a
// media type that does not match is plainly false.
TEST(CssMedia, Evaluation)
{
  const TVantrelMediaFeatures wide = Screen(1000, 600), narrow = Screen(400, 800), hd = Screen(1600, 900);
  TVantrelMediaFeatures print = wide;
  print.MediaType = 2;
  // Many rows come in pairs that sit on either side of a limit. 40em is 640 px, so a 640 px view
  // matches and a 639 px view does not. A bad query spoils only its own place in a comma list:
  // "(width > 0px), garbage !" still matches through its first part, while "garbage !, print" has
  // nothing left that matches a screen.
  const std::tuple<std::string, TVantrelMediaFeatures, bool> cases[] = {
      {"", wide, true},
      {"screen", wide, true},
      {"print", wide, false},
      {"print", print, true},
      {"all", print, true},
      {"tty", wide, false},
      {"speech", wide, false},
      {"not tty", wide, true},
      {"screeen", wide, false},
      {"not screeen", wide, true},
      {"SCREEN AND (MIN-WIDTH: 600PX)", wide, true},
      {"(min-width: 600px)", wide, true},
      {"(min-width: 600px)", narrow, false},
      {"(max-width: 600px)", narrow, true},
      {"(width: 1000px)", wide, true},
      {"(width: 1000.000001px)", wide, true},
      {"(600px <= width)", wide, true},
      {"(600px <= width)", narrow, false},
      {"(400px < width <= 800px)", narrow, false},
      {"(400px < width <= 1000px)", wide, true},
      {"(1000px > width >= 400px)", narrow, true},
      {"(400px < width > 100px)", wide, false},
      {"(width < = 600px)", narrow, false},
      {"not (width < = 600px)", narrow, false},
      {"(width <= 600px)", narrow, true},
      {"(min-width: 40em)", Screen(640, 100), true},
      {"(min-width: 40em)", Screen(639, 100), false},
      {"(min-width: 50%)", wide, false},
      {"not (min-width: 50%)", wide, false},
      {"(min-orientation: portrait)", narrow, false},
      {"(orientation: portrait)", narrow, true},
      {"(orientation: portrait)", Screen(500, 500), true},
      {"(orientation: landscape)", wide, true},
      {"(hover)", wide, true},
      {"(pointer: fine)", wide, true},
      {"(pointer: coarse)", wide, false},
      {"(prefers-reduced-motion)", wide, false},
      {"(prefers-reduced-motion: no-preference)", wide, true},
      {"(prefers-color-scheme: dark)", Screen(10, 10, true), true},
      {"(prefers-color-scheme: dark)", wide, false},
      {"(prefers-color-scheme: light)", wide, true},
      {"(color)", wide, true},
      {"(monochrome)", wide, false},
      {"(min-color: 8)", wide, true},
      {"(aspect-ratio: 16/9)", hd, true},
      {"(aspect-ratio: 16 / 9)", hd, true},
      {"(min-aspect-ratio: 1/1)", narrow, false},
      {"(aspect-ratio > 1000000)", Screen(10, 0), true},
      {"(aspect-ratio: 1/0)", wide, false},
      {"(resolution: 2dppx)", wide, false},
      {"(resolution: 96dpi)", wide, true},
      {"(min-resolution: 1x)", wide, true},
      {"(max-resolution: infinite)", wide, true},
      {"(foo: 1) or (width > 0px)", wide, true},
      {"not (foo: 1)", wide, false},
      {"(foo: 1)", wide, false},
      {"(width > 100px) and (height > 100px) or (color)", wide, false},
      {"screen and (color) or (hover)", wide, false},
      {"only (width > 0px)", wide, false},
      {"only screen", wide, true},
      {"screen and", wide, false},
      {"(width > 0px), garbage !", wide, true},
      {"garbage !, print", wide, false},
      {"(min-width: 0)", wide, true},
      {"(min-width: 10)", wide, false},
      {"(width: 1000px) and ((height: 600px) or (height: 1px))", wide, true},
      {"not ((height: 600px) and (width: 1px))", wide, true},
      {"(a) and (b)", wide, false},
      {"((width > 1px))", wide, true},
      {"f(x) or (width > 1px)", wide, true},
      {"(width > 1px) )", wide, false},
      {"(\"bad\n)", wide, false},
      {"layer", wide, false},
      {"(device-width: 1000px)", wide, true},
      {"(-webkit-min-device-pixel-ratio: 2)", wide, false},
      // Viewport units take the view's size.
      {"(min-width: 50vw)", wide, true},
      {"(width >= 100vw)", wide, true},
      {"(width > 100vw)", wide, false},
      {"(min-width: 50vh)", narrow, true},
      {"(max-width: 50vh)", narrow, true},
      {"(min-width: 180vmin)", wide, false},
      {"(min-width: 99vmax)", wide, true},
      {"(50vw < width < 150vw)", wide, true},
      // A quarter-millimetre is 96 / 101.6 px: 1058Q is 999.7 px, 1059q 1000.6.
      {"(min-width: 1058Q)", wide, true},
      {"(min-width: 1059q)", wide, false},
  };
  // All rows share one assertion, so the message carries the query and the view size to show which
  // row failed.
  for (const auto& [q, env, want] : cases)
    EXPECT_EQ(Matches(q, env), want) << q << " at " << env.Width << "x" << env.Height;

  // (min-width: 50vw) in a 1000 px view is 500 px, not 50 px; one parse
  // follows the view as it changes.
  auto q = ParseMediaQueryText("(min-width: 50vw)");
  EXPECT_TRUE(EvalMediaQueryList(*q, Screen(1000, 10)));
  auto max = ParseMediaQueryText("(max-width: 200vw)");
  EXPECT_TRUE(EvalMediaQueryList(*max, Screen(1000, 10))); // read as 200 px this would fail
  auto between = ParseMediaQueryText("(min-width: 60vw)");
  // The same parsed list is evaluated twice: 60vw is 60 px in the first view and 600 px in the
  // second, below the view width both times.
  EXPECT_TRUE(EvalMediaQueryList(*between, Screen(100, 10)));
  EXPECT_TRUE(EvalMediaQueryList(*between, Screen(1000, 10)));
  // em and rem stay 16 px whatever the view.
  EXPECT_TRUE(Matches("(min-width: 2em)", Screen(32, 10)));
  // 2rem is 32 px, one more than this view has.
  EXPECT_FALSE(Matches("(min-width: 2rem)", Screen(31, 10)));
}

TEST(CssMedia, StructureAndListList)
{
  // The unreadable third query keeps its place in the list as one that matches nothing, so the
  // count stays three and the others keep their index.
  auto list = ParseMediaQueryText("screen, not print and (color), garbage !");
  ASSERT_EQ(list->Queries.size(), 3u);
  EXPECT_EQ(list->Queries[0]->MediaType, 3);
  EXPECT_FALSE(list->Queries[0]->Not);
  EXPECT_TRUE(list->Queries[1]->Not);
  EXPECT_EQ(list->Queries[1]->MediaType, 2);
  ASSERT_TRUE(list->Queries[1]->Condition);
  EXPECT_TRUE(list->Queries[2]->Not); // not all
  EXPECT_EQ(list->Queries[2]->MediaType, 1);
  EXPECT_FALSE(list->Queries[2]->Condition);

  auto feature = ParseMediaQueryText("(100px < width <= 200px)");
  // f refers into the parsed list, so feature has to stay in scope while f is used.
  const auto& f = *feature->Queries[0]->Condition->Items[0]->Feature;
  EXPECT_EQ(f.Name, "width");
  // Operators of one character are stored as their character code, 60 being "<", while 1 stands
  // for "<=". In the two-sided form, Op and Value belong to the comparison left of the name, and
  // Op2 and Value2 to the one on its right.
  EXPECT_EQ(f.Op, 60);
  EXPECT_EQ(f.Op2, 1);
  EXPECT_EQ(f.Value, 100);
  EXPECT_EQ(f.Value2, 200);
  auto flipped = ParseMediaQueryText("(600px <= width)");
  // With a single value on the left, the comparison is turned round so that the feature comes
  // first: 600px <= width is kept as width >= 600px, whose code is 2.
  EXPECT_EQ(flipped->Queries[0]->Condition->Items[0]->Feature->Op, 2);

  TVantrelMediaQueryListList ll;
  ll.Add(ParseMediaQueryText("screen"));
  ll.Add(ParseMediaQueryText("(min-width: 500px)"));
  // Evaluate returns whether the active state changed, not the state itself, and a new object
  // starts inactive. At 800 px both lists match, so the state changes to active; 900 px changes
  // nothing and gives false; 300 px fails the 500 px minimum, so the state changes back and the
  // call gives true again.
  EXPECT_FALSE(ll.IsActive());
  EXPECT_TRUE(ll.Evaluate(Screen(800, 600)));
  EXPECT_TRUE(ll.IsActive());
  EXPECT_FALSE(ll.Evaluate(Screen(900, 600)));
  EXPECT_TRUE(ll.Evaluate(Screen(300, 600)));
  EXPECT_FALSE(ll.IsActive());

  // Deep and long inputs end in bounded time.
  std::string deep = std::string(5000, '(') + "width > 1px" + std::string(5000, ')');
  // In a 10 px view the inner test, width > 1px, would be true, so a false result shows that the
  // nesting limit took effect.
  EXPECT_FALSE(Matches(deep, Screen(10, 10))); // cut at 256 levels: unknown
  std::string many;
  // The terms run from width > 0px to width > 19999px. In a 10 px view the first ten hold and
  // width > 10px fails, so the whole chain is false.
  for (int i = 0; i < 20000; ++i)
    many += "(width > " + std::to_string(i) + "px) and ";
  many += "(color)";
  EXPECT_FALSE(Matches(many, Screen(10, 10)));
}
