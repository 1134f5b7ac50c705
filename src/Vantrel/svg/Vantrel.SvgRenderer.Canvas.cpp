/*
 * Paints an SVG document onto a canvas that the caller owns. Draw fits the view box into the
 * target rectangle and runs the base class's RenderDocument, which calls back into the overrides
 * here. Path calls go to the canvas and into a record with a bounding box, because a paint or clip
 * uses up the canvas path, while gradients, patterns and a second paint still need the shape.
 * FillStrokePath then picks plain colour, gradient or pattern, and drops the record at the end.
 * Nested pictures and pattern tiles draw on an element budget, passed between renderers on one
 * thread through SharedBudget, so Draw must set that up before anything is rendered.
 */
#include "Vantrel/svg/Vantrel.SvgRenderer.Canvas.h"

#include <algorithm>
#include <climits>
#include <cmath>

#include "Base/Base.Text.h"
#include "Base/Base.Utf8.h"

#include "Vantrel/base/Vantrel.Borders.h"
#include "Vantrel/base/Vantrel.DataUri.h"
#include "Vantrel/base/Vantrel.Types.h"
#include "Vantrel/canvas/Vantrel.GradientLayer.h"

namespace {

// Scales the alpha and leaves the colour channels alone. The product is rounded, not truncated:
// alpha 255 at opacity 0.5 is 127.5 and becomes 128. The clamp keeps an opacity above 1 or below 0
// from wrapping in the byte.
TVantrelWebColor WithOpacity(const TVantrelWebColor& c, float opacity)
{
  TVantrelWebColor out = c;
  out.a = static_cast<uint8_t>(std::clamp(std::nearbyint(c.a * double(opacity)), 0.0, 255.0));
  return out;
}

// The pictures being drawn inside each other on this thread, and the
// element budget of the outermost one, which nested pictures share.
thread_local int32_t DrawDepthNow = 0;
// Points into the outermost renderer, so it is valid only while that renderer's Draw runs; null
// means no drawing is under way.
thread_local int32_t* SharedBudget = nullptr;
thread_local int32_t PictureDraws = 0; // SVG pictures the outermost one may still draw

// Colour points of the stops with an opacity; offsets never decrease.
TVantrelColorPoints StopPoints(const std::vector<TVantrelSvgGradientStop>& stops, float opacity)
{
  TVantrelColorPoints points;
  float last = 0;
  for (const auto& s : stops) {
    // An offset smaller than the one before is raised to it: 0.2, 0.6, 0.4 become 0.2, 0.6, 0.6.
    // Since last starts at 0, negative offsets become 0.
    last = std::max(last, s.Offset);
    points.push_back(TVantrelColorPoint::Init(last, WithOpacity(s.Color, opacity)));
  }
  return points;
}

// Lays out a linear gradient from p1 to p2 over the box: repeat and reflect
// are unrolled into at most 256 periods around the covered range.
void SpreadLinear(TVantrelLinearGradientLayer& layer, const TVantrelColorPoints& stops, uint8_t spread, bool hasSpread,
                  TVantrelPointF p1, TVantrelPointF p2, float bx, float by, float bw, float bh)
{
  const double dx = double(p2.x) - p1.x, dy = double(p2.y) - p1.y;
  const double len2 = dx * dx + dy * dy;
  // With no spread to unroll, or with points so close that the division by len2 below would blow
  // up, the gradient is passed on as it stands.
  if (!hasSpread || spread == 0 || stops.size() < 2 || len2 < 1e-9 || !std::isfinite(len2)) {
    layer.StartPoint = p1;
    layer.EndPoint = p2;
    layer.Points = stops;
    return;
  }
  double lo = 0, hi = 1;
  const double corners[4][2] = {
      {bx, by}, {double(bx) + bw, by}, {bx, double(by) + bh}, {double(bx) + bw, double(by) + bh}};
  for (const auto& c : corners) {
    // Projects the corner onto the gradient line, measured in periods: 0 at p1, 1 at p2. With p1
    // at x 0, p2 at x 10 and a box reaching x 35, hi becomes 3.5 and k1 becomes 4.
    const double t = ((c[0] - p1.x) * dx + (c[1] - p1.y) * dy) / len2;
    if (std::isfinite(t)) {
      lo = std::min(lo, t);
      hi = std::max(hi, t);
    }
  }
  double k0 = std::floor(lo), k1 = std::ceil(hi);
  if (k1 <= k0)
    k1 = k0 + 1;
  // At most 256 periods, and at most 65,536 colour points in all.
  const double periods = std::clamp(std::floor(65536.0 / double(stops.size())), 1.0, 256.0);
  if (k1 - k0 > periods) {
    // Too many periods: keep a window around the middle of the range. For lo 0, hi 1000 and two
    // stops the limit is 256, the middle 500, and periods 372 to 628 remain.
    const double c = std::floor((lo + hi) / 2);
    k0 = c - std::floor(periods / 2);
    k1 = k0 + periods;
  }
  const int32_t n = static_cast<int32_t>(k1 - k0);
  // The end points move out to the ends of the unrolled range, so offsets 0 to 1 now span n
  // periods instead of one.
  layer.StartPoint = TVantrelPointF::Create(static_cast<float>(p1.x + k0 * dx), static_cast<float>(p1.y + k0 * dy));
  layer.EndPoint = TVantrelPointF::Create(static_cast<float>(p1.x + k1 * dx), static_cast<float>(p1.y + k1 * dy));
  layer.Points.clear();
  layer.Points.reserve(static_cast<size_t>(n) * stops.size());
  for (int32_t p = 0; p < n; ++p) {
    // For reflect, odd periods run backwards. Parity is taken from the absolute period number, so
    // period 0 keeps its direction whatever k0 is; a negative odd number gives -1 here, which also
    // counts as odd.
    const bool reversed = spread == 2 && (static_cast<int64_t>(k0) + p) % 2 != 0;
    for (size_t i = 0; i < stops.size(); ++i) {
      const TVantrelColorPoint& s = reversed ? stops[stops.size() - 1 - i] : stops[i];
      // Squeezes the period's offset into the whole range. With n 4, p 1 and offset 0.25, repeat
      // gives 1.25 / 4 = 0.3125 and a mirrored period (2 - 0.25) / 4 = 0.4375. Mirrored stops are
      // read from the last to the first so that offsets still ascend.
      const double o = reversed ? (p + 1 - s.Offset) / double(n) : (p + s.Offset) / double(n);
      layer.Points.push_back(TVantrelColorPoint::Init(static_cast<float>(o), s.Color));
    }
  }
}

} // namespace

