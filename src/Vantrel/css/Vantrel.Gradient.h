// CSS gradients as values: the six gradient functions with their colour
// stops, and the parser that turns one CSS component value into a gradient.
// The image values that hold them are in Vantrel.CssImage.
#pragma once

#include "Vantrel/base/Vantrel.CssLength.h"
#include "Vantrel/base/Vantrel.WebColor.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class TVantrelCssToken;

// Direction ("to" a corner) and centre bits of TVantrelGradient::Flags.
enum : uint32_t {
  gfLeft = 0x01,
  gfRight = 0x02,
  gfTop = 0x04,
  gfBottom = 0x08,
  gfCenterX = 0x10,
  gfCenterY = 0x20,
  gfLengthX = 0x40,
  gfLengthY = 0x80
};

class TVantrelGradientColorStop {
public:
  bool IsHint = false;
  TVantrelWebColor Color;
  TVantrelCssLength Position;
  bool HasPosition = false;
  float Angle = 0; // degrees; a percentage p is stored as p x 3.6
  bool HasAngle = false;

  static TVantrelGradientColorStop CreateColor(const TVantrelWebColor& color);
  static TVantrelGradientColorStop CreateColorAt(const TVantrelWebColor& color, const TVantrelCssLength& position);
  static TVantrelGradientColorStop CreateColorAtAngle(const TVantrelWebColor& color, float degrees);
  static TVantrelGradientColorStop CreateHint(const TVantrelCssLength& position);
  static TVantrelGradientColorStop CreateHintAngle(float degrees);
};

class TVantrelGradient {
public:
  explicit TVantrelGradient(int32_t kind) : Kind(kind) {}

  int32_t Kind = 0; // string id of the function name; 0 none
  uint32_t Flags = 0;
  float Angle = 180;
  std::vector<TVantrelGradientColorStop> Stops;
  TVantrelCssLength PositionX = TVantrelCssLength::CreateKeyword(0);
  TVantrelCssLength PositionY = TVantrelCssLength::CreateKeyword(0);
  uint8_t Shape = 2;  // 1 circle, 2 ellipse
  uint8_t Extent = 3; // 0 size, 1 closest-corner, 2 closest-side, 3 farthest-corner, 4 farthest-side
  TVantrelCssLength SizeX = TVantrelCssLength::CreateKeyword(0);
  TVantrelCssLength SizeY = TVantrelCssLength::CreateKeyword(0);
  float FromAngle = 0;
  uint8_t ColorSpace = 8; // 1-based in "srgb;srgb-linear;...;oklch", 8 oklab
  uint8_t HueMethod = 1;  // 1-based in "shorter;longer;increasing;decreasing"

  bool IsEmpty() const { return Kind == 0 || Stops.empty(); }
  bool IsLinear() const;
  bool IsRadial() const;
  bool IsConic() const;
  bool IsRepeating() const;
};

bool IsGradientFunction(int32_t id);
std::unique_ptr<TVantrelGradient> ParseGradient(const TVantrelCssToken* token);
