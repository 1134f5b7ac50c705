/*
 * Draws into an off-screen canvas surface at a chosen scale, then puts the finished pixels on a
 * window's device context or another canvas. BeginDraw opens a paint on the surface and lends out
 * the drawing canvas; until EndDraw clears its target, further begins return null. BeginPaint and
 * EndPaint wrap that cycle for a window: size, clear, draw, copy.
 */
#include "Vantrel/view/Vantrel.Bitmap.h"

#include "Vantrel/view/Vantrel.Engine.h"

#include <cmath>

namespace {

float UsableScale(float s)
{
  // NaN, infinity and values outside the range become 1 and are not pulled to the nearer limit: 20
  // gives 1, not 16.
  return std::isfinite(s) && s >= 0.1f && s <= 16.0f ? s : 1.0f;
}

} // namespace

TVantrelBitmap::TVantrelBitmap(TVantrelCanvas* canvas) : FTarget(canvas ? canvas : &SharedCanvas()) {}

TVantrelBitmap::~TVantrelBitmap()
{
  EndDraw();
}

void TVantrelBitmap::SetSize(int32_t width, int32_t height)
{
  if (width == Width() && height == Height())
    return;
  // An open paint still targets the old surface, so it ends before that surface is freed.
  EndDraw();
  FSurface.reset();
  FSurface = FTarget->NewSurface(width, height);
}

TVantrelDrawingCanvas* TVantrelBitmap::BeginDraw()
{
  if (Drawing() || !FSurface || !(Scale > 0))
    return nullptr;
  if (!FTarget->BeginSurfacePaint(FSurface.get(), Scale))
    return nullptr;
  // Logical size: 200 pixels at Scale 2 give a width of 100.
  FDrawingCanvas.SetTarget(FTarget, Width() / Scale, Height() / Scale, Scale);
  return &FDrawingCanvas;
}

TVantrelDrawingCanvas* TVantrelBitmap::BeginDrawClear(const TVantrelWebColor& color)
{
  TVantrelDrawingCanvas* dc = BeginDraw();
  if (dc)
    FTarget->ClearSurface(color);
  return dc;
}

void TVantrelBitmap::EndDraw()
{
  if (!Drawing())
    return;
  FDrawingCanvas.ClearTarget();
  FTarget->EndSurfacePaint();
}

TVantrelDrawingCanvas* TVantrelBitmap::BeginPaint(TVantrelDC dc, int32_t width, int32_t height,
                                                  const TVantrelWebColor& clearColor, float scale)
{
  if (Drawing())
    return nullptr;
  const float device = UsableScale(FTarget->GetDeviceScale(dc));
  // Computed in double and bounded below before the cast, so a huge width cannot overflow int32_t.
  const double pw = std::nearbyint(static_cast<double>(width) * device);
  const double ph = std::nearbyint(static_cast<double>(height) * device);
  if (!(pw > 0) || !(ph > 0) || pw > 1e9 || ph > 1e9)
    return nullptr;
  SetSize(static_cast<int32_t>(pw), static_cast<int32_t>(ph));
  // BeginDraw reads Scale, so it holds the combined value for this call and then goes back to the
  // caller's setting.
  const float saved = Scale;
  Scale = UsableScale(scale) * device;
  TVantrelDrawingCanvas* result = BeginDrawClear(clearColor);
  Scale = saved;
  return result;
}

void TVantrelBitmap::EndPaint(TVantrelDC dc, int32_t x, int32_t y, int32_t w, int32_t h, bool opaque)
{
  EndDraw();
  PaintTo(dc, x, y, w, h, opaque);
}

void TVantrelBitmap::PaintTo(TVantrelDC dc, int32_t x, int32_t y, int32_t w, int32_t h, bool opaque)
{
  if (FSurface)
    FSurface->PaintTo(dc, x, y, w, h, opaque);
}

void TVantrelBitmap::DrawTo(TVantrelCanvas& canvas, float x, float y, float w, float h, float opacity)
{
  if (FSurface)
    canvas.DrawSurface(FSurface.get(), x, y, w, h, opacity);
}
