// The document's box tree: building it from the elements, laying it out,
// and finding the element or text at a point.
#include "Vantrel/dom/Vantrel.Document.h"

#include "Vantrel/dom/Vantrel.Container.h"
#include "Vantrel/dom/Vantrel.HtmlTag.h"
#include "Vantrel/layout/Vantrel.LineBox.h"
#include "Vantrel/layout/Vantrel.RenderBlock.h"
#include "Vantrel/layout/Vantrel.RenderItem.h"
#include "Vantrel/layout/Vantrel.RenderTable.h"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

// Builds the tree of layout boxes from the document's elements, repairs incomplete table structure
// in it, lays it out and answers point queries against it. Render and MeasureContentWidth both
// start in PrepareLayout, which rebuilds a tree marked dirty before laying it out. A rebuild drops
// the old boxes and the anonymous elements of the last repair, then creates boxes, wraps stray
// table parts and settles the result. FTabular holds raw pointers to the boxes the repair visits,
// and FScratch lives from its first use until the end of that layout.
struct TVantrelLayoutScratch {
  TVantrelLineBoxItems SpareLineItems;
};

void TVantrelBoxTreeFree::operator()(TVantrelRenderItem* box) const
{
  delete box;
}

// The body stands below the struct's definition because delete needs the complete type to run the
// destructor of the spare items.
void TVantrelLayoutScratchFree::operator()(TVantrelLayoutScratch* scratch) const
{
  delete scratch;
}

// Created on first request. The reference dies when Render or MeasureContentWidth resets FScratch,
// so it must not be kept past the layout.
TVantrelLineBoxItems& TVantrelDocument::SpareLineItems()
{
  if (!FScratch)
    FScratch.reset(new TVantrelLayoutScratch);
  return FScratch->SpareLineItems;
}

TVantrelElement* TVantrelDocument::TextAt(float x, float y) const
{
  return FRenderRoot ? FRenderRoot->GetTextAt(x, y) : nullptr;
}

TVantrelElement* TVantrelDocument::ElementAtPoint(float x, float y, float clientX, float clientY) const
{
  return FRenderRoot ? FRenderRoot->GetElementAtPoint(x, y, clientX, clientY) : nullptr;
}

// The element under the point gets the wheel first; if it declines, the scroll views of its box
// and then of each ancestor are tried, and the first that can move takes the whole step. False
// means nothing moved.
bool TVantrelDocument::WheelScroll(float x, float y, int32_t delta)
{
  TVantrelElement* h = ElementAtPoint(x, y, x, y);
  if (!h)
    return false;
  if (h->OnMouseWheel(delta))
    return true;
  // One wheel step of 120 becomes 40 units against the sign of delta: 120 gives -40 (up), -240
  // gives 80 (down).
  const float d = float(delta) / 120.0f * -40.0f;
  for (TVantrelRenderItem* b = h->GetFirstRender(); b; b = b->Parent) {
    TVantrelScrollView* v = b->ScrollView();
    if (!v)
      continue;
    if (v->CanScrollY(d)) {
      v->ScrollByY(d);
      return true;
    }
    // Sideways scrolling is only for a view that cannot move vertically in either direction. One
    // that has merely reached its top or bottom passes the wheel on to its ancestors instead of
    // jumping sideways.
    if (!v->CanScrollY(-d) && v->CanScrollX(d)) {
      v->ScrollByX(d);
      return true;
    }
  }
  return false;
}

void TVantrelDocument::SetRenderRoot(std::unique_ptr<TVantrelRenderItem> root)
{
  DropRenderTree();
  FRenderRoot.reset(root.release());
  RecordRenders();
}

// Rebuilds every element's list of boxes by a preorder walk, so an element split over several
// boxes lists them in tree order. The explicit stack keeps a deeply nested tree from using up the
// call stack.
void TVantrelDocument::RecordRenders()
{
  for (const auto& e : FElements)
    e->ClearRenders();
  std::vector<TVantrelRenderItem*> stack;
  if (FRenderRoot)
    stack.push_back(FRenderRoot.get());
  while (!stack.empty()) {
    TVantrelRenderItem* b = stack.back();
    stack.pop_back();
    if (b->Element)
      b->Element->Renders.push_back(b);
    // Pushed in reverse so that the first child is popped first.
    for (auto it = b->Children.rbegin(); it != b->Children.rend(); ++it)
      stack.push_back(it->get());
  }
}

