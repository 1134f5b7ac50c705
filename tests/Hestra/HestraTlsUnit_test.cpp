// The TLS engine's pieces without a peer: suite table, byte queue, message
// reader and writer, key schedule (RFC 8448 trace, PRF against Python's
// hmac), RSA signatures made by python3-cryptography and openssl, record
// protection, and the client's own messages and refusals.

#include "Hestra/crypto/Hestra.Crypto.ASN1.h"
#include "Hestra/crypto/Hestra.Crypto.Functions.h"
#include "Hestra/crypto/Hestra.Crypto.h"
#include "Hestra/tls/Hestra.Tls.Message.h"
#include "Hestra/tls/Hestra.Tls.Verify.Linux.h"
#include "Hestra/tls/Hestra.Tls.h"
#include "support/ProtoTestSupport.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <sstream>

using prototest::Hex;

namespace {

// Gives upper-case digits, so expected values are written in upper case or passed through Hex and
// back.
std::string ToHex(TByteSpan b)
{
  return BytesToHex(b);
}

// Returns the text of a TLS error, or an empty string if nothing was thrown. Other exception types
// are not caught and fail the test. Alert is written only when an error was caught, so a caller
// that reuses the variable otherwise sees the older value.
template <typename F> std::string TlsError(F&& f, uint8_t* Alert = nullptr)
{
  try {
    f();
  } catch (const EHestraTlsError& e) {
    if (Alert)
      *Alert = e.AlertCode;
    return e.what();
  }
  return "";
}

} // namespace

TEST(TlsTypes, SuiteTableAndHelpers)
{
  THestraTlsCipherSuiteInfo i;
  // A suite belongs to certain versions: 0x1301 exists only in TLS 1.3, and 0xC02F needs exactly
  // TLS 1.2.
  EXPECT_FALSE(GetTlsCipherSuiteInfo(0x1301, tvTls12, i));
  EXPECT_FALSE(GetTlsCipherSuiteInfo(0xC02F, tvTls13, i));
  EXPECT_TRUE(GetTlsCipherSuiteInfo(0xC013, tvTls10, i));
  // TLS 1.0 takes the first CBC IV from the key block, hence 16 bytes. From TLS 1.1 on each record
  // carries its own IV, so the same suite needs none.
  EXPECT_EQ(i.FixedIvLength, 16);
  EXPECT_TRUE(GetTlsCipherSuiteInfo(0xC013, tvTls11, i));
  EXPECT_EQ(i.FixedIvLength, 0);
  EXPECT_FALSE(GetTlsCipherSuiteInfo(0x003C, tvTls11, i));
  EXPECT_FALSE(GetTlsCipherSuiteInfo(0x1301, tvNone, i));
  // 0x00FF is the renegotiation signalling value, which clients send in the suite list but no
  // server can select. The code is still stored in the result although the lookup fails.
  EXPECT_FALSE(GetTlsCipherSuiteInfo(0x00FF, tvTls12, i));
  EXPECT_EQ(i.Suite, 0x00FF);
  EXPECT_EQ(TlsWireVersion(tvTls13), 0x0304);
  EXPECT_EQ(TlsWireVersion(tvNone), 0);
  EXPECT_TRUE(TlsBytesEqual(TBytes{}, TBytes{}));
  // Different lengths compare unequal even though all the bytes present are zero.
  EXPECT_FALSE(TlsBytesEqual(TBytes(31), TBytes(32)));
}

TEST(TlsTypes, ByteQueue)
{
  THestraTlsByteQueue q;
  q.Append(TBytes(300, 7));
  // Data is the storage, not the content: 300 bytes make it 512 long, while Head and Tail mark the
  // used part.
  EXPECT_EQ(q.Data.size(), 512u);
  TBytes out(400);
  // A read gives what there is, 300 of the 400 asked for. Draining the queue sets both marks back
  // to 0 and wipes the storage, so no plaintext stays behind in it.
  EXPECT_EQ(q.Read(out, 0, 400), 300);
  EXPECT_EQ(q.Head, 0);
  EXPECT_EQ(q.Tail, 0);
  for (uint8_t b : q.Data)
    ASSERT_EQ(b, 0);
  EXPECT_EQ(q.Read(out, 0, 10), 0);
  q.Discard(0);
  EXPECT_EQ(TlsError([&] { q.Discard(1); }), "TLS discard range is out of bounds");
  // Offset 2 and count 2 reach index 4 in an array of 3 bytes.
  EXPECT_EQ(TlsError([&] { q.Append(TBytes(3), 2, 2); }), "TLS input range is out of bounds");
}

TEST(TlsMessage, WriterAndReaderLimits)
{
  THestraTlsWriter w;
  // 255 is the most that a one-byte length can express; one byte more must be refused rather than
  // have its length cut to 0.
  w.WriteVector8(TBytes(255));
  EXPECT_EQ(w.TakeBytes()[0], 0xFF);
  EXPECT_EQ(TlsError([&] { w.WriteVector8(TBytes(256)); }), "TLS vector8 is too long");
  w.WriteVector16(TBytes(65535));
  // Taking the bytes also empties the writer, which is why the next result is exactly the three
  // bytes of the uint24.
  w.TakeBytes();
  w.WriteUInt24(0xFFFFFF);
  EXPECT_EQ(ToHex(w.TakeBytes()), "FFFFFF");
  EXPECT_EQ(TlsError([&] { w.WriteUInt24(0x1000000); }), "TLS uint24 value is out of range");
  w.WriteUInt8(1);
  // The buffer that grew for the 65,535-byte vector is not kept: after the take, a single byte
  // brings the capacity only to 64.
  EXPECT_EQ(w.Capacity(), 64);
  const TBytes five{1, 2, 3, 4, 5};
  THestraTlsReader r(five);
  // Takes four of the five bytes. The one left over is trailing data for ExpectEnd, and too little
  // for another uint16.
  r.ReadUInt32();
  uint8_t alert = 0;
  EXPECT_EQ(TlsError([&] { r.ExpectEnd(); }, &alert), "Trailing data in TLS message");
  EXPECT_EQ(alert, taDecodeError);
  EXPECT_EQ(TlsError([&] { r.ReadUInt16(); }), "Truncated TLS message");
  // A reader over a part of the array, from offset 1 for 2 bytes: it sees 02 03 and is then at its
  // end, although the array goes on.
  THestraTlsReader sub(five, 1, 2);
  EXPECT_EQ(sub.ReadUInt16(), 0x0203);
  sub.ExpectEnd();
  // A vector of length zero is valid and differs from a truncated one.
  const TBytes zeroLen{0, 0};
  THestraTlsReader v(zeroLen);
  EXPECT_TRUE(v.ReadVector16().empty());
  EXPECT_EQ(v.Remaining(), 0);
  TBytes rec;
  // 16384 bytes, or 2^14, is the largest plaintext a record may carry.
  BuildPlaintextRecord(rec, 22, TBytes(16384), 0x0303);
  EXPECT_EQ(TlsError([&] { BuildPlaintextRecord(rec, 22, TBytes(16385), 0x0303); }, &alert),
            "TLS plaintext record is too large");
  EXPECT_EQ(alert, taRecordOverflow);
  // An empty body still gets the four-byte header: the type and a 24-bit length of 0.
  EXPECT_EQ(ToHex(BuildHandshakeMessage(2, {})), "02000000");
  // An outgoing message too large for its header is our own fault.
  EXPECT_EQ(TlsError([&] { BuildHandshakeMessage(1, TBytes(0x1000000)); }, &alert),
            "TLS handshake message is too large");
  EXPECT_EQ(alert, taInternalError);
}

