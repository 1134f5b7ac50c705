/*
 * Turns an encoded picture held in memory into one premultiplied BGRA buffer that the caller owns.
 * DecodeImageStream picks a reader by the leading bytes alone: WebP goes to its own decoder, and
 * the other formats fill a TStill, whose destructor frees the pixels if the reader fails.
 * TStill::Allocate is the common gate for the pixel limit, and the readers write B, G, R, A rows
 * from the top down. Errors in libpng and libjpeg come back by longjmp to the reader's setjmp,
 * while libtiff reports them by return value. Straight alpha is premultiplied once, at the end,
 * before the buffer leaves the TStill.
 */
#include "Vantrel/image/Vantrel.StillImage.h"

#include "Base/Base.Library.h"
#include "Vantrel/canvas/Vantrel.Canvas.h"
#include "Vantrel/image/Vantrel.FrameCanvas.h"
#include "Vantrel/image/Vantrel.GifDecode.h"
#include "Vantrel/image/Vantrel.WebP.Canvas.h"

#include <csetjmp>
#include <cstdio>
#include <jpeglib.h>
#include <png.h>
#include <tiffio.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// A straight-alpha BGRA picture with 8 bits a channel, the high bytes of the
// readers' 16-bit channels.
struct TStill {
  int32_t Width = 0, Height = 0;
  uint8_t* Pixels = nullptr; // malloc'd, w x h x 4

  TStill() = default;
  // The destructor frees Pixels, so a copy would free the same buffer twice.
  TStill(const TStill&) = delete;
  TStill& operator=(const TStill&) = delete;
  ~TStill() { std::free(Pixels); }
  // Zeroed false for a reader that writes every pixel before it succeeds.
  bool Allocate(int64_t w, int64_t h, bool zeroed = true)
  {
    if (w < 1 || h < 1 || w * h > VantrelMaxCanvasPixels)
      return false;
    // Call this once per object: a buffer from an earlier call would be lost, not freed. Width and
    // Height are set even when the allocation fails, so the return value decides.
    Pixels = static_cast<uint8_t*>(zeroed ? std::calloc(size_t(w * h), 4) : std::malloc(size_t(w * h) * 4));
    Width = int32_t(w);
    Height = int32_t(h);
    return Pixels != nullptr;
  }
};

// The encoded bytes and the position that PngRead advances; Pos never passes Data.size().
struct TPngSource {
  TByteSpan Data;
  size_t Pos = 0;
};

void PngRead(png_structp png, png_bytep out, size_t count)
{
  auto* src = static_cast<TPngSource*>(png_get_io_ptr(png));
  // Comparing with the bytes left, rather than adding count to Pos, keeps the test free of
  // overflow. png_error does not return, so the copy below runs only when all count bytes exist.
  if (src->Data.size() - src->Pos < count)
    png_error(png, "truncated");
  std::memcpy(out, src->Data.data() + src->Pos, count);
  src->Pos += count;
}

// Lands in ReadPng's setjmp with the value 1, which skips the decoding block and goes on to the
// cleanup with ok still false.
void PngError(png_structp png, png_const_charp)
{
  png_longjmp(png, 1);
}
void PngWarning(png_structp, png_const_charp) {}

bool ReadPng(TByteSpan data, TStill& out)
{
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, PngError, PngWarning);
  if (!png)
    return false;
  png_infop info = png_create_info_struct(png);
  std::vector<png_bytep> rows; // sized before the jump buffer is armed
  TPngSource src{data, 0};
  bool ok = false;
  if (info && setjmp(png_jmpbuf(png)) == 0) {
    // No side can pass the pixel limit; ancillary chunks are bounded too.
    png_set_user_limits(png, uint32_t(VantrelMaxCanvasPixels), uint32_t(VantrelMaxCanvasPixels));
    png_set_chunk_cache_max(png, 1000);
    png_set_chunk_malloc_max(png, 64u << 20);
    png_set_read_fn(png, &src, PngRead);
    png_read_info(png, info);
    // Each side is at most 67,108,864 (2^26) by the user limits above, so the product is at most
    // 2^52 and fits in 64 bits.
    const int64_t w = png_get_image_width(png, info), h = png_get_image_height(png, info);
    if (w * h <= VantrelMaxCanvasPixels && out.Allocate(w, h)) {
      // Together these calls bring every colour type to four bytes a pixel: palettes and low bit
      // depths are expanded, a transparency chunk becomes alpha, 16-bit samples keep their high
      // byte, grey is repeated into three channels, and 0xff is added where there is no alpha. A
      // 1-bit grey sample of 1 ends as 255, 255, 255, 255.
      png_set_expand(png);
      png_set_strip_16(png);
      png_set_gray_to_rgb(png);
      png_set_filler(png, 0xff, PNG_FILLER_AFTER);
      png_set_bgr(png);
      png_set_interlace_handling(png);
      png_read_update_info(png, info);
      // png_read_update_info has made the row size reflect the transformations. It must equal the
      // stride of the buffer, or libpng would write past the ends of the rows.
      if (png_get_rowbytes(png, info) == size_t(w) * 4) {
        rows.resize(size_t(h));
        for (int64_t y = 0; y < h; ++y)
          rows[size_t(y)] = out.Pixels + size_t(y) * size_t(w) * 4;
        png_read_image(png, rows.data());
        // Reached only if no row raised an error. Chunks after the image data are not read, so
        // damage there does not fail the picture.
        ok = true;
      }
    }
  }
  // Runs on success and after a jump alike; info is null if its creation failed.
  png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
  return ok;
}

