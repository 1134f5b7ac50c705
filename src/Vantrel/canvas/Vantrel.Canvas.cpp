/*
 * Holds what canvas back ends share: matrix arithmetic, the decoder registry, BMP and PNG export,
 * and default behaviour for optional operations. Encoded images run from a registered decoder
 * through size checks to the back end's CreateImage, and exports run from ReadPixels through a
 * writer that undoes premultiplication. Fonts come from a cache ordered by last use, in which held
 * entries cannot be evicted; the key map, the order list and the width cache have to change
 * together with it. Richer drawing, such as tiling and gradient-filled paths, is built from the
 * virtual primitives. A back end that keeps cached fonts has to release them in its own
 * destructor.
 */
#include "Vantrel/canvas/Vantrel.Canvas.h"

#include "Vantrel/base/Vantrel.ImageSimd.h"
#include "Vantrel/canvas/Vantrel.GradientLayer.h"

#include <png.h>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>

// ---------------------------------------------------------------------------
// Matrix

void TVantrelMatrix::Identity(TVantrelMatrix& m)
{
  m = TVantrelMatrix{1, 0, 0, 1, 0, 0};
}

// A point maps as x' = a x + c y + e and y' = b x + d y + f, and the product applies n first and m
// second. A translation by 10 times a scaling by 2 sends x = 1 to 12.
void TVantrelMatrix::Multiply(const TVantrelMatrix& m, TVantrelMatrix& r, const TVantrelMatrix& n)
{
  // Products and sums are taken in double and rounded once, when they are stored.
  const double ma = m.a, mb = m.b, mc = m.c, md = m.d, me = m.e, mf = m.f;
  const double na = n.a, nb = n.b, nc = n.c, nd = n.d, ne = n.e, nf = n.f;
  TVantrelMatrix t;
  t.a = static_cast<float>(ma * na + mc * nb);
  t.b = static_cast<float>(mb * na + md * nb);
  t.c = static_cast<float>(ma * nc + mc * nd);
  t.d = static_cast<float>(mb * nc + md * nd);
  t.e = static_cast<float>(me + (ma * ne + mc * nf));
  t.f = static_cast<float>(mf + (mb * ne + md * nf));
  r = t; // r may be m or n
}

void TVantrelMatrix::TransformPoint(const TVantrelMatrix& m, float x, float y, float& x2, float& y2)
{
  const double dx = x, dy = y;
  const float rx = static_cast<float>(m.e + (static_cast<double>(m.c) * dy + static_cast<double>(m.a) * dx));
  const float ry = static_cast<float>(m.f + (static_cast<double>(m.d) * dy + static_cast<double>(m.b) * dx));
  x2 = rx;
  y2 = ry;
}

bool TVantrelMatrix::Invert(const TVantrelMatrix& m, TVantrelMatrix& r)
{
  // The determinant is an area factor, so a uniform scale of 0.00003 (determinant 9e-10) already
  // counts as singular. On failure r is left as it was.
  const float det = static_cast<float>(static_cast<double>(m.a) * m.d - static_cast<double>(m.b) * m.c);
  // A NaN determinant passes this test on purpose: the result is all NaN.
  if (std::fabs(det) < 1e-9f)
    return false;
  const double D = det;
  TVantrelMatrix t;
  t.a = static_cast<float>(m.d / D);
  t.b = static_cast<float>(-m.b / D);
  t.c = static_cast<float>(-m.c / D);
  t.d = static_cast<float>(m.a / D);
  // The offset is the original one sent back through the inverted linear part: a translation by
  // (10, 5) gives e = (0 x 5 - 1 x 10) / 1 = -10.
  t.e = static_cast<float>((static_cast<double>(m.c) * m.f - static_cast<double>(m.d) * m.e) / D);
  t.f = static_cast<float>((static_cast<double>(m.b) * m.e - static_cast<double>(m.a) * m.f) / D);
  r = t;
  return true;
}

void TVantrelMatrix::Translation(TVantrelMatrix& m, float tx, float ty)
{
  m = TVantrelMatrix{1, 0, 0, 1, tx, ty};
}

void TVantrelMatrix::Scaling(TVantrelMatrix& m, float sx, float sy)
{
  m = TVantrelMatrix{sx, 0, 0, sy, 0, 0};
}

void TVantrelMatrix::Rotation(TVantrelMatrix& m, float degrees)
{
  // The angle is rounded to float before sine and cosine, so 90 degrees leaves a tiny cosine and
  // not an exact 0. A quarter turn takes (1, 0) to about (0, 1).
  const float r = static_cast<float>(degrees * 0.017453292519943295);
  const double s = std::sin(static_cast<double>(r)), c = std::cos(static_cast<double>(r));
  m = TVantrelMatrix{static_cast<float>(c), static_cast<float>(s), static_cast<float>(-s), static_cast<float>(c), 0, 0};
}