TEST(TlsKeys, TranscriptAndRfc8448Schedule)
{
  THestraTlsTranscript t;
  // A handshake header has four bytes. The first message is one short of that; the second has a
  // full header that announces one byte of body which is not there.
  EXPECT_EQ(TlsError([&] { t.AddMessage(TBytes{1, 0, 0}); }), "Truncated TLS handshake header");
  EXPECT_EQ(TlsError([&] { t.AddMessage(TBytes{1, 0, 0, 1}); }), "Invalid TLS handshake message length");
  t.AddMessage(TBytes{1, 0, 0, 0});
  const TBytes h = HashBytes(haSHA256, TBytes{1, 0, 0, 0});
  // After a HelloRetryRequest, TLS 1.3 replaces the first ClientHello in the transcript by a
  // synthetic message: type FE, length 000020 (32) and the hash of what was stored.
  t.ReplaceWithMessageHash(haSHA256);
  EXPECT_EQ(ToHex(t.Stored()), "FE000020" + ToHex(h));

  // RFC 8448, simple 1-RTT handshake.
  const TBytes shared = Hex("8bd4054fb55b9d63fdfbacf9f04b9f0d35e6d63f537563efd46272900f89492d");
  const TBytes zeros(32, 0), empty = HashBytes(haSHA256, {});
  // HKDF-Extract is an HMAC with the salt as its key. With no pre-shared key, both the salt and
  // the input are 32 zero bytes.
  const TBytes early = HmacBytes(haSHA256, zeros, zeros);
  EXPECT_EQ(ToHex(early), "33AD0A1C607EC03B09E6CD9893680CE210ADF300AA1F2660E1B22E10F170F92A");
  TBytes derived, clientHs, serverHs, key, iv;
  DeriveSecret(derived, haSHA256, early, "derived", empty);
  EXPECT_EQ(ToHex(derived), "6F2615A108C702C5678F54FC9DBAB69716C076189C48250CEBEAC3576C3611BA");
  // The previous stage's "derived" secret is the salt and the X25519 result is the input. Each
  // stage of the schedule needs the one before it, so the order of these steps is fixed.
  const TBytes hs = HmacBytes(haSHA256, derived, shared);
  EXPECT_EQ(ToHex(hs), "1DC826E93606AA6FDC0AADC12F741B01046AA6B99F691ED221A9F0CA043FBEAC");
  // The transcript hash over ClientHello and ServerHello. Client and server secrets differ only in
  // their labels.
  const TBytes th = Hex("860c06edc07858ee8e78f0e7428c58edd6b43f2ca3e6e95f02ed063cf0e1cad8");
  DeriveSecret(clientHs, haSHA256, hs, "c hs traffic", th);
  DeriveSecret(serverHs, haSHA256, hs, "s hs traffic", th);
  EXPECT_EQ(ToHex(clientHs), "B3EDDB126E067F35A780B3ABF45E2D8F3B1A950738F52E9600746A0E27A55A21");
  EXPECT_EQ(ToHex(serverHs), "B67B7D690CC16C4E75E54213CB2D37B4E9C912BCDED9105D42BEFD59D391AD38");
  // Overwrites the earlier "derived" value, which the handshake secret no longer needs. The
  // extract that follows gives the master secret, again with zeros as input.
  DeriveSecret(derived, haSHA256, hs, "derived", empty);
  EXPECT_EQ(ToHex(HmacBytes(haSHA256, derived, zeros)),
            "18DF06843D13A08BF2A449844C5F8A478001BC4D4C627984D5A41DA8D0402919");
  // AES-128-GCM takes a 16-byte key and a 12-byte IV.
  HkdfExpandLabel(key, haSHA256, serverHs, "key", {}, 16);
  HkdfExpandLabel(iv, haSHA256, serverHs, "iv", {}, 12);
  EXPECT_EQ(ToHex(key), "3FCE516009C21727D0F2E4E86EE403BC");
  EXPECT_EQ(ToHex(iv), "5D313EB2671276EE13000B30");

  // The output length is encoded in 16 bits, so 65536 does not fit.
  EXPECT_EQ(TlsError([&] { HkdfExpandLabel(key, haSHA256, serverHs, "key", {}, 65536); }),
            "TLS 1.3 HKDF output size is out of range");
  // The label's length is a single byte that also counts the prefix "tls13 ": 6 + 250 = 256, one
  // too many.
  EXPECT_EQ(TlsError([&] { HkdfExpandLabel(key, haSHA256, serverHs, std::string(250, 'a'), {}, 16); }),
            "TLS 1.3 HKDF label is too long");
  EXPECT_EQ(TlsError([&] { DeriveSecret(key, haSHA256, TBytes(31), "x", th); }), "TLS 1.3 secret has the wrong size");
}

TEST(TlsKeys, LegacyPrfAgainstPythonHmac)
{
  const std::string py = mrvtest::Python();
  MRV_REQUIRE(!py.empty(), "python3");
  // An independent P_hash in Python. The secret is the bytes 1 to 47 and the seed is the label
  // followed by the bytes 100 to 163. The C++ values further down must be built the same way, so
  // change both together. The lengths 100, 148 and 104 are not multiples of the digest sizes, so
  // the last block is always cut.
  const char* script = R"(
import hmac, hashlib
def p(h, secret, seed, n):
    out, a = b"", seed
    while len(out) < n:
        a = hmac.new(secret, a, h).digest()
        out += hmac.new(secret, a + seed, h).digest()
    return out[:n]
s = bytes(range(1, 48))
seed = b"test label" + bytes(range(100, 164))
half = (len(s) + 1) // 2
print(p(hashlib.sha256, s, seed, 100).hex())
print(p(hashlib.sha384, s, seed, 148).hex())
print(bytes(x ^ y for x, y in zip(p(hashlib.md5, s[:half], seed, 104), p(hashlib.sha1, s[-half:], seed, 104))).hex())
)";
  std::string out;
  ASSERT_EQ(mrvtest::Run({py, "-c", script}, &out), 0);
  std::istringstream lines(out);
  std::string sha256, sha384, tls10;
  lines >> sha256 >> sha384 >> tls10;
  // 47 bytes is odd on purpose: (47 + 1) / 2 = 24, so the MD5 half is bytes 1 to 24 and the SHA-1
  // half is bytes 24 to 47.
  TBytes secret, seed(64), r;
  for (uint8_t i = 1; i < 48; ++i)
    secret.push_back(i);
  for (int i = 0; i < 64; ++i)
    seed[static_cast<size_t>(i)] = static_cast<uint8_t>(100 + i);
  TlsPHash(r, haSHA256, secret, "test label", seed, 100);
  // Python prints lower-case hex; going through Hex and back brings both sides to the same case.
  EXPECT_EQ(ToHex(r), ToHex(Hex(sha256)));
  TlsPHash(r, haSHA384, secret, "test label", seed, 148);
  EXPECT_EQ(ToHex(r), ToHex(Hex(sha384)));
  // An odd secret: both halves share the middle byte.
  Tls10Prf(r, secret, "test label", seed, 104);
  EXPECT_EQ(ToHex(r), ToHex(Hex(tls10)));
}

