/*
 * Checks a DNS message codec in both directions. Byte vectors put together by small helpers go
 * through Decode and are compared with expected fields or error texts, while messages filled in by
 * field go through Encode and are then decoded again or measured. A text dump of a decoded message
 * is the common form in which results are compared with those of dns_oracle.py, a Python script
 * run as a child process. The remaining tests cover the helpers for names, escapes and IPv4 or
 * IPv6 address texts.
 */
#include "Hestra/dns/Hestra.Dns.Protocol.h"
#include "Hestra/sys/Hestra.Sys.Types.h"

#include "support/ProtoTestSupport.h"
#include "support/TestSupport.h"

#include <random>
#include <sstream>

namespace {

using prototest::Hex;
using prototest::ToHex;

// Puts one length octet before the text, so "a" becomes 01 61. No root octet is added: callers
// append the closing 0 themselves. The length is cast without a check, and a value of 0xC0 or more
// would read as a compression pointer, so keep names built this way to labels of at most 63 bytes.
TBytes Label(const std::string& s)
{
  TBytes out(1 + s.size());
  out[0] = static_cast<uint8_t>(s.size());
  std::copy(s.begin(), s.end(), out.begin() + 1);
  return out;
}

// A 12-byte header with the given counts.
TBytes Header(uint16_t qd, uint16_t an = 0, uint16_t ns = 0, uint16_t ar = 0, uint16_t flags = 0x8180)
{
  // The ID is fixed at 0x1234, which a later test expects back. Each count is written as a zero
  // octet and its low octet, so these headers can express counts up to 255. The default flags word
  // 0x8180 sets QR, RD and RA.
  return TBytes{0x12,
                0x34,
                static_cast<uint8_t>(flags >> 8),
                static_cast<uint8_t>(flags),
                0,
                static_cast<uint8_t>(qd),
                0,
                static_cast<uint8_t>(an),
                0,
                static_cast<uint8_t>(ns),
                0,
                static_cast<uint8_t>(ar)};
}

// Taking a list of TBytes lets callers mix helper results with bare brace lists of octets, which
// turn into vectors on the way in.
TBytes Cat(std::initializer_list<TBytes> parts)
{
  TBytes out;
  for (const auto& p : parts)
    out.insert(out.end(), p.begin(), p.end());
  return out;
}

// The canonical text shared with dns_oracle.py.
std::string Canonical(const THestraDnsMessage& m)
{
  std::ostringstream o;
  // Indexed by the enum value itself, so the order must follow THestraDnsFlag from dfQR at 0 to
  // dfCD at 6. The dump lists flags in that order, joined by commas, and an empty set leaves two
  // spaces in a row.
  static const char* names[] = {"QR", "AA", "TC", "RD", "RA", "AD", "CD"};
  std::string flags;
  for (int f = dfQR; f <= dfCD; ++f)
    if (m.Flags.Contains(static_cast<THestraDnsFlag>(f)))
      flags += (flags.empty() ? "" : ",") + std::string(names[f]);
  o << "H " << m.Id << " " << flags << " " << int(m.Opcode) << " " << int(m.Rcode) << "\n";
  // The decoder splits the top bit of the class into UnicastResponse; it is put back here so that
  // the dump shows the 16-bit value from the wire. CacheFlush gets the same treatment in the
  // records below.
  for (const auto& q : m.Questions)
    o << "Q " << q.Name << " " << q.QType << " " << (q.QClass | (q.UnicastResponse ? 0x8000 : 0)) << "\n";
  // Types with a known layout are printed from their parsed fields, not from Data, so a comparison
  // of dumps also tests the RDATA parsing. Types without a case fall through to plain hex of the
  // RDATA.
  auto rdata = [](const THestraDnsRecord& r) -> std::string {
    switch (r.RType) {
    case dnsTypeA:
    case dnsTypeAAAA:
      return r.Address;
    case dnsTypeNS:
    case dnsTypeCNAME:
    case dnsTypePTR:
      return r.Target;
    case dnsTypeMX:
      return std::to_string(r.Priority) + " " + r.Target;
    case dnsTypeSRV:
      return std::to_string(r.Priority) + " " + std::to_string(r.Weight) + " " + std::to_string(r.Port) + " " +
             r.Target;
    case dnsTypeSOA:
      return r.Soa.MName + " " + r.Soa.RName + " " + std::to_string(r.Soa.Serial) + " " +
             std::to_string(r.Soa.Refresh) + " " + std::to_string(r.Soa.Retry) + " " + std::to_string(r.Soa.Expire) +
             " " + std::to_string(r.Soa.Minimum);
    case dnsTypeTXT:
    case dnsTypeHINFO: {
      std::string s;
      for (size_t i = 0; i < r.Texts.size(); ++i)
        s += (i ? "|" : "") + r.Texts[i];
      return s;
    }
    // Each option becomes code:hex, joined by commas. An OPT record without options gives an empty
    // string, which leaves its line ending in a space.
    case dnsTypeOPT: {
      std::string s;
      for (size_t i = 0; i < r.Options.size(); ++i)
        s += (i ? "," : "") + std::to_string(r.Options[i].Code) + ":" + ToHex(r.Options[i].Data);
      return s;
    }
    default:
      return ToHex(r.Data);
    }
  };
  // Pointers keep the sections from being copied, and the array fixes the order AN, NS, AR that
  // the oracle's text must share.
  const std::pair<const char*, const THestraDnsRecordArray*> secs[] = {
      {"AN", &m.Answers}, {"NS", &m.Authority}, {"AR", &m.Additional}};
  for (const auto& [tag, sec] : secs)
    for (const auto& r : *sec)
      o << tag << " " << r.Name << " " << r.RType << " " << (r.RClass | (r.CacheFlush ? 0x8000 : 0)) << " " << r.Ttl
        << " " << rdata(r) << "\n";
  return o.str();
}

} // namespace

