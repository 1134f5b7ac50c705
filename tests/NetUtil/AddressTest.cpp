/*
 * Checks the parsing, printing, ordering and classification of IPv4, IPv6 and MAC addresses. Most
 * tests walk through literals with known results, and P turns a text into an address where parsing
 * itself is not the subject. IPv4 values are held in network byte order. The last test builds a
 * thousand pseudo-random texts and some malformed ones, feeds them to a python3 script and
 * compares its answers line by line with those of TIPAddr.
 */
#include "NetUtil/NetUtil.h"
#include "support/TestSupport.h"

#include <arpa/inet.h>

#include <algorithm>
#include <random>
#include <sstream>

namespace {

// Parse throws EConvertError on a text it refuses, so a mistyped literal fails the test and is not
// compared as the zero address.
TIPAddr P(const std::string& s)
{
  return TIPAddr::Parse(s);
}

struct TParseCase {
  const char* Text;
  const char* Printed; // nullptr: the text must be refused
  uint32_t Scope = 0;
};

// White space is dropped wherever it stands, even inside a number, so a last part of 1, line
// break, 0 reads as 10. IPv4 parts are decimal unless they start with 0x or $: 0x0A is 10 and $ff
// is 255. Empty parts and a bare 0x are refused.
TEST(AddressParse, TableOfTexts)
{
  // A zone is a number up to 4294967295 or an interface name; lo has index 1, and zone 0 is not
  // printed. Printing replaces a run of zero groups by a double colon, even a run of one, and
  // takes the first of two equal runs: 2001:db8:0:0:1:0:0:1 gives 2001:db8::1:0:0:1. On input the
  // double colon may stand for no group at all when eight are written out, but nine groups are
  // refused, and so is a dotted IPv4 tail.
  const TParseCase cases[] = {
      {"192.168.1.10", "192.168.1.10"},
      {" 192.168.1.10", "192.168.1.10"},
      {"192.168.1.10\t", "192.168.1.10"},
      {"192. 168 .1.1\r\n0", "192.168.1.10"},
      {"010.001.000.009", "10.1.0.9"},  // leading zeros stay decimal
      {"0x0A.$ff.0X1.0", "10.255.1.0"}, // hexadecimal parts
      {"192.168.1", nullptr},
      {"192.168.1.256", nullptr},
      {"1.2.3.4.5", nullptr},
      {"1.2.3.-4", nullptr},
      {"1..3.4", nullptr},
      {"1.2.3.0x", nullptr},
      {"", nullptr},
      {"   ", nullptr},
      {"fe80::1%12", "fe80::1%12", 12},
      {"fe80::1%0", "fe80::1", 0},
      {"fe80::1%4294967295", "fe80::1%4294967295", 4294967295u},
      {"fe80::1%", nullptr},
      {"fe80::1%4294967296", nullptr},
      {"fe80::1%no-such-interface0", nullptr},
      {"fe80::1%lo", "fe80::1%1", 1},
      {"::", "::"},
      {"::1", "::1"},
      {"1::", "1::"},
      {"1:0:2:3:4:5:6:7", "1::2:3:4:5:6:7"},
      {"1:2:3:4:5:6:7:0", "1:2:3:4:5:6:7::"},
      {"2001:db8:0:0:1:0:0:1", "2001:db8::1:0:0:1"},
      {"2001:DB8:0000:0:0:0:0:00AB", "2001:db8::ab"},
      {"1:2:3::4:5:6:7:8", "1:2:3:4:5:6:7:8"}, // nine parts with a double colon
      {"1:2:3:4:5:6:7:8:9", nullptr},
      {"1::2::3", nullptr},
      {":1::", nullptr},
      {"1:::2", nullptr},
      {"::1:", nullptr},
      {":1:2:3:4:5:6:7:8", nullptr},
      {"::ffff:10.0.0.1", nullptr},
      {"12345::1", nullptr},
      {"g::1", nullptr},
      {":", nullptr},
      {"1:2:3:4:5:6:7", nullptr},
      {"1:2:3:4:5::6:7:8:9", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Text);
    TIPAddr a;
    const bool ok = TIPAddr::TryParse(c.Text, a);
    EXPECT_EQ(ok, c.Printed != nullptr);
    if (c.Printed) {
      EXPECT_EQ(a.ToString(), c.Printed);
      EXPECT_EQ(a.ScopeId, c.Scope);
    } else {
      EXPECT_TRUE(a.Equal(TIPAddr())) << "a refused text leaves the zero address";
    }
  }
}

TEST(AddressParse, ParseRaisesTheFixedMessage)
{
  try {
    TIPAddr::Parse("10.0.0.300");
    FAIL() << "no error";
  } catch (const EConvertError& e) {
    EXPECT_STREQ(e.what(), "Unrecoginised IP address format (10.0.0.300)");
  }
  // The length selects the family: 4 bytes give IPv4, 16 give IPv6, and 5 fit neither.
  EXPECT_THROW(TIPAddr::FromBytes(TBytes(5)), EConvertError);
  EXPECT_EQ(TIPAddr::FromBytes(TBytes{10, 0, 0, 1}).ToString(), "10.0.0.1");
  EXPECT_EQ(P("fe80::1").ToBytes().size(), 16u);
  EXPECT_EQ(TIPAddr::FromBytes(P("2001:db8::7").ToBytes()).ToString(), "2001:db8::7");
}

TEST(AddressText, UrlHostAndV4Order)
{
  // Inside a URL the percent sign before the zone must itself be escaped as %25, so %12 becomes
  // %2512.
  EXPECT_EQ(P("fe80::1%12").ToUrlHost(), "[fe80::1%2512]");
  EXPECT_EQ(P("2001:db8::1").ToUrlHost(), "[2001:db8::1]");
  EXPECT_EQ(P("10.1.2.3").ToUrlHost(), "10.1.2.3");
  // The first octet is the lowest byte of the value in memory.
  EXPECT_EQ(P("10.1.2.3").V4, htonl(0x0A010203));
  EXPECT_EQ(IPv4ToStr(htonl(0xC0A80001)), "192.168.0.1");
  EXPECT_EQ(SwapEndian32(0x01020304u), 0x04030201u);
}

TEST(AddressCompare, OrderAndEquality)
{
  const char* sorted[] = {"0.0.0.1", "10.0.0.9", "10.0.0.10", "192.168.0.1", "255.255.255.255", "::",
                          "::1",     "fe80::1",  "fe80::1%2", "fe80::1%3",   "ff02::1"};
  for (size_t i = 0; i + 1 < std::size(sorted); ++i) {
    SCOPED_TRACE(sorted[i]);
    EXPECT_TRUE(P(sorted[i]).Less(P(sorted[i + 1])));
    EXPECT_TRUE(P(sorted[i + 1]).Greater(P(sorted[i])));
    EXPECT_EQ(P(sorted[i]).Compare(P(sorted[i])), 0);
    EXPECT_FALSE(P(sorted[i]).Equal(P(sorted[i + 1])));
  }
  EXPECT_FALSE(P("fe80::1%3").Equal(P("fe80::1%2")));
  // The zones differ here, yet 5 lies between 1 and 9, and that settles it. The family has to
  // match, and both ends belong to the range.
  EXPECT_TRUE(P("fe80::5%3").InRange(P("fe80::1"), P("fe80::9%1")));
  EXPECT_FALSE(P("10.0.0.5").InRange(P("fe80::1"), P("fe80::9")));
  EXPECT_TRUE(P("10.0.0.5").InRange(P("10.0.0.5"), P("10.0.0.5")));
  EXPECT_FALSE(P("10.0.0.6").InRange(P("10.0.0.1"), P("10.0.0.5")));
}

TEST(AddressCompare, MatchesPrefix)
{
  struct {
    const char *A, *B;
    int Len;
    bool Match;
  } cases[] = {
      {"10.1.2.3", "10.1.255.255", 16, true}, {"10.1.2.3", "10.2.0.0", 16, false},
      {"10.1.2.3", "99.9.9.9", 0, true},      {"10.1.2.3", "10.1.2.3", 32, true},
      {"10.1.2.3", "10.1.2.2", 31, true},     {"10.1.2.3", "10.1.2.3", 33, false},
      {"10.1.2.3", "10.1.2.3", -1, false},    {"fe80::1", "fe80::ffff", 64, true},
      {"fe80::1", "fe81::1", 16, false},      {"fe80::1", "fe80::1", 128, true},
      {"fe80::1", "10.0.0.1", 0, false},      {"fd00:231:7::2", "fd00:231:7::11", 64, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.A) + " " + c.B + "/" + std::to_string(c.Len));
    EXPECT_EQ(P(c.A).MatchesPrefix(P(c.B), c.Len), c.Match);
  }
}

