// bench-deps: mrv_HestraCrypto mrv_Base OpenSSL::Crypto
// The crypto library beside OpenSSL's libcrypto on the same machine, in one
// run: throughput of the hashes, HMAC and AEAD ciphers on 1 KiB and 16 KiB
// messages, operations per second of X25519, P-256 ECDH, ECDSA P-256
// signing and verification and RSA-2048 and RSA-4096 signature
// verification (PKCS#1 v1.5 over SHA-256, through the facade as the TLS
// client calls it, the OpenSSL key made once). Every Mirevane case runs
// twice: with the processor routines and on the portable code (the switch
// MRV_CRYPTO_PORTABLE=1 stands for). AES-GCM has two rows more: this
// library without AES-NI (and without AES-NI and AVX2) beside OpenSSL with
// AES-NI switched off, and the portable code beside OpenSSL with AES-NI and
// PCLMULQDQ switched off; that OpenSSL runs in a helper process of this
// program started with OPENSSL_ia32cap, which answers for its share of each
// round. Where a row's time hangs on a processor routine, the library with
// that routine switched off runs beside it ("without VAES" …), so that the
// routine is kept only while it wins in the same rounds.
//
// Each row's contestants are timed in interleaved rounds (a few
// milliseconds each in turn, see interleaved.h), which a busy machine
// disturbs least; the table gives the median of each and its ratio to the
// row's OpenSSL (1.00 = as fast, higher is faster), the best round beside
// it. Both sides are keyed once outside the loop; each call is one whole
// message (IV, data, tag) or one whole public-key operation. Before
// measuring, the two sides are checked to agree on every operation; a
// disagreement is printed and ends the run.
//
//   bench_crypto_vs_openssl [rounds [part of a row name]]   (default 21)
//
// OPENSSL_ia32cap=":~0x600D0230000" hides AVX-512, VAES and VPCLMULQDQ from
// the in-process OpenSSL, for a comparison at the instruction sets the
// processor routines use.
#include "Hestra/crypto/Hestra.Crypto.Backend.h"
#include "Hestra/crypto/Hestra.Crypto.EcCryptography.h"
#include "Hestra/crypto/Hestra.Crypto.Functions.h"
#include "Hestra/crypto/Hestra.Crypto.h"
#include "interleaved.h"

#include <benchmark/benchmark.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <openssl/rsa.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

