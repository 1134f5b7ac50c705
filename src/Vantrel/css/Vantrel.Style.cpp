/*
 * Turns CSS declarations into typed property values and keeps one winning value per property id.
 * Text is tokenized and split into declarations, and ParseProperty then stores a value by way of
 * the shorthand, longhand or custom property parser. Each stored value carries an order number and
 * an importance flag, and SetProperty uses these to decide whether a newcomer replaces what is
 * there. Values holding var(), or calc() with relative units, are stored as tokens and parsed a
 * second time by ResolveVars and ResolveCalcs under their original order. ResolveVars has to run
 * first, because substitution can produce a value that then waits for ResolveCalcs.
 */
#include "Vantrel/css/Vantrel.Style.h"

#include "Vantrel/css/Vantrel.CssShorthands.h"
#include "Vantrel/css/Vantrel.CssText.h"

#include <cmath>

using VantrelStyle::Detail::IsCustomName;
using VantrelStyle::Detail::Limit;
using VantrelStyle::Detail::ParseGridLine;
using VantrelStyle::Detail::ParseShorthand;
using VantrelStyle::Detail::ParseTrackList;
using VantrelStyle::Detail::StoreBoxLengths;
using VantrelStyle::Detail::TQuirkyPropertyScope;

// ================================================================ declared values

// A cleared value of the kind with the importance set.
static TVantrelPropertyValue Blank(TVantrelValueKind kind, bool important)
{
  TVantrelPropertyValue v;
  v.Kind = kind;
  v.Important = important;
  return v;
}

// The Make functions fill in the kind, the importance and one payload field. They leave Order
// alone because SetProperty overwrites it when the value is stored.
TVantrelPropertyValue TVantrelPropertyValue::MakeInherit(bool important)
{
  return Blank(vkInherit, important);
}

TVantrelPropertyValue TVantrelPropertyValue::MakeInteger(int32_t value, bool important)
{
  auto v = Blank(vkInteger, important);
  v.IntValue = value;
  return v;
}

TVantrelPropertyValue TVantrelPropertyValue::MakeLength(const TVantrelCssLength& length, bool important)
{
  auto v = Blank(vkLength, important);
  v.Length = length;
  return v;
}

TVantrelPropertyValue TVantrelPropertyValue::MakeNumber(float number, bool important)
{
  auto v = Blank(vkNumber, important);
  v.Number = number;
  return v;
}

TVantrelPropertyValue TVantrelPropertyValue::MakeColor(const TVantrelWebColor& color, bool important)
{
  auto v = Blank(vkColor, important);
  v.Color = color;
  return v;
}

TVantrelPropertyValue TVantrelPropertyValue::MakeString(std::string text, bool important)
{
  auto v = Blank(vkString, important);
  v.Text = std::move(text);
  return v;
}

TVantrelPropertyValue TVantrelPropertyValue::MakeIntegerList(std::vector<int32_t> list, bool important)
{
  auto v = Blank(vkIntegerList, important);
  v.IntList = std::move(list);
  return v;
}

TVantrelPropertyValue TVantrelPropertyValue::MakeLengthList(TVantrelCssLengthList list, bool important)
{
  auto v = Blank(vkLengthList, important);
  v.LengthList = std::move(list);
  return v;
}

TVantrelPropertyValue TVantrelPropertyValue::MakeStringList(std::vector<std::string> list, bool important)
{
  auto v = Blank(vkStringList, important);
  v.TextList = std::move(list);
  return v;
}

TVantrelPropertyValue TVantrelPropertyValue::MakeSizeList(TVantrelCssSizeList list, bool important)
{
  auto v = Blank(vkSizeList, important);
  v.SizeList = std::move(list);
  return v;
}

// Takes ownership of the list. Three sorts of value come through here: those waiting for var()
// (hasVar true), those waiting for calc() (hasVar false, with CalcPending set by the caller
// afterwards) and finished custom properties (neither flag). The callers in this file also put the
// base URL in Text.
TVantrelPropertyValue TVantrelPropertyValue::MakeTokens(std::unique_ptr<TVantrelCssTokenList> list, bool important,
                                                        bool hasVar)
{
  auto v = Blank(vkTokens, important);
  v.HasVar = hasVar;
  v.Tokens = std::move(list);
  return v;
}

// Copies field by field because Tokens is a unique_ptr, so a field added to the value type must be
// added here too or Combine will lose it. The copy gets a token list of its own, and a null list
// stays null.
TVantrelPropertyValue CopyValue(const TVantrelPropertyValue& value)
{
  TVantrelPropertyValue v;
  v.Kind = value.Kind;
  v.Important = value.Important;
  v.HasVar = value.HasVar;
  v.CalcPending = value.CalcPending;
  v.Order = value.Order;
  v.IntValue = value.IntValue;
  v.Number = value.Number;
  v.Length = value.Length;
  v.Color = value.Color;
  v.Text = value.Text;
  v.IntList = value.IntList;
  v.LengthList = value.LengthList;
  v.TextList = value.TextList;
  v.SizeList = value.SizeList;
  if (value.Tokens) {
    v.Tokens = std::make_unique<TVantrelCssTokenList>();
    CopyTokens(*value.Tokens, *v.Tokens);
  }
  return v;
}

// ---- tables ----

