/*
 * Turns SNMP messages into BER octets and back, and converts object identifiers and variable
 * values to text. Encoding runs through a TSnmpWriter: a tag is written, then the content, and the
 * length is inserted last, so inner containers must be closed before outer ones. Decoding walks
 * nested TBerReader views over a single buffer; they share one TBerState, which holds the first
 * error and the offset of the authentication parameters. When the privacy flag is set, Encode and
 * Decode handle the scoped PDU as opaque EncryptedPdu octets, and EncodeScopedPdu and
 * DecodeScopedPdu handle its plain form separately.
 */
#include "Hestra/snmp/Hestra.Snmp.Protocol.h"

#include "Hestra/sys/Hestra.Sys.Types.h"

#include <climits>
#include <cstdio>
#include <cstring>

namespace {

// Limits both directions: the dotted parts OidTextToBer accepts and the subidentifiers
// BerToOidText accepts.
constexpr size_t MaxOidParts = 128;
constexpr size_t MaxEngineId = 32;

std::string Decimal(uint64_t V)
{
  // The largest uint64_t has 20 digits, so 24 octets leave room for the terminator.
  char buf[24];
  std::snprintf(buf, sizeof buf, "%llu", static_cast<unsigned long long>(V));
  return buf;
}

// Decoding state shared by the nested readers of one message.
struct TBerState {
  THestraSnmpParseError Kind = speNone;
  std::string Text;
  long AuthOffset = -1;
};

// Reads the BER elements of one container, from Pos up to Limit (absolute
// offsets into Data). Every element must end by End, the end of the buffer
// being read; whether it ends inside its container is checked where the
// container matters.
struct TBerReader {
  const uint8_t* Data;
  size_t Pos;
  size_t Limit;
  size_t End;
  TBerState* St;

  // Keeps only the first failure, so an outer reader that also fails can't replace the more
  // precise inner message. Returns false so that callers can write "return Fail(...)".
  bool Fail(THestraSnmpParseError K, const std::string& T)
  {
    if (St->Kind == speNone) {
      St->Kind = K;
      St->Text = T;
    }
    return false;
  }

  bool AtEnd() const { return Pos >= Limit; }

  // The header of the next element: its tag, where its content starts and
  // how long it is. Want < 0 accepts any tag.
  bool Header(int Want, uint8_t& Tag, size_t& Start, size_t& Len)
  {
    // Covers the tag and the first length octet, both read below without another check.
    if (End - Pos < 2)
      return Fail(speTruncated, "buffer ended inside a value");
    Tag = Data[Pos];
    if (Want >= 0 && Tag != Want)
      return Fail(speMalformed,
                  "expected tag " + SnmpTagName(static_cast<uint8_t>(Want)) + ", found " + SnmpTagName(Tag));
    const uint8_t first = Data[Pos + 1];
    size_t p = Pos + 2;
    size_t len = 0;
    if (first < 0x80) {
      len = first;
    } else {
      // The low seven bits count the length octets that follow: 82 01 2C gives n = 2 and len =
      // 0x012C = 300. A count of 0 is BER's indefinite form, which is refused, and at most 4
      // octets keep len within 32 bits.
      const size_t n = first & 0x7F;
      if (n == 0 || n > 4)
        return Fail(speMalformed, "unsupported BER length form");
      if (End - p < n)
        return Fail(speTruncated, "buffer ended inside a value");
      for (size_t i = 0; i < n; ++i)
        len = len << 8 | Data[p + i];
      p += n;
    }
    // Compares with the space left instead of adding len to p, so a huge length can't wrap round.
    // After this check Start + Len is at most End, which the additions in the callers rely on.
    if (End - p < len)
      return Fail(speTruncated, "BER length runs past the end of the message");
    Start = p;
    Len = len;
    return true;
  }

  // Reads a whole element and moves past it.
  bool Element(int Want, uint8_t& Tag, size_t& Start, size_t& Len)
  {
    if (!Header(Want, Tag, Start, Len))
      return false;
    Pos = Start + Len;
    return true;
  }

  bool Bytes(int Want, TBytes& Out)
  {
    uint8_t tag;
    size_t s, n;
    if (!Element(Want, tag, s, n))
      return false;
    Out.assign(Data + s, Data + s + n);
    return true;
  }

  bool Text(std::string& Out)
  {
    uint8_t tag;
    size_t s, n;
    if (!Element(snmpTagOctetString, tag, s, n))
      return false;
    Out.assign(reinterpret_cast<const char*>(Data + s), n);
    return true;
  }

