#include "Vantrel/svg/Vantrel.SvgRenderer.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "Base/Base.Text.h"
#include "Base/Base.Utf8.h"
#include "Vantrel/css/Vantrel.CssText.h"
#include "Vantrel/svg/Vantrel.SimpleXml.h"

namespace {

constexpr double MaxMagnitude = 1e15;

bool IsDigit(char c)
{
  return c >= '0' && c <= '9';
}
bool IsListSeparator(char c)
{
  return c == '\t' || c == '\n' || c == '\r' || c == ' ' || c == ',';
}

float Degrees(double radians)
{
  return static_cast<float>(radians * 180 / 3.14159265358979323846);
}

float ClampMagnitude(double v)
{
  if (std::isnan(v))
    return 0;
  return static_cast<float>(std::clamp(v, -MaxMagnitude, MaxMagnitude));
}

bool EndsWith(std::string_view text, std::string_view tail)
{
  return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

bool IsPathCommand(char c)
{
  switch (c) {
  case 'M':
  case 'm':
  case 'L':
  case 'l':
  case 'H':
  case 'h':
  case 'V':
  case 'v':
  case 'C':
  case 'c':
  case 'S':
  case 's':
  case 'Q':
  case 'q':
  case 'T':
  case 't':
  case 'A':
  case 'a':
  case 'Z':
  case 'z':
    return true;
  default:
    return false;
  }
}

size_t GroupSize(char letter)
{
  switch (letter | 0x20) {
  case 'm':
  case 'l':
  case 't':
    return 2;
  case 'h':
  case 'v':
    return 1;
  case 'c':
    return 6;
  case 's':
  case 'q':
    return 4;
  case 'a':
    return 7;
  default:
    return 0;
  }
}

// Walks a command list in whole argument groups: group(lower, args, first,
// ox, oy) for each group, with (ox, oy) the current point (cx, cy) for a
// relative letter and (0, 0) otherwise; close() for Z and z; after(letter)
// once each other command is done.
template <typename Group, typename Close, typename After>
void WalkPathGroups(const TVantrelSvgPathCmdList& commands, const float& cx, const float& cy, Group group, Close close,
                    After after)
{
  for (const TVantrelSvgPathCmd& cmd : commands) {
    const char letter = static_cast<char>(cmd.Command);
    const char lower = static_cast<char>(letter | 0x20);
    if (lower == 'z') {
      close(letter);
      continue;
    }
    const bool rel = letter == lower;
    const size_t size = GroupSize(letter);
    const std::vector<float>& a = cmd.Args;
    bool first = true;
    for (size_t k = 0; size > 0 && k + size <= a.size(); k += size, first = false)
      group(letter, lower, &a[k], first, rel ? cx : 0.0f, rel ? cy : 0.0f);
    after(letter);
  }
}

std::string RemoveImportant(std::string_view body)
{
  std::string out;
  out.reserve(body.size());
  constexpr std::string_view word = "!important";
  size_t i = 0;
  while (i < body.size()) {
    if (body[i] == '!' && i + word.size() <= body.size() && SameTextAscii(body.substr(i, word.size()), word)) {
      i += word.size();
      continue;
    }
    out += body[i++];
  }
  return out;
}

} // namespace

TVantrelSvgRendererBase::~TVantrelSvgRendererBase() = default;

// ---------------------------------------------------------------------------
// Numbers and lengths

float TVantrelSvgRendererBase::ParseSvgNumber(std::string_view text)
{
  int intDigits = 0;
  bool seenDot = false, nonZero = false;
  int exponent = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == 'e' || c == 'E') {
      std::string_view exp = text.substr(i + 1, 6);
      std::string_view digits = !exp.empty() && exp[0] == '+' ? exp.substr(1) : exp;
      int v = 0;
      auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
      if (ec == std::errc() && ptr == digits.data() + digits.size() && !digits.empty() &&
          !(digits[0] == '-' && exp[0] == '+'))
        exponent = v;
      break;
    }
    if (c == '.')
      seenDot = true;
    else if (IsDigit(c)) {
      // Leading zeros add no magnitude, so they are not counted.
      if (!seenDot && (nonZero || c != '0'))
        ++intDigits;
      if (c != '0')
        nonZero = true;
    }
  }
  if (intDigits + exponent > 30) {
    if (!nonZero)
      return 0;
    return !text.empty() && text[0] == '-' ? -1e15f : 1e15f;
  }
  if (exponent < -60)
    return 0;
  // The whole text must be one decimal number.
  std::string_view body = text;
  if (!body.empty() && body[0] == '+')
    body.remove_prefix(1);
  if (body.empty() || body[0] == '+')
    return 0;
  for (char c : body)
    if (!IsDigit(c) && c != '.' && c != '-' && c != '+' && c != 'e' && c != 'E')
      return 0;
  double v = 0;
  auto [ptr, ec] = std::from_chars(body.data(), body.data() + body.size(), v, std::chars_format::general);
  if (ec != std::errc() || ptr != body.data() + body.size())
    return 0;
  return ClampMagnitude(v);
}

float TVantrelSvgRendererBase::ParseSvgLength(std::string_view text)
{
  std::string s = TrimAscii(text);
  std::string_view t = s;
  if (t.size() > 1 && t.back() == '%')
    return ParseSvgNumber(t.substr(0, t.size() - 1)) / 100.0f;
  double factor = 1;
  if (t.size() > 2 && EndsWith(t, "rem"))
    t.remove_suffix(3);
  else if (t.size() > 1) {
    struct Unit {
      std::string_view Name;
      double Factor;
    };
    // The quarter-millimetre is spelt either way.
    static constexpr Unit units[] = {{"px", 1},  {"cm", 37.795277}, {"mm", 3.7795277},
                                     {"in", 96}, {"pt", 1.3333334}, {"pc", 16},
                                     {"em", 1},  {"Q", 0.94488193}, {"q", 0.94488193}};
    for (const Unit& u : units)
      if (t.size() > u.Name.size() && EndsWith(t, u.Name)) {
        factor = u.Factor;
        t.remove_suffix(u.Name.size());
        break;
      }
  }
  return ClampMagnitude(factor * ParseSvgNumber(t));
}

float TVantrelSvgRendererBase::ParseSvgLengthRef(std::string_view text, float reference)
{
  std::string s = TrimAscii(text);
  if (s.size() >= 2 && s.back() == '%')
    return ClampMagnitude(double(reference) * ParseSvgNumber(std::string_view(s).substr(0, s.size() - 1)) / 100.0);
  return ParseSvgLength(s);
}

bool TVantrelSvgRendererBase::TryParseSvgLength(std::string_view text, float& value)
{
  value = 0;
  for (char c : text) {
    if (static_cast<uint8_t>(c) < 33)
      continue;
    if (c == '+' || c == '-' || c == '.' || IsDigit(c)) {
      value = ParseSvgLength(text);
      return true;
    }
    return false;
  }
  return false;
}

bool TVantrelSvgRendererBase::IsFontRelativeLength(std::string_view text)
{
  while (!text.empty() && static_cast<uint8_t>(text.back()) < 33)
    text.remove_suffix(1);
  if (text.empty())
    return false;
  if (text.back() == '%')
    return true;
  return text.size() >= 2 && (text.back() | 0x20) == 'm' && (text[text.size() - 2] | 0x20) == 'e';
}

float TVantrelSvgRendererBase::ParseFontRelativeLength(std::string_view text, float base)
{
  if (IsFontRelativeLength(text))
    return ClampMagnitude(double(ParseSvgLength(text)) * base);
  return ParseSvgLength(text);
}

void TVantrelSvgRendererBase::ParseViewBox(std::string_view text, float& minX, float& minY, float& width, float& height)
{
  float* out[4] = {&minX, &minY, &width, &height};
  for (float* p : out)
    *p = 0;
  size_t i = 0, k = 0;
  while (i < text.size() && k < 4) {
    while (i < text.size() && IsListSeparator(text[i]))
      ++i;
    size_t start = i;
    while (i < text.size() && !IsListSeparator(text[i]))
      ++i;
    if (i > start)
      *out[k++] = ParseSvgLength(text.substr(start, i - start));
  }
}

void TVantrelSvgRendererBase::ParseNumberList(TVantrelSingleArray& values, std::string_view text)
{
  values.clear();
  const size_t n = text.size();
  size_t i = 0;
  while (i < n) {
    char c = text[i];
    if (IsListSeparator(c)) {
      ++i;
      continue;
    }
    if (!(c == '+' || c == '-' || c == '.' || IsDigit(c))) {
      ++i; // can start no token
      continue;
    }
    size_t j = i;
    if (c == '+' || c == '-')
      ++j;
    bool dot = false;
    while (j < n && (IsDigit(text[j]) || (text[j] == '.' && !dot))) {
      if (text[j] == '.')
        dot = true;
      ++j;
    }
    if (j + 1 < n && (text[j] == 'e' || text[j] == 'E')) {
      size_t k = j + 1;
      if ((text[k] == '+' || text[k] == '-') && k + 1 < n)
        ++k;
      if (IsDigit(text[k])) {
        j = k;
        while (j < n && IsDigit(text[j]))
          ++j;
      }
    }
    std::string_view token = text.substr(i, std::min<size_t>(j - i, 200));
    i = j;
    if (token == "+" || token == "-" || token == ".")
      continue;
    values.push_back(ParseSvgNumber(token));
  }
}

void TVantrelSvgRendererBase::ParseDashArray(TVantrelSingleArray& values, std::string_view text)
{
  ParseNumberList(values, text);
  bool anyNonZero = false;
  for (float v : values) {
    if (v < 0) {
      values.clear();
      return;
    }
    if (v != 0)
      anyNonZero = true;
  }
  if (!anyNonZero) {
    values.clear();
    return;
  }
  if (values.size() % 2 == 1) {
    size_t n = values.size();
    for (size_t k = 0; k < n; ++k)
      values.push_back(values[k]);
  }
}

// ---------------------------------------------------------------------------
// Path data

TVantrelSvgPathCmdList TVantrelSvgRendererBase::ParsePathData(std::string_view text)
{
  TVantrelSvgPathCmdList list;
  const size_t n = text.size();
  size_t i = 0;
  while (i < n) {
    char c = text[i];
    if (!IsPathCommand(c)) {
      ++i; // separators and defects between commands
      continue;
    }
    TVantrelSvgPathCmd cmd;
    cmd.Command = static_cast<uint8_t>(c);
    const bool arc = c == 'A' || c == 'a';
    ++i;
    TVantrelSingleArray args;
    args.reserve(32);
    for (;;) {
      while (i < n && IsListSeparator(text[i]))
        ++i;
      if (i >= n)
        break;
      char d = text[i];
      size_t slot = args.size() % 7;
      if (arc && (slot == 3 || slot == 4) && (d == '0' || d == '1')) {
        args.push_back(d == '1' ? 1.0f : 0.0f);
        ++i;
        continue;
      }
      if (!(d == '+' || d == '-' || d == '.' || IsDigit(d)))
        break; // a command letter, or a defect skipped by the outer loop
      size_t start = i;
      if (d == '+' || d == '-')
        ++i;
      bool dot = false;
      while (i < n) {
        char e = text[i];
        if (IsDigit(e)) {
          ++i;
        } else if (e == '.') {
          if (dot)
            break;
          dot = true;
          ++i;
        } else if (e == 'e' || e == 'E') {
          ++i;
          if (i < n && (text[i] == '+' || text[i] == '-'))
            ++i;
        } else {
          break;
        }
      }
      args.push_back(ParseSvgNumber(text.substr(start, std::min<size_t>(i - start, 255))));
    }
    args.shrink_to_fit();
    cmd.Args = std::move(args);
    list.push_back(std::move(cmd));
  }
  return list;
}

