/*
 * Pins the SNMP codec down to single octets, from object identifiers, lengths and integers up to
 * whole messages and the text shown for values. Most round trips encode a message, decode the
 * result into a second one and encode that again, so a field lost on the way changes the octets.
 * Refusals start from hand-written hex and compare both the error kind and its text. The last test
 * takes its input from outside: it runs the net-snmp tools, cuts their packets out of the printed
 * dump and passes them through Decode and Encode.
 */
#include "Hestra/snmp/Hestra.Snmp.Protocol.h"
#include "Hestra/sys/Hestra.Sys.Types.h"

#include "support/ProtoTestSupport.h"
#include "support/TestSupport.h"

#include <sstream>

namespace {

using prototest::Hex;
using prototest::ToHex;

// The packets a net-snmp tool prints with -d ("Sending N bytes to ..."
// followed by offset-prefixed hex lines).
std::vector<TBytes> SentPackets(const std::string& dump)
{
  // A line starting with "Sending " opens a new packet, and the dump lines that follow are
  // appended to it. The first line of another shape closes it, so hex lines printed later for
  // something else are not added.
  std::vector<TBytes> out;
  std::istringstream in(dump);
  std::string line;
  bool inPacket = false;
  while (std::getline(in, line)) {
    if (line.rfind("Sending ", 0) == 0) {
      out.emplace_back();
      inPacket = true;
      continue;
    }
    // A dump line looks like "0000: 30 29 ...": a hex offset of four digits, a colon at index 4
    // and the octets from index 6.
    if (inPacket && line.size() > 6 && line[4] == ':' && std::isxdigit(static_cast<unsigned char>(line[0]))) {
      // The 51 characters cover the hex column and stop before the text column. That limit matters
      // because Hex picks up hex digits wherever they stand: the "bc" in a printed community would
      // become an extra octet.
      const TBytes b = Hex(line.substr(6, 51));
      out.back().insert(out.back().end(), b.begin(), b.end());
    } else {
      inPacket = false;
    }
  }
  return out;
}

struct TBer {
  TBytes b;
  TBer& operator()(std::initializer_list<uint8_t> x)
  {
    b.insert(b.end(), x);
    return *this;
  }
};

} // namespace

TEST(SnmpCodec, ObjectIdentifierTexts)
{
  TBytes ber;
  // The first two numbers share one subidentifier: 1 * 40 + 3 = 43 = 0x2b.
  ASSERT_TRUE(OidTextToBer("1.3.6.1.2.1.1.5.0", ber));
  EXPECT_EQ(ToHex(ber), "2b06010201010500");
  ASSERT_TRUE(OidTextToBer(".1.3.6.1", ber));
  EXPECT_EQ(ToHex(ber), "2b0601");
  // Under 2 the second number may exceed 39: 2 * 40 + 100 = 180 = 1 * 128 + 52, which gives 81 34.
  ASSERT_TRUE(OidTextToBer("2.100.3", ber));
  EXPECT_EQ(ToHex(ber), "813403");
  // The largest 32-bit number needs five groups of 7 bits; the first holds the top four bits,
  // hence 8f.
  ASSERT_TRUE(OidTextToBer("1.3.6.1.4.1.4294967295", ber));
  EXPECT_EQ(ToHex(ber), "2b06010401"
                        "8fffffff7f");
  // Among these are a single number, a first number above 2, a second above 39 under 1, empty
  // parts, and 2^32, one more than a subidentifier may hold.
  for (const char* bad : {"1", "3.1", "1.40", "1..3", "1.3.", "1.3.6.4294967296", "", ".", "1.3.a", "1.3 .6", "..1.3"})
    EXPECT_FALSE(OidTextToBer(bad, ber)) << bad;
  std::string many = "1.3";
  // Two numbers plus 126 make 128, the most that is accepted; one more is refused.
  for (int i = 0; i < 126; ++i)
    many += ".1";
  EXPECT_TRUE(OidTextToBer(many, ber));
  EXPECT_FALSE(OidTextToBer(many + ".1", ber));

  std::string text;
  ASSERT_TRUE(BerToOidText(Hex("2b0601"), text));
  EXPECT_EQ(text, "1.3.6.1");
  ASSERT_TRUE(BerToOidText(Hex("813403"), text));
  EXPECT_EQ(text, "2.100.3");
  // 0x27 is 39, below 40, so the first number is 0.
  ASSERT_TRUE(BerToOidText(Hex("27"), text));
  EXPECT_EQ(text, "0.39");
  EXPECT_FALSE(BerToOidText(Hex(""), text));
  // A leading 0x80 adds seven zero bits, a padded form that is refused.
  EXPECT_FALSE(BerToOidText(Hex("8001"), text));
  EXPECT_FALSE(BerToOidText(Hex("2b818080808001"), text)); // six octets
  // The first octet contributes 0x10 and is shifted by 28 bits, so the value is one past the
  // 32-bit range.
  EXPECT_FALSE(BerToOidText(Hex("2b9080808000"), text));   // 2^32
  EXPECT_FALSE(BerToOidText(Hex("2b86"), text));           // ends inside a subidentifier
}

