/*
 * Turns CSS text into selectors that share one declared style per rule, then sorts and indexes
 * them for lookup. Parsed rules pass through WalkRules, which re-enters itself by way of AddRules
 * for conditional blocks and hands down the media conditions in force. Parsing only appends to the
 * sheet, so BuildIndex has to run afterwards before the lookups see the new selectors. Supports
 * conditions are settled during parsing, whereas media conditions stay attached to the selectors
 * and can be evaluated again for a new environment.
 */
#include "Vantrel/css/Vantrel.Stylesheet.h"

#include "Vantrel/css/Vantrel.CssText.h"

TVantrelStylesheet::~TVantrelStylesheet()
{
  // Raw pointers go before what they point to: the index before the selectors, the list-lists
  // before the lists, the selectors before the styles.
  ClearIndex();
  MediaListLists.clear();
  MediaLists.clear();
  Selectors.clear();
  Styles.clear();
}

TVantrelMediaQueryListList* TVantrelStylesheet::Adopt(std::unique_ptr<TVantrelMediaQueryListList> media)
{
  if (!media)
    return nullptr;
  // The sheet takes over the lists as well, because nested media rules copy raw list pointers that
  // must live as long as the sheet. A null argument means no condition and stays null.
  for (std::unique_ptr<TVantrelMediaQueryList>& l : media->TakeOwned())
    MediaLists.push_back(std::move(l));
  MediaListLists.push_back(std::move(media));
  return MediaListLists.back().get();
}

void TVantrelStylesheet::ParseText(std::string_view text, const std::string& baseUrl, bool quirks,
                                   std::unique_ptr<TVantrelMediaQueryListList> media, bool topLevel)
{
  TVantrelMediaQueryListList* adopted = Adopt(std::move(media));
  // The tokens are taken over by the rules rather than copied.
  WalkRules(TVantrelCssParser::ParseRules(TVantrelCssTokenizer::Tokenize(text), topLevel), baseUrl, quirks, adopted);
}

void TVantrelStylesheet::AddRules(const TVantrelCssTokens& tokens, const std::string& baseUrl, bool quirks,
                                  TVantrelMediaQueryListList* media, bool topLevel)
{
  WalkRules(TVantrelCssParser::ParseRules(tokens, topLevel), baseUrl, quirks, media);
}

void TVantrelStylesheet::WalkRules(const TVantrelCssRawRuleList& rules, const std::string& baseUrl, bool quirks,
                                   TVantrelMediaQueryListList* media)
{
  // Conditional rules nest through the parser's component values, which are
  // at most 256 levels deep; this bound keeps the walk's own recursion small.
  if (RuleDepth > 64)
    return;
  // Raised only after the depth check, so the early return leaves the count balanced. The
  // outermost walk sees 0 and the 65th nested one sees 64 and still runs; anything deeper is
  // dropped.
  ++RuleDepth;
  for (const auto& rule : rules) {
    if (!rule->IsAtRule) {
      AddStyleRule(*rule, baseUrl, quirks, media);
      continue;
    }
    const std::string name = AsciiLowerCase(std::string_view(rule->Name));
    if (name == "media")
      AddMediaRule(*rule, baseUrl, quirks, media);
    else if (name == "layer") {
      // The block's rules are added in source order under the surrounding media, as if written
      // without the wrapper. A statement without a block adds nothing.
      if (rule->Block)
        AddRules(rule->Block->Children, baseUrl, quirks, media, false);
    } else if (name == "supports") {
      if (rule->Block) {
        TVantrelCssTokenList prelude;
        CopyTokens(rule->Prelude, prelude);
        // A false condition drops the whole block, nested rules included, and nothing is kept for
        // a later re-evaluation.
        if (EvalSupports(prelude, 0))
          AddRules(rule->Block->Children, baseUrl, quirks, media, false);
      }
    } else if (name == "font-face") {
      if (rule->Block && FontFaces)
        if (auto entry = ParseFontFace(rule->Block->Children, baseUrl))
          FontFaces->push_back(std::move(entry));
    }
    // charset, import and every other at-rule: ignored.
  }
  --RuleDepth;
}