// One bad message with both the error kind and the exact text expected for it; what is printed
// when a check fails.
struct DecodeCase {
  const char* what;
  TBytes wire;
  THestraDnsParseError kind;
  std::string text;
};

TEST(DnsCodec, RefusesBadMessagesWithTheFirstProblem)
{
  // Seven octets: the name "a" (01 61 00), type 12 and class 1. Placed right after the 12-byte
  // header it spans offsets 12 to 18, so the pair C0 0C in a later record points at its name.
  const TBytes q = Cat({Label("a"), {0, 0, 12, 0, 1}});
  // Offsets count from the start of the message, so the first name sits at 12. In the case with 3
  // questions, each needs at least 5 octets (root name, type, class), 15 in all, while only 8
  // follow the header. Where two pointers aim at each other, the question takes offsets 12 to 17,
  // which puts the answer's owner at 18.
  const DecodeCase cases[] = {
      {"11 bytes", TBytes(11, 0), dpeTruncated, "shorter than a DNS header"},
      {"3 questions in 20 bytes", Cat({Header(3), TBytes(8, 0)}), dpeTruncated,
       "section claims 3 entries the message cannot hold"},
      {"pointer to itself", Cat({Header(1), {0xC0, 12, 0, 12, 0, 1}}), dpeBadPointer,
       "compression pointer at 12 aims forward to 12"},
      {"pointer forward", Cat({Header(1), {0xC0, 40, 0, 12, 0, 1}, TBytes(40, 0)}), dpeBadPointer,
       "compression pointer at 12 aims forward to 40"},
      // The answer's owner points at the question name, which points back
      // at the answer: the second jump is refused as forward.
      {"two pointers aiming at each other",
       Cat({Header(1, 1), {0xC0, 18, 0, 12, 0, 1}, {0xC0, 12, 0, 1, 0, 1, 0, 0, 0, 0, 0, 0}}), dpeBadPointer,
       "compression pointer at 12 aims forward to 18"},
      {"reserved label type", Cat({Header(1), {0x40, 0, 0, 12, 0, 1}}), dpeMalformed, "reserved label type $40"},
      {"label past the end", Cat({Header(1), {0x07, 'a', 'b', 0, 0, 0}}), dpeTruncated,
       "label runs past the end of the message"},
      {"label past the end of the message", Cat({Header(1), {0x01, 'a', 0x01, 'b', 0x01}}), dpeTruncated,
       "label runs past the end of the message"},
      {"name past the end", Cat({Header(1), {0x01, 'a', 0x01, 'b', 0x01, 'c'}}), dpeTruncated,
       "name runs past the end of the message"},
      {"pointer cut in half", Cat({Header(1), {0x01, 'a', 0x01, 'b', 0xC0}}), dpeTruncated,
       "compression pointer is cut in half"},
      {"question ends mid-field", Cat({Header(1), Label("abc"), {0, 0, 12, 0}}), dpeTruncated,
       "message ends mid-field"},
      {"A record of 5 bytes", Cat({Header(1, 1), q, {0xC0, 12, 0, 1, 0, 1, 0, 0, 0, 0, 0, 5, 1, 2, 3, 4, 5}}),
       dpeMalformed, "A record RDATA is not 4 bytes"},
      {"AAAA record of 4 bytes", Cat({Header(0, 1), {0, 0, 28, 0, 1, 0, 0, 0, 0, 0, 4, 1, 2, 3, 4}}), dpeMalformed,
       "AAAA record RDATA is not 16 bytes"},
      {"RDATA past the end", Cat({Header(0, 1), {0, 0, 1, 0, 1, 0, 0, 0, 0, 0, 4, 1, 2}}), dpeTruncated,
       "message ends mid-field"},
      // RDLENGTH 2 holds the preference; the exchange name is read from the
      // bytes after the RDATA.
      {"MX overruns RDLENGTH", Cat({Header(0, 1), {0, 0, 15, 0, 1, 0, 0, 0, 0, 0, 2, 0, 10}, Label("mail"), {0}}),
       dpeMalformed, "MX RDATA overruns its RDLENGTH"},
      {"TXT string overruns", Cat({Header(0, 1), {0, 0, 16, 0, 1, 0, 0, 0, 0, 0, 3, 5, 'a', 'b'}}), dpeMalformed,
       "TXT character-string overruns its RDATA"},
      {"EDNS option header overruns", Cat({Header(0, 0, 0, 1), {0, 0, 41, 16, 0, 0, 0, 0, 0, 0, 3, 0, 1, 0}}),
       dpeMalformed, "EDNS option header overruns its RDATA"},
      {"EDNS option data overruns", Cat({Header(0, 0, 0, 1), {0, 0, 41, 16, 0, 0, 0, 0, 0, 0, 5, 0, 1, 0, 4, 9}}),
       dpeMalformed, "EDNS option data overruns its RDATA"},
  };
  for (const auto& c : cases) {
    THestraDnsMessage m;
    // A value other than 0 is planted so that the check for Id 0 below proves that a failed Decode
    // resets the message instead of leaving old data in it.
    m.Id = 99;
    EXPECT_EQ(m.Decode(c.wire), c.kind) << c.what;
    EXPECT_EQ(m.ErrorKind, c.kind) << c.what;
    EXPECT_EQ(m.ErrorText, c.text) << c.what;
    EXPECT_EQ(m.Id, 0) << c.what;
    // Several cases hold a valid question before the broken record, such as the A record of 5
    // bytes, so this also shows that entries read before the error are dropped.
    EXPECT_TRUE(m.Questions.empty() && m.Answers.empty() && m.Additional.empty()) << c.what;
  }
}

