// The computed CSS background of an element: image layers, colour and the
// per-layer value lists; the geometry of each layer inside a box, and the
// painting of a layer through the host.
#pragma once

#include "Vantrel/base/Vantrel.Borders.h"
#include "Vantrel/base/Vantrel.CssLength.h"
#include "Vantrel/base/Vantrel.Types.h"
#include "Vantrel/canvas/Vantrel.Canvas.h"
#include "Vantrel/css/Vantrel.CssImage.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

struct TVantrelBackgroundArea {
  TVantrelPosition BorderBox;
  TVantrelBorderRadii Radii;
  TVantrelPosition ClipBox;
  TVantrelPosition ImageRect;
  uint8_t Attachment = 0; // 0 scroll, 1 fixed
  uint8_t Repeat = 0;     // 0 repeat, 1 repeat-x, 2 repeat-y, 3 no-repeat
  bool IsRoot = false;
  // The element's colour, which an SVG picture's currentColor takes (when
  // HasColor).
  TVantrelWebColor Color;
  bool HasColor = false;

  static void Init(TVantrelBackgroundArea& area) { area = TVantrelBackgroundArea{}; }
};

struct TVantrelBackgroundImage {
  std::string Url, BaseUrl;
};

struct TVantrelBackgroundColor {
  TVantrelWebColor Color;
};

// What a layer needs of the element and its box: padding and border widths,
// the eight border-radius lengths of its computed style and whether it is
// the document's root.
struct TVantrelBackgroundBox {
  TVantrelMargins Padding;
  TVantrelMargins Borders;
  TVantrelCssLength RadiusLengths[8];
  bool IsRoot = false;
};

// The host operations backgrounds are painted through.
class TVantrelBackgroundHost {
public:
  virtual ~TVantrelBackgroundHost() = default;
  virtual void GetImageSizeEx(const std::string& url, const std::string& baseUrl, TVantrelSizeF& size, bool& hasRatio,
                              float& ratio) = 0;
  virtual void DrawBackgroundImage(void* context, const TVantrelBackgroundArea& area, const std::string& url,
                                   const std::string& baseUrl, TVantrelImageHandle image, double time) = 0;
  virtual void DrawBackgroundColor(void* context, const TVantrelBackgroundArea& area,
                                   const TVantrelWebColor& color) = 0;
  virtual void DrawLinearGradient(void* context, const TVantrelBackgroundArea& area,
                                  const TVantrelLinearGradientLayer& layer) = 0;
  virtual void DrawRadialGradient(void* context, const TVantrelBackgroundArea& area,
                                  const TVantrelRadialGradientLayer& layer) = 0;
  virtual void DrawConicGradient(void* context, const TVantrelBackgroundArea& area,
                                 const TVantrelConicGradientLayer& layer) = 0;
};

// The host's background painting on an engine canvas: clip to the clip box
// (rounded by the radii), draw, restore. Url images come from the lookup,
// which answers from the host's image cache (null when not loaded).
class TVantrelCanvasBackgroundHost : public TVantrelBackgroundHost {
public:
  using TImageLookup = std::function<TVantrelImageHandle(const std::string& url, const std::string& baseUrl)>;
  TVantrelCanvasBackgroundHost(TVantrelCanvas& canvas, TImageLookup lookup)
      : FCanvas(canvas), FLookup(std::move(lookup))
  {
  }

  void GetImageSizeEx(const std::string& url, const std::string& baseUrl, TVantrelSizeF& size, bool& hasRatio,
                      float& ratio) override;
  void DrawBackgroundImage(void* context, const TVantrelBackgroundArea& area, const std::string& url,
                           const std::string& baseUrl, TVantrelImageHandle image, double time) override;
  void DrawBackgroundColor(void* context, const TVantrelBackgroundArea& area, const TVantrelWebColor& color) override;
  void DrawLinearGradient(void* context, const TVantrelBackgroundArea& area,
                          const TVantrelLinearGradientLayer& layer) override;
  void DrawRadialGradient(void* context, const TVantrelBackgroundArea& area,
                          const TVantrelRadialGradientLayer& layer) override;
  void DrawConicGradient(void* context, const TVantrelBackgroundArea& area,
                         const TVantrelConicGradientLayer& layer) override;

private:
  void Clip(const TVantrelBackgroundArea& area);
  TVantrelCanvas& FCanvas;
  TImageLookup FLookup;
};

// Layer kinds.
enum : uint8_t { blkNothing = 0, blkColor = 1, blkUrl = 2, blkLinear = 3, blkRadial = 4, blkConic = 5 };

class TVantrelBackground {
public:
  // The first is painted on top; shared with the copies of this background,
  // never changed once computed.
  std::vector<std::shared_ptr<TVantrelImage>> Images;
  std::string BaseUrl;
  TVantrelWebColor Color = TVantrelWebColor::Transparent();
  std::vector<int32_t> Attachment;
  TVantrelCssLengthList PositionX, PositionY;
  TVantrelCssSizeList Size;
  std::vector<int32_t> Repeat, Clip, Origin;

  bool IsEmpty() const;
  int32_t LayerCount() const;
  uint8_t LayerKind(int32_t index) const;
  std::unique_ptr<TVantrelBackgroundImage> GetImageLayer(int32_t index) const;
  std::unique_ptr<TVantrelBackgroundColor> GetColorLayer(int32_t index) const;
  // False (area untouched) for an index outside the layers.
  bool GetLayerArea(int32_t index, const TVantrelPosition& contentBox, const TVantrelBackgroundBox& box,
                    TVantrelBackgroundHost& host, TVantrelBackgroundArea& area, const TVantrelPosition* viewport) const;
  void PaintLayer(void* context, int32_t index, const TVantrelBackgroundArea& area, TVantrelBackgroundHost& host,
                  const TVantrelWebColor& currentColor) const;

private:
  bool HasColorLayer() const;
};
