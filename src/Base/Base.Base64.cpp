/*
 * Both directions shift their input through a 32-bit accumulator, six bits for a character and
 * eight for a byte, and put out a unit as soon as enough bits are there. Older bits that shift out
 * at the top have been used by then.
 */
#include "Base/Base.Base64.h"

namespace {

int Base64Value(char c)
{
  if (c >= 'A' && c <= 'Z')
    return c - 'A';
  if (c >= 'a' && c <= 'z')
    return c - 'a' + 26;
  if (c >= '0' && c <= '9')
    return c - '0' + 52;
  if (c == '+' || c == '-')
    return 62;
  if (c == '/' || c == '_')
    return 63;
  return -1;
}

} // namespace

bool DecodeBase64(std::string_view in, TBytes& out)
{
  uint32_t acc = 0;
  int bits = 0, count = 0;
  bool padding = false;
  for (char c : in) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f')
      continue;
    if (c == '=') {
      padding = true;
      continue;
    }
    const int v = Base64Value(c);
    if (v < 0 || padding)
      return false;
    acc = (acc << 6) | static_cast<uint32_t>(v);
    bits += 6;
    ++count;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<uint8_t>((acc >> bits) & 0xFF));
    }
  }
  // Two or three characters left over give one or two bytes; a single one holds six bits, too few
  // for a byte.
  return count % 4 != 1;
}

std::string EncodeBase64(std::string_view in)
{
  static constexpr char Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((in.size() + 2) / 3 * 4);
  uint32_t acc = 0;
  int bits = 0;
  for (const char c : in) {
    acc = (acc << 8) | static_cast<uint8_t>(c);
    bits += 8;
    while (bits >= 6) {
      bits -= 6;
      out += Alphabet[(acc >> bits) & 63];
    }
  }
  // The bits left over are filled up with zeros on the right: "M" (77) gives index 19, then (77 <<
  // 4) & 63 = 16, so "TQ" and two "=".
  if (bits > 0)
    out += Alphabet[(acc << (6 - bits)) & 63];
  while (out.size() % 4 != 0)
    out += '=';
  return out;
}
