/*
 * Turns DNS messages into wire bytes and back, and converts names and addresses between byte and
 * text forms. Decode moves a bounded cursor over the header, the questions and the three record
 * sections; each record keeps its raw RDATA, and known types are also unpacked into typed fields.
 * Encode writes through a growing buffer and takes RDATA only from the raw bytes, so editing a
 * typed field changes nothing on the wire. Bad input makes the reader return a stored error, while
 * data over a limit makes the encoder throw.
 */
#include "Hestra/dns/Hestra.Dns.Protocol.h"

#include "Base/Base.Text.h"

#include "Hestra/sys/Hestra.Sys.Types.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace {

// Counted as on the wire, with each label's length byte and the closing zero byte.
constexpr size_t MaxNameWire = 255;
constexpr int MaxPointers = 64;
constexpr size_t MaxTexts = 256;
constexpr size_t MaxOptions = 64;

} // namespace

// Formats on the stack first and uses a larger string only when the text does not fit. vsnprintf
// returns the full length even when it cuts the output, so a 600-character result gives n = 600,
// fails the test against 512 and is formatted again into 601 bytes. A formatting error gives an
// empty string.
std::string HestraFormat(const char* Format, ...)
{
  char buf[512];
  va_list ap;
  va_start(ap, Format);
  const int n = std::vsnprintf(buf, sizeof buf, Format, ap);
  va_end(ap);
  if (n < 0)
    return {};
  if (static_cast<size_t>(n) < sizeof buf)
    return std::string(buf, static_cast<size_t>(n));
  std::string big(static_cast<size_t>(n) + 1, '\0');
  // The first pass used up the argument list, so it must be started again.
  va_start(ap, Format);
  std::vsnprintf(big.data(), big.size(), Format, ap);
  va_end(ap);
  big.resize(static_cast<size_t>(n));
  return big;
}

namespace {

// Indexed by THestraDnsFlag, so the order must follow that enum. The gap at 0x0040 is the Z bit,
// which Decode ignores and Encode leaves zero.
const uint16_t FlagBits[7] = {0x8000, 0x0400, 0x0200, 0x0100, 0x0080, 0x0020, 0x0010};

// Reads one message; the first failure stops it and is kept.
struct TDnsReader {
  const uint8_t* Data;
  size_t Length;
  size_t Pos = 0;
  THestraDnsParseError Kind = dpeNone;
  std::string Text;

  // Always returns false, so a caller can record the error and leave in one statement.
  bool Fail(THestraDnsParseError K, std::string T)
  {
    if (Kind == dpeNone) {
      Kind = K;
      Text = std::move(T);
    }
    return false;
  }
  // Reads big-endian. Pos never exceeds Length, so the subtraction cannot wrap; code that moves
  // Pos must keep that true.
  bool Word(uint16_t& W)
  {
    if (Length - Pos < 2)
      return Fail(dpeTruncated, "message ends mid-field");
    W = static_cast<uint16_t>(Data[Pos] << 8 | Data[Pos + 1]);
    Pos += 2;
    return true;
  }
  bool Long(uint32_t& L)
  {
    if (Length - Pos < 4)
      return Fail(dpeTruncated, "message ends mid-field");
    // The casts come before the shifts because a byte promotes to a signed int, which cannot hold
    // a set top bit shifted by 24.
    L = static_cast<uint32_t>(Data[Pos]) << 24 | static_cast<uint32_t>(Data[Pos + 1]) << 16 |
        static_cast<uint32_t>(Data[Pos + 2]) << 8 | Data[Pos + 3];
    Pos += 4;
    return true;
  }

