// bench-deps: mrv_HestraCrypto mrv_Base OpenSSL::Crypto
// The crypto library beside OpenSSL's libcrypto on the same machine, in one
// run: throughput of the hashes, HMAC and AEAD ciphers on 1 KiB and 16 KiB
// messages, and operations per second of X25519, P-256 ECDH and ECDSA P-256
// signing and verification. Every Mirevane case runs twice: with the processor routines
// and on the portable code (the switch MRV_CRYPTO_PORTABLE=1 stands for).
// Both sides are keyed once outside the loop; each iteration is one whole
// message (IV, data, tag) or one whole public-key operation. The table at the
// end gives each result as a ratio to OpenSSL (1.00 = as fast, higher is
// faster). Before measuring, the two sides are checked to agree on every
// operation; a disagreement is printed and ends the run.
//
// On a busy machine: --benchmark_repetitions=5
// --benchmark_enable_random_interleaving=true (the table takes the medians).
// OPENSSL_ia32cap=":~0x600D0230000" hides AVX-512, VAES and VPCLMULQDQ from
// OpenSSL, for a comparison at the instruction sets the processor routines
// use.
#include "Hestra/Hestra.Crypto.Backend.h"
#include "Hestra/Hestra.Crypto.EcCryptography.h"
#include "Hestra/Hestra.Crypto.h"

#include <benchmark/benchmark.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

enum TImpl { imProcessor, imPortable, imOpenSsl };
const char* const ImplNames[] = {"mirevane", "mirevane-portable", "openssl"};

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

