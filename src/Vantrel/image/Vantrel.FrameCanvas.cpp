/*
 * Keeps an animation's running picture in one byte buffer and turns it into stored frames. A
 * decoder allocates the canvas, draws a frame into it, appends a snapshot, then clears the frame's
 * rectangle or puts back a copy saved before drawing. The append has to come before that disposal,
 * and the last one moves the canvas away, leaving nothing to draw on. Clipping is done in 64 bits,
 * so offsets near the int32 limits cannot wrap.
 */
#include "Vantrel/image/Vantrel.FrameCanvas.h"

#include "Vantrel/base/Vantrel.Memory.h"

#include <algorithm>
#include <cstring>
#include <new>

bool AllocCanvas(TBytes& Canvas, int32_t Width, int32_t Height)
{
  if (Width < 1 || Height < 1)
    return false;
  // 8192 x 8192 is exactly the limit and passes; 8193 x 8192 is refused.
  int64_t pixels = int64_t(Width) * int64_t(Height);
  if (pixels > VantrelMaxCanvasPixels)
    return false;
  // Room first, the hint, then the zeros: a large canvas is faulted in with
  // large pages.
  TBytes fresh;
  fresh.reserve(static_cast<size_t>(pixels) * 4);
  AdviseLargeBuffer(fresh.data(), fresh.capacity());
  fresh.resize(static_cast<size_t>(pixels) * 4);
  // Swapped in only when complete: a bad_alloc above reaches the caller with Canvas unchanged.
  Canvas.swap(fresh);
  return true;
}

void SaveCopy(const TBytes& Source, TBytes& Copy)
{
  Copy = Source;
}

void ClearRect(TBytes& Canvas, int32_t CanvasWidth, int32_t CanvasHeight, int32_t X, int32_t Y, int32_t W, int32_t H)
{
  if (CanvasWidth <= 0 || W <= 0 || H <= 0)
    return;
  int64_t rowBytes = int64_t(CanvasWidth) * 4;
  int64_t usable = std::min<int64_t>(CanvasHeight, int64_t(Canvas.size()) / rowBytes);
  int64_t x0 = std::max<int64_t>(X, 0), y0 = std::max<int64_t>(Y, 0);
  int64_t x1 = std::min<int64_t>(int64_t(X) + W, CanvasWidth);
  int64_t y1 = std::min<int64_t>(int64_t(Y) + H, usable);
  // An empty width must stop here, since a negative one would become a huge size_t in memset; an
  // empty height just skips the loop.
  if (x0 >= x1)
    return;
  for (int64_t y = y0; y < y1; ++y)
    std::memset(Canvas.data() + y * rowBytes + x0 * 4, 0, static_cast<size_t>((x1 - x0) * 4));
}

void RestoreCopy(TBytes& Canvas, const TBytes& Copy)
{
  if (!Copy.empty() && Copy.size() == Canvas.size())
    std::memcpy(Canvas.data(), Copy.data(), Copy.size());
}

namespace {

// The frame limits of AppendFrame, and an empty frame at the end; false
// when refused (after a memory failure the array is cut to (n + 1) / 2).
bool AddFrameSlot(size_t frameBytes, TVantrelRawAnimFrameArray& frames)
{
  size_t n = frames.size();
  if (n >= VantrelMaxAnimFrames)
    return false;
  // Counts the new frame and takes all frames as equally large: at 67108864 bytes each, 16 fit and
  // the 17th is refused. The first frame is exempt.
  if (n > 0 && uint64_t(n + 1) * uint64_t(frameBytes) > VantrelMaxAnimBytes)
    return false;
  try {
    frames.emplace_back();
  } catch (const std::bad_alloc&) {
    frames.resize(std::min(frames.size(), (n + 1) / 2));
    return false;
  }
  return true;
}

} // namespace

