// The floats of one block formatting context while it is laid out: where
// floats reach into a line at a height, the next height at which a width
// fits beside them, and the clearance position. Floats are kept in the
// coordinates of the context root's content box; every query takes and
// returns coordinates of the box being laid out, which the pushed origin
// converts.
#pragma once

#include "Vantrel/base/Vantrel.Types.h"

#include <cstdint>
#include <vector>

struct TVantrelRenderItem;

class TVantrelFormattingContext {
public:
  TVantrelFormattingContext();

  void PushOrigin(float dx, float dy)
  {
    OffsetX += dx;
    OffsetY += dy;
  }
  void PopOrigin(float dx, float dy)
  {
    OffsetX -= dx;
    OffsetY -= dy;
  }

  // Stores the float (its margin box in the current box's coordinates).
  // Left floats are sorted by right edge, largest first; right floats by
  // left edge, smallest first; equal keys keep the order they came in.
  void AddFloat(TVantrelFloatedBox box);
  // Removes every float placed in a containing block of that index or deeper.
  void RemoveFloatsFrom(int32_t index);
  // Removes the floats whose box is a descendant of the owner.
  void RemoveFloatsOf(const TVantrelRenderItem* owner);
  void ShiftFloatsOf(float dy, const TVantrelRenderItem* owner);

  // The left edge of the free line space at y, never below 0.
  float GetLineLeft(float y);
  // The right edge of the free line space at y for a line ending at right.
  float GetLineRight(float y, float right);
  void GetLineEdges(float y, float right, float& left, float& outRight);
  // The first float edge at or below y where width fits between the
  // floats (the lowest edge when it fits nowhere); y without floats there.
  float FindNextLineTop(float y, float width, float right);
  // y moved below the floats that clear (or a float's own side) requires.
  float GetClearY(uint8_t clear, uint8_t floatSide, float y);
  float GetLeftFloatsBottom() const;
  float GetRightFloatsBottom() const;
  // Side 0: the bottom of every float; side 1 (2): the top of the floats
  // that cleared the left (right) side.
  float GetFloatLimit(uint8_t side) const;
  // The top of the lowest-starting float placed so far (0 without floats):
  // a later float may not start above it.
  float GetFloatsTop() const;
  float GetLeftFloatsWidth(float y, int32_t contextIndex) const;
  float GetRightFloatsEdge(float y, float right, int32_t contextIndex) const;

  const std::vector<TVantrelFloatedBox>& LeftFloats() const { return FLeft; }
  const std::vector<TVantrelFloatedBox>& RightFloats() const { return FRight; }

private:
  std::vector<TVantrelFloatedBox> FLeft, FRight;
  TVantrelLineEdgeCache FLeftCache, FRightCache; // Second: no float covered the cached height
  float OffsetY = 0, OffsetX = 0;
};
