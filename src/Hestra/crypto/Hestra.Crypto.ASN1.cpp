// DER reading through compiled schemas.

#include "Hestra/crypto/Hestra.Crypto.ASN1.h"

#include "Base/Base.Text.h"
#include "Hestra/crypto/Hestra.Crypto.Functions.h"
#include "Hestra/crypto/Hestra.Crypto.Support.h"

#include <array>
#include <cstring>
#include <limits>
#include <mutex>

// KeywordToType and TagToType cast the row index to THestraCryptoASN1DataType, so the rows must
// stay in the order of that enum. The octet is the whole DER identifier with its constructed bit,
// which is why SEQ is 0x30 and not 0x10.
const TASN1ClassInfo ASN1ClassInfo[ASN1DataTypeCount] = {
    {0x3F, "ANY"},          {0x3F, "ARRAY"},   {0x3F, "CHOICE"},     {0x3F, "CHOICE"},       {0x01, "BOOL"},
    {0x02, "INT"},          {0x03, "BIT"},     {0x04, "OCTSTR"},     {0x05, "NULL"},         {0x06, "OID"},
    {0x0A, "ENUM"},         {0x0C, "UTF8STR"}, {0x12, "NUMERICSTR"}, {0x13, "PRINTABLESTR"}, {0x14, "TELETEXSTR"},
    {0x15, "VIDEOTEXSTR"},  {0x16, "IA5STR"},  {0x19, "GRAPHICSTR"}, {0x1A, "VISIBLESTR"},   {0x1B, "GENERALSTR"},
    {0x1C, "UNIVERSALSTR"}, {0x1E, "BMPSTR"},  {0x17, "UTCTIME"},    {0x18, "GENTIME"},      {0x30, "SEQ"},
    {0x31, "SET"}};

// Used for both Issuer and Subject, so the inner names occur twice in one certificate. A search
// for AttrType from the root ends in Issuer, which comes first; to reach the other one, find
// Subject and search below it.
#define MRV_ASN1_NAME_SCHEMA(what)                                                                                     \
  "\"" what "\" SEQ[] {\"Attrs\" SET[] {\"Attr\" SEQ {\"AttrType\" OID, \"AttrValue\" ANY}}}"

// Indexed by THestraCryptoASN1Description, so the order must follow that enum. Each element reads
// as a quoted name, OPTIONAL, a [n] tag, IMPLICIT, a type keyword, [] for a repeated body and a
// body in braces. All but the keyword can be left out, but CompileSchema accepts the parts in this
// order alone.
const char* const SchemaTexts[ASN1DescriptionCount] = {
    "SEQ {\"TBSCertificate\" SEQ {\"Version\" OPTIONAL [0] INT, \"SerialNumber\" INT, "
    "\"Signature\" SEQ {\"TbsSignatureAlgorithm\" OID, \"TbsSignatureParameters\" OPTIONAL ANY}, " MRV_ASN1_NAME_SCHEMA(
        "Issuer") ", \"Validity\" SEQ {\"NotBefore\" CHOICE {UTCTIME, GENTIME}, \"NotAfter\" CHOICE {UTCTIME, "
                  "GENTIME}}, " MRV_ASN1_NAME_SCHEMA("Subject") ", \"SubjectPublicKeyInfo\" SEQ {\"Algorithm\" SEQ "
                                                                "{\"PublicKeyAlgorithm\" OID, "
                                                                "\"PublicKeyParameters\" OPTIONAL ANY}, "
                                                                "\"SubjectPublicKey\" BIT}, "
                                                                "\"IssuerUniqueID\" OPTIONAL [1] IMPLICIT BIT, "
                                                                "\"SubjectUniqueID\" OPTIONAL [2] "
                                                                "IMPLICIT BIT, \"Extensions\" OPTIONAL [3] SEQ[] {SEQ "
                                                                "{\"ExtnID\" OID, \"Critical\" "
                                                                "OPTIONAL BOOL, \"ExtnValue\" OCTSTR}}}, "
                                                                "\"SignatureAlgorithm\" SEQ "
                                                                "{\"OuterSignatureAlgorithm\" OID, "
                                                                "\"OuterSignatureParameters\" OPTIONAL ANY}, "
                                                                "\"SignatureValue\" BIT}",
    "SEQ {\"R\" INT, \"S\" INT}",
    "SEQ {\"PubMod\" INT, \"PubExp\" INT}",
    "SEQ {\"Version\" INT, \"PubMod\" INT, \"PubExp\" INT, \"D\" INT, \"P\" INT, \"Q\" INT, \"DP\" INT, \"DQ\" INT, "
    "\"U\" INT}",
    "SEQ {\"PssHashAlgorithm\" OPTIONAL [0] SEQ {\"PssHashOid\" OID, \"PssHashParameters\" OPTIONAL ANY}, "
    "\"PssMaskGenAlgorithm\" OPTIONAL [1] SEQ {\"PssMaskGenOid\" OID, \"PssMaskGenParameters\" OPTIONAL SEQ "
    "{\"PssMaskHashOid\" OID, \"PssMaskHashParameters\" OPTIONAL ANY}}, \"PssSaltLength\" OPTIONAL [2] INT, "
    "\"PssTrailerField\" OPTIONAL [3] INT}",
    "SEQ {\"Value\" ENUM}",
    "SEQ {\"Value\" UNIVERSALSTR}",
    "SEQ {\"Value\" UTCTIME}",
    "SEQ {\"Value\" CHOICE {UTF8STR, NUMERICSTR, PRINTABLESTR, TELETEXSTR, VIDEOTEXSTR, IA5STR, GRAPHICSTR, "
    "VISIBLESTR, GENERALSTR, BMPSTR}}",
    "SEQ {\"Value\" CHOICE {\"NullValue\" NULL, \"EmptyValue\" SEQ {\"OptionalNumber\" OPTIONAL INT}, "
    "\"IntegerValue\" INT, \"OpaqueValue\" ANY}}",
    "\"Items\" SEQ[] {\"First\" INT, \"Second\" INT}",
    "SEQ {\"Value\" [0] CHOICE {\"IntegerValue\" INT, \"OpaqueValue\" ANY}}"};

namespace {

[[noreturn]] void Fail(THestraCryptoErrorCode Code)
{
  throw EHestraCryptoError(Code);
}
[[noreturn]] void FailRange()
{
  throw EHestraCryptoError("ASN.1 data size exceeds the supported range");
}

// Lengths taken from the input can be as large as 2^63 - 1, so adding a position to one can
// overflow int64_t. The builtin reports that instead of letting the sum wrap to a negative offset.
int64_t AddChecked(int64_t A, int64_t B)
{
  int64_t r;
  if (__builtin_add_overflow(A, B, &r))
    FailRange();
  return r;
}

// Refuses negative lengths before callers cast them to size_t, where -1 would turn into an
// enormous allocation.
void CheckLength(const THestraCryptoLexemData& Data)
{
  if (Data.Length < 0)
    throw EHestraCryptoError("ASN.1 value is too large for this platform");
}

// The caller must pass a code point up to 0x10FFFF that is no surrogate, as nothing is checked
// here. For example 0x20AC falls in the third range and becomes E2 82 AC.
void AppendUtf8(std::string& Out, uint32_t Cp)
{
  if (Cp < 0x80) {
    Out += static_cast<char>(Cp);
  } else if (Cp < 0x800) {
    Out += static_cast<char>(0xC0 | (Cp >> 6));
    Out += static_cast<char>(0x80 | (Cp & 0x3F));
  } else if (Cp < 0x10000) {
    Out += static_cast<char>(0xE0 | (Cp >> 12));
    Out += static_cast<char>(0x80 | ((Cp >> 6) & 0x3F));
    Out += static_cast<char>(0x80 | (Cp & 0x3F));
  } else {
    Out += static_cast<char>(0xF0 | (Cp >> 18));
    Out += static_cast<char>(0x80 | ((Cp >> 12) & 0x3F));
    Out += static_cast<char>(0x80 | ((Cp >> 6) & 0x3F));
    Out += static_cast<char>(0x80 | (Cp & 0x3F));
  }
}

// UTF-16 to this program's 8-bit text (UTF-8); lone surrogates become U+FFFD.
std::string WideToText(const std::u16string& W)
{
  std::string out;
  for (size_t i = 0; i < W.size(); ++i) {
    uint32_t c = W[i];
    // A high surrogate counts as half of a pair when a low one follows directly. D83D DE00 gives
    // 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < W.size() && W[i + 1] >= 0xDC00 && W[i + 1] < 0xE000) {
      c = 0x10000 + ((c - 0xD800) << 10) + (W[i + 1] - 0xDC00);
      // The low half has been used up, so it must not be seen again as a lone surrogate.
      ++i;
    } else if (c >= 0xD800 && c < 0xE000) {
      c = 0xFFFD;
    }
    AppendUtf8(out, c);
  }
  return out;
}

std::u16string TextToWide(const std::string& Text)
{
  std::vector<char16_t> w = Utf8ToWideChars(Text);
  return std::u16string(w.begin(), w.end());
}

