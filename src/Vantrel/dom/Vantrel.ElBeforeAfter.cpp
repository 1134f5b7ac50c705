#include "Vantrel/dom/Vantrel.ElBeforeAfter.h"

#include "Base/Base.Text.h"
#include "Base/Base.Utf8.h"
#include "Vantrel/css/Vantrel.CssText.h"
#include "Vantrel/css/Vantrel.CssTokenizer.h"
#include "Vantrel/css/Vantrel.CssVariables.h"
#include "Vantrel/css/Vantrel.Style.h"
#include "Vantrel/dom/Vantrel.Document.h"
#include "Vantrel/dom/Vantrel.ElImage.h"
#include "Vantrel/dom/Vantrel.ElText.h"

namespace {

bool IsContentSpace(char c)
{
  return CssWhitespaceChars.find(c) != std::string_view::npos;
}

// What the children show, to tell a content change that matters from one
// that gives the same children: the words and spaces, and each image's
// address between two 0x01 bytes.
std::string Signature(const TVantrelChildElements& children)
{
  std::string s;
  for (const TVantrelElement* c : children) {
    if (c->IsText()) {
      s += static_cast<const TVantrelElText*>(c)->Text();
    } else {
      s += '\x01';
      s += c->GetAttr("src", std::string());
      s += '\x01';
    }
  }
  return s;
}

// The closing parenthesis of a function's arguments, quoted runs skipped;
// npos when the value ends first.
size_t FindArgumentsEnd(std::string_view value, size_t from)
{
  for (size_t i = from; i < value.size(); ++i) {
    const char c = value[i];
    if (c == ')')
      return i;
    if (c == '"' || c == '\'') {
      const size_t close = value.find(c, i + 1);
      if (close == std::string_view::npos)
        return std::string_view::npos;
      i = close;
    }
  }
  return std::string_view::npos;
}

} // namespace

std::string ReadContentString(std::string_view value, size_t& pos, char quote)
{
  std::string out;
  while (pos < value.size()) {
    const char c = value[pos];
    if (c == quote) {
      ++pos;
      break;
    }
    if (c != '\\') {
      out += c;
      ++pos;
      continue;
    }
    ++pos;
    if (pos >= value.size())
      break;
    const char d = value[pos];
    if (HexDigitValue(d) >= 0) {
      uint32_t cp = 0;
      for (int32_t n = 0; n < 6 && pos < value.size() && HexDigitValue(value[pos]) >= 0; ++n, ++pos)
        cp = cp * 16 + uint32_t(HexDigitValue(value[pos]));
      if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        cp = 0xFFFD;
      AppendUtf8(out, cp);
      if (pos + 1 < value.size() && value[pos] == '\r' && value[pos + 1] == '\n')
        pos += 2;
      else if (pos < value.size() && IsContentSpace(value[pos]))
        ++pos;
    } else if (d == '\n' || d == '\f') {
      ++pos;
    } else if (d == '\r') {
      ++pos;
      if (pos < value.size() && value[pos] == '\n')
        ++pos;
    } else {
      out += d; // the bytes of a longer character follow as they are
      ++pos;
    }
  }
  return out;
}

TVantrelElBeforeAfterBase::TVantrelElBeforeAfterBase(TVantrelDocument* document, bool before)
    : TVantrelHtmlTag(document)
{
  SetTagName(StringIdName(before ? sidTagBefore : sidTagAfter));
}

TVantrelElBeforeAfterBase::~TVantrelElBeforeAfterBase()
{
  // The tree links go first, then the children they named.
  Children.clear();
  FGenerated.clear();
  FRetired.clear();
}

void TVantrelElBeforeAfterBase::FreeRetiredChildren()
{
  FRetired.clear();
}

void TVantrelElBeforeAfterBase::ClearRenders()
{
  TVantrelHtmlTag::ClearRenders();
  for (TVantrelElement* c : Children)
    c->ClearRenders();
}

void TVantrelElBeforeAfterBase::ClearChildren()
{
  TVantrelChildElements kids;
  kids.swap(Children);
  ChildrenChanged();
  for (TVantrelElement* c : kids) {
    if (Document)
      Document->ForgetElement(c);
    c->SetParent(nullptr);
  }
  for (std::unique_ptr<TVantrelElement>& c : FGenerated)
    FRetired.push_back(std::move(c));
  FGenerated.clear();
  FContent.clear();
  if (Document && !kids.empty())
    Document->InvalidateRenderTree();
}

void TVantrelElBeforeAfterBase::AddStyle(const TVantrelStyle& style)
{
  TVantrelHtmlTag::AddStyle(style);
  // A refresh merges the rules again from an empty style: what lies
  // between them is no content of its own.
  if (!Restyling())
    Regenerate();
}

void TVantrelElBeforeAfterBase::StylesReplayed()
{
  Regenerate();
}

std::string TVantrelElBeforeAfterBase::ReadContentValue() const
{
  const TVantrelPropertyValue& v = DeclaredStyle().GetProperty(sidContent);
  if (v.Kind == vkString)
    return v.Text;
  if (v.Kind == vkTokens && v.Tokens) {
    std::string text = ResolveVarsInText(TokensToText(*v.Tokens, 0, -1, true), this);
    return TrimChars(text, CssWhitespaceChars);
  }
  return {};
}

