// DER binding through the built-in schemas: encoding edge cases, values,
// certificates made by openssl read field by field, and a corpus of real
// and broken certificates read without a crash.

#include "Hestra/crypto/Hestra.Crypto.ASN1.h"
#include "Hestra/crypto/Hestra.Crypto.Functions.h"
#include "Hestra/crypto/Hestra.Crypto.h"
#include "Hestra/tls/Hestra.Tls.Keys.h"
#include "TlsTestSupport.h"
#include "support/ProtoTestSupport.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <thread>

using prototest::Hex;

namespace {

// 1 bound, 0 not bound, -1 refused as malformed.
int BindResult(THestraCryptoASN1Description D, const std::string& HexText)
{
  // A compiler object of its own for each call, so that no case sees the tree bound by the one
  // before.
  THestraCryptoASN1Compiler c;
  try {
    return c.Parse(D, Hex(HexText)) ? 1 : 0;
  } catch (const EHestraCryptoError&) {
    return -1;
  }
}

// Makes an element by hand, without the binder. This lets the reader tests pass in content that
// binding would turn away, such as the INTEGER 007F with its redundant zero. Length has to agree
// with Bytes, so it is set from them.
THestraCryptoLexemData Leaf(THestraCryptoASN1DataType T, const std::string& HexContent)
{
  THestraCryptoLexemData d;
  d.DataType = T;
  d.Bytes = Hex(HexContent);
  d.Length = static_cast<int64_t>(d.Bytes.size());
  return d;
}

// Turns the outcome into text, so that one comparison covers both a wrong error code and no error
// at all ("ok"). Exceptions of other types pass through and fail the test.
std::string Code(const std::function<void()>& F)
{
  try {
    F();
  } catch (const EHestraCryptoError& e) {
    return std::to_string(e.ErrorCode);
  }
  return "ok";
}

} // namespace