  // Walks the labels with its own cursor and moves Pos only on success. Pointers send cur back to
  // earlier bytes, while Pos ends behind the name at its original place: after the zero byte, or
  // after the first pointer. The root name gives an empty string.
  bool Name(std::string& Out)
  {
    // Starts at the name's own offset and shrinks with each jump. In a name at offset 40, the
    // pointer C0 0C gives 0 << 8 | 12 = 12, which passes and sets limit to 12; a later pointer to
    // 12 or beyond fails.
    size_t limit = Pos;
    size_t cur = Pos;
    // Starts at one for the closing zero byte and keeps counting across jumps, so a name pieced
    // together by pointers meets the same limit.
    size_t wire = 1;
    int jumps = 0;
    bool jumped = false;
    size_t after = 0;
    std::vector<std::string> labels;
    for (;;) {
      if (labels.size() == labels.capacity())
        labels.reserve(labels.size() + 8);
      if (cur >= Length)
        return Fail(dpeTruncated, "name runs past the end of the message");
      const uint8_t b = Data[cur];
      if (b == 0) {
        ++cur;
        break;
      }
      // Below 64 the byte is a label length. From 192 up it marks a pointer, whose low six bits
      // and the next byte form a 14-bit offset; the values between are reserved.
      if (b < 64) {
        if (Length - cur - 1 < b)
          return Fail(dpeTruncated, "label runs past the end of the message");
        wire += b + 1u;
        if (wire > MaxNameWire)
          return Fail(dpeLimit, "name exceeds 255 bytes");
        labels.emplace_back(reinterpret_cast<const char*>(Data + cur + 1), b);
        cur += 1u + b;
        continue;
      }
      if (b < 192)
        return Fail(dpeMalformed, HestraFormat("reserved label type $%.2X", b));
      if (cur + 1 >= Length)
        return Fail(dpeTruncated, "compression pointer is cut in half");
      const size_t target = static_cast<size_t>(b & 0x3F) << 8 | Data[cur + 1];
      if (target >= limit)
        return Fail(dpeBadPointer, HestraFormat("compression pointer at %zu aims forward to %zu", cur, target));
      if (++jumps > MaxPointers)
        return Fail(dpeBadPointer, "too many compression pointers");
      if (!jumped) {
        jumped = true;
        after = cur + 2;
      }
      limit = target;
      cur = target;
    }
    Pos = jumped ? after : cur;
    Out = DnsLabelsToName(labels);
    return true;
  }

  // Refuses a count that the remaining bytes cannot hold even at the smallest entry size, before
  // the caller sizes an array by it. With 100 bytes left and 11 per record, 100 / 11 = 9, so a
  // claim of 10 fails.
  bool Count(uint16_t N, size_t MinSize)
  {
    if ((Length - Pos) / MinSize < N)
      return Fail(dpeTruncated, HestraFormat("section claims %u entries the message cannot hold", N));
    return true;
  }

  // Splits the class field: 0x8001 becomes QClass 1 with UnicastResponse set.
  bool Question(THestraDnsQuestion& Q)
  {
    uint16_t cls = 0;
    if (!Name(Q.Name) || !Word(Q.QType) || !Word(cls))
      return false;
    Q.QClass = cls & 0x7FFF;
    Q.UnicastResponse = (cls & 0x8000) != 0;
    return true;
  }

  // Each string follows one length byte and may not cross End. With 5 bytes left, the length byte
  // included, a length of 5 fails because 5 - 1 < 5. Empty RDATA gives no strings.
  bool Strings(THestraDnsRecord& R, size_t End)
  {
    while (Pos < End) {
      if (R.Texts.size() >= MaxTexts)
        return Fail(dpeLimit, "too many TXT character-strings");
      const size_t len = Data[Pos];
      if (End - Pos - 1 < len)
        return Fail(dpeMalformed, "TXT character-string overruns its RDATA");
      R.Texts.emplace_back(reinterpret_cast<const char*>(Data + Pos + 1), len);
      Pos += 1 + len;
    }
    return true;
  }

