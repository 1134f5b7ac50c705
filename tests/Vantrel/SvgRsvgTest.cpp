// SVG pictures drawn on the cairo canvas beside rsvg-convert's rendering of
// the same files: a small corpus of our own and the program's resources,
// compared by structure with a tolerance (anti-aliasing and font hinting
// differ between the two; misplaced or missing shapes do not pass).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <iostream>

#include "ImageTestSupport.h"
#include "Vantrel/Vantrel.Canvas.Cairo.h"
#include "Vantrel/Vantrel.Canvas.Recording.h"
#include "Vantrel/Vantrel.SvgRenderer.Canvas.h"
#include "support/TestSupport.h"

namespace {

struct TComparison {
  double MeanDiff = 0; // mean absolute channel difference, 0..255
  double Mismatch = 0; // share of pixels whose worst channel differs by more than 96
  double BlockDiff = 0; // worst mean difference over 8 x 8 blocks
};

TComparison Compare(const TBytes& a, const TBytes& b, int w, int h)
{
  TComparison c;
  if (a.size() != b.size() || a.size() < size_t(w) * h * 4)
    return TComparison{255, 1, 255};
  double sum = 0;
  size_t bad = 0;
  for (size_t i = 0; i + 3 < a.size(); i += 4) {
    int worst = 0;
    for (int k = 0; k < 3; ++k) {
      const int d = std::abs(int(a[i + k]) - int(b[i + k]));
      sum += d;
      worst = std::max(worst, d);
    }
    bad += worst > 96;
  }
  c.MeanDiff = sum / (double(w) * h * 3);
  c.Mismatch = double(bad) / (double(w) * h);
  for (int by = 0; by < h; by += 8)
    for (int bx = 0; bx < w; bx += 8) {
      double s = 0;
      int n = 0;
      for (int y = by; y < std::min(h, by + 8); ++y)
        for (int x = bx; x < std::min(w, bx + 8); ++x)
          for (int k = 0; k < 3; ++k, ++n) {
            const size_t i = (size_t(y) * w + x) * 4 + k;
            s += int(a[i]) - int(b[i]);
          }
      c.BlockDiff = std::max(c.BlockDiff, std::fabs(s / n));
    }
  return c;
}

// Our rendering over white, as B, G, R, A rows.
TBytes RenderOurs(TVantrelCairoCanvas& canvas, const std::string& svg, int w, int h)
{
  TVantrelSvgCanvasRenderer r(canvas);
  float iw, ih;
  if (!r.LoadFromText(svg, iw, ih))
    return {};
  canvas.BeginCapture(w, h, TVantrelWebColor::White());
  r.Draw(0, 0, float(w), float(h));
  TBytes data;
  int32_t cw, ch, stride;
  canvas.ReadPixels(data, cw, ch, stride);
  canvas.EndCapture();
  if (cw != w || ch != h)
    return {};
  TBytes rows(size_t(w) * h * 4);
  for (int y = 0; y < h; ++y)
    std::copy_n(data.begin() + long(y) * stride, size_t(w) * 4, rows.begin() + long(y) * w * 4);
  return rows;
}

} // namespace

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
  std::sort(files.begin(), files.end());
  ASSERT_FALSE(files.empty());
  const std::string tmp = mrvtest::TempDir();
  TVantrelCairoCanvas canvas;
  for (const auto& file : files) {
    const std::string svg = mrvtest::ReadFile(file.string());
    TVantrelRecordingCanvas sizing;
    TVantrelSvgCanvasRenderer probe(sizing);
    float iw = 0, ih = 0;
    ASSERT_TRUE(probe.LoadFromText(svg, iw, ih)) << file;
    // Small icons are compared at a size where their shapes show.
    const float scale = std::max(1.0f, std::ceil(96 / std::max(1.0f, std::min(iw, ih))));
    const int w = int(std::lround(iw * scale)), h = int(std::lround(ih * scale));
    const std::string png = tmp + "/" + file.stem().string() + ".png";
    ASSERT_EQ(mrvtest::Run({rsvg, "-w", std::to_string(w), "-h", std::to_string(h), "-b", "white", "-f", "png", "-o",
                            png, file.string()}),
              0)
        << file;
    const auto theirs = imgtest::MagickFrames(png, {}, w, h);
    ASSERT_EQ(theirs.size(), 1u) << file;
    const TBytes ours = RenderOurs(canvas, svg, w, h);
    const TComparison c = Compare(ours, theirs[0], w, h);
    std::cout << file.filename().string() << " " << w << "x" << h << ": mean " << c.MeanDiff << ", mismatched "
              << c.Mismatch * 100 << "%, worst block " << c.BlockDiff << "\n";
    // Text runs through two shapers and hinting set-ups: a looser bound.
    const bool text = svg.find("<text") != std::string::npos;
    EXPECT_LT(c.MeanDiff, text ? 6.0 : 3.0) << file;
    EXPECT_LT(c.Mismatch, text ? 0.04 : 0.01) << file;
    EXPECT_LT(c.BlockDiff, text ? 90.0 : 40.0) << file;
  }
}
