// Painting in stacking order, as the log of what each element draws and
// what the host is asked to push and pop.
#include "DocTestSupport.h"
#include "LayoutTestHost.h"

#include "Vantrel/base/Vantrel.Borders.h"

#include <gtest/gtest.h>

using namespace doctest;

namespace {

std::vector<std::string>* PaintLog = nullptr;

// An element that logs its id when it draws its own box.
class TLogTag : public TVantrelHtmlTag {
public:
  using TVantrelHtmlTag::TVantrelHtmlTag;
  void Draw(void*, float x, float y, const TVantrelPosition*, TVantrelRenderItem* box) override
  {
    const std::string id = GetAttr("id", "");
    if (PaintLog && !id.empty())
      PaintLog->push_back(id + "@" + std::to_string(int(x + box->Pos.x)) + "," + std::to_string(int(y + box->Pos.y)));
  }
};

class TPaintHost : public TTestHost {
public:
  TVantrelElement* CreateElement(const std::string& tag, const std::map<std::string, std::string>& attributes,
                                 TVantrelDocument* document) override
  {
    if (tag == "style")
      return nullptr;
    auto* e = new TLogTag(document);
    e->SetTagName(tag);
    for (const auto& [name, value] : attributes)
      e->SetAttr(name, value);
    return e;
  }
  void GetViewport(TVantrelPosition& v) override { v = TVantrelPosition::Create(0, 0, 800, 600); }
  void PushOpacity(float a) override { Log.push_back("push " + std::to_string(int(a * 100))); }
  void PopOpacity() override { Log.push_back("pop"); }
  void SetClip(const TVantrelPosition& p, const TVantrelBorderRadii& r) override
  {
    Log.push_back("clip " + std::to_string(int(p.x)) + "," + std::to_string(int(p.y)) + " " +
                  std::to_string(int(p.width)) + "x" + std::to_string(int(p.height)) + " r" +
                  std::to_string(int(r.TopLeftX)));
  }
  void DelClip() override { Log.push_back("unclip"); }
  void SaveTransform() override { Log.push_back("save"); }
  void RestoreTransform() override { Log.push_back("restore"); }
  void ApplyTransform(float a, float b, float c, float d, float e, float f) override
  {
    char buf[96];
    snprintf(buf, sizeof buf, "matrix %g %g %g %g %g %g", a, b, c, d, e, f);
    Log.push_back(buf);
  }
};

std::vector<std::string> Paint(const std::string& body)
{
  TPaintHost host;
  std::vector<std::string> log;
  auto d = TVantrelDocument::CreateFromString("<!DOCTYPE html><style>body{margin:0}</style><body>" + body, &host);
  d->Render(800);
  host.Log.clear();
  PaintLog = &host.Log;
  d->Draw(nullptr, 0, 0, nullptr);
  PaintLog = nullptr;
  return host.Log;
}

using TLog = std::vector<std::string>;

} // namespace

TEST(VantrelPaintOrder, LayersAndZIndexes)
{
  // Negative z, blocks, floats, inline content, z auto with 0 in document order, positive z.
  EXPECT_EQ(Paint("<div id=p style='position:relative'>"
                  "<div id=z1 style='position:absolute;z-index:1'></div>"
                  "<div id=zm style='position:absolute;z-index:-1'></div>"
                  "<div id=blk style='height:5px'></div>"
                  "<div id=fl style='float:left;width:5px;height:5px'></div>"
                  "<span id=sp>x</span>"
                  "<div id=za style='position:relative;height:1px'></div>"
                  "<div id=z0 style='position:relative;z-index:0;height:1px'></div></div>"),
            (TLog{"p@0,0", "zm@0,0", "blk@0,0", "fl@0,5", "sp@0,5", "za@0,21", "z0@0,22", "z1@0,0"}));
}