TEST(AddressClass, NarrowRules)
{
  EXPECT_TRUE(P("127.0.0.1").IsLoopback());
  EXPECT_FALSE(P("127.0.0.2").IsLoopback());
  // One link-local rule, the whole of 169.254/16, as for endpoints.
  for (const char* a : {"169.254.0.0", "169.254.0.5", "169.254.1.0", "169.254.255.5", "169.254.255.255"}) {
    EXPECT_TRUE(P(a).IsLinkLocal()) << a;
    EXPECT_FALSE(P(a).IsGlobal()) << a;
  }
  for (const char* a : {"169.253.255.255", "169.255.0.0"})
    EXPECT_FALSE(P(a).IsLinkLocal()) << a;
  EXPECT_TRUE(P("10.1.1.255").IsBroadcast());
  EXPECT_TRUE(P("10.1.1.0").IsNetworkAddress());
  EXPECT_TRUE(P("ff02::1").IsBroadcast());
  EXPECT_FALSE(P("ff02::2").IsBroadcast());
  EXPECT_TRUE(P("2001:db8::").IsNetworkAddress());
  EXPECT_FALSE(P("10.1.1.255").IsUnicast());
  EXPECT_TRUE(P("10.1.1.1").IsUnicast());
  EXPECT_FALSE(P("10.1.1.1").IsGlobal());
  EXPECT_TRUE(P("8.8.8.8").IsGlobal());
  EXPECT_TRUE(TIPAddr().IsUnspecified());
  EXPECT_EQ(TIPAddr().AddrType, atIPv4);
}

