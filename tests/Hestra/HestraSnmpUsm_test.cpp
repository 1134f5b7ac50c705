// The SNMPv3 user-based security model: key derivation against RFC 3414's
// vectors (SHA-2 against the same construction computed by Python's
// hashlib), key lengthening, MACs, the privacy ciphers and the checks of
// incoming messages.
#include "Base/Base.Tick.h"
#include "Hestra/crypto/Hestra.Crypto.Functions.h"
#include "Hestra/snmp/Hestra.Snmp.Usm.h"
#include "Hestra/sys/Hestra.Async.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <string>

using mrvtest::ErrorOf;

namespace {

// The Python script in KeysFromPasswords spells out the same 12 bytes, so the two must be changed
// together.
const TBytes EngineId = HexToBytes("000000000000000000000002");

std::string Hex(const TBytes& B)
{
  return BytesToHex(B);
}

} // namespace

TEST(HestraSnmpUsm, KeysFromPasswords)
{
  // RFC 3414 appendix A.3.
  struct TCase {
    THestraSnmpAuthType Type;
    std::string Master, Local;
  };
  const std::vector<TCase> rfc = {
      {satMd5, "9FAF3283884E92834EBC9847D8EDD963", "526F5EED9FCCE26F8964C2930787D82B"},
      {satSha1, "9FB5CC0381497B3793528939FF788D5D79145211", "6695FEBC9288E36282235FC7151F128497B38F3F"},
  };
  for (const auto& c : rfc) {
    // The master key depends only on the password. Localizing mixes in the engine ID, which gives
    // the same user a different key on each agent.
    const TBytes master = PasswordToKey(c.Type, "maplesyrup");
    EXPECT_EQ(Hex(master), c.Master);
    EXPECT_EQ(Hex(LocalizeKey(c.Type, master, EngineId)), c.Local);
  }
  // SHA-2 and a 5000-octet password against the same construction in Python.
  MRV_REQUIRE(!mrvtest::Python().empty(), "python3");
  // The script repeats the password to fill 1048576 bytes, cuts off the excess and hashes that to
  // k, then hashes k + engine ID + k. For the 10 letters of "maplesyrup" that is 104858 copies,
  // 1048580 bytes, of which the last 4 are cut.
  const std::string script =
      "import hashlib,sys\n"
      "pw=sys.argv[2].encode()*int(sys.argv[3]); e=bytes.fromhex('000000000000000000000002')\n"
      "h=hashlib.new(sys.argv[1]); data=(pw*(1048576//len(pw)+1))[:1048576]; h.update(data); k=h.digest()\n"
      "print(k.hex().upper(), hashlib.new(sys.argv[1], k+e+k).hexdigest().upper())\n";
  const std::vector<std::pair<THestraSnmpAuthType, const char*>> sha2 = {
      {satSha224, "sha224"}, {satSha256, "sha256"}, {satSha384, "sha384"}, {satSha512, "sha512"}, {satSha1, "sha1"}};
  for (const auto& [type, name] : sha2)
    for (const auto& [word, times] : std::vector<std::pair<std::string, int>>{{"maplesyrup", 1}, {"abcde", 1000}}) {
      std::string out;
      ASSERT_EQ(mrvtest::Run({mrvtest::Python(), "-c", script, name, word, std::to_string(times)}, &out), 0);
      std::string password;
      for (int i = 0; i < times; ++i)
        password += word;
      const TBytes master = PasswordToKey(type, password);
      // The script prints both keys in upper-case hex with a space between and a newline at the
      // end, and the whole output is compared.
      EXPECT_EQ(Hex(master) + " " + Hex(LocalizeKey(type, master, EngineId)) + "\n", out) << name << " " << times;
    }
  EXPECT_EQ(ErrorOf([] { PasswordToKey(satMd5, ""); }), "SNMPv3 authentication password is empty");
  EXPECT_EQ(ErrorOf([] { PasswordToKey(satNone, "x"); }), "No SNMPv3 authentication algorithm is configured");
  EXPECT_EQ(ErrorOf([] { LocalizeKey(satMd5, TBytes{1}, TBytes{}); }),
            "SNMPv3 key localisation requires the authoritative engine ID");
}