TEST(SnmpCodec, LengthsAndIntegersTakeTheirShortestForms)
{
  // Returns just the length octets of the community. It steps over the outer tag and length, then
  // over the three octets of the version, and lands on the tag 04. In a long form the low seven
  // bits of the first octet count the length octets that follow.
  auto communityHeader = [](size_t n) {
    THestraSnmpMessage m;
    m.Version = svV1;
    m.Community.assign(n, 'c');
    const TBytes w = m.Encode();
    // 30 <len> 02 01 00 04 <len> ...
    size_t p = 2 + (w[1] & 0x80 ? (w[1] & 0x7F) : 0);
    p += 3;
    const size_t lenOctets = 1 + (w[p + 1] & 0x80 ? (w[p + 1] & 0x7F) : 0);
    return ToHex(TBytes(w.begin() + static_cast<long>(p + 1), w.begin() + static_cast<long>(p + 1 + lenOctets)));
  };
  EXPECT_EQ(communityHeader(127), "7f");
  EXPECT_EQ(communityHeader(128), "8180");
  EXPECT_EQ(communityHeader(256), "820100");
  // 70000 is 0x011170, so three octets follow 0x83.
  EXPECT_EQ(communityHeader(70000), "83011170");

  // The sign bit decides the width: 128 needs a leading 00 because 80 alone reads as -128, and
  // -129 needs two octets because 7f alone reads as 127.
  const std::pair<int64_t, const char*> ints[] = {{0, "00"},
                                                  {127, "7f"},
                                                  {128, "0080"},
                                                  {-1, "ff"},
                                                  {-129, "ff7f"},
                                                  {-128, "80"},
                                                  {256, "0100"},
                                                  {INT64_MIN, "8000000000000000"},
                                                  {INT64_MAX, "7fffffffffffffff"}};
  for (const auto& [v, hex] : ints) {
    TSnmpWriter w;
    w.Integer(v);
    // Skips the tag and the single length octet. The end comes from Length, which counts the
    // octets written, and not from the size of Buffer.
    EXPECT_EQ(ToHex(TBytes(w.Buffer.begin() + 2, w.Buffer.begin() + static_cast<long>(w.Length))), hex) << v;
  }
  // Unsigned values go out as non-negative integers, so one with its top bit set gets a leading
  // 00; 0xFFFFFFFF therefore takes five octets.
  const std::pair<uint64_t, const char*> uns[] = {{0, "00"}, {255, "00ff"}, {127, "7f"}, {0xFFFFFFFF, "00ffffffff"}};
  for (const auto& [v, hex] : uns) {
    TSnmpWriter w;
    w.Unsigned(v, snmpTagTimeTicks);
    EXPECT_EQ(ToHex(TBytes(w.Buffer.begin() + 2, w.Buffer.begin() + static_cast<long>(w.Length))), hex) << v;
  }
}

struct SnmpDecodeCase {
  const char* what;
  std::string hex;
  THestraSnmpParseError kind;
  std::string text;
};