TEST(Asn1Binding, EncodingEdgeCases)
{
  struct TCase {
    THestraCryptoASN1Description Desc;
    const char* Der;
    int Expected;
  };
  // The base case 3006 020105 020103 is a SEQUENCE of 6 octets with the INTEGERs 5 and 3. Broken
  // tags or lengths and bad time or UniversalString content give -1, while sound DER that does not
  // fit the schema gives 0. Redundant INTEGER octets and bad characters in a string count as not
  // fitting. The array schema takes its INTEGERs in pairs, so none or two bind and three do not.
  const std::vector<TCase> cases = {
      {asn1_RSA_PUBLIC_KEY_PKCS1_DESC, "3006 020105 020103", 1},
      {asn1_RSA_PUBLIC_KEY_PKCS1_DESC, "3006 020105 020103 00", 0},    // an octet after the SEQUENCE
      {asn1_RSA_PUBLIC_KEY_PKCS1_DESC, "3007 020105 020103 00", 0},    // an octet inside it
      {asn1_RSA_PUBLIC_KEY_PKCS1_DESC, "308106 020105 020103", -1},    // long form for a short length
      {asn1_RSA_PUBLIC_KEY_PKCS1_DESC, "3080 020105 020103 0000", -1}, // indefinite length
      {asn1_RSA_PUBLIC_KEY_PKCS1_DESC, "30820006 020105 020103", -1},  // leading zero length octet
      {asn1_RSA_PUBLIC_KEY_PKCS1_DESC, "3007 02020005 020103", 0},     // INTEGER with a redundant 00
      {asn1_RSA_PUBLIC_KEY_PKCS1_DESC, "3007 0202FF80 020103", 0},     // INTEGER with a redundant FF
      {asn1_RSA_PUBLIC_KEY_PKCS1_DESC, "3007 0202FF7F 020103", 1},     // a negative INTEGER binds
      {asn1_RSA_PUBLIC_KEY_PKCS1_DESC, "3007 1F1E 0100 020103", -1},   // high tag in short-form range
      {asn1_RSA_PUBLIC_KEY_PKCS1_DESC, "3007 1F8001 01 020103", -1},   // high tag with a leading 80
      {asn1_RSA_PUBLIC_KEY_PKCS1_DESC, "3007 1F2100 020103 00", 0},    // a high tag number is not INTEGER
      {asn1_RSASSA_PSS_PARAMS_DESC, "3000", 1},
      {asn1_COMPLEX_CHOICE_DESC, "3002 0400", 1}, // ANY alternative
      {asn1_COMPLEX_CHOICE_DESC, "3002 0500", 1},
      {asn1_PREDEFINED_ARRAY_DESC, "3006 020101 020102", 1},
      {asn1_PREDEFINED_ARRAY_DESC, "3009 020101 020102 020103", 0}, // the third has no partner
      {asn1_PREDEFINED_ARRAY_DESC, "3000", 1},
      {asn1_WRAPPED_CHOICE_DESC, "3005 A003 020107", 1},
      {asn1_WRAPPED_CHOICE_DESC, "3005 A103 020107", 0},
      {asn1_UTC_TIME_DESC, "300F 170D 3439303130313030303030305A", 1},
      {asn1_UTC_TIME_DESC, "300D 170B 3439303130313030303030", -1},             // no seconds
      {asn1_UTC_TIME_DESC, "3013 1711 3439303130313030303030302B30313030", -1}, // offset instead of Z
      {asn1_STRING_DESC, "3005 0C03 EDA080", 0},                                // an encoded surrogate
      {asn1_STRING_DESC, "3004 0C02 C0AF", 0},                                  // an overlong form
      {asn1_STRING_DESC, "3004 1302 4142", 1},
      {asn1_STRING_DESC, "3004 1302 4140", 0},                  // "@" is not printable
      {asn1_UNIVERSAL_STRING_DESC, "3007 1C05 0000004100", -1}, // 5 octets
  };
  for (const auto& c : cases)
    EXPECT_EQ(BindResult(c.Desc, c.Der), c.Expected) << c.Der;
  // BOOLEAN and BIT STRING values, bound through the certificate's
  // extension and unique-id fields would need a whole certificate; the
  // value checks are the same for every container.
  THestraCryptoASN1Compiler c;
  // The modulus content 0080FF starts with a zero octet only because 80 has its top bit set and
  // would read as negative. The unsigned value drops it, leaving 80FF. The element name is found
  // in lower case here and as "PubMod" in a later test, so lookup ignores case.
  ASSERT_TRUE(c.Parse(asn1_RSA_PUBLIC_KEY_PKCS1_DESC, Hex("300A 02030080FF 0203010001")));
  EXPECT_EQ(BytesToHex(c.FindElement("pubmod")->AsUnsignedInteger()), "80FF");
}