int32_t TVantrelSvgCanvasRenderer::DrawDepth()
{
  return DrawDepthNow;
}

TVantrelSvgCanvasRenderer::TVantrelSvgCanvasRenderer(TVantrelCanvas& canvas) : FCanvas(canvas) {}

// Font and images go back through FCanvas, so the canvas must outlive the renderer. FreeImages has
// to be called here: from a base destructor the virtual call would no longer reach this class.
TVantrelSvgCanvasRenderer::~TVantrelSvgCanvasRenderer()
{
  if (FFont)
    FCanvas.ReleaseFont(FFont);
  FreeImages();
}

void TVantrelSvgCanvasRenderer::Clear()
{
  TVantrelSvgRendererBase::Clear();
  ResetPath();
}

// Grows the bounding box by one point. The first point sets it and must not be NaN, as a NaN there
// would stick. Later NaNs drop out because std::min and std::max return their first argument when
// the comparison fails, so the order of the arguments matters.
void TVantrelSvgCanvasRenderer::AddPoint(float x, float y)
{
  if (!FBoundsValid) {
    if (std::isnan(x) || std::isnan(y))
      return;
    FMinX = FMaxX = x;
    FMinY = FMaxY = y;
    FBoundsValid = true;
    return;
  }
  FMinX = std::min(FMinX, x);
  FMaxX = std::max(FMaxX, x);
  FMinY = std::min(FMinY, y);
  FMaxY = std::max(FMaxY, y);
}

// Forgets the record but leaves the canvas path alone. The old extremes stay in the fields, so
// FBoundsValid must be checked before they are trusted as a box.
void TVantrelSvgCanvasRenderer::ResetPath()
{
  FPath.clear();
  FBoundsValid = false;
}

void TVantrelSvgCanvasRenderer::MoveTo(float x, float y)
{
  FCanvas.MoveTo(x, y);
  AddPoint(x, y);
  FPath.push_back({poMoveTo, {x, y, 0, 0, 0, 0}});
}

void TVantrelSvgCanvasRenderer::LineTo(float x, float y)
{
  FCanvas.LineTo(x, y);
  AddPoint(x, y);
  FPath.push_back({poLineTo, {x, y, 0, 0, 0, 0}});
}

void TVantrelSvgCanvasRenderer::CubicTo(float x1, float y1, float x2, float y2, float x, float y)
{
  FCanvas.CubicTo(x1, y1, x2, y2, x, y);
  // Control points count towards the box, as a Bezier curve never leaves the hull of its four
  // points. The box can therefore be larger than the curve: from (0,0) over (0,10) and (10,10) to
  // (10,0) the curve peaks at y 7.5, the box at 10.
  AddPoint(x1, y1);
  AddPoint(x2, y2);
  AddPoint(x, y);
  FPath.push_back({poCurveTo, {x1, y1, x2, y2, x, y}});
}

void TVantrelSvgCanvasRenderer::ClosePath()
{
  FCanvas.ClosePath();
  FPath.push_back({poClosePath, {}});
}

// Builds the canvas path again after a paint has used it up. It calls FCanvas directly, since
// going through this class's MoveTo and its siblings would append to FPath while the loop walks
// it.
void TVantrelSvgCanvasRenderer::ReplayPath()
{
  for (const TPathEntry& e : FPath) {
    switch (e.Op) {
    case poMoveTo:
      FCanvas.MoveTo(e.P[0], e.P[1]);
      break;
    case poLineTo:
      FCanvas.LineTo(e.P[0], e.P[1]);
      break;
    case poCurveTo:
      FCanvas.CubicTo(e.P[0], e.P[1], e.P[2], e.P[3], e.P[4], e.P[5]);
      break;
    case poClosePath:
      FCanvas.ClosePath();
      break;
    }
  }
}

void TVantrelSvgCanvasRenderer::SaveTransform()
{
  FCanvas.SaveTransform();
}
void TVantrelSvgCanvasRenderer::RestoreTransform()
{
  FCanvas.RestoreTransform();
}
void TVantrelSvgCanvasRenderer::ApplyTransform(const TVantrelMatrix& m)
{
  FCanvas.ApplyTransform(m.a, m.b, m.c, m.d, m.e, m.f);
}
void TVantrelSvgCanvasRenderer::PushOpacity(float opacity)
{
  FCanvas.PushOpacity(opacity);
}
void TVantrelSvgCanvasRenderer::PopOpacity()
{
  FCanvas.PopOpacity();
}

