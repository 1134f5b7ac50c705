#include "Vantrel/image/Vantrel.GifDecode.h"

#include "Vantrel/base/Vantrel.ImageSimd.h"
#include "Vantrel/canvas/Vantrel.Canvas.h"
#include "Vantrel/image/Vantrel.Encoding.h"
#include "Vantrel/image/Vantrel.PngPixels.h"
#include "Vantrel/image/Vantrel.WebP.Decoder.h"

#include <csetjmp>
#include <cstdio>
#include <png.h>
#include <jpeglib.h>
#include <tiffio.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <span>

// ===========================================================================
// GIF

namespace {

using TVantrelGifRowMap = std::vector<int32_t>;

struct TGifControl {
  int32_t Delay = 0;
  int32_t Disposal = 0;
  int32_t Transparent = -1;
  bool Present = false;
};

struct TVantrelGifContext {
  TVantrelByteStream* Stream = nullptr;
  int32_t Width = 0;
  int32_t Height = 0;
  bool HasGlobalPalette = false;
  std::array<uint8_t, 256 * 3> GlobalPalette{};
  int32_t LoopCount = 1;
  TBytes Canvas;
  TBytes Saved;
  TGifControl Control;
  TVantrelRawAnimFrameArray Frames;
};

struct TLzwEntry {
  int32_t Prefix;
  uint8_t Suffix;
  uint8_t First;
  int32_t Length;
};

uint16_t Le16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }

// Skips data sub-blocks up to and including the zero-length terminator.
void SkipSubBlocks(TVantrelByteStream& s)
{
  uint8_t len;
  while (s.ReadByte(len) && len != 0)
    if (!s.Skip(len))
      return;
}

// Reads an extension's block size; a size other than the expected one skips
// that many bytes and the sub-blocks after them, and gives false.
bool ReadBlockSize(TVantrelByteStream& s, uint8_t expected)
{
  uint8_t size;
  if (!s.ReadByte(size))
    return false;
  if (size == expected)
    return true;
  if (s.Skip(size))
    SkipSubBlocks(s);
  return false;
}

void ReadExtension(TVantrelGifContext& ctx)
{
  TVantrelByteStream& s = *ctx.Stream;
  uint8_t label;
  if (!s.ReadByte(label))
    return;
  if (label == 0xF9) {
    if (!ReadBlockSize(s, 4))
      return;
    uint8_t data[5];
    if (!s.ReadExact(data, 5))
      return;
    ctx.Control.Disposal = (data[0] >> 2) & 7;
    ctx.Control.Delay = int32_t(Le16(data + 1)) * 10;
    ctx.Control.Transparent = (data[0] & 1) ? data[3] : -1;
    ctx.Control.Present = true;
  } else if (label == 0xFF) {
    if (!ReadBlockSize(s, 11))
      return;
    char id[11];
    if (!s.ReadExact(id, 11))
      return;
    if (std::memcmp(id, "NETSCAPE2.0", 11) != 0) {
      SkipSubBlocks(s);
      return;
    }
    uint8_t len;
    while (s.ReadByte(len) && len != 0) {
      uint8_t sub[3];
      if (len == 3) {
        if (!s.ReadExact(sub, 3))
          return;
        if (sub[0] == 1)
          ctx.LoopCount = Le16(sub + 1);
      } else if (!s.Skip(len)) {
        return;
      }
    }
  } else {
    SkipSubBlocks(s);
  }
}

// Decodes the LZW data into at most count indices (Out grows as codes come
// and holds only the indices written). False when the data is malformed or ends
// before the end code and before count indices.
bool DecodeLzw(const TBytes& data, int minCodeSize, size_t count, TBytes& out)
{
  if (minCodeSize < 2 || minCodeSize > 8)
    return false;
  static_assert(sizeof(TLzwEntry) <= 12);
  std::array<TLzwEntry, 4096> table;
  const int32_t clear = 1 << minCodeSize, end = clear + 1;
  for (int32_t i = 0; i < clear; ++i)
    table[size_t(i)] = {-1, uint8_t(i), uint8_t(i), 1};
  int32_t next = clear + 2, width = minCodeSize + 1, prev = -1;
  uint32_t bits = 0;
  int nbits = 0;
  size_t pos = 0;
  // The output grows with what the codes spell, so a huge image with little
  // data costs little memory.
  size_t written = 0;
  out.assign(std::min<size_t>(count, data.size() * 4 + 64), 0);
  for (;;) {
    while (nbits < width) {
      if (pos >= data.size())
        return false; // data ended before the end code and before every index
      bits |= uint32_t(data[pos++]) << nbits;
      nbits += 8;
    }
    int32_t code = int32_t(bits & ((1u << width) - 1));
    bits >>= width;
    nbits -= width;
    if (code == clear) {
      width = minCodeSize + 1;
      next = clear + 2;
      prev = -1;
      continue;
    }
    if (code == end) {
      out.resize(written);
      return written > 0;
    }
    if (code > next || (code == next && prev < 0))
      return false;
    // Write the string back to front straight into the output, cut at count.
    int32_t len, first, c;
    if (code == next) {
      const TLzwEntry& p = table[size_t(prev)];
      len = p.Length + 1;
      first = p.First;
      c = prev;
    } else {
      len = table[size_t(code)].Length;
      first = table[size_t(code)].First;
      c = code;
    }
    const size_t take = std::min<size_t>(size_t(len), count - written);
    if (written + take > out.size())
      out.resize(std::min(count, std::max(out.size() * 2, written + take)));
    uint8_t* dest = out.data() + written;
    int32_t i = len - 1;
    if (code == next) {
      if (size_t(i) < take)
        dest[i] = uint8_t(first);
      --i;
    }
    for (; i >= 0; c = table[size_t(c)].Prefix, --i)
      if (size_t(i) < take)
        dest[i] = table[size_t(c)].Suffix;
    written += take;
    if (written >= count) {
      out.resize(written);
      return true;
    }
    if (prev >= 0 && next < 4096) {
      const TLzwEntry& p = table[size_t(prev)];
      table[size_t(next)] = {prev, uint8_t(first), p.First, p.Length + 1};
      ++next;
      if (next == (1 << width) && width < 12)
        ++width;
    }
    prev = code;
  }
}

