#include "Vantrel/css/Vantrel.Style.h"

#include "Vantrel/css/Vantrel.CssText.h"

#include <cmath>

// ================================================================ lengths and calc

namespace {
thread_local const TVantrelCalcContext* CalcContext = nullptr;
// Quirky lengths: the parse is of quirks-mode author CSS, and the property
// being parsed is one of the legacy length properties.
thread_local bool QuirkyLengths = false;
thread_local bool QuirkyProperty = false;

bool IsQuirkyLengthProperty(int32_t id)
{
  switch (id) {
  case sidBackgroundPosition: case sidBorderSpacing: case sidBorderWidth: case sidBorderTopWidth:
  case sidBorderRightWidth: case sidBorderBottomWidth: case sidBorderLeftWidth: case sidBottom: case sidFontSize:
  case sidHeight: case sidLeft: case sidMargin: case sidMarginTop: case sidMarginRight: case sidMarginBottom: case sidMarginLeft:
  case sidMaxHeight: case sidMaxWidth: case sidMinHeight: case sidMinWidth: case sidPadding: case sidPaddingTop:
  case sidPaddingRight: case sidPaddingBottom: case sidPaddingLeft: case sidRight: case sidTextIndent: case sidTop:
  case sidVerticalAlign: case sidWidth:
    return true;
  default:
    return false;
  }
}
} // namespace

bool TVantrelQuirkyLengthScope::InForce() { return QuirkyLengths; }

TVantrelQuirkyLengthScope::TVantrelQuirkyLengthScope(bool quirks) : Saved(QuirkyLengths) { QuirkyLengths = quirks; }

TVantrelQuirkyLengthScope::~TVantrelQuirkyLengthScope() { QuirkyLengths = Saved; }

const TVantrelCalcContext* CurrentCalcContext() { return CalcContext; }

TVantrelCalcContextScope::TVantrelCalcContextScope(const TVantrelCalcContext& context) : Saved(CalcContext)
{
  CalcContext = &context;
}

TVantrelCalcContextScope::~TVantrelCalcContextScope() { CalcContext = Saved; }

TVantrelCssToken* TokenAtOrNil(const TVantrelCssTokens& list, int32_t index)
{
  return index >= 0 && index < list.Count() ? list[index] : nullptr;
}

std::string TokenKeyword(const TVantrelCssToken* token) { return token ? token->IdentValue() : std::string(); }

char DelimChar(const TVantrelCssToken* token)
{
  return token && token->Kind >= 1 && token->Kind <= 127 ? char(token->Kind) : '\0';
}

