/*
 * Holds what element nodes have in common: copy-on-write style, rarely needed side data, CSS
 * counters, generated children and tests on the computed display. Both ways of changing the style
 * notify the document, when there is one. Used selectors, counters and rendered text live in one
 * side record that is made on first use and dropped once a clearing call leaves it empty.
 * Incrementing a counter and reading its single value go through the same scope search, while the
 * joined form climbs the tree itself and collects one value per level. Generated children come
 * from a factory registered for the whole process, and until it is set none are made.
 */
#include "Vantrel/dom/Vantrel.Element.h"

#include "Vantrel/dom/Vantrel.Container.h"
#include "Vantrel/dom/Vantrel.Document.h"
#include "Vantrel/dom/Vantrel.ListMarker.h"

#include <algorithm>
#include <limits>

namespace {

TVantrelElement::TPseudoFactory PseudoFactory = nullptr;

} // namespace

int32_t SaturatingAdd(int32_t a, int32_t b)
{
  // The sum is taken in 64 bits because signed 32-bit overflow is undefined: 2147483647 + 1
  // becomes 2147483648 here and is clamped back to 2147483647.
  int64_t sum = int64_t(a) + int64_t(b);
  sum = std::clamp<int64_t>(sum, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max());
  return static_cast<int32_t>(sum);
}

TVantrelElement::TVantrelElement(TVantrelDocument* document) : Document(document)
{
  // Every element starts with the one style of initial values.
  static const TVantrelStylePtr initial = TVantrelStylePtr::Make();
  // The static pointer keeps its own reference, so the count is at least 2 while an element uses
  // this style, and MutableCss copies it instead of changing the initial values of all elements.
  Css = initial;
}

TVantrelCssProperties* TVantrelElement::MutableCss()
{
  if (Css.use_count() > 1)
    Css = TVantrelStylePtr::Make(*Css);
  // The document is told before the caller has written anything, so the returned pointer is meant
  // for writing at once. Keeping it is risky: after SharedCss hands the style to another element,
  // a write through it would change both.
  if (Document)
    Document->NoteStyleChange();
  return Css.get();
}

void TVantrelElement::SetCss(TVantrelStylePtr css)
{
  Css = std::move(css);
  if (Document)
    Document->NoteStyleChange();
}

TVantrelElement::~TVantrelElement() = default;

bool TVantrelElement::HasAncestor(const TVantrelElement* element) const
{
  for (const TVantrelElement* p = Parent; p; p = p->Parent)
    if (p == element)
      return true;
  return false;
}

std::vector<TVantrelUsedSelector>& TVantrelElement::UsedSelectors()
{
  // This creates the record and the list even if the caller only looks; GetUsedSelectors reads
  // without allocating.
  if (!Rare)
    Rare = std::make_unique<TRare>();
  if (!Rare->Used)
    Rare->Used.emplace();
  return *Rare->Used;
}

void TVantrelElement::ClearUsedSelectors()
{
  if (Rare) {
    Rare->Used.reset();
    DropRareWhenEmpty();
  }
}

void TVantrelElement::ClearCounters()
{
  if (Rare) {
    Rare->Counters.reset();
    DropRareWhenEmpty();
  }
}

void TVantrelElement::SetRenderedText(std::unique_ptr<std::string> text)
{
  // Clearing a text that was never set must not allocate a record just to drop it again.
  if (!Rare && !text)
    return;
  if (!Rare)
    Rare = std::make_unique<TRare>();
  Rare->RenderedText = std::move(text);
  DropRareWhenEmpty();
}

void TVantrelElement::DropRareWhenEmpty()
{
  // Rare must not be null here, which each caller ensures. The record goes only when all three
  // parts are absent; an engaged but empty list or map still keeps it.
  if (!Rare->Used && !Rare->Counters && !Rare->RenderedText)
    Rare.reset();
}

int32_t* TVantrelElement::FindCounter(TVantrelStringId id)
{
  // At each level the element itself is asked first, then its earlier siblings from the nearest
  // backwards, then the parent's level. A counter on an earlier sibling therefore hides one of the
  // same name on the parent. Counters held deeper inside a sibling are not seen.
  for (TVantrelElement* e = this; e; e = e->Parent) {
    if (auto* counters = e->GetCounters()) {
      auto it = counters->find(id);
      if (it != counters->end())
        return &it->second;
    }
    TVantrelElement* parent = e->Parent;
    if (!parent)
      break;
    const auto& siblings = parent->Children;
    auto self = std::find(siblings.begin(), siblings.end(), e);
    while (self != siblings.begin()) {
      --self;
      TVantrelElement* s = *self;
      if (auto* counters = s->GetCounters()) {
        auto it = counters->find(id);
        if (it != counters->end())
          return &it->second;
      }
    }
  }
  return nullptr;
}

