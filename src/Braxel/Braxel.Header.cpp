/*
 * Lays out, sizes, paints and handles the mouse for the strip of column captions above a tree.
 * Size changes funnel through ApplyHeight and RecalculateHeader, which apply pixel and percentage
 * limits and postpone work while the tree has no window handle. Painting goes from the device
 * context overload to a clipped canvas pass, then to single columns, and leaves behind the glyph
 * rectangles that mouse handling later tests. A mouse press sets a pending flag, the first move
 * turns it into tracking or dragging, and release or cancel clears it. Column state such as
 * TrackColumn, PressedColumn and DropTarget lives in FColumns and is shared by all these steps.
 */
#include "Braxel/Braxel.Header.h"

#include <algorithm>
#include <cmath>

#include "Vantrel/view/Vantrel.Bitmap.h"

namespace {

// Scales a length given for 96 pixels per inch. Adding 48 before dividing rounds to nearest for
// values of zero and up: 25 at 144 ppi gives (3600 + 48) / 96 = 38. The product is formed in 64
// bits so that it cannot overflow before the division.
int32_t MulDiv96(int32_t v, int ppi)
{
  return static_cast<int32_t>((int64_t(v) * ppi + 48) / 96);
}

} // namespace

// ---- Fixed-area constraints ---------------------------------------------------

void TBxFixedAreaConstraints::Changed()
{
  if (OnChange)
    OnChange();
}

// Shared by the four percentage setters, where limit and other are the two ends of one axis. Zero
// means no limit, so setting a maximum to zero leaves the minimum alone, and a minimum may exceed
// a maximum of zero. With a minimum of 50, a new maximum of 30 leaves both at 30.
void TBxFixedAreaConstraints::SetLimit(uint8_t& limit, uint8_t& other, bool isMaximum, uint8_t value)
{
  value = std::min<uint8_t>(value, 100);
  // A maximum below the minimum lowers the minimum; a minimum above the
  // maximum raises the maximum.
  if (isMaximum ? value > 0 && value < other : other > 0 && value > other)
    other = value;
  limit = value;
  // Fires even when the value is the same as before, and after both ends are stored, so the
  // handler reads a consistent pair.
  Changed();
}

void TBxFixedAreaConstraints::SetMaxHeightPercent(uint8_t value)
{
  SetLimit(FMaxHeight, FMinHeight, true, value);
}
void TBxFixedAreaConstraints::SetMaxWidthPercent(uint8_t value)
{
  SetLimit(FMaxWidth, FMinWidth, true, value);
}
void TBxFixedAreaConstraints::SetMinHeightPercent(uint8_t value)
{
  SetLimit(FMinHeight, FMaxHeight, false, value);
}
void TBxFixedAreaConstraints::SetMinWidthPercent(uint8_t value)
{
  SetLimit(FMinWidth, FMaxWidth, false, value);
}

// Writes the fields directly instead of through the setters, so the pairs are copied unadjusted
// and OnChange runs once rather than four times. The source's OnChange is not copied, which keeps
// each header's own callback in place.
void TBxFixedAreaConstraints::Assign(const TBxFixedAreaConstraints& source)
{
  FMaxHeight = source.FMaxHeight;
  FMaxWidth = source.FMaxWidth;
  FMinHeight = source.FMinHeight;
  FMinWidth = source.FMinWidth;
  Changed();
}

// ---- The header -------------------------------------------------------------------

TBxHeader::TBxHeader(TBaseBraxelTree& tree, int pixelsPerInch)
    : Owner(tree), Ppi(pixelsPerInch > 0 ? pixelsPerInch : 96), FColumns(Ppi, this)
{
  // From here on the heights are kept in pixels for Ppi, not in 96 ppi units, so a later change of
  // resolution has to go through one of the scaling methods.
  FDefaultHeight = MulDiv96(25, Ppi);
  FHeight = FDefaultHeight;
  MinHeight = MulDiv96(10, Ppi);
  Font.PixelsPerInch = Ppi;
  // A changed limit takes effect at once if the tree has a window. Otherwise just the flag is set,
  // because percentages need a client size to work on.
  FConstraints.OnChange = [this] {
    if (Owner.HandleAllocated())
      RecalculateHeader();
    else
      RecalculatePending = true;
  };
}

// Brings height and fixed columns back within the constraints. Height comes first, then each
// visible fixed column is raised to its minimum width, and last the fixed area as a whole is grown
// or shrunk to its percentage of the client width.
void TBxHeader::RecalculateHeader()
{
  // Recalculating doubles as a re-entry lock: width changes made further down may lead back here,
  // and such a nested call must do nothing.
  if (Owner.Destroying || FColumns.Recalculating)
    return;
  if (!Owner.HandleAllocated()) {
    RecalculatePending = true;
    return;
  }
  FColumns.Recalculating = true;
  // A guard object, so that the lock and the pending flag are cleared on every way out, including
  // the early return for a header without width limits.
  struct TDone {
    TBxHeader& H;
    ~TDone()
    {
      H.FColumns.Recalculating = false;
      H.RecalculatePending = false;
    }
  } done{*this};
  // Passing the current height looks idle but is not: the percentage limits depend on the client
  // height, so the same value can be clamped differently now.
  ApplyHeight(FHeight);
  uint8_t minW = FConstraints.MinWidthPercent(), maxW = FConstraints.MaxWidthPercent();
  if (minW == 0 && maxW == 0)
    return;
  for (TColumnIndex i = 0; i < static_cast<TColumnIndex>(FColumns.Count()); ++i) {
    TBraxelTreeColumn& c = FColumns[i];
    if (c.Visible() && c.Options.Contains(coFixed) && c.Width() < c.MinWidth())
      c.SetWidth(c.MinWidth());
  }
  // Measured after the minimum widths were enforced, since those may have widened the fixed area.
  int32_t fixed = FColumns.FixedAreaWidth();
  int32_t width = Owner.ClientWidth();
  TColumnIndex last = static_cast<TColumnIndex>(FColumns.Count()) - 1;
  // The difference to the limit is spread over the visible fixed columns. With a client width of
  // 800 and a maximum of 50 percent, a fixed area of 500 gives 400 - 500, a change of -100. With a
  // minimum of 20 percent, a fixed area of 100 gives 160 - 100, a change of +60.
  if (maxW > 0 && fixed > width * maxW / 100)
    FColumns.ResizeColumns(width * maxW / 100 - fixed, 0, last, {coVisible, coFixed});
  else if (minW > 0 && fixed < width * minW / 100)
    FColumns.ResizeColumns(width * minW / 100 - fixed, 0, last, {coVisible, coFixed});
  FColumns.UpdatePositions();
}

// Scales font, heights and column widths by m / d. A zero divisor or a ratio of one is ignored.
// Ppi itself stays as it is.
void TBxHeader::ScaleByRatio(int32_t m, int32_t d)
{
  if (d == 0 || m == d)
    return;
  // Half the divisor is added to round to nearest: 25 scaled by 144 / 96 gives (3600 + 48) / 96 =
  // 38.
  auto mulDiv = [&](int32_t v) { return static_cast<int32_t>((int64_t(v) * m + d / 2) / d); };
  if (Font.Size != 0)
    Font.Size = mulDiv(Font.Size);
  if (Font.Height != 0)
    Font.Height = mulDiv(Font.Height);
  // Has to precede the next step, because ComputedHeight may start from FDefaultHeight. A height
  // that was set explicitly is scaled itself, any other is worked out afresh.
  FDefaultHeight = mulDiv(FDefaultHeight);
  ApplyHeight(FHeightFixed ? mulDiv(FHeight) : ComputedHeight());
  for (TColumnIndex i = 0; i < static_cast<TColumnIndex>(FColumns.Count()); ++i)
    FColumns[i].SetWidth(mulDiv(FColumns[i].Width()));
}

// Scales with separate horizontal and vertical factors. Default height, minimum height, default
// column width, spacing and margin are skipped while they still equal their standard value for the
// current Ppi. The comparison uses Ppi as it is now, so calling SetPixelsPerInch beforehand
// changes which values count as standard.
void TBxHeader::ScaleByFactors(double x, double y)
{
  // In the default rounding mode a half goes to the even neighbour: 50 * 1.25 = 62.5 becomes 62,
  // while 25 * 1.5 = 37.5 becomes 38. This can differ by a pixel from ScaleByRatio.
  auto scaled = [](int32_t v, double f) { return static_cast<int32_t>(std::nearbyint(v * f)); };
  if (FDefaultHeight != MulDiv96(25, Ppi))
    FDefaultHeight = scaled(FDefaultHeight, y);
  if (MinHeight != MulDiv96(10, Ppi))
    MinHeight = scaled(MinHeight, y);
  ApplyHeight(FHeightFixed ? scaled(FHeight, y) : ComputedHeight());
  if (FColumns.DefaultWidth != MulDiv96(50, Ppi))
    FColumns.DefaultWidth = scaled(FColumns.DefaultWidth, x);
  for (TColumnIndex i = 0; i < static_cast<TColumnIndex>(FColumns.Count()); ++i) {
    TBraxelTreeColumn& c = FColumns[i];
    // A maximum width of 10000 or more is treated as open-ended and left alone.
    if (c.MaxWidth() < 10000)
      c.SetMaxWidth(scaled(c.MaxWidth(), x));
    c.SetWidth(scaled(c.Width(), x));
    c.SetMinWidth(scaled(c.MinWidth(), x));
    if (c.Spacing != MulDiv96(3, Ppi))
      c.Spacing = scaled(c.Spacing, x);
    if (c.Margin != MulDiv96(4, Ppi))
      c.Margin = scaled(c.Margin, x);
  }
}

