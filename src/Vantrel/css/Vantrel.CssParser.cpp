/*
 * Builds rules, declarations and nested component values from a token list by recursive descent
 * with one token of lookahead. Next moves Index on, and a method that has read too far steps Index
 * back so that the next consumer sees the same token. The input may be flat or already nested, as
 * blocks are recognised in both forms. Tokens are copied into the result, or moved out when Source
 * is set. The end of the input closes whatever is still open. Whitespace filtering and the
 * validity checks work on finished lists.
 */
#include "Vantrel/css/Vantrel.CssParser.h"

#include "Vantrel/css/Vantrel.CssText.h"
#include "Vantrel/css/Vantrel.CssTokenUtil.h"

static bool IsOpener(const TVantrelCssToken* t)
{
  int32_t k = t->Kind;
  return k == '(' || k == '[' || k == '{' || k == ctkFunctionToken;
}

// A function token carries its opening parenthesis, so its closer is ')' although its kind is no
// bracket.
static char CloserOf(const TVantrelCssToken* t)
{
  return t->Kind == ctkFunctionToken ? ')' : MirrorBracket(char(t->Kind));
}

static bool IsCloser(int32_t k)
{
  return k == ')' || k == ']' || k == '}';
}

TVantrelCssToken* TVantrelCssParser::Next()
{
  if (Index >= Tokens->Count())
    return nullptr;
  return (*Tokens)[Index++];
}

// Gives the caller ownership of t, which must be the token that Next has just returned: with a
// Source the slot at Index - 1 is emptied, whatever t is. Without one the input stays whole and t
// is copied.
std::unique_ptr<TVantrelCssToken> TVantrelCssParser::TakeLast(TVantrelCssToken* t)
{
  if (!Source)
    return CopyToken(t);
  // The token read last leaves the source list.
  return Source->Take(Index - 1);
}

TVantrelCssToken* TVantrelCssParser::Peek() const
{
  return Index < Tokens->Count() ? (*Tokens)[Index] : nullptr;
}

TVantrelCssRawRuleList TVantrelCssParser::ParseRules(const TVantrelCssTokens& tokens, bool topLevel)
{
  TVantrelCssParser p(tokens);
  return p.ConsumeRuleList(topLevel);
}

TVantrelCssRawRuleList TVantrelCssParser::ParseRules(TVantrelCssTokenList&& tokens, bool topLevel)
{
  TVantrelCssParser p(tokens);
  p.Source = &tokens;
  TVantrelCssRawRuleList rules = p.ConsumeRuleList(topLevel);
  // The slots read were emptied by TakeLast, so the list is cleared rather than left with null
  // entries.
  tokens.Clear();
  return rules;
}

void TVantrelCssParser::ParseDeclarations(const TVantrelCssTokens& tokens, TVantrelCssRawDeclarationList& declarations,
                                          TVantrelCssRawRuleList& rules)
{
  TVantrelCssParser p(tokens);
  p.ConsumeBlockContents(declarations, rules);
}

TVantrelCssTokenList& TVantrelCssParser::ParseComponentValues(TVantrelCssTokenList& tokens, int32_t flags,
                                                              const TVantrelCssKeepWhitespace& keep)
{
  if (flags & cpfNest)
    NestInPlace(tokens);
  if (flags & cpfFilterWhitespace)
    FilterWhitespace(tokens, keep);
  return tokens;
}

TVantrelCssTokenList TVantrelCssParser::ParseText(std::string_view text, int32_t flags,
                                                  const TVantrelCssKeepWhitespace& keep)
{
  TVantrelCssTokenList list = TVantrelCssTokenizer::Tokenize(text);
  ParseComponentValues(list, flags, keep);
  return list;
}

TVantrelCssRawRuleList TVantrelCssParser::ConsumeRuleList(bool topLevel)
{
  TVantrelCssRawRuleList rules;
  for (;;) {
    TVantrelCssToken* t = Next();
    if (!t)
      return rules;
    if (t->Kind == ctkWhitespace)
      continue;
    if (t->Kind == ctkAtKeyword) {
      // ConsumeAtRule reads the at-keyword itself to get the name, so the token is given back
      // first.
      --Index;
      rules.push_back(ConsumeAtRule());
      continue;
    }
    // Below the top level these two tokens are not skipped and become part of a rule's prelude.
    if (topLevel && (t->Kind == ctkCDO || t->Kind == ctkCDC))
      continue;
    --Index;
    if (auto r = ConsumeQualifiedRule())
      rules.push_back(std::move(r));
  }
}

// Reads the prelude into the rule up to its block (stored) or, for an
// at-rule, a ';'. False when the end came first.
bool TVantrelCssParser::ConsumePreludeAndBlock(TVantrelCssRawRule& rule)
{
  for (;;) {
    TVantrelCssToken* t = Next();
    if (!t)
      return false;
    if (t->Kind == ';' && rule.IsAtRule)
      return false;
    // A bare '{' comes from a flat list and its contents are still to be read; a curly block comes
    // from a nested list and is taken as it is.
    if (t->Kind == '{') {
      rule.Block = ConsumeSimpleBlock('{');
      return true;
    }
    if (t->Kind == ctkCurlyBlock) {
      rule.Block = TakeLast(t);
      return true;
    }
    // The token may open a bracket or a function, so it is given back and read again as a whole
    // component value.
    --Index;
    rule.Prelude.Add(ConsumeComponentValue());
  }
}