void TVantrelSvgRendererBase::EmitPath(const TVantrelSvgPathCmdList& commands)
{
  constexpr double twoThirds = 0.6666666666666666;
  float cx = 0, cy = 0, sx = 0, sy = 0, lcx = 0, lcy = 0, lqx = 0, lqy = 0;
  char prev = 0;
  auto group = [&](char letter, char lower, const float* a, bool first, float ox, float oy) {
    switch (lower) {
    case 'm': {
      float x = a[0] + ox, y = a[1] + oy;
      if (first) {
        PathMoveTo(x, y);
        sx = x;
        sy = y;
      } else {
        PathLineTo(x, y);
      }
      cx = x;
      cy = y;
      break;
    }
    case 'l':
      cx = a[0] + ox;
      cy = a[1] + oy;
      PathLineTo(cx, cy);
      break;
    case 'h':
      cx = a[0] + ox;
      PathLineTo(cx, cy);
      break;
    case 'v':
      cy = a[0] + oy;
      PathLineTo(cx, cy);
      break;
    case 'c': {
      float x2 = a[2] + ox, y2 = a[3] + oy, x = a[4] + ox, y = a[5] + oy;
      PathCubicTo(a[0] + ox, a[1] + oy, x2, y2, x, y);
      lcx = x2;
      lcy = y2;
      cx = x;
      cy = y;
      break;
    }
    case 's': {
      float rx = cx, ry = cy;
      if (prev == 'C' || prev == 'c' || prev == 'S' || prev == 's') {
        rx = 2 * cx - lcx;
        ry = 2 * cy - lcy;
      }
      float x2 = a[0] + ox, y2 = a[1] + oy, x = a[2] + ox, y = a[3] + oy;
      PathCubicTo(rx, ry, x2, y2, x, y);
      lcx = x2;
      lcy = y2;
      cx = x;
      cy = y;
      prev = letter;
      break;
    }
    case 'q':
    case 't': {
      float qx, qy, x, y;
      if (lower == 'q') {
        qx = a[0] + ox;
        qy = a[1] + oy;
        x = a[2] + ox;
        y = a[3] + oy;
      } else {
        qx = cx;
        qy = cy;
        if (prev == 'Q' || prev == 'q' || prev == 'T' || prev == 't') {
          qx = 2 * cx - lqx;
          qy = 2 * cy - lqy;
        }
        x = a[0] + ox;
        y = a[1] + oy;
        prev = letter;
      }
      PathCubicTo(static_cast<float>(cx + (qx - cx) * twoThirds), static_cast<float>(cy + (qy - cy) * twoThirds),
              static_cast<float>(x + (qx - x) * twoThirds), static_cast<float>(y + (qy - y) * twoThirds), x, y);
      lqx = qx;
      lqy = qy;
      cx = x;
      cy = y;
      break;
    }
    case 'a': {
      float x = a[5] + ox, y = a[6] + oy;
      ArcTo(cx, cy, a[0], a[1], a[2], a[3] != 0, a[4] != 0, x, y);
      cx = x;
      cy = y;
      break;
    }
    default:
      break;
    }
  };
  auto close = [&](char letter) {
    PathClose();
    cx = sx;
    cy = sy;
    prev = letter;
  };
  // S and T without a whole group leave the previous letter as it was.
  auto after = [&](char letter) {
    const char lower = static_cast<char>(letter | 0x20);
    if (lower != 's' && lower != 't')
      prev = letter;
  };
  WalkPathGroups(commands, cx, cy, group, close, after);
}

void TVantrelSvgRendererBase::ArcTo(float x1f, float y1f, float rxf, float ryf, float angle, bool largeArc, bool sweep,
                                    float x2f, float y2f)
{
  constexpr double limit = 1e9;
  auto bad = [](double v) { return !std::isfinite(v) || std::fabs(v) > limit; };
  if (bad(x1f) || bad(y1f) || bad(x2f) || bad(y2f) || bad(rxf) || bad(ryf) || bad(angle)) {
    if (!bad(x2f) && !bad(y2f))
      PathLineTo(x2f, y2f);
    return;
  }
  const double x1 = x1f, y1 = y1f, x2 = x2f, y2 = y2f;
  if (std::fabs(x2 - x1) < 0.001 && std::fabs(y2 - y1) < 0.001)
    return;
  double rx = std::fabs(double(rxf)), ry = std::fabs(double(ryf));
  if (rx < 0.001 || ry < 0.001) {
    PathLineTo(x2f, y2f);
    return;
  }
  const double phi = angle * M_PI / 180.0;
  const double cosp = std::cos(phi), sinp = std::sin(phi);
  const double dx2 = (x1 - x2) / 2, dy2 = (y1 - y2) / 2;
  const double x1p = cosp * dx2 + sinp * dy2;
  const double y1p = -sinp * dx2 + cosp * dy2;
  const double lambda = x1p * x1p / (rx * rx) + y1p * y1p / (ry * ry);
  if (lambda > 1) {
    double s = std::sqrt(lambda);
    rx *= s;
    ry *= s;
  }
  const double den = rx * rx * y1p * y1p + ry * ry * x1p * x1p;
  if (!(den > 0)) {
    PathLineTo(x2f, y2f);
    return;
  }
  double k2 = (rx * rx * ry * ry - rx * rx * y1p * y1p - ry * ry * x1p * x1p) / den;
  if (k2 < 0)
    k2 = 0;
  double k = std::sqrt(k2);
  if (largeArc == sweep)
    k = -k;
  const double cxp = k * rx * y1p / ry;
  const double cyp = -k * ry * x1p / rx;
  const double cx = cosp * cxp - sinp * cyp + (x1 + x2) / 2;
  const double cy = sinp * cxp + cosp * cyp + (y1 + y2) / 2;
  const double ux = (x1p - cxp) / rx, uy = (y1p - cyp) / ry;
  const double vx = (-x1p - cxp) / rx, vy = (-y1p - cyp) / ry;
  const double ulen = std::max(std::hypot(ux, uy), 0.0001);
  double theta1 = std::acos(std::clamp(ux / ulen, -1.0, 1.0));
  if (uy < 0)
    theta1 = -theta1;
  const double uv = std::max(std::hypot(ux, uy) * std::hypot(vx, vy), 0.0001);
  double dtheta = std::acos(std::clamp((ux * vx + uy * vy) / uv, -1.0, 1.0));
  if (ux * vy - uy * vx < 0)
    dtheta = -dtheta;
  if (sweep && dtheta < 0)
    dtheta += 2 * M_PI;
  else if (!sweep && dtheta > 0)
    dtheta -= 2 * M_PI;
  const double segs = std::max(1.0, std::ceil(std::fabs(dtheta) / (M_PI / 2)));
  const double delta = dtheta / segs;
  const double t = 4.0 / 3.0 * std::tan(delta / 4);
  if (std::isnan(cx) || std::isnan(cy) || std::isnan(theta1) || std::isnan(t) || std::fabs(cx) > limit ||
      std::fabs(cy) > limit || segs > 4) {
    PathLineTo(x2f, y2f);
    return;
  }
  auto mapX = [&](double ex, double ey) { return static_cast<float>(rx * cosp * ex - ry * sinp * ey + cx); };
  auto mapY = [&](double ex, double ey) { return static_cast<float>(rx * sinp * ex + ry * cosp * ey + cy); };
  const int n = static_cast<int>(segs);
  for (int i = 0; i < n; ++i) {
    const double a = theta1 + i * delta, b = a + delta;
    const double c1x = std::cos(a) - t * std::sin(a), c1y = std::sin(a) + t * std::cos(a);
    const double c2x = std::cos(b) + t * std::sin(b), c2y = std::sin(b) - t * std::cos(b);
    const double ex = std::cos(b), ey = std::sin(b);
    PathCubicTo(mapX(c1x, c1y), mapY(c1x, c1y), mapX(c2x, c2y), mapY(c2x, c2y), mapX(ex, ey), mapY(ex, ey));
  }
}

void TVantrelSvgRendererBase::GetPathEnds(const TVantrelSvgPathCmdList& commands, TVantrelSvgPathEnds& ends)
{
  ends = TVantrelSvgPathEnds{};
  if (!commands.empty() && (commands[0].Command | 0x20) == 'm' && commands[0].Args.size() >= 2) {
    ends.StartX = commands[0].Args[0];
    ends.StartY = commands[0].Args[1];
  }
  float cx = 0, cy = 0, sx = 0, sy = 0;
  auto line = [&](float x, float y) {
    ends.EndPrevX = cx;
    ends.EndPrevY = cy;
    if (!ends.HasSegment) {
      ends.StartDirX = x;
      ends.StartDirY = y;
    }
    ends.HasSegment = true;
    cx = x;
    cy = y;
  };
  auto curve = [&](float c1x, float c1y, float c2x, float c2y, float x, float y) {
    if (!ends.HasSegment) {
      ends.StartDirX = c1x;
      ends.StartDirY = c1y;
    }
    ends.EndPrevX = c2x;
    ends.EndPrevY = c2y;
    ends.HasSegment = true;
    cx = x;
    cy = y;
  };
  auto group = [&](char, char lower, const float* a, bool first, float ox, float oy) {
    switch (lower) {
    case 'm':
      if (first) {
        cx = sx = a[0] + ox;
        cy = sy = a[1] + oy;
      } else {
        line(a[0] + ox, a[1] + oy);
      }
      break;
    case 'l':
    case 't':
      line(a[0] + ox, a[1] + oy);
      break;
    case 'h':
      line(a[0] + ox, cy);
      break;
    case 'v':
      line(cx, a[0] + oy);
      break;
    case 'a':
      line(a[5] + ox, a[6] + oy);
      break;
    case 'c':
      curve(a[0] + ox, a[1] + oy, a[2] + ox, a[3] + oy, a[4] + ox, a[5] + oy);
      break;
    case 'q':
    case 's':
      curve(a[0] + ox, a[1] + oy, a[0] + ox, a[1] + oy, a[2] + ox, a[3] + oy);
      break;
    default:
      break;
    }
  };
  auto close = [&](char) {
    if (cx != sx || cy != sy)
      line(sx, sy);
    cx = sx;
    cy = sy;
  };
  WalkPathGroups(commands, cx, cy, group, close, [](char) {});
  ends.EndX = cx;
  ends.EndY = cy;
}

void TVantrelSvgRendererBase::EllipsePath(float cx, float cy, float rx, float ry)
{
  constexpr float k = 0.5522848f;
  PathMoveTo(cx, cy - ry);
  PathCubicTo(cx + k * rx, cy - ry, cx + rx, cy - k * ry, cx + rx, cy);
  PathCubicTo(cx + rx, cy + k * ry, cx + k * rx, cy + ry, cx, cy + ry);
  PathCubicTo(cx - k * rx, cy + ry, cx - rx, cy + k * ry, cx - rx, cy);
  PathCubicTo(cx - rx, cy - k * ry, cx - k * rx, cy - ry, cx, cy - ry);
}

// ---------------------------------------------------------------------------
// Transforms

void TVantrelSvgRendererBase::ParseTransform(std::string_view text, TVantrelMatrix& m)
{
  TVantrelMatrix::Identity(m);
  const size_t n = text.size();
  size_t i = 0;
  auto isLetter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
  while (i < n) {
    while (i < n && IsListSeparator(text[i]))
      ++i;
    if (i >= n)
      break;
    size_t start = i;
    while (i < n && isLetter(text[i]))
      ++i;
    if (i == start) {
      ++i;
      continue;
    }
    const std::string name = LowerAscii(text.substr(start, i - start));
    float a[6] = {0, 0, 0, 0, 0, 0};
    int count = 0;
    size_t open = text.find('(', i);
    i = open == std::string_view::npos ? n : open + 1;
    while (i < n) {
      while (i < n && IsListSeparator(text[i]))
        ++i;
      if (i >= n || text[i] == ')')
        break;
      size_t t = i;
      if (text[t] == '+' || text[t] == '-')
        ++t;
      while (t < n && (IsDigit(text[t]) || text[t] == '.' || text[t] == 'e' || text[t] == 'E')) {
        if ((text[t] == 'e' || text[t] == 'E') && t + 1 < n && (text[t + 1] == '+' || text[t + 1] == '-'))
          ++t;
        ++t;
      }
      if (t == i) {
        ++i;
        continue;
      }
      if (count < 6)
        a[count++] = ParseSvgNumber(text.substr(i, t - i));
      i = t;
    }
    if (i < n)
      ++i; // past ")"
    TVantrelMatrix t;
    bool apply = true;
    if (name == "translate")
      TVantrelMatrix::Translation(t, a[0], count < 2 ? 0 : a[1]);
    else if (name == "scale")
      TVantrelMatrix::Scaling(t, a[0], count < 2 ? a[0] : a[1]);
    else if (name == "rotate") {
      if (count < 3)
        TVantrelMatrix::Rotation(t, a[0]);
      else
        TVantrelMatrix::RotationAt(t, a[0], a[1], a[2]);
    } else if (name == "skewx")
      TVantrelMatrix::Skew(t, a[0], 0);
    else if (name == "skewy")
      TVantrelMatrix::Skew(t, 0, a[0]);
    else if (name == "matrix" && count >= 6)
      t = TVantrelMatrix{a[0], a[1], a[2], a[3], a[4], a[5]};
    else
      apply = false;
    if (apply)
      TVantrelMatrix::Multiply(m, m, t);
  }
}

