// Flex items and flex lines: the base, minimum, maximum and hypothetical
// main sizes of an item, the resolution of flexible lengths on a line
// (growing and shrinking, freezing items at their limits), the layout of a
// line's items at their resolved sizes, and the placement of items along
// and across their line.
#pragma once

#include "Vantrel/base/Vantrel.CssLength.h"
#include "Vantrel/base/Vantrel.Types.h"

#include <cstdint>
#include <memory>
#include <vector>

class TVantrelFormattingContext;
class TVantrelFlexLine;
struct TVantrelRenderItem;

// A gap property as px: 0 for normal and for negative values; a percentage
// resolves against the reference, and to 0 while that size is indefinite.
float ResolveGapValue(const TVantrelCssLength& gap, float reference, bool definite);
// A flex factor as an integer scaled by 1000 (halves to even), the factor
// clamped to +-1e9 first; a negative result gives the fallback.
int64_t ScaleFlexFactor(float factor, int64_t negativeFallback);

// The min-content measures of a flex container's items, kept from one
// layout to the next. A measure of an item whose content is text and
// inline boxes only follows from the styles, the box tree and the block it
// was given; so while the document's styles stay, and the container's
// constraints stay but for its width, an item measured at the same width
// again gives the same: a resize of the container measures no item again.
class TVantrelFlexMeasures {
public:
  struct TMeasure {
    const TVantrelRenderItem* Box = nullptr; // the item it holds for
    float Width = 0;                         // the width it was given
    float Result = 0, ContentWidth = 0;
  };
  // Starts a layout of count items in a block like cb, under the style
  // generation: every measure goes when either changed.
  void Begin(int64_t generation, const TVantrelContainingBlock& cb, size_t count);
  // The measure of the index-th item (nil: none kept for that slot).
  TMeasure* Slot(size_t index) { return index < Slots.size() ? &Slots[index] : nullptr; }

private:
  int64_t Generation = -1;
  TVantrelContainingBlock Key;
  std::vector<TMeasure> Slots;
};

class TVantrelFlexItem {
public:
  // row: the main axis is horizontal (a row container), else vertical.
  TVantrelFlexItem(TVantrelRenderItem* box, bool row);
  virtual ~TVantrelFlexItem() = default;
  TVantrelFlexItem(const TVantrelFlexItem&) = delete;
  TVantrelFlexItem& operator=(const TVantrelFlexItem&) = delete;

  TVantrelRenderItem* Box = nullptr; // not owned
  const bool Row;
  int32_t Order = 0;
  int32_t SourceIndex = 0;
  int64_t GrowFactor = 0;      // flex-grow x 1000
  int64_t ShrinkFactor = 1000; // flex-shrink x 1000
  // Margin-box main sizes.
  float BaseSize = 0, MinSize = 0, TargetSize = 0;
  TVantrelOptionalFloat MaxSize;
  double ScaledShrink = 0; // ShrinkFactor x the inner base size
  // Auto margins on the main axis (set when auto, with their used value).
  TVantrelOptionalFloat MainStartMargin, MainEndMargin;
  bool CrossStartAuto = false, CrossEndAuto = false;
  int32_t Align = 0; // an align-self index
  bool Frozen = false;
  uint8_t Violation = 0; // 1 inflexible, 2 min, 3 max
  // Where the item's min-content measure is kept across layouts (nil: not kept).
  TVantrelFlexMeasures::TMeasure* Measure = nullptr;
  // The width the line's layout gave the item's box, at no given height
  // (negative: none yet).
  float LaidOutWidth = -1;

