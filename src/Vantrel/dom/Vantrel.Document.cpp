/*
 * Turns HTML text into a tree of styled elements, keeps the styles current while state, media or
 * content change, and answers mouse, focus and text selection on that tree. CreateFromString
 * parses the page, applies the master, author and user sheets in that order, computes the styles
 * and makes the render tree. Later changes go one of two ways: Restyle drops generated elements,
 * styles and boxes and makes them again, while UpdateStyles refreshes only elements whose rules
 * depend on state or media, found through an index. FElements owns the registered elements in
 * creation order, which focus and selection also use as their order. Members such as FRoot,
 * Hovered and FSelStart are plain pointers into it, so an element passes through ForgetElement
 * before it is deleted.
 */
#include "Vantrel/dom/Vantrel.Document.h"

#include "Base/Base.Utf8.h"

#include "Vantrel/css/Vantrel.CssText.h"
#include "Vantrel/dom/Vantrel.Container.h"
#include "Vantrel/dom/Vantrel.ElAnchor.h"
#include "Vantrel/dom/Vantrel.ElBeforeAfter.h"
#include "Vantrel/dom/Vantrel.ElInput.h"
#include "Vantrel/dom/Vantrel.ElMisc.h"
#include "Vantrel/dom/Vantrel.ElText.h"
#include "Vantrel/dom/Vantrel.ElTextInput.h"
#include "Vantrel/dom/Vantrel.HtmlTag.h"

#include <algorithm>
#include <cassert>
#include <sstream>
#include <unordered_set>

// The container may be null and is not owned. All three sheets exist from here on, so later code
// uses them without a null test. FMaster is a shared_ptr because CreateFromString may exchange it
// for the default sheet that several documents use together; the other two belong to this document
// alone.
TVantrelDocument::TVantrelDocument(TVantrelContainer* container)
    : FContainer(container), FMaster(std::make_shared<TVantrelStylesheet>()),
      FAuthor(std::make_unique<TVantrelStylesheet>()), FUser(std::make_unique<TVantrelStylesheet>())
{
  RegisterPseudoElementFactory();
}

TVantrelDocument::~TVantrelDocument()
{
  // The plain pointers go first, so that none of them dangles while the elements are destroyed
  // below.
  Hovered = Pressed = Focused = nullptr;
  FRenderRoot.reset();
  // Each non-zero font handle goes back to the container that made it, so the container has to
  // outlive the document. A zero handle marks a cached request that gave no font.
  if (FContainer)
    for (const auto& [key, font] : FFonts)
      if (font.Handle)
        FContainer->DeleteFont(font.Handle);
  FFonts.clear();
  FRoot = nullptr;
  FElements.clear();
}

// Takes ownership of the element and returns the same pointer; null is passed through and not
// stored. New elements go to the end of FElements, so the order there is the order of creation.
TVantrelElement* TVantrelDocument::RegisterElement(TVantrelElement* element)
{
  if (element)
    FElements.emplace_back(element);
  // A new element may carry rules that depend on state, which the present index does not list.
  FStateIndexValid = false;
  return element;
}

// The quirks rules are parsed after the master text into the same sheet, so at equal specificity
// they win. The index is built once at the end, so that it covers both texts.
void TVantrelDocument::ParseMasterSheet(TVantrelStylesheet& sheet, const std::string& text, bool quirks)
{
  sheet.ParseText(text, std::string(), quirks, nullptr, true);
  if (quirks)
    sheet.ParseText(QuirksStyleSheet(), std::string(), quirks, nullptr, true);
  sheet.BuildIndex();
}

const std::string& TVantrelDocument::QuirksStyleSheet()
{
  static const std::string text = "table { font-weight: normal; font-style: normal; font-variant: normal; "
                                  "font-size: medium; line-height: normal; white-space: normal; text-align: left }\n"
                                  "form { margin-bottom: 1em }\n"
                                  "img[align=left] { margin-right: 3px }\nimg[align=right] { margin-left: 3px }";
  return text;
}

// Gives every document of one mode the same parsed sheet. Function-local statics are initialised
// once even when several threads arrive together. Because the sheet is shared, a document must not
// change it, which is why FMasterShared keeps ApplyMedia away from it.
std::shared_ptr<TVantrelStylesheet> TVantrelDocument::SharedDefaultSheet(bool quirks)
{
  auto make = [](bool q) {
    auto sheet = std::make_shared<TVantrelStylesheet>();
    ParseMasterSheet(*sheet, DefaultStyleSheet(), q);
    return sheet;
  };
  // Each mode's sheet when it is first asked for: most programs show
  // documents of one mode only.
  if (quirks) {
    static const std::shared_ptr<TVantrelStylesheet> quirksSheet = make(true);
    return quirksSheet;
  }
  static const std::shared_ptr<TVantrelStylesheet> standard = make(false);
  return standard;
}