  // An INTEGER of 1 to 9 octets (9 only with a leading 00) that fits the
  // 32-bit field it is read into.
  bool Int32(const char* Name, int32_t& Out)
  {
    uint8_t tag;
    size_t s, n;
    if (!Element(snmpTagInteger, tag, s, n))
      return false;
    // Must come before the sign test below, which reads Data[s] and so needs at least one octet.
    if (n == 0 || n > 9 || (n == 9 && Data[s] != 0))
      return Fail(speMalformed, "INTEGER of unsupported width");
    int64_t v = 0;
    if (n == 9) {
      // The leading 00 makes the value non-negative, so the other eight octets are read as
      // unsigned. Small values in this wide form are accepted too.
      uint64_t u = 0;
      for (size_t i = 1; i < 9; ++i)
        u = u << 8 | Data[s + i];
      if (u > INT32_MAX)
        return Fail(speMalformed, std::string(Name) + " does not fit in 32 bits");
      v = static_cast<int64_t>(u);
    } else {
      // Starting from all ones extends the sign of a negative value: FF 38 ends as -200. With
      // eight octets the starting bits are shifted out completely.
      uint64_t u = (Data[s] & 0x80) ? ~0ull : 0ull;
      for (size_t i = 0; i < n; ++i)
        u = u << 8 | Data[s + i];
      v = static_cast<int64_t>(u);
      if (v < INT32_MIN || v > INT32_MAX)
        return Fail(speMalformed, std::string(Name) + " does not fit in 32 bits");
    }
    Out = static_cast<int32_t>(v);
    return true;
  }

  TBerReader Inner(size_t Start, size_t Len) const { return TBerReader{Data, Start, Start + Len, End, St}; }
  // A separate buffer: its elements may not run past its own end.
  TBerReader Buffer(size_t Start, size_t Len) const { return TBerReader{Data, Start, Start + Len, Start + Len, St}; }
};

// Indexed directly by the error-status number, 0 to 18, so the order must not change.
const char* const ErrorStatusNames[] = {"noError",
                                        "tooBig",
                                        "noSuchName",
                                        "badValue",
                                        "readOnly",
                                        "genErr",
                                        "noAccess",
                                        "wrongType",
                                        "wrongLength",
                                        "wrongEncoding",
                                        "wrongValue",
                                        "noCreation",
                                        "inconsistentValue",
                                        "resourceUnavailable",
                                        "commitFailed",
                                        "undoFailed",
                                        "authorizationError",
                                        "notWritable",
                                        "inconsistentName"};

// The place where a bad OID is noticed while building: AddVarBind stores the text unchecked, and
// the exception comes from here during encoding. An empty text, such as an unset Enterprise in a
// trap, raises it as well.
void WriteOid(TSnmpWriter& W, const std::string& Oid)
{
  TBytes ber;
  if (!OidTextToBer(Oid, ber))
    throw EHestraException("SNMP OID \"" + Oid + "\" is not a valid object identifier");
  W.Primitive(snmpTagOid, ber);
}

// Appends to Out without clearing it, so the decoding methods empty VarBinds beforehand. An empty
// list is valid and adds nothing. Bindings read before a failure stay in Out until the caller
// clears them.
bool ReadVarBinds(TBerReader& R, size_t PduEnd, THestraSnmpVarBindArray& Out)
{
  uint8_t tag;
  size_t s, n;
  if (!R.Header(snmpTagSequence, tag, s, n))
    return false;
  // Header only guarantees that the list ends inside the buffer; this ties it to the PDU around
  // it.
  if (s + n > PduEnd)
    return R.Fail(speMalformed, "varbind list runs past its PDU");
  R.Pos = s + n;
  TBerReader list = R.Inner(s, n);
  Out.reserve(16);
  while (!list.AtEnd()) {
    // Tested before the next binding is read, so exactly 4096 are accepted and a 4097th ends with
    // speLimit.
    if (Out.size() >= SnmpMaxVarBinds)
      return R.Fail(speLimit, "too many varbinds");
    size_t bs, bn;
    if (!list.Header(snmpTagSequence, tag, bs, bn))
      return false;
    if (bs + bn > list.Limit)
      return R.Fail(speMalformed, "varbind runs past its list");
    list.Pos = bs + bn;
    TBerReader vb = R.Inner(bs, bn);
    THestraSnmpVarBind b;
    size_t os, on;
    if (!vb.Element(snmpTagOid, tag, os, on))
      return false;
    if (!BerToOidText(R.Data + os, on, b.Oid))
      return R.Fail(speMalformed, "malformed object identifier");
    size_t vs, vn;
    // Any tag is taken for the value and kept in ValueType; the content is stored uninterpreted
    // for the Snmp...Value functions to read later.
    if (!vb.Element(-1, b.ValueType, vs, vn))
      return false;
    b.Value.assign(R.Data + vs, R.Data + vs + vn);
    // Catches both directions: octets left over after the value, and an OID or value that ran
    // beyond the binding while still inside the buffer.
    if (vb.Pos != vb.Limit)
      return R.Fail(speMalformed, "varbind holds unexpected trailing data");
    // Capacity grows 16, 32, 64 and so on, reaching 4096 at the limit.
    if (Out.size() == Out.capacity())
      Out.reserve(Out.capacity() * 2);
    Out.push_back(std::move(b));
  }
  return true;
}

} // namespace