TEST(CryptoPublicKey, RsaSignaturesFromPythonAndOpenssl)
{
  const std::string py = mrvtest::Python();
  MRV_REQUIRE(!py.empty(), "python3-cryptography");
  std::string out;
  ASSERT_EQ(mrvtest::Run({py, mrvtest::SourceDir() + "/tests/Hestra/tls/rsa_signatures.py", "2048"}, &out), 0);
  std::istringstream lines(out);
  std::string n, e;
  lines >> n >> e;
  // Two digits are needed per byte, so an odd count gets a leading zero: 10001 becomes 010001.
  if (n.size() % 2)
    n = "0" + n;
  if (e.size() % 2)
    e = "0" + e;
  // A modulus given with a leading zero byte verifies the same.
  const TBytes modulus = Hex("00" + n), exponent = Hex(e);
  int code, scheme, salt;
  std::string msg, sig;
  int checked = 0;
  // Each signature is a group of five fields: hash, scheme, salt length, message and signature.
  // The loop ends when no full group is left.
  while (lines >> code >> scheme >> salt >> msg >> sig) {
    const auto hash = static_cast<THestraCryptoHashAlgorithm>(code);
    const TBytes digest = HashBytes(hash, Hex(msg));
    TBytes s = Hex(sig);
    // Left-pads the signature to the length of the modulus, since RsaVerify wants exactly that
    // length. A signature with leading zeros may be printed shorter.
    s.insert(s.begin(), Hex(n).size() - s.size(), 0);
    const auto sch = static_cast<THestraCryptoRsaScheme>(scheme);
    EXPECT_TRUE(RsaVerify(hash, sch, digest, s, modulus, exponent, salt)) << code << " " << scheme;
    TBytes bad = s;
    bad[100] ^= 1;
    EXPECT_FALSE(RsaVerify(hash, sch, digest, bad, modulus, exponent, salt));
    // One byte shorter than the modulus is refused.
    EXPECT_FALSE(RsaVerify(hash, sch, digest, TBytes(s.begin() + 1, s.end()), modulus, exponent, salt));
    // With exponent 1 the power would simply return the signature unchanged.
    EXPECT_FALSE(RsaVerify(hash, sch, digest, s, modulus, TBytes{1}, salt));
    ++checked;
  }
  // If the script printed no signatures, the loop would pass without having checked anything.
  EXPECT_GT(checked, 0);

  // openssl dgst with the test CA's key.
  const std::string dir = mrvtest::TempDir();
  mrvtest::WriteFile(dir + "/m.txt", "signed by openssl");
  ASSERT_EQ(mrvtest::Run({"openssl", "genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048", "-out",
                          dir + "/k.pem"}),
            0);
  ASSERT_EQ(
      mrvtest::Run({"openssl", "dgst", "-sha256", "-sign", dir + "/k.pem", "-out", dir + "/s.bin", dir + "/m.txt"}), 0);
  std::string text;
  mrvtest::Run({"openssl", "rsa", "-in", dir + "/k.pem", "-noout", "-modulus"}, &text);
  // openssl prints "Modulus=" and then the number in hex; 2048 bits are 512 digits, which also
  // leaves the newline out.
  const std::string mod = text.substr(text.find('=') + 1, 512);
  const std::string sigBin = mrvtest::ReadFile(dir + "/s.bin");
  // The same 17 characters as were written to the file, with no line end.
  const TBytes digest =
      HashBytes(haSHA256, TBytes{'s', 'i', 'g', 'n', 'e', 'd', ' ', 'b', 'y', ' ', 'o', 'p', 'e', 'n', 's', 's', 'l'});
  EXPECT_TRUE(
      RsaVerify(haSHA256, rsPkcs1v15, digest, TBytes(sigBin.begin(), sigBin.end()), Hex(mod), TBytes{1, 0, 1}, 0));
  // Seven FF bytes of padding are too few.
  TBytes em{0, 1};
  em.insert(em.end(), 7, 0xFF);
  em.push_back(0);
  // The rest of the block is correct, DigestInfo and digest alike, so the short padding is the
  // only reason left to refuse it.
  TBytes prefix;
  DigestInfoPrefix(prefix, haSHA256);
  em.insert(em.end(), prefix.begin(), prefix.end());
  em.insert(em.end(), digest.begin(), digest.end());
  EXPECT_FALSE(CheckPkcs1v15(haSHA256, digest, em));
}

TEST(CryptoPublicKey, ModPowSecretMatchesPublic)
{
  // Two implementations are compared on random input. The lengths run from 64 to 183 bytes in
  // steps of 17, so most are not whole machine words.
  for (int round = 0; round < 8; ++round) {
    TBytes m = GetRandomBytes(64 + round * 17);
    // The top bit fixes the length of the modulus and the low bit makes it odd, which ModPowSecret
    // demands. Clearing the top bit of the base further down keeps it below the modulus.
    m[0] |= 0x80;
    m.back() |= 1;
    TBytes b = GetRandomBytes(static_cast<int64_t>(m.size()));
    b[0] &= 0x7F;
    const TBytes e = GetRandomBytes(32);
    TBytes pub, sec;
    ModPowPublic(pub, b, e, m);
    ModPowSecret(sec, b, e, m);
    EXPECT_EQ(ToHex(pub), ToHex(sec));
  }
  TBytes r;
  // Like TlsError, but for the crypto library's own exception class, which TlsError does not
  // catch.
  auto msg = [&](auto f) {
    try {
      f();
    } catch (const EHestraCryptoError& e) {
      return std::string(e.what());
    }
    return std::string();
  };
  // The modulus 01 00 is 256, an even number. In the next check base and modulus are both 257, and
  // an equal base is already too large.
  EXPECT_EQ(msg([&] { ModPowSecret(r, TBytes{2}, TBytes{3}, TBytes{1, 0}); }), "Modulus must be odd");
  EXPECT_EQ(msg([&] {
              ModPowSecret(r, TBytes{1, 1}, TBytes{3}, TBytes{1, 1});
            }),
            "Base must be smaller than the modulus");
  EXPECT_EQ(msg([&] { ModPowPublic(r, TBytes{1}, TBytes{3}, TBytes{0, 0}); }), "Modulus must be positive");
  // A public key of 32 zero bytes yields a zero secret whatever the private key is, so the result
  // would not depend on either side's secret.
  EXPECT_EQ(msg([&] { X25519SharedSecret(r, TBytes(32, 1), TBytes(32, 0)); }), "X25519 produced an all-zero secret");
  EXPECT_EQ(msg([&] { X25519SharedSecret(r, TBytes(32, 1), TBytes(31, 0)); }), "X25519 public key must be 32 bytes");
  // Malformed input to EcdsaVerify gives false and not an exception.
  EXPECT_FALSE(EcdsaVerify(ecP256, TBytes(32), TBytes(8), TBytes{0}));
  EXPECT_FALSE(EcdsaVerify(ecP256, TBytes(32), TBytes(8), TBytes(64, 1)));
}

namespace {

THestraTlsCipherSuiteInfo Suite(uint16_t Code, THestraTlsVersion V)
{
  THestraTlsCipherSuiteInfo i;
  GetTlsCipherSuiteInfo(Code, V, i);
  return i;
}

// Keys are constant fill (3 for the key, 5 for the IV, 9 for the MAC key) with the lengths the
// suite asks for. Any two objects of the same suite and version therefore match, and one can open
// what the other sealed as long as their sequence numbers agree.
std::unique_ptr<THestraTlsRecordProtection> Protection(uint16_t Code, THestraTlsVersion V)
{
  const auto i = Suite(Code, V);
  return std::make_unique<THestraTlsRecordProtection>(V, i, TBytes(static_cast<size_t>(i.KeyLength), 3),
                                                      TBytes(static_cast<size_t>(i.FixedIvLength), 5),
                                                      TBytes(static_cast<size_t>(i.MacKeyLength), 9));
}

// Seals with one object and opens with a twin; returns the open error.
std::string SealOpen(uint16_t Code, THestraTlsVersion V, const TBytes& Plain, TBytes* Record = nullptr,
                     const std::function<void(TBytes&)>& Tamper = {})
{
  auto w = Protection(Code, V), r = Protection(Code, V);
  TBytes rec = w->SealRecord(23, Plain);
  if (Tamper)
    Tamper(rec);
  if (Record)
    *Record = rec;
  uint8_t inner = 0;
  TBytes out;
  return TlsError([&] {
    // The five-byte header is type, version and length. Type and version are passed separately and
    // the body starts at offset 5.
    r->OpenRecord(rec[0], static_cast<uint16_t>((rec[1] << 8) | rec[2]), TByteSpan(rec).subspan(5), inner, out);
    // A wrong result is reported as an error too, so that an empty string from SealOpen means a
    // complete round trip.
    if (out != Plain || inner != 23)
      throw EHestraTlsError("round trip differs", 0);
  });
}

} // namespace

