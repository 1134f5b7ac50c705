/*
 * Implements the element class behind HTML tags: its child list, attributes and state classes,
 * selector matching, and the way matched rules become a computed style. Applying a style sheet
 * walks the subtree and records each matching rule with a number from one process-wide sequence,
 * queueing its declarations when media and state hold; presentational attributes join the same
 * queue as hints. ComputeStyles adds the style attribute, merges the queue in order and computes
 * each element after its parent. RefreshStyles empties the queue and replays the recorded rules
 * and hints by their numbers, so those numbers must stay in step with the recorded rules. Counter
 * changes take effect as rules are applied, so a refresh first takes back its increments and
 * settles its resets at the end.
 */
#include "Vantrel/dom/Vantrel.HtmlTag.h"

#include "Vantrel/canvas/Vantrel.Background.h"
#include "Vantrel/css/Vantrel.CssText.h"
#include "Vantrel/dom/Vantrel.Container.h"
#include "Vantrel/dom/Vantrel.Document.h"
#include "Vantrel/dom/Vantrel.ElText.h"
#include "Vantrel/image/Vantrel.AnimatedImage.h"

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <limits>
#include <unordered_map>

namespace {

// Orders every rule application and attribute mapping of the process (the
// engine runs on one thread).
int64_t ApplySequence = 0;
// Set when a counter was reset or incremented since it was last cleared.
bool CounterActivity = false;

// A linear search, for lists kept in the order of arrival such as FPseudo.
bool ContainsId(const std::vector<TVantrelStringId>& list, TVantrelStringId id)
{
  return std::find(list.begin(), list.end(), id) != list.end();
}

// The list must be in ascending order, as InsertionSort leaves it; in an unsorted list the binary
// search can miss an id that is there.
bool SortedContains(const std::vector<TVantrelStringId>& list, TVantrelStringId id)
{
  return std::binary_search(list.begin(), list.end(), id);
}

// Sorts in place by shifting larger ids one slot up: {7, 3, 5} becomes {3, 7, 5} and then {3, 5,
// 7}. Equal ids are not moved past each other, and duplicates stay.
void InsertionSort(std::vector<TVantrelStringId>& list)
{
  for (size_t i = 1; i < list.size(); ++i) {
    TVantrelStringId v = list[i];
    size_t j = i;
    while (j > 0 && list[j - 1] > v) {
      list[j] = list[j - 1];
      --j;
    }
    list[j] = v;
  }
}

// Every element but text and comments is an HTML tag: two virtual calls
// instead of a dynamic_cast, which selector matching does for every
// ancestor it visits.
TVantrelHtmlTag* AsHtml(TVantrelElement* e)
{
  // A null pointer gives null, as do text and comments, so callers can test the result alone.
  TVantrelHtmlTag* h = e && !e->IsNonElement() ? static_cast<TVantrelHtmlTag*>(e) : nullptr;
  // The static_cast holds only while each element class outside this one answers true to
  // IsNonElement; debug builds check that here for each element passed.
  assert(h == dynamic_cast<TVantrelHtmlTag*>(e));
  return h;
}

// Counter lists: a name, then an optional integer.
void ReadCounterPairs(const std::vector<std::string>& items, int32_t def,
                      const std::function<void(TVantrelStringId, int32_t)>& apply)
{
  // The item at i is taken as a name whatever it looks like, and the one after it as its value if
  // it is an integer. With def 1, the items "a", "3", "b" call apply(a, 3) and then apply(b, 1).
  for (size_t i = 0; i < items.size(); ++i) {
    TVantrelStringId id = GetStringId(items[i]);
    int32_t value = def;
    if (i + 1 < items.size()) {
      const std::string& next = items[i + 1];
      char* end = nullptr;
      // strtoll sets errno on failure but does not clear it on success, so an old value would
      // spoil the test below.
      errno = 0;
      long long v = std::strtoll(next.c_str(), &end, 10);
      // The whole item must be a number. One that overflows 64 bits sets errno, is refused here,
      // and is read as a name in the next round.
      if (!next.empty() && end && *end == '\0' && errno == 0) {
        value = static_cast<int32_t>(
            std::clamp<long long>(v, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
        // Steps over the value just used, so that it is not taken as the next name.
        ++i;
      }
    }
    apply(id, value);
  }
}

} // namespace

// ---- HTML integers and dimensions ----

bool ParseHtmlInteger(const std::string& text, int32_t& value)
{
  // On failure value is left untouched, so a caller's default survives.
  std::string digits = DigitPrefix(TrimChars(text, CssWhitespaceChars));
  if (digits.empty())
    return false;
  errno = 0;
  long long v = std::strtoll(digits.c_str(), nullptr, 10);
  // errno catches what overflows 64 bits, the comparison what fits there but not in 32: 3000000000
  // is above 2147483647 and is refused.
  if (errno != 0 || v > std::numeric_limits<int32_t>::max())
    return false;
  value = static_cast<int32_t>(v);
  return true;
}

bool ParseHtmlDimension(const std::string& text, float& value, bool& percent)
{
  std::string t = TrimChars(text, CssWhitespaceChars);
  // percent is set before the number is checked, so it may be true even when the function fails;
  // value is written on success only. "50%" gives 50 with percent true.
  percent = !t.empty() && t.back() == '%';
  if (percent)
    t.pop_back();
  std::string run = NumberPrefix(t);
  // A run with two points, or with a point and nothing else, is not a number.
  if (run.empty() || std::count(run.begin(), run.end(), '.') > 1 || run == ".")
    return false;
  char* end = nullptr;
  errno = 0;
  double v = std::strtod(run.c_str(), &end);
  // strtod must use up the whole run, and the result must lie between 0 and 1e7, which also keeps
  // it well inside the range of a float.
  if (errno != 0 || end != run.c_str() + run.size() || v < 0 || v > 1e7)
    return false;
  value = static_cast<float>(v);
  return true;
}

// ---- Construction ----

namespace {

// A font-size in container units looks at the ancestors' widths, which the
// parent's style alone does not tell.
bool SizedByContainer(const TVantrelStyle& declared)
{
  // The range test needs the container units to stand next to each other in the enumeration, from
  // cssUnitsCqw to cssUnitsCqmax.
  const TVantrelPropertyValue& v = declared.GetProperty(sidFontSize);
  return v.Kind == vkLength && v.Length.FUnits >= cssUnitsCqw && v.Length.FUnits <= cssUnitsCqmax;
}

const std::shared_ptr<const TVantrelStyle>& EmptyStyle()
{
  // One empty store shared by all elements that have no declarations. Having it means FDeclared
  // need not be null, so DeclaredStyle can dereference it without a test.
  static const std::shared_ptr<const TVantrelStyle> empty = std::make_shared<TVantrelStyle>();
  return empty;
}

// A store held elsewhere (a style sheet's rule), named without owning it.
std::shared_ptr<const TVantrelStyle> Borrowed(const TVantrelStyle& style)
{
  // The aliasing constructor with an empty owner makes a pointer that counts no references: the
  // style must outlive each element that has it queued.
  return std::shared_ptr<const TVantrelStyle>(std::shared_ptr<const TVantrelStyle>(), &style);
}

} // namespace

// FDeclared starts at the shared empty store, not at null.
TVantrelHtmlTag::TVantrelHtmlTag(TVantrelDocument* document) : TVantrelElement(document), FDeclared(EmptyStyle()) {}

// The url layers of the background in layer order, each with the animation
// of its picture (nil when the picture does not animate).
struct TVantrelHtmlTag::TBackgroundAnimations {
  // Layers[i] and Cursors[i] belong together, so both lists have the same length.
  std::vector<TVantrelBackgroundImage> Layers;
  std::vector<TVantrelAnimationCursorBase*> Cursors;
};

TVantrelHtmlTag::~TVantrelHtmlTag()
{
  // The container was given this element when the animations began, so they must be stopped before
  // it goes. The container is reached through Document, which must still be alive at this point if
  // animations are running.
  StopBackgroundAnimations();
}

// Makes an element that has no tag and whose first declarations are styleText. It gets its parent
// but is not put into the parent's child list; that is left to the caller.
TVantrelHtmlTag* TVantrelHtmlTag::CreateAnonymous(TVantrelElement* parent, const std::string& styleText)
{
  TVantrelDocument* doc = parent ? parent->GetDocument() : nullptr;
  auto* e = new TVantrelHtmlTag(doc);
  if (doc)
    doc->RegisterElement(e);
  // Taken from the scope in force at the call, not from the document's mode, because the same text
  // can parse differently under quirky lengths.
  const bool quirks = TVantrelQuirkyLengthScope::InForce();
  if (doc)
    e->AddSource(doc->StyleCache().Declarations(styleText, quirks));
  else {
    auto own = std::make_shared<TVantrelStyle>();
    own->AddDeclarations(styleText, std::string());
    e->AddSource(std::move(own));
  }
  // The parent must be set before the styles are computed, since ComputeStyles reads the parent's
  // css.
  e->SetParent(parent);
  e->ComputeStyles(true);
  return e;
}

TVantrelContainer* TVantrelHtmlTag::GetContainer() const
{
  // Null for an element without a document; callers test for it.
  return Document ? Document->Container() : nullptr;
}

// The tags on which the disabled attribute counts. IsDisabled and :enabled both ask this first, so
// a div that carries the attribute is neither :disabled nor :enabled.
bool TVantrelHtmlTag::IsFormControl() const
{
  switch (FTagId) {
  case sidButton:
  case sidFieldset:
  case sidInput:
  case sidOptgroup:
  case sidOption:
  case sidSelect:
  case sidTextarea:
    return true;
  default:
    return false;
  }
}

bool TVantrelHtmlTag::IsDisabled() const
{
  if (!IsFormControl())
    return false;
  if (HasAttr("disabled"))
    return true;
  // child trails one step behind a, so at a fieldset it is the direct child through which this
  // element is reached.
  const TVantrelElement* child = this;
  for (TVantrelElement* a = Parent; a; child = a, a = a->GetParent()) {
    auto* fs = dynamic_cast<TVantrelHtmlTag*>(a);
    if (!fs || fs->FTagId != sidFieldset || !fs->HasAttr("disabled"))
      continue;
    // What lies inside the first legend of a disabled fieldset is exempt from that fieldset, but
    // the climb goes on, since a disabled fieldset farther out may still apply.
    if (child != fs->FirstChildWithTag(sidLegend))
      return true;
  }
  return false;
}

bool TVantrelHtmlTag::HasPseudoClass(TVantrelStringId id) const
{
  // Reads the stored state classes only; structural ones such as :first-child are worked out in
  // TestPseudoClass and are not found here.
  return ContainsId(FPseudo, id);
}

// ---- Tree ----

bool TVantrelHtmlTag::AppendChild(TVantrelElement* child)
{
  if (!child)
    return false;
  child->SetParent(this);
  Children.push_back(child);
  // The sibling counts no longer fit and are built again when next asked for. The children already
  // there keep their indexes, so FChildIndexCache can stay.
  FChildPositions.reset();
  return true;
}

// A null before means append. If before is not a child of this element the call fails before
// anything is changed.
bool TVantrelHtmlTag::InsertChildBefore(TVantrelElement* child, TVantrelElement* before)
{
  if (!child)
    return false;
  if (!before)
    return AppendChild(child);
  auto it = std::find(Children.begin(), Children.end(), before);
  if (it == Children.end())
    return false;
  child->SetParent(this);
  Children.insert(it, child);
  ChildrenChanged();
  return true;
}

bool TVantrelHtmlTag::RemoveChild(TVantrelElement* child)
{
  if (!child || child->GetParent() != this)
    return false;
  // The child is unlinked, not destroyed, so it can be inserted elsewhere.
  child->SetParent(nullptr);
  auto it = std::find(Children.begin(), Children.end(), child);
  if (it != Children.end())
    Children.erase(it);
  ChildrenChanged();
  return true;
}

void TVantrelHtmlTag::ClearChildren()
{
  if (Children.empty())
    return;
  TVantrelChildElements old;
  // The list is emptied first, so that nothing that runs while the subtrees are destroyed finds a
  // dying child through this element.
  old.swap(Children);
  for (auto it = old.rbegin(); it != old.rend(); ++it) {
    (*it)->SetParent(nullptr);
    if (Document)
      Document->DestroySubtree(*it);
  }
  ChildrenChanged();
}

// Replaces all children by a single text node; with empty text or without a document the element
// simply ends up empty.
void TVantrelHtmlTag::SetText(const std::string& text)
{
  ClearChildren();
  if (text.empty() || !Document)
    return;
  AppendChild(Document->Make<TVantrelElText>(text));
}

std::string TVantrelHtmlTag::GetTagName() const
{
  // A negative id marks an element without a tag, such as one from CreateAnonymous.
  return FTagId < 0 ? std::string() : StringIdName(FTagId);
}

void TVantrelHtmlTag::SetTagName(const std::string& name)
{
  // Matching compares tag ids as numbers, so the case must be folded before the id is looked up.
  FTagId = GetStringId(AsciiLowerCase(name));
  // The parent counted this child's type among its siblings.
  if (auto* parent = AsHtml(GetParent()))
    parent->ChildrenChanged();
}

void TVantrelHtmlTag::SetAttr(const std::string& name, const std::string& value)
{
  if (Document)
    Document->NoteStateChange(nullptr); // rules may test any attribute
  FAttributes[name] = value;
  std::string lower = AsciiLowerCase(name);
  const bool quirks = Document && Document->IsQuirks();
  // class and id are also kept as interned ids, because SelectCompound compares those and not the
  // attribute text. In quirks mode both are lower-cased before interning, since the ids cannot be
  // compared without regard to case afterwards.
  if (lower == "class") {
    std::string v = quirks ? AsciiLowerCase(value) : value;
    FClassNames.clear();
    FClassIds.clear();
    std::vector<std::string> pieces;
    SplitQuoted(v, pieces, CssWhitespaceChars, "", "\"(");
    for (auto& p : pieces) {
      // The name must be interned before the next line moves the string away.
      FClassIds.push_back(InternString(p));
      FClassNames.push_back(std::move(p));
    }
    // SortedContains needs this order. FClassNames keeps the written order, so the two lists do
    // not correspond index by index.
    InsertionSort(FClassIds);
  } else if (lower == "id") {
    FElementId = InternString(quirks ? AsciiLowerCase(value) : value);
  }
}

std::string TVantrelHtmlTag::GetAttr(const std::string& name, const std::string& def) const
{
  // An attribute that is present but empty gives the empty string, not def.
  auto it = FAttributes.find(name);
  return it == FAttributes.end() ? def : it->second;
}

bool TVantrelHtmlTag::HasAttr(const std::string& name) const
{
  return FAttributes.count(name) != 0;
}

void TVantrelHtmlTag::RemoveAttr(const std::string& name)
{
  if (Document)
    Document->NoteStateChange(nullptr); // rules may test any attribute
  FAttributes.erase(name);
}

// Returns whether the state class itself was added or removed; changes to sidFocusWithin below do
// not count. Adding one that is present, or removing one that is absent, notifies nobody.
bool TVantrelHtmlTag::SetPseudoClass(TVantrelStringId id, bool add)
{
  bool changed = false;
  auto it = std::find(FPseudo.begin(), FPseudo.end(), id);
  if (add && it == FPseudo.end()) {
    FPseudo.push_back(id);
    changed = true;
  } else if (!add && it != FPseudo.end()) {
    FPseudo.erase(it);
    changed = true;
  }
  if (changed && Document)
    Document->NoteStateChange(this);
  if (changed && id == sidFocus) {
    // The element itself and its ancestors gain or lose sidFocusWithin with it. Removal does not
    // look for focus elsewhere, so when focus moves the old element must lose it before the new
    // one gains it, or common ancestors would end up without the class.
    for (TVantrelElement* e = this; e; e = e->GetParent())
      if (auto* h = AsHtml(e)) {
        auto f = std::find(h->FPseudo.begin(), h->FPseudo.end(), sidFocusWithin);
        if (add && f == h->FPseudo.end())
          h->FPseudo.push_back(sidFocusWithin);
        else if (!add && f != h->FPseudo.end())
          h->FPseudo.erase(f);
        else
          continue;
        if (Document)
          Document->NoteStateChange(h);
      }
  }
  return changed;
}

bool TVantrelHtmlTag::ChangeAncestors(TVantrelStringId id, bool add)
{
  bool changed = false;
  for (TVantrelElement* e = this; e; e = e->GetParent())
    changed = e->SetPseudoClass(id, add) || changed;
  return changed;
}

bool TVantrelHtmlTag::OnMouseOver()
{
  return ChangeAncestors(sidHover, true);
}

bool TVantrelHtmlTag::OnMouseLeave()
{
  bool changed = ChangeAncestors(sidHover, false);
  // Leaving also ends a press. The call comes first in the || so that it runs even when the hover
  // state has changed.
  return ChangeAncestors(sidActive, false) || changed;
}

bool TVantrelHtmlTag::OnMouseDown()
{
  return ChangeAncestors(sidActive, true);
}

bool TVantrelHtmlTag::OnMouseUp(bool isClick)
{
  // The active state is cleared before the click is delivered, so a click handler already sees the
  // element released.
  bool changed = ChangeAncestors(sidActive, false);
  if (isClick)
    OnClick();
  return changed;
}

bool TVantrelHtmlTag::OnClick()
{
  // The click climbs from parent to parent until the container takes it. An element without a
  // parent ends the climb with true and is not offered to the container.
  if (!Parent)
    return true;
  if (TVantrelContainer* c = GetContainer())
    if (c->OnElementClick(this))
      return true;
  return Parent->OnClick();
}

void TVantrelHtmlTag::AppendText(std::string& text) const
{
  for (TVantrelElement* c : Children)
    c->AppendText(text);
}

void TVantrelHtmlTag::ParseAttributes()
{
  // Where the hints stand among the recorded rules: a refresh maps them at
  // the same place, so that it gives what a rebuild gives.
  FAttributeSeq = ++ApplySequence;
  // Maps this element's own attributes only; the children follow in the loop, and the HTML ones
  // among them take later sequence numbers.
  MapHints();
  for (TVantrelElement* c : Children)
    c->ParseAttributes();
}

std::string TVantrelHtmlTag::GetDumpName() const
{
  return FTagId < 0 ? std::string("anon [html_tag]") : GetTagName() + " [html_tag]";
}

TVantrelElement* TVantrelHtmlTag::FirstChildWithTag(TVantrelStringId tag) const
{
  // Direct children only. IsDisabled relies on getting the first match, because just the first
  // legend is exempt.
  for (TVantrelElement* c : Children)
    if (c->GetTagId() == tag)
      return c;
  return nullptr;
}

// Tests the last child alone: a child with this tag farther forward gives null.
TVantrelElement* TVantrelHtmlTag::LastChildWithTag(TVantrelStringId tag) const
{
  // The generated ::after element is always the last child.
  if (!Children.empty() && Children.back()->GetTagId() == tag)
    return Children.back();
  return nullptr;
}

// ---- Matching ----

uint32_t TVantrelHtmlTag::Select(const TVantrelCssSelector& selector, bool test)
{
  // noFarther is of use to the ancestor searches only and is dropped here.
  bool noFarther = false;
  return MatchChain(selector, test, noFarther);
}

// Matches from right to left: the compound against this element, then the rest of the chain
// through the combinator. Returns 0 or the match flags. On failure noFarther tells an ancestor
// search that going higher cannot help.
uint32_t TVantrelHtmlTag::MatchChain(const TVantrelCssSelector& selector, bool test, bool& noFarther)
{
  noFarther = false;
  uint32_t flags = selector.Compound ? SelectCompound(*selector.Compound, test) : 0;
  if (!flags)
    return 0;
  // The leftmost compound has nothing more to satisfy.
  if (!selector.Left)
    return flags;
  if (!Parent) {
    // Nothing above: no farther ancestor of the caller's can do better.
    noFarther = selector.Combinator == ' ' || selector.Combinator == '>';
    return 0;
  }
  bool pseudo = false;
  switch (selector.Combinator) {
  case ' ':
    if (!FindAncestorImpl(*selector.Left, test, pseudo, noFarther)) {
      // The left part matched no ancestor of this element, so it matches
      // none of a farther candidate's either.
      noFarther = true;
      return 0;
    }
    break;
  case '>': {
    auto* parent = AsHtml(Parent);
    // The parent's noFarther is passed on as it is: if its chain failed for want of any matching
    // ancestor, a farther candidate would fail for the same reason.
    uint32_t r = parent ? parent->MatchChain(*selector.Left, test, noFarther) : Parent->Select(*selector.Left, test);
    if (!r)
      return 0;
    // The flags of the left part are joined in, so a state pseudo-class on the parent makes the
    // whole match dependent on it. The other combinators report the same thing through pseudo.
    flags |= r;
    break;
  }
  case '+':
    if (!Parent->FindAdjacentSibling(this, *selector.Left, test, pseudo))
      return 0;
    break;
  case '~':
    if (!Parent->FindSibling(this, *selector.Left, test, pseudo))
      return 0;
    break;
  default:
    return 0;
  }
  if (pseudo)
    flags |= smfPseudoDependent;
  return flags;
}

// Returns the flags of the first selector that matches, or 0. Null entries are skipped.
uint32_t TVantrelHtmlTag::SelectAny(const TVantrelCssSelectorList& list, bool test)
{
  for (const auto& s : list)
    if (s)
      if (uint32_t r = Select(*s, test))
        return r;
  return 0;
}

void TVantrelHtmlTag::SelectAll(const TVantrelCssSelector& selector, TVantrelElementList& list)
{
  // Iterative pre-order walk: deep trees must not exhaust the stack.
  std::vector<TVantrelElement*> stack{this};
  while (!stack.empty()) {
    TVantrelElement* e = stack.back();
    stack.pop_back();
    if (auto* h = AsHtml(e)) {
      if (h->Select(selector, true))
        list.push_back(h);
      // Pushed from last to first, so that the first child is popped next and the list comes out
      // in document order, with this element first if it matches.
      for (auto it = h->Children.rbegin(); it != h->Children.rend(); ++it)
        stack.push_back(*it);
    }
  }
}

TVantrelElement* TVantrelHtmlTag::FindAncestor(const TVantrelCssSelector& selector, bool test, bool& pseudo)
{
  bool noFarther = false;
  return FindAncestorImpl(selector, test, pseudo, noFarther);
}

TVantrelElement* TVantrelHtmlTag::FindAncestorImpl(const TVantrelCssSelector& selector, bool test, bool& pseudo,
                                                   bool& noFarther)
{
  pseudo = false;
  // A loop, not a recursion: deep trees must not exhaust the stack. A part
  // that no farther ancestor can match ends the search (the result is the
  // same, only found sooner).
  for (TVantrelElement* a = Parent; a; a = a->GetParent()) {
    auto* h = AsHtml(a);
    bool stop = false;
    uint32_t r = h ? h->MatchChain(selector, test, stop) : a->Select(selector, test);
    if (r) {
      // Tells whether the match found rests on pseudo-classes that were not evaluated;
      // ApplySelector then matches a second time with test set.
      pseudo = (r & smfPseudoDependent) != 0;
      return a;
    }
    // For "x y z" with no x above the nearest y, that y ends the search at once, and the y
    // elements farther up are not tried.
    if (stop) {
      noFarther = true;
      return nullptr;
    }
  }
  return nullptr;
}

// Tries the child after the last one found, then the last one itself, and scans the list only when
// both fail, so visiting siblings in order costs one comparison each. A stale cache does no harm
// because the pointer is compared before an index is trusted.
int32_t TVantrelHtmlTag::ChildIndex(const TVantrelElement* child)
{
  const int32_t n = static_cast<int32_t>(Children.size());
  int32_t& c = FChildIndexCache;
  if (c + 1 >= 0 && c + 1 < n && Children[size_t(c + 1)] == child)
    return ++c;
  if (c >= 0 && c < n && Children[size_t(c)] == child)
    return c;
  for (int32_t i = 0; i < n; ++i)
    if (Children[size_t(i)] == child) {
      c = i;
      return i;
    }
  return -1;
}

TVantrelElement* TVantrelHtmlTag::FindAdjacentSibling(TVantrelElement* child, const TVantrelCssSelector& selector,
                                                      bool test, bool& pseudo)
{
  pseudo = false;
  if (!child || child->IsNonElement())
    return nullptr;
  // Steps back over text and comments to the nearest element, and that one alone decides. A child
  // that is not in the list has index -1, so the loop starts at -2 and does not run.
  for (int32_t i = ChildIndex(child) - 1; i >= 0; --i) {
    TVantrelElement* s = Children[size_t(i)];
    if (s->IsNonElement())
      continue;
    uint32_t r = s->Select(selector, test);
    if (!r)
      return nullptr;
    pseudo = (r & smfPseudoDependent) != 0;
    return s;
  }
  return nullptr;
}

TVantrelElement* TVantrelHtmlTag::FindSibling(TVantrelElement* child, const TVantrelCssSelector& selector, bool test,
                                              bool& pseudo)
{
  pseudo = false;
  if (!child || child->IsNonElement())
    return nullptr;
  const int32_t index = ChildIndex(child);
  // Goes from the front, so the match returned is the earliest sibling, not the nearest. An index
  // of -1 runs no round.
  for (int32_t i = 0; i < index; ++i) {
    TVantrelElement* s = Children[size_t(i)];
    if (s->IsNonElement())
      continue;
    if (uint32_t r = s->Select(selector, test)) {
      pseudo = (r & smfPseudoDependent) != 0;
      return s;
    }
  }
  return nullptr;
}

bool TVantrelHtmlTag::TestAttribute(const TVantrelAttrSelector& sel) const
{
  auto it = FAttributes.find(StringIdName(sel.NameId));
  if (it == FAttributes.end())
    return false;
  // Declared out here so that it lives as long as value, which may refer to it.
  std::string storage;
  // Only the attribute's value is lower-cased. For a case-insensitive test the selector's value
  // must have been lowered beforehand, or it cannot be equal.
  const std::string& value = sel.CaseInsensitive ? AsciiLowerCase(it->second, storage) : it->second;
  const std::string& want = sel.Value;
  switch (sel.Operator) {
  case 0:
    return true;
  case '=':
    return value == want;
  case '~': {
    // An empty word is contained in no list. The ^, $ and * operators likewise refuse an empty
    // value, which would otherwise match any text.
    if (want.empty())
      return false;
    std::vector<std::string> pieces;
    SplitQuoted(value, pieces, CssWhitespaceChars, "", "\"(");
    return std::find(pieces.begin(), pieces.end(), want) != pieces.end();
  }
  case '|':
    // Either the same text or a prefix that ends at a hyphen: "en" matches "en" and "en-US", but
    // not "eng".
    return value == want ||
           (value.size() > want.size() && value.compare(0, want.size(), want) == 0 && value[want.size()] == '-');
  case '^':
    return !want.empty() && value.compare(0, want.size(), want) == 0;
  case '$':
    // The length must be compared first; without that the unsigned subtraction would wrap around
    // for a value shorter than the one wanted.
    return !want.empty() && value.size() >= want.size() &&
           value.compare(value.size() - want.size(), want.size(), want) == 0;
  case '*':
    return !want.empty() && value.find(want) != std::string::npos;
  default:
    return false;
  }
}

// True for the ids that TestPseudoClass answers from FPseudo in its default branch. A new case
// there needs an entry here as well, or it is taken for a state.
bool TVantrelHtmlTag::IsStateClassPseudo(TVantrelStringId id)
{
  // The cases of TestPseudoClass that do not read the state classes.
  if (id >= sidOnlyChild && id <= sidNthLastOfType)
    return false;
  switch (id) {
  case sidIs:
  case sidNot:
  case sidLang:
  case sidDisabled:
  case sidEnabled:
  case sidEmpty:
    return false;
  default:
    return true;
  }
}

bool TVantrelHtmlTag::TestPseudoClass(const TVantrelAttrSelector& sel)
{
  const TVantrelStringId id = sel.NameId;
  // Without a parent there are no siblings to count, so each structural class fails here, and the
  // cases below can use Parent untested. The range test needs these ids to be contiguous.
  if (id >= sidOnlyChild && id <= sidNthLastOfType && !Parent)
    return false;
  // 0n+0 can match nothing, because positions start at 1.
  const bool anb = sel.A != 0 || sel.B != 0;
  switch (id) {
  case sidOnlyChild:
    return Parent->IsOnlyChild(this, false);
  case sidOnlyOfType:
    return Parent->IsOnlyChild(this, true);
  case sidFirstChild:
    // :first-child is position 0n+1. The other first and last forms use the same pair, counted
    // from the matching end and, where asked, by type.
    return Parent->IsNthChild(this, 0, 1, false, nullptr);
  case sidFirstOfType:
    return Parent->IsNthChild(this, 0, 1, true, nullptr);
  case sidLastChild:
    return Parent->IsNthLastChild(this, 0, 1, false, nullptr);
  case sidLastOfType:
    return Parent->IsNthLastChild(this, 0, 1, true, nullptr);
  case sidNthChild:
    return anb && Parent->IsNthChild(this, sel.A, sel.B, false, sel.Selectors.get());
  case sidNthOfType:
    return anb && Parent->IsNthChild(this, sel.A, sel.B, true, nullptr);
  case sidNthLastChild:
    return anb && Parent->IsNthLastChild(this, sel.A, sel.B, false, sel.Selectors.get());
  case sidNthLastOfType:
    return anb && Parent->IsNthLastChild(this, sel.A, sel.B, true, nullptr);
  case sidIs:
    return sel.Selectors && SelectAny(*sel.Selectors, true) != 0;
  case sidNot:
    // Without a list nothing can be excluded, so :not holds, while :is fails in the same case.
    return !(sel.Selectors && SelectAny(*sel.Selectors, true) != 0);
  case sidLang:
    return Document && Document->MatchesLang(sel.Value);
  case sidDisabled:
    return IsDisabled();
  case sidEnabled:
    return IsFormControl() && !IsDisabled();
  // Comments, generated boxes and text nodes that yield no characters are passed over; anything
  // else makes the element not empty.
  case sidEmpty:
    for (TVantrelElement* c : Children) {
      if (c->IsComment() || c->IsGenerated())
        continue;
      if (c->IsTextElement()) {
        std::string t;
        c->AppendText(t);
        if (t.empty())
          continue;
      }
      return false;
    }
    return true;
  default:
    return ContainsId(FPseudo, id);
  }
}

// Returns 0 or smfMatched with further flags; each item must match. With test false,
// pseudo-classes are not evaluated but only reported by smfPseudoDependent, so the result then
// means "could match in some state".
uint32_t TVantrelHtmlTag::SelectCompound(const TVantrelCompoundSelector& compound, bool test)
{
  if (compound.TagId != UniversalStringId && compound.TagId != FTagId)
    return 0;
  uint32_t flags = smfMatched;
  for (const auto& item : compound.Items) {
    const TVantrelAttrSelector& sel = *item;
    switch (sel.Kind) {
    case askClass:
      if (!SortedContains(FClassIds, sel.NameId))
        return 0;
      break;
    case askId:
      if (sel.NameId != FElementId)
        return 0;
      break;
    case askAttribute:
      if (!TestAttribute(sel))
        return 0;
      break;
    case askPseudoClass:
      if (!test)
        flags |= smfPseudoDependent;
      else if (!TestPseudoClass(sel))
        return 0;
      break;
    case askPseudoElement: {
      // A bare ::after, with no tag and no other item, matches only an element tagged sidTagAfter.
      // Something like p::after matches the p itself, and the flag tells the caller that the
      // declarations belong to its box.
      const bool bare = compound.Items.size() == 1 && compound.TagId == UniversalStringId;
      if (sel.NameId == sidAfter) {
        if (bare && FTagId != sidTagAfter)
          return 0;
        flags |= smfAfterBox;
      } else if (sel.NameId == sidBefore) {
        if (bare && FTagId != sidTagBefore)
          return 0;
        flags |= smfBeforeBox;
      } else
        return 0;
      break;
    }
    default:
      return 0;
    }
  }
  return flags;
}

const std::vector<TVantrelHtmlTag::TChildPosition>& TVantrelHtmlTag::ChildPositions()
{
  // A table is used again only if its length still equals that of the child list; code that
  // changes the children without changing their number must drop it.
  if (FChildPositions && FChildPositions->size() == Children.size())
    return *FChildPositions;
  const size_t n = Children.size();
  auto positions = std::make_unique<std::vector<TChildPosition>>(n);
  std::unordered_map<TVantrelStringId, int32_t> ofType;
  int32_t count = 0;
  for (size_t k = 0; k < n; ++k) {
    const TVantrelElement* c = Children[k];
    // Text, comments and generated boxes keep position 0, which NthWalk takes as no position.
    if (c->IsNonElement() || c->IsGenerated())
      continue;
    (*positions)[k].First = ++count;
    (*positions)[k].FirstOfType = ++ofType[c->GetTagId()];
  }
  for (size_t k = 0; k < n; ++k) {
    TChildPosition& p = (*positions)[k];
    // Positions from the end follow from the totals. For the children p, p, b the second p has
    // First 2, so Last is 3 + 1 - 2 = 2; as the second of two p elements its LastOfType is 2 + 1 -
    // 2 = 1.
    if (p.First) {
      p.Last = count + 1 - p.First;
      p.LastOfType = ofType[Children[k]->GetTagId()] + 1 - p.FirstOfType;
    }
  }
  FChildPositions = std::move(positions);
  return *FChildPositions;
}

namespace {

// Whether position (from 1) is a*n+b for some n >= 0.
bool IsNthPosition(int64_t position, int64_t a, int64_t b)
{
  // Handled first, because a step of zero would divide by zero below.
  if (a == 0)
    return position == b;
  // n is d / a, so both must have the same sign and divide evenly. For 2n+1 position 5 gives d = 4
  // and holds. For -n+3 position 2 gives d = -1 and n = 1, while position 4 gives d = 1, a
  // negative product, and fails.
  const int64_t d = position - b;
  return d * a >= 0 && d % a == 0;
}

} // namespace

bool TVantrelHtmlTag::NthWalk(const TVantrelElement* child, int64_t a, int64_t b, bool ofType,
                              const TVantrelCssSelectorList* list, bool fromEnd)
{
  // A selector list is ignored when positions are counted by type.
  if (!list || list->empty() || ofType) {
    // Plain and of-type positions come from the counted table.
    const int32_t index = ChildIndex(child);
    if (index < 0)
      return false;
    const TChildPosition& p = ChildPositions()[size_t(index)];
    const int32_t position = ofType ? (fromEnd ? p.LastOfType : p.FirstOfType) : (fromEnd ? p.Last : p.First);
    return position > 0 && IsNthPosition(position, a, b);
  }
  // "of S" depends on what matches S now: counted at each call.
  int64_t position = 1;
  const size_t n = Children.size();
  for (size_t k = 0; k < n; ++k) {
    // The same loop counts from either end by mirroring the index.
    TVantrelElement* c = Children[fromEnd ? n - 1 - k : k];
    if (c->IsNonElement() || c->IsGenerated())
      continue;
    // An element that does not match the list takes no position; if it is the child asked about,
    // the answer is no.
    if (c->SelectAny(*list, true) == 0) {
      if (c == child)
        return false;
      continue;
    }
    if (c == child)
      return IsNthPosition(position, a, b);
    // From here position is the number that the next matching sibling will get.
    ++position;
    // With a of 0 only position b can match. For b = 2, two other matches bring position to 3, and
    // the rest need not be looked at.
    if (a == 0 && position > b)
      return false;
  }
  return false;
}

bool TVantrelHtmlTag::IsNthChild(const TVantrelElement* child, int32_t a, int32_t b, bool ofType,
                                 const TVantrelCssSelectorList* list)
{
  return NthWalk(child, a, b, ofType, list, false);
}

bool TVantrelHtmlTag::IsNthLastChild(const TVantrelElement* child, int32_t a, int32_t b, bool ofType,
                                     const TVantrelCssSelectorList* list)
{
  return NthWalk(child, a, b, ofType, list, true);
}

bool TVantrelHtmlTag::IsOnlyChild(const TVantrelElement* child, bool ofType)
{
  int32_t count = 0;
  for (TVantrelElement* c : Children) {
    if (c->IsNonElement() || c->IsGenerated())
      continue;
    if (ofType && c->GetTagId() != child->GetTagId())
      continue;
    // The child itself is one of those counted, so a second one settles the answer.
    if (++count >= 2)
      break;
  }
  return count < 2;
}

// ---- Style application ----

void TVantrelHtmlTag::MergeInto(TVantrelElement* element, const TVantrelStyle& style)
{
  // Null and elements that are not HTML are skipped, so callers may pass the result of a lookup
  // without testing it.
  if (auto* h = AsHtml(element))
    h->AddStyle(style);
}

void TVantrelHtmlTag::ApplySelector(TVantrelCssSelector& selector)
{
  // Matched without evaluating pseudo-classes, so that a rule such as p:hover is recorded even
  // while the state does not hold. NeedsStyleUpdate can notice a later change only for recorded
  // rules.
  const uint32_t flags = Select(selector, false);
  if (!flags)
    return;
  TVantrelUsedSelector used = TVantrelUsedSelector::Create(&selector, false);
  const bool applies = IsMediaActive(selector.Media);
  // The second, evaluated match is needed only if the first one left pseudo-classes open.
  const bool pseudoOk = !(flags & smfPseudoDependent) || Select(selector, true) != 0;
  if (applies && (flags & (smfBeforeBox | smfAfterBox))) {
    if (pseudoOk) {
      bool removes = false;
      if (selector.Style) {
        const TVantrelPropertyValue& content = selector.Style->GetProperty(sidContent);
        removes = content.Kind == vkString && content.Text == "none";
      }
      const auto& items = selector.Compound->Items;
      const bool bare = selector.Compound->TagId == UniversalStringId && items.size() == 1;
      // A rule with "content: none" makes no box, and neither does a bare ::before or ::after,
      // which can only style a box that is already there. BoxRuleEffect repeats this choice for
      // the replay, so the two must stay in step.
      const bool mayCreate = !removes && !bare;
      TVantrelElement* generated = nullptr;
      if (flags & smfAfterBox) {
        generated = LastChildWithTag(sidTagAfter);
        if (!generated && mayCreate)
          generated = AddPseudoAfter();
      } else {
        // The ::before box is looked for in first place only, as the ::after box is in last place.
        generated = Children.empty() || Children.front()->GetTagId() != sidTagBefore ? nullptr : Children.front();
        if (!generated && mayCreate)
          generated = AddPseudoBefore();
      }
      if (generated) {
        if (removes)
          RemoveChild(generated);
        else if (selector.Style)
          MergeInto(generated, *selector.Style);
      }
      // Despite its name the flag is set for rules on the element itself too: it says that media
      // and state held when the rule was last applied. Here it is set even if no box came of it.
      used.AppliedToPseudo = true;
    }
  } else if (applies && pseudoOk) {
    if (selector.Style)
      AddStyle(*selector.Style);
    used.AppliedToPseudo = true;
  }
  UsedSelectors().push_back(used);
  // FUsedSeq runs parallel to the used selectors. Entries recorded without a number are filled
  // with 0, so that the number pushed next lands at the index of the selector just added.
  FUsedSeq.resize(UsedSelectors().size() - 1, 0);
  FUsedSeq.push_back(++ApplySequence);
}

void TVantrelHtmlTag::ApplySelectorList(const std::vector<TVantrelCssSelector*>& selectors)
{
  std::vector<TVantrelHtmlTag*> stack{this};
  while (!stack.empty()) {
    TVantrelHtmlTag* e = stack.back();
    stack.pop_back();
    // Rules are applied in the order of the list, which is not sorted here, so the caller must
    // pass them in cascade order.
    for (TVantrelCssSelector* s : selectors) {
      if (!s || !s->Compound)
        continue;
      const auto& c = *s->Compound;
      // Tag and leading class are compared first because that is much cheaper than a full match; a
      // rule that gets past them is still matched in full by ApplySelector.
      if (c.TagId != UniversalStringId && c.TagId != e->FTagId)
        continue;
      const TVantrelAttrSelector* firstClass = nullptr;
      if (!c.Items.empty() && c.Items.front()->Kind == askClass)
        firstClass = c.Items.front().get();
      if (firstClass && !SortedContains(e->FClassIds, firstClass->NameId))
        continue;
      e->ApplySelector(*s);
    }
    // Children are visited after their parent (a ::before made just now is
    // visited too), in document order.
    for (auto it = e->Children.rbegin(); it != e->Children.rend(); ++it)
      if (!(*it)->IsTextElement())
        if (auto* h = AsHtml(*it))
          stack.push_back(h);
  }
}

void TVantrelHtmlTag::ApplyStylesheet(const TVantrelStylesheet& sheet)
{
  // A sheet without an index has its selectors tried one by one, in the order it holds them.
  if (!sheet.Indexed) {
    std::vector<TVantrelCssSelector*> list;
    for (const auto& s : sheet.Selectors)
      list.push_back(s.get());
    ApplySelectorList(list);
    return;
  }
  // The kinds 0 to 3 are those that ApplyIndexedSelectors passes: tag, class, id and universal.
  // The sheet is captured by reference, which is enough because the lookup runs only during this
  // call.
  ApplyIndexedSelectors([&sheet](int32_t kind, TVantrelStringId id) -> const std::vector<TVantrelCssSelector*>* {
    switch (kind) {
    case 0:
      return sheet.SelectorsByTag(id);
    case 1:
      return sheet.SelectorsByClass(id);
    case 2:
      return sheet.SelectorsById(id);
    default:
      return sheet.UniversalSelectors();
    }
  });
}

void TVantrelHtmlTag::ApplyCandidates(std::vector<TVantrelCssSelector*>& candidates)
{
  // The candidates were gathered index by index, so their cascade order is lost and must be
  // restored before they are applied.
  SortSelectors(candidates);
  for (TVantrelCssSelector* s : candidates)
    ApplySelector(*s);
}

void TVantrelHtmlTag::ApplyIndexedSelectors(const TSelectorLookup& lookup)
{
  std::vector<TVantrelHtmlTag*> stack{this};
  std::vector<TVantrelCssSelector*> candidates;
  auto add = [&](int32_t kind, TVantrelStringId id) {
    if (const auto* list = lookup(kind, id))
      candidates.insert(candidates.end(), list->begin(), list->end());
  };
  while (!stack.empty()) {
    TVantrelHtmlTag* e = stack.back();
    stack.pop_back();
    // The buffer is reused for each element, so the previous element's candidates must go first.
    candidates.clear();
    add(0, e->FTagId);
    for (TVantrelStringId c : e->FClassIds)
      add(1, c);
    // A negative id means that the element has none.
    if (e->FElementId >= 0)
      add(2, e->FElementId);
    add(3, NoStringId);
    e->ApplyCandidates(candidates);
    for (auto it = e->Children.rbegin(); it != e->Children.rend(); ++it)
      if (!(*it)->IsTextElement())
        if (auto* h = AsHtml(*it))
          stack.push_back(h);
  }
}

bool TVantrelHtmlTag::TakeCounterActivity()
{
  // Reading also clears the flag. Since it is shared by the whole process, a caller that wants to
  // know about one piece of work must call this before it as well as after.
  const bool was = CounterActivity;
  CounterActivity = false;
  return was;
}

void TVantrelHtmlTag::AddSource(std::shared_ptr<const TVantrelStyle> style)
{
  // Sources are merged in the order they are queued, so the order of calls is the order of the
  // cascade.
  FSources.push_back(std::move(style));
  FSourcesChanged = true;
  // Whatever is queued now stands after the style attribute, which must then be merged again;
  // MergeStyleAttribute sets the flag back after its own call.
  FStyleAttributeLast = false;
}

void TVantrelHtmlTag::MergeSources() const
{
  // Merging waits until the declared style is needed, so applying many rules in a row costs one
  // merge.
  if (!FSourcesChanged)
    return;
  FSourcesChanged = false;
  if (FSources.size() == 1) {
    // One store merged into nothing is that store.
    FDeclared = FSources.front();
    return;
  }
  if (FSources.empty())
    FDeclared = EmptyStyle();
  else if (Document)
    FDeclared = Document->StyleCache().Merge(FSources);
  else {
    // Without a document there is no cache, so the merge goes into a store of this element's own.
    // The sources themselves are not written to, since sheets and other elements may hold them.
    auto merged = std::make_shared<TVantrelStyle>();
    for (const auto& source : FSources)
      merged->Combine(*source);
    FDeclared = std::move(merged);
  }
  // From now on the merge stands for what it was made of.
  std::vector<std::shared_ptr<const TVantrelStyle>>(1, FDeclared).swap(FSources);
}

const TVantrelStyle& TVantrelHtmlTag::DeclaredStyle() const
{
  // The reference returned may end with the next merge or ClearDeclared, which replace FDeclared,
  // so it should not be kept across them.
  MergeSources();
  return *FDeclared;
}

void TVantrelHtmlTag::ClearDeclared()
{
  FSources.clear();
  FSources.shrink_to_fit();
  FDeclared = EmptyStyle();
  FSourcesChanged = false;
  // Forgetting the style attribute makes the next MergeStyleAttribute queue it again; its
  // declarations went with the list cleared above.
  FStyleAttributeLast = false;
  FLastStyleAttribute.reset();
}

void TVantrelHtmlTag::AddStyle(const TVantrelStyle& style)
{
  // The store is only borrowed, so style must outlive its place in the queue. Counter properties,
  // in contrast, take effect right here and do not wait for the merge.
  AddSource(Borrowed(style));
  // Resets come before increments, so a rule that does both increments the counter it has just
  // reset. A reset without a number means 0, an increment without one means 1.
  const TVantrelPropertyValue& reset = style.GetProperty(sidCounterReset);
  if (reset.Kind == vkStringList && !reset.TextList.empty() && reset.TextList.front() != "none") {
    ReadCounterPairs(reset.TextList, 0, [this](TVantrelStringId id, int32_t value) {
      if (!FResets)
        FResets = std::make_unique<std::map<TVantrelStringId, int32_t>>();
      (*FResets)[id] = value;
      CounterActivity = true;
      // During a refresh the reset is only noted. Applying it now would wipe out what other
      // elements have added to the counter; ReconcileCounters settles it afterwards.
      if (!FRestyling)
        ResetCounter(id, value);
    });
  }
  const TVantrelPropertyValue& inc = style.GetProperty(sidCounterIncrement);
  if (inc.Kind == vkStringList && !inc.TextList.empty() && inc.TextList.front() != "none") {
    ReadCounterPairs(inc.TextList, 1, [this](TVantrelStringId id, int32_t value) {
      if (!FIncrements)
        FIncrements = std::make_unique<std::map<TVantrelStringId, int32_t>>();
      int32_t& sum = (*FIncrements)[id];
      // Increments of one counter by several rules are summed, so that BeginRefresh can take them
      // back in a single step.
      sum = SaturatingAdd(sum, value);
      CounterActivity = true;
      IncrementCounter(id, value);
    });
  }
}

bool TVantrelHtmlTag::NeedsStyleUpdate()
{
  if (const auto* used = GetUsedSelectors()) {
    for (const auto& u : *used) {
      // Only state pseudo-classes and media change between restyles.
      if (!u.Selector->HasStatePseudo && !u.Selector->Media)
        continue;
      // Rules for ::before / ::after count too (their state can change what
      // the generated element shows), and so do applied rules whose media
      // no longer hold.
      const bool holds = IsMediaActive(u.Selector->Media) && Select(*u.Selector, true) != 0;
      // The recorded answer is compared with the present one, so a rule that has ceased to hold
      // counts as much as one that has begun to.
      if (holds != u.AppliedToPseudo)
        return true;
    }
  }
  // A generated element is rebuilt with the element that owns it.
  for (TVantrelElement* c : Children)
    if (c->IsGenerated())
      if (auto* g = AsHtml(c); g && g->NeedsStyleUpdate())
        return true;
  return false;
}

namespace {

// What a rule for ::before / ::after does to the generated element: 1 makes
// it when missing, -1 removes it ("content: none"), 0 only styles it.
int32_t BoxRuleEffect(const TVantrelCssSelector& selector)
{
  // Checked before the bare test, so a bare rule with "content: none" also counts as removing the
  // box.
  if (selector.Style) {
    const TVantrelPropertyValue& content = selector.Style->GetProperty(sidContent);
    if (content.Kind == vkString && content.Text == "none")
      return -1;
  }
  const bool bare = selector.Compound->TagId == UniversalStringId && selector.Compound->Items.size() == 1;
  return bare ? 0 : 1;
}

} // namespace

bool TVantrelHtmlTag::GeneratedChildrenStable()
{
  // Replays what a rebuild would do, from no generated elements at all.
  bool before = false, after = false;
  // Only whether each box would exist is worked out, not how it looks. If p:hover::before makes a
  // box and hovering begins, before becomes true while no such child is there, and the answer is
  // no.
  if (const auto* used = GetUsedSelectors()) {
    for (const auto& u : *used) {
      if (!IsMediaActive(u.Selector->Media))
        continue;
      const uint32_t flags = Select(*u.Selector, true);
      if (!(flags & (smfBeforeBox | smfAfterBox)))
        continue;
      bool& exists = (flags & smfAfterBox) ? after : before;
      const int32_t effect = BoxRuleEffect(*u.Selector);
      if (effect < 0 && exists)
        return false; // removed and perhaps made again: only a rebuild says
      // Without a factory no box can be made, so the rule leaves the expected state as it was.
      if (effect > 0 && HasPseudoFactory())
        exists = true;
    }
  }
  const bool hasBefore = !Children.empty() && Children.front()->GetTagId() == sidTagBefore;
  const bool hasAfter = LastChildWithTag(sidTagAfter) != nullptr;
  return before == hasBefore && after == hasAfter;
}

// Counts the counters of a subtree again without touching its styles: it clears them, gathers the
// applied rules that have counter properties, and runs those in their first order of application.
void TVantrelHtmlTag::RecountCounters(TVantrelElement* root)
{
  struct TOp {
    int64_t Seq;
    TVantrelElement* Target;
    const TVantrelStyle* Style;
  };
  std::vector<TOp> ops;
  std::vector<TVantrelElement*> stack{root};
  while (!stack.empty()) {
    TVantrelElement* e = stack.back();
    stack.pop_back();
    // All counters of the subtree are cleared before any operation runs, because the operations
    // start only after this walk.
    e->ClearCounters();
    const auto& kids = e->GetChildren();
    for (auto it = kids.rbegin(); it != kids.rend(); ++it)
      if (!(*it)->IsNonElement())
        stack.push_back(*it);
    auto* h = AsHtml(e);
    const auto* used = h ? h->GetUsedSelectors() : nullptr;
    if (!used)
      continue;
    for (size_t k = 0; k < used->size(); ++k) {
      const TVantrelUsedSelector& u = (*used)[k];
      const TVantrelStyle* style = u.Selector->Style;
      // Rules that do not hold at present take no part, nor do those without counter lists.
      if (!u.AppliedToPseudo || !style ||
          (style->GetProperty(sidCounterReset).Kind != vkStringList &&
           style->GetProperty(sidCounterIncrement).Kind != vkStringList))
        continue;
      TVantrelElement* target = h;
      // A pseudo-element rule counts on the generated box, as it did when first applied; if there
      // is no such box the rule is skipped.
      if (HasSimpleSelector(*u.Selector, askPseudoElement)) {
        const uint32_t flags = h->Select(*u.Selector, false);
        target = (flags & smfAfterBox) ? h->LastChildWithTag(sidTagAfter)
                 : (!h->Children.empty() && h->Children.front()->GetTagId() == sidTagBefore) ? h->Children.front()
                                                                                             : nullptr;
      }
      if (target)
        ops.push_back({k < h->FUsedSeq.size() ? h->FUsedSeq[k] : 0, target, style});
    }
  }
  // Rules were applied sheet by sheet over the tree, so tree order alone would give other totals.
  // The stable sort keeps tree order among entries with equal numbers.
  std::stable_sort(ops.begin(), ops.end(), [](const TOp& a, const TOp& b) { return a.Seq < b.Seq; });
  for (const TOp& op : ops) {
    const TVantrelPropertyValue& reset = op.Style->GetProperty(sidCounterReset);
    // Resets before increments within each rule, as in AddStyle. The counters are changed
    // directly, leaving FResets and FIncrements as they are.
    if (reset.Kind == vkStringList && !reset.TextList.empty() && reset.TextList.front() != "none")
      ReadCounterPairs(reset.TextList, 0, [&op](TVantrelStringId id, int32_t v) { op.Target->ResetCounter(id, v); });
    const TVantrelPropertyValue& inc = op.Style->GetProperty(sidCounterIncrement);
    if (inc.Kind == vkStringList && !inc.TextList.empty() && inc.TextList.front() != "none")
      ReadCounterPairs(inc.TextList, 1, [&op](TVantrelStringId id, int32_t v) { op.Target->IncrementCounter(id, v); });
  }
}

void TVantrelHtmlTag::BeginRefresh()
{
  ClearDeclared();
  if (FIncrements || FResets)
    CounterActivity = true;
  if (FIncrements) {
    // The increments of the last pass are taken back, because the replay adds them afresh. The
    // smallest int32_t has no positive counterpart, so the largest stands in for it.
    for (const auto& [id, amount] : *FIncrements)
      IncrementCounter(id,
                       amount == std::numeric_limits<int32_t>::min() ? std::numeric_limits<int32_t>::max() : -amount);
    FIncrements.reset();
  }
  // Done once per refresh: a second call before ReconcileCounters must not replace the resets that
  // the live counters were made from.
  if (!FRestyling) {
    FRestyling = true;
    FPrevResets = std::move(FResets);
  }
}

void TVantrelHtmlTag::ReplayUsed(size_t index, bool* madeBefore, bool* madeAfter)
{
  // index must lie within the used selectors. The cast is there because the stored flag is updated
  // in place.
  auto& u = (*const_cast<std::vector<TVantrelUsedSelector>*>(GetUsedSelectors()))[index];
  u.AppliedToPseudo = false;
  if (!IsMediaActive(u.Selector->Media))
    return;
  // The same two-step match as in ApplySelector, with the result going into the recorded entry
  // instead of a new one.
  const uint32_t flags = Select(*u.Selector, false);
  if (!flags || ((flags & smfPseudoDependent) && !Select(*u.Selector, true)))
    return;
  u.AppliedToPseudo = true;
  if (flags & (smfBeforeBox | smfAfterBox)) {
    // As in the build: a rule styles the generated element only once a
    // rule has made it.
    bool* made = (flags & smfAfterBox) ? madeAfter : madeBefore;
    // Null pointers are passed for generated elements, whose own rules style no further box.
    if (!made)
      return;
    if (!*made && BoxRuleEffect(*u.Selector) > 0)
      *made = true;
    // No box is made or removed here. A bare ::before rule that comes ahead of the rule making the
    // box is skipped, as it was in the build, where there was nothing yet to style.
    if (!*made || !u.Selector->Style)
      return;
    if (flags & smfAfterBox)
      MergeInto(LastChildWithTag(sidTagAfter), *u.Selector->Style);
    else
      MergeInto(Children.empty() || Children.front()->GetTagId() != sidTagBefore ? nullptr : Children.front(),
                *u.Selector->Style);
  } else if (u.Selector->Style) {
    AddStyle(*u.Selector->Style);
  }
}

void TVantrelHtmlTag::RefreshStyles()
{
  // Generated children are rebuilt together with this element, their rules
  // and this element's ::before / ::after rules in the order they were first
  // applied, so that a refresh gives what a rebuild gives.
  std::vector<TVantrelHtmlTag*> generated;
  for (TVantrelElement* c : Children) {
    if (c->IsTextElement())
      continue;
    auto* g = c->IsGenerated() ? AsHtml(c) : nullptr;
    if (g)
      generated.push_back(g);
    else
      c->RefreshStyles();
  }
  // The element and its boxes are all cleared before anything is replayed. The element's rules add
  // declarations to the boxes, and clearing a box later would lose them.
  BeginRefresh();
  for (TVantrelHtmlTag* g : generated)
    g->BeginRefresh();
  struct TStep {
    int64_t Seq;
    TVantrelHtmlTag* Owner;
    size_t Index; // SIZE_MAX: the owner's presentational attributes
  };
  std::vector<TStep> steps;
  auto collect = [&steps](TVantrelHtmlTag* e) {
    const auto* used = e->GetUsedSelectors();
    const size_t n = used ? used->size() : 0;
    // An entry without a recorded number gets 0 and so is replayed first.
    for (size_t k = 0; k < n; ++k)
      steps.push_back({k < e->FUsedSeq.size() ? e->FUsedSeq[k] : 0, e, k});
    // Only the element's own attributes: its descendants were refreshed
    // above and mapped their own.
    steps.push_back({e->FAttributeSeq, e, SIZE_MAX});
  };
  collect(this);
  for (TVantrelHtmlTag* g : generated)
    collect(g);
  // Puts rules and attribute hints of all owners into one order: rules numbered 4 and 9 are
  // replayed on either side of hints mapped at 7. Equal numbers keep the order in which they were
  // collected.
  std::stable_sort(steps.begin(), steps.end(), [](const TStep& x, const TStep& y) { return x.Seq < y.Seq; });
  bool madeBefore = false, madeAfter = false;
  for (const TStep& step : steps) {
    // SIZE_MAX cannot be an index into the rules, so it can mark the hints.
    if (step.Index == SIZE_MAX)
      step.Owner->MapHints();
    else if (step.Owner == this)
      ReplayUsed(step.Index, &madeBefore, &madeAfter);
    else
      step.Owner->ReplayUsed(step.Index, nullptr, nullptr);
  }
  StylesReplayed();
  for (TVantrelHtmlTag* g : generated)
    g->StylesReplayed();
  for (TVantrelHtmlTag* g : generated)
    g->ReconcileCounters();
  // A generated element leaves this to its owner, which reconciles its boxes in the loop above.
  if (!IsGenerated())
    ReconcileCounters();
}

void TVantrelHtmlTag::ReconcileCounters()
{
  if (!FRestyling)
    return;
  FRestyling = false;
  auto* counters = GetCounters();
  if (FResets) {
    for (const auto& [id, value] : *FResets) {
      // The counter was reset before and still exists, so it is shifted by the difference and
      // keeps what was counted since. With an old reset of 0, a new one of 10 and a present value
      // of 3 it becomes 3 + 10 - 0 = 13.
      if (FPrevResets && counters && FPrevResets->count(id) && counters->count(id)) {
        int32_t prev = FPrevResets->at(id);
        if (prev != value) {
          // Worked out in 64 bits and clamped, since the sum may leave the range of int32_t.
          int64_t next = int64_t((*counters)[id]) + value - prev;
          ResetCounter(id, static_cast<int32_t>(std::clamp<int64_t>(next, std::numeric_limits<int32_t>::min(),
                                                                    std::numeric_limits<int32_t>::max())));
        }
      } else {
        // A newly reset counter did not exist when the replay made this element's increments, so
        // they went elsewhere. They are taken back, the counter is made, and they are applied to
        // it.
        int32_t own = 0;
        if (FIncrements) {
          auto it = FIncrements->find(id);
          if (it != FIncrements->end())
            own = it->second;
        }
        if (own)
          IncrementCounter(id, own == std::numeric_limits<int32_t>::min() ? std::numeric_limits<int32_t>::max() : -own);
        ResetCounter(id, value);
        if (own)
          IncrementCounter(id, own);
      }
    }
  }
  if (FPrevResets && counters) {
    // A counter whose reset is no longer declared goes away from this element.
    for (const auto& [id, value] : *FPrevResets)
      if (!FResets || !FResets->count(id))
        counters->erase(id);
  }
  FPrevResets.reset();
}

void TVantrelHtmlTag::ComputeStyles(bool recursive)
{
  // An explicit stack instead of recursion; a parent is finished before its children are popped,
  // as they read its css.
  std::vector<TVantrelHtmlTag*> stack{this};
  while (!stack.empty()) {
    TVantrelHtmlTag* e = stack.back();
    stack.pop_back();
    // Queued after the rules and hints, so that the style attribute has the last word among them.
    e->MergeStyleAttribute();
    e->MergeSources();
    // Values waiting for var() or for the element's own font are resolved
    // in a store of the element's own.
    const bool own = e->FDeclared->HasVar || e->FDeclared->HasCalc;
    // The merged store may be shared with other elements or belong to a style sheet, so resolving
    // values in it would change theirs too.
    if (own) {
      auto copy = std::make_shared<TVantrelStyle>();
      copy->Combine(*e->FDeclared);
      e->FDeclared = copy;
      // The queue must start from the resolved copy as well; otherwise the next merge would go
      // back to the shared store.
      e->FSources.assign(1, e->FDeclared);
      if (copy->HasVar)
        copy->ResolveVars(*e);
    }
    // Remembered before the new css is set, to tell below whether the boxes of the render tree
    // still fit.
    const uint8_t display = e->GetCss()->Display;
    TVantrelComputeInput input;
    input.Declared = e->FDeclared.get();
    input.Parent = e->Parent ? e->Parent->GetCss() : nullptr;
    input.IsReplaced = e->IsReplaced();
    input.Element = e;
    if (e->Document)
      e->Document->FillComputeInput(input);
    auto compute = [&input](TVantrelCssProperties& css) { css.Compute(input); };
    // The cached result is looked up by the declared store, the parent's css and whether the
    // element is replaced. A style that depends on anything more, such as this element's variables
    // or a container's width, must be computed directly.
    if (e->Document && !own && !SizedByContainer(*e->FDeclared)) {
      static const TVantrelStylePtr none;
      e->SetCss(e->Document->StyleCacheFor(input).ElementStyle(e->FDeclared, e->Parent ? e->Parent->SharedCss() : none,
                                                               input.IsReplaced, compute));
    } else {
      auto css = TVantrelStylePtr::Make();
      compute(*css);
      e->SetCss(std::move(css));
    }
    e->StyleComputed();
    // Must follow SetCss, because it reads the background layers from the new css.
    e->UpdateBackgroundAnimations();
    if (e->GetCss()->Display != display && e->Document)
      e->Document->InvalidateRenderTree();
    if (!recursive)
      break;
    for (auto c = e->Children.rbegin(); c != e->Children.rend(); ++c) {
      // A child hidden by its parent gets no display and its subtree is not visited, so the styles
      // below it stay as they were.
      if (e->HidesChild(*c))
        (*c)->MutableCss()->Display = cdNone;
      else if (auto* h = AsHtml(*c))
        stack.push_back(h);
      else
        (*c)->ComputeStyles(true);
    }
  }
}

void TVantrelHtmlTag::ResetStyles()
{
  ClearDeclared();
  FAttributeSeq = 0;
  // The used selectors are not cleared here. They must be cleared along with this list, or
  // ApplySelector gives the entries left over the number 0.
  FUsedSeq.clear();
  FIncrements.reset();
  FResets.reset();
  FPrevResets.reset();
  FRestyling = false;
}

// ---- Property getters ----

const TVantrelPropertyValue* TVantrelHtmlTag::DeclaredOfKind(int32_t id, TVantrelValueKind kind, bool& inherit) const
{
  // Returns the declared value if it has the kind asked for. Otherwise the result is null, and
  // inherit also becomes true on an explicit inherit; it is not set back to false.
  const TVantrelPropertyValue& v = DeclaredStyle().GetProperty(id);
  if (v.Kind == kind)
    return &v;
  inherit = inherit || v.Kind == vkInherit;
  return nullptr;
}

// The pattern shared by the getters below: a declared value of the right kind wins, then the
// parent's field if the property inherits or says so, then def. parentField must point to the
// parent's value of the same property.
int32_t TVantrelHtmlTag::GetKeywordProperty(int32_t id, bool inherited, int32_t def, const int32_t* parentField) const
{
  if (const auto* v = DeclaredOfKind(id, vkInteger, inherited))
    return v->IntValue;
  return inherited && Parent && parentField ? *parentField : def;
}

TVantrelCssLength TVantrelHtmlTag::GetLengthProperty(int32_t id, bool inherited, const TVantrelCssLength& def,
                                                     const TVantrelCssLength* parentField) const
{
  if (const auto* v = DeclaredOfKind(id, vkLength, inherited))
    return v->Length;
  return inherited && Parent && parentField ? *parentField : def;
}

TVantrelWebColor TVantrelHtmlTag::GetColorProperty(int32_t id, bool inherited, const TVantrelWebColor& def,
                                                   const TVantrelWebColor* parentField) const
{
  if (const auto* v = DeclaredOfKind(id, vkColor, inherited))
    return v->Color;
  return inherited && Parent && parentField ? *parentField : def;
}

std::string TVantrelHtmlTag::GetStringProperty(int32_t id, bool inherited, const std::string& def,
                                               const std::string* parentField) const
{
  if (const auto* v = DeclaredOfKind(id, vkString, inherited))
    return v->Text;
  return inherited && Parent && parentField ? *parentField : def;
}

float TVantrelHtmlTag::GetNumberProperty(int32_t id, bool inherited, float def, const float* parentField) const
{
  if (const auto* v = DeclaredOfKind(id, vkNumber, inherited))
    return v->Number;
  return inherited && Parent && parentField ? *parentField : def;
}

const TVantrelCssLengthList* TVantrelHtmlTag::GetLengthListProperty(int32_t id, const TVantrelCssLengthList* def) const
{
  // No inheritance here. The pointer leads into the declared store, or is def, and is not the
  // caller's to free.
  const TVantrelPropertyValue& v = DeclaredStyle().GetProperty(id);
  return v.Kind == vkLengthList ? &v.LengthList : def;
}

bool TVantrelHtmlTag::GetCustomProperty(TVantrelStringId id, const TVantrelCssTokenList*& tokens,
                                        std::string& baseUrl) const
{
  // Custom properties always inherit: a loop up the ancestors.
  for (const TVantrelHtmlTag* e = this; e; e = dynamic_cast<const TVantrelHtmlTag*>(e->Parent)) {
    // Each ancestor merges its pending sources on being asked, so the search is right even before
    // that ancestor has been computed. The tokens returned stay in that ancestor's store.
    const TVantrelPropertyValue& v = e->DeclaredStyle().GetProperty(id);
    if (v.Kind == vkTokens && v.Tokens) {
      tokens = v.Tokens.get();
      baseUrl = v.Text;
      return true;
    }
  }
  tokens = nullptr;
  return false;
}

// ---- Presentational attributes ----

template <class F> void TVantrelHtmlTag::AddHint(const std::string& key, F&& add)
{
  // While MapHints runs, hints gather in one store. The key must describe all that add puts in,
  // because hints with equal keys are looked up as the same store.
  if (FHints) {
    FHintKey += key;
    add(*FHints);
    return;
  }
  // Outside the mapping of the attributes: a store of its own, merged now.
  auto own = std::make_unique<TVantrelStyle>();
  add(*own);
  // A store that accepted no declaration is dropped, which spares a needless merge.
  if (own->Counter != 0)
    AddSource(std::move(own));
}

void TVantrelHtmlTag::StoreOneToken(int32_t property, int32_t kind, float value, bool isReal, const char* unit)
{
  char key[64];
  // %a writes the number exactly, so two values that differ in the last bit still get different
  // keys.
  std::snprintf(key, sizeof key, "t%d %d %a %d %s;", property, kind, double(value), int(isReal), unit);
  AddHint(key, [&](TVantrelStyle& hints) {
    TVantrelCssTokenList list;
    list.Add(TVantrelCssToken::CreateNumber(kind, value, isReal, unit));
    hints.ParseProperty(property, list, std::string(), false);
  });
}

void TVantrelHtmlTag::AddHintText(int32_t property, std::string_view text)
{
  // The length ahead of the text keeps the joined key unambiguous, whatever characters the text
  // contains: property 5 with "ab" gives "p5 2 ab".
  AddHint("p" + std::to_string(property) + " " + std::to_string(text.size()) + " " + std::string(text),
          [&](TVantrelStyle& hints) { hints.AddPropertyText(property, text, std::string(), false); });
}

void TVantrelHtmlTag::AddHintDeclarations(const std::string& text)
{
  AddHint("d" + std::to_string(text.size()) + " " + text, [&](TVantrelStyle& hints) {
    TVantrelStyle style;
    style.AddDeclarations(text, std::string());
    hints.Combine(style);
  });
}

void TVantrelHtmlTag::MapHints()
{
  FHints = std::make_unique<TVantrelStyle>();
  // The key begins with the parsing mode, because the same hints may parse differently with quirky
  // lengths.
  FHintKey = TVantrelQuirkyLengthScope::InForce() ? "q" : "s";
  // Margins first, so that a presentational attribute for the same property comes later in the
  // store.
  MapQuirksMargins();
  MapPresentationalAttributes();
  // Moving the store out leaves FHints null, which is how AddHint knows that the mapping is over.
  std::unique_ptr<TVantrelStyle> hints = std::move(FHints);
  std::string key;
  key.swap(FHintKey);
  // Nothing stored, nothing to merge.
  if (hints->Counter == 0)
    return;
  if (Document)
    AddSource(Document->StyleCache().Hints(key, std::move(hints)));
  else
    AddSource(std::move(hints));
}

void TVantrelHtmlTag::MergeStyleAttribute()
{
  auto it = FAttributes.find("style");
  if (it == FAttributes.end() || it->second.empty())
    return;
  const bool quirks = Document && Document->IsQuirks();
  std::shared_ptr<const TVantrelStyle> parsed;
  if (Document)
    parsed = Document->StyleCache().Declarations(it->second, quirks);
  else {
    // Parsing reads the mode from the scope in force, so it is set for just this block.
    const TVantrelQuirkyLengthScope quirky(quirks);
    auto own = std::make_shared<TVantrelStyle>();
    own->AddDeclarations(it->second, std::string());
    parsed = std::move(own);
  }
  // Merged again right after itself it changes no value.
  if (FStyleAttributeLast && parsed == FLastStyleAttribute)
    return;
  AddSource(parsed);
  FLastStyleAttribute = std::move(parsed);
  // Must come after AddSource, which clears the flag.
  FStyleAttributeLast = true;
}

namespace {

// An element, or text other than white space (comments are not).
bool IsSubstantial(const TVantrelElement* node)
{
  if (node->IsComment())
    return false;
  return !node->IsText() || !node->IsWhiteSpace();
}

// No child is substantial.
bool IsBlank(const TVantrelElement* element)
{
  // Looks at direct children only: an empty div inside already makes the element not blank.
  for (const TVantrelElement* c : element->GetChildren())
    if (IsSubstantial(c))
      return false;
  return true;
}

} // namespace

// Quirks mode: the default margins of a child of body, td or th at the top
// of its parent (and, when blank, its bottom one too), of a blank last child
// of a cell, and the bottom margin of a p that ends a cell, are zero at the
// level of the presentational hints, below the author's rules.
void TVantrelHtmlTag::MapQuirksMargins()
{
  const TVantrelDocument* doc = GetDocument();
  const TVantrelElement* parent = GetParent();
  if (!doc || !doc->IsQuirks() || !parent || IsGenerated() || Anonymous)
    return;
  const TVantrelStringId p = parent->GetTagId();
  const bool cell = p == sidTd || p == sidTh;
  if (!cell && p != sidBody)
    return;
  // First or last when no substantial sibling stands before or after it:
  // each scan stops at this element or at the first substantial one, so a
  // long list of children is not walked once per child.
  const auto& siblings = parent->GetChildren();
  auto stop = [this](const TVantrelElement* c) {
    return c == this || (IsSubstantial(c) && !c->IsGenerated() && !c->Anonymous);
  };
  const auto before = std::find_if(siblings.begin(), siblings.end(), stop);
  // The same test from the back. White space and comments are passed over, so with the siblings
  // white space, this, p the element is first but not last.
  const auto after = std::find_if(siblings.rbegin(), siblings.rend(), stop);
  const bool first = before != siblings.end() && *before == this;
  const bool last = after != siblings.rend() && *after == this;
  const bool blank = IsBlank(this);
  auto zero = [this](int32_t property) { StoreOneToken(property, ctkDimension, 0, false, "px"); };
  // For a p with text as the only child of a td, first gives a zero top margin, and the line for p
  // at the end of a cell a zero bottom one. The same p in body loses just its top margin.
  if (first || (cell && last && blank))
    zero(sidMarginTop);
  if ((first && blank) || (cell && last && FTagId == sidP))
    zero(sidMarginBottom);
}

void TVantrelHtmlTag::MapToPixelLength(int32_t property, const std::string& text)
{
  int32_t v = 0;
  // Text that is not a number, or is too large, stores nothing and leaves the property to other
  // sources.
  if (ParseHtmlInteger(text, v))
    StoreOneToken(property, ctkDimension, float(v), false, "px");
}

void TVantrelHtmlTag::MapToPixelLengthOr(int32_t property, const std::string& text, int32_t def)
{
  int32_t v = 0;
  if (ParseHtmlInteger(text, v)) {
    StoreOneToken(property, ctkDimension, float(v), false, "px");
    return;
  }
  // Digits that do not fit 32 bits store nothing; no digits give the default.
  if (DigitPrefix(TrimChars(text, CssWhitespaceChars)).empty())
    StoreOneToken(property, ctkDimension, float(def), false, "px");
}

void TVantrelHtmlTag::MapToDimension(int32_t property, const std::string& text)
{
  float v = 0;
  bool percent = false;
  if (!ParseHtmlDimension(text, v, percent))
    return;
  // "50%" becomes a percentage token, "50" a length in px.
  if (percent)
    StoreOneToken(property, ctkPercentage, v, true, "");
  else
    StoreOneToken(property, ctkDimension, v, true, "px");
}

void TVantrelHtmlTag::MapToNonZeroDimension(int32_t property, const std::string& text)
{
  float v = 0;
  bool percent = false;
  // Zero counts as no value here, so a width of "0" or "0%" stores nothing.
  if (ParseHtmlDimension(text, v, percent) && v != 0)
    MapToDimension(property, text);
}

void TVantrelHtmlTag::MapAlignAttribute(const std::string& text)
{
  // The -webkit- forms also align child blocks, as the align attribute does and plain text-align
  // does not. Other values pass through unchanged.
  std::string value = text;
  if (SameTextAscii(text, "center"))
    value = "-webkit-center";
  else if (SameTextAscii(text, "left"))
    value = "-webkit-left";
  else if (SameTextAscii(text, "right"))
    value = "-webkit-right";
  AddHintText(sidTextAlign, value);
}

// ---- Painting ----

namespace {

// One function for the whole process; null until SetMarkerTextFunc is called.
TVantrelHtmlTag::TMarkerTextFunc MarkerTextFunc = nullptr;

bool SameLayers(const std::vector<TVantrelBackgroundImage>& a, const std::vector<TVantrelBackgroundImage>& b)
{
  // With both ends given, std::equal also refuses lists of different lengths.
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](const auto& x, const auto& y) { return x.Url == y.Url && x.BaseUrl == y.BaseUrl; });
}

} // namespace

