// Flex layout: the resolution of flexible lengths on a line, flex factors
// and gaps, and whole containers laid out from HTML (lines, order,
// directions, justification, auto margins, cross alignment, baselines).
#include "LayoutDocSupport.h"

#include "Vantrel/layout/Vantrel.FlexItem.h"
#include "Vantrel/layout/Vantrel.RenderFlex.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace doctest;

namespace {

// Filled from brace lists, so the order of the fields matters: {200, 0, 1} is a base of 200, no
// growth and a shrink factor of 1. Omitted values mean a shrink factor of 1 and no maximum.
struct TItemSpec {
  float Base;
  float Grow;
  float Shrink = 1;
  float Max = -1; // unset when negative
};

// A line of items without boxes; the resolved margin-box main sizes.
std::vector<float> Resolve(const std::vector<TItemSpec>& specs, float available)
{
  TVantrelFlexLine line(false, false);
  // Sets up by hand what the line needs before it can resolve: base and target sizes, scaled
  // factors and the used length. The items have no box behind them, so only the arithmetic is
  // tested.
  for (const auto& s : specs) {
    auto item = std::make_unique<TVantrelFlexItemRow>(nullptr);
    item->BaseSize = item->TargetSize = s.Base;
    // The second argument is the result for an unusable factor and is already in thousandths: a
    // bad grow factor becomes 0 and a bad shrink factor becomes 1000, which stands for 1.
    item->GrowFactor = ScaleFlexFactor(s.Grow, 0);
    item->ShrinkFactor = ScaleFlexFactor(s.Shrink, 1000);
    // Shrinking is weighted by the base size, so the larger of two items with equal factors gives
    // up more. The product is formed in double because scaled factors can be very large.
    item->ScaledShrink = static_cast<double>(item->ShrinkFactor) * s.Base;
    // Zero is a valid maximum, so only a negative value leaves the limit unset.
    if (s.Max >= 0)
      item->MaxSize.Assign(s.Max);
    // The line has to know the sum of the base sizes. For three items of 50 in 400 that is 150,
    // which leaves 250 to share.
    line.UsedMain += s.Base;
    line.Items.push_back(std::move(item));
  }
  // Results are written to each item's TargetSize, which is read back in item order.
  line.ResolveFlexibleLengths(available);
  std::vector<float> sizes;
  for (const auto& i : line.Items)
    sizes.push_back(i->TargetSize);
  return sizes;
}

// Lays out a body with a small style sheet: class f makes a flex container, and its child divs do
// not shrink. The widths given in the cases therefore hold even when the container is too narrow.
struct TLaidOut : TLaidOutBody {
  explicit TLaidOut(const std::string& body) : TLaidOutBody(".f{display:flex} .f>div{flex-shrink:0}", body) {}
};

// Compares margin boxes, so an auto margin shows up as extra width or height. Only the ids listed
// are checked, each within 0.001.
void ExpectRects(const TLaidOut& d, const std::vector<std::pair<const char*, TVantrelPosition>>& want,
                 const std::string& what)
{
  for (const auto& [id, r] : want) {
    const TVantrelPosition got = d.Margin(id);
    EXPECT_NEAR(got.x, r.x, 1e-3) << what << " #" << id;
    EXPECT_NEAR(got.y, r.y, 1e-3) << what << " #" << id;
    EXPECT_NEAR(got.width, r.width, 1e-3) << what << " #" << id;
    EXPECT_NEAR(got.height, r.height, 1e-3) << what << " #" << id;
  }
}

TVantrelPosition R(float x, float y, float w, float h)
{
  return TVantrelPosition::Create(x, y, w, h);
}

} // namespace

