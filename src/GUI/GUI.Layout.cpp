/*
 * Sizes and places forms built in code and connects the engine's bitmaps with Qt painting.
 * SizePages evens out label columns and then makes tabbed and stacked pages large enough;
 * EnsureFormWidth and FitFormToWorkArea keep a window wide enough yet within its screen.
 * BeginBitmapPaint and EndBitmapPaint form a pair around drawing into a bitmap, and both must get
 * the same painter and rectangle.
 */
#include "GUI/GUI.Layout.h"

#include "Vantrel/view/Vantrel.Bitmap.h"

#include <QApplication>
#include <QGridLayout>
#include <QImage>
#include <QPainter>
#include <QScreen>
#include <QStackedWidget>
#include <QTabWidget>
#include <QWidget>
#include <QWindow>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

// The present minimum counts as well, so running the alignment again does not make a column
// narrower.
int MeasuredWidth(QWidget* w)
{
  return std::max({w->sizeHint().width(), w->minimumSizeHint().width(), w->minimumWidth()});
}

} // namespace

// Gives the first column of every two-column grid below Root one common width, in two passes: the
// first finds the widest cell, the second sets it as the minimum. Cells of 80 and 120 both end at
// 120. A single grid has nothing to line up with and is left alone.
void AlignColumnGrids(QWidget* Root)
{
  if (!Root)
    return;
  std::vector<QGridLayout*> grids;
  QList<QGridLayout*> all = Root->findChildren<QGridLayout*>();
  if (auto* own = qobject_cast<QGridLayout*>(Root->layout()); own && !all.contains(own))
    all.prepend(own);
  for (QGridLayout* g : all)
    if (g->columnCount() == 2)
      grids.push_back(g);
  if (grids.size() < 2)
    return;
  int width = 0;
  auto cells = [](QGridLayout* g, auto&& f) {
    for (int r = 0; r < g->rowCount(); ++r)
      if (QLayoutItem* it = g->itemAtPosition(r, 0); it && it->widget() && !it->widget()->isHidden())
        f(it->widget());
  };
  for (QGridLayout* g : grids)
    cells(g, [&](QWidget* w) { width = std::max(width, MeasuredWidth(w)); });
  for (QGridLayout* g : grids)
    cells(g, [&](QWidget* w) { w->setMinimumWidth(width); });
}

void SizeBooks(QWidget* Root)
{
  if (!Root)
    return;
  // Children come first, so that the minimum size of a nested book is part of its page's size when
  // the outer book is measured.
  for (QObject* o : Root->children())
    if (auto* w = qobject_cast<QWidget*>(o))
      SizeBooks(w);
  auto* stack = qobject_cast<QStackedWidget*>(Root);
  auto* tabs = qobject_cast<QTabWidget*>(Root);
  if (!stack && !tabs)
    return;
  const int count = stack ? stack->count() : tabs->count();
  // Past this test there is a page, which the current-page lookup below relies on.
  if (count == 0)
    return;
  QSize largest(0, 0);
  for (int i = 0; i < count; ++i) {
    QWidget* page = stack ? stack->widget(i) : tabs->widget(i);
    const QSize s = page->sizeHint().expandedTo(page->minimumSizeHint());
    largest = largest.expandedTo(s);
  }
  QWidget* current = stack ? stack->currentWidget() : tabs->currentWidget();
  const QSize chrome = Root->sizeHint() - current->sizeHint().expandedTo(current->minimumSizeHint());
  // Negative differences count as 0, so the result is never below the largest page, nor below a
  // minimum already set.
  const QSize needed = (largest + chrome.expandedTo(QSize(0, 0))).expandedTo(Root->minimumSize());
  Root->setMinimumSize(needed);
  Root->resize(Root->size().expandedTo(needed));
}

void SizePages(QWidget* Form)
{
  // Wider label columns change the size the pages ask for, so the alignment has to come before the
  // measuring.
  AlignColumnGrids(Form);
  SizeBooks(Form);
}

QRect WorkAreaOf(const QWidget* Form)
{
  QScreen* screen = Form ? Form->screen() : nullptr;
  if (!screen)
    screen = QGuiApplication::primaryScreen();
  return screen ? screen->availableGeometry() : QRect(0, 0, 1024, 768);
}

QSize MaxFormSize(const QWidget* Form)
{
  QSize s = WorkAreaOf(Form).size();
  // The frame is known only once the window has been created. With a frame geometry of 804x632
  // around a form of 800x600, an area of 1920x1040 leaves 1916x1008.
  if (Form && Form->isWindow() && Form->testAttribute(Qt::WA_WState_Created)) {
    const QSize frame = Form->frameGeometry().size() - Form->size();
    s -= frame.expandedTo(QSize(0, 0));
  }
  return s;
}

