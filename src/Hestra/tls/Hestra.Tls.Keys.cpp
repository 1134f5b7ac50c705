// TLS transcript, key schedule and the server's key.

#include "Hestra/tls/Hestra.Tls.Keys.h"

#include "Hestra/crypto/Hestra.Crypto.ASN1.h"
#include "Hestra/crypto/Hestra.Crypto.Types.h"
#include "Hestra/tls/Hestra.Tls.Message.h"

#include <cstring>

namespace {
// For broken preconditions inside the library, such as a secret of the wrong size. Decode is for
// handshake messages that are malformed or too large. The exception carries the matching alert.
[[noreturn]] void Internal(const char* Message)
{
  throw EHestraTlsError(Message, taInternalError);
}
[[noreturn]] void Decode(const char* Message)
{
  throw EHestraTlsError(Message, taDecodeError);
}

// Wipes its bytes when it goes out of scope.
struct TWiped {
  TBytes B;
  ~TWiped() { WipeTlsBytes(B); }
};
} // namespace

// Appends one whole handshake message with its header. Bytes.size() is the capacity and Used the
// filled part, so the two must not be confused.
void THestraTlsTranscript::AddMessage(TByteSpan Message)
{
  if (Message.size() < 4)
    Decode("Truncated TLS handshake header");
  // The body length is 24 bits, high byte first: 00 01 02 means 258, so the message must have 262
  // bytes in all.
  const size_t len = (size_t(Message[1]) << 16) | (size_t(Message[2]) << 8) | Message[3];
  if (len != Message.size() - 4)
    Decode("Invalid TLS handshake message length");
  const int64_t n = static_cast<int64_t>(Message.size());
  // Limits the transcript to 32 MiB. Subtracting on the right avoids overflow, and the limit keeps
  // Used within 32 bits.
  if (n > 0x2000000 - Used)
    Decode("TLS handshake transcript is too large");
  if (Used + n > static_cast<int64_t>(Bytes.size())) {
    // Capacity doubles from at least 1024, so 3000 bytes lead to 4096. Once doubling would pass 16
    // MiB, exactly the needed size is taken.
    int64_t cap = std::max<int64_t>(static_cast<int64_t>(Bytes.size()), 1024);
    while (cap < Used + n) {
      cap *= 2;
      if (cap > 0x1000000) {
        cap = Used + n;
        break;
      }
    }
    if (cap < Used + n)
      cap = Used + n;
    TBytes grown(static_cast<size_t>(cap), 0);
    if (Used > 0)
      std::memcpy(grown.data(), Bytes.data(), static_cast<size_t>(Used));
    // The old block is wiped before it is released, which a plain vector resize would not do.
    WipeTlsBytes(Bytes);
    Bytes = std::move(grown);
  }
  std::memcpy(Bytes.data() + Used, Message.data(), Message.size());
  Used += static_cast<int32_t>(n);
}

void THestraTlsTranscript::Hash(TBytes& Digest, THestraCryptoHashAlgorithm Algorithm) const
{
  HashBytes(Digest, Algorithm, Stored());
}

TBytes THestraTlsTranscript::Hash(THestraCryptoHashAlgorithm Algorithm) const
{
  TBytes d;
  Hash(d, Algorithm);
  return d;
}

void THestraTlsTranscript::HashMd5Sha1(TBytes& Digest) const
{
  // The digest of TLS 1.0 and 1.1 is MD5 followed by SHA-1, 16 + 20 = 36 bytes.
  TBytes md5 = HashBytes(haMD5, Stored());
  TBytes sha = HashBytes(haSHA1, Stored());
  md5.insert(md5.end(), sha.begin(), sha.end());
  Digest = std::move(md5);
}

// TLS 1.3 needs this after a HelloRetryRequest: the first ClientHello is replaced by a synthetic
// message that holds its hash. Call it while that ClientHello is the sole content, before the
// retry message is added. With SHA-256 the transcript then holds 4 + 32 = 36 bytes.
void THestraTlsTranscript::ReplaceWithMessageHash(THestraCryptoHashAlgorithm Algorithm)
{
  const TBytes h = Hash(Algorithm);
  const TBytes msg = BuildHandshakeMessage(thtMessageHash, h);
  Clear();
  AddMessage(msg);
}

void THestraTlsTranscript::Clear() noexcept
{
  WipeTlsBytes(Bytes);
  Used = 0;
}

