/*
 * Turns parsed CSS tokens into typed values in layers: token helpers and keyword lookup at the
 * bottom, then single lengths, angles, URLs and colours, then positions, sizes, borders, boxes and
 * the font pieces built from those. Math functions go through a small recursive reader that
 * reduces each expression to a px part and a percent part. Font- and viewport-relative units
 * inside them are resolved from a per-thread context, so a context scope must be alive while such
 * values are parsed. Parsers that take an index move it past what they consumed, which lets a
 * caller chain them over one token list.
 */
#include "Vantrel/Vantrel.Style.h"

#include "Vantrel/Vantrel.CssText.h"

#include <cmath>

// ================================================================ lengths and calc

namespace {
// Points at a context owned by whoever opened the scope. It is per thread, so a scope opened on
// one thread has no effect on parsing done on another.
thread_local const TVantrelCalcContext* CalcContext = nullptr;
}

const TVantrelCalcContext* CurrentCalcContext() { return CalcContext; }

// Keeps the address and not a copy, so the context must outlive the scope. The pointer in force
// before is saved, which lets scopes nest.
TVantrelCalcContextScope::TVantrelCalcContextScope(const TVantrelCalcContext& context) : Saved(CalcContext)
{
  CalcContext = &context;
}

// Brings back the outer context, or none. Nested scopes must end in reverse order of creation, as
// local variables do; otherwise a stale pointer would be put back in force.
TVantrelCalcContextScope::~TVantrelCalcContextScope() { CalcContext = Saved; }

// Answers null outside the list, so parsers can probe index + 1 without a bounds check and treat
// the end of the list like a token that does not fit.
TVantrelCssToken* TokenAtOrNil(const TVantrelCssTokenList& list, int32_t index)
{
  return index >= 0 && index < list.Count() ? list[index] : nullptr;
}

std::string TokenKeyword(const TVantrelCssToken* token) { return token ? token->IdentValue() : std::string(); }

// A delimiter token carries its own character code as its kind, which is why '+' or ',' can be
// compared with the result directly.
char DelimChar(const TVantrelCssToken* token)
{
  return token && token->Kind >= 1 && token->Kind <= 127 ? char(token->Kind) : '\0';
}

// Compares in double before narrowing, so a value too large for float becomes the limit and not
// infinity.
float ClampMagnitude(double x, double limit)
{
  if (x > limit)
    return float(limit);
  if (x < -limit)
    return float(-limit);
  return float(x);
}

// The result is the position of the word in the list plus base: "solid" in CssBorderStyleKeywords
// gives 4. On failure index keeps its old value, and callers with preset defaults rely on that.
bool ParseCssKeyword(const TVantrelCssToken* token, int32_t& index, std::string_view keywordList, int32_t base)
{
  int32_t p = ListIndexOf(TokenKeyword(token), keywordList, -1);
  if (p < 0)
    return false;
  index = base + p;
  return true;
}

bool IsMathFunctionName(std::string_view name)
{
  return SameTextLower(name, "min") || SameTextLower(name, "max") || SameTextLower(name, "clamp");
}

// Tries the caller's keywords first, then decides by token kind which flags must be set. length is
// written only on success, so a failed attempt leaves a default in place.
bool ParseCssLength(const TVantrelCssToken* token, TVantrelCssLength& length, int32_t flags,
                    std::string_view keywordList)
{
  if (!token)
    return false;
  if (!keywordList.empty() && token->Kind == ctkIdent) {
    int32_t p = ListIndexOf(token->IdentValue(), keywordList, -1);
    if (p >= 0) {
      // The stored number is a position in this caller's keywordList, so it has meaning only
      // together with that list.
      length = TVantrelCssLength::CreateKeyword(p);
      return true;
    }
  }
  const bool nonNegative = flags & lfNonNegative;
  switch (token->Kind) {
  case ctkNumber:
    // This runs before the zero shortcut, so with lfInteger a number marked as real is refused
    // even if its value is zero, and even if lfNumber is set too.
    if ((nonNegative && token->Number < 0) || ((flags & lfInteger) && token->IsReal))
      return false;
    // A caller that asked for plain numbers also gets px as the unit here, so it must not take the
    // px unit as proof that a length was written.
    if (token->Number == 0) {
      length = TVantrelCssLength::Create(0, cssUnitsPx);
      return true;
    }
    if (!(flags & (lfNumber | lfInteger)))
      return false;
    length = TVantrelCssLength::Create(ClampMagnitude(token->Number, 1e9), cssUnitsNone);
    return true;
  case ctkPercentage:
    if (!(flags & lfPercent) || (nonNegative && token->Number < 0))
      return false;
    length = TVantrelCssLength::Create(ClampMagnitude(token->Number, 1e7), cssUnitsPercentage);
    return true;
  case ctkDimension: {
    if (!(flags & lfLength) || (nonNegative && token->Number < 0))
      return false;
    // The unit value is the list position plus one: "px" stands at position 8 and becomes unit 9.
    // Adding or moving a word in CssUnitList therefore shifts the enum values produced here.
    int32_t p = ListIndexOf(AsciiLowerCase(std::string_view(token->Value)), CssUnitList, -1);
    if (p < 0)
      return false;
    length = TVantrelCssLength::Create(ClampMagnitude(token->Number, 1e7), TVantrelCssUnits(p + 1));
    return true;
  }
  case ctkFunction:
    // Math functions need lfLength or lfPercent; a property that takes plain numbers alone refuses
    // them, calc() included.
    if (!(flags & (lfLength | lfPercent)))
      return false;
    if (SameTextLower(token->Value, "calc"))
      return EvaluateCalc(token->Children, nonNegative, flags & (lfNumber | lfInteger), length);
    if (IsMathFunctionName(token->Value))
      return EvaluateMathFunction(token->Value, token->Children, length);
    return false;
  default:
    return false;
  }
}