  bool Options(THestraDnsRecord& R, size_t End)
  {
    while (Pos < End) {
      if (R.Options.size() >= MaxOptions)
        return Fail(dpeLimit, "too many EDNS options");
      if (End - Pos < 4)
        return Fail(dpeMalformed, "EDNS option header overruns its RDATA");
      THestraDnsOption o;
      uint16_t len = 0;
      // The four bytes were just checked, so neither read can fail and their results are not
      // tested.
      Word(o.Code);
      Word(len);
      if (End - Pos < len)
        return Fail(dpeMalformed, "EDNS option data overruns its RDATA");
      o.Data.assign(Data + Pos, Data + Pos + len);
      Pos += len;
      R.Options.push_back(std::move(o));
    }
    return true;
  }

  // Unpacks known types and leaves others with only their raw Data. The address cases do not move
  // Pos, and name and number reads are bounded by the message rather than by End, so Record has to
  // check and set Pos afterwards.
  bool Typed(THestraDnsRecord& R, size_t RdLength, size_t End)
  {
    switch (R.RType) {
    case dnsTypeA:
      if (RdLength != 4)
        return Fail(dpeMalformed, "A record RDATA is not 4 bytes");
      R.Address = IPv4BytesToText(Data + Pos);
      return true;
    case dnsTypeAAAA:
      if (RdLength != 16)
        return Fail(dpeMalformed, "AAAA record RDATA is not 16 bytes");
      R.Address = IPv6BytesToText(Data + Pos);
      return true;
    case dnsTypeNS:
    case dnsTypeCNAME:
    case dnsTypePTR:
      return Name(R.Target);
    case dnsTypeMX:
      return Word(R.Priority) && Name(R.Target);
    case dnsTypeSRV:
      return Word(R.Priority) && Word(R.Weight) && Word(R.Port) && Name(R.Target);
    case dnsTypeSOA:
      return Name(R.Soa.MName) && Name(R.Soa.RName) && Long(R.Soa.Serial) && Long(R.Soa.Refresh) && Long(R.Soa.Retry) &&
             Long(R.Soa.Expire) && Long(R.Soa.Minimum);
    case dnsTypeTXT:
    case dnsTypeHINFO:
      return Strings(R, End);
    case dnsTypeOPT:
      return Options(R, End);
    default:
      return true;
    }
  }

  bool Record(THestraDnsRecord& R)
  {
    uint16_t cls = 0, rdlen = 0;
    if (!Name(R.Name) || !Word(R.RType) || !Word(cls) || !Long(R.Ttl) || !Word(rdlen))
      return false;
    // OPT keeps all 16 bits, since masking would turn a payload size of 40000 into 7232.
    if (R.RType == dnsTypeOPT) {
      R.RClass = cls;
      R.CacheFlush = false;
    } else {
      R.RClass = cls & 0x7FFF;
      R.CacheFlush = (cls & 0x8000) != 0;
    }
    if (Length - Pos < rdlen)
      return Fail(dpeTruncated, "message ends mid-field");
    const size_t end = Pos + rdlen;
    R.Data.assign(Data + Pos, Data + end);
    if (!Typed(R, rdlen, end))
      return false;
    // An NS record with RDLENGTH 1 that holds a two-byte pointer leaves Pos one past end and is
    // refused here.
    if (Pos > end)
      return Fail(dpeMalformed, DnsTypeName(R.RType) + " RDATA overruns its RDLENGTH");
    // Skips whatever the typed decoding left unread, so the next record starts where RDLENGTH
    // says.
    Pos = end;
    return true;
  }

  bool Section(uint16_t N, THestraDnsRecordArray& Out)
  {
    // The smallest record takes 11 bytes: 1 for a root name, 2 each for type and class, 4 for the
    // TTL and 2 for RDLENGTH.
    if (!Count(N, 11))
      return false;
    Out.resize(N);
    for (auto& r : Out)
      if (!Record(r))
        return false;
    return true;
  }
};

struct TDnsEncoder {
  TDnsWriter W;