void TVantrelElement::ResetCounter(TVantrelStringId id, int32_t value)
{
  if (!Rare)
    Rare = std::make_unique<TRare>();
  if (!Rare->Counters)
    Rare->Counters.emplace();
  (*Rare->Counters)[id] = value;
}

void TVantrelElement::IncrementCounter(TVantrelStringId id, int32_t amount)
{
  // The pointer leads into the holder's own map, so the new value is stored where the counter was
  // found, not on this element.
  if (int32_t* value = FindCounter(id)) {
    *value = SaturatingAdd(*value, amount);
    return;
  }
  // Placing the counter on the parent lets later siblings find it: with amount 1 and none in
  // scope, the first child creates it as 1 and the second finds it there and makes it 2. A
  // generated element goes one level higher, since its parent is the element it decorates. Without
  // a parent the element holds the counter itself.
  TVantrelElement* owner = Parent;
  if (owner && IsGenerated() && owner->Parent)
    owner = owner->Parent;
  (owner ? owner : this)->ResetCounter(id, amount);
}

void TVantrelElement::SetPseudoFactory(TPseudoFactory factory)
{
  PseudoFactory = factory;
}

bool TVantrelElement::HasPseudoFactory()
{
  return PseudoFactory != nullptr;
}

TVantrelElement* TVantrelElement::AddPseudoBefore()
{
  if (!PseudoFactory)
    return nullptr;
  TVantrelElement* e = PseudoFactory(Document, false);
  // With no children the null position stands for an empty list. An element type that keeps the
  // base version refuses the insertion, and the caller then gets null.
  if (e && !InsertChildBefore(e, Children.empty() ? nullptr : Children.front()))
    return nullptr;
  return e;
}

TVantrelElement* TVantrelElement::AddPseudoAfter()
{
  if (!PseudoFactory)
    return nullptr;
  TVantrelElement* e = PseudoFactory(Document, true);
  if (e && !AppendChild(e))
    return nullptr;
  return e;
}

void TVantrelElement::SelectAll(const TVantrelCssSelector&, TVantrelElementList&) {}
bool TVantrelElement::AppendChild(TVantrelElement*)
{
  return false;
}
bool TVantrelElement::InsertChildBefore(TVantrelElement*, TVantrelElement*)
{
  return false;
}
bool TVantrelElement::RemoveChild(TVantrelElement*)
{
  return false;
}
void TVantrelElement::ClearChildren() {}

bool TVantrelElement::IsSkippedInTable() const
{
  return IsSpace() || IsComment() || Css->Display == cdNone;
}

bool TVantrelElement::IsBlockBox() const
{
  switch (Css->Display) {
  case cdBlock:
  case cdListItem:
  case cdTable:
  case cdFlex:
  case cdGrid:
  case cdFlowRoot:
    return true;
  default:
    return false;
  }
}

std::string TVantrelElement::GetRenderedText() const
{
  std::string text;
  AppendText(text);
  if (Css->TextTransform != 0 && Document && Document->Container())
    Document->Container()->TransformText(text, Css->TextTransform);
  return text;
}

bool TVantrelElement::InNormalFlow() const
{
  return Css->Display != cdNone && Css->Position != cpAbsolute && Css->Position != cpFixed;
}

bool TVantrelElement::IsInlineLevel() const
{
  switch (Css->Display) {
  case cdInline:
  case cdInlineBlock:
  case cdInlineTable:
  case cdInlineText:
  case cdInlineFlex:
  case cdInlineGrid:
    return true;
  default:
    return false;
  }
}

bool TVantrelElement::IsAtomicInline() const
{
  switch (Css->Display) {
  case cdInlineBlock:
  case cdInlineTable:
  case cdInlineFlex:
  case cdInlineGrid:
    return true;
  default:
    return false;
  }
}

bool TVantrelElement::IsPositioned() const
{
  return Css->Position != cpStatic;
}

