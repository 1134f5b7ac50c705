#include "Vantrel/dom/Vantrel.ElSvg.h"

#include "Base/Base.Text.h"
#include "Base/Base.Utf8.h"
#include "Vantrel/dom/Vantrel.Container.h"
#include "Vantrel/dom/Vantrel.NativeContainer.h"
#include "Vantrel/image/Vantrel.AnimatedImage.h"
#include "Vantrel/svg/Vantrel.SvgRenderer.Canvas.h"

#include <cmath>
#include <string_view>

namespace {

constexpr const char* SvgNamespace = "http://www.w3.org/2000/svg";
constexpr const char* XLinkNamespace = "http://www.w3.org/1999/xlink";

bool IsNameStartChar(uint32_t c)
{
  return c == ':' || (c >= 'A' && c <= 'Z') || c == '_' || (c >= 'a' && c <= 'z') || (c >= 0xC0 && c <= 0xD6) ||
         (c >= 0xD8 && c <= 0xF6) || (c >= 0xF8 && c <= 0x2FF) || (c >= 0x370 && c <= 0x37D) ||
         (c >= 0x37F && c <= 0x1FFF) || (c >= 0x200C && c <= 0x200D) || (c >= 0x2070 && c <= 0x218F) ||
         (c >= 0x2C00 && c <= 0x2FEF) || (c >= 0x3001 && c <= 0xD7FF) || (c >= 0xF900 && c <= 0xFDCF) ||
         (c >= 0xFDF0 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0xEFFFF);
}

bool IsNameChar(uint32_t c)
{
  return IsNameStartChar(c) || c == '-' || c == '.' || (c >= '0' && c <= '9') || c == 0xB7 ||
         (c >= 0x300 && c <= 0x36F) || (c >= 0x203F && c <= 0x2040);
}

// A name without a colon that XML takes.
bool IsNcName(std::string_view name)
{
  if (name.empty())
    return false;
  for (size_t i = 0; i < name.size();) {
    uint32_t cp = 0;
    size_t len = 1;
    if (!Utf8DecodeAt(name, i, cp, len) || cp == ':' || !(i == 0 ? IsNameStartChar(cp) : IsNameChar(cp)))
      return false;
    i += len;
  }
  return true;
}

bool IsXmlChar(uint32_t c)
{
  return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
         (c >= 0x10000 && c <= 0x10FFFF);
}

// Text with the characters XML cannot hold left out, escaped.
std::string XmlText(std::string_view text)
{
  std::string kept;
  kept.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    uint32_t cp = 0;
    size_t len = 1;
    if (Utf8DecodeAt(text, i, cp, len) && IsXmlChar(cp))
      kept.append(text.substr(i, len));
    i += len;
  }
  return HtmlEscape(kept);
}

// How an attribute name is written: 0 left out, 1 as it stands, 2 as it
// stands and it needs the XLink namespace declared. The HTML parser knows
// no prefixes but xml:, xlink: and xmlns; the writer declares the ones it
// writes, so author declarations of prefixes are left out.
int AttributeNameUse(const std::string& name, const std::string& value)
{
  const size_t colon = name.find(':');
  if (colon == std::string::npos) {
    if (!IsNcName(name))
      return 0;
    // The reserved namespace names may not be bound as the default.
    if (name == "xmlns" &&
        (value == "http://www.w3.org/XML/1998/namespace" || value == "http://www.w3.org/2000/xmlns/"))
      return 0;
    return 1;
  }
  const std::string_view prefix(name.data(), colon), local(name.data() + colon + 1, name.size() - colon - 1);
  if (!IsNcName(local))
    return 0;
  if (prefix == "xml")
    return 1;
  if (prefix == "xlink")
    return 2;
  return 0;
}

bool IsElementNameOk(const std::string& name)
{
  return IsNcName(name);
}

// Whether the subtree writes an xlink: attribute.
bool UsesXLink(const TVantrelElement& e)
{
  if (auto* h = dynamic_cast<const TVantrelHtmlTag*>(&e)) {
    if (!IsElementNameOk(h->GetTagName()))
      return false;
    for (const auto& [name, value] : h->Attributes())
      if (AttributeNameUse(name, value) == 2)
        return true;
  }
  for (const TVantrelElement* c : e.GetChildren())
    if (UsesXLink(*c))
      return true;
  return false;
}

