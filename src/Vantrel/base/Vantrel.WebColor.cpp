/*
 * Turns CSS colour text into colour values and back, and does the colour arithmetic. TryParse is
 * the widest entry: it trims the text, checks for currentcolor, then tries hex digits and at last
 * the names. Names are looked up in a dictionary that InitWebColors builds from the table below
 * and DoneWebColors drops; a later lookup builds it again. Blending, luminance and HSL conversion
 * are plain functions without state.
 */
#include "Vantrel/base/Vantrel.WebColor.h"

#include "Base/Base.Text.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <mutex>
#include <unordered_map>

namespace {

// Hex holds six digits, or eight when the entry brings its own alpha; InitWebColors reads it by
// position without checking the digits.
struct TNamedColor {
  const char* Name;
  const char* Hex;
};

// CSS Color Module Level 4 named colours, plus transparent first.
const TNamedColor NamedColors[] = {
    {"transparent", "00000000"},
    {"aliceblue", "F0F8FF"},
    {"antiquewhite", "FAEBD7"},
    {"aqua", "00FFFF"},
    {"aquamarine", "7FFFD4"},
    {"azure", "F0FFFF"},
    {"beige", "F5F5DC"},
    {"bisque", "FFE4C4"},
    {"black", "000000"},
    {"blanchedalmond", "FFEBCD"},
    {"blue", "0000FF"},
    {"blueviolet", "8A2BE2"},
    {"brown", "A52A2A"},
    {"burlywood", "DEB887"},
    {"cadetblue", "5F9EA0"},
    {"chartreuse", "7FFF00"},
    {"chocolate", "D2691E"},
    {"coral", "FF7F50"},
    {"cornflowerblue", "6495ED"},
    {"cornsilk", "FFF8DC"},
    {"crimson", "DC143C"},
    {"cyan", "00FFFF"},
    {"darkblue", "00008B"},
    {"darkcyan", "008B8B"},
    {"darkgoldenrod", "B8860B"},
    {"darkgray", "A9A9A9"},
    {"darkgrey", "A9A9A9"},
    {"darkgreen", "006400"},
    {"darkkhaki", "BDB76B"},
    {"darkmagenta", "8B008B"},
    {"darkolivegreen", "556B2F"},
    {"darkorange", "FF8C00"},
    {"darkorchid", "9932CC"},
    {"darkred", "8B0000"},
    {"darksalmon", "E9967A"},
    {"darkseagreen", "8FBC8F"},
    {"darkslateblue", "483D8B"},
    {"darkslategray", "2F4F4F"},
    {"darkslategrey", "2F4F4F"},
    {"darkturquoise", "00CED1"},
    {"darkviolet", "9400D3"},
    {"deeppink", "FF1493"},
    {"deepskyblue", "00BFFF"},
    {"dimgray", "696969"},
    {"dimgrey", "696969"},
    {"dodgerblue", "1E90FF"},
    {"firebrick", "B22222"},
    {"floralwhite", "FFFAF0"},
    {"forestgreen", "228B22"},
    {"fuchsia", "FF00FF"},
    {"gainsboro", "DCDCDC"},
    {"ghostwhite", "F8F8FF"},
    {"gold", "FFD700"},
    {"goldenrod", "DAA520"},
    {"gray", "808080"},
    {"grey", "808080"},
    {"green", "008000"},
    {"greenyellow", "ADFF2F"},
    {"honeydew", "F0FFF0"},
    {"hotpink", "FF69B4"},
    {"indianred", "CD5C5C"},
    {"indigo", "4B0082"},
    {"ivory", "FFFFF0"},
    {"khaki", "F0E68C"},
    {"lavender", "E6E6FA"},
    {"lavenderblush", "FFF0F5"},
    {"lawngreen", "7CFC00"},
    {"lemonchiffon", "FFFACD"},
    {"lightblue", "ADD8E6"},
    {"lightcoral", "F08080"},
    {"lightcyan", "E0FFFF"},
    {"lightgoldenrodyellow", "FAFAD2"},
    {"lightgray", "D3D3D3"},
    {"lightgrey", "D3D3D3"},
    {"lightgreen", "90EE90"},
    {"lightpink", "FFB6C1"},
    {"lightsalmon", "FFA07A"},
    {"lightseagreen", "20B2AA"},
    {"lightskyblue", "87CEFA"},
    {"lightslategray", "778899"},
    {"lightslategrey", "778899"},
    {"lightsteelblue", "B0C4DE"},
    {"lightyellow", "FFFFE0"},
    {"lime", "00FF00"},
    {"limegreen", "32CD32"},
    {"linen", "FAF0E6"},
    {"magenta", "FF00FF"},
    {"maroon", "800000"},
    {"mediumaquamarine", "66CDAA"},
    {"mediumblue", "0000CD"},
    {"mediumorchid", "BA55D3"},
    {"mediumpurple", "9370DB"},
    {"mediumseagreen", "3CB371"},
    {"mediumslateblue", "7B68EE"},
    {"mediumspringgreen", "00FA9A"},
    {"mediumturquoise", "48D1CC"},
    {"mediumvioletred", "C71585"},
    {"midnightblue", "191970"},
    {"mintcream", "F5FFFA"},
    {"mistyrose", "FFE4E1"},
    {"moccasin", "FFE4B5"},
    {"navajowhite", "FFDEAD"},
    {"navy", "000080"},
    {"oldlace", "FDF5E6"},
    {"olive", "808000"},
    {"olivedrab", "6B8E23"},
    {"orange", "FFA500"},
    {"orangered", "FF4500"},
    {"orchid", "DA70D6"},
    {"palegoldenrod", "EEE8AA"},
    {"palegreen", "98FB98"},
    {"paleturquoise", "AFEEEE"},
    {"palevioletred", "DB7093"},
    {"papayawhip", "FFEFD5"},
    {"peachpuff", "FFDAB9"},
    {"peru", "CD853F"},
    {"pink", "FFC0CB"},
    {"plum", "DDA0DD"},
    {"powderblue", "B0E0E6"},
    {"purple", "800080"},
    {"rebeccapurple", "663399"},
    {"red", "FF0000"},
    {"rosybrown", "BC8F8F"},
    {"royalblue", "4169E1"},
    {"saddlebrown", "8B4513"},
    {"salmon", "FA8072"},
    {"sandybrown", "F4A460"},
    {"seagreen", "2E8B57"},
    {"seashell", "FFF5EE"},
    {"sienna", "A0522D"},
    {"silver", "C0C0C0"},
    {"skyblue", "87CEEB"},
    {"slateblue", "6A5ACD"},
    {"slategray", "708090"},
    {"slategrey", "708090"},
    {"snow", "FFFAFA"},
    {"springgreen", "00FF7F"},
    {"steelblue", "4682B4"},
    {"tan", "D2B48C"},
    {"teal", "008080"},
    {"thistle", "D8BFD8"},
    {"tomato", "FF6347"},
    {"turquoise", "40E0D0"},
    {"violet", "EE82EE"},
    {"wheat", "F5DEB3"},
    {"white", "FFFFFF"},
    {"whitesmoke", "F5F5F5"},
    {"yellow", "FFFF00"},
    {"yellowgreen", "9ACD32"},
};
static_assert(sizeof(NamedColors) / sizeof(NamedColors[0]) == 149);

using TColorDict = std::unordered_map<std::string, TVantrelWebColor>;
// Null until the first lookup or InitWebColors call, and null again after DoneWebColors. A
// reference obtained from Colors must not be kept across DoneWebColors, which destroys the map.
std::unique_ptr<TColorDict> Dict;
std::mutex DictLock;

TColorDict& Colors()
{
  // InitWebColors takes DictLock itself and the mutex is not recursive, so Colors must not be
  // called with the lock held.
  if (!Dict)
    InitWebColors();
  return *Dict;
}

} // namespace

