/*
 * Turns a Qt widgets application dark by replacing its style, its palette and, on X11, the theme
 * hint on its windows. ApplyDarkMode drives it: it fixes the shared colour table first, installs
 * the proxy style and the palette, then watches application events so that windows shown later get
 * the hint too. The style's draw methods paint the elements they handle and return, while the rest
 * falls through to the wrapped style. Their shades come from the table through DarkColor, mostly
 * scaled from entry 15, and from a few fixed greys. The table is built once and must be built
 * before the application palette changes.
 */
#include "DarkMode/DarkMode.Qt.h"

#include "Base/Base.MainThread.h"
#include "Base/Base.Resources.h"

#include <QApplication>
#include <QEvent>
#include <QGroupBox>
#include <QLinearGradient>
#include <QListWidget>
#include <QMenu>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QSizeGrip>
#include <QStatusBar>
#include <QStyleFactory>
#include <QStyleOption>
#include <QTextEdit>
#include <QToolButton>
#include <QWidget>
#include <QWindow>
#include <QtGui/qguiapplication_platform.h>

#include <xcb/xcb.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

// Puts v into all three colour bytes, so Grey(53) is 0x353535. v must stay within 0 to 255, or it
// would spill into the neighbouring byte.
constexpr uint32_t Grey(uint32_t v)
{
  return v | (v << 8) | (v << 16);
}
constexpr uint32_t Rgb(uint32_t r, uint32_t g, uint32_t b)
{
  return r | (g << 8) | (b << 16);
}
uint32_t ToRef(const QColor& c)
{
  return Rgb(c.red(), c.green(), c.blue());
}

// The position in the list is the index that DarkColor takes, so entries can't be moved or
// dropped. Counted from 0, the blue sits at 2, 13 and 29, and the two system colours at 27 and 28.
// Entry 15, grey 53, is the shade from which L and D derive theirs.
TDarkPalette BuildDarkPalette()
{
  // The two caption gradients keep the platform's own values.
  const QPalette system = QGuiApplication::palette();
  const uint32_t active = ToRef(system.color(QPalette::Active, QPalette::Highlight));
  const uint32_t inactive = ToRef(system.color(QPalette::Inactive, QPalette::Window));
  const uint32_t blue = Rgb(42, 130, 218);
  return {Grey(53),  Grey(53),  blue,      Grey(53),  Grey(42), Grey(42), Grey(20),  Grey(255),
          Grey(255), Grey(255), Grey(53),  Grey(53),  Grey(53), blue,     Grey(255), Grey(53),
          Grey(35),  Grey(160), Grey(255), Grey(255), Grey(66), Grey(20), Grey(40),  Grey(53),
          Grey(255), 0,         Grey(66),  active,    inactive, blue,     Grey(42),  Grey(53)};
}

QColor G(int v)
{
  return QColor(v, v, v);
}

// All three parts run from 0 to 1; H is a fraction of the full colour circle, not degrees.
struct THsv {
  double H, S, V;
};

// The largest channel picks the sector of the circle and the other two give the position in it.
// The blue 42, 130, 218 has d = 176/255, so h = (42 - 130)/176 + 4 = 3.5, stored as 3.5/6 = 0.583,
// with S = 176/218 = 0.807. Greys have d = 0 and keep hue and saturation 0, which also avoids
// dividing by zero.
THsv ToHsv(const QColor& c)
{
  const double r = c.red() / 255.0, g = c.green() / 255.0, b = c.blue() / 255.0;
  const double mx = std::max({r, g, b}), mn = std::min({r, g, b}), d = mx - mn;
  double h = 0;
  if (d > 0) {
    if (mx == r)
      h = std::fmod((g - b) / d, 6.0);
    else if (mx == g)
      h = (b - r) / d + 2;
    else
      h = (r - g) / d + 4;
    h /= 6;
    // fmod keeps the sign, so a red with more blue than green comes out negative here and is moved
    // up by one full turn.
    if (h < 0)
      h += 1;
  }
  return {h, mx > 0 ? d / mx : 0, mx};
}

