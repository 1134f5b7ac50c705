/*
 * Turns passwords into keys, uses them to encrypt and sign outgoing SNMPv3 messages, and checks
 * incoming ones. A password is stretched to a master key, which is then hashed with an engine ID
 * to give the key for one agent. Outgoing data is encrypted, encoded with a zeroed MAC field, and
 * signed last; incoming data goes the other way, so nothing is decrypted until its MAC has
 * matched. The model object keeps the master keys and the salt counter, while localised keys are
 * derived again for each message and wiped when their holder goes out of scope.
 */
#include "Hestra/snmp/Hestra.Snmp.Usm.h"

#include "Base/Base.ScopeExit.h"
#include "Base/Base.Tick.h"
#include "Hestra/sys/Hestra.Sys.Types.h"

#include <algorithm>
#include <cstdio>

namespace {

void PutBigEndian32(TBytes& Out, uint32_t V)
{
  for (int s = 24; s >= 0; s -= 8)
    Out.push_back(static_cast<uint8_t>(V >> s));
}

bool IsDesType(THestraSnmpPrivType P)
{
  return P == sptDes || P == spt3Des;
}
// These types lengthen a short localised key by running it through the password algorithm again;
// the others just hash it. Both ends must use the same method, or the key bytes past the first
// digest differ.
bool IsChained(THestraSnmpPrivType P)
{
  return P == spt3Des || P == sptAes192Cisco || P == sptAes256Cisco;
}

// Counts only the bytes handed to the cipher. UsmPrivKeyLength is larger for the DES types,
// because their localised key also carries 8 bytes for the IV. Both AES-256 types fall to the
// default.
int32_t CipherKeyLength(THestraSnmpPrivType P)
{
  switch (P) {
  case sptDes:
    return 8;
  case spt3Des:
    return 24;
  case sptAes128:
    return 16;
  case sptAes192:
  case sptAes192Cisco:
    return 24;
  default:
    return 32;
  }
}

// Key and IV of a privacy type for one message.
void CipherSetup(THestraSnmpPrivType PrivType, TByteSpan PrivKey, int32_t Boots, int32_t Time, TByteSpan Salt,
                 TBytes& Key, TBytes& Iv)
{
  const size_t keyLength = static_cast<size_t>(CipherKeyLength(PrivType));
  Key.assign(PrivKey.begin(), PrivKey.begin() + static_cast<ptrdiff_t>(keyLength));
  Iv.clear();
  if (IsDesType(PrivType)) {
    // The last 8 bytes of the localised key are a pre-IV that is XORed with the salt. DES uses key
    // bytes 0-7 and pre-IV bytes 8-15; 3DES uses 0-23 and 24-31.
    const size_t pre = static_cast<size_t>(UsmPrivKeyLength(PrivType)) - 8;
    for (size_t i = 0; i < 8; ++i)
      Iv.push_back(PrivKey[pre + i] ^ Salt[i]);
  } else {
    // The AES IV is 4 bytes of boots, 4 of time and the 8-byte salt, 16 in all. Boots and time
    // must therefore be the values sent in the message, or the receiver builds another IV.
    PutBigEndian32(Iv, static_cast<uint32_t>(Boots));
    PutBigEndian32(Iv, static_cast<uint32_t>(Time));
    Iv.insert(Iv.end(), Salt.begin(), Salt.end());
  }
}

THestraCryptoCipherAlgorithm CipherOf(THestraSnmpPrivType P)
{
  return P == sptDes ? caDES : P == spt3Des ? caTripleDES : caAES;
}

} // namespace

// Bytes of the HMAC that travel in the message, indexed by the enum value, so the table must keep
// the enum's order. A value past the last type gives 0.
int32_t UsmMacLength(THestraSnmpAuthType AuthType)
{
  static const int32_t lengths[] = {0, 12, 12, 16, 24, 32, 48};
  return AuthType <= satSha512 ? lengths[AuthType] : 0;
}

int32_t UsmPrivKeyLength(THestraSnmpPrivType PrivType)
{
  static const int32_t lengths[] = {0, 16, 32, 16, 24, 24, 32, 32};
  return PrivType <= sptAes256Cisco ? lengths[PrivType] : 0;
}

std::string UsmPrivName(THestraSnmpPrivType PrivType)
{
  static const char* const names[] = {"none", "DES", "3DES", "AES", "AES-192", "AES-192-C", "AES-256", "AES-256-C"};
  return PrivType <= sptAes256Cisco ? names[PrivType] : "none";
}

