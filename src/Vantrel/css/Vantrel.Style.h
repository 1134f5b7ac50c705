// Declared CSS values and their store: TVantrelPropertyValue, and
// TVantrelStyle, which parses declarations into values by property (the
// shorthands into their longhands, Vantrel.CssShorthands) and keeps var()
// and font- or viewport-relative math as tokens until the element resolves
// them. The value parsers it offers too are in Vantrel.CssCalc (keywords,
// lengths, angles, URLs, calc()), Vantrel.CssValues (colours, positions,
// compound values), Vantrel.CssGridValues and Vantrel.CssVariables (var()).
#pragma once

#include "Vantrel/base/Vantrel.CssLength.h"
#include "Vantrel/base/Vantrel.StringId.h"
#include "Vantrel/base/Vantrel.WebColor.h"
#include "Vantrel/css/Vantrel.CssCalc.h"
#include "Vantrel/css/Vantrel.CssGridValues.h"
#include "Vantrel/css/Vantrel.CssParser.h"
#include "Vantrel/css/Vantrel.CssValues.h"
#include "Vantrel/css/Vantrel.CssVariables.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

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

class TVantrelStyle;

// Custom properties looked up in a chain of declared styles, the element's
// own first and then its ancestors'.
class TVantrelStyleChain : public TVantrelCustomPropertySource {
public:
  std::vector<const TVantrelStyle*> Styles;
  bool GetCustomProperty(TVantrelStringId id, const TVantrelCssTokenList*& tokens, std::string& baseUrl) const override;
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
};

// The keyword list of a keyword-valued property, or empty.
std::string_view GetKeywordList(int32_t id);
// The longhands of a shorthand, in order; empty for other ids.
const std::vector<int32_t>& ShorthandLonghands(int32_t id);
// True for the six SVG presentation properties kept as text.
bool IsSvgPresentationProperty(int32_t id);
