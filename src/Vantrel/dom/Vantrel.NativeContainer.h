// The program's host for documents: fonts, text, images, backgrounds,
// borders, clips and transforms on one engine canvas, with the view's caches
// of images and imported style sheets, URL resolution against a web or
// folder base, web fonts, list markers, text transforms and the media
// environment of the view.
//
// Documents read nothing on their own. Program resources ("@name"),
// application images registered on the view ("#name") and data: URIs
// always load; every other source goes to the fetch hook when the host set
// one, and otherwise nowhere. Local files are read only from inside the
// folder LocalRoot names (empty: none), never through an absolute path or a
// ".." that leaves it. Documents hand their image addresses (img src, a
// video's poster, content: url()) over as written: what loads is decided
// here alone.
#pragma once

#include "Base/Base.Types.h"
#include "Vantrel/base/Vantrel.Borders.h"
#include "Vantrel/base/Vantrel.FontDescription.h"
#include "Vantrel/base/Vantrel.Types.h"
#include "Vantrel/canvas/Vantrel.Background.h"
#include "Vantrel/canvas/Vantrel.Canvas.h"
#include "Vantrel/dom/Vantrel.Container.h"
#include "Vantrel/image/Vantrel.AnimatedImage.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class TVantrelDocument;
class TVantrelElement;

// An imported style sheet: its text and the base its own URLs resolve against.
struct TVantrelCssCacheEntry {
  std::string Text;
  std::string BaseUrl;
};

// Image formats SniffImageFormat tells apart.
enum TVantrelImageFormat : uint8_t {
  ifUnknown = 0,
  ifPng = 1,
  ifJpeg = 2,
  ifBmp = 3,
  ifGif = 4,
  ifSvg = 5,
  ifWebP = 6
};

class TVantrelNativeContainer : public TVantrelContainer {
public:
  using TFetchHook = std::function<void(const std::string& url, TBytes& data, bool& success)>;
  using TAnchorHook = std::function<void(TVantrelElement* element, const std::string& url)>;
  using TElementHook = std::function<bool(TVantrelElement* element)>;
  using TImageAnimationHook =
      std::function<TVantrelAnimationCursorBase*(TVantrelElement* target, TVantrelAnimatedImage* image)>;
  using TSvgAnimationHook = std::function<TVantrelAnimationCursorBase*(TVantrelElement* target,
                                                                       std::unique_ptr<TVantrelAnimTimeline> timeline)>;
  using TStopAnimationHook = std::function<void(TVantrelAnimationCursorBase* cursor)>;
  using TImageInUseHook = std::function<bool(const TVantrelAnimatedImage* image)>;
  using TAnimationLoadedHook = std::function<void(const std::string& key, TVantrelAnimatedImage* image)>;

  explicit TVantrelNativeContainer(TVantrelCanvas* canvas);
  ~TVantrelNativeContainer() override;
  TVantrelNativeContainer(const TVantrelNativeContainer&) = delete;
  TVantrelNativeContainer& operator=(const TVantrelNativeContainer&) = delete;

  // ---- Fonts and text ----
  // Web fonts of the owning document's @font-face rules take part in the
  // family list; the family then maps to an installed one.
  TVantrelFontHandle CreateFont(const TVantrelFontDescription& desc, TVantrelDocument* owner,
                                TVantrelFontMetrics& metrics) override;
  void DeleteFont(TVantrelFontHandle font) override;
  void RemoveMemoryFont(uintptr_t handle) override;
  float GetTextWidth(const std::string& text, TVantrelFontHandle font) override;
  void DrawText(void* dc, const std::string& text, TVantrelFontHandle font, const TVantrelWebColor& color,
                const TVantrelPosition& pos) override;
  float PointsToPixels(float points) override;
  float GetDefaultFontSize() override { return DefaultFontSize; }
  std::string GetDefaultFontName() override { return DefaultFontName; }
  void DrawListMarker(void* dc, const TVantrelListMarker& marker) override;
  // The installed family a CSS family list draws with: the generic and
  // legacy names map to DejaVu Sans Mono, Serif or Sans; when no entry is
  // installed, DejaVu Sans, else fontconfig's sans-serif.
  std::string ResolveFamily(std::string_view familyList);
  bool FamilyExists(const std::string& family);

