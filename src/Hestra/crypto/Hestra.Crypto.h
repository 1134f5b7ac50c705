// The door through which the program's protocols reach cryptography:
// hashes, HMAC, HKDF-Expand, ciphers with their modes and AEAD, random
// bytes and byte utilities, chosen by small enumerations.
#pragma once

#include "Base/Base.Types.h"
#include "Hestra/crypto/Hestra.Crypto.Support.h"
#include "Hestra/crypto/Hestra.Crypto.Types.h"

#include <cstdint>
#include <memory>
#include <string>

class THashAlgorithm;
class THMAC;
class TSymmetricAlgorithm;

enum THestraCryptoHashAlgorithm : uint8_t {
  haMD5 = 0,
  haSHA1 = 1,
  haSHA224 = 2,
  haSHA256 = 3,
  haSHA384 = 4,
  haSHA512 = 5
};

enum THestraCryptoCipherAlgorithm : uint8_t { caAES = 0, caDES = 1, caTripleDES = 2, caChaCha20Poly1305 = 3 };

enum THestraCryptoCipherMode : uint8_t { cmECB = 0, cmCBC = 1, cmCTR = 2, cmCFB128 = 3, cmAEAD = 4 };

// ---- support operations ----

std::unique_ptr<THashAlgorithm> CreateHashAlgorithm(THestraCryptoHashAlgorithm Algorithm);
using THashAlgorithmClass = std::unique_ptr<THashAlgorithm> (*)();
THashAlgorithmClass GetHashAlgorithmClass(THestraCryptoHashAlgorithm Algorithm);
int32_t DigestSize(THestraCryptoHashAlgorithm Algorithm);
void CheckBufferRange(TByteSpan Bytes, int64_t Offset, int64_t Count);
void CheckBuffer(const void* Buffer, int64_t Length);
void CheckArraySize(TByteSpan Bytes, const char* What);
void CopyBytes(TBytes& Copy, TByteSpan Bytes);
void WipeBytes(TBytes& Bytes) noexcept;
// False when the lengths differ; otherwise compares every byte.
bool ConstantTimeEqual(TByteSpan A, TByteSpan B);

// ---- hash and HMAC objects ----

// What a hash and an HMAC object share: a message taken in pieces, then
// its digest or MAC.
class THestraCryptoDigest {
public:
  THestraCryptoDigest(const THestraCryptoDigest&) = delete;
  THestraCryptoDigest& operator=(const THestraCryptoDigest&) = delete;
  void Update(TByteSpan Bytes) { UpdateRange(Bytes, 0, static_cast<int64_t>(Bytes.size())); }
  void UpdateRange(TByteSpan Bytes, int64_t Offset, int64_t Count);
  void UpdateBuffer(const void* Buffer, int64_t Length);
  // The digest or MAC; the object is ready for a new message (an HMAC
  // object with the same key).
  void Final(TBytes& Result);
  TBytes Final();
  int32_t HashSize() const;

protected:
  explicit THestraCryptoDigest(std::unique_ptr<THashAlgorithm> Algorithm);
  ~THestraCryptoDigest();
  std::unique_ptr<THashAlgorithm> Inner;
};

class THestraCryptoHash : public THestraCryptoDigest {
public:
  explicit THestraCryptoHash(THestraCryptoHashAlgorithm Algorithm);
  THestraCryptoHashAlgorithm Algorithm() const { return Alg; }

private:
  THestraCryptoHashAlgorithm Alg;
};

class THestraCryptoHmac : public THestraCryptoDigest {
public:
  THestraCryptoHmac(THestraCryptoHashAlgorithm Algorithm, TByteSpan Key);
  // Starts a new message with the same key.
  void Reset();

private:
  THestraCryptoHashAlgorithm Alg;
};

// ---- one-shot forms ----

