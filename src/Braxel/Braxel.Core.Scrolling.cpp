/*
 * Turns scroll offsets into pixel positions and back, and measures the room that rows and columns
 * need. SetOffsetXY clamps OffX and OffY to zero or below, and the horizontal helpers derive from
 * OffX a shift that also works right to left. To bring a row into view, its absolute position
 * comes from NodeTop, which yields -1 for a row that is not displayed, and the new offset is
 * worked out from it. Column widths are summed by CellWidth from much the same parts that
 * GetDisplayRect skips in front of the text.
 */
#include "Braxel/Braxel.Core.h"

#include "Base/Base.ScopeExit.h"
#include "Braxel/Braxel.Core.Internal.h"
#include "Braxel/Braxel.Header.h"
#include "Vantrel/view/Vantrel.Bitmap.h"

#include <algorithm>
#include <cmath>

// ---- Scrolling ----------------------------------------------------------------------

int32_t TBaseBraxelTree::EffectiveOffsetX() const
{
  // The result is the distance scrolled away on the left, zero or more. Right to left, OffX 0
  // shows the right end of the content: with RangeX 1000 and a client width of 300 it gives 700,
  // and OffX -700 gives 0. Content narrower than the window also gives 0.
  if (!RightToLeft)
    return -OffX;
  return static_cast<int32_t>(std::max<int64_t>(0, RangeX + OffX - ClientWidth()));
}

// Free space to the left of the columns when they do not fill the header right to left: a 500 px
// header with 300 px of columns gives 200.
int32_t TBaseBraxelTree::RTLOffset() const
{
  if (!RightToLeft || !FHeader->UseColumns())
    return 0;
  // The vertical bar lies beside the client area, never over the header;
  // with columns the content is as wide as they are together.
  return std::max(0, FHeader->HeaderRect().Width() - FHeader->Columns().TotalWidth());
}

// The amount to add to a content x to get a window x. Fixed columns leave out the scrolled
// distance, so they stay in place.
int32_t TBaseBraxelTree::HorizontalShift(bool fixedColumn) const
{
  return RTLOffset() - (fixedColumn ? 0 : EffectiveOffsetX());
}

// The inverse of HorizontalShift. Which shift applies depends on whether the point lies over the
// fixed columns: with 50 px fixed and 100 px scrolled left to right, window x 30 stays 30, while
// 80 becomes 180.
int32_t TBaseBraxelTree::ContentX(int32_t windowX) const
{
  const int32_t fixed = FHeader->UseColumns() ? FHeader->Columns().FixedAreaWidth() : 0;
  const int32_t fixedShift = HorizontalShift(true);
  return windowX - HorizontalShift(windowX < fixedShift + fixed);
}

// Returns true only if the clamped position differs from the current one. Option bit 8 updates the
// scroll bars, bit 2 is handed on to those updates, and bit 4 repaints the window; bits 4 and 8
// have no effect inside an update.
bool TBaseBraxelTree::SetOffsetXY(int32_t x, int32_t y, unsigned options)
{
  // The lower limit is the client size minus the content size, 300 - 1000 = -700. If the content
  // is smaller than the window this limit is positive, so the cap at 0 has to be applied last.
  int64_t minX = static_cast<int64_t>(ClientWidth()) - RangeX, minY = static_cast<int64_t>(ClientHeight()) - Range;
  x = static_cast<int32_t>(std::min<int64_t>(std::max<int64_t>(x, minX), 0));
  y = static_cast<int32_t>(std::min<int64_t>(std::max<int64_t>(y, minY), 0));
  // Right to left the pixels move the other way as the offset grows.
  int32_t dx = RightToLeft ? OffX - x : x - OffX, dy = y - OffY;
  if (dx == 0 && dy == 0)
    return false;
  OffX = x;
  OffY = y;
  if (TreeStates().Contains(tsHint))
    DoStateChange({}, {tsHint});
  if (Updates == 0 && (options & 8)) {
    TBraxelTreeStates s = TreeStates();
    // While the window is being sized or the thumb is dragged, the vertical bar is left alone
    // here.
    if (dy != 0 && !s.Contains(tsSizing) && !s.Contains(tsThumbTracking)) {
      UpdateVerticalScrollBar(options & 2);
      // Without columns the widest row in view may have changed.
      if (!FHeader->UseColumns() && !s.Contains(tsDrawSelPending) && !s.Contains(tsDrawSelecting) &&
          FScrollBarOptions.Allows(sbHorizontal))
        UpdateHorizontalScrollBar(options & 2);
    }
  }
  if (Updates == 0 && (options & 4) && !TreeStates().Contains(tsToggling))
    Invalidate();
  // The offsets are already stored, so a handler that reads them sees the new position. The deltas
  // are those left after clamping.
  if (OnScroll)
    OnScroll(this, dx, dy);
  return true;
}

