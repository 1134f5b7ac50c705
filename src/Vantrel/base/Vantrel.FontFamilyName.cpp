/*
 * Digs the family name out of raw font bytes in two scans: the table directory gives the offset of
 * the "name" table, and that table's records give the place and encoding of each string. Both
 * scans check a record against the end of the data before reading it, because U16 and U32 read
 * without any check. The chosen string is converted to UTF-8 by the decoder for its platform.
 */
#include "Vantrel/base/Vantrel.FontFamilyName.h"

#include "Vantrel/base/Vantrel.Unicode.h"

namespace {

// Indexed by byte - 0x80, so the table needs exactly 128 entries for the bytes 0x80 to 0xFF.
constexpr uint16_t MacRomanHigh[128] = {
    0x00C4, 0x00C5, 0x00C7, 0x00C9, 0x00D1, 0x00D6, 0x00DC, 0x00E1, 0x00E0, 0x00E2, 0x00E4, 0x00E3, 0x00E5,
    0x00E7, 0x00E9, 0x00E8, 0x00EA, 0x00EB, 0x00ED, 0x00EC, 0x00EE, 0x00EF, 0x00F1, 0x00F3, 0x00F2, 0x00F4,
    0x00F6, 0x00F5, 0x00FA, 0x00F9, 0x00FB, 0x00FC, 0x2020, 0x00B0, 0x00A2, 0x00A3, 0x00A7, 0x2022, 0x00B6,
    0x00DF, 0x00AE, 0x00A9, 0x2122, 0x00B4, 0x00A8, 0x2260, 0x00C6, 0x00D8, 0x221E, 0x00B1, 0x2264, 0x2265,
    0x00A5, 0x00B5, 0x2202, 0x2211, 0x220F, 0x03C0, 0x222B, 0x00AA, 0x00BA, 0x03A9, 0x00E6, 0x00F8, 0x00BF,
    0x00A1, 0x00AC, 0x221A, 0x0192, 0x2248, 0x2206, 0x00AB, 0x00BB, 0x2026, 0x00A0, 0x00C0, 0x00C3, 0x00D5,
    0x0152, 0x0153, 0x2013, 0x2014, 0x201C, 0x201D, 0x2018, 0x2019, 0x00F7, 0x25CA, 0x00FF, 0x0178, 0x2044,
    0x20AC, 0x2039, 0x203A, 0xFB01, 0xFB02, 0x2021, 0x00B7, 0x201A, 0x201E, 0x2030, 0x00C2, 0x00CA, 0x00C1,
    0x00CB, 0x00C8, 0x00CD, 0x00CE, 0x00CF, 0x00CC, 0x00D3, 0x00D4, 0xF8FF, 0x00D2, 0x00DA, 0x00DB, 0x00D9,
    0x0131, 0x02C6, 0x02DC, 0x00AF, 0x02D8, 0x02D9, 0x02DA, 0x00B8, 0x02DD, 0x02DB, 0x02C7,
};

uint32_t U16(const uint8_t* p)
{
  return uint32_t(p[0]) << 8 | p[1];
}
uint32_t U32(const uint8_t* p)
{
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

std::string DecodeUtf16Be(const uint8_t* p, size_t bytes)
{
  std::string out;
  for (size_t i = 0; i + 1 < bytes; i += 2) {
    uint32_t u = U16(p + i);
    if (u >= 0xD800 && u <= 0xDBFF && i + 3 < bytes) {
      uint32_t lo = U16(p + i + 2);
      if (lo >= 0xDC00 && lo <= 0xDFFF) {
        // 0xD83D 0xDE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The extra step over the
        // low half adds to the loop's own, four bytes in all.
        AppendUtf8(out, 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00));
        i += 2;
        continue;
      }
    }
    if (u >= 0xD800 && u <= 0xDFFF)
      u = 0xFFFD; // a lone surrogate
    AppendUtf8(out, u);
  }
  return out;
}

std::string DecodeMacRoman(const uint8_t* p, size_t bytes)
{
  std::string out;
  for (size_t i = 0; i < bytes; ++i)
    AppendUtf8(out, p[i] < 0x80 ? p[i] : MacRomanHigh[p[i] - 0x80]);
  return out;
}

} // namespace

std::string ReadFontFamilyName(const uint8_t* data, size_t size)
{
  std::string name;
  if (!data || size < 12)
    return name;
  // Offsets are summed in 64 bits so that no sum of file values wraps.
  const uint64_t length = size;
  const uint32_t tables = U16(data + 4);
  uint64_t tableOffset = 0;
  for (uint32_t i = 0; i < tables; ++i) {
    const uint64_t rec = 12 + uint64_t(i) * 16;
    if (rec + 16 > length)
      break;
    if (data[rec] == 'n' && data[rec + 1] == 'a' && data[rec + 2] == 'm' && data[rec + 3] == 'e') {
      tableOffset = U32(data + rec + 8);
      break;
    }
  }
  // Offset 0 stands for a table that was not found; the 6 bytes are the table header read below.
  if (tableOffset == 0 || tableOffset + 6 > length)
    return name;
  const uint64_t t = tableOffset;
  const uint32_t count = U16(data + t + 2);
  const uint64_t storage = t + U16(data + t + 4);
  for (uint32_t i = 0; i < count; ++i) {
    const uint64_t rec = t + 6 + uint64_t(i) * 12;
    if (rec + 12 > length)
      break;
    const uint32_t platform = U16(data + rec), encoding = U16(data + rec + 2), nameId = U16(data + rec + 6);
    const uint64_t len = U16(data + rec + 8), off = storage + U16(data + rec + 10);
    // Checked before decoding, so neither decoder reads outside the data; a bad record is skipped
    // and later ones still count.
    if (nameId != 1 || off + len > length)
      continue;
    if (platform == 3 && encoding == 1)
      return DecodeUtf16Be(data + off, size_t(len));
    // Kept as a fallback while the loop goes on, since a Windows record may still follow; the
    // first non-empty Macintosh name stays.
    if (platform == 1 && encoding == 0 && name.empty())
      name = DecodeMacRoman(data + off, size_t(len));
  }
  return name;
}
