// The host interface: every service the engine needs from the program that
// shows a document (fonts, text measuring and drawing, images and their
// animation, backgrounds, borders, clipping, opacity, transforms, style sheet
// loading, link and click notification, the title, the cursor, the media
// environment, word splitting) is one virtual operation here. The engine
// never touches the window or the drawing back end itself.
#pragma once

#include "Vantrel/base/Vantrel.FontDescription.h"
#include "Vantrel/base/Vantrel.Types.h"
#include "Vantrel/base/Vantrel.WebColor.h"
#include "Vantrel/canvas/Vantrel.Canvas.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>

class TVantrelDocument;
class TVantrelElement;
class TVantrelAnimatedImage;
class TVantrelAnimationCursorBase;
class TVantrelAnimTimeline;
class TVantrelLinearGradientLayer;
class TVantrelRadialGradientLayer;
class TVantrelConicGradientLayer;
struct TVantrelBackgroundArea;
struct TVantrelBorderRadii;
struct TVantrelBorders;
struct TVantrelFontDescription;

// A list marker handed to the host to draw.
struct TVantrelListMarker {
  std::string ImageUrl; // list-style-image, empty for none
  std::string BaseUrl;
  uint8_t MarkerType = 0; // the list-style-type keyword index
  TVantrelWebColor Color;
  TVantrelPosition Pos; // the marker's box
  int32_t Index = -1;   // the item number; -1 for the bullet types
  TVantrelFontHandle Font = 0;
};

class TVantrelContainer {
public:
  virtual ~TVantrelContainer() = default;

  // The drawing context is the host's drawing target, passed through the
  // painting calls unchanged; the engine never looks into it.

  // ---- Fonts and text ----
  virtual TVantrelFontHandle CreateFont(const TVantrelFontDescription& desc, TVantrelDocument* document,
                                        TVantrelFontMetrics& metrics) = 0;
  virtual void DeleteFont(TVantrelFontHandle font) = 0;
  // Frees the memory font of an @font-face entry.
  virtual void RemoveMemoryFont(uintptr_t) {}
  // The width in px of one line of UTF-8 text.
  virtual float GetTextWidth(const std::string& text, TVantrelFontHandle font) = 0;
  virtual void DrawText(void* context, const std::string& text, TVantrelFontHandle font, const TVantrelWebColor& color,
                        const TVantrelPosition& pos) = 0;
  virtual float PointsToPixels(float points) = 0;
  virtual float GetDefaultFontSize() = 0;
  virtual std::string GetDefaultFontName() = 0;
  // Hosts that draw no markers keep the default, which draws nothing.
  virtual void DrawListMarker(void*, const TVantrelListMarker&) {}

  // ---- Images ----
  virtual void LoadImage(const std::string& src, const std::string& baseUrl, bool redrawOnReady) = 0;
  virtual void GetImageSize(const std::string& src, const std::string& baseUrl, TVantrelSizeF& size) = 0;
  // Size 0 x 0 without a ratio, then GetImageSize.
  virtual void GetImageSizeEx(const std::string& src, const std::string& baseUrl, TVantrelSizeF& size, bool& hasRatio,
                              float& ratio);
  virtual void DrawBackgroundImage(void* context, const TVantrelBackgroundArea& area, const std::string& url,
                                   const std::string& baseUrl, TVantrelImageHandle image, double time) = 0;
  // Nil while not loaded.
  virtual TVantrelImageHandle FindImage(const std::string&, const std::string&) { return nullptr; }
  virtual TVantrelAnimationCursorBase* StartImageAnimation(TVantrelElement*, TVantrelAnimatedImage*) { return nullptr; }
  virtual void StopAnimation(TVantrelAnimationCursorBase*) {}
  // Takes the timeline; the default frees it and starts nothing.
  virtual TVantrelAnimationCursorBase* StartSvgAnimation(TVantrelElement*, std::unique_ptr<TVantrelAnimTimeline>)
  {
    return nullptr;
  }
  // The animation timeline of the SVG image behind src, nil when it is no
  // SVG or has no animation.
  virtual std::unique_ptr<TVantrelAnimTimeline> GetSvgImageRenderer(const std::string&, const std::string&);