// Distance of a row from the top of the content, independent of OffY, or -1 if the walk over the
// visible rows does not meet the node.
int64_t TBaseBraxelTree::NodeTop(PBraxelNode node)
{
  // CachedOffsets is read only when bit 2 is set; the acquire load keeps those reads from moving
  // ahead of the test. A hidden or filtered node has no place among the visible rows, so it skips
  // the cache.
  if (node && node != Root && (ValidationBits.load(std::memory_order_acquire) & 2) && FullyVisible(node) &&
      !IsEffectivelyFiltered(node)) {
    // Back to the nearest cached row.
    int64_t sum = 0;
    // Adds the heights of the rows passed on the way up. If A is cached at 100 and B and C follow,
    // with rows of 20 px, C gives 100 + 20 + 20 = 140. With no cached row above, the full walk
    // below takes over.
    for (PBraxelNode n = node; n;) {
      auto it = CachedOffsets.find(n);
      if (it != CachedOffsets.end())
        return it->second + sum;
      n = GetPreviousVisibleNoInit(n, true);
      if (n)
        sum += n->NodeHeight;
    }
  }
  int64_t top = 0;
  for (PBraxelNode n = GetFirstVisibleNoInit(nullptr, true, false); n; n = GetNextVisibleNoInit(n, true)) {
    if (n == node)
      return top;
    top += n->NodeHeight;
  }
  return -1;
}

PBraxelNode TBaseBraxelTree::TopNode()
{
  return GetNodeAt(0, true);
}

PBraxelNode TBaseBraxelTree::BottomNode()
{
  return GetNodeAt(ClientHeight() - 1, true);
}

void TBaseBraxelTree::SetTopNode(PBraxelNode node)
{
  if (!node || node == Root)
    return;
  // The ancestors must be open before NodeTop is asked, since a row inside a collapsed branch
  // would give -1.
  ExpandAncestors(node);
  int64_t top = NodeTop(node);
  if (top >= 0)
    SetOffsetY(static_cast<int32_t>(-top));
}

// Returns true if a new vertical offset was set or the focused column was handled, false if the
// row was already in view or cannot be shown.
bool TBaseBraxelTree::ScrollIntoView(PBraxelNode node, bool centre, bool horizontally)
{
  if (!HandleAllocated() || !node || node == Root)
    return false;
  ExpandAncestors(node);
  int64_t abs = NodeTop(node);
  if (abs < 0)
    return false;
  bool result = false;
  int64_t top = abs + OffY, bottom = top + node->NodeHeight, h = ClientHeight();
  // Above the window: at OffY -500 a row at 400 has top -100, so the new offset is -400 and the
  // row lands at 0. With centre and a height of 300 it is -250, which puts the row's top at 150.
  if (top < 0) {
    SetOffsetY(static_cast<int32_t>(OffY + (centre ? h / 2 : 0) - top));
    result = true;
  } else if (centre || h < bottom) {
    // Below the window the row's bottom edge is lined up: a row from 400 to 420 in a 300 px window
    // at OffY 0 needs 300 - 420 = -120.
    int64_t y = OffY + (centre ? h / 2 : h) - bottom;
    // Scrolling down may bring up the horizontal bar, which would cover the
    // row: leave room for it.
    if (!FHeader->UseColumns() && !HorizontalScrollBarShown() && ClientWidth() < RangeX)
      y -= HorizontalScrollBarHeight();
    SetOffsetY(static_cast<int32_t>(y));
    result = true;
  }
  if (horizontally && FHeader->UseColumns() && ScrollIntoView(FocusedColumn, centre))
    result = true;
  return result;
}

