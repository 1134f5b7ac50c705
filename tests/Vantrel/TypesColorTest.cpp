/*
 * Exercises the base value types and the colour type by calling them directly, with no document or
 * canvas. Many cases sit at the edges: the last byte looked at, a rectangle's far side, NaN,
 * rounding ties and values out of range. The tests share no state, but within a test later checks
 * often use a value that earlier lines changed, so their order matters.
 */
#include "Vantrel/base/Vantrel.Types.h"
#include "Vantrel/base/Vantrel.WebColor.h"

#include <gtest/gtest.h>

#include <cmath>

TEST(VantrelTypes, BinaryCheckLooksAtFirst4096BytesOnly)
{
  std::string text(10000, 'a');
  text[4096] = '\x01'; // position 4097
  EXPECT_FALSE(IsBinaryContent(text));
  text[4095] = '\x01'; // position 4096
  EXPECT_TRUE(IsBinaryContent(text));
  EXPECT_FALSE(IsBinaryContent(""));
  // Whitespace controls, 0x7f and bytes from 0x80 up count as text, the last also where char is
  // signed and they are negative.
  EXPECT_FALSE(IsBinaryContent("\t\n\v\f\r \x7f\x80\xff"));
  for (char c : {'\0', '\x08', '\x1b'})
    EXPECT_TRUE(IsBinaryContent(std::string("ab") + c)) << int(c);
  try {
    throw EVantrelBinaryContent();
  } catch (const EVantrelException& e) {
    EXPECT_STREQ(e.what(), "Binary content");
  }
}

TEST(VantrelTypes, PositionEdgesAndRounding)
{
  auto p = TVantrelPosition::Create(10, 20, 30, 40);
  EXPECT_TRUE(p.Contains(10, 20));
  // Contains leaves out the far edges, x 40 and y 60, while Intersects below counts a shared
  // corner as a hit.
  EXPECT_FALSE(p.Contains(40, 30));
  EXPECT_FALSE(p.Contains(20, 60));
  EXPECT_FALSE(p.Contains(NAN, 30));
  EXPECT_TRUE(p.Intersects(TVantrelPosition::Create(40, 60, 5, 5)));
  EXPECT_FALSE(p.Intersects(TVantrelPosition::Create(40.5f, 20, 5, 5)));
  EXPECT_FALSE(p.Intersects(TVantrelPosition::Create(NAN, 20, 5, 5)));

  auto a = TVantrelPosition::Create(0.5f, 0, 1, 0);
  // Both edges are rounded, ties to even, and the width is what lies between them: 0.5 and 1.5
  // become 0 and 2, while 1.5 and 2.5 below both become 2.
  a.Round();
  EXPECT_EQ(a.x, 0);
  EXPECT_EQ(a.width, 2);
  auto b = TVantrelPosition::Create(1.5f, 0, 1, 0);
  b.Round();
  EXPECT_EQ(b.x, 2);
  EXPECT_EQ(b.width, 0);

  TVantrelMargins m{1, 2, 3, 4};
  auto q = p;
  q.Inflate(m);
  EXPECT_EQ(q.x, 9);
  EXPECT_EQ(q.height, 47);
  q.Deflate(m);
  EXPECT_EQ(q.width, p.width);
  EXPECT_EQ(q.y, p.y);
}

TEST(VantrelTypes, ContainingBlockKeepsRenderWidthDifference)
{
  TVantrelContainingBlock cb;
  cb.Init();
  EXPECT_EQ(cb.Width.Kind, blkAuto);
  EXPECT_EQ(cb.MaxHeight.Kind, blkNone);
  cb.Width.Value = 100;
  cb.RenderWidth.Value = 90;
  cb.SizeMode = 4 | 1;
  // The gap of 10 between width and render width is kept, so 50 gives 40. In SizeMode the 4 stays
  // and the 1 gives way to the 2 passed in: 5 becomes 6.
  auto w = cb.WithWidth(50, 2);
  EXPECT_EQ(w.Width.Value, 50);
  EXPECT_EQ(w.RenderWidth.Value, 40);
  EXPECT_EQ(w.SizeMode, 6);
  auto wh = cb.WithWidthHeight(50, 7, 0);
  EXPECT_EQ(wh.Height.Value, 7);
  EXPECT_EQ(wh.Height.Kind, blkAuto);

  TVantrelOptionalFloat o;
  // Reset stores a number without making it a limit, so 10 passes unchanged; after Assign the same
  // 5 clamps it.
  o.Reset(5);
  float x = 10;
  o.ClampMax(x);
  EXPECT_EQ(x, 10);
  o.Assign(5);
  o.ClampMax(x);
  EXPECT_EQ(x, 5);

  TVantrelBaseline bl;
  bl.Set(3, blNone);
  // With blNone the value counts up from the bottom: 10 - 3 = 7.
  EXPECT_EQ(bl.OffsetFromTop(10), 7);
  bl.Set(3, blFromTop);
  bl.Adjust(2, 9);
  EXPECT_EQ(bl.Value, -2);

  TVantrelFontMetrics fm;
  fm.Ascent = 10;
  fm.ComputeShifts();
  EXPECT_FLOAT_EQ(fm.SubShift, 2.5f);
  EXPECT_FLOAT_EQ(fm.SuperShift, 3.5f);
}