TEST(AddressRange, MaskToRangeAndPairs)
{
  uint32_t f, l;
  ASSERT_TRUE(MaskToRange(P("192.168.1.77").V4, P("255.255.255.0").V4, f, l));
  EXPECT_EQ(IPv4ToStr(f), "192.168.1.0");
  EXPECT_EQ(IPv4ToStr(l), "192.168.1.255");
  ASSERT_TRUE(MaskToRange(P("192.168.1.77").V4, 0xFFFFFFFFu, f, l));
  EXPECT_EQ(IPv4ToStr(f), "192.168.1.77");
  EXPECT_EQ(IPv4ToStr(l), "192.168.1.77");
  ASSERT_TRUE(MaskToRange(P("10.9.8.7").V4, PrefixToMask(1), f, l));
  EXPECT_EQ(IPv4ToStr(f), "0.0.0.0");
  EXPECT_EQ(IPv4ToStr(l), "127.255.255.255");
  EXPECT_FALSE(MaskToRange(0, 0xFFFFFF00u, f, l));
  EXPECT_FALSE(MaskToRange(P("10.0.0.1").V4, 0, f, l));
  EXPECT_EQ(IPv4ToStr(PrefixToMask(20)), "255.255.240.0");
  EXPECT_EQ(PrefixToMask(0), 0u);
  EXPECT_EQ(PrefixToMask(40), 0xFFFFFFFFu);

  // A valid pair needs a first address that is not zero and does not come after the second. A
  // single address is a valid range, and the families may differ.
  EXPECT_TRUE(TIPAddrPair::FromAddrs(P("10.0.0.1"), P("10.0.0.1")).IsValid());
  EXPECT_FALSE(TIPAddrPair::FromAddrs(P("10.0.0.2"), P("10.0.0.1")).IsValid());
  EXPECT_FALSE(TIPAddrPair::FromAddrs(P("0.0.0.0"), P("10.0.0.1")).IsValid());
  EXPECT_TRUE(TIPAddrPair::FromAddrs(P("10.0.0.1"), P("fe80::1")).IsValid());
  EXPECT_TRUE(TIPAddrPair::FromV4(P("10.0.0.1").V4, P("10.0.0.3").V4).IsValid());

  TIPAddrList list{P("10.0.0.1"), P("fe80::1%2")};
  // The zone is part of an IPv6 address's identity: the entry with %2 is not found without it.
  EXPECT_EQ(list.IndexOf(P("fe80::1%2")), 1);
  EXPECT_EQ(list.IndexOf(P("fe80::1")), -1);
  // An IPv4 address equals another whatever its unused bytes hold.
  TIPAddr stale = P("fe80::99");
  stale.AddrType = atIPv4;
  stale.V4 = P("10.0.0.1").V4;
  stale.ScopeId = 7;
  EXPECT_EQ(list.IndexOf(stale), 0);
}