// True means that the column is valid and was dealt with, not that anything moved.
bool TBaseBraxelTree::ScrollIntoView(TColumnIndex column, bool centre)
{
  const TBraxelTreeColumns& columns = FHeader->Columns();
  if (!FHeader->UseColumns() || !columns.IsValidColumn(column) || !HandleAllocated())
    return false;
  const TBraxelTreeColumn& c = columns.At(column);
  // In content coordinates: the column's edges, the scrolled distance and
  // the fixed area that covers the left of the window.
  const int32_t left = c.Left, right = c.Left + c.Width();
  const int32_t scrolled = EffectiveOffsetX(), fixed = columns.FixedAreaWidth(), width = ClientWidth();
  int32_t wanted;
  if (centre) {
    // Centres the column in the part that the fixed columns leave free. With 100 px fixed, a width
    // of 500 and a column from 800 to 900, wanted is 550; the column's middle then lies at 300,
    // halfway between 100 and 500.
    wanted = left - fixed / 2 - width / 2 + (right - left) / 2;
  } else if (c.Options.Contains(coFixed)) {
    return true;
  } else if (right - scrolled > width) {
    // The right edge is tested first, so a column that sticks out on both sides is aligned by its
    // right edge.
    wanted = right - width;
  } else if (left - scrolled < fixed) {
    wanted = left - fixed;
  } else {
    wanted = scrolled;
  }
  // Undoes EffectiveOffsetX: right to left, with RangeX 1000 and a width of 300, a wanted distance
  // of 700 becomes OffX 0 and 200 becomes -500.
  if (wanted != scrolled)
    SetOffsetX(RightToLeft ? static_cast<int32_t>(wanted + width - RangeX) : -wanted);
  return true;
}

// Result in window coordinates, header included. A null, root, collapsed-away or filtered node
// gives the default rectangle, so callers have to expect that.
TBxRect TBaseBraxelTree::GetDisplayRect(PBraxelNode node, TColumnIndex column, bool textOnly, bool unclipped,
                                        bool applyCellContentMargin)
{
  TBxRect r;
  if (!node || node == Root)
    return r;
  const TBraxelTreeColumns& columns = FHeader->Columns();
  if (!FHeader->UseColumns() || !columns.IsValidColumn(column))
    column = NoColumn;
  TColumnIndex main = FHeader->MainColumn();
  bool indentApplies = column == NoColumn || column == main;
  // Initialization comes before the visibility, the top and the height are read, so that the
  // rectangle reflects what InitNode sets up.
  if (!node->States.Contains(vsInitialized))
    InitNode(node);
  if (!FullyVisible(node) || IsEffectivelyFiltered(node))
    return r;
  int64_t top = NodeTop(node);
  if (top < 0)
    return r;
  int32_t y = static_cast<int32_t>(top);
  int32_t width = static_cast<int32_t>(std::max<int64_t>(RangeX, ClientWidth()));
  r = TBxRect::Make(0, y, width, y + static_cast<int32_t>(node->NodeHeight));
  bool rtl = RightToLeft;
  TAlignment align = Alignment;
  if (column == NoColumn) {
    r.Offset(-EffectiveOffsetX(), 0);
  } else {
    const TBraxelTreeColumn& c = columns.At(column);
    columns.GetColumnBounds(column, r.Left, r.Right);
    rtl = c.RightToLeft;
    align = static_cast<TAlignment>(c.Alignment);
  }
  r.Offset(0, OffY);
  if (textOnly) {
    int32_t o = IndentOf(node, indentApplies) + Margin;
    if (indentApplies && Options->MiscOptions().Contains(toCheckSupport) && node->CheckType != ctNone)
      o += CheckBoxSize() + 2;
    // Without a column the images are looked up for the main column.
    TColumnIndex imageColumn = column == NoColumn ? main : column;
    if (StateImages && HasImage(node, ikState, imageColumn)) {
      int32_t w, h;
      StateImages->ScaledSize(StateImagesWidth, w, h);
      o += w + 2;
    }
    if (Images && HasImage(node, ikNormal, imageColumn)) {
      int32_t w, h;
      GetNodeImageSize(node, w, h);
      o += w + 2;
    }
    // Right to left the parts before the text take their room from the right edge, and left and
    // right alignment change places.
    if (rtl) {
      r.Right -= o;
      align = align == taLeftJustify ? taRightJustify : align == taRightJustify ? taLeftJustify : align;
    } else {
      r.Left += o;
    }
    // Kept before the cell margins shrink the rectangle; it limits the vertical growth further
    // down.
    int32_t rowHeight = r.Height();
    int32_t w = DoGetNodeWidth(node, column);
    if (applyCellContentMargin && OnBeforeCellPaint) {
      TBxPoint tl = GetCellContentMargin(node, column, 1);
      TBxPoint br = GetCellContentMargin(node, column, 2);
      r = TBxRect::Make(r.Left + tl.X, r.Top + tl.Y, r.Right - br.X, r.Bottom - br.Y);
    }
    auto place = [&] {
      // With a cell from 10 to 110 and text 40 wide, centred text gets 40 to 80, right-aligned 70
      // to 110 and left-aligned 10 to 50.
      if (align == taCenter) {
        r.Left = (r.Left + r.Right - w) / 2;
        r.Right = r.Left + w;
      } else if (align == taRightJustify) {
        r.Left = r.Right - w;
      } else {
        r.Right = r.Left + w;
      }
    };
    if (unclipped) {
      // Text that does not fit is pinned to the side where reading starts, so that the overflow
      // runs off the far end. One missing pixel is tolerated.
      if (r.Width() < w - 1)
        align = rtl ? taRightJustify : taLeftJustify;
      SetCanvasFont(MeasureCanvas(), Font);
      int32_t t = static_cast<int32_t>(std::lround(MeasureCanvas().TextHeight()));
      int32_t d = std::min(rowHeight, t) - r.Height();
      // Grows the rectangle towards the text height, limited by the row height. Half is rounded up
      // for both sides, so a shortfall of 5 adds 3 above and 3 below.
      if (d > 0) {
        r.Top -= (d + 1) / 2;
        r.Bottom += (d + 1) / 2;
      }
      place();
    } else if (w < r.Width()) {
      place();
    }
  }
  // Everything up to here counts from the top of the client area, so the header height is added at
  // the very end.
  r.Offset(0, HeaderHeightVisible());
  return r;
}

