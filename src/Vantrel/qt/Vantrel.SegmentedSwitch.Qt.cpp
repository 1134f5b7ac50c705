/*
 * Draws a row of text segments of which one can be selected, and changes the selection by mouse,
 * keyboard or a linked action. Input ends in SelectIndex, which stores the index and then notifies
 * the callback and the action; SetItemIndex stores it without notifying them. Fonts and segment
 * positions are made lazily: setters and events mark them stale, and UpdateLayout rebuilds them
 * before painting, hit testing or a size hint. The layout is kept in device pixels, while Qt's
 * sizes and mouse positions are logical and are converted with GetScale.
 */
#include "Vantrel/qt/Vantrel.SegmentedSwitch.Qt.h"

#include "Vantrel/base/Vantrel.FontDescription.h"
#include "Vantrel/base/Vantrel.Unicode.h"
#include "Vantrel/canvas/Vantrel.Canvas.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QAction>
#include <QFocusEvent>
#include <QFontInfo>
#include <QKeyEvent>
#include <QMouseEvent>

#include <algorithm>
#include <cmath>

namespace {

const char* const Ellipsis = "\xE2\x80\xA6";

// Screen readers hear a group whose value is the selected text.
class TSwitchAccessible : public QAccessibleWidget {
public:
  explicit TSwitchAccessible(TVantrelSegmentedSwitch* w) : QAccessibleWidget(w, QAccessible::Grouping) {}
  QString text(QAccessible::Text t) const override
  {
    auto* w = static_cast<TVantrelSegmentedSwitch*>(widget());
    if (t == QAccessible::Value) {
      const int32_t i = w->ItemIndex();
      // The index may lie past the end of the list, which reads as no value.
      return i >= 0 && i < int32_t(w->Items().size()) ? QString::fromStdString(w->Items()[size_t(i)]) : QString();
    }
    return QAccessibleWidget::text(t);
  }
};

QAccessibleInterface* SwitchAccessibleFactory(const QString& className, QObject* object)
{
  // Qt tries the installed factories in turn, so null for another class leaves the object to the
  // next one.
  if (className == QLatin1String("TVantrelSegmentedSwitch") && object && object->isWidgetType())
    return new TSwitchAccessible(static_cast<TVantrelSegmentedSwitch*>(object));
  return nullptr;
}

TVantrelWebColor ToWeb(const QColor& c)
{
  return TVantrelWebColor::Create(uint8_t(c.red()), uint8_t(c.green()), uint8_t(c.blue()), 255);
}

} // namespace

TVantrelSegmentedSwitch::TVantrelSegmentedSwitch(QWidget* parent) : TVantrelCustomControl(parent)
{
  // The static local installs the factory once for the process, however many switches are created.
  static const bool factory = (QAccessible::installFactory(&SwitchAccessibleFactory), true);
  (void)factory;
  SetTabStop(true);
  // Without tracking, Qt reports moves only while a button is held, and the hover highlight would
  // not follow the pointer.
  setMouseTracking(true);
  resize(160, 28);
}

TVantrelSegmentedSwitch::~TVantrelSegmentedSwitch()
{
  ReleaseFonts();
}

void TVantrelSegmentedSwitch::SetItems(std::vector<std::string> items)
{
  FItems = std::move(items);
  // Only the hover index is reset. The selected index stays even when the new list is shorter, so
  // its users check it against the list first.
  if (!ValidIndex(FHotIndex))
    FHotIndex = -1;
  UpdateAccessibleValue();
  Relayout();
}

void TVantrelSegmentedSwitch::SetItemIndex(int32_t value)
{
  // Negative values all mean "nothing selected" and are stored as -1, so going from -1 to -5
  // counts as no change. The upper end is not checked here, which lets an index be set before its
  // items.
  if (value < 0)
    value = -1;
  if (value == FItemIndex)
    return;
  FItemIndex = value;
  UpdateAccessibleValue();
  update();
}

void TVantrelSegmentedSwitch::SetAction(QAction* action)
{
  // The old action's connections go first, or it would keep moving the selection after being
  // replaced.
  if (FAction)
    disconnect(FAction, nullptr, this, nullptr);
  FAction = action;
  if (!action)
    return;
  connect(action, &QAction::toggled, this, [this](bool checked) {
    // Change toggles the action itself; the flag keeps those signals from altering the selection
    // halfway through.
    if (!FChanging)
      SetItemIndex(checked ? 1 : 0);
  });
  // The action is not owned, so the pointer is cleared when its owner deletes it.
  connect(action, &QObject::destroyed, this, [this] { FAction = nullptr; });
  if (action->isCheckable())
    SetItemIndex(action->isChecked() ? 1 : 0);
}