  // ---- Backgrounds and borders ----
  virtual void DrawBackgroundColor(void* context, const TVantrelBackgroundArea& area,
                                   const TVantrelWebColor& color) = 0;
  virtual void DrawLinearGradient(void* context, const TVantrelBackgroundArea& area,
                                  const TVantrelLinearGradientLayer& layer) = 0;
  virtual void DrawRadialGradient(void* context, const TVantrelBackgroundArea& area,
                                  const TVantrelRadialGradientLayer& layer) = 0;
  virtual void DrawConicGradient(void* context, const TVantrelBackgroundArea& area,
                                 const TVantrelConicGradientLayer& layer) = 0;
  virtual void DrawBorders(void* context, const TVantrelBorders& borders, const TVantrelPosition& pos, bool isRoot) = 0;

  // ---- Document notifications ----
  virtual void SetCaption(const std::string& text) = 0;
  virtual void SetBaseUrl(const std::string& url) = 0;
  // A link element that is not a style sheet.
  virtual void OnLink(TVantrelDocument* document, TVantrelElement* link) = 0;
  // An a element with an href was clicked; the URL as written.
  virtual void OnAnchorClick(const std::string& url, TVantrelElement* element) = 0;
  // A click on an element; true when the host handled it.
  virtual bool OnElementClick(TVantrelElement*) { return false; }
  // The pointer entered (leaving false) or left (leaving true) the element.
  virtual void OnElementHover(TVantrelElement* element, bool leaving) = 0;
  virtual void SetCursor(const std::string& cursor) = 0;
  // Rewrites the text in place for a text-transform keyword index of
  // "none;capitalize;uppercase;lowercase".
  virtual void TransformText(std::string& text, int32_t transform) = 0;
  // The style sheet text behind the URL as written; the host may change the
  // base URL. The host decides what it may fetch.
  virtual void ImportCss(std::string& text, const std::string& url, std::string& baseUrl) = 0;

  // Word splitting: kind 0 for a word, 1 for white space.
  using TSplitCallback = void (*)(std::string_view piece, int32_t kind, void* data);
  // Cuts UTF-8 text at white space (each LF, CR and FF alone, runs of spaces
  // and tabs together), after U+200B, between CJK and Hangul characters and
  // around punctuation, calling back once per piece in order.
  virtual void SplitText(std::string_view text, TSplitCallback callback, void* data);

  // ---- Drawing state ----
  virtual void PushOpacity(float) {}
  virtual void PopOpacity() {}
  // Saves the drawing state and clips to the rounded rectangle.
  virtual void SetClip(const TVantrelPosition& pos, const TVantrelBorderRadii& radii) = 0;
  // Restores the state SetClip saved.
  virtual void DelClip() = 0;
  virtual void SaveTransform() = 0;
  virtual void RestoreTransform() = 0;
  virtual void ApplyTransform(float a, float b, float c, float d, float e, float f) = 0;
  virtual bool SupportsTransforms() = 0;

  // ---- Environment ----
  virtual void GetViewport(TVantrelPosition& viewport) = 0;
  virtual void GetMediaFeatures(TVantrelMediaFeatures& features) = 0;
  // English without a culture unless the host knows better.
  virtual void GetLanguage(std::string& language, std::string& culture)
  {
    language = "en";
    culture.clear();
  }
  // An element of the host's own class for the tag, or nil to let the
  // document choose.
  virtual TVantrelElement* CreateElement(const std::string&, const std::map<std::string, std::string>&,
                                         TVantrelDocument*)
  {
    return nullptr;
  }
  virtual void FillRect(void*, const TVantrelPosition&, const TVantrelWebColor&) {}
  virtual void DrawLine(void*, float, float, float, float, const TVantrelWebColor&, float, uint8_t) {}

