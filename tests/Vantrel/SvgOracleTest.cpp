// SVG pictures drawn on the cairo canvas beside two other renderers of the
// same files, rsvg-convert (a small corpus of our own and the program's
// resources) and headless Chromium (the corpus), compared by structure with
// a tolerance: anti-aliasing and font hinting differ between them, misplaced
// or missing shapes do not pass.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <iostream>

#include "ImageTestSupport.h"
#include "Vantrel/cairo/Vantrel.Canvas.Cairo.h"
#include "Vantrel/canvas/Vantrel.Canvas.Recording.h"
#include "Vantrel/svg/Vantrel.SvgRenderer.Canvas.h"
#include "support/TestSupport.h"

namespace {

// Our rendering over white, as B, G, R, A rows.
TBytes RenderOurs(TVantrelCairoCanvas& canvas, const std::string& svg, int w, int h)
{
  // The renderer keeps the canvas it is given and draws onto it, so the caller can use one canvas
  // for many pictures in a row.
  TVantrelSvgCanvasRenderer r(canvas);
  float iw, ih;
  // An empty result stands for a picture that did not load, and also for a capture of another size
  // than asked for. The clip test checks the byte count before it reads pixels.
  if (!r.LoadFromText(svg, iw, ih))
    return {};
  // The order matters: the white ground is set when the capture begins, the picture is drawn
  // inside it, and the pixels are read before the capture ends.
  canvas.BeginCapture(w, h, TVantrelWebColor::White());
  r.Draw(0, 0, float(w), float(h));
  TBytes data;
  int32_t cw, ch, stride;
  canvas.ReadPixels(data, cw, ch, stride);
  canvas.EndCapture();
  if (cw != w || ch != h)
    return {};
  TBytes rows(size_t(w) * h * 4);
  // The captured rows lie stride bytes apart, which may be more than w * 4. Copying w * 4 bytes
  // from each start drops any padding, so a 40 by 40 picture gives exactly 6400 bytes.
  for (int y = 0; y < h; ++y)
    std::copy_n(data.begin() + long(y) * stride, size_t(w) * 4, rows.begin() + long(y) * w * 4);
  return rows;
}

} // namespace

TEST(SvgClipPixels, ClipPathsShowWhatTheyHold)
{
  // Pixels of a red square under a clip path: a disc shows only the disc, a
  // clip path with nothing in it hides the square, a missing one hides
  // nothing.
  struct Case {
    const char* Name;
    std::string Defs, Clip;
    // Whether red is expected at pixel (20, 20) and at pixel (2, 2); false means plain white
    // there, not merely a paler red.
    bool Centre, Corner;
  } cases[] = {
      {"disc", "<clipPath id='c'><circle cx='20' cy='20' r='10'/></clipPath>", "url(#c)", true, false},
      {"empty", "<clipPath id='c'/>", "url(#c)", false, false},
      {"only a line", "<clipPath id='c'><line x1='0' y1='0' x2='40' y2='40'/></clipPath>", "url(#c)", false, false},
      {"missing", "", "url(#c)", true, true},
  };
  TVantrelCairoCanvas canvas;
  for (const auto& c : cases) {
    const std::string svg = "<svg xmlns='http://www.w3.org/2000/svg' width='40' height='40'>" + c.Defs +
                            "<rect width='40' height='40' fill='red' clip-path='" + c.Clip + "'/></svg>";
    const TBytes px = RenderOurs(canvas, svg, 40, 40);
    ASSERT_EQ(px.size(), 40u * 40 * 4) << c.Name;
    // The exact comparison holds because neither sampled pixel lies on the edge of the disc: (20,
    // 20) is its middle, and (2, 2) is about 25 px away from it with a radius of 10.
    auto red = [&](int x, int y) {
      const uint8_t* p = px.data() + (size_t(y) * 40 + x) * 4; // B, G, R, A over white
      return p[2] == 255 && p[1] == 0 && p[0] == 0;
    };
    auto white = [&](int x, int y) {
      const uint8_t* p = px.data() + (size_t(y) * 40 + x) * 4;
      return p[0] == 255 && p[1] == 255 && p[2] == 255;
    };
    // The diagonal of the line case runs through both sampled pixels, so a clip path that gave the
    // line any width would leave red here instead of white.
    EXPECT_TRUE(c.Centre ? red(20, 20) : white(20, 20)) << c.Name;
    EXPECT_TRUE(c.Corner ? red(2, 2) : white(2, 2)) << c.Name;
  }
}

