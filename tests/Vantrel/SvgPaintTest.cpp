// SVG paint on the recording canvas: gradients and patterns, clip paths and
// masks, markers and text, checked by the operations the renderer asks for.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <iostream>
#include <sstream>

#include "Vantrel/canvas/Vantrel.Canvas.Recording.h"
#include "Vantrel/canvas/Vantrel.GradientLayer.h"
#include "Vantrel/svg/Vantrel.SvgRenderer.Canvas.h"

namespace {

// Records the gradient layers and tiled images the base recorder leaves out.
class TPaintCanvas : public TVantrelRecordingCanvas {
public:
  // Writes the transform, if there is one, as T(a b c d e f) and then the colour points as
  // offset:colour in brackets. Cases rely on both details: a line without T( shows that the
  // coordinates are already in user space, and the tests of long layers count colour points by
  // counting colons, so no other part of the line may hold one.
  static std::string Layer(const TVantrelGradientBase& l)
  {
    std::string s;
    if (l.HasTransform)
      s += " T(" + Num(l.Transform.a) + " " + Num(l.Transform.b) + " " + Num(l.Transform.c) + " " + Num(l.Transform.d) +
           " " + Num(l.Transform.e) + " " + Num(l.Transform.f) + ")";
    s += " [";
    for (size_t i = 0; i < l.Points.size(); ++i)
      s += (i ? " " : "") + Num(l.Points[i].Offset) + ":" + Color(l.Points[i].Color);
    return s + "]";
  }
  static std::string Line(const TVantrelLinearGradientLayer& l)
  {
    return Num(l.StartPoint.x) + " " + Num(l.StartPoint.y) + " " + Num(l.EndPoint.x) + " " + Num(l.EndPoint.y) +
           Layer(l);
  }
  // Centre and the two radii are all that is written before the layer. A focal point leaves no
  // mark, so the case with fx='0' checks only that the circle and its stops are unchanged by it.
  static std::string Circle(const TVantrelRadialGradientLayer& l)
  {
    return Num(l.Center.x) + " " + Num(l.Center.y) + " " + Num(l.RadiusX) + " " + Num(l.RadiusY) + Layer(l);
  }
  // The flag passed beside the layer is not recorded, here or for radial fills, so no case can
  // tell its two values apart.
  void FillPathLinearGradient(const TVantrelLinearGradientLayer& l, bool) override { Record("FillLinear " + Line(l)); }
  void FillPathRadialGradient(const TVantrelRadialGradientLayer& l, bool) override
  {
    Record("FillRadial " + Circle(l));
  }
  void StrokePathLinearGradient(const TVantrelLinearGradientLayer& l, float w) override
  {
    // The stroke width comes before the coordinates: in "StrokeLinear 2 10 10 30 10" the 2 is the
    // width and the line runs from (10, 10) to (30, 10).
    Record("StrokeLinear " + Num(w) + " " + Line(l));
  }
  void StrokePathRadialGradient(const TVantrelRadialGradientLayer& l, float w) override
  {
    Record("StrokeRadial " + Num(w) + " " + Circle(l));
  }
  void DrawImageTiled(TVantrelImageHandle image, float x, float y, float tw, float th, float ax, float ay, float aw,
                      float ah) override
  {
    // After the image name come the tile's origin and size, then the origin and size of the area
    // to cover, so "0 0 10 10 0 0 100 100" repeats a 10 by 10 tile over a 100 by 100 area.
    Record("DrawImageTiled " + ImageName(image) + " " + Num(x) + " " + Num(y) + " " + Num(tw) + " " + Num(th) + " " +
           Num(ax) + " " + Num(ay) + " " + Num(aw) + " " + Num(ah));
  }
};

// Loads and draws one SVG body as soon as it is constructed, leaving the trace for the test to
// search. Canvas has to stay declared before R, because members are built in that order and R is
// built on the canvas.
struct TDrawn {
  TPaintCanvas Canvas;
  TVantrelSvgCanvasRenderer R{Canvas};

  explicit TDrawn(const std::string& body, const std::string& size = "width='200' height='200'")
  {
    float w, h;
    const std::string svg = "<svg xmlns='http://www.w3.org/2000/svg' " + size + ">" + body + "</svg>";
    EXPECT_TRUE(R.LoadFromText(svg, w, h)) << svg;
    // Drops whatever loading recorded, so that the counts cover drawing alone.
    Canvas.ClearTrace();
    R.Draw(0, 0, w, h);
  }
  // Counts operations that start with the prefix. A short prefix is a wide net: "Stroke" takes in
  // StrokePath, StrokeLinear and StrokeRadial, while "FillPath" does not match FillAndStrokePath.
  int Count(std::string_view prefix) const
  {
    return static_cast<int>(std::count_if(Canvas.Ops.begin(), Canvas.Ops.end(),
                                          [prefix](const std::string& op) { return op.rfind(prefix, 0) == 0; }));
  }
  std::string First(std::string_view prefix) const
  {
    for (const auto& op : Canvas.Ops)
      if (op.rfind(prefix, 0) == 0)
        return op;
    // Returning a text rather than an empty string makes a failed comparison name the operation
    // that was looked for.
    return "(none: " + std::string(prefix) + ")";
  }
  std::string Trace() const { return Canvas.Trace(); }
};

// The six numbers of every ApplyTransform after the document's own fit.
std::vector<std::vector<double>> Transforms(const TDrawn& d)
{
  std::vector<std::vector<double>> out;
  for (const auto& op : d.Canvas.Ops)
    if (op.rfind("ApplyTransform ", 0) == 0) {
      // 15 is the length of "ApplyTransform " with its space, so the stream starts at the first
      // number.
      std::istringstream in(op.substr(15));
      std::vector<double> v(6);
      for (double& x : v)
        in >> x;
      out.push_back(v);
    }
  return out;
}

// True if one recorded transform equals the six wanted numbers in the order a b c d e f. The
// tolerance allows for the rounding of numbers written as text, such as 0.7071 for the root of one
// half. Equal matrices can all be met by the same operation, so the marker test counts the drawn
// markers as well.
bool HasMatrix(const TDrawn& d, std::vector<double> want)
{
  for (const auto& m : Transforms(d)) {
    bool same = true;
    for (int i = 0; i < 6; ++i)
      same = same && std::fabs(m[i] - want[i]) < 1e-4;
    if (same)
      return true;
  }
  return false;
}

// A box at (100, 0) of 100 by 50, which turns bounding-box units into the matrix (100 0 0 50 100
// 0): the unit point (0.5, 0.5) lands on (150, 25). Gradients tried with it have to carry the id
// g.
const std::string kRect = "<rect x='100' y='0' width='100' height='50' fill='url(#g)'/>";

} // namespace

