// A style sheet of one cascade origin: the rules of one or more CSS texts as
// selectors pointing to one declared style per rule, under the media
// conditions in force for them, sorted into cascade order and indexed by the
// most selective key of each selector's rightmost compound.
#pragma once

#include "Vantrel/css/Vantrel.CssSelector.h"
#include "Vantrel/css/Vantrel.FontFace.h"
#include "Vantrel/css/Vantrel.MediaQuery.h"
#include "Vantrel/css/Vantrel.Style.h"

#include <memory>
#include <unordered_map>
#include <vector>

using TVantrelSelectorRefs = std::vector<TVantrelCssSelector*>;

class TVantrelStylesheet {
public:
  TVantrelStylesheet() = default;
  ~TVantrelStylesheet();
  TVantrelStylesheet(const TVantrelStylesheet&) = delete;
  TVantrelStylesheet& operator=(const TVantrelStylesheet&) = delete;

  std::vector<std::unique_ptr<TVantrelCssSelector>> Selectors;
  std::vector<std::unique_ptr<TVantrelStyle>> Styles;
  std::vector<std::unique_ptr<TVantrelMediaQueryListList>> MediaListLists;
  std::vector<std::unique_ptr<TVantrelMediaQueryList>> MediaLists;
  int32_t NextOrder = 0;
  std::unordered_map<int32_t, TVantrelSelectorRefs> ByTag, ByClass, ById;
  TVantrelSelectorRefs Universal;
  bool Indexed = false;
  TVantrelFontFaceList* FontFaces = nullptr; // not owned; only the author sheet has one

  // The media list-list, when given, is adopted by the sheet.
  void ParseText(std::string_view text, const std::string& baseUrl, bool quirks,
                 std::unique_ptr<TVantrelMediaQueryListList> media, bool topLevel);
  void AddRules(const TVantrelCssTokens& tokens, const std::string& baseUrl, bool quirks,
                TVantrelMediaQueryListList* media, bool topLevel);
  void BuildIndex();
  void ClearIndex();
  const TVantrelSelectorRefs* SelectorsById(TVantrelStringId id) const;
  const TVantrelSelectorRefs* SelectorsByClass(TVantrelStringId id) const;
  const TVantrelSelectorRefs* SelectorsByTag(TVantrelStringId id) const;
  const TVantrelSelectorRefs* UniversalSelectors() const { return Indexed ? &Universal : nullptr; }
  void ApplyMedia(const TVantrelMediaFeatures& env);
  bool MediaChanged(const TVantrelMediaFeatures& oldEnv, const TVantrelMediaFeatures& newEnv) const;

private:
  TVantrelMediaQueryListList* Adopt(std::unique_ptr<TVantrelMediaQueryListList> media);
  void WalkRules(const TVantrelCssRawRuleList& rules, const std::string& baseUrl, bool quirks,
                 TVantrelMediaQueryListList* media);
  void AddStyleRule(const TVantrelCssRawRule& rule, const std::string& baseUrl, bool quirks,
                    TVantrelMediaQueryListList* media);
  void AddMediaRule(const TVantrelCssRawRule& rule, const std::string& baseUrl, bool quirks,
                    TVantrelMediaQueryListList* media);
  void AddSelector(std::unique_ptr<TVantrelCssSelector> selector);
  void IndexSelectors();
  int32_t RuleDepth = 0;
};

// A supports condition over component values.
bool EvalSupports(const TVantrelCssTokens& tokens, int32_t depth);