bool TVantrelSvgRendererBase::GetElementTransform(const TDOMElement& node, TVantrelMatrix& m) const
{
  ParseTransform(GetAttr(node, "transform"), m);
  constexpr float eps = 0.0001f;
  return std::fabs(m.a - 1) > eps || std::fabs(m.b) > eps || std::fabs(m.c) > eps || std::fabs(m.d - 1) > eps ||
         std::fabs(m.e) > eps || std::fabs(m.f) > eps;
}

// ---------------------------------------------------------------------------
// Property cascade

void TVantrelSvgRendererBase::ApplyAnimationValues(const TDOMElement& node,
                                                   std::unordered_map<std::string, std::string>& decls)
{
  if (FAnimations)
    FAnimations->ApplyValues(&node, decls);
}

std::string TVantrelSvgRendererBase::FirstFontFamily(std::string_view text)
{
  std::string out;
  for (char c : text)
    if (c != '\'' && c != '"')
      out += c;
  size_t comma = out.find(',');
  if (comma != std::string::npos)
    out = TrimAscii(std::string_view(out).substr(0, comma));
  return out;
}

void TVantrelSvgRendererBase::ParseFontShorthand(std::string_view text, TVantrelSvgState& state)
{
  bool sizeSeen = false;
  size_t i = 0;
  while (i < text.size()) {
    size_t end = text.find(' ', i);
    if (end == std::string_view::npos)
      end = text.size();
    std::string_view word = text.substr(i, end - i);
    if (word.empty()) {
      i = end + 1;
      continue;
    }
    if (sizeSeen) {
      std::string family = FirstFontFamily(TrimAscii(text.substr(i)));
      if (!family.empty())
        state.FontFamily = family;
      return;
    }
    auto has = [word](std::string_view s) { return word.find(s) != std::string_view::npos; };
    const bool digit = IsDigit(word[0]);
    float v = 0;
    if (word == "italic" || word == "oblique")
      state.Italic = true;
    else if (word == "bold" || word == "bolder")
      state.FontWeight = 700;
    else if (word == "lighter")
      state.FontWeight = 300;
    else if (word == "normal") {
      state.Italic = false;
      state.FontWeight = 400;
    } else if (digit && !has("px") && !has("pt") && !has("em") && !has("/")) {
      if (TryParseSvgLength(word, v))
        state.FontWeight = static_cast<int32_t>(std::lround(std::clamp(v, -1e9f, 1e9f)));
    } else if (digit || has("px") || has("pt") || has("em")) {
      std::string_view size = word;
      if (digit && size.find('/') != std::string_view::npos)
        size = size.substr(0, size.find('/'));
      state.FontSize = ParseFontRelativeLength(size, state.FontSize);
      sizeSeen = true;
    }
    i = end + 1;
  }
}

void TVantrelSvgRendererBase::ReadPaint(const std::string& v, TVantrelWebColor& colour, bool& has, std::string& ref,
                                        const TVantrelWebColor& current) const
{
  if (v == "none") {
    has = false;
    ref.clear();
    return;
  }
  if (LowerAscii(v).find("url(") != std::string::npos) {
    ref = ExtractUrlId(v);
    has = true;
    size_t close = v.find(')');
    std::string fallback =
        close == std::string::npos ? std::string() : TrimAscii(std::string_view(v).substr(close + 1));
    if (!fallback.empty() && IdMap.find(ref) == IdMap.end()) {
      ref.clear();
      TVantrelWebColor c;
      if (ParseSvgColor(fallback, c))
        colour = c;
      else
        has = false;
    }
    return;
  }
  auto plain = [&](const TVantrelWebColor& c) {
    colour = c;
    has = true;
    ref.clear();
  };
  if (v.size() == 12 && SameTextAscii(v, "currentColor"))
    return plain(current);
  if (HasContextStroke && SameTextAscii(v, "context-stroke"))
    return plain(ContextStrokeColor);
  if (HasContextFill && SameTextAscii(v, "context-fill"))
    return plain(ContextFillColor);
  if (v == "inherit")
    return;
  TVantrelWebColor c;
  if (ParseSvgColor(v, c))
    plain(c);
}

namespace {

// CSS absolute font sizes as factors of medium (16 px), and the relative
// steps larger and smaller.
bool FontSizeKeyword(const std::string& lower, float parentSize, float& size)
{
  static constexpr struct {
    std::string_view Name;
    float Factor;
  } sizes[] = {{"xx-small", 3.0f / 5}, {"x-small", 3.0f / 4}, {"small", 8.0f / 9}, {"medium", 1},
               {"large", 6.0f / 5},    {"x-large", 3.0f / 2}, {"xx-large", 2},     {"xxx-large", 3}};
  for (const auto& k : sizes)
    if (lower == k.Name) {
      size = 16 * k.Factor;
      return true;
    }
  if (lower == "larger")
    size = parentSize * 1.2f;
  else if (lower == "smaller")
    size = parentSize / 1.2f;
  else if (lower == "inherit")
    size = parentSize;
  else
    return false;
  return true;
}

int32_t KeywordIndex(std::string_view value, std::initializer_list<std::string_view> words, int32_t none = -1)
{
  int32_t i = 0;
  for (std::string_view w : words) {
    if (value == w)
      return i;
    ++i;
  }
  return none;
}

} // namespace

void TVantrelSvgRendererBase::ComputeState(TVantrelSvgState& st, const TDOMElement& node,
                                           const TVantrelSvgState& parent)
{
  st = parent;
  ElementDecls.clear();
  ParseDeclarationList(ElementDecls, CollectStyle(node));
  ApplyAnimationValues(node, ElementDecls);
  auto get = [&](const char* name) {
    auto it = ElementDecls.find(name);
    if (it != ElementDecls.end() && !it->second.empty())
      return it->second;
    return GetAttr(node, name);
  };
  auto clamp01 = [](float v) { return std::isnan(v) ? 0.0f : std::clamp(v, 0.0f, 1.0f); };
  st.Opacity = 1;
  st.BlendMode = 0;
  float f = 0;
  std::string v;

  if (!(v = get("color")).empty() && v != "inherit") {
    TVantrelWebColor c;
    // currentColor as the colour itself keeps the inherited colour.
    if (ParseSvgColor(v, c) && !c.IsCurrentColor)
      st.Color = c;
  }
  if (!(v = get("fill")).empty())
    ReadPaint(v, st.FillColor, st.HasFill, st.FillRef, st.Color);
  if (!(v = get("stroke")).empty())
    ReadPaint(v, st.StrokeColor, st.HasStroke, st.StrokeRef, st.Color);
  if (!(v = get("stroke-width")).empty() && TryParseSvgLength(v, f))
    st.StrokeWidth = f;
  if (!(v = get("visibility")).empty()) {
    if (v == "visible")
      st.Hidden = false;
    else if (v == "hidden" || v == "collapse")
      st.Hidden = true;
  }
  if (!(v = get("stroke-linecap")).empty())
    if (int32_t k = KeywordIndex(v, {"butt", "round", "square"}); k >= 0)
      st.LineCap = static_cast<uint8_t>(k);
  if (!(v = get("stroke-linejoin")).empty())
    if (int32_t k = KeywordIndex(v, {"miter", "round", "bevel"}); k >= 0)
      st.LineJoin = static_cast<uint8_t>(k);
  if (!(v = get("stroke-dasharray")).empty()) {
    std::string t = TrimAscii(v);
    if (t == "none" || t == "inherit")
      st.DashArray.clear();
    else
      ParseDashArray(st.DashArray, t);
  }
  if (!(v = get("stroke-dashoffset")).empty() && TryParseSvgLength(v, f))
    st.DashOffset = f;
  if (!(v = get("opacity")).empty() && TryParseSvgLength(v, f))
    st.Opacity = clamp01(f);
  if (!(v = get("fill-opacity")).empty() && TryParseSvgLength(v, f))
    st.FillOpacity = clamp01(f);
  if (!(v = get("stroke-opacity")).empty() && TryParseSvgLength(v, f))
    st.StrokeOpacity = clamp01(f);
  if (auto it = ElementDecls.find("font"); it != ElementDecls.end() && !it->second.empty())
    ParseFontShorthand(it->second, st);
  if (!(v = get("font-family")).empty())
    st.FontFamily = FirstFontFamily(v);
  if (!(v = get("font-size")).empty()) {
    float size = 0;
    if (FontSizeKeyword(LowerAscii(TrimAscii(v)), st.FontSize, size))
      st.FontSize = size;
    else
      st.FontSize = ParseFontRelativeLength(v, st.FontSize);
  }
  if (!(v = get("font-weight")).empty()) {
    if (v == "bold")
      st.FontWeight = 700;
    else if (v == "normal")
      st.FontWeight = 400;
    else if (TryParseSvgLength(v, f))
      st.FontWeight = static_cast<int32_t>(std::lround(std::clamp(f, -1e9f, 1e9f)));
  }
  if (!(v = get("font-style")).empty())
    st.Italic = v == "italic" || v == "oblique";
  if (!(v = get("letter-spacing")).empty()) {
    if (v == "normal")
      st.LetterSpacing = 0;
    else if (TryParseSvgLength(v, f))
      st.LetterSpacing = f;
  }
  if (!(v = get("baseline-shift")).empty()) {
    std::string t = LowerAscii(v);
    if (t == "super")
      st.BaselineShift = -0.4f * st.FontSize;
    else if (t == "sub")
      st.BaselineShift = 0.2f * st.FontSize;
    else if (t.size() > 1 && t.back() == '%')
      st.BaselineShift = st.FontSize * (-ParseSvgLength(std::string_view(t).substr(0, t.size() - 1)) / 100);
    else if (t != "baseline")
      st.BaselineShift = -ParseSvgLength(t);
  }
  if (!(v = get("dominant-baseline")).empty()) {
    std::string t = LowerAscii(v);
    static constexpr struct {
      std::string_view Name;
      uint8_t Value;
    } baselines[] = {{"hanging", 1},      {"middle", 2},          {"central", 3},
                     {"mathematical", 4}, {"ideographic", 5},     {"text-before-edge", 6},
                     {"text-top", 6},     {"text-after-edge", 7}, {"text-bottom", 7}};
    st.DominantBaseline = 0;
    for (const auto& b : baselines)
      if (t == b.Name)
        st.DominantBaseline = b.Value;
  }
  if (!(v = get("text-anchor")).empty())
    if (int32_t k = KeywordIndex(v, {"start", "end", "middle"}); k >= 0)
      st.TextAnchor = static_cast<uint8_t>(k);
  if (!(v = get("text-decoration")).empty()) {
    std::string t = LowerAscii(v);
    st.Decoration = 0;
    if (t != "none") {
      if (t.find("underline") != std::string::npos)
        st.Decoration |= 1;
      if (t.find("overline") != std::string::npos)
        st.Decoration |= 2;
      if (t.find("line-through") != std::string::npos)
        st.Decoration |= 4;
    }
  }
  if (!(v = get("fill-rule")).empty()) {
    if (v == "evenodd")
      st.EvenOdd = true;
    else if (v == "nonzero")
      st.EvenOdd = false;
  }
  if (!(v = get("paint-order")).empty()) {
    std::string t = LowerAscii(TrimAscii(v));
    if (t == "normal")
      st.StrokeFirst = false;
    else {
      size_t s = t.find("stroke"), fi = t.find("fill");
      st.StrokeFirst = s != std::string::npos && (fi == std::string::npos || s < fi);
    }
  }
  if (!(v = get("marker")).empty()) {
    std::string m = v == "none" ? std::string() : v;
    st.MarkerStart = st.MarkerMid = st.MarkerEnd = m;
  }
  if (!(v = get("marker-start")).empty())
    st.MarkerStart = v == "none" ? std::string() : v;
  if (!(v = get("marker-mid")).empty())
    st.MarkerMid = v == "none" ? std::string() : v;
  if (!(v = get("marker-end")).empty())
    st.MarkerEnd = v == "none" ? std::string() : v;
  if (!(v = GetAttr(node, "space")).empty()) {
    if (v == "preserve")
      st.PreserveSpace = true;
    else if (v == "default")
      st.PreserveSpace = false;
  }
  if (!(v = get("mix-blend-mode")).empty()) {
    int32_t k = KeywordIndex(v,
                             {"normal", "multiply", "screen", "overlay", "darken", "lighten", "color-dodge",
                              "color-burn", "hard-light", "soft-light", "difference", "exclusion", "hue", "saturation",
                              "color", "luminosity"},
                             0);
    st.BlendMode = static_cast<uint8_t>(k);
  }
}

// ---------------------------------------------------------------------------
// Style sheets and values

std::string TVantrelSvgRendererBase::GetAttr(const TDOMElement& node, std::string_view name) const
{
  if (FAnimations) {
    std::string v;
    if (FAnimations->GetAnimatedValue(&node, name, v))
      return v;
  }
  return node.GetAttribute(name);
}

