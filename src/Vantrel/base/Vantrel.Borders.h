// Border sides and corner radii in px, as painting and the canvas take them.
#pragma once

#include "Vantrel/base/Vantrel.Types.h"
#include "Vantrel/base/Vantrel.WebColor.h"

#include <cstdint>

// Border style indices: none, hidden, dotted, dashed, solid, double, groove,
// ridge, inset, outset.
enum : uint8_t {
  bsNone = 0,
  bsHidden = 1,
  bsDotted = 2,
  bsDashed = 3,
  bsSolid = 4,
  bsDouble = 5,
  bsGroove = 6,
  bsRidge = 7,
  bsInset = 8,
  bsOutset = 9
};

struct TVantrelBorderSide {
  float Width = 0;
  uint8_t Style = bsNone;
  TVantrelWebColor Color;

  void Clear() { *this = TVantrelBorderSide{}; }
};

// The x and y radius of each corner, clockwise from the top left.
struct TVantrelBorderRadii {
  float TopLeftX = 0, TopLeftY = 0, TopRightX = 0, TopRightY = 0;
  float BottomRightX = 0, BottomRightY = 0, BottomLeftX = 0, BottomLeftY = 0;

  void Clear() { *this = TVantrelBorderRadii{}; }
  bool IsRounded() const;
  // Every negative radius becomes 0.
  void ClampNegative();
  // Each corner scaled down, keeping its ratio, to fit half the box.
  void Fit(float width, float height);
  // Grown (Inflate) or shrunk (Deflate) by the edge widths, then no radius
  // below 0.
  void Inflate(const TVantrelMargins& edges);
  void Deflate(const TVantrelMargins& edges);
  static TVantrelBorderRadii Uniform(float r) { return TVantrelBorderRadii{r, r, r, r, r, r, r, r}; }
};

struct TVantrelBorders {
  TVantrelBorderSide Left, Top, Right, Bottom;
  TVantrelBorderRadii Radii;

  void Clear() { *this = TVantrelBorders{}; }
  void SetAll(float width, uint8_t style, const TVantrelWebColor& color);
  bool HasWidth() const;
  // Inset and outset sides become solid with darker and lighter colours.
  void ShadeInsetOutset();
};

struct TVantrelCssLength;
// The eight corner lengths (in the order of the radii record): x radii
// against the width, y radii against the height, then fitted.
void ResolveBorderRadii(const TVantrelCssLength (&lengths)[8], TVantrelBorderRadii& radii, float width, float height);

// Halves each channel (darker) or moves it half-way to 255 (lighter).
void ShadeBorderSide(TVantrelBorderSide& side, bool darker);
