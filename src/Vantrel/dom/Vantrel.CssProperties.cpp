/*
 * Turns an element's declared style into computed values that layout and painting can use, with
 * most lengths brought down to pixels. Compute drives the work: it reads the declared values
 * through small typed getters, falls back to the parent's computed fields or a default, and hands
 * over to one step per property group. The steps share the object's own fields, so their order
 * matters: colour, display and font are settled before the values that depend on them. The parent
 * must already be computed, because inheritance copies its finished fields. The free functions
 * convert lengths and parse transform text, and they work without an element.
 */
#include "Vantrel/dom/Vantrel.CssProperties.h"

#include "Vantrel/base/Vantrel.FontDescription.h"
#include "Vantrel/css/Vantrel.CssImage.h"
#include "Vantrel/css/Vantrel.CssText.h"
#include "Vantrel/css/Vantrel.Gradient.h"
#include "Vantrel/dom/Vantrel.Container.h"
#include "Vantrel/dom/Vantrel.Element.h"

#include <charconv>
#include <climits>
#include <cmath>

// ================================================================ lengths

float CssLengthToPixels(const TVantrelCssLength& l, const TVantrelFontMetrics& m, const TVantrelLengthContext& c)
{
  // A keyword has no size and yields 0, so a caller that must tell auto from a real zero has to
  // test IsKeyword before calling.
  if (l.IsKeyword())
    return 0;
  // The products are formed in double and narrowed to float once at the end.
  const double v = l.FValue, w = c.Media.Width, h = c.Media.Height;
  double r;
  switch (l.FUnits) {
  case cssUnitsEm:
    r = v * m.FontSize;
    break;
  case cssUnitsEx:
    r = v * m.XHeight;
    break;
  case cssUnitsCh:
    r = v * m.ChWidth;
    break;
  case cssUnitsRem:
    r = v * c.RootFontSize;
    break;
  // Container units are measured against the viewport here, like vw and vh. ComputeFont handles
  // them itself for font-size, where it looks for a sized ancestor.
  case cssUnitsVw:
  case cssUnitsCqw:
  case cssUnitsCqi:
    r = v * w / 100;
    break;
  case cssUnitsVh:
  case cssUnitsCqh:
  case cssUnitsCqb:
    r = v * h / 100;
    break;
  case cssUnitsVmin:
  case cssUnitsCqmin:
    r = v * std::min(w, h) / 100;
    break;
  case cssUnitsVmax:
  case cssUnitsCqmax:
    r = v * std::max(w, h) / 100;
    break;
  case cssUnitsIn:
  case cssUnitsCm:
  case cssUnitsMm:
  case cssUnitsQ:
  case cssUnitsPt:
  // AbsoluteToPx writes its result through the reference, and the local only carries it back to
  // the double.
  case cssUnitsPc: {
    float px;
    AbsoluteToPx(l.FValue, l.FUnits, px);
    r = px;
    break;
  }
  // Pixels and plain numbers pass through unchanged. So does a percentage: 50% would come back as
  // 50, which is why callers deal with percentages before they get here.
  default:
    r = v;
    break;
  }
  return ClampCssValue(float(r));
}

// Rewrites a length in place as pixels where font and viewport are enough to do so. Calling it
// again on the result changes nothing more, which lets inherited lengths that are already in
// pixels go through it a second time.
void ResolveLength(TVantrelCssLength& l, const TVantrelFontMetrics& m, const TVantrelLengthContext& c)
{
  if (l.IsKeyword())
    return;
  switch (l.FUnits) {
  // A pixel value is rewritten only when it is NaN or beyond ten million either way. NaN needs its
  // own test because a comparison with it is false.
  case cssUnitsPx:
    if (std::isnan(l.FValue) || std::fabs(l.FValue) > 1e7f)
      l.SetValue(ClampCssValue(l.FValue), cssUnitsPx);
    return;
  // These keep their unit because their base is not known here: a percentage or an fr share
  // depends on a box that layout has yet to size.
  case cssUnitsNone:
  case cssUnitsPercentage:
  case cssUnitsFr:
  case cssUnitsCalc:
    return;
  default:
    l.SetValue(CssLengthToPixels(l, m, c), cssUnitsPx);
  }
}

// ================================================================ transforms

static std::string TrimBelow33(std::string_view t)
{
  // The cast to unsigned matters: where char is signed, the bytes of a UTF-8 character would be
  // negative, count as below 33 and be cut off as if they were blanks.
  size_t b = 0, e = t.size();
  while (b < e && uint8_t(t[b]) < 33)
    ++b;
  while (e > b && uint8_t(t[e - 1]) < 33)
    --e;
  return std::string(t.substr(b, e - b));
}

// Succeeds only when the whole trimmed text is one number, so "12px" fails. On failure value is 0,
// not what the caller had in it.
bool TryParseNumber(std::string_view text, float& value)
{
  value = 0;
  std::string t = TrimBelow33(text);
  if (t.empty())
    return false;
  // A zero is put before a leading dot, after the sign if there is one: ".5" becomes "0.5" and
  // "-.5" becomes "-0.5".
  if (t[0] == '.')
    t.insert(0, "0");
  else if (t.size() > 1 && (t[0] == '+' || t[0] == '-') && t[1] == '.')
    t.insert(1, "0");
  const char* b = t.data();
  if (*b == '+')
    ++b; // from_chars takes no plus sign
  double d;
  // from_chars ignores the locale, so the decimal sign is always a dot. It stops at the first
  // character it can't use, and the check on end turns such leftovers into a failure.
  auto [end, ec] = std::from_chars(b, t.data() + t.size(), d, std::chars_format::general);
  if (ec != std::errc() || end != t.data() + t.size())
    return false;
  value = float(d);
  return true;
}

// Cuts "12px" into "12" and "px" without judging either half. Something like "1.2.3" lands whole
// in the number text, and TryParseNumber rejects it later.
void SplitNumberUnit(std::string_view text, std::string& numberText, std::string& unitText)
{
  const std::string t = TrimBelow33(text);
  size_t i = 0;
  if (i < t.size() && (t[i] == '+' || t[i] == '-'))
    ++i;
  while (i < t.size() && ((t[i] >= '0' && t[i] <= '9') || t[i] == '.'))
    ++i;
  // Checks the bound itself, so the lookahead below may ask about positions past the end.
  auto digit = [&](size_t k) { return k < t.size() && t[k] >= '0' && t[k] <= '9'; };
  // An e belongs to the number only when digits follow, with or without a sign. "1e3px" splits
  // into "1e3" and "px", while "2em" splits into "2" and "em".
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E') &&
      (digit(i + 1) || (i + 2 < t.size() && (t[i + 1] == '+' || t[i + 1] == '-') && digit(i + 2)))) {
    // Steps over the e alone, or over the e and its sign, to land on the first exponent digit.
    i += digit(i + 1) ? 1 : 2;
    while (digit(i))
      ++i;
  }
  numberText = t.substr(0, i);
  // The rest is trimmed again and lower-cased, so "10 PX" gives the unit "px".
  unitText = AsciiLowerCase(std::string_view(TrimBelow33(std::string_view(t).substr(i))));
}

// Has no failure result: text without a valid number becomes 0px, and a missing or unknown unit is
// read as pixels.
TVantrelCssLength ParseTransformLength(std::string_view text)
{
  std::string num, unit;
  SplitNumberUnit(text, num, unit);
  float v;
  if (!TryParseNumber(num, v))
    return TVantrelCssLength::Create(0, cssUnitsPx);
  if (unit.empty())
    return TVantrelCssLength::Create(v, cssUnitsPx);
  if (unit == "%")
    return TVantrelCssLength::Create(v, cssUnitsPercentage);
  // The position in this list is cast straight to TVantrelCssUnits below, so the list must keep
  // the order of that enum. A new unit has to be added to both at the same place.
  int32_t k =
      ListIndexOf(unit, "none;%;in;cm;mm;em;ex;pt;pc;px;vw;vh;vmin;vmax;rem;ch;fr;cqw;cqh;cqi;cqb;cqmin;cqmax;q", -1);
  // Covers both -1 for a unit not in the list and 0 for the literal word "none".
  if (k <= 0)
    return TVantrelCssLength::Create(v, cssUnitsPx);
  return TVantrelCssLength::Create(v, TVantrelCssUnits(k));
}

