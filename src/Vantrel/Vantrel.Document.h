// One parsed HTML document: the element tree (every element owned here, in
// creation order), its document mode, the host it asks for word splitting
// and clicks, the element references that input keeps (hover, press, focus,
// title), and the update bracket that folds several changes into one
// restyle.
#pragma once

#include "Vantrel/Vantrel.Element.h"
#include "Vantrel/Vantrel.FontFace.h"
#include "Vantrel/Vantrel.HtmlParser.h"
#include "Vantrel/Vantrel.RenderItem.h"
#include "Vantrel/Vantrel.Stylesheet.h"
#include "Vantrel/Vantrel.Types.h"

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

class TVantrelContainer;
class TVantrelHtmlTag;

class TVantrelDocument {
public:
  explicit TVantrelDocument(TVantrelContainer* container);
  ~TVantrelDocument();
  TVantrelDocument(const TVantrelDocument&) = delete;
  TVantrelDocument& operator=(const TVantrelDocument&) = delete;

  // Always a document: empty or malformed text gives whatever the parser
  // built.
  // The styles come from the master CSS (the built-in default sheet when
  // empty), the presentational attributes, the page's style elements, the
  // user CSS and the style attributes, in that order.
  static std::unique_ptr<TVantrelDocument> CreateFromString(const std::string& html, TVantrelContainer* container,
                                                            const std::string& masterCss = {},
                                                            const std::string& userCss = {});
  // The built-in default sheet.
  static const std::string& DefaultStyleSheet();

  TVantrelElement* Root() const { return FRoot; }
  TVantrelContainer* Container() const { return FContainer; }
  TVantrelQuirksMode DocumentMode() const { return FMode; }
  void SetDocumentMode(TVantrelQuirksMode mode) { FMode = mode; }
  bool IsQuirks() const { return FMode == qmQuirks; }
  TVantrelElement* TitleElement() const { return FTitle; }
  const std::vector<std::unique_ptr<TVantrelElement>>& Elements() const { return FElements; }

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

  // ---- Input ----
  // The render tree hit tests go to; layout builds it (tests script one).
  TVantrelRenderItem* RenderRoot() const { return FRenderRoot.get(); }
  void SetRenderRoot(std::unique_ptr<TVantrelRenderItem> root) { FRenderRoot = std::move(root); }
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
  bool KeyDown(uint16_t key, uint32_t shift);
  bool CharInput(const std::string& text);
  // In-page link targets: the element of that id, else the first element
  // whose "name" is exactly that; generated elements never.
  TVantrelElement* FindAnchorTarget(const std::string& name) const;
  float MouseDownX = 0, MouseDownY = 0;

  TVantrelElement* Hovered = nullptr;
  TVantrelElement* Pressed = nullptr;
  TVantrelElement* Focused = nullptr;

private:
  static void SplitCallback(std::string_view piece, int32_t kind, void* data);
  void ParseAuthorSheet(bool registerFonts);
  void ApplyAllMedia();

  TVantrelContainer* FContainer;
  TVantrelElement* FRoot = nullptr;
  TVantrelElement* FTitle = nullptr;
  bool FTitleSuppressed = false;
  TVantrelQuirksMode FMode = qmNoQuirks;
  std::vector<std::unique_ptr<TVantrelElement>> FElements;
  int32_t FUpdateCount = 0;
  bool FRefreshPending = false;
  bool FRenderTreeDirty = false;
  int32_t FRestyleCount = 0;
  std::unique_ptr<TVantrelStylesheet> FMaster, FAuthor, FUser;
  std::unique_ptr<TVantrelRenderItem> FRenderRoot;
  std::vector<TCssText> FCssTexts;
  TVantrelFontFaceRegistry FFontFaces;
  TVantrelMediaFeatures FMedia;
  bool FBuilding = false;
};
