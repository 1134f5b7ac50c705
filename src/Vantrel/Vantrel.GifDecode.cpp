/*
 * Decodes animated GIF and APNG data into full-canvas frames and registers both formats for
 * animated-image loading. Each decoder keeps one canvas across frames: a frame is drawn over it,
 * the result is appended, and then the frame's disposal may clear its area or bring back a copy
 * saved before drawing. ReadImage gets GIF pixels from DecodeLzw, while RunApng collects
 * compressed chunks until CompleteFrame decodes them with DecodePngImage. A broken GIF image ends
 * the loop but leaves earlier frames usable, whereas an APNG frame that does not decode fails the
 * whole animation.
 */
#include "Vantrel/Vantrel.GifDecode.h"

#include "Vantrel/Vantrel.Canvas.h"
#include "Vantrel/Vantrel.Encoding.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

// ===========================================================================
// GIF

namespace {

using TVantrelGifRowMap = std::vector<int32_t>;

// Settings from a graphic control extension, held until the next image uses and resets them.
struct TGifControl {
  // In milliseconds; ReadExtension multiplies the file's hundredths of a second by 10.
  int32_t Delay = 0;
  int32_t Disposal = 0;
  // -1 matches no palette index, so nothing is transparent.
  int32_t Transparent = -1;
  bool Present = false;
};

struct TVantrelGifContext {
  TVantrelByteStream* Stream = nullptr;
  int32_t Width = 0;
  int32_t Height = 0;
  bool HasGlobalPalette = false;
  std::array<uint8_t, 256 * 3> GlobalPalette{};
  // Stays 1 when the file has no looping extension.
  int32_t LoopCount = 1;
  // The running picture, four bytes a pixel, onto which the images are drawn.
  TBytes Canvas;
  // Copy of Canvas from before the current image, for disposal 3.
  TBytes Saved;
  TGifControl Control;
  TVantrelRawAnimFrameArray Frames;
};

// One LZW string, stored as an earlier entry plus one byte. First and Length are kept so that a
// string can be written back to front, or extended, without first walking its chain.
struct TLzwEntry {
  int32_t Prefix;
  uint8_t Suffix;
  uint8_t First;
  int32_t Length;
};

// Low byte first: 0x2C, 0x01 gives 300.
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
    // Four bytes of block plus its terminator, so the stream then stands after the extension.
    uint8_t data[5];
    if (!s.ReadExact(data, 5))
      return;
    // Bits 2 to 4 hold the disposal: a packed byte of 0x0D gives 3, and its low bit makes data[3]
    // the transparent index.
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
    // Only a three-byte sub-block that starts with 1 sets the loop count; others are passed over
    // up to the terminator.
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
  // Left uninitialized; the check of code against next keeps reads to entries already written.
  std::array<TLzwEntry, 4096> table;
  const int32_t clear = 1 << minCodeSize, end = clear + 1;
  for (int32_t i = 0; i < clear; ++i)
    table[size_t(i)] = {-1, uint8_t(i), uint8_t(i), 1};
  // With minCodeSize 2 the literals are 0 to 3, clear is 4, end is 5, the first free entry is 6
  // and codes start 3 bits wide. prev is -1 until a code has been read after a clear.
  int32_t next = clear + 2, width = minCodeSize + 1, prev = -1;
  uint32_t bits = 0;
  int nbits = 0;
  size_t pos = 0;
  // The output grows with what the codes spell, so a huge image with little
  // data costs little memory.
  size_t written = 0;
  out.assign(std::min<size_t>(count, data.size() * 4 + 64), 0);
  for (;;) {
    // Codes are packed low bits first. At most 11 bits are left when a byte is added, so bits
    // holds no more than 19.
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
      // Moving next back is enough to forget the added strings; the literals stay in place.
      width = minCodeSize + 1;
      next = clear + 2;
      prev = -1;
      continue;
    }
    // An early end code is accepted if something was written; ReadImage takes the absent indices
    // as 0.
    if (code == end) {
      out.resize(written);
      return written > 0;
    }
    // A code may equal next, the entry about to be added, but only with a previous string to build
    // it from. Anything higher is corrupt.
    if (code > next || (code == next && prev < 0))
      return false;
    // Write the string back to front straight into the output, cut at count.
    int32_t len, first, c;
    // The string not yet in the table is the previous one followed by its own first byte: after
    // "ab" it is "aba".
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
    // Prefix links lead from the last byte to the first, so bytes beyond take are walked through
    // but not stored.
    for (; i >= 0; c = table[size_t(c)].Prefix, --i)
      if (size_t(i) < take)
        dest[i] = table[size_t(c)].Suffix;
    written += take;
    if (written >= count) {
      out.resize(written);
      return true;
    }
    // The new entry is the previous string plus this one's first byte. A table of 4096 entries
    // stops growing until a clear.
    if (prev >= 0 && next < 4096) {
      const TLzwEntry& p = table[size_t(prev)];
      table[size_t(next)] = {prev, uint8_t(first), p.First, p.Length + 1};
      ++next;
      // The width grows as soon as next no longer fits: with 3-bit codes, storing entry 7 makes
      // next 8, and the following code is read with 4 bits.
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
  // Three bytes per colour: a size field of 0 gives 6 bytes for 2 colours, and 7 gives 768, which
  // fills the palette array.
  const size_t paletteBytes = size_t(3) << ((packed & 7) + 1);
  uint8_t codeSize;
  // An empty image adds no frame, but its data must be passed over to reach the next block, and it
  // uses up the pending control.
  if (w == 0 || h == 0) {
    if (hasLocal)
      s.Skip(paletteBytes);
    if (!s.ReadByte(codeSize))
      return false;
    SkipSubBlocks(s);
    ctx.Control = {};
    return true;
  }
  // The product of two 16-bit sizes can exceed a signed 32-bit integer, hence the 64-bit
  // multiplication.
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
    // A sub-block cut short is dropped, and decoding is tried with the complete ones before it.
    if (!s.ReadExact(data.data() + at, len)) {
      data.resize(at);
      break;
    }
  }
  TBytes indices;
  if (!DecodeLzw(data, codeSize, size_t(w) * size_t(h), indices))
    return false;