TEST(SnmpCodec, RefusesBadMessagesWithTheFirstProblem)
{
  // Sizes are checked against the enclosing element and not just the buffer: in "PDU past its
  // container" the three octets exist, but the outer sequence has room for one. The last two rows
  // differ in the security model alone. Both have empty parameters, so the model must be checked
  // first.
  const SnmpDecodeCase cases[] = {
      {"empty", "", speTruncated, "buffer ended inside a value"},
      {"not a sequence", "0400", speMalformed, "expected tag SEQUENCE, found OCTET STRING"},
      {"indefinite length", "3080", speMalformed, "unsupported BER length form"},
      {"five length octets", "30850000000001", speMalformed, "unsupported BER length form"},
      {"long form cut", "308201", speTruncated, "buffer ended inside a value"},
      {"length past the end", "300502010004", speTruncated, "BER length runs past the end of the message"},
      {"version 2", "300e020102040170a0070201000201000201", speUnsupported, "SNMP version 2 is not supported"},
      {"negative version", "30030201ff", speUnsupported, "SNMP version -1 is not supported"},
      {"version of 10 octets", "300c020a00000000000000000001", speMalformed, "INTEGER of unsupported width"},
      {"empty version", "30020200", speMalformed, "INTEGER of unsupported width"},
      {"request-id over 32 bits",
       "3017020100040170a00f02050100000000020100020100"
       "3000",
       speMalformed, "request-id does not fit in 32 bits"},
      {"unknown PDU", "3009020100040170a90100", speMalformed, "unknown PDU tag [A9]"},
      {"PDU past its container",
       "3009020100040170a003"
       "020100",
       speMalformed, "PDU runs past its container"},
      {"varbind list past its PDU",
       "3013020100040170a00b020100020100020100"
       "3001"
       "30",
       speMalformed, "varbind list runs past its PDU"},
      {"varbind past its list",
       "301a020100040170a012020100020100020100"
       "3002"
       "300506012b0500",
       speMalformed, "varbind runs past its list"},
      {"trailing data in a binding",
       "301e020100040170a016020100020100020100"
       "300b300906032b060105000500",
       speMalformed, "varbind holds unexpected trailing data"},
      {"bad OID in a binding",
       "301b020100040170a013020100020100020100"
       "30083006060280010500",
       speMalformed, "malformed object identifier"},
      {"name not an OID",
       "301b020100040170a013020100020100020100"
       "30083006040261620500",
       speMalformed, "expected tag OBJECT IDENTIFIER, found OCTET STRING"},
      {"security model 4",
       "3016020103300d020101020201000401040201040400"
       "3000",
       speUnsupported, "security model 4 is not USM"},
      {"empty security parameters",
       "3016020103300d020101020201000401040201030400"
       "3000",
       speMalformed, "empty msgSecurityParameters"},
  };
  for (const auto& c : cases) {
    THestraSnmpMessage m;
    // Set beforehand to show that a refused message also clears what the object held before.
    m.Community = "x";
    const TBytes wire = Hex(c.hex);
    EXPECT_EQ(m.Decode(wire.data(), wire.size()), c.kind) << c.what;
    EXPECT_EQ(m.ErrorText, c.text) << c.what;
    EXPECT_TRUE(m.Community.empty() && m.VarBinds.empty()) << c.what;
  }
}

TEST(SnmpCodec, TooManyBindings)
{
  THestraSnmpMessage m;
  for (size_t i = 0; i < SnmpMaxVarBinds; ++i)
    m.AddVarBind("1.3.6.1.2.1.1.5.0");
  try {
    m.AddVarBind("1.3.6.1.2.1.1.5.0");
    FAIL();
  } catch (const EHestraException& e) {
    EXPECT_STREQ(e.what(), "SNMP message already holds 4096 varbinds");
  }
  TBytes wire = m.Encode();
  THestraSnmpMessage back;
  ASSERT_EQ(back.Decode(wire.data(), wire.size()), speNone) << back.ErrorText;
  EXPECT_EQ(back.VarBinds.size(), SnmpMaxVarBinds);
  // A 4097th binding on the wire: append one to the list by hand.
  back.VarBinds.push_back(back.VarBinds[0]);
  wire = back.Encode();
  EXPECT_EQ(m.Decode(wire.data(), wire.size()), speLimit);
  EXPECT_EQ(m.ErrorText, "too many varbinds");

  THestraSnmpMessage bad;
  // AddVarBind takes the text as it is; a bad identifier comes to light in Encode, which throws.
  bad.AddVarBind("1.3.6.1..2");
  try {
    bad.Encode();
    FAIL();
  } catch (const EHestraException& e) {
    EXPECT_STREQ(e.what(), "SNMP OID \"1.3.6.1..2\" is not a valid object identifier");
  }
}