// The inverse of ToHsv. For the blue above, h6 = 3.5 gives sector 3 and f = 0.5, so red is p = 42,
// green is q = 218 * (1 - 0.807 * 0.5) = 130 and blue is V = 218. Sector 0 is covered by the
// starting values of r, g and b.
QColor FromHsv(const THsv& x)
{
  const double h6 = x.H * 6;
  // The remainder brings a hue of exactly 1 back to sector 0.
  const int i = static_cast<int>(std::floor(h6)) % 6;
  const double f = h6 - std::floor(h6);
  const double p = x.V * (1 - x.S), q = x.V * (1 - x.S * f), t = x.V * (1 - x.S * (1 - f));
  double r = x.V, g = t, b = p;
  switch (i) {
  case 1:
    r = q, g = x.V, b = p;
    break;
  case 2:
    r = p, g = x.V, b = t;
    break;
  case 3:
    r = p, g = q, b = x.V;
    break;
  case 4:
    r = t, g = p, b = x.V;
    break;
  case 5:
    r = x.V, g = p, b = q;
    break;
  default:
    break;
  }
  auto ch = [](double v) { return std::min(255, static_cast<int>(std::lround(v * 255))); };
  return QColor(ch(r), ch(g), ch(b));
}

QColor Base()
{
  return DarkColor(15);
}
// Percent of the base brightness: with base grey 53, L(116) is 61.48, rounded to 61. D divides
// instead, so D(140) is 53 / 1.4, rounded to 38.
QColor L(int percent)
{
  return LightenColor(Base(), percent);
}
QColor D(int percent)
{
  return DarkenColor(Base(), percent);
}

// A QRect built from two points includes both of them, so callers pass r.right() and r.bottom()
// without adding 1.
void HLine(QPainter* p, int x1, int x2, int y, const QColor& c)
{
  p->fillRect(QRect(QPoint(x1, y), QPoint(x2, y)), c);
}
void VLine(QPainter* p, int x, int y1, int y2, const QColor& c)
{
  p->fillRect(QRect(QPoint(x, y1), QPoint(x, y2)), c);
}

// Rounded outline (and fill) inside r, corner ellipses of Corner pixels.
void RoundRect(QPainter* p, const QRectF& r, double corner, const QColor& pen, const QBrush& fill)
{
  // The painter comes back unchanged, so callers can go on drawing without antialiasing.
  p->save();
  p->setRenderHint(QPainter::Antialiasing, true);
  p->setPen(QPen(pen, 1));
  p->setBrush(fill);
  // The half-pixel inset puts the centre of the one-pixel pen on pixel centres; without it the
  // antialiased outline would smear over two pixel rows. The corner is halved because
  // drawRoundedRect takes radii, not diameters.
  p->drawRoundedRect(r.adjusted(0.5, 0.5, -0.5, -0.5), corner / 2, corner / 2);
  p->restore();
}

} // namespace

// A filled triangle of pixel rows or columns, tip towards Direction (0 left,
// 1 right, 2 up, 3 down), fitted to 45 degrees inside the half.
void DrawUpDownArrow(QPainter* p, const QRect& half, int direction, const QColor& c)
{
  // For up and down the base runs along the width, for left and right along the height; the two
  // measures simply swap.
  const bool vertical = direction >= 2;
  int base = (vertical ? half.width() : half.height()) / 2;
  int height = (vertical ? half.height() : half.width()) / 2;
  // Each row is two pixels shorter than the last and the tip is one pixel, so base must equal 2 *
  // height - 1. A half of 16 x 10 starts with base 8 and height 5; 4.5 fits, rounds to height 4,
  // and the rows are 7, 5, 3 and 1 pixels. A half of 16 x 6 has height 3, less than 4.5, so the
  // height decides and the rows are 5, 3 and 1.
  if ((base + 1) / 2.0 > height) {
    base = 2 * height - 1;
  } else {
    height = static_cast<int>(std::nearbyint((base + 1) / 2.0));
    base = 2 * height - 1;
  }
  // The two minimums belong together, as 5 = 2 * 3 - 1. In a very small half the arrow can
  // therefore be larger than the half.
  height = std::max(height, 3);
  base = std::max(base, 5);
  const int boxW = vertical ? base : height, boxH = vertical ? height : base;
  const int x0 = half.left() + (half.width() - boxW) / 2, y0 = half.top() + (half.height() - boxH) / 2;
  for (int k = 0; k < height; ++k) {
    const int len = base - 2 * k; // row k counted from the base
    if (len <= 0)
      break;
    switch (direction) {
    case 2:
      p->fillRect(x0 + k, y0 + height - 1 - k, len, 1, c);
      break; // up: base at the bottom
    case 3:
      p->fillRect(x0 + k, y0 + k, len, 1, c);
      break;
    case 0:
      p->fillRect(x0 + height - 1 - k, y0 + k, 1, len, c);
      break;
    default:
      p->fillRect(x0 + k, y0 + k, 1, len, c);
      break;
    }
  }
}