// Text that is not a number counts as 0, so a bad argument to scale gives a factor of 0, not 1.
float ParseTransformNumber(std::string_view text)
{
  float v;
  return TryParseNumber(text, v) ? v : 0;
}

// Returns degrees: 0.25turn gives 90 and 100grad gives 90. A value in deg, without a unit or with
// an unknown one is taken as degrees already.
float ParseTransformAngle(std::string_view text)
{
  std::string num, unit;
  SplitNumberUnit(text, num, unit);
  float v;
  if (!TryParseNumber(num, v))
    return 0;
  if (unit == "rad")
    return float(double(v) * 180 / 3.141592653589793);
  if (unit == "turn")
    return float(double(v) * 360);
  if (unit == "grad")
    return float(double(v) * 0.9);
  return v;
}

// Splits at commas outside parentheses, so "calc(1px, 2px), 3" yields two arguments. Blank pieces
// are dropped, which means that the arguments after an empty one move down an index.
TVantrelArgArray SplitArguments(std::string_view text)
{
  TVantrelArgArray args;
  const std::string t = TrimBelow33(text);
  int depth = 0;
  size_t start = 0;
  auto push = [&](size_t end) {
    std::string piece = TrimBelow33(std::string_view(t).substr(start, end - start));
    if (!piece.empty())
      args.push_back(piece);
  };
  for (size_t i = 0; i < t.size(); ++i) {
    // A stray closing parenthesis takes depth below zero. The comma test uses <= 0, so splitting
    // goes on after it.
    if (t[i] == '(')
      ++depth;
    else if (t[i] == ')')
      --depth;
    else if (t[i] == ',' && depth <= 0) {
      push(i);
      start = i + 1;
    }
  }
  // The last argument has no comma behind it and is pushed here.
  push(t.size());
  return args;
}

// Reads the functions from left to right and keeps that order in the result, since transforms do
// not commute. Names it doesn't know and functions with too few arguments are skipped, and the
// rest of the list still counts.
TVantrelTransformOps ParseTransformList(std::string_view text)
{
  TVantrelTransformOps ops;
  const std::string t = AsciiLowerCase(text);
  size_t i = 0;
  for (;;) {
    while (i < t.size() && (t[i] == ' ' || t[i] == '\t' || t[i] == ','))
      ++i;
    if (i >= t.size())
      break;
    size_t open = t.find('(', i);
    // Text without another opening parenthesis ends the list, so "none" gives no operations.
    if (open == std::string::npos)
      break;
    const std::string name = TrimBelow33(std::string_view(t).substr(i, open - i));
    size_t j = open + 1;
    int depth = 1;
    size_t close = t.size();
    // Finds the parenthesis that matches the opening one, stepping over nested pairs such as
    // calc(). When it is missing, close stays at the end of the text and what is there is used as
    // arguments.
    for (; j < t.size(); ++j) {
      if (t[j] == '(')
        ++depth;
      else if (t[j] == ')' && --depth == 0) {
        close = j;
        break;
      }
    }
    const TVantrelArgArray a = SplitArguments(std::string_view(t).substr(open + 1, close - open - 1));
    // Continues behind the closing parenthesis, or at the end when there was none, so each round
    // moves forward and the loop ends.
    i = close < t.size() ? close + 1 : t.size();
    const size_t n = a.size();
    TVantrelTransformOp op;
    // Both shifts start at 0px, so an argument left out of a translation means no movement on that
    // axis.
    op.TranslateX = op.TranslateY = TVantrelCssLength::Create(0, cssUnitsPx);
    bool add = true;
    if (name == "translate" || name == "translatex" || name == "translatey" || name == "translate3d") {
      op.Kind = toTranslate;
      if (name == "translatey") {
        // The single argument of translatey belongs to the vertical axis. In the other branch a
        // second argument is used for translate and translate3d only, and a third one is ignored.
        if (n >= 1)
          op.TranslateY = ParseTransformLength(a[0]);
      } else {
        if (n >= 1)
          op.TranslateX = ParseTransformLength(a[0]);
        if ((name == "translate" || name == "translate3d") && n >= 2)
          op.TranslateY = ParseTransformLength(a[1]);
      }
    } else if (name == "scale" || name == "scalex" || name == "scaley" || name == "scale3d") {
      op.Kind = toScale;
      // Factors start at 1, the neutral value, so scalex leaves the vertical axis alone and an
      // empty scale() changes nothing.
      op.A = op.B = 1;
      if (name == "scalex") {
        if (n >= 1)
          op.A = ParseTransformNumber(a[0]);
      } else if (name == "scaley") {
        if (n >= 1)
          op.B = ParseTransformNumber(a[0]);
      } else if (n >= 1) {
        op.A = ParseTransformNumber(a[0]);
        // One argument scales both axes: scale(2) gives 2 and 2, scale(2, 3) gives 2 and 3.
        op.B = n >= 2 ? ParseTransformNumber(a[1]) : op.A;
      }
    } else if (name == "rotate" || name == "rotatez") {
      op.Kind = toRotate;
      if (n >= 1)
        op.A = ParseTransformAngle(a[0]);
    } else if (name == "rotate3d") {
      float x, y, z;
      // Only a turn about the z axis stays in the plane, so x and y must be 0 and z must not. The
      // chain stops at the first failure, hence z is read below only after it has been parsed.
      add = n >= 4 && TryParseNumber(a[0], x) && x == 0 && TryParseNumber(a[1], y) && y == 0 &&
            TryParseNumber(a[2], z) && z != 0;
      if (add) {
        op.Kind = toRotate;
        op.A = ParseTransformAngle(a[3]);
        // An axis pointing the other way reverses the turn: rotate3d(0, 0, -1, 30deg) becomes a
        // rotation by -30.
        if (z < 0)
          op.A = -op.A;
      }
    } else if (name == "rotatex" || name == "rotatey") {
      // A turn about the x or y axis, seen flat, only shortens the other axis by the cosine of the
      // angle. rotatex(60deg) therefore becomes a vertical scale of 0.5.
      op.Kind = toScale;
      op.A = op.B = 1;
      if (n >= 1) {
        const float c = float(std::cos(double(ParseTransformAngle(a[0])) * 3.141592653589793 / 180));
        (name == "rotatex" ? op.B : op.A) = c;
      }
    } else if (name == "skew" || name == "skewx") {
      op.Kind = toSkew;
      if (n >= 1)
        op.A = ParseTransformAngle(a[0]);
      // Only skew takes a second angle; with one argument the vertical skew keeps the value the
      // operation started with.
      if (name == "skew" && n >= 2)
        op.B = ParseTransformAngle(a[1]);
    } else if (name == "skewy") {
      op.Kind = toSkew;
      if (n >= 1)
        op.B = ParseTransformAngle(a[0]);
    } else if (name == "matrix") {
      // A matrix with missing numbers is dropped whole instead of being filled up with zeros,
      // which would flatten the element.
      add = n >= 6;
      if (add) {
        op.Kind = toMatrix;
        float* f[] = {&op.A, &op.B, &op.C, &op.D, &op.E, &op.F};
        for (int k = 0; k < 6; ++k)
          *f[k] = ParseTransformNumber(a[size_t(k)]);
      }
    } else if (name == "matrix3d") {
      add = n >= 16;
      if (add) {
        op.Kind = toMatrix;
        // The sixteen numbers come column by column. Indexes 0, 1, 4 and 5 hold the flat scale,
        // skew and rotation, 12 and 13 the shift; the parts that concern depth or perspective are
        // left out.
        op.A = ParseTransformNumber(a[0]);
        op.B = ParseTransformNumber(a[1]);
        op.C = ParseTransformNumber(a[4]);
        op.D = ParseTransformNumber(a[5]);
        op.E = ParseTransformNumber(a[12]);
        op.F = ParseTransformNumber(a[13]);
      }
    } else
      add = false;
    if (add)
      ops.push_back(op);
  }
  return ops;
}

