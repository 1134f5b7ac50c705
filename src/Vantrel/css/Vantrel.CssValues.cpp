/*
 * Turns CSS tokens into typed colours, lengths, keyword indexes and font text. Parsers for a
 * single token are the base, and the compound ones try them on one token after another. Parsers
 * that take an index by reference read from there and move it past what they used, so a shorthand
 * can be read by calling them in turn. Success is told by the return value alone: several parsers
 * write their outputs before the whole input has been checked, so a caller should use those only
 * after success.
 */
#include "Vantrel/css/Vantrel.CssValues.h"

#include "Vantrel/css/Vantrel.CssText.h"

#include <cmath>

using VantrelStyle::Detail::Limit;

// Chooses the parse by token kind. A function must already be nested by the parser, because its
// arguments are read from Children; a bare ctkFunctionToken falls to the default and is refused.
bool ParseCssColor(const TVantrelCssToken* token, TVantrelWebColor& color)
{
  if (!token)
    return false;
  switch (token->Kind) {
  case ctkHash:
    // The token's value lacks the '#', so it is put back for the hex parser.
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

// Clamps before the cast, since converting a double outside the range of uint8_t is undefined.
// 127.5 gives 128 and 126.5 gives 126.
static uint8_t RoundChannel(double v)
{
  if (!(v >= 0)) // NaN too
    v = 0;
  if (v > 255)
    v = 255;
  return uint8_t(std::nearbyint(v)); // halves to even
}

// Collects three or four components into c, then converts them at the end. Separators are skipped
// wherever they stand, so "1, 2, 3" and "1 2 3 / 0.5" take the same path. The colour is written
// only on success.
bool ParseColorFunction(std::string_view name, const TVantrelCssTokens& arguments, TVantrelWebColor& color)
{
  const bool hsl = SameTextLower(name, "hsl") || SameTextLower(name, "hsla");
  // Slots 0 to 2 hold the channels, or hue, saturation and lightness. Slot 3 is alpha on a 0..255
  // scale and starts opaque for the three-component form.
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
      // Alpha is tested first because it scales alike for both colour models: 0.5 and 50% both
      // become 127.5, which rounds to 128. For rgb, a plain number is already on the 0..255 scale
      // and only a percentage is converted.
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
      // Only the hue may carry a unit; the angle parser delivers it in degrees, the same scale as
      // a plain number.
      c[0] = deg;
    } else
      return false;
    ++n;
  }
  if (n < 3)
    return false;
  if (hsl) {
    double h = c[0];
    // Brings the hue into one turn: 750 becomes 30, and -30 becomes 330. An infinite hue skips
    // this, as the subtraction would turn it into NaN.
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

// Accepts what ParseCssColor does and also "auto", which stands for the current colour here.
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

// The keyword index is read only once the length is known to be a keyword.
bool IsKeywordOf(const TVantrelCssLength& length, int32_t a, int32_t b)
{
  return length.IsKeyword() && (length.Keyword() == a || length.Keyword() == b);
}

static TVantrelCssLength PositionPercent(const TVantrelCssLength& l)
{
  if (!l.IsKeyword())
    return l;
  // Indexed by the pk constants, so the order must follow CssPositionKeywords: left and top give
  // 0, right and bottom 100, center 50.
  static const float percent[] = {0, 100, 0, 100, 50};
  int32_t k = l.Keyword();
  return TVantrelCssLength::Create(k >= 0 && k <= 4 ? percent[k] : 50, cssUnitsPercentage);
}

// Reads one or two adjacent tokens as a position. Work is done in locals, so x, y and index stay
// untouched on failure.
bool ParseCssPosition(const TVantrelCssTokens& tokens, int32_t& index, TVantrelCssLength& x, TVantrelCssLength& y,
                      bool keywordsToPercent)
{
  TVantrelCssLength px, py;
  if (!ParseCssLength(TokenAtOrNil(tokens, index), px, lfLength | lfPercent, CssPositionKeywords))
    return false;
  int32_t next = index;
  if (ParseCssLength(TokenAtOrNil(tokens, index + 1), py, lfLength | lfPercent, CssPositionKeywords)) {
    // Keywords may come in either order: "top left" is swapped to left, top, and "center left" to
    // left, center. The swap needs two keywords, so "top 10px" keeps its order and is refused by
    // the next test, as are "left right" and "top bottom".
    if ((IsKeywordOf(px, pkTop, pkBottom) && py.IsKeyword()) || (px.IsKeyword() && IsKeywordOf(py, pkLeft, pkRight)))
      std::swap(px, py);
    if (IsKeywordOf(px, pkTop, pkBottom) || IsKeywordOf(py, pkLeft, pkRight))
      return false;
    next = index + 2;
  } else {
    // A single value leaves the other axis centred. "10px" is horizontal, while "top" has to move
    // to y.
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
  // Cover and contain (1 and 2) stand alone and fill both halves of the size; a token after them
  // is left for the caller.
  if (IsKeywordOf(first, 1, 2)) {
    size = TVantrelCssSize::Create(first, first);
    index += 1;
    return true;
  }
  if (ParseCssLength(TokenAtOrNil(tokens, index + 1), second, flags, "auto")) {
    size = TVantrelCssSize::Create(first, second);
    index += 2;
  } else {
    // A lone value sets the width and leaves the height at auto, keyword 0, so "50%" means "50%
    // auto".
    size = TVantrelCssSize::Create(first, TVantrelCssLength::CreateKeyword(0));
    index += 1;
  }
  return true;
}

// Reads a position with an optional "/ size" behind it. Position keywords come out as percentages,
// and without a slash the size is auto on both axes.
bool ParseBackgroundPositionAndSize(const TVantrelCssTokens& tokens, int32_t& index, TVantrelCssLength& x,
                                    TVantrelCssLength& y, TVantrelCssSize& size)
{
  if (!ParseCssPosition(tokens, index, x, y, true))
    return false;
  if (DelimChar(TokenAtOrNil(tokens, index)) == '/') {
    ++index;
    if (!ParseBackgroundSize(tokens, index, size)) {
      // Steps back onto the slash. The position before it stays consumed, and x and y are already
      // set.
      --index;
      return false;
    }
    return true;
  }
  size = TVantrelCssSize::Create(TVantrelCssLength::CreateKeyword(0), TVantrelCssLength::CreateKeyword(0));
  return true;
}

// "none" counts as success with an empty url, so callers tell it from a failure by the return
// value.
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
    // Indexed by the keyword's place in the list above: thin 1px, medium 3px, thick 5px. The two
    // orders must stay in step.
    static const float px[] = {1, 3, 5};
    length = TVantrelCssLength::Create(px[length.Keyword()], cssUnitsPx);
  }
  return true;
}

// Takes width, style and colour in any order, each at most once. Parts not given keep the initial
// 3px, none and current colour, so an empty list succeeds with all three.
bool ParseBorderValues(const TVantrelCssTokens& tokens, TVantrelCssLength& width, int32_t& style,
                       TVantrelWebColor& color)
{
  width = TVantrelCssLength::Create(3, cssUnitsPx);
  style = 0;
  color = TVantrelWebColor::CurrentColor();
  bool haveWidth = false, haveStyle = false, haveColor = false;
  for (const TVantrelCssToken* t : tokens) {
    // A part already seen is not tried again, so in "1px 2px" the second length finds no taker and
    // the whole value fails.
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
    // One value serves for both, so "4px" equals "4px 4px".
    second = first;
    return true;
  }
  return ParseCssLength(tokens[1], second, flags);
}

// Shared walk of the box parsers. Only the first n slots are filled: two tokens return 2 and leave
// slots 2 and 3 as they were, so the caller must spread the values to the other sides. After a 0
// the earlier slots may already be overwritten.
template <typename T, typename F> static int32_t ParseBox(const TVantrelCssTokens& tokens, T (&values)[4], F parse)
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

// Keeps a keyword as its index, so "bold" is keyword 1 and not a number. A number must lie within
// 1 to 1000, both ends included; otherwise length is left alone.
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

// Reads the style, variant and weight that may lead a font shorthand, in any order, and stops at
// the first token that is none of them. For "italic bold 12px" it sets style 1 and weight keyword
// 1 and leaves index on "12px". False means that nothing was consumed.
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
    // Tested first because "normal" is in all three lists. Were it taken as the style, the
    // "italic" of "normal italic" would be refused as a second one.
    if (word == "normal") {
    } else if (!haveStyle && (ParseCssKeyword(t, v, CssFontStyleKeywords) || word == "oblique")) {
      // Oblique shares index 1 with italic. It is not in the keyword list, so v must not be read
      // for it.
      style = word == "oblique" ? 1 : v;
      haveStyle = true;
    } else if (!haveVariant && ParseCssKeyword(t, v, CssFontVariantKeywords)) {
      // Each variant other than normal is reduced to 1.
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

// Tells whether a token may be part of an unquoted family name; the CSS-wide words and "default"
// may not.
bool IsFamilyWord(const TVantrelCssToken* token)
{
  if (!token || token->Kind != ctkIdent)
    return false;
  return !ListContains(AsciiLowerCase(std::string_view(token->Value)), "default;initial;inherit;unset");
}

// Builds a comma-separated list of family names from the tokens at first onwards. The view only
// borrows the tokens. On failure, text may hold the names read so far.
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
    // A lone string is taken as written, so it escapes the word check below and may hold reserved
    // words or commas.
    if (nonWs == 1 && single->Kind == ctkString)
      name = single->Value;
    else {
      for (const TVantrelCssToken* t : g) {
        if (t->Kind == ctkWhitespace)
          continue;
        if (!IsFamilyWord(t))
          return false;
        // Words are joined by one space, whatever whitespace stood between them.
        if (words++)
          name += ' ';
        name += t->Value;
      }
      if (words == 0)
        return false;
    }
    if (!text.empty())
      text += ',';
    // Names holding a comma or quote are quoted so that the list can be split again, with inner
    // quotes doubled: A"B becomes "A""B".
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

// Recognises an image by its kind and name; the arguments of a gradient are not looked at here.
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
