/*
 * Draws the basic shapes, paths, images and markers. A Render method returns before OpenFrame when
 * there is nothing to draw; after that it emits its content and ends in CloseFrame with the two
 * flags OpenFrame was given. Outlines are painted by FillStrokePath, and lines, open polylines and
 * paths then get their markers, whose content goes through ComputeState and RenderChildren. The
 * Path methods also serve clipping: while FPathMatrix is set they move each point through it, and
 * PathMoveTo reports the outline in FGeometryEmitted.
 */
#include "Vantrel/svg/Vantrel.SvgRenderer.h"

#include <algorithm>
#include <cmath>

namespace {

float Degrees(double radians)
{
  return static_cast<float>(radians * 180 / 3.14159265358979323846);
}

} // namespace

// ---------------------------------------------------------------------------
// Shapes

void TVantrelSvgRendererBase::RenderRect(const TDOMElement& node, const TVantrelSvgState& state)
{
  const float x = ParseSvgLengthRef(GetAttr(&node, "x", "0"), FViewportWidth);
  const float y = ParseSvgLengthRef(GetAttr(&node, "y", "0"), FViewportHeight);
  const float w = ParseSvgLengthRef(GetAttr(&node, "width", "0"), FViewportWidth);
  const float h = ParseSvgLengthRef(GetAttr(&node, "height", "0"), FViewportHeight);
  float rx = ParseSvgLengthRef(GetAttr(&node, "rx", "0"), FViewportWidth);
  float ry = ParseSvgLengthRef(GetAttr(&node, "ry", "0"), FViewportHeight);
  // The negated test refuses NaN sizes too. It stands before OpenFrame because a return after that
  // would skip CloseFrame.
  if (!(w > 0 && h > 0))
    return;
  // A radius is copied only when the other attribute is missing: rx 5 alone gives corners of 5 by
  // 5, while an explicit ry of 0 stays 0 and the corners come out square.
  if (rx > 0 && ry == 0 && GetAttr(node, "ry").empty())
    ry = rx;
  if (ry > 0 && rx == 0 && GetAttr(node, "rx").empty())
    rx = ry;
  bool mask, group;
  OpenFrame(node, state, mask, group);
  RectPath(x, y, w, h, rx, ry);
  FillStrokePath(state);
  CloseFrame(mask, group);
}

void TVantrelSvgRendererBase::RenderCircle(const TDOMElement& node, const TVantrelSvgState& state)
{
  const float r = ParseSvgLengthRef(GetAttr(&node, "r", "0"), NormalizedDiagonal());
  if (!(r > 0))
    return;
  bool mask, group;
  OpenFrame(node, state, mask, group);
  EllipsePath(ParseSvgLengthRef(GetAttr(&node, "cx", "0"), FViewportWidth),
              ParseSvgLengthRef(GetAttr(&node, "cy", "0"), FViewportHeight), r, r);
  FillStrokePath(state);
  CloseFrame(mask, group);
}

void TVantrelSvgRendererBase::RenderEllipse(const TDOMElement& node, const TVantrelSvgState& state)
{
  const float rx = ParseSvgLengthRef(GetAttr(&node, "rx", "0"), FViewportWidth);
  const float ry = ParseSvgLengthRef(GetAttr(&node, "ry", "0"), FViewportHeight);
  if (!(rx > 0 && ry > 0))
    return;
  bool mask, group;
  OpenFrame(node, state, mask, group);
  EllipsePath(ParseSvgLengthRef(GetAttr(&node, "cx", "0"), FViewportWidth),
              ParseSvgLengthRef(GetAttr(&node, "cy", "0"), FViewportHeight), rx, ry);
  FillStrokePath(state);
  CloseFrame(mask, group);
}

