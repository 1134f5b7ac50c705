// The tree's small pictures drawn as vector shapes: expand buttons, sort and
// drop arrows, the drop mark, check boxes and radio buttons, each in a light
// and a dark variant, resolution independent.
#pragma once

#include <cstdint>

#include "Braxel/Braxel.Painting.h"
#include "Vantrel/canvas/Vantrel.DrawingCanvas.h"

enum TBxButtonStyle : uint8_t { bsRectangle = 0, bsTriangle = 1 };

// A rectangle in logical pixels (right and bottom exclusive).
struct TBxRect {
  int32_t Left = 0, Top = 0, Right = 0, Bottom = 0;
  int32_t Width() const { return Right - Left; }
  int32_t Height() const { return Bottom - Top; }
  bool Empty() const { return Right <= Left || Bottom <= Top; }
  bool Contains(int32_t x, int32_t y) const { return x >= Left && x < Right && y >= Top && y < Bottom; }
  static TBxRect Make(int32_t l, int32_t t, int32_t r, int32_t b) { return TBxRect{l, t, r, b}; }
  void Offset(int32_t dx, int32_t dy)
  {
    Left += dx;
    Right += dx;
    Top += dy;
    Bottom += dy;
  }
  bool operator==(const TBxRect&) const = default;
};

class TTreeRenderer {
public:
  explicit TTreeRenderer(TBxButtonStyle style = bsRectangle) : ButtonStyle(style) {}

  TBxButtonStyle ButtonStyle;
  bool Dark = false;

  void DrawExpandButton(TVantrelDrawingCanvas& canvas, const TBxRect& r, bool expanded, bool hot);
  void DrawSortArrow(TVantrelDrawingCanvas& canvas, const TBxRect& r, bool descending);
  void DrawDropArrow(TVantrelDrawingCanvas& canvas, const TBxRect& r, bool pointingLeft);
  void DrawDropMark(TVantrelDrawingCanvas& canvas, const TBxRect& r, bool above, const TVantrelWebColor& color);
  // Index 1..24: radio unchecked/checked, box unchecked/checked/mixed, frame
  // only; within each group of four: normal, hot, pressed, disabled.
  void DrawCheckGlyph(TVantrelDrawingCanvas& canvas, const TBxRect& r, int32_t imageIndex);
};

// The luminance of the window colour (the system colour clWindow) is below
// one half; the second form tests a given 0xBBGGRR colour.
bool IsDarkColor();
bool IsDarkColor(uint32_t bgr);
