/*
 * Supplies default behaviour for a document's host: no custom elements, estimated font metrics, a
 * viewport taken from the media features, and text splitting.
 */
#include "Vantrel/Vantrel.Container.h"

#include "Vantrel/Vantrel.Unicode.h"

TVantrelElement* TVantrelContainer::CreateElement(const std::string&, const std::map<std::string, std::string>&,
                                                  TVantrelDocument*)
{
  return nullptr;
}

TVantrelFontHandle TVantrelContainer::CreateFont(const TVantrelFontDescription& desc, TVantrelDocument*,
                                                TVantrelFontMetrics& metrics)
{
  metrics = TVantrelFontMetrics{};
  // Estimates from the size alone: 16 gives a height of 16 and an x-height of 8.
  metrics.FontSize = metrics.Height = desc.Size;
  metrics.XHeight = metrics.ChWidth = desc.Size * 0.5f;
  return 0;
}

void TVantrelContainer::GetViewport(TVantrelPosition& viewport)
{
  TVantrelMediaFeatures media;
  GetMediaFeatures(media);
  viewport = TVantrelPosition{};
  viewport.width = media.Width;
  viewport.height = media.Height;
}

namespace {

bool IsAsciiPunct(uint32_t cp)
{
  return cp < 0x80 && ((cp >= 0x21 && cp <= 0x2F) || (cp >= 0x3A && cp <= 0x40) || (cp >= 0x5B && cp <= 0x60) ||
                       (cp >= 0x7B && cp <= 0x7E));
}

} // namespace

// Passes the pieces on in order, with 1 for white space and 0 for the rest; joined, they give back
// the text. "ab, c" yields "ab", ",", " " and "c".
void TVantrelContainer::SplitText(std::string_view text, TSplitCallback callback, void* data)
{
  size_t start = 0; // start of the pending word
  size_t pos = 0;
  auto flushWord = [&](size_t end) {
    if (end > start)
      callback(text.substr(start, end - start), 0, data);
    start = end;
  };
  while (pos < text.size()) {
    char c = text[pos];
    if (c == '\n' || c == '\r' || c == '\f') {
      flushWord(pos);
      callback(text.substr(pos, 1), 1, data);
      start = ++pos;
      continue;
    }
    if (c == ' ' || c == '\t') {
      flushWord(pos);
      size_t end = pos;
      while (end < text.size() && (text[end] == ' ' || text[end] == '\t'))
        ++end;
      callback(text.substr(pos, end - pos), 1, data);
      start = pos = end;
      continue;
    }
    // The decoder's position counts from 1, hence the added one here and the one taken off for
    // len.
    int32_t next = static_cast<int32_t>(pos) + 1;
    uint32_t cp = Utf8NextCodePoint(text, next);
    size_t len = static_cast<size_t>(next - 1) - pos;
    if (cp == 0x200B) {
      flushWord(pos + len); // the break opportunity stays with the word before it
    } else if (CjkBreakClass(cp) != 0 || IsAsciiPunct(cp)) {
      // A piece of its own: nothing joins it on either side.
      flushWord(pos);
      // The first flush ended the pending word and moved start to pos, so this one emits the
      // single character.
      flushWord(pos + len);
    }
    pos += len;
  }
  flushWord(text.size());
}
