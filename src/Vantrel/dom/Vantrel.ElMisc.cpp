/*
 * Gives simple tags their special behaviour: legacy attributes become style hints, while head
 * elements pass style sheets, caption and base address to the document or the host. Most of this
 * happens in the attribute steps, where each ParseAttributes override ends by calling the generic
 * one. Elements that read their own text there need their children in place by then. A summary
 * click flips the open state of its parent details and refreshes the document. The tag factory at
 * the end tries its own tags first, then the replaced elements, then the table elements.
 */
#include "Vantrel/dom/Vantrel.ElMisc.h"

#include "Vantrel/css/Vantrel.CssText.h"
#include "Vantrel/css/Vantrel.Style.h"
#include "Vantrel/dom/Vantrel.Container.h"
#include "Vantrel/dom/Vantrel.Document.h"
#include "Vantrel/dom/Vantrel.ElImage.h"
#include "Vantrel/dom/Vantrel.ElTable.h"

#include "Base/Base.Text.h"

#include <algorithm>
#include <charconv>

TVantrelElComment::TVantrelElComment(TVantrelDocument* document, std::string text)
    : TVantrelElement(document), FText(std::move(text))
{
}

void TVantrelElStyle::ParseAttributes()
{
  std::string text;
  AppendText(text);
  if (Document)
    Document->AddCssText(text, std::string(), GetAttr("media", std::string()));
  TVantrelHtmlTag::ParseAttributes();
}

namespace {

// The declarations of a style text merged into the element's own.
void AddDeclarationText(TVantrelHtmlTag& e, const std::string& text)
{
  e.AddHintDeclarations(text);
}

// A legacy colour attribute as "#rrggbb", empty when absent or empty.
std::string LegacyColorAttr(const TVantrelHtmlTag& e, const char* name)
{
  if (!e.HasAttr(name))
    return {};
  return LegacyHexColor(e.GetAttr(name, ""));
}

bool InsideSvg(const TVantrelElement* e)
{
  // The search starts at the parent, so an svg element is not inside itself.
  for (const TVantrelElement* p = e->GetParent(); p; p = p->GetParent())
    if (p->GetTagName() == "svg")
      return true;
  return false;
}

// A whole decimal number, optionally signed, through from_chars.
bool ParseSignedInt(std::string_view text, int32_t& value)
{
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
    text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
    text.remove_suffix(1);
  // from_chars accepts a minus but no plus.
  if (!text.empty() && text.front() == '+')
    text.remove_prefix(1);
  if (text.empty())
    return false;
  // The whole text must be used up: "12px" fails, yet value has already been set to 12, so callers
  // must go by the result and not by value.
  auto r = std::from_chars(text.data(), text.data() + text.size(), value);
  return r.ec == std::errc() && r.ptr == text.data() + text.size();
}

} // namespace

void TVantrelElBody::MapPresentationalAttributes()
{
  const std::string bg = LegacyColorAttr(*this, "bgcolor");
  if (!bg.empty())
    AddDeclarationText(*this, "background-color: " + bg);
  const std::string text = LegacyColorAttr(*this, "text");
  if (!text.empty())
    AddDeclarationText(*this, "color: " + text);
}

void TVantrelElBody::StyleComputed()
{
  // The body keeps its own overflow only if its parent has a nonzero one. This reads the parent's
  // computed style, which therefore has to be ready first.
  if (GetCss()->Overflow != 0 && Parent && Parent->GetCss()->Overflow == 0)
    MutableCss()->Overflow = 0;
}

void TVantrelElDiv::MapPresentationalAttributes()
{
  if (HasAttr("align"))
    MapAlignAttribute(GetAttr("align", ""));
}

const char* TVantrelElFont::SizeKeyword(const std::string& value)
{
  // 3 is both the default and the base of relative sizes: "+2" gives 5, "x-large"; "-1" gives 2,
  // "small"; text that is no number stays "medium".
  int32_t n = 3;
  const bool signedValue = !value.empty() && (value[0] == '+' || value[0] == '-');
  int32_t v = 0;
  if (signedValue)
    n = 3 + (ParseSignedInt(value, v) ? v : 0);
  else if (ParseSignedInt(value, v))
    n = v;
  // Sizes below the range end here and those above 5 in the default case, so large steps either
  // way are clamped.
  if (n <= 1)
    return "x-small";
  switch (n) {
  case 2:
    return "small";
  case 3:
    return "medium";
  case 4:
    return "large";
  case 5:
    return "x-large";
  default:
    return "xx-large";
  }
}

void TVantrelElFont::MapPresentationalAttributes()
{
  const std::string color = LegacyColorAttr(*this, "color");
  if (!color.empty())
    AddDeclarationText(*this, "color: " + color);
  if (HasAttr("face"))
    AddDeclarationText(*this, "font-family: " + GetAttr("face", ""));
  if (HasAttr("size"))
    AddDeclarationText(*this, std::string("font-size: ") + SizeKeyword(GetAttr("size", "")));
}

void TVantrelElHr::MapPresentationalAttributes()
{
  const std::string color = LegacyColorAttr(*this, "color");
  const bool noshade = HasAttr("noshade");
  // A colour implies a solid border too, as noshade does.
  if (noshade || !color.empty())
    AddDeclarationText(*this, "border-style: solid");
  if (!color.empty())
    AddDeclarationText(*this, "border-color: " + color + "; background-color: " + color);
  if (HasAttr("size")) {
    int32_t n = -1;
    // Resets what a failed parse may have left behind: "12px" would otherwise count as 12.
    if (!ParseSignedInt(GetAttr("size", ""), n))
      n = -1;
    if (n > 0) {
      char buf[16];
      // A size of 10 gives a height of 8px; 1 and 2 both give 0px, the maximum keeping 1 from
      // going negative. The buffer is not terminated, so the string is built from the end pointer.
      auto r = std::to_chars(buf, buf + sizeof buf, std::max(0, n - 2));
      AddDeclarationText(*this, "height: " + std::string(buf, r.ptr) + "px");
      // With the height at 0px for both, dropping the bottom border is what sets size 1 apart from
      // size 2.
      if (n == 1 && (noshade || !color.empty()))
        AddDeclarationText(*this, "border-bottom-width: 0");
    }
  }
  if (HasAttr("width"))
    MapToDimension(sidWidth, GetAttr("width", ""));
}

