/*
 * Converts bytes to hexadecimal text and back, and UTF-8 text to UTF-16 code units. The hex parser
 * passes each digit through HexDigitValue, so one bad character aborts the conversion with an
 * exception. The UTF-8 decoder throws for no malformed input and puts question marks where it
 * can't decode.
 */
#include "Hestra/Hestra.Crypto.Functions.h"

namespace HestraCrypto {

uint8_t HexDigitValue(char C)
{
  if (C >= '0' && C <= '9')
    return static_cast<uint8_t>(C - '0');
  if (C >= 'A' && C <= 'F')
    return static_cast<uint8_t>(C - 'A' + 10);
  if (C >= 'a' && C <= 'f')
    return static_cast<uint8_t>(C - 'a' + 10);
  throw EConvertError("Invalid hexadecimal character: " + std::string(1, C));
}

} // namespace HestraCrypto

using HestraCrypto::EArgumentException;
using HestraCrypto::HexDigitValue;

std::string BytesToHex(TByteSpan Data, const std::string& Separator)
{
  // Checked before the data, so a wrong separator throws even when there is nothing to convert.
  if (Separator.size() != 1)
    throw EArgumentException("Hexadecimal separator must be one character");
  static const char Digits[] = "0123456789ABCDEF";
  std::string out;
  // Without this return, the size computed below would be 0 * 3 - 1 and wrap to a huge value.
  if (Data.empty())
    return out;
  out.reserve(Data.size() * 3 - 1);
  for (size_t i = 0; i < Data.size(); ++i) {
    if (i > 0)
      out += Separator[0];
    out += Digits[Data[i] >> 4];
    out += Digits[Data[i] & 15];
  }
  return out;
}

std::string BytesToHex(TByteSpan Data)
{
  static const char Digits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(Data.size() * 2);
  for (uint8_t b : Data) {
    out += Digits[b >> 4];
    out += Digits[b & 15];
  }
  return out;
}

TBytes HexToBytes(const std::string& Text)
{
  TBytes out((Text.size() + 1) / 2);
  size_t pos = 0, o = 0;
  // An odd count makes the first digit a byte of its own: "ABC" gives 0A BC.
  if (Text.size() % 2 == 1)
    out[o++] = HexDigitValue(Text[pos++]);
  for (; pos < Text.size(); pos += 2)
    out[o++] = static_cast<uint8_t>(HexDigitValue(Text[pos]) << 4 | HexDigitValue(Text[pos + 1]));
  return out;
}

std::vector<char16_t> Utf8ToWideChars(const std::string& Text)
{
  std::vector<char16_t> out;
  out.reserve(Text.size());
  const auto* s = reinterpret_cast<const uint8_t*>(Text.data());
  size_t n = Text.size(), i = 0;
  while (i < n) {
    uint8_t c = s[i];
    uint32_t cp;
    size_t len;
    // Smallest code point that needs this length; it refuses overlong forms such as C0 80, which
    // decodes to 0, below 0x80.
    uint32_t min;
    if (c < 0x80) { cp = c; len = 1; min = 0; }
    else if ((c & 0xe0) == 0xc0) { cp = c & 0x1f; len = 2; min = 0x80; }
    else if ((c & 0xf0) == 0xe0) { cp = c & 0x0f; len = 3; min = 0x800; }
    else if ((c & 0xf8) == 0xf0) { cp = c & 0x07; len = 4; min = 0x10000; }
    else { out.push_back(u'?'); ++i; continue; }
    if (i + len > n) { out.push_back(u'?'); ++i; continue; }
    bool ok = true;
    for (size_t k = 1; k < len; ++k) {
      if ((s[i + k] & 0xc0) != 0x80) { ok = false; break; }
      cp = cp << 6 | (s[i + k] & 0x3f);
    }
    if (!ok || cp < min || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) {
      out.push_back(u'?');
      // Only one byte is skipped, so a bad sequence can yield several question marks.
      ++i;
      continue;
    }
    if (cp >= 0x10000) {
      // Surrogate pair: U+1F600 leaves 0xF600, which gives D83D and DE00.
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xd800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xdc00 + (cp & 0x3ff)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
    i += len;
  }
  return out;
}