  // Checks the whole name before writing a byte of it. Labels of 63, 63, 63 and 61 bytes give 1 +
  // 64 + 64 + 64 + 62 = 255 and just fit. An empty string or a lone dot has no labels and is
  // written as the root.
  void Name(const std::string& Name)
  {
    const auto labels = SplitDnsName(Name);
    size_t wire = 1;
    for (const auto& l : labels) {
      // A length above 63 would reach the two top bits, which the reader takes for a pointer or a
      // reserved type.
      if (l.empty() || l.size() > 63)
        throw EHestraException("DNS name \"" + Name + "\" has an empty or over-long label");
      wire += l.size() + 1;
      if (wire > MaxNameWire)
        throw EHestraException("DNS name \"" + Name + "\"" + HestraFormat(" exceeds %zu bytes", MaxNameWire));
    }
    for (const auto& l : labels) {
      W.WriteByte(static_cast<uint8_t>(l.size()));
      W.WriteBytes(reinterpret_cast<const uint8_t*>(l.data()), l.size());
    }
    W.WriteByte(0);
  }

  // RDLENGTH comes from the size of Data, which is checked first so that the cast to 16 bits
  // cannot cut it.
  void Record(const THestraDnsRecord& R)
  {
    if (R.Data.size() > 65535)
      throw EHestraException(HestraFormat("%s RDATA is %zu bytes; RDLENGTH holds at most %d",
                                          DnsTypeName(R.RType).c_str(), R.Data.size(), 65535));
    Name(R.Name);
    W.WriteWord(R.RType);
    if (R.RType == dnsTypeOPT)
      W.WriteWord(R.RClass);
    else
      W.WriteWord(static_cast<uint16_t>((R.RClass & 0x7FFF) | (R.CacheFlush ? 0x8000 : 0)));
    W.WriteLong(R.Ttl);
    W.WriteWord(static_cast<uint16_t>(R.Data.size()));
    W.WriteBytes(R.Data.data(), R.Data.size());
  }
};

// Keeps the 16-bit casts in Encode lossless: 65535 entries pass, 65536 throw.
void CheckCount(size_t N, const char* Word)
{
  if (N >= 65536)
    throw EHestraException(HestraFormat("%zu %s; the header count holds at most %d", N, Word, 65535));
}

} // namespace

// ---------------------------------------------------------------------------
// TDnsWriter

void TDnsWriter::Reserve(size_t More)
{
  // An empty buffer starts from 512, as doubling zero would never end. With 500 of 512 bytes used
  // and 600 wanted, cap goes to 1024 (524 free) and then to 2048 (1548 free).
  size_t cap = Buffer.size() ? Buffer.size() : 512;
  while (cap - Length < More)
    cap *= 2;
  if (cap != Buffer.size())
    Buffer.resize(cap);
}

void TDnsWriter::WriteByte(uint8_t B)
{
  Reserve(1);
  Buffer[Length++] = B;
}

void TDnsWriter::WriteWord(uint16_t W)
{
  Reserve(2);
  Buffer[Length++] = static_cast<uint8_t>(W >> 8);
  Buffer[Length++] = static_cast<uint8_t>(W);
}

void TDnsWriter::WriteLong(uint32_t L)
{
  Reserve(4);
  for (int s = 24; s >= 0; s -= 8)
    Buffer[Length++] = static_cast<uint8_t>(L >> s);
}

void TDnsWriter::WriteBytes(const uint8_t* P, size_t N)
{
  // An empty vector may supply a null pointer, which memcpy must not get even for zero bytes.
  if (N == 0)
    return;
  Reserve(N);
  std::memcpy(Buffer.data() + Length, P, N);
  Length += N;
}

// ---------------------------------------------------------------------------
// THestraDnsMessage

void THestraDnsMessage::Clear()
{
  Id = 0;
  Flags = THestraDnsFlags();
  Opcode = 0;
  Rcode = 0;
  Questions.clear();
  Answers.clear();
  Authority.clear();
  Additional.clear();
  ErrorText.clear();
}

