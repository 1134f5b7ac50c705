/*
 * Turns a parsed CSS gradient and a rectangle into a layer ready for filling. Each Build function
 * checks the gradient family, works out the geometry and only then calls ResolveStops, because
 * stop lengths become fractions of a line length taken from that geometry. ResolveStops fills the
 * layer's Points in stages that rely on one another: collect, order, spread, clamp hints, pad, fix
 * transparent points, unroll repeats. When it fails, the half-built layer is dropped and the
 * caller gets null.
 */
#include "Vantrel/canvas/Vantrel.GradientLayer.h"

#include "Vantrel/base/Vantrel.StringId.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr double Pi = 3.14159265358979323846;

// Clamps before the cast, since converting a double outside the range of uint8_t is undefined. In
// the default rounding mode 126.5 gives 126 and 127.5 gives 128.
uint8_t RoundChannel(double v)
{
  return static_cast<uint8_t>(std::clamp(std::nearbyint(v), 0.0, 255.0));
}

void TakeRgb(TVantrelWebColor& dst, const TVantrelWebColor& src)
{
  dst.r = src.r;
  dst.g = src.g;
  dst.b = src.b;
  dst.IsCurrentColor = src.IsCurrentColor;
}

} // namespace

// An end point borrows from its one neighbour, while an inner transparent point becomes two at the
// same offset. Red, transparent, blue turns into red, transparent red, transparent blue, blue, so
// each side fades in its own hue.
void TVantrelGradientBase::FixTransparentPoints()
{
  TVantrelColorPoints& p = Points;
  for (size_t i = 0; i < p.size(); ++i) {
    if (p[i].Color.a != 0)
      continue;
    if (i == 0) {
      if (p.size() > 1)
        TakeRgb(p[0].Color, p[1].Color);
    } else if (i + 1 == p.size()) {
      TakeRgb(p[i].Color, p[i - 1].Color);
    } else {
      TVantrelColorPoint first = p[i];
      TakeRgb(first.Color, p[i - 1].Color);
      // The hint belongs to the segment towards the next stop, so only the second copy keeps it.
      first.Hint = 0;
      first.HasHint = false;
      TakeRgb(p[i].Color, p[i + 1].Color);
      p.insert(p.begin() + static_cast<std::ptrdiff_t>(i), first);
      ++i; // continue after the pair
    }
  }
}

// Integrates the colour by the trapezoid rule, each segment giving half its weight to either end.
// Channels are weighted by alpha, so a transparent end thins the result without tinting it: opaque
// red at 0 and transparent at 1 with period 1 give as = 0.5 and rs = 127.5, hence red 255 with
// alpha 128.
TVantrelWebColor AverageGradientColor(const TVantrelColorPoints& points, double period)
{
  if (points.empty())
    return TVantrelWebColor::Transparent();
  if (points.size() == 1)
    return points[0].Color;
  double as = 0, rs = 0, gs = 0, bs = 0;
  const size_t n = points.size();
  for (size_t i = 0; i + 1 < n; ++i) {
    // Without a usable period, as when the points share one offset, the segments count equally.
    double w = (period > 0 && std::isfinite(period)) ? (points[i + 1].Offset - points[i].Offset) / period
                                                     : 1.0 / static_cast<double>(n - 1);
    for (const TVantrelColorPoint* p : {&points[i], &points[i + 1]}) {
      const double a = p->Color.a / 255.0 * w * 0.5;
      as += a;
      rs += a * p->Color.r;
      gs += a * p->Color.g;
      bs += a * p->Color.b;
    }
  }
  if (as <= 0)
    return TVantrelWebColor::Transparent();
  return TVantrelWebColor::Create(RoundChannel(rs / as), RoundChannel(gs / as), RoundChannel(bs / as),
                                  RoundChannel(as * 255));
}

