// bench-deps: mrv_Vantrel mrv_Base gif
// Decoding speed of the engine's GIF and PNG (APNG) decoders beside giflib and
// libpng on the same files in the same run: MB/s of file data and pixels/s.
// The files are written once at start by giflib and libpng themselves; the
// engine's PNG decoder reads the same image data as a one-frame animation.
#include "Vantrel/Vantrel.GifDecode.h"

#include <benchmark/benchmark.h>
#include <gif_lib.h>
#include <png.h>

#include <cstring>
#include <stdexcept>

namespace {

constexpr int W = 1024, H = 768;

// A picture with smooth areas, edges and some noise, so that both formats
// compress it the way they compress real pictures.
uint8_t Sample(int x, int y, int c)
{
  uint32_t n = uint32_t(x) * 73856093u ^ uint32_t(y) * 19349663u ^ uint32_t(c) * 83492791u;
  n = (n ^ (n >> 13)) * 0x5bd1e995u;
  const int smooth = (x / 3 + y / 2 + c * 40) & 255;
  return uint8_t(((x / 64 + y / 48) % 3 == 0) ? smooth : smooth + int((n >> 24) & 15));
}

TBytes WriteGif()
{
  TBytes out;
  int err = 0;
  GifFileType* gif = EGifOpen(&out,
                              [](GifFileType* g, const GifByteType* data, int len) {
                                auto* o = static_cast<TBytes*>(g->UserData);
                                o->insert(o->end(), data, data + len);
                                return len;
                              },
                              &err);
  GifColorType colours[256];
  for (int i = 0; i < 256; ++i)
    colours[i] = {GifByteType(i), GifByteType(255 - i), GifByteType(i * 7)};
  ColorMapObject* map = GifMakeMapObject(256, colours);
  EGifPutScreenDesc(gif, W, H, 8, 0, map);
  EGifPutImageDesc(gif, 0, 0, W, H, false, nullptr);
  std::vector<GifPixelType> row(W);
  for (int y = 0; y < H; ++y) {
    for (int x = 0; x < W; ++x)
      row[size_t(x)] = Sample(x, y, 0);
    EGifPutLine(gif, row.data(), W);
  }
  EGifCloseFile(gif, &err);
  GifFreeMapObject(map);
  return out;
}

TBytes WritePng()
{
  TBytes out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_set_write_fn(
      png, &out,
      [](png_structp p, png_bytep data, png_size_t len) {
        auto* o = static_cast<TBytes*>(png_get_io_ptr(p));
        o->insert(o->end(), data, data + len);
      },
      nullptr);
  png_set_IHDR(png, info, W, H, 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  std::vector<png_byte> row(size_t(W) * 4);
  for (int y = 0; y < H; ++y) {
    for (int x = 0; x < W; ++x)
      for (int c = 0; c < 4; ++c)
        row[size_t(x) * 4 + size_t(c)] = c == 3 ? uint8_t(255 - (Sample(x, y, 3) & 63)) : Sample(x, y, c);
    png_write_row(png, row.data());
  }
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return out;
}

uint32_t Be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

void PutChunk(TBytes& out, const char* type, const TBytes& data)
{
  for (int s = 24; s >= 0; s -= 8)
    out.push_back(uint8_t(data.size() >> s));
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), data.begin(), data.end());
  out.insert(out.end(), 4, 0); // CRC: not checked by the reader
}

// The still PNG as a one-frame animation: acTL and fcTL before the IDATs.
TBytes Animate(const TBytes& png)
{
  TBytes out(png.begin(), png.begin() + 8);
  bool done = false;
  for (size_t at = 8; at + 12 <= png.size();) {
    const uint32_t len = Be32(&png[at]);
    if (!done && !std::memcmp(&png[at + 4], "IDAT", 4)) {
      PutChunk(out, "acTL", {0, 0, 0, 1, 0, 0, 0, 0});
      TBytes fc(26, 0);
      for (int s = 0; s < 4; ++s)
        fc[size_t(4 + s)] = uint8_t(W >> (24 - 8 * s)), fc[size_t(8 + s)] = uint8_t(H >> (24 - 8 * s));
      fc[21] = 1, fc[23] = 10;
      PutChunk(out, "fcTL", fc);
      done = true;
    }
    out.insert(out.end(), png.begin() + long(at), png.begin() + long(at + 12 + len));
    at += 12 + len;
  }
  return out;
}