void THestraDnsMessage::AddQuestion(const std::string& Name, uint16_t QType, uint16_t QClass, bool UnicastResponse)
{
  THestraDnsQuestion q;
  q.Name = Name;
  q.QType = QType;
  // The top bit on the wire belongs to UnicastResponse, so it is not accepted as part of the
  // class.
  q.QClass = QClass & 0x7FFF;
  q.UnicastResponse = UnicastResponse;
  Questions.push_back(std::move(q));
}

void THestraDnsMessage::SetUnicastResponse(int Index, bool Value)
{
  if (Index < 0 || static_cast<size_t>(Index) >= Questions.size()) {
    char buf[96];
    std::snprintf(buf, sizeof buf, "question index %d out of range (%zu present)", Index, Questions.size());
    throw std::out_of_range(buf);
  }
  Questions[static_cast<size_t>(Index)].UnicastResponse = Value;
}

void THestraDnsMessage::SetEdns(uint16_t UdpPayloadSize, bool DnssecOk)
{
  const int i = FindDnsRecord(Additional, dnsTypeOPT, 0);
  THestraDnsRecord opt;
  opt.RType = dnsTypeOPT;
  opt.RClass = UdpPayloadSize;
  // In an OPT record the TTL field carries extended flags, where 0x8000 is the DO bit. The
  // extended response code and version in the upper half become zero.
  opt.Ttl = DnssecOk ? 0x8000 : 0;
  if (i < 0)
    Additional.push_back(std::move(opt));
  else
    Additional[static_cast<size_t>(i)] = std::move(opt);
}

void THestraDnsMessage::RemoveEdns()
{
  // Takes out the first OPT record only; without one nothing changes.
  const int i = FindDnsRecord(Additional, dnsTypeOPT, 0);
  if (i >= 0)
    Additional.erase(Additional.begin() + i);
}

TBytes THestraDnsMessage::Encode() const
{
  CheckCount(Questions.size(), "questions");
  CheckCount(Answers.size(), "answers");
  CheckCount(Authority.size(), "authority records");
  CheckCount(Additional.size(), "additional records");
  TDnsEncoder e;
  e.W.WriteWord(Id);
  uint16_t flags = 0;
  for (int f = dfQR; f <= dfCD; ++f)
    if (Flags.Contains(static_cast<THestraDnsFlag>(f)))
      flags |= FlagBits[f];
  // Opcode fills bits 11 to 14 and Rcode bits 0 to 3; an Opcode of 5 gives 5 << 11 = 0x2800. The
  // masks stop larger values from spilling into the flags.
  flags |= static_cast<uint16_t>((Opcode & 0x0F) << 11);
  flags |= Rcode & 0x0F;
  e.W.WriteWord(flags);
  e.W.WriteWord(static_cast<uint16_t>(Questions.size()));
  e.W.WriteWord(static_cast<uint16_t>(Answers.size()));
  e.W.WriteWord(static_cast<uint16_t>(Authority.size()));
  e.W.WriteWord(static_cast<uint16_t>(Additional.size()));
  for (const auto& q : Questions) {
    e.Name(q.Name);
    e.W.WriteWord(q.QType);
    e.W.WriteWord(static_cast<uint16_t>((q.QClass & 0x7FFF) | (q.UnicastResponse ? 0x8000 : 0)));
  }
  // The order must match the counts written above, because a record does not say which section it
  // belongs to.
  for (const auto* sec : {&Answers, &Authority, &Additional})
    for (const auto& r : *sec)
      e.Record(r);
  // Cuts the buffer from its doubled size to the bytes written. The move below is spelled out
  // because returning a member would otherwise copy it.
  e.W.Buffer.resize(e.W.Length);
  return std::move(e.W.Buffer);
}