// Passes the new resolution on to font and columns; zero or less falls back to 96. The header's
// height, default height and minimum height are not converted here.
void TBxHeader::SetPixelsPerInch(int ppi)
{
  Ppi = ppi > 0 ? ppi : 96;
  Font.PixelsPerInch = Ppi;
  FColumns.SetPixelsPerInch(Ppi);
}

// The height the header takes when none was set explicitly. Compact and expanded density have
// fixed heights scaled from 96 ppi, while the default density uses FDefaultHeight, which is
// already in pixels. Compact at 144 ppi gives (18 * 144 + 48) / 96 = 27, and 54 with the group
// view.
int32_t TBxHeader::ComputedHeight() const
{
  int32_t h;
  switch (Owner.Density()) {
  case vdCompact:
    h = MulDiv96(18, Ppi);
    break;
  case vdExpanded:
    h = MulDiv96(30, Ppi);
    break;
  default:
    h = FDefaultHeight;
    break;
  }
  if (FOptions.Contains(hoGroupView))
    h *= 2;
  // The upper bound is raised to MinHeight where needed, because std::clamp is undefined when its
  // bounds are crossed.
  return std::clamp(h, MinHeight, std::max(MinHeight, MaxHeight));
}

// An explicitly set height outranks the density, so only a computed one follows it.
void TBxHeader::DensityChanged()
{
  if (!FHeightFixed)
    ApplyHeight(ComputedHeight());
}

// The place where a height is limited and stored. It does not touch FHeightFixed, so callers
// decide whether the height counts as set by hand.
void TBxHeader::ApplyHeight(int32_t value)
{
  // Without a window there is no client height to take percentages of. The pixel limits are
  // applied now and the rest waits for RecalculateHeader.
  if (!Owner.HandleAllocated()) {
    FHeight = std::clamp(value, MinHeight, std::max(MinHeight, MaxHeight));
    RecalculatePending = true;
    return;
  }
  uint8_t maxP = FConstraints.MaxHeightPercent(), minP = FConstraints.MinHeightPercent();
  // The percentages refer to rows and header together, so the present header height is added back
  // to the client height. With 575 + 25 = 600, a maximum of 10 percent is 60 pixels and a minimum
  // of 5 percent is 30.
  int32_t total = Owner.ClientHeight() + FHeight;
  int32_t maxPx = total * maxP / 100, minPx = total * minP / 100;
  // A percentage limit outranks the pixel limits: a small maximum percentage may push the header
  // below MinHeight, and a large minimum percentage may lift it above MaxHeight.
  int32_t lo = maxP > 0 ? std::min(MinHeight, maxPx) : MinHeight;
  int32_t hi = minP > 0 ? std::max(MaxHeight, minPx) : MaxHeight;
  value = std::min(std::max(value, lo), std::max(lo, hi));
  if (minP > 0)
    value = std::max(value, minPx);
  // Applied last, so the maximum percentage has the final word.
  if (maxP > 0)
    value = std::min(value, maxPx);
  // Stopping here when nothing changed avoids needless repaints from callers such as
  // RecalculateHeader that pass in the current height.
  if (value == FHeight)
    return;
  FHeight = value;
  if (OnInvalidate)
    OnInvalidate();
  Owner.Invalidate();
}

// Marks the height as set by hand, after which density, default height and group view no longer
// replace it with a computed one. Dragging the bottom edge and double-clicking it come through
// here too.
void TBxHeader::SetHeight(int32_t value)
{
  FHeightFixed = true;
  ApplyHeight(value);
}

// With an explicitly set height the new default is merely stored and the visible height stays.
void TBxHeader::SetDefaultHeight(int32_t value)
{
  FDefaultHeight = std::clamp(value, MinHeight, std::max(MinHeight, MaxHeight));
  if (!FHeightFixed)
    ApplyHeight(ComputedHeight());
}

void TBxHeader::SetOptions(TBxHeaderOptions value)
{
  TBxHeaderOptions old = FOptions;
  // Stored before anything else, since ComputedHeight and the redraw callbacks below read FOptions
  // rather than the parameter.
  FOptions = value;
  FColumns.AutoSpring = value.Contains(hoAutoSpring);
  // Switching the group view adds or removes a second row. A computed height is worked out again,
  // while a height set by hand is doubled or halved, so 30 becomes 60 and returns to 30, subject
  // to the limits in ApplyHeight.
  if (old.Contains(hoGroupView) != value.Contains(hoGroupView)) {
    if (!FHeightFixed)
      ApplyHeight(ComputedHeight());
    else
      ApplyHeight(value.Contains(hoGroupView) ? FHeight * 2 : FHeight / 2);
  }
  if (old.Contains(hoAutoResize) != value.Contains(hoAutoResize) && UseColumns()) {
    FColumns.AdjustAutoSize();
    Owner.UpdateHorizontalScrollBar(false);
  }
  if (old != value) {
    if (OnInvalidate)
      OnInvalidate();
    Owner.Invalidate();
  }
}

void TBxHeader::SetAutoSizeIndex(TColumnIndex value)
{
  FAutoSizeIndex = value;
  if (FOptions.Contains(hoAutoResize))
    FColumns.AdjustAutoSize();
}

// Copies the settings in an order that matters: columns come before the main and sort column,
// because those setters clamp to the number of columns. Event handlers, MinHeight and MaxHeight
// are not taken over.
void TBxHeader::Assign(const TBxHeader& source)
{
  if (&source == this)
    return;
  Background = source.Background;
  FColumns.Assign(source.FColumns);
  FAutoSizeIndex = source.FAutoSizeIndex;
  Font = source.Font;
  FConstraints.Assign(source.FConstraints);
  Images = source.Images;
  SetMainColumn(source.FMainColumn);
  // May double or halve the height for the group view. That is overwritten further down, where the
  // height is set from the source or computed anew.
  SetOptions(source.FOptions);
  PopupMenu = source.PopupMenu;
  SetSortColumn(source.FSortColumn);
  SetSortDirection(source.FSortDirection);
  Style = source.Style;
  ImagesWidth = source.ImagesWidth;
  FDefaultHeight = source.FDefaultHeight;
  FHeightFixed = source.FHeightFixed;
  ApplyHeight(FHeightFixed ? source.FHeight : ComputedHeight());
  RecalculateHeader();
  if (FOptions.Contains(hoAutoResize))
    FColumns.AdjustAutoSize();
}

int32_t TBxHeader::ResizeColumns(int32_t changeBy, TColumnIndex rangeStart, TColumnIndex rangeEnd,
                                 TBxColumnOptions options)
{
  return FColumns.ResizeColumns(changeBy, rangeStart, rangeEnd, options);
}

// The spring columns are fitted to the client width, which HeaderRect reports even while the
// header is hidden.
void TBxHeader::AdjustSpringColumns()
{
  FColumns.AdjustSpringColumns(HeaderRect().Width());
}

// Fits the columns in a range of positions, not indexes, to their content. A negative or too large
// end means the last position: with five columns, 2 and -1 cover positions 2 to 4. Without columns
// the end becomes -1 and the method returns before the operation is started.
void TBxHeader::AutoFitColumns(TSmartAutoFitType smartAutoFitType, int32_t rangeStartPos, int32_t rangeEndPos)
{
  const int32_t last = static_cast<int32_t>(FColumns.Count()) - 1;
  rangeStartPos = std::max(rangeStartPos, 0);
  if (rangeEndPos < 0 || rangeEndPos > last)
    rangeEndPos = last;
  if (rangeStartPos > rangeEndPos)
    return;
  Owner.StartOperation(okAutoFitColumns);
  // Ends the operation on every way out, so that each StartOperation is matched even if a handler
  // throws.
  struct TEnd {
    TBaseBraxelTree& Tree;
    ~TEnd() { Tree.EndOperation(okAutoFitColumns); }
  } end{Owner};
  if (OnBeforeAutoFitColumns)
    OnBeforeAutoFitColumns(this, smartAutoFitType);
  // ColumnFromPosition is looked up right after this, so the order has to be current.
  FColumns.EnsurePositionOrder();
  for (int32_t p = rangeStartPos; p <= rangeEndPos; ++p)
    DoAutoFitColumn(FColumns.ColumnFromPosition(p), smartAutoFitType);
  if (OnAfterAutoFitColumns)
    OnAfterAutoFitColumns(this);
}

