/*
 * Parses selector lists into compound selectors linked from right to left, and computes, compares
 * and sorts by their specificity. ParseSelectorList splits at commas and hands each part to
 * ParseComplexSelector, which reads compounds and combinators through a shared cursor;
 * pseudo-classes with selector arguments come back to ParseSelectorList. A sub-parser that fails
 * may leave the cursor moved, so its caller restores the index where it goes on. Specificity is
 * not set while parsing: CalcSpecificity has to run before SortSelectors.
 */
#include "Vantrel/css/Vantrel.CssSelector.h"

#include "Vantrel/css/Vantrel.CssText.h"

#include <charconv>

void SetSpecificity(TVantrelSpecificity& s, int32_t extra, int32_t ids, int32_t classes, int32_t types)
{
  s = TVantrelSpecificity{extra, ids, classes, types};
}

void AddSpecificity(TVantrelSpecificity& s, const TVantrelSpecificity& o)
{
  s.Extra += o.Extra;
  s.Ids += o.Ids;
  s.Classes += o.Classes;
  s.Types += o.Types;
}

// Compares field by field, so a higher field decides alone: one id against twelve classes gives 1.
// The result is negative, zero or positive, like that of strcmp.
int32_t CompareSpecificity(const TVantrelSpecificity& a, const TVantrelSpecificity& b)
{
  if (a.Extra != b.Extra)
    return a.Extra - b.Extra;
  if (a.Ids != b.Ids)
    return a.Ids - b.Ids;
  if (a.Classes != b.Classes)
    return a.Classes - b.Classes;
  return a.Types - b.Types;
}

TVantrelCompoundSelector::TVantrelCompoundSelector() : NsId(EmptyStringId), TagId(EmptyStringId) {}

namespace {

constexpr std::string_view PlainPseudoClasses =
    "any-link;focus-visible;link;visited;hover;active;focus;focus-within;target;target-within;scope;local-link;"
    "checked;disabled;enabled;root;empty;first-child;last-child;only-child;first-of-type;last-of-type;only-of-type";

// Attributes whose values are compared without regard to case unless the selector carries the "s"
// flag.
constexpr std::string_view CaseInsensitiveAttrs =
    "accept;accept-charset;align;alink;axis;bgcolor;charset;checked;clear;codetype;color;compact;declare;defer;dir;"
    "direction;disabled;enctype;face;frame;hreflang;http-equiv;lang;language;link;media;method;multiple;nohref;"
    "noresize;noshade;nowrap;readonly;rel;rev;rules;scope;scrolling;selected;shape;target;text;type;valign;"
    "valuetype;vlink";

// A cursor over one list of component values.
struct TCursor {
  const TVantrelCssTokens& Tokens;
  int32_t Index = 0;