TEST(TlsRecordLayer, FormatsAndRefusals)
{
  // Covers AEAD and CBC suites, the latter with explicit and with chained IVs. The sizes are the
  // limits: empty, one byte, and the full 16384.
  for (auto [code, v] : std::vector<std::pair<uint16_t, THestraTlsVersion>>{{0x1301, tvTls13},
                                                                            {0x1303, tvTls13},
                                                                            {0xC02F, tvTls12},
                                                                            {0xCCA8, tvTls12},
                                                                            {0xC027, tvTls12},
                                                                            {0xC028, tvTls12},
                                                                            {0xC013, tvTls11},
                                                                            {0xC013, tvTls10},
                                                                            {0x000A, tvTls10}})
    for (size_t n : {size_t(0), size_t(1), size_t(16384)})
      EXPECT_EQ(SealOpen(code, v, TBytes(n, 0x41)), "") << code << " " << int(v) << " " << n;

  auto p = Protection(0x1301, tvTls13);
  // An empty TLS 1.3 record is 5 bytes of header, 1 byte for the inner content type and 16 of tag.
  EXPECT_EQ(p->SealRecord(22, {}).size(), 5u + 17u);
  TBytes rec;
  SealOpen(0xC013, tvTls12, {}, &rec);
  // Header, then 16 bytes of explicit IV, then 20 bytes of MAC and 12 of padding to fill two
  // blocks.
  EXPECT_EQ(rec.size(), 5u + 16u + 32u);
  // TLS 1.3 hides the real type inside the ciphertext, so a protected record must say 23 on the
  // outside.
  EXPECT_EQ(SealOpen(0x1301, tvTls13, {}, nullptr, [](TBytes& r) { r[0] = 22; }), "Invalid TLS 1.3 outer content type");
  // A wrong padding byte and a wrong MAC byte look the same.
  uint8_t a1 = 0, a2 = 0;
  const std::string padErr = SealOpen(0xC013, tvTls11, TBytes(5), nullptr, [](TBytes& r) { r[r.size() - 1] ^= 1; });
  // Five bytes of data, 20 of MAC and 7 of padding make two blocks. Index 5 + 16 + 2 skips header
  // and IV and hits the first, while the change above hits the second, where the padding lies. If
  // the two texts differed, the sender of a forged record could tell which check it had passed.
  const std::string macErr = SealOpen(0xC013, tvTls11, TBytes(5), nullptr, [](TBytes& r) { r[5 + 16 + 2] ^= 1; });
  EXPECT_EQ(padErr, "TLS record authentication failed");
  EXPECT_EQ(macErr, padErr);
  (void)a1;
  (void)a2;
  auto gcm = Protection(0xC02F, tvTls12);
  uint8_t inner = 0;
  TBytes out;
  // A GCM record in TLS 1.2 needs at least 24 bytes: 8 of explicit nonce and 16 of tag. 23 bytes
  // fail that test, while 15 do not even hold a tag and stop at the general check.
  EXPECT_EQ(TlsError([&] { gcm->OpenRecord(23, 0x0303, TBytes(23), inner, out); }), "Truncated TLS 1.2 GCM record");
  EXPECT_EQ(TlsError([&] { gcm->OpenRecord(23, 0x0303, TBytes(15), inner, out); }), "Truncated protected TLS record");
  auto t13 = Protection(0x1301, tvTls13);
  // TLS 1.3 allows 16384 + 256 = 16640 bytes of ciphertext; this is one more.
  EXPECT_EQ(TlsError([&] { t13->OpenRecord(23, 0x0303, TBytes(16641), inner, out); }), "TLS 1.3 record overflow");
  // An inner plaintext of zeros only has no content type.
  auto w13 = Protection(0x1301, tvTls13), r13 = Protection(0x1301, tvTls13);
  w13->SequenceNumber = 0;
  TBytes zeros = w13->SealRecord(23, TBytes(3, 0));
  // Re-seal by hand: the sealed record carries type 23 at the end; use the
  // cipher directly to make an inner plaintext of zeros.
  {
    // Uses the same fill as Protection: key bytes 3 and IV bytes 5. For sequence number 0 the
    // nonce is the IV itself, so the reader, which has opened nothing yet, can decrypt this
    // record.
    THestraCryptoCipher c(caAES, cmAEAD, TBytes(16, 3));
    TBytes ct, tag;
    // The additional data is the record header, whose length covers 4 bytes of zeros and 16 of
    // tag.
    const TBytes aad{23, 3, 3, 0, 20};
    c.Seal(TBytes(4, 0), TBytes(12, 5), aad, ct, tag);
    ct.insert(ct.end(), tag.begin(), tag.end());
    EXPECT_EQ(TlsError([&] { r13->OpenRecord(23, 0x0303, ct, inner, out); }),
              "TLS 1.3 inner plaintext has no content type");
  }
  // TLS 1.0 chains the IV from the last ciphertext block.
  auto w10 = Protection(0x002F, tvTls10);
  const TBytes first = w10->SealRecord(23, TBytes(10, 1));
  EXPECT_EQ(ToHex(w10->Iv), ToHex(TByteSpan(first).subspan(first.size() - 16)));
  // The last sequence number is used once.
  auto seq = Protection(0x1301, tvTls13);
  // The highest number may still be used for one record. A wrap to 0 after it would repeat nonces
  // under the same key, so the next seal must fail.
  seq->SequenceNumber = UINT64_MAX;
  seq->SealRecord(23, TBytes(1));
  EXPECT_EQ(TlsError([&] { seq->SealRecord(23, TBytes(1)); }), "TLS record sequence exhausted");
  const auto i = Suite(0xC02F, tvTls12);
  // For GCM in TLS 1.2 the fixed part of the IV is 4 bytes, as the rest travels in the record. The
  // 12 bytes given here would suit TLS 1.3.
  EXPECT_EQ(TlsError([&] { THestraTlsRecordProtection x(tvTls12, i, TBytes(16), TBytes(12), {}); }),
            "TLS traffic IV has the wrong size");
}

namespace {

TBytes Record(uint8_t Type, const TBytes& Body, uint16_t Version = 0x0303)
{
  TBytes r;
  BuildPlaintextRecord(r, Type, Body, Version);
  return r;
}

// Takes everything that is pending, so a later call returns only what was produced since.
TBytes DrainOutput(THestraTlsClient& C)
{
  TBytes out(static_cast<size_t>(C.PendingOutput()));
  C.ReadOutput(out, 0, static_cast<int32_t>(out.size()));
  return out;
}

// The legacy session ID of a ClientHello record (after the record and
// handshake headers, the version and the random).
TBytes SessionIdOf(const TBytes& Hello)
{
  // 43 is the index of the length byte; the ID itself starts at 44.
  const size_t at = 5 + 4 + 2 + 32;
  if (Hello.size() <= at)
    return {};
  // Clamped to the record, so a short or odd hello gives a shorter ID and no read past the end.
  const size_t end = std::min(Hello.size(), at + 1 + Hello[at]);
  return TBytes(Hello.begin() + at + 1, Hello.begin() + end);
}

// A ServerHello with the given random and extensions.
TBytes ServerHello(const TBytes& Random, const TBytes& SessionId, uint16_t Suite, const TBytes& Extensions,
                   uint16_t Version = 0x0303)
{
  THestraTlsWriter w;
  // TLS 1.3 also says 0x0303 here; the real version is in an extension, which the caller supplies.
  w.WriteUInt16(Version);
  w.WriteBytes(Random);
  w.WriteVector8(SessionId);
  w.WriteUInt16(Suite);
  // The null compression method.
  w.WriteUInt8(0);
  // The extension block is written even when it is empty, as a length of 0.
  w.WriteVector16(Extensions);
  return BuildHandshakeMessage(2, w.TakeBytes());
}

} // namespace

