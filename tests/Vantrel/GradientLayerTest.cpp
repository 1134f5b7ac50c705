// Colour points and gradient geometry of the gradient layers.
#include "Vantrel/Vantrel.GradientLayer.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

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
  const float want[] = {-0.4f, 0.2f, 0.2f, 0.8f, 0.8f, 1.4f};
  ASSERT_EQ(pts.size(), 6u);
  for (size_t i = 0; i < 6; ++i)
    EXPECT_NEAR(pts[i].Offset, want[i], 1e-6) << i;
  EXPECT_EQ(pts[0].Color, Red);
  EXPECT_EQ(pts[5].Color, Blue);

  // Shorter than a hundredth of a pixel: one averaged colour.
  pts = {P(0, Red), P(0.00001f, Blue)};
  ExpandRepeating(pts, 100);
  ASSERT_EQ(pts.size(), 2u);
  EXPECT_EQ(pts[0].Color, TVantrelWebColor::Create(128, 0, 128, 255));
  EXPECT_EQ(pts[1].Offset, 1);

  // Conic layers pass no length: one degree still repeats.
  pts = {P(0, Red), P(1 / 360.0f, Blue)};
  ExpandRepeating(pts, 0);
  EXPECT_GT(pts.size(), 700u);
  EXPECT_LE(pts.size(), 1048576u);
  // The copy count is capped.
  pts = {P(0, Red), P(1e-6f, Blue)};
  ExpandRepeating(pts, 1e9f);
  EXPECT_LE(pts.size(), 1048576u);
}

TEST(VantrelGradientLayer, TransparentPointsTakeNeighbourColours)
{
  TVantrelLinearGradientLayer l;
  l.Points = {P(0, TVantrelWebColor::Transparent()), P(1, Blue)};
  l.FixTransparentPoints();
  EXPECT_EQ(l.Points[0].Color, TVantrelWebColor::Create(0, 0, 255, 0));
  l.Points = {P(0, Red), P(0.5f, TVantrelWebColor::Transparent()), P(1, Blue)};
  l.FixTransparentPoints();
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
  EXPECT_NEAR(PointDistance(s, e), std::fabs(200 * std::sin(120 * M_PI / 180)) + std::fabs(100 * std::cos(120 * M_PI / 180)), 1e-3);

  auto r = TVantrelPosition::Create(0, 0, 100, 50);
  TVantrelPointF far = FindBoxCorner({10, 10}, r, true), close = FindBoxCorner({10, 10}, r, false);
  EXPECT_EQ(far.x, 90);
  EXPECT_EQ(far.y, 40);
  EXPECT_EQ(close.x, -10);
  TVantrelSizeF radii = EllipseRadiiThroughPoint({3, 4}, 1);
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