  // ---- Images ----
  void LoadImage(const std::string& src, const std::string& baseUrl, bool redraw) override;
  void GetImageSize(const std::string& src, const std::string& baseUrl, TVantrelSizeF& size) override;
  void GetImageSizeEx(const std::string& src, const std::string& baseUrl, TVantrelSizeF& size, bool& hasRatio,
                      float& ratio) override;
  void DrawBackgroundImage(void* dc, const TVantrelBackgroundArea& area, const std::string& url,
                           const std::string& baseUrl, TVantrelImageHandle image, double time) override;
  // The animated image of the source (a TVantrelAnimatedImage as the
  // handle), nil for a still one; FindAnimation gives it typed.
  TVantrelImageHandle FindImage(const std::string& src, const std::string& baseUrl) override;
  TVantrelAnimatedImage* FindAnimation(const std::string& src, const std::string& baseUrl);
  TVantrelAnimationCursorBase* StartImageAnimation(TVantrelElement* target, TVantrelAnimatedImage* image) override;
  void StopAnimation(TVantrelAnimationCursorBase* cursor) override;
  TVantrelAnimationCursorBase* StartSvgAnimation(TVantrelElement* target,
                                                 std::unique_ptr<TVantrelAnimTimeline> timeline) override;
  // The SVG image timeline: loads the source, and when it is an SVG picture
  // with animations, a new timeline of them (the caller owns it); else nil.
  std::unique_ptr<TVantrelAnimTimeline> GetSvgImageRenderer(const std::string& src,
                                                            const std::string& baseUrl) override;
  // The handle of the source's image (loaded on first use), null when it
  // does not load.
  TVantrelImageHandle LoadImageByUrl(const std::string& src, const std::string& baseUrl);
  TVantrelImageHandle LoadImageFromStream(TByteSpan data, const std::string& key);

  // ---- Backgrounds, borders, shapes ----
  void DrawBackgroundColor(void* dc, const TVantrelBackgroundArea& area, const TVantrelWebColor& color) override;
  void DrawLinearGradient(void* dc, const TVantrelBackgroundArea& area,
                          const TVantrelLinearGradientLayer& layer) override;
  void DrawRadialGradient(void* dc, const TVantrelBackgroundArea& area,
                          const TVantrelRadialGradientLayer& layer) override;
  void DrawConicGradient(void* dc, const TVantrelBackgroundArea& area,
                         const TVantrelConicGradientLayer& layer) override;
  void DrawBorders(void* dc, const TVantrelBorders& borders, const TVantrelPosition& pos, bool isRoot) override;
  void FillRect(void* dc, const TVantrelPosition& pos, const TVantrelWebColor& color) override;
  void DrawLine(void* dc, float x1, float y1, float x2, float y2, const TVantrelWebColor& color, float width,
                uint8_t style) override;

  // ---- Document notifications ----
  void SetCaption(const std::string& caption) override;
  void SetBaseUrl(const std::string& url) override { BaseUrl = url; }
  void OnLink(TVantrelDocument*, TVantrelElement*) override {}
  void OnAnchorClick(const std::string& url, TVantrelElement* element) override;
  bool OnElementClick(TVantrelElement* element) override;
  void OnElementHover(TVantrelElement*, bool) override {}
  void SetCursor(const std::string& cursor) override { Cursor = cursor; }
  // Keyword index of "none;capitalize;uppercase;lowercase".
  void TransformText(std::string& text, int32_t transform) override;
  void ImportCss(std::string& text, const std::string& url, std::string& baseUrl) override;

  // ---- Clips, layers, transforms ----
  void PushOpacity(float alpha) override;
  void PopOpacity() override;
  void SetClip(const TVantrelPosition& pos, const TVantrelBorderRadii& radii) override;
  void DelClip() override;
  void SaveTransform() override;
  void RestoreTransform() override;
  void ApplyTransform(float a, float b, float c, float d, float e, float f) override;
  bool SupportsTransforms() override;

  // ---- Environment ----
  void GetViewport(TVantrelPosition& viewport) override;
  void GetMediaFeatures(TVantrelMediaFeatures& features) override;
  void GetLanguage(std::string& language, std::string& culture) override;
  // None: the engine makes its own elements.
  TVantrelElement* CreateElement(const std::string&, const std::map<std::string, std::string>&,
                                 TVantrelDocument*) override
  {
    return nullptr;
  }