TEST(TlsClient, ClientHelloBytes)
{
  // For an IP address the hello carries no server_name extension, which makes 260 bytes the base
  // size for the checks below.
  THestraTlsClient ip("192.168.1.254");
  ip.StartHandshake();
  const TBytes first = DrainOutput(ip);
  ASSERT_EQ(first.size(), 260u);
  // Record type 22 with version 0301, length 00FF (255, so 260 with the header), then ClientHello
  // with length 0000FB (251) and version 0303.
  EXPECT_EQ(ToHex(TByteSpan(first).subspan(0, 11)), "16030100FF010000FB0303");
  // Everything but the randoms and the key share is fixed.
  TBytes fixed = first;
  // Blanks the variable parts: the random at 11 to 42, the session ID at 44 to 75 and the X25519
  // share in the last 32 bytes. Byte 43 is the length of the ID and stays. The last step works
  // only while key_share is the final extension.
  std::fill(fixed.begin() + 11, fixed.begin() + 43, 0);
  std::fill(fixed.begin() + 44, fixed.begin() + 76, 0);
  std::fill(fixed.end() - 32, fixed.end(), 0);
  // 0x44 is 68 bytes, or 34 suites of two bytes. Their order is the client's preference, so a
  // change of order fails here too.
  std::string suites = "0044";
  for (const char* code :
       {"1301", "1303", "1302", "C02F", "C02B", "CCA8", "CCA9", "C030", "C02C", "009E", "009F", "009C",
        "009D", "C027", "C028", "C013", "C014", "C012", "C023", "C024", "C009", "C00A", "C008", "0067",
        "006B", "0033", "0039", "0016", "003C", "003D", "002F", "0035", "000A", "00FF"})
    suites += code;
  const std::string extensions = "006E"                                 // 110 bytes of extensions
                                 "000A00080006001D00170018"             // supported groups
                                 "000B00020100"                         // point formats
                                 "000D00180016080404030805050308060603" // signature algorithms
                                 "0401050106010203"
                                 "0201"
                                 "00170000"                   // extended master secret
                                 "FF01000100"                 // renegotiation info
                                 "002B0009080304030303020301" // supported versions
                                 "003300260024001D0020";      // key share header
  EXPECT_EQ(ToHex(fixed), "16030100FF010000FB0303" + std::string(64, '0') + "20" + std::string(64, '0') + suites +
                              "0100" + extensions + std::string(64, '0'));
  THestraTlsClient named("example.com");
  named.StartHandshake();
  // The server_name extension adds 2 bytes of type, 2 of length, 2 of list length, 1 of name type
  // and 2 of name length, then the 11 characters of the name.
  EXPECT_EQ(DrainOutput(named).size(), 260u + 9 + 11);
  for (auto [name, ok] : std::vector<std::pair<std::string, bool>>{
           {"256.1.1.1", true}, {"1.2.3", true}, {std::string(253, 'a'), true}, {std::string(254, 'a'), false}}) {
    THestraTlsClient c(name);
    if (ok) {
      c.StartHandshake();
      // The server_name extension: 9 bytes of headers and the name.
      EXPECT_EQ(DrainOutput(c).size(), 260u + 9 + name.size()) << name;
    } else {
      EXPECT_EQ(TlsError([&] { c.StartHandshake(); }), "TLS server name has an invalid length");
      // The refused name leaves the client failed, not new, so it cannot be started again with
      // better luck.
      EXPECT_EQ(c.State(), tsFailed);
    }
  }
  // The literal is split because a hex escape takes in every hex digit that follows: without the
  // break, the c of "cher" would become part of \xBC.
  THestraTlsClient idn("b\xC3\xBC"
                       "cher.example");
  EXPECT_EQ(TlsError([&] { idn.StartHandshake(); }), "TLS server name must be an ASCII DNS name");
}

TEST(TlsClient, FeedingAndRefusals)
{
  THestraTlsClient c("localhost");
  EXPECT_EQ(TlsError([&] { c.FeedInput(TBytes(1)); }), "Start the TLS handshake before input");
  // Input that comes too early throws but changes nothing, and the handshake can still be started.
  EXPECT_EQ(c.State(), tsNew);
  c.StartHandshake();
  DrainOutput(c);
  // In these tests FeedInput returns 1 while a record is incomplete, 0 when the input was
  // processed and 2 once the connection has failed. Failures found in the input are not thrown;
  // they are read from ErrorMessage and ErrorAlert.
  EXPECT_EQ(c.FeedInput(TBytes{}), 1);
  // A record too large fails at its header, with record_overflow queued.
  EXPECT_EQ(c.FeedInput(TBytes{22, 3, 3, 0x48, 0x01}), 2);
  // The header announced 0x4801 = 18433 bytes, one more than 16384 + 2048, and no body was fed at
  // all.
  EXPECT_EQ(c.ErrorMessage(), "TLS record is too large");
  // An alert record of two bytes: level 2, fatal, and code 0x16 = 22, record_overflow.
  EXPECT_EQ(ToHex(DrainOutput(c)), "15030300020216");

  // A warning alert other than close_notify ends the connection too.
  THestraTlsClient w("localhost");
  w.StartHandshake();
  DrainOutput(w);
  const TBytes alert = Record(21, TBytes{1, 90});
  // Feeds all but the last byte singly. The client has to keep the partial header and body between
  // calls.
  for (size_t i = 0; i + 1 < alert.size(); ++i)
    EXPECT_EQ(w.FeedInput(TBytes{alert[i]}), 1);
  EXPECT_EQ(w.FeedInput(TBytes{alert.back()}), 2);
  EXPECT_EQ(w.ErrorMessage(), "Peer sent TLS alert 90");
  EXPECT_EQ(w.ErrorAlert(), 90);
  // An alert from the peer is not answered with one of our own.
  EXPECT_EQ(w.PendingOutput(), 0);
}

TEST(TlsClient, ServerHelloChecks)
{
  // Hello builds the server's answer from the session ID the client sent, since that ID is new for
  // each client and TLS 1.3 requires it to be echoed.
  struct TCase {
    const char* Label;
    std::function<TBytes(const TBytes& SessionId)> Hello;
    const char* Message;
    uint8_t Alert;
  };
  const TBytes random(32, 0x11);
  TBytes downgrade1 = random, downgrade2 = random;
  // The marker fills the last eight bytes of the random: "DOWNGRD" in 24 to 30, then one byte that
  // names the kind. Only 0 and 1 are defined for it, so 2 makes an ordinary random.
  for (TBytes* d : {&downgrade1, &downgrade2})
    std::copy_n("DOWNGRD", 7, d->begin() + 24);
  downgrade1[31] = 1;
  downgrade2[31] = 2;
  auto tls13 = [&](const TBytes& Share) {
    // Captures by value because the result is stored in the table and runs later, when the share
    // passed in as a temporary is gone.
    return [=](const TBytes& SessionId) {
      THestraTlsWriter e;
      // supported_versions (43) selects TLS 1.3.
      e.WriteUInt16(43);
      e.WriteUInt16(2);
      e.WriteUInt16(0x0304);
      // key_share (51) for group 29, X25519. Its length counts 2 bytes of group and 2 of key
      // length besides the key.
      e.WriteUInt16(51);
      e.WriteUInt16(static_cast<uint16_t>(4 + Share.size()));
      e.WriteUInt16(29);
      e.WriteVector16(Share);
      return ServerHello(random, SessionId, 0x1301, e.TakeBytes());
    };
  };
  const std::vector<TCase> cases = {
      {"downgrade marker 1", [&](const TBytes&) { return ServerHello(downgrade1, {}, 0xC02F, {}); },
       "TLS downgrade marker received", taIllegalParameter},
      {"all-zero X25519 secret", tls13(TBytes(32, 0)), "Invalid TLS server key share", taIllegalParameter},
      {"short X25519 share", tls13(TBytes(31, 9)), "Invalid X25519 server key share", taIllegalParameter},
      {"1.3 suite under 1.2", [&](const TBytes&) { return ServerHello(random, {}, 0x1301, {}); },
       "Server selected an unoffered cipher", taIllegalParameter},
      {"session id not echoed",
       [&](const TBytes& SessionId) {
         // Builds a correct hello and cuts out its extensions, which start at 4 + 2 + 32 + 1 + 32
         // + 3 + 2 = 76: header, version, random, ID length, ID, suite with compression, and
         // extension length. The hello is then rebuilt with an empty ID, so the missing echo is
         // its only defect.
         TBytes h = tls13(TBytes(32, 9))(SessionId);
         return ServerHello(random, {}, 0x1301, TBytes(h.begin() + 4 + 2 + 32 + 1 + 32 + 3 + 2, h.end()));
       },
       "TLS 1.3 session ID was not echoed", taIllegalParameter},
  };
  for (const auto& t : cases) {
    SCOPED_TRACE(t.Label);
    THestraTlsClient c("localhost");
    c.StartHandshake();
    const TBytes sessionId = SessionIdOf(DrainOutput(c));
    EXPECT_EQ(c.FeedInput(Record(22, t.Hello(sessionId))), 2);
    EXPECT_EQ(c.ErrorMessage(), t.Message);
    EXPECT_EQ(c.ErrorAlert(), t.Alert);
    // Nothing secret outlives the failure.
    EXPECT_FALSE(c.HoldsSecrets());
  }
  // The other DOWNGRD ending is not a marker.
  THestraTlsClient ok("localhost");
  ok.StartHandshake();
  EXPECT_EQ(ok.FeedInput(Record(22, ServerHello(downgrade2, {}, 0xC02F, {}))), 0);
  // The hello was accepted as TLS 1.2 and the client now waits for the certificate.
  EXPECT_EQ(ok.Step(), stLegacyCertificate);
}