// One image descriptor; false when the image fails (which ends the file).
bool ReadImage(TVantrelGifContext& ctx)
{
  TVantrelByteStream& s = *ctx.Stream;
  uint8_t desc[9];
  if (!s.ReadExact(desc, 9))
    return false;
  const int32_t left = Le16(desc), top = Le16(desc + 2), w = Le16(desc + 4), h = Le16(desc + 6);
  const uint8_t packed = desc[8];
  const bool hasLocal = packed & 0x80, interlaced = packed & 0x40;
  const size_t paletteBytes = size_t(3) << ((packed & 7) + 1);
  uint8_t codeSize;
  if (w == 0 || h == 0) {
    if (hasLocal)
      s.Skip(paletteBytes);
    if (!s.ReadByte(codeSize))
      return false;
    SkipSubBlocks(s);
    ctx.Control = {};
    return true;
  }
  if (int64_t(w) * h > VantrelMaxCanvasPixels)
    return false;
  std::array<uint8_t, 256 * 3> palette{};
  if (hasLocal) {
    if (!s.ReadExact(palette.data(), paletteBytes))
      return false;
  } else if (ctx.HasGlobalPalette) {
    palette = ctx.GlobalPalette;
  } else {
    return false;
  }
  if (!s.ReadByte(codeSize))
    return false;
  TBytes data;
  uint8_t len;
  while (s.ReadByte(len) && len != 0) {
    size_t at = data.size();
    data.resize(at + len);
    if (!s.ReadExact(data.data() + at, len)) {
      data.resize(at);
      break;
    }
  }
  TBytes indices;
  if (!DecodeLzw(data, codeSize, size_t(w) * size_t(h), indices))
    return false;

  const TGifControl control = ctx.Control;
  if (control.Disposal == 3)
    SaveCopy(ctx.Canvas, ctx.Saved);

  TVantrelGifRowMap map(static_cast<size_t>(h));
  if (interlaced) {
    size_t j = 0;
    for (auto [start, step] : {std::pair{0, 8}, {4, 8}, {2, 4}, {1, 2}})
      for (int32_t row = start; row < h; row += step)
        map[j++] = row;
  } else {
    for (int32_t row = 0; row < h; ++row)
      map[size_t(row)] = row;
  }
  const int32_t cols = std::min(w, std::max(0, ctx.Width - left));
  for (int32_t j = 0; j < h && cols > 0; ++j) {
    const int64_t fy = int64_t(top) + map[size_t(j)];
    if (fy >= ctx.Height)
      continue;
    const size_t rowStart = size_t(j) * size_t(w);
    uint8_t* d = ctx.Canvas.data() + (size_t(fy) * size_t(ctx.Width) + size_t(left)) * 4;
    for (int32_t k = 0; k < cols; ++k, d += 4) {
      const size_t at = rowStart + size_t(k);
      const int32_t i = at < indices.size() ? indices[at] : 0;
      if (i == control.Transparent)
        continue;
      d[0] = palette[size_t(i) * 3 + 2];
      d[1] = palette[size_t(i) * 3 + 1];
      d[2] = palette[size_t(i) * 3];
      d[3] = 255;
    }
  }
  if (!AppendFrame(ctx.Canvas, control.Delay, ctx.Frames))
    return false;
  if (control.Disposal == 2)
    ClearRect(ctx.Canvas, ctx.Width, ctx.Height, left, top, w, h);
  else if (control.Disposal == 3)
    RestoreCopy(ctx.Canvas, ctx.Saved);
  ctx.Control = {};
  return true;
}

} // namespace

bool IsGifStream(TVantrelByteStream* Stream)
{
  if (!Stream)
    return false;
  const size_t at = Stream->Position;
  char sig[6];
  bool ok = Stream->ReadExact(sig, 6) && (!std::memcmp(sig, "GIF87a", 6) || !std::memcmp(sig, "GIF89a", 6));
  Stream->Position = at;
  return ok;
}

