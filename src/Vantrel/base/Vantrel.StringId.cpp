/*
 * Gives strings small integer ids and turns ids back into names through one process-wide table.
 * The table is built on first use or by an explicit InitStringIds: the predefined names come
 * first, so their ids equal their array positions, then the empty string and "*", then new names
 * in the order they arrive. GetStringId and InternString add an unknown name, the Find functions
 * do not, and DoneStringIds throws the table away.
 */
#include "Vantrel/base/Vantrel.StringId.h"

#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

// These starting values match what InitStringIds assigns, because 381 predefined names take the
// ids 0 to 380, so they hold even before the table is built. Adding a predefined name means
// changing both numbers.
TVantrelStringId EmptyStringId = 381;
TVantrelStringId UniversalStringId = 382;

namespace {

// The position of a name is its id, so the order must match the sid constants. Entries have to be
// lower case, as GetStringId and FindStringId lower an ordinary name before the lookup and would
// not reach one with capitals.
const char* const PredefinedNames[] = {
    "a",
    "abbr",
    "acronym",
    "address",
    "applet",
    "area",
    "article",
    "aside",
    "audio",
    "b",
    "base",
    "basefont",
    "bdi",
    "bdo",
    "bgsound",
    "big",
    "blink",
    "blockquote",
    "body",
    "br",
    "button",
    "canvas",
    "caption",
    "center",
    "cite",
    "code",
    "col",
    "colgroup",
    "data",
    "datalist",
    "dd",
    "del",
    "desc",
    "details",
    "dfn",
    "dialog",
    "dir",
    "div",
    "dl",
    "dt",
    "em",
    "embed",
    "fieldset",
    "figcaption",
    "figure",
    "footer",
    "foreignobject",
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
    "i",
    "iframe",
    "image",
    "img",
    "input",
    "ins",
    "isindex",
    "kbd",
    "keygen",
    "label",
    "legend",
    "li",
    "link",
    "listing",
    "main",
    "malignmark",
    "map",
    "mark",
    "marquee",
    "math",
    "menu",
    "menuitem",
    "meta",
    "meter",
    "mglyph",
    "mi",
    "mn",
    "mo",
    "ms",
    "mtext",
    "multicol",
    "nav",
    "nextid",
    "nobr",
    "noembed",
    "noframes",
    "noscript",
    "object",
    "ol",
    "optgroup",
    "option",
    "output",
    "p",
    "param",
    "picture",
    "plaintext",
    "pre",
    "progress",
    "q",
    "rb",
    "rp",
    "rt",
    "rtc",
    "ruby",
    "s",
    "samp",
    "script",
    "search",
    "section",
    "select",
    "small",
    "source",
    "spacer",
    "span",
    "strike",
    "strong",
    "style",
    "sub",
    "summary",
    "sup",
    "svg",
    "table",
    "tbody",
    "td",
    "template",
    "textarea",
    "tfoot",
    "th",
    "thead",
    "time",
    "title",
    "tr",
    "track",
    "tt",
    "u",
    "ul",
    "var",
    "video",
    "wbr",
    "xmp",
    "annotation-xml",
    "-tag-before",
    "-tag-after",
    "before",
    "after",
    "root",
    "only-child",
    "only-of-type",
    "first-child",
    "first-of-type",
    "last-child",
    "last-of-type",
    "nth-child",
    "nth-of-type",
    "nth-last-child",
    "nth-last-of-type",
    "is",
    "not",
    "lang",
    "active",
    "hover",
    "checked",
    "disabled",
    "enabled",
    "focus",
    "focus-within",
    "empty",
    "background",
    "background-color",
    "background-image",
    "background-image-baseurl",
    "background-repeat",
    "background-origin",
    "background-clip",
    "background-attachment",
    "background-size",
    "background-position",
    "background-position-x",
    "background-position-y",
    "background-gradient",
    "border",
    "border-width",
    "border-style",
    "border-color",
    "border-spacing",
    "-vantrel-border-spacing-x",
    "-vantrel-border-spacing-y",
    "border-top",
    "border-right",
    "border-bottom",
    "border-left",
    "border-top-style",
    "border-right-style",
    "border-bottom-style",
    "border-left-style",
    "border-top-width",
    "border-right-width",
    "border-bottom-width",
    "border-left-width",
    "border-top-color",
    "border-right-color",
    "border-bottom-color",
    "border-left-color",
    "border-radius",
    "border-radius-x",
    "border-radius-y",
    "border-top-left-radius",
    "border-top-right-radius",
    "border-bottom-right-radius",
    "border-bottom-left-radius",
    "border-top-left-radius-x",
    "border-top-right-radius-x",
    "border-bottom-right-radius-x",
    "border-bottom-left-radius-x",
    "border-top-left-radius-y",
    "border-top-right-radius-y",
    "border-bottom-right-radius-y",
    "border-bottom-left-radius-y",
    "outline",
    "outline-width",
    "outline-style",
    "outline-color",
    "list-style",
    "list-style-type",
    "list-style-position",
    "list-style-image",
    "list-style-image-baseurl",
    "margin",
    "margin-top",
    "margin-right",
    "margin-bottom",
    "margin-left",
    "padding",
    "padding-top",
    "padding-right",
    "padding-bottom",
    "padding-left",
    "font",
    "font-family",
    "font-style",
    "font-variant",
    "font-variant-caps",
    "font-weight",
    "font-size",
    "line-height",
    "text-decoration",
    "text-decoration-style",
    "text-decoration-line",
    "text-decoration-color",
    "text-decoration-thickness",
    "text-emphasis",
    "text-emphasis-style",
    "text-emphasis-color",
    "text-emphasis-position",
    "white-space",
    "text-align",
    "vertical-align",
    "color",
    "width",
    "height",
    "min-width",
    "min-height",
    "max-width",
    "max-height",
    "position",
    "overflow",
    "overflow-x",
    "overflow-y",
    "display",
    "visibility",
    "user-select",
    "appearance",
    "box-sizing",
    "z-index",
    "float",
    "clear",
    "text-indent",
    "top",
    "right",
    "bottom",
    "left",
    "cursor",
    "content",
    "border-collapse",
    "table-layout",
    "text-transform",
    "transform",
    "transform-origin",
    "flex",
    "flex-flow",
    "flex-direction",
    "flex-wrap",
    "justify-content",
    "align-items",
    "align-content",
    "align-self",
    "flex-grow",
    "flex-shrink",
    "flex-basis",
    "gap",
    "row-gap",
    "column-gap",
    "grid-gap",
    "grid-row-gap",
    "grid-column-gap",
    "grid-template-columns",
    "grid-template-rows",
    "grid-column-start",
    "grid-column-end",
    "grid-row-start",
    "grid-row-end",
    "grid-column",
    "grid-row",
    "justify-items",
    "justify-self",
    "caption-side",
    "order",
    "opacity",
    "overflow-wrap",
    "word-wrap",
    "fill",
    "stroke",
    "stroke-width",
    "fill-opacity",
    "stroke-opacity",
    "fill-rule",
    "counter-reset",
    "counter-increment",
    "deg",
    "grad",
    "rad",
    "turn",
    "initial",
    "auto",
    "none",
    "linear-gradient",
    "repeating-linear-gradient",
    "radial-gradient",
    "repeating-radial-gradient",
    "conic-gradient",
    "repeating-conic-gradient",
    "charset",
    "layer",
    "import",
    "media",
    "font-face",
    "supports",
    "and",
    "or",
    "boolean",
    "plain",
    "range",
    "discrete",
    "integer",
    "length",
    "resolution",
    "ratio",
    "keyword",
    "orientation",
    "portrait",
    "landscape",
    "prefers-color-scheme",
    "light",
    "dark",
    "device-width",
    "device-height",
    "aspect-ratio",
    "device-aspect-ratio",
    "color-index",
    "monochrome",
};
// Catches a missing or extra entry, but not two entries in the wrong order.
static_assert(sizeof(PredefinedNames) / sizeof(PredefinedNames[0]) == sidPredefinedCount);

// The two members mirror each other: Names[id] is the text and Ids[text] is the id. Names are only
// appended, so an id stays good until DoneStringIds.
struct TStringTable {
  std::vector<std::string> Names;
  std::unordered_map<std::string, TVantrelStringId> Ids;
};

std::unique_ptr<TStringTable> Table;
std::mutex TableLock; // guards building; the engine itself runs on one thread

// Takes no lock here, since InitStringIds locks TableLock itself and one thread must not lock a
// std::mutex twice. The reference is good until DoneStringIds.
TStringTable& Tab()
{
  if (!Table)
    InitStringIds();
  return *Table;
}

std::string LowerName(std::string_view name)
{
  std::string key(name);
  // CSS custom properties are case-sensitive, so "--Foo" and "--foo" keep separate ids.
  if (key.size() > 2 && key[0] == '-' && key[1] == '-')
    return key;
  for (char& c : key)
    if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c + 32);
  return key;
}