namespace {

void Die(const std::string& What)
{
  std::fprintf(stderr, "crypto_vs_openssl: %s\n", What.c_str());
  std::exit(1);
}

void Check(bool Ok, const std::string& What)
{
  if (!Ok)
    Die(What);
}

// ---- bulk operations ----

enum TBulk { buSha256, buSha512, buHmacSha256, buAes128Gcm, buChaCha20Poly1305, buChaCha20Poly1305Open };
const char* const BulkNames[] = {"SHA-256",     "SHA-512",           "HMAC-SHA-256",
                                 "AES-128-GCM", "ChaCha20-Poly1305", "ChaCha20-Poly1305 open"};
constexpr int BulkCount = 6;
const int Sizes[] = {1024, 16384};

const uint8_t BulkKey[32] = {0x60, 0x3d, 0xeb, 0x10, 0x15, 0xca, 0x71, 0xbe, 0x2b, 0x73, 0xae,
                             0xf0, 0x85, 0x7d, 0x77, 0x81, 0x1f, 0x35, 0x2c, 0x07, 0x3b, 0x61,
                             0x08, 0xd7, 0x2d, 0x98, 0x10, 0xa3, 0x09, 0x14, 0xdf, 0xf4};
const uint8_t BulkNonce[12] = {0xca, 0xfe, 0xba, 0xbe, 0xfa, 0xce, 0xdb, 0xad, 0xde, 0xca, 0xf8, 0x88};

TBytes Message(int Size)
{
  TBytes m(static_cast<size_t>(Size));
  for (size_t i = 0; i < m.size(); ++i)
    m[i] = static_cast<uint8_t>(i * 131 + 7);
  return m;
}

// One message through Mirevane: the digest, MAC or ciphertext followed by
// the tag.
class TMirevaneBulk {
public:
  explicit TMirevaneBulk(TBulk Op) : Op(Op)
  {
    TByteSpan key(BulkKey, 32);
    if (Op == buAes128Gcm)
      Cipher = std::make_unique<THestraCryptoCipher>(caAES, cmAEAD, key.first(16));
    else if (Op == buChaCha20Poly1305 || Op == buChaCha20Poly1305Open)
      Cipher = std::make_unique<THestraCryptoCipher>(caChaCha20Poly1305, cmAEAD, key);
  }
  void Run(TByteSpan Msg)
  {
    switch (Op) {
    case buSha256:
      HashBytes(Out, haSHA256, Msg);
      break;
    case buSha512:
      HashBytes(Out, haSHA512, Msg);
      break;
    case buHmacSha256:
      HmacBytes(Out, haSHA256, TByteSpan(BulkKey, 32), Msg);
      break;
    case buAes128Gcm:
    case buChaCha20Poly1305:
      Cipher->Seal(Msg, TByteSpan(BulkNonce, 12), {}, Out, Tag);
      break;
    case buChaCha20Poly1305Open:
      // Opening the message sealed once before: the plaintext back.
      if (Sealed.size() != Msg.size()) {
        Cipher->Seal(Msg, TByteSpan(BulkNonce, 12), {}, Sealed, SealedTag);
        Tag.clear();
      }
      Check(Cipher->Open(Sealed, TByteSpan(BulkNonce, 12), {}, SealedTag, Out), "ChaCha20-Poly1305 open");
      break;
    }
  }
  TBytes Result() const
  {
    TBytes r = Out;
    r.insert(r.end(), Tag.begin(), Tag.end());
    return r;
  }
  TBytes Out, Tag;

private:
  TBulk Op;
  std::unique_ptr<THestraCryptoCipher> Cipher;
  TBytes Sealed, SealedTag;
};

// The same message through OpenSSL, with the algorithm fetched and the
// cipher keyed once.
class TOpenSslBulk {
public:
  explicit TOpenSslBulk(TBulk Op) : Op(Op)
  {
    switch (Op) {
    case buSha256:
    case buSha512:
      Md = EVP_MD_fetch(nullptr, Op == buSha256 ? "SHA256" : "SHA512", nullptr);
      MdCtx = EVP_MD_CTX_new();
      Check(Md && MdCtx, "OpenSSL digest");
      break;
    case buHmacSha256:
      Mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
      Check(Mac != nullptr, "OpenSSL HMAC");
      MacCtx = EVP_MAC_CTX_new(Mac);
      MacParams[0] = OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, const_cast<char*>("SHA256"), 0);
      MacParams[1] = OSSL_PARAM_construct_end();
      Check(MacCtx && EVP_MAC_CTX_set_params(MacCtx, MacParams), "OpenSSL HMAC context");
      break;
    case buAes128Gcm:
    case buChaCha20Poly1305:
    case buChaCha20Poly1305Open:
      Cipher = EVP_CIPHER_fetch(nullptr, Op == buAes128Gcm ? "AES-128-GCM" : "ChaCha20-Poly1305", nullptr);
      CipherCtx = EVP_CIPHER_CTX_new();
      Check(Cipher && CipherCtx && EVP_EncryptInit_ex2(CipherCtx, Cipher, BulkKey, nullptr, nullptr), "OpenSSL cipher");
      if (Op == buChaCha20Poly1305Open) {
        OpenCtx = EVP_CIPHER_CTX_new();
        Check(OpenCtx && EVP_DecryptInit_ex2(OpenCtx, Cipher, BulkKey, nullptr, nullptr), "OpenSSL cipher");
      }
      break;
    }
  }
  ~TOpenSslBulk()
  {
    EVP_MD_free(Md);
    EVP_MD_CTX_free(MdCtx);
    EVP_MAC_CTX_free(MacCtx);
    EVP_MAC_free(Mac);
    EVP_CIPHER_CTX_free(CipherCtx);
    EVP_CIPHER_CTX_free(OpenCtx);
    EVP_CIPHER_free(Cipher);
  }
  void Run(TByteSpan Msg)
  {
    unsigned int mdlen = 0;
    size_t maclen = 0;
    int len = 0, fin = 0;
    switch (Op) {
    case buSha256:
    case buSha512:
      Out.resize(EVP_MAX_MD_SIZE);
      EVP_DigestInit_ex2(MdCtx, Md, nullptr);
      EVP_DigestUpdate(MdCtx, Msg.data(), Msg.size());
      EVP_DigestFinal_ex(MdCtx, Out.data(), &mdlen);
      Out.resize(mdlen);
      break;
    case buHmacSha256:
      Out.resize(EVP_MAX_MD_SIZE);
      EVP_MAC_init(MacCtx, BulkKey, 32, nullptr);
      EVP_MAC_update(MacCtx, Msg.data(), Msg.size());
      EVP_MAC_final(MacCtx, Out.data(), &maclen, Out.size());
      Out.resize(maclen);
      break;
    case buAes128Gcm:
    case buChaCha20Poly1305:
      Out.resize(Msg.size() + 16);
      EVP_EncryptInit_ex2(CipherCtx, nullptr, nullptr, BulkNonce, nullptr);
      EVP_EncryptUpdate(CipherCtx, Out.data(), &len, Msg.data(), static_cast<int>(Msg.size()));
      EVP_EncryptFinal_ex(CipherCtx, Out.data() + len, &fin);
      EVP_CIPHER_CTX_ctrl(CipherCtx, EVP_CTRL_AEAD_GET_TAG, 16, Out.data() + len + fin);
      break;
    case buChaCha20Poly1305Open:
      if (Sealed.size() != Msg.size() + 16) {
        Sealed.resize(Msg.size() + 16);
        EVP_EncryptInit_ex2(CipherCtx, nullptr, nullptr, BulkNonce, nullptr);
        EVP_EncryptUpdate(CipherCtx, Sealed.data(), &len, Msg.data(), static_cast<int>(Msg.size()));
        EVP_EncryptFinal_ex(CipherCtx, Sealed.data() + len, &fin);
        EVP_CIPHER_CTX_ctrl(CipherCtx, EVP_CTRL_AEAD_GET_TAG, 16, Sealed.data() + len + fin);
      }
      Out.resize(Msg.size());
      EVP_DecryptInit_ex2(OpenCtx, nullptr, nullptr, BulkNonce, nullptr);
      EVP_DecryptUpdate(OpenCtx, Out.data(), &len, Sealed.data(), static_cast<int>(Msg.size()));
      EVP_CIPHER_CTX_ctrl(OpenCtx, EVP_CTRL_AEAD_SET_TAG, 16, Sealed.data() + Msg.size());
      Check(EVP_DecryptFinal_ex(OpenCtx, Out.data() + len, &fin) == 1, "OpenSSL open");
      break;
    }
  }
  TBytes Out;

private:
  TBulk Op;
  EVP_MD* Md = nullptr;
  EVP_MD_CTX* MdCtx = nullptr;
  EVP_MAC* Mac = nullptr;
  EVP_MAC_CTX* MacCtx = nullptr;
  OSSL_PARAM MacParams[2];
  EVP_CIPHER* Cipher = nullptr;
  EVP_CIPHER_CTX* CipherCtx = nullptr;
  EVP_CIPHER_CTX* OpenCtx = nullptr; // opening
  TBytes Sealed;                     // ciphertext and tag, opening
};

