/*
 * Joins the platform-neutral tree core to a Qt scroll area. Qt events are turned into core calls,
 * and the core's offsets, states and cursor go back to the viewport and the scroll bars, which
 * hold the offsets negated. Painting goes through a back buffer at the screen's pixel ratio; a
 * toggle animation replays a snapshot of that buffer instead. Tooltip events run TooltipAt first,
 * because the methods that show and place hints read the rectangle, width and node it leaves
 * behind. A drag names its source tree as text, which is matched against the set of live trees
 * before it becomes a pointer.
 */
#include "Braxel/Braxel.Platform.Qt.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QCursor>
#include <QDrag>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFontMetrics>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPalette>
#include <QScreen>
#include <QScrollBar>
#include <QStyle>
#include <QTimerEvent>
#include <QToolTip>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>
#include <set>

#include "Braxel/Braxel.Header.h"

namespace {

// The trees alive in this process: drag data names its source by address,
// and only an address found here is taken for a tree.
std::set<const TBraxelStringTree*>& LiveTrees()
{
  // Built on first use, so a tree created during static initialisation finds it ready. It has no
  // lock and relies on widgets living on the GUI thread.
  static std::set<const TBraxelStringTree*> trees;
  return trees;
}

// Red lands in the low byte and alpha is dropped: QColor(255, 128, 0) becomes 0x0080FF.
TColor FromQColor(const QColor& c)
{
  return RGBColor(uint8_t(c.red()), uint8_t(c.green()), uint8_t(c.blue()));
}

} // namespace

// The pop-up of a hint that the tree's application draws itself.
class TOwnerHintWindow : public QWidget {
public:
  // As a child of the tree the window is deleted along with it, so the plain Tree pointer carries
  // no ownership.
  explicit TOwnerHintWindow(TBraxelStringTree* tree) : QWidget(tree, Qt::ToolTip | Qt::FramelessWindowHint), Tree(tree)
  {
    // Taking activation would make the tree's window lose it, and changeEvent would then cancel
    // the mode and hide this very hint.
    setAttribute(Qt::WA_ShowWithoutActivating);
  }

protected:
  void paintEvent(QPaintEvent*) override
  {
    // HideOwnerHint clears the node, so a paint event that arrives late has nothing to draw.
    if (!Tree->OwnerHintNode)
      return;
    // The factor is the one the tree's last paintEvent stored. A 200 x 50 hint at 1.5 gets an
    // image of 300 x 75 pixels.
    const qreal dpr = std::max<qreal>(1.0, Tree->ScaleFactor);
    QImage image(QSize(static_cast<int>(std::lround(width() * dpr)), static_cast<int>(std::lround(height() * dpr))),
                 QImage::Format_ARGB32_Premultiplied);
    if (image.isNull())
      return;
    // With the ratio set, drawImage at 0, 0 covers the window's logical size and the pixels are
    // not enlarged.
    image.setDevicePixelRatio(dpr);
    TVantrelPaintTarget target;
    // The target borrows the image's memory, so the image has to outlive the paint call.
    target.Bits = image.bits();
    target.Width = image.width();
    target.Height = image.height();
    target.Stride = static_cast<int32_t>(image.bytesPerLine());
    Tree->PaintOwnerDrawnHint(&target, Tree->OwnerHintNode, Tree->OwnerHintColumn, width(), height());
    QPainter(this).drawImage(0, 0, image);
  }

private:
  TBraxelStringTree* Tree;
};

// The core starts with at least 96 dots per inch; a screen that reports 72 is treated as 96.
TBraxelStringTree::TBraxelStringTree(QWidget* parent)
    : QAbstractScrollArea(parent), TCustomBraxelStringTree(std::max(96, QWidget::logicalDpiY()))
{
  DefaultText.clear();
  // The viewport is covered from the back buffer, so Qt need not erase it first, which would
  // flicker. In return paintEvent has to fill the whole area it is asked for.
  viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
  viewport()->setAttribute(Qt::WA_NoSystemBackground);
  // Without tracking, moves would arrive only while a button is held, and neither the hot node nor
  // the hint could follow the pointer.
  viewport()->setMouseTracking(true);
  setFocusPolicy(Qt::StrongFocus);
  // The tree decides itself when a bar shows.
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  resize(200, 100);
  setAcceptDrops(true);
  // The resolution the present lengths belong to; event() scales by the ratio to it when the
  // screen changes.
  LayoutDpi = logicalDpiX();
  LayoutDpiY = logicalDpiY();
  // From here on drag data can be resolved to this tree; the destructor takes the entry out again.
  LiveTrees().insert(this);
  Header().OnInvalidate = [this] { viewport()->update(QRect(0, 0, viewport()->width(), HeaderHeightVisible())); };
  // The header lies at the viewport's top, so its rectangles are used as viewport coordinates with
  // no offset added.
  Header().OnInvalidateRect = [this](const TBxRect& r) {
    viewport()->update(QRect(r.Left, r.Top, r.Width(), r.Height()));
  };
  ApplyPalette();
  // The reading order the widget inherits (a right-to-left language, the
  // -reverse option); later changes arrive as LayoutDirectionChange.
  SetBiDiMode(isRightToLeft() ? bdRightToLeft : bdLeftToRight);
  // The font the widget starts with (the application's, as the desktop sets
  // it) is the tree's; later ones arrive as FontChange.
  TakeWidgetFont();
  // TakeWidgetFont writes the fields of Font directly, so the core has to be told afterwards.
  FontChanged();
  AutoScale();
}

// Copies the widget's font, except for its colour, into the tree's own form, setting either Size
// or Height and zeroing the other. Size holds whole points only, so a fractional size is turned
// into pixels: 10.5 points at 96 dots per inch is 10.5 * 96 / 72 = 14, stored as Height -14 with
// Size 0.
void TBraxelStringTree::TakeWidgetFont()
{
  const QFont f = font();
  Font.Name = f.family().toStdString();
  Font.PixelsPerInch = PixelsPerInchValue();
  const double points = f.pointSizeF();
  // Qt reports -1 as the point size of a font set in pixels, so the pixel size has to be tested
  // first.
  if (f.pixelSize() > 0) {
    Font.Size = 0;
    Font.Height = -f.pixelSize();
  } else if (points > 0 && points == std::floor(points)) {
    Font.Size = static_cast<int32_t>(points);
    Font.Height = 0;
  } else {
    Font.Size = 0;
    Font.Height = -static_cast<int32_t>(std::lround(points * PixelsPerInchValue() / 72.0));
  }
  Font.Style = static_cast<uint8_t>((f.bold() ? fsBold : 0) | (f.italic() ? fsItalic : 0) |
                                    (f.underline() ? fsUnderline : 0) | (f.strikeOut() ? fsStrikeOut : 0));
}