// ---------------------------------------------------------------------------
// TSnmpWriter

void TSnmpWriter::Reserve(size_t More)
{
  size_t cap = Buffer.size() ? Buffer.size() : 512;
  while (cap - Length < More)
    cap *= 2;
  if (cap != Buffer.size())
    Buffer.resize(cap);
}

void TSnmpWriter::WriteByte(uint8_t B)
{
  Reserve(1);
  Buffer[Length++] = B;
}

void TSnmpWriter::WriteBytes(const uint8_t* P, size_t N)
{
  // P may be null for empty content, as when WritePdu writes a NULL value, and memcpy must not be
  // given a null pointer.
  if (N == 0)
    return;
  Reserve(N);
  std::memcpy(Buffer.data() + Length, P, N);
  Length += N;
}

// Opens a gap of N octets at At by moving the tail up; the ranges overlap, hence memmove. P must
// not point into Buffer, which may be reallocated first and then shifted. Offsets at or after At
// become stale, except AuthOffset, which is corrected here.
void TSnmpWriter::Insert(size_t At, const uint8_t* P, size_t N)
{
  Reserve(N);
  std::memmove(Buffer.data() + At + N, Buffer.data() + At, Length - At);
  std::memcpy(Buffer.data() + At, P, N);
  Length += N;
  if (AuthOffset >= 0 && static_cast<size_t>(AuthOffset) >= At)
    AuthOffset += static_cast<long>(N);
}

size_t TSnmpWriter::Begin(uint8_t Tag)
{
  WriteByte(Tag);
  return Length;
}

// Takes everything from ContentStart to the current end as the content, so it must be called
// innermost first. Inserting at an inner start leaves the outer starts valid, because they lie
// before it.
void TSnmpWriter::End(size_t ContentStart)
{
  const size_t len = Length - ContentStart;
  uint8_t hdr[5];
  size_t n;
  if (len < 128) {
    hdr[0] = static_cast<uint8_t>(len);
    n = 1;
  } else {
    // Picks the fewest length octets that hold len: 300 needs two and gives 82 01 2C, while 127
    // still uses the single-octet form 7F.
    size_t octets = len < 256 ? 1 : len < 65536 ? 2 : len < 16777216 ? 3 : 4;
    hdr[0] = static_cast<uint8_t>(0x80 | octets);
    for (size_t i = 0; i < octets; ++i)
      hdr[1 + i] = static_cast<uint8_t>(len >> (8 * (octets - 1 - i)));
    n = 1 + octets;
  }
  Insert(ContentStart, hdr, n);
}

void TSnmpWriter::Primitive(uint8_t Tag, const uint8_t* P, size_t N)
{
  const size_t s = Begin(Tag);
  WriteBytes(P, N);
  End(s);
}

// Writes the shortest two's complement form. 127 becomes 7F, 128 becomes 00 80 because a lone 80
// would read as -128, and -1 becomes FF. The last octet is never dropped, so 0 is written as 00.
void TSnmpWriter::Integer(int64_t V, uint8_t Tag)
{
  uint8_t b[8];
  for (int i = 0; i < 8; ++i)
    b[i] = static_cast<uint8_t>(static_cast<uint64_t>(V) >> (56 - 8 * i));
  int first = 0;
  // Drop leading octets that only repeat the sign.
  while (first < 7 && ((b[first] == 0x00 && !(b[first + 1] & 0x80)) || (b[first] == 0xFF && (b[first + 1] & 0x80))))
    ++first;
  Primitive(Tag, b + first, static_cast<size_t>(8 - first));
}

// Writes an unsigned value with as few octets as possible while keeping the top bit clear. The
// spare zero in b[0] provides the ninth octet for values from 2^63 up.
void TSnmpWriter::Unsigned(uint64_t V, uint8_t Tag)
{
  uint8_t b[9];
  b[0] = 0;
  for (int i = 0; i < 8; ++i)
    b[1 + i] = static_cast<uint8_t>(V >> (56 - 8 * i));
  int first = 1;
  while (first < 8 && b[first] == 0)
    ++first;
  // Steps back to a zero octet so the value isn't read as negative: 200 is written as 00 C8.
  if (b[first] & 0x80)
    --first;
  Primitive(Tag, b + first, static_cast<size_t>(9 - first));
}

