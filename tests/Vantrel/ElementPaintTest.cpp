// The element's own painting through the host, as logged host calls: the
// root and body background propagation, borders and outlines, inline
// fragments with their open sides, decorations broken at replaced content,
// and list markers.
#include "DocTestSupport.h"

#include "Vantrel/canvas/Vantrel.Background.h"
#include "Vantrel/dom/Vantrel.CssProperties.h"
#include "Vantrel/view/Vantrel.Engine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <sstream>

using namespace doctest;

namespace {

// The expected strings depend on the default stream format, which drops trailing zeros: 25 prints
// as "25" and 7.5 as "7.5".
std::string Box(const TVantrelPosition& p)
{
  std::ostringstream s;
  s << p.x << "," << p.y << "," << p.width << "x" << p.height;
  return s.str();
}

// Turns each paint call into one line of text in Log instead of drawing, so a test can compare
// both the calls and their order. Details left out of a line, such as the colour of a text or
// line, are not covered by these tests.
class TPaintHost : public TTestHost {
public:
  void DrawBackgroundColor(void*, const TVantrelBackgroundArea& area, const TVantrelWebColor& c) override
  {
    Log.push_back("bg " + TVantrelWebColor::ToHex(c) + " " + Box(area.ClipBox));
  }
  // Mind the two orders in the record: widths go left, top, right, bottom, while radii go
  // clockwise from the top left corner. Only the horizontal radii are written.
  void DrawBorders(void*, const TVantrelBorders& b, const TVantrelPosition& pos, bool root) override
  {
    std::ostringstream s;
    s << "borders " << Box(pos) << " w=" << b.Left.Width << "," << b.Top.Width << "," << b.Right.Width << ","
      << b.Bottom.Width << " r=" << b.Radii.TopLeftX << "," << b.Radii.TopRightX << "," << b.Radii.BottomRightX << ","
      << b.Radii.BottomLeftX << (root ? " root" : "");
    Log.push_back(s.str());
  }
  void DrawLine(void*, float x1, float y1, float x2, float y2, const TVantrelWebColor&, float, uint8_t) override
  {
    std::ostringstream s;
    s << "line " << x1 << "," << y1 << " " << x2 << "," << y2;
    Log.push_back(s.str());
  }
  void DrawListMarker(void*, const TVantrelListMarker& m) override
  {
    Log.push_back("marker " + std::to_string(m.MarkerType) + " " + Box(m.Pos) + " #" + std::to_string(m.Index));
  }
  void DrawText(void*, const std::string& text, TVantrelFontHandle, const TVantrelWebColor&,
                const TVantrelPosition& pos) override
  {
    Log.push_back("text " + text + " " + Box(pos));
  }
  void SetClip(const TVantrelPosition& pos, const TVantrelBorderRadii&) override { Log.push_back("clip " + Box(pos)); }
  void DelClip() override { Log.push_back("unclip"); }
  // Returns the calls made since the last Take and empties the log, so each expectation sees just
  // its own drawing. Every entry ends with a newline, which lets tests count calls by counting
  // newlines.
  std::string Take()
  {
    std::string out;
    // Entries that begin with "cursor" are dropped, as they are not painting. rfind with position
    // 0 is a prefix test.
    for (const auto& l : Log)
      if (l.rfind("cursor", 0) != 0)
        out += l + "\n";
    Log.clear();
    return out;
  }
};

// A box with set geometry and, for inline boxes, line fragments.
struct TSetBox : TVantrelRenderItem {
  using TVantrelRenderItem::TVantrelRenderItem;
  // Hands out the fragments the test has set, so inline painting can be checked with exact pieces
  // and without laying out any lines.
  void GetInlineBoxes(std::vector<TVantrelPosition>& out) const override { out = Fragments; }
  std::vector<TVantrelPosition> Fragments;
};

// Reports itself as replaced, which is all the underline test needs from an image.
struct TReplaced : TVantrelHtmlTag {
  using TVantrelHtmlTag::TVantrelHtmlTag;
  bool IsReplaced() const override { return true; }
};

// Gives null when the element is missing or is not a TVantrelHtmlTag.
TVantrelHtmlTag* Tag(TVantrelDocument& d, const char* id)
{
  return dynamic_cast<TVantrelHtmlTag*>(d.FindElementById(id));
}

// The position is the content box, and the border is added outside it. The border is set on the
// box separately from the style, so for a bordered block it has to agree with the element's CSS.
// The caller owns the box and must keep it alive while drawing.
std::unique_ptr<TSetBox> MakeSetBox(TVantrelElement* e, TVantrelPosition pos, float border = 0)
{
  auto b = std::make_unique<TSetBox>(e);
  b->Pos = pos;
  b->MutableBorders() = TVantrelMargins{border, border, border, border};
  return b;
}

} // namespace

