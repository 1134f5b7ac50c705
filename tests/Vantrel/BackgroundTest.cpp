// Background layers: their geometry inside a box and their painting through
// the host onto the recording canvas.
#include "Vantrel/canvas/Vantrel.Background.h"
#include "Vantrel/canvas/Vantrel.Canvas.Recording.h"
#include "Vantrel/css/Vantrel.CssParser.h"

#include <gtest/gtest.h>

#include <map>

namespace {

// Parses one CSS image value. The filter drops blanks and nesting keeps a function with its
// arguments as one token, so "linear-gradient(red, blue)" counts as one. Text that does not give
// exactly one token yields null.
std::unique_ptr<TVantrelImage> Image(const std::string& text)
{
  TVantrelCssTokenList list = TVantrelCssParser::ParseText(text, cpfNest | cpfFilterWhitespace);
  return list.Count() == 1 ? ParseImageValue(list[0]) : nullptr;
}

TVantrelCssLength Px(float v)
{
  return TVantrelCssLength::Create(v, cssUnitsPx);
}

TVantrelCssLength Pc(float v)
{
  return TVantrelCssLength::Create(v, cssUnitsPercentage);
}

// Keywords are passed as bare indexes. In the size tables below 0 is auto, 1 is cover and 2 is
// contain.
TVantrelCssLength Kw(int32_t k)
{
  return TVantrelCssLength::CreateKeyword(k);
}

struct Host {
  TVantrelRecordingCanvas Rec;
  std::map<std::string, TVantrelImageHandle> Cache;
  // The lookup captures this, so it reads the Cache of the very Host it was built in. A URL absent
  // from Cache gives a null image, which is how missing.png reaches the "not sized" case.
  TVantrelCanvasBackgroundHost Canvas{Rec, [this](const std::string& url, const std::string&) {
                                        auto it = Cache.find(url);
                                        return it == Cache.end() ? nullptr : it->second;
                                      }};
  Host()
  {
    Cache["wide.png"] = Rec.CreateImage(200, 100, nullptr, 0);
    // Starts the tests with an empty trace, since one of them expects no operations at all after
    // painting.
    Rec.ClearTrace();
  }
};

// Joins x, y, width and height into one string, so a single comparison checks all four and a
// failure prints the whole box.
std::string Rect(const TVantrelPosition& r)
{
  return TVantrelRecordingCanvas::Num(r.x) + " " + TVantrelRecordingCanvas::Num(r.y) + " " +
         TVantrelRecordingCanvas::Num(r.width) + " " + TVantrelRecordingCanvas::Num(r.height);
}

const TVantrelPosition Content = TVantrelPosition::Create(10, 10, 100, 100);

} // namespace

TEST(VantrelBackground, LayersAndOrder)
{
  TVantrelBackground bg;
  EXPECT_EQ(bg.LayerCount(), 0);
  EXPECT_TRUE(bg.IsEmpty());
  bg.Color = TVantrelWebColor::Create(1, 0, 0, 0); // alpha 0 but a colour layer
  EXPECT_EQ(bg.LayerCount(), 1);
  // Counting layers and being empty are separate questions: a fully transparent colour still holds
  // a layer index but shows nothing.
  EXPECT_TRUE(bg.IsEmpty());
  bg.Color = TVantrelWebColor::Create(0, 128, 0);
  bg.Images.push_back(Image("url(wide.png)"));
  bg.Images.push_back(Image("linear-gradient(red, blue)"));
  bg.Images.push_back(Image("none"));
  EXPECT_EQ(bg.LayerCount(), 4);
  // Image layers keep their list order from index 0, and "none" still uses up an index. The colour
  // comes after them, here at 3, and an index past the end reads as blkNothing.
  EXPECT_EQ(bg.LayerKind(0), blkUrl);
  EXPECT_EQ(bg.LayerKind(1), blkLinear);
  EXPECT_EQ(bg.LayerKind(2), blkNothing);
  EXPECT_EQ(bg.LayerKind(3), blkColor);
  EXPECT_EQ(bg.LayerKind(4), blkNothing);
  EXPECT_NE(bg.GetImageLayer(0), nullptr);
  EXPECT_EQ(bg.GetImageLayer(1), nullptr);
  EXPECT_NE(bg.GetColorLayer(3), nullptr);
  EXPECT_EQ(bg.GetColorLayer(0), nullptr);

  // The colour takes the last image's clip: padding-box, content-box, ...
  bg.Clip = {1, 2, 2};
  Host h;
  TVantrelBackgroundBox box;
  box.Padding = {5, 5, 5, 5};
  box.Borders = {2, 2, 2, 2};
  TVantrelBackgroundArea area;
  EXPECT_FALSE(bg.GetLayerArea(4, Content, box, h.Canvas, area, nullptr));
  ASSERT_TRUE(bg.GetLayerArea(3, Content, box, h.Canvas, area, nullptr));
  EXPECT_EQ(Rect(area.ClipBox), "10 10 100 100");
  // Padding 5 and border 2 widen the content box by 7 on each side: 10 - 7 = 3 and 100 + 14 = 114.
  EXPECT_EQ(Rect(area.BorderBox), "3 3 114 114");
  EXPECT_EQ(area.ImageRect.width, 0);

  // Painted from the last layer to the first: colour, then the images.
  for (int32_t i = bg.LayerCount() - 1; i >= 0; --i)
    if (bg.GetLayerArea(i, Content, box, h.Canvas, area, nullptr))
      bg.PaintLayer(nullptr, i, area, h.Canvas, TVantrelWebColor::Black());
  // Keeps only the operation names, cut at the first space, so the check is about paint order and
  // not coordinates.
  std::vector<std::string> draws;
  for (const std::string& op : h.Rec.Ops)
    if (op.rfind("Fill", 0) == 0 || op.rfind("Draw", 0) == 0)
      draws.push_back(op.substr(0, op.find(' ')));
  // The 200 x 100 image repeats twice down the 114 px clip box.
  EXPECT_EQ(draws, (std::vector<std::string>{"FillRoundRect", "FillRectLinearGradient", "DrawImage", "DrawImage"}));
}