std::string_view GetKeywordList(int32_t id)
{
  // The position of a word in its list is the number stored for it, so inserting or reordering
  // entries changes the meaning of the stored integers. For position, static is 0, relative 1,
  // absolute 2, fixed 3 and sticky 4. Append new words at the end unless the code that reads the
  // numbers changes as well.
  static constexpr std::string_view borderStyles = CssBorderStyleKeywords;
  static constexpr std::string_view overflow = "visible;hidden;scroll;auto;no-display;no-content";
  static constexpr std::string_view alignment =
      "auto;normal;stretch;baseline;center;start;end;self-start;self-end;flex-start;flex-end";
  static constexpr std::string_view boxes = "border-box;padding-box;content-box";
  switch (id) {
  case sidDisplay:
    return "none;block;inline;inline-block;inline-table;list-item;table;table-caption;table-cell;table-column;"
           "table-column-group;table-footer-group;table-header-group;table-row;table-row-group;inline-text;flex;"
           "inline-flex;grid;inline-grid;flow-root";
  case sidVisibility:
    return "visible;hidden;collapse";
  case sidUserSelect:
    return "auto;text;none;all";
  case sidPosition:
    return "static;relative;absolute;fixed;sticky";
  case sidFloat:
    return "none;left;right";
  case sidClear:
    return "none;left;right;both";
  case sidOverflow:
  case sidOverflowX:
    return overflow;
  case sidAppearance:
    return "none;auto;menulist-button;textfield;button;checkbox;listbox;menulist;meter;progress-bar;push-button;"
           "radio;searchfield;slider-horizontal;square-button;textarea";
  case sidBoxSizing:
    return "content-box;border-box";
  case sidTextAlign:
    return "left;right;center;justify;-webkit-center;-webkit-left;-webkit-right";
  case sidVerticalAlign:
    return "baseline;sub;super;top;text-top;middle;bottom;text-bottom";
  case sidTextTransform:
    return "none;capitalize;uppercase;lowercase";
  case sidWhiteSpace:
    return "normal;nowrap;pre;pre-line;pre-wrap";
  case sidFontStyle:
    return CssFontStyleKeywords;
  case sidFontVariant:
    return CssFontVariantKeywords;
  case sidFontWeight:
    return CssFontWeightKeywords;
  case sidListStyleType:
    return "none;circle;disc;square;armenian;cjk-ideographic;decimal;decimal-leading-zero;georgian;hebrew;"
           "hiragana;hiragana-iroha;katakana;katakana-iroha;lower-alpha;lower-greek;lower-latin;lower-roman;"
           "upper-alpha;upper-latin;upper-roman";
  case sidListStylePosition:
    return "inside;outside";
  case sidBorderTopStyle:
  case sidBorderRightStyle:
  case sidBorderBottomStyle:
  case sidBorderLeftStyle:
  case sidOutlineStyle:
    return borderStyles;
  case sidBorderCollapse:
    return "collapse;separate";
  case sidTableLayout:
    return "auto;fixed";
  case sidBackgroundAttachment:
    return "scroll;fixed";
  case sidBackgroundRepeat:
    return "repeat;repeat-x;repeat-y;no-repeat";
  case sidBackgroundOrigin:
  case sidBackgroundClip:
    return boxes;
  case sidFlexDirection:
    return "row;row-reverse;column;column-reverse";
  case sidFlexWrap:
    return "nowrap;wrap;wrap-reverse";
  case sidJustifyContent:
    return "normal;flex-start;flex-end;center;space-between;space-around;start;end;left;right;space-evenly;stretch";
  case sidAlignContent:
    return "flex-start;start;flex-end;end;center;space-between;space-around;stretch;space-evenly";
  case sidAlignItems:
  case sidAlignSelf:
  case sidJustifyItems:
  case sidJustifySelf:
    return alignment;
  case sidCaptionSide:
    return "top;bottom";
  case sidOverflowWrap:
    return "normal;break-word;anywhere";
  case sidTextDecorationStyle:
    return "solid;double;dotted;dashed;wavy";
  case sidTextEmphasisPosition:
    return "over;under;left;right";
  default:
    // An id without a keyword list gives an empty view.
    return {};
  }
}

