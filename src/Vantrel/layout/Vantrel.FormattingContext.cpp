/*
 * Tracks the placed floats of a block formatting context and answers where a line may start and
 * end beside them. AddFloat shifts a box by the pushed origin and inserts it into a sorted list,
 * so a line-edge query can stop at the first float covering its height. The last edge found on
 * each side is cached, and a change to a list must invalidate its cache. FindNextLineTop probes
 * float edges through the same line queries, while GetClearY works from the float bottoms and
 * limits.
 */
#include "Vantrel/layout/Vantrel.FormattingContext.h"

#include "Vantrel/layout/Vantrel.RenderItem.h"

#include <algorithm>

namespace {

// Half-open: a float does not cover its own bottom edge.
bool Covers(const TVantrelFloatedBox& f, float y)
{
  // With y 0 and height 50, a float covers 0 to just under 50, so a line starting at 50 has the
  // full width again.
  return f.Pos.y <= y && y < f.Pos.y + f.Pos.height;
}

// The walk begins at the parent, so an item is not its own descendant, and a null item gives
// false.
bool IsDescendant(const TVantrelRenderItem* item, const TVantrelRenderItem* owner)
{
  for (const TVantrelRenderItem* p = item ? item->Parent : nullptr; p; p = p->Parent)
    if (p == owner)
      return true;
  return false;
}

} // namespace

TVantrelFormattingContext::TVantrelFormattingContext()
{
  FLeftCache.Clear();
  FRightCache.Clear();
}

// The insert position decides which float the line queries see first. A new right edge of 120
// among 200, 120 and 80 goes just before the 80. A box with any other FloatSide is not stored.
void TVantrelFormattingContext::AddFloat(TVantrelFloatedBox box)
{
  box.Pos.x += OffsetX;
  box.Pos.y += OffsetY;
  if (box.FloatSide == efLeft) {
    const float right = box.Pos.Right();
    auto it = std::find_if(FLeft.begin(), FLeft.end(), [right](const auto& f) { return f.Pos.Right() < right; });
    FLeft.insert(it, box);
    FLeftCache.Invalidate();
  } else if (box.FloatSide == efRight) {
    const float x = box.Pos.x;
    auto it = std::find_if(FRight.begin(), FRight.end(), [x](const auto& f) { return f.Pos.x > x; });
    FRight.insert(it, box);
    FRightCache.Invalidate();
  }
}

// Erasing keeps the order of the remaining floats, so no new sort is needed; a cache stays valid
// when its list lost nothing.
void TVantrelFormattingContext::RemoveFloatsFrom(int32_t index)
{
  auto drop = [index](const TVantrelFloatedBox& f) { return f.ContextIndex >= index; };
  if (std::erase_if(FLeft, drop))
    FLeftCache.Invalidate();
  if (std::erase_if(FRight, drop))
    FRightCache.Invalidate();
}

void TVantrelFormattingContext::RemoveFloatsOf(const TVantrelRenderItem* owner)
{
  auto drop = [owner](const TVantrelFloatedBox& f) { return IsDescendant(f.RenderItem, owner); };
  if (std::erase_if(FLeft, drop))
    FLeftCache.Invalidate();
  if (std::erase_if(FRight, drop))
    FRightCache.Invalidate();
}

// Only y changes, so the lists, sorted by horizontal edges, stay in order. The cached edge may no
// longer hold at its height and is dropped.
void TVantrelFormattingContext::ShiftFloatsOf(float dy, const TVantrelRenderItem* owner)
{
  auto shift = [&](std::vector<TVantrelFloatedBox>& list, TVantrelLineEdgeCache& cache) {
    bool moved = false;
    for (auto& f : list)
      if (IsDescendant(f.RenderItem, owner)) {
        f.Pos.y += dy;
        moved = true;
      }
    if (moved)
      cache.Invalidate();
  };
  shift(FLeft, FLeftCache);
  shift(FRight, FRightCache);
}

float TVantrelFormattingContext::GetLineLeft(float y)
{
  const float yy = y + OffsetY;
  float v;
  // The key is a height in root coordinates, so the entry can still serve after the origin moves.
  if (FLeftCache.Valid && FLeftCache.Y == yy) {
    v = FLeftCache.Value;
  } else {
    v = 0;
    for (const auto& f : FLeft)
      if (Covers(f, yy)) {
        // The list runs from the largest right edge down, so the first float covering the height
        // reaches furthest into the line.
        v = f.Pos.Right();
        break;
      }
    FLeftCache.Store(yy, v);
  }
  // A float ending left of the current box does not narrow it: an edge at 80 with OffsetX 100
  // gives 0, not -20.
  return std::max(0.0f, v - OffsetX);
}

