/*
 * Converts bytes to upper-case hexadecimal and back, and UTF-8 text to UTF-16 code units. Bad
 * hexadecimal throws, while bad UTF-8 is replaced and decoding goes on.
 */
#include "Hestra/crypto/Hestra.Crypto.Functions.h"

#include "Base/Base.Utf8.h"

namespace HestraCrypto {

uint8_t HexDigitValue(char C)
{
  // The leading :: reaches the global decoder; without it this function would call itself.
  const int v = ::HexDigitValue(C);
  if (v < 0)
    throw EConvertError("Invalid hexadecimal character: " + std::string(1, C));
  return static_cast<uint8_t>(v);
}

} // namespace HestraCrypto

using HestraCrypto::EArgumentException;

std::string BytesToHex(TByteSpan Data, const std::string& Separator)
{
  if (Separator.size() != 1)
    throw EArgumentException("Hexadecimal separator must be one character");
  static const char Digits[] = "0123456789ABCDEF";
  std::string out;
  if (Data.empty())
    return out;
  // The empty case has already returned, since 0 * 3 - 1 would wrap to a huge size.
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
  // With "ABC" the lone A becomes 0x0A, then BC gives 0xBC, so two bytes result.
  if (Text.size() % 2 == 1)
    out[o++] = HestraCrypto::HexDigitValue(Text[pos++]);
  for (; pos < Text.size(); pos += 2)
    out[o++] =
        static_cast<uint8_t>(HestraCrypto::HexDigitValue(Text[pos]) << 4 | HestraCrypto::HexDigitValue(Text[pos + 1]));
  return out;
}

std::vector<char16_t> Utf8ToWideChars(const std::string& Text)
{
  std::vector<char16_t> out;
  out.reserve(Text.size());
  size_t i = 0;
  while (i < Text.size()) {
    uint32_t cp;
    size_t len;
    // On failure len is not used; one byte is skipped, and decoding resumes at the next.
    if (!Utf8DecodeAt(Text, i, cp, len)) {
      out.push_back(u'?');
      ++i;
      continue;
    }
    if (cp >= 0x10000) {
      // U+1F600 leaves 0xF600, which splits into 0xD83D and 0xDE00.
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