std::string TVantrelSvgRendererBase::GetSvgTextContent(const TDOMNode& node)
{
  std::string out;
  for (const TDOMNode* child = node.FirstChild; child; child = child->NextSibling) {
    if (child->NodeType == TDOMNode::ntText) {
      if (!TrimAscii(child->NodeValue).empty())
        out += child->NodeValue;
    } else if (child->NodeType == TDOMNode::ntElement) {
      const auto& tag = static_cast<const TDOMElement*>(child)->TagName;
      if (tag != "desc" && tag != "title" && tag != "metadata")
        out += GetSvgTextContent(*child);
    }
  }
  return out;
}

void TVantrelSvgRendererBase::ScanDocument(const TDOMNode& node)
{
  // Iterative walk: the reader limits nesting, but hostile input is never
  // allowed to decide the depth of the stack here.
  std::vector<const TDOMNode*> stack{&node};
  while (!stack.empty()) {
    const TDOMNode* n = stack.back();
    stack.pop_back();
    if (n->NodeType != TDOMNode::ntElement)
      continue;
    if (auto* el = dynamic_cast<const TDOMElement*>(n)) {
      std::string id = GetAttr(*el, "id");
      if (!id.empty())
        IdMap[id] = el;
      const std::string& tag = el->TagName;
      if (tag == "style" && n != &node) {
        std::string sheet = GetSvgTextContent(*el);
        if (!sheet.empty())
          ParseStyleSheet(sheet);
      } else if (tag == "lineargradient" || tag == "radialgradient") {
        ReadGradientElement(*el, tag == "radialgradient");
      } else if (tag == "animate" || tag == "animatetransform" || tag == "set") {
        const TDOMNode* parent = el->ParentNode;
        AddAnimation(*el,
                     parent && parent->NodeType == TDOMNode::ntElement ? static_cast<const TDOMElement*>(parent)
                                                                        : nullptr,
                     tag == "animate" ? 0 : tag == "set" ? 2 : 1);
      }
    }
    // Children in document order: push them reversed.
    for (const TDOMNode* child = n->LastChild; child; child = child->PreviousSibling)
      stack.push_back(child);
  }
}

void TVantrelSvgRendererBase::ParseStyleSheet(std::string_view text)
{
  ParseRules(text, true);
}

bool TVantrelSvgRendererBase::MediaMatches(std::string_view prelude) const
{
  // Only the colour-scheme feature is evaluated; every other query is
  // treated as not matching.
  std::string q;
  for (char c : prelude)
    if (static_cast<uint8_t>(c) > 32)
      q += LowerAscii(c);
  for (std::string_view lead : {"", "screenand", "alland", "onlyscreenand"}) {
    if (q == std::string(lead) + "(prefers-color-scheme:dark)")
      return DarkTheme;
    if (q == std::string(lead) + "(prefers-color-scheme:light)")
      return !DarkTheme;
  }
  return false;
}

void TVantrelSvgRendererBase::ParseRules(std::string_view text, bool evaluateMedia)
{
  const size_t n = text.size();
  size_t p = 0;
  while (p < n) {
    while (p < n && static_cast<uint8_t>(text[p]) <= 32)
      ++p;
    if (p >= n)
      break;
    if (text[p] == '/' && p + 1 < n && text[p + 1] == '*') {
      size_t end = text.find("*/", p + 2);
      p = end == std::string_view::npos ? n : end + 2;
      continue;
    }
    const size_t brace = text.find('{', p);
    if (brace == std::string_view::npos)
      break;
    if (text[p] == '@') {
      size_t semi = text.find(';', p);
      if (semi != std::string_view::npos && semi < brace) {
        p = semi + 1;
        continue;
      }
      int depth = 0;
      size_t close = n;
      for (size_t q = brace; q < n; ++q) {
        if (text[q] == '{')
          ++depth;
        else if (text[q] == '}' && --depth == 0) {
          close = q;
          break;
        }
      }
      std::string_view head = text.substr(p, brace - p);
      if (evaluateMedia && head.size() >= 6 && SameTextAscii(head.substr(0, 6), "@media") &&
          MediaMatches(head.substr(6)))
        ParseRules(text.substr(brace + 1, close - std::min(close, brace + 1)), false);
      p = close >= n ? n : close + 1;
      continue;
    }
    const size_t close = text.find('}', brace + 1);
    if (close == std::string_view::npos)
      break;
    const std::string body = TrimAscii(RemoveImportant(text.substr(brace + 1, close - brace - 1)));
    const std::string selectors = TrimAscii(text.substr(p, brace - p));
    p = close + 1;
    if (body.empty())
      continue;
    std::vector<std::string> list;
    SplitQuoted(selectors, list, ",", "", "\"");
    for (const std::string& s : list) {
      std::string sel = TrimAscii(s);
      if (!sel.empty())
        AddSelectorRule(sel, body);
    }
  }
}

void TVantrelSvgRendererBase::AddSelectorRule(std::string_view selector, const std::string& body)
{
  if (selector.find_first_of(":[") != std::string_view::npos)
    return;
  size_t space = selector.rfind(' ');
  std::string_view part = space == std::string_view::npos ? selector : selector.substr(space + 1);
  if (part.empty())
    return;
  std::string key;
  auto isLetter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
  if (part[0] == '#' && part.size() > 1)
    key = std::string(part);
  else if (part[0] == '.' && part.size() > 1)
    key = LowerAscii(part.substr(1));
  else if (part.find('.', 1) != std::string_view::npos || isLetter(part[0]))
    key = "@" + LowerAscii(part);
  else
    return;
  auto [it, added] = StyleRules.try_emplace(key, body);
  if (!added)
    it->second += ";" + body;
}

std::string TVantrelSvgRendererBase::CollectStyle(const TDOMElement& node) const
{
  std::string out;
  auto append = [&out](std::string_view text) {
    if (!out.empty())
      out += ';';
    out += text;
  };
  if (!StyleRules.empty()) {
    auto add = [&](const std::string& key) {
      auto it = StyleRules.find(key);
      if (it != StyleRules.end())
        append(it->second);
    };
    add("@" + node.TagName);
    const std::string classes = GetAttr(node, "class");
    size_t i = 0;
    while (i < classes.size()) {
      size_t end = classes.find(' ', i);
      if (end == std::string::npos)
        end = classes.size();
      if (end > i) {
        std::string word = LowerAscii(std::string_view(classes).substr(i, end - i));
        add(word);
        add("@" + node.TagName + "." + word);
      }
      i = end + 1;
    }
    const std::string id = GetAttr(node, "id");
    if (!id.empty())
      add("#" + id);
  }
  const std::string style = GetAttr(node, "style");
  if (!style.empty())
    append(style);
  return out;
}

namespace {

// Calls f(name, value) for each "name: value" piece of a declaration text.
template <typename F> void ForEachDeclaration(std::string_view text, F f)
{
  size_t i = 0;
  while (i <= text.size()) {
    size_t end = text.find(';', i);
    if (end == std::string_view::npos)
      end = text.size();
    std::string piece = TrimAscii(text.substr(i, end - i));
    size_t colon = piece.find(':');
    if (colon != std::string::npos)
      f(TrimAscii(std::string_view(piece).substr(0, colon)), TrimAscii(std::string_view(piece).substr(colon + 1)));
    i = end + 1;
  }
}

} // namespace

void TVantrelSvgRendererBase::ParseDeclarationList(std::unordered_map<std::string, std::string>& map,
                                                   std::string_view text)
{
  ForEachDeclaration(text,
                     [&map](const std::string& name, std::string value) { map[LowerAscii(name)] = std::move(value); });
}

std::string TVantrelSvgRendererBase::FindDeclaration(std::string_view text, std::string_view name)
{
  std::string found;
  ForEachDeclaration(text, [&](const std::string& n, std::string value) {
    if (SameTextAscii(n, name))
      found = std::move(value);
  });
  return found;
}

std::string TVantrelSvgRendererBase::LookupDeclaration(const std::unordered_map<std::string, std::string>& map,
                                                       const std::string& name)
{
  auto it = map.find(name);
  return it == map.end() ? std::string() : it->second;
}

bool TVantrelSvgRendererBase::ParseSvgColor(std::string_view input, TVantrelWebColor& colour)
{
  std::string text = TrimAscii(input);
  if (text.empty() || text == "none")
    return false;
  while (LowerAscii(std::string_view(text).substr(0, 4)) == "var(") {
    int depth = 1;
    size_t i = 4, comma = std::string::npos;
    for (; i < text.size(); ++i) {
      if (text[i] == '(')
        ++depth;
      else if (text[i] == ')' && --depth == 0)
        break;
      else if (text[i] == ',' && depth == 1) {
        comma = i;
        break;
      }
    }
    if (comma == std::string::npos)
      return false;
    std::string fallback = TrimAscii(std::string_view(text).substr(comma + 1));
    if (!fallback.empty() && fallback.back() == ')') {
      fallback.pop_back();
      fallback = TrimAscii(fallback);
    }
    text = std::move(fallback);
  }
  if (text == "none")
    return false;
  const std::string lower = LowerAscii(text);
  if (lower.rfind("rgb(", 0) == 0 || lower.rfind("rgba(", 0) == 0) {
    size_t i = text.find('(') + 1;
    double comp[4] = {0, 0, 0, 0};
    bool alphaPercent = false;
    int count = 0;
    while (count < 4) {
      while (i < text.size() && (text[i] == '\t' || text[i] == ' ' || text[i] == ',' || text[i] == '/'))
        ++i;
      if (i >= text.size() || text[i] == ')')
        break;
      size_t start = i;
      while (i < text.size() && (text[i] == '-' || text[i] == '.' || IsDigit(text[i])))
        ++i;
      if (i == start)
        break;
      double v = ParseSvgNumber(std::string_view(text).substr(start, i - start));
      if (i < text.size() && text[i] == '%') {
        if (count < 3)
          v = v * 255 / 100;
        else
          alphaPercent = true;
        ++i;
      }
      comp[count++] = v;
    }
    if (count < 3)
      return false;
    auto channel = [](double v) { return static_cast<uint8_t>(std::clamp(std::nearbyint(v), 0.0, 255.0)); };
    uint8_t alpha = 255;
    if (count == 4)
      alpha = channel(alphaPercent ? comp[3] * 255 / 100 : comp[3] * 255);
    colour = TVantrelWebColor::Create(channel(comp[0]), channel(comp[1]), channel(comp[2]), alpha);
    return true;
  }
  return TVantrelWebColor::TryParse(text, colour);
}

std::string TVantrelSvgRendererBase::ExtractUrlId(std::string_view text)
{
  size_t hash = text.find('#');
  if (hash == std::string_view::npos)
    return {};
  std::string_view rest = text.substr(hash + 1);
  size_t close = rest.find(')');
  std::string id = TrimAscii(rest.substr(0, close));
  if (!id.empty() && id.front() == '\'')
    id.erase(0, 1);
  if (!id.empty() && id.back() == '\'')
    id.pop_back();
  return id;
}

// ---------------------------------------------------------------------------
// Recognition

bool IsSvgText(std::string_view text)
{
  text = WithoutUtf8Bom(text);
  const size_t n = text.size();
  if (n < 4)
    return false;
  size_t p = 0;
  while (p < n) {
    while (p < n && static_cast<uint8_t>(text[p]) < 33)
      ++p;
    if (p >= n)
      break;
    if (n - p >= 4 && text[p] == '<' && (text[p + 1] | 0x20) == 's' && (text[p + 2] | 0x20) == 'v' &&
        (text[p + 3] | 0x20) == 'g')
      return true;
    if (n - p < 2 || text[p] != '<')
      return false;
    if (text[p + 1] == '?') {
      size_t e = text.find("?>", p + 2);
      p = e == std::string_view::npos ? n : e + 2;
    } else if (text.substr(p, 4) == "<!--") {
      size_t e = text.find("-->", p + 4);
      p = e == std::string_view::npos ? n : e + 3;
    } else if (text[p + 1] == '!') {
      int depth = 0;
      size_t q = p + 1;
      bool done = false;
      while (q < n && !done) {
        char c = text[q];
        if (c == '"' || c == '\'') {
          size_t e = text.find(c, q + 1);
          q = e == std::string_view::npos ? n : e + 1;
        } else if (text.substr(q, 4) == "<!--") {
          size_t e = text.find("-->", q + 4);
          q = e == std::string_view::npos ? n : e + 3;
        } else {
          if (c == '[')
            ++depth;
          else if (c == ']' && depth > 0)
            --depth;
          else if (c == '>' && depth == 0)
            done = true;
          ++q;
        }
      }
      p = q;
    } else {
      return false;
    }
  }
  return false;
}

