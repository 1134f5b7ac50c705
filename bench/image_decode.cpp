// bench-deps: mrv_Vantrel mrv_Base gif jpeg
// Decoding speed of the engine's GIF, PNG and JPEG decoding beside giflib,
// libpng and libjpeg on the same files in the same run. The files are written once at
// start by giflib and libpng themselves: a GIF of 1024 x 768, and RGBA PNGs
// of 1024 x 768 and 4000 x 3000 that the engine reads as one-frame
// animations (its APNG path, on every processor level it has) and as still
// pictures (the still-image path, which premultiplies); and JPEGs of the
// same sizes written by libjpeg, which the still-image path reads through
// libjpeg and hands on premultiplied. The peers decode to
// B, G, R, A as the engine delivers them, libpng into a new picture each
// time as the engine's decoders do. Each round times every contestant
// for a few decodes in turn, so that a neighbour's load on this shared
// machine falls on all of them alike; the table gives the median and the
// best round in milliseconds a decode and the median over the rounds of the
// ratio to the peer's time in the same round (above 1 is faster). The APNG
// pixels of every level are checked against libpng's first.
//
//   bench_image_decode [rounds [gif|png|jpeg]]   (default 9 rounds, all files)
#include "Vantrel/base/Vantrel.ImageSimd.h"
#include "Vantrel/image/Vantrel.ApngDecode.h"
#include "Vantrel/image/Vantrel.GifDecode.h"
#include "Vantrel/image/Vantrel.StillImage.h"
#include "Vantrel/image/Vantrel.WebP.Canvas.h"

#include "interleaved.h"

#include <gif_lib.h>
#include <png.h>

#include <jpeglib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

void Die(const std::string& what)
{
  std::fprintf(stderr, "image_decode: %s\n", what.c_str());
  std::exit(1);
}

// A picture with smooth areas, edges and some noise, so that both formats
// compress it the way they compress real pictures.
uint8_t Sample(int x, int y, int c)
{
  uint32_t n = uint32_t(x) * 73856093u ^ uint32_t(y) * 19349663u ^ uint32_t(c) * 83492791u;
  n = (n ^ (n >> 13)) * 0x5bd1e995u;
  const int smooth = (x / 3 + y / 2 + c * 40) & 255;
  return uint8_t(((x / 64 + y / 48) % 3 == 0) ? smooth : smooth + int((n >> 24) & 15));
}

TBytes WriteGif(int w, int h)
{
  TBytes out;
  int err = 0;
  GifFileType* gif = EGifOpen(
      &out,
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
  EGifPutScreenDesc(gif, w, h, 8, 0, map);
  EGifPutImageDesc(gif, 0, 0, w, h, false, nullptr);
  std::vector<GifPixelType> row(static_cast<size_t>(w));
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x)
      row[size_t(x)] = Sample(x, y, 0);
    EGifPutLine(gif, row.data(), w);
  }
  EGifCloseFile(gif, &err);
  GifFreeMapObject(map);
  return out;
}

TBytes WritePng(int w, int h)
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
  png_set_IHDR(png, info, png_uint_32(w), png_uint_32(h), 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  std::vector<png_byte> row(size_t(w) * 4);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < 4; ++c)
        row[size_t(x) * 4 + size_t(c)] = c == 3 ? uint8_t(255 - (Sample(x, y, 3) & 63)) : Sample(x, y, c);
    png_write_row(png, row.data());
  }
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return out;
}

uint32_t Be32(const uint8_t* p)
{
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

void PutChunk(TBytes& out, const char* type, const TBytes& data)
{
  for (int s = 24; s >= 0; s -= 8)
    out.push_back(uint8_t(data.size() >> s));
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), data.begin(), data.end());
  out.insert(out.end(), 4, 0); // CRC: not checked by the reader
}