void TVantrelSvgRendererBase::RenderLine(const TDOMElement& node, const TVantrelSvgState& state)
{
  // A line has no area to fill, so without a stroke nothing is drawn, its markers included.
  if (!state.HasStroke)
    return;
  bool mask, group;
  OpenFrame(node, state, mask, group);
  const float x1 = ParseSvgLengthRef(GetAttr(&node, "x1", "0"), FViewportWidth);
  const float y1 = ParseSvgLengthRef(GetAttr(&node, "y1", "0"), FViewportHeight);
  const float x2 = ParseSvgLengthRef(GetAttr(&node, "x2", "0"), FViewportWidth);
  const float y2 = ParseSvgLengthRef(GetAttr(&node, "y2", "0"), FViewportHeight);
  MoveTo(x1, y1);
  LineTo(x2, y2);
  FillStrokePath(state);
  // One segment, so both ends share its angle; from (0, 0) to (10, 10) it is 45 degrees. The
  // markers come after the stroke and so lie on top of it.
  const float angle = Degrees(std::atan2(y2 - y1, x2 - x1));
  DrawMarkers(node, state, x1, y1, x2, y2, angle, angle);
  CloseFrame(mask, group);
}

void TVantrelSvgRendererBase::RenderPoly(const TDOMElement& node, const TVantrelSvgState& state, bool closed)
{
  TVantrelSingleArray p;
  ParseNumberList(p, GetAttr(node, "points"));
  if (p.size() < 4)
    return;
  bool mask, group;
  OpenFrame(node, state, mask, group);
  MoveTo(p[0], p[1]);
  for (size_t i = 2; i + 1 < p.size(); i += 2)
    LineTo(p[i], p[i + 1]);
  if (closed)
    ClosePath();
  FillStrokePath(state);
  if (!closed) {
    // Drops a last number without a partner. Of seven numbers n is 6, so the end point is at 4 and
    // 5 and the end angle runs from the point at 2 and 3.
    const size_t n = p.size() / 2 * 2;
    DrawMarkers(node, state, p[0], p[1], p[n - 2], p[n - 1], Degrees(std::atan2(p[3] - p[1], p[2] - p[0])),
                Degrees(std::atan2(p[n - 1] - p[n - 3], p[n - 2] - p[n - 4])));
  }
  CloseFrame(mask, group);
}

void TVantrelSvgRendererBase::RenderPath(const TDOMElement& node, const TVantrelSvgState& state)
{
  const std::string d = GetAttr(node, "d");
  if (d.empty())
    return;
  bool mask, group;
  OpenFrame(node, state, mask, group);
  TVantrelSvgPathEnds ends;
  {
    const TVantrelSvgPathCmdList cmds = ParsePathData(d);
    EmitPath(cmds);
    GetPathEnds(cmds, ends);
  }
  FillStrokePath(state);
  float a0 = 0, a1 = 0;
  // StartDir and EndPrev are points and not directions, hence the subtraction. Without a segment
  // both angles stay 0.
  if (ends.HasSegment) {
    a0 = Degrees(std::atan2(ends.StartDirY - ends.StartY, ends.StartDirX - ends.StartX));
    a1 = Degrees(std::atan2(ends.EndY - ends.EndPrevY, ends.EndX - ends.EndPrevX));
  }
  DrawMarkers(node, state, ends.StartX, ends.StartY, ends.EndX, ends.EndY, a0, a1);
  CloseFrame(mask, group);
}

void TVantrelSvgRendererBase::RenderImage(const TDOMElement& node, const TVantrelSvgState& state)
{
  const std::string href = GetHref(node);
  const float w = ParseSvgLengthRef(GetAttr(&node, "width", "0"), FViewportWidth);
  const float h = ParseSvgLengthRef(GetAttr(&node, "height", "0"), FViewportHeight);
  if (href.empty() || !(w > 0 && h > 0))
    return;
  bool mask, group;
  OpenFrame(node, state, mask, group);
  DrawImage(href, ParseSvgLengthRef(GetAttr(&node, "x", "0"), FViewportWidth),
            ParseSvgLengthRef(GetAttr(&node, "y", "0"), FViewportHeight), w, h);
  CloseFrame(mask, group);
}