TEST(Asn1Reader, Values)
{
  using R = THestraCryptoASN1Reader;
  // The leading 00 is needed before 80 and is stripped. Before 7F it is redundant, and FF01 is
  // negative, so both are refused as an unsigned value.
  EXPECT_EQ(BytesToHex(R::ReadUnsignedInteger(nullptr, Leaf(dtInteger, "0080"))), "80");
  EXPECT_EQ(Code([] { R::ReadUnsignedInteger(nullptr, Leaf(dtInteger, "007F")); }),
            std::to_string(seInvalidDataFormat));
  EXPECT_EQ(Code([] { R::ReadUnsignedInteger(nullptr, Leaf(dtInteger, "FF01")); }),
            std::to_string(seInvalidDataFormat));
  // The text form of an INTEGER is the hex of its content, so it also works for the negative value
  // refused above.
  EXPECT_EQ(R::ReadText(nullptr, Leaf(dtInteger, "FF01")), "FF01");
  // A wrong element type gives seCannotConvert, unlike bad content in the right type, which gives
  // seInvalidDataFormat.
  EXPECT_EQ(Code([] { R::ReadUnsignedInteger(nullptr, Leaf(dtEnumerated, "01")); }), std::to_string(seCannotConvert));
  // The first octet packs two arcs: 2A is 42 = 1 * 40 + 2, hence 1.2. Later arcs use seven bits
  // per octet, so 86 48 is 6 * 128 + 72 = 840.
  EXPECT_EQ(R::ReadObjectIdentifier(nullptr, Leaf(dtObjectIdentifier, "2A864886F70D010101")), "1.2.840.113549.1.1.1");
  EXPECT_EQ(R::ReadText(nullptr, Leaf(dtObjectIdentifier, "551D13")), "2.5.29.19");
  // The first number may itself take several octets: 81 33 is 128 + 51 = 179. From 80 upwards the
  // first arc is 2 and the rest is the second, 179 - 80 = 99.
  EXPECT_EQ(R::ReadObjectIdentifier(nullptr, Leaf(dtObjectIdentifier, "8133")), "2.99");
  // The last octet has its continuation bit set, so the arc is never finished.
  EXPECT_EQ(Code([] { R::ReadObjectIdentifier(nullptr, Leaf(dtObjectIdentifier, "2A80")); }),
            std::to_string(seInvalidDataFormat));
  EXPECT_EQ(Code([] { R::ReadObjectIdentifier(nullptr, Leaf(dtObjectIdentifier, "2A8080")); }),
            std::to_string(seInvalidDataFormat));
  // The first octet of a BIT STRING gives the number of unused bits. With nothing after it the
  // value is empty, which is valid.
  THestraCryptoLexemData bit = Leaf(dtBit, "00");
  EXPECT_TRUE(R::ReadContent(nullptr, bit).empty());
  EXPECT_EQ(R::ReadText(nullptr, bit), "");
  // UTC times: 49 is 2049, 50 is 1950; the UTC value is what comparisons use.
  const TDateTime t49 = R::ReadDateTimeUtc(nullptr, Leaf(dtUTCTime, "3439303130313030303030305A"));
  const TDateTime t50 = R::ReadDateTimeUtc(nullptr, Leaf(dtUTCTime, "3530303130313030303030305A"));
  EXPECT_EQ(DecodeDateTime(t49).Year, 2049);
  EXPECT_EQ(DecodeDateTime(t50).Year, 1950);
  // Empty content yields 0 instead of an error.
  EXPECT_EQ(R::ReadDateTime(nullptr, Leaf(dtUTCTime, "")), 0);
  const TDateTime local = R::ReadDateTime(nullptr, Leaf(dtUTCTime, "3439303130313030303030305A"));
  // A TDateTime counts days, so the tolerance of 1.0 covers the offset of any time zone and the
  // test does not depend on the zone of the machine.
  EXPECT_NEAR(local, UnixToDateTime(DateTimeToUnix(t49) - 0), 1.0); // local differs only by the zone
  // Above U+FFFF a code point needs two UTF-16 units: 1F600 less 10000 is F600, whose upper ten
  // bits (3D) give D83D and lower ten (200) give DE00.
  const std::u16string u = R::ReadUniversalString(nullptr, Leaf(dtUniversalString, "0001F600"));
  EXPECT_EQ(u, std::u16string(u"\xD83D\xDE00"));
}

TEST(Asn1Binding, TwoThreadsCompileOnce)
{
  std::vector<std::thread> threads;
  std::atomic<int> bound{0};
  for (int i = 0; i < 2; ++i)
    threads.emplace_back([&] {
      // Each thread has its own compiler object, so whatever they share must belong to the schema
      // description. The 27 octets are nine INTEGERs of three octets each.
      THestraCryptoASN1Compiler c;
      if (c.Parse(asn1_RSA_PRIVATE_KEY_PKCS1_DESC, Hex("301B 020100 020105 020103 020101 020101 020101 020101 "
                                                       "020101 020101")))
        ++bound;
    });
  // Both threads must be joined before the counters are read, as a running one could still change
  // them.
  for (auto& t : threads)
    t.join();
  EXPECT_EQ(bound, 2);
  // The count belongs to the description and not to a compiler object: two parses, one
  // compilation.
  EXPECT_EQ(THestraCryptoASN1Compiler::CompileCount(asn1_RSA_PRIVATE_KEY_PKCS1_DESC), 1);
}

