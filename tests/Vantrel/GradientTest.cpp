// CSS image values and the gradient parser, with Chromium's CSS.supports as
// the second opinion on which gradient texts are valid.
#include "Vantrel/base/Vantrel.StringId.h"
#include "Vantrel/css/Vantrel.CssImage.h"
#include "Vantrel/css/Vantrel.CssParser.h"
#include "Vantrel/css/Vantrel.CssTokenizer.h"
#include "Vantrel/css/Vantrel.Gradient.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {

// Turns CSS text into image values and checks two things: whether a text is accepted, and which
// fields an accepted gradient carries. Text passes through the CSS parser into ParseImageValue;
// Gradient then narrows the result to gradients, and in both helpers a null pointer means
// rejection. One table of texts drives both the engine's own validity check and the comparison
// with Chromium, so a row added to it has to hold in both.
std::unique_ptr<TVantrelImage> Parse(const std::string& text)
{
  // Nesting folds a function and its arguments into one token, so a lone image value gives a list
  // of exactly one; a text with two values side by side is rejected before it reaches
  // ParseImageValue.
  TVantrelCssTokenList list = TVantrelCssParser::ParseText(text, cpfNest | cpfFilterWhitespace);
  if (list.Count() != 1)
    return nullptr;
  return ParseImageValue(list[0]);
}

std::unique_ptr<TVantrelGradient> Gradient(const std::string& text)
{
  auto img = Parse(text);
  // The gradient is moved out because img, its owner, dies on return. A url, none or a failed
  // parse gives null.
  return img && img->Kind == ikGradient ? std::move(img->Gradient) : nullptr;
}

// Gradient texts, whether they are valid. Shared by the Chromium check.
struct ValidityCase {
  const char* text;
  bool valid;
};
// Neighbouring rows mostly differ by one rule. Two sides must lie on different axes, so "to left
// top" passes and "to left right" fails; a hue method needs a colour space with a hue, so oklch
// passes and srgb fails; a hint such as 30% needs a colour stop on both sides, so two hints in a
// row fail.
const ValidityCase Validity[] = {
    {"linear-gradient(red, blue)", true},
    {"linear-gradient(to right, red, blue)", true},
    {"linear-gradient(to top left, red, blue)", true},
    {"linear-gradient(to left top, red, blue)", true},
    {"linear-gradient(to left right, red, blue)", false},
    {"linear-gradient(to top top, red, blue)", false},
    {"linear-gradient(45deg in oklch longer hue, red, blue)", true},
    {"linear-gradient(in srgb longer hue, red, blue)", false},
    {"linear-gradient(in hsl, to right, red, blue)", false},
    {"linear-gradient(in hsl to right, red, blue)", true},
    {"linear-gradient(0.5turn, red, blue)", true},
    {"linear-gradient(0, red, blue)", true},
    {"linear-gradient(10px, red, blue)", false},
    {"linear-gradient(red)", false},
    {"linear-gradient(to right, red)", false},
    {"linear-gradient(red, 50%)", false},
    {"linear-gradient(red, 30%, blue)", true},
    {"linear-gradient(red, 10%, 20%, blue)", false},
    {"linear-gradient(red 10% 20%, blue)", true},
    {"linear-gradient(red 10% 20% 30%, blue)", false},
    {"linear-gradient(red -10px, blue calc(50% + 10px))", true},
    {"linear-gradient(currentcolor, transparent)", true},
    {"linear-gradient(#f00 0, rgba(0, 0, 255, 0.5) 100%)", true},
    {"linear-gradient()", false},
    {"repeating-linear-gradient(red 0px, blue 10px)", true},
    {"radial-gradient(red, blue)", true},
    {"radial-gradient(50px, red, blue)", true},
    {"radial-gradient(circle 50%, red, blue)", false},
    {"radial-gradient(ellipse 50px, red, blue)", false},
    {"radial-gradient(circle 10px 20px, red, blue)", false},
    {"radial-gradient(10px 20%, red, blue)", true},
    {"radial-gradient(at 10px top, red, blue)", true},
    {"radial-gradient(at top, red, blue)", true},
    {"radial-gradient(circle closest-side at left, red, blue)", true},
    {"radial-gradient(farthest-corner circle, red, blue)", true},
    {"radial-gradient(-10px, red, blue)", false},
    {"radial-gradient(in lab, circle, red, blue)", false},
    {"radial-gradient(in lab circle, red, blue)", true},
    {"repeating-radial-gradient(red, blue 20%)", true},
    {"conic-gradient(from 90deg at 25% 75%, red, blue 50%)", true},
    {"conic-gradient(red 0deg, blue 90deg 180deg)", true},
    {"conic-gradient(red, 10px, blue)", false},
    {"conic-gradient(red 10px, blue)", false},
    {"conic-gradient(from 10%, red, blue)", false},
    {"repeating-conic-gradient(red 0deg, blue 1deg)", true},
    {"linear-gradient(to right red, blue)", false},
    {"linear-gradient(red blue)", false},
};

} // namespace