TEST(DnsCodec, TooManyPointersAndTooManyStrings)
{
  // The first answer (owner: root, an unknown type) carries in its RDATA a
  // root name at offset 23 and a chain of pointers, each aiming at the one
  // before; the second answer's owner is a pointer to the last of them.
  auto chain = [](int bodyPointers) {
    // The header takes 12 octets and the first answer's fixed part 11 (owner 1, type 2, class 2,
    // TTL 4, RDLENGTH 2), so this root octet lands at offset 23. Pointer number i then sits at 24
    // + 2 * i.
    TBytes body{0};
    for (int i = 0; i < bodyPointers; ++i) {
      const size_t target = i == 0 ? 23 : 24 + 2 * static_cast<size_t>(i - 1);
      body.push_back(static_cast<uint8_t>(0xC0 | (target >> 8)));
      body.push_back(static_cast<uint8_t>(target));
    }
    // Offset of the last pointer in the body, for example 24 + 2 * 62 = 148 for 63 of them. The
    // argument must be at least 1, since 0 would wrap the unsigned subtraction.
    const size_t last = 24 + 2 * static_cast<size_t>(bodyPointers - 1);
    return Cat({Header(0, 2),
                {0, 0, 99, 0, 1, 0, 0, 0, 0, static_cast<uint8_t>(body.size() >> 8), static_cast<uint8_t>(body.size())},
                body,
                {static_cast<uint8_t>(0xC0 | (last >> 8)), static_cast<uint8_t>(last), 0, 1, 0, 1, 0, 0, 0, 0, 0, 4, 1,
                 2, 3, 4}});
  };
  THestraDnsMessage m;
  EXPECT_EQ(m.Decode(chain(64)), dpeBadPointer); // 65 pointers in one name
  EXPECT_EQ(m.ErrorText, "too many compression pointers");
  // The owner field adds one pointer to those in the body, so 63 makes a name with 64 jumps, the
  // largest number accepted, and the call with 64 above makes 65.
  ASSERT_EQ(m.Decode(chain(63)), dpeNone) << m.ErrorText;
  // The chain ends at the root octet, hence the empty name. The address is right only if reading
  // goes on after the two octets of the owner's pointer and not at the place where the chain led.
  EXPECT_EQ(m.Answers[1].Name, "");
  EXPECT_EQ(m.Answers[1].Address, "1.2.3.4");

  // RDLENGTH 0x0202 is 514, room for 257 strings of two octets each: a length of 1 and an 'x'. The
  // RDATA starts at offset 23, where the loop begins to fill it.
  TBytes txt = Cat({Header(0, 1), {0, 0, 16, 0, 1, 0, 0, 0, 0, 0x02, 0x02}});
  txt.insert(txt.end(), 257 * 2, 0);
  for (size_t i = 23; i < txt.size(); i += 2) {
    txt[i] = 1;
    txt[i + 1] = 'x';
  }
  EXPECT_EQ(m.Decode(txt), dpeLimit);
  EXPECT_EQ(m.ErrorText, "too many TXT character-strings");
  // Dropping one string leaves 256, which is accepted. Offsets 21 and 22 hold RDLENGTH and must
  // shrink along with the data, here to 0x0200 = 512, or the record would run past the end of the
  // message and fail for another reason.
  txt.resize(txt.size() - 2);
  txt[21] = 0x02, txt[22] = 0x00;
  ASSERT_EQ(m.Decode(txt), dpeNone) << m.ErrorText;
  EXPECT_EQ(m.Answers[0].Texts.size(), 256u);

  // RDLENGTH 0x0104 is 260, which is 65 options of four zero octets: code 0 with length 0. Each is
  // well formed, so the refusal comes from their number.
  TBytes opt = Cat({Header(0, 0, 0, 1), {0, 0, 41, 16, 0, 0, 0, 0, 0, 0x01, 0x04}});
  opt.insert(opt.end(), 65 * 4, 0);
  EXPECT_EQ(m.Decode(opt), dpeLimit);
  EXPECT_EQ(m.ErrorText, "too many EDNS options");
}

