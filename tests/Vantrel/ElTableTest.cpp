// Table, row and cell attributes become declarations; tables accept only
// captions, column groups and row groups as children.
#include "LayoutTestHost.h"

#include "Vantrel/dom/Vantrel.Document.h"
#include "Vantrel/dom/Vantrel.ElTable.h"

#include <gtest/gtest.h>

using namespace layouttest;

namespace {

// The id has to be present in the parsed markup, because the result is a reference and there is no
// value to hand back for a missing element. The id is streamed into the message so that a failure
// tells which lookup went wrong.
const TVantrelCssProperties& Css(TVantrelDocument& doc, const char* id)
{
  TVantrelElement* e = doc.FindElementById(id);
  EXPECT_NE(e, nullptr) << id;
  return *e->GetCss();
}

// Keyword positions of text-align.
enum { taLeft = 0, taRight = 1, taCenter = 2, taWebkitCenter = 4, taWebkitRight = 6 };

} // namespace

// One document holds eight one-cell tables, each with its own form of border, frame or rules, so
// no setting can hide another. The checks read computed properties only; nothing is laid out.
TEST(VantrelElTable, BorderFrameAndRules)
{
  TLayoutTestHost host;
  auto doc = TVantrelDocument::CreateFromString("<!doctype html><body>"
                                                "<table id=t0 border=0><tr><td id=c0>x</td></tr></table>"
                                                "<table id=t1 border><tr><td id=c1>x</td></tr></table>"
                                                "<table id=t3 border=3><tr><td id=c3>x</td></tr></table>"
                                                "<table id=hs border=2 frame=HSIDES><tr><td>x</td></tr></table>"
                                                "<table id=void border=2 frame=void><tr><td>x</td></tr></table>"
                                                "<table id=rows rules=Rows><tr><td id=cr>x</td></tr></table>"
                                                "<table id=none rules=none><tr><td id=cn>x</td></tr></table>"
                                                "<table id=all rules=all><tr><td id=ca>x</td></tr></table>"
                                                "</body>",
                                                &host);
  EXPECT_EQ(Css(*doc, "t0").Borders.Top.Width.Value(), 0);
  EXPECT_EQ(Css(*doc, "c0").Borders.Left.Style, bsNone);
  // A bare border attribute counts as a width of 1, and the table's cells get inset borders just
  // as they do with border=3.
  EXPECT_EQ(Css(*doc, "t1").Borders.Top.Width.Value(), 1);
  EXPECT_EQ(Css(*doc, "c1").Borders.Left.Style, bsInset);
  EXPECT_EQ(Css(*doc, "t3").Borders.Top.Width.Value(), 3);
  EXPECT_EQ(Css(*doc, "c3").Borders.Left.Style, bsInset);
  // The value is written in capitals, so this also checks that frame is matched without regard to
  // case. HSIDES keeps the top and bottom and removes the left and right.
  const TVantrelCssProperties& hs = Css(*doc, "hs");
  EXPECT_EQ(hs.Borders.Left.Style, bsNone);
  EXPECT_EQ(hs.Borders.Right.Style, bsNone);
  EXPECT_NE(hs.Borders.Top.Style, bsNone);
  EXPECT_NE(hs.Borders.Bottom.Style, bsNone);
  // Pointers to members let one check cover the four sides, since frame=void has to remove every
  // one of them.
  for (auto side :
       {&TVantrelCssBorders::Left, &TVantrelCssBorders::Right, &TVantrelCssBorders::Top, &TVantrelCssBorders::Bottom})
    EXPECT_EQ((Css(*doc, "void").Borders.*side).Style, bsNone);
  // Despite its name this is the style of the cell, not of the table: rules=Rows draws its 1 px
  // solid lines on the top and bottom of cells and leaves the sides alone.
  const TVantrelCssProperties& rows = Css(*doc, "cr");
  EXPECT_EQ(rows.Borders.Top.Style, bsSolid);
  EXPECT_EQ(rows.Borders.Top.Width.Value(), 1);
  EXPECT_EQ(rows.Borders.Bottom.Style, bsSolid);
  EXPECT_EQ(rows.Borders.Left.Style, bsNone);
  EXPECT_EQ(Css(*doc, "rows").BorderCollapse, 0);
  // rules=none must not be handled like the other rules values: it gives 1 where rows and all give
  // 0, and its cell gets no border.
  EXPECT_EQ(Css(*doc, "none").BorderCollapse, 1);
  EXPECT_EQ(Css(*doc, "cn").Borders.Top.Style, bsNone);
  EXPECT_EQ(Css(*doc, "ca").Borders.Left.Style, bsSolid);
  EXPECT_EQ(Css(*doc, "all").BorderCollapse, 0);
}

