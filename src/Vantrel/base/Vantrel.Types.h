// The engine's small value records, enumerations and list types, and the
// check that refuses binary data as a document.
#pragma once

#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

// The opaque handle of a canvas image; nullptr means no image. What it points
// to belongs to the canvas that made it; whoever receives a handle from the
// canvas owns it and frees it with the canvas's FreeImage.
using TVantrelImageHandle = void*;

// Geometry is in single-precision CSS pixels at 96 dpi.
struct TVantrelMargins {
  float left = 0, right = 0, top = 0, bottom = 0;

  float Width() const { return left + right; }
  float Height() const { return top + bottom; }
  void Clear() { left = right = top = bottom = 0; }
};

struct TVantrelPosition {
  float x = 0, y = 0, width = 0, height = 0;

  static TVantrelPosition Create(float x, float y, float width, float height)
  {
    return TVantrelPosition{x, y, width, height};
  }
  float Right() const { return x + width; }
  float Bottom() const { return y + height; }
  void MoveTo(float nx, float ny)
  {
    x = nx;
    y = ny;
  }
  void Clear() { x = y = width = height = 0; }
  // Left and top edges are inside, right and bottom edges outside.
  bool Contains(float px, float py) const;
  // Boxes that only share an edge intersect.
  bool Intersects(const TVantrelPosition& other) const;
  // Snaps the box to whole pixels, keeping the far edges on whole pixels.
  void Round();
  void Inflate(const TVantrelMargins& m);
  void Deflate(const TVantrelMargins& m);
};

struct TVantrelPointF {
  float x = 0, y = 0;
  static TVantrelPointF Create(float x, float y) { return TVantrelPointF{x, y}; }
};

struct TVantrelSizeF {
  float width = 0, height = 0;
  static TVantrelSizeF Create(float width, float height) { return TVantrelSizeF{width, height}; }
};

struct TVantrelFontMetrics {
  float FontSize = 0;
  float Height = 0;
  float Ascent = 0;
  float Descent = 0;
  float XHeight = 0;
  float ChWidth = 0;
  float SubShift = 0;
  float SuperShift = 0;
  bool DrawSpaces = false;

  float BaseLine() const { return Descent; }
  void ComputeShifts();
};

enum TVantrelElementFloat : uint8_t { efNone = 0, efLeft = 1, efRight = 2 };
enum TVantrelElementClear : uint8_t { ecNone = 0, ecLeft = 1, ecRight = 2, ecBoth = 3 };

enum TVantrelCssUnits : uint8_t {
  cssUnitsNone = 0,
  cssUnitsPercentage,
  cssUnitsIn,
  cssUnitsCm,
  cssUnitsMm,
  cssUnitsEm,
  cssUnitsEx,
  cssUnitsPt,
  cssUnitsPc,
  cssUnitsPx,
  cssUnitsVw,
  cssUnitsVh,
  cssUnitsVmin,
  cssUnitsVmax,
  cssUnitsRem,
  cssUnitsCh,
  cssUnitsFr,
  cssUnitsCqw,
  cssUnitsCqh,
  cssUnitsCqi,
  cssUnitsCqb,
  cssUnitsCqmin,
  cssUnitsCqmax,
  cssUnitsQ, // quarter-millimetres
  cssUnitsCalc
};

enum TVantrelColorScheme : uint8_t { pcsAuto = 0, pcsLight = 1, pcsDark = 2 };
enum TVantrelClickTrigger : uint8_t { pctMouseUp = 0, pctMouseDown = 1 };

struct TVantrelRenderItem; // owned by layout; floats only refer to it

struct TVantrelFloatedBox {
  TVantrelPosition Pos;
  TVantrelElementFloat FloatSide = efNone;
  TVantrelElementClear ClearSide = ecNone;
  TVantrelRenderItem* RenderItem = nullptr; // not owned
  int32_t ContextIndex = 0;
  float UsedWidth = 0; // the width the float's layout returned
};