TEST(VantrelBackground, TileSizesAndPositions)
{
  // The area is 100 x 100 at (10, 10) and the image 200 x 100. Cover takes the larger scale, 1,
  // and contain the smaller, 0.5. A percentage position shares out the free space: 10 + (100 - 40)
  // = 70 and 10 + (100 - 20) = 90. A gradient has no ratio, so its auto side fills the area.
  struct {
    const char* image;
    TVantrelCssSize size;
    TVantrelCssLength x, y;
    const char* rect;
  } cases[] = {
      {"url(wide.png)", {Kw(1), Kw(0)}, Pc(0), Pc(0), "10 10 200 100"},     // cover
      {"url(wide.png)", {Kw(2), Kw(0)}, Pc(0), Pc(0), "10 10 100 50"},      // contain
      {"url(wide.png)", {Kw(0), Kw(0)}, Pc(0), Pc(0), "10 10 200 100"},     // auto
      {"url(wide.png)", {Px(50), Kw(0)}, Pc(0), Pc(0), "10 10 50 25"},      // 50px auto
      {"url(wide.png)", {Kw(0), Px(20)}, Pc(0), Pc(0), "10 10 40 20"},      // auto 20px
      {"url(wide.png)", {Px(40), Px(20)}, Pc(100), Pc(100), "70 90 40 20"}, // 100% 100%
      {"url(missing.png)", {Kw(0), Kw(0)}, Pc(0), Pc(0), "10 10 100 100"},  // not sized: the area
      {"linear-gradient(red, blue)", {Pc(50), Kw(0)}, Pc(0), Pc(0), "10 10 50 100"},
      {"linear-gradient(red, blue)", {Kw(1), Kw(0)}, Pc(0), Pc(0), "10 10 100 100"},
      {"linear-gradient(red, blue)", {Px(0), Kw(0)}, Pc(0), Pc(0), "10 10 0 100"},
  };
  for (auto& t : cases) {
    Host h;
    TVantrelBackground bg;
    bg.Images.push_back(Image(t.image));
    bg.Size = {t.size};
    bg.PositionX = {t.x};
    bg.PositionY = {t.y};
    bg.Origin = {2}; // the content box
    TVantrelBackgroundArea area;
    ASSERT_TRUE(bg.GetLayerArea(0, Content, TVantrelBackgroundBox{}, h.Canvas, area, nullptr));
    EXPECT_EQ(Rect(area.ImageRect), t.rect) << t.image;
    bg.PaintLayer(nullptr, 0, area, h.Canvas, TVantrelWebColor::Black());
    // A zero-width tile still yields an area, so it is the painting that must skip it.
    if (area.ImageRect.width == 0) {
      EXPECT_TRUE(h.Rec.Ops.empty()); // not painted
    }
  }
}

