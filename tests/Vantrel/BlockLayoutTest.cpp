// Block layout: the float bookkeeping, box sizing, margin collapsing,
// clearance, floats and blocks beside them, and the settling of the box
// tree (anonymous blocks, split inline boxes, list numbering).
#include "DocTestSupport.h"

#include "Vantrel/layout/Vantrel.FormattingContext.h"
#include "Vantrel/layout/Vantrel.RenderBlock.h"
#include "Vantrel/layout/Vantrel.RenderBlockContext.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace doctest;

namespace {

TVantrelFloatedBox Float(float x, float y, float w, float h, TVantrelElementFloat side,
                         TVantrelElementClear clear = ecNone)
{
  TVantrelFloatedBox f;
  f.Pos = TVantrelPosition::Create(x, y, w, h);
  f.FloatSide = side;
  f.ClearSide = clear;
  f.UsedWidth = w;
  return f;
}

class TViewportHost : public TTestHost {
public:
  void GetViewport(TVantrelPosition& v) override { v = TVantrelPosition::Create(0, 0, 800, 600); }
};

// A document laid out at 800 px wide (viewport 800 x 600), body margins 0.
struct TLaidOut {
  TViewportHost Host;
  std::unique_ptr<TVantrelDocument> Doc;
  explicit TLaidOut(const std::string& body, float width = 800)
  {
    Host.Media.Width = 800;
    Host.Media.Height = 600;
    Doc = TVantrelDocument::CreateFromString("<!DOCTYPE html><style>body{margin:0}</style><body>" + body, &Host);
    Doc->Render(width);
  }
  TVantrelRenderItem* Box(const char* id) const
  {
    TVantrelElement* e = Doc->FindElementById(id);
    return e ? e->GetFirstRender() : nullptr;
  }
  // The border box in document coordinates.
  TVantrelPosition Border(const char* id) const
  {
    TVantrelRenderItem* b = Box(id);
    if (!b)
      return TVantrelPosition::Create(-1, -1, -1, -1);
    TVantrelPosition p = b->GetAbsolutePosition();
    p.Inflate(b->Padding());
    p.Inflate(b->Borders());
    return p;
  }
};

} // namespace

TEST(VantrelFloatManager, LineEdgesAndPushedOrigins)
{
  TVantrelFormattingContext fc;
  // No floats.
  EXPECT_EQ(fc.GetLineLeft(5), 0);
  EXPECT_EQ(fc.GetLineRight(5, 300), 300);
  EXPECT_EQ(fc.GetLineRight(5, -20), -20);
  EXPECT_EQ(fc.FindNextLineTop(7, 50, 300), 7);
  EXPECT_EQ(fc.GetClearY(ecBoth, efNone, 3), 3);

  fc.PushOrigin(10, 20);
  fc.AddFloat(Float(0, 0, 50, 30, efLeft));
  EXPECT_EQ(fc.GetLineLeft(0), 50);
  EXPECT_EQ(fc.GetLineLeft(29.5f), 50);
  EXPECT_EQ(fc.GetLineLeft(30), 0); // the bottom edge is not covered
  fc.PopOrigin(10, 20);
  EXPECT_EQ(fc.GetLineLeft(20), 60);
  EXPECT_EQ(fc.GetLineLeft(19.9f), 0);
  // A box whose origin lies right of the float sees no negative edge.
  fc.PushOrigin(100, 0);
  EXPECT_EQ(fc.GetLineLeft(25), 0);
  fc.PopOrigin(100, 0);

  // Two right floats over one height: the smaller x bounds the line.
  fc.AddFloat(Float(250, 0, 50, 100, efRight));
  fc.AddFloat(Float(200, 10, 50, 40, efRight));
  EXPECT_EQ(fc.GetLineRight(20, 300), 200);
  EXPECT_EQ(fc.GetLineRight(60, 300), 250);
  EXPECT_EQ(fc.GetLineRight(100, 300), 300);
  // Clearance and limits.
  EXPECT_EQ(fc.GetClearY(ecLeft, efNone, 0), 50);
  EXPECT_EQ(fc.GetClearY(ecRight, efNone, 0), 100);
  EXPECT_EQ(fc.GetClearY(ecNone, efNone, 0), 0);
  EXPECT_EQ(fc.GetFloatLimit(0), 100);
  // The next top where 160 px fit between the floats in a 300 px line.
  EXPECT_EQ(fc.FindNextLineTop(20, 160, 300), 50);
  EXPECT_EQ(fc.FindNextLineTop(10, 180, 300), 10);
  // Wider than the line: the lowest edge.
  EXPECT_EQ(fc.FindNextLineTop(0, 400, 300), 100);
  EXPECT_EQ(fc.GetLeftFloatsWidth(25, 0), 50);
  EXPECT_EQ(fc.GetRightFloatsEdge(25, 300, 0), 200);
  fc.RemoveFloatsFrom(-1);
  EXPECT_EQ(fc.GetLineLeft(25), 0);
  EXPECT_EQ(fc.GetLineRight(25, 300), 300);
}

