/*
 * Turns the component values of an @font-face block into a font face entry. ParseFontFace walks
 * the block's declarations, takes the family, weight and style from their leading components, and
 * hands the src value to ParseFontFaceSources, which appends one source per usable comma-separated
 * item. Unusable values are skipped, not reported.
 */
#include "Vantrel/css/Vantrel.FontFace.h"

#include "Vantrel/css/Vantrel.CssText.h"

#include <charconv>
#include <cmath>

std::string Unquote(const std::string& text)
{
  // The size test keeps a lone quote character from matching itself as both ends, where size() - 2
  // would wrap around.
  if (text.size() > 1 && (text[0] == '"' || text[0] == '\'') && text.back() == text[0])
    return text.substr(1, text.size() - 2);
  return text;
}

static std::string ComponentText(const TVantrelCssToken* t)
{
  // Strings and idents give their value; anything else its CSS text.
  if (t->Kind == ctkString || t->Kind == ctkIdent)
    return t->Value;
  return Unquote(TokenToText(t, false));
}

static const TVantrelCssToken* FirstNonWs(const TVantrelCssTokens& list, int32_t from = 0)
{
  for (int32_t i = from; i < list.Count(); ++i)
    if (list[i]->Kind != ctkWhitespace)
      return list[i];
  return nullptr;
}

void ParseFontFaceSources(const TVantrelCssTokens& components, std::vector<TVantrelFontFaceSrc>& sources)
{
  int32_t i = 0;
  const int32_t n = components.Count();
  while (i < n) {
    const TVantrelCssToken* t = components[i];
    TVantrelFontFaceSrc src;
    bool isUrl = false;
    if (t->Kind == ctkUrl) {
      src.Url = t->Value;
      isUrl = true;
    } else if (t->Kind == ctkFunction && SameTextLower(t->Value, "url")) {
      // An empty url() leaves isUrl false, so the item yields no source.
      if (const TVantrelCssToken* a = FirstNonWs(t->Children)) {
        src.Url = ComponentText(a);
        isUrl = true;
      }
    }
    // Stepping before the test guarantees progress: commas, spaces and other functions are passed
    // over one at a time.
    ++i;
    if (!isUrl)
      continue;
    while (i < n && components[i]->Kind == ctkWhitespace)
      ++i;
    if (i < n && components[i]->Kind == ctkFunction && SameTextLower(components[i]->Value, "format")) {
      if (const TVantrelCssToken* a = FirstNonWs(components[i]->Children)) {
        src.Format = AsciiLowerCase(std::string_view(ComponentText(a)));
        ++i;
      }
    }
    sources.push_back(std::move(src));
    // Whatever follows the URL and its format is ignored up to the comma, so an item gives at most
    // one source.
    while (i < n && components[i]->Kind != ',')
      ++i;
    ++i; // the comma
  }
}

std::unique_ptr<TVantrelFontFaceEntry> ParseFontFace(const TVantrelCssTokens& block, const std::string& baseUrl)
{
  TVantrelCssRawDeclarationList declarations;
  TVantrelCssRawRuleList nested;
  TVantrelCssParser::ParseDeclarations(block, declarations, nested);
  auto entry = std::make_unique<TVantrelFontFaceEntry>();
  entry->BaseUrl = baseUrl;
  for (const TVantrelCssRawDeclaration& d : declarations) {
    const TVantrelCssToken* first = FirstNonWs(d.Value);
    if (!first)
      continue;
    const std::string name = AsciiLowerCase(std::string_view(d.Name));
    if (name == "font-family") {
      std::string family = ComponentText(first);
      // An unquoted family may span several idents, which are joined by single spaces; a quoted
      // one is complete in its first token.
      if (first->Kind == ctkIdent) {
        int32_t i = 0;
        // Finds the index by pointer identity; it ends because first came from this same list.
        while (d.Value[i] != first)
          ++i;
        for (++i; i < d.Value.Count(); ++i) {
          const TVantrelCssToken* t = d.Value[i];
          if (t->Kind == ctkWhitespace)
            continue;
          if (t->Kind != ctkIdent)
            break;
          family += ' ' + t->Value;
        }
      }
      entry->Family = family;
    } else if (name == "src") {
      ParseFontFaceSources(d.Value, entry->Sources);
    } else if (name == "font-weight") {
      const std::string text = AsciiLowerCase(std::string_view(TokenToText(first, false)));
      int32_t w = 0;
      if (text == "normal")
        w = 400;
      else if (text == "bold")
        w = 700;
      else {
        // A whole number, read the same way in every locale.
        auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), w);
        // A partly read text counts as unread, so a number such as 450.6 goes on to the rounding
        // below and gives 451.
        if (ec != std::errc() || end != text.data() + text.size())
          w = 0;
        if (w == 0 && first->Kind == ctkNumber && first->Number >= 1 && first->Number <= 1000)
          w = int32_t(std::lround(first->Number));
      }
      // An unusable weight leaves the entry's current one, 400 by default.
      if (w >= 1 && w <= 1000)
        entry->Weight = w;
    } else if (name == "font-style") {
      const std::string text = AsciiLowerCase(std::string_view(TokenToText(first, false)));
      entry->Italic = text == "italic" || text == "oblique";
    }
  }
  if (entry->Family.empty() || entry->Sources.empty())
    return nullptr;
  return entry;
}