// CreateFromString compares the caller's master text with this string by value to decide whether
// the shared parse can be used. ApplyMedia is not run on that shared parse, so a rule that needs a
// media condition does not belong in this text.
const std::string& TVantrelDocument::DefaultStyleSheet()
{
  // In this raw string the backslashes reach the CSS parser, so \201C is a CSS escape and not a
  // C++ one. The order of rules matters as well: table[border^="0"] has the same specificity as
  // table[border], so it must stay below it for border="0" to end with border-style none.
  static const std::string text = R"css(html { display: block; color: black; }
head { display: none }
meta { display: none }
template { display: none }
title { display: none }
link { display: none }
style { display: none }
script { display: none }
body { display:block; margin:8px; }
p { display:block; margin-top:1em; margin-bottom:1em; }
b, strong { display:inline; font-weight:bold; }
i, em, cite { display:inline; font-style:italic; }
ins, u { text-decoration:underline }
del, s, strike { text-decoration:line-through }
center { text-align:-webkit-center; display:block; }
a:link { text-decoration: underline; color: #00f; cursor: pointer; }
h1, h2, h3, h4, h5, h6, div { display:block; }
h1 { font-weight:bold; margin-top:0.67em; margin-bottom:0.67em; font-size: 2em; }
h2 { font-weight:bold; margin-top:0.83em; margin-bottom:0.83em; font-size: 1.5em; }
h3 { font-weight:bold; margin-top:1em; margin-bottom:1em; font-size:1.17em; }
h4 { font-weight:bold; margin-top:1.33em; margin-bottom:1.33em }
h5 { font-weight:bold; margin-top:1.67em; margin-bottom:1.67em; font-size:.83em; }
h6 { font-weight:bold; margin-top:2.33em; margin-bottom:2.33em; font-size:.67em; }
br { display:inline-block; }
br[clear="all"] { clear:both; }
br[clear="left"] { clear:left; }
br[clear="right"] { clear:right; }
span { display:inline }
img { display: inline-block; }
img[align="right"] { float: right; }
img[align="left"] { float: left; }
hr { display: block; margin-top: 0.5em; margin-bottom: 0.5em; margin-left: auto; margin-right: auto; border-style: inset; border-width: 1px }
table { display: table; box-sizing: border-box; border-collapse: separate; border-spacing: 2px; border-top-color:gray; border-left-color:gray; border-bottom-color:black; border-right-color:black; }
tbody { display:table-row-group; vertical-align:middle; }
thead { display:table-header-group; vertical-align:middle; }
tfoot { display:table-footer-group; vertical-align:middle; }
tr { display: table-row; vertical-align: inherit; border-color: inherit; }
td, th { display: table-cell; vertical-align: inherit; border-width:1px; padding:1px; }
th { font-weight: bold; }
table[border] { border-style:outset; }
table[border^="0"] { border-style:none; }
table[border] td, table[border] th { border-style:inset; }
table[border^="0"] td, table[border^="0"] th { border-style:none; }
table[align=left] { float: left; }
table[align=right] { float: right; }
table[align=center] { margin-left: auto; margin-right: auto; }
colgroup { display: table-column-group; }
col { display: table-column; }
caption { display: table-caption; text-align: center; }
td[nowrap], th[nowrap] { white-space:nowrap; }
tt, code, kbd, samp { font-family: monospace }
pre, xmp, plaintext, listing { display: block; font-family: monospace; white-space: pre; margin: 1em 0 }
ul, menu, dir { display: block; list-style-type: disc; margin-top: 1em; margin-bottom: 1em; margin-left: 0; margin-right: 0; padding-left: 40px }
ol { display: block; list-style-type: decimal; margin-top: 1em; margin-bottom: 1em; margin-left: 0; margin-right: 0; padding-left: 40px }
li { display: list-item; }
ul ul, ol ul { list-style-type: circle; }
ol ol ul, ol ul ul, ul ol ul, ul ul ul { list-style-type: square; }
dd { display: block; margin-left: 40px; }
dl { display: block; margin-top: 1em; margin-bottom: 1em; margin-left: 0; margin-right: 0; }
dt { display: block; }
ol ul, ul ol, ul ul, ol ol { margin-top: 0; margin-bottom: 0 }
blockquote { display: block; margin-top: 1em; margin-bottom: 1em; margin-left: 40px; margin-right: 40px; }
fieldset { display: block; margin-left: 2px; margin-right: 2px; padding-top: 0.35em; padding-bottom: 0.625em; padding-left: 0.75em; padding-right: 0.75em; border: 2px groove #c0c0c0; }
legend { display: block; padding-left: 2px; padding-right: 2px; }
form { display: block; margin-top: 0em; }
option, datalist { display: none; }
input, textarea, keygen, select, button, isindex { font-family: sans-serif; font-size: 13.333px; margin: 0em; color: initial; line-height: normal; text-transform: none; text-indent: 0; text-shadow: none; display: inline-block; box-sizing: border-box; }
input[type="hidden"] { display: none; }
input[type="checkbox"], input[type="radio"] { vertical-align: middle; }
progress, meter { display: inline-block; vertical-align: -0.2em; }
button, input[type="submit"], input[type="button"], input[type="reset"] { padding: 4px 14px; cursor: default; vertical-align: middle; }
input[type="text"], input[type="password"] { padding: 2px 4px; cursor: text; vertical-align: middle; }
textarea { padding: 4px; cursor: text; vertical-align: middle; }
address { display: block; font-style: italic; }
article, aside, footer, header, hgroup, nav, section { display: block; }
sub { vertical-align: sub; font-size: smaller; }
sup { vertical-align: super; font-size: smaller; }
small { font-size: smaller; }
dfn, var { font-style: italic; }
abbr[title] { text-decoration: underline dotted; }
mark { background-color: yellow; color: black; }
q::before { content: "\201C"; }
q::after { content: "\201D"; }
figure { display: block; margin-top: 1em; margin-bottom: 1em; margin-left: 40px; margin-right: 40px; }
figcaption { display: block; }
details { display: block; }
summary { display: block; cursor: pointer; }
summary::before { content: "\25B8 "; }
details[open] > summary::before { content: "\25BE "; }
)css";
  return text;
}

// Returns a document in every case. When the text gives no root that is a TVantrelHtmlTag, the
// result has its sheets parsed, but no computed styles and no render tree.
std::unique_ptr<TVantrelDocument> TVantrelDocument::CreateFromString(const std::string& html,
                                                                     TVantrelContainer* container,
                                                                     const std::string& masterCss,
                                                                     const std::string& userCss)
{
  auto d = std::make_unique<TVantrelDocument>(container);
  // A leading byte-order mark names the text's encoding (UTF-8, as the
  // engine reads every text) and is no part of the document.
  const std::string_view text = WithoutUtf8Bom(html);
  std::unique_ptr<TVantrelHtmlNode> tree = ParseDocument(text.size() == html.size() ? html : std::string(text));
  // The mode is read before anything else, since it decides how the sheets are parsed, and the
  // parse tree that holds it is released further down.
  d->FMode = tree->QuirksMode;
  TVantrelElementList built;
  // Only elements at the top level are built; a comment or text beside them is skipped. Should
  // there be several, the last one becomes the root.
  for (const auto& child : tree->Children)
    if (child->Kind == nkElement)
      d->BuildElements(*child, built, true, true);
  if (!built.empty())
    d->FRoot = built.back();
  tree.reset();
  const bool quirks = d->IsQuirks();
  // The view hands over the built-in sheet's own text: it shares the parsed
  // sheet too, so that a small page does not pay for parsing it again.
  if (masterCss.empty() || masterCss == DefaultStyleSheet()) {
    d->FMaster = SharedDefaultSheet(quirks);
    // From here on ApplyMedia is skipped for the master sheet, as other documents may be using it
    // with other media features.
    d->FMasterShared = true;
  } else
    ParseMasterSheet(*d->FMaster, masterCss, quirks);
  if (!userCss.empty()) {
    d->FUser->ParseText(userCss, std::string(), quirks, nullptr, true);
    d->FUser->BuildIndex();
  }
  auto* root = dynamic_cast<TVantrelHtmlTag*>(d->FRoot);
  if (!root)
    return d;
  // While the scope holds FBuilding, Refresh and InvalidateRenderTree return at once, so the steps
  // below cannot start a nested restyle.
  TBuildingScope scope(d->FBuilding);
  if (container)
    container->GetMediaFeatures(d->FMedia);
  root->SetPseudoClass(sidRoot, true);
  if (!d->FMasterShared)
    d->FMaster->ApplyMedia(d->FMedia);
  root->ApplyStylesheet(*d->FMaster);
  // Has to run before ParseAuthorSheet, which parses the texts that AddCssText has gathered up to
  // that moment.
  root->ParseAttributes();
  d->ParseAuthorSheet(true);
  // Media conditions are settled before the sheets are applied, and the user sheet is applied
  // after the author sheet. ComputeStyles comes last, once all the declared values are in place.
  d->FAuthor->ApplyMedia(d->FMedia);
  d->FUser->ApplyMedia(d->FMedia);
  root->ApplyStylesheet(*d->FAuthor);
  root->ApplyStylesheet(*d->FUser);
  root->ComputeStyles(true);
  d->CreateRenderTree();
  d->FRenderTreeDirty = false;
  return d;
}

// Only stores the text, in the order of the calls; ParseAuthorSheet parses it later. An empty
// media string means the text has no condition, and an empty text is ignored.
void TVantrelDocument::AddCssText(const std::string& text, const std::string& baseUrl, const std::string& media)
{
  if (!text.empty())
    FCssTexts.push_back({text, baseUrl, media});
}

// Parses the gathered texts in order into the one author sheet, so a later text wins over an
// earlier one at equal specificity. Restyle calls it again with registerFonts false, or each pass
// would enter the same font faces once more.
void TVantrelDocument::ParseAuthorSheet(bool registerFonts)
{
  FAuthor->FontFaces = registerFonts ? &FFontFaces.Entries : nullptr;
  for (const TCssText& t : FCssTexts) {
    // Stays null when the text has no media string or when the string gives no query list; the
    // rules are then parsed without a condition.
    std::unique_ptr<TVantrelMediaQueryListList> media;
    if (!t.Media.empty())
      if (auto list = ParseMediaQueryText(t.Media)) {
        media = std::make_unique<TVantrelMediaQueryListList>();
        media->Add(std::move(list));
      }
    FAuthor->ParseText(t.Text, t.BaseUrl, IsQuirks(), std::move(media), true);
  }
  // The pointer to the font list is lent to the sheet for the time of parsing only.
  FAuthor->FontFaces = nullptr;
  FAuthor->BuildIndex();
}

void TVantrelDocument::ApplyAllMedia()
{
  if (!FMasterShared)
    FMaster->ApplyMedia(FMedia);
  FAuthor->ApplyMedia(FMedia);
  FUser->ApplyMedia(FMedia);
}

// Compares the features last applied, in FMedia, with those the container reports now. It changes
// nothing, so a caller can ask first and call ApplyMediaChange only when needed. The answer is
// false without a container.
bool TVantrelDocument::MediaChanged() const
{
  if (!FContainer)
    return false;
  TVantrelMediaFeatures now;
  FContainer->GetMediaFeatures(now);
  return FAuthor->MediaChanged(FMedia, now) || FMaster->MediaChanged(FMedia, now) || FUser->MediaChanged(FMedia, now);
}

// FMedia is renewed first, then the conditions in the sheets, then the elements. Those with a
// media rule are marked in FStateAlways, so UpdateStyles tests them even when it narrows its pass
// to recorded state changes. The result tells whether any style was refreshed.
bool TVantrelDocument::ApplyMediaChange()
{
  if (!FContainer)
    return false;
  FContainer->GetMediaFeatures(FMedia);
  ApplyAllMedia();
  return UpdateStyles();
}

void TVantrelDocument::FillComputeInput(TVantrelComputeInput& input) const
{
  input.Context.Container = FContainer;
  input.Context.Fonts = const_cast<TVantrelDocument*>(this); // the cache is the document's own
  input.Context.Media = FMedia;
  input.Context.RootFontSize = FContainer ? FContainer->GetDefaultFontSize() : 16;
  if (FContainer) {
    input.DefaultFontFamily = FContainer->GetDefaultFontName();
    input.DefaultFontSize = FContainer->GetDefaultFontSize();
  }
  // A rem in the root's own style refers to the default size, as the root has no parent here;
  // below it a rem refers to the root's computed size. With a default of 16 and a root of 20px,
  // 2rem is 32px on the root and 40px in its descendants.
  if (FRoot && input.Parent && FRoot->GetCss()->FontSize() > 0)
    input.Context.RootFontSize = FRoot->GetCss()->FontSize();
}

// The container calls this for each piece of a text: kind 0 makes a text element, kind 1 a space
// element, and other kinds are dropped. The data pointer must be the pair that BuildElements
// passes to SplitText.
void TVantrelDocument::SplitCallback(std::string_view piece, int32_t kind, void* data)
{
  auto* ctx = static_cast<std::pair<TVantrelDocument*, TVantrelElementList*>*>(data);
  TVantrelDocument* d = ctx->first;
  if (kind == 0)
    ctx->second->push_back(d->Make<TVantrelElText>(std::string(piece)));
  else if (kind == 1)
    ctx->second->push_back(d->Make<TVantrelElSpace>(std::string(piece)));
}

// Makes elements for top and its descendants in document order, each parent before its children,
// so FElements gets them in that order too. The elements without a parent go to out. With
// makeElement false an element given as top is not made itself: its children land in out instead.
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
      // Only top can arrive here with make false. Its frame keeps the null parent, so that emit
      // puts the children into out.
      if (!make) {
        stack.push_back({&node, parent, split, 0});
        return true;
      }
      // Later attributes overwrite earlier ones of the same name, so the last duplicate counts.
      std::map<std::string, std::string> attrs;
      for (const auto& a : node.Attributes)
        attrs[a.Name] = a.Value;
      const bool isTitle = node.Name == "title";
      if (isTitle) {
        // The document's title is the first title element outside an svg. The flag is set for any
        // other title and stays up just while that element is created.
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
      // The text in these three elements stays in one piece. The flag is handed down through the
      // frames, so it holds for everything below them as well.
      const bool whole = node.Name == "script" || node.Name == "style" || node.Name == "title";
      stack.push_back({&node, el, split && !whole, 0});
      return true;
    }
    case nkText:
    case nkWhitespace:
      // Cutting text into words and spaces is the container's work. Without a container, or inside
      // an element kept whole, the node becomes one single element.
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
  // A text or comment given as top pushes no frame, so the loop below then ends at once.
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

// The container is asked first, and an element it makes is registered as it comes, with no tag
// name or attributes set here. After it come the anchor, the other tags with a class of their own,
// the form controls and at last the generic element. Whichever is made, FElements owns it.
TVantrelElement* TVantrelDocument::CreateElementForTag(const std::string& tag,
                                                       const std::map<std::string, std::string>& attributes)
{
  if (FContainer)
    if (TVantrelElement* e = FContainer->CreateElement(tag, attributes, this))
      return RegisterElement(e);
  // The element classes with behaviour of their own arrive with layout;
  // until then every other tag is the generic HTML element.
  TVantrelHtmlTag* el = tag == "a" ? new TVantrelElAnchor(this) : CreateTagElement(tag, this);
  if (!el)
    el = CreateFormControl(tag, attributes, this);
  if (!el)
    el = new TVantrelHtmlTag(this);
  el->SetTagName(tag);
  for (const auto& [name, value] : attributes)
    el->SetAttr(name, value);
  return RegisterElement(el);
}

// Removes the document's references to an element that is about to go, but does not delete it.
// Losing an end or the word anchor clears the whole selection, while any other selected element
// just leaves the set.
void TVantrelDocument::ForgetElement(TVantrelElement* element)
{
  FStateIndexValid = false;
  // The record may name the departing element. It is dropped and marked unknown, which makes the
  // next UpdateStyles test the whole index instead of a part.
  FStateChanges.clear();
  FStateChangesUnknown = true;
  if (element == FSelStart || element == FSelEnd || element == FWordAnchor)
    ClearSelection();
  FSelected.erase(element);
  for (TVantrelElement** ref : {&Hovered, &Pressed, &Focused, &FTitle})
    if (*ref == element)
      *ref = nullptr;
  if (FRoot == element)
    FRoot = nullptr;
}

// Deletes an element and everything below it. Detaching it from its parent is up to the caller:
// Restyle calls RemoveChild before this.
void TVantrelDocument::DestroySubtree(TVantrelElement* element)
{
  if (!element)
    return;
  std::unordered_set<TVantrelElement*> doomed;
  std::vector<TVantrelElement*> stack{element};
  while (!stack.empty()) {
    TVantrelElement* e = stack.back();
    stack.pop_back();
    // The set makes sure that each element is handled once, even if it is reached twice.
    if (!doomed.insert(e).second)
      continue;
    ForgetElement(e);
    for (TVantrelElement* c : e->GetChildren())
      stack.push_back(c);
  }
  // Deletion waits until the walk is over, since the walk reads the child lists. One pass with the
  // set also costs less than a search of FElements for each element.
  std::erase_if(FElements, [&](const std::unique_ptr<TVantrelElement>& e) { return doomed.count(e.get()) != 0; });
}

// Replaces the children of an element with parsed markup; empty text just removes them. The
// restyle at the end goes through Refresh, so between BeginUpdate and EndUpdate several calls cost
// a single one.
void TVantrelDocument::SetInnerHtml(TVantrelElement* element, const std::string& html)
{
  if (!element)
    return;
  // Needed here as well, because an empty text registers no new element that would do it.
  FStateIndexValid = false;
  element->ClearChildren();
  if (!html.empty()) {
    // The tag name tells the parser where the fragment will stand; an element without a name is
    // treated as a div.
    std::string context = element->GetTagName();
    if (context.empty())
      context = "div";
    std::unique_ptr<TVantrelHtmlNode> tree = ParseFragment(html, context);
    TVantrelElementList built;
    // makeElement is false, so an element directly under the fragment's tree is not made, and its
    // children become the new content.
    for (const auto& child : tree->Children)
      BuildElements(*child, built, true, false);
    for (TVantrelElement* e : built)
      element->AppendChild(e);
  }
  Refresh();
}

// Compares with the lang attribute of the root only, ignoring ASCII case. The attribute has to be
// equal or go on with a hyphen: for "en", the value "en-US" is longer and has '-' at position 2,
// so it matches, while "eng" does not.
bool TVantrelDocument::MatchesLang(const std::string& language) const
{
  if (!FRoot)
    return false;
  std::string l = FRoot->GetAttr("lang", std::string());
  if (l.empty())
    return false;
  if (l.size() == language.size())
    return SameTextAscii(l, language);
  return l.size() > language.size() && l[language.size()] == '-' &&
         SameTextAscii(std::string_view(l).substr(0, language.size()), language);
}

TVantrelElement* TVantrelDocument::FindElementById(const std::string& id) const
{
  // An id that was never interned belongs to no element, so a negative result spares the walk. In
  // quirks mode the id is looked up in lower case, which makes the search ignore its case.
  TVantrelStringId sid = FindInternedString(IsQuirks() ? AsciiLowerCase(id) : id);
  if (sid < 0 || !FRoot)
    return nullptr;
  std::vector<TVantrelElement*> stack{FRoot};
  while (!stack.empty()) {
    TVantrelElement* e = stack.back();
    stack.pop_back();
    if (e->GetIdName() == sid)
      return e;
    // Children are pushed in reverse, so the first one is popped first. The walk thus follows
    // document order, and of several elements with the same id the first is found.
    const auto& c = e->GetChildren();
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
  // Calls may be nested and only the outermost one acts. Two SetInnerHtml calls inside two nested
  // updates set the flag twice, yet lead to one Restyle, when the count comes down to 0.
  if (--FUpdateCount == 0 && FRefreshPending) {
    FRefreshPending = false;
    Restyle();
  }
}

void TVantrelDocument::Refresh()
{
  // During a build or restyle the request is dropped and not kept for later, unlike the one made
  // inside an update.
  if (FBuilding)
    return;
  if (FUpdateCount != 0) {
    FRefreshPending = true;
    return;
  }
  Restyle();
}

// Only marks the render tree as out of date and reports it. Further calls do nothing while the
// mark stands, so the listener hears of a series of changes once.
void TVantrelDocument::InvalidateRenderTree()
{
  if (FBuilding || FRenderTreeDirty)
    return;
  FRenderTreeDirty = true;
  if (OnChange)
    OnChange(*this);
}

// The full pass. It puts the tree back to what the markup gave, drops all that was worked out from
// the sheets, and repeats the steps of CreateFromString from the root pseudo-class on.
void TVantrelDocument::Restyle()
{
  auto* root = dynamic_cast<TVantrelHtmlTag*>(FRoot);
  if (!root)
    return;
  TBuildingScope scope(FBuilding);
  ++FRestyleCount;
  // This must come before the author sheet is replaced: FStateFeatures points into its selectors,
  // and a cleared flag makes UpdateStyles collect them again before use.
  FStateIndexValid = false;
  ClearSelection();
  DropRenderTree();
  // Generated and fix-up elements go; they are made again.
  for (size_t i = FElements.size(); i-- > 0;) {
    // DestroySubtree may remove several elements at once, so the list can be shorter than i by
    // now. Going downwards also means that erasing an entry moves only those already visited.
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
        // A copy, since RemoveChild changes the list being walked. Each child goes in just before
        // the wrapper, which keeps the order: with x and y in the wrapper and z after it, the
        // parent ends with x, y, z.
        const TVantrelElementList kids(e->GetChildren().begin(), e->GetChildren().end());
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
  FStyleCache.Clear();
  // The author rules come from the document itself and may have changed with it, so they are
  // gathered anew. The master and user sheets keep their parsed rules.
  FAuthor = std::make_unique<TVantrelStylesheet>();
  FCssTexts.clear();
  root->SetPseudoClass(sidRoot, true);
  root->ApplyStylesheet(*FMaster);
  root->ParseAttributes();
  ParseAuthorSheet(false); // web fonts stay registered from the first pass
  if (FContainer)
    FContainer->GetMediaFeatures(FMedia);
  ApplyAllMedia();
  root->ApplyStylesheet(*FAuthor);
  root->ApplyStylesheet(*FUser);
  root->ComputeStyles(true);
  CreateRenderTree();
  // FBuilding is still set at this point, so a Refresh from the listener is ignored.
  if (OnChange)
    OnChange(*this);
}

namespace {

// The refresh of an element covers its subtree: no element of it may need a
// generated element made or removed.
bool GeneratedStable(TVantrelHtmlTag* top)
{
  std::vector<TVantrelElement*> stack{top};
  while (!stack.empty()) {
    TVantrelElement* e = stack.back();
    stack.pop_back();
    if (auto* h = dynamic_cast<TVantrelHtmlTag*>(e); h && !h->GeneratedChildrenStable())
      return false;
    for (TVantrelElement* c : e->GetChildren())
      if (!c->IsNonElement())
        stack.push_back(c);
  }
  return true;
}

// A rule that a change other than of a state class can flip: it has media,
// or a pseudo-class worked out from attributes or the tree.
bool TestedAfterAnyChange(const TVantrelCssSelector& selector)
{
  // A media condition can flip with no change on any element, so the record of state changes says
  // nothing about it.
  if (selector.Media)
    return true;
  // Left leads from the subject to the compounds before it, so a pseudo-class on an ancestor or a
  // sibling counts too.
  for (const TVantrelCssSelector* s = &selector; s; s = s->Left.get())
    for (const auto& item : s->Compound->Items)
      if (item->Kind == askPseudoClass && (item->Selectors || !TVantrelHtmlTag::IsStateClassPseudo(item->NameId)))
        return true;
  return false;
}

// 0: the element's rules do not depend on state; 1: they do; 2: one of
// them is tested after any change.
int32_t StateDependence(TVantrelHtmlTag* h)
{
  // The search ends at the first rule that gives 2, as no higher answer exists. An element with no
  // recorded rules gives 0.
  int32_t r = 0;
  if (const auto* used = h->GetUsedSelectors())
    for (const auto& u : *used)
      if (u.Selector->HasStatePseudo || u.Selector->Media) {
        if (TestedAfterAnyChange(*u.Selector))
          return 2;
        r = 1;
      }
  return r;
}

// Elements whose recorded rules hold a state pseudo-class or a media
// condition (or own a generated child with such), in document order: no
// other element can need a refresh after a state or media change.
void CollectStateElements(TVantrelElement* top, std::vector<TVantrelHtmlTag*>& out, std::vector<char>& always)
{
  std::vector<TVantrelElement*> stack{top};
  while (!stack.empty()) {
    TVantrelElement* e = stack.back();
    stack.pop_back();
    if (e->IsTextElement())
      continue;
    if (auto* h = dynamic_cast<TVantrelHtmlTag*>(e)) {
      int32_t depends = StateDependence(h);
      // A generated child's rules count for its owner, because whether the child exists at all is
      // decided there.
      for (TVantrelElement* c : e->GetChildren())
        if (depends < 2 && c->IsGenerated())
          if (auto* g = dynamic_cast<TVantrelHtmlTag*>(c))
            depends = std::max(depends, StateDependence(g));
      if (depends) {
        out.push_back(h);
        // The two lists run in parallel: entry i of the second tells whether element i must be
        // tested after any change.
        always.push_back(depends == 2);
      }
    }
    const auto& c = e->GetChildren();
    for (auto it = c.rbegin(); it != c.rend(); ++it)
      stack.push_back(*it);
  }
}

// Whether an element is one of the scopes or inside one; the answer for
// the last parent asked about is kept, as elements of the index that
// follow each other often share their parent.
class TScopeTest {
public:
  // Holds the list by reference, so it has to outlive the test.
  explicit TScopeTest(const std::vector<TVantrelHtmlTag*>& scopes) : Scopes(scopes) {}
  bool operator()(const TVantrelElement* e)
  {
    if (IsScope(e))
      return true;
    const TVantrelElement* p = e->GetParent();
    // The starting values agree with each other: a null parent goes with the answer false, which
    // is right for an element at the top.
    if (p != LastParent) {
      LastParent = p;
      LastAnswer = false;
      for (const TVantrelElement* a = p; a && !LastAnswer; a = a->GetParent())
        LastAnswer = IsScope(a);
    }
    return LastAnswer;
  }

private:
  bool IsScope(const TVantrelElement* e) const { return std::find(Scopes.begin(), Scopes.end(), e) != Scopes.end(); }
  const std::vector<TVantrelHtmlTag*>& Scopes;
  const TVantrelElement* LastParent = nullptr;
  bool LastAnswer = false;
};

} // namespace

// Records an element whose state class changed, so that the next UpdateStyles can narrow its pass.
// A null element, or one more after 64, turns the record into unknown; it then stays so until
// UpdateStyles resets it.
void TVantrelDocument::NoteStateChange(TVantrelHtmlTag* element)
{
  if (FStateChangesUnknown)
    return;
  // Beyond a few dozen changes the whole pass is as quick.
  if (!element || FStateChanges.size() >= 64) {
    FStateChanges.clear();
    FStateChangesUnknown = true;
  } else
    FStateChanges.push_back(element);
}

void TVantrelDocument::CollectStateFeatures()
{
  // The features point to compounds owned by the sheets, so they hold only as long as those do.
  // They are collected together with the index and become stale with it.
  FStateFeatures.clear();
  for (const TVantrelStylesheet* sheet : {FMaster.get(), FAuthor.get(), FUser.get()})
    for (const auto& selector : sheet->Selectors) {
      // Rules tested after any change need no feature.
      if (!selector->HasStatePseudo || TestedAfterAnyChange(*selector))
        continue;
      int32_t toTheRight = 0; // the combinator to the compound's right; 0 for the subject
      // The walk goes from the subject leftwards. In "li:hover + p" it meets p first with 0, then
      // li:hover with '+', which is noted as reaching siblings. In "li:hover > a" the combinator
      // is '>', so the subtree of the li is enough.
      for (const TVantrelCssSelector* s = selector.get(); s; s = s->Left.get()) {
        for (const auto& item : s->Compound->Items)
          if (item->Kind == askPseudoClass) {
            FStateFeatures.push_back({s->Compound.get(), toTheRight == '+' || toTheRight == '~'});
            break;
          }
        toTheRight = s->Combinator;
      }
    }
}

// The subtrees that the recorded state changes can restyle: that of each
// changed element a state compound matches (its pseudo-classes aside), or
// of its parent when the rule goes on to a sibling. False when they reach
// the whole document.
bool TVantrelDocument::StateScopes(std::vector<TVantrelHtmlTag*>& scopes) const
{
  for (TVantrelHtmlTag* c : FStateChanges)
    for (const TStateFeature& f : FStateFeatures) {
      // A changed element that matches no feature adds no scope. If none is added at all, only the
      // entries marked in FStateAlways are tested.
      if (!c->SelectCompound(*f.Compound, false))
        continue;
      TVantrelHtmlTag* scope = c;
      if (f.Siblings) {
        TVantrelElement* p = c->GetParent();
        // A sibling lies outside the subtree of the changed element, so the scope has to be the
        // parent.
        scope = p && !p->IsNonElement() ? static_cast<TVantrelHtmlTag*>(p) : nullptr;
      }
      if (!scope || scope == FRoot)
        return false;
      if (std::find(scopes.begin(), scopes.end(), scope) == scopes.end())
        scopes.push_back(scope);
      break;
    }
  return true;
}

// Brings the styles up to date after state or media changes and returns whether any were
// refreshed. It tests the elements of the index, refreshes the subtree of each outdated one, and
// falls back to Restyle when generated elements would appear or vanish.
bool TVantrelDocument::UpdateStyles()
{
  auto* root = dynamic_cast<TVantrelHtmlTag*>(FRoot);
  if (!root)
    return false;
  bool changed = false;
  // The result is dropped on purpose: the call at the end is then meant to tell of this pass
  // alone.
  TVantrelHtmlTag::TakeCounterActivity();
  // Only state classes changed, as recorded: the elements out of reach of
  // every changed one keep their styles, unless a rule of theirs is tested
  // after any change. Without a record every element is tested.
  std::vector<TVantrelHtmlTag*> scopes;
  // StateScopes stands last, so it runs only with a valid index and a non-empty record. When it
  // returns false the scopes may be partly filled, but they are not consulted, since narrow is
  // false.
  const bool narrow = FStateIndexValid && !FStateChangesUnknown && !FStateChanges.empty() && StateScopes(scopes);
  FStateChanges.clear();
  FStateChangesUnknown = false;
  if (!FStateIndexValid) {
    FStateIndex.clear();
    FStateAlways.clear();
    CollectStateElements(root, FStateIndex, FStateAlways);
    CollectStateFeatures();
    FStateIndexValid = true;
  }
  // The index is made again from the first refresh on (until then it
  // stays as it is).
  std::vector<TVantrelHtmlTag*> next;
  std::vector<char> nextAlways;
  TScopeTest inScope(scopes);
  FStateTests = 0;
  for (size_t i = 0; i < FStateIndex.size();) {
    TVantrelHtmlTag* h = FStateIndex[i];
    const bool tested = !narrow || FStateAlways[i] || inScope(h);
    FStateTests += tested;
    if (!tested || !h->NeedsStyleUpdate()) {
      // Until something is refreshed, the entry need not be copied. Afterwards each untouched
      // entry moves over to the new index.
      if (changed) {
        next.push_back(h);
        nextAlways.push_back(FStateAlways[i]);
      }
      ++i;
      continue;
    }
    if (!GeneratedStable(h)) {
      // Generated elements come or go: only the full pass makes them.
      Restyle();
      return true;
    }
    // At the first refresh the entries before this one are taken over as they are. If it happens
    // at entry 4, entries 0 to 3 are copied, and all later ones are added as the loop goes on.
    if (!changed) {
      next.reserve(FStateIndex.size());
      nextAlways.reserve(FStateIndex.size());
      next.assign(FStateIndex.begin(), FStateIndex.begin() + std::ptrdiff_t(i));
      nextAlways.assign(FStateAlways.begin(), FStateAlways.begin() + std::ptrdiff_t(i));
    }
    // The refresh covers the whole subtree, whose entries are made again.
    h->RefreshStyles();
    h->ComputeStyles(true);
    changed = true;
    // The index is in document order, so the descendants of h follow it directly. They are
    // skipped, as the refresh of h covers them, and CollectStateElements lists those that still
    // belong.
    size_t j = i + 1;
    while (j < FStateIndex.size() && FStateIndex[j]->HasAncestor(h))
      ++j;
    CollectStateElements(h, next, nextAlways);
    i = j;
  }
  if (changed) {
    FStateIndex.swap(next);
    FStateAlways.swap(nextAlways);
    FStyleCache.Sweep();
  }
  // The refresh keeps each element's own counter bookkeeping; the values a
  // rebuild would give come from one pass over the applied rules.
  if (changed && TVantrelHtmlTag::TakeCounterActivity())
    TVantrelHtmlTag::RecountCounters(root);
  return changed;
}

// ---- Dumps ----

std::string TVantrelDocument::DumpStyle(const TVantrelStyle& style)
{
  std::vector<int32_t> ids;
  for (const auto& [id, v] : style.Values)
    ids.push_back(id);
  // Sorted by id, so that the text does not depend on the order in which the values are stored.
  std::sort(ids.begin(), ids.end());
  std::ostringstream out;
  for (int32_t id : ids) {
    const TVantrelPropertyValue& v = style.GetProperty(id);
    out << StringIdName(id) << " " << int(v.Kind) << (v.Important ? "!" : "") << " " << v.IntValue << " " << v.Number
        << " " << v.Length.Value() << "/" << int(v.Length.Units()) << " " << int(v.Color.r) << "," << int(v.Color.g)
        << "," << int(v.Color.b) << "," << int(v.Color.a) << " '" << v.Text << "'";
    for (const auto& t : v.TextList)
      out << " [" << t << "]";
    out << "\n";
  }
  return out.str();
}

std::string TVantrelDocument::DumpCounters(const TVantrelElement& e)
{
  std::vector<std::string> items;
  if (const auto* c = e.GetCounters())
    for (const auto& [id, value] : *c)
      items.push_back(StringIdName(id) + "=" + std::to_string(value));
  std::sort(items.begin(), items.end());
  std::string out;
  for (const auto& i : items)
    out += (out.empty() ? "" : " ") + i;
  return out;
}

// Writes the tree in document order, one space of indent per level. An element named li at depth 2
// with a counter item at 2 gives "  li {item=2}", followed by its declared values, which are not
// indented.
std::string TVantrelDocument::DumpStyles() const
{
  std::string out;
  if (!FRoot)
    return out;
  std::vector<std::pair<const TVantrelElement*, int>> stack{{FRoot, 0}};
  while (!stack.empty()) {
    auto [e, depth] = stack.back();
    stack.pop_back();
    out += std::string(size_t(depth), ' ') + e->GetDumpName() + " {" + DumpCounters(*e) + "}\n";
    if (auto* h = dynamic_cast<const TVantrelHtmlTag*>(e))
      out += DumpStyle(h->DeclaredStyle());
    const auto& c = e->GetChildren();
    for (auto it = c.rbegin(); it != c.rend(); ++it)
      stack.push_back({*it, depth + 1});
  }
  return out;
}

// ---- Input ----

namespace {

// False when either one is null, so callers may pass a missing element.
bool IsSelfOrAncestor(const TVantrelElement* a, const TVantrelElement* of)
{
  return a && of && (a == of || of->HasAncestor(a));
}

} // namespace

bool TVantrelDocument::OnMouseMove(float x, float y, float clientX, float clientY)
{
  TVantrelElement* h = ElementAtPoint(x, y, clientX, clientY);
  bool changed = false;
  if (h != Hovered) {
    if (TVantrelElement* old = Hovered) {
      // Only the part of the chain that the pointer has left loses its state. Moving from one
      // child of a div to another clears the first child, stops at the div, and below sets just
      // the second child.
      for (TVantrelElement* e = old; e; e = e->GetParent()) {
        if (IsSelfOrAncestor(e, h))
          break; // the rest of the chain stays hovered
        // The call stands before the ||, so that it runs even when changed is already true.
        changed = e->SetPseudoClass(sidHover, false) || changed;
        changed = e->SetPseudoClass(sidActive, false) || changed;
      }
      if (FContainer)
        FContainer->OnElementHover(old, true);
    }
    if (h) {
      for (TVantrelElement* e = h; e; e = e->GetParent()) {
        // Hovered still names the old element here, which is why it is assigned only after this
        // loop.
        if (IsSelfOrAncestor(e, Hovered))
          break;
        changed = e->SetPseudoClass(sidHover, true) || changed;
      }
      if (FContainer)
        FContainer->OnElementHover(h, false);
    }
    Hovered = h;
  }
  // Set on every move and not just when the element changes, because the cursor is asked for by
  // position.
  if (FContainer)
    FContainer->SetCursor(h ? h->GetCursor(x, y) : std::string("auto"));
  if (changed)
    UpdateStyles();
  return changed;
}

bool TVantrelDocument::OnMouseLeave()
{
  bool changed = false;
  if (TVantrelElement* old = Hovered) {
    changed = old->OnMouseLeave();
    if (FContainer)
      FContainer->OnElementHover(old, true);
    Hovered = nullptr;
  }
  if (TVantrelElement* p = Pressed) {
    // A press that leaves the view ends as a release without a click.
    changed = p->OnMouseUp(false) || changed;
    Pressed = nullptr;
  }
  if (FContainer)
    FContainer->SetCursor("auto");
  if (changed)
    UpdateStyles();
  return changed;
}

bool TVantrelDocument::OnMouseDown(float x, float y, float clientX, float clientY, bool isDoubleClick)
{
  TVantrelElement* h = ElementAtPoint(x, y, clientX, clientY);
  MouseDownX = x;
  MouseDownY = y;
  // Pressing on nothing, or on an element that cannot take focus, takes the focus from the one
  // that has it.
  if (!h || !h->CanFocus())
    SetFocusedElement(nullptr);
  bool changed = h && h->OnMouseDown();
  Pressed = h;
  // With this trigger the click comes with the press, except for the second press of a double
  // click; OnMouseUp then reports none.
  if (FContainer && FContainer->ClickTrigger == pctMouseDown && !isDoubleClick && h)
    h->OnClick();
  if (changed)
    UpdateStyles();
  return changed;
}

bool TVantrelDocument::OnMouseUp(float x, float y, float clientX, float clientY)
{
  TVantrelElement* h = ElementAtPoint(x, y, clientX, clientY);
  const bool byPress = FContainer && FContainer->ClickTrigger == pctMouseDown;
  // Press and release need not hit the same element: one may contain the other. Pressing on text
  // within a button and releasing on the button's edge is a click, while releasing on a neighbour
  // is not. Without a recorded press the result is false.
  const bool isClick = h && !byPress && (IsSelfOrAncestor(h, Pressed) || IsSelfOrAncestor(Pressed, h));
  bool changed = h && h->OnMouseUp(isClick);
  // An element that was pressed but is not the one released on still hears of the release, as no
  // click.
  if (Pressed && Pressed != h)
    changed = Pressed->OnMouseUp(false) || changed;
  Pressed = nullptr;
  if (changed)
    UpdateStyles();
  return changed;
}

// Null takes the focus away, and giving the focused element again does nothing, so no handlers run
// twice. OnBlur runs while Focused still names the old element, OnFocus when it already names the
// new one.
void TVantrelDocument::SetFocusedElement(TVantrelElement* element)
{
  if (element == Focused)
    return;
  if (TVantrelElement* old = Focused) {
    old->SetPseudoClass(sidFocus, false);
    old->OnBlur();
  }
  Focused = element;
  if (element) {
    element->SetPseudoClass(sidFocus, true);
    element->OnFocus();
  }
  UpdateStyles();
}

// An element is hidden as soon as it or any ancestor has display none.
bool TVantrelDocument::IsHidden(const TVantrelElement* element)
{
  for (const TVantrelElement* e = element; e; e = e->GetParent())
    if (e->GetCss()->Display == cdNone)
      return true;
  return false;
}

bool TVantrelDocument::IsFocusable(const TVantrelElement* element)
{
  return element && element->CanFocus() && !element->Anonymous && !IsHidden(element);
}

bool TVantrelDocument::FocusNext(bool wrap)
{
  const size_t n = FElements.size();
  if (n == 0)
    return false;
  size_t start = 0;
  for (size_t i = 0; Focused && i < n; ++i)
    if (FElements[i].get() == Focused)
      start = i + 1;
  // The first pass runs from after the focused element to the end, the second from the beginning
  // up to and including it. With 5 elements and the focus on index 2, start is 3: first 3 and 4
  // are tried, then 0, 1 and 2. Without a focus start is 0 and the second range is empty.
  for (size_t pass = 0; pass < (wrap ? 2u : 1u); ++pass) {
    const size_t from = pass == 0 ? start : 0, to = pass == 0 ? n : std::min(start, n);
    for (size_t i = from; i < to; ++i)
      if (IsFocusable(FElements[i].get())) {
        SetFocusedElement(FElements[i].get());
        return true;
      }
  }
  return false;
}

bool TVantrelDocument::FocusPrevious(bool wrap)
{
  const std::ptrdiff_t n = std::ptrdiff_t(FElements.size());
  if (n == 0)
    return false;
  // The index is signed because start becomes -1 when the focus is on the first element; the first
  // loop then does nothing. With 5 elements and the focus on index 2, the order is 1 and 0, then
  // on wrapping 4, 3 and 2.
  std::ptrdiff_t start = n - 1;
  for (std::ptrdiff_t i = 0; Focused && i < n; ++i)
    if (FElements[size_t(i)].get() == Focused)
      start = i - 1;
  for (std::ptrdiff_t i = start; i >= 0; --i)
    if (IsFocusable(FElements[size_t(i)].get())) {
      SetFocusedElement(FElements[size_t(i)].get());
      return true;
    }
  if (wrap)
    for (std::ptrdiff_t i = n - 1; i > start; --i)
      if (IsFocusable(FElements[size_t(i)].get())) {
        SetFocusedElement(FElements[size_t(i)].get());
        return true;
      }
  return false;
}

// The three values are set to 0 even when the result is false, which is the case without focus or
// when the focused element is no text control.
bool TVantrelDocument::GetCaretRect(float& x, float& y, float& height) const
{
  x = y = height = 0;
  const auto* control = dynamic_cast<const TVantrelElTextBase*>(Focused);
  return control && control->GetCaretPosition(x, y, height);
}

bool TVantrelDocument::KeyDown(uint16_t key, uint32_t shift)
{
  return Focused && Focused->OnKeyDown(key, shift);
}

bool TVantrelDocument::CharInput(const std::string& text)
{
  return Focused && Focused->OnChar(text);
}

// An id wins over a name. The names are compared exactly and in creation order, and generated
// elements do not count.
TVantrelElement* TVantrelDocument::FindAnchorTarget(const std::string& name) const
{
  if (TVantrelElement* e = FindElementById(name))
    return e;
  for (const auto& e : FElements)
    if (!e->IsGenerated() && e->HasAttr("name") && e->GetAttr("name", std::string()) == name)
      return e.get();
  return nullptr;
}

// ---- Render tree ----

void TVantrelDocument::DropRenderTree()
{
  for (const auto& e : FElements)
    e->ClearRenders();
  FRenderRoot.reset();
  FTabular.clear();
  FFixedBoxes.clear();
  FInkPass = -1;
}

uint64_t TVantrelDocument::GetFont(const TVantrelFontDescription& desc, TVantrelFontMetrics& metrics)
{
  // The metrics are cleared first, so a request for size 0 returns handle 0 with default metrics,
  // never those of an earlier call.
  metrics = TVantrelFontMetrics{};
  if (desc.Size == 0)
    return 0;
  // The key stands for the whole request, so equal requests share one handle. A handle of 0 is
  // stored too, which spares the container from being asked again for the same font.
  std::string key = TVantrelFontDescription::GetKey(desc);
  auto it = FFonts.find(key);
  if (it == FFonts.end()) {
    TFontItem item;
    if (FContainer)
      item.Handle = FContainer->CreateFont(desc, this, item.Metrics);
    it = FFonts.emplace(std::move(key), item).first;
  }
  metrics = it->second.Metrics;
  return it->second.Handle;
}

float TVantrelDocument::ToPixels(const TVantrelCssLength& length, const TVantrelFontMetrics& metrics,
                                 float referenceSize) const
{
  if (length.IsKeyword())
    return 0;
  // Computed in double and rounded to float once at the end, so that the conversion factors lose
  // little.
  const double v = length.FValue;
  const double w = FMedia.Width, h = FMedia.Height;
  double r;
  // Anything with a percentage needs the reference size, so it is settled before the units: 50% of
  // a reference of 200 is 100.
  if (length.FUnits == cssUnitsPercentage || ((length.IsCalc() || length.IsMath()) && length.HasPercent()))
    return ClampCssValue(length.CalcPercent(referenceSize));
  switch (length.FUnits) {
  // The absolute units go through the inch of 96 px: 12pt is 12 * 96 / 72 = 16, and 2.54cm is 96.
  // An inch holds 101.6 Q, as a Q is a quarter of a millimetre.
  case cssUnitsIn:
    r = v * 96;
    break;
  case cssUnitsCm:
    r = v * 96 / 2.54;
    break;
  case cssUnitsMm:
    r = v * 96 / 25.4;
    break;
  case cssUnitsQ:
    r = v * 96 / 101.6;
    break;
  case cssUnitsPt:
    r = v * 96 / 72;
    break;
  case cssUnitsPc:
    r = v * 16;
    break;
  case cssUnitsEm:
    r = v * metrics.FontSize;
    break;
  case cssUnitsEx:
    r = v * metrics.XHeight;
    break;
  case cssUnitsCh:
    r = v * metrics.ChWidth;
    break;
  case cssUnitsRem:
    // Without a root, 16 stands in for its font size.
    r = v * (FRoot ? FRoot->GetCss()->FontSize() : 16);
    break;
  // The container units are measured against the viewport here, just like vw and vh.
  case cssUnitsVw:
  case cssUnitsCqw:
  case cssUnitsCqi:
    r = v * w / 100;
    break;
  case cssUnitsVh:
  case cssUnitsCqh:
  case cssUnitsCqb:
    r = v * h / 100;
    break;
  case cssUnitsVmin:
  case cssUnitsCqmin:
    r = v * std::min(w, h) / 100;
    break;
  case cssUnitsVmax:
  case cssUnitsCqmax:
    r = v * std::max(w, h) / 100;
    break;
  default:
    r = v;
    break;
  }
  return ClampCssValue(float(r));
}

// ---- Selection ----

int32_t TVantrelDocument::ElementIndex(const TVantrelElement* e) const
{
  if (!e)
    return -1;
  for (size_t i = 0; i < FElements.size(); ++i)
    if (FElements[i].get() == e)
      return int32_t(i);
  return -1;
}

void TVantrelDocument::BeginSelection(float x, float y)
{
  FSelStart = TextAtOrNear(x, y);
  // No end yet: a press without a drag selects nothing until ExtendSelection finds one. FSelecting
  // is set even if no text was near, and ExtendSelection then stops at the missing start.
  FSelEnd = nullptr;
  FSelStartOffset = FSelEndOffset = 0;
  FSelected.clear();
  FWordAnchor = nullptr;
  FSelecting = true;
  if (FSelStart)
    FSelStartOffset = TextOffsetAtPoint(FSelStart, x, y);
}

bool TVantrelDocument::ExtendSelection(float x, float y)
{
  if (!FSelecting || !FSelStart)
    return false;
  TVantrelElement* p = TextAtOrNear(x, y);
  if (!p)
    return false;
  const int32_t o = TextOffsetAtPoint(p, x, y);
  // Nothing is recomputed while the pointer stays at the same offset, and the false result tells
  // the caller that nothing changed.
  if (p == FSelEnd && o == FSelEndOffset)
    return false;
  FSelEnd = p;
  FSelEndOffset = o;
  UpdateSelection();
  return true;
}

bool TVantrelDocument::SelectWordAt(float x, float y)
{
  // The point has to hit a text here, while a drag also accepts the nearest one. Words are
  // elements of their own after splitting, so selecting the whole element selects the word.
  TVantrelElement* p = TextAt(x, y);
  if (!p || p->IsSpace())
    return false;
  ClearSelection();
  FSelStart = FSelEnd = FWordAnchor = p;
  FSelStartOffset = 0;
  FSelEndOffset = int32_t(p->GetRenderedText().size());
  UpdateSelection();
  // A word that cannot be selected (user-select none, hidden) or shows no
  // text gives no selection, and no word drag either.
  int32_t s = 0, t = 0;
  if (!GetSelectionRange(p, s, t)) {
    ClearSelection();
    return false;
  }
  FSelecting = true;
  return true;
}

bool TVantrelDocument::ExtendWordSelection(float x, float y)
{
  if (!FSelecting || !FWordAnchor)
    return false;
  TVantrelElement* p = TextAtOrNear(x, y);
  if (!p)
    return false;
  const int32_t a = ElementIndex(FWordAnchor), i = ElementIndex(p);
  if (a < 0 || i < 0)
    return false;
  // The anchor stays selected whichever way the drag goes. With the anchor at index 7, a pointer
  // at 4 gives 4 to 7 and one at 9 gives 7 to 9. The start thus never follows the end, and both
  // words are taken whole.
  FSelStart = i < a ? p : FWordAnchor;
  FSelEnd = i > a ? p : FWordAnchor;
  FSelStartOffset = 0;
  FSelEndOffset = int32_t(FSelEnd->GetRenderedText().size());
  UpdateSelection();
  return true;
}

namespace {

// The block box or table cell that holds a text element's line.
const TVantrelElement* BlockOf(const TVantrelElement* e)
{
  // Null when no ancestor is a block box or a table cell, which callers have to allow for.
  const TVantrelElement* a = e->GetParent();
  while (a && !a->IsBlockBox() && a->GetCss()->Display != cdTableCell)
    a = a->GetParent();
  return a;
}

} // namespace

bool TVantrelDocument::SelectBlockAt(float x, float y)
{
  TVantrelElement* p = TextAt(x, y);
  // The block is looked up first, but the old selection goes even when there is none.
  const TVantrelElement* block = p ? BlockOf(p) : nullptr;
  ClearSelection();
  if (!block)
    return false;
  // The block's first and last text in tree order, walked without recursion.
  TVantrelElement *first = nullptr, *last = nullptr;
  std::vector<TVantrelElement*> stack{const_cast<TVantrelElement*>(block)};
  while (!stack.empty()) {
    TVantrelElement* e = stack.back();
    stack.pop_back();
    if (e->IsText()) {
      if (!first)
        first = e;
      last = e;
    }
    const auto& c = e->GetChildren();
    for (auto it = c.rbegin(); it != c.rend(); ++it)
      stack.push_back(*it);
  }
  if (!first)
    return false;
  FSelStart = first;
  FSelEnd = last;
  FSelStartOffset = 0;
  FSelEndOffset = int32_t(last->GetRenderedText().size());
  UpdateSelection();
  if (!HasSelection()) {
    ClearSelection();
    return false;
  }
  return true;
}

// Takes the first and last text in FElements; UpdateSelection leaves out what cannot be selected
// between them. Without any text the selection stays as it was.
void TVantrelDocument::SelectAll()
{
  TVantrelElement *first = nullptr, *last = nullptr;
  for (const auto& e : FElements)
    if (e->IsText()) {
      if (!first)
        first = e.get();
      last = e.get();
    }
  if (!first)
    return;
  FSelStart = first;
  FSelEnd = last;
  FSelStartOffset = 0;
  FSelEndOffset = int32_t(last->GetRenderedText().size());
  UpdateSelection();
}

void TVantrelDocument::ClearSelection()
{
  FSelected.clear();
  FSelStart = FSelEnd = FWordAnchor = nullptr;
  FSelStartOffset = FSelEndOffset = 0;
  FSelStartIndex = FSelEndIndex = -1;
  FSelecting = false;
}

// Works out the set of selected elements and has to run after each change of the ends. It also
// keeps the two indexes, so that GetSelectionRange can tell the direction without a search.
void TVantrelDocument::UpdateSelection()
{
  FSelected.clear();
  if (!FSelStart || !FSelEnd)
    return;
  const int32_t si = ElementIndex(FSelStart), ei = ElementIndex(FSelEnd);
  if (si < 0 || ei < 0)
    return;
  FSelStartIndex = si;
  FSelEndIndex = ei;
  // The end may lie before the start after a backward drag, hence min and max.
  for (int32_t i = std::min(si, ei); i <= std::max(si, ei); ++i) {
    const TVantrelElement* e = FElements[size_t(i)].get();
    const TVantrelElement* p = e->GetParent();
    // Elements left out here get no range from GetSelectionRange, even if they are an end of the
    // selection.
    if (!e->IsText() || !p || e->GetCss()->UserSelect == 2 || p->GetCss()->Visibility != 0 || IsHidden(p))
      continue;
    FSelected.insert(e);
  }
}

// Gives the selected part of an element's rendered text as byte offsets, with end not included.
// False means that nothing of it is selected, and an empty range counts as that too.
bool TVantrelDocument::GetSelectionRange(const TVantrelElement* e, int32_t& start, int32_t& end) const
{
  start = end = 0;
  if (!FSelStart || !FSelEnd || !FSelected.count(e))
    return false;
  const int32_t length = int32_t(e->GetRenderedText().size());
  if (FSelStart == FSelEnd) {
    if (e != FSelStart) {
      end = length;
      return end > 0;
    }
    // A drag to the left within one text has its start behind its end: offsets 5 and 2 give the
    // range 2 to 5.
    start = std::min(FSelStartOffset, FSelEndOffset);
    end = std::max(FSelStartOffset, FSelEndOffset);
    return start != end;
  }
  // Puts the two ends in tree order. With ends at index 3, offset 2 and index 6, offset 4, element
  // 3 gives 2 to its length, 4 and 5 are whole, and 6 gives 0 to 4, whichever way the drag went.
  const bool forward = FSelStartIndex <= FSelEndIndex;
  const TVantrelElement* first = forward ? FSelStart : FSelEnd;
  const TVantrelElement* last = forward ? FSelEnd : FSelStart;
  const int32_t firstOffset = forward ? FSelStartOffset : FSelEndOffset;
  const int32_t lastOffset = forward ? FSelEndOffset : FSelStartOffset;
  if (e == first) {
    start = firstOffset;
    end = length;
  } else if (e == last) {
    end = lastOffset;
  } else
    end = length;
  return start < end;
}

std::string TVantrelDocument::GetSelectedText() const
{
  std::string out;
  // Breaks are held back until more text follows, so those before the first and after the last
  // selected text are not written.
  int32_t pendingBreaks = 0;
  const TVantrelElement* previousBlock = nullptr;
  for (const auto& item : FElements) {
    const TVantrelElement* e = item.get();
    // A br counts; a kept line feed is text and writes itself below.
    if (e->IsBreak() && !e->IsText() && !out.empty())
      ++pendingBreaks;
    int32_t s = 0, t = 0;
    if (!e->IsText() || !GetSelectionRange(e, s, t))
      continue;
    out.append(size_t(pendingBreaks), '\n');
    pendingBreaks = 0;
    const TVantrelElement* block = BlockOf(e);
    if (previousBlock && block != previousBlock && !out.empty() && out.back() != '\n') {
      // Two cells of the same row are parted by a tab, other blocks by a line feed: cells A and B
      // give "A\tB", paragraphs A and B give them on two lines. A text that already ends in a line
      // feed gets no second separator.
      const bool cells = block && block->GetCss()->Display == cdTableCell &&
                         previousBlock->GetCss()->Display == cdTableCell &&
                         block->GetParent() == previousBlock->GetParent();
      // Collapsible white space at the end of a line is not shown.
      if (out.back() == ' ' && previousBlock->GetCss()->WhiteSpace != 2 && previousBlock->GetCss()->WhiteSpace != 4)
        out.pop_back();
      out += cells ? '\t' : '\n';
    }
    previousBlock = block;
    // Under pre-line a kept line feed ends the line like collapsed space.
    if (e->IsWhiteSpace() || (e->IsBreak() && e->GetCss()->WhiteSpace == 3)) {
      std::string text;
      e->AppendText(text);
      if (e->GetCss()->WhiteSpace == 3 && text.find('\n') != std::string::npos) {
        if (!out.empty() && out.back() == ' ')
          out.pop_back();
        out += '\n';
      } else if (!out.empty() && out.back() != ' ' && out.back() != '\n')
        out += ' ';
      continue;
    }
    // Offsets count in the rendered text, so a partial selection is cut from it. An element
    // selected in full adds its text through AppendText instead.
    const std::string shown = e->GetRenderedText();
    if (s == 0 && t >= int32_t(shown.size()))
      e->AppendText(out);
    else
      out.append(shown, size_t(s), size_t(t - s));
  }
  return out;
}