void WriteAttribute(std::string& out, const std::string& name, const std::string& value)
{
  out += ' ';
  out += name;
  out += "=\"";
  out += XmlText(value);
  out += '"';
}

void WriteElement(std::string& out, const TVantrelElement& e, bool root, bool xlink)
{
  const auto* h = dynamic_cast<const TVantrelHtmlTag*>(&e);
  if (!h) {
    if (!e.IsComment())
      out += XmlText(e.GetRenderedText());
    return;
  }
  const std::string tag = h->GetTagName();
  if (tag.empty() || !IsElementNameOk(tag))
    return;
  out += '<';
  out += tag;
  const auto& attributes = h->Attributes();
  if (root && !attributes.count("xmlns"))
    WriteAttribute(out, "xmlns", SvgNamespace);
  if (root && xlink)
    WriteAttribute(out, "xmlns:xlink", XLinkNamespace);
  for (const auto& [name, value] : attributes)
    if (AttributeNameUse(name, value) != 0)
      WriteAttribute(out, name, ResolveVarsInText(value, h));
  static const struct {
    int32_t Id;
    const char* Name;
  } presentation[] = {{sidFill, "fill"},
                      {sidStroke, "stroke"},
                      {sidStrokeWidth, "stroke-width"},
                      {sidFillOpacity, "fill-opacity"},
                      {sidStrokeOpacity, "stroke-opacity"},
                      {sidFillRule, "fill-rule"}};
  for (const auto& p : presentation) {
    if (attributes.count(p.Name))
      continue;
    const TVantrelPropertyValue& v = h->DeclaredStyle().GetProperty(p.Id);
    if (v.Kind == vkString)
      WriteAttribute(out, p.Name, ResolveVarsInText(v.Text, h));
  }
  if (e.GetChildren().empty()) {
    out += "/>";
    return;
  }
  out += '>';
  for (const TVantrelElement* c : e.GetChildren())
    WriteElement(out, *c, false, xlink);
  out += "</";
  out += tag;
  out += '>';
}

} // namespace

std::string SerializeSvgSubtree(const TVantrelElement& root)
{
  std::string out;
  WriteElement(out, root, true, UsesXLink(root));
  return out;
}

// ---- The element ----

TVantrelElSvg::TVantrelElSvg(TVantrelDocument* document) : TVantrelHtmlTag(document) {}

TVantrelElSvg::~TVantrelElSvg()
{
  Unload();
}

void TVantrelElSvg::Unload() const
{
  if (FAnimation)
    if (TVantrelContainer* host = GetContainer())
      host->StopAnimation(FAnimation);
  FAnimation = nullptr;
  FRenderer.reset();
  FWidth = FHeight = 0;
  FCanvas = nullptr;
}

void TVantrelElSvg::Load() const
{
  auto* host = dynamic_cast<TVantrelNativeContainer*>(GetContainer());
  if (FLoaded && (!FRenderer || (host && host->Canvas == FCanvas)))
    return;
  Unload();
  FLoaded = true;
  if (!host || !host->Canvas)
    return;
  const std::string text = SerializeSvgSubtree(*this);
  if (text.empty())
    return;
  auto renderer = std::make_unique<TVantrelSvgCanvasRenderer>(*host->Canvas);
  renderer->DarkTheme = host->PrefersDark(); // its "prefers-color-scheme" rules follow the page's
  float w = 0, h = 0;
  if (!renderer->LoadFromText(text, w, h))
    return;
  FRenderer = std::move(renderer);
  FCanvas = host->Canvas;
  FWidth = w;
  FHeight = h;
  if (FRenderer->HasAnimations())
    if (std::unique_ptr<TVantrelSvgAnimTimeline> timeline = FRenderer->CreateTimeline())
      FAnimation = host->StartSvgAnimation(const_cast<TVantrelElSvg*>(this), MakeCursorTimeline(std::move(timeline)));
}

void TVantrelElSvg::GetContentSize(TVantrelSizeF& size, float) const
{
  Load();
  size = TVantrelSizeF::Create(FWidth, FHeight);
}