TEST(SnmpCodec, ValueTexts)
{
  auto text = [](uint8_t type, const std::string& hex) {
    return SnmpValueToText(THestraSnmpVarBind{"1.3", type, Hex(hex)});
  };
  EXPECT_EQ(SnmpValueToText(THestraSnmpVarBind{"1.3", snmpTagOctetString, TBytes{'r', 'o', 'u', 't', 'e', 'r'}}),
            "router");
  // One unprintable octet turns the whole value into hex. Tab, line feed and carriage return count
  // as printable, as the 41090a0d42 case shows.
  EXPECT_EQ(text(snmpTagOctetString, "001a2b"), "001a2b");
  EXPECT_EQ(text(snmpTagOctetString, ""), "");
  EXPECT_EQ(text(snmpTagOctetString, "41090a0d42"), "A\t\n\rB");
  EXPECT_EQ(text(snmpTagTimeTicks, "00ff"), "255");
  EXPECT_EQ(text(snmpTagInteger, "ff"), "-1");
  // Nine octets are fine when the first is the 00 that keeps the number positive. With 01 in front
  // the value exceeds 64 bits and the text falls back to "0".
  EXPECT_EQ(text(snmpTagCounter64, "00ffffffffffffffff"), "18446744073709551615");
  EXPECT_EQ(text(snmpTagCounter64, "01ffffffffffffffff"), "0");
  EXPECT_EQ(text(snmpTagCounter32, ""), "0");
  EXPECT_EQ(text(snmpTagBoolean, "01"), "true");
  EXPECT_EQ(text(snmpTagBoolean, "00"), "false");
  EXPECT_EQ(text(snmpTagNull, ""), "");
  EXPECT_EQ(text(snmpTagOid, "2b0601"), "1.3.6.1");
  EXPECT_EQ(text(snmpTagOid, "80"), "");
  EXPECT_EQ(text(snmpTagIpAddress, "0a000001"), "10.0.0.1");
  EXPECT_EQ(text(snmpTagIpAddress, "0a0000"), "");
  EXPECT_EQ(text(snmpTagNoSuchObject, ""), "noSuchObject");
  EXPECT_EQ(text(snmpTagNoSuchInstance, ""), "noSuchInstance");
  EXPECT_EQ(text(snmpTagEndOfMibView, ""), "endOfMibView");
  EXPECT_EQ(text(snmpTagOpaque, "7f"), "7f");
  // An octet string is no number, so the caller's default comes back.
  EXPECT_EQ(SnmpSignedValue(THestraSnmpVarBind{"1.3", snmpTagOctetString, Hex("01")}, 42), 42);
  EXPECT_EQ(SnmpUnsignedValue(THestraSnmpVarBind{"1.3", snmpTagGauge32, Hex("ffffffff")}, 0), 0xFFFFFFFFu);
  // The same four octets read as signed give -1, so a gauge has to be read with SnmpUnsignedValue.
  EXPECT_EQ(SnmpSignedValue(THestraSnmpVarBind{"1.3", snmpTagGauge32, Hex("ffffffff")}, 0), -1);
  EXPECT_EQ(SnmpErrorStatusName(2), "noSuchName");
  EXPECT_EQ(SnmpErrorStatusName(18), "inconsistentName");
  // Names end at status 18; numbers outside the table, negative ones included, appear in brackets.
  EXPECT_EQ(SnmpErrorStatusName(19), "error(19)");
  EXPECT_EQ(SnmpErrorStatusName(-3), "error(-3)");
  EXPECT_EQ(SnmpTagName(0x30), "SEQUENCE");
  EXPECT_EQ(SnmpTagName(0xA2), "[A2]");
}

