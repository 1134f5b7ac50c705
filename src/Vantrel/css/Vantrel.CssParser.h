// The CSS parser: rule lists, at-rules, qualified rules, blocks, functions
// and declarations over the tokenizer's lists, with nested style rules that
// begin with '&' and nested at-rules inside style blocks, and whether a list
// of component values may stand as a value. The small list utilities every
// CSS consumer uses are in Vantrel.CssTokenUtil.
#pragma once

#include "Vantrel/css/Vantrel.CssTokenUtil.h"
#include "Vantrel/css/Vantrel.CssTokenizer.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

class TVantrelCssRawRule {
public:
  bool IsAtRule = false;
  std::string Name; // at-rule name without '@', case as written
  TVantrelCssTokenList Prelude;
  std::unique_ptr<TVantrelCssToken> Block; // the '{' block, or none
};

using TVantrelCssRawRuleList = std::vector<std::unique_ptr<TVantrelCssRawRule>>;

struct TVantrelCssRawDeclaration {
  std::string Name; // empty marks an invalid declaration
  TVantrelCssTokenList Value;
  bool Important = false;
};

using TVantrelCssRawDeclarationList = std::vector<TVantrelCssRawDeclaration>;

// Decides whether a whitespace token between two neighbours (either may be
// none) is kept.
using TVantrelCssKeepWhitespace = std::function<bool(const TVantrelCssToken* before, const TVantrelCssToken* after)>;

enum : int32_t { cpfNest = 1, cpfFilterWhitespace = 2 };

class TVantrelCssParser {
public:
  // Nesting deeper than this empties the construct that would open the next level.
  static constexpr int32_t MaxDepth = 256;

  static TVantrelCssRawRuleList ParseRules(const TVantrelCssTokens& tokens, bool topLevel);
  // The same, taking the tokens over instead of copying them; the list is
  // left empty.
  static TVantrelCssRawRuleList ParseRules(TVantrelCssTokenList&& tokens, bool topLevel);
  static void ParseDeclarations(const TVantrelCssTokens& tokens, TVantrelCssRawDeclarationList& declarations,
                                TVantrelCssRawRuleList& rules);
  static TVantrelCssTokenList& ParseComponentValues(TVantrelCssTokenList& tokens, int32_t flags,
                                                    const TVantrelCssKeepWhitespace& keep = {});
  static TVantrelCssTokenList ParseText(std::string_view text, int32_t flags,
                                        const TVantrelCssKeepWhitespace& keep = {});
  static void NestInPlace(TVantrelCssTokenList& tokens);
  static void FilterWhitespace(TVantrelCssTokenList& tokens, const TVantrelCssKeepWhitespace& keep);

  const TVantrelCssTokens* Tokens;
  int32_t Index = 0;
  int32_t Depth = 0;

  explicit TVantrelCssParser(const TVantrelCssTokens& tokens) : Tokens(&tokens) {}
  TVantrelCssToken* Next();
  TVantrelCssToken* Peek() const;

  TVantrelCssRawRuleList ConsumeRuleList(bool topLevel);
  std::unique_ptr<TVantrelCssRawRule> ConsumeAtRule();
  std::unique_ptr<TVantrelCssRawRule> ConsumeQualifiedRule();
  std::unique_ptr<TVantrelCssToken> ConsumeComponentValue();
  std::unique_ptr<TVantrelCssToken> ConsumeSimpleBlock(char open);
  std::unique_ptr<TVantrelCssToken> ConsumeFunction(const std::string& name);
  void ConsumeBlockContents(TVantrelCssRawDeclarationList& declarations, TVantrelCssRawRuleList& rules);
  // The list holds an ident, then the component values up to the ';'. Takes
  // the tokens out of the list.
  static TVantrelCssRawDeclaration ConsumeDeclaration(TVantrelCssTokenList& list);

  // When set, tokens read are taken out of this list (its slots become
  // empty) instead of being copied.
  TVantrelCssTokenList* Source = nullptr;

private:
  std::unique_ptr<TVantrelCssToken> TakeLast(TVantrelCssToken* t);
  void SkipBlock(char closer);
  bool ConsumePreludeAndBlock(TVantrelCssRawRule& rule);
};

// No token, inside blocks too, is a stray closing bracket, a bad string or a
// bad URL; a value also holds no '!' or ';' from first on.
bool IsValidTokens(const TVantrelCssTokens& list);
bool IsValidValue(const TVantrelCssTokens& list, int32_t first);
