// Sizing functions for any form: equal first columns across its two-column
// grids, page stacks as large as their largest page, the form kept inside
// its monitor's work area.
#pragma once

#include "Vantrel/base/Vantrel.WebColor.h"

#include <QColor>
#include <QRect>
#include <QSize>

class QPainter;
class QWidget;
class TVantrelBitmap;
class TVantrelDrawingCanvas;

// AlignColumnGrids, then SizeBooks.
void SizePages(QWidget* Form);
// Gives the first column of every two-column grid below Root the width of
// the widest first-column cell of them all (when there are two or more).
void AlignColumnGrids(QWidget* Root);
// Inner stacks first: each page stack and tab widget gets at least the size
// of its largest page.
void SizeBooks(QWidget* Root);
// The work area of the form's screen (or the primary one).
QRect WorkAreaOf(const QWidget* Form);
// The work area's size less the frame the window manager adds.
QSize MaxFormSize(const QWidget* Form);
// Limits the form to the work area: its minimum size never above it, a
// larger form shrunk and centred, then moved fully onto it.
void FitFormToWorkArea(QWidget* Form);
// The minimum width becomes W (at most the work area's), the form grows
// about its centre.
void EnsureFormWidth(QWidget* Form, int W);

// Widens the form so that the tool bar shows all its buttons on one row.
void EnsureToolBarFits(QWidget* Form, QWidget* ToolBar);
// A platform colour as the engine's colour with that alpha.
TVantrelWebColor ColorToWebColor(const QColor& Color, uint8_t Alpha = 255);

// Starts drawing on the engine's anti-aliased bitmap for Rect of a Qt
// painter: the rectangle's size, cleared transparent, at the control's
// scale (its pixels per inch / 96) times the painter's device pixel ratio.
// Null when the bitmap is drawing already.
TVantrelDrawingCanvas* BeginBitmapPaint(TVantrelBitmap& Bitmap, QPainter& Canvas, const QRect& Rect,
                                        const QWidget* Control);
// Ends the drawing and blends the bitmap onto the painter at Rect.
void EndBitmapPaint(TVantrelBitmap& Bitmap, QPainter& Canvas, const QRect& Rect);
