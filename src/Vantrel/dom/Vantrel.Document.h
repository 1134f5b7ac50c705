// One parsed HTML document: the element tree (every element owned here, in
// creation order), its document mode, the host it asks for word splitting
// and clicks, the element references that input keeps (hover, press, focus,
// title), and the update bracket that folds several changes into one
// restyle.
#pragma once

#include "Vantrel/base/Vantrel.Types.h"
#include "Vantrel/css/Vantrel.FontFace.h"
#include "Vantrel/css/Vantrel.Stylesheet.h"
#include "Vantrel/dom/Vantrel.Element.h"
#include "Vantrel/dom/Vantrel.StyleCache.h"
#include "Vantrel/html/Vantrel.HtmlParser.h"

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

class TVantrelContainer;
class TVantrelHtmlTag;
struct TVantrelLineBoxItem;
struct TVantrelLayoutScratch;
// The box tree and the layout's scratch are layout's types: their deleters
// are defined there.
struct TVantrelBoxTreeFree {
  void operator()(TVantrelRenderItem* box) const;
};
struct TVantrelLayoutScratchFree {
  void operator()(TVantrelLayoutScratch* scratch) const;
};

class TVantrelDocument : private TVantrelFontSource {
public:
  explicit TVantrelDocument(TVantrelContainer* container);
  ~TVantrelDocument();
  TVantrelDocument(const TVantrelDocument&) = delete;
  TVantrelDocument& operator=(const TVantrelDocument&) = delete;

  // Always a document: empty or malformed text gives whatever the parser
  // built.
  // The styles come from the master CSS (the built-in default sheet when
  // empty or the default sheet's text, parsed once per process and shared), the presentational attributes, the page's
  // style elements, the user CSS and the style attributes, in that order.
  static std::unique_ptr<TVantrelDocument> CreateFromString(const std::string& html, TVantrelContainer* container,
                                                            const std::string& masterCss = {},
                                                            const std::string& userCss = {});
  // The built-in default sheet.
  static const std::string& DefaultStyleSheet();
  // The rules the master sheet gains in quirks mode: a table resets the
  // text styles it would inherit (its cells inherit the table's), a form
  // keeps a bottom margin, a picture aligned left or right keeps 3 px from
  // the text beside it.
  static const std::string& QuirksStyleSheet();

  TVantrelElement* Root() const { return FRoot; }
  TVantrelContainer* Container() const { return FContainer; }
  TVantrelQuirksMode DocumentMode() const { return FMode; }
  void SetDocumentMode(TVantrelQuirksMode mode) { FMode = mode; }
  bool IsQuirks() const { return FMode == qmQuirks; }
  TVantrelElement* TitleElement() const { return FTitle; }
  // Every element in the order they were made; a list of blocks, so that
  // growing it never holds the old and the new copy at once.
  using TElementStore = std::deque<std::unique_ptr<TVantrelElement>>;
  const TElementStore& Elements() const { return FElements; }

  // Takes ownership of an element made for this document.
  TVantrelElement* RegisterElement(TVantrelElement* element);
  template <class T, class... Args> T* Make(Args&&... args)
  {
    return static_cast<T*>(RegisterElement(new T(this, std::forward<Args>(args)...)));
  }
  // Converts one parser node; makeElement false builds only its children.
  void BuildElements(const TVantrelHtmlNode& node, TVantrelElementList& out, bool splitText, bool makeElement);
  TVantrelElement* CreateElementForTag(const std::string& tag, const std::map<std::string, std::string>& attributes);

  // Clears every reference that input and the title keep to the element.
  void ForgetElement(TVantrelElement* element);
  // Detaches the element from its parent and frees it with its subtree.
  void DestroySubtree(TVantrelElement* element);
  // Replaces the element's children by the parsed fragment.
  void SetInnerHtml(TVantrelElement* element, const std::string& html);

  // :lang(): the root element's "lang" equals the language ignoring ASCII
  // case, or begins with it followed by "-".
  bool MatchesLang(const std::string& language) const;
  // Unknown ids give nil and never grow the string table.
  TVantrelElement* FindElementById(const std::string& id) const;