namespace {

// The calc() grammar over one list of component values.
class TCalcReader {
public:
  // Recursive descent with one method per precedence level: Sum calls Product, Product calls
  // Factor, and Factor opens a new reader for a nested block. The token list is held by reference
  // and must outlive the reader.
  explicit TCalcReader(const TVantrelCssTokenList& tokens) : Tokens(tokens) {}

  // Adds and subtracts from left to right. It stops with success at the first token that is not
  // '+' or '-' and leaves Index there, which is how EvaluateMathFunction finds the comma after an
  // argument. After a failure result may hold a partial sum.
  bool Sum(TVantrelCalcTerm& result)
  {
    if (!Product(result))
      return false;
    for (;;) {
      SkipWs();
      char op = DelimChar(TokenAtOrNil(Tokens, Index));
      if (op != '+' && op != '-')
        return true;
      ++Index;
      SkipWs();
      TVantrelCalcTerm right;
      if (!Product(right))
        return false;
      // A plain number keeps its value in Px, so adding it to a length would wrongly count as px.
      // Only a zero number may mix with a length: 0 + 10px gives 10px, 1 + 10px fails.
      if (result.IsNumber != right.IsNumber) {
        const TVantrelCalcTerm& number = result.IsNumber ? result : right;
        if (number.Px != 0)
          return false;
        result.IsNumber = false;
      }
      double sign = op == '+' ? 1 : -1;
      // Computed in double and clamped at each step, so a long chain of terms cannot push the
      // float fields to infinity.
      result.Px = ClampMagnitude(double(result.Px) + sign * right.Px, 1e30);
      result.Percent = ClampMagnitude(double(result.Percent) + sign * right.Percent, 1e30);
    }
  }

  // Public because EvaluateMathFunction steps over the commas between arguments itself and then
  // goes on with the same reader.
  int32_t Index = 0;

private:
  void SkipWs() { SkipWhitespace(Tokens, Index); }

  // Handles '*' and '/' before Sum sees the result, so 2px + 3 * 4px multiplies first and gives
  // 14px.
  bool Product(TVantrelCalcTerm& result)
  {
    SkipWs();
    if (!Factor(result))
      return false;
    for (;;) {
      SkipWs();
      char op = DelimChar(TokenAtOrNil(Tokens, Index));
      if (op != '*' && op != '/')
        return true;
      ++Index;
      SkipWs();
      TVantrelCalcTerm right;
      if (!Factor(right))
        return false;
      if (op == '*') {
        // A plain number on the right scales both parts and leaves the kind of the left side as it
        // was: a length stays a length, a number stays a number.
        if (right.IsNumber) {
          result.Px = ClampMagnitude(double(result.Px) * right.Px, 1e30);
          result.Percent = ClampMagnitude(double(result.Percent) * right.Px, 1e30);
        } else if (result.IsNumber) {
          // The factor is copied first because result.Px is overwritten before the percent part
          // needs it. 2 * 10px gives Px 20 and is now a length. Two lengths cannot be multiplied
          // and fail.
          double k = result.Px;
          result.Px = ClampMagnitude(double(right.Px) * k, 1e30);
          result.Percent = ClampMagnitude(double(right.Percent) * k, 1e30);
          result.IsNumber = false;
        } else
          return false;
      } else {
        // The divisor must be a plain number other than zero; a length divided by a length is
        // refused.
        if (!right.IsNumber || right.Px == 0)
          return false;
        result.Px = ClampMagnitude(double(result.Px) / right.Px, 1e30);
        result.Percent = ClampMagnitude(double(result.Percent) / right.Px, 1e30);
      }
    }
  }