void TVantrelElBeforeAfterBase::Regenerate()
{
  const std::string content = ReadContentValue();
  // attr() is read again every time: the attribute may have changed.
  if (!Children.empty() && content == FContent && AsciiLowerCase(content).find("attr") == std::string::npos)
    return;
  const std::string oldSignature = Signature(Children);
  TVantrelChildElements old;
  old.swap(Children);
  ChildrenChanged();
  TOwnedElements oldOwned;
  oldOwned.swap(FGenerated);
  if (!ListContains(content, "none;normal;open-quote;close-quote;no-open-quote;no-close-quote"))
    Generate(content);
  // A rule without content never gets here while children exist: the
  // merged content is then the one they were made from. So content that
  // gives nothing now (an empty string, a missing attribute, a keyword)
  // replaces what an earlier value made, as in browsers.
  FContent = content;
  if (!Children.empty() && !old.empty() && Signature(Children) == oldSignature) {
    // The same words and images: keep the old objects, and their boxes;
    // the new ones go when oldOwned does.
    Children.swap(old);
    ChildrenChanged();
    FGenerated.swap(oldOwned);
    return;
  }
  for (TVantrelElement* c : old)
    if (Document)
      Document->ForgetElement(c);
  for (std::unique_ptr<TVantrelElement>& c : oldOwned)
    FRetired.push_back(std::move(c));
  // New children need boxes: a box tree that shows this element (or the
  // children it replaces) is built again.
  if (Document && (!old.empty() || (!Children.empty() && !Renders.empty())))
    Document->InvalidateRenderTree();
}

void TVantrelElBeforeAfterBase::Generate(std::string_view content)
{
  std::string pending;
  size_t i = 0;
  while (i < content.size()) {
    const char c = content[i];
    if (c == '"' || c == '\'') {
      pending.clear();
      ++i;
      AddText(ReadContentString(content, i, c));
    } else if (c == '(') {
      const std::string name = AsciiLowerCase(TrimChars(pending, CssWhitespaceChars));
      const size_t close = FindArgumentsEnd(content, i + 1);
      const size_t end = close == std::string_view::npos ? content.size() : close;
      ApplyFunction(name, content.substr(i + 1, end - i - 1));
      i = close == std::string_view::npos ? content.size() : close + 1;
      pending.clear();
    } else {
      pending += c;
      ++i;
    }
  }
}

void TVantrelElBeforeAfterBase::ApplyFunction(const std::string& name, std::string_view arguments)
{
  switch (ListIndexOf(name, "attr;counter;counters;url", -1)) {
  case 0: {
    if (!Parent)
      return;
    const std::string attr = AsciiLowerCase(TrimChars(arguments, CssWhitespaceChars));
    AddText(Parent->GetAttr(attr, std::string()));
    return;
  }
  case 1:
  case 2: {
    std::vector<std::string> list;
    SplitQuoted(arguments, list, ",", "", "\"'");
    for (std::string& a : list)
      a = TrimChars(a, CssWhitespaceChars);
    if (list.empty())
      return;
    if (name == "counter")
      AddText(GetCounterValue(list[0], list.size() > 1 ? std::string_view(list[1]) : std::string_view()));
    else
      AddText(GetCountersValue(list));
    return;
  }
  case 3: {
    std::string address = TrimChars(arguments, CssWhitespaceChars);
    if (!address.empty() && (address.front() == '"' || address.front() == '\''))
      address.erase(0, 1);
    if (!address.empty() && (address.back() == '"' || address.back() == '\''))
      address.pop_back();
    if (!address.empty())
      AddImage(address);
    return;
  }
  default:
    return;
  }
}

void TVantrelElBeforeAfterBase::AddText(std::string_view text)
{
  size_t i = 0;
  while (i < text.size()) {
    if (IsContentSpace(text[i])) {
      Adopt(std::make_unique<TVantrelElSpace>(Document, std::string(1, text[i])));
      ++i;
      continue;
    }
    size_t j = i;
    while (j < text.size() && !IsContentSpace(text[j]))
      ++j;
    Adopt(std::make_unique<TVantrelElText>(Document, std::string(text.substr(i, j - i))));
    i = j;
  }
}

void TVantrelElBeforeAfterBase::AddImage(const std::string& address)
{
  // The address goes to the host as written: what may load is the host's
  // decision, as for every image of the page.
  auto owned = std::make_unique<TVantrelElImage>(Document);
  TVantrelElImage* image = owned.get();
  image->SetTagName("img");
  image->SetAttr("src", address);
  image->SetAttr("style", "display:inline-block");
  Adopt(std::move(owned));
  image->ParseAttributes();
}

void TVantrelElBeforeAfterBase::Adopt(std::unique_ptr<TVantrelElement> child)
{
  AppendChild(child.get());
  FGenerated.push_back(std::move(child));
}

TVantrelElement* CreatePseudoElement(TVantrelDocument* document, bool after)
{
  TVantrelElement* e = after ? static_cast<TVantrelElement*>(new TVantrelElAfter(document))
                             : static_cast<TVantrelElement*>(new TVantrelElBefore(document));
  return document ? document->RegisterElement(e) : e;
}

void RegisterPseudoElementFactory()
{
  if (!TVantrelElement::HasPseudoFactory())
    TVantrelElement::SetPseudoFactory(&CreatePseudoElement);
}
