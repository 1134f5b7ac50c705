// The SNMPv3 user-based security model: keys from passwords, localised to
// an agent's engine id, truncated HMACs over whole messages, and the
// privacy ciphers over the scoped PDU (RFC 3414, RFC 3826, RFC 7860, with
// AES-192/256 and triple DES as commonly deployed).
#pragma once

#include "Base/Base.Types.h"
#include "Hestra/crypto/Hestra.Crypto.h"
#include "Hestra/snmp/Hestra.Snmp.Async.h"
#include "Hestra/snmp/Hestra.Snmp.Protocol.h"

#include <cstdint>
#include <string>

enum THestraSnmpAuthType : uint8_t {
  satNone = 0,
  satMd5 = 1,
  satSha1 = 2,
  satSha224 = 3,
  satSha256 = 4,
  satSha384 = 5,
  satSha512 = 6
};

enum THestraSnmpPrivType : uint8_t {
  sptNone = 0,
  sptDes = 1,
  spt3Des = 2,
  sptAes128 = 3,
  sptAes192 = 4,
  sptAes192Cisco = 5,
  sptAes256 = 6,
  sptAes256Cisco = 7
};

struct THestraSnmpUsmKeys {
  THestraSnmpAuthType AuthType = satNone;
  THestraSnmpPrivType PrivType = sptNone;
  TBytes AuthKey;
  TBytes PrivKey;
  ~THestraSnmpUsmKeys()
  {
    secure_zero(AuthKey);
    secure_zero(PrivKey);
  }
};

enum THestraUsmCheck : uint8_t {
  ucOk = 0,
  ucWrongDigest = 1,
  ucBadSecurityLevel = 2,
  ucCannotDecrypt = 3,
  ucMalformed = 4
};

int32_t UsmMacLength(THestraSnmpAuthType AuthType);
int32_t UsmPrivKeyLength(THestraSnmpPrivType PrivType);
std::string UsmPrivName(THestraSnmpPrivType PrivType);
void CheckSecurityLevel(THestraSnmpAuthType AuthType, THestraSnmpPrivType PrivType);
THestraCryptoHashAlgorithm AuthHash(THestraSnmpAuthType AuthType);
TBytes PasswordToKey(THestraSnmpAuthType AuthType, const std::string& Password);
TBytes PasswordToKeyCore(THestraCryptoHashAlgorithm Hash, TByteSpan Octets);
TBytes LocalizeKey(THestraSnmpAuthType AuthType, TByteSpan MasterKey, TByteSpan EngineId);
TBytes LocalizePrivKey(THestraSnmpAuthType AuthType, THestraSnmpPrivType PrivType, TByteSpan MasterKey,
                       TByteSpan EngineId);
TBytes ComputeMac(THestraSnmpAuthType AuthType, TByteSpan Key, TByteSpan Data, int64_t Length);
bool VerifyMac(THestraSnmpAuthType AuthType, TByteSpan Key, TBytes& Message, int64_t Length, int64_t Offset,
               int64_t MacLength);
TBytes UsmEncrypt(THestraSnmpPrivType PrivType, TByteSpan PrivKey, int32_t Boots, int32_t Time, TByteSpan Salt,
                  TByteSpan Plaintext, int64_t Length);
TBytes UsmDecrypt(THestraSnmpPrivType PrivType, TByteSpan PrivKey, int32_t Boots, int32_t Time, TByteSpan Salt,
                  TByteSpan Ciphertext, int64_t Length);
TBytes NextSalt(uint64_t& Counter, THestraSnmpPrivType PrivType, int32_t Boots);
TBytes UsmEncode(THestraSnmpMessage& Message, const THestraSnmpUsmKeys& Keys, uint64_t& Counter, bool Reportable);
THestraUsmCheck UsmCheckIncoming(THestraSnmpMessage* Message, const uint8_t* Data, int64_t Length,
                                 const THestraSnmpUsmKeys& Keys, bool& Authenticated);

// The security model the SNMP client plugs in: one user's settings, the
// master keys made once per password, keys localised per agent, and the
// non-authoritative timeliness check of RFC 3414 (an authenticated reply
// older than what the agent told before is a replay and is dropped).
class THestraSnmpUsmModel : public THestraSnmpSecurityModel {
public:
  THestraSnmpUsmModel(THestraSnmpAuthType authType, const std::string& AuthPassword, THestraSnmpPrivType privType,
                      const std::string& PrivPassword);
  ~THestraSnmpUsmModel() override;

  TBytes EncodeDiscovery(THestraSnmpMessage& Discovery) override;
  TBytes EncodeRequest(THestraSnmpRequest& Request, THestraSnmpMessage& Message) override;
  bool CheckIncoming(THestraSnmpRequest& Request, THestraSnmpMessage& Reply, const uint8_t* Data, size_t Length,
                     bool Discovery, bool& Authenticated) override;
  THestraSnmpOutcome ReportOutcome(const std::string& Oid) override;

  // Seconds an authenticated reply may lag behind the known agent clock.
  static constexpr int32_t TimeWindow = 150;

private:
  void KeysFor(const TBytes& EngineId, THestraSnmpUsmKeys& Keys) const;

  THestraSnmpAuthType AuthType;
  THestraSnmpPrivType PrivType;
  TBytes AuthMaster, PrivMaster;
  uint64_t SaltCounter = 0;
};

THestraSnmpOutcome UsmReportOutcome(const std::string& Oid);