// Root and body are drawn by separate calls on hand-made boxes, so each case can say which of the
// two paints the body's colour. In the second case both have a background and each paints its own.
TEST(VantrelElementPaint, RootAndBodyBackgrounds)
{
  TPaintHost host;
  const TVantrelPosition clip = TVantrelPosition::Create(0, 0, 300, 200);
  struct Case {
    const char* Html;
    const char* Root;
    const char* Body;
  } cases[] = {
      // The root without a background paints the body's over the clip; the body paints none.
      {"<html id=r><body id=b style='background:#f00'>", "bg FF0000FF 0,0,300x200\n", ""},
      {"<html id=r style='background:#00f'><body id=b style='background:#f00'>", "bg 0000FFFF 0,0,300x200\n",
       "bg FF0000FF 8,8,100x50\n"},
      {"<html id=r><body id=b>", "", ""},
  };
  for (const auto& c : cases) {
    auto d = TVantrelDocument::CreateFromString(std::string("<!DOCTYPE html>") + c.Html, &host);
    auto rootBox = MakeSetBox(Tag(*d, "r"), TVantrelPosition::Create(0, 0, 300, 200));
    auto bodyBox = MakeSetBox(Tag(*d, "b"), TVantrelPosition::Create(8, 8, 100, 50));
    // Drops whatever was logged while the document was created, so that Take returns only the
    // paint calls.
    host.Log.clear();
    Tag(*d, "r")->Draw(nullptr, 0, 0, &clip, rootBox.get());
    EXPECT_EQ(host.Take(), c.Root) << c.Html;
    Tag(*d, "b")->Draw(nullptr, 0, 0, &clip, bodyBox.get());
    EXPECT_EQ(host.Take(), c.Body) << c.Html;
  }
}

TEST(VantrelElementPaint, BordersOutlinesAndClip)
{
  TPaintHost host;
  auto d = TVantrelDocument::CreateFromString(
      "<!DOCTYPE html><div id=a style='border:1px solid red; outline:2px solid blue; border-radius:3px'></div>"
      "<div id=n style='outline:2px none blue'></div><div id=h style='outline:2px hidden blue'></div>",
      &host);
  auto box = MakeSetBox(Tag(*d, "a"), TVantrelPosition::Create(11, 21, 98, 48), 1); // border box 10,20,100x50
  Tag(*d, "a")->Draw(nullptr, 0, 0, nullptr, box.get());
  // The outline is drawn as a second set of borders around the border box, grown by its width of 2
  // on each side: x goes from 10 to 8, the width from 100 to 104, and the radii from 3 to 5.
  EXPECT_EQ(host.Take(), "borders 10,20,100x50 w=1,1,1,1 r=3,3,3,3\n"
                         "borders 8,18,104x54 w=2,2,2,2 r=5,5,5,5\n");
  // An outline style of none or hidden suppresses the outline even though its width is 2.
  for (const char* id : {"n", "h"}) {
    auto b = MakeSetBox(Tag(*d, id), TVantrelPosition::Create(0, 0, 10, 10));
    Tag(*d, id)->Draw(nullptr, 0, 0, nullptr, b.get());
    EXPECT_EQ(host.Take(), "") << id;
  }
  // A box outside the clip paints nothing; the offset moves everything.
  const TVantrelPosition clip = TVantrelPosition::Create(500, 500, 10, 10);
  // A clip far from the box must suppress both the borders and the outline.
  Tag(*d, "a")->Draw(nullptr, 0, 0, &clip, box.get());
  EXPECT_EQ(host.Take(), "");
  Tag(*d, "a")->Draw(nullptr, 5, 5, nullptr, box.get());
  EXPECT_NE(host.Take().find("borders 15,25,100x50"), std::string::npos);
}

