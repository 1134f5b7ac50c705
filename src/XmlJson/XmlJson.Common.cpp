/*
 * Converts text strictly between UTF-8 and UTF-16, hands raw bytes to a stream and grows a UTF-16
 * buffer. Both conversions size the result for the worst case, fill it by index and cut it to
 * length at the end. The string_view overloads only reinterpret the pointer and forward to the
 * byte versions.
 */
#include "XmlJson/XmlJson.Common.h"

#include "Base/Base.Utf8.h"

#include <cstring>

// ---- conversions --------------------------------------------------------------

namespace {

[[noreturn]] void BadUtf8(size_t offset)
{
  throw EXmlJsonUnicodeError("Invalid UTF-8 at byte " + std::to_string(offset));
}

} // namespace

std::u16string Utf8ToUnicode(TByteSpan b, bool skipBOM)
{
  size_t i = 0;
  const size_t n = b.size();
  // Offsets in errors still count a dropped mark, so a bad byte right behind it is reported at
  // byte 3.
  if (skipBOM && n >= 3 && b[0] == 0xEF && b[1] == 0xBB && b[2] == 0xBF)
    i = 3;
  std::u16string out;
  // Enough room, as no UTF-8 sequence yields more units than it has bytes.
  out.resize(n);
  size_t o = 0;
  while (i < n) {
    uint32_t cp;
    size_t len;
    if (!Utf8DecodeAt(std::string_view(reinterpret_cast<const char*>(b.data()), n), i, cp, len))
      BadUtf8(i);
    i += len;
    if (cp >= 0x10000) {
      // U+1F600 leaves 0xF600: the upper bits 0x3D give 0xD83D, the lower ten bits 0x200 give
      // 0xDE00.
      cp -= 0x10000;
      out[o++] = static_cast<char16_t>(0xD800 + (cp >> 10));
      out[o++] = static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    } else {
      out[o++] = static_cast<char16_t>(cp);
    }
  }
  out.resize(o);
  return out;
}

std::u16string Utf8ToUnicode(std::string_view bytes, bool skipBOM)
{
  return Utf8ToUnicode(TByteSpan(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()), skipBOM);
}

std::string UnicodeToUtf8(std::u16string_view t)
{
  std::string out;
  // Three bytes per unit suffice: a single unit needs at most three, and a surrogate pair turns
  // two units into four.
  out.resize(t.size() * 3);
  size_t o = 0;
  const size_t n = t.size();
  for (size_t i = 0; i < n; ++i) {
    uint32_t cp = t[i];
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      if (i + 1 >= n || t[i + 1] < 0xDC00 || t[i + 1] > 0xDFFF)
        throw EXmlJsonUnicodeError("Invalid UTF-16 at character " + std::to_string(i + 2));
      cp = 0x10000 + ((cp - 0xD800) << 10) + (t[i + 1] - 0xDC00);
      ++i;
    } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
      throw EXmlJsonUnicodeError("Invalid UTF-16 at character " + std::to_string(i + 2));
    }
    if (cp < 0x80) {
      out[o++] = static_cast<char>(cp);
    } else if (cp < 0x800) {
      out[o++] = static_cast<char>(0xC0 | (cp >> 6));
      out[o++] = static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out[o++] = static_cast<char>(0xE0 | (cp >> 12));
      out[o++] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out[o++] = static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out[o++] = static_cast<char>(0xF0 | (cp >> 18));
      out[o++] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out[o++] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out[o++] = static_cast<char>(0x80 | (cp & 0x3F));
    }
  }
  out.resize(o);
  return out;
}

void WriteRawBytes(TStream* stream, TByteSpan bytes)
{
  // Tested before the empty case, so a missing stream raises even when there is nothing to write.
  if (stream == nullptr)
    throw EStreamError("Stream is not assigned");
  if (bytes.empty())
    return;
  stream->WriteBuffer(bytes.data(), bytes.size());
}

void WriteRawBytes(TStream* stream, std::string_view bytes)
{
  WriteRawBytes(stream, TByteSpan(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
}

// ---- builder --------------------------------------------------------------------

void TUnicodeBuilder::Grow(size_t need)
{
  if (need <= Buffer.size())
    return;
  size_t cap = Buffer.empty() ? 64 : Buffer.size();
  if (cap > 0x3FFFFFFF) {
    cap = need;
  } else {
    // With 64 units held and 200 needed, the capacity goes to 128 and then 256, which keeps
    // repeated appends cheap.
    while (cap < need)
      cap *= 2;
  }
  Buffer.resize(cap);
}

void TUnicodeBuilder::Append(std::u16string_view text)
{
  if (text.empty())
    return;
  Grow(Length + text.size());
  std::copy(text.begin(), text.end(), Buffer.begin() + static_cast<std::ptrdiff_t>(Length));
  Length += text.size();
}

void TUnicodeBuilder::AppendChar(char16_t ch)
{
  Grow(Length + 1);
  Buffer[Length++] = ch;
}