bool IsSvgData(const void* buffer, int32_t size)
{
  if (!buffer || size <= 0)
    return false;
  return IsSvgText(std::string_view(static_cast<const char*>(buffer), size_t(size)));
}

// ---------------------------------------------------------------------------
// Loading

void TVantrelSvgRendererBase::ExpandEntities(std::string& text, size_t doctypeStart, size_t doctypeEnd)
{
  const size_t open = text.find('[', doctypeStart);
  if (open == std::string::npos || open >= doctypeEnd)
    return;
  const size_t close = text.find(']', open + 1);
  if (close == std::string::npos || close >= doctypeEnd)
    return;
  const std::string_view subset = std::string_view(text).substr(open + 1, close - open - 1);
  struct Entity {
    std::string Name, Value;
  };
  std::vector<Entity> entities;
  std::unordered_map<std::string, size_t> byName; // the first declaration of a name counts
  size_t p = 0;
  while ((p = subset.find("<!ENTITY", p)) != std::string_view::npos) {
    p += 8;
    while (p < subset.size() && static_cast<uint8_t>(subset[p]) < 33)
      ++p;
    size_t nameStart = p;
    while (p < subset.size() && static_cast<uint8_t>(subset[p]) >= 33 && subset[p] != '"' && subset[p] != '\'')
      ++p;
    std::string name(subset.substr(nameStart, p - nameStart));
    while (p < subset.size() && static_cast<uint8_t>(subset[p]) < 33)
      ++p;
    if (p >= subset.size() || (subset[p] != '"' && subset[p] != '\''))
      continue; // external or parameter entity
    const char quote = subset[p];
    size_t end = subset.find(quote, p + 1);
    if (end == std::string_view::npos)
      end = subset.size();
    std::string value(subset.substr(p + 1, end - p - 1));
    p = end;
    if (!name.empty()) {
      byName.try_emplace(name, entities.size());
      entities.push_back({std::move(name), std::move(value)});
    }
  }
  if (entities.empty())
    return;
  // One pass with an explicit stack: a reference to entity k expands to its
  // value, in which only entities declared after k are expanded again (the
  // result of replacing each entity in turn over the whole text).
  struct Frame {
    std::string_view Text;
    size_t Pos;
    size_t MinIndex;
  };
  const std::string tail = text.substr(doctypeEnd + 1 <= text.size() ? doctypeEnd + 1 : text.size());
  std::string out;
  out.reserve(tail.size());
  std::vector<Frame> stack{{tail, 0, 0}};
  int64_t budget = static_cast<int64_t>(EntityBudget);
  bool spent = false;
  while (!stack.empty()) {
    Frame& f = stack.back();
    if (f.Pos >= f.Text.size()) {
      stack.pop_back();
      continue;
    }
    size_t amp = spent ? std::string_view::npos : f.Text.find('&', f.Pos);
    if (amp == std::string_view::npos) {
      out.append(f.Text.substr(f.Pos));
      f.Pos = f.Text.size();
      continue;
    }
    out.append(f.Text.substr(f.Pos, amp - f.Pos));
    size_t semi = f.Text.find(';', amp + 1);
    auto it = semi == std::string_view::npos ? byName.end()
                                             : byName.find(std::string(f.Text.substr(amp + 1, semi - amp - 1)));
    if (it == byName.end() || it->second < f.MinIndex) {
      out += '&';
      f.Pos = amp + 1;
      continue;
    }
    const Entity& e = entities[it->second];
    budget -= static_cast<int64_t>(e.Value.size());
    if (budget < 0) {
      spent = true; // the rest stays as written
      out += '&';
      f.Pos = amp + 1;
      continue;
    }
    f.Pos = semi + 1;
    stack.push_back({e.Value, 0, it->second + 1});
  }
  text.replace(doctypeEnd + 1 <= text.size() ? doctypeEnd + 1 : text.size(), std::string::npos, out);
}

void TVantrelSvgRendererBase::Clear()
{
  FreeImages();
  IdMap.clear();
  StyleRules.clear();
  ClearPaintServers();
  FAnimations.reset();
  FAnimationTime = 0;
  FAnimationDirty = FPaintServersAnimated = false;
  FRoot = nullptr;
  FDocument.reset();
}

bool TVantrelSvgRendererBase::LoadFromBuffer(const void* data, int32_t size, float& width, float& height)
{
  width = height = 0;
  if (!data || size <= 0)
    return false;
  return LoadFromText(std::string(static_cast<const char*>(data), static_cast<size_t>(size)), width, height);
}

bool TVantrelSvgRendererBase::LoadFromText(const std::string& input, float& width, float& height)
{
  width = height = 0;
  if (input.empty())
    return false;
  Clear();
  std::string text = input;
  const size_t doctype = text.find("<!DOCTYPE");
  if (doctype != std::string::npos) {
    size_t q = doctype + 9, end = text.size();
    while (q < text.size()) {
      if (text[q] == '[') {
        size_t e = text.find(']', q + 1);
        if (e == std::string::npos) {
          q = text.size();
          break;
        }
        q = e + 1;
      } else if (text[q] == '>') {
        end = q;
        break;
      } else {
        ++q;
      }
    }
    ExpandEntities(text, doctype, end);
    text.erase(doctype, end == text.size() ? std::string::npos : end - doctype + 1);
  }
  try {
    FDocument = ParseXml(text);
  } catch (...) {
    FDocument.reset();
  }
  if (!FDocument || !FDocument->DocumentElement) {
    FDocument.reset();
    return false;
  }
  FRoot = FDocument->DocumentElement.get();
  ParseViewBox(FRoot->GetAttribute("viewBox"), FViewBox[0], FViewBox[1], FViewBox[2], FViewBox[3]);
  auto size = [this](const char* name) {
    std::string t = TrimAscii(FRoot->GetAttribute(name));
    return t.empty() || t.back() == '%' ? 0.0f : ParseSvgLength(t);
  };
  float w = size("width"), h = size("height");
  FHasSize = w > 0 && h > 0;
  FOverflowNotHidden = LowerAscii(TrimAscii(FRoot->GetAttribute("overflow"))) != "hidden";
  float& vw = FViewBox[2];
  float& vh = FViewBox[3];
  if (w <= 0 && h > 0 && vw > 0 && vh > 0)
    w = vw * h / vh;
  if (h <= 0 && w > 0 && vw > 0 && vh > 0)
    h = vh * w / vw;
  if (w <= 0 && vw > 0)
    w = vw;
  if (h <= 0 && vh > 0)
    h = vh;
  if (w <= 0 && h > 0)
    w = h;
  if (h <= 0 && w > 0)
    h = w;
  if (!(w > 0))
    w = 300;
  if (!(h > 0))
    h = 150;
  if (!(vw > 0))
    vw = w;
  if (!(vh > 0))
    vh = h;
  width = w;
  height = h;
  FRootState = TVantrelSvgState{};
  FLanguage = "en";
  ScanDocument(*FRoot);
  PrepareAnimations();
  FBaseState = FRootState;
  ComputeState(FRootState, *FRoot, FBaseState);
  return true;
}

void TVantrelSvgRendererBase::SetCurrentColor(const TVantrelWebColor& color)
{
  if (TVantrelWebColor::Equals(color, FBaseState.Color))
    return;
  FBaseState.Color = color;
  if (FRoot)
    ComputeState(FRootState, *FRoot, FBaseState);
}

std::string TVantrelSvgRendererBase::GetAttr(const TDOMElement* node, std::string_view name,
                                             std::string_view fallback) const
{
  if (!node)
    return std::string(fallback);
  std::string v = GetAttr(*node, name);
  return v.empty() ? std::string(fallback) : v;
}

float TVantrelSvgRendererBase::NormalizedDiagonal() const
{
  return std::sqrt((FViewportWidth * FViewportWidth + FViewportHeight * FViewportHeight) / 2);
}

bool TVantrelSvgRendererBase::MatchesSystemLanguage(std::string_view text) const
{
  size_t i = 0;
  while (i < text.size()) {
    size_t end = text.find_first_of(" ,", i);
    if (end == std::string_view::npos)
      end = text.size();
    if (end > i) {
      std::string token = LowerAscii(text.substr(i, end - i));
      if (token == FLanguage || (token.size() < FLanguage.size() && FLanguage.rfind(token + "-", 0) == 0))
        return true;
    }
    i = end + 1;
  }
  return false;
}

// ---------------------------------------------------------------------------
// Element rendering

void TVantrelSvgRendererBase::DrawImage(const std::string&, float, float, float, float) {}

void TVantrelSvgRendererBase::RenderDocument()
{
  if (!FRoot)
    return;
  ApplyAnimatedValues();
  if (!FKeepBudget)
    FElementBudget = ElementBudgetPerRender;
  FClipBudget = ElementBudgetPerRender;
  FViewportWidth = FViewBox[2];
  FViewportHeight = FViewBox[3];
  RenderChildren(*FRoot, FRootState);
}

void TVantrelSvgRendererBase::ApplyElementTransform(const TDOMElement& node)
{
  TVantrelMatrix m;
  if (GetElementTransform(node, m))
    ApplyTransform(m);
}

bool TVantrelSvgRendererBase::BeginOpacityGroup(const TVantrelSvgState& state)
{
  if (state.Opacity >= 1)
    return false;
  PushOpacity(state.Opacity);
  return true;
}

void TVantrelSvgRendererBase::RenderChildren(const TDOMElement& node, const TVantrelSvgState& parentState)
{
  for (const TDOMNode* c = node.FirstChild; c; c = c->NextSibling) {
    if (c->NodeType != TDOMNode::ntElement)
      continue;
    const auto& child = static_cast<const TDOMElement&>(*c);
    TVantrelSvgState st;
    ComputeState(st, child, parentState);
    RenderElement(child, st);
  }
}

void TVantrelSvgRendererBase::RenderElement(const TDOMElement& node, const TVantrelSvgState& state)
{
  std::string display = GetAttr(node, "display");
  if (display.empty())
    display = FindDeclaration(GetAttr(node, "style"), "display");
  if (display.empty())
    display = FindDeclaration(CollectStyle(node), "display");
  if (display == "none")
    return;
  if (FUseDepth > 1 || FMarkerDepth > 1 || FCountEveryElement) {
    if (FElementBudget <= 0)
      return;
    --FElementBudget;
  }
  const std::string& name = node.TagName;
  if (name == "symbol")
    return;
  if (state.Hidden && name != "g" && name != "a" && name != "svg" && name != "use" && name != "switch" &&
      name != "text")
    return;
  if (name == "g" || name == "a") {
    bool mask, group;
    OpenFrame(node, state, mask, group);
    RenderChildren(node, state);
    CloseFrame(mask, group);
  } else if (name == "svg")
    RenderNestedSvg(node, state);
  else if (name == "rect")
    RenderRect(node, state);
  else if (name == "circle")
    RenderCircle(node, state);
  else if (name == "ellipse")
    RenderEllipse(node, state);
  else if (name == "line")
    RenderLine(node, state);
  else if (name == "path")
    RenderPath(node, state);
  else if (name == "polyline")
    RenderPoly(node, state, false);
  else if (name == "polygon")
    RenderPoly(node, state, true);
  else if (name == "text")
    RenderTextElement(node, state);
  else if (name == "image")
    RenderImage(node, state);
  else if (name == "use")
    RenderUse(node, state);
  else if (name == "switch")
    RenderSwitch(node, state);
  else if (name == "defs")
    CollectDefsGradients(node);
  else if (name == "lineargradient" || name == "radialgradient")
    ReadGradientElement(node, name == "radialgradient");
}

void TVantrelSvgRendererBase::ApplyViewBox(float vx, float vy, float vw, float vh, float w, float h)
{
  if (!(vw > 0.0001f && vh > 0.0001f && w > 0.0001f && h > 0.0001f))
    return;
  TVantrelMatrix t;
  const float sx = w / vw, sy = h / vh;
  if (std::fabs(sx - 1) > 0.0001f || std::fabs(sy - 1) > 0.0001f) {
    TVantrelMatrix::Scaling(t, sx, sy);
    ApplyTransform(t);
  }
  if (std::fabs(vx) > 0.0001f || std::fabs(vy) > 0.0001f) {
    TVantrelMatrix::Translation(t, -vx, -vy);
    ApplyTransform(t);
  }
}