void TVantrelDocument::CreateRenderTree()
{
  RegisterLayoutBoxClasses();
  RegisterTableBoxClasses();
  if (!FRoot)
    return;
  NoteStyleChange();
  // The table boxes of an earlier tree go with it.
  FTabular.clear();
  FRenderRoot.reset(FRoot->CreateRenderItem(nullptr).release());
  FixTables();
  if (FRenderRoot) {
    TVantrelRenderItem* r = FRenderRoot->Init();
    // Init may hand back a different box as the root. The comparison is essential: resetting a
    // unique_ptr to the pointer it already holds would delete the box and leave the pointer
    // dangling.
    if (r && r != FRenderRoot.get())
      FRenderRoot.reset(r);
    // Settling swaps boxes for their final classes and splits inline boxes:
    // every element's box list is taken afresh from the settled tree.
    RecordRenders();
  }
}

namespace {

// A box without an element counts as inline, so it is wrapped like other inline content and never
// taken for a table part.
uint8_t DisplayOf(const TVantrelRenderItem* box)
{
  return box->Element ? box->Element->GetCss()->Display : uint8_t(cdInline);
}

bool IsRowGroup(uint8_t d)
{
  return d == cdTableFooterGroup || d == cdTableHeaderGroup || d == cdTableRowGroup;
}

bool IsSkipped(const TVantrelRenderItem* box)
{
  return box->Element && box->Element->IsSkippedInTable();
}

bool IsTableDisplay(uint8_t d)
{
  return d == cdTable || d == cdInlineTable;
}

// The boxes that go into one table made around stray table parts: rows,
// row groups, captions, columns and column groups, and the cells whose rows
// the table will make.
bool IsTablePart(uint8_t d)
{
  return d == cdTableRow || IsRowGroup(d) || d == cdTableCaption || d == cdTableColumn || d == cdTableColumnGroup ||
         d == cdTableCell;
}

// The box class of a wrapper made for an anonymous element of that display.
TVantrelBoxClass WrapperClass(uint8_t display, bool forParent)
{
  if (display == cdTableRow)
    return bxTableRow;
  if (forParent && (display == cdTable || display == cdInlineTable))
    return bxTable;
  if (!forParent && display == cdTableCell)
    return bxBlock;
  return bxTablePart;
}

} // namespace

// Repeats four steps until a full round adds no wrapper, since a new wrapper may itself need a
// parent. A lone cell in a block gets a row in round one, the row a row group in round two, the
// group a table in round three; round four adds nothing and ends the loop.
void TVantrelDocument::FixTables()
{
  for (;;) {
    const size_t before = FTabular.size();
    auto pass = [this](auto&& visit) {
      // Wrappers are appended to FTabular while a step runs. The count taken beforehand leaves
      // them to the next step, and indexing stays valid when the vector reallocates.
      const size_t n = FTabular.size();
      for (size_t i = 0; i < n; ++i)
        visit(FTabular[i]);
    };
    pass([this](TVantrelRenderItem* b) {
      const uint8_t d = DisplayOf(b);
      if (d == cdTable || d == cdInlineTable)
        WrapChildren(b, cdTableRowGroup, "table-row-group");
    });
    pass([this](TVantrelRenderItem* b) {
      // A row group, caption or column group outside a table, or a column
      // outside a table and a column group, gets a table around it and
      // the table parts beside it.
      const uint8_t d = DisplayOf(b);
      const bool column = d == cdTableColumn && !(b->Parent && DisplayOf(b->Parent) == cdTableColumnGroup);
      if (IsRowGroup(d) || d == cdTableCaption || d == cdTableColumnGroup || column)
        WrapInParent(b, cdTable, "table");
      if (IsRowGroup(d))
        WrapChildren(b, cdTableRow, "table-row");
    });
    pass([this](TVantrelRenderItem* b) {
      if (DisplayOf(b) != cdTableRow)
        return;
      WrapInParent(b, cdTableRowGroup, "table-row-group");
      WrapChildren(b, cdTableCell, "table-cell");
    });
    pass([this](TVantrelRenderItem* b) {
      if (DisplayOf(b) == cdTableCell)
        WrapInParent(b, cdTableRow, "table-row");
    });
    if (FTabular.size() == before)
      break;
  }
}

