// The box of a replaced element (image, video poster, inline SVG): one box
// without children whose content size comes from the element's intrinsic
// size and the CSS width, height, min and max values, keeping the picture's
// aspect ratio wherever one side is left to it.
#pragma once

#include "Vantrel/base/Vantrel.Types.h"
#include "Vantrel/layout/Vantrel.RenderItem.h"

// What the sizing of a replaced box reads: the intrinsic size, the used
// width and height (kind auto when the CSS leaves them to the picture) and
// the min and max values already in px (kind none when unset).
struct TVantrelReplacedSizing {
  float IntrinsicWidth = 0, IntrinsicHeight = 0;
  TVantrelBlockLength Width{0, blkAuto}, Height{0, blkAuto};
  // The CSS height is a percentage while the containing block's height is auto.
  bool HeightPercentOfAuto = false;
  TVantrelBlockLength MinWidth{0, blkNone}, MaxWidth{0, blkNone}, MinHeight{0, blkNone}, MaxHeight{0, blkNone};
};

// The content size of a replaced box.
TVantrelSizeF SizeReplacedBox(const TVantrelReplacedSizing& in);

struct TVantrelRenderImage : TVantrelRenderItem {
  using TVantrelRenderItem::TVantrelRenderItem;
  float DoRender(float x, float y, const TVantrelContainingBlock& cb, TVantrelFormattingContext* fc,
                 bool secondPass) override;
  std::unique_ptr<TVantrelRenderItem> Clone() const override;
  // A picture sits on the baseline with its bottom margin edge.
  float GetFirstBaseline() const override { return OuterHeight(); }
  // The line box reserves the picture's height with the box's outline.
  float GetLineHeight() const override { return LineHeight; }
  float LineHeight = 0; // set by the last layout
};

// The image box of the element, parented to the given box.
std::unique_ptr<TVantrelRenderItem> MakeImageBox(TVantrelElement* element, TVantrelRenderItem* parent);