TEST(SnmpCodec, Version3AuthenticationOffsetAndScopedPdu)
{
  THestraSnmpMessage m;
  m.Version = svV3;
  m.MsgId = 0x12345;
  m.MsgFlags = {mfAuth, mfReportable};
  m.AuthoritativeEngineId = Hex("80001f8880aabbccddeeff0011223344");
  m.EngineBoots = 3;
  m.EngineTime = 123456;
  m.UserName = "bob";
  m.AuthParams = TBytes(12, 0x5A);
  m.ContextName = "ctx";
  m.RequestId = 77;
  m.AddVarBind("1.3.6.1.2.1.1.5.0");
  // Enough bindings to push the outer lengths into their long forms.
  for (int i = 0; i < 40; ++i)
    m.AddVarBind("1.3.6.1.2.1.1.5." + std::to_string(i), snmpTagOctetString, TBytes(i, 'v'));
  const TBytes wire = m.Encode();
  ASSERT_GE(m.AuthParamsOffset, 0);
  // The offset is where a digest can be written into the finished message, so it must be right
  // even after the lengths in front of it have grown to several octets.
  EXPECT_EQ(TBytes(wire.begin() + m.AuthParamsOffset, wire.begin() + m.AuthParamsOffset + 12), m.AuthParams);
  THestraSnmpMessage back;
  ASSERT_EQ(back.Decode(wire.data(), wire.size()), speNone) << back.ErrorText;
  EXPECT_EQ(back.AuthParamsOffset, m.AuthParamsOffset);
  EXPECT_EQ(back.Version, svV3);
  EXPECT_EQ(back.MsgId, 0x12345);
  // The sender did not set a maximum size, so this is its default arriving over the wire.
  EXPECT_EQ(back.MsgMaxSize, 65507);
  EXPECT_TRUE(back.MsgFlags == m.MsgFlags);
  EXPECT_EQ(back.AuthoritativeEngineId, m.AuthoritativeEngineId);
  EXPECT_EQ(back.EngineTime, 123456);
  EXPECT_EQ(back.UserName, "bob");
  EXPECT_EQ(back.ContextName, "ctx");
  ASSERT_EQ(back.VarBinds.size(), 41u);
  // The loop added values of 0 to 39 octets after the first binding, so index 40 holds the one
  // with 39.
  EXPECT_EQ(back.VarBinds[40].Value, TBytes(39, 'v'));
  EXPECT_EQ(back.Encode(), wire);

  // With privacy the scoped PDU travels as an opaque octet string.
  const TBytes scoped = m.EncodeScopedPdu();
  m.MsgFlags.Include(mfPriv);
  // The codec does not encrypt: it carries whatever octets are put here. The plain scoped PDU
  // serves, which lets the test decode it again below.
  m.EncryptedPdu = scoped;
  const TBytes priv = m.Encode();
  ASSERT_EQ(back.Decode(priv.data(), priv.size()), speNone) << back.ErrorText;
  EXPECT_EQ(back.EncryptedPdu, scoped);
  // Decode leaves the encrypted part closed. Its bindings appear after the caller has decrypted it
  // and called DecodeScopedPdu.
  EXPECT_TRUE(back.VarBinds.empty());
  TBytes padded = scoped;
  // A block cipher leaves padding behind the PDU. The length in the sequence tells where the PDU
  // ends, so the extra zeros are ignored.
  padded.insert(padded.end(), 5, 0);
  ASSERT_EQ(back.DecodeScopedPdu(padded.data(), padded.size()), speNone) << back.ErrorText;
  EXPECT_EQ(back.VarBinds.size(), 41u);
  EXPECT_EQ(back.ContextName, "ctx");
  // One octet less is an error, and it also clears the context name and the bindings of the
  // successful call before.
  EXPECT_EQ(back.DecodeScopedPdu(scoped.data(), scoped.size() - 1), speTruncated);
  EXPECT_TRUE(back.VarBinds.empty() && back.ContextName.empty());

  THestraSnmpMessage longId = m;
  // Without the privacy flag the PDU travels in the clear again, so the 33-octet engine id is the
  // remaining problem. Encode writes it without complaint; the limit of 32 is enforced in Decode.
  longId.MsgFlags = {};
  longId.AuthoritativeEngineId.resize(33);
  const TBytes l = longId.Encode();
  EXPECT_EQ(back.Decode(l.data(), l.size()), speMalformed);
  EXPECT_EQ(back.ErrorText, "msgAuthoritativeEngineID longer than 32 octets");
}