TEST(MacText, ParseFormsAndBadPairs)
{
  // Parse is lenient where TryParse is strict. Parse reads a bad pair as 00 and keeps the rest, so
  // GG-11-22-33-44-55 gives 001122334455, while a wrong number of pairs gives all zeros. TryParse
  // and IsValidText refuse both, and the all-zero address as well.
  struct {
    const char* Text;
    const char* Parsed; // THWAddr.Parse as hex
    bool Valid;         // TryParse / IsValidText
  } cases[] = {
      {"00-11-22-33-44-55", "001122334455", true},
      {"0011.2233.4455", "001122334455", true},
      {"00:11:22:33:44:55", "001122334455", true},
      {"aabbccddeeff", "AABBCCDDEEFF", true},
      {"00-11-22-33-44", "000000000000", false},
      {"00-11-22-33-44-55-66", "000000000000", false},
      {"00-00-00-00-00-00", "000000000000", false},
      {"GG-11-22-33-44-55", "001122334455", false}, // a non-hex pair is never a valid MAC
      {"0G-11-22-33-44-55", "001122334455", false},
      {" 0-11-22-33-44-55", "001122334455", false},
      {"+1-11-22-33-44-55", "001122334455", false},
      {"", "000000000000", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Text);
    EXPECT_EQ(THWAddr::Parse(c.Text).ToHex(), c.Parsed);
    THWAddr a = HWAddrBroadcast;
    EXPECT_EQ(THWAddr::TryParse(c.Text, a), c.Valid);
    EXPECT_EQ(THWAddr::IsValidText(c.Text), c.Valid);
    if (!c.Valid) {
      EXPECT_TRUE(a.IsZero());
    }
  }
}

