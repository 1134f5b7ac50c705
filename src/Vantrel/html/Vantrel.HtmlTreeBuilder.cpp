/*
 * Builds the node tree of a document or fragment from the tokenizer's tokens, following the tree
 * construction rules of the HTML Standard with fixed limits on depth and list sizes. MainLoop
 * reads a token, Dispatch passes it to the handler of the current insertion mode or to the foreign
 * content rules, and a handler sets Reprocess to have the same token handled again, mostly in a
 * new mode. The handlers share the stack of open elements, the list of active formatting elements,
 * the pending text and the current token. Parents own the nodes, while the stack and the list hold
 * bare pointers. Text is placed by the stack as it stands when flushed, so it must be flushed
 * before the stack or tree changes.
 */
#include "Vantrel/html/Vantrel.HtmlTreeBuilder.h"

#include "Base/Base.Text.h"

#include "Vantrel/html/Vantrel.HtmlTokenizer.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <unordered_map>

enum TVantrelInsertionMode : uint8_t {
  imInitial = 0,
  imBeforeHtml,
  imBeforeHead,
  imInHead,
  imInHeadNoscript,
  imAfterHead,
  imInBody,
  imText,
  imInTable,
  imInTableText,
  imInCaption,
  imInColumnGroup,
  imInTableBody,
  imInRow,
  imInCell,
  imInSelect,
  imInSelectInTable,
  imInTemplate,
  imAfterBody,
  imInFrameset,
  imAfterFrameset,
  imAfterAfterBody,
  imAfterAfterFrameset
};

namespace {

using TNode = TVantrelHtmlNode;

// ---- tag ids ---------------------------------------------------------------
// Every tag name that the tree builder tests for has a small id, so that its
// tests compare integers and test sets of names with one bit each. Id 0 is
// every other name.

using TTagId = uint8_t;

// A name's index here is its id, and the code below finds ids by name, so entries may move. Id 0
// is the empty string and stands for names not listed. There may be at most 256 entries, because
// an id is one byte and TTagSet keeps 256 bits.
constexpr std::string_view TagNames[] = {
    "", "a", "address", "annotation-xml", "applet", "area", "article", "aside", "b", "base", "basefont", "bgsound",
    "big", "blockquote", "body", "br", "button", "caption", "center", "code", "col", "colgroup", "dd", "desc",
    "details", "dialog", "dir", "div", "dl", "dt", "em", "embed", "fieldset", "figcaption", "figure", "font", "footer",
    "foreignobject", "form", "frame", "frameset", "h1", "h2", "h3", "h4", "h5", "h6", "head", "header", "hgroup", "hr",
    "html", "i", "iframe", "image", "img", "input", "keygen", "li", "link", "listing", "main", "malignmark", "marquee",
    "math", "menu", "meta", "mglyph", "mi", "mn", "mo", "ms", "mtext", "nav", "nobr", "noembed", "noframes", "noscript",
    "object", "ol", "optgroup", "option", "p", "param", "plaintext", "pre", "rb", "rp", "rt", "rtc", "ruby", "s",
    "script", "search", "section", "select", "small", "source", "span", "strike", "strong", "style", "sub", "summary",
    "sup", "svg", "table", "tbody", "td", "template", "textarea", "tfoot", "th", "thead", "title", "tr", "track", "tt",
    "u", "ul", "var", "wbr", "xmp",
    // common names that the tree builder only compares with one another
    "abbr", "label", "path", "rect", "g", "circle", "line", "polygon", "polyline", "ellipse", "text", "tspan", "use",
    "defs", "lineargradient", "radialgradient", "stop", "clippath", "mask", "pattern", "symbol", "time", "mark", "cite",
    "q", "kbd", "samp", "dfn", "ins", "del", "bdi", "bdo", "canvas", "video", "audio", "picture", "meter", "progress",
    "output", "datalist", "legend", "mrow", "msup", "msub", "mfrac", "msqrt"};
constexpr size_t kTagCount = std::size(TagNames);
static_assert(kTagCount <= 256);

// Must be a power of two, because the hash and the probing wrap with a mask of kTagSlots - 1.
constexpr size_t kTagSlots = 512;
// Mixes the length with the first, middle and last byte, then takes nine bits of a multiplicative
// hash as the slot. The name must not be empty, as its first and last bytes are read. For "a" the
// mix is 0x1E93 and the slot is 59.
constexpr uint32_t TagHash(std::string_view s)
{
  const size_t n = s.size();
  const uint32_t h = static_cast<uint32_t>(n) ^ (static_cast<uint32_t>(static_cast<uint8_t>(s[0])) << 4) ^
                     (static_cast<uint32_t>(static_cast<uint8_t>(s[n - 1])) << 1) ^
                     (static_cast<uint32_t>(static_cast<uint8_t>(s[n / 2])) << 6);
  return (h * 0x9E3779B1u >> 15) & (kTagSlots - 1);
}

// Open addressing over the table above; a name listed twice keeps its first id.
constexpr auto TagSlots = [] {
  std::array<TTagId, kTagSlots> slots{};
  for (size_t id = 1; id < kTagCount; ++id) {
    uint32_t h = TagHash(TagNames[id]);
    bool seen = false;
    // A taken slot either holds the same name, which ends the search with nothing stored, or
    // another name, which sends the probe to the next slot with wrap-around. At most 255 ids go
    // into 512 slots, so a free slot is found and lookups of unknown names end too.
    while (slots[h] != 0 && !seen) {
      seen = TagNames[slots[h]] == TagNames[id];
      h = (h + 1) & (kTagSlots - 1);
    }
    if (!seen)
      slots[h] = static_cast<TTagId>(id);
  }
  return slots;
}();

// The longest name in the table: longer tokens have no id.
constexpr size_t kTagNameMax = [] {
  size_t longest = 0;
  for (std::string_view name : TagNames)
    longest = std::max(longest, name.size());
  return longest;
}();

inline bool SameShortText(std::string_view a, std::string_view b)
{
  if (a.size() != b.size())
    return false;
  for (size_t i = 0; i < a.size(); ++i) // tag names are short: a byte loop beats a call to memcmp
    if (a[i] != b[i])
      return false;
  return true;
}

// Returns the id of a name, or 0 when it has none. The comparison is exact, so the name must
// already be in lower case. The first test also keeps the empty name away from TagHash.
inline TTagId LookupTag(std::string_view name)
{
  if (name.empty() || name.size() > kTagNameMax)
    return 0;
  for (uint32_t h = TagHash(name);; h = (h + 1) & (kTagSlots - 1)) {
    const TTagId id = TagSlots[h];
    // An empty slot ends the probe, and its 0 is at the same time the answer for an unknown name.
    if (id == 0 || SameShortText(TagNames[id], name))
      return id;
  }
}

// The longest probe sequence of the table, for the static check below.
constexpr size_t LongestTagProbe()
{
  size_t longest = 0;
  for (size_t id = 1; id < kTagCount; ++id) {
    size_t probes = 1;
    for (uint32_t h = TagHash(TagNames[id]); TagNames[TagSlots[h]] != TagNames[id]; h = (h + 1) & (kTagSlots - 1))
      ++probes;
    longest = std::max(longest, probes);
  }
  return longest;
}
static_assert(LongestTagProbe() <= 4, "the tag name hash needs another mix");

// Finds an id at compile time by a plain scan. A misspelled or unlisted literal in a test or a set
// therefore fails to compile instead of quietly matching nothing.
consteval TTagId ConstTagId(std::string_view name)
{
  for (size_t id = 1; id < kTagCount; ++id)
    if (TagNames[id] == name)
      return static_cast<TTagId>(id);
  throw "a tag name without an id"; // stops the compilation
}

// A tag name with its id. Two names with ids compare by id; a name without
// one compares by its text.
struct TName {
  // A view, not a copy: it is good only as long as the node, token or literal it was taken from
  // keeps its name.
  std::string_view Text;
  TTagId Tag = 0;

  // The default name has id 0 and empty text, so it equals no node that has a name.
  // GenerateImpliedEndTags uses it as the exception that excepts nothing.
  constexpr TName() = default;
  // Implicit on purpose of use: a test such as n == "li" turns the literal into an id while
  // compiling and compares two integers at run time.
  consteval TName(const char* literal) : Text(literal), Tag(ConstTagId(literal)) {}
  constexpr TName(std::string_view text, TTagId tag) : Text(text), Tag(tag) {}
  [[gnu::always_inline]] friend inline bool operator==(const TName& a, const TName& b)
  {
    return a.Tag == b.Tag && (a.Tag != 0 || a.Text == b.Text);
  }
};

// A set of tag names, given by a list of literals.
class TTagSet {
public:
  consteval TTagSet(std::initializer_list<std::string_view> names)
  {
    for (auto n : names) {
      const TTagId id = ConstTagId(n);
      // The upper two bits of the id choose the word and the lower six the bit. For example "menu"
      // has id 65 and sits in word 1, bit 1.
      Bits[id >> 6] |= uint64_t{1} << (id & 63);
    }
  }
  // Names without an id are in no set, because ConstTagId hands out ids from 1 and bit 0 of the
  // first word stays clear.
  constexpr bool Has(TTagId id) const { return ((Bits[id >> 6] >> (id & 63)) & 1) != 0; }
  // True when f holds for the id of some name in the set.
  template <class F> bool Any(F f) const
  {
    // Visits the set bits from low to high: the count of trailing zeros gives the lowest bit and
    // bits & (bits - 1) clears it. Bits 1 and 3 in word 1 give the ids 65 and 67.
    for (size_t w = 0; w < 4; ++w)
      for (uint64_t bits = Bits[w]; bits != 0; bits &= bits - 1)
        if (f(static_cast<TTagId>(w * 64 + static_cast<size_t>(__builtin_ctzll(bits)))))
          return true;
    return false;
  }

private:
  uint64_t Bits[4] = {};
};

using TNames = TTagSet;

} // namespace

// The parser's view of the tag id that a node keeps.
struct TVantrelParserAccess {
  static TName NameOf(const TNode* n) { return TName(n->Name, n->Tag); }
  // Name and tag must change together. With a stale tag the node would compare as another element,
  // since names with ids are compared by id alone.
  static void SetName(TNode* n, std::string_view name, TTagId tag)
  {
    n->Name = name;
    n->Tag = tag;
  }
  static void SetName(TNode* n, std::string_view name) { SetName(n, name, LookupTag(name)); }
};