// The first caller, directly or through DarkColor, fixes the table for good. If that happened
// after ApplyDarkMode had set the new palette, entries 27 and 28 would hold dark colours instead
// of the platform's.
const TDarkPalette& DarkPalette()
{
  static const TDarkPalette palette = BuildDarkPalette();
  return palette;
}

QColor DarkColor(int Index)
{
  if (Index < 0 || Index >= 32)
    return QColor(0, 0, 0);
  const uint32_t v = DarkPalette()[static_cast<size_t>(Index)];
  return QColor(v & 0xFF, (v >> 8) & 0xFF, (v >> 16) & 0xFF);
}

// Only V changes, so hue and saturation survive, and the result stops at full brightness. A
// percentage below 100 goes to DarkenColor as its reciprocal: 50 becomes 200, which halves V. The
// reciprocal is at least 101, so the two functions can't keep calling each other.
QColor LightenColor(const QColor& Color, int Percent)
{
  if (Percent <= 0)
    return Color;
  if (Percent < 100)
    return DarkenColor(Color, 10000 / Percent);
  THsv x = ToHsv(Color);
  x.V = std::min(1.0, x.V * Percent / 100.0);
  return FromHsv(x);
}

QColor DarkenColor(const QColor& Color, int Percent)
{
  if (Percent <= 0)
    return Color;
  if (Percent < 100)
    return LightenColor(Color, 10000 / Percent);
  THsv x = ToHsv(Color);
  x.V = x.V * 100.0 / Percent;
  return FromHsv(x);
}

// The three groups get the same colours, so a window doesn't change its look when it loses the
// focus. Tool tips stay light: entry 24 is white and entry 23, their text, is grey 53.
QPalette DarkQPalette()
{
  QPalette p;
  for (QPalette::ColorGroup g : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
    p.setColor(g, QPalette::Window, DarkColor(15));
    p.setColor(g, QPalette::WindowText, DarkColor(18));
    p.setColor(g, QPalette::Base, DarkColor(5));
    p.setColor(g, QPalette::AlternateBase, DarkColor(15));
    p.setColor(g, QPalette::Text, DarkColor(8));
    p.setColor(g, QPalette::Button, DarkColor(15));
    p.setColor(g, QPalette::ButtonText, DarkColor(18));
    p.setColor(g, QPalette::Highlight, DarkColor(13));
    p.setColor(g, QPalette::HighlightedText, DarkColor(14));
    p.setColor(g, QPalette::ToolTipBase, DarkColor(24));
    p.setColor(g, QPalette::ToolTipText, DarkColor(23));
    p.setColor(g, QPalette::Light, DarkColor(20));
    p.setColor(g, QPalette::Midlight, DarkColor(22));
    p.setColor(g, QPalette::Mid, DarkColor(16));
    p.setColor(g, QPalette::Dark, DarkColor(16));
    p.setColor(g, QPalette::Shadow, DarkColor(21));
    p.setColor(g, QPalette::BrightText, DarkColor(14));
    p.setColor(g, QPalette::Link, QColor(0x52, 0xbc, 0xe6));
    p.setColor(g, QPalette::PlaceholderText, DarkColor(17));
  }
  // Has to follow the loop above, which gives disabled text the normal text colours.
  for (QPalette::ColorRole r : {QPalette::Text, QPalette::WindowText, QPalette::ButtonText})
    p.setColor(QPalette::Disabled, r, DarkColor(17));
  return p;
}

