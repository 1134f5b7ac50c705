#include "Vantrel/dom/Vantrel.ElImage.h"

#include "Base/Base.Text.h"
#include "Vantrel/base/Vantrel.Borders.h"
#include "Vantrel/canvas/Vantrel.Background.h"
#include "Vantrel/dom/Vantrel.Container.h"
#include "Vantrel/dom/Vantrel.Document.h"
#include "Vantrel/dom/Vantrel.ElSvg.h"
#include "Vantrel/layout/Vantrel.RenderImage.h"
#include "Vantrel/image/Vantrel.AnimatedImage.h"

#include <cmath>

namespace {

// The declaration of an image's "align" value, empty for values it ignores.
const char* AlignDeclaration(const std::string& value, int32_t& property)
{
  struct TEntry {
    const char* Value;
    int32_t Property;
    const char* Declaration;
  };
  static const TEntry table[] = {
      {"left", sidFloat, "left"},
      {"right", sidFloat, "right"},
      {"top", sidVerticalAlign, "top"},
      {"texttop", sidVerticalAlign, "text-top"},
      {"middle", sidVerticalAlign, "middle"},
      {"absmiddle", sidVerticalAlign, "middle"},
      {"center", sidVerticalAlign, "middle"},
      {"bottom", sidVerticalAlign, "bottom"},
      {"absbottom", sidVerticalAlign, "bottom"},
      {"baseline", sidVerticalAlign, "baseline"},
  };
  for (const TEntry& e : table)
    if (SameTextAscii(value, e.Value)) {
      property = e.Property;
      return e.Declaration;
    }
  return nullptr;
}

// The rectangle of the box's content at the drawing offset, on whole
// pixels; false when there is nothing to draw in it.
bool ContentRect(const TVantrelRenderItem* box, float x, float y, const TVantrelPosition* clip, TVantrelPosition& r)
{
  if (!box)
    return false;
  r = TVantrelPosition::Create(std::round(box->Pos.x + x), std::round(box->Pos.y + y), std::round(box->Pos.width),
                               std::round(box->Pos.height));
  if (r.width <= 0 || r.height <= 0)
    return false;
  return !clip || r.Intersects(*clip);
}

} // namespace

// ---- Image ----

TVantrelElImage::~TVantrelElImage()
{
  StopAnimation();
}

std::unique_ptr<TVantrelRenderItem> TVantrelElImage::CreateRenderItem(TVantrelRenderItem* parent)
{
  if (GetCss()->Display == cdNone)
    return nullptr;
  return MakeImageBox(this, parent);
}

void TVantrelElImage::MapPresentationalAttributes()
{
  FSrc = GetAttr("src", "");
  FAlt = GetAttr("alt", "");
  if (HasAttr("width"))
    MapToDimension(sidWidth, GetAttr("width", ""));
  if (HasAttr("height"))
    MapToDimension(sidHeight, GetAttr("height", ""));
  if (HasAttr("hspace")) {
    const std::string v = GetAttr("hspace", "");
    MapToPixelLength(sidMarginLeft, v);
    MapToPixelLength(sidMarginRight, v);
  }
  if (HasAttr("vspace")) {
    const std::string v = GetAttr("vspace", "");
    MapToPixelLength(sidMarginTop, v);
    MapToPixelLength(sidMarginBottom, v);
  }
  if (HasAttr("align")) {
    int32_t property = 0;
    if (const char* declaration = AlignDeclaration(GetAttr("align", ""), property))
      AddHintText(property, declaration);
  }
}

void TVantrelElImage::StyleComputed()
{
  TVantrelContainer* host = GetContainer();
  if (FSrc.empty()) {
    StopAnimation();
    return;
  }
  if (!host)
    return;
  const TVantrelCssProperties* s = GetCss();
  host->LoadImage(FSrc, std::string(), !s->Width.IsKeyword() && !s->Height.IsKeyword());
  UpdateAnimation();
}

void TVantrelElImage::StopAnimation()
{
  if (FAnimation)
    if (TVantrelContainer* host = GetContainer())
      host->StopAnimation(FAnimation);
  FAnimation = nullptr;
  FAnimatedSrc.clear();
}

void TVantrelElImage::UpdateAnimation()
{
  if (FSrc.empty()) {
    StopAnimation();
    return;
  }
  if (FAnimation && FAnimatedSrc == FSrc)
    return;
  StopAnimation();
  TVantrelContainer* host = GetContainer();
  if (!host)
    return;
  if (TVantrelImageHandle image = host->FindImage(FSrc, std::string()))
    FAnimation = host->StartImageAnimation(this, static_cast<TVantrelAnimatedImage*>(image));
  else if (std::unique_ptr<TVantrelAnimTimeline> timeline = host->GetSvgImageRenderer(FSrc, std::string()))
    FAnimation = host->StartSvgAnimation(this, std::move(timeline));
  if (FAnimation)
    FAnimatedSrc = FSrc;
}

