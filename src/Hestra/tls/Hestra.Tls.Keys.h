// Key material of the TLS client: the handshake transcript, the TLS 1.3
// HKDF functions, the TLS 1.2 and TLS 1.0/1.1 PRFs, and the server's public
// key with the signature checks of the handshake.
#pragma once

#include "Base/Base.Types.h"
#include "Hestra/crypto/Hestra.Crypto.h"
#include "Hestra/tls/Hestra.Tls.Types.h"

#include <cstdint>
#include <string>

// The handshake messages themselves, hashed on demand.
class THestraTlsTranscript {
public:
  THestraTlsTranscript() = default;
  ~THestraTlsTranscript() { Clear(); }
  THestraTlsTranscript(const THestraTlsTranscript&) = delete;
  THestraTlsTranscript& operator=(const THestraTlsTranscript&) = delete;

  void AddMessage(TByteSpan Message);
  void Hash(TBytes& Digest, THestraCryptoHashAlgorithm Algorithm) const;
  TBytes Hash(THestraCryptoHashAlgorithm Algorithm) const;
  void HashMd5Sha1(TBytes& Digest) const;
  void ReplaceWithMessageHash(THestraCryptoHashAlgorithm Algorithm);
  void Clear() noexcept;
  TByteSpan Stored() const { return TByteSpan(Bytes.data(), static_cast<size_t>(Used)); }
  int32_t Capacity() const { return static_cast<int32_t>(Bytes.size()); }

private:
  TBytes Bytes;
  int32_t Used = 0;
};

void TlsLabelBytes(TBytes& Bytes, const std::string& Label);
void TlsConcat(TBytes& Result, TByteSpan A, TByteSpan B);
int32_t TlsHashLength(THestraCryptoHashAlgorithm Algorithm);
void HkdfExpandLabel(TBytes& Output, THestraCryptoHashAlgorithm Algorithm, TByteSpan Secret, const std::string& Label,
                     TByteSpan Context, int32_t Length);
void DeriveSecret(TBytes& Output, THestraCryptoHashAlgorithm Algorithm, TByteSpan Secret, const std::string& Label,
                  TByteSpan TranscriptHash);
void Tls13FinishedData(TBytes& VerifyData, THestraCryptoHashAlgorithm Algorithm, TByteSpan BaseKey,
                       TByteSpan TranscriptHash);
void TlsPHash(TBytes& Output, THestraCryptoHashAlgorithm Algorithm, TByteSpan Secret, const std::string& Label,
              TByteSpan Seed, int32_t Length);
void Tls10Prf(TBytes& Output, TByteSpan Secret, const std::string& Label, TByteSpan Seed, int32_t Length);
// The PRF of a TLS 1.2, 1.1 or 1.0 connection.
void TlsLegacyPrf(TBytes& Output, THestraTlsVersion Version, THestraCryptoHashAlgorithm PrfHash, TByteSpan Secret,
                  const std::string& Label, TByteSpan Seed, int32_t Length);
// The handshake hash of a TLS 1.2, 1.1 or 1.0 connection.
void TlsLegacyHandshakeHash(TBytes& Digest, const THestraTlsTranscript& Transcript, THestraTlsVersion Version,
                            THestraCryptoHashAlgorithm PrfHash);

struct THestraTlsSchemeInfo {
  uint8_t Kind = 0; // 1 RSA, 2 ECDSA
  THestraCryptoHashAlgorithm Hash = haMD5;
  THestraCryptoEcCurve Curve = ecP256;
  bool IsPss = false;
  bool AllowedInTls13 = false;
};
bool GetTlsSchemeInfo(uint16_t Code, THestraTlsSchemeInfo& Info);

// The server's public key, read from its leaf certificate.
class THestraTlsPeerKey {
public:
  uint8_t Kind = 0; // 1 RSA, 2 EC
  THestraCryptoEcCurve Curve = ecP256;
  TBytes Modulus, Exponent, Point;

  THestraTlsPeerKey() = default;
  ~THestraTlsPeerKey();
  THestraTlsPeerKey(const THestraTlsPeerKey&) = delete;
  THestraTlsPeerKey& operator=(const THestraTlsPeerKey&) = delete;

  static std::unique_ptr<THestraTlsPeerKey> CreateFromCertificate(TByteSpan Der);
  bool VerifySchemeSignature(uint16_t Scheme, TByteSpan Message, TByteSpan Signature, bool Tls13) const;
  bool VerifyLegacySignature(TByteSpan Message, TByteSpan Signature) const;
  void EncryptPreMaster(TBytes& Encrypted, TByteSpan PreMaster) const;
  // Bits of the RSA modulus (0 for an EC key).
  int32_t ModulusBits() const { return Kind == 1 ? BitLength(Modulus) : 0; }
};