TEST(SvgGradient, FillsAndStrokes)
{
  // Spread methods are expected as unrolled stops along a longer line. With x2 = 0.25 the box
  // needs four periods of two stops, eight points, and the line is stretched to x = 1;
  // neighbouring periods meet in two points of the same offset, which keeps the jump in colour
  // sharp. With reflect and x2 = 0.5 the second period runs from blue back to red.
  struct Case {
    const char* Name;
    std::string Body;
    // Compared as a prefix and expected exactly once, so the same operation drawn twice fails as
    // surely as one that is absent.
    std::string Want; // a recorded line
  } cases[] = {
      {"one stop",
       "<linearGradient id='g'><stop stop-color='red'/></linearGradient>"
       "<rect width='10' height='10' fill='url(#g)' fill-opacity='0.5'/>",
       "FillPath FF000080"},
      {"bounding box",
       "<linearGradient id='g'><stop stop-color='red'/><stop offset='1' stop-color='blue'/>"
       "</linearGradient>" +
           kRect,
       "FillLinear 0 0 1 0 T(100 0 0 50 100 0) [0:FF0000FF 1:0000FFFF]"},
      {"repeat unrolls over the box",
       "<linearGradient id='g' x2='0.25' spreadMethod='repeat'><stop stop-color='red'/>"
       "<stop offset='1' stop-color='blue'/></linearGradient>" +
           kRect,
       "FillLinear 0 0 1 0 T(100 0 0 50 100 0) [0:FF0000FF 0.25:0000FFFF 0.25:FF0000FF 0.5:0000FFFF 0.5:FF0000FF "
       "0.75:0000FFFF 0.75:FF0000FF 1:0000FFFF]"},
      {"reflect runs every second period backwards",
       "<linearGradient id='g' x2='0.5' spreadMethod='reflect'><stop stop-color='red'/>"
       "<stop offset='1' stop-color='blue'/></linearGradient>" +
           kRect,
       "FillLinear 0 0 1 0 T(100 0 0 50 100 0) [0:FF0000FF 0.5:0000FFFF 0.5:0000FFFF 1:FF0000FF]"},
      {"href takes stops and the whole coordinate block",
       "<linearGradient id='a' x1='0.5' y2='1'><stop stop-color='red'/><stop offset='1' stop-color='lime'/>"
       "</linearGradient><linearGradient id='g' href='#a'/>" +
           kRect,
       "FillLinear 0.5 0 1 1 T(100 0 0 50 100 0) [0:FF0000FF 1:00FF00FF]"},
      {"own coordinates keep their defaults",
       "<linearGradient id='a' x1='0.5' y2='1'><stop stop-color='red'/><stop offset='1' stop-color='lime'/>"
       "</linearGradient><linearGradient id='g' href='#a' x2='0.5'/>" +
           kRect,
       "FillLinear 0 0 0.5 0 T(100 0 0 50 100 0) [0:FF0000FF 1:00FF00FF]"},
      {"cyclic hrefs end",
       "<linearGradient id='a' href='#g'/><linearGradient id='g' href='#a'/>" + kRect +
           "<rect width='1' height='1' fill='lime'/>",
       "FillPath 00FF00FF"},
      {"offsets never decrease",
       "<linearGradient id='g'><stop offset='0.8' stop-color='red'/>"
       "<stop offset='0.2' stop-color='blue'/></linearGradient>" +
           kRect,
       "FillLinear 0 0 1 0 T(100 0 0 50 100 0) [0.8:FF0000FF 0.8:0000FFFF]"},
      {"radial in the bounding box",
       "<radialGradient id='g' fx='0'><stop stop-color='red'/>"
       "<stop offset='1' stop-color='blue' stop-opacity='50%'/></radialGradient>" +
           kRect,
       "FillRadial 0.5 0.5 0.5 0.5 T(100 0 0 50 100 0) [0:FF0000FF 1:0000FF80]"},
      {"user space, percentages stay fractions",
       "<linearGradient id='g' gradientUnits='USERSPACEONUSE' x2='50%'><stop stop-color='red'/>"
       "<stop offset='1' stop-color='blue'/></linearGradient>" +
           kRect,
       "FillLinear 0 0 0.5 0 [0:FF0000FF 1:0000FFFF]"},
      {"a missing gradient paints nothing but the stroke",
       "<rect width='10' height='10' fill='url(#nothing)' stroke='blue'/>", "StrokePath 0000FFFF 1"},
      {"a stroke maps the box onto the geometry",
       "<linearGradient id='g'><stop stop-color='red'/><stop offset='1' stop-color='blue'/></linearGradient>"
       "<rect x='10' y='10' width='20' height='10' fill='none' stroke='url(#g)' stroke-width='2'/>",
       "StrokeLinear 2 10 10 30 10 [0:FF0000FF 1:0000FFFF]"},
      {"a flat line in user space is stroked",
       "<linearGradient id='g' gradientUnits='userSpaceOnUse' x2='100'><stop stop-color='red'/>"
       "<stop offset='1' stop-color='blue'/></linearGradient>"
       "<line x1='0' y1='5' x2='100' y2='5' stroke='url(#g)'/>",
       "StrokeLinear 1 0 0 100 0 [0:FF0000FF 1:0000FFFF]"},
  };
  // For href the coordinates go as a block. Without coordinates of its own, g takes x1 = 0.5 and
  // y2 = 1 from a, and with x2 at its default of 1 the line is 0.5 0 1 1. Once g sets x2 = 0.5
  // itself, nothing of a's line comes through and it is 0 0 0.5 0, though the stops still come
  // from a.
  for (const auto& c : cases) {
    TDrawn d(c.Body);
    EXPECT_EQ(d.Count(c.Want), 1) << c.Name << "\n" << d.Trace();
  }
  // A flat line stroked in bounding-box units paints nothing.
  TDrawn flat("<linearGradient id='g'><stop stop-color='red'/><stop offset='1' stop-color='blue'/>"
              "</linearGradient><line x1='0' y1='5' x2='100' y2='5' stroke='url(#g)'/>");
  // The line's box has no height, so the unit square cannot be mapped onto it. The last case above
  // draws the same line in user space, where no box is needed.
  EXPECT_EQ(flat.Count("Stroke"), 0) << flat.Trace();
  // A wide range is laid out in at most 256 periods.
  TDrawn wide("<linearGradient id='g' x2='0.0001' spreadMethod='repeat'><stop stop-color='red'/>"
              "<stop offset='1' stop-color='blue'/></linearGradient>" +
              kRect);
  const std::string line = wide.First("FillLinear");
  // A period of 0.0001 would need 10000 repeats to cover the box. At the limit of 256 periods with
  // two stops each, 512 colour points remain, one colon for each.
  EXPECT_EQ(std::count(line.begin(), line.end(), ':'), 512) << line.substr(0, 200);
  // Many stops take fewer periods: the colour points stay bounded.
  std::string stops;
  for (int i = 0; i < 1000; ++i)
    stops += "<stop offset='" + std::to_string(i / 1000.0) + "' stop-color='red'/>";
  TDrawn many("<linearGradient id='g' x2='0.0001' spreadMethod='reflect'>" + stops + "</linearGradient>" + kRect);
  const std::string manyLine = many.First("FillLinear");
  // With 1000 stops, 256 periods would make 256000 points; the 65000 expected here are 65 whole
  // periods. The message is cut to 200 characters because the line holds all those points.
  EXPECT_EQ(std::count(manyLine.begin(), manyLine.end(), ':'), 65000) << manyLine.substr(0, 200);
}

