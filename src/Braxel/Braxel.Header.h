// The column header of a tree: its columns, height by row density, options,
// main and sort column, and its flat painting into an off-screen bitmap.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "Braxel/Braxel.Columns.h"
#include "Braxel/Braxel.Core.h"

enum TBxHeaderOption : uint8_t {
  hoAutoResize,
  hoColumnResize,
  hoDblClickResize,
  hoDrag,
  hoGroupView,
  hoHotTrack,
  hoOwnerDraw,
  hoShowHint,
  hoShowImages,
  hoShowSortGlyphs,
  hoVisible,
  hoAutoSpring,
  hoFullRepaintOnResize,
  hoHeightResize,
  hoHeightDblClickResize,
  hoHeaderClickAutoSort
};
using TBxHeaderOptions = TBxFlags<TBxHeaderOption, uint16_t>;
inline constexpr TBxHeaderOptions DefaultHeaderOptions{hoColumnResize, hoDrag, hoHotTrack, hoShowSortGlyphs};
static_assert(DefaultHeaderOptions.Raw() == 0x22A, "the default header options are part of the stored format");
enum TBxHeaderStyle : uint8_t { hsThickButtons, hsFlatButtons, hsPlates };
enum TBxDropMarkMode : uint8_t { dmmNone, dmmLeft, dmmRight };
// Which rows a fit measures: those in view (smaAllColumns), all visible ones
// (smaNoColumn), or as each column's coSmartResize says.
enum TSmartAutoFitType : uint8_t { smaAllColumns, smaNoColumn, smaUseColumnOption };

// What the owner-draw events of the header get for a cell (or for the
// whole strip, with no column).
struct THeaderPaintInfo {
  TVantrelDrawingCanvas* TargetCanvas = nullptr;
  TBraxelTreeColumn* Column = nullptr;
  TBxRect PaintRectangle, TextRectangle;
  bool IsHover = false, IsPressed = false, IsEnabled = false, ShowHeaderGlyph = false, ShowSortGlyph = false,
       ShowRightBorder = false;
  TBxDropMarkMode DropMark = dmmNone;
  TBxPoint GlyphPos, SortGlyphPos;
  TBxRect SortGlyphRect;
};
// The elements of a header cell the application draws itself.
enum THeaderPaintElement : uint8_t { hpeBackground, hpeDropMark, hpeHeaderGlyph, hpeSortGlyph, hpeText, hpeOverlay };
using THeaderPaintElements = TBxFlags<THeaderPaintElement, uint8_t>;

// Limits of the fixed columns' width and of the header's height, in percent
// of the tree's client width and of its client height with the header
// (0: no limit). A maximum below a minimum pulls the minimum down with it,
// and the other way round.
class TBxFixedAreaConstraints {
public:
  uint8_t MaxHeightPercent() const { return FMaxHeight; }
  uint8_t MaxWidthPercent() const { return FMaxWidth; }
  uint8_t MinHeightPercent() const { return FMinHeight; }
  uint8_t MinWidthPercent() const { return FMinWidth; }
  void SetMaxHeightPercent(uint8_t value);
  void SetMaxWidthPercent(uint8_t value);
  void SetMinHeightPercent(uint8_t value);
  void SetMinWidthPercent(uint8_t value);
  void Assign(const TBxFixedAreaConstraints& source);
  std::function<void()> OnChange;

private:
  void Changed();
  void SetLimit(uint8_t& limit, uint8_t& other, bool isMaximum, uint8_t value);
  uint8_t FMaxHeight = 0, FMaxWidth = 0, FMinHeight = 0, FMinWidth = 0;
};

class TBxHeader {
  friend class TBraxelTreeColumns;

public:
  explicit TBxHeader(TBaseBraxelTree& tree, int pixelsPerInch = 96);
  virtual ~TBxHeader() = default;
  TBxHeader(const TBxHeader&) = delete;
  TBxHeader& operator=(const TBxHeader&) = delete;

  TBaseBraxelTree& Tree() const { return Owner; }
  TBraxelTreeColumns& Columns() { return FColumns; }
  const TBraxelTreeColumns& Columns() const { return FColumns; }
  bool UseColumns() const { return FColumns.Count() > 0; }