void TVantrelElImage::GetContentSize(TVantrelSizeF& size, float availableWidth) const
{
  size = TVantrelSizeF{};
  TVantrelContainer* host = GetContainer();
  if (!host)
    return;
  host->GetImageSize(FSrc, std::string(), size);
  if (size.width != 0 || size.height != 0)
    return;
  const TVantrelCssProperties* s = GetCss();
  if (FAlt.empty() || !s->Font)
    return;
  size.width = host->GetTextWidth(FAlt, s->Font);
  size.height = s->FontMetrics.Height;
  if (!Document)
    return;
  const bool wAuto = s->Width.IsKeyword(), hAuto = s->Height.IsKeyword();
  if (!wAuto && hAuto) {
    const float w = Document->ToPixels(s->Width, s->FontMetrics, availableWidth);
    if (w > 0)
      size.width = w;
  } else if (!hAuto && wAuto && !s->Height.HasPercent()) {
    const float h = Document->ToPixels(s->Height, s->FontMetrics, 0);
    if (h > 0)
      size.height = h;
  } else if (wAuto && hAuto && !s->MaxWidth.IsKeyword()) {
    const float mw = Document->ToPixels(s->MaxWidth, s->FontMetrics, availableWidth);
    if (mw > 0 && mw < size.width) {
      int32_t lines = 1;
      WrapAltText(*host, FAlt, s->Font, mw, lines);
      size.width = mw;
      size.height = float(lines) * s->FontMetrics.Height;
    }
  }
}

void TVantrelElImage::Draw(void* context, float x, float y, const TVantrelPosition* clip, TVantrelRenderItem* box)
{
  TVantrelHtmlTag::Draw(context, x, y, clip, box);
  TVantrelPosition r;
  TVantrelContainer* host = GetContainer();
  if (!host || !ContentRect(box, x, y, clip, r))
    return;
  TVantrelSizeF size;
  host->GetImageSize(FSrc, std::string(), size);
  const TVantrelCssProperties* s = GetCss();
  if (size.width <= 0 && size.height <= 0) {
    if (FAlt.empty() || !s->Font)
      return;
    host->SetClip(r, TVantrelBorderRadii{});
    int32_t lines = 1;
    const std::string text = WrapAltText(*host, FAlt, s->Font, box->Pos.width + 1, lines);
    TVantrelPosition line = r;
    line.height = s->FontMetrics.Height;
    for (size_t start = 0; start <= text.size();) {
      size_t end = text.find('\n', start);
      if (end == std::string::npos)
        end = text.size();
      host->DrawText(context, text.substr(start, end - start), s->Font, s->Color, line);
      line.y += s->FontMetrics.Height;
      start = end + 1;
    }
    host->DelClip();
    return;
  }
  TVantrelBackgroundArea area;
  TVantrelBackgroundArea::Init(area);
  area.BorderBox = TVantrelPosition::Create(
      r.x - box->Padding().left - box->Borders().left, r.y - box->Padding().top - box->Borders().top,
      r.width + box->Padding().left + box->Padding().right + box->Borders().left + box->Borders().right,
      r.height + box->Padding().top + box->Padding().bottom + box->Borders().top + box->Borders().bottom);
  area.ClipBox = area.BorderBox;
  area.ImageRect = r;
  area.Repeat = 3; // no-repeat
  // An SVG picture draws its currentColor in the element's colour.
  area.Color = s->Color;
  area.HasColor = true;
  ResolveBorderRadii(s->BorderRadii, area.Radii, area.BorderBox.width, area.BorderBox.height);
  TVantrelImageHandle image = nullptr;
  double time = 0;
  if (auto* frames = dynamic_cast<TVantrelAnimationCursor*>(FAnimation))
    image = frames->CurrentImage();
  else if (auto* timed = dynamic_cast<TVantrelTimedAnimationCursor*>(FAnimation))
    time = timed->ElapsedSeconds();
  host->DrawBackgroundImage(context, area, FSrc, std::string(), image, time);
}

std::string TVantrelElImage::GetDumpName() const
{
  return "img src=\"" + FSrc + "\"";
}

// ---- Video and audio ----

void TVantrelElVideo::MapPresentationalAttributes()
{
  TVantrelElImage::MapPresentationalAttributes();
  // Nothing here plays the media: a poster always stands in for it.
  const std::string poster = GetAttr("poster", "");
  if (!poster.empty())
    FSrc = poster;
}

std::string TVantrelElVideo::GetDumpName() const
{
  return TVantrelElImage::GetDumpName() + " poster=\"" + FSrc + "\"";
}

// ---- Helpers ----

std::string WrapAltText(TVantrelContainer& host, const std::string& text, uint64_t font, float maxWidth, int32_t& lines)
{
  lines = 1;
  if (host.GetTextWidth(text, font) <= maxWidth)
    return text;
  std::string out, line;
  size_t i = 0;
  while (i < text.size()) {
    size_t end = text.find(' ', i);
    if (end == std::string::npos)
      end = text.size();
    const std::string word = text.substr(i, end - i);
    i = end + 1;
    if (word.empty())
      continue;
    if (line.empty()) {
      line = word;
      continue;
    }
    const std::string longer = line + ' ' + word;
    if (host.GetTextWidth(longer, font) <= maxWidth) {
      line = longer;
    } else {
      out += line + '\n';
      ++lines;
      line = word;
    }
  }
  return out + line;
}

TVantrelHtmlTag* CreateReplacedElement(const std::string& tag, TVantrelDocument* document)
{
  if (tag == "img")
    return new TVantrelElImage(document);
  if (tag == "video" || tag == "audio")
    return new TVantrelElVideo(document);
  if (tag == "svg")
    return new TVantrelElSvg(document);
  return nullptr;
}