namespace {

// openssl prints "name=value" and a line break; the break is trimmed and the part after the first
// '=' returned. If there is no '=', find gives npos, adding 1 wraps to 0, and the whole text comes
// back.
std::string OpensslField(const std::string& Pem, const std::string& Option)
{
  std::string out;
  mrvtest::Run({"openssl", "x509", "-in", Pem, "-noout", Option}, &out);
  while (!out.empty() && (out.back() == '\n' || out.back() == ' '))
    out.pop_back();
  return out.substr(out.find('=') + 1);
}

std::string UtcText(TDateTime T)
{
  // openssl prints "Jan  1 00:00:00 2049 GMT"
  static const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // Half a second is added because a time stored as a fraction of a day can lie slightly below the
  // full second, which would print as the second before.
  const TDateParts p = DecodeDateTime(T + 0.5 / 86400.0);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%s %2d %02d:%02d:%02d %d GMT", months[p.Month - 1], p.Day, p.Hour, p.Minute, p.Second,
                p.Year);
  return buf;
}

} // namespace

TEST(Asn1Certificates, ReadFieldByFieldAgainstOpenssl)
{
  MRV_REQUIRE(tlstest::HavePeer("openssl"), "openssl and python3-cryptography");
  const std::string dir = tlstest::CertDir();
  // A certificate valid until after 2050 carries GeneralizedTime.
  ASSERT_EQ(mrvtest::Run({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
                          "-keyout", dir + "/late.key", "-out", dir + "/late.pem", "-days", "20000", "-subj",
                          "/CN=late.test/O=Mirevane", "-addext", "subjectAltName=DNS:late.test"}),
            0);
  // Kind is the expected key kind: 1 for the RSA certificates, 2 for those with an elliptic curve
  // key.
  struct TCase {
    const char* Name;
    const char* KeyOid;
    uint8_t Kind;
  };
  for (const TCase& c : std::vector<TCase>{{"rsa", "1.2.840.113549.1.1.1", 1},
                                           {"rsapss", "1.2.840.113549.1.1.1", 1},
                                           {"ec256", "1.2.840.10045.2.1", 2},
                                           {"ec384", "1.2.840.10045.2.1", 2},
                                           {"ec521", "1.2.840.10045.2.1", 2},
                                           {"late", "1.2.840.10045.2.1", 2}}) {
    // Adds the certificate's name to failure messages from this round of the loop.
    SCOPED_TRACE(c.Name);
    const std::string pem = dir + "/" + c.Name + ".pem";
    const TBytes der = tlstest::PemToDer(pem);
    THestraCryptoAsn1Document doc(afCertificate, der);
    std::string oid;
    doc.ReadOid(oid, "PublicKeyAlgorithm");
    EXPECT_EQ(oid, c.KeyOid);
    TBytes serial;
    doc.ReadUnsignedInteger(serial, "SerialNumber");
    EXPECT_EQ(BytesToHex(serial), OpensslField(pem, "-serial"));
    EXPECT_EQ(UtcText(doc.FindElement("NotBefore")->AsDateTimeUtc()), OpensslField(pem, "-startdate"));
    EXPECT_EQ(UtcText(doc.FindElement("NotAfter")->AsDateTimeUtc()), OpensslField(pem, "-enddate"));
    // Subject data is looked up below "Subject": the first "AttrValue" of
    // the whole certificate is the issuer's.
    const bool late = std::string(c.Name) == "late";
    // The late certificate signs itself, so its issuer and subject are the same and both lookups
    // give late.test. The others are issued by the test CA, where a search of the whole document
    // and one below "Subject" must differ.
    EXPECT_EQ(doc.FindElementIn("Subject", "AttrValue")->AsText(), late ? "late.test" : "localhost");
    EXPECT_EQ(doc.FindElement("AttrValue")->AsText(), late ? "late.test" : "Mirevane Test CA");
    auto* exts = doc.FindElement("Extensions");
    EXPECT_GT(exts->GetCount(), 0);
    EXPECT_EQ(doc.FindElement("SignatureValue")->AsBytes().empty(), false);
    // The same DER goes through the TLS key class, which must agree with openssl on the key as the
    // document did on the fields.
    auto key = THestraTlsPeerKey::CreateFromCertificate(der);
    EXPECT_EQ(key->Kind, c.Kind);
    if (c.Kind == 1) {
      EXPECT_EQ(key->Modulus.size(), 256u);
      EXPECT_EQ(BytesToHex(key->Exponent), "010001");
      std::string mod;
      mrvtest::Run({"openssl", "x509", "-in", pem, "-noout", "-modulus"}, &mod);
      // The modulus has 256 octets, so 512 hex digits after the '=' are taken and the line break
      // is left out.
      EXPECT_EQ(BytesToHex(key->Modulus), mod.substr(mod.find('=') + 1, 512));
    }
  }
  // Dates from 2050 on do not fit the two-digit year of UTCTime, so this end date must have been
  // bound as the other time type.
  THestraCryptoAsn1Document late(afCertificate, tlstest::PemToDer(dir + "/late.pem"));
  EXPECT_EQ(late.FindElement("NotAfter")->Data.DataType, dtGeneralizedTime);
  // Malformed inputs.
  TBytes der = tlstest::PemToDer(dir + "/rsa.pem");
  // Two octets after the outer SEQUENCE are enough for the document to be refused, though the
  // certificate itself is intact.
  der.push_back(0);
  der.push_back(0);
  // Returns the exception's text, or an empty string when the document was accepted, so an
  // unexpected success shows up as a mismatch.
  auto message = [](const TBytes& D, uint8_t F) {
    try {
      THestraCryptoAsn1Document d(F, D);
    } catch (const EHestraCryptoError& e) {
      return std::string(e.what());
    }
    return std::string();
  };
  EXPECT_EQ(message(der, afCertificate), "The ASN.1 document is malformed");
  EXPECT_EQ(message({}, afCertificate), "The ASN.1 document is malformed");
  // The input is still the one with extra octets, so this also shows that the format number is
  // checked before the content.
  EXPECT_EQ(message(der, 5), "Unsupported ASN.1 format");
  THestraCryptoAsn1Document rsa(afCertificate, tlstest::PemToDer(dir + "/rsa.pem"));
  // The parameters of an RSA key are NULL, not an OID, so the element is found but cannot be read
  // as one.
  EXPECT_EQ(Code([&] {
              std::string s;
              rsa.ReadOid(s, "PublicKeyParameters");
            }),
            std::to_string(seCannotConvert));
  // An empty name is reported as an internal error, apart from a name that the schema does not
  // have.
  EXPECT_EQ(Code([&] { rsa.FindElement(""); }), std::to_string(seInternalError));
  EXPECT_EQ(Code([&] { rsa.FindElement("NoSuchName"); }), std::to_string(seElementNotFound));
}