// Edges are given as percentages, since the box size is not known yet. A word that is neither a
// keyword nor a number ends up as 0px through ParseTransformLength.
TVantrelCssLength ParseOriginComponent(std::string_view word)
{
  if (word == "left" || word == "top")
    return TVantrelCssLength::Create(0, cssUnitsPercentage);
  if (word == "right" || word == "bottom")
    return TVantrelCssLength::Create(100, cssUnitsPercentage);
  if (word == "center")
    return TVantrelCssLength::Create(50, cssUnitsPercentage);
  return ParseTransformLength(word);
}

// Both outputs are set on every path: an empty text leaves the centre, 50% and 50%. Words after
// the second are ignored.
void ParseTransformOrigin(std::string_view text, TVantrelCssLength& x, TVantrelCssLength& y)
{
  x = y = TVantrelCssLength::Create(50, cssUnitsPercentage);
  const std::string t = AsciiLowerCase(std::string_view(TrimBelow33(text)));
  std::vector<std::string> words;
  SplitQuoted(t, words, " \t", "", "");
  if (words.empty())
    return;
  // A single word sets one axis and leaves the other centred: "top" gives y 0% and x 50%, while
  // "20px" goes to x.
  if (words.size() == 1) {
    (words[0] == "top" || words[0] == "bottom" ? y : x) = ParseOriginComponent(words[0]);
    return;
  }
  // The words may come in either order, but only a keyword can reveal that they are swapped.
  // "center left" is recognised by its second word and gives x 0% and y 50%.
  if (words[0] == "top" || words[0] == "bottom" || words[1] == "left" || words[1] == "right") {
    y = ParseOriginComponent(words[0]);
    x = ParseOriginComponent(words[1]);
  } else {
    x = ParseOriginComponent(words[0]);
    y = ParseOriginComponent(words[1]);
  }
}

// ================================================================ borders and radii

bool TVantrelCssBorders::HasWidth() const
{
  // Compares the bare numbers whatever their unit. After ComputeBorders a side with no visible
  // style holds 0 here, so it doesn't count.
  return Left.Width.FValue != 0 || Top.Width.FValue != 0 || Right.Width.FValue != 0 || Bottom.Width.FValue != 0;
}

// Takes the width over through Value(), so the side should have been through ComputeBorders first,
// where widths other than keywords and percentages become whole pixels.
TVantrelBorderSide BorderSideFromCss(const TVantrelCssBorderSide& s)
{
  TVantrelBorderSide side;
  side.Width = s.Width.Value();
  side.Style = s.Style;
  side.Color = s.Color;
  return side;
}

TVantrelBorders BordersFromCss(const TVantrelCssBorders& css)
{
  TVantrelBorders b;
  b.Left = BorderSideFromCss(css.Left);
  b.Top = BorderSideFromCss(css.Top);
  b.Right = BorderSideFromCss(css.Right);
  b.Bottom = BorderSideFromCss(css.Bottom);
  return b;
}

// ================================================================ font tables

float FontSizeKeywordPx(int32_t k, float m, float p)
{
  // The rows stand for base sizes 9 to 16 and the columns for keywords 0 to 6. Base 16 with
  // keyword 3 reads row 7, column 3 and gives 16; base 13 gives 13 from row 4.
  static const uint8_t table[8][7] = {
      {9, 9, 9, 9, 11, 14, 18},   {9, 9, 9, 10, 12, 15, 20},  {9, 9, 9, 11, 13, 17, 22},   {9, 9, 10, 12, 14, 18, 24},
      {9, 9, 10, 13, 16, 20, 26}, {9, 9, 11, 14, 17, 21, 28}, {9, 10, 12, 15, 17, 23, 30}, {9, 10, 13, 16, 18, 24, 32}};
  // Keywords 7 and 8 are one step down or up from the parent's size, not from the base: a parent
  // of 18 gives 15 or 21.6.
  if (k == 7)
    return p / 1.2f;
  if (k == 8)
    return p * 1.2f;
  // An index outside the table falls back to the parent's size, which also guards the array
  // accesses below.
  if (k < 0 || k > 6)
    return p;
  // The base is rounded to pick a row, so 15.6 uses the row for 16. A base outside the table is
  // scaled by a factor instead: base 20 with keyword 5 gives 30.
  const double r = std::nearbyint(double(m) - 9);
  if (r >= 0 && r <= 7)
    return table[int(r)][k];
  static const float factors[7] = {3.0f / 5, 3.0f / 4, 8.0f / 9, 1, 6.0f / 5, 3.0f / 2, 2};
  return m * factors[k];
}

// Keywords 0 and 1 are fixed weights, 2 and 3 are relative to the parent, and an unknown keyword
// gives 400. The parent's weight must already be a number, which ComputeFont sees to for each
// element.
float FontWeightKeyword(int32_t k, float parentWeight)
{
  const float w = std::nearbyint(parentWeight);
  switch (k) {
  case 0:
    return 400;
  case 1:
    return 700;
  case 2:
    // A step heavier: a parent of 300 gives 400, 400 gives 700 and 600 gives 900.
    return w < 400 ? 400 : w > 599 ? 900 : 700;
  // A step lighter: a parent of 500 gives 100, 700 gives 400 and 900 gives 700.
  case 3:
    return w < 600 ? 100 : w > 799 ? 700 : 400;
  default:
    return 400;
  }
}

// ================================================================ the computed style

int32_t TVantrelCssProperties::ZIndex() const
{
  // The range is checked while the value is still a double, because converting one that doesn't
  // fit to int32_t is undefined behaviour. NaN is caught first, since it would pass both range
  // tests.
  const double v = std::nearbyint(double(ZIndexLength.FValue));
  if (std::isnan(v))
    return 0;
  if (v >= 2147483648.0)
    return 2147483647;
  // The low end stops one above the smallest int32_t, so the result can still be negated without
  // overflow.
  if (v <= -2147483648.0)
    return -2147483647;
  return int32_t(v);
}

namespace {

// The element's typed getters over its declared style: the declared value
// when its kind fits, the parent's computed field when inherited or declared
// inherit, else the default.
struct TGetters {
  // Null when the element has no declared style; Get covers that case.
  const TVantrelStyle* Declared;
  // Null for the root, where an inherited property gets its default instead.
  const TVantrelCssProperties* Parent;