bool TVantrelElement::IsFloated() const
{
  return Css->Float != 0;
}

bool TVantrelElement::CreatesFormattingContext() const
{
  const uint8_t d = Css->Display;
  // Only display block is decided by the parent; other displays of a flex or grid item go on to
  // the tests below.
  if (d == cdBlock && Parent) {
    const uint8_t pd = Parent->Css->Display;
    if (pd == cdFlex || pd == cdInlineFlex || pd == cdGrid || pd == cdInlineGrid)
      return true;
  }
  switch (d) {
  case cdInlineBlock:
  case cdTableCaption:
  case cdTableCell:
  case cdFlex:
  case cdInlineFlex:
  case cdGrid:
  case cdInlineGrid:
  case cdFlowRoot:
    return true;
  default:
    break;
  }
  return IsRoot() || Css->Float != 0 || Css->Position == cpAbsolute || Css->Position == cpFixed || Css->Overflow != 0;
}

std::string TVantrelElement::FormatCounterValue(int32_t value, std::string_view style)
{
  if (!style.empty()) {
    // Names are matched exactly, as written.
    int32_t index = 0;
    // The entry's position in the semicolon-separated list is the marker type, so the list's order
    // must match those type numbers. After the last entry, start becomes size + 1 and ends the
    // loop.
    for (size_t start = 0; start <= ListStyleTypeKeywords.size(); ++index) {
      size_t end = ListStyleTypeKeywords.find(';', start);
      if (end == std::string_view::npos)
        end = ListStyleTypeKeywords.size();
      if (ListStyleTypeKeywords.substr(start, end - start) == style)
        return ListMarkerText(value, static_cast<uint8_t>(index));
      start = end + 1;
    }
  }
  return ListMarkerText(value, lstDecimal);
}

std::string TVantrelElement::GetCounterValue(std::string_view name, std::string_view style)
{
  const int32_t* value = FindCounter(GetStringId(name));
  return FormatCounterValue(value ? *value : 0, style);
}

namespace {

// The counter an element carries, else the one its nearest earlier sibling carries.
const int32_t* CounterAt(const TVantrelElement* e, TVantrelStringId id)
{
  // Looks on one level only, without climbing as FindCounter does, because the caller visits every
  // ancestor itself.
  auto own = [id](const TVantrelElement* x) -> const int32_t* {
    const auto* counters = x->GetCounters();
    if (!counters)
      return nullptr;
    auto it = counters->find(id);
    return it == counters->end() ? nullptr : &it->second;
  };
  if (const int32_t* v = own(e))
    return v;
  const TVantrelElement* parent = e->GetParent();
  if (!parent)
    return nullptr;
  const auto& siblings = parent->GetChildren();
  auto self = std::find(siblings.begin(), siblings.end(), e);
  while (self != siblings.begin()) {
    --self;
    if (const int32_t* v = own(*self))
      return v;
  }
  return nullptr;
}

std::string_view TrimChars(std::string_view text, std::string_view chars)
{
  const size_t first = text.find_first_not_of(chars);
  if (first == std::string_view::npos)
    return {};
  const size_t last = text.find_last_not_of(chars);
  return text.substr(first, last - first + 1);
}

} // namespace

std::string TVantrelElement::GetCountersValue(const std::vector<std::string>& arguments)
{
  if (arguments.size() < 2)
    return {};
  const TVantrelStringId id = GetStringId(arguments[0]);
  // Quotes are stripped from both ends only, so spaces inside them stay part of the separator.
  const std::string_view separator = TrimChars(arguments[1], "\"'");
  const std::string_view style = arguments.size() > 2 ? TrimChars(arguments[2], " \n\r\t\f") : std::string_view();
  std::vector<std::string> parts; // innermost first
  for (const TVantrelElement* e = this; e; e = e->GetParent())
    if (const int32_t* v = CounterAt(e, id))
      parts.push_back(FormatCounterValue(*v, style));
  if (parts.empty())
    return FormatCounterValue(0, style);
  std::string text;
  // Walking backwards puts the outermost value first: an inner counter of 3 within an outer one of
  // 2 is collected as 3, 2 and with the separator "." gives 2.3.
  for (auto it = parts.rbegin(); it != parts.rend(); ++it) {
    if (it != parts.rbegin())
      text += separator;
    text += *it;
  }
  return text;
}
