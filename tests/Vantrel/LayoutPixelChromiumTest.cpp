// A handful of layout fixtures painted on the cairo canvas beside a headless
// Chromium screenshot of them, in DejaVu Sans on both sides, compared by
// structure: anti-aliasing and hinting of text differ, a box or a line in
// another place does not pass. One Chromium start takes every fixture, each
// in an iframe of its size, stacked down the page.
#include "ImageTestSupport.h"
#include "LayoutHarness.h"

#include "Vantrel/cairo/Vantrel.Canvas.Cairo.h"
#include "Vantrel/dom/Vantrel.Document.h"
#include "Vantrel/dom/Vantrel.NativeContainer.h"
#include "Vantrel/view/Vantrel.Engine.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iostream>
#include <iterator>

using namespace layouttest;

namespace {

// Fixtures with boxes, borders and lines of text to see.
const char* const Shown[] = {"blocks:margins-collapse", "inline:vertical-align",        "inline:text-align",
                             "inline:nested-inline",    "tables:table-spacing-padding", "lists:lists-ol-types",
                             "lists:lists-styles"};

std::string Replaced(std::string s, const std::string& from, const std::string& to)
{
  for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
    s.replace(at, from.size(), to);
  return s;
}

std::string AsAttribute(const std::string& s)
{
  return Replaced(Replaced(s, "&", "&amp;"), "\"", "&quot;");
}

} // namespace

TEST(PeerLayoutPixels, FixturesLookAsInChromium)
{
  const std::string py = mrvtest::Python();
  MRV_REQUIRE(!mrvtest::FindProgram("chromium").empty() && imgtest::HasPythonModules("PIL"),
              "chromium and python3-pil");
  InitVantrelEngine(); // the program's own start-up of the engine: list numbers among the rest
  std::vector<TFixtureCase> cases;
  for (const TFixtureCase& f : LoadFixtures())
    if (std::find_if(std::begin(Shown), std::end(Shown), [&](const char* n) { return f.Name == n; }) != std::end(Shown))
      cases.push_back(f);
  ASSERT_EQ(cases.size(), std::size(Shown));
  int width = 0, height = 0;
  std::string page = "<!DOCTYPE html><style>body{margin:0;background:#fff} iframe{border:0;display:block}</style>";
  for (TFixtureCase& c : cases) {
    c.Html = Replaced(c.Html, "MrvLayoutTest", "DejaVu Sans");
    page += "<iframe style=\"width:" + std::to_string(int(c.Width)) + "px;height:" + std::to_string(int(c.Height)) +
            "px\" srcdoc=\"" + AsAttribute(c.Html) + "\"></iframe>";
    width = std::max(width, int(c.Width));
    height += int(c.Height);
  }
  const std::string dir = mrvtest::TempDir();
  std::ofstream(dir + "/fixtures.html") << page;
  ASSERT_EQ(mrvtest::Run({py, mrvtest::SourceDir() + "/tests/Vantrel/chromium_screenshot.py", dir + "/fixtures.html",
                          std::to_string(width), std::to_string(height), dir + "/shot.rgb"}),
            0);
  std::ifstream in(dir + "/shot.rgb", std::ios::binary);
  const std::string shot((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_EQ(shot.size(), size_t(width) * height * 3);

  int top = 0;
  for (const TFixtureCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const int w = int(c.Width), h = int(c.Height);
    // Chromium's part of the page, as B, G, R, A rows.
    TBytes theirs(size_t(w) * h * 4);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const auto* q = reinterpret_cast<const uint8_t*>(shot.data()) + (size_t(top + y) * width + x) * 3;
        uint8_t* p = theirs.data() + (size_t(y) * w + x) * 4;
        p[0] = q[2];
        p[1] = q[1];
        p[2] = q[0];
        p[3] = 255;
      }
    top += h;

    TVantrelCairoCanvas canvas;
    TVantrelNativeContainer host(&canvas);
    host.ViewportWidth = c.Width;
    host.ViewportHeight = c.Height;
    auto doc = TVantrelDocument::CreateFromString(c.Html, &host);
    doc->Render(c.Width);
    const imgtest::TDocumentShot shot(canvas, *doc, w, h);
    ASSERT_TRUE(shot.Ok && shot.W == w && shot.H == h);
    TBytes ours(size_t(w) * h * 4);
    for (int y = 0; y < h; ++y)
      std::copy_n(shot.Px.data() + size_t(y) * size_t(shot.Stride), size_t(w) * 4, ours.data() + size_t(y) * w * 4);
    const imgtest::TComparison r = imgtest::Compare(ours, theirs, w, h);
    std::cout << c.Name << " " << w << "x" << h << ": mean " << r.MeanDiff << ", mismatched " << r.Mismatch * 100
              << "%, worst block " << r.BlockDiff << "\n";
    // Text is anti-aliased and hinted apart, and its lines drift down by the
    // line heights' rounding (a few tenths of a pixel a line); a box or a
    // word out of place shows in the worst block.
    EXPECT_LT(r.MeanDiff, 6.0);
    EXPECT_LT(r.Mismatch, 0.03);
    EXPECT_LT(r.BlockDiff, 64.0);
  }
}