// A range test on the enum order. UTF-8, universal and BMP strings lie outside the range, because
// ReadText decodes those to UTF-16 first instead of copying their bytes.
bool IsStringType(THestraCryptoASN1DataType T)
{
  return T >= dtNumericString && T <= dtGeneralString;
}

} // namespace

// Zeroes the content in place and leaves the size as it was. Call it while the stream still owns
// its buffer, before the stream is replaced or freed.
void WipeMemoryStream(THestraCryptoMemoryStream& Stream) noexcept
{
  secure_zero(Stream.Data.data(), Stream.Data.size());
}

// ---------------------------------------------------------------------------
// Reader

void THestraCryptoASN1Reader::ReadRange(const THestraCryptoMemoryStream* Source, const THestraCryptoLexemData& Data,
                                        int64_t Offset, uint8_t* Dest, int64_t Count)
{
  // With both values known to be non-negative, the subtractions in the bounds tests below cannot
  // overflow.
  if (Offset < 0 || Count < 0)
    Fail(seInvalidDataFormat);
  // Comes before the source is looked at, so an empty value can be read even with a null Source.
  if (Count == 0)
    return;
  // Loaded bytes win over the stream. They start at the content, so Offset applies to them
  // directly and Position and HeaderLength play no part.
  if (!Data.Bytes.empty()) {
    const int64_t n = static_cast<int64_t>(Data.Bytes.size());
    if (Offset > n || Count > n - Offset)
      Fail(seInvalidDataFormat);
    std::memcpy(Dest, Data.Bytes.data() + Offset, static_cast<size_t>(Count));
    return;
  }
  // Bounding by the element's own length first keeps a read from running into the next element,
  // even where the stream has more data.
  if (Source == nullptr || Offset > Data.Length || Count > Data.Length - Offset)
    Fail(seInvalidDataFormat);
  // Position points at the identifier octet, so the header has to be added to reach the content.
  // With Position 10, HeaderLength 2 and Offset 1 the read starts at 13.
  const int64_t pos = AddChecked(AddChecked(Data.Position, Data.HeaderLength), Offset);
  if (pos < 0 || pos > Source->Size() || Count > Source->Size() - pos)
    throw EHestraCryptoError("Stream read error", seInvalidDataFormat);
  std::memcpy(Dest, Source->Data.data() + pos, static_cast<size_t>(Count));
}

// Returns the content octets, except that a BIT loses its first one, the count of unused bits. A
// BIT of Length 5 therefore yields 4 bytes, and one of Length 0 yields none.
TBytes THestraCryptoASN1Reader::ReadContent(const THestraCryptoMemoryStream* Source, const THestraCryptoLexemData& Data)
{
  CheckLength(Data);
  const int64_t skip = (Data.DataType == dtBit && Data.Length > 0) ? 1 : 0;
  TBytes out(static_cast<size_t>(Data.Length - skip));
  ReadRange(Source, Data, skip, out.data(), static_cast<int64_t>(out.size()));
  return out;
}

// More lenient than CheckValue, which accepts just 00 and FF while binding: here an empty value is
// false and any non-zero first octet is true.
bool THestraCryptoASN1Reader::ReadBoolean(const THestraCryptoMemoryStream* Source, const THestraCryptoLexemData& Data)
{
  if (Data.DataType != dtBoolean)
    Fail(seCannotConvert);
  if (Data.Length == 0)
    return false;
  uint8_t b = 0;
  ReadRange(Source, Data, 0, &b, 1);
  return b != 0;
}

// Returns the big-endian magnitude without its sign octet and throws for negative or padded
// numbers. Content 00 80 gives 80, and a plain zero stays as the single byte 00.
TBytes THestraCryptoASN1Reader::ReadUnsignedInteger(const THestraCryptoMemoryStream* Source,
                                                    const THestraCryptoLexemData& Data)
{
  if (Data.DataType != dtInteger)
    Fail(seCannotConvert);
  if (Data.Length < 1)
    Fail(seInvalidDataFormat);
  CheckLength(Data);
  TBytes c(static_cast<size_t>(Data.Length));
  ReadRange(Source, Data, 0, c.data(), Data.Length);
  // INTEGER content is two's complement, so a set top bit in the first octet means a negative
  // number.
  if (c[0] & 0x80)
    Fail(seInvalidDataFormat);
  // A leading 00 is allowed only where the next octet would otherwise look negative: 00 80 passes,
  // 00 7F does not.
  if (c.size() >= 2 && c[0] == 0 && (c[1] & 0x80) == 0)
    Fail(seInvalidDataFormat);
  size_t i = 0;
  // Stopping one short of the end keeps the last octet, so the result is never empty. After the
  // check above at most one zero is dropped.
  while (i + 1 < c.size() && c[i] == 0)
    ++i;
  return TBytes(c.begin() + static_cast<std::ptrdiff_t>(i), c.end());
}

// Decodes base-128 groups into numbers, splits the first number into two arcs and joins them all
// with dots. Content 2A 86 48 gives 42 and 6 * 128 + 72 = 840, which reads as 1.2.840.
std::string THestraCryptoASN1Reader::ReadObjectIdentifier(const THestraCryptoMemoryStream* Source,
                                                          const THestraCryptoLexemData& Data)
{
  if (Data.DataType != dtObjectIdentifier)
    Fail(seCannotConvert);
  if (Data.Length < 1)
    return std::string();
  TBytes c = ReadContent(Source, Data);
  std::vector<uint64_t> subs;
  size_t i = 0;
  while (i < c.size()) {
    // A group that begins with 80 carries seven leading zero bits, a padded form that would give
    // one identifier several encodings.
    if (c[i] == 0x80)
      Fail(seInvalidDataFormat);
    uint64_t v = 0;
    for (;;) {
      // Reached when the last octet still has its continuation bit set, which means the content
      // was cut off inside a number.
      if (i >= c.size())
        Fail(seInvalidDataFormat);
      // Tested before the shift: a value of at most 2^57 - 1 still fits in 64 bits once it has
      // moved up by seven.
      if (v > (uint64_t(1) << 57) - 1)
        Fail(seInvalidDataFormat);
      const uint8_t b = c[i++];
      v = (v << 7) | (b & 0x7F);
      if ((b & 0x80) == 0)
        break;
    }
    subs.push_back(v);
  }
  std::vector<uint64_t> arcs;
  // The first number packs two arcs as 40 * a + b. The list cannot be empty here because the
  // content has at least one octet. For example 85 is at least 80 and so gives 2.5.
  const uint64_t first = subs[0];
  if (first < 40) {
    arcs = {0, first};
  } else if (first < 80) {
    arcs = {1, first - 40};
  } else {
    // Under the top arc 2 the second arc may be greater than 39, so everything from 80 upwards
    // belongs here.
    arcs = {2, first - 80};
  }
  arcs.insert(arcs.end(), subs.begin() + 1, subs.end());
  // Adds up the digits and one dot before each arc but the first, so that the string is reserved
  // once at its final size.
  int64_t len = 0;
  for (size_t k = 0; k < arcs.size(); ++k)
    len = AddChecked(len, static_cast<int64_t>(std::to_string(arcs[k]).size()) + (k ? 1 : 0));
  std::string out;
  out.reserve(static_cast<size_t>(len));
  for (size_t k = 0; k < arcs.size(); ++k) {
    if (k)
      out += '.';
    out += std::to_string(arcs[k]);
  }
  return out;
}

// Accepts just the two full forms that end in Z, YYMMDDhhmmssZ with 13 octets and YYYYMMDDhhmmssZ
// with 15. Forms with an offset, with fractions or without seconds are refused.
TDateTime THestraCryptoASN1Reader::ReadDateTimeUtc(const THestraCryptoMemoryStream* Source,
                                                   const THestraCryptoLexemData& Data)
{
  // An empty value gives 0 whatever its type, since this comes before the type test. Binding does
  // not let an empty time through, so this serves nodes that were not filled from input.
  if (Data.Length < 1)
    return 0;
  const bool gen = Data.DataType == dtGeneralizedTime;
  if (!((Data.DataType == dtUTCTime && Data.Length == 13) || (gen && Data.Length == 15)))
    Fail(seCannotConvert);
  TBytes c = ReadContent(Source, Data);
  if (c.back() != 'Z')
    Fail(seInvalidDataFormat);
  // Runs up to but not including the final Z. The lambda below subtracts '0' without a check and
  // depends on this loop.
  for (size_t i = 0; i + 1 < c.size(); ++i)
    if (c[i] < '0' || c[i] > '9')
      Fail(seInvalidDataFormat);
  auto two = [&](size_t at) { return (c[at] - '0') * 10 + (c[at + 1] - '0'); };
  TDateParts p;
  size_t at = 0;
  if (gen) {
    p.Year = two(0) * 100 + two(2);
    at = 4;
  } else {
    const int yy = two(0);
    // Two-digit years pivot at 50: 49 becomes 2049 and 50 becomes 1950.
    p.Year = yy < 50 ? 2000 + yy : 1900 + yy;
    at = 2;
  }
  // From here both forms share one layout, with at standing behind the year: the month starts at
  // index 2 for UTCTIME and at index 4 for GENTIME.
  p.Month = two(at);
  p.Day = two(at + 2);
  p.Hour = two(at + 4);
  p.Minute = two(at + 6);
  p.Second = two(at + 8);
  // EncodeDateTime is called only after the calendar and clock ranges have been checked. A second
  // of 60 is refused too.
  if (!IsValidDate(p.Year, p.Month, p.Day) || p.Hour > 23 || p.Minute > 59 || p.Second > 59)
    Fail(seInvalidDataFormat);
  return EncodeDateTime(p);
}