void TVantrelSvgCanvasRenderer::ClipToPath(bool evenOdd)
{
  FCanvas.ClipToPath(evenOdd);
  // The clip has used up the path, so the record must go too, or the next shape's box would
  // include the clip's points.
  ResetPath();
}

// Paints the current path once or twice and leaves canvas and record ready for the next shape.
// Each branch ends in a paint or a ClearPath, since a path left on the canvas would run into the
// next one.
void TVantrelSvgCanvasRenderer::FillStrokePath(const TVantrelSvgState& st)
{
  const bool stroke = st.HasStroke;
  if (stroke) {
    FCanvas.SetLineCapJoin(st.LineCap, st.LineJoin);
    if (!st.DashArray.empty())
      FCanvas.SetDash(st.DashArray, st.DashOffset);
  }
  // A blend mode the canvas cannot compose paints without blending.
  const bool blend = st.BlendMode != 0 && FCanvas.PushBlendMode(st.BlendMode);
  const TVantrelWebColor strokeColor = WithOpacity(st.StrokeColor, st.StrokeOpacity);
  const bool fillServer = st.HasFill && !st.FillRef.empty();
  const bool strokeServer = stroke && !st.StrokeRef.empty();
  // The stroke after a fill that consumed the path.
  auto strokeAgain = [&]() {
    if (!stroke)
      return;
    ReplayPath();
    if (strokeServer)
      GradientPaint(st, true);
    else
      FCanvas.StrokePath(strokeColor, st.StrokeWidth);
  };
  // Patterns are looked for in the fill only; a stroke reference goes to GradientPaint.
  if (fillServer && IsPatternRef(st.FillRef)) {
    PatternFill(st);
    strokeAgain();
  } else if (fillServer) {
    GradientPaint(st, false);
    strokeAgain();
  } else if (!st.HasFill) {
    if (strokeServer)
      GradientPaint(st, true);
    else if (stroke)
      FCanvas.StrokePath(strokeColor, st.StrokeWidth);
    else
      FCanvas.ClearPath();
  } else {
    const TVantrelWebColor fillColor = WithOpacity(st.FillColor, st.FillOpacity);
    if (!stroke || strokeServer) {
      FCanvas.FillPath(fillColor, st.EvenOdd);
      if (strokeServer) {
        // FillPath used up the canvas path, so it is rebuilt before the gradient stroke.
        ReplayPath();
        GradientPaint(st, true);
      }
    } else if (st.StrokeFirst) {
      // With two plain colours StrokeFirst decides what lies on top. This order needs two paints
      // and a replay; the usual one is a single canvas call.
      FCanvas.StrokePath(strokeColor, st.StrokeWidth);
      ReplayPath();
      FCanvas.FillPath(fillColor, st.EvenOdd);
    } else {
      FCanvas.FillAndStrokePath(fillColor, strokeColor, st.StrokeWidth, st.EvenOdd);
    }
  }
  if (blend)
    FCanvas.PopBlendMode();
  // Cap, join and dash are canvas state that outlives the paint, so they go back to their defaults
  // for whatever is drawn next.
  FCanvas.SetLineCapJoin(0, 0);
  FCanvas.ClearDash();
  ResetPath();
}

