// Table layout where the engine's own arithmetic holds (row spans grow the
// last row, quirks-mode cell heights), and hit testing of cells, spacing and
// captions.
#include "DocTestSupport.h"

#include "Vantrel/layout/Vantrel.RenderTable.h"

#include <gtest/gtest.h>

using namespace doctest;

namespace {

struct TLaidOutTable {
  TTestHost Host;
  std::unique_ptr<TVantrelDocument> Doc;
  TLaidOutTable(const std::string& doctype, const std::string& body)
  {
    Doc = TVantrelDocument::CreateFromString(doctype + "<style>body{margin:0}</style><body>" + body, &Host);
    Doc->Render(600);
  }
  TVantrelRenderItem* Box(const char* id) const
  {
    TVantrelElement* e = Doc->FindElementById(id);
    return e ? e->GetFirstRender() : nullptr;
  }
  TVantrelTableGrid& Grid(const char* id) const
  {
    auto* t = dynamic_cast<TVantrelRenderTable*>(Box(id));
    EXPECT_NE(t, nullptr);
    EXPECT_NE(t->Grid, nullptr);
    return *t->Grid;
  }
};

} // namespace

TEST(VantrelTableLayout, RowSpansGrowTheLastRow)
{
  TLaidOutTable t("<!DOCTYPE html>",
                  "<table id=t style='border-spacing:0'><tr><td id=a rowspan=2 style='height:80px;padding:0'>a</td>"
                  "<td style='height:20px;padding:0'>b</td></tr><tr><td style='height:20px;padding:0'>c</td></tr>"
                  "</table>");
  TVantrelTableGrid& g = t.Grid("t");
  ASSERT_EQ(g.RowCount, 2);
  EXPECT_EQ(g.Rows[0].Height, 20);
  EXPECT_EQ(g.Rows[1].Height, 60);
  EXPECT_EQ(t.Box("a")->Pos.height, 80);
}

TEST(VantrelTableLayout, DeclaredCellHeightsByMode)
{
  const char* body = "<table id=t style='border-spacing:0'><tr><td style='height:50px;padding:5px;border:0'>x</td>"
                     "</tr></table>";
  TLaidOutTable quirks("", body);
  EXPECT_EQ(quirks.Grid("t").Rows[0].Height, 50);
  TLaidOutTable standards("<!DOCTYPE html>", body);
  EXPECT_EQ(standards.Grid("t").Rows[0].Height, 60);
}

TEST(VantrelTableLayout, SpansAndCaptionsInTheGrid)
{
  TLaidOutTable t("<!DOCTYPE html>",
                  "<table id=t style='border:2px solid'><caption id=cap style='height:20px'>c</caption>"
                  "<tr><td id=wide colspan=5000>w</td></tr><tr><td colspan=0>a</td><td colspan=abc>b</td></tr>"
                  "</table>");
  TVantrelTableGrid& g = t.Grid("t");
  EXPECT_EQ(g.ColCount, 1000);
  EXPECT_EQ(g.Cell(0, 0)->ColSpan, 1000u);
  EXPECT_EQ(g.Cell(1, 1)->ColSpan, 1u);
  EXPECT_EQ(g.CaptionTopHeight, 20);
  EXPECT_EQ(t.Box("t")->GetBackgroundInsetTop(), 20);
  // The rows and cells sit below the caption.
  EXPECT_GE(t.Box("wide")->Pos.y, 20);
}

TEST(VantrelTableLayout, HitTestingCellsSpacingAndCaptions)
{
  TLaidOutTable t("<!DOCTYPE html>", "<table id=t style='border-spacing:10px'><caption id=cap>cap</caption>"
                                     "<tr><td id=a colspan=2 style='padding:8px;width:100px'>a</td></tr>"
                                     "<tr><td id=b style='padding:8px'>b</td><td id=c>c</td></tr></table>");
  const TVantrelPosition a = t.Box("a")->GetAbsolutePosition();
  const TVantrelPosition cap = t.Box("cap")->GetAbsolutePosition();
  // In the cell's padding, away from its text: the cell itself.
  EXPECT_EQ(t.Doc->ElementAtPoint(a.x + a.width - 1, a.y - 4, 0, 0), t.Doc->FindElementById("a"));
  // In the spacing between the rows: no cell, the table.
  EXPECT_EQ(t.Doc->ElementAtPoint(a.x + 2, a.y + a.height + 8 + 5, 0, 0), t.Doc->FindElementById("t"));
  TVantrelElement* onCaption = t.Doc->ElementAtPoint(cap.x + cap.width / 2, cap.y + cap.height / 2, 0, 0);
  ASSERT_NE(onCaption, nullptr);
  EXPECT_TRUE(onCaption == t.Doc->FindElementById("cap") || onCaption->GetParent() == t.Doc->FindElementById("cap"));
}