// ---- Scroll bar options ----------------------------------------------------------------

void TScrollBarOptions::SetAlwaysVisible(bool value)
{
  if (value == FAlwaysVisible)
    return;
  FAlwaysVisible = value;
  if (Owner)
    Owner->ScrollBarOptionsChanged();
}

void TScrollBarOptions::SetScrollBars(TScrollStyle value)
{
  if (value == FScrollBars)
    return;
  FScrollBars = value;
  if (Owner)
    Owner->ScrollBarOptionsChanged();
}

// The automatic styles permit the same bars as their plain counterparts.
bool TScrollBarOptions::Allows(TBxScrollBar bar) const
{
  switch (FScrollBars) {
  case ssBoth:
  case ssAutoBoth:
    return true;
  case ssHorizontal:
  case ssAutoHorizontal:
    return bar == sbHorizontal;
  case ssVertical:
  case ssAutoVertical:
    return bar == sbVertical;
  default:
    return false;
  }
}

void TScrollBarOptions::Assign(const TScrollBarOptions& source)
{
  if (&source == this)
    return;
  FHorizontal = source.FHorizontal;
  FVertical = source.FVertical;
  ScrollBarStyle = source.ScrollBarStyle;
  // Compared before the fields are overwritten. Writing them directly instead of through the
  // setters tells the owner once, even if both values differ.
  const bool changed = FAlwaysVisible != source.FAlwaysVisible || FScrollBars != source.FScrollBars;
  FAlwaysVisible = source.FAlwaysVisible;
  FScrollBars = source.FScrollBars;
  if (changed && Owner)
    Owner->ScrollBarOptionsChanged();
}

void TBaseBraxelTree::ShowScrollBar(TBxScrollBar bar, bool show)
{
  const uint8_t want = show ? 2 : 1;
  if (ScrollBarState[bar] == want)
    return;
  // Recorded before the event, so that a handler asking for the same state again returns at once.
  // State 2 is shown and 1 hidden; a bar in neither state gets its first event either way.
  ScrollBarState[bar] = want;
  DoShowScrollBar(bar, show);
}

void TBaseBraxelTree::DoShowScrollBar(TBxScrollBar bar, bool show)
{
  if (OnShowScrollBar)
    OnShowScrollBar(this, bar, show);
}

// ---- Column widths -------------------------------------------------------------------