// Kinds of a block length.
enum : uint8_t { blkPx = 0, blkPercent = 1, blkAuto = 2, blkNone = 3 };

struct TVantrelBlockLength {
  float Value = 0;
  uint8_t Kind = blkPx;
};

struct TVantrelContainingBlock {
  TVantrelBlockLength Width, RenderWidth, MinWidth, MaxWidth, Height, MinHeight, MaxHeight;
  int32_t ContextIndex = 0;
  int32_t SizeMode = 0; // sm flags below

  static constexpr int32_t smExactWidth = 1;  // the width value is the box's width
  static constexpr int32_t smExactHeight = 2; // the height value is the box's height
  static constexpr int32_t smMeasureOnly = 4; // measure the content without positioning it
  static constexpr int32_t smContentOnly = 8; // the box's own width and height stay auto

  void Init();
  TVantrelContainingBlock WithWidth(float w, int32_t mode) const;
  TVantrelContainingBlock WithWidthHeight(float w, float h, int32_t mode) const;
  // The same constraints for a box's layout as o, the width values apart
  // when widths is false. A block box works out its own constraints from
  // the width, height, mode and depth of the block it is given and reads no
  // other part of it.
  bool SameConstraints(const TVantrelContainingBlock& o, bool widths) const;
};

struct TVantrelLineEdgeCache {
  float Y = 0;
  float Value = 0;
  bool Valid = false;
  bool Second = false;

  void Clear()
  {
    Y = 0;
    Value = 0;
    Valid = false;
    Second = false;
  }
  void Invalidate()
  {
    Valid = false;
    Second = false;
  }
  void Store(float y, float value)
  {
    Y = y;
    Value = value;
    Valid = true;
  }
};

// Kinds of a baseline.
enum : uint8_t { blNone = 0, blFromTop = 1, blFromBottom = 2 };

struct TVantrelBaseline {
  float Value = 0;
  uint8_t Kind = blNone;

  void Clear()
  {
    Value = 0;
    Kind = blNone;
  }
  void Set(float value, uint8_t kind)
  {
    Value = value;
    Kind = kind;
  }
  float OffsetFromTop(float height) const { return Kind == blFromTop ? Value : height - Value; }
  void Adjust(float a, float b);
};

struct TVantrelOptionalFloat {
  float FValue = 0;
  bool FIsDefault = false;

  void Reset(float value)
  {
    FValue = value;
    FIsDefault = true;
  }
  void Assign(float value)
  {
    FValue = value;
    FIsDefault = false;
  }
  bool IsDefault() const { return FIsDefault; }
  float Value() const { return FValue; }
  void ClampMax(float& x) const
  {
    if (!FIsDefault && FValue < x)
      x = FValue;
  }
};

struct TVantrelMediaFeatures {
  uint8_t MediaType = 0;
  float Width = 0, Height = 0;
  float DeviceWidth = 0, DeviceHeight = 0;
  int32_t Color = 0;
  int32_t ColorIndex = 0;
  int32_t Monochrome = 0;
  float Resolution = 0;
  bool PrefersDark = false;

  void Clear() { *this = TVantrelMediaFeatures{}; }
};

// List types shared by the whole engine.
using TVantrelStringList = std::vector<std::string>;
using TVantrelIntList = std::vector<int32_t>;
using TVantrelSingleList = std::vector<float>;
using TVantrelStringMap = std::map<std::string, std::string>;
using TVantrelPositionList = std::vector<TVantrelPosition>;

// The root of the engine's exceptions.
class EVantrelException : public std::runtime_error {
public:
  explicit EVantrelException(const std::string& msg) : std::runtime_error(msg) {}
};

// Raised by the HTML view when its text fails the binary check.
class EVantrelBinaryContent : public EVantrelException {
public:
  explicit EVantrelBinaryContent(const std::string& msg = "Binary content") : EVantrelException(msg) {}
};

// True when one of the first 4096 bytes is a control byte other than
// tab, line feed, vertical tab, form feed and carriage return.
bool IsBinaryContent(std::string_view text);
