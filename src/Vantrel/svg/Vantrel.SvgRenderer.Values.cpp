/*
 * Turns SVG attribute text into numbers, lengths, lists, matrices and path commands, and turns
 * path commands into drawing calls. Single numbers end up in ParseSvgNumber, which answers
 * malformed text with 0 and limits large values instead of reporting an error. ParsePathData
 * stores commands with flat argument lists; EmitPath and GetPathEnds both read them through
 * WalkPathGroups, so they split groups and resolve relative coordinates alike. Quadratic curves,
 * arcs and ellipses reach the drawing calls as cubic curves.
 */
#include "Vantrel/svg/Vantrel.SvgRenderer.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "Base/Base.Text.h"
#include "Vantrel/svg/Vantrel.SvgRenderer.Internal.h"

using VantrelSvg::IsDigit;

namespace {

// Lies well inside the range of float, so the cast in ClampMagnitude cannot overflow.
constexpr double MaxMagnitude = 1e15;

bool IsListSeparator(char c)
{
  return c == '\t' || c == '\n' || c == '\r' || c == ' ' || c == ',';
}

float ClampMagnitude(double v)
{
  // std::clamp would let NaN through, so it is caught first.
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

// Number of arguments that make up one group of a command. Setting bit 0x20 folds upper case to
// lower. A letter without arguments gives 0, which WalkPathGroups must test, as a step of 0 would
// never end its loop.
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
  // cx and cy are references to the caller's variables, so a group sees the point its predecessor
  // left behind. From (10, 10), "l 1 2 3 4" reaches (11, 12) and then (14, 16).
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
    // An incomplete last group is dropped: "L 1 2 3" yields one line.
    for (size_t k = 0; size > 0 && k + size <= a.size(); k += size, first = false)
      group(letter, lower, &a[k], first, rel ? cx : 0.0f, rel ? cy : 0.0f);
    after(letter);
  }
}

} // namespace

// ---------------------------------------------------------------------------
// Numbers and lengths

float TVantrelSvgRendererBase::ParseSvgNumber(std::string_view text)
{
  // The first pass only estimates the magnitude, from the count of integer digits plus the
  // exponent. Without it, from_chars would report a huge value as out of range and the result
  // would be 0 rather than the limit.
  int intDigits = 0;
  bool seenDot = false, nonZero = false;
  int exponent = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == 'e' || c == 'E') {
      std::string_view exp = text.substr(i + 1, 6);
      // from_chars does not accept a leading plus sign, so it is removed here and again for the
      // whole number below.
      std::string_view digits = !exp.empty() && exp[0] == '+' ? exp.substr(1) : exp;
      int v = 0;
      auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
      // An exponent that cannot be read in full stays at 0 here and is left for the final parse to
      // judge.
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
  // "1e40" counts as 1 + 40 = 41 and becomes 1e15, whereas "0e99" has no nonzero digit and stays
  // 0.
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
  // This filter also keeps out words such as "inf" and "nan", which from_chars would accept.
  for (char c : body)
    if (!IsDigit(c) && c != '.' && c != '-' && c != '+' && c != 'e' && c != 'E')
      return 0;
  double v = 0;
  auto [ptr, ec] = std::from_chars(body.data(), body.data() + body.size(), v, std::chars_format::general);
  // Leftover characters make the text invalid: "1.2.3" stops after 1.2 and gives 0.
  if (ec != std::errc() || ptr != body.data() + body.size())
    return 0;
  return ClampMagnitude(v);
}