void InitWebColors()
{
  std::lock_guard<std::mutex> lock(DictLock);
  // Tested under the lock, so that of several threads arriving together one builds the map and the
  // others return.
  if (Dict)
    return;
  // Filled as a local and moved into Dict only when complete, so an exception on the way leaves
  // Dict null. 256 buckets hold the 149 names without a rehash.
  auto d = std::make_unique<TColorDict>(256);
  for (const auto& e : NamedColors) {
    const std::string hex = e.Hex;
    TVantrelWebColor c =
        TVantrelWebColor::Create(static_cast<uint8_t>(HexDigitValue(hex[0]) * 16 + HexDigitValue(hex[1])),
                                 static_cast<uint8_t>(HexDigitValue(hex[2]) * 16 + HexDigitValue(hex[3])),
                                 static_cast<uint8_t>(HexDigitValue(hex[4]) * 16 + HexDigitValue(hex[5])), 255);
    if (hex.size() == 8)
      c.a = static_cast<uint8_t>(HexDigitValue(hex[6]) * 16 + HexDigitValue(hex[7]));
    d->emplace(e.Name, c); // the first entry of a name wins
  }
  Dict = std::move(d);
}

void DoneWebColors()
{
  std::lock_guard<std::mutex> lock(DictLock);
  Dict.reset();
}