// Gives the longhands a shorthand stands for, or an empty list when the id is not in the table;
// SetInherit relies on that to tell the two apart. The returned reference points into static
// storage and stays valid. list-style includes the image's base URL, so an inherited image brings
// along the URL it is relative to.
const std::vector<int32_t>& ShorthandLonghands(int32_t id)
{
  static const std::unordered_map<int32_t, std::vector<int32_t>> table = {
      {sidFont, {sidFontStyle, sidFontVariant, sidFontWeight, sidFontSize, sidLineHeight, sidFontFamily}},
      {sidBackground,
       {sidBackgroundColor, sidBackgroundPositionX, sidBackgroundPositionY, sidBackgroundRepeat,
        sidBackgroundAttachment, sidBackgroundImage, sidBackgroundSize, sidBackgroundOrigin, sidBackgroundClip}},
      {sidListStyle, {sidListStyleImage, sidListStyleImageBaseurl, sidListStylePosition, sidListStyleType}},
      {sidMargin, {sidMarginTop, sidMarginRight, sidMarginBottom, sidMarginLeft}},
      {sidPadding, {sidPaddingTop, sidPaddingRight, sidPaddingBottom, sidPaddingLeft}},
      {sidBorderWidth, {sidBorderTopWidth, sidBorderRightWidth, sidBorderBottomWidth, sidBorderLeftWidth}},
      {sidBorderStyle, {sidBorderTopStyle, sidBorderRightStyle, sidBorderBottomStyle, sidBorderLeftStyle}},
      {sidBorderColor, {sidBorderTopColor, sidBorderRightColor, sidBorderBottomColor, sidBorderLeftColor}},
      {sidBorderTop, {sidBorderTopWidth, sidBorderTopStyle, sidBorderTopColor}},
      {sidBorderRight, {sidBorderRightWidth, sidBorderRightStyle, sidBorderRightColor}},
      {sidBorderBottom, {sidBorderBottomWidth, sidBorderBottomStyle, sidBorderBottomColor}},
      {sidBorderLeft, {sidBorderLeftWidth, sidBorderLeftStyle, sidBorderLeftColor}},
      {sidBorder,
       {sidBorderTopWidth, sidBorderRightWidth, sidBorderBottomWidth, sidBorderLeftWidth, sidBorderTopStyle,
        sidBorderRightStyle, sidBorderBottomStyle, sidBorderLeftStyle, sidBorderTopColor, sidBorderRightColor,
        sidBorderBottomColor, sidBorderLeftColor}},
      {sidFlex, {sidFlexGrow, sidFlexShrink, sidFlexBasis}},
      {sidFlexFlow, {sidFlexDirection, sidFlexWrap}},
      {sidGap, {sidRowGap, sidColumnGap}},
      {sidGridColumn, {sidGridColumnStart, sidGridColumnEnd}},
      {sidGridRow, {sidGridRowStart, sidGridRowEnd}},
      {sidOutline, {sidOutlineWidth, sidOutlineStyle, sidOutlineColor}},
      {sidTextDecoration,
       {sidTextDecorationColor, sidTextDecorationLine, sidTextDecorationStyle, sidTextDecorationThickness}},
      {sidTextEmphasis, {sidTextEmphasisStyle, sidTextEmphasisColor}},
  };
  static const std::vector<int32_t> none;
  auto it = table.find(id);
  return it == table.end() ? none : it->second;
}

// ParseLonghand keeps these same properties as plain text instead of parsing them into numbers or
// colors.
bool IsSvgPresentationProperty(int32_t id)
{
  return id == sidFill || id == sidStroke || id == sidStrokeWidth || id == sidFillOpacity || id == sidStrokeOpacity ||
         id == sidFillRule;
}

// ---- the store ----

bool TVantrelStyleChain::GetCustomProperty(TVantrelStringId id, const TVantrelCssTokenList*& tokens,
                                           std::string& baseUrl) const
{
  // The first style in Styles that has tokens for the id wins, and importance is not compared
  // between styles, so the order of Styles decides. A custom property set to inherit holds no
  // tokens, so the search moves on to the next style. The returned pointer belongs to that style's
  // entry and lasts only until the entry is replaced or cleared. When nothing is found, both
  // outputs are left as they were.
  for (const TVantrelStyle* s : Styles) {
    const TVantrelPropertyValue& v = s->GetProperty(id);
    if (v.Kind == vkTokens && v.Tokens) {
      tokens = v.Tokens.get();
      baseUrl = v.Text;
      return true;
    }
  }
  return false;
}

// Resetting Counter makes the next declaration number 1 again, which is sound only because the
// values numbered before it are dropped here too.
void TVantrelStyle::Clear()
{
  Values.clear();
  Counter = 0;
  HasVar = false;
  HasCalc = false;
}

// A missing property yields a shared default value, so the result can be read without a check. A
// reference to a stored value must not be kept across calls that change the style.
const TVantrelPropertyValue& TVantrelStyle::GetProperty(int32_t id) const
{
  static const TVantrelPropertyValue empty;
  auto it = Values.find(id);
  return it == Values.end() ? empty : it->second;
}

// Applies the cascade rule for one slot. An important value beats a normal one whatever their
// orders: an important value of order 2 survives a normal one of order 9. At equal importance the
// higher order wins, and on a tie the newcomer replaces the old value. ResolveVars and
// ResolveCalcValue need that tie rule, because a parsed result arrives with the same order as the
// pending tokens it replaces.
void TVantrelStyle::SetProperty(int32_t id, TVantrelPropertyValue value, int32_t order)
{
  value.Order = order;
  // The flags go up before the comparison, so they can be set although the value then loses. They
  // mean that a pending value may exist; the resolvers still check each entry.
  if (value.HasVar)
    HasVar = true;
  if (value.CalcPending)
    HasCalc = true;
  auto it = Values.find(id);
  if (it == Values.end()) {
    Values.emplace(id, std::move(value));
    return;
  }
  const TVantrelPropertyValue& old = it->second;
  if ((old.Important && !value.Important) || (old.Important == value.Important && old.Order > order))
    return;
  it->second = std::move(value);
}

// Numbers values as they arrive, so that later declarations win. While FixedOrder is set, during a
// second parse, that order is used and Counter does not move. Zero can stand for no fixed order
// because counting from a cleared style starts at 1.
void TVantrelStyle::SetPropertyNext(int32_t id, TVantrelPropertyValue value)
{
  int32_t order = FixedOrder != 0 ? FixedOrder : ++Counter;
  SetProperty(id, std::move(value), order);
}

// A shorthand has no single value to inherit, so inherit is written to each of its longhands. For
// example, flex-flow: inherit stores inherit for flex-direction and for flex-wrap, each with its
// own order number.
void TVantrelStyle::SetInherit(int32_t id, bool important)
{
  const std::vector<int32_t>& longhands = ShorthandLonghands(id);
  if (longhands.empty()) {
    SetPropertyNext(id, TVantrelPropertyValue::MakeInherit(important));
    return;
  }
  for (int32_t l : longhands)
    SetPropertyNext(l, TVantrelPropertyValue::MakeInherit(important));
}