  const TGifControl control = ctx.Control;
  // Must come before drawing, since disposal 3 brings back what was there.
  if (control.Disposal == 3)
    SaveCopy(ctx.Canvas, ctx.Saved);

  TVantrelGifRowMap map(static_cast<size_t>(h));
  // Interlaced rows come in four passes. For h = 5 the map is 0, 4, 2, 1, 3, so the second decoded
  // row is drawn at row 4.
  if (interlaced) {
    size_t j = 0;
    for (auto [start, step] : {std::pair{0, 8}, {4, 8}, {2, 4}, {1, 2}})
      for (int32_t row = start; row < h; row += step)
        map[j++] = row;
  } else {
    for (int32_t row = 0; row < h; ++row)
      map[size_t(row)] = row;
  }
  // Clips on the right: left 5 on a canvas 8 wide leaves 3 columns of an image 10 wide. An image
  // that starts beyond the canvas gets 0 columns.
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
      // Transparent pixels keep what earlier images left on the canvas.
      if (i == control.Transparent)
        continue;
      // The palette is in R, G, B order, the canvas in B, G, R, A.
      d[0] = palette[size_t(i) * 3 + 2];
      d[1] = palette[size_t(i) * 3 + 1];
      d[2] = palette[size_t(i) * 3];
      d[3] = 255;
    }
  }
  // The frame is captured before disposal, which only prepares the canvas for the next image.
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
  // The position is put back, so testing does not consume the signature; DecodeGif skips it
  // afterwards.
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
    // Zero bytes between blocks are tolerated. A byte that starts neither an extension nor an
    // image, a failed image or the end of the data stops the loop, and the frames so far are kept.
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

