/*
 * Composes animated WebP files into full-canvas frames and gives still ones as premultiplied BGRA.
 * DecodeAnimatedWebP walks the RIFF chunks: "VP8X" must come first, as it sets the canvas size,
 * and each "ANMF" goes to WebPFrame. That function wraps the frame's data as a small still file,
 * has DecodeWebP decode it, draws it and stores a snapshot. The canvas lives across the whole
 * walk, so each frame builds on what the earlier ones left.
 */
#include "Vantrel/image/Vantrel.WebP.Canvas.h"

#include "Vantrel/canvas/Vantrel.Canvas.h"
#include "Vantrel/image/Vantrel.WebP.Decoder.h"

#include <cstdlib>
#include <cstring>
#include <span>

namespace {

uint32_t WebPLe24(const uint8_t* p)
{
  return p[0] | (p[1] << 8) | (p[2] << 16);
}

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
  // The payload starts with 16 bytes of header, which the caller has checked for. Offsets are
  // stored halved (5 means 10) and sizes less one; 64-bit offsets keep the sums below from
  // overflowing.
  const int64_t x = int64_t(WebPLe24(p)) * 2, y = int64_t(WebPLe24(p + 3)) * 2;
  const int32_t w = int32_t(WebPLe24(p + 6)) + 1, h = int32_t(WebPLe24(p + 9)) + 1;
  const int32_t duration = int32_t(WebPLe24(p + 12));
  // Both flags are read as the format defines them: a clear bit 1 asks for blending, a set bit 0
  // for clearing the area afterwards.
  const bool blend = (p[15] & 2) == 0, dispose = (p[15] & 1) != 0;
  if (x + w > canvasW || y + h > canvasH)
    return false;
  if (canvas.empty() && !AllocCanvas(canvas, canvasW, canvasH))
    return false;
  const size_t chunks = size - 16;
  // 2147483647 less the 30 bytes of header put in front.
  if (chunks > 2147483617u)
    return false;
  // The frame's chunks in a file of their own that announces alpha, so a
  // lossy frame's "ALPH" chunk is always applied.
  TBytes file(30 + chunks);
  std::memcpy(file.data(), "RIFF", 4);
  // The RIFF size does not count the eight bytes of tag and size themselves.
  PutLe32(file.data() + 4, uint32_t(file.size() - 8));
  std::memcpy(file.data() + 8, "WEBPVP8X", 8);
  PutLe32(file.data() + 16, 10);
  // The alpha flag of "VP8X"; the chunks follow at 30 = 12 (RIFF header) + 8 (chunk header) + 10
  // (payload).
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
  // Released as soon as it is copied, so the exits below have nothing to free.
  std::free(pixels);
  if (!fits || frame.size() != size_t(w) * size_t(h) * 4)
    return false;
  BlitFrame(canvas, canvasW, frame, int32_t(x), int32_t(y), w, h, blend);
  // The snapshot is taken before disposal: this frame shows its picture, and the next one starts
  // from the cleared area.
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
  // Restored whether or not the read succeeded.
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
    const int32_t chunk_size =
        int32_t(uint32_t(chunk[4]) | uint32_t(chunk[5]) << 8 | uint32_t(chunk[6]) << 16 | uint32_t(chunk[7]) << 24);
    // A size of 2^31 or more turns negative here and ends the walk, as does a chunk that runs past
    // the data.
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
      // The loop count follows four bytes of background colour, which are not used.
      if (chunk_size >= 6)
        loops = int32_t(payload[4] | (payload[5] << 8));
    } else if (std::memcmp(chunk, "ANMF", 4) == 0) {
      if (!seen_vp8x)
        break;
      if (!animated)
        return false;
      // 16 bytes of frame header and at least one of image data. A failure keeps the frames
      // gathered so far.
      if (chunk_size < 17 || !WebPFrame(payload, size_t(chunk_size), canvas_w, canvas_h, canvas, frames))
        break;
    }
    // Odd payloads are padded to even: a size of 17 advances by 8 + 17 + 1 = 26.
    pos += 8 + size_t(chunk_size) + (chunk_size & 1);
    // If the last padding byte is absent, pos lands one past size, and size - pos in the loop
    // condition would wrap.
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
  // Width and Height may be changed even when this fails; only Pixels is certain to be null then.
  uint8_t* px = DecodeWebP(Data, size_t(Length), Width, Height);
  if (!px)
    return false;
  PremultiplyBgra(std::span<uint8_t>(px, size_t(Width) * size_t(Height) * 4));
  Pixels = px;
  return true;
}

void FreeDecodedPixels(void* Pixels)
{
  // Matches the malloc family that both DecodeWebP and TStill::Allocate take their buffers from.
  std::free(Pixels);
}
