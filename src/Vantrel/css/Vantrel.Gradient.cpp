/*
 * Parses a CSS gradient function into a TVantrelGradient. ParseGradient splits the arguments at
 * commas and offers the first item to the prelude parser of its kind (linear, radial or conic);
 * the remaining items, or all of them when there is no prelude, go to ParseStopList. The prelude
 * parsers collect into locals or a scratch gradient and write to the result after the whole item
 * has matched. A first item such as "red 10%" therefore fails as a prelude without a trace and is
 * read again as a colour stop. The small parsers share an index that moves past what they
 * accepted.
 */
#include "Vantrel/css/Vantrel.Gradient.h"

#include "Vantrel/base/Vantrel.StringId.h"
#include "Vantrel/css/Vantrel.CssCalc.h"
#include "Vantrel/css/Vantrel.CssTokenUtil.h"
#include "Vantrel/css/Vantrel.CssTokenizer.h"
#include "Vantrel/css/Vantrel.CssValues.h"

namespace {

// The 1-based place in this list is what ColorSpace stores, so the order is part of the data:
// oklab is 8, and hsl, hwb, lch and oklch are 12 to 15.
constexpr std::string_view ColorSpaces =
    "srgb;srgb-linear;display-p3;a98-rgb;prophoto-rgb;rec2020;lab;oklab;xyz;xyz-d50;xyz-d65;hsl;hwb;lch;oklch";
constexpr std::string_view HueMethods = "shorter;longer;increasing;decreasing";
constexpr std::string_view Shapes = "circle;ellipse";
constexpr std::string_view Extents = "closest-corner;closest-side;farthest-corner;farthest-side";

using TTokens = TVantrelCssTokens;

// Gives an empty string past the end or for a token that is not an ident, so callers can look
// ahead without testing the count.
std::string Word(const TTokens& t, int32_t i)
{
  const TVantrelCssToken* tok = TokenAtOrNil(t, i);
  return tok && tok->Kind == ctkIdent ? TokenKeyword(tok) : std::string();
}

bool ParseColorInterpolation(const TTokens& t, int32_t& index, uint8_t& space, uint8_t& hue)
{
  // The defaults, oklab and shorter, are set before the test, so a caller may ignore a false
  // result and still use both values.
  space = 8;
  hue = 1;
  int32_t s;
  if (Word(t, index) != "in" || !ParseCssKeyword(TokenAtOrNil(t, index + 1), s, ColorSpaces, 1))
    return false;
  space = static_cast<uint8_t>(s);
  index += 2;
  int32_t h;
  // From 12 on the spaces have a hue, and a method counts when the word "hue" follows it. "in hsl
  // longer hue" uses four tokens; after "in lab longer hue" the index stops behind lab, and the
  // prelude fails on the rest.
  if (space >= 12 && ParseCssKeyword(TokenAtOrNil(t, index), h, HueMethods, 1) && Word(t, index + 1) == "hue") {
    hue = static_cast<uint8_t>(h);
    index += 2;
  }
  return true;
}

bool IsSide(const std::string& w)
{
  return w == "left" || w == "right" || w == "top" || w == "bottom";
}

// Reads an angle, "to" a side or "to" a corner. A side becomes an angle, while a corner sets flags
// and leaves the angle alone: "to top right" gives gfTop | gfRight, 0x06.
bool ParseLinearDirection(const TTokens& t, int32_t& index, float& angle, uint32_t& flags)
{
  flags = 0;
  float deg;
  if (ParseCssAngle(TokenAtOrNil(t, index), deg, false)) {
    angle = deg;
    index += 1;
    return true;
  }
  const std::string a = Word(t, index + 1), b = Word(t, index + 2);
  if (Word(t, index) != "to" || !IsSide(a))
    return false;
  // The second word may belong to something else, as in "to right in oklch"; then two tokens are
  // used and the angle is 90.
  if (!IsSide(b)) {
    angle = a == "top" ? 0.0f : a == "right" ? 90.0f : a == "bottom" ? 180.0f : 270.0f;
    index += 2;
    return true;
  }
  auto horizontal = [](const std::string& w) { return w == "left" || w == "right"; };
  if (horizontal(a) == horizontal(b))
    return false; // two words of one axis
  const std::string& h = horizontal(a) ? a : b;
  const std::string& v = horizontal(a) ? b : a;
  flags = (h == "left" ? gfLeft : gfRight) | (v == "top" ? gfTop : gfBottom);
  index += 3;
  return true;
}

bool ParseLinearPrelude(const TTokens& t, TVantrelGradient& g)
{
  float angle = 180;
  uint32_t flags = 0;
  uint8_t space = 8, hue = 1;
  int32_t index = 0;
  // Direction and colour space may come in either order and one may be missing. The second result
  // is ignored because the count test below catches tokens left over.
  if (ParseLinearDirection(t, index, angle, flags)) {
    ParseColorInterpolation(t, index, space, hue);
  } else if (ParseColorInterpolation(t, index, space, hue)) {
    ParseLinearDirection(t, index, angle, flags);
  } else {
    return false;
  }
  if (index != t.Count())
    return false;
  g.Angle = angle;
  g.Flags = flags;
  g.ColorSpace = space;
  g.HueMethod = hue;
  return true;
}

// "at" and a position; the flags and lengths of the centre.
void ParseAtPosition(const TTokens& t, int32_t& index, TVantrelGradient& g)
{
  if (Word(t, index) != "at")
    return;
  int32_t i = index + 1;
  TVantrelCssLength x, y;
  // A bad position leaves the index on "at", so the caller's count test rejects the prelude.
  if (!ParseCssPosition(t, i, x, y, false))
    return;
  index = i;
  // A given position replaces the centre bits set earlier. With x the keyword left and y a length,
  // the flags become gfLeft | gfLengthY, 0x81.
  g.Flags = 0;
  if (x.IsKeyword())
    g.Flags |= x.Keyword() == pkLeft ? gfLeft : x.Keyword() == pkRight ? gfRight : gfCenterX;
  else {
    g.Flags |= gfLengthX;
    g.PositionX = x;
  }
  if (y.IsKeyword())
    g.Flags |= y.Keyword() == pkTop ? gfTop : y.Keyword() == pkBottom ? gfBottom : gfCenterY;
  else {
    g.Flags |= gfLengthY;
    g.PositionY = y;
  }
}

bool ParseRadialSize(const TTokens& t, int32_t& index, TVantrelGradient& g)
{
  int32_t e;
  if (ParseCssKeyword(TokenAtOrNil(t, index), e, Extents, 1)) {
    g.Extent = static_cast<uint8_t>(e);
    index += 1;
    return true;
  }
  TVantrelCssLength a, b;
  // The pair must be tried before the single length, which would otherwise take the first of two
  // and leave the second unread. Percentages are accepted in a pair but not alone.
  if (ParseCssLength(TokenAtOrNil(t, index), a, lfLength | lfPercent | lfNonNegative) &&
      ParseCssLength(TokenAtOrNil(t, index + 1), b, lfLength | lfPercent | lfNonNegative)) {
    g.Extent = 0;
    g.SizeX = a;
    g.SizeY = b;
    index += 2;
    return true;
  }
  // SizeY stays a keyword here; ParseRadialPrelude tells one length from two by that.
  if (ParseCssLength(TokenAtOrNil(t, index), a, lfLength | lfNonNegative)) {
    g.Extent = 0;
    g.SizeX = a;
    index += 1;
    return true;
  }
  return false;
}

// Shape and size may come in either order, so "circle closest-side" and "closest-side circle" give
// the same result. Shape stays 0 when no keyword names it.
void ParseShapeAndPosition(const TTokens& t, int32_t& index, TVantrelGradient& g, int32_t& shape)
{
  int32_t s;
  if (ParseCssKeyword(TokenAtOrNil(t, index), s, Shapes, 1)) {
    shape = s;
    ++index;
    ParseRadialSize(t, index, g);
  } else if (ParseRadialSize(t, index, g)) {
    if (ParseCssKeyword(TokenAtOrNil(t, index), s, Shapes, 1)) {
      shape = s;
      ++index;
    }
  }
  ParseAtPosition(t, index, g);
}

bool ParseRadialPrelude(const TTokens& t, TVantrelGradient& g)
{
  // Parts are stored before the item is known to be a prelude, so they go to a scratch gradient
  // first.
  TVantrelGradient tmp(g.Kind);
  tmp.Flags = 0;
  int32_t shape = 0, index = 0;
  uint8_t space = 8, hue = 1;
  if (ParseColorInterpolation(t, index, space, hue)) {
    ParseShapeAndPosition(t, index, tmp, shape);
  } else {
    ParseShapeAndPosition(t, index, tmp, shape);
    ParseColorInterpolation(t, index, space, hue);
  }
  if (index != t.Count())
    return false;
  // The sizes start as keywords, so a size that is no longer one was read as a length.
  const bool oneLength = !tmp.SizeX.IsKeyword() && tmp.SizeY.IsKeyword();
  const bool twoLengths = !tmp.SizeX.IsKeyword() && !tmp.SizeY.IsKeyword();
  if ((shape == 2 && oneLength) || (shape == 1 && twoLengths))
    return false;
  // Without a shape word, "50px" makes a circle and "50px 30px" or a bare extent an ellipse.
  if (shape == 0)
    shape = oneLength ? 1 : 2;
  g.Shape = static_cast<uint8_t>(shape);
  g.Extent = tmp.Extent;
  g.SizeX = tmp.SizeX;
  g.SizeY = tmp.SizeY;
  g.Flags = tmp.Flags;
  g.PositionX = tmp.PositionX;
  g.PositionY = tmp.PositionY;
  g.ColorSpace = space;
  g.HueMethod = hue;
  return true;
}

void ParseFromAndPosition(const TTokens& t, int32_t& index, TVantrelGradient& g)
{
  float deg;
  if (Word(t, index) == "from" && ParseCssAngle(TokenAtOrNil(t, index + 1), deg, false)) {
    g.FromAngle = deg;
    index += 2;
  }
  ParseAtPosition(t, index, g);
}

bool ParseConicPrelude(const TTokens& t, TVantrelGradient& g)
{
  TVantrelGradient tmp = TVantrelGradient(g.Kind);
  // Takes over the centre bits, so that a conic prelude without "at" keeps them.
  tmp.Flags = g.Flags;
  int32_t index = 0;
  uint8_t space = 8, hue = 1;
  if (ParseColorInterpolation(t, index, space, hue)) {
    ParseFromAndPosition(t, index, tmp);
  } else {
    ParseFromAndPosition(t, index, tmp);
    ParseColorInterpolation(t, index, space, hue);
  }
  if (index != t.Count())
    return false;
  g.FromAngle = tmp.FromAngle;
  g.Flags = tmp.Flags;
  g.PositionX = tmp.PositionX;
  g.PositionY = tmp.PositionY;
  g.ColorSpace = space;
  g.HueMethod = hue;
  return true;
}

// Writes one of its two results: degrees for a conic gradient, length for the others.
bool ParseStopPosition(const TVantrelCssToken* tok, bool angular, TVantrelCssLength& length, float& degrees)
{
  if (angular)
    return ParseCssAngle(tok, degrees, true);
  return ParseCssLength(tok, length, lfLength | lfPercent);
}

bool ParseColorStop(const TTokens& item, bool angular, std::vector<TVantrelGradientColorStop>& out)
{
  if (item.Count() < 1 || item.Count() > 3)
    return false;
  TVantrelWebColor c;
  if (!ParseCssColor(item[0], c))
    return false;
  // Stops are gathered locally so that a bad second position adds nothing to out.
  std::vector<TVantrelGradientColorStop> stops;
  for (int32_t i = 1; i < item.Count(); ++i) {
    TVantrelCssLength l;
    float deg = 0;
    if (!ParseStopPosition(item[i], angular, l, deg))
      return false;
    // Two positions make two stops of one colour: "red 10% 30%" becomes red at 10% and red at 30%.
    stops.push_back(angular ? TVantrelGradientColorStop::CreateColorAtAngle(c, deg)
                            : TVantrelGradientColorStop::CreateColorAt(c, l));
  }
  if (stops.empty())
    stops.push_back(TVantrelGradientColorStop::CreateColor(c));
  out.insert(out.end(), stops.begin(), stops.end());
  return true;
}

bool ParseColorHint(const TTokens& item, bool angular, std::vector<TVantrelGradientColorStop>& out)
{
  if (item.Count() != 1)
    return false;
  TVantrelCssLength l;
  float deg = 0;
  if (!ParseStopPosition(item[0], angular, l, deg))
    return false;
  out.push_back(angular ? TVantrelGradientColorStop::CreateHintAngle(deg) : TVantrelGradientColorStop::CreateHint(l));
  return true;
}

bool ParseStopList(const std::vector<TVantrelCssTokenView>& items, size_t first, bool angular, TVantrelGradient& g)
{
  // The subtraction cannot wrap, since ParseGradient passes a non-empty list and a first of 0 or
  // 1. One item after the prelude is too few for a gradient.
  if (items.size() - first < 2)
    return false;
  for (size_t i = first; i < items.size();) {
    if (!ParseColorStop(items[i], angular, g.Stops))
      return false;
    if (++i == items.size())
      return true;
    // An item that is no hint stays at i and is read as a colour stop in the next round. In "red,
    // 30%, blue" the 30% is taken here; a second hint in a row would fail as a colour.
    if (ParseColorHint(items[i], angular, g.Stops)) {
      if (++i == items.size())
        return false; // a hint must be followed by a stop
    }
  }
  return true;
}

} // namespace