// The casts come before the shifts, since a promoted byte shifted by 24 could overflow a signed
// int.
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
  // Compared with the unscaled sample, before the conversion to 8 bits.
  uint16_t GreyKey = 0;
  bool HasColorKey = false;
  uint16_t ColorKey[3] = {0, 0, 0};
  int32_t PlayCount = 0;
  // True when a frame control precedes the image data, which makes the default image the first
  // frame.
  bool DefaultIsFrame = false;
  // Set when a frame cannot be appended; ends the chunk loop without failing the decode.
  bool Stop = false;
  TBytes Canvas;
  TBytes Saved;
};

// Samples in a pixel. 0 marks an unknown colour type, which DepthAllowed turns away when the
// header is read.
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

// Picks the neighbour nearest to a + b - c, with ties going to a, then b. For 10, 20 and 12 the
// estimate is 18, the distances are 8, 2 and 6, and b wins.
uint8_t Paeth(int a, int b, int c)
{
  int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  if (pa <= pb && pa <= pc)
    return uint8_t(a);
  return uint8_t(pb <= pc ? b : c);
}

// Decodes one image of W x H from its zlib data into straight-alpha BGRA.
bool DecodePngImage(const TVantrelApngContext& ctx, const TBytes& zdata, int32_t W, int32_t H, TBytes& bgra)
{
  const int samples = SamplesOf(ctx.ColorType);
  const int depth = ctx.BitDepth;
  // Filters look back a whole pixel, or one byte when pixels are smaller: 1-bit grey gives 1,
  // 16-bit RGBA gives 8.
  const size_t bpp = std::max<size_t>(1, size_t(depth * samples + 7) / 8);
  // Rows are padded to whole bytes, so 10 one-bit pixels take (10 + 7) / 8 = 2. The extra byte per
  // row in total is the filter type.
  const uint64_t rowBytes64 = (uint64_t(W) * uint64_t(samples) * uint64_t(depth) + 7) / 8;
  const uint64_t total = (rowBytes64 + 1) * uint64_t(H);
  if (total > uint64_t(std::numeric_limits<int32_t>::max()))
    return false;
  if (ctx.ColorType == 3 && !ctx.HasPalette)
    return false;
  const size_t rowBytes = size_t(rowBytes64);
  TBytes raw;
  // total is at least 2 here, so ZlibInflate works in its exact-size mode and too short a stream
  // fails.
  if (!ZlibInflate(zdata, raw, int32_t(total)))
    return false;

  // Unfilter in place; each row keeps its filter byte in front.
  for (size_t y = 0; y < size_t(H); ++y) {
    uint8_t* row = raw.data() + y * (rowBytes + 1);
    const uint8_t filter = row[0];
    uint8_t* cur = row + 1;
    // The row above must already be unfiltered, so rows are handled top to bottom. The first row
    // has none, and its missing neighbours count as 0.
    const uint8_t* up = y > 0 ? cur - (rowBytes + 1) : nullptr;
    switch (filter) {
    case 0: break;
    case 1:
      // The first pixel has no left neighbour and stays as it is. Sums wrap modulo 256.
      for (size_t i = bpp; i < rowBytes; ++i)
        cur[i] = uint8_t(cur[i] + cur[i - bpp]);
      break;
    case 2:
      if (up)
        for (size_t i = 0; i < rowBytes; ++i)
          cur[i] = uint8_t(cur[i] + up[i]);
      break;
    case 3:
      for (size_t i = 0; i < rowBytes; ++i) {
        int a = i >= bpp ? cur[i - bpp] : 0, b = up ? up[i] : 0;
        cur[i] = uint8_t(cur[i] + ((a + b) >> 1));
      }
      break;
    case 4:
      for (size_t i = 0; i < rowBytes; ++i) {
        int a = i >= bpp ? cur[i - bpp] : 0, b = up ? up[i] : 0, c = (up && i >= bpp) ? up[i - bpp] : 0;
        cur[i] = uint8_t(cur[i] + Paeth(a, b, c));
      }
      break;
    default: return false;
    }
  }

  bgra.assign(size_t(W) * size_t(H) * 4, 0);
  uint8_t* out = bgra.data();
  const int maxSample = (1 << std::min(depth, 8)) - 1;
  for (size_t y = 0; y < size_t(H); ++y) {
    const uint8_t* p = raw.data() + y * (rowBytes + 1) + 1;
    for (size_t x = 0; x < size_t(W); ++x, out += 4) {
      if (ctx.ColorType == 0 || ctx.ColorType == 3) {
        uint32_t v;
        if (depth == 16) {
          v = Be16(p + x * 2);
        } else if (depth == 8) {
          v = p[x];
        } else {
          const size_t bit = x * size_t(depth);
          // Samples are packed from the high bits down. At depth 2, x 5 begins at bit 10, so byte
          // 1 is shifted right by 8 - 2 - 2 = 4.
          v = (p[bit / 8] >> (8 - depth - int(bit % 8))) & uint32_t(maxSample);
        }
        if (ctx.ColorType == 3) {
          // An index beyond the palette leaves the pixel at the zeros set by assign.
          if (int32_t(v) < ctx.PaletteCount) {
            const uint8_t* e = ctx.Palette.data() + v * 4;
            out[0] = e[2], out[1] = e[1], out[2] = e[0], out[3] = e[3];
          }
          continue;
        }
        // Scales to the full range: at depth 2, v 2 becomes 2 * 255 / 3 = 170. At 16 bits only the
        // high byte is kept.
        const uint8_t grey = depth == 16 ? uint8_t(v >> 8) : uint8_t(v * 255 / uint32_t(maxSample));
        out[0] = out[1] = out[2] = grey;
        out[3] = ctx.HasGreyKey && v == ctx.GreyKey ? 0 : 255;
      } else if (depth == 8) {
        const uint8_t* s = p + x * size_t(samples);
        switch (ctx.ColorType) {
        case 2:
          out[0] = s[2], out[1] = s[1], out[2] = s[0];
          out[3] = ctx.HasColorKey && s[0] == ctx.ColorKey[0] && s[1] == ctx.ColorKey[1] && s[2] == ctx.ColorKey[2]
                       ? 0
                       : 255;
          break;
        case 4: out[0] = out[1] = out[2] = s[0], out[3] = s[1]; break;
        default: out[0] = s[2], out[1] = s[1], out[2] = s[0], out[3] = s[3]; break;
        }
      } else {
        // Samples are two bytes, high byte first, so the even offsets hold the bytes to keep; the
        // colour key still compares both.
        const uint8_t* s = p + x * size_t(samples) * 2;
        switch (ctx.ColorType) {
        case 2:
          out[0] = s[4], out[1] = s[2], out[2] = s[0];
          out[3] = ctx.HasColorKey && Be16(s) == ctx.ColorKey[0] && Be16(s + 2) == ctx.ColorKey[1] &&
                           Be16(s + 4) == ctx.ColorKey[2]
                       ? 0
                       : 255;
          break;
        case 4: out[0] = out[1] = out[2] = s[0], out[3] = s[2]; break;
        default: out[0] = s[4], out[1] = s[2], out[2] = s[0], out[3] = s[6]; break;
        }
      }
    }
  }
  return true;
}