  // Hands out a shared empty value when there is no declared style, so the callers can look at
  // Kind without a null check.
  const TVantrelPropertyValue& Get(int32_t id) const
  {
    static const TVantrelPropertyValue none;
    return Declared ? Declared->GetProperty(id) : none;
  }
  // The rule behind the typed getters. A declared value of the wrong kind is treated as if nothing
  // were declared. The caller builds own before the call, even when it does not fit, so reading it
  // must be harmless for any kind.
  template <typename T>
  T Pick(const TVantrelPropertyValue& v, bool fits, T own, bool inherited, T def, T TVantrelCssProperties::*field) const
  {
    if (fits)
      return own;
    // An explicit inherit works for properties that do not inherit by themselves too, and takes
    // the parent's value as it stood after all of the parent's steps.
    if (inherited || v.Kind == vkInherit)
      return Parent ? Parent->*field : def;
    return def;
  }
  uint8_t Keyword(int32_t id, bool inherited, uint8_t def, uint8_t TVantrelCssProperties::*field) const
  {
    const auto& v = Get(id);
    // Keywords are stored in one byte, so only the low eight bits of the declared integer are
    // kept.
    return Pick<uint8_t>(v, v.Kind == vkInteger, uint8_t(v.IntValue & 0xFF), inherited, def, field);
  }
  int32_t Integer(int32_t id, bool inherited, int32_t def, int32_t TVantrelCssProperties::*field) const
  {
    const auto& v = Get(id);
    return Pick<int32_t>(v, v.Kind == vkInteger, v.IntValue, inherited, def, field);
  }
  // Returns the declared length with its unit. Turning it into pixels is left to the caller, as
  // ComputeLength does.
  TVantrelCssLength Length(int32_t id, bool inherited, const TVantrelCssLength& def,
                           TVantrelCssLength TVantrelCssProperties::*field) const
  {
    const auto& v = Get(id);
    return Pick<TVantrelCssLength>(v, v.Kind == vkLength, v.Length, inherited, def, field);
  }
  TVantrelWebColor ColorOf(int32_t id, bool inherited, const TVantrelWebColor& def,
                           TVantrelWebColor TVantrelCssProperties::*field) const
  {
    const auto& v = Get(id);
    return Pick<TVantrelWebColor>(v, v.Kind == vkColor, v.Color, inherited, def, field);
  }
  std::string String(int32_t id, bool inherited, const std::string& def,
                     std::string TVantrelCssProperties::*field) const
  {
    const auto& v = Get(id);
    return Pick<std::string>(v, v.Kind == vkString, v.Text, inherited, def, field);
  }
  float Number(int32_t id, bool inherited, float def, float TVantrelCssProperties::*field) const
  {
    const auto& v = Get(id);
    return Pick<float>(v, v.Kind == vkNumber, v.Number, inherited, def, field);
  }
};

// What a keyword number means depends on the property: 0 is the usual default for sizes and
// offsets, while 3 is the default font size.
TVantrelCssLength Kw(int32_t k)
{
  return TVantrelCssLength::CreateKeyword(k);
}
TVantrelCssLength Num(float v)
{
  return TVantrelCssLength::Create(v, cssUnitsNone);
}
TVantrelCssLength Px(float v)
{
  return TVantrelCssLength::Create(v, cssUnitsPx);
}

// Relies on the table constants lying next to each other in the enum, from cdTableCaption to
// cdTableRowGroup. A value inserted between them would count as a table part.
bool IsTableInternal(uint8_t d)
{
  return d >= cdTableCaption && d <= cdTableRowGroup;
}

// Gives the display of a box taken out of the flow. Inline flex and inline grid come back
// unchanged; BlockifyItem converts those for flex and grid items. List items change only on
// request, which FixUpDisplay makes for the root.
uint8_t Blockify(uint8_t d, bool listItemToo)
{
  if (d == cdInlineTable)
    return cdTable;
  if (d == cdInline || d == cdInlineBlock || IsTableInternal(d) || (listItemToo && d == cdListItem))
    return cdBlock;
  return d;
}

// The version for children of a flex or grid container. Table parts and list items keep their
// display here.
uint8_t BlockifyItem(uint8_t d)
{
  switch (d) {
  case cdInline:
  case cdInlineBlock:
    return cdBlock;
  case cdInlineTable:
    return cdTable;
  case cdInlineFlex:
    return cdFlex;
  case cdInlineGrid:
    return cdGrid;
  default:
    return d;
  }
}

} // namespace

namespace {

// A length property resolved against the element's font and the viewport,
// once the font is known.
void ComputeLength(TVantrelCssProperties& p, const TGetters& g, const TVantrelComputeInput& in, int32_t id,
                   bool inherited, const TVantrelCssLength& def, TVantrelCssLength TVantrelCssProperties::*field)
{
  // An inherited length was resolved against the parent's font and arrives in pixels. A text
  // indent of 2em at a parent size of 10 is 20px for the child too, whatever its own font size.
  TVantrelCssLength l = g.Length(id, inherited, def, field);
  ResolveLength(l, p.FontMetrics, in.Context);
  p.*field = l;
}

} // namespace

// Steps may read only what earlier steps have set, so a new property belongs after the fields it
// depends on. The parent has to be complete before its children are computed.
void TVantrelCssProperties::Compute(const TVantrelComputeInput& in)
{
  // Lengths in the declared values are resolved against this context while
  // computing; see the end.
  LengthContext = &in.Context;
  // The colour comes first: currentColor in the borders, the outline and the
  // background stands for it.
  const TGetters g{in.Declared, in.Parent};
  Color = g.ColorOf(sidColor, true, TVantrelWebColor::Black(), &TVantrelCssProperties::Color);
  // Comes before the font because ComputeFont looks at Display, Float and Position to decide
  // whether decorations pass down from the parent.
  ComputeKeywords(in);
  FixUpDisplay(in);
  // The font before every length: em, ex and ch are the element's own.
  ComputeFont(in);
  // Has to sit between the font and the first length read: it replaces pending values in the
  // declared style, and the getters after it expect to find them finished.
  ResolveContextCalcs(in);
  ComputeBoxLengths(in);
  ComputeBorders(in);
  ComputeOutline(in);
  ComputeTableAndOffsets(in);
  ComputeContentAndTransform(in);
  ComputeTextIndentAndLineHeight(in);
  ComputeListAndItemValues(in);
  ComputeBackground(in);
  // Flex and grid come last because they may turn an inline display into a block one for an item.
  // They test the parent's Display, which is final by then.
  ComputeFlex(in);
  ComputeGrid(in);
  // The context is the caller's and does not outlive this call.
  LengthContext = nullptr;
}

// The keyword properties that the display fix-up and the layout choose by.
void TVantrelCssProperties::ComputeKeywords(const TVantrelComputeInput& in)
{
  using P = TVantrelCssProperties;
  const TGetters g{in.Declared, in.Parent};
  Position = g.Keyword(sidPosition, false, 0, &P::Position);
  Display = g.Keyword(sidDisplay, false, cdInline, &P::Display);
  Visibility = g.Keyword(sidVisibility, true, 0, &P::Visibility);
  UserSelect = g.Keyword(sidUserSelect, true, 0, &P::UserSelect);
  Float = g.Keyword(sidFloat, false, 0, &P::Float);
  Clear = g.Keyword(sidClear, false, 0, &P::Clear);
  Appearance = g.Keyword(sidAppearance, false, 0, &P::Appearance);
  BoxSizing = g.Keyword(sidBoxSizing, false, 0, &P::BoxSizing);
  Overflow = g.Keyword(sidOverflow, false, 0, &P::Overflow);
  // Falls back to the Overflow value computed just above, so these two lines must keep their
  // order.
  OverflowX = g.Keyword(sidOverflowX, false, Overflow, &P::OverflowX);
  TextAlign = g.Keyword(sidTextAlign, true, 0, &P::TextAlign);
  VerticalAlign = g.Keyword(sidVerticalAlign, false, 0, &P::VerticalAlign);
  TextTransform = g.Keyword(sidTextTransform, true, 0, &P::TextTransform);
  WhiteSpace = g.Keyword(sidWhiteSpace, true, 0, &P::WhiteSpace);
  OverflowWrap = g.Keyword(sidOverflowWrap, true, 0, &P::OverflowWrap);
  CaptionSide = g.Keyword(sidCaptionSide, true, 0, &P::CaptionSide);
}

// An element taken out of the flow (floated, absolutely positioned, or the
// root) is laid out as a block; a replaced inline element as an inline block.
// An element not displayed does not float either.
void TVantrelCssProperties::FixUpDisplay(const TVantrelComputeInput& in)
{
  // The first branch that matches wins. A box that is both absolute and floated loses its float
  // and still becomes a block; a floated root takes the float branch, so a list item there stays a
  // list item.
  if (Display == cdNone)
    Float = 0;
  else if (Position == cpAbsolute || Position == cpFixed) {
    Float = 0;
    Display = Blockify(Display, false);
  } else if (Float != 0)
    Display = Blockify(Display, false);
  else if (!in.Parent)
    Display = Blockify(Display, true);
  else if (in.IsReplaced && Display == cdInline)
    Display = cdInlineBlock;
}