void ExpandRepeating(TVantrelColorPoints& points, float lineLength)
{
  if (points.empty())
    return;
  const double first = points.front().Offset, last = points.back().Offset;
  const double period = last - first;
  // The conic builder passes a line length of 0, so its period is measured against this fixed
  // length.
  const double len = lineLength <= 0 ? 6283.0 : lineLength;
  if (len * period < 0.01 || !std::isfinite(period)) {
    const TVantrelWebColor avg = AverageGradientColor(points, period);
    points = {TVantrelColorPoint::Init(0, avg), TVantrelColorPoint::Init(1, avg)};
    return;
  }
  if (first <= 0 && last >= 1)
    return;
  // First and last whole-period shifts needed to cover 0..1. Points from 0.2 to 0.5 have period
  // 0.3, so k0 = -1 and k1 = 2, and the four copies run from -0.1 to 1.1.
  const double k0 = std::floor(-first / period), k1 = std::ceil((1 - last) / period);
  double count = k1 - k0 + 1;
  count = std::max(1.0, std::min(count, static_cast<double>(1048576 / points.size())));
  const TVantrelColorPoints saved = points;
  points.clear();
  points.reserve(static_cast<size_t>(count) * saved.size());
  for (int64_t r = 0; r < static_cast<int64_t>(count); ++r) {
    const double shift = (static_cast<double>(r) + k0) * period;
    for (TVantrelColorPoint p : saved) {
      p.Offset = static_cast<float>(p.Offset + shift);
      if (p.HasHint)
        p.Hint = static_cast<float>(p.Hint + shift);
      points.push_back(p);
    }
  }
}

// Works from the box centre with y upwards and flips y on output. The end is where the line at
// this angle meets its perpendicular through the corner of that quadrant; the start mirrors it.
// For 45 degrees and a 200 by 100 box, m = 1, b = 150 and X = Y = 75, so the end is (175, -25) and
// the start (25, 125).
void GradientLineForAngle(float angle, const TVantrelSizeF& size, TVantrelPointF& start, TVantrelPointF& end)
{
  const double w = size.width, h = size.height;
  double a = angle - std::floor(angle / 360.0) * 360.0;
  if (a < 0)
    a += 360;
  // The four axis angles are handled apart because there the slope m is zero or unbounded, and -1
  // / m or m itself is unusable.
  if (a == 0) {
    start = {0, static_cast<float>(h)};
    end = {0, 0};
    return;
  }
  if (a == 90) {
    start = {0, 0};
    end = {static_cast<float>(w), 0};
    return;
  }
  if (a == 180) {
    start = {0, 0};
    end = {0, static_cast<float>(h)};
    return;
  }
  if (a == 270) {
    start = {static_cast<float>(w), 0};
    end = {0, 0};
    return;
  }
  const double m = std::tan((90 - a) * Pi / 180);
  double cx, cy;
  if (a < 90) {
    cx = w / 2;
    cy = h / 2;
  } else if (a < 180) {
    cx = w / 2;
    cy = -h / 2;
  } else if (a < 270) {
    cx = -w / 2;
    cy = -h / 2;
  } else {
    cx = -w / 2;
    cy = h / 2;
  }
  const double p = -1 / m;
  const double b = cy - cx * p;
  const double X = b / (m - p);
  const double Y = b + X * p;
  end = {static_cast<float>(w / 2 + X), static_cast<float>(h / 2 - Y)};
  start = {static_cast<float>(w / 2 - X), static_cast<float>(h / 2 + Y)};
}

float PointDistance(const TVantrelPointF& a, const TVantrelPointF& b)
{
  return static_cast<float>(std::hypot(static_cast<double>(a.x) - b.x, static_cast<double>(a.y) - b.y));
}

// Strict comparisons let the earlier corner win a tie, so a centre in the middle of the box yields
// the top-left corner.
TVantrelPointF FindBoxCorner(const TVantrelPointF& center, const TVantrelPosition& r, bool farthest)
{
  const TVantrelPointF corners[4] = {{r.x, r.y}, {r.Right(), r.y}, {r.Right(), r.Bottom()}, {r.x, r.Bottom()}};
  TVantrelPointF best = corners[0];
  float bestD = PointDistance(center, best);
  for (int i = 1; i < 4; ++i) {
    const float d = PointDistance(center, corners[i]);
    if (farthest ? d > bestD : d < bestD) {
      best = corners[i];
      bestD = d;
    }
  }
  return {best.x - center.x, best.y - center.y};
}

// Puts the offset on an ellipse with rx = aspect * ry. Offset (3, 2) with aspect 2 gives rx =
// sqrt(9 + 16) = 5 and ry = 2.5.
TVantrelSizeF EllipseRadiiThroughPoint(const TVantrelPointF& offset, float aspect)
{
  if (!std::isfinite(aspect) || aspect == 0)
    return {0, 0};
  const double rx =
      std::sqrt(static_cast<double>(offset.x) * offset.x + static_cast<double>(aspect) * aspect * offset.y * offset.y);
  return {static_cast<float>(rx), static_cast<float>(rx / aspect)};
}