// The picture is looked up by a name made from kind, state and size: a checked, unpressed check
// box in a 22 x 30 area takes size 20 and so "CHECK_ON_20". Picture data that can't be decoded
// also ends in a null image, so callers need just the one test.
QImage DarkIndicatorImage(bool Radio, bool Checked, bool Pressed, bool Enabled, bool Mixed, int Width, int Height)
{
  if (Mixed)
    return QImage();
  int size = 16;
  for (int s : {32, 28, 24, 20, 16})
    if (s <= Width && s <= Height) {
      size = s;
      break;
    }
  // A pressed check box shows the state it is about to take; a pressed
  // radio button keeps showing its own.
  const bool on = Radio ? Checked : (Pressed ? !Checked : Checked);
  const std::string name = std::string(Radio ? "RADIO_" : "CHECK_") + (on ? "ON_" : "OFF_") + std::to_string(size);
  const auto data = FindResource(name);
  if (!data)
    return QImage();
  QImage img;
  img.loadFromData(data->data(), static_cast<int>(data->size()), "PNG");
  // The grey loop reads each scan line as QRgb values, which needs this 32-bit layout whatever
  // format the PNG had.
  img = img.convertToFormat(QImage::Format_ARGB32);
  if (!Enabled) {
    for (int y = 0; y < img.height(); ++y) {
      auto* line = reinterpret_cast<QRgb*>(img.scanLine(y));
      for (int x = 0; x < img.width(); ++x) {
        const QRgb c = line[x];
        // The weights add up to 1, so white stays 255 and no result leaves the byte range. Alpha
        // is kept, so the edges still blend with the background.
        const int i = static_cast<int>(std::lround(0.2125 * qRed(c) + 0.7154 * qGreen(c) + 0.0721 * qBlue(c)));
        line[x] = qRgba(i, i, i, qAlpha(c));
      }
    }
  }
  return img;
}

// ---- the proxy style ----------------------------------------------------------

TDarkProxyStyle::TDarkProxyStyle(QStyle* BaseStyle)
    : QProxyStyle(BaseStyle ? BaseStyle : QStyleFactory::create("Fusion"))
{
}

void TDarkProxyStyle::polish(QWidget* Widget)
{
  QProxyStyle::polish(Widget);
  // Lists and multi-line edits lose their sunken edge in the dark look.
  if (qobject_cast<QListWidget*>(Widget) || qobject_cast<QPlainTextEdit*>(Widget) || qobject_cast<QTextEdit*>(Widget)) {
    // The cast is valid because all three classes derive from QFrame.
    static_cast<QFrame*>(Widget)->setFrameShape(QFrame::NoFrame);
  }
  if (auto* m = qobject_cast<QMenu*>(Widget)) {
    QPalette p = m->palette();
    p.setColor(QPalette::Window, QColor(45, 45, 45));
    m->setPalette(p);
  }
  // A status bar paints its message itself rather than through the style's draw methods, so its
  // paint event has to be caught in eventFilter.
  if (qobject_cast<QStatusBar*>(Widget))
    Widget->installEventFilter(this);
}

void TDarkProxyStyle::unpolish(QWidget* Widget)
{
  if (qobject_cast<QStatusBar*>(Widget))
    Widget->removeEventFilter(this);
  QProxyStyle::unpolish(Widget);
}

// Takes over a paint event only for a bar without child widgets other than a size grip, explicitly
// hidden ones not counted. Returning true keeps the bar's own paint code from running and drawing
// over the result.
bool TDarkProxyStyle::eventFilter(QObject* Watched, QEvent* E)
{
  auto* bar = qobject_cast<QStatusBar*>(Watched);
  if (!bar || E->type() != QEvent::Paint)
    return QProxyStyle::eventFilter(Watched, E);
  // Widgets placed on the bar draw themselves; the message is the bar's own
  // single panel.
  for (QObject* o : bar->children())
    if (auto* w = qobject_cast<QWidget*>(o); w && !w->isHidden() && !qobject_cast<QSizeGrip*>(w))
      return QProxyStyle::eventFilter(Watched, E);
  QPainter painter(bar);
  painter.setFont(bar->font());
  // Grip is false because a size grip on the bar is a widget of its own and gets its squares
  // through CE_SizeGrip.
  PaintDarkStatusBar(&painter, bar->rect(), static_cast<QPaintEvent*>(E)->rect(),
                     {TStatusPanel{bar->currentMessage(), bar->width()}}, false);
  return true;
}

void PaintDarkStatusBar(QPainter* P, const QRect& Client, const QRect& PaintRect,
                        const std::vector<TStatusPanel>& Panels, bool Grip)
{
  P->fillRect(PaintRect, DarkColor(15));
  P->setPen(QColor(255, 255, 255));
  // x advances by the full panel width, so panels of 100 and 50 pixels start their text at 5 and
  // 105.
  int x = 1;
  for (const TStatusPanel& panel : Panels) {
    const QRect r(x + 4, 0, panel.Width, Client.height());
    P->save();
    P->setClipRect(r);
    P->drawText(r, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, panel.Text);
    P->restore();
    x += panel.Width;
  }
  if (!Grip)
    return;
  // Column j holds j squares, a staircase rising to the right: the columns start 18, 12 and 6
  // pixels before the right edge, the last leaving a margin of 2. The right edge comes from
  // Client, taken to start at x 0, but the bottom comes from PaintRect, so PaintRect must reach
  // the bottom of the bar when Grip is set.
  const int right = Client.width(), bottom = PaintRect.bottom() + 1;
  for (int j = 1; j <= 3; ++j)
    for (int k = 1; k <= j; ++k)
      P->fillRect(right + 6 * j - 24, bottom - 6 * k, 4, 4, DarkColor(17));
}

