/*
 * Turns a GIF stream into full-canvas BGRA snapshots. DecodeGif checks the signature, reads the
 * screen header and global palette, then dispatches blocks by their first byte, with one
 * TVantrelGifContext carrying the state between them. An extension leaves its settings in Control;
 * the image after it uses them and resets them. ReadImage gathers the sub-blocks, has DecodeLzw
 * turn them into palette indices, paints those over what earlier frames left on Canvas, and
 * appends a snapshot before applying the disposal. A failing image ends the loop, but the frames
 * before it are kept.
 */
#include "Vantrel/image/Vantrel.GifDecode.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

namespace {

using TVantrelGifRowMap = std::vector<int32_t>;

struct TGifControl {
  int32_t Delay = 0;
  int32_t Disposal = 0;
  // Palette index that is not painted; -1 matches no index, since indices run from 0 to 255.
  int32_t Transparent = -1;
  bool Present = false;
};

struct TVantrelGifContext {
  TVantrelByteStream* Stream = nullptr;
  int32_t Width = 0;
  int32_t Height = 0;
  bool HasGlobalPalette = false;
  std::array<uint8_t, 256 * 3> GlobalPalette{};
  // Stays 1 unless a looping extension is read; its number is then stored as it stands, 0
  // included.
  int32_t LoopCount = 1;
  TBytes Canvas;
  TBytes Saved;
  TGifControl Control;
  TVantrelRawAnimFrameArray Frames;
};

// A string in the LZW table, kept as a link to the string one byte shorter (Prefix, -1 for a
// single index) plus its last byte. Length lets the decoder place bytes from the end, and First
// spares it a walk down the chain.
struct TLzwEntry {
  int32_t Prefix;
  uint8_t Suffix;
  uint8_t First;
  int32_t Length;
};

uint16_t Le16(const uint8_t* p)
{
  return uint16_t(p[0] | (p[1] << 8));
}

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
    // The four bytes of settings and the terminator after them are read together, so the main loop
    // resumes at the next block.
    if (!s.ReadExact(data, 5))
      return;
    ctx.Control.Disposal = (data[0] >> 2) & 7;
    // The stream counts hundredths of a second, so a stored 7 becomes 70 milliseconds.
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
      // Only a three-byte sub-block with id 1 carries the loop count; the others are stepped over
      // by their length.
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
  // Bounds the table, which lives on the stack, to 4096 x 12 = 49,152 bytes.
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
    // At most 11 bits are left over when a byte is added, so the 32-bit buffer cannot overflow.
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
    // A code may name a filled entry or the one about to be made, and the latter needs a previous
    // string to build on. This check keeps the lookups below within filled entries.
    if (code > next || (code == next && prev < 0))
      return false;
    // Write the string back to front straight into the output, cut at count.
    int32_t len, first, c;
    // The code names the entry this step will add: the previous string plus its own first byte.
    // With minCodeSize 2, codes 1 and 6 after a clear give 1, then 1 1.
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
    // The walk starts at the string's last byte, so bytes beyond the cut are passed over without
    // being written.
    for (; i >= 0; c = table[size_t(c)].Prefix, --i)
      if (size_t(i) < take)
        dest[i] = table[size_t(c)].Suffix;
    written += take;
    if (written >= count) {
      out.resize(written);
      return true;
    }
    // The first code after a clear adds no entry, and a full table stays as it is until the next
    // clear. With minCodeSize 2, entries 6 and 7 bring next to 8, so the following code is read
    // with 4 bits instead of 3.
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
  // From 6 bytes (two colours) to 768 (256 colours), which just fills the palette array.
  const size_t paletteBytes = size_t(3) << ((packed & 7) + 1);
  uint8_t codeSize;
  // An image without area adds no frame, but its palette and data must be passed over to reach the
  // next block, and it still uses up the pending control.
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
      // Drops the block that was cut short; the whole blocks before it may still hold enough for
      // the image.
      data.resize(at);
      break;
    }
  }
  TBytes indices;
  if (!DecodeLzw(data, codeSize, size_t(w) * size_t(h), indices))
    return false;

  const TGifControl control = ctx.Control;
  // Must be taken before painting, as this disposal puts back what was there before the frame.
  if (control.Disposal == 3)
    SaveCopy(ctx.Canvas, ctx.Saved);

  TVantrelGifRowMap map(static_cast<size_t>(h));
  if (interlaced) {
    // Maps stored rows to picture rows in four passes. For h = 10 the order is 0 8, 4, 2 6, 1 3 5
    // 7 9.
    size_t j = 0;
    for (auto [start, step] : {std::pair{0, 8}, {4, 8}, {2, 4}, {1, 2}})
      for (int32_t row = start; row < h; row += step)
        map[j++] = row;
  } else {
    for (int32_t row = 0; row < h; ++row)
      map[size_t(row)] = row;
  }
  // Clips at the canvas's right edge: left 90 and w 20 on a width of 100 give 10 columns, and an
  // image wholly outside gives 0.
  const int32_t cols = std::min(w, std::max(0, ctx.Width - left));
  for (int32_t j = 0; j < h && cols > 0; ++j) {
    const int64_t fy = int64_t(top) + map[size_t(j)];
    // Skips rather than stops, because an interlaced image can return to higher rows later.
    if (fy >= ctx.Height)
      continue;
    const size_t rowStart = size_t(j) * size_t(w);
    uint8_t* d = ctx.Canvas.data() + (size_t(fy) * size_t(ctx.Width) + size_t(left)) * 4;
    for (int32_t k = 0; k < cols; ++k, d += 4) {
      const size_t at = rowStart + size_t(k);
      // Data that ended early with an end code leaves the remaining pixels at index 0.
      const int32_t i = at < indices.size() ? indices[at] : 0;
      if (i == control.Transparent)
        continue;
      d[0] = palette[size_t(i) * 3 + 2];
      d[1] = palette[size_t(i) * 3 + 1];
      d[2] = palette[size_t(i) * 3];
      d[3] = 255;
    }
  }
  // The snapshot comes before the disposal, which only prepares the canvas for the next image.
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
    // Zero bytes between blocks are tolerated. A byte that starts neither an extension nor an
    // image, the trailer among them, ends the loop just as a failed image does.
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
    // Running out of memory gives up the whole animation, including frames already decoded, which
    // go with the context.
    Animation.Clear();
    return false;
  }
}
