// A small pen, brush and font drawing interface over an engine canvas, for
// controls outside the HTML engine: lines, rectangles, rounded rectangles,
// ellipses, polygons, images, clipping, single-line text and laid-out text
// with word wrap, ellipsis and alignment. Coordinates are logical pixels;
// the target's transform carries the scale.
#pragma once

#include "Vantrel/canvas/Vantrel.Canvas.h"

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

enum : uint8_t { psSolid = 0, psDash = 1, psDot = 2, psNone = 3 };
enum : uint8_t { brSolid = 0, brClear = 1 };
enum : uint8_t { dfBold = 1, dfItalic = 2, dfUnderline = 4, dfStrikeOut = 8 };
// Corners of RoundRectCorners.
enum : uint8_t { rcTopLeft = 1, rcTopRight = 2, rcBottomRight = 4, rcBottomLeft = 8, rcAll = 15 };

struct TVantrelPen {
  TVantrelWebColor Color = TVantrelWebColor::Black();
  float Width = 1.0f;
  uint8_t Style = psSolid;
};

struct TVantrelBrush {
  TVantrelWebColor Color = TVantrelWebColor::White();
  uint8_t Style = brSolid;
};

struct TVantrelDrawingFont {
  std::string Family = "sans-serif";
  float Size = 13.0f;
  uint8_t Style = 0; // dfBold, dfItalic, dfUnderline, dfStrikeOut
  TVantrelWebColor Color = TVantrelWebColor::Black();
};

struct TVantrelTextOptions {
  bool WordWrap = true;
  bool RightToLeft = false;
  uint8_t HorzAlign = 0; // 0 left, 1 right, 2 centre
  uint8_t VertAlign = 3; // 5 middle, 6 bottom, other values top
  bool Ellipsis = false;
  bool Clip = true;
};

TVantrelTextOptions DefaultTextOptions();

struct TVantrelTextExtent {
  float Width = 0;  // widest line
  float Height = 0; // line count x line height
  float LineHeight = 0;
  float Ascent = 0;
  int32_t LineCount = 0;
  bool Truncated = false; // lines were dropped or a line was ellipsized
  bool Overflows = false; // no positive box, or the text exceeds it by more than 0.01
};

struct TVantrelTextLayoutLine {
  std::string Text; // without trailing spaces and tabs
  float Width = 0;
};
using TVantrelTextLayoutLines = std::vector<TVantrelTextLayoutLine>;

class TVantrelDrawingCanvas;
// The paint event of a paint box.
using TVantrelPaintEvent = std::function<void(void* sender, TVantrelDrawingCanvas& canvas)>;

class TVantrelDrawingCanvas {
public:
  TVantrelDrawingCanvas() = default;
  ~TVantrelDrawingCanvas();
  TVantrelDrawingCanvas(const TVantrelDrawingCanvas&) = delete;
  TVantrelDrawingCanvas& operator=(const TVantrelDrawingCanvas&) = delete;

  TVantrelPen Pen;
  TVantrelBrush Brush;
  TVantrelDrawingFont Font;
  float Width = 0, Height = 0; // logical size of the drawing area
  float Scale = 1.0f;

  TVantrelCanvas* Target() const { return FTarget; }
  void SetTarget(TVantrelCanvas* canvas, float width, float height, float scale);
  // For measuring outside painting.
  void SetTargetCanvas(TVantrelCanvas* canvas) { SetTarget(canvas, 0, 0, 1.0f); }
  void ClearTarget();

  void SetFill(const TVantrelWebColor& color);
  void SetStroke(const TVantrelWebColor& color, float width, uint8_t style);
  void SetFont(const std::string& family, float size, const TVantrelWebColor& color, bool bold);

  void Line(float x1, float y1, float x2, float y2);
  void Rectangle(float x, float y, float w, float h);
  void FillRect(float x, float y, float w, float h);
  void RoundRect(float x, float y, float w, float h, float radius) { RoundRectCorners(x, y, w, h, radius, rcAll); }
  void RoundRectCorners(float x, float y, float w, float h, float radius, uint8_t corners);
  void Ellipse(float x, float y, float w, float h);
  void Circle(float cx, float cy, float r) { Ellipse(cx - r, cy - r, 2 * r, 2 * r); }
  void Polygon(std::span<const TVantrelPointF> points);
  void Polyline(std::span<const TVantrelPointF> points);
  void DrawImage(TVantrelImageHandle image, float x, float y, float w, float h);
  void SaveState();
  void RestoreState();
  void ClipRect(float x, float y, float w, float h);

  // One line whose line box starts at (x, y).
  void TextOut(float x, float y, const std::string& text);
  float TextWidth(const std::string& text);
  float TextHeight();
  std::string EllipsizeText(const std::string& text, float maxWidth);
  void LayoutText(TVantrelTextExtent& extent, const std::string& text, float maxWidth, float maxHeight,
                  const TVantrelTextOptions& options, TVantrelTextLayoutLines& lines);
  void MeasureText(TVantrelTextExtent& extent, const std::string& text, float maxWidth, float maxHeight,
                   const TVantrelTextOptions& options);
  void TextRect(TVantrelTextExtent& extent, float x, float y, float w, float h, const std::string& text,
                const TVantrelTextOptions& options);

  // The end (1-based byte position) of the longest run of grapheme clusters
  // from start, before stop, that fits maxWidth with the suffix appended;
  // start when not one cluster fits.
  int32_t FitPrefix(const std::string& text, int32_t start, int32_t stop, float maxWidth, const std::string& suffix);

private:
  struct TUsedFont {
    std::string Family;
    float Size = 0;
    uint8_t Style = 0;
    TVantrelFontHandle Handle = 0;
    TVantrelFontMetrics Metrics;
  };

  bool SelectFont();
  TVantrelFontHandle FetchFont(const std::string& family, float size, uint8_t style, TVantrelFontMetrics& metrics);
  void ResetFonts();
  void DrawDecorations(float x, float y, float width);
  std::string Ellipsize(const std::string& text, float maxWidth, bool force);
  int32_t NextWrapBreak(const std::string& text, int32_t pos);
  void AddLayoutLine(TVantrelTextLayoutLines& lines, const std::string& text);
  void WrapGreedy(const std::string& text, float maxWidth, TVantrelTextLayoutLines& lines, size_t maxLines);
  void WrapParagraph(const std::string& text, float maxWidth, bool rightToLeft, TVantrelTextLayoutLines& lines,
                     size_t maxLines);

  TVantrelCanvas* FTarget = nullptr;
  TVantrelFontHandle FCurrentFont = 0;
  TVantrelFontMetrics FCurrentMetrics;
  std::string FCurrentFamily;
  float FCurrentSize = 0;
  uint8_t FCurrentStyle = 0;
  std::array<TUsedFont, 4> FUsedFonts;
  int32_t FUsedCount = 0;
  int32_t FNextUsed = 0;
  int32_t FCanvasId = 0;
  bool FHolding = false; // the used fonts are held in the target's cache
};
