// The engine's colour value and the colour services shared by the engine:
// constants, comparison, hex text, hex and name parsing, HSL conversion,
// blending and relative luminance.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

struct TVantrelWebColor {
  uint8_t r = 0, g = 0, b = 0, a = 0;
  bool IsCurrentColor = false; // stands for CSS currentcolor

  static TVantrelWebColor Create(uint8_t r, uint8_t g, uint8_t b, uint8_t a = 255)
  {
    return TVantrelWebColor{r, g, b, a, false};
  }
  static TVantrelWebColor Transparent() { return Create(0, 0, 0, 0); }
  static TVantrelWebColor Black() { return Create(0, 0, 0, 255); }
  static TVantrelWebColor White() { return Create(255, 255, 255, 255); }
  static TVantrelWebColor CurrentColor() { return TVantrelWebColor{0, 0, 0, 255, true}; }

  // The channels are compared; the current-colour flag is not.
  static bool Equals(const TVantrelWebColor& x, const TVantrelWebColor& y)
  {
    return x.r == y.r && x.g == y.g && x.b == y.b && x.a == y.a;
  }
  static bool NotEquals(const TVantrelWebColor& x, const TVantrelWebColor& y) { return !Equals(x, y); }

  // Upper-case hex without "#": RRGGBBAA, or RRGGBB when alpha is 0.
  static std::string ToHex(const TVantrelWebColor& c);
  static bool TryParseHex(std::string_view text, TVantrelWebColor& out);
  static bool TryParseName(std::string_view text, TVantrelWebColor& out);
  static bool TryParse(std::string_view text, TVantrelWebColor& out);
  static TVantrelWebColor Lerp(const TVantrelWebColor& x, const TVantrelWebColor& y, float t);
  static float RelativeLuminance(const TVantrelWebColor& c);
  static TVantrelWebColor WithAlpha(const TVantrelWebColor& c, uint8_t alpha) { return Create(c.r, c.g, c.b, alpha); }
};

inline bool operator==(const TVantrelWebColor& x, const TVantrelWebColor& y)
{
  return TVantrelWebColor::Equals(x, y);
}

// CSS Color 4 HSL conversion: hue in degrees, saturation and lightness in
// percent; results in 0..1.
void HslToRgb(float h, float s, float l, float& r, float& g, float& b);

// The colour dictionary is built on first use; DoneWebColors frees it.
void InitWebColors();
void DoneWebColors();