const TBytes& GifFile()
{
  static const TBytes f = WriteGif();
  return f;
}
const TBytes& PngFile()
{
  static const TBytes f = WritePng();
  return f;
}
const TBytes& ApngFile()
{
  static const TBytes f = Animate(PngFile());
  return f;
}

// Where a peer library's read callback is in the file.
struct TReader {
  const TBytes* Data;
  size_t At;
};

void Report(benchmark::State& state, size_t fileBytes)
{
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(fileBytes));
  state.counters["pixels/s"] = benchmark::Counter(double(state.iterations()) * W * H, benchmark::Counter::kIsRate);
  state.counters["file_KiB"] = double(fileBytes) / 1024.0;
}

void BM_Gif_Engine(benchmark::State& state)
{
  for (auto _ : state) {
    TVantrelByteStream s(GifFile());
    TVantrelRawAnimation a;
    if (!DecodeGif(&s, a))
      throw std::runtime_error("GIF decode failed");
    benchmark::DoNotOptimize(a.Frames[0].Pixels.data());
  }
  Report(state, GifFile().size());
}

// giflib: decode and map the indices through the palette into BGRA, as the
// engine's decoder delivers them.
void BM_Gif_Giflib(benchmark::State& state)
{
  TBytes bgra(size_t(W) * H * 4);
  for (auto _ : state) {
    TReader r{&GifFile(), 0};
    int err = 0;
    GifFileType* gif = DGifOpen(&r,
                                [](GifFileType* g, GifByteType* dest, int len) {
                                  auto* rd = static_cast<TReader*>(g->UserData);
                                  const int n = int(std::min<size_t>(size_t(len), rd->Data->size() - rd->At));
                                  std::memcpy(dest, rd->Data->data() + rd->At, size_t(n));
                                  rd->At += size_t(n);
                                  return n;
                                },
                                &err);
    if (!gif || DGifSlurp(gif) != GIF_OK)
      throw std::runtime_error("giflib failed");
    const SavedImage& img = gif->SavedImages[0];
    const ColorMapObject* map = img.ImageDesc.ColorMap ? img.ImageDesc.ColorMap : gif->SColorMap;
    const GifByteType* idx = img.RasterBits;
    for (size_t i = 0; i < size_t(W) * H; ++i) {
      const GifColorType& c = map->Colors[idx[i]];
      bgra[i * 4] = c.Blue, bgra[i * 4 + 1] = c.Green, bgra[i * 4 + 2] = c.Red, bgra[i * 4 + 3] = 255;
    }
    benchmark::DoNotOptimize(bgra.data());
    DGifCloseFile(gif, &err);
  }
  Report(state, GifFile().size());
}

void BM_Png_Engine(benchmark::State& state)
{
  for (auto _ : state) {
    TVantrelByteStream s(ApngFile());
    TVantrelRawAnimation a;
    if (!DecodeApng(&s, a))
      throw std::runtime_error("PNG decode failed");
    benchmark::DoNotOptimize(a.Frames[0].Pixels.data());
  }
  Report(state, PngFile().size());
}

// libpng: decode to B, G, R, A rows, as the engine's decoder delivers them.
void BM_Png_Libpng(benchmark::State& state)
{
  TBytes bgra(size_t(W) * H * 4);
  std::vector<png_bytep> rows(H);
  for (int y = 0; y < H; ++y)
    rows[size_t(y)] = bgra.data() + size_t(y) * W * 4;
  for (auto _ : state) {
    TReader r{&PngFile(), 0};
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_set_read_fn(png, &r, [](png_structp p, png_bytep dest, png_size_t len) {
      auto* rd = static_cast<TReader*>(png_get_io_ptr(p));
      if (rd->Data->size() - rd->At < len)
        png_error(p, "short read");
      std::memcpy(dest, rd->Data->data() + rd->At, len);
      rd->At += len;
    });
    png_read_info(png, info);
    png_set_bgr(png);
    png_read_image(png, rows.data());
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    benchmark::DoNotOptimize(bgra.data());
  }
  Report(state, PngFile().size());
}

} // namespace

BENCHMARK(BM_Gif_Engine)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Gif_Giflib)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Png_Engine)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Png_Libpng)->Unit(benchmark::kMillisecond);