// The ciphers take their processor routines when they are keyed: each
// level's object is made under that level.
void CheckBulkAgreement()
{
  for (int op = 0; op < BulkCount; ++op)
    for (int size : Sizes) {
      TBytes msg = Message(size);
      TOpenSslBulk theirs(static_cast<TBulk>(op));
      theirs.Run(msg);
      for (bool portable : {false, true}) {
        SetCryptoPortable(portable);
        TMirevaneBulk ours(static_cast<TBulk>(op));
        ours.Run(msg);
        Check(ours.Result() == theirs.Out,
              std::string(BulkNames[op]) + " differs from OpenSSL" + (portable ? " on the portable code" : ""));
      }
      SetCryptoPortable(false);
    }
}

// ---- public-key operations ----

enum TPk { pkX25519, pkP256Ecdh, pkP256Sign, pkP256Verify, pkRsa2048Verify, pkRsa4096Verify };
const char* const PkNames[] = {"X25519",          "P-256 ECDH",     "ECDSA P-256 sign", "ECDSA P-256 verify",
                               "RSA-2048 verify", "RSA-4096 verify"};
constexpr int PkCount = 6;

TBytes BigNumBytes(const EVP_PKEY* Key, const char* Name, size_t Size = 0)
{
  BIGNUM* bn = nullptr;
  Check(EVP_PKEY_get_bn_param(Key, Name, &bn) == 1, "OpenSSL key parameter");
  if (Size == 0)
    Size = static_cast<size_t>(BN_num_bytes(bn));
  TBytes out(Size);
  Check(BN_bn2binpad(bn, out.data(), static_cast<int>(Size)) == static_cast<int>(Size), "OpenSSL key size");
  BN_clear_free(bn);
  return out;
}

TBytes PublicPoint(const EVP_PKEY* Key)
{
  TBytes out(65);
  size_t len = 0;
  Check(EVP_PKEY_get_octet_string_param(Key, OSSL_PKEY_PARAM_PUB_KEY, out.data(), out.size(), &len) == 1 && len == 65 &&
            out[0] == 0x04,
        "OpenSSL public point");
  return out;
}