// Adds the other style's values as if they had been declared after this one's. With Counter at 3,
// a value of order 2 in the other style arrives as order 5 and beats a normal value of order 3
// here, while an important value here still holds against a normal one. Counter grows only after
// the loop, so that all incoming orders are shifted by the same amount. The values are copied and
// the other style is unchanged.
void TVantrelStyle::Combine(const TVantrelStyle& other)
{
  for (const auto& [id, value] : other.Values)
    SetProperty(id, CopyValue(value), Counter + value.Order);
  Counter += other.Counter;
  HasVar = HasVar || other.HasVar;
  HasCalc = HasCalc || other.HasCalc;
}

// Whitespace is not filtered at this point; AddDeclarationList removes it from each value after
// the declarations have been split.
void TVantrelStyle::AddDeclarations(std::string_view text, const std::string& baseUrl)
{
  TVantrelCssTokenList tokens = TVantrelCssParser::ParseText(text, cpfNest);
  AddDeclarationList(tokens, baseUrl);
}

void TVantrelStyle::AddDeclarationList(const TVantrelCssTokens& tokens, const std::string& baseUrl)
{
  TVantrelCssRawDeclarationList declarations;
  TVantrelCssRawRuleList nested; // nested rules are not applied
  TVantrelCssParser::ParseDeclarations(tokens, declarations, nested);
  for (TVantrelCssRawDeclaration& d : declarations) {
    TVantrelCssParser::FilterWhitespace(d.Value, {});
    std::string name = d.Name;
    // A name of just two dashes does not count as custom. Custom names keep their case, while
    // other names are lowered before the lookup.
    const bool custom = name.size() > 2 && name[0] == '-' && name[1] == '-';
    if (!custom) {
      name = AsciiLowerCase(std::string_view(name));
      // These prefixed names are mapped by text, before an id exists. Aliases that have ids of
      // their own are mapped later by StoredPropertyId.
      if (name == "-webkit-user-select" || name == "-moz-user-select" || name == "-ms-user-select")
        name = "user-select";
    }
    // Only custom property names are interned: an unknown name cannot be a
    // property, and interning it would let a sheet grow the table at will.
    TVantrelStringId id = custom ? GetStringId(name) : FindStringId(name);
    // A negative id means the name is not in the string table, and the declaration is skipped.
    if (id < 0)
      continue;
    ParseProperty(id, d.Value, baseUrl, d.Important);
  }
}

// Parses a value given without its property name. Whitespace is filtered while tokenizing because
// the property parsers count tokens and look at fixed positions.
void TVantrelStyle::AddPropertyText(int32_t id, std::string_view text, const std::string& baseUrl, bool important)
{
  TVantrelCssTokenList tokens = TVantrelCssParser::ParseText(text, cpfNest | cpfFilterWhitespace);
  ParseProperty(id, tokens, baseUrl, important);
}

// Stores nothing when the token does not fit, so an earlier valid declaration of the property
// stays in force.
void TVantrelStyle::ParseLengthProperty(int32_t id, const TVantrelCssToken* token, std::string_view keywordList,
                                        int32_t flags, bool important)
{
  TVantrelCssLength l;
  if (ParseCssLength(token, l, flags, keywordList))
    SetPropertyNext(id, TVantrelPropertyValue::MakeLength(l, important));
}

static std::unique_ptr<TVantrelCssTokenList> DeepCopy(const TVantrelCssTokens& tokens)
{
  auto copy = std::make_unique<TVantrelCssTokenList>();
  CopyTokens(tokens, *copy);
  return copy;
}

// A property's value as this style stores it: the legacy and short names
// that mean the same as another property share its slot.
static int32_t StoredPropertyId(int32_t id)
{
  // Names sharing a slot compete there by importance and order, so the later of word-wrap and
  // overflow-wrap wins. Since overflow-y maps to overflow, the overflow slot holds the vertical
  // axis and overflow-x has a slot of its own.
  switch (id) {
  case sidWordWrap:
    return sidOverflowWrap;
  case sidGridGap:
    return sidGap;
  case sidGridRowGap:
    return sidRowGap;
  case sidGridColumnGap:
    return sidColumnGap;
  case sidFontVariantCaps:
    return sidFontVariant;
  case sidOverflowY:
    return sidOverflow;
  default:
    return id;
  }
}

// Parses one value and stores the result through SetPropertyNext. It runs once when a declaration
// is read, and again from ResolveVars or ResolveCalcValue for a value that had to wait. The order
// of the steps matters: deferral comes before the parsers, which would otherwise see an unresolved
// value, and inherit is handled once for the properties that reach this point. An invalid value
// stores nothing.
void TVantrelStyle::ParseProperty(int32_t id, const TVantrelCssTokens& tokens, const std::string& baseUrl,
                                  bool important)
{
  const std::string name = StringIdName(id);
  const bool custom = IsCustomName(name);
  // An empty value declares nothing; only a custom property may be empty.
  if (tokens.Empty() && !custom)
    return;
  // Deferral uses the id as written, before aliases are mapped. A pending overflow-y: var(--o)
  // therefore comes back as overflow-y on the second parse and still leaves overflow-x alone.
  if (DeferUnresolvedValue(id, tokens, baseUrl, important))
    return;
  // After mapping, overflow and overflow-y have the same id; the written one lets
  // ParseOverflowAxes tell them apart.
  const int32_t written = id;
  id = StoredPropertyId(id);
  if (tokens.Count() == 1 && TokenKeyword(tokens[0]) == "inherit") {
    SetInherit(id, important);
    return;
  }
  // overflow sets both axes; overflow-y, stored as overflow, leaves the
  // horizontal axis alone and goes on to the keyword parser below.
  if (id == sidOverflow && ParseOverflowAxes(written, tokens, important))
    return;
  // Quirks-mode documents let unitless numbers stand for pixels in a few
  // length properties, for as long as this value is parsed.
  TQuirkyPropertyScope quirky(id);
  if (ParseShorthand(*this, id, tokens, baseUrl, important) || ParseLonghand(id, tokens, baseUrl, important))
    return;
  // A property this style does not know stores nothing unless it is custom.
  if (custom)
    StoreCustomProperty(id, tokens, baseUrl, important);
}

