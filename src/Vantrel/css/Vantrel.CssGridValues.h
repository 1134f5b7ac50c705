// Grid values: the track sizes of grid-template-columns and -rows (a
// length, a flexible fraction, a keyword or minmax()), stored as entries
// of a length list, and the parsers of the track lists and grid lines
// behind the store (VantrelStyle::Detail).
#pragma once

#include "Vantrel/base/Vantrel.CssLength.h"
#include "Vantrel/css/Vantrel.CssTokenizer.h"

#include <cstdint>

class TVantrelStyle;

// The marker entry that opens a minmax() triple in a track list.
constexpr int32_t GridMinMaxMarker = 32766;
// At most this many tracks are stored; grid layout reads no more.
constexpr int32_t GridMaxTracks = 1000;
bool ParseTrackSize(const TVantrelCssToken* token, TVantrelCssLengthList& list);

namespace VantrelStyle::Detail {

// grid-template-columns and grid-template-rows.
bool ParseTrackList(TVantrelStyle& target, int32_t id, const TVantrelCssTokens& tokens, bool important);
// grid-column-start, -end, grid-row-start and -end.
bool ParseGridLine(TVantrelStyle& target, int32_t id, const TVantrelCssTokens& tokens, bool important);
// grid-column and grid-row: a start line and, after '/', an end line.
bool ParseGridLineShorthand(TVantrelStyle& target, int32_t id, const TVantrelCssTokens& tokens, bool important);

} // namespace VantrelStyle::Detail