namespace {

inline TName NameOf(const TNode* n)
{
  return TVantrelParserAccess::NameOf(n);
}
// Tests the namespace as well as the name, so an SVG title is not taken for an HTML title.
inline bool IsHtmlEl(const TNode* n, TName name)
{
  return n->Kind == nkElement && n->Namespace == nsHtml && NameOf(n) == name;
}
inline bool In(TName name, const TTagSet& names)
{
  return names.Has(name.Tag);
}

// From this many open elements on, NestingLimitIgnores drops start tags. Names in LeafOrRawNames
// still pass until kNestingLimitLeaf elements are open.
constexpr size_t kNestingLimit = 512;
constexpr size_t kNestingLimitLeaf = 520;
constexpr size_t kIgnoredNamesMax = 64;
constexpr size_t kFormattingMax = 16;
constexpr size_t kReconstructLimit = 512;
// Bounds how often the end-of-file token is dispatched. Modes may ask for it again, for instance
// once per open template, and this stops the loop whatever they ask.
constexpr int kEofDispatchMax = 577;
constexpr int kAdoptionPasses = 8;

// The one marker of the lists of active formatting elements, told apart by identity.
TNode* Marker()
{
  // Made on first use and shared by all builders. It is never put into a tree, and the list code
  // tests for this pointer before it looks at an entry's name.
  static TNode* const marker = [] {
    static TNode m(nkComment);
    m.Name = "#marker";
    return &m;
  }();
  return marker;
}

// The end tags that go to RunAdoptionAgency. The start tags are handled in InBodyStartTag, where
// "a" and "nobr" need steps of their own.
constexpr TNames FormattingNames = {"a",    "b", "big",   "code",   "em",     "font", "i",
                                    "nobr", "s", "small", "strike", "strong", "tt",   "u"};

// One set for HTML, MathML and SVG names, tested without the namespace. IsSpecialCounted counts
// the hits for which the namespace would have changed the answer.
constexpr TNames SpecialNames = {"address",
                                 "applet",
                                 "area",
                                 "article",
                                 "aside",
                                 "base",
                                 "basefont",
                                 "bgsound",
                                 "blockquote",
                                 "body",
                                 "br",
                                 "button",
                                 "caption",
                                 "center",
                                 "col",
                                 "colgroup",
                                 "dd",
                                 "details",
                                 "dir",
                                 "div",
                                 "dl",
                                 "dt",
                                 "embed",
                                 "fieldset",
                                 "figcaption",
                                 "figure",
                                 "footer",
                                 "form",
                                 "frame",
                                 "frameset",
                                 "h1",
                                 "h2",
                                 "h3",
                                 "h4",
                                 "h5",
                                 "h6",
                                 "head",
                                 "header",
                                 "hgroup",
                                 "hr",
                                 "html",
                                 "iframe",
                                 "img",
                                 "input",
                                 "keygen",
                                 "li",
                                 "link",
                                 "listing",
                                 "main",
                                 "marquee",
                                 "menu",
                                 "meta",
                                 "nav",
                                 "noembed",
                                 "noframes",
                                 "noscript",
                                 "object",
                                 "ol",
                                 "p",
                                 "param",
                                 "plaintext",
                                 "pre",
                                 "script",
                                 "search",
                                 "section",
                                 "select",
                                 "source",
                                 "style",
                                 "summary",
                                 "table",
                                 "tbody",
                                 "td",
                                 "template",
                                 "textarea",
                                 "tfoot",
                                 "th",
                                 "thead",
                                 "title",
                                 "tr",
                                 "track",
                                 "ul",
                                 "wbr",
                                 "xmp",
                                 "mi",
                                 "mo",
                                 "mn",
                                 "ms",
                                 "mtext",
                                 "annotation-xml",
                                 "foreignobject",
                                 "desc"};

// Used only at the nesting limit. These elements are popped at once or take just text, so they add
// little depth; "image" is listed because it is turned into "img".
constexpr TNames LeafOrRawNames = {"area",  "base",   "basefont", "bgsound", "br",       "col",      "embed",
                                   "hr",    "img",    "image",    "input",   "keygen",   "link",     "meta",
                                   "param", "source", "track",    "wbr",     "style",    "script",   "textarea",
                                   "title", "xmp",    "iframe",   "noembed", "noframes", "plaintext"};

// Start tags that end SVG or MathML content and go back to the HTML rules. "font" is missing here
// because it does so only with certain attributes, which ProcessForeignContent tests.
constexpr TNames BreakoutNames = {
    "b",     "big",   "blockquote", "body",   "br",   "center", "code",  "dd", "div",  "dl",   "dt",
    "em",    "embed", "h1",         "h2",     "h3",   "h4",     "h5",    "h6", "head", "hr",   "i",
    "img",   "li",    "listing",    "menu",   "meta", "nobr",   "ol",    "p",  "pre",  "ruby", "s",
    "small", "span",  "strong",     "strike", "sub",  "sup",    "table", "tt", "u",    "ul",   "var"};

// When foster parenting is on and one of these is the current node, new content goes in front of
// the table instead of into it.
constexpr TNames TableLikeNames = {"table", "tbody", "tfoot", "thead", "tr"};

struct TAttrFix {
  std::string_view From; // a view: the comparison sees the length first
  std::string_view To;
};

// The tokenizer lowers attribute names, and this restores the mixed case that SVG uses. Each From
// must start with a letter from a to z and be at most kSvgFixLengthMax bytes long, because
// SvgFixFirstLetters is indexed by both.
constexpr TAttrFix SvgAttributeFixes[] = {
    {"attributename", "attributeName"},
    {"attributetype", "attributeType"},
    {"basefrequency", "baseFrequency"},
    {"baseprofile", "baseProfile"},
    {"calcmode", "calcMode"},
    {"clippathunits", "clipPathUnits"},
    {"diffuseconstant", "diffuseConstant"},
    {"edgemode", "edgeMode"},
    {"filterunits", "filterUnits"},
    {"glyphref", "glyphRef"},
    {"gradienttransform", "gradientTransform"},
    {"gradientunits", "gradientUnits"},
    {"kernelmatrix", "kernelMatrix"},
    {"kernelunitlength", "kernelUnitLength"},
    {"keypoints", "keyPoints"},
    {"keysplines", "keySplines"},
    {"keytimes", "keyTimes"},
    {"lengthadjust", "lengthAdjust"},
    {"limitingconeangle", "limitingConeAngle"},
    {"markerheight", "markerHeight"},
    {"markerunits", "markerUnits"},
    {"markerwidth", "markerWidth"},
    {"maskcontentunits", "maskContentUnits"},
    {"maskunits", "maskUnits"},
    {"numoctaves", "numOctaves"},
    {"pathlength", "pathLength"},
    {"patterncontentunits", "patternContentUnits"},
    {"patterntransform", "patternTransform"},
    {"patternunits", "patternUnits"},
    {"pointsatx", "pointsAtX"},
    {"pointsaty", "pointsAtY"},
    {"pointsatz", "pointsAtZ"},
    {"preservealpha", "preserveAlpha"},
    {"preserveaspectratio", "preserveAspectRatio"},
    {"primitiveunits", "primitiveUnits"},
    {"refx", "refX"},
    {"refy", "refY"},
    {"repeatcount", "repeatCount"},
    {"repeatdur", "repeatDur"},
    {"requiredextensions", "requiredExtensions"},
    {"requiredfeatures", "requiredFeatures"},
    {"specularconstant", "specularConstant"},
    {"specularexponent", "specularExponent"},
    {"spreadmethod", "spreadMethod"},
    {"startoffset", "startOffset"},
    {"stddeviation", "stdDeviation"},
    {"stitchtiles", "stitchTiles"},
    {"surfacescale", "surfaceScale"},
    {"systemlanguage", "systemLanguage"},
    {"tablevalues", "tableValues"},
    {"targetx", "targetX"},
    {"targety", "targetY"},
    {"textlength", "textLength"},
    {"viewbox", "viewBox"},
};
static_assert(sizeof(SvgAttributeFixes) / sizeof(SvgAttributeFixes[0]) == 54);

bool HasAttr(const TVantrelToken& t, std::string_view name)
{
  for (const auto& a : t.Attributes)
    if (a.Name == name)
      return true;
  return false;
}

// A missing attribute and an empty one both give an empty string; use HasAttr where the difference
// matters.
std::string GetAttr(const TVantrelToken& t, std::string_view name)
{
  for (const auto& a : t.Attributes)
    if (a.Name == name)
      return a.Value;
  return std::string();
}

// These five characters are the white space of HTML; a vertical tab or a no-break space counts as
// text.
bool IsWhitespaceCp(int32_t c)
{
  return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ';
}

// True for an empty string.
bool AllWhitespace(const std::string& s)
{
  for (char c : s)
    if (!(c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'))
      return false;
  return true;
}

} // namespace

// The stack of open elements, with a count of the open HTML elements by
// name, so that a scope test for a name that is not open answers at once.
class TOpenElements {
public:
  using TIter = std::vector<TNode*>::const_iterator;
  bool empty() const { return Items.empty(); }
  size_t size() const { return Items.size(); }
  // Index 0 is the outermost element, normally html, and the back is the current node. As with a
  // vector, back, front and pop_back need a stack that is not empty.
  TNode* back() const { return Items.back(); }
  TNode* front() const { return Items.front(); }
  TNode* operator[](size_t i) const { return Items[i]; }
  TIter begin() const { return Items.begin(); }
  TIter end() const { return Items.end(); }
  // Every change of Items goes together with a call to Count. A change that left it out would make
  // HasHtml wrong, and the scope tests trust its "no" without walking the stack.
  void push_back(TNode* n)
  {
    Items.push_back(n);
    Count(n, 1);
  }
  void pop_back()
  {
    Count(Items.back(), -1);
    Items.pop_back();
  }
  void erase(TIter at)
  {
    // The count is taken back first, while the iterator still points at the element that leaves.
    Count(*at, -1);
    Items.erase(at);
  }
  void insert(TIter at, TNode* n)
  {
    Count(n, 1);
    Items.insert(at, n);
  }
  // Swaps an element for another in the same place, as the adoption agency does with a clone, so
  // the indexes of the others stay valid.
  void replace(size_t i, TNode* n)
  {
    Count(Items[i], -1);
    Items[i] = n;
    Count(n, 1);
  }
  // Only shrinks; a size at or above the present one changes nothing. Popping one at a time keeps
  // the counts right.
  void resize(size_t n)
  {
    while (Items.size() > n)
      pop_back();
  }
  void clear() { resize(0); }
  // True when an HTML element of that name is open.
  bool HasHtml(TName name) const { return name.Tag ? TagCounts[name.Tag] > 0 : Find(name.Text) < Counts.size(); }

private:
  // Adds delta to the count of the node's name; foreign elements are not counted. A node must keep
  // its name and namespace while it is on the stack, or leaving would lower another count than
  // entering raised.
  void Count(const TNode* n, int delta)
  {
    if (n->Kind != nkElement || n->Namespace != nsHtml)
      return;
    const TName name = NameOf(n);
    if (name.Tag) {
      TagCounts[name.Tag] += delta;
      return;
    }
    const size_t i = Find(name.Text);
    // A name not listed yet gets an entry when it enters the stack. Taking back a name that is not
    // listed does nothing.
    if (i == Counts.size()) {
      if (delta > 0)
        Counts.push_back({n->Name, delta});
      return;
    }
    Counts[i].second += delta;
    if (Counts[i].second <= 0) {
      // Only names now open stay listed, so the list is never longer than the stack.
      Counts[i] = std::move(Counts.back());
      Counts.pop_back();
    }
  }
  size_t Find(std::string_view name) const
  {
    for (size_t i = 0; i < Counts.size(); ++i)
      if (Counts[i].first == name)
        return i;
    return Counts.size();
  }
  std::vector<TNode*> Items;
  int32_t TagCounts[256] = {};                     // open HTML elements by tag id
  std::vector<std::pair<std::string, int>> Counts; // the other open HTML element names, each with its count
};

// Serves one parse: Run or RunFragment moves the document out at the end, so a second call has no
// tree to work on.
class TVantrelTreeBuilder {
public:
  // The tokenizer borrows the text instead of copying it, so html must stay alive and unchanged
  // until the run is over.
  explicit TVantrelTreeBuilder(const std::string& html)
      : Tokenizer(html, TVantrelTokenizer::TBorrow{}), Document(std::make_unique<TNode>(nkDocument))
  {
  }

  std::unique_ptr<TNode> Run();
  std::unique_ptr<TNode> RunFragment(const std::string& contextTag);

  // Counts how often a limit or a simplified rule took effect. The callers copy it out after the
  // run.
  TVantrelParseLimits Limits;

private:
  // Main loop and dispatch
  void MainLoop();
  bool NestingLimitIgnores(); // at or above the nesting limit
  void Dispatch();
  void ProcessInMode(TVantrelInsertionMode mode);
  void ProcessForeignContent();
  // The tokenizer accepts CDATA sections only inside foreign content, so this must follow a change
  // of the stack before the next token is read. MainLoop calls it after each dispatch.
  void UpdateCdataAllowed()
  {
    TNode* n = AdjustedCurrent();
    Tokenizer.SetCdataAllowed(n && n->Namespace != nsHtml);
  }

  // Stack and scopes
  TNode* Current() const { return Open.empty() ? nullptr : Open.back(); }
  // In a fragment with just the root html element open, the context element stands in for the
  // current node. Insertions still go to the real current node.
  TNode* AdjustedCurrent() const { return (Context && Open.size() == 1) ? Context.get() : Current(); }
  bool CurrentIs(TName name) const { return Current() && IsHtmlEl(Current(), name); }
  bool CurrentIsIn(TNames names) const
  {
    TNode* c = Current();
    return c && c->Kind == nkElement && c->Namespace == nsHtml && In(NameOf(c), names);
  }
  // Text still pending belongs to the element being popped.
  void Pop()
  {
    FlushText();
    Open.pop_back();
  }
  // Keeps the lowest size elements. One flush is enough, since the pending text belongs to the
  // innermost element, which is current before the first pop.
  void PopTo(size_t size)
  {
    FlushText();
    Open.resize(size);
  }
  void PopUntilPopped(TName name);
  void PopUntilPoppedAny(TNames names);
  void PopUntilCurrentIn(TNames names);
  bool InStack(TName name) const;
  bool OnStack(const TNode* n) const;
  void RemoveFromStack(const TNode* n);
  bool HasInScope(TName name, int scope) const;
  bool HasAnyInScope(TNames names, int scope) const;
  bool HasInSelectScope(TName name) const;
  void GenerateImpliedEndTags(TName except = TName());
  void GenerateImpliedEndTagsThoroughly();
  void CloseP();
  void CloseCell();
  // These three stop with the named element as the current node and do not pop it. "template" and
  // "html" are in each list so that the popping stays inside the template and leaves the root.
  void ClearStackBackToTable() { PopUntilCurrentIn({"table", "template", "html"}); }
  void ClearStackBackToTableBody() { PopUntilCurrentIn({"tbody", "tfoot", "thead", "template", "html"}); }
  void ClearStackBackToTableRow() { PopUntilCurrentIn({"tr", "template", "html"}); }
  void ResetInsertionMode();
  bool IsSpecial(const TNode* n) const { return n->Kind == nkElement && In(NameOf(n), SpecialNames); }
  // The special test by name, counting the cases where the namespace-aware
  // test of the HTML Standard would have answered no.
  bool IsSpecialCounted(const TNode* n);

  // Insertion
  TNode* InsertElement(TVantrelToken& tok, TVantrelNamespace ns);
  TNode* InsertNamedElement(TName name);
  TNode* InsertAtAppropriatePlace(std::unique_ptr<TNode> node);
  void FosterLocation(TNode*& parent, TNode*& before) const;
  void InsertComment(const std::string& text, TNode* parent = nullptr);
  // Only collects. Runs that follow one another become one text node when FlushText places them.
  void AppendText(const std::string& text) { PendingText += text; }
  void FlushText()
  {
    if (!PendingText.empty())
      InsertPendingText();
  }
  void InsertPendingText();
  void RawTextElement(TVantrelTokenizerState state);
  // The tokens that the head-like and frameset modes treat alike: white
  // space is inserted, a comment too, a DOCTYPE is ignored and an html start
  // tag goes through the in-body rules. Whether the token was one of them.
  bool TakeSharedHeadToken();

  // Active formatting elements
  void PushFormattingElement(TNode* el);
  void PushMarker();
  void ClearFormattingToMarker();
  void ReconstructFormattingElements();
  bool RunAdoptionAgency(TName subject);
  void Reparent(TNode* child, TNode* parent);
  long FormattingIndex(const TNode* n) const;
  TNode* FormattingAfterMarker(TName name) const;

  // Foreign content
  static bool IsMathMlTextIntegrationPoint(const TNode* n);
  static bool IsHtmlIntegrationPoint(const TNode* n);
  static void AdjustSvgAttributes(TVantrelToken& tok);
  static void AdjustMathMlAttributes(TVantrelToken& tok);
  void InsertForeignRoot(TVantrelNamespace ns);

  // Modes
  void ModeInitial();
  void ModeBeforeHtml();
  void ModeBeforeHead();
  void ModeInHead();
  void ModeInHeadNoscript();
  void ModeAfterHead();
  void ModeInBody();
  void InBodyStartTag();
  void InBodyEndTag();
  void InBodyAnyOtherEndTag(TName name);
  void ModeText();
  void ModeInTable();
  void ModeInTableText();
  void ModeInCaption();
  void ModeInColumnGroup();
  void ModeInTableBody();
  void ModeInRow();
  void ModeInCell();
  void ModeInSelect();
  void ModeInSelectInTable();
  void ModeInTemplate();
  void ModeAfterBody();
  void ModeInFrameset();
  void ModeAfterFrameset();
  void ModeAfterAfterBody();
  void ModeAfterAfterFrameset();

  // The current token's name, with the id that MainLoop found for it.
  TName TokName() const { return TName(Tok.Name, TokTag); }
  bool IsStart(TNames names) const { return Tok.Kind == tkStartTag && In(TokName(), names); }
  bool IsEnd(TNames names) const { return Tok.Kind == tkEndTag && In(TokName(), names); }
  bool IsStart(TName n) const { return Tok.Kind == tkStartTag && TokName() == n; }
  bool IsEnd(TName n) const { return Tok.Kind == tkEndTag && TokName() == n; }
  // Looks at the first code point alone; the callers then treat the whole of Tok.Data alike.
  bool IsWhitespaceChar() const { return Tok.Kind == tkCharacter && IsWhitespaceCp(Tok.CodePoint); }
  // The caller should return right after this. MainLoop then dispatches the same token in the new
  // mode without reading another, so the token's contents must still be intact.
  void SwitchAndReprocess(TVantrelInsertionMode m)
  {
    Mode = m;
    Reprocess = true;
  }

  TVantrelTokenizer Tokenizer;
  std::unique_ptr<TNode> Document;
  TVantrelInsertionMode Mode = imInitial;
  // The mode to go back to from imText and imInTableText. One field serves both because table text
  // is left before the token that ends it can start raw text.
  TVantrelInsertionMode ReturnMode = imInitial;
  TOpenElements Open;
  // Oldest first, with Marker() entries between groups. An entry may have left the stack already
  // and waits to be reconstructed. The pointers do not own, so a subtree must not be destroyed
  // while its elements are still listed.
  std::vector<TNode*> Formatting;
  // The insertion modes of the open templates, innermost last. ResetInsertionMode takes the last
  // one when it meets a template.
  std::vector<TVantrelInsertionMode> TemplateModes;
  // Null until a head element exists, which is how ResetInsertionMode tells "before head" from
  // "after head".
  TNode* Head = nullptr;
  // The open form outside templates; while it is set, further form start tags are ignored. Its end
  // tag sets it back to null.
  TNode* Form = nullptr;
  // The element a fragment is parsed for. It is set in fragment runs only and is neither in the
  // tree nor on the stack.
  std::unique_ptr<TNode> Context;
  bool Reprocess = false;
  // True while a frameset start tag may still replace the body. Visible text and many start tags
  // set it to false, and nothing sets it back.
  bool FramesetOk = true;
  // Set by pre, listing and textarea start tags: a line feed right after the tag is dropped.
  bool SkipLf = false;
  bool FosterParenting = false;
  // Names of the start tags dropped at the nesting limit, in source order, so that their end tags
  // can be dropped too instead of closing something else.
  std::vector<std::string> IgnoredNames;
  std::string PendingTableText;
  bool PendingTableNonSpace = false;
  std::string PendingText;
  TVantrelToken Tok;
  TTagId TokTag = 0;                          // the id of Tok.Name
  std::vector<std::unique_ptr<TNode>> Parked; // clones of the adoption agency not yet in the tree
};

// Button and list item scope add boundaries to the default scope, while table scope has a shorter
// list of its own; see IsScopeBoundary.
enum { scDefault = 0, scButton = 1, scListItem = 2, scTable = 3 };

// ---- main loop ------------------------------------------------------------

std::unique_ptr<TNode> TVantrelTreeBuilder::Run()
{
  MainLoop();
  return std::move(Document);
}

// Parses html as the content of an element named contextTag, in any case of letters. The nodes
// come back below an html element inside the document.
std::unique_ptr<TNode> TVantrelTreeBuilder::RunFragment(const std::string& contextTag)
{
  std::string lowered = contextTag;
  LowerAsciiInPlace(lowered);
  Context = std::make_unique<TNode>(nkElement);
  TVantrelParserAccess::SetName(Context.get(), lowered);
  const TName name = NameOf(Context.get());
  // Text-like contexts need the tokenizer in their content state before the first token is read,
  // or markup inside them would be taken for tags.
  if (name == "title" || name == "textarea")
    Tokenizer.SetState(tsRcdata);
  else if (In(name, {"style", "xmp", "iframe", "noembed", "noframes"}))
    Tokenizer.SetState(tsRawtext);
  else if (name == "script")
    Tokenizer.SetState(tsScriptData);
  else if (name == "plaintext")
    Tokenizer.SetState(tsPlaintext);
  auto html = std::make_unique<TNode>(nkElement);
  TVantrelParserAccess::SetName(html.get(), "html", TName("html").Tag);
  Open.push_back(Document->AppendChild(std::move(html)));
  // Must come before ResetInsertionMode, which reads the last template mode. That call then picks
  // the mode from the context: "tr" gives imInRow, while "td" falls through to imInBody because a
  // cell context is not an open cell.
  if (name == "template")
    TemplateModes.push_back(imInTemplate);
  ResetInsertionMode();
  UpdateCdataAllowed();
  MainLoop();
  Context.reset();
  return std::move(Document);
}

void TVantrelTreeBuilder::MainLoop()
{
  int eofCount = 0;
  for (;;) {
    // A token that is processed again skips reading, the nesting check and the line feed rule, so
    // those happen once per token.
    if (!Reprocess) {
      Tokenizer.NextToken(Tok);
      TokTag = 0;
      if (Tok.Kind == tkStartTag || Tok.Kind == tkEndTag) {
        TokTag = LookupTag(Tok.Name);
        if (Open.size() < kNestingLimit) {
          if (!IgnoredNames.empty())
            IgnoredNames.clear(); // below the limit nothing is ignored any more
        } else if (NestingLimitIgnores()) {
          continue;
        }
      }
      if (SkipLf) {
        SkipLf = false;
        if (Tok.Kind == tkCharacter && Tok.CodePoint == '\n') {
          // Only the first line feed goes; the rest of a white-space run stays.
          if (Tok.Data.size() <= 1)
            continue;
          // The code point has to follow the text, since the handlers test it for white space. A
          // line feed and two spaces become two spaces with code point 32.
          Tok.Data.erase(Tok.Data.begin());
          Tok.CodePoint = static_cast<uint8_t>(Tok.Data[0]);
        }
      }
    }
    Reprocess = false;
    Dispatch();
    UpdateCdataAllowed();
    // The loop ends when the end-of-file token was handled without a request to see it again. Open
    // templates ask for it again until they are closed.
    if (Tok.Kind == tkEndOfFile) {
      ++eofCount;
      if (!Reprocess)
        break;
      if (eofCount >= kEofDispatchMax) {
        ++Limits.EofLimit;
        break;
      }
    }
  }
  Reprocess = false;
  // The last text needs the current element, so it is placed before the stack is emptied. After
  // that no pointer into the document is left on the stack when it is handed out.
  FlushText();
  Open.clear();
}

// Decides, once kNestingLimit elements are open, whether a start or end tag is dropped. With 514
// open, a div is dropped and remembered while a br still goes through.
bool TVantrelTreeBuilder::NestingLimitIgnores()
{
  if (Tok.Kind == tkStartTag) {
    if (Open.size() < kNestingLimitLeaf && In(TokName(), LeafOrRawNames))
      return false;
    // Beyond this many names nothing more is remembered, and the end tag of such an element is
    // then processed normally.
    if (IgnoredNames.size() < kIgnoredNamesMax)
      IgnoredNames.push_back(Tok.Name);
    ++Limits.NestingIgnored;
    return true;
  }
  for (size_t i = IgnoredNames.size(); i-- > 0;)
    if (IgnoredNames[i] == Tok.Name) {
      // Forgets the matching name and those after it, since they were ignored inside it. With div,
      // span and b remembered, the end tag of span leaves div.
      IgnoredNames.resize(i);
      return true;
    }
  return false;
}

void TVantrelTreeBuilder::Dispatch()
{
  // Character tokens extend the pending text and InsertComment flushes it itself. Any other token
  // may change the stack, so the text is placed before the handler runs.
  if (Tok.Kind != tkCharacter && Tok.Kind != tkComment)
    FlushText();
  TNode* acn = AdjustedCurrent();
  // True when the token follows the HTML rules: no foreign node is current, the input is over, or
  // the node is an integration point that lets this token in. Inside an SVG desc, for example, a p
  // start tag goes to the insertion mode, but a p end tag goes to the foreign content rules.
  const bool toMode =
      !acn || acn->Namespace == nsHtml || Tok.Kind == tkEndOfFile ||
      (IsMathMlTextIntegrationPoint(acn) &&
       (Tok.Kind == tkCharacter || (Tok.Kind == tkStartTag && TokName() != "mglyph" && TokName() != "malignmark"))) ||
      (acn->Namespace == nsMathMl && NameOf(acn) == "annotation-xml" && IsStart("svg")) ||
      (IsHtmlIntegrationPoint(acn) && (Tok.Kind == tkStartTag || Tok.Kind == tkCharacter));
  if (toMode)
    ProcessInMode(Mode);
  else
    ProcessForeignContent();
}

// Runs the rules of a mode without entering it: Mode stays as it is, so one mode can borrow the
// rules of another. A script start tag in the body, for instance, runs the in-head rules and
// RawTextElement still saves imInBody as the mode to return to.
void TVantrelTreeBuilder::ProcessInMode(TVantrelInsertionMode mode)
{
  switch (mode) {
  case imInitial:
    ModeInitial();
    break;
  case imBeforeHtml:
    ModeBeforeHtml();
    break;
  case imBeforeHead:
    ModeBeforeHead();
    break;
  case imInHead:
    ModeInHead();
    break;
  case imInHeadNoscript:
    ModeInHeadNoscript();
    break;
  case imAfterHead:
    ModeAfterHead();
    break;
  case imInBody:
    ModeInBody();
    break;
  case imText:
    ModeText();
    break;
  case imInTable:
    ModeInTable();
    break;
  case imInTableText:
    ModeInTableText();
    break;
  case imInCaption:
    ModeInCaption();
    break;
  case imInColumnGroup:
    ModeInColumnGroup();
    break;
  case imInTableBody:
    ModeInTableBody();
    break;
  case imInRow:
    ModeInRow();
    break;
  case imInCell:
    ModeInCell();
    break;
  case imInSelect:
    ModeInSelect();
    break;
  case imInSelectInTable:
    ModeInSelectInTable();
    break;
  case imInTemplate:
    ModeInTemplate();
    break;
  case imAfterBody:
    ModeAfterBody();
    break;
  case imInFrameset:
    ModeInFrameset();
    break;
  case imAfterFrameset:
    ModeAfterFrameset();
    break;
  case imAfterAfterBody:
    ModeAfterAfterBody();
    break;
  case imAfterAfterFrameset:
    ModeAfterAfterFrameset();
    break;
  }
}

// ---- stack and scopes -----------------------------------------------------

void TVantrelTreeBuilder::PopUntilPopped(TName name)
{
  while (!Open.empty()) {
    const bool hit = IsHtmlEl(Open.back(), name);
    Pop();
    if (hit)
      return;
  }
}

// Like PopUntilPopped for a set of names; it lets the end tag of h2 close an open h1.
void TVantrelTreeBuilder::PopUntilPoppedAny(TNames names)
{
  while (!Open.empty()) {
    TNode* n = Open.back();
    const bool hit = n->Namespace == nsHtml && In(NameOf(n), names);
    Pop();
    if (hit)
      return;
  }
}

void TVantrelTreeBuilder::PopUntilCurrentIn(TNames names)
{
  while (!Open.empty() && !CurrentIsIn(names))
    Pop();
}

bool TVantrelTreeBuilder::InStack(TName name) const
{
  return Open.HasHtml(name);
}

// Compares pointers, not names, because a clone has the same name as its original.
bool TVantrelTreeBuilder::OnStack(const TNode* n) const
{
  for (size_t i = Open.size(); i-- > 0;)
    if (Open[i] == n)
      return true;
  return false;
}

void TVantrelTreeBuilder::RemoveFromStack(const TNode* n)
{
  for (size_t i = Open.size(); i-- > 0;)
    if (Open[i] == n) {
      // Text still pending may belong to this element, so it is placed first. The node itself
      // stays in the tree.
      FlushText();
      Open.erase(Open.begin() + static_cast<std::ptrdiff_t>(i));
      return;
    }
}

namespace {
// Tells whether a scope search stops at this node. The three name sets do not overlap, so the name
// alone decides which namespace is required: an SVG title is a boundary and an HTML title is not.
bool IsScopeBoundary(const TNode* n, int scope)
{
  const TName name = NameOf(n);
  if (scope == scTable)
    return n->Namespace == nsHtml && In(name, {"html", "table", "template"});
  constexpr TTagSet mathml = {"mi", "mo", "mn", "ms", "mtext", "annotation-xml"};
  constexpr TTagSet svg = {"foreignobject", "desc", "title"};
  constexpr TTagSet html = {"applet", "caption", "html", "table", "td", "th", "marquee", "object", "template"};
  if (In(name, mathml))
    return n->Namespace == nsMathMl;
  if (In(name, svg))
    return n->Namespace == nsSvg;
  if (n->Namespace != nsHtml)
    return false;
  if (In(name, html))
    return true;
  if (scope == scButton && name == "button")
    return true;
  if (scope == scListItem && (name == "ol" || name == "ul"))
    return true;
  return false;
}
} // namespace

// Looks for an open HTML element of that name with no boundary above it. The count answers at once
// when no such element is open.
bool TVantrelTreeBuilder::HasInScope(TName name, int scope) const
{
  if (!Open.HasHtml(name))
    return false;
  for (size_t i = Open.size(); i-- > 0;) {
    const TNode* n = Open[i];
    // The name is tested before the boundary, because the name may be a boundary itself: with
    // html, body, table and tbody open, "table" is found in table scope.
    if (IsHtmlEl(n, name))
      return true;
    if (IsScopeBoundary(n, scope))
      return false;
  }
  return false;
}

bool TVantrelTreeBuilder::HasAnyInScope(TNames names, int scope) const
{
  if (!names.Any([this](TTagId id) { return Open.HasHtml(TName(TagNames[id], id)); }))
    return false;
  for (size_t i = Open.size(); i-- > 0;) {
    const TNode* n = Open[i];
    if (n->Namespace == nsHtml && In(NameOf(n), names))
      return true;
    if (IsScopeBoundary(n, scope))
      return false;
  }
  return false;
}

// Select scope works the other way round: everything except optgroup and option is a boundary.
bool TVantrelTreeBuilder::HasInSelectScope(TName name) const
{
  if (!Open.HasHtml(name))
    return false;
  for (size_t i = Open.size(); i-- > 0;) {
    const TNode* n = Open[i];
    if (IsHtmlEl(n, name))
      return true;
    if (n->Namespace != nsHtml || !(NameOf(n) == "optgroup" || NameOf(n) == "option"))
      return false;
  }
  return false;
}

// Pops elements whose end tag may be left out, until another element or the excepted name is
// current. With ul, li and p open and "li" excepted, p is popped and li stays for the caller to
// close.
void TVantrelTreeBuilder::GenerateImpliedEndTags(TName except)
{
  while (!Open.empty()) {
    const TName n = NameOf(Open.back());
    if (n == except || !In(n, {"dd", "dt", "li", "optgroup", "option", "p", "rb", "rp", "rt", "rtc"}))
      return;
    Pop();
  }
}

void TVantrelTreeBuilder::GenerateImpliedEndTagsThoroughly()
{
  while (!Open.empty() &&
         In(NameOf(Open.back()), {"caption", "colgroup", "dd", "dt", "head", "li", "optgroup", "option", "p", "rb",
                                  "rp", "rt", "rtc", "tbody", "td", "tfoot", "th", "thead", "tr"}))
    Pop();
}

// Needs an open p, which the callers make sure of with a button scope test or by inserting one.
void TVantrelTreeBuilder::CloseP()
{
  GenerateImpliedEndTags("p");
  PopUntilPopped("p");
}

// Needs a td or th in table scope. Clearing the list removes the marker that ModeInRow pushed for
// the cell, and with it the formatting elements opened inside.
void TVantrelTreeBuilder::CloseCell()
{
  GenerateImpliedEndTags();
  if (HasInScope("td", scTable))
    PopUntilPopped("td");
  else
    PopUntilPopped("th");
  ClearFormattingToMarker();
  Mode = imInRow;
}

// Works out the mode again from the open elements after some were popped, walking from the current
// node down to the first one that decides. With html, body, table and tbody left, the result is
// imInTableBody.
void TVantrelTreeBuilder::ResetInsertionMode()
{
  for (size_t i = Open.size(); i-- > 0;) {
    const bool last = i == 0;
    // At the bottom of the stack a fragment's context element takes the place of the root html
    // element.
    const TNode* node = (last && Context) ? Context.get() : Open[i];
    if (node->Namespace != nsHtml) {
      if (last)
        break;
      continue;
    }
    const TName name = NameOf(node);
    if (name == "select") {
      // A select has its own mode inside a table, so the elements below it are searched for one. A
      // template ends the search, as a table outside it does not count.
      if (!last)
        for (size_t j = i; j-- > 0;) {
          const TNode* anc = Open[j];
          if (anc->Namespace != nsHtml)
            continue;
          if (NameOf(anc) == "template")
            break;
          if (NameOf(anc) == "table") {
            Mode = imInSelectInTable;
            return;
          }
        }
      Mode = imInSelect;
      return;
    }
    if ((name == "td" || name == "th") && !last) {
      Mode = imInCell;
      return;
    }
    if (name == "tr") {
      Mode = imInRow;
      return;
    }
    if (name == "tbody" || name == "thead" || name == "tfoot") {
      Mode = imInTableBody;
      return;
    }
    if (name == "caption") {
      Mode = imInCaption;
      return;
    }
    if (name == "colgroup") {
      Mode = imInColumnGroup;
      return;
    }
    if (name == "table") {
      Mode = imInTable;
      return;
    }
    if (name == "template") {
      Mode = TemplateModes.empty() ? imInTemplate : TemplateModes.back();
      return;
    }
    if (name == "head" && !last) {
      Mode = imInHead;
      return;
    }
    if (name == "body") {
      Mode = imInBody;
      return;
    }
    if (name == "frameset") {
      Mode = imInFrameset;
      return;
    }
    if (name == "html") {
      Mode = Head ? imAfterHead : imBeforeHead;
      return;
    }
    if (last)
      break;
  }
  Mode = imInBody;
}

// ---- insertion ------------------------------------------------------------

void TVantrelTreeBuilder::FosterLocation(TNode*& parent, TNode*& before) const
{
  long table = -1, tmpl = -1;
  for (size_t i = Open.size(); i-- > 0;) {
    const TNode* n = Open[i];
    if (table < 0 && IsHtmlEl(n, "table"))
      table = static_cast<long>(i);
    if (tmpl < 0 && IsHtmlEl(n, "template"))
      tmpl = static_cast<long>(i);
  }
  before = nullptr;
  // A template opened inside the innermost table, or without any table, takes the content itself;
  // before stays null, so there is no table to insert in front of.
  if (tmpl >= 0 && (table < 0 || tmpl > table)) {
    parent = Open[static_cast<size_t>(tmpl)];
    return;
  }
  if (table < 0) {
    parent = Open.front();
    return;
  }
  TNode* t = Open[static_cast<size_t>(table)];
  if (t->Parent) {
    parent = t->Parent;
    before = t;
    return;
  }
  // The table is not in the tree, so the element just below it on the stack becomes the parent.
  // This needs an element below the table, which the root html element provides.
  parent = Open[static_cast<size_t>(table) - 1];
}

TNode* TVantrelTreeBuilder::InsertAtAppropriatePlace(std::unique_ptr<TNode> node)
{
  TNode* cur = Current();
  if (!cur)
    return Document->AppendChild(std::move(node));
  if (FosterParenting && cur->Kind == nkElement && In(NameOf(cur), TableLikeNames)) {
    TNode *parent, *before;
    FosterLocation(parent, before);
    return parent->InsertBefore(std::move(node), before);
  }
  return cur->AppendChild(std::move(node));
}

// Places an element for the token in the tree and makes it the current node. Text is flushed first
// so that it ends up before the new element.
TNode* TVantrelTreeBuilder::InsertElement(TVantrelToken& tok, TVantrelNamespace ns)
{
  FlushText();
  auto el = std::make_unique<TNode>(nkElement);
  // The main token's id is already known. A token made by InsertNamedElement is another object,
  // and its name is looked up.
  TVantrelParserAccess::SetName(el.get(), tok.Name, &tok == &Tok ? TokTag : LookupTag(tok.Name));
  el->Namespace = ns;
  // The token's attributes go to the element: nothing reads them once it is inserted.
  el->Attributes = std::move(tok.Attributes);
  if (el->Attributes.capacity() > el->Attributes.size())
    el->Attributes.shrink_to_fit(); // the tree keeps no spare room
  TNode* raw = InsertAtAppropriatePlace(std::move(el));
  Open.push_back(raw);
  return raw;
}

// Inserts an element that the source left out, without attributes. It uses a token of its own, so
// the current one stays whole and can be processed again.
TNode* TVantrelTreeBuilder::InsertNamedElement(TName name)
{
  TVantrelToken t;
  t.Kind = tkStartTag;
  t.Name = std::string(name.Text);
  return InsertElement(t, nsHtml);
}

// Without a parent the comment goes into the current node, or into the document when nothing is
// open. Comments are not foster-parented.
void TVantrelTreeBuilder::InsertComment(const std::string& text, TNode* parent)
{
  FlushText();
  auto c = std::make_unique<TNode>(nkComment);
  c->Data = text;
  if (!parent)
    parent = Open.empty() ? Document.get() : Current();
  parent->AppendChild(std::move(c));
}

void TVantrelTreeBuilder::InsertPendingText()
{
  TNode* parent;
  TNode* before = nullptr;
  TNode* cur = Current();
  if (!cur)
    parent = Document.get();
  else if (FosterParenting && In(NameOf(cur), TableLikeNames))
    FosterLocation(parent, before);
  else
    parent = cur;
  // Text that would follow a text node is added to it, so a run broken by ignored tokens stays one
  // node. White space joined by other text makes the node ordinary text: a line feed followed by
  // "x" becomes one nkText node.
  if (!before && !parent->Children.empty()) {
    TNode* last = parent->Children.back().get();
    if (last->Kind == nkText || last->Kind == nkWhitespace) {
      last->Data += PendingText;
      if (last->Kind == nkWhitespace && !AllWhitespace(PendingText))
        last->Kind = nkText;
      PendingText.clear();
      return;
    }
  }
  auto t = std::make_unique<TNode>(AllWhitespace(PendingText) ? nkWhitespace : nkText);
  t->Data = std::move(PendingText);
  // A string that was moved from has no guaranteed content, and FlushText relies on it being
  // empty.
  PendingText.clear();
  parent->InsertBefore(std::move(t), before);
}

// The tokenizer has to switch before the next token is read. ReturnMode takes Mode, the mode the
// builder is in, even when another mode's rules are running.
void TVantrelTreeBuilder::RawTextElement(TVantrelTokenizerState state)
{
  InsertElement(Tok, nsHtml);
  Tokenizer.SetState(state);
  ReturnMode = Mode;
  Mode = imText;
}

// ---- active formatting elements ------------------------------------------

long TVantrelTreeBuilder::FormattingIndex(const TNode* n) const
{
  for (size_t i = Formatting.size(); i-- > 0;)
    if (Formatting[i] == n)
      return static_cast<long>(i);
  return -1;
}

// Finds the latest list entry of that name after the last marker, so elements outside a cell,
// caption, template or object are out of reach.
TNode* TVantrelTreeBuilder::FormattingAfterMarker(TName name) const
{
  for (size_t i = Formatting.size(); i-- > 0;) {
    TNode* e = Formatting[i];
    if (e == Marker())
      return nullptr;
    if (NameOf(e) == name)
      return e;
  }
  return nullptr;
}

namespace {
// Ignores the order of the attributes. The sizes are equal and names are unique within a list, so
// it is enough to find each attribute of one in the other.
bool SameAttributes(const TNode* a, const TNode* b)
{
  if (a->Attributes.size() != b->Attributes.size())
    return false;
  if (a->Attributes.size() > 16) {
    // Many attributes: compare through a map, so that the test stays linear.
    std::unordered_map<std::string_view, std::string_view> values;
    values.reserve(b->Attributes.size());
    for (const auto& y : b->Attributes)
      values.emplace(y.Name, y.Value);
    for (const auto& x : a->Attributes) {
      auto it = values.find(x.Name);
      if (it == values.end() || it->second != x.Value)
        return false;
    }
    return true;
  }
  for (const auto& x : a->Attributes) {
    bool found = false;
    for (const auto& y : b->Attributes)
      if (x.Name == y.Name) {
        found = x.Value == y.Value;
        break;
      }
    if (!found)
      return false;
  }
  return true;
}

// Adds to an element each attribute of the token whose name it lacks.
void MergeAttributes(TNode* el, const TVantrelHtmlAttributeList& attrs)
{
  std::unordered_set<std::string> have;
  have.reserve(el->Attributes.size() + attrs.size());
  for (const auto& a : el->Attributes)
    have.insert(a.Name);
  for (const auto& a : attrs)
    if (have.insert(a.Name).second)
      el->Attributes.push_back(a);
}
} // namespace

// Adds an element that was just inserted. Like the standard it keeps at most three equal entries
// after the last marker: a fourth b without attributes pushes out the first.
void TVantrelTreeBuilder::PushFormattingElement(TNode* el)
{
  int count = 0;
  long earliest = -1;
  for (size_t i = Formatting.size(); i-- > 0;) {
    TNode* e = Formatting[i];
    if (e == Marker())
      break;
    if (NameOf(e) == NameOf(el) && e->Namespace == el->Namespace && SameAttributes(e, el)) {
      ++count;
      // The walk goes from the newest entry to the oldest, so the last value stored is the
      // earliest match.
      earliest = static_cast<long>(i);
    }
  }
  if (count >= 3)
    Formatting.erase(Formatting.begin() + earliest);
  // The oldest entry goes, which can be a marker, and the drop is counted. The list thus stays
  // within kFormattingMax.
  if (Formatting.size() >= kFormattingMax) {
    Formatting.erase(Formatting.begin());
    ++Limits.FormattingCapDrops;
  }
  Formatting.push_back(el);
}

void TVantrelTreeBuilder::PushMarker()
{
  if (Formatting.size() >= kFormattingMax) {
    Formatting.erase(Formatting.begin());
    ++Limits.FormattingCapDrops;
  }
  Formatting.push_back(Marker());
}

// Removes the last marker and all entries after it, or the whole list when there is no marker.
void TVantrelTreeBuilder::ClearFormattingToMarker()
{
  while (!Formatting.empty()) {
    TNode* e = Formatting.back();
    Formatting.pop_back();
    if (e == Marker())
      return;
  }
}

// Opens again the formatting elements that were closed by something other than their own end tag.
// In "<p><b>x</p><p>y" the b left the stack with the first p, and a clone of it is put into the
// second before "y" is added. The stack must not be empty if there is something to open.
void TVantrelTreeBuilder::ReconstructFormattingElements()
{
  if (Formatting.empty())
    return;
  TNode* last = Formatting.back();
  if (last == Marker() || OnStack(last))
    return;
  // Goes back to the oldest entry that needs a clone, that is, the one after the last marker or
  // the last entry still open.
  size_t i = Formatting.size() - 1;
  while (i > 0 && Formatting[i - 1] != Marker() && !OnStack(Formatting[i - 1]))
    --i;
  for (; i < Formatting.size(); ++i) {
    if (Open.size() >= kReconstructLimit) {
      ++Limits.ReconstructLimit;
      return;
    }
    FlushText();
    if (FosterParenting && Current() && In(NameOf(Current()), TableLikeNames))
      ++Limits.AdoptionIntoTable; // the standard would foster-parent the clone
    TNode* clone = Current()->AppendChild(Formatting[i]->Clone());
    Open.push_back(clone);
    // The list now points to the clone, so a later end tag closes the clone and not the element
    // already closed. Each clone becomes current, so the next one is nested in it.
    Formatting[i] = clone;
  }
}

// Moves a node (in the tree, or a new clone not yet in it) to the end of parent.
void TVantrelTreeBuilder::Reparent(TNode* child, TNode* parent)
{
  std::unique_ptr<TNode> owned;
  // A node without a parent is owned by Parked, and taking it from there hands the ownership on to
  // the new parent.
  if (child->Parent) {
    owned = child->Parent->RemoveChild(child);
  } else {
    for (size_t i = Parked.size(); i-- > 0;)
      if (Parked[i].get() == child) {
        owned = std::move(Parked[i]);
        Parked.erase(Parked.begin() + static_cast<std::ptrdiff_t>(i));
        break;
      }
  }
  if (owned)
    parent->AppendChild(std::move(owned));
}

// Returns false when the end tag had no effect because no element of that
// name is in the list after its last marker.
bool TVantrelTreeBuilder::RunAdoptionAgency(TName subject)
{
  TNode* cur = Current();
  // The current element has this name but is not in the list, so there is nothing to rearrange and
  // popping it is enough.
  if (cur && NameOf(cur) == subject && FormattingIndex(cur) < 0) {
    Pop();
    return true;
  }
  // Each pass moves the formatting element past one block. For "<b>1<p>2</b>3" the first pass
  // leaves b with "1" and puts "2" into a new b inside p. The second pass finds no block within
  // that new b and closes it, so "3" goes directly into p.
  for (int outer = 0; outer < kAdoptionPasses; ++outer) {
    TNode* fe = FormattingAfterMarker(subject);
    if (!fe)
      return outer > 0;
    if (!OnStack(fe)) {
      // An entry that is no longer open has nothing to close, so only the list entry is removed.
      Formatting.erase(Formatting.begin() + FormattingIndex(fe));
      return true;
    }
    if (!HasInScope(subject, scDefault))
      return true;
    size_t feIndex = 0;
    for (size_t i = Open.size(); i-- > 0;)
      if (Open[i] == fe) {
        feIndex = i;
        break;
      }
    // The outermost special element inside the formatting element. Without one the end tag is well
    // nested, and everything up to the formatting element is simply popped.
    TNode* furthest = nullptr;
    for (size_t i = feIndex + 1; i < Open.size(); ++i)
      if (IsSpecialCounted(Open[i])) {
        furthest = Open[i];
        break;
      }
    if (!furthest) {
      while (!Open.empty()) {
        TNode* n = Open.back();
        Pop();
        if (n == fe)
          break;
      }
      Formatting.erase(Formatting.begin() + FormattingIndex(fe));
      return true;
    }
    TNode* common = Open[feIndex - 1];
    // The list position where the clone will go. It has to be corrected whenever an entry before
    // it is removed.
    long bookmark = FormattingIndex(fe);
    TNode* node = furthest;
    TNode* lastNode = furthest;
    size_t nodeIndex = 0;
    for (size_t i = Open.size(); i-- > 0;)
      if (Open[i] == furthest) {
        nodeIndex = i;
        break;
      }
    // Walks down the stack from the block to the formatting element. Elements between them are
    // cloned around the moved part if they are in the list, and otherwise dropped from the stack.
    for (int inner = 1;; ++inner) {
      // node becomes the element just below it on the stack
      --nodeIndex;
      node = Open[nodeIndex];
      if (node == fe)
        break;
      long fi = FormattingIndex(node);
      // From the fourth element on, list entries are given up, which bounds the clones made in one
      // pass.
      if (inner > 3 && fi >= 0) {
        Formatting.erase(Formatting.begin() + fi);
        if (fi < bookmark)
          --bookmark;
        fi = -1;
      }
      if (fi < 0) {
        // Erasing here shifts the elements above down by one. The next step lowers nodeIndex and
        // so reaches the element that was below this one.
        Open.erase(Open.begin() + static_cast<std::ptrdiff_t>(nodeIndex));
        continue;
      }
      // Replace node by a clone in the list and on the stack.
      auto owned = node->Clone();
      TNode* clone = owned.get();
      // The clone has no parent yet. Parked owns it until a later Reparent moves it into the tree.
      Parked.push_back(std::move(owned));
      Formatting[static_cast<size_t>(fi)] = clone;
      Open.replace(nodeIndex, clone);
      node = clone;
      // For the first clone the new entry must come right after it, which keeps the list in the
      // nesting order of the elements.
      if (lastNode == furthest)
        bookmark = fi + 1;
      Reparent(lastNode, node);
      lastNode = node;
    }
    // Last node goes to the common ancestor (no foster parenting here).
    if (In(NameOf(common), TableLikeNames))
      ++Limits.AdoptionIntoTable;
    Reparent(lastNode, common);
    auto newEl = fe->Clone();
    // The clone takes over the block's children and then becomes its only child, so the formatting
    // now lies inside the block.
    newEl->MoveChildren(*furthest);
    TNode* added = furthest->AppendChild(std::move(newEl));
    const long feAt = FormattingIndex(fe);
    Formatting.erase(Formatting.begin() + feAt);
    // Removing the old entry moves later ones down by one: with the old entry at 1 and the
    // bookmark at 3, the clone goes in at 2.
    if (feAt < bookmark)
      --bookmark;
    if (bookmark > static_cast<long>(Formatting.size()))
      bookmark = static_cast<long>(Formatting.size());
    Formatting.insert(Formatting.begin() + bookmark, added);
    RemoveFromStack(fe);
    bool placed = false;
    for (size_t i = Open.size(); i-- > 0;)
      if (Open[i] == furthest) {
        // The clone is a child of the block, so it goes directly above it on the stack.
        Open.insert(Open.begin() + static_cast<std::ptrdiff_t>(i) + 1, added);
        placed = true;
        break;
      }
    if (!placed)
      Open.push_back(added);
  }
  ++Limits.AdoptionPassLimit;
  return true;
}

// ---- foreign content ------------------------------------------------------

bool TVantrelTreeBuilder::IsMathMlTextIntegrationPoint(const TNode* n)
{
  return n->Kind == nkElement && n->Namespace == nsMathMl && In(NameOf(n), {"mi", "mo", "mn", "ms", "mtext"});
}

// Foreign elements whose content follows the HTML rules. For annotation-xml this depends on the
// encoding attribute, compared without regard to case.
bool TVantrelTreeBuilder::IsHtmlIntegrationPoint(const TNode* n)
{
  if (n->Kind != nkElement)
    return false;
  if (n->Namespace == nsSvg)
    return In(NameOf(n), {"foreignobject", "desc", "title"});
  if (n->Namespace == nsMathMl && NameOf(n) == "annotation-xml") {
    std::string enc = n->GetAttribute("encoding");
    LowerAsciiInPlace(enc);
    return enc == "text/html" || enc == "application/xhtml+xml";
  }
  return false;
}

namespace {
// For each name length, the first letters of the SVG names of that length
// that take a mixed-case form: most attributes need no look at the table.
constexpr size_t kSvgFixLengthMax = 19;
constexpr auto SvgFixFirstLetters = [] {
  std::array<uint32_t, kSvgFixLengthMax + 1> masks{};
  for (const auto& f : SvgAttributeFixes)
    masks[f.From.size()] |= uint32_t{1} << (f.From[0] - 'a');
  return masks;
}();
} // namespace

void TVantrelTreeBuilder::AdjustSvgAttributes(TVantrelToken& tok)
{
  for (auto& a : tok.Attributes) {
    const size_t len = a.Name.size();
    // A cheap test before the table is searched; the letter range also keeps the shift within 26
    // bits. For seven letters just t and v are marked, so "viewbox" is looked up and "opacity" is
    // skipped.
    if (len == 0 || len > kSvgFixLengthMax || a.Name[0] < 'a' || a.Name[0] > 'z' ||
        (SvgFixFirstLetters[len] & (uint32_t{1} << (a.Name[0] - 'a'))) == 0)
      continue;
    for (const auto& f : SvgAttributeFixes)
      if (a.Name == f.From) {
        a.Name = f.To;
        break;
      }
  }
}

void TVantrelTreeBuilder::AdjustMathMlAttributes(TVantrelToken& tok)
{
  for (auto& a : tok.Attributes)
    if (a.Name == "definitionurl")
      a.Name = "definitionURL";
}

void TVantrelTreeBuilder::InsertForeignRoot(TVantrelNamespace ns)
{
  // The steps must keep this order: open formatting elements go around the new root, and the
  // attribute names are fixed before InsertElement moves them out of the token.
  ReconstructFormattingElements();
  if (ns == nsMathMl)
    AdjustMathMlAttributes(Tok);
  else
    AdjustSvgAttributes(Tok);
  InsertElement(Tok, ns);
  if (Tok.SelfClosing)
    Pop();
  UpdateCdataAllowed();
}

void TVantrelTreeBuilder::ProcessForeignContent()
{
  switch (Tok.Kind) {
  case tkCharacter:
    if (Tok.CodePoint == 0) {
      // A NUL becomes U+FFFD here, written in UTF-8, whereas the HTML body rules drop it.
      PendingText += "\xEF\xBF\xBD";
    } else {
      AppendText(Tok.Data);
      if (!IsWhitespaceCp(Tok.CodePoint))
        FramesetOk = false;
    }
    return;
  case tkComment:
    InsertComment(Tok.Data);
    return;
  case tkDoctype:
  case tkEndOfFile:
    return;
  case tkStartTag: {
    const bool breakout =
        In(TokName(), BreakoutNames) ||
        (TokName() == "font" && (HasAttr(Tok, "color") || HasAttr(Tok, "face") || HasAttr(Tok, "size")));
    // An HTML tag inside foreign content closes that content. In "<svg><g><p>" both g and svg are
    // popped, and p is then processed again by the HTML rules.
    if (breakout) {
      while (Current()) {
        TNode* c = Current();
        if (IsMathMlTextIntegrationPoint(c) || IsHtmlIntegrationPoint(c) || c->Namespace == nsHtml)
          break;
        Pop();
      }
      Reprocess = true;
      return;
    }
    TNode* acn = AdjustedCurrent();
    // The new element takes the namespace of the surrounding one, and that decides which attribute
    // names are adjusted.
    const TVantrelNamespace ns = acn->Namespace;
    if (ns == nsMathMl)
      AdjustMathMlAttributes(Tok);
    else if (ns == nsSvg)
      AdjustSvgAttributes(Tok);
    InsertElement(Tok, ns);
    // In foreign content the slash of a self-closing tag counts, unlike in the HTML rules, which
    // do not look at the flag.
    if (Tok.SelfClosing)
      Pop();
    UpdateCdataAllowed();
    return;
  }
  case tkEndTag: {
    if (Open.empty())
      return;
    size_t i = Open.size() - 1;
    if (SameTextAscii(Open[i]->Name, Tok.Name)) {
      Pop();
      UpdateCdataAllowed();
      return;
    }
    while (i-- > 0) {
      TNode* n = Open[i];
      // An HTML element lies between here and any further match, so the end tag is left to the
      // current insertion mode.
      if (n->Namespace == nsHtml) {
        ProcessInMode(Mode);
        return;
      }
      if (SameTextAscii(n->Name, Tok.Name)) {
        // The matching element goes too, because PopTo keeps only the i elements below it. In
        // "<svg><g></svg>" this closes g and svg together.
        PopTo(i);
        UpdateCdataAllowed();
        return;
      }
    }
    return;
  }
  }
}

// ---- modes before the body ---------------------------------------------------

void TVantrelTreeBuilder::ModeInitial()
{
  if (IsWhitespaceChar())
    return;
  if (Tok.Kind == tkComment) {
    InsertComment(Tok.Data, Document.get());
    return;
  }
  if (Tok.Kind == tkDoctype) {
    // Must be settled before the body is built, since the table start tag reads it to decide
    // whether an open p is closed.
    Document->QuirksMode =
        DetermineQuirksMode(Tok.Name, Tok.PublicId, Tok.SystemId, Tok.ForceQuirks, !Tok.SystemId.empty());
    Mode = imBeforeHtml;
    return;
  }
  Document->QuirksMode = qmQuirks;
  SwitchAndReprocess(imBeforeHtml);
}

void TVantrelTreeBuilder::ModeBeforeHtml()
{
  if (Tok.Kind == tkDoctype || IsWhitespaceChar())
    return;
  if (Tok.Kind == tkComment) {
    InsertComment(Tok.Data, Document.get());
    return;
  }
  if (IsStart("html")) {
    auto el = std::make_unique<TNode>(nkElement);
    TVantrelParserAccess::SetName(el.get(), "html", TName("html").Tag);
    el->Attributes = Tok.Attributes;
    Open.push_back(Document->AppendChild(std::move(el)));
    Mode = imBeforeHead;
    return;
  }
  // The four end tags listed make an html element appear, as a start tag would; other end tags are
  // ignored. ModeBeforeHead does the same for the head.
  if (Tok.Kind == tkEndTag && !In(TokName(), {"head", "body", "html", "br"}))
    return;
  auto el = std::make_unique<TNode>(nkElement);
  TVantrelParserAccess::SetName(el.get(), "html", TName("html").Tag);
  Open.push_back(Document->AppendChild(std::move(el)));
  SwitchAndReprocess(imBeforeHead);
}

void TVantrelTreeBuilder::ModeBeforeHead()
{
  if (IsWhitespaceChar() || Tok.Kind == tkDoctype)
    return;
  if (Tok.Kind == tkComment) {
    InsertComment(Tok.Data);
    return;
  }
  if (IsStart("html")) {
    ProcessInMode(imInBody);
    return;
  }
  if (IsStart("head")) {
    Head = InsertElement(Tok, nsHtml);
    Mode = imInHead;
    return;
  }
  if (Tok.Kind == tkEndTag && !In(TokName(), {"head", "body", "html", "br"}))
    return;
  Head = InsertNamedElement("head");
  SwitchAndReprocess(imInHead);
}

bool TVantrelTreeBuilder::TakeSharedHeadToken()
{
  if (IsWhitespaceChar()) {
    AppendText(Tok.Data);
    return true;
  }
  if (Tok.Kind == tkComment) {
    InsertComment(Tok.Data);
    return true;
  }
  if (Tok.Kind == tkDoctype)
    return true;
  if (IsStart("html")) {
    ProcessInMode(imInBody);
    return true;
  }
  return false;
}

// Also run for other modes, which pass only tokens that have a branch of their own here.
void TVantrelTreeBuilder::ModeInHead()
{
  if (TakeSharedHeadToken())
    return;
  if (IsStart({"base", "basefont", "bgsound", "link", "meta"})) {
    InsertElement(Tok, nsHtml);
    Pop();
    return;
  }
  if (IsStart("title")) {
    RawTextElement(tsRcdata);
    return;
  }
  if (IsStart("noscript")) {
    InsertElement(Tok, nsHtml);
    Mode = imInHeadNoscript;
    return;
  }
  if (IsStart({"noframes", "style"})) {
    RawTextElement(tsRawtext);
    return;
  }
  if (IsStart("script")) {
    RawTextElement(tsScriptData);
    return;
  }
  if (IsEnd("head")) {
    Pop();
    Mode = imAfterHead;
    return;
  }
  if (IsStart("template")) {
    InsertElement(Tok, nsHtml);
    // The marker keeps formatting elements from outside out of the template. The end tag takes
    // back the marker and the TemplateModes entry made here.
    PushMarker();
    FramesetOk = false;
    Mode = imInTemplate;
    TemplateModes.push_back(imInTemplate);
    return;
  }
  if (IsEnd("template")) {
    if (!InStack("template"))
      return;
    GenerateImpliedEndTagsThoroughly();
    PopUntilPopped("template");
    ClearFormattingToMarker();
    if (!TemplateModes.empty())
      TemplateModes.pop_back();
    // Has to come after the template's mode is removed, or an outer template would get the mode of
    // the one just closed.
    ResetInsertionMode();
    return;
  }
  if (IsStart("head") || (Tok.Kind == tkEndTag && !In(TokName(), {"body", "html", "br"})))
    return;
  // Takes the current element for the head. Modes that borrow these rules must therefore not send
  // tokens that would get this far.
  Pop();
  SwitchAndReprocess(imAfterHead);
}

void TVantrelTreeBuilder::ModeInHeadNoscript()
{
  if (Tok.Kind == tkDoctype)
    return;
  if (IsEnd("noscript")) {
    Pop();
    Mode = imInHead;
    return;
  }
  if (IsWhitespaceChar() || Tok.Kind == tkComment ||
      IsStart({"basefont", "bgsound", "link", "meta", "noframes", "style"})) {
    ProcessInMode(imInHead);
    return;
  }
  if (IsStart({"head", "noscript"}) || (Tok.Kind == tkEndTag && TokName() != "br"))
    return;
  Pop();
  SwitchAndReprocess(imInHead);
}

void TVantrelTreeBuilder::ModeAfterHead()
{
  if (TakeSharedHeadToken())
    return;
  if (IsStart("body")) {
    InsertElement(Tok, nsHtml);
    FramesetOk = false;
    Mode = imInBody;
    return;
  }
  if (IsStart("frameset")) {
    InsertElement(Tok, nsHtml);
    Mode = imInFrameset;
    return;
  }
  if (IsStart({"base", "basefont", "bgsound", "link", "meta", "noframes", "script", "style", "template", "title"})) {
    // These elements belong in the head although it is closed, so it is opened again for the one
    // token. It is then removed by pointer and not popped, because a script or template inserted
    // above it stays open.
    if (Head)
      Open.push_back(Head);
    ProcessInMode(imInHead);
    if (Head)
      RemoveFromStack(Head);
    return;
  }
  if (IsEnd("template")) {
    ProcessInMode(imInHead);
    return;
  }
  if (IsStart("head") || (Tok.Kind == tkEndTag && !In(TokName(), {"body", "html", "br"})))
    return;
  // FramesetOk is left alone for a body the source did not write, so a later frameset may still
  // replace it.
  InsertNamedElement("body");
  SwitchAndReprocess(imInBody);
}

// Collects the content of a raw text element. An end tag needs no check of its name, as the
// tokenizer gives one in these states only when it matches the last start tag.
void TVantrelTreeBuilder::ModeText()
{
  if (Tok.Kind == tkCharacter) {
    AppendText(Tok.Data);
    return;
  }
  if (Tok.Kind == tkEndOfFile) {
    FlushText();
    Pop();
    Mode = ReturnMode;
    Reprocess = true;
    return;
  }
  if (Tok.Kind == tkEndTag) {
    FlushText();
    Pop();
    Mode = ReturnMode;
  }
}

// ---- in body ---------------------------------------------------------------

void TVantrelTreeBuilder::ModeInBody()
{
  switch (Tok.Kind) {
  case tkCharacter:
    if (Tok.CodePoint == 0)
      return;
    // Comes before the text is added, since it may open clones that the text has to go into.
    ReconstructFormattingElements();
    AppendText(Tok.Data);
    if (!IsWhitespaceCp(Tok.CodePoint))
      FramesetOk = false;
    return;
  case tkComment:
    InsertComment(Tok.Data);
    return;
  case tkDoctype:
    return;
  case tkEndOfFile:
    FlushText();
    if (!TemplateModes.empty())
      ++Limits.EofInTemplate; // parsing ends here all the same
    return;
  case tkStartTag:
    InBodyStartTag();
    return;
  case tkEndTag:
    InBodyEndTag();
    return;
  }
}

void TVantrelTreeBuilder::InBodyStartTag()
{
  const TName n = TokName();
  if (n == "html") {
    if (!Open.empty())
      MergeAttributes(Open.front(), Tok.Attributes);
    return;
  }
  if (In(n, {"base", "basefont", "bgsound", "link", "meta", "noframes", "script", "style", "template", "title"})) {
    ProcessInMode(imInHead);
    return;
  }
  if (n == "body") {
    // The second element is not the body in some fragments or after a frameset; the tag is then
    // ignored.
    if (Open.size() < 2 || !IsHtmlEl(Open[1], "body"))
      return;
    FramesetOk = false;
    MergeAttributes(Open[1], Tok.Attributes);
    return;
  }
  if (n == "frameset") {
    if (!FramesetOk || Open.size() < 2 || !IsHtmlEl(Open[1], "body"))
      return;
    TNode* body = Open[1];
    // Leaves just html open. The list and the form pointer are emptied before the body is removed,
    // because both may point into the subtree that is destroyed.
    PopTo(1);
    Formatting.clear();
    Form = nullptr;
    if (body->Parent)
      body->Parent->RemoveChild(body); // destroyed with its subtree
    InsertElement(Tok, nsHtml);
    Mode = imInFrameset;
    return;
  }
  if (In(n, {"address", "article",  "aside",      "blockquote", "center",  "details", "dialog", "dir",  "div",
             "dl",      "fieldset", "figcaption", "figure",     "footer",  "header",  "hgroup", "main", "menu",
             "nav",     "ol",       "p",          "search",     "section", "summary", "ul"})) {
    // These elements cannot stand inside a p, so an open one is closed. A button in between is a
    // boundary, and the p outside it stays open.
    if (HasInScope("p", scButton))
      CloseP();
    InsertElement(Tok, nsHtml);
    return;
  }
  if (In(n, {"h1", "h2", "h3", "h4", "h5", "h6"})) {
    if (HasInScope("p", scButton))
      CloseP();
    if (CurrentIsIn({"h1", "h2", "h3", "h4", "h5", "h6"}))
      Pop();
    InsertElement(Tok, nsHtml);
    return;
  }
  if (n == "pre" || n == "listing") {
    if (HasInScope("p", scButton))
      CloseP();
    InsertElement(Tok, nsHtml);
    SkipLf = true;
    FramesetOk = false;
    return;
  }
  if (n == "form") {
    const bool inTemplate = InStack("template");
    if (Form && !inTemplate)
      return;
    if (HasInScope("p", scButton))
      CloseP();
    TNode* el = InsertElement(Tok, nsHtml);
    if (!inTemplate)
      Form = el;
    return;
  }
  if (n == "li" || n == "dd" || n == "dt") {
    FramesetOk = false;
    // Closes an earlier item of the same list. In "<ul><li>a<li>b" the first li is found and
    // closed, while in a nested list the inner ul is special and stops the search before the outer
    // li.
    for (size_t i = Open.size(); i-- > 0;) {
      TNode* node = Open[i];
      const bool match = n == "li" ? IsHtmlEl(node, "li") : (IsHtmlEl(node, "dd") || IsHtmlEl(node, "dt"));
      if (match) {
        const TName name = NameOf(node); // the node stays in the tree
        GenerateImpliedEndTags(name);
        PopUntilPopped(name);
        break;
      }
      // The names are tested first so that address, div and p neither stop the search nor add to
      // the counter.
      if (!In(NameOf(node), {"address", "div", "p"}) && IsSpecialCounted(node))
        break;
    }
    if (HasInScope("p", scButton))
      CloseP();
    InsertElement(Tok, nsHtml);
    return;
  }
  if (n == "plaintext") {
    if (HasInScope("p", scButton))
      CloseP();
    InsertElement(Tok, nsHtml);
    Tokenizer.SetState(tsPlaintext);
    return;
  }
  if (n == "button") {
    if (HasInScope("button", scDefault)) {
      GenerateImpliedEndTags();
      PopUntilPopped("button");
    }
    ReconstructFormattingElements();
    InsertElement(Tok, nsHtml);
    FramesetOk = false;
    return;
  }
  if (n == "a") {
    // Links do not nest, so an open one is closed first. The agency may return without removing
    // it, for example when it is out of scope, and so it is taken off both lists here as well.
    if (TNode* a = FormattingAfterMarker("a")) {
      RunAdoptionAgency("a");
      const long fi = FormattingIndex(a);
      if (fi >= 0)
        Formatting.erase(Formatting.begin() + fi);
      RemoveFromStack(a);
    }
    ReconstructFormattingElements();
    PushFormattingElement(InsertElement(Tok, nsHtml));
    return;
  }
  if (In(n, {"b", "big", "code", "em", "font", "i", "s", "small", "strike", "strong", "tt", "u"})) {
    ReconstructFormattingElements();
    PushFormattingElement(InsertElement(Tok, nsHtml));
    return;
  }
  if (n == "nobr") {
    ReconstructFormattingElements();
    // A second nobr closes the first. The agency can close other elements on the way, so the
    // formatting elements are reconstructed once more.
    if (HasInScope("nobr", scDefault)) {
      RunAdoptionAgency("nobr");
      ReconstructFormattingElements();
    }
    PushFormattingElement(InsertElement(Tok, nsHtml));
    return;
  }
  if (n == "applet" || n == "marquee" || n == "object") {
    ReconstructFormattingElements();
    InsertElement(Tok, nsHtml);
    // Formatting elements opened outside are not reconstructed inside this one; its end tag clears
    // the list back to the marker.
    PushMarker();
    FramesetOk = false;
    return;
  }
  if (n == "table") {
    // In quirks mode a table may stay inside an open p.
    if (Document->QuirksMode != qmQuirks && HasInScope("p", scButton))
      CloseP();
    InsertElement(Tok, nsHtml);
    FramesetOk = false;
    Mode = imInTable;
    return;
  }
  if (In(n, {"area", "br", "embed", "img", "keygen", "wbr", "input"})) {
    ReconstructFormattingElements();
    const TNode* el = InsertElement(Tok, nsHtml);
    Pop();
    // The type is read from the element because InsertElement moved the attributes out of the
    // token. The element is popped but still in the tree. Only an input of type "hidden" leaves
    // FramesetOk as it was.
    if (n != "input" || !SameTextAscii(el->GetAttribute("type"), "hidden") || !el->HasAttribute("type"))
      FramesetOk = false;
    return;
  }
  if (In(n, {"param", "source", "track"})) {
    InsertElement(Tok, nsHtml);
    Pop();
    return;
  }
  if (n == "hr") {
    if (HasInScope("p", scButton))
      CloseP();
    InsertElement(Tok, nsHtml);
    Pop();
    FramesetOk = false;
    return;
  }
  if (n == "image") {
    // The name and its id are changed together before the token is processed again as "img".
    Tok.Name = "img";
    TokTag = TName("img").Tag;
    Reprocess = true;
    return;
  }
  if (n == "textarea") {
    InsertElement(Tok, nsHtml);
    SkipLf = true;
    Tokenizer.SetState(tsRcdata);
    ReturnMode = Mode;
    FramesetOk = false;
    Mode = imText;
    return;
  }
  if (n == "xmp") {
    if (HasInScope("p", scButton))
      CloseP();
    ReconstructFormattingElements();
    FramesetOk = false;
    RawTextElement(tsRawtext);
    return;
  }
  if (n == "iframe") {
    FramesetOk = false;
    RawTextElement(tsRawtext);
    return;
  }
  if (n == "noembed") {
    RawTextElement(tsRawtext);
    return;
  }
  if (n == "select") {
    ReconstructFormattingElements();
    InsertElement(Tok, nsHtml);
    FramesetOk = false;
    // Mode is the mode the builder is in, even when a table mode borrowed these rules, so a select
    // in a cell gets the variant that table tags can close.
    if (Mode == imInTable || Mode == imInCaption || Mode == imInTableBody || Mode == imInRow || Mode == imInCell)
      Mode = imInSelectInTable;
    else
      Mode = imInSelect;
    return;
  }
  if (n == "optgroup" || n == "option") {
    if (CurrentIs("option"))
      Pop();
    ReconstructFormattingElements();
    InsertElement(Tok, nsHtml);
    return;
  }
  if (n == "rb" || n == "rtc") {
    if (HasInScope("ruby", scDefault))
      GenerateImpliedEndTags();
    InsertElement(Tok, nsHtml);
    return;
  }
  if (n == "rp" || n == "rt") {
    // An rtc may contain rt and rp, so it stays open here, whereas rb and rtc close it.
    if (HasInScope("ruby", scDefault))
      GenerateImpliedEndTags("rtc");
    InsertElement(Tok, nsHtml);
    return;
  }
  if (n == "math") {
    InsertForeignRoot(nsMathMl);
    return;
  }
  if (n == "svg") {
    InsertForeignRoot(nsSvg);
    return;
  }
  if (In(n, {"caption", "col", "colgroup", "frame", "head", "tbody", "td", "tfoot", "th", "thead", "tr"}))
    return;
  ReconstructFormattingElements();
  InsertElement(Tok, nsHtml);
}

void TVantrelTreeBuilder::InBodyEndTag()
{
  const TName n = TokName(); // the "br" case below rewrites the token's kind only
  if (n == "template") {
    ProcessInMode(imInHead);
    return;
  }
  if (n == "body" || n == "html") {
    if (!HasInScope("body", scDefault))
      return;
    Mode = imAfterBody;
    // The body end tag is used up here, but html goes on to ModeAfterBody, which handles it
    // itself.
    if (n == "html")
      Reprocess = true;
    return;
  }
  if (In(n, {"address", "article", "aside",    "blockquote", "button", "center", "details", "dialog",  "dir",
             "div",     "dl",      "fieldset", "figcaption", "figure", "footer", "header",  "hgroup",  "listing",
             "main",    "menu",    "nav",      "ol",         "pre",    "search", "section", "summary", "ul"})) {
    if (!HasInScope(n, scDefault))
      return;
    GenerateImpliedEndTags();
    PopUntilPopped(n);
    return;
  }
  if (n == "form") {
    if (!InStack("template")) {
      TNode* node = Form;
      // The form pointer is cleared even if the element turns out not to be in scope, so that the
      // next form start tag is accepted.
      Form = nullptr;
      if (!node)
        return;
      bool inScope = false;
      // The search is for this very element, so it compares pointers; HasInScope would accept any
      // form.
      for (size_t i = Open.size(); i-- > 0;) {
        if (Open[i] == node) {
          inScope = true;
          break;
        }
        if (IsScopeBoundary(Open[i], scDefault))
          break;
      }
      if (!inScope)
        return;
      GenerateImpliedEndTags();
      // Takes out the form alone. Elements opened inside it and not closed yet stay on the stack.
      RemoveFromStack(node);
    } else {
      if (!HasInScope("form", scDefault))
        return;
      GenerateImpliedEndTags();
      PopUntilPopped("form");
    }
    return;
  }
  if (n == "p") {
    // An end tag without an open p produces an empty p, which CloseP then pops.
    if (!HasInScope("p", scButton))
      InsertNamedElement("p");
    CloseP();
    return;
  }
  if (n == "li") {
    if (!HasInScope("li", scListItem))
      return;
    GenerateImpliedEndTags("li");
    PopUntilPopped("li");
    return;
  }
  if (n == "dd" || n == "dt") {
    if (!HasInScope(n, scDefault))
      return;
    GenerateImpliedEndTags(n);
    PopUntilPopped(n);
    return;
  }
  if (In(n, {"h1", "h2", "h3", "h4", "h5", "h6"})) {
    if (!HasAnyInScope({"h1", "h2", "h3", "h4", "h5", "h6"}, scDefault))
      return;
    GenerateImpliedEndTags();
    PopUntilPoppedAny({"h1", "h2", "h3", "h4", "h5", "h6"});
    return;
  }
  if (In(n, FormattingNames)) {
    // False means that no such element is listed after the last marker, so nothing was closed. It
    // is counted if one is open all the same.
    if (!RunAdoptionAgency(n) && InStack(n))
      ++Limits.FormattingEndIgnored;
    return;
  }
  if (n == "applet" || n == "marquee" || n == "object") {
    if (!HasInScope(n, scDefault))
      return;
    GenerateImpliedEndTags();
    PopUntilPopped(n);
    ClearFormattingToMarker();
    return;
  }
  if (n == "br") {
    // A br end tag is treated as a start tag without attributes.
    Tok.Kind = tkStartTag;
    Tok.Attributes.clear();
    Tok.SelfClosing = false;
    InBodyStartTag();
    return;
  }
  InBodyAnyOtherEndTag(n);
}

bool TVantrelTreeBuilder::IsSpecialCounted(const TNode* n)
{
  if (!IsSpecial(n))
    return false;
  const bool byNamespace =
      n->Namespace == nsHtml
          ? !In(NameOf(n), {"mi", "mo", "mn", "ms", "mtext", "annotation-xml", "foreignobject", "desc"})
      : n->Namespace == nsMathMl ? In(NameOf(n), {"mi", "mo", "mn", "ms", "mtext", "annotation-xml"})
                                 : In(NameOf(n), {"foreignobject", "desc", "title"});
  // The answer stays true on a mismatch; only the counter shows it. An SVG style element, for
  // example, is special by name but not by namespace.
  if (!byNamespace)
    ++Limits.ForeignNameMatches;
  return true;
}

// Closes the nearest element of that name with everything above it. A special element met first
// makes the end tag ignored, so an unknown inline tag cannot close a block around it.
void TVantrelTreeBuilder::InBodyAnyOtherEndTag(TName name)
{
  for (size_t i = Open.size(); i-- > 0;) {
    TNode* node = Open[i];
    if (NameOf(node) == name) {
      if (node->Namespace != nsHtml)
        ++Limits.ForeignNameMatches;
      // Stops at the matching node at the latest, because its name is excepted, so i is still its
      // index.
      GenerateImpliedEndTags(name);
      PopTo(i);
      return;
    }
    if (IsSpecialCounted(node))
      return;
  }
}

// ---- tables ----------------------------------------------------------------

void TVantrelTreeBuilder::ModeInTable()
{
  // Table text is collected first, since one character that is not white space changes where all
  // of it goes. ReturnMode takes Mode because the body and row modes call this function too.
  if (Tok.Kind == tkCharacter && CurrentIsIn(TableLikeNames)) {
    PendingTableText.clear();
    PendingTableNonSpace = false;
    ReturnMode = Mode;
    SwitchAndReprocess(imInTableText);
    return;
  }
  if (Tok.Kind == tkComment) {
    InsertComment(Tok.Data);
    return;
  }
  if (Tok.Kind == tkDoctype)
    return;
  if (IsStart("caption")) {
    ClearStackBackToTable();
    PushMarker();
    InsertElement(Tok, nsHtml);
    Mode = imInCaption;
    return;
  }
  if (IsStart("colgroup")) {
    ClearStackBackToTable();
    InsertElement(Tok, nsHtml);
    Mode = imInColumnGroup;
    return;
  }
  if (IsStart("col")) {
    ClearStackBackToTable();
    InsertNamedElement("colgroup");
    SwitchAndReprocess(imInColumnGroup);
    return;
  }
  if (IsStart({"tbody", "tfoot", "thead"})) {
    ClearStackBackToTable();
    InsertElement(Tok, nsHtml);
    Mode = imInTableBody;
    return;
  }
  // Missing levels are filled in one at a time by processing the token again: for "<table><td>"
  // this adds tbody, ModeInTableBody adds tr and ModeInRow inserts the td.
  if (IsStart({"td", "th", "tr"})) {
    ClearStackBackToTable();
    InsertNamedElement("tbody");
    SwitchAndReprocess(imInTableBody);
    return;
  }
  if (IsStart("table")) {
    if (!HasInScope("table", scTable))
      return;
    PopUntilPopped("table");
    // The table start tag closes the open table, then the token runs again in the mode found for
    // what is left.
    ResetInsertionMode();
    Reprocess = true;
    return;
  }
  if (IsEnd("table")) {
    if (!HasInScope("table", scTable))
      return;
    PopUntilPopped("table");
    ResetInsertionMode();
    return;
  }
  if (IsEnd({"body", "caption", "col", "colgroup", "html", "tbody", "td", "tfoot", "th", "thead", "tr"}))
    return;
  if (IsStart({"style", "script", "template"}) || IsEnd("template")) {
    ProcessInMode(imInHead);
    return;
  }
  if (IsStart("input") && SameTextAscii(GetAttr(Tok, "type"), "hidden")) {
    InsertElement(Tok, nsHtml);
    Pop();
    return;
  }
  if (IsStart("form")) {
    if (Form || InStack("template"))
      return;
    // The form is popped at once and stays empty in the table, but the pointer to it still makes
    // further form start tags ignored.
    Form = InsertElement(Tok, nsHtml);
    Pop();
    return;
  }
  if (Tok.Kind == tkEndOfFile) {
    ProcessInMode(imInBody);
    return;
  }
  // Content that does not belong in a table runs by the in-body rules with foster parenting on.
  // The flag is limited to this call, or later content of the table would be moved out as well.
  FosterParenting = true;
  ProcessInMode(imInBody);
  FosterParenting = false;
}

void TVantrelTreeBuilder::ModeInTableText()
{
  if (Tok.Kind == tkCharacter) {
    if (Tok.CodePoint == 0)
      return;
    PendingTableText += Tok.Data;
    if (!IsWhitespaceCp(Tok.CodePoint))
      PendingTableNonSpace = true;
    return;
  }
  if (!PendingTableText.empty()) {
    if (PendingTableNonSpace) {
      // The standard would reconstruct the active formatting elements here.
      if (!Formatting.empty() && Formatting.back() != Marker() && !OnStack(Formatting.back()))
        ++Limits.AdoptionIntoTable;
      // InsertPendingText reads the flag when the text is flushed, so the flush has to happen
      // while it is set. For "<table> x<tr>" the space and the "x" both go in front of the table.
      FosterParenting = true;
      AppendText(PendingTableText);
      FlushText();
      FosterParenting = false;
    } else {
      AppendText(PendingTableText);
    }
  }
  PendingTableText.clear();
  PendingTableNonSpace = false;
  SwitchAndReprocess(ReturnMode);
}

void TVantrelTreeBuilder::ModeInCaption()
{
  const bool closes = IsEnd("caption");
  if (closes || IsStart({"caption", "col", "colgroup", "tbody", "td", "tfoot", "th", "thead", "tr"}) ||
      IsEnd("table")) {
    if (!HasInScope("caption", scTable))
      return;
    GenerateImpliedEndTags();
    PopUntilPopped("caption");
    ClearFormattingToMarker();
    Mode = imInTable;
    // The caption's own end tag is used up; the other tags just imply it and are processed again
    // in the table.
    if (!closes)
      Reprocess = true;
    return;
  }
  if (IsEnd({"body", "col", "colgroup", "html", "tbody", "td", "tfoot", "th", "thead", "tr"}))
    return;
  ProcessInMode(imInBody);
}

void TVantrelTreeBuilder::ModeInColumnGroup()
{
  if (TakeSharedHeadToken())
    return;
  if (IsStart("col")) {
    InsertElement(Tok, nsHtml);
    Pop();
    return;
  }
  if (IsEnd("colgroup")) {
    if (!CurrentIs("colgroup"))
      return;
    Pop();
    Mode = imInTable;
    return;
  }
  if (IsEnd("col"))
    return;
  if (IsStart("template") || IsEnd("template")) {
    ProcessInMode(imInHead);
    return;
  }
  if (Tok.Kind == tkEndOfFile) {
    ProcessInMode(imInBody);
    return;
  }
  // Inside a template there may be no colgroup to close, and the token is then ignored.
  if (!CurrentIs("colgroup"))
    return;
  Pop();
  SwitchAndReprocess(imInTable);
}

void TVantrelTreeBuilder::ModeInTableBody()
{
  if (IsStart("tr")) {
    ClearStackBackToTableBody();
    InsertElement(Tok, nsHtml);
    Mode = imInRow;
    return;
  }
  if (IsStart({"th", "td"})) {
    ClearStackBackToTableBody();
    InsertNamedElement("tr");
    SwitchAndReprocess(imInRow);
    return;
  }
  if (IsEnd({"tbody", "tfoot", "thead"})) {
    if (!HasInScope(TokName(), scTable))
      return;
    ClearStackBackToTableBody();
    // The step before made the table section current, as the scope test had found one open, so
    // this pops exactly that.
    Pop();
    Mode = imInTable;
    return;
  }
  if (IsStart({"caption", "col", "colgroup", "tbody", "tfoot", "thead"}) || IsEnd("table")) {
    if (!HasAnyInScope({"tbody", "thead", "tfoot"}, scTable))
      return;
    ClearStackBackToTableBody();
    Pop();
    SwitchAndReprocess(imInTable);
    return;
  }
  if (IsEnd({"body", "caption", "col", "colgroup", "html", "td", "th", "tr"}))
    return;
  // Called directly, so Mode remains imInTableBody while the table rules run. ModeInRow does the
  // same.
  ModeInTable();
}

void TVantrelTreeBuilder::ModeInRow()
{
  if (IsStart({"th", "td"})) {
    ClearStackBackToTableRow();
    InsertElement(Tok, nsHtml);
    Mode = imInCell;
    // Keeps formatting elements from outside out of the cell; closing the cell clears the list
    // back to here.
    PushMarker();
    return;
  }
  if (IsEnd("tr")) {
    if (!HasInScope("tr", scTable))
      return;
    ClearStackBackToTableRow();
    Pop();
    Mode = imInTableBody;
    return;
  }
  if (IsStart({"caption", "col", "colgroup", "tbody", "tfoot", "thead", "tr"}) || IsEnd("table")) {
    if (!HasInScope("tr", scTable))
      return;
    ClearStackBackToTableRow();
    Pop();
    SwitchAndReprocess(imInTableBody);
    return;
  }
  if (IsEnd({"tbody", "tfoot", "thead"})) {
    // The section must be open and also a row to close; the token then closes the section in
    // ModeInTableBody.
    if (!HasInScope(TokName(), scTable) || !HasInScope("tr", scTable))
      return;
    ClearStackBackToTableRow();
    Pop();
    SwitchAndReprocess(imInTableBody);
    return;
  }
  if (IsEnd({"body", "caption", "col", "colgroup", "html", "td", "th"}))
    return;
  ModeInTable();
}

void TVantrelTreeBuilder::ModeInCell()
{
  if (IsEnd({"td", "th"})) {
    if (!HasInScope(TokName(), scTable))
      return;
    GenerateImpliedEndTags();
    PopUntilPopped(TokName());
    ClearFormattingToMarker();
    Mode = imInRow;
    return;
  }
  const bool startCloses = IsStart({"caption", "col", "colgroup", "tbody", "td", "tfoot", "th", "thead", "tr"});
  const bool endCloses = IsEnd({"table", "tbody", "tfoot", "thead", "tr"});
  if (endCloses && !HasInScope(TokName(), scTable))
    return;
  if (startCloses || endCloses) {
    if (HasInScope("td", scTable) || HasInScope("th", scTable)) {
      CloseCell();
      Reprocess = true;
      return;
    }
    ResetInsertionMode();
    // Processing again makes sense only if the mode changed, since in the same mode the token
    // would come back here without end.
    if (Mode != imInCell)
      Reprocess = true;
    return;
  }
  if (IsEnd({"body", "caption", "col", "colgroup", "html"}))
    return;
  ProcessInMode(imInBody);
}

// ---- select, template, after body, frameset ------------------------------------

void TVantrelTreeBuilder::ModeInSelect()
{
  switch (Tok.Kind) {
  case tkCharacter:
    if (Tok.CodePoint != 0)
      AppendText(Tok.Data);
    return;
  case tkComment:
    InsertComment(Tok.Data);
    return;
  case tkDoctype:
    return;
  case tkEndOfFile:
    ProcessInMode(imInBody);
    return;
  default:
    break;
  }
  if (IsStart("html")) {
    ProcessInMode(imInBody);
    return;
  }
  if (IsStart("option")) {
    if (CurrentIs("option"))
      Pop();
    InsertElement(Tok, nsHtml);
    return;
  }
  if (IsStart("optgroup") || IsStart("hr")) {
    if (CurrentIs("option"))
      Pop();
    if (CurrentIs("optgroup"))
      Pop();
    InsertElement(Tok, nsHtml);
    if (TokName() == "hr")
      Pop();
    return;
  }
  if (IsEnd("optgroup")) {
    // The optgroup end tag also closes an option directly inside the group.
    if (CurrentIs("option") && Open.size() >= 2 && IsHtmlEl(Open[Open.size() - 2], "optgroup"))
      Pop();
    if (CurrentIs("optgroup"))
      Pop();
    return;
  }
  if (IsEnd("option")) {
    if (CurrentIs("option"))
      Pop();
    return;
  }
  // A select start tag inside a select acts as its end tag and is not processed again, so no
  // second select is opened.
  if (IsEnd("select") || IsStart("select")) {
    if (!HasInSelectScope("select"))
      return;
    PopUntilPopped("select");
    ResetInsertionMode();
    return;
  }
  if (IsStart({"input", "keygen", "textarea"})) {
    if (!HasInSelectScope("select"))
      return;
    PopUntilPopped("select");
    ResetInsertionMode();
    Reprocess = true;
    return;
  }
  if (IsStart({"script", "template"}) || IsEnd("template")) {
    ProcessInMode(imInHead);
    return;
  }
}

// Table tags close the select and then run again in the mode of the table. An end tag does so only
// if its element is open in table scope; otherwise it is ignored and the select stays.
void TVantrelTreeBuilder::ModeInSelectInTable()
{
  constexpr TNames tableNames = {"caption", "table", "tbody", "tfoot", "thead", "tr", "td", "th"};
  if (IsStart(tableNames)) {
    PopUntilPopped("select");
    ResetInsertionMode();
    Reprocess = true;
    return;
  }
  if (IsEnd(tableNames)) {
    if (!HasInScope(TokName(), scTable))
      return;
    PopUntilPopped("select");
    ResetInsertionMode();
    Reprocess = true;
    return;
  }
  ModeInSelect();
}

void TVantrelTreeBuilder::ModeInTemplate()
{
  if (Tok.Kind == tkCharacter || Tok.Kind == tkComment || Tok.Kind == tkDoctype) {
    ProcessInMode(imInBody);
    return;
  }
  if (IsStart({"base", "basefont", "bgsound", "link", "meta", "noframes", "script", "style", "template", "title"}) ||
      IsEnd("template")) {
    ProcessInMode(imInHead);
    return;
  }
  // The first tag that shows what the template holds decides its mode. It replaces the template's
  // entry, so ResetInsertionMode returns to it later: a tr start tag makes it imInTableBody.
  auto switchTo = [this](TVantrelInsertionMode m) {
    if (!TemplateModes.empty())
      TemplateModes.back() = m;
    else
      TemplateModes.push_back(m);
    SwitchAndReprocess(m);
  };
  if (IsStart({"caption", "colgroup", "tbody", "tfoot", "thead"})) {
    switchTo(imInTable);
    return;
  }
  if (IsStart("col")) {
    switchTo(imInColumnGroup);
    return;
  }
  if (IsStart("tr")) {
    switchTo(imInTableBody);
    return;
  }
  if (IsStart({"td", "th"})) {
    switchTo(imInRow);
    return;
  }
  if (Tok.Kind == tkStartTag) {
    switchTo(imInBody);
    return;
  }
  if (Tok.Kind == tkEndTag)
    return;
  // end of file
  if (!InStack("template"))
    return;
  // At the end of the input the innermost template is closed and the token runs again, so nested
  // templates close one by one. With none on the stack the token ends the parse.
  PopUntilPopped("template");
  ClearFormattingToMarker();
  if (!TemplateModes.empty())
    TemplateModes.pop_back();
  ResetInsertionMode();
  Reprocess = true;
}

void TVantrelTreeBuilder::ModeAfterBody()
{
  if (IsWhitespaceChar()) {
    ProcessInMode(imInBody);
    return;
  }
  if (Tok.Kind == tkComment) {
    // The comment goes into the html element, after the body, although the body is still the
    // current node.
    InsertComment(Tok.Data, Open.empty() ? Document.get() : Open.front());
    return;
  }
  if (Tok.Kind == tkDoctype)
    return;
  if (IsStart("html")) {
    ProcessInMode(imInBody);
    return;
  }
  if (IsEnd("html")) {
    // A fragment stays in this mode, so later comments still go into its root and not into the
    // document.
    if (!Context)
      Mode = imAfterAfterBody;
    return;
  }
  if (Tok.Kind == tkEndOfFile)
    return;
  SwitchAndReprocess(imInBody);
}

void TVantrelTreeBuilder::ModeInFrameset()
{
  if (TakeSharedHeadToken())
    return;
  if (IsStart("frameset")) {
    InsertElement(Tok, nsHtml);
    return;
  }
  if (IsEnd("frameset")) {
    // Only the root is open, as in a fragment, so there is no frameset to close.
    if (Open.size() <= 1)
      return;
    Pop();
    // The mode is left once the outermost frameset is closed; with nested ones the outer frameset
    // is current again.
    if (!Context && !CurrentIs("frameset"))
      Mode = imAfterFrameset;
    return;
  }
  if (IsStart("frame")) {
    InsertElement(Tok, nsHtml);
    Pop();
    return;
  }
  if (IsStart("noframes")) {
    ProcessInMode(imInHead);
    return;
  }
  if (Tok.Kind == tkEndOfFile)
    FlushText();
}

void TVantrelTreeBuilder::ModeAfterFrameset()
{
  if (TakeSharedHeadToken())
    return;
  if (IsEnd("html")) {
    Mode = imAfterAfterFrameset;
    return;
  }
  if (IsStart("noframes")) {
    ProcessInMode(imInHead);
    return;
  }
  if (Tok.Kind == tkEndOfFile)
    FlushText();
}

// Comments go to the document itself here, after the html element. Other content goes back to the
// body, which is still open.
void TVantrelTreeBuilder::ModeAfterAfterBody()
{
  if (Tok.Kind == tkComment) {
    InsertComment(Tok.Data, Document.get());
    return;
  }
  if (Tok.Kind == tkDoctype || IsWhitespaceChar() || IsStart("html")) {
    ProcessInMode(imInBody);
    return;
  }
  if (Tok.Kind == tkEndOfFile)
    return;
  SwitchAndReprocess(imInBody);
}

void TVantrelTreeBuilder::ModeAfterAfterFrameset()
{
  if (Tok.Kind == tkComment) {
    InsertComment(Tok.Data, Document.get());
    return;
  }
  if (Tok.Kind == tkDoctype || IsWhitespaceChar() || IsStart("html")) {
    ProcessInMode(imInBody);
    return;
  }
  if (IsStart("noframes"))
    ProcessInMode(imInHead);
}

namespace VantrelHtmlParser::Detail {

// Parses a whole document; the caller owns the result. The counters are written over, not added
// up, and limits may be null if they are not wanted.
std::unique_ptr<TVantrelHtmlNode> BuildDocument(const std::string& html, TVantrelParseLimits* limits)
{
  TVantrelTreeBuilder b(html);
  auto doc = b.Run();
  if (limits)
    *limits = b.Limits;
  return doc;
}

// Like BuildDocument for the content of an element named contextTag, which also selects the first
// tokenizer state and insertion mode.
std::unique_ptr<TVantrelHtmlNode> BuildFragment(const std::string& html, const std::string& contextTag,
                                                TVantrelParseLimits* limits)
{
  TVantrelTreeBuilder b(html);
  auto doc = b.RunFragment(contextTag);
  if (limits)
    *limits = b.Limits;
  return doc;
}

} // namespace VantrelHtmlParser::Detail