TEST(Asn1Certificates, CryptographyVectorsReadWithoutCrash)
{
  const std::string root = "/usr/lib/python3/dist-packages/cryptography_vectors/x509";
  MRV_REQUIRE(std::filesystem::is_directory(root), "python3-cryptography-vectors");
  int bound = 0, refused = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    const std::string path = entry.path().string();
    // The length test comes first, because a path shorter than four characters would make the
    // substr position wrap and throw.
    if (!entry.is_regular_file() || path.size() < 4 || path.substr(path.size() - 4) != ".der" ||
        entry.file_size() > 200000)
      continue;
    const std::string bytes = mrvtest::ReadFile(path);
    try {
      THestraCryptoAsn1Document doc(afCertificate, TBytes(bytes.begin(), bytes.end()));
      std::string oid;
      doc.ReadOid(oid, "PublicKeyAlgorithm");
      auto key = THestraTlsPeerKey::CreateFromCertificate(TBytes(bytes.begin(), bytes.end()));
      // A file counts as bound only when both the document and the peer key were read. The two
      // library exception types count as refusals; anything else leaves the loop and fails the
      // test.
      ++bound;
    } catch (const EHestraCryptoError&) {
      ++refused;
    } catch (const EHestraTlsError&) {
      ++refused;
    }
  }
  // How many bind depends on the installed files, so the test asks only that at least one was
  // tried.
  EXPECT_GT(bound + refused, 0);
}

