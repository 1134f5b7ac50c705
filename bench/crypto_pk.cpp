// bench-deps: mrv_HestraCrypto mrv_Base OpenSSL::Crypto
// Operations per second of the public-key code: X25519, P-256 ECDH, P-256
// ECDSA signing (fixed-width, constant-time) and verification (big integers,
// a fresh curve object per check as the TLS client uses it), and big-integer
// modular exponentiation, beside OpenSSL's libcrypto on the same machine as
// the yardstick. The table at the end gives each result as a ratio to
// OpenSSL (1.0 = as fast).
#include "Hestra/crypto/Hestra.Crypto.BigInteger.h"
#include "Hestra/crypto/Hestra.Crypto.EcCryptography.h"

#include <benchmark/benchmark.h>
#include <openssl/bn.h>
#include <openssl/evp.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace {

// The values index OpNames and bound the loops in main, so both must follow any change here.
enum TOp { opX25519, opEcdhP256, opSignP256, opVerifyP256, opModExp2048e65537, opModExp2048Full };
const char* const OpNames[] = {
    "X25519", "ECDH P-256", "ECDSA sign P-256", "ECDSA verify P-256", "modexp 2048 e=65537", "modexp 2048 full"};

// Repeatable bytes, seed + i * 37 modulo 256: seed 1 gives 1, 38, 75, ... Equal length and seed
// give both libraries the same operand.
TBytes Pattern(size_t n, uint8_t seed)
{
  TBytes b(n);
  for (size_t i = 0; i < n; ++i)
    b[i] = uint8_t(seed + i * 37);
  return b;
}