// Skips columns that are invalid, hidden or not resizable, and those the handler vetoes. Once the
// operation is cancelled, the remaining calls from AutoFitColumns fall through here without
// changing a width.
void TBxHeader::DoAutoFitColumn(TColumnIndex column, TSmartAutoFitType smartAutoFitType)
{
  if (!FColumns.IsValidColumn(column))
    return;
  TBraxelTreeColumn& c = FColumns[column];
  if (!c.Options.Contains(coResizable) || !c.Visible())
    return;
  bool allowed = true;
  if (OnBeforeAutoFitColumn)
    OnBeforeAutoFitColumn(this, column, smartAutoFitType, allowed);
  if (!allowed || Owner.OperationCanceled())
    return;
  // The type can force smart fitting for all columns or leave it to each column's coSmartResize.
  // Any other type measures without it.
  const bool smart = smartAutoFitType == smaAllColumns ||
                     (smartAutoFitType == smaUseColumnOption && c.Options.Contains(coSmartResize));
  c.SetWidth(Owner.GetMaxColumnWidth(column, smart));
  if (OnAfterAutoFitColumn)
    OnAfterAutoFitColumn(this, column);
}

// Walks from the last position to the first and gives each visible, resizable column the width
// held in its PreviousWidth.
void TBxHeader::RestorePreviousWidths()
{
  FColumns.EnsurePositionOrder();
  for (auto p = static_cast<int32_t>(FColumns.PositionOrder.size()) - 1; p >= 0; --p) {
    TColumnIndex i = FColumns.ColumnFromPosition(p);
    if (!FColumns.IsValidColumn(i))
      continue;
    TBraxelTreeColumn& c = FColumns[i];
    if (c.Options.Contains(coResizable) && c.Visible())
      c.SetWidth(c.PreviousWidth);
  }
}

void TBxHeader::HandleResize()
{
  // The fixed area's limits first, then the spring columns take their share
  // of the change and the auto-size column what is left.
  RecalculateHeader();
  AdjustSpringColumns();
  if (FOptions.Contains(hoAutoResize))
    FColumns.AdjustAutoSize();
  if (OnInvalidate)
    OnInvalidate();
}

void TBxHeader::SetMainColumn(TColumnIndex value)
{
  // Without columns in use the index is stored as given, with no clamping and no notice to the
  // tree.
  if (!UseColumns()) {
    FMainColumn = value;
    return;
  }
  value = std::clamp(value, 0, static_cast<TColumnIndex>(FColumns.Count()) - 1);
  if (value == FMainColumn)
    return;
  FMainColumn = value;
  Owner.MainColumnChanged();
  // Unless extended focus is on, the focused column has to follow the main column.
  if (!Owner.TreeOptions().SelectionOptions().Contains(toExtendedFocus))
    Owner.FocusedColumn = value;
  Owner.Invalidate();
}

// NoColumn is the lower bound, so it can be passed to clear the sort column, and with no columns
// at all a positive index is brought down as well.
void TBxHeader::SetSortColumn(TColumnIndex value)
{
  value = std::clamp(value, NoColumn, static_cast<TColumnIndex>(FColumns.Count()) - 1);
  if (value == FSortColumn)
    return;
  FSortColumn = value;
  Owner.SortColumn = value;
  SortChanged();
}

void TBxHeader::SetSortDirection(TSortDirection value)
{
  if (value == FSortDirection)
    return;
  FSortDirection = value;
  Owner.SortDirection = value;
  SortChanged();
}

// Redraws the sort arrow and re-sorts the tree if either the tree's or the header's auto sort is
// on. While an update is in progress no sort is started from here.
void TBxHeader::SortChanged()
{
  if (OnInvalidate)
    OnInvalidate();
  if ((Owner.TreeOptions().AutoOptions().Contains(toAutoSort) || FOptions.Contains(hoHeaderClickAutoSort)) &&
      Owner.UpdateCount() == 0)
    Owner.SortTree(FSortColumn, FSortDirection, true);
}

bool TBxHeader::AllowFocus(TColumnIndex column) const
{
  return FColumns.IsValidColumn(column) && FColumns.At(column).Options.Contains(coAllowFocus);
}

// The strip in window coordinates. A hidden header keeps its width but has no height, which is
// what makes hit tests and painting skip it.
TBxRect TBxHeader::HeaderRect() const
{
  int32_t w = std::max(Owner.ClientWidth(), 0);
  return TBxRect::Make(0, 0, w, FOptions.Contains(hoVisible) ? FHeight : 0);
}

// The area to redraw for one column, or the whole strip for an invalid column. A column at 100
// with a width of 80, shifted by -30, covers 70 to 150.
TBxRect TBxHeader::InvalidationRect(TColumnIndex column, bool expandToBorder) const
{
  if (!FOptions.Contains(hoVisible))
    return {};
  TBxRect strip = HeaderRect();
  if (!FColumns.IsValidColumn(column))
    return strip;
  const TBraxelTreeColumn& c = FColumns.At(column);
  int32_t left = c.Left + Owner.HorizontalShift(c.Options.Contains(coFixed));
  TBxRect r = TBxRect::Make(left, strip.Top, left + c.Width(), strip.Bottom);
  // When a width changes, the columns behind it move too, so the rectangle is stretched to the
  // border on that side: right normally, left for right-to-left, or both ways if a full repaint is
  // asked for.
  if (expandToBorder) {
    if (FOptions.Contains(hoFullRepaintOnResize)) {
      r.Left = strip.Left;
      r.Right = strip.Right;
    } else if (Owner.RightToLeft) {
      r.Left = strip.Left;
    } else {
      r.Right = strip.Right;
    }
  }
  return r;
}

void TBxHeader::Invalidate(TColumnIndex column, bool expandToBorder)
{
  TBxRect r = InvalidationRect(column, expandToBorder);
  if (r.Empty())
    return;
  // Falls back to redrawing everything when no handler accepts a rectangle.
  if (OnInvalidateRect)
    OnInvalidateRect(r);
  else if (OnInvalidate)
    OnInvalidate();
}

bool TBxHeader::InHeader(int32_t x, int32_t y) const
{
  return HeaderRect().Contains(x, y);
}

// The band reaches two pixels to either side of the bottom edge: with a height of 25 it covers y
// from 23 to 27. Part of it lies over the rows, so a hit here does not imply InHeader.
bool TBxHeader::InHeaderSplitterArea(int32_t x, int32_t y) const
{
  if (!FOptions.Contains(hoVisible))
    return false;
  TBxRect r = HeaderRect();
  return x >= r.Left && x < r.Right && y >= r.Bottom - 2 && y <= r.Bottom + 2;
}

// ---- Painting ---------------------------------------------------------------

void TBxHeader::PaintHeader(TVantrelDC dc, const TBxRect& r, int32_t hOffset)
{
  if (r.Empty())
    return;
  // Created on first use, on top of the tree's own paint bitmap target, and kept for later paints.
  if (!FBitmap)
    FBitmap = std::make_unique<TVantrelBitmap>(&Owner.PaintBitmap().Target());
  const TBxRect device = Owner.DevicePixels(r);
  TVantrelDrawingCanvas* canvas = FBitmap->BeginPaint(dc, device.Width(), device.Height(), ToWebColor(Background),
                                                      static_cast<float>(std::max(1.0, Owner.ScaleFactor)));
  if (!canvas)
    return;
  TBitmapPaintScope scope(*FBitmap);
  // The fixed columns keep their place while the others scroll: the part of
  // the bitmap left of the fixed area's right edge shows them unscrolled.
  const int32_t fixedLeft = Owner.HorizontalShift(true) - r.Left;
  // The right edge of the fixed area within the bitmap, kept inside the bitmap even if the fixed
  // columns are wider than it.
  const int32_t v = std::clamp(fixedLeft + FColumns.FixedAreaWidth(), 0, r.Width());
  // The first rectangle is in header content coordinates and the point says where it lands. With a
  // width of 400, a fixed area of 100 and an hOffset of -50, content 150 to 450 is drawn at x =
  // 100, then content 0 to 100 is drawn at x = 0.
  PaintHeader(*canvas, TBxRect::Make(v - hOffset, 0, r.Width() - hOffset, r.Height()), TBxPoint{v, 0}, 0);
  if (v > 0 && FColumns.FixedAreaWidth() > 0)
    PaintHeader(*canvas, TBxRect::Make(-fixedLeft, 0, v - fixedLeft, r.Height()), TBxPoint{0, 0}, 0);
  scope.Finish(dc, device.Left, device.Top, device.Width(), device.Height(), true);
}

