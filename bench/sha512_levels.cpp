// bench-deps: mrv_HestraCrypto mrv_Base OpenSSL::Crypto
// SHA-512 on every routine level beside OpenSSL's SHA-512, interleaved finely
// enough for a shared machine: each round of the measurement times every
// contestant for a few milliseconds in turn, so a neighbour's load falls on
// all of them alike, and the table gives the median and the best round of
// each as a ratio to OpenSSL (1.00 = as fast, higher is faster). Messages of
// 1 KiB and 16 KiB go through the one-shot hash (padding and digest
// included) on both sides. The two sides are checked to agree first.
//
//   bench_sha512_levels [rounds]   (default 31)
//
// Two rows more run the AVX2 kernel alone over the message's blocks, in
// pairs and one block a call.
//
// OPENSSL_ia32cap=":~0x600D0230000" hides AVX-512 from OpenSSL, for a
// comparison at the instruction sets the AVX2 routine uses.
//
// A routine's speed can move by up to a quarter with the physical pages its
// code lands on; a copy of the binary keeps them from run to run. To compare
// two builds, run each from several fresh copies (cp) and take the median.
#include "Hestra/crypto/Hestra.Crypto.Backend.h"
#include "Hestra/crypto/Hestra.Crypto.h"
#include "interleaved.h"

#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

void Die(const char* What)
{
  std::fprintf(stderr, "sha512_levels: %s\n", What);
  std::exit(1);
}

} // namespace

int main(int argc, char** argv)
{
  int rounds = argc > 1 ? std::atoi(argv[1]) : 31;
  if (rounds < 1)
    Die("rounds must be at least 1");
  EVP_MD* md = EVP_MD_fetch(nullptr, "SHA512", nullptr);
  if (md == nullptr)
    Die("OpenSSL has no SHA-512");
  const TCpuFeatures saved = GetCpuFeatures();
  const std::vector<TCryptoLevel> levels = SelectableCryptoLevels();
  std::printf("%-24s %6s %10s %10s %8s %8s\n", "routine", "bytes", "median", "best", "median", "best");
  std::printf("%-24s %6s %10s %10s %8s %8s\n", "", "", "MB/s", "MB/s", "to ossl", "to ossl");
  for (int size : {1024, 16384}) {
    TBytes msg(static_cast<size_t>(size));
    for (size_t i = 0; i < msg.size(); ++i)
      msg[i] = static_cast<uint8_t>(i * 131 + 7);
    unsigned char ossl[64];
    unsigned len = 0;
    TBytes ours;
    auto runOpenSsl = [&] { EVP_Digest(msg.data(), msg.size(), ossl, &len, md, nullptr); };
    std::vector<mrvbench::TContestant> all;
    const double units = static_cast<double>(msg.size());
    all.push_back(mrvbench::Local("openssl", runOpenSsl, units));
    for (const TCryptoLevel& level : levels) {
      SetCryptoFeatures(level.Features);
      ours = HashBytes(haSHA512, msg);
      runOpenSsl();
      if (len != 64 || ours.size() != 64 || !std::equal(ours.begin(), ours.end(), ossl))
        Die(("the " + level.Name + " level disagrees with OpenSSL").c_str());
      TCpuFeatures features = level.Features;
      all.push_back(mrvbench::Local(
          "mirevane " + level.Name,
          [&msg, &ours] {
            HashBytes(ours, haSHA512, msg);
            benchmark::DoNotOptimize(ours.data());
          },
          units, [features] { SetCryptoFeatures(features); }));
    }
    // The AVX2 kernel over the whole blocks of the message, in pairs as the
    // hash calls it, and one block a call (the single-block path beside it).
    if (GetDetectedCpuFeatures().AVX2 && GetDetectedCpuFeatures().BMI2 && !IsCryptoPortable()) {
      const int32_t blocks = size / 128;
      for (int32_t step : {blocks, 1})
        all.push_back(mrvbench::Local(
            step == 1 ? "avx2 kernel, 1 a call" : "avx2 kernel, in pairs",
            [&msg, blocks, step] {
              uint64_t st[8] = {};
              for (int32_t b = 0; b < blocks; b += step)
                HestraCpu::Sha512CompressAvx2(st, msg.data() + 128 * b, step);
              benchmark::DoNotOptimize(st);
            },
            units));
    }
    mrvbench::RunRounds(all, rounds, 4);
    const double oMedian = mrvbench::Median(all[0].Rates), oBest = mrvbench::Best(all[0].Rates);
    for (const auto& c : all) {
      double m = mrvbench::Median(c.Rates), b = mrvbench::Best(c.Rates);
      std::printf("%-24s %6d %10.1f %10.1f %8.2f %8.2f\n", c.Name.c_str(), size, m / 1e6, b / 1e6, m / oMedian,
                  b / oBest);
    }
  }
  SetCryptoFeatures(saved);
  EVP_MD_free(md);
  return 0;
}
