/*
 * Decodes, encodes, checks and cleans UTF-8. One decoder steps a 1-based position and serves
 * validation and repair; the other takes a 0-based index and serves conversion to code points and
 * the cleaning of outside text. Both accept the same sequences but count damage differently: E2 82
 * at the end of a text gives one U+FFFD through the first and two through the second.
 */
#include "Base/Base.Utf8.h"

#include <algorithm>

namespace {

constexpr uint32_t Replacement = 0xFFFD;

inline uint8_t ByteAt(std::string_view t, int32_t pos) // pos is 1-based
{
  return static_cast<uint8_t>(t[static_cast<size_t>(pos - 1)]);
}

} // namespace

uint32_t Utf8NextCodePoint(std::string_view text, int32_t& pos)
{
  const auto len = static_cast<int32_t>(text.size());
  // A NUL byte also decodes to 0; only pos tells the cases apart, as it moves for the NUL and
  // stays put past the end.
  if (pos < 1 || pos > len)
    return 0;
  const uint8_t lead = ByteAt(text, pos++);
  if (lead < 0x80)
    return lead;
  int more;
  // Bounds for the next continuation byte. Some leads narrow them to shut out overlong forms (E0
  // 80), surrogates (ED A0) and values above U+10FFFF (F4 90).
  uint8_t lo = 0x80, hi = 0xBF;
  uint32_t cp;
  if (lead >= 0xC2 && lead <= 0xDF) {
    more = 1;
    cp = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    more = 2;
    cp = lead & 0x0F;
    if (lead == 0xE0)
      lo = 0xA0;
    else if (lead == 0xED)
      hi = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    more = 3;
    cp = lead & 0x07;
    if (lead == 0xF0)
      lo = 0x90;
    else if (lead == 0xF4)
      hi = 0x8F;
  } else {
    return Replacement;
  }
  for (int i = 0; i < more; ++i) {
    if (pos > len)
      return Replacement;
    const uint8_t c = ByteAt(text, pos);
    // The offending byte is not consumed, so E2 41 gives U+FFFD and then 'A' on the next call.
    if (c < lo || c > hi)
      return Replacement;
    ++pos;
    // For E2 82 AC, cp goes from 0x02 to 0x82 to 0x20AC.
    cp = (cp << 6) | (c & 0x3F);
    // Only the first continuation byte has narrowed bounds; later ones take the full range.
    lo = 0x80;
    hi = 0xBF;
  }
  return cp;
}

void Utf8PrevCharStart(std::string_view text, int32_t& pos)
{
  const auto len = static_cast<int32_t>(text.size());
  // A position of length + 1 is kept, so stepping back from the end finds the last character.
  if (pos > len + 1)
    pos = len + 1;
  // Skips bytes of the form 10xxxxxx. At position 1 nothing moves, so a backward loop must stop
  // there itself.
  while (pos > 1) {
    --pos;
    if ((ByteAt(text, pos) & 0xC0) != 0x80)
      break;
  }
}

void AppendUtf8(std::string& text, uint32_t cp)
{
  if (cp < 0x80) {
    text.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    text.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    text.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp >= 0xD800 && cp <= 0xDFFF) {
    // Surrogates are caught before the three-byte branch, whose range includes them.
    return;
  } else if (cp <= 0xFFFF) {
    // U+20AC gives E2, 82, AC: its top 4, middle 6 and low 6 bits.
    text.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    text.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    text.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp <= 0x10FFFF) {
    text.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    text.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    text.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    text.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

namespace {
// Decodes one non-ASCII character at pos; true when it was ill-formed.
bool DecodeIllFormed(std::string_view text, int32_t& pos)
{
  const int32_t start = pos;
  const uint32_t cp = Utf8NextCodePoint(text, pos);
  // A genuine U+FFFD in the text (EF BF BD) decodes to the same value as an error, so its bytes
  // are compared. The length test comes first and keeps those reads inside the text.
  return cp == Replacement && !(pos - start == 3 && ByteAt(text, start) == 0xEF && ByteAt(text, start + 1) == 0xBF &&
                                ByteAt(text, start + 2) == 0xBD);
}
} // namespace

bool IsValidUtf8(std::string_view text)
{
  const auto len = static_cast<int32_t>(text.size());
  int32_t pos = 1;
  while (pos <= len) {
    if (ByteAt(text, pos) < 0x80) {
      ++pos;
      continue;
    }
    if (DecodeIllFormed(text, pos))
      return false;
  }
  return true;
}

std::string SanitizeUtf8(const std::string& text)
{
  if (IsValidUtf8(text))
    return text; // shares the buffer where the library allows
  const auto len = static_cast<int32_t>(text.size());
  std::string out;
  out.reserve(text.size() + 8);
  int32_t pos = 1;
  while (pos <= len) {
    const uint8_t c = ByteAt(text, pos);
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
      ++pos;
      continue;
    }
    const int32_t start = pos;
    // A whole ill-formed part becomes one U+FFFD, while good characters are copied byte for byte;
    // start - 1 turns the 1-based position into an offset.
    if (DecodeIllFormed(text, pos))
      out += "\xEF\xBF\xBD";
    else
      out.append(text, static_cast<size_t>(start - 1), static_cast<size_t>(pos - start));
  }
  return out;
}

bool Utf8DecodeAt(std::string_view s, size_t i, uint32_t& cp, size_t& len)
{
  const auto b = [&](size_t k) { return static_cast<uint8_t>(s[k]); };
  const uint8_t c = b(i);
  // Set before any check, so that a caller adding len after a failure moves on one byte and cannot
  // loop forever.
  len = 1;
  if (c < 0x80) {
    cp = c;
    return true;
  }
  size_t n;
  uint32_t min;
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2, min = 0x80, cp = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3, min = 0x800, cp = c & 0x0F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4, min = 0x10000, cp = c & 0x07;
  } else {
    return false;
  }
  // Must precede the loop, which reads up to s[i + n - 1] without checking.
  if (i + n > s.size())
    return false;
  for (size_t k = 1; k < n; ++k) {
    if ((b(i + k) & 0xC0) != 0x80)
      return false;
    cp = cp << 6 | (b(i + k) & 0x3F);
  }
  // Catches what the lead byte alone cannot: E0 80 80 yields 0, below the minimum of 0x800, and is
  // overlong.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
    return false;
  len = n;
  return true;
}