// Absolute units become pixels at 96 to the inch, so "2in" gives 192. A percentage comes back as a
// fraction, "50%" as 0.5, and em or rem as the bare multiple; ParseFontRelativeLength scales these
// by the font size.
float TVantrelSvgRendererBase::ParseSvgLength(std::string_view text)
{
  std::string s = TrimAscii(text);
  std::string_view t = s;
  if (t.size() > 1 && t.back() == '%')
    return ParseSvgNumber(t.substr(0, t.size() - 1)) / 100.0f;
  double factor = 1;
  // Must be tested before the table, where "em" would match too and leave "2r" of "2rem", which is
  // no number.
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

// Only percentages use the reference: "25%" of 200 gives 50, while "25px" gives 25 whatever the
// reference is.
float TVantrelSvgRendererBase::ParseSvgLengthRef(std::string_view text, float reference)
{
  std::string s = TrimAscii(text);
  if (s.size() >= 2 && s.back() == '%')
    return ClampMagnitude(double(reference) * ParseSvgNumber(std::string_view(s).substr(0, s.size() - 1)) / 100.0);
  return ParseSvgLength(s);
}

// Success means that the first character after any blanks could start a number, not that the whole
// text is valid: "auto" returns false, but "5abc" returns true with a value of 0.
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

// Trailing blanks are ignored. Since only the last two letters are compared, "rem" counts as
// font-relative as well.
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

// With a base of 16, both "1.5em" and "150%" give 24, and "10px" stays 10.
float TVantrelSvgRendererBase::ParseFontRelativeLength(std::string_view text, float base)
{
  if (IsFontRelativeLength(text))
    return ClampMagnitude(double(ParseSvgLength(text)) * base);
  return ParseSvgLength(text);
}

void TVantrelSvgRendererBase::ParseViewBox(std::string_view text, float& minX, float& minY, float& width, float& height)
{
  float* out[4] = {&minX, &minY, &width, &height};
  // Cleared first so that values absent from the text stay 0: "0 0 100" leaves the height at 0.
  // Tokens after the fourth are ignored.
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

// Numbers need no separator between them. A sign or a second dot starts a new one, so "10-5.5.5"
// gives 10, -5.5 and 0.5.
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
    // The letter e belongs to the number only if digits follow, so "2em" yields 2 and the letters
    // are skipped afterwards. The bounds tests keep text[k] inside the view.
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
    // At most 200 characters are parsed, but i moves past the whole token so that its tail is not
    // read as another number.
    std::string_view token = text.substr(i, std::min<size_t>(j - i, 200));
    i = j;
    if (token == "+" || token == "-" || token == ".")
      continue;
    values.push_back(ParseSvgNumber(token));
  }
}

// A negative entry or a list of nothing but zeros empties the array. An odd count is doubled so
// that dashes and gaps pair up: "5 3 2" becomes 5 3 2 5 3 2.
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
    // The count is taken before the loop, because push_back makes size() grow.
    size_t n = values.size();
    for (size_t k = 0; k < n; ++k)
      values.push_back(values[k]);
  }
}

// ---------------------------------------------------------------------------
// Path data

