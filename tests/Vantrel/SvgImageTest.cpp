// SVG pictures as images of the cairo canvas: loading, drawing inside other
// SVG pictures, the nesting limit and the shared budget.
#include <gtest/gtest.h>

#include <chrono>
#include <iostream>

#include "Base/Base.Base64.h"
#include "Vantrel/cairo/Vantrel.Canvas.Cairo.h"
#include "Vantrel/svg/Vantrel.SvgRenderer.Canvas.h"

namespace {

std::string DataUri(const std::string& svg)
{
  return "data:image/svg+xml;base64," + EncodeBase64(std::string_view(svg));
}

struct TPixels {
  TBytes Data;
  int32_t W = 0, H = 0, Stride = 0;
  // Red, green, blue of a pixel.
  std::string At(int x, int y) const
  {
    const uint8_t* p = Data.data() + size_t(y) * Stride + size_t(x) * 4;
    return std::to_string(p[2]) + "," + std::to_string(p[1]) + "," + std::to_string(p[0]);
  }
};

TPixels Draw(TVantrelCairoCanvas& canvas, const std::string& svg, int w, int h,
             std::function<TVantrelImageHandle(TVantrelCanvas&, const std::string&)> resolve = nullptr)
{
  TVantrelSvgCanvasRenderer r(canvas);
  r.ResolveImage = std::move(resolve);
  float iw, ih;
  EXPECT_TRUE(r.LoadFromText(svg, iw, ih));
  TPixels p;
  canvas.BeginCapture(w, h, TVantrelWebColor::White());
  r.Draw(0, 0, float(w), float(h));
  canvas.ReadPixels(p.Data, p.W, p.H, p.Stride);
  canvas.EndCapture();
  return p;
}

} // namespace

TEST(SvgImage, PicturesInsidePictures)
{
  TVantrelCairoCanvas canvas;
  const std::string inner = "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 10 10'>"
                            "<rect width='10' height='10' fill='#ff0000'/></svg>";
  const TVantrelImageHandle img = canvas.LoadSvgImage(inner.data(), int32_t(inner.size()));
  ASSERT_NE(img, nullptr);
  float w, h, ratio;
  canvas.GetImageSize(img, w, h);
  EXPECT_EQ(w, 10);
  EXPECT_TRUE(canvas.GetImageAspect(img, ratio)); // no size of its own, only a ratio
  EXPECT_EQ(ratio, 1);
  canvas.FreeImage(img);
  EXPECT_EQ(canvas.LoadSvgImage(inner.data(), 0), nullptr);
  EXPECT_EQ(canvas.LoadSvgImage("text", 4), nullptr);

  const TPixels p = Draw(canvas,
                         "<svg xmlns='http://www.w3.org/2000/svg' width='40' height='20'>"
                         "<image x='20' width='20' height='20' href='" +
                             DataUri(inner) + "'/></svg>",
                         40, 20);
  EXPECT_EQ(p.At(5, 10), "255,255,255");
  EXPECT_EQ(p.At(30, 10), "255,0,0");
}

TEST(SvgImage, NestingStopsAtFourLevels)
{
  // Level k paints a stripe at x = 10 k and embeds level k + 1, drawn at
  // the same size, so every level shows where it is.
  std::string svg;
  for (int k = 7; k >= 0; --k) {
    std::string next = svg.empty() ? "" : "<image width='80' height='10' href='" + DataUri(svg) + "'/>";
    svg = "<svg xmlns='http://www.w3.org/2000/svg' width='80' height='10'><rect x='" + std::to_string(10 * k) +
          "' width='10' height='10' fill='blue'/>" + next + "</svg>";
  }
  TVantrelCairoCanvas canvas;
  const TPixels p = Draw(canvas, svg, 80, 10);
  for (int k = 0; k < 8; ++k)
    EXPECT_EQ(p.At(10 * k + 5, 5), k <= 4 ? "0,0,255" : "255,255,255") << "level " << k;
  EXPECT_EQ(TVantrelSvgCanvasRenderer::DrawDepth(), 0);
}

TEST(SvgImage, PicturesLoadNoFiles)
{
  // The host resolves the outer picture's references; a picture drawn as an
  // image resolves none, so it cannot load itself again.
  TVantrelCairoCanvas canvas;
  const std::string self = "<svg xmlns='http://www.w3.org/2000/svg' width='20' height='10'>"
                           "<rect width='10' height='10' fill='lime'/><image x='10' width='10' height='10' "
                           "href='self.svg'/></svg>";
  int asked = 0;
  const TPixels p = Draw(canvas, self, 20, 10, [&](TVantrelCanvas& c, const std::string& href) {
    ++asked;
    return href == "self.svg" ? c.LoadSvgImage(self.data(), int32_t(self.size())) : nullptr;
  });
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(p.At(5, 5), "0,255,0");
  EXPECT_EQ(p.At(12, 5), "0,255,0");     // the image's own rect, at half size
  EXPECT_EQ(p.At(17, 5), "255,255,255"); // and its image, which stays empty
}

TEST(SvgImage, EveryPictureCountsAgainstTheBudget)
{
  // Three levels of 400 images each would be 64 million pictures.
  std::string svg = "<svg xmlns='http://www.w3.org/2000/svg' width='4' height='4'><rect width='4' height='4'/></svg>";
  for (int level = 0; level < 3; ++level) {
    std::string body = "<image id='i' width='4' height='4' href='" + DataUri(svg) + "'/>";
    for (int i = 1; i < 400; ++i)
      body += "<use href='#i'/>";
    svg = "<svg xmlns='http://www.w3.org/2000/svg' width='4' height='4'>" + body + "</svg>";
  }
  TVantrelCairoCanvas canvas;
  const auto start = std::chrono::steady_clock::now();
  Draw(canvas, svg, 4, 4);
  std::cout << "three levels of 400 nested pictures: "
            << std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count() << " ms\n";
  EXPECT_EQ(TVantrelSvgCanvasRenderer::DrawDepth(), 0);
}