// The timers are members: they stop with the widget, so no tick can reach a
// destroyed tree.
TBraxelStringTree::~TBraxelStringTree()
{
  // Goes first, so that no drag data can be matched to a tree already being torn down.
  LiveTrees().erase(this);
  for (QBasicTimer& t : Timers)
    t.stop();
}

bool TBraxelStringTree::Focused() const
{
  return hasFocus();
}

const char* TBraxelStringTree::HelpContextProperty = "helpContext";

// Climbs from the tree itself through its parents and takes the first context that is not zero. A
// widget without the property yields 0 and is passed over, so 0 as the result means that none was
// found.
int32_t TBraxelStringTree::ParentHelpContext() const
{
  for (const QWidget* w = this; w; w = w->parentWidget()) {
    int32_t context = w->property(HelpContextProperty).toInt();
    if (context != 0)
      return context;
  }
  return 0;
}

// Reads the policy, which SyncScrollBar sets to on or off, and not the bar's visibility, which
// would be false while the window itself is hidden.
bool TBraxelStringTree::HorizontalScrollBarShown() const
{
  return horizontalScrollBarPolicy() == Qt::ScrollBarAlwaysOn;
}

// Comes from the style, so the height is known even while the bar is not shown.
int32_t TBraxelStringTree::HorizontalScrollBarHeight() const
{
  return style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, horizontalScrollBar());
}

int32_t TBraxelStringTree::ClientWidth() const
{
  return viewport()->width();
}

// The header is painted inside the viewport, so its height is taken off. A viewport 20 pixels high
// under a header of 24 gives 0, not -4.
int32_t TBraxelStringTree::ClientHeight() const
{
  return std::max(0, viewport()->height() - HeaderHeightVisible());
}

void TBraxelStringTree::Invalidate()
{
  // During an update the request is dropped here, not remembered.
  if (UpdateCount() == 0)
    viewport()->update();
}

// Repaints one row across the full width. Tops are measured from the start of the content: a top
// of 400 with an offset of -300 under a header of 20 lies at y = 120.
void TBraxelStringTree::InvalidateNodeRect(PBraxelNode node)
{
  if (UpdateCount() > 0)
    return;
  int64_t top = node ? NodeTop(node) : -1;
  // No node, or a node without a position, cannot be narrowed to a strip, so the whole viewport is
  // repainted.
  if (top < 0) {
    viewport()->update();
    return;
  }
  int32_t y = static_cast<int32_t>(top + OffsetY() + HeaderHeightVisible());
  viewport()->update(QRect(0, y, viewport()->width(), node->NodeHeight));
}

// Repaints the whole viewport, which includes the part below the node.
void TBraxelStringTree::InvalidateToBottom(PBraxelNode)
{
  Invalidate();
}

// The base call keeps the core's own record. The shape goes on the viewport, since that is the
// widget under the pointer.
void TBraxelStringTree::SetCursor(TBxCursor cursor)
{
  TCustomBraxelStringTree::SetCursor(cursor);
  switch (cursor) {
  case crHSplit:
    viewport()->setCursor(Qt::SplitHCursor);
    break;
  case crVSplit:
    viewport()->setCursor(Qt::SplitVCursor);
    break;
  case crDrag:
    viewport()->setCursor(Qt::DragMoveCursor);
    break;
  case crHandPoint:
    viewport()->setCursor(Qt::PointingHandCursor);
    break;
  case crArrow:
    viewport()->setCursor(Qt::ArrowCursor);
    break;
  default:
    // Without a cursor of its own the viewport shows the one it inherits from its parent.
    viewport()->unsetCursor();
    break;
  }
}

void TBraxelStringTree::InvalidateWindowRect(const TBxRect& r)
{
  if (UpdateCount() == 0 && !r.Empty())
    viewport()->update(QRect(r.Left, r.Top, r.Width(), r.Height()));
}

// Loads this widget's colours and font into tables that are shared by the whole process, not kept
// per tree. That is why paintEvent calls it again before painting: another tree with another
// palette may have filled them since.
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
  // Grey text is the palette's text colour in its disabled group, not a colour role of its own.
  SetSystemColor(COLOR_GRAYTEXT, FromQColor(p.color(QPalette::Disabled, QPalette::Text)));
  // Points are turned into pixels when the font has no pixel size: 9 points at 96 dots per inch
  // make 12 pixels.
  SetDefaultFontFace(font().family().toStdString(), font().pixelSize() > 0
                                                        ? float(font().pixelSize())
                                                        : float(font().pointSizeF() * logicalDpiY() / 72));
}

void TBraxelStringTree::UpdateScrollBars(bool repaint)
{
  // The vertical bar goes first: when it appears it narrows the viewport, and the horizontal bar
  // has to be worked out from the narrower width.
  UpdateVerticalScrollBar(repaint);
  UpdateHorizontalScrollBar(repaint);
}

// Brings one Qt bar in line with the core and returns whether it shows. The position is the offset
// negated, and the largest value is what does not fit: a range of 1000 with a page of 300 scrolls
// from 0 to 700.
bool TBraxelStringTree::SyncScrollBar(TBxScrollBar which, int64_t range, int32_t page, int32_t position, uint32_t step)
{
  const TScrollBarOptions& o = ScrollBarOptions();
  QScrollBar* bar = which == sbHorizontal ? horizontalScrollBar() : verticalScrollBar();
  const int64_t max = std::max<int64_t>(0, range - page);
  // Changing range or value makes Qt call scrollContentsBy; the flag stops that from being taken
  // for the user's scrolling and written back into the offsets.
  SyncingBars = true;
  // The range has to be set before the value, because Qt clips a value to the range in force. The
  // 64-bit range is capped at what Qt's int can hold.
  bar->setRange(0, static_cast<int>(std::min<int64_t>(max, INT32_MAX)));
  // The page can be 0 when the header fills the viewport, hence the lower limit of 1.
  bar->setPageStep(std::max(1, page));
  bar->setSingleStep(static_cast<int>(step));
  bar->setValue(position);
  const bool show = o.Allows(which) && (max > 0 || o.AlwaysVisible());
  // Always visible: a bar with nothing to scroll shows disabled.
  bar->setEnabled(max > 0);
  const Qt::ScrollBarPolicy policy = show ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff;
  if (which == sbHorizontal)
    setHorizontalScrollBarPolicy(policy);
  else
    setVerticalScrollBarPolicy(policy);
  SyncingBars = false;
  // The core hears of the outcome last, when range, value and policy already agree.
  ShowScrollBar(which, show);
  return show;
}

void TBraxelStringTree::UpdateHorizontalScrollBar(bool repaint)
{
  // Without columns the content is as wide as the widest row in view.
  RangeX = Header().UseColumns() ? Header().Columns().TotalWidth() : GetMaxRightExtend();
  // Offsets run negative as the view moves on, so the sign is turned for the bar.
  SyncScrollBar(sbHorizontal, RangeX, ClientWidth(), -OffsetX(), ScrollBarOptions().HorizontalIncrement());
  if (repaint)
    viewport()->update();
}

