// The small utilities every CSS consumer uses on lists of tokens: a token
// by index (or none out of range), its kind, value, keyword and delimiter
// character; deleting, trimming and copying tokens, cutting a list at its
// commas and stepping over white space.
#pragma once

#include "Vantrel/css/Vantrel.CssTokenizer.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

inline int32_t TokenKind(const TVantrelCssToken* t)
{
  return t ? t->Kind : ctkEnd;
}
inline const std::string& TokenValue(const TVantrelCssToken* t)
{
  static const std::string empty;
  return t ? t->Value : empty;
}

// A negative index counts from the end; none when out of range.
TVantrelCssToken* TokenAt(const TVantrelCssTokens& list, int32_t index);
void DeleteTokens(TVantrelCssTokenList& list, int32_t index, int32_t count);
void TrimWhitespace(TVantrelCssTokenList& list);
std::unique_ptr<TVantrelCssToken> CopyToken(const TVantrelCssToken* token);
void CopyTokens(const TVantrelCssTokens& source, TVantrelCssTokenList& target);
// The tokens cut at the commas, commas dropped; never empty.
std::vector<TVantrelCssTokenView> SplitByComma(const TVantrelCssTokens& list);
bool SkipWhitespace(const TVantrelCssTokens& list, int32_t& index);

TVantrelCssToken* TokenAtOrNil(const TVantrelCssTokens& list, int32_t index);
std::string TokenKeyword(const TVantrelCssToken* token);
// The character of a delimiter token of 1 to 127, else '\0'.
char DelimChar(const TVantrelCssToken* token);
