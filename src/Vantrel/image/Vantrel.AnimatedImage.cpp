#include "Vantrel/image/Vantrel.AnimatedImage.h"

#include "Vantrel/base/Vantrel.Memory.h"
#include "Vantrel/canvas/Vantrel.Canvas.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>

// ---------------------------------------------------------------------------
// TVantrelByteStream

size_t TVantrelByteStream::Read(void* dest, size_t count)
{
  size_t n = std::min(count, Remaining());
  if (n > 0) {
    std::memcpy(dest, Data.data() + Position, n);
    Position += n;
  }
  return n;
}

bool TVantrelByteStream::ReadExact(void* dest, size_t count)
{
  if (Remaining() < count)
    return false;
  Read(dest, count);
  return true;
}

bool TVantrelByteStream::ReadByte(uint8_t& value)
{
  if (Remaining() < 1)
    return false;
  value = Data[Position++];
  return true;
}

bool TVantrelByteStream::Skip(size_t count)
{
  if (Remaining() < count) {
    Position = std::max(Position, Data.size());
    return false;
  }
  Position += count;
  return true;
}

// ---------------------------------------------------------------------------
// Frame canvas

bool AllocCanvas(TBytes& Canvas, int32_t Width, int32_t Height)
{
  if (Width < 1 || Height < 1)
    return false;
  int64_t pixels = int64_t(Width) * int64_t(Height);
  if (pixels > VantrelMaxCanvasPixels)
    return false;
  // Room first, the hint, then the zeros: a large canvas is faulted in with
  // large pages.
  TBytes fresh;
  fresh.reserve(static_cast<size_t>(pixels) * 4);
  AdviseLargeBuffer(fresh.data(), fresh.capacity());
  fresh.resize(static_cast<size_t>(pixels) * 4);
  Canvas.swap(fresh);
  return true;
}

void SaveCopy(const TBytes& Source, TBytes& Copy) { Copy = Source; }

void ClearRect(TBytes& Canvas, int32_t CanvasWidth, int32_t CanvasHeight, int32_t X, int32_t Y, int32_t W, int32_t H)
{
  if (CanvasWidth <= 0 || W <= 0 || H <= 0)
    return;
  int64_t rowBytes = int64_t(CanvasWidth) * 4;
  int64_t usable = std::min<int64_t>(CanvasHeight, int64_t(Canvas.size()) / rowBytes);
  int64_t x0 = std::max<int64_t>(X, 0), y0 = std::max<int64_t>(Y, 0);
  int64_t x1 = std::min<int64_t>(int64_t(X) + W, CanvasWidth);
  int64_t y1 = std::min<int64_t>(int64_t(Y) + H, usable);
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
        uint32_t under = da * inv;       // canvas share of the output alpha, x 255
        uint32_t weight = sa * 255 + under; // output alpha x 255, never 0 here
        for (int c = 0; c < 3; ++c)
          d[c] = static_cast<uint8_t>(std::min<uint32_t>(255, (d[c] * under + s[c] * sa * 255 + weight / 2) / weight));
        d[3] = static_cast<uint8_t>(sa + (under + 127) / 255);
      }
    }
  }
}

// ---------------------------------------------------------------------------
// TVantrelAnimatedImage

void TVantrelAnimatedImage::AddFrame(TVantrelImageHandle Image, int32_t Delay)
{
  Frames.push_back(TVantrelAnimFrame{Image, std::max(Delay, VantrelMinFrameDelay)});
}

TVantrelAnimatedImage* BuildAnimatedImage(TVantrelCanvas& Canvas, TVantrelRawAnimation& Raw)
{
  if (Raw.Frames.empty())
    return nullptr;
  auto anim = std::make_unique<TVantrelAnimatedImage>();
  anim->Width = Raw.Width;
  anim->Height = Raw.Height;
  anim->LoopCount = Raw.LoopCount;
  for (TVantrelRawAnimFrame& frame : Raw.Frames) {
    // The canvas checks the buffer against the size before it premultiplies.
    TVantrelImageHandle image = Canvas.CreateFrameImage(Raw.Width, Raw.Height, frame.Pixels);
    TBytes().swap(frame.Pixels);
    if (!image) {
      for (const TVantrelAnimFrame& made : anim->Frames)
        Canvas.FreeImage(made.Image);
      anim->Clear();
      return nullptr;
    }
    anim->AddFrame(image, frame.Delay);
  }
  return anim.release();
}