void HashBytes(TBytes& Digest, THestraCryptoHashAlgorithm Algorithm, TByteSpan Data);
TBytes HashBytes(THestraCryptoHashAlgorithm Algorithm, TByteSpan Data);
void HashBuffer(TBytes& Digest, THestraCryptoHashAlgorithm Algorithm, const void* Buffer, int64_t Length);
void HmacBytes(TBytes& Mac, THestraCryptoHashAlgorithm Algorithm, TByteSpan Key, TByteSpan Data);
TBytes HmacBytes(THestraCryptoHashAlgorithm Algorithm, TByteSpan Key, TByteSpan Data);
void ComputeHmac(TBytes& Mac, THestraCryptoHashAlgorithm Algorithm, TByteSpan Key, TByteSpan Data);

// ---- key derivation and randomness ----

// HKDF-Expand (RFC 5869). HKDF-Extract is HmacBytes with the salt as key.
void HkdfExpand(TBytes& KeyMaterial, THestraCryptoHashAlgorithm Algorithm, TByteSpan Prk, TByteSpan Info,
                int64_t Length);
// A new array of Count random bytes.
void GetRandomBytes(TBytes& Bytes, int64_t Count);
TBytes GetRandomBytes(int64_t Count);

// ---- ciphers ----

std::unique_ptr<TSymmetricAlgorithm> CreateCipherAlgorithm(THestraCryptoCipherAlgorithm Algorithm);

// A block or stream cipher in one mode, keyed for its lifetime. The IV or
// nonce comes with every call; nothing chains from one call to the next.
class THestraCryptoCipher {
public:
  THestraCryptoCipher(THestraCryptoCipherAlgorithm Algorithm, THestraCryptoCipherMode Mode, TByteSpan Key);
  ~THestraCryptoCipher();
  int32_t BlockSize() const;
  THestraCryptoCipherAlgorithm Algorithm() const { return Alg; }
  THestraCryptoCipherMode Mode() const { return CipherMode; }

  void Encrypt(TBytes& Output, TByteSpan Input, TByteSpan IV);
  void Decrypt(TBytes& Output, TByteSpan Input, TByteSpan IV);
  void Seal(TByteSpan Plaintext, TByteSpan Nonce, TByteSpan AdditionalData, TBytes& Ciphertext, TBytes& Tag);
  // False (with an empty plaintext) when the tag does not verify or is not
  // 16 bytes long.
  bool Open(TByteSpan Ciphertext, TByteSpan Nonce, TByteSpan AdditionalData, TByteSpan Tag, TBytes& Plaintext);

  TSymmetricAlgorithm& InnerCipher() { return *Inner; }

private:
  void CheckIV(TByteSpan IV) const;
  void Transform(TBytes& Output, TByteSpan Input, TByteSpan IV, bool Encrypting);

  std::unique_ptr<TSymmetricAlgorithm> Inner;
  THestraCryptoCipherAlgorithm Alg;
  THestraCryptoCipherMode CipherMode;
};

// ---- public-key operations ----

class THestraCryptoCustomECCryptography;
struct THestraCryptoECParameters;
class THestraCryptoASN1Compiler;
class THestraCryptoLexemInfo;

enum THestraCryptoEcCurve : uint8_t { ecP256 = 0, ecP384 = 1, ecP521 = 2 };
enum THestraCryptoRsaScheme : uint8_t { rsPkcs1v15 = 0, rsPss = 1 };

// Coordinate (and scalar) size of the curve: 32, 48 or 66 bytes.
int32_t EcCurveSize(THestraCryptoEcCurve Curve);

