// The tokenizer's scan for the next byte that needs a state step: runs of
// text bytes are skipped 16 or 32 at a time with SSE2 or AVX2 compares where
// the processor has them, else one byte at a time. Every level gives the
// same answer; tests select each in turn.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

enum THtmlScanLevel : uint8_t { hsPortable = 0, hsSse2 = 1, hsAvx2 = 2 };

// The level in use: the best this processor has, unless MRV_HTML_PORTABLE
// is set (not "0") or SetHtmlScanLevel chose a lower one.
THtmlScanLevel GetHtmlScanLevel();
// Chooses a level; one the processor lacks gives the best it has.
void SetHtmlScanLevel(THtmlScanLevel level);
// The levels this processor can run, portable first.
std::vector<THtmlScanLevel> SelectableHtmlScanLevels();

// The number of bytes of s from `from` on before the first one that is stop1,
// stop2, CR, NUL or not ASCII (s.size() - from when there is none).
size_t HtmlPlainRun(std::string_view s, size_t from, char stop1, char stop2);
