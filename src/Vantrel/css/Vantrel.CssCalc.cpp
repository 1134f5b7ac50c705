/*
 * Turns CSS component values into lengths, angles and URLs. ParseCssLength handles plain tokens
 * itself and sends functions to EvaluateCalc or EvaluateMathFunction, which both read sums through
 * TCalcReader and reduce each one to a pixel part plus a percentage part. Settings that a token
 * cannot carry, the font and viewport sizes and the quirks state, live in thread-local variables;
 * scope objects set them and put the old values back, so scopes must end in reverse order of
 * opening.
 */
#include "Vantrel/css/Vantrel.CssCalc.h"

#include "Vantrel/base/Vantrel.StringId.h"
#include "Vantrel/css/Vantrel.CssText.h"

#include <cmath>

namespace {
// Not owned: the context given to a TVantrelCalcContextScope must outlive that scope. While it is
// null, calc() terms in font or viewport units fail.
thread_local const TVantrelCalcContext* CalcContext = nullptr;
// Quirky lengths: the parse is of quirks-mode author CSS, and the property
// being parsed is one of the legacy length properties.
thread_local bool QuirkyLengths = false;
thread_local bool QuirkyProperty = false;

bool IsQuirkyLengthProperty(int32_t id)
{
  switch (id) {
  case sidBackgroundPosition:
  case sidBorderSpacing:
  case sidBorderWidth:
  case sidBorderTopWidth:
  case sidBorderRightWidth:
  case sidBorderBottomWidth:
  case sidBorderLeftWidth:
  case sidBottom:
  case sidFontSize:
  case sidHeight:
  case sidLeft:
  case sidMargin:
  case sidMarginTop:
  case sidMarginRight:
  case sidMarginBottom:
  case sidMarginLeft:
  case sidMaxHeight:
  case sidMaxWidth:
  case sidMinHeight:
  case sidMinWidth:
  case sidPadding:
  case sidPaddingTop:
  case sidPaddingRight:
  case sidPaddingBottom:
  case sidPaddingLeft:
  case sidRight:
  case sidTextIndent:
  case sidTop:
  case sidVerticalAlign:
  case sidWidth:
    return true;
  default:
    return false;
  }
}
} // namespace

bool TVantrelQuirkyLengthScope::InForce()
{
  return QuirkyLengths;
}

// Passing false switches quirky lengths off for a nested parse; the destructor brings the outer
// setting back.
TVantrelQuirkyLengthScope::TVantrelQuirkyLengthScope(bool quirks) : Saved(QuirkyLengths)
{
  QuirkyLengths = quirks;
}

TVantrelQuirkyLengthScope::~TVantrelQuirkyLengthScope()
{
  QuirkyLengths = Saved;
}

const TVantrelCalcContext* CurrentCalcContext()
{
  return CalcContext;
}

TVantrelCalcContextScope::TVantrelCalcContextScope(const TVantrelCalcContext& context) : Saved(CalcContext)
{
  CalcContext = &context;
}

TVantrelCalcContextScope::~TVantrelCalcContextScope()
{
  CalcContext = Saved;
}

// Reads QuirkyLengths once, on opening, so the TVantrelQuirkyLengthScope has to be in place first.
// A nested scope for a property outside the list turns the quirk off until it ends.
VantrelStyle::Detail::TQuirkyPropertyScope::TQuirkyPropertyScope(int32_t id) : Saved(QuirkyProperty)
{
  QuirkyProperty = QuirkyLengths && IsQuirkyLengthProperty(id);
}

VantrelStyle::Detail::TQuirkyPropertyScope::~TQuirkyPropertyScope()
{
  QuirkyProperty = Saved;
}

// Limits while still in double, so a huge value does not overflow in the narrowing. NaN fails both
// comparisons and passes through.
float ClampMagnitude(double x, double limit)
{
  if (x > limit)
    return float(limit);
  if (x < -limit)
    return float(-limit);
  return float(x);
}

// The result is base plus the position in the list, so the list order must match the caller's
// numbering. On failure index is untouched.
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