  // A parenthesis and a nested calc() mean the same: their children are read by a reader of their
  // own, while this one just moves past the block. Any other function falls through to Term and
  // fails.
  bool Factor(TVantrelCalcTerm& result)
  {
    const TVantrelCssToken* t = TokenAtOrNil(Tokens, Index);
    if (!t)
      return false;
    if ((t->Kind == ctkFunction && SameTextLower(t->Value, "calc")) || t->Kind == ctkParenBlock) {
      ++Index;
      TCalcReader inner(t->Children);
      return inner.Sum(result);
    }
    ++Index;
    return Term(t, result);
  }

  // Reduces one token to a term. Absolute and relative lengths become px at once, while a
  // percentage stays in its own field because its base is not known while parsing.
  static bool Term(const TVantrelCssToken* t, TVantrelCalcTerm& result)
  {
    result = TVantrelCalcTerm{};
    if (t->Kind == ctkNumber) {
      result.IsNumber = true;
      result.Px = t->Number;
      return true;
    }
    if (t->Kind == ctkPercentage) {
      result.Percent = t->Number;
      return true;
    }
    if (t->Kind != ctkDimension)
      return false;
    const std::string unit = AsciiLowerCase(std::string_view(t->Value));
    // Absolute units count 96 px to the inch, so 72pt, 2.54cm and 6pc each come to 96 px.
    double v = t->Number, px;
    if (unit == "px")
      px = v;
    else if (unit == "pt")
      px = v * 96 / 72;
    else if (unit == "in")
      px = v * 96;
    else if (unit == "cm")
      px = v * 96 / 2.54;
    else if (unit == "mm")
      px = v * 96 / 25.4;
    else if (unit == "pc")
      px = v * 96 / 6;
    else {
      // The remaining units depend on the font or the viewport. With an EmSize of 16, 2em becomes
      // 32 px; with a viewport of 800 by 600, 10vmin becomes 60 px.
      const TVantrelCalcContext* c = CurrentCalcContext();
      if (!c)
        return false;
      if (unit == "em")
        px = v * c->EmSize;
      else if (unit == "rem")
        px = v * c->RootEmSize;
      else if (unit == "ex") {
        // A zero ExSize counts as not known, so the expression fails and does not collapse to 0
        // px. ChSize is handled the same way below.
        if (c->ExSize == 0)
          return false;
        px = v * c->ExSize;
      } else if (unit == "ch") {
        if (c->ChSize == 0)
          return false;
        px = v * c->ChSize;
      } else if (unit == "vw")
        px = v * c->ViewportWidth / 100;
      else if (unit == "vh")
        px = v * c->ViewportHeight / 100;
      else if (unit == "vmin")
        px = v * std::min(c->ViewportWidth, c->ViewportHeight) / 100;
      else if (unit == "vmax")
        px = v * std::max(c->ViewportWidth, c->ViewportHeight) / 100;
      else
        return false;
    }
    result.Px = ClampMagnitude(px, 1e30);
    return true;
  }

  const TVantrelCssTokenList& Tokens;
};

} // namespace

// Reduces the expression to a px and a percent part and picks the form of the result: a unitless
// number or a calc length.
bool EvaluateCalc(const TVantrelCssTokenList& tokens, bool nonNegative, bool allowNumber, TVantrelCssLength& length)
{
  if (tokens.Empty())
    return false;
  TCalcReader reader(tokens);
  TVantrelCalcTerm term;
  if (!reader.Sum(term))
    return false; // tokens after a complete sum are ignored
  term.Px = ClampMagnitude(term.Px, 1e7);
  term.Percent = ClampMagnitude(term.Percent, 1e7);
  // A result that cannot be positive is raised to zero: calc(5px - 20px) gives 0. If one part is
  // positive, as in calc(100% - 20px), the sign depends on the percent base, so both parts are
  // kept.
  if (nonNegative && term.Px <= 0 && term.Percent <= 0)
    term.Px = term.Percent = 0;
  // A number that comes to zero skips this branch and becomes a zero length, in line with the
  // plain zero in ParseCssLength, so it needs no allowNumber.
  if (term.IsNumber && term.Px != 0) {
    if (!allowNumber)
      return false;
    length = TVantrelCssLength::Create(term.Px, cssUnitsNone);
    return true;
  }
  length = TVantrelCssLength::CreateCalc(term.Px, term.Percent);
  return true;
}