float ClampMagnitude(double x, double limit)
{
  if (x > limit)
    return float(limit);
  if (x < -limit)
    return float(-limit);
  return float(x);
}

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
    if (token->Number == 0) {
      length = TVantrelCssLength::Create(0, cssUnitsPx);
      return true;
    }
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
      if (result.IsNumber != right.IsNumber) {
        const TVantrelCalcTerm& number = result.IsNumber ? result : right;
        if (number.Px != 0)
          return false;
        result.IsNumber = false;
      }
      double sign = op == '+' ? 1 : -1;
      result.Px = ClampMagnitude(double(result.Px) + sign * right.Px, 1e30);
      result.Percent = ClampMagnitude(double(result.Percent) + sign * right.Percent, 1e30);
    }
  }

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
    else if (unit == "pc")
      px = v * 96 / 6;
    else {
      const TVantrelCalcContext* c = CurrentCalcContext();
      if (!c)
        return false;
      if (unit == "em")
        px = v * c->EmSize;
      else if (unit == "rem")
        px = v * c->RootEmSize;
      else if (unit == "ex") {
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
  if (nonNegative && term.Px <= 0 && term.Percent <= 0)
    term.Px = term.Percent = 0;
  if (term.IsNumber && term.Px != 0) {
    if (!allowNumber)
      return false;
    length = TVantrelCssLength::Create(term.Px, cssUnitsNone);
    return true;
  }
  length = TVantrelCssLength::CreateCalc(term.Px, term.Percent);
  return true;
}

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
    length = TVantrelCssLength::CreateMath(mkClamp, px.data(), 2, pc.data());
    return true;
  }
  std::vector<float> outPx, outPc;
  bool anyPx = false, anyPc = false;
  float foldedPx = 0, foldedPc = 0;
  auto fold = [kind](float a, float b) { return kind == mkMin ? std::min(a, b) : std::max(a, b); };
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
  if (outPx.empty() || outPx.size() > 3)
    return false;
  length = TVantrelCssLength::CreateMath(kind, outPx.data(), int32_t(outPx.size()) - 1, outPc.data());
  return true;
}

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
    return TVantrelWebColor::TryParseHex("#" + token->Value, color);
  case ctkIdent: {
    const std::string word = token->IdentValue();
    if (word == "currentcolor") {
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
  if (!(v >= 0)) // NaN too
    v = 0;
  if (v > 255)
    v = 255;
  return uint8_t(std::nearbyint(v)); // halves to even
}

static double Limit(double v, double lo, double hi)
{
  if (std::isnan(v))
    return lo;
  return v < lo ? lo : v > hi ? hi : v;
}

bool ParseColorFunction(std::string_view name, const TVantrelCssTokens& arguments, TVantrelWebColor& color)
{
  const bool hsl = SameTextLower(name, "hsl") || SameTextLower(name, "hsla");
  double c[4] = {0, 0, 0, 255};
  int n = 0;
  for (const TVantrelCssToken* t : arguments) {
    if (t->Kind == ctkWhitespace || t->Kind == ',' || t->Kind == '/')
      continue;
    if (n == 4)
      return false;
    if (t->Kind == ctkNumber || t->Kind == ctkPercentage) {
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

static TVantrelCssLength PositionPercent(const TVantrelCssLength& l)
{
  if (!l.IsKeyword())
    return l;
  static const float percent[] = {0, 100, 0, 100, 50};
  int32_t k = l.Keyword();
  return TVantrelCssLength::Create(k >= 0 && k <= 4 ? percent[k] : 50, cssUnitsPercentage);
}

bool ParseCssPosition(const TVantrelCssTokens& tokens, int32_t& index, TVantrelCssLength& x, TVantrelCssLength& y,
                      bool keywordsToPercent)
{
  TVantrelCssLength px, py;
  if (!ParseCssLength(TokenAtOrNil(tokens, index), px, lfLength | lfPercent, CssPositionKeywords))
    return false;
  int32_t next = index;
  if (ParseCssLength(TokenAtOrNil(tokens, index + 1), py, lfLength | lfPercent, CssPositionKeywords)) {
    if ((IsKeywordOf(px, pkTop, pkBottom) && py.IsKeyword()) || (px.IsKeyword() && IsKeywordOf(py, pkLeft, pkRight)))
      std::swap(px, py);
    if (IsKeywordOf(px, pkTop, pkBottom) || IsKeywordOf(py, pkLeft, pkRight))
      return false;
    next = index + 2;
  } else {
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

bool ParseBackgroundSize(const TVantrelCssTokens& tokens, int32_t& index, TVantrelCssSize& size)
{
  const int32_t flags = lfLength | lfPercent | lfNonNegative;
  TVantrelCssLength first, second;
  if (!ParseCssLength(TokenAtOrNil(tokens, index), first, flags, CssBackgroundSizeKeywords))
    return false;
  if (IsKeywordOf(first, 1, 2)) {
    size = TVantrelCssSize::Create(first, first);
    index += 1;
    return true;
  }
  if (ParseCssLength(TokenAtOrNil(tokens, index + 1), second, flags, "auto")) {
    size = TVantrelCssSize::Create(first, second);
    index += 2;
  } else {
    size = TVantrelCssSize::Create(first, TVantrelCssLength::CreateKeyword(0));
    index += 1;
  }
  return true;
}

bool ParseBackgroundPositionAndSize(const TVantrelCssTokens& tokens, int32_t& index, TVantrelCssLength& x,
                                    TVantrelCssLength& y, TVantrelCssSize& size)
{
  if (!ParseCssPosition(tokens, index, x, y, true))
    return false;
  if (DelimChar(TokenAtOrNil(tokens, index)) == '/') {
    ++index;
    if (!ParseBackgroundSize(tokens, index, size)) {
      --index;
      return false;
    }
    return true;
  }
  size = TVantrelCssSize::Create(TVantrelCssLength::CreateKeyword(0), TVantrelCssLength::CreateKeyword(0));
  return true;
}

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
    static const float px[] = {1, 3, 5};
    length = TVantrelCssLength::Create(px[length.Keyword()], cssUnitsPx);
  }
  return true;
}

bool ParseBorderValues(const TVantrelCssTokens& tokens, TVantrelCssLength& width, int32_t& style,
                       TVantrelWebColor& color)
{
  width = TVantrelCssLength::Create(3, cssUnitsPx);
  style = 0;
  color = TVantrelWebColor::CurrentColor();
  bool haveWidth = false, haveStyle = false, haveColor = false;
  for (const TVantrelCssToken* t : tokens) {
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

bool ParseLengthPair(const TVantrelCssTokens& tokens, TVantrelCssLength& first, TVantrelCssLength& second,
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

template <typename T, typename F>
static int32_t ParseBox(const TVantrelCssTokens& tokens, T (&values)[4], F parse)
{
  int32_t n = tokens.Count();
  if (n < 1 || n > 4)
    return 0;
  for (int32_t i = 0; i < n; ++i)
    if (!parse(tokens[i], values[i]))
      return 0;
  return n;
}

int32_t ParseLengthBox(const TVantrelCssTokens& tokens, TVantrelCssLength (&values)[4], int32_t flags,
                       std::string_view keywordList)
{
  return ParseBox(tokens, values, [&](const TVantrelCssToken* t, TVantrelCssLength& v) {
    return ParseCssLength(t, v, flags, keywordList);
  });
}

int32_t ParseKeywordBox(const TVantrelCssTokens& tokens, int32_t (&values)[4], std::string_view keywordList)
{
  return ParseBox(tokens, values,
                  [&](const TVantrelCssToken* t, int32_t& v) { return ParseCssKeyword(t, v, keywordList); });
}

int32_t ParseColorBox(const TVantrelCssTokens& tokens, TVantrelWebColor (&values)[4])
{
  return ParseBox(tokens, values, [](const TVantrelCssToken* t, TVantrelWebColor& v) { return ParseCssColor(t, v); });
}

int32_t ParseBorderWidthBox(const TVantrelCssTokens& tokens, TVantrelCssLength (&values)[4])
{
  return ParseBox(tokens, values,
                  [](const TVantrelCssToken* t, TVantrelCssLength& v) { return ParseBorderWidth(t, v); });
}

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

bool ParseFontPrefix(const TVantrelCssTokens& tokens, int32_t& index, int32_t& style, int32_t& variant,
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
    if (word == "normal") {
    } else if (!haveStyle && (ParseCssKeyword(t, v, CssFontStyleKeywords) || word == "oblique")) {
      style = word == "oblique" ? 1 : v;
      haveStyle = true;
    } else if (!haveVariant && ParseCssKeyword(t, v, CssFontVariantKeywords)) {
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

bool IsFamilyWord(const TVantrelCssToken* token)
{
  if (!token || token->Kind != ctkIdent)
    return false;
  return !ListContains(AsciiLowerCase(std::string_view(token->Value)), "default;initial;inherit;unset");
}

bool ParseFontFamilyList(const TVantrelCssTokens& tokens, int32_t first, std::string& text)
{
  TVantrelCssTokenView rest;
  for (int32_t i = std::max(first, 0); i < tokens.Count(); ++i)
    rest.Add(tokens[i]);
  text.clear();
  std::vector<TVantrelCssTokenView> groups = SplitByComma(rest);
  for (const TVantrelCssTokens& g : groups) {
    std::string name;
    int32_t words = 0;
    const TVantrelCssToken* single = nullptr;
    int32_t nonWs = 0;
    for (const TVantrelCssToken* t : g)
      if (t->Kind != ctkWhitespace) {
        single = t;
        ++nonWs;
      }
    if (nonWs == 1 && single->Kind == ctkString)
      name = single->Value;
    else {
      for (const TVantrelCssToken* t : g) {
        if (t->Kind == ctkWhitespace)
          continue;
        if (!IsFamilyWord(t))
          return false;
        if (words++)
          name += ' ';
        name += t->Value;
      }
      if (words == 0)
        return false;
    }
    if (!text.empty())
      text += ',';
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

// ================================================================ declared values

// A cleared value of the kind with the importance set.
static TVantrelPropertyValue Blank(TVantrelValueKind kind, bool important)
{
  TVantrelPropertyValue v;
  v.Kind = kind;
  v.Important = important;
  return v;
}

TVantrelPropertyValue TVantrelPropertyValue::MakeInherit(bool important) { return Blank(vkInherit, important); }

TVantrelPropertyValue TVantrelPropertyValue::MakeInteger(int32_t value, bool important)
{
  auto v = Blank(vkInteger, important);
  v.IntValue = value;
  return v;
}

TVantrelPropertyValue TVantrelPropertyValue::MakeLength(const TVantrelCssLength& length, bool important)
{
  auto v = Blank(vkLength, important);
  v.Length = length;
  return v;
}

TVantrelPropertyValue TVantrelPropertyValue::MakeNumber(float number, bool important)
{
  auto v = Blank(vkNumber, important);
  v.Number = number;
  return v;
}

TVantrelPropertyValue TVantrelPropertyValue::MakeColor(const TVantrelWebColor& color, bool important)
{
  auto v = Blank(vkColor, important);
  v.Color = color;
  return v;
}

TVantrelPropertyValue TVantrelPropertyValue::MakeString(std::string text, bool important)
{
  auto v = Blank(vkString, important);
  v.Text = std::move(text);
  return v;
}

TVantrelPropertyValue TVantrelPropertyValue::MakeIntegerList(std::vector<int32_t> list, bool important)
{
  auto v = Blank(vkIntegerList, important);
  v.IntList = std::move(list);
  return v;
}

TVantrelPropertyValue TVantrelPropertyValue::MakeLengthList(TVantrelCssLengthList list, bool important)
{
  auto v = Blank(vkLengthList, important);
  v.LengthList = std::move(list);
  return v;
}

TVantrelPropertyValue TVantrelPropertyValue::MakeStringList(std::vector<std::string> list, bool important)
{
  auto v = Blank(vkStringList, important);
  v.TextList = std::move(list);
  return v;
}

TVantrelPropertyValue TVantrelPropertyValue::MakeSizeList(TVantrelCssSizeList list, bool important)
{
  auto v = Blank(vkSizeList, important);
  v.SizeList = std::move(list);
  return v;
}

TVantrelPropertyValue TVantrelPropertyValue::MakeTokens(std::unique_ptr<TVantrelCssTokenList> list, bool important,
                                                        bool hasVar)
{
  auto v = Blank(vkTokens, important);
  v.HasVar = hasVar;
  v.Tokens = std::move(list);
  return v;
}

TVantrelPropertyValue CopyValue(const TVantrelPropertyValue& value)
{
  TVantrelPropertyValue v;
  v.Kind = value.Kind;
  v.Important = value.Important;
  v.HasVar = value.HasVar;
  v.CalcPending = value.CalcPending;
  v.Order = value.Order;
  v.IntValue = value.IntValue;
  v.Number = value.Number;
  v.Length = value.Length;
  v.Color = value.Color;
  v.Text = value.Text;
  v.IntList = value.IntList;
  v.LengthList = value.LengthList;
  v.TextList = value.TextList;
  v.SizeList = value.SizeList;
  if (value.Tokens) {
    v.Tokens = std::make_unique<TVantrelCssTokenList>();
    CopyTokens(*value.Tokens, *v.Tokens);
  }
  return v;
}

// ---- tables ----

std::string_view GetKeywordList(int32_t id)
{
  static constexpr std::string_view borderStyles = CssBorderStyleKeywords;
  static constexpr std::string_view overflow = "visible;hidden;scroll;auto;no-display;no-content";
  static constexpr std::string_view alignment =
      "auto;normal;stretch;baseline;center;start;end;self-start;self-end;flex-start;flex-end";
  static constexpr std::string_view boxes = "border-box;padding-box;content-box";
  switch (id) {
  case sidDisplay:
    return "none;block;inline;inline-block;inline-table;list-item;table;table-caption;table-cell;table-column;"
           "table-column-group;table-footer-group;table-header-group;table-row;table-row-group;inline-text;flex;"
           "inline-flex;grid;inline-grid;flow-root";
  case sidVisibility: return "visible;hidden;collapse";
  case sidUserSelect: return "auto;text;none;all";
  case sidPosition: return "static;relative;absolute;fixed;sticky";
  case sidFloat: return "none;left;right";
  case sidClear: return "none;left;right;both";
  case sidOverflow:
  case sidOverflowX: return overflow;
  case sidAppearance:
    return "none;auto;menulist-button;textfield;button;checkbox;listbox;menulist;meter;progress-bar;push-button;"
           "radio;searchfield;slider-horizontal;square-button;textarea";
  case sidBoxSizing: return "content-box;border-box";
  case sidTextAlign: return "left;right;center;justify;-webkit-center;-webkit-left;-webkit-right";
  case sidVerticalAlign: return "baseline;sub;super;top;text-top;middle;bottom;text-bottom";
  case sidTextTransform: return "none;capitalize;uppercase;lowercase";
  case sidWhiteSpace: return "normal;nowrap;pre;pre-line;pre-wrap";
  case sidFontStyle: return CssFontStyleKeywords;
  case sidFontVariant: return CssFontVariantKeywords;
  case sidFontWeight: return CssFontWeightKeywords;
  case sidListStyleType:
    return "none;circle;disc;square;armenian;cjk-ideographic;decimal;decimal-leading-zero;georgian;hebrew;"
           "hiragana;hiragana-iroha;katakana;katakana-iroha;lower-alpha;lower-greek;lower-latin;lower-roman;"
           "upper-alpha;upper-latin;upper-roman";
  case sidListStylePosition: return "inside;outside";
  case sidBorderTopStyle:
  case sidBorderRightStyle:
  case sidBorderBottomStyle:
  case sidBorderLeftStyle:
  case sidOutlineStyle: return borderStyles;
  case sidBorderCollapse: return "collapse;separate";
  case sidTableLayout: return "auto;fixed";
  case sidBackgroundAttachment: return "scroll;fixed";
  case sidBackgroundRepeat: return "repeat;repeat-x;repeat-y;no-repeat";
  case sidBackgroundOrigin:
  case sidBackgroundClip: return boxes;
  case sidFlexDirection: return "row;row-reverse;column;column-reverse";
  case sidFlexWrap: return "nowrap;wrap;wrap-reverse";
  case sidJustifyContent:
    return "normal;flex-start;flex-end;center;space-between;space-around;start;end;left;right;space-evenly;stretch";
  case sidAlignContent: return "flex-start;start;flex-end;end;center;space-between;space-around;stretch;space-evenly";
  case sidAlignItems:
  case sidAlignSelf:
  case sidJustifyItems:
  case sidJustifySelf: return alignment;
  case sidCaptionSide: return "top;bottom";
  case sidOverflowWrap: return "normal;break-word;anywhere";
  case sidTextDecorationStyle: return "solid;double;dotted;dashed;wavy";
  case sidTextEmphasisPosition: return "over;under;left;right";
  default: return {};
  }
}

const std::vector<int32_t>& ShorthandLonghands(int32_t id)
{
  static const std::unordered_map<int32_t, std::vector<int32_t>> table = {
      {sidFont, {sidFontStyle, sidFontVariant, sidFontWeight, sidFontSize, sidLineHeight, sidFontFamily}},
      {sidBackground,
       {sidBackgroundColor, sidBackgroundPositionX, sidBackgroundPositionY, sidBackgroundRepeat,
        sidBackgroundAttachment, sidBackgroundImage, sidBackgroundSize, sidBackgroundOrigin, sidBackgroundClip}},
      {sidListStyle, {sidListStyleImage, sidListStyleImageBaseurl, sidListStylePosition, sidListStyleType}},
      {sidMargin, {sidMarginTop, sidMarginRight, sidMarginBottom, sidMarginLeft}},
      {sidPadding, {sidPaddingTop, sidPaddingRight, sidPaddingBottom, sidPaddingLeft}},
      {sidBorderWidth, {sidBorderTopWidth, sidBorderRightWidth, sidBorderBottomWidth, sidBorderLeftWidth}},
      {sidBorderStyle, {sidBorderTopStyle, sidBorderRightStyle, sidBorderBottomStyle, sidBorderLeftStyle}},
      {sidBorderColor, {sidBorderTopColor, sidBorderRightColor, sidBorderBottomColor, sidBorderLeftColor}},
      {sidBorderTop, {sidBorderTopWidth, sidBorderTopStyle, sidBorderTopColor}},
      {sidBorderRight, {sidBorderRightWidth, sidBorderRightStyle, sidBorderRightColor}},
      {sidBorderBottom, {sidBorderBottomWidth, sidBorderBottomStyle, sidBorderBottomColor}},
      {sidBorderLeft, {sidBorderLeftWidth, sidBorderLeftStyle, sidBorderLeftColor}},
      {sidBorder,
       {sidBorderTopWidth, sidBorderRightWidth, sidBorderBottomWidth, sidBorderLeftWidth, sidBorderTopStyle,
        sidBorderRightStyle, sidBorderBottomStyle, sidBorderLeftStyle, sidBorderTopColor, sidBorderRightColor,
        sidBorderBottomColor, sidBorderLeftColor}},
      {sidFlex, {sidFlexGrow, sidFlexShrink, sidFlexBasis}},
      {sidFlexFlow, {sidFlexDirection, sidFlexWrap}},
      {sidGap, {sidRowGap, sidColumnGap}},
      {sidGridColumn, {sidGridColumnStart, sidGridColumnEnd}},
      {sidGridRow, {sidGridRowStart, sidGridRowEnd}},
      {sidOutline, {sidOutlineWidth, sidOutlineStyle, sidOutlineColor}},
      {sidTextDecoration,
       {sidTextDecorationColor, sidTextDecorationLine, sidTextDecorationStyle, sidTextDecorationThickness}},
      {sidTextEmphasis, {sidTextEmphasisStyle, sidTextEmphasisColor}},
  };
  static const std::vector<int32_t> none;
  auto it = table.find(id);
  return it == table.end() ? none : it->second;
}

bool IsSvgPresentationProperty(int32_t id)
{
  return id == sidFill || id == sidStroke || id == sidStrokeWidth || id == sidFillOpacity || id == sidStrokeOpacity ||
         id == sidFillRule;
}

// ---- the store ----

bool TVantrelStyleChain::GetCustomProperty(TVantrelStringId id, const TVantrelCssTokenList*& tokens,
                                           std::string& baseUrl) const
{
  for (const TVantrelStyle* s : Styles) {
    const TVantrelPropertyValue& v = s->GetProperty(id);
    if (v.Kind == vkTokens && v.Tokens) {
      tokens = v.Tokens.get();
      baseUrl = v.Text;
      return true;
    }
  }
  return false;
}

void TVantrelStyle::Clear()
{
  Values.clear();
  Counter = 0;
  HasVar = false;
  HasCalc = false;
}

const TVantrelPropertyValue& TVantrelStyle::GetProperty(int32_t id) const
{
  static const TVantrelPropertyValue empty;
  auto it = Values.find(id);
  return it == Values.end() ? empty : it->second;
}

void TVantrelStyle::SetProperty(int32_t id, TVantrelPropertyValue value, int32_t order)
{
  value.Order = order;
  if (value.HasVar)
    HasVar = true;
  if (value.CalcPending)
    HasCalc = true;
  auto it = Values.find(id);
  if (it == Values.end()) {
    Values.emplace(id, std::move(value));
    return;
  }
  const TVantrelPropertyValue& old = it->second;
  if ((old.Important && !value.Important) || (old.Important == value.Important && old.Order > order))
    return;
  it->second = std::move(value);
}

void TVantrelStyle::SetPropertyNext(int32_t id, TVantrelPropertyValue value)
{
  int32_t order = FixedOrder != 0 ? FixedOrder : ++Counter;
  SetProperty(id, std::move(value), order);
}

void TVantrelStyle::SetInherit(int32_t id, bool important)
{
  const std::vector<int32_t>& longhands = ShorthandLonghands(id);
  if (longhands.empty()) {
    SetPropertyNext(id, TVantrelPropertyValue::MakeInherit(important));
    return;
  }
  for (int32_t l : longhands)
    SetPropertyNext(l, TVantrelPropertyValue::MakeInherit(important));
}

void TVantrelStyle::Combine(const TVantrelStyle& other)
{
  for (const auto& [id, value] : other.Values)
    SetProperty(id, CopyValue(value), Counter + value.Order);
  Counter += other.Counter;
  HasVar = HasVar || other.HasVar;
  HasCalc = HasCalc || other.HasCalc;
}

void TVantrelStyle::AddDeclarations(std::string_view text, const std::string& baseUrl)
{
  TVantrelCssTokenList tokens = TVantrelCssParser::ParseText(text, cpfNest);
  AddDeclarationList(tokens, baseUrl);
}

void TVantrelStyle::AddDeclarationList(const TVantrelCssTokens& tokens, const std::string& baseUrl)
{
  TVantrelCssRawDeclarationList declarations;
  TVantrelCssRawRuleList nested; // nested rules are not applied
  TVantrelCssParser::ParseDeclarations(tokens, declarations, nested);
  for (TVantrelCssRawDeclaration& d : declarations) {
    TVantrelCssParser::FilterWhitespace(d.Value, {});
    std::string name = d.Name;
    const bool custom = name.size() > 2 && name[0] == '-' && name[1] == '-';
    if (!custom) {
      name = AsciiLowerCase(std::string_view(name));
      if (name == "-webkit-user-select" || name == "-moz-user-select" || name == "-ms-user-select")
        name = "user-select";
    }
    // Only custom property names are interned: an unknown name cannot be a
    // property, and interning it would let a sheet grow the table at will.
    TVantrelStringId id = custom ? GetStringId(name) : FindStringId(name);
    if (id < 0)
      continue;
    ParseProperty(id, d.Value, baseUrl, d.Important);
  }
}

void TVantrelStyle::AddPropertyText(int32_t id, std::string_view text, const std::string& baseUrl, bool important)
{
  TVantrelCssTokenList tokens = TVantrelCssParser::ParseText(text, cpfNest | cpfFilterWhitespace);
  ParseProperty(id, tokens, baseUrl, important);
}

void TVantrelStyle::ParseLengthProperty(int32_t id, const TVantrelCssToken* token, std::string_view keywordList,
                                        int32_t flags, bool important)
{
  TVantrelCssLength l;
  if (ParseCssLength(token, l, flags, keywordList))
    SetPropertyNext(id, TVantrelPropertyValue::MakeLength(l, important));
}

static std::unique_ptr<TVantrelCssTokenList> DeepCopy(const TVantrelCssTokens& tokens)
{
  auto copy = std::make_unique<TVantrelCssTokenList>();
  CopyTokens(tokens, *copy);
  return copy;
}

static bool IsCustomName(std::string_view name) { return name.size() >= 3 && name[0] == '-' && name[1] == '-'; }

// A property's value as this style stores it: the legacy and short names
// that mean the same as another property share its slot.
static int32_t StoredPropertyId(int32_t id)
{
  switch (id) {
  case sidWordWrap: return sidOverflowWrap;
  case sidGridGap: return sidGap;
  case sidGridRowGap: return sidRowGap;
  case sidGridColumnGap: return sidColumnGap;
  case sidFontVariantCaps: return sidFontVariant;
  case sidOverflowY: return sidOverflow;
  default: return id;
  }
}

void TVantrelStyle::ParseProperty(int32_t id, const TVantrelCssTokens& tokens, const std::string& baseUrl,
                                  bool important)
{
  const std::string name = StringIdName(id);
  const bool custom = IsCustomName(name);
  // An empty value declares nothing; only a custom property may be empty.
  if (tokens.Empty() && !custom)
    return;
  if (DeferUnresolvedValue(id, tokens, baseUrl, important))
    return;
  const int32_t written = id;
  id = StoredPropertyId(id);
  if (tokens.Count() == 1 && TokenKeyword(tokens[0]) == "inherit") {
    SetInherit(id, important);
    return;
  }
  // overflow sets both axes; overflow-y, stored as overflow, leaves the
  // horizontal axis alone and goes on to the keyword parser below.
  if (id == sidOverflow && ParseOverflowAxes(written, tokens, important))
    return;
  // Quirks-mode documents let unitless numbers stand for pixels in a few
  // length properties, for as long as this value is parsed.
  struct TQuirkyProperty {
    bool Saved = QuirkyProperty;
    explicit TQuirkyProperty(bool on) { QuirkyProperty = on; }
    ~TQuirkyProperty() { QuirkyProperty = Saved; }
  } quirky(QuirkyLengths && IsQuirkyLengthProperty(id));
  if (ParseShorthand(id, tokens, baseUrl, important) || ParseLonghand(id, tokens, baseUrl, important))
    return;
  // A property this style does not know stores nothing unless it is custom.
  if (custom)
    StoreCustomProperty(id, tokens, baseUrl, important);
}

bool TVantrelStyle::DeferUnresolvedValue(int32_t id, const TVantrelCssTokens& tokens, const std::string& baseUrl,
                                         bool important)
{
  // var() is kept as tokens until the element's custom properties are known.
  if (ContainsVar(tokens)) {
    auto v = TVantrelPropertyValue::MakeTokens(DeepCopy(tokens), important, true);
    v.Text = baseUrl;
    SetPropertyNext(id, std::move(v));
    return true;
  }
  // calc() with font- or viewport-relative units is kept until the
  // element's font and the viewport are known.
  if (!CurrentCalcContext() && ContainsRelativeMath(tokens)) {
    auto v = TVantrelPropertyValue::MakeTokens(DeepCopy(tokens), important, false);
    v.CalcPending = true;
    v.Text = baseUrl;
    SetPropertyNext(id, std::move(v));
    return true;
  }
  return false;
}

bool TVantrelStyle::ParseOverflowAxes(int32_t written, const TVantrelCssTokens& tokens, bool important)
{
  std::string_view list = GetKeywordList(sidOverflow);
  if (tokens.Count() == 2) {
    // Two keywords: horizontal, then vertical; only overflow itself takes two.
    int32_t a, b;
    if (written == sidOverflow && ParseCssKeyword(tokens[0], a, list) && ParseCssKeyword(tokens[1], b, list)) {
      SetPropertyNext(sidOverflowX, TVantrelPropertyValue::MakeInteger(a, important));
      SetPropertyNext(sidOverflow, TVantrelPropertyValue::MakeInteger(b, important));
    }
    return true;
  }
  // One keyword for overflow sets the horizontal axis too; the vertical one
  // is stored by the keyword parser.
  const TVantrelCssToken* one = tokens.Count() == 1 ? tokens[0] : nullptr;
  int32_t k;
  if (written == sidOverflow && ParseCssKeyword(one, k, list))
    SetPropertyNext(sidOverflowX, TVantrelPropertyValue::MakeInteger(k, important));
  return false;
}

// The properties whose value is one length (or one of a few keywords):
// the keywords each takes and the kinds of number it accepts.
static bool SingleLengthSyntax(int32_t id, std::string_view& keywords, int32_t& flags)
{
  const int32_t lp = lfLength | lfPercent;
  const int32_t lpn = lfLength | lfPercent | lfNonNegative;
  switch (id) {
  case sidMarginTop: case sidMarginRight: case sidMarginBottom: case sidMarginLeft: case sidTop: case sidRight:
  case sidBottom: case sidLeft:
    keywords = "auto";
    flags = lp;
    return true;
  case sidPaddingTop: case sidPaddingRight: case sidPaddingBottom: case sidPaddingLeft:
    keywords = {};
    flags = lpn;
    return true;
  case sidWidth: case sidHeight: case sidMinWidth: case sidMinHeight:
    keywords = "auto;fit-content;min-content;max-content";
    flags = lpn;
    return true;
  case sidMaxWidth: case sidMaxHeight:
    keywords = "none;fit-content;min-content;max-content";
    flags = lpn;
    return true;
  case sidFontSize:
    keywords = "xx-small;x-small;small;medium;large;x-large;xx-large;smaller;larger";
    flags = lpn;
    return true;
  case sidLineHeight:
    keywords = "normal";
    flags = lpn | lfNumber;
    return true;
  case sidTextDecorationThickness:
    keywords = "auto;from-font";
    flags = lpn;
    return true;
  case sidRowGap: case sidColumnGap:
    keywords = "normal";
    flags = lpn;
    return true;
  case sidFlexBasis:
    keywords = "auto;content;fit-content;min-content;max-content";
    flags = lpn;
    return true;
  case sidZIndex:
    keywords = "auto";
    flags = lfInteger;
    return true;
  case sidTextIndent:
    keywords = {};
    flags = lp;
    return true;
  default:
    return false;
  }
}

// The parser of each property that is not a shorthand. True when the
// property is one of them, whether or not its value was valid.
bool TVantrelStyle::ParseLonghand(int32_t id, const TVantrelCssTokens& tokens, const std::string& baseUrl,
                                  bool important)
{
  const TVantrelCssToken* one = tokens.Count() == 1 ? tokens[0] : nullptr;
  std::string_view lengthKeywords;
  int32_t lengthFlags = 0;
  if (SingleLengthSyntax(id, lengthKeywords, lengthFlags)) {
    if (one)
      ParseLengthProperty(id, one, lengthKeywords, lengthFlags, important);
    return true;
  }
  const int32_t lpn = lfLength | lfPercent | lfNonNegative;
  switch (id) {
  // keyword rows
  case sidBorderTopStyle: case sidBorderRightStyle: case sidBorderBottomStyle: case sidBorderLeftStyle:
  case sidOutlineStyle: case sidListStyleType: case sidListStylePosition: case sidTextDecorationStyle:
  case sidWhiteSpace: case sidTextAlign: case sidVerticalAlign: case sidPosition: case sidOverflow:
  case sidOverflowX: case sidDisplay: case sidVisibility: case sidUserSelect: case sidAppearance:
  case sidBoxSizing: case sidFloat: case sidClear: case sidBorderCollapse: case sidTableLayout:
  case sidTextTransform: case sidFlexDirection: case sidFlexWrap: case sidJustifyContent: case sidAlignContent:
  case sidCaptionSide: case sidOverflowWrap: case sidFontStyle: case sidFontVariant:
    ParseKeywordLonghand(id, one, important);
    return true;
  case sidBackgroundColor: case sidBorderTopColor: case sidBorderRightColor: case sidBorderBottomColor:
  case sidBorderLeftColor: case sidOutlineColor: {
    TVantrelWebColor c;
    if (ParseCssColor(one, c))
      SetPropertyNext(id, TVantrelPropertyValue::MakeColor(c, important));
    return true;
  }
  case sidColor: {
    TVantrelWebColor c;
    if (!ParseCssColor(one, c))
      return true;
    if (c.IsCurrentColor)
      SetPropertyNext(id, TVantrelPropertyValue::MakeInherit(important));
    else
      SetPropertyNext(id, TVantrelPropertyValue::MakeColor(c, important));
    return true;
  }
  case sidTextDecorationColor: case sidTextEmphasisColor: {
    TVantrelWebColor c;
    if (ParseDecorationColor(one, c))
      SetPropertyNext(id, TVantrelPropertyValue::MakeColor(c, important));
    return true;
  }
  case sidBorderTopWidth: case sidBorderRightWidth: case sidBorderBottomWidth: case sidBorderLeftWidth:
  case sidOutlineWidth: {
    TVantrelCssLength l;
    if (ParseBorderWidth(one, l))
      SetPropertyNext(id, TVantrelPropertyValue::MakeLength(l, important));
    return true;
  }
  case sidFontFamily: {
    std::string text;
    if (ParseFontFamilyList(tokens, 0, text))
      SetPropertyNext(id, TVantrelPropertyValue::MakeString(text, important));
    return true;
  }
  case sidFontWeight: {
    TVantrelCssLength l;
    if (ParseFontWeight(one, l))
      SetPropertyNext(id, TVantrelPropertyValue::MakeLength(l, important));
    return true;
  }
  case sidListStyleImage: {
    std::string url;
    if (!one || !ParseImageUrlOrNone(one, url))
      return true;
    SetPropertyNext(sidListStyleImage, TVantrelPropertyValue::MakeString(url, important));
    SetPropertyNext(sidListStyleImageBaseurl, TVantrelPropertyValue::MakeString(baseUrl, important));
    return true;
  }
  case sidBorderSpacing: {
    TVantrelCssLength x, y;
    if (!ParseLengthPair(tokens, x, y, lfLength | lfNonNegative))
      return true;
    SetPropertyNext(sidVantrelBorderSpacingX, TVantrelPropertyValue::MakeLength(x, important));
    SetPropertyNext(sidVantrelBorderSpacingY, TVantrelPropertyValue::MakeLength(y, important));
    return true;
  }
  case sidBorderRadiusX: case sidBorderRadiusY: {
    TVantrelCssLength box[4];
    int32_t n = ParseLengthBox(tokens, box, lpn);
    if (n > 0)
      StoreBoxLengths(id == sidBorderRadiusX ? sidBorderTopLeftRadiusX : sidBorderTopLeftRadiusY, box, n, important);
    return true;
  }
  case sidBorderTopLeftRadius: case sidBorderTopRightRadius: case sidBorderBottomRightRadius:
  case sidBorderBottomLeftRadius: {
    TVantrelCssLength x, y;
    if (!ParseLengthPair(tokens, x, y, lpn))
      return true;
    const int32_t corner = id - sidBorderTopLeftRadius;
    SetPropertyNext(sidBorderTopLeftRadiusX + corner, TVantrelPropertyValue::MakeLength(x, important));
    SetPropertyNext(sidBorderTopLeftRadiusY + corner, TVantrelPropertyValue::MakeLength(y, important));
    return true;
  }
  case sidOpacity:
    ParseOpacity(one, important);
    return true;
  case sidOrder:
    if (one && one->Kind == ctkNumber && !one->IsReal)
      SetPropertyNext(id, TVantrelPropertyValue::MakeInteger(int32_t(std::nearbyint(ClampMagnitude(one->Number, 2e9))),
                                                             important));
    return true;
  case sidFlexGrow: case sidFlexShrink:
    if (one && one->Kind == ctkNumber && one->Number >= 0)
      SetPropertyNext(id, TVantrelPropertyValue::MakeNumber(one->Number, important));
    return true;
  case sidGap: {
    TVantrelCssLength box[4];
    int32_t n = ParseLengthBox(tokens, box, lpn, "normal");
    if (n == 0)
      return true;
    SetPropertyNext(sidRowGap, TVantrelPropertyValue::MakeLength(box[0], important));
    SetPropertyNext(sidColumnGap, TVantrelPropertyValue::MakeLength(n >= 2 ? box[1] : box[0], important));
    return true;
  }
  case sidCursor: case sidContent: case sidTransform: case sidTransformOrigin: case sidTextEmphasisStyle:
  case sidFill: case sidStroke: case sidStrokeWidth: case sidFillOpacity: case sidStrokeOpacity: case sidFillRule:
    SetPropertyNext(id, TVantrelPropertyValue::MakeString(TokensToText(tokens, 0, -1, true), important));
    return true;
  case sidCounterReset: case sidCounterIncrement: {
    std::vector<std::string> list;
    for (const TVantrelCssToken* t : tokens)
      list.push_back(TokenToText(t, true));
    SetPropertyNext(id, TVantrelPropertyValue::MakeStringList(std::move(list), important));
    return true;
  }
  case sidGridTemplateColumns: case sidGridTemplateRows:
    ParseTrackList(id, tokens, important);
    return true;
  case sidGridColumnStart: case sidGridColumnEnd: case sidGridRowStart: case sidGridRowEnd:
    ParseGridLine(id, tokens, important);
    return true;
  case sidAspectRatio:
    ParseAspectRatio(tokens, important);
    return true;
  default:
    return false;
  }
}

// One keyword, stored as its index in the property's keyword list.
void TVantrelStyle::ParseKeywordLonghand(int32_t id, const TVantrelCssToken* one, bool important)
{
  if (!one)
    return;
  const std::string word = TokenKeyword(one);
  int32_t k = ListIndexOf(word, GetKeywordList(id), -1);
  // initial is stored as the initial keyword where that is not the list's
  // first entry; oblique is drawn as italic, and every small-caps variant as
  // small-caps.
  if (k < 0 && word == "initial") {
    if (id == sidDisplay)
      k = ListIndexOf("inline", GetKeywordList(id), -1);
    else if (id == sidVisibility)
      k = 0;
  }
  if (k < 0 && id == sidFontStyle && word == "oblique")
    k = 1;
  if (id == sidFontVariant && k > 1)
    k = 1;
  if (k >= 0)
    SetPropertyNext(id, TVantrelPropertyValue::MakeInteger(k, important));
}

// A number or a percentage, clamped to 0..1.
void TVantrelStyle::ParseOpacity(const TVantrelCssToken* one, bool important)
{
  if (!one)
    return;
  float v;
  if (one->Kind == ctkNumber)
    v = float(Limit(one->Number, 0, 1));
  else if (one->Kind == ctkPercentage)
    v = float(Limit(one->Number, 0, 100) / 100);
  else
    return;
  SetPropertyNext(sidOpacity, TVantrelPropertyValue::MakeNumber(v, important));
}

// "auto" before or after a ratio, which is a number or "width / height".
void TVantrelStyle::ParseAspectRatio(const TVantrelCssTokens& tokens, bool important)
{
  int32_t s = 0, e = tokens.Count() - 1;
  if (e > 0) {
    if (TokenKeyword(tokens[0]) == "auto")
      s = 1;
    else if (TokenKeyword(tokens[e]) == "auto")
      --e;
  }
  double ratio = 0;
  if (s == e && tokens[s]->Kind == ctkNumber)
    ratio = tokens[s]->Number;
  else if (e == s + 2 && tokens[s]->Kind == ctkNumber && tokens[s]->Number > 0 && DelimChar(tokens[s + 1]) == '/' &&
           tokens[e]->Kind == ctkNumber && tokens[e]->Number > 0)
    ratio = double(tokens[s]->Number) / double(tokens[e]->Number);
  if (ratio > 0)
    SetPropertyNext(sidAspectRatio,
                    TVantrelPropertyValue::MakeNumber(float(Limit(ratio, 1.0000000116860974e-7, 1e7)), important));
}

// A custom property keeps its tokens, whatever they are, unless they hold
// something no value may hold.
void TVantrelStyle::StoreCustomProperty(int32_t id, const TVantrelCssTokens& tokens, const std::string& baseUrl,
                                        bool important)
{
  if (!tokens.Empty() && !IsValidValue(tokens, 0))
    return;
  auto v = TVantrelPropertyValue::MakeTokens(DeepCopy(tokens), important, false);
  v.Text = baseUrl;
  SetPropertyNext(id, std::move(v));
}

// ================================================================ shorthands

bool TVantrelStyle::ParseShorthand(int32_t id, const TVantrelCssTokens& tokens, const std::string& baseUrl,
                                   bool important)
{
  switch (id) {
  case sidBackground: ParseBackground(tokens, baseUrl, important); return true;
  case sidBackgroundImage: ParseBackgroundImage(tokens, baseUrl, important); return true;
  case sidBackgroundRepeat: case sidBackgroundOrigin: case sidBackgroundClip: case sidBackgroundAttachment:
    ParseLayerKeywords(id, tokens, important);
    return true;
  case sidBackgroundSize: ParseBackgroundSizes(tokens, important); return true;
  case sidBackgroundPosition: ParseBackgroundPositions(tokens, important); return true;
  case sidBorder: ParseBorder(tokens, important); return true;
  case sidBorderWidth: {
    TVantrelCssLength box[4];
    if (int32_t n = ParseBorderWidthBox(tokens, box))
      StoreBoxLengths(sidBorderTopWidth, box, n, important);
    return true;
  }
  case sidBorderStyle: {
    int32_t box[4];
    if (int32_t n = ParseKeywordBox(tokens, box, CssBorderStyleKeywords))
      StoreBoxIntegers(sidBorderTopStyle, box, n, important);
    return true;
  }
  case sidBorderColor: {
    TVantrelWebColor box[4];
    if (int32_t n = ParseColorBox(tokens, box))
      StoreBoxColors(sidBorderTopColor, box, n, important);
    return true;
  }
  case sidBorderTop: case sidBorderRight: case sidBorderBottom: case sidBorderLeft:
    ParseBorderSide(id, tokens, important);
    return true;
  case sidBorderRadius: ParseBorderRadius(tokens, important); return true;
  case sidOutline: ParseOutline(tokens, important); return true;
  case sidListStyle: ParseListStyle(tokens, baseUrl, important); return true;
  case sidMargin: {
    TVantrelCssLength box[4];
    if (int32_t n = ParseLengthBox(tokens, box, lfLength | lfPercent, "auto"))
      StoreBoxLengths(sidMarginTop, box, n, important);
    return true;
  }
  case sidPadding: {
    TVantrelCssLength box[4];
    if (int32_t n = ParseLengthBox(tokens, box, lfLength | lfPercent | lfNonNegative))
      StoreBoxLengths(sidPaddingTop, box, n, important);
    return true;
  }
  case sidFont: ParseFont(tokens, important); return true;
  case sidTextDecoration: ParseTextDecoration(tokens, important); return true;
  case sidTextDecorationLine: ParseTextDecorationLine(tokens, important); return true;
  case sidTextEmphasis: ParseTextEmphasis(tokens, important); return true;
  case sidTextEmphasisPosition: ParseTextEmphasisPosition(tokens, important); return true;
  case sidFlex: ParseFlex(tokens, important); return true;
  case sidFlexFlow: ParseFlexFlow(tokens, important); return true;
  case sidAlignItems: case sidAlignSelf: case sidJustifyItems: case sidJustifySelf:
    ParseAlignment(id, tokens, important);
    return true;
  case sidGridColumn: case sidGridRow: ParseGridLineShorthand(id, tokens, important); return true;
  // Internal longhands, written only by their shorthands, and the gradient
  // slot, which no declaration sets.
  case sidBackgroundImageBaseurl: case sidBackgroundPositionX: case sidBackgroundPositionY:
  case sidBackgroundGradient: case sidVantrelBorderSpacingX: case sidVantrelBorderSpacingY:
  case sidBorderTopLeftRadiusX: case sidBorderTopRightRadiusX: case sidBorderBottomRightRadiusX:
  case sidBorderBottomLeftRadiusX: case sidBorderTopLeftRadiusY: case sidBorderTopRightRadiusY:
  case sidBorderBottomRightRadiusY: case sidBorderBottomLeftRadiusY: case sidListStyleImageBaseurl:
    return true;
  default: return false;
  }
}

static int32_t BoxIndex(int32_t side, int32_t count)
{
  switch (side) {
  case 0: return 0;
  case 1: return count >= 2 ? 1 : 0;
  case 2: return 2 * (count / 3);
  default: return count / 2 + count / 4;
  }
}

void TVantrelStyle::StoreBoxLengths(int32_t firstId, const TVantrelCssLength (&values)[4], int32_t count,
                                    bool important)
{
  for (int32_t side = 0; side < 4; ++side)
    SetPropertyNext(firstId + side, TVantrelPropertyValue::MakeLength(values[BoxIndex(side, count)], important));
}

void TVantrelStyle::StoreBoxIntegers(int32_t firstId, const int32_t (&values)[4], int32_t count, bool important)
{
  for (int32_t side = 0; side < 4; ++side)
    SetPropertyNext(firstId + side, TVantrelPropertyValue::MakeInteger(values[BoxIndex(side, count)], important));
}

void TVantrelStyle::StoreBoxColors(int32_t firstId, const TVantrelWebColor (&values)[4], int32_t count,
                                   bool important)
{
  for (int32_t side = 0; side < 4; ++side)
    SetPropertyNext(firstId + side, TVantrelPropertyValue::MakeColor(values[BoxIndex(side, count)], important));
}

bool IsBackgroundImageToken(const TVantrelCssToken* token)
{
  if (!token)
    return false;
  if (TokenKeyword(token) == "none")
    return true;
  std::string url;
  if (ParseCssUrl(token, url))
    return true;
  if (token->Kind != ctkFunction)
    return false;
  return ListContains(AsciiLowerCase(std::string_view(token->Value)),
                      "linear-gradient;repeating-linear-gradient;radial-gradient;repeating-radial-gradient;"
                      "conic-gradient;repeating-conic-gradient");
}

bool TVantrelStyle::ParseBackground(const TVantrelCssTokens& tokens, const std::string& baseUrl, bool important)
{
  std::vector<TVantrelCssTokenView> layers = SplitByComma(tokens);
  TVantrelWebColor color = TVantrelWebColor::Transparent();
  auto images = std::make_unique<TVantrelCssTokenList>();
  TVantrelCssLengthList xs, ys;
  TVantrelCssSizeList sizes;
  std::vector<int32_t> repeats, attachments, origins, clips;
  for (size_t li = 0; li < layers.size(); ++li) {
    const TVantrelCssTokens& layer = layers[li];
    const bool last = li + 1 == layers.size();
    bool haveColor = false, haveImage = false, havePosition = false, haveRepeat = false, haveAttachment = false,
         haveOrigin = false, haveClip = false;
    std::unique_ptr<TVantrelCssToken> image;
    TVantrelCssLength x = TVantrelCssLength::Create(0, cssUnitsPercentage), y = x;
    TVantrelCssSize size =
        TVantrelCssSize::Create(TVantrelCssLength::CreateKeyword(0), TVantrelCssLength::CreateKeyword(0));
    int32_t repeat = 0, attachment = 0, origin = 1, clip = 0;
    int32_t i = 0;
    bool ok = true;
    while (i < layer.Count() && ok) {
      const TVantrelCssToken* t = layer[i];
      int32_t k;
      if (last && !haveColor && ParseCssColor(t, color)) {
        haveColor = true;
        ++i;
      } else if (!haveImage && IsBackgroundImageToken(t)) {
        image = CopyToken(t);
        haveImage = true;
        ++i;
      } else if (!havePosition && ParseBackgroundPositionAndSize(layer, i, x, y, size)) {
        havePosition = true;
      } else if (!haveRepeat && ParseCssKeyword(t, k, GetKeywordList(sidBackgroundRepeat))) {
        repeat = k;
        haveRepeat = true;
        ++i;
      } else if (!haveAttachment && ParseCssKeyword(t, k, GetKeywordList(sidBackgroundAttachment))) {
        attachment = k;
        haveAttachment = true;
        ++i;
      } else if (!haveOrigin && ParseCssKeyword(t, k, GetKeywordList(sidBackgroundOrigin))) {
        origin = clip = k;
        haveOrigin = true;
        ++i;
      } else if (!haveClip && ParseCssKeyword(t, k, GetKeywordList(sidBackgroundClip))) {
        clip = k;
        haveClip = true;
        ++i;
      } else
        ok = false;
    }
    if (!ok)
      return false;
    if (!image) {
      image = TVantrelCssToken::CreateText(ctkIdent, "none");
      image->Text = "none";
    }
    images->Add(std::move(image));
    xs.push_back(x);
    ys.push_back(y);
    sizes.push_back(size);
    repeats.push_back(repeat);
    attachments.push_back(attachment);
    origins.push_back(origin);
    clips.push_back(clip);
  }
  SetPropertyNext(sidBackgroundColor, TVantrelPropertyValue::MakeColor(color, important));
  SetPropertyNext(sidBackgroundImage, TVantrelPropertyValue::MakeTokens(std::move(images), important, false));
  SetPropertyNext(sidBackgroundImageBaseurl, TVantrelPropertyValue::MakeString(baseUrl, important));
  SetPropertyNext(sidBackgroundPositionX, TVantrelPropertyValue::MakeLengthList(std::move(xs), important));
  SetPropertyNext(sidBackgroundPositionY, TVantrelPropertyValue::MakeLengthList(std::move(ys), important));
  SetPropertyNext(sidBackgroundSize, TVantrelPropertyValue::MakeSizeList(std::move(sizes), important));
  SetPropertyNext(sidBackgroundRepeat, TVantrelPropertyValue::MakeIntegerList(std::move(repeats), important));
  SetPropertyNext(sidBackgroundAttachment, TVantrelPropertyValue::MakeIntegerList(std::move(attachments), important));
  SetPropertyNext(sidBackgroundOrigin, TVantrelPropertyValue::MakeIntegerList(std::move(origins), important));
  SetPropertyNext(sidBackgroundClip, TVantrelPropertyValue::MakeIntegerList(std::move(clips), important));
  return true;
}

bool TVantrelStyle::ParseBackgroundImage(const TVantrelCssTokens& tokens, const std::string& baseUrl,
                                         bool important)
{
  auto images = std::make_unique<TVantrelCssTokenList>();
  for (const TVantrelCssTokens& layer : SplitByComma(tokens)) {
    if (layer.Count() != 1)
      return false;
    images->Add(CopyToken(layer[0]));
  }
  SetPropertyNext(sidBackgroundImage, TVantrelPropertyValue::MakeTokens(std::move(images), important, false));
  SetPropertyNext(sidBackgroundImageBaseurl, TVantrelPropertyValue::MakeString(baseUrl, important));
  return true;
}

bool TVantrelStyle::ParseLayerKeywords(int32_t id, const TVantrelCssTokens& tokens, bool important)
{
  std::vector<int32_t> list;
  for (const TVantrelCssTokens& layer : SplitByComma(tokens)) {
    int32_t k;
    if (layer.Count() != 1 || !ParseCssKeyword(layer[0], k, GetKeywordList(id)))
      return false;
    list.push_back(k);
  }
  SetPropertyNext(id, TVantrelPropertyValue::MakeIntegerList(std::move(list), important));
  return true;
}

bool TVantrelStyle::ParseBackgroundPositions(const TVantrelCssTokens& tokens, bool important)
{
  TVantrelCssLengthList xs, ys;
  for (const TVantrelCssTokens& layer : SplitByComma(tokens)) {
    int32_t i = 0;
    TVantrelCssLength x, y;
    if (!ParseCssPosition(layer, i, x, y, true) || i != layer.Count())
      return false;
    xs.push_back(x);
    ys.push_back(y);
  }
  SetPropertyNext(sidBackgroundPositionX, TVantrelPropertyValue::MakeLengthList(std::move(xs), important));
  SetPropertyNext(sidBackgroundPositionY, TVantrelPropertyValue::MakeLengthList(std::move(ys), important));
  return true;
}

bool TVantrelStyle::ParseBackgroundSizes(const TVantrelCssTokens& tokens, bool important)
{
  TVantrelCssSizeList sizes;
  for (const TVantrelCssTokens& layer : SplitByComma(tokens)) {
    int32_t i = 0;
    TVantrelCssSize s;
    if (!ParseBackgroundSize(layer, i, s) || i != layer.Count())
      return false;
    sizes.push_back(s);
  }
  SetPropertyNext(sidBackgroundSize, TVantrelPropertyValue::MakeSizeList(std::move(sizes), important));
  return true;
}

bool TVantrelStyle::ParseBorder(const TVantrelCssTokens& tokens, bool important)
{
  TVantrelCssLength w;
  int32_t style;
  TVantrelWebColor c;
  if (!ParseBorderValues(tokens, w, style, c))
    return false;
  // Sides in the order left, right, top, bottom.
  const int32_t sides[] = {3, 1, 0, 2};
  for (int32_t s : sides)
    SetPropertyNext(sidBorderTopWidth + s, TVantrelPropertyValue::MakeLength(w, important));
  for (int32_t s : sides)
    SetPropertyNext(sidBorderTopStyle + s, TVantrelPropertyValue::MakeInteger(style, important));
  for (int32_t s : sides)
    SetPropertyNext(sidBorderTopColor + s, TVantrelPropertyValue::MakeColor(c, important));
  return true;
}

bool TVantrelStyle::ParseOutline(const TVantrelCssTokens& tokens, bool important)
{
  TVantrelCssLength w;
  int32_t style;
  TVantrelWebColor c;
  if (!ParseBorderValues(tokens, w, style, c))
    return false;
  SetPropertyNext(sidOutlineWidth, TVantrelPropertyValue::MakeLength(w, important));
  SetPropertyNext(sidOutlineStyle, TVantrelPropertyValue::MakeInteger(style, important));
  SetPropertyNext(sidOutlineColor, TVantrelPropertyValue::MakeColor(c, important));
  return true;
}

bool TVantrelStyle::ParseBorderSide(int32_t id, const TVantrelCssTokens& tokens, bool important)
{
  TVantrelCssLength w;
  int32_t style;
  TVantrelWebColor c;
  if (!ParseBorderValues(tokens, w, style, c))
    return false;
  const std::string name = StringIdName(id);
  SetPropertyNext(GetStringId(name + "-width"), TVantrelPropertyValue::MakeLength(w, important));
  SetPropertyNext(GetStringId(name + "-style"), TVantrelPropertyValue::MakeInteger(style, important));
  SetPropertyNext(GetStringId(name + "-color"), TVantrelPropertyValue::MakeColor(c, important));
  return true;
}

bool TVantrelStyle::ParseBorderRadius(const TVantrelCssTokens& tokens, bool important)
{
  const int32_t flags = lfLength | lfPercent | lfNonNegative;
  int32_t slash = -1;
  for (int32_t i = 0; i < tokens.Count() && slash < 0; ++i)
    if (DelimChar(tokens[i]) == '/')
      slash = i;
  TVantrelCssLength xs[4], ys[4];
  int32_t nx, ny;
  if (slash < 0) {
    nx = ny = ParseLengthBox(tokens, xs, flags);
    for (int i = 0; i < 4; ++i)
      ys[i] = xs[i];
  } else {
    TVantrelCssTokenView before, after;
    for (int32_t i = 0; i < tokens.Count(); ++i)
      (i < slash ? before : after).Add(tokens[i]);
    after.Delete(0); // the '/'
    nx = ParseLengthBox(before, xs, flags);
    ny = ParseLengthBox(after, ys, flags);
  }
  if (nx == 0 || ny == 0)
    return false;
  StoreBoxLengths(sidBorderTopLeftRadiusX, xs, nx, important);
  StoreBoxLengths(sidBorderTopLeftRadiusY, ys, ny, important);
  return true;
}

bool TVantrelStyle::ParseListStyle(const TVantrelCssTokens& tokens, const std::string& baseUrl, bool important)
{
  int32_t type = 2, position = 1, nones = 0;
  std::string image;
  bool haveType = false, havePosition = false, haveImage = false;
  for (const TVantrelCssToken* t : tokens) {
    int32_t k;
    if (TokenKeyword(t) == "none")
      ++nones;
    else if (!haveType && ParseCssKeyword(t, k, GetKeywordList(sidListStyleType))) {
      type = k;
      haveType = true;
    } else if (!havePosition && ParseCssKeyword(t, k, GetKeywordList(sidListStylePosition))) {
      position = k;
      havePosition = true;
    } else if (!haveImage && ParseImageUrlOrNone(t, image))
      haveImage = true;
    else
      return false;
  }
  if (nones == 1) {
    if (haveType && haveImage)
      return false;
    if (!haveType)
      type = 0;
  } else if (nones == 2) {
    if (haveType || haveImage)
      return false;
    type = 0;
  } else if (nones > 2)
    return false;
  SetPropertyNext(sidListStyleType, TVantrelPropertyValue::MakeInteger(type, important));
  SetPropertyNext(sidListStylePosition, TVantrelPropertyValue::MakeInteger(position, important));
  SetPropertyNext(sidListStyleImage, TVantrelPropertyValue::MakeString(image, important));
  SetPropertyNext(sidListStyleImageBaseurl, TVantrelPropertyValue::MakeString(baseUrl, important));
  return true;
}

bool TVantrelStyle::ParseFont(const TVantrelCssTokens& tokens, bool important)
{
  int32_t style = 0, variant = 0;
  TVantrelCssLength weight = TVantrelCssLength::CreateKeyword(0), size = TVantrelCssLength::CreateKeyword(3),
                    lineHeight = TVantrelCssLength::CreateKeyword(0);
  std::string family;
  if (tokens.Count() == 1 && (tokens[0]->Kind == ctkString || tokens[0]->Kind == ctkIdent) &&
      ListContains(tokens[0]->Value, "caption;icon;menu;message-box;small-caption;status-bar")) {
    family = tokens[0]->Value;
  } else {
    int32_t i = 0;
    ParseFontPrefix(tokens, i, style, variant, weight);
    if (!ParseCssLength(TokenAtOrNil(tokens, i), size, lfLength | lfPercent | lfNonNegative,
                        "xx-small;x-small;small;medium;large;x-large;xx-large;smaller;larger"))
      return false;
    ++i;
    if (DelimChar(TokenAtOrNil(tokens, i)) == '/') {
      if (!ParseCssLength(TokenAtOrNil(tokens, i + 1), lineHeight, lfLength | lfPercent | lfNumber, "normal"))
        return false;
      i += 2;
    }
    if (!ParseFontFamilyList(tokens, i, family))
      return false;
  }
  SetPropertyNext(sidFontStyle, TVantrelPropertyValue::MakeInteger(style, important));
  SetPropertyNext(sidFontVariant, TVantrelPropertyValue::MakeInteger(variant, important));
  SetPropertyNext(sidFontWeight, TVantrelPropertyValue::MakeLength(weight, important));
  SetPropertyNext(sidFontSize, TVantrelPropertyValue::MakeLength(size, important));
  SetPropertyNext(sidLineHeight, TVantrelPropertyValue::MakeLength(lineHeight, important));
  SetPropertyNext(sidFontFamily, TVantrelPropertyValue::MakeString(family, important));
  return true;
}

bool TVantrelStyle::ParseTextDecoration(const TVantrelCssTokens& tokens, bool important)
{
  SetPropertyNext(sidTextDecorationLine, TVantrelPropertyValue::MakeInteger(0, important));
  bool haveColor = false, haveThickness = false, haveStyle = false, namesLine = false;
  TVantrelCssTokenView words;
  for (TVantrelCssToken* t : tokens) {
    TVantrelWebColor c;
    TVantrelCssLength l;
    int32_t k;
    if (ParseDecorationColor(t, c)) {
      SetPropertyNext(sidTextDecorationColor, TVantrelPropertyValue::MakeColor(c, important));
      haveColor = true;
    } else if (ParseCssLength(t, l, lfLength | lfPercent | lfNonNegative, "auto;from-font")) {
      SetPropertyNext(sidTextDecorationThickness, TVantrelPropertyValue::MakeLength(l, important));
      haveThickness = true;
    } else if (t->Kind == ctkIdent && ParseCssKeyword(t, k, GetKeywordList(sidTextDecorationStyle))) {
      SetPropertyNext(sidTextDecorationStyle, TVantrelPropertyValue::MakeInteger(k, important));
      haveStyle = true;
    } else {
      words.Add(t);
      if (t->Kind == ctkIdent && ListIndexOf(TokenKeyword(t), "none;underline;overline;line-through", -1) > 0)
        namesLine = true;
    }
  }
  if (!words.Empty())
    ParseTextDecorationLine(words, important);
  auto fill = [&](bool have, int32_t id, TVantrelPropertyValue v) {
    if (have)
      return;
    SetPropertyNext(id, namesLine ? std::move(v) : TVantrelPropertyValue::MakeInherit(important));
  };
  fill(haveColor, sidTextDecorationColor, TVantrelPropertyValue::MakeColor(TVantrelWebColor::CurrentColor(), important));
  fill(haveThickness, sidTextDecorationThickness,
       TVantrelPropertyValue::MakeLength(TVantrelCssLength::CreateKeyword(0), important));
  fill(haveStyle, sidTextDecorationStyle, TVantrelPropertyValue::MakeInteger(0, important));
  return true;
}

bool TVantrelStyle::ParseTextDecorationLine(const TVantrelCssTokens& tokens, bool important)
{
  int32_t bits = 0;
  for (const TVantrelCssToken* t : tokens) {
    int32_t p = t->Kind == ctkIdent ? ListIndexOf(TokenKeyword(t), "none;underline;overline;line-through", -1) : -1;
    if (p > 0)
      bits |= 1 << (p - 1);
  }
  SetPropertyNext(sidTextDecorationLine, TVantrelPropertyValue::MakeInteger(bits, important));
  return true;
}

bool TVantrelStyle::ParseTextEmphasis(const TVantrelCssTokens& tokens, bool important)
{
  std::string text;
  bool any = false;
  for (const TVantrelCssToken* t : tokens) {
    TVantrelWebColor c;
    if (ParseDecorationColor(t, c)) {
      SetPropertyNext(sidTextEmphasisColor, TVantrelPropertyValue::MakeColor(c, important));
      continue;
    }
    if (any)
      text += ' ';
    any = true;
    const std::string& w = t->Value;
    if (w.find(' ') != std::string::npos || w.find('"') != std::string::npos) {
      text += '"';
      for (char ch : w) {
        text += ch;
        if (ch == '"')
          text += '"';
      }
      text += '"';
    } else
      text += w;
  }
  if (any)
    SetPropertyNext(sidTextEmphasisStyle, TVantrelPropertyValue::MakeString(text, important));
  return true;
}

bool TVantrelStyle::ParseTextEmphasisPosition(const TVantrelCssTokens& tokens, bool important)
{
  uint32_t bits = 0;
  for (const TVantrelCssToken* t : tokens) {
    int32_t p = t->Kind == ctkIdent ? ListIndexOf(TokenKeyword(t), "over;under;left;right", -1) : -1;
    if (p >= 0)
      bits |= 1u << ((p + 31) % 32);
  }
  SetPropertyNext(sidTextEmphasisPosition, TVantrelPropertyValue::MakeInteger(int32_t(bits), important));
  return true;
}

bool TVantrelStyle::ParseFlex(const TVantrelCssTokens& tokens, bool important)
{
  const int32_t n = tokens.Count();
  if (n < 1 || n > 3)
    return false;
  auto isNumber = [](const TVantrelCssToken* t) { return t->Kind == ctkNumber && t->Number >= 0; };
  auto basisOf = [](const TVantrelCssToken* t, TVantrelCssLength& b) {
    return ParseCssLength(t, b, lfLength | lfPercent | lfNonNegative,
                          "auto;content;fit-content;min-content;max-content");
  };
  float grow = 1, shrink = 1;
  TVantrelCssLength basis = TVantrelCssLength::Create(0, cssUnitsPercentage);
  const TVantrelCssToken* a = tokens[0];
  if (n == 1) {
    const std::string word = TokenKeyword(a);
    if (word == "initial") {
      grow = 0;
      basis = TVantrelCssLength::CreateKeyword(0);
    } else if (word == "auto")
      basis = TVantrelCssLength::CreateKeyword(0);
    else if (word == "none") {
      grow = shrink = 0;
      basis = TVantrelCssLength::CreateKeyword(0);
    } else if (isNumber(a))
      grow = a->Number;
    else if (!basisOf(a, basis))
      return false;
  } else if (n == 2) {
    const TVantrelCssToken* b = tokens[1];
    if (isNumber(a)) {
      grow = a->Number;
      if (isNumber(b))
        shrink = b->Number;
      else if (!basisOf(b, basis))
        return false;
    } else {
      if (!basisOf(a, basis) || !isNumber(b))
        return false;
      grow = b->Number;
    }
  } else {
    const TVantrelCssToken *b = tokens[1], *c = tokens[2];
    if (isNumber(a)) {
      if (!isNumber(b))
        return false;
      grow = a->Number;
      shrink = b->Number;
      if (c->Kind == ctkNumber && c->Number == 0)
        basis = TVantrelCssLength::Create(0, cssUnitsPx);
      else if (!basisOf(c, basis))
        return false;
    } else {
      if (!basisOf(a, basis) || !isNumber(b) || !isNumber(c))
        return false;
      grow = b->Number;
      shrink = c->Number;
    }
  }
  SetPropertyNext(sidFlexGrow, TVantrelPropertyValue::MakeNumber(grow, important));
  SetPropertyNext(sidFlexShrink, TVantrelPropertyValue::MakeNumber(shrink, important));
  SetPropertyNext(sidFlexBasis, TVantrelPropertyValue::MakeLength(basis, important));
  return true;
}

bool TVantrelStyle::ParseFlexFlow(const TVantrelCssTokens& tokens, bool important)
{
  int32_t direction = 0, wrap = 0;
  bool haveDirection = false, haveWrap = false;
  for (const TVantrelCssToken* t : tokens) {
    int32_t k;
    if (!haveDirection && ParseCssKeyword(t, k, GetKeywordList(sidFlexDirection))) {
      direction = k;
      haveDirection = true;
    } else if (!haveWrap && ParseCssKeyword(t, k, GetKeywordList(sidFlexWrap))) {
      wrap = k;
      haveWrap = true;
    } else
      return false;
  }
  if (tokens.Empty())
    return false;
  SetPropertyNext(sidFlexDirection, TVantrelPropertyValue::MakeInteger(direction, important));
  SetPropertyNext(sidFlexWrap, TVantrelPropertyValue::MakeInteger(wrap, important));
  return true;
}

bool TVantrelStyle::ParseAlignment(int32_t id, const TVantrelCssTokens& tokens, bool important)
{
  const int32_t n = tokens.Count();
  if (n < 1 || n > 2)
    return false;
  for (const TVantrelCssToken* t : tokens)
    if (t->Kind != ctkIdent)
      return false;
  std::string a = TokenKeyword(tokens[0]);
  if (id == sidAlignItems && a == "auto")
    return false;
  std::string_view list = GetKeywordList(id);
  int32_t value;
  if (n == 1) {
    value = ListIndexOf(a, list, -1);
    if (value < 0)
      return false;
  } else {
    std::string b = TokenKeyword(tokens[1]);
    if (a == "baseline")
      std::swap(a, b);
    if (b == "baseline" && (a == "first" || a == "last"))
      value = 3 + (a == "first" ? 256 : 512);
    else if (ListContains(b, "center;start;end;self-start;self-end;flex-start;flex-end") &&
             (a == "safe" || a == "unsafe"))
      value = ListIndexOf(b, list, -1) + (a == "safe" ? 2048 : 1024);
    else
      return false;
  }
  SetPropertyNext(id, TVantrelPropertyValue::MakeInteger(value, important));
  return true;
}

// ================================================================ grid values

bool ParseTrackSize(const TVantrelCssToken* token, TVantrelCssLengthList& list)
{
  if (!token)
    return false;
  const int32_t flags = lfLength | lfPercent | lfNonNegative;
  const std::string_view keywords = "auto;min-content;max-content";
  if (token->Kind == ctkFunction && SameTextLower(token->Value, "minmax")) {
    const TVantrelCssTokens& args = token->Children;
    int32_t k = -1;
    for (int32_t i = 0; i < args.Count() && k < 0; ++i)
      if (DelimChar(args[i]) == ',')
        k = i;
    if (k < 1 || k >= args.Count() - 1)
      return false;
    TVantrelCssLength lo, hi;
    if (!ParseCssLength(args[0], lo, flags, keywords) || !ParseCssLength(args[k + 1], hi, flags, keywords))
      return false;
    list.push_back(TVantrelCssLength::CreateKeyword(GridMinMaxMarker));
    list.push_back(lo);
    list.push_back(hi);
    return true;
  }
  TVantrelCssLength size;
  if (!ParseCssLength(token, size, flags, keywords))
    return false;
  list.push_back(size);
  return true;
}

// The number of tracks in a list of entries (a minmax() triple is one).
static int32_t TrackCount(const TVantrelCssLengthList& list, size_t from = 0)
{
  int32_t n = 0;
  for (size_t i = from; i < list.size(); ++i) {
    ++n;
    if (list[i].IsKeyword() && list[i].Keyword() == GridMinMaxMarker)
      i += 2;
  }
  return n;
}

bool TVantrelStyle::ParseTrackList(int32_t id, const TVantrelCssTokens& tokens, bool important)
{
  if (tokens.Count() == 1 && TokenKeyword(tokens[0]) == "none") {
    SetPropertyNext(id, TVantrelPropertyValue::MakeLength(TVantrelCssLength::CreateKeyword(0), important));
    return true;
  }
  TVantrelCssLengthList list;
  int32_t tracks = 0;
  for (const TVantrelCssToken* t : tokens) {
    if (t->Kind == ctkFunction && SameTextLower(t->Value, "repeat")) {
      const TVantrelCssTokens& args = t->Children;
      int32_t k = -1;
      for (int32_t i = 0; i < args.Count() && k < 0; ++i)
        if (DelimChar(args[i]) == ',')
          k = i;
      if (k < 1 || k >= args.Count() - 1)
        return false;
      const TVantrelCssToken* count = args[0];
      if (count->Kind != ctkNumber || count->IsReal || count->Number < 1)
        return false;
      const int32_t times = count->Number > 1000 ? 1000 : int32_t(count->Number);
      TVantrelCssLengthList once;
      for (int32_t i = k + 1; i < args.Count(); ++i)
        if (!ParseTrackSize(args[i], once))
          return false;
      const int32_t perRepeat = TrackCount(once);
      // Layout reads at most GridMaxTracks tracks; a longer list is cut there
      // so that a large repeat() of a long list stays bounded.
      for (int32_t r = 0; r < times && tracks < GridMaxTracks; ++r) {
        if (tracks + perRepeat <= GridMaxTracks) {
          list.insert(list.end(), once.begin(), once.end());
          tracks += perRepeat;
        } else {
          for (size_t i = 0; i < once.size() && tracks < GridMaxTracks; ++i) {
            const bool marker = once[i].IsKeyword() && once[i].Keyword() == GridMinMaxMarker;
            const size_t n = marker ? 3 : 1;
            list.insert(list.end(), once.begin() + long(i), once.begin() + long(i + n));
            i += n - 1;
            ++tracks;
          }
        }
      }
    } else {
      TVantrelCssLengthList one;
      if (!ParseTrackSize(t, one))
        return false;
      if (tracks < GridMaxTracks) {
        list.insert(list.end(), one.begin(), one.end());
        ++tracks;
      }
    }
  }
  if (list.empty())
    return false;
  SetPropertyNext(id, TVantrelPropertyValue::MakeLengthList(std::move(list), important));
  return true;
}

bool TVantrelStyle::ParseGridLine(int32_t id, const TVantrelCssTokens& tokens, bool important)
{
  TVantrelCssLength l;
  if (tokens.Count() == 1) {
    const TVantrelCssToken* t = tokens[0];
    if (TokenKeyword(t) == "auto")
      l = TVantrelCssLength::CreateKeyword(0);
    else if (t->Kind == ctkNumber && !t->IsReal && t->Number != 0)
      l = TVantrelCssLength::Create(t->Number, t->Number > 0 ? cssUnitsNone : cssUnitsFr);
    else
      return false;
  } else if (tokens.Count() == 2 && TokenKeyword(tokens[0]) == "span" && tokens[1]->Kind == ctkNumber &&
             !tokens[1]->IsReal && tokens[1]->Number > 0)
    l = TVantrelCssLength::Create(-tokens[1]->Number, cssUnitsNone);
  else
    return false;
  SetPropertyNext(id, TVantrelPropertyValue::MakeLength(l, important));
  return true;
}

bool TVantrelStyle::ParseGridLineShorthand(int32_t id, const TVantrelCssTokens& tokens, bool important)
{
  const int32_t startId = id == sidGridColumn ? sidGridColumnStart : sidGridRowStart;
  const int32_t endId = id == sidGridColumn ? sidGridColumnEnd : sidGridRowEnd;
  int32_t slash = -1;
  for (int32_t i = 0; i < tokens.Count() && slash < 0; ++i)
    if (DelimChar(tokens[i]) == '/')
      slash = i;
  if (slash < 0) {
    if (tokens.Empty())
      return false;
    ParseProperty(startId, tokens, {}, important);
    SetPropertyNext(endId, TVantrelPropertyValue::MakeLength(TVantrelCssLength::CreateKeyword(0), important));
    return true;
  }
  TVantrelCssTokenView before, after;
  for (int32_t i = 0; i < tokens.Count(); ++i)
    if (i != slash)
      (i < slash ? before : after).Add(tokens[i]);
  if (before.Empty() || after.Empty())
    return false;
  ParseProperty(startId, before, {}, important);
  ParseProperty(endId, after, {}, important);
  return true;
}

// ================================================================ var() and deferred values

static bool AnyToken(const TVantrelCssTokens& tokens, const std::function<bool(const TVantrelCssToken*)>& test)
{
  for (const TVantrelCssToken* t : tokens) {
    if (test(t))
      return true;
    if (t->IsBlock() && AnyToken(t->Children, test))
      return true;
  }
  return false;
}

static bool IsVarFunction(const TVantrelCssToken* t)
{
  return t->Kind == ctkFunction && SameTextLower(t->Value, "var");
}

bool ContainsVar(const TVantrelCssTokens& tokens) { return AnyToken(tokens, IsVarFunction); }

bool ContainsRelativeUnits(const TVantrelCssTokens& tokens)
{
  return AnyToken(tokens, [](const TVantrelCssToken* t) {
    return t->Kind == ctkDimension &&
           ListContains(AsciiLowerCase(std::string_view(t->Value)), "em;rem;ex;ch;vw;vh;vmin;vmax");
  });
}

bool ContainsRelativeMath(const TVantrelCssTokens& tokens)
{
  return AnyToken(tokens, [](const TVantrelCssToken* t) {
    return t->Kind == ctkFunction && ListContains(AsciiLowerCase(std::string_view(t->Value)), "calc;min;max;clamp") &&
           ContainsRelativeUnits(t->Children);
  });
}

bool IsValidVarArguments(const TVantrelCssTokens& arguments)
{
  if (arguments.Empty())
    return false;
  const TVantrelCssToken* name = arguments[0];
  if (name->Kind != ctkIdent || !IsCustomName(name->Value))
    return false;
  if (arguments.Count() >= 2 && arguments[1]->Kind != ',')
    return false;
  if (arguments.Count() >= 3 && !IsValidValue(arguments, 2))
    return false;
  return true;
}

static void CountTokens(const TVantrelCssTokens& tokens, int32_t depth, int64_t& count, int32_t& deepest)
{
  if (depth > deepest)
    deepest = depth;
  for (const TVantrelCssToken* t : tokens) {
    ++count;
    if (t->IsBlock() && !t->Children.Empty())
      CountTokens(t->Children, depth + 1, count, deepest);
  }
}

static bool ContainsUrl(const TVantrelCssTokens& tokens)
{
  return AnyToken(tokens, [](const TVantrelCssToken* t) {
    return t->Kind == ctkUrl || (t->Kind == ctkFunction && SameTextLower(t->Value, "url"));
  });
}


bool SubstituteVars(TVantrelCssTokenList& tokens, const TVantrelCustomPropertySource& element,
                    std::vector<int32_t>& stack, int32_t depth, TVarSubstState& state)
{
  if (state.Aborted)
    return false;
  for (int32_t i = 0; i < tokens.Count(); ++i) {
    TVantrelCssToken* t = tokens[i];
    if (IsVarFunction(t)) {
      TVantrelCssTokenList args;
      CopyTokens(t->Children, args);
      if (!IsValidVarArguments(args))
        return false;
      const int32_t id = GetStringId(args[0]->Value);
      if (stack.size() >= size_t(VarMaxStack) || std::find(stack.begin(), stack.end(), id) != stack.end()) {
        state.Aborted = true;
        return false;
      }
      const TVantrelCssTokenList* value = nullptr;
      std::string valueBase;
      if (element.GetCustomProperty(id, value, valueBase) && value) {
        int64_t count = 0;
        int32_t deepest = depth;
        CountTokens(*value, depth, count, deepest);
        state.Budget = int32_t(std::max<int64_t>(int64_t(state.Budget) - count, -1));
        if (state.Budget < 0 || deepest > VarMaxDepth) {
          state.Aborted = true;
          return false;
        }
        if (!state.UrlSeen && ContainsUrl(*value)) {
          state.UrlSeen = true;
          state.BaseUrl = valueBase;
        }
        TVantrelCssTokenList copy;
        CopyTokens(*value, copy);
        stack.push_back(id);
        while (SubstituteVars(copy, element, stack, depth, state)) {
        }
        stack.pop_back();
        if (state.Aborted)
          return false;
        tokens.Replace(i, std::move(copy));
        return true;
      }
      if (args.Count() < 2)
        return false;
      args.Delete(0, 2);
      tokens.Replace(i, std::move(args));
      return true;
    }
    if (t->IsBlock() && !t->Children.Empty()) {
      if (SubstituteVars(t->Children, element, stack, depth + 1, state))
        return true;
      if (state.Aborted)
        return false;
    }
  }
  return false;
}

void ResolveValueVars(int32_t id, TVantrelCssTokenList& tokens, const TVantrelCustomPropertySource& element,
                      std::string& baseUrl)
{
  TVarSubstState state;
  std::vector<int32_t> stack{id};
  while (SubstituteVars(tokens, element, stack, 0, state)) {
  }
  if (state.UrlSeen)
    baseUrl = state.BaseUrl;
}

void TVantrelStyle::ResolveVars(const TVantrelCustomPropertySource& element)
{
  if (!HasVar)
    return;
  std::vector<int32_t> ids;
  ids.reserve(Values.size());
  for (const auto& [id, value] : Values)
    if (value.HasVar && value.Kind == vkTokens && value.Tokens)
      ids.push_back(id);
  for (int32_t id : ids) {
    auto it = Values.find(id);
    if (it == Values.end() || !it->second.HasVar || it->second.Kind != vkTokens || !it->second.Tokens)
      continue;
    // The pending value keeps its (substituted) tokens until something
    // replaces it; parse from a copy so that a replacement cannot free the
    // list being read.
    std::string base = it->second.Text;
    ResolveValueVars(id, *it->second.Tokens, element, base);
    TVantrelCssTokenList substituted;
    CopyTokens(*it->second.Tokens, substituted);
    const int32_t order = it->second.Order;
    const bool important = it->second.Important;
    FixedOrder = order;
    ParseProperty(id, substituted, base, important);
    FixedOrder = 0;
  }
}

void TVantrelStyle::ResolveCalcValue(int32_t id, const TVantrelCalcContext& context)
{
  auto it = Values.find(id);
  if (it == Values.end() || !it->second.CalcPending || it->second.Kind != vkTokens || !it->second.Tokens)
    return;
  TVantrelCssTokenList tokens;
  CopyTokens(*it->second.Tokens, tokens);
  const std::string base = it->second.Text;
  const int32_t order = it->second.Order;
  const bool important = it->second.Important;
  TVantrelCalcContextScope scope(context);
  FixedOrder = order;
  ParseProperty(id, tokens, base, important);
  FixedOrder = 0;
}

void TVantrelStyle::ResolveCalcs(const TVantrelCalcContext& context)
{
  if (!HasCalc)
    return;
  std::vector<int32_t> ids;
  for (const auto& [id, value] : Values)
    if (value.CalcPending)
      ids.push_back(id);
  for (int32_t id : ids)
    ResolveCalcValue(id, context);
}

bool TextContainsVar(std::string_view text)
{
  for (size_t i = 0; i + 3 < text.size(); ++i)
    if (AsciiLowerChar(text[i]) == 'v' && AsciiLowerChar(text[i + 1]) == 'a' && AsciiLowerChar(text[i + 2]) == 'r' &&
        text[i + 3] == '(')
      return true;
  return false;
}

std::string ResolveVarsInText(const std::string& text, const TVantrelCustomPropertySource* element)
{
  if (!element || !TextContainsVar(text))
    return text;
  TVantrelCssTokenList tokens = TVantrelCssParser::ParseText(text, cpfNest);
  TVarSubstState state;
  std::vector<int32_t> stack;
  while (SubstituteVars(tokens, *element, stack, 0, state)) {
  }
  return TokensToText(tokens, 0, -1, false);
}
