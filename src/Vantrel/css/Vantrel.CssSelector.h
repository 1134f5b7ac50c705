// Selectors: the prelude of a style rule as a list of complex selectors,
// stored right to left (the object a parse returns is the rightmost
// compound; Left leads towards the start), with specificity and the stable
// sort the cascade uses. Matching is the element code's.
#pragma once

#include "Vantrel/base/Vantrel.StringId.h"
#include "Vantrel/css/Vantrel.CssParser.h"

#include <memory>
#include <string>
#include <vector>

class TVantrelStyle;
class TVantrelMediaQueryListList;

struct TVantrelSpecificity {
  int32_t Extra = 0, Ids = 0, Classes = 0, Types = 0;
};

void SetSpecificity(TVantrelSpecificity& s, int32_t extra, int32_t ids, int32_t classes, int32_t types);
void AddSpecificity(TVantrelSpecificity& s, const TVantrelSpecificity& other);
int32_t CompareSpecificity(const TVantrelSpecificity& a, const TVantrelSpecificity& b);

class TVantrelCssSelector;
using TVantrelCssSelectorList = std::vector<std::unique_ptr<TVantrelCssSelector>>;

// Kinds of a simple selector.
enum : uint8_t { askClass = 0, askId = 1, askAttribute = 2, askPseudoClass = 3, askPseudoElement = 4 };

class TVantrelAttrSelector {
public:
  uint8_t Kind = askClass;
  TVantrelStringId NsId = NoStringId;
  TVantrelStringId NameId = NoStringId;
  std::string Value;
  int32_t Operator = 0; // '=', '~'=126, '|'=124, '^'=94, '$'=36, '*'=42; 0: present
  bool CaseInsensitive = false;
  std::unique_ptr<TVantrelCssSelectorList> Selectors;
  int32_t A = 0, B = 0;
  bool NoSpecificity = false;
};

class TVantrelCompoundSelector {
public:
  TVantrelCompoundSelector();
  TVantrelStringId NsId;
  TVantrelStringId TagId;
  std::vector<std::unique_ptr<TVantrelAttrSelector>> Items;
};

class TVantrelCssSelector {
public:
  TVantrelSpecificity Specificity;
  int32_t Order = 0;
  std::unique_ptr<TVantrelCssSelector> Left;
  std::unique_ptr<TVantrelCompoundSelector> Compound;
  int32_t Combinator = 32;                     // 32 descendant, 62 child, 43 next sibling, 126 subsequent sibling
  TVantrelStyle* Style = nullptr;              // owned by the style sheet
  TVantrelMediaQueryListList* Media = nullptr; // owned by the style sheet
  bool HasStatePseudo = false;

  static void CalcSpecificity(TVantrelCssSelector& selector);
};

struct TVantrelUsedSelector {
  TVantrelCssSelector* Selector = nullptr; // not owned
  bool AppliedToPseudo = false;
  static TVantrelUsedSelector Create(TVantrelCssSelector* selector, bool flag) { return {selector, flag}; }
};

struct TVantrelAnPlusB {
  int32_t A = 0, B = 0;
  bool Valid = false;
};

// Flags of ParseSelectorList.
enum : int32_t { spfForgiving = 1, spfNoPseudoElement = 2 };

// The list must be component values (white space kept). Without the
// forgiving flag one invalid selector empties the whole result.
TVantrelCssSelectorList ParseSelectorList(const TVantrelCssTokens& tokens, int32_t flags, bool caseFold);
// Stable sort by (specificity, order), ascending.
void SortSelectors(std::vector<TVantrelCssSelector*>& list);
bool HasSimpleSelector(const TVantrelCssSelector& selector, uint8_t kind, const char* name = nullptr);
TVantrelAnPlusB ParseAnPlusB(std::string_view text);
bool IsCaseInsensitiveAttr(std::string_view name);
bool IsKnownPseudoClass(std::string_view name);
bool IsStructuralPseudo(TVantrelStringId id);