void TVantrelMatrix::RotationAt(TVantrelMatrix& m, float degrees, float cx, float cy)
{
  TVantrelMatrix t1, rot, t2, tmp;
  Translation(t1, cx, cy);
  Rotation(rot, degrees);
  Translation(t2, -cx, -cy);
  // Read from right to left: the centre moves to the origin, the rotation acts, the centre moves
  // back. Turning (20, 10) by 90 degrees about (10, 10) goes through (10, 0) and (0, 10) to (10,
  // 20).
  Multiply(t1, tmp, rot);
  Multiply(tmp, m, t2);
}

void TVantrelMatrix::Skew(TVantrelMatrix& m, float angleX, float angleY)
{
  constexpr double pi = 3.14159265358979323846;
  // The y angle lands in b and the x angle in c, so angleX = 45 alone gives x' = x + y and leaves
  // y as it is.
  m = TVantrelMatrix{
      1, static_cast<float>(std::tan(angleY * pi / 180)), static_cast<float>(std::tan(angleX * pi / 180)), 1, 0, 0};
}

// ---------------------------------------------------------------------------
// Decoder registry

namespace {

// One slot for each decoder kind; an empty slot means that no decoder is registered.
struct TDecoderTable {
  TVantrelStillImageDecoder Still[sdkCount] = {};
  TVantrelAnimationDecoder Animation[akCount] = {};
};

TDecoderTable& Decoders()
{
  // Built on first use, so a decoder may register from another unit's static initialiser whatever
  // the order in which the units start.
  static TDecoderTable table;
  return table;
}

// Source of the canvas ids, which start at 1; atomic so that canvases built on different threads
// get different ids.
std::atomic<int32_t> CanvasCounter{0};

} // namespace

bool ReadImageFile(const std::string& fileName, TBytes& data)
{
  // Opened at the end so that tellg gives the size, which is checked against the limit before any
  // memory is taken. An empty file succeeds with empty data.
  std::ifstream in(fileName, std::ios::binary | std::ios::ate);
  if (!in)
    return false;
  const std::streamoff size = in.tellg();
  if (size < 0 || size > VantrelMaxImageFileSize)
    return false;
  data.resize(static_cast<size_t>(size));
  in.seekg(0);
  if (size > 0 && !in.read(reinterpret_cast<char*>(data.data()), size))
    return false;
  return true;
}

namespace {

void WriteFileOrRaise(const std::string& fileName, const TBytes& data)
{
  std::FILE* f = std::fopen(fileName.c_str(), "wb");
  if (!f)
    throw EVantrelException("Cannot create file \"" + fileName + "\". " + std::strerror(errno));
  const size_t written = data.empty() ? 0 : std::fwrite(data.data(), 1, data.size(), f);
  // fclose comes first in the condition so that the file is closed after a short write too, and
  // its result catches errors that appear when buffered bytes are flushed.
  const bool ok = std::fclose(f) == 0 && written == data.size();
  if (!ok)
    throw EVantrelException("Cannot write file \"" + fileName + "\".");
}

void Put16(TBytes& s, uint32_t v)
{
  // Low byte first: 0x1234 is written as 34 12.
  s.push_back(static_cast<uint8_t>(v));
  s.push_back(static_cast<uint8_t>(v >> 8));
}

void Put32(TBytes& s, uint32_t v)
{
  Put16(s, v & 0xFFFF);
  Put16(s, v >> 16);
}

// Straight value of a premultiplied channel.
uint8_t Unpremultiply(uint8_t c, uint8_t a)
{
  // Zero alpha has no colour to recover and would divide by zero; full alpha needs no change.
  if (a == 0 || a == 255)
    return c;
  // Rounded to nearest: 100 at alpha 128 gives (25500 + 64) / 128 = 199. A channel larger than its
  // alpha would pass 255, so the result is capped.
  return static_cast<uint8_t>(std::min(255u, (c * 255u + a / 2u) / a));
}

} // namespace

void RegisterStillImageDecoder(TVantrelStillDecoderKind kind, TVantrelStillImageDecoder decoder)
{
  // A kind outside the table is ignored, and a later registration replaces the earlier one.
  if (kind < sdkCount)
    Decoders().Still[kind] = decoder;
}

void RegisterAnimationDecoder(TVantrelAnimationKind kind, const TVantrelAnimationDecoder& decoder)
{
  if (kind < akCount)
    Decoders().Animation[kind] = decoder;
}

TVantrelAnimationDecoder GetAnimationDecoder(TVantrelAnimationKind kind)
{
  // Returned by value: the caller holds a copy, and later registrations do not change it.
  return kind < akCount ? Decoders().Animation[kind] : TVantrelAnimationDecoder{};
}

TVantrelStillImageDecoder GetStillImageDecoder(TVantrelStillDecoderKind kind)
{
  return kind < sdkCount ? Decoders().Still[kind] : nullptr;
}

