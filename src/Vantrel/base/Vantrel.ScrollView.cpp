/*
 * Keeps two scroll offsets between 0 and the overhang of the content over the viewport, each axis
 * on its own. The CanScroll methods try a move through the same ClampOffset that the ScrollBy
 * methods use to store it, so both agree on whether a delta moves anything.
 */
#include "Vantrel/base/Vantrel.ScrollView.h"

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

float TVantrelScrollView::MaxScrollX() const
{
  return std::max(0.0f, FContentSize.width - FViewport.width);
}

float TVantrelScrollView::MaxScrollY() const
{
  return std::max(0.0f, FContentSize.height - FViewport.height);
}

void TVantrelScrollView::Update(const TVantrelPosition& viewport, const TVantrelSizeF& contentSize)
{
  FViewport = viewport;
  FContentSize = contentSize;
  // The sizes must be stored first, as the maxima are computed from them.
  FScrollX = ClampOffset(FScrollX, MaxScrollX());
  FScrollY = ClampOffset(FScrollY, MaxScrollY());
}

namespace {

bool CanScrollAxis(float offset, float content, float max, float delta)
{
  return content != 0 && ClampOffset(offset + delta, max) != offset;
}

float ScrollAxis(float& offset, float content, float max, float delta)
{
  if (content == 0)
    return 0;
  const float old = offset;
  // Offset 90 with maximum 100 and delta 30 stops at 100, and the return value is 10, not 30.
  offset = ClampOffset(offset + delta, max);
  return offset - old;
}

} // namespace

bool TVantrelScrollView::CanScrollX(float delta) const
{
  return CanScrollAxis(FScrollX, FContentSize.width, MaxScrollX(), delta);
}

bool TVantrelScrollView::CanScrollY(float delta) const
{
  return CanScrollAxis(FScrollY, FContentSize.height, MaxScrollY(), delta);
}

float TVantrelScrollView::ScrollByX(float delta)
{
  return ScrollAxis(FScrollX, FContentSize.width, MaxScrollX(), delta);
}

float TVantrelScrollView::ScrollByY(float delta)
{
  return ScrollAxis(FScrollY, FContentSize.height, MaxScrollY(), delta);
}