// Values with font- or viewport-relative calc() waited for the element's
// font; it is known now.
void TVantrelCssProperties::ResolveContextCalcs(const TVantrelComputeInput& in)
{
  const TVantrelFontMetrics& m = FontMetrics;
  // HasCalc spares the work for styles without any calc().
  if (in.Declared && in.Declared->HasCalc) {
    TVantrelCalcContext cc;
    cc.EmSize = m.FontSize;
    cc.RootEmSize = in.Context.RootFontSize;
    cc.ExSize = m.XHeight;
    cc.ChSize = m.ChWidth;
    cc.ViewportWidth = in.Context.Media.Width;
    cc.ViewportHeight = in.Context.Media.Height;
    // The results are written into the declared style itself although the input is const. The
    // style object behind the pointer must therefore really be modifiable.
    const_cast<TVantrelStyle*>(in.Declared)->ResolveCalcs(cc);
  }
}

// Sizes, margins and paddings.
void TVantrelCssProperties::ComputeBoxLengths(const TVantrelComputeInput& in)
{
  using P = TVantrelCssProperties;
  const TGetters g{in.Declared, in.Parent};
  // Sizes default to a keyword while margins and paddings default to the number 0, so IsKeyword
  // still tells a size that was not given from one that is zero.
  ComputeLength(*this, g, in, sidWidth, false, Kw(0), &P::Width);
  ComputeLength(*this, g, in, sidHeight, false, Kw(0), &P::Height);
  ComputeLength(*this, g, in, sidMinWidth, false, Kw(0), &P::MinWidth);
  ComputeLength(*this, g, in, sidMinHeight, false, Kw(0), &P::MinHeight);
  ComputeLength(*this, g, in, sidMaxWidth, false, Kw(0), &P::MaxWidth);
  ComputeLength(*this, g, in, sidMaxHeight, false, Kw(0), &P::MaxHeight);
  ComputeLength(*this, g, in, sidMarginLeft, false, Num(0), &P::MarginLeft);
  ComputeLength(*this, g, in, sidMarginRight, false, Num(0), &P::MarginRight);
  ComputeLength(*this, g, in, sidMarginTop, false, Num(0), &P::MarginTop);
  ComputeLength(*this, g, in, sidMarginBottom, false, Num(0), &P::MarginBottom);
  ComputeLength(*this, g, in, sidPaddingLeft, false, Num(0), &P::PaddingLeft);
  ComputeLength(*this, g, in, sidPaddingRight, false, Num(0), &P::PaddingRight);
  ComputeLength(*this, g, in, sidPaddingTop, false, Num(0), &P::PaddingTop);
  ComputeLength(*this, g, in, sidPaddingBottom, false, Num(0), &P::PaddingBottom);
}

// Reads the Color field, which Compute must have set before the first call.
TVantrelWebColor TVantrelCssProperties::ResolveCurrentColor(const TVantrelWebColor& c) const
{
  return c.IsCurrentColor ? Color : c;
}

// Each side's colour, style and width (left, right, top, bottom), then the
// corner radii. A side without a visible style has no width, and a width
// under a pixel rounds up to one so that a thin border still shows.
void TVantrelCssProperties::ComputeBorders(const TVantrelComputeInput& in)
{
  const TGetters g{in.Declared, in.Parent};
  const TVantrelFontMetrics& m = FontMetrics;
  // Holds a reference to the side, so the loops below write straight into Borders.
  struct Side {
    TVantrelCssBorderSide& S;
    int32_t ColorId, StyleId, WidthId;
  };
  Side sides[] = {{Borders.Left, sidBorderLeftColor, sidBorderLeftStyle, sidBorderLeftWidth},
                  {Borders.Right, sidBorderRightColor, sidBorderRightStyle, sidBorderRightWidth},
                  {Borders.Top, sidBorderTopColor, sidBorderTopStyle, sidBorderTopWidth},
                  {Borders.Bottom, sidBorderBottomColor, sidBorderBottomStyle, sidBorderBottomWidth}};
  for (Side& s : sides) {
    const auto& v = g.Get(s.ColorId);
    s.S.Color = ResolveCurrentColor(v.Kind == vkColor ? v.Color : Color);
  }
  // The styles are read before the widths because the next loop clears the width of a side with no
  // visible style.
  for (Side& s : sides) {
    const auto& v = g.Get(s.StyleId);
    s.S.Style = v.Kind == vkInteger ? uint8_t(v.IntValue) : uint8_t(bsNone);
  }
  for (Side& s : sides) {
    const auto& v = g.Get(s.WidthId);
    // An undeclared width counts as 3px, but it only shows when the side also has a style.
    TVantrelCssLength w = v.Kind == vkLength ? v.Length : Px(3);
    if (s.S.Style == bsNone || s.S.Style == bsHidden)
      w = Num(0);
    // Keywords and percentages are stored as they are, since neither has a pixel size here.
    if (!w.IsKeyword() && w.FUnits != cssUnitsPercentage) {
      // Floored at a 64th of a pixel, so that a width in absolute units
      // whose conversion lands a rounding error below a whole pixel (2.54cm)
      // keeps that pixel.
      float px = CssLengthToPixels(w, m, in.Context);
      // 0.4 becomes 1 and 2.7 becomes 2. A width of 1.995 is 127.68 sixty-fourths, rounds to 128
      // and so gives 2 instead of 1.
      px = px > 0 && px < 1 ? 1 : std::floor(std::nearbyint(px * 64.0f) / 64.0f);
      w = Px(px);
    }
    s.S.Width = w;
  }
  // Two entries per corner, horizontal then vertical, clockwise from the top left. This is the
  // layout of BorderRadii, so code that reads the array depends on the order.
  const int32_t radii[8] = {sidBorderTopLeftRadiusX,    sidBorderTopLeftRadiusY,     sidBorderTopRightRadiusX,
                            sidBorderTopRightRadiusY,   sidBorderBottomRightRadiusX, sidBorderBottomRightRadiusY,
                            sidBorderBottomLeftRadiusX, sidBorderBottomLeftRadiusY};
  for (int i = 0; i < 8; ++i) {
    const auto& v = g.Get(radii[i]);
    BorderRadii[i] = v.Kind == vkLength ? v.Length : Num(0);
    // Percentages survive this call, as they refer to the size of the box.
    ResolveLength(BorderRadii[i], m, in.Context);
  }
}

// The outline: style, width (none without a visible style) and colour.
void TVantrelCssProperties::ComputeOutline(const TVantrelComputeInput& in)
{
  const TGetters g{in.Declared, in.Parent};
  const TVantrelFontMetrics& m = FontMetrics;
  const auto& v = g.Get(sidOutlineStyle);
  OutlineStyle = v.Kind == vkInteger ? uint8_t(v.IntValue) : uint8_t(bsNone);
  // Set first, so that an outline without a visible style ends up with no width.
  OutlineWidth = 0;
  if (OutlineStyle != bsNone && OutlineStyle != bsHidden) {
    const auto& w = g.Get(sidOutlineWidth);
    // The same default of 3px as a border, but the result is not rounded to whole pixels.
    TVantrelCssLength l = w.Kind == vkLength ? w.Length : Px(3);
    ResolveLength(l, m, in.Context);
    OutlineWidth = l.Value();
  }
  const auto& c = g.Get(sidOutlineColor);
  OutlineColor = ResolveCurrentColor(c.Kind == vkColor ? c.Color : Color);
}

// The table model's keywords and spacing, the offsets of a positioned box
// and its stacking order.
void TVantrelCssProperties::ComputeTableAndOffsets(const TVantrelComputeInput& in)
{
  using P = TVantrelCssProperties;
  const TGetters g{in.Declared, in.Parent};
  BorderCollapse = g.Keyword(sidBorderCollapse, true, 1, &P::BorderCollapse);
  TableLayout = g.Keyword(sidTableLayout, false, 0, &P::TableLayout);
  // Spacing is inherited, unlike the offsets below, and reaches a child already in pixels.
  ComputeLength(*this, g, in, sidVantrelBorderSpacingX, true, Num(0), &P::BorderSpacingX);
  ComputeLength(*this, g, in, sidVantrelBorderSpacingY, true, Num(0), &P::BorderSpacingY);
  ComputeLength(*this, g, in, sidLeft, false, Kw(0), &P::Left);
  ComputeLength(*this, g, in, sidRight, false, Kw(0), &P::Right);
  ComputeLength(*this, g, in, sidTop, false, Kw(0), &P::Top);
  ComputeLength(*this, g, in, sidBottom, false, Kw(0), &P::Bottom);
  // Kept as declared, without going through ResolveLength. ZIndex() rounds and limits the number
  // when it is asked for.
  ZIndexLength = g.Length(sidZIndex, false, Kw(0), &P::ZIndexLength);
}