TDateTime THestraCryptoASN1Reader::ReadDateTime(const THestraCryptoMemoryStream* Source,
                                                const THestraCryptoLexemData& Data)
{
  const TDateTime utc = ReadDateTimeUtc(Source, Data);
  // The zero that stands for an empty value is passed on as it is; a zone shift would turn it into
  // something else.
  if (Data.Length < 1)
    return utc;
  // Days since 1899-12-30 to Unix seconds, then into the local zone.
  const double secs = (utc - 25569.0) * 86400.0;
  // A day fraction held in a double rarely hits a whole second, and the cast cuts towards zero.
  // Adding half a second away from zero rounds instead, so 99.9999 becomes 100 and not 99.
  return UnixToDateTime(static_cast<int64_t>(secs + (secs < 0 ? -0.5 : 0.5)));
}

// Checks lead bytes, continuation counts and the narrower second-byte ranges, so overlong forms,
// surrogates and values above 0x10FFFF are all refused. Empty input is well formed.
bool THestraCryptoASN1Reader::IsWellFormedUtf8(TByteSpan O)
{
  size_t i = 0;
  while (i < O.size()) {
    const uint8_t b = O[i];
    if (b < 0x80) {
      ++i;
      continue;
    }
    size_t n;
    // Bounds for the second byte of a sequence. A few lead bytes narrow them below; later bytes
    // use the full range 80 to BF.
    uint8_t lo = 0x80, hi = 0xBF;
    // C0 and C1 are left out because they could only encode values below 0x80, which have a
    // one-byte form.
    if (b >= 0xC2 && b <= 0xDF) {
      n = 1;
    } else if (b >= 0xE0 && b <= 0xEF) {
      n = 2;
      // E0 followed by a byte below A0 would encode a value under 0x800, which fits in two bytes.
      if (b == 0xE0)
        lo = 0xA0;
      // ED followed by A0 or more would encode D800 to DFFF, the surrogate range.
      if (b == 0xED)
        hi = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      n = 3;
      // F0 followed by a byte below 90 would encode a value under 0x10000, which fits in three
      // bytes.
      if (b == 0xF0)
        lo = 0x90;
      // F4 followed by 90 or more would go past 0x10FFFF.
      if (b == 0xF4)
        hi = 0x8F;
    } else {
      return false;
    }
    // The last continuation byte sits at i + n and must exist before any of them is read. With 2
    // bytes left at the end, a lead byte such as E2 fails here.
    if (i + n >= O.size())
      return false;
    if (O[i + 1] < lo || O[i + 1] > hi)
      return false;
    for (size_t k = 2; k <= n; ++k)
      if (O[i + k] < 0x80 || O[i + k] > 0xBF)
        return false;
    i += n + 1;
  }
  return true;
}

// Accepts big-endian 16-bit units and refuses surrogates even in correct pairs, so characters
// above FFFF cannot appear in a BMP string.
bool THestraCryptoASN1Reader::IsValidBmp(TByteSpan O)
{
  if (O.size() % 2)
    return false;
  for (size_t i = 0; i < O.size(); i += 2) {
    const uint16_t u = static_cast<uint16_t>((O[i] << 8) | O[i + 1]);
    if (u >= 0xD800 && u <= 0xDFFF)
      return false;
  }
  return true;
}

bool THestraCryptoASN1Reader::IsValidStringValue(THestraCryptoASN1DataType T, TByteSpan O)
{
  switch (T) {
  case dtUTF8String:
    return IsWellFormedUtf8(O);
  case dtBMPString:
    return IsValidBmp(O);
  default:
    break;
  }
  for (uint8_t b : O) {
    switch (T) {
    case dtNumericString:
      if (b != ' ' && (b < '0' || b > '9'))
        return false;
      break;
    case dtPrintableString:
      // strchr also finds the terminating zero of its string, so a 00 octet would pass as
      // punctuation; the b == 0 test shuts it out.
      if (!((b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') ||
            std::strchr(" '()+,-./:=?", b) != nullptr) ||
          b == 0)
        return false;
      break;
    case dtIA5String:
      if (b > 0x7F)
        return false;
      break;
    case dtVisibleString:
      if (b < 0x20 || b > 0x7E)
        return false;
      break;
    // The other string types have no character rule here, so the first octet is enough to accept
    // the value.
    default:
      return true;
    }
  }
  return true;
}

std::u16string THestraCryptoASN1Reader::ReadUtf8String(const THestraCryptoMemoryStream* Source,
                                                       const THestraCryptoLexemData& Data)
{
  TBytes c = ReadContent(Source, Data);
  if (!IsWellFormedUtf8(c))
    Fail(seInvalidDataFormat);
  return TextToWide(std::string(c.begin(), c.end()));
}

std::u16string THestraCryptoASN1Reader::ReadBmpString(const THestraCryptoMemoryStream* Source,
                                                      const THestraCryptoLexemData& Data)
{
  TBytes c = ReadContent(Source, Data);
  if (!IsValidBmp(c))
    Fail(seInvalidDataFormat);
  std::u16string out;
  for (size_t i = 0; i < c.size(); i += 2)
    out += static_cast<char16_t>((c[i] << 8) | c[i + 1]);
  return out;
}

// Turns big-endian 32-bit units into UTF-16 and throws on surrogates and on values above 0x10FFFF.
std::u16string THestraCryptoASN1Reader::ReadUniversalString(const THestraCryptoMemoryStream* Source,
                                                            const THestraCryptoLexemData& Data)
{
  // The loop below reads four octets at a time, so a length that is no multiple of four has to be
  // stopped first.
  if (Data.Length < 0 || Data.Length % 4)
    Fail(seInvalidDataFormat);
  TBytes c = ReadContent(Source, Data);
  std::u16string out;
  for (size_t i = 0; i < c.size(); i += 4) {
    const uint32_t v = (uint32_t(c[i]) << 24) | (uint32_t(c[i + 1]) << 16) | (uint32_t(c[i + 2]) << 8) | c[i + 3];
    if (v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF))
      Fail(seInvalidDataFormat);
    if (v < 0x10000) {
      out += static_cast<char16_t>(v);
    } else {
      // Splits the 20 bits above 0x10000 into a pair: 0x1F600 leaves 0xF600, which gives D83D and
      // DE00.
      out += static_cast<char16_t>(0xD800 + ((v - 0x10000) >> 10));
      out += static_cast<char16_t>(0xDC00 + ((v - 0x10000) & 0x3FF));
    }
  }
  return out;
}

// Produces display text by type: words for a boolean, hex for numbers and bits, dotted form for
// identifiers and local time for dates. Types with no case of their own end up as hex with spaces.
std::string THestraCryptoASN1Reader::ReadText(const THestraCryptoMemoryStream* Source,
                                              const THestraCryptoLexemData& Data)
{
  CheckLength(Data);
  switch (Data.DataType) {
  case dtBoolean:
    return ReadBoolean(Source, Data) ? "True" : "False";
  case dtInteger:
  case dtEnumerated:
    // This is hex of the raw content, so the sign octet is kept: 128 reads 0080 here, while
    // ReadUnsignedInteger returns the single byte 80.
    return BytesToHex(ReadContent(Source, Data));
  case dtBit: {
    // One octet holds just the count of unused bits, so there are no data bits to show.
    if (Data.Length < 2)
      return std::string();
    return BytesToHex(ReadContent(Source, Data));
  }
  case dtNull:
    return std::string();
  case dtObjectIdentifier:
    return ReadObjectIdentifier(Source, Data);
  case dtUTF8String:
  case dtUniversalString:
  case dtBMPString:
    return WideToText(ReadUnicodeText(Source, Data));
  case dtUTCTime:
  case dtGeneralizedTime: {
    const TDateTime t = ReadDateTime(Source, Data);
    // A time that falls exactly on local midnight is written as a bare date.
    return t == DateOf(t) ? DateToDbText(t) : DateTimeToDbText(t);
  }
  default:
    break;
  }
  if (IsStringType(Data.DataType)) {
    if (Data.Length > std::numeric_limits<int32_t>::max())
      throw EHestraCryptoError("ASN.1 text value is too large for this platform");
    TBytes c = ReadContent(Source, Data);
    return std::string(c.begin(), c.end());
  }
  // Two digits and a space make three characters a byte, so 715827882 bytes give at most
  // 2147483646 characters, which still fits the 32-bit limit applied to plain strings above.
  if (Data.Length > 715827882)
    throw EHestraCryptoError("ASN.1 hexadecimal text is too large for this platform");
  return BytesToHex(ReadContent(Source, Data), " ");
}