void TVantrelSegmentedSwitch::SelectIndex(int32_t index)
{
  // An index of -1 from a click outside the segments ends here, as does choosing the selected item
  // again, so neither notifies anyone.
  if (!ValidIndex(index) || index == FItemIndex)
    return;
  SetItemIndex(index);
  Change();
}

void TVantrelSegmentedSwitch::Change()
{
  if (OnChange)
    OnChange(*this);
  // Set after OnChange has run, so the action follows the index as the handler left it. With item
  // 1 selected, a checkable action is first unchecked and then triggered to checked; the flag
  // hides the intermediate state from the toggled handler.
  FChanging = true;
  if (FAction) {
    // Triggering toggles a checkable action: set it so that it ends as
    // "item 1 selected".
    if (FAction->isCheckable())
      FAction->setChecked(FItemIndex != 1);
    FAction->trigger();
  }
  FChanging = false;
}

void TVantrelSegmentedSwitch::UpdateAccessibleValue()
{
  if (!QAccessible::isActive())
    return;
  QAccessibleValueChangeEvent event(this, ValidIndex(FItemIndex) ? QString::fromStdString(FItems[size_t(FItemIndex)])
                                                                 : QString());
  QAccessible::updateAccessibility(&event);
}

void TVantrelSegmentedSwitch::Relayout()
{
  // Nothing is measured here. updateGeometry makes the parent layout ask for sizeHint again, and
  // that call or the next paint rebuilds the positions.
  FLayoutValid = false;
  updateGeometry();
  update();
}

int32_t TVantrelSegmentedSwitch::ClientWidth() const
{
  return int32_t(std::lround(width() * GetScale()));
}
int32_t TVantrelSegmentedSwitch::ClientHeight() const
{
  return int32_t(std::lround(height() * GetScale()));
}

void TVantrelSegmentedSwitch::ReleaseFonts()
{
  // Fonts are handles of the engine canvas and go back to it. Without a canvas the handles are
  // simply forgotten; zeroing them makes EnsureFonts create new ones.
  if (TVantrelCanvas* c = EngineCanvas()) {
    if (FRegularFont)
      c->ReleaseFont(FRegularFont);
    if (FBoldFont)
      c->ReleaseFont(FBoldFont);
  }
  FRegularFont = FBoldFont = 0;
  FLayoutValid = false;
}

void TVantrelSegmentedSwitch::EnsureFonts()
{
  const float s = GetScale();
  // Only the scale is compared, so a change of font family or size must call ReleaseFonts to take
  // effect.
  if (FRegularFont && FBoldFont && std::fabs(s - FFontScale) <= 0.01f)
    return;
  ReleaseFonts();
  TVantrelCanvas* c = EngineCanvas();
  if (!c)
    return;
  TVantrelFontDescription desc;
  TVantrelFontDescription::Init(desc);
  const QString family = font().family();
  desc.Family = family.isEmpty() || family == QLatin1String("default")
                    ? std::string("system-ui,sans-serif")
                    : "\"" + family.toStdString() + "\",system-ui,sans-serif";
  const int px = QFontInfo(font()).pixelSize();
  // QFontInfo gives a pixel size even for a font set in points; multiplied by the scale it becomes
  // device pixels, for example 13 at 1.5 gives 19.5.
  desc.Size = px != 0 ? std::fabs(float(px)) * s : 12 * s;
  desc.Weight = 400;
  FRegularFont = c->CreateFont(desc, FFontMetrics);
  desc.Weight = 600;
  TVantrelFontMetrics bold;
  FBoldFont = c->CreateFont(desc, bold);
  FFontScale = s;
  FLayoutValid = false;
}