// Every way out either paints the canvas path or clears it, which FillStrokePath relies on. A
// reference that resolves to no gradient, or to one without stops, paints nothing.
void TVantrelSvgCanvasRenderer::GradientPaint(const TVantrelSvgState& st, bool stroke)
{
  const TVantrelSvgGradient* g = ResolveGradient(stroke ? st.StrokeRef : st.FillRef);
  if (!g || g->Stops.empty()) {
    FCanvas.ClearPath();
    return;
  }
  const float opacity = stroke ? st.StrokeOpacity : st.FillOpacity;
  // One stop is a plain colour and needs no box, so this comes before the box check: a perfectly
  // horizontal line can still be painted here.
  if (g->Stops.size() == 1) {
    const TVantrelWebColor c = WithOpacity(g->Stops[0].Color, opacity);
    if (stroke)
      FCanvas.StrokePath(c, st.StrokeWidth);
    else
      FCanvas.FillPath(c, st.EvenOdd);
    return;
  }
  const float x0 = FMinX, y0 = FMinY, bw = FMaxX - FMinX, bh = FMaxY - FMinY;
  const bool bbox = !g->UserSpaceOnUse;
  // Coordinates in box units cannot be scaled by a box with no width or height, so a horizontal or
  // vertical line gets no paint from such a gradient.
  if (bbox && !(FBoundsValid && bw >= 0.001f && bh >= 0.001f)) {
    FCanvas.ClearPath();
    return;
  }
  TVantrelMatrix m;
  const bool hasM = !g->TransformText.empty();
  if (hasM)
    ParseTransform(g->TransformText, m);
  const TVantrelColorPoints points = StopPoints(g->Stops, opacity);
  auto map = [&](float x, float y) {
    if (hasM)
      TVantrelMatrix::TransformPoint(m, x, y, x, y);
    return TVantrelPointF::Create(x, y);
  };
  // Scales the radii by the lengths of the matrix's two axis vectors: scale(2,3) turns 10 and 10
  // into 20 and 30, while a pure rotation leaves them unchanged.
  auto radiusScale = [&](float& rx, float& ry) {
    if (hasM) {
      rx *= std::sqrt(m.a * m.a + m.b * m.b);
      ry *= std::sqrt(m.c * m.c + m.d * m.d);
    }
  };
  if (g->IsRadial) {
    TVantrelRadialGradientLayer layer;
    layer.Points = points;
    float rx = g->R, ry = g->R;
    // A stroke gets its centre and radii in the shape's coordinates, a fill in box units plus a
    // transform to the box. For a box of 200 by 100 at (10,20) with centre and radius 0.5, the
    // stroke gets centre (110,70) and radii 100 and 50.
    if (stroke) {
      TVantrelPointF c = TVantrelPointF::Create(g->Cx, g->Cy);
      if (bbox) {
        c = TVantrelPointF::Create(x0 + bw * g->Cx, y0 + bh * g->Cy);
        rx = bw * g->R;
        ry = bh * g->R;
      }
      layer.Center = map(c.x, c.y);
      radiusScale(rx, ry);
    } else {
      if (bbox) {
        layer.HasTransform = true;
        layer.Transform = TVantrelMatrix{bw, 0, 0, bh, x0, y0};
      }
      layer.Center = map(g->Cx, g->Cy);
      radiusScale(rx, ry);
    }
    layer.RadiusX = rx;
    layer.RadiusY = ry;
    if (stroke)
      FCanvas.StrokePathRadialGradient(layer, st.StrokeWidth);
    else
      FCanvas.FillPathRadialGradient(layer, st.EvenOdd);
    return;
  }
  TVantrelLinearGradientLayer layer;
  TVantrelPointF p1, p2;
  float bx = x0, by = y0, bxw = bw, bxh = bh;
  if (stroke) {
    if (bbox) {
      p1 = map(x0 + bw * g->X1, y0 + bh * g->Y1);
      p2 = map(x0 + bw * g->X2, y0 + bh * g->Y2);
    } else {
      p1 = map(g->X1, g->Y1);
      p2 = map(g->X2, g->Y2);
    }
  } else {
    if (bbox) {
      layer.HasTransform = true;
      layer.Transform = TVantrelMatrix{bw, 0, 0, bh, x0, y0};
      // The fill's points are in box units here, so the area to cover with periods is the unit
      // square, not the shape's real box.
      bx = by = 0;
      bxw = bxh = 1;
    }
    p1 = map(g->X1, g->Y1);
    p2 = map(g->X2, g->Y2);
  }
  SpreadLinear(layer, points, g->Spread, g->HasSpread, p1, p2, bx, by, bxw, bxh);
  if (stroke)
    FCanvas.StrokePathLinearGradient(layer, st.StrokeWidth);
  else
    FCanvas.FillPathLinearGradient(layer, st.EvenOdd);
}