  // Gives null outside the list, and IsDelim accepts null, so lookahead needs no bounds check at
  // the call.
  const TVantrelCssToken* Peek(int32_t ahead = 0) const
  {
    int32_t i = Index + ahead;
    return i >= 0 && i < Tokens.Count() ? Tokens[i] : nullptr;
  }
  bool AtEnd() const { return Index >= Tokens.Count(); }
  bool SkipWs() { return SkipWhitespace(Tokens, Index); }
};

bool IsDelim(const TVantrelCssToken* t, int32_t c)
{
  return t && t->Kind == c;
}

std::unique_ptr<TVantrelCssSelector> ParseComplexSelector(const TVantrelCssTokens& tokens, bool caseFold,
                                                          int32_t depth);

// An optional prefix before '|': a lone '|' is the empty prefix, an ident or
// '*' directly followed by '|' gives that prefix. The '|' must not start '|='.
bool ParseNamespacePrefix(TCursor& c, std::string& prefix)
{
  const TVantrelCssToken* t = c.Peek();
  // "|=" is an attribute operator: in [lang|=en] the '|' belongs to the operator and lang is the
  // name, not a prefix.
  if (IsDelim(t, '|') && !IsDelim(c.Peek(1), '=')) {
    prefix.clear();
    c.Index += 1;
    return true;
  }
  if (t && (t->Kind == ctkIdent || IsDelim(t, '*')) && IsDelim(c.Peek(1), '|') && !IsDelim(c.Peek(2), '=')) {
    prefix = t->Kind == ctkIdent ? t->Value : "*";
    c.Index += 2;
    return true;
  }
  return false;
}

bool ParseTypeSelector(TCursor& c, TVantrelCompoundSelector& compound)
{
  const int32_t start = c.Index;
  std::string prefix;
  bool hasPrefix = ParseNamespacePrefix(c, prefix);
  const TVantrelCssToken* t = c.Peek();
  if (t && (t->Kind == ctkIdent || IsDelim(t, '*'))) {
    compound.NsId = hasPrefix ? GetStringId(AsciiLowerCase(std::string_view(prefix))) : EmptyStringId;
    compound.TagId = t->Kind == ctkIdent ? GetStringId(AsciiLowerCase(std::string_view(t->Value))) : UniversalStringId;
    c.Index += 1;
    return true;
  }
  // A prefix may have been read with no name after it; the cursor goes back so that the caller
  // sees it untouched.
  c.Index = start;
  return false;
}

bool ParseAttributeSelector(const TVantrelCssTokens& children, TVantrelAttrSelector& sel)
{
  TCursor c{children};
  c.SkipWs();
  // Name with an optional prefix; a prefix not followed by an ident is given back.
  std::string prefix, name;
  bool hasPrefix = false;
  const int32_t start = c.Index;
  if (ParseNamespacePrefix(c, prefix)) {
    if (c.Peek() && c.Peek()->Kind == ctkIdent)
      hasPrefix = true;
    else
      c.Index = start;
  }
  const TVantrelCssToken* n = c.Peek();
  if (!n || n->Kind != ctkIdent)
    return false;
  name = AsciiLowerCase(std::string_view(n->Value));
  c.Index += 1;
  sel.Kind = askAttribute;
  sel.NsId = hasPrefix ? GetStringId(AsciiLowerCase(std::string_view(prefix))) : EmptyStringId;
  sel.NameId = GetStringId(name);
  c.SkipWs();
  bool flagI = false, flagS = false;
  // A bare [name] ends here and leaves Operator and Value as they were created.
  if (!c.AtEnd()) {
    const TVantrelCssToken* op = c.Peek();
    if (IsDelim(op, '=')) {
      sel.Operator = '=';
      c.Index += 1;
    } else if (op && (op->Kind == '~' || op->Kind == '|' || op->Kind == '^' || op->Kind == '$' || op->Kind == '*') &&
               IsDelim(c.Peek(1), '=')) {
      sel.Operator = op->Kind;
      c.Index += 2;
    } else
      return false;
    c.SkipWs();
    const TVantrelCssToken* v = c.Peek();
    if (!v || (v->Kind != ctkString && v->Kind != ctkIdent))
      return false;
    sel.Value = v->Value;
    c.Index += 1;
    c.SkipWs();
    if (const TVantrelCssToken* f = c.Peek()) {
      if (f->Kind != ctkIdent)
        return false;
      if (SameTextLower(f->Value, "i"))
        flagI = true;
      else if (SameTextLower(f->Value, "s"))
        flagS = true;
      else
        return false;
      c.Index += 1;
      c.SkipWs();
    }
    // Tokens left over after the value and its flag make the selector invalid.
    if (!c.AtEnd())
      return false;
  }
  // An "i" flag always folds case, an "s" flag overrides the attribute list, and without a flag
  // the list decides. The value is lowercased once here to match.
  sel.CaseInsensitive = flagI || (!flagS && IsCaseInsensitiveAttr(name));
  if (sel.CaseInsensitive)
    sel.Value = AsciiLowerCase(std::string_view(sel.Value));
  return true;
}

// Index of the first ident "of" among the arguments, or -1.
int32_t IndexOfOf(const TVantrelCssTokens& args)
{
  for (int32_t i = 0; i < args.Count(); ++i)
    if (args[i]->Kind == ctkIdent && SameTextLower(args[i]->Value, "of"))
      return i;
  return -1;
}

// Reads the arguments of the nth pseudo-classes. In "2n+1 of .a" the tokens before "of" give A = 2
// and B = 1 and those after it become the selector list. Where allowOf is false the whole text
// goes to ParseAnPlusB, which fails on the "of".
bool ParseNthPseudo(const TVantrelCssTokens& args, TVantrelAttrSelector& sel, bool allowOf, bool caseFold,
                    int32_t depth)
{
  int32_t of = allowOf ? IndexOfOf(args) : -1;
  int32_t count = of < 0 ? args.Count() : of;
  TVantrelAnPlusB ab = ParseAnPlusB(TokensToText(args, 0, count, false));
  if (!ab.Valid)
    return false;
  sel.A = ab.A;
  sel.B = ab.B;
  if (of >= 0) {
    // The view refers to tokens that stay in args, so nothing is copied.
    TVantrelCssTokenView rest;
    for (int32_t i = of + 1; i < args.Count(); ++i)
      rest.Add(args[i]);
    (void)depth;
    sel.Selectors =
        std::make_unique<TVantrelCssSelectorList>(ParseSelectorList(rest, spfForgiving | spfNoPseudoElement, caseFold));
  }
  return true;
}

// Reads a ':' and the name or function after it. The cursor moves only on success, but sel may be
// partly filled after a failure and has to be thrown away.
bool ParsePseudoClass(TCursor& c, TVantrelAttrSelector& sel, bool caseFold, int32_t depth)
{
  const TVantrelCssToken* t = c.Peek(1);
  if (!IsDelim(c.Peek(), ':') || !t)
    return false;
  sel.Kind = askPseudoClass;
  if (t->Kind == ctkIdent) {
    const std::string name = AsciiLowerCase(std::string_view(t->Value));
    if (!IsKnownPseudoClass(name))
      return false;
    // The two aliases are stored under the name they are matched as, so later code needs no case
    // for them.
    sel.NameId = GetStringId(name == "any-link" ? "link" : name == "focus-visible" ? "focus" : name);
    c.Index += 2;
    return true;
  }
  if (t->Kind != ctkFunction)
    return false;
  if (depth > 64)
    return false; // selectors nested this deep cannot be meant
  const std::string name = AsciiLowerCase(std::string_view(t->Value));
  const TVantrelCssTokens& args = t->Children;
  if (name == "nth-child" || name == "nth-last-child") {
    if (!ParseNthPseudo(args, sel, true, caseFold, depth))
      return false;
  } else if (name == "nth-of-type" || name == "nth-last-of-type") {
    if (!ParseNthPseudo(args, sel, false, caseFold, depth))
      return false;
  } else if (name == "is" || name == "where") {
    // Forgiving: a bad entry is dropped and the list may end up empty without failing the
    // selector.
    sel.Selectors =
        std::make_unique<TVantrelCssSelectorList>(ParseSelectorList(args, spfForgiving | spfNoPseudoElement, caseFold));
    sel.NoSpecificity = name == "where";
  } else if (name == "not") {
    // Not forgiving: one bad entry empties the list, and an empty list makes the whole selector
    // invalid.
    sel.Selectors = std::make_unique<TVantrelCssSelectorList>(ParseSelectorList(args, spfNoPseudoElement, caseFold));
    if (sel.Selectors->empty())
      return false;
  } else if (name == "lang") {
    sel.Value = TokensToText(args, 0, -1, false);
  } else
    return false;
  // :where() is stored as :is(); NoSpecificity, set above, is what still tells them apart.
  sel.NameId = GetStringId(name == "where" ? "is" : name);
  c.Index += 2;
  return true;
}

bool ParsePseudoElement(TCursor& c, TVantrelAttrSelector& sel)
{
  int32_t skip = 0;
  // Both "::before" and the older ":before" are accepted; skip is the number of colons in front of
  // the name.
  if (IsDelim(c.Peek(), ':') && IsDelim(c.Peek(1), ':'))
    skip = 2;
  else if (IsDelim(c.Peek(), ':'))
    skip = 1;
  else
    return false;
  const TVantrelCssToken* t = c.Peek(skip);
  if (!t || t->Kind != ctkIdent)
    return false;
  const std::string name = AsciiLowerCase(std::string_view(t->Value));
  if (name != "before" && name != "after")
    return false;
  sel.Kind = askPseudoElement;
  sel.NameId = name == "before" ? sidBefore : sidAfter;
  c.Index += skip + 1;
  return true;
}

bool ParseSubclassSelector(TCursor& c, TVantrelCompoundSelector& compound, bool caseFold, int32_t depth)
{
  const TVantrelCssToken* t = c.Peek();
  if (!t)
    return false;
  // The item joins the compound only at the end, so a failed attempt leaves no half-filled entry
  // behind.
  auto sel = std::make_unique<TVantrelAttrSelector>();
  sel->NsId = EmptyStringId;
  if (t->Kind == ctkSquareBlock) {
    if (!ParseAttributeSelector(t->Children, *sel))
      return false;
    c.Index += 1;
  } else if (t->Kind == ctkHash) {
    // A hash such as #1a is a hash token but not a valid id, and is refused.
    if (!t->IsIdHash)
      return false;
    sel->Kind = askId;
    sel->Value = caseFold ? AsciiLowerCase(std::string_view(t->Value)) : t->Value;
    sel->NameId = InternString(sel->Value);
    c.Index += 1;
  } else if (IsDelim(t, '.') && c.Peek(1) && c.Peek(1)->Kind == ctkIdent) {
    sel->Kind = askClass;
    sel->Value = caseFold ? AsciiLowerCase(std::string_view(c.Peek(1)->Value)) : c.Peek(1)->Value;
    sel->NameId = InternString(sel->Value);
    c.Index += 2;
  } else if (IsDelim(t, ':') && !IsDelim(c.Peek(1), ':')) {
    // ':' before or after is the legacy pseudo-element form, read later.
    const TVantrelCssToken* n = c.Peek(1);
    // Failing here ends the loop of subclass selectors, and ParseCompoundSelector then reads the
    // token as a pseudo-element.
    if (n && n->Kind == ctkIdent && (SameTextLower(n->Value, "before") || SameTextLower(n->Value, "after")))
      return false;
    if (!ParsePseudoClass(c, *sel, caseFold, depth))
      return false;
  } else
    return false;
  compound.Items.push_back(std::move(sel));
  return true;
}

// Reads an optional type selector, then ids, classes, attributes and pseudo-classes, then
// pseudo-elements, each with its own pseudo-classes. Null means that nothing at all could be read;
// tokens it cannot use are left for the caller to judge.
std::unique_ptr<TVantrelCompoundSelector> ParseCompoundSelector(TCursor& c, bool caseFold, int32_t depth, bool& failed)
{
  auto compound = std::make_unique<TVantrelCompoundSelector>();
  bool hasType = ParseTypeSelector(c, *compound);
  bool any = false;
  for (;;) {
    const int32_t before = c.Index;
    if (ParseSubclassSelector(c, *compound, caseFold, depth)) {
      any = true;
      continue;
    }
    c.Index = before;
    break;
  }
  for (;;) {
    auto pe = std::make_unique<TVantrelAttrSelector>();
    pe->NsId = EmptyStringId;
    const int32_t before = c.Index;
    if (!ParsePseudoElement(c, *pe)) {
      c.Index = before;
      break;
    }
    compound->Items.push_back(std::move(pe));
    any = true;
    for (;;) {
      auto pc = std::make_unique<TVantrelAttrSelector>();
      pc->NsId = EmptyStringId;
      const int32_t at = c.Index;
      // A double colon opens another pseudo-element, which belongs to the outer loop.
      if (!IsDelim(c.Peek(), ':') || IsDelim(c.Peek(1), ':') || !ParsePseudoClass(c, *pc, caseFold, depth)) {
        c.Index = at;
        break;
      }
      compound->Items.push_back(std::move(pc));
    }
  }
  if (!hasType && !any)
    return nullptr;
  // ".a" is stored like "*.a". The universal tag also keeps CalcSpecificity from counting a type.
  if (!hasType)
    compound->TagId = UniversalStringId;
  (void)failed;
  return compound;
}

// Gives the character of the combinator, 32 (a space) for the descendant combinator, or 0 when
// nothing separates the compounds. Whitespace around '>', '+' and '~' is swallowed, so "a > b"
// gives '>' and not 32.
int32_t ParseCombinator(TCursor& c)
{
  bool ws = c.SkipWs();
  const TVantrelCssToken* t = c.Peek();
  if (t && (t->Kind == '>' || t->Kind == '+' || t->Kind == '~')) {
    c.Index += 1;
    c.SkipWs();
    return t->Kind;
  }
  return ws ? 32 : 0;
}

// Returns the rightmost compound, with the rest reachable through Left. For "a > b c" that is c
// with combinator 32, its Left is b with '>', and the Left of that is a. Each Combinator joins a
// compound to the one on its left.
std::unique_ptr<TVantrelCssSelector> ParseComplexSelector(const TVantrelCssTokens& tokens, bool caseFold, int32_t depth)
{
  TCursor c{tokens};
  c.SkipWs();
  bool failed = false;
  auto first = ParseCompoundSelector(c, caseFold, depth, failed);
  if (!first)
    return nullptr;
  auto sel = std::make_unique<TVantrelCssSelector>();
  sel->Compound = std::move(first);
  for (;;) {
    int32_t comb = ParseCombinator(c);
    // Trailing whitespace is harmless, but a selector that ends in a combinator, such as "a >", is
    // invalid.
    if (c.AtEnd())
      return comb == 0 || comb == 32 ? std::move(sel) : nullptr;
    // Tokens remain and no combinator came first, so the compound parser stopped at something it
    // could not read.
    if (comb == 0)
      return nullptr;
    // A pseudo-element ends the selector: "::before b" selects nothing a
    // browser would, so it is invalid rather than matched some other way.
    for (const auto& item : sel->Compound->Items)
      if (item->Kind == askPseudoElement)
        return nullptr;
    auto compound = ParseCompoundSelector(c, caseFold, depth, failed);
    if (!compound)
      return nullptr;
    auto next = std::make_unique<TVantrelCssSelector>();
    next->Compound = std::move(compound);
    next->Combinator = comb;
    next->Left = std::move(sel);
    sel = std::move(next);
  }
}

// Counts the ParseSelectorList calls now active on this thread, since the recursion passes through
// functions that do not hand the depth on.
thread_local int32_t SelectorDepth = 0;

} // namespace