bool DecodeGif(TVantrelByteStream* Stream, TVantrelRawAnimation& Animation)
{
  Animation.Clear();
  if (!Stream)
    return false;
  if (!IsGifStream(Stream))
    return false;
  try {
    TVantrelGifContext ctx;
    ctx.Stream = Stream;
    TVantrelByteStream& s = *Stream;
    s.Skip(6);
    uint8_t screen[7];
    if (!s.ReadExact(screen, 7))
      return false;
    ctx.Width = Le16(screen);
    ctx.Height = Le16(screen + 2);
    if (screen[4] & 0x80) {
      if (!s.ReadExact(ctx.GlobalPalette.data(), size_t(3) << ((screen[4] & 7) + 1)))
        return false;
      ctx.HasGlobalPalette = true;
    }
    if (!AllocCanvas(ctx.Canvas, ctx.Width, ctx.Height))
      return false;
    uint8_t intro;
    while (s.ReadByte(intro)) {
      if (intro == 0x00)
        continue;
      if (intro == 0x21)
        ReadExtension(ctx);
      else if (intro != 0x2C || !ReadImage(ctx))
        break;
    }
    if (ctx.Frames.empty())
      return false;
    Animation.Width = ctx.Width;
    Animation.Height = ctx.Height;
    Animation.LoopCount = ctx.LoopCount;
    Animation.Frames = std::move(ctx.Frames);
    return true;
  } catch (const std::bad_alloc&) {
    Animation.Clear();
    return false;
  }
}

// ===========================================================================
// APNG

namespace {

const uint8_t PngSignature[8] = {137, 80, 78, 71, 13, 10, 26, 10};

uint32_t Be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }
uint16_t Be16(const uint8_t* p) { return uint16_t(p[0] << 8 | p[1]); }

struct TApngFrameControl {
  int32_t Width = 0, Height = 0, X = 0, Y = 0;
  int32_t Delay = 0;
  uint8_t Dispose = 0, Blend = 0;
};

struct TVantrelApngContext {
  int32_t Width = 0, Height = 0;
  uint8_t BitDepth = 0, ColorType = 0, Interlace = 0;
  bool HasPalette = false;
  std::array<uint8_t, 256 * 4> Palette{}; // R, G, B, A
  int32_t PaletteCount = 0;
  bool HasGreyKey = false;
  uint16_t GreyKey = 0;
  bool HasColorKey = false;
  uint16_t ColorKey[3] = {0, 0, 0};
  int32_t PlayCount = 0;
  bool DefaultIsFrame = false;
  bool Stop = false;
  TBytes Canvas;
  TBytes Saved;
};

int SamplesOf(uint8_t colorType)
{
  switch (colorType) {
  case 0: return 1;
  case 2: return 3;
  case 3: return 1;
  case 4: return 2;
  case 6: return 4;
  default: return 0;
  }
}

bool DepthAllowed(uint8_t colorType, uint8_t depth)
{
  switch (colorType) {
  case 0: return depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16;
  case 3: return depth == 1 || depth == 2 || depth == 4 || depth == 8;
  case 2:
  case 4:
  case 6: return depth == 8 || depth == 16;
  default: return false;
  }
}

// Decodes one frame of its control record's size from its zlib data (the
// pieces of its data chunks, read where they are in the file) and
// puts it on the canvas at its offset, row by row while each row is in the
// cache: replacing the pixels, or composited over them (Blend). False when
// the data fails; the canvas may then hold part of the frame.
bool DrawPngFrame(TVantrelApngContext& ctx, std::span<const TByteSpan> zdata, const TApngFrameControl& fc, bool blend)
{
  const int32_t W = fc.Width, H = fc.Height;
  const int samples = SamplesOf(ctx.ColorType);
  const int depth = ctx.BitDepth;
  const size_t bpp = std::max<size_t>(1, size_t(depth * samples + 7) / 8);
  const uint64_t rowBytes64 = (uint64_t(W) * uint64_t(samples) * uint64_t(depth) + 7) / 8;
  const uint64_t total = (rowBytes64 + 1) * uint64_t(H);
  if (total > uint64_t(std::numeric_limits<int32_t>::max()))
    return false;
  if (ctx.ColorType == 3 && !ctx.HasPalette)
    return false;
  const size_t rowBytes = size_t(rowBytes64), stride = rowBytes + 1;
  const TPngDsp& dsp = PngDsp(GetImageSimdLevel());
  TPngRowFormat format;
  format.ColorType = ctx.ColorType;
  format.BitDepth = ctx.BitDepth;
  format.Palette = ctx.Palette.data();
  format.PaletteCount = ctx.PaletteCount;
  format.HasGreyKey = ctx.HasGreyKey;
  format.GreyKey = ctx.GreyKey;
  format.HasColorKey = ctx.HasColorKey;
  std::copy(ctx.ColorKey, ctx.ColorKey + 3, format.ColorKey);
  // Rows come out of the inflater some 256 KiB at a time, each with its
  // filter byte in front; the row above the first is zeros.
  const size_t perChunk = std::max<size_t>(1, 262144 / stride);
  TBytes chunk(stride * std::min<size_t>(perChunk, size_t(H)));
  TBytes above(rowBytes, 0);
  TBytes blended;
  if (blend)
    blended.resize(size_t(W) * 4);
  TZlibReader inflater(zdata);
  const size_t canvasStride = size_t(ctx.Width) * 4;
  uint8_t* target = ctx.Canvas.data() + size_t(fc.Y) * canvasStride + size_t(fc.X) * 4;
  for (int32_t y = 0; y < H;) {
    const size_t rows = std::min<size_t>(perChunk, size_t(H - y));
    if (!inflater.Read(chunk.data(), rows * stride))
      return false;
    const uint8_t* up = above.data();
    for (size_t r = 0; r < rows; ++r, ++y, target += canvasStride) {
      uint8_t* row = chunk.data() + r * stride;
      const uint8_t filter = row[0];
      if (filter > 4)
        return false;
      if (filter != 0)
        dsp.Unfilter[filter](row + 1, up, rowBytes, int(bpp));
      if (!blend) {
        dsp.ConvertRow(format, row + 1, W, target);
      } else {
        dsp.ConvertRow(format, row + 1, W, blended.data());
        BlitFrame(ctx.Canvas, ctx.Width, blended, fc.X, fc.Y + y, W, 1, true);
      }
      up = row + 1;
    }
    std::memcpy(above.data(), up, rowBytes);
  }
  return true;
}