// Manager must stay the first member: libjpeg keeps a pointer to it, and JpegError casts that
// pointer back to the whole struct to reach Jump.
struct TJpegError {
  jpeg_error_mgr Manager;
  jmp_buf Jump;
};

// libjpeg requires that error_exit does not return, so this jumps to the setjmp in ReadJpeg.
void JpegError(j_common_ptr cinfo)
{
  longjmp(reinterpret_cast<TJpegError*>(cinfo->err)->Jump, 1);
}
// Drops the message text. Warnings about damaged data do not fail the read, since only error_exit
// jumps.
void JpegMessage(j_common_ptr) {}

bool ReadJpeg(TByteSpan data, TStill& out)
{
  jpeg_decompress_struct cinfo;
  TJpegError err;
  // The error manager has to be in place before jpeg_create_decompress, which may already report
  // an error through it.
  cinfo.err = jpeg_std_error(&err.Manager);
  err.Manager.error_exit = JpegError;
  err.Manager.output_message = JpegMessage;
  bool ok = false;
  if (setjmp(err.Jump) == 0) {
    jpeg_create_decompress(&cinfo);
    // Set after jpeg_create_decompress, which creates the memory manager that cinfo.mem points to.
    cinfo.mem->max_memory_to_use = 512L << 20;
    jpeg_mem_src(&cinfo, data.data(), static_cast<unsigned long>(data.size()));
    jpeg_read_header(&cinfo, TRUE);
    const int64_t w = cinfo.image_width, h = cinfo.image_height;
    // libjpeg has no conversion from CMYK or YCCK to BGRA, so these pictures are refused before a
    // buffer is allocated.
    if (w * h <= VantrelMaxCanvasPixels && cinfo.jpeg_color_space != JCS_CMYK && cinfo.jpeg_color_space != JCS_YCCK &&
        out.Allocate(w, h, false)) { // every row is read before success
      cinfo.out_color_space = JCS_EXT_BGRA;
      jpeg_start_decompress(&cinfo);
      // A band of rows is offered to each read (a plain array: a failure
      // jumps out past it), so that the library can write a whole row of
      // blocks at once.
      JSAMPROW rows[16];
      while (cinfo.output_scanline < cinfo.output_height) {
        // The row pointers are rebuilt from output_scanline each time, because jpeg_read_scanlines
        // may deliver fewer rows than it was offered. For 20 rows, the bands offered hold at most
        // 16 rows, and the last is cut to those that remain.
        const JDIMENSION first = cinfo.output_scanline;
        const JDIMENSION count = std::min<JDIMENSION>(16, cinfo.output_height - first);
        for (JDIMENSION i = 0; i < count; ++i)
          rows[i] = out.Pixels + size_t(first + i) * size_t(w) * 4;
        jpeg_read_scanlines(&cinfo, rows, count);
      }
      jpeg_finish_decompress(&cinfo);
      // Set after jpeg_finish_decompress, which can still jump out with an error.
      ok = true;
    }
  }
  jpeg_destroy_decompress(&cinfo);
  return ok;
}

// What libtiff's callbacks receive as their handle. Pos may lie beyond the data after a seek;
// TiffRead then returns 0.
struct TTiffSource {
  TByteSpan Data;
  toff_t Pos = 0;
};

