// The columns of a tree: widths within their limits (the fixed area's too),
// the screen order kept apart from the index, one column that takes the
// width the others leave, and width changes spread over several columns
// (odd pixels handed out in turn, spring columns sharing header changes).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Braxel/Braxel.Core.h"

enum TBxColumnOption : uint8_t {
  coAllowClick,
  coDraggable,
  coEnabled,
  coParentBidiMode,
  coParentColor,
  coResizable,
  coShowDropMark,
  coVisible,
  coAutoSpring,
  coFixed,
  coSmartResize,
  coAllowFocus,
  coWrapCaption,
  coUseCaptionAlignment,
  coEditable
};
using TBxColumnOptions = TBxFlags<TBxColumnOption, uint16_t>;
inline constexpr TBxColumnOptions DefaultColumnOptions{coAllowClick,  coDraggable, coEnabled,      coParentBidiMode,
                                                       coParentColor, coResizable, coShowDropMark, coVisible,
                                                       coAllowFocus,  coEditable};
static_assert(DefaultColumnOptions.Raw() == 0x48FF, "the default column options are part of the stored format");

class TBraxelTreeColumns;
class TBxHeader;
using TColumnsArray = std::vector<TColumnIndex>;

class TBraxelTreeColumn {
public:
  TBraxelTreeColumn(TBraxelTreeColumns* owner, TColumnIndex index, int32_t width);

  TColumnIndex Index() const { return MyIndex; }
  int32_t Width() const { return MyWidth; }
  // The one place where widths are limited: the column's own limits, the
  // fixed area's (for a visible fixed column), and with hoAutoResize the
  // auto-size column keeps the width the others leave.
  void SetWidth(int32_t value);
  int32_t MinWidth() const { return MyMinWidth; }
  void SetMinWidth(int32_t value);
  int32_t MaxWidth() const { return MyMaxWidth; }
  void SetMaxWidth(int32_t value);
  // The options as stored; SetOptions also does what a change means
  // (visibility, fixed area, springs).
  TBxColumnOptions Options = DefaultColumnOptions;
  void SetOptions(TBxColumnOptions value);
  int32_t PreviousWidth = 0;
  // Where the column is on screen (0 = first); kept by the collection.
  int32_t Position = 0;
  // Moves the column to another place (out of range: the last); a moved
  // column takes the fixed flag of its neighbour, so that the fixed columns
  // stay together at the left.
  void SetPosition(int32_t value);
  int32_t Left = 0; // in header coordinates, before horizontal scrolling
  // Whether the column got one of the odd pixels of the last growing (true)
  // or shrinking (false) distribution.
  bool ExtraPixel = false;
  // The fraction of a pixel the spring distribution owes the column.
  float SpringRemainder = 0;

  // What the cells and the header cell of the column show.
  std::string Text, Hint, GroupText;
  void SetText(const std::string& value);
  uint8_t Alignment = 0;        // TAlignment of the cells
  uint8_t CaptionAlignment = 0; // of the caption, with coUseCaptionAlignment
  bool RightToLeft = false;     // the column's reading order
  uint32_t Color = 0x80000005;  // cell fill (clWindow) unless coParentColor
  int32_t Margin = 4, Spacing = 3;
  int32_t ImageIndex = -1;
  uint8_t Layout = 0; // 0 glyph left, 1 right, 2 top, 3 bottom
  bool CheckBox = false;
  TSortDirection DefaultSortDirection = sdAscending;
  TCheckType CheckType = ctCheckBox;
  TCheckState CheckState = csUncheckedNormal;
  void SetCheckState(TCheckState value);
  intptr_t Tag = 0;
  // Where the header put the check box or image at the last paint.
  int32_t CheckBoxLeft = 0, CheckBoxTop = 0, CheckBoxWidth = 0, CheckBoxHeight = 0;
  bool CheckBoxRectValid = false;
  std::string CaptionText;
  bool Visible() const { return Options.Contains(coVisible); }
  // The caption, or "Column N" without one.
  std::string DisplayName() const;

  // Tells the collection that the column changed (it lays the columns out
  // again and repaints).
  void Changed();
  // The width before the last change comes back (within the limits).
  void RestorePreviousWidth();
  // The left edge as the window shows it: a fixed column does not scroll.
  int32_t GetVisibleLeft() const;
  // The column's part of the header strip (window coordinates, unscrolled).
  TBxRect GetRect() const;

  // Copies what a column shows and how it is sized (not its check box and
  // default sort direction); Equals compares the same.
  void Assign(const TBraxelTreeColumn& source);
  bool Equals(const TBraxelTreeColumn& other) const;

private:
  friend class TBraxelTreeColumns;
  void AssignValues(const TBraxelTreeColumn& source, bool withPosition);
  TBraxelTreeColumns* Owner;
  TColumnIndex MyIndex;
  int32_t MyWidth;
  int32_t MyMinWidth = 10;
  int32_t MyMaxWidth = 10000;
};

class TBraxelTreeColumns {
public:
  explicit TBraxelTreeColumns(int pixelsPerInch = 96, TBxHeader* header = nullptr);
  TBraxelTreeColumns(const TBraxelTreeColumns&) = delete;
  TBraxelTreeColumns& operator=(const TBraxelTreeColumns&) = delete;