// Generated content, the cursor and the transform, parsed once here.
void TVantrelCssProperties::ComputeContentAndTransform(const TVantrelComputeInput& in)
{
  using P = TVantrelCssProperties;
  const TGetters g{in.Declared, in.Parent};
  Content = g.String(sidContent, false, "", &P::Content);
  Cursor = g.String(sidCursor, true, "auto", &P::Cursor);
  Transform = g.String(sidTransform, false, "", &P::Transform);
  // The lengths inside the operations keep their units: nothing here resolves percentages or em,
  // so whoever applies the transform has to.
  TransformOps = ParseTransformList(Transform);
  TransformOrigin = g.String(sidTransformOrigin, false, "", &P::TransformOrigin);
  // An empty text leaves the origin at the centre of the box.
  ParseTransformOrigin(TransformOrigin, TransformOriginX, TransformOriginY);
}

// The first line's indent and the line height: normal is the font's, a
// number multiplies the font size, anything else becomes pixels.
void TVantrelCssProperties::ComputeTextIndentAndLineHeight(const TVantrelComputeInput& in)
{
  using P = TVantrelCssProperties;
  const TGetters g{in.Declared, in.Parent};
  const TVantrelFontMetrics& m = FontMetrics;
  ComputeLength(*this, g, in, sidTextIndent, true, Num(0), &P::TextIndent);
  // A plain number stays a number so that children inherit the factor: 1.5 is 30px at size 20 and
  // 15px for a child at size 10. A line height of 150% is stored as 30px, and the child gets those
  // 30px as well.
  LineHeight = g.Length(sidLineHeight, true, Kw(0), &P::LineHeight);
  if (LineHeight.IsKeyword())
    LineHeightPx = m.Height;
  else if (LineHeight.FUnits == cssUnitsNone)
    LineHeightPx = FontSize() * LineHeight.FValue;
  else {
    // The percentage is worked out here because CssLengthToPixels would return its bare number.
    LineHeightPx = LineHeight.FUnits == cssUnitsPercentage ? FontSize() * LineHeight.FValue / 100
                                                           : CssLengthToPixels(LineHeight, m, in.Context);
    LineHeight = Px(LineHeightPx);
  }
}

// The list marker (its image is loaded now), the order among flex and grid
// items, the opacity and the aspect ratio, clamped to a range layout can use.
void TVantrelCssProperties::ComputeListAndItemValues(const TVantrelComputeInput& in)
{
  using P = TVantrelCssProperties;
  const TGetters g{in.Declared, in.Parent};
  ListStyleType = g.Keyword(sidListStyleType, true, 2, &P::ListStyleType);
  ListStylePosition = g.Keyword(sidListStylePosition, true, 1, &P::ListStylePosition);
  ListStyleImage = g.String(sidListStyleImage, true, "", &P::ListStyleImage);
  // The base address is looked up only when there is an image to load.
  if (!ListStyleImage.empty()) {
    ListStyleImageBaseUrl = g.String(sidListStyleImageBaseurl, true, "", &P::ListStyleImageBaseUrl);
    // There may be no container, in which case the image name is kept and nothing is loaded.
    if (in.Context.Container)
      in.Context.Container->LoadImage(ListStyleImage, ListStyleImageBaseUrl, true);
  }
  Order = g.Integer(sidOrder, false, 0, &P::Order);
  Opacity = g.Number(sidOpacity, false, 1, &P::Opacity);
  AspectRatio = g.Number(sidAspectRatio, false, 0, &P::AspectRatio);
  // Written as a negation so that NaN ends up as 0 together with zero and negative ratios. 0 is
  // also the default.
  if (!(AspectRatio > 0))
    AspectRatio = 0;
  else
    AspectRatio = std::clamp(AspectRatio, 0.001f, 1000.0f);
}