TEST(DnsCodec, NameLengthLimitOnTheWire)
{
  // Writes one question whose labels have the given lengths, then the root octet, type 12 and
  // class 1. Lengths must stay at 63 or below to be read as plain labels.
  auto msg = [](std::initializer_list<size_t> lens) {
    TBytes w = Header(1);
    for (size_t l : lens) {
      w.push_back(static_cast<uint8_t>(l));
      w.insert(w.end(), l, 'x');
    }
    w.insert(w.end(), {0, 0, 12, 0, 1});
    return w;
  };
  THestraDnsMessage m;
  // On the wire each label costs one octet more than its text, and the root costs one. Four labels
  // of 63 give 4 * 64 + 1 = 257, while 63, 63, 63, 61 give 3 * 64 + 62 + 1 = 255, exactly the
  // limit.
  EXPECT_EQ(m.Decode(msg({63, 63, 63, 63})), dpeLimit);
  EXPECT_EQ(m.ErrorText, "name exceeds 255 bytes");
  ASSERT_EQ(m.Decode(msg({63, 63, 63, 61})), dpeNone) << m.ErrorText;
  // The text form has three dots between the labels and no length octets, so the 255 octets on the
  // wire read as 253 characters.
  EXPECT_EQ(m.Questions[0].Name.size(), 63u * 3 + 61 + 3);
  // The encoder holds the same line.
  THestraDnsMessage e;
  e.AddQuestion(m.Questions[0].Name, 12, 1);
  EXPECT_EQ(e.Encode().size(), 12u + 255 + 4);
  // The last label grows from 61 to 62, still a legal label, so the refusal can come only from the
  // total of 256 octets.
  e.Questions[0].Name += "x";
  try {
    e.Encode();
    FAIL() << "a 256-byte name was written";
  } catch (const EHestraException& ex) {
    EXPECT_EQ(std::string(ex.what()), "DNS name \"" + e.Questions[0].Name + "\" exceeds 255 bytes");
  }
}