TEST(SvgGradient, StopsAndDefinitions)
{
  TVantrelRecordingCanvas canvas;
  TVantrelSvgCanvasRenderer r(canvas);
  float w, h;
  // Nothing is drawn in this test, since the definitions can be looked up as soon as the text is
  // loaded. The linear and the first radial gradient share the id g on purpose.
  ASSERT_TRUE(r.LoadFromText("<svg><defs><linearGradient id='g'><stop offset='-1' stop-color='red' "
                             "stop-opacity='0.5'/><stop offset='2' style='stop-color: #00f; stop-opacity: 50%'/>"
                             "<stop offset='0.5' stop-color='nonsense'/></linearGradient>"
                             "<radialGradient id='g'><stop/></radialGradient><radialGradient id='r'/></defs></svg>",
                             w, h));
  const TVantrelSvgGradient* g = r.ResolveGradient("g");
  ASSERT_NE(g, nullptr);
  EXPECT_FALSE(g->IsRadial); // the first definition of an id stays
  // Offsets outside 0 to 1 are clamped, so -1 becomes 0 and 2 becomes 1. Colour and opacity are
  // read from attributes and from style alike, and a colour that cannot be parsed leaves a stop of
  // opaque black instead of dropping it.
  ASSERT_EQ(g->Stops.size(), 3u);
  EXPECT_EQ(g->Stops[0].Offset, 0);
  EXPECT_EQ(TVantrelRecordingCanvas::Color(g->Stops[0].Color), "FF000080");
  EXPECT_EQ(g->Stops[1].Offset, 1);
  EXPECT_EQ(TVantrelRecordingCanvas::Color(g->Stops[1].Color), "0000FF80");
  EXPECT_EQ(TVantrelRecordingCanvas::Color(g->Stops[2].Color), "000000FF");
  // A gradient without stops is answered like an id that does not exist, so a caller has one case
  // to handle.
  EXPECT_EQ(r.ResolveGradient("r"), nullptr); // no stops
  EXPECT_EQ(r.ResolveGradient("missing"), nullptr);
}

