/*
 * Joins the HTML view core to a Qt widget. Qt's events are turned into the core's key codes, shift
 * bits and device pixels, while the core reaches the widget only through the Host functions set in
 * the constructor, which convert back to widget units. The core works on the canvas of the base
 * class, which can be exchanged, so SyncCanvas hands it the current one before loading, layout and
 * painting. The core decides which of its timers run; the widget owns the QTimer objects and
 * follows in SyncTimers.
 */
#include "Vantrel/qt/Vantrel.HtmlView.Qt.h"

#include "Vantrel/canvas/Vantrel.Canvas.h"
#include "Vantrel/dom/Vantrel.ElTextInput.h"

#include <QApplication>
#include <QClipboard>
#include <QCursor>
#include <QGuiApplication>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QStyleHints>
#include <QTimer>
#include <QWheelEvent>

#include <cmath>

namespace {

// Qt's keys as the view's key codes; 0 for keys the view does not know.
uint16_t KeyCode(int key)
{
  // Qt numbers these keys in sequence, so the offset carries over: Key_3 gives the code of '3'.
  if (key >= Qt::Key_0 && key <= Qt::Key_9)
    return static_cast<uint16_t>('0' + (key - Qt::Key_0));
  if (key >= Qt::Key_A && key <= Qt::Key_Z)
    return static_cast<uint16_t>('A' + (key - Qt::Key_A));
  switch (key) {
  case Qt::Key_Backspace:
    return 8;
  case Qt::Key_Tab:
  case Qt::Key_Backtab:
    return keyTab;
  case Qt::Key_Return:
  case Qt::Key_Enter:
    return 13;
  case Qt::Key_Escape:
    return 27;
  case Qt::Key_Space:
    return 32;
  case Qt::Key_PageUp:
    return keyPageUp;
  case Qt::Key_PageDown:
    return keyPageDown;
  case Qt::Key_End:
    return keyEnd;
  case Qt::Key_Home:
    return keyHome;
  case Qt::Key_Left:
    return keyLeft;
  case Qt::Key_Up:
    return keyUp;
  case Qt::Key_Right:
    return keyRight;
  case Qt::Key_Down:
    return keyDown;
  case Qt::Key_Insert:
    return 45;
  case Qt::Key_Delete:
    return 46;
  default:
    return 0;
  }
}

// Qt reports Shift+Tab as Key_Backtab, which KeyCode turns into plain keyTab. The shift bit is
// therefore set from the key as well, so that the direction is not lost.
uint32_t ShiftState(Qt::KeyboardModifiers m, int key)
{
  uint32_t s = 0;
  if ((m & Qt::ShiftModifier) || key == Qt::Key_Backtab)
    s |= ssShiftKey;
  if (m & Qt::AltModifier)
    s |= ssAltKey;
  if (m & Qt::ControlModifier)
    s |= ssCtrlKey;
  return s;
}

// The desktop's clipboard; none before the application object exists.
QClipboard* DesktopClipboard()
{
  return QGuiApplication::instance() ? QGuiApplication::clipboard() : nullptr;
}

// Puts plain text on the desktop's clipboard.
void CopyToDesktop(const std::string& text)
{
  if (QClipboard* c = DesktopClipboard())
    c->setText(QString::fromStdString(text));
}

// The desktop's clipboard as the text controls see it; plain text only.
class TQtTextClipboard : public TVantrelClipboard {
public:
  std::string GetText() override
  {
    const QClipboard* c = DesktopClipboard();
    return c ? c->text().toStdString() : std::string();
  }
  void SetText(const std::string& text) override { CopyToDesktop(text); }
};

// Owned here, while SetVantrelClipboard is given only a plain pointer; it therefore has to be
// unregistered before it is destroyed.
std::unique_ptr<TQtTextClipboard> TextClipboard;

} // namespace

void InitHtmlViewClipboard()
{
  if (!TextClipboard)
    TextClipboard = std::make_unique<TQtTextClipboard>();
  SetVantrelClipboard(TextClipboard.get());
}

void DoneHtmlViewClipboard()
{
  // A clipboard that someone else has registered in the meantime stays in place.
  if (GetVantrelClipboard() == TextClipboard.get())
    SetVantrelClipboard(nullptr);
  TextClipboard.reset();
}