TEST(VantrelBackground, RatioAttachmentAndRepeat)
{
  // An image with a ratio and no size of its own: contain with the ratio.
  class RatioHost : public TVantrelCanvasBackgroundHost {
  public:
    using TVantrelCanvasBackgroundHost::TVantrelCanvasBackgroundHost;
    // Reports a ratio without a size. Contain then fits 2:1 into the area: 100 x 50 in the content
    // box, 800 x 400 in the viewport.
    void GetImageSizeEx(const std::string&, const std::string&, TVantrelSizeF& size, bool& hasRatio,
                        float& ratio) override
    {
      size = {0, 0};
      hasRatio = true;
      ratio = 2;
    }
  };
  TVantrelRecordingCanvas rec;
  RatioHost host(rec, nullptr);
  TVantrelBackground bg;
  bg.Images.push_back(Image("url(pic.svg)"));
  TVantrelBackgroundArea area;
  TVantrelBackgroundBox box;
  ASSERT_TRUE(bg.GetLayerArea(0, Content, box, host, area, nullptr));
  EXPECT_EQ(Rect(area.ImageRect), "10 10 100 50");

  // Fixed: the viewport is the positioning area, on any box.
  bg.Attachment = {1};
  const TVantrelPosition view = TVantrelPosition::Create(0, 0, 800, 600);
  bg.GetLayerArea(0, Content, box, host, area, &view);
  EXPECT_EQ(Rect(area.ImageRect), "0 0 800 400");
  // Being the root leaves the fixed rectangle unchanged; the flag is only carried over into the
  // area.
  box.IsRoot = true;
  bg.GetLayerArea(0, Content, box, host, area, &view);
  EXPECT_EQ(Rect(area.ImageRect), "0 0 800 400");
  EXPECT_TRUE(area.IsRoot);

  // Repeat values become tiled draws over the clip box on the repeated axes.
  Host h;
  // A 50 x 25 tile centred at (35, 47.5) in a 100 x 100 clip box at (10, 10):
  // 3 columns and 5 rows of the grid meet the box.
  struct {
    // Columns start at -15, 35 and 85, rows at -2.5, 22.5, 47.5, 72.5 and 97.5. So 0 repeats both
    // ways (15), 1 across (3), 2 down (5) and 3 not at all.
    int32_t repeat;
    int draws;
  } cases[] = {{0, 15}, {1, 3}, {2, 5}, {3, 1}};
  for (auto& t : cases) {
    TVantrelBackground b;
    b.Images.push_back(Image("url(wide.png)"));
    b.Size = {{Px(50), Kw(0)}};
    b.Repeat = {t.repeat};
    b.PositionX = {Pc(50)};
    b.PositionY = {Pc(50)};
    b.Origin = {2};
    TVantrelBackgroundArea a;
    ASSERT_TRUE(b.GetLayerArea(0, Content, TVantrelBackgroundBox{}, h.Canvas, a, nullptr));
    // The host is shared by all cases, so draws left from the previous one would be counted again.
    h.Rec.ClearTrace();
    b.PaintLayer(nullptr, 0, a, h.Canvas, TVantrelWebColor::Black());
    int draws = 0;
    bool centred = false;
    for (const std::string& op : h.Rec.Ops) {
      draws += op.rfind("DrawImage", 0) == 0;
      // Whatever the repeat value, one tile must sit exactly at the position itself, as the grid
      // is built outwards from it.
      centred |= op == "DrawImage img1 35 47.5 50 25";
    }
    EXPECT_EQ(draws, t.draws) << h.Rec.Trace();
    EXPECT_TRUE(centred) << h.Rec.Trace();
  }
}

TEST(VantrelBorders, RadiiFitTheirBox)
{
  TVantrelBorderRadii r = TVantrelBorderRadii::Uniform(10);
  // Each radius is limited to half the box, 16 / 2 = 8, and the corner's other radius shrinks by
  // the same factor, so 10 becomes 8 there too.
  r.Fit(16, 40);
  EXPECT_EQ(r.TopLeftX, 8);
  EXPECT_EQ(r.TopLeftY, 8);
  // Values run as x, y pairs clockwise from the top left. Corners are fitted one by one: 80 is cut
  // to 50, a factor of 0.625 that turns its 10 into 6.25, while the bottom right keeps its 10. The
  // negative radius becomes 0.
  r = TVantrelBorderRadii{80, 10, 0, 80, 10, 10, -5, 4};
  r.Fit(100, 100);
  EXPECT_EQ(r.TopLeftX, 50);
  EXPECT_FLOAT_EQ(r.TopLeftY, 6.25f);
  EXPECT_EQ(r.TopRightX, 0);
  EXPECT_EQ(r.TopRightY, 50);
  EXPECT_EQ(r.BottomRightX, 10);
  EXPECT_EQ(r.BottomLeftX, 0);
  TVantrelCssLength half[8];
  for (auto& l : half)
    l = Pc(50);
  // Horizontal radii take their percentage from the width, 200, and vertical ones from the height,
  // 100.
  ResolveBorderRadii(half, r, 200, 100);
  EXPECT_EQ(r.TopLeftX, 100);
  EXPECT_EQ(r.TopLeftY, 50);
  r = TVantrelBorderRadii::Uniform(4);
  // Insets of 6 exceed the radius of 4, which leaves square corners.
  r.Deflate({6, 6, 6, 6});
  EXPECT_FALSE(r.IsRounded());
}