bool IsCaseInsensitiveAttr(std::string_view name)
{
  return ListContains(name, CaseInsensitiveAttrs);
}

bool IsKnownPseudoClass(std::string_view name)
{
  return ListContains(AsciiLowerCase(name), PlainPseudoClasses);
}

// Tells the pseudo-classes about position or structure from the rest; CalcSpecificity sets
// HasStatePseudo for those not listed here.
bool IsStructuralPseudo(TVantrelStringId id)
{
  switch (id) {
  case sidRoot:
  case sidOnlyChild:
  case sidOnlyOfType:
  case sidFirstChild:
  case sidFirstOfType:
  case sidLastChild:
  case sidLastOfType:
  case sidNthChild:
  case sidNthOfType:
  case sidNthLastChild:
  case sidNthLastOfType:
  case sidIs:
  case sidNot:
  case sidLang:
  case sidEmpty:
    return true;
  default:
    return false;
  }
}

TVantrelCssSelectorList ParseSelectorList(const TVantrelCssTokens& tokens, int32_t flags, bool caseFold)
{
  TVantrelCssSelectorList result;
  // Nested lists (:is(), :not() ...) recurse; the depth of the component
  // values bounds them, and this counter bounds them again.
  if (SelectorDepth > 64)
    return result;
  ++SelectorDepth;
  for (const TVantrelCssTokens& part : SplitByComma(tokens)) {
    auto sel = ParseComplexSelector(part, caseFold, SelectorDepth);
    // A pseudo-element inside :is(), :not() or an "of" list counts as a bad entry, handled below
    // by the forgiving rule.
    if (sel && (flags & spfNoPseudoElement) && HasSimpleSelector(*sel, askPseudoElement))
      sel.reset();
    if (!sel) {
      // A forgiving list drops the bad entry and goes on. Otherwise one bad entry empties the
      // whole result; the break, unlike a return, still reaches the decrement of SelectorDepth.
      if (flags & spfForgiving)
        continue;
      result.clear();
      break;
    }
    result.push_back(std::move(sel));
  }
  --SelectorDepth;
  return result;
}

