/*
 * Turns the attributes of images and media posters into an address, alternative text and style
 * hints, then has the host load, size and animate the picture. Attribute mapping has to run before
 * the style step, because that step loads and animates whatever address the mapping stored. Sizing
 * asks the host first and falls back to the alternative text, measured in the element's font, when
 * the host reports no size. The animation handle and the address it was started for change
 * together, which lets a restyle tell a new picture from the old one.
 */
#include "Vantrel/dom/Vantrel.ElImage.h"

#include "Base/Base.Text.h"
#include "Vantrel/base/Vantrel.Borders.h"
#include "Vantrel/canvas/Vantrel.Background.h"
#include "Vantrel/dom/Vantrel.Container.h"
#include "Vantrel/dom/Vantrel.Document.h"
#include "Vantrel/dom/Vantrel.ElSvg.h"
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
  // Several values share one declaration: "absmiddle" and "center" both come out as vertical-align
  // "middle", while "left" and "right" become floats.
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
  // property keeps the caller's value here; the null result is what stops a hint from being added.
  return nullptr;
}

} // namespace

// ---- Image ----

TVantrelElImage::~TVantrelElImage()
{
  // The host was given this element when the animation started, so it has to be stopped before the
  // element goes.
  StopAnimation();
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
  // The last argument is true only when neither width nor height is a keyword, that is, when the
  // box size does not depend on the picture.
  host->LoadImage(FSrc, std::string(), !s->Width.IsKeyword() && !s->Height.IsKeyword());
  // Comes after the load request, so an image the host can already supply is found at once.
  UpdateAnimation();
}

void TVantrelElImage::StopAnimation()
{
  if (FAnimation)
    if (TVantrelContainer* host = GetContainer())
      host->StopAnimation(FAnimation);
  // Both are cleared even without a host; a leftover address next to a null handle would break the
  // pairing UpdateAnimation compares.
  FAnimation = nullptr;
  FAnimatedSrc.clear();
}

void TVantrelElImage::UpdateAnimation()
{
  if (FSrc.empty()) {
    StopAnimation();
    return;
  }
  // A restyle with an unchanged address leaves the running animation alone instead of starting it
  // over.
  if (FAnimation && FAnimatedSrc == FSrc)
    return;
  // Must precede the new start: FAnimation is about to be overwritten, and the old handle could
  // then no longer be stopped.
  StopAnimation();
  TVantrelContainer* host = GetContainer();
  if (!host)
    return;
  // An image handle wins; the SVG renderer is asked for only when the host finds no image under
  // this address.
  if (TVantrelImageHandle image = host->FindImage(FSrc, std::string()))
    FAnimation = host->StartImageAnimation(this, static_cast<TVantrelAnimatedImage*>(image));
  else if (std::unique_ptr<TVantrelAnimTimeline> timeline = host->GetSvgImageRenderer(FSrc, std::string()))
    FAnimation = host->StartSvgAnimation(this, std::move(timeline));
  // When nothing was started the address stays empty, so the next call tries again.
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
  // One nonzero side is enough to count as a picture; the alternative text is used only when both
  // are 0.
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
  // A set width replaces the text's width, but the height stays that of one line.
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
    // Text wider than max-width is wrapped: if it breaks into 3 lines at a font height of 16 under
    // a maximum of 100, the size is 100 x 48.
    if (mw > 0 && mw < size.width) {
      int32_t lines = 1;
      WrapAltText(*host, FAlt, s->Font, mw, lines);
      size.width = mw;
      size.height = float(lines) * s->FontMetrics.Height;
    }
  }
}

std::string TVantrelElImage::GetDumpName() const
{
  return "img src=\"" + FSrc + "\"";
}

// ---- Video and audio ----

void TVantrelElVideo::MapPresentationalAttributes()
{
  // Runs first because it sets FSrc from "src", which a non-empty poster then replaces.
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
  // out collects finished lines and line the one being filled. With one unit per character and a
  // maximum of 6, "aaa bbb cc" gives "aaa", then "bbb cc", and lines is 2.
  std::string out, line;
  size_t i = 0;
  while (i < text.size()) {
    size_t end = text.find(' ', i);
    if (end == std::string::npos)
      end = text.size();
    const std::string word = text.substr(i, end - i);
    // Steps over the space; after the last word i passes the end of the text, which ends the loop.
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
  // The last line gets no line feed, so the text holds one fewer than lines.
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
  // Null lets CreateTagElement go on to the table elements.
  return nullptr;
}