void TBraxelStringTree::UpdateVerticalScrollBar(bool repaint)
{
  SyncScrollBar(sbVertical, RangeY(), ClientHeight(), -OffsetY(), ScrollBarOptions().VerticalIncrement());
  if (repaint)
    viewport()->update();
}

void TBraxelStringTree::StartTimer(TBxTimer timer, uint32_t interval)
{
  // The remainder keeps the index inside the array. Starting a timer that already runs restarts it
  // with the new interval.
  Timers[timer % Timers.size()].start(static_cast<int>(interval), this);
}

void TBraxelStringTree::StopTimer(TBxTimer timer)
{
  Timers[timer % Timers.size()].stop();
}

bool TBraxelStringTree::TimerActive(TBxTimer timer) const
{
  return Timers[timer % Timers.size()].isActive();
}

// Finds which member timer fired. Apart from ScrollTimer, which keeps ticking, each one fires once
// per start.
void TBraxelStringTree::timerEvent(QTimerEvent* event)
{
  for (size_t i = 0; i < Timers.size(); ++i) {
    if (Timers[i].timerId() == event->timerId()) {
      if (i != ScrollTimer)
        Timers[i].stop();
      // The timer was stopped before this call, so the tick handler may start the same one again
      // without having it stopped afterwards.
      TimerTick(static_cast<TBxTimer>(i));
      return;
    }
  }
  QAbstractScrollArea::timerEvent(event);
}

// Has the engine draw the asked-for part into the back buffer and copies that part to the
// viewport. During an animation step the buffer is left alone and the snapshot is drawn instead.
void TBraxelStringTree::paintEvent(QPaintEvent* event)
{
  QWidget* vp = viewport();
  // The back buffer holds the screen's pixels: at a pixel ratio above 1
  // the engine draws that much finer, never an enlarged picture.
  const qreal dpr = std::max<qreal>(1.0, vp->devicePixelRatioF());
  ScaleFactor = dpr;
  // Rounded up so the last partial pixel is covered: a width of 101 at ratio 1.5 is 151.5 and gets
  // 152 pixels.
  const QSize physical(static_cast<int>(std::ceil(vp->width() * dpr)), static_cast<int>(std::ceil(vp->height() * dpr)));
  // The buffer is kept between paints and replaced only when the size in pixels changes.
  if (BackBuffer.size() != physical) {
    BackBuffer = QImage(physical, QImage::Format_ARGB32_Premultiplied);
    BackBuffer.setDevicePixelRatio(dpr);
  }
  if (BackBuffer.isNull())
    return;
  // The source rectangle of drawImage counts the image's own pixels, so at ratio 2 the area 10,
  // 20, 30, 40 is read from 20, 40, 60, 80.
  auto source = [dpr](const QRect& r) { return QRectF(r.x() * dpr, r.y() * dpr, r.width() * dpr, r.height() * dpr); };
  ApplyPalette();
  TVantrelPaintTarget target;
  target.Bits = BackBuffer.bits();
  target.Width = BackBuffer.width();
  target.Height = BackBuffer.height();
  target.Stride = static_cast<int32_t>(BackBuffer.bytesPerLine());
  QRect r = event->rect();
  if (Animating) {
    // The picture as it was when the toggle began, with each moving strip
    // shifted by what it has moved so far and the room it left in the
    // background colour.
    QPainter painter(vp);
    const int header = HeaderHeightVisible();
    painter.drawImage(QRectF(vp->rect()), AnimationPicture, source(vp->rect()));
    TVantrelWebColor background = ToWebColor(Color == clDefault ? clWindow : Color);
    // Strips are given relative to the area below the header. Mode 2 leaves a strip still, mode 1
    // moves it down, other modes move it up. With no header, a strip of rows 100 to 159 moved down
    // by 20 shows the snapshot's rows 100 to 139 at 120 to 159, and rows 100 to 119 stay
    // background.
    auto slide = [&](const TBxRect& strip, uint8_t mode, int moved) {
      if (mode == 2)
        return;
      QRect area = QRect(strip.Left, strip.Top + header, strip.Width(), strip.Height()).intersected(vp->rect());
      if (area.isEmpty())
        return;
      painter.fillRect(area, QColor(background.r, background.g, background.b));
      // Cut to the strip itself, so the moving picture cannot run over the rows outside it.
      QRect to = area.translated(0, mode == 1 ? moved : -moved).intersected(area);
      if (!to.isEmpty())
        painter.drawImage(QRectF(to), AnimationPicture, source(to.translated(0, mode == 1 ? -moved : moved)));
    };
    slide(AnimationData.R1, AnimationData.Mode1, AnimationData.Moved1);
    slide(AnimationData.R2, AnimationData.Mode2, AnimationData.Moved2);
    return;
  }
  // QRect's right and bottom are the last pixels inside, while the core's rectangle ends one past
  // them: a width of 100 from 0 has right 99 and is passed as 100.
  PaintWindow(&target, TBxRect::Make(r.left(), r.top(), r.right() + 1, r.bottom() + 1));
  QPainter painter(vp);
  painter.drawImage(QRectF(r), BackBuffer, source(r));
}

// The header goes first, since column widths decide the horizontal range. The bars follow, and the
// present offsets are handed to the core again once client size and ranges are current. The sizing
// state spans all of it.
void TBraxelStringTree::resizeEvent(QResizeEvent* event)
{
  QAbstractScrollArea::resizeEvent(event);
  DoStateChange({tsSizing});
  Header().HandleResize();
  UpdateScrollBars(true);
  SetOffsetXY(OffsetX(), OffsetY());
  DoStateChange({}, {tsSizing});
}

// Answers the user's scrolling. The distances Qt passes are not used; the offsets are read from
// the bars, so a vertical value of 120 becomes an offset of -120. Qt's own handling is not called,
// hence the full repaint at the end.
void TBraxelStringTree::scrollContentsBy(int, int)
{
  if (SyncingBars)
    return;
  const int32_t oldY = OffsetY();
  SetOffsetXY(-horizontalScrollBar()->value(), -verticalScrollBar()->value(), 4);
  // Without columns the widest row in view may have changed.
  if (OffsetY() != oldY && !Header().UseColumns())
    UpdateHorizontalScrollBar(false);
  viewport()->update();
}

// Key and drag handlers pass no buttons, so the state they hand to the core holds modifiers alone.
TShiftState TBraxelStringTree::ShiftOf(Qt::KeyboardModifiers modifiers, Qt::MouseButtons buttons)
{
  TShiftState s;
  if (modifiers & Qt::ShiftModifier)
    s.Include(ssShift);
  if (modifiers & Qt::ControlModifier)
    s.Include(ssCtrl);
  if (modifiers & Qt::AltModifier)
    s.Include(ssAlt);
  if (buttons & Qt::LeftButton)
    s.Include(ssLeft);
  if (buttons & Qt::RightButton)
    s.Include(ssRight);
  if (buttons & Qt::MiddleButton)
    s.Include(ssMiddle);
  return s;
}