void FitFormToWorkArea(QWidget* Form)
{
  if (!Form)
    return;
  const QSize max = MaxFormSize(Form);
  const QRect area = WorkAreaOf(Form);
  // The minimum is lowered first, because Qt does not let a widget become smaller than its
  // minimum.
  Form->setMinimumSize(Form->minimumSize().boundedTo(max));
  Form->setMaximumSize(Form->maximumSize().boundedTo(max));
  if (Form->width() > max.width() || Form->height() > max.height()) {
    Form->resize(Form->size().boundedTo(max));
    Form->move(area.left() + (max.width() - Form->width()) / 2, area.top() + (max.height() - Form->height()) / 2);
  }
  // A window not yet shown that the program never placed is left to the
  // window manager, which places it within the work area itself.
  const bool shown = Form->windowHandle() && Form->windowHandle()->isVisible();
  if (Form->isWindow() && !shown && !Form->testAttribute(Qt::WA_Moved))
    return;
  const QRect g = Form->frameGeometry();
  // right() is the last pixel inside, hence the + 1. In an area 1920 wide starting at 0, a form
  // 800 wide at 1500 moves to 1120. The outer max lets the left and top edges win when the form is
  // larger than the area.
  int x = std::max(std::min(g.left(), area.right() + 1 - g.width()), area.left());
  int y = std::max(std::min(g.top(), area.bottom() + 1 - g.height()), area.top());
  if (x != g.left() || y != g.top())
    Form->move(Form->pos() + QPoint(x - g.left(), y - g.top()));
}

void EnsureFormWidth(QWidget* Form, int W)
{
  if (!Form)
    return;
  const int target = std::min(W, MaxFormSize(Form).width());
  // Read before the minimum is set, since setting it can already widen the form. Growing from 600
  // to 700 then moves a visible window 50 to the left.
  const int before = Form->width();
  Form->setMinimumWidth(target);
  if (Form->width() < target)
    Form->resize(target, Form->height());
  // A window on the screen stays centred where it was; one not yet shown
  // keeps the place the window manager will choose.
  const int gained = Form->width() - before;
  if (gained > 0 && Form->windowHandle() && Form->windowHandle()->isVisible())
    Form->move(Form->x() - gained / 2, Form->y());
  FitFormToWorkArea(Form);
}

// Alpha replaces the transparency that Color itself carries.
TVantrelWebColor ColorToWebColor(const QColor& Color, uint8_t Alpha)
{
  const QColor c = Color.toRgb();
  return TVantrelWebColor::Create(static_cast<uint8_t>(c.red()), static_cast<uint8_t>(c.green()),
                                  static_cast<uint8_t>(c.blue()), Alpha);
}

void EnsureToolBarFits(QWidget* Form, QWidget* ToolBar)
{
  // A tool bar without actions needs no room and leaves the form as it is.
  if (!Form || !ToolBar || ToolBar->actions().isEmpty())
    return;
  const QMargins m = Form->contentsMargins();
  EnsureFormWidth(Form, ToolBar->sizeHint().width() + m.left() + m.right() + (ToolBar->x() > 0 ? ToolBar->x() : 0));
}

namespace {

double PainterRatio(const QPainter& Canvas)
{
  const QPaintDevice* device = Canvas.device();
  const double ratio = device ? device->devicePixelRatioF() : 1.0;
  return ratio > 0 ? ratio : 1.0;
}

} // namespace

// Sizes the bitmap in device pixels: a Rect of 200x100 at a ratio of 1.5 gives 300x150. Returns
// null for an empty Rect or while the bitmap is being drawn, so the result must be checked before
// use.
TVantrelDrawingCanvas* BeginBitmapPaint(TVantrelBitmap& Bitmap, QPainter& Canvas, const QRect& Rect,
                                        const QWidget* Control)
{
  if (Bitmap.Drawing() || Rect.width() <= 0 || Rect.height() <= 0)
    return nullptr;
  const double ratio = PainterRatio(Canvas);
  const double scale = Control ? Control->logicalDpiX() / 96.0 : 1.0;
  Bitmap.SetSize(static_cast<int32_t>(std::lround(Rect.width() * ratio)),
                 static_cast<int32_t>(std::lround(Rect.height() * ratio)));
  const float saved = Bitmap.Scale;
  // The combined scale is needed only while the canvas is created; the bitmap gets its own value
  // back afterwards.
  Bitmap.Scale = static_cast<float>(scale * ratio);
  TVantrelDrawingCanvas* canvas = Bitmap.BeginDrawClear(TVantrelWebColor::Transparent());
  Bitmap.Scale = saved;
  return canvas;
}

void EndBitmapPaint(TVantrelBitmap& Bitmap, QPainter& Canvas, const QRect& Rect)
{
  if (!Bitmap.Drawing())
    return;
  Bitmap.EndDraw();
  if (!Bitmap.Bits() || Bitmap.Width() <= 0 || Bitmap.Height() <= 0)
    return;
  // The bitmap's pixels are premultiplied B, G, R, A bytes: Qt's premultiplied
  // ARGB32 on a little-endian machine.
  QImage image(Bitmap.Bits(), Bitmap.Width(), Bitmap.Height(), Bitmap.Stride(), QImage::Format_ARGB32_Premultiplied);
  image.setDevicePixelRatio(PainterRatio(Canvas));
  Canvas.drawImage(QRectF(Rect), image);
}