TEST(VantrelGradient, ImageKinds)
{
  auto none = Parse("NoNe");
  ASSERT_NE(none, nullptr);
  EXPECT_EQ(none->Kind, ikNone);
  EXPECT_TRUE(none->IsEmpty());
  auto url = Parse("url( 'a b.png' )");
  ASSERT_NE(url, nullptr);
  EXPECT_EQ(url->Kind, ikUrl);
  EXPECT_EQ(url->Url, "a b.png");
  // Valid and empty are separate answers: this gives an image object, not null, and the object
  // reports itself empty, as none does.
  auto empty = Parse("url(\"\")");
  ASSERT_NE(empty, nullptr);
  EXPECT_TRUE(empty->IsEmpty());
  EXPECT_EQ(Parse("red"), nullptr);
  EXPECT_EQ(Parse("-webkit-linear-gradient(red, blue)"), nullptr);
  EXPECT_EQ(Parse("image(red)"), nullptr);
  auto g = Parse("linear-gradient(red, blue)");
  ASSERT_NE(g, nullptr);
  EXPECT_FALSE(g->IsEmpty());
}

TEST(VantrelGradient, Validity)
{
  for (const ValidityCase& t : Validity)
    EXPECT_EQ(Gradient(t.text) != nullptr, t.valid) << t.text;
}

