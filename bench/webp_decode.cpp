// bench-deps: mrv_Vantrel mrv_Base webp
// Decoding speed of the engine's WebP decoder beside libwebp on the same
// files in the same run: pictures of 1024 x 768 written at start by
// libwebp's own encoder, lossy, lossy with an alpha plane, and lossless (the
// picture with soft alpha, a photograph-like one with noise, a drawing of
// twelve colours), decoded to BGRA on both sides. The engine runs on every processor level it has.
// Each round times every contestant for a few decodes in turn, so that a
// neighbour's load on this shared machine falls on all of them alike; the
// table gives the median and the best round as milliseconds a decode, and
// the median over the rounds of the ratio to libwebp's time in the same
// round (above 1 is faster). The pixels of every level are checked against
// libwebp's first.
//
//   bench_webp_decode [rounds]   (default 15)
#include "Vantrel/base/Vantrel.ImageSimd.h"
#include "Vantrel/image/Vantrel.WebP.Decoder.h"

#include "interleaved.h"

#include <webp/decode.h>
#include <webp/encode.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr int W = 1024, H = 768;

enum TPicture { pcSoftAlpha, pcOpaque, pcNoisy, pcDrawing };

// Twelve colours in bands and blocks, as in a chart or a screenshot.
void Drawing(std::vector<uint8_t>& rgba)
{
  static const uint8_t colours[12][3] = {{255, 255, 255}, {0, 0, 0},     {200, 30, 40},   {30, 120, 200},
                                         {240, 200, 40},  {20, 160, 90}, {120, 120, 120}, {250, 130, 20},
                                         {90, 40, 160},   {0, 200, 200}, {220, 220, 220}, {60, 60, 60}};
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      const int i = ((x / 40) * 3 + (y / 24) * 5 + ((x + y) % 97 == 0)) % 12;
      uint8_t* p = rgba.data() + (size_t(y) * W + x) * 4;
      p[0] = colours[i][0], p[1] = colours[i][1], p[2] = colours[i][2], p[3] = 255;
    }
}

// A picture with smooth areas, edges, noise and (pcSoftAlpha) soft alpha;
// pcNoisy adds noise everywhere.
std::vector<uint8_t> Picture(TPicture kind)
{
  std::vector<uint8_t> rgba(size_t(W) * H * 4);
  if (kind == pcDrawing) {
    Drawing(rgba);
    return rgba;
  }
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      uint32_t n = uint32_t(x) * 73856093u ^ uint32_t(y) * 19349663u;
      n = (n ^ (n >> 13)) * 0x5bd1e995u;
      uint8_t* p = rgba.data() + (size_t(y) * W + x) * 4;
      const int smooth = (x / 3 + y / 2) & 255;
      const bool noisy = kind == pcNoisy || (x / 64 + y / 48) % 3 != 0;
      p[0] = uint8_t(smooth + (noisy ? int((n >> 24) & 15) : 0));
      p[1] = uint8_t(((x * y / 97) & 255) + (kind == pcNoisy ? int((n >> 16) & 7) : 0));
      p[2] = uint8_t((((x / 32 + y / 32) & 1) ? 200 : 40) + (kind == pcNoisy ? int((n >> 8) & 7) : 0));
      p[3] = kind == pcSoftAlpha ? uint8_t(x < W / 2 ? 255 : (x + y) & 255) : 255;
    }
  return rgba;
}

void Die(const std::string& what)
{
  std::fprintf(stderr, "webp_decode: %s\n", what.c_str());
  std::exit(1);
}

std::vector<uint8_t> Encode(bool lossless, TPicture kind)
{
  const std::vector<uint8_t> rgba = Picture(kind);
  uint8_t* out = nullptr;
  const size_t size = lossless ? WebPEncodeLosslessRGBA(rgba.data(), W, H, W * 4, &out)
                               : WebPEncodeRGBA(rgba.data(), W, H, W * 4, 80.0f, &out);
  if (!size)
    Die("libwebp could not encode the picture");
  std::vector<uint8_t> file(out, out + size);
  WebPFree(out);
  return file;
}

} // namespace

int main(int argc, char** argv)
{
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 15;
  if (rounds < 1)
    Die("rounds must be at least 1");
  const TImageSimdLevel saved = GetImageSimdLevel();
  const struct {
    const char* Name;
    bool Lossless;
    TPicture Kind;
  } kinds[] = {{"lossy", false, pcOpaque},
               {"lossy+alpha", false, pcSoftAlpha},
               {"lossless", true, pcSoftAlpha},
               {"lossless-noisy", true, pcNoisy},
               {"lossless-12c", true, pcDrawing}};
  std::printf("%-15s %-18s %8s %9s %9s %8s\n", "file", "decoder", "KiB", "median", "best", "ratio");
  std::printf("%-15s %-18s %8s %9s %9s %8s\n", "", "", "", "ms", "ms", "");
  for (const auto& kind : kinds) {
    const std::vector<uint8_t> file = Encode(kind.Lossless, kind.Kind);
    int w = 0, h = 0;
    uint8_t* ref = WebPDecodeBGRA(file.data(), file.size(), &w, &h);
    if (!ref || w != W || h != H)
      Die("libwebp could not decode the file");
    std::vector<mrvbench::TContestant> all;
    all.push_back(mrvbench::Local(
        "libwebp",
        [&] {
          int pw = 0, ph = 0;
          uint8_t* px = WebPDecodeBGRA(file.data(), file.size(), &pw, &ph);
          if (!px)
            Die("libwebp failed");
          WebPFree(px);
        },
        1, {}, 2));
    for (const TImageSimdLevel level : SelectableImageSimdLevels()) {
      SetImageSimdLevel(level);
      int32_t ew = 0, eh = 0;
      uint8_t* px = DecodeWebP(file.data(), file.size(), ew, eh);
      if (!px || ew != W || eh != H || std::memcmp(px, ref, size_t(W) * H * 4) != 0)
        Die(std::string("the engine's ") + ImageSimdLevelName(level) + " pixels differ from libwebp's (" + kind.Name +
            ")");
      std::free(px);
      all.push_back(mrvbench::Local(
          std::string("mirevane ") + ImageSimdLevelName(level),
          [&] {
            int32_t pw = 0, ph = 0;
            uint8_t* p = DecodeWebP(file.data(), file.size(), pw, ph);
            if (!p)
              Die("the engine failed");
            std::free(p);
          },
          1, [level] { SetImageSimdLevel(level); }, 2));
    }
    WebPFree(ref);
    mrvbench::RunRounds(all, rounds, 60, 100);
    for (const auto& c : all)
      std::printf("%-15s %-18s %8.1f %9.2f %9.2f %8.2f\n", kind.Name, c.Name.c_str(), file.size() / 1024.0,
                  1000 / mrvbench::Median(c.Rates), 1000 / mrvbench::Best(c.Rates), mrvbench::MedianRatio(c, all[0]));
  }
  SetImageSimdLevel(saved);
  return 0;
}
