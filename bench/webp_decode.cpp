// bench-deps: mrv_Vantrel mrv_Base webp
// Decoding speed of the engine's WebP decoder beside libwebp on the same
// files in the same run, lossy (with and without an alpha plane) and
// lossless: MB/s of file data and pixels/s. The files are written once at
// start by libwebp's own encoder; both decoders produce BGRA.
#include "Vantrel/Vantrel.WebP.Decoder.h"

#include <benchmark/benchmark.h>
#include <webp/decode.h>
#include <webp/encode.h>

#include <cstdlib>
#include <stdexcept>
#include <vector>

namespace {

constexpr int W = 1024, H = 768;

// A picture with smooth areas, edges, noise and soft alpha.
std::vector<uint8_t> Picture(bool alpha)
{
  std::vector<uint8_t> rgba(size_t(W) * H * 4);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      uint32_t n = uint32_t(x) * 73856093u ^ uint32_t(y) * 19349663u;
      n = (n ^ (n >> 13)) * 0x5bd1e995u;
      uint8_t* p = rgba.data() + (size_t(y) * W + x) * 4;
      const int smooth = (x / 3 + y / 2) & 255;
      const bool noisy = (x / 64 + y / 48) % 3 != 0;
      p[0] = uint8_t(smooth + (noisy ? int((n >> 24) & 15) : 0));
      p[1] = uint8_t((x * y / 97) & 255);
      p[2] = uint8_t(((x / 32 + y / 32) & 1) ? 200 : 40);
      p[3] = alpha ? uint8_t(x < W / 2 ? 255 : (x + y) & 255) : 255;
    }
  return rgba;
}

std::vector<uint8_t> Encode(bool lossless, bool alpha)
{
  const std::vector<uint8_t> rgba = Picture(alpha);
  uint8_t* out = nullptr;
  const size_t size = lossless ? WebPEncodeLosslessRGBA(rgba.data(), W, H, W * 4, &out)
                               : WebPEncodeRGBA(rgba.data(), W, H, W * 4, 80.0f, &out);
  if (!size)
    throw std::runtime_error("libwebp could not encode the picture");
  std::vector<uint8_t> file(out, out + size);
  WebPFree(out);
  return file;
}

const std::vector<uint8_t>& File(int kind)
{
  static const std::vector<uint8_t> files[3] = {Encode(false, false), Encode(false, true), Encode(true, true)};
  return files[kind];
}

void Count(benchmark::State& state, const std::vector<uint8_t>& file)
{
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(file.size()));
  state.SetItemsProcessed(int64_t(state.iterations()) * W * H);
  state.counters["file_KiB"] = double(file.size()) / 1024.0;
}

void BM_Engine(benchmark::State& state)
{
  const auto& file = File(int(state.range(0)));
  for (auto _ : state) {
    int32_t w = 0, h = 0;
    uint8_t* px = DecodeWebP(file.data(), file.size(), w, h);
    if (!px || w != W || h != H)
      state.SkipWithError("the engine could not decode the file");
    benchmark::DoNotOptimize(px);
    std::free(px);
  }
  Count(state, file);
}

void BM_Libwebp(benchmark::State& state)
{
  const auto& file = File(int(state.range(0)));
  for (auto _ : state) {
    int w = 0, h = 0;
    uint8_t* px = WebPDecodeBGRA(file.data(), file.size(), &w, &h);
    if (!px || w != W || h != H)
      state.SkipWithError("libwebp could not decode the file");
    benchmark::DoNotOptimize(px);
    WebPFree(px);
  }
  Count(state, file);
}

} // namespace

// Argument: 0 lossy, 1 lossy with alpha, 2 lossless.
BENCHMARK(BM_Engine)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Libwebp)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);
