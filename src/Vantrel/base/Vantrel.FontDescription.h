// The font request of the engine: a CSS family list with size, style,
// variant and weight, its cache key, and the mapping of CSS family lists to
// installed families.
#pragma once

#include "Vantrel/base/Vantrel.CssLength.h"
#include "Vantrel/base/Vantrel.WebColor.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

struct TVantrelFontDescription {
  std::string Family;  // the CSS family list as written
  float Size = 0;      // px
  uint8_t Style = 0;   // 0 normal, 1 italic
  uint8_t Variant = 0; // index in "normal;small-caps;all-small-caps;..."
  int32_t Weight = 400;
  int32_t DecorationLine = 0;
  TVantrelCssLength DecorationThickness; // not touched by Init
  uint8_t DecorationStyle = 0;
  TVantrelWebColor DecorationColor = TVantrelWebColor::CurrentColor();
  std::string EmphasisStyle;
  TVantrelWebColor EmphasisColor = TVantrelWebColor::CurrentColor();
  int32_t EmphasisPosition = 0;

  static void Init(TVantrelFontDescription& desc);
  // Family, size, style, variant, weight and the emphasis fields; the
  // decoration fields are not part of the key.
  static std::string GetKey(const TVantrelFontDescription& desc);
};

using TVantrelFontExistsFunc = std::function<bool(const std::string& family)>;

// "monospace", "sans-serif", "serif", "cursive", "fantasy" and "system-ui"
// to installed family names; other names unchanged.
std::string GenericFamilyName(std::string_view family);
// "courier", "helvetica", "times", "ms sans serif", "ms serif" to their
// usual replacements; other names give an empty text.
std::string LegacyFamilyName(std::string_view family);
// The first family of the list that exists, after the two mappings; else
// "Segoe UI", else "Arial".
std::string ResolveFontFamily(std::string_view familyList, const TVantrelFontExistsFunc& exists);
bool IsMonospaceFamily(std::string_view familyList);