TEST(VantrelElementPaint, InlineFragmentsAndDecorations)
{
  TPaintHost host;
  auto d = TVantrelDocument::CreateFromString(
      "<!DOCTYPE html><p><span id=s style='border:2px solid red; border-radius:4px; background:#0f0; "
      "text-decoration:underline; font-size:20px'>x</span><u id=u> </u></p>",
      &host);
  TVantrelHtmlTag* s = Tag(*d, "s");
  // The position stays empty because the fragments supply the geometry of an inline box.
  auto box = MakeSetBox(s, TVantrelPosition::Create(0, 0, 0, 0));
  box->Fragments = {TVantrelPosition::Create(0, 0, 100, 24), TVantrelPosition::Create(0, 30, 200, 24),
                    TVantrelPosition::Create(0, 60, 50, 24)};
  s->Draw(nullptr, 0, 0, nullptr, box.get());
  // The ascent is read from the computed font metrics so that the expected underline heights
  // follow the font in use.
  const float a = s->GetCss()->FontMetrics.Ascent;
  // The underline's y is the fragment's top plus the border of 2, the ascent and 2 more: 2 + a + 2
  // for the first piece and 32 + a + 2 for the one at y 30. Its x range leaves out a side border
  // only where that border is drawn, so the first line starts at 2 and the last one ends at 50 - 2
  // = 48.
  std::ostringstream expected;
  // Left side and corners on the first fragment only, right ones on the last.
  expected << "bg 00FF00FF 0,0,100x24\nborders 0,0,100x24 w=2,2,0,2 r=4,0,0,4\nline 2," << 2 + a + 2 << " 100,"
           << 2 + a + 2 << "\n"
           << "bg 00FF00FF 0,30,200x24\nborders 0,30,200x24 w=0,2,0,2 r=0,0,0,0\nline 0," << 32 + a + 2 << " 200,"
           << 32 + a + 2 << "\n"
           << "bg 00FF00FF 0,60,50x24\nborders 0,60,50x24 w=0,2,2,2 r=0,4,4,0\nline 0," << 62 + a + 2 << " 48,"
           << 62 + a + 2 << "\n";
  EXPECT_EQ(host.Take(), expected.str());
  // The underline breaks at replaced content and resumes after it.
  auto* img = d->Make<TReplaced>();
  // Appended after the text, so index 0 below is still the text node.
  s->AppendChild(img);
  auto one = MakeSetBox(s, TVantrelPosition::Create(0, 0, 0, 0));
  one->Fragments = {TVantrelPosition::Create(0, 0, 100, 24)};
  // The three child boxes lie side by side: text from 0 to 30, the replaced element from 30 to 50,
  // text again from 50. The same text node serves for both text boxes.
  one->AddChild(MakeSetBox(s->GetChildren()[0], TVantrelPosition::Create(0, 0, 30, 24)));
  one->AddChild(MakeSetBox(img, TVantrelPosition::Create(30, 0, 20, 24)));
  one->AddChild(MakeSetBox(s->GetChildren()[0], TVantrelPosition::Create(50, 0, 30, 24)));
  s->DrawBackground(nullptr, 0, 0, nullptr, one.get());
  std::string log = host.Take();
  EXPECT_NE(log.find("line 2," + std::to_string(int(2 + a + 2))), std::string::npos) << log;
  // The log should hold four lines in all; taking away the background and the borders leaves the
  // two underline segments.
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n') - 2, 2) << log; // bg, borders, two segments
  // The first segment has to end where the replaced box begins, and the second has to start at 50,
  // where it ends.
  EXPECT_NE(log.find(" 30,"), std::string::npos) << log;
  EXPECT_NE(log.find("line 50,"), std::string::npos) << log;
  // Only white space inside: no decoration.
  auto u = MakeSetBox(Tag(*d, "u"), TVantrelPosition::Create(0, 0, 0, 0));
  // The fragment has a real size, so the empty log comes from the white space and not from missing
  // geometry.
  u->Fragments = {TVantrelPosition::Create(0, 0, 10, 20)};
  Tag(*d, "u")->Draw(nullptr, 0, 0, nullptr, u.get());
  EXPECT_EQ(host.Take(), "");
}

