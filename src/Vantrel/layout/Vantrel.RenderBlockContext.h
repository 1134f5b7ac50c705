// The block box whose in-flow children are all block-level: it stacks them
// vertically, places floats, applies clear, collapses vertical margins
// (positive ones only), puts blocks that start their own formatting context
// beside or below floats, computes its auto height and reports baselines.
#pragma once

#include "Vantrel/layout/Vantrel.RenderBlock.h"

class TVantrelRenderBlockContext : public TVantrelRenderBlock {
public:
  using TVantrelRenderBlock::TVantrelRenderBlock;

  std::unique_ptr<TVantrelRenderItem> Clone() const override;
  float RenderContent(float x, float y, bool secondPass, const TVantrelContainingBlock& cb,
                      TVantrelFormattingContext* fc) override;
  float RenderContentWiderThan(float x, float y, float width, const TVantrelContainingBlock& cb,
                               TVantrelFormattingContext* fc) override;
  // Shifts the children down for vertical-align middle or bottom.
  void ApplyVerticalAlign() override;
  float GetFirstBaseline() const override;
  float GetLastBaseline() const override;

private:
  // Stacks the children; stops before the next child once the content is
  // wider than stopAbove and no absolute or fixed child lies ahead.
  float StackChildren(bool secondPass, const TVantrelContainingBlock& cb, TVantrelFormattingContext* fc,
                      float stopAbove);
};