TVantrelStringId Intern(TStringTable& t, std::string key)
{
  auto it = t.Ids.find(key);
  if (it != t.Ids.end())
    return it->second;
  // The size before the append is the index the name is about to get. In a fresh table the first
  // new name gets 383, behind 381 for "" and 382 for "*".
  const auto id = static_cast<TVantrelStringId>(t.Names.size());
  // Copied here before the move below takes key's text away.
  t.Names.push_back(key);
  t.Ids.emplace(std::move(key), id);
  return id;
}

} // namespace

void InitStringIds()
{
  std::lock_guard<std::mutex> lock(TableLock);
  // Checked under the lock, so a second call, or a thread that waited, leaves the finished table
  // and its ids alone.
  if (Table)
    return;
  // Filled as a local and moved into Table last, so an exception midway leaves Table null and the
  // next call starts over. Intern gets *t directly, as Tab() would still see no table, call
  // InitStringIds again and lock the held mutex.
  auto t = std::make_unique<TStringTable>();
  t->Names.reserve(1024);
  t->Ids.reserve(1024);
  for (TVantrelStringId id = 0; id < sidPredefinedCount; ++id) {
    t->Names.emplace_back(PredefinedNames[id]);
    t->Ids.emplace(PredefinedNames[id], id);
  }
  EmptyStringId = Intern(*t, "");
  UniversalStringId = Intern(*t, "*");
  Table = std::move(t);
}