int32_t TBaseBraxelTree::GetMaxColumnWidth(TColumnIndex column, bool useSmartColumnWidth)
{
  TBraxelTreeColumns& cols = FHeader->Columns();
  if (OperationCanceled())
    return cols.IsValidColumn(column) ? cols.At(column).Width() : 0;
  StartOperation(okGetMaxColumnWidth);
  // Ends the operation on each way out of the function, an exception included.
  TScopeExit end{[this] { EndOperation(okGetMaxColumnWidth); }};
  if (FHeader->OnBeforeGetMaxColumnWidth)
    FHeader->OnBeforeGetMaxColumnWidth(FHeader.get(), column, useSmartColumnWidth);
  PBraxelNode node = nullptr, stop = nullptr;
  if (useSmartColumnWidth) {
    // Measures only the rows in view, up to the row after the bottom one. If no row reaches the
    // bottom edge, stop stays null and the walk runs to the last row.
    node = TopNode();
    if (PBraxelNode bottom = BottomNode())
      stop = GetNextVisible(bottom);
  } else {
    node = GetFirstVisible();
  }
  const TBxPaintOptions po = Options->PaintOptions();
  const bool main = !FHeader->UseColumns() || column == FHeader->MainColumn();
  const bool fixedIndent = po.Contains(toFixedIndent);
  int32_t indent = 0;
  if (main && node)
    indent =
        fixedIndent ? Indent : static_cast<int32_t>(GetNodeLevel(node) + (po.Contains(toShowRoot) ? 1 : 0)) * Indent;
  // Once a row of the walk showed a normal image, the others keep room for one.
  bool imageSeen = false;
  int32_t imageWidth = 0;
  int32_t widest = 0;
  while (node && node != stop && !OperationCanceled()) {
    widest = std::max(widest, CellWidth(node, column, main, indent, imageSeen, imageWidth));
    PBraxelNode next = GetNextVisible(node);
    // Follows the level instead of computing it anew: stepping from level 3 to level 1 takes off
    // two indents.
    if (main && !fixedIndent && next)
      indent += (static_cast<int32_t>(GetNodeLevel(next)) - static_cast<int32_t>(GetNodeLevel(node))) * Indent;
    node = next;
  }
  if (po.Contains(toShowVertGridLines))
    ++widest;
  if (FHeader->OnAfterGetMaxColumnWidth)
    FHeader->OnAfterGetMaxColumnWidth(FHeader.get(), column, widest);
  return widest;
}

int32_t TBaseBraxelTree::CellWidth(PBraxelNode node, TColumnIndex column, bool main, int32_t indent, bool& imageSeen,
                                   int32_t& imageWidth)
{
  // What painting puts before the text: the margin, the indent, the check
  // box, the state image and the normal image, each with 2 px after it.
  int32_t left = indent + Margin;
  if (main && Options->MiscOptions().Contains(toCheckSupport) && node->CheckType != ctNone)
    left += CheckBoxSize() + 2;
  TCellPaintInfo info;
  info.Node = node;
  info.Column = column;
  if (Images) {
    GetImageInfo(info, ikNormal, 0, Images);
    if (info.ImageInfo[0].Index >= 0 && info.ImageInfo[0].Images) {
      TBxImageList* list = info.ImageInfo[0].Images;
      int32_t w, h;
      list->ScaledSize(list == Images ? ImagesWidth : list == StateImages ? StateImagesWidth : 0, w, h);
      imageWidth = w;
      imageSeen = true;
    }
    // The flag and width live in the caller's loop, so a row without an image is still given the
    // width last seen, while rows before the first image are not.
    if (imageSeen)
      left += imageWidth + 2;
  }
  if (StateImages) {
    GetImageInfo(info, ikState, 1, StateImages);
    if (info.ImageInfo[1].Index >= 0) {
      int32_t w, h;
      StateImages->ScaledSize(StateImagesWidth, w, h);
      left += w + 2;
    }
  }
  return left + DoGetNodeWidth(node, column) + DoGetNodeExtraWidth(node, column) +
         GetCellContentMargin(node, column, 0).X;
}

// Measures one row with fresh image state, so only its own image counts. The result can be smaller
// than that row's share in GetMaxColumnWidth.
int32_t TBaseBraxelTree::GetNodeColumnWidth(PBraxelNode node, TColumnIndex column)
{
  if (!node || node == Root)
    return 0;
  if (!node->States.Contains(vsInitialized))
    InitNode(node);
  const TBxPaintOptions po = Options->PaintOptions();
  const bool main = !FHeader->UseColumns() || column == FHeader->MainColumn();
  int32_t indent = 0;
  if (main)
    indent = po.Contains(toFixedIndent)
                 ? Indent
                 : static_cast<int32_t>(GetNodeLevel(node) + (po.Contains(toShowRoot) ? 1 : 0)) * Indent;
  bool imageSeen = false;
  int32_t imageWidth = 0;
  return CellWidth(node, column, main, indent, imageSeen, imageWidth) + (po.Contains(toShowVertGridLines) ? 1 : 0);
}

