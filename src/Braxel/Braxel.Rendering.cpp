/*
 * Draws the tree's glyphs as vector shapes that scale with the rectangle the caller passes. Each
 * draw method returns early on a rectangle without area, then opens a TGlyphScope that clips to
 * the rectangle and puts the canvas back at the end, and only then works out coordinates, for most
 * glyphs from the centred square of SquareOf. The glyphs with built-in greys choose them by Dark.
 * No method keeps state between calls, so they can be called in any order.
 */
#include "Braxel/Braxel.Rendering.h"

#include <algorithm>
#include <array>

namespace {

TVantrelWebColor Grey(uint8_t g, uint8_t a = 255)
{
  return TVantrelWebColor::Create(g, g, g, a);
}
const TVantrelWebColor Accent = TVantrelWebColor::Create(0, 120, 215);

// Saves pen, brush and the clip around one glyph; restored on every path.
class TGlyphScope {
public:
  TGlyphScope(TVantrelDrawingCanvas& canvas, const TBxRect& r) : C(canvas), Pen(canvas.Pen), Brush(canvas.Brush)
  {
    // The state is saved before the clip is set, so that the matching RestoreState takes the clip
    // away again.
    C.SaveState();
    C.ClipRect(float(r.Left), float(r.Top), float(r.Width()), float(r.Height()));
  }
  ~TGlyphScope()
  {
    // The pen and brush copies are assigned after RestoreState, so they have the last word
    // whatever that call does to them.
    C.RestoreState();
    C.Pen = Pen;
    C.Brush = Brush;
  }
  // A copy would run the destructor twice and so restore twice for one SaveState.
  TGlyphScope(const TGlyphScope&) = delete;
  TGlyphScope& operator=(const TGlyphScope&) = delete;

private:
  TVantrelDrawingCanvas& C;
  TVantrelPen Pen;
  TVantrelBrush Brush;
};

struct TSquare {
  float S, X0, Y0, CX, CY;
};

// The largest square centred in r, with its side, corner and centre. A 20 x 10 rectangle at 0,0
// gives S 10, corner 5,0 and centre 10,5.
TSquare SquareOf(const TBxRect& r)
{
  float w = float(r.Width()), h = float(r.Height());
  float s = std::min(w, h);
  float x0 = float(r.Left) + (w - s) / 2, y0 = float(r.Top) + (h - s) / 2;
  return TSquare{s, x0, y0, x0 + s / 2, y0 + s / 2};
}

// Changes the canvas fill and does not put it back; the callers hold a TGlyphScope open around it.
void FillPolygon(TVantrelDrawingCanvas& c, const TVantrelWebColor& color, std::initializer_list<TVantrelPointF> pts)
{
  c.SetFill(color);
  std::vector<TVantrelPointF> v(pts);
  c.Polygon(v);
}

} // namespace