// Sets Specificity and HasStatePseudo on s, on the selectors to its left and on those nested in
// its arguments. For "a#x :is(.b, #c)" the :is() adds its best entry, one id, and "a#x" adds one
// id and one type, so the total is 2 ids and 1 type.
void TVantrelCssSelector::CalcSpecificity(TVantrelCssSelector& s)
{
  s.Specificity = TVantrelSpecificity{};
  s.HasStatePseudo = false;
  if (s.Compound->TagId != UniversalStringId)
    s.Specificity.Types = 1;
  for (const auto& item : s.Compound->Items) {
    if (item->Kind == askPseudoClass && !IsStructuralPseudo(item->NameId))
      s.HasStatePseudo = true;
    if (item->Kind == askId)
      s.Specificity.Ids += 1;
    else if (item->Kind == askPseudoElement)
      s.Specificity.Types += 1;
    else if (item->Kind == askPseudoClass && item->Selectors) {
      // :is() and :not() count as nothing themselves, while an nth pseudo-class with an "of" list
      // counts as a class besides its best entry: ":nth-child(2n of .a)" has 2 classes.
      if (item->NameId != sidIs && item->NameId != sidNot)
        s.Specificity.Classes += 1;
      const TVantrelSpecificity* best = nullptr;
      // The loop runs for :where() as well, although its specificity is not added, because a state
      // pseudo-class inside it still has to reach s.
      for (const auto& nested : *item->Selectors) {
        CalcSpecificity(*nested);
        if (!best || CompareSpecificity(nested->Specificity, *best) > 0)
          best = &nested->Specificity;
        if (nested->HasStatePseudo)
          s.HasStatePseudo = true;
      }
      if (best && !item->NoSpecificity)
        AddSpecificity(s.Specificity, *best);
    } else
      s.Specificity.Classes += 1;
  }
  if (s.Left) {
    CalcSpecificity(*s.Left);
    AddSpecificity(s.Specificity, s.Left->Specificity);
    if (s.Left->HasStatePseudo)
      s.HasStatePseudo = true;
  }
}