void TlsLabelBytes(TBytes& Bytes, const std::string& Label)
{
  for (unsigned char c : Label)
    if (c > 0x7F)
      Internal("TLS label is not ASCII");
  Bytes.assign(Label.begin(), Label.end());
}

void TlsConcat(TBytes& Result, TByteSpan A, TByteSpan B)
{
  if (A.size() + B.size() > 0x7FFFFFFF)
    Internal("TLS byte string size overflow");
  // Built aside, so A or B may be a view of Result itself.
  TBytes out(A.begin(), A.end());
  out.insert(out.end(), B.begin(), B.end());
  Result = std::move(out);
}

int32_t TlsHashLength(THestraCryptoHashAlgorithm Algorithm)
{
  return THestraCryptoHash(Algorithm).HashSize();
}

void HkdfExpandLabel(TBytes& Output, THestraCryptoHashAlgorithm Algorithm, TByteSpan Secret, const std::string& Label,
                     TByteSpan Context, int32_t Length)
{
  if (Length < 0 || Length > 65535)
    Internal("TLS 1.3 HKDF output size is out of range");
  // HKDF numbers its blocks with one byte, so 255 blocks are the limit: 8160 bytes for SHA-256.
  if (Length > 255 * TlsHashLength(Algorithm))
    Internal("TLS 1.3 HKDF output is too long");
  // Context and label are each written behind a one-byte length, which cannot express more than
  // 255.
  if (Context.size() >= 256)
    Internal("TLS 1.3 HKDF context is too long");
  TBytes full;
  TlsLabelBytes(full, "tls13 " + Label);
  if (full.size() >= 256)
    Internal("TLS 1.3 HKDF label is too long");
  // The info block is the output length, the label and the context. For "finished" with SHA-256
  // and no context it is 00 20, 0E, the 14 characters "tls13 finished" and 00, 18 bytes in all.
  THestraTlsWriter w;
  w.WriteUInt16(static_cast<uint16_t>(Length));
  w.WriteVector8(full);
  w.WriteVector8(Context);
  TWiped info{w.TakeBytes()};
  HkdfExpand(Output, Algorithm, Secret, info.B, Length);
}

void DeriveSecret(TBytes& Output, THestraCryptoHashAlgorithm Algorithm, TByteSpan Secret, const std::string& Label,
                  TByteSpan TranscriptHash)
{
  const size_t h = static_cast<size_t>(TlsHashLength(Algorithm));
  if (Secret.size() != h)
    Internal("TLS 1.3 secret has the wrong size");
  // The caller passes a finished hash, not messages. Where there are no messages yet, that is the
  // hash of the empty string, not an empty span.
  if (TranscriptHash.size() != h)
    Internal("TLS 1.3 transcript hash has the wrong size");
  HkdfExpandLabel(Output, Algorithm, Secret, Label, TranscriptHash, static_cast<int32_t>(h));
}

void Tls13FinishedData(TBytes& VerifyData, THestraCryptoHashAlgorithm Algorithm, TByteSpan BaseKey,
                       TByteSpan TranscriptHash)
{
  const size_t h = static_cast<size_t>(TlsHashLength(Algorithm));
  if (BaseKey.size() != h)
    Internal("TLS 1.3 traffic secret has the wrong size");
  if (TranscriptHash.size() != h)
    Internal("TLS 1.3 transcript hash has the wrong size");
  TWiped key;
  // The traffic secret is not used as the HMAC key directly; a separate key is derived from it and
  // wiped on return.
  HkdfExpandLabel(key.B, Algorithm, BaseKey, "finished", {}, static_cast<int32_t>(h));
  HmacBytes(VerifyData, Algorithm, key.B, TranscriptHash);
}

