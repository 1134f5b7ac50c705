/*
 * Classifies code points for text layout and finds the positions where a string may be cut. The
 * classifiers rest on sorted range tables searched by InRanges and on plain comparisons; they keep
 * no state. The two functions that walk a string read it through Utf8NextCodePoint, which moves
 * the 1-based position it is given past the character.
 */
#include "Vantrel/base/Vantrel.Unicode.h"

namespace {
#include "GraphemeExtendRanges.inc"
constexpr int32_t GraphemeExtendCount = sizeof(GraphemeExtendRanges) / sizeof(GraphemeExtendRanges[0]);

bool InRanges(const TVantrelCodePointRange* r, int32_t n, uint32_t cp)
{
  // A binary search over inclusive ranges: the table must be sorted and free of overlaps, or
  // entries are missed. An empty table gives false.
  int32_t lo = 0, hi = n - 1;
  while (lo <= hi) {
    const int32_t mid = (lo + hi) / 2;
    if (cp < r[mid].First)
      hi = mid - 1;
    else if (cp > r[mid].Last)
      lo = mid + 1;
    else
      return true;
  }
  return false;
}

// Searched by InRanges, so a new entry has to go in at its sorted place.
const TVantrelCodePointRange NoBreakBefore[] = {
    {0x0021, 0x0021}, {0x0029, 0x0029}, {0x002C, 0x002C}, {0x002E, 0x002E}, {0x003A, 0x003B}, {0x003F, 0x003F},
    {0x005D, 0x005D}, {0x007D, 0x007D}, {0x2025, 0x2026}, {0x3001, 0x3003}, {0x3005, 0x3005}, {0x3009, 0x3009},
    {0x300B, 0x300B}, {0x300D, 0x300D}, {0x300F, 0x300F}, {0x3011, 0x3011}, {0x3015, 0x3015}, {0x3017, 0x3017},
    {0x3019, 0x3019}, {0x301B, 0x301C}, {0x301E, 0x301F}, {0x303B, 0x303B}, {0x3041, 0x3041}, {0x3043, 0x3043},
    {0x3045, 0x3045}, {0x3047, 0x3047}, {0x3049, 0x3049}, {0x3063, 0x3063}, {0x3083, 0x3083}, {0x3085, 0x3085},
    {0x3087, 0x3087}, {0x308E, 0x308E}, {0x3095, 0x3096}, {0x309B, 0x309E}, {0x30A0, 0x30A1}, {0x30A3, 0x30A3},
    {0x30A5, 0x30A5}, {0x30A7, 0x30A7}, {0x30A9, 0x30A9}, {0x30C3, 0x30C3}, {0x30E3, 0x30E3}, {0x30E5, 0x30E5},
    {0x30E7, 0x30E7}, {0x30EE, 0x30EE}, {0x30F5, 0x30F6}, {0x30FB, 0x30FE}, {0x31F0, 0x31FF}, {0xFF01, 0xFF01},
    {0xFF09, 0xFF09}, {0xFF0C, 0xFF0C}, {0xFF0E, 0xFF0E}, {0xFF1A, 0xFF1B}, {0xFF1F, 0xFF1F}, {0xFF3D, 0xFF3D},
    {0xFF5D, 0xFF5D}, {0xFF60, 0xFF61}, {0xFF63, 0xFF65}, {0xFF67, 0xFF70}, {0xFF9E, 0xFF9F},
};

const uint32_t NoBreakAfter[] = {0x0028, 0x005B, 0x007B, 0x3008, 0x300A, 0x300C, 0x300E, 0x3010, 0x3014,
                                 0x3016, 0x3018, 0x301A, 0x301D, 0xFF08, 0xFF3B, 0xFF5B, 0xFF5F, 0xFF62};

inline bool IsRegionalIndicator(uint32_t cp)
{
  return cp >= 0x1F1E6 && cp <= 0x1F1FF;
}

} // namespace

const TVantrelCodePointRange* GraphemeExtendTable(int32_t& count)
{
  count = GraphemeExtendCount;
  return GraphemeExtendRanges;
}

int32_t AdvanceUtf16Units(std::string_view text, int32_t pos, int32_t count)
{
  const auto len = static_cast<int32_t>(text.size());
  while (count > 0 && pos >= 1 && pos <= len) {
    const uint32_t cp = Utf8NextCodePoint(text, pos);
    // Code points above U+FFFF take a surrogate pair in UTF-16. When count ends inside a pair the
    // whole character is still passed: from an emoji, a count of 1 gives the position after it.
    count -= cp > 0xFFFF ? 2 : 1;
  }
  return pos;
}