// ---------------------------------------------------------------------------
// Cursors

void TVantrelAnimationCursorBase::Pause(uint64_t Now)
{
  if (PausedAt == 0)
    PausedAt = Now;
}

void TVantrelAnimationCursorBase::Resume(uint64_t Now)
{
  if (PausedAt == 0)
    return;
  if (PausedAt < Now)
    Shift(Now - PausedAt);
  PausedAt = 0;
}

TVantrelAnimationCursor::TVantrelAnimationCursor(const TVantrelAnimatedImage* image, void* target, uint64_t now)
    : TVantrelAnimationCursorBase(target), Image(image)
{
  if (Image && Image->FrameCount() > 0)
    DueTime = now + uint64_t(std::max(Image->GetFrame(0).Delay, 0));
}

void TVantrelAnimationCursor::Shift(uint64_t Delta) { DueTime += Delta; }

bool TVantrelAnimationCursor::Advance(uint64_t Now)
{
  if (Finished || !Image || Image->FrameCount() <= 1 || DueTime > Now)
    return false;
  if (FrameIndex >= Image->FrameCount() - 1) {
    ++LoopsDone;
    if (Image->LoopCount > 0 && LoopsDone >= Image->LoopCount) {
      Finished = true;
      return false;
    }
    FrameIndex = 0;
  } else {
    ++FrameIndex;
  }
  uint64_t delay = uint64_t(std::max(Image->GetFrame(FrameIndex).Delay, 0));
  DueTime += delay;
  if (DueTime <= Now)
    DueTime = Now + delay;
  return true;
}

int64_t TVantrelAnimationCursor::NextDueTime() const
{
  if (Finished || !Image || Image->FrameCount() <= 1)
    return -1;
  return static_cast<int64_t>(DueTime);
}

TVantrelImageHandle TVantrelAnimationCursor::CurrentImage() const
{
  if (!Image || FrameIndex < 0 || FrameIndex >= Image->FrameCount())
    return nullptr;
  return Image->GetFrame(FrameIndex).Image;
}

TVantrelTimedAnimationCursor::TVantrelTimedAnimationCursor(void* target, uint64_t startTime,
                                                           std::unique_ptr<TVantrelAnimTimeline> timeline)
    : TVantrelAnimationCursorBase(target), Timeline(std::move(timeline)), StartTime(startTime)
{
  UpdateNextChange(0);
}

void TVantrelTimedAnimationCursor::UpdateNextChange(double ElapsedMs)
{
  NextChange = Timeline ? Timeline->NextChangeTime(ElapsedMs / 1000.0) * 1000.0
                        : std::numeric_limits<double>::infinity();
  Finished = std::isinf(NextChange);
}

void TVantrelTimedAnimationCursor::Shift(uint64_t Delta) { StartTime += Delta; }

bool TVantrelTimedAnimationCursor::Advance(uint64_t Now)
{
  if (Finished || PausedAt != 0)
    return false;
  Elapsed = StartTime < Now ? static_cast<double>(Now - StartTime) : 0.0;
  if (Elapsed < NextChange)
    return false;
  UpdateNextChange(Elapsed);
  return true;
}

int64_t TVantrelTimedAnimationCursor::NextDueTime() const
{
  if (Finished || PausedAt != 0)
    return -1;
  // A change time that is not a number is due at once rather than converted.
  if (!(NextChange > Elapsed))
    return 0;
  double ahead = std::ceil(NextChange);
  double room = static_cast<double>(std::numeric_limits<int64_t>::max() - int64_t(StartTime & INT64_MAX));
  if (ahead >= room)
    return std::numeric_limits<int64_t>::max();
  return static_cast<int64_t>(StartTime) + static_cast<int64_t>(ahead);
}

// ---------------------------------------------------------------------------
// Clock and timer

uint64_t GetAnimationTime()
{
  auto since = std::chrono::steady_clock::now().time_since_epoch();
  uint64_t ms = static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
  return ms + 1; // 0 is reserved for "not paused" and "due at once"
}

uint32_t AnimationTimerDelay(uint64_t Now, uint64_t Due)
{
  if (Due <= Now || Due - Now <= VantrelMinTimerInterval)
    return VantrelMinTimerInterval;
  if (Due - Now >= VantrelMaxTimerInterval)
    return VantrelMaxTimerInterval;
  return static_cast<uint32_t>(Due - Now);
}
