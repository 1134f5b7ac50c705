/*
 * Turns HTML text into a styled element tree and keeps it current as content or state changes.
 * BuildElements converts the parser's tree, then sheet passes, attribute mapping and style
 * computation run over the result. FElements owns the elements; the tree, the root and the input
 * references hold plain pointers that must be cleared before an element is freed. Later changes go
 * through Refresh, which an open update bracket defers, or UpdateStyles, which recomputes only
 * subtrees whose rules match differently.
 */
#include "Vantrel/Vantrel.Document.h"

#include "Vantrel/Vantrel.Container.h"
#include "Vantrel/Vantrel.CssText.h"
#include "Vantrel/Vantrel.ElMisc.h"
#include "Vantrel/Vantrel.ElText.h"
#include "Vantrel/Vantrel.HtmlTag.h"

#include <algorithm>
#include <cassert>
#include <unordered_set>

TVantrelDocument::TVantrelDocument(TVantrelContainer* container) : FContainer(container) {}

// Clearing FElements here frees the elements while the members declared after it, such as the
// sheets and the render tree, still exist.
TVantrelDocument::~TVantrelDocument()
{
  Hovered = Pressed = Focused = nullptr;
  FRoot = nullptr;
  FElements.clear();
}

// Null passes through unregistered. An element may be registered only once, since each entry would
// free it.
TVantrelElement* TVantrelDocument::RegisterElement(TVantrelElement* element)
{
  if (element)
    FElements.emplace_back(element);
  return element;
}

std::unique_ptr<TVantrelDocument> TVantrelDocument::CreateFromString(const std::string& html,
                                                                     TVantrelContainer* container, TSheetPass sheets)
{
  auto d = std::make_unique<TVantrelDocument>(container);
  d->ApplySheets = std::move(sheets);
  std::unique_ptr<TVantrelHtmlNode> tree = ParseDocument(html);
  d->FMode = tree->QuirksMode;
  TVantrelElementList built;
  // Only top-level elements are built, so a comment before the root is skipped; if there are
  // several, the last becomes the root.
  for (const auto& child : tree->Children)
    if (child->Kind == nkElement)
      d->BuildElements(*child, built, true, true);
  if (!built.empty())
    d->FRoot = built.back();
  tree.reset();
  auto* root = dynamic_cast<TVantrelHtmlTag*>(d->FRoot);
  if (!root)
    return d;
  d->FBuilding = true;
  root->SetPseudoClass(sidRoot, true);
  // Pass 0 runs before the attributes are mapped and pass 1 after, when the CSS text that style
  // elements hand over in ParseAttributes is there. Restyle repeats this order, so change both
  // together.
  if (d->ApplySheets)
    d->ApplySheets(*d, *root, 0);
  root->ParseAttributes();
  if (d->ApplySheets)
    d->ApplySheets(*d, *root, 1);
  root->ComputeStyles(true);
  d->FBuilding = false;
  d->FRenderTreeDirty = false;
  return d;
}

// Runs inside SplitText, whose caller keeps the pair and the list on its stack, so a host must not
// call it later. For "a b" it appends a text, a space and a text; other kinds are dropped.
void TVantrelDocument::SplitCallback(std::string_view piece, int32_t kind, void* data)
{
  auto* ctx = static_cast<std::pair<TVantrelDocument*, TVantrelElementList*>*>(data);
  TVantrelDocument* d = ctx->first;
  if (kind == 0)
    ctx->second->push_back(d->Make<TVantrelElText>(std::string(piece)));
  else if (kind == 1)
    ctx->second->push_back(d->Make<TVantrelElSpace>(std::string(piece)));
}