  // The update bracket: refreshes asked for inside it run once at the end.
  void BeginUpdate() { ++FUpdateCount; }
  void EndUpdate();
  int32_t UpdateCount() const { return FUpdateCount; }
  // A full restyle, or inside the bracket only the note that one is due.
  void Refresh();
  // Drops every generated and fix-up element and every style, then applies
  // the sheets again.
  void Restyle();
  // After a state change (hover, active, focus, checked, media): re-tests
  // the recorded rules of each element and rebuilds only the styles of those
  // whose rules now match differently. True when any changed.
  bool UpdateStyles();
  // Elements tell of a change of one of their state classes (hover, focus
  // ...), or with null of some other change that rules may test (an
  // attribute): while only state classes changed, UpdateStyles re-tests
  // only the elements within reach of those that a state rule can match.
  void NoteStateChange(TVantrelHtmlTag* element);
  // The elements whose rules the last UpdateStyles re-tested.
  int32_t StateTests() const { return FStateTests; }
  // Author CSS that a style element carries; empty text is dropped.
  void AddCssText(const std::string& text, const std::string& baseUrl, const std::string& media);
  struct TCssText {
    std::string Text, BaseUrl, Media;
  };
  const std::vector<TCssText>& CssTexts() const { return FCssTexts; }
  const TVantrelStylesheet& MasterSheet() const { return *FMaster; }
  const TVantrelStylesheet& AuthorSheet() const { return *FAuthor; }
  const TVantrelStylesheet& UserSheet() const { return *FUser; }
  const TVantrelMediaFeatures& Media() const { return FMedia; }
  // The @font-face rules of the page's style sheets.
  TVantrelFontFaceRegistry& FontFaces() { return FFontFaces; }
  // True when the host's environment now would change what a sheet's
  // media conditions say; nothing is changed.
  bool MediaChanged() const;
  // Re-evaluates the sheets' media against the host and updates the styles
  // of the elements whose recorded rules flip.
  bool ApplyMediaChange();
  // The environment of a style computation: host, media, root font size.
  void FillComputeInput(TVantrelComputeInput& input) const;
  // The styles shared by elements that compute alike, for computations in
  // the environment of the input (which FillComputeInput filled).
  TVantrelStyleCache& StyleCacheFor(const TVantrelComputeInput& input)
  {
    FStyleCache.UseEnvironment(input);
    return FStyleCache;
  }
  // The same for the declared stores, which depend on no environment.
  TVantrelStyleCache& StyleCache() { return FStyleCache; }
  // Counts the changes of any element's computed style (and of the box
  // tree): layout results kept from an earlier layout hold while it stays.
  void NoteStyleChange() { ++FStyleGeneration; }
  int64_t StyleGeneration() const { return FStyleGeneration; }
  // Counts the document's layouts: what one layout made holds for the rest
  // of it.
  int64_t LayoutPass() const { return FLayoutPass; }
  // The boxes' ink (TVantrelRenderItem::InkOpen) is that of the current layout
  // and styles: no layout, measure, style or box change came after it.
  bool InkCurrent() const { return FInkPass == FLayoutPass && FInkGeneration == FStyleGeneration; }
  // How many times a box laid out lines of inline content.
  void NoteInlineLayout() { ++FInlineLayouts; }
  int64_t InlineLayoutCount() const { return FInlineLayouts; }
  // Content line items that inline layouts gave up once their lines were
  // finished, for the next inline layout to take again rather than
  // allocate one for every word; emptied when a layout of the document
  // ends.
  std::vector<std::unique_ptr<TVantrelLineBoxItem>>& SpareLineItems();
  bool Building() const { return FBuilding; }
  void InvalidateRenderTree();
  bool RenderTreeDirty() const { return FRenderTreeDirty; }
  void ClearRenderTreeDirty() { FRenderTreeDirty = false; }
  // Runs when the document restyled or its render tree went stale.
  std::function<void(TVantrelDocument&)> OnChange;
  // How many full restyles ran (the bracket folds them).
  int32_t RestyleCount() const { return FRestyleCount; }

  // Dumps for tests and tools: every element in tree order with its
  // counters and declared values; one style's values, one a line (the
  // declaration orders left out); an element's counters "name=value".
  std::string DumpStyles() const;
  static std::string DumpStyle(const TVantrelStyle& style);
  static std::string DumpCounters(const TVantrelElement& e);