  void Init(const TVantrelContainingBlock& cb, TVantrelFormattingContext* fc, int32_t alignItems);
  // Sets the base size and limits; the scaled shrink factor.
  virtual double ComputeBaseSize(const TVantrelContainingBlock& cb, TVantrelFormattingContext* fc) = 0;
  void ApplyMainAutoMargins();
  bool ResolveCrossAutoMargins(float start, float size);
  void SetMainPosition(float p);
  void SetCrossPosition(float p);
  float OuterMainSize() const;
  float OuterCrossSize() const;
  virtual void AlignStretch(const TVantrelFlexLine& line, const TVantrelContainingBlock& cb,
                            TVantrelFormattingContext* fc) = 0;
  virtual void AlignBaseline(const TVantrelFlexLine& line) = 0;
  virtual void PrepareCrossAlign(const TVantrelFlexLine&, const TVantrelContainingBlock&, TVantrelFormattingContext*) {}
  // Margin, border and padding on the main-start and main-end sides
  // (margins alone under border-box sizing).
  float StartExtra() const;
  float EndExtra() const;
  float Extras() const { return StartExtra() + EndExtra(); }
  // Places the item with its margin box's main start at p.
  void Place(const TVantrelFlexLine& line, float p, const TVantrelContainingBlock& cb, TVantrelFormattingContext* fc);

protected:
  // Notes which margins are auto: the main ones get a used value of 0 until
  // free space is shared out, the cross ones are flagged.
  void NoteAutoMargins(const TVantrelCssLength& mainStart, const TVantrelCssLength& mainEnd,
                       const TVantrelCssLength& crossStart, const TVantrelCssLength& crossEnd);
};

class TVantrelFlexItemRow : public TVantrelFlexItem {
public:
  explicit TVantrelFlexItemRow(TVantrelRenderItem* box) : TVantrelFlexItem(box, true) {}
  double ComputeBaseSize(const TVantrelContainingBlock& cb, TVantrelFormattingContext* fc) override;
  void AlignStretch(const TVantrelFlexLine& line, const TVantrelContainingBlock& cb,
                    TVantrelFormattingContext* fc) override;
  void AlignBaseline(const TVantrelFlexLine& line) override;
};

class TVantrelFlexItemColumn : public TVantrelFlexItem {
public:
  explicit TVantrelFlexItemColumn(TVantrelRenderItem* box) : TVantrelFlexItem(box, false) {}
  double ComputeBaseSize(const TVantrelContainingBlock& cb, TVantrelFormattingContext* fc) override;
  void AlignStretch(const TVantrelFlexLine& line, const TVantrelContainingBlock& cb,
                    TVantrelFormattingContext* fc) override;
  void AlignBaseline(const TVantrelFlexLine& line) override;
  void PrepareCrossAlign(const TVantrelFlexLine& line, const TVantrelContainingBlock& cb,
                         TVantrelFormattingContext* fc) override;
};

// Order ascending, then source index ascending: -1, 0 or 1.
int32_t CompareItems(const TVantrelFlexItem& a, const TVantrelFlexItem& b);

class TVantrelFlexLine {
public:
  TVantrelFlexLine(bool reverse, bool wrapReverse) : Reverse(reverse), WrapReverse(wrapReverse) {}

  std::vector<std::unique_ptr<TVantrelFlexItem>> Items;
  float CrossStart = 0; // from the container's content edge
  float CrossSize = 0;
  float UsedMain = 0; // hypothetical sizes and gaps, then the laid-out sizes
  float BaseSum = 0;  // base sizes and gaps
  float Gap = 0;      // the main gap between items
  int32_t StartAutoMargins = 0, EndAutoMargins = 0;
  bool Reverse = false, WrapReverse = false;
  TVantrelBaseline FirstBaseline, LastBaseline;

  float GapsTotal() const;
  // Resolves the flexible lengths against m (unless exact) and lays the
  // items out at their sizes: cross size, used main size, baselines.
  void Layout(float m, bool exact, bool isRow, const TVantrelContainingBlock& cb, TVantrelFormattingContext* fc);
  void ResolveFlexibleLengths(float available);
  void GrowItems(float available);
  void ShrinkItems(float available);
  bool FixViolations();
  bool DistributeAutoMargins(float free);
  // Places every item along and across the line; the largest margin-box
  // bottom among them.
  float PlaceItems(float m, int32_t justify, bool isRow, const TVantrelContainingBlock& cb,
                   TVantrelFormattingContext* fc);
};