TEST(DnsCodec, DecodesRecordsAndSkipsUnusedRdata)
{
  THestraDnsMessage m;
  // A header of zeros with no entries is the smallest message that decodes; it is not an error.
  EXPECT_EQ(m.Decode(TBytes(12, 0)), dpeNone);
  EXPECT_EQ(m.Id, 0);
  EXPECT_TRUE(m.Flags.Empty());

  // A PTR answer whose RDATA holds three bytes after the target name, then
  // an A record that must still be read from the right place.
  const TBytes q =
      Cat({Label("1"), Label("0"), Label("0"), Label("127"), Label("in-addr"), Label("arpa"), {0, 0, 12, 0, 1}});
  // The three names take 8 + 7 + 9 octets and the root one more. With the three extra octets
  // RDLENGTH becomes 28, so the name ends before the RDATA does.
  const TBytes ptrData = Cat({Label("printer"), Label("office"), Label("internal"), {0, 0xAA, 0xBB, 0xCC}});
  // Flags 0x8580 are QR, AA, RD and RA. The PTR record's class octets 80 01 combine the
  // cache-flush bit with class 1, and its TTL 0x0E10 is 3600.
  TBytes wire = Cat({Header(1, 2, 0, 0, 0x8580),
                     q,
                     {0xC0, 12, 0, 12, 0x80, 1, 0, 0, 0x0E, 0x10, 0, static_cast<uint8_t>(ptrData.size())},
                     ptrData,
                     {0xC0, 12, 0, 1, 0, 1, 0, 0, 0, 5, 0, 4, 10, 0, 0, 7}});
  ASSERT_EQ(m.Decode(wire), dpeNone) << m.ErrorText;
  EXPECT_EQ(m.Id, 0x1234);
  EXPECT_TRUE(m.Flags.Contains(dfQR) && m.Flags.Contains(dfAA) && m.Flags.Contains(dfRD) && m.Flags.Contains(dfRA));
  ASSERT_EQ(m.Answers.size(), 2u);
  EXPECT_EQ(m.Questions[0].Name, "1.0.0.127.in-addr.arpa");
  EXPECT_EQ(m.Answers[0].Name, "1.0.0.127.in-addr.arpa");
  EXPECT_EQ(m.Answers[0].Target, "printer.office.internal");
  EXPECT_TRUE(m.Answers[0].CacheFlush);
  EXPECT_EQ(m.Answers[0].RClass, 1);
  EXPECT_EQ(m.Answers[0].Ttl, 3600u);
  // Data keeps the whole RDATA, with the three octets after the name that Target does not show.
  EXPECT_EQ(m.Answers[0].Data, ptrData);
  // Correct only if the decoder moves on by RDLENGTH. Going on from the end of the target name
  // would start this record at AA BB CC.
  EXPECT_EQ(m.Answers[1].Address, "10.0.0.7");
  // The last argument is the index to start from. A negative one acts as 0, and -1 comes back when
  // no record of the type is found from there on: the PTR is at 0, so a search from 1 misses it.
  EXPECT_EQ(FindDnsRecord(m.Answers, dnsTypePTR, -5), 0);
  EXPECT_EQ(FindDnsRecord(m.Answers, dnsTypeA, 0), 1);
  EXPECT_EQ(FindDnsRecord(m.Answers, dnsTypePTR, 1), -1);
}

TEST(DnsCodec, LabelsEscapesAndEncodingRules)
{
  THestraDnsMessage m;
  // A dot or backslash inside a label gets a backslash in the text, and a space becomes its
  // three-digit decimal code \032. Without this, the label "a.b" could not be told from the two
  // labels "a" and "b".
  ASSERT_EQ(m.Decode(Cat({Header(1), Label("a.b"), Label("c d"), Label("x\\y"), {0, 0, 12, 0, 1}})), dpeNone);
  EXPECT_EQ(m.Questions[0].Name, "a\\.b.c\\032d.x\\\\y");
  // The length 4 is passed because the text starts with a zero octet, which would otherwise end it
  // at once.
  EXPECT_EQ(DnsLabelToText(std::string("\x00\x7f\x80\xff", 4)), "\\000\\127\\128\\255");
  EXPECT_EQ(DnsLabelToText("plain-label_1"), "plain-label_1");

  // In "\065\256x" the first escape is the character 65, 'A'. 256 does not fit an octet, so only
  // the backslash goes and the digits stay, giving "A256x". A backslash at the very end is kept.
  // Empty labels are reported, not refused, apart from the one after a final dot.
  const std::pair<std::string, std::vector<std::string>> splits[] = {
      {"a\\.b.c", {"a.b", "c"}},
      {"a.b.", {"a", "b"}},
      {".", {}},
      {"", {}},
      {"a..b", {"a", "", "b"}},
      {".a", {"", "a"}},
      {"\\065\\256x", {"A256x"}},
      {"\\1a", {"1a"}},
      {"end\\", {"end\\"}},
  };
  for (const auto& [name, labels] : splits)
    EXPECT_EQ(SplitDnsName(name), labels) << name;

  auto encodeName = [](const std::string& n) {
    THestraDnsMessage e;
    e.AddQuestion(n, 1, 1);
    return e.Encode();
  };
  EXPECT_EQ(encodeName("a.b."), encodeName("a.b"));
  EXPECT_EQ(encodeName("."), encodeName(""));
  EXPECT_EQ(encodeName(".").size(), 12u + 1 + 4);
  // The splitter lets empty labels through, so the encoder must refuse them: a zero length octet
  // in mid-name would end the name there. The 64-character label is one over the limit of 63.
  for (const std::string& bad : std::vector<std::string>{"a..b", std::string(64, 'x') + ".com", ".a"}) {
    try {
      encodeName(bad);
      ADD_FAILURE() << bad;
    } catch (const EHestraException& ex) {
      EXPECT_EQ(std::string(ex.what()), "DNS name \"" + bad + "\" has an empty or over-long label");
    }
  }
  EXPECT_TRUE(DnsNameEquals("Host.Local", "hOST.lOCAL"));
  // C4 and E4 differ by 0x20 just as 'A' and 'a' do, but only ASCII letters are compared without
  // case. A final dot also counts here, although the encoder ignores it.
  EXPECT_FALSE(DnsNameEquals("host\xC4", "host\xE4"));
  EXPECT_FALSE(DnsNameEquals("host", "host."));
  EXPECT_EQ(DnsTypeName(12), "PTR");
  EXPECT_EQ(DnsTypeName(99), "TYPE99");
}

