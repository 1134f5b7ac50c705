// Grid layout: line values and their resolution, the occupancy map, track
// sizing and item boxes laid out from HTML.
#include "LayoutDocSupport.h"

#include "Vantrel/layout/Vantrel.GridItem.h"
#include "Vantrel/layout/Vantrel.RenderGrid.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace doctest;

namespace {

// Checks grid layout from its integer arithmetic up to finished boxes. The first test calls the
// functions that encode line values, resolve start and end pairs and track occupied cells; the
// others lay out HTML snippets and compare margin boxes, column tracks and item areas. TGridDoc
// makes every element of class g a grid, and its Grid lookup gives null when the box is of another
// kind, so the result is checked before use.
struct TGridDoc : TLaidOutBody {
  explicit TGridDoc(const std::string& body) : TLaidOutBody(".g{display:grid}", body) {}
  TVantrelRenderGrid* Grid(const char* id) const { return dynamic_cast<TVantrelRenderGrid*>(Box(id)); }
};

TVantrelPosition R(float x, float y, float w, float h)
{
  return TVantrelPosition::Create(x, y, w, h);
}

} // namespace

TEST(VantrelGridPlacement, LineValuesAndPairs)
{
  struct TLine {
    TVantrelCssLength Length;
    int32_t Want;
  } lines[] = {
      {TVantrelCssLength::CreateKeyword(0), -1},
      {TVantrelCssLength::Create(1, cssUnitsNone), 0},
      {TVantrelCssLength::Create(2000, cssUnitsNone), 1000},
      {TVantrelCssLength::Create(-3, cssUnitsNone), -3}, // span 3
      {TVantrelCssLength::Create(-5000, cssUnitsNone), -1000},
      {TVantrelCssLength::Create(-1, cssUnitsFr), -100001}, // line -1
      {TVantrelCssLength::Create(-5000, cssUnitsFr), -101001},
      {TVantrelCssLength::Create(0, cssUnitsNone), -1},
      {TVantrelCssLength::Create(0.5f, cssUnitsNone), -1},
  };
  for (const auto& l : lines)
    EXPECT_EQ(GridLineValue(l.Length), l.Want) << l.Want;

  struct TPair {
    int32_t Start, End, Count, WantStart, WantEnd;
  } pairs[] = {
      {-100001, -1, 3, 3, 4},  // line -1 of three tracks, auto end
      {1, -1, 2, 1, 2},        // auto end: span 1
      {1, -2, 2, 1, 3},        // span 2 end
      {-2, 3, 2, 1, 3},        // span 2 start
      {4, 1, 0, 1, 4},         // swapped
      {999, -1, 0, 999, 1000}, // the last line
      {-1, -1, 0, -1, -1},     // both auto
      {-101001, -1, 2, 0, 1},  // a negative line before the grid
  };
  for (const auto& p : pairs) {
    // ResolveGridLines rewrites both arguments, so it works on copies and the messages can still
    // show the input.
    int32_t s = p.Start, e = p.End;
    ResolveGridLines(s, e, p.Count);
    EXPECT_EQ(s, p.WantStart) << p.Start << "/" << p.End;
    EXPECT_EQ(e, p.WantEnd) << p.Start << "/" << p.End;
  }
  // Two lines give their distance; otherwise the side with a span decides, and auto on both sides
  // counts as one track.
  EXPECT_EQ(GridSpanOf(2, 5), 3);
  EXPECT_EQ(GridSpanOf(-4, -1), 4);
  EXPECT_EQ(GridSpanOf(-1, -3), 3);
  EXPECT_EQ(GridSpanOf(-1, -1), 1);

  TVantrelGridOccupancy occ;
  occ.Mark(1, 1, 3, 2);
  EXPECT_TRUE(occ.IsOccupied(0, 0, 2, 2));
  // This query covers index 0 alone on the first axis, and the marked area starts at 1.
  EXPECT_FALSE(occ.IsOccupied(0, 0, 1, 5));
  EXPECT_FALSE(occ.IsOccupied(5, 5, 9, 9)); // beyond the marked extent
}