TEST(VantrelFloatManager, SortOrderKeepsInsertionForEqualKeys)
{
  TVantrelFormattingContext fc;
  fc.AddFloat(Float(0, 10, 40, 10, efLeft, ecLeft));
  fc.AddFloat(Float(0, 20, 40, 10, efLeft));
  fc.AddFloat(Float(0, 40, 80, 10, efLeft));
  ASSERT_EQ(fc.LeftFloats().size(), 3u);
  EXPECT_EQ(fc.LeftFloats()[0].Pos.y, 40);
  EXPECT_EQ(fc.LeftFloats()[1].Pos.y, 10);
  EXPECT_EQ(fc.LeftFloats()[2].Pos.y, 20);
  // A float that cleared the left side keeps later left floats below its top.
  EXPECT_EQ(fc.GetClearY(ecNone, efLeft, -5), 10);
}

TEST(VantrelBlockLayout, MarginsCollapse)
{
  struct Case {
    const char* Body;
    const char* Id;
    float Y;
  } cases[] = {
      {"<div style='height:10px;margin-bottom:20px'></div><div id=b style='height:10px;margin-top:30px'></div>", "b",
       40},
      {"<div style='height:10px;margin-bottom:30px'></div><div id=b style='height:10px;margin-top:20px'></div>", "b",
       40},
      // A negative margin is added, never collapsed.
      {"<div style='height:10px;margin-bottom:20px'></div><div id=b style='height:10px;margin-top:-5px'></div>", "b",
       25},
      // The first child's margin goes through its parent's top.
      {"<div id=p style='margin-top:4px'><div id=c style='height:10px;margin-top:10px'></div></div>", "c", 10},
      // ... but not through a border.
      {"<div style='border-top:2px solid'><div id=c style='height:10px;margin-top:10px'></div></div>", "c", 12},
      // An empty block only adds its larger margin to the pending one.
      {"<div style='height:10px'></div><div style='margin:15px 0 25px'></div><div id=b style='height:10px'></div>", "b",
       35},
      // An empty first child's margins go through its parent's top.
      {"<div id=p><div style='margin:15px 0 25px'></div><div id=c style='height:10px;margin-top:5px'></div></div>", "c",
       25},
      {"<div style='height:10px'></div><div style='margin:15px 0 25px'></div><div id=b "
       "style='height:10px;margin-top:30px'>"
       "</div>",
       "b", 40},
      // Clearance takes in the top margin up to the floats' bottom ...
      {"<div style='float:left;width:10px;height:50px'></div><div id=b style='clear:both;margin-top:20px;height:5px'>"
       "</div>",
       "b", 50},
      // ... and a margin that already reaches below them stays as it is ...
      {"<div style='float:left;width:10px;height:50px'></div><div style='height:1px'></div>"
       "<div id=b style='clear:both;margin-top:80px;height:5px'></div>",
       "b", 81},
      // ... unless it would collapse out through the parent's top and take
      // the floats down with it: the box is cleared to their bottom.
      {"<div style='float:left;width:10px;height:50px'></div><div id=b style='clear:both;margin-top:80px;height:5px'>"
       "</div>",
       "b", 50},
      // The last child's bottom margin leaves through its parent's bottom.
      {"<div><div style='height:10px;margin-bottom:30px'></div></div><div id=b style='height:5px;margin-top:10px'>"
       "</div>",
       "b", 40},
  };
  for (const Case& c : cases) {
    TLaidOut l(c.Body);
    EXPECT_EQ(l.Border(c.Id).y, c.Y) << c.Body;
  }
  TLaidOut l("<div id=p style='margin-top:4px'><div id=c style='height:10px;margin-top:10px'></div></div>");
  EXPECT_EQ(l.Box("p")->Margins().top, 10);
  EXPECT_EQ(l.Border("p").y, 10);
  EXPECT_EQ(l.Border("p").height, 10);
}