// Finds the longest prefix that fits together with the ellipsis by binary search over whole
// grapheme clusters, so that a combined character is not cut apart. Widths are taken in the bold
// font, as in UpdateLayout.
std::string TVantrelSegmentedSwitch::TruncateWithEllipsis(const std::string& text, float maxWidth)
{
  TVantrelCanvas* c = EngineCanvas();
  if (!c)
    return {};
  std::vector<int32_t> ends;                            // byte length after each cluster
  for (int32_t pos = 1; pos <= int32_t(text.size());) { // 1-based positions
    const int32_t next = NextGraphemeBoundary(text, pos);
    // A boundary that does not advance would loop forever.
    if (next <= pos)
      break;
    ends.push_back(next - 1);
    pos = next;
  }
  auto candidate = [&](int32_t k) {
    std::string prefix = text.substr(0, size_t(ends[size_t(k - 1)]));
    // Blanks before the cut are dropped, so "ab cd" cut after three clusters gives "ab…" without a
    // gap.
    while (!prefix.empty() && (prefix.back() == ' ' || prefix.back() == '\t'))
      prefix.pop_back();
    return prefix + Ellipsis;
  };
  // The caller has found the full text too wide, so the search stops one cluster short of it: five
  // clusters try 1 to 4. With a single cluster the loop is skipped.
  int32_t lo = 1, hi = int32_t(ends.size()) - 1, best = 0;
  while (lo <= hi) {
    const int32_t mid = (lo + hi) / 2;
    if (c->TextWidth(candidate(mid), FBoldFont) <= maxWidth) {
      best = mid;
      lo = mid + 1;
    } else
      hi = mid - 1;
  }
  if (best > 0)
    return candidate(best);
  // When no prefix fits, the ellipsis stands alone, or the text becomes empty and PaintContent
  // skips it.
  return c->TextWidth(Ellipsis, FBoldFont) <= maxWidth ? std::string(Ellipsis) : std::string();
}

void TVantrelSegmentedSwitch::UpdateLayout()
{
  // This must come before the validity test, because a changed scale makes new fonts and thereby
  // invalidates the layout.
  EnsureFonts();
  const int32_t w = ClientWidth();
  if (FLayoutValid && FLayoutWidth == w)
    return;
  TVantrelCanvas* c = EngineCanvas();
  const float s = GetScale();
  const int32_t n = int32_t(FItems.size());
  FTextWidths.assign(size_t(n), 0);
  FDisplayTexts = FItems;
  FTruncated.assign(size_t(n), false);
  FSegLeft.assign(size_t(n), 0);
  FSegRight.assign(size_t(n), 0);
  float total = 0;
  for (int32_t i = 0; i < n; ++i) {
    // Every item is measured in bold, the selected style, so segments keep their size when the
    // selection moves.
    FTextWidths[size_t(i)] = c ? int32_t(std::ceil(c->TextWidth(FItems[size_t(i)], FBoldFont))) : 0;
    total += float(FTextWidths[size_t(i)]);
  }
  FLayoutWidth = w;
  FLayoutValid = true;
  const float natural = 24 * s * float(n) + total;
  // At scale 1, texts of 40 and 60 need 100 plus 48 padding, 4 margin and 2 gap, so 154.
  // Subtracting 0.01 keeps a tiny float error from rounding up to 155.
  FPreferredWidthPx = int32_t(std::ceil(natural + 4 * s + (n >= 2 ? 2 * s * float(n - 1) : 0) - 0.01f));
  if (n == 0)
    return;
  // What remains after the outer margins and gaps. Surplus is shared equally as extra width; a
  // shortage first shrinks the padding from 12 towards 4 logical pixels, and only then are texts
  // cut.
  const float available = float(w) - 4 * s - float(2 * n - 2) * s;
  float padding = 12 * s, extra = 0, cap = 0;
  bool squeeze = false;
  if (natural > available) {
    padding = (available - total) / float(2 * n);
    if (padding < 4 * s) {
      padding = 4 * s;
      squeeze = true;
      std::vector<int32_t> sorted = FTextWidths;
      std::sort(sorted.rbegin(), sorted.rend());
      const float room = std::max(0.0f, available - 2 * float(n) * padding);
      float widest = 0, ck = 0;
      // Lowers the widest texts to one common cap and leaves narrower ones whole. For 40 and 60 in
      // a width of 110 at scale 1, room is 88; the first pass gives 88 - 40 = 48, which is at
      // least 40, so only the 60 is cut, to 48.
      for (int32_t k = 1; k <= n; ++k) {
        widest += float(sorted[size_t(k - 1)]);
        ck = (room - (total - widest)) / float(k);
        if (k == n || ck >= float(sorted[size_t(k)]))
          break;
      }
      cap = std::max(0.0f, ck);
    }
  } else
    extra = (available - natural) / float(n);
  float x = 2 * s;
  for (int32_t i = 0; i < n; ++i) {
    float segment;
    if (!squeeze || float(FTextWidths[size_t(i)]) <= cap + 0.01f)
      segment = extra + 2 * padding + float(FTextWidths[size_t(i)]);
    else {
      FTruncated[size_t(i)] = true;
      FDisplayTexts[size_t(i)] = TruncateWithEllipsis(FItems[size_t(i)], cap);
      // The segment takes the full cap even if the shortened text is narrower, so the row still
      // fills the width.
      segment = 2 * padding + cap;
    }
    FSegLeft[size_t(i)] = x;
    FSegRight[size_t(i)] = x + segment;
    x += segment + 2 * s;
  }
  // Positions are computed left to right and then mirrored, which puts item 0 at the right: 2 to
  // 50 in a width of 110 becomes 60 to 108.
  if (layoutDirection() == Qt::RightToLeft)
    for (int32_t i = 0; i < n; ++i) {
      const float left = FSegLeft[size_t(i)];
      FSegLeft[size_t(i)] = float(w) - FSegRight[size_t(i)];
      FSegRight[size_t(i)] = float(w) - left;
    }
}