TEST(SnmpCodec, TrapPduRoundTrip)
{
  THestraSnmpMessage m;
  m.Version = svV1;
  m.Community = "public";
  m.PduType = pduTrap;
  m.Enterprise = "1.3.6.1.4.1.8072.3.2.10";
  m.AgentAddress = {10, 231, 7, 41};
  m.GenericTrap = 6;
  m.SpecificTrap = 17;
  // With its top bit set this value needs a leading 00 on the wire, and it would come back
  // negative if read as a signed 32-bit number.
  m.TimeStamp = 0x80000000u;
  m.AddVarBind("1.3.6.1.2.1.1.5.0", snmpTagOctetString, TBytes{'n'});
  const TBytes wire = m.Encode();
  THestraSnmpMessage back;
  ASSERT_EQ(back.Decode(wire.data(), wire.size()), speNone) << back.ErrorText;
  EXPECT_EQ(back.PduType, pduTrap);
  EXPECT_EQ(back.Enterprise, m.Enterprise);
  EXPECT_EQ(back.AgentAddress, m.AgentAddress);
  EXPECT_EQ(back.SpecificTrap, 17);
  EXPECT_EQ(back.TimeStamp, 0x80000000u);
  // Equal octets also cover the fields not compared above, such as the community and the generic
  // trap.
  EXPECT_EQ(back.Encode(), wire);
}

TEST(SnmpCodec, EveryPrefixOfAMessageIsRefused)
{
  THestraSnmpMessage m;
  m.Community = "public";
  m.RequestId = 1234567;
  m.AddVarBind("1.3.6.1.2.1.1.5.0", snmpTagOctetString, TBytes{'h', 'o', 's', 't'});
  const TBytes wire = m.Encode();
  // The outer length names the full size, so a cut at any point must be noticed. The kind of error
  // is left open because it depends on where the cut falls.
  for (size_t n = 0; n < wire.size(); ++n) {
    THestraSnmpMessage p;
    EXPECT_NE(p.Decode(wire.data(), n), speNone) << n;
  }
  THestraSnmpMessage whole;
  ASSERT_EQ(whole.Decode(wire.data(), wire.size()), speNone);
  EXPECT_EQ(SnmpValueToText(whole.VarBinds[0]), "host");
  // Octets after the message are not examined.
  TBytes longer = wire;
  longer.push_back(0xFF);
  EXPECT_EQ(whole.Decode(longer.data(), longer.size()), speNone);
}

