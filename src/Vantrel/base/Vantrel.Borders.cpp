/*
 * Turns corner lengths into px radii that fit the box, and inset or outset sides into solid shaded
 * ones. ResolveBorderRadii evaluates the lengths, then hands over to Fit, which drops negative
 * radii before scaling. Inflate and Deflate move existing radii outward or inward by edge widths.
 */
#include "Vantrel/base/Vantrel.Borders.h"

#include "Vantrel/base/Vantrel.CssLength.h"

#include <algorithm>

bool TVantrelBorderRadii::IsRounded() const
{
  return TopLeftX > 0 || TopLeftY > 0 || TopRightX > 0 || TopRightY > 0 || BottomRightX > 0 || BottomRightY > 0 ||
         BottomLeftX > 0 || BottomLeftY > 0;
}

void TVantrelBorderRadii::ClampNegative()
{
  for (float* r :
       {&TopLeftX, &TopLeftY, &TopRightX, &TopRightY, &BottomRightX, &BottomRightY, &BottomLeftX, &BottomLeftY})
    if (*r < 0)
      *r = 0;
}

void TVantrelBorders::SetAll(float width, uint8_t style, const TVantrelWebColor& color)
{
  // Clear also resets the radii, so corner radii have to be set after this call.
  Clear();
  Left.Width = width;
  Left.Style = style;
  Left.Color = color;
  Top = Right = Bottom = Left;
}

bool TVantrelBorders::HasWidth() const
{
  return Left.Width != 0 || Top.Width != 0 || Right.Width != 0 || Bottom.Width != 0;
}

void ShadeBorderSide(TVantrelBorderSide& side, bool darker)
{
  // Both results stay within a byte: lighter takes 0 to 127, 100 to 177 and 255 to 255, while
  // darker takes 100 to 50.
  auto shade = [darker](uint8_t c) -> uint8_t { return darker ? c / 2 : static_cast<uint8_t>(c + 127 - c / 2); };
  side.Color.r = shade(side.Color.r);
  side.Color.g = shade(side.Color.g);
  side.Color.b = shade(side.Color.b);
  side.Color.IsCurrentColor = false;
  // Being solid, the side is left alone by a second ShadeInsetOutset pass.
  side.Style = bsSolid;
}

void TVantrelBorders::ShadeInsetOutset()
{
  // Inset: the top-left sides darker; outset: the bottom-right sides darker.
  auto apply = [](TVantrelBorderSide& s, bool topLeft) {
    if (s.Style == bsInset)
      ShadeBorderSide(s, topLeft);
    else if (s.Style == bsOutset)
      ShadeBorderSide(s, !topLeft);
  };
  apply(Left, true);
  apply(Top, true);
  apply(Right, false);
  apply(Bottom, false);
}

void TVantrelBorderRadii::Fit(float width, float height)
{
  ClampNegative();
  auto fit = [width, height](float& x, float& y) {
    if (!(x > width / 2 || y > height / 2))
      return;
    // One factor serves both radii, and a zero radius is kept out of the division. In a 100 by 40
    // box, radii 30 and 40 give min(50/30, 20/40) = 0.5, hence 15 and 20.
    float f = x > 0 ? (width / 2) / x : 1.0f;
    if (y > 0)
      f = std::min(f, (height / 2) / y);
    x *= f;
    y *= f;
  };
  fit(TopLeftX, TopLeftY);
  fit(TopRightX, TopRightY);
  fit(BottomRightX, BottomRightY);
  fit(BottomLeftX, BottomLeftY);
}

void TVantrelBorderRadii::Inflate(const TVantrelMargins& e)
{
  TopLeftX += e.left;
  TopLeftY += e.top;
  TopRightX += e.right;
  TopRightY += e.top;
  BottomRightX += e.right;
  BottomRightY += e.bottom;
  BottomLeftX += e.left;
  BottomLeftY += e.bottom;
  ClampNegative();
}

void TVantrelBorderRadii::Deflate(const TVantrelMargins& e)
{
  // The clamp in Inflate makes a radius smaller than its edge end at 0.
  Inflate(TVantrelMargins{-e.left, -e.right, -e.top, -e.bottom});
}

void ResolveBorderRadii(const TVantrelCssLength (&l)[8], TVantrelBorderRadii& r, float width, float height)
{
  r.TopLeftX = l[0].CalcPercent(width);
  r.TopLeftY = l[1].CalcPercent(height);
  r.TopRightX = l[2].CalcPercent(width);
  r.TopRightY = l[3].CalcPercent(height);
  r.BottomRightX = l[4].CalcPercent(width);
  r.BottomRightY = l[5].CalcPercent(height);
  r.BottomLeftX = l[6].CalcPercent(width);
  r.BottomLeftY = l[7].CalcPercent(height);
  r.Fit(width, height);
}