std::u32string Utf8CodePoints(std::string_view text)
{
  std::u32string r;
  r.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    uint32_t cp;
    size_t len;
    r += Utf8DecodeAt(text, i, cp, len) ? static_cast<char32_t>(cp) : U'\xFFFD';
    i += len;
  }
  return r;
}

namespace {

// The bidirectional formatting controls and the byte order mark.
bool IsBidiControlOrBom(uint32_t cp)
{
  return (cp >= 0x202A && cp <= 0x202E) || (cp >= 0x2066 && cp <= 0x2069) || cp == 0x200E || cp == 0x200F ||
         cp == 0x061C || cp == 0xFEFF;
}

bool IsControl(uint32_t cp)
{
  return cp < 0x20 || cp == 0x7F || (cp >= 0x80 && cp <= 0x9F) || cp == 0x2028 || cp == 0x2029;
}

} // namespace

std::string CleanForeignText(std::string_view text, size_t maxBytes, TForeignTextKind kind)
{
  const bool name = kind == ftName;
  std::string out;
  out.reserve(std::min(text.size(), maxBytes));
  for (size_t i = 0; i < text.size();) {
    uint32_t cp;
    size_t len;
    const bool valid = Utf8DecodeAt(text, i, cp, len);
    std::string_view piece;
    // The order matters: cp is meaningless when decoding failed, and a comment's line breaks and
    // tabs must be picked out before IsControl turns them into spaces. CR LF sets len to 2 so that
    // it yields one LF.
    if (!valid)
      piece = "\xEF\xBF\xBD"; // U+FFFD
    else if (!name && cp == '\r')
      piece = "\n", len = i + 1 < text.size() && text[i + 1] == '\n' ? 2 : 1;
    else if (!name && (cp == '\n' || cp == '\t'))
      piece = text.substr(i, 1);
    else if (IsControl(cp))
      piece = " ";
    else if (IsBidiControlOrBom(cp))
      piece = {}; // would reorder or hide what is shown around it
    else
      piece = text.substr(i, len);
    i += len;
    // Covers real spaces and converted controls alike, so in a name "a", CR, LF, "b" becomes "a
    // b".
    if (name && piece == " " && (out.empty() || out.back() == ' '))
      continue;
    // Pieces go in whole, so no character is cut: "abc" plus a three-byte character with maxBytes
    // 4 gives "abc". Stopping here keeps a shorter later character from slipping in after the gap.
    if (out.size() + piece.size() > maxBytes)
      break;
    out += piece;
  }
  // Done after the limit is applied, since the cut itself can leave a space at the end.
  if (name)
    while (!out.empty() && out.back() == ' ')
      out.pop_back();
  return out;
}

bool IsCleanForeignText(std::string_view text, size_t maxBytes, TForeignTextKind kind)
{
  // Cleaned text never exceeds maxBytes, so longer input could not match; the size test spares the
  // work.
  return text.size() <= maxBytes && CleanForeignText(text, maxBytes, kind) == text;
}

std::string_view WithoutUtf8Bom(std::string_view text)
{
  // Removes one mark at most. The result points into the caller's buffer, which must outlive it.
  return text.starts_with("\xEF\xBB\xBF") ? text.substr(3) : text;
}