void CheckSecurityLevel(THestraSnmpAuthType AuthType, THestraSnmpPrivType PrivType)
{
  if (PrivType != sptNone && AuthType == satNone)
    throw EHestraException("SNMPv3 privacy requires authentication; USM does not define privNoAuth");
}

THestraCryptoHashAlgorithm AuthHash(THestraSnmpAuthType AuthType)
{
  switch (AuthType) {
  case satMd5:
    return haMD5;
  case satSha1:
    return haSHA1;
  case satSha224:
    return haSHA224;
  case satSha256:
    return haSHA256;
  case satSha384:
    return haSHA384;
  case satSha512:
    return haSHA512;
  default:
    throw EHestraException("No SNMPv3 authentication algorithm is configured");
  }
}

// Hashes exactly 1048576 bytes of the endlessly repeated input. Octets must not be empty, since
// its length is a divisor below.
TBytes PasswordToKeyCore(THestraCryptoHashAlgorithm Hash, TByteSpan Octets)
{
  const size_t length = Octets.size();
  // The buffer holds whole repetitions, so each pass continues the sequence where the last one
  // stopped. A 10-byte password gives 409 copies or 4090 bytes; 256 full passes cover 1047040
  // bytes and a last partial one the remaining 1536.
  const size_t copies = std::max<size_t>(1, 4096 / length);
  TBytes buffer;
  buffer.reserve(copies * length);
  for (size_t i = 0; i < copies; ++i)
    buffer.insert(buffer.end(), Octets.begin(), Octets.end());
  THestraCryptoHash h(Hash);
  size_t left = 1048576;
  while (left > 0) {
    const size_t n = std::min(left, buffer.size());
    h.UpdateRange(buffer, 0, static_cast<int64_t>(n));
    left -= n;
  }
  secure_zero(buffer);
  return h.Final();
}

TBytes PasswordToKey(THestraSnmpAuthType AuthType, const std::string& Password)
{
  if (Password.empty())
    throw EHestraException("SNMPv3 authentication password is empty");
  return PasswordToKeyCore(AuthHash(AuthType),
                           TByteSpan(reinterpret_cast<const uint8_t*>(Password.data()), Password.size()));
}

// Binds a master key to one agent by hashing master, engine ID and master again, so a key taken
// from one agent does not fit another. The result is one digest long.
TBytes LocalizeKey(THestraSnmpAuthType AuthType, TByteSpan MasterKey, TByteSpan EngineId)
{
  if (MasterKey.empty())
    throw EHestraException("SNMPv3 master key is empty");
  if (EngineId.empty())
    throw EHestraException("SNMPv3 key localisation requires the authoritative engine ID");
  THestraCryptoHash h(AuthHash(AuthType));
  h.Update(MasterKey);
  h.Update(EngineId);
  h.Update(MasterKey);
  return h.Final();
}

// Yields exactly UsmPrivKeyLength bytes, or none for sptNone. The digest comes from the
// authentication hash, so it may be too short or too long for the cipher and is extended or cut.
TBytes LocalizePrivKey(THestraSnmpAuthType AuthType, THestraSnmpPrivType PrivType, TByteSpan MasterKey,
                       TByteSpan EngineId)
{
  CheckSecurityLevel(AuthType, PrivType);
  const size_t needed = static_cast<size_t>(UsmPrivKeyLength(PrivType));
  if (needed == 0)
    return {};
  TBytes key = LocalizeKey(AuthType, MasterKey, EngineId);
  // SHA-1 gives 20 bytes and AES-256 needs 32, so 12 more are taken from a second digest. The
  // smallest digest is 16 bytes and the largest need 32, so one round is enough.
  while (key.size() < needed) {
    TBytes more;
    if (IsChained(PrivType)) {
      // The key so far stands in for a password: it is stretched to a new master key and localised
      // to the same engine.
      TBytes master = PasswordToKeyCore(AuthHash(AuthType), key);
      more = LocalizeKey(AuthType, master, EngineId);
      secure_zero(master);
    } else {
      more = HashBytes(AuthHash(AuthType), key);
    }
    const size_t take = std::min(more.size(), needed - key.size());
    key.insert(key.end(), more.begin(), more.begin() + static_cast<ptrdiff_t>(take));
    secure_zero(more);
  }
  if (key.size() > needed) {
    // Shrinking a vector leaves the old bytes in its memory, so the surplus is wiped while it is
    // still inside the valid range.
    secure_zero(key.data() + needed, key.size() - needed);
    key.resize(needed);
  }
  return key;
}