namespace {

// Each colour channel c of the whole pixels becomes (c x A + Bias) div 255;
// with Bias below 255 a zero alpha gives zero. The quotient is taken as
// (x x 0x8081) >> 23, exact for every x up to 65,280, so the vector form
// (four pixels a step, SSE2) gives the scalar form's bytes.
void PremultiplyChannels(std::span<uint8_t> pixels, uint32_t bias)
{
  uint8_t* p = pixels.data();
  // Bytes after the last whole pixel are left alone.
  const size_t count = pixels.size() / 4;
  size_t i = 0;
#if defined(__x86_64__)
  if (GetImageSimdLevel() >= isSse2) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i add = _mm_set1_epi16(int16_t(bias));
    const __m128i magic = _mm_set1_epi16(int16_t(0x8081));
    const __m128i alpha = _mm_set1_epi32(int32_t(0xFF000000u));
    for (; i + 4 <= count; i += 4) {
      __m128i* at = reinterpret_cast<__m128i*>(p + 4 * i);
      const __m128i v = _mm_loadu_si128(at);
      // Bytes are widened to 16 bits, two pixels to a register, to make room for the products.
      __m128i lo = _mm_unpacklo_epi8(v, zero), hi = _mm_unpackhi_epi8(v, zero);
      // Selector 0xFF copies word 3 of a half into all four of its words, so each channel is lined
      // up with its own pixel's alpha.
      const __m128i alo = _mm_shufflehi_epi16(_mm_shufflelo_epi16(lo, 0xFF), 0xFF);
      const __m128i ahi = _mm_shufflehi_epi16(_mm_shufflelo_epi16(hi, 0xFF), 0xFF);
      // The largest sum, 255 x 255 + 254 = 65,279, still fits an unsigned 16-bit lane. The high
      // half of the product is a shift by 16, and 7 more make the 23.
      lo = _mm_srli_epi16(_mm_mulhi_epu16(_mm_add_epi16(_mm_mullo_epi16(lo, alo), add), magic), 7);
      hi = _mm_srli_epi16(_mm_mulhi_epu16(_mm_add_epi16(_mm_mullo_epi16(hi, ahi), add), magic), 7);
      const __m128i r = _mm_packus_epi16(lo, hi);
      // The alpha byte was multiplied by itself along with the colours, so the original alpha is
      // put back.
      _mm_storeu_si128(at, _mm_or_si128(_mm_andnot_si128(alpha, r), _mm_and_si128(alpha, v)));
    }
  }
#endif
  // Finishes the up to three pixels left by the vector loop, or does all of them where that loop
  // did not run.
  for (; i < count; ++i) {
    uint8_t* px = p + 4 * i;
    const uint32_t a = px[3];
    for (size_t k = 0; k < 3; ++k)
      px[k] = static_cast<uint8_t>(((px[k] * a + bias) * 0x8081u) >> 23);
  }
}

} // namespace

void PremultiplyBgra(std::span<uint8_t> pixels)
{
  // A bias of 127 rounds to nearest: 3 at alpha 128 gives (384 + 127) / 255 = 2.
  PremultiplyChannels(pixels, 127);
}

void PremultiplyBgraTruncating(std::span<uint8_t> pixels)
{
  // Without the bias the same 3 at alpha 128 gives 384 / 255 = 1.
  PremultiplyChannels(pixels, 0);
}

// ---------------------------------------------------------------------------
// Export formats

void WriteBmp(TBytes& s, const uint8_t* data, int32_t width, int32_t height, int32_t stride)
{
  // Bad arguments append nothing, and the caller gets no other sign of it.
  if (!data || width <= 0 || height <= 0 || stride < width * 4)
    return;
  // A V5 header with bit-field masks tells viewers that the fourth byte is
  // alpha; the colours are written straight, as the format expects.
  const uint32_t headerSize = 14 + 124;
  // Worked out in 64 bits because the header stores sizes in 32; an image too large for that is
  // refused before the first byte is written.
  const uint64_t imageSize = static_cast<uint64_t>(width) * height * 4;
  if (imageSize + headerSize > std::numeric_limits<uint32_t>::max())
    return;
  s.reserve(s.size() + headerSize + imageSize);
  s.push_back('B');
  s.push_back('M');
  Put32(s, static_cast<uint32_t>(headerSize + imageSize));
  Put32(s, 0);
  // Offset from the start of the file to the pixels: 14 + 124 = 138.
  Put32(s, headerSize);
  Put32(s, 124);
  Put32(s, static_cast<uint32_t>(width));
  Put32(s, static_cast<uint32_t>(height)); // positive: rows bottom-up
  // One plane, then 32 bits a pixel.
  Put16(s, 1);
  Put16(s, 32);
  Put32(s, 3); // BI_BITFIELDS
  Put32(s, static_cast<uint32_t>(imageSize));
  Put32(s, 2835); // 72 dpi
  Put32(s, 2835);
  Put32(s, 0);
  Put32(s, 0);
  // The masks apply to the pixel read as a little-endian 32-bit number, which is why bytes in the
  // order B, G, R, A have red at 0x00FF0000.
  Put32(s, 0x00FF0000); // red mask
  Put32(s, 0x0000FF00);
  Put32(s, 0x000000FF);
  Put32(s, 0xFF000000); // alpha mask
  Put32(s, 0x73524742); // 'sRGB'
  // Nine zeros for the three XYZ end points; they and the gammas carry no meaning once the colour
  // space is sRGB, but the header still needs its full 124 bytes.
  for (int i = 0; i < 9; ++i)
    Put32(s, 0); // end points
  Put32(s, 0);   // gamma red, green, blue
  Put32(s, 0);
  Put32(s, 0);
  Put32(s, 4); // LCS_GM_IMAGES
  Put32(s, 0); // profile data, size, reserved
  Put32(s, 0);
  Put32(s, 0);
  // The last row goes first, to match the positive height. Four-byte pixels keep each row a
  // multiple of four long, so no padding is needed.
  for (int32_t row = height - 1; row >= 0; --row) {
    const uint8_t* p = data + static_cast<size_t>(row) * stride;
    for (int32_t x = 0; x < width; ++x, p += 4) {
      const uint8_t a = p[3];
      s.push_back(Unpremultiply(p[0], a));
      s.push_back(Unpremultiply(p[1], a));
      s.push_back(Unpremultiply(p[2], a));
      s.push_back(a);
    }
  }
}

