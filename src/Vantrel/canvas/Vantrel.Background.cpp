/*
 * Turns a computed background into layers that a host can draw. Indices run over the image list,
 * and the index just past the last image stands for the colour. GetLayerArea works out the boxes,
 * radii and tile rectangle for an index; PaintLayer expects the area made for that same index,
 * looks up the layer's kind and calls the matching host method. The canvas host serves both steps:
 * it answers the image sizes the geometry asks for, then clips, draws and restores for each layer.
 */
#include "Vantrel/canvas/Vantrel.Background.h"

#include "Vantrel/canvas/Vantrel.GradientLayer.h"

namespace {

// Repeats a value list that is shorter than the image list: with two entries, index 3 takes entry
// 1. An empty list gives the initial value. The index must not be negative, since it is cast to an
// unsigned type.
template <typename T> T Cycle(const std::vector<T>& list, int32_t index, T initial)
{
  return list.empty() ? initial : list[static_cast<size_t>(index) % list.size()];
}

} // namespace

// Decides whether the index after the images exists, so LayerCount and LayerKind have to ask the
// same question here.
bool TVantrelBackground::HasColorLayer() const
{
  return !(Color == TVantrelWebColor::Transparent());
}

bool TVantrelBackground::IsEmpty() const
{
  if (Color.a != 0)
    return false;
  for (const auto& img : Images)
    if (img && !img->IsEmpty())
      return false;
  return true;
}

int32_t TVantrelBackground::LayerCount() const
{
  // Null and empty images are counted too, which keeps each index lined up with its entry in the
  // value lists.
  return static_cast<int32_t>(Images.size()) + (HasColorLayer() ? 1 : 0);
}

uint8_t TVantrelBackground::LayerKind(int32_t index) const
{
  const int32_t n = static_cast<int32_t>(Images.size());
  // Tested before the range check because n is the colour's slot; without images that is index 0.
  if (index == n)
    return HasColorLayer() ? blkColor : blkNothing;
  if (index < 0 || index > n)
    return blkNothing;
  const TVantrelImage* img = Images[static_cast<size_t>(index)].get();
  if (!img)
    return blkNothing;
  if (img->Kind == ikUrl)
    return blkUrl;
  if (img->Kind != ikGradient || !img->Gradient)
    return blkNothing;
  if (img->Gradient->IsLinear())
    return blkLinear;
  if (img->Gradient->IsRadial())
    return blkRadial;
  if (img->Gradient->IsConic())
    return blkConic;
  return blkNothing;
}

std::unique_ptr<TVantrelBackgroundImage> TVantrelBackground::GetImageLayer(int32_t index) const
{
  // A url kind also proves that the index is in range and the image is not null, so the access
  // below needs no checks of its own.
  if (LayerKind(index) != blkUrl)
    return nullptr;
  return std::make_unique<TVantrelBackgroundImage>(TVantrelBackgroundImage{Images[index]->Url, BaseUrl});
}

std::unique_ptr<TVantrelBackgroundColor> TVantrelBackground::GetColorLayer(int32_t index) const
{
  if (index != static_cast<int32_t>(Images.size()))
    return nullptr;
  return std::make_unique<TVantrelBackgroundColor>(TVantrelBackgroundColor{Color});
}

