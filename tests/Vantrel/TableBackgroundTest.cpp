// Backgrounds of table columns, column groups, row groups and rows: the
// order they are painted in, and the picture against headless Chromium.
#include "LayoutTestHost.h"

#include "Vantrel/Vantrel.Canvas.Cairo.h"
#include "Vantrel/Vantrel.Document.h"
#include "Vantrel/Vantrel.NativeContainer.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <sstream>

namespace {

// Four 20 x 20 columns: a column group of two columns (red, the second
// column green), a blue column and a fourth without any; a first row group
// without a background (its second row cyan) and a yellow second row group
// with a magenta cell.
const char* const Table =
    "<!DOCTYPE html><style>body{margin:0;background:#fff} table{border-spacing:0} td{width:20px;height:20px;padding:0}"
    "</style><body><table><colgroup style='background:rgb(255,0,0)'><col><col style='background:rgb(0,255,0)'>"
    "</colgroup><col style='background:rgb(0,0,255)'>"
    "<tbody><tr><td></td><td></td><td></td><td></td></tr>"
    "<tr style='background:rgb(0,255,255)'><td></td><td></td><td></td><td></td></tr></tbody>"
    "<tbody style='background:rgb(255,255,0)'><tr><td></td><td style='background:rgb(255,0,255)'></td><td></td>"
    "<td></td></tr></tbody></table>";

} // namespace

TEST(VantrelTableBackground, GroupsColumnsRowsThenCells)
{
  layouttest::TLayoutTestHost host;
  auto d = TVantrelDocument::CreateFromString(Table, &host);
  d->Render(400);
  host.Calls.clear();
  d->Draw(nullptr, 0, 0, nullptr);
  std::vector<std::string> backgrounds;
  std::istringstream log(host.LogText());
  for (std::string line; std::getline(log, line);)
    if (line.find("background ") != std::string::npos)
      backgrounds.push_back(line.substr(line.find("background ")));
  // The body first; then the column group over both its columns, the two
  // coloured columns, the yellow row group, the cyan row (under each of its
  // cells) and the magenta cell.
  const std::vector<std::string> want = {"background 0,0,400,60 FFFFFFFF",  "background 0,0,40,60 FF0000FF",
                                         "background 20,0,20,60 00FF00FF",  "background 40,0,20,60 0000FFFF",
                                         "background 0,40,80,20 FFFF00FF",  "background 0,20,20,20 00FFFFFF",
                                         "background 20,20,20,20 00FFFFFF", "background 40,20,20,20 00FFFFFF",
                                         "background 60,20,20,20 00FFFFFF", "background 20,40,20,20 FF00FFFF"};
  EXPECT_EQ(backgrounds, want) << host.LogText();
}

TEST(VantrelTableBackgroundChromium, LayersLookTheSame)
{
  const std::string py = mrvtest::Python();
  std::string probe;
  MRV_REQUIRE(!mrvtest::FindProgram("chromium").empty() && !py.empty() &&
                  mrvtest::Run({py, "-c", "import PIL"}, &probe) == 0,
              "chromium and python3-pil");
  const int width = 100, height = 80;
  const std::string dir = mrvtest::TempDir();
  std::ofstream(dir + "/table.html") << Table;
  ASSERT_EQ(mrvtest::Run({py, mrvtest::SourceDir() + "/tests/Vantrel/chromium_screenshot.py", dir + "/table.html",
                          std::to_string(width), std::to_string(height), dir + "/shot.rgb"}),
            0);
  std::ifstream in(dir + "/shot.rgb", std::ios::binary);
  const std::string theirs((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_EQ(theirs.size(), size_t(width) * height * 3);

  TVantrelCairoCanvas canvas;
  TVantrelNativeContainer host(&canvas);
  auto d = TVantrelDocument::CreateFromString(Table, &host);
  d->Render(float(width));
  canvas.BeginCapture(width, height, TVantrelWebColor::White());
  d->Draw(nullptr, 0, 0, nullptr);
  TBytes ours;
  int32_t w = 0, h = 0, stride = 0;
  ASSERT_TRUE(canvas.ReadPixels(ours, w, h, stride));
  canvas.EndCapture();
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
