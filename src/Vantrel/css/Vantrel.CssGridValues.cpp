/*
 * Turns the tokens of grid track lists and grid lines into length values and stores them on a
 * style. A track list becomes a flat list in which a plain track takes one entry and a minmax()
 * takes three, so code that walks it has to step by track and not by entry. repeat() is expanded
 * while parsing, and the result stops at GridMaxTracks tracks. The parsers answer false for input
 * they refuse, and the track list and the single line parsers store nothing in that case.
 */
#include "Vantrel/css/Vantrel.CssGridValues.h"

#include "Vantrel/css/Vantrel.CssCalc.h"
#include "Vantrel/css/Vantrel.CssText.h"
#include "Vantrel/css/Vantrel.CssTokenUtil.h"
#include "Vantrel/css/Vantrel.Style.h"

// Appends one track to the list, or answers false and leaves the list as it was: both bounds of a
// minmax() are parsed before the first entry is pushed.
bool ParseTrackSize(const TVantrelCssToken* token, TVantrelCssLengthList& list)
{
  if (!token)
    return false;
  const int32_t flags = lfLength | lfPercent | lfNonNegative;
  const std::string_view keywords = "auto;min-content;max-content";
  if (token->Kind == ctkFunction && SameTextLower(token->Value, "minmax")) {
    const TVantrelCssTokens& args = token->Children;
    int32_t k = -1;
    for (int32_t i = 0; i < args.Count() && k < 0; ++i)
      if (DelimChar(args[i]) == ',')
        k = i;
    // A comma at index 0 leaves no minimum and one at the last index leaves no maximum; k stays -1
    // when there is no comma at all.
    if (k < 1 || k >= args.Count() - 1)
      return false;
    TVantrelCssLength lo, hi;
    if (!ParseCssLength(args[0], lo, flags, keywords) || !ParseCssLength(args[k + 1], hi, flags, keywords))
      return false;
    // The order marker, minimum, maximum is fixed. TrackCount and the cut in ParseTrackList find
    // the two bounds by their distance from the marker.
    list.push_back(TVantrelCssLength::CreateKeyword(GridMinMaxMarker));
    list.push_back(lo);
    list.push_back(hi);
    return true;
  }
  TVantrelCssLength size;
  if (!ParseCssLength(token, size, flags, keywords))
    return false;
  list.push_back(size);
  return true;
}

