// Computed values that need the document: the root font size and media from
// the host, container units against the nearest sized ancestor, image
// loading for list markers and backgrounds, and the background lists.
#include "DocTestSupport.h"

#include "Vantrel/dom/Vantrel.CssProperties.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <thread>
#include <vector>

using namespace doctest;

namespace {

class TImageHost : public TTestHost {
public:
  void LoadImage(const std::string& src, const std::string& baseUrl, bool redraw) override
  {
    Log.push_back("load " + src + " base=" + baseUrl + (redraw ? " redraw" : ""));
  }
  float GetDefaultFontSize() override { return DefaultSize; }
  float DefaultSize = 16;
};

// "10 px", "50 %", "keyword 0".
std::string Text(const TVantrelCssLength& l)
{
  if (l.IsKeyword())
    return "keyword " + std::to_string(l.Keyword());
  std::ostringstream s;
  s << l.FValue << (l.FUnits == cssUnitsPx ? " px" : l.FUnits == cssUnitsPercentage ? " %" : " ?");
  return s.str();
}

std::string Text(const TVantrelCssLengthList& list)
{
  std::string out;
  for (const auto& l : list)
    out += (out.empty() ? "" : ", ") + Text(l);
  return out;
}

const TVantrelCssProperties& CssOf(TVantrelDocument& d, const char* id)
{
  return *d.FindElementById(id)->GetCss();
}

} // namespace

TEST(VantrelDocumentComputed, ContainerUnitsAndRootSize)
{
  TImageHost host;
  host.Media.Width = 1000;
  host.Media.Height = 600;
  host.DefaultSize = 20;
  struct Case {
    const char* Body;
    float FontSize; // of #t
  } cases[] = {
      {"<div style='width:400px'><div><p id=t style='font-size:10cqw'>", 40}, // a grandparent's width
      {"<div style='max-width:300px'><p id=t style='font-size:10cqi'>", 30},  // else a max-width
      {"<div style='width:50%'><p id=t style='font-size:10cqw'>", 100},       // no px width: the viewport
      {"<div style='width:400px'><p id=t style='font-size:10cqmin'>", 40},
      {"<div style='width:400px'><p id=t style='font-size:10cqmax'>", 60}, // the viewport height is larger
      {"<p id=t style='font-size:2rem'>", 40},                             // the host's default as root size
      {"<p id=t style='font-size:10vw'>", 100},
  };
  for (const auto& c : cases) {
    auto d = TVantrelDocument::CreateFromString(std::string("<!DOCTYPE html><body>") + c.Body, &host);
    EXPECT_FLOAT_EQ(CssOf(*d, "t").FontSize(), c.FontSize) << c.Body;
  }
}

TEST(VantrelDocumentComputed, BackgroundsAndImages)
{
  TImageHost host;
  auto d = TVantrelDocument::CreateFromString(
      "<!DOCTYPE html><style>#a { color: red; background: url(a.png) no-repeat 10px 2em / 50% auto fixed "
      "content-box currentcolor; font-size: 10px }"
      "#g { background-image: linear-gradient(red 1em, blue), none, url(b.png); background-color: inherit }"
      "li { list-style-image: url(dot.png) }</style><body><div id=a><div id=g></div></div><ul><li id=li>x",
      &host);
  const TVantrelBackground& a = CssOf(*d, "a").Background;
  EXPECT_EQ(a.Color, TVantrelWebColor::Create(255, 0, 0, 255)); // currentcolor is the element's colour
  ASSERT_EQ(a.Images.size(), 1u);
  EXPECT_EQ(a.Images[0]->Url, "a.png");
  EXPECT_EQ(Text(a.PositionX), "10 px");
  EXPECT_EQ(Text(a.PositionY), "20 px"); // resolved
  ASSERT_EQ(a.Size.size(), 1u);
  EXPECT_EQ(Text(a.Size[0].Width), "50 %");
  EXPECT_TRUE(a.Size[0].Height.IsKeyword());
  EXPECT_EQ(a.Repeat, std::vector<int32_t>{3});
  EXPECT_EQ(a.Attachment, std::vector<int32_t>{1});
  EXPECT_EQ(a.Origin, std::vector<int32_t>{2});
  EXPECT_EQ(a.Clip, std::vector<int32_t>{2});
  const TVantrelBackground& g = CssOf(*d, "g").Background;
  EXPECT_EQ(g.Color, a.Color); // inherit copies the parent's background colour
  ASSERT_EQ(g.Images.size(), 3u);
  EXPECT_EQ(g.Images[0]->Kind, ikGradient);
  ASSERT_TRUE(g.Images[0]->Gradient->Stops[0].HasPosition);
  EXPECT_EQ(Text(g.Images[0]->Gradient->Stops[0].Position), "10 px"); // 1em at 10px
  EXPECT_EQ(g.Images[1]->Kind, ikNone);
  // Defaults for the lists nothing declares.
  EXPECT_EQ(Text(g.PositionX), "0 %");
  EXPECT_EQ(g.Repeat, std::vector<int32_t>{0});
  EXPECT_EQ(g.Origin, std::vector<int32_t>{1});
  const TVantrelBackground& body = d->Root()->GetChildren().back()->GetCss()->Background;
  EXPECT_EQ(body.Color, TVantrelWebColor::Transparent());
  EXPECT_TRUE(body.Images.empty());
  // Url images and list markers are asked for, to be redrawn on arrival.
  auto loads = [&](const std::string& what) { return std::count(host.Log.begin(), host.Log.end(), what); };
  EXPECT_GE(loads("load a.png base= redraw"), 1);
  EXPECT_GE(loads("load b.png base= redraw"), 1);
  EXPECT_GE(loads("load dot.png base= redraw"), 1);
}