  // ---- Used by the view ----
  void RegisterImage(const std::string& name, TByteSpan data);
  void UnregisterImage(const std::string& name);
  // Before each reload: forgets failures and drops every image a document
  // loaded; application images stay.
  void ResetCaches();
  void ReleaseUnusedAnimations(bool force);
  // Draws on another canvas from now on: every image made on the old one is
  // freed (animations still shown included); application images are decoded
  // again on first use.
  void SetCanvas(TVantrelCanvas* canvas);
  void ClearStyleSheetCache() { FStyleSheets.clear(); }

  // ---- URL handling ----
  // An absolute URL, or a file path, for the source against the base (the
  // container's base when empty).
  std::string MakeAbsoluteUrl(const std::string& url, const std::string& base) const;
  // "%" and two hex digits give that byte; anything else is copied.
  static std::string PercentDecode(std::string_view text);
  // A scheme of at least two characters other than "data".
  static bool HasUrlScheme(const std::string& url);
  static TVantrelImageFormat SniffImageFormat(TByteSpan data);
  // The file a local path may be read from, or empty when the path lies
  // outside LocalRoot (or LocalRoot is empty).
  std::string LocalFileFor(const std::string& path) const;

  // Counters for tests and tools.
  size_t CachedImageCount() const { return FImages.size(); }
  size_t AnimatedImageCount() const { return FAnimated.size(); }
  size_t PendingImageCount() const { return FPending.size(); }
  size_t ReleaseListCount() const { return FReleaseList.size(); }
  bool HasFailed(const std::string& key) const { return FFailed.count(key) > 0; }

  // ---- State the view reads and writes ----
  TVantrelCanvas* Canvas;
  std::string BaseUrl;
  float DefaultFontSize = 16;
  std::string DefaultFontName = "serif";
  float ViewportWidth = 1024, ViewportHeight = 768;
  std::string Caption;
  std::string Cursor;
  bool CaretVisible = false;
  uint8_t MediaType = 3;
  TVantrelColorScheme ColorScheme = pcsAuto;
  // The only folder documents may read files from; empty: none.
  std::string LocalRoot;
  // How long a failed load is not tried again, ms.
  static constexpr uint64_t FailedLoadMemoryMs = 5000;

  TFetchHook FetchHook;
  TAnchorHook AnchorClickHook;
  TElementHook ElementClickHook;
  TImageAnimationHook StartImageAnimationHook;
  TSvgAnimationHook StartSvgAnimationHook;
  TStopAnimationHook StopAnimationHook;
  TImageInUseHook ImageInUseHook;
  TAnimationLoadedHook AnimationLoadedHook;
  std::function<void()> CaptionHook;
  // Whether the desktop prefers dark colours (the colour scheme "auto"); unset: light.
  std::function<bool()> SystemPrefersDark;
  // The clock of the failed-load memory, ms; unset: the monotonic clock.
  std::function<uint64_t()> Clock;

  // Whether pages draw in dark colours: the colour scheme, or the desktop's
  // preference for "auto".
  bool PrefersDark() const;

private:
  uint64_t Now() const;
  std::string ImageKey(const std::string& src, const std::string& baseUrl) const;
  bool TryLoadAnimation(TByteSpan data, const std::string& key, TVantrelImageHandle& handle);
  // Bytes of a resolved source that is no resource, application image or
  // data: URI: through the fetch hook, or from inside LocalRoot.
  bool ReadExternal(const std::string& resolved, TBytes& data);
  // Bytes of any source: data: URIs, program resources ("@name"), else as
  // ReadExternal allows.
  bool ReadSource(const std::string& src, const std::string& baseUrl, TBytes& data);
  void FreeAnimation(std::unique_ptr<TVantrelAnimatedImage> image);
  void DropAnimation(const std::string& key);
  bool LoadFontFace(class TVantrelFontFaceEntry& entry);

  std::map<std::string, TVantrelImageHandle> FImages;
  TVantrelAnimatedImageCache FAnimated;
  std::map<std::string, TBytes> FPending;
  std::map<std::string, TBytes> FApplicationImages; // what RegisterImage got, by key
  std::map<std::string, uint64_t> FFailed;
  std::vector<std::unique_ptr<TVantrelAnimatedImage>> FReleaseList;
  std::map<std::string, TVantrelCssCacheEntry> FStyleSheets;
  std::vector<uintptr_t> FMemoryFonts;
};
