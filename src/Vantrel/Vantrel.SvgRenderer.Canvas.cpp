/*
 * Forwards the SVG renderer's path, transform, paint and image calls to one TVantrelCanvas and
 * keeps its own copy of the current path. Draw places the document in the host rectangle and runs
 * RenderDocument inside a saved transform. Path calls feed both the canvas and FPath; ClipToPath
 * and FillStrokePath end a path by resetting that copy. Images are cached by reference in FImages
 * and released through the same canvas, so the canvas must outlive this object.
 */
#include "Vantrel/Vantrel.SvgRenderer.Canvas.h"

#include <algorithm>
#include <climits>
#include <cmath>

#include "Base/Base.Text.h"

#include "Vantrel/Vantrel.Borders.h"
#include "Vantrel/Vantrel.DataUri.h"
#include "Vantrel/Vantrel.Types.h"

namespace {

// Scales the alpha channel alone. The clamp comes before the cast, so an opacity above 1 stops at
// 255 instead of wrapping; alpha 255 at opacity 0.5 gives 127.5, which becomes 128 in the default
// rounding mode.
TVantrelWebColor WithOpacity(const TVantrelWebColor& c, float opacity)
{
  TVantrelWebColor out = c;
  out.a = static_cast<uint8_t>(std::clamp(std::nearbyint(c.a * double(opacity)), 0.0, 255.0));
  return out;
}

} // namespace

TVantrelSvgCanvasRenderer::TVantrelSvgCanvasRenderer(TVantrelCanvas& canvas) : FCanvas(canvas) {}

TVantrelSvgCanvasRenderer::~TVantrelSvgCanvasRenderer()
{
  // Must happen here: once the base destructor runs, this class's override can no longer be
  // reached.
  FreeImages();
}

void TVantrelSvgCanvasRenderer::Clear()
{
  TVantrelSvgRendererBase::Clear();
  ResetPath();
}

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
  // With the stored bound as the first argument, a NaN coordinate compares false and leaves the
  // bound as it was. Swapping the arguments would let NaN in.
  FMinX = std::min(FMinX, x);
  FMaxX = std::max(FMaxX, x);
  FMinY = std::min(FMinY, y);
  FMaxY = std::max(FMaxY, y);
}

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
  // Control points count too. The curve stays inside the hull of its points, so the box holds it
  // but can be larger than the visible shape.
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

// Sends the record to the canvas directly, not through MoveTo and the other overrides, which would
// append to FPath while it is being walked.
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
  ResetPath();
}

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
  // Paint servers are resolved by reference; a reference that names no
  // gradient the renderer knows paints nothing, and the stroke still shows.
  const bool fillServer = !st.FillRef.empty();
  const bool strokeServer = stroke && !st.StrokeRef.empty();
  auto plainStroke = [&]() {
    if (strokeServer)
      FCanvas.ClearPath();
    else
      FCanvas.StrokePath(strokeColor, st.StrokeWidth);
  };
  // ClearPath drops the canvas path, so a plain stroke needs the path rebuilt from the record
  // first.
  if (fillServer) {
    FCanvas.ClearPath();
    if (stroke && !strokeServer) {
      ReplayPath();
      plainStroke();
    }
  } else if (!st.HasFill) {
    if (stroke)
      plainStroke();
    else
      FCanvas.ClearPath();
  } else {
    const TVantrelWebColor fillColor = WithOpacity(st.FillColor, st.FillOpacity);
    if (!stroke || strokeServer) {
      FCanvas.FillPath(fillColor, st.EvenOdd);
    } else if (st.StrokeFirst) {
      FCanvas.StrokePath(strokeColor, st.StrokeWidth);
      // The stroke has used up the canvas path; without the replay the fill would have nothing to
      // paint.
      ReplayPath();
      FCanvas.FillPath(fillColor, st.EvenOdd);
    } else {
      FCanvas.FillAndStrokePath(fillColor, strokeColor, st.StrokeWidth, st.EvenOdd);
    }
  }
  if (blend)
    FCanvas.PopBlendMode();
  // Put back for the next shape, which sets a dash only when it has one and would otherwise
  // inherit this one.
  FCanvas.SetLineCapJoin(0, 0);
  FCanvas.ClearDash();
  ResetPath();
}

TVantrelImageHandle TVantrelSvgCanvasRenderer::GetImage(const std::string& href)
{
  auto it = FImages.find(href);
  if (it != FImages.end())
    return it->second;
  TVantrelImageHandle image = nullptr;
  if (href.size() >= 5 && SameTextAscii(std::string_view(href).substr(0, 5), "data:")) {
    TBytes data;
    if (DecodeDataUri(href, data) && !data.empty()) {
      // The loaders take an int32_t size, so the length is capped instead of turning negative.
      if (IsSvgData(data.data(), static_cast<int32_t>(std::min<size_t>(data.size(), INT32_MAX)))) {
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
  if (TVantrelImageHandle image = GetImage(href))
    FCanvas.DrawImage(image, x, y, width, height);
}

void TVantrelSvgCanvasRenderer::FreeImages()
{
  for (auto& [key, image] : FImages)
    if (image)
      FCanvas.FreeImage(image);
  FImages.clear();
}

void TVantrelSvgCanvasRenderer::Draw(float x, float y, float width, float height)
{
  FCanvas.SaveTransform();
  FCanvas.ApplyTransform(1, 0, 0, 1, x, y);
  const float vx = FViewBox[0], vy = FViewBox[1], vw = FViewBox[2], vh = FViewBox[3];
  if (vw > 0.01f && vh > 0.01f) {
    // The smaller ratio makes the whole view box fit, and dx and dy share out the rest. A 100 x 50
    // view box in a 200 x 200 rectangle gives s = 2, dx = 0 and dy = 50.
    const float s = std::min(width / vw, height / vh);
    const float dx = (width - s * vw) / 2, dy = (height - s * vh) / 2;
    if (std::fabs(dx) > 0.01f || std::fabs(dy) > 0.01f)
      FCanvas.ApplyTransform(1, 0, 0, 1, dx, dy);
    FCanvas.ApplyTransform(s, 0, 0, s, 0, 0);
    if (!FOverflowNotHidden)
      FCanvas.PushClipRect(TVantrelPosition::Create(0, 0, vw, vh), TVantrelBorderRadii{});
  }
  // Comes after the clip, which is set from 0,0 to vw,vh, so that the view box origin lands on the
  // corner of the clip.
  if (std::fabs(vx) > 0.01f || std::fabs(vy) > 0.01f)
    FCanvas.ApplyTransform(1, 0, 0, 1, -vx, -vy);
  RenderDocument();
  FCanvas.RestoreTransform();
}