TEST(TlsClient, HelloRetryRequestWithCookie)
{
  // A HelloRetryRequest is a ServerHello in every other respect; this fixed random is what marks
  // it.
  const TBytes retryRandom = Hex("CF21AD74E59A6111BE1D8C021E65B891C2A211167ABB8C5E079E09E2C8A8339C");
  auto hrr = [&](const TBytes& SessionId, uint16_t Group) {
    THestraTlsWriter e;
    e.WriteUInt16(43);
    e.WriteUInt16(2);
    e.WriteUInt16(0x0304);
    // In a retry, key_share holds only the two-byte group that the server wants and no key.
    e.WriteUInt16(51);
    e.WriteUInt16(2);
    e.WriteUInt16(Group);
    // The cookie extension: 2 bytes of length and 10 of content.
    e.WriteUInt16(44);
    e.WriteUInt16(12);
    e.WriteVector16(TBytes(10, 0xC0));
    return Record(22, ServerHello(retryRandom, SessionId, 0x1301, e.TakeBytes()));
  };
  THestraTlsClient c("127.0.0.1");
  c.StartHandshake();
  const TBytes sessionId = SessionIdOf(DrainOutput(c));
  // Group 23 is P-256. The first hello lists it as supported but sends only an X25519 share, so
  // asking for it is legitimate.
  EXPECT_EQ(c.FeedInput(hrr(sessionId, 23)), 0);
  const TBytes second = DrainOutput(c);
  // The cookie adds 4 + 2 + 10 = 16 bytes, and a 65-byte P-256 point in place of 32 bytes adds 33.
  ASSERT_EQ(second.size(), 260u + 16 + 33);
  // The second hello uses record version 0303, where the first had 0301.
  EXPECT_EQ(ToHex(TByteSpan(second).subspan(0, 3)), "160303");
  const std::string hex = ToHex(second);
  // The cookie sits between supported_versions and a 65-byte P-256 share.
  EXPECT_NE(hex.find("002C000C000AC0C0C0C0C0C0C0C0C0C000330047004500170041"), std::string::npos);
  EXPECT_EQ(c.Step(), stServerHello);
  // Only one retry is allowed, even if the second one names yet another group.
  EXPECT_EQ(c.FeedInput(hrr(sessionId, 24)), 2);
  EXPECT_EQ(c.ErrorMessage(), "Second TLS HelloRetryRequest");

  THestraTlsClient same("127.0.0.1");
  same.StartHandshake();
  // The client has already sent a share for group 29, so this retry would ask for nothing new.
  EXPECT_EQ(same.FeedInput(hrr(SessionIdOf(DrainOutput(same)), 29)), 2);
  EXPECT_EQ(same.ErrorMessage(), "Invalid TLS retry key-share group");
}

// Sets the client's fields directly and so gets round the need for a server to shake hands with.
struct THestraTlsClientTestAccess {
  // A client in the established state with record keys of its own, for the
  // application-data paths.
  static std::unique_ptr<THestraTlsClient> Established(uint16_t Code, THestraTlsVersion V)
  {
    auto c = std::make_unique<THestraTlsClient>("localhost");
    // The hello is produced and thrown away, so that the output the tests measure holds only what
    // they cause.
    c->StartHandshake();
    DrainOutput(*c);
    c->FVersion = V;
    c->SuiteInfo = Suite(Code, V);
    // Both directions get the same keys. A separate object from Protection can thus play the peer,
    // as long as each side starts at sequence number 0.
    c->WriteProtection = Protection(Code, V);
    c->ReadProtection = Protection(Code, V);
    c->FState = tsEstablished;
    c->FHandshakeComplete = true;
    c->FStep = stDone;
    return c;
  }
};

namespace {

std::unique_ptr<THestraTlsClient> Established(uint16_t Code, THestraTlsVersion V)
{
  return THestraTlsClientTestAccess::Established(Code, V);
}

// Walks the record headers and returns the length of each body less Overhead, which for AEAD
// suites is the plaintext size. Overhead must not exceed a record's length, because the
// subtraction is unsigned.
std::vector<size_t> RecordSizes(const TBytes& Out, size_t Overhead)
{
  std::vector<size_t> sizes;
  for (size_t at = 0; at + 5 <= Out.size();) {
    const size_t len = (size_t(Out[at + 3]) << 8) | Out[at + 4];
    sizes.push_back(len - Overhead);
    at += 5 + len;
  }
  return sizes;
}

} // namespace

TEST(TlsClient, ApplicationDataAndClosing)
{
  auto c12 = Established(0xC02F, tvTls12);
  // 20000 bytes are split at the record limit into 16384 and 3616. The overhead of 24 is 8 bytes
  // of nonce and 16 of tag.
  c12->WritePlaintext(TBytes(20000, 1));
  EXPECT_EQ(RecordSizes(DrainOutput(*c12), 8 + 16), (std::vector<size_t>{16384, 3616}));
  // TLS 1.0 CBC: the 1/n-1 split of every write.
  auto c10 = Established(0x002F, tvTls10);
  c10->WritePlaintext(TBytes(20000, 1));
  const TBytes out10 = DrainOutput(*c10);
  // CBC padding varies with the content, so the raw lengths are collected here.
  std::vector<size_t> lens;
  for (size_t at = 0; at + 5 <= out10.size(); at += 5 + ((size_t(out10[at + 3]) << 8) | out10[at + 4]))
    lens.push_back((size_t(out10[at + 3]) << 8) | out10[at + 4]);
  // 20000 bytes become 1, 16384 and 3615. Sending a single byte first gives the remaining data an
  // IV that could not be foreseen.
  ASSERT_EQ(lens.size(), 3u);
  EXPECT_EQ(lens[0], 32u); // 1 byte, 20 of MAC, 11 of padding
  // A write of one byte is all used up by the split, and no empty record follows it.
  c10->WritePlaintext(TBytes(1, 1));
  EXPECT_EQ(RecordSizes(DrainOutput(*c10), 0).size(), 1u);

  // The peer's close_notify is answered with ours; writing is then closed.
  auto c = Established(0x1301, tvTls13);
  auto peer = Protection(0x1301, tvTls13);
  EXPECT_EQ(c->FeedInput(peer->SealRecord(21, TBytes{1, 0})), 0);
  EXPECT_EQ(c->State(), tsClosed);
  // One record went out in reply; 17 is the inner type byte plus the tag.
  EXPECT_EQ(RecordSizes(DrainOutput(*c), 17).size(), 1u);
  EXPECT_EQ(TlsError([&] { c->WritePlaintext(TBytes(1)); }), "TLS application-data writes are closed");
  auto twice = Established(0x1301, tvTls13);
  twice->Close();
  twice->Close();
  // Closing twice sends a single close_notify. The state stays tsClosing because the peer's has
  // not arrived.
  EXPECT_EQ(RecordSizes(DrainOutput(*twice), 17).size(), 1u);
  EXPECT_EQ(twice->State(), tsClosing);
  // Application data after our close_notify still fails the connection.
  EXPECT_EQ(twice->FeedInput(Protection(0x1301, tvTls13)->SealRecord(23, TBytes(3, 7))), 2);
  EXPECT_EQ(twice->ErrorMessage(), "Application data before TLS handshake");
}