// Stores a value that cannot be parsed yet as a copy of its tokens and returns true, which ends
// ParseProperty. The var() test comes first: a value with both var() and relative calc() is marked
// HasVar only, and after substitution it passes through here again and may be marked CalcPending.
bool TVantrelStyle::DeferUnresolvedValue(int32_t id, const TVantrelCssTokens& tokens, const std::string& baseUrl,
                                         bool important)
{
  // var() is kept as tokens until the element's custom properties are known.
  if (ContainsVar(tokens)) {
    auto v = TVantrelPropertyValue::MakeTokens(DeepCopy(tokens), important, true);
    // Text carries the base URL, so that the second parse gets the same one as the first.
    v.Text = baseUrl;
    SetPropertyNext(id, std::move(v));
    return true;
  }
  // calc() with font- or viewport-relative units is kept until the
  // element's font and the viewport are known.
  if (!CurrentCalcContext() && ContainsRelativeMath(tokens)) {
    // With a calc context in place this branch is skipped and the value goes on to the parsers.
    // That is how the second parse from ResolveCalcValue gets past this point.
    auto v = TVantrelPropertyValue::MakeTokens(DeepCopy(tokens), important, false);
    v.CalcPending = true;
    v.Text = baseUrl;
    SetPropertyNext(id, std::move(v));
    return true;
  }
  return false;
}

// Returns true when the value is dealt with and false when the keyword parser still has to store
// the vertical axis. overflow: hidden scroll stores hidden as overflow-x and scroll in the
// overflow slot, and returns true. overflow: hidden stores overflow-x here and returns false, so
// ParseKeywordLonghand fills the overflow slot.
bool TVantrelStyle::ParseOverflowAxes(int32_t written, const TVantrelCssTokens& tokens, bool important)
{
  std::string_view list = GetKeywordList(sidOverflow);
  if (tokens.Count() == 2) {
    // Two keywords: horizontal, then vertical; only overflow itself takes two.
    int32_t a, b;
    if (written == sidOverflow && ParseCssKeyword(tokens[0], a, list) && ParseCssKeyword(tokens[1], b, list)) {
      SetPropertyNext(sidOverflowX, TVantrelPropertyValue::MakeInteger(a, important));
      SetPropertyNext(sidOverflow, TVantrelPropertyValue::MakeInteger(b, important));
    }
    // Also reached for an invalid pair, which is dropped whole: neither axis is stored unless both
    // words are known.
    return true;
  }
  // One keyword for overflow sets the horizontal axis too; the vertical one
  // is stored by the keyword parser.
  const TVantrelCssToken* one = tokens.Count() == 1 ? tokens[0] : nullptr;
  int32_t k;
  if (written == sidOverflow && ParseCssKeyword(one, k, list))
    SetPropertyNext(sidOverflowX, TVantrelPropertyValue::MakeInteger(k, important));
  return false;
}

// The properties whose value is one length (or one of a few keywords):
// the keywords each takes and the kinds of number it accepts.
static bool SingleLengthSyntax(int32_t id, std::string_view& keywords, int32_t& flags)
{
  // The outputs are set only when the function returns true. The first flag set allows negative
  // lengths, as margins, offsets and text-indent need; the second refuses them for sizes, padding
  // and gaps.
  const int32_t lp = lfLength | lfPercent;
  const int32_t lpn = lfLength | lfPercent | lfNonNegative;
  switch (id) {
  case sidMarginTop:
  case sidMarginRight:
  case sidMarginBottom:
  case sidMarginLeft:
  case sidTop:
  case sidRight:
  case sidBottom:
  case sidLeft:
    keywords = "auto";
    flags = lp;
    return true;
  case sidPaddingTop:
  case sidPaddingRight:
  case sidPaddingBottom:
  case sidPaddingLeft:
    keywords = {};
    flags = lpn;
    return true;
  case sidWidth:
  case sidHeight:
  case sidMinWidth:
  case sidMinHeight:
    keywords = "auto;fit-content;min-content;max-content";
    flags = lpn;
    return true;
  case sidMaxWidth:
  case sidMaxHeight:
    keywords = "none;fit-content;min-content;max-content";
    flags = lpn;
    return true;
  case sidFontSize:
    keywords = "xx-small;x-small;small;medium;large;x-large;xx-large;smaller;larger";
    flags = lpn;
    return true;
  case sidLineHeight:
    keywords = "normal";
    // lfNumber lets line-height take a bare number such as 1.5 besides lengths and percentages.
    flags = lpn | lfNumber;
    return true;
  case sidTextDecorationThickness:
    keywords = "auto;from-font";
    flags = lpn;
    return true;
  case sidRowGap:
  case sidColumnGap:
    keywords = "normal";
    flags = lpn;
    return true;
  case sidFlexBasis:
    keywords = "auto;content;fit-content;min-content;max-content";
    flags = lpn;
    return true;
  case sidZIndex:
    keywords = "auto";
    // z-index takes a whole number or auto, yet it goes through the length parser and is stored as
    // a length value, not as an integer value.
    flags = lfInteger;
    return true;
  case sidTextIndent:
    keywords = {};
    flags = lp;
    return true;
  default:
    return false;
  }
}