// Draws the part r of the header content at target, clipped to that area. Background comes first,
// then the group row, then the columns, so later parts lie on top.
void TBxHeader::PaintHeader(TVantrelDrawingCanvas& canvas, const TBxRect& r, TBxPoint target, int32_t rtlOffset)
{
  if (r.Empty())
    return;
  canvas.SaveState();
  // Restores the canvas on every way out, including an exception from a drawing handler.
  struct TRestore {
    TVantrelDrawingCanvas& C;
    ~TRestore() { C.RestoreState(); }
  } restore{canvas};
  canvas.ClipRect(float(target.X), float(target.Y), float(r.Width()), float(r.Height()));
  SetCanvasFont(canvas, Font);
  TBxRect strip = TBxRect::Make(target.X, target.Y - r.Top, target.X + r.Width(), target.Y - r.Top + FHeight);
  THeaderPaintElements claimed;
  THeaderPaintInfo info;
  info.TargetCanvas = &canvas;
  info.PaintRectangle = strip;
  // The handler is asked first which elements it wants to draw. For the strip as a whole no column
  // is set in the info, and the background is the one element acted on here.
  if (AdvancedOwnerDraw())
    OnHeaderDrawQueryElements(this, info, claimed);
  if (claimed.Contains(hpeBackground))
    AdvancedDraw(canvas, info, {hpeBackground});
  else
    DrawCellBackground(canvas, strip, false, false, false);
  bool groups = HasGroupRow();
  if (groups)
    PaintGroupRow(canvas, r, target, rtlOffset);
  // With a group row the captions get the lower half: at a height of 50 they start 25 pixels down.
  int32_t cellTop = target.Y - r.Top + (groups ? FHeight / 2 : 0);
  int32_t targetRight = target.X + r.Width();
  for (TColumnIndex i : FColumns.PositionOrder) {
    const TBraxelTreeColumn& c = FColumns.At(i);
    if (!c.Visible())
      continue;
    int32_t left = target.X - r.Left + c.Left + rtlOffset;
    // Columns are visited from left to right, so once one starts beyond the target the rest do
    // too.
    if (left >= targetRight)
      break;
    TBxRect cell = TBxRect::Make(left, cellTop, left + c.Width(), target.Y - r.Top + FHeight);
    // Skips what ends left of the target. In the scrolling pass this also drops fixed columns,
    // which would otherwise be drawn at their scrolled place.
    if (cell.Right <= target.X)
      continue;
    canvas.SaveState();
    // Each column gets its own clip, so a long caption or a handler cannot draw over its
    // neighbours.
    canvas.ClipRect(float(cell.Left), float(cell.Top), float(cell.Width()), float(cell.Height()));
    PaintColumnHeader(canvas, i, cell);
    canvas.RestoreState();
  }
}

// Fills the cell, lays a translucent highlight over it, stronger for pressed than for hot, and
// adds the bottom line. The separator is inset by four pixels at top and bottom and vanishes in
// cells up to eight pixels high.
void TBxHeader::DrawCellBackground(TVantrelDrawingCanvas& canvas, const TBxRect& r, bool hot, bool pressed,
                                   bool rightSeparator)
{
  TVantrelCanvas* t = canvas.Target();
  if (!t || r.Empty())
    return;
  t->FillRect(float(r.Left), float(r.Top), float(r.Width()), float(r.Height()), ToWebColor(Background));
  if (hot || pressed)
    t->FillRect(float(r.Left), float(r.Top), float(r.Width()), float(r.Height()),
                ToWebColor(clHighlight, pressed ? 32 : 16));
  TVantrelWebColor line = ToWebColor(clBtnShadow, 100);
  t->FillRect(float(r.Left), float(r.Bottom - 1), float(r.Width()), 1, line);
  if (rightSeparator)
    t->FillRect(float(r.Right - 1), float(r.Top + 4), 1, float(std::max(0, r.Height() - 8)), line);
}

// A check box takes precedence over an image. Layout, painting and width measurement all ask here,
// so they agree on the size.
void TBxHeader::GlyphSize(TColumnIndex column, int32_t& w, int32_t& h) const
{
  const TBraxelTreeColumn& c = FColumns.At(column);
  if (c.CheckBox) {
    w = h = Owner.CheckBoxSize();
  } else if (Images) {
    Images->ScaledSize(ImagesWidth, w, h);
  } else {
    w = h = 0;
  }
}

// Draws one caption cell and records where its glyph lies. HandleMouseDown and HandleClick rely on
// that record, so the glyph can be hit just where the last paint put it.
void TBxHeader::PaintColumnHeader(TVantrelDrawingCanvas& canvas, TColumnIndex column, const TBxRect& r)
{
  TBraxelTreeColumn& c = FColumns[column];
  bool enabled = c.Options.Contains(coEnabled) && Owner.Enabled;
  // Hot tracking is suspended during a column drag, and a press on the check box does not make the
  // whole cell look pressed.
  bool hover =
      enabled && FColumns.HoverColumn == column && FOptions.Contains(hoHotTrack) && FColumns.DragColumn == NoColumn;
  bool pressed = FColumns.PressedColumn == column && !FColumns.CheckBoxHit;
  TBxDropMarkMode dropMark = dmmNone;
  if (c.Options.Contains(coShowDropMark) && FColumns.DropTarget == column && FColumns.DragColumn != column)
    dropMark = FColumns.DropBefore ? dmmLeft : dmmRight;
  bool lastVisible = FColumns.GetNextVisibleColumn(column) == InvalidColumn;
  // With auto resize the last visible column ends at the border and needs no separator, except in
  // the thick button style.
  bool rightBorder = !(Style != hsThickButtons && FOptions.Contains(hoAutoResize) && lastVisible);
  bool showGlyph = FOptions.Contains(hoShowImages) &&
                   (c.CheckBox || (Images && c.ImageIndex >= 0 && c.ImageIndex < Images->Count()));
  bool showSort = column == FSortColumn && FSortDirection != sdNone && FOptions.Contains(hoShowSortGlyphs);
  THeaderPaintInfo info;
  info.TargetCanvas = &canvas;
  info.Column = &c;
  info.PaintRectangle = r;
  info.IsHover = hover, info.IsPressed = pressed, info.IsEnabled = enabled;
  info.ShowHeaderGlyph = showGlyph, info.ShowSortGlyph = showSort, info.ShowRightBorder = rightBorder;
  info.DropMark = dropMark;
  THeaderPaintElements claimed;
  bool advanced = AdvancedOwnerDraw();
  if (advanced)
    OnHeaderDrawQueryElements(this, info, claimed);
  // Cleared before any early return, so that a cell drawn by a handler or without a glyph leaves
  // no old rectangle for hit tests.
  c.CheckBoxRectValid = false;
  // The simple owner draw handler replaces the whole cell. The font is set again afterwards
  // because the handler may have changed it.
  if (!advanced && FOptions.Contains(hoOwnerDraw) && OnHeaderDraw) {
    OnHeaderDraw(this, canvas, c, r, hover, pressed, dropMark);
    SetCanvasFont(canvas, Font);
    return;
  }
  if (claimed.Contains(hpeBackground))
    AdvancedDraw(canvas, info, {hpeBackground});
  else
    DrawCellBackground(canvas, r, hover, pressed, rightBorder);
  TBxRect paint = TBxRect::Make(r.Left + 2, r.Top + 2, r.Right - 2, r.Bottom - 2);
  TBxPoint glyphPos, sortPos, sortSize;
  TBxRect textRect;
  CalculateHeaderLayout(canvas, column, paint, showGlyph, showSort, glyphPos, sortPos, sortSize, textRect);
  // Text and both glyphs move by one pixel to make the cell look pushed in.
  if (pressed) {
    textRect.Offset(1, 1);
    glyphPos.X++, glyphPos.Y++, sortPos.X++, sortPos.Y++;
  }
  TBxRect sortRect = TBxRect::Make(sortPos.X, sortPos.Y, sortPos.X + 11, sortPos.Y + 9);
  info.PaintRectangle = paint;
  info.TextRectangle = textRect;
  info.GlyphPos = glyphPos;
  info.SortGlyphPos = sortPos;
  info.SortGlyphRect = sortRect;
  if (showGlyph) {
    int32_t gw, gh;
    GlyphSize(column, gw, gh);
    c.CheckBoxLeft = glyphPos.X, c.CheckBoxTop = glyphPos.Y, c.CheckBoxWidth = gw, c.CheckBoxHeight = gh;
    bool inside = glyphPos.X >= paint.Left && glyphPos.X + gw <= paint.Right;
    // The glyph is left out rather than squeezed when it would leave the cell or touch the sort
    // arrow. A glyph at 10 with a width of 16 ends at 26 and so is dropped if the arrow starts at
    // 24.
    bool clear = !showSort || (c.RightToLeft ? sortRect.Right <= glyphPos.X : glyphPos.X + gw <= sortRect.Left);
    c.CheckBoxRectValid = inside && clear;
    // The rectangle is already marked valid at this point, so a glyph that a handler draws still
    // responds to clicks.
    if (c.CheckBoxRectValid && !claimed.Contains(hpeHeaderGlyph)) {
      if (c.CheckBox) {
        TCellImageInfo image;
        image.Index = Owner.CheckImageIndex(nullptr, c.CheckType, c.CheckState, enabled);
        image.XPos = glyphPos.X, image.YPos = glyphPos.Y;
        Owner.PaintCheckBox(canvas, image, false);
      } else {
        Owner.ImageCache().Draw(canvas, Images, ImagesWidth, c.ImageIndex, float(glyphPos.X), float(glyphPos.Y),
                                enabled ? deNormal : deDisabled, Owner.ScaleFactor);
      }
    }
  }
  // Must match the same steps in CalculateHeaderLayout, or the text would be aligned differently
  // from the rectangle computed for it.
  TAlignment align =
      static_cast<TAlignment>(c.Options.Contains(coUseCaptionAlignment) ? c.CaptionAlignment : c.Alignment);
  if (c.RightToLeft && align != taCenter)
    align = align == taLeftJustify ? taRightJustify : taLeftJustify;
  if (!claimed.Contains(hpeText))
    DrawHeaderCaption(canvas, c.Text, textRect, enabled, hover,
                      MakeTreeTextOptions(align, c.RightToLeft, c.Options.Contains(coWrapCaption)));
  if (showSort && !claimed.Contains(hpeSortGlyph))
    Owner.Renderer().DrawSortArrow(canvas, sortRect, FSortDirection == sdDescending);
  if (dropMark != dmmNone && !claimed.Contains(hpeDropMark))
    Owner.PaintDropArrow(canvas, paint, dropMark == dmmLeft ? 1 : 2);
  // The background was handed out before the content. Everything else that was claimed goes to the
  // handler in one call at the end, on top of what is drawn here.
  THeaderPaintElements rest = claimed - THeaderPaintElements{hpeBackground};
  if (!rest.Empty())
    AdvancedDraw(canvas, info, rest);
}