// Completes the pending frame: decodes, composites and appends it.
bool CompleteFrame(TVantrelApngContext& ctx, const TApngFrameControl& fc, const TBytes& data, bool first,
                   TVantrelRawAnimFrameArray& frames)
{
  // Comparing X with the space left avoids the overflow that X + Width could cause. The size is
  // tested first, so the subtraction cannot go negative.
  if (fc.X < 0 || fc.Y < 0 || fc.Width > ctx.Width || ctx.Width - fc.Width < fc.X || fc.Height > ctx.Height ||
      ctx.Height - fc.Height < fc.Y || data.empty())
    return false;
  TBytes pixels;
  if (!DecodePngImage(ctx, data, fc.Width, fc.Height, pixels))
    return false;
  // Every frame reaches the canvas at the size its control record gives.
  if (pixels.size() != size_t(fc.Width) * size_t(fc.Height) * 4)
    return false;
  // Nothing was drawn before the first frame, so bringing back the previous picture is replaced by
  // clearing the frame's area.
  const uint8_t dispose = (first && fc.Dispose == 2) ? 1 : fc.Dispose;
  if (dispose == 2)
    SaveCopy(ctx.Canvas, ctx.Saved);
  BlitFrame(ctx.Canvas, ctx.Width, pixels, fc.X, fc.Y, fc.Width, fc.Height, fc.Blend == 1);
  if (!AppendFrame(ctx.Canvas, fc.Delay, frames)) {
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
  // pending means that fc describes a frame whose data is still being gathered in collected.
  bool pending = false, first = true, sawData = false, firstChunk = true;
  TApngFrameControl fc;
  TBytes collected, chunk;
  for (;;) {
    uint8_t head[8];
    if (!s.ReadExact(head, 8))
      break;
    const uint32_t length = Be32(head);
    // Checked before the resize, so a false length cannot cause a huge allocation. Leaving the
    // loop this way keeps the frames completed so far.
    if (length > s.Remaining())
      break;
    chunk.resize(length);
    if (!s.ReadExact(chunk.data(), length))
      break;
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
        // The palette must come first: with PaletteCount 0 nothing is set. Entries beyond the
        // chunk keep the alpha of 255 given by PLTE.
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
      // A frame's data may span several chunks, so the next frame control is what closes it.
      if (pending) {
        if (!CompleteFrame(ctx, fc, collected, first, frames))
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
      // Milliseconds from num / den seconds, a zero den meaning 100: 1/30 gives 33 and 1/0 gives
      // 10. The largest num, 65535, times 1000 still fits in 32 bits.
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
      // Without a frame control ahead of it, the default image is not part of the animation and
      // its data is passed over.
      if (pending && ctx.DefaultIsFrame)
        collected.insert(collected.end(), chunk.begin(), chunk.end());
    } else if (is("fdAT")) {
      // The first four bytes are a sequence number; the rest continues the frame's compressed
      // data.
      if (pending && length > 4)
        collected.insert(collected.end(), chunk.begin() + 4, chunk.end());
    } else if (is("IEND")) {
      // The last frame has no following fcTL to complete it.
      if (pending && !CompleteFrame(ctx, fc, collected, first, frames))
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
  // The animation chunk has to come before the image data, so IDAT ends the search. The limit of
  // 32 chunks bounds the work.
  for (int i = 0; i < 32; ++i) {
    uint8_t head[8];
    if (!s.ReadExact(head, 8))
      return false;
    if (!std::memcmp(head + 4, "acTL", 4))
      return true;
    if (!std::memcmp(head + 4, "IDAT", 4) || !std::memcmp(head + 4, "IEND", 4))
      return false;
    // The length covers only the chunk's data, so 4 is added for the CRC behind it.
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
    // A plain PNG can pass the chunk loop without error, but it has no acTL and is refused here.
    if (!RunApng(*Stream, ctx, frames, sawAnimation, announced) || !sawAnimation || frames.empty())
      return false;
    // Frames beyond the announced count are cut; fewer are accepted.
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

// Taking the test as a template argument gives a plain function for each format, which can be
// registered below.
template <bool (*Test)(TVantrelByteStream*)>
bool Accepts(TByteSpan data)
{
  TVantrelByteStream s(data);
  return Test(&s);
}

// The stream and the raw frames last only for this call. A failed decode gives null.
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

// Has to run before these formats can be found among the registered decoders; it pairs each
// format's test with its loader.
void InitGifDecode()
{
  RegisterAnimationDecoder(akGif, {Accepts<IsGifStream>, Load<DecodeGif>});
  RegisterAnimationDecoder(akApng, {Accepts<IsApngStream>, Load<DecodeApng>});
}
