// The element class of every HTML tag: tag, id, classes, attributes, declared
// style and pseudo-class state; tree operations; selector matching (in two
// modes: with pseudo-classes tested, or structure only, noting that the
// match depends on them); style application with the record of every rule
// that matched, so that later state changes re-test only those rules; CSS
// counters; and the helpers with which element classes map presentational
// attributes.
#pragma once

#include "Vantrel/css/Vantrel.CssVariables.h"
#include "Vantrel/css/Vantrel.Style.h"
#include "Vantrel/css/Vantrel.Stylesheet.h"
#include "Vantrel/dom/Vantrel.Element.h"

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class TVantrelHtmlTag : public TVantrelElement, public TVantrelCustomPropertySource {
public:
  explicit TVantrelHtmlTag(TVantrelDocument* document);
  ~TVantrelHtmlTag() override;

  // An element for the parent's document, styled by the declaration list
  // (e.g. "display: block"); its parent pointer is set, but the caller
  // inserts it into the children.
  static TVantrelHtmlTag* CreateAnonymous(TVantrelElement* parent, const std::string& styleText);

  // ---- Element data ----
  const std::vector<std::string>& ClassNames() const { return FClassNames; }
  const std::vector<TVantrelStringId>& ClassIds() const { return FClassIds; }
  const std::vector<TVantrelStringId>& PseudoClasses() const { return FPseudo; }
  bool HasPseudoClass(TVantrelStringId id) const;
  // True for the pseudo-classes an element answers from its state classes
  // (SetPseudoClass), false for those it works out from its attributes,
  // tree or document each time.
  static bool IsStateClassPseudo(TVantrelStringId id);
  const std::map<std::string, std::string>& Attributes() const { return FAttributes; }
  // The declared values: the merge, in order, of every store applied since
  // the last reset (rules, presentational hints, the style attribute).
  // Elements that applied the same stores share one merge.
  const TVantrelStyle& DeclaredStyle() const;
  const std::map<TVantrelStringId, int32_t>* CounterIncrements() const { return FIncrements.get(); }
  TVantrelContainer* GetContainer() const;
  bool IsFormControl() const;
  bool IsDisabled() const;

  // ---- Tree ----
  bool AppendChild(TVantrelElement* child) override;
  bool InsertChildBefore(TVantrelElement* child, TVantrelElement* before) override;
  bool RemoveChild(TVantrelElement* child) override;
  void ClearChildren() override;
  // Replaces the children by one text element (none for empty text).
  void SetText(const std::string& text);

  TVantrelStringId GetIdName() const override { return FElementId; }
  TVantrelStringId GetTagId() const override { return FTagId; }
  std::string GetTagName() const override;
  bool IsBreak() const override { return FTagId == sidBr; }

  // ---- Painting of the element's own box, through the host ----
  // Backgrounds, borders, outline and decorations, then a list item's marker.
  void Draw(void* context, float x, float y, const TVantrelPosition* clip, TVantrelRenderItem* box) override;
  void DrawBackground(void* context, float x, float y, const TVantrelPosition* clip, TVantrelRenderItem* box);
  // The background layers (no border) of a table column, column group or
  // row group, placed on its box (which covers the cells it spans) and shown
  // only where that box overlaps a cell's border box: the border spacing
  // shows the table's background. Cells are in the box's coordinates.
  void DrawPartBackground(void* context, float x, float y, const TVantrelPosition* clip, TVantrelRenderItem* box,
                          const std::vector<TVantrelPosition>& cells);
  // The background to paint: the root paints the body's when it has none of
  // its own, and such a body then paints none.
  const TVantrelBackground* GetBackground(bool ownOnly) const;
  // Seconds of the animation of the SVG picture behind a url layer of the
  // element's own background, taken by the host as the picture's animation
  // time; 0 while none runs for it.
  double BackgroundAnimationTime(const std::string& url, const std::string& baseUrl) const;
  // The marker text of a list number ("" for bullets); the list numbering
  // registers it.
  using TMarkerTextFunc = std::string (*)(int32_t value, int32_t listStyleType);
  static void SetMarkerTextFunc(TMarkerTextFunc func);
  static TMarkerTextFunc GetMarkerTextFunc();
  void SetTagName(const std::string& name) override;
  void SetAttr(const std::string& name, const std::string& value) override;
  std::string GetAttr(const std::string& name, const std::string& def) const override;
  bool HasAttr(const std::string& name) const override;
  void RemoveAttr(const std::string& name);
  bool SetPseudoClass(TVantrelStringId id, bool add) override;

  bool OnMouseOver() override;
  bool OnMouseLeave() override;
  bool OnMouseDown() override;
  bool OnMouseUp(bool isClick) override;
  bool OnClick() override;
  void AppendText(std::string& text) const override;
  // Maps the presentational attributes of this element and its subtree.
  void ParseAttributes() override;
  // This element's own presentational attributes (element classes
  // override it); a state-change refresh calls only this.
  virtual void MapPresentationalAttributes() {}
  std::string GetDumpName() const override;

  // ---- Matching ----
  // Drops what was counted over the children; every change to them calls it.
  void ChildrenChanged()
  {
    FChildIndexCache = -1;
    FChildPositions.reset();
  }
  uint32_t Select(const TVantrelCssSelector& selector, bool test) override;
  uint32_t SelectCompound(const TVantrelCompoundSelector& compound, bool test) override;
  uint32_t SelectAny(const TVantrelCssSelectorList& list, bool test) override;
  void SelectAll(const TVantrelCssSelector& selector, TVantrelElementList& list) override;
  TVantrelElement* FindAncestor(const TVantrelCssSelector& selector, bool test, bool& pseudo) override;
  TVantrelElement* FindAdjacentSibling(TVantrelElement* child, const TVantrelCssSelector& selector, bool test,
                                       bool& pseudo) override;
  TVantrelElement* FindSibling(TVantrelElement* child, const TVantrelCssSelector& selector, bool test,
                               bool& pseudo) override;
  bool IsNthChild(const TVantrelElement* child, int32_t a, int32_t b, bool ofType,
                  const TVantrelCssSelectorList* list) override;
  bool IsNthLastChild(const TVantrelElement* child, int32_t a, int32_t b, bool ofType,
                      const TVantrelCssSelectorList* list) override;
  bool IsOnlyChild(const TVantrelElement* child, bool ofType) override;

  // ---- Style application ----
  // Applies one rule's selector to this element: records the structural
  // match, merges the declarations when it applies now, makes or removes
  // the generated ::before / ::after element.
  void ApplySelector(TVantrelCssSelector& selector);
  // The rules of a sheet without an index: in list order, those whose type
  // and first class allow this element; then the same for the children.
  void ApplySelectorList(const std::vector<TVantrelCssSelector*>& selectors);
  // The sheet's rules, through its index when it has one.
  void ApplyStylesheet(const TVantrelStylesheet& sheet);
  // The rules of an indexed sheet: the lookup gives the selectors filed
  // under a tag id (kind 0), class id (1), element id (2) or the universal
  // list (3, id ignored); nil for none.
  using TSelectorLookup = std::function<const std::vector<TVantrelCssSelector*>*(int32_t kind, TVantrelStringId id)>;
  void ApplyIndexedSelectors(const TSelectorLookup& lookup);
  // Merges one matched declaration block, which must outlive the element's
  // styles (a style sheet's rule); generated elements also make their
  // content from it.
  virtual void AddStyle(const TVantrelStyle& style);
  void RefreshStyles() override;
  void ComputeStyles(bool recursive) override;
  // Element classes adjust their own computed style here, right after it
  // is computed and before their children's.
  virtual void StyleComputed() {}
  // A refresh has merged every rule again (AddStyle saw each of them while
  // Restyling() was true).
  virtual void StylesReplayed() {}
  bool Restyling() const { return FRestyling; }
  // A child the element keeps out of the layout: display none, nothing
  // else of it computed.
  virtual bool HidesChild(const TVantrelElement*) const { return false; }
  void ResetStyles() override;
  // True when a recorded rule whose media applies now matches differently
  // from what was merged in the last pass.
  bool NeedsStyleUpdate();
  // False when the rules that hold now would make or remove a generated
  // ::before / ::after element: a refresh cannot do that, a restyle must.
  bool GeneratedChildrenStable();
  // Every counter of the subtree again, from the rules applied now, in the
  // order a rebuild applies them.
  static void RecountCounters(TVantrelElement* root);
  // Whether any counter was declared or taken back since the last call.
  static bool TakeCounterActivity();

  // Whether a rule's media condition holds as last evaluated by its sheet.
  static bool IsMediaActive(const TVantrelMediaQueryListList* media) { return !media || media->IsActive(); }

  // ---- Property getters for the computed-style code ----
  // parentField points at the parent's computed field, nil for the root.
  int32_t GetKeywordProperty(int32_t id, bool inherited, int32_t def, const int32_t* parentField) const;
  TVantrelCssLength GetLengthProperty(int32_t id, bool inherited, const TVantrelCssLength& def,
                                      const TVantrelCssLength* parentField) const;
  TVantrelWebColor GetColorProperty(int32_t id, bool inherited, const TVantrelWebColor& def,
                                    const TVantrelWebColor* parentField) const;
  std::string GetStringProperty(int32_t id, bool inherited, const std::string& def,
                                const std::string* parentField) const;
  float GetNumberProperty(int32_t id, bool inherited, float def, const float* parentField) const;
  // The declared list itself (shared); never inherited.
  const TVantrelCssLengthList* GetLengthListProperty(int32_t id, const TVantrelCssLengthList* def) const;
  bool GetCustomProperty(TVantrelStringId id, const TVantrelCssTokenList*& tokens, std::string& baseUrl) const override;

  // ---- Presentational attribute helpers ----
  // What MapPresentationalAttributes declares goes into the element's hints,
  // which merge where the attributes stand in the cascade.
  void AddHintText(int32_t property, std::string_view text);
  void AddHintDeclarations(const std::string& text);
  void MapToPixelLength(int32_t property, const std::string& text);
  void MapToPixelLengthOr(int32_t property, const std::string& text, int32_t def);
  void MapToDimension(int32_t property, const std::string& text);
  void MapToNonZeroDimension(int32_t property, const std::string& text);
  void MapAlignAttribute(const std::string& text);

private:
  // The declared value when present with this kind, else nil (inheritance
  // is then asked for).
  const TVantrelPropertyValue* DeclaredOfKind(int32_t id, TVantrelValueKind kind, bool& inherit) const;
  // Select that also says when no farther ancestor of the caller's can
  // match the selector either (its descendant or child chain ran out).
  uint32_t MatchChain(const TVantrelCssSelector& selector, bool test, bool& noFarther);
  TVantrelElement* FindAncestorImpl(const TVantrelCssSelector& selector, bool test, bool& pseudo, bool& noFarther);
  bool TestPseudoClass(const TVantrelAttrSelector& sel);
  bool TestAttribute(const TVantrelAttrSelector& sel) const;
  int32_t ChildIndex(const TVantrelElement* child);
  // A child element's positions among its siblings, counted from 1 (0 for
  // text, comments and generated elements): among all, and among those of
  // its type, from the start and from the end.
  struct TChildPosition {
    int32_t First = 0, Last = 0, FirstOfType = 0, LastOfType = 0;
  };
  // The positions of the children, made when first asked for after a change.
  const std::vector<TChildPosition>& ChildPositions();
  bool NthWalk(const TVantrelElement* child, int64_t a, int64_t b, bool ofType, const TVantrelCssSelectorList* list,
               bool fromEnd);
  bool ChangeAncestors(TVantrelStringId id, bool add);
  TVantrelElement* FirstChildWithTag(TVantrelStringId tag) const;
  TVantrelElement* LastChildWithTag(TVantrelStringId tag) const;
  void MergeInto(TVantrelElement* element, const TVantrelStyle& style);
  void DrawListMarker(void* context, const TVantrelPosition& content, TVantrelRenderItem* box);
  void DrawDecorations(void* context, const TVantrelPosition& content, TVantrelRenderItem* box);
  void ReconcileCounters();
  void BeginRefresh();
  void ReplayUsed(size_t index, bool* madeBefore, bool* madeAfter);
  // One number token (kind, value, integer flag, unit) as the property's hint.
  void StoreOneToken(int32_t property, int32_t kind, float value, bool integer, const char* unit);
  // Adds to the hints being mapped (the key tells what was added), or
  // outside the mapping merges a store of its own at once.
  template <class F> void AddHint(const std::string& key, F&& add);
  // Maps the element's own attributes into a new hint store and merges it.
  void MapHints();
  // Appends a store to the merge; owned ones are kept alive by it.
  void AddSource(std::shared_ptr<const TVantrelStyle> style);
  // The merge of the sources, made now when they changed.
  void MergeSources() const;
  void ClearDeclared();
  // Merges the style attribute's declarations (parsed once per text).
  void MergeStyleAttribute();
  void MapQuirksMargins();
  void ApplyCandidates(std::vector<TVantrelCssSelector*>& candidates);
  // The animations of SVG pictures among the background's url layers follow
  // the computed background: started for a shown element, stopped when the
  // layers change or the element goes.
  void UpdateBackgroundAnimations();
  void StopBackgroundAnimations();

  TVantrelStringId FTagId = NoStringId;
  TVantrelStringId FElementId = NoStringId;
  std::vector<std::string> FClassNames;
  std::vector<TVantrelStringId> FClassIds;
  // The stores merged since the last reset, and their merge, made when
  // first asked for; after that the merge stands for them all.
  mutable std::vector<std::shared_ptr<const TVantrelStyle>> FSources;
  mutable std::shared_ptr<const TVantrelStyle> FDeclared;
  mutable bool FSourcesChanged = false;
  // While the attributes are mapped: the hints and the text of what made them.
  std::unique_ptr<TVantrelStyle> FHints;
  std::string FHintKey;
  // The style attribute's store was the last one merged.
  std::shared_ptr<const TVantrelStyle> FLastStyleAttribute;
  bool FStyleAttributeLast = false;
  std::map<std::string, std::string> FAttributes;
  std::vector<TVantrelStringId> FPseudo;
  std::unique_ptr<std::map<TVantrelStringId, int32_t>> FIncrements;
  std::unique_ptr<std::map<TVantrelStringId, int32_t>> FResets;
  std::unique_ptr<std::map<TVantrelStringId, int32_t>> FPrevResets;
  bool FRestyling = false;
  int32_t FChildIndexCache = -1;
  // Parallel to Children; nil until a structural selector asks, dropped by
  // every change to the children.
  std::unique_ptr<std::vector<TChildPosition>> FChildPositions;
  int64_t FAttributeSeq = 0;     // when the hints were mapped
  std::vector<int64_t> FUsedSeq; // when each recorded rule was applied
  struct TBackgroundAnimations;
  std::unique_ptr<TBackgroundAnimations> FBackgroundAnimations; // nil without url layers
};

// HTML integers and dimensions of presentational attributes.
bool ParseHtmlInteger(const std::string& text, int32_t& value);
bool ParseHtmlDimension(const std::string& text, float& value, bool& percent);