// Works out family, size, weight and decoration, then asks for the font and its metrics. The
// family comes first because the size rules treat monospace fonts differently. Other steps rely on
// FontMetrics, which is complete only when this returns.
void TVantrelCssProperties::ComputeFont(const TVantrelComputeInput& in)
{
  using P = TVantrelCssProperties;
  const TGetters g{in.Declared, in.Parent};
  FontFamily = g.String(sidFontFamily, true, in.DefaultFontFamily, &P::FontFamily);
  const float base = in.DefaultFontSize;
  // For the root, the default size stands in for the parent's.
  const float parentSize = in.Parent ? in.Parent->FontSize() : base;
  // A font-size waiting for relative units resolves against the parent.
  const TVantrelPropertyValue& declaredSize = g.Get(sidFontSize);
  if (declaredSize.CalcPending && in.Declared) {
    TVantrelCalcContext cc;
    cc.EmSize = parentSize;
    cc.RootEmSize = in.Context.RootFontSize;
    cc.ViewportWidth = in.Context.Media.Width;
    cc.ViewportHeight = in.Context.Media.Height;
    // Only font-size here (ex and ch unknown yet: they stay pending); the
    // rest wait for the font.
    const_cast<TVantrelStyle*>(in.Declared)->ResolveCalcValue(sidFontSize, cc);
  }
  // The default of keyword 3 applies only at the root; elsewhere an element without its own size
  // takes the parent's.
  TVantrelCssLength size = g.Length(sidFontSize, true, Kw(3), &P::FontSizeLength);
  float s;
  bool fromKeyword = false;
  if (size.IsKeyword()) {
    // Monospace families have a smaller base, so keyword 3 gives 13 and not the 16 of a default
    // size of 16.
    const float mBase = IsMonospaceFamily(FontFamily) ? 13 : base;
    s = FontSizeKeywordPx(size.Keyword(), mBase, parentSize);
    // The smaller base is already in this size; the flag keeps the monospace rule below from
    // applying it twice.
    fromKeyword = true;
  } else if (size.FUnits == cssUnitsPercentage || size.IsCalc() || size.IsMath())
    s = size.CalcPercent(parentSize);
  else if (size.FUnits >= cssUnitsCqw && size.FUnits <= cssUnitsCqmax) {
    // Stays 0 when no ancestor has a usable width, and the viewport's width then takes its place.
    float w = 0;
    // The nearest ancestor with a px width (or else a px max-width above 0);
    // without the element tree only the parent is known.
    auto sized = [&w](const TVantrelCssProperties* a) {
      if (!a->Width.IsKeyword() && a->Width.FUnits == cssUnitsPx)
        w = a->Width.FValue;
      else if (!a->MaxWidth.IsKeyword() && a->MaxWidth.FUnits == cssUnitsPx && a->MaxWidth.FValue > 0)
        w = a->MaxWidth.FValue;
      else
        return false;
      return true;
    };
    if (in.Element) {
      // Walks up to the first ancestor with a width in pixels, so the ancestors must have been
      // computed. With 400px found, 5cqw gives a font size of 20.
      for (const TVantrelElement* a = in.Element->GetParent(); a; a = a->GetParent())
        if (sized(a->GetCss()))
          break;
    } else if (in.Parent)
      sized(in.Parent);
    const float vw = in.Context.Media.Width, vh = in.Context.Media.Height;
    if (w <= 0)
      w = vw;
    const double v = size.FValue;
    switch (size.FUnits) {
    case cssUnitsCqw:
    case cssUnitsCqi:
      s = float(v * w / 100);
      break;
    case cssUnitsCqh:
    case cssUnitsCqb:
      // Only the width is looked up among the ancestors; heights come from the viewport.
      s = float(v * vh / 100);
      break;
    case cssUnitsCqmin:
      s = float(v * std::min(w, vh) / 100);
      break;
    default:
      s = float(v * std::max(w, vh) / 100);
      break;
    }
  } else {
    // em and ex are the parent's size; ch is the parent's ch width (half its
    // size when no metrics are known), so that a size in ch is not 0.
    TVantrelFontMetrics pm;
    pm.FontSize = pm.XHeight = parentSize;
    pm.ChWidth = in.Parent && in.Parent->FontMetrics.ChWidth > 0 ? in.Parent->FontMetrics.ChWidth : parentSize * 0.5f;
    s = CssLengthToPixels(size, pm, in.Context);
  }
  // The monospace rule for inherited sizes.
  const bool declaresLength = in.Declared && in.Declared->GetProperty(sidFontSize).Kind == vkLength;
  // Moving between font kinds rescales an inherited or relative size by 13 to 16: an inherited 16
  // becomes 13 in a monospace child, and 13 becomes 16 again in a proportional one. A size
  // declared as a length is left alone.
  if (in.Parent && !fromKeyword && !declaresLength) {
    const bool mono = IsMonospaceFamily(FontFamily), parentMono = IsMonospaceFamily(in.Parent->FontFamily);
    if (!mono && parentMono)
      s = s * 16 / 13;
    else if (mono && !parentMono)
      s = s * 13 / 16;
  }
  // The size is limited before it is stored, because line heights and the font request are
  // computed from it and children inherit it.
  if (std::isnan(s) || s < 0)
    s = 0;
  if (s > 10000)
    s = 10000;
  SetFontSize(s);
  FontWeight = g.Length(sidFontWeight, true, Kw(0), &P::FontWeight);
  FontStyle = g.Keyword(sidFontStyle, true, 0, &P::FontStyle);
  FontVariant = g.Keyword(sidFontVariant, true, 0, &P::FontVariant);
  // Decoration.
  const bool d = !(Display == cdInlineBlock || Display == cdInlineTable || Display == cdInlineFlex || Float != 0) &&
                 Position != cpAbsolute && Position != cpFixed;
  // Floats, absolutely positioned boxes and inline blocks, tables and flex boxes start without the
  // parent's decorations. This depends on Display and Float as FixUpDisplay left them.
  TextDecorationLine = g.Integer(sidTextDecorationLine, d, 0, &P::TextDecorationLine);
  // The lines add up as bit flags: a child with flag 2 under a parent with flag 1 gets 3, so it
  // can't remove what the parent draws.
  if (d && in.Parent)
    TextDecorationLine |= in.Parent->TextDecorationLine;
  if (TextDecorationLine != 0) {
    TextDecorationThickness = g.Length(sidTextDecorationThickness, d, Kw(0), &P::TextDecorationThickness);
    TextDecorationStyle = g.Keyword(sidTextDecorationStyle, d, 0, &P::TextDecorationStyle);
    TextDecorationColor =
        g.ColorOf(sidTextDecorationColor, d, TVantrelWebColor::CurrentColor(), &P::TextDecorationColor);
    // Fixed to a real colour now, so that a child inheriting the decoration keeps this element's
    // colour and doesn't apply its own.
    if (TextDecorationColor.IsCurrentColor)
      TextDecorationColor = Color;
  } else {
    TextDecorationThickness = Kw(0);
    TextDecorationColor = TVantrelWebColor::CurrentColor();
  }
  // Emphasis.
  TextEmphasisStyle = g.String(sidTextEmphasisStyle, true, "", &P::TextEmphasisStyle);
  TextEmphasisPosition = g.Integer(sidTextEmphasisPosition, true, 0, &P::TextEmphasisPosition);
  TextEmphasisColor = g.ColorOf(sidTextEmphasisColor, true, TVantrelWebColor::CurrentColor(), &P::TextEmphasisColor);
  if (TextEmphasisColor.IsCurrentColor)
    TextEmphasisColor = Color;
  if (in.Parent) {
    if (TextEmphasisStyle.empty() || TextEmphasisStyle == "initial" || TextEmphasisStyle == "unset")
      TextEmphasisStyle = in.Parent->TextEmphasisStyle;
    if (TextEmphasisColor == TVantrelWebColor::Black())
      TextEmphasisColor = in.Parent->TextEmphasisColor;
    // Position flags are merged with the parent's, in the same way as the decoration lines.
    TextEmphasisPosition |= in.Parent->TextEmphasisPosition;
  }
  // Weight keywords.
  if (FontWeight.IsKeyword())
    FontWeight = Num(FontWeightKeyword(FontWeight.Keyword(), in.Parent ? in.Parent->FontWeight.FValue : 400));
  // The weight must be a number by now, since FillFontDescription reads it without looking at the
  // kind.
  if (in.Context.Fonts) {
    TVantrelFontDescription desc;
    FillFontDescription(desc);
    // Cleared so that no metric from an earlier computation survives the lookup, which fills this
    // object in.
    FontMetrics = TVantrelFontMetrics{};
    Font = in.Context.Fonts->GetFont(desc, FontMetrics);
    // Lines are laid out with the font's ascent, descent and line gap in
    // whole pixels, so that the baselines of lines and of the boxes on them
    // lie on the pixel grid.
    const float gap = std::round(FontMetrics.Height - FontMetrics.Ascent - FontMetrics.Descent);
    // The gap has been taken from the unrounded values above. With ascent 14.4, descent 3.7 and
    // height 19 it is 1, and the rounded parts 14, 4 and 1 add up to 19 again.
    FontMetrics.Ascent = std::round(FontMetrics.Ascent);
    FontMetrics.Descent = std::round(FontMetrics.Descent);
    FontMetrics.Height = FontMetrics.Ascent + FontMetrics.Descent + gap;
    // Called after the rounding, so it sees the final ascent, descent and height.
    FontMetrics.ComputeShifts();
    return;
  }
  // Without a document: no font, metrics approximated from the size.
  Font = 0;
  // At size 20 this gives a height of 20 and 10 each for the x-height and the width of a ch.
  FontMetrics = TVantrelFontMetrics{};
  FontMetrics.FontSize = FontMetrics.Height = s;
  FontMetrics.XHeight = FontMetrics.ChWidth = s * 0.5f;
}

// Describes the font to request, so the size, the weight and the decoration fields must be final
// before the call.
void TVantrelCssProperties::FillFontDescription(TVantrelFontDescription& d) const
{
  TVantrelFontDescription::Init(d);
  d.Family = FontFamily;
  // The font is requested in whole pixels, 13 for a size of 13.33, while FontSize() keeps the
  // fraction for lengths in em.
  d.Size = std::nearbyint(FontSize());
  d.Style = FontStyle;
  d.Variant = FontVariant;
  d.Weight = int32_t(std::nearbyint(FontWeight.FValue));
  d.DecorationLine = TextDecorationLine;
  d.DecorationThickness = TextDecorationThickness;
  d.DecorationStyle = TextDecorationStyle;
  d.DecorationColor = TextDecorationColor;
  d.EmphasisStyle = TextEmphasisStyle;
  d.EmphasisColor = TextEmphasisColor;
  d.EmphasisPosition = TextEmphasisPosition;
}