// A context for signing or verifying with Key: PKCS#1 v1.5 over SHA-256
// for an RSA key.
EVP_PKEY_CTX* SignatureContext(EVP_PKEY* Key, bool Verify)
{
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(Key, nullptr);
  Check(ctx && (Verify ? EVP_PKEY_verify_init(ctx) : EVP_PKEY_sign_init(ctx)) == 1, "OpenSSL signature context");
  if (EVP_PKEY_is_a(Key, "RSA"))
    Check(EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) == 1 &&
              EVP_PKEY_CTX_set_signature_md(ctx, EVP_sha256()) == 1,
          "OpenSSL RSA padding");
  return ctx;
}

TBytes Sign(EVP_PKEY* Key, const TBytes& Digest)
{
  EVP_PKEY_CTX* ctx = SignatureContext(Key, false);
  size_t len = 0;
  Check(EVP_PKEY_sign(ctx, nullptr, &len, Digest.data(), Digest.size()) == 1, "OpenSSL signature size");
  TBytes sig(len);
  Check(EVP_PKEY_sign(ctx, sig.data(), &len, Digest.data(), Digest.size()) == 1, "OpenSSL signature");
  sig.resize(len);
  EVP_PKEY_CTX_free(ctx);
  return sig;
}

// Two key pairs of each curve made by OpenSSL and an RSA key of each size,
// with their bytes for Mirevane, and signatures over a digest by the first
// P-256 key and by the RSA keys.
struct TPkMaterial {
  EVP_PKEY* XKey = nullptr;
  EVP_PKEY* XPeer = nullptr;
  EVP_PKEY* EcKey = nullptr;
  EVP_PKEY* EcPeer = nullptr;
  EVP_PKEY* RsaKey[2] = {};
  TBytes XPrivate, XPeerPublic;
  TBytes EcPrivate, EcPublic, EcPeerPublic;
  TBytes Digest, Signature;
  TBytes RsaModulus[2], RsaExponent[2], RsaSignature[2];

  TPkMaterial()
  {
    XKey = EVP_PKEY_Q_keygen(nullptr, nullptr, "X25519");
    XPeer = EVP_PKEY_Q_keygen(nullptr, nullptr, "X25519");
    EcKey = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
    EcPeer = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
    RsaKey[0] = EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<size_t>(2048));
    RsaKey[1] = EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<size_t>(4096));
    Check(XKey && XPeer && EcKey && EcPeer && RsaKey[0] && RsaKey[1], "OpenSSL key generation");
    size_t len = 32;
    XPrivate.resize(32);
    XPeerPublic.resize(32);
    Check(EVP_PKEY_get_raw_private_key(XKey, XPrivate.data(), &len) == 1 && len == 32, "X25519 private key");
    len = 32;
    Check(EVP_PKEY_get_raw_public_key(XPeer, XPeerPublic.data(), &len) == 1 && len == 32, "X25519 public key");
    EcPrivate = BigNumBytes(EcKey, OSSL_PKEY_PARAM_PRIV_KEY, 32);
    EcPublic = PublicPoint(EcKey);
    EcPeerPublic = PublicPoint(EcPeer);
    Digest = HashBytes(haSHA256, TBytes{'m', 'i', 'r', 'e', 'v', 'a', 'n', 'e'});
    Signature = Sign(EcKey, Digest);
    for (int k = 0; k < 2; ++k) {
      RsaModulus[k] = BigNumBytes(RsaKey[k], OSSL_PKEY_PARAM_RSA_N);
      RsaExponent[k] = BigNumBytes(RsaKey[k], OSSL_PKEY_PARAM_RSA_E);
      RsaSignature[k] = Sign(RsaKey[k], Digest);
    }
  }
  ~TPkMaterial()
  {
    for (EVP_PKEY* k : {XKey, XPeer, EcKey, EcPeer, RsaKey[0], RsaKey[1]})
      EVP_PKEY_free(k);
  }
};

// Made in main before the first case and freed before OpenSSL shuts down.
TPkMaterial* PkMaterial = nullptr;

TPkMaterial& Material()
{
  return *PkMaterial;
}