// A side near zero, as with a centre on an edge, gives 1 instead of a zero or infinite ratio.
float GradientAspectRatio(float a, float b)
{
  return (a > 0.01f && b > 0.01f) ? a / b : 1.0f;
}

// The first segment containing t wins, so a hard edge returns the earlier colour. An offset in no
// segment gets the first point's colour.
TVantrelWebColor SampleColorPoints(const TVantrelColorPoints& points, float t)
{
  if (points.empty())
    return TVantrelWebColor::Transparent();
  TVantrelWebColor c = points[0].Color;
  for (size_t k = 0; k + 1 < points.size(); ++k) {
    const float o0 = points[k].Offset, o1 = points[k + 1].Offset;
    if (o0 <= t && t <= o1) {
      if (o1 - o0 > 0.0001f) {
        const double f = (static_cast<double>(t) - o0) / (static_cast<double>(o1) - o0);
        const TVantrelWebColor &a = points[k].Color, &b = points[k + 1].Color;
        c = TVantrelWebColor::Create(RoundChannel(a.r + (b.r - a.r) * f), RoundChannel(a.g + (b.g - a.g) * f),
                                     RoundChannel(a.b + (b.b - a.b) * f), RoundChannel(a.a + (b.a - a.a) * f));
      } else {
        c = points[k].Color;
      }
      break;
    }
  }
  return c;
}

float ResolveStopLength(const TVantrelCssLength& length, float lineLength)
{
  if (length.IsMath())
    return lineLength == 0 ? 0.0f : length.CalcPercent(lineLength) / lineLength;
  // On a 200 px line calc(25% + 20px) gives 0.25 + 0.1 = 0.35.
  if (length.IsCalc())
    return length.PercentPart() / 100 + (lineLength == 0 ? 0.0f : length.Value() / lineLength);
  if (length.Units() == cssUnitsPercentage)
    return length.Value() / 100;
  return lineLength == 0 ? length.Value() : length.Value() / lineLength;
}