// The P_hash expansion of the TLS PRF. With s as label plus seed, A(1) is HMAC(s), each output
// block is HMAC(A(i) + s), and A(i+1) is HMAC(A(i)). The single mac object is used again after
// every Final(), so the code relies on Final() starting a new message under the same key.
void TlsPHash(TBytes& Output, THestraCryptoHashAlgorithm Algorithm, TByteSpan Secret, const std::string& Label,
              TByteSpan Seed, int32_t Length)
{
  if (Length < 0)
    Internal("Negative TLS PRF output size");
  TWiped s, a, block, out;
  TlsLabelBytes(s.B, Label);
  s.B.insert(s.B.end(), Seed.begin(), Seed.end());
  THestraCryptoHmac mac(Algorithm, Secret);
  mac.Update(s.B);
  a.B = mac.Final();
  while (static_cast<int32_t>(out.B.size()) < Length) {
    mac.Update(a.B);
    mac.Update(s.B);
    WipeTlsBytes(block.B);
    block.B = mac.Final();
    // The last block is cut to fit: 48 bytes with SHA-256 take 32 from the first block and 16 from
    // the second.
    const size_t take = std::min(block.B.size(), static_cast<size_t>(Length) - out.B.size());
    out.B.insert(out.B.end(), block.B.begin(), block.B.begin() + static_cast<std::ptrdiff_t>(take));
    mac.Update(a.B);
    TBytes next = mac.Final();
    WipeTlsBytes(a.B);
    a.B = std::move(next);
  }
  // Output is touched only after the last use of Secret and Seed, so either may be a view of it.
  WipeTlsBytes(Output);
  Output = std::move(out.B);
}

void Tls10Prf(TBytes& Output, TByteSpan Secret, const std::string& Label, TByteSpan Seed, int32_t Length)
{
  if (Length < 0)
    Internal("Negative TLS PRF output size");
  // The halves share the middle byte when the length is odd: 5 bytes give 0 to 2 and 2 to 4, while
  // 48 bytes split cleanly into 24 and 24.
  const size_t half = (Secret.size() + 1) / 2;
  TWiped p1, p2;
  TlsPHash(p1.B, haMD5, Secret.subspan(0, half), Label, Seed, Length);
  TlsPHash(p2.B, haSHA1, Secret.subspan(Secret.size() - half, half), Label, Seed, Length);
  // XOR makes the result depend on both the MD5 and the SHA-1 expansion; both have exactly Length
  // bytes.
  for (size_t i = 0; i < p1.B.size(); ++i)
    p1.B[i] ^= p2.B[i];
  WipeTlsBytes(Output);
  Output = std::move(p1.B);
}

void TlsLegacyPrf(TBytes& Output, THestraTlsVersion Version, THestraCryptoHashAlgorithm PrfHash, TByteSpan Secret,
                  const std::string& Label, TByteSpan Seed, int32_t Length)
{
  // PrfHash matters for TLS 1.2 alone, as the older versions have a fixed MD5 and SHA-1 pair. TLS
  // 1.3 is refused because it derives its keys through HKDF.
  if (Version == tvTls12)
    TlsPHash(Output, PrfHash, Secret, Label, Seed, Length);
  else if (Version == tvTls11 || Version == tvTls10)
    Tls10Prf(Output, Secret, Label, Seed, Length);
  else
    Internal("Invalid legacy TLS PRF version");
}

void TlsLegacyHandshakeHash(TBytes& Digest, const THestraTlsTranscript& Transcript, THestraTlsVersion Version,
                            THestraCryptoHashAlgorithm PrfHash)
{
  // The version split must match TlsLegacyPrf, since this digest serves the same handshake.
  if (Version == tvTls12)
    Transcript.Hash(Digest, PrfHash);
  else if (Version == tvTls11 || Version == tvTls10)
    Transcript.HashMd5Sha1(Digest);
  else
    Internal("Invalid legacy transcript version");
}

// ---------------------------------------------------------------------------
// Signature schemes and the server's key

bool GetTlsSchemeInfo(uint16_t Code, THestraTlsSchemeInfo& Info)
{
  // Kind has the same values as in THestraTlsPeerKey: 1 for RSA, 2 for EC. The curve of an RSA row
  // is a filler, and VerifySchemeSignature compares curves only for EC keys under TLS 1.3.
  struct TRow {
    uint16_t Code;
    uint8_t Kind;
    THestraCryptoHashAlgorithm Hash;
    THestraCryptoEcCurve Curve;
    bool Pss, Tls13;
  };
  static const TRow rows[] = {{0x0201, 1, haSHA1, ecP256, false, false},   {0x0203, 2, haSHA1, ecP256, false, false},
                              {0x0401, 1, haSHA256, ecP256, false, false}, {0x0403, 2, haSHA256, ecP256, false, true},
                              {0x0501, 1, haSHA384, ecP256, false, false}, {0x0503, 2, haSHA384, ecP384, false, true},
                              {0x0601, 1, haSHA512, ecP256, false, false}, {0x0603, 2, haSHA512, ecP521, false, true},
                              {0x0804, 1, haSHA256, ecP256, true, true},   {0x0805, 1, haSHA384, ecP256, true, true},
                              {0x0806, 1, haSHA512, ecP256, true, true}};
  // Reset first, so an unknown code leaves defaults and not the values of an earlier lookup.
  Info = THestraTlsSchemeInfo();
  for (const TRow& r : rows)
    if (r.Code == Code) {
      Info.Kind = r.Kind;
      Info.Hash = r.Hash;
      Info.Curve = r.Curve;
      Info.IsPss = r.Pss;
      Info.AllowedInTls13 = r.Tls13;
      return true;
    }
  return false;
}