// Clips to the shape and lays tiles over its box. The clip uses up the canvas path but FPath stays
// as it was, so FillStrokePath can replay it for the stroke. When there is nothing to draw the
// path is cleared instead.
void TVantrelSvgCanvasRenderer::PatternFill(const TVantrelSvgState& st)
{
  TVantrelSvgPatternInfo info;
  if (!GetPatternInfo(st.FillRef, info) || !FBoundsValid) {
    FCanvas.ClearPath();
    return;
  }
  // Drawn content wins over an image. The depth limit ends a pattern whose content is filled with
  // the same pattern; at the limit the image, if there is one, is used.
  const bool content = info.HasContent && info.ContentNode && FPatternDepth < MaxPatternDepth;
  TVantrelImageHandle image = nullptr;
  if (!content && !info.ImageHref.empty())
    image = GetImage(info.ImageHref);
  double x0 = FMinX, y0 = FMinY, bw = double(FMaxX) - FMinX, bh = double(FMaxY) - FMinY;
  if ((!content && !image) || !(bw > 0) || !(bh > 0)) {
    FCanvas.ClearPath();
    return;
  }
  double tx, ty, tw, th;
  if (info.UserSpaceUnits) {
    tx = info.X, ty = info.Y, tw = info.Width, th = info.Height;
  } else {
    // Box units are fractions of the shape: with a box 200 wide at x 10, X 0.1 and Width 0.25 give
    // a tile at 30 that is 50 wide.
    tx = x0 + bw * info.X, ty = y0 + bh * info.Y, tw = bw * info.Width, th = bh * info.Height;
  }
  // Kept apart because bw and bh may be replaced below by the box in pattern space, while content
  // in box units scales by the shape's own size.
  const double contentBw = bw, contentBh = bh;
  FCanvas.SaveTransform();
  FCanvas.ClipToPath(st.EvenOdd);
  const bool opacity = st.FillOpacity < 1;
  if (opacity)
    FCanvas.PushOpacity(st.FillOpacity);
  if (info.HasTransform) {
    const TVantrelMatrix& t = info.Transform;
    FCanvas.ApplyTransform(t.a, t.b, t.c, t.d, t.e, t.f);
    TVantrelMatrix inv;
    // Tiles are laid out in pattern space, so the shape's corners are taken back through the
    // inverse and boxed again. Under scale(2) a shape 100 wide spans 50 there, and 10-wide tiles
    // need 5 columns, not 10. A matrix that cannot be inverted leaves the box as it is.
    if (std::fabs(double(t.a) * t.d - double(t.b) * t.c) >= 1e-10 && TVantrelMatrix::Invert(t, inv)) {
      double minX = INFINITY, minY = INFINITY, maxX = -INFINITY, maxY = -INFINITY;
      const double cs[4][2] = {{x0, y0}, {x0 + bw, y0}, {x0, y0 + bh}, {x0 + bw, y0 + bh}};
      for (const auto& c : cs) {
        float px, py;
        TVantrelMatrix::TransformPoint(inv, float(c[0]), float(c[1]), px, py);
        minX = std::min(minX, double(px)), maxX = std::max(maxX, double(px));
        minY = std::min(minY, double(py)), maxY = std::max(maxY, double(py));
      }
      x0 = minX, y0 = minY, bw = maxX - minX, bh = maxY - minY;
    }
  }
  // The tile grid in double precision: a tiny tile on a large shape gives
  // a huge count, never an overflow.
  const bool gridOk = tw > 0 && th > 0 && std::isfinite(tw) && std::isfinite(th) && std::isfinite(x0) &&
                      std::isfinite(y0) && std::isfinite(bw) && std::isfinite(bh);
  double i0 = 0, i1 = -1, j0 = 0, j1 = -1, count = 0;
  if (gridOk) {
    // First and last tile that touch the box. With the box from 10 to 110 and tiles 30 wide from
    // 0, i0 is 0 and i1 is 3, four columns. The ceil minus 1 avoids an extra column when the box
    // ends exactly on a tile edge.
    i0 = std::floor((x0 - tx) / tw), i1 = std::ceil((x0 + bw - tx) / tw) - 1;
    j0 = std::floor((y0 - ty) / th), j1 = std::ceil((y0 + bh - ty) / th) - 1;
    count = (i1 - i0 + 1) * (j1 - j0 + 1);
    if (!std::isfinite(count) || count < 0)
      count = 0;
  }
  auto f = [](double v) { return static_cast<float>(v); };
  // Takes one element per tile, so even tiles with empty content use up the budget.
  auto tileBudget = [this]() {
    if (FElementBudget <= 0)
      return false;
    --FElementBudget;
    return true;
  };
  if (gridOk && count > 0 && content) {
    ++FPatternDepth;
    std::vector<TPathEntry> savedPath;
    // The content is drawn by this same renderer and would overwrite the shape's path and box.
    // Both are set aside here and put back after the tiles, because the shape's stroke may still
    // need them.
    savedPath.swap(FPath);
    const float sMinX = FMinX, sMinY = FMinY, sMaxX = FMaxX, sMaxY = FMaxY;
    const bool sValid = FBoundsValid;
    FBoundsValid = false;
    // Pattern content can hold patterns again: all of it counts.
    const bool sCount = FCountEveryElement;
    FCountEveryElement = true;
    // Maps content units to tile units. For a view box starting at 10 and 20 wide on a tile 100
    // wide, sx is 5 and the shift -50, so 10 lands on 0 and 30 on 100. Both axes scale on their
    // own, so content may stretch.
    auto contentTransform = [&]() {
      if (info.HasViewBox) {
        const double sx = tw / info.ViewBoxWidth, sy = th / info.ViewBoxHeight;
        FCanvas.ApplyTransform(f(sx), 0, 0, f(sy), f(-info.ViewBoxX * sx), f(-info.ViewBoxY * sy));
      } else if (info.ContentBoundingBox) {
        FCanvas.ApplyTransform(f(contentBw), 0, 0, f(contentBh), 0, 0);
      }
    };
    TVantrelImageHandle tile = nullptr;
    // Above four tiles the content is rendered once into a bitmap and repeated. If the budget is
    // spent or no bitmap can be had, tile stays null and the loop below takes over.
    if (count > 4 && tileBudget()) {
      float sx = 1, sy = 1;
      FCanvas.GetTransformScale(sx, sy);
      auto pixels = [](double v) {
        v = std::ceil(v);
        // The comparison is written so that NaN gives 1 as well, and the cap comes before the cast
        // so that a huge value cannot overflow the integer.
        return !(v >= 2) ? 1 : static_cast<int32_t>(std::min<double>(v, MaxTilePixels));
      };
      const int32_t pw = pixels(std::fabs(sx) * tw), ph = pixels(std::fabs(sy) * th);
      if (FCanvas.BeginOffscreen(pw, ph)) {
        // Uses the rounded pixel size rather than the canvas scale, so the tile fills its bitmap
        // to the edge: 10.4 units at scale 1 give 11 pixels and a factor of about 1.058.
        FCanvas.ApplyTransform(f(pw / tw), 0, 0, f(ph / th), 0, 0);
        contentTransform();
        // Content starts from the root state, so it does not take on the style of the shape being
        // filled.
        RenderChildren(*info.ContentNode, FRootState);
        tile = FCanvas.EndOffscreen();
      }
    }
    if (tile) {
      FCanvas.DrawImageTiled(tile, f(tx), f(ty), f(tw), f(th), f(i0 * tw + tx), f(j0 * th + ty), f((i1 - i0 + 1) * tw),
                             f((j1 - j0 + 1) * th));
      // This bitmap is not in FImages, so nothing else would free it.
      FCanvas.FreeImage(tile);
    } else if (count <= MaxTileDraws) {
      // The indices stay double because a grid far from the origin can have numbers beyond an
      // integer's range even when it has few tiles.
      for (double j = j0; j <= j1; ++j)
        for (double i = i0; i <= i1; ++i) {
          if (!tileBudget())
            break;
          FCanvas.SaveTransform();
          FCanvas.ApplyTransform(1, 0, 0, 1, f(i * tw + tx), f(j * th + ty));
          // Cuts the content off at the tile's edge. The rectangle goes straight to the canvas, so
          // it does not enter the record.
          FCanvas.BeginPath();
          FCanvas.MoveTo(0, 0);
          FCanvas.LineTo(f(tw), 0);
          FCanvas.LineTo(f(tw), f(th));
          FCanvas.LineTo(0, f(th));
          FCanvas.ClosePath();
          FCanvas.ClipToPath(false);
          contentTransform();
          RenderChildren(*info.ContentNode, FRootState);
          FCanvas.RestoreTransform();
        }
    }
    FPath.swap(savedPath);
    FMinX = sMinX, FMinY = sMinY, FMaxX = sMaxX, FMaxY = sMaxY;
    FBoundsValid = sValid;
    FCountEveryElement = sCount;
    --FPatternDepth;
  } else if (gridOk && count > 0 && image) {
    double ix = 0, iy = 0, iw = 0, ih = 0;
    if (info.HasViewBox) {
      const double fx = tw / info.ViewBoxWidth, fy = th / info.ViewBoxHeight;
      ix = fx * (info.ImageX - info.ViewBoxX), iy = fy * (info.ImageY - info.ViewBoxY);
      iw = fx * info.ImageWidth, ih = fy * info.ImageHeight;
    } else if (info.ContentBoundingBox) {
      if (info.ImageWidth <= 1.01f && info.ImageHeight <= 1.01f)
        ix = tw * info.ImageX, iy = th * info.ImageY, iw = tw * info.ImageWidth, ih = th * info.ImageHeight;
    } else {
      ix = info.ImageX, iy = info.ImageY, iw = info.ImageWidth, ih = info.ImageHeight;
    }
    // Without a usable size the picture fills the whole tile.
    if (!(iw > 0) || !(ih > 0))
      ix = iy = 0, iw = tw, ih = th;
    // A picture that matches its tile within 0.001 can be repeated by one canvas call over the
    // box; otherwise it is placed tile by tile, up to MaxTileDraws.
    if (std::fabs(ix) < 0.001 && std::fabs(iy) < 0.001 && std::fabs(iw - tw) < 0.001 && std::fabs(ih - th) < 0.001) {
      FCanvas.DrawImageTiled(image, f(tx), f(ty), f(tw), f(th), f(x0), f(y0), f(bw), f(bh));
    } else if (count <= MaxTileDraws) {
      for (double j = j0; j <= j1; ++j)
        for (double i = i0; i <= i1; ++i) {
          if (!tileBudget())
            break;
          FCanvas.DrawImage(image, f(ix + i * tw + tx), f(iy + j * th + ty), f(iw), f(ih));
        }
    }
  }
  // Undone in reverse order of the pushes, also when no tile was drawn.
  if (opacity)
    FCanvas.PopOpacity();
  FCanvas.RestoreTransform();
}

