// The table boxes: the table builds its cell model once per box tree and
// lays out cells, rows, groups, columns and captions; parts and rows are
// positioned by it.
#pragma once

#include "Vantrel/base/Vantrel.Borders.h"
#include "Vantrel/layout/Vantrel.RenderItem.h"
#include "Vantrel/layout/Vantrel.Table.h"

#include <functional>
#include <memory>
#include <vector>

// The border that wins on one edge of a table grid with collapsing borders.
struct TVantrelTableEdge {
  TVantrelBorderSide Side;
  bool Hidden = false; // a hidden border there suppresses all
};

struct TVantrelRenderTable : TVantrelRenderItem {
  using TVantrelRenderItem::TVantrelRenderItem;
  std::unique_ptr<TVantrelTableGrid> Grid; // nil until Init
  float SpacingX = 0, SpacingY = 0;        // 0 with collapsing borders

  TVantrelRenderItem* Init() override;
  float DoRender(float x, float y, const TVantrelContainingBlock& cb, TVantrelFormattingContext* fc,
                 bool secondPass) override;
  std::unique_ptr<TVantrelRenderItem> Clone() const override;
  float GetBackgroundInsetTop() const override { return Grid ? Grid->CaptionTopHeight : 0; }
  float GetBackgroundInsetBottom() const override { return Grid ? Grid->CaptionBottomHeight : 0; }
  float GetBorderSpacingX() const override { return SpacingX; }
  float GetBorderSpacingY() const override { return SpacingY; }
  void PaintChildren(void* device, float x, float y, const TVantrelPosition* clip, int32_t layer,
                     int32_t zIndex) override;
  TVantrelElement* ChildAtPoint(float x, float y, float clientX, float clientY, int32_t layer, int32_t zIndex,
                                const TAcceptTest* accept) override;
  TVantrelElement* GetTextAt(float x, float y) override;
  TInk MeasureInk() override;
  TVantrelElement* GetNearestText(float x, float y) override;

private:
  // What the last layout was given and made: laid out again in the same
  // document layout with the same constraints but another width (as a block
  // formatting context does with a table of auto width, at the width it
  // returned), the table ends early when its columns come out the same, as
  // everything below them then does.
  struct TLastLayout {
    bool Valid = false;
    int64_t Pass = 0, Generation = 0;
    float X = 0, Y = 0;
    TVantrelMargins Margins, Padding, Borders;
    TVantrelContainingBlock Given, Own;
    std::vector<float> Columns; // left, right and width of each column
    float Height = 0;
  } Last;
  // The phases of DoRender, in their order.
  float HorizontalSpacing() const;
  bool MeasureCellWidths(const TVantrelContainingBlock& own, float room, bool autoWidth, TVantrelFormattingContext* fc);
  void MeasureRowHeights(const TVantrelContainingBlock& own, TVantrelFormattingContext* fc);
  // Returns the height the rows were shared out to fill.
  float DistributeAndPlaceRows(const TVantrelContainingBlock& own);
  float PlaceCellsOverRows();
  float PlaceTopCaptions(const TVantrelContainingBlock& captionCb, TVantrelFormattingContext* fc);
  float PlaceBottomCaptions(const TVantrelContainingBlock& captionCb, float bottom, float captionTop,
                            TVantrelFormattingContext* fc);
  void PlaceRowsGroupsAndColumns(float captionTop);
  bool SameLayoutAgain(float x, float y, const TVantrelContainingBlock& cb, const TVantrelContainingBlock& own) const;
  void KeepLayout(float x, float y, const TVantrelContainingBlock& cb, const TVantrelContainingBlock& own);
  // Per grid row, where the row's background and the cells that start in
  // it paint, in the table's content coordinates: the least top from the
  // row to the last and the greatest bottom from the first row to it, so
  // that the rows that may meet a band are found by halving; empty when a
  // cell may paint anywhere (every row is then walked).
  std::vector<float> FInkTopFrom, FInkBottomUpTo;
  // The rows [first, last] that may paint into the band [top, bottom] of the
  // table's content coordinates; all rows without a current ink.
  void RowsMeeting(float top, float bottom, bool current, int32_t& first, int32_t& last) const;
  // The point in the table's content coordinates, false when the table
  // takes part in no text lookup there.
  bool LocalPoint(float x, float y, float& lx, float& ly) const;
  void AddRowGroup(TVantrelRenderItem* group);
  void AddRowBox(TVantrelRenderItem* row);
  // Where WalkColumns paints in modes 2 and 3.
  struct TPartPaint {
    void* Device;
    float X, Y;
    const TVantrelPosition* Clip;
    std::vector<TVantrelPosition> Cells; // border boxes, in the table's content coordinates
  };
  // Declared column widths (mode 0), column and group positions (mode 1),
  // column-group backgrounds (mode 2), column backgrounds (mode 3) or the
  // columns and groups with the grid columns they cover (mode 4).
  void WalkColumns(int32_t mode, float captionTop, const TPartPaint* paint = nullptr);
  void WalkColumnsIn(TVantrelRenderItem* parent, int32_t mode, float captionTop, int32_t& index,
                     const TPartPaint* paint);
  static void PaintPartBackground(const TPartPaint& paint, TVantrelRenderItem* box);
  void PositionColumnBox(TVantrelRenderItem* box, int32_t start, int32_t span, float captionTop);
  void ApplyColumnWidthAttr(TVantrelElement* element, int32_t start, int32_t span);
  void DeclareColumnWidths();
  // Of the last layout: per grid position the baseline of a cell aligned by
  // its baseline (from its top border edge), per row the baseline its
  // cells are aligned to; -1 for none.
  std::vector<float> FCellBaselines, FRowBaselines;
  // Collapsing borders: every edge between neighbouring grid positions and
  // on the grid's outside holds the border that wins there, of those of
  // the cells, rows, row groups, columns, column groups and the table that
  // meet on it; the cells and the table take half of each (the part on
  // their side of the grid line) as their border widths, and the table
  // draws the edges over the cells' backgrounds.
  std::vector<TVantrelTableEdge> FVerticalEdges;   // per row, the column lines 0..ColCount
  std::vector<TVantrelTableEdge> FHorizontalEdges; // per row line 0..RowCount, the columns
  struct TColumnBox {
    TVantrelRenderItem* Box;
    int32_t Start, Span;
    bool Group;
  };
  std::vector<TColumnBox> FColumnBoxes; // filled by WalkColumns mode 4
  void ResolveCollapsedBorders();
  void DropCollapsedBorders();
  // The row, row-group, column and column-group boxes.
  void ForEachPart(const std::function<void(TVantrelRenderItem*)>& visit);
  void PaintCollapsedBorders(void* device, float x, float y) const;
  // Per column: the width its column element declares, and the declared
  // width the automatic and the fixed layout use.
  std::vector<TVantrelCssLength> FColumnElementWidths, FAutoLayoutWidths, FFixedLayoutWidths;
};