TEST(VantrelBlockLayout, SizingAndAutoMargins)
{
  struct Case {
    const char* Body;
    float X, Width, Height;
  } cases[] = {
      {"<div style='width:400px'><div id=t style='width:50%;margin:0 10px'></div></div>", 10, 200, 0},
      {"<div style='width:400px'><div id=t style='margin:0 10px;height:5px'></div></div>", 10, 380, 5},
      {"<div id=t style='width:300px;padding:20px;border:5px solid;box-sizing:border-box'></div>", 0, 300, 50},
      {"<div id=t style='width:200px;margin:0 auto'></div>", 300, 200, 0},
      {"<div id=t style='width:200px;margin-left:auto;margin-right:20px'></div>", 580, 200, 0},
      {"<div id=t style='max-width:200px;height:1px'></div>", 0, 200, 1},
      {"<div id=t style='width:100px;min-width:150px'></div>", 0, 150, 0},
      {"<div id=t style='width:300px;aspect-ratio:2'></div>", 0, 300, 150},
      {"<div style='height:200px'><div id=t style='height:50%'></div></div>", 0, 800, 100},
      {"<div><div id=t style='height:50%'></div></div>", 0, 800, 0},
      {"<div id=t style='height:20px;max-height:10px;min-height:15px'></div>", 0, 800, 15},
      {"<div style='width:500px;text-align:-webkit-center'><div id=t style='width:100px'></div></div>", 200, 100, 0},
      {"<div style='width:500px;text-align:-webkit-right'><div id=t style='width:100px'></div></div>", 400, 100, 0},
      {"<div id=t style='position:relative;left:10px;right:30px;top:10%;width:10px;height:10px'></div>", 10, 10, 10},
  };
  for (const Case& c : cases) {
    TLaidOut l(c.Body);
    const TVantrelPosition b = l.Border("t");
    EXPECT_EQ(b.x, c.X) << c.Body;
    EXPECT_EQ(b.width, c.Width) << c.Body;
    EXPECT_EQ(b.height, c.Height) << c.Body;
  }
  // Laid out twice, a relative box moves once: top 10% of the 600 px viewport.
  TLaidOut l("<div id=t style='position:relative;top:10%;height:10px'></div>");
  EXPECT_EQ(l.Border("t").y, 60);
  l.Doc->Render(800);
  EXPECT_EQ(l.Border("t").y, 60);
}

TEST(VantrelBlockLayout, FloatsAndClearance)
{
  TLaidOut l("<div style='width:250px'>"
             "<div id=f1 style='float:left;width:100px;height:50px'></div>"
             "<div id=f2 style='float:left;width:100px;height:30px'></div>"
             "<div id=f3 style='float:left;width:100px;height:10px'></div>"
             "<div id=r style='float:right;width:40px;height:10px'></div>"
             "<div id=c style='clear:both;height:5px'></div></div>"
             "<div id=f4 style='float:left;width:120px;height:100px'></div>"
             "<div id=ov style='overflow:hidden;height:20px'></div>"
             "<div id=wide style='overflow:hidden;width:700px;height:20px'></div>"
             "<div id=after style='clear:left;height:5px'></div>");
  EXPECT_EQ(l.Border("f1").x, 0);
  EXPECT_EQ(l.Border("f2").x, 100);
  // No room beside the first two: the third moves down to the first edge where it fits.
  EXPECT_EQ(l.Border("f3").x, 100);
  EXPECT_EQ(l.Border("f3").y, 30);
  // The right float may not start above f3, and fits beside f1 and f3 there.
  EXPECT_EQ(l.Border("r").x, 210);
  EXPECT_EQ(l.Border("r").y, 30);
  EXPECT_EQ(l.Border("c").y, 50);
  // The container grows to hold its cleared child only (floats do not count).
  EXPECT_EQ(l.Border("f4").y, 55);
  // A block with its own formatting context stays beside the float ...
  EXPECT_EQ(l.Border("ov").x, 120);
  EXPECT_EQ(l.Border("ov").width, 680);
  EXPECT_EQ(l.Border("ov").y, 55);
  // ... or goes below it when its width does not fit, and the flow goes on
  // below its whole height.
  EXPECT_EQ(l.Border("wide").y, 155);
  EXPECT_EQ(l.Border("wide").x, 0);
  EXPECT_EQ(l.Border("after").y, 175);
}

TEST(VantrelBlockLayout, FormattingContextRootEnclosesFloats)
{
  TLaidOut l("<div id=root style='overflow:hidden'><div style='float:left;width:10px;height:70px'></div>"
             "<div style='height:5px'></div></div>"
             "<div id=plain><div style='float:left;width:10px;height:70px'></div><div style='height:5px'></div></div>");
  EXPECT_EQ(l.Border("root").height, 70);
  EXPECT_EQ(l.Border("plain").height, 5);
}