QRectF TVantrelSegmentedSwitch::SegmentRect(int32_t index) const
{
  const float s = GetScale();
  const float left = FSegLeft[size_t(index)], right = FSegRight[size_t(index)];
  return QRectF(left, 2 * s, right - left, float(ClientHeight()) - 4 * s);
}

// Wider than the drawn segment: gaps are split between neighbours, and the end segments reach the
// control's edges, so no dead strips remain. It reads the stored positions, so UpdateLayout must
// have run.
QRect TVantrelSegmentedSwitch::HitRect(int32_t index) const
{
  const int32_t n = int32_t(FSegLeft.size());
  if (index < 0 || index >= n)
    return QRect();
  const bool rtl = layoutDirection() == Qt::RightToLeft;
  const int32_t before = rtl ? index + 1 : index - 1, after = rtl ? index - 1 : index + 1;
  const float l = FSegLeft[size_t(index)], r = FSegRight[size_t(index)];
  const float left = before >= 0 && before < n ? (FSegRight[size_t(before)] + l) / 2 : 0;
  const float right = after >= 0 && after < n ? (r + FSegLeft[size_t(after)]) / 2 : float(ClientWidth());
  const int32_t x0 = int32_t(std::lround(left)), x1 = int32_t(std::lround(right));
  return QRect(x0, 0, x1 - x0, ClientHeight());
}

int32_t TVantrelSegmentedSwitch::IndexAt(int32_t x, int32_t y)
{
  UpdateLayout();
  if (y < 0 || y >= ClientHeight())
    return -1;
  for (int32_t i = 0; i < int32_t(FItems.size()); ++i) {
    const QRect r = HitRect(i);
    // QRect::right() is left + width - 1, so the exclusive end is computed by hand; adjoining
    // rectangles then share no pixel.
    if (x >= r.left() && x < r.left() + r.width())
      return i;
  }
  return -1;
}

QSize TVantrelSegmentedSwitch::sizeHint() const
{
  // The layout is a cache filled on demand, hence the cast. It also loads the font metrics that
  // the height below needs.
  auto* self = const_cast<TVantrelSegmentedSwitch*>(this);
  self->UpdateLayout();
  const float s = GetScale();
  const float h = std::ceil(12 * s + FFontMetrics.Height - 0.01f);
  return QSize(int(std::ceil(float(FPreferredWidthPx) / s)), int(std::ceil(h / s)));
}

void TVantrelSegmentedSwitch::GetColors(TVantrelSwitchColors& colors) const
{
  TVantrelWebColor back;
  GetBackgroundColor(back);
  // Light or dark is judged from the background behind the control, not from a global theme
  // setting.
  const bool dark = TVantrelWebColor::RelativeLuminance(back) < 0.5f;
  const TVantrelWebColor fore = ToWeb(palette().color(QPalette::ButtonText));
  colors.Text = colors.SelectedText = fore;
  colors.Track = TVantrelWebColor::Lerp(back, fore, 0.12f);
  colors.Thumb = dark ? TVantrelWebColor::Lerp(back, fore, 0.35f) : TVantrelWebColor::White();
  colors.Shadow = dark ? TVantrelWebColor::Transparent() : TVantrelWebColor::Create(0, 0, 0, 36);
  colors.Focus = ToWeb(palette().color(QPalette::Highlight));
}