TEST(DnsCodec, FlagBitsClassBitsAndEdnsSurviveARoundTrip)
{
  THestraDnsMessage m;
  m.Id = 0xBEEF;
  m.Flags = {dfQR, dfTC, dfAD, dfCD};
  m.Opcode = 5;
  m.Rcode = 3;
  m.AddQuestion("host.local", 12, 1, true);
  THestraDnsRecord a;
  a.Name = "host.local";
  a.RType = dnsTypeA;
  a.RClass = 1;
  a.CacheFlush = true;
  a.Ttl = 120;
  a.Data = {192, 0, 2, 1};
  m.Answers.push_back(a);
  m.SetEdns(4096, true);
  // The repeated call must replace the OPT record, not add a second one, as the size check below
  // shows.
  m.SetEdns(4096, true);
  ASSERT_EQ(m.Additional.size(), 1u);
  const TBytes wire = m.Encode();
  // The header: flags word 0x8000|0x0200|0x0020|0x0010|5<<11|3.
  EXPECT_EQ(ToHex(TBytes(wire.begin(), wire.begin() + 4)), "beefaa33");
  THestraDnsMessage back;
  ASSERT_EQ(back.Decode(wire), dpeNone) << back.ErrorText;
  EXPECT_EQ(back.Flags, m.Flags);
  EXPECT_EQ(back.Opcode, 5);
  EXPECT_EQ(back.Rcode, 3);
  EXPECT_TRUE(back.Questions[0].UnicastResponse);
  EXPECT_TRUE(back.Answers[0].CacheFlush);
  EXPECT_EQ(back.Answers[0].Address, "192.0.2.1");
  ASSERT_EQ(back.Additional.size(), 1u);
  // An OPT record uses the class field for the payload size and the TTL field for flags, so 4096
  // appears as RClass and the DO bit as 0x8000 in Ttl. That is why the top class bit is not split
  // off for this type.
  EXPECT_EQ(back.Additional[0].RClass, 4096);
  EXPECT_EQ(back.Additional[0].Ttl, 0x8000u);
  EXPECT_FALSE(back.Additional[0].CacheFlush);
  // An OPT payload size with the top bit set is kept whole.
  m.SetEdns(0x9000, false);
  ASSERT_EQ(back.Decode(m.Encode()), dpeNone);
  EXPECT_EQ(back.Additional[0].RClass, 0x9000);
  EXPECT_TRUE(back.SameQuestions(m));
  // Matching questions ignores letter case and the unicast-response bit, but not the type, as the
  // change to QType 1 shows.
  back.Questions[0].Name = "HOST.LOCAL";
  back.Questions[0].UnicastResponse = false;
  EXPECT_TRUE(back.SameQuestions(m));
  back.Questions[0].QType = 1;
  EXPECT_FALSE(back.SameQuestions(m));
  m.RemoveEdns();
  EXPECT_TRUE(m.Additional.empty());
  // One question is present, so index 1 is the first one out of range.
  EXPECT_THROW(m.SetUnicastResponse(1, true), std::out_of_range);
  try {
    m.SetUnicastResponse(-1, true);
  } catch (const std::out_of_range& e) {
    EXPECT_STREQ(e.what(), "question index -1 out of range (1 present)");
  }
  // The encoder takes RDATA from Data, and 65536 octets are one more than the 16-bit RDLENGTH can
  // state.
  THestraDnsRecord big;
  big.RType = dnsTypeTXT;
  big.Data.resize(65536);
  m.Answers.push_back(big);
  try {
    m.Encode();
    FAIL();
  } catch (const EHestraException& e) {
    EXPECT_STREQ(e.what(), "TXT RDATA is 65536 bytes; RDLENGTH holds at most 65535");
  }
  // The oversized record has to go first, so that it cannot be the cause of the next exception.
  m.Answers.clear();
  m.Questions.resize(65536);
  try {
    m.Encode();
    FAIL();
  } catch (const EHestraException& e) {
    EXPECT_STREQ(e.what(), "65536 questions; the header count holds at most 65535");
  }
}