// Each case gives the items, the available length and the sizes expected after growing or
// shrinking. They cover proportional sharing, limits, factors below 1 and invalid factors.
TEST(VantrelFlexLine, ResolvesFlexibleLengths)
{
  struct TCase {
    const char* Name;
    std::vector<TItemSpec> Items;
    float Available;
    std::vector<float> Want;
  };
  // For "shrink by base" the items exceed 240 by 60; weights of 200 to 100 split that into 40 and
  // 20, giving 160 and 80. For "max freezes" an even split would be 150 each, but the first stops
  // at 50 and the second takes the other 250. For "huge factors" each factor ends up at the same
  // limit of 10^12, hence three equal parts.
  const std::vector<TCase> cases = {
      {"grow 1 2 1", {{50, 1}, {50, 2}, {50, 1}}, 400, {112.5f, 175, 112.5f}},
      // The factors add up to 0.5: half of the free 300 px is shared.
      {"grow 0.2 0.3", {{50, 0.2f}, {50, 0.3f}}, 400, {110, 140}},
      {"max freezes", {{0, 1, 1, 50}, {0, 1}}, 300, {50, 250}},
      {"inflexible", {{50, 0}, {50, 0}}, 400, {50, 50}},
      {"shrink by base", {{200, 0, 1}, {100, 0, 1}}, 240, {160, 80}},
      {"negative shrink acts as 1", {{200, 0, -3}, {200, 0, 1}}, 300, {150, 150}},
      {"negative grow acts as 0", {{50, -2}, {50, 1}}, 300, {50, 250}},
      // Factors near the clamp: summed in 64 bits, shared evenly.
      {"huge factors", {{0, 1e9f}, {0, 1e9f}, {0, 3e30f}}, 300, {100, 100, 100}},
  };
  for (const auto& c : cases) {
    const std::vector<float> got = Resolve(c.Items, c.Available);
    // The sizes must match in number before the loop indexes both lists.
    ASSERT_EQ(got.size(), c.Want.size()) << c.Name;
    for (size_t i = 0; i < got.size(); ++i)
      EXPECT_NEAR(got[i], c.Want[i], 1e-3) << c.Name << " item " << i;
  }
}

TEST(VantrelFlexLine, FactorsAndGaps)
{
  // Factors are kept as whole thousandths, so 0.2 becomes 200 and 1.5 becomes 1500.
  EXPECT_EQ(ScaleFlexFactor(1, 0), 1000);
  EXPECT_EQ(ScaleFlexFactor(0.2f, 0), 200);
  EXPECT_EQ(ScaleFlexFactor(1.5f, 0), 1500);
  // A negative or NaN factor returns the second argument as it is, without scaling it, and an
  // enormous one stops at 10^12.
  EXPECT_EQ(ScaleFlexFactor(-1, 1000), 1000);
  EXPECT_EQ(ScaleFlexFactor(1e30f, 0), int64_t{1000000000000});
  EXPECT_EQ(ScaleFlexFactor(std::nanf(""), 7), 7);

  // Keyword and negative gaps count as 0. A percentage needs a definite reference: 10% of 300
  // gives 30, but the same gap with an indefinite reference gives 0.
  struct TGap {
    TVantrelCssLength Gap;
    float Reference;
    bool Definite;
    float Want;
  } gaps[] = {
      {TVantrelCssLength::CreateKeyword(0), 300, true, 0},
      {TVantrelCssLength::Create(-5, cssUnitsPx), 300, true, 0},
      {TVantrelCssLength::Create(12, cssUnitsPx), 300, true, 12},
      {TVantrelCssLength::Create(10, cssUnitsPercentage), 300, true, 30},
      {TVantrelCssLength::Create(10, cssUnitsPercentage), 300, false, 0},
  };
  for (const auto& g : gaps)
    EXPECT_FLOAT_EQ(ResolveGapValue(g.Gap, g.Reference, g.Definite), g.Want) << g.Want;
}

