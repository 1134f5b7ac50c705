/*
 * Supplies the base behaviour of document elements: counter lookup along the tree, the creation of
 * generated before and after children, and the building of render boxes. Counter increments go
 * through FindCounter, which decides whether an existing value is updated or a new one is started.
 * The child-editing methods here refuse by returning false, so adding generated children works
 * only where a derived class overrides them. CreateRenderItem recurses through Children and hands
 * the finished box tree to its caller.
 */
#include "Vantrel/Vantrel.Element.h"

#include "Vantrel/Vantrel.Document.h"
#include "Vantrel/Vantrel.RenderItem.h"

#include <algorithm>
#include <limits>

namespace {

TVantrelElement::TPseudoFactory PseudoFactory = nullptr;

} // namespace

int32_t SaturatingAdd(int32_t a, int32_t b)
{
  // Adding in 64 bits avoids signed overflow: 2147483647 + 1 is clamped back to 2147483647.
  int64_t sum = int64_t(a) + int64_t(b);
  sum = std::clamp<int64_t>(sum, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max());
  return static_cast<int32_t>(sum);
}

TVantrelElement::TVantrelElement(TVantrelDocument* document)
  : Document(document), Css(std::make_unique<TVantrelCssProperties>())
{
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
  if (!Used)
    Used = std::make_unique<std::vector<TVantrelUsedSelector>>();
  return *Used;
}

// Looks at the element itself, then its earlier siblings from nearest to farthest, then does the
// same one level up. Siblings' descendants are not searched. The pointer leads into the owning
// map, so writing through it changes the counter.
int32_t* TVantrelElement::FindCounter(TVantrelStringId id)
{
  for (TVantrelElement* e = this; e; e = e->Parent) {
    if (e->Counters) {
      auto it = e->Counters->find(id);
      if (it != e->Counters->end())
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
      if (s->Counters) {
        auto it = s->Counters->find(id);
        if (it != s->Counters->end())
          return &it->second;
      }
    }
  }
  return nullptr;
}

void TVantrelElement::ResetCounter(TVantrelStringId id, int32_t value)
{
  if (!Counters)
    Counters = std::make_unique<std::map<TVantrelStringId, int32_t>>();
  (*Counters)[id] = value;
}

void TVantrelElement::IncrementCounter(TVantrelStringId id, int32_t amount)
{
  if (int32_t* value = FindCounter(id)) {
    *value = SaturatingAdd(*value, amount);
    return;
  }
  // The new counter goes on the parent so that later siblings find it, and starts at amount, as if
  // counted from 0. For a generated element it goes one level higher when there is one.
  TVantrelElement* owner = Parent;
  if (owner && IsGenerated() && owner->Parent)
    owner = owner->Parent;
  (owner ? owner : this)->ResetCounter(id, amount);
}

void TVantrelElement::SetPseudoFactory(TPseudoFactory factory) { PseudoFactory = factory; }

bool TVantrelElement::HasPseudoFactory() { return PseudoFactory != nullptr; }

TVantrelElement* TVantrelElement::AddPseudoBefore()
{
  if (!PseudoFactory)
    return nullptr;
  TVantrelElement* e = PseudoFactory(Document, false);
  // With no children yet, a null reference child is passed. When the insertion is refused, the
  // caller gets null.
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
bool TVantrelElement::AppendChild(TVantrelElement*) { return false; }
bool TVantrelElement::InsertChildBefore(TVantrelElement*, TVantrelElement*) { return false; }
bool TVantrelElement::RemoveChild(TVantrelElement*) { return false; }
void TVantrelElement::ClearChildren() {}

bool TVantrelElement::IsSkippedInTable() const { return IsSpace() || IsComment() || Css->Display == cdNone; }

bool TVantrelElement::IsBlockBox() const
{
  switch (Css->Display) {
  case cdBlock: case cdListItem: case cdTable: case cdFlex: case cdGrid: case cdFlowRoot:
    return true;
  default:
    return false;
  }
}

std::unique_ptr<TVantrelRenderItem> TVantrelElement::CreateRenderItem(TVantrelRenderItem* parent)
{
  TVantrelBoxClass boxClass;
  const uint8_t display = Css->Display;
  switch (display) {
  // The children are not visited either, so the whole subtree gets no boxes.
  case cdNone: return nullptr;
  case cdInline: boxClass = bxInline; break;
  case cdInlineText: boxClass = bxText; break;
  case cdTable: case cdInlineTable: boxClass = bxTable; break;
  case cdTableRow: boxClass = bxTableRow; break;
  case cdTableColumn: case cdTableColumnGroup: case cdTableHeaderGroup: case cdTableFooterGroup:
  case cdTableRowGroup:
    boxClass = bxTablePart;
    break;
  case cdFlex: case cdInlineFlex: boxClass = bxFlex; break;
  case cdGrid: case cdInlineGrid: boxClass = bxGrid; break;
  default: boxClass = bxBlock; break;
  }
  std::unique_ptr<TVantrelRenderItem> box = MakeBox(boxClass, this);
  // The range test depends on the order of the display constants from cdTable to cdTableRowGroup;
  // cdInlineTable is tested by itself.
  if (Document && (display == cdInlineTable || (display >= cdTable && display <= cdTableRowGroup)))
    Document->AddTabularItem(box.get());
  box->Parent = parent;
  // Renders keeps a plain pointer; the returned unique_ptr owns the box.
  Renders.push_back(box.get());
  for (TVantrelElement* child : Children)
    if (auto b = child->CreateRenderItem(box.get()))
      box->AddChild(std::move(b));
  return box;
}