// kIsRate makes the library divide the iteration count by the measured time. The reporter looks
// the counter up by the name "ops".
void Count(benchmark::State& state)
{
  state.counters["ops"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

// Prepares the operands of all the operations before the loop, so that only the chosen operation
// is timed.
void RunMirevane(benchmark::State& state, TOp op)
{
  TBytes a = Pattern(32, 1), b = Pattern(32, 9), digest = Pattern(32, 5);
  // A leading byte of 0x11 keeps both scalars nonzero and below the P-256 group order, which
  // starts with 0xFF.
  a[0] = b[0] = 0x11;
  // Curve 0 in these calls is P-256, the same curve that NistCurveParameters numbers 1 below.
  TBytes peer = DerivePublicKey(0, b);
  // Signed with a, so verification must use pubA, the public key of the same scalar.
  TBytes sig = EcdsaSign(0, digest, a);
  TBytes pubA = DerivePublicKey(0, a);
  TBytes u(32, 0), out(32);
  // The u coordinate 9, in little-endian order, is the X25519 base point.
  u[0] = 9;
  TBigInteger m = TBigInteger::CreateFromBytes(Pattern(256, 3)).Add(TBigInteger::CreateFromInt64(1)); // odd modulus
  // One byte shorter than the modulus, and therefore already smaller than it.
  TBigInteger base = TBigInteger::CreateFromBytes(Pattern(255, 4));
  TBigInteger e65537 = TBigInteger::CreateFromInt64(65537), eFull = TBigInteger::CreateFromBytes(Pattern(256, 6));
  for (auto _ : state) {
    switch (op) {
    case opX25519:
      X25519(out.data(), a.data(), u.data());
      benchmark::DoNotOptimize(out.data());
      break;
    case opEcdhP256:
      benchmark::DoNotOptimize(EcdhSharedSecret(0, a, peer));
      break;
    case opSignP256:
      benchmark::DoNotOptimize(EcdsaSign(0, digest, a));
      break;
    case opVerifyP256: {
      auto curve = THestraCryptoECCryptographyFp::CreateFromParams(NistCurveParameters(1));
      // Decoding the public key is inside the loop too and counts towards each verification.
      auto q = curve->DecodePoint(pubA, 0, int32_t(pubA.size()));
      benchmark::DoNotOptimize(curve->VerifyDigest(digest, sig, q.get()));
      break;
    }
    case opModExp2048e65537:
      benchmark::DoNotOptimize(base.ModPow(e65537, m));
      break;
    case opModExp2048Full:
      benchmark::DoNotOptimize(base.ModPow(eFull, m));
      break;
    }
  }
  Count(state);
}

// Handles only X25519 and returns null for other types. The caller owns the key and frees it.
EVP_PKEY* KeyFromPrivate(const char* type, const TBytes& priv)
{
  if (std::string(type) == "X25519")
    return EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, priv.data(), priv.size());
  return nullptr;
}

// Prepares keys, a signature and big numbers for all the operations, then times the chosen one.
// The curve peers and the P-256 keys are generated anew on each call, while the digest and the
// modexp operands repeat those of RunMirevane.
void RunOpenSsl(benchmark::State& state, TOp op)
{
  TBytes a = Pattern(32, 1), digest = Pattern(32, 5);
  a[0] = 0x11;
  EVP_PKEY* xa = KeyFromPrivate("X25519", a);
  EVP_PKEY* xb = EVP_PKEY_Q_keygen(nullptr, nullptr, "X25519");
  EVP_PKEY* ea = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
  EVP_PKEY* eb = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
  // A DER signature for P-256 takes at most 2 + 2 * (2 + 33) = 72 bytes, so 80 are enough.
  unsigned char sig[80], secret[64];
  // Holds the buffer's capacity going in and the signature's real length coming out, which the
  // verification below needs.
  size_t sigLen = sizeof(sig);
  {
    EVP_PKEY_CTX* c = EVP_PKEY_CTX_new(ea, nullptr);
    EVP_PKEY_sign_init(c);
    EVP_PKEY_sign(c, sig, &sigLen, digest.data(), digest.size());
    EVP_PKEY_CTX_free(c);
  }
  BN_CTX* bnCtx = BN_CTX_new();
  TBytes mb = Pattern(256, 3);
  // The last byte is 3 + 255 * 37 = 9438, or 222 modulo 256. Setting its low bit gives 223, just
  // as adding 1 does in RunMirevane, so the moduli agree.
  mb.back() |= 1;
  BIGNUM* m = BN_bin2bn(mb.data(), int(mb.size()), nullptr);
  TBytes bb = Pattern(255, 4), eb2 = Pattern(256, 6);
  BIGNUM* base = BN_bin2bn(bb.data(), int(bb.size()), nullptr);
  BIGNUM* eFull = BN_bin2bn(eb2.data(), int(eb2.size()), nullptr);
  BIGNUM* e65537 = BN_new();
  BN_set_word(e65537, 65537);
  BIGNUM* r = BN_new();
  // The contexts are made once, as the other side keeps its keys: setting a
  // peer checks its key, which would otherwise be counted in every
  // agreement.
  EVP_PKEY_CTX* ctx = nullptr;
  switch (op) {
  case opX25519:
  case opEcdhP256:
    ctx = EVP_PKEY_CTX_new(op == opX25519 ? xa : ea, nullptr);
    EVP_PKEY_derive_init(ctx);
    EVP_PKEY_derive_set_peer(ctx, op == opX25519 ? xb : eb);
    break;
  case opSignP256:
    ctx = EVP_PKEY_CTX_new(ea, nullptr);
    EVP_PKEY_sign_init(ctx);
    break;
  case opVerifyP256:
    ctx = EVP_PKEY_CTX_new(ea, nullptr);
    EVP_PKEY_verify_init(ctx);
    break;
  default:
    break;
  }
  for (auto _ : state) {
    switch (op) {
    case opX25519:
    case opEcdhP256: {
      // Reset on each pass, because the call reads it as the capacity and overwrites it with the
      // secret's length.
      size_t len = sizeof(secret);
      EVP_PKEY_derive(ctx, secret, &len);
      benchmark::DoNotOptimize(secret);
      break;
    }
    case opSignP256: {
      unsigned char s[80];
      // DER signatures vary in length. Without the reset, a 70-byte result would leave too little
      // stated room for a following one of 72.
      size_t len = sizeof(s);
      EVP_PKEY_sign(ctx, s, &len, digest.data(), digest.size());
      benchmark::DoNotOptimize(s);
      break;
    }
    case opVerifyP256:
      benchmark::DoNotOptimize(EVP_PKEY_verify(ctx, sig, sigLen, digest.data(), digest.size()));
      break;
    case opModExp2048e65537:
    case opModExp2048Full:
      BN_mod_exp(r, base, op == opModExp2048Full ? eFull : e65537, m, bnCtx);
      benchmark::DoNotOptimize(r);
      break;
    }
  }
  Count(state);
  EVP_PKEY_CTX_free(ctx);
  for (BIGNUM* x : {m, base, eFull, e65537, r})
    BN_free(x);
  BN_CTX_free(bnCtx);
  for (EVP_PKEY* k : {xa, xb, ea, eb})
    EVP_PKEY_free(k);
}

class TRatioReporter : public benchmark::ConsoleReporter {
public:
  void ReportRuns(const std::vector<Run>& runs) override
  {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) {
      auto it = r.counters.find("ops");
      // benchmark_name() includes an aggregate's suffix, such as "_mean", so aggregates get keys
      // of their own and the plain name keeps the last single run.
      if (it != r.counters.end())
        Rates[r.benchmark_name()] = it->second.value;
    }
  }
  std::map<std::string, double> Rates;
};

// Used both to register a case and to look up its rate, which keeps the two in step.
std::string Name(int op, bool openssl)
{
  return std::string(OpNames[op]) + (openssl ? "/openssl" : "/mirevane");
}

} // namespace

int main(int argc, char** argv)
{
  for (int op = opX25519; op <= opModExp2048Full; ++op) {
    auto o = static_cast<TOp>(op);
    benchmark::RegisterBenchmark(Name(op, false).c_str(), [o](benchmark::State& s) { RunMirevane(s, o); });
    benchmark::RegisterBenchmark(Name(op, true).c_str(), [o](benchmark::State& s) { RunOpenSsl(s, o); });
  }
  benchmark::Initialize(&argc, argv);
  TRatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\n%-22s %14s %14s %10s\n", "operation", "mirevane op/s", "openssl op/s", "ratio");
  for (int op = opX25519; op <= opModExp2048Full; ++op) {
    double m = reporter.Rates[Name(op, false)], o = reporter.Rates[Name(op, true)];
    // A case that was filtered out reads as 0 here; skipping the row avoids dividing by it.
    if (o <= 0)
      continue;
    // Three decimals keep small ratios readable: 400 against 50000 op/s is 0.008, which two
    // decimals would round to 0.01.
    std::printf("%-22s %14.1f %14.1f %10.3f\n", OpNames[op], m, o, m / o);
  }
  benchmark::Shutdown();
  return 0;
}