// Reads the arguments as sums parted by commas. clamp() keeps its three arguments in order, while
// min() and max() are first reduced to as few terms as can be compared at parse time.
bool EvaluateMathFunction(std::string_view name, const TVantrelCssTokenList& tokens, TVantrelCssLength& length)
{
  if (tokens.Empty())
    return false;
  TVantrelMathKind kind;
  if (SameTextLower(name, "min"))
    kind = mkMin;
  else if (SameTextLower(name, "max"))
    kind = mkMax;
  else if (SameTextLower(name, "clamp"))
    kind = mkClamp;
  else
    return false;
  // Parallel arrays: entry i of px and entry i of pc together are argument i.
  std::vector<float> px, pc;
  TCalcReader reader(tokens);
  for (;;) {
    TVantrelCalcTerm term;
    if (!reader.Sum(term))
      return false;
    px.push_back(term.Px);
    pc.push_back(term.Percent);
    if (px.size() > 64)
      return false; // more than any of the three functions can take
    // The end of the list is accepted only after a complete argument. After a trailing comma the
    // loop runs again, Sum finds no token and the function fails.
    SkipWhitespace(tokens, reader.Index);
    if (reader.Index >= tokens.Count())
      break;
    if (DelimChar(tokens[reader.Index]) != ',')
      return false;
    ++reader.Index;
  }
  // The order of the arguments carries their meaning, so nothing is folded and exactly three are
  // needed. The 2 passed on is the last index, not the count.
  if (kind == mkClamp) {
    if (px.size() != 3)
      return false;
    length = TVantrelCssLength::CreateMath(mkClamp, px.data(), 2, pc.data());
    return true;
  }
  // Pure px terms can be compared with each other now, and so can pure percentages; terms with
  // both parts cannot and are kept as they are. min(10px, 5px, 50%) becomes the two terms 5px and
  // 50%.
  std::vector<float> outPx, outPc;
  bool anyPx = false, anyPc = false;
  float foldedPx = 0, foldedPc = 0;
  auto fold = [kind](float a, float b) { return kind == mkMin ? std::min(a, b) : std::max(a, b); };
  for (size_t i = 0; i < px.size(); ++i) {
    // A term of zero lands here as 0 px, so it is folded with the px terms and never with the
    // percentages.
    if (pc[i] == 0) {
      foldedPx = anyPx ? fold(foldedPx, px[i]) : px[i];
      anyPx = true;
    } else if (px[i] == 0) {
      foldedPc = anyPc ? fold(foldedPc, pc[i]) : pc[i];
      anyPc = true;
    } else {
      outPx.push_back(px[i]);
      outPc.push_back(pc[i]);
    }
  }
  if (anyPx) {
    outPx.push_back(foldedPx);
    outPc.push_back(0);
  }
  if (anyPc) {
    outPx.push_back(0);
    outPc.push_back(foldedPc);
  }
  // At most three terms go on. Two mixed terms plus one px and one percentage would make four, and
  // the function is refused.
  if (outPx.empty() || outPx.size() > 3)
    return false;
  length = TVantrelCssLength::CreateMath(kind, outPx.data(), int32_t(outPx.size()) - 1, outPc.data());
  return true;
}

// Everything is brought to degrees: 25% gives 90 where percentages are allowed, 50grad gives 45
// and 0.5turn gives 180. Without a unit only zero is accepted. The result is not wrapped into 0 to
// 360.
bool ParseCssAngle(const TVantrelCssToken* token, float& degrees, bool allowPercent)
{
  if (!token)
    return false;
  if (token->Kind == ctkPercentage && allowPercent) {
    degrees = float(double(token->Number) / 100 * 360);
    return true;
  }
  if (token->Kind == ctkDimension) {
    const std::string unit = AsciiLowerCase(std::string_view(token->Value));
    double v = token->Number;
    if (unit == "deg") {
      degrees = float(v);
      return true;
    }
    if (unit == "grad") {
      degrees = float(v * 0.9);
      return true;
    }
    if (unit == "rad") {
      degrees = float(v * 180 / 3.141592653589793);
      return true;
    }
    if (unit == "turn") {
      degrees = float(v * 360);
      return true;
    }
  }
  if (token->Kind == ctkNumber && token->Number == 0) {
    degrees = 0;
    return true;
  }
  return false;
}