// Walks depth first, in document order. With makeElement false the top element is skipped and its
// children land in out; deeper elements are made as usual.
void TVantrelDocument::BuildElements(const TVantrelHtmlNode& top, TVantrelElementList& out, bool splitText,
                                     bool makeElement)
{
  // An explicit stack: the parser's deepest tree must not exhaust ours.
  struct Frame {
    const TVantrelHtmlNode* Node;
    TVantrelElement* Element; // the element its children go into, nil for out
    bool Split;
    size_t Next;
  };
  std::vector<Frame> stack;
  auto emit = [&](TVantrelElement* parent, TVantrelElement* e) {
    if (parent)
      parent->AppendChild(e);
    else
      out.push_back(e);
  };
  // Makes the elements of one node; returns the frame to descend into, or
  // none.
  auto build = [&](const TVantrelHtmlNode& node, TVantrelElement* parent, bool split, bool make) -> bool {
    switch (node.Kind) {
    case nkElement: {
      if (!make) {
        stack.push_back({&node, parent, split, 0});
        return true;
      }
      std::map<std::string, std::string> attrs;
      for (const auto& a : node.Attributes)
        attrs[a.Name] = a.Value;
      const bool isTitle = node.Name == "title";
      // A title takes the role only while FTitle is empty and no ancestor is an svg; otherwise it
      // still gets its element.
      if (isTitle) {
        FTitleSuppressed = FTitle != nullptr;
        for (const TVantrelHtmlNode* p = node.Parent; p && !FTitleSuppressed; p = p->Parent)
          if (p->Kind == nkElement && p->Name == "svg")
            FTitleSuppressed = true;
      }
      TVantrelElement* el = CreateElementForTag(node.Name, attrs);
      if (isTitle && !FTitleSuppressed && el)
        FTitle = el;
      FTitleSuppressed = false;
      if (!el)
        return false;
      emit(parent, el);
      // Text below these tags stays in one piece, so a title "a b" holds one text element, not
      // three.
      const bool whole = node.Name == "script" || node.Name == "style" || node.Name == "title";
      stack.push_back({&node, el, split && !whole, 0});
      return true;
    }
    case nkText:
    case nkWhitespace:
      if (split && FContainer) {
        TVantrelElementList pieces;
        std::pair<TVantrelDocument*, TVantrelElementList*> ctx{this, &pieces};
        FContainer->SplitText(node.Data, &TVantrelDocument::SplitCallback, &ctx);
        for (TVantrelElement* e : pieces)
          emit(parent, e);
      } else if (node.Kind == nkText) {
        emit(parent, Make<TVantrelElText>(node.Data));
      } else {
        emit(parent, Make<TVantrelElSpace>(node.Data));
      }
      return false;
    case nkComment:
      emit(parent, Make<TVantrelElComment>(node.Data));
      return false;
    default:
      return false;
    }
  };
  build(top, nullptr, splitText, makeElement);
  while (!stack.empty()) {
    Frame& f = stack.back();
    if (f.Next >= f.Node->Children.size()) {
      stack.pop_back();
      continue;
    }
    const TVantrelHtmlNode& child = *f.Node->Children[f.Next++];
    TVantrelElement* parent = f.Element;
    bool split = f.Split;
    build(child, parent, split, true); // may grow the stack: f is not used after this
  }
}

TVantrelElement* TVantrelDocument::CreateElementForTag(const std::string& tag,
                                                       const std::map<std::string, std::string>& attributes)
{
  if (FContainer)
    if (TVantrelElement* e = FContainer->CreateElement(tag, attributes, this))
      return RegisterElement(e);
  // The element classes with behaviour of their own arrive with layout;
  // until then every tag is the generic HTML element.
  auto* el = new TVantrelHtmlTag(this);
  el->SetTagName(tag);
  for (const auto& [name, value] : attributes)
    el->SetAttr(name, value);
  return RegisterElement(el);
}

void TVantrelDocument::ForgetElement(TVantrelElement* element)
{
  for (TVantrelElement** ref : {&Hovered, &Pressed, &Focused, &FTitle})
    if (*ref == element)
      *ref = nullptr;
  if (FRoot == element)
    FRoot = nullptr;
}

// Collects the subtree first and frees it in one sweep, so no child list is read after its element
// is gone. The parent's child list is not touched, so the caller unlinks the element beforehand.
void TVantrelDocument::DestroySubtree(TVantrelElement* element)
{
  if (!element)
    return;
  std::unordered_set<TVantrelElement*> doomed;
  std::vector<TVantrelElement*> stack{element};
  while (!stack.empty()) {
    TVantrelElement* e = stack.back();
    stack.pop_back();
    if (!doomed.insert(e).second)
      continue;
    ForgetElement(e);
    for (TVantrelElement* c : e->GetChildren())
      stack.push_back(c);
  }
  std::erase_if(FElements, [&](const std::unique_ptr<TVantrelElement>& e) { return doomed.count(e.get()) != 0; });
}

void TVantrelDocument::SetInnerHtml(TVantrelElement* element, const std::string& html)
{
  if (!element)
    return;
  element->ClearChildren();
  if (!html.empty()) {
    std::string context = element->GetTagName();
    if (context.empty())
      context = "div";
    std::unique_ptr<TVantrelHtmlNode> tree = ParseFragment(html, context);
    TVantrelElementList built;
    // Each top-level element of the fragment is only a holder: its children are built, but it gets
    // no element itself.
    for (const auto& child : tree->Children)
      BuildElements(*child, built, true, false);
    for (TVantrelElement* e : built)
      element->AppendChild(e);
  }
  Refresh();
}

bool TVantrelDocument::MatchesLang(const std::string& language) const
{
  if (!FRoot)
    return false;
  std::string l = FRoot->GetAttr("lang", std::string());
  if (l.empty())
    return false;
  // For language "en", "EN" matches at equal length; "en-US" matches because index 2 holds "-" and
  // the first two characters agree; "eng" fails at that index.
  if (l.size() == language.size())
    return SameTextAscii(l, language);
  return l.size() > language.size() && l[language.size()] == '-' &&
         SameTextAscii(std::string_view(l).substr(0, language.size()), language);
}