// Completes the pending frame: decodes, composites and appends it. The last
// frame of the file hands the canvas itself over.
bool CompleteFrame(TVantrelApngContext& ctx, const TApngFrameControl& fc, std::span<const TByteSpan> data, bool first,
                   bool last,
                   TVantrelRawAnimFrameArray& frames)
{
  if (fc.X < 0 || fc.Y < 0 || fc.Width > ctx.Width || ctx.Width - fc.Width < fc.X || fc.Height > ctx.Height ||
      ctx.Height - fc.Height < fc.Y || data.empty())
    return false;
  const uint8_t dispose = (first && fc.Dispose == 2) ? 1 : fc.Dispose;
  // The canvas as it is before the frame (the frame's decoding draws it);
  // the last frame takes the canvas with it, so nothing is restored after it.
  if (dispose == 2 && !last)
    SaveCopy(ctx.Canvas, ctx.Saved);
  if (!DrawPngFrame(ctx, data, fc, fc.Blend == 1))
    return false;
  if (!(last ? AppendLastFrame(ctx.Canvas, fc.Delay, frames) : AppendFrame(ctx.Canvas, fc.Delay, frames))) {
    ctx.Stop = true;
    return true;
  }
  if (dispose == 1)
    ClearRect(ctx.Canvas, ctx.Width, ctx.Height, fc.X, fc.Y, fc.Width, fc.Height);
  else if (dispose == 2)
    RestoreCopy(ctx.Canvas, ctx.Saved);
  return true;
}

// The chunk loop. False when the decode fails; frames and the animation
// flag tell what was gathered otherwise.
bool RunApng(TVantrelByteStream& s, TVantrelApngContext& ctx, TVantrelRawAnimFrameArray& frames, bool& sawAnimation,
             uint32_t& announced)
{
  bool pending = false, first = true, sawData = false, firstChunk = true;
  TApngFrameControl fc;
  // The frame's compressed data as pieces of the file: not copied.
  std::vector<TByteSpan> collected;
  for (;;) {
    uint8_t head[8];
    if (!s.ReadExact(head, 8))
      break;
    const uint32_t length = Be32(head);
    if (length > s.Remaining())
      break;
    const TByteSpan chunk = s.Data.subspan(s.Position, length);
    s.Skip(length);
    const uint8_t* d = chunk.data();
    auto is = [&](const char* type) { return std::memcmp(head + 4, type, 4) == 0; };
    // The image header comes first and only once: everything after it is
    // sized and interpreted by it.
    if (is("IHDR") != firstChunk)
      return false;
    firstChunk = false;
    if (is("IHDR")) {
      if (length < 13)
        return false;
      ctx.Width = int32_t(Be32(d));
      ctx.Height = int32_t(Be32(d + 4));
      ctx.BitDepth = d[8];
      ctx.ColorType = d[9];
      ctx.Interlace = d[12];
      if (ctx.Width <= 0 || ctx.Height <= 0 || ctx.Interlace != 0 || !DepthAllowed(ctx.ColorType, ctx.BitDepth))
        return false;
      if (!AllocCanvas(ctx.Canvas, ctx.Width, ctx.Height))
        return false;
    } else if (is("PLTE")) {
      ctx.PaletteCount = int32_t(std::min<uint32_t>(length / 3, 256));
      for (int32_t i = 0; i < ctx.PaletteCount; ++i) {
        std::memcpy(ctx.Palette.data() + i * 4, d + i * 3, 3);
        ctx.Palette[size_t(i) * 4 + 3] = 255;
      }
      ctx.HasPalette = true;
    } else if (is("tRNS")) {
      if (ctx.ColorType == 0 && length >= 2) {
        ctx.HasGreyKey = true;
        ctx.GreyKey = Be16(d);
      } else if (ctx.ColorType == 2 && length >= 6) {
        ctx.HasColorKey = true;
        for (int i = 0; i < 3; ++i)
          ctx.ColorKey[i] = Be16(d + i * 2);
      } else if (ctx.ColorType == 3) {
        const uint32_t n = std::min<uint32_t>(uint32_t(ctx.PaletteCount), length);
        for (uint32_t i = 0; i < n; ++i)
          ctx.Palette[i * 4 + 3] = d[i];
      }
    } else if (is("acTL")) {
      if (length < 8)
        return false;
      announced = Be32(d);
      ctx.PlayCount = int32_t(Be32(d + 4));
      sawAnimation = true;
    } else if (is("fcTL")) {
      if (pending) {
        if (!CompleteFrame(ctx, fc, collected, first, false, frames))
          return false;
        if (ctx.Stop)
          break;
        first = false;
        pending = false;
        collected.clear();
      }
      if (length < 26)
        return false;
      fc.Width = int32_t(Be32(d + 4));
      fc.Height = int32_t(Be32(d + 8));
      fc.X = int32_t(Be32(d + 12));
      fc.Y = int32_t(Be32(d + 16));
      const uint32_t num = Be16(d + 20), den = Be16(d + 22);
      fc.Delay = int32_t(num * 1000 / (den == 0 ? 100 : den));
      fc.Dispose = d[24];
      fc.Blend = d[25];
      if (fc.Width <= 0 || fc.Height <= 0)
        return false;
      pending = true;
      if (!sawData)
        ctx.DefaultIsFrame = true;
    } else if (is("IDAT")) {
      sawData = true;
      if (pending && ctx.DefaultIsFrame && length > 0)
        collected.push_back(chunk);
    } else if (is("fdAT")) {
      if (pending && length > 4)
        collected.push_back(chunk.subspan(4));
    } else if (is("IEND")) {
      if (pending && !CompleteFrame(ctx, fc, collected, first, true, frames))
        return false;
      break;
    }
    s.Skip(4); // CRC, not checked
  }
  return true;
}

} // namespace