// This method and ReadText call each other. ReadText hands over exactly the three types decoded
// here, and all others go to ReadText, so a new type must be handled on one side or the calls
// would never end.
std::u16string THestraCryptoASN1Reader::ReadUnicodeText(const THestraCryptoMemoryStream* Source,
                                                        const THestraCryptoLexemData& Data)
{
  switch (Data.DataType) {
  case dtUTF8String:
    return ReadUtf8String(Source, Data);
  case dtBMPString:
    return ReadBmpString(Source, Data);
  case dtUniversalString:
    return ReadUniversalString(Source, Data);
  default:
    return TextToWide(ReadText(Source, Data));
  }
}

// ---------------------------------------------------------------------------
// Nodes

namespace {

bool SameName(const std::string& A, const std::string& B)
{
  return SameTextAscii(A, B);
}

[[noreturn]] void NotFound(const std::string& Name)
{
  throw EHestraCryptoError(HestraCryptoFormat("ASN.1 element '%s' was not found", Name.c_str()), seElementNotFound);
}

} // namespace

THestraCryptoLexemInfo::~THestraCryptoLexemInfo()
{
  WipeByteArray(Data.Bytes);
}

// A node without items has nothing to index, so this and SetCount throw here. The array class
// overrides both.
THestraCryptoLexemInfo* THestraCryptoLexemInfo::GetItem(int32_t)
{
  Fail(seInvalidInputArgs);
}

void THestraCryptoLexemInfo::SetCount(int32_t)
{
  Fail(seCannotConvert);
}

// Copies the node's own fields but neither its parent nor its children. Overrides add what their
// class holds, and only if the target has a place for it.
void THestraCryptoLexemInfo::AssignTo(THestraCryptoLexemInfo& Target) const
{
  // The old bytes are wiped first, because the assignment below would otherwise release or
  // overwrite them unwiped.
  WipeByteArray(Target.Data.Bytes);
  Target.Data = Data;
  Target.DeclaredType = DeclaredType;
  Target.Name = Name;
  Target.TagOctet = TagOctet;
  Target.Flags = Flags;
  Target.ChoiceTypes = ChoiceTypes;
}

// The class picked here decides which static_casts on the node are valid later, so IsComplex and
// NodeClass have to agree with the type created.
std::unique_ptr<THestraCryptoLexemInfo> THestraCryptoLexemInfo::CreateNode(THestraCryptoLexemClass Class)
{
  switch (Class) {
  case lcOid:
    return std::make_unique<THestraCryptoOidLexemInfo>();
  case lcComplex:
    return std::make_unique<THestraCryptoComplexLexemInfo>();
  case lcArray:
    return std::make_unique<THestraCryptoArrayLexemInfo>();
  case lcRoot:
    return std::make_unique<THestraCryptoRootLexemInfo>();
  default:
    return std::make_unique<THestraCryptoLexemInfo>();
  }
}

std::unique_ptr<THestraCryptoLexemInfo> THestraCryptoLexemInfo::CloneAs(THestraCryptoLexemClass Class) const
{
  auto copy = CreateNode(Class);
  AssignTo(*copy);
  // The copy's parent is the node it was made from, not that node's parent. BindItems needs this,
  // since an item has to climb through its array to the root; callers that put a copy elsewhere
  // must set Parent again.
  copy->Parent = const_cast<THestraCryptoLexemInfo*>(this);
  return copy;
}

THestraCryptoLexemInfo* THestraCryptoLexemInfo::FindElement(const std::string& name)
{
  NotFound(name);
}

void THestraCryptoLexemInfo::SelectChoice(const std::string&)
{
  Fail(seInvalidInputArgs);
}

// Creates the node class that suits the type and appends it. The new node belongs to this one; the
// returned pointer is just a view of it.
THestraCryptoLexemInfo* THestraCryptoLexemInfo::AddChild(THestraCryptoASN1DataType DataType, bool IsArray)
{
  // The cast further down relies on this test, as only complex nodes have a Children list.
  if (!IsComplex())
    Fail(seInvalidInputArgs);
  THestraCryptoLexemClass cls = lcLeaf;
  // BIT and OCTSTR become complex nodes because a schema may describe their content in braces. A
  // plain one simply has no children.
  if (IsArray)
    cls = lcArray;
  else if (DataType == dtAny || DataType == dtImplicitArray || DataType == dtChoice || DataType == dtBit ||
           DataType == dtOctetString || DataType == dtSequence || DataType == dtSet)
    cls = lcComplex;
  else if (DataType == dtObjectIdentifier)
    cls = lcOid;
  auto node = CreateNode(cls);
  // Both start out equal. Binding may replace Data.DataType with the type found in the input, for
  // an ANY or a collapsed CHOICE, while DeclaredType keeps what the schema says.
  node->Data.DataType = DataType;
  node->DeclaredType = DataType;
  node->Parent = this;
  THestraCryptoLexemInfo* raw = node.get();
  static_cast<THestraCryptoComplexLexemInfo*>(this)->Children.push_back(std::move(node));
  return raw;
}

// Climbs the parent links to the root, which alone knows the stream. Throws if the top node is no
// root; the result may still be null when the tree was built without input.
const THestraCryptoMemoryStream* THestraCryptoLexemInfo::GetSource() const
{
  const THestraCryptoLexemInfo* n = this;
  while (n->Parent != nullptr)
    n = n->Parent;
  if (n->NodeClass() != lcRoot)
    Fail(seInvalidInputArgs);
  return static_cast<const THestraCryptoRootLexemInfo*>(n)->Source;
}

namespace {
// Reads straight from Bytes when loaded, so a node with no tree above it
// still reads.
const THestraCryptoMemoryStream* SourceOf(const THestraCryptoLexemInfo* N)
{
  if ((N->Flags & lfLoaded) && !N->Data.Bytes.empty())
    return nullptr;
  return N->GetSource();
}
} // namespace

TBytes THestraCryptoLexemInfo::AsBytes() const
{
  return THestraCryptoASN1Reader::ReadContent(SourceOf(this), Data);
}
std::u16string THestraCryptoLexemInfo::AsUnicodeText() const
{
  return THestraCryptoASN1Reader::ReadUnicodeText(SourceOf(this), Data);
}
std::string THestraCryptoLexemInfo::AsText() const
{
  return THestraCryptoASN1Reader::ReadText(SourceOf(this), Data);
}
TBytes THestraCryptoLexemInfo::AsUnsignedInteger() const
{
  return THestraCryptoASN1Reader::ReadUnsignedInteger(SourceOf(this), Data);
}
std::string THestraCryptoLexemInfo::AsObjectIdentifier() const
{
  return THestraCryptoASN1Reader::ReadObjectIdentifier(SourceOf(this), Data);
}
TDateTime THestraCryptoLexemInfo::AsDateTime() const
{
  return THestraCryptoASN1Reader::ReadDateTime(SourceOf(this), Data);
}
TDateTime THestraCryptoLexemInfo::AsDateTimeUtc() const
{
  return THestraCryptoASN1Reader::ReadDateTimeUtc(SourceOf(this), Data);
}

// Clears the absent flag on the ancestors but not on this node, so callers clear their own flag
// separately. LoadContent stops at absent nodes, so a present node below an absent one would never
// be loaded.
void THestraCryptoLexemInfo::MarkPresent()
{
  for (THestraCryptoLexemInfo* p = Parent; p != nullptr; p = p->Parent)
    p->Flags &= static_cast<uint8_t>(~lfAbsent);
}

// Marks this node and every ancestor, so a change deep in the tree can be seen from the root.
void THestraCryptoLexemInfo::MarkModified()
{
  for (THestraCryptoLexemInfo* p = this; p != nullptr; p = p->Parent)
    p->Flags |= lfModified;
}

void THestraCryptoOidLexemInfo::AssignTo(THestraCryptoLexemInfo& Target) const
{
  THestraCryptoLexemInfo::AssignTo(Target);
  // An OID cloned into another node class loses its fixed value, because the target has no field
  // for it.
  if (Target.NodeClass() == lcOid)
    static_cast<THestraCryptoOidLexemInfo&>(Target).FixedOid = FixedOid;
}

THestraCryptoComplexLexemInfo::~THestraCryptoComplexLexemInfo()
{
  Children.clear();
}

void THestraCryptoComplexLexemInfo::AssignTo(THestraCryptoLexemInfo& Target) const
{
  THestraCryptoLexemInfo::AssignTo(Target);
  if (Target.IsComplex())
    static_cast<THestraCryptoComplexLexemInfo&>(Target).Selected = Selected;
}