// Runs whole containers from HTML through layout and compares the resulting positions, unlike the
// tests above, which call the line and the helper functions directly.
TEST(VantrelFlexLayout, ItemBoxes)
{
  struct TCase {
    const char* Name;
    const char* Html;
    // Only the boxes that show the effect are listed, so a case may leave out items.
    std::vector<std::pair<const char*, TVantrelPosition>> Want;
  };
  // Three items of 100 fill 300 exactly and stay on one line; a gap of 1 makes 302, so c wraps to
  // y 10 + 5 = 15. Centring 140 in 100 starts at (100 - 140) / 2 = -20, and a lone space-around
  // item at (100 - 10) / 2 = 45. An auto margin takes all 80 px of free space, so b's margin box
  // is 90 wide. In wrap-reverse the first line sits at the bottom, at 100 - 10 = 90, and the next
  // at 70. Two block br elements in a row end the line only once.
  const std::vector<TCase> cases = {
      {"grow 1 2 1",
       "<div class=f style='width:400px'><div id=a style='width:50px;height:10px;flex-grow:1'></div>"
       "<div id=b style='width:50px;height:10px;flex-grow:2'></div>"
       "<div id=c style='width:50px;height:10px;flex-grow:1'></div></div>",
       {{"a", R(0, 0, 112.5f, 10)}, {"b", R(112.5f, 0, 175, 10)}, {"c", R(287.5f, 0, 112.5f, 10)}}},
      {"wrap fits exactly",
       "<div class=f style='width:300px;flex-wrap:wrap'><div id=a style='width:100px;height:10px'></div>"
       "<div id=b style='width:100px;height:10px'></div><div id=c style='width:100px;height:10px'></div></div>",
       {{"a", R(0, 0, 100, 10)}, {"c", R(200, 0, 100, 10)}}},
      {"wrap with a gap",
       "<div class=f style='width:300px;flex-wrap:wrap;column-gap:1px;row-gap:5px'>"
       "<div id=a style='width:100px;height:10px'></div><div id=b style='width:100px;height:10px'></div>"
       "<div id=c style='width:100px;height:10px'></div></div>",
       {{"b", R(101, 0, 100, 10)}, {"c", R(0, 15, 100, 10)}}},
      {"order",
       "<div class=f><div id=a style='order:2;width:10px;height:5px'></div>"
       "<div id=b style='order:1;width:20px;height:5px'></div><div id=c style='order:1;width:30px;height:5px'></div>"
       "</div>",
       {{"b", R(0, 0, 20, 5)}, {"c", R(20, 0, 30, 5)}, {"a", R(50, 0, 10, 5)}}},
      {"row-reverse",
       "<div class=f style='width:100px;flex-direction:row-reverse'><div id=a style='width:10px;height:5px'></div>"
       "<div id=b style='width:20px;height:5px'></div></div>",
       {{"a", R(90, 0, 10, 5)}, {"b", R(70, 0, 20, 5)}}},
      {"column auto height",
       "<div class=f id=f style='flex-direction:column;width:100px'><div id=a style='height:20px'></div>"
       "<div id=b style='height:30px;width:40px'></div></div>",
       {{"a", R(0, 0, 100, 20)}, {"b", R(0, 20, 40, 30)}, {"f", R(0, 0, 100, 50)}}},
      {"center with too little room",
       "<div class=f style='width:100px;justify-content:center'><div id=a style='width:140px;height:5px'></div>"
       "</div>",
       {{"a", R(-20, 0, 140, 5)}}},
      {"space-between with one item",
       "<div class=f style='width:100px;justify-content:space-between'><div id=a style='width:10px;height:5px'>"
       "</div></div>",
       {{"a", R(0, 0, 10, 5)}}},
      {"space-around with one item",
       "<div class=f style='width:100px;justify-content:space-around'><div id=a style='width:10px;height:5px'>"
       "</div></div>",
       {{"a", R(45, 0, 10, 5)}}},
      {"auto margin takes the free space",
       "<div class=f style='width:100px;justify-content:center'><div id=a style='width:10px;height:5px'></div>"
       "<div id=b style='width:10px;height:5px;margin-left:auto'></div></div>",
       {{"a", R(0, 0, 10, 5)}, {"b", R(10, 0, 90, 5)}}},
      {"cross center and auto margins",
       "<div class=f style='height:100px;align-items:center'><div id=a style='width:10px;height:20px'></div>"
       "<div id=b style='width:10px;height:40px;margin:auto 0'></div></div>",
       {{"a", R(0, 40, 10, 20)}, {"b", R(10, 0, 10, 100)}}},
      {"stretch to the line",
       "<div class=f style='height:50px'><div id=a style='width:10px'></div>"
       "<div id=b style='width:10px;height:20px'></div></div>",
       {{"a", R(0, 0, 10, 50)}, {"b", R(10, 0, 10, 20)}}},
      {"align-content space-between",
       "<div class=f style='width:100px;height:120px;flex-wrap:wrap;align-content:space-between'>"
       "<div id=a style='width:100px;height:10px'></div><div id=b style='width:100px;height:10px'></div></div>",
       {{"a", R(0, 0, 100, 10)}, {"b", R(0, 110, 100, 10)}}},
      {"wrap-reverse",
       "<div class=f style='width:100px;height:100px;flex-wrap:wrap-reverse;align-content:flex-start'>"
       "<div id=a style='width:100px;height:10px'></div><div id=b style='width:100px;height:20px'></div></div>",
       {{"a", R(0, 90, 100, 10)}, {"b", R(0, 70, 100, 20)}}},
      // Percentage gaps resolve against the content width; a row gap with an
      // indefinite height is 0.
      {"percentage gaps",
       "<div class=f style='width:400px;flex-wrap:wrap;column-gap:10%;row-gap:10%'>"
       "<div id=a style='width:100px;height:10px'></div><div id=b style='width:100px;height:10px'></div>"
       "<div id=c style='width:300px;height:10px'></div></div>",
       {{"b", R(140, 0, 100, 10)}, {"c", R(0, 10, 300, 10)}}},
      // Unrounded steps: the last item ends at the container's edge.
      {"space-between residue",
       "<div class=f style='width:50px;justify-content:space-between'><div id=a style='width:10px;height:5px'>"
       "</div><div style='width:10px;height:5px'></div><div style='width:10px;height:5px'></div>"
       "<div id=d style='width:10px;height:5px'></div></div>",
       {{"a", R(0, 0, 10, 5)}, {"d", R(40, 0, 10, 5)}}},
      {"block br ends a line, positioned child is no item",
       "<div class=f style='width:300px;flex-wrap:wrap'><div id=a style='width:10px;height:5px'></div>"
       "<br style='display:block'><br style='display:block'><div id=p style='position:absolute'></div>"
       "<div id=b style='width:10px;height:5px'></div></div>",
       {{"a", R(0, 0, 10, 5)}, {"b", R(0, 5, 10, 5)}}},
  };
  for (const auto& c : cases) {
    // A new document for each case, so the ids can be reused.
    TLaidOut d(c.Html);
    ExpectRects(d, c.Want, c.Name);
  }
}