// The parser of each property that is not a shorthand. True when the
// property is one of them, whether or not its value was valid.
bool TVantrelStyle::ParseLonghand(int32_t id, const TVantrelCssTokens& tokens, const std::string& baseUrl,
                                  bool important)
{
  // Null unless the value is exactly one token. Single-token properties then store nothing for a
  // longer value: width: 1px 2px is consumed without touching an earlier width.
  const TVantrelCssToken* one = tokens.Count() == 1 ? tokens[0] : nullptr;
  std::string_view lengthKeywords;
  int32_t lengthFlags = 0;
  if (SingleLengthSyntax(id, lengthKeywords, lengthFlags)) {
    if (one)
      ParseLengthProperty(id, one, lengthKeywords, lengthFlags, important);
    return true;
  }
  const int32_t lpn = lfLength | lfPercent | lfNonNegative;
  switch (id) {
  // keyword rows
  case sidBorderTopStyle:
  case sidBorderRightStyle:
  case sidBorderBottomStyle:
  case sidBorderLeftStyle:
  case sidOutlineStyle:
  case sidListStyleType:
  case sidListStylePosition:
  case sidTextDecorationStyle:
  case sidWhiteSpace:
  case sidTextAlign:
  case sidVerticalAlign:
  case sidPosition:
  case sidOverflow:
  case sidOverflowX:
  case sidDisplay:
  case sidVisibility:
  case sidUserSelect:
  case sidAppearance:
  case sidBoxSizing:
  case sidFloat:
  case sidClear:
  case sidBorderCollapse:
  case sidTableLayout:
  case sidTextTransform:
  case sidFlexDirection:
  case sidFlexWrap:
  case sidJustifyContent:
  case sidAlignContent:
  case sidCaptionSide:
  case sidOverflowWrap:
  case sidFontStyle:
  case sidFontVariant:
    ParseKeywordLonghand(id, one, important);
    return true;
  case sidBackgroundColor:
  case sidBorderTopColor:
  case sidBorderRightColor:
  case sidBorderBottomColor:
  case sidBorderLeftColor:
  case sidOutlineColor: {
    TVantrelWebColor c;
    if (ParseCssColor(one, c))
      SetPropertyNext(id, TVantrelPropertyValue::MakeColor(c, important));
    return true;
  }
  case sidColor: {
    TVantrelWebColor c;
    if (!ParseCssColor(one, c))
      return true;
    // currentColor on color itself would refer to its own value, so it is stored as inherit and
    // takes the parent's color.
    if (c.IsCurrentColor)
      SetPropertyNext(id, TVantrelPropertyValue::MakeInherit(important));
    else
      SetPropertyNext(id, TVantrelPropertyValue::MakeColor(c, important));
    return true;
  }
  case sidTextDecorationColor:
  case sidTextEmphasisColor: {
    TVantrelWebColor c;
    if (ParseDecorationColor(one, c))
      SetPropertyNext(id, TVantrelPropertyValue::MakeColor(c, important));
    return true;
  }
  case sidBorderTopWidth:
  case sidBorderRightWidth:
  case sidBorderBottomWidth:
  case sidBorderLeftWidth:
  case sidOutlineWidth: {
    TVantrelCssLength l;
    if (ParseBorderWidth(one, l))
      SetPropertyNext(id, TVantrelPropertyValue::MakeLength(l, important));
    return true;
  }
  case sidFontFamily: {
    std::string text;
    if (ParseFontFamilyList(tokens, 0, text))
      SetPropertyNext(id, TVantrelPropertyValue::MakeString(text, important));
    return true;
  }
  case sidFontWeight: {
    TVantrelCssLength l;
    if (ParseFontWeight(one, l))
      SetPropertyNext(id, TVantrelPropertyValue::MakeLength(l, important));
    return true;
  }
  case sidListStyleImage: {
    std::string url;
    if (!one || !ParseImageUrlOrNone(one, url))
      return true;
    // The image and its base URL are stored together, so that a relative URL can be resolved
    // against the sheet that declared it. Storing one without the other would pair an image with
    // the wrong base.
    SetPropertyNext(sidListStyleImage, TVantrelPropertyValue::MakeString(url, important));
    SetPropertyNext(sidListStyleImageBaseurl, TVantrelPropertyValue::MakeString(baseUrl, important));
    return true;
  }
  case sidBorderSpacing: {
    TVantrelCssLength x, y;
    if (!ParseLengthPair(tokens, x, y, lfLength | lfNonNegative))
      return true;
    SetPropertyNext(sidVantrelBorderSpacingX, TVantrelPropertyValue::MakeLength(x, important));
    SetPropertyNext(sidVantrelBorderSpacingY, TVantrelPropertyValue::MakeLength(y, important));
    return true;
  }
  case sidBorderRadiusX:
  case sidBorderRadiusY: {
    TVantrelCssLength box[4];
    int32_t n = ParseLengthBox(tokens, box, lpn);
    if (n > 0)
      StoreBoxLengths(*this, id == sidBorderRadiusX ? sidBorderTopLeftRadiusX : sidBorderTopLeftRadiusY, box, n,
                      important);
    return true;
  }
  case sidBorderTopLeftRadius:
  case sidBorderTopRightRadius:
  case sidBorderBottomRightRadius:
  case sidBorderBottomLeftRadius: {
    TVantrelCssLength x, y;
    if (!ParseLengthPair(tokens, x, y, lpn))
      return true;
    // The corner number is added to the first X and first Y id. This works only while the three
    // groups of corner ids are numbered consecutively and in the same corner order.
    const int32_t corner = id - sidBorderTopLeftRadius;
    SetPropertyNext(sidBorderTopLeftRadiusX + corner, TVantrelPropertyValue::MakeLength(x, important));
    SetPropertyNext(sidBorderTopLeftRadiusY + corner, TVantrelPropertyValue::MakeLength(y, important));
    return true;
  }
  case sidOpacity:
    ParseOpacity(one, important);
    return true;
  case sidOrder:
    // A number written with a fraction is refused, not rounded. The bound of 2e9 lies below the
    // int32 maximum of 2147483647, so a number clamped to it fits the conversion.
    if (one && one->Kind == ctkNumber && !one->IsReal)
      SetPropertyNext(
          id, TVantrelPropertyValue::MakeInteger(int32_t(std::nearbyint(ClampMagnitude(one->Number, 2e9))), important));
    return true;
  case sidFlexGrow:
  case sidFlexShrink:
    // A negative factor is invalid and leaves an earlier declaration standing.
    if (one && one->Kind == ctkNumber && one->Number >= 0)
      SetPropertyNext(id, TVantrelPropertyValue::MakeNumber(one->Number, important));
    return true;
  case sidGap: {
    TVantrelCssLength box[4];
    int32_t n = ParseLengthBox(tokens, box, lpn, "normal");
    if (n == 0)
      return true;
    // The first length is the row gap and the second the column gap; a single length serves for
    // both. gap: 10px 20px gives rows 10px and columns 20px, and gap: 10px gives 10px for both.
    SetPropertyNext(sidRowGap, TVantrelPropertyValue::MakeLength(box[0], important));
    SetPropertyNext(sidColumnGap, TVantrelPropertyValue::MakeLength(n >= 2 ? box[1] : box[0], important));
    return true;
  }
  case sidCursor:
  case sidContent:
  case sidTransform:
  case sidTransformOrigin:
  case sidTextEmphasisStyle:
  case sidFill:
  case sidStroke:
  case sidStrokeWidth:
  case sidFillOpacity:
  case sidStrokeOpacity:
  case sidFillRule:
    // The text is stored without checking that it suits the property, so code reading these values
    // must handle words it does not know.
    SetPropertyNext(id, TVantrelPropertyValue::MakeString(TokensToText(tokens, 0, -1, true), important));
    return true;
  case sidCounterReset:
  case sidCounterIncrement: {
    // One string per token, so counter-reset: section 2 becomes a list of two entries, the name
    // and its number.
    std::vector<std::string> list;
    for (const TVantrelCssToken* t : tokens)
      list.push_back(TokenToText(t, true));
    SetPropertyNext(id, TVantrelPropertyValue::MakeStringList(std::move(list), important));
    return true;
  }
  case sidGridTemplateColumns:
  case sidGridTemplateRows:
    ParseTrackList(*this, id, tokens, important);
    return true;
  case sidGridColumnStart:
  case sidGridColumnEnd:
  case sidGridRowStart:
  case sidGridRowEnd:
    ParseGridLine(*this, id, tokens, important);
    return true;
  case sidAspectRatio:
    ParseAspectRatio(tokens, important);
    return true;
  default:
    return false;
  }
}