void WritePng(TBytes& stream, const uint8_t* data, int32_t width, int32_t height, int32_t stride)
{
  if (!data || width <= 0 || height <= 0 || stride < width * 4)
    return;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (!png)
    return;
  png_infop info = png_create_info_struct(png);
  // The encoded bytes gather here and reach the stream only after png_write_end, so a failed
  // encode leaves the stream as it was. Both buffers exist before setjmp, so a jump back does not
  // skip their construction.
  TBytes out;
  std::vector<uint8_t> row(static_cast<size_t>(width) * 4);
  // libpng reports errors by jumping back to this point, where setjmp then returns a nonzero value
  // and control drops to the cleanup below.
  if (info && setjmp(png_jmpbuf(png)) == 0) {
    png_set_write_fn(
        png, &out,
        [](png_structp p, png_bytep bytes, png_size_t n) {
          auto* o = static_cast<TBytes*>(png_get_io_ptr(p));
          o->insert(o->end(), bytes, bytes + n);
        },
        [](png_structp) {});
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8, PNG_COLOR_TYPE_RGBA,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int32_t y = 0; y < height; ++y) {
      const uint8_t* p = data + static_cast<size_t>(y) * stride;
      for (int32_t x = 0; x < width; ++x, p += 4) {
        const uint8_t a = p[3];
        // PNG wants straight RGBA, so blue and red change places while alpha is divided out.
        row[x * 4 + 0] = Unpremultiply(p[2], a);
        row[x * 4 + 1] = Unpremultiply(p[1], a);
        row[x * 4 + 2] = Unpremultiply(p[0], a);
        row[x * 4 + 3] = a;
      }
      png_write_row(png, row.data());
    }
    png_write_end(png, info);
    stream.insert(stream.end(), out.begin(), out.end());
  }
  // Reached after success and failure alike, also when the info structure could not be made.
  png_destroy_write_struct(&png, info ? &info : nullptr);
}

// ---------------------------------------------------------------------------
// Canvas base

TVantrelCanvas::TVantrelCanvas() : FCanvasId(CanvasCounter.fetch_add(1) + 1) {}

TVantrelCanvas::~TVantrelCanvas() = default;

// Frees through the virtual FreeFont, so a derived canvas has to call this from its own
// destructor, while its override can still be reached.
void TVantrelCanvas::ReleaseCachedFonts()
{
  // The handles are copied out first because ReleaseFont erases from FFontCache, which would break
  // a loop running over it.
  std::vector<TVantrelFontHandle> handles;
  for (auto& [key, entry] : FFontCache)
    handles.push_back(entry.Font.Handle);
  for (TVantrelFontHandle h : handles)
    ReleaseFont(h);
  FFontCache.clear();
  FFontKeys.clear();
  FFontLru.clear();
}

std::unique_ptr<TVantrelSurface> TVantrelCanvas::CreateSurface(int32_t, int32_t)
{
  // The default for a back end without surfaces; NewSurface passes the null on.
  return nullptr;
}

bool TVantrelCanvas::ReadPixels(TBytes& data, int32_t& width, int32_t& height, int32_t& stride)
{
  data.clear();
  width = height = stride = 0;
  return false;
}

float TVantrelCanvas::GetDeviceScale(TVantrelDC)
{
  return 1.0f;
}

bool TVantrelCanvas::BeginSurfacePaint(TVantrelSurface*, float)
{
  return false;
}

void TVantrelCanvas::EndSurfacePaint() {}
void TVantrelCanvas::ClearSurface(const TVantrelWebColor&) {}
void TVantrelCanvas::DrawSurface(TVantrelSurface*, float, float, float, float, float) {}
void TVantrelCanvas::PushOpacity(float) {}
void TVantrelCanvas::PopOpacity() {}
void TVantrelCanvas::PushMask(TVantrelImageHandle, float, float, float, float) {}
void TVantrelCanvas::PopMask() {}

bool TVantrelCanvas::PushBlendMode(uint8_t)
{
  return false;
}

void TVantrelCanvas::PopBlendMode() {}