TEST(DnsCodec, AddressTextsAndReverseNames)
{
  // IPv4 reverses the four numbers, IPv6 all 32 hex digits with the zeros written out. Texts that
  // are no full address, or that carry a zone such as %2, give an empty string.
  const std::pair<const char*, const char*> rev[] = {
      {"192.0.2.1", "1.2.0.192.in-addr.arpa"},
      {"2001:db8::1", "1.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.8.b.d.0.1.0.0.2.ip6.arpa"},
      {"host", ""},
      {"1.2.3", ""},
      {"fe80::1%2", ""},
  };
  for (const auto& [a, r] : rev)
    EXPECT_EQ(DnsReverseName(a), r) << a;

  const std::pair<const char*, const char*> v6[] = {
      {"2001:0db8:0000:0000:0000:0000:0000:0001", "2001:db8::1"},
      {"0:0:0:0:0:0:0:1", "::1"},
      {"::", "::"},
      {"1:0:0:1:0:0:0:0", "1:0:0:1::"},
      {"::ffff:192.0.2.1", "::ffff:192.0.2.1"},
      {"1:2:3:0:5:6:7:8", "1:2:3:0:5:6:7:8"},
      {"1:0:0:2:0:0:3:4", "1::2:0:0:3:4"},
      {"FE80::ABCD", "fe80::abcd"},
      {"::1.2.3.4", "::102:304"},
  };
  for (const auto& [in, out] : v6) {
    uint8_t b[16];
    ASSERT_TRUE(ParseIPv6Text(in, b)) << in;
    EXPECT_EQ(IPv6BytesToText(b), out) << in;
  }
  // Among the refused forms are a second "::", a lone colon at either end, a group of five digits,
  // a dotted part that is not last, and a zone suffix.
  for (const char* bad : {":", "1", "1:2:3:4:5:6:7", "1:2:3:4:5:6:7:8:9", "1::2::3", ":1:2:3:4:5:6:7",
                          "1:2:3:4:5:6:7:", "::1%eth0", "12345::", "1.2.3.4::", "::g", "1:2:3:4:5:6:7::8:9", ":::"}) {
    uint8_t b[16];
    EXPECT_FALSE(ParseIPv6Text(bad, b)) << bad;
  }
  uint8_t v4[4];
  // A leading zero does not mean octal: 010 is ten. A part may have at most three digits, so 0001
  // is refused below.
  EXPECT_TRUE(ParseIPv4Text("010.0.0.255", v4));
  EXPECT_EQ(IPv4BytesToText(v4), "10.0.0.255");
  for (const char* bad : {"1.2.3", "1.2.3.4.5", "256.1.1.1", "1..2.3", "1.2.3.4 ", "0001.2.3.4", "a.b.c.d", ""})
    EXPECT_FALSE(ParseIPv4Text(bad, v4)) << bad;
}

TEST(DnsCodec, ByteAtATimeFeedingEqualsOneShot)
{
  // Every prefix of a valid message is refused (never read past its end)
  // and only the whole message decodes, to the same result.
  THestraDnsMessage src;
  src.Id = 7;
  src.AddQuestion("7.2.231.10.in-addr.arpa", 12, 1);
  THestraDnsRecord r;
  r.Name = "7.2.231.10.in-addr.arpa";
  r.RType = dnsTypePTR;
  r.RClass = 1;
  r.Data = Cat({Label("n1"), Label("lab"), {0}});
  src.Answers.push_back(r);
  src.SetEdns(1232, false);
  const TBytes wire = src.Encode();
  THestraDnsMessage whole;
  ASSERT_EQ(whole.Decode(wire), dpeNone);
  for (size_t n = 0; n < wire.size(); ++n) {
    // Each prefix is copied to a vector of its own size, so the rest of the message does not lie
    // behind it to be read by mistake.
    TBytes prefix(wire.begin(), wire.begin() + static_cast<long>(n));
    THestraDnsMessage m;
    EXPECT_NE(m.Decode(prefix), dpeNone) << n;
  }
  // The double space after 7 is the empty flag set, the one after AR is the empty root name of the
  // OPT record, and the last line ends in a space because there are no options.
  EXPECT_EQ(Canonical(whole), "H 7  0 0\nQ 7.2.231.10.in-addr.arpa 12 1\nAN 7.2.231.10.in-addr.arpa 12 1 0 n1.lab\n"
                              "AR  41 1232 0 \n");
}

// dnspython writes random messages (with name compression); the decoder
// must read each exactly as dnspython reads it back.
TEST(DnsCodec, DecodesWhatDnspythonWrites)
{
  const std::string script = mrvtest::SourceDir() + "/tests/Hestra/dns_oracle.py";
  std::string out;
  const int rc = mrvtest::Run({mrvtest::Python(), script, "gen", "4242", "300"}, &out);
  MRV_REQUIRE(rc == 0, "python3-dnspython");
  std::istringstream in(out);
  std::string line, expected;
  TBytes wire;
  int messages = 0;
  // The script prints a HEX line, the expected dump and then END for each message. HEX clears the
  // expected text and END triggers the comparison; getline strips the line breaks, so they are
  // added again.
  while (std::getline(in, line)) {
    if (line.rfind("HEX ", 0) == 0) {
      wire = Hex(line.substr(4));
      expected.clear();
    } else if (line == "END") {
      THestraDnsMessage m;
      ASSERT_EQ(m.Decode(wire), dpeNone) << m.ErrorText << " in " << ToHex(wire);
      EXPECT_EQ(Canonical(m), expected) << ToHex(wire);
      ++messages;
    } else {
      expected += line + "\n";
    }
  }
  // Without this count, empty output from the script would skip the loop body and let the test
  // pass.
  EXPECT_EQ(messages, 300);
}