tmsize_t TiffRead(thandle_t h, void* buf, tmsize_t size)
{
  auto* s = static_cast<TTiffSource*>(h);
  if (size < 0 || s->Pos > s->Data.size())
    return 0;
  // A read across the end is shortened: with 10 bytes left, a request for 16 copies 10 and returns
  // 10, which libtiff sees as a short read.
  const size_t n = std::min<size_t>(size_t(size), s->Data.size() - size_t(s->Pos));
  std::memcpy(buf, s->Data.data() + s->Pos, n);
  s->Pos += n;
  return tmsize_t(n);
}
// The source is read-only, yet libtiff refuses to open a client file without a write procedure.
tmsize_t TiffWrite(thandle_t, void*, tmsize_t)
{
  return 0;
}
toff_t TiffSeek(thandle_t h, toff_t off, int whence)
{
  auto* s = static_cast<TTiffSource*>(h);
  const toff_t base = whence == SEEK_CUR ? s->Pos : whence == SEEK_END ? toff_t(s->Data.size()) : 0;
  // toff_t is unsigned, so a negative offset arrives as a huge value and the sum wraps to the
  // right place: 100 bytes, SEEK_END and -10 give 90.
  s->Pos = base + off;
  return s->Pos;
}
// Nothing to release: ReadTiff owns the source on its stack.
int TiffClose(thandle_t)
{
  return 0;
}
toff_t TiffSize(thandle_t h)
{
  return static_cast<TTiffSource*>(h)->Data.size();
}
// 0 means that the file is not mapped, so libtiff reads through TiffRead.
int TiffMap(thandle_t, void**, toff_t*)
{
  return 0;
}
void TiffUnmap(thandle_t, void*, toff_t) {}
int TiffQuiet(TIFF*, void*, const char*, const char*, va_list)
{
  // A nonzero result marks the message as handled, which keeps libtiff from calling its global
  // handlers too.
  return 1;
}

// libtiff (with the codecs it links: WebP, JBIG, LERC, deflate) is loaded
// at the first TIFF picture, not with the program.
#define MRV_TIFF_FUNCTIONS(X)                                                                                          \
  X(TIFFOpenOptionsAlloc)                                                                                              \
  X(TIFFOpenOptionsSetMaxSingleMemAlloc)                                                                               \
  X(TIFFOpenOptionsSetErrorHandlerExtR)                                                                                \
  X(TIFFOpenOptionsSetWarningHandlerExtR)                                                                              \
  X(TIFFClientOpenExt)                                                                                                 \
  X(TIFFOpenOptionsFree)                                                                                               \
  X(TIFFGetField)                                                                                                      \
  X(TIFFReadRGBAImageOriented)                                                                                         \
  X(TIFFClose)

struct TTiff {
  MRV_TIFF_FUNCTIONS(MRV_LIBRARY_FUNCTION)
  TSharedLibrary Lib{"libtiff.so.6"};
  // Members are initialized in the order of declaration, so Lib has to stand before Ready, whose
  // initializer opens it.
  bool Ready = Lib.Open() MRV_TIFF_FUNCTIONS(MRV_LIBRARY_FIND);
};

#undef MRV_TIFF_FUNCTIONS

// libtiff hands out associated (premultiplied) alpha; Premultiplied says so.
bool ReadTiff(TByteSpan data, TStill& out, bool& premultiplied)
{
  const TTiff& tiff = LibraryFunctions<TTiff>();
  if (!tiff.Ready)
    return false;
  TTiffSource src{data, 0};
  TIFFOpenOptions* opts = tiff.TIFFOpenOptionsAlloc();
  if (!opts)
    return false;
  tiff.TIFFOpenOptionsSetMaxSingleMemAlloc(opts, 512 << 20);
  tiff.TIFFOpenOptionsSetErrorHandlerExtR(opts, TiffQuiet, nullptr);
  tiff.TIFFOpenOptionsSetWarningHandlerExtR(opts, TiffQuiet, nullptr);
  TIFF* tif = tiff.TIFFClientOpenExt("memory", "rm", &src, TiffRead, TiffWrite, TiffSeek, TiffClose, TiffSize, TiffMap,
                                     TiffUnmap, opts);
  // The options are needed only for the open call, and releasing them before the test of tif
  // covers both outcomes.
  tiff.TIFFOpenOptionsFree(opts);
  if (!tif)
    return false;
  uint32_t w = 0, h = 0;
  bool ok = false;
  if (tiff.TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w) && tiff.TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h) &&
      int64_t(w) * h <= VantrelMaxCanvasPixels && out.Allocate(w, h)) {
    auto* abgr = reinterpret_cast<uint32_t*>(out.Pixels);
    // Top-left orientation gives rows from the top down. The final 0 tells libtiff to carry on
    // after a read error instead of stopping.
    if (tiff.TIFFReadRGBAImageOriented(tif, w, h, abgr, ORIENTATION_TOPLEFT, 0)) {
      for (size_t i = 0; i < size_t(w) * h; ++i) {
        // The conversion is in place: the packed pixel is loaded whole before its own four bytes
        // are overwritten in B, G, R, A order.
        const uint32_t v = abgr[i];
        uint8_t* p = out.Pixels + i * 4;
        p[0] = uint8_t(TIFFGetB(v));
        p[1] = uint8_t(TIFFGetG(v));
        p[2] = uint8_t(TIFFGetR(v));
        p[3] = uint8_t(TIFFGetA(v));
      }
      premultiplied = true;
      ok = true;
    }
  }
  tiff.TIFFClose(tif);
  return ok;
}