void TVantrelCanvas::SetLineCapJoin(uint8_t cap, uint8_t join)
{
  FLineCap = cap;
  FLineJoin = join;
}

void TVantrelCanvas::SetDash(std::span<const float> values, float offset)
{
  // The values are copied, so the span may go away after the call.
  FDash.assign(values.begin(), values.end());
  FDashOffset = offset;
}

void TVantrelCanvas::ClearDash()
{
  FDash.clear();
  FDashOffset = 0;
}

bool TVantrelCanvas::AddMemoryFont(const void*, int32_t, uintptr_t& handle)
{
  handle = 0;
  return false;
}

void TVantrelCanvas::RemoveMemoryFont(uintptr_t) {}

bool TVantrelCanvas::BreakLines(const std::string&, TVantrelFontHandle, float, bool, TVantrelTextEnds& ends)
{
  // Cleared even though breaking is refused, so no ends from an earlier call remain.
  ends.clear();
  return false;
}

void TVantrelCanvas::DrawTextAt(const std::string& text, TVantrelFontHandle font, const TVantrelWebColor& color,
                                float x, float y, bool)
{
  // The box of a million units on each side stands for no bounds. The direction flag is dropped,
  // so a back end that needs it has to override this.
  DrawText(text, font, color, x, y, 1000000, 1000000);
}

void TVantrelCanvas::DrawTextBaseline(const std::string& text, TVantrelFontHandle font,
                                      const TVantrelFontMetrics& metrics, const TVantrelWebColor& color, float x,
                                      float baselineY)
{
  // DrawText takes the top edge: a baseline at 100 with ascent 16 gives y = 84.
  DrawText(text, font, color, x, baselineY - metrics.Ascent, 1000000, metrics.Height);
}

void TVantrelCanvas::StrokeTextOutline(const std::string&, TVantrelFontHandle, const TVantrelFontMetrics&,
                                       const TVantrelWebColor&, float, float, float)
{
}

bool TVantrelCanvas::GetImageAspect(TVantrelImageHandle, float& ratio)
{
  ratio = 0;
  return false;
}

void TVantrelCanvas::DrawImageTiled(TVantrelImageHandle image, float x, float y, float tileW, float tileH, float areaX,
                                    float areaY, float areaW, float areaH)
{
  if (!image)
    return;
  // Only finite, positive tiles over a finite area can be tiled; anything
  // else would loop without end or draw garbage.
  for (float v : {x, y, areaX, areaY, areaW, areaH, tileW, tileH})
    if (!std::isfinite(v))
      return;
  if (tileW <= 0 || tileH <= 0 || areaW <= 0 || areaH <= 0)
    return;
  double tw = tileW, th = tileH;
  // Two extra for the partly visible tiles at both ends: an area of 100 with tiles of 10 counts as
  // 12.
  const double cols = areaW / tw + 2, rows = areaH / th + 2;
  // Above 4096 draws, several tiles are first gathered into one off-screen block, which is then
  // tiled in their place.
  if (cols * rows > 4096) {
    // Enough tiles to span about 256 units, between 1 and 256 and no more than the area needs: a
    // tile 2 wide over 1000 gives cols = 502 and bx = 128.
    const double bx = std::ceil(std::max(1.0, std::min(std::min(cols, 256.0), 256.0 / tw)));
    const double by = std::ceil(std::max(1.0, std::min(std::min(rows, 256.0), 256.0 / th)));
    float sx = 1, sy = 1;
    GetTransformScale(sx, sy);
    // The block is sized in device pixels so that it stays sharp under magnification: 256 units at
    // scale 2 give 512, within 1 to 4096.
    const double pw = std::ceil(std::min(4096.0, std::max(1.0, std::max(1.0, double(sx)) * bx * tw)));
    const double ph = std::ceil(std::min(4096.0, std::max(1.0, std::max(1.0, double(sy)) * by * th)));
    // A block of one tile would gain nothing and is skipped, which also ends the recursion. If the
    // back end refuses the block, the direct drawing below takes over.
    if (bx * by > 1 && BeginOffscreen(static_cast<int32_t>(pw), static_cast<int32_t>(ph))) {
      // Rounding and capping change the pixel size, so this scale makes the tiles fill the block
      // exactly and leaves no seam.
      ApplyTransform(static_cast<float>(pw / (bx * tw)), 0, 0, static_cast<float>(ph / (by * th)), 0, 0);
      for (int i = 0; i < static_cast<int>(by); ++i)
        for (int j = 0; j < static_cast<int>(bx); ++j)
          DrawImage(image, static_cast<float>(j * tw), static_cast<float>(i * th), tileW, tileH);
      TVantrelImageHandle block = EndOffscreen();
      if (block) {
        // The origin stays the same and the block is a whole number of tiles, so the pattern keeps
        // its phase.
        DrawImageTiled(block, x, y, static_cast<float>(bx * tw), static_cast<float>(by * th), areaX, areaY, areaW,
                       areaH);
        FreeImage(block);
      }
      return;
    }
    if (cols * rows > 1000000) {
      // Without a block, the tiles are stretched so that such an axis comes to 998 + 2 = 1000 by
      // the count above.
      if (cols > 1000)
        tw = areaW / 998.0;
      if (rows > 1000)
        th = areaH / 998.0;
    }
  }
  // The last grid position X + k x TileW at or before the area's edge.
  const double startX = x + std::floor((static_cast<double>(areaX) - x) / tw) * tw;
  // With y = 5, th = 10 and areaY = 32 this gives 5 + floor(2.7) x 10 = 25.
  const double startY = y + std::floor((static_cast<double>(areaY) - y) / th) * th;
  // Counted from the start position to the far edge: an areaH of 20 in that example gives ceil((20
  // + 32 - 25) / 10) = 3 rows. The negated comparison below also turns away a NaN product.
  const double nx = std::ceil((areaW + areaX - startX) / tw), ny = std::ceil((areaH + areaY - startY) / th);
  // At most about a million draws, whatever the stretched tiles give.
  if (!(nx * ny <= 1100000.0))
    return;
  // Each position is computed from its index and not by repeated adding, so rounding errors do not
  // build up across the area.
  for (int64_t i = 0; i < static_cast<int64_t>(ny); ++i)
    for (int64_t j = 0; j < static_cast<int64_t>(nx); ++j)
      DrawImage(image, static_cast<float>(startX + j * tw), static_cast<float>(startY + i * th), static_cast<float>(tw),
                static_cast<float>(th));
}