  TBxHeaderOptions Options() const { return FOptions; }
  void SetOptions(TBxHeaderOptions value);
  // The column that takes the width the others leave with hoAutoResize (an
  // index outside the columns: the last one).
  TColumnIndex AutoSizeIndex() const { return FAutoSizeIndex; }
  void SetAutoSizeIndex(TColumnIndex value);

  // Copies every setting of another header, its columns included.
  void Assign(const TBxHeader& source);

  // Width changes of several columns at once.
  int32_t ResizeColumns(int32_t changeBy, TColumnIndex rangeStart, TColumnIndex rangeEnd,
                        TBxColumnOptions options = {});
  // The header strip's width changed: the spring columns share the change.
  void AdjustSpringColumns();
  // Fits the resizable visible columns of a range of positions (a negative
  // end: the last) to the widest cell the tree measures for them.
  virtual void AutoFitColumns(TSmartAutoFitType smartAutoFitType = smaUseColumnOption, int32_t rangeStartPos = 0,
                              int32_t rangeEndPos = -1);
  void DoAutoFitColumn(TColumnIndex column, TSmartAutoFitType smartAutoFitType);
  // Every resizable visible column gets its width before the last change back.
  void RestorePreviousWidths();
  // The tree's window changed its size.
  void HandleResize();
  int32_t Height() const { return FHeight; }
  void SetHeight(int32_t value);
  int32_t DefaultHeight() const { return FDefaultHeight; }
  void SetDefaultHeight(int32_t value);
  int32_t MinHeight = 10, MaxHeight = 10000;
  bool HeightFixed() const { return FHeightFixed; }
  // The height the density asks for while the height is not fixed.
  int32_t ComputedHeight() const;
  // Re-applies the density's height (the tree calls it when Density changes).
  void DensityChanged();
  TBxFixedAreaConstraints& FixedAreaConstraints() { return FConstraints; }
  // Applies the constraints to the height and to the fixed columns (after a
  // size change, a constraint change, a column becoming fixed); without a
  // window it only marks itself pending.
  void RecalculateHeader();
  bool RecalculatePending = false;
  // The platform scaled the tree by M / D (font, heights and column widths).
  virtual void ScaleByRatio(int32_t m, int32_t d);
  // The DPI layout adjustment: lengths by the factors, halves to even.
  virtual void ScaleByFactors(double x, double y);
  // The resolution the header's defaults are scaled to (the tree's font's).
  void SetPixelsPerInch(int ppi);

  // With columns there always is a main column (the first until one is set).
  TColumnIndex MainColumn() const
  {
    return !UseColumns() ? NoColumn : FColumns.IsValidColumn(FMainColumn) ? FMainColumn : 0;
  }
  void SetMainColumn(TColumnIndex value);
  TColumnIndex SortColumn() const { return FSortColumn; }
  void SetSortColumn(TColumnIndex value);
  TSortDirection SortDirection() const { return FSortDirection; }
  void SetSortDirection(TSortDirection value);
  bool AllowFocus(TColumnIndex column) const;

  TColor Background = clBtnFace;
  TBxFont Font;
  TBxHeaderStyle Style = hsFlatButtons;
  TBxImageList* Images = nullptr;
  int32_t ImagesWidth = 0;

  // The header strip in window coordinates (empty while hidden).
  TBxRect HeaderRect() const;
  bool InHeader(int32_t x, int32_t y) const;
  bool InHeaderSplitterArea(int32_t x, int32_t y) const;

  // Paints the part R of the header strip to a paint target, scrolled by
  // hOffset (0 or negative), through the header's own bitmap.
  virtual void PaintHeader(TVantrelDC dc, const TBxRect& r, int32_t hOffset);
  // Paints the part R of the header onto a drawing canvas at target.
  virtual void PaintHeader(TVantrelDrawingCanvas& canvas, const TBxRect& r, TBxPoint target, int32_t rtlOffset);
  void DrawCellBackground(TVantrelDrawingCanvas& canvas, const TBxRect& r, bool hot, bool pressed, bool rightSeparator);
  void PaintColumnHeader(TVantrelDrawingCanvas& canvas, TColumnIndex column, const TBxRect& r);
  void DrawHeaderCaption(TVantrelDrawingCanvas& canvas, const std::string& text, const TBxRect& r, bool enabled,
                         bool hot, const TVantrelTextOptions& options);
  // Where glyph, sort glyph and caption of a column go inside a cell.
  void CalculateHeaderLayout(TVantrelDrawingCanvas& canvas, TColumnIndex column, const TBxRect& client, bool useGlyph,
                             bool useSortGlyph, TBxPoint& glyphPos, TBxPoint& sortGlyphPos, TBxPoint& sortGlyphSize,
                             TBxRect& textRect);
  int32_t GetHeaderContentWidth(TVantrelDrawingCanvas& canvas, TColumnIndex column, bool withSortGlyph);