// ---------------------------------------------------------------------------
// THestraSnmpMessage

void THestraSnmpMessage::Clear()
{
  *this = THestraSnmpMessage();
}

void THestraSnmpMessage::AddVarBind(const std::string& Oid, uint8_t ValueType, const TBytes& Value)
{
  if (VarBinds.size() >= SnmpMaxVarBinds) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "SNMP message already holds %zu varbinds", VarBinds.size());
    throw EHestraException(buf);
  }
  VarBinds.push_back(THestraSnmpVarBind{Oid, ValueType, Value});
}

void THestraSnmpMessage::AddVarBind(const std::string& Oid, uint8_t ValueType)
{
  AddVarBind(Oid, ValueType, TBytes());
}

// PduType alone selects the layout: pduTrap gets the SNMPv1 trap header, and the others get the
// three integers, which a GetBulkRequest uses for its own two counts. ReadPdu makes the same
// choice and must stay in step with this order.
void THestraSnmpMessage::WritePdu(TSnmpWriter& W) const
{
  const size_t pdu = W.Begin(static_cast<uint8_t>(0xA0 + PduType));
  if (PduType == pduTrap) {
    WriteOid(W, Enterprise);
    W.Primitive(snmpTagIpAddress, AgentAddress);
    W.Integer(GenericTrap);
    W.Integer(SpecificTrap);
    W.Unsigned(TimeStamp, snmpTagTimeTicks);
  } else {
    W.Integer(RequestId);
    W.Integer(ErrorStatus);
    W.Integer(ErrorIndex);
  }
  const size_t list = W.Begin(snmpTagSequence);
  for (const auto& b : VarBinds) {
    const size_t vb = W.Begin(snmpTagSequence);
    WriteOid(W, b.Oid);
    // A binding marked NULL is written empty even if Value holds octets.
    if (b.ValueType == snmpTagNull)
      W.Primitive(snmpTagNull, nullptr, 0);
    else
      W.Primitive(b.ValueType, b.Value);
    W.End(vb);
  }
  W.End(list);
  W.End(pdu);
}

void THestraSnmpMessage::WriteScopedPdu(TSnmpWriter& W) const
{
  const size_t s = W.Begin(snmpTagSequence);
  W.Primitive(snmpTagOctetString, ContextEngineId);
  W.Primitive(snmpTagOctetString, ContextName);
  WritePdu(W);
  W.End(s);
}

// Not const because it records AuthParamsOffset, which lets the authentication octets be replaced
// in the finished buffer without encoding again. For that, AuthParams must already have its final
// length, since the lengths around it are fixed here.
TBytes THestraSnmpMessage::Encode()
{
  TSnmpWriter w;
  const size_t msg = w.Begin(snmpTagSequence);
  // The wire number for SNMPv3 is 3 while svV3 is 2, so the enum value can't be written directly.
  w.Integer(Version == svV1 ? 0 : Version == svV2c ? 1 : 3);
  if (Version != svV3) {
    w.Primitive(snmpTagOctetString, Community);
    WritePdu(w);
  } else {
    const size_t global = w.Begin(snmpTagSequence);
    w.Integer(MsgId);
    w.Integer(MsgMaxSize);
    uint8_t flags = 0;
    if (MsgFlags.Contains(mfAuth))
      flags |= 0x01;
    if (MsgFlags.Contains(mfPriv))
      flags |= 0x02;
    if (MsgFlags.Contains(mfReportable))
      flags |= 0x04;
    w.Primitive(snmpTagOctetString, &flags, 1);
    w.Integer(MsgSecurityModel);
    w.End(global);
    // The USM parameters are a complete SEQUENCE wrapped inside an OCTET STRING, hence two nested
    // containers.
    const size_t secParams = w.Begin(snmpTagOctetString);
    const size_t usm = w.Begin(snmpTagSequence);
    w.Primitive(snmpTagOctetString, AuthoritativeEngineId);
    w.Integer(EngineBoots);
    w.Integer(EngineTime);
    w.Primitive(snmpTagOctetString, UserName);
    const size_t auth = w.Begin(snmpTagOctetString);
    // At this point the offset is just behind the tag. End(auth) then inserts the length there and
    // moves it to the first content octet; closing usm, secParams and msg moves it on by the size
    // of each length. With auth = 60 and 12 octets of content it first becomes 61.
    w.AuthOffset = static_cast<long>(auth);
    w.WriteBytes(AuthParams.data(), AuthParams.size());
    w.End(auth);
    w.Primitive(snmpTagOctetString, PrivParams);
    w.End(usm);
    w.End(secParams);
    // EncryptedPdu is written as it stands, and PduType, VarBinds and the context fields are left
    // out; they have to be encrypted into EncryptedPdu beforehand.
    if (MsgFlags.Contains(mfPriv))
      w.Primitive(snmpTagOctetString, EncryptedPdu);
    else
      WriteScopedPdu(w);
  }
  w.End(msg);
  AuthParamsOffset = Version == svV3 ? w.AuthOffset : -1;
  // Cuts off the unused tail that Reserve left behind the message.
  w.Buffer.resize(w.Length);
  return std::move(w.Buffer);
}