TVantrelImageHandle TVantrelCanvas::DecodeStillImage(TVantrelStillDecoderKind kind, TByteSpan data)
{
  if (data.empty() || data.size() > static_cast<size_t>(VantrelMaxImageFileSize))
    return nullptr;
  TVantrelStillImageDecoder decode = GetStillImageDecoder(kind);
  if (!decode)
    return nullptr;
  TBytes pixels;
  int32_t w = 0, h = 0, stride = 0;
  if (!decode(data, pixels, w, h, stride))
    return nullptr;
  // What the decoder reports is checked before CreateImage reads from the buffer. The last row
  // needs no padding: width 10, height 3 and stride 64 require 64 x 2 + 40 = 168 bytes.
  if (w <= 0 || h <= 0 || stride < w * 4 || static_cast<int64_t>(w) * h > VantrelMaxSurfacePixels ||
      pixels.size() < static_cast<size_t>(stride) * (h - 1) + static_cast<size_t>(w) * 4)
    return nullptr;
  // The pixels are local to this call, so CreateImage has to be finished with them when it
  // returns.
  return CreateImage(w, h, pixels.data(), stride);
}

TVantrelImageHandle TVantrelCanvas::LoadImageStream(TByteSpan data)
{
  // Gives null unless a decoder has been registered for the fallback kind.
  return DecodeStillImage(sdkFallback, data);
}

TVantrelImageHandle TVantrelCanvas::LoadImageFileStream(const std::string& fileName)
{
  TBytes data;
  if (!ReadImageFile(fileName, data))
    return nullptr;
  return LoadImageStream(data);
}

TVantrelImageHandle TVantrelCanvas::LoadSvgImage(const void*, int32_t)
{
  return nullptr;
}

TVantrelSvgRendererBase* TVantrelCanvas::GetImageSvg(TVantrelImageHandle)
{
  return nullptr;
}

TVantrelAnimatedImage* TVantrelCanvas::LoadAnimatedImage(TByteSpan data)
{
  if (data.empty())
    return nullptr;
  // Slots are asked in order of kind, and the first that accepts the data decides: if its load
  // fails, no later one is tried.
  for (const TVantrelAnimationDecoder& d : Decoders().Animation)
    if (d.Accepts && d.Accepts(data))
      return d.Load ? d.Load(*this, data) : nullptr;
  return nullptr;
}

TVantrelImageHandle TVantrelCanvas::CreateFrameImage(int32_t width, int32_t height, TBytes& straightPixels)
{
  if (width <= 0 || height <= 0 || static_cast<int64_t>(width) * height > VantrelMaxSurfacePixels ||
      straightPixels.size() != static_cast<size_t>(width) * static_cast<size_t>(height) * 4)
    return nullptr;
  // Works in the caller's buffer, so the same pixels must not be passed twice. The checks come
  // first, so a refused buffer is unchanged.
  PremultiplyBgra(straightPixels);
  return CreateImage(width, height, straightPixels.data(), width * 4);
}

bool TVantrelCanvas::BeginOffscreen(int32_t, int32_t)
{
  return false;
}

TVantrelImageHandle TVantrelCanvas::EndOffscreen()
{
  return nullptr;
}

void TVantrelCanvas::GetTransformScale(float& sx, float& sy)
{
  sx = 1;
  sy = 1;
}

bool TVantrelCanvas::SavePngToStream(TBytes& stream)
{
  TBytes data;
  int32_t w, h, stride;
  // If there is nothing to read, the stream stays as it was.
  if (!ReadPixels(data, w, h, stride))
    return false;
  WritePng(stream, data.data(), w, h, stride);
  return true;
}