TEST(VantrelDocumentComputed, ElementsThatComputeAlikeShareOneStyle)
{
  // Rows of cells with words and spaces, a style attribute and hints: the
  // number of computed styles made does not grow with the rows.
  auto table = [](int rows) {
    std::string h = "<!DOCTYPE html><style>td { padding: 2px } tr:nth-child(even) td { color: blue }"
                    "tr:hover td { color: red }</style><table>";
    for (int r = 0; r < rows; ++r)
      h += "<tr><td align=right>cell " + std::to_string(r) + " of many</td><td style='font-weight: bold'>x y</td></tr>";
    return h + "</table>";
  };
  TTestHost host;
  auto small = TVantrelDocument::CreateFromString(table(4), &host);
  auto large = TVantrelDocument::CreateFromString(table(200), &host);
  EXPECT_GT(small->StyleCache().ComputedCount(), 10);
  EXPECT_EQ(small->StyleCache().ComputedCount(), large->StyleCache().ComputedCount());
  // Shared styles still hold each element's own values.
  auto cell = [&](int row, int column) {
    TVantrelElement* tbody = large->Root()->GetChildren().back()->GetChildren().front()->GetChildren().front();
    return tbody->GetChildren()[size_t(row)]->GetChildren()[size_t(column)];
  };
  EXPECT_EQ(cell(0, 0)->GetCss()->Color, TVantrelWebColor::Black());
  EXPECT_EQ(cell(1, 0)->GetCss()->Color, TVantrelWebColor::Create(0, 0, 255));
  EXPECT_EQ(cell(0, 0)->GetCss()->TextAlign, cell(2, 0)->GetCss()->TextAlign);
  EXPECT_EQ(cell(0, 1)->GetCss()->FontWeight.FValue, 700);
  EXPECT_EQ(cell(0, 1)->GetChildren().front()->GetCss()->FontWeight.FValue, 700); // the text takes its parent's
  // A hover restyles its row alone; going over the same row again makes no
  // style anew.
  cell(2, 0)->OnMouseOver();
  large->UpdateStyles();
  EXPECT_EQ(cell(2, 1)->GetCss()->Color, TVantrelWebColor::Create(255, 0, 0));
  EXPECT_EQ(cell(4, 1)->GetCss()->Color, TVantrelWebColor::Black());
  cell(2, 0)->OnMouseLeave();
  large->UpdateStyles();
  const int64_t made = large->StyleCache().ComputedCount();
  for (int i = 0; i < 3; ++i) {
    cell(2, 0)->OnMouseOver();
    large->UpdateStyles();
    cell(2, 0)->OnMouseLeave();
    large->UpdateStyles();
  }
  EXPECT_EQ(large->StyleCache().ComputedCount(), made);
  EXPECT_EQ(cell(2, 1)->GetCss()->Color, TVantrelWebColor::Black());
  // Writing to one element's style leaves the others that shared it alone.
  cell(0, 0)->MutableCss()->Color = TVantrelWebColor::Create(0, 128, 0);
  EXPECT_EQ(cell(0, 0)->GetCss()->Color, TVantrelWebColor::Create(0, 128, 0));
  EXPECT_EQ(cell(2, 0)->GetCss()->Color, TVantrelWebColor::Black());
}

TEST(VantrelDocumentComputed, AStylePointerCountsItsHoldersAndACopyStartsAlone)
{
  TVantrelStylePtr a = TVantrelStylePtr::Make();
  a->Color = TVantrelWebColor::Create(0, 0, 255);
  TVantrelStylePtr b = a, c;
  EXPECT_EQ(a.use_count(), 2);
  c = std::move(b);
  EXPECT_FALSE(b);
  EXPECT_EQ(c, a);
  EXPECT_EQ(a.use_count(), 2);
  // A copy of the style is a style of its own, with no holder but its pointer.
  TVantrelStylePtr copy = TVantrelStylePtr::Make(*a);
  EXPECT_EQ(copy.use_count(), 1);
  EXPECT_EQ(copy->Color, a->Color);
  *copy = *a; // assigning values leaves the holders
  EXPECT_EQ(copy.use_count(), 1);
  EXPECT_EQ(a.use_count(), 2);
  c = nullptr;
  EXPECT_EQ(a.use_count(), 1);
  // Documents on other threads hold and drop the shared styles at once.
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([a] {
      for (int i = 0; i < 1000; ++i) {
        TVantrelStylePtr held = a;
        (void)held;
      }
    });
  for (auto& t : threads)
    t.join();
  EXPECT_EQ(a.use_count(), 1);
}