// Gives the same octets that Encode embeds for a message without mfPriv, to serve as the plaintext
// for encryption.
TBytes THestraSnmpMessage::EncodeScopedPdu() const
{
  TSnmpWriter w;
  WriteScopedPdu(w);
  w.Buffer.resize(w.Length);
  return std::move(w.Buffer);
}

namespace {

// Reads a PDU that must end by Container into M.
bool ReadPdu(TBerReader& R, size_t Container, THestraSnmpMessage& M)
{
  // Checked ahead of Header so that a wrong tag is reported as such even when the rest is cut
  // short. It also keeps tag - 0xA0 within 0 to 8, the values of THestraSnmpPduType. With no octet
  // left, Header reports the truncation.
  if (R.End - R.Pos >= 1 && (R.Data[R.Pos] < 0xA0 || R.Data[R.Pos] > 0xA8))
    return R.Fail(speMalformed, "unknown PDU tag " + SnmpTagName(R.Data[R.Pos]));
  uint8_t tag;
  size_t s, n;
  if (!R.Header(-1, tag, s, n))
    return false;
  if (s + n > Container)
    return R.Fail(speMalformed, "PDU runs past its container");
  R.Pos = s + n;
  M.PduType = static_cast<THestraSnmpPduType>(tag - 0xA0);
  TBerReader p = R.Inner(s, n);
  if (M.PduType == pduTrap) {
    std::string ent;
    size_t es, en;
    uint8_t t;
    if (!p.Element(snmpTagOid, t, es, en))
      return false;
    if (!BerToOidText(p.Data + es, en, ent))
      return p.Fail(speMalformed, "malformed object identifier");
    M.Enterprise = ent;
    if (!p.Bytes(-1, M.AgentAddress) || !p.Int32("generic-trap", M.GenericTrap) ||
        !p.Int32("specific-trap", M.SpecificTrap))
      return false;
    // Takes the time stamp under any tag and folds its octets into 32 bits, so a leading sign
    // octet drops out: 00 FF FF FF FF gives 4294967295.
    size_t ts, tn;
    if (!p.Element(-1, t, ts, tn))
      return false;
    uint32_t stamp = 0;
    for (size_t i = 0; i < tn; ++i)
      stamp = stamp << 8 | p.Data[ts + i];
    M.TimeStamp = stamp;
  } else if (!p.Int32("request-id", M.RequestId) || !p.Int32("error-status", M.ErrorStatus) ||
             !p.Int32("error-index", M.ErrorIndex)) {
    return false;
  }
  return ReadVarBinds(p, p.Limit, M.VarBinds);
}

bool ReadScopedPdu(TBerReader& R, size_t Container, THestraSnmpMessage& M)
{
  uint8_t tag;
  size_t s, n;
  if (!R.Header(snmpTagSequence, tag, s, n))
    return false;
  if (s + n > Container)
    return R.Fail(speMalformed, "scopedPDU runs past the message");
  R.Pos = s + n;
  TBerReader sp = R.Inner(s, n);
  return sp.Bytes(snmpTagOctetString, M.ContextEngineId) && sp.Text(M.ContextName) && ReadPdu(sp, sp.Limit, M);
}

} // namespace