// Gives the virtual key code the core works with, or 0 for a key it has no code for. Letters need
// no table, as Qt uses the same capital-letter codes whether or not Shift is held.
uint16_t TBraxelStringTree::KeyCodeOf(int key, Qt::KeyboardModifiers modifiers)
{
  bool keypad = modifiers & Qt::KeypadModifier;
  switch (key) {
  case Qt::Key_Backspace:
    return VK_BACK;
  case Qt::Key_Tab:
  case Qt::Key_Backtab:
    return VK_TAB;
  case Qt::Key_Escape:
    return VK_ESCAPE;
  case Qt::Key_Space:
    return VK_SPACE;
  case Qt::Key_PageUp:
    return VK_PRIOR;
  case Qt::Key_PageDown:
    return VK_NEXT;
  case Qt::Key_End:
    return VK_END;
  case Qt::Key_Home:
    return VK_HOME;
  case Qt::Key_Left:
    return VK_LEFT;
  case Qt::Key_Up:
    return VK_UP;
  case Qt::Key_Right:
    return VK_RIGHT;
  case Qt::Key_Down:
    return VK_DOWN;
  case Qt::Key_Menu:
    return VK_APPS;
  case Qt::Key_F1:
    return VK_F1;
  case Qt::Key_Asterisk:
    return VK_MULTIPLY;
  case Qt::Key_Plus:
    return VK_ADD;
  case Qt::Key_Minus:
    return VK_SUBTRACT;
  case Qt::Key_Slash:
    // Slash has a code only on the keypad; asterisk, plus and minus get theirs from either part of
    // the keyboard.
    return keypad ? uint16_t(VK_DIVIDE) : uint16_t(0);
  default:
    if (key >= Qt::Key_A && key <= Qt::Key_Z)
      return static_cast<uint16_t>(key);
    // Qt numbers its non-character keys from 0x01000000 up, so those not listed above fall through
    // to 0.
    if (key >= 32 && key < 0x01000000)
      return static_cast<uint16_t>(key & 0xFFFF);
    return 0;
  }
}

void TBraxelStringTree::SetCapture(bool on)
{
  // The grab is released only when this viewport holds it, so a grab by another widget is left
  // alone.
  if (on)
    viewport()->grabMouse();
  else if (QWidget::mouseGrabber() == viewport())
    viewport()->releaseMouse();
}

// Queued calls die with the widget.
void TBraxelStringTree::QueueCall(std::function<void()> call)
{
  // The call runs from the event loop after the current handler has returned, not inside
  // QueueCall.
  QMetaObject::invokeMethod(this, std::move(call), Qt::QueuedConnection);
}

int32_t TBraxelStringTree::DragThreshold() const
{
  return QApplication::startDragDistance();
}

void TBraxelStringTree::Beep()
{
  QApplication::beep();
}

bool TBraxelStringTree::PointerInside() const
{
  // Asks for the pointer's present place, not that of the last event, so it also holds between
  // mouse events.
  return viewport()->rect().contains(viewport()->mapFromGlobal(QCursor::pos()));
}

// Input may have changed the ranges, the offsets or the look.
void TBraxelStringTree::AfterInput()
{
  // No repaint is asked of the bars, since the whole viewport is updated right after.
  UpdateScrollBars(false);
  viewport()->update();
}

void TBraxelStringTree::mousePressEvent(QMouseEvent* event)
{
  // Focus is taken before the press is passed on, so that the core is told of the focus before it
  // handles the click.
  if (!hasFocus())
    setFocus(Qt::MouseFocusReason);
  QPoint p = event->position().toPoint();
  TBxMouseButton b = event->button() == Qt::RightButton    ? mbRight
                     : event->button() == Qt::MiddleButton ? mbMiddle
                                                           : mbLeft;
  WMButtonDown(b, ShiftOf(event->modifiers(), event->buttons()), p.x(), p.y());
  AfterInput();
}

void TBraxelStringTree::mouseReleaseEvent(QMouseEvent* event)
{
  QPoint p = event->position().toPoint();
  TBxMouseButton b = event->button() == Qt::RightButton    ? mbRight
                     : event->button() == Qt::MiddleButton ? mbMiddle
                                                           : mbLeft;
  // Qt has already removed the released button from buttons(), so the shift state no longer
  // includes it, unlike on the press.
  WMButtonUp(b, ShiftOf(event->modifiers(), event->buttons()), p.x(), p.y());
  AfterInput();
}

// Qt sends this in place of the second press, so the core sees press, release, double click,
// release.
void TBraxelStringTree::mouseDoubleClickEvent(QMouseEvent* event)
{
  QPoint p = event->position().toPoint();
  TBxMouseButton b = event->button() == Qt::RightButton    ? mbRight
                     : event->button() == Qt::MiddleButton ? mbMiddle
                                                           : mbLeft;
  WMButtonDblClick(b, ShiftOf(event->modifiers(), event->buttons()), p.x(), p.y());
  AfterInput();
}

void TBraxelStringTree::mouseMoveEvent(QMouseEvent* event)
{
  QPoint p = event->position().toPoint();
  // Hot node, button and states are noted before the core sees the move. Comparing them afterwards
  // limits the full repaint to moves that changed something or that the header is busy with.
  PBraxelNode hot = HotNode;
  bool hotButton = HotOnButton;
  TBraxelTreeStates before = TreeStates();
  WMMouseMove(ShiftOf(event->modifiers(), event->buttons()), p.x(), p.y());
  // The hint belongs to the area it was made for. Emptying the rectangle makes the next tooltip
  // event ask for a new one.
  if (!LastHintRect.isEmpty() && !LastHintRect.contains(p)) {
    LastHintRect = QRect();
    HideTextHint();
  }
  // A drag starts once the core has one pending, a button is still held and the pointer has gone
  // far enough. The distance adds both directions: 6 across and 4 down count as 10.
  if (TreeStates().Contains(tsDragPending) &&
      (event->buttons() & (Qt::LeftButton | Qt::MiddleButton | Qt::RightButton)) &&
      (p - DragStartPos).manhattanLength() >= QApplication::startDragDistance()) {
    RunDrag();
    return;
  }
  if (hot != HotNode || hotButton != HotOnButton || before != TreeStates() || Header().Busy())
    AfterInput();
}

void TBraxelStringTree::leaveEvent(QEvent* event)
{
  QAbstractScrollArea::leaveEvent(event);
  LastHintRect = QRect();
  HideOwnerHint();
  HideTextHint();
  WMMouseLeave();
  viewport()->update();
}

void TBraxelStringTree::contextMenuEvent(QContextMenuEvent* event)
{
  // Once a context menu is asked for, the clearing that the press left pending is dropped.
  // Accepting the event keeps it from going on to the parent widget.
  DoStateChange({}, {tsClearPending});
  event->accept();
}

