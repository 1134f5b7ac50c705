/*
 * Sizes engine-drawn form controls as replaced boxes: the element supplies a content size, the CSS
 * width and height override it where they are set, and the outer width goes back to the caller.
 */
#include "Vantrel/layout/Vantrel.RenderInput.h"

#include "Vantrel/dom/Vantrel.HtmlTag.h"
#include "Vantrel/dom/Vantrel.NativeContainer.h"
#include "Vantrel/image/Vantrel.AnimatedImage.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace {

constexpr uint8_t BoxSizingBorderBox = 1; // position in the box-sizing keyword list

} // namespace

float TVantrelRenderInput::DoRender(float, float, const TVantrelContainingBlock& cb, TVantrelFormattingContext*, bool)
{
  TVantrelContainingBlock own;
  CalcContainingBlock(own, cb);
  TVantrelSizeF size;
  if (Element)
    Element->GetContentSize(size, cb.Width.Value);
  Pos.width = own.Width.Kind == blkAuto ? size.width : own.RenderWidth.Value;
  if (own.Height.Kind == blkAuto || own.Height.Value <= 0) {
    Pos.height = size.height;
  } else {
    // CalcContainingBlock takes padding and borders out of RenderWidth but leaves Height as given,
    // so border-box sizing is undone here: height 30 with padding 4 and border 1 on each side
    // leaves 20.
    Pos.height = own.Height.Value;
    if (Element && Element->GetCss()->BoxSizing == BoxSizingBorderBox)
      Pos.height -= Padding().top + Padding().bottom + Borders().top + Borders().bottom;
  }
  Pos.width = std::max(0.0f, Pos.width);
  Pos.height = std::max(0.0f, Pos.height);
  return LeftOutline() + Pos.width + RightOutline();
}

std::unique_ptr<TVantrelRenderItem> TVantrelRenderInput::Clone() const
{
  auto box = std::make_unique<TVantrelRenderInput>(Element);
  box->BoxClass = BoxClass;
  return box;
}

std::unique_ptr<TVantrelRenderItem> MakeControlBox(TVantrelElement* element, TVantrelRenderItem* parent)
{
  auto box = std::make_unique<TVantrelRenderInput>(element);
  box->Parent = parent;
  return box;
}