// Messages written here read back in dnspython as they were meant.
TEST(DnsCodec, DnspythonReadsWhatTheEncoderWrites)
{
  // The fixed seed makes the same build produce the same messages on each run, so a failure can be
  // repeated.
  std::mt19937 rng(17);
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  // One to four labels of 1 to 12 characters from an alphabet of 37. None of these needs escaping,
  // and at most 4 * 12 + 3 = 51 characters fit a single length octet, which the TXT branch relies
  // on.
  auto name = [&]() {
    std::string n;
    for (int l = 0, count = 1 + pick(4); l < count; ++l) {
      if (l)
        n += '.';
      for (int i = 0, len = 1 + pick(12); i < len; ++i)
        n += "abcdefghijklmnopqrstuvwxyz0123456789-"[pick(37)];
    }
    return n;
  };
  std::string input, expected;
  for (int k = 0; k < 200; ++k) {
    THestraDnsMessage m;
    m.Id = static_cast<uint16_t>(rng());
    for (int f = dfQR; f <= dfCD; ++f)
      if (pick(3) == 0)
        m.Flags.Include(static_cast<THestraDnsFlag>(f));
    m.Rcode = static_cast<uint8_t>(pick(6));
    for (int i = 0, n = pick(3); i < n; ++i)
      m.AddQuestion(name(), static_cast<uint16_t>(pick(2) ? 12 : 28), 1, pick(3) == 0);
    for (int i = 0, n = pick(4); i < n; ++i) {
      THestraDnsRecord r;
      r.Name = name();
      r.RClass = 1;
      // The mask keeps the TTL within the 31 bits that DNS allows for it.
      r.Ttl = static_cast<uint32_t>(rng() & 0x7FFFFFFF);
      switch (pick(4)) {
      case 0:
        r.RType = dnsTypeA;
        r.Data = {static_cast<uint8_t>(rng()), static_cast<uint8_t>(rng()), static_cast<uint8_t>(rng()),
                  static_cast<uint8_t>(rng())};
        break;
      case 1:
        r.RType = dnsTypeAAAA;
        r.Data.resize(16);
        // About half of the octets become zero, so that many addresses have zero groups to shorten
        // in their text.
        for (auto& b : r.Data)
          b = pick(2) ? 0 : static_cast<uint8_t>(rng());
        r.Data[0] = 0x20; // the oracle writes IPv4-compatible addresses its own way
        break;
      case 2: {
        r.RType = dnsTypePTR;
        // RDATA is handed to the encoder as raw octets, so the target name is written out label by
        // label, with its root octet and without compression.
        for (const auto& l : SplitDnsName(name())) {
          const TBytes lb = Label(l);
          r.Data.insert(r.Data.end(), lb.begin(), lb.end());
        }
        r.Data.push_back(0);
        break;
      }
      default:
        r.RType = dnsTypeTXT;
        // A TXT character-string has the same form as a label, one length octet and then the text,
        // so Label serves here too.
        for (int s = 0, ns = 1 + pick(3); s < ns; ++s) {
          const TBytes lb = Label(name());
          r.Data.insert(r.Data.end(), lb.begin(), lb.end());
        }
      }
      (pick(2) ? m.Answers : m.Authority).push_back(r);
    }
    if (pick(2))
      m.SetEdns(static_cast<uint16_t>(512 + pick(4000)), pick(2) == 0);
    const TBytes wire = m.Encode();
    // The expected text comes from decoding the message again, because m holds only raw Data,
    // while the dump prints parsed fields such as Address and Target.
    THestraDnsMessage back;
    ASSERT_EQ(back.Decode(wire), dpeNone) << back.ErrorText;
    input += "HEX " + ToHex(wire) + "\n";
    expected += Canonical(back) + "END\n";
  }
  std::string out;
  // All 200 messages go to a single run of the script, and its whole output is compared at once.
  const int rc =
      mrvtest::Run({mrvtest::Python(), mrvtest::SourceDir() + "/tests/Hestra/dns_oracle.py", "parse"}, &out, input);
  MRV_REQUIRE(rc == 0, "python3-dnspython");
  EXPECT_EQ(out, expected);
}