// Writes length only on success. Keywords are tried first, and an identifier not in the list
// fails, as does a token whose kind the flags do not admit.
bool ParseCssLength(const TVantrelCssToken* token, TVantrelCssLength& length, int32_t flags,
                    std::string_view keywordList)
{
  if (!token)
    return false;
  if (!keywordList.empty() && token->Kind == ctkIdent) {
    int32_t p = ListIndexOf(token->IdentValue(), keywordList, -1);
    if (p >= 0) {
      length = TVantrelCssLength::CreateKeyword(p);
      return true;
    }
  }
  const bool nonNegative = flags & lfNonNegative;
  switch (token->Kind) {
  case ctkNumber:
    if ((nonNegative && token->Number < 0) || ((flags & lfInteger) && token->IsReal))
      return false;
    // A unitless zero needs no flag and becomes 0 px.
    if (token->Number == 0) {
      length = TVantrelCssLength::Create(0, cssUnitsPx);
      return true;
    }
    // In quirks mode 12 is read as 12px, but only where the flags give a bare number no meaning of
    // its own.
    if (QuirkyProperty && (flags & lfLength) && !(flags & (lfNumber | lfInteger))) {
      length = TVantrelCssLength::Create(ClampMagnitude(token->Number, 1e7), cssUnitsPx);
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
    // The unit is the list position plus one, so CssUnitList and TVantrelCssUnits must keep the
    // same order. Unlike in calc(), the unit is kept and not converted to pixels.
    int32_t p = ListIndexOf(AsciiLowerCase(std::string_view(token->Value)), CssUnitList, -1);
    if (p < 0)
      return false;
    length = TVantrelCssLength::Create(ClampMagnitude(token->Number, 1e7), TVantrelCssUnits(p + 1));
    return true;
  }
  case ctkFunction:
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
  explicit TCalcReader(const TVantrelCssTokens& tokens) : Tokens(tokens) {}

  // Folds from left to right into result and stops without error at the first token that is not +
  // or -, which may be a comma. Px holds the plain value while IsNumber is set. Product is called
  // for each operand, so 2px + 3 * 4px gives 14px.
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
      // A number and a length may be added only if the number is zero: 0 + 10px is 10px, 5 + 10px
      // fails.
      if (result.IsNumber != right.IsNumber) {
        const TVantrelCalcTerm& number = result.IsNumber ? result : right;
        if (number.Px != 0)
          return false;
        result.IsNumber = false;
      }
      double sign = op == '+' ? 1 : -1;
      // The limit leaves room below the float maximum, so long chains of operations stay finite.
      result.Px = ClampMagnitude(double(result.Px) + sign * right.Px, 1e30);
      result.Percent = ClampMagnitude(double(result.Percent) + sign * right.Percent, 1e30);
    }
  }

  // Left at the first token Sum did not use, where EvaluateMathFunction looks for a comma.
  int32_t Index = 0;

private:
  void SkipWs() { SkipWhitespace(Tokens, Index); }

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
        if (right.IsNumber) {
          result.Px = ClampMagnitude(double(result.Px) * right.Px, 1e30);
          result.Percent = ClampMagnitude(double(result.Percent) * right.Px, 1e30);
        } else if (result.IsNumber) {
          // Saved first because result.Px is overwritten before the percentage is scaled. Two
          // lengths cannot be multiplied.
          double k = result.Px;
          result.Px = ClampMagnitude(double(right.Px) * k, 1e30);
          result.Percent = ClampMagnitude(double(right.Percent) * k, 1e30);
          result.IsNumber = false;
        } else
          return false;
      } else {
        if (!right.IsNumber || right.Px == 0)
          return false;
        result.Px = ClampMagnitude(double(result.Px) / right.Px, 1e30);
        result.Percent = ClampMagnitude(double(result.Percent) / right.Px, 1e30);
      }
    }
  }

  // A nested calc() or parenthesis gets its own reader over its children. Other functions, min()
  // included, go on to Term and fail there.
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

  // Converts absolute units at 96 px to the inch, so 12pt gives 12 * 96 / 72 = 16. A percentage
  // stays separate, since its base is not known here.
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
    else if (unit == "q")
      px = v * 96 / 101.6;
    else if (unit == "pc")
      px = v * 96 / 6;
    else {
      // These units are resolved now, against the current context, so the finished length no
      // longer follows the font or viewport.
      const TVantrelCalcContext* c = CurrentCalcContext();
      if (!c)
        return false;
      if (unit == "em")
        px = v * c->EmSize;
      else if (unit == "rem")
        px = v * c->RootEmSize;
      else if (unit == "ex") {
        // A size of zero counts as not available and fails the parse instead of giving 0 px.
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

  const TVantrelCssTokens& Tokens;
};

} // namespace