// Signs the first Length bytes of Data and keeps the leading UsmMacLength bytes of the HMAC, for
// example 12 of the 20 that SHA-1 gives. The MAC field inside Data must already be zero, as the
// sender and receiver both compute over that form.
TBytes ComputeMac(THestraSnmpAuthType AuthType, TByteSpan Key, TByteSpan Data, int64_t Length)
{
  if (AuthType == satNone)
    return {};
  if (Key.empty())
    throw EHestraException("SNMPv3 localised key is empty");
  if (Length < 0 || static_cast<uint64_t>(Length) > Data.size())
    throw EHestraException("SNMPv3 message is too large");
  THestraCryptoHmac mac(AuthHash(AuthType), Key);
  mac.UpdateRange(Data, 0, Length);
  TBytes out = mac.Final();
  out.resize(static_cast<size_t>(UsmMacLength(AuthType)));
  return out;
}

// Recomputes the MAC over Message with its MAC field zeroed, then puts the received bytes back, so
// the buffer is unchanged on return. With satNone there is nothing to compare and the result is
// true.
bool VerifyMac(THestraSnmpAuthType AuthType, TByteSpan Key, TBytes& Message, int64_t Length, int64_t Offset,
               int64_t MacLength)
{
  if (AuthType == satNone)
    return true;
  // Length, Offset and MacLength describe a received message, so a misfit is a failed check, not
  // an exception. Requiring the full MacLength stops a shortened MAC from matching on fewer bytes.
  // Comparing Offset with Length - MacLength avoids a sum that could overflow.
  if (Length < 0 || static_cast<uint64_t>(Length) > Message.size() || Offset < 0 ||
      MacLength != UsmMacLength(AuthType) || Length < MacLength || Offset > Length - MacLength)
    return false;
  const auto at = Message.begin() + static_cast<ptrdiff_t>(Offset);
  TBytes received(at, at + static_cast<ptrdiff_t>(MacLength));
  std::fill(at, at + static_cast<ptrdiff_t>(MacLength), 0);
  TBytes computed;
  {
    // The MAC goes back into the message however the computation ends.
    TScopeExit restore{
        [&] { std::copy(received.begin(), received.end(), Message.begin() + static_cast<ptrdiff_t>(Offset)); }};
    computed = ComputeMac(AuthType, Key, Message, Length);
  }
  // Differences are gathered over all bytes with no early exit, so the time taken does not tell
  // how many leading bytes matched.
  uint8_t diff = 0;
  for (size_t i = 0; i < received.size(); ++i)
    diff |= static_cast<uint8_t>(received[i] ^ computed[i]);
  secure_zero(received);
  secure_zero(computed);
  return diff == 0;
}

namespace {

// CipherSetup slices the key by fixed offsets without checking, so both cipher directions must
// call this first. A longer key is accepted and its tail ignored.
void CheckPrivInput(THestraSnmpPrivType PrivType, TByteSpan PrivKey)
{
  if (PrivType == sptNone || PrivType > sptAes256Cisco)
    throw EHestraException("No SNMPv3 privacy algorithm is configured");
  const int32_t needed = UsmPrivKeyLength(PrivType);
  if (PrivKey.size() < static_cast<size_t>(needed)) {
    char buf[160];
    std::snprintf(buf, sizeof buf, "SNMPv3 %s requires a %d-byte privacy key; received %d bytes",
                  UsmPrivName(PrivType).c_str(), needed, static_cast<int>(PrivKey.size()));
    throw EHestraException(buf);
  }
}

} // namespace