  // ---- Render tree, layout, drawing and fonts ----
  // Builds the box tree from the root element and repairs its tables.
  void CreateRenderTree();
  // A box whose display is table-related, for the table repair.
  void AddTabularItem(TVantrelRenderItem* box) { FTabular.push_back(box); }
  const std::vector<TVantrelRenderItem*>& TabularItems() const { return FTabular; }
  // Wraps stray table children in anonymous boxes (CSS 2.1 anonymous
  // table objects), round after round until no box is added.
  void FixTables();
  // Wraps each run of the box's children that do not fit a box of that
  // display in one new box of it.
  void WrapChildren(TVantrelRenderItem* box, uint8_t display, const std::string& name);
  // Gives the box (with its run of like siblings) a parent of that display.
  void WrapInParent(TVantrelRenderItem* box, uint8_t display, const std::string& name);
  // Frees the boxes and the repair's elements and builds the tree again.
  void RebuildRenderTree();
  // Lays the document out at the width; the width the root box used.
  float Render(float maxWidth);
  // The width the content needs (0 or less: the viewport's), without
  // positioning anything.
  float MeasureContentWidth(float maxWidth);
  // Paints the root's own box, then the tree, at the offset.
  void Draw(void* device, float x, float y, const TVantrelPosition* clip);
  float Width() const { return FContentWidth; }
  float Height() const { return FContentHeight; }
  TVantrelRenderItem* RootRenderItem() const { return FRenderRoot.get(); }
  void AddFixedBox(const TVantrelPosition& pos) { FFixedBoxes.push_back(pos); }
  const std::vector<TVantrelPosition>& FixedBoxes() const { return FFixedBoxes; }
  // The host font for the request, cached by its key (decorations are no
  // part of it); a size of 0 gives no font and zero metrics.
  uint64_t GetFont(const TVantrelFontDescription& desc, TVantrelFontMetrics& metrics) override;
  size_t FontCount() const { return FFonts.size(); }
  // A CSS length in px: font-relative units by the metrics, percentages of
  // the reference size, viewport and container units by the media.
  float ToPixels(const TVantrelCssLength& length, const TVantrelFontMetrics& metrics, float referenceSize) const;
  // The box tree, one box a line, indented by depth: class, element and
  // display, for tests and tools.
  std::string DumpRenderTree() const;

  // ---- Input ----
  // The render tree hit tests go to; layout builds it (tests script one).
  TVantrelRenderItem* RenderRoot() const { return FRenderRoot.get(); }
  // Replaces the box tree; each element's box list then names its boxes of
  // the new tree.
  void SetRenderRoot(std::unique_ptr<TVantrelRenderItem> root);
  TVantrelElement* ElementAtPoint(float x, float y, float clientX, float clientY) const;
  // Each answers whether an element's state or style changed.
  bool OnMouseMove(float x, float y, float clientX, float clientY);
  bool OnMouseLeave();
  bool OnMouseDown(float x, float y, float clientX, float clientY, bool isDoubleClick);
  bool OnMouseUp(float x, float y, float clientX, float clientY);
  // One notch (120) scrolls 40 px, a positive delta towards the top.
  bool WheelScroll(float x, float y, int32_t delta);
  TVantrelElement* FocusedElement() const { return Focused; }
  void SetFocusedElement(TVantrelElement* element);
  bool FocusNext(bool wrap);
  bool FocusPrevious(bool wrap);
  // The element or an ancestor has display none.
  static bool IsHidden(const TVantrelElement* element);
  static bool IsFocusable(const TVantrelElement* element);
  // The caret of the focused text control in document pixels, with the
  // height of its font; false when no text control has the focus.
  bool GetCaretRect(float& x, float& y, float& height) const;
  bool KeyDown(uint16_t key, uint32_t shift);
  bool CharInput(const std::string& text);
  // In-page link targets: the element of that id, else the first element
  // whose "name" is exactly that; generated elements never.
  TVantrelElement* FindAnchorTarget(const std::string& name) const;
  float MouseDownX = 0, MouseDownY = 0;

  // ---- Selection ----
  // A mouse selection from the text at (or nearest to) the point.
  void BeginSelection(float x, float y);
  bool ExtendSelection(float x, float y);
  void EndSelection() { FSelecting = false; }
  // The word under the point (a double click); false on white space.
  bool SelectWordAt(float x, float y);
  // A drag after a double click grows the selection by whole words.
  bool ExtendWordSelection(float x, float y);
  // A triple click: the text of the block (or table cell) holding the text
  // under the point; false when there is none.
  bool SelectBlockAt(float x, float y);
  void SelectAll();
  void ClearSelection();
  bool HasSelection() const { return !FSelected.empty(); }
  bool Selecting() const { return FSelecting; }
  // The selected bytes [start, end) of a text element's displayed text.
  bool GetSelectionRange(const TVantrelElement* e, int32_t& start, int32_t& end) const;
  // The selection as plain text: TAB between cells of one row, LF between
  // blocks and at forced breaks, collapsible white space as one space.
  std::string GetSelectedText() const;
  // The byte of the element's text under x on the line nearest to y.
  int32_t TextOffsetAtPoint(const TVantrelElement* e, float x, float y) const;