  std::function<void()> OnInvalidate; // the widget repaints the header strip
  // The widget repaints part of the header strip (window coordinates); without
  // it a part repaints the whole strip.
  std::function<void(const TBxRect&)> OnInvalidateRect;
  // Repaints one column's cell, widened to the strip's edge(s) when asked, or
  // the whole strip for no column; nothing while the header is hidden.
  void Invalidate(TColumnIndex column, bool expandToBorder = false);
  // The part of the window that Invalidate repaints (empty: nothing).
  TBxRect InvalidationRect(TColumnIndex column, bool expandToBorder) const;

  // Mouse messages (the tree's window coordinates); true when the header
  // handled the message.
  bool HandleMouseDown(TBxMouseButton button, TShiftState shift, int32_t x, int32_t y);
  bool HandleMouseUp(TBxMouseButton button, TShiftState shift, int32_t x, int32_t y);
  bool HandleMouseMove(TShiftState shift, int32_t x, int32_t y);
  bool HandleDblClick(TBxMouseButton button, TShiftState shift, int32_t x, int32_t y);
  // Focus loss or Escape: ends tracking and dragging without moving anything.
  bool CancelTracking();
  void MouseLeave();
  bool Busy() const
  {
    return DragPending || Dragging || WidthTrackPending || WidthTracking || HeightTrackPending || HeightTracking;
  }
  // The header's bottom edge may be dragged here (hoHeightResize and the
  // application's consent).
  bool OnHeightSplitter(int32_t x, int32_t y);
  bool IsOnColumnSplitter(int32_t x, int32_t y);
  bool DetermineSplitterIndex(int32_t x, int32_t y = 0);
  void HandleClick(int32_t x, int32_t y, TBxMouseButton button, bool force, bool dblClick, TShiftState shift);
  bool DragPending = false, Dragging = false, WidthTrackPending = false, WidthTracking = false;
  bool HeightTrackPending = false, HeightTracking = false;
  TBxPoint DragStart, TrackPoint;
  int32_t DragThreshold = 4;

