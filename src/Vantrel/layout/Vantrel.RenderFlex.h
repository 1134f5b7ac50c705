// The box of a flex or inline-flex element: its children become flex items
// (inline content wrapped in anonymous blocks), the items are collected
// into lines, the lines resolve their flexible lengths and are placed on
// the cross axis, and the items are placed along and across their lines.
#pragma once

#include "Vantrel/layout/Vantrel.FlexItem.h"
#include "Vantrel/layout/Vantrel.RenderBlock.h"

#include <memory>
#include <vector>

class TVantrelRenderFlex : public TVantrelRenderBlock {
public:
  using TVantrelRenderBlock::TVantrelRenderBlock;

  // The lines of the last layout, with their items.
  std::vector<std::unique_ptr<TVantrelFlexLine>> Lines;
  // The content width the last layout measured for a row (0: none, the
  // content box's width stands).
  float ContentWidth = 0;
  float GetContentWidth() const override { return ContentWidth > 0 ? ContentWidth : Pos.width; }
  // The items' min-content measures, kept for the next layout.
  TVantrelFlexMeasures Measures;

  TVantrelRenderItem* Init() override;
  float GetFirstBaseline() const override;
  float GetLastBaseline() const override;
  std::unique_ptr<TVantrelRenderItem> Clone() const override;
  float RenderContent(float x, float y, bool secondPass, const TVantrelContainingBlock& cb,
                      TVantrelFormattingContext* fc) override;

  std::vector<std::unique_ptr<TVantrelFlexLine>> BuildLines(const TVantrelContainingBlock& cb,
                                                            TVantrelFormattingContext* fc, bool isRow, float mainSize,
                                                            bool singleLine);
};

// Turns the children of a flex or grid box into item boxes: block-level
// children stay, every other inline-level child gets an anonymous block
// (styled from the child when wrapFromChild, else from the box), and each
// run of text becomes one anonymous block, without collapsible white space
// at its start and without the members at its end that dropsAtRunEnd names;
// white space alone makes no item.
void BuildItemChildren(TVantrelRenderItem* box, bool wrapFromChild, bool (*dropsAtRunEnd)(const TVantrelElement*));

// h limited by the max height and then the min height of cb.
float ClampHeight(float h, const TVantrelContainingBlock& cb);

// Makes flex and inline-flex elements lay out as flex containers; idempotent.
void RegisterFlexBoxClass();