void DoneStringIds()
{
  std::lock_guard<std::mutex> lock(TableLock);
  // Ids kept from before stay good only for the predefined names, "" and "*"; a rebuilt table
  // numbers other names anew by order of arrival.
  Table.reset();
}

TVantrelStringId GetStringId(std::string_view name)
{
  return Intern(Tab(), LowerName(name));
}

// Keeps the case, so InternString("Foo") and GetStringId("Foo") give different ids; the two agree
// for lower-case text.
TVantrelStringId InternString(std::string_view name)
{
  return Intern(Tab(), std::string(name));
}

// Adds nothing, so unknown text does not grow the table, though the first call may build it.
TVantrelStringId FindInternedString(std::string_view name)
{
  auto& t = Tab();
  auto it = t.Ids.find(std::string(name));
  return it == t.Ids.end() ? NoStringId : it->second;
}

TVantrelStringId FindStringId(std::string_view name)
{
  return FindInternedString(LowerName(name));
}

std::string StringIdName(TVantrelStringId id)
{
  auto& t = Tab();
  if (id < 0 || static_cast<size_t>(id) >= t.Names.size())
    return std::string();
  // Returned as a copy, because a later append may move the strings in Names.
  return t.Names[static_cast<size_t>(id)];
}

bool IsCssPropertyName(std::string_view name)
{
  if (name.size() > 2 && name[0] == '-' && name[1] == '-')
    return true;
  // The lookup does not add the name. The range test needs the property names to stand in one
  // unbroken run of PredefinedNames and NoStringId to lie outside it.
  const TVantrelStringId id = FindStringId(name);
  return id >= sidFirstProperty && id <= sidLastProperty;
}

// Valid ids run from 0 to this count - 1; a freshly built table gives 383.
int32_t StringIdCount()
{
  return static_cast<int32_t>(Tab().Names.size());
}
