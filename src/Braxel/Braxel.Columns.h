// The columns of a tree: widths within their limits, the screen order kept
// apart from the index, and width changes spread over several columns
// (odd pixels handed out in turn, spring columns sharing header changes).
#pragma once

#include <cstdint>
#include <functional>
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