// One keyword, stored as its index in the property's keyword list.
void TVantrelStyle::ParseKeywordLonghand(int32_t id, const TVantrelCssToken* one, bool important)
{
  if (!one)
    return;
  const std::string word = TokenKeyword(one);
  // A word missing from the list gives -1, and unless one of the special cases below changes that,
  // nothing is stored.
  int32_t k = ListIndexOf(word, GetKeywordList(id), -1);
  // initial is stored as the initial keyword where that is not the list's
  // first entry; oblique is drawn as italic, and every small-caps variant as
  // small-caps.
  if (k < 0 && word == "initial") {
    if (id == sidDisplay)
      k = ListIndexOf("inline", GetKeywordList(id), -1);
    else if (id == sidVisibility)
      k = 0;
  }
  if (k < 0 && id == sidFontStyle && word == "oblique")
    k = 1;
  if (id == sidFontVariant && k > 1)
    k = 1;
  if (k >= 0)
    SetPropertyNext(id, TVantrelPropertyValue::MakeInteger(k, important));
}

// A number or a percentage, clamped to 0..1.
void TVantrelStyle::ParseOpacity(const TVantrelCssToken* one, bool important)
{
  if (!one)
    return;
  float v;
  if (one->Kind == ctkNumber)
    v = float(Limit(one->Number, 0, 1));
  else if (one->Kind == ctkPercentage)
    v = float(Limit(one->Number, 0, 100) / 100);
  else
    return;
  SetPropertyNext(sidOpacity, TVantrelPropertyValue::MakeNumber(v, important));
}