bool AppendFrame(const TBytes& Pixels, int32_t Delay, TVantrelRawAnimFrameArray& Frames)
{
  const size_t n = Frames.size();
  if (!AddFrameSlot(Pixels.size(), Frames))
    return false;
  try {
    Frames.back().Pixels.resize(Pixels.size());
  } catch (const std::bad_alloc&) {
    // The new slot is already in the array, but (n + 1) / 2 never exceeds n, so the cut also drops
    // it: with n = 9, 5 of 10 entries stay.
    Frames.resize(std::min(Frames.size(), (n + 1) / 2));
    return false;
  }
  if (!Pixels.empty())
    std::memcpy(Frames.back().Pixels.data(), Pixels.data(), Pixels.size());
  Frames.back().Delay = Delay;
  return true;
}

bool AppendLastFrame(TBytes& Canvas, int32_t Delay, TVantrelRawAnimFrameArray& Frames)
{
  // Checked before the move, so a refusal leaves the canvas with the caller.
  if (!AddFrameSlot(Canvas.size(), Frames))
    return false;
  Frames.back().Pixels = std::move(Canvas);
  Canvas.clear();
  Frames.back().Delay = Delay;
  return true;
}

void BlitFrame(TBytes& Canvas, int32_t CanvasWidth, const TBytes& Source, int32_t X, int32_t Y, int32_t SourceWidth,
               int32_t SourceHeight, bool Blend)
{
  if (CanvasWidth <= 0 || SourceWidth <= 0 || SourceHeight <= 0)
    return;
  int64_t canvasHeight = int64_t(Canvas.size()) / (int64_t(CanvasWidth) * 4);
  int64_t sourceHeight = std::min<int64_t>(SourceHeight, int64_t(Source.size()) / (int64_t(SourceWidth) * 4));
  int64_t sx0 = 0, sy0 = 0;
  if (X < 0) {
    if (int64_t(X) <= -int64_t(SourceWidth))
      return;
    // With X = -3 drawing starts at source column 3, which lands on canvas column 0.
    sx0 = -int64_t(X);
  }
  if (Y < 0) {
    if (int64_t(Y) <= -sourceHeight)
      return;
    sy0 = -int64_t(Y);
  }
  if (X >= CanvasWidth || Y >= canvasHeight)
    return;
  int64_t sx1 = std::min<int64_t>(SourceWidth, int64_t(CanvasWidth) - X);
  int64_t sy1 = std::min<int64_t>(sourceHeight, canvasHeight - Y);
  for (int64_t sy = sy0; sy < sy1; ++sy) {
    const uint8_t* s = Source.data() + (sy * SourceWidth + sx0) * 4;
    uint8_t* d = Canvas.data() + ((Y + sy) * int64_t(CanvasWidth) + X + sx0) * 4;
    if (!Blend) {
      std::memcpy(d, s, static_cast<size_t>((sx1 - sx0) * 4));
      continue;
    }
    for (int64_t sx = sx0; sx < sx1; ++sx, s += 4, d += 4) {
      uint32_t sa = s[3];
      if (sa == 255) {
        d[0] = s[0];
        d[1] = s[1];
        d[2] = s[2];
        d[3] = 255;
      } else if (sa != 0) {
        // The colours are divided by the unrounded output alpha (times 255):
        // dividing by the rounded alpha is off by several levels when the
        // result is faint.
        uint32_t da = d[3], inv = 255 - sa;
        uint32_t under = da * inv;          // canvas share of the output alpha, x 255
        // Source alpha 128 over opaque: under = 32385, weight = 65025, so 255 over 0 gives 128 and
        // the alpha stays 255. Over a transparent pixel under is 0 and the source colour comes
        // through unchanged.
        uint32_t weight = sa * 255 + under; // output alpha x 255, never 0 here
        for (int c = 0; c < 3; ++c)
          d[c] = static_cast<uint8_t>(std::min<uint32_t>(255, (d[c] * under + s[c] * sa * 255 + weight / 2) / weight));
        d[3] = static_cast<uint8_t>(sa + (under + 127) / 255);
      }
    }
  }
}