TEST(VantrelWebColor, ParsesHexNamesAndCurrentColor)
{
  // The # is optional, outer spaces are dropped and names match in either case. Short forms double
  // each digit, so F0A8 reads as FF 00 AA 88 with alpha 136; without alpha digits it is 255.
  struct Case {
    const char* Text;
    bool Ok;
    int R, G, B, A;
  } cases[] = {
      {"  #F0a  ", true, 255, 0, 170, 255},
      {"#F0A8", true, 255, 0, 170, 136},
      {"#00000080", true, 0, 0, 0, 128},
      {"12ab56", true, 0x12, 0xab, 0x56, 255},
      {"fff", true, 255, 255, 255, 255},
      {"RED", true, 255, 0, 0, 255},
      {"transparent", true, 0, 0, 0, 0},
      {"rebeccapurple", true, 0x66, 0x33, 0x99, 255},
      {"#12345", false, 0, 0, 0, 0},
      {"#", false, 0, 0, 0, 0},
      {"#ggg", false, 0, 0, 0, 0},
      {"", false, 0, 0, 0, 0},
      {"  ", false, 0, 0, 0, 0},
      {"notacolour", false, 0, 0, 0, 0},
  };
  for (const auto& c : cases) {
    TVantrelWebColor col;
    ASSERT_EQ(TVantrelWebColor::TryParse(c.Text, col), c.Ok) << c.Text;
    if (c.Ok) {
      EXPECT_TRUE(col == TVantrelWebColor::Create(c.R, c.G, c.B, c.A)) << c.Text << " " << TVantrelWebColor::ToHex(col);
    }
  }
  TVantrelWebColor col;
  ASSERT_TRUE(TVantrelWebColor::TryParse("CurrentColor", col));
  EXPECT_TRUE(col.IsCurrentColor);
  // Equals does not look at the flag, so the current colour equals black and IsCurrentColor is
  // what tells them apart.
  EXPECT_TRUE(TVantrelWebColor::Equals(TVantrelWebColor::CurrentColor(), TVantrelWebColor::Black()));
  EXPECT_FALSE(TVantrelWebColor::TryParseHex("red", col));
}

TEST(VantrelWebColor, HexTextLerpHslLuminance)
{
  EXPECT_EQ(TVantrelWebColor::ToHex(TVantrelWebColor::Create(255, 0, 170, 255)), "FF00AAFF");
  EXPECT_EQ(TVantrelWebColor::ToHex(TVantrelWebColor::Create(255, 0, 170, 0)), "FF00AA");
  EXPECT_EQ(TVantrelWebColor::ToHex(TVantrelWebColor::Black()), "000000FF");

  const auto x = TVantrelWebColor::Create(10, 20, 30, 40), y = TVantrelWebColor::Create(200, 100, 0, 255);
  EXPECT_TRUE(TVantrelWebColor::Lerp(x, y, 2) == y);
  EXPECT_TRUE(TVantrelWebColor::Lerp(x, y, -1) == x);
  EXPECT_TRUE(TVantrelWebColor::Lerp(TVantrelWebColor::Create(0, 0, 0, 0), TVantrelWebColor::Create(1, 3, 5, 255),
                                     0.5f) == TVantrelWebColor::Create(0, 2, 2, 128)); // ties to even
  // The channel is worked out in single precision, where 250 x 0.002 is a tie.
  struct LerpCase {
    // 0.002f lies slightly above 0.002, so in double precision the first case would pass 0.5 and
    // round to 1, not 0.
    uint8_t From, To;
    float T;
    uint8_t Want;
  } lerps[] = {{0, 250, 0.002f, 0}, {0, 250, 0.006f, 2}, {250, 0, 0.002f, 250}, {3, 0, 0.5f, 2}, {0, 255, 1.0f, 255}};
  for (const auto& c : lerps) {
    const auto a = TVantrelWebColor::Create(c.From, c.From, c.From, c.From);
    const auto b = TVantrelWebColor::Create(c.To, c.To, c.To, c.To);
    EXPECT_TRUE(TVantrelWebColor::Lerp(a, b, c.T) == TVantrelWebColor::Create(c.Want, c.Want, c.Want, c.Want))
        << int(c.From) << " to " << int(c.To) << " at " << c.T;
  }

  float r, g, b;
  HslToRgb(120, 100, 50, r, g, b);
  EXPECT_NEAR(r, 0, 1e-6);
  EXPECT_NEAR(g, 1, 1e-6);
  EXPECT_NEAR(b, 0, 1e-6);
  float r2, g2, b2;
  // The hue wraps round the circle: -120 is the same blue as 240.
  HslToRgb(-120, 100, 50, r, g, b);
  HslToRgb(240, 100, 50, r2, g2, b2);
  EXPECT_NEAR(r, r2, 1e-6);
  EXPECT_NEAR(b, b2, 1e-6);
  // Saturation and lightness are held to their range, so -10 gives black.
  HslToRgb(0, 150, -10, r, g, b);
  EXPECT_EQ(r + g + b, 0);
  HslToRgb(NAN, 100, 50, r, g, b);
  EXPECT_NEAR(r, 1, 1e-6);

  EXPECT_NEAR(TVantrelWebColor::RelativeLuminance(TVantrelWebColor::White()), 1.0, 1e-6);
  EXPECT_NEAR(TVantrelWebColor::RelativeLuminance(TVantrelWebColor::Create(255, 0, 0)), 0.2126, 1e-6);
  // Channels are made linear before they are weighted, so mid grey gives about 0.216 and not 128 /
  // 255 = 0.502.
  EXPECT_NEAR(TVantrelWebColor::RelativeLuminance(TVantrelWebColor::Create(128, 128, 128)), 0.2158605, 1e-6);
}
