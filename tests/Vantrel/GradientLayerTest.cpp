// Colour points and gradient geometry of the gradient layers.
#include "Vantrel/canvas/Vantrel.GradientLayer.h"
#include "Vantrel/css/Vantrel.CssParser.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

namespace {

// Checks how gradient stops become colour points and where the gradient's line, centre and radii
// land in a box. The first tests call the geometry and point helpers directly with hand-made
// points. The later ones run CSS text through the parser, build a linear, radial or conic layer
// for a box and read its fields. Offsets are fractions of the gradient line, or of a full turn for
// conic layers, so 0 and 1 are its ends and repeating gradients may reach beyond them.
const TVantrelWebColor Red = TVantrelWebColor::Create(255, 0, 0);
const TVantrelWebColor Blue = TVantrelWebColor::Create(0, 0, 255);

TVantrelColorPoint P(float offset, const TVantrelWebColor& c)
{
  return TVantrelColorPoint::Init(offset, c);
}

} // namespace

TEST(VantrelGradientLayer, RepeatingExpandsOverTheLine)
{
  TVantrelColorPoints pts = {P(0.2f, Red), P(0.8f, Blue)};
  ExpandRepeating(pts, 100);
  // The pair spans 0.6, so copies shifted by -0.6, 0 and 0.6 are needed to cover 0 to 1.
  // Neighbouring copies share an offset (0.2 and 0.8), which gives the hard edge between blue and
  // the next red.
  const float want[] = {-0.4f, 0.2f, 0.2f, 0.8f, 0.8f, 1.4f};
  ASSERT_EQ(pts.size(), 6u);
  for (size_t i = 0; i < 6; ++i)
    EXPECT_NEAR(pts[i].Offset, want[i], 1e-6) << i;
  EXPECT_EQ(pts[0].Color, Red);
  EXPECT_EQ(pts[5].Color, Blue);

  // Shorter than a hundredth of a pixel: one averaged colour.
  pts = {P(0, Red), P(0.00001f, Blue)};
  // The span is 0.00001 * 100 = 0.001 pixel. Red and blue average to 127.5 per channel, which is
  // expected as 128.
  ExpandRepeating(pts, 100);
  ASSERT_EQ(pts.size(), 2u);
  EXPECT_EQ(pts[0].Color, TVantrelWebColor::Create(128, 0, 128, 255));
  EXPECT_EQ(pts[1].Offset, 1);

  // Conic layers pass no length: one degree still repeats.
  pts = {P(0, Red), P(1 / 360.0f, Blue)};
  ExpandRepeating(pts, 0);
  // A period of 1/360 takes about 360 copies of two points, roughly 720. Treating length 0 as a
  // very short line would average them down to two points instead.
  EXPECT_GT(pts.size(), 700u);
  EXPECT_LE(pts.size(), 1048576u);
  // The copy count is capped.
  pts = {P(0, Red), P(1e-6f, Blue)};
  // The span is 1e-6 * 1e9 = 1000 pixels, so averaging does not step in. Covering the line would
  // take a million copies, two million points, so the limit has to act.
  ExpandRepeating(pts, 1e9f);
  EXPECT_LE(pts.size(), 1048576u);
}

TEST(VantrelGradientLayer, TransparentPointsTakeNeighbourColours)
{
  TVantrelLinearGradientLayer l;
  l.Points = {P(0, TVantrelWebColor::Transparent()), P(1, Blue)};
  l.FixTransparentPoints();
  // Only the alpha stays 0. Fading from transparent black instead would darken the blend on the
  // way to blue.
  EXPECT_EQ(l.Points[0].Color, TVantrelWebColor::Create(0, 0, 255, 0));
  l.Points = {P(0, Red), P(0.5f, TVantrelWebColor::Transparent()), P(1, Blue)};
  l.FixTransparentPoints();
  // A transparent point between two colours splits in two at the same offset, one for each side,
  // so both fades keep their own hue.
  ASSERT_EQ(l.Points.size(), 4u);
  EXPECT_EQ(l.Points[1].Color, TVantrelWebColor::Create(255, 0, 0, 0));
  EXPECT_EQ(l.Points[2].Color, TVantrelWebColor::Create(0, 0, 255, 0));
  EXPECT_EQ(l.Points[1].Offset, 0.5f);
  EXPECT_EQ(l.Points[2].Offset, 0.5f);
}