TVantrelHtmlViewBase::TVantrelHtmlViewBase(QWidget* parent) : TVantrelCustomControl(parent)
{
  SetColor(QColor(255, 255, 255));
  resize(400, 300);
  setAttribute(Qt::WA_InputMethodEnabled);
  setMouseTracking(true);

  FCore = std::make_unique<TVantrelHtmlViewCore>(EngineCanvas(), this);
  TVantrelHtmlViewHost& h = FCore->Host;
  h.Invalidate = [this] { update(); };
  // The core gives device pixels; the rectangle is rounded outwards to whole widget units so that
  // no edge is missed. At scale 2, x 5 and w 10 become 2 to 8.
  h.InvalidateRect = [this](float x, float y, float w, float hh) {
    if (!testAttribute(Qt::WA_WState_Created))
      return;
    const float s = GetScale();
    const int l = static_cast<int>(std::floor(x / s)), t = static_cast<int>(std::floor(y / s));
    const int r = static_cast<int>(std::ceil((x + w) / s)), b = static_cast<int>(std::ceil((y + hh) / s));
    update(QRect(l, t, r - l, b - t));
  };
  h.SetCursor = [this](int32_t code) {
    static const Qt::CursorShape shapes[] = {Qt::ArrowCursor, Qt::PointingHandCursor, Qt::IBeamCursor, Qt::CrossCursor,
                                             Qt::SizeAllCursor};
    // Codes outside the table show the arrow.
    setCursor(shapes[code >= 0 && code <= 4 ? code : 0]);
  };
  h.BackgroundColor = [this](TVantrelWebColor& c) { GetBackgroundColor(c); };
  h.ClientWidth = [this] { return static_cast<float>(width() * GetScale()); };
  h.ClientHeight = [this] { return static_cast<float>(height() * GetScale()); };
  h.Scale = [this] { return GetScale(); };
  h.TakeFocus = [this] { setFocus(Qt::MouseFocusReason); };
  h.CopyText = CopyToDesktop;
  h.IsFocused = [this] { return hasFocus(); };
  // This function and UpdateImeWindow use FCaretTimer and FIme, which are made further down, so
  // nothing that might call them may run before that.
  h.RestartCaret = [this] {
    FCaretTimer->stop();
    FCaretTimer->start();
  };
  h.UpdateImeWindow = [this] { FIme->Update(); };
  h.TimersChanged = [this] { SyncTimers(); };

  // "auto" follows the desktop: dark when its text-field colour is dark.
  FCore->Container()->SystemPrefersDark = [] {
    const QColor c = QGuiApplication::palette().color(QPalette::Base);
    // Weighs the channels by their brightness to the eye, giving 0 for black and 1 for white;
    // below one half counts as dark.
    return (0.2126 * c.red() + 0.7152 * c.green() + 0.0722 * c.blue()) / 255.0 < 0.5;
  };

  TVantrelHtmlViewCore& core = *FCore;
  // The core's events are passed on with the view as sender. The handler is looked up at each
  // call, so it can be set or changed later.
  core.OnAnchorClick = [this](void*, TVantrelElement* e, const std::string& url) {
    if (OnAnchorClick)
      OnAnchorClick(this, e, url);
  };
  core.OnElementClick = [this](void*, TVantrelElement* e) { return OnElementClick ? OnElementClick(this, e) : false; };
  core.OnFetchUrl = [this](void*, const std::string& url, TBytes& bytes, bool& success) {
    if (OnFetchUrl)
      OnFetchUrl(this, url, bytes, success);
  };
  // Makes a forwarder from a pointer to the event member, so that the handler in it is read when
  // the event happens.
  auto notify = [this](std::function<void(TVantrelHtmlViewBase*)> TVantrelHtmlViewBase::*event) {
    return [this, event](void*) {
      if (this->*event)
        (this->*event)(this);
    };
  };
  core.OnBeforeParse = notify(&TVantrelHtmlViewBase::OnBeforeParse);
  core.OnAfterParse = notify(&TVantrelHtmlViewBase::OnAfterParse);
  core.OnBeforePaint = notify(&TVantrelHtmlViewBase::OnBeforePaint);
  core.OnAfterPaint = notify(&TVantrelHtmlViewBase::OnAfterPaint);
  core.OnScrollChanged = notify(&TVantrelHtmlViewBase::OnScrollChanged);

  FIme = std::make_unique<TVantrelImeAnchor>(
      this, [this](QRect& r) { return CaretRect(r); }, [this](const std::string& text) { FCore->CharInput(text); });

  FCaretTimer = new QTimer(this);
  FCaretTimer->setInterval(CaretInterval);
  connect(FCaretTimer, &QTimer::timeout, this, [this] { FCore->CaretBlink(); });
  FCaretTimer->start();
  // This timer and the two below are made stopped; SyncTimers starts them with the interval the
  // core asks for.
  FAutoscrollTimer = new QTimer(this);
  connect(FAutoscrollTimer, &QTimer::timeout, this, [this] { FCore->DragScrollTick(); });
  FFadeTimer = new QTimer(this);
  connect(FFadeTimer, &QTimer::timeout, this, [this] { FCore->ScrollbarFadeTick(); });
  FAnimationTimer = new QTimer(this);
  connect(FAnimationTimer, &QTimer::timeout, this, [this] { FCore->AnimationTick(); });
}