// Copies the node and its whole subtree of children. A target class that is not complex gets the
// fields alone, and the bound items of an array are not copied in any case.
std::unique_ptr<THestraCryptoLexemInfo> THestraCryptoComplexLexemInfo::CloneAs(THestraCryptoLexemClass Class) const
{
  auto copy = THestraCryptoLexemInfo::CloneAs(Class);
  if (copy->IsComplex()) {
    auto* c = static_cast<THestraCryptoComplexLexemInfo*>(copy.get());
    for (const auto& child : Children) {
      auto cc = child->Clone();
      // The child's copy still points to the original child as its parent, so it is linked to the
      // new tree here.
      cc->Parent = c;
      c->Children.push_back(std::move(cc));
    }
  }
  return copy;
}

// Looks at all direct children before going deeper, so a name near the top wins over the same name
// further down. Returns null when nothing fits.
THestraCryptoLexemInfo* THestraCryptoComplexLexemInfo::Search(const std::string& name)
{
  if (NodeClass() == lcArray) {
    auto* arr = static_cast<THestraCryptoArrayLexemInfo*>(this);
    // A filled array is searched item by item and its child template is ignored. With no items the
    // search goes on into the template, so a name can be found there although no value was bound.
    if (arr->Items) {
      for (int32_t i = 0; i < arr->Items->Count(); ++i) {
        auto* item = (*arr->Items)[i];
        if (item->IsComplex())
          if (auto* hit = static_cast<THestraCryptoComplexLexemInfo*>(item)->Search(name))
            return hit;
      }
      return nullptr;
    }
  }
  for (const auto& child : Children)
    if (SameName(child->Name, name))
      return child.get();
  for (const auto& child : Children) {
    if (!child->IsComplex())
      continue;
    auto* c = static_cast<THestraCryptoComplexLexemInfo*>(child.get());
    // Once an alternative is selected, the others are out of reach for a search. While none is
    // selected, the branch below searches them all.
    if (c->Data.DataType == dtChoice && c->Selected >= 0 && c->Selected < static_cast<int32_t>(c->Children.size())) {
      THestraCryptoLexemInfo* alt = c->Children[static_cast<size_t>(c->Selected)].get();
      if (SameName(alt->Name, name))
        return alt;
      if (alt->IsComplex())
        if (auto* hit = static_cast<THestraCryptoComplexLexemInfo*>(alt)->Search(name))
          return hit;
    } else if (!c->Children.empty() || (c->NodeClass() == lcArray && c->GetCount() > 0)) {
      if (auto* hit = c->Search(name))
        return hit;
    }
  }
  return nullptr;
}

THestraCryptoLexemInfo* THestraCryptoComplexLexemInfo::FindElement(const std::string& name)
{
  if (auto* hit = Search(name))
    return hit;
  NotFound(name);
}

// Goes from a choice to its selected alternative, one level deep. A collapsed choice carries its
// value itself and is returned unchanged.
THestraCryptoLexemInfo* THestraCryptoComplexLexemInfo::Resolve()
{
  if (Data.DataType == dtChoice && Selected >= 0 && Selected < static_cast<int32_t>(Children.size()))
    return Children[static_cast<size_t>(Selected)].get();
  return this;
}

void THestraCryptoComplexLexemInfo::SelectChoice(const std::string& name)
{
  if (Data.DataType != dtChoice)
    Fail(seInvalidInputArgs);
  for (size_t i = 0; i < Children.size(); ++i) {
    if (SameName(Children[i]->Name, name)) {
      Selected = static_cast<int32_t>(i);
      // MarkPresent starts at the parent, so the choice and its alternative are cleared by hand.
      // An unknown name reaches the end of the loop and throws with nothing changed.
      Flags &= static_cast<uint8_t>(~lfAbsent);
      Children[i]->Flags &= static_cast<uint8_t>(~lfAbsent);
      MarkPresent();
      MarkModified();
      return;
    }
  }
  Fail(seInvalidInputArgs);
}

THestraCryptoArrayLexemInfo::~THestraCryptoArrayLexemInfo()
{
  Items.reset();
}

THestraCryptoLexemInfo* THestraCryptoArrayLexemInfo::GetItem(int32_t Index)
{
  if (!Items || Index < 0 || Index >= Items->Count())
    Fail(seInvalidInputArgs);
  return (*Items)[Index];
}

// Grows or shrinks the item list. Existing items keep their place, since the list is cut and
// extended at its end.
void THestraCryptoArrayLexemInfo::SetCount(int32_t Count)
{
  if (Data.DataType != dtImplicitArray && Data.DataType != dtSequence && Data.DataType != dtSet)
    Fail(seCannotConvert);
  // Zero and negative counts drop the whole list, which leaves the array in the same state as an
  // empty one after binding.
  if (Count < 1) {
    Items.reset();
  } else {
    if (!Items)
      Items = std::make_unique<THestraCryptoObjectList<THestraCryptoLexemInfo>>();
    while (Items->Count() > Count)
      Items->Delete(Items->Count() - 1);
    // New items are clones of the array node itself, so each starts with its own copy of the child
    // template.
    while (Items->Count() < Count)
      Items->Add(Clone());
  }
  MarkModified();
}

// ---------------------------------------------------------------------------
// Schema compiler

namespace {

// Guards both the cache and the counters below, which all compiler objects share. Bind holds it
// while it compiles and while it clones.
std::mutex SchemaLock;
// One compiled tree per description, filled on first use. The trees serve as templates and are
// cloned, so binding never writes to them.
std::array<std::unique_ptr<THestraCryptoRootLexemInfo>, ASN1DescriptionCount> SchemaCache;
std::array<int32_t, ASN1DescriptionCount> SchemaCompiles{};

[[noreturn]] void SchemaError()
{
  Fail(seInvalidDataFormat);
}

// Types that can stand in a collapsed choice because they need no node of their own. BIT, OCTSTR,
// OID, SEQ, SET, ANY and nested choices are missing, as they may carry children or extra fields.
bool IsSimpleChoiceType(THestraCryptoASN1DataType T)
{
  return T == dtBoolean || T == dtInteger || T == dtNull || (T >= dtEnumerated && T <= dtGeneralizedTime);
}

} // namespace

// The first matching row wins, so CHOICE maps to the earlier of its two rows. The other type is
// assigned by CompileSchema when it collapses a choice.
THestraCryptoASN1DataType THestraCryptoASN1Compiler::KeywordToType(const std::string& Keyword)
{
  for (int i = 0; i < ASN1DataTypeCount; ++i)
    if (Keyword == ASN1ClassInfo[i].Keyword)
      return static_cast<THestraCryptoASN1DataType>(i);
  SchemaError();
}

// Compares the whole octet, so a constructed string such as 0x24 matches no row. It throws instead
// of returning a failure, so an unknown universal tag in the input leaves Bind as an exception and
// not as false.
THestraCryptoASN1DataType THestraCryptoASN1Compiler::TagToType(uint8_t Octet)
{
  for (int i = 0; i < ASN1DataTypeCount; ++i)
    if (ASN1ClassInfo[i].Identifier == Octet)
      return static_cast<THestraCryptoASN1DataType>(i);
  Fail(seInvalidDataFormat);
}