std::string TVantrelWebColor::ToHex(const TVantrelWebColor& c)
{
  char buf[16];
  if (c.a != 0)
    std::snprintf(buf, sizeof buf, "%.2X%.2X%.2X%.2X", c.r, c.g, c.b, c.a);
  else
    std::snprintf(buf, sizeof buf, "%.2X%.2X%.2X", c.r, c.g, c.b);
  return buf;
}

bool TVantrelWebColor::TryParseHex(std::string_view text, TVantrelWebColor& out)
{
  if (!text.empty() && text[0] == '#')
    text.remove_prefix(1);
  const size_t n = text.size();
  // The length decides the form: 3 or 4 digits are the short one, 6 or 8 the long one, and 4 and 8
  // include alpha.
  if (n != 3 && n != 4 && n != 6 && n != 8)
    return false;
  int d[8];
  // The digits are checked before out is touched, so a failed parse leaves the caller's colour as
  // it was.
  for (size_t i = 0; i < n; ++i)
    if ((d[i] = HexDigitValue(text[i])) < 0)
      return false;
  out = TVantrelWebColor{};
  if (n <= 4) {
    // Multiplying by 17 doubles a digit: A is 10 and gives 170, which is AA, and F gives 255.
    out.r = static_cast<uint8_t>(d[0] * 17);
    out.g = static_cast<uint8_t>(d[1] * 17);
    out.b = static_cast<uint8_t>(d[2] * 17);
    out.a = n == 4 ? static_cast<uint8_t>(d[3] * 17) : 255;
  } else {
    out.r = static_cast<uint8_t>(d[0] * 16 + d[1]);
    out.g = static_cast<uint8_t>(d[2] * 16 + d[3]);
    out.b = static_cast<uint8_t>(d[4] * 16 + d[5]);
    out.a = n == 8 ? static_cast<uint8_t>(d[6] * 16 + d[7]) : 255;
  }
  return true;
}

bool TVantrelWebColor::TryParseName(std::string_view text, TVantrelWebColor& out)
{
  std::string key(text);
  // The dictionary keys are lower case. Only the ASCII letters are folded, so the result does not
  // depend on the locale.
  for (char& c : key)
    if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c + 32);
  const auto& d = Colors();
  auto it = d.find(key);
  if (it == d.end())
    return false;
  out = it->second;
  return true;
}

