#include "Braxel/Braxel.Platform.Qt.h"

#include <QApplication>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPalette>
#include <QScrollBar>
#include <QTimerEvent>
#include <QToolTip>
#include <QWheelEvent>
#include <algorithm>

#include "Braxel/Braxel.Header.h"

namespace {

TColor FromQColor(const QColor& c) { return RGBColor(uint8_t(c.red()), uint8_t(c.green()), uint8_t(c.blue())); }

} // namespace

TBraxelStringTree::TBraxelStringTree(QWidget* parent)
    : QAbstractScrollArea(parent), TCustomBraxelStringTree(std::max(96, QWidget::logicalDpiY()))
{
  DefaultText.clear();
  viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
  viewport()->setAttribute(Qt::WA_NoSystemBackground);
  viewport()->setMouseTracking(true);
  setFocusPolicy(Qt::StrongFocus);
  // The tree decides itself when a bar shows.
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  resize(200, 100);
  ApplyPalette();
}

// The timers are members: they stop with the widget, so no tick can reach a
// destroyed tree.
TBraxelStringTree::~TBraxelStringTree()
{
  for (QBasicTimer& t : Timers)
    t.stop();
}

bool TBraxelStringTree::Focused() const { return hasFocus(); }

int32_t TBraxelStringTree::ClientWidth() const { return viewport()->width(); }

int32_t TBraxelStringTree::ClientHeight() const
{
  return std::max(0, viewport()->height() - HeaderHeightVisible());
}

void TBraxelStringTree::Invalidate()
{
  if (UpdateCount() == 0)
    viewport()->update();
}

void TBraxelStringTree::InvalidateNodeRect(PBraxelNode node)
{
  if (UpdateCount() > 0)
    return;
  int64_t top = node ? NodeTop(node) : -1;
  if (top < 0) {
    viewport()->update();
    return;
  }
  int32_t y = static_cast<int32_t>(top + OffsetY() + HeaderHeightVisible());
  viewport()->update(QRect(0, y, viewport()->width(), node->NodeHeight));
}

void TBraxelStringTree::InvalidateToBottom(PBraxelNode) { Invalidate(); }

void TBraxelStringTree::ApplyPalette()
{
  const QPalette& p = palette();
  SetSystemColor(COLOR_WINDOW, FromQColor(p.color(QPalette::Base)));
  SetSystemColor(COLOR_WINDOWTEXT, FromQColor(p.color(QPalette::Text)));
  SetSystemColor(COLOR_HIGHLIGHT, FromQColor(p.color(QPalette::Highlight)));
  SetSystemColor(COLOR_HIGHLIGHTTEXT, FromQColor(p.color(QPalette::HighlightedText)));
  SetSystemColor(COLOR_BTNFACE, FromQColor(p.color(QPalette::Button)));
  SetSystemColor(COLOR_BTNSHADOW, FromQColor(p.color(QPalette::Dark)));
  SetSystemColor(COLOR_BTNTEXT, FromQColor(p.color(QPalette::ButtonText)));
  SetSystemColor(COLOR_GRAYTEXT, FromQColor(p.color(QPalette::Disabled, QPalette::Text)));
  SetDefaultFontFace(font().family().toStdString(),
                     font().pixelSize() > 0 ? float(font().pixelSize()) : float(font().pointSizeF() * logicalDpiY() / 72));
}

