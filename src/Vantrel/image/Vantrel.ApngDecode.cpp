#include "Vantrel/image/Vantrel.ApngDecode.h"

#include "Vantrel/base/Vantrel.ImageSimd.h"
#include "Vantrel/image/Vantrel.Encoding.h"
#include "Vantrel/image/Vantrel.PngPixels.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <new>
#include <span>
#include <vector>

namespace {

const uint8_t PngSignature[8] = {137, 80, 78, 71, 13, 10, 26, 10};

uint32_t Be32(const uint8_t* p)
{
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}
uint16_t Be16(const uint8_t* p)
{
  return uint16_t(p[0] << 8 | p[1]);
}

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
  case 0:
    return 1;
  case 2:
    return 3;
  case 3:
    return 1;
  case 4:
    return 2;
  case 6:
    return 4;
  default:
    return 0;
  }
}

bool DepthAllowed(uint8_t colorType, uint8_t depth)
{
  switch (colorType) {
  case 0:
    return depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16;
  case 3:
    return depth == 1 || depth == 2 || depth == 4 || depth == 8;
  case 2:
  case 4:
  case 6:
    return depth == 8 || depth == 16;
  default:
    return false;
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
                   bool last, TVantrelRawAnimFrameArray& frames)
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