TEST(SvgRsvg, PicturesMatchRsvg)
{
  const std::string rsvg = mrvtest::FindProgram("rsvg-convert");
  MRV_REQUIRE(!rsvg.empty(), "rsvg-convert (librsvg2-bin)");
  MRV_REQUIRE(!imgtest::Convert().empty(), "ImageMagick's convert");
  std::vector<std::filesystem::path> files;
  for (const char* dir : {"/tests/Vantrel/svg-corpus", "/resources"})
    for (const auto& e : std::filesystem::recursive_directory_iterator(mrvtest::SourceDir() + dir))
      if (e.path().extension() == ".svg")
        files.push_back(e.path());
  // Directory iteration has no fixed order; sorting keeps the printed figures in the same order
  // from run to run.
  std::sort(files.begin(), files.end());
  // Without a file the loop below would pass without comparing anything.
  ASSERT_FALSE(files.empty());
  const std::string tmp = mrvtest::TempDir();
  TVantrelCairoCanvas canvas;
  for (const auto& file : files) {
    const std::string svg = mrvtest::ReadFile(file.string());
    // Only the picture's size is wanted here, so a recording canvas is enough for loading it.
    TVantrelRecordingCanvas sizing;
    TVantrelSvgCanvasRenderer probe(sizing);
    float iw = 0, ih = 0;
    ASSERT_TRUE(probe.LoadFromText(svg, iw, ih)) << file;
    // Small icons are compared at a size where their shapes show.
    const float scale = std::max(1.0f, std::ceil(96 / std::max(1.0f, std::min(iw, ih))));
    // The scale is a whole number of at least 1. A 16 by 16 icon gives 96 / 16 = 6 and is drawn at
    // 96 by 96; 20 by 40 gives 4.8, rounded up to 5, so 100 by 200; a 200 by 100 picture keeps its
    // size.
    const int w = int(std::lround(iw * scale)), h = int(std::lround(ih * scale));
    const std::string png = tmp + "/" + file.stem().string() + ".png";
    // The white background matches the one RenderOurs captures over; otherwise transparent parts
    // would count as differences.
    ASSERT_EQ(mrvtest::Run({rsvg, "-w", std::to_string(w), "-h", std::to_string(h), "-b", "white", "-f", "png", "-o",
                            png, file.string()}),
              0)
        << file;
    const auto theirs = imgtest::MagickFrames(png, {}, w, h);
    ASSERT_EQ(theirs.size(), 1u) << file;
    const TBytes ours = RenderOurs(canvas, svg, w, h);
    const imgtest::TComparison c = imgtest::Compare(ours, theirs[0], w, h);
    std::cout << file.filename().string() << " " << w << "x" << h << ": mean " << c.MeanDiff << ", mismatched "
              << c.Mismatch * 100 << "%, worst block " << c.BlockDiff << "\n";
    // Text runs through two shapers and hinting set-ups: a looser bound.
    const bool text = svg.find("<text") != std::string::npos;
    // Mismatch is a fraction, printed above times 100, so 0.01 allows one percent of mismatch.
    EXPECT_LT(c.MeanDiff, text ? 6.0 : 3.0) << file;
    EXPECT_LT(c.Mismatch, text ? 0.04 : 0.01) << file;
    EXPECT_LT(c.BlockDiff, text ? 90.0 : 40.0) << file;
  }
}

