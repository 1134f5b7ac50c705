// Media queries: media query lists parsed into a small tree (types with only
// and not; conditions with not, and, or and parentheses; boolean, plain and
// range features) and evaluated with three-valued logic against the media
// environment the host fills in.
#pragma once

#include "Vantrel/base/Vantrel.StringId.h"
#include "Vantrel/base/Vantrel.Types.h"
#include "Vantrel/css/Vantrel.CssParser.h"

#include <memory>
#include <string>
#include <vector>

enum TVantrelTriState : uint8_t { tsFalse = 0, tsTrue = 1, tsUnknown = 2 };

TVantrelTriState Not3(TVantrelTriState a);
TVantrelTriState And3(TVantrelTriState a, TVantrelTriState b);
TVantrelTriState Or3(TVantrelTriState a, TVantrelTriState b);

// Viewport units of a length value, resolved when the query is evaluated.
enum : uint8_t { mvuNone = 0, mvuVw = 1, mvuVh = 2, mvuVmin = 3, mvuVmax = 4 };

class TVantrelMediaFeature {
public:
  std::string Name; // lower case, without min- or max-
  float Value = 0, Value2 = 0;
  int32_t Op = 0, Op2 = 0; // 1 <=, 2 >=, 3 != (boolean form), 60 <, 61 =, 62 >
  uint8_t ValueUnit = mvuNone, Value2Unit = mvuNone;
};

class TVantrelMediaCondition;

class TVantrelMediaInParens {
public:
  uint8_t Kind = 2; // 0 feature, 1 condition, 2 anything else (unknown)
  std::unique_ptr<TVantrelMediaFeature> Feature;
  std::unique_ptr<TVantrelMediaCondition> Condition;
};

class TVantrelMediaCondition {
public:
  TVantrelStringId Kind = sidAnd; // and, or, not
  std::vector<std::unique_ptr<TVantrelMediaInParens>> Items;
};

class TVantrelMediaQuery {
public:
  // The query "not all", which never matches: what an unparsable query becomes.
  bool Not = true;
  int32_t MediaType = 1; // 0 unknown, 1 all, 2 print, 3 screen, 4 tty ... 11 speech
  std::unique_ptr<TVantrelMediaCondition> Condition;
};

class TVantrelMediaQueryList {
public:
  std::vector<std::unique_ptr<TVantrelMediaQuery>> Queries; // empty: matches everything
};

class TVantrelMediaQueryListList {
public:
  // The lists that must all hold. A style sheet owns them; lists added
  // with Add belong to the list-list until a sheet takes them over.
  std::vector<TVantrelMediaQueryList*> Lists;
  bool FIsActive = false;

  TVantrelMediaQueryListList() = default;
  TVantrelMediaQueryListList(const TVantrelMediaQueryListList&) = delete;
  TVantrelMediaQueryListList& operator=(const TVantrelMediaQueryListList&) = delete;

  void Add(std::unique_ptr<TVantrelMediaQueryList> list);
  // The lists added with Add, for the sheet that adopts this list-list;
  // they stay in Lists.
  std::vector<std::unique_ptr<TVantrelMediaQueryList>> TakeOwned();
  bool IsActive() const { return FIsActive; }
  // True when the result changed.
  bool Evaluate(const TVantrelMediaFeatures& env);

private:
  std::vector<std::unique_ptr<TVantrelMediaQueryList>> FOwned;
};

std::unique_ptr<TVantrelMediaQueryList> ParseMediaQueryText(std::string_view text);
std::unique_ptr<TVantrelMediaQueryList> ParseMediaQueryList(const TVantrelCssTokens& tokens);
bool EvalMediaQueryList(const TVantrelMediaQueryList& list, const TVantrelMediaFeatures& env);
TVantrelTriState EvalMediaQuery(const TVantrelMediaQuery& query, const TVantrelMediaFeatures& env);