TEST(VantrelTableLayout, TextAtAndNearAPoint)
{
  TLaidOutTable t("<!DOCTYPE html>", "<table id=t style='border-spacing:10px'><tr><td id=a>first</td>"
                                     "<td id=b>second</td></tr><tr><td>x</td><td id=c>third</td></tr></table>");
  auto textIn = [&](const char* id) {
    const TVantrelElement* cell = t.Doc->FindElementById(id);
    return cell->GetChildren().empty() ? nullptr : cell->GetChildren().front();
  };
  auto* table = t.Box("t");
  const TVantrelPosition c = t.Box("c")->GetAbsolutePosition();
  // Points in the table's parent's coordinates (the body's content box).
  const float px = c.x + 2 - table->Parent->GetAbsolutePosition().x;
  const float py = c.y + 4 - table->Parent->GetAbsolutePosition().y;
  EXPECT_EQ(table->GetTextAt(px, py), textIn("c"));
  // Just left of the second column, in the spacing: the nearest text is the
  // one on the same line.
  EXPECT_EQ(table->GetTextAt(px - 6, py), nullptr);
  EXPECT_EQ(table->GetNearestText(px - 6, py), textIn("c"));
  const TVantrelPosition b = t.Box("b")->GetAbsolutePosition();
  EXPECT_EQ(table->GetNearestText(b.x + 1 - table->Parent->GetAbsolutePosition().x, b.y - 3), textIn("b"));
}

// Rows under a caption stay where the first layout put them, in a table
// without cells too: rows are placed afresh, not moved by the caption's
// height again at each layout.
TEST(VantrelTableLayout, RelayoutMovesNoRow)
{
  for (const char* body : {"<table><caption>top</caption><tr id=r></tr></table>",
                           "<table><caption>top</caption><tr id=r></tr><tr><td>x</td></tr></table>"}) {
    TLaidOutTable t("<!DOCTYPE html>", body);
    ASSERT_NE(t.Box("r"), nullptr) << body;
    const float y = t.Box("r")->Pos.y;
    EXPECT_GT(y, 0) << body;
    t.Doc->Render(600);
    t.Doc->Render(300);
    t.Doc->Render(600);
    EXPECT_EQ(t.Box("r")->Pos.y, y) << body;
  }
}

// A cell's lines go to the middle or the bottom of a row that another cell
// makes taller, and the words on them (in an inline box too) go with them,
// once at each layout.
TEST(VantrelTableLayout, CellTextFollowsItsVerticalAlignment)
{
  const char* const aligns[] = {"top", "middle", "bottom"};
  float y[3][2][2] = {}; // by alignment, layout and word: the word's top in the cell
  for (int a = 0; a < 3; ++a) {
    TLaidOutTable t("<!DOCTYPE html>", std::string("<table style='border-spacing:0'><tr><td id=a style='padding:0;"
                                                   "vertical-align:") +
                                           aligns[a] +
                                           "'>word <span>inner</span></td>"
                                           "<td style='height:100px;padding:0'></td></tr></table>");
    const TVantrelElement* cell = t.Doc->FindElementById("a");
    ASSERT_GE(cell->GetChildren().size(), 3u);
    const TVantrelElement* span = cell->GetChildren().back();
    ASSERT_FALSE(span->GetChildren().empty());
    const TVantrelElement* words[2] = {cell->GetChildren().front(), span->GetChildren().front()};
    for (int layout = 0; layout < 2; ++layout) {
      if (layout == 1) {
        t.Doc->Render(300);
        t.Doc->Render(600);
      }
      for (int w = 0; w < 2; ++w)
        y[a][layout][w] = words[w]->GetFirstRender()->GetAbsolutePosition().y - t.Box("a")->GetAbsolutePosition().y;
    }
  }
  for (int w = 0; w < 2; ++w) {
    const float middle = y[1][0][w] - y[0][0][w];
    EXPECT_GT(middle, 10) << w;
    EXPECT_FLOAT_EQ(y[2][0][w] - y[0][0][w], 2 * middle) << w;
    for (int a = 0; a < 3; ++a)
      EXPECT_FLOAT_EQ(y[a][1][w], y[a][0][w]) << aligns[a] << " word " << w;
  }
}