// Both handlers are required, which is why the callers invoke them without a further check.
bool TBxHeader::AdvancedOwnerDraw() const
{
  return FOptions.Contains(hoOwnerDraw) && OnAdvancedHeaderDraw && OnHeaderDrawQueryElements;
}

void TBxHeader::AdvancedDraw(TVantrelDrawingCanvas& canvas, THeaderPaintInfo& info, THeaderPaintElements elements)
{
  canvas.SaveState();
  struct TRestore {
    TBxHeader& H;
    TVantrelDrawingCanvas& C;
    ~TRestore()
    {
      // The font is set after the state is restored, so that later captions use the header's font
      // whatever the handler did.
      C.RestoreState();
      SetCanvasFont(C, H.Font);
    }
  } restore{*this, canvas};
  OnAdvancedHeaderDraw(this, info, elements);
}

// Depends on the column texts alone and not on hoGroupView, which affects the height.
bool TBxHeader::HasGroupRow() const
{
  for (size_t i = 0; i < FColumns.Count(); ++i) {
    const TBraxelTreeColumn& c = FColumns.At(static_cast<TColumnIndex>(i));
    if (c.Visible() && !c.GroupText.empty())
      return true;
  }
  return false;
}

// Merges neighbouring visible columns with the same group text into one cell in the upper half. It
// runs once per painting pass, and a group crossing the edge of the fixed area is drawn in both.
void TBxHeader::PaintGroupRow(TVantrelDrawingCanvas& canvas, const TBxRect& r, TBxPoint target, int32_t rtlOffset)
{
  const int32_t fixed = FColumns.FixedAreaWidth();
  const int32_t eff = Owner.EffectiveOffsetX();
  // The pass for the fixed columns starts left of the fixed area's right edge, the scrolling pass
  // does not.
  const bool fixedPass = r.Left < fixed;
  const int32_t top = target.Y - r.Top, bottom = top + FHeight / 2;
  const int32_t targetRight = target.X + r.Width();
  auto paintGroup = [&](const std::string& text, int32_t left, int32_t right) {
    if (text.empty() || (fixedPass && left >= fixed) || (!fixedPass && right <= fixed))
      return;
    // Where the group shows in the window: what scrolls moves with the
    // offset, but never into the fixed area.
    int32_t wl = left >= fixed ? left - eff : left;
    int32_t wr = right > fixed ? std::max(fixed, right - eff) : right;
    // r.Left of the scrolling pass already contains the offset, so it is added back. With a fixed
    // area of 100 and an offset of 50, a group from 60 to 260 shows at 60 to 210 in both passes,
    // so its two clipped halves join and the centred text lines up.
    int32_t shift = fixedPass ? 0 : eff;
    TBxRect cell = TBxRect::Make(target.X - r.Left + wl + shift + rtlOffset, top,
                                 target.X - r.Left + wr + shift + rtlOffset, bottom);
    if (cell.Right <= target.X || cell.Left >= targetRight)
      return;
    DrawCellBackground(canvas, cell, false, false, true);
    TBxRect textRect = TBxRect::Make(cell.Left + 4, cell.Top + 2, cell.Right - 4, cell.Bottom - 2);
    uint8_t style = canvas.Font.Style;
    canvas.Font.Style |= fsBold;
    DrawHeaderCaption(canvas, text, textRect, Owner.Enabled, false, MakeTreeTextOptions(taCenter, false, false));
    canvas.Font.Style = style;
  };
  std::string text;
  int32_t left = 0, right = 0;
  bool open = false;
  for (TColumnIndex i : FColumns.PositionOrder) {
    const TBraxelTreeColumn& c = FColumns.At(i);
    if (!c.Visible())
      continue;
    // Hidden columns were skipped above, so they do not split a group.
    if (open && c.GroupText == text) {
      right = c.Left + c.Width();
      continue;
    }
    if (open)
      paintGroup(text, left, right);
    text = c.GroupText;
    left = c.Left;
    right = c.Left + c.Width();
    open = true;
  }
  // The loop paints a group when the next one starts, so the last one is still waiting here.
  // Groups without text are dropped inside paintGroup.
  if (open)
    paintGroup(text, left, right);
}

void TBxHeader::DrawHeaderCaption(TVantrelDrawingCanvas& canvas, const std::string& text, const TBxRect& r,
                                  bool enabled, bool hot, const TVantrelTextOptions& options)
{
  if (text.empty() || r.Empty())
    return;
  // Disabled outranks hot, and the default colour is resolved to the window text colour before
  // conversion.
  TColor color = !enabled ? clGrayText : hot ? Owner.Colors.Get(TBxColors::HeaderHotColor) : Font.Color;
  if (color == clDefault)
    color = clWindowText;
  canvas.Font.Color = ToWebColor(color, 255);
  TVantrelTextExtent extent;
  canvas.TextRect(extent, float(r.Left), float(r.Top), float(r.Width()), float(r.Height()), text, options);
}