void TVantrelStylesheet::AddStyleRule(const TVantrelCssRawRule& rule, const std::string& baseUrl, bool quirks,
                                      TVantrelMediaQueryListList* media)
{
  TVantrelCssTokenList prelude;
  CopyTokens(rule.Prelude, prelude);
  // Nesting changes the tokens, so it works on the copy and leaves the const rule as it was.
  TVantrelCssParser::NestInPlace(prelude);
  TVantrelCssSelectorList list = ParseSelectorList(prelude, 0, quirks);
  // Leaving before the style is made keeps Styles free of entries that no selector points to.
  if (list.empty())
    return;
  auto style = std::make_unique<TVantrelStyle>();
  if (rule.Block) {
    // The scope object must stay alive while the declarations are parsed; it ends with this block.
    const TVantrelQuirkyLengthScope quirky(quirks);
    style->AddDeclarationList(rule.Block->Children, baseUrl);
  }
  // Taken before the move empties the pointer. The style itself stays put when Styles grows, so
  // both selectors of "h1, h2" can share it.
  TVantrelStyle* s = style.get();
  Styles.push_back(std::move(style));
  for (auto& sel : list) {
    sel->Style = s;
    sel->Media = media;
    TVantrelCssSelector::CalcSpecificity(*sel);
    AddSelector(std::move(sel));
  }
}

void TVantrelStylesheet::AddMediaRule(const TVantrelCssRawRule& rule, const std::string& baseUrl, bool quirks,
                                      TVantrelMediaQueryListList* media)
{
  if (!rule.Block)
    return;
  MediaLists.push_back(ParseMediaQueryList(rule.Prelude));
  auto ll = std::make_unique<TVantrelMediaQueryListList>();
  // Copying the outer lists makes the inner condition cumulative: a width query inside a screen
  // query gets two lists, and both must hold. The outer list-list is unchanged for the rules that
  // follow the inner block.
  if (media)
    ll->Lists = media->Lists;
  ll->Lists.push_back(MediaLists.back().get());
  MediaListLists.push_back(std::move(ll));
  AddRules(rule.Block->Children, baseUrl, quirks, MediaListLists.back().get(), false);
}

void TVantrelStylesheet::AddSelector(std::unique_ptr<TVantrelCssSelector> selector)
{
  // The counter runs on across texts parsed into one sheet: if the first text yields orders 0 and
  // 1, the next starts at 2.
  selector->Order = NextOrder++;
  Selectors.push_back(std::move(selector));
}

void TVantrelStylesheet::BuildIndex()
{
  TVantrelSelectorRefs refs;
  refs.reserve(Selectors.size());
  // Sorting works on raw pointers, so ownership is released here and taken back below in sorted
  // order. This relies on SortSelectors only rearranging the entries; a lost or repeated pointer
  // would leak or be deleted twice.
  for (auto& s : Selectors)
    refs.push_back(s.release());
  SortSelectors(refs);
  for (size_t i = 0; i < refs.size(); ++i)
    Selectors[i].reset(refs[i]);
  IndexSelectors();
}

void TVantrelStylesheet::ClearIndex()
{
  ByTag.clear();
  ByClass.clear();
  ById.clear();
  Universal.clear();
  Indexed = false;
}

void TVantrelStylesheet::IndexSelectors()
{
  ClearIndex();
  for (auto& s : Selectors) {
    const TVantrelCompoundSelector& c = *s->Compound;
    const TVantrelAttrSelector* id = nullptr;
    const TVantrelAttrSelector* cls = nullptr;
    // Each selector lands in exactly one bucket, keyed by its first id, else its first class, else
    // its tag. "div.a#b" is found only under b and ".a.c" only under a, so a caller must try all
    // of an element's keys plus the universal list. Buckets keep the sorted order of Selectors.
    for (const auto& item : c.Items) {
      if (item->Kind == askId && !id)
        id = item.get();
      else if (item->Kind == askClass && !cls)
        cls = item.get();
    }
    if (id)
      ById[id->NameId].push_back(s.get());
    else if (cls)
      ByClass[cls->NameId].push_back(s.get());
    else if (c.TagId != UniversalStringId)
      ByTag[c.TagId].push_back(s.get());
    else
      Universal.push_back(s.get());
  }
  Indexed = true;
}

static const TVantrelSelectorRefs* Find(const std::unordered_map<int32_t, TVantrelSelectorRefs>& map, bool indexed,
                                        TVantrelStringId id)
{
  // Null means either no index yet or no selector under this key. A returned pointer holds only
  // until the index is next cleared.
  if (!indexed)
    return nullptr;
  auto it = map.find(id);
  return it == map.end() ? nullptr : &it->second;
}

