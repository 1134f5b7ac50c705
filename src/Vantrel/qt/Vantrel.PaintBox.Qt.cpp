/*
 * Fills the background and lets the owner's callback draw over it, either in an off-screen bitmap
 * or directly on the engine canvas.
 */
#include "Vantrel/qt/Vantrel.PaintBox.Qt.h"

#include <QResizeEvent>

TVantrelPaintBox::TVantrelPaintBox(QWidget* parent) : TVantrelControlBase(parent)
{
  SetColor(QColor(255, 255, 255));
  resize(200, 150);
}

TVantrelPaintBox::~TVantrelPaintBox()
{
  FBitmap.reset();
  FDrawingCanvas.ClearTarget();
}

void TVantrelPaintBox::SetBuffered(bool value)
{
  if (value == Buffered())
    return;
  // The old bitmap goes before the canvas is switched and the new one is made after, so it belongs
  // to the canvas now in use.
  FBitmap.reset();
  SetUseSharedCanvas(value);
  if (value)
    FBitmap = std::make_unique<TVantrelBitmap>(EngineCanvas());
}

void TVantrelPaintBox::PaintContent(TVantrelPaintTarget& target, const QRect&)
{
  TVantrelCanvas* canvas = EngineCanvas();
  const float s = GetScale();
  const int32_t w = target.Width, h = target.Height;
  TVantrelWebColor back;
  GetBackgroundColor(back);
  if (FBitmap) {
    // Without a drawing canvas from the bitmap, control falls through to direct painting.
    if (TVantrelDrawingCanvas* dc = FBitmap->BeginPaint(&target, w, h, back, s)) {
      if (OnPaint)
        OnPaint(*this, *dc);
      FBitmap->EndPaint(&target, 0, 0, w, h, back.a == 255);
      return;
    }
  }
  canvas->SetViewportSize(w, h, s);
  const float saved = canvas->Scale();
  canvas->SetScale(s);
  canvas->BeginPaint(&target);
  // The canvas scale is s here, so 300 device pixels at 1.5 are filled as 200.
  canvas->FillRect(0, 0, float(w) / s, float(h) / s, back);
  if (OnPaint) {
    FDrawingCanvas.SetTarget(canvas, float(w) / s, float(h) / s, canvas->GetDeviceScale(&target) * s);
    OnPaint(*this, FDrawingCanvas);
    FDrawingCanvas.ClearTarget();
  }
  canvas->EndPaint();
  canvas->SetScale(saved);
}

void TVantrelPaintBox::resizeEvent(QResizeEvent* event)
{
  TVantrelControlBase::resizeEvent(event);
  update();
}