// A case that returns has drawn the element completely; one that breaks hands it to the wrapped
// style.
void TDarkProxyStyle::drawPrimitive(PrimitiveElement Element, const QStyleOption* Option, QPainter* Painter,
                                    const QWidget* Widget) const
{
  const QRect r = Option->rect;
  const bool enabled = Option->state & State_Enabled;
  switch (Element) {
  case PE_IndicatorCheckBox:
  case PE_IndicatorRadioButton: {
    const bool radio = Element == PE_IndicatorRadioButton;
    const QImage img = DarkIndicatorImage(radio, Option->state & State_On, Option->state & State_Sunken, enabled,
                                          Option->state & State_NoChange, r.width(), r.height());
    if (!img.isNull())
      Painter->drawImage(
          QPoint(r.left() + r.width() / 2 - img.width() / 2, r.top() + r.height() / 2 - img.height() / 2), img);
    return;
  }
  case PE_FrameGroupBox:
    RoundRect(Painter, r, 10, DarkColor(20), Qt::NoBrush);
    return;
  case PE_FrameTabWidget:
    Painter->fillRect(r, DarkColor(15));
    Painter->setPen(L(160));
    // drawRect with a one-pixel pen covers one pixel more than the rectangle's width and height,
    // hence the -1.
    Painter->drawRect(r.adjusted(0, 0, -1, -1));
    return;
  case PE_PanelStatusBar:
    Painter->fillRect(r, DarkColor(15));
    return;
  case PE_PanelButtonTool: {
    const bool hot = Option->state & State_MouseOver, pressed = Option->state & State_Sunken;
    const bool checked = Option->state & State_On;
    // Pressed wins over hovered. With base grey 53 the fills are 46 pressed, 61 hovered and 53
    // otherwise.
    const QColor fill = pressed ? D(116) : hot ? L(116) : DarkColor(15);
    Painter->fillRect(r, fill);
    const bool normal = !hot && !pressed && !checked && enabled;
    if (!normal) {
      // The lighter field of a checked button leaves a 2-pixel rim in the fill colour, which the
      // two outlines below then cover. A disabled checked button gets the field but no outline.
      if (checked)
        Painter->fillRect(r.adjusted(2, 2, -2, -2), L(146));
      if (enabled) {
        RoundRect(Painter, r, 6, D(140), Qt::NoBrush);
        RoundRect(Painter, r.adjusted(1, 1, -1, -1), 6, L(140), Qt::NoBrush);
      }
    }
    return;
  }
  case PE_IndicatorArrowDown:
    if (qobject_cast<const QToolButton*>(Widget)) {
      // A 16 x 16 area gives g = 4: a triangle 8 wide and 4 high, from 2 above the centre to 2
      // below it. Arrows of widgets other than tool buttons go to the wrapped style.
      const int g = std::max(2, std::min(r.width(), r.height()) / 4);
      const QPoint c = r.center();
      const QPointF pts[3] = {QPointF(c.x() - g, c.y() - g / 2), QPointF(c.x() + g, c.y() - g / 2),
                              QPointF(c.x(), c.y() - g / 2 + g)};
      const QColor col = enabled ? G(212) : DarkColor(17);
      Painter->save();
      Painter->setPen(col);
      Painter->setBrush(col);
      Painter->drawPolygon(pts, 3);
      Painter->restore();
      return;
    }
    break;
  default:
    break;
  }
  QProxyStyle::drawPrimitive(Element, Option, Painter, Widget);
}

