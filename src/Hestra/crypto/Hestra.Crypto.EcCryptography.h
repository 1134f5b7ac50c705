// Elliptic-curve cryptography: short-Weierstrass prime curves over big
// integers (ECDSA verification on public data), the NIST curves P-256, P-384
// and P-521 in fixed-width constant-time Montgomery arithmetic on 64-bit
// words (key derivation, ECDH, ECDSA signing, and the verification of
// signatures on these curves), and X25519.
#pragma once

#include "Base/Base.Types.h"
#include "Hestra/crypto/Hestra.Crypto.BigInteger.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

class THestraCryptoCustomECCryptography;

// Domain parameters of a prime curve as upper-case hexadecimal texts.
struct THestraCryptoECParameters {
  // Creates the curve object of the class these parameters are meant for.
  using TCurveClass = std::unique_ptr<THestraCryptoCustomECCryptography> (*)(const THestraCryptoECParameters&);

  uint8_t Kind = 0; // 1 P-256, 2 P-384, 3 P-521
  TCurveClass CurveClass = nullptr;
  uint32_t Size = 0; // bytes of a coordinate or scalar: 32, 48, 66
  std::string P, A, B, Gx, Gy, N;
  std::string Seed, Cofactor; // left empty; nothing reads them
};

// The published parameters of NIST P-256 (Kind 1), P-384 (2) and P-521 (3)
// for the big-integer curve family; another Kind is refused.
THestraCryptoECParameters NistCurveParameters(uint8_t Kind);

// ---------------------------------------------------------------------------
// Points

class THestraCryptoCustomECPoint {
public:
  virtual ~THestraCryptoCustomECPoint() = default;
  virtual void Assign(const THestraCryptoCustomECPoint* Source) = 0;
  virtual bool IsEqual(const THestraCryptoCustomECPoint* Other) const = 0;
  virtual std::string ClassName() const = 0;
};

// A point in Jacobian coordinates (X/Z^2, Y/Z^3); Z = 0 is the point at
// infinity. A new point has no coordinates.
class THestraCryptoECPointBI : public THestraCryptoCustomECPoint {
public:
  std::unique_ptr<TBigInteger> X, Y, Z;

  void Assign(const THestraCryptoCustomECPoint* Source) override;
  bool IsEqual(const THestraCryptoCustomECPoint* Other) const override;
  std::string ClassName() const override { return "THestraCryptoECPointBI"; }
};

// ---------------------------------------------------------------------------
// Curves

class THestraCryptoCustomECCryptography {
public:
  // Fills Bytes with random bytes.
  using TRandomSource = std::function<void(uint8_t* Bytes, size_t Count)>;

  uint8_t Kind = 0;  // 0 after Create, 1 after CreateFromParams
  uint32_t Size = 0; // bytes of one coordinate or scalar

  THestraCryptoCustomECCryptography() = default;
  explicit THestraCryptoCustomECCryptography(const THestraCryptoECParameters& Params);
  virtual ~THestraCryptoCustomECCryptography() = default;
  THestraCryptoCustomECCryptography(const THestraCryptoCustomECCryptography&) = delete;
  THestraCryptoCustomECCryptography& operator=(const THestraCryptoCustomECCryptography&) = delete;

  virtual int32_t FieldBits() const = 0;
  // Refused unless Source is of exactly this object's class.
  virtual void Assign(const THestraCryptoCustomECCryptography* Source);
  virtual bool IsEqual(const THestraCryptoCustomECCryptography* Other) const = 0;
  virtual const std::type_info& PointClass() const = 0;
  virtual const std::type_info& ScalarClass() const = 0;
  virtual std::unique_ptr<THestraCryptoCustomECPoint> MultiplyPoint(const THestraCryptoCustomECPoint* Point,
                                                                    const TBigInteger* Scalar) = 0;
  virtual std::unique_ptr<THestraCryptoCustomECPoint> DecodePoint(TByteSpan Data, int32_t Offset, int32_t Count) = 0;
  virtual TBytes EncodePoint(const THestraCryptoCustomECPoint* Point) = 0;
  virtual void GenerateKeyPair(TBytes& PrivateKey, TBytes& PublicKey, const TRandomSource& Random) = 0;
  virtual TBytes SignDigest(TByteSpan Digest, const TBigInteger* PrivateKey) = 0;
  virtual bool VerifyDigest(TByteSpan Digest, TByteSpan Signature, const THestraCryptoCustomECPoint* PublicKey) = 0;

  virtual std::string ClassName() const = 0;
};

class THestraCryptoECCryptographyBI : public THestraCryptoCustomECCryptography {
public:
  std::unique_ptr<TBigInteger> P, A, B, N;
  std::unique_ptr<THestraCryptoECPointBI> G;
  TBytes Reserved;            // copied by Assign, read by nothing
  uint32_t ReservedValue = 0; // likewise