void TVantrelSvgRendererBase::RenderUse(const TDOMElement& node, const TVantrelSvgState& state)
{
  if (IdMap.empty() || FUseDepth >= MaxUseDepth)
    return;
  const std::string href = GetHref(node);
  if (href.empty() || href[0] != '#')
    return;
  auto it = IdMap.find(href.substr(1));
  if (it == IdMap.end())
    return;
  const TDOMElement& target = *it->second;
  for (const TDOMNode* a = &node; a; a = a->ParentNode)
    if (a == &target)
      return;
  const float x = ParseSvgLengthRef(GetAttr(&node, "x", "0"), FViewportWidth);
  const float y = ParseSvgLengthRef(GetAttr(&node, "y", "0"), FViewportHeight);
  bool mask, group;
  OpenFrame(node, state, mask, group);
  if (std::fabs(x) > 0.0001f || std::fabs(y) > 0.0001f) {
    TVantrelMatrix t;
    TVantrelMatrix::Translation(t, x, y);
    ApplyTransform(t);
  }
  TVantrelSvgState targetState;
  ComputeState(targetState, target, state);
  ++FUseDepth;
  if (target.TagName != "symbol")
    RenderElement(target, targetState);
  else {
    const float w = ParseSvgLengthRef(GetAttr(&node, "width", "0"), FViewportWidth);
    const float h = ParseSvgLengthRef(GetAttr(&node, "height", "0"), FViewportHeight);
    float vx, vy, vw, vh;
    ParseViewBox(GetAttr(target, "viewBox"), vx, vy, vw, vh);
    ApplyViewBox(vx, vy, vw, vh, w, h);
    RenderChildren(target, targetState);
  }
  --FUseDepth;
  CloseFrame(mask, group);
}

void TVantrelSvgRendererBase::RenderSwitch(const TDOMElement& node, const TVantrelSvgState& state)
{
  SaveTransform();
  ApplyElementTransform(node);
  ApplyClipPath(node);
  const bool group = BeginOpacityGroup(state);
  const TDOMElement* chosen = nullptr;
  const TDOMElement* fallback = nullptr;
  for (const TDOMNode* c = node.FirstChild; c; c = c->NextSibling) {
    if (c->NodeType != TDOMNode::ntElement)
      continue;
    const auto& child = static_cast<const TDOMElement&>(*c);
    const std::string lang = GetAttr(child, "systemLanguage");
    if (!lang.empty()) {
      if (MatchesSystemLanguage(lang)) {
        chosen = &child;
        break;
      }
    } else if (!fallback && GetAttr(child, "requiredFeatures").empty() &&
               GetAttr(child, "requiredExtensions").empty()) {
      fallback = &child;
    }
  }
  if (!chosen)
    chosen = fallback;
  if (chosen) {
    TVantrelSvgState st;
    ComputeState(st, *chosen, state);
    RenderElement(*chosen, st);
  }
  if (group)
    PopOpacity();
  RestoreTransform();
}

void TVantrelSvgRendererBase::RenderNestedSvg(const TDOMElement& node, const TVantrelSvgState& state)
{
  const float x = ParseSvgLengthRef(GetAttr(&node, "x", "0"), FViewportWidth);
  const float y = ParseSvgLengthRef(GetAttr(&node, "y", "0"), FViewportHeight);
  const float w = ParseSvgLengthRef(GetAttr(&node, "width", "0"), FViewportWidth);
  const float h = ParseSvgLengthRef(GetAttr(&node, "height", "0"), FViewportHeight);
  float vx, vy, vw, vh;
  ParseViewBox(GetAttr(node, "viewBox"), vx, vy, vw, vh);
  std::string overflow = LowerAscii(TrimAscii(GetAttr(node, "overflow")));
  if (overflow.empty())
    overflow = LowerAscii(TrimAscii(FindDeclaration(CollectStyle(node), "overflow")));
  const bool clip = overflow != "visible" && w > 0 && h > 0;
  SaveTransform();
  ApplyElementTransform(node);
  ApplyClipPath(node);
  const bool group = BeginOpacityGroup(state);
  TVantrelMatrix t;
  if (std::fabs(x) > 0.0001f || std::fabs(y) > 0.0001f) {
    TVantrelMatrix::Translation(t, x, y);
    ApplyTransform(t);
  }
  if (clip) {
    MoveTo(0, 0);
    LineTo(w, 0);
    LineTo(w, h);
    LineTo(0, h);
    ClosePath();
    ClipToPath(false);
  }
  ApplyViewBox(vx, vy, vw, vh, w, h);
  const float savedW = FViewportWidth, savedH = FViewportHeight;
  if (vw > 0.0001f && vh > 0.0001f) {
    FViewportWidth = vw;
    FViewportHeight = vh;
  } else if (w > 0.0001f && h > 0.0001f) {
    FViewportWidth = w;
    FViewportHeight = h;
  }
  RenderChildren(node, state);
  FViewportWidth = savedW;
  FViewportHeight = savedH;
  if (group)
    PopOpacity();
  RestoreTransform();
}

void TVantrelSvgRendererBase::OpenFrame(const TDOMElement& node, const TVantrelSvgState& state, bool& mask, bool& group)
{
  SaveTransform();
  ApplyElementTransform(node);
  ApplyClipPath(node);
  mask = ApplyMask(node);
  group = BeginOpacityGroup(state);
}

void TVantrelSvgRendererBase::CloseFrame(bool mask, bool group)
{
  if (group)
    PopOpacity();
  if (mask)
    PopMask();
  RestoreTransform();
}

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
  if (!(w > 0 && h > 0))
    return;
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
  rx = std::min(rx, w / 2);
  ry = std::min(ry, h / 2);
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
// Paint servers

namespace {

const TDOMElement* ElementFrom(const TDOMNode* n)
{
  while (n && n->NodeType != TDOMNode::ntElement)
    n = n->NextSibling;
  return static_cast<const TDOMElement*>(n);
}

const TDOMElement* FirstElementChild(const TDOMNode& node)
{
  return ElementFrom(node.FirstChild);
}

const TDOMElement* NextElementSibling(const TDOMElement& node)
{
  return ElementFrom(node.NextSibling);
}

bool IsIdentityWithin(const TVantrelMatrix& m, float eps)
{
  return std::fabs(m.a - 1) < eps && std::fabs(m.b) < eps && std::fabs(m.c) < eps && std::fabs(m.d - 1) < eps &&
         std::fabs(m.e) < eps && std::fabs(m.f) < eps;
}

} // namespace

void TVantrelSvgRendererBase::ReadGradientElement(const TDOMElement& node, bool isRadial)
{
  const std::string id = node.GetAttribute("id");
  if (id.empty() || FGradients.count(id))
    return;
  auto g = std::make_unique<TVantrelSvgGradient>();
  g->Id = id;
  g->IsRadial = isRadial;
  const std::string units = GetAttr(node, "gradientUnits");
  g->HasUnits = !units.empty();
  g->UserSpaceOnUse = LowerAscii(units) == "userspaceonuse";
  const std::string href = GetHref(node);
  if (!href.empty() && href[0] == '#')
    g->Href = href.substr(1);
  g->TransformText = GetAttr(node, "gradientTransform");
  g->HasTransform = !g->TransformText.empty();
  const std::string spread = LowerAscii(GetAttr(node, "spreadMethod"));
  g->HasSpread = !spread.empty();
  g->Spread = spread == "repeat" ? 1 : spread == "reflect" ? 2 : 0;
  auto coord = [&](const char* name, float& field) {
    const std::string v = GetAttr(node, name);
    if (v.empty())
      return;
    field = ParseSvgLength(v);
    g->HasGeometry = true;
  };
  if (isRadial) {
    coord("cx", g->Cx);
    coord("cy", g->Cy);
    coord("r", g->R);
  } else {
    coord("x1", g->X1);
    coord("y1", g->Y1);
    coord("x2", g->X2);
    coord("y2", g->Y2);
  }
  for (const TDOMElement* e = FirstElementChild(node); e; e = NextElementSibling(*e)) {
    const TDOMElement& stop = *e;
    if (stop.TagName != "stop")
      continue;
    TVantrelSvgGradientStop s;
    const float offset = ParseSvgLength(GetAttr(&stop, "offset", "0"));
    s.Offset = std::isnan(offset) ? 0 : std::clamp(offset, 0.0f, 1.0f);
    const std::string style = GetAttr(stop, "style");
    std::string colour = GetAttr(stop, "stop-color");
    if (colour.empty())
      colour = FindDeclaration(style, "stop-color");
    if (colour.empty())
      colour = "black";
    if (!ParseSvgColor(colour, s.Color))
      s.Color = TVantrelWebColor::Black();
    std::string opacity = GetAttr(stop, "stop-opacity");
    if (opacity.empty())
      opacity = FindDeclaration(style, "stop-opacity");
    float o = 1;
    if (!opacity.empty()) {
      o = ParseSvgLength(opacity);
      o = std::isnan(o) ? 0 : std::clamp(o, 0.0f, 1.0f);
    }
    s.Color.a = static_cast<uint8_t>(std::clamp(std::nearbyint(s.Color.a * double(o)), 0.0, 255.0));
    g->Stops.push_back(s);
  }
  FGradients.emplace(id, std::move(g));
}

bool TVantrelSvgRendererBase::FindGradient(const std::string& id, TVantrelSvgGradient*& gradient)
{
  gradient = nullptr;
  auto it = FGradients.find(id);
  if (it == FGradients.end()) {
    auto el = IdMap.find(id);
    if (el == IdMap.end())
      return false;
    const std::string& tag = el->second->TagName;
    if (tag != "lineargradient" && tag != "radialgradient")
      return false;
    ReadGradientElement(*el->second, tag == "radialgradient");
    it = FGradients.find(id);
    if (it == FGradients.end())
      return false;
  }
  gradient = it->second.get();
  return true;
}

TVantrelSvgGradient* TVantrelSvgRendererBase::ResolveGradient(const std::string& id)
{
  TVantrelSvgGradient* g = nullptr;
  if (id.empty() || !FindGradient(id, g))
    return nullptr;
  const TVantrelSvgGradient* cur = g;
  for (int32_t step = 0; step < MaxHrefChain && !cur->Href.empty(); ++step) {
    TVantrelSvgGradient* p = nullptr;
    if (!FindGradient(cur->Href, p))
      break;
    if (!g->HasUnits) {
      g->UserSpaceOnUse = p->UserSpaceOnUse;
      g->HasUnits = p->HasUnits;
    }
    if (!g->HasGeometry) {
      g->X1 = p->X1, g->Y1 = p->Y1, g->X2 = p->X2, g->Y2 = p->Y2;
      g->Cx = p->Cx, g->Cy = p->Cy, g->R = p->R;
      g->HasGeometry = p->HasGeometry;
    }
    if (!g->HasTransform) {
      g->TransformText = p->TransformText;
      g->HasTransform = p->HasTransform;
    }
    if (!g->HasSpread) {
      g->Spread = p->Spread;
      g->HasSpread = p->HasSpread;
    }
    if (g->Stops.empty() && !p->Stops.empty())
      g->Stops = p->Stops;
    if (g->HasUnits && g->HasGeometry && g->HasTransform && g->HasSpread && !g->Stops.empty())
      break;
    cur = p;
  }
  return g->Stops.empty() ? nullptr : g;
}

bool TVantrelSvgRendererBase::IsPatternRef(const std::string& id) const
{
  if (id.empty())
    return false;
  auto it = IdMap.find(id);
  return it != IdMap.end() && it->second->TagName == "pattern";
}

const TDOMElement* TVantrelSvgRendererBase::FindImageElement(const TDOMElement* node, int32_t depth)
{
  if (!node || depth >= 10)
    return nullptr;
  if (depth == 0)
    FImageSearchBudget = 10000;
  if (FImageSearchBudget <= 0)
    return nullptr;
  --FImageSearchBudget;
  if (node->TagName == "image")
    return node;
  if (node->TagName == "use") {
    const std::string href = GetHref(*node);
    if (href.empty() || href[0] != '#')
      return nullptr;
    auto it = IdMap.find(href.substr(1));
    return it == IdMap.end() ? nullptr : FindImageElement(it->second, depth + 1);
  }
  for (const TDOMNode* c = node->FirstChild; c; c = c->NextSibling)
    if (c->NodeType == TDOMNode::ntElement)
      if (const TDOMElement* found = FindImageElement(static_cast<const TDOMElement*>(c), depth + 1))
        return found;
  return nullptr;
}