TEST(TlsKeys, CertificateKeyMustLieOnItsCurve)
{
  MRV_REQUIRE(!mrvtest::FindProgram("openssl").empty(), "openssl");
  const std::string dir = mrvtest::TempDir();
  // The certificate is written as DER in spite of its file name, so its bytes can be parsed
  // without decoding.
  ASSERT_EQ(mrvtest::Run({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
                          "-keyout", dir + "/k.pem", "-out", dir + "/c.pem", "-days", "2", "-subj", "/CN=x", "-outform",
                          "DER"}),
            0);
  const std::string raw = mrvtest::ReadFile(dir + "/c.pem");
  TBytes der(raw.begin(), raw.end());
  EXPECT_EQ(THestraTlsPeerKey::CreateFromCertificate(der)->Kind, 2);
  THestraCryptoAsn1Document doc(afCertificate, der);
  const auto* spk = doc.FindElement("SubjectPublicKey");
  // The public key ends with the Y coordinate, so the element's last byte is the lowest byte of Y.
  // For a given X only Y and p - Y lie on the curve, so flipping one bit takes the point off it
  // while the encoding stays well formed.
  const size_t lastY = static_cast<size_t>(spk->Data.Position + spk->Data.HeaderLength + spk->Data.Length - 1);
  der[lastY] ^= 1;
  EXPECT_EQ(TlsError([&] { THestraTlsPeerKey::CreateFromCertificate(der); }), "Invalid P-256 certificate public key");
}

TEST(TlsClient, RecordedHandshakesReplay)
{
  // Server flights recorded from openssl s_server and gnutls-serv (the fuzz
  // seeds; DHE over TLS 1.0 and 1.2 in the RFC 7919 group of 2048 bits),
  // replayed to a client with the same fixed random source, byte by byte
  // and whole: the server's Finished proves the shared secret.
  for (const char* name : {"replay13", "replay13_retry", "replay12", "replay10", "replay12_dhe"}) {
    SCOPED_TRACE(name);
    const std::string data = mrvtest::ReadFile(mrvtest::SourceDir() + "/fuzz/corpus/tls_handshake/" + name);
    ASSERT_GT(data.size(), 2u);
    for (bool byteByByte : {false, true}) {
      THestraTlsClient c("localhost");
      // An empty string means the chain is accepted. The replay only asks that some certificate
      // arrived.
      c.CertificateVerifier = [](const std::vector<TBytes>& Chain, const std::string&) {
        return Chain.empty() ? std::string("no chain") : std::string();
      };
      // Must give the bytes used when the flights were recorded, since the client's private keys
      // come from it. Each buffer is filled from its own index (1, 8, 15, ...), so the bytes do
      // not depend on earlier calls.
      c.RandomSource = [](TBytes& b) {
        for (size_t i = 0; i < b.size(); ++i)
          b[i] = static_cast<uint8_t>(i * 7 + 1);
      };
      c.StartHandshake();
      // The first two bytes of a seed file are not part of the server's flight.
      const TByteSpan flight(reinterpret_cast<const uint8_t*>(data.data()) + 2, data.size() - 2);
      if (byteByByte)
        for (size_t i = 0; i < flight.size() && c.State() != tsFailed; ++i)
          c.FeedInput(flight.subspan(i, 1));
      else
        c.FeedInput(flight);
      EXPECT_TRUE(c.HandshakeComplete()) << c.ErrorMessage();
      EXPECT_NE(c.State(), tsFailed) << c.ErrorMessage();
    }
  }
}

namespace {

// A recorded server flight cut into its handshake messages (each with its
// 4-byte header) and the records after them.
struct TFlight {
  // Kept apart from the records, since one record may hold several messages and one message may
  // span records.
  std::vector<TBytes> Messages;
  TBytes Rest;
  uint16_t Version = 0x0303; // of the records
  // Puts each message in a record of its own, whatever the recording did. The handshake hash
  // covers messages and not record headers, so the server's Finished still fits.
  TBytes Bytes() const
  {
    TBytes out;
    for (const TBytes& m : Messages) {
      const TBytes r = Record(22, m, Version);
      out.insert(out.end(), r.begin(), r.end());
    }
    out.insert(out.end(), Rest.begin(), Rest.end());
    return out;
  }
};

TFlight ReadFlight(const std::string& Seed)
{
  const std::string data = mrvtest::ReadFile(mrvtest::SourceDir() + "/fuzz/corpus/tls_handshake/" + Seed);
  const TBytes d(data.begin() + 2, data.end());
  TFlight f;
  // Takes the version from the first record's header, so that a TLS 1.0 flight is rebuilt with its
  // own version.
  if (d.size() > 3)
    f.Version = static_cast<uint16_t>(d[1] << 8 | d[2]);
  TBytes hs;
  size_t at = 0;
  // Joins the bodies of the leading handshake records and stops at the first record of another
  // type. From there on the bytes are kept unparsed in Rest.
  while (at + 5 <= d.size() && d[at] == 22) {
    const size_t len = size_t(d[at + 3]) << 8 | d[at + 4];
    hs.insert(hs.end(), d.begin() + at + 5, d.begin() + at + 5 + len);
    at += 5 + len;
  }
  f.Rest.assign(d.begin() + at, d.end());
  // Cuts the joined bytes by the 24-bit length in each message header.
  for (size_t m = 0; m + 4 <= hs.size();) {
    const size_t len = size_t(hs[m + 1]) << 16 | size_t(hs[m + 2]) << 8 | hs[m + 3];
    f.Messages.emplace_back(hs.begin() + m, hs.begin() + m + 4 + len);
    m += 4 + len;
  }
  return f;
}

// The fields of a DHE ServerKeyExchange body: p, g, Ys, then what follows
// them (the scheme and the signature) as it stands.
struct TDheParams {
  TBytes P, G, Ys, Tail;
};

TDheParams ReadDheParams(const TBytes& Message)
{
  // Starts behind the four-byte handshake header.
  THestraTlsReader r(Message, 4, static_cast<int32_t>(Message.size()) - 4);
  TDheParams d;
  d.P = r.ReadVector16();
  d.G = r.ReadVector16();
  d.Ys = r.ReadVector16();
  // Whatever the three vectors left unread. Its layout depends on the version: TLS 1.2 puts a
  // signature scheme before the signature, TLS 1.0 does not.
  d.Tail.assign(Message.end() - r.Remaining(), Message.end());
  return d;
}

// The inverse of ReadDheParams. All lengths are computed anew, so a field whose size was changed
// still gives a well-formed message and is judged by its value.
TBytes DheMessage(const TDheParams& D)
{
  THestraTlsWriter w;
  w.WriteVector16(D.P);
  w.WriteVector16(D.G);
  w.WriteVector16(D.Ys);
  TBytes body = w.TakeBytes();
  body.insert(body.end(), D.Tail.begin(), D.Tail.end());
  return BuildHandshakeMessage(thtServerKeyExchange, body);
}

// The prime of a named group of RFC 7919, as openssl gives it.
TBytes FfdhePrime(const std::string& Group)
{
  // If openssl fails, the result is empty and the size checks of the caller catch it.
  const std::string file = mrvtest::TempDir() + "/" + Group + ".pem";
  std::string text;
  if (mrvtest::Run(
          {"openssl", "genpkey", "-genparam", "-algorithm", "DH", "-pkeyopt", "group:" + Group, "-out", file}) != 0 ||
      mrvtest::Run({"openssl", "asn1parse", "-in", file}, &text) != 0)
    return {};
  // The prime is the first INTEGER in the listing; its hex digits run from the next colon to the
  // end of the line.
  const size_t integer = text.find("INTEGER");
  const size_t colon = text.find(':', integer);
  return Hex(text.substr(colon + 1, text.find('\n', colon) - colon - 1));
}

} // namespace