// Sorts in ascending order of specificity, then of Order, with a bottom-up merge sort: runs of 1,
// 2, 4 and so on are merged until one run covers the list. Elements that compare equal keep their
// order, as the left run wins ties.
void SortSelectors(std::vector<TVantrelCssSelector*>& list)
{
  const size_t n = list.size();
  if (n < 2)
    return;
  auto greater = [](const TVantrelCssSelector* a, const TVantrelCssSelector* b) {
    int32_t c = CompareSpecificity(a->Specificity, b->Specificity);
    return c > 0 || (c == 0 && a->Order > b->Order);
  };
  std::vector<TVantrelCssSelector*> src(list), dst(n);
  for (size_t width = 1; width < n; width *= 2) {
    for (size_t lo = 0; lo < n; lo += 2 * width) {
      // Both ends are cut at n, since the last run may be short or missing. With 5 elements and
      // width 2, the pass at lo = 4 has mid = hi = 5 and just copies one element.
      size_t mid = std::min(lo + width, n), hi = std::min(lo + 2 * width, n);
      size_t i = lo, j = mid, k = lo;
      while (i < mid && j < hi)
        dst[k++] = greater(src[i], src[j]) ? src[j++] : src[i++];
      while (i < mid)
        dst[k++] = src[i++];
      while (j < hi)
        dst[k++] = src[j++];
    }
    // After the swap src holds the merged runs, so it also holds the result when the loop ends.
    std::swap(src, dst);
  }
  list = std::move(src);
}

