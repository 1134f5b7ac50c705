// bench-deps: mrv_Hestra mrv_Base OpenSSL::Crypto
// Throughput of the crypto library's hashes, HMAC and AEAD ciphers on 1 KiB
// and 16 KiB messages, on the portable code and with the processor routines,
// beside OpenSSL's libcrypto on the same machine as the yardstick. The table
// at the end gives each result as a ratio to OpenSSL (1.0 = as fast).
#include "Hestra/Hestra.Crypto.Backend.h"
#include "Hestra/Hestra.Crypto.h"

#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace {

// The values index OpNames, and the loops in main run from the first to the last of them, so the
// order here, the names and the loop bounds must change together.
enum TOp { opSha256, opSha512, opHmacSha256, opAes128Gcm, opChaCha20Poly1305 };
const char* const OpNames[] = {"SHA-256", "SHA-512", "HMAC-SHA-256", "AES-128-GCM", "ChaCha20-Poly1305"};
enum TImpl { imPortable, imProcessor, imOpenSsl };
const char* const ImplNames[] = {"mirevane-portable", "mirevane-processor", "openssl"};

// Times one operation on a message of range(0) bytes, with the inputs and both ciphers prepared
// before the loop whichever operation is chosen.
void RunMirevane(benchmark::State& state, TOp op, bool portable)
{
  // Must come before the ciphers are made: they take their routines when they are keyed.
  SetCryptoPortable(portable);
  TBytes msg(static_cast<size_t>(state.range(0)), 0x5a), key(32, 7), nonce(12, 1), out, tag;
  // The first 16 of the 32 key bytes select AES-128; ChaCha20-Poly1305 and HMAC use all 32.
  THestraCryptoCipher gcm(caAES, cmAEAD, TByteSpan(key).first(16));
  THestraCryptoCipher chacha(caChaCha20Poly1305, cmAEAD, key);
  for (auto _ : state) {
    switch (op) {
    case opSha256: HashBytes(out, haSHA256, msg); break;
    case opSha512: HashBytes(out, haSHA512, msg); break;
    case opHmacSha256: HmacBytes(out, haSHA256, key, msg); break;
    case opAes128Gcm: gcm.Seal(msg, nonce, {}, out, tag); break;
    case opChaCha20Poly1305: chacha.Seal(msg, nonce, {}, out, tag); break;
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
  // The switch is global, so it is put back for whatever runs next.
  SetCryptoPortable(false);
}

void RunOpenSsl(benchmark::State& state, TOp op)
{
  // Ciphertext in both AEAD modes is as long as the message; the 64 bytes are spare room.
  std::vector<unsigned char> msg(static_cast<size_t>(state.range(0)), 0x5a), out(msg.size() + 64);
  unsigned char key[32], nonce[12], tag[16], md[64];
  // Key, nonce and message bytes have the same values as in RunMirevane, so both sides process
  // equal input.
  std::fill(std::begin(key), std::end(key), 7);
  std::fill(std::begin(nonce), std::end(nonce), 1);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  EVP_MD_CTX* mdctx = EVP_MD_CTX_new();
  for (auto _ : state) {
    unsigned int mdlen = 0;
    int len = 0;
    switch (op) {
    case opSha256:
    case opSha512:
      // Initialising again resets the context, which lets one allocation serve all the messages.
      EVP_DigestInit_ex(mdctx, op == opSha256 ? EVP_sha256() : EVP_sha512(), nullptr);
      EVP_DigestUpdate(mdctx, msg.data(), msg.size());
      EVP_DigestFinal_ex(mdctx, md, &mdlen);
      break;
    case opHmacSha256:
      HMAC(EVP_sha256(), key, 32, msg.data(), msg.size(), md, &mdlen);
      break;
    case opAes128Gcm:
    case opChaCha20Poly1305:
      EVP_EncryptInit_ex(ctx, op == opAes128Gcm ? EVP_aes_128_gcm() : EVP_chacha20_poly1305(), nullptr, key, nonce);
      EVP_EncryptUpdate(ctx, out.data(), &len, msg.data(), static_cast<int>(msg.size()));
      // The arguments are evaluated first, so the write position uses the old len before the call
      // overwrites it.
      EVP_EncryptFinal_ex(ctx, out.data() + len, &len);
      // The tag exists only once the final call has finished the message.
      EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_GET_TAG, 16, tag);
      break;
    }
    benchmark::DoNotOptimize(md);
    benchmark::DoNotOptimize(out.data());
  }
  EVP_MD_CTX_free(mdctx);
  EVP_CIPHER_CTX_free(ctx);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

// Collects bytes per second by (operation, size, implementation).
class TRatioReporter : public benchmark::ConsoleReporter {
public:
  void ReportRuns(const std::vector<Run>& runs) override
  {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) {
      // With repetitions only the mean counts.
      if (r.run_type == Run::RT_Aggregate && r.aggregate_name != "mean")
        continue;
      // SetBytesProcessed produces this counter; a run without it leaves no entry.
      auto it = r.counters.find("bytes_per_second");
      // The run name carries no aggregate suffix, so a mean is stored under the same key as the
      // single repetitions and replaces them.
      if (it != r.counters.end())
        Rates[r.run_name.str()] = it->second.value;
    }
  }
  std::map<std::string, double> Rates;
};

// Gives the registered name, for example "SHA-256/openssl/1024".
std::string Name(int op, int impl, int size)
{
  return std::string(OpNames[op]) + "/" + ImplNames[impl] + "/" + std::to_string(size);
}

// The library appends the Arg value to the registered name, so the size appears twice in a
// finished run: "SHA-256/openssl/1024/1024". Rates is keyed by this form, and a lookup with Name
// alone would find nothing.
std::string RunName(int op, int impl, int size)
{
  return Name(op, impl, size) + "/" + std::to_string(size);
}

} // namespace