void TVantrelHtmlTag::SetMarkerTextFunc(TMarkerTextFunc func)
{
  MarkerTextFunc = func;
}
TVantrelHtmlTag::TMarkerTextFunc TVantrelHtmlTag::GetMarkerTextFunc()
{
  return MarkerTextFunc;
}

void TVantrelHtmlTag::UpdateBackgroundAnimations()
{
  const TVantrelCssProperties& css = *GetCss();
  std::vector<TVantrelBackgroundImage> layers;
  // An element that is not displayed counts as having no layers, so its animations are stopped
  // below.
  if (css.Display != cdNone)
    for (int32_t i = 0; i < css.Background.LayerCount(); ++i)
      if (css.Background.LayerKind(i) == blkUrl)
        layers.push_back(*css.Background.GetImageLayer(i));
  // The same layers as before keep their running animations; otherwise each restyle would start
  // them again from the beginning.
  if (FBackgroundAnimations ? SameLayers(FBackgroundAnimations->Layers, layers) : layers.empty())
    return;
  StopBackgroundAnimations();
  TVantrelContainer* host = GetContainer();
  if (layers.empty() || !host)
    return;
  auto a = std::make_unique<TBackgroundAnimations>();
  for (const TVantrelBackgroundImage& l : layers) {
    std::unique_ptr<TVantrelAnimTimeline> timeline = host->GetSvgImageRenderer(l.Url, l.BaseUrl);
    // Each layer gets an entry, null if its picture does not animate, so that the cursors line up
    // with the layers.
    a->Cursors.push_back(timeline ? host->StartSvgAnimation(this, std::move(timeline)) : nullptr);
  }
  a->Layers = std::move(layers);
  // Kept even if no layer animates, so that the next call with the same layers returns early and
  // does not ask the container again.
  FBackgroundAnimations = std::move(a);
}

