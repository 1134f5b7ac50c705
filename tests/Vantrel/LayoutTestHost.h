// The layout tests' host: every font is the generated box-glyph test font
// (tools/vantrel_testfont), text is as wide as the sum of its advances in
// that font, and every drawing call is logged with the clip, opacity and
// transform in force when it was made. Headless Chromium uses the same font
// file, so widths measured here are the browser's widths too.
#pragma once

#include "Vantrel/base/Vantrel.FontDescription.h"
#include "Vantrel/base/Vantrel.Types.h"
#include "Vantrel/canvas/Vantrel.Background.h"
#include "Vantrel/canvas/Vantrel.Canvas.h"
#include "Vantrel/dom/Vantrel.Container.h"

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace layouttest {

// The advance table of the test font, read once from
// tools/vantrel_testfont/glyphs.txt.
class TTestFontTable {
public:
  static constexpr float UnitsPerEm = 1000, Ascent = 750, Descent = 250, XHeight = 500;
  static const TTestFontTable& Get();
  // Parses the table text; a malformed line throws std::runtime_error naming
  // the line.
  static TTestFontTable Parse(std::string_view text);

  bool Has(uint32_t cp) const { return Advances.count(cp) != 0; }
  // The advance in font units; code points the font lacks get the 500 of
  // its missing-glyph box.
  int32_t Advance(uint32_t cp) const;
  // The first code point of the UTF-8 text the font lacks, 0 when it has
  // them all (control characters other than tab and line breaks count as
  // lacking).
  uint32_t FirstMissing(std::string_view text) const;

  std::unordered_map<uint32_t, int32_t> Advances;
};

// The width of UTF-8 text at a font size in px: the sum of its advances.
float TestTextWidth(std::string_view text, float size);
// The generated font file and the table's path.
std::string TestFontPath();
std::string TestFontTablePath();
// The family name the generated font declares.
inline constexpr const char* TestFontFamily = "MrvLayoutTest";

// One logged drawing call.
struct TDrawCall {
  std::string Text;      // "text \"Hello\" 0,0,40,16 000000FF", "fill 0,0,10,10 FF0000FF", ...
  bool Clipped = false;  // a SetClip was in force
  TVantrelPosition Clip; // the intersection of the clips in force
  float Opacity = 1;     // the product of the opacities pushed
  TVantrelMatrix Transform;
};

class TLayoutTestHost : public TVantrelContainer {
public:
  TLayoutTestHost();
  ~TLayoutTestHost() override;

  // ---- Fonts and text ----
  TVantrelFontHandle CreateFont(const TVantrelFontDescription& desc, TVantrelDocument* document,
                                TVantrelFontMetrics& metrics) override;
  void DeleteFont(TVantrelFontHandle font) override;
  float GetTextWidth(const std::string& text, TVantrelFontHandle font) override;
  void DrawText(void* context, const std::string& text, TVantrelFontHandle font, const TVantrelWebColor& color,
                const TVantrelPosition& pos) override;
  float PointsToPixels(float points) override { return points * 96 / 72; }
  void DrawListMarker(void* context, const TVantrelListMarker& marker) override;
  float GetDefaultFontSize() override { return DefaultFontSize; }
  std::string GetDefaultFontName() override { return TestFontFamily; }

  // ---- Images ----
  void LoadImage(const std::string& src, const std::string& baseUrl, bool redrawOnReady) override;
  void GetImageSize(const std::string& src, const std::string& baseUrl, TVantrelSizeF& size) override;
  void DrawBackgroundImage(void* context, const TVantrelBackgroundArea& area, const std::string& url,
                           const std::string& baseUrl, TVantrelImageHandle image, double time) override;

  // ---- Backgrounds and borders ----
  void DrawBackgroundColor(void* context, const TVantrelBackgroundArea& area, const TVantrelWebColor& color) override;
  void DrawLinearGradient(void* context, const TVantrelBackgroundArea& area,
                          const TVantrelLinearGradientLayer& layer) override;
  void DrawRadialGradient(void* context, const TVantrelBackgroundArea& area,
                          const TVantrelRadialGradientLayer& layer) override;
  void DrawConicGradient(void* context, const TVantrelBackgroundArea& area,
                         const TVantrelConicGradientLayer& layer) override;
  void DrawBorders(void* context, const TVantrelBorders& borders, const TVantrelPosition& pos, bool isRoot) override;

  // ---- Document notifications ----
  void SetCaption(const std::string& text) override { Caption = text; }
  void SetBaseUrl(const std::string& url) override { BaseUrl = url; }
  void OnLink(TVantrelDocument* document, TVantrelElement* link) override;
  void OnAnchorClick(const std::string& url, TVantrelElement* element) override;
  bool OnElementClick(TVantrelElement* element) override;
  void OnElementHover(TVantrelElement* element, bool leaving) override;
  void SetCursor(const std::string& cursor) override { Cursor = cursor; }
  void TransformText(std::string& text, int32_t transform) override;
  void ImportCss(std::string& text, const std::string& url, std::string& baseUrl) override;

  // ---- Drawing state ----
  void PushOpacity(float alpha) override;
  void PopOpacity() override;
  void SetClip(const TVantrelPosition& pos, const TVantrelBorderRadii& radii) override;
  void DelClip() override;
  void SaveTransform() override;
  void RestoreTransform() override;
  void ApplyTransform(float a, float b, float c, float d, float e, float f) override;
  bool SupportsTransforms() override { return true; }
  void FillRect(void* context, const TVantrelPosition& pos, const TVantrelWebColor& color) override;
  void DrawLine(void* context, float x1, float y1, float x2, float y2, const TVantrelWebColor& color, float width,
                uint8_t style) override;

  // ---- Environment ----
  TVantrelElement* CreateElement(const std::string&, const std::map<std::string, std::string>&,
                                 TVantrelDocument*) override
  {
    return nullptr;
  }
  void GetViewport(TVantrelPosition& viewport) override { viewport = Viewport; }
  void GetMediaFeatures(TVantrelMediaFeatures& features) override;
  void GetLanguage(std::string& language, std::string& culture) override;

  // ---- What the tests read and set ----
  std::vector<TDrawCall> Calls;
  // The calls as text, one a line; the drawing state is appended when it
  // is not the default: " clip=x,y,w,h", " opacity=a", " transform=a,b,c,d,e,f".
  std::vector<std::string> Log() const;
  std::string LogText() const;
  // Non-drawing events: clicks, hovers, links, image loads.
  std::vector<std::string> Events;
  // Style sheets ImportCss serves, by URL as written.
  std::map<std::string, std::string> Sheets;
  // Image sizes GetImageSize reports, by src.
  std::map<std::string, TVantrelSizeF> Images;
  std::string Caption, BaseUrl, Cursor;
  TVantrelPosition Viewport;
  float DefaultFontSize = 16;
  bool ClickHandled = false;
  int32_t TextWidthCalls = 0;
  int32_t LiveFonts() const { return static_cast<int32_t>(FFonts.size()); }
  // Pushes not yet popped (clip, opacity, transform): 0 after a balanced paint.
  int32_t OpenStates() const { return static_cast<int32_t>(FStates.size()) + FOpacityDepth; }
  float FontSize(TVantrelFontHandle font) const;

private:
  struct TState {
    bool Clipped = false;
    TVantrelPosition Clip;
    TVantrelMatrix Transform;
    bool IsClip = false; // pushed by SetClip (else by SaveTransform)
  };
  void Record(std::string text);

  std::map<TVantrelFontHandle, float> FFonts; // handle -> size in px
  TVantrelFontHandle FNextFont = 1;
  TState FCurrent;
  std::vector<TState> FStates;
  std::vector<float> FOpacities;
  int32_t FOpacityDepth = 0;
};

} // namespace layouttest