float TVantrelFormattingContext::GetLineRight(float y, float right)
{
  const float yy = y + OffsetY, r = right + OffsetX;
  float v;
  if (FRightCache.Valid && FRightCache.Y == yy) {
    // Returning the caller's own right edge skips the clamp below, which would turn a negative
    // edge into 0.
    if (FRightCache.Second)
      return right;
    v = std::min(FRightCache.Value, r);
  } else {
    v = r;
    FRightCache.Second = true;
    for (const auto& f : FRight)
      if (Covers(f, yy)) {
        v = std::min(v, f.Pos.x);
        FRightCache.Second = false;
        break;
      }
    FRightCache.Store(yy, v);
    if (FRightCache.Second)
      return right; // no float: the line ends where it would, also left of 0
  }
  return std::max(0.0f, v - OffsetX);
}

void TVantrelFormattingContext::GetLineEdges(float y, float right, float& left, float& outRight)
{
  left = GetLineLeft(y);
  outRight = GetLineRight(y, right);
}

// Free space can only widen where a float ends, so float edges serve as candidates. With right 200
// and a left float 100 wide from 0 to 50, a width of 150 fails at 0 and fits at 50.
float TVantrelFormattingContext::FindNextLineTop(float y, float width, float right)
{
  const float yy = y + OffsetY, r = right + OffsetX;
  std::vector<float> candidates;
  for (const auto* list : {&FLeft, &FRight})
    for (const auto& f : *list) {
      if (f.Pos.y >= yy)
        candidates.push_back(f.Pos.y);
      if (f.Pos.Bottom() >= yy)
        candidates.push_back(f.Pos.Bottom());
    }
  if (candidates.empty())
    return y;
  std::sort(candidates.begin(), candidates.end());
  // The lowest edge is the fallback when no candidate has room.
  float result = candidates.back();
  for (size_t i = 0; i < candidates.size(); ++i) {
    if (i > 0 && candidates[i] == candidates[i - 1])
      continue;
    float left = 0, rightEdge = 0;
    // The line queries add the origin themselves, so the root coordinates are converted back
    // first. Each probe may replace both cached edges.
    GetLineEdges(candidates[i] - OffsetY, r - OffsetX, left, rightEdge);
    if (width <= rightEdge - left) {
      result = candidates[i];
      break;
    }
  }
  return result - OffsetY;
}

float TVantrelFormattingContext::GetClearY(uint8_t clear, uint8_t floatSide, float y)
{
  float c;
  switch (clear) {
  case ecLeft:
    c = GetLeftFloatsBottom();
    break;
  case ecRight:
    c = GetRightFloatsBottom();
    break;
  case ecBoth:
    c = GetFloatLimit(0);
    break;
  default:
    if (floatSide == 0)
      return y;
    c = GetFloatLimit(floatSide);
    break;
  }
  // Clearance only moves y down; a limit at or above y leaves it as it is.
  return c != 0 && y < c ? c : y;
}

// The result is negative when the floats end above the current box: a bottom of 30 with OffsetY 50
// gives -20.
float TVantrelFormattingContext::GetLeftFloatsBottom() const
{
  float v = 0;
  for (const auto& f : FLeft)
    v = std::max(v, f.Pos.Bottom());
  return v - OffsetY;
}

float TVantrelFormattingContext::GetRightFloatsBottom() const
{
  float v = 0;
  for (const auto& f : FRight)
    v = std::max(v, f.Pos.Bottom());
  return v - OffsetY;
}

float TVantrelFormattingContext::GetFloatLimit(uint8_t side) const
{
  // Starting at the origin keeps the result from going below 0.
  float v = OffsetY;
  for (const auto* list : {&FLeft, &FRight})
    for (const auto& f : *list) {
      if (side == 0)
        v = std::max(v, f.Pos.Bottom());
      else if (side == 1 && (f.ClearSide == ecLeft || f.ClearSide == ecBoth))
        v = std::max(v, f.Pos.y);
      else if (side == 2 && (f.ClearSide == ecRight || f.ClearSide == ecBoth))
        v = std::max(v, f.Pos.y);
    }
  return v - OffsetY;
}

float TVantrelFormattingContext::GetFloatsTop() const
{
  float v = OffsetY;
  for (const auto* list : {&FLeft, &FRight})
    for (const auto& f : *list)
      v = std::max(v, f.Pos.y);
  return v - OffsetY;
}

// Adds up widths instead of taking the furthest edge, and counts only floats with exactly this
// context index, not deeper ones.
float TVantrelFormattingContext::GetLeftFloatsWidth(float y, int32_t contextIndex) const
{
  const float yy = y + OffsetY;
  float acc = OffsetX;
  for (const auto& f : FLeft)
    if (Covers(f, yy) && f.ContextIndex == contextIndex)
      acc += f.UsedWidth;
  return acc < OffsetX ? 0 : acc - OffsetX;
}

// Mirrors GetLeftFloatsWidth from the right: 300 with covering floats of 50 and 30 gives 220, and
// the result stops at 0.
float TVantrelFormattingContext::GetRightFloatsEdge(float y, float right, int32_t contextIndex) const
{
  const float yy = y + OffsetY;
  float acc = right + OffsetX;
  for (const auto& f : FRight)
    if (Covers(f, yy) && f.ContextIndex == contextIndex)
      acc -= f.UsedWidth;
  return acc < OffsetX ? 0 : acc - OffsetX;
}