int main(int argc, char** argv)
{
  const int sizes[] = {1024, 16384};
  for (int op = opSha256; op <= opChaCha20Poly1305; ++op)
    for (int size : sizes) {
      auto o = static_cast<TOp>(op);
      // Arg passes the size on as state.range(0), which the run functions use for the message
      // length.
      benchmark::RegisterBenchmark(Name(op, imPortable, size).c_str(),
                                   [o](benchmark::State& s) { RunMirevane(s, o, true); })->Arg(size)->Name(Name(op, imPortable, size));
      benchmark::RegisterBenchmark(Name(op, imProcessor, size).c_str(),
                                   [o](benchmark::State& s) { RunMirevane(s, o, false); })->Arg(size)->Name(Name(op, imProcessor, size));
      benchmark::RegisterBenchmark(Name(op, imOpenSsl, size).c_str(),
                                   [o](benchmark::State& s) { RunOpenSsl(s, o); })->Arg(size)->Name(Name(op, imOpenSsl, size));
    }
  benchmark::Initialize(&argc, argv);
  TRatioReporter reporter;
  // Fills reporter.Rates, so the table can only be printed afterwards.
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\n%-20s %6s %14s %14s %14s %10s %10s\n", "operation", "bytes", "portable MB/s", "processor MB/s",
              "openssl MB/s", "port/ossl", "proc/ossl");
  for (int op = opSha256; op <= opChaCha20Poly1305; ++op)
    for (int size : sizes) {
      // A case left out by a command-line filter has no entry; operator[] then yields 0 instead of
      // failing.
      double p = reporter.Rates[RunName(op, imPortable, size)] / 1e6;
      double c = reporter.Rates[RunName(op, imProcessor, size)] / 1e6;
      double o = reporter.Rates[RunName(op, imOpenSsl, size)] / 1e6;
      // Without an OpenSSL rate there is nothing to divide by, so the row is dropped.
      if (o <= 0)
        continue;
      // A rate of 500 MB/s against 2000 MB/s prints as 0.25.
      std::printf("%-20s %6d %14.1f %14.1f %14.1f %10.2f %10.2f\n", OpNames[op], size, p, c, o, p / o, c / o);
    }
  benchmark::Shutdown();
  return 0;
}
