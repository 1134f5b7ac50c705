// Gradient layers: a gradient resolved for one rectangle, with its geometry
// in canvas coordinates and its colour points, ready for the canvas's
// gradient fills. Also the geometry and colour-point helpers the layer
// builders share.
#pragma once

#include "Vantrel/base/Vantrel.Types.h"
#include "Vantrel/base/Vantrel.WebColor.h"
#include "Vantrel/canvas/Vantrel.Canvas.h"
#include "Vantrel/css/Vantrel.Gradient.h"

#include <cstdint>
#include <memory>
#include <vector>

struct TVantrelColorPoint {
  float Offset = 0; // fraction of the gradient line; may lie outside 0..1
  TVantrelWebColor Color;
  float Hint = 0; // position of the colour hint towards the next point
  bool HasHint = false;

  static TVantrelColorPoint Init(float offset, const TVantrelWebColor& color)
  {
    return TVantrelColorPoint{offset, color, 0, false};
  }
};

using TVantrelColorPoints = std::vector<TVantrelColorPoint>;

class TVantrelGradientBase {
public:
  virtual ~TVantrelGradientBase() = default;

  TVantrelColorPoints Points; // increasing offsets
  uint8_t ColorSpace = 0;
  uint8_t HueMethod = 0;
  // The geometry is in the layer's own space and Transform maps it to the
  // canvas.
  bool HasTransform = false;
  TVantrelMatrix Transform{0, 0, 0, 0, 0, 0};

  // Transparent points take the colour of their neighbours (alpha stays 0),
  // so fading towards them does not pass through black.
  void FixTransparentPoints();
};

class TVantrelLinearGradientLayer : public TVantrelGradientBase {
public:
  TVantrelPointF StartPoint; // offset 0
  TVantrelPointF EndPoint;   // offset 1
};

class TVantrelRadialGradientLayer : public TVantrelGradientBase {
public:
  TVantrelPointF Center;
  float RadiusX = 0; // offset 1 along x
  float RadiusY = 0;
};

class TVantrelConicGradientLayer : public TVantrelGradientBase {
public:
  TVantrelPointF Center;
  float StartAngle = 0; // degrees, 0 up, clockwise
  float Radius = 0;     // distance to the farthest corner of the box
};

// Repeats the points' period over 0..1 (at most 1,048,576 points); a period
// shorter than 0.01 px collapses to the average colour.
void ExpandRepeating(TVantrelColorPoints& points, float lineLength);
TVantrelWebColor AverageGradientColor(const TVantrelColorPoints& points, double period);
// The gradient line of a CSS angle for a box of the size, relative to its
// top-left corner.
void GradientLineForAngle(float angle, const TVantrelSizeF& size, TVantrelPointF& start, TVantrelPointF& end);
// The closest (or farthest) corner of the rectangle minus the centre.
TVantrelPointF FindBoxCorner(const TVantrelPointF& center, const TVantrelPosition& r, bool farthest);
TVantrelSizeF EllipseRadiiThroughPoint(const TVantrelPointF& offset, float aspect);
float GradientAspectRatio(float a, float b);
float PointDistance(const TVantrelPointF& a, const TVantrelPointF& b);
// The colour of a point list at an offset (straight-alpha channels
// interpolated, rounded half to even), as the conic fill samples it.
TVantrelWebColor SampleColorPoints(const TVantrelColorPoints& points, float t);

// The fraction of the gradient line a stop length stands for.
float ResolveStopLength(const TVantrelCssLength& length, float lineLength);
// Colour stops and hints to the layer's points: positions resolved, missing
// ones spread evenly, hints clamped, plain gradients padded to 0..1,
// transparent points fixed and repeating gradients unrolled. False for an
// unknown kind or no colour stop.
bool ResolveStops(TVantrelGradientBase& layer, float lineLength, int32_t kind,
                  const std::vector<TVantrelGradientColorStop>& stops, const TVantrelWebColor& currentColor);
void GradientCenter(const TVantrelGradient& gradient, const TVantrelPosition& r, float& x, float& y);
// A layer for the rectangle, or null when the gradient is of another family
// or has no colour stop.
std::unique_ptr<TVantrelLinearGradientLayer> BuildLinearGradientLayer(const TVantrelGradient& gradient,
                                                                      const TVantrelPosition& r,
                                                                      const TVantrelWebColor& currentColor);
std::unique_ptr<TVantrelRadialGradientLayer> BuildRadialGradientLayer(const TVantrelGradient& gradient,
                                                                      const TVantrelPosition& r,
                                                                      const TVantrelWebColor& currentColor);
std::unique_ptr<TVantrelConicGradientLayer> BuildConicGradientLayer(const TVantrelGradient& gradient,
                                                                    const TVantrelPosition& r,
                                                                    const TVantrelWebColor& currentColor);