// The caret timer and the input method anchor go first, as both call into the core. Then the Host
// functions are emptied, so that the core cannot reach the widget while it is torn down. The
// canvas belongs to the base class and outlives the core.
TVantrelHtmlViewBase::~TVantrelHtmlViewBase()
{
  delete FCaretTimer;
  FCaretTimer = nullptr;
  FIme.reset();
  FCore->Host = TVantrelHtmlViewHost{};
  FCore.reset();
}

void TVantrelHtmlViewBase::SyncTimers()
{
  if (!FCore)
    return;
  auto sync = [](QTimer* t, const TVantrelViewTimer& state) {
    if (!t)
      return;
    if (!state.Enabled) {
      t->stop();
      return;
    }
    // A timer already running at the right interval is left alone, because starting it again would
    // restart its wait and frequent calls could keep it from firing.
    if (t->interval() != static_cast<int>(state.Interval) || !t->isActive())
      t->start(static_cast<int>(state.Interval));
  };
  sync(FAutoscrollTimer, FCore->AutoscrollTimer);
  sync(FFadeTimer, FCore->FadeTimer);
  sync(FAnimationTimer, FCore->AnimationTimer);
}

void TVantrelHtmlViewBase::LoadHtml(const std::string& html, const std::string& baseUrl)
{
  SyncCanvas();
  FCore->LoadHtml(html, baseUrl);
}

void TVantrelHtmlViewBase::RegisterImage(const std::string& name, TByteSpan bytes)
{
  FCore->RegisterImage(name, bytes);
}

int TVantrelHtmlViewBase::ContentHeight() const
{
  SyncCanvas();
  const float h = FCore->EnsureLayout();
  // The layout height is unzoomed, so it is scaled and rounded up: 100.2 at zoom 1.5 gives 151.
  return static_cast<int>(std::ceil(h * FCore->Zoom()));
}

int TVantrelHtmlViewBase::ContentHeightForWidth(int width) const
{
  const double z = FCore->Zoom();
  // The width is taken out of the zoom for measuring and the height put back into it: 300 at zoom
  // 1.5 is measured as 200.
  const float h = FCore->MeasureHeight(static_cast<int32_t>(std::lround(width / z)));
  return static_cast<int>(std::ceil(h * z));
}

void TVantrelHtmlViewBase::SetBorder(bool border)
{
  if (FBorder == border)
    return;
  FBorder = border;
  update();
}

void TVantrelHtmlViewBase::PaintContent(TVantrelPaintTarget& target, const QRect& deviceClip)
{
  SyncCanvas();
  TVantrelCanvas* canvas = EngineCanvas();
  canvas->SetViewportSize(target.Width, target.Height, GetScale());
  FCore->Paint(&target,
               TVantrelPosition{static_cast<float>(deviceClip.x()), static_cast<float>(deviceClip.y()),
                                static_cast<float>(deviceClip.width()), static_cast<float>(deviceClip.height())});
  // Drawn last, over the content.
  if (FBorder)
    DrawFrame(target);
}

void TVantrelHtmlViewBase::DrawFrame(TVantrelPaintTarget& target)
{
  TVantrelCanvas* canvas = EngineCanvas();
  const QColor c = palette().color(QPalette::Mid);
  // The frame is laid out in device pixels, so it stays one pixel wide at any scale. The offset of
  // 0.5 centres the line on a pixel: with a width of 200 it runs from 0.5 to 199.5 and fills
  // columns 0 and 199.
  canvas->SetScale(1);
  canvas->BeginPaint(&target);
  canvas->StrokeRect(0.5f, 0.5f, target.Width - 1.0f, target.Height - 1.0f,
                     TVantrelWebColor::Create(static_cast<uint8_t>(c.red()), static_cast<uint8_t>(c.green()),
                                              static_cast<uint8_t>(c.blue()), 255),
                     1);
  canvas->EndPaint();
}