bool ResolveStops(TVantrelGradientBase& layer, float lineLength, int32_t kind,
                  const std::vector<TVantrelGradientColorStop>& stops, const TVantrelWebColor& currentColor)
{
  bool repeating;
  if (kind == sidLinearGradient || kind == sidRadialGradient || kind == sidConicGradient)
    repeating = false;
  else if (kind == sidRepeatingLinearGradient || kind == sidRepeatingRadialGradient ||
           kind == sidRepeatingConicGradient)
    repeating = true;
  else
    return false;
  TVantrelColorPoints& pts = layer.Points;
  pts.clear();
  // Parallel to pts, with no entry for hints. Padding inserts points and would break the match, so
  // it waits until the spreading is done.
  std::vector<bool> positioned;
  bool transparent = false;
  // An angle outranks a length and is a share of the full turn, so 90 degrees gives 0.25. A
  // non-finite result drops a hint but starts a colour stop at 0.
  auto offsetOf = [lineLength](const TVantrelGradientColorStop& s, bool& ok) {
    ok = s.HasPosition || s.HasAngle;
    if (!ok)
      return 0.0f;
    const float v = s.HasAngle ? s.Angle / 360.0f : ResolveStopLength(s.Position, lineLength);
    ok = std::isfinite(v);
    return ok ? v : 0.0f;
  };
  for (const TVantrelGradientColorStop& s : stops) {
    if (s.IsHint) {
      if (pts.empty())
        continue;
      bool ok;
      const float h = offsetOf(s, ok);
      if (ok) {
        pts.back().Hint = h;
        pts.back().HasHint = true;
      }
      continue;
    }
    TVantrelWebColor c = s.Color.IsCurrentColor ? currentColor : s.Color;
    if (c.a == 0)
      transparent = true;
    bool ok;
    const float off = offsetOf(s, ok);
    pts.push_back(TVantrelColorPoint::Init(off, c));
    positioned.push_back(s.HasPosition || s.HasAngle);
  }
  if (pts.empty())
    return false;
  // An unplaced first stop already holds offset 0. A single stop counts as the last one too, and
  // so is not moved to 1.
  positioned.front() = true;
  if (!positioned.back()) {
    pts.back().Offset = 1;
    positioned.back() = true;
  }
  // Raises a placed stop that lies before an earlier one: 0.6 then 0.3 becomes 0.6 twice. This
  // must precede the spreading, or a gap could get a negative step.
  float largest = pts.front().Offset;
  for (size_t i = 1; i < pts.size(); ++i)
    if (positioned[i]) {
      if (pts[i].Offset < largest)
        pts[i].Offset = largest;
      largest = pts[i].Offset;
    }
  for (size_t i = 1; i < pts.size(); ++i) {
    if (positioned[i])
      continue;
    size_t j = i;
    // Needs no bounds test because the last stop was marked as positioned above.
    while (!positioned[j])
      ++j;
    // With two unplaced stops between 0 and 0.9, j - i + 1 is 3, so they land at 0.3 and 0.6.
    const float step = (pts[j].Offset - pts[i - 1].Offset) / static_cast<float>(j - i + 1);
    for (size_t k = i; k < j; ++k)
      pts[k].Offset = pts[k - 1].Offset + step;
    i = j;
  }
  for (size_t i = 0; i < pts.size(); ++i) {
    if (!pts[i].HasHint)
      continue;
    if (i + 1 == pts.size()) {
      pts[i].HasHint = false;
      pts[i].Hint = 0;
    } else {
      // The max keeps the bounds in the order std::clamp requires, even if the repeated addition
      // above rounds past the next offset.
      pts[i].Hint = std::clamp(pts[i].Hint, pts[i].Offset, std::max(pts[i].Offset, pts[i + 1].Offset));
    }
  }
  // Repeating gradients are not padded, since new ends would change the period ExpandRepeating
  // reads from the first and last points.
  if (!repeating) {
    if (pts.front().Offset > 0)
      pts.insert(pts.begin(), TVantrelColorPoint::Init(0, pts.front().Color));
    if (pts.back().Offset < 1) {
      pts.back().HasHint = false;
      pts.push_back(TVantrelColorPoint::Init(1, pts.back().Color));
    }
  }
  // Done before unrolling, so the copies repeat the adjusted points.
  if (transparent)
    layer.FixTransparentPoints();
  if (repeating)
    ExpandRepeating(pts, lineLength);
  return true;
}

// The axes are decided separately; an edge flag outranks centre, centre outranks a length, and no
// flag means centre.
void GradientCenter(const TVantrelGradient& g, const TVantrelPosition& r, float& x, float& y)
{
  if (g.Flags & gfLeft)
    x = r.x;
  else if (g.Flags & gfRight)
    x = r.x + r.width;
  else if (g.Flags & gfCenterX)
    x = r.x + r.width / 2;
  else if (g.Flags & gfLengthX)
    x = r.x + g.PositionX.CalcPercent(r.width);
  else
    x = r.x + r.width / 2;
  if (g.Flags & gfTop)
    y = r.y;
  else if (g.Flags & gfBottom)
    y = r.y + r.height;
  else if (g.Flags & gfCenterY)
    y = r.y + r.height / 2;
  else if (g.Flags & gfLengthY)
    y = r.y + g.PositionY.CalcPercent(r.height);
  else
    y = r.y + r.height / 2;
}

std::unique_ptr<TVantrelLinearGradientLayer>
BuildLinearGradientLayer(const TVantrelGradient& g, const TVantrelPosition& r, const TVantrelWebColor& currentColor)
{
  if (!g.IsLinear())
    return nullptr;
  float angle = g.Angle;
  if (g.Flags != 0) {
    double w = r.width, h = r.height;
    if (g.Flags & gfLeft)
      h = -h;
    if (g.Flags & gfBottom)
      w = -w;
    // Chosen so that the halfway line passes through the two corners beside the target one. A 200
    // by 100 box with neither gfLeft nor gfBottom gives 90 - 63.43 = 26.57 degrees; the sign
    // changes mirror that for the other corners.
    angle = static_cast<float>(90 - std::atan2(w, h) * 180 / 3.14159265358979323846);
  }
  auto l = std::make_unique<TVantrelLinearGradientLayer>();
  GradientLineForAngle(angle, {r.width, r.height}, l->StartPoint, l->EndPoint);
  l->StartPoint = {l->StartPoint.x + r.x, l->StartPoint.y + r.y};
  l->EndPoint = {l->EndPoint.x + r.x, l->EndPoint.y + r.y};
  l->ColorSpace = g.ColorSpace;
  l->HueMethod = g.HueMethod;
  if (!ResolveStops(*l, PointDistance(l->StartPoint, l->EndPoint), g.Kind, g.Stops, currentColor))
    return nullptr;
  return l;
}