// Unlike the length parsers, this clears its output first, so url is empty after a failure. An
// unquoted url token and a url() or src() function around one string give the same trimmed text.
bool ParseCssUrl(const TVantrelCssToken* token, std::string& url)
{
  url.clear();
  if (!token)
    return false;
  if (token->Kind == ctkUrl) {
    url = TrimChars(token->Value, CssWhitespaceChars);
    return true;
  }
  if (token->Kind == ctkFunction && (SameTextLower(token->Value, "url") || SameTextLower(token->Value, "src"))) {
    // White space may surround the string when the value was not filtered.
    const TVantrelCssToken* only = nullptr;
    // Looks for the single child that is not white space; a second one makes the value invalid.
    for (const TVantrelCssToken* c : token->Children) {
      if (c->Kind == ctkWhitespace)
        continue;
      if (only)
        return false;
      only = c;
    }
    if (only && only->Kind == ctkString) {
      url = TrimChars(only->Value, CssWhitespaceChars);
      return true;
    }
  }
  return false;
}

// ================================================================ colours and compound values

bool ParseCssColor(const TVantrelCssToken* token, TVantrelWebColor& color)
{
  if (!token)
    return false;
  switch (token->Kind) {
  case ctkHash:
    // The '#' is put back in front because the token's value is handed on as a complete hex
    // colour.
    return TVantrelWebColor::TryParseHex("#" + token->Value, color);
  case ctkIdent: {
    const std::string word = token->IdentValue();
    if (word == "currentcolor") {
      // Stays a marker here, since the element's own text colour is not known to this parser.
      color = TVantrelWebColor::CurrentColor();
      return true;
    }
    return TVantrelWebColor::TryParseName(word, color);
  }
  case ctkFunction: {
    const std::string name = AsciiLowerCase(std::string_view(token->Value));
    if (name == "rgb" || name == "rgba" || name == "hsl" || name == "hsla")
      return ParseColorFunction(name, token->Children, color);
    return false;
  }
  default:
    return false;
  }
}

static uint8_t RoundChannel(double v)
{
  // Written as a negated comparison because NaN fails every ordinary one and would otherwise reach
  // the integer conversion.
  if (!(v >= 0)) // NaN too
    v = 0;
  if (v > 255)
    v = 255;
  return uint8_t(std::nearbyint(v)); // halves to even
}

// Unlike a plain clamp, NaN becomes the lower bound.
static double Limit(double v, double lo, double hi)
{
  if (std::isnan(v))
    return lo;
  return v < lo ? lo : v > hi ? hi : v;
}

// Fills up to four slots in order: three channels and an alpha that starts at 255, fully opaque.
// The names with and without the final "a" are treated alike, so the alpha is optional for each of
// them.
bool ParseColorFunction(std::string_view name, const TVantrelCssTokenList& arguments, TVantrelWebColor& color)
{
  const bool hsl = SameTextLower(name, "hsl") || SameTextLower(name, "hsla");
  double c[4] = {0, 0, 0, 255};
  int n = 0;
  for (const TVantrelCssToken* t : arguments) {
    // Separators are skipped wherever they stand, so rgb(1, 2, 3, 0.5) and rgb(1 2 3 / 50%) fill
    // the slots in the same way.
    if (t->Kind == ctkWhitespace || t->Kind == ',' || t->Kind == '/')
      continue;
    if (n == 4)
      return false;
    if (t->Kind == ctkNumber || t->Kind == ctkPercentage) {
      // Alpha and rgb percentages are scaled to 0 to 255, so an alpha of 0.5 or 50% is 127.5 until
      // rounding makes it 128. A hue stays unlimited for the wrap below, and saturation and
      // lightness are held to 0 to 100 with or without a percent sign.
      const bool pct = t->Kind == ctkPercentage;
      double v = t->Number;
      if (n == 3)
        c[3] = Limit(pct ? v / 100 * 255 : v * 255, 0, 255);
      else if (hsl && n == 0)
        c[0] = v;
      else if (hsl)
        c[n] = Limit(v, 0, 100);
      else
        c[n] = Limit(pct ? v / 100 * 255 : v, 0, 255);
    } else if (t->Kind == ctkDimension && hsl && n == 0) {
      float deg;
      if (!ParseCssAngle(t, deg, false))
        return false;
      c[0] = deg;
    } else
      return false;
    ++n;
  }
  if (n < 3)
    return false;
  if (hsl) {
    double h = c[0];
    if (std::isfinite(h)) {
      // Wraps the hue into one turn: 750 becomes 30. trunc keeps the sign, so -30 stays negative
      // here and the next step lifts it to 330.
      h = h - 360 * std::trunc(h / 360);
      if (h < 0)
        h += 360;
    }
    float r, g, b;
    HslToRgb(float(h), float(c[1]), float(c[2]), r, g, b);
    color = TVantrelWebColor::Create(RoundChannel(double(r) * 255), RoundChannel(double(g) * 255),
                                     RoundChannel(double(b) * 255), RoundChannel(c[3]));
  } else
    color = TVantrelWebColor::Create(RoundChannel(c[0]), RoundChannel(c[1]), RoundChannel(c[2]), RoundChannel(c[3]));
  return true;
}