// Neither HasPosition nor HasAngle is set, which marks a stop that was given no place of its own.
TVantrelGradientColorStop TVantrelGradientColorStop::CreateColor(const TVantrelWebColor& color)
{
  TVantrelGradientColorStop s;
  s.Color = color;
  return s;
}

TVantrelGradientColorStop TVantrelGradientColorStop::CreateColorAt(const TVantrelWebColor& color,
                                                                   const TVantrelCssLength& position)
{
  TVantrelGradientColorStop s = CreateColor(color);
  s.Position = position;
  s.HasPosition = true;
  return s;
}

TVantrelGradientColorStop TVantrelGradientColorStop::CreateColorAtAngle(const TVantrelWebColor& color, float degrees)
{
  TVantrelGradientColorStop s = CreateColor(color);
  s.Angle = degrees;
  s.HasAngle = true;
  return s;
}

// Color keeps its default in a hint, so test IsHint before using it.
TVantrelGradientColorStop TVantrelGradientColorStop::CreateHint(const TVantrelCssLength& position)
{
  TVantrelGradientColorStop s;
  s.IsHint = true;
  s.Position = position;
  s.HasPosition = true;
  return s;
}

TVantrelGradientColorStop TVantrelGradientColorStop::CreateHintAngle(float degrees)
{
  TVantrelGradientColorStop s;
  s.IsHint = true;
  s.Angle = degrees;
  s.HasAngle = true;
  return s;
}

