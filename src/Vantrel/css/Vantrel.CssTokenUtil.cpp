/*
 * Reads and edits token lists by index, tolerating null tokens and indexes out of range. Lookups
 * and the views from SplitByComma only borrow tokens, so the owning list must outlive them.
 * CopyToken and CopyTokens call each other to make an owned copy of a whole tree.
 */
#include "Vantrel/css/Vantrel.CssTokenUtil.h"

TVantrelCssToken* TokenAt(const TVantrelCssTokens& list, int32_t index)
{
  if (index < 0)
    index += list.Count();
  if (index < 0 || index >= list.Count())
    return nullptr;
  return list[index];
}

void DeleteTokens(TVantrelCssTokenList& list, int32_t index, int32_t count)
{
  if (index < 0)
    index += list.Count();
  // A start before the first token is clamped, not refused: with 3 tokens, index -5 and count 2
  // delete the first two.
  if (index < 0)
    index = 0;
  list.Delete(index, count);
}

void TrimWhitespace(TVantrelCssTokenList& list)
{
  int32_t n = list.Count();
  // The tail goes first; if all tokens are white space, the list is already empty when the front
  // is scanned.
  int32_t e = n;
  while (e > 0 && list[e - 1]->Kind == ctkWhitespace)
    --e;
  list.Delete(e, n - e);
  int32_t b = 0;
  while (b < list.Count() && list[b]->Kind == ctkWhitespace)
    ++b;
  list.Delete(0, b);
}

std::unique_ptr<TVantrelCssToken> CopyToken(const TVantrelCssToken* token)
{
  if (!token)
    return nullptr;
  auto c = std::make_unique<TVantrelCssToken>(token->Kind);
  c->Value = token->Value;
  c->Number = token->Number;
  c->IsReal = token->IsReal;
  c->IsIdHash = token->IsIdHash;
  c->Text = token->Text;
  CopyTokens(token->Children, c->Children);
  return c;
}

// Appends to target, keeping what it already holds.
void CopyTokens(const TVantrelCssTokens& source, TVantrelCssTokenList& target)
{
  target.Reserve(size_t(target.Count() + source.Count()));
  for (const TVantrelCssToken* t : source)
    target.Add(CopyToken(t));
}

std::vector<TVantrelCssTokenView> SplitByComma(const TVantrelCssTokens& list)
{
  // Starting with one part makes an empty list yield one empty part, and "a,,b" three. Commas
  // inside a token's Children do not cut.
  std::vector<TVantrelCssTokenView> parts(1);
  for (TVantrelCssToken* t : list) {
    if (t->Kind == ',')
      parts.emplace_back();
    else
      parts.back().Add(t);
  }
  return parts;
}

bool SkipWhitespace(const TVantrelCssTokens& list, int32_t& index)
{
  int32_t start = index;
  while (index >= 0 && index < list.Count() && list[index]->Kind == ctkWhitespace)
    ++index;
  return index != start;
}

// A negative index gives none here, whereas TokenAt counts it from the end.
TVantrelCssToken* TokenAtOrNil(const TVantrelCssTokens& list, int32_t index)
{
  return index >= 0 && index < list.Count() ? list[index] : nullptr;
}

std::string TokenKeyword(const TVantrelCssToken* token)
{
  return token ? token->IdentValue() : std::string();
}

char DelimChar(const TVantrelCssToken* token)
{
  return token && token->Kind >= 1 && token->Kind <= 127 ? char(token->Kind) : '\0';
}
