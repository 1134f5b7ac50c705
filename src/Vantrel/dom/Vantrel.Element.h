// The element-tree node: parent, document, children (not owned: the document
// owns every element), computed style, the selectors that matched it, its CSS
// counters and the boxes that show it. Every element class derives from it;
// the base answers every question with "nothing" so that text, comment and
// script elements need override only what they are.
#pragma once

#include "Vantrel/base/Vantrel.StringId.h"
#include "Vantrel/css/Vantrel.CssSelector.h"
#include "Vantrel/dom/Vantrel.ChildList.h"
#include "Vantrel/dom/Vantrel.CssProperties.h"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

class TVantrelDocument;
class TVantrelContainer;
struct TVantrelRenderItem;

// Match result flags of the selector operations.
enum : uint32_t {
  smfMatched = 1,
  smfPseudoDependent = 2,
  smfBeforeBox = 0x10,
  smfAfterBox = 0x20,
};

class TVantrelElement;
using TVantrelElementList = std::vector<TVantrelElement*>;
// An element's children.
using TVantrelChildElements = TVantrelChildList<TVantrelElement*>;

// The boxes that show an element, in tree order (none are nil): most
// elements have one, which is held in place; a list is made from the second.
// One pointer wide: the box itself, or the list with its lowest bit set
// (boxes and lists are aligned, so a box pointer never has it).
class TVantrelBoxList {
public:
  TVantrelBoxList() = default;
  TVantrelBoxList(const TVantrelBoxList&) = delete;
  TVantrelBoxList& operator=(const TVantrelBoxList&) = delete;
  ~TVantrelBoxList() { delete More(); }
  void push_back(TVantrelRenderItem* box)
  {
    if (auto* more = More())
      more->push_back(box);
    else if (FOne)
      FOne = Tagged(new std::vector<TVantrelRenderItem*>{FOne, box});
    else
      FOne = box;
  }
  void clear()
  {
    delete More();
    FOne = nullptr;
  }
  bool empty() const { return !FOne; }
  size_t size() const
  {
    if (auto* more = More())
      return more->size();
    return FOne ? 1 : 0;
  }
  TVantrelRenderItem* front() const { return *begin(); }
  TVantrelRenderItem* const* begin() const
  {
    if (auto* more = More())
      return more->data();
    return &FOne;
  }
  TVantrelRenderItem* const* end() const { return begin() + size(); }

private:
  using TMore = std::vector<TVantrelRenderItem*>;
  static TVantrelRenderItem* Tagged(TMore* more)
  {
    return reinterpret_cast<TVantrelRenderItem*>(reinterpret_cast<uintptr_t>(more) | 1);
  }
  TMore* More() const
  {
    const auto bits = reinterpret_cast<uintptr_t>(FOne);
    return bits & 1 ? reinterpret_cast<TMore*>(bits & ~uintptr_t(1)) : nullptr;
  }
  TVantrelRenderItem* FOne = nullptr; // the only box, or the tagged list of two or more
};

// What an element's own code reads of its first box; layout answers it.
struct TVantrelBoxGeometry {
  TVantrelPosition Content; // the content box in its parent's coordinates (the box's Pos)
  TVantrelPointF Absolute;  // the content box's document position
  TVantrelPointF Scrolled;  // Absolute less the scroll offsets of the scrolling boxes above it
};
bool GetBoxGeometry(const TVantrelElement& element, TVantrelBoxGeometry& geometry); // false without a box

class TVantrelElement {
public:
  explicit TVantrelElement(TVantrelDocument* document);
  virtual ~TVantrelElement();
  TVantrelElement(const TVantrelElement&) = delete;
  TVantrelElement& operator=(const TVantrelElement&) = delete;

  // ---- Tree ----
  TVantrelElement* GetParent() const { return Parent; }
  void SetParent(TVantrelElement* parent) { Parent = parent; } // pointer only
  bool IsRoot() const { return Parent == nullptr; }
  TVantrelDocument* GetDocument() const { return Document; }
  const TVantrelChildElements& GetChildren() const { return Children; }
  // True when the element is found walking up from the parent.
  bool HasAncestor(const TVantrelElement* element) const;

  // ---- Computed style (initial values, display inline, until computed) ----
  // Elements that compute alike share one style object: it is read through
  // GetCss, and written only through MutableCss, which first gives the
  // element a copy of its own when others hold the same object.
  const TVantrelCssProperties* GetCss() const { return Css.get(); }
  TVantrelCssProperties* MutableCss();
  const TVantrelStylePtr& SharedCss() const { return Css; }
  void SetCss(TVantrelStylePtr css);