TEST(VantrelGradientLayer, LinesCornersAndRadii)
{
  TVantrelPointF s, e;
  GradientLineForAngle(0, {100, 50}, s, e);
  // y grows downwards, so angle 0 starts at the bottom edge and ends at the top.
  EXPECT_EQ(s.y, 50);
  EXPECT_EQ(e.y, 0);
  GradientLineForAngle(45, {100, 100}, s, e);
  EXPECT_NEAR(s.x, 0, 1e-4);
  EXPECT_NEAR(s.y, 100, 1e-4);
  EXPECT_NEAR(e.x, 100, 1e-4);
  EXPECT_NEAR(e.y, 0, 1e-4);
  GradientLineForAngle(-90, {100, 100}, s, e); // 270
  EXPECT_EQ(s.x, 100);
  EXPECT_EQ(e.x, 0);
  GradientLineForAngle(120, {200, 100}, s, e);
  EXPECT_NEAR(PointDistance(s, e),
              std::fabs(200 * std::sin(120 * M_PI / 180)) + std::fabs(100 * std::cos(120 * M_PI / 180)), 1e-3);

  auto r = TVantrelPosition::Create(0, 0, 100, 50);
  TVantrelPointF far = FindBoxCorner({10, 10}, r, true), close = FindBoxCorner({10, 10}, r, false);
  // The result is the vector from the point to the corner, not the corner itself: (100, 50) - (10,
  // 10) = (90, 40).
  EXPECT_EQ(far.x, 90);
  EXPECT_EQ(far.y, 40);
  EXPECT_EQ(close.x, -10);
  TVantrelSizeF radii = EllipseRadiiThroughPoint({3, 4}, 1);
  // With aspect 1 the ellipse is a circle, so both radii are the distance sqrt(9 + 16) = 5.
  EXPECT_FLOAT_EQ(radii.width, 5);
  EXPECT_FLOAT_EQ(radii.height, 5);
  radii = EllipseRadiiThroughPoint({3, 4}, NAN);
  EXPECT_EQ(radii.width, 0);
  EXPECT_EQ(GradientAspectRatio(0.001f, 5), 1);
  EXPECT_EQ(GradientAspectRatio(10, 5), 2);

  // Sampling takes the colour at the start of each step.
  TVantrelColorPoints pts = {P(0, Red), P(1, Blue)};
  EXPECT_EQ(SampleColorPoints(pts, 0.25f), TVantrelWebColor::Create(191, 0, 64));
  EXPECT_EQ(SampleColorPoints(pts, 0.5f), TVantrelWebColor::Create(128, 0, 128)); // 127.5 to even
}

namespace {

// Gives null unless the text parses to exactly one token. The token list dies on return, so the
// gradient must not depend on it.
std::unique_ptr<TVantrelGradient> G(const std::string& text)
{
  TVantrelCssTokenList list = TVantrelCssParser::ParseText(text, cpfNest | cpfFilterWhitespace);
  return list.Count() == 1 ? ParseGradient(list[0]) : nullptr;
}

// Writes each point as offset:RRGGBBAA, so one string comparison covers count, order, position and
// colour. Four significant digits hide float rounding.
std::string Offsets(const TVantrelColorPoints& pts)
{
  std::string s;
  for (const auto& p : pts) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%s%.4g:%02X%02X%02X%02X", s.empty() ? "" : " ", p.Offset, p.Color.r, p.Color.g,
                  p.Color.b, p.Color.a);
    s += buf;
  }
  return s;
}

// The origin is off zero so that a layer which forgets to add the box position fails the geometry
// checks.
const TVantrelPosition Box = TVantrelPosition::Create(10, 20, 100, 50);

} // namespace

TEST(VantrelGradientLayer, StopsResolveToPoints)
{
  // Stops inside the line gain end points at 0 and 1. A stop placed before its predecessor moves
  // up to it, as with blue 20% after red 50%, and one without a position is spaced evenly, so lime
  // falls at 0.9 / 2 = 0.45.
  struct {
    const char* text;
    const char* points;
  } cases[] = {
      {"linear-gradient(red, blue)", "0:FF0000FF 1:0000FFFF"},
      {"linear-gradient(red 20%, blue 80%)", "0:FF0000FF 0.2:FF0000FF 0.8:0000FFFF 1:0000FFFF"},
      {"repeating-linear-gradient(red 20%, blue 80%)",
       "-0.4:FF0000FF 0.2:0000FFFF 0.2:FF0000FF 0.8:0000FFFF 0.8:FF0000FF 1.4:0000FFFF"},
      {"linear-gradient(red 50%, blue 20%)", "0:FF0000FF 0.5:FF0000FF 0.5:0000FFFF 1:0000FFFF"},
      {"linear-gradient(red, lime, blue 90%)", "0:FF0000FF 0.45:00FF00FF 0.9:0000FFFF 1:0000FFFF"},
      {"linear-gradient(transparent, blue)", "0:0000FF00 1:0000FFFF"},
      {"linear-gradient(red, transparent, blue)", "0:FF0000FF 0.5:FF000000 0.5:0000FF00 1:0000FFFF"},
      {"linear-gradient(currentcolor, blue)", "0:010203FF 1:0000FFFF"},
      {"linear-gradient(red 25px, blue 50px)", "0:FF0000FF 0.5:FF0000FF 1:0000FFFF"}, // 50 px line (angle 180)
      {"repeating-linear-gradient(red 0px, blue 0.0001px)", "0:800080FF 1:800080FF"},
  };
  for (auto& t : cases) {
    auto g = G(t.text);
    ASSERT_TRUE(g) << t.text;
    auto l = BuildLinearGradientLayer(*g, Box, TVantrelWebColor::Create(1, 2, 3));
    ASSERT_TRUE(l) << t.text;
    EXPECT_EQ(Offsets(l->Points), t.points) << t.text;
  }
  // Hints: kept on their point and clamped to its interval.
  auto l = BuildLinearGradientLayer(*G("linear-gradient(red, 10%, blue)"), Box, TVantrelWebColor::Black());
  ASSERT_TRUE(l);
  EXPECT_TRUE(l->Points[0].HasHint);
  EXPECT_FLOAT_EQ(l->Points[0].Hint, 0.1f);
  l = BuildLinearGradientLayer(*G("linear-gradient(red 20%, 5%, blue)"), Box, TVantrelWebColor::Black());
  // The 5% hint lies before red's 20% and is raised to 0.2. It sits on point 1 because point 0 is
  // the red added at the start.
  EXPECT_FLOAT_EQ(l->Points[1].Hint, 0.2f);
  // Families do not mix.
  EXPECT_FALSE(BuildRadialGradientLayer(*G("linear-gradient(red, blue)"), Box, TVantrelWebColor::Black()));
  TVantrelLinearGradientLayer bad;
  EXPECT_FALSE(ResolveStops(bad, 10, 0, {}, TVantrelWebColor::Black()));
}