// Resets the whole message first, so Data must not point into its own fields. On failure the
// partly read fields are dropped and only the error remains. A null Data counts as length 0 and
// ends with speTruncated.
THestraSnmpParseError THestraSnmpMessage::Decode(const uint8_t* Data, size_t Length)
{
  Clear();
  TBerState st;
  TBerReader r{Data, 0, Data ? Length : 0, Data ? Length : 0, &st};
  auto run = [&]() -> bool {
    uint8_t tag;
    size_t s, n;
    if (!r.Header(snmpTagSequence, tag, s, n))
      return false;
    TBerReader m = r.Inner(s, n);
    const size_t msgEnd = s + n;
    int32_t version = 0;
    if (!m.Int32("version", version))
      return false;
    if (version != 0 && version != 1 && version != 3) {
      char buf[64];
      std::snprintf(buf, sizeof buf, "SNMP version %d is not supported", version);
      return m.Fail(speUnsupported, buf);
    }
    Version = version == 0 ? svV1 : version == 1 ? svV2c : svV3;
    // Community messages end here; their AuthParamsOffset stays -1.
    if (Version != svV3)
      return m.Text(Community) && ReadPdu(m, msgEnd, *this);
    size_t gs, gn;
    if (!m.Element(snmpTagSequence, tag, gs, gn))
      return false;
    TBerReader g = m.Inner(gs, gn);
    TBytes flags;
    if (!g.Int32("msgID", MsgId) || !g.Int32("msgMaxSize", MsgMaxSize) || !g.Bytes(snmpTagOctetString, flags) ||
        !g.Int32("msgSecurityModel", MsgSecurityModel))
      return false;
    // Only the first octet carries flags; an empty string leaves all of them off.
    if (!flags.empty()) {
      if (flags[0] & 0x01)
        MsgFlags.Include(mfAuth);
      if (flags[0] & 0x02)
        MsgFlags.Include(mfPriv);
      if (flags[0] & 0x04)
        MsgFlags.Include(mfReportable);
    }
    size_t ps, pn;
    if (!m.Element(snmpTagOctetString, tag, ps, pn))
      return false;
    // Tested before the parameters are opened, because their content is laid out by the security
    // model and only the USM form is read below.
    if (MsgSecurityModel != 3) {
      char buf[64];
      std::snprintf(buf, sizeof buf, "security model %d is not USM", MsgSecurityModel);
      return m.Fail(speUnsupported, buf);
    }
    if (pn == 0)
      return m.Fail(speMalformed, "empty msgSecurityParameters");
    // Buffer rather than Inner: the OCTET STRING holds its own BER, and an element in it must not
    // reach into the PDU data that follows.
    TBerReader sec = m.Buffer(ps, pn);
    size_t us, un;
    if (!sec.Element(snmpTagSequence, tag, us, un))
      return false;
    TBerReader u = sec.Inner(us, un);
    if (!u.Bytes(snmpTagOctetString, AuthoritativeEngineId))
      return false;
    if (AuthoritativeEngineId.size() > MaxEngineId)
      return u.Fail(speMalformed, "msgAuthoritativeEngineID longer than 32 octets");
    if (!u.Int32("msgAuthoritativeEngineBoots", EngineBoots) || !u.Int32("msgAuthoritativeEngineTime", EngineTime) ||
        !u.Text(UserName))
      return false;
    size_t as, an;
    if (!u.Element(snmpTagOctetString, tag, as, an))
      return false;
    AuthParams.assign(Data + as, Data + as + an);
    // The readers work with offsets into the same Data, so this already counts from the start of
    // the whole message and needs no adjustment.
    st.AuthOffset = static_cast<long>(as);
    if (!u.Bytes(snmpTagOctetString, PrivParams))
      return false;
    // The scoped PDU stays encrypted here, leaving VarBinds and the context fields empty; once
    // decrypted, it goes to DecodeScopedPdu.
    if (MsgFlags.Contains(mfPriv))
      return m.Bytes(snmpTagOctetString, EncryptedPdu);
    return ReadScopedPdu(m, msgEnd, *this);
  };
  if (!run()) {
    // Clear also resets ErrorKind and ErrorText, so they must be set after it; st lies outside the
    // message and survives.
    Clear();
    ErrorKind = st.Kind;
    ErrorText = st.Text;
    return ErrorKind;
  }
  AuthParamsOffset = st.AuthOffset;
  return speNone;
}

// Completes a message whose header Decode has already read, so it must not call Clear: the user,
// engine and flag fields stay. Octets after the scopedPDU, such as cipher padding, are ignored.
THestraSnmpParseError THestraSnmpMessage::DecodeScopedPdu(const uint8_t* Data, size_t Length)
{
  ContextEngineId.clear();
  ContextName.clear();
  VarBinds.clear();
  TBerState st;
  TBerReader r{Data, 0, Data ? Length : 0, Data ? Length : 0, &st};
  if (!ReadScopedPdu(r, r.Limit, *this)) {
    ContextEngineId.clear();
    ContextName.clear();
    VarBinds.clear();
    ErrorKind = st.Kind;
    ErrorText = st.Text;
    return ErrorKind;
  }
  ErrorKind = speNone;
  ErrorText.clear();
  return speNone;
}

// ---------------------------------------------------------------------------
// Object identifiers

