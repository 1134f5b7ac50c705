// Helpers of the image decoder tests: running the image tools, reading their
// raw output, comparing straight-alpha BGRA frames; a document's pixels.
#pragma once

#include "Vantrel/cairo/Vantrel.Canvas.Cairo.h"
#include "Vantrel/dom/Vantrel.Document.h"
#include "Vantrel/image/Vantrel.AnimatedImage.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace imgtest {

// The document painted on the canvas over white (the canvas's B, G, R, A
// rows); the colour at a pixel as "rrggbb".
struct TDocumentShot {
  TBytes Px;
  int32_t W = 0, H = 0, Stride = 0;
  bool Ok = false;
  TDocumentShot(TVantrelCairoCanvas& canvas, TVantrelDocument& doc, int32_t w, int32_t h)
  {
    canvas.BeginCapture(w, h, TVantrelWebColor::White());
    doc.Draw(nullptr, 0, 0, nullptr);
    Ok = canvas.ReadPixels(Px, W, H, Stride);
    EXPECT_TRUE(Ok) << "the canvas gave no pixels";
    canvas.EndCapture();
  }
  std::string At(int x, int y) const
  {
    if (x < 0 || y < 0 || x >= W || y >= H)
      return "outside";
    const uint8_t* p = Px.data() + size_t(y) * size_t(Stride) + size_t(x) * 4;
    char buf[16];
    std::snprintf(buf, sizeof buf, "%02x%02x%02x", p[2], p[1], p[0]);
    return buf;
  }
};

inline TBytes ReadBytes(const std::string& path)
{
  std::string s = mrvtest::ReadFile(path);
  return TBytes(s.begin(), s.end());
}

inline void WriteBytes(const std::string& path, const TBytes& b)
{
  mrvtest::WriteFile(path, std::string(b.begin(), b.end()));
}

// A 1 x 1 GIF of two 100 ms frames, red then blue, looping for ever.
inline std::string TwoFrameGif()
{
  std::string gif("GIF89a\x01\x00\x01\x00\x80\x00\x00\xff\x00\x00\x00\x00\xff", 19);
  gif += std::string("\x21\xff\x0bNETSCAPE2.0\x03\x01\x00\x00\x00", 19);
  for (const char* data : {"\x44\x01\x00", "\x4c\x01\x00"}) {
    gif += std::string("\x21\xf9\x04\x00\x0a\x00\x00\x00", 8);
    gif += std::string("\x2c\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02", 12);
    gif += std::string(data, 3);
  }
  return gif + ';';
}

// ImageMagick's convert, or empty when it is missing.
inline std::string Convert()
{
  return mrvtest::FindProgram("convert");
}

inline bool HasPythonModules(const std::string& modules)
{
  return mrvtest::Run({mrvtest::Python(), "-c", "import " + modules}) == 0;
}

// Runs a fixture script of tests/Vantrel with the given arguments and returns
// what it prints (the list of the files it wrote), empty on failure.
inline std::string RunFixtures(const std::string& script, const std::vector<std::string>& args)
{
  std::vector<std::string> argv{mrvtest::Python(), mrvtest::SourceDir() + "/tests/Vantrel/" + script};
  argv.insert(argv.end(), args.begin(), args.end());
  std::string out;
  return mrvtest::Run(argv, &out) == 0 ? out : std::string();
}

// The RGBA frames that `convert file <options> rgba:-` writes, each w x h,
// turned into B, G, R, A.
inline std::vector<TBytes> MagickFrames(const std::string& file, const std::vector<std::string>& options, int w, int h)
{
  std::vector<std::string> argv{Convert(), file};
  argv.insert(argv.end(), options.begin(), options.end());
  argv.push_back("rgba:-");
  std::string out;
  std::vector<TBytes> frames;
  if (mrvtest::Run(argv, &out) != 0 || w <= 0 || h <= 0)
    return frames;
  const size_t size = size_t(w) * size_t(h) * 4;
  for (size_t at = 0; at + size <= out.size(); at += size) {
    TBytes f(out.begin() + long(at), out.begin() + long(at + size));
    for (size_t i = 0; i < f.size(); i += 4)
      std::swap(f[i], f[i + 2]);
    frames.push_back(std::move(f));
  }
  return frames;
}

// The largest difference of two straight-alpha frames; the colour of a pixel
// both call fully transparent is not compared. -1 when the sizes differ.
inline int FrameDifference(const TBytes& a, const TBytes& b)
{
  if (a.size() != b.size())
    return -1;
  int worst = 0;
  for (size_t i = 0; i + 3 < a.size(); i += 4) {
    if (a[i + 3] == 0 && b[i + 3] == 0)
      continue;
    for (int c = 0; c < 4; ++c)
      worst = std::max(worst, std::abs(int(a[i + c]) - int(b[i + c])));
  }
  return worst;
}

// Two pictures of w x h B, G, R, A pixels compared by structure, so that
// anti-aliasing and font hinting pass and misplaced or missing shapes do not.
struct TComparison {
  double MeanDiff = 0;  // mean absolute channel difference, 0..255
  double Mismatch = 0;  // share of pixels whose worst channel differs by more than 96
  double BlockDiff = 0; // worst mean difference over 8 x 8 blocks
};

inline TComparison Compare(const TBytes& a, const TBytes& b, int w, int h)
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

} // namespace imgtest