// Encrypts the first Length bytes of Plaintext. The salt must go out with the message, because the
// receiver needs it to rebuild the IV. Bad arguments raise here, since they come from the sending
// side.
TBytes UsmEncrypt(THestraSnmpPrivType PrivType, TByteSpan PrivKey, int32_t Boots, int32_t Time, TByteSpan Salt,
                  TByteSpan Plaintext, int64_t Length)
{
  CheckPrivInput(PrivType, PrivKey);
  if (Salt.size() != 8) {
    char buf[120];
    std::snprintf(buf, sizeof buf, "SNMPv3 msgPrivacyParameters must be %d bytes; received %d bytes", 8,
                  static_cast<int>(Salt.size()));
    throw EHestraException(buf);
  }
  if (Length < 0 || static_cast<uint64_t>(Length) > Plaintext.size())
    throw EHestraException("SNMPv3 payload is too large");
  TBytes input(Plaintext.begin(), Plaintext.begin() + Length);
  // CBC works on whole 8-byte blocks, so 21 bytes become 24 with zeros added. CFB takes any length
  // and needs no padding.
  if (IsDesType(PrivType))
    input.resize((input.size() + 7) / 8 * 8, 0);
  TBytes key, iv, out;
  CipherSetup(PrivType, PrivKey, Boots, Time, Salt, key, iv);
  THestraCryptoCipher cipher(CipherOf(PrivType), IsDesType(PrivType) ? cmCBC : cmCFB128, key);
  cipher.Encrypt(out, input, iv);
  secure_zero(input);
  secure_zero(key);
  return out;
}

// An empty result means the message cannot be decrypted, which UsmCheckIncoming reports as
// ucCannotDecrypt. Salt and ciphertext come from the peer, so their wrong sizes end that way,
// while an unusable key or a Length beyond the data raises.
TBytes UsmDecrypt(THestraSnmpPrivType PrivType, TByteSpan PrivKey, int32_t Boots, int32_t Time, TByteSpan Salt,
                  TByteSpan Ciphertext, int64_t Length)
{
  CheckPrivInput(PrivType, PrivKey);
  if (Salt.size() != 8)
    return {};
  if (Length < 0 || static_cast<uint64_t>(Length) > Ciphertext.size())
    throw EHestraException("SNMPv3 payload is too large");
  if (IsDesType(PrivType) && (Length == 0 || Length % 8 != 0))
    return {};
  TBytes key, iv, out;
  CipherSetup(PrivType, PrivKey, Boots, Time, Salt, key, iv);
  THestraCryptoCipher cipher(CipherOf(PrivType), IsDesType(PrivType) ? cmCBC : cmCFB128, key);
  cipher.Decrypt(out, Ciphertext.subspan(0, static_cast<size_t>(Length)), iv);
  secure_zero(key);
  return out;
}

// Returns 8 bytes built from the counter's value before the increment. The DES types carry boots
// plus the low 32 counter bits, so their salts repeat after 4294967296 messages at the same boots;
// AES uses all 64 bits. Reusing a salt under one key would repeat an IV.
TBytes NextSalt(uint64_t& Counter, THestraSnmpPrivType PrivType, int32_t Boots)
{
  const uint64_t value = Counter++;
  TBytes salt;
  if (IsDesType(PrivType)) {
    PutBigEndian32(salt, static_cast<uint32_t>(Boots));
    PutBigEndian32(salt, static_cast<uint32_t>(value));
  } else {
    PutBigEndian32(salt, static_cast<uint32_t>(value >> 32));
    PutBigEndian32(salt, static_cast<uint32_t>(value));
  }
  return salt;
}

// Fills the security fields of Message from Keys and returns the finished datagram. EngineBoots
// and EngineTime must be set beforehand, as both the cipher and the salt may draw on them.
TBytes UsmEncode(THestraSnmpMessage& Message, const THestraSnmpUsmKeys& Keys, uint64_t& Counter, bool Reportable)
{
  CheckSecurityLevel(Keys.AuthType, Keys.PrivType);
  Message.Version = svV3;
  Message.MsgSecurityModel = 3;
  Message.MsgFlags = {};
  if (Reportable)
    Message.MsgFlags.Include(mfReportable);
  if (Keys.AuthType != satNone)
    Message.MsgFlags.Include(mfAuth);
  if (Keys.PrivType != sptNone)
    Message.MsgFlags.Include(mfPriv);
  // Zeros of the final length hold the place of the MAC. They give the bytes to be signed their
  // required form and let the MAC be written later without moving anything.
  Message.AuthParams.assign(static_cast<size_t>(UsmMacLength(Keys.AuthType)), 0);
  Message.PrivParams.clear();
  Message.EncryptedPdu.clear();
  if (Keys.PrivType != sptNone) {
    const TBytes salt = NextSalt(Counter, Keys.PrivType, Message.EngineBoots);
    Message.PrivParams = salt;
    TBytes scoped = Message.EncodeScopedPdu();
    Message.EncryptedPdu = UsmEncrypt(Keys.PrivType, Keys.PrivKey, Message.EngineBoots, Message.EngineTime, salt,
                                      scoped, static_cast<int64_t>(scoped.size()));
    secure_zero(scoped);
  }
  TBytes data = Message.Encode();
  // The MAC covers the whole encoding, ciphertext included, so it comes last and is copied over
  // the placeholder. Encoding again after this would not be needed, as AuthParams is kept in step
  // with the datagram.
  if (Keys.AuthType != satNone && Message.AuthParamsOffset >= 0) {
    TBytes mac = ComputeMac(Keys.AuthType, Keys.AuthKey, data, static_cast<int64_t>(data.size()));
    std::copy(mac.begin(), mac.end(), data.begin() + Message.AuthParamsOffset);
    Message.AuthParams = mac;
  }
  return data;
}