void TVantrelCanvas::SavePngToFile(const std::string& fileName)
{
  TBytes s;
  SavePngToStream(s);
  WriteFileOrRaise(fileName, s);
}

bool TVantrelCanvas::SaveBmpToStream(TBytes& stream)
{
  TBytes data;
  int32_t w, h, stride;
  if (!ReadPixels(data, w, h, stride))
    return false;
  WriteBmp(stream, data.data(), w, h, stride);
  return true;
}

void TVantrelCanvas::SaveBmpToFile(const std::string& fileName)
{
  TBytes s;
  SaveBmpToStream(s);
  WriteFileOrRaise(fileName, s);
}

void TVantrelCanvas::BeginPath() {}
void TVantrelCanvas::MoveTo(float, float) {}
void TVantrelCanvas::LineTo(float, float) {}
void TVantrelCanvas::CubicTo(float, float, float, float, float, float) {}
void TVantrelCanvas::ClosePath() {}
void TVantrelCanvas::FillPath(const TVantrelWebColor&, bool) {}
void TVantrelCanvas::StrokePath(const TVantrelWebColor&, float) {}
void TVantrelCanvas::FillAndStrokePath(const TVantrelWebColor&, const TVantrelWebColor&, float, bool) {}

void TVantrelCanvas::ClearPath()
{
  // Goes through the virtual call, so a back end that resets its path in BeginPath gets this for
  // free.
  BeginPath();
}

void TVantrelCanvas::ClipToPath(bool) {}

namespace {

// The clipped path is filled with a rectangle that covers it: a layer whose
// geometry lives in its own space (the bounding box of an SVG shape) is drawn
// in that space, where the box is (0, 0, 1, 1) and (-1, -1, 3, 3) covers it
// with room to spare; any other layer over the whole plane.
template <class TLayer, class TFill>
void FillClippedPath(TVantrelCanvas& canvas, const TLayer& layer, bool evenOdd, TFill fill)
{
  // The save comes before the clip because the restore at the end has to undo both the clip and
  // the transform.
  canvas.SaveTransform();
  // Clipping has to come before the layer's transform, since the path was built in the space
  // current at the call.
  canvas.ClipToPath(evenOdd);
  if (layer.HasTransform) {
    const TVantrelMatrix& t = layer.Transform;
    canvas.ApplyTransform(t.a, t.b, t.c, t.d, t.e, t.f);
    fill(-1, -1, 3, 3);
  } else {
    fill(-1000000, -1000000, 2000000, 2000000);
  }
  canvas.RestoreTransform();
}

} // namespace

void TVantrelCanvas::FillPathLinearGradient(const TVantrelLinearGradientLayer& layer, bool evenOdd)
{
  FillClippedPath(*this, layer, evenOdd, [&](float x, float y, float w, float h) {
    // The gradient is drawn with square corners; the shape comes from the clip alone.
    FillRectLinearGradient(x, y, w, h, TVantrelBorderRadii{}, layer);
  });
}

void TVantrelCanvas::FillPathRadialGradient(const TVantrelRadialGradientLayer& layer, bool evenOdd)
{
  FillClippedPath(*this, layer, evenOdd, [&](float x, float y, float w, float h) {
    FillRectRadialGradient(x, y, w, h, TVantrelBorderRadii{}, layer);
  });
}

void TVantrelCanvas::StrokePathLinearGradient(const TVantrelLinearGradientLayer&, float)
{
  // The default paints no stroke but still drops the path, so it does not leak into the next one.
  ClearPath();
}

void TVantrelCanvas::StrokePathRadialGradient(const TVantrelRadialGradientLayer&, float)
{
  ClearPath();
}

void TVantrelCanvas::ApplyTransform(float, float, float, float, float, float) {}

bool TVantrelCanvas::SupportsTransforms()
{
  return true;
}

void TVantrelCanvas::SetViewportSize(int32_t, int32_t, float) {}

void TVantrelCanvas::SetScale(float scale)
{
  FScale = scale;
}

uint64_t TVantrelCanvas::FontGeneration() const
{
  return 0;
}

TVantrelFontHandle TVantrelCanvas::GetFont(const TVantrelFontDescription& desc, TVantrelFontMetrics& metrics)
{
  // The generation is part of the key: a font made before a web font came
  // or went may have resolved to another face than a new one would.
  const std::string key = TVantrelFontDescription::GetKey(desc) + ":gen=" + std::to_string(FontGeneration());
  auto it = FFontCache.find(key);
  if (it != FFontCache.end()) {
    // Moves the entry to the front as the latest used. splice keeps list iterators valid, so the
    // one stored in the entry still points at it.
    FFontLru.splice(FFontLru.begin(), FFontLru, it->second.Lru);
    metrics = it->second.Font.Metrics;
    return it->second.Font.Handle;
  }
  TVantrelFontMetrics m = metrics;
  const TVantrelFontHandle h = CreateFont(desc, m);
  metrics = m;
  // Failures are not cached, so the next request for the same font tries again.
  if (h == 0)
    return 0;
  FFontLru.push_front(key);
  FFontCache.emplace(key, TCachedFont{TVantrelSharedFont{h, m}, 0, FFontLru.begin()});
  FFontKeys[h] = key;
  // Runs after the new font is at the front of the list, where the search does not look, so the
  // handle returned here survives.
  EvictFonts();
  return h;
}