void TBraxelStringTree::wheelEvent(QWheelEvent* event)
{
  LastHintRect = QRect();
  HideTextHint();
  int dy = event->angleDelta().y(), dx = event->angleDelta().x();
  bool horizontal = (event->modifiers() & Qt::ShiftModifier) || (dy == 0 && dx != 0);
  // Qt reports 120 per notch, and finer devices send parts of that. With Shift a vertical turn
  // moves the tree sideways, so either axis may supply the value.
  double notches = (dy != 0 ? dy : dx) / 120.0;
  DoStateChange({tsWheelScrolling});
  if (horizontal) {
    // Sideways by whole columns: the average width of those that scroll.
    const double step = notches * QApplication::wheelScrollLines() * Header().Columns().GetHorizontalScrollStep();
    // Read from right to left, the sideways direction is mirrored.
    SetOffsetXY(OffsetX() + static_cast<int32_t>(RightToLeft ? -step : step), OffsetY());
  } else {
    // One notch up with 3 lines and rows of 18 pixels adds 54 to the offset, which moves the
    // content down, back towards the top.
    const auto step = static_cast<int32_t>(notches * QApplication::wheelScrollLines() * double(DefaultNodeHeight()));
    SetOffsetXY(OffsetX(), OffsetY() + step);
  }
  DoStateChange({}, {tsWheelScrolling});
  // The offsets changed without the bars, which now have to catch up.
  UpdateScrollBars(true);
  event->accept();
}

void TBraxelStringTree::keyPressEvent(QKeyEvent* event)
{
  // The core gets the key first and its characters after it, so a command key is handled ahead of
  // any text it produces.
  uint16_t key = KeyCodeOf(event->key(), event->modifiers());
  if (key == 0) {
    QAbstractScrollArea::keyPressEvent(event);
    return;
  }
  WMKeyDown(key, ShiftOf(event->modifiers()));
  // The text of the key stands in for the character message.
  QString text = event->text();
  if (!text.isEmpty()) {
    // Converting to UCS-4 hands over a character outside the basic plane as one code point, not as
    // two surrogates.
    for (char32_t c : text.toUcs4())
      WMChar(c);
  } else if (key == VK_BACK) {
    // A Backspace that comes without text still delivers its control character, 8.
    WMChar(8);
  }
  AfterInput();
  event->accept();
}

void TBraxelStringTree::keyReleaseEvent(QKeyEvent* event)
{
  uint16_t key = KeyCodeOf(event->key(), event->modifiers());
  // A held key can produce a release with each repeat; those are skipped, so the core sees one
  // key-up for the real release.
  if (key != 0 && !event->isAutoRepeat())
    WMKeyUp(key, ShiftOf(event->modifiers()));
  AfterInput();
}

bool TBraxelStringTree::focusNextPrevChild(bool next)
{
  // Returning false stops Qt from spending Tab on moving the focus, and the key then reaches
  // keyPressEvent as VK_TAB.
  if (WantTabs)
    return false;
  return QAbstractScrollArea::focusNextPrevChild(next);
}

bool TBraxelStringTree::event(QEvent* event)
{
  // The tree claims select-all, and with columns the keypad's fit and
  // restore keys, before a window's shortcut can.
  if (event->type() == QEvent::ShortcutOverride) {
    auto* key = static_cast<QKeyEvent*>(event);
    const bool ctrl = key->modifiers() & Qt::ControlModifier;
    if ((key->key() == Qt::Key_A && ctrl && TreeOptions().SelectionOptions().Contains(toMultiSelect)) ||
        ((key->key() == Qt::Key_Plus || key->key() == Qt::Key_Minus) && ctrl &&
         (key->modifiers() & Qt::KeypadModifier) && Header().UseColumns())) {
      // Accepting the override makes Qt deliver the key as an ordinary press, which goes to
      // keyPressEvent, instead of triggering a shortcut.
      event->accept();
      return true;
    }
  }
  const bool result = QAbstractScrollArea::event(event);
  // Another screen with another resolution: the lengths follow it.
  if (event->type() == QEvent::ScreenChangeInternal && LayoutDpi > 0 && logicalDpiX() != LayoutDpi) {
    // The ratio is taken to the last layout, not to 96: going from 96 to 144 scales by 1.5, and
    // going back scales by 96 / 144.
    const double x = static_cast<double>(logicalDpiX()) / LayoutDpi,
                 y = static_cast<double>(logicalDpiY()) / LayoutDpiY;
    // Stored before the layout is adjusted, so a further event during the adjustment does not
    // scale a second time.
    LayoutDpi = logicalDpiX();
    LayoutDpiY = logicalDpiY();
    DoAutoAdjustLayout(x, y);
  }
  return result;
}

void TBraxelStringTree::focusInEvent(QFocusEvent* event)
{
  QAbstractScrollArea::focusInEvent(event);
  WMSetFocus();
  viewport()->update();
}

void TBraxelStringTree::focusOutEvent(QFocusEvent* event)
{
  QAbstractScrollArea::focusOutEvent(event);
  // Plain focus changes inside the window leave the mouse action alone; a pop-up or the loss of
  // the window ends it.
  if (event->reason() == Qt::PopupFocusReason || event->reason() == Qt::ActiveWindowFocusReason)
    CancelMode();
  WMKillFocus();
  viewport()->update();
}

void TBraxelStringTree::changeEvent(QEvent* event)
{
  QAbstractScrollArea::changeEvent(event);
  // This event comes for gaining activation as well as losing it, hence the check. A palette
  // change further down needs just a repaint, since paintEvent loads the colours itself.
  if (event->type() == QEvent::ActivationChange && !isActiveWindow())
    CancelMode();
  else if (event->type() == QEvent::PaletteChange)
    viewport()->update();
  else if (event->type() == QEvent::EnabledChange) {
    Enabled = isEnabled();
    viewport()->update();
  } else if (event->type() == QEvent::FontChange) {
    // The default face is part of what ApplyPalette sets, so it is renewed before the font is
    // taken over and the rows are scaled to it.
    ApplyPalette();
    TakeWidgetFont();
    FontChanged();
    AutoScale();
    UpdateScrollBars(true);
  } else if (event->type() == QEvent::LayoutDirectionChange) {
    SetBiDiMode(isRightToLeft() ? bdRightToLeft : bdLeftToRight);
  }
}

void TBraxelStringTree::showEvent(QShowEvent* event)
{
  QAbstractScrollArea::showEvent(event);
  // Shown, the window stands: the rows grow to the font once more, after
  // whatever row density the window set up meanwhile.
  AutoScale();
}

void TBraxelStringTree::hideEvent(QHideEvent* event)
{
  QAbstractScrollArea::hideEvent(event);
  // A hidden tree may not see the button's release, so whatever the mouse had started ends here.
  CancelMode();
}