TEST(SvgPattern, TilesAndNesting)
{
  const std::string tenByTen = "<pattern id='p' patternUnits='userSpaceOnUse' width='10' height='10'>"
                               "<rect width='5' height='5' fill='red'/></pattern>";
  {
    TDrawn d(tenByTen + "<rect width='100' height='100' fill='url(#p)'/>");
    EXPECT_EQ(d.Count("BeginOffscreen 10 10"), 1) << d.Trace();
    // One operation covers the whole square, where drawing tile by tile would take 10 x 10 = 100
    // copies of the content.
    EXPECT_EQ(d.Count("DrawImageTiled img1 0 0 10 10 0 0 100 100"), 1) << d.Trace();
    EXPECT_EQ(d.Count("FillPath FF0000FF"), 1); // the content once, into the tile
  }
  {
    TDrawn d("<pattern id='p' width='1' height='1'><rect width='5' height='5' fill='red'/></pattern>"
             "<rect x='20' width='100' height='100' fill='url(#p)'/>");
    // A width and height of 1 are fractions of the box, so the tile is 100 by 100 and covers the
    // shape by itself. Its content is then drawn directly, with no picture of the tile in between.
    EXPECT_EQ(d.Count("BeginOffscreen"), 0) << d.Trace();
    EXPECT_EQ(d.Count("ClipToPath"), 2); // the shape, then the one tile
    // The tile starts at the corner of the shape's box, x = 20, not at the origin.
    EXPECT_EQ(d.Count("ApplyTransform 1 0 0 1 20 0"), 1) << d.Trace();
  }
  {
    // The content fills with its own pattern: three levels, then nothing.
    TDrawn d("<pattern id='p' width='1' height='1'><rect width='5' height='5' fill='url(#p)'/></pattern>"
             "<rect width='100' height='100' fill='url(#p)'/>");
    EXPECT_EQ(d.Count("ClipToPath"), 6) << d.Trace(); // the shape and its tile, three times
  }
  {
    // Without off-screen tiles, per-tile drawing is bounded and stroke still shows.
    TPaintCanvas canvas;
    // Has to be set before Draw, as it makes the renderer fall back to drawing the content again
    // for each tile.
    canvas.OffscreenEnabled = false;
    TVantrelSvgCanvasRenderer r(canvas);
    float w, h;
    ASSERT_TRUE(r.LoadFromText("<svg width='100' height='100'>" + tenByTen +
                                   "<rect width='100' height='100' fill='url(#p)' stroke='blue'/></svg>",
                               w, h));
    r.Draw(0, 0, w, h);
    int tiles = 0;
    // Whole operations are compared here, not prefixes. A square of 100 with tiles of 10 needs ten
    // per axis, hence the 100 expected below.
    for (const auto& op : canvas.Ops)
      tiles += op == "FillPath FF0000FF";
    EXPECT_EQ(tiles, 100);
    // The trace ends by restoring a transform, so the per-tile path does not leave the last tile's
    // state behind.
    EXPECT_EQ(canvas.Ops.back().rfind("RestoreTransform", 0), 0u);
    EXPECT_NE(canvas.Trace().find("StrokePath 0000FFFF 1"), std::string::npos);
  }
  TVantrelRecordingCanvas canvas;
  TVantrelSvgCanvasRenderer r(canvas);
  float w, h;
  // Pattern a has a width of zero and is refused. Pattern b has only an x of its own and refers to
  // c, which is defined after it, so references have to work in either order.
  ASSERT_TRUE(r.LoadFromText("<svg><pattern id='a' width='0' height='5'><rect/></pattern>"
                             "<pattern id='b' href='#c' x='3'/><pattern id='c' width='4' height='5' "
                             "patternUnits='userSpaceOnUse' patternContentUnits='OBJECTBOUNDINGBOX'><rect/></pattern>"
                             "</svg>",
                             w, h));
  TVantrelSvgPatternInfo info;
  EXPECT_FALSE(r.GetPatternInfo("a", info));
  EXPECT_FALSE(r.GetPatternInfo("a", info)); // answered again from the cache
  // The result for b is merged: X = 3 is its own, while the size, both kinds of units and the
  // content come from c. The units are matched whatever their case.
  ASSERT_TRUE(r.GetPatternInfo("b", info));
  EXPECT_EQ(info.X, 3);
  EXPECT_EQ(info.Width, 4);
  EXPECT_TRUE(info.UserSpaceUnits);
  EXPECT_TRUE(info.ContentBoundingBox);
  EXPECT_TRUE(info.HasContent);
  EXPECT_FALSE(r.GetPatternInfo("nothing", info));
}

TEST(SvgPattern, HostileTilesEndInBoundedTime)
{
  // Nested patterns with tiny tiles: the off-screen tile, the budget and the
  // double-precision grid keep this to a bounded amount of work.
  const std::string svg = "<svg width='1000' height='1000'>"
                          "<pattern id='a' patternUnits='userSpaceOnUse' width='0.001' height='0.001'>"
                          "<rect width='1000' height='1000' fill='url(#b)'/></pattern>"
                          "<pattern id='b' patternUnits='userSpaceOnUse' width='0.001' height='0.001'>"
                          "<rect width='1000' height='1000' fill='url(#a)'/></pattern>"
                          "<rect width='1000' height='1000' fill='url(#a)'/>"
                          "<rect width='1e30' height='1e30' fill='url(#a)'/></svg>";
  // Filling 1000 by 1000 with tiles of 0.001 asks for a million tiles on each axis, and each tile
  // asks for the other pattern. Both ways of drawing tiles are run, since only one of them can
  // lean on an off-screen picture.
  for (bool offscreen : {true, false}) {
    TPaintCanvas canvas;
    canvas.OffscreenEnabled = offscreen;
    TVantrelSvgCanvasRenderer r(canvas);
    float w, h;
    ASSERT_TRUE(r.LoadFromText(svg, w, h));
    const auto start = std::chrono::steady_clock::now();
    r.Draw(0, 0, w, h);
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    std::cout << "nested tiny patterns (off-screen " << offscreen << "): " << canvas.Ops.size() << " operations, " << ms
              << " ms\n";
    // Each saved transform has to be restored even where the renderer gives up in the middle of
    // nested tiles. The time is printed but not checked, because it depends on the machine.
    EXPECT_EQ(canvas.TransformDepth(), 0);
  }
}

