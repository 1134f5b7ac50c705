/*
 * Does the colour arithmetic behind the accent palette and holds the process-wide OS object. A
 * palette starts as one colour in three roles; the dark and light ones are then moved in lightness
 * through HSL until their contrast with a fixed reference grey suffices. OS() creates the platform
 * object under a lock, and DoneOS() deletes it under the same lock.
 */
#include "OSUtil/OSUtil.h"

#include "OSUtil/OSUtil.Linux.h"

#include <algorithm>
#include <cmath>
#include <mutex>

namespace {

double Channel(TColorRGB c, int shift)
{
  return ((c >> shift) & 0xFF) / 255.0;
}

double Linear(double c)
{
  return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

// Rounds and clamps: 0.5 gives 127.5, a tie that goes to the even 128, and results slightly
// outside 0 to 1 stay within a byte.
uint32_t ToByte(double c)
{
  const double v = std::nearbyint(c * 255.0); // ties to even in the default rounding mode
  return static_cast<uint32_t>(std::clamp(v, 0.0, 255.0));
}

double HueToChannel(double p, double q, double t)
{
  // Callers shift a hue of 0 to 1 by at most a third, so one wrap in either direction is enough.
  if (t < 0)
    t += 1;
  if (t > 1)
    t -= 1;
  if (t < 1.0 / 6)
    return p + (q - p) * 6 * t;
  if (t < 1.0 / 2)
    return q;
  if (t < 2.0 / 3)
    return p + (q - p) * (2.0 / 3 - t) * 6;
  return p;
}

} // namespace

double RelativeLuminance(TColorRGB c)
{
  return 0.2126 * Linear(Channel(c, 16)) + 0.7152 * Linear(Channel(c, 8)) + 0.0722 * Linear(Channel(c, 0));
}

// The lighter colour goes on top, so the order of the arguments does not matter. Black and white
// give 1.05 / 0.05 = 21.
double ContrastRatio(TColorRGB a, TColorRGB b)
{
  const double la = RelativeLuminance(a), lb = RelativeLuminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

THsl RgbToHsl(TColorRGB c)
{
  const double r = Channel(c, 16), g = Channel(c, 8), b = Channel(c, 0);
  const double mx = std::max({r, g, b}), mn = std::min({r, g, b});
  THsl out;
  const double l = (mx + mn) / 2;
  out.L = static_cast<float>(l);
  // A grey has no hue or saturation; returning here also avoids dividing by a zero d below.
  if (mx == mn)
    return out;
  const double d = mx - mn;
  out.S = l <= 0.5 ? d / (mx + mn) : d / (2 - mx - mn);
  double h;
  // Adding 6 keeps the hue from going negative when blue exceeds green: red 1, green 0, blue 0.5
  // gives -0.5 + 6 = 5.5 sixths.
  if (mx == r)
    h = (g - b) / d + (g < b ? 6 : 0);
  else if (mx == g)
    h = (b - r) / d + 2;
  else
    h = (r - g) / d + 4;
  out.H = h / 6;
  return out;
}

TColorRGB HslToRgb(const THsl& hsl)
{
  const double l = hsl.L, s = hsl.S, h = hsl.H;
  if (s == 0) {
    const uint32_t v = ToByte(l);
    return (v << 16) | (v << 8) | v;
  }
  const double q = l < 0.5 ? l * (1 + s) : l + s - l * s;
  const double p = 2 * l - q;
  return (ToByte(HueToChannel(p, q, h + 1.0 / 3)) << 16) | (ToByte(HueToChannel(p, q, h)) << 8) |
         ToByte(HueToChannel(p, q, h - 1.0 / 3));
}

TColorRGB AdjustForContrast(TColorRGB c, bool towardsLight)
{
  const TColorRGB reference = towardsLight ? 0x2B2B2B : 0xF0F0F0;
  THsl hsl = RgbToHsl(c);
  TColorRGB cur = c & 0xFFFFFF;
  // A colour that already passes skips the HSL round trip. Lightness accumulates in hsl, not in
  // the rounded cur: white going dark takes twelve steps to 0.52, which is 0x858585.
  for (int i = 0; i < 20 && ContrastRatio(cur, reference) < 3.0; ++i) {
    hsl.L = towardsLight ? static_cast<float>(std::min(1.0, double(hsl.L) + 0.04))
                         : static_cast<float>(std::max(0.0, double(hsl.L) - 0.04));
    cur = HslToRgb(hsl);
  }
  return cur;
}

void FitPaletteContrast(TAccentPalette& p)
{
  p.Dark = AdjustForContrast(p.Dark, false);
  p.Light = AdjustForContrast(p.Light, true);
}

TAccentPalette MakeAccentPalette(TColorRGB c, uint8_t source)
{
  TAccentPalette p;
  p.Base = p.Dark = p.Light = c & 0xFFFFFF;
  p.Source = source;
  FitPaletteContrast(p);
  return p;
}

std::string ColorToHtml(TColorRGB c)
{
  static const char hex[] = "0123456789abcdef";
  std::string s = "#";
  for (int shift = 20; shift >= 0; shift -= 4)
    s += hex[(c >> shift) & 15];
  return s;
}

std::string AccentSourceName(uint8_t source)
{
  // The order must match TAccentSource, whose values index this table; a number beyond it gives an
  // empty name.
  static const char* const names[] = {"high-contrast", "windows-palette", "windows-dwm",    "mac-accent",
                                      "mac-defaults",  "portal",          "gnome-settings", "kde-globals",
                                      "gtk-theme",     "widgetset",       "default"};
  return source < 11 ? names[source] : std::string();
}

bool TOSUtil::IsWindowColorDark()
{
  // Red is in the low byte here, the reverse of TColorRGB, so Channel and RelativeLuminance do not
  // fit this value.
  const uint32_t c = WindowColor();
  const double r = c & 0xFF, g = (c >> 8) & 0xFF, b = (c >> 16) & 0xFF;
  return (0.2126 * r + 0.7152 * g + 0.0722 * b) / 255.0 < 0.5;
}

namespace {
std::mutex OSLock;
TOSUtil* OSInstance = nullptr;
} // namespace

TOSUtil& OS()
{
  std::lock_guard<std::mutex> g(OSLock);
  if (!OSInstance)
    OSInstance = new TPlatformOSUtil();
  return *OSInstance;
}

// References from OS() must no longer be in use; a later OS() builds a new object.
void DoneOS()
{
  std::lock_guard<std::mutex> g(OSLock);
  delete OSInstance;
  OSInstance = nullptr;
}

std::string GetAppDataPath(const std::string& maker, const std::string& product)
{
  std::string p = OS().GetAppDataDir();
  if (!maker.empty())
    p += "/" + maker;
  if (!product.empty())
    p += "/" + product;
  return p;
}