class TMirevanePk {
public:
  explicit TMirevanePk(TPk Op) : Op(Op)
  {
    if (Op == pkP256Verify) {
      Curve = THestraCryptoECCryptographyFp::CreateFromParams(NistCurveParameters(1));
      PublicKey = Curve->DecodePoint(Material().EcPublic, 0, static_cast<int32_t>(Material().EcPublic.size()));
    }
  }
  void Run()
  {
    TPkMaterial& m = Material();
    const int k = Op == pkRsa4096Verify ? 1 : 0;
    switch (Op) {
    case pkX25519:
      Out.resize(32);
      X25519(Out.data(), m.XPrivate.data(), m.XPeerPublic.data());
      break;
    case pkP256Ecdh:
      Out = EcdhSharedSecret(0, m.EcPrivate, m.EcPeerPublic);
      break;
    case pkP256Sign:
      Out = EcdsaSign(0, m.Digest, m.EcPrivate);
      break;
    case pkP256Verify:
      Out.assign(1, Curve->VerifyDigest(m.Digest, m.Signature, PublicKey.get()) ? 1 : 0);
      break;
    case pkRsa2048Verify:
    case pkRsa4096Verify:
      Out.assign(1, RsaVerify(haSHA256, rsPkcs1v15, m.Digest, m.RsaSignature[k], m.RsaModulus[k], m.RsaExponent[k], 0)
                        ? 1
                        : 0);
      break;
    }
  }
  TBytes Out;

private:
  TPk Op;
  std::unique_ptr<THestraCryptoCustomECCryptography> Curve;
  std::unique_ptr<THestraCryptoCustomECPoint> PublicKey;
};

class TOpenSslPk {
public:
  explicit TOpenSslPk(TPk Op) : Op(Op)
  {
    TPkMaterial& m = Material();
    switch (Op) {
    case pkX25519:
    case pkP256Ecdh:
      Ctx = EVP_PKEY_CTX_new(Op == pkX25519 ? m.XKey : m.EcKey, nullptr);
      Check(Ctx && EVP_PKEY_derive_init(Ctx) == 1 &&
                EVP_PKEY_derive_set_peer(Ctx, Op == pkX25519 ? m.XPeer : m.EcPeer) == 1,
            "OpenSSL key agreement");
      break;
    case pkP256Sign:
      Ctx = SignatureContext(m.EcKey, false);
      break;
    case pkP256Verify:
      Ctx = SignatureContext(m.EcKey, true);
      break;
    case pkRsa2048Verify:
      Ctx = SignatureContext(m.RsaKey[0], true);
      break;
    case pkRsa4096Verify:
      Ctx = SignatureContext(m.RsaKey[1], true);
      break;
    }
  }
  ~TOpenSslPk() { EVP_PKEY_CTX_free(Ctx); }
  void Run()
  {
    TPkMaterial& m = Material();
    size_t len = 32;
    const TBytes* sig = &m.Signature;
    switch (Op) {
    case pkX25519:
    case pkP256Ecdh:
      Out.resize(32);
      EVP_PKEY_derive(Ctx, Out.data(), &len);
      break;
    case pkP256Sign:
      Out.resize(80);
      len = Out.size();
      EVP_PKEY_sign(Ctx, Out.data(), &len, m.Digest.data(), m.Digest.size());
      Out.resize(len);
      break;
    case pkRsa2048Verify:
    case pkRsa4096Verify:
      sig = &m.RsaSignature[Op == pkRsa4096Verify ? 1 : 0];
      [[fallthrough]];
    case pkP256Verify:
      Out.assign(1, EVP_PKEY_verify(Ctx, sig->data(), sig->size(), m.Digest.data(), m.Digest.size()) == 1 ? 1 : 0);
      break;
    }
  }
  TBytes Out;

private:
  TPk Op;
  EVP_PKEY_CTX* Ctx = nullptr;
};

// Whether the other side accepts a signature over the material's digest by
// the first P-256 key.
bool OpenSslVerifies(const TBytes& Signature)
{
  EVP_PKEY_CTX* ctx = SignatureContext(Material().EcKey, true);
  const bool ok =
      EVP_PKEY_verify(ctx, Signature.data(), Signature.size(), Material().Digest.data(), Material().Digest.size()) == 1;
  EVP_PKEY_CTX_free(ctx);
  return ok;
}

bool MirevaneVerifies(const TBytes& Signature)
{
  auto curve = THestraCryptoECCryptographyFp::CreateFromParams(NistCurveParameters(1));
  auto key = curve->DecodePoint(Material().EcPublic, 0, static_cast<int32_t>(Material().EcPublic.size()));
  return curve->VerifyDigest(Material().Digest, Signature, key.get());
}