struct TVantrelRenderTablePart : TVantrelRenderItem {
  using TVantrelRenderItem::TVantrelRenderItem;
  std::unique_ptr<TVantrelRenderItem> Clone() const override;
};

struct TVantrelRenderTableRow : TVantrelRenderItem {
  using TVantrelRenderItem::TVantrelRenderItem;
  std::unique_ptr<TVantrelRenderItem> Clone() const override;
  // One rectangle per cell, in the table's content coordinates.
  void GetInlineBoxes(std::vector<TVantrelPosition>& boxes) const override;
};

// A colspan, rowspan or span attribute of the element, 1 when absent.
int32_t ReadSpanAttr(const TVantrelElement* element, const char* name, int32_t maximum);

// Makes the table box classes the ones MakeBox gives (once).
void RegisterTableBoxClasses();

// What table layout and table painting both ask.
namespace VantrelRenderTable {
// The display of the box's element; none without one.
uint8_t DisplayOf(const TVantrelRenderItem* box);
// Of two borders of one width the one of the higher style wins.
int32_t StyleRank(uint8_t style);
// Whether the border draws anything.
bool Shows(const TVantrelBorderSide& side);
// The part of a border of that width on the side before its grid line (left
// or above) and after it.
float BeforeHalf(float width);
float AfterHalf(float width);
} // namespace VantrelRenderTable