bool TVantrelWebColor::TryParse(std::string_view text, TVantrelWebColor& out)
{
  auto isSpace = [](char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\f'; };
  while (!text.empty() && isSpace(text.front()))
    text.remove_prefix(1);
  while (!text.empty() && isSpace(text.back()))
    text.remove_suffix(1);
  if (text.empty())
    return false;
  // The word has 12 letters, so text of another length skips the comparison. It is handled apart
  // from the names because the result carries the current-colour flag, which the dictionary
  // entries do not.
  if (text.size() == 12) {
    static const char cc[] = "currentcolor";
    bool same = true;
    for (size_t i = 0; i < 12 && same; ++i) {
      char c = text[i];
      if (c >= 'A' && c <= 'Z')
        c = static_cast<char>(c + 32);
      same = c == cc[i];
    }
    if (same) {
      out = CurrentColor();
      return true;
    }
  }
  // Hex goes first and needs no "#", so a word made of hex digits counts as a colour: "fade" gives
  // FF, AA, DD and alpha EE.
  return TryParseHex(text, out) || TryParseName(text, out);
}

TVantrelWebColor TVantrelWebColor::Lerp(const TVantrelWebColor& x, const TVantrelWebColor& y, float t)
{
  // Values outside 0..1 give the nearer end colour. The order of the arguments also turns a t that
  // is not a number into 0, which gives x.
  t = std::min(1.0f, std::max(0.0f, t));
  // Single precision throughout: 250 x 0.002 is exactly 0.5 there, a tie
  // that rounds to 0, where double arithmetic would give 1.
  auto mix = [t](uint8_t p, uint8_t q) {
    const float step = (static_cast<float>(q) - static_cast<float>(p)) * t;
    const float v = static_cast<float>(p) + step;
    return static_cast<uint8_t>(std::nearbyint(v));
  };
  return Create(mix(x.r, y.r), mix(x.g, y.g), mix(x.b, y.b), mix(x.a, y.a));
}

float TVantrelWebColor::RelativeLuminance(const TVantrelWebColor& c)
{
  // Undoes the sRGB transfer curve, since the weights below apply to linear light. Alpha plays no
  // part; black gives 0 and white 1.
  auto lin = [](uint8_t v) {
    const double x = v / 255.0;
    return x <= 0.04045 ? x / 12.92 : std::pow((x + 0.055) / 1.055, 2.4);
  };
  return static_cast<float>(0.2126 * lin(c.r) + 0.7152 * lin(c.g) + 0.0722 * lin(c.b));
}

void HslToRgb(float h, float s, float l, float& r, float& g, float& b)
{
  // An infinite hue is caught by the second test. At such sizes a float no longer resolves single
  // degrees, so the wrapped angle would mean nothing.
  if (std::isnan(h) || std::fabs(h) > 1e9f)
    h = 0;
  // Wraps the hue into one turn, negative ones too: for -90 the floor is -1, and the result 270.
  h = h - std::floor(h / 360.0f) * 360.0f;
  if (h < 0)
    h += 360.0f;
  s = std::min(1.0f, std::max(0.0f, s / 100.0f));
  l = std::min(1.0f, std::max(0.0f, l / 100.0f));
  if (std::isnan(s))
    s = 0;
  if (std::isnan(l))
    l = 0;
  // The hue circle is cut into 12 steps of 30 degrees, and n shifts it for each channel. For hue
  // 120, saturation 100 and lightness 50, a is 0.5; red has k = 4 and gives 0, green has k = 0 and
  // gives 1, blue has k = 8 and gives 0: pure green.
  auto f = [&](float n) {
    const float k0 = n + h / 30.0f;
    const float k = k0 - std::floor(k0 / 12.0f) * 12.0f;
    const float a = s * std::min(l, 1.0f - l);
    return l - a * std::max(-1.0f, std::min(std::min(k - 3.0f, 9.0f - k), 1.0f));
  };
  r = f(0);
  g = f(8);
  b = f(4);
}
