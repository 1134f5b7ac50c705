/*
 * Takes reference screenshots of many HTML pages with a single browser run and compares images
 * with them. Pages are registered first; the first request for a shot stacks them as iframes in
 * one sheet, captures it and cuts the RGB rows apart again by page. Pages added after that first
 * request get no pixels. A failed capture leaves the pixels empty, which the comparison reports as
 * 255 for a non-empty image.
 */
#include "ChromiumSheet.h"

#include "support/TestSupport.h"

#include <QImage>

#include <algorithm>
#include <cmath>
#include <map>
#include <vector>

namespace mrvtest {
namespace {

struct TPage {
  std::string Name;
  int Width, Height;
  std::function<std::string()> Html;
  std::string Pixels;
};

// A static inside the function exists at the first call, so pages can be registered during static
// initialisation in whatever order that runs.
std::vector<TPage>& Pages()
{
  static std::vector<TPage> pages;
  return pages;
}

void ShootAll()
{
  const std::string dir = TempDir();
  int width = 0, height = 0;
  std::string sheet = "<!DOCTYPE html><html><body style='margin:0;background:#fff'>";
  for (const TPage& p : Pages()) {
    WriteFile(dir + "/" + p.Name + ".html", p.Html());
    sheet += "<iframe src='" + p.Name +
             ".html' scrolling=no style='position:absolute;border:0;left:0;top:" + std::to_string(height) +
             "px;width:" + std::to_string(p.Width) + "px;height:" + std::to_string(p.Height) + "px'></iframe>";
    width = std::max(width, p.Width);
    // Each page begins where the one before ends: heights 30 and 20 give tops 0 and 30 and a sheet
    // 50 high.
    height += p.Height;
  }
  WriteFile(dir + "/sheet.html", sheet + "</body></html>");
  if (Run({Python(), SourceDir() + "/tests/Vantrel/chromium_screenshot.py", dir + "/sheet.html", std::to_string(width),
           std::to_string(height), dir + "/sheet.rgb"}) != 0)
    return;
  const std::string rgb = ReadFile(dir + "/sheet.rgb");
  if (rgb.size() != size_t(width) * height * 3)
    return;
  int top = 0;
  for (TPage& p : Pages()) {
    // Rows of the sheet are as wide as the widest page; a narrower one takes the left part of its
    // rows.
    for (int y = 0; y < p.Height; ++y)
      p.Pixels += rgb.substr((size_t(top + y) * width) * 3, size_t(p.Width) * 3);
    top += p.Height;
  }
}

} // namespace

bool AddChromiumPage(const std::string& name, int width, int height, std::function<std::string()> html)
{
  Pages().push_back(TPage{name, width, height, std::move(html), {}});
  return true;
}

// The result refers into the list of pages, so adding a page afterwards may invalidate it.
const std::string& ChromiumShot(const std::string& name)
{
  static const bool shot = (ShootAll(), true);
  (void)shot;
  static const std::string none;
  for (const TPage& p : Pages())
    if (p.Name == name)
      return p.Pixels;
  return none;
}

// Compares the mean colour of whole blocks, so small shifts within a block largely cancel out.
// Rows and columns left over at the bottom and right are not compared. where is set only when a
// difference is found.
int WorstBlockDifference(const QImage& ours, const std::string& theirs, int block, std::string& where)
{
  const int w = ours.width(), h = ours.height();
  if (theirs.size() != size_t(w) * h * 3)
    return 255;
  int worst = 0;
  for (int by = 0; by + block <= h; by += block)
    for (int bx = 0; bx + block <= w; bx += block) {
      double a[3] = {0, 0, 0}, b[3] = {0, 0, 0};
      for (int y = by; y < by + block; ++y)
        for (int x = bx; x < bx + block; ++x) {
          const QRgb p = ours.pixel(x, y);
          a[0] += qRed(p);
          a[1] += qGreen(p);
          a[2] += qBlue(p);
          for (int k = 0; k < 3; ++k)
            b[k] += static_cast<uint8_t>(theirs[(size_t(y) * w + x) * 3 + k]);
        }
      for (int k = 0; k < 3; ++k) {
        // With blocks of 8, sums that differ by 640 give 640 / 64 = 10.
        const int d = static_cast<int>(std::lround(std::fabs(a[k] - b[k]) / (block * block)));
        if (d > worst) {
          worst = d;
          where = std::to_string(bx) + "," + std::to_string(by);
        }
      }
    }
  return worst;
}

} // namespace mrvtest