bool TVantrelBackground::GetLayerArea(int32_t index, const TVantrelPosition& contentBox,
                                      const TVantrelBackgroundBox& box, TVantrelBackgroundHost& host,
                                      TVantrelBackgroundArea& area, const TVantrelPosition* viewport) const
{
  if (index < 0 || index >= LayerCount())
    return false;
  TVantrelBackgroundArea::Init(area);
  // The boxes grow outwards from the content box: padding gives the padding box, then borders give
  // the border box, against whose size the radii are resolved.
  TVantrelPosition padding = contentBox;
  padding.Inflate(box.Padding);
  TVantrelPosition border = padding;
  border.Inflate(box.Borders);
  ResolveBorderRadii(box.RadiusLengths, area.Radii, border.width, border.height);
  area.BorderBox = border;
  area.IsRoot = box.IsRoot;
  const int32_t n = static_cast<int32_t>(Images.size());
  auto clipBox = [&](int32_t clip) { return clip == 1 ? padding : clip == 2 ? contentBox : border; };
  // The colour shares the clip of the last image: with three images, index 3 reads clip entry 2.
  // It returns with ImageRect as Init left it, since the colour fills the border box.
  if (index == n) {
    area.ClipBox = clipBox(Cycle(Clip, n > 0 ? index - 1 : 0, 0));
    return true;
  }
  area.Attachment = static_cast<uint8_t>(Cycle(Attachment, index, 0));
  area.Repeat = static_cast<uint8_t>(Cycle(Repeat, index, 0));
  const int32_t clip = Cycle(Clip, index, 0), origin = Cycle(Origin, index, 1);
  const TVantrelCssLength percent0 = TVantrelCssLength::Create(0, cssUnitsPercentage);
  const TVantrelCssLength px = Cycle(PositionX, index, percent0), py = Cycle(PositionY, index, percent0);
  const TVantrelCssSize auto0{TVantrelCssLength::CreateKeyword(0), TVantrelCssLength::CreateKeyword(0)};
  TVantrelCssSize size = Cycle(Size, index, auto0);

  // An empty origin list means the padding box, while an empty clip list means the border box.
  TVantrelPosition pos = origin == 0 ? border : origin == 2 ? contentBox : padding;
  // A fixed background is positioned against the viewport, whichever box
  // it belongs to; the box still clips it.
  if (area.Attachment == 1 && viewport)
    pos = *viewport;
  area.ClipBox = clipBox(clip);

  // The whole positioning area is the size that remains when a url image reports no width or
  // height, for instance because it is not loaded.
  float W = pos.width, H = pos.height;
  const TVantrelImage& img = *Images[static_cast<size_t>(index)];
  if (img.Kind == ikUrl) {
    TVantrelSizeF intrinsic;
    bool hasRatio = false;
    float ratio = 0;
    host.GetImageSizeEx(img.Url, BaseUrl, intrinsic, hasRatio, ratio);
    float w = intrinsic.width, h = intrinsic.height;
    const bool widthAuto = size.Width.IsKeyword() && size.Width.Keyword() == 0;
    // A picture with a ratio but no fixed size is fitted inside the area, using ratio:1 as its
    // size. Ratio 2 in a 300 by 100 area: full width would need a height of 150, so the height
    // becomes 100 and the width 200.
    if (hasRatio && ratio > 0 && widthAuto && size.Height.IsKeyword()) {
      size.Width = TVantrelCssLength::CreateKeyword(2); // contain
      w = ratio;
      h = 1;
    }
    if (w > 0 && h > 0) {
      const int32_t kw = size.Width.IsKeyword() ? size.Width.Keyword() : -1;
      // Auto width follows a given height through the image's ratio: a 200 by 100 image at height
      // 50 becomes 100 wide. With both automatic the image keeps its own size.
      if (kw == 0) {
        if (!size.Height.IsKeyword()) {
          H = size.Height.CalcPercent(pos.height);
          W = H * w / h;
        } else {
          W = w;
          H = h;
        }
      } else if (kw == 1) {
        // Cover: the side that would fall short is stretched to the area and the other overflows.
        // A 100 by 50 image in 300 by 200 would be only 150 high at full width, so it becomes 400
        // by 200.
        if (pos.height > h / w * pos.width) {
          H = pos.height;
          W = w / h * H;
        } else {
          W = pos.width;
          H = h / w * W;
        }
      } else if (kw == 2) {
        if (pos.height >= h / w * pos.width) {
          W = pos.width;
          H = h / w * W;
        } else {
          H = pos.height;
          W = w / h * H;
        }
      } else {
        W = size.Width.CalcPercent(pos.width);
        H = size.Height.IsKeyword() ? W * h / w : size.Height.CalcPercent(pos.height);
      }
    }
  } else {
    // Gradients have no size of their own, so any keyword takes the full side of the area.
    W = size.Width.IsKeyword() ? pos.width : size.Width.CalcPercent(pos.width);
    H = size.Height.IsKeyword() ? pos.height : size.Height.CalcPercent(pos.height);
  }
  // Percentages apply to the space left over: 50% with a 100 wide tile in a 300 wide area shifts
  // it by 100, and a 400 wide tile by -50.
  area.ImageRect =
      TVantrelPosition::Create(pos.x + px.CalcPercent(pos.width - W), pos.y + py.CalcPercent(pos.height - H), W, H);
  return true;
}

void TVantrelBackground::PaintLayer(void* context, int32_t index, const TVantrelBackgroundArea& area,
                                    TVantrelBackgroundHost& host, const TVantrelWebColor& currentColor) const
{
  const uint8_t kind = LayerKind(index);
  // Must come before the size test, because a colour layer's ImageRect is never computed.
  if (kind == blkColor) {
    host.DrawBackgroundColor(context, area, GetColorLayer(index)->Color);
    return;
  }
  // Written as a negated comparison so that NaN sizes are rejected as well.
  if (kind == blkNothing || !(area.ImageRect.width > 0) || !(area.ImageRect.height > 0))
    return;
  if (kind == blkUrl) {
    auto layer = GetImageLayer(index);
    // The null image leaves it to the host to find the picture by its url.
    host.DrawBackgroundImage(context, area, layer->Url, layer->BaseUrl, nullptr, 0);
    return;
  }
  const TVantrelGradient& g = *Images[static_cast<size_t>(index)]->Gradient;
  if (kind == blkLinear) {
    // A builder that returns null draws nothing.
    if (auto l = BuildLinearGradientLayer(g, area.ImageRect, currentColor))
      host.DrawLinearGradient(context, area, *l);
  } else if (kind == blkRadial) {
    if (auto l = BuildRadialGradientLayer(g, area.ImageRect, currentColor))
      host.DrawRadialGradient(context, area, *l);
  } else if (auto l = BuildConicGradientLayer(g, area.ImageRect, currentColor)) {
    host.DrawConicGradient(context, area, *l);
  }
}

