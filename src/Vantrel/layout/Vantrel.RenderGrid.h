// The box of a grid or inline-grid element: explicit tracks from the
// templates, line-based and sparse row-wise auto placement, track sizing
// (intrinsic, flexible and stretched tracks), item layout in the areas and
// self-alignment.
#pragma once

#include "Vantrel/layout/Vantrel.GridItem.h"
#include "Vantrel/layout/Vantrel.RenderBlock.h"

#include <memory>
#include <vector>

class TVantrelRenderGrid : public TVantrelRenderBlock {
public:
  using TVantrelRenderBlock::TVantrelRenderBlock;

  std::vector<std::unique_ptr<TVantrelGridItem>> Items;
  std::vector<TVantrelGridTrack> Columns, Rows;
  TVantrelGridOccupancy Occupancy;

  TVantrelRenderItem* Init() override;
  std::unique_ptr<TVantrelRenderItem> Clone() const override;
  float RenderContent(float x, float y, bool secondPass, const TVantrelContainingBlock& cb,
                      TVantrelFormattingContext* fc) override;

  void CollectItems();
  void BuildTracks();
  void PlaceItems();
  void SizeTracks(std::vector<TVantrelGridTrack>& tracks, bool columns, float available, bool definite,
                  bool stretchAuto);
  bool MeasureItems(const TVantrelContainingBlock& cb, TVantrelFormattingContext* fc, bool secondPass);
  float LayoutItem(TVantrelGridItem& item, float width, float height, int32_t mode, bool withHeight,
                   const TVantrelContainingBlock& cb, TVantrelFormattingContext* fc);
  float LayoutItemInArea(TVantrelGridItem& item, const TVantrelContainingBlock& cb, TVantrelFormattingContext* fc,
                         bool stretchPass);
  void JustifyColumns(float available);
  void PositionItems();

  static float TrackStart(const std::vector<TVantrelGridTrack>& tracks, int32_t index);
  static float TrackSpanSize(const std::vector<TVantrelGridTrack>& tracks, int32_t first, int32_t end);

private:
  int64_t FBudget = 0;
  // The content sizes the gaps resolve against, per layout.
  float FGapWidth = 0, FGapHeight = 0;
  bool FGapHeightDefinite = false;
  // The children's elements as the source gives them, and whether
  // Children stands in another order.
  std::vector<const TVantrelElement*> FSourceOrder;
  bool FReordered = false;
  // Stable by order, then by source position.
  void SortChildrenByOrder();
  bool TakeBudget(int64_t rows, int64_t columns);
  void MarkArea(const TVantrelGridArea& a);
};

// Makes grid and inline-grid elements lay out as grids; idempotent.
void RegisterGridBoxClass();