TEST(VantrelBlockLayout, TreeSettling)
{
  TLaidOut l("<div id=d>text<p id=p>para</p>more</div><div id=ws> <p>x</p></div>"
             "<div id=sp><span id=s>A<b>B<div id=inner>C</div>D</b>E</span></div><div id=empty></div>"
             "<ol start=5><li id=l1>a</li><p>b</p><li id=l2>c</li></ol><ol><li id=d1 style='list-style:disc'>a</li>"
             "<li id=d2>b</li></ol><ol start=x><li id=x1>a</li></ol>");
  TVantrelRenderItem* d = l.Box("d");
  ASSERT_TRUE(d);
  EXPECT_TRUE(dynamic_cast<TVantrelRenderBlockContext*>(d));
  ASSERT_EQ(d->Children.size(), 3u);
  EXPECT_EQ(d->Children[1].get(), l.Box("p"));
  EXPECT_EQ(d->Children[0]->Element->GetTagId(), NoStringId); // anonymous
  EXPECT_EQ(l.Box("ws")->Children.size(), 1u);
  // span(A, b(B)), div, span(b(D), E).
  TVantrelRenderItem* sp = l.Box("sp");
  ASSERT_EQ(sp->Children.size(), 3u);
  TVantrelRenderItem* anon1 = sp->Children[0].get();
  ASSERT_EQ(anon1->Children.size(), 1u);
  EXPECT_EQ(anon1->Children[0]->Element->GetTagName(), "span");
  EXPECT_EQ(anon1->Children[0]->Children.size(), 2u);
  EXPECT_EQ(sp->Children[1]->Element->GetAttr("id", ""), "inner");
  TVantrelRenderItem* anon2 = sp->Children[2].get();
  ASSERT_EQ(anon2->Children.size(), 1u);
  ASSERT_EQ(anon2->Children[0]->Children.size(), 2u);
  EXPECT_EQ(anon2->Children[0]->Children[0]->Element->GetTagName(), "b");
  TVantrelElement* span = l.Doc->FindElementById("s");
  EXPECT_EQ(span->Renders.size(), 2u); // one box per piece
  EXPECT_FALSE(dynamic_cast<TVantrelRenderBlockContext*>(l.Box("empty")));
  // Ordered lists count every item from start; only counting styles get a number.
  EXPECT_EQ(l.Doc->FindElementById("l1")->GetAttr("list_index", ""), "5");
  EXPECT_EQ(l.Doc->FindElementById("l2")->GetAttr("list_index", ""), "6");
  EXPECT_EQ(l.Doc->FindElementById("d1")->GetAttr("list_index", "-"), "-");
  EXPECT_EQ(l.Doc->FindElementById("d2")->GetAttr("list_index", ""), "2");
  EXPECT_EQ(l.Doc->FindElementById("x1")->GetAttr("list_index", ""), "1");
}

TEST(VantrelBlockLayout, DeepNestingFitsTheStack)
{
  // As deep as the parser nests: blocks, inline boxes, floats and positioned
  // boxes mixed, laid out, painted and hit-tested.
  std::string html;
  const char* open[] = {"<div style='margin:1px;padding-left:1px'>", "<span>", "<div style='float:left'>",
                        "<div style='position:relative;overflow:hidden'>", "<b>w "};
  const char* close[] = {"</div>", "</span>", "</div>", "</div>", "</b>"};
  for (int i = 0; i < 520; ++i)
    html += open[i % 5];
  html += "deep";
  for (int i = 519; i >= 0; --i)
    html += close[i % 5];
  TLaidOut l(html);
  EXPECT_GT(l.Doc->Height(), 0);
  l.Doc->Draw(nullptr, 0, 0, nullptr);
  TVantrelRenderItem* root = l.Doc->RootRenderItem();
  ASSERT_TRUE(root);
  root->GetElementAtPoint(300, 2, 300, 2);
  root->GetTextAt(300, 2);
  root->GetNearestText(300, 2);
  EXPECT_GT(l.Doc->MeasureContentWidth(0), 0);
}