// Focus moving to a pop-up, the window losing activation, hiding and menus
// end what the mouse had started.
void TBraxelStringTree::CancelMode()
{
  WMCancelMode();
  Header().CancelTracking();
  LastHintRect = QRect();
  HideOwnerHint();
  HideTextHint();
}

// The window is made once and reused. TooltipAt must have set OwnerHintNode, OwnerHintColumn and
// OwnerHintSize beforehand.
void TBraxelStringTree::ShowOwnerHint(QPoint globalPos)
{
  if (!OwnerHintWindow)
    OwnerHintWindow = new TOwnerHintWindow(this);
  OwnerHintWindow->setGeometry(QRect(HintPosition(globalPos, OwnerHintSize, HintMode == hmTooltip), OwnerHintSize));
  OwnerHintWindow->show();
  // A window already showing at the same size would otherwise keep the previous cell's picture.
  OwnerHintWindow->update();
}

// Works in screen coordinates. PlaceHint chooses the place from the reading order and the right
// edge of the hinted area, and the result is then moved onto the screen.
QPoint TBraxelStringTree::HintPosition(QPoint globalPos, QSize size, bool tooltip) const
{
  QPoint origin = viewport()->mapToGlobal(QPoint(0, 0));
  int32_t textRight = std::min(LastHintRect.isEmpty() ? ClientWidth() : LastHintRect.right() + 1, ClientWidth());
  TBxPoint p = PlaceHint(TBxPoint{globalPos.x(), globalPos.y()}, size.width(), tooltip, RightToLeft, origin.x(),
                         viewport()->width(), origin.x() + textRight);
  QPoint at(p.X, p.Y);
  // Never off the screen's edges.
  QScreen* screen = QGuiApplication::screenAt(globalPos);
  // A point that lies on no screen falls back to the one the tree is on.
  if (!screen)
    screen = this->screen();
  if (screen) {
    QRect area = screen->availableGeometry();
    // The left limit is applied last, so it wins. On a screen 1920 wide, a hint of 300 at 1800
    // moves to 1620, while one of 2000 starts at 0 and runs off on the right.
    at.setX(std::max(area.left(), std::min(at.x(), area.right() + 1 - size.width())));
    at.setY(std::max(area.top(), std::min(at.y(), area.bottom() + 1 - size.height())));
  }
  return at;
}

// Shows text in a label that is made once and reused. A node marks a tooltip over its cell, in the
// cell's font; null marks a plain hint in Qt's tooltip font.
void TBraxelStringTree::ShowTextHint(const QString& text, QPoint globalPos, PBraxelNode node, TColumnIndex column)
{
  if (!TextHintWindow) {
    auto* label = new QLabel(this, Qt::ToolTip | Qt::FramelessWindowHint);
    label->setAttribute(Qt::WA_ShowWithoutActivating);
    // A tooltip lies over its own cell; it must not take the moves and clicks meant for the tree
    // beneath.
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    // Application text that looks like markup is shown as written.
    label->setTextFormat(Qt::PlainText);
    label->setMargin(1);
    TextHintWindow = label;
  }
  auto* label = static_cast<QLabel*>(TextHintWindow);
  // The look may have changed since the last hint.
  label->setPalette(QToolTip::palette());
  // A node's tooltip shows in the cell's own font, in the hint colour.
  QFont f = QToolTip::font();
  if (node) {
    TBxFont bf = HintFont(node, column);
    f = font();
    // "default" and an empty name keep the family of the widget's font.
    if (bf.Name != "default" && !bf.Name.empty())
      f.setFamily(QString::fromStdString(bf.Name));
    // A pixel height goes before the points. It may be stored negative, so -14 asks for 14 pixels.
    if (bf.Height != 0)
      f.setPixelSize(std::abs(bf.Height));
    else if (bf.Size > 0)
      f.setPointSize(bf.Size);
    f.setBold(bf.Style & fsBold);
    f.setItalic(bf.Style & fsItalic);
    f.setUnderline(bf.Style & fsUnderline);
    f.setStrikeOut(bf.Style & fsStrikeOut);
  }
  label->setFont(f);
  // One line, or the text's own lines wrapped within the width the hint may
  // take; CR LF and a lone CR break a line as LF does.
  QString shown = text;
  // The pair has to go first; replacing lone CRs before it would turn one CR LF into two line
  // breaks.
  shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  shown.replace(QLatin1Char('\r'), QLatin1Char('\n'));
  const bool single = HintLineBreakStyle == hlbForceSingleLine;
  if (single)
    shown.replace(QLatin1Char('\n'), QLatin1Char(' '));
  // A HintMaxWidth of 0 means no limit was set, and the screen's width is used. The height given
  // to the measurement is so large that only the width makes the text wrap.
  int maxWidth = HintMaxWidth > 0 ? HintMaxWidth : screen()->availableGeometry().width();
  QRect textRect = QFontMetrics(f).boundingRect(QRect(0, 0, std::max(1, maxWidth), 1 << 20),
                                                single ? Qt::TextSingleLine : Qt::TextWordWrap, shown);
  label->setWordWrap(!single);
  label->setText(shown);
  const int frame = 2 * label->margin();
  // The label's margin lies on both sides, so a margin of 1 adds 2 pixels each way. The size must
  // be set before the move, because HintPosition works from it.
  label->resize(textRect.width() + frame, textRect.height() + frame);
  label->move(HintPosition(globalPos, label->size(), node != nullptr));
  label->show();
}

void TBraxelStringTree::HideTextHint()
{
  if (TextHintWindow)
    TextHintWindow->hide();
}

void TBraxelStringTree::HideOwnerHint()
{
  if (OwnerHintWindow)
    OwnerHintWindow->hide();
  // The node is cleared even when no window exists, since viewportEvent takes a set node as a
  // request for a drawn hint.
  OwnerHintNode = nullptr;
}

void TBraxelStringTree::DoFreeNode(PBraxelNode node)
{
  // A hint never outlives its node.
  if (node == OwnerHintNode)
    HideOwnerHint();
  // The pop-up paints through a plain node pointer, so it is cleared before the core frees the
  // node.
  TCustomBraxelStringTree::DoFreeNode(node);
}

// Settles how the hint text wraps. A multi-line node turns the default style into forced
// multi-line, and that style replaces the width TooltipAt set before with the label's own, so the
// hint wraps as the cell does.
void TBraxelStringTree::TakeHintLineBreakStyle(PBraxelNode node, TColumnIndex column, TBxTooltipLineBreakStyle style)
{
  if (style == hlbDefault && node->States.Contains(vsMultiline))
    style = hlbForceMultiLine;
  HintLineBreakStyle = style;
  if (style == hlbForceMultiLine)
    HintMaxWidth = LabelRect(node, true, Header().UseColumns() ? column : InvalidColumn).Width();
}