  // ---- Used selectors and counters ----
  std::vector<TVantrelUsedSelector>& UsedSelectors();
  const std::vector<TVantrelUsedSelector>* GetUsedSelectors() const
  {
    return Rare && Rare->Used ? &*Rare->Used : nullptr;
  }
  void ClearUsedSelectors();
  // Counter name id -> value, nil until the first reset or increment lands here.
  std::map<TVantrelStringId, int32_t>* GetCounters() const
  {
    return Rare && Rare->Counters ? &*Rare->Counters : nullptr;
  }
  void ClearCounters();
  // Adds to the counter in scope; with none in scope the counter is made on
  // the parent (a generated element's owner's parent) with the amount as
  // value. Sums saturate at the 32-bit limits.
  void IncrementCounter(TVantrelStringId id, int32_t amount);
  void ResetCounter(TVantrelStringId id, int32_t value);
  // The counter in scope (this element or the nearest ancestor or earlier
  // sibling that holds it), or nil.
  int32_t* FindCounter(TVantrelStringId id);
  // The counter's value in scope (0 when none) in the list-style-type
  // named, decimal for an unknown or empty name.
  std::string GetCounterValue(std::string_view name, std::string_view style);
  // counters(name, separator[, style]): the values of every counter of the
  // name in scope from the root down, joined by the separator; empty with
  // fewer than two arguments, the formatted 0 when none is in scope.
  std::string GetCountersValue(const std::vector<std::string>& arguments);
  static std::string FormatCounterValue(int32_t value, std::string_view style);

  // ---- Generated ::before and ::after ----
  using TPseudoFactory = TVantrelElement* (*)(TVantrelDocument* document, bool after);
  // The element-class code registers the factory; nil makes none.
  static void SetPseudoFactory(TPseudoFactory factory);
  static bool HasPseudoFactory();
  TVantrelElement* AddPseudoBefore();
  TVantrelElement* AddPseudoAfter();

  // ---- Boxes (not owned) ----
  TVantrelBoxList Renders;
  TVantrelRenderItem* GetFirstRender() const { return Renders.front(); }
  virtual void ClearRenders() { Renders.clear(); }
  // The element's box by its computed display with the boxes of its
  // children, nil for display none. Table-related boxes are handed to the
  // document's table repair.
  virtual std::unique_ptr<TVantrelRenderItem> CreateRenderItem(TVantrelRenderItem* parent);
  // Paints the element's own box (background, borders, marker) at the
  // offset; the device handle goes to the host untouched.
  virtual void Draw(void* /*device*/, float /*x*/, float /*y*/, const TVantrelPosition* /*clip*/,
                    TVantrelRenderItem* /*box*/)
  {
  }
  // A generated ::before or ::after element frees the content children it
  // kept from its previous content value.
  virtual void FreeRetiredChildren() {}
  // ---- Display classes ----
  // Display not none, position neither absolute nor fixed.
  bool InNormalFlow() const;
  // Inline, inline-block, inline-table, inline-text, inline-flex, inline-grid.
  bool IsInlineLevel() const;
  // Inline-block, inline-table, inline-flex, inline-grid.
  bool IsAtomicInline() const;
  bool IsPositioned() const;
  bool IsFloated() const;
  // The element starts a block formatting context of its own: a block flex
  // or grid item, an inline-block, cell, caption, flex, grid or flow-root
  // box, the root, a float, an absolute or fixed box, or a box that clips
  // its overflow.
  bool CreatesFormattingContext() const;

  // White space, a comment or display none: table repair leaves it where it is.
  bool IsSkippedInTable() const;
  // Display block, list-item, table, flex, grid or flow-root.
  bool IsBlockBox() const;