// Looks through the compound and those to its left, but not into selector lists nested in
// arguments. Without a name the kind alone decides.
bool HasSimpleSelector(const TVantrelCssSelector& selector, uint8_t kind, const char* name)
{
  for (const TVantrelCssSelector* s = &selector; s; s = s->Left.get())
    for (const auto& item : s->Compound->Items)
      if (item->Kind == kind && (!name || SameTextAscii(StringIdName(item->NameId), name)))
        return true;
  return false;
}

// Accepts an optional sign followed by digits and nothing else, not even blanks. out is written
// only on success.
static bool TryParseInt(std::string_view s, int32_t& out)
{
  if (s.empty())
    return false;
  size_t i = 0;
  bool neg = false;
  if (s[0] == '+' || s[0] == '-') {
    neg = s[0] == '-';
    i = 1;
  }
  if (i >= s.size())
    return false;
  int64_t v = 0;
  for (; i < s.size(); ++i) {
    if (s[i] < '0' || s[i] > '9')
      return false;
    v = v * 10 + (s[i] - '0');
    // Checked at each digit, so v cannot overflow. 2147483648 passes this test because it is valid
    // with a minus sign; the range check after the sign is applied refuses it without one.
    if (v > int64_t(INT32_MAX) + 1)
      return false;
  }
  if (neg)
    v = -v;
  if (v < INT32_MIN || v > INT32_MAX)
    return false;
  out = int32_t(v);
  return true;
}