TEST(Asn1Schema, CompilerRulesAndStreams)
{
  struct TCase {
    const char* Text;
    int TagOctet; // -1: refused
  };
  // A context tag is 80 plus its number, with 20 added for constructed content: [1] IMPLICIT BIT
  // is 81 and [3] around a SEQ is A3. An IMPLICIT SEQ stays constructed, hence A0. ANY has no tag
  // of its own to replace, so IMPLICIT is refused there, as it is without a tag number.
  for (const TCase& c : std::vector<TCase>{{"\"A\" [1] IMPLICIT BIT", 0x81},
                                           {"\"A\" [3] SEQ {INT}", 0xA3},
                                           {"\"A\" [0] IMPLICIT SEQ {INT}", 0xA0},
                                           {"\"A\" [0] IMPLICIT ANY", -1},
                                           {"\"A\" IMPLICIT INT", -1},
                                           {"\"A\" WHAT", -1},
                                           {"\"A\" SEQ {INT", -1},
                                           {"\"A\" INT[x]", -1}}) {
    THestraCryptoRootLexemInfo root;
    // Starts at the value that stands for refusal, so a schema that throws leaves it unchanged and
    // needs no branch of its own.
    int got = -1;
    try {
      THestraCryptoASN1Compiler::CompileSchema(c.Text, 0, std::strlen(c.Text), &root);
      got = root.Children.at(0)->TagOctet;
    } catch (const EHestraCryptoError& e) {
      EXPECT_EQ(e.ErrorCode, seInvalidDataFormat);
    }
    EXPECT_EQ(got, c.TagOctet) << c.Text;
  }
  // Unnamed simple alternatives fold into one leaf; a named SEQ keeps the
  // choice complex.
  THestraCryptoRootLexemInfo root;
  const std::string text = "\"T\" CHOICE {UTCTIME, GENTIME}, \"U\" CHOICE {INT, \"S\" SEQ {INT}}";
  THestraCryptoASN1Compiler::CompileSchema(text, 0, text.size(), &root);
  EXPECT_EQ(root.Children[0]->DeclaredType, dtSimpleChoice);
  // ChoiceTypes is a bit mask with one bit per data type, so a single leaf can accept either kind
  // of time.
  EXPECT_EQ(root.Children[0]->ChoiceTypes, (1u << dtUTCTime) | (1u << dtGeneralizedTime));
  EXPECT_EQ(root.Children[1]->DeclaredType, dtChoice);

  // A stream is bound from its position; a position past the end is refused.
  THestraCryptoMemoryStream stream;
  // The two FF octets are not valid DER here and would break the parse if the stream's position
  // were ignored.
  stream.Data = Hex("FFFF 3006 020105 020103");
  stream.Position = 2;
  THestraCryptoASN1Compiler c;
  ASSERT_TRUE(c.Bind(asn1_RSA_PUBLIC_KEY_PKCS1_DESC, &stream));
  EXPECT_EQ(BytesToHex(c.FindElement("PubExp")->AsUnsignedInteger()), "03");
  // The stream holds 10 octets, so 99 lies well past its end.
  stream.Position = 99;
  EXPECT_THROW(c.Bind(asn1_RSA_PUBLIC_KEY_PKCS1_DESC, &stream), EHestraCryptoError);
  // No stream: an unbound tree whose nodes are found but absent.
  ASSERT_TRUE(c.Bind(asn1_RSA_PUBLIC_KEY_PKCS1_DESC, static_cast<const THestraCryptoMemoryStream*>(nullptr)));
  // The same compiler object bound real values earlier, so an absent node also shows that none of
  // them remain. Names come from the schema, which is why a known one is found without data and an
  // unknown one still throws.
  EXPECT_TRUE(c.FindElement("PubMod")->IsAbsent());
  EXPECT_THROW(c.FindElement("Nothing"), EHestraCryptoError);
}
