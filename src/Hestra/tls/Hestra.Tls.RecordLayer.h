// Protection of the records of one direction of a TLS connection: TLS 1.3
// AEAD, TLS 1.2 AEAD, and CBC with HMAC (MAC, then encrypt).
#pragma once

#include "Base/Base.Types.h"
#include "Hestra/crypto/Hestra.Crypto.h"
#include "Hestra/tls/Hestra.Tls.Types.h"

#include <cstdint>
#include <memory>

class THestraTlsRecordProtection {
public:
  THestraTlsVersion Version = tvNone;
  THestraTlsCipherSuiteInfo SuiteInfo;
  std::unique_ptr<THestraCryptoCipher> CipherObject;
  TBytes Iv;
  TBytes MacKey;
  uint64_t SequenceNumber = 0;
  bool SequenceExhausted = false;

  THestraTlsRecordProtection(THestraTlsVersion Version, const THestraTlsCipherSuiteInfo& SuiteInfo, TByteSpan Key,
                             TByteSpan Iv, TByteSpan MacKey);
  ~THestraTlsRecordProtection();
  THestraTlsRecordProtection(const THestraTlsRecordProtection&) = delete;
  THestraTlsRecordProtection& operator=(const THestraTlsRecordProtection&) = delete;

  // The complete protected record, header included.
  TBytes SealRecord(uint8_t ContentType, TByteSpan Plaintext);
  void OpenRecord(uint8_t ContentType, uint16_t RecordVersion, TByteSpan Fragment, uint8_t& InnerType,
                  TBytes& Plaintext);

private:
  void Advance();
  void Nonce(uint8_t Out[12]) const;
  void CbcMac(TBytes& Mac, uint8_t ContentType, uint16_t Version, TByteSpan Content) const;
};