// Looks the reference up, or loads it once and keeps the result. FImages owns the handles,
// including those ResolveImage returns, so the callback must hand over one that may be freed
// through the canvas.
TVantrelImageHandle TVantrelSvgCanvasRenderer::GetImage(const std::string& href)
{
  auto it = FImages.find(href);
  if (it != FImages.end())
    return it->second;
  TVantrelImageHandle image = nullptr;
  if (href.size() >= 5 && SameTextAscii(std::string_view(href).substr(0, 5), "data:")) {
    TBytes data;
    if (DecodeDataUri(href, data) && !data.empty()) {
      if (IsSvgData(data.data(), static_cast<int32_t>(std::min<size_t>(data.size(), INT32_MAX)))) {
        // At the nesting limit an embedded SVG is not loaded and is remembered as null, which ends
        // a chain of pictures within pictures.
        if (NestingDepth < MaxNesting)
          image = FCanvas.LoadSvgImage(data.data(), static_cast<int32_t>(std::min<size_t>(data.size(), INT32_MAX)));
      } else {
        image = FCanvas.LoadImageStream(TByteSpan(data.data(), data.size()));
      }
    }
  } else if (ResolveImage) {
    image = ResolveImage(FCanvas, href);
  }
  FImages.emplace(href, image);
  return image;
}

void TVantrelSvgCanvasRenderer::DrawImage(const std::string& href, float x, float y, float width, float height)
{
  TVantrelImageHandle image = GetImage(href);
  if (!image)
    return;
  // Every SVG picture drawn counts against the budget its contents share,
  // and against the number of pictures one drawing may hold.
  if (FCanvas.GetImageSvg(image)) {
    // Both counters are checked before either is reduced, so a refused picture costs nothing.
    // Images that are not SVG are not counted here.
    if (FElementBudget <= 0 || PictureDraws <= 0)
      return;
    --FElementBudget;
    --PictureDraws;
  }
  FCanvas.DrawImage(image, x, y, width, height);
}

