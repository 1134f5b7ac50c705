// fuzz-deps: mrv_Vantrel mrv_Base
// The CSS tokenizer and parser: any input gives tokens whose texts are
// pieces of the input in order and whose values are well-formed UTF-8,
// component values nested at most 257 levels deep, and rules and
// declarations that the parser reads back without fault. The text as a
// selector list gives selectors whose specificity counts stay small and
// sort without fault; as a media query list it evaluates in any environment;
// as the value of every property it stores nothing but known kinds. The same text as
// declarations of every property, with its var() references resolved
// against itself and its deferred calc() against a context, stores only
// values of the kinds the store knows.
#include "Vantrel/base/Vantrel.Unicode.h"
#include "Vantrel/css/Vantrel.CssCalc.h"
#include "Vantrel/css/Vantrel.CssGridValues.h"
#include "Vantrel/css/Vantrel.CssParser.h"
#include "Vantrel/css/Vantrel.CssSelector.h"
#include "Vantrel/css/Vantrel.CssTokenUtil.h"
#include "Vantrel/css/Vantrel.MediaQuery.h"
#include "Vantrel/css/Vantrel.Style.h"

#include <cstdlib>
#include <string>

namespace {

void CheckValues(const TVantrelCssTokens& list, int depth)
{
  if (depth > TVantrelCssParser::MaxDepth + 1)
    std::abort();
  for (const TVantrelCssToken* t : list) {
    if (!IsValidUtf8(t->Value))
      std::abort();
    if (!t->IsBlock() && !t->Children.Empty())
      std::abort();
    CheckValues(t->Children, depth + 1);
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  const std::string text(reinterpret_cast<const char*>(data), size);
  TVantrelCssTokenList tokens = TVantrelCssTokenizer::Tokenize(text);
  std::string pre;
  const std::string& source = PreprocessCss(text, pre) ? pre : text;
  size_t at = 0;
  for (const TVantrelCssToken* t : tokens) {
    if (t->Text.empty() || t->Kind == ctkEnd)
      std::abort();
    size_t found = source.find(t->Text, at);
    if (found == std::string::npos)
      std::abort();
    at = found + t->Text.size();
  }
  CheckValues(tokens, 0);

  TVantrelCssRawRuleList rules = TVantrelCssParser::ParseRules(tokens, true);
  // Taking the tokens over gives the same rules as copying them.
  {
    TVantrelCssRawRuleList taken = TVantrelCssParser::ParseRules(TVantrelCssTokenizer::Tokenize(text), true);
    if (taken.size() != rules.size())
      std::abort();
    for (size_t i = 0; i < rules.size(); ++i)
      if (TokensToText(taken[i]->Prelude, 0, -1, false) != TokensToText(rules[i]->Prelude, 0, -1, false) ||
          bool(taken[i]->Block) != bool(rules[i]->Block) ||
          (rules[i]->Block && TokenToText(taken[i]->Block.get(), false) != TokenToText(rules[i]->Block.get(), false)))
        std::abort();
  }
  for (const auto& r : rules) {
    CheckValues(r->Prelude, 1);
    if (!r->Block)
      continue;
    TVantrelCssRawDeclarationList decls;
    TVantrelCssRawRuleList nested;
    TVantrelCssParser::ParseDeclarations(r->Block->Children, decls, nested);
    for (const auto& d : decls) {
      if (d.Name.empty())
        std::abort();
      CheckValues(d.Value, 1);
      (void)IsValidValue(d.Value, 0);
      (void)TokensToText(d.Value, 0, -1, true);
    }
  }
  TVantrelCssTokenList cv = TVantrelCssParser::ParseText(text, cpfNest | cpfFilterWhitespace);
  CheckValues(cv, 0);
  for (auto& part : SplitByComma(cv))
    (void)IsValidTokens(part);

  const TVantrelCssTokenList withSpaces = TVantrelCssParser::ParseText(text, cpfNest);
  TVantrelCssSelectorList selectors = ParseSelectorList(withSpaces, spfForgiving, false);
  std::vector<TVantrelCssSelector*> refs;
  for (auto& sel : selectors) {
    TVantrelCssSelector::CalcSpecificity(*sel);
    if (sel->Specificity.Ids < 0 || sel->Specificity.Classes < 0 || sel->Specificity.Types < 0)
      std::abort();
    refs.push_back(sel.get());
  }
  SortSelectors(refs);
  auto media = ParseMediaQueryText(text);
  TVantrelMediaFeatures env;
  env.MediaType = 3;
  env.Width = 800;
  env.Height = 0; // a zero height exercises the aspect-ratio edge
  (void)EvalMediaQueryList(*media, env);
  if (size < 300) {
    TVantrelStyle each;
    for (int32_t id = sidFirstProperty; id <= sidLastProperty; ++id)
      each.AddPropertyText(id, text, "base", false);
    each.AddPropertyText(sidAspectRatio, text, "base", true);
    for (const auto& [id, v] : each.Values)
      if (v.Kind > vkTokens)
        std::abort();
  }

  TVantrelStyle style;
  style.AddDeclarations(text, "base");
  TVantrelStyleChain self;
  self.Styles = {&style};
  style.ResolveVars(self);
  TVantrelCalcContext context{16, 16, 8, 8, 800, 600};
  style.ResolveCalcs(context);
  for (const auto& [id, v] : style.Values) {
    if (v.Kind > vkTokens || (v.Kind == vkTokens && !v.Tokens))
      std::abort();
    if (v.Kind == vkLengthList && v.LengthList.size() > 3 * GridMaxTracks)
      std::abort();
  }
  return 0;
}
