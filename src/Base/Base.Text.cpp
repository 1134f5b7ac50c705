/*
 * Trims, folds, escapes and compares text. The ASCII trimming, case and escaping helpers work byte
 * by byte and leave bytes of 0x80 and above alone, so UTF-8 passes through them intact. The
 * Unicode helpers decode to code points, map each through one shared locale made on first use, and
 * encode again. Natural ordering uses the same decoding and lower-casing.
 */
#include "Base/Base.Text.h"

#include "Base/Base.Utf8.h"

#include <locale.h>
#include <wctype.h>

std::string_view TrimAsciiView(std::string_view text) noexcept
{
  size_t b = 0, e = text.size();
  // Where char is signed, a UTF-8 byte such as 0xC3 would be negative without the cast, count as
  // below 33 and be trimmed away.
  while (b < e && static_cast<uint8_t>(text[b]) < 33)
    ++b;
  while (e > b && static_cast<uint8_t>(text[e - 1]) < 33)
    --e;
  // Text of nothing but blanks ends with b == e == size, for which substr gives an empty view and
  // does not throw.
  return text.substr(b, e - b);
}

std::string TrimAscii(std::string_view text)
{
  return std::string(TrimAsciiView(text));
}

std::string LowerAscii(std::string_view text)
{
  std::string r(text);
  for (char& c : r)
    c = LowerAscii(c);
  return r;
}

void LowerAsciiInPlace(std::string& text) noexcept
{
  for (char& c : text)
    c = LowerAscii(c);
}

bool SameTextAscii(std::string_view a, std::string_view b)
{
  if (a.size() != b.size())
    return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (LowerAscii(a[i]) != LowerAscii(b[i]))
      return false;
  return true;
}

int CompareTextAscii(std::string_view a, std::string_view b) noexcept
{
  const size_t n = a.size() < b.size() ? a.size() : b.size();
  for (size_t i = 0; i < n; ++i) {
    // Compared unsigned, so bytes of 0x80 and above sort after ASCII on every platform. Folding to
    // lower case puts '_' (0x5F) before the letters.
    const auto x = static_cast<unsigned char>(LowerAscii(a[i])), y = static_cast<unsigned char>(LowerAscii(b[i]));
    if (x != y)
      return x < y ? -1 : 1;
  }
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

int HexDigitValue(char c) noexcept
{
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'A' && c <= 'F')
    return c - 'A' + 10;
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  return -1;
}

std::string BytesToLowerHex(std::span<const uint8_t> bytes)
{
  static const char digits[] = "0123456789abcdef";
  std::string s;
  s.reserve(bytes.size() * 2);
  for (uint8_t b : bytes) {
    s += digits[b >> 4];
    s += digits[b & 15];
  }
  return s;
}

std::string HtmlEscape(std::string_view text, bool apostrophe)
{
  std::string r;
  r.reserve(text.size());
  for (char c : text) {
    switch (c) {
    case '&':
      r += "&amp;";
      break;
    case '<':
      r += "&lt;";
      break;
    case '>':
      r += "&gt;";
      break;
    case '"':
      r += "&quot;";
      break;
    // Without the flag the apostrophe is copied as it is; a value placed between single quotes
    // needs the flag.
    case '\'':
      if (apostrophe) {
        r += "&apos;";
        break;
      }
      [[fallthrough]];
    default:
      r += c;
    }
  }
  return r;
}

namespace {

locale_t UnicodeLocale()
{
  // Initialised once even when threads race here, and kept for the life of the process. A failed
  // newlocale is kept too, as a null that Lower and Upper check for.
  static locale_t loc = [] {
    locale_t l = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    return l;
  }();
  return loc;
}

char32_t Lower(char32_t c)
{
  if (c < 0x80)
    return (c >= 'A' && c <= 'Z') ? c + 32 : c;
  const locale_t loc = UnicodeLocale();
  if (loc == static_cast<locale_t>(0))
    return c;
  return static_cast<char32_t>(towlower_l(static_cast<wint_t>(c), loc));
}

char32_t Upper(char32_t c)
{
  if (c < 0x80)
    return (c >= 'a' && c <= 'z') ? c - 32 : c;
  const locale_t loc = UnicodeLocale();
  if (loc == static_cast<locale_t>(0))
    return c;
  return static_cast<char32_t>(towupper_l(static_cast<wint_t>(c), loc));
}

bool IsDigit(char32_t c)
{
  return c >= '0' && c <= '9';
}

std::string MapUnicodeCase(const std::string& utf8, bool upper)
{
  std::string out;
  out.reserve(utf8.size());
  // Checked first because Utf8CodePoints would turn bad bytes into U+FFFD and lose the originals.
  if (!IsValidUtf8(utf8)) {
    // Not text: only the ASCII letters change.
    for (char c : utf8)
      out += upper ? (c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c)
                   : (c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c);
    return out;
  }
  // One code point gives exactly one, so an upper-cased sharp s cannot become "SS". The byte
  // length may still change.
  for (char32_t cp : Utf8CodePoints(utf8))
    AppendUtf8(out, upper ? Upper(cp) : Lower(cp));
  return out;
}

} // namespace

std::string UnicodeLowerCase(const std::string& utf8)
{
  return MapUnicodeCase(utf8, false);
}

std::string UnicodeUpperCase(const std::string& utf8)
{
  return MapUnicodeCase(utf8, true);
}

// Each text has its own index because equal numbers can differ in length: "a007" and "a7" compare
// as 0. Zero therefore does not mean that the texts are identical.
int32_t CompareNatural(const std::string& a, const std::string& b)
{
  const std::u32string x = Utf8CodePoints(a), y = Utf8CodePoints(b);
  size_t i = 0, j = 0;
  while (i < x.size() && j < y.size()) {
    if (IsDigit(x[i]) && IsDigit(y[j])) {
      size_t i2 = i, j2 = j;
      while (i2 < x.size() && x[i2] == '0')
        ++i2;
      while (j2 < y.size() && y[j2] == '0')
        ++j2;
      size_t ie = i2, je = j2;
      while (ie < x.size() && IsDigit(x[ie]))
        ++ie;
      while (je < y.size() && IsDigit(y[je]))
        ++je;
      // With leading zeros skipped, the longer run is the larger number: "a2" against "a10" has
      // lengths 1 and 2, giving -1. Nothing is converted to an integer, so long runs cannot
      // overflow.
      if (ie - i2 != je - j2)
        return ie - i2 < je - j2 ? -1 : 1;
      for (size_t k = 0; k < ie - i2; ++k)
        if (x[i2 + k] != y[j2 + k])
          return x[i2 + k] < y[j2 + k] ? -1 : 1;
      i = ie;
      j = je;
      continue;
    }
    // A digit facing a non-digit also lands here and is ordered by code point.
    const char32_t cx = Lower(x[i]), cy = Lower(y[j]);
    if (cx != cy)
      return cx < cy ? -1 : 1;
    ++i;
    ++j;
  }
  if (i < x.size())
    return 1;
  if (j < y.size())
    return -1;
  return 0;
}