TVantrelAnPlusB ParseAnPlusB(std::string_view text)
{
  TVantrelAnPlusB r;
  const std::string t = AsciiLowerCase(std::string_view(TrimChars(text, CssWhitespaceChars)));
  // Handled before the search for 'n', which would find the last letter of "even" and try to read
  // "eve" as a step.
  if (t == "even") {
    r = {2, 0, true};
    return r;
  }
  if (t == "odd") {
    r = {2, 1, true};
    return r;
  }
  size_t n = t.find('n');
  // Without an 'n' the text is a plain position: "3" gives A = 0 and B = 3.
  if (n == std::string::npos) {
    if (TryParseInt(t, r.B)) {
      r.A = 0;
      r.Valid = true;
    }
    return r;
  }
  std::string_view step = std::string_view(t).substr(0, n);
  // A missing number before the 'n' means 1 with the sign given: "-n+3" gives A = -1 and B = 3.
  if (step.empty() || step == "+")
    r.A = 1;
  else if (step == "-")
    r.A = -1;
  else if (!TryParseInt(step, r.A))
    return r;
  std::string rest = TrimChars(std::string_view(t).substr(n + 1), CssWhitespaceChars);
  // Blanks are allowed between the sign and the digits but TryParseInt refuses them, so "+ 1" from
  // "2n + 1" is joined to "+1" first.
  if (!rest.empty() && (rest[0] == '+' || rest[0] == '-')) {
    size_t k = 1;
    while (k < rest.size() && CssWhitespaceChars.find(rest[k]) != std::string_view::npos)
      ++k;
    rest = rest.substr(0, 1) + rest.substr(k);
  }
  if (rest.empty())
    r.B = 0;
  else if (!TryParseInt(rest, r.B))
    return r;
  r.Valid = true;
  return r;
}
