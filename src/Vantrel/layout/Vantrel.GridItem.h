// Grid items, tracks and the occupancy map of auto placement. Line values
// are indexes from 0 (the line before the first track) up to 1000; before
// resolution -1 is auto, -2 .. -1000 a span of N stored as -N, and
// -100001 .. -101001 the negative line -N stored as -100000 - N.
#pragma once

#include "Vantrel/base/Vantrel.CssLength.h"

#include <cstdint>
#include <vector>

struct TVantrelRenderItem;

constexpr int32_t GridMaxLine = 1000;
constexpr int64_t GridCellBudget = 10000000;

struct TVantrelGridArea {
  int32_t RowStart = -1, RowEnd = -1, ColumnStart = -1, ColumnEnd = -1;
  void Init() { RowStart = RowEnd = ColumnStart = ColumnEnd = -1; }
};

struct TVantrelGridTrack {
  TVantrelCssLength Size, Min, Max;
  bool IsMinMax = false;
  float Base = 0;
  float Position = 0;
  float Limit = 0; // 1e9 while flexible
  float Flex = 0;
  bool MinIntrinsic = false, MaxIntrinsic = false;
};

class TVantrelGridItem {
public:
  explicit TVantrelGridItem(TVantrelRenderItem* box) : Box(box) {}

  TVantrelRenderItem* Box = nullptr; // not owned
  TVantrelGridArea Area;
  float MinContribution = 0, MaxContribution = 0, HeightContribution = 0;
  bool MinMeasured = false;
  int32_t Justify = 0, Align = 0;
  bool StretchX = false, StretchY = false;
  bool AutoMarginX = false, AutoMarginY = false;
  // The last layout of the box in this grid layout.
  bool CacheValid = false;
  float CachedWidth = 0, CachedHeight = 0, CachedResult = 0;
  int32_t CachedMode = 0;
};

class TVantrelGridOccupancy {
public:
  std::vector<std::vector<uint8_t>> Cells; // [row][column], 1 taken
  int32_t RowCount = 0, ColumnCount = 0;
  int32_t RowCapacity = 0, ColumnCapacity = 0;

  void Clear();
  void Grow(int32_t rowEnd, int32_t columnEnd);
  void Mark(int32_t r0, int32_t c0, int32_t r1, int32_t c1);
  // Any taken cell in the area (ends exclusive); cells beyond the marked
  // extent are free.
  bool IsOccupied(int32_t r0, int32_t c0, int32_t r1, int32_t c1) const;
};

// The line value of a computed grid line property.
int32_t GridLineValue(const TVantrelCssLength& line);
// Resolves a start/end pair against the explicit track count.
void ResolveGridLines(int32_t& start, int32_t& end, int32_t explicitCount);
// The number of tracks the pair spans.
int32_t GridSpanOf(int32_t start, int32_t end);
