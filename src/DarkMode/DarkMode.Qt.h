// The dark look of the standard controls, applied once at start before any
// window exists and kept until the program ends: the Fusion style with a
// dark palette built from the fixed system-colour table, a proxy style that
// draws the parts that would stay light (menus, headers, tool buttons,
// check boxes and radio buttons, group boxes, tabs, progress bars, spin
// boxes, sliders, the status bar and its size grip) in the table's shades,
// and dark title bars where the X window manager honours
// "_GTK_THEME_VARIANT". Main thread only.
#pragma once

#include <QColor>
#include <QObject>
#include <QPalette>
#include <QProxyStyle>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

class QApplication;
class QWidget;

// 32 colours by system colour index, each with red in the low byte.
using TDarkPalette = std::array<uint32_t, 32>;
// The table, built on first use.
const TDarkPalette& DarkPalette();
// One entry as a colour (black beyond the table).
QColor DarkColor(int Index);

// Scales the HSV value by Percent (a percentage below 100 darkens by its
// reciprocal); 0 or less leaves the colour.
QColor LightenColor(const QColor& Color, int Percent);
QColor DarkenColor(const QColor& Color, int Percent);

// The application palette of the dark look.
QPalette DarkQPalette();

class TDarkProxyStyle : public QProxyStyle {
  Q_OBJECT
public:
  explicit TDarkProxyStyle(QStyle* Base = nullptr);

  void drawPrimitive(PrimitiveElement Element, const QStyleOption* Option, QPainter* Painter,
                     const QWidget* Widget = nullptr) const override;
  void drawControl(ControlElement Element, const QStyleOption* Option, QPainter* Painter,
                   const QWidget* Widget = nullptr) const override;
  void drawComplexControl(ComplexControl Control, const QStyleOptionComplex* Option, QPainter* Painter,
                          const QWidget* Widget = nullptr) const override;
  void polish(QWidget* Widget) override;
  void unpolish(QWidget* Widget) override;
  using QProxyStyle::polish;
  using QProxyStyle::unpolish;

protected:
  // Paints status bars that show a message (one panel of their width).
  bool eventFilter(QObject* Watched, QEvent* E) override;
};

// One panel of a status bar: its text and width.
struct TStatusPanel {
  QString Text;
  int Width = 0;
};

// A status bar in the dark look: PaintRect filled in palette 15; from x 1,
// each panel's text in white 4 pixels into the panel, on one line,
// vertically centred and clipped to the panel; with Grip the six 4 x 4
// squares of the size grip in palette 17 at the client's right edge.
void PaintDarkStatusBar(QPainter* P, const QRect& Client, const QRect& PaintRect,
                        const std::vector<TStatusPanel>& Panels, bool Grip);

// The check box or radio button picture for a state and box size (the
// largest of 32, 28, 24, 20 and 16 that fits, else 16), grey when disabled;
// null for the mixed state or a missing picture.
QImage DarkIndicatorImage(bool Radio, bool Checked, bool Pressed, bool Enabled, bool Mixed, int Width, int Height);

// The arrow of a spin box half: a 45-degree triangle of pixel rows (up,
// down) or columns (left, right) centred in Half, tip towards Direction
// (0 left, 1 right, 2 up, 3 down).
void DrawUpDownArrow(QPainter* P, const QRect& Half, int Direction, const QColor& C);

class TDarkMode : public QObject {
  Q_OBJECT
public:
  explicit TDarkMode(QObject* Owner = nullptr);
  // Always so here: the look needs nothing of the desktop.
  bool IsDarkModeAvailable() const { return true; }
  // Once per process; later calls do nothing.
  void ApplyDarkMode(QApplication& App);
  bool Applied() const { return FApplied; }
  QColor GetDarkWindowColor() const { return DarkColor(5); }
  QColor GetDarkWindowTextColor() const { return DarkColor(8); }

protected:
  bool eventFilter(QObject* Watched, QEvent* E) override;

private:
  bool FApplied = false;
};

// Asks the window manager for the dark title bar of a top-level window
// (X11 only; elsewhere the title bar follows the desktop). True when the
// request was sent.
bool SetDarkTitleBar(QWidget* Window);
// The window's "_GTK_THEME_VARIANT" as the X server holds it (empty when
// unset or not on X11).
std::string WindowThemeVariant(QWidget* Window);
