/*
 * Works on byte strings and hands back a new string, a flag or a position, keeping no state
 * between calls. Positions count from 1, so 1 is subtracted before the text is indexed.
 * ListContains rests on ListIndexOf, and SplitQuoted uses MatchingBracketPos to step over a
 * bracketed run as one unit.
 */
#include "Vantrel/css/Vantrel.CssText.h"

std::string TrimChars(std::string_view text, std::string_view chars)
{
  size_t b = text.find_first_not_of(chars);
  if (b == std::string_view::npos)
    return {};
  size_t e = text.find_last_not_of(chars);
  return std::string(text.substr(b, e - b + 1));
}

static bool HasCapital(std::string_view text)
{
  for (char c : text)
    if (c >= 'A' && c <= 'Z')
      return true;
  return false;
}

// The result refers either to text or to storage, so both must live as long as it is used. Storage
// is left alone when text has no capital.
const std::string& AsciiLowerCase(const std::string& text, std::string& storage)
{
  if (!HasCapital(text))
    return text;
  storage = LowerAscii(std::string_view(text));
  return storage;
}

bool SameTextLower(std::string_view text, std::string_view lowerName)
{
  if (text.size() != lowerName.size())
    return false;
  for (size_t i = 0; i < text.size(); ++i)
    if (AsciiLowerChar(text[i]) != lowerName[i])
      return false;
  return true;
}

bool SubStrAt(std::string_view text, int32_t pos, std::string_view sub)
{
  int64_t p = pos;
  // For "abc", -1 becomes 3, the last byte, and 0 becomes 4, where only an empty sub can match.
  // The 64-bit sums cannot overflow.
  if (p < 1)
    p = p + int64_t(text.size()) + 1;
  if (p < 1)
    return false;
  if (p - 1 + int64_t(sub.size()) > int64_t(text.size()))
    return false;
  return text.substr(size_t(p - 1), sub.size()) == sub;
}

bool SameAt(std::string_view text, int32_t pos, int32_t len, std::string_view name)
{
  if (len < 0 || size_t(len) != name.size() || pos < 1)
    return false;
  if (int64_t(pos) - 1 + len > int64_t(text.size()))
    return false;
  return text.substr(size_t(pos - 1), size_t(len)) == name;
}

int32_t ListIndexOf(std::string_view name, std::string_view list, int32_t def, char sep)
{
  // An empty name gives def even when the list holds an empty item.
  if (name.empty() || list.empty())
    return def;
  int32_t index = 0;
  size_t start = 0;
  for (;;) {
    size_t end = list.find(sep, start);
    std::string_view item = list.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (item == name)
      return index;
    if (end == std::string_view::npos)
      return def;
    // Empty items are counted too: in "a;;b" the item b has index 2.
    start = end + 1;
    ++index;
  }
}

bool ListContains(std::string_view name, std::string_view list, char sep)
{
  return ListIndexOf(name, list, -1, sep) >= 0;
}

// Counts only the given pair and ignores quotes and other brackets. For "a(b(c))" from 2 the depth
// runs 1, 2, 1 and the result is 7.
int32_t MatchingBracketPos(std::string_view text, int32_t pos, char open, char close)
{
  if (pos < 1 || size_t(pos) > text.size())
    return 0;
  int32_t depth = 0;
  for (size_t i = size_t(pos - 1); i < text.size(); ++i) {
    char c = text[i];
    if (c == open)
      ++depth;
    else if (c == close) {
      if (depth == 1)
        return int32_t(i + 1);
      --depth;
    }
  }
  return 0;
}

// Appends to list without clearing it. With space as separator, comma as kept separator and "(" as
// quote, "a,(b,c) d" gives "a", ",", "(b,c)" and "d". Empty pieces are dropped, and quotes stay in
// their piece.
void SplitQuoted(std::string_view text, std::vector<std::string>& list, std::string_view separators,
                 std::string_view keptSeparators, std::string_view quotes)
{
  if (text.empty() || (separators.empty() && keptSeparators.empty()))
    return;
  auto isIn = [](std::string_view set, char c) { return set.find(c) != std::string_view::npos; };
  size_t pieceStart = 0;
  size_t i = 0;
  while (i < text.size()) {
    char c = text[i];
    if (isIn(quotes, c)) {
      size_t close = std::string_view::npos;
      if (c == '(' || c == '[' || c == '{') {
        char cl = c == '(' ? ')' : c == '[' ? ']' : '}';
        int32_t p = MatchingBracketPos(text, int32_t(i + 1), c, cl);
        if (p > 0)
          close = size_t(p - 1);
      } else {
        close = text.find(c, i + 1);
      }
      // An unclosed quote or bracket takes the rest of the text into the current piece.
      if (close == std::string_view::npos) {
        i = text.size();
        break;
      }
      i = close + 1;
      continue;
    }
    bool sep = isIn(separators, c), kept = isIn(keptSeparators, c);
    if (sep || kept) {
      if (i > pieceStart)
        list.emplace_back(text.substr(pieceStart, i - pieceStart));
      if (kept)
        list.emplace_back(1, c);
      pieceStart = i + 1;
    }
    ++i;
  }
  if (text.size() > pieceStart)
    list.emplace_back(text.substr(pieceStart));
}

std::string DigitPrefix(std::string_view text)
{
  size_t n = 0;
  while (n < text.size() && text[n] >= '0' && text[n] <= '9')
    ++n;
  return std::string(text.substr(0, n));
}

// Dots are not counted, so "1.2.3" comes back whole; a leading sign gives an empty result.
std::string NumberPrefix(std::string_view text)
{
  size_t n = 0;
  while (n < text.size() && ((text[n] >= '0' && text[n] <= '9') || text[n] == '.'))
    ++n;
  return std::string(text.substr(0, n));
}

std::string LegacyHexColor(std::string_view text)
{
  std::string t = TrimChars(text, CssWhitespaceChars);
  if (t.size() != 3 && t.size() != 6)
    return t;
  for (char c : t)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')))
      return t;
  if (t.size() == 6)
    return "#" + t;
  std::string r = "#";
  // Each digit gets a leading zero instead of being doubled, so f becomes 0f (15), not ff (255).
  for (char c : t) {
    r += '0';
    r += c;
  }
  return r;
}
