/*
 * Works out a picture's content size in two steps. DoRender resolves the box's own containing
 * block, then gathers the intrinsic size and the CSS lengths read from it into one
 * TVantrelReplacedSizing; SizeReplacedBox turns that into a width and height and touches no box.
 * The result is stored in Pos, and DoRender returns the width with the left and right outline
 * added.
 */
#include "Vantrel/layout/Vantrel.RenderImage.h"

#include "Vantrel/dom/Vantrel.Document.h"
#include "Vantrel/dom/Vantrel.Element.h"

#include <algorithm>

namespace {

constexpr uint8_t BoxSizingBorderBox = 1; // position in the box-sizing keyword list

// Goes by the kind and not the value, so a limit of 0 px counts as set and does shrink the box.
bool IsSet(const TVantrelBlockLength& l)
{
  return l.Kind != blkNone;
}

// The other side for one side, by the intrinsic ratio (the intrinsic size
// of that side when the picture has no extent to take a ratio from).
float ByRatio(float side, float num, float den, float fallback)
{
  return den != 0 ? side * num / den : fallback;
}

} // namespace

TVantrelSizeF SizeReplacedBox(const TVantrelReplacedSizing& in)
{
  const float iw = in.IntrinsicWidth, ih = in.IntrinsicHeight;
  const bool wAuto = in.Width.Kind == blkAuto, hAuto = in.Height.Kind == blkAuto;
  float w = iw, h = ih;
  // Both clamps only shrink the side they name; keeping the ratio is left to the branch that calls
  // them.
  auto maxWidth = [&] {
    if (IsSet(in.MaxWidth) && in.MaxWidth.Value < w)
      w = in.MaxWidth.Value;
  };
  auto maxHeight = [&] {
    if (IsSet(in.MaxHeight) && in.MaxHeight.Value < h)
      h = in.MaxHeight.Value;
  };
  // A height below 0, which taking padding and borders off can leave, counts as 0. With an auto
  // width or an auto height, 0 then gives way to a height from the picture; with both sides given
  // it stays 0.
  const float usedHeight = in.Height.Value > 0 ? in.Height.Value : 0;
  // The width limit is applied first and the height follows it, then the height limit shrinks both
  // again. A 400 x 200 picture with limits 100 and 40 becomes 100 x 50, then 80 x 40.
  if (wAuto && hAuto) {
    maxWidth();
    if (IsSet(in.MaxWidth))
      h = ByRatio(w, ih, iw, ih);
    if (IsSet(in.MaxHeight) && in.MaxHeight.Value < h) {
      h = in.MaxHeight.Value;
      w = ByRatio(h, iw, ih, iw);
    }
  } else if (wAuto) {
    h = usedHeight > 0 ? usedHeight : ih;
    maxHeight();
    w = ByRatio(h, iw, ih, iw);
    // The height is not recomputed after this clamp: a height given by the CSS outranks the ratio.
    maxWidth();
  } else if (hAuto || in.HeightPercentOfAuto) {
    w = in.Width.Value;
    maxWidth();
    h = !in.HeightPercentOfAuto && usedHeight > 0 ? usedHeight : ByRatio(w, ih, iw, ih);
    if (!in.HeightPercentOfAuto)
      maxHeight();
  } else {
    w = in.Width.Value;
    h = usedHeight;
    maxHeight();
    maxWidth();
  }
  // The minimums come after the maximums and so win over them. An auto side is scaled before the
  // other is overwritten, as the factor needs the old value: 50 x 25 with a minimum width of 100
  // becomes 100 x 50.
  if (IsSet(in.MinWidth) && w < in.MinWidth.Value) {
    if (hAuto && w > 0)
      h *= in.MinWidth.Value / w;
    w = in.MinWidth.Value;
  }
  if (IsSet(in.MinHeight) && h < in.MinHeight.Value) {
    if (wAuto && h > 0)
      w *= in.MinHeight.Value / h;
    h = in.MinHeight.Value;
  }
  return TVantrelSizeF::Create(std::max(0.0f, w), std::max(0.0f, h));
}

float TVantrelRenderImage::DoRender(float, float, const TVantrelContainingBlock& cb, TVantrelFormattingContext*, bool)
{
  TVantrelContainingBlock own;
  CalcContainingBlock(own, cb);
  if (!Element)
    return LeftOutline() + RightOutline();
  const TVantrelCssProperties* s = Element->GetCss();
  TVantrelSizeF intrinsic;
  Element->GetContentSize(intrinsic, cb.Width.Value);
  // The line box reserves the picture's height.
  LineHeight = intrinsic.height + TopOutline() + BottomOutline();

  TVantrelReplacedSizing in;
  in.IntrinsicWidth = intrinsic.width;
  in.IntrinsicHeight = intrinsic.height;
  const bool borderBox = s->BoxSizing == BoxSizingBorderBox;
  // Taken off a border-box height, since the sizing works on content sizes: 100 with 20 of padding
  // and borders goes in as 80.
  const float pv = Padding().top + Padding().bottom + Borders().top + Borders().bottom;
  if (own.Width.Kind != blkAuto)
    in.Width = {own.RenderWidth.Value, blkPx};
  if (own.Height.Kind != blkAuto)
    in.Height = {borderBox ? own.Height.Value - pv : own.Height.Value, blkPx};
  // A percentage height against an auto height has no used value.
  in.HeightPercentOfAuto = !s->Height.IsKeyword() && s->Height.HasPercent() && cb.Height.Kind == blkAuto;
  in.MinWidth = own.MinWidth;
  in.MaxWidth = own.MaxWidth;
  in.MinHeight = own.MinHeight;
  in.MaxHeight = own.MaxHeight;
  // A percentage max-height against an auto height is none as well; against
  // a definite height of 0 it takes the picture's own height.
  if (!s->MaxHeight.IsKeyword() && s->MaxHeight.HasPercent()) {
    if (cb.Height.Kind == blkAuto)
      in.MaxHeight.Kind = blkNone;
    else if (cb.Height.Value == 0 && Element->GetDocument())
      in.MaxHeight.Value = Element->GetDocument()->ToPixels(s->MaxHeight, s->FontMetrics, intrinsic.height);
  }
  const TVantrelSizeF size = SizeReplacedBox(in);
  Pos.width = size.width;
  Pos.height = size.height;
  return LeftOutline() + Pos.width + RightOutline();
}

std::unique_ptr<TVantrelRenderItem> TVantrelRenderImage::Clone() const
{
  auto box = std::make_unique<TVantrelRenderImage>(Element);
  box->BoxClass = BoxClass;
  box->LineHeight = LineHeight;
  return box;
}

std::unique_ptr<TVantrelRenderItem> MakeImageBox(TVantrelElement* element, TVantrelRenderItem* parent)
{
  auto box = std::make_unique<TVantrelRenderImage>(element);
  box->Parent = parent;
  return box;
}