// The still PNG as a one-frame animation: acTL and fcTL before the IDATs.
TBytes Animate(const TBytes& png, int w, int h)
{
  TBytes out(png.begin(), png.begin() + 8);
  bool done = false;
  for (size_t at = 8; at + 12 <= png.size();) {
    const uint32_t len = Be32(&png[at]);
    if (!done && !std::memcmp(&png[at + 4], "IDAT", 4)) {
      PutChunk(out, "acTL", {0, 0, 0, 1, 0, 0, 0, 0});
      TBytes fc(26, 0);
      for (int s = 0; s < 4; ++s)
        fc[size_t(4 + s)] = uint8_t(w >> (24 - 8 * s)), fc[size_t(8 + s)] = uint8_t(h >> (24 - 8 * s));
      fc[21] = 1, fc[23] = 10;
      PutChunk(out, "fcTL", fc);
      done = true;
    }
    out.insert(out.end(), png.begin() + long(at), png.begin() + long(at + 12 + len));
    at += 12 + len;
  }
  return out;
}

// A JPEG of the picture at quality 90 with libjpeg's default sampling.
TBytes WriteJpeg(int w, int h)
{
  jpeg_compress_struct c;
  jpeg_error_mgr err;
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char* buf = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&c, &buf, &size);
  c.image_width = JDIMENSION(w);
  c.image_height = JDIMENSION(h);
  c.input_components = 3;
  c.in_color_space = JCS_RGB;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, 90, TRUE);
  jpeg_start_compress(&c, TRUE);
  std::vector<uint8_t> row(size_t(w) * 3);
  while (c.next_scanline < c.image_height) {
    const int y = int(c.next_scanline);
    for (int x = 0; x < w; ++x)
      for (int k = 0; k < 3; ++k)
        row[size_t(x) * 3 + size_t(k)] = Sample(x, y, k);
    JSAMPROW r = row.data();
    jpeg_write_scanlines(&c, &r, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  TBytes out(buf, buf + size);
  std::free(buf);
  return out;
}

// libjpeg: the file to B, G, R, A rows of W x 4 bytes from Out, all rows
// offered to each read.
void LibjpegDecode(const TBytes& file, int w, int h, uint8_t* out)
{
  jpeg_decompress_struct d;
  jpeg_error_mgr err;
  d.err = jpeg_std_error(&err);
  jpeg_create_decompress(&d);
  jpeg_mem_src(&d, file.data(), static_cast<unsigned long>(file.size()));
  jpeg_read_header(&d, TRUE);
  d.out_color_space = JCS_EXT_BGRA;
  jpeg_start_decompress(&d);
  std::vector<JSAMPROW> rows(static_cast<size_t>(h));
  for (int y = 0; y < h; ++y)
    rows[size_t(y)] = out + size_t(y) * size_t(w) * 4;
  while (d.output_scanline < d.output_height)
    jpeg_read_scanlines(&d, rows.data() + d.output_scanline, d.output_height - d.output_scanline);
  jpeg_finish_decompress(&d);
  jpeg_destroy_decompress(&d);
}

// Where a peer library's read callback is in the file.
struct TReader {
  const TBytes* Data;
  size_t At;
};

// libpng: the file to B, G, R, A rows of Stride bytes from Out.
void LibpngDecode(const TBytes& file, int h, uint8_t* out, size_t stride)
{
  std::vector<png_bytep> rows(static_cast<size_t>(h));
  for (int y = 0; y < h; ++y)
    rows[size_t(y)] = out + size_t(y) * stride;
  TReader r{&file, 0};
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
}

// giflib: decode and map the indices through the palette into Pixels
// B, G, R, A pixels from Out, as the engine's decoder delivers them.
void GiflibDecode(const TBytes& file, uint8_t* out, size_t pixels)
{
  TReader r{&file, 0};
  int err = 0;
  GifFileType* gif = DGifOpen(
      &r,
      [](GifFileType* g, GifByteType* dest, int len) {
        auto* rd = static_cast<TReader*>(g->UserData);
        const int n = int(std::min<size_t>(size_t(len), rd->Data->size() - rd->At));
        std::memcpy(dest, rd->Data->data() + rd->At, size_t(n));
        rd->At += size_t(n);
        return n;
      },
      &err);
  if (!gif || DGifSlurp(gif) != GIF_OK)
    Die("giflib failed");
  const SavedImage& img = gif->SavedImages[0];
  const ColorMapObject* map = img.ImageDesc.ColorMap ? img.ImageDesc.ColorMap : gif->SColorMap;
  const GifByteType* idx = img.RasterBits;
  for (size_t i = 0; i < pixels; ++i) {
    const GifColorType& c = map->Colors[idx[i]];
    out[i * 4] = c.Blue, out[i * 4 + 1] = c.Green, out[i * 4 + 2] = c.Red, out[i * 4 + 3] = 255;
  }
  DGifCloseFile(gif, &err);
}

void PrintRows(const char* file, size_t fileBytes, const std::vector<mrvbench::TContestant>& all)
{
  for (const auto& c : all)
    std::printf("%-14s %-20s %9.1f %9.2f %9.2f %8.2f\n", file, c.Name.c_str(), double(fileBytes) / 1024.0,
                1000 / mrvbench::Median(c.Rates), 1000 / mrvbench::Best(c.Rates), mrvbench::MedianRatio(c, all[0]));
}

// The engine's still-image path on File, premultiplied as the canvas takes it.
mrvbench::TContestant Still(const TBytes& file, const char* what, int batch)
{
  return mrvbench::Local(
      "mirevane still",
      [&file, what] {
        TVantrelByteStream st(file);
        uint8_t* px = nullptr;
        int32_t pw = 0, ph = 0, stride = 0;
        if (!DecodeImageStream(&st, px, pw, ph, stride))
          Die(std::string("the engine could not decode the ") + what);
        FreeDecodedPixels(px);
      },
      1, {}, batch);
}

} // namespace