  // ---- Virtual operations ----
  virtual void SelectAll(const TVantrelCssSelector& selector, TVantrelElementList& list);
  virtual bool AppendChild(TVantrelElement* child);
  virtual bool InsertChildBefore(TVantrelElement* child, TVantrelElement* before);
  virtual bool RemoveChild(TVantrelElement* child);
  virtual void ClearChildren();
  virtual TVantrelStringId GetIdName() const { return NoStringId; }
  virtual TVantrelStringId GetTagId() const { return NoStringId; }
  virtual std::string GetTagName() const { return {}; }
  virtual void SetTagName(const std::string&) {}
  virtual void SetData(const std::string&) {}
  virtual void SetAttr(const std::string&, const std::string&) {}
  virtual std::string GetAttr(const std::string&, const std::string& def) const { return def; }
  virtual bool HasAttr(const std::string&) const { return false; }
  virtual void RefreshStyles() {}
  virtual void ComputeStyles(bool) {}
  virtual uint32_t SelectAny(const TVantrelCssSelectorList&, bool) { return 0; }
  virtual uint32_t Select(const TVantrelCssSelector&, bool) { return 0; }
  virtual uint32_t SelectCompound(const TVantrelCompoundSelector&, bool) { return 0; }
  virtual TVantrelElement* FindAncestor(const TVantrelCssSelector&, bool, bool& pseudo)
  {
    pseudo = false;
    return nullptr;
  }
  virtual TVantrelElement* FindAdjacentSibling(TVantrelElement*, const TVantrelCssSelector&, bool, bool& pseudo)
  {
    pseudo = false;
    return nullptr;
  }
  virtual TVantrelElement* FindSibling(TVantrelElement*, const TVantrelCssSelector&, bool, bool& pseudo)
  {
    pseudo = false;
    return nullptr;
  }
  virtual bool SetPseudoClass(TVantrelStringId, bool) { return false; }
  virtual bool IsWhiteSpace() const { return false; }
  virtual bool IsSpace() const { return false; }
  virtual bool IsComment() const { return false; }
  virtual bool IsBody() const { return false; }
  virtual bool IsBreak() const { return false; }
  virtual bool IsText() const { return false; }
  virtual bool IsReplaced() const { return false; }
  // A text element (display inline-text).
  bool IsTextElement() const { return IsText(); }
  // Text and comments are no elements to selectors: invisible to sibling
  // combinators and child positions.
  bool IsNonElement() const { return IsText() || IsComment(); }
  // Generated ::before / ::after elements.
  bool IsGenerated() const
  {
    TVantrelStringId tag = GetTagId();
    return tag == sidTagBefore || tag == sidTagAfter;
  }
  virtual bool OnMouseOver() { return false; }
  virtual bool OnMouseLeave() { return false; }
  virtual bool OnMouseDown() { return false; }
  virtual bool OnMouseUp(bool) { return false; }
  virtual bool OnDoubleClick() { return false; }
  virtual bool OnClick() { return false; }
  virtual void OnFocus() {}
  virtual void OnBlur() {}
  virtual bool CanFocus() const { return false; }
  virtual bool OnMouseMove(float, float) { return false; }
  // A control that takes the wheel itself answers true.
  virtual bool OnMouseWheel(int32_t) { return false; }
  // Shift bits: 1 Shift, 2 Alt, 4 Ctrl.
  virtual bool OnKeyDown(uint16_t, uint32_t) { return false; }
  virtual bool OnChar(const std::string&) { return false; }
  // The cursor for the point: the computed "cursor" value.
  virtual std::string GetCursor(float, float) const { return Css->Cursor; }
  // Appends the source text of the subtree.
  virtual void AppendText(std::string&) const {}
  // The displayed text: the source text after the host's text-transform.
  virtual std::string GetRenderedText() const;
  virtual void ParseAttributes() {}
  virtual void ResetStyles() {}
  virtual bool IsNthChild(const TVantrelElement*, int32_t, int32_t, bool, const TVantrelCssSelectorList*)
  {
    return false;
  }
  virtual bool IsNthLastChild(const TVantrelElement*, int32_t, int32_t, bool, const TVantrelCssSelectorList*)
  {
    return false;
  }
  virtual bool IsOnlyChild(const TVantrelElement*, bool) { return false; }
  virtual std::string GetDumpName() const { return "element"; }

  // ---- Inline layout ----
  // No break opportunity between the previous element and this one.
  virtual bool KeepsWithPrevious(const TVantrelElement*) const { return false; }
  // The displayed text of a text element; empty for others.
  virtual void GetRenderedText(std::string& text) const { text.clear(); }
  // The intrinsic content size for an available width; unchanged when the
  // element has none.
  virtual void GetContentSize(TVantrelSizeF&, float) const {}

protected:
  // A text element's text as shown where that differs from its source (see
  // TVantrelElText); nil for others and for most words.
  const std::string* RenderedText() const { return Rare ? Rare->RenderedText.get() : nullptr; }
  void SetRenderedText(std::unique_ptr<std::string> text);

  TVantrelElement* Parent = nullptr;
  TVantrelDocument* Document = nullptr;
  TVantrelChildElements Children;

private:
  TVantrelStylePtr Css;
  // What few elements hold, made on first use: the selectors that matched
  // (elements that take part in matching), CSS counters, and a text's
  // transformed text.
  struct TRare {
    std::optional<std::vector<TVantrelUsedSelector>> Used;
    std::optional<std::map<TVantrelStringId, int32_t>> Counters;
    std::unique_ptr<std::string> RenderedText;
  };
  std::unique_ptr<TRare> Rare;
  void DropRareWhenEmpty();

public:
  // Fix-up wrappers that the document adds around stray table children.
  // Last, so that a derived class's small fields fill the padding after it.
  bool Anonymous = false;
};

// Adds two counter values, saturating at the 32-bit limits.
int32_t SaturatingAdd(int32_t a, int32_t b);
