// The box of block-level and block-container elements. It is never laid
// out itself: once the tree is built it numbers ordered lists, splits
// inline boxes around the blocks inside them, wraps inline runs between
// blocks into anonymous blocks and hands its place to a block-context or an
// inline-context box. It carries the block sizing those boxes share
// (DoRender: content block, content, width and height) and the placement
// of floats.
#pragma once

#include "Vantrel/layout/Vantrel.RenderItem.h"

#include <cstdint>
#include <memory>

class TVantrelRenderBlock : public TVantrelRenderItem {
public:
  using TVantrelRenderItem::TVantrelRenderItem;

  float DoRender(float x, float y, const TVantrelContainingBlock& cb, TVantrelFormattingContext* fc,
                 bool secondPass) override;
  // Always a new box (owned by the caller) that took over the children.
  TVantrelRenderItem* Init() override;
  std::unique_ptr<TVantrelRenderItem> Clone() const override;

  // Lays the children out in the content box and sets the content height;
  // the content's width.
  virtual float RenderContent(float, float, bool, const TVantrelContainingBlock&, TVantrelFormattingContext*)
  {
    return 0;
  }
  // The first pass of a box whose width its max-width cuts down, which a
  // pass at the cut width follows: of the content's width only whether it
  // exceeds width counts, so the content may stop once it does.
  virtual float RenderContentWiderThan(float x, float y, float width, const TVantrelContainingBlock& cb,
                                       TVantrelFormattingContext* fc)
  {
    (void)width;
    return RenderContent(x, y, false, cb, fc);
  }
  // Narrows the lines already built beside a float just added (1 left, 2 right).
  virtual void FixLineWidth(uint8_t, const TVantrelContainingBlock&, TVantrelFormattingContext*) {}
  // Lays the floated child out at the flow position y, registers it with
  // the formatting context and returns the width the floats of its side
  // take at its line.
  float PlaceFloat(TVantrelRenderItem* f, float y, const TVantrelContainingBlock& cc, TVantrelFormattingContext* fc);
};

// Makers of the block classes that take a plain block's place; the units
// that define them set them (RegisterLayoutBoxClasses). Nil gives a plain block.
using TVantrelBlockClass = TVantrelRenderBlock* (*)(TVantrelElement* element);
extern TVantrelBlockClass BlockContextClass;
extern TVantrelBlockClass InlineContextClass;
extern TVantrelBlockClass RenderGridClass;

// Splits the inline box b at the first block inside it (also inside nested
// inline boxes): clones of b before and after it take b's other children,
// and b is left without children. False, and b unchanged, without a block.
bool SplitInline(TVantrelRenderItem* b, std::unique_ptr<TVantrelRenderItem>& before,
                 std::unique_ptr<TVantrelRenderItem>& block, std::unique_ptr<TVantrelRenderItem>& after);

// Registers the layout box classes as the defaults of the box-class
// registry and sets the class references; idempotent.
void RegisterLayoutBoxClasses();