int main(int argc, char** argv)
{
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 9;
  if (rounds < 1)
    Die("rounds must be at least 1");
  const std::string only = argc > 2 ? argv[2] : "";
  const auto wanted = [&](const char* kind) { return only.empty() || only == kind; };
  const TImageSimdLevel saved = GetImageSimdLevel();
  std::printf("%-14s %-20s %9s %9s %9s %8s\n", "file", "decoder", "KiB", "median", "best", "ratio");
  std::printf("%-14s %-20s %9s %9s %9s %8s\n", "", "", "", "ms", "ms", "");
  if (wanted("gif")) {
    constexpr int w = 1024, h = 768;
    const TBytes gif = WriteGif(w, h);
    const size_t pixels = size_t(w) * h;
    TBytes bgra(pixels * 4);
    GiflibDecode(gif, bgra.data(), pixels);
    {
      TVantrelByteStream s(gif);
      TVantrelRawAnimation a;
      if (!DecodeGif(&s, a) || a.Frames.empty() || a.Frames[0].Pixels != bgra)
        Die("the engine's GIF pixels differ from giflib's");
    }
    std::vector<mrvbench::TContestant> all;
    // Both sides start from the same file bytes in memory and decode into a
    // new picture each time, from the same allocator, as the engine does.
    all.push_back(mrvbench::Local(
        "giflib",
        [&] {
          std::unique_ptr<uint8_t[]> fresh(new uint8_t[pixels * 4]);
          GiflibDecode(gif, fresh.get(), pixels);
        },
        1, {}, 2));
    all.push_back(mrvbench::Local(
        "mirevane",
        [&] {
          TVantrelByteStream s(gif);
          TVantrelRawAnimation a;
          if (!DecodeGif(&s, a))
            Die("the engine could not decode the GIF");
        },
        1, {}, 2));
    mrvbench::RunRounds(all, rounds, 60, 60);
    PrintRows("gif 1024x768", gif.size(), all);
  }
  for (const auto& size : {std::pair<int, int>{1024, 768}, std::pair<int, int>{4000, 3000}}) {
    if (!wanted("png"))
      break;
    const int w = size.first, h = size.second;
    const TBytes png = WritePng(w, h);
    const TBytes apng = Animate(png, w, h);
    TBytes bgra(size_t(w) * h * 4);
    LibpngDecode(png, h, bgra.data(), size_t(w) * 4);
    const std::string name = "png " + std::to_string(w) + "x" + std::to_string(h);
    // A decode of the large picture takes a fifth of a second: one at a time.
    const int batch = w > 2000 ? 1 : 2;
    const double millis = w > 2000 ? 600 : 60;
    std::vector<mrvbench::TContestant> all;
    // Like the engine's decoders, libpng's side decodes into a new picture
    // each time, from the same allocator, not into one kept warm.
    all.push_back(mrvbench::Local(
        "libpng",
        [&] {
          std::unique_ptr<uint8_t[]> fresh(new uint8_t[size_t(w) * size_t(h) * 4]);
          LibpngDecode(png, h, fresh.get(), size_t(w) * 4);
        },
        1, {}, batch));
    for (const TImageSimdLevel level : SelectableImageSimdLevels()) {
      SetImageSimdLevel(level);
      TVantrelByteStream s(apng);
      TVantrelRawAnimation a;
      if (!DecodeApng(&s, a) || a.Frames.size() != 1 || a.Frames[0].Pixels != bgra)
        Die(std::string("the engine's ") + ImageSimdLevelName(level) + " APNG pixels differ from libpng's");
      all.push_back(mrvbench::Local(
          std::string("mirevane apng ") + ImageSimdLevelName(level),
          [&] {
            TVantrelByteStream st(apng);
            TVantrelRawAnimation an;
            if (!DecodeApng(&st, an))
              Die("the engine could not decode the APNG");
          },
          1, [level] { SetImageSimdLevel(level); }, batch));
    }
    SetImageSimdLevel(saved);
    all.push_back(Still(png, "PNG", batch));
    mrvbench::RunRounds(all, rounds, millis, millis);
    PrintRows(name.c_str(), png.size(), all);
  }
  for (const auto& size : {std::pair<int, int>{1024, 768}, std::pair<int, int>{4000, 3000}}) {
    if (!wanted("jpeg"))
      break;
    const int w = size.first, h = size.second;
    const TBytes jpg = WriteJpeg(w, h);
    TBytes bgra(size_t(w) * h * 4);
    LibjpegDecode(jpg, w, h, bgra.data());
    {
      TVantrelByteStream st(jpg);
      uint8_t* px = nullptr;
      int32_t pw = 0, ph = 0, stride = 0;
      if (!DecodeImageStream(&st, px, pw, ph, stride) || pw != w || ph != h ||
          std::memcmp(px, bgra.data(), bgra.size()) != 0)
        Die("the engine's JPEG pixels differ from libjpeg's");
      FreeDecodedPixels(px);
    }
    const std::string name = "jpeg " + std::to_string(w) + "x" + std::to_string(h);
    const int batch = w > 2000 ? 1 : 2;
    const double millis = w > 2000 ? 600 : 60;
    std::vector<mrvbench::TContestant> all;
    all.push_back(mrvbench::Local(
        "libjpeg",
        [&] {
          std::unique_ptr<uint8_t[]> fresh(new uint8_t[size_t(w) * size_t(h) * 4]);
          LibjpegDecode(jpg, w, h, fresh.get());
        },
        1, {}, batch));
    all.push_back(Still(jpg, "JPEG", batch));
    mrvbench::RunRounds(all, rounds, millis, millis);
    PrintRows(name.c_str(), jpg.size(), all);
  }
  SetImageSimdLevel(saved);
  return 0;
}