std::unique_ptr<TVantrelCssRawRule> TVantrelCssParser::ConsumeAtRule()
{
  auto rule = std::make_unique<TVantrelCssRawRule>();
  rule->IsAtRule = true;
  // The caller has stepped back onto the at-keyword, so Next cannot return null here.
  rule->Name = Next()->Value;
  // The result is ignored on purpose: an at-rule that ends with ';' or with the input is kept,
  // with no Block.
  ConsumePreludeAndBlock(*rule);
  return rule;
}

std::unique_ptr<TVantrelCssRawRule> TVantrelCssParser::ConsumeQualifiedRule()
{
  auto rule = std::make_unique<TVantrelCssRawRule>();
  if (!ConsumePreludeAndBlock(*rule))
    return nullptr; // a rule without a block is dropped
  return rule;
}

// Skips to the matching closer with a stack of its own instead of recursion, so deep input does
// not deepen the call stack. A closer that does not match the innermost open bracket is passed
// over.
void TVantrelCssParser::SkipBlock(char closer)
{
  std::vector<char> stack{closer};
  while (!stack.empty()) {
    TVantrelCssToken* t = Next();
    if (!t)
      return;
    if (IsOpener(t))
      stack.push_back(CloserOf(t));
    else if (IsCloser(t->Kind) && char(t->Kind) == stack.back())
      stack.pop_back();
  }
}

std::unique_ptr<TVantrelCssToken> TVantrelCssParser::ConsumeComponentValue()
{
  TVantrelCssToken* t = Next();
  if (!t)
    return nullptr;
  if (!IsOpener(t))
    return TakeLast(t);
  // At the limit the contents are skipped up to the closer and an empty function or block stands
  // in, so the tokens after it are still read at the right level.
  if (Depth >= MaxDepth) {
    SkipBlock(CloserOf(t));
    if (t->Kind == ctkFunctionToken)
      return TVantrelCssToken::CreateText(ctkFunction, t->Value);
    return TVantrelCssToken::Create(-100 - t->Kind);
  }
  ++Depth;
  std::unique_ptr<TVantrelCssToken> r =
      t->Kind == ctkFunctionToken ? ConsumeFunction(t->Value) : ConsumeSimpleBlock(char(t->Kind));
  --Depth;
  return r;
}

std::unique_ptr<TVantrelCssToken> TVantrelCssParser::ConsumeSimpleBlock(char open)
{
  // The kind of a block is -100 minus its opening character: '(' is 40, which gives -140.
  auto block = TVantrelCssToken::Create(-100 - open);
  char close = MirrorBracket(open);
  for (;;) {
    TVantrelCssToken* t = Peek();
    // Peek rules out the end of input first, so ConsumeComponentValue below never adds a null
    // child.
    if (!t)
      return block;
    if (t->Kind == close) {
      ++Index;
      return block;
    }
    block->Children.Add(ConsumeComponentValue());
  }
}

std::unique_ptr<TVantrelCssToken> TVantrelCssParser::ConsumeFunction(const std::string& name)
{
  auto fn = TVantrelCssToken::CreateText(ctkFunction, name);
  for (;;) {
    TVantrelCssToken* t = Peek();
    if (!t)
      return fn;
    if (t->Kind == ')') {
      ++Index;
      return fn;
    }
    fn->Children.Add(ConsumeComponentValue());
  }
}

// Sorts the contents of a style block into declarations and nested rules, kept in two lists, so
// their order relative to each other is not recorded.
void TVantrelCssParser::ConsumeBlockContents(TVantrelCssRawDeclarationList& declarations, TVantrelCssRawRuleList& rules)
{
  for (;;) {
    TVantrelCssToken* t = Next();
    if (!t)
      return;
    switch (t->Kind) {
    case ctkWhitespace:
    case ';':
      break;
    case '&':
      --Index;
      if (auto r = ConsumeQualifiedRule())
        rules.push_back(std::move(r));
      break;
    case ctkAtKeyword:
      --Index;
      rules.push_back(ConsumeAtRule());
      break;
    case ctkIdent: {
      TVantrelCssTokenList temp;
      temp.Add(TakeLast(t));
      // Brackets are consumed whole, so a ';' inside a function or block does not end the
      // declaration.
      while (Peek() && Peek()->Kind != ';')
        temp.Add(ConsumeComponentValue());
      TVantrelCssRawDeclaration d = ConsumeDeclaration(temp);
      if (!d.Name.empty())
        declarations.push_back(std::move(d));
      break;
    }
    default:
      // Anything else cannot start a declaration and is dropped up to the next ';'. The token
      // given back is not a ';', so the loop consumes at least one value and the parser moves on.
      --Index;
      while (Peek() && Peek()->Kind != ';')
        ConsumeComponentValue(); // dropped
      break;
    }
  }
}