// ParseCssColor already accepts currentcolor, so what the second test adds is "auto", which is
// given the same meaning.
bool ParseDecorationColor(const TVantrelCssToken* token, TVantrelWebColor& color)
{
  if (ParseCssColor(token, color))
    return true;
  if (ListContains(TokenKeyword(token), "auto;currentcolor")) {
    color = TVantrelWebColor::CurrentColor();
    return true;
  }
  return false;
}

bool IsKeywordOf(const TVantrelCssLength& length, int32_t a, int32_t b)
{
  return length.IsKeyword() && (length.Keyword() == a || length.Keyword() == b);
}

// The table is indexed by the pk constants: left and top are 0%, right and bottom 100%, center
// 50%. Lengths pass through unchanged.
static TVantrelCssLength PositionPercent(const TVantrelCssLength& l)
{
  if (!l.IsKeyword())
    return l;
  static const float percent[] = {0, 100, 0, 100, 50};
  int32_t k = l.Keyword();
  return TVantrelCssLength::Create(k >= 0 && k <= 4 ? percent[k] : 50, cssUnitsPercentage);
}

// Reads one or two values into locals and writes x, y and index only on success, so a failed
// attempt consumes nothing.
bool ParseCssPosition(const TVantrelCssTokenList& tokens, int32_t& index, TVantrelCssLength& x, TVantrelCssLength& y,
                      bool keywordsToPercent)
{
  TVantrelCssLength px, py;
  if (!ParseCssLength(TokenAtOrNil(tokens, index), px, lfLength | lfPercent, CssPositionKeywords))
    return false;
  int32_t next = index;
  if (ParseCssLength(TokenAtOrNil(tokens, index + 1), py, lfLength | lfPercent, CssPositionKeywords)) {
    // Two keywords may come in either order: "top left" and "center left" are swapped so that the
    // horizontal one is in px. With a length in the pair there is no swap, so "top 10px" fails at
    // the next check, as does "left right", which is still on one axis after the swap.
    if ((IsKeywordOf(px, pkTop, pkBottom) && py.IsKeyword()) || (px.IsKeyword() && IsKeywordOf(py, pkLeft, pkRight)))
      std::swap(px, py);
    if (IsKeywordOf(px, pkTop, pkBottom) || IsKeywordOf(py, pkLeft, pkRight))
      return false;
    next = index + 2;
  } else {
    // A single value leaves the other axis centred. It is taken as horizontal unless it is top or
    // bottom, which then moves to y.
    py = TVantrelCssLength::CreateKeyword(pkCenter);
    if (IsKeywordOf(px, pkTop, pkBottom)) {
      py = px;
      px = TVantrelCssLength::CreateKeyword(pkCenter);
    }
    next = index + 1;
  }
  if (keywordsToPercent) {
    px = PositionPercent(px);
    py = PositionPercent(py);
  }
  x = px;
  y = py;
  index = next;
  return true;
}

bool ParseBackgroundSize(const TVantrelCssTokenList& tokens, int32_t& index, TVantrelCssSize& size)
{
  const int32_t flags = lfLength | lfPercent | lfNonNegative;
  TVantrelCssLength first, second;
  if (!ParseCssLength(TokenAtOrNil(tokens, index), first, flags, CssBackgroundSizeKeywords))
    return false;
  // cover and contain describe the whole size, so they take one token and are stored in both
  // halves.
  if (IsKeywordOf(first, 1, 2)) {
    size = TVantrelCssSize::Create(first, first);
    index += 1;
    return true;
  }
  // Only auto is a keyword in second place. In "10px cover" the size ends after 10px with an auto
  // height, and index is left on the word for the caller to deal with.
  if (ParseCssLength(TokenAtOrNil(tokens, index + 1), second, flags, "auto")) {
    size = TVantrelCssSize::Create(first, second);
    index += 2;
  } else {
    size = TVantrelCssSize::Create(first, TVantrelCssLength::CreateKeyword(0));
    index += 1;
  }
  return true;
}