void TVantrelHtmlTag::StopBackgroundAnimations()
{
  if (!FBackgroundAnimations)
    return;
  // The container ends its side of each animation; without one only the record here is dropped.
  if (TVantrelContainer* host = GetContainer())
    for (TVantrelAnimationCursorBase* c : FBackgroundAnimations->Cursors)
      if (c)
        host->StopAnimation(c);
  FBackgroundAnimations.reset();
}

double TVantrelHtmlTag::BackgroundAnimationTime(const std::string& url, const std::string& baseUrl) const
{
  if (!FBackgroundAnimations)
    return 0;
  const TBackgroundAnimations& a = *FBackgroundAnimations;
  // The first matching layer with a timed cursor answers. A null cursor fails the cast, so a still
  // picture falls through to 0.
  for (size_t i = 0; i < a.Layers.size(); ++i)
    if (a.Layers[i].Url == url && a.Layers[i].BaseUrl == baseUrl)
      if (const auto* timed = dynamic_cast<const TVantrelTimedAnimationCursor*>(a.Cursors[i]))
        return timed->ElapsedSeconds();
  return 0;
}

const TVantrelBackground* TVantrelHtmlTag::GetBackground(bool ownOnly) const
{
  const TVantrelBackground& own = GetCss()->Background;
  // Asked this way the function neither borrows from body nor gives way to the root, which also
  // keeps the two calls below from recursing further.
  if (ownOnly)
    return own.IsEmpty() ? nullptr : &own;
  if (own.IsEmpty()) {
    if (!IsRoot())
      return nullptr;
    // A root without a background of its own paints the one of body.
    for (const TVantrelElement* c : Children)
      if (c->GetTagId() == sidBody)
        if (const auto* body = dynamic_cast<const TVantrelHtmlTag*>(c))
          return body->GetBackground(true);
    return nullptr;
  }
  if (FTagId == sidBody) {
    const auto* parent = dynamic_cast<const TVantrelHtmlTag*>(Parent);
    // The other half of that rule: when its parent has no background, body returns none, as the
    // parent paints it, so it is not drawn twice.
    if (parent && !parent->GetBackground(true))
      return nullptr;
  }
  return &own;
}