TVantrelCssRawDeclaration TVantrelCssParser::ConsumeDeclaration(TVantrelCssTokenList& list)
{
  TVantrelCssRawDeclaration d;
  if (list.Empty())
    return d;
  const std::string& name = list[0]->Value;
  // Names that begin with "--" keep their case, others are lowercased: "COLOR" becomes "color" but
  // "--Main" stays.
  d.Name = (name.size() >= 2 && name[0] == '-' && name[1] == '-') ? name : AsciiLowerCase(std::string_view(name));
  int32_t i = 1;
  SkipWhitespace(list, i);
  if (i >= list.Count() || list[i]->Kind != ':') {
    d.Name.clear();
    return d;
  }
  ++i;
  SkipWhitespace(list, i);
  // The rest are already component values: move them over.
  for (int32_t k = i; k < list.Count(); ++k)
    d.Value.Add(list.Take(k));
  // Take has left these slots empty, so they are removed from the list.
  list.Delete(i, list.Count() - i);
  TrimWhitespace(d.Value);
  int32_t n = d.Value.Count();
  // A lone "important" is an ordinary value, hence more than one token is needed. For "red !
  // important" n is 5 and j steps back over the space to the '!' at index 2; three tokens are
  // deleted and the space after "red" is trimmed.
  if (n > 1) {
    TVantrelCssToken* last = d.Value[n - 1];
    if (last->Kind == ctkIdent && SameTextLower(last->Value, "important")) {
      int32_t j = n - 2;
      while (j >= 0 && d.Value[j]->Kind == ctkWhitespace)
        --j;
      if (j >= 0 && d.Value[j]->Kind == '!') {
        d.Value.Delete(j, n - j);
        d.Important = true;
        TrimWhitespace(d.Value);
      }
    }
  }
  return d;
}

void TVantrelCssParser::NestInPlace(TVantrelCssTokenList& tokens)
{
  TVantrelCssTokenList nested;
  {
    TVantrelCssParser p(tokens);
    // The parser points into tokens, so the result is collected in a second list and assigned
    // after the parser is gone.
    p.Source = &tokens; // the values are taken over, not copied
    while (std::unique_ptr<TVantrelCssToken> v = p.ConsumeComponentValue())
      nested.Add(std::move(v));
  }
  tokens = std::move(nested);
}

void TVantrelCssParser::FilterWhitespace(TVantrelCssTokenList& tokens, const TVantrelCssKeepWhitespace& keep)
{
  for (TVantrelCssToken* t : tokens)
    if (t->IsBlock())
      FilterWhitespace(t->Children, keep);
  const int32_t n = tokens.Count();
  if (n <= 50) {
    int32_t i = 0;
    while (i < tokens.Count()) {
      if (tokens[i]->Kind != ctkWhitespace) {
        ++i;
        continue;
      }
      const TVantrelCssToken* before = i > 0 ? tokens[i - 1] : nullptr;
      const TVantrelCssToken* after = i + 1 < tokens.Count() ? tokens[i + 1] : nullptr;
      if (keep && keep(before, after))
        ++i;
      else
        tokens.Delete(i);
    }
    return;
  }
  // The decisions are made before any token moves, because Take empties slots that the callback
  // would still have to see as neighbours.
  std::vector<bool> drop(size_t(n), false);
  for (int32_t i = 0; i < n; ++i) {
    if (tokens[i]->Kind != ctkWhitespace)
      continue;
    const TVantrelCssToken* before = i > 0 ? tokens[i - 1] : nullptr;
    const TVantrelCssToken* after = i + 1 < n ? tokens[i + 1] : nullptr;
    drop[size_t(i)] = !(keep && keep(before, after));
  }
  // The kept tokens move over; the dropped ones go with the old list.
  TVantrelCssTokenList kept;
  kept.Reserve(size_t(n));
  for (int32_t i = 0; i < n; ++i)
    if (!drop[size_t(i)])
      kept.Add(tokens.Take(i));
  tokens = std::move(kept);
}

// ---- Whether tokens may stand as a value ----

static bool IsValidToken(const TVantrelCssToken* t)
{
  // Nesting swallows a closer together with its opener, so one that still stands in the list has
  // no partner.
  int32_t k = t->Kind;
  if (IsCloser(k) || k == ctkBadString || k == ctkBadUrl)
    return false;
  if (t->IsBlock())
    return IsValidTokens(t->Children);
  return true;
}

bool IsValidTokens(const TVantrelCssTokens& list)
{
  if (list.Empty())
    return false;
  for (const TVantrelCssToken* t : list)
    if (!IsValidToken(t))
      return false;
  return true;
}

bool IsValidValue(const TVantrelCssTokens& list, int32_t first)
{
  if (first < 0)
    first = 0;
  if (first >= list.Count())
    return false;
  for (int32_t i = first; i < list.Count(); ++i) {
    const TVantrelCssToken* t = list[i];
    // '!' and ';' are refused at this level and not inside blocks, since IsValidToken does not
    // look for them.
    if (t->Kind == '!' || t->Kind == ';' || !IsValidToken(t))
      return false;
  }
  return true;
}
