// The cairo canvas beside a real browser: the same boxes (border styles,
// radii, gradients, an opacity group, a mask, a rounded clip) drawn by the
// canvas and by headless Chromium, compared block by block on their mean
// colours with a tolerance: structure, not golden pixels. Chromium starts
// once for the whole table.
#include "Vantrel/cairo/Vantrel.Canvas.Cairo.h"
#include "Vantrel/canvas/Vantrel.GradientLayer.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <functional>
#include <iterator>

namespace {

// Builds a table of cases, each holding CSS for a page and a function issuing the matching canvas
// calls, and lays both renderings out on one grid. The test turns the table into a single page,
// has a script write its screenshot as raw RGB, then runs the draw functions inside one capture
// and reads the pixels back. A case's index alone fixes its place in both images, so page, drawing
// and comparison must keep the same cell arithmetic. Boxes of 100 in cells of 120 leave 20 white
// pixels between neighbours.
constexpr int Cell = 120, Cols = 4, Rows = 3, Box = 100, Inset = 10;

struct Case {
  const char* name;
  const char* css;   // the box's style in the page
  const char* inner; // markup inside the box
  // Must divide Box evenly: with 30, the last block would run 20 pixels past the box, and in the
  // bottom row past the image (250 + 120 = 370 against a height of 360). Dashes and dots use 50,
  // so that their exact positions matter less than how much they cover.
  int block;         // compared in blocks of this size
  int tolerance;     // on each channel of a block's mean
  std::function<void(TVantrelCanvas&, float x, float y)> draw;
};

TVantrelBorders Sides(float w, uint8_t style, TVantrelWebColor c)
{
  TVantrelBorders b;
  b.SetAll(w, style, c);
  return b;
}

const TVantrelWebColor Red = TVantrelWebColor::Create(255, 0, 0), Blue = TVantrelWebColor::Create(0, 0, 255);

std::vector<Case> Cases()
{
  // Captured by value in the draw functions, which outlive this call inside the returned table; a
  // reference to it would dangle.
  auto box = [](float x, float y) { return TVantrelPosition::Create(x, y, Box, Box); };
  return {
      {"solid sides", "border:8px solid red;border-top-color:blue", "", 10, 12,
       [=](TVantrelCanvas& c, float x, float y) {
         TVantrelBorders b = Sides(8, bsSolid, Red);
         b.Top.Color = Blue;
         c.DrawBorders(b, box(x, y), false);
       }},
      {"dashed", "border:4px dashed #008000", "", 50, 10,
       [=](TVantrelCanvas& c, float x, float y) {
         c.DrawBorders(Sides(4, bsDashed, TVantrelWebColor::Create(0, 128, 0)), box(x, y), false);
       }},
      {"dotted", "border:6px dotted #800080", "", 50, 10,
       [=](TVantrelCanvas& c, float x, float y) {
         c.DrawBorders(Sides(6, bsDotted, TVantrelWebColor::Create(128, 0, 128)), box(x, y), false);
       }},
      {"double", "border:9px double black", "", 10, 8,
       [=](TVantrelCanvas& c, float x, float y) {
         c.DrawBorders(Sides(9, bsDouble, TVantrelWebColor::Black()), box(x, y), false);
       }},
      // Chromium shades grooves with colours of its own: the halves are
      // checked, their exact shades are not.
      {"groove", "border:10px groove rgb(160,160,160)", "", 10, 40,
       [=](TVantrelCanvas& c, float x, float y) {
         c.DrawBorders(Sides(10, bsGroove, TVantrelWebColor::Create(160, 160, 160)), box(x, y), false);
       }},
      {"rounded", "border:6px solid green;border-radius:30px;background:yellow;background-clip:border-box", "", 10, 15,
       [=](TVantrelCanvas& c, float x, float y) {
         TVantrelBorders b = Sides(6, bsSolid, TVantrelWebColor::Create(0, 128, 0));
         b.Radii = TVantrelBorderRadii::Uniform(30);
         // The fill takes the full outer box and goes first, matching border-box clipping, so the
         // border is painted over its edge.
         c.FillRoundRect(x, y, Box, Box, b.Radii, TVantrelWebColor::Create(255, 255, 0));
         c.DrawBorders(b, box(x, y), false);
       }},
      {"linear", "background:linear-gradient(45deg, red, blue)", "", 10, 6,
       [=](TVantrelCanvas& c, float x, float y) {
         TVantrelLinearGradientLayer l;
         GradientLineForAngle(45, {Box, Box}, l.StartPoint, l.EndPoint);
         // The gradient line is computed for a box at the origin, so both ends are shifted to the
         // box's place on the canvas.
         l.StartPoint = {l.StartPoint.x + x, l.StartPoint.y + y};
         l.EndPoint = {l.EndPoint.x + x, l.EndPoint.y + y};
         l.Points = {TVantrelColorPoint::Init(0, Red), TVantrelColorPoint::Init(1, Blue)};
         c.FillRectLinearGradient(x, y, Box, Box, {}, l);
       }},
      {"radial", "background:radial-gradient(closest-side, red, blue)", "", 10, 6,
       [=](TVantrelCanvas& c, float x, float y) {
         TVantrelRadialGradientLayer l;
         l.Center = {x + Box / 2.0f, y + Box / 2.0f};
         // For a centred gradient in a square, closest-side is half the box, 50; the corners lie
         // beyond that radius.
         l.RadiusX = l.RadiusY = Box / 2.0f;
         l.Points = {TVantrelColorPoint::Init(0, Red), TVantrelColorPoint::Init(1, Blue)};
         c.FillRectRadialGradient(x, y, Box, Box, {}, l);
       }},
      {"conic", "background:conic-gradient(red, blue);border-radius:50%", "", 10, 10,
       [=](TVantrelCanvas& c, float x, float y) {
         TVantrelConicGradientLayer l;
         l.Center = {x + Box / 2.0f, y + Box / 2.0f};
         l.Points = {TVantrelColorPoint::Init(0, Red), TVantrelColorPoint::Init(1, Blue)};
         c.FillRectConicGradient(x, y, Box, Box, TVantrelBorderRadii::Uniform(50), l);
       }},
      {"opacity group", "opacity:0.5",
       "<div style='position:absolute;left:0;top:0;width:60px;height:60px;background:red'></div>"
       "<div style='position:absolute;left:40px;top:40px;width:60px;height:60px;background:blue'></div>",
       10, 6,
       [=](TVantrelCanvas& c, float x, float y) {
         // The overlap from 40 to 60 tells group opacity from per-shape opacity. As a group, blue
         // hides red and then fades over white to about (128, 128, 255); fading each shape
         // separately would give about (128, 64, 191), far outside the tolerance.
         c.PushOpacity(0.5f);
         c.FillRect(x, y, 60, 60, Red);
         c.FillRect(x + 40, y + 40, 60, 60, Blue);
         c.PopOpacity();
       }},
      {"mask",
       "background:blue;-webkit-mask-image:linear-gradient(to right, black, transparent);"
       "mask-image:linear-gradient(to right, black, transparent)",
       "", 10, 6,
       [=](TVantrelCanvas& c, float x, float y) {
         // The mask value is the image's red channel: white to black.
         TBytes px(Box * 4);
         for (int i = 0; i < Box; ++i) {
           // Sampled at pixel centres: column 0 gives 254 and column 99 gives 1, the same falloff
           // as the page's black to transparent alpha ramp.
           const uint8_t v = static_cast<uint8_t>(std::lround(255.0 * (1 - (i + 0.5) / Box)));
           px[i * 4] = px[i * 4 + 1] = px[i * 4 + 2] = v;
           px[i * 4 + 3] = 255;
         }
         // A single row is enough, since the mask varies only from left to right; PushMask is
         // given the full box height to cover.
         TVantrelImageHandle mask = c.CreateImage(Box, 1, px.data(), Box * 4);
         c.PushMask(mask, x, y, Box, Box);
         c.FillRect(x, y, Box, Box, Blue);
         c.PopMask();
         c.FreeImage(mask);
       }},
      {"rounded clip", "border-radius:40px 10px;overflow:hidden",
       "<div style='width:100px;height:100px;background:red'></div>", 10, 15,
       [=](TVantrelCanvas& c, float x, float y) {
         c.SaveTransform();
         c.PushClipRect(box(x, y), TVantrelBorderRadii{40, 40, 10, 10, 40, 40, 10, 10});
         // Overshoots the box by 20 on each side, so the rounded outline can come only from the
         // clip.
         c.FillRect(x - 20, y - 20, Box + 40, Box + 40, Red);
         c.RestoreTransform();
       }},
  };
}

} // namespace