bool ParseBackgroundPositionAndSize(const TVantrelCssTokenList& tokens, int32_t& index, TVantrelCssLength& x,
                                    TVantrelCssLength& y, TVantrelCssSize& size)
{
  // Keywords are turned into percentages here, so callers receive x and y as lengths or
  // percentages.
  if (!ParseCssPosition(tokens, index, x, y, true))
    return false;
  if (DelimChar(TokenAtOrNil(tokens, index)) == '/') {
    ++index;
    if (!ParseBackgroundSize(tokens, index, size)) {
      // Steps back onto the slash, but x and y are already set and index stays past the position;
      // a caller must not take false to mean that nothing changed.
      --index;
      return false;
    }
    return true;
  }
  size = TVantrelCssSize::Create(TVantrelCssLength::CreateKeyword(0), TVantrelCssLength::CreateKeyword(0));
  return true;
}

// "none" succeeds with an empty url, so only the return value tells it from a value that is not an
// image.
bool ParseImageUrlOrNone(const TVantrelCssToken* token, std::string& url)
{
  if (TokenKeyword(token) == "none") {
    url.clear();
    return true;
  }
  return ParseCssUrl(token, url);
}

bool ParseBorderWidth(const TVantrelCssToken* token, TVantrelCssLength& length)
{
  if (!ParseCssLength(token, length, lfLength | lfNonNegative, "thin;medium;thick"))
    return false;
  if (length.IsKeyword()) {
    // thin, medium and thick become 1, 3 and 5 px in the order of the keyword list above, so no
    // keyword length leaves this function.
    static const float px[] = {1, 3, 5};
    length = TVantrelCssLength::Create(px[length.Keyword()], cssUnitsPx);
  }
  return true;
}

// Starts from 3 px, none and the current colour, then gives each token to the first slot still
// open that accepts it, so any order works. An empty list succeeds with the defaults. After a
// failure the outputs may already be partly changed.
bool ParseBorderValues(const TVantrelCssTokenList& tokens, TVantrelCssLength& width, int32_t& style,
                       TVantrelWebColor& color)
{
  width = TVantrelCssLength::Create(3, cssUnitsPx);
  style = 0;
  color = TVantrelWebColor::CurrentColor();
  bool haveWidth = false, haveStyle = false, haveColor = false;
  for (const TVantrelCssToken* t : tokens) {
    // The flags keep a second value of the same kind from replacing the first: in "1px 2px" the
    // second width fits no open slot and the whole value fails.
    if (!haveWidth && ParseBorderWidth(t, width))
      haveWidth = true;
    else if (!haveStyle && ParseCssKeyword(t, style, CssBorderStyleKeywords))
      haveStyle = true;
    else if (!haveColor && ParseCssColor(t, color))
      haveColor = true;
    else
      return false;
  }
  return true;
}

// One value serves for both. No keyword list is passed, so words such as auto are refused.
bool ParseLengthPair(const TVantrelCssTokenList& tokens, TVantrelCssLength& first, TVantrelCssLength& second,
                     int32_t flags)
{
  if (tokens.Count() < 1 || tokens.Count() > 2)
    return false;
  if (!ParseCssLength(tokens[0], first, flags))
    return false;
  if (tokens.Count() == 1) {
    second = first;
    return true;
  }
  return ParseCssLength(tokens[1], second, flags);
}

// Shared loop of the box parsers. Slots beyond the returned count keep their old contents: two
// tokens fill slots 0 and 1 and return 2, and spreading them over four sides is left to the
// caller. On failure, earlier slots may already be written.
template <typename T, typename F>
static int32_t ParseBox(const TVantrelCssTokenList& tokens, T (&values)[4], F parse)
{
  int32_t n = tokens.Count();
  if (n < 1 || n > 4)
    return 0;
  for (int32_t i = 0; i < n; ++i)
    if (!parse(tokens[i], values[i]))
      return 0;
  return n;
}

int32_t ParseLengthBox(const TVantrelCssTokenList& tokens, TVantrelCssLength (&values)[4], int32_t flags,
                       std::string_view keywordList)
{
  return ParseBox(tokens, values, [&](const TVantrelCssToken* t, TVantrelCssLength& v) {
    return ParseCssLength(t, v, flags, keywordList);
  });
}

int32_t ParseKeywordBox(const TVantrelCssTokenList& tokens, int32_t (&values)[4], std::string_view keywordList)
{
  return ParseBox(tokens, values,
                  [&](const TVantrelCssToken* t, int32_t& v) { return ParseCssKeyword(t, v, keywordList); });
}

int32_t ParseColorBox(const TVantrelCssTokenList& tokens, TVantrelWebColor (&values)[4])
{
  return ParseBox(tokens, values, [](const TVantrelCssToken* t, TVantrelWebColor& v) { return ParseCssColor(t, v); });
}