bool ReadGifFirstFrame(TByteSpan data, TStill& out)
{
  TVantrelByteStream s(data);
  TVantrelRawAnimation anim;
  // The empty test must precede the access to Frames[0], and the size test keeps the copy below
  // within both buffers.
  if (!DecodeGif(&s, anim) || anim.Frames.empty() || !out.Allocate(anim.Width, anim.Height) ||
      anim.Frames[0].Pixels.size() != size_t(anim.Width) * size_t(anim.Height) * 4)
    return false;
  std::memcpy(out.Pixels, anim.Frames[0].Pixels.data(), anim.Frames[0].Pixels.size());
  return true;
}

// Binary PNM: P5 (grey), P6 (RGB) and P7 (GRAYSCALE, RGB and their _ALPHA
// forms), 8 or 16 bits a sample.
bool ReadPnm(TByteSpan data, TStill& out)
{
  // Starts after the two bytes of the magic number.
  size_t pos = 2;
  auto skip_space = [&] {
    while (pos < data.size()) {
      if (data[pos] == '#')
        while (pos < data.size() && data[pos] != '\n')
          ++pos;
      else if (data[pos] == ' ' || data[pos] == '\t' || data[pos] == '\r' || data[pos] == '\n')
        ++pos;
      else
        break;
    }
  };
  auto number = [&](int64_t& v) {
    skip_space();
    v = 0;
    size_t digits = 0;
    // At most ten digits are taken, so v stays below 10^10.
    while (pos < data.size() && data[pos] >= '0' && data[pos] <= '9' && digits < 10) {
      v = v * 10 + (data[pos++] - '0');
      ++digits;
    }
    return digits > 0;
  };
  int64_t w = 0, h = 0, maxval = 0, depth = 0;
  const char kind = char(data[1]);
  if (kind == '5' || kind == '6') {
    depth = kind == '5' ? 1 : 3;
    if (!number(w) || !number(h) || !number(maxval) || pos >= data.size())
      return false;
    ++pos; // the single white-space byte before the samples
  } else {
    std::string line;
    for (;;) {
      // The first pass sees the rest of the "P7" line, which matches no key. TUPLTYPE is not read:
      // DEPTH alone tells grey (1), grey with alpha (2), RGB (3) and RGB with alpha (4) apart.
      size_t end = pos;
      while (end < data.size() && data[end] != '\n')
        ++end;
      if (end >= data.size())
        return false;
      line.assign(reinterpret_cast<const char*>(data.data()) + pos, end - pos);
      pos = end + 1;
      auto value = [&](const char* key, int64_t& v) {
        const size_t n = std::strlen(key);
        if (line.compare(0, n, key) == 0 && line.size() > n)
          v = std::strtoll(line.c_str() + n, nullptr, 10);
      };
      value("WIDTH ", w);
      value("HEIGHT ", h);
      value("DEPTH ", depth);
      value("MAXVAL ", maxval);
      if (line == "ENDHDR")
        break;
    }
  }
  if (maxval < 1 || maxval > 65535 || depth < 1 || depth > 4 || w < 1 || h < 1 || w * h > VantrelMaxCanvasPixels)
    return false;
  const int bytes = maxval > 255 ? 2 : 1;
  // All samples must be present before anything is allocated, so sample() needs no bounds test of
  // its own.
  if (uint64_t(data.size() - pos) < uint64_t(w) * uint64_t(h) * uint64_t(depth) * uint64_t(bytes) ||
      !out.Allocate(w, h))
    return false;
  const uint8_t* s = data.data() + pos;
  auto sample = [&]() -> uint8_t {
    // Two-byte samples are big-endian. The scaling fits in 32 bits even at 65535 * 65535 + 32767 =
    // 4,294,868,992. With maxval 255, 128 becomes 32896 (0x8080), whose high byte is 128.
    uint32_t v = bytes == 2 ? uint32_t(s[0]) << 8 | s[1] : s[0];
    s += bytes;
    return uint8_t(((v * 65535u + uint32_t(maxval) / 2) / uint32_t(maxval)) >> 8); // high byte of 16 bits
  };
  for (size_t i = 0; i < size_t(w * h); ++i) {
    uint8_t* p = out.Pixels + i * 4;
    if (depth <= 2) {
      p[0] = p[1] = p[2] = sample();
    } else {
      p[2] = sample();
      p[1] = sample();
      p[0] = sample();
    }
    p[3] = (depth == 2 || depth == 4) ? sample() : 255;
  }
  return true;
}