void TVantrelSegmentedSwitch::PaintContent(TVantrelPaintTarget& target, const QRect&)
{
  TVantrelCanvas* c = EngineCanvas();
  UpdateLayout();
  TVantrelSwitchColors colors;
  GetColors(colors);
  const float s = GetScale(), f = 1.5f * s;
  const float w = float(target.Width), h = float(target.Height);
  c->SetViewportSize(target.Width, target.Height, s);
  // Segment positions and font sizes already include the scale, so the canvas must not apply it
  // again.
  c->SetScale(1);
  c->BeginPaint(&target);
  float d = c->GetDeviceScale(&target);
  // Written as a negation so that NaN also falls back to 1.
  if (!(d > 0))
    d = 1;
  // Rounds to whole device pixels for sharp edges: with d = 2, 10.3 becomes 10.5.
  auto snap = [d](float v) { return std::round(v * d) / d; };
  TVantrelWebColor back;
  GetBackgroundColor(back);
  c->FillRect(0, 0, w, h, back);
  const bool enabled = isEnabled();
  // Pushed after the background fill, so only the switch itself fades; the matching pop comes
  // before EndPaint.
  if (!enabled)
    c->PushOpacity(0.5f);
  const bool ring = hasFocus() && FShowFocus;
  // With nothing selected there is no thumb to carry the focus ring, so it surrounds the whole
  // track. The ring is a filled shape covered by a smaller one, whose corner radius shrinks by the
  // same f to keep the ring even.
  if (ring && !ValidIndex(FItemIndex)) {
    c->FillRoundRectUniform(0, 0, w, h, 8 * s, colors.Focus);
    c->FillRoundRectUniform(f, f, w - 2 * f, h - 2 * f, 8 * s - f, colors.Track);
  } else
    c->FillRoundRectUniform(0, 0, w, h, 8 * s, colors.Track);
  auto snapped = [&](int32_t i) {
    // Edges are snapped rather than the width, so both sides land on device pixels.
    const QRectF r = SegmentRect(i);
    const float x0 = snap(float(r.left())), y0 = snap(float(r.top()));
    return QRectF(x0, y0, snap(float(r.right())) - x0, snap(float(r.bottom())) - y0);
  };
  if (enabled && ValidIndex(FHotIndex) && FHotIndex != FItemIndex) {
    const QRectF r = snapped(FHotIndex);
    c->FillRoundRectUniform(float(r.x()), float(r.y()), float(r.width()), float(r.height()), 6 * s,
                            TVantrelWebColor::WithAlpha(colors.Text, 20));
  }
  if (ValidIndex(FItemIndex)) {
    const QRectF r = snapped(FItemIndex);
    const float x = float(r.x()), y = float(r.y()), rw = float(r.width()), rh = float(r.height());
    if (ring)
      c->FillRoundRectUniform(x - f, y - f, rw + 2 * f, rh + 2 * f, f + 6 * s, colors.Focus);
    else if (colors.Shadow.a) {
      // Two layers imitate a soft shadow: a wider one at half the alpha, then a tighter one
      // shifted down. Both stay within the margin of two logical pixels around the thumb.
      c->FillRoundRectUniform(x - s, y, rw + 2 * s, rh + 2 * s, 7 * s,
                              TVantrelWebColor::WithAlpha(colors.Shadow, uint8_t(colors.Shadow.a / 2)));
      c->FillRoundRectUniform(x, y + s, rw, rh, 6 * s, colors.Shadow);
    }
    c->FillRoundRectUniform(x, y, rw, rh, 6 * s, colors.Thumb);
  }
  const float textY = snap((h - FFontMetrics.Height) / 2);
  for (int32_t i = 0; i < int32_t(FDisplayTexts.size()); ++i) {
    const std::string& text = FDisplayTexts[size_t(i)];
    if (text.empty())
      continue;
    const bool selected = i == FItemIndex;
    const uint64_t font = selected ? FBoldFont : FRegularFont;
    // Measured in the font actually drawn, so regular text is centred in the space reserved for
    // bold.
    const float tw = c->TextWidth(text, font);
    const float x = snap((FSegLeft[size_t(i)] + FSegRight[size_t(i)] - tw) / 2);
    c->DrawText(text, font, selected ? colors.SelectedText : colors.Text, x, textY, tw + 1, FFontMetrics.Height);
  }
  if (!enabled)
    c->PopOpacity();
  c->EndPaint();
}

void TVantrelSegmentedSwitch::DoMouseLeave()
{
  if (FHotIndex != -1) {
    FHotIndex = -1;
    update();
  }
}