// Without a limit, 1e30 scaled by 1000 would be far beyond a 64-bit integer. Item a must take the
// whole 300 px, and the negative factors of b must not earn it any share.
TEST(VantrelFlexLayout, HugeFactorsStayFinite)
{
  TLaidOut d("<div class=f style='width:300px'><div id=a style='flex:1e30 1e30 0px;height:5px'></div>"
             "<div id=b style='flex:-5 -5 0px;height:5px'></div></div>");
  const TVantrelPosition a = d.Margin("a"), b = d.Margin("b");
  EXPECT_TRUE(std::isfinite(a.width));
  EXPECT_NEAR(a.width, 300, 1e-3);
  EXPECT_NEAR(b.width, 0, 1e-3);
}

TEST(VantrelFlexLayout, Baselines)
{
  // Two wrapped lines: the first baseline from the first line, the last
  // from the last line's last item (block boxes without text: their border
  // box bottom).
  TLaidOut d("<div class=f id=f style='width:100px;flex-wrap:wrap'><div style='width:100px;height:20px'></div>"
             "<div style='width:60px;height:30px'></div><div style='width:40px;height:10px;align-self:start'>"
             "</div></div>");
  // The container's own box is needed here, because the baselines are asked of it and not of its
  // items.
  TVantrelRenderItem* f = d.Box("f");
  ASSERT_NE(f, nullptr);
  EXPECT_NEAR(f->GetFirstBaseline(), 20, 1e-3);
  // The taller item on the same line would end at 20 + 30 = 50, so a result of 30 shows that the
  // last item is the one used.
  EXPECT_NEAR(f->GetLastBaseline(), 30, 1e-3); // the 10 px item at y 20

  // Baseline-aligned items: the line's ascent is the larger one.
  TLaidOut e("<div class=f id=f style='align-items:baseline'><div style='width:10px;height:10px;margin-bottom:10px'>"
             "</div><div style='width:10px;height:30px;margin-bottom:10px'></div></div>");
  TVantrelRenderItem* g = e.Box("f");
  ASSERT_NE(g, nullptr);
  // Without text, each item's baseline is its border box bottom, 10 and 30 px down. The line takes
  // the larger one, and the first item moves down to meet it.
  EXPECT_NEAR(g->GetFirstBaseline(), 30, 1e-3);
  // The height is the ascent of 30 plus the 10 px bottom margin that lies below the shared
  // baseline.
  EXPECT_NEAR(g->Pos.height, 40, 1e-3);
}