TEST(VantrelGradient, ParsedFields)
{
  auto g = Gradient("linear-gradient(red, blue)");
  ASSERT_TRUE(g);
  EXPECT_TRUE(g->IsLinear());
  // With no direction given the gradient runs downwards, which is 180 degrees; a single side such
  // as "to right" is likewise turned into an angle.
  EXPECT_EQ(g->Angle, 180);
  EXPECT_EQ(g->Flags, 0u);
  EXPECT_EQ(g->ColorSpace, 8);
  EXPECT_EQ(Gradient("linear-gradient(to right, red, blue)")->Angle, 90);
  // The order of the two sides does not matter. A corner is kept as flags and Angle stays at its
  // default of 180, because the real angle depends on the proportions of the box.
  for (const char* t : {"linear-gradient(to top left, red, blue)", "linear-gradient(to left top, red, blue)"}) {
    g = Gradient(t);
    EXPECT_EQ(g->Flags, gfLeft | gfTop) << t;
    EXPECT_EQ(g->Angle, 180);
  }
  g = Gradient("linear-gradient(45deg in oklch longer hue, red, blue)");
  EXPECT_EQ(g->Angle, 45);
  EXPECT_EQ(g->ColorSpace, 15);
  EXPECT_EQ(g->HueMethod, 2);
  g = Gradient("linear-gradient(red, 30%, blue)");
  // A hint has its own entry between the two colours, so code that walks Stops must test IsHint
  // before it uses a colour.
  ASSERT_EQ(g->Stops.size(), 3u);
  EXPECT_TRUE(g->Stops[1].IsHint);
  EXPECT_FLOAT_EQ(g->Stops[1].Position.Value(), 30);
  g = Gradient("linear-gradient(red 10% 20%, blue)");
  // A stop with two positions is split into two stops of the same colour: red at 10%, red at 20%,
  // then blue.
  ASSERT_EQ(g->Stops.size(), 3u);
  EXPECT_EQ(g->Stops[1].Color, TVantrelWebColor::Create(255, 0, 0));
  EXPECT_TRUE(Gradient("linear-gradient(currentcolor, blue)")->Stops[0].Color.IsCurrentColor);
  EXPECT_TRUE(Gradient("repeating-linear-gradient(red, blue)")->IsRepeating());

  g = Gradient("radial-gradient(red, blue)");
  // With neither shape nor size the CSS defaults apply, an ellipse to the farthest corner at the
  // centre. One length makes a circle and two lengths make an ellipse, as the next cases show.
  EXPECT_EQ(g->Shape, 2);
  EXPECT_EQ(g->Extent, 3);
  EXPECT_EQ(g->Flags, gfCenterX | gfCenterY);
  g = Gradient("radial-gradient(50px, red, blue)");
  EXPECT_EQ(g->Shape, 1);
  EXPECT_EQ(g->Extent, 0);
  EXPECT_FLOAT_EQ(g->SizeX.Value(), 50);
  // One length fills SizeX alone. SizeY stays a keyword, so it must not be read as a length.
  EXPECT_TRUE(g->SizeY.IsKeyword());
  g = Gradient("radial-gradient(10px 20%, red, blue)");
  EXPECT_EQ(g->Shape, 2);
  g = Gradient("radial-gradient(at 10px top, red, blue)");
  // Each axis has its own flag: the length goes to PositionX, while top is a flag without a
  // length. An axis left out counts as centred.
  EXPECT_EQ(g->Flags, gfLengthX | gfTop);
  EXPECT_FLOAT_EQ(g->PositionX.Value(), 10);
  EXPECT_EQ(Gradient("radial-gradient(at top, red, blue)")->Flags, gfCenterX | gfTop);
  EXPECT_EQ(Gradient("radial-gradient(circle closest-side, red, blue)")->Extent, 2);

  g = Gradient("conic-gradient(from 90deg at 25% 75%, red, blue 50%)");
  EXPECT_TRUE(g->IsConic());
  EXPECT_EQ(g->FromAngle, 90);
  EXPECT_EQ(g->Flags, gfLengthX | gfLengthY);
  ASSERT_EQ(g->Stops.size(), 2u);
  EXPECT_TRUE(g->Stops[1].HasAngle);
  // Percentages in a conic gradient are stored as degrees, 50% of 360 being 180. The first stop
  // has no position, which HasAngle keeps apart from 0deg.
  EXPECT_FLOAT_EQ(g->Stops[1].Angle, 180);
  EXPECT_FALSE(g->Stops[0].HasAngle);
}

// Chromium agrees on every text but two kinds it accepts and the engine does
// not: the vendor-prefixed forms (the engine takes the six standard
// functions only) and gradients of a single colour stop (the engine needs
// two).
TEST(VantrelGradient, ValidityAgreesWithChromium)
{
  MRV_REQUIRE(!mrvtest::FindProgram("chromium").empty(), "chromium");
  std::vector<std::string> texts;
  for (const ValidityCase& t : Validity)
    texts.push_back(t.text);
  texts.push_back("-webkit-linear-gradient(red, blue)");
  std::string input;
  // One property and value per line, parted by a tab; answers are read back in the same order, so
  // a text must contain no line break.
  for (const std::string& t : texts)
    input += "background-image\t" + t + "\n";
  std::string out;
  ASSERT_EQ(
      mrvtest::Run({mrvtest::Python(), mrvtest::SourceDir() + "/tests/Vantrel/chromium_css_supports.py"}, &out, input),
      0);
  std::istringstream lines(out);
  for (const std::string& t : texts) {
    std::string answer;
    ASSERT_TRUE(std::getline(lines, answer)) << t;
    const bool chromium = answer == "1";
    // Departures are recognised by their exact text, so another valid-in-Chromium row with a
    // single stop would have to be named here too.
    const bool departure =
        t.rfind("-webkit-", 0) == 0 || t == "linear-gradient(red)" || t == "linear-gradient(to right, red)";
    if (departure) {
      // Both sides are checked, so the test also fails when a departure disappears.
      EXPECT_TRUE(chromium) << t;
      EXPECT_EQ(Gradient(t), nullptr) << t;
      continue;
    }
    EXPECT_EQ(Gradient(t) != nullptr, chromium) << t;
  }
}