// BMP: uncompressed 8-bit paletted, 24-bit and 32-bit pictures (32-bit with
// bit fields, whose alpha mask a V4 or V5 header gives), bottom-up or top-down.
bool ReadBmp(TByteSpan data, TStill& out)
{
  // 14 bytes of file header and the 40 of the smallest info header accepted, which covers the
  // fixed fields read below.
  if (data.size() < 54)
    return false;
  const uint8_t* d = data.data();
  auto le32 = [&](size_t o) {
    return uint32_t(d[o]) | uint32_t(d[o + 1]) << 8 | uint32_t(d[o + 2]) << 16 | uint32_t(d[o + 3]) << 24;
  };
  const uint32_t offset = le32(10), header = le32(14);
  const int64_t w = int32_t(le32(18));
  const int64_t signed_h = int32_t(le32(22));
  const int bpp = d[28] | (d[29] << 8);
  const uint32_t compression = le32(30);
  if (header < 40 || 14 + uint64_t(header) > data.size() || w < 1 || signed_h == 0 || signed_h == INT32_MIN)
    return false;
  const int64_t h = signed_h < 0 ? -signed_h : signed_h;
  if (w * h > VantrelMaxCanvasPixels || !(bpp == 8 || bpp == 24 || bpp == 32) ||
      !(compression == 0 || (compression == 3 && bpp == 32)))
    return false;
  uint32_t masks[4] = {0x00ff0000, 0x0000ff00, 0x000000ff, 0};
  if (compression == 3) {
    if (14 + uint64_t(header) + (header == 40 ? 12 : 0) > data.size())
      return false;
    for (int i = 0; i < 3; ++i)
      masks[i] = le32(54 + 4 * i);
    // The alpha mask occupies bytes 66 to 69, which lie inside the header only from a header size
    // of 56 on.
    if (header >= 56)
      masks[3] = le32(54 + 12);
  }
  // Rows are padded to a multiple of four bytes: 3 pixels of 24 bits take 9 bytes and are stored
  // in 12.
  const uint64_t row_bytes = ((uint64_t(w) * bpp + 31) / 32) * 4;
  if (offset > data.size() || uint64_t(data.size() - offset) < row_bytes * uint64_t(h))
    return false;
  const uint8_t* palette = d + 14 + header;
  // A stored count of 0 stands for the full 256 colours.
  const uint32_t colors = bpp == 8 ? (le32(46) ? std::min<uint32_t>(le32(46), 256) : 256) : 0;
  // The palette has to end at or before the pixel data, whose offset is already known to lie
  // within the file.
  if (bpp == 8 && uint64_t(palette - d) + uint64_t(colors) * 4 > offset)
    return false;
  if (!out.Allocate(w, h))
    return false;
  auto field = [](uint32_t v, uint32_t mask) -> uint8_t {
    // __builtin_ctz is undefined for 0, so an absent mask is answered first. For mask 0x07E0 the
    // shift is 5 and the maximum 63, so a field of 32 gives 32 * 255 / 63 = 129.
    if (!mask)
      return 0;
    const int shift = __builtin_ctz(mask);
    const uint32_t max = mask >> shift;
    return uint8_t(((v & mask) >> shift) * 255u / max);
  };
  for (int64_t y = 0; y < h; ++y) {
    // Bottom-up files store the last row first: with h = 3, output row 0 comes from stored row 2.
    const uint8_t* row = d + offset + size_t(signed_h < 0 ? y : h - 1 - y) * row_bytes;
    uint8_t* p = out.Pixels + size_t(y) * size_t(w) * 4;
    for (int64_t x = 0; x < w; ++x, p += 4) {
      if (bpp == 8) {
        const uint8_t index = row[x];
        // An index beyond the palette gives opaque black instead of a read past the colours.
        const uint8_t* c = index < colors ? palette + 4 * index : nullptr;
        p[0] = c ? c[0] : 0;
        p[1] = c ? c[1] : 0;
        p[2] = c ? c[2] : 0;
        p[3] = 255;
      } else if (bpp == 24) {
        std::memcpy(p, row + x * 3, 3);
        p[3] = 255;
      } else {
        const uint32_t v = uint32_t(row[x * 4]) | uint32_t(row[x * 4 + 1]) << 8 | uint32_t(row[x * 4 + 2]) << 16 |
                           uint32_t(row[x * 4 + 3]) << 24;
        p[2] = field(v, masks[0]);
        p[1] = field(v, masks[1]);
        p[0] = field(v, masks[2]);
        // Without an alpha mask the fourth byte is ignored and the pixel is opaque.
        p[3] = masks[3] ? field(v, masks[3]) : 255;
      }
    }
  }
  return true;
}

} // namespace