void CheckPkAgreement()
{
  for (int op = 0; op < PkCount; ++op) {
    if (op == pkP256Sign) {
      // Signatures differ by their random nonces: each side checks the other's.
      for (bool portable : {false, true}) {
        SetCryptoPortable(portable);
        TMirevanePk ours(pkP256Sign);
        ours.Run();
        Check(OpenSslVerifies(ours.Out),
              std::string("OpenSSL refuses our ECDSA P-256 signature") + (portable ? " from the portable code" : ""));
      }
      SetCryptoPortable(false);
      TOpenSslPk theirs(pkP256Sign);
      theirs.Run();
      Check(MirevaneVerifies(theirs.Out), "OpenSSL's ECDSA P-256 signature does not verify here");
      continue;
    }
    TOpenSslPk theirs(static_cast<TPk>(op));
    theirs.Run();
    for (bool portable : {false, true}) {
      SetCryptoPortable(portable);
      TMirevanePk ours(static_cast<TPk>(op));
      ours.Run();
      Check(ours.Out == theirs.Out,
            std::string(PkNames[op]) + " differs from OpenSSL" + (portable ? " on the portable code" : ""));
    }
    SetCryptoPortable(false);
    if (op == pkP256Verify || op == pkRsa2048Verify || op == pkRsa4096Verify)
      Check(theirs.Out == TBytes{1}, std::string(PkNames[op]) + ": OpenSSL's own signature does not verify");
  }
  Check(DerivePublicKey(0, Material().EcPrivate) == Material().EcPublic, "P-256 public key differs from OpenSSL");
}

// ---- OpenSSL with processor features switched off ----
//
// OpenSSL reads OPENSSL_ia32cap once, when it starts, so the comparison
// without AES-NI runs in a helper: this program again, started with the
// variable set, answering on a pipe. "run SIZE MILLIS" gives the AES-128-GCM
// rate over about MILLIS milliseconds; "out SIZE" the ciphertext and tag in
// hexadecimal, for the agreement check.

constexpr const char* WorkerFlag = "--openssl-worker";

int RunWorker()
{
  char line[128];
  while (std::fgets(line, sizeof line, stdin) != nullptr) {
    char verb[8] = {};
    int size = 0;
    double millis = 0;
    if (std::sscanf(line, "%7s %d %lf", verb, &size, &millis) < 2 || size <= 0 || size > (1 << 20))
      return 1;
    TBytes msg = Message(size);
    TOpenSslBulk o(buAes128Gcm);
    if (std::strcmp(verb, "run") == 0) {
      std::printf("%.6g\n", mrvbench::RateOf([&] { o.Run(msg); }, size, millis));
    } else {
      o.Run(msg);
      std::printf("%s\n", BytesToHex(o.Out).c_str());
    }
    std::fflush(stdout);
  }
  return 0;
}

class TOpenSslWorker {
public:
  TOpenSslWorker(const std::string& Ia32Cap, std::string Label) : Label(std::move(Label))
  {
    int toChild[2], fromChild[2];
    Check(pipe(toChild) == 0 && pipe(fromChild) == 0, "pipe");
    Pid = fork();
    Check(Pid >= 0, "fork");
    if (Pid == 0) {
      dup2(toChild[0], 0);
      dup2(fromChild[1], 1);
      for (int fd : {toChild[0], toChild[1], fromChild[0], fromChild[1]})
        close(fd);
      setenv("OPENSSL_ia32cap", Ia32Cap.c_str(), 1);
      execl("/proc/self/exe", "bench_crypto_vs_openssl", WorkerFlag, static_cast<char*>(nullptr));
      _exit(127);
    }
    close(toChild[0]);
    close(fromChild[1]);
    To = fdopen(toChild[1], "w");
    From = fdopen(fromChild[0], "r");
    Check(To && From, "helper pipes");
  }
  ~TOpenSslWorker()
  {
    std::fclose(To);
    std::fclose(From);
    waitpid(Pid, nullptr, 0);
  }
  std::string Ask(const std::string& Line)
  {
    std::fprintf(To, "%s\n", Line.c_str());
    std::fflush(To);
    char buf[1 << 16];
    Check(std::fgets(buf, sizeof buf, From) != nullptr, "the OpenSSL helper (" + Label + ") stopped");
    std::string s(buf);
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r'))
      s.pop_back();
    return s;
  }
  std::string Label;

private:
  pid_t Pid = -1;
  FILE* To = nullptr;
  FILE* From = nullptr;
};

// The in-process OpenSSL's capability word without the bits named, as the
// variable's "~" form clears them.
const char* const NoAesNi = "~0x200000000000000";
const char* const NoAesNiNoClmul = "~0x200000200000000";

// ---- rows ----