TEST(MacText, FormattingOrderAndBytes)
{
  const THWAddr a = THWAddr::Parse("02:31:07:00:00:0b");
  EXPECT_EQ(a.ToString(), "02310700000B");
  EXPECT_EQ(a.ToString('-'), "02-31-07-00-00-0B");
  EXPECT_EQ(a.ToString(':'), "02:31:07:00:00:0B");
  EXPECT_EQ(a.ToUInt64(), 0x02310700000Bull);
  EXPECT_TRUE(a.Less(THWAddr::Parse("02:31:07:00:00:0c")));
  EXPECT_TRUE(THWAddr::Parse("03:00:00:00:00:00").Greater(a));
  EXPECT_EQ(a.Compare(a), 0);
  EXPECT_TRUE(a.NotEqual(HWAddrZero));
  EXPECT_EQ(HWAddrBroadcast.ToHex(), "FFFFFFFFFFFF");
  // Missing bytes become zero, and bytes after the sixth are ignored.
  EXPECT_EQ(THWAddr::FromBytes(TBytes{1, 2, 3}).ToHex(), "010203000000");
  EXPECT_EQ(THWAddr::FromBytes(TBytes{1, 2, 3, 4, 5, 6, 7, 8}).ToHex(), "010203040506");
  EXPECT_EQ(a.ToBytes(), (TBytes{2, 0x31, 7, 0, 0, 0x0B}));
  THWAddr b;
  b.SetByte(5, 0xAB);
  EXPECT_EQ(b.GetByte(5), 0xAB);
  EXPECT_THROW(b.GetByte(6), std::out_of_range);
  EXPECT_TRUE(THWAddr::Parse("01:00:5e:00:00:01").IsGroup());
}