void TTreeRenderer::DrawExpandButton(TVantrelDrawingCanvas& canvas, const TBxRect& r, bool expanded, bool hot)
{
  if (r.Width() < 1 || r.Height() < 1)
    return;
  TGlyphScope scope(canvas, r);
  TSquare q = SquareOf(r);
  if (ButtonStyle == bsTriangle) {
    TVantrelWebColor color = hot ? Accent : Grey(Dark ? 200 : 64);
    // With S 16 the margin is 2: expanded gives a triangle pointing down (2,2 14,2 8,14),
    // collapsed one pointing right (2,2 2,14 14,8).
    float m = q.S * 0.125f;
    if (expanded)
      FillPolygon(canvas, color, {{q.X0 + m, q.Y0 + m}, {q.X0 + q.S - m, q.Y0 + m}, {q.CX, q.Y0 + q.S - m}});
    else
      FillPolygon(canvas, color, {{q.X0 + m, q.Y0 + m}, {q.X0 + m, q.Y0 + q.S - m}, {q.X0 + q.S - m, q.CY}});
    return;
  }
  TVantrelWebColor fill, border, sign;
  if (Dark) {
    fill = Grey(hot ? 60 : 45);
    border = Grey(100);
    sign = Grey(hot ? 255 : 200);
  } else {
    fill = Grey(hot ? 255 : 240);
    border = Grey(173);
    sign = Grey(0);
  }
  if (hot)
    border = Accent;
  float scale = canvas.Scale > 0 ? canvas.Scale : 1.0f;
  // Lines never get thinner than 1 / Scale: with S 9 and Scale 1, 9 / 13 is about 0.69 and is
  // raised to 1. A Scale of zero or less counts as 1, which keeps the division valid.
  float w = std::max(q.S / 13, 1.0f / scale);
  float inset = q.S / 13;
  canvas.Brush = TVantrelBrush{fill, brSolid};
  canvas.Pen = TVantrelPen{border, w, psSolid};
  canvas.RoundRect(q.X0 + inset, q.Y0 + inset, q.S - 2 * inset, q.S - 2 * inset, q.S / 6.5f);
  canvas.SetStroke(sign, w, psSolid);
  canvas.Line(q.X0 + q.S / 3, q.CY, q.X0 + q.S - q.S / 3, q.CY);
  // The horizontal bar is drawn in both states; this second bar turns the minus into a plus.
  if (!expanded)
    canvas.Line(q.CX, q.Y0 + q.S / 3, q.CX, q.Y0 + q.S - q.S / 3);
}

void TTreeRenderer::DrawSortArrow(TVantrelDrawingCanvas& canvas, const TBxRect& r, bool descending)
{
  if (r.Width() < 1 || r.Height() < 1)
    return;
  TGlyphScope scope(canvas, r);
  float cx = float(r.Left + r.Right) / 2, cy = float(r.Top + r.Bottom) / 2;
  // A 22 x 14 rectangle gives hw 10 and hh 4, a triangle 20 wide and 8 high.
  float hw = float(r.Width()) / 2.2f, hh = float(r.Height()) / 3.5f;
  // A negative hh mirrors the triangle about cy, so the tip moves from the top to the bottom.
  if (descending)
    hh = -hh;
  FillPolygon(canvas, Grey(Dark ? 180 : 128), {{cx, cy - hh}, {cx - hw, cy + hh}, {cx + hw, cy + hh}});
}

void TTreeRenderer::DrawDropArrow(TVantrelDrawingCanvas& canvas, const TBxRect& r, bool pointingLeft)
{
  if (r.Width() < 1 || r.Height() < 1)
    return;
  TGlyphScope scope(canvas, r);
  TSquare q = SquareOf(r);
  canvas.Brush = TVantrelBrush{Grey(Dark ? 45 : 240, 220), brSolid};
  canvas.Pen = TVantrelPen{Accent, q.S / 12, psSolid};
  canvas.RoundRect(q.X0 + q.S / 12, q.Y0 + q.S / 12, q.S * 5 / 6, q.S * 5 / 6, q.S / 6);
  // With S 14, a is 4: the tip lies 2 left of the centre and the base 2 right of it, 4 up and
  // down. Negating a swaps the sides, and the arrow points right.
  float a = q.S / 3.5f;
  if (!pointingLeft)
    a = -a;
  FillPolygon(canvas, Accent, {{q.CX - a / 2, q.CY}, {q.CX + a / 2, q.CY - a}, {q.CX + a / 2, q.CY + a}});
}

void TTreeRenderer::DrawDropMark(TVantrelDrawingCanvas& canvas, const TBxRect& r, bool above,
                                 const TVantrelWebColor& color)
{
  if (r.Width() < 1 || r.Height() < 1)
    return;
  TGlyphScope scope(canvas, r);
  float l = float(r.Left), w = float(r.Width());
  // Half the width is the limit because the inner corners sit d in from each end; with a width of
  // 8 they meet at l + 4 and would cross if d were larger.
  float t = std::min(float(r.Height()), w / 2);
  float d = std::min(6.0f, t);
  // The mark starts on the chosen edge and grows inwards, so it stays inside the clip. With d 6
  // the ends are 6 deep and the bar between them 2.
  float y = above ? float(r.Top) : float(r.Bottom);
  float dir = above ? 1.0f : -1.0f;
  FillPolygon(canvas, color,
              {{l, y},
               {l + w, y},
               {l + w, y + d * dir},
               {l + w - d, y + d * dir / 3},
               {l + d, y + d * dir / 3},
               {l, y + d * dir}});
}

