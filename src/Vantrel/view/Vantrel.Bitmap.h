// An anti-aliased, scalable off-screen drawing area: a canvas surface with a
// drawing canvas that draws into it, put on a window's buffer or drawn onto
// another canvas when finished.
#pragma once

#include "Vantrel/canvas/Vantrel.Canvas.h"
#include "Vantrel/canvas/Vantrel.DrawingCanvas.h"

#include <cstdint>
#include <memory>

class TVantrelBitmap {
public:
  // Null draws with the calling thread's shared canvas.
  explicit TVantrelBitmap(TVantrelCanvas* canvas = nullptr);
  ~TVantrelBitmap();
  TVantrelBitmap(const TVantrelBitmap&) = delete;
  TVantrelBitmap& operator=(const TVantrelBitmap&) = delete;

  TVantrelCanvas& Target() const { return *FTarget; }
  TVantrelDrawingCanvas& DrawingCanvas() { return FDrawingCanvas; }
  float Scale = 1.0f;

  // Replaces the surface when the pixel size differs (none for sizes the
  // canvas refuses).
  void SetSize(int32_t width, int32_t height);
  TVantrelDrawingCanvas* BeginDraw();
  TVantrelDrawingCanvas* BeginDrawClear(const TVantrelWebColor& color);
  void EndDraw();
  // Width and height in logical pixels; the device and the given scale are
  // clamped to 0.1 .. 16 (1 outside).
  TVantrelDrawingCanvas* BeginPaint(TVantrelDC dc, int32_t width, int32_t height, const TVantrelWebColor& clearColor,
                                    float scale);
  void EndPaint(TVantrelDC dc, int32_t x, int32_t y, int32_t w, int32_t h, bool opaque);
  void PaintTo(TVantrelDC dc, int32_t x, int32_t y, int32_t w, int32_t h, bool opaque);
  void DrawTo(TVantrelCanvas& canvas, float x, float y, float w, float h, float opacity);

  bool Drawing() const { return FDrawingCanvas.Target() != nullptr; }
  int32_t Width() const { return FSurface ? FSurface->Width : 0; }
  int32_t Height() const { return FSurface ? FSurface->Height : 0; }
  int32_t Stride() const { return FSurface ? FSurface->Stride : 0; }
  uint8_t* Bits() const { return FSurface ? FSurface->GetBits() : nullptr; }

private:
  TVantrelCanvas* FTarget;
  std::unique_ptr<TVantrelSurface> FSurface;
  TVantrelDrawingCanvas FDrawingCanvas;
};