int32_t ParseBorderWidthBox(const TVantrelCssTokenList& tokens, TVantrelCssLength (&values)[4])
{
  return ParseBox(tokens, values,
                  [](const TVantrelCssToken* t, TVantrelCssLength& v) { return ParseBorderWidth(t, v); });
}

// bold stays keyword 1 and 700 stays a unitless number; neither is converted to the other, so
// callers must handle both forms.
bool ParseFontWeight(const TVantrelCssToken* token, TVantrelCssLength& length)
{
  int32_t k;
  if (ParseCssKeyword(token, k, CssFontWeightKeywords)) {
    length = TVantrelCssLength::CreateKeyword(k);
    return true;
  }
  if (token && token->Kind == ctkNumber && token->Number >= 1 && token->Number <= 1000) {
    length = TVantrelCssLength::Create(token->Number, cssUnitsNone);
    return true;
  }
  return false;
}

// Reads the optional words in front of the font size, in any order, and stops with index on the
// first token that is none of them. For "italic bold 12px" it returns with style 1, weight keyword
// 1 and index moved by two. False means that nothing was consumed; the outputs then hold the
// normal values.
bool ParseFontPrefix(const TVantrelCssTokenList& tokens, int32_t& index, int32_t& style, int32_t& variant,
                     TVantrelCssLength& weight)
{
  style = 0;
  variant = 0;
  weight = TVantrelCssLength::CreateKeyword(0);
  bool haveStyle = false, haveVariant = false, haveWeight = false, consumed = false;
  for (int32_t k = 0; k < 3 && index < tokens.Count(); ++k) {
    const TVantrelCssToken* t = tokens[index];
    const std::string word = TokenKeyword(t);
    int32_t v;
    // "normal" fits each of the three parts, so it claims none of them but still uses up one of
    // the three turns.
    if (word == "normal") {
    } else if (!haveStyle && (ParseCssKeyword(t, v, CssFontStyleKeywords) || word == "oblique")) {
      // oblique is not in the keyword list and is stored as italic; v is not set in that case and
      // must not be read.
      style = word == "oblique" ? 1 : v;
      haveStyle = true;
    } else if (!haveVariant && ParseCssKeyword(t, v, CssFontVariantKeywords)) {
      // The other caps variants are all reduced to 1, small-caps.
      variant = v > 1 ? 1 : v;
      haveVariant = true;
    } else if (!haveWeight && ParseFontWeight(t, weight)) {
      haveWeight = true;
    } else
      break;
    ++index;
    consumed = true;
  }
  return consumed;
}

// Words with a meaning of their own for the whole property cannot be part of an unquoted family
// name. A quoted name does not pass through here.
bool IsFamilyWord(const TVantrelCssToken* token)
{
  if (!token || token->Kind != ctkIdent)
    return false;
  return !ListContains(AsciiLowerCase(std::string_view(token->Value)), "default;initial;inherit;unset");
}

// Writes the families from token first on as one comma-separated text. After a failure text may
// still hold the families read before the bad one.
bool ParseFontFamilyList(const TVantrelCssTokenList& tokens, int32_t first, std::string& text)
{
  TVantrelCssTokenList rest(false);
  for (int32_t i = std::max(first, 0); i < tokens.Count(); ++i)
    rest.Add(tokens[i]);
  text.clear();
  std::vector<TVantrelCssTokenList> groups = SplitByComma(rest);
  for (const TVantrelCssTokenList& g : groups) {
    std::string name;
    int32_t words = 0;
    const TVantrelCssToken* single = nullptr;
    int32_t nonWs = 0;
    for (const TVantrelCssToken* t : g)
      if (t->Kind != ctkWhitespace) {
        single = t;
        ++nonWs;
      }
    // A quoted name is taken as it is, but only when it is alone in its group; a string next to
    // other words fails in IsFamilyWord.
    if (nonWs == 1 && single->Kind == ctkString)
      name = single->Value;
    else {
      for (const TVantrelCssToken* t : g) {
        if (t->Kind == ctkWhitespace)
          continue;
        if (!IsFamilyWord(t))
          return false;
        // Words are joined by one space however much white space stood between them.
        if (words++)
          name += ' ';
        name += t->Value;
      }
      if (words == 0)
        return false;
    }
    if (!text.empty())
      text += ',';
    // A comma or quote inside a name would blur the borders of the list, so such a name is quoted
    // and its inner quotes are doubled: A"B is written as "A""B".
    if (name.find(',') != std::string::npos || name.find('"') != std::string::npos) {
      text += '"';
      for (char c : name) {
        text += c;
        if (c == '"')
          text += '"';
      }
      text += '"';
    } else
      text += name;
  }
  return !text.empty();
}
