/*
 * Finds var() references in token trees and replaces them with the custom property's tokens or
 * with the fallback. Substitution makes one replacement per call, so its callers loop until it
 * returns false. One state object goes through all nested calls of a resolution and carries the
 * remaining token budget, the abort flag and the base URL of the first value that holds a URL. The
 * stack of property ids being expanded is what detects cycles.
 */
#include "Vantrel/css/Vantrel.CssVariables.h"

#include "Vantrel/css/Vantrel.CssParser.h"
#include "Vantrel/css/Vantrel.CssText.h"
#include "Vantrel/css/Vantrel.CssTokenUtil.h"

#include <algorithm>
#include <functional>

using VantrelStyle::Detail::IsCustomName;

// Depth-first search that tests a block before its contents and stops at the first match.
static bool AnyToken(const TVantrelCssTokens& tokens, const std::function<bool(const TVantrelCssToken*)>& test)
{
  for (const TVantrelCssToken* t : tokens) {
    if (test(t))
      return true;
    if (t->IsBlock() && AnyToken(t->Children, test))
      return true;
  }
  return false;
}

static bool IsVarFunction(const TVantrelCssToken* t)
{
  return t->Kind == ctkFunction && SameTextLower(t->Value, "var");
}

bool ContainsVar(const TVantrelCssTokens& tokens)
{
  return AnyToken(tokens, IsVarFunction);
}

bool ContainsRelativeUnits(const TVantrelCssTokens& tokens)
{
  return AnyToken(tokens, [](const TVantrelCssToken* t) {
    return t->Kind == ctkDimension &&
           ListContains(AsciiLowerCase(std::string_view(t->Value)), "em;rem;ex;ch;vw;vh;vmin;vmax");
  });
}

// Looks for relative units only beneath a math function: "calc(1px + 2em)" matches, a bare "2em"
// does not.
bool ContainsRelativeMath(const TVantrelCssTokens& tokens)
{
  return AnyToken(tokens, [](const TVantrelCssToken* t) {
    return t->Kind == ctkFunction && ListContains(AsciiLowerCase(std::string_view(t->Value)), "calc;min;max;clamp") &&
           ContainsRelativeUnits(t->Children);
  });
}

// Positions are exact: the custom name at 0, a comma at 1, the fallback from 2. A comma with
// nothing after it is valid and means an empty fallback.
bool IsValidVarArguments(const TVantrelCssTokens& arguments)
{
  if (arguments.Empty())
    return false;
  const TVantrelCssToken* name = arguments[0];
  if (name->Kind != ctkIdent || !IsCustomName(name->Value))
    return false;
  if (arguments.Count() >= 2 && arguments[1]->Kind != ',')
    return false;
  if (arguments.Count() >= 3 && !IsValidValue(arguments, 2))
    return false;
  return true;
}

// Adds up the tokens at all levels and records the deepest level: "f(1)" at depth 0 counts 2 and
// reaches depth 1.
static void CountTokens(const TVantrelCssTokens& tokens, int32_t depth, int64_t& count, int32_t& deepest)
{
  if (depth > deepest)
    deepest = depth;
  for (const TVantrelCssToken* t : tokens) {
    ++count;
    if (t->IsBlock() && !t->Children.Empty())
      CountTokens(t->Children, depth + 1, count, deepest);
  }
}

static bool ContainsUrl(const TVantrelCssTokens& tokens)
{
  return AnyToken(tokens, [](const TVantrelCssToken* t) {
    return t->Kind == ctkUrl || (t->Kind == ctkFunction && SameTextLower(t->Value, "url"));
  });
}