enum TBulk { buSha256, buSha512, buHmacSha256, buAes128Gcm, buChaCha20Poly1305 };
const char* const BulkNames[] = {"SHA-256", "SHA-512", "HMAC-SHA-256", "AES-128-GCM", "ChaCha20-Poly1305"};
constexpr int BulkCount = 5;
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
    else if (Op == buChaCha20Poly1305)
      Cipher = std::make_unique<THestraCryptoCipher>(caChaCha20Poly1305, cmAEAD, key);
  }
  void Run(TByteSpan Msg)
  {
    switch (Op) {
    case buSha256: HashBytes(Out, haSHA256, Msg); break;
    case buSha512: HashBytes(Out, haSHA512, Msg); break;
    case buHmacSha256: HmacBytes(Out, haSHA256, TByteSpan(BulkKey, 32), Msg); break;
    case buAes128Gcm:
    case buChaCha20Poly1305: Cipher->Seal(Msg, TByteSpan(BulkNonce, 12), {}, Out, Tag); break;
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
      Cipher = EVP_CIPHER_fetch(nullptr, Op == buAes128Gcm ? "AES-128-GCM" : "ChaCha20-Poly1305", nullptr);
      CipherCtx = EVP_CIPHER_CTX_new();
      Check(Cipher && CipherCtx && EVP_EncryptInit_ex2(CipherCtx, Cipher, BulkKey, nullptr, nullptr),
            "OpenSSL cipher");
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
};

void CheckBulkAgreement()
{
  for (int op = 0; op < BulkCount; ++op)
    for (int size : Sizes) {
      TBytes msg = Message(size);
      TMirevaneBulk ours(static_cast<TBulk>(op));
      TOpenSslBulk theirs(static_cast<TBulk>(op));
      theirs.Run(msg);
      for (bool portable : {false, true}) {
        SetCryptoPortable(portable);
        ours.Run(msg);
        Check(ours.Result() == theirs.Out, std::string(BulkNames[op]) + " differs from OpenSSL" +
                                               (portable ? " on the portable code" : ""));
      }
      SetCryptoPortable(false);
    }
}

void BenchBulk(benchmark::State& State, TBulk Op, TImpl Impl, int Size)
{
  TBytes msg = Message(Size);
  if (Impl == imOpenSsl) {
    TOpenSslBulk o(Op);
    for (auto _ : State) {
      o.Run(msg);
      benchmark::DoNotOptimize(o.Out.data());
    }
  } else {
    SetCryptoPortable(Impl == imPortable);
    TMirevaneBulk m(Op);
    for (auto _ : State) {
      m.Run(msg);
      benchmark::DoNotOptimize(m.Out.data());
    }
    SetCryptoPortable(false);
  }
  State.SetBytesProcessed(static_cast<int64_t>(State.iterations()) * Size);
}

// ---- public-key operations ----

enum TPk { pkX25519, pkP256Ecdh, pkP256Sign, pkP256Verify };
const char* const PkNames[] = {"X25519", "P-256 ECDH", "ECDSA P-256 sign", "ECDSA P-256 verify"};
constexpr int PkCount = 4;

TBytes BigNumBytes(const EVP_PKEY* Key, const char* Name, size_t Size)
{
  BIGNUM* bn = nullptr;
  Check(EVP_PKEY_get_bn_param(Key, Name, &bn) == 1, "OpenSSL key parameter");
  TBytes out(Size);
  Check(BN_bn2binpad(bn, out.data(), static_cast<int>(Size)) == static_cast<int>(Size), "OpenSSL key size");
  BN_clear_free(bn);
  return out;
}

TBytes PublicPoint(const EVP_PKEY* Key)
{
  TBytes out(65);
  size_t len = 0;
  Check(EVP_PKEY_get_octet_string_param(Key, OSSL_PKEY_PARAM_PUB_KEY, out.data(), out.size(), &len) == 1 &&
            len == 65 && out[0] == 0x04,
        "OpenSSL public point");
  return out;
}

// Two key pairs of each kind made by OpenSSL, with their bytes for
// Mirevane, and a signature over a digest by the first P-256 key.
struct TPkMaterial {
  EVP_PKEY* XKey = nullptr;
  EVP_PKEY* XPeer = nullptr;
  EVP_PKEY* EcKey = nullptr;
  EVP_PKEY* EcPeer = nullptr;
  TBytes XPrivate, XPeerPublic;
  TBytes EcPrivate, EcPublic, EcPeerPublic;
  TBytes Digest, Signature;

  TPkMaterial()
  {
    XKey = EVP_PKEY_Q_keygen(nullptr, nullptr, "X25519");
    XPeer = EVP_PKEY_Q_keygen(nullptr, nullptr, "X25519");
    EcKey = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
    EcPeer = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
    Check(XKey && XPeer && EcKey && EcPeer, "OpenSSL key generation");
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
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(EcKey, nullptr);
    Signature.resize(80);
    len = Signature.size();
    Check(ctx && EVP_PKEY_sign_init(ctx) == 1 &&
              EVP_PKEY_sign(ctx, Signature.data(), &len, Digest.data(), Digest.size()) == 1,
          "OpenSSL signature");
    Signature.resize(len);
    EVP_PKEY_CTX_free(ctx);
  }
  ~TPkMaterial()
  {
    EVP_PKEY_free(XKey);
    EVP_PKEY_free(XPeer);
    EVP_PKEY_free(EcKey);
    EVP_PKEY_free(EcPeer);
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
    switch (Op) {
    case pkX25519:
      Out.resize(32);
      X25519(Out.data(), m.XPrivate.data(), m.XPeerPublic.data());
      break;
    case pkP256Ecdh: Out = EcdhSharedSecret(0, m.EcPrivate, m.EcPeerPublic); break;
    case pkP256Sign: Out = EcdsaSign(0, m.Digest, m.EcPrivate); break;
    case pkP256Verify: Out.assign(1, Curve->VerifyDigest(m.Digest, m.Signature, PublicKey.get()) ? 1 : 0); break;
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
      Ctx = EVP_PKEY_CTX_new(m.EcKey, nullptr);
      Check(Ctx && EVP_PKEY_sign_init(Ctx) == 1, "OpenSSL signing");
      break;
    case pkP256Verify:
      Ctx = EVP_PKEY_CTX_new(m.EcKey, nullptr);
      Check(Ctx && EVP_PKEY_verify_init(Ctx) == 1, "OpenSSL verification");
      break;
    }
  }
  ~TOpenSslPk() { EVP_PKEY_CTX_free(Ctx); }
  void Run()
  {
    TPkMaterial& m = Material();
    size_t len = 32;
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
    case pkP256Verify:
      Out.assign(1, EVP_PKEY_verify(Ctx, m.Signature.data(), m.Signature.size(), m.Digest.data(),
                                    m.Digest.size()) == 1
                        ? 1
                        : 0);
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
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(Material().EcKey, nullptr);
  const bool ok = ctx && EVP_PKEY_verify_init(ctx) == 1 &&
                  EVP_PKEY_verify(ctx, Signature.data(), Signature.size(), Material().Digest.data(),
                                  Material().Digest.size()) == 1;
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
        Check(OpenSslVerifies(ours.Out), std::string("OpenSSL refuses our ECDSA P-256 signature") +
                                             (portable ? " from the portable code" : ""));
      }
      SetCryptoPortable(false);
      TOpenSslPk theirs(pkP256Sign);
      theirs.Run();
      Check(MirevaneVerifies(theirs.Out), "OpenSSL's ECDSA P-256 signature does not verify here");
      continue;
    }
    TMirevanePk ours(static_cast<TPk>(op));
    TOpenSslPk theirs(static_cast<TPk>(op));
    theirs.Run();
    ours.Run();
    Check(ours.Out == theirs.Out, std::string(PkNames[op]) + " differs from OpenSSL");
    if (op == pkP256Verify)
      Check(ours.Out == TBytes{1}, "ECDSA P-256: OpenSSL's signature does not verify");
  }
  Check(DerivePublicKey(0, Material().EcPrivate) == Material().EcPublic, "P-256 public key differs from OpenSSL");
}

