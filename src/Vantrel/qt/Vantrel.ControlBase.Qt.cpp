/*
 * Shows what an engine canvas draws in a Qt widget. Each paint fits the back buffer to the
 * widget's size in device pixels, lets PaintContent draw into its memory and copies the exposed
 * part to the screen. FCanvas points at the canvas in use, owned or shared; a switch calls
 * CanvasReleasing while the old canvas still exists, then replaces it and asks for a repaint.
 */
#include "Vantrel/qt/Vantrel.ControlBase.Qt.h"

#include "Vantrel/cairo/Vantrel.Canvas.Cairo.h"
#include "Vantrel/view/Vantrel.Engine.h"

#include <QEvent>
#include <QPaintEvent>
#include <QPainter>

#include <cmath>

TVantrelControlBase::TVantrelControlBase(QWidget* parent) : QWidget(parent)
{
  // The widget never promises to cover its area: the parent shows through.
  setAttribute(Qt::WA_OpaquePaintEvent, false);
  FOwnedCanvas = CreateCanvas();
  FCanvas = FOwnedCanvas.get();
}

void TVantrelControlBase::SetUseSharedCanvas(bool value)
{
  // True when the widget already paints the way that is asked for.
  if (value == !OwnsCanvas())
    return;
  CanvasReleasing();
  FOwnedCanvas.reset();
  if (value)
    FCanvas = &SharedCanvas();
  else {
    FOwnedCanvas = CreateCanvas();
    FCanvas = FOwnedCanvas.get();
  }
  update();
}

void TVantrelControlBase::ReplaceCanvas(std::unique_ptr<TVantrelCanvas> canvas)
{
  CanvasReleasing();
  FOwnedCanvas = std::move(canvas);
  FCanvas = FOwnedCanvas.get();
  update();
}

TVantrelControlBase::~TVantrelControlBase() = default;

std::unique_ptr<TVantrelCanvas> TVantrelControlBase::CreateCanvas()
{
  return std::make_unique<TVantrelCairoCanvas>();
}

float TVantrelControlBase::GetScale() const
{
  const double r = devicePixelRatioF();
  return r > 0 ? static_cast<float>(r) : 1.0f;
}

void TVantrelControlBase::GetBackgroundColor(TVantrelWebColor& color) const
{
  const QColor c = FColor ? *FColor : palette().color(QPalette::Window);
  color = TVantrelWebColor::Create(static_cast<uint8_t>(c.red()), static_cast<uint8_t>(c.green()),
                                   static_cast<uint8_t>(c.blue()), 255);
}

void TVantrelControlBase::SetColor(std::optional<QColor> color)
{
  FColor = color;
  update();
}

void TVantrelControlBase::changeEvent(QEvent* event)
{
  QWidget::changeEvent(event);
  // With a colour of its own the widget does not depend on the palette.
  if (event->type() == QEvent::PaletteChange && !FColor)
    update();
}

void TVantrelControlBase::paintEvent(QPaintEvent* event)
{
  const float s = GetScale();
  // Rounded up so that a part of a pixel is covered too: a width of 101 at scale 1.5 gives 152.
  const int w = static_cast<int>(std::ceil(width() * s)), h = static_cast<int>(std::ceil(height() * s));
  if (w <= 0 || h <= 0)
    return;
  if (FBuffer.width() != w || FBuffer.height() != h)
    FBuffer = QImage(w, h, QImage::Format_ARGB32_Premultiplied);
  if (FBuffer.isNull())
    return;
  // On little-endian machines this format is the canvas's B, G, R, A byte
  // order with premultiplied alpha: the canvas draws into Qt's own memory.
  TVantrelPaintTarget target{FBuffer.bits(), w, h, static_cast<int32_t>(FBuffer.bytesPerLine())};
  const QRect r = event->rect();
  const QRect deviceClip(static_cast<int>(std::floor(r.x() * s)), static_cast<int>(std::floor(r.y() * s)),
                         static_cast<int>(std::ceil(r.width() * s)), static_cast<int>(std::ceil(r.height() * s)));
  // ReplaceCanvas may have been given no canvas; then nothing new is drawn.
  if (FCanvas)
    PaintContent(target, deviceClip);
  FBuffer.setDevicePixelRatio(s);
  QPainter painter(this);
  painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
  // The target is in widget units, the source in the buffer's device pixels.
  painter.drawImage(r, FBuffer, QRectF(r.x() * s, r.y() * s, r.width() * s, r.height() * s));
}