  TVantrelElement* Hovered = nullptr;
  TVantrelElement* Pressed = nullptr;
  TVantrelElement* Focused = nullptr;

private:
  // Sets the building flag for the scope, cleared also when a step throws.
  struct TBuildingScope {
    explicit TBuildingScope(bool& flag) : Flag(flag) { Flag = true; }
    ~TBuildingScope() { Flag = false; }
    TBuildingScope(const TBuildingScope&) = delete;
    TBuildingScope& operator=(const TBuildingScope&) = delete;
    bool& Flag;
  };
  static void ParseMasterSheet(TVantrelStylesheet& sheet, const std::string& text, bool quirks);
  static std::shared_ptr<TVantrelStylesheet> SharedDefaultSheet(bool quirks);
  static void SplitCallback(std::string_view piece, int32_t kind, void* data);
  void ParseAuthorSheet(bool registerFonts);
  void ApplyAllMedia();
  void CollectStateFeatures();
  bool StateScopes(std::vector<TVantrelHtmlTag*>& scopes) const;

  TVantrelContainer* FContainer;
  TVantrelElement* FRoot = nullptr;
  TVantrelElement* FTitle = nullptr;
  bool FTitleSuppressed = false;
  TVantrelQuirksMode FMode = qmNoQuirks;
  TElementStore FElements;
  int32_t FUpdateCount = 0;
  bool FRefreshPending = false;
  bool FRenderTreeDirty = false;
  int32_t FRestyleCount = 0;
  // The built-in default sheet is parsed once per document mode and shared
  // by every document (it has no media conditions to evaluate).
  std::shared_ptr<TVantrelStylesheet> FMaster;
  bool FMasterShared = false;
  // The elements a state or media change can restyle (see UpdateStyles),
  // in tree order; for each, whether it is re-tested after any change
  // (one of its rules has media or a pseudo-class that is not a state
  // class).
  std::vector<TVantrelHtmlTag*> FStateIndex;
  std::vector<char> FStateAlways;
  bool FStateIndexValid = false;
  // The compounds of the sheets' state rules that hold a state class, and
  // whether the rule goes on from them to a sibling (+, ~).
  struct TStateFeature {
    const TVantrelCompoundSelector* Compound;
    bool Siblings;
  };
  std::vector<TStateFeature> FStateFeatures;
  // The elements whose state classes changed since the last update, while
  // nothing else did (FStateChangesUnknown clear).
  std::vector<TVantrelHtmlTag*> FStateChanges;
  bool FStateChangesUnknown = true;
  int32_t FStateTests = 0;
  std::unique_ptr<TVantrelStylesheet> FAuthor, FUser;
  std::unique_ptr<TVantrelRenderItem, TVantrelBoxTreeFree> FRenderRoot;
  std::vector<TCssText> FCssTexts;
  TVantrelFontFaceRegistry FFontFaces;
  TVantrelMediaFeatures FMedia;
  bool FBuilding = false;
  struct TFontItem {
    uint64_t Handle = 0;
    TVantrelFontMetrics Metrics;
  };
  std::map<std::string, TFontItem> FFonts;
  TVantrelStyleCache FStyleCache;
  int64_t FStyleGeneration = 0;
  int64_t FInlineLayouts = 0;
  std::unique_ptr<TVantrelLayoutScratch, TVantrelLayoutScratchFree> FScratch;
  int64_t FLayoutPass = 0;
  int64_t FInkPass = -1, FInkGeneration = -1;
  std::vector<TVantrelRenderItem*> FTabular; // not owned
  std::vector<TVantrelPosition> FFixedBoxes;
  float FContentWidth = 0, FContentHeight = 0;
  void UpdateSelection();
  int32_t ElementIndex(const TVantrelElement* e) const;
  TVantrelElement* TextAtOrNear(float x, float y) const;
  // The text element whose box is at the point, or null.
  TVantrelElement* TextAt(float x, float y) const;
  TVantrelElement* FSelStart = nullptr;
  TVantrelElement* FSelEnd = nullptr;
  TVantrelElement* FWordAnchor = nullptr;
  int32_t FSelStartOffset = 0, FSelEndOffset = 0, FSelStartIndex = -1, FSelEndIndex = -1;
  bool FSelecting = false;
  std::unordered_set<const TVantrelElement*> FSelected;
  void CloseRun(TVantrelRenderItem* parent, size_t first, size_t count, const std::string& name);
  void DropRenderTree();
  // Every element's box list from the current render tree.
  void RecordRenders();
  void MoveIntoWrapper(TVantrelRenderItem* parent, size_t first, size_t count,
                       std::unique_ptr<TVantrelRenderItem> wrapper);
  // Rebuilds a stale tree and fills the root's containing block; false without a tree.
  bool PrepareLayout(TVantrelContainingBlock& cb, float maxWidth, bool measure);
  // A positioned root element, laid out in cb at the shrink-to-fit width
  // given: moved by its relative offsets, or placed in the viewport.
  void PlacePositionedRoot(const TVantrelContainingBlock& cb, float width);
};