bool IsGraphemeExtend(uint32_t cp)
{
  // A quick way out for text below the first range, which relies on the table being sorted.
  if (cp < GraphemeExtendRanges[0].First)
    return false;
  return InRanges(GraphemeExtendRanges, GraphemeExtendCount, cp);
}

int HangulSyllableType(uint32_t cp)
{
  if ((cp >= 0x1100 && cp <= 0x115F) || (cp >= 0xA960 && cp <= 0xA97C))
    return 1;
  if ((cp >= 0x1160 && cp <= 0x11A7) || (cp >= 0xD7B0 && cp <= 0xD7C6))
    return 2;
  if ((cp >= 0x11A8 && cp <= 0x11FF) || (cp >= 0xD7CB && cp <= 0xD7FB))
    return 3;
  // Each leading consonant and vowel pair has 28 syllables in a row, the first without a final
  // consonant: U+AC00 gives 4 and U+AC01 gives 5.
  if (cp >= 0xAC00 && cp <= 0xD7A3)
    return (cp - 0xAC00) % 28 == 0 ? 4 : 5;
  if (cp == 0x302E || cp == 0x302F)
    return 6;
  return 0;
}

bool HangulPairJoins(uint32_t prev, uint32_t next)
{
  const int a = HangulSyllableType(prev), b = HangulSyllableType(next);
  switch (a) {
  case 1:
    return b == 1 || b == 2 || b == 4 || b == 5;
  case 2:
  case 4:
    return b == 2 || b == 3 || b == 6;
  case 3:
  case 5:
    return b == 3 || b == 6;
  default:
    return false;
  }
}

int32_t NextGraphemeBoundary(std::string_view text, int32_t pos)
{
  const auto len = static_cast<int32_t>(text.size());
  if (pos < 1 || pos > len)
    return pos;
  uint32_t prev = Utf8NextCodePoint(text, pos);
  const bool startsRegional = IsRegionalIndicator(prev);
  bool pairDone = false;
  while (pos <= len) {
    int32_t next = pos;
    const uint32_t cp = Utf8NextCodePoint(text, next);
    bool joins;
    if (IsRegionalIndicator(cp)) {
      // Regional indicators pair up into flags, so a cluster takes at most one more of them. Of
      // four in a row the first call passes two and the next call the other two.
      joins = startsRegional && !pairDone;
      pairDone = pairDone || joins;
    } else {
      joins = IsGraphemeExtend(cp) || prev == 0x200D || HangulPairJoins(prev, cp) || (prev == 0x0D && cp == 0x0A);
    }
    if (!joins)
      break;
    // The position moves on only once the character has joined; otherwise it stays at the start of
    // the next cluster.
    pos = next;
    prev = cp;
  }
  return pos;
}

int CjkBreakClass(uint32_t cp)
{
  if (cp <= 0x10FF)
    return 0;
  if ((cp >= 0x4E00 && cp <= 0x9FFF) || (cp >= 0x3400 && cp <= 0x4DBF) || (cp >= 0x3040 && cp <= 0x30FF) ||
      (cp >= 0xFF01 && cp <= 0xFF60) || (cp >= 0xFFE0 && cp <= 0xFFE6))
    return 1;
  if (HangulSyllableType(cp) != 0 || (cp >= 0x3130 && cp <= 0x318F) || (cp >= 0xFFA0 && cp <= 0xFFDC))
    return 2;
  return 0;
}

int BreakAnywhereClass(uint32_t cp)
{
  const int c = CjkBreakClass(cp);
  if (c != 0)
    return c;
  // Adds to CjkBreakClass some characters that it leaves at 0, such as the zero-width space and
  // the halfwidth katakana.
  if (cp == 0x200B || cp == 0x3000 || (cp >= 0xF900 && cp <= 0xFAFF) || (cp >= 0xFF66 && cp <= 0xFF9F) ||
      (cp >= 0x20000 && cp <= 0x3FFFF))
    return 1;
  return 0;
}

bool IsNoBreakBefore(uint32_t cp)
{
  return InRanges(NoBreakBefore, static_cast<int32_t>(sizeof(NoBreakBefore) / sizeof(NoBreakBefore[0])), cp);
}

bool IsNoBreakAfter(uint32_t cp)
{
  for (uint32_t c : NoBreakAfter)
    if (c == cp)
      return true;
  return false;
}