TEST(VantrelPaintOrder, OpacityClipsAndTransforms)
{
  // An opacity group holds its positioned child.
  EXPECT_EQ(Paint("<div id=g style='opacity:0.5'><div id=c style='position:relative'></div></div>"),
            (TLog{"push 50", "g@0,0", "c@0,0", "pop"}));
  // Overflow hidden clips each layer of the content to the padding box
  // with the radii less the border.
  const std::string clip = "clip 2,2 50x20 r8";
  EXPECT_EQ(Paint("<div id=o style='overflow:hidden;border:2px solid;border-radius:10px;width:50px;height:20px'>"
                  "</div>"),
            (TLog{"o@2,2", clip, "unclip", clip, "unclip", clip, "unclip"}));
  // Only overflow-x: a horizontal band without corners.
  const std::string band = "clip 0,-1000000 50x2000000 r0";
  EXPECT_EQ(Paint("<div id=o style='overflow-x:hidden;overflow-y:visible;width:50px;height:20px'></div>"),
            (TLog{"o@0,0", band, "unclip", band, "unclip", band, "unclip"}));
  // scale(0) paints nothing of the box or its subtree.
  EXPECT_EQ(Paint("<div id=s style='transform:scale(0)'><div id=in></div></div><div id=after></div>"),
            (TLog{"after@0,0"}));
  // rotate(90deg) about the centre of a 100 x 50 box.
  EXPECT_EQ(Paint("<div id=r style='transform:rotate(90deg);width:100px;height:50px'></div>"),
            (TLog{"save", "matrix -4.37114e-08 1 -1 -4.37114e-08 75 -25", "r@0,0", "restore", "save",
                  "matrix -4.37114e-08 1 -1 -4.37114e-08 75 -25", "restore", "save",
                  "matrix -4.37114e-08 1 -1 -4.37114e-08 75 -25", "restore"}));
}

TEST(VantrelPaintOrder, StickyOffsets)
{
  TPaintHost host;
  auto d =
      TVantrelDocument::CreateFromString("<!DOCTYPE html><style>body{margin:0}</style><body><div style='height:1000px'>"
                                         "<div id=st style='position:sticky;top:10%;height:20px'></div></div>",
                                         &host);
  d->Render(800);
  TVantrelRenderItem* st = d->FindElementById("st")->GetFirstRender();
  struct Case {
    float OriginY, Dy;
  } cases[] = {
      {0, 60},     // the percentage refers to the 600 px viewport
      {-300, 360}, // the parent scrolled up: the box sticks 60 px below the top
      {-990, 980}, // it never leaves its parent's content box
      {100, 0},
  };
  for (const Case& c : cases) {
    float dx = -1, dy = -1;
    st->GetStickyOffset(&host, 0, c.OriginY, dx, dy);
    EXPECT_EQ(dx, 0);
    EXPECT_EQ(dy, c.Dy) << c.OriginY;
  }
}

namespace {

std::string HitAt(TVantrelDocument& d, float x, float y, float clientX = -1, float clientY = -1)
{
  TVantrelElement* e =
      d.RootRenderItem()->GetElementAtPoint(x, y, clientX < 0 ? x : clientX, clientY < 0 ? y : clientY);
  return e ? e->GetAttr("id", e->GetTagName()) : "nil";
}

} // namespace

TEST(VantrelHitTest, ReversePaintOrder)
{
  TPaintHost host;
  auto d = TVantrelDocument::CreateFromString(
      "<!DOCTYPE html><style>body{margin:0}div{height:40px}</style><body>"
      "<div id=p style='position:relative'>"
      "<div id=fl style='float:left;width:100px'></div>"
      "<div id=up style='position:absolute;z-index:1;left:0;top:0;width:50px'></div>"
      "<div id=down style='position:absolute;z-index:-1;left:60px;top:0;width:50px'></div></div>"
      "<div id=clip style='overflow:hidden;width:100px;border:5px solid'>"
      "<div id=wide style='width:300px;margin-left:-50px'></div>"
      "<div id=esc style='position:absolute;left:200px;top:0;width:50px'></div>"
      "<div id=rel style='position:relative;left:150px;width:50px;margin-top:-40px'></div></div>"
      "<div id=rot style='transform:rotate(90deg);width:100px;height:20px'></div>"
      "<div id=zero style='transform:scale(0);width:100px'></div>"
      "<div id=hid style='visibility:hidden;width:200px'><div id=vis style='visibility:visible;width:20px'></div>"
      "</div>",
      &host);
  d->Render(800);
  struct Case {
    float X, Y;
    const char* Id;
  } cases[] = {
      {10, 10, "up"},                        // z 1 above the float
      {70, 10, "fl"},                        // z -1 below the float
      {150, 10, "p"},    {7, 50, "wide"},    // inside the clip
      {2, 50, "clip"},                       // on the border: the box itself, not its content
      {120, 50, "body"},                     // outside the clip, where the wide child reaches
      {210, 10, "esc"},                      // an absolute box escapes a clip below its containing block ...
      {180, 60, "body"},                     // ... a relative one does not
      {55, 130, "rot"},                      // rotated about (50, 100): the box stands upright from x 40 to 60
      {10, 95, "body"},                      // outside the rotated box
      {10, 120, "body"},                     // scale(0) is never hit
      {10, 170, "vis"},  {100, 170, "body"}, // the hidden box is not hit outside its visible child
  };
  for (const Case& c : cases)
    EXPECT_EQ(HitAt(*d, c.X, c.Y), c.Id) << c.X << "," << c.Y;
}

