// bench-deps: mrv_HestraCrypto mrv_Base
// Where the time of a ChaCha20-Poly1305 message goes: the ChaCha20
// keystream alone, Poly1305 alone on each SIMD level, the one-pass routine
// (keystream and Poly1305 together) and the whole Seal on every routine
// level the processor has, each on 1 KiB and 16 KiB.
#include "Hestra/crypto/Hestra.Crypto.Backend.h"
#include "Hestra/crypto/Hestra.Crypto.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Both sizes are whole multiples of 64, so the block counts passed below, 1024 / 64 = 16 and 16384
// / 64 = 256, cover the message without a tail.
const int Sizes[] = {1024, 16384};

// Fills the buffer with a fixed pattern, i * 131 + 7 modulo 256 (7, 138, 13, ...), so that each
// level works on the same input.
TBytes Message(int Size)
{
  TBytes m(static_cast<size_t>(Size));
  for (size_t i = 0; i < m.size(); ++i)
    m[i] = static_cast<uint8_t>(i * 131 + 7);
  return m;
}

// The usual ChaCha20 layout: four constant words, eight key words, the block counter (1) and three
// nonce words.
uint32_t State[16] = {0x61707865, 0x3320646e, 0x79622d32, 0x6b206574, 1, 2, 3, 4, 5, 6, 7, 8, 1, 9, 10, 11};
// Five limbs, each below 2^26.
const uint32_t PolyR[5] = {0x2f0c5a1, 0x1b3e07c, 0x0a0d2f3, 0x33c0f15, 0x00d0e0f};

// Runs Body with the routine selection narrowed to Features; skipped where
// the level has no such routine (Available false).
template <typename TAvailable, typename TBody>
void AtLevel(benchmark::State& S, const TCpuFeatures& Features, int Size, TAvailable Available, TBody Body)
{
  // The selection is global to the process, so it is saved here and put back on both ways out.
  TCpuFeatures saved = GetCpuFeatures();
  SetCryptoFeatures(Features);
  // Asked only after the selection is narrowed, because the getters answer for the features in
  // force.
  if (!Available()) {
    // SkipWithError only marks the run as failed; the restore and the return must follow by hand.
    S.SkipWithError("no such routine on this level");
    SetCryptoFeatures(saved);
    return;
  }
  // Made outside the timed loop. Each pass gets this same buffer, so what a routine writes into it
  // is the next pass's input.
  TBytes data = Message(Size);
  for (auto _ : S) {
    Body(data);
    benchmark::DoNotOptimize(data.data());
  }
  S.SetBytesProcessed(static_cast<int64_t>(S.iterations()) * Size);
  SetCryptoFeatures(saved);
}

void Register()
{
  for (const TCryptoLevel& level : SelectableCryptoLevels()) {
    for (int size : Sizes) {
      std::string tail = "/" + std::to_string(size) + "/" + level.Name;
      // Copied, because the lambdas run long after the loop variables are gone.
      TCpuFeatures f = level.Features;
      benchmark::RegisterBenchmark(("keystream" + tail).c_str(), [f, size](benchmark::State& S) {
        int32_t g = 0;
        AtLevel(
            S, f, size, [&] { return GetChaChaBulk(g) != nullptr; },
            [](TBytes& d) {
              int32_t granularity = 0;
              if (auto bulk = GetChaChaBulk(granularity))
                bulk(d.data(), State, static_cast<int32_t>(d.size() / 64));
            });
      });
      benchmark::RegisterBenchmark(("poly1305" + tail).c_str(), [f, size](benchmark::State& S) {
        AtLevel(
            S, f, size, [] { return GetPolySimdLevel() > 0; },
            [](TBytes& d) {
              int level = GetPolySimdLevel();
              uint32_t table[PolyPowerTableWords];
              // Built inside the timed body, so the figure includes the cost of a new key per
              // message. The table and the absorbing call must use the same level.
              PolyBuildPowerTable(level, PolyR, table);
              TPolyLimbs limbs{};
              std::memcpy(limbs.R, PolyR, sizeof limbs.R);
              PolyAbsorbSimd(level, limbs, table, d.data(), static_cast<int32_t>(d.size()));
              benchmark::DoNotOptimize(limbs.H[0]);
            });
      });
      benchmark::RegisterBenchmark(("one-pass" + tail).c_str(), [f, size](benchmark::State& S) {
        AtLevel(
            S, f, size,
            [] {
              int32_t group = 0;
              return GetChaChaPoly1305Stitched(group) != nullptr;
            },
            [](TBytes& d) {
              int32_t group = 0;
              auto stitched = GetChaChaPoly1305Stitched(group);
              uint32_t table[PolyPowerTableWords];
              PolyBuildPowerTable(GetPolySimdLevel(), PolyR, table);
              uint32_t h[5] = {};
              stitched(d.data(), State, static_cast<int32_t>(d.size() / 64), h, table, true, nullptr, true);
              benchmark::DoNotOptimize(h[0]);
            });
      });
      benchmark::RegisterBenchmark(("seal" + tail).c_str(), [f, size](benchmark::State& S) {
        TCpuFeatures saved = GetCpuFeatures();
        SetCryptoFeatures(f);
        TBytes key(32, 0x42), nonce(12, 0x24), ct, tag, data = Message(size);
        // Created after the features are set, since a cipher takes its routines when it is keyed.
        THestraCryptoCipher cipher(caChaCha20Poly1305, cmAEAD, key);
        for (auto _ : S) {
          cipher.Seal(data, nonce, {}, ct, tag);
          benchmark::DoNotOptimize(tag.data());
        }
        S.SetBytesProcessed(static_cast<int64_t>(S.iterations()) * size);
        SetCryptoFeatures(saved);
      });
    }
  }
}

// The initialiser runs Register before main starts; the comma expression merely supplies a value.
const int Registered = (Register(), 0);

} // namespace