TEST(VantrelElementPaint, ListMarkers)
{
  TPaintHost host;
  InitVantrelEngine(); // registers the list numbering
  auto d = TVantrelDocument::CreateFromString(
      "<!DOCTYPE html><ul style='font-size:15px; line-height:20px'><li id=disc>a<li id=in "
      "style='list-style-position:inside'>b<li id=clip style='overflow:hidden'>c</ul>"
      "<ol style='font-size:16px' start=3><li id=num>d<li id=next>e</ol>",
      &host);
  const TVantrelPosition content = TVantrelPosition::Create(40, 0, 200, 20);
  // Draws one item in a fresh box with the same content area, so differences in the results come
  // from the item's own style and number.
  auto draw = [&](const char* id) {
    auto b = MakeSetBox(Tag(*d, id), content);
    Tag(*d, id)->Draw(nullptr, 0, 0, nullptr, b.get());
    return host.Take();
  };
  // A disc is a square of a third of the font size on the half line height,
  // moved left by the font size when outside.
  EXPECT_EQ(draw("disc"), "marker 2 25,7.5,5x5 #-1\n");
  // With a 15 px font the disc is 5 px wide and sits at (20 - 5) / 2 = 7.5. Outside it moves from
  // 40 to 40 - 15 = 25; inside it stays at 40.
  EXPECT_EQ(draw("in"), "marker 2 40,7.5,5x5 #-1\n");
  // With overflow hidden the marker is drawn between setting and removing the clip, and the two
  // calls must stay paired.
  EXPECT_EQ(draw("clip"), "clip 40,0,200x20\nmarker 2 25,7.5,5x5 #-1\nunclip\n");
  // A number (counted from the list's start) ends one space left of the
  // content box, with its ".".
  const std::string num = draw("num");
  // The marker text itself is "3."; the space after it in the record is the separator that the
  // host's log adds.
  EXPECT_EQ(num.rfind("text 3. ", 0), 0u) << num;
  // Widths are measured with the item's own font, so the expected x, which is 40 less a space and
  // the text, rounded, holds for whatever font the host supplies.
  const float space = host.GetTextWidth(" ", Tag(*d, "num")->GetCss()->Font);
  const float textWidth = host.GetTextWidth("3.", Tag(*d, "num")->GetCss()->Font);
  std::ostringstream x;
  x << "text 3. " << std::round(40 - space - textWidth) << ",";
  EXPECT_EQ(num.rfind(x.str(), 0), 0u) << num;
  EXPECT_EQ(draw("next").rfind("text 4. ", 0), 0u);
  // The numbering function is shared by the whole class, so it is saved here and put back at the
  // end. The check in between uses EXPECT, which does not leave the test early and so cannot skip
  // the restore.
  const TVantrelHtmlTag::TMarkerTextFunc numbering = TVantrelHtmlTag::GetMarkerTextFunc();
  TVantrelHtmlTag::SetMarkerTextFunc(nullptr);
  EXPECT_EQ(draw("num").rfind("marker 6 ", 0), 0u); // without numbering the host draws the record
  TVantrelHtmlTag::SetMarkerTextFunc(numbering);
}