TVantrelElement* TVantrelDocument::FindElementById(const std::string& id) const
{
  // Quirks mode lowers the id before the lookup. A negative result means the name is not interned,
  // so no element can carry it.
  TVantrelStringId sid = FindInternedString(IsQuirks() ? AsciiLowerCase(id) : id);
  if (sid < 0 || !FRoot)
    return nullptr;
  std::vector<TVantrelElement*> stack{FRoot};
  while (!stack.empty()) {
    TVantrelElement* e = stack.back();
    stack.pop_back();
    if (e->GetIdName() == sid)
      return e;
    const auto& c = e->GetChildren();
    // Pushed in reverse so the first child is popped first; with duplicate ids the first in tree
    // order wins.
    for (auto it = c.rbegin(); it != c.rend(); ++it)
      stack.push_back(*it);
  }
  return nullptr;
}

void TVantrelDocument::EndUpdate()
{
  // An unpaired call is a caller's bug: it must not leave every later
  // refresh pending.
  assert(FUpdateCount > 0 && "EndUpdate without BeginUpdate");
  if (FUpdateCount <= 0)
    return;
  // Two nested brackets around three refreshes count 2, 1, 0 and restyle once, at 0; without a
  // pending refresh nothing runs.
  if (--FUpdateCount == 0 && FRefreshPending) {
    FRefreshPending = false;
    Restyle();
  }
}

void TVantrelDocument::Refresh()
{
  // A request during a styling pass is dropped, not kept for later.
  if (FBuilding)
    return;
  if (FUpdateCount != 0) {
    FRefreshPending = true;
    return;
  }
  Restyle();
}

void TVantrelDocument::InvalidateRenderTree()
{
  // Only the change from clean to dirty is reported; further calls stay silent until
  // ClearRenderTreeDirty.
  if (FBuilding || FRenderTreeDirty)
    return;
  FRenderTreeDirty = true;
  if (OnChange)
    OnChange(*this);
}

void TVantrelDocument::Restyle()
{
  auto* root = dynamic_cast<TVantrelHtmlTag*>(FRoot);
  if (!root)
    return;
  // The flag falls on leaving the function, even by an exception. OnChange below therefore still
  // runs with it set, and a Refresh from the handler returns at once.
  struct TBuildingScope {
    bool& Flag;
    ~TBuildingScope() { Flag = false; }
  } scope{FBuilding};
  FBuilding = true;
  ++FRestyleCount;
  for (const auto& e : FElements)
    e->ClearRenders();
  // Generated and fix-up elements go; they are made again.
  for (size_t i = FElements.size(); i-- > 0;) {
    // Destroying a subtree can remove several entries, so the index may lie past the end. With 8
    // entries, losing 4 to 7 at i = 7 leaves 4; 6, 5 and 4 are skipped and 3 comes next.
    if (i >= FElements.size())
      continue;
    TVantrelElement* e = FElements[i].get();
    if (e->IsGenerated()) {
      if (TVantrelElement* p = e->GetParent())
        p->RemoveChild(e);
      DestroySubtree(e);
    } else if (e->Anonymous || (e->GetTagId() < 0 && dynamic_cast<TVantrelHtmlTag*>(e))) {
      // Fix-up wrappers: their children go back to the wrapper's parent.
      if (TVantrelElement* p = e->GetParent()) {
        // A copy, because RemoveChild changes the list being walked. The wrapper stays in place
        // until the loop ends, as the marker that keeps the children in order.
        TVantrelElementList kids = e->GetChildren();
        for (TVantrelElement* k : kids) {
          e->RemoveChild(k);
          p->InsertChildBefore(k, e);
        }
        p->RemoveChild(e);
      }
      ForgetElement(e);
      FElements.erase(FElements.begin() + std::ptrdiff_t(i));
    }
  }
  for (const auto& e : FElements) {
    e->ClearUsedSelectors();
    e->ClearCounters();
    e->ResetStyles();
  }
  root->SetPseudoClass(sidRoot, true);
  if (ApplySheets)
    ApplySheets(*this, *root, 0);
  root->ParseAttributes();
  if (ApplySheets)
    ApplySheets(*this, *root, 1);
  root->ComputeStyles(true);
  if (OnChange)
    OnChange(*this);
}

bool TVantrelDocument::UpdateStyles()
{
  auto* root = dynamic_cast<TVantrelHtmlTag*>(FRoot);
  if (!root)
    return false;
  bool changed = false;
  std::vector<TVantrelElement*> stack{root};
  while (!stack.empty()) {
    TVantrelElement* e = stack.back();
    stack.pop_back();
    if (e->IsTextElement())
      continue;
    auto* h = dynamic_cast<TVantrelHtmlTag*>(e);
    if (h && h->NeedsStyleUpdate()) {
      // The refresh covers the whole subtree.
      h->RefreshStyles();
      h->ComputeStyles(true);
      changed = true;
      continue;
    }
    const auto& c = e->GetChildren();
    for (auto it = c.rbegin(); it != c.rend(); ++it)
      stack.push_back(*it);
  }
  return changed;
}