// Reads the elements between First and Last, with Last excluded, and adds a child to Parent for
// each. A body in braces is handled by a recursive call on the part between them.
void THestraCryptoASN1Compiler::CompileSchema(const std::string& Text, size_t First, size_t Last,
                                              THestraCryptoLexemInfo* Parent)
{
  size_t pos = First;
  auto skipSpaces = [&] {
    while (pos < Last && Text[pos] == ' ')
      ++pos;
  };
  for (;;) {
    // Commas count as blanks, so they separate elements for the reader but carry no meaning.
    while (pos < Last && (Text[pos] == ' ' || Text[pos] == ','))
      ++pos;
    if (pos >= Last || Text[pos] == '}')
      return;
    std::string name;
    if (Text[pos] == '"') {
      const size_t close = Text.find('"', pos + 1);
      if (close == std::string::npos || close >= Last)
        SchemaError();
      name = Text.substr(pos + 1, close - pos - 1);
      pos = close + 1;
      skipSpaces();
    }
    bool optional = false, implicit = false;
    int tag = -1;
    // The second condition keeps a word that begins inside this block from matching beyond its
    // end.
    if (Text.compare(pos, 8, "OPTIONAL") == 0 && pos + 8 <= Last) {
      optional = true;
      pos += 8;
      skipSpaces();
    }
    if (pos < Last && Text[pos] == '[') {
      const size_t close = Text.find(']', pos + 1);
      if (close == std::string::npos || close >= Last || close == pos + 1)
        SchemaError();
      tag = 0;
      for (size_t k = pos + 1; k < close; ++k) {
        // The limit is tested before the next digit is added, so the int cannot overflow however
        // long the number is.
        if (Text[k] < '0' || Text[k] > '9' || tag > 1000000)
          SchemaError();
        tag = tag * 10 + (Text[k] - '0');
      }
      pos = close + 1;
      skipSpaces();
    }
    if (Text.compare(pos, 8, "IMPLICIT") == 0 && pos + 8 <= Last) {
      implicit = true;
      pos += 8;
      skipSpaces();
    }
    const size_t kwStart = pos;
    while (pos < Last && ((Text[pos] >= '0' && Text[pos] <= '9') || (Text[pos] >= 'A' && Text[pos] <= 'Z')))
      ++pos;
    const THestraCryptoASN1DataType type = KeywordToType(Text.substr(kwStart, pos - kwStart));
    bool isArray = false;
    // Brackets after the keyword mean a repeated body. Those before it hold a tag number and have
    // been used up by now.
    if (pos + 1 < Last && Text[pos] == '[') {
      if (Text[pos + 1] != ']')
        SchemaError();
      isArray = true;
      pos += 2;
    }
    skipSpaces();
    uint8_t tagOctet;
    // An implicit tag replaces the type's own identifier, so it needs a number and a type that has
    // an identifier to replace.
    if (implicit && (tag < 0 || type == dtAny || type == dtImplicitArray || type == dtChoice))
      SchemaError();
    // Gives the identifier octet to expect. Version as [0] INT gets A0, IssuerUniqueID as [1]
    // IMPLICIT BIT gets 81, and an implicit SEQ or SET keeps the constructed form. ANY gets FF as
    // a filler, since BindElement accepts it by type.
    if (tag < 0)
      tagOctet = type == dtAny ? 0xFF : ASN1ClassInfo[type].Identifier;
    else if (!implicit || type == dtSequence || type == dtSet)
      tagOctet = static_cast<uint8_t>(0xA0 + tag);
    else
      tagOctet = static_cast<uint8_t>(0x80 + tag);

    THestraCryptoLexemInfo* node = Parent->AddChild(type, isArray);
    node->TagOctet = tagOctet;
    node->Name = name;
    if (implicit)
      node->Flags |= lfImplicit;
    if (optional)
      node->Flags |= lfOptional;

    // A NULL has no content to wait for, so it counts as present from the start.
    if (type == dtNull) {
      node->Flags &= static_cast<uint8_t>(~lfAbsent);
    } else if (type == dtObjectIdentifier && pos < Last && Text[pos] == '(') {
      const size_t close = Text.find(')', pos + 1);
      if (close == std::string::npos || close >= Last)
        SchemaError();
      // A value in parentheses fixes the identifier. CheckValue later refuses input with another
      // one, and the node and its ancestors count as present at once.
      static_cast<THestraCryptoOidLexemInfo*>(node)->FixedOid = Text.substr(pos + 1, close - pos - 1);
      node->Flags &= static_cast<uint8_t>(~lfAbsent);
      node->MarkPresent();
      pos = close + 1;
    } else if (type == dtChoice || type == dtSequence || type == dtSet || type == dtImplicitArray || type == dtBit ||
               type == dtOctetString) {
      // CHOICE, SEQ and SET mean nothing without a body. For ARRAY, BIT and OCTSTR it may be
      // missing, and their content is then not examined further.
      const bool required = type == dtChoice || type == dtSequence || type == dtSet;
      if (pos < Last && Text[pos] == '{') {
        // Finds the brace that closes this body by counting nested ones, and leaves k on it so
        // that the recursive call stops just before it.
        int depth = 1;
        size_t k = pos + 1;
        for (; k < Last; ++k) {
          if (Text[k] == '{')
            ++depth;
          else if (Text[k] == '}' && --depth == 0)
            break;
        }
        if (k >= Last)
          SchemaError();
        CompileSchema(Text, pos + 1, k, node);
        pos = k + 1;
      } else if (required) {
        SchemaError();
      }
    }
    skipSpaces();

    // A choice made up of simple types alone is collapsed into one leaf with a bit mask of the
    // allowed types. NotBefore with UTCTIME and GENTIME becomes such a leaf; its alternatives are
    // no longer nodes and cannot be selected by name.
    if (type == dtChoice) {
      auto* choice = static_cast<THestraCryptoComplexLexemInfo*>(node);
      bool simple = !choice->Children.empty();
      uint32_t types = 0;
      for (const auto& alt : choice->Children) {
        // An implicit tag hides the type of the alternative, so the mask test on universal tags
        // could not recognise it.
        if (!IsSimpleChoiceType(alt->DeclaredType) || (alt->Flags & lfImplicit))
          simple = false;
        types |= 1u << alt->DeclaredType;
      }
      if (simple) {
        auto leaf = std::make_unique<THestraCryptoLexemInfo>();
        // Name, tag octet and flags must be taken over before the swap below, which destroys the
        // choice node and leaves node and choice dangling.
        choice->AssignTo(*leaf);
        leaf->ChoiceTypes = types;
        leaf->DeclaredType = dtSimpleChoice;
        leaf->Data.DataType = dtSimpleChoice;
        leaf->Parent = Parent;
        auto& siblings = static_cast<THestraCryptoComplexLexemInfo*>(Parent)->Children;
        for (auto& s : siblings)
          if (s.get() == node) {
            s = std::move(leaf);
            break;
          }
      }
    }
  }
}

// Counts finished compilations and not calls to Bind, so it stays at 1 once a description is in
// the cache. A description out of range makes at() throw.
int32_t THestraCryptoASN1Compiler::CompileCount(THestraCryptoASN1Description Description)
{
  std::lock_guard<std::mutex> lock(SchemaLock);
  return SchemaCompiles.at(Description);
}

THestraCryptoASN1Compiler::~THestraCryptoASN1Compiler()
{
  // Root holds a plain pointer to the stream in Source, so the tree goes first.
  Root.reset();
  if (Source)
    WipeMemoryStream(*Source);
}

// Takes its own copy of the input and binds it. The false and throwing outcomes are those of Bind.
bool THestraCryptoASN1Compiler::Parse(THestraCryptoASN1Description Description, TByteSpan Der)
{
  // The new stream is complete before the old one is wiped, so Der may even point into the data of
  // the previous parse.
  auto stream = std::make_unique<THestraCryptoMemoryStream>();
  stream->Data.assign(Der.begin(), Der.end());
  Root.reset();
  if (Source)
    WipeMemoryStream(*Source);
  Source = std::move(stream);
  // Handing over the owned stream lets Bind skip its copying branch.
  return Bind(Description, Source.get());
}

// Clones the schema tree and fills it from the stream. Input that does not fit the schema gives
// false, while malformed headers or values may throw. A null stream yields an empty tree to be
// filled by hand and returns true.
bool THestraCryptoASN1Compiler::Bind(THestraCryptoASN1Description Description, const THestraCryptoMemoryStream* Stream)
{
  if (Description >= ASN1DescriptionCount)
    Fail(seInvalidInputArgs);
  // A foreign stream is copied from its current position, so the caller may change or free it
  // afterwards; its position does not move. The second call then gets the owned stream and cannot
  // come back here.
  if (Stream != nullptr && Stream != Source.get()) {
    if (Stream->Position < 0 || Stream->Position > Stream->Size())
      throw EHestraCryptoError("ASN.1 input stream position is out of bounds");
    auto copy = std::make_unique<THestraCryptoMemoryStream>();
    copy->Data.assign(Stream->Data.begin() + Stream->Position, Stream->Data.end());
    Root.reset();
    if (Source)
      WipeMemoryStream(*Source);
    Source = std::move(copy);
    return Bind(Description, Source.get());
  }
  Root.reset();
  if (Stream == nullptr && Source) {
    WipeMemoryStream(*Source);
    Source.reset();
  }
  {
    std::lock_guard<std::mutex> lock(SchemaLock);
    auto& entry = SchemaCache[Description];
    if (!entry) {
      auto root = std::make_unique<THestraCryptoRootLexemInfo>();
      const std::string text = SchemaTexts[Description];
      CompileSchema(text, 0, text.size(), root.get());
      // Stored only after a complete compilation, so a schema error leaves the entry empty and the
      // next call tries again.
      entry = std::move(root);
      ++SchemaCompiles[Description];
    }
    auto clone = entry->Clone();
    Root.reset(static_cast<THestraCryptoRootLexemInfo*>(clone.release()));
  }
  // The clone still names the cached template as its parent. Left in place, GetSource would climb
  // into the cache and MarkModified would write flags into a tree shared by all users.
  Root->Parent = nullptr;
  if (Stream == nullptr)
    return true;
  // The root acts as a container without a header whose content is all the rest of the stream, so
  // top-level elements are bound like nested ones.
  Root->Data.Position = Stream->Position;
  Root->Data.Length = Stream->Size() - Stream->Position;
  Root->Data.HeaderLength = 0;
  Root->Source = Stream;
  int64_t offset = 0;
  // BindElement stops when the schema is used up, so the second test is what refuses trailing
  // data. On failure the tree stays partly bound and nothing is loaded.
  if (!BindElement(Root.get(), offset) || offset != Root->Data.Length)
    return false;
  // Must come before the load, because LoadContent returns at once for an absent node.
  Root->Flags &= static_cast<uint8_t>(~lfAbsent);
  LoadContent(Root.get());
  return true;
}

// Returns null before the first Bind but throws for an unknown name. For a choice the result is
// the selected alternative.
THestraCryptoLexemInfo* THestraCryptoASN1Compiler::FindElement(const std::string& Name)
{
  if (!Root)
    return nullptr;
  THestraCryptoLexemInfo* node = Root->FindElement(Name);
  return node->Resolve();
}