// Finds what to show at a viewport point. It returns the text, or an empty string with
// OwnerHintNode set when the application draws the hint; empty with no node means no hint.
// LastHintRect receives the area the answer holds for.
QString TBraxelStringTree::TooltipAt(QPoint pos)
{
  // Results of the previous query are cleared first, so an early return leaves no old node or
  // width behind. An empty rectangle contains no point, so the next tooltip event asks again.
  LastHintRect = QRect();
  HintLineBreakStyle = hlbDefault;
  HintMaxWidth = 0;
  OwnerHintNode = nullptr;
  int32_t headerH = HeaderHeightVisible();
  // Over the header: the column's own hint.
  if (pos.y() < headerH) {
    if (!Header().UseColumns() || !Header().Options().Contains(hoShowHint) || TreeStates().Contains(tsLeftButtonDown))
      return {};
    int32_t l, r;
    TColumnIndex c = Header().Columns().GetColumnAndBounds(ContentX(pos.x()), l, r);
    if (c < 0 || Header().Columns().At(c).Hint.empty())
      return {};
    // The column bounds are in content coordinates and are shifted back to the viewport, by a
    // different amount for a fixed column, which does not scroll along.
    LastHintRect = QRect(l + HorizontalShift(Header().Columns().At(c).Options.Contains(coFixed)), 0, r - l, headerH);
    return QString::fromStdString(Header().Columns().At(c).Hint);
  }
  if (HintMode == hmDefault) {
    // One hint serves the whole tree, so it stays up while the pointer moves within the viewport.
    LastHintRect = viewport()->rect();
    return QString::fromStdString(Hint);
  }
  THitInfo hi;
  GetHitInfoAt(pos.x(), pos.y(), true, hi);
  if (!hi.HitNode || hi.HitColumn < NoColumn) {
    if (HintMode != hmHintAndDefault)
      return {};
    // The area is a single pixel, so the next move hides the hint and the question is asked
    // afresh.
    LastHintRect = QRect(pos, QSize(1, 1));
    return QString::fromStdString(Hint);
  }
  // Over a picture: the words it stands for, when the application has them.
  if (hi.HitPositions.Contains(hiOnNormalIcon) || hi.HitPositions.Contains(hiOnStateIcon)) {
    // If a hit counts as both pictures, the normal one is asked about.
    const std::string words =
        DoGetImageText(hi.HitNode, hi.HitPositions.Contains(hiOnNormalIcon) ? ikNormal : ikState, hi.HitColumn);
    if (!words.empty()) {
      LastHintRect = QRect(pos, QSize(1, 1));
      return QString::fromStdString(words);
    }
  }
  int32_t left = 0, right = ClientWidth();
  if (Header().UseColumns()) {
    const TBraxelTreeColumn& c = Header().Columns().At(hi.HitColumn);
    left = c.Left;
    right = c.Left + c.Width();
  }
  const bool fixedCell = Header().UseColumns() && Header().Columns().At(hi.HitColumn).Options.Contains(coFixed);
  int32_t dx = HorizontalShift(fixedCell), dy = OffsetY() + headerH;
  // A drawn hint shows in the size the application asks for, or not at all.
  bool drawn = DoGetHintKind(hi.HitNode, hi.HitColumn) == vhkOwnerDraw;
  // An empty size leaves OwnerHintNode null, which viewportEvent reads as no hint.
  auto ownerHint = [&](QRect cursorRect) {
    TBxRect size;
    DoGetHintSize(hi.HitNode, hi.HitColumn, size);
    if (size.Empty())
      return;
    LastHintRect = cursorRect;
    OwnerHintNode = hi.HitNode;
    OwnerHintColumn = hi.HitColumn;
    OwnerHintSize = QSize(size.Width(), size.Height());
  };
  if (HintMode != hmTooltip) {
    int64_t top = NodeTop(hi.HitNode) + dy;
    // The hint covers the whole cell, so it stays while the pointer moves from the label to the
    // empty part beside it.
    QRect cell(left + dx, static_cast<int>(top), right - left, hi.HitNode->NodeHeight);
    if (drawn) {
      ownerHint(cell);
      return {};
    }
    LastHintRect = cell;
    // The hint may reach the cell's right edge on screen.
    HintMaxWidth = std::max(screen()->availableGeometry().width(), viewport()->mapToGlobal(cell.topRight()).x() + 2);
    TBxTooltipLineBreakStyle style = hlbDefault;
    QString text = QString::fromStdString(DoGetNodeHint(hi.HitNode, hi.HitColumn, style));
    // Has to follow the call that asks the application, as the style is known only then.
    TakeHintLineBreakStyle(hi.HitNode, hi.HitColumn, style);
    return text;
  }
  if (!hi.HitPositions.Contains(hiOnItemLabel))
    return {};
  TBxRect text = LabelRect(hi.HitNode, true, Header().UseColumns() ? hi.HitColumn : InvalidColumn);
  QRect r(text.Left + dx, static_cast<int>(text.Top + dy), text.Width(), text.Height());
  // True when the label fits both its cell and the viewport. A label from 40 to 180 in a column
  // from 0 to 150 is cut at the column's edge, so it gets a tooltip.
  bool whole = text.Right + dx <= std::min(ClientWidth(), right + dx) && text.Left + dx >= std::max(0, left + dx) &&
               r.bottom() < viewport()->height() && r.top() >= headerH;
  // A multi-line cell wraps its text, so its tooltip shows wherever its label is.
  if ((whole && !hi.HitNode->States.Contains(vsMultiline)) || !r.contains(pos))
    return {};
  if (drawn) {
    ownerHint(r);
    return {};
  }
  LastHintRect = r;
  TBxTooltipLineBreakStyle style = hlbDefault;
  QString tip = QString::fromStdString(DoGetNodeTooltip(hi.HitNode, hi.HitColumn, style));
  TakeHintLineBreakStyle(hi.HitNode, hi.HitColumn, style);
  return tip;
}