TEST(SvgClip, ClipPathsAndMasks)
{
  // The outline of a circle starts at its top, so this one is known in the trace by "MoveTo 50
  // 40", from y = 50 - 10.
  const std::string circle = "<clipPath id='c'><circle cx='50' cy='50' r='10'/></clipPath>";
  struct Case {
    const char* Name;
    std::string Body;
    std::vector<std::string> Want; // in this order, as a subsequence
    // Prefixes that may not occur anywhere in the trace, before or after the wanted ones.
    std::vector<std::string> Absent;
  } cases[] = {
      {"circle",
       circle + "<rect width='100' height='100' clip-path='url(#c)'/>",
       {"MoveTo 50 40", "ClipToPath", "MoveTo 0 0", "FillPath 000000FF"},
       {}},
      {"empty clip path clips to an outline of no area",
       "<clipPath id='c'/><rect width='100' height='100' clip-path='url(#c)'/>",
       {"SaveTransform", "MoveTo 0 0", "LineTo 0 0", "ClosePath", "ClipToPath", "MoveTo 0 0"},
       {"MoveTo 50 40"}},
      {"unknown clip path draws", "<rect width='100' height='100' clip-path='url(#c)'/>", {"FillPath"}, {"ClipToPath"}},
      {"style sheets do not carry clip-path",
       circle + "<rect width='100' height='100' style='clip-path: url(#c)'/>",
       {"FillPath"},
       {"ClipToPath"}},
      {"child transforms count, the clipPath's own does not",
       "<clipPath id='c' transform='scale(3)'><rect width='5' height='5' transform='translate(10,0)'/></clipPath>"
       "<rect width='100' height='100' clip-path='url(#c)'/>",
       {"MoveTo 10 0", "LineTo 15 0", "ClipToPath"},
       {}},
      {"use in a clip path",
       "<defs><rect id='r' x='1' width='5' height='5'/></defs><clipPath id='c'><use href='#r' x='50'/></clipPath>"
       "<rect width='100' height='100' clip-path='url(#c)'/>",
       {"MoveTo 1 0", "ClipToPath"},
       {}},
      {"mask of shapes clips even-odd",
       "<mask id='m'><rect width='10' height='10'/><rect x='5' width='10' height='10'/></mask>"
       "<rect width='100' height='100' mask='url(#m)'/>",
       {"MoveTo 0 0", "MoveTo 5 0", "ClipToPath evenodd", "FillPath"},
       {"PushMask"}},
      {"mask from a sheet",
       "<style>.m { mask: url(#m) }</style><mask id='m'><path d='M0 0H9V9z'/></mask>"
       "<rect class='m' width='100' height='100'/>",
       {"ClipToPath evenodd"},
       {}},
      {"mask image that does not load leaves the content unmasked",
       "<mask id='m'><image href='missing.png' width='100' height='50'/></mask>"
       "<rect width='100' height='100' mask='url(#m)'/>",
       {"FillPath"},
       {"PushMask", "PopMask", "ClipToPath"}},
  };
  for (const auto& c : cases) {
    TDrawn d(c.Body);
    // The search moves forward only, which is what checks the order. It stays on a match, so two
    // neighbouring entries that fit the same operation are met by one. Once the end is reached,
    // the remaining entries fail too.
    size_t at = 0;
    for (const auto& w : c.Want) {
      while (at < d.Canvas.Ops.size() && d.Canvas.Ops[at].rfind(w, 0) != 0)
        ++at;
      EXPECT_LT(at, d.Canvas.Ops.size()) << c.Name << ": " << w << "\n" << d.Trace();
    }
    for (const auto& a : c.Absent)
      EXPECT_EQ(d.Count(a), 0) << c.Name << ": " << a << "\n" << d.Trace();
  }
  // use references in clip paths nest at most ten deep.
  std::string chain = "<defs><rect id='u0' width='7' height='7'/>";
  // Each element refers to the one before it, so resolving u9 passes through nine use elements
  // down to the rect u0. The use inside the clip path adds one more, which makes ten for u9 and
  // eleven for u10.
  for (int i = 1; i <= 11; ++i)
    chain += "<use id='u" + std::to_string(i) + "' href='#u" + std::to_string(i - 1) + "'/>";
  chain += "</defs>";
  TDrawn ten(chain + "<clipPath id='c'><use href='#u9'/></clipPath><rect width='9' height='9' clip-path='url(#c)'/>");
  EXPECT_EQ(ten.Count("MoveTo 0 0"), 2) << ten.Trace(); // the rect in the clip, then the clipped rect
  // "LineTo 0 0" belongs to the outline of no area that stands in for an empty clip path, so its
  // absence shows that the rect was reached.
  EXPECT_EQ(ten.Count("LineTo 0 0"), 0) << ten.Trace();
  // One more level leaves the clip path without an outline: it clips to one
  // of no area.
  TDrawn eleven(chain +
                "<clipPath id='c'><use href='#u10'/></clipPath><rect width='9' height='9' clip-path='url(#c)'/>");
  // The count is the same as for ten levels, but the first move now starts the outline of no area.
  // The two checks that follow tell the cases apart: that outline is there, and the 7 wide rect is
  // not.
  EXPECT_EQ(eleven.Count("MoveTo 0 0"), 2) << eleven.Trace();
  EXPECT_EQ(eleven.Count("LineTo 0 0"), 1) << eleven.Trace();
  EXPECT_EQ(eleven.Count("LineTo 7 0"), 0) << eleven.Trace();
}