TEST(HestraSnmpUsm, PrivacyKeyLengthening)
{
  const TBytes master = PasswordToKey(satSha1, "maplesyrup");
  const TBytes local = LocalizeKey(satSha1, master, EngineId);
  const TBytes hashed = LocalizePrivKey(satSha1, sptAes256, master, EngineId);
  ASSERT_EQ(hashed.size(), 32u);
  TBytes expect = local;
  const TBytes more = HashBytes(haSHA1, local);
  // SHA-1 gives a local key of 20 bytes and AES-256 needs 32. The missing 12 are the first bytes
  // of the hash of the local key.
  expect.insert(expect.end(), more.begin(), more.begin() + 12);
  EXPECT_EQ(hashed, expect);
  const TBytes chained = LocalizePrivKey(satSha1, sptAes256Cisco, master, EngineId);
  expect = local;
  // The Cisco variant gets the same 12 bytes another way: the local key is used as if it were a
  // password, expanded and localized again with the same engine ID. Both variants share the first
  // 20 bytes, but their keys don't work with each other.
  const TBytes next = LocalizeKey(satSha1, PasswordToKeyCore(haSHA1, local), EngineId);
  expect.insert(expect.end(), next.begin(), next.begin() + 12);
  EXPECT_EQ(chained, expect);
  // SHA-256 already gives 32 bytes, so nothing has to be added. DES takes 16, half for the key
  // itself and half to form the initial vector.
  EXPECT_EQ(LocalizePrivKey(satSha256, sptAes256, PasswordToKey(satSha256, "maplesyrup"), EngineId).size(), 32u);
  EXPECT_EQ(LocalizePrivKey(satMd5, sptDes, PasswordToKey(satMd5, "maplesyrup"), EngineId).size(), 16u);
  EXPECT_EQ(ErrorOf([&] { LocalizePrivKey(satNone, sptDes, master, EngineId); }),
            "SNMPv3 privacy requires authentication; USM does not define privNoAuth");
}