// ---------------------------------------------------------------------------
// Binding

namespace {

// Offset counts from the start of the container's content. The test against the container's length
// keeps a child header from running past its parent, and Offset moves only after a successful
// read.
uint8_t ReadOctet(THestraCryptoLexemInfo* Container, int64_t& Offset)
{
  if (Offset < 0 || Offset >= Container->Data.Length)
    Fail(seInvalidDataFormat);
  const THestraCryptoMemoryStream* src = Container->GetSource();
  const int64_t pos = AddChecked(AddChecked(Container->Data.Position, Container->Data.HeaderLength), Offset);
  if (src == nullptr || pos < 0 || pos >= src->Size())
    Fail(seInvalidDataFormat);
  ++Offset;
  return src->Data[static_cast<size_t>(pos)];
}

// The top two bits hold the tag class: 30 is universal, while A0 and 81 are context tags.
bool IsUniversal(uint8_t T)
{
  return (T & 0xC0) == 0;
}

bool IsChoice(const THestraCryptoLexemInfo* E)
{
  return E->DeclaredType == dtChoice || E->DeclaredType == dtSimpleChoice;
}

// Picks the alternative of E for identifier T (read just now) and returns
// the node that stands in E's place, or none.
THestraCryptoLexemInfo* ResolveChoice(THestraCryptoLexemInfo* Container, THestraCryptoLexemInfo* E, uint8_t& T,
                                      int64_t& Len, int64_t& Offset)
{
  // An explicitly tagged choice is unwrapped first, and T and Len then describe the inner element.
  // In A0 03 02 01 05 the outer content ends at 5; the inner header leaves Offset at 4 and Len at
  // 1, which meets that end exactly.
  if (!IsUniversal(E->TagOctet)) {
    if (T != E->TagOctet)
      return nullptr;
    const int64_t end = AddChecked(Offset, Len);
    T = THestraCryptoASN1Compiler::ReadIdentifier(Container, Offset);
    Len = THestraCryptoASN1Compiler::ReadLength(Container, Offset);
    if (AddChecked(Offset, Len) != end)
      return nullptr;
  }
  THestraCryptoLexemInfo* chosen = nullptr;
  // A collapsed choice stands for itself: the mask decides whether the type is allowed, and the
  // type found is kept in Data.DataType for the readers.
  if (E->ChoiceTypes != 0) {
    const THestraCryptoASN1DataType found = THestraCryptoASN1Compiler::TagToType(T);
    if ((E->ChoiceTypes & (1u << found)) == 0)
      return nullptr;
    E->Data.DataType = found;
    chosen = E;
  } else {
    auto* c = static_cast<THestraCryptoComplexLexemInfo*>(E);
    for (size_t i = 0; i < c->Children.size(); ++i) {
      THestraCryptoLexemInfo* alt = c->Children[i].get();
      // The first fitting alternative wins and ANY fits everything, so ANY has to come last in a
      // schema, as OpaqueValue does.
      if (alt->TagOctet == T || alt->DeclaredType == dtAny) {
        c->Selected = static_cast<int32_t>(i);
        chosen = alt;
        break;
      }
    }
    if (chosen == nullptr)
      return nullptr;
  }
  // BindElement clears the flag on the node returned here. The choice around it has to be cleared
  // separately or LoadContent would not go into it.
  E->Flags &= static_cast<uint8_t>(~lfAbsent);
  return chosen;
}

// Declared early because it and BindElement call each other for nested content.
bool CheckValue(THestraCryptoLexemInfo* E, THestraCryptoASN1DataType Type);

} // namespace

// Returns the first identifier octet and moves past the rest of a long tag number. Elements with
// such tags can be told apart by that octet alone.
uint8_t THestraCryptoASN1Compiler::ReadIdentifier(THestraCryptoLexemInfo* Container, int64_t& Offset)
{
  const uint8_t t = ReadOctet(Container, Offset);
  if ((t & 0x1F) == 0x1F) {
    uint8_t b = ReadOctet(Container, Offset);
    if (b == 0x80)
      Fail(seInvalidDataFormat);
    // Numbers below 31 fit in the first octet, so the long form is refused for them.
    if ((b & 0x80) == 0 && b < 31)
      Fail(seInvalidDataFormat);
    int guard = 0;
    while (b & 0x80) {
      // Stops a run of continuation octets after nine more have followed the first one.
      if (++guard > 9)
        Fail(seInvalidDataFormat);
      b = ReadOctet(Container, Offset);
    }
  }
  return t;
}

// Reads a definite length in its shortest form. 05 gives 5 and 82 01 00 gives 256.
int64_t THestraCryptoASN1Compiler::ReadLength(THestraCryptoLexemInfo* Container, int64_t& Offset)
{
  const uint8_t b = ReadOctet(Container, Offset);
  if (b < 0x80)
    return b;
  const int n = b - 0x80;
  // 80 on its own announces an indefinite length, which DER does not have. The last test makes
  // sure that all the length octets lie inside the container.
  if (n == 0 || n > 8 || Container->Data.Length - Offset < n)
    Fail(seInvalidDataFormat);
  uint64_t len = 0;
  for (int i = 0; i < n; ++i) {
    const uint8_t o = ReadOctet(Container, Offset);
    // A leading zero octet is padding, and a top bit set in the first of eight octets would make
    // the int64_t result negative.
    if (i == 0 && (o == 0 || (n == 8 && o >= 0x80)))
      Fail(seInvalidDataFormat);
    len = (len << 8) | o;
  }
  // Lengths under 128 belong in the one-octet form, so 81 7F is refused.
  if (len < 128)
    Fail(seInvalidDataFormat);
  return static_cast<int64_t>(len);
}

// Walks the schema children and the input side by side, filling in position, header and length for
// each match. True means that the children are satisfied, not that the input is used up: callers
// compare Offset with the length, or go on from it for the next array item.
bool THestraCryptoASN1Compiler::BindElement(THestraCryptoLexemInfo* Container, int64_t& Offset)
{
  auto& children = static_cast<THestraCryptoComplexLexemInfo*>(Container)->Children;
  size_t i = 0;
  const int64_t contentStart = AddChecked(Container->Data.Position, Container->Data.HeaderLength);
  for (;;) {
    if (i == children.size())
      return true;
    // An element needs at least an identifier and a length octet. With less left, the remaining
    // children must all be optional; a single stray octet stays unread for the caller to notice.
    if (Container->Data.Length - Offset < 2) {
      for (size_t k = i; k < children.size(); ++k)
        if ((children[k]->Flags & lfOptional) == 0)
          return false;
      return true;
    }
    const int64_t start = Offset;
    THestraCryptoLexemInfo* E = children[i].get();
    THestraCryptoASN1DataType effective;
    int64_t len;
    bool raw = false;
    // An ARRAY has no header of its own, so it takes over the whole content of its container and
    // Offset jumps to the end.
    if (E->DeclaredType == dtImplicitArray) {
      E->Data.Position = contentStart;
      E->Data.HeaderLength = 0;
      E->Data.Length = Container->Data.Length;
      Offset = Container->Data.Length;
      E->Flags &= static_cast<uint8_t>(~lfAbsent);
      if (!CheckValue(E, dtImplicitArray))
        return false;
      ++i;
      continue;
    }
    uint8_t t = ReadIdentifier(Container, Offset);
    len = ReadLength(Container, Offset);
    if (len > Container->Data.Length - Offset)
      return false;
    // Optional children that do not fit are skipped while the header already read stays the same.
    // In a certificate without Version the first identifier is 02 and not A0, so Version is passed
    // over and SerialNumber takes it.
    for (;;) {
      // An ANY or an untagged choice accepts whatever identifier comes. An optional one is
      // therefore skipped only when the container has run out, not because the next element suits
      // a later child.
      const bool matches = E->TagOctet == t || E->DeclaredType == dtAny || (IsChoice(E) && IsUniversal(E->TagOctet));
      if (matches)
        break;
      if ((E->Flags & lfOptional) == 0)
        return false;
      if (++i == children.size())
        return false;
      E = children[i].get();
    }
    if (IsChoice(E)) {
      THestraCryptoLexemInfo* chosen = ResolveChoice(Container, E, t, len, Offset);
      if (chosen == nullptr)
        return false;
      // The alternative may itself be a choice; one such level is resolved. From here on E is the
      // node that receives the value, and the choice around it gets no position.
      if (chosen != E && IsChoice(chosen)) {
        THestraCryptoLexemInfo* inner = ResolveChoice(Container, chosen, t, len, Offset);
        if (inner == nullptr)
          return false;
        chosen = inner;
      }
      E = chosen;
    }
    // The identifier in the input shows only the context tag, so the type has to come from the
    // schema.
    if (E->Flags & lfImplicit) {
      effective = E->Data.DataType;
    } else if (E->DeclaredType != dtAny) {
      // An explicit tag wraps a complete element. Its inner header is read here and must fill the
      // wrapper to the last octet.
      if (!IsUniversal(t)) {
        const int64_t end = AddChecked(Offset, len);
        t = ReadIdentifier(Container, Offset);
        len = ReadLength(Container, Offset);
        if (AddChecked(Offset, len) != end)
          return false;
      }
      effective = TagToType(t);
      if (effective != E->Data.DataType)
        return false;
    } else if (!IsUniversal(t)) {
      // An ANY with a context tag has no type that could be told from the identifier, so it is
      // kept raw with its header.
      effective = dtAny;
      raw = true;
    } else {
      effective = TagToType(t);
      E->Data.DataType = effective;
    }
    E->Data.Position = AddChecked(contentStart, start);
    // Measured from before the first header, so with an explicit tag it covers both. Version as A0
    // 03 02 01 02 gets a HeaderLength of 4 and a Length of 1.
    E->Data.HeaderLength = static_cast<int32_t>(Offset - start);
    E->Data.Length = len;
    Offset = AddChecked(Offset, len);
    E->Flags &= static_cast<uint8_t>(~lfAbsent);
    // Comes after the position is set, because CheckValue reads the content through E->Data.
    if (!CheckValue(E, effective))
      return false;
    // A raw element counts its own header as content, so its tag is not lost. A1 02 05 00 ends up
    // with a HeaderLength of 0 and a Length of 4.
    if (raw) {
      E->Data.Position = AddChecked(contentStart, start);
      E->Data.HeaderLength = 0;
      E->Data.Length = Offset - start;
      E->Flags |= lfRaw;
    }
    ++i;
  }
}