THestraTlsPeerKey::~THestraTlsPeerKey()
{
  WipeTlsBytes(Modulus);
  WipeTlsBytes(Exponent);
  WipeTlsBytes(Point);
}

// Extracts the public key and checks its form. The certificate's signature, names and dates are
// not examined here, so a returned key says nothing about whom it belongs to.
std::unique_ptr<THestraTlsPeerKey> THestraTlsPeerKey::CreateFromCertificate(TByteSpan Der)
{
  auto key = std::make_unique<THestraTlsPeerKey>();
  THestraCryptoAsn1Document cert(afCertificate, Der);
  std::string alg;
  TBytes spk;
  cert.ReadOid(alg, "PublicKeyAlgorithm");
  cert.ReadBytes(spk, "SubjectPublicKey");
  if (alg == "1.2.840.113549.1.1.1") {
    THestraCryptoAsn1Document rsa(afRsaPublicKey, spk);
    rsa.ReadUnsignedInteger(key->Modulus, "PubMod");
    rsa.ReadUnsignedInteger(key->Exponent, "PubExp");
    const TBytes& n = key->Modulus;
    const TBytes& e = key->Exponent;
    // Accepts a modulus of 64 to 1024 bytes, that is 512 to 8192 bits. Modulus and exponent must
    // be odd, and an exponent of 1 is refused because it would leave the message unchanged. The
    // common 65537, bytes 01 00 01, passes.
    if (n.size() < 64 || n.size() > 1024 || (n.back() & 1) == 0 || e.empty() || e.size() > 8 || (e.back() & 1) == 0 ||
        (e.size() == 1 && e[0] < 3))
      throw EHestraTlsError("Unsupported RSA certificate public key", taBadCertificate);
    key->Kind = 1;
  } else if (alg == "1.2.840.10045.2.1") {
    std::string curve;
    cert.ReadOid(curve, "PublicKeyParameters");
    const char* name;
    if (curve == "1.2.840.10045.3.1.7") {
      key->Curve = ecP256;
      name = "P-256";
    } else if (curve == "1.3.132.0.34") {
      key->Curve = ecP384;
      name = "P-384";
    } else if (curve == "1.3.132.0.35") {
      key->Curve = ecP521;
      name = "P-521";
    } else {
      throw EHestraTlsError("Unsupported EC certificate curve", taBadCertificate);
    }
    const std::string invalid = std::string("Invalid ") + name + " certificate public key";
    // An uncompressed point is one format byte and two coordinates: 65 bytes for P-256, 133 for
    // P-521. Checking the size first also makes the access to spk[0] valid for an empty key.
    if (spk.size() != static_cast<size_t>(2 * EcCurveSize(key->Curve) + 1))
      throw EHestraTlsError(invalid, taBadCertificate);
    if (spk[0] != 0x04)
      throw EHestraTlsError("Compressed EC certificate key is unsupported", taBadCertificate);
    // The point must lie on the curve the parameters name.
    if (!EcPointOnCurve(key->Curve, spk))
      throw EHestraTlsError(invalid, taBadCertificate);
    key->Point = std::move(spk);
    key->Kind = 2;
  } else {
    throw EHestraTlsError("Unsupported certificate public-key algorithm", taBadCertificate);
  }
  return key;
}

