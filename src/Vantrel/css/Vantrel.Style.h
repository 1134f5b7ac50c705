// Declared CSS values: the parsers that turn component values (white space
// already removed) into lengths, angles, URLs, colours, positions, sizes,
// border values, box lists and the pieces of the font shorthand. Every
// parser answers with a Boolean (or a count) and never raises; on failure
// the declaration that asked is dropped.
#pragma once

#include "Vantrel/base/Vantrel.CssLength.h"
#include "Vantrel/base/Vantrel.StringId.h"
#include "Vantrel/base/Vantrel.WebColor.h"
#include "Vantrel/css/Vantrel.CssParser.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <memory>
#include <unordered_map>
#include <vector>

// ---- Lengths and calc ----

// Flags of ParseCssLength. A zero number is always accepted as 0 px.
enum : int32_t {
  lfLength = 1,
  lfPercent = 2,
  lfNumber = 4,
  lfInteger = 8, // numbers without fraction or exponent (allows numbers)
  lfNonNegative = 16,
};

// The unit words in the order of TVantrelCssUnits, from its value 1 on.
inline constexpr std::string_view CssUnitList = "%;in;cm;mm;em;ex;pt;pc;px;vw;vh;vmin;vmax;rem;ch;fr;cqw;cqh;cqi;cqb;cqmin;cqmax";

struct TVantrelCalcTerm {
  float Px = 0;
  float Percent = 0;
  bool IsNumber = false;
};

// The bases of font- and viewport-relative units inside calc(), min(),
// max() and clamp().
struct TVantrelCalcContext {
  float EmSize = 0, RootEmSize = 0, ExSize = 0, ChSize = 0, ViewportWidth = 0, ViewportHeight = 0;
};

// The context in force on this thread, or none. Relative units inside math
// functions fail without one.
const TVantrelCalcContext* CurrentCalcContext();
// Puts a context in force for the lifetime of the scope.
class TVantrelCalcContextScope {
public:
  explicit TVantrelCalcContextScope(const TVantrelCalcContext& context);
  ~TVantrelCalcContextScope();
  TVantrelCalcContextScope(const TVantrelCalcContextScope&) = delete;
  TVantrelCalcContextScope& operator=(const TVantrelCalcContextScope&) = delete;

private:
  const TVantrelCalcContext* Saved;
};

// Quirks mode: while a scope with the flag set lives on this thread, the
// author's declarations of the legacy length properties (width, height,
// margins, paddings, border widths, insets, font-size ...) read a bare
// number as px.
class TVantrelQuirkyLengthScope {
public:
  // Whether a scope with the flag set is in force on this thread.
  static bool InForce();
  explicit TVantrelQuirkyLengthScope(bool quirks);
  ~TVantrelQuirkyLengthScope();
  TVantrelQuirkyLengthScope(const TVantrelQuirkyLengthScope&) = delete;
  TVantrelQuirkyLengthScope& operator=(const TVantrelQuirkyLengthScope&) = delete;

private:
  bool Saved;
};

TVantrelCssToken* TokenAtOrNil(const TVantrelCssTokens& list, int32_t index);
std::string TokenKeyword(const TVantrelCssToken* token);
// The character of a delimiter token of 1 to 127, else '\0'.
char DelimChar(const TVantrelCssToken* token);
float ClampMagnitude(double x, double limit);
bool ParseCssKeyword(const TVantrelCssToken* token, int32_t& index, std::string_view keywordList, int32_t base = 0);
bool ParseCssLength(const TVantrelCssToken* token, TVantrelCssLength& length, int32_t flags,
                    std::string_view keywordList = {});
bool EvaluateCalc(const TVantrelCssTokens& tokens, bool nonNegative, bool allowNumber, TVantrelCssLength& length);
bool IsMathFunctionName(std::string_view name);
bool EvaluateMathFunction(std::string_view name, const TVantrelCssTokens& tokens, TVantrelCssLength& length);
bool ParseCssAngle(const TVantrelCssToken* token, float& degrees, bool allowPercent);
// The URL as text; nothing is opened or fetched here.
bool ParseCssUrl(const TVantrelCssToken* token, std::string& url);

// ---- Colours, positions and compound values ----