struct TRow {
  std::string Name;
  const char* Unit;                       // "MB/s" or "op/s"
  double Scale;                           // rate per unit
  std::vector<mrvbench::TContestant> All; // the first is the row's yardstick
};

// The processor routine a row's time hangs on, switched off: what the
// routine level beside it gives in the same rounds.
std::vector<std::pair<TCpuFeatures, std::string>> LevelsBeside(TBulk Op, const TCpuFeatures& All)
{
  std::vector<std::pair<TCpuFeatures, std::string>> levels;
  if (Op == buAes128Gcm && All.VAES && All.VPCLMULQDQ) {
    TCpuFeatures f = All;
    f.VAES = f.VPCLMULQDQ = false;
    levels.push_back({f, "mirevane without VAES"});
    if (All.AVX512F) {
      f = All;
      f.AVX512F = f.AVX512IFMA = false;
      levels.push_back({f, "mirevane without AVX-512"});
    }
  }
  if ((Op == buChaCha20Poly1305 || Op == buChaCha20Poly1305Open) && All.AVX2 && !All.AVX512F && All.BMI2) {
    // Poly1305 in 26-bit vector lanes, apart from the keystream.
    TCpuFeatures f = All;
    f.BMI2 = f.ADX = false;
    levels.push_back({f, "mirevane without BMI2"});
  }
  return levels;
}

mrvbench::TContestant MirevaneAt(const std::string& Name, const TCpuFeatures& Features, std::function<void()> Run,
                                 double Units)
{
  return mrvbench::Local(Name, std::move(Run), Units, [Features] { SetCryptoFeatures(Features); });
}

} // namespace