// The DHE ServerKeyExchange of recorded flights, changed one field at a
// time: the modulus floor and its form, the generator and the server's share
// inside (1, p - 1), the groups of RFC 7919 taken (they fail only at the
// signature, which covers them), and the signature itself under TLS 1.2 and
// TLS 1.0.
TEST(TlsClient, DheServerKeyExchangeChecks)
{
  MRV_REQUIRE(!mrvtest::FindProgram("openssl").empty(), "openssl");
  const TBytes ffdhe3072 = FfdhePrime("ffdhe3072"), ffdhe4096 = FfdhePrime("ffdhe4096");
  ASSERT_EQ(ffdhe3072.size(), 384u);
  ASSERT_EQ(ffdhe4096.size(), 512u);
  // The prime is odd, so flipping its lowest bit subtracts 1 without a borrow.
  auto minus1 = [](TBytes P) {
    P.back() ^= 1;
    return P;
  };
  struct TCase {
    const char* Label;
    const char* Seed;
    std::function<void(TDheParams&)> Change;
    const char* Message;
    uint8_t Alert;
  };
  // The signature is never made anew, so a change that gets as far as "signature failed" has
  // passed the checks on the group and the share. For the oversized modulus, 769 bytes in front of
  // 256 make 1025, or 8200 bits.
  const std::vector<TCase> cases = {
      {"1024-bit group", "replay12_dhe",
       [](TDheParams& d) {
         // 128 bytes are exactly 1024 bits. The low bit is set because the cut could leave an even
         // number, which would be refused for another reason.
         d.P.resize(128);
         d.P.back() |= 1;
       },
       "TLS DHE group is shorter than 2048 bits", taHandshakeFailure},
      {"1016-bit modulus", "replay12_dhe",
       [](TDheParams& d) {
         // One byte less gives another message and alert: this size is unsupported, while 1024
         // bits is merely too short.
         d.P.resize(127);
         d.P.back() |= 1;
       },
       "Unsupported TLS DHE modulus", taIllegalParameter},
      {"even modulus", "replay12_dhe", [](TDheParams& d) { d.P.back() &= 0xFE; }, "Unsupported TLS DHE modulus",
       taIllegalParameter},
      {"modulus over 8192 bits", "replay12_dhe", [](TDheParams& d) { d.P.insert(d.P.begin(), 769, 0xFF); },
       "Unsupported TLS DHE modulus", taIllegalParameter},
      {"generator 1", "replay12_dhe",
       [](TDheParams& d) {
         // The value 1 with a leading zero byte, so a check of the length alone would not notice
         // it.
         d.G = {0, 1};
       },
       "Invalid TLS DHE generator", taIllegalParameter},
      {"generator p - 1", "replay12_dhe", [&](TDheParams& d) { d.G = minus1(d.P); }, "Invalid TLS DHE generator",
       taIllegalParameter},
      {"share 0", "replay12_dhe", [](TDheParams& d) { d.Ys = {0}; }, "Invalid TLS DHE server share",
       taIllegalParameter},
      {"share 1", "replay12_dhe", [](TDheParams& d) { d.Ys = {1}; }, "Invalid TLS DHE server share",
       taIllegalParameter},
      {"share p - 1", "replay12_dhe", [&](TDheParams& d) { d.Ys = minus1(d.P); }, "Invalid TLS DHE server share",
       taIllegalParameter},
      {"share p", "replay12_dhe", [](TDheParams& d) { d.Ys = d.P; }, "Invalid TLS DHE server share",
       taIllegalParameter},
      {"ffdhe3072", "replay12_dhe",
       [&](TDheParams& d) {
         // The recorded share stays as it is; being below the smaller prime, it is also in range
         // for this larger one.
         d.P = ffdhe3072;
         d.G = {2};
       },
       "TLS ServerKeyExchange signature failed", taDecryptError},
      {"ffdhe4096", "replay12_dhe",
       [&](TDheParams& d) {
         d.P = ffdhe4096;
         d.G = {2};
       },
       "TLS ServerKeyExchange signature failed", taDecryptError},
      {"share changed under 1.2", "replay12_dhe", [](TDheParams& d) { d.Ys.back() ^= 4; },
       "TLS ServerKeyExchange signature failed", taDecryptError},
      {"signature changed under 1.2", "replay12_dhe", [](TDheParams& d) { d.Tail.back() ^= 1; },
       "TLS ServerKeyExchange signature failed", taDecryptError},
      {"signature changed under 1.0", "replay10", [](TDheParams& d) { d.Tail.back() ^= 1; },
       "TLS ServerKeyExchange signature failed", taDecryptError},
      {"empty signature", "replay12_dhe",
       [](TDheParams& d) {
         // Keeps the two bytes of the scheme and sets the signature's length to 0.
         d.Tail = {d.Tail[0], d.Tail[1], 0, 0};
       },
       "Empty ServerKeyExchange signature", taDecodeError},
      {"byte after the signature", "replay10", [](TDheParams& d) { d.Tail.push_back(0); },
       "Trailing data in TLS message", taDecodeError},
  };
  // Uses the same random bytes as the recording: the server's signature covers the client's
  // random, so with others even an unchanged flight would fail.
  auto client = [] {
    auto c = std::make_unique<THestraTlsClient>("localhost");
    c->CertificateVerifier = [](const std::vector<TBytes>&, const std::string&) { return std::string(); };
    c->RandomSource = [](TBytes& b) {
      for (size_t i = 0; i < b.size(); ++i)
        b[i] = static_cast<uint8_t>(i * 7 + 1);
    };
    c->StartHandshake();
    return c;
  };
  // The flights rebuilt from their fields unchanged still complete.
  for (const char* seed : {"replay12_dhe", "replay10"}) {
    // This control run matters for the cases below: it shows that taking a message apart and
    // rebuilding it does no damage, so their failures come from the change alone.
    TFlight flight = ReadFlight(seed);
    for (TBytes& m : flight.Messages)
      if (m[0] == thtServerKeyExchange)
        m = DheMessage(ReadDheParams(m));
    auto c = client();
    c->FeedInput(flight.Bytes());
    EXPECT_TRUE(c->HandshakeComplete()) << seed << ": " << c->ErrorMessage();
  }
  for (const auto& t : cases) {
    SCOPED_TRACE(t.Label);
    TFlight flight = ReadFlight(t.Seed);
    auto ske = std::find_if(flight.Messages.begin(), flight.Messages.end(),
                            [](const TBytes& m) { return m[0] == thtServerKeyExchange; });
    ASSERT_NE(ske, flight.Messages.end());
    TDheParams d = ReadDheParams(*ske);
    ASSERT_EQ(d.P.size(), 256u); // both were recorded in ffdhe2048
    t.Change(d);
    *ske = DheMessage(d);
    auto c = client();
    c->FeedInput(flight.Bytes());
    EXPECT_EQ(c->State(), tsFailed);
    EXPECT_EQ(c->ErrorMessage(), t.Message);
    EXPECT_EQ(c->ErrorAlert(), t.Alert);
    // A failure in the middle of the key exchange must also leave no key material in the client.
    EXPECT_FALSE(c->HoldsSecrets());
  }
}

// A wildcard covers one label, never a whole registry: nothing right under
// a suffix of the ICANN part of the public suffix list, whatever the case or
// form of the name.
TEST(TlsNames, WildcardsStopAtPublicSuffixes)
{
  // The less plain rows: foo.ck is itself a suffix because the list has a wildcard rule for ck;
  // xn--55qx5d.cn is a suffix given in its ASCII form; github.io is on the list too, but in its
  // private part, so a wildcard beneath it is allowed. The star must be the whole label, hence
  // f*.example.com matches nothing, and it stands for exactly one label, so neither example.com
  // nor a.b.example.com fits.
  const struct {
    const char* Pattern;
    const char* Host;
    bool Matches;
  } cases[] = {
      {"*.example.com", "foo.example.com", true},
      {"*.EXAMPLE.com", "Foo.Example.COM", true},
      {"*.example.com", "example.com", false},
      {"*.example.com", "a.b.example.com", false},
      {"*.com", "foo.com", false},
      {"*.co.uk", "foo.co.uk", false},
      {"*.CO.UK", "foo.co.uk", false},
      {"*.foo.ck", "bar.foo.ck", false},
      {"*.xn--55qx5d.cn", "a.xn--55qx5d.cn", false},
      {"*.github.io", "me.github.io", true},
      {"*.example.co.uk", "www.example.co.uk", true},
      {"f*.example.com", "foo.example.com", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(TlsDnsNameMatches(c.Pattern, c.Host), c.Matches) << c.Pattern << " for " << c.Host;
}