bool TVantrelSvgRendererBase::GetPatternInfo(const std::string& id, TVantrelSvgPatternInfo& info)
{
  const TVantrelMatrix keep = info.Transform;
  info = TVantrelSvgPatternInfo{};
  info.Transform = keep;
  if (auto it = FPatterns.find(id); it != FPatterns.end()) {
    info = it->second;
    return info.Valid();
  }
  auto el = IdMap.find(id);
  if (id.empty() || el == IdMap.end() || el->second->TagName != "pattern")
    return false;
  std::vector<const TDOMElement*> chain{el->second};
  while (chain.size() < MaxHrefChain) {
    const std::string href = GetHref(*chain.back());
    if (href.empty() || href[0] != '#')
      break;
    auto next = IdMap.find(href.substr(1));
    if (next == IdMap.end() || next->second->TagName != "pattern")
      break;
    chain.push_back(next->second);
  }
  for (auto p = chain.rbegin(); p != chain.rend(); ++p) {
    const TDOMElement& e = **p;
    std::string v;
    if (!(v = GetAttr(e, "x")).empty())
      info.X = ParseSvgLength(v);
    if (!(v = GetAttr(e, "y")).empty())
      info.Y = ParseSvgLength(v);
    if (!(v = GetAttr(e, "width")).empty())
      info.Width = ParseSvgLength(v);
    if (!(v = GetAttr(e, "height")).empty())
      info.Height = ParseSvgLength(v);
    if (!(v = GetAttr(e, "viewBox")).empty()) {
      ParseViewBox(v, info.ViewBoxX, info.ViewBoxY, info.ViewBoxWidth, info.ViewBoxHeight);
      info.HasViewBox = info.ViewBoxWidth > 0 && info.ViewBoxHeight > 0;
    }
    if (!(v = GetAttr(e, "patternUnits")).empty())
      info.UserSpaceUnits = SameTextAscii(v, "userSpaceOnUse");
    if (!(v = GetAttr(e, "patternContentUnits")).empty())
      info.ContentBoundingBox = SameTextAscii(v, "objectBoundingBox");
    if (!(v = GetAttr(e, "patternTransform")).empty()) {
      info.HasTransform = true;
      TVantrelMatrix::Identity(info.Transform);
      ParseTransform(v, info.Transform);
    }
    for (const TDOMNode* c = e.FirstChild; c; c = c->NextSibling)
      if (c->NodeType == TDOMNode::ntElement) {
        info.ContentNode = &e;
        info.HasContent = true;
        break;
      }
    if (const TDOMElement* image = FindImageElement(&e, 0)) {
      info.ImageHref = GetHref(*image);
      info.ImageX = ParseSvgLengthRef(GetAttr(image, "x", "0"), FViewportWidth);
      info.ImageY = ParseSvgLengthRef(GetAttr(image, "y", "0"), FViewportHeight);
      info.ImageWidth = ParseSvgLengthRef(GetAttr(image, "width", "0"), FViewportWidth);
      info.ImageHeight = ParseSvgLengthRef(GetAttr(image, "height", "0"), FViewportHeight);
    }
  }
  FPatterns[id] = info;
  return info.Valid();
}

void TVantrelSvgRendererBase::CollectDefsGradients(const TDOMElement& node)
{
  for (const TDOMElement* e = FirstElementChild(node); e; e = NextElementSibling(*e)) {
    const TDOMElement& el = *e;
    if (el.TagName == "lineargradient" || el.TagName == "radialgradient")
      ReadGradientElement(el, el.TagName == "radialgradient");
  }
}

void TVantrelSvgRendererBase::ClearPaintServers()
{
  FGradients.clear();
  FPatterns.clear();
}

// ---------------------------------------------------------------------------
// Clipping and masking

void TVantrelSvgRendererBase::AddClipGeometry(const TDOMElement& node, const TVantrelMatrix& m)
{
  // Groups of uses of groups could multiply without end: every element
  // collected counts against the render's outline budget.
  if (FClipBudget <= 0)
    return;
  --FClipBudget;
  const std::string& name = node.TagName;
  const bool identity = IsIdentityWithin(m, 0.0001f);
  const TVantrelMatrix* saved = FPathMatrix;
  struct Restore {
    TVantrelSvgRendererBase& R;
    const TVantrelMatrix* M;
    ~Restore() { R.FPathMatrix = M; }
  } restore{*this, saved};
  FPathMatrix = &m;
  auto len = [&](const char* attr, float ref) { return ParseSvgLengthRef(GetAttr(&node, attr, "0"), ref); };
  if (name == "path") {
    const std::string d = GetAttr(node, "d");
    if (d.empty())
      return;
    if (identity) {
      // Points go out as they are; only the flag is kept.
      FPathMatrix = nullptr;
      const TVantrelSvgPathCmdList cmds = ParsePathData(d);
      for (const auto& c : cmds)
        if ((c.Command | 0x20) == 'm' && !c.Args.empty())
          FGeometryEmitted = true;
      EmitPath(cmds);
    } else {
      EmitPath(ParsePathData(d));
    }
  } else if (name == "rect") {
    const float x = len("x", FViewportWidth), y = len("y", FViewportHeight);
    const float w = len("width", FViewportWidth), h = len("height", FViewportHeight);
    float rx = len("rx", FViewportWidth), ry = len("ry", FViewportHeight);
    if (rx > 0 && ry == 0)
      ry = rx;
    if (ry > 0 && rx == 0)
      rx = ry;
    if (w > 0 && h > 0)
      RectPath(x, y, w, h, rx, ry);
  } else if (name == "circle" || name == "ellipse") {
    const float cx = len("cx", FViewportWidth), cy = len("cy", FViewportHeight);
    float rx, ry;
    if (name == "circle")
      rx = ry = len("r", NormalizedDiagonal());
    else
      rx = len("rx", FViewportWidth), ry = len("ry", FViewportHeight);
    if (!(rx > 0 && ry > 0))
      return;
    EllipsePath(cx, cy, rx, ry);
    PathClose();
  } else if (name == "polygon" || name == "polyline") {
    TVantrelSingleArray p;
    ParseNumberList(p, GetAttr(node, "points"));
    if (p.size() < 4)
      return;
    PathMoveTo(p[0], p[1]);
    for (size_t i = 2; i + 1 < p.size(); i += 2)
      PathLineTo(p[i], p[i + 1]);
    PathClose();
  } else if (name == "g") {
    FPathMatrix = saved;
    for (const TDOMElement* e = FirstElementChild(node); e; e = NextElementSibling(*e)) {
      const TDOMElement& child = *e;
      TVantrelMatrix t;
      if (GetElementTransform(child, t)) {
        TVantrelMatrix r;
        TVantrelMatrix::Multiply(m, r, t);
        AddClipGeometry(child, r);
      } else {
        AddClipGeometry(child, m);
      }
    }
  } else if (name == "use") {
    FPathMatrix = saved;
    const std::string href = GetHref(node);
    if (IdMap.empty() || href.empty() || href[0] != '#' || FClipRefDepth >= MaxClipRefDepth)
      return;
    auto it = IdMap.find(href.substr(1));
    if (it == IdMap.end())
      return;
    ++FClipRefDepth;
    AddClipGeometry(*it->second, m);
    --FClipRefDepth;
  }
}

void TVantrelSvgRendererBase::ApplyClipPath(const TDOMElement& node)
{
  if (IdMap.empty())
    return;
  const std::string value = GetAttr(node, "clip-path");
  if (value.empty())
    return;
  auto it = IdMap.find(ExtractUrlId(value));
  if (it == IdMap.end())
    return;
  FGeometryEmitted = false;
  for (const TDOMElement* e = FirstElementChild(*it->second); e; e = NextElementSibling(*e)) {
    const TDOMElement& child = *e;
    TVantrelMatrix t;
    GetElementTransform(child, t);
    AddClipGeometry(child, t);
  }
  // A clip path without an outline hides the element: the canvas clips to
  // an outline of no area, where it would take an empty path as no clip.
  if (!FGeometryEmitted) {
    MoveTo(0, 0);
    LineTo(0, 0);
    ClosePath();
  }
  ClipToPath(false);
}

bool TVantrelSvgRendererBase::ApplyMask(const TDOMElement& node)
{
  if (IdMap.empty())
    return false;
  std::string value = GetAttr(node, "mask");
  if (value.empty())
    value = FindDeclaration(CollectStyle(node), "mask");
  if (value.empty())
    return false;
  auto it = IdMap.find(ExtractUrlId(value));
  if (it == IdMap.end() || it->second->TagName != "mask")
    return false;
  const TDOMElement& mask = *it->second;
  const TDOMElement* source = nullptr;
  for (const TDOMElement* e = FirstElementChild(mask); e && !source; e = NextElementSibling(*e)) {
    const TDOMElement& child = *e;
    if (child.TagName == "image")
      source = &child;
    else if (child.TagName == "use") {
      const std::string href = GetHref(child);
      if (!href.empty() && href[0] == '#')
        if (auto t = IdMap.find(href.substr(1)); t != IdMap.end() && t->second->TagName == "image")
          source = t->second;
    }
  }
  if (source && !GetHref(*source).empty()) {
    const float x = ParseSvgLengthRef(GetAttr(source, "x", "0"), FViewportWidth);
    const float y = ParseSvgLengthRef(GetAttr(source, "y", "0"), FViewportHeight);
    const float w = ParseSvgLengthRef(GetAttr(source, "width", "0"), FViewportWidth);
    const float h = ParseSvgLengthRef(GetAttr(source, "height", "0"), FViewportHeight);
    if (!(w > 0) || !(h > 0))
      return false;
    PushMask(GetHref(*source), x, y, w, h);
    return true;
  }
  FGeometryEmitted = false;
  for (const TDOMElement* e = FirstElementChild(mask); e; e = NextElementSibling(*e)) {
    const TDOMElement& child = *e;
    TVantrelMatrix t;
    GetElementTransform(child, t);
    AddClipGeometry(child, t);
  }
  if (FGeometryEmitted)
    ClipToPath(true);
  return false;
}

void TVantrelSvgRendererBase::PushMask(const std::string&, float, float, float, float) {}

// ---------------------------------------------------------------------------
// Markers

void TVantrelSvgRendererBase::DrawMarkers(const TDOMElement&, const TVantrelSvgState& state, float startX,
                                          float startY, float endX, float endY, float startAngle, float endAngle)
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
  if (vw > 0 && vh > 0) {
    sx = mw / vw;
    sy = mh / vh;
  }
  TVantrelMatrix m, t;
  TVantrelMatrix::Translation(m, x, y);
  if (orient == "auto" || orient == "auto-start-reverse") {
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
  const TVantrelWebColor savedFill = ContextFillColor, savedStroke = ContextStrokeColor;
  const bool savedHasFill = HasContextFill, savedHasStroke = HasContextStroke;
  ContextFillColor = state.FillColor;
  HasContextFill = state.HasFill && state.FillRef.empty();
  ContextStrokeColor = state.StrokeColor;
  HasContextStroke = state.HasStroke && state.StrokeRef.empty();
  ++FMarkerDepth;
  TVantrelSvgState ms;
  ComputeState(ms, marker, FRootState);
  RenderChildren(marker, ms);
  --FMarkerDepth;
  ContextFillColor = savedFill;
  ContextStrokeColor = savedStroke;
  HasContextFill = savedHasFill;
  HasContextStroke = savedHasStroke;
  RestoreTransform();
}

// ---------------------------------------------------------------------------
// Text

void TVantrelSvgRendererBase::DrawText(const std::string&, float, float, const TVantrelSvgState&) {}

void TVantrelSvgRendererBase::DrawTextRun(const std::string& text, float x, float y, const TVantrelSvgState& state)
{
  DrawText(text, x, y, state);
}

float TVantrelSvgRendererBase::MeasureText(const std::string&, const TVantrelSvgState&)
{
  return 0;
}

std::string TVantrelSvgRendererBase::NormalizeSpace(std::string_view data, bool preserve)
{
  std::string out;
  out.reserve(data.size());
  for (char c : data) {
    if (preserve) {
      out += c == '\t' || c == '\n' || c == '\r' ? ' ' : c;
      continue;
    }
    if (c == '\n' || c == '\r')
      continue;
    if (c == '\t')
      c = ' ';
    if (c == ' ' && !out.empty() && out.back() == ' ')
      continue;
    out += c;
  }
  return out;
}

bool TVantrelSvgRendererBase::TrailingSpaceDroppable(const TDOMNode& node, bool loneSpace)
{
  const TDOMNode* n = &node;
  for (int step = 0; step < 64; ++step) {
    const TDOMNode* next = n->NextSibling;
    if (!next) {
      const TDOMNode* parent = n->ParentNode;
      if (!parent || parent->NodeType != TDOMNode::ntElement)
        return false;
      const auto& tag = static_cast<const TDOMElement*>(parent)->TagName;
      if (tag == "tspan") {
        n = parent;
        continue;
      }
      return tag == "text";
    }
    n = next;
    while (n->NodeType == TDOMNode::ntElement) {
      if (loneSpace && !static_cast<const TDOMElement*>(n)->GetAttribute("x").empty())
        return true;
      if (!n->FirstChild)
        break;
      n = n->FirstChild;
    }
    if (n->NodeType == TDOMNode::ntText) {
      const std::string t = NormalizeSpace(n->NodeValue, false);
      if (!t.empty() && t != " ")
        return false;
    }
  }
  return false;
}