void TVantrelCanvas::EvictFonts()
{
  // Oldest first; held fonts and the newest stay, so the cache may stay
  // above the limit while every older font in it is held.
  while (FFontCache.size() > VantrelFontCacheLimit) {
    TVantrelFontHandle victim = 0;
    // Walks from the least recently used towards the front and stops before the newest.
    for (auto it = std::prev(FFontLru.end()); it != FFontLru.begin(); --it) {
      const TCachedFont& e = FFontCache.find(*it)->second;
      if (e.Holds == 0) {
        victim = e.Font.Handle;
        break;
      }
    }
    // Every older font is held, so looping further would make no progress.
    if (victim == 0)
      return;
    ReleaseFont(victim);
  }
}

void TVantrelCanvas::ReleaseFont(TVantrelFontHandle font)
{
  // The widths go with the handle, so they cannot be served for another font that gets the same
  // handle later.
  FWidthCache.erase(font);
  auto k = FFontKeys.find(font);
  if (k != FFontKeys.end()) {
    auto entry = FFontCache.find(k->second);
    if (entry != FFontCache.end()) {
      // The list node goes first, while the entry that holds its iterator still exists.
      FFontLru.erase(entry->second.Lru);
      FFontCache.erase(entry);
    }
    FFontKeys.erase(k);
  }
  // Also reached for a handle the cache does not know, which is how DropFont frees fonts made
  // outside it.
  FreeFont(font);
}

void TVantrelCanvas::HoldFont(TVantrelFontHandle font)
{
  // A handle outside the cache is ignored. The lookup by key below finds an existing entry because
  // ReleaseFont removes a font from both maps together.
  auto k = FFontKeys.find(font);
  if (k != FFontKeys.end())
    FFontCache[k->second].Holds++;
}

TVantrelFontHandle TVantrelCanvas::GetHeldFont(const TVantrelFontDescription& desc, TVantrelFontMetrics& metrics)
{
  const TVantrelFontHandle h = GetFont(desc, metrics);
  // A handle from plain GetFont can be evicted by a later request; the hold prevents that until
  // DropFont or UnholdFont gives it back.
  if (h)
    HoldFont(h);
  return h;
}

void TVantrelCanvas::DropFont(TVantrelFontHandle font)
{
  // A cached font loses one hold and stays for reuse; any other is freed at once.
  if (FFontKeys.count(font))
    UnholdFont(font);
  else
    ReleaseFont(font);
}

void TVantrelCanvas::UnholdFont(TVantrelFontHandle font)
{
  auto k = FFontKeys.find(font);
  if (k != FFontKeys.end()) {
    auto& e = FFontCache[k->second];
    // The count stops at zero, and reaching zero frees nothing: the font becomes open to eviction
    // the next time the cache is over its limit.
    if (e.Holds > 0)
      e.Holds--;
  }
}

float TVantrelCanvas::TextWidth(const std::string& text, TVantrelFontHandle font)
{
  auto& cache = FWidthCache[font];
  auto it = cache.find(text);
  if (it != cache.end())
    return it->second;
  const float w = MeasureTextWidth(text, font);
  // A full cache is emptied as a whole, with no order of use to maintain; the width just measured
  // is then the first new entry.
  if (cache.size() >= VantrelWidthCacheLimit)
    cache.clear();
  cache.emplace(text, w);
  return w;
}

size_t TVantrelCanvas::WidthCacheCount(TVantrelFontHandle font) const
{
  // Uses find so that asking about a font does not create an empty cache for it.
  auto it = FWidthCache.find(font);
  return it == FWidthCache.end() ? 0 : it->second.size();
}

std::unique_ptr<TVantrelSurface> TVantrelCanvas::NewSurface(int32_t width, int32_t height)
{
  // The product is taken in 64 bits: 65536 x 65536 would wrap to 0 in 32 and pass the limit.
  if (width <= 0 || height <= 0 || static_cast<int64_t>(width) * height > VantrelMaxSurfacePixels)
    return nullptr;
  std::unique_ptr<TVantrelSurface> s = CreateSurface(width, height);
  // A surface without readable pixels is destroyed here, so callers can rely on GetBits of a
  // surface they receive.
  if (s && !s->GetBits())
    return nullptr;
  return s;
}

void TVantrelCanvas::FillRoundRectUniform(float x, float y, float w, float h, float radius,
                                          const TVantrelWebColor& color)
{
  FillRoundRect(x, y, w, h, TVantrelBorderRadii::Uniform(radius), color);
}

void TVantrelCanvas::DrawTextUnbounded(const std::string& text, TVantrelFontHandle font, const TVantrelWebColor& color,
                                       float x, float y)
{
  DrawText(text, font, color, x, y, 1000000, 1000000);
}