void TDarkProxyStyle::drawControl(ControlElement Element, const QStyleOption* Option, QPainter* Painter,
                                  const QWidget* Widget) const
{
  const QRect r = Option->rect;
  const bool enabled = Option->state & State_Enabled;
  switch (Element) {
  case CE_MenuBarItem:
    if (const auto* m = qstyleoption_cast<const QStyleOptionMenuItem*>(Option)) {
      const bool hot = m->state & (State_Selected | State_Sunken);
      Painter->fillRect(r, hot && enabled ? G(65) : DarkColor(30));
      int flags = Qt::AlignCenter | Qt::TextSingleLine;
      // Whether the shortcut letter is underlined is left to the style hint; in both cases the
      // ampersand itself isn't shown.
      flags |= styleHint(SH_UnderlineShortcut, m, Widget) ? Qt::TextShowMnemonic : Qt::TextHideMnemonic;
      Painter->setPen(enabled ? DarkColor(7) : DarkColor(17));
      Painter->drawText(r, flags, m->text);
      return;
    }
    break;
  case CE_MenuBarEmptyArea:
    Painter->fillRect(r, DarkColor(30));
    return;
  case CE_MenuItem:
    if (const auto* m = qstyleoption_cast<const QStyleOptionMenuItem*>(Option)) {
      if (m->menuItemType == QStyleOptionMenuItem::Separator) {
        Painter->fillRect(r, QColor(45, 45, 45));
        HLine(Painter, r.left(), r.right(), r.top() + r.height() / 2, G(112));
        return;
      }
      // A disabled entry gets no highlight even when it is the selected one.
      const bool hot = (m->state & State_Selected) && enabled;
      Painter->fillRect(r, hot ? DarkColor(29) : QColor(45, 45, 45));
      // The wrapped style gets a copy without selection, check state and submenu type, so that it
      // draws the contents of a plain entry. Otherwise its own highlight, check box and arrow
      // would appear on top of the background just filled; the check mark and arrow are added
      // afterwards.
      QStyleOptionMenuItem plain = *m;
      plain.state &= ~State_Selected;
      plain.checkType = QStyleOptionMenuItem::NotCheckable;
      const bool submenu = m->menuItemType == QStyleOptionMenuItem::SubMenu;
      if (submenu)
        plain.menuItemType = QStyleOptionMenuItem::Normal;
      const QColor text = enabled ? DarkColor(18) : DarkColor(17);
      // The text colour goes into every role the wrapped style might pick for text, in all three
      // groups, so its choice of role makes no difference.
      for (QPalette::ColorGroup g : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
        for (QPalette::ColorRole role :
             {QPalette::Text, QPalette::WindowText, QPalette::ButtonText, QPalette::HighlightedText})
          plain.palette.setColor(g, role, text);
      QProxyStyle::drawControl(Element, &plain, Painter, Widget);
      Painter->save();
      Painter->setRenderHint(QPainter::Antialiasing, true);
      if (m->checkType != QStyleOptionMenuItem::NotCheckable && m->checked) {
        // A check mark in the gutter.
        const int s = std::min(r.height(), 16);
        const QRectF box(r.left() + 6, r.top() + (r.height() - s) / 2.0, s, s);
        QPainterPath path;
        path.moveTo(box.left() + s * 0.18, box.top() + s * 0.52);
        path.lineTo(box.left() + s * 0.40, box.top() + s * 0.74);
        path.lineTo(box.left() + s * 0.82, box.top() + s * 0.28);
        Painter->setPen(QPen(G(212), 1.6));
        Painter->drawPath(path);
      }
      if (submenu) {
        const double cx = r.right() - 10.5, cy = r.center().y() + 0.5;
        QPainterPath path;
        path.moveTo(cx - 2, cy - 4);
        path.lineTo(cx + 2, cy);
        path.lineTo(cx - 2, cy + 4);
        Painter->setPen(QPen(G(111), 1.4));
        Painter->drawPath(path);
      }
      Painter->restore();
      return;
    }
    break;
  case CE_HeaderSection:
  case CE_HeaderEmptyArea: {
    // The empty area beyond the last section never lights up, as there is nothing there to click.
    const bool hot = (Option->state & State_MouseOver) && Element == CE_HeaderSection;
    QLinearGradient g(r.topLeft(), r.bottomLeft());
    g.setColorAt(0, hot ? L(174) : L(124));
    g.setColorAt(1, hot ? L(166) : L(116));
    Painter->fillRect(r, g);
    if (Element == CE_HeaderSection) {
      // A dark line beside a light one forms the divider between sections. The top and bottom
      // lines come after it and cover its ends.
      VLine(Painter, r.right(), r.top(), r.bottom(), L(104));
      VLine(Painter, r.right() - 1, r.top(), r.bottom(), L(158));
    }
    HLine(Painter, r.left(), r.right(), r.top(), L(164));
    HLine(Painter, r.left(), r.right(), r.bottom(), D(140));
    return;
  }
  case CE_TabBarTabShape:
    if (const auto* t = qstyleoption_cast<const QStyleOptionTab*>(Option)) {
      const bool selected = t->state & State_Selected;
      const bool hot = t->state & State_MouseOver;
      // Only the first tab or a lone one draws a left edge as a matter of course; the others rely
      // on the right edge of the tab before them. A selected tab draws its left edge regardless.
      const bool leftEdge = t->position == QStyleOptionTab::Beginning || t->position == QStyleOptionTab::OnlyOneTab;
      QRect fill = r;
      if (selected)
        fill = fill.adjusted(1, 1, -1, -2);
      Painter->fillRect(fill, selected ? L(176) : hot ? L(200) : L(117));
      const QColor edge = L(160);
      if (leftEdge)
        VLine(Painter, r.left(), r.top(), r.bottom(), edge);
      if (!selected) {
        VLine(Painter, r.right(), r.top(), r.bottom(), edge);
      } else {
        if (!leftEdge)
          VLine(Painter, r.left(), r.top(), r.bottom() - 1, edge);
        VLine(Painter, r.right(), r.top(), r.bottom() - 1, edge);
      }
      HLine(Painter, r.left(), r.right(), r.top(), edge);
      return;
    }
    break;
  case CE_ProgressBarGroove:
    Painter->fillRect(r, DarkColor(15));
    Painter->setPen(DarkColor(16));
    Painter->drawRect(r.adjusted(0, 0, -1, -1));
    return;
  case CE_SizeGrip: {
    // right() and bottom() name the last pixel inside, so 1 is added to get the same outer edges
    // that PaintDarkStatusBar counts from. The two loops must stay alike for both grips to match.
    const int right = r.right() + 1, bottom = r.bottom() + 1;
    for (int j = 1; j <= 3; ++j)
      for (int k = 1; k <= j; ++k)
        Painter->fillRect(right + 6 * j - 24, bottom - 6 * k, 4, 4, DarkColor(17));
    return;
  }
  default:
    break;
  }
  QProxyStyle::drawControl(Element, Option, Painter, Widget);
}

void TDarkProxyStyle::drawComplexControl(ComplexControl Control, const QStyleOptionComplex* Option, QPainter* Painter,
                                         const QWidget* Widget) const
{
  if (Control == CC_SpinBox) {
    if (const auto* s = qstyleoption_cast<const QStyleOptionSpinBox*>(Option)) {
      QStyleOptionSpinBox field = *s;
      // Without these flags the wrapped style draws the field but not its own buttons, which are
      // painted below.
      field.subControls &= ~(SC_SpinBoxUp | SC_SpinBoxDown);
      QProxyStyle::drawComplexControl(Control, &field, Painter, Widget);
      if (s->buttonSymbols == QAbstractSpinBox::NoButtons)
        return;
      // The rectangles come from the style's own geometry, so the painted buttons lie where clicks
      // are tested.
      const QRect up = subControlRect(CC_SpinBox, s, SC_SpinBoxUp, Widget);
      const QRect down = subControlRect(CC_SpinBox, s, SC_SpinBoxDown, Widget);
      const bool enabled = s->state & State_Enabled;
      const QColor arrow = enabled ? DarkColor(18) : DarkColor(17);
      // Fills both halves first, since the rounded outlines leave their corners uncovered.
      Painter->fillRect(up.united(down), DarkColor(15));
      for (const auto& [half, dir] : {std::pair{up, 2}, std::pair{down, 3}}) {
        RoundRect(Painter, half, 4, G(38), DarkColor(15));
        RoundRect(Painter, half.adjusted(1, 1, -1, -1), 4, G(92), Qt::NoBrush);
        DrawUpDownArrow(Painter, half, dir, arrow);
      }
      return;
    }
  }
  if (Control == CC_Slider) {
    if (const auto* s = qstyleoption_cast<const QStyleOptionSlider*>(Option)) {
      // The groove is drawn first and then removed from the copy, so the wrapped style puts the
      // handle on top without painting a groove of its own over this one.
      if (s->subControls & SC_SliderGroove) {
        const QRect groove = subControlRect(CC_Slider, s, SC_SliderGroove, Widget);
        RoundRect(Painter, groove, 6, DarkColor(16), DarkColor(15));
      }
      QStyleOptionSlider rest = *s;
      rest.subControls &= ~SC_SliderGroove;
      QProxyStyle::drawComplexControl(Control, &rest, Painter, Widget);
      return;
    }
  }
  QProxyStyle::drawComplexControl(Control, Option, Painter, Widget);
}

// ---- activation ---------------------------------------------------------------

TDarkMode::TDarkMode(QObject* Owner) : QObject(Owner) {}

void TDarkMode::ApplyDarkMode(QApplication& App)
{
  MRV_ASSERT_MAIN_THREAD();
  if (FApplied)
    return;
  FApplied = true;
  // Called for its side effect alone; it has to stay ahead of setPalette.
  DarkPalette(); // the caption gradients come from the palette before it changes
  // The application takes ownership of the style, so it isn't deleted here.
  App.setStyle(new TDarkProxyStyle(QStyleFactory::create("Fusion")));
  App.setPalette(DarkQPalette());
  // A filter on the application object sees the events of all its widgets, including windows
  // created later. Windows that already exist may have had their show event, so the loop below
  // handles them.
  App.installEventFilter(this);
  // Windows without a native handle are skipped, because asking for their id would create one too
  // early; their show event brings them to eventFilter.
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->testAttribute(Qt::WA_WState_Created))
      SetDarkTitleBar(w);
}