void TVantrelHtmlViewBase::resizeEvent(QResizeEvent* event)
{
  TVantrelCustomControl::resizeEvent(event);
  FCore->Resize();
}

bool TVantrelHtmlViewBase::event(QEvent* event)
{
  // Tab goes to the document first; only when it has nowhere to move does
  // focus leave the view.
  if (event->type() == QEvent::KeyPress) {
    auto* k = static_cast<QKeyEvent*>(event);
    if (k->key() == Qt::Key_Tab || k->key() == Qt::Key_Backtab) {
      // Asked here because QWidget moves the focus on Tab in its own event handler, before
      // keyPressEvent would see the key.
      if (FCore->KeyDown(keyTab, ShiftState(k->modifiers(), k->key()), false)) {
        k->accept();
        return true;
      }
      return TVantrelCustomControl::event(event);
    }
  }
  return TVantrelCustomControl::event(event);
}

void TVantrelHtmlViewBase::keyPressEvent(QKeyEvent* event)
{
  const uint16_t key = KeyCode(event->key());
  const uint32_t shift = ShiftState(event->modifiers(), event->key());
  // Keys without a code skip this step and may still arrive as text below.
  if (key && FCore->KeyDown(key, shift, (shift & ssCtrlKey) != 0)) {
    event->accept();
    return;
  }
  const QString text = event->text();
  // Keeps out control characters, such as the carriage return that comes with Enter, and text
  // typed with Ctrl held.
  if (!text.isEmpty() && text.at(0).unicode() >= 0x20 && text.at(0).unicode() != 0x7f &&
      !(event->modifiers() & Qt::ControlModifier) && FCore->CharInput(text.toStdString())) {
    event->accept();
    return;
  }
  // Left unaccepted, so that the key can go on to the parent widget.
  event->ignore();
  TVantrelCustomControl::keyPressEvent(event);
}

void TVantrelHtmlViewBase::inputMethodEvent(QInputMethodEvent* event)
{
  // A composition that starts or goes on keeps its window at the caret.
  if (!event->preeditString().isEmpty())
    FIme->Update();
  if (!event->commitString().isEmpty())
    FIme->Commit()(event->commitString().toStdString());
  event->accept();
}

bool TVantrelHtmlViewBase::CaretRect(QRect& rect)
{
  int32_t l = 0, t = 0, r = 0, b = 0;
  if (!FCore || !FCore->CaretRect(l, t, r, b))
    return false;
  // The core answers in device pixels.
  const float s = GetScale();
  // A QRect made from two points includes the second one, hence the -1. At scale 2 a caret from 20
  // to 22 becomes left 10 and right 10, one unit wide.
  rect = QRect(QPoint(static_cast<int>(std::lround(l / s)), static_cast<int>(std::lround(t / s))),
               QPoint(static_cast<int>(std::lround(r / s)) - 1, static_cast<int>(std::lround(b / s)) - 1));
  return true;
}

QVariant TVantrelHtmlViewBase::inputMethodQuery(Qt::InputMethodQuery query) const
{
  if (query == Qt::ImCursorRectangle) {
    QRect r;
    // Without a caret the input method gets an empty rectangle.
    if (FIme && FIme->CaretRectangle(r))
      return r;
    return QRect();
  }
  if (query == Qt::ImEnabled)
    return true;
  return TVantrelCustomControl::inputMethodQuery(query);
}