// Decodes, authenticates, decrypts and then compares the security level, in that order.
// Authenticated becomes true only after a matching MAC, so a caller can tell a verified ucOk from
// an unverified one.
THestraUsmCheck UsmCheckIncoming(THestraSnmpMessage* Message, const uint8_t* Data, int64_t Length,
                                 const THestraSnmpUsmKeys& Keys, bool& Authenticated)
{
  Authenticated = false;
  if (Message == nullptr || Data == nullptr || Length <= 0)
    return ucMalformed;
  if (Message->Decode(Data, static_cast<size_t>(Length)) != speNone)
    return ucMalformed;
  const bool auth = Message->MsgFlags.Contains(mfAuth), priv = Message->MsgFlags.Contains(mfPriv);
  if (priv && !auth)
    return ucBadSecurityLevel;
  if (Keys.AuthType != satNone && auth) {
    // VerifyMac zeroes the MAC field for a while and Data is const, so it works on a copy.
    TBytes copy(Data, Data + Length);
    if (!VerifyMac(Keys.AuthType, Keys.AuthKey, copy, Length, Message->AuthParamsOffset,
                   static_cast<int64_t>(Message->AuthParams.size())))
      return ucWrongDigest;
    Authenticated = true;
  }
  if (priv) {
    // Reached when the message claims authentication but Keys has none to verify it with;
    // decryption is refused then.
    if (!Authenticated)
      return ucBadSecurityLevel;
    if (Keys.PrivType == sptNone || Message->EncryptedPdu.empty())
      return ucCannotDecrypt;
    TBytes plain =
        UsmDecrypt(Keys.PrivType, Keys.PrivKey, Message->EngineBoots, Message->EngineTime, Message->PrivParams,
                   Message->EncryptedPdu, static_cast<int64_t>(Message->EncryptedPdu.size()));
    if (plain.empty())
      return ucCannotDecrypt;
    const auto r = Message->DecodeScopedPdu(plain.data(), plain.size());
    secure_zero(plain);
    if (r != speNone)
      return ucMalformed;
  }
  // The level must equal the configured one in both directions, so an unsigned response to a
  // signed request is refused. Reports are exempt, because an agent that does not know the user or
  // the engine ID cannot sign its answer. The test waits until after decryption, which may reveal
  // the PDU type.
  if (Message->PduType != pduReport && (auth != (Keys.AuthType != satNone) || priv != (Keys.PrivType != sptNone)))
    return ucBadSecurityLevel;
  return ucOk;
}

// ---------------------------------------------------------------------------

THestraSnmpOutcome UsmReportOutcome(const std::string& Oid)
{
  static const std::pair<const char*, THestraSnmpOutcome> table[] = {
      {"1.3.6.1.6.3.15.1.1.1.0", soUnsupportedSecLevel}, {"1.3.6.1.6.3.15.1.1.2.0", soNotInTimeWindow},
      {"1.3.6.1.6.3.15.1.1.3.0", soUnknownUser},         {"1.3.6.1.6.3.15.1.1.4.0", soUnknownEngineId},
      {"1.3.6.1.6.3.15.1.1.5.0", soWrongDigest},         {"1.3.6.1.6.3.15.1.1.6.0", soDecryptionError},
  };
  for (const auto& [oid, outcome] : table)
    if (Oid == oid)
      return outcome;
  return soReport;
}