TEST(VantrelCairoChromium, BoxesLookTheSame)
{
  const std::string py = mrvtest::Python();
  std::string probe;
  MRV_REQUIRE(!mrvtest::FindProgram("chromium").empty() && !py.empty() &&
                  mrvtest::Run({py, "-c", "import PIL"}, &probe) == 0,
              "chromium and python3-pil");
  const std::vector<Case> cases = Cases();
  // Twelve cases fill the grid; a thirteenth would start at y = 370, below the image, so Rows has
  // to grow first.
  ASSERT_LE(cases.size(), static_cast<size_t>(Cols * Rows));
  const int width = Cols * Cell, height = Rows * Cell;
  std::string page = "<!DOCTYPE html><html><body style='margin:0;background:white'>";
  for (size_t i = 0; i < cases.size(); ++i) {
    // Case 6 lands in column 2, row 1, at x = 250, y = 130.
    const int x = static_cast<int>(i % Cols) * Cell + Inset, y = static_cast<int>(i / Cols) * Cell + Inset;
    // Borders lie inside the 100 x 100 box, as the canvas draws them.
    page += "<div style='position:absolute;box-sizing:border-box;left:" + std::to_string(x) +
            "px;top:" + std::to_string(y) + "px;width:" + std::to_string(Box) + "px;height:" + std::to_string(Box) +
            "px;" + cases[i].css + "'>" + cases[i].inner + "</div>";
  }
  page += "</body></html>";
  const std::string dir = mrvtest::TempDir();
  // The temporary stream is closed at the end of this statement, so the page is complete on disk
  // before the browser is started.
  std::ofstream(dir + "/page.html") << page;
  ASSERT_EQ(mrvtest::Run({py, mrvtest::SourceDir() + "/tests/Vantrel/chromium_screenshot.py", dir + "/page.html",
                          std::to_string(width), std::to_string(height), dir + "/shot.rgb"}),
            0);
  std::ifstream in(dir + "/shot.rgb", std::ios::binary);
  const TBytes theirs((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Three bytes a pixel with no header or row padding, 518400 in all; the indexing into this
  // buffer below relies on it.
  ASSERT_EQ(theirs.size(), static_cast<size_t>(width) * height * 3);

  TVantrelCairoCanvas c;
  c.BeginCapture(width, height, TVantrelWebColor::White());
  // All cases share one canvas, so each draw function has to undo the state it pushes.
  for (size_t i = 0; i < cases.size(); ++i)
    cases[i].draw(c, static_cast<float>(static_cast<int>(i % Cols) * Cell + Inset),
                  static_cast<float>(static_cast<int>(i / Cols) * Cell + Inset));
  TBytes ours;
  int32_t w, h, stride;
  ASSERT_TRUE(c.ReadPixels(ours, w, h, stride));
  c.EndCapture();

  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& t = cases[i];
    const int x0 = static_cast<int>(i % Cols) * Cell + Inset, y0 = static_cast<int>(i / Cols) * Cell + Inset;
    int worst = 0;
    std::string where;
    for (int by = 0; by < Box; by += t.block)
      for (int bx = 0; bx < Box; bx += t.block) {
        double a[3] = {0, 0, 0}, b[3] = {0, 0, 0};
        for (int y = y0 + by; y < y0 + by + t.block; ++y)
          for (int x = x0 + bx; x < x0 + bx + t.block; ++x) {
            // Rows are stepped by the returned stride, not by width * 4, as the two may differ.
            const uint8_t* p = ours.data() + static_cast<size_t>(y) * stride + x * 4; // opaque B, G, R
            const uint8_t* q = theirs.data() + (static_cast<size_t>(y) * width + x) * 3;
            for (int k = 0; k < 3; ++k) {
              // Reversing the index lines up B, G, R with the screenshot's R, G, B.
              a[k] += p[2 - k];
              b[k] += q[k];
            }
          }
        for (int k = 0; k < 3; ++k) {
          // Differences are taken between sums, so opposite errors within a block cancel, which
          // forgives slightly shifted edges. For a block of 10, sums 1240 apart give 12 and pass a
          // tolerance of 12; 1250 apart round to 13 and fail.
          const int d = static_cast<int>(std::lround(std::fabs(a[k] - b[k]) / (t.block * t.block)));
          if (d > worst) {
            worst = d;
            where = std::to_string(bx) + "," + std::to_string(by);
          }
        }
      }
    // A failed expectation doesn't stop the loop, so one run reports every case that differs, each
    // with its worst block's offset inside the box.
    EXPECT_LE(worst, t.tolerance) << t.name << ": block at " << where;
  }
}