// Makes at most one replacement and returns true if it did, so the caller must call again. False
// means that nothing more can be replaced, or that state.Aborted ended the whole resolution.
bool SubstituteVars(TVantrelCssTokenList& tokens, const TVantrelCustomPropertySource& element,
                    std::vector<int32_t>& stack, int32_t depth, TVarSubstState& state)
{
  if (state.Aborted)
    return false;
  for (int32_t i = 0; i < tokens.Count(); ++i) {
    TVantrelCssToken* t = tokens[i];
    if (IsVarFunction(t)) {
      TVantrelCssTokenList args;
      // Works on a copy, since Replace frees the var token together with its children while the
      // fallback must live on.
      CopyTokens(t->Children, args);
      if (!IsValidVarArguments(args))
        return false;
      const int32_t id = GetStringId(args[0]->Value);
      // An id already on the stack means that the property refers back to itself, directly or
      // through others. The size limit bounds the recursion for long chains.
      if (stack.size() >= size_t(VarMaxStack) || std::find(stack.begin(), stack.end(), id) != stack.end()) {
        state.Aborted = true;
        return false;
      }
      const TVantrelCssTokenList* value = nullptr;
      std::string valueBase;
      if (element.GetCustomProperty(id, value, valueBase) && value) {
        // The cost is charged before copying, so values that multiply through nested references
        // stop before they use up memory. With a budget of 10, a value of 10 tokens passes and one
        // of 11 aborts; the 64-bit sum and the floor of -1 prevent overflow.
        int64_t count = 0;
        int32_t deepest = depth;
        CountTokens(*value, depth, count, deepest);
        state.Budget = int32_t(std::max<int64_t>(int64_t(state.Budget) - count, -1));
        if (state.Budget < 0 || deepest > VarMaxDepth) {
          state.Aborted = true;
          return false;
        }
        if (!state.UrlSeen && ContainsUrl(*value)) {
          state.UrlSeen = true;
          state.BaseUrl = valueBase;
        }
        TVantrelCssTokenList copy;
        CopyTokens(*value, copy);
        stack.push_back(id);
        // Expands the copy fully while its id is on the stack. Popping afterwards lets the same
        // property be used again beside this one without looking like a cycle.
        while (SubstituteVars(copy, element, stack, depth, state)) {
        }
        stack.pop_back();
        if (state.Aborted)
          return false;
        tokens.Replace(i, std::move(copy));
        // Must return at once: t has been freed and the indexes after i have shifted.
        return true;
      }
      if (args.Count() < 2)
        return false;
      // Drops the name and the comma. Any var() in the fallback is handled by the caller's next
      // pass.
      args.Delete(0, 2);
      tokens.Replace(i, std::move(args));
      return true;
    }
    if (t->IsBlock() && !t->Children.Empty()) {
      if (SubstituteVars(t->Children, element, stack, depth + 1, state))
        return true;
      if (state.Aborted)
        return false;
    }
  }
  return false;
}

void ResolveValueVars(int32_t id, TVantrelCssTokenList& tokens, const TVantrelCustomPropertySource& element,
                      std::string& baseUrl)
{
  TVarSubstState state;
  // Starts with the property's own id, so "--a: var(--a)" is caught at the first reference.
  std::vector<int32_t> stack{id};
  while (SubstituteVars(tokens, element, stack, 0, state)) {
  }
  if (state.UrlSeen)
    baseUrl = state.BaseUrl;
}

// A quick test on raw text that may match too much, as with "myvar("; the token check decides
// later.
bool TextContainsVar(std::string_view text)
{
  for (size_t i = 0; i + 3 < text.size(); ++i)
    if (AsciiLowerChar(text[i]) == 'v' && AsciiLowerChar(text[i + 1]) == 'a' && AsciiLowerChar(text[i + 2]) == 'r' &&
        text[i + 3] == '(')
      return true;
  return false;
}

std::string ResolveVarsInText(const std::string& text, const TVantrelCustomPropertySource* element)
{
  // Text without var( is returned unchanged, which spares it the trip through tokens and back.
  if (!element || !TextContainsVar(text))
    return text;
  TVantrelCssTokenList tokens = TVantrelCssParser::ParseText(text, cpfNest);
  TVarSubstState state;
  // Starts empty because the text belongs to no custom property.
  std::vector<int32_t> stack;
  while (SubstituteVars(tokens, *element, stack, 0, state)) {
  }
  return TokensToText(tokens, 0, -1, false);
}