THestraSnmpUsmModel::THestraSnmpUsmModel(THestraSnmpAuthType authType, const std::string& AuthPassword,
                                         THestraSnmpPrivType privType, const std::string& PrivPassword)
    : AuthType(authType), PrivType(privType)
{
  // Checked first, so that a privacy type implies a filled AuthMaster when the passwords are
  // equal.
  CheckSecurityLevel(AuthType, PrivType);
  if (AuthType != satNone)
    AuthMaster = PasswordToKey(AuthType, AuthPassword);
  // Equal passwords share one master key, which saves hashing another megabyte.
  if (PrivType != sptNone)
    PrivMaster = PrivPassword == AuthPassword ? AuthMaster : PasswordToKey(AuthType, PrivPassword);
  // Starting from a random 64-bit value makes it unlikely that a restarted client repeats the
  // salts of an earlier run.
  const TBytes start = GetRandomBytes(8);
  for (const uint8_t b : start)
    SaltCounter = (SaltCounter << 8) | b;
}

THestraSnmpUsmModel::~THestraSnmpUsmModel()
{
  secure_zero(AuthMaster);
  secure_zero(PrivMaster);
}

// An empty EngineId raises when authentication is on; without it both keys stay empty.
void THestraSnmpUsmModel::KeysFor(const TBytes& EngineId, THestraSnmpUsmKeys& Keys) const
{
  Keys.AuthType = AuthType;
  Keys.PrivType = PrivType;
  if (AuthType != satNone)
    Keys.AuthKey = LocalizeKey(AuthType, AuthMaster, EngineId);
  if (PrivType != sptNone)
    Keys.PrivKey = LocalizePrivKey(AuthType, PrivType, PrivMaster, EngineId);
}

// The agent's engine ID is not known yet, so no key can be localised and the message goes out
// unsigned and unencrypted. It is marked reportable, so that the agent may answer with a report
// that carries its ID.
TBytes THestraSnmpUsmModel::EncodeDiscovery(THestraSnmpMessage& Discovery)
{
  THestraSnmpUsmKeys none;
  return UsmEncode(Discovery, none, SaltCounter, true);
}

TBytes THestraSnmpUsmModel::EncodeRequest(THestraSnmpRequest& Request, THestraSnmpMessage& Message)
{
  THestraSnmpUsmKeys keys;
  KeysFor(Request.EngineId, keys);
  return UsmEncode(Message, keys, SaltCounter, true);
}

// False means the datagram should not be taken as the reply. True with Authenticated false means
// it was accepted unverified, as with discovery and plain reports.
bool THestraSnmpUsmModel::CheckIncoming(THestraSnmpRequest& Request, THestraSnmpMessage& Reply, const uint8_t* Data,
                                        size_t Length, bool Discovery, bool& Authenticated)
{
  Authenticated = false;
  THestraSnmpUsmKeys keys;
  // Without an engine ID the keys stay empty, so a signed message passes only if it is a report,
  // and then counts as unverified.
  if (!Discovery && !Request.EngineId.empty())
    KeysFor(Request.EngineId, keys);
  if (UsmCheckIncoming(&Reply, Data, static_cast<int64_t>(Length), keys, Authenticated) != ucOk)
    return false;
  // Boots and time prove nothing unless the MAC covers them with a known key, so the timeliness
  // checks apply to authenticated replies.
  if (Discovery || !Authenticated)
    return true;
  // RFC 3414 3.2 step 7b for a non-authoritative engine.
  if (Reply.AuthoritativeEngineId != Request.EngineId)
    return false;
  // The boots counter sticks at its maximum, after which the clock no longer orders messages. A
  // lower count than the known one belongs to an earlier run of the agent.
  if (Reply.EngineBoots == 2147483647 || Reply.EngineBoots < Request.EngineBoots)
    return false;
  // Within the same boot the agent clock is projected forward: time 1000 taken 60 seconds ago
  // gives 1060, so replies below 910 are refused. A clock that runs ahead is accepted, and a
  // higher boots count skips the comparison. EngineTimeTaken 0 means there is no reading to
  // project from.
  if (Reply.EngineBoots == Request.EngineBoots && Request.EngineTimeTaken != 0) {
    const int64_t elapsed = static_cast<int64_t>((GetTickCount64() - Request.EngineTimeTaken) / 1000);
    const int64_t estimate = static_cast<int64_t>(Request.EngineTime) + elapsed;
    if (Reply.EngineTime < estimate - TimeWindow)
      return false;
  }
  return true;
}

THestraSnmpOutcome THestraSnmpUsmModel::ReportOutcome(const std::string& Oid)
{
  return UsmReportOutcome(Oid);
}