bool IsApngStream(TVantrelByteStream* Stream)
{
  if (!Stream)
    return false;
  TVantrelByteStream s = *Stream; // reads a copy: the position stays
  uint8_t sig[8];
  if (!s.ReadExact(sig, 8) || std::memcmp(sig, PngSignature, 8) != 0)
    return false;
  for (int i = 0; i < 32; ++i) {
    uint8_t head[8];
    if (!s.ReadExact(head, 8))
      return false;
    if (!std::memcmp(head + 4, "acTL", 4))
      return true;
    if (!std::memcmp(head + 4, "IDAT", 4) || !std::memcmp(head + 4, "IEND", 4))
      return false;
    if (!s.Skip(size_t(Be32(head)) + 4))
      return false;
  }
  return false;
}

bool DecodeApng(TVantrelByteStream* Stream, TVantrelRawAnimation& Animation)
{
  Animation.Clear();
  if (!Stream)
    return false;
  const size_t at = Stream->Position;
  uint8_t sig[8];
  if (!Stream->ReadExact(sig, 8) || std::memcmp(sig, PngSignature, 8) != 0) {
    Stream->Position = at;
    return false;
  }
  try {
    TVantrelApngContext ctx;
    TVantrelRawAnimFrameArray frames;
    bool sawAnimation = false;
    uint32_t announced = 0;
    if (!RunApng(*Stream, ctx, frames, sawAnimation, announced) || !sawAnimation || frames.empty())
      return false;
    if (announced > 0 && announced < frames.size())
      frames.resize(announced);
    Animation.Width = ctx.Width;
    Animation.Height = ctx.Height;
    Animation.LoopCount = ctx.PlayCount;
    Animation.Frames = std::move(frames);
    return true;
  } catch (const std::bad_alloc&) {
    Animation.Clear();
    return false;
  }
}

// ===========================================================================
// The canvas's animated-image loading

namespace {

template <bool (*Test)(TVantrelByteStream*)>
bool Accepts(TByteSpan data)
{
  TVantrelByteStream s(data);
  return Test(&s);
}

template <bool (*Decode)(TVantrelByteStream*, TVantrelRawAnimation&)>
TVantrelAnimatedImage* Load(TVantrelCanvas& canvas, TByteSpan data)
{
  TVantrelByteStream s(data);
  TVantrelRawAnimation raw;
  if (!Decode(&s, raw))
    return nullptr;
  return BuildAnimatedImage(canvas, raw);
}

} // namespace

void InitGifDecode()
{
  RegisterAnimationDecoder(akGif, {Accepts<IsGifStream>, Load<DecodeGif>});
  RegisterAnimationDecoder(akApng, {Accepts<IsApngStream>, Load<DecodeApng>});
}

// ===========================================================================
// Animated WebP

namespace {

uint32_t WebPLe24(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16); }

void PutLe32(uint8_t* p, uint32_t v)
{
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
  p[2] = uint8_t(v >> 16);
  p[3] = uint8_t(v >> 24);
}

// One "ANMF" frame drawn on the canvas and kept; false ends the walk.
bool WebPFrame(const uint8_t* p, size_t size, int32_t canvasW, int32_t canvasH, TBytes& canvas,
               TVantrelRawAnimFrameArray& frames)
{
  const int64_t x = int64_t(WebPLe24(p)) * 2, y = int64_t(WebPLe24(p + 3)) * 2;
  const int32_t w = int32_t(WebPLe24(p + 6)) + 1, h = int32_t(WebPLe24(p + 9)) + 1;
  const int32_t duration = int32_t(WebPLe24(p + 12));
  const bool blend = (p[15] & 2) == 0, dispose = (p[15] & 1) != 0;
  if (x + w > canvasW || y + h > canvasH)
    return false;
  if (canvas.empty() && !AllocCanvas(canvas, canvasW, canvasH))
    return false;
  const size_t chunks = size - 16;
  if (chunks > 2147483617u)
    return false;
  // The frame's chunks in a file of their own that announces alpha, so a
  // lossy frame's "ALPH" chunk is always applied.
  TBytes file(30 + chunks);
  std::memcpy(file.data(), "RIFF", 4);
  PutLe32(file.data() + 4, uint32_t(file.size() - 8));
  std::memcpy(file.data() + 8, "WEBPVP8X", 8);
  PutLe32(file.data() + 16, 10);
  file[20] = 0x10;
  std::memcpy(file.data() + 24, p + 6, 6); // width - 1, height - 1
  std::memcpy(file.data() + 30, p + 16, chunks);
  int32_t fw = 0, fh = 0;
  uint8_t* pixels = DecodeWebP(file.data(), file.size(), fw, fh);
  if (!pixels)
    return false;
  const bool fits = fw == w && fh == h;
  TBytes frame;
  if (fits)
    frame.assign(pixels, pixels + size_t(w) * size_t(h) * 4);
  std::free(pixels);
  if (!fits || frame.size() != size_t(w) * size_t(h) * 4)
    return false;
  BlitFrame(canvas, canvasW, frame, int32_t(x), int32_t(y), w, h, blend);
  if (!AppendFrame(canvas, duration, frames))
    return false;
  if (dispose)
    ClearRect(canvas, canvasW, canvasH, int32_t(x), int32_t(y), w, h);
  return true;
}

} // namespace

