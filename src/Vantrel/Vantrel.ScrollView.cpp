/*
 * Keeps the scroll offset of a viewport between 0 and the content size less the viewport size on
 * each axis. New sizes and scroll steps both pass through ClampOffset, and the CanScroll checks
 * try the same step without storing it.
 */
#include "Vantrel/Vantrel.ScrollView.h"

#include <algorithm>
#include <cmath>

namespace {

float ClampOffset(float offset, float max)
{
  // NaN lands on 0 as well.
  if (!(offset > 0))
    return 0;
  return offset > max ? max : offset;
}

} // namespace

TVantrelScrollView::TVantrelScrollView(const TVantrelPosition& viewport, const TVantrelSizeF& contentSize)
  : FViewport(viewport), FContentSize(contentSize)
{
}

// Content that fits gives 0 instead of a negative limit.
float TVantrelScrollView::MaxScrollX() const { return std::max(0.0f, FContentSize.width - FViewport.width); }

float TVantrelScrollView::MaxScrollY() const { return std::max(0.0f, FContentSize.height - FViewport.height); }

void TVantrelScrollView::Update(const TVantrelPosition& viewport, const TVantrelSizeF& contentSize)
{
  FViewport = viewport;
  FContentSize = contentSize;
  // Clamped after the sizes are stored, as the limits read them; shrunken content pulls the offset
  // back.
  FScrollX = ClampOffset(FScrollX, MaxScrollX());
  FScrollY = ClampOffset(FScrollY, MaxScrollY());
}

bool TVantrelScrollView::CanScrollX(float delta) const
{
  if (FContentSize.width == 0)
    return false;
  return ClampOffset(FScrollX + delta, MaxScrollX()) != FScrollX;
}

bool TVantrelScrollView::CanScrollY(float delta) const
{
  if (FContentSize.height == 0)
    return false;
  return ClampOffset(FScrollY + delta, MaxScrollY()) != FScrollY;
}

float TVantrelScrollView::ScrollByX(float delta)
{
  if (FContentSize.width == 0)
    return 0;
  float old = FScrollX;
  FScrollX = ClampOffset(FScrollX + delta, MaxScrollX());
  // Returns the distance really moved: at 180 of 200, a delta of 50 gives 20.
  return FScrollX - old;
}

float TVantrelScrollView::ScrollByY(float delta)
{
  if (FContentSize.height == 0)
    return 0;
  float old = FScrollY;
  FScrollY = ClampOffset(FScrollY + delta, MaxScrollY());
  return FScrollY - old;
}