THestraDnsParseError THestraDnsMessage::Decode(const uint8_t* Data, size_t Length)
{
  Clear();
  // Clear leaves ErrorKind alone, so the result of an earlier Decode is reset here.
  ErrorKind = dpeNone;
  // A null pointer counts as zero bytes and ends as dpeTruncated.
  TDnsReader r{Data, Data ? Length : 0, 0, dpeNone, {}};
  auto run = [&]() -> bool {
    if (r.Length < 12)
      return r.Fail(dpeTruncated, "shorter than a DNS header");
    uint16_t flags = 0, qd = 0, an = 0, ns = 0, ar = 0;
    // The length check above covers all six reads, so their results are not tested.
    r.Word(Id);
    r.Word(flags);
    r.Word(qd);
    r.Word(an);
    r.Word(ns);
    r.Word(ar);
    for (int f = dfQR; f <= dfCD; ++f)
      if (flags & FlagBits[f])
        Flags.Include(static_cast<THestraDnsFlag>(f));
    Opcode = static_cast<uint8_t>((flags >> 11) & 0x0F);
    Rcode = static_cast<uint8_t>(flags & 0x0F);
    // The smallest question takes 5 bytes: a root name, type and class.
    if (!r.Count(qd, 5))
      return false;
    Questions.resize(qd);
    for (auto& q : Questions)
      if (!r.Question(q))
        return false;
    return r.Section(an, Answers) && r.Section(ns, Authority) && r.Section(ar, Additional);
  };
  if (!run()) {
    // Drops partly filled sections. Clear also empties ErrorText, so the error must be copied
    // after it.
    Clear();
    ErrorKind = r.Kind;
    ErrorText = r.Text;
  }
  return ErrorKind;
}

bool THestraDnsMessage::SameQuestions(const THestraDnsMessage& Other) const
{
  if (Id != Other.Id || Questions.size() != Other.Questions.size())
    return false;
  // Compared position by position, so the same questions in another order do not match.
  for (size_t i = 0; i < Questions.size(); ++i) {
    const auto& a = Questions[i];
    const auto& b = Other.Questions[i];
    if (!DnsNameEquals(a.Name, b.Name) || a.QType != b.QType || a.QClass != b.QClass)
      return false;
  }
  return true;
}

// ---------------------------------------------------------------------------
// Text helpers