TEST(VantrelGradientLayer, Geometry)
{
  auto l = BuildLinearGradientLayer(*G("linear-gradient(0deg, red, blue)"), Box, TVantrelWebColor::Black());
  EXPECT_EQ(l->StartPoint.x, 10);
  EXPECT_EQ(l->StartPoint.y, 70);
  EXPECT_EQ(l->EndPoint.y, 20);
  l = BuildLinearGradientLayer(*G("linear-gradient(to top right, red, blue)"), TVantrelPosition::Create(0, 0, 200, 100),
                               TVantrelWebColor::Black());
  // Measured clockwise from straight up. A corner keyword does not follow the diagonal, which
  // would be 63.43 degrees here; the line is turned to atan(100 / 200) = 26.57 so that the middle
  // colour runs through the other two corners.
  const double angle = std::atan2(l->EndPoint.x - l->StartPoint.x, l->StartPoint.y - l->EndPoint.y) * 180 / M_PI;
  EXPECT_NEAR(angle, 26.57, 0.01);

  auto r = BuildRadialGradientLayer(*G("radial-gradient(circle closest-side at left, red, blue)"), Box,
                                    TVantrelWebColor::Black());
  ASSERT_TRUE(r);
  // The centre lies on the left edge, so the closest side is 0 away and the radius is raised to a
  // small positive value.
  EXPECT_FLOAT_EQ(r->RadiusX, 0.01f);
  EXPECT_FLOAT_EQ(r->Center.x, 10);
  EXPECT_FLOAT_EQ(r->Center.y, 45);
  r = BuildRadialGradientLayer(*G("radial-gradient(red, blue)"), Box, TVantrelWebColor::Black());
  // Farthest corner of an ellipse with the box's aspect: through the corner.
  EXPECT_NEAR(r->RadiusX / r->RadiusY, 2, 1e-4);
  EXPECT_NEAR(std::pow(50 / r->RadiusX, 2) + std::pow(25 / r->RadiusY, 2), 1, 1e-4);
  r = BuildRadialGradientLayer(*G("radial-gradient(farthest-side at 10px 20%, red, blue)"), Box,
                               TVantrelWebColor::Black());
  EXPECT_FLOAT_EQ(r->Center.x, 20);
  EXPECT_FLOAT_EQ(r->Center.y, 30);
  // The centre is at x 20, y 30, so the far sides are 110 - 20 = 90 and 70 - 30 = 40 away.
  EXPECT_FLOAT_EQ(r->RadiusX, 90);
  EXPECT_FLOAT_EQ(r->RadiusY, 40);
  r = BuildRadialGradientLayer(*G("radial-gradient(30px, red, blue)"), Box, TVantrelWebColor::Black());
  EXPECT_FLOAT_EQ(r->RadiusX, 30);
  EXPECT_FLOAT_EQ(r->RadiusY, 30);

  auto c = BuildConicGradientLayer(*G("conic-gradient(from 90deg at 25% 75%, red, blue 50%)"), Box,
                                   TVantrelWebColor::Black());
  ASSERT_TRUE(c);
  EXPECT_FLOAT_EQ(c->StartAngle, 90);
  EXPECT_FLOAT_EQ(c->Center.x, 35);
  EXPECT_FLOAT_EQ(c->Center.y, 57.5f);
  // The start angle is kept apart and does not shift the offsets.
  EXPECT_EQ(Offsets(c->Points), "0:FF0000FF 0.5:0000FFFF 1:0000FFFF");
  c = BuildConicGradientLayer(*G("repeating-conic-gradient(red 0deg, blue 1deg)"), Box, TVantrelWebColor::Black());
  EXPECT_GT(c->Points.size(), 700u);
}