  THestraCryptoECCryptographyBI() = default;
  explicit THestraCryptoECCryptographyBI(const THestraCryptoECParameters& Params);

  int32_t FieldBits() const override;
  void Assign(const THestraCryptoCustomECCryptography* Source) override;
  bool IsEqual(const THestraCryptoCustomECCryptography* Other) const override;
  const std::type_info& PointClass() const override { return typeid(THestraCryptoECPointBI); }
  const std::type_info& ScalarClass() const override { return typeid(TBigInteger); }
  std::unique_ptr<THestraCryptoCustomECPoint> MultiplyPoint(const THestraCryptoCustomECPoint* Point,
                                                            const TBigInteger* Scalar) override;
  std::unique_ptr<THestraCryptoCustomECPoint> DecodePoint(TByteSpan Data, int32_t Offset, int32_t Count) override;
  TBytes EncodePoint(const THestraCryptoCustomECPoint* Point) override;
  void GenerateKeyPair(TBytes& PrivateKey, TBytes& PublicKey, const TRandomSource& Random) override;
  TBytes SignDigest(TByteSpan Digest, const TBigInteger* PrivateKey) override;
  // ECDSA verification; False for a malformed signature, r or s out of range,
  // a public key at infinity and every sum at infinity.
  bool VerifyDigest(TByteSpan Digest, TByteSpan Signature, const THestraCryptoCustomECPoint* PublicKey) override;

  virtual void NegatePoint(THestraCryptoECPointBI& Point) = 0;
  virtual void AddPoints(const THestraCryptoECPointBI& A, const THestraCryptoECPointBI& B,
                         THestraCryptoECPointBI& Out) = 0;
  virtual void DoublePoint(const THestraCryptoECPointBI& A, THestraCryptoECPointBI& Out) = 0;
  virtual void NormalizePoint(THestraCryptoECPointBI& Point) = 0;
  virtual bool NormalizesTable() const { return false; }
  virtual bool IsOnCurve(const THestraCryptoECPointBI* Point) = 0;
  virtual void Prepare() = 0;

  void SetInfinity(THestraCryptoECPointBI& Point);
  void CopyPoint(const THestraCryptoECPointBI& In, THestraCryptoECPointBI& Out);
  // Width-5 non-adjacent form, least significant digit first.
  std::vector<int8_t> ComputeWnaf(const TBigInteger& Scalar);

protected:
  // Scalar times an affine point, left in Jacobian form (Z = 0 at infinity).
  std::unique_ptr<THestraCryptoECPointBI> MultiplyJacobian(const THestraCryptoECPointBI& Point,
                                                           const TBigInteger& Scalar);
};

class THestraCryptoECCryptographyFp : public THestraCryptoECCryptographyBI {
public:
  THestraCryptoECCryptographyFp() = default;
  explicit THestraCryptoECCryptographyFp(const THestraCryptoECParameters& Params);

  static std::unique_ptr<THestraCryptoCustomECCryptography> Create();
  static std::unique_ptr<THestraCryptoCustomECCryptography> CreateFromParams(const THestraCryptoECParameters& Params);

  void NegatePoint(THestraCryptoECPointBI& Point) override;
  void AddPoints(const THestraCryptoECPointBI& A, const THestraCryptoECPointBI& B,
                 THestraCryptoECPointBI& Out) override;
  void DoublePoint(const THestraCryptoECPointBI& A, THestraCryptoECPointBI& Out) override;
  void NormalizePoint(THestraCryptoECPointBI& Point) override;
  bool IsOnCurve(const THestraCryptoECPointBI* Point) override;
  void Prepare() override;

  std::string ClassName() const override { return "THestraCryptoECCryptographyFp"; }
};

// ---------------------------------------------------------------------------
// NIST curves in fixed-width Montgomery arithmetic, constant-time in the
// secret values. Curve index: 0 P-256, 1 P-384, 2 P-521. Keys and
// coordinates are big-endian, Size bytes (32, 48, 66).

// 0x04 || X || Y of PrivateKey times the base point.
TBytes DerivePublicKey(int CurveIndex, TByteSpan PrivateKey);
// The x-coordinate of PrivateKey times the peer's uncompressed point.
TBytes EcdhSharedSecret(int CurveIndex, TByteSpan PrivateKey, TByteSpan PeerPublicKey);
// DER SEQUENCE { INTEGER r, INTEGER s } over Digest, with a random nonce.
TBytes EcdsaSign(int CurveIndex, TByteSpan Digest, TByteSpan PrivateKey);

// ---------------------------------------------------------------------------
// X25519 (RFC 7748): Out = X25519(Scalar, U), all 32 bytes little-endian.
void X25519(uint8_t Out[32], const uint8_t Scalar[32], const uint8_t U[32]);