// Keyword indexes of a position.
enum : int32_t { pkLeft = 0, pkRight = 1, pkTop = 2, pkBottom = 3, pkCenter = 4 };
inline constexpr std::string_view CssPositionKeywords = "left;right;top;bottom;center";
inline constexpr std::string_view CssBorderStyleKeywords =
    "none;hidden;dotted;dashed;solid;double;groove;ridge;inset;outset";
inline constexpr std::string_view CssFontWeightKeywords = "normal;bold;bolder;lighter";
inline constexpr std::string_view CssFontStyleKeywords = "normal;italic";
inline constexpr std::string_view CssFontVariantKeywords =
    "normal;small-caps;all-small-caps;petite-caps;all-petite-caps;unicase;titling-caps";
// Background-size keywords: auto 0, cover 1, contain 2.
inline constexpr std::string_view CssBackgroundSizeKeywords = "auto;cover;contain";

bool ParseCssColor(const TVantrelCssToken* token, TVantrelWebColor& color);
bool ParseColorFunction(std::string_view name, const TVantrelCssTokens& arguments, TVantrelWebColor& color);
bool ParseDecorationColor(const TVantrelCssToken* token, TVantrelWebColor& color);
bool IsKeywordOf(const TVantrelCssLength& length, int32_t a, int32_t b);
bool ParseCssPosition(const TVantrelCssTokens& tokens, int32_t& index, TVantrelCssLength& x, TVantrelCssLength& y,
                      bool keywordsToPercent);
bool ParseBackgroundSize(const TVantrelCssTokens& tokens, int32_t& index, TVantrelCssSize& size);
bool ParseBackgroundPositionAndSize(const TVantrelCssTokens& tokens, int32_t& index, TVantrelCssLength& x,
                                    TVantrelCssLength& y, TVantrelCssSize& size);
bool ParseImageUrlOrNone(const TVantrelCssToken* token, std::string& url);
bool ParseBorderWidth(const TVantrelCssToken* token, TVantrelCssLength& length);
bool ParseBorderValues(const TVantrelCssTokens& tokens, TVantrelCssLength& width, int32_t& style,
                       TVantrelWebColor& color);
bool ParseLengthPair(const TVantrelCssTokens& tokens, TVantrelCssLength& first, TVantrelCssLength& second,
                     int32_t flags);
// Box lists: one to four tokens into slots 0..3; the count, or 0 on failure.
int32_t ParseLengthBox(const TVantrelCssTokens& tokens, TVantrelCssLength (&values)[4], int32_t flags,
                       std::string_view keywordList = {});
int32_t ParseKeywordBox(const TVantrelCssTokens& tokens, int32_t (&values)[4], std::string_view keywordList);
int32_t ParseColorBox(const TVantrelCssTokens& tokens, TVantrelWebColor (&values)[4]);
int32_t ParseBorderWidthBox(const TVantrelCssTokens& tokens, TVantrelCssLength (&values)[4]);
bool ParseFontWeight(const TVantrelCssToken* token, TVantrelCssLength& length);
bool ParseFontPrefix(const TVantrelCssTokens& tokens, int32_t& index, int32_t& style, int32_t& variant,
                     TVantrelCssLength& weight);
bool IsFamilyWord(const TVantrelCssToken* token);
bool ParseFontFamilyList(const TVantrelCssTokens& tokens, int32_t first, std::string& text);

// ---- Declared values and the store ----

enum TVantrelValueKind : uint8_t {
  vkNone = 0,
  vkInherit = 1,
  vkInteger = 2,
  vkIntegerList = 3,
  vkLength = 4,
  vkLengthList = 5,
  vkNumber = 6,
  vkColor = 7,
  vkString = 8,
  vkStringList = 9,
  vkSizeList = 10,
  vkTokens = 11,
};

// One declared value. It owns its lists; CopyValue makes an independent copy.
struct TVantrelPropertyValue {
  TVantrelValueKind Kind = vkNone;
  bool Important = false;
  bool HasVar = false;      // tokens waiting for var() substitution
  bool CalcPending = false; // tokens waiting for the element's calc context
  int32_t Order = 0;
  int32_t IntValue = 0;
  float Number = 0;
  TVantrelCssLength Length;
  TVantrelWebColor Color;
  std::string Text; // the string; for tokens the declaration's base URL
  std::vector<int32_t> IntList;
  TVantrelCssLengthList LengthList;
  std::vector<std::string> TextList;
  TVantrelCssSizeList SizeList;
  std::unique_ptr<TVantrelCssTokenList> Tokens;