// "auto" before or after a ratio, which is a number or "width / height".
void TVantrelStyle::ParseAspectRatio(const TVantrelCssTokens& tokens, bool important)
{
  // s and e bound the ratio once auto is left out. For auto 16 / 9, with four tokens, s is 1 and e
  // is 3; for 16 / 9 auto, s is 0 and e is 2. A lone auto skips this step, is no number, and
  // stores nothing.
  int32_t s = 0, e = tokens.Count() - 1;
  if (e > 0) {
    if (TokenKeyword(tokens[0]) == "auto")
      s = 1;
    else if (TokenKeyword(tokens[e]) == "auto")
      --e;
  }
  // Zero means that no valid ratio was found. Both sides of the slash must be above zero, which
  // also rules out a division by zero; 16 / 9 gives about 1.78.
  double ratio = 0;
  if (s == e && tokens[s]->Kind == ctkNumber)
    ratio = tokens[s]->Number;
  else if (e == s + 2 && tokens[s]->Kind == ctkNumber && tokens[s]->Number > 0 && DelimChar(tokens[s + 1]) == '/' &&
           tokens[e]->Kind == ctkNumber && tokens[e]->Number > 0)
    ratio = double(tokens[s]->Number) / double(tokens[e]->Number);
  if (ratio > 0)
    SetPropertyNext(sidAspectRatio,
                    TVantrelPropertyValue::MakeNumber(float(Limit(ratio, 1.0000000116860974e-7, 1e7)), important));
}

// A custom property keeps its tokens, whatever they are, unless they hold
// something no value may hold.
void TVantrelStyle::StoreCustomProperty(int32_t id, const TVantrelCssTokens& tokens, const std::string& baseUrl,
                                        bool important)
{
  // An empty custom property is valid and is stored with an empty token list, which
  // GetCustomProperty reports as found.
  if (!tokens.Empty() && !IsValidValue(tokens, 0))
    return;
  auto v = TVantrelPropertyValue::MakeTokens(DeepCopy(tokens), important, false);
  // The base URL of the declaring sheet travels with the tokens, and GetCustomProperty hands both
  // out together.
  v.Text = baseUrl;
  SetPropertyNext(id, std::move(v));
}

// ---- resolving var() and relative math ----

void TVantrelStyle::ResolveVars(const TVantrelCustomPropertySource& element)
{
  // Replaces var() in the pending values and parses them again. If the substituted value is
  // invalid for its property, nothing is stored and the entry stays as tokens. A shorthand's entry
  // also stays under its own id, since its results go to the longhand slots.
  if (!HasVar)
    return;
  // The ids are collected first because ParseProperty adds and replaces entries in Values, which
  // must not happen while it is being walked.
  std::vector<int32_t> ids;
  ids.reserve(Values.size());
  for (const auto& [id, value] : Values)
    if (value.HasVar && value.Kind == vkTokens && value.Tokens)
      ids.push_back(id);
  for (int32_t id : ids) {
    // Looked up afresh, because resolving an earlier id may have replaced this entry. If gap:
    // var(--a) has order 3 and row-gap: var(--b) order 2, resolving gap first overwrites row-gap,
    // which is then no longer pending. With row-gap at order 5, the result from gap loses to it.
    // Either way the outcome does not depend on which id comes first.
    auto it = Values.find(id);
    if (it == Values.end() || !it->second.HasVar || it->second.Kind != vkTokens || !it->second.Tokens)
      continue;
    // The pending value keeps its (substituted) tokens until something
    // replaces it; parse from a copy so that a replacement cannot free the
    // list being read.
    std::string base = it->second.Text;
    ResolveValueVars(id, *it->second.Tokens, element, base);
    TVantrelCssTokenList substituted;
    CopyTokens(*it->second.Tokens, substituted);
    // Read before ParseProperty runs, since the entry may be replaced during that call.
    const int32_t order = it->second.Order;
    const bool important = it->second.Important;
    // The result takes the place of the original declaration in the cascade. A pending value of
    // order 4 gives results of order 4, which replace the pending tokens but lose to a declaration
    // of order 6 and the same importance. FixedOrder must go back to 0 afterwards, or later
    // declarations would share this order.
    FixedOrder = order;
    ParseProperty(id, substituted, base, important);
    FixedOrder = 0;
  }
}

// Parses one pending calc() value again with the element's font and viewport known. It does
// nothing for an id that is missing or not pending.
void TVantrelStyle::ResolveCalcValue(int32_t id, const TVantrelCalcContext& context)
{
  auto it = Values.find(id);
  if (it == Values.end() || !it->second.CalcPending || it->second.Kind != vkTokens || !it->second.Tokens)
    return;
  // Tokens, base URL, order and importance are copied out first, because ParseProperty may replace
  // the entry they come from.
  TVantrelCssTokenList tokens;
  CopyTokens(*it->second.Tokens, tokens);
  const std::string base = it->second.Text;
  const int32_t order = it->second.Order;
  const bool important = it->second.Important;
  // The scope must be open before ParseProperty is called: while CurrentCalcContext() is null,
  // DeferUnresolvedValue would store the value as pending again. It closes when the function
  // returns.
  TVantrelCalcContextScope scope(context);
  FixedOrder = order;
  ParseProperty(id, tokens, base, important);
  FixedOrder = 0;
}

void TVantrelStyle::ResolveCalcs(const TVantrelCalcContext& context)
{
  if (!HasCalc)
    return;
  // Ids are gathered before resolving for the same reason as in ResolveVars. ResolveCalcValue
  // checks each one again, so an entry replaced in the meantime is passed over.
  std::vector<int32_t> ids;
  for (const auto& [id, value] : Values)
    if (value.CalcPending)
      ids.push_back(id);
  for (int32_t id : ids)
    ResolveCalcValue(id, context);
}