// net-snmp's own tools print the requests they send; each must decode here
// and encode back to the very same octets.
TEST(SnmpCodec, MatchesNetSnmpEncoding)
{
  const std::string tmp = mrvtest::TempDir();
  MRV_REQUIRE(!mrvtest::FindProgram("snmpget").empty(), "snmp (net-snmp tools)");
  // Points the tools at an empty directory for configuration and state and loads no MIBs, so the
  // machine's own settings cannot change the packets.
  const std::string env = "SNMP_PERSISTENT_DIR=" + tmp + " SNMPCONFPATH=" + tmp + " MIBS= ";
  // Port 9 on loopback: nothing answers, each tool sends once and gives up.
  const std::string to = " -t 0.1 -r 0 127.0.0.1:9 ";
  // 200 octets exceed 127, which forces the long length form 81 c8.
  const std::string longCommunity(200, 'k');
  const std::string cmds[] = {
      "snmpget -d -v1 -c public" + to + "1.3.6.1.2.1.1.5.0",
      "snmpget -d -v2c -c 'pub lic'" + to + "1.3.6.1.2.1.1.5.0 1.3.6.1.4.1.99999.4294967295.0 2.999.1",
      "snmpgetnext -d -v2c -c " + longCommunity + to + "1.3.6.1.2.1.1",
      "snmpbulkget -d -v2c -c public -Cn1 -Cr30" + to + "1.3.6.1.2.1.1 1.3.6.1.2.1.2",
      "snmpset -d -v2c -c private" + to +
          "1.3.6.1.2.1.1.5.0 s hello 1.3.6.1.2.1.1.7.0 i -129 1.3.6.1.2.1.4.20.1.1.10.0.0.1 a 10.0.0.1 "
          "1.3.6.1.2.1.1.3.0 t 4294967295 1.3.6.1.4.1.1.2 o 1.3.6.1.4.1.2 1.3.6.1.4.1.1.3 u 128 "
          "1.3.6.1.4.1.1.4 x 00FF7F 1.3.6.1.4.1.1.5 i 2147483647 1.3.6.1.4.1.1.6 i -2147483648",
      "snmpget -d -v3 -l noAuthNoPriv -u bob" + to + "1.3.6.1.2.1.1.5.0",
  };
  int packets = 0;
  for (const auto& cmd : cmds) {
    std::string out;
    // The exit status is ignored because a tool that gets no answer ends with an error. What
    // counts is the dump, so both output streams are collected.
    mrvtest::Run({"/bin/sh", "-c", "env " + env + cmd + " 2>&1"}, &out);
    const auto sent = SentPackets(out);
    ASSERT_FALSE(sent.empty()) << cmd << "\n" << out;
    for (const auto& p : sent) {
      THestraSnmpMessage m;
      ASSERT_EQ(m.Decode(p.data(), p.size()), speNone) << m.ErrorText << " " << ToHex(p);
      // Identical octets show that Decode lost nothing and that Encode chooses the same lengths
      // and integer widths as net-snmp.
      EXPECT_EQ(ToHex(m.Encode()), ToHex(p)) << cmd;
      ++packets;
    }
  }
  EXPECT_GE(packets, 6);

  // The decoded fields of the bulk request and the set request.
  std::string out;
  mrvtest::Run({"/bin/sh", "-c", "env " + env + cmds[3] + " 2>&1"}, &out);
  THestraSnmpMessage bulk;
  const TBytes b = SentPackets(out).at(0);
  ASSERT_EQ(bulk.Decode(b.data(), b.size()), speNone);
  EXPECT_EQ(bulk.PduType, pduGetBulkRequest);
  // A bulk request puts two other numbers where the error fields stand: -Cn1 arrives in
  // ErrorStatus and -Cr30 in ErrorIndex.
  EXPECT_EQ(bulk.ErrorStatus, 1);
  EXPECT_EQ(bulk.ErrorIndex, 30);
  ASSERT_EQ(bulk.VarBinds.size(), 2u);
  EXPECT_EQ(bulk.VarBinds[1].Oid, "1.3.6.1.2.1.2");
  mrvtest::Run({"/bin/sh", "-c", "env " + env + cmds[4] + " 2>&1"}, &out);
  THestraSnmpMessage set;
  const TBytes s = SentPackets(out).at(0);
  ASSERT_EQ(set.Decode(s.data(), s.size()), speNone);
  ASSERT_EQ(set.VarBinds.size(), 9u);
  // One text for each binding in command order. The octets 00FF7F come out as hex because they are
  // not printable, and the last two are the limits of a signed 32-bit integer.
  const char* texts[] = {"hello", "-129",   "10.0.0.1",   "4294967295", "1.3.6.1.4.1.2",
                         "128",   "00ff7f", "2147483647", "-2147483648"};
  for (size_t i = 0; i < 9; ++i)
    EXPECT_EQ(SnmpValueToText(set.VarBinds[i]), texts[i]) << i;
}