TEST(VantrelElTable, AlignmentSizesAndPadding)
{
  TLayoutTestHost host;
  auto doc = TVantrelDocument::CreateFromString(
      "<!doctype html><body>"
      "<table id=t align=CENTER width=300 height=0 cellspacing=4 cellpadding=5 bgcolor=00ff00><tbody>"
      "<tr align=right height=40 valign=top><th id=th>h</th><td id=td>d</td><td id=own align=center>c</td></tr>"
      "</tbody></table>"
      "<table id=l align=left><tr><th id=th2>h</th><td id=td2 width=0>d</td><td id=n>"
      "<table cellpadding=7><tr><td id=inner>i</td></tr></table></td></tr></table>"
      "</body>",
      &host);
  const TVantrelCssProperties& t = Css(*doc, "t");
  // Centring is expressed through the margins, so both must be keywords rather than lengths. Table
  // l, with align=left, must not get one on its left margin.
  EXPECT_TRUE(t.MarginLeft.IsKeyword());
  EXPECT_TRUE(t.MarginRight.IsKeyword());
  EXPECT_EQ(t.Width.Value(), 300);
  EXPECT_EQ(t.Height.Value(), 0);
  // The value 0 alone would not prove that height=0 was taken as a length, so the keyword test
  // goes with it. A cell's width=0 is treated differently: td2 below keeps a keyword width.
  EXPECT_FALSE(t.Height.IsKeyword());
  EXPECT_EQ(t.BorderSpacingX.Value(), 4);
  EXPECT_EQ(t.BorderSpacingY.Value(), 4);
  EXPECT_FALSE(Css(*doc, "l").MarginLeft.IsKeyword());
  // The row's align reaches cells without their own.
  EXPECT_EQ(Css(*doc, "th").TextAlign, taWebkitRight);
  EXPECT_EQ(Css(*doc, "td").TextAlign, taWebkitRight);
  // A cell's own align wins over the row's. Both attributes map to the webkit variants (4 and 6),
  // not to the plain center and right (2 and 1).
  EXPECT_EQ(Css(*doc, "own").TextAlign, taWebkitCenter);
  // This row has no align, so the cells show their defaults: plain center for th and left for td.
  EXPECT_EQ(Css(*doc, "th2").TextAlign, taCenter);
  EXPECT_EQ(Css(*doc, "td2").TextAlign, taLeft);
  EXPECT_TRUE(Css(*doc, "td2").Width.IsKeyword());
  EXPECT_EQ(Css(*doc, "td").PaddingLeft.Value(), 5);
  EXPECT_EQ(Css(*doc, "td").PaddingBottom.Value(), 5);
  // Padding comes from the nearest enclosing table. The inner cell gets 7 from its own table,
  // while cell n around it stays at 1 because table l has no cellpadding.
  EXPECT_EQ(Css(*doc, "inner").PaddingTop.Value(), 7);
  EXPECT_EQ(Css(*doc, "n").PaddingTop.Value(), 1);
  (void)taRight;
}

// Two ways into a table are covered: the parser, which may meet a style element or a bare tr
// there, and AppendChild, which has to refuse a row.
TEST(VantrelElTable, TableRefusesOtherChildren)
{
  TLayoutTestHost host;
  auto doc = TVantrelDocument::CreateFromString(
      "<!doctype html><table id=t><style>td { color: rgb(1, 2, 3) }</style><tr><td id=c>x</td></tr></table>", &host);
  // A style sheet inside a table applies.
  EXPECT_EQ(doc->FindElementById("c")->GetCss()->Color, TVantrelWebColor::Create(1, 2, 3));
  TVantrelElement* table = doc->FindElementById("t");
  ASSERT_NE(table, nullptr);
  // Counted after parsing, because the parser has already given the table children; the test
  // relies on the difference and not on a fixed number.
  const size_t before = table->GetChildren().size();
  TVantrelElement* row = doc->CreateElementForTag("tr", {});
  TVantrelElement* caption = doc->CreateElementForTag("caption", {});
  EXPECT_FALSE(table->AppendChild(row));
  // A refused child must stay detached. Together with the final count, which grows by exactly one
  // for the caption, this shows that the row left no trace in the table.
  EXPECT_EQ(row->GetParent(), nullptr);
  EXPECT_TRUE(table->AppendChild(caption));
  EXPECT_EQ(table->GetChildren().size(), before + 1);
}
