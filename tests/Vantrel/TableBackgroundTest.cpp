// Backgrounds of table columns, column groups, row groups and rows: the
// order they are painted in, and the picture against headless Chromium.
#include "ImageTestSupport.h"
#include "LayoutTestHost.h"

#include "Vantrel/cairo/Vantrel.Canvas.Cairo.h"
#include "Vantrel/dom/Vantrel.Document.h"
#include "Vantrel/dom/Vantrel.NativeContainer.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

namespace {

// Four 20 x 20 columns: a column group of two columns (red, the second
// column green), a blue column and a fourth without any; a first row group
// without a background (its second row cyan) and a yellow second row group
// with a magenta cell; an empty caption above and below. The second table
// has grey border spacing, where none of those backgrounds may show, and
// which stops at the captions.
std::string TableMarkup(const char* cls)
{
  return std::string("<table class=") + cls +
         "><caption style='height:6px'></caption><caption style='height:5px;caption-side:bottom'></caption>"
         "<colgroup style='background:rgb(255,0,0)'><col><col style='background:rgb(0,255,0)'>"
         "</colgroup><col style='background:rgb(0,0,255)'>"
         "<tbody><tr><td></td><td></td><td></td><td></td></tr>"
         "<tr style='background:rgb(0,255,255)'><td></td><td></td><td></td><td></td></tr></tbody>"
         "<tbody style='background:rgb(255,255,0)'><tr><td></td><td style='background:rgb(255,0,255)'></td><td></td>"
         "<td></td></tr></tbody></table>";
}

std::string Page(bool withSpacing)
{
  std::string html = "<!DOCTYPE html><style>body{margin:0;background:#fff} table{border-spacing:0}"
                     "table.s{border-spacing:4px;background:rgb(128,128,128)} td{width:20px;height:20px;padding:0}"
                     "</style><body>" +
                     TableMarkup("a");
  return withSpacing ? html + TableMarkup("s") : html;
}

} // namespace

TEST(VantrelTableBackground, GroupsColumnsRowsThenCells)
{
  layouttest::TLayoutTestHost host;
  auto d = TVantrelDocument::CreateFromString(Page(false), &host);
  d->Render(400);
  host.Calls.clear();
  d->Draw(nullptr, 0, 0, nullptr);
  // The colours in painting order, each with the number of rectangles in a
  // row of the log.
  std::string order;
  std::string last;
  int count = 0;
  auto flush = [&] {
    if (count)
      order += (order.empty() ? "" : " ") + last + "x" + std::to_string(count);
  };
  std::istringstream log(host.LogText());
  for (std::string line; std::getline(log, line);) {
    const size_t at = line.find("background ");
    if (at == std::string::npos)
      continue;
    const std::string colour = line.substr(line.rfind(' ') + 1);
    if (colour != last) {
      flush();
      last = colour;
      count = 0;
    }
    ++count;
  }
  flush();
  // The body; the column group under each of the six cells of its two
  // columns; the green and blue columns under their three cells each; the
  // yellow row group under its four cells; the cyan row under its four; the
  // magenta cell.
  EXPECT_EQ(order, "FFFFFFFFx1 FF0000FFx6 00FF00FFx3 0000FFFFx3 FFFF00FFx4 00FFFFFFx4 FF00FFFFx1") << host.LogText();
}

TEST(VantrelTableBackgroundChromium, LayersLookTheSame)
{
  const std::string py = mrvtest::Python();
  std::string probe;
  MRV_REQUIRE(!mrvtest::FindProgram("chromium").empty() && !py.empty() &&
                  mrvtest::Run({py, "-c", "import PIL"}, &probe) == 0,
              "chromium and python3-pil");
  const int width = 110, height = 180;
  const std::string dir = mrvtest::TempDir();
  std::ofstream(dir + "/table.html") << Page(true);
  ASSERT_EQ(mrvtest::Run({py, mrvtest::SourceDir() + "/tests/Vantrel/chromium_screenshot.py", dir + "/table.html",
                          std::to_string(width), std::to_string(height), dir + "/shot.rgb"}),
            0);
  std::ifstream in(dir + "/shot.rgb", std::ios::binary);
  const std::string theirs((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_EQ(theirs.size(), size_t(width) * height * 3);

  TVantrelCairoCanvas canvas;
  TVantrelNativeContainer host(&canvas);
  auto d = TVantrelDocument::CreateFromString(Page(true), &host);
  d->Render(float(width));
  const imgtest::TDocumentShot shot(canvas, *d, width, height);
  ASSERT_TRUE(shot.Ok);
  const TBytes& ours = shot.Px;
  const int32_t stride = shot.Stride;
  // Every pixel: the cells, the column without a background and the page
  // around the table.
  int differing = 0;
  std::string first;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const uint8_t* p = ours.data() + size_t(y) * size_t(stride) + size_t(x) * 4; // B, G, R
      const auto* q = reinterpret_cast<const uint8_t*>(theirs.data()) + (size_t(y) * width + x) * 3;
      if (p[2] != q[0] || p[1] != q[1] || p[0] != q[2]) {
        if (!differing++)
          first = std::to_string(x) + "," + std::to_string(y) + ": engine " + std::to_string(p[2]) + " " +
                  std::to_string(p[1]) + " " + std::to_string(p[0]) + ", Chromium " + std::to_string(q[0]) + " " +
                  std::to_string(q[1]) + " " + std::to_string(q[2]);
      }
    }
  EXPECT_EQ(differing, 0) << first;
}