  // The header that owns the columns (none for a free-standing collection).
  TBxHeader* Header() const { return FHeader; }
  // The resolution the default lengths are scaled to.
  void SetPixelsPerInch(int ppi) { Ppi = ppi > 0 ? ppi : 96; }
  TBraxelTreeColumn& Add();
  // Removes a column; every index held elsewhere (main, sort, auto-size,
  // focused and tracking columns) keeps pointing at the same column.
  void Delete(TColumnIndex index);
  void Clear();
  size_t Count() const { return Items.size(); }
  TBraxelTreeColumn& operator[](TColumnIndex i) { return *Items[static_cast<size_t>(i)]; }
  const TBraxelTreeColumn& At(TColumnIndex i) const { return *Items[static_cast<size_t>(i)]; }
  bool IsValidColumn(TColumnIndex i) const { return i >= 0 && static_cast<size_t>(i) < Items.size(); }
  int32_t DefaultWidth;
  // Entry p is the index of the column at position p.
  std::vector<TColumnIndex> PositionOrder;

  // Spreads a width change over the columns of an index range whose options
  // hold all of the given ones; answers the sum of the changes applied.
  int32_t ResizeColumns(int32_t changeBy, TColumnIndex rangeStart, TColumnIndex rangeEnd,
                        TBxColumnOptions options = {});
  // Lets the spring columns share a change of the header's width.
  void AdjustSpringColumns(int32_t headerWidth);
  // Positions and left edges from the position order (not while updating
  // unless forced).
  void UpdatePositions(bool force = false);
  void BeginUpdate() { ++Updates; }
  void EndUpdate();
  uint32_t UpdateCount() const { return Updates; }
  // Runs after a column changed (NoColumn: the whole collection).
  virtual void Update(TColumnIndex item);
  virtual ~TBraxelTreeColumns() = default;
  // The position order as long as the collection, without stale entries.
  void EnsurePositionOrder();
  // Moves the entry of a column from one position to another.
  void MovePosition(TColumnIndex column, int32_t from, int32_t to);
  // The order for a reading direction: the first column on the right for
  // right-to-left reading.
  void ReorderColumns(bool rightToLeft);

  // Walks over the visible columns in position order (InvalidColumn at the
  // end); with considerAllowFocus only columns that may take the focus.
  TColumnIndex GetFirstVisibleColumn(bool considerAllowFocus = false) const;
  TColumnIndex GetLastVisibleColumn(bool considerAllowFocus = false) const;
  TColumnIndex GetNextVisibleColumn(TColumnIndex column, bool considerAllowFocus = false) const;
  TColumnIndex GetPreviousVisibleColumn(TColumnIndex column, bool considerAllowFocus = false) const;
  TColumnsArray GetVisibleColumns() const;
  // The column at a position (NoColumn past the end).
  TColumnIndex ColumnFromPosition(int32_t positionIndex) const;
  // The visible column at a window point of the header (relative: scrolled
  // as shown); InvalidColumn over nothing, in the group row and off the tree.
  TColumnIndex ColumnFromPosition(TBxPoint p, bool relative = true) const;
  // The visible column at a content x, with its left and right edges;
  // InvalidColumn when none covers x.
  TColumnIndex GetColumnAndBounds(int32_t x, int32_t& left, int32_t& right) const;
  // A column's edges as the window shows it; no column: the client width.
  void GetColumnBounds(TColumnIndex column, int32_t& left, int32_t& right) const;
  int32_t TotalWidth() const;     // of the visible columns
  int32_t FixedAreaWidth() const; // of the visible fixed columns
  int32_t GetVisibleFixedWidth() const { return FixedAreaWidth(); }
  // Left + Width of the last visible column (0 without any).
  int32_t GetTotalWidth() const;
  // The average width of the visible columns that scroll (halves to even),
  // else the tree's indent: one step of sideways scrolling.
  int32_t GetHorizontalScrollStep() const;

  // The column that takes the width the others leave: the header's
  // AutoSizeIndex (outside the columns: the last), or, while that one is
  // hidden, the last visible column; NoColumn without columns.
  TColumnIndex GetAutoSizeColumn() const;
  // Gives the auto-size column the client width the other visible columns
  // leave, within its limits; a column that stood in for a hidden one gets
  // its own width back when it no longer does.
  void AdjustAutoSize(bool force = false);
  // Whether the user may drag a column's splitter here (coResizable and
  // coVisible, then the application's OnCanSplitterResizeColumn).
  bool DoCanSplitterResize(TBxPoint p, TColumnIndex column) const;

  // Copies columns and their order; Equals compares them.
  void Assign(const TBraxelTreeColumns& source);
  bool Equals(const TBraxelTreeColumns& other) const;

  // Interaction state the header keeps on its cells.
  TColumnIndex HoverColumn = NoColumn, PressedColumn = NoColumn, DragColumn = NoColumn, DropTarget = NoColumn;
  TColumnIndex ClickColumn = NoColumn, TrackColumn = NoColumn;
  bool DropBefore = false, CheckBoxHit = false;

  bool AutoSpring = false;    // the header's spring option
  bool Recalculating = false; // the header recalculates its fixed area
  bool Clearing() const { return FClearing; }
  int32_t LastHeaderWidth = 0;
  bool Resizing() const { return InResize; }

private:
  friend class TBraxelTreeColumn;
  TBaseBraxelTree* Tree() const;
  void IndexDeleted(TColumnIndex& index, TColumnIndex deleted) const;
  TBxHeader* FHeader;
  int Ppi;
  std::vector<std::unique_ptr<TBraxelTreeColumn>> Items;
  bool InResize = false;
  bool FClearing = false;
  uint32_t Updates = 0;
  // The column that stands in for a hidden auto-size column, and its width
  // before it did.
  TColumnIndex FallbackColumn = NoColumn;
  int32_t FallbackWidth = 0;
};