  static TVantrelPropertyValue MakeEmpty() { return {}; }
  static TVantrelPropertyValue MakeInherit(bool important);
  static TVantrelPropertyValue MakeInteger(int32_t value, bool important);
  static TVantrelPropertyValue MakeLength(const TVantrelCssLength& length, bool important);
  static TVantrelPropertyValue MakeNumber(float number, bool important);
  static TVantrelPropertyValue MakeColor(const TVantrelWebColor& color, bool important);
  static TVantrelPropertyValue MakeString(std::string text, bool important);
  static TVantrelPropertyValue MakeIntegerList(std::vector<int32_t> list, bool important);
  static TVantrelPropertyValue MakeLengthList(TVantrelCssLengthList list, bool important);
  static TVantrelPropertyValue MakeStringList(std::vector<std::string> list, bool important);
  static TVantrelPropertyValue MakeSizeList(TVantrelCssSizeList list, bool important);
  static TVantrelPropertyValue MakeTokens(std::unique_ptr<TVantrelCssTokenList> list, bool important, bool hasVar);
};

TVantrelPropertyValue CopyValue(const TVantrelPropertyValue& value);

// Where var() finds custom properties: the element, asking its ancestors.
class TVantrelCustomPropertySource {
public:
  virtual ~TVantrelCustomPropertySource() = default;
  // The declared token list of the custom property (kind 11) on this element
  // or the nearest ancestor that declares it, with the base URL of that
  // declaration; false when none declares it.
  virtual bool GetCustomProperty(TVantrelStringId id, const TVantrelCssTokenList*& tokens,
                                 std::string& baseUrl) const = 0;
};

class TVantrelStyle;

// Custom properties looked up in a chain of declared styles, the element's
// own first and then its ancestors'.
class TVantrelStyleChain : public TVantrelCustomPropertySource {
public:
  std::vector<const TVantrelStyle*> Styles;
  bool GetCustomProperty(TVantrelStringId id, const TVantrelCssTokenList*& tokens,
                         std::string& baseUrl) const override;
};

class TVantrelStyle {
public:
  std::unordered_map<int32_t, TVantrelPropertyValue> Values;
  int32_t Counter = 0;
  int32_t FixedOrder = 0;
  bool HasVar = false;
  bool HasCalc = false;