// Works out the places of glyph, sort arrow and caption, first relative to the client rectangle
// and shifted to its origin at the end. Wishes come first, by alignment and layout; then
// everything is pushed back between the margins. Layout 0 puts the glyph left of the text, 1 right
// of it, 2 above and other values below.
void TBxHeader::CalculateHeaderLayout(TVantrelDrawingCanvas& canvas, TColumnIndex column, const TBxRect& client,
                                      bool useGlyph, bool useSortGlyph, TBxPoint& glyphPos, TBxPoint& sortGlyphPos,
                                      TBxPoint& sortGlyphSize, TBxRect& textRect)
{
  TBraxelTreeColumn& c = FColumns[column];
  const int32_t W = client.Width(), H = client.Height(), M = c.Margin, S = c.Spacing;
  glyphPos = sortGlyphPos = TBxPoint{client.Left, client.Top};
  sortGlyphSize = TBxPoint{0, 0};
  textRect = TBxRect::Make(client.Left, client.Top, client.Left, client.Top);
  if (c.Text.empty() && !useGlyph && !useSortGlyph)
    return;
  TAlignment align =
      static_cast<TAlignment>(c.Options.Contains(coUseCaptionAlignment) ? c.CaptionAlignment : c.Alignment);
  if (c.RightToLeft && align != taCenter)
    align = align == taLeftJustify ? taRightJustify : taLeftJustify;
  int32_t gw = 0, gh = 0;
  if (useGlyph)
    GlyphSize(column, gw, gh);
  bool beside = c.Layout <= 1;
  int32_t sgx = 0, sgy = 0;
  if (useSortGlyph) {
    // The layout reserves 29 pixels for the sort arrow, although PaintColumnHeader draws it in the
    // first 11 of them.
    sortGlyphSize = TBxPoint{29, 9};
    sgy = (H - 9) / 2;
  }
  int32_t tw = 0, th = 0, ts = 0;
  if (!c.Text.empty()) {
    c.CaptionText = c.Text;
    bool wrap = c.Options.Contains(coWrapCaption);
    TVantrelTextOptions o = MakeTreeTextOptions(align, c.RightToLeft, wrap);
    // Width left for the caption: with W = 96, M = 4, S = 3, an arrow and a glyph of 16 beside the
    // text, 96 - 8 - 29 = 59, less 3 and 19 leaves 37. It sets the line length for wrapping
    // captions; others are measured with a width of 0.
    int32_t a = std::max(1, W - 2 * M - sortGlyphSize.X);
    if (useSortGlyph)
      a -= S;
    if (useGlyph && beside)
      a -= gw + S;
    TVantrelTextExtent e;
    canvas.MeasureText(e, c.Text, wrap ? float(std::max(1, a)) : 0, 0, o);
    tw = static_cast<int32_t>(std::ceil(e.Width)) + 2;
    th = static_cast<int32_t>(std::ceil(e.Height));
    if (wrap)
      tw = std::max(1, a);
    // Spacing next to the text counts only if there is text, so a glyph on its own is centred
    // exactly.
    ts = S;
  }
  int32_t gx = 0, gy = 0, tx = 0, ty = 0;
  if (beside || !useGlyph) {
    gy = (H - gh) / 2;
    // A caption taller than the cell may start at most five pixels above it, so its first line is
    // not lost entirely.
    ty = std::max(-5, (H - th) / 2);
  } else if (c.Layout == 2) {
    gy = (H - gh - th - ts) / 2;
    ty = gy + gh + ts;
  } else {
    ty = (H - gh - th - ts) / 2;
    gy = ty + th + ts;
  }
  if (align == taLeftJustify) {
    int32_t x = M;
    // The arrow sits at the left in right-to-left columns, so left-aligned content starts behind
    // it.
    if (useSortGlyph && c.RightToLeft)
      x += S + 29;
    if (!beside) {
      tx = x;
      gx = std::max(x, (W - gw) / 2);
    } else {
      // With a margin of 4, a glyph of 16 and a spacing of 3, the glyph goes to 4 and the text
      // starts at 23.
      if (useGlyph && c.Layout == 0)
        gx = x, x += gw + S;
      tx = x;
      x += tw + ts;
      if (useGlyph && c.Layout == 1)
        gx = x;
    }
  } else if (align == taCenter) {
    if (!beside) {
      gx = (W - gw) / 2;
      tx = (W - tw) / 2 - (useSortGlyph ? 29 / 2 : 0);
    } else {
      // Glyph, spacing and text are centred as one block: with W = 100 and widths of 16, 3 and 41
      // it starts at 20, and with the glyph on the left the text follows at 39.
      int32_t x = (W - (useGlyph ? gw : 0) - ts - tw) / 2;
      if (useGlyph && c.Layout == 0)
        gx = x, x += gw + ts;
      tx = x;
      x += tw + ts;
      if (useGlyph && c.Layout == 1)
        gx = x;
    }
  } else {
    // Builds from the right edge towards the left, mirroring the left-aligned case.
    int32_t x = W - M;
    if (useSortGlyph && !c.RightToLeft)
      x -= 29 + S;
    if (!beside) {
      tx = x - tw;
      gx = std::min((W - gw) / 2, x - S - gw);
    } else {
      if (useGlyph && c.Layout == 1)
        gx = x - gw, x = gx - S;
      tx = x - tw;
      x = tx - ts;
      if (useGlyph && c.Layout == 0)
        gx = x - gw;
    }
  }
  // From here the wished places are corrected. With W = 100, M = 4, S = 3 and an arrow on the
  // right, the arrow goes to 67 and content has to end at 64.
  int32_t minLeft = M, maxRight = W - M;
  if (useSortGlyph) {
    if (!c.RightToLeft) {
      sgx = maxRight - 29;
      maxRight = sgx - S;
    } else {
      sgx = M;
      minLeft = sgx + 29 + S;
    }
    sgx = std::max(sgx, M);
  }
  if (useGlyph) {
    // The right limit is applied before the left one, so in a narrow column the left limit wins.
    // In between, the glyph's own place narrows the room for the text on its side.
    if (gx + gw > maxRight)
      gx = maxRight - gw;
    if (c.Layout == 1)
      maxRight = gx - S;
    if (gx < minLeft)
      gx = minLeft;
    if (c.Layout == 0)
      minLeft = gx + gw + S;
    // Moved after the limits are taken, so this small correction does not shift the text.
    if (c.CheckBox || column != MainColumn())
      gx -= 2;
  }
  if (!c.Text.empty()) {
    // Again the left limit wins: with limits of 23 and 64, text 80 wide starts at 23 and its
    // rectangle is cut at 64.
    if (tx + tw > maxRight)
      tx = maxRight - tw;
    if (tx < minLeft)
      tx = minLeft;
    textRect = TBxRect::Make(tx, ty, std::min(tx + tw, maxRight), ty + th);
    textRect.Offset(client.Left, client.Top);
    textRect.Top = std::max(textRect.Top, client.Top);
    textRect.Bottom = std::min(textRect.Bottom, client.Bottom);
  }
  glyphPos = TBxPoint{client.Left + gx, client.Top + gy};
  sortGlyphPos = TBxPoint{client.Left + sgx, client.Top + sgy};
}

// The width at which the caption fits on one line, built from the same parts as
// CalculateHeaderLayout. With margin 4, spacing 3, text 40, glyph 16 and arrow it is 12 + 42 + 19
// + 32 = 105, which leaves exactly 42 for the text. Changes there have to be repeated here. The
// canvas font is changed if there is text.
int32_t TBxHeader::GetHeaderContentWidth(TVantrelDrawingCanvas& canvas, TColumnIndex column, bool withSortGlyph)
{
  const TBraxelTreeColumn& c = FColumns.At(column);
  // The extra four pixels are the two-pixel inset on either side that PaintColumnHeader takes off
  // the cell.
  int32_t w = 2 * c.Margin + 4;
  if (!c.Text.empty()) {
    SetCanvasFont(canvas, Font);
    w += static_cast<int32_t>(std::ceil(canvas.TextWidth(c.Text))) + 2;
  }
  // A glyph above or below the text adds no width here.
  if (FOptions.Contains(hoShowImages) && c.Layout <= 1 &&
      (c.CheckBox || (Images && c.ImageIndex >= 0 && c.ImageIndex < Images->Count()))) {
    int32_t gw, gh;
    GlyphSize(column, gw, gh);
    w += gw + c.Spacing;
  }
  if (withSortGlyph && FOptions.Contains(hoShowSortGlyphs))
    w += c.Spacing + 29;
  return w;
}

// ---- Mouse ------------------------------------------------------------------

TColumnIndex TBxHeader::ColumnAt(int32_t x) const
{
  int32_t l, r;
  return FColumns.GetColumnAndBounds(Owner.ContentX(x), l, r);
}

// Finds the column whose edge is under the pointer and stores it in TrackColumn, with the opposite
// edge in TrackPoint.X. Even a mere query therefore changes shared state, and a miss leaves
// TrackColumn at NoColumn.
bool TBxHeader::DetermineSplitterIndex(int32_t x, int32_t y)
{
  FColumns.TrackColumn = NoColumn;
  if (!UseColumns())
    return false;
  const int32_t fixed = FColumns.FixedAreaWidth();
  const TBxPoint p{x, y};
  // Right-to-left a column grows from its left edge: its splitter is there.
  const bool rtl = Owner.RightToLeft;
  auto test = [&](TColumnIndex i) {
    const TBraxelTreeColumn& c = FColumns.At(i);
    if (!c.Visible())
      return false;
    const bool isFixed = c.Options.Contains(coFixed);
    // An edge that has scrolled underneath the fixed area cannot be grabbed.
    if (!isFixed && x < Owner.HorizontalShift(true) + fixed)
      return false;
    const int32_t left = c.Left + Owner.HorizontalShift(isFixed);
    const int32_t edge = rtl ? left : left + c.Width();
    // The zone is lopsided: for an edge at 100 it runs from 98 to 104, or from 96 to 102 in
    // right-to-left.
    const bool inside = rtl ? x > edge - 5 && x < edge + 3 : x > edge - 3 && x < edge + 5;
    if (!inside || !FColumns.DoCanSplitterResize(p, i))
      return false;
    FColumns.TrackColumn = i;
    // The edge that stays put while dragging; HandleMouseMove takes the new width as the distance
    // from it.
    TrackPoint.X = rtl ? left + c.Width() : left;
    return true;
  };
  if (rtl) {
    for (TColumnIndex i : FColumns.PositionOrder)
      if (FColumns.IsValidColumn(i) && test(i))
        return true;
  } else {
    // Searching from the far end lets the outer column win where edges coincide, so a column of
    // width zero can be pulled open again.
    for (auto it = FColumns.PositionOrder.rbegin(); it != FColumns.PositionOrder.rend(); ++it)
      if (FColumns.IsValidColumn(*it) && test(*it))
        return true;
  }
  return false;
}

// On success TrackColumn stays set for the caller, which HandleMouseDown and HandleDblClick depend
// on.
bool TBxHeader::IsOnColumnSplitter(int32_t x, int32_t y)
{
  if (!FOptions.Contains(hoColumnResize) || !DetermineSplitterIndex(x, y))
    return false;
  if (InHeader(x, y))
    return true;
  // Over the rows only the edge between the fixed area and the columns
  // that scroll can be dragged, and only as far down as there are rows.
  const TColumnIndex t = FColumns.TrackColumn;
  const TColumnIndex next = FColumns.GetNextVisibleColumn(t);
  const int64_t contentY = int64_t(y) - Owner.HeaderHeightVisible() - Owner.OffsetY();
  if (y >= HeaderRect().Bottom && FColumns.At(t).Options.Contains(coFixed) && next >= 0 &&
      !FColumns.At(next).Options.Contains(coFixed) && contentY < Owner.RangeY())
    return true;
  FColumns.TrackColumn = NoColumn;
  return false;
}

// The handler can refuse the resize. It is asked during plain mouse moves as well, since the
// cursor depends on the answer.
bool TBxHeader::OnHeightSplitter(int32_t x, int32_t y)
{
  if (!FOptions.Contains(hoHeightResize) || !InHeaderSplitterArea(x, y))
    return false;
  bool allowed = true;
  if (OnCanSplitterResizeHeader)
    OnCanSplitterResizeHeader(this, TBxPoint{x, y}, allowed);
  return allowed;
}