void TVantrelSegmentedSwitch::mouseMoveEvent(QMouseEvent* event)
{
  const float s = GetScale();
  const int32_t hot = IndexAt(int32_t(event->position().x() * s), int32_t(event->position().y() * s));
  if (hot != FHotIndex) {
    FHotIndex = hot;
    update();
  }
  TVantrelCustomControl::mouseMoveEvent(event);
}

void TVantrelSegmentedSwitch::mousePressEvent(QMouseEvent* event)
{
  if (event->button() != Qt::LeftButton) {
    TVantrelCustomControl::mousePressEvent(event);
    return;
  }
  // A click hides the ring even when the switch already has the focus and no focus event follows.
  if (FShowFocus) {
    FShowFocus = false;
    update();
  }
  if (!hasFocus() && focusPolicy() != Qt::NoFocus)
    setFocus(Qt::MouseFocusReason);
  const float s = GetScale();
  SelectIndex(IndexAt(int32_t(event->position().x() * s), int32_t(event->position().y() * s)));
}

void TVantrelSegmentedSwitch::focusInEvent(QFocusEvent* event)
{
  TVantrelCustomControl::focusInEvent(event);
  // A ring only when the keyboard brought the focus.
  const Qt::FocusReason r = event->reason();
  FShowFocus = r == Qt::TabFocusReason || r == Qt::BacktabFocusReason || r == Qt::ShortcutFocusReason;
  update();
}

void TVantrelSegmentedSwitch::focusOutEvent(QFocusEvent* event)
{
  TVantrelCustomControl::focusOutEvent(event);
  FShowFocus = false;
  update();
}

void TVantrelSegmentedSwitch::keyPressEvent(QKeyEvent* event)
{
  const int32_t n = int32_t(FItems.size());
  // Modified keys are left to shortcuts. The empty list must also leave here, since std::clamp
  // below needs 0 <= n - 1.
  if ((event->modifiers() & (Qt::AltModifier | Qt::ControlModifier | Qt::MetaModifier)) || n == 0) {
    TVantrelCustomControl::keyPressEvent(event);
    return;
  }
  const bool rtl = layoutDirection() == Qt::RightToLeft;
  const int32_t key = event->key();
  int32_t target;
  const bool valid = ValidIndex(FItemIndex);
  switch (key) {
  case Qt::Key_Home:
    target = 0;
    break;
  case Qt::Key_End:
    target = n - 1;
    break;
  case Qt::Key_Left:
    // Left and Right follow the screen and so swap in right-to-left layouts; Up and Down follow
    // the item order.
    target = valid ? FItemIndex + (rtl ? 1 : -1) : 0;
    break;
  case Qt::Key_Right:
    target = valid ? FItemIndex + (rtl ? -1 : 1) : 0;
    break;
  case Qt::Key_Up:
    target = valid ? FItemIndex - 1 : 0;
    break;
  case Qt::Key_Down:
    target = valid ? FItemIndex + 1 : 0;
    break;
  case Qt::Key_Space:
    // Space picks the first item only while nothing is selected; otherwise the base class gets the
    // key.
    if (valid) {
      TVantrelCustomControl::keyPressEvent(event);
      return;
    }
    target = 0;
    break;
  default:
    TVantrelCustomControl::keyPressEvent(event);
    return;
  }
  // The ends do not wrap: Right on the last item gives the same index, so nobody is notified, yet
  // the key is consumed and the ring appears.
  target = std::clamp(target, 0, n - 1);
  event->accept();
  FShowFocus = true;
  update();
  SelectIndex(target);
}

void TVantrelSegmentedSwitch::changeEvent(QEvent* event)
{
  TVantrelCustomControl::changeEvent(event);
  switch (event->type()) {
  case QEvent::EnabledChange:
    // A disabled widget gets no mouse moves, so an old highlight could otherwise reappear on
    // enabling.
    FHotIndex = -1;
    update();
    break;
  case QEvent::FontChange:
    ReleaseFonts();
    Relayout();
    break;
  case QEvent::LayoutDirectionChange:
    // Mirroring moves segments but leaves the preferred width alone, so no updateGeometry is
    // needed.
    FLayoutValid = false;
    update();
    break;
  default:
    break;
  }
}

void TVantrelSegmentedSwitch::resizeEvent(QResizeEvent* event)
{
  TVantrelCustomControl::resizeEvent(event);
  // UpdateLayout notices the new width itself, so a repaint is enough.
  update();
}