// ---------------------------------------------------------------------------
// Path emission of shapes

void TVantrelSvgRendererBase::PathMoveTo(float x, float y)
{
  // Under a matrix the point is moved first, and the flag tells ApplyClipPath and ApplyMask that
  // an outline exists. Without a matrix the flag is left alone.
  if (FPathMatrix) {
    TVantrelMatrix::TransformPoint(*FPathMatrix, x, y, x, y);
    FGeometryEmitted = true;
  }
  MoveTo(x, y);
}

void TVantrelSvgRendererBase::PathLineTo(float x, float y)
{
  if (FPathMatrix)
    TVantrelMatrix::TransformPoint(*FPathMatrix, x, y, x, y);
  LineTo(x, y);
}

void TVantrelSvgRendererBase::PathCubicTo(float x1, float y1, float x2, float y2, float x, float y)
{
  // Moving the control points with the end point is enough, because an affine transform of a
  // Bezier curve is the curve of the transformed points.
  if (FPathMatrix) {
    TVantrelMatrix::TransformPoint(*FPathMatrix, x1, y1, x1, y1);
    TVantrelMatrix::TransformPoint(*FPathMatrix, x2, y2, x2, y2);
    TVantrelMatrix::TransformPoint(*FPathMatrix, x, y, x, y);
  }
  CubicTo(x1, y1, x2, y2, x, y);
}

void TVantrelSvgRendererBase::PathClose()
{
  ClosePath();
}

void TVantrelSvgRendererBase::RectPath(float x, float y, float w, float h, float rx, float ry)
{
  if (!(rx > 0) && !(ry > 0)) {
    PathMoveTo(x, y);
    PathLineTo(x + w, y);
    PathLineTo(x + w, y + h);
    PathLineTo(x, y + h);
    PathClose();
    return;
  }
  // Half the side is the limit, so that opposite corners do not overlap: rx 80 on a width of 100
  // becomes 50.
  rx = std::min(rx, w / 2);
  ry = std::min(ry, h / 2);
  // Sets how far the control points sit along the radius, so that one cubic comes close to a
  // quarter ellipse. With x 0, w 100 and rx 10 the first corner starts at 90 and its first control
  // point lies at about 95.5.
  constexpr float k = 0.5522848f;
  PathMoveTo(x + rx, y);
  PathLineTo(x + w - rx, y);
  PathCubicTo(x + w - rx + k * rx, y, x + w, y + ry - k * ry, x + w, y + ry);
  PathLineTo(x + w, y + h - ry);
  PathCubicTo(x + w, y + h - ry + k * ry, x + w - rx + k * rx, y + h, x + w - rx, y + h);
  PathLineTo(x + rx, y + h);
  PathCubicTo(x + rx - k * rx, y + h, x, y + h - ry + k * ry, x, y + h - ry);
  PathLineTo(x, y + ry);
  PathCubicTo(x, y + ry - k * ry, x + rx - k * rx, y, x + rx, y);
  PathClose();
}

// ---------------------------------------------------------------------------
// Markers

void TVantrelSvgRendererBase::DrawMarkers(const TDOMElement&, const TVantrelSvgState& state, float startX, float startY,
                                          float endX, float endY, float startAngle, float endAngle)
{
  if (state.MarkerStart.empty() && state.MarkerMid.empty() && state.MarkerEnd.empty())
    return;
  const float width = state.StrokeWidth;
  if (!state.MarkerStart.empty()) {
    const std::string id = ExtractUrlId(state.MarkerStart);
    if (!id.empty())
      DrawMarker(id, startX, startY, startAngle, width, state, true);
  }
  if (!state.MarkerEnd.empty()) {
    const std::string id = ExtractUrlId(state.MarkerEnd);
    if (!id.empty())
      DrawMarker(id, endX, endY, endAngle, width, state, false);
  }
}

