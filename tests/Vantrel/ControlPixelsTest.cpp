// The engine-drawn controls in pixels on the cairo canvas: each state shows
// inside the control's own box, a gauge's fill grows with its value, a
// slider's thumb moves from one end of the track to the other, and a
// meter's colour follows its optimum.
#include "Vantrel/cairo/Vantrel.Canvas.Cairo.h"
#include "Vantrel/view/Vantrel.HtmlView.Core.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

constexpr int W = 240, H = 40;

// The page with the control at (10, 10) (a flex item, off the line box),
// painted over white.
std::vector<uint8_t> Shot(const std::string& control)
{
  TVantrelCairoCanvas canvas;
  TVantrelHtmlViewCore core(&canvas);
  core.Host.ClientWidth = [] { return float(W); };
  core.Host.ClientHeight = [] { return float(H); };
  core.LoadHtml(
      "<body style='margin:0; background:#fff'><div style='position:absolute; left:10px; top:10px; display:flex'>" +
          control + "</div></body>",
      "");
  std::vector<uint8_t> px(size_t(W) * H * 4);
  TVantrelPaintTarget target{px.data(), W, H, W * 4};
  core.Paint(&target, TVantrelPosition{0, 0, float(W), float(H)});
  return px;
}

struct TDiff {
  int Count = 0;
  int Left = W, Top = H, Right = -1, Bottom = -1;
};

TDiff Compare(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b)
{
  TDiff d;
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      const size_t i = (size_t(y) * W + x) * 4;
      if (a[i] == b[i] && a[i + 1] == b[i + 1] && a[i + 2] == b[i + 2])
        continue;
      ++d.Count;
      d.Left = std::min(d.Left, x);
      d.Top = std::min(d.Top, y);
      d.Right = std::max(d.Right, x);
      d.Bottom = std::max(d.Bottom, y);
    }
  return d;
}

} // namespace

TEST(VantrelControlPixels, StatesShowInsideTheirBoxes)
{
  // Check boxes and radio buttons are 16 x 16 at (10, 10).
  const struct {
    const char *Off, *On;
  } toggles[] = {
      {"<input type=checkbox>", "<input type=checkbox checked>"},
      {"<input type=radio>", "<input type=radio checked>"},
  };
  for (const auto& t : toggles) {
    const TDiff d = Compare(Shot(t.Off), Shot(t.On));
    EXPECT_GT(d.Count, 8) << t.On;
    EXPECT_GE(d.Left, 10) << t.On;
    EXPECT_GE(d.Top, 10) << t.On;
    EXPECT_LT(d.Right, 26) << t.On;
    EXPECT_LT(d.Bottom, 26) << t.On;
  }

  // A gauge's fill grows with its value.
  const std::vector<uint8_t> empty = Shot("<progress value=0></progress>");
  const int quarter = Compare(empty, Shot("<progress value=0.25></progress>")).Count;
  const int most = Compare(empty, Shot("<progress value=0.75></progress>")).Count;
  EXPECT_GT(quarter, 0);
  EXPECT_GT(most, 2 * quarter);

  // The slider's thumb goes from the track's left end to its right end
  // (the box is 160 px wide).
  const TDiff slide = Compare(Shot("<input type=range value=0>"), Shot("<input type=range value=100>"));
  EXPECT_LT(slide.Left, 10 + 24);
  EXPECT_GT(slide.Right, 10 + 160 - 24);
  EXPECT_LT(slide.Right, 10 + 160);

  // The same fill in the good and in the bad colour.
  const TDiff meter = Compare(Shot("<meter value=0.9 low=0.3 high=0.7 optimum=0.8></meter>"),
                              Shot("<meter value=0.9 low=0.3 high=0.7 optimum=0.1></meter>"));
  EXPECT_GT(meter.Count, 20);
  EXPECT_GE(meter.Left, 10);
  EXPECT_GE(meter.Top, 10);
}
