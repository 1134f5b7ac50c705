/*
 * Gives hosts default behaviour for image sizes, word splitting and finding the text offset
 * nearest to an x position, and gives the quiet host its font arithmetic. The text loops step by
 * code point with a 1-based position that Utf8NextCodePoint advances. CharOffsetAtX measures
 * through the virtual GetTextWidth, so its answer follows the host's fonts. In the quiet host
 * CreateFont records the size that GetTextWidth later looks up.
 */
#include "Vantrel/dom/Vantrel.Container.h"

#include "Vantrel/base/Vantrel.FontDescription.h"
#include "Vantrel/base/Vantrel.Unicode.h"
#include "Vantrel/image/Vantrel.AnimatedImage.h"

#include <cmath>

void TVantrelContainer::GetImageSizeEx(const std::string& src, const std::string& baseUrl, TVantrelSizeF& size,
                                       bool& hasRatio, float& ratio)
{
  // Cleared first, so a host that leaves size untouched reports 0 x 0.
  size = TVantrelSizeF{};
  hasRatio = false;
  ratio = 0;
  GetImageSize(src, baseUrl, size);
}

std::unique_ptr<TVantrelAnimTimeline> TVantrelContainer::GetSvgImageRenderer(const std::string&, const std::string&)
{
  return nullptr;
}

namespace {

bool IsSplitSpace(uint32_t cp)
{
  return cp == 0x20 || cp == 0x09 || cp == 0x0A || cp == 0x0D || cp == 0x0C;
}

} // namespace

void TVantrelContainer::SplitText(std::string_view text, TSplitCallback callback, void* data)
{
  // Pieces are byte ranges of the text: [start, end).
  size_t start = 0, end = 0;
  int prevClass = 0;
  uint32_t prevCp = 0;
  auto reportWord = [&] {
    if (end > start)
      callback(text.substr(start, end - start), 0, data);
    start = end;
  };
  int32_t pos = 1; // 1-based position of the next code point
  const int32_t length = static_cast<int32_t>(text.size());
  while (pos <= length) {
    const int32_t at = pos;
    const uint32_t cp = Utf8NextCodePoint(text, pos);
    const size_t from = static_cast<size_t>(at - 1), to = static_cast<size_t>(pos - 1);
    if (IsSplitSpace(cp)) {
      reportWord();
      size_t stop = to;
      // Only a space or tab starts a run: "a \t b" gives "a", " \t " and "b", while two LFs give
      // two pieces.
      if (cp == 0x20 || cp == 0x09)
        while (stop < text.size() && (text[stop] == ' ' || text[stop] == '\t'))
          ++stop;
      callback(text.substr(from, stop - from), 1, data);
      pos = static_cast<int32_t>(stop) + 1;
      start = end = stop;
      continue;
    }
    if (cp == 0x200B) {
      // The zero width space stays as the last bytes of the word it ends.
      end = to;
      reportWord();
      prevCp = cp;
      continue;
    }
    const int cls = CjkBreakClass(cp);
    // The end > start test also keeps a class left over from before a space from causing a break.
    if (end > start && !IsNoBreakBefore(cp) && !IsNoBreakAfter(prevCp) &&
        (cls != prevClass || (cls == 2 && prevClass == 2 && !HangulPairJoins(prevCp, cp))))
      reportWord();
    // A character that may not start a piece takes on the class of the one before it, so a class 1
    // character and its closing mark end together below.
    if (end == start || !IsNoBreakBefore(cp))
      prevClass = cls;
    end = to;
    prevCp = cp;
    if (prevClass == 1 && !IsNoBreakAfter(cp)) {
      // Looks ahead on a copy, leaving pos for the main loop.
      int32_t peek = pos;
      const uint32_t next = pos <= length ? Utf8NextCodePoint(text, peek) : 0;
      if (!IsNoBreakBefore(next))
        reportWord();
    }
  }
  reportWord();
}

int32_t TVantrelContainer::CharOffsetAtX(const std::string& text, TVantrelFontHandle font, float x)
{
  // Starts with the empty prefix, at distance |x|. With 8 px per character and x = 13, the
  // distances 13, 5, 3, 11 for "abc" give 2.
  float best = std::fabs(x);
  int32_t result = 0;
  int32_t pos = 1;
  const int32_t length = static_cast<int32_t>(text.size());
  while (pos <= length) {
    Utf8NextCodePoint(text, pos);
    const int32_t bytes = pos - 1; // the prefix up to and including this code point
    const float d = std::fabs(x - GetTextWidth(text.substr(0, static_cast<size_t>(bytes)), font));
    if (d < best) {
      best = d;
      result = bytes;
    }
  }
  return result;
}

TVantrelFontHandle TVantrelQuietContainer::CreateFont(const TVantrelFontDescription& desc, TVantrelDocument*,
                                                      TVantrelFontMetrics& metrics)
{
  // A size of zero or less falls back to 16. Size 20 gives ascent 16, descent 4 and x-height 10.
  const float size = desc.Size > 0 ? desc.Size : 16;
  metrics = TVantrelFontMetrics{};
  metrics.FontSize = size;
  metrics.Ascent = size * 0.8f;
  metrics.Descent = size * 0.2f;
  metrics.Height = size;
  metrics.XHeight = metrics.ChWidth = size * 0.5f;
  metrics.ComputeShifts();
  FSizes[FNext] = size;
  return FNext++;
}

float TVantrelQuietContainer::GetTextWidth(const std::string& text, TVantrelFontHandle font)
{
  auto it = FSizes.find(font);
  // An unknown handle measures as size 16. Three code points at size 20 are 30 px wide, however
  // many bytes they take.
  const float size = it == FSizes.end() ? 16 : it->second;
  int32_t count = 0, pos = 1;
  while (pos <= static_cast<int32_t>(text.size())) {
    Utf8NextCodePoint(text, pos);
    ++count;
  }
  return static_cast<float>(count) * size * 0.5f;
}