const TVantrelSelectorRefs* TVantrelStylesheet::SelectorsById(TVantrelStringId id) const
{
  return Find(ById, Indexed, id);
}
const TVantrelSelectorRefs* TVantrelStylesheet::SelectorsByClass(TVantrelStringId id) const
{
  return Find(ByClass, Indexed, id);
}
const TVantrelSelectorRefs* TVantrelStylesheet::SelectorsByTag(TVantrelStringId id) const
{
  return Find(ByTag, Indexed, id);
}

void TVantrelStylesheet::ApplyMedia(const TVantrelMediaFeatures& env)
{
  for (auto& ll : MediaListLists)
    ll->Evaluate(env);
}

bool TVantrelStylesheet::MediaChanged(const TVantrelMediaFeatures& oldEnv, const TVantrelMediaFeatures& newEnv) const
{
  // Compares the combined result of each list-list, not its single lists: if a print list fails in
  // both environments, a width list beside it may flip without counting as a change. The stored
  // evaluation is not touched.
  for (const auto& ll : MediaListLists) {
    bool before = true, after = true;
    for (const TVantrelMediaQueryList* l : ll->Lists) {
      before = before && EvalMediaQueryList(*l, oldEnv);
      after = after && EvalMediaQueryList(*l, newEnv);
    }
    if (before != after)
      return true;
  }
  return false;
}

// ---- supports ----

static bool EvalSupportsInParens(const TVantrelCssToken* t, int32_t depth)
{
  if (!t || !t->IsBlock() || t->Children.Empty() || depth > 256)
    return false;
  if (t->Kind == ctkFunction) {
    if (!SameTextLower(t->Value, "selector"))
      return false;
    return !ParseSelectorList(t->Children, 0, false).empty();
  }
  if (t->Kind != ctkParenBlock)
    return false;
  const TVantrelCssTokens& c = t->Children;
  int32_t i = 0;
  SkipWhitespace(c, i);
  if (i < c.Count() && c[i]->Kind == ctkIdent) {
    int32_t j = i + 1;
    SkipWhitespace(c, j);
    // An identifier followed by a colon marks a declaration, as in "(display: grid)"; "(not
    // (display: grid))" has no colon there and is evaluated as a nested condition.
    if (j < c.Count() && c[j]->Kind == ':') {
      if (!IsCssPropertyName(c[i]->Value))
        return false;
      // The declaration is tried on a throwaway style and counts as supported if parsing stores at
      // least one value.
      TVantrelStyle probe;
      probe.AddDeclarationList(c, "");
      return !probe.Values.empty();
    }
  }
  return EvalSupports(c, depth + 1);
}

bool EvalSupports(const TVantrelCssTokens& tokens, int32_t depth)
{
  // Without white space, operands sit at even positions and keywords at odd ones, which the checks
  // below rely on.
  std::vector<const TVantrelCssToken*> t;
  for (const TVantrelCssToken* x : tokens)
    if (x->Kind != ctkWhitespace)
      t.push_back(x);
  if (t.empty())
    return false;
  if (t[0]->Kind == ctkIdent && SameTextLower(t[0]->Value, "not")) {
    if (t.size() != 2 || (t[1]->Kind != ctkParenBlock && t[1]->Kind != ctkFunction))
      return false;
    // An operand that can't be understood evaluates to false, so negating it gives true.
    return !EvalSupportsInParens(t[1], depth);
  }
  // A well-formed chain has an odd count: "(a) and (b)" is three tokens, while a trailing keyword
  // makes it even.
  if (t.size() % 2 == 0)
    return false;
  bool result = EvalSupportsInParens(t[0], depth);
  std::string keyword;
  for (size_t i = 1; i + 1 < t.size(); i += 2) {
    if (t[i]->Kind != ctkIdent)
      return false;
    const std::string k = AsciiLowerCase(std::string_view(t[i]->Value));
    // The first keyword fixes the chain, so "(a) and (b) or (c)" is false as a whole; mixing needs
    // inner parentheses.
    if ((k != "and" && k != "or") || (!keyword.empty() && k != keyword))
      return false;
    keyword = k;
    // The loop goes on even when the result is already settled, so a bad keyword later in the
    // chain still makes the condition false.
    const bool operand = EvalSupportsInParens(t[i + 1], depth);
    result = k == "and" ? (result && operand) : (result || operand);
  }
  return result;
}
