// The columns of a tree: widths within their limits, the screen order kept
// apart from the index, and width changes spread over several columns
// (odd pixels handed out in turn, spring columns sharing header changes).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "Braxel/Braxel.Core.h"

enum TBxColumnOption : uint8_t {
  coAllowClick, coDraggable, coEnabled, coParentBidiMode, coParentColor, coResizable, coShowDropMark, coVisible,
  coAutoSpring, coFixed, coSmartResize, coAllowFocus, coWrapCaption, coUseCaptionAlignment, coEditable
};
using TBxColumnOptions = TBxFlags<TBxColumnOption, uint16_t>;
inline constexpr TBxColumnOptions DefaultColumnOptions{coAllowClick,   coDraggable, coEnabled, coParentBidiMode,
                                                       coParentColor,  coResizable, coShowDropMark, coVisible,
                                                       coAllowFocus,   coEditable};
static_assert(DefaultColumnOptions.Raw() == 0x48FF, "the default column options are part of the stored format");

class TBraxelTreeColumns;

class TBraxelTreeColumn {
public:
  TBraxelTreeColumn(TBraxelTreeColumns* owner, TColumnIndex index, int32_t width);

  TColumnIndex Index() const { return MyIndex; }
  int32_t Width() const { return MyWidth; }
  void SetWidth(int32_t value);
  int32_t MinWidth() const { return MyMinWidth; }
  void SetMinWidth(int32_t value);
  int32_t MaxWidth() const { return MyMaxWidth; }
  void SetMaxWidth(int32_t value);
  TBxColumnOptions Options = DefaultColumnOptions;
  int32_t PreviousWidth = 0;
  int32_t Position = 0;
  int32_t Left = 0;
  // Whether the column got one of the odd pixels of the last growing (true)
  // or shrinking (false) distribution.
  bool ExtraPixel = false;
  // The fraction of a pixel the spring distribution owes the column.
  float SpringRemainder = 0;

  // What the cells and the header cell of the column show.
  std::string Text, Hint, GroupText;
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
  // Where the header put the check box or image at the last paint.
  int32_t CheckBoxLeft = 0, CheckBoxTop = 0, CheckBoxWidth = 0, CheckBoxHeight = 0;
  bool CheckBoxRectValid = false;
  std::string CaptionText;
  bool Visible() const { return Options.Contains(coVisible); }

private:
  TBraxelTreeColumns* Owner;
  TColumnIndex MyIndex;
  int32_t MyWidth;
  int32_t MyMinWidth = 10;
  int32_t MyMaxWidth = 10000;
};

class TBraxelTreeColumns {
public:
  explicit TBraxelTreeColumns(int pixelsPerInch = 96);

  TBraxelTreeColumn& Add();
  size_t Count() const { return Items.size(); }
  TBraxelTreeColumn& operator[](TColumnIndex i) { return Items[static_cast<size_t>(i)]; }
  int32_t DefaultWidth;
  std::vector<TColumnIndex> PositionOrder;

  // Spreads a width change over the columns of an index range whose options
  // hold all of the given ones; answers the sum of the changes applied.
  int32_t ResizeColumns(int32_t changeBy, TColumnIndex rangeStart, TColumnIndex rangeEnd,
                        TBxColumnOptions options = {});
  // Lets the spring columns share a change of the header's width.
  void AdjustSpringColumns(int32_t headerWidth);
  void UpdatePositions();

  // Walks over the visible columns in position order (InvalidColumn at the end).
  TColumnIndex GetFirstVisibleColumn() const;
  TColumnIndex GetLastVisibleColumn() const;
  TColumnIndex GetNextVisibleColumn(TColumnIndex column) const;
  TColumnIndex GetPreviousVisibleColumn(TColumnIndex column) const;
  // The visible column at a content x, with its left and right edges;
  // InvalidColumn when none covers x.
  TColumnIndex GetColumnAndBounds(int32_t x, int32_t& left, int32_t& right) const;
  int32_t TotalWidth() const;      // of the visible columns
  int32_t FixedAreaWidth() const;  // of the visible fixed columns
  const TBraxelTreeColumn& At(TColumnIndex i) const { return Items[static_cast<size_t>(i)]; }
  bool IsValidColumn(TColumnIndex i) const { return i >= 0 && static_cast<size_t>(i) < Items.size(); }

  // Interaction state the header keeps on its cells.
  TColumnIndex HoverColumn = NoColumn, PressedColumn = NoColumn, DragColumn = NoColumn, DropTarget = NoColumn;
  TColumnIndex ClickColumn = NoColumn, TrackColumn = NoColumn;
  bool DropBefore = false, CheckBoxHit = false;

  bool AutoSpring = false;       // the header's spring option
  bool Recalculating = false;    // the header recalculates its fixed area
  int32_t LastHeaderWidth = 0;
  bool Resizing() const { return InResize; }
  std::function<void(TColumnIndex)> OnColumnResize;

private:
  friend class TBraxelTreeColumn;
  std::vector<TBraxelTreeColumn> Items;
  bool InResize = false;
};
