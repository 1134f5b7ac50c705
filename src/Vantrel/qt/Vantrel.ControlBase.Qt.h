// The base of every widget that draws with the engine canvas: it owns a
// cairo canvas, paints into one premultiplied back buffer that Qt shows with
// a single copy, scales by the widget's device pixel ratio and finds its
// background colour through its parents.
#pragma once

#include "Vantrel/base/Vantrel.WebColor.h"
#include "Vantrel/canvas/Vantrel.Canvas.h"

#include <QColor>
#include <QImage>
#include <QWidget>

#include <memory>
#include <optional>

class TVantrelControlBase : public QWidget {
  Q_OBJECT
public:
  explicit TVantrelControlBase(QWidget* parent = nullptr);
  ~TVantrelControlBase() override;

  TVantrelCanvas* EngineCanvas() const { return FCanvas; }
  // True while the widget paints on a canvas of its own (not the thread's).
  bool OwnsCanvas() const { return FOwnedCanvas != nullptr; }
  // Paints with the calling thread's shared canvas (true) or with a new
  // canvas of its own (false); nothing when already so.
  void SetUseSharedCanvas(bool value);
  // Paints with the given canvas from now on (tests record with one).
  void ReplaceCanvas(std::unique_ptr<TVantrelCanvas> canvas);
  // Device pixels per widget pixel.
  virtual float GetScale() const;
  // The widget's own colour, else its parents' window colour; alpha 255.
  virtual void GetBackgroundColor(TVantrelWebColor& color) const;
  // No colour of its own: the parents' colour shows.
  void SetColor(std::optional<QColor> color);
  std::optional<QColor> Color() const { return FColor; }

protected:
  // The canvas is about to be replaced or dropped: free what was made on it.
  virtual void CanvasReleasing() {}
  // Makes the canvas the widget paints on (called once, at construction).
  virtual std::unique_ptr<TVantrelCanvas> CreateCanvas();
  // Draws into the back buffer; the clip is in device pixels.
  virtual void PaintContent(TVantrelPaintTarget& target, const QRect& deviceClip) = 0;
  void paintEvent(QPaintEvent* event) override;
  void changeEvent(QEvent* event) override;
  // The back buffer of the last paint (device pixels).
  const QImage& BackBuffer() const { return FBuffer; }

private:
  std::unique_ptr<TVantrelCanvas> FOwnedCanvas;
  TVantrelCanvas* FCanvas = nullptr; // the owned one or the thread's shared one
  std::optional<QColor> FColor;
  QImage FBuffer;
};