void TVantrelSvgCanvasRenderer::PushMask(const std::string& href, float x, float y, float width, float height)
{
  TVantrelImageHandle image = GetImage(href);
  // An entry is pushed even when the image failed to load. Otherwise the matching PopMask would
  // take an outer mask off the canvas.
  FMaskStack.push_back(image != nullptr);
  if (image)
    FCanvas.PushMask(image, x, y, width, height);
}

void TVantrelSvgCanvasRenderer::PopMask()
{
  if (FMaskStack.empty())
    return;
  const bool pushed = FMaskStack.back();
  FMaskStack.pop_back();
  if (pushed)
    FCanvas.PopMask();
}

// Keeps one font and replaces it when family, weight, slant or size changes, the size by more than
// 0.01. After a failure FFont is 0, so the next call tries again. A size that is zero, negative or
// not finite gives no font.
bool TVantrelSvgCanvasRenderer::EnsureFont(const TVantrelSvgState& st)
{
  if (FFont && FFontFamily == st.FontFamily && std::fabs(FFontSize - st.FontSize) <= 0.01f &&
      FFontWeight == st.FontWeight && FFontItalic == st.Italic)
    return true;
  if (FFont)
    FCanvas.ReleaseFont(FFont);
  TVantrelFontDescription desc;
  TVantrelFontDescription::Init(desc);
  desc.Family = st.FontFamily;
  desc.Size = st.FontSize;
  desc.Weight = st.FontWeight;
  desc.Style = st.Italic ? 1 : 0;
  FFontMetrics = TVantrelFontMetrics{};
  FFont = std::isfinite(st.FontSize) && st.FontSize > 0 ? FCanvas.CreateFont(desc, FFontMetrics) : 0;
  FFontFamily = st.FontFamily;
  FFontSize = st.FontSize;
  FFontWeight = st.FontWeight;
  FFontItalic = st.Italic;
  return FFont != 0;
}

void TVantrelSvgCanvasRenderer::DrawText(const std::string& text, float x, float y, const TVantrelSvgState& st)
{
  if (!EnsureFont(st))
    return;
  const TVantrelFontMetrics& fm = FFontMetrics;
  // Moves y from the requested reference line to the baseline the canvas draws on, with y growing
  // downwards. In case 6 y is the top of the text: with an ascent of 16, y 100 becomes 116.
  switch (st.DominantBaseline) {
  case 1:
    y += 0.8f * fm.Ascent;
    break;
  case 2:
    y += 0.5f * fm.XHeight;
    break;
  case 3:
    y += fm.Ascent - 0.5f * fm.Height;
    break;
  case 4:
    y += 0.5f * fm.Ascent;
    break;
  case 5:
    y -= fm.Descent;
    break;
  case 6:
    y += fm.Ascent;
    break;
  case 7:
    y -= fm.Descent;
    break;
  default:
    break;
  }
  const bool fill = st.HasFill;
  const bool stroke = st.HasStroke && st.StrokeWidth > 0;
  if (!fill && !stroke)
    return;
  TVantrelWebColor fillColor = st.FillColor;
  if (!st.FillRef.empty()) {
    const TVantrelSvgGradient* g = ResolveGradient(st.FillRef);
    // Text is not painted with a real gradient: the first stop's colour stands for it. If there is
    // none, or it is fully transparent, the state's plain fill colour is used.
    TVantrelWebColor c = g && !g->Stops.empty() ? g->Stops[0].Color : TVantrelWebColor::Create(0, 0, 0, 0);
    fillColor = c.a == 0 ? st.FillColor : c;
  }
  fillColor = WithOpacity(fillColor, st.FillOpacity);
  const TVantrelWebColor strokeColor = WithOpacity(st.StrokeColor, st.StrokeOpacity);
  auto run = [&](const std::string& t, float at) {
    if (fill && stroke && st.StrokeFirst) {
      FCanvas.StrokeTextOutline(t, FFont, fm, strokeColor, st.StrokeWidth, at, y);
      FCanvas.DrawTextBaseline(t, FFont, fm, fillColor, at, y);
    } else if (fill && stroke) {
      FCanvas.DrawTextBaseline(t, FFont, fm, fillColor, at, y);
      FCanvas.StrokeTextOutline(t, FFont, fm, strokeColor, st.StrokeWidth, at, y);
    } else if (fill) {
      FCanvas.DrawTextBaseline(t, FFont, fm, fillColor, at, y);
    } else {
      FCanvas.StrokeTextOutline(t, FFont, fm, strokeColor, st.StrokeWidth, at, y);
    }
  };
  float width = 0;
  // With letter spacing each code point is drawn on its own. Three characters 10 wide with spacing
  // 2 start at 0, 12 and 24; advance ends at 36, and taking off the last gap gives a width of 34.
  if (st.LetterSpacing != 0) {
    float advance = 0;
    size_t pos = 0;
    while (pos < text.size()) {
      uint32_t cp;
      size_t len;
      Utf8DecodeAt(text, pos, cp, len);
      const std::string ch = text.substr(pos, len);
      pos += len;
      run(ch, x + advance);
      advance += FCanvas.TextWidth(ch, FFont) + st.LetterSpacing;
    }
    width = advance > 0 ? advance - st.LetterSpacing : 0;
  } else {
    run(text, x);
    width = FCanvas.TextWidth(text, FFont);
  }
  // Decoration is a set of bits, so lines can be combined: 1 below the baseline, 2 at the ascent,
  // 4 through half the x-height. At font size 20 a line is 1 thick and the lowest sits 3 under the
  // baseline.
  if (st.Decoration) {
    const TVantrelWebColor c = fill ? fillColor : strokeColor;
    const float thickness = 0.05f * st.FontSize;
    if (st.Decoration & 1)
      FCanvas.DrawLine(x, y + 0.15f * st.FontSize, x + width, y + 0.15f * st.FontSize, c, thickness, 0);
    if (st.Decoration & 2)
      FCanvas.DrawLine(x, y - fm.Ascent, x + width, y - fm.Ascent, c, thickness, 0);
    if (st.Decoration & 4)
      FCanvas.DrawLine(x, y - 0.5f * fm.XHeight, x + width, y - 0.5f * fm.XHeight, c, thickness, 0);
  }
}