  void Clear();
  // The stored value, or an empty one (kind 0).
  const TVantrelPropertyValue& GetProperty(int32_t id) const;
  void SetProperty(int32_t id, TVantrelPropertyValue value, int32_t order);
  void SetPropertyNext(int32_t id, TVantrelPropertyValue value);
  void SetInherit(int32_t id, bool important);
  void Combine(const TVantrelStyle& other);
  void AddDeclarations(std::string_view text, const std::string& baseUrl);
  void AddDeclarationList(const TVantrelCssTokens& tokens, const std::string& baseUrl);
  void AddPropertyText(int32_t id, std::string_view text, const std::string& baseUrl, bool important);
  // Tokens: component values without white space; borrowed.
  void ParseProperty(int32_t id, const TVantrelCssTokens& tokens, const std::string& baseUrl, bool important);
  void ParseLengthProperty(int32_t id, const TVantrelCssToken* token, std::string_view keywordList, int32_t flags,
                           bool important);
  void ResolveVars(const TVantrelCustomPropertySource& element);
  void ResolveCalcs(const TVantrelCalcContext& context);
  void ResolveCalcValue(int32_t id, const TVantrelCalcContext& context);

private:
  bool DeferUnresolvedValue(int32_t id, const TVantrelCssTokens& tokens, const std::string& baseUrl, bool important);
  bool ParseOverflowAxes(int32_t written, const TVantrelCssTokens& tokens, bool important);
  bool ParseLonghand(int32_t id, const TVantrelCssTokens& tokens, const std::string& baseUrl, bool important);
  void ParseKeywordLonghand(int32_t id, const TVantrelCssToken* one, bool important);
  void ParseOpacity(const TVantrelCssToken* one, bool important);
  void ParseAspectRatio(const TVantrelCssTokens& tokens, bool important);
  void StoreCustomProperty(int32_t id, const TVantrelCssTokens& tokens, const std::string& baseUrl, bool important);
  bool ParseShorthand(int32_t id, const TVantrelCssTokens& tokens, const std::string& baseUrl, bool important);
  void StoreBoxLengths(int32_t firstId, const TVantrelCssLength (&values)[4], int32_t count, bool important);
  void StoreBoxIntegers(int32_t firstId, const int32_t (&values)[4], int32_t count, bool important);
  void StoreBoxColors(int32_t firstId, const TVantrelWebColor (&values)[4], int32_t count, bool important);
  bool ParseBackground(const TVantrelCssTokens& tokens, const std::string& baseUrl, bool important);
  bool ParseBackgroundImage(const TVantrelCssTokens& tokens, const std::string& baseUrl, bool important);
  bool ParseLayerKeywords(int32_t id, const TVantrelCssTokens& tokens, bool important);
  bool ParseBackgroundPositions(const TVantrelCssTokens& tokens, bool important);
  bool ParseBackgroundSizes(const TVantrelCssTokens& tokens, bool important);
  bool ParseBorder(const TVantrelCssTokens& tokens, bool important);
  bool ParseOutline(const TVantrelCssTokens& tokens, bool important);
  bool ParseBorderSide(int32_t id, const TVantrelCssTokens& tokens, bool important);
  bool ParseBorderRadius(const TVantrelCssTokens& tokens, bool important);
  bool ParseListStyle(const TVantrelCssTokens& tokens, const std::string& baseUrl, bool important);
  bool ParseFont(const TVantrelCssTokens& tokens, bool important);
  bool ParseTextDecoration(const TVantrelCssTokens& tokens, bool important);
  bool ParseTextDecorationLine(const TVantrelCssTokens& tokens, bool important);
  bool ParseTextEmphasis(const TVantrelCssTokens& tokens, bool important);
  bool ParseTextEmphasisPosition(const TVantrelCssTokens& tokens, bool important);
  bool ParseFlex(const TVantrelCssTokens& tokens, bool important);
  bool ParseFlexFlow(const TVantrelCssTokens& tokens, bool important);
  bool ParseAlignment(int32_t id, const TVantrelCssTokens& tokens, bool important);
  bool ParseTrackList(int32_t id, const TVantrelCssTokens& tokens, bool important);
  bool ParseGridLine(int32_t id, const TVantrelCssTokens& tokens, bool important);
  bool ParseGridLineShorthand(int32_t id, const TVantrelCssTokens& tokens, bool important);
};

// The keyword list of a keyword-valued property, or empty.
std::string_view GetKeywordList(int32_t id);
// The longhands of a shorthand, in order; empty for other ids.
const std::vector<int32_t>& ShorthandLonghands(int32_t id);
// True for the six SVG presentation properties kept as text.
bool IsSvgPresentationProperty(int32_t id);

// ---- Grid values ----

// The marker entry that opens a minmax() triple in a track list.
constexpr int32_t GridMinMaxMarker = 32766;
// At most this many tracks are stored; grid layout reads no more.
constexpr int32_t GridMaxTracks = 1000;
bool IsBackgroundImageToken(const TVantrelCssToken* token);
bool ParseTrackSize(const TVantrelCssToken* token, TVantrelCssLengthList& list);

// ---- var() and deferred values ----

bool ContainsVar(const TVantrelCssTokens& tokens);
bool ContainsRelativeUnits(const TVantrelCssTokens& tokens);
bool ContainsRelativeMath(const TVantrelCssTokens& tokens);
bool IsValidVarArguments(const TVantrelCssTokens& arguments);

struct TVarSubstState {
  int32_t Budget = 65536;
  bool Aborted = false;
  bool UrlSeen = false;
  std::string BaseUrl;
};

constexpr int32_t VarMaxDepth = 256;
constexpr int32_t VarMaxStack = 256;

bool SubstituteVars(TVantrelCssTokenList& tokens, const TVantrelCustomPropertySource& element,
                    std::vector<int32_t>& stack, int32_t depth, TVarSubstState& state);
void ResolveValueVars(int32_t id, TVantrelCssTokenList& tokens, const TVantrelCustomPropertySource& element,
                      std::string& baseUrl);
std::string ResolveVarsInText(const std::string& text, const TVantrelCustomPropertySource* element);
bool TextContainsVar(std::string_view text);