std::string DnsLabelToText(const std::string& Label)
{
  std::string out;
  out.reserve(Label.size());
  for (unsigned char c : Label) {
    if (c <= 32 || c >= 127) {
      // Holds the backslash, three digits and the terminator; a space becomes \032.
      char buf[5];
      std::snprintf(buf, sizeof buf, "\\%03u", c);
      out += buf;
    } else if (c == '.' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

std::string DnsLabelsToName(const std::vector<std::string>& Labels)
{
  // Escaping each label before joining keeps its own dots apart from the separators: the labels
  // "a.b" and "c" give a\.b.c. No trailing dot is added.
  std::string out;
  for (size_t i = 0; i < Labels.size(); ++i) {
    if (i)
      out += '.';
    out += DnsLabelToText(Labels[i]);
  }
  return out;
}

// A backslash with three digits up to 255 becomes one byte, so \046 puts 0 * 100 + 4 * 10 + 6 =
// 46, a dot, into the label without ending it. Any other escaped character stands for itself, and
// a single backslash at the very end is kept.
std::vector<std::string> SplitDnsName(const std::string& Name)
{
  std::vector<std::string> labels;
  std::string cur;
  const size_t n = Name.size();
  auto digit = [&](size_t i) { return i < n && Name[i] >= '0' && Name[i] <= '9'; };
  for (size_t i = 0; i < n;) {
    const char c = Name[i];
    if (c == '\\') {
      if (i + 1 >= n) {
        cur += '\\';
        ++i;
      } else if (digit(i + 1) && digit(i + 2) && digit(i + 3) &&
                 (Name[i + 1] - '0') * 100 + (Name[i + 2] - '0') * 10 + (Name[i + 3] - '0') < 256) {
        cur += static_cast<char>((Name[i + 1] - '0') * 100 + (Name[i + 2] - '0') * 10 + (Name[i + 3] - '0'));
        i += 4;
      } else {
        cur += Name[i + 1];
        i += 2;
      }
    } else if (c == '.') {
      // A lone "." gives no labels and so means the root, while "a..b" keeps its empty middle
      // label.
      if (!(i == n - 1 && cur.empty()))
        labels.push_back(cur);
      cur.clear();
      ++i;
    } else {
      cur += c;
      ++i;
    }
  }
  if (!cur.empty())
    labels.push_back(cur);
  return labels;
}

bool DnsNameEquals(const std::string& A, const std::string& B)
{
  return SameTextAscii(A, B);
}

std::string DnsTypeName(uint16_t RType)
{
  switch (RType) {
  case dnsTypeA:
    return "A";
  case dnsTypeNS:
    return "NS";
  case dnsTypeCNAME:
    return "CNAME";
  case dnsTypeSOA:
    return "SOA";
  case dnsTypePTR:
    return "PTR";
  case dnsTypeHINFO:
    return "HINFO";
  case dnsTypeMX:
    return "MX";
  case dnsTypeTXT:
    return "TXT";
  case dnsTypeAAAA:
    return "AAAA";
  case dnsTypeSRV:
    return "SRV";
  case dnsTypeOPT:
    return "OPT";
  case dnsTypeAXFR:
    return "AXFR";
  case dnsTypeANY:
    return "ANY";
  default:
    return HestraFormat("TYPE%u", RType);
  }
}

std::string DnsReverseName(const std::string& Address)
{
  uint8_t b[16];
  if (Address.find(':') == std::string::npos) {
    if (!ParseIPv4Text(Address, b))
      return {};
    const uint8_t r[4] = {b[3], b[2], b[1], b[0]};
    return IPv4BytesToText(r) + ".in-addr.arpa";
  }
  if (!ParseIPv6Text(Address, b))
    return {};
  static const char hex[] = "0123456789abcdef";
  std::string out;
  // 32 nibbles with a dot each take 64 characters, and "ip6.arpa" takes 8.
  out.reserve(72);
  // Runs from the last byte to the first, low nibble before high, so a final byte of 0x1f starts
  // the name with "f.1.".
  for (int i = 15; i >= 0; --i) {
    out += hex[b[i] & 0x0F];
    out += '.';
    out += hex[b[i] >> 4];
    out += '.';
  }
  return out + "ip6.arpa";
}

int FindDnsRecord(const THestraDnsRecordArray& Records, uint16_t RType, int Start)
{
  // A negative Start counts as 0, and one past the end finds nothing.
  for (size_t i = Start < 0 ? 0 : static_cast<size_t>(Start); i < Records.size(); ++i)
    if (Records[i].RType == RType)
      return static_cast<int>(i);
  return -1;
}

std::string IPv4BytesToText(const uint8_t* Bytes)
{
  return HestraFormat("%u.%u.%u.%u", Bytes[0], Bytes[1], Bytes[2], Bytes[3]);
}

// Shortens the longest run of two or more zero groups, the first one on a tie:
// 2001:db8:0:0:1:0:0:1 has runs of 2 at groups 2 and 5 and becomes 2001:db8::1:0:0:1. IPv4-mapped
// addresses get the dotted form.
std::string IPv6BytesToText(const uint8_t* Bytes)
{
  uint16_t g[8];
  for (int i = 0; i < 8; ++i)
    g[i] = static_cast<uint16_t>(Bytes[2 * i] << 8 | Bytes[2 * i + 1]);
  if (g[0] == 0 && g[1] == 0 && g[2] == 0 && g[3] == 0 && g[4] == 0 && g[5] == 0xFFFF)
    return "::ffff:" + IPv4BytesToText(Bytes + 12);
  int best = -1, bestLen = 0;
  for (int i = 0; i < 8;) {
    if (g[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && g[j] == 0)
      ++j;
    if (j - i >= 2 && j - i > bestLen) {
      best = i;
      bestLen = j - i;
    }
    i = j;
  }
  std::string out;
  for (int i = 0; i < 8; ++i) {
    if (i == best) {
      out += "::";
      // The loop's own increment takes the last step over the run.
      i += bestLen - 1;
      continue;
    }
    // No separator goes at the start or right after "::", which already ends in a colon.
    if (!out.empty() && out.back() != ':')
      out += ':';
    out += HestraFormat("%x", g[i]);
  }
  return out;
}

// Needs exactly four parts of one to three decimal digits and nothing after them. Leading zeros
// are allowed, so 010 is 10. Bytes may be partly written when the result is false.
bool ParseIPv4Text(const std::string& Text, uint8_t* Bytes)
{
  size_t i = 0;
  for (int part = 0; part < 4; ++part) {
    if (part > 0) {
      if (i >= Text.size() || Text[i] != '.')
        return false;
      ++i;
    }
    unsigned v = 0;
    size_t digits = 0;
    while (i < Text.size() && Text[i] >= '0' && Text[i] <= '9' && digits < 4) {
      v = v * 10 + static_cast<unsigned>(Text[i] - '0');
      ++i;
      ++digits;
    }
    if (digits == 0 || digits > 3 || v > 255)
      return false;
    Bytes[part] = static_cast<uint8_t>(v);
  }
  return i == Text.size();
}

namespace {

// Parses the groups of one side of "::" (or of the whole text); the dotted
// form is allowed only for the last part of the address.
bool ParseIPv6Groups(const std::string& Side, bool MayEndInIPv4, std::vector<uint16_t>& Groups)
{
  // One side may be empty, as the left of "::1" is.
  if (Side.empty())
    return true;
  size_t start = 0;
  for (;;) {
    const size_t colon = Side.find(':', start);
    const std::string part = Side.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
    const bool last = colon == std::string::npos;
    if (part.empty())
      return false;
    if (last && MayEndInIPv4 && part.find('.') != std::string::npos) {
      uint8_t v4[4];
      if (!ParseIPv4Text(part, v4))
        return false;
      Groups.push_back(static_cast<uint16_t>(v4[0] << 8 | v4[1]));
      Groups.push_back(static_cast<uint16_t>(v4[2] << 8 | v4[3]));
      return true;
    }
    if (part.size() > 4)
      return false;
    unsigned v = 0;
    for (char c : part) {
      const int d = HexDigitValue(c);
      if (d < 0)
        return false;
      v = v * 16 + static_cast<unsigned>(d);
    }
    Groups.push_back(static_cast<uint16_t>(v));
    if (last)
      return true;
    start = colon + 1;
  }
}

} // namespace

// Splits at the first "::" and fills the gap with zero groups. A second "::" leaves an empty part
// on the right side and fails. Bytes is written only on success.
bool ParseIPv6Text(const std::string& Text, uint8_t* Bytes)
{
  if (Text.size() < 2)
    return false;
  std::vector<uint16_t> head, tail;
  const size_t dbl = Text.find("::");
  if (dbl == std::string::npos) {
    if (!ParseIPv6Groups(Text, true, head) || head.size() != 8)
      return false;
  } else {
    const std::string left = Text.substr(0, dbl);
    const std::string right = Text.substr(dbl + 2);
    if (!ParseIPv6Groups(left, false, head) || !ParseIPv6Groups(right, true, tail))
      return false;
    // The "::" must stand for at least one group, so at most 7 may be written out.
    if (head.size() + tail.size() > 7)
      return false;
    // For 2001:db8::1 the head grows from 2 to 8 - 1 = 7 groups, and the tail makes it 8.
    head.resize(8 - tail.size(), 0);
    head.insert(head.end(), tail.begin(), tail.end());
  }
  for (int i = 0; i < 8; ++i) {
    Bytes[2 * i] = static_cast<uint8_t>(head[static_cast<size_t>(i)] >> 8);
    Bytes[2 * i + 1] = static_cast<uint8_t>(head[static_cast<size_t>(i)]);
  }
  return true;
}