TEST(SvgClip, ImageMasks)
{
  // An SVG picture as mask image: the canvas's own SVG images are not
  // loaded by the recorder, so an image of the recording canvas stands in.
  class TMaskCanvas : public TPaintCanvas {
  public:
    // Ignores the data it is given and returns a 2 by 2 image, so the test does not depend on the
    // picture in the href.
    TVantrelImageHandle LoadSvgImage(const void*, int32_t) override { return CreateImage(2, 2, nullptr, 0); }
  };
  const std::string href = "data:image/svg+xml,%3Csvg/%3E";
  // The mask image is given once directly and once through a use. Both expect the same numbers in
  // PushMask, the image's own box, so the x='40' of the use does not appear in them.
  for (const std::string& mask : {"<mask id='m'><image href='" + href + "' width='100' height='50'/></mask>",
                                  "<mask id='m'><use href='#i' x='40'/></mask><defs><image id='i' href='" + href +
                                      "' width='100' height='50'/></defs>"}) {
    // A new canvas for each mask restarts the image names, which is why both rounds can look for
    // img1.
    TMaskCanvas canvas;
    TVantrelSvgCanvasRenderer r(canvas);
    float w, h;
    ASSERT_TRUE(r.LoadFromText("<svg>" + mask + "<rect width='10' height='10' mask='url(#m)'/></svg>", w, h));
    r.Draw(0, 0, w, h);
    const std::string t = canvas.Trace();
    EXPECT_NE(t.find("PushMask img1 0 0 100 50"), std::string::npos) << t;
    // The mask has to be pushed before the content is painted and popped after it, or the content
    // would not be covered by it.
    EXPECT_LT(t.find("PushMask"), t.find("FillPath"));
    EXPECT_LT(t.find("FillPath"), t.find("PopMask"));
  }
}

TEST(SvgMarker, PlacementAndScale)
{
  // Sine and cosine of 45 degrees. A marker turned by an angle has the matrix (cos, sin, -sin,
  // cos, x, y), so on the line from (0, 0) to (10, 10) it is (s, s, -s, s, 10, 10).
  const double s = std::sqrt(0.5);
  struct Case {
    const char* Name;
    std::string Marker; // attributes of the marker element
    std::string Shape;
    // One matrix for each marker drawn. In the viewBox case the axes scale separately, 5 / 10 =
    // 0.5 and 2 / 10 = 0.2, and the reference point (5, 5) has to land on the line's end (10, 0):
    // 10 - 5 * 0.5 = 7.5 and 0 - 5 * 0.2 = -1. In the polyline the lone last coordinate is
    // dropped, so the end is (10, 10), reached going down.
    std::vector<std::vector<double>> Want;
  } cases[] = {
      {"end of a line, auto", "", "<line x2='10' y2='10' stroke='red' marker-end='url(#m)'/>", {{s, s, -s, s, 10, 10}}},
      {"an angle leaves it unrotated",
       "orient='90deg'",
       "<line x2='10' y2='10' stroke='red' marker-end='url(#m)'/>",
       {{1, 0, 0, 1, 10, 10}}},
      {"auto-start-reverse turns the start",
       "orient='auto-start-reverse'",
       "<line x2='10' stroke='red' marker-start='url(#m)' marker-end='url(#m)'/>",
       {{-1, 0, 0, -1, 0, 0}, {1, 0, 0, 1, 10, 0}}},
      {"stroke width scales",
       "",
       "<line x2='10' stroke='red' stroke-width='4' marker-end='url(#m)'/>",
       {{4, 0, 0, 4, 10, 0}}},
      {"user space does not",
       "markerUnits='userSpaceOnUse'",
       "<line x2='10' stroke='red' stroke-width='4' marker-end='url(#m)'/>",
       {{1, 0, 0, 1, 10, 0}}},
      {"viewBox and reference point",
       "viewBox='0 0 10 10' markerWidth='5' markerHeight='2' refX='5' refY='5'",
       "<line x2='10' stroke='red' marker-end='url(#m)'/>",
       {{0.5, 0, 0, 0.2, 7.5, -1}}},
      {"polyline ends",
       "",
       "<polyline points='0,0 10,0 10,10 5' fill='none' stroke='red' marker='url(#m)'/>",
       {{1, 0, 0, 1, 0, 0}, {0, 1, -1, 0, 10, 10}}},
      {"a lone move",
       "",
       "<path d='M 5 5' stroke='red' marker-start='url(#m)' marker-end='url(#m)'/>",
       {{1, 0, 0, 1, 5, 5}, {1, 0, 0, 1, 5, 5}}},
  };
  for (const auto& c : cases) {
    TDrawn d("<marker id='m' " + c.Marker + "><rect width='1' height='1' fill='lime'/></marker>" + c.Shape);
    for (const auto& w : c.Want)
      EXPECT_TRUE(HasMatrix(d, w)) << c.Name << "\n" << d.Trace();
    // The marker is the only lime shape, so this count catches one marker too many, which the
    // search for matrices cannot see.
    EXPECT_EQ(d.Count("FillPath 00FF00FF"), static_cast<int>(c.Want.size())) << c.Name << "\n" << d.Trace();
  }
  TDrawn mid("<marker id='m'><rect width='1' height='1' fill='lime'/></marker>"
             "<polyline points='0,0 10,0 10,10' stroke='red' marker-mid='url(#m)'/>"
             "<polygon points='0,0 10,0 10,10' stroke='red' marker='url(#m)'/>");
  // Pins down that marker-mid draws nothing and that a polygon, unlike a polyline, gets no
  // markers.
  EXPECT_EQ(mid.Count("FillPath 00FF00FF"), 0) << mid.Trace();
  TDrawn nested("<marker id='m'><line x2='1' fill='none' stroke='lime' marker-end='url(#m)'/></marker>"
                "<line x2='10' stroke='red' marker-end='url(#m)'/>");
  // The line inside the marker carries the same marker, so it would go on without end; four
  // strokes show where the nesting stops.
  EXPECT_EQ(nested.Count("StrokePath 00FF00FF"), 4) << nested.Trace();
  TDrawn context("<marker id='m'><rect width='1' height='1' fill='context-stroke' stroke='context-fill'/></marker>"
                 "<linearGradient id='g'><stop stop-color='red'/></linearGradient>"
                 "<path d='M0 0L10 0' fill='yellow' stroke='blue' marker-end='url(#m)'/>"
                 "<path d='M0 0L10 0' fill='url(#g)' stroke='blue' marker-end='url(#m)'/>");
  // Inside the marker the two paints are swapped: its fill takes the path's blue stroke and its
  // stroke the path's yellow fill. For the second path the fill is a gradient, which is not handed
  // on as a colour.
  EXPECT_EQ(context.Count("FillAndStrokePath 0000FFFF FFFF00FF"), 1) << context.Trace();
  EXPECT_EQ(context.Count("FillPath 0000FFFF"), 1) << context.Trace(); // context-fill absent: no stroke
}