// ---------------------------------------------------------------------------

void TVantrelCanvasBackgroundHost::Clip(const TVantrelBackgroundArea& area)
{
  // Saving before the clip lets the caller's RestoreTransform undo it, so each caller must restore
  // once after drawing.
  FCanvas.SaveTransform();
  FCanvas.PushClipRect(area.ClipBox, area.Radii);
}

void TVantrelCanvasBackgroundHost::GetImageSizeEx(const std::string& url, const std::string& baseUrl,
                                                  TVantrelSizeF& size, bool& hasRatio, float& ratio)
{
  // Cleared first, so an image that is not found reports zero size and no ratio.
  size = TVantrelSizeF{0, 0};
  hasRatio = false;
  ratio = 0;
  TVantrelImageHandle img = FLookup ? FLookup(url, baseUrl) : nullptr;
  if (!img)
    return;
  FCanvas.GetImageSize(img, size.width, size.height);
  hasRatio = FCanvas.GetImageAspect(img, ratio);
}

void TVantrelCanvasBackgroundHost::DrawBackgroundColor(void*, const TVantrelBackgroundArea& area,
                                                       const TVantrelWebColor& color)
{
  if (color.a == 0)
    return;
  Clip(area);
  const TVantrelPosition& b = area.BorderBox;
  FCanvas.FillRoundRect(b.x, b.y, b.width, b.height, area.Radii, color);
  FCanvas.RestoreTransform();
}

void TVantrelCanvasBackgroundHost::DrawBackgroundImage(void*, const TVantrelBackgroundArea& area,
                                                       const std::string& url, const std::string& baseUrl,
                                                       TVantrelImageHandle image, double)
{
  // An image handed in takes precedence over the lookup.
  TVantrelImageHandle img = image ? image : (FLookup ? FLookup(url, baseUrl) : nullptr);
  const TVantrelPosition& r = area.ImageRect;
  // Returns before Clip, so no saved transform is left behind.
  if (!img || !(r.width > 0) || !(r.height > 0))
    return;
  Clip(area);
  const TVantrelPosition& c = area.ClipBox;
  switch (area.Repeat) {
  case 0:
    FCanvas.DrawImageTiled(img, r.x, r.y, r.width, r.height, c.x, c.y, c.width, c.height);
    break;
  case 1:
    // Repeating along one axis narrows the tiled area to a single row or column of the tile, while
    // the other axis spans the clip box.
    FCanvas.DrawImageTiled(img, r.x, r.y, r.width, r.height, c.x, r.y, c.width, r.height);
    break;
  case 2:
    FCanvas.DrawImageTiled(img, r.x, r.y, r.width, r.height, r.x, c.y, r.width, c.height);
    break;
  default:
    FCanvas.DrawImage(img, r.x, r.y, r.width, r.height);
    break;
  }
  FCanvas.RestoreTransform();
}

void TVantrelCanvasBackgroundHost::DrawLinearGradient(void*, const TVantrelBackgroundArea& area,
                                                      const TVantrelLinearGradientLayer& layer)
{
  Clip(area);
  const TVantrelPosition& r = area.ImageRect;
  // Fills the same rectangle that PaintLayer built the gradient's geometry from; the two must stay
  // equal for the colours to line up.
  FCanvas.FillRectLinearGradient(r.x, r.y, r.width, r.height, area.Radii, layer);
  FCanvas.RestoreTransform();
}

void TVantrelCanvasBackgroundHost::DrawRadialGradient(void*, const TVantrelBackgroundArea& area,
                                                      const TVantrelRadialGradientLayer& layer)
{
  Clip(area);
  const TVantrelPosition& r = area.ImageRect;
  FCanvas.FillRectRadialGradient(r.x, r.y, r.width, r.height, area.Radii, layer);
  FCanvas.RestoreTransform();
}

void TVantrelCanvasBackgroundHost::DrawConicGradient(void*, const TVantrelBackgroundArea& area,
                                                     const TVantrelConicGradientLayer& layer)
{
  Clip(area);
  const TVantrelPosition& r = area.ImageRect;
  FCanvas.FillRectConicGradient(r.x, r.y, r.width, r.height, area.Radii, layer);
  FCanvas.RestoreTransform();
}