bool EvaluateCalc(const TVantrelCssTokens& tokens, bool nonNegative, bool allowNumber, TVantrelCssLength& length)
{
  if (tokens.Empty())
    return false;
  TCalcReader reader(tokens);
  TVantrelCalcTerm term;
  if (!reader.Sum(term))
    return false; // tokens after a complete sum are ignored
  term.Px = ClampMagnitude(term.Px, 1e7);
  term.Percent = ClampMagnitude(term.Percent, 1e7);
  // Negative results become 0 here, while a plain negative token is rejected. Mixed signs such as
  // 50% - 100px are kept, because their sign depends on the percentage base.
  if (nonNegative && term.Px <= 0 && term.Percent <= 0)
    term.Px = term.Percent = 0;
  // A zero number skips this and ends up as a zero length, even where numbers are not allowed.
  if (term.IsNumber && term.Px != 0) {
    if (!allowNumber)
      return false;
    length = TVantrelCssLength::Create(term.Px, cssUnitsNone);
    return true;
  }
  length = TVantrelCssLength::CreateCalc(term.Px, term.Percent);
  return true;
}

// One reader serves all the arguments, resuming after each comma. A trailing comma fails, because
// the next Sum finds no token.
bool EvaluateMathFunction(std::string_view name, const TVantrelCssTokens& tokens, TVantrelCssLength& length)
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
    SkipWhitespace(tokens, reader.Index);
    if (reader.Index >= tokens.Count())
      break;
    if (DelimChar(tokens[reader.Index]) != ',')
      return false;
    ++reader.Index;
  }
  if (kind == mkClamp) {
    if (px.size() != 3)
      return false;
    // The arguments keep their order, since each has its own role in clamp(). The count is passed
    // as the last index, here 2 for three arguments.
    length = TVantrelCssLength::CreateMath(mkClamp, px.data(), 2, pc.data());
    return true;
  }
  std::vector<float> outPx, outPc;
  bool anyPx = false, anyPc = false;
  float foldedPx = 0, foldedPc = 0;
  auto fold = [kind](float a, float b) { return kind == mkMin ? std::min(a, b) : std::max(a, b); };
  // Arguments purely in pixels fold into one, and so do pure percentages, which share a base;
  // mixed ones are kept. min(10px, 20px, 50%, 30%) becomes 10px and 30%. The first of a group is
  // taken as it is, because starting from 0 would distort the result.
  for (size_t i = 0; i < px.size(); ++i) {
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
  // At most three terms may remain after folding, so three mixed arguments plus a pixel one fail.
  if (outPx.empty() || outPx.size() > 3)
    return false;
  length = TVantrelCssLength::CreateMath(kind, outPx.data(), int32_t(outPx.size()) - 1, outPc.data());
  return true;
}

// Leaves degrees untouched on failure and does not reduce the angle to one turn. 25%, 100grad and
// 0.25turn all give 90, while a bare number is accepted only if it is zero.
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

// Accepts an unquoted url token or a url() or src() function holding one string. The result is
// cleared first, so a failure leaves no old value behind.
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
    for (const TVantrelCssToken* c : token->Children) {
      if (c->Kind == ctkWhitespace)
        continue;
      // A second value beside the string makes the whole function fail.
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