TEST(VantrelPositioned, PlacedAgainstTheirContainingBlocks)
{
  struct Case {
    const char* Body;
    float X, Y, Width, Height;
  } cases[] = {
      // From the relative div's padding box.
      {"<div style='position:relative;padding:5px;height:100px'><div id=t style='position:absolute;left:10px;top:20px;"
       "width:5px;height:5px'></div></div>",
       10, 20, 5, 5},
      // The viewport's bottom-right corner without a positioned ancestor.
      {"<div id=t style='position:absolute;right:0;bottom:0;width:30px;height:20px'></div>", 770, 580, 30, 20},
      // Static position and normal-flow height; an auto width shrinks to the (empty) content.
      {"<div style='height:33px'></div><div id=t style='position:absolute;height:7px'></div>", 0, 33, 0, 7},
      // Centred by auto margins; too wide: left margin 0, right margin negative.
      {"<div style='position:relative;width:600px;height:10px'><div id=t style='position:absolute;left:0;right:0;"
       "width:200px;margin:auto;height:1px'></div></div>",
       200, 0, 200, 1},
      {"<div style='position:relative;width:100px;height:10px'><div id=t style='position:absolute;left:0;right:0;"
       "width:200px;margin:0 auto;height:1px'></div></div>",
       0, 0, 200, 1},
      // Vertically both margins go negative alike.
      {"<div style='position:relative;height:100px'><div id=t style='position:absolute;top:0;bottom:0;height:200px;"
       "margin:auto 0;width:1px'></div></div>",
       0, -50, 1, 200},
      {"<div style='position:relative;width:400px;height:100px'><div id=t style='position:absolute;left:0;right:0;"
       "max-width:50%;height:1px'></div></div>",
       0, 0, 200, 1},
      // Stretched between the insets; no auto margins to share the max-width excess with.
      {"<div style='position:relative;width:400px;height:100px'><div id=t style='position:absolute;left:10px;"
       "right:10px;top:5px;bottom:5px'></div></div>",
       10, 5, 380, 90},
  };
  for (const Case& c : cases) {
    TLaidOut l(c.Body);
    const TVantrelPosition b = l.Border("t");
    EXPECT_EQ(b.x, c.X) << c.Body;
    EXPECT_EQ(b.y, c.Y) << c.Body;
    EXPECT_EQ(b.width, c.Width) << c.Body;
    EXPECT_EQ(b.height, c.Height) << c.Body;
  }
}

TEST(VantrelPositioned, ListsFixedBoxesAndScrollViews)
{
  TLaidOut l(
      "<div id=p style='position:relative'><div id=a style='position:absolute;z-index:2'></div>"
      "<div id=b style='position:absolute;z-index:1'></div><div id=c style='position:relative;z-index:1'></div>"
      "</div><div id=f style='position:fixed;left:5px;top:6px;width:10px;height:10px'>"
      "<div style='width:50px;height:1px'></div></div>"
      "<div id=sc style='overflow:auto;width:300px;height:50px'><div style='width:500px;height:10px'></div></div>"
      "<div id=hid style='overflow:hidden;width:100px;height:20px'><div style='height:3000px'></div></div>");
  const auto* list = l.Box("p")->PositionedChildren();
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 3u);
  EXPECT_EQ((*list)[0], l.Box("b"));
  EXPECT_EQ((*list)[1], l.Box("c"));
  EXPECT_EQ((*list)[2], l.Box("a"));
  ASSERT_EQ(l.Doc->FixedBoxes().size(), 1u);
  const TVantrelPosition fixed = l.Doc->FixedBoxes()[0];
  EXPECT_EQ(fixed.x, 5);
  EXPECT_EQ(fixed.y, 6);
  EXPECT_EQ(fixed.width, 50); // with its wider child
  ASSERT_TRUE(l.Box("sc")->ScrollView());
  EXPECT_EQ(l.Box("sc")->ScrollView()->MaxScrollX(), 200);
  // The hidden box adds only its own margin box.
  EXPECT_EQ(l.Doc->Height(), 70);
}

TEST(VantrelBlockLayout, HugeLengthsStayFinite)
{
  TLaidOut l("<div id=t style='width:1e30px;margin-left:-1e30px;height:1e30px;padding:1e30px;border:1e30px solid'>"
             "<div id=c style='width:200%;margin-top:1e30px;height:-5px'></div></div>"
             "<div id=n style='position:absolute;left:-1e30px;top:1e30px;width:1e30px'></div>");
  for (const char* id : {"t", "c", "n"}) {
    const TVantrelPosition b = l.Border(id);
    for (float v : {b.x, b.y, b.width, b.height}) {
      EXPECT_TRUE(std::isfinite(v)) << id;
      EXPECT_LE(std::fabs(v), 1e9f) << id;
    }
  }
  EXPECT_TRUE(std::isfinite(l.Doc->Height()));
}