bool TVantrelGradient::IsLinear() const
{
  return Kind == sidLinearGradient || Kind == sidRepeatingLinearGradient;
}

bool TVantrelGradient::IsRadial() const
{
  return Kind == sidRadialGradient || Kind == sidRepeatingRadialGradient;
}

bool TVantrelGradient::IsConic() const
{
  return Kind == sidConicGradient || Kind == sidRepeatingConicGradient;
}

bool TVantrelGradient::IsRepeating() const
{
  return Kind == sidRepeatingLinearGradient || Kind == sidRepeatingRadialGradient || Kind == sidRepeatingConicGradient;
}

bool IsGradientFunction(int32_t id)
{
  // Relies on the six gradient names having adjacent string ids with linear first and repeating
  // conic last; an unrelated id put between them would pass as a gradient.
  return id >= sidLinearGradient && id <= sidRepeatingConicGradient;
}

std::unique_ptr<TVantrelGradient> ParseGradient(const TVantrelCssToken* token)
{
  if (!token || token->Kind != ctkFunction)
    return nullptr;
  const int32_t id = GetStringId(token->Value);
  if (!IsGradientFunction(id))
    return nullptr;
  auto g = std::make_unique<TVantrelGradient>(id);
  // Radial and conic gradients start centred. Linear ones keep 0, because their flags mean a
  // corner to point at.
  if (g->IsRadial() || g->IsConic())
    g->Flags = gfCenterX | gfCenterY;
  if (token->Children.Empty())
    return nullptr;
  const std::vector<TVantrelCssTokenView> items = SplitByComma(token->Children);
  if (items.empty())
    return nullptr;
  bool prelude = false;
  if (g->IsLinear())
    prelude = ParseLinearPrelude(items[0], *g);
  else if (g->IsRadial())
    prelude = ParseRadialPrelude(items[0], *g);
  else
    prelude = ParseConicPrelude(items[0], *g);
  // In "linear-gradient(45deg, red, blue)" the stops start at item 1; without the angle, "red"
  // fails as a prelude and they start at item 0. Stops added before a failure go away with g.
  if (!ParseStopList(items, prelude ? 1 : 0, g->IsConic(), *g))
    return nullptr;
  return g;
}