namespace VantrelStyle::Detail {

// The number of tracks in a list of entries (a minmax() triple is one).
static int32_t TrackCount(const TVantrelCssLengthList& list, size_t from = 0)
{
  int32_t n = 0;
  // Together with the loop's own step, a marker moves i on by three. The entries marker, lo, hi,
  // 1fr therefore count as 2 tracks.
  for (size_t i = from; i < list.size(); ++i) {
    ++n;
    if (list[i].IsKeyword() && list[i].Keyword() == GridMinMaxMarker)
      i += 2;
  }
  return n;
}

bool ParseTrackList(TVantrelStyle& target, int32_t id, const TVantrelCssTokens& tokens, bool important)
{
  if (tokens.Count() == 1 && TokenKeyword(tokens[0]) == "none") {
    target.SetPropertyNext(id, TVantrelPropertyValue::MakeLength(TVantrelCssLength::CreateKeyword(0), important));
    return true;
  }
  TVantrelCssLengthList list;
  int32_t tracks = 0;
  for (const TVantrelCssToken* t : tokens) {
    if (t->Kind == ctkFunction && SameTextLower(t->Value, "repeat")) {
      const TVantrelCssTokens& args = t->Children;
      int32_t k = -1;
      for (int32_t i = 0; i < args.Count() && k < 0; ++i)
        if (DelimChar(args[i]) == ',')
          k = i;
      if (k < 1 || k >= args.Count() - 1)
        return false;
      const TVantrelCssToken* count = args[0];
      // The count has to be a whole number of at least 1, so repeat(0, 1fr) and repeat(1.5, 1fr)
      // make the whole list fail.
      if (count->Kind != ctkNumber || count->IsReal || count->Number < 1)
        return false;
      // The cap comes before the conversion, as a huge count might not fit an int32_t.
      const int32_t times = count->Number > 1000 ? 1000 : int32_t(count->Number);
      TVantrelCssLengthList once;
      for (int32_t i = k + 1; i < args.Count(); ++i)
        if (!ParseTrackSize(args[i], once))
          return false;
      const int32_t perRepeat = TrackCount(once);
      // Layout reads at most GridMaxTracks tracks; a longer list is cut there
      // so that a large repeat() of a long list stays bounded.
      for (int32_t r = 0; r < times && tracks < GridMaxTracks; ++r) {
        // While a whole repetition fits it is copied in one go. With 998 tracks stored and 3 per
        // repetition, 1001 is over the limit, so the other branch copies 2 tracks one by one and
        // both loops end at 1000.
        if (tracks + perRepeat <= GridMaxTracks) {
          list.insert(list.end(), once.begin(), once.end());
          tracks += perRepeat;
        } else {
          for (size_t i = 0; i < once.size() && tracks < GridMaxTracks; ++i) {
            const bool marker = once[i].IsKeyword() && once[i].Keyword() == GridMinMaxMarker;
            // A minmax() triple is copied whole or not at all; a marker without its two bounds
            // would make readers run past the end of the list.
            const size_t n = marker ? 3 : 1;
            list.insert(list.end(), once.begin() + long(i), once.begin() + long(i + n));
            i += n - 1;
            ++tracks;
          }
        }
      }
    } else {
      TVantrelCssLengthList one;
      if (!ParseTrackSize(t, one))
        return false;
      // A track beyond the limit has still been parsed above, so a bad one there fails the
      // declaration like any other.
      if (tracks < GridMaxTracks) {
        list.insert(list.end(), one.begin(), one.end());
        ++tracks;
      }
    }
  }
  if (list.empty())
    return false;
  target.SetPropertyNext(id, TVantrelPropertyValue::MakeLengthList(std::move(list), important));
  return true;
}

bool ParseGridLine(TVantrelStyle& target, int32_t id, const TVantrelCssTokens& tokens, bool important)
{
  TVantrelCssLength l;
  if (tokens.Count() == 1) {
    const TVantrelCssToken* t = tokens[0];
    if (TokenKeyword(t) == "auto")
      l = TVantrelCssLength::CreateKeyword(0);
    else if (t->Kind == ctkNumber && !t->IsReal && t->Number != 0)
      l = TVantrelCssLength::Create(t->Number, t->Number > 0 ? cssUnitsNone : cssUnitsFr);
    else
      return false;
  } else if (tokens.Count() == 2 && TokenKeyword(tokens[0]) == "span" && tokens[1]->Kind == ctkNumber &&
             !tokens[1]->IsReal && tokens[1]->Number > 0)
    l = TVantrelCssLength::Create(-tokens[1]->Number, cssUnitsNone);
  else
    return false;
  target.SetPropertyNext(id, TVantrelPropertyValue::MakeLength(l, important));
  return true;
}

bool ParseGridLineShorthand(TVantrelStyle& target, int32_t id, const TVantrelCssTokens& tokens, bool important)
{
  const int32_t startId = id == sidGridColumn ? sidGridColumnStart : sidGridRowStart;
  const int32_t endId = id == sidGridColumn ? sidGridColumnEnd : sidGridRowEnd;
  int32_t slash = -1;
  for (int32_t i = 0; i < tokens.Count() && slash < 0; ++i)
    if (DelimChar(tokens[i]) == '/')
      slash = i;
  if (slash < 0) {
    if (tokens.Empty())
      return false;
    target.ParseProperty(startId, tokens, {}, important);
    // Without a slash the end line is reset to auto, so an end line set earlier does not stay in
    // force.
    target.SetPropertyNext(endId, TVantrelPropertyValue::MakeLength(TVantrelCssLength::CreateKeyword(0), important));
    return true;
  }
  // The views are split at the first slash; a second one stays in the end part and is left to the
  // parser of that property.
  TVantrelCssTokenView before, after;
  for (int32_t i = 0; i < tokens.Count(); ++i)
    if (i != slash)
      (i < slash ? before : after).Add(tokens[i]);
  if (before.Empty() || after.Empty())
    return false;
  target.ParseProperty(startId, before, {}, important);
  target.ParseProperty(endId, after, {}, important);
  return true;
}

} // namespace VantrelStyle::Detail