namespace {

// Splits the content into items by binding the child template again and again. With First and
// Second as INT, the content 02 01 05 02 01 07 is one item holding 5 and 7; no header surrounds an
// item. Empty content leaves Items null.
bool BindItems(THestraCryptoArrayLexemInfo* E)
{
  const int64_t len = E->Data.Length;
  int64_t consumed = 0;
  if (len > 0)
    E->Items = std::make_unique<THestraCryptoObjectList<THestraCryptoLexemInfo>>();
  const int64_t contentStart = AddChecked(E->Data.Position, E->Data.HeaderLength);
  while (consumed < len) {
    // Cloned as a complex node, since the item holds one set of children and is not an array
    // itself.
    auto item = E->CloneAs(lcComplex);
    THestraCryptoLexemInfo* raw = item.get();
    E->Items->Add(std::move(item));
    raw->Data.Position = AddChecked(contentStart, consumed);
    raw->Data.HeaderLength = 0;
    // The item's size is not known yet, so it first spans all the rest. It is cut to the octets
    // really used once BindElement has reported them.
    raw->Data.Length = len - consumed;
    int64_t j = 0;
    // An item that uses no octets would keep this loop going for ever, so it counts as a mismatch.
    if (!THestraCryptoASN1Compiler::BindElement(raw, j) || j < 1 || j > len - consumed)
      return false;
    raw->Data.Length = j;
    raw->Flags &= static_cast<uint8_t>(~lfAbsent);
    consumed += j;
  }
  return true;
}

// Checks the content of one element against the rules of its type and goes down into its children.
// Some faults return false and others throw from the readers, so callers have to expect both.
bool CheckValue(THestraCryptoLexemInfo* E, THestraCryptoASN1DataType Type)
{
  const int64_t len = E->Data.Length;
  const bool hasChildren = E->IsComplex() && !static_cast<THestraCryptoComplexLexemInfo*>(E)->Children.empty();
  auto octets = [&] {
    THestraCryptoLexemData d = E->Data;
    // With this type ReadContent returns the content whole, whatever the node's own type is.
    d.DataType = dtOctetString;
    return THestraCryptoASN1Reader::ReadContent(E->GetSource(), d);
  };
  switch (Type) {
  case dtImplicitArray:
  case dtOctetString:
  case dtSequence:
  case dtSet:
    if (!hasChildren)
      return true;
    if (E->NodeClass() == lcArray)
      return BindItems(static_cast<THestraCryptoArrayLexemInfo*>(E));
    {
      int64_t j = 0;
      // Children must use up the content exactly; anything left over is a mismatch.
      return THestraCryptoASN1Compiler::BindElement(E, j) && j == len;
    }
  case dtBoolean: {
    if (len != 1)
      return false;
    const TBytes c = octets();
    return c[0] == 0x00 || c[0] == 0xFF;
  }
  case dtInteger:
  case dtEnumerated: {
    if (len < 1)
      return false;
    if (len >= 2) {
      uint8_t two[2];
      THestraCryptoASN1Reader::ReadRange(E->GetSource(), E->Data, 0, two, 2);
      // The first nine bits must not all be equal, or the first octet is redundant. 00 7F and FF
      // 80 fail, while 00 80 is the shortest form of 128.
      if ((two[0] == 0x00 && two[1] < 0x80) || (two[0] == 0xFF && two[1] >= 0x80))
        return false;
    }
    return true;
  }
  case dtBit: {
    if (len < 1)
      return false;
    uint8_t u = 0;
    THestraCryptoASN1Reader::ReadRange(E->GetSource(), E->Data, 0, &u, 1);
    // The first octet counts the unused bits at the end, 0 to 7, and with no data octets behind it
    // there is nothing it could count.
    if (u > 7 || (len == 1 && u != 0))
      return false;
    if (u > 0) {
      uint8_t last = 0;
      THestraCryptoASN1Reader::ReadRange(E->GetSource(), E->Data, len - 1, &last, 1);
      // Unused bits must be zero. With u = 3 the mask is 07, so a last octet of A8 passes and A9
      // fails.
      if (last & ((1u << u) - 1))
        return false;
    }
    if (hasChildren) {
      if (u != 0)
        return false;
      // Starts behind the octet with the unused-bit count. That octet is part of len, so a full
      // match still ends at len.
      int64_t j = 1;
      return THestraCryptoASN1Compiler::BindElement(E, j) && j == len;
    }
    return true;
  }
  case dtNull:
    return len == 0;
  case dtObjectIdentifier: {
    if (len < 1)
      return false;
    // Also serves as the format check, because a malformed identifier throws while it is decoded.
    const std::string oid = E->AsObjectIdentifier();
    if (E->NodeClass() == lcOid) {
      const std::string& fixed = static_cast<THestraCryptoOidLexemInfo*>(E)->FixedOid;
      if (!fixed.empty() && fixed != oid)
        return false;
    }
    return true;
  }
  case dtUniversalString:
    // The text is thrown away; the call is made for the exception that bad content raises.
    E->AsUnicodeText();
    return true;
  case dtUTCTime:
  case dtGeneralizedTime:
    if (len < 1)
      return false;
    // As above, only the checks on form and range matter here.
    E->AsDateTimeUtc();
    return true;
  case dtAny:
    return true;
  default:
    if (Type == dtUTF8String || Type == dtBMPString || (Type >= dtNumericString && Type <= dtGeneralString))
      return THestraCryptoASN1Reader::IsValidStringValue(Type, octets());
    return true;
  }
}

} // namespace

// Copies content into the nodes that hold values, so they can be read without the stream. Nodes
// with children keep no bytes of their own.
void THestraCryptoASN1Compiler::LoadContent(THestraCryptoLexemInfo* Node)
{
  // Skips the whole subtree, which leaves out optional parts that were missing and alternatives
  // that were not chosen.
  if (Node->Flags & lfAbsent)
    return;
  if (Node->NodeClass() == lcArray) {
    auto* arr = static_cast<THestraCryptoArrayLexemInfo*>(Node);
    // Values sit in the items, so the child template of a filled array is not loaded.
    if (arr->Items) {
      for (int32_t i = 0; i < arr->Items->Count(); ++i)
        LoadContent((*arr->Items)[i]);
      return;
    }
  }
  if (Node->IsComplex() && !static_cast<THestraCryptoComplexLexemInfo*>(Node)->Children.empty()) {
    for (auto& child : static_cast<THestraCryptoComplexLexemInfo*>(Node)->Children)
      LoadContent(child.get());
    return;
  }
  WipeByteArray(Node->Data.Bytes);
  const THestraCryptoMemoryStream* src = Node->GetSource();
  if (src == nullptr)
    throw EHestraCryptoError("ASN.1 element has no source data");
  CheckLength(Node->Data);
  THestraCryptoLexemData d = Node->Data;
  // ReadRange prefers loaded bytes over the stream, so the copy must have none for the read to
  // reach the stream.
  d.Bytes.clear();
  TBytes bytes(static_cast<size_t>(Node->Data.Length));
  // Read from offset 0 and not through ReadContent, so a BIT keeps its count octet and Bytes stays
  // as long as Length. ReadContent removes that octet later; dropping it here would lose a data
  // octet then.
  THestraCryptoASN1Reader::ReadRange(src, d, 0, bytes.data(), d.Length);
  Node->Data.Bytes = std::move(bytes);
  // Tells SourceOf that the node can answer from its own bytes without climbing to a root.
  Node->Flags |= lfLoaded;
}