void X25519PublicKey(TBytes& PublicKey, TByteSpan PrivateKey);
// Refuses an all-zero result (a peer point of small order).
void X25519SharedSecret(TBytes& Secret, TByteSpan PrivateKey, TByteSpan PeerPublicKey);
void EcPublicKey(TBytes& PublicKey, THestraCryptoEcCurve Curve, TByteSpan PrivateKey);
void EcdhSharedSecret(TBytes& Secret, THestraCryptoEcCurve Curve, TByteSpan PrivateKey, TByteSpan PeerPublicKey);
// True when PublicKey is 04 || X || Y of a point on the curve.
bool EcPointOnCurve(THestraCryptoEcCurve Curve, TByteSpan PublicKey);
bool EcdsaVerify(THestraCryptoEcCurve Curve, TByteSpan Digest, TByteSpan Signature, TByteSpan PublicKey);
void FillCurveParameters(THestraCryptoECParameters& Parameters, THestraCryptoEcCurve Curve);
std::unique_ptr<THestraCryptoCustomECCryptography> CreateCurve(THestraCryptoEcCurve Curve);

// RSA signature verification (RFC 8017); a salt length of -1 is the hash
// length.
bool RsaVerify(THestraCryptoHashAlgorithm Hash, THestraCryptoRsaScheme Scheme, TByteSpan Digest, TByteSpan Signature,
               TByteSpan Modulus, TByteSpan Exponent, int32_t SaltLength);
bool CheckPkcs1v15(THestraCryptoHashAlgorithm Hash, TByteSpan Digest, TByteSpan EncodedMessage);
bool CheckPss(THestraCryptoHashAlgorithm Hash, TByteSpan MessageHash, TByteSpan EncodedMessage, int32_t ModulusBits,
              int32_t SaltLength);
void Mgf1(TBytes& Mask, THestraCryptoHashAlgorithm Hash, TByteSpan Seed, int64_t Length);
void DigestInfoPrefix(TBytes& Prefix, THestraCryptoHashAlgorithm Hash);
TBytes StripLeadingZeros(TByteSpan Bytes);
// A < B as unsigned big-endian numbers.
bool BytesLess(TByteSpan A, TByteSpan B);
int32_t BitLength(TByteSpan Bytes);

// Base to the exponent modulo the modulus, as many bytes as Modulus has.
// The public form for public exponents; the secret form in constant time
// (odd modulus).
void ModPowPublic(TBytes& Result, TByteSpan Base, TByteSpan Exponent, TByteSpan Modulus);
void ModPowSecret(TBytes& Result, TByteSpan Base, TByteSpan Exponent, TByteSpan Modulus);
void BytesToLimbs(TLongWordArr& Limbs, TByteSpan Bytes, int32_t Count);
bool LimbsLess(const TLongWordArr& A, const TLongWordArr& B);
uint32_t MontgomeryInverse(uint32_t LowLimb);
void MontgomeryMultiply(TLongWordArr& Result, const TLongWordArr& A, const TLongWordArr& B, const TLongWordArr& M,
                        uint32_t MInv);
void MontgomeryRSquared(TLongWordArr& RR, const TLongWordArr& M);

// ---- DER documents read by element name ----

enum THestraCryptoAsn1Format : uint8_t {
  afCertificate = 0,
  afEcSignature = 1,
  afRsaPublicKey = 2,
  afRsaPrivateKey = 3,
  afRsaPssParameters = 4
};

class THestraCryptoAsn1Document {
public:
  THestraCryptoAsn1Document(uint8_t Format, TByteSpan Der);
  ~THestraCryptoAsn1Document();
  THestraCryptoAsn1Document(const THestraCryptoAsn1Document&) = delete;
  THestraCryptoAsn1Document& operator=(const THestraCryptoAsn1Document&) = delete;

  THestraCryptoLexemInfo* FindElement(const std::string& Name);
  // Name searched below Scope only (for example the subject's attributes
  // below "Subject", never the issuer's).
  THestraCryptoLexemInfo* FindElementIn(const std::string& Scope, const std::string& Name);
  void ReadBytes(TBytes& Bytes, const std::string& Name);
  void ReadUnsignedInteger(TBytes& Bytes, const std::string& Name);
  void ReadOid(std::string& Text, const std::string& Name);

  std::unique_ptr<THestraCryptoASN1Compiler> Compiler;
};
uint8_t GetAsn1Description(uint8_t Format);