bool IsAnimatedWebPStream(TVantrelByteStream* Stream)
{
  if (!Stream)
    return false;
  const size_t start = Stream->Position;
  uint8_t head[24];
  const bool read = Stream->ReadExact(head, sizeof head);
  Stream->Position = start;
  return read && std::memcmp(head, "RIFF", 4) == 0 && std::memcmp(head + 8, "WEBP", 4) == 0 &&
         std::memcmp(head + 12, "VP8X", 4) == 0 && (head[20] & 2) != 0;
}

bool DecodeAnimatedWebP(TVantrelByteStream* Stream, TVantrelRawAnimation& Animation)
{
  Animation.Clear();
  if (!Stream)
    return false;
  const size_t size = Stream->Remaining();
  if (size < 21 || size > 2147483647u)
    return false;
  const uint8_t* data = Stream->Data.data() + Stream->Position; // read in place; the position stays
  if (std::memcmp(data, "RIFF", 4) != 0 || std::memcmp(data + 8, "WEBP", 4) != 0)
    return false;
  bool seen_vp8x = false, animated = false;
  int32_t canvas_w = 0, canvas_h = 0, loops = 0;
  TBytes canvas;
  TVantrelRawAnimFrameArray frames;
  for (size_t pos = 12; size - pos >= 8;) {
    const uint8_t* chunk = data + pos;
    const int32_t chunk_size = int32_t(uint32_t(chunk[4]) | uint32_t(chunk[5]) << 8 | uint32_t(chunk[6]) << 16 |
                                       uint32_t(chunk[7]) << 24);
    if (chunk_size < 0 || size_t(chunk_size) > size - pos - 8)
      break;
    const uint8_t* payload = chunk + 8;
    if (std::memcmp(chunk, "VP8X", 4) == 0) {
      if (chunk_size >= 10 && !seen_vp8x) {
        seen_vp8x = true;
        animated = (payload[0] & 2) != 0;
        canvas_w = int32_t(WebPLe24(payload + 4)) + 1;
        canvas_h = int32_t(WebPLe24(payload + 7)) + 1;
      }
    } else if (std::memcmp(chunk, "ANIM", 4) == 0) {
      if (chunk_size >= 6)
        loops = int32_t(payload[4] | (payload[5] << 8));
    } else if (std::memcmp(chunk, "ANMF", 4) == 0) {
      if (!seen_vp8x)
        break;
      if (!animated)
        return false;
      if (chunk_size < 17 || !WebPFrame(payload, size_t(chunk_size), canvas_w, canvas_h, canvas, frames))
        break;
    }
    pos += 8 + size_t(chunk_size) + (chunk_size & 1);
    if (pos > size)
      break;
  }
  if (!animated || frames.empty())
    return false;
  Animation.Width = canvas_w;
  Animation.Height = canvas_h;
  Animation.LoopCount = loops;
  Animation.Frames = std::move(frames);
  return true;
}

bool DecodeWebPPremultiplied(const uint8_t* Data, int32_t Length, int32_t& Width, int32_t& Height, uint8_t*& Pixels)
{
  Pixels = nullptr;
  if (!Data || Length <= 0)
    return false;
  uint8_t* px = DecodeWebP(Data, size_t(Length), Width, Height);
  if (!px)
    return false;
  PremultiplyBgra(std::span<uint8_t>(px, size_t(Width) * size_t(Height) * 4));
  Pixels = px;
  return true;
}

void FreeDecodedPixels(void* Pixels) { std::free(Pixels); }

// ===========================================================================
// The still-image fallback: PNG (libpng), JPEG (libjpeg), TIFF (libtiff),
// GIF (the decoder above, first frame), PNM and BMP (read here). Each reader
// reads the header first and refuses more than VantrelMaxCanvasPixels before
// it decodes; the libraries get limits of their own as well.

namespace {

// A straight-alpha BGRA picture with 8 bits a channel, the high bytes of the
// readers' 16-bit channels.
struct TStill {
  int32_t Width = 0, Height = 0;
  uint8_t* Pixels = nullptr; // malloc'd, w x h x 4