TEST(SvgText, LayoutAndWhiteSpace)
{
  // The recording font: every code point is half the font size wide (8 px).
  struct Case {
    const char* Name;
    std::string Text;
    // With 8 px a letter, Hello is 40 wide and a middle anchor at 10 starts it at -10. In the
    // chunk case ab ends at 100 and starts at 84, cd ends at 50 and starts at 34, and ef goes on
    // from 50. An x list shorter than the text leaves the rest to follow on, so d comes at 30 + 8
    // = 38. Hidden letters still take their width.
    std::vector<std::string> Runs; // "text@x,y" in drawing order
  } cases[] = {
      {"plain", "<text x='10' y='20'>Hello</text>", {"Hello@10,20"}},
      {"middle anchor", "<text x='10' y='20' text-anchor='middle'>Hello</text>", {"Hello@-10,20"}},
      {"indented content", "<text>\n    Hello\n  </text>", {"Hello@0,0"}},
      {"spaces across tspans", "<text><tspan>a </tspan><tspan> b</tspan></text>", {"a @0,0", "b@16,0"}},
      {"preserve", "<text xml:space='preserve'> a\tb </text>", {" a b @0,0"}},
      {"dy moves the rest", "<text>a<tspan dy='5'>b</tspan>c</text>", {"a@0,0", "b@8,5", "c@16,5"}},
      {"x starts an anchored chunk",
       "<text x='100' text-anchor='end'>ab<tspan x='50'>cd</tspan>ef</text>",
       {"ab@84,0", "cd@34,0", "ef@50,0"}},
      {"x list", "<text><tspan x='10 20 30'>abcd</tspan></text>", {"a@10,0", "b@20,0", "c@30,0", "d@38,0"}},
      {"x and y lists", "<text y='7'><tspan x='10 20' y='5'>ab</tspan></text>", {"a@10,5", "b@20,5"}},
      {"superscript returns to the baseline",
       "<text y='50'>a<tspan baseline-shift='super'>b</tspan>c</text>",
       {"a@0,50", "b@8,43.6", "c@16,50"}},
      {"hidden text, visible tspan",
       "<text visibility='hidden'>ab<tspan visibility='visible'>c</tspan></text>",
       {"c@16,0"}},
      {"other children are skipped", "<text>a<textPath>b</textPath><a>c</a>d</text>", {"a@0,0", "d@8,0"}},
  };
  for (const auto& c : cases) {
    TDrawn d(c.Text);
    std::vector<std::string> runs;
    for (const auto& op : d.Canvas.Ops)
      if (op.rfind("DrawTextBaseline \"", 0) == 0) {
        const size_t q = op.find('"', 18);
        // Skips the closing quote and the space after it; font and colour are read only to get to
        // the position.
        std::istringstream in(op.substr(q + 2));
        std::string font, colour, x, y;
        in >> font >> colour >> x >> y;
        runs.push_back(op.substr(18, q - 18) + "@" + x + "," + y);
      }
    // Whole lists are compared, so an extra run or a changed order fails. Positions are compared
    // as recorded text, such as 43.6 for the superscript, 6.4 above the baseline at 50.
    EXPECT_EQ(runs, c.Runs) << c.Name << "\n" << d.Trace();
  }
  // The first text holds nothing but white space, which collapses to nothing, so it leaves no
  // operation behind.
  TDrawn empty("<text x='5'> \n </text><text><textPath>x</textPath></text>");
  EXPECT_EQ(empty.Count("SaveTransform"), 2) << empty.Trace(); // the fit, and the textPath's text
  EXPECT_EQ(empty.Count("DrawTextBaseline"), 0);
}