// Decides what a press may turn into; the return value tells whether the header took it. The
// height splitter is tested first, then column splitters, then the cells. The splitters set a
// pending flag, so a press without a move changes no size.
bool TBxHeader::HandleMouseDown(TBxMouseButton button, TShiftState shift, int32_t x, int32_t y)
{
  if (button == mbLeft && OnHeightSplitter(x, y)) {
    Owner.StopTimer(ScrollTimer);
    Owner.DoStateChange({}, {tsScrolling, tsScrollPending});
    TrackPoint = TBxPoint{x, y};
    FColumns.HoverColumn = NoColumn;
    if (OnBeforeHeaderHeightTracking)
      OnBeforeHeaderHeightTracking(this, shift);
    HeightTrackPending = true;
    Owner.SetCapture(true);
    return true;
  }
  const bool onSplitter = button == mbLeft && IsOnColumnSplitter(x, y);
  if (!onSplitter && (!FOptions.Contains(hoVisible) || !InHeader(x, y)))
    return false;
  if (button != mbLeft) {
    // Right and middle presses on the header are the header's, never the rows'.
    if (OnHeaderMouseDown)
      OnHeaderMouseDown(this, button, shift, x, y);
    return true;
  }
  Owner.StopTimer(ScrollTimer);
  Owner.DoStateChange({}, {tsScrolling, tsScrollPending});
  DragStart = TBxPoint{x, y};
  if (onSplitter) {
    // TrackPoint.X was already set to the column's opposite edge while testing the splitter and
    // must not be overwritten with the mouse position.
    TrackPoint.Y = y;
    FColumns.HoverColumn = NoColumn;
    if (OnBeforeColumnWidthTracking)
      OnBeforeColumnWidthTracking(this, FColumns.TrackColumn, shift);
    WidthTrackPending = true;
    Owner.SetCapture(true);
    return true;
  }
  // The group row presses no column.
  TColumnIndex c = HasGroupRow() && y < FHeight / 2 ? NoColumn : ColumnAt(x);
  if (c >= 0 && FColumns.At(c).Options.Contains(coAllowClick) && FColumns.At(c).Options.Contains(coEnabled)) {
    FColumns.PressedColumn = c;
    const TBraxelTreeColumn& col = FColumns.At(c);
    // Compares with the rectangle stored by the last paint of this column.
    FColumns.CheckBoxHit = col.CheckBox && col.CheckBoxRectValid && x >= col.CheckBoxLeft &&
                           x < col.CheckBoxLeft + col.CheckBoxWidth && y >= col.CheckBoxTop &&
                           y < col.CheckBoxTop + col.CheckBoxHeight;
    Invalidate(c);
  }
  // Independent of the press above: a column that may be dragged but not clicked still starts a
  // drag.
  if (c >= 0 && FOptions.Contains(hoDrag) && FColumns.At(c).Options.Contains(coDraggable)) {
    DragPending = true;
    Owner.SetCapture(true);
  }
  return true;
}

// Handles the active gesture first, in the order height, width, drag, and each of these returns
// before hover and cursor are touched.
bool TBxHeader::HandleMouseMove(TShiftState shift, int32_t x, int32_t y)
{
  if (HeightTrackPending) {
    HeightTrackPending = false;
    HeightTracking = true;
  }
  if (HeightTracking) {
    // The distance from the header's bottom edge is added to its height.
    TBxPoint p{x, y - FHeight};
    bool allowed = true;
    if (OnHeaderHeightTracking)
      OnHeaderHeightTracking(this, p, shift, allowed);
    if (allowed && p.Y != 0) {
      SetHeight(FHeight + p.Y);
      Owner.UpdateScrollBars(true);
      Owner.Invalidate();
    }
    return true;
  }
  if (WidthTrackPending) {
    WidthTrackPending = false;
    WidthTracking = true;
  }
  if (WidthTracking) {
    TColumnIndex t = FColumns.TrackColumn;
    bool allowed = true;
    if (FColumns.IsValidColumn(t) && OnColumnWidthTracking)
      OnColumnWidthTracking(this, t, shift, TrackPoint, TBxPoint{x, y}, allowed);
    if (FColumns.IsValidColumn(t) && allowed) {
      const bool rtl = Owner.RightToLeft;
      // With the fixed edge at 70 and the pointer at 190 the width becomes 120.
      const int32_t w = rtl ? TrackPoint.X - x : x - TrackPoint.X;
      TBraxelTreeColumn& tracked = FColumns[t];
      // The auto-size column always fills the rest: dragging its splitter
      // makes the neighbour behind it give way instead.
      const TColumnIndex neighbour =
          FOptions.Contains(hoAutoResize) && t == FColumns.GetAutoSizeColumn()
              ? (rtl ? FColumns.GetPreviousVisibleColumn(t) : FColumns.GetNextVisibleColumn(t))
              : InvalidColumn;
      // If the tracked column is 100 wide and the pointer asks for 120, a neighbour of 80 is set
      // to 60. This needs a resizable neighbour and a wish strictly between the tracked column's
      // limits; otherwise the tracked column is set directly.
      if (neighbour >= 0 && FColumns.At(neighbour).Options.Contains(coResizable) && w > tracked.MinWidth() &&
          w < tracked.MaxWidth())
        FColumns[neighbour].SetWidth(FColumns.At(neighbour).Width() + tracked.Width() - w);
      else
        tracked.SetWidth(w);
    }
    return true;
  }
  if (DragPending) {
    bool allowed = true;
    if (OnHeaderDragging)
      OnHeaderDragging(this, FColumns.PressedColumn, allowed);
    if (!FOptions.Contains(hoDrag) || !allowed)
      return true;
    // Until the pointer has moved beyond the threshold on one axis this may still be a click, so
    // the pressed column is kept.
    if (std::abs(x - DragStart.X) <= DragThreshold && std::abs(y - DragStart.Y) <= DragThreshold)
      return true;
    FColumns.PressedColumn = FColumns.HoverColumn = NoColumn;
    FColumns.DropTarget = NoColumn;
    // Taken from where the press began, since the pointer may already be over another column.
    FColumns.DragColumn = ColumnAt(DragStart.X);
    DragPending = false;
    Dragging = true;
    Owner.SetCursor(crDrag);
  }
  if (Dragging) {
    DragTo(x, y);
    return true;
  }
  bool heightSplitter = OnHeightSplitter(x, y);
  if (FOptions.Contains(hoVisible) && InHeader(x, y) && OnHeaderMouseMove)
    OnHeaderMouseMove(this, shift, x, y);
  if (FOptions.Contains(hoVisible) && (InHeader(x, y) || heightSplitter)) {
    TColumnIndex c = ColumnAt(x);
    if (c != FColumns.HoverColumn && InHeader(x, y)) {
      // Only the cells that lose and gain the hover look change.
      TColumnIndex old = FColumns.HoverColumn;
      FColumns.HoverColumn = c;
      if (old >= 0)
        Invalidate(old);
      if (c >= 0)
        Invalidate(c);
      else if (old < 0)
        Invalidate(NoColumn);
    }
    TBxCursor cursor = heightSplitter                                                  ? crVSplit
                       : FOptions.Contains(hoColumnResize) && IsOnColumnSplitter(x, y) ? crHSplit
                                                                                       : crDefault;
    if (OnGetHeaderCursor)
      OnGetHeaderCursor(this, cursor);
    if (cursor != Owner.Cursor())
      Owner.SetCursor(cursor);
    return true;
  }
  // The pointer has left the header with no gesture under way. A press that did not start a drag
  // is dropped too, so a release elsewhere does not count as a click.
  if (FColumns.HoverColumn != NoColumn || FColumns.PressedColumn != NoColumn) {
    FColumns.HoverColumn = FColumns.ClickColumn = FColumns.PressedColumn = NoColumn;
    FColumns.CheckBoxHit = false;
    if (OnInvalidate)
      OnInvalidate();
  }
  // The fixed area's edge reaches down over the rows.
  if (IsOnColumnSplitter(x, y)) {
    TBxCursor cursor = crHSplit;
    if (OnGetHeaderCursor)
      OnGetHeaderCursor(this, cursor);
    if (cursor != Owner.Cursor())
      Owner.SetCursor(cursor);
    return true;
  }
  return false;
}

void TBxHeader::DragTo(int32_t x, int32_t)
{
  TColumnIndex c = ColumnAt(x);
  bool before = FColumns.DropBefore;
  if (c >= 0) {
    const TBraxelTreeColumn& col = FColumns.At(c);
    int32_t left = col.Left + Owner.HorizontalShift(col.Options.Contains(coFixed));
    // The half of the column under the pointer decides the side: for a column from 70 to 150 the
    // drop goes before it while x is below 110. With no column below, the last side is kept.
    before = x < left + col.Width() / 2;
  }
  if (c != FColumns.DropTarget || before != FColumns.DropBefore) {
    FColumns.DropTarget = c;
    FColumns.DropBefore = before;
    if (OnInvalidate)
      OnInvalidate();
  }
}