void TVantrelElList::MapPresentationalAttributes()
{
  if (HasAttr("type")) {
    const std::string type = GetAttr("type", "");
    const char* style = nullptr;
    // Case matters for ordered lists, where "a" and "A" are different styles; the names used by
    // other lists are matched in any case.
    if (GetTagName() == "ol") {
      style = type == "1"   ? "decimal"
              : type == "a" ? "lower-alpha"
              : type == "A" ? "upper-alpha"
              : type == "i" ? "lower-roman"
              : type == "I" ? "upper-roman"
                            : nullptr;
    } else {
      const std::string low = LowerAscii(type);
      style = low == "disc" ? "disc" : low == "circle" ? "circle" : low == "square" ? "square" : nullptr;
    }
    // Unknown types add no declaration, so the style from elsewhere stands.
    if (style)
      AddDeclarationText(*this, std::string("list-style-type: ") + style);
  }
  if (HasAttr("align"))
    MapAlignAttribute(GetAttr("align", ""));
}

void TVantrelElLink::ParseAttributes()
{
  TVantrelContainer* host = GetContainer();
  const std::string href = GetAttr("href", "");
  bool handled = false;
  // rel has to be exactly "stylesheet" apart from case; a list such as "alternate stylesheet" goes
  // to the host's OnLink instead.
  if (host && SameTextAscii(GetAttr("rel", ""), "stylesheet") && !href.empty()) {
    std::string text, baseUrl;
    host->ImportCss(text, href, baseUrl);
    if (!text.empty() && Document)
      Document->AddCssText(text, baseUrl, GetAttr("media", ""));
    // An import that brings no text counts as not handled, so the host still hears of the link.
    handled = !text.empty();
  }
  if (!handled && host)
    host->OnLink(Document, this);
  TVantrelHtmlTag::ParseAttributes();
}

void TVantrelElTitle::ParseAttributes()
{
  // A title inside an svg labels the drawing and must not replace the document's caption.
  if (TVantrelContainer* host = GetContainer(); host && !InsideSvg(this)) {
    std::string text;
    AppendText(text);
    host->SetCaption(text);
  }
  TVantrelHtmlTag::ParseAttributes();
}

void TVantrelElBase::ParseAttributes()
{
  const std::string href = GetAttr("href", "");
  // An empty href leaves the host's base address as it is.
  if (TVantrelContainer* host = GetContainer(); host && !href.empty())
    host->SetBaseUrl(href);
  TVantrelHtmlTag::ParseAttributes();
}

bool TVantrelElScript::AppendChild(TVantrelElement* child)
{
  // Only the child's text is kept; the child is not linked into the tree here, so script text does
  // not become content. The result is true even for null.
  if (child)
    child->AppendText(FText);
  return true;
}

void TVantrelElDetails::ParseAttributes()
{
  // The attribute decides at each parse, which is why Toggle has to keep it in step.
  Open = HasAttr("open");
  TVantrelHtmlTag::ParseAttributes();
}

bool TVantrelElDetails::HidesChild(const TVantrelElement* child) const
{
  if (Open || !child)
    return false;
  // Everything but a summary is hidden while closed, text directly inside the element included.
  return child->GetTagName() != "summary";
}

void TVantrelElDetails::Toggle()
{
  // The attribute is changed along with the flag; otherwise the next ParseAttributes would undo
  // the toggle. The refresh comes last so that it works from the new state.
  Open = !Open;
  if (Open)
    SetAttr("open", "");
  else
    RemoveAttr("open");
  if (Document)
    Document->Refresh();
}

bool TVantrelElSummary::OnClick()
{
  // Only a direct parent counts. A summary elsewhere acts like an ordinary element, while a toggle
  // ends the click here.
  if (auto* details = dynamic_cast<TVantrelElDetails*>(Parent)) {
    details->Toggle();
    return true;
  }
  return TVantrelHtmlTag::OnClick();
}

TVantrelHtmlTag* CreateTagElement(const std::string& tag, TVantrelDocument* document)
{
  if (tag == "br")
    return new TVantrelElBreak(document);
  if (tag == "body")
    return new TVantrelElBody(document);
  if (tag == "div" || tag == "p")
    return new TVantrelElDiv(document);
  if (tag == "font")
    return new TVantrelElFont(document);
  if (tag == "hr")
    return new TVantrelElHr(document);
  if (tag == "ol" || tag == "ul")
    return new TVantrelElList(document);
  if (tag == "link")
    return new TVantrelElLink(document);
  if (tag == "title")
    return new TVantrelElTitle(document);
  if (tag == "base")
    return new TVantrelElBase(document);
  if (tag == "script")
    return new TVantrelElScript(document);
  if (tag == "details")
    return new TVantrelElDetails(document);
  if (tag == "summary")
    return new TVantrelElSummary(document);
  if (tag == "style")
    return new TVantrelElStyle(document);
  // Null from here means the tag is not a replaced element, and the table factory has the last
  // word.
  if (TVantrelHtmlTag* replaced = CreateReplacedElement(tag, document))
    return replaced;
  return CreateTableElement(tag, document);
}
