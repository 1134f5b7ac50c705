// A widget its owner draws in an event, with the simple drawing canvas in
// logical (96 dpi) pixels over the engine canvas: anti-aliased custom
// graphics such as the activity heat map. It paints straight into the
// window buffer or, when buffered, into an off-screen bitmap on the thread's
// shared canvas that is then copied to the window.
#pragma once

#include "Vantrel/canvas/Vantrel.DrawingCanvas.h"
#include "Vantrel/qt/Vantrel.ControlBase.Qt.h"
#include "Vantrel/view/Vantrel.Bitmap.h"

#include <functional>
#include <memory>

class TVantrelPaintBox : public TVantrelControlBase {
  Q_OBJECT
public:
  explicit TVantrelPaintBox(QWidget* parent = nullptr);
  ~TVantrelPaintBox() override;

  // The owner's drawing; the canvas measures in logical pixels.
  std::function<void(TVantrelPaintBox& sender, TVantrelDrawingCanvas& canvas)> OnPaint;
  bool Buffered() const { return FBitmap != nullptr; }
  // Buffered boxes draw into a bitmap on the thread's shared canvas; the
  // others on a canvas of their own.
  void SetBuffered(bool value);
  const TVantrelBitmap* Bitmap() const { return FBitmap.get(); }
  // Device pixels per logical pixel.
  float Scale() const { return GetScale(); }

protected:
  void PaintContent(TVantrelPaintTarget& target, const QRect& deviceClip) override;
  void CanvasReleasing() override { FBitmap.reset(); }
  void resizeEvent(QResizeEvent* event) override;

private:
  TVantrelDrawingCanvas FDrawingCanvas;
  std::unique_ptr<TVantrelBitmap> FBitmap;
};