bool TDarkMode::eventFilter(QObject* Watched, QEvent* E)
{
  // The hint is stored on the native window, so a window that gets a new id needs it again. The
  // event is never consumed here.
  if (E->type() == QEvent::Show || E->type() == QEvent::WinIdChange) {
    if (auto* w = qobject_cast<QWidget*>(Watched); w && w->isWindow())
      SetDarkTitleBar(w);
  }
  return QObject::eventFilter(Watched, E);
}

namespace {

// Null without an application object or when Qt doesn't run on X11, which turns both functions
// below into no-ops. The connection belongs to Qt and must not be closed.
xcb_connection_t* X11Connection()
{
  auto* x11 = qApp ? qApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  return x11 ? x11->connection() : nullptr;
}

// The 0 asks the server to create the atom if it doesn't exist yet. Each call waits for the
// server's answer, and the reply is allocated by xcb, so it has to be freed here; a failed request
// gives XCB_ATOM_NONE.
xcb_atom_t Atom(xcb_connection_t* c, const char* name)
{
  xcb_intern_atom_reply_t* reply =
      xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
  const xcb_atom_t atom = reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
  std::free(reply);
  return atom;
}

} // namespace

bool SetDarkTitleBar(QWidget* Window)
{
  xcb_connection_t* c = X11Connection();
  if (!c || !Window || !Window->isWindow())
    return false;
  // Only windows with a title bar (not pop-ups and tool tips).
  const Qt::WindowType type = Window->windowType();
  if (type == Qt::Popup || type == Qt::ToolTip || type == Qt::SplashScreen ||
      (Window->windowFlags() & Qt::FramelessWindowHint))
    return false;
  const xcb_atom_t variant = Atom(c, "_GTK_THEME_VARIANT"), utf8 = Atom(c, "UTF8_STRING");
  if (variant == XCB_ATOM_NONE || utf8 == XCB_ATOM_NONE)
    return false;
  // winId() creates the native window if there is none yet.
  const auto id = static_cast<xcb_window_t>(Window->winId());
  // Format 8 with length 4 stores the four bytes of "dark" without a terminating zero.
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, id, variant, utf8, 8, 4, "dark");
  // The request only sits in the connection's buffer until it is flushed.
  xcb_flush(c);
  return true;
}

std::string WindowThemeVariant(QWidget* Window)
{
  xcb_connection_t* c = X11Connection();
  // The created test comes first so that a mere query doesn't create a native window.
  if (!c || !Window || !Window->testAttribute(Qt::WA_WState_Created))
    return "";
  const xcb_atom_t variant = Atom(c, "_GTK_THEME_VARIANT");
  xcb_get_property_reply_t* reply = xcb_get_property_reply(
      c, xcb_get_property(c, 0, static_cast<xcb_window_t>(Window->winId()), variant, XCB_GET_PROPERTY_TYPE_ANY, 0, 64),
      nullptr);
  std::string value;
  if (reply) {
    // The property data has no terminating zero, so the length must come from the reply.
    value.assign(static_cast<const char*>(xcb_get_property_value(reply)),
                 static_cast<size_t>(xcb_get_property_value_length(reply)));
    std::free(reply);
  }
  return value;
}
