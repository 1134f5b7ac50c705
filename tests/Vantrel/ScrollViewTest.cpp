#include "Vantrel/base/Vantrel.ScrollView.h"

#include <cmath>
#include <gtest/gtest.h>

namespace {

TVantrelScrollView MakeView(float viewW, float viewH, float contentW, float contentH)
{
  return TVantrelScrollView::Create(TVantrelPosition::Create(0, 0, viewW, viewH),
                                    TVantrelSizeF::Create(contentW, contentH));
}

} // namespace

TEST(VantrelScrollView, ScrollsInsideTheContentRange)
{
  struct Case {
    float ContentH, ViewH, Start, Delta, Moved, Offset;
  } cases[] = {
      {1000, 300, 0, -40, 0, 0},     // already at the top
      {1000, 300, 0, 800, 700, 700}, // stops at the end of the range
      {1000, 300, 0, 120, 120, 120}, {1000, 300, 700, 40, 0, 700}, {1000, 300, 700, -1000, -700, 0},
      {200, 300, 0, 40, 0, 0},   // content smaller than the box
      {0, 300, 0, 40, 0, 0},     // no content
      {1000, 300, 0, NAN, 0, 0}, // a broken delta leaves the offset valid
  };
  for (const auto& c : cases) {
    auto v = MakeView(100, c.ViewH, 100, c.ContentH);
    v.ScrollByY(c.Start);
    EXPECT_EQ(v.CanScrollY(c.Delta), c.Moved != 0) << c.ContentH << " " << c.Start << " " << c.Delta;
    EXPECT_EQ(v.ScrollByY(c.Delta), c.Moved) << c.ContentH << " " << c.Start << " " << c.Delta;
    EXPECT_EQ(v.ScrollY(), c.Offset);
    EXPECT_EQ(v.MaxScrollY(), std::max(0.0f, c.ContentH - c.ViewH));
  }
}

TEST(VantrelScrollView, HorizontalAxisAndUpdateClamp)
{
  auto v = MakeView(300, 300, 1000, 1000);
  EXPECT_EQ(v.ScrollByX(900), 700);
  EXPECT_EQ(v.ScrollByY(600), 600);
  // The content shrinks: both offsets are pulled back into range.
  v.Update(TVantrelPosition::Create(0, 0, 300, 300), TVantrelSizeF::Create(400, 500));
  EXPECT_EQ(v.ScrollX(), 100);
  EXPECT_EQ(v.ScrollY(), 200);
  // Content width exactly 0: never scrolls horizontally.
  auto empty = MakeView(300, 300, 0, 1000);
  EXPECT_FALSE(empty.CanScrollX(10));
  EXPECT_FALSE(empty.CanScrollX(-10));
  EXPECT_EQ(empty.ScrollByX(10), 0);
}