bool OidTextToBer(const std::string& Text, TBytes& Bytes)
{
  Bytes.clear();
  size_t i = 0;
  if (i < Text.size() && Text[i] == '.')
    ++i;
  if (i >= Text.size())
    return false;
  std::vector<uint64_t> parts;
  for (;;) {
    uint64_t v = 0;
    size_t digits = 0;
    while (i < Text.size() && Text[i] >= '0' && Text[i] <= '9') {
      v = v * 10 + static_cast<uint64_t>(Text[i] - '0');
      // Checked after every digit, which keeps v far below the 64-bit range however long the
      // number is.
      if (v > 4294967295ull)
        return false;
      ++i;
      ++digits;
    }
    // Rejects empty parts, as in "1..3", and a trailing dot.
    if (digits == 0)
      return false;
    parts.push_back(v);
    if (parts.size() > MaxOidParts)
      return false;
    if (i == Text.size())
      break;
    if (Text[i] != '.')
      return false;
    ++i;
  }
  // The first two parts share one subidentifier, which can only be split again if the second is
  // below 40 under roots 0 and 1; root 2 has no such bound.
  if (parts.size() < 2 || parts[0] > 2 || (parts[0] < 2 && parts[1] >= 40))
    return false;
  std::vector<uint64_t> subs;
  // For 1.3 this is 1 * 40 + 3 = 43, the single octet 2B.
  subs.push_back(parts[0] * 40 + parts[1]);
  subs.insert(subs.end(), parts.begin() + 2, parts.end());
  for (uint64_t v : subs) {
    uint8_t tmp[10];
    int n = 0;
    // Collects groups of seven bits, lowest first, and writes them out in reverse with the top bit
    // set on all but the last: 311 becomes 82 37. Testing at the end of the loop gives 0 its one
    // octet.
    do {
      tmp[n++] = static_cast<uint8_t>(v & 0x7F);
      v >>= 7;
    } while (v);
    for (int k = n - 1; k >= 0; --k)
      Bytes.push_back(static_cast<uint8_t>(tmp[k] | (k ? 0x80 : 0)));
  }
  return true;
}

// Reverses OidTextToBer, without a leading dot. The text is built in a local string, so Text stays
// empty when the octets are malformed or there are none.
bool BerToOidText(const uint8_t* Data, size_t Length, std::string& Text)
{
  Text.clear();
  if (!Data || Length == 0)
    return false;
  std::string out;
  size_t count = 0;
  for (size_t i = 0; i < Length;) {
    // A subidentifier starting with 80 carries seven useless zero bits and isn't in its shortest
    // form.
    if (Data[i] == 0x80)
      return false;
    uint64_t v = 0;
    size_t octets = 0;
    for (;;) {
      // Running out of octets here means the last one still announced a continuation. Five octets
      // hold 35 bits, so the 32-bit range is checked separately below.
      if (i >= Length || octets == 5)
        return false;
      const uint8_t b = Data[i++];
      ++octets;
      v = v << 7 | (b & 0x7F);
      if (!(b & 0x80))
        break;
    }
    if (v >= 4294967296ull)
      return false;
    if (++count > MaxOidParts)
      return false;
    // Splits the first subidentifier back into two parts: 43 gives 1.3, and 1079 gives 2.999,
    // since from 80 up the root is 2.
    if (count == 1) {
      if (v < 40)
        out = "0." + Decimal(v);
      else if (v < 80)
        out = "1." + Decimal(v - 40);
      else
        out = "2." + Decimal(v - 80);
    } else {
      out += '.';
      out += Decimal(v);
    }
  }
  Text = std::move(out);
  return true;
}

// ---------------------------------------------------------------------------
// Values and names

namespace {

bool IsNumericType(uint8_t T)
{
  switch (T) {
  case snmpTagBoolean:
  case snmpTagInteger:
  case snmpTagEnumerated:
  case snmpTagCounter32:
  case snmpTagGauge32:
  case snmpTagTimeTicks:
  case snmpTagCounter64:
    return true;
  default:
    return false;
  }
}

// Requires a numeric tag and content that fits 64 bits: one to eight octets, or nine when the
// first is 00. It also guarantees that Value[0] exists for SnmpSignedValue.
bool NumericShape(const THestraSnmpVarBind& B)
{
  const size_t n = B.Value.size();
  return IsNumericType(B.ValueType) && n >= 1 && n <= 9 && (n < 9 || B.Value[0] == 0);
}

} // namespace