// Wraps count children of parent, from first on, in one anonymous box. WrapChildren is called just
// for boxes with a table display, so parent has an element here.
void TVantrelDocument::CloseRun(TVantrelRenderItem* parent, size_t first, size_t count, const std::string& name)
{
  TVantrelHtmlTag* e = TVantrelHtmlTag::CreateAnonymous(parent->Element, "display:" + name);
  // RebuildRenderTree finds the elements to discard by this flag; without it they would pile up
  // with each rebuild.
  e->Anonymous = true;
  const uint8_t display = e->GetCss()->Display;
  if (display == cdTableCell)
    e->SetTagName("table_cell");
  std::unique_ptr<TVantrelRenderItem> wrapper = MakeBox(WrapperClass(display, false), e);
  e->Renders.push_back(wrapper.get());
  MoveIntoWrapper(parent, first, count, std::move(wrapper));
}

// Replaces a range of children by the wrapper that now owns them. With children A, B, C, D, first
// 1 and count 2, the erase leaves A, D and the insert gives A, wrapper, D.
void TVantrelDocument::MoveIntoWrapper(TVantrelRenderItem* parent, size_t first, size_t count,
                                       std::unique_ptr<TVantrelRenderItem> wrapper)
{
  auto& kids = parent->Children;
  for (size_t k = first; k < first + count; ++k)
    wrapper->AddChild(std::move(kids[k]));
  kids.erase(kids.begin() + std::ptrdiff_t(first), kids.begin() + std::ptrdiff_t(first + count));
  wrapper->Parent = parent;
  // This entry brings the wrapper into later steps, and the grown size tells FixTables to go round
  // again. The pointer must be taken before the wrapper is moved from.
  FTabular.push_back(wrapper.get());
  kids.insert(kids.begin() + std::ptrdiff_t(std::min(first, kids.size())), std::move(wrapper));
}

// Gathers neighbouring children that do not fit under box into runs and wraps each run once. For a
// table holding space, div, space, row group, the leading space stays, the div and second space
// become one run, and the row group closes it.
void TVantrelDocument::WrapChildren(TVantrelRenderItem* box, uint8_t display, const std::string& name)
{
  const bool groups = display == cdTableRowGroup;
  size_t runFirst = 0, runCount = 0;
  for (size_t i = 0; i < box->Children.size(); ++i) {
    TVantrelRenderItem* child = box->Children[i].get();
    const uint8_t d = DisplayOf(child);
    const bool suitable = d == display || (groups && IsRowGroup(d));
    // A caption or column beside the rows stays where it is; it also ends
    // the run, so that no box moves past it.
    const bool leftAlone = groups && (d == cdTableCaption || d == cdTableColumn || d == cdTableColumnGroup);
    if (suitable || leftAlone) {
      if (runCount) {
        CloseRun(box, runFirst, runCount, name);
        i = runFirst; // the new box; the loop goes on right after it
        runCount = 0;
      }
      continue;
    }
    // Skippable children never start a run, so white space alone makes no wrapper; inside a run
    // they are carried along to keep the children contiguous.
    if (IsSkipped(child) && runCount == 0)
      continue;
    if (runCount == 0)
      runFirst = i;
    ++runCount;
  }
  if (runCount)
    CloseRun(box, runFirst, runCount, name);
}

// Puts box and its fitting neighbours into one new parent, unless the present parent already
// serves. The root has no parent and is left alone. For cell, space, cell, div, the first cell's
// visit wraps the first three in one row, and the second cell's visit then adds nothing.
void TVantrelDocument::WrapInParent(TVantrelRenderItem* box, uint8_t display, const std::string& name)
{
  TVantrelRenderItem* p = box->Parent;
  if (!p)
    return;
  const uint8_t pd = DisplayOf(p);
  if (pd == display || (display == cdTableRowGroup && IsRowGroup(pd)) || (display == cdTable && IsTableDisplay(pd)))
    return;
  auto& kids = p->Children;
  size_t i = 0;
  while (i < kids.size() && kids[i].get() != box)
    ++i;
  if (i == kids.size())
    return;
  // A new table takes every table part beside the box; a row group or a
  // row takes the boxes of the box's own kind.
  const uint8_t d = DisplayOf(box);
  auto fits = [&](size_t k) {
    const uint8_t kd = DisplayOf(kids[k].get());
    return IsSkipped(kids[k].get()) || kd == d || (display == cdTable && IsTablePart(kd));
  };
  // Both ends are inclusive and box itself is always within them, hence the + 1 in the count
  // below.
  size_t first = i, last = i;
  while (first > 0 && fits(first - 1))
    --first;
  while (last + 1 < kids.size() && fits(last + 1))
    ++last;
  // Table parts inside an inline box sit in its line: white space on
  // either side of them stays there, and the table made around them is an
  // inline table.
  if (pd == cdInline) {
    while (first < i && IsSkipped(kids[first].get()))
      ++first;
    while (last > i && IsSkipped(kids[last].get()))
      --last;
  }
  const std::string kind = display == cdTable && pd == cdInline ? "inline-table" : name;
  TVantrelHtmlTag* e = TVantrelHtmlTag::CreateAnonymous(p->Element, "display:" + kind);
  e->Anonymous = true;
  std::unique_ptr<TVantrelRenderItem> wrapper = MakeBox(WrapperClass(e->GetCss()->Display, true), e);
  e->Renders.push_back(wrapper.get());
  MoveIntoWrapper(p, first, last - first + 1, std::move(wrapper));
}