bool TBxHeader::HandleMouseUp(TBxMouseButton button, TShiftState shift, int32_t x, int32_t y)
{
  // Kept from before the tracking flags are cleared, because the return value at the end still
  // needs it.
  bool busy = Busy();
  if (busy)
    Owner.SetCapture(false);
  if (Dragging) {
    TColumnIndex drag = FColumns.DragColumn, target = FColumns.DropTarget;
    bool inside = x >= 0 && y >= 0 && x < Owner.ClientWidth() && y < Owner.ClientHeight() + Owner.HeaderHeightVisible();
    if (target >= 0 && target != drag && inside) {
      int32_t oldPos = FColumns.At(drag).Position, targetPos = FColumns.At(target).Position;
      bool fromLeft = oldPos < targetPos;
      // Positions close up once the dragged column is taken out, so moving right needs one less.
      // From position 1, dropping before 3 gives 2 and after 3 gives 3; from position 3, dropping
      // before 1 gives 1 and after 1 gives 2.
      int32_t newPos = FColumns.DropBefore ? (fromLeft ? std::max(0, targetPos - 1) : targetPos)
                                           : (fromLeft ? targetPos : targetPos + 1);
      FColumns[drag].SetPosition(std::min(newPos, static_cast<int32_t>(FColumns.Count()) - 1));
      if (OnHeaderDragged)
        OnHeaderDragged(this, drag, oldPos);
    } else if (OnHeaderDraggedOut) {
      OnHeaderDraggedOut(this, drag, TBxPoint{x, y});
    }
    FColumns.DropTarget = NoColumn;
    FColumns.DragColumn = NoColumn;
    Dragging = DragPending = false;
    Owner.SetCursor(crDefault);
    FColumns.PressedColumn = NoColumn;
    if (OnInvalidate)
      OnInvalidate();
    Owner.Invalidate();
    return true;
  }
  if (!busy && button != mbLeft && FOptions.Contains(hoVisible) && InHeader(x, y)) {
    // The click is forced because PressedColumn is set for left presses only.
    HandleClick(x, y, button, true, false, shift);
    if (OnHeaderMouseUp)
      OnHeaderMouseUp(this, button, shift, x, y);
    FColumns.PressedColumn = NoColumn;
    FColumns.TrackColumn = NoColumn;
    FColumns.CheckBoxHit = false;
    if (button == mbRight) {
      TBxPoint p{x, y};
      TColumnIndex column = std::max(ColumnAt(x), NoColumn);
      // The header's own menu handler replaces the tree's. If a menu was handled, timers, scroll
      // states and capture are cleared so that no gesture carries on behind it.
      if (PopupMenu ? PopupMenu(this, column, p) : DoGetPopupMenu(column, p)) {
        Owner.StopTimer(ScrollTimer);
        Owner.DoStateChange({}, {tsScrolling, tsScrollPending, tsDrawSelPending, tsDrawSelecting});
        Owner.SetCapture(false);
      }
    }
    return true;
  }
  // PressedColumn is still needed here, as HandleClick checks that the release is over the same
  // column. It is cleared right after.
  if (FColumns.PressedColumn >= 0 && button == mbLeft)
    HandleClick(x, y, mbLeft, false, false, shift);
  if (FColumns.TrackColumn >= 0) {
    if (WidthTracking && !InHeader(x, y))
      Owner.SetCursor(crDefault);
    if (WidthTracking && OnAfterColumnWidthTracking)
      OnAfterColumnWidthTracking(this, FColumns.TrackColumn);
    FColumns.TrackColumn = NoColumn;
  }
  FColumns.PressedColumn = NoColumn;
  if (HeightTracking && OnAfterHeaderHeightTracking)
    OnAfterHeaderHeightTracking(this);
  DragPending = Dragging = WidthTrackPending = WidthTracking = HeightTrackPending = HeightTracking = false;
  if (busy || (FOptions.Contains(hoVisible) && InHeader(x, y))) {
    if (OnInvalidate)
      OnInvalidate();
    return true;
  }
  return false;
}

bool TBxHeader::DoGetPopupMenu(TColumnIndex column, TBxPoint p)
{
  return Owner.OnGetPopupMenu && Owner.OnGetPopupMenu(&Owner, nullptr, column, p);
}

bool TBxHeader::HandleDblClick(TBxMouseButton button, TShiftState shift, int32_t x, int32_t y)
{
  if (button == mbLeft && FOptions.Contains(hoHeightDblClickResize) && FOptions.Contains(hoVisible) &&
      InHeaderSplitterArea(x, y) && FDefaultHeight > 0) {
    TBxPoint p{x, y};
    bool allowed = true;
    if (OnHeaderHeightDblClickResize)
      OnHeaderHeightDblClickResize(this, p, shift, allowed);
    if (allowed) {
      // Goes through SetHeight, so the minimum then counts as a height set by hand.
      SetHeight(MinHeight);
      Owner.UpdateScrollBars(true);
    }
    return true;
  }
  const bool onSplitter = button == mbLeft && FOptions.Contains(hoDblClickResize) && IsOnColumnSplitter(x, y);
  if (!onSplitter && (!FOptions.Contains(hoVisible) || !InHeader(x, y)))
    return false;
  if (onSplitter && FColumns.TrackColumn >= 0) {
    const TColumnIndex column = FColumns.TrackColumn;
    bool allowed = true;
    if (OnColumnWidthDblClickResize)
      OnColumnWidthDblClickResize(this, column, shift, TBxPoint{x, y}, allowed);
    if (allowed)
      AutoFitColumns(smaUseColumnOption, FColumns.At(column).Position, FColumns.At(column).Position);
    return true;
  }
  if (button != mbLeft)
    HandleClick(x, y, button, true, true, shift);
  return true;
}

// Reports a click and carries out what belongs to it, check box and sorting. Without force it
// counts only over the column that was pressed.
void TBxHeader::HandleClick(int32_t x, int32_t y, TBxMouseButton button, bool force, bool dblClick, TShiftState shift)
{
  THitInfo hi;
  hi.X = x, hi.Y = y, hi.Button = button, hi.Shift = shift;
  if (dblClick)
    hi.Shift.Include(ssDouble);
  TColumnIndex c = ColumnAt(x);
  if (c >= 0 && FColumns.At(c).Options.Contains(coAllowClick) && (c == FColumns.PressedColumn || force)) {
    FColumns.ClickColumn = c;
    hi.Column = c;
    hi.OnColumn = true;
    TBraxelTreeColumn& col = FColumns[c];
    // The rectangle also covers an image, so OnIcon can be set without a check box. A toggled
    // check box sets OnCheckbox, which keeps the same click from sorting.
    if (col.CheckBoxRectValid && x >= col.CheckBoxLeft && x < col.CheckBoxLeft + col.CheckBoxWidth &&
        y >= col.CheckBoxTop && y < col.CheckBoxTop + col.CheckBoxHeight) {
      hi.OnIcon = true;
      if (col.CheckBox) {
        hi.OnCheckbox = true;
        if (button == mbLeft)
          Owner.ToggleColumnCheckState(c);
      }
    }
  } else {
    FColumns.ClickColumn = NoColumn;
  }
  if (FOptions.Contains(hoHeaderClickAutoSort) && button == mbLeft && !dblClick && !hi.OnCheckbox && hi.OnColumn) {
    if (FSortColumn != c) {
      // Column and direction are set together instead of through their setters, so the tree is
      // sorted once and not twice.
      FSortColumn = c;
      Owner.SortColumn = c;
      FSortDirection = FColumns.At(c).DefaultSortDirection;
      Owner.SortDirection = FSortDirection;
      SortChanged();
    } else {
      // Descending turns into ascending, and anything else, including no direction, into
      // descending.
      SetSortDirection(FSortDirection == sdDescending ? sdAscending : sdDescending);
    }
  }
  if (dblClick ? OnHeaderDblClick : OnHeaderClick)
    (dblClick ? OnHeaderDblClick : OnHeaderClick)(this, hi);
  if (hi.OnColumn && OnInvalidate)
    OnInvalidate();
}

// Ends the gesture in progress and tells whether there was one. Widths and heights already applied
// while tracking stay. A press still pending is dropped too, but does not count as handled.
bool TBxHeader::CancelTracking()
{
  bool handled = Dragging || WidthTracking;
  if (Dragging) {
    FColumns.DropTarget = NoColumn;
    FColumns.DragColumn = NoColumn;
    Owner.SetCursor(crDefault);
  }
  if (WidthTracking && OnAfterColumnWidthTracking)
    OnAfterColumnWidthTracking(this, FColumns.TrackColumn);
  if (HeightTracking && OnAfterHeaderHeightTracking)
    OnAfterHeaderHeightTracking(this);
  handled = handled || HeightTracking;
  if (Busy())
    Owner.SetCapture(false);
  DragPending = Dragging = WidthTrackPending = WidthTracking = HeightTrackPending = HeightTracking = false;
  FColumns.PressedColumn = NoColumn;
  if (handled && OnInvalidate)
    OnInvalidate();
  return handled;
}

// Clears the hover and press look. The tracking flags are left alone, so a gesture that holds the
// capture goes on outside the window.
void TBxHeader::MouseLeave()
{
  FColumns.HoverColumn = FColumns.ClickColumn = FColumns.PressedColumn = NoColumn;
  if (OnInvalidate)
    OnInvalidate();
}