int main(int argc, char** argv)
{
  if (argc > 1 && std::strcmp(argv[1], WorkerFlag) == 0)
    return RunWorker();
  if (const char* env = std::getenv("MRV_CRYPTO_PORTABLE"); env && *env && std::string(env) != "0")
    std::printf("note: MRV_CRYPTO_PORTABLE is set; the \"mirevane\" rows may be the portable code too\n");
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 21;
  const std::string filter = argc > 2 ? argv[2] : "";
  if (rounds < 1)
    Die("rounds must be at least 1");
  std::signal(SIGPIPE, SIG_IGN);
  auto material = std::make_unique<TPkMaterial>();
  PkMaterial = material.get();
  CheckBulkAgreement();
  CheckPkAgreement();

  const TCpuFeatures all = GetCpuFeatures();
  TCpuFeatures noAes = all;
  noAes.AESNI = noAes.VAES = false;
  TOpenSslWorker workerNoAes(NoAesNi, "without AES-NI"), workerPortable(NoAesNiNoClmul, "without AES-NI, PCLMULQDQ");
  for (int size : Sizes) {
    TBytes msg = Message(size);
    for (auto [worker, features] : {std::pair{&workerNoAes, noAes}, std::pair{&workerPortable, TCpuFeatures{}}}) {
      SetCryptoFeatures(features);
      TMirevaneBulk ours(buAes128Gcm);
      ours.Run(msg);
      Check(BytesToHex(ours.Result()) == worker->Ask("out " + std::to_string(size)),
            "AES-128-GCM differs from OpenSSL " + worker->Label);
    }
    SetCryptoFeatures(all);
  }

  // Everything the rows run lives here until the end.
  std::vector<std::unique_ptr<TMirevaneBulk>> oursBulk;
  std::vector<std::unique_ptr<TOpenSslBulk>> theirsBulk;
  std::vector<std::unique_ptr<TMirevanePk>> oursPk;
  std::vector<std::unique_ptr<TOpenSslPk>> theirsPk;
  std::vector<std::unique_ptr<TBytes>> messages;
  std::vector<TRow> rows;
  for (int op = 0; op < BulkCount; ++op)
    for (int size : Sizes) {
      messages.push_back(std::make_unique<TBytes>(Message(size)));
      TByteSpan msg = *messages.back();
      const double units = size;
      TRow row{std::string(BulkNames[op]) + " " + std::to_string(size), "MB/s", 1e6, {}};
      theirsBulk.push_back(std::make_unique<TOpenSslBulk>(static_cast<TBulk>(op)));
      TOpenSslBulk* o = theirsBulk.back().get();
      row.All.push_back(mrvbench::Local(
          "openssl", [o, msg] { o->Run(msg); }, units));
      for (bool portable : {false, true}) {
        SetCryptoFeatures(portable ? TCpuFeatures{} : all);
        oursBulk.push_back(std::make_unique<TMirevaneBulk>(static_cast<TBulk>(op)));
        SetCryptoFeatures(all);
        TMirevaneBulk* m = oursBulk.back().get();
        row.All.push_back(MirevaneAt(
            portable ? "mirevane portable" : "mirevane", portable ? TCpuFeatures{} : all, [m, msg] { m->Run(msg); },
            units));
      }
      for (const auto& [f, label] : LevelsBeside(static_cast<TBulk>(op), all)) {
        SetCryptoFeatures(f);
        oursBulk.push_back(std::make_unique<TMirevaneBulk>(static_cast<TBulk>(op)));
        SetCryptoFeatures(all);
        TMirevaneBulk* m = oursBulk.back().get();
        row.All.push_back(MirevaneAt(
            label, f, [m, msg] { m->Run(msg); }, units));
      }
      rows.push_back(std::move(row));
      if (op != buAes128Gcm)
        continue;
      for (auto [worker, features, name] : {std::tuple{&workerNoAes, noAes, "mirevane without AES-NI"},
                                            std::tuple{&workerPortable, TCpuFeatures{}, "mirevane portable"}}) {
        TRow extra{
            std::string(BulkNames[op]) + " " + std::to_string(size) + ", OpenSSL " + worker->Label, "MB/s", 1e6, {}};
        extra.All.push_back({"openssl " + worker->Label,
                             [worker, size](double Millis) {
                               return std::atof(
                                   worker->Ask("run " + std::to_string(size) + " " + std::to_string(Millis)).c_str());
                             },
                             {}});
        // Without AES-NI the bitsliced code runs on AVX2 where there is
        // AVX2: the 128-bit planes of the portable code beside it show what
        // that routine gains.
        std::vector<std::pair<TCpuFeatures, std::string>> levels = {{features, name}};
        if (worker == &workerNoAes && features.AVX2) {
          TCpuFeatures noAvx2 = features;
          noAvx2.AVX2 = false;
          levels.push_back({noAvx2, std::string(name) + " or AVX2"});
        }
        for (const auto& [f, label] : levels) {
          SetCryptoFeatures(f);
          oursBulk.push_back(std::make_unique<TMirevaneBulk>(static_cast<TBulk>(op)));
          SetCryptoFeatures(all);
          TMirevaneBulk* m = oursBulk.back().get();
          extra.All.push_back(MirevaneAt(
              label, f, [m, msg] { m->Run(msg); }, units));
        }
        rows.push_back(std::move(extra));
      }
    }
  for (int op = 0; op < PkCount; ++op) {
    TRow row{PkNames[op], "op/s", 1, {}};
    theirsPk.push_back(std::make_unique<TOpenSslPk>(static_cast<TPk>(op)));
    TOpenSslPk* o = theirsPk.back().get();
    row.All.push_back(mrvbench::Local(
        "openssl", [o] { o->Run(); }, 1));
    for (bool portable : {false, true}) {
      SetCryptoFeatures(portable ? TCpuFeatures{} : all);
      oursPk.push_back(std::make_unique<TMirevanePk>(static_cast<TPk>(op)));
      TMirevanePk* m = oursPk.back().get();
      row.All.push_back(MirevaneAt(
          portable ? "mirevane portable" : "mirevane", portable ? TCpuFeatures{} : all, [m] { m->Run(); }, 1));
    }
    SetCryptoFeatures(all);
    rows.push_back(std::move(row));
  }

  std::printf("%-52s %-34s %11s %11s %7s %7s\n", "row", "contestant", "median", "best", "median", "best");
  std::printf("%-52s %-34s %11s %11s %7s %7s\n", "", "", "", "", "ratio", "ratio");
  for (TRow& row : rows) {
    if (!filter.empty() && row.Name.find(filter) == std::string::npos)
      continue;
    mrvbench::RunRounds(row.All, rounds, 4);
    SetCryptoFeatures(all);
    const double refMedian = mrvbench::Median(row.All[0].Rates), refBest = mrvbench::Best(row.All[0].Rates);
    for (size_t i = 0; i < row.All.size(); ++i) {
      const auto& c = row.All[i];
      const double m = mrvbench::Median(c.Rates), b = mrvbench::Best(c.Rates);
      std::printf("%-52s %-34s %11.1f %11.1f %7.2f %7.2f\n", i == 0 ? row.Name.c_str() : "", c.Name.c_str(),
                  m / row.Scale, b / row.Scale, m / refMedian, b / refBest);
    }
    std::printf("%-52s %-34s %11s\n", "", "", row.Unit);
    std::fflush(stdout);
  }
  rows.clear();
  oursPk.clear();
  theirsPk.clear();
  PkMaterial = nullptr;
  material.reset();
  return 0;
}