  TStill() = default;
  TStill(const TStill&) = delete;
  TStill& operator=(const TStill&) = delete;
  ~TStill() { std::free(Pixels); }
  bool Allocate(int64_t w, int64_t h)
  {
    if (w < 1 || h < 1 || w * h > VantrelMaxCanvasPixels)
      return false;
    Pixels = static_cast<uint8_t*>(std::calloc(size_t(w * h), 4));
    Width = int32_t(w);
    Height = int32_t(h);
    return Pixels != nullptr;
  }
};

struct TPngSource {
  TByteSpan Data;
  size_t Pos = 0;
};

void PngRead(png_structp png, png_bytep out, size_t count)
{
  auto* src = static_cast<TPngSource*>(png_get_io_ptr(png));
  if (src->Data.size() - src->Pos < count)
    png_error(png, "truncated");
  std::memcpy(out, src->Data.data() + src->Pos, count);
  src->Pos += count;
}

void PngError(png_structp png, png_const_charp) { png_longjmp(png, 1); }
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
    const int64_t w = png_get_image_width(png, info), h = png_get_image_height(png, info);
    if (w * h <= VantrelMaxCanvasPixels && out.Allocate(w, h)) {
      png_set_expand(png);
      png_set_strip_16(png);
      png_set_gray_to_rgb(png);
      png_set_filler(png, 0xff, PNG_FILLER_AFTER);
      png_set_bgr(png);
      png_set_interlace_handling(png);
      png_read_update_info(png, info);
      if (png_get_rowbytes(png, info) == size_t(w) * 4) {
        rows.resize(size_t(h));
        for (int64_t y = 0; y < h; ++y)
          rows[size_t(y)] = out.Pixels + size_t(y) * size_t(w) * 4;
        png_read_image(png, rows.data());
        ok = true;
      }
    }
  }
  png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
  return ok;
}

struct TJpegError {
  jpeg_error_mgr Manager;
  jmp_buf Jump;
};

void JpegError(j_common_ptr cinfo) { longjmp(reinterpret_cast<TJpegError*>(cinfo->err)->Jump, 1); }
void JpegMessage(j_common_ptr) {}

bool ReadJpeg(TByteSpan data, TStill& out)
{
  jpeg_decompress_struct cinfo;
  TJpegError err;
  cinfo.err = jpeg_std_error(&err.Manager);
  err.Manager.error_exit = JpegError;
  err.Manager.output_message = JpegMessage;
  bool ok = false;
  if (setjmp(err.Jump) == 0) {
    jpeg_create_decompress(&cinfo);
    cinfo.mem->max_memory_to_use = 512L << 20;
    jpeg_mem_src(&cinfo, data.data(), static_cast<unsigned long>(data.size()));
    jpeg_read_header(&cinfo, TRUE);
    const int64_t w = cinfo.image_width, h = cinfo.image_height;
    if (w * h <= VantrelMaxCanvasPixels && cinfo.jpeg_color_space != JCS_CMYK && cinfo.jpeg_color_space != JCS_YCCK &&
        out.Allocate(w, h)) {
      cinfo.out_color_space = JCS_EXT_BGRA;
      jpeg_start_decompress(&cinfo);
      while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row = out.Pixels + size_t(cinfo.output_scanline) * size_t(w) * 4;
        jpeg_read_scanlines(&cinfo, &row, 1);
      }
      jpeg_finish_decompress(&cinfo);
      ok = true;
    }
  }
  jpeg_destroy_decompress(&cinfo);
  return ok;
}

struct TTiffSource {
  TByteSpan Data;
  toff_t Pos = 0;
};

tmsize_t TiffRead(thandle_t h, void* buf, tmsize_t size)
{
  auto* s = static_cast<TTiffSource*>(h);
  if (size < 0 || s->Pos > s->Data.size())
    return 0;
  const size_t n = std::min<size_t>(size_t(size), s->Data.size() - size_t(s->Pos));
  std::memcpy(buf, s->Data.data() + s->Pos, n);
  s->Pos += n;
  return tmsize_t(n);
}
tmsize_t TiffWrite(thandle_t, void*, tmsize_t) { return 0; }
toff_t TiffSeek(thandle_t h, toff_t off, int whence)
{
  auto* s = static_cast<TTiffSource*>(h);
  const toff_t base = whence == SEEK_CUR ? s->Pos : whence == SEEK_END ? toff_t(s->Data.size()) : 0;
  s->Pos = base + off;
  return s->Pos;
}
int TiffClose(thandle_t) { return 0; }
toff_t TiffSize(thandle_t h) { return static_cast<TTiffSource*>(h)->Data.size(); }
int TiffMap(thandle_t, void**, toff_t*) { return 0; }
void TiffUnmap(thandle_t, void*, toff_t) {}
int TiffQuiet(TIFF*, void*, const char*, const char*, va_list) { return 1; }

