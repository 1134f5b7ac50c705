// Unicode helpers of the engine's text handling: grapheme-cluster
// boundaries, UTF-16 offsets and line-break classes. The UTF-8 coding they
// build on is Base.Utf8's.
// Positions are 1-based byte indexes; any position above the length is past
// the end.
#pragma once

#include "Base/Base.Utf8.h"

#include <cstdint>
#include <string>
#include <string_view>

struct TVantrelCodePointRange {
  uint32_t First, Last;
};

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