TEST(SvgText, PaintAndFont)
{
  TDrawn d("<linearGradient id='g'><stop stop-color='red'/><stop offset='1' stop-color='blue'/></linearGradient>"
           "<linearGradient id='clear'><stop stop-color='red' stop-opacity='0'/></linearGradient>"
           "<text fill='url(#g)'>a</text><text fill='url(#clear)' color='lime' style='fill: lime'>b</text>"
           "<text fill='none' stroke='blue' stroke-width='2'>c</text>"
           "<text stroke='blue' paint-order='stroke' text-decoration='underline'>d</text>"
           "<text letter-spacing='2' font-size='10'>xyz</text>"
           "<text font-size='10' x='5' text-anchor='end' letter-spacing='2'>xyz</text>");
  // Text is not filled with the gradient itself: the run is painted in one colour, here the red of
  // the first stop.
  EXPECT_EQ(d.Count("DrawTextBaseline \"a\" font1 FF0000FF"), 1) << d.Trace();
  // The fill in the style wins over the attribute, so the fully transparent gradient is not used.
  EXPECT_EQ(d.Count("DrawTextBaseline \"b\" font1 00FF00FF"), 1) << d.Trace();
  EXPECT_EQ(d.Count("StrokeTextOutline \"c\" font1 0000FFFF 2"), 1) << d.Trace();
  const std::string t = d.Trace();
  // By paint-order the outline goes first and the fill is laid over it.
  EXPECT_LT(t.find("StrokeTextOutline \"d\""), t.find("DrawTextBaseline \"d\""));
  // The underline is as wide as the letter, from 0 to 8. At the font size of 16 it lies 0.15 of
  // the size below the baseline, 2.4, and is 0.05 of it thick, 0.8.
  EXPECT_EQ(d.Count("DrawLine 0 2.4 8 2.4 000000FF 0.8"), 1) << t;
  // Letter spacing splits the text into one operation for each letter, so z is found by itself.
  // font2 is the 10 px font, with letters 5 px wide.
  EXPECT_EQ(d.Count("DrawTextBaseline \"z\" font2 000000FF 14 0"), 1) << t; // 0, 5 + 2, 10 + 4
  // 3 x 5 + 2 x 2 = 19 wide, anchored at its end.
  EXPECT_EQ(d.Count("DrawTextBaseline \"x\" font2 000000FF -14 0"), 1) << t;
  EXPECT_EQ(d.Count("CreateFont"), 2); // one font per size, kept between runs
}

TEST(SvgBudget, MultiplyingReferencesEndInBoundedTime)
{
  // Ten levels of ten references each: 10^10 outlines or pattern contents
  // if nothing bounded them, and a path of a million commands.
  auto levels = [](const std::string& leaf, const std::string& ref) {
    // Group l0 holds the leaf, and each further group holds ten references to the one below, so a
    // reference to l10 stands for 10^10 leaves. The text passed as ref breaks off inside its href;
    // the loop adds the level's number and the closing quote.
    std::string defs = "<defs><g id='l0'>" + leaf + "</g>";
    for (int i = 1; i <= 10; ++i) {
      defs += "<g id='l" + std::to_string(i) + "'>";
      for (int k = 0; k < 10; ++k)
        defs += ref + std::to_string(i - 1) + "'/>";
      defs += "</g>";
    }
    return defs + "</defs>";
  };
  std::string path = "<path d='M0 0";
  for (int i = 0; i < 1000000; ++i)
    path += "l1 0";
  path += "' stroke='red'/>";
  const struct {
    const char* Name;
    std::string Body;
  } cases[] = {
      {"clip outlines", levels("<rect width='1' height='1'/>", "<use href='#l") +
                            "<clipPath id='c'><use href='#l10'/></clipPath><rect width='9' height='9' "
                            "clip-path='url(#c)'/>"},
      {"pattern contents",
       "<pattern id='p' width='1' height='1'><rect width='9' height='9' fill='url(#q)'/><rect width='9' height='9' "
       "fill='url(#q)'/></pattern><pattern id='q' width='1' height='1'>" +
           std::string(200, ' ') +
           "<rect width='9' height='9' fill='url(#p)'/><rect width='9' height='9' fill='url(#p)'/>"
           "</pattern>" +
           [] {
             // Each of the 2000 squares starts a new chain in which p fills twice with q and q
             // twice with p. A limit on nesting alone would still let the work of all these chains
             // add up.
             std::string many;
             for (int i = 0; i < 2000; ++i)
               many += "<rect width='9' height='9' fill='url(#p)'/>";
             return many;
           }()},
      {"a million path commands", path},
  };
  for (const auto& c : cases) {
    const auto start = std::chrono::steady_clock::now();
    // Constructing TDrawn both loads and draws, so the measured time covers parsing as well.
    TDrawn d(c.Body);
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    std::cout << c.Name << ": " << d.Canvas.Ops.size() << " operations, " << ms << " ms\n";
    // The limit lies far below the 10^10 outlines that the clip case would give without a budget.
    EXPECT_LT(d.Canvas.Ops.size(), 3000000u) << c.Name;
    // Running out of budget deep inside nested groups or patterns must still unwind each saved
    // transform.
    EXPECT_EQ(d.Canvas.TransformDepth(), 0) << c.Name;
  }
}
