// var() and deferred values: the tests that keep a declaration's tokens
// until the element's custom properties (var()) or its font and the
// viewport (relative units in math functions) are known, and the
// substitution of var() with its limits on depth, nesting and the number
// of tokens it may produce.
#pragma once

#include "Vantrel/base/Vantrel.StringId.h"
#include "Vantrel/css/Vantrel.CssTokenizer.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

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

namespace VantrelStyle::Detail {

// A custom property's name: two dashes and at least one more character.
inline bool IsCustomName(std::string_view name)
{
  return name.size() >= 3 && name[0] == '-' && name[1] == '-';
}

} // namespace VantrelStyle::Detail
