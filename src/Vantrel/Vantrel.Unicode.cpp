/*
 * Steps through UTF-8 text by 1-based byte positions and classifies code points for cluster and
 * line breaking. Utf8NextCodePoint is the one decoder; validation, repair, UTF-16 counting and
 * cluster search are loops around it and rely on it moving forward at least one byte while pos is
 * inside the text. The classifiers are plain functions of a code point, backed by constant range
 * tables. Nothing here keeps state between calls.
 */
#include "Vantrel/Vantrel.Unicode.h"

namespace {
#include "GraphemeExtendRanges.inc"
constexpr int32_t GraphemeExtendCount = sizeof(GraphemeExtendRanges) / sizeof(GraphemeExtendRanges[0]);

constexpr uint32_t Replacement = 0xFFFD;

inline uint8_t ByteAt(std::string_view t, int32_t pos) // pos is 1-based
{
  return static_cast<uint8_t>(t[static_cast<size_t>(pos - 1)]);
}

// Binary search over inclusive ranges. The table must be sorted and free of overlaps, or a code
// point can be missed; an empty table gives false.
bool InRanges(const TVantrelCodePointRange* r, int32_t n, uint32_t cp)
{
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

// Must stay sorted by code point, because IsNoBreakBefore hands it to InRanges.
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

inline bool IsRegionalIndicator(uint32_t cp) { return cp >= 0x1F1E6 && cp <= 0x1F1FF; }

} // namespace

const TVantrelCodePointRange* GraphemeExtendTable(int32_t& count)
{
  count = GraphemeExtendCount;
  return GraphemeExtendRanges;
}

uint32_t Utf8NextCodePoint(std::string_view text, int32_t& pos)
{
  const auto len = static_cast<int32_t>(text.size());
  if (pos < 1 || pos > len)
    return 0;
  // The lead byte is consumed whatever follows, so a caller's loop makes progress on bad input as
  // well.
  const uint8_t lead = ByteAt(text, pos++);
  if (lead < 0x80)
    return lead;
  int more;
  uint8_t lo = 0x80, hi = 0xBF;
  uint32_t cp;
  // C0 and C1 are left out because they could only start overlong forms of ASCII. For a good
  // sequence, E2 82 AC, cp goes from 2 to 0x82 to 0x20AC.
  if (lead >= 0xC2 && lead <= 0xDF) {
    more = 1;
    cp = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    more = 2;
    cp = lead & 0x0F;
    // The second byte has a narrower range after some leads: below A0 after E0 would be overlong,
    // and above 9F after ED would be a surrogate.
    if (lead == 0xE0)
      lo = 0xA0;
    else if (lead == 0xED)
      hi = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    more = 3;
    cp = lead & 0x07;
    // After F0 a second byte below 90 would be overlong; after F4 one above 8F would pass
    // U+10FFFF.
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
    // The offending byte is not consumed, since it may start the next character: E2 41 gives
    // U+FFFD and then the letter A.
    if (c < lo || c > hi)
      return Replacement;
    ++pos;
    cp = (cp << 6) | (c & 0x3F);
    // The narrow range applies to the second byte alone; later bytes take the full 80 to BF.
    lo = 0x80;
    hi = 0xBF;
  }
  return cp;
}

void Utf8PrevCharStart(std::string_view text, int32_t& pos)
{
  const auto len = static_cast<int32_t>(text.size());
  if (pos > len + 1)
    pos = len + 1;
  // Steps back over continuation bytes to a byte that can start a character. It stops at position
  // 1 even if that is a continuation byte, and a pos of 1 stays put.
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
    return;
  } else if (cp <= 0xFFFF) {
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
  // Ill-formed input and a properly encoded U+FFFD decode to the same value. The latter is exactly
  // the three bytes EF BF BD, so the length and bytes tell them apart.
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
  // One bad byte can grow to three, so the result may be longer than the input; the reserve is a
  // guess, not a limit.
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
    if (DecodeIllFormed(text, pos))
      out += "\xEF\xBF\xBD";
    else
      out.append(text, static_cast<size_t>(start - 1), static_cast<size_t>(pos - start));
  }
  return out;
}

int32_t AdvanceUtf16Units(std::string_view text, int32_t pos, int32_t count)
{
  const auto len = static_cast<int32_t>(text.size());
  while (count > 0 && pos >= 1 && pos <= len) {
    const uint32_t cp = Utf8NextCodePoint(text, pos);
    // A character above U+FFFF counts as a surrogate pair. If count ends in the middle of a pair,
    // the whole character is passed: count 1 on such a character drops to -1 and the loop ends.
    count -= cp > 0xFFFF ? 2 : 1;
  }
  return pos;
}

bool IsGraphemeExtend(uint32_t cp)
{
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
  // Precomposed syllables come in runs of 28, the first of each run having no final consonant:
  // U+AC00 gives 4 and U+AC01 gives 5.
  if (cp >= 0xAC00 && cp <= 0xD7A3)
    return (cp - 0xAC00) % 28 == 0 ? 4 : 5;
  if (cp == 0x302E || cp == 0x302F)
    return 6;
  return 0;
}

// Tells whether two neighbours belong to one syllable block. A leading consonant joins a following
// consonant, vowel or syllable; after a vowel or a final the choice narrows, so a final followed
// by a leading consonant starts a new block.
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
  // Flag letters join in pairs counted from the start of the cluster. Of four in a row the first
  // two form one cluster, because pairDone refuses the third.
  const bool startsRegional = IsRegionalIndicator(prev);
  bool pairDone = false;
  while (pos <= len) {
    // A trial position: pos moves on only when the character joins, so a refused one begins the
    // next cluster.
    int32_t next = pos;
    const uint32_t cp = Utf8NextCodePoint(text, next);
    bool joins;
    if (IsRegionalIndicator(cp)) {
      joins = startsRegional && !pairDone;
      pairDone = pairDone || joins;
    } else {
      joins = IsGraphemeExtend(cp) || prev == 0x200D || HangulPairJoins(prev, cp) || (prev == 0x0D && cp == 0x0A);
    }
    if (!joins)
      break;
    pos = next;
    prev = cp;
  }
  return pos;
}

int CjkBreakClass(uint32_t cp)
{
  // Quick exit for common text; the lowest range tested below starts at U+1100.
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
  // Asked first, so that Hangul keeps class 2 and the extra ranges below add class 1 only to code
  // points that had none.
  const int c = CjkBreakClass(cp);
  if (c != 0)
    return c;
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