bool DecodeImageStream(TVantrelByteStream* Stream, uint8_t*& Pixels, int32_t& Width, int32_t& Height, int32_t& Stride)
{
  // Cleared first, so that every failure leaves null and zeros; the WebP branch decodes into
  // locals for the same reason.
  Pixels = nullptr;
  Width = Height = Stride = 0;
  if (!Stream || Stream->Size() == 0)
    return false;
  const TByteSpan data = Stream->Data; // from the first byte, whatever the position
  // The upper bound is there because DecodeWebPPremultiplied takes an int32_t length. If it fails,
  // no signature below matches "RIFF", so the result is false.
  if (data.size() >= 12 && std::memcmp(data.data(), "RIFF", 4) == 0 && std::memcmp(data.data() + 8, "WEBP", 4) == 0 &&
      data.size() <= 2147483647u) {
    int32_t w = 0, h = 0;
    uint8_t* px = nullptr;
    if (DecodeWebPPremultiplied(data.data(), int32_t(data.size()), w, h, px)) {
      Pixels = px;
      Width = w;
      Height = h;
      Stride = w * 4;
      return true;
    }
  }
  TStill still;
  bool premultiplied = false, ok = false;
  const uint8_t* d = data.data();
  const size_t n = data.size();
  if (n >= 8 && std::memcmp(d, "\x89PNG\r\n\x1a\n", 8) == 0)
    ok = ReadPng(data, still);
  else if (n >= 3 && d[0] == 0xFF && d[1] == 0xD8 && d[2] == 0xFF) {
    // libjpeg writes 255 into every alpha byte: the pixels are opaque, and
    // so already their own premultiplied form.
    ok = ReadJpeg(data, still);
    premultiplied = true;
  } else if (n >= 4 && (std::memcmp(d, "II*\0", 4) == 0 || std::memcmp(d, "MM\0*", 4) == 0))
    ok = ReadTiff(data, still, premultiplied);
  else if (n >= 6 && (std::memcmp(d, "GIF87a", 6) == 0 || std::memcmp(d, "GIF89a", 6) == 0))
    ok = ReadGifFirstFrame(data, still);
  else if (n >= 3 && d[0] == 'P' && (d[1] == '5' || d[1] == '6' || d[1] == '7') &&
           (d[2] == ' ' || d[2] == '\n' || d[2] == '\r' || d[2] == '\t'))
    ok = ReadPnm(data, still);
  else if (n >= 2 && d[0] == 'B' && d[1] == 'M')
    ok = ReadBmp(data, still);
  if (!ok || still.Width <= 0 || still.Height <= 0)
    return false;
  if (!premultiplied)
    PremultiplyBgraTruncating(std::span<uint8_t>(still.Pixels, size_t(still.Width) * size_t(still.Height) * 4));
  Pixels = still.Pixels;
  // Ownership passes to the caller; without this the destructor of still would free the returned
  // buffer. FreeDecodedPixels releases it.
  still.Pixels = nullptr;
  Width = still.Width;
  Height = still.Height;
  Stride = Width * 4;
  return true;
}