std::string TVantrelSvgRendererBase::NormalizeTextNode(const TDOMNode& node, bool preserve)
{
  std::string t = NormalizeSpace(node.NodeValue, preserve);
  if (preserve || t.empty())
    return t;
  if (t.back() == ' ' && TrailingSpaceDroppable(node, t == " "))
    t.pop_back();
  if (t.empty() || t.front() != ' ')
    return t;
  // The text before this node, across tspan boundaries.
  const TDOMNode* n = &node;
  std::string previous;
  bool found = false;
  for (int guard = 0; guard < 100000 && !found; ++guard) {
    const TDOMNode* p = n->PreviousSibling;
    if (!p) {
      const TDOMNode* parent = n->ParentNode;
      if (!parent || parent->NodeType != TDOMNode::ntElement ||
          static_cast<const TDOMElement*>(parent)->TagName != "tspan")
        break;
      n = parent;
      continue;
    }
    while (p->NodeType == TDOMNode::ntElement && p->LastChild)
      p = p->LastChild;
    n = p;
    if (p->NodeType == TDOMNode::ntText) {
      previous = NormalizeSpace(p->NodeValue, false);
      found = !previous.empty();
    }
  }
  if (!found || previous.back() == ' ')
    t.erase(0, 1);
  return t;
}

void TVantrelSvgRendererBase::RenderTextElement(const TDOMElement& node, const TVantrelSvgState& state)
{
  if (TrimAscii(GetSvgTextContent(node)).empty())
    return;
  float x = ParseFontRelativeLength(GetAttr(&node, "x", "0"), state.FontSize);
  float y = ParseFontRelativeLength(GetAttr(&node, "y", "0"), state.FontSize);
  const std::string dx = GetAttr(node, "dx"), dy = GetAttr(node, "dy");
  if (!dx.empty())
    x += ParseFontRelativeLength(dx, state.FontSize);
  if (!dy.empty())
    y += ParseFontRelativeLength(dy, state.FontSize);
  bool mask, group;
  OpenFrame(node, state, mask, group);
  LayoutTextChunk(node, state, x, y);
  CloseFrame(mask, group);
}

void TVantrelSvgRendererBase::LayoutTextChunk(const TDOMElement& node, const TVantrelSvgState& state, float& x,
                                              float& y)
{
  const float w = MeasureTextChunk(node, state);
  if (state.TextAnchor == 2)
    x -= w / 2;
  else if (state.TextAnchor == 1)
    x -= w;
  RenderTextChildren(node, state, x, y);
}

// The measured width of a chunk; stops at the first tspan with its own x.
float TVantrelSvgRendererBase::MeasureChunkPart(const TDOMElement& node, const TVantrelSvgState& state, bool& stopped,
                                                int32_t depth)
{
  auto& r = *this;
  float w = 0;
  for (const TDOMNode* c = node.FirstChild; c && !stopped; c = c->NextSibling) {
    if (c->NodeType == TDOMNode::ntText) {
      const std::string t = TVantrelSvgRendererBase::NormalizeTextNode(*c, state.PreserveSpace);
      if (!t.empty())
        w += r.MeasureText(t, state);
    } else if (c->NodeType == TDOMNode::ntElement) {
      const auto& el = static_cast<const TDOMElement&>(*c);
      if (el.TagName != "tspan")
        continue;
      if (!r.GetAttr(el, "x").empty()) {
        stopped = true;
        break;
      }
      if (depth > 256)
        continue;
      TVantrelSvgState st;
      r.ComputeState(st, el, state);
      w += MeasureChunkPart(el, st, stopped, depth + 1);
    }
  }
  return w;
}

float TVantrelSvgRendererBase::MeasureTextChunk(const TDOMElement& node, const TVantrelSvgState& state)
{
  bool stopped = false;
  return MeasureChunkPart(node, state, stopped, 0);
}

void TVantrelSvgRendererBase::RenderTextChildren(const TDOMElement& node, const TVantrelSvgState& state, float& x,
                                                 float& y)
{
  for (const TDOMNode* c = node.FirstChild; c; c = c->NextSibling) {
    if (c->NodeType == TDOMNode::ntText) {
      const std::string t = NormalizeTextNode(*c, state.PreserveSpace);
      if (t.empty())
        continue;
      if (!state.Hidden)
        DrawTextRun(t, x, y, state);
      x += MeasureText(t, state);
      continue;
    }
    if (c->NodeType != TDOMNode::ntElement)
      continue;
    const auto& span = static_cast<const TDOMElement&>(*c);
    if (span.TagName != "tspan")
      continue;
    TVantrelSvgState s;
    ComputeState(s, span, state);
    y += s.BaselineShift;
    const std::string xs = GetAttr(span, "x"), ys = GetAttr(span, "y");
    const std::string dxs = GetAttr(span, "dx"), dys = GetAttr(span, "dy");
    auto length = [&s](const std::string& v) { return ParseFontRelativeLength(v, s.FontSize); };
    TVantrelSingleArray xl;
    if (!xs.empty())
      ParseNumberList(xl, xs);
    if (xs.empty()) {
      if (!ys.empty())
        y = length(ys);
      if (!dxs.empty())
        x += length(dxs);
      if (!dys.empty())
        y += length(dys);
      RenderTextChildren(span, s, x, y);
    } else if (xl.size() < 2) {
      float nx = xl.empty() ? 0 : xl[0];
      float ny = ys.empty() ? y : length(ys);
      if (!dxs.empty())
        nx += length(dxs);
      if (!dys.empty())
        ny += length(dys);
      LayoutTextChunk(span, s, nx, ny);
      x = nx;
      y = ny;
    } else {
      TVantrelSingleArray yl;
      if (!ys.empty())
        ParseNumberList(yl, ys);
      else
        yl.push_back(y);
      PlaceCharacters(span, s, xl, yl, dxs.empty() ? 0 : length(dxs), dys.empty() ? 0 : length(dys), x, y);
    }
    y -= s.BaselineShift;
  }
}

void TVantrelSvgRendererBase::PlaceCharacters(const TDOMElement& node, const TVantrelSvgState& state,
                                              const TVantrelSingleArray& xs, const TVantrelSingleArray& ys, float dx,
                                              float dy, float& x, float& y)
{
  const std::string t = GetSvgTextContent(node);
  if (t.empty())
    return;
  size_t pos = 0, i = 0;
  float cx = x, cy = y;
  std::string last;
  while (pos < t.size() && i < xs.size()) {
    uint32_t cp;
    size_t len;
    Utf8DecodeAt(t, pos, cp, len);
    last = t.substr(pos, len);
    pos += len;
    cx = dx + xs[i];
    cy = i < ys.size() ? dy + ys[i] : dy + (ys.empty() ? y : ys.back());
    if (!state.Hidden)
      DrawTextRun(last, cx, cy, state);
    ++i;
  }
  if (pos >= t.size()) {
    x = cx + MeasureText(last, state);
  } else {
    const std::string rest = t.substr(pos);
    const float rx = cx + MeasureText(last, state);
    if (!state.Hidden)
      DrawTextRun(rest, rx, cy, state);
    x = rx + MeasureText(rest, state);
  }
  y = cy;
}

// ---------------------------------------------------------------------------
// Animation

namespace {

struct TPropertyDefault {
  std::string_view Name;
  bool Inherited;
  std::string_view Initial;
};

constexpr TPropertyDefault PropertyDefaults[] = {
    {"fill", true, "black"},          {"stroke", true, "none"},          {"color", true, ""},
    {"fill-opacity", true, "1"},      {"stroke-opacity", true, "1"},     {"stroke-width", true, "1"},
    {"stroke-dashoffset", true, "0"}, {"stroke-miterlimit", true, "4"},  {"font-size", true, "16"},
    {"visibility", true, "visible"},  {"opacity", false, "1"},           {"stop-opacity", false, "1"},
    {"stop-color", false, "black"},   {"flood-opacity", false, "1"},     {"flood-color", false, "black"},
    {"display", false, "inline"},
};

} // namespace

void TVantrelSvgRendererBase::AddAnimation(const TDOMElement& node, const TDOMElement* defaultTarget, uint8_t kind)
{
  const std::string href = GetHref(node);
  std::string targetId;
  const TDOMElement* target = defaultTarget;
  if (!href.empty()) {
    if (href[0] != '#')
      return;
    targetId = href.substr(1);
    target = nullptr;
  }
  TVantrelSvgAnimSource src;
  src.Kind = kind;
  std::string* fields[] = {&src.AttributeName, &src.Type,       &src.Values,      &src.From,     &src.To,
                           &src.By,            &src.Dur,        &src.Begin,       &src.End,      &src.RepeatCount,
                           &src.RepeatDur,     &src.Fill,       &src.CalcMode,    &src.KeyTimes, &src.KeySplines,
                           &src.Additive,      &src.Accumulate};
  const char* names[] = {"attributeName", "type",      "values", "from",     "to",       "by",
                         "dur",           "begin",     "end",    "repeatCount", "repeatDur", "fill",
                         "calcMode",      "keyTimes",  "keySplines", "additive", "accumulate"};
  for (size_t i = 0; i < std::size(fields); ++i)
    *fields[i] = GetAttr(node, names[i]);
  if (!FAnimations)
    FAnimations = std::make_unique<TVantrelSvgAnimationSet>();
  FAnimations->Add(target, targetId, src);
}

void TVantrelSvgRendererBase::PrepareAnimations()
{
  if (!FAnimations)
    return;
  for (auto& a : FAnimations->Animations)
    if (!a->TargetId.empty()) {
      auto it = IdMap.find(a->TargetId);
      a->Target = it == IdMap.end() ? nullptr : it->second;
    }
  FAnimations->Prepare([](std::string_view text, TVantrelWebColor& c) { return ParseSvgColor(text, c); },
                       [this](std::string& value, const TDOMElement* target, const std::string& name) {
                         GetBaseValue(value, target, name);
                       });
  FPaintServersAnimated = false;
  for (const auto& g : FAnimations->Groups)
    if (g->Target) {
      const std::string& tag = g->Target->TagName;
      if (tag == "stop" || tag == "lineargradient" || tag == "radialgradient" || tag == "pattern")
        FPaintServersAnimated = true;
    }
  if (FAnimations->Groups.empty())
    FAnimations.reset();
  else
    FAnimationDirty = true;
}

void TVantrelSvgRendererBase::SetAnimationTime(double seconds)
{
  if (std::isnan(seconds) || seconds < 0)
    seconds = 0;
  seconds = std::min(seconds, MaxAnimationTime);
  if (seconds != FAnimationTime) {
    FAnimationTime = seconds;
    FAnimationDirty = true;
  }
}

std::unique_ptr<TVantrelSvgAnimTimeline> TVantrelSvgRendererBase::CreateTimeline() const
{
  return FAnimations ? FAnimations->CreateTimeline() : nullptr;
}

void TVantrelSvgRendererBase::ApplyAnimatedValues()
{
  if (!FAnimations || !FAnimationDirty)
    return;
  FAnimationDirty = false;
  FAnimations->Update(FAnimationTime);
  if (FPaintServersAnimated)
    ClearPaintServers();
  if (FRoot && FAnimations->HasAnimationsFor(FRoot))
    ComputeState(FRootState, *FRoot, FBaseState);
}

void TVantrelSvgRendererBase::GetBaseValue(std::string& value, const TDOMElement* target, const std::string& attribute)
{
  value.clear();
  const TPropertyDefault* row = nullptr;
  for (const auto& d : PropertyDefaults)
    if (d.Name == attribute)
      row = &d;
  const TDOMElement* el = target;
  for (int guard = 0; el && guard < 1000; ++guard) {
    std::unordered_map<std::string, std::string> decls;
    ParseDeclarationList(decls, CollectStyle(*el));
    std::string v = LookupDeclaration(decls, LowerAscii(attribute));
    if (v.empty())
      v = el->GetAttribute(attribute);
    if (!v.empty() && v != "inherit") {
      value = v;
      return;
    }
    if (!row || !row->Inherited || !el->ParentNode || el->ParentNode->NodeType != TDOMNode::ntElement)
      break;
    el = static_cast<const TDOMElement*>(el->ParentNode);
  }
  if (!row)
    return;
  if (row->Name == "color")
    value = "rgb(" + std::to_string(FBaseState.Color.r) + "," + std::to_string(FBaseState.Color.g) + "," +
            std::to_string(FBaseState.Color.b) + ")";
  else
    value = std::string(row->Initial);
}