void TBraxelStringTree::UpdateScrollBars(bool repaint)
{
  RangeX = Header().UseColumns() ? Header().Columns().TotalWidth() : 0;
  SyncingBars = true;
  int32_t page = ClientWidth();
  int64_t hmax = std::max<int64_t>(0, RangeX - page);
  horizontalScrollBar()->setRange(0, static_cast<int>(hmax));
  horizontalScrollBar()->setPageStep(page);
  horizontalScrollBar()->setSingleStep(20);
  horizontalScrollBar()->setValue(-OffsetX());
  setHorizontalScrollBarPolicy(hmax > 0 ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
  SyncingBars = false;
  UpdateVerticalScrollBar(repaint);
}

void TBraxelStringTree::UpdateVerticalScrollBar(bool repaint)
{
  SyncingBars = true;
  int32_t page = ClientHeight();
  int64_t vmax = std::max<int64_t>(0, RangeY() - page);
  verticalScrollBar()->setRange(0, static_cast<int>(std::min<int64_t>(vmax, INT32_MAX)));
  verticalScrollBar()->setPageStep(std::max(1, page));
  verticalScrollBar()->setSingleStep(20);
  verticalScrollBar()->setValue(-OffsetY());
  setVerticalScrollBarPolicy(vmax > 0 ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
  SyncingBars = false;
  if (repaint)
    viewport()->update();
}

void TBraxelStringTree::StartTimer(TBxTimer timer, uint32_t interval)
{
  Timers[timer % Timers.size()].start(static_cast<int>(interval), this);
}

void TBraxelStringTree::StopTimer(TBxTimer timer) { Timers[timer % Timers.size()].stop(); }

bool TBraxelStringTree::TimerActive(TBxTimer timer) const { return Timers[timer % Timers.size()].isActive(); }

void TBraxelStringTree::timerEvent(QTimerEvent* event)
{
  for (size_t i = 0; i < Timers.size(); ++i) {
    if (Timers[i].timerId() == event->timerId()) {
      if (i != ScrollTimer)
        Timers[i].stop();
      TimerTick(static_cast<TBxTimer>(i));
      return;
    }
  }
  QAbstractScrollArea::timerEvent(event);
}

void TBraxelStringTree::paintEvent(QPaintEvent* event)
{
  QWidget* vp = viewport();
  if (BackBuffer.size() != vp->size())
    BackBuffer = QImage(vp->size(), QImage::Format_ARGB32_Premultiplied);
  if (BackBuffer.isNull())
    return;
  ApplyPalette();
  TVantrelPaintTarget target;
  target.Bits = BackBuffer.bits();
  target.Width = BackBuffer.width();
  target.Height = BackBuffer.height();
  target.Stride = static_cast<int32_t>(BackBuffer.bytesPerLine());
  QRect r = event->rect();
  PaintWindow(&target, TBxRect::Make(r.left(), r.top(), r.right() + 1, r.bottom() + 1));
  QPainter painter(vp);
  painter.drawImage(r, BackBuffer, r);
}

void TBraxelStringTree::resizeEvent(QResizeEvent* event)
{
  QAbstractScrollArea::resizeEvent(event);
  DoStateChange({tsSizing});
  Header().Columns().AdjustSpringColumns(ClientWidth());
  UpdateScrollBars(true);
  SetOffsetXY(OffsetX(), OffsetY());
  DoStateChange({}, {tsSizing});
}

void TBraxelStringTree::scrollContentsBy(int, int)
{
  if (SyncingBars)
    return;
  SetOffsetXY(-horizontalScrollBar()->value(), -verticalScrollBar()->value(), 4);
  viewport()->update();
}

void TBraxelStringTree::SelectRange(PBraxelNode from, PBraxelNode to)
{
  if (!from || !to)
    return;
  if (CompareNodePositions(from, to) > 0)
    std::swap(from, to);
  for (PBraxelNode n = from; n; n = GetNextVisible(n)) {
    AddToSelection(n);
    if (n == to)
      break;
  }
}

void TBraxelStringTree::FocusAndSelect(PBraxelNode node, Qt::KeyboardModifiers modifiers)
{
  if (!node)
    return;
  bool multi = TreeOptions().SelectionOptions().Contains(toMultiSelect);
  PBraxelNode old = FocusedNode;
  if (multi && (modifiers & Qt::ShiftModifier)) {
    if (!RangeAnchor)
      RangeAnchor = old ? old : node;
    PBraxelNode anchor = RangeAnchor;
    if (!(modifiers & Qt::ControlModifier))
      ClearSelection();
    SelectRange(anchor, node);
    RangeAnchor = anchor;
  } else if (multi && (modifiers & Qt::ControlModifier)) {
    if (IsSelected(node))
      RemoveFromSelection(node);
    else
      AddToSelection(node);
    RangeAnchor = node;
  } else {
    ClearSelection();
    AddToSelection(node);
    RangeAnchor = node;
  }
  FocusedNode = node;
  ScrollIntoView(node, false);
  viewport()->update();
}

void TBraxelStringTree::HandleMouseDown(Qt::MouseButton button, Qt::KeyboardModifiers modifiers, QPoint pos)
{
  int32_t headerH = HeaderHeightVisible();
  if (pos.y() < headerH) {
    int32_t left, right;
    TColumnIndex column = Header().Columns().GetColumnAndBounds(pos.x() - OffsetX(), left, right);
    if (button == Qt::LeftButton && column >= 0) {
      if (OnHeaderClick)
        OnHeaderClick(this, column);
      if (Header().Options().Contains(hoHeaderClickAutoSort)) {
        if (Header().SortColumn() == column)
          Header().SetSortDirection(Header().SortDirection() == sdAscending ? sdDescending : sdAscending);
        else
          Header().SetSortColumn(column);
      }
      viewport()->update();
    }
    return;
  }
  THitInfo hi;
  GetHitInfoAt(pos.x(), pos.y(), true, hi);
  if (!hi.HitNode)
    return;
  if (button == Qt::LeftButton && hi.HitPositions.Contains(hiOnItemButton)) {
    ToggleNode(hi.HitNode);
    UpdateScrollBars(true);
    return;
  }
  if (button == Qt::LeftButton && hi.HitPositions.Contains(hiOnItemCheckbox) &&
      TreeOptions().MiscOptions().Contains(toCheckSupport)) {
    SetCheckState(hi.HitNode, NextCheckState(hi.HitNode->CheckType, hi.HitNode->CheckState));
    viewport()->update();
    return;
  }
  if (button == Qt::LeftButton ||
      (button == Qt::RightButton && TreeOptions().SelectionOptions().Contains(toRightClickSelect))) {
    if (hi.HitColumn >= 0 && Header().AllowFocus(hi.HitColumn))
      FocusedColumn = hi.HitColumn;
    FocusAndSelect(hi.HitNode, button == Qt::LeftButton ? modifiers : Qt::NoModifier);
  }
  if (button == Qt::LeftButton && OnNodeClick)
    OnNodeClick(this, hi.HitNode, hi.HitColumn);
}

void TBraxelStringTree::mousePressEvent(QMouseEvent* event)
{
  if (!hasFocus())
    setFocus(Qt::MouseFocusReason);
  if (event->button() == Qt::LeftButton)
    DoStateChange({tsLeftButtonDown});
  HandleMouseDown(event->button(), event->modifiers(), event->position().toPoint());
}

void TBraxelStringTree::mouseReleaseEvent(QMouseEvent* event)
{
  if (event->button() == Qt::LeftButton)
    DoStateChange({}, {tsLeftButtonDown});
}

void TBraxelStringTree::mouseDoubleClickEvent(QMouseEvent* event)
{
  QPoint pos = event->position().toPoint();
  THitInfo hi;
  GetHitInfoAt(pos.x(), pos.y(), true, hi);
  if (!hi.HitNode || event->button() != Qt::LeftButton)
    return;
  if (OnNodeDblClick && !hi.HitPositions.Contains(hiOnItemCheckbox))
    OnNodeDblClick(this, hi.HitNode, hi.HitColumn);
  if (TreeOptions().MiscOptions().Contains(toToggleOnDblClick) && !hi.HitPositions.Contains(hiOnItemButton) &&
      hi.HitNode->States.Contains(vsHasChildren)) {
    ToggleNode(hi.HitNode);
    UpdateScrollBars(true);
  }
}

void TBraxelStringTree::mouseMoveEvent(QMouseEvent* event)
{
  QPoint pos = event->position().toPoint();
  THitInfo hi;
  GetHitInfoAt(pos.x(), pos.y(), true, hi);
  bool onButton = hi.HitPositions.Contains(hiOnItemButtonExact);
  if (hi.HitNode != HotNode || onButton != HotOnButton) {
    HotNode = hi.HitNode;
    HotOnButton = onButton;
    if (TreeOptions().PaintOptions().Contains(toHotTrack))
      viewport()->update();
  }
  if (pos.y() < HeaderHeightVisible()) {
    int32_t l, r;
    TColumnIndex c = Header().Columns().GetColumnAndBounds(pos.x() - OffsetX(), l, r);
    if (c != Header().Columns().HoverColumn) {
      Header().Columns().HoverColumn = c;
      viewport()->update(QRect(0, 0, viewport()->width(), HeaderHeightVisible()));
    }
  } else if (Header().Columns().HoverColumn != NoColumn) {
    Header().Columns().HoverColumn = NoColumn;
    viewport()->update(QRect(0, 0, viewport()->width(), HeaderHeightVisible()));
  }
}

void TBraxelStringTree::wheelEvent(QWheelEvent* event)
{
  double notches = event->angleDelta().y() / 120.0;
  bool horizontal = (event->modifiers() & Qt::ShiftModifier) || event->angleDelta().y() == 0;
  if (horizontal)
    notches = (event->angleDelta().y() != 0 ? event->angleDelta().y() : event->angleDelta().x()) / 120.0;
  int32_t step = static_cast<int32_t>(notches * QApplication::wheelScrollLines() * double(DefaultNodeHeight()));
  if (horizontal)
    SetOffsetXY(OffsetX() + step, OffsetY());
  else
    SetOffsetXY(OffsetX(), OffsetY() + step);
  UpdateScrollBars(true);
  event->accept();
}

void TBraxelStringTree::HandleKey(int key, Qt::KeyboardModifiers modifiers, const QString& text)
{
  PBraxelNode focus = FocusedNode;
  PBraxelNode target = nullptr;
  int32_t page = std::max(1, ClientHeight());
  switch (key) {
  case Qt::Key_Down:
    target = focus ? GetNextVisible(focus) : GetFirstVisible();
    break;
  case Qt::Key_Up:
    target = focus ? GetPreviousVisible(focus) : GetFirstVisible();
    break;
  case Qt::Key_Home:
    target = GetFirstVisible();
    break;
  case Qt::Key_End:
    target = GetLastVisible();
    break;
  case Qt::Key_PageDown:
  case Qt::Key_PageUp: {
    if (!focus) {
      target = GetFirstVisible();
      break;
    }
    int64_t top = NodeTop(focus);
    int64_t y = key == Qt::Key_PageDown ? top + page : top - page;
    target = GetNodeAt(std::clamp<int64_t>(y, 0, std::max<int64_t>(0, RangeY() - 1)));
    if (!target)
      target = key == Qt::Key_PageDown ? GetLastVisible() : GetFirstVisible();
    break;
  }
  case Qt::Key_Right:
  case Qt::Key_Plus:
    if (focus && focus->States.Contains(vsHasChildren) && !Expanded(focus)) {
      ToggleNode(focus);
      UpdateScrollBars(true);
    } else if (focus && key == Qt::Key_Right) {
      target = GetFirstVisibleChild(focus);
    }
    break;
  case Qt::Key_Left:
  case Qt::Key_Minus:
    if (focus && Expanded(focus)) {
      ToggleNode(focus);
      UpdateScrollBars(true);
    } else if (focus && key == Qt::Key_Left) {
      target = NodeParent(focus);
    }
    break;
  case Qt::Key_Space:
    if (focus && TreeOptions().MiscOptions().Contains(toCheckSupport) && focus->CheckType != ctNone)
      SetCheckState(focus, NextCheckState(focus->CheckType, focus->CheckState));
    break;
  case Qt::Key_A:
    if ((modifiers & Qt::ControlModifier) && TreeOptions().SelectionOptions().Contains(toMultiSelect)) {
      BeginUpdate();
      for (PBraxelNode n = GetFirstVisible(); n; n = GetNextVisible(n))
        AddToSelection(n);
      EndUpdate();
      viewport()->update();
      return;
    }
    break;
  default:
    break;
  }
  (void)text;
  if (target)
    FocusAndSelect(target, modifiers);
  viewport()->update();
}

void TBraxelStringTree::keyPressEvent(QKeyEvent* event)
{
  HandleKey(event->key(), event->modifiers(), event->text());
  event->accept();
}

bool TBraxelStringTree::event(QEvent* event)
{
  // The tree claims select-all before a window's shortcut can.
  if (event->type() == QEvent::ShortcutOverride) {
    auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() == Qt::Key_A && (key->modifiers() & Qt::ControlModifier) &&
        TreeOptions().SelectionOptions().Contains(toMultiSelect)) {
      event->accept();
      return true;
    }
  }
  return QAbstractScrollArea::event(event);
}

void TBraxelStringTree::focusInEvent(QFocusEvent* event)
{
  QAbstractScrollArea::focusInEvent(event);
  viewport()->update();
}

void TBraxelStringTree::focusOutEvent(QFocusEvent* event)
{
  QAbstractScrollArea::focusOutEvent(event);
  if (event->reason() == Qt::PopupFocusReason || event->reason() == Qt::ActiveWindowFocusReason)
    CancelMode();
  viewport()->update();
}

void TBraxelStringTree::changeEvent(QEvent* event)
{
  QAbstractScrollArea::changeEvent(event);
  if (event->type() == QEvent::ActivationChange && !isActiveWindow())
    CancelMode();
  else if (event->type() == QEvent::PaletteChange)
    viewport()->update();
  else if (event->type() == QEvent::EnabledChange) {
    Enabled = isEnabled();
    viewport()->update();
  } else if (event->type() == QEvent::FontChange) {
    ApplyPalette();
    FontChanged();
  }
}

void TBraxelStringTree::hideEvent(QHideEvent* event)
{
  QAbstractScrollArea::hideEvent(event);
  CancelMode();
}

void TBraxelStringTree::CancelMode()
{
  DoStateChange({}, {tsLeftButtonDown, tsDrawSelPending, tsDrawSelecting, tsIncrementalSearching});
  StopTimer(ScrollTimer);
  StopTimer(ExpandTimer);
  Header().Columns().PressedColumn = NoColumn;
  HotNode = nullptr;
}

QString TBraxelStringTree::TooltipAt(QPoint pos)
{
  THitInfo hi;
  GetHitInfoAt(pos.x(), pos.y(), true, hi);
  if (!hi.HitNode || !hi.HitPositions.Contains(hiOnItemLabel))
    return {};
  int32_t cellWidth = Header().UseColumns() ? Header().Columns().At(hi.HitColumn).Width() : ClientWidth();
  bool main = hi.HitColumn == Header().MainColumn();
  int32_t used = DoGetNodeWidth(hi.HitNode, hi.HitColumn) + Margin;
  if (main)
    used += static_cast<int32_t>(GetNodeLevel(hi.HitNode) + (TreeOptions().PaintOptions().Contains(toShowRoot) ? 1 : 0)) *
            Indent;
  if (used <= cellWidth)
    return {};
  return QString::fromStdString(DoGetNodeTooltip(hi.HitNode, hi.HitColumn));
}

bool TBraxelStringTree::viewportEvent(QEvent* event)
{
  if (event->type() == QEvent::ToolTip) {
    auto* help = static_cast<QHelpEvent*>(event);
    QString text = TooltipAt(help->pos());
    if (text.isEmpty())
      QToolTip::hideText();
    else
      QToolTip::showText(help->globalPos(), text, viewport());
    return true;
  }
  return QAbstractScrollArea::viewportEvent(event);
}