void TTreeRenderer::DrawCheckGlyph(TVantrelDrawingCanvas& canvas, const TBxRect& r, int32_t imageIndex)
{
  // The index is checked before it reaches the tables: 0 would give the state -1 and read in front
  // of a row.
  if (imageIndex < 1 || imageIndex > 24 || r.Width() < 1 || r.Height() < 1)
    return;
  // The first subscript is light or dark, the second the state: normal, hot, pressed, disabled.
  static constexpr std::array<std::array<uint8_t, 4>, 2> FillG{{{255, 255, 240, 224}, {220, 230, 200, 190}}};
  static constexpr std::array<std::array<uint8_t, 4>, 2> BorderG{{{192, 160, 150, 192}, {160, 180, 170, 150}}};
  static constexpr std::array<std::array<uint8_t, 4>, 2> MarkG{{{44, 0, 44, 160}, {44, 0, 44, 120}}};
  // Index 14 gives 13 % 4 = 1, the hot state of the checked box.
  int state = (imageIndex - 1) % 4;
  int v = Dark ? 1 : 0;
  uint8_t alpha = state == 3 ? 128 : 255;
  TVantrelWebColor fill = Grey(FillG[v][state], alpha), border = Grey(BorderG[v][state], alpha),
                   mark = Grey(MarkG[v][state], alpha);
  TGlyphScope scope(canvas, r);
  TSquare q = SquareOf(r);
  canvas.Brush = TVantrelBrush{fill, brSolid};
  canvas.Pen = TVantrelPen{border, q.S * 0.0625f, psSolid};
  if (imageIndex >= 9)
    canvas.RoundRect(q.X0 + q.S * 0.125f, q.Y0 + q.S * 0.125f, q.S * 0.75f, q.S * 0.75f, q.S / 5);
  else
    canvas.Circle(q.CX, q.CY, q.S * 13 / 32);
  // Indexes outside the three ranges below get no mark: the unchecked glyphs and 21 to 24, which
  // are the frame alone.
  if (imageIndex >= 5 && imageIndex <= 8) {
    canvas.SetFill(mark);
    canvas.Circle(q.CX, q.CY, q.S * 0.25f);
  } else if (imageIndex >= 13 && imageIndex <= 16) {
    canvas.SetStroke(mark, q.S / 9, psSolid);
    std::array<TVantrelPointF, 3> pts{{{q.X0 + 0.30f * q.S, q.Y0 + 0.49f * q.S},
                                       {q.X0 + 0.45f * q.S, q.Y0 + 0.64f * q.S},
                                       {q.X0 + 0.69f * q.S, q.Y0 + 0.37f * q.S}}};
    canvas.Polyline(pts);
  } else if (imageIndex >= 17 && imageIndex <= 20) {
    canvas.SetStroke(mark, q.S / 10, psSolid);
    canvas.Line(q.X0 + 0.28f * q.S, q.CY, q.X0 + 0.72f * q.S, q.CY);
  }
}

bool IsDarkColor(uint32_t bgr)
{
  double red = bgr & 0xFF, green = (bgr >> 8) & 0xFF, blue = (bgr >> 16) & 0xFF;
  // The weights are applied to the raw channel values, without gamma correction. Grey 127 gives
  // about 0.498 and is dark, grey 128 gives about 0.502 and is not.
  return (0.2126 * red + 0.7152 * green + 0.0722 * blue) / 255 < 0.5;
}

bool IsDarkColor()
{
  return IsDarkColor(ColorToRGB(clWindow));
}