TEST(VantrelGridLayout, ItemBoxes)
{
  struct TCase {
    const char* Name;
    const char* Html;
    std::vector<std::pair<const char*, TVantrelPosition>> Want;
  };
  // Two gaps of 10 leave 280 of the 300 pixels for three equal columns.
  const float third = 280.0f / 3;
  // Expected boxes follow from the free space. In the frozen case equal shares would be 150, but
  // the first column needs 200, so the second gets the remaining 100. In the line -1 case the
  // three columns end at 150 and the implicit fourth stretches over the other 150. When centred,
  // two columns of 50 leave 200 free, half of it in front, so the first starts at 100.
  const std::vector<TCase> cases = {
      {"three 1fr columns with a gap",
       "<div class=g style='width:300px;grid-template-columns:1fr 1fr 1fr;column-gap:10px'>"
       "<div id=a style='height:10px'></div><div id=b style='height:10px'></div><div id=c style='height:10px'>"
       "</div></div>",
       {{"a", R(0, 0, third, 10)}, {"b", R(third + 10, 0, third, 10)}, {"c", R(2 * third + 20, 0, third, 10)}}},
      {"1fr frozen at its minimum",
       "<div class=g style='width:300px;grid-template-columns:1fr 1fr'>"
       "<div id=a style='height:10px'><div style='width:200px;height:10px'></div></div><div id=b style='height:10px'>"
       "</div></div>",
       {{"a", R(0, 0, 200, 10)}, {"b", R(200, 0, 100, 10)}}},
      {"no template: one column, a row per item",
       "<div class=g style='width:300px'><div id=a style='height:10px'></div> <div id=b style='height:20px'></div>"
       "<div id=c style='height:5px'></div></div>",
       {{"a", R(0, 0, 300, 10)}, {"b", R(0, 10, 300, 20)}, {"c", R(0, 30, 300, 5)}}},
      {"implicit column and auto flow",
       "<div class=g style='width:300px;grid-template-columns:100px 100px'>"
       "<div id=a style='grid-column-start:2;grid-column-end:4;height:10px'></div>"
       "<div id=b style='height:10px'></div><div id=c style='display:none'></div><div id=d style='height:10px'></div>"
       "</div>",
       {{"a", R(100, 0, 200, 10)}, {"b", R(0, 10, 100, 10)}, {"d", R(100, 10, 100, 10)}}},
      {"line -1: an implicit auto column takes the rest",
       "<div class=g style='width:300px;grid-template-columns:50px 50px 50px'>"
       "<div id=a style='grid-column-start:-1;grid-row-start:2;height:10px'></div>"
       "<div id=b style='height:10px'></div></div>",
       {{"a", R(150, 10, 150, 10)}, {"b", R(0, 0, 50, 10)}}},
      {"self-alignment",
       "<div class=g style='width:300px;grid-template-columns:100px 100px;grid-template-rows:100px'>"
       "<div id=a style='align-self:end;height:40px;justify-self:center;width:20px'></div>"
       "<div id=b style='margin:auto;height:40px;width:20px'></div></div>",
       {{"a", R(40, 60, 20, 40)}, {"b", R(140, 30, 20, 40)}}},
      {"justify-content center with auto columns",
       "<div class=g style='width:300px;grid-template-columns:auto auto;justify-content:center'>"
       "<div id=a style='width:50px;height:10px'></div><div id=b style='width:50px;height:10px'></div></div>",
       {{"a", R(100, 0, 50, 10)}, {"b", R(150, 0, 50, 10)}}},
      // Percentage gaps resolve against the content width; with an auto
      // height the row gap is 0.
      {"percentage gaps",
       "<div class=g style='width:300px;grid-template-columns:100px 100px;column-gap:10%;row-gap:10%'>"
       "<div id=a style='height:10px'></div><div id=b style='height:10px'></div><div id=c style='height:10px'>"
       "</div></div>",
       {{"b", R(130, 0, 100, 10)}, {"c", R(0, 10, 100, 10)}}},
  };
  for (const auto& c : cases) {
    TGridDoc d(c.Html);
    for (const auto& [id, r] : c.Want) {
      const TVantrelPosition got = d.Margin(id);
      EXPECT_NEAR(got.x, r.x, 1e-3) << c.Name << " #" << id;
      EXPECT_NEAR(got.y, r.y, 1e-3) << c.Name << " #" << id;
      EXPECT_NEAR(got.width, r.width, 1e-3) << c.Name << " #" << id;
      EXPECT_NEAR(got.height, r.height, 1e-3) << c.Name << " #" << id;
    }
  }
}

TEST(VantrelGridLayout, TrackPositionsAndLimits)
{
  TGridDoc d("<div class=g id=g style='width:300px;grid-template-columns:1fr 1fr 1fr;column-gap:10px'>"
             "<div></div></div>");
  TVantrelRenderGrid* g = d.Grid("g");
  ASSERT_NE(g, nullptr);
  ASSERT_EQ(g->Columns.size(), 3u);
  EXPECT_NEAR(g->Columns[0].Position, 0, 1e-3);
  // A track is 280 / 3 = 93.333 wide, so the second starts at 93.333 + 10 and the third one track
  // and gap later.
  EXPECT_NEAR(g->Columns[1].Position, 103.333f, 1e-2);
  EXPECT_NEAR(g->Columns[2].Position, 206.667f, 1e-2);

  // Templates beyond 1000 tracks are cut; lines beyond 1000 and huge spans
  // end inside the grid's limits.
  std::string many = "<div class=g id=g style='width:300px;grid-template-columns:repeat(2000, 1px)'>"
                     "<div id=a style='grid-column-start:5000;grid-row-end:span 5000'></div>"
                     "<div id=b style='grid-row-start:-9999;grid-column-end:span 0'></div></div>";
  TGridDoc big(many);
  TVantrelRenderGrid* h = big.Grid("g");
  ASSERT_NE(h, nullptr);
  EXPECT_LE(h->Columns.size(), 1000u);
  // Out-of-range placement must not drop an item; both have to be there before their areas are
  // checked.
  ASSERT_EQ(h->Items.size(), 2u);
  for (const auto& item : h->Items) {
    EXPECT_GE(item->Area.ColumnStart, 0);
    EXPECT_LE(item->Area.ColumnEnd, 1000);
    // The strict comparison demands at least one track, even for "span 0". With the end at most
    // 1000, a start of 5000 has to land at 999 or below.
    EXPECT_LT(item->Area.ColumnStart, item->Area.ColumnEnd);
    EXPECT_GE(item->Area.RowStart, 0);
    EXPECT_LT(item->Area.RowStart, item->Area.RowEnd);
  }
}