// Fills the lists that describe the background layers. Each is read on its own and may differ in
// length from the list of images, so a reader can't assume one entry per image.
void TVantrelCssProperties::ComputeBackground(const TVantrelComputeInput& in)
{
  const TGetters g{in.Declared, in.Parent};
  const TVantrelFontMetrics& m = FontMetrics;
  TVantrelBackground& b = Background;
  // The colour; currentColor is the element's colour.
  const TVantrelPropertyValue& color = g.Get(sidBackgroundColor);
  if (color.Kind == vkColor)
    b.Color = color.Color.IsCurrentColor ? Color : color.Color;
  else if (color.Kind == vkInherit && in.Parent)
    b.Color = in.Parent->Background.Color;
  else
    b.Color = TVantrelWebColor::Transparent();
  // Each layer's position and size, resolved.
  auto positions = [&](int32_t id, TVantrelCssLengthList& list) {
    const TVantrelPropertyValue& v = g.Get(id);
    // Emptied first, so computing the same object again doesn't add to the old layers.
    list.clear();
    if (v.Kind == vkLengthList)
      list = v.LengthList;
    else
      list.push_back(TVantrelCssLength::Create(0, cssUnitsPercentage));
    for (TVantrelCssLength& l : list)
      ResolveLength(l, m, in.Context);
  };
  positions(sidBackgroundPositionX, b.PositionX);
  positions(sidBackgroundPositionY, b.PositionY);
  const TVantrelPropertyValue& size = g.Get(sidBackgroundSize);
  b.Size.clear();
  // The declared sizes are copied, and the loop below resolves the copies without changing the
  // declared style.
  if (size.Kind == vkSizeList)
    b.Size = size.SizeList;
  else
    b.Size.push_back(TVantrelCssSize::Create(Kw(0), Kw(0)));
  for (TVantrelCssSize& s : b.Size) {
    ResolveLength(s.Width, m, in.Context);
    ResolveLength(s.Height, m, in.Context);
  }
  // The per-layer keyword lists.
  auto integers = [&](int32_t id, std::vector<int32_t>& list, int32_t def) {
    const TVantrelPropertyValue& v = g.Get(id);
    list.clear();
    if (v.Kind == vkIntegerList)
      list = v.IntList;
    else
      list.push_back(def);
  };
  integers(sidBackgroundAttachment, b.Attachment, 0);
  integers(sidBackgroundRepeat, b.Repeat, 0);
  integers(sidBackgroundClip, b.Clip, 0);
  integers(sidBackgroundOrigin, b.Origin, 1);
  // The images: url ones start loading, gradient lengths are resolved.
  const TVantrelPropertyValue& baseUrl = g.Get(sidBackgroundImageBaseurl);
  // Set before the loop that loads the images, which passes it along.
  b.BaseUrl = baseUrl.Kind == vkString ? baseUrl.Text : std::string();
  b.Images.clear();
  // Entries that ParseImageValue can't turn into an image are left out, so later images move
  // forward in the list.
  const TVantrelPropertyValue& images = g.Get(sidBackgroundImage);
  if (images.Kind == vkTokens && images.Tokens)
    for (int32_t i = 0; i < images.Tokens->Count(); ++i)
      if (auto image = ParseImageValue((*images.Tokens)[i]))
        b.Images.push_back(std::move(image));
  for (const auto& image : b.Images) {
    if (image->Kind == ikUrl && !image->Url.empty()) {
      if (in.Context.Container)
        in.Context.Container->LoadImage(image->Url, b.BaseUrl, true);
    } else if (image->Kind == ikGradient && image->Gradient) {
      // The gradient belongs to the image just parsed, so its lengths can be resolved in place.
      // Stops without a position are skipped.
      TVantrelGradient& gr = *image->Gradient;
      for (TVantrelCssLength* l : {&gr.PositionX, &gr.PositionY, &gr.SizeX, &gr.SizeY})
        ResolveLength(*l, m, in.Context);
      for (TVantrelGradientColorStop& stop : gr.Stops)
        if (stop.HasPosition)
          ResolveLength(stop.Position, m, in.Context);
    }
  }
}

// An element can be a container, an item or both. The container part depends on its own Display,
// the item part on the parent's, and the fields of a part that does not apply are not touched.
void TVantrelCssProperties::ComputeFlex(const TVantrelComputeInput& in)
{
  using P = TVantrelCssProperties;
  const TGetters g{in.Declared, in.Parent};
  const TVantrelFontMetrics& m = FontMetrics;
  if (Display == cdFlex || Display == cdInlineFlex) {
    FlexDirection = g.Keyword(sidFlexDirection, false, 0, &P::FlexDirection);
    FlexWrap = g.Keyword(sidFlexWrap, false, 0, &P::FlexWrap);
    JustifyContent = g.Keyword(sidJustifyContent, false, 1, &P::JustifyContent);
    AlignItems = g.Keyword(sidAlignItems, false, 1, &P::AlignItems);
    AlignContent = g.Keyword(sidAlignContent, false, 7, &P::AlignContent);
    RowGap = g.Length(sidRowGap, false, Num(0), &P::RowGap);
    ResolveLength(RowGap, m, in.Context);
    ColumnGap = g.Length(sidColumnGap, false, Num(0), &P::ColumnGap);
    ResolveLength(ColumnGap, m, in.Context);
  }
  AlignSelf = g.Keyword(sidAlignSelf, false, 0, &P::AlignSelf);
  if (in.Parent && (in.Parent->Display == cdFlex || in.Parent->Display == cdInlineFlex)) {
    FlexGrow = g.Number(sidFlexGrow, false, 0, &P::FlexGrow);
    FlexShrink = g.Number(sidFlexShrink, false, 1, &P::FlexShrink);
    FlexBasis = g.Length(sidFlexBasis, false, Kw(0), &P::FlexBasis);
    // A bare number other than 0 is no valid basis and falls back to the keyword; a bare 0 stays.
    if (!FlexBasis.IsKeyword() && FlexBasis.FUnits == cssUnitsNone && FlexBasis.FValue != 0)
      FlexBasis = Kw(0);
    ResolveLength(FlexBasis, m, in.Context);
    // Done after the container test, and the inline and the block form both pass that test, so an
    // inline flex box inside another flex box still gets its own settings.
    Display = BlockifyItem(Display);
  }
}

// Built like ComputeFlex and run after it. The alignment and gap fields are shared by both, with
// the same defaults, since an element is a flex or a grid container but not both.
void TVantrelCssProperties::ComputeGrid(const TVantrelComputeInput& in)
{
  using P = TVantrelCssProperties;
  const TGetters g{in.Declared, in.Parent};
  const TVantrelFontMetrics& m = FontMetrics;
  if (Display == cdGrid || Display == cdInlineGrid) {
    auto list = [&](int32_t id) -> std::unique_ptr<TVantrelCssLengthList> {
      const auto& v = g.Get(id);
      // A null pointer means that no track list was declared, so readers must check before using
      // it.
      if (v.Kind != vkLengthList)
        return nullptr;
      // A private copy, so that resolving the tracks leaves the declared value alone. Tracks in fr
      // or percent keep their unit for layout.
      auto l = std::make_unique<TVantrelCssLengthList>(v.LengthList);
      for (TVantrelCssLength& e : *l)
        ResolveLength(e, m, in.Context);
      return l;
    };
    GridTemplateColumns = list(sidGridTemplateColumns);
    GridTemplateRows = list(sidGridTemplateRows);
    JustifyItems = g.Keyword(sidJustifyItems, false, 1, &P::JustifyItems);
    AlignItems = g.Keyword(sidAlignItems, false, 1, &P::AlignItems);
    AlignContent = g.Keyword(sidAlignContent, false, 7, &P::AlignContent);
    JustifyContent = g.Keyword(sidJustifyContent, false, 1, &P::JustifyContent);
    RowGap = g.Length(sidRowGap, false, Num(0), &P::RowGap);
    ResolveLength(RowGap, m, in.Context);
    ColumnGap = g.Length(sidColumnGap, false, Num(0), &P::ColumnGap);
    ResolveLength(ColumnGap, m, in.Context);
  }
  if (in.Parent && (in.Parent->Display == cdGrid || in.Parent->Display == cdInlineGrid)) {
    // The placement values are line positions, not distances, and are therefore not resolved to
    // pixels.
    GridColumnStart = g.Length(sidGridColumnStart, false, Kw(0), &P::GridColumnStart);
    GridColumnEnd = g.Length(sidGridColumnEnd, false, Kw(0), &P::GridColumnEnd);
    GridRowStart = g.Length(sidGridRowStart, false, Kw(0), &P::GridRowStart);
    GridRowEnd = g.Length(sidGridRowEnd, false, Kw(0), &P::GridRowEnd);
    AlignSelf = g.Keyword(sidAlignSelf, false, 0, &P::AlignSelf);
    JustifySelf = g.Keyword(sidJustifySelf, false, 0, &P::JustifySelf);
    Display = BlockifyItem(Display);
  }
}