// libtiff hands out associated (premultiplied) alpha; Premultiplied says so.
bool ReadTiff(TByteSpan data, TStill& out, bool& premultiplied)
{
  TTiffSource src{data, 0};
  TIFFOpenOptions* opts = TIFFOpenOptionsAlloc();
  if (!opts)
    return false;
  TIFFOpenOptionsSetMaxSingleMemAlloc(opts, 512 << 20);
  TIFFOpenOptionsSetErrorHandlerExtR(opts, TiffQuiet, nullptr);
  TIFFOpenOptionsSetWarningHandlerExtR(opts, TiffQuiet, nullptr);
  TIFF* tif = TIFFClientOpenExt("memory", "rm", &src, TiffRead, TiffWrite, TiffSeek, TiffClose, TiffSize, TiffMap,
                                TiffUnmap, opts);
  TIFFOpenOptionsFree(opts);
  if (!tif)
    return false;
  uint32_t w = 0, h = 0;
  bool ok = false;
  if (TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w) && TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h) &&
      int64_t(w) * h <= VantrelMaxCanvasPixels && out.Allocate(w, h)) {
    auto* abgr = reinterpret_cast<uint32_t*>(out.Pixels);
    if (TIFFReadRGBAImageOriented(tif, w, h, abgr, ORIENTATION_TOPLEFT, 0)) {
      for (size_t i = 0; i < size_t(w) * h; ++i) {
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
  TIFFClose(tif);
  return ok;
}

bool ReadGifFirstFrame(TByteSpan data, TStill& out)
{
  TVantrelByteStream s(data);
  TVantrelRawAnimation anim;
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
  if (uint64_t(data.size() - pos) < uint64_t(w) * uint64_t(h) * uint64_t(depth) * uint64_t(bytes) ||
      !out.Allocate(w, h))
    return false;
  const uint8_t* s = data.data() + pos;
  auto sample = [&]() -> uint8_t {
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
  if (data.size() < 54)
    return false;
  const uint8_t* d = data.data();
  auto le32 = [&](size_t o) { return uint32_t(d[o]) | uint32_t(d[o + 1]) << 8 | uint32_t(d[o + 2]) << 16 | uint32_t(d[o + 3]) << 24; };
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
    if (header >= 56)
      masks[3] = le32(54 + 12);
  }
  const uint64_t row_bytes = ((uint64_t(w) * bpp + 31) / 32) * 4;
  if (offset > data.size() || uint64_t(data.size() - offset) < row_bytes * uint64_t(h))
    return false;
  const uint8_t* palette = d + 14 + header;
  const uint32_t colors = bpp == 8 ? (le32(46) ? std::min<uint32_t>(le32(46), 256) : 256) : 0;
  if (bpp == 8 && uint64_t(palette - d) + uint64_t(colors) * 4 > offset)
    return false;
  if (!out.Allocate(w, h))
    return false;
  auto field = [](uint32_t v, uint32_t mask) -> uint8_t {
    if (!mask)
      return 0;
    const int shift = __builtin_ctz(mask);
    const uint32_t max = mask >> shift;
    return uint8_t(((v & mask) >> shift) * 255u / max);
  };
  for (int64_t y = 0; y < h; ++y) {
    const uint8_t* row = d + offset + size_t(signed_h < 0 ? y : h - 1 - y) * row_bytes;
    uint8_t* p = out.Pixels + size_t(y) * size_t(w) * 4;
    for (int64_t x = 0; x < w; ++x, p += 4) {
      if (bpp == 8) {
        const uint8_t index = row[x];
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
        p[3] = masks[3] ? field(v, masks[3]) : 255;
      }
    }
  }
  return true;
}

} // namespace

bool DecodeImageStream(TVantrelByteStream* Stream, uint8_t*& Pixels, int32_t& Width, int32_t& Height, int32_t& Stride)
{
  Pixels = nullptr;
  Width = Height = Stride = 0;
  if (!Stream || Stream->Size() == 0)
    return false;
  const TByteSpan data = Stream->Data; // from the first byte, whatever the position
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
  else if (n >= 3 && d[0] == 0xFF && d[1] == 0xD8 && d[2] == 0xFF)
    ok = ReadJpeg(data, still);
  else if (n >= 4 && (std::memcmp(d, "II*\0", 4) == 0 || std::memcmp(d, "MM\0*", 4) == 0))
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
  const size_t count = size_t(still.Width) * size_t(still.Height);
  for (size_t i = 0; i < count && !premultiplied; ++i) {
    uint8_t* p = still.Pixels + i * 4;
    const uint32_t a = p[3];
    if (a == 0)
      p[0] = p[1] = p[2] = 0;
    else if (a != 255)
      for (int c = 0; c < 3; ++c)
        p[c] = uint8_t(p[c] * a / 255);
  }
  Pixels = still.Pixels;
  still.Pixels = nullptr;
  Width = still.Width;
  Height = still.Height;
  Stride = Width * 4;
  return true;
}

// The canvas's seams for WebP and the fallback.
namespace {

bool StillWebP(TByteSpan data, TBytes& pixels, int32_t& width, int32_t& height, int32_t& stride)
{
  uint8_t* px = nullptr;
  if (data.size() > 2147483647u || !DecodeWebPPremultiplied(data.data(), int32_t(data.size()), width, height, px))
    return false;
  pixels.assign(px, px + size_t(width) * size_t(height) * 4);
  FreeDecodedPixels(px);
  stride = width * 4;
  return true;
}

bool StillFallback(TByteSpan data, TBytes& pixels, int32_t& width, int32_t& height, int32_t& stride)
{
  TVantrelByteStream s(data);
  uint8_t* px = nullptr;
  if (!DecodeImageStream(&s, px, width, height, stride))
    return false;
  pixels.assign(px, px + size_t(stride) * size_t(height));
  FreeDecodedPixels(px);
  return true;
}

} // namespace

void InitWebPDecode()
{
  RegisterAnimationDecoder(akWebP, {Accepts<IsAnimatedWebPStream>, Load<DecodeAnimatedWebP>});
  RegisterStillImageDecoder(sdkWebP, StillWebP);
  RegisterStillImageDecoder(sdkFallback, StillFallback);
}