// Counts presses that follow each other closely in time and place with the left button: 1, 2, 3,
// 4, then 1 again. The time runs from the latest press, not the first of the series.
void TVantrelHtmlViewBase::Press(QMouseEvent* event)
{
  const QPoint pos = event->position().toPoint();
  const int distance = QGuiApplication::styleHints()->startDragDistance();
  if (FLastPress.isValid() && FLastPress.elapsed() <= QGuiApplication::styleHints()->mouseDoubleClickInterval() &&
      (pos - FLastPressPos).manhattanLength() <= distance && event->button() == Qt::LeftButton)
    FClicks = FClicks >= 4 ? 1 : FClicks + 1;
  else
    FClicks = 1;
  FLastPress.start();
  FLastPressPos = pos;
  FLastPressStamp = event->timestamp();
  // The second press is a double click; when clicks trigger on mouse down, the third and fourth
  // are reported as one too.
  const bool isDouble = FClicks == 2 || (ClickTrigger() == pctMouseDown && FClicks >= 3);
  const float s = GetScale();
  FCore->MouseDown(event->button() == Qt::LeftButton, isDouble, static_cast<float>(event->position().x() * s),
                   static_cast<float>(event->position().y() * s), FClicks);
  if (FIme)
    FIme->Update();
}

void TVantrelHtmlViewBase::mousePressEvent(QMouseEvent* event)
{
  TVantrelCustomControl::mousePressEvent(event);
  Press(event);
}

void TVantrelHtmlViewBase::mouseDoubleClickEvent(QMouseEvent* event)
{
  // The window system sends the second press of a double click and then
  // this event with the press's time stamp: that press is counted already.
  // A lone double-click event (a test driver's) counts as the press. Qt's
  // default would pass it on to mousePressEvent and count it once more.
  event->accept();
  // A stamp of 0 is taken as no stamp, so such an event always counts as a press.
  if (FLastPressStamp != 0 && event->timestamp() == FLastPressStamp)
    return;
  Press(event);
}

void TVantrelHtmlViewBase::mouseMoveEvent(QMouseEvent* event)
{
  TVantrelCustomControl::mouseMoveEvent(event);
  const float s = GetScale();
  FCore->MouseMove(static_cast<float>(event->position().x() * s), static_cast<float>(event->position().y() * s));
}

void TVantrelHtmlViewBase::mouseReleaseEvent(QMouseEvent* event)
{
  TVantrelCustomControl::mouseReleaseEvent(event);
  const float s = GetScale();
  FCore->MouseUp(event->button() == Qt::LeftButton, static_cast<float>(event->position().x() * s),
                 static_cast<float>(event->position().y() * s));
}

void TVantrelHtmlViewBase::wheelEvent(QWheelEvent* event)
{
  const int delta = event->angleDelta().y();
  const QPoint pos = event->position().toPoint();
  // The handler is asked first, with the position in widget units, and can keep the wheel from the
  // core by returning true.
  if (OnMouseWheel && OnMouseWheel(this, delta, event->modifiers(), pos)) {
    event->accept();
    return;
  }
  const float s = GetScale();
  // A purely horizontal turn has a delta of 0 here and is ignored, as is one the core does not
  // use, so that a parent may scroll instead.
  if (delta != 0 && FCore->MouseWheel(delta, (event->modifiers() & Qt::ControlModifier) != 0,
                                      static_cast<float>(pos.x() * s), static_cast<float>(pos.y() * s)))
    event->accept();
  else
    event->ignore();
}

void TVantrelHtmlViewBase::showEvent(QShowEvent* event)
{
  TVantrelCustomControl::showEvent(event);
  FCore->ResumeAnimations();
}

void TVantrelHtmlViewBase::hideEvent(QHideEvent* event)
{
  TVantrelCustomControl::hideEvent(event);
  // Animations rest while the view is hidden; showEvent resumes them.
  FCore->PauseAnimations();
}

void TVantrelHtmlViewBase::SyncCanvas() const
{
  // Handing over the canvas only when it differs makes this cheap to call before each use.
  if (FCore && FCore->Canvas() != EngineCanvas())
    FCore->SetCanvas(EngineCanvas());
}

// Leaves the core without a canvas; the next SyncCanvas gives it the new one.
void TVantrelHtmlViewBase::CanvasReleasing()
{
  // What was made on the old canvas goes before it does.
  if (FCore)
    FCore->SetCanvas(nullptr);
}

void TVantrelHtmlViewBase::DoMouseLeave()
{
  if (FCore)
    FCore->MouseLeave();
}

QStringList TVantrelHtmlView::Lines() const
{
  QStringList out;
  for (const std::string& l : Core()->Lines())
    out << QString::fromStdString(l);
  return out;
}

void TVantrelHtmlView::SetLines(const QStringList& lines)
{
  std::vector<std::string> v;
  v.reserve(static_cast<size_t>(lines.size()));
  for (const QString& l : lines)
    v.push_back(l.toStdString());
  Core()->SetLines(v);
}