void TVantrelDocument::RebuildRenderTree()
{
  FRenderTreeDirty = false;
  if (!FRoot)
    return;
  TBuildingScope scope(FBuilding);
  // The boxes point at elements, so they must go before any element is freed.
  DropRenderTree();
  for (size_t i = 0; i < FElements.size(); ++i)
    if (FElements[i]->IsGenerated())
      FElements[i]->FreeRetiredChildren();
  // The repair's elements (cell wrappers too) go; the new tree makes its own.
  std::vector<std::unique_ptr<TVantrelElement>> doomed;
  for (auto& e : FElements)
    if (e->Anonymous) {
      // Moving an element out leaves a null slot in FElements. The slots are erased before doomed
      // is cleared, so the elements are destroyed when the list is whole again.
      ForgetElement(e.get());
      doomed.push_back(std::move(e));
    }
  FElements.erase(std::remove(FElements.begin(), FElements.end(), nullptr), FElements.end());
  doomed.clear();
  CreateRenderTree();
}

// Brings the tree up to date and fills cb with the initial containing block; on false the callers
// return 0 without touching a box. Only measuring replaces a width of zero or less by the
// viewport's: a measure at 0 in an 800 wide viewport uses 800.
bool TVantrelDocument::PrepareLayout(TVantrelContainingBlock& cb, float maxWidth, bool measure)
{
  ++FLayoutPass;
  if (!FRoot)
    return false;
  if (FRenderTreeDirty)
    RebuildRenderTree();
  if (!FRenderRoot)
    return false;
  TVantrelPosition v;
  if (FContainer)
    FContainer->GetViewport(v);
  cb.Init();
  cb.Width.Value = measure && maxWidth <= 0 ? v.width : maxWidth;
  cb.Width.Kind = blkPx;
  cb.Height.Value = v.height;
  cb.Height.Kind = blkPx;
  cb.SizeMode = measure ? TVantrelContainingBlock::smMeasureOnly : 0;
  return true;
}

// Applies the root's own positioning, which no parent box does for it. A statically positioned
// root is left as laid out.
void TVantrelDocument::PlacePositionedRoot(const TVantrelContainingBlock& cb, float width)
{
  const TVantrelElement* e = FRenderRoot->Element;
  if (!e)
    return;
  const TVantrelCssProperties* s = e->GetCss();
  if (s->Position == cpRelative) {
    FRenderRoot->ApplyRelativeOffset(cb);
  } else if (s->Position == cpAbsolute || s->Position == cpFixed) {
    // Its containing block is the initial one, the viewport; without a
    // width it shrinks to fit.
    if (s->Width.IsKeyword() && FRenderRoot->OuterWidth() > width)
      FRenderRoot->Render(0, 0, cb.WithWidth(width, 0), nullptr, false);
    TVantrelPosition v = TVantrelPosition::Create(0, 0, cb.Width.Value, cb.Height.Value);
    if (FContainer)
      FContainer->GetViewport(v);
    FRenderRoot->PlaceOutOfFlow(v.width, v.height, TVantrelPointF{0, 0});
  }
}