// Adds spacing between code points but not after the last one, as DrawText does for its width;
// three characters get two gaps. Without a font the width is 0.
float TVantrelSvgCanvasRenderer::MeasureText(const std::string& text, const TVantrelSvgState& st)
{
  if (!EnsureFont(st))
    return 0;
  float w = FCanvas.TextWidth(text, FFont);
  if (st.LetterSpacing != 0) {
    const size_t n = Utf8CodePoints(text).size();
    if (n >= 2)
      w += static_cast<float>(n - 1) * st.LetterSpacing;
  }
  return w;
}

// Handles taken from GetImage are dead after this call; null entries stand for failed loads and
// have nothing to free.
void TVantrelSvgCanvasRenderer::FreeImages()
{
  for (auto& [key, image] : FImages)
    if (image)
      FCanvas.FreeImage(image);
  FImages.clear();
}

void TVantrelSvgCanvasRenderer::Draw(float x, float y, float width, float height)
{
  // The depth is 0 for the outermost picture, so four more can be drawn inside it before this
  // stops the chain.
  if (DrawDepthNow > MaxNesting)
    return;
  // A picture drawn inside another shares the outer one's element budget.
  const bool nested = DrawDepthNow > 0 && SharedBudget;
  int32_t* const outerBudget = SharedBudget;
  FKeepBudget = FCountEveryElement = nested;
  if (nested) {
    // Leaving here needs no clean-up, because the depth has not been raised and the guard below
    // does not exist yet.
    if (*outerBudget <= 0)
      return;
    FElementBudget = *outerBudget;
  } else {
    SharedBudget = &FElementBudget;
    PictureDraws = MaxPictureDraws;
  }
  ++DrawDepthNow;
  // Runs on every way out, exceptions included. A nested drawing hands back what is left of the
  // budget; the outermost clears the pointer, which would otherwise point into a renderer that may
  // be gone.
  struct Leave {
    TVantrelSvgCanvasRenderer& R;
    bool Nested;
    int32_t* Outer;
    ~Leave()
    {
      --DrawDepthNow;
      if (Nested)
        *Outer = R.FElementBudget;
      SharedBudget = Nested ? Outer : nullptr;
    }
  } leave{*this, nested, outerBudget};
  FCanvas.SaveTransform();
  FCanvas.ApplyTransform(1, 0, 0, 1, x, y);
  const float vx = FViewBox[0], vy = FViewBox[1], vw = FViewBox[2], vh = FViewBox[3];
  if (vw > 0.01f && vh > 0.01f) {
    // The smaller ratio keeps the whole view box visible, and the rest is split evenly. A 100 by
    // 50 view box in 300 by 300 gets s 3, dx 0 and dy 75. Without a usable view box size the
    // document is drawn unscaled.
    const float s = std::min(width / vw, height / vh);
    const float dx = (width - s * vw) / 2, dy = (height - s * vh) / 2;
    if (std::fabs(dx) > 0.01f || std::fabs(dy) > 0.01f)
      FCanvas.ApplyTransform(1, 0, 0, 1, dx, dy);
    FCanvas.ApplyTransform(s, 0, 0, s, 0, 0);
    // Must come before the shift by the view box origin, as the clip rectangle starts at 0,0.
    if (!FOverflowNotHidden)
      FCanvas.PushClipRect(TVantrelPosition::Create(0, 0, vw, vh), TVantrelBorderRadii{});
  }
  if (std::fabs(vx) > 0.01f || std::fabs(vy) > 0.01f)
    FCanvas.ApplyTransform(1, 0, 0, 1, -vx, -vy);
  RenderDocument();
  FCanvas.RestoreTransform();
}

namespace {

// Passes the canvas-side timeline interface on to an SVG timeline it owns. The pointer is used
// unchecked, so it must not be null; MakeCursorTimeline sees to that.
class TSvgCursorTimeline : public TVantrelAnimTimeline {
public:
  explicit TSvgCursorTimeline(std::unique_ptr<TVantrelSvgAnimTimeline> timeline) : FTimeline(std::move(timeline)) {}
  double NextChangeTime(double seconds) override { return FTimeline->NextChangeTime(seconds); }

private:
  std::unique_ptr<TVantrelSvgAnimTimeline> FTimeline;
};

} // namespace

std::unique_ptr<TVantrelAnimTimeline> MakeCursorTimeline(std::unique_ptr<TVantrelSvgAnimTimeline> timeline)
{
  if (!timeline)
    return nullptr;
  return std::make_unique<TSvgCursorTimeline>(std::move(timeline));
}