TEST(SvgChromium, PicturesMatchChromium)
{
  // The corpus as images of one page, screenshot once.
  const std::string py = mrvtest::Python();
  // The operands run from left to right, so the import of PIL is tried only after an interpreter
  // was found.
  MRV_REQUIRE(!mrvtest::FindProgram("chromium").empty() && !py.empty() && mrvtest::Run({py, "-c", "import PIL"}) == 0,
              "chromium and python3-pil");
  // One picture with its source and its place on the page: X and Y are the top left corner in page
  // pixels, W and H the rounded size at which both renderers draw it.
  struct TCell {
    std::filesystem::path File;
    std::string Svg;
    int X = 0, Y = 0, W = 0, H = 0;
  };
  std::vector<TCell> cells;
  for (const auto& e : std::filesystem::directory_iterator(mrvtest::SourceDir() + "/tests/Vantrel/svg-corpus"))
    if (e.path().extension() == ".svg")
      cells.push_back({e.path(), mrvtest::ReadFile(e.path().string())});
  std::sort(cells.begin(), cells.end(), [](const TCell& a, const TCell& b) { return a.File < b.File; });
  // A picture has to fit into 340 by 340 px, or it would run into the neighbouring cell and spoil
  // that comparison too.
  constexpr int Cell = 340, Cols = 4;
  std::string page = "<!DOCTYPE html><html><body style='margin:0;background:white'>";
  for (size_t i = 0; i < cells.size(); ++i) {
    TCell& c = cells[i];
    TVantrelRecordingCanvas sizing;
    TVantrelSvgCanvasRenderer probe(sizing);
    float w = 0, h = 0;
    ASSERT_TRUE(probe.LoadFromText(c.Svg, w, h)) << c.File;
    // Cells fill row by row: picture 5 gets column 1 and row 1, so X = 340 and Y = 340.
    c.X = int(i % Cols) * Cell;
    c.Y = int(i / Cols) * Cell;
    c.W = int(std::lround(w));
    c.H = int(std::lround(h));
    page += "<img style='position:absolute;left:" + std::to_string(c.X) + "px;top:" + std::to_string(c.Y) +
            "px' width='" + std::to_string(c.W) + "' height='" + std::to_string(c.H) + "' src='file://" +
            c.File.string() + "'>";
  }
  page += "</body></html>";
  // The division rounds up so that a part-filled last row is in the shot: 5 pictures need (5 + 3)
  // / 4 = 2 rows, a page of 1360 by 680.
  const int width = Cols * Cell, height = int((cells.size() + Cols - 1) / Cols) * Cell;
  const std::string dir = mrvtest::TempDir();
  mrvtest::WriteFile(dir + "/page.html", page);
  ASSERT_EQ(mrvtest::Run({py, mrvtest::SourceDir() + "/tests/Vantrel/chromium_screenshot.py", dir + "/page.html",
                          std::to_string(width), std::to_string(height), dir + "/shot.rgb"}),
            0);
  const std::string shot = mrvtest::ReadFile(dir + "/shot.rgb");
  // The shot is bare pixels of three bytes without header or padding. The copy below indexes it
  // unchecked and relies on this size.
  ASSERT_EQ(shot.size(), size_t(width) * height * 3);
  TVantrelCairoCanvas canvas;
  for (const TCell& c : cells) {
    TBytes theirs(size_t(c.W) * c.H * 4);
    for (int y = 0; y < c.H; ++y)
      for (int x = 0; x < c.W; ++x) {
        // In a shot 1360 wide, pixel (2, 1) of a picture at X = 340, Y = 0 starts at (1360 + 342)
        // * 3 = 5106.
        const size_t from = (size_t(c.Y + y) * width + c.X + x) * 3, to = (size_t(y) * c.W + x) * 4;
        // The shot holds red, green, blue; the swap gives the B, G, R, A order of RenderOurs.
        theirs[to] = uint8_t(shot[from + 2]);
        theirs[to + 1] = uint8_t(shot[from + 1]);
        theirs[to + 2] = uint8_t(shot[from]);
        theirs[to + 3] = 255;
      }
    const TBytes ours = RenderOurs(canvas, c.Svg, c.W, c.H);
    const imgtest::TComparison r = imgtest::Compare(ours, theirs, c.W, c.H);
    std::cout << c.File.filename().string() << " " << c.W << "x" << c.H << ": mean " << r.MeanDiff << ", mismatched "
              << r.Mismatch * 100 << "%, worst block " << r.BlockDiff << "\n";
    const bool text = c.Svg.find("<text") != std::string::npos;
    EXPECT_LT(r.MeanDiff, text ? 8.0 : 4.0) << c.File;
    EXPECT_LT(r.Mismatch, text ? 0.05 : 0.02) << c.File;
    EXPECT_LT(r.BlockDiff, text ? 100.0 : 50.0) << c.File;
  }
}