void BenchPk(benchmark::State& State, TPk Op, TImpl Impl)
{
  if (Impl == imOpenSsl) {
    TOpenSslPk o(Op);
    for (auto _ : State) {
      o.Run();
      benchmark::DoNotOptimize(o.Out.data());
    }
  } else {
    SetCryptoPortable(Impl == imPortable);
    TMirevanePk m(Op);
    for (auto _ : State) {
      m.Run();
      benchmark::DoNotOptimize(m.Out.data());
    }
    SetCryptoPortable(false);
  }
  State.counters["ops"] = benchmark::Counter(static_cast<double>(State.iterations()), benchmark::Counter::kIsRate);
}

// ---- the table ----

// Collects the rate of each case by its name: bytes per second for the bulk
// cases, operations per second for the public-key ones. With
// --benchmark_repetitions the median is taken, which a busy machine disturbs
// least.
class TRatioReporter : public benchmark::ConsoleReporter {
public:
  void ReportRuns(const std::vector<Run>& Runs) override
  {
    ConsoleReporter::ReportRuns(Runs);
    for (const Run& r : Runs) {
      bool median = r.run_type == Run::RT_Aggregate && r.aggregate_name == "median";
      if (r.run_type == Run::RT_Aggregate && !median)
        continue;
      for (const char* counter : {"bytes_per_second", "ops"}) {
        auto it = r.counters.find(counter);
        if (it != r.counters.end() && (median || !Medians.count(r.run_name.str()))) {
          Rates[r.run_name.str()] = it->second.value;
          if (median)
            Medians.insert(r.run_name.str());
        }
      }
    }
  }
  std::map<std::string, double> Rates;
  std::set<std::string> Medians;
};

std::string BulkName(int Op, int Impl, int Size)
{
  return std::string(BulkNames[Op]) + "/" + std::to_string(Size) + "/" + ImplNames[Impl];
}

std::string PkName(int Op, int Impl)
{
  return std::string(PkNames[Op]) + "/" + ImplNames[Impl];
}

double Ratio(double A, double B)
{
  return B > 0 ? A / B : 0;
}

void PrintTable(TRatioReporter& Reporter)
{
  auto rate = [&](const std::string& name) { return Reporter.Rates[name]; };
  std::printf("\n%-20s %6s %12s %12s %12s %9s %9s\n", "operation", "bytes", "mirevane", "portable", "openssl",
              "ratio", "port.ratio");
  std::printf("%-20s %6s %12s %12s %12s %9s %9s\n", "", "", "MB/s", "MB/s", "MB/s", "to ossl", "to ossl");
  for (int op = 0; op < BulkCount; ++op)
    for (int size : Sizes) {
      double c = rate(BulkName(op, imProcessor, size)) / 1e6;
      double p = rate(BulkName(op, imPortable, size)) / 1e6;
      double o = rate(BulkName(op, imOpenSsl, size)) / 1e6;
      if (c + p + o == 0)
        continue; // left out by --benchmark_filter
      std::printf("%-20s %6d %12.1f %12.1f %12.1f %9.2f %9.2f\n", BulkNames[op], size, c, p, o, Ratio(c, o),
                  Ratio(p, o));
    }
  std::printf("%-20s %6s %12s %12s %12s\n", "", "", "op/s", "op/s", "op/s");
  for (int op = 0; op < PkCount; ++op) {
    double c = rate(PkName(op, imProcessor));
    double p = rate(PkName(op, imPortable));
    double o = rate(PkName(op, imOpenSsl));
    if (c + p + o == 0)
      continue;
    std::printf("%-20s %6s %12.0f %12.0f %12.0f %9.2f %9.2f\n", PkNames[op], "-", c, p, o, Ratio(c, o),
                Ratio(p, o));
  }
}

} // namespace

int main(int argc, char** argv)
{
  if (const char* env = std::getenv("MRV_CRYPTO_PORTABLE"); env && *env && std::string(env) != "0")
    std::printf("note: MRV_CRYPTO_PORTABLE is set; the \"mirevane\" column may be the portable code too\n");
  auto material = std::make_unique<TPkMaterial>();
  PkMaterial = material.get();
  CheckBulkAgreement();
  CheckPkAgreement();
  for (int op = 0; op < BulkCount; ++op)
    for (int size : Sizes)
      for (int impl : {imProcessor, imPortable, imOpenSsl})
        benchmark::RegisterBenchmark(BulkName(op, impl, size).c_str(), [op, impl, size](benchmark::State& s) {
          BenchBulk(s, static_cast<TBulk>(op), static_cast<TImpl>(impl), size);
        });
  for (int op = 0; op < PkCount; ++op)
    for (int impl : {imProcessor, imPortable, imOpenSsl})
      benchmark::RegisterBenchmark(PkName(op, impl).c_str(), [op, impl](benchmark::State& s) {
        BenchPk(s, static_cast<TPk>(op), static_cast<TImpl>(impl));
      });
  benchmark::Initialize(&argc, argv);
  TRatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  PrintTable(reporter);
  benchmark::Shutdown();
  PkMaterial = nullptr;
  material.reset();
  return 0;
}