void TBaseBraxelTree::DoColumnResize(TColumnIndex column)
{
  if (!HandleAllocated() || Destroying)
    return;
  // Rows that wrap their text are measured again for the new width.
  if (AnyMultiline)
    ForEachNoInit([](PBraxelNode n) {
      if (n->States.Contains(vsInitialized) && n->States.Contains(vsMultiline))
        n->States.Exclude(vsHeightMeasured);
    });
  UpdateHorizontalScrollBar(true);
  TBraxelTreeColumns& cols = FHeader->Columns();
  if (cols.IsValidColumn(column)) {
    const int32_t bottom = ClientHeight() + HeaderHeightVisible();
    if (Options->AutoOptions().Contains(toAutoSpanColumns)) {
      // With spanning columns the change can affect cells on either side, so the full width is
      // repainted.
      InvalidateWindowRect(TBxRect::Make(0, 0, ClientWidth(), bottom));
    } else {
      int32_t left, right;
      cols.GetColumnBounds(column, left, right);
      // The columns after the resized one move along with it, so the repaint runs from its near
      // edge to the end of the window, in reading direction.
      InvalidateWindowRect(RightToLeft ? TBxRect::Make(0, 0, right, bottom)
                                       : TBxRect::Make(left, 0, ClientWidth(), bottom));
    }
    // A column in a group has the header repainted from the first visible column with the same
    // group text, as the group's caption reaches back to there.
    TColumnIndex first = column;
    if (!cols.At(column).GroupText.empty())
      for (TColumnIndex c = cols.GetFirstVisibleColumn(); c >= 0; c = cols.GetNextVisibleColumn(c))
        if (cols.At(c).GroupText == cols.At(column).GroupText) {
          first = c;
          break;
        }
    FHeader->Invalidate(first, true);
  }
  // The event is held back for as long as Resizing() reports true.
  if (!cols.Resizing() && FHeader->OnColumnResize)
    FHeader->OnColumnResize(FHeader.get(), column);
}

void TBaseBraxelTree::ToggleColumnCheckState(TColumnIndex column)
{
  TBraxelTreeColumns& cols = FHeader->Columns();
  if (!cols.IsValidColumn(column))
    return;
  TBraxelTreeColumn& c = cols[column];
  c.SetCheckState(NextCheckState(c.CheckType, c.CheckState));
}

int32_t TBaseBraxelTree::GetMaxRightExtend()
{
  PBraxelNode node = TopNode();
  if (!node)
    return 0;
  const TBxPaintOptions po = Options->PaintOptions();
  const bool fixedIndent = po.Contains(toFixedIndent);
  int32_t indent =
      fixedIndent ? Indent : static_cast<int32_t>(GetNodeLevel(node) + (po.Contains(toShowRoot) ? 1 : 0)) * Indent;
  // Image room is determined once, from the top node, and counted for all rows measured, whether
  // or not they have an image.
  int32_t images = 0;
  if (StateImages) {
    int32_t w, h;
    StateImages->ScaledSize(StateImagesWidth, w, h);
    images += w + 2;
  }
  if (Images) {
    int32_t w, h;
    GetNodeImageSize(node, w, h);
    images += w + 2;
  }
  const bool checks = Options->MiscOptions().Contains(toCheckSupport);
  int64_t rows = 0;
  int32_t widest = 0;
  // The comparison includes equality because the top row may be partly scrolled out: with 20 px
  // rows and a height of 100, six rows are measured, not five.
  while (node && rows <= ClientHeight()) {
    int32_t x = indent + images + (checks && node->CheckType != ctNone ? CheckBoxSize() + 2 : 0);
    widest = std::max(widest, x + DoGetNodeWidth(node, NoColumn) + DoGetNodeExtraWidth(node, NoColumn));
    rows += node->NodeHeight;
    PBraxelNode next = GetNextVisible(node);
    if (next && !fixedIndent)
      indent += (static_cast<int32_t>(GetNodeLevel(next)) - static_cast<int32_t>(GetNodeLevel(node))) * Indent;
    node = next;
  }
  return widest + Margin;
}