bool THestraTlsPeerKey::VerifySchemeSignature(uint16_t Scheme, TByteSpan Message, TByteSpan Signature, bool Tls13) const
{
  THestraTlsSchemeInfo info;
  if (!GetTlsSchemeInfo(Scheme, info) || info.Kind != Kind)
    return false;
  // TLS 1.3 binds an ECDSA scheme to one curve, while TLS 1.2 takes just the hash from it. Scheme
  // 0x0403 with a P-384 key is therefore refused in 1.3 but goes on to verification in 1.2.
  if (Tls13 && (!info.AllowedInTls13 || (Kind == 2 && info.Curve != Curve)))
    return false;
  // A crypto error, for example from a malformed signature, is reported as a signature that does
  // not verify, so callers have one failure path.
  try {
    const TBytes digest = HashBytes(info.Hash, Message);
    // For PSS the salt is as long as the digest, as TLS requires; PKCS #1 v1.5 has no salt.
    if (Kind == 1)
      return RsaVerify(info.Hash, info.IsPss ? rsPss : rsPkcs1v15, digest, Signature, Modulus, Exponent,
                       info.IsPss ? DigestSize(info.Hash) : 0);
    return EcdsaVerify(Curve, digest, Signature, Point);
  } catch (const EHestraCryptoError&) {
    return false;
  }
}

// Verifies signatures from before TLS 1.2, which name no scheme. ECDSA uses SHA-1. RSA signs the
// bare 36 bytes of MD5 and SHA-1 without a hash identifier, so the padding is taken apart here and
// not by RsaVerify.
bool THestraTlsPeerKey::VerifyLegacySignature(TByteSpan Message, TByteSpan Signature) const
{
  try {
    if (Kind == 2)
      return EcdsaVerify(Curve, HashBytes(haSHA1, Message), Signature, Point);
    // The signature must be as long as the modulus and, as a number, smaller than it.
    if (Kind != 1 || Signature.size() != Modulus.size() || !BytesLess(Signature, Modulus))
      return false;
    TBytes digest = HashBytes(haMD5, Message);
    const TBytes sha = HashBytes(haSHA1, Message);
    digest.insert(digest.end(), sha.begin(), sha.end());
    TBytes m;
    ModPowPublic(m, Signature, Exponent, Modulus);
    // Besides the 36 digest bytes, the block needs 00 01, at least eight FF and a closing 00, 11
    // bytes in all. The test relies on the result keeping its leading zero byte.
    if (m.size() < 36 + 11 || m[0] != 0 || m[1] != 1)
      return false;
    size_t i = 2;
    while (i < m.size() && m[i] == 0xFF)
      ++i;
    // Index 10 means two header bytes and eight FF. For a 256-byte modulus, 217 FF bytes follow
    // the header and i stops at 219, on the closing zero.
    if (i < 10 || i >= m.size() || m[i] != 0)
      return false;
    ++i;
    // The digest must fill the rest exactly; otherwise stray bytes behind it would be accepted.
    if (m.size() - i != 36)
      return false;
    return ConstantTimeEqual(TByteSpan(m).subspan(i), digest);
  } catch (const EHestraCryptoError&) {
    return false;
  }
}

void THestraTlsPeerKey::EncryptPreMaster(TBytes& Encrypted, TByteSpan PreMaster) const
{
  if (Kind != 1)
    throw EHestraTlsError("RSA key exchange requires an RSA key", taIllegalParameter);
  const size_t k = Modulus.size();
  // The 11 bytes are 00 02, at least eight padding bytes and the 00 that separates them from the
  // secret.
  if (PreMaster.size() + 11 > k)
    Internal("RSA key-exchange plaintext is too long");
  TWiped em, ps;
  // Padding fills the block to the modulus size: for 256 bytes and a 48-byte secret, 256 - 48 - 3
  // = 205.
  ps.B = GetRandomBytes(static_cast<int64_t>(k - PreMaster.size() - 3));
  // The receiver takes the first zero as the end of the padding, so zero bytes are drawn again
  // until they are not zero.
  for (uint8_t& b : ps.B)
    while (b == 0) {
      TBytes one = GetRandomBytes(1);
      b = one[0];
    }
  em.B.reserve(k);
  // The leading zero keeps the block, read as a number, below the modulus.
  em.B.push_back(0x00);
  em.B.push_back(0x02);
  em.B.insert(em.B.end(), ps.B.begin(), ps.B.end());
  em.B.push_back(0x00);
  em.B.insert(em.B.end(), PreMaster.begin(), PreMaster.end());
  try {
    ModPowPublic(Encrypted, em.B, Exponent, Modulus);
  } catch (const EHestraCryptoError& e) {
    throw EHestraTlsError(std::string("RSA key exchange failed: ") + e.what(), taInternalError);
  }
}