int64_t SnmpSignedValue(const THestraSnmpVarBind& VarBind, int64_t Default)
{
  if (!NumericShape(VarBind))
    return Default;
  // Extends the sign from the first octet, so a one-octet FF gives -1, where SnmpUnsignedValue
  // gives 255.
  uint64_t u = (VarBind.Value[0] & 0x80) ? ~0ull : 0ull;
  for (uint8_t b : VarBind.Value)
    u = u << 8 | b;
  return static_cast<int64_t>(u);
}

uint64_t SnmpUnsignedValue(const THestraSnmpVarBind& VarBind, uint64_t Default)
{
  if (!NumericShape(VarBind))
    return Default;
  // No sign extension; in the nine-octet form the leading 00 is shifted out and the other eight
  // remain.
  uint64_t u = 0;
  for (uint8_t b : VarBind.Value)
    u = u << 8 | b;
  return u;
}

std::string SnmpValueToText(const THestraSnmpVarBind& VarBind)
{
  const TBytes& v = VarBind.Value;
  switch (VarBind.ValueType) {
  case snmpTagBoolean:
    // A value without a usable numeric shape falls back to 0, shown as "false" here and as "0" for
    // the other numeric types.
    return SnmpSignedValue(VarBind, 0) != 0 ? "true" : "false";
  case snmpTagInteger:
  case snmpTagEnumerated: {
    char buf[24];
    std::snprintf(buf, sizeof buf, "%lld", static_cast<long long>(SnmpSignedValue(VarBind, 0)));
    return buf;
  }
  case snmpTagCounter32:
  case snmpTagGauge32:
  case snmpTagTimeTicks:
  case snmpTagCounter64:
    return Decimal(SnmpUnsignedValue(VarBind, 0));
  case snmpTagNull:
    return {};
  case snmpTagOid: {
    std::string t;
    return BerToOidText(v, t) ? t : std::string();
  }
  case snmpTagIpAddress: {
    if (v.size() != 4)
      return {};
    char buf[16];
    std::snprintf(buf, sizeof buf, "%u.%u.%u.%u", v[0], v[1], v[2], v[3]);
    return buf;
  }
  case snmpTagNoSuchObject:
    return "noSuchObject";
  case snmpTagNoSuchInstance:
    return "noSuchInstance";
  case snmpTagEndOfMibView:
    return "endOfMibView";
  default:
    break;
  }
  // Octet strings, Opaque and unlisted tags end up here. One octet outside printable ASCII, tab,
  // LF and CR turns the whole value into hex: 41 00 gives "4100", while 41 42 gives "AB". Empty
  // content counts as printable and gives an empty text.
  bool printable = true;
  for (uint8_t b : v)
    if (!((b >= 0x20 && b <= 0x7E) || b == 0x09 || b == 0x0A || b == 0x0D)) {
      printable = false;
      break;
    }
  if (printable)
    return std::string(v.begin(), v.end());
  static const char hex[] = "0123456789abcdef";
  std::string out;
  out.reserve(v.size() * 2);
  for (uint8_t b : v) {
    out += hex[b >> 4];
    out += hex[b & 0x0F];
  }
  return out;
}

std::string SnmpErrorStatusName(int Status)
{
  if (Status >= 0 && Status < static_cast<int>(sizeof ErrorStatusNames / sizeof ErrorStatusNames[0]))
    return ErrorStatusNames[Status];
  char buf[32];
  std::snprintf(buf, sizeof buf, "error(%d)", Status);
  return buf;
}

std::string SnmpTagName(uint8_t Tag)
{
  switch (Tag) {
  case snmpTagBoolean:
    return "BOOLEAN";
  case snmpTagInteger:
    return "INTEGER";
  case snmpTagOctetString:
    return "OCTET STRING";
  case snmpTagNull:
    return "NULL";
  case snmpTagOid:
    return "OBJECT IDENTIFIER";
  case snmpTagEnumerated:
    return "ENUMERATED";
  case snmpTagSequence:
    return "SEQUENCE";
  case snmpTagSet:
    return "SET";
  case snmpTagIpAddress:
    return "IpAddress";
  case snmpTagCounter32:
    return "Counter32";
  case snmpTagGauge32:
    return "Gauge32";
  case snmpTagTimeTicks:
    return "TimeTicks";
  case snmpTagOpaque:
    return "Opaque";
  case snmpTagCounter64:
    return "Counter64";
  case snmpTagNoSuchObject:
    return "noSuchObject";
  case snmpTagNoSuchInstance:
    return "noSuchInstance";
  case snmpTagEndOfMibView:
    return "endOfMibView";
  // Tags without a name, PDU tags among them, are shown in hex, such as [A2].
  default: {
    char buf[8];
    std::snprintf(buf, sizeof buf, "[%02X]", Tag);
    return buf;
  }
  }
}
