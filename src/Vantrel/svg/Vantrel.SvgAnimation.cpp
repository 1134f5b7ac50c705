/*
 * Compiles SVG animations, samples them at a given time and works out when their values next
 * change. Add only stores the attributes as text; Prepare then has CompileAnimation turn them into
 * times and values, drops the animations it refuses and gathers the others in one group per
 * element and attribute. Update layers a group's running animations into one ValueText, which
 * GetAnimatedValue and ApplyValues hand out. CreateTimeline copies the timing of the grouped
 * animations, so NextChangeTime can answer without the set. Times are in seconds and Infinity
 * stands for indefinite.
 */
#include "Vantrel/svg/Vantrel.SvgAnimation.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

#include "Base/Base.Text.h"
#include "Vantrel/canvas/Vantrel.Canvas.h"

namespace {

constexpr double Infinity = std::numeric_limits<double>::infinity();
// A longer list is emptied as a whole, not cut, so its animation is refused or the list counts as
// missing.
constexpr int32_t MaxListItems = 1024;
constexpr size_t MaxNumbersPerValue = 4096;
constexpr size_t MaxTimes = 16;

bool IsDigit(char c)
{
  return c >= '0' && c <= '9';
}
bool IsLetter(char c)
{
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool IsSeparator(char c)
{
  return c == '\t' || c == '\n' || c == '\r' || c == ' ' || c == ',';
}

std::string TrimLeft(std::string_view s)
{
  size_t i = 0;
  while (i < s.size() && static_cast<uint8_t>(s[i]) <= 32)
    ++i;
  return std::string(s.substr(i));
}

bool EndsWithNoCase(std::string_view text, std::string_view tail)
{
  return text.size() >= tail.size() && SameTextAscii(text.substr(text.size() - tail.size()), tail);
}

} // namespace

// NaN and infinities become 0, and the limit keeps later sums and squares finite.
double ClampAnimNumber(double x)
{
  if (!std::isfinite(x))
    return 0;
  return std::clamp(x, -1e15, 1e15);
}

// Returns the length of the number at start, 0 for none: 3 for "1.5em", 2 for ".5" or "5.", 0 for
// a lone ".".
int32_t ScanAnimNumber(std::string_view text, size_t start)
{
  const size_t n = text.size();
  size_t i = start;
  if (i < n && (text[i] == '+' || text[i] == '-'))
    ++i;
  size_t digits = 0;
  while (i < n && IsDigit(text[i]))
    ++i, ++digits;
  if (i < n && text[i] == '.') {
    size_t j = i + 1;
    size_t frac = 0;
    while (j < n && IsDigit(text[j]))
      ++j, ++frac;
    if (digits + frac > 0) {
      i = j;
      digits += frac;
    }
  }
  if (digits == 0)
    return 0;
  // An "e" belongs to the number only when an exponent follows, so that "2em" keeps its unit while
  // "2e3" is read whole.
  if (i + 1 < n && (text[i] == 'e' || text[i] == 'E')) {
    size_t j = i + 1;
    if ((text[j] == '+' || text[j] == '-') && j + 1 < n && IsDigit(text[j + 1]))
      ++j;
    if (IsDigit(text[j])) {
      i = j;
      while (i < n && IsDigit(text[i]))
        ++i;
    }
  }
  return static_cast<int32_t>(i - start);
}

// The whole text must be one number without spaces or unit; value is 0 on failure.
bool ParseAnimNumber(std::string_view text, double& value)
{
  value = 0;
  if (text.empty() || text.size() > 64)
    return false;
  if (static_cast<size_t>(ScanAnimNumber(text, 0)) != text.size())
    return false;
  size_t e = text.find_last_of("eE");
  // At most four characters may follow the "e", its sign included: "1e+100" passes here, "1e-1000"
  // does not.
  if (e != std::string_view::npos && text.size() - e - 1 > 4)
    return false;
  std::string_view body = text[0] == '+' ? text.substr(1) : text;
  double v = 0;
  auto [ptr, ec] = std::from_chars(body.data(), body.data() + body.size(), v, std::chars_format::general);
  if (ec != std::errc() || ptr != body.data() + body.size())
    return false; // also a magnitude beyond a double
  value = ClampAnimNumber(v);
  return true;
}

bool IsAnimUnit(std::string_view text)
{
  static constexpr std::string_view units[] = {"", "%", "px", "pt", "pc", "mm", "q", "cm", "in", "em", "rem", "deg"};
  return std::find(std::begin(units), std::end(units), text) != std::end(units);
}

// "10px, 20px" gives 10 and 20 with the unit px, and "10-5" gives 10 and -5, as a sign starts a
// new number. Mixed units fail, and so does text without a number; value may then be partly
// filled.
bool ParseAnimNumbers(std::string_view text, TVantrelSvgAnimValue& value)
{
  value = TVantrelSvgAnimValue{};
  value.Text = std::string(text);
  const size_t n = text.size();
  size_t i = 0;
  while (true) {
    while (i < n && IsSeparator(text[i]))
      ++i;
    if (i >= n)
      break;
    int32_t len = ScanAnimNumber(text, i);
    double v = 0;
    if (len == 0 || !ParseAnimNumber(text.substr(i, len), v))
      return false;
    i += len;
    size_t u = i;
    while (i < n && (text[i] == '%' || IsLetter(text[i])))
      ++i;
    std::string unit = LowerAscii(text.substr(u, i - u));
    if (!IsAnimUnit(unit))
      return false;
    if (value.Numbers.empty())
      value.Unit = unit;
    else if (unit != value.Unit)
      return false;
    if (value.Numbers.size() >= MaxNumbersPerValue)
      return false;
    value.Numbers.push_back(v);
  }
  return !value.Numbers.empty();
}

// "1;2;" gives two pieces, since an empty last one is dropped, but "1;;2" gives three with an
// empty middle one.
void SplitAnimList(std::string_view text, TVantrelSvgStringArray& items, int32_t maxItems)
{
  items.clear();
  size_t i = 0;
  while (i <= text.size()) {
    size_t end = text.find(';', i);
    bool last = end == std::string_view::npos;
    if (last)
      end = text.size();
    std::string piece = TrimAscii(text.substr(i, end - i));
    if (!(last && piece.empty())) {
      if (static_cast<int32_t>(items.size()) >= maxItems) {
        items.clear();
        return;
      }
      items.push_back(std::move(piece));
    }
    i = end + 1;
  }
}

// Accepts "indefinite", clock forms and numbers with a unit; a bare number means seconds. The
// result is 0 on failure.
bool ParseClockValue(std::string_view input, double& seconds)
{
  seconds = 0;
  std::string text = TrimAscii(input);
  if (text.empty())
    return false;
  if (SameTextAscii(text, "indefinite")) {
    seconds = Infinity;
    return true;
  }
  bool negative = false;
  if (text[0] == '+' || text[0] == '-') {
    negative = text[0] == '-';
    text = TrimLeft(std::string_view(text).substr(1));
  }
  if (text.empty())
    return false;
  double value = 0;
  if (text.find(':') != std::string::npos) {
    std::string_view rest = text;
    int fields = 0;
    while (true) {
      size_t colon = rest.find(':');
      std::string_view field = rest.substr(0, colon);
      if (++fields > 3)
        return false;
      const bool lastField = colon == std::string_view::npos;
      double f = 0;
      if (!ParseAnimNumber(field, f) || f < 0 || (!lastField && field.find('.') != std::string_view::npos))
        return false;
      // Each field moves the sum up by a factor of 60: "1:30" gives 1, then 60 + 30 = 90.
      value = value * 60 + f;
      if (lastField)
        break;
      rest = rest.substr(colon + 1);
    }
  } else {
    double factor = 1;
    std::string_view num = text;
    // "ms" must be tested before "s", or "5ms" would leave "5m" as the number.
    if (num.size() > 2 && EndsWithNoCase(num, "ms")) {
      factor = 0.001;
      num.remove_suffix(2);
    } else if (num.size() > 3 && EndsWithNoCase(num, "min")) {
      factor = 60;
      num.remove_suffix(3);
    } else if (num.size() > 1 && (num.back() == 'h' || num.back() == 'H')) {
      factor = 3600;
      num.remove_suffix(1);
    } else if (num.size() > 1 && (num.back() == 's' || num.back() == 'S')) {
      num.remove_suffix(1);
    }
    double f = 0;
    if (num.empty() || num[0] == '+' || num[0] == '-' || !ParseAnimNumber(num, f))
      return false;
    value = f * factor;
  }
  // The cap of 1e7 seconds keeps products with a finite repeat count finite.
  value = std::min(value, 1e7);
  seconds = negative ? -value : value;
  return true;
}

// Items that are not finite clock values, such as "indefinite", are passed over. The times come
// out rising, duplicates included; false means that none was usable.
bool ParseTimeList(std::string_view text, TVantrelSvgNumberArray& times)
{
  times.clear();
  TVantrelSvgStringArray items;
  SplitAnimList(text, items, MaxListItems);
  bool any = false;
  for (const std::string& item : items) {
    double t = 0;
    if (!ParseClockValue(item, t) || !std::isfinite(t))
      continue;
    any = true;
    times.insert(std::upper_bound(times.begin(), times.end(), t), t);
    if (times.size() > MaxTimes)
      times.pop_back();
  }
  return any;
}

bool IsColorAttribute(std::string_view lowerName)
{
  return lowerName == "fill" || lowerName == "stroke" || lowerName == "stop-color" || lowerName == "color" ||
         lowerName == "flood-color" || lowerName == "lighting-color";
}

namespace {

// Numbers per transform: x and y, factors for x and y, angle and centre, or one skew angle.
size_t TransformArity(uint8_t type)
{
  switch (type) {
  case savTranslate:
  case savScale:
    return 2;
  case savRotate:
    return 3;
  default:
    return 1;
  }
}

} // namespace

// Parses text as kind and charges its numbers to the set's Budget; false when the text does not
// fit the kind or the budget is used up.
bool ParseAnimationValue(TVantrelSvgAnimationSet& set, const TVantrelSvgAnimation& animation, std::string_view text,
                         uint8_t kind, TVantrelSvgAnimValue& value)
{
  value = TVantrelSvgAnimValue{};
  value.Text = std::string(text);
  bool ok = true;
  if (kind == savKindNumbers)
    ok = ParseAnimNumbers(text, value);
  else if (kind == savKindColor)
    ok = set.ParseColor && set.ParseColor(text, value.Color);
  if (!ok)
    return false;
  if (animation.Source.Kind == 1) {
    // Must come before the resize, which fills with zeros: scale "2" means 2 2, while translate
    // "5" becomes 5 0 and rotate "45" becomes 45 0 0.
    if (animation.TransformType == savScale && value.Numbers.size() == 1)
      value.Numbers.push_back(value.Numbers[0]);
    value.Numbers.resize(TransformArity(animation.TransformType), 0);
    value.Unit.clear();
  }
  // Once below zero the budget stays there, so every later value in this Prepare is refused,
  // whatever its size.
  if (set.Budget < 0)
    return false;
  set.Budget -= static_cast<int32_t>(value.Numbers.size());
  return set.Budget >= 0;
}

// Straight-line distance between two values for paced timing. Alpha is left out for colours, and
// texts have distance 0.
double AnimValueDistance(const TVantrelSvgAnimValue& a, const TVantrelSvgAnimValue& b, uint8_t kind, bool firstOnly)
{
  double sum = 0;
  if (kind == savKindNumbers) {
    size_t n = std::min(a.Numbers.size(), b.Numbers.size());
    if (firstOnly && n > 0)
      n = 1;
    for (size_t i = 0; i < n; ++i) {
      double d = a.Numbers[i] - b.Numbers[i];
      sum += d * d;
    }
  } else if (kind == savKindColor) {
    double dr = double(a.Color.r) - b.Color.r, dg = double(a.Color.g) - b.Color.g, db = double(a.Color.b) - b.Color.b;
    sum = dr * dr + dg * dg + db * db;
  }
  return ClampAnimNumber(std::sqrt(sum));
}

namespace {

// Which attributes an animation may drive: not the element's identity, its
// class or style attribute, its link, nor an event handler attribute.
bool IsAnimatableAttribute(const TVantrelSvgAnimation& a, const std::string& lower)
{
  return a.Target && !lower.empty() && lower != "id" && lower != "class" && lower != "style" && lower != "href" &&
         lower.rfind("on", 0) != 0;
}

// animateTransform drives a transform attribute with one kind of transform
// (translate when none is named); a plain animate may not drive transform.
bool ParseTransformType(const TVantrelSvgAnimSource& s, const std::string& lower, TVantrelSvgAnimation& a)
{
  if (s.Kind == 1) {
    if (lower != "transform" && lower != "gradienttransform" && lower != "patterntransform")
      return false;
    const std::string type = LowerAscii(TrimAscii(s.Type));
    if (type.empty() || type == "translate")
      a.TransformType = savTranslate;
    else if (type == "scale")
      a.TransformType = savScale;
    else if (type == "rotate")
      a.TransformType = savRotate;
    else if (type == "skewx")
      a.TransformType = savSkewX;
    else if (type == "skewy")
      a.TransformType = savSkewY;
    else
      return false;
  } else if (s.Kind == 0 && lower == "transform") {
    return false;
  }
  return true;
}

// The simple duration (indefinite when missing or invalid; too short to
// sample is refused), the repeat count (capped) and the repeat duration.
// A repeat count or duration that is zero or negative refuses the animation.
bool ParseDurations(const TVantrelSvgAnimSource& s, TVantrelSvgAnimation& a)
{
  if (!ParseClockValue(s.Dur, a.Dur))
    a.Dur = Infinity;
  if (a.Dur < 0.001)
    return false;
  a.RepeatCount = 0;
  const std::string rc = TrimAscii(s.RepeatCount);
  double num = 0;
  if (SameTextAscii(rc, "indefinite"))
    a.RepeatCount = Infinity;
  else if (ParseAnimNumber(rc, num)) {
    if (num <= 0)
      return false;
    a.RepeatCount = std::min(num, 1e7);
  }
  a.RepeatDur = 0;
  if (ParseClockValue(s.RepeatDur, num)) {
    if (num <= 0)
      return false;
    a.RepeatDur = num;
  }
  return true;
}

// The begin times (0 when none is given; an invalid list refuses the
// animation) and the end times (an invalid list ends nothing).
bool ParseBeginsAndEnds(const TVantrelSvgAnimSource& s, TVantrelSvgAnimation& a)
{
  if (TrimAscii(s.Begin).empty())
    a.Begins = {0};
  else if (!ParseTimeList(s.Begin, a.Begins))
    return false;
  ParseTimeList(s.End, a.Ends);
  return true;
}

// The texts the values come from and how they were given.
struct TAnimValueTexts {
  // The from/to and from/by forms have two entries even when from is empty, so 0 is the start and
  // 1 the end.
  TVantrelSvgStringArray Texts;
  bool ToAnim = false;    // to without from: from the base value
  bool ByAnim = false;    // by without from: added to the base value
  bool FromBy = false;    // from and by: to is from plus by
  bool SkipFirst = false; // the first value is made, not parsed
  bool BaseFirst = false; // the first text is the attribute's base value
  size_t First = 0;       // the first text that the value kind is judged by
};

// The value texts, by precedence: set's to, then values, then from/to, then
// from/by. Without any there is nothing to animate. A to- or set-animation
// neither adds nor accumulates; a by-animation always adds.
bool CollectValueTexts(TVantrelSvgAnimationSet& set, const TVantrelSvgAnimSource& s, TVantrelSvgAnimation& a,
                       TAnimValueTexts& v)
{
  const bool isTransform = s.Kind == 1, isSet = s.Kind == 2;
  if (isSet) {
    if (s.To.empty())
      return false;
    v.Texts = {s.To};
    a.Additive = a.Accumulate = false;
  } else if (!TrimAscii(s.Values).empty()) {
    SplitAnimList(s.Values, v.Texts, MaxListItems);
    if (v.Texts.empty())
      return false;
  } else if (!s.To.empty()) {
    v.Texts = {s.From, s.To};
    if (s.From.empty()) {
      v.ToAnim = true;
      if (s.Kind == 0 && set.GetBaseValue)
        set.GetBaseValue(v.Texts[0], a.Target, a.AttributeName);
      a.Additive = a.Accumulate = false;
    }
  } else if (!s.By.empty()) {
    v.Texts = {s.From, s.By};
    if (s.From.empty()) {
      v.ByAnim = true;
      a.Additive = true;
    } else {
      v.FromBy = true;
    }
  } else {
    return false;
  }
  // A start that is skipped is filled in by MakeZeroStartValue once the end is parsed.
  v.SkipFirst = v.ByAnim || (v.ToAnim && isTransform);
  v.BaseFirst = v.ToAnim && s.Kind == 0;
  // The kind is judged without the start when that was not written in the animation, so a base of
  // "auto" does not turn a number animation into text.
  v.First = v.SkipFirst || v.BaseFirst ? 1 : 0;
  return true;
}

// set animates text; animateTransform numbers; animate colours when the
// attribute takes a colour and every text is one, numbers when every text
// is a number list of one length and unit, and text otherwise.
uint8_t ChooseValueKind(TVantrelSvgAnimationSet& set, const TVantrelSvgAnimSource& s, const std::string& lower,
                        const TAnimValueTexts& v)
{
  if (s.Kind == 2)
    return savKindText;
  if (s.Kind == 1)
    return savKindNumbers;
  bool colours = IsColorAttribute(lower) && static_cast<bool>(set.ParseColor);
  for (size_t i = v.First; colours && i < v.Texts.size(); ++i) {
    TVantrelWebColor c;
    colours = set.ParseColor(v.Texts[i], c);
  }
  if (colours)
    return savKindColor;
  // "10px;20px" is numeric, while "10;20px" or "1 2;3" differ from the first value in unit or
  // count and become text.
  bool numbers = true;
  TVantrelSvgAnimValue value, ref;
  for (size_t i = v.First; numbers && i < v.Texts.size(); ++i) {
    numbers = ParseAnimNumbers(v.Texts[i], value);
    if (numbers && i == v.First)
      ref = value;
    else if (numbers)
      numbers = value.Numbers.size() == ref.Numbers.size() && value.Unit == ref.Unit;
  }
  return numbers ? savKindNumbers : savKindText;
}

// Each text as a value of the chosen kind; a base value that does not parse
// stands as text (transparent as a colour), any other refuses the animation.
bool ParseValues(TVantrelSvgAnimationSet& set, TVantrelSvgAnimation& a, const TAnimValueTexts& v)
{
  a.Values.assign(v.Texts.size(), TVantrelSvgAnimValue{});
  for (size_t i = v.SkipFirst ? 1 : 0; i < v.Texts.size(); ++i) {
    if (!ParseAnimationValue(set, a, v.Texts[i], a.ValueKind, a.Values[i])) {
      if (!(v.BaseFirst && i == 0))
        return false;
      a.Values[0] = TVantrelSvgAnimValue{};
      a.Values[0].Color = TVantrelWebColor::Transparent();
      a.Values[0].Text = v.Texts[0];
    }
  }
  return true;
}

// A start value that was not given (or a base value whose number list does
// not match the end's) becomes zero of the end's shape: 1 for a scale
// animated to, transparent for a colour.
void MakeZeroStartValue(const TVantrelSvgAnimSource& s, TVantrelSvgAnimation& a, const TAnimValueTexts& v)
{
  // Both cases have two values. A base of "1 2" animated to "5" starts from 0, since the numbers
  // cannot be paired.
  if (!(v.SkipFirst ||
        (v.BaseFirst && a.ValueKind == savKindNumbers && a.Values[0].Numbers.size() != a.Values[1].Numbers.size())))
    return;
  // A scale animated to starts from 1, which leaves the size as it is; a scale by starts from 0.
  const double zero = v.ToAnim && s.Kind == 1 && a.TransformType == savScale ? 1 : 0;
  a.Values[0] = a.Values[1];
  std::fill(a.Values[0].Numbers.begin(), a.Values[0].Numbers.end(), zero);
  a.Values[0].Color = TVantrelWebColor::Transparent();
}

// from and by: the end value is from plus by.
void AddByToFrom(TVantrelSvgAnimation& a)
{
  auto& to = a.Values[1].Numbers;
  const auto& from = a.Values[0].Numbers;
  for (size_t i = 0; i < std::min(from.size(), to.size()); ++i)
    to[i] = ClampAnimNumber(from[i] + to[i]);
}

// Text and a single value can only jump; otherwise the calcMode named
// (linear when none or an unknown one is).
uint8_t ChooseCalcMode(const TVantrelSvgAnimSource& s, const TVantrelSvgAnimation& a)
{
  // Sending a single value here lets the other modes count on two values and divide by n - 1.
  if (a.ValueKind == savKindText || a.Values.size() == 1)
    return savCalcDiscrete;
  const std::string mode = LowerAscii(TrimAscii(s.CalcMode));
  return mode == "discrete" ? savCalcDiscrete
         : mode == "paced"  ? savCalcPaced
         : mode == "spline" ? savCalcSpline
                            : savCalcLinear;
}

// When each value is reached, from 0 to 1: paced by the distance between
// the values (a rotation by its angle only; evenly when all are equal), else
// as keyTimes gives them (one per value, rising, from 0, to 1 unless
// discrete), else evenly spaced (a discrete animation holds its last value
// for a share too).
bool ComputeKeyTimes(const TVantrelSvgAnimSource& s, TVantrelSvgAnimation& a)
{
  // Linear values without keyTimes get 0, 0.5, 1 for three of them; four discrete ones get 0,
  // 0.25, 0.5, 0.75. Paced, 0;10;30 gives 0, 1/3, 1, and keyTimes are ignored.
  const size_t n = a.Values.size();
  a.KeyTimes.assign(n, 0);
  if (a.CalcMode == savCalcPaced) {
    const bool firstOnly = s.Kind == 1 && a.TransformType == savRotate;
    TVantrelSvgNumberArray d(n, 0);
    for (size_t i = 1; i < n; ++i)
      d[i] = d[i - 1] + AnimValueDistance(a.Values[i - 1], a.Values[i], a.ValueKind, firstOnly);
    const double total = d[n - 1];
    for (size_t i = 0; i < n; ++i)
      a.KeyTimes[i] = total > 0 ? d[i] / total : double(i) / double(n - 1);
  } else if (!TrimAscii(s.KeyTimes).empty()) {
    TVantrelSvgStringArray items;
    SplitAnimList(s.KeyTimes, items, MaxListItems);
    if (items.size() != n)
      return false;
    for (size_t i = 0; i < n; ++i) {
      double k = 0;
      if (!ParseAnimNumber(items[i], k) || k < 0 || k > 1 || (i > 0 && k < a.KeyTimes[i - 1]))
        return false;
      a.KeyTimes[i] = k;
    }
    if (a.KeyTimes[0] != 0 || (a.CalcMode != savCalcDiscrete && a.KeyTimes[n - 1] != 1))
      return false;
  } else {
    for (size_t i = 0; i < n; ++i)
      a.KeyTimes[i] = a.CalcMode == savCalcDiscrete ? double(i) / double(n) : double(i) / double(n - 1);
  }
  return true;
}

// A spline animation has one cubic Bézier per interval: four numbers, the
// control points' x clamped to 0..1.
bool ParseKeySplines(const TVantrelSvgAnimSource& s, TVantrelSvgAnimation& a)
{
  a.KeySplines.clear();
  if (a.CalcMode != savCalcSpline)
    return true;
  TVantrelSvgStringArray items;
  SplitAnimList(s.KeySplines, items, MaxListItems);
  // One spline fewer than values; a spline animation has at least two values here, so this does
  // not wrap below zero.
  if (items.size() != a.Values.size() - 1)
    return false;
  for (const std::string& item : items) {
    TVantrelSvgAnimValue v;
    if (!ParseAnimNumbers(item, v) || v.Numbers.size() != 4 || !v.Unit.empty())
      return false;
    // SolveKeySpline needs x within 0..1 to search; y is left free so that a value can overshoot
    // its end.
    a.KeySplines.push_back(
        {std::clamp(v.Numbers[0], 0.0, 1.0), v.Numbers[1], std::clamp(v.Numbers[2], 0.0, 1.0), v.Numbers[3]});
  }
  return true;
}

} // namespace

// False leaves the animation partly filled, and Prepare then puts it in no group. The order
// matters: the transform type and value kind steer the parsing of values, and key times need the
// final values and mode.
bool CompileAnimation(TVantrelSvgAnimationSet& set, TVantrelSvgAnimation& a)
{
  const TVantrelSvgAnimSource& s = a.Source;
  a.AttributeName = TrimAscii(s.AttributeName);
  const std::string lower = LowerAscii(a.AttributeName);
  if (!IsAnimatableAttribute(a, lower) || !ParseTransformType(s, lower, a) || !ParseDurations(s, a) ||
      !ParseBeginsAndEnds(s, a))
    return false;
  a.Freeze = SameTextAscii(TrimAscii(s.Fill), "freeze");
  // Read before CollectValueTexts, which overrides both flags for to and set, and Additive for by.
  a.Additive = SameTextAscii(TrimAscii(s.Additive), "sum");
  a.Accumulate = SameTextAscii(TrimAscii(s.Accumulate), "sum");
  TAnimValueTexts texts;
  if (!CollectValueTexts(set, s, a, texts))
    return false;
  a.ValueKind = ChooseValueKind(set, s, lower, texts);
  // from-by adds by to from, which only numbers can; a by-animation adds to
  // the base value, which text cannot.
  if ((texts.FromBy && a.ValueKind != savKindNumbers) || (texts.ByAnim && a.ValueKind == savKindText))
    return false;
  if (!ParseValues(set, a, texts))
    return false;
  MakeZeroStartValue(s, a, texts);
  if (texts.FromBy)
    AddByToFrom(a);
  a.CalcMode = ChooseCalcMode(s, a);
  return ComputeKeyTimes(s, a) && ParseKeySplines(s, a);
}

// With Dur 2, a count of 3 gives 6, and a repeat duration of 5 then cuts it to 5. A repeat
// duration alone repeats without a count until it is over.
double ActiveDuration(const TVantrelSvgAnimation& a)
{
  double d = a.RepeatCount > 0 ? a.Dur * a.RepeatCount : a.RepeatDur > 0 ? Infinity : a.Dur;
  if (a.RepeatDur > 0)
    d = std::min(d, a.RepeatDur);
  return d;
}

// How long the interval from Begins[index] lasts: the next begin restarts the animation and cuts
// it, as does the first end after the begin. With begins 0 and 5 and an active duration of 8,
// interval 0 lasts 5.
double IntervalDuration(const TVantrelSvgAnimation& a, int32_t index)
{
  if (index < 0 || static_cast<size_t>(index) >= a.Begins.size())
    return 0;
  const double b = a.Begins[index];
  double d = ActiveDuration(a);
  if (static_cast<size_t>(index) + 1 < a.Begins.size())
    d = std::min(d, a.Begins[index + 1] - b);
  auto e = std::upper_bound(a.Ends.begin(), a.Ends.end(), b);
  if (e != a.Ends.end())
    d = std::min(d, *e - b);
  return d;
}

// Index of the last time at or before t, -1 when all lie later: for 0, 5 and t = 5 it is 1. The
// times must be rising.
int32_t FindInterval(const TVantrelSvgNumberArray& times, double t)
{
  auto it = std::upper_bound(times.begin(), times.end(), t);
  return static_cast<int32_t>(it - times.begin()) - 1;
}

// Finds the interval t falls in and splits the time since its begin into whole iterations and
// progress. The initial, inactive state is returned before the first begin and, unless frozen,
// after an end.
TVantrelSvgAnimTimingState AnimationTimingAt(const TVantrelSvgAnimation& a, double t)
{
  TVantrelSvgAnimTimingState st;
  const int32_t i = FindInterval(a.Begins, t);
  if (i < 0)
    return st;
  const double d = IntervalDuration(a, i);
  if (!(d > 0))
    return st;
  double e = t - a.Begins[i];
  const bool ended = e >= d;
  if (ended) {
    if (!a.Freeze)
      return st;
    // A frozen animation stays at the moment its interval ended.
    e = d;
  }
  st.Active = true;
  if (!std::isfinite(a.Dur))
    return st;
  double iteration = std::floor(e / a.Dur);
  double r = e - iteration * a.Dur;
  // Ending on a whole iteration must show the last value, not the first of the next: Dur 2 with e
  // 6 gives iteration 3 and r 0, turned into iteration 2 and r 2, progress 1.
  if (ended && r < 1e-9 && iteration > 0) {
    iteration -= 1;
    r = a.Dur;
  }
  st.Iteration = static_cast<int64_t>(std::min(iteration, 9.0e15));
  st.Progress = std::clamp(r / a.Dur, 0.0, 1.0);
  return st;
}

// Gives the eased progress for x on a Bézier from (0,0) to (1,1): bisection finds the t at which
// the curve reaches x, then the curve's y there is returned.
double SolveKeySpline(const TVantrelSvgSpline& s, double x)
{
  if (std::isnan(x) || x <= 0)
    return 0;
  if (x >= 1)
    return 1;
  // x itself is the first guess; the halving works because the curve's x rises with t while X1 and
  // X2 lie within 0..1.
  double lo = 0, hi = 1, t = x;
  for (int step = 0; step < 40; ++step) {
    const double u = 1 - t;
    const double bx = 3 * u * u * t * s.X1 + 3 * u * t * t * s.X2 + t * t * t;
    if (std::fabs(bx - x) < 1e-7)
      break;
    if (bx < x)
      lo = t;
    else
      hi = t;
    t = (lo + hi) / 2;
  }
  const double u = 1 - t;
  return ClampAnimNumber(3 * u * u * t * s.Y1 + 3 * u * t * t * s.Y2 + t * t * t);
}

// result must not be the same object as a, as it is overwritten with b first. That copy supplies
// the unit and the numbers without a partner in a; texts stay at a until t reaches 1.
void InterpolateAnimValues(TVantrelSvgAnimValue& result, const TVantrelSvgAnimValue& a, const TVantrelSvgAnimValue& b,
                           double t, uint8_t kind)
{
  result = b;
  if (kind == savKindNumbers) {
    const size_t n = std::min(a.Numbers.size(), b.Numbers.size());
    for (size_t j = 0; j < n; ++j)
      result.Numbers[j] = ClampAnimNumber((b.Numbers[j] - a.Numbers[j]) * t + a.Numbers[j]);
  } else if (kind == savKindColor) {
    const double c = std::isnan(t) ? 1.0 : std::clamp(t, 0.0, 1.0);
    result.Color = TVantrelWebColor::Lerp(a.Color, b.Color, static_cast<float>(c));
  } else if (t < 1) {
    result = a;
  }
}

// Needs one key time per value, rising. With keys 0, 0.25, 1 and p 0.625 the second interval is
// used at (0.625 - 0.25) / 0.75 = 0.5.
void ValueAtProgress(const TVantrelSvgAnimation& a, TVantrelSvgAnimValue& value, double p)
{
  const size_t n = a.Values.size();
  if (n == 0) {
    value = TVantrelSvgAnimValue{};
    return;
  }
  const auto& k = a.KeyTimes;
  if (a.CalcMode == savCalcDiscrete || n == 1) {
    size_t i = 0;
    for (size_t j = 0; j < n && j < k.size(); ++j)
      if (k[j] <= p)
        i = j;
    value = a.Values[i];
    return;
  }
  // The first interval ending at or after p is taken, so a p on a key gets that interval's end;
  // BuildTiming allows for this.
  size_t i = n - 2;
  for (size_t j = 0; j + 1 < n; ++j)
    if (k[j + 1] >= p) {
      i = j;
      break;
    }
  // An interval of no length counts as finished, which avoids a division by zero.
  double local = k[i + 1] > k[i] ? std::clamp((p - k[i]) / (k[i + 1] - k[i]), 0.0, 1.0) : 1.0;
  if (a.CalcMode == savCalcSpline && i < a.KeySplines.size())
    local = SolveKeySpline(a.KeySplines[i], local);
  InterpolateAnimValues(value, a.Values[i], a.Values[i + 1], local, a.ValueKind);
}

bool SampleAnimation(const TVantrelSvgAnimation& a, double t, TVantrelSvgAnimValue& value)
{
  const TVantrelSvgAnimTimingState st = AnimationTimingAt(a, t);
  if (!st.Active || a.Values.empty())
    return false;
  ValueAtProgress(a, value, st.Progress);
  // Each finished iteration adds the change from first to last value: 0 to 10 at progress 0.5 of
  // the third iteration gives 5 + 2 * 10 = 25.
  if (a.Accumulate && st.Iteration > 0 && a.ValueKind == savKindNumbers) {
    const auto& first = a.Values.front().Numbers;
    const auto& last = a.Values.back().Numbers;
    const size_t n = std::min({value.Numbers.size(), first.size(), last.size()});
    for (size_t j = 0; j < n; ++j)
      value.Numbers[j] = ClampAnimNumber((last[j] - first[j]) * double(st.Iteration) + value.Numbers[j]);
  }
  return true;
}

bool AnimValuesEqual(const TVantrelSvgAnimValue& a, const TVantrelSvgAnimValue& b, uint8_t kind)
{
  if (kind == savKindNumbers)
    return a.Numbers == b.Numbers && a.Unit == b.Unit;
  if (kind == savKindColor)
    return TVantrelWebColor::Equals(a.Color, b.Color);
  return a.Text == b.Text;
}

// Writes up to nine significant digits without trailing zeros: 12.5 has exponent 1, is printed
// with 7 decimals and stripped to "12.5", while 1.5e10 becomes "1.5E10".
std::string FormatAnimNumber(double x)
{
  x = ClampAnimNumber(x);
  if (std::fabs(x) < 1e-9)
    x = 0;
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.8E", x); // nine significant digits
  std::string e(buf);
  const size_t epos = e.find('E');
  const int exponent = std::atoi(e.c_str() + epos + 1);
  auto strip = [](std::string s) {
    // Zeros are cut only behind a decimal point, so "100000000" keeps its own.
    if (s.find('.') != std::string::npos) {
      while (!s.empty() && s.back() == '0')
        s.pop_back();
      if (!s.empty() && s.back() == '.')
        s.pop_back();
    }
    return s;
  };
  if (x == 0)
    return "0";
  if (exponent >= -5 && exponent <= 8) {
    std::snprintf(buf, sizeof buf, "%.*f", std::max(0, 8 - exponent), x);
    return strip(buf);
  }
  return strip(e.substr(0, epos)) + "E" + std::to_string(exponent);
}

std::string FormatAnimValue(const TVantrelSvgAnimValue& v, uint8_t kind)
{
  if (kind == savKindNumbers) {
    std::string out;
    for (double n : v.Numbers) {
      if (!out.empty())
        out += ' ';
      out += FormatAnimNumber(n) + v.Unit;
    }
    return out;
  }
  if (kind == savKindColor)
    return "rgba(" + std::to_string(v.Color.r) + "," + std::to_string(v.Color.g) + "," + std::to_string(v.Color.b) +
           "," + FormatAnimNumber(v.Color.a / 255.0) + ")";
  return v.Text;
}

// ---------------------------------------------------------------------------
// The animation set

namespace {

double FirstBegin(const TVantrelSvgAnimation& a)
{
  return a.Begins.empty() ? Infinity : a.Begins.front();
}

} // namespace

// Null when the set is full. The returned pointer stays valid as the list grows, because each
// animation has its own allocation.
TVantrelSvgAnimation* TVantrelSvgAnimationSet::Add(const TDOMElement* node, const std::string& targetId,
                                                   const TVantrelSvgAnimSource& source)
{
  if (Animations.size() >= MaxAnimations)
    return nullptr;
  auto a = std::make_unique<TVantrelSvgAnimation>();
  a->Target = node;
  a->TargetId = targetId;
  a->Source = source;
  Animations.push_back(std::move(a));
  return Animations.back().get();
}

TVantrelSvgAnimGroup* TVantrelSvgAnimationSet::GroupFor(TVantrelSvgAnimation& a)
{
  auto& list = FByNode[a.Target];
  for (TVantrelSvgAnimGroup* g : list)
    if (g->AttributeName == a.AttributeName)
      return g;
  auto g = std::make_unique<TVantrelSvgAnimGroup>();
  g->Target = a.Target;
  g->AttributeName = a.AttributeName;
  g->LowerName = LowerAscii(a.AttributeName);
  Groups.push_back(std::move(g));
  list.push_back(Groups.back().get());
  return Groups.back().get();
}

// To be called once after the last Add, as groups are extended here and not emptied. The callbacks
// and the budget are set first because compiling uses them.
void TVantrelSvgAnimationSet::Prepare(std::function<bool(std::string_view, TVantrelWebColor&)> parseColor,
                                      std::function<void(std::string&, const TDOMElement*, const std::string&)> base)
{
  ParseColor = std::move(parseColor);
  GetBaseValue = std::move(base);
  Budget = NumberBudget;
  FLastNode = nullptr;
  FLastGroups = nullptr;
  for (auto& a : Animations) {
    if (!CompileAnimation(*this, *a))
      continue;
    TVantrelSvgAnimGroup* g = GroupFor(*a);
    const double b = FirstBegin(*a);
    // Sorted by first begin, equal ones in the order added, so that UpdateGroup lays later
    // starters on top.
    auto at = std::find_if(g->Animations.begin(), g->Animations.end(),
                           [b](const TVantrelSvgAnimation* o) { return FirstBegin(*o) > b; });
    g->Animations.insert(at, a.get());
  }
  for (auto& g : Groups) {
    const bool needsBase = std::any_of(g->Animations.begin(), g->Animations.end(), [](const TVantrelSvgAnimation* a) {
      return a->Additive || a->Source.Kind == 1;
    });
    if (!needsBase)
      continue;
    g->BaseText.clear();
    if (GetBaseValue)
      GetBaseValue(g->BaseText, g->Target, g->AttributeName);
    // A base that is not numeric counts as no numbers, and UpdateGroup then takes the animation's
    // numbers as they are.
    if (!ParseAnimNumbers(g->BaseText, g->BaseValue))
      g->BaseValue.Numbers.clear();
    TVantrelWebColor c = TVantrelWebColor::Create(0, 0, 0, 0);
    // A failed parse may have changed c, so it is reset to a colour that adds nothing.
    if (!ParseColor || !ParseColor(g->BaseText, c))
      c = TVantrelWebColor::Create(0, 0, 0, 0);
    g->BaseValue.Color = c;
  }
}

// Remembers the last element found, which pays when several attributes of one element are asked
// for in turn. It writes the cache although const, so simultaneous calls need a lock.
const std::vector<TVantrelSvgAnimGroup*>* TVantrelSvgAnimationSet::GroupsOf(const TDOMElement* node) const
{
  if (node != FLastNode || !FLastGroups) {
    auto it = FByNode.find(node);
    FLastNode = node;
    FLastGroups = it == FByNode.end() ? nullptr : &it->second;
    if (!FLastGroups)
      FLastNode = nullptr;
  }
  return FLastGroups;
}

// True even while none of them is running.
bool TVantrelSvgAnimationSet::HasAnimationsFor(const TDOMElement* node) const
{
  const auto* groups = GroupsOf(node);
  return groups && !groups->empty();
}

// The name is compared with its case; false, with value empty, when no running animation has a
// text for it.
bool TVantrelSvgAnimationSet::GetAnimatedValue(const TDOMElement* node, std::string_view name, std::string& value) const
{
  value.clear();
  if (const auto* groups = GroupsOf(node))
    for (const TVantrelSvgAnimGroup* g : *groups)
      if (g->Active && g->AttributeName == name && !g->ValueText.empty()) {
        value = g->ValueText;
        return true;
      }
  return false;
}

void TVantrelSvgAnimationSet::ApplyValues(const TDOMElement* node,
                                          std::unordered_map<std::string, std::string>& declarations) const
{
  if (const auto* groups = GroupsOf(node))
    for (const TVantrelSvgAnimGroup* g : *groups)
      if (g->Active && !g->ValueText.empty())
        declarations[g->LowerName] = g->ValueText;
}

void TVantrelSvgAnimationSet::Update(double t)
{
  for (auto& g : Groups)
    UpdateGroup(*g, t);
}

// Goes through the running animations from the earliest begin up. One that is not additive
// replaces what lies below; an additive one builds on it, or on the base value when it is the
// lowest.
void TVantrelSvgAnimationSet::UpdateGroup(TVantrelSvgAnimGroup& g, double t)
{
  bool applied = false, transform = false, appendBase = false;
  TVantrelMatrix matrix;
  TVantrelSvgAnimValue acc;
  uint8_t accKind = savKindText;
  TVantrelSvgAnimValue s;
  for (const TVantrelSvgAnimation* a : g.Animations) {
    if (!SampleAnimation(*a, t, s))
      continue;
    if (a->Source.Kind == 1) {
      auto n = [&s](size_t i) { return i < s.Numbers.size() ? static_cast<float>(s.Numbers[i]) : 0.0f; };
      TVantrelMatrix m;
      switch (a->TransformType) {
      case savTranslate:
        TVantrelMatrix::Translation(m, n(0), n(1));
        break;
      case savScale:
        TVantrelMatrix::Scaling(m, n(0), n(1));
        break;
      case savRotate:
        TVantrelMatrix::RotationAt(m, n(0), n(1), n(2));
        break;
      case savSkewX:
        TVantrelMatrix::Skew(m, n(0), 0);
        break;
      default:
        TVantrelMatrix::Skew(m, 0, n(0));
        break;
      }
      // The product adds a transform to those below. Otherwise this one starts afresh, and
      // appendBase notes whether the attribute's own transform still belongs in front.
      if (applied && transform && a->Additive) {
        TVantrelMatrix::Multiply(matrix, matrix, m);
      } else {
        matrix = m;
        appendBase = a->Additive;
      }
      transform = true;
    } else if (a->Additive && a->ValueKind != savKindText) {
      // The lowest additive animation, or one whose kind differs from the result so far, starts
      // from the base.
      if (!applied || accKind != a->ValueKind)
        acc = g.BaseValue;
      if (a->ValueKind == savKindNumbers) {
        if (acc.Numbers.size() == s.Numbers.size())
          for (size_t j = 0; j < s.Numbers.size(); ++j)
            acc.Numbers[j] = ClampAnimNumber(acc.Numbers[j] + s.Numbers[j]);
        else
          acc.Numbers = s.Numbers;
        acc.Unit = s.Unit;
      } else {
        auto add = [](uint8_t x, uint8_t y) { return static_cast<uint8_t>(std::min(255, int(x) + int(y))); };
        acc.Color = TVantrelWebColor::Create(add(acc.Color.r, s.Color.r), add(acc.Color.g, s.Color.g),
                                             add(acc.Color.b, s.Color.b), add(acc.Color.a, s.Color.a));
      }
    } else {
      acc = s;
    }
    if (a->Source.Kind != 1)
      accKind = a->ValueKind;
    applied = true;
  }
  // The old ValueText stays when nothing runs; readers check Active first.
  g.Active = applied;
  if (!applied)
    return;
  if (transform) {
    std::string text = "matrix(";
    const float v[6] = {matrix.a, matrix.b, matrix.c, matrix.d, matrix.e, matrix.f};
    for (int i = 0; i < 6; ++i) {
      if (i)
        text += ' ';
      text += FormatAnimNumber(static_cast<double>(v[i]));
    }
    text += ')';
    // The base text goes first, so the animated transform applies inside it.
    g.ValueText = appendBase && !g.BaseText.empty() ? g.BaseText + " " + text : text;
  } else {
    g.ValueText = FormatAnimValue(acc, accKind);
  }
}

// Prepare must have run, as only grouped animations are copied.
std::unique_ptr<TVantrelSvgAnimTimeline> TVantrelSvgAnimationSet::CreateTimeline() const
{
  auto tl = std::make_unique<TVantrelSvgAnimTimeline>();
  for (const auto& g : Groups)
    for (const TVantrelSvgAnimation* a : g->Animations)
      tl->Timings.push_back(BuildTiming(*a));
  return tl;
}

// ---------------------------------------------------------------------------
// The timeline

TVantrelSvgAnimTiming BuildTiming(const TVantrelSvgAnimation& a)
{
  // A hold is a stretch of progress with one unchanging value. Linear values 0;5;5;10 hold from
  // 1/3 to 2/3; discrete values hold until the next key, and equal neighbours merge into one hold.
  TVantrelSvgAnimTiming tm;
  tm.Begins = a.Begins;
  for (size_t i = 0; i < a.Begins.size(); ++i)
    tm.IntervalDurations.push_back(IntervalDuration(a, static_cast<int32_t>(i)));
  tm.Dur = a.Dur;
  const size_t n = a.Values.size();
  const auto& k = a.KeyTimes;
  auto key = [&k](size_t i) { return i < k.size() ? k[i] : 1.0; };
  const bool discrete = a.CalcMode == savCalcDiscrete || n == 1;
  bool inHold = false;
  TVantrelSvgAnimValue v;
  size_t lastHeld = 0; // the value the last hold keeps
  for (size_t i = 0; i < n; ++i) {
    const bool sameNext = i + 1 < n && AnimValuesEqual(a.Values[i], a.Values[i + 1], a.ValueKind);
    double end;
    if (discrete)
      end = i + 1 < n ? key(i + 1) : 1.0;
    else if (sameNext)
      end = key(i + 1);
    else {
      inHold = false;
      continue;
    }
    if (inHold && !tm.Holds.empty()) {
      tm.Holds.back().End = end;
    } else if (key(i) < end) {
      // Changes marks a hold whose value is not yet shown exactly at its start. With keys 0, 0.5,
      // 0.5, 1 and linear values 0;10;20;20 progress 0.5 still gives 10, and 20 holds just after.
      ValueAtProgress(a, v, key(i));
      tm.Holds.push_back({key(i), end, !AnimValuesEqual(v, a.Values[i], a.ValueKind)});
      lastHeld = i;
    } else {
      inHold = false;
      continue;
    }
    inHold = discrete ? sameNext : true;
  }
  // Wraps means that the last hold runs on into the next iteration: the start shows the same value
  // and accumulation adds nothing.
  if (!tm.Holds.empty() && tm.Holds.back().End >= 1 && n > 0) {
    TVantrelSvgAnimValue first;
    ValueAtProgress(a, first, 0);
    tm.Wraps = AnimValuesEqual(first, a.Values[lastHeld], a.ValueKind) &&
               (!a.Accumulate || AnimValuesEqual(a.Values.front(), a.Values.back(), a.ValueKind));
  }
  return tm;
}

// Returns where the hold around p ends, or p itself when the value is changing there. A hold with
// Changes set does not cover its own start.
double HoldEnd(const TVantrelSvgAnimTiming& tm, double p)
{
  for (const TVantrelSvgHold& h : tm.Holds)
    if ((h.Start < p || (h.Start == p && !h.Changes)) && h.End > p)
      return h.End;
  return p;
}

// Returns t itself when the value is changing now, a later time up to which it stays the same, or
// Infinity when no change is left.
double NextChangeOf(const TVantrelSvgAnimTiming& tm, double t)
{
  const int32_t i = FindInterval(tm.Begins, t);
  if (i < 0)
    return tm.Begins.empty() ? Infinity : tm.Begins.front();
  const double begin = tm.Begins[i];
  const double next = static_cast<size_t>(i) + 1 < tm.Begins.size() ? tm.Begins[i + 1] : Infinity;
  const double d = static_cast<size_t>(i) < tm.IntervalDurations.size() ? tm.IntervalDurations[i] : 0;
  // Over or empty: whether frozen or gone, the value stays until the next begin.
  if (!(d > 0) || t - begin >= d)
    return next;
  const double end = begin + d;
  if (!std::isfinite(tm.Dur) || !(tm.Dur > 0))
    return end;
  double iteration = std::floor((t - begin) / tm.Dur);
  const double p = std::clamp((t - begin) / tm.Dur - iteration, 0.0, 1.0);
  double h = HoldEnd(tm, p);
  if (h <= p)
    return t;
  // The value survives the iteration's end, so the search goes on in the next one's first hold; if
  // that also fills the iteration, only the interval's end changes it.
  if (h >= 1 && tm.Wraps) {
    iteration += 1;
    h = HoldEnd(tm, 0);
    if (h >= 1)
      return end;
  }
  // With begin 0, Dur 4 and a hold from 0.25 to 0.5, t 1.5 has progress 0.375 and gives 0.5 * 4 =
  // 2.
  return std::min(end, begin + (iteration + h) * tm.Dur);
}

double TVantrelSvgAnimTimeline::NextChangeTime(double t) const
{
  double best = Infinity;
  for (const TVantrelSvgAnimTiming& tm : Timings) {
    // Each change is reported 1e-6 seconds early, so one nearer than that counts as now, and t is
    // returned.
    best = std::min(best, NextChangeOf(tm, t) - 1e-6);
    if (best <= t)
      return t;
  }
  return best;
}