TEST(VantrelHitTest, FixedBoxesUseTheClientPoint)
{
  TPaintHost host;
  auto d = TVantrelDocument::CreateFromString(
      "<!DOCTYPE html><style>body{margin:0}</style><body><div style='height:2000px'></div>"
      "<div id=fx style='position:fixed;left:0;top:0;width:50px;height:50px'></div>",
      &host);
  d->Render(800);
  // At the document's point 1010 the client point is 10 after scrolling down 1000.
  TVantrelRenderItem* fx = d->FindElementById("fx")->GetFirstRender();
  fx->Pos = TVantrelPosition::Create(0, 0, 50, 50); // where the positioned pass puts it
  EXPECT_EQ(HitAt(*d, 10, 1010, 10, 10), "fx");
  EXPECT_NE(HitAt(*d, 10, 1010, 10, 60), "fx");
}

TEST(VantrelPaintOrder, TablesPaintCaptionsThenCellsOnce)
{
  // The footer group is laid out last, the spanning cell drawn once, and a
  // translucent cell paints inside an opacity group of its own in each
  // layer (floats and inline content come after the blocks' layer).
  const TLog log = Paint("<table id=t style='border-spacing:0'><tfoot><tr><td id=f>f</td></tr></tfoot>"
                         "<caption id=cap>c</caption><tr><td id=w colspan=2 style='width:40px'>w</td></tr>"
                         "<tr><td id=a style='opacity:0.5'>a</td><td id=b>b</td></tr></table>");
  std::vector<std::string> ids;
  for (const std::string& entry : log)
    ids.push_back(entry.substr(0, entry.find('@')));
  EXPECT_EQ(ids, (TLog{"t", "cap", "w", "push 50", "a", "pop", "b", "f", "push 50", "pop", "push 50", "pop"}));
}

// Text boxes draw their words through the host, with the document's
// selection highlighted under them.
TEST(VantrelPaintOrder, TextBoxesDrawTheirWords)
{
  layouttest::TLayoutTestHost host;
  auto d = TVantrelDocument::CreateFromString("<!DOCTYPE html><style>body{margin:0;font:16px MrvLayoutTest}</style>"
                                              "<body><p>ab <b>cd</b></p>",
                                              &host);
  d->Render(800);
  host.Calls.clear();
  d->Draw(nullptr, 0, 0, nullptr);
  const std::string log = host.LogText();
  EXPECT_NE(log.find("text \"ab\""), std::string::npos) << log;
  EXPECT_NE(log.find("text \"cd\""), std::string::npos) << log;
  d->SelectAll();
  host.Calls.clear();
  d->Draw(nullptr, 0, 0, nullptr);
  EXPECT_NE(host.LogText().find("fill"), std::string::npos) << host.LogText();
}

// The content width a view sizes itself by: the widest line the content
// needs, not the width it is offered.
TEST(VantrelPaintOrder, MeasuredContentWidthIsTheWidestLine)
{
  layouttest::TLayoutTestHost host;
  auto d = TVantrelDocument::CreateFromString("<!DOCTYPE html><style>body{margin:0;font:16px MrvLayoutTest}</style>"
                                              "<body><div>ab cd</div><div>abc</div>",
                                              &host);
  const float wide = d->MeasureContentWidth(800);
  EXPECT_GT(wide, 0);
  EXPECT_LT(wide, 800);
}