TEST(HestraSnmpUsm, CiphersRoundTripAndRefuseBadInput)
{
  uint64_t counter = 41;
  const TBytes plain = {0x30, 0x05, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
  // This relies on the enumerators following each other without gaps from sptDes to
  // sptAes256Cisco. The size check below also needs the DES types to come before the AES ones.
  for (int p = sptDes; p <= sptAes256Cisco; ++p) {
    const auto priv = static_cast<THestraSnmpPrivType>(p);
    SCOPED_TRACE(UsmPrivName(priv));
    const TBytes key = LocalizePrivKey(satSha1, priv, PasswordToKey(satSha1, "privpass"), EngineId);
    const TBytes salt = NextSalt(counter, priv, 7);
    const TBytes c = UsmEncrypt(priv, key, 7, 1234, salt, plain, static_cast<int64_t>(plain.size()));
    // DES works on blocks of 8, so the 13 bytes grow to 16. AES runs as a stream here and keeps
    // the length.
    EXPECT_EQ(c.size(), priv <= spt3Des ? 16u : plain.size());
    TBytes back = UsmDecrypt(priv, key, 7, 1234, salt, c, static_cast<int64_t>(c.size()));
    // Decrypting DES returns the padding as well, 16 bytes, so it is cut back to 13 before
    // comparing.
    back.resize(plain.size());
    EXPECT_EQ(back, plain);
  }
  // Consecutive salts differ by one in their counter part.
  uint64_t n = 5;
  // NextSalt advances the counter it is given, from 5 to 6 over these two calls. AES uses all 8
  // bytes for the counter, while DES puts the third argument in the first 4 and the counter in the
  // last 4.
  EXPECT_EQ(BytesToHex(NextSalt(n, sptAes128, 9)), "0000000000000005");
  EXPECT_EQ(BytesToHex(NextSalt(n, sptDes, 9)), "0000000900000006");
  EXPECT_EQ(ErrorOf([] { UsmEncrypt(sptDes, TBytes(10), 0, 0, TBytes(8), TBytes(8), 8); }),
            "SNMPv3 DES requires a 16-byte privacy key; received 10 bytes");
  EXPECT_EQ(ErrorOf([] { UsmEncrypt(sptAes128, TBytes(16), 0, 0, TBytes(7), TBytes(8), 8); }),
            "SNMPv3 msgPrivacyParameters must be 8 bytes; received 7 bytes");
  // 20 bytes are not a whole number of DES blocks. Decrypting answers with an empty result here
  // and doesn't throw, unlike the bad key and salt sizes above.
  EXPECT_TRUE(UsmDecrypt(sptDes, TBytes(16), 0, 0, TBytes(8), TBytes(20), 20).empty());
}

TEST(HestraSnmpUsm, EncodeAndCheckIncoming)
{
  THestraSnmpUsmKeys keys;
  keys.AuthType = satSha256;
  keys.PrivType = sptAes128;
  const TBytes master = PasswordToKey(satSha256, "authpass1");
  keys.AuthKey = LocalizeKey(satSha256, master, EngineId);
  // The privacy password goes through the hash of the authentication type too, so both keys depend
  // on satSha256.
  keys.PrivKey = LocalizePrivKey(satSha256, sptAes128, PasswordToKey(satSha256, "privpass1"), EngineId);
  THestraSnmpMessage out;
  out.PduType = pduResponse;
  out.AuthoritativeEngineId = EngineId;
  out.EngineBoots = 3;
  out.EngineTime = 400;
  out.UserName = "mrv";
  out.MsgId = 17;
  out.RequestId = 99;
  out.AddVarBind("1.3.6.1.2.1.1.5.0", 0x04, TBytes{'h', 'o', 's', 't'});
  uint64_t counter = 1;
  const TBytes wire = UsmEncode(out, keys, counter, false);
  THestraSnmpMessage in;
  bool authenticated = false;
  ASSERT_EQ(UsmCheckIncoming(&in, wire.data(), static_cast<int64_t>(wire.size()), keys, authenticated), ucOk);
  EXPECT_TRUE(authenticated);
  ASSERT_EQ(in.VarBinds.size(), 1u);
  EXPECT_EQ(in.RequestId, 99);
  // One flipped octet anywhere in the message fails the digest.
  TBytes bad = wire;
  // The changed byte lies near the end, in the encrypted part. The digest covers the bytes as
  // sent, so the result is a wrong digest and not a decoding error.
  bad[bad.size() - 3] ^= 1;
  EXPECT_EQ(UsmCheckIncoming(&in, bad.data(), static_cast<int64_t>(bad.size()), keys, authenticated), ucWrongDigest);
  // The wrong privacy key decrypts to rubbish.
  THestraSnmpUsmKeys other;
  other.AuthType = keys.AuthType;
  other.PrivType = keys.PrivType;
  other.AuthKey = keys.AuthKey;
  other.PrivKey = TBytes(16, 0x55);
  // The authentication key is right, so the digest passes and only the decrypted content is wrong.
  // Rubbish can fail to parse in more than one way, so no particular result is expected.
  EXPECT_NE(UsmCheckIncoming(&in, wire.data(), static_cast<int64_t>(wire.size()), other, authenticated), ucOk);
  // A response without authentication to a request made with it is refused;
  // a report is accepted at any level.
  THestraSnmpUsmKeys none;
  THestraSnmpMessage plain;
  plain.PduType = pduResponse;
  plain.AuthoritativeEngineId = EngineId;
  const TBytes open = UsmEncode(plain, none, counter, false);
  EXPECT_EQ(UsmCheckIncoming(&in, open.data(), static_cast<int64_t>(open.size()), keys, authenticated),
            ucBadSecurityLevel);
  // An agent has to be able to report an unknown engine or a wrong clock before the two sides
  // share keys and time, so the same keyless encoding passes as a report.
  plain.PduType = pduReport;
  const TBytes report = UsmEncode(plain, none, counter, false);
  EXPECT_EQ(UsmCheckIncoming(&in, report.data(), static_cast<int64_t>(report.size()), keys, authenticated), ucOk);
  EXPECT_EQ(UsmCheckIncoming(&in, report.data(), 0, keys, authenticated), ucMalformed);
}

TEST(HestraSnmpUsm, RepliesOlderThanTheAgentClockAreDropped)
{
  THestraSnmpUsmModel model(satSha1, "authpass1", sptNone, "");
  THestraAsyncEngine engine;
  THestraSnmpAsync manager(&engine);
  THestraSnmpRequest request(manager, {HestraFamilyIPv4, "127.0.0.1", 161, 0});
  // The request holds the last known agent clock, boots 5 and time 1000, with the local tick at
  // which it was taken. The agent's present time is estimated from these.
  request.EngineId = EngineId;
  request.EngineBoots = 5;
  request.EngineTime = 1000;
  request.EngineTimeTaken = GetTickCount64();
  THestraSnmpUsmKeys keys;
  keys.AuthType = satSha1;
  // Made from the model's own password, so that each reply has a valid digest and only its clock
  // decides.
  keys.AuthKey = LocalizeKey(satSha1, PasswordToKey(satSha1, "authpass1"), EngineId);
  struct TCase {
    int32_t Boots, Time;
    bool Accepted;
  };
  // A reply may lag by up to 150 seconds: 851 is 149 behind and passes, 849 is 151 behind and
  // fails. Exactly 850 is left out, as time passing during the test could tip it. A lower boot
  // count fails whatever its time, a higher one passes even at time 1, and the largest value,
  // 2147483647, is refused although it is higher.
  const std::vector<TCase> cases = {{5, 1000, true},  {5, 851, true}, {5, 849, false},
                                    {4, 5000, false}, {6, 1, true},   {2147483647, 1000, false}};
  uint64_t counter = 0;
  for (const auto& c : cases) {
    THestraSnmpMessage reply;
    reply.PduType = pduResponse;
    reply.AuthoritativeEngineId = EngineId;
    reply.EngineBoots = c.Boots;
    reply.EngineTime = c.Time;
    const TBytes wire = UsmEncode(reply, keys, counter, false);
    THestraSnmpMessage in;
    bool authenticated = false;
    EXPECT_EQ(model.CheckIncoming(request, in, wire.data(), wire.size(), false, authenticated), c.Accepted)
        << c.Boots << " " << c.Time;
  }
}