std::unique_ptr<TVantrelRadialGradientLayer>
BuildRadialGradientLayer(const TVantrelGradient& g, const TVantrelPosition& r, const TVantrelWebColor& currentColor)
{
  if (!g.IsRadial())
    return nullptr;
  auto l = std::make_unique<TVantrelRadialGradientLayer>();
  float cx, cy;
  GradientCenter(g, r, cx, cy);
  l->Center = {cx, cy};
  const float dl = std::fabs(cx - r.x), dr = std::fabs(cx - r.Right());
  const float dt = std::fabs(cy - r.y), db = std::fabs(cy - r.Bottom());
  auto cornerDistance = [&](bool farthest) { return PointDistance({0, 0}, FindBoxCorner(l->Center, r, farthest)); };
  const bool circle = g.Shape == 1;
  switch (g.Extent) {
  case 1:
  case 3: {
    const bool farthest = g.Extent == 3;
    if (circle) {
      l->RadiusX = l->RadiusY = cornerDistance(farthest);
    } else {
      const float aspect = farthest ? GradientAspectRatio(std::max(dl, dr), std::max(dt, db))
                                    : GradientAspectRatio(std::min(dl, dr), std::min(dt, db));
      // A centred ellipse with Extent 3 in a 200 by 100 box has aspect 100 / 50 = 2 and radii of
      // about 141.4 and 70.7.
      const TVantrelSizeF radii = EllipseRadiiThroughPoint(FindBoxCorner(l->Center, r, farthest), aspect);
      l->RadiusX = radii.width;
      l->RadiusY = radii.height;
    }
    break;
  }
  case 2:
    l->RadiusX = circle ? std::min({dl, dr, dt, db}) : std::min(dl, dr);
    l->RadiusY = circle ? l->RadiusX : std::min(dt, db);
    break;
  case 4:
    l->RadiusX = circle ? std::max({dl, dr, dt, db}) : std::max(dl, dr);
    l->RadiusY = circle ? l->RadiusX : std::max(dt, db);
    break;
  default:
    break;
  }
  // Explicit sizes override the extent's radii, and SizeX alone sets both.
  if (!g.SizeX.IsKeyword())
    l->RadiusX = g.SizeX.CalcPercent(r.width);
  if (!g.SizeY.IsKeyword())
    l->RadiusY = g.SizeY.CalcPercent(r.height);
  else if (!g.SizeX.IsKeyword())
    l->RadiusY = l->RadiusX;
  // The negated test replaces NaN as well. It has to precede ResolveStops, which takes RadiusX as
  // the line length.
  if (!(l->RadiusX > 0.01f))
    l->RadiusX = 0.01f;
  if (!(l->RadiusY > 0.01f))
    l->RadiusY = 0.01f;
  l->ColorSpace = g.ColorSpace;
  l->HueMethod = g.HueMethod;
  if (!ResolveStops(*l, l->RadiusX, g.Kind, g.Stops, currentColor))
    return nullptr;
  return l;
}

std::unique_ptr<TVantrelConicGradientLayer>
BuildConicGradientLayer(const TVantrelGradient& g, const TVantrelPosition& r, const TVantrelWebColor& currentColor)
{
  if (!g.IsConic())
    return nullptr;
  auto l = std::make_unique<TVantrelConicGradientLayer>();
  float cx, cy;
  GradientCenter(g, r, cx, cy);
  l->Center = {cx, cy};
  l->StartAngle = g.FromAngle;
  l->Radius = PointDistance({0, 0}, FindBoxCorner(l->Center, r, true));
  l->ColorSpace = g.ColorSpace;
  l->HueMethod = g.HueMethod;
  // Angles and percentages resolve without a line length, so 0 is passed.
  if (!ResolveStops(*l, 0, g.Kind, g.Stops, currentColor))
    return nullptr;
  return l;
}