// python3's ipaddress module is the oracle for the texts both accept. Where the
// rules deliberately differ (one zero group is compressed here; loopback and
// link-local are narrower; "private" means the RFC 1918 / fc00::/7 blocks
// only) the oracle is asked through network membership instead.
TEST(AddressOracle, AgreesWithPythonIpaddress)
{
  const std::string py = mrvtest::Python();
  MRV_REQUIRE(!py.empty(), "/usr/bin/python3");
  // The fixed seed gives the same texts in every run, so a failure can be repeated.
  std::mt19937 rng(20261221);
  auto pick = [&](std::initializer_list<int> v) { return *(v.begin() + rng() % v.size()); };
  std::vector<std::string> texts;
  for (int i = 0; i < 400; ++i) {
    std::ostringstream s;
    for (int j = 0; j < 4; ++j) {
      // About a third of the octets come from 0 to 299, so some exceed 255 and must be refused by
      // both sides; the rest come from a list of chosen values.
      const int o = rng() % 3 == 0 ? static_cast<int>(rng() % 300)
                                   : pick({0, 1, 9, 10, 127, 169, 172, 192, 168, 224, 239, 240, 254, 255, 16, 31, 32});
      s << (j ? "." : "") << o;
    }
    texts.push_back(s.str());
  }
  for (int i = 0; i < 600; ++i) {
    uint16_t g[8];
    for (auto& w : g)
      w = static_cast<uint16_t>(
          rng() % 2 ? 0
                    : pick({1, 0xff, 0xfe80, 0xfebf, 0xfec0, 0xfc00, 0xfdff, 0xff02, 0x2001, 0xdb8, 0xabcd, 0xffff}));
    if (rng() % 3 == 0)
      g[0] = static_cast<uint16_t>(pick({0xfe80, 0xfd00, 0xff02, 0}));
    std::ostringstream s;
    s << std::hex;
    const int form = static_cast<int>(rng() % 3);
    if (form == 0) { // full form
      for (int j = 0; j < 8; ++j)
        s << (j ? ":" : "") << g[j];
    } else { // compress a random span of zero groups with "::"
      // The span runs from a random group a over the zeros up to b, so it may begin inside a
      // longer run: 1:0:0:0:2:3:4:5 with a = 2 becomes 1:0::2:3:4:5. Form 1 compresses even a
      // single zero group, form 2 needs two or more.
      int a = static_cast<int>(rng() % 8), b = a;
      while (b < 8 && g[b] == 0)
        ++b;
      if (b - a < (form == 1 ? 1 : 2))
        b = a; // no zero run there: plain form
      if (b == a) {
        for (int j = 0; j < 8; ++j)
          s << (j ? ":" : "") << g[j];
      } else {
        for (int j = 0; j < a; ++j)
          s << (j ? ":" : "") << g[j];
        s << "::";
        for (int j = b; j < 8; ++j)
          s << (j > b ? ":" : "") << g[j];
      }
    }
    if (rng() % 5 == 0)
      s << "%" << std::dec << (1 + rng() % 40);
    texts.push_back(s.str());
  }
  // Malformed shapes both sides must refuse.
  for (const char* bad : {"1:2:3:4:5:6:7:8:9", "1::2::3", ":1::", "1:::2", "12345::", "1.2.3", "a.b.c.d", "::g",
                          "1.2.3.4.5", "256.1.1.1", ":::"})
    texts.push_back(bad);

  // One text per line. The script drops the empty piece after the last line break and prints one
  // line per text, which keeps the answers in step with texts.
  std::string input;
  for (const auto& t : texts)
    input += t + "\n";
  // An answer is bad, or ok followed by the bytes in hex, the text, five flags and the version.
  // The flags stand for unspecified, loopback, link-local, private and multicast, and got below
  // must be put together in the same order. The zone is cut off before the IPv6 network tests.
  const std::string script = R"PY(
import ipaddress, sys
N = ipaddress.ip_network
for line in sys.stdin.read().split("\n")[:-1]:
    try:
        a = ipaddress.ip_address(line)
    except ValueError:
        print("bad"); continue
    b = a
    if a.version == 6 and a.scope_id is not None:
        b = ipaddress.IPv6Address(line.split("%")[0])
    if a.version == 4:
        loop = a == ipaddress.ip_address("127.0.0.1")
        ll = a.is_link_local
        priv = any(a in N(n) for n in ("10.0.0.0/8", "172.16.0.0/12", "192.168.0.0/16"))
    else:
        loop = b == ipaddress.ip_address("::1")
        ll = b in N("fe80::/10")
        priv = b in N("fc00::/7")
    flags = "".join("1" if f else "0" for f in (a.is_unspecified, loop, ll, priv, a.is_multicast))
    print("ok", a.packed.hex(), str(a), flags, a.version)
)PY";
  std::string out;
  ASSERT_EQ(mrvtest::Run({py, "-c", script}, &out, input), 0);
  std::istringstream lines(out);
  for (const auto& t : texts) {
    SCOPED_TRACE(t);
    std::string line;
    ASSERT_TRUE(std::getline(lines, line));
    TIPAddr a;
    const bool ok = TIPAddr::TryParse(t, a);
    if (line == "bad") {
      EXPECT_FALSE(ok);
      continue;
    }
    ASSERT_TRUE(ok);
    std::istringstream f(line);
    std::string tag, hex, text, flags;
    int version;
    f >> tag >> hex >> text >> flags >> version;
    std::string mine;
    for (uint8_t b : a.ToBytes()) {
      static const char* d = "0123456789abcdef";
      mine += d[b >> 4];
      mine += d[b & 15];
    }
    EXPECT_EQ(mine, hex);
    EXPECT_EQ(a.AddrType == atIPv4 ? 4 : 6, version);
    // The formatted text agrees unless the longest zero run is one group long,
    // which this side compresses and the oracle does not.
    int longest = 0;
    // longest stays 0 for IPv4, so dotted texts are compared directly. run counts the zero groups
    // ending at i and restarts after any other group.
    if (a.AddrType == atIPv6)
      for (int i = 0, run = 0; i < 8; ++i) {
        run = a.V6.Word(i) == 0 ? run + 1 : 0;
        longest = std::max(longest, run);
      }
    // For 1:0:2:3:4:5:6:7 this side prints 1::2:3:4:5:6:7 and the oracle keeps the 0; such a text
    // is only checked to survive another parse unchanged.
    if (longest != 1)
      EXPECT_EQ(a.ToString(), text);
    else
      EXPECT_EQ(P(a.ToString()).ToString(), a.ToString()) << "compressed text parses back";
    const std::string got = std::string(a.IsUnspecified() ? "1" : "0") + (a.IsLoopback() ? "1" : "0") +
                            (a.IsLinkLocal() ? "1" : "0") + (a.IsPrivate() ? "1" : "0") + (a.IsMulticast() ? "1" : "0");
    EXPECT_EQ(got, flags);
  }
}

} // namespace