  // The number of bytes of the text whose prefix width is nearest to x;
  // ties keep the shorter prefix.
  int32_t CharOffsetAtX(const std::string& text, TVantrelFontHandle font, float x);

  // When elements fire a click.
  TVantrelClickTrigger ClickTrigger = pctMouseUp;
};

// A host that shows nothing: fonts are approximations from the size (every
// code point half the size wide), clicks are not handled, hover, cursor and
// drawing are ignored, no style sheet is fetched, and the media are what
// Media holds. Tools, benchmarks and fuzz targets build documents with it.
class TVantrelQuietContainer : public TVantrelContainer {
public:
  TVantrelFontHandle CreateFont(const TVantrelFontDescription& desc, TVantrelDocument* document,
                                TVantrelFontMetrics& metrics) override;
  void DeleteFont(TVantrelFontHandle) override {}
  float GetTextWidth(const std::string& text, TVantrelFontHandle font) override;
  void DrawText(void*, const std::string&, TVantrelFontHandle, const TVantrelWebColor&,
                const TVantrelPosition&) override
  {
  }
  float PointsToPixels(float points) override { return points * 96 / 72; }
  float GetDefaultFontSize() override { return 16; }
  std::string GetDefaultFontName() override { return "serif"; }
  void DrawListMarker(void*, const TVantrelListMarker&) override {}
  void LoadImage(const std::string&, const std::string&, bool) override {}
  void GetImageSize(const std::string&, const std::string&, TVantrelSizeF& size) override { size = {}; }
  void DrawBackgroundImage(void*, const TVantrelBackgroundArea&, const std::string&, const std::string&,
                           TVantrelImageHandle, double) override
  {
  }
  void DrawBackgroundColor(void*, const TVantrelBackgroundArea&, const TVantrelWebColor&) override {}
  void DrawLinearGradient(void*, const TVantrelBackgroundArea&, const TVantrelLinearGradientLayer&) override {}
  void DrawRadialGradient(void*, const TVantrelBackgroundArea&, const TVantrelRadialGradientLayer&) override {}
  void DrawConicGradient(void*, const TVantrelBackgroundArea&, const TVantrelConicGradientLayer&) override {}
  void DrawBorders(void*, const TVantrelBorders&, const TVantrelPosition&, bool) override {}
  void SetCaption(const std::string&) override {}
  void SetBaseUrl(const std::string&) override {}
  void OnLink(TVantrelDocument*, TVantrelElement*) override {}
  void OnAnchorClick(const std::string&, TVantrelElement*) override {}
  void OnElementHover(TVantrelElement*, bool) override {}
  void SetCursor(const std::string&) override {}
  void TransformText(std::string&, int32_t) override {}
  void ImportCss(std::string& text, const std::string&, std::string&) override { text.clear(); }
  void SetClip(const TVantrelPosition&, const TVantrelBorderRadii&) override {}
  void DelClip() override {}
  void SaveTransform() override {}
  void RestoreTransform() override {}
  void ApplyTransform(float, float, float, float, float, float) override {}
  bool SupportsTransforms() override { return true; }
  void GetViewport(TVantrelPosition& viewport) override
  {
    viewport = TVantrelPosition::Create(0, 0, Media.Width, Media.Height);
  }
  void GetMediaFeatures(TVantrelMediaFeatures& features) override { features = Media; }
  void GetLanguage(std::string& language, std::string& culture) override
  {
    language = "en";
    culture.clear();
  }
  TVantrelElement* CreateElement(const std::string&, const std::map<std::string, std::string>&,
                                 TVantrelDocument*) override
  {
    return nullptr;
  }
  TVantrelMediaFeatures Media;

private:
  std::map<TVantrelFontHandle, float> FSizes;
  TVantrelFontHandle FNext = 1;
};