void TVantrelSvgRendererBase::DrawMarker(const std::string& id, float x, float y, float angle, float strokeWidth,
                                         const TVantrelSvgState& state, bool atStart)
{
  auto it = IdMap.find(id);
  if (it == IdMap.end() || it->second->TagName != "marker")
    return;
  const TDOMElement& marker = *it->second;
  // Marker content can carry markers, even the same one, so nesting is limited. Nested markers
  // also draw on the element budget, because their number can multiply at each level.
  if (FMarkerDepth >= MaxMarkerDepth)
    return;
  if (FMarkerDepth > 0) {
    if (FElementBudget <= 0)
      return;
    --FElementBudget;
  }
  const float mw = ParseSvgLength(GetAttr(&marker, "markerWidth", "3"));
  const float mh = ParseSvgLength(GetAttr(&marker, "markerHeight", "3"));
  const float refX = ParseSvgLength(GetAttr(&marker, "refX", "0"));
  const float refY = ParseSvgLength(GetAttr(&marker, "refY", "0"));
  const std::string orient = GetAttr(&marker, "orient", "auto");
  const std::string units = GetAttr(&marker, "markerUnits", "strokeWidth");
  float vx, vy, vw, vh;
  ParseViewBox(GetAttr(marker, "viewBox"), vx, vy, vw, vh);
  float sx = 1, sy = 1;
  // Fits the viewBox to the marker's size: 10 wide with markerWidth 3 gives 0.3. Without a
  // positive size the scale stays 1.
  if (vw > 0 && vh > 0) {
    sx = mw / vw;
    sy = mh / vh;
  }
  TVantrelMatrix m, t;
  // Built from the outside in, so a point takes the steps in reverse: the reference point moves to
  // the origin, then come the viewBox scale, the stroke width, the rotation and the move to (x,
  // y). With scale 0.3 and stroke width 2, a length of 10 comes out as 6.
  TVantrelMatrix::Translation(m, x, y);
  if (orient == "auto" || orient == "auto-start-reverse") {
    // The extra 180 degrees let one arrow shape point outwards at both ends.
    TVantrelMatrix::Rotation(t, angle + (orient == "auto-start-reverse" && atStart ? 180.0f : 0.0f));
    TVantrelMatrix::Multiply(m, m, t);
  }
  if (units == "strokeWidth") {
    TVantrelMatrix::Scaling(t, strokeWidth, strokeWidth);
    TVantrelMatrix::Multiply(m, m, t);
  }
  TVantrelMatrix::Scaling(t, sx, sy);
  TVantrelMatrix::Multiply(m, m, t);
  TVantrelMatrix::Translation(t, -refX, -refY);
  TVantrelMatrix::Multiply(m, m, t);
  SaveTransform();
  ApplyTransform(m);
  // ReadPaint resolves context-fill and context-stroke from these members, so they are set before
  // ComputeState and put back afterwards for an enclosing marker. Only plain colours are offered:
  // with a reference in FillRef the flag is false.
  const TVantrelWebColor savedFill = ContextFillColor, savedStroke = ContextStrokeColor;
  const bool savedHasFill = HasContextFill, savedHasStroke = HasContextStroke;
  ContextFillColor = state.FillColor;
  HasContextFill = state.HasFill && state.FillRef.empty();
  ContextStrokeColor = state.StrokeColor;
  HasContextStroke = state.HasStroke && state.StrokeRef.empty();
  ++FMarkerDepth;
  TVantrelSvgState ms;
  // The marker inherits from FRootState and not from the shape it sits on.
  ComputeState(ms, marker, FRootState);
  RenderChildren(marker, ms);
  --FMarkerDepth;
  ContextFillColor = savedFill;
  ContextStrokeColor = savedStroke;
  HasContextFill = savedHasFill;
  HasContextStroke = savedHasStroke;
  RestoreTransform();
}