// The order matters: normal flow first, then the root's own position, then the positioned boxes,
// and the scroll extents last, when all boxes are in place.
float TVantrelDocument::Render(float maxWidth)
{
  TVantrelContainingBlock cb;
  if (!PrepareLayout(cb, maxWidth, false))
    return 0;
  const float w = FRenderRoot->Render(0, 0, cb, nullptr, false);
  PlacePositionedRoot(cb, w);
  if (FRenderRoot->CollectPositioned()) {
    FFixedBoxes.clear();
    FRenderRoot->LayoutPositioned(0);
  }
  TVantrelSizeF content;
  FRenderRoot->UpdateScrollViews(content, 0, 0);
  FContentWidth = content.width;
  FContentHeight = content.height;
  FScratch.reset();
  return w;
}

// Stops after the flow layout: positioned boxes, scroll views and the stored content size are not
// updated.
float TVantrelDocument::MeasureContentWidth(float maxWidth)
{
  TVantrelContainingBlock cb;
  if (!PrepareLayout(cb, maxWidth, true))
    return 0;
  const float w = FRenderRoot->Render(0, 0, cb, nullptr, false);
  FScratch.reset();
  return w;
}

std::string TVantrelDocument::DumpRenderTree() const
{
  std::string out;
  // Indexed by the numeric display value, so the order must match the cd constants; a value past
  // the end prints as a question mark.
  static const char* const displays[] = {"none",
                                         "block",
                                         "inline",
                                         "inline-block",
                                         "inline-table",
                                         "list-item",
                                         "table",
                                         "table-caption",
                                         "table-cell",
                                         "table-column",
                                         "table-column-group",
                                         "table-footer-group",
                                         "table-header-group",
                                         "table-row",
                                         "table-row-group",
                                         "inline-text",
                                         "flex",
                                         "inline-flex",
                                         "grid",
                                         "inline-grid",
                                         "flow-root"};
  // The lambda receives itself as self because it cannot name itself. Each level indents by two
  // spaces, and anonymous elements show in parentheses, as (table_cell).
  auto walk = [&](auto&& self, const TVantrelRenderItem* b, int depth) -> void {
    out.append(size_t(depth) * 2, ' ');
    out += BoxClassName(b->BoxClass);
    if (const TVantrelElement* e = b->Element) {
      out += ' ';
      std::string tag = e->GetTagName();
      if (e->IsText() || e->IsSpace()) {
        std::string text;
        e->AppendText(text);
        out += '"' + text + '"';
      } else
        out += e->Anonymous ? "(" + (tag.empty() ? std::string("anonymous") : tag) + ")" : tag;
      const uint8_t d = e->GetCss()->Display;
      out += ' ';
      out += d < std::size(displays) ? displays[d] : "?";
    }
    out += '\n';
    for (const auto& c : b->Children)
      self(self, c.get(), depth + 1);
  };
  if (FRenderRoot)
    walk(walk, FRenderRoot.get(), 0);
  return out;
}

TVantrelElement* TVantrelDocument::TextAtOrNear(float x, float y) const
{
  if (!FRenderRoot)
    return nullptr;
  if (TVantrelElement* e = FRenderRoot->GetTextAt(x, y))
    return e;
  return FRenderRoot->GetNearestText(x, y);
}

// Maps a point to a character offset in the element's text. Zero is also the answer when there is
// no text box, font, container or fragment, so callers cannot tell that from the start of the
// text.
int32_t TVantrelDocument::TextOffsetAtPoint(const TVantrelElement* e, float x, float y) const
{
  const TVantrelRenderItem* b = e ? e->GetFirstRender() : nullptr;
  if (!b || !b->IsTextBox() || !e->GetParent() || !e->GetParent()->GetCss()->Font || !FContainer)
    return 0;
  float ox = 0, oy = 0;
  for (const TVantrelRenderItem* a = b->Parent; a; a = a->Parent) {
    // Rows and row groups place their cells in the table's coordinates.
    if (a->BoxClass == bxTableRow || a->BoxClass == bxTablePart)
      continue;
    // A box at x 10 scrolled sideways by 4 adds 6: scrolling shifts its contents the other way.
    ox += a->Pos.x - (a->ScrollView() ? a->ScrollView()->ScrollX() : 0);
    oy += a->Pos.y - (a->ScrollView() ? a->ScrollView()->ScrollY() : 0);
  }
  const TVantrelRenderItem* f = b->FragmentAtY(y - oy);
  if (!f)
    return 0;
  // The container measures within one fragment, so the fragment's start is added: start 12 and a
  // hit at character 3 give 15.
  return f->GetTextStart() + FContainer->CharOffsetAtX(f->GetText(), e->GetParent()->GetCss()->Font, x - ox - f->Pos.x);
}