// Answers tooltip events for the tree and passes the others on. TooltipAt decides, and the hint it
// found is shown as a drawn window or as text, with the other kind hidden.
bool TBraxelStringTree::viewportEvent(QEvent* event)
{
  if (event->type() == QEvent::ToolTip) {
    auto* help = static_cast<QHelpEvent*>(event);
    TBraxelTreeStates st = TreeStates();
    bool quiet = st.Contains(tsDrawSelPending) || st.Contains(tsDrawSelecting) || st.Contains(tsScrolling) ||
                 Header().Busy() || QWidget::mouseGrabber();
    // Still inside the area of the present hint: nothing is asked again and the hint stays where
    // it is.
    if (LastHintRect.contains(help->pos()) && (TextHint() || OwnerHint()))
      return true;
    // Also clears the node, so in a quiet state, where TooltipAt is skipped, no earlier drawn hint
    // comes back.
    HideOwnerHint();
    QString text = quiet ? QString() : TooltipAt(help->pos());
    if (OwnerHintNode) {
      HideTextHint();
      // A drawn tooltip covers the cell; a drawn hint sits below the pointer.
      QPoint at =
          HintMode == hmTooltip ? viewport()->mapToGlobal(LastHintRect.topLeft()) : help->globalPos() + QPoint(0, 20);
      ShowOwnerHint(at);
      DoStateChange({tsHint});
    } else if (text.isEmpty()) {
      HideTextHint();
      DoStateChange({}, {tsHint});
    } else {
      // A tooltip lies over the cell's text, so the full text covers the cut
      // one; any other hint sits below the pointer.
      THitInfo hi;
      GetHitInfoAt(help->pos().x(), help->pos().y(), true, hi);
      // The header's hints come up in this mode too, but they are placed below the pointer and
      // keep the standard font.
      bool tooltip = HintMode == hmTooltip && hi.HitNode && help->pos().y() >= HeaderHeightVisible();
      ShowTextHint(text, tooltip ? viewport()->mapToGlobal(LastHintRect.topLeft()) : help->globalPos() + QPoint(0, 20),
                   tooltip ? hi.HitNode : nullptr, hi.HitColumn);
      DoStateChange({tsHint});
    }
    // Reported as handled even without text, so Qt shows no tooltip of its own.
    return true;
  }
  return QAbstractScrollArea::viewportEvent(event);
}

// ---- Drag and drop ------------------------------------------------------------------

const char* TBraxelStringTree::DragMimeType = "application/x-mirevane-tree-nodes";

// Names the tree by process number and hexadecimal address, as in "4321:5a10". The caller takes
// ownership of the result.
QMimeData* TBraxelStringTree::CreateDragData() const
{
  auto* mime = new QMimeData;
  QByteArray token = QByteArray::number(QCoreApplication::applicationPid()) + ":" +
                     QByteArray::number(reinterpret_cast<quintptr>(this), 16);
  mime->setData(DragMimeType, token);
  return mime;
}

// Turns drag data back into a tree, or null for other data, another process or a tree that is
// gone. The address is compared with those of the live trees and not followed until one matches.
TBraxelStringTree* TBraxelStringTree::DragSource(const QMimeData* data)
{
  if (!data || !data->hasFormat(DragMimeType))
    return nullptr;
  QList<QByteArray> parts = data->data(DragMimeType).split(':');
  // An address means something only in its own process, so the process number has to match first.
  if (parts.size() != 2 || parts[0].toLongLong() != QCoreApplication::applicationPid())
    return nullptr;
  bool ok = false;
  quintptr address = parts[1].toULongLong(&ok, 16);
  if (!ok)
    return nullptr;
  for (const TBraxelStringTree* t : LiveTrees())
    if (reinterpret_cast<quintptr>(t) == address)
      return const_cast<TBraxelStringTree*>(t);
  return nullptr;
}

void TBraxelStringTree::BeginDrag(PBraxelNode node, int32_t x, int32_t y)
{
  TCustomBraxelStringTree::BeginDrag(node, x, y);
  // mouseMoveEvent measures the drag distance from this point.
  DragStartPos = QPoint(x, y);
}

// Runs the whole drag: exec returns only after the drop or the cancel, so a drop on a tree of this
// process, this one included, has been handled before DoEndDrag is called.
void TBraxelStringTree::RunDrag()
{
  // Cleared first, so a move that arrives later does not start a second drag.
  DoStateChange({}, {tsDragPending});
  auto* drag = new QDrag(this);
  drag->setMimeData(CreateDragData());
  drag->exec(Qt::MoveAction | Qt::CopyAction, Qt::MoveAction);
  // The drag swallowed the release: the tree's release handling runs now.
  DoStateChange({tsDragFinished});
  TBraxelStringTree* target = nullptr;
  // Qt names the widget that took the drop, often a viewport, so the search climbs to the tree
  // around it. A drop outside such a tree, or in another program, leaves null.
  for (QObject* o = drag->target(); o && !target; o = o->parent())
    target = dynamic_cast<TBraxelStringTree*>(o);
  // The release came with no mouse event, so the place is read from the pointer itself.
  const QPoint at = viewport()->mapFromGlobal(QCursor::pos());
  DoEndDrag(target ? static_cast<TBaseBraxelTree*>(target) : nullptr, at.x(), at.y());
  AfterInput();
}

void TBraxelStringTree::dragEnterEvent(QDragEnterEvent* event)
{
  TBraxelStringTree* source = DragSource(event->mimeData());
  if (!source) {
    event->ignore();
    return;
  }
  QPoint p = event->position().toPoint();
  DragEnterMoveLeave(source, ShiftOf(event->modifiers()), dsDragEnter, TBxPoint{p.x(), p.y()});
  // Accepted whatever the core answers, because Qt sends move events only after an accepted enter.
  // Whether a place takes the drop is decided there.
  event->acceptProposedAction();
  AfterInput();
}

void TBraxelStringTree::dragMoveEvent(QDragMoveEvent* event)
{
  TBraxelStringTree* source = DragSource(event->mimeData());
  if (!source) {
    event->ignore();
    return;
  }
  QPoint p = event->position().toPoint();
  if (DragEnterMoveLeave(source, ShiftOf(event->modifiers()), dsDragMove, TBxPoint{p.x(), p.y()}))
    event->acceptProposedAction();
  else
    event->ignore();
  AfterInput();
}

void TBraxelStringTree::dragLeaveEvent(QDragLeaveEvent*)
{
  // The leave event carries neither data nor position, so the source is null and the last known
  // place is used.
  DragEnterMoveLeave(nullptr, {}, dsDragLeave, TBxPoint{LastMousePos.X, LastMousePos.Y});
  AfterInput();
}

void TBraxelStringTree::dropEvent(QDropEvent* event)
{
  TBraxelStringTree* source = DragSource(event->mimeData());
  if (!source) {
    event->ignore();
    return;
  }
  QPoint p = event->position().toPoint();
  // The core handles the drop while the source tree is still inside its exec call.
  DragDrop(source, ShiftOf(event->modifiers()), TBxPoint{p.x(), p.y()});
  event->acceptProposedAction();
  AfterInput();
}

// Qt paints only in paint events: each step repaints the viewport, with the
// rows below the toggled node drawn where the slide has brought them.
void TBraxelStringTree::UpdateWindow()
{
  // A whole repaint leaves the window's picture in the back buffer.
  viewport()->repaint();
  // A copy, because later paints write into the back buffer again. If nothing was ever painted the
  // copy is null, and AnimationStepPaint then does nothing.
  AnimationPicture = BackBuffer.copy();
}

void TBraxelStringTree::AnimationStepPaint(const TToggleAnimationData& step)
{
  if (AnimationPicture.isNull())
    return;
  // The flag holds just for this one repaint, which runs at once; with update() the paint would
  // come after the flag was off again and draw the normal picture.
  Animating = true;
  AnimationData = step;
  viewport()->repaint();
  Animating = false;
}