  struct THitInfo {
    int32_t X = 0, Y = 0;
    TBxMouseButton Button = mbLeft;
    TShiftState Shift;
    TColumnIndex Column = NoColumn;
    bool OnColumn = false, OnIcon = false, OnCheckbox = false;
  };
  std::function<void(TBxHeader*, const THitInfo&)> OnHeaderClick, OnHeaderDblClick;
  std::function<void(TBxHeader*, TColumnIndex, bool&)> OnHeaderDragging;
  std::function<void(TBxHeader*, TColumnIndex, int32_t)> OnHeaderDragged;
  std::function<void(TBxHeader*, TColumnIndex, TBxPoint)> OnHeaderDraggedOut;
  std::function<void(TBxHeader*, TColumnIndex)> OnAfterColumnWidthTracking;
  // Width tracking: its start, and each move (the track point and the point
  // of the pointer; Allowed false leaves the width).
  std::function<void(TBxHeader*, TColumnIndex, TShiftState)> OnBeforeColumnWidthTracking;
  std::function<void(TBxHeader*, TColumnIndex, TShiftState, TBxPoint&, TBxPoint, bool&)> OnColumnWidthTracking;
  // A double click on a column's splitter is about to fit the column.
  std::function<void(TBxHeader*, TColumnIndex, TShiftState, TBxPoint, bool&)> OnColumnWidthDblClickResize;
  // Whether the splitter of a column may be dragged here.
  std::function<void(TBxHeader*, TBxPoint, TColumnIndex, bool&)> OnCanSplitterResizeColumn;
  // Fitting: before all columns (which rows to measure), before one column
  // (may refuse it or change the rows), after one and after all.
  std::function<void(TBxHeader*, TSmartAutoFitType&)> OnBeforeAutoFitColumns;
  std::function<void(TBxHeader*, TColumnIndex, TSmartAutoFitType&, bool&)> OnBeforeAutoFitColumn;
  std::function<void(TBxHeader*, TColumnIndex)> OnAfterAutoFitColumn;
  std::function<void(TBxHeader*)> OnAfterAutoFitColumns;
  // Measuring a column's widest cell: only the rows in view or all, and the
  // answer.
  std::function<void(TBxHeader*, TColumnIndex, bool&)> OnBeforeGetMaxColumnWidth;
  std::function<void(TBxHeader*, TColumnIndex, int32_t&)> OnAfterGetMaxColumnWidth;
  // A column's width changed (not for each column while several are
  // spread at once).
  std::function<void(TBxHeader*, TColumnIndex)> OnColumnResize;
  // The pointer moves over the header (the tree's window coordinates).
  std::function<void(TBxHeader*, TShiftState, int32_t, int32_t)> OnHeaderMouseMove;
  std::function<void(TBxHeader*, TBxMouseButton, TShiftState, int32_t, int32_t)> OnHeaderMouseDown, OnHeaderMouseUp;
  // Dragging the header's bottom edge: whether it may start here, the start,
  // each move (the point relative to the bottom edge, which may be changed
  // or refused) and the end; a double click on the edge (hoHeightDblClickResize)
  // asks before the header drops to its minimum height.
  std::function<void(TBxHeader*, TBxPoint, bool&)> OnCanSplitterResizeHeader;
  std::function<void(TBxHeader*, TShiftState)> OnBeforeHeaderHeightTracking;
  std::function<void(TBxHeader*, TBxPoint&, TShiftState, bool&)> OnHeaderHeightTracking;
  std::function<void(TBxHeader*)> OnAfterHeaderHeightTracking;
  std::function<void(TBxHeader*, TBxPoint&, TShiftState, bool&)> OnHeaderHeightDblClickResize;
  // May change the pointer chosen over the header (splitters, plain cells).
  std::function<void(TBxHeader*, TBxCursor&)> OnGetHeaderCursor;
  // Owner drawing (with hoOwnerDraw): the whole cell, or the elements that
  // the query claims; the advanced pair wins when both are set.
  std::function<void(TBxHeader*, TVantrelDrawingCanvas&, TBraxelTreeColumn&, const TBxRect&, bool hover, bool pressed,
                     TBxDropMarkMode)>
      OnHeaderDraw;
  std::function<void(TBxHeader*, THeaderPaintInfo&, THeaderPaintElements&)> OnHeaderDrawQueryElements;
  std::function<void(TBxHeader*, THeaderPaintInfo&, THeaderPaintElements)> OnAdvancedHeaderDraw;
  // The group row: the upper half of the header above runs of columns that
  // share a group text; it exists when a visible column has one.
  bool HasGroupRow() const;
  void PaintGroupRow(TVantrelDrawingCanvas& canvas, const TBxRect& r, TBxPoint target, int32_t rtlOffset);
  // The header's own context menu: shows it at a window point and answers
  // whether it showed. Without one the tree's OnGetPopupMenu is asked with
  // no node and the column under the mouse.
  std::function<bool(TBxHeader*, TColumnIndex, TBxPoint)> PopupMenu;
  virtual bool DoGetPopupMenu(TColumnIndex column, TBxPoint p);

private:
  void ApplyHeight(int32_t value);
  void SortChanged();
  bool AdvancedOwnerDraw() const;
  void AdvancedDraw(TVantrelDrawingCanvas& canvas, THeaderPaintInfo& info, THeaderPaintElements elements);
  TColumnIndex ColumnAt(int32_t x) const;
  void DragTo(int32_t x, int32_t y);
  void GlyphSize(TColumnIndex column, int32_t& w, int32_t& h) const;
  TBaseBraxelTree& Owner;
  int Ppi;
  TBraxelTreeColumns FColumns;
  TBxHeaderOptions FOptions = DefaultHeaderOptions;
  TColumnIndex FAutoSizeIndex = 0;
  int32_t FHeight, FDefaultHeight;
  bool FHeightFixed = false;
  TBxFixedAreaConstraints FConstraints;
  TColumnIndex FMainColumn = NoColumn;
  TColumnIndex FSortColumn = NoColumn;
  TSortDirection FSortDirection = sdAscending;
  std::unique_ptr<TVantrelBitmap> FBitmap;
  std::unique_ptr<TTreeImageCache> FImageCache;
};