TVantrelSvgPathCmdList TVantrelSvgRendererBase::ParsePathData(std::string_view text)
{
  // One command letter gives one entry holding all the arguments up to the next letter: "M0 0 10
  // 10L5 5" becomes M with four arguments and L with two. Splitting them into groups is left to
  // WalkPathGroups.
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
      // Positions 3 and 4 of an arc's seven arguments are flags of one digit, which may run into
      // the next number. In "a5 5 0 0110 10" the text "0110" is read as 0, 1 and 10.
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
          // A sign is taken only directly after the exponent letter; anywhere else it ends this
          // number and begins the next.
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
  // (cx, cy) is the current point and (sx, sy) the start of the subpath. The last cubic and
  // quadratic control points are kept apart, and prev tells whether one of them may be reflected.
  constexpr double twoThirds = 0.6666666666666666;
  float cx = 0, cy = 0, sx = 0, sy = 0, lcx = 0, lcy = 0, lqx = 0, lqy = 0;
  char prev = 0;
  auto group = [&](char letter, char lower, const float* a, bool first, float ox, float oy) {
    switch (lower) {
    case 'm': {
      float x = a[0] + ox, y = a[1] + oy;
      // Only the first pair of a move command moves; later pairs are lines and leave the subpath
      // start alone.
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
      // After a cubic command the first control point mirrors the previous one: at (10, 0) with
      // the last control point at (8, 3) it is (12, -3). After other commands it is the current
      // point.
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
      // Set within the group so that a second group of the same command reflects the control point
      // of the first.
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
      // Raises the quadratic to a cubic by placing both control points two thirds of the way from
      // an end to the quadratic one. From (0, 0) via (3, 3) to (6, 0) they are (2, 2) and (4, 2).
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
    // Closing returns the current point to the subpath start, from which a following relative
    // command is measured.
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

// Converts an arc given by its end points into centre and angles, then draws it as one to four
// cubics of at most a quarter turn. Where no usable ellipse results, it draws a straight line if
// the end point is usable, and nothing if the two ends practically coincide.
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
  // Half the vector between the ends, turned into the axes of the ellipse.
  const double x1p = cosp * dx2 + sinp * dy2;
  const double y1p = -sinp * dx2 + cosp * dy2;
  const double lambda = x1p * x1p / (rx * rx) + y1p * y1p / (ry * ry);
  // Radii too short to span the ends grow in proportion. With ends 20 apart and both radii 5,
  // lambda is 4 and the radii become 10.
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
  // Rounding can push this just below zero, notably after the radii were scaled, and the square
  // root would then be NaN.
  if (k2 < 0)
    k2 = 0;
  double k = std::sqrt(k2);
  // Two ellipses pass through both ends; the sign picks the centre that matches the flags.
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
  // acos covers only half a turn, so the sign of uy supplies the other half.
  if (uy < 0)
    theta1 = -theta1;
  const double uv = std::max(std::hypot(ux, uy) * std::hypot(vx, vy), 0.0001);
  double dtheta = std::acos(std::clamp((ux * vx + uy * vy) / uv, -1.0, 1.0));
  if (ux * vy - uy * vx < 0)
    dtheta = -dtheta;
  // The sign of the angle must agree with the sweep flag: -90 degrees with sweep set becomes 270,
  // which is then drawn as three segments.
  if (sweep && dtheta < 0)
    dtheta += 2 * M_PI;
  else if (!sweep && dtheta > 0)
    dtheta -= 2 * M_PI;
  const double segs = std::max(1.0, std::ceil(std::fabs(dtheta) / (M_PI / 2)));
  const double delta = dtheta / segs;
  // Handle length for a unit circle segment of angle delta; a quarter turn gives about 0.5523.
  const double t = 4.0 / 3.0 * std::tan(delta / 4);
  if (std::isnan(cx) || std::isnan(cy) || std::isnan(theta1) || std::isnan(t) || std::fabs(cx) > limit ||
      std::fabs(cy) > limit || segs > 4) {
    PathLineTo(x2f, y2f);
    return;
  }
  // These map a point of the unit circle onto the ellipse by scaling, rotating and then moving it
  // to the centre.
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

// Collects the two ends of a path along with the neighbouring points that give the direction
// there. It draws nothing, and ends is reset first, so results of an earlier call do not linger.
void TVantrelSvgRendererBase::GetPathEnds(const TVantrelSvgPathCmdList& commands, TVantrelSvgPathEnds& ends)
{
  ends = TVantrelSvgPathEnds{};
  if (!commands.empty() && (commands[0].Command | 0x20) == 'm' && commands[0].Args.size() >= 2) {
    ends.StartX = commands[0].Args[0];
    ends.StartY = commands[0].Args[1];
  }
  float cx = 0, cy = 0, sx = 0, sy = 0;
  auto line = [&](float x, float y) {
    // The point being left is stored before cx and cy change; it gives the direction of arrival.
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
    // A curve leaves its start towards the first control point and arrives from the second, so
    // these stand in for the neighbouring points.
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
    // An arc counts as its chord here, so the directions are those of the straight line between
    // its ends.
    case 'a':
      line(a[5] + ox, a[6] + oy);
      break;
    case 'c':
      curve(a[0] + ox, a[1] + oy, a[2] + ox, a[3] + oy, a[4] + ox, a[5] + oy);
      break;
    case 'q':
    case 's':
      // Only one control point is available in the arguments, so it serves for both ends of the
      // curve.
      curve(a[0] + ox, a[1] + oy, a[0] + ox, a[1] + oy, a[2] + ox, a[3] + oy);
      break;
    default:
      break;
    }
  };
  auto close = [&](char) {
    // Closing adds a segment only if the path is not back at its start. "M0 0L10 0L10 10Z" ends at
    // (0, 0), coming from (10, 10).
    if (cx != sx || cy != sy)
      line(sx, sy);
    cx = sx;
    cy = sy;
  };
  WalkPathGroups(commands, cx, cy, group, close, [](char) {});
  ends.EndX = cx;
  ends.EndY = cy;
}

// Four quarter curves beginning at (cx, cy - ry) and passing through (cx + rx, cy). The last one
// ends on the start point, but PathClose is not called here.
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
  // Starting from identity means that empty text yields a matrix that changes nothing.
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
    // Names are compared in lower case, which is why skewX is matched as "skewx" below.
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
      // A character that cannot start a number is stepped over, or the loop would never advance.
      if (t == i) {
        ++i;
        continue;
      }
      // Arguments past the sixth are read but not stored, which keeps the writes inside the array.
      if (count < 6)
        a[count++] = ParseSvgNumber(text.substr(i, t - i));
      i = t;
    }
    if (i < n)
      ++i; // past ")"
    // Missing arguments have defaults: translate(5) moves by (5, 0) and scale(2) scales both axes
    // by 2. An unknown name, or a matrix with fewer than six values, leaves m as it was.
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

// m is filled in either case; the result only tells whether it differs noticeably from identity. A
// shift of 0.00005 is still in m but returns false.
bool TVantrelSvgRendererBase::GetElementTransform(const TDOMElement& node, TVantrelMatrix& m) const
{
  ParseTransform(GetAttr(node, "transform"), m);
  constexpr float eps = 0.0001f;
  return std::fabs(m.a - 1) > eps || std::fabs(m.b) > eps || std::fabs(m.c) > eps || std::fabs(m.d - 1) > eps ||
         std::fabs(m.e) > eps || std::fabs(m.f) > eps;
}
