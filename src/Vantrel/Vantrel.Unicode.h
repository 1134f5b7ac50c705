// UTF-8 and Unicode helpers shared by every text-handling part of the engine:
// stepping through UTF-8, appending code points, repairing ill-formed text,
// grapheme-cluster boundaries, UTF-16 offsets and line-break classes.
// Positions are 1-based byte indexes; any position above the length is past
// the end.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

struct TVantrelCodePointRange {
  uint32_t First, Last;
};

// Decodes the character at pos and advances pos past it. Past the end: 0,
// pos unchanged. One U+FFFD per maximal ill-formed subpart.
uint32_t Utf8NextCodePoint(std::string_view text, int32_t& pos);
// Moves pos back to the first byte of the previous character.
void Utf8PrevCharStart(std::string_view text, int32_t& pos);
// Appends the UTF-8 encoding; surrogates and values above U+10FFFF append nothing.
void AppendUtf8(std::string& text, uint32_t cp);
// The text with every ill-formed part replaced by U+FFFD.
std::string SanitizeUtf8(const std::string& text);
// True when the text is well-formed UTF-8.
bool IsValidUtf8(std::string_view text);
// The position after count UTF-16 code units from pos.
int32_t AdvanceUtf16Units(std::string_view text, int32_t pos, int32_t count);
// The position just after the grapheme cluster that starts at pos.
int32_t NextGraphemeBoundary(std::string_view text, int32_t pos);
bool IsGraphemeExtend(uint32_t cp);
// 0 other, 1 L, 2 V, 3 T, 4 LV, 5 LVT, 6 Hangul tone mark.
int HangulSyllableType(uint32_t cp);
bool HangulPairJoins(uint32_t prev, uint32_t next);
// 0 none, 1 ideographs, kana and fullwidth forms, 2 Hangul.
int CjkBreakClass(uint32_t cp);
// Non-zero: a line may break before and after the character.
int BreakAnywhereClass(uint32_t cp);
// Characters that may not begin a line.
bool IsNoBreakBefore(uint32_t cp);
// Opening brackets after which a line may not break.
bool IsNoBreakAfter(uint32_t cp);

// The generated table of grapheme-extending code points and its size.
const TVantrelCodePointRange* GraphemeExtendTable(int32_t& count);
