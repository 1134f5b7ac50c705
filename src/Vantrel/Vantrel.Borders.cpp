/*
 * Holds the arithmetic on borders: testing and clamping radii, setting four equal sides, and
 * turning inset and outset styles into shaded solid ones.
 */
#include "Vantrel/Vantrel.Borders.h"

bool TVantrelBorderRadii::IsRounded() const
{
  return TopLeftX > 0 || TopLeftY > 0 || TopRightX > 0 || TopRightY > 0 || BottomRightX > 0 || BottomRightY > 0 ||
         BottomLeftX > 0 || BottomLeftY > 0;
}

void TVantrelBorderRadii::ClampNegative()
{
  for (float* r : {&TopLeftX, &TopLeftY, &TopRightX, &TopRightY, &BottomRightX, &BottomRightY, &BottomLeftX,
                   &BottomLeftY})
    if (*r < 0)
      *r = 0;
}

void TVantrelBorders::SetAll(float width, uint8_t style, const TVantrelWebColor& color)
{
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
  // Darker halves the channel, lighter moves it halfway to 255: 200 becomes 100 or 227. The
  // lighter result stays within a byte, as 0 gives 127 and 255 stays 255.
  auto shade = [darker](uint8_t c) -> uint8_t { return darker ? c / 2 : static_cast<uint8_t>(c + 127 - c / 2); };
  side.Color.r = shade(side.Color.r);
  side.Color.g = shade(side.Color.g);
  side.Color.b = shade(side.Color.b);
  // The solid style also keeps a second ShadeInsetOutset from shading the side again.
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
