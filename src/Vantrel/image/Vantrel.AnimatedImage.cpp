/*
 * Turns decoded animation frames into canvas images and tells a view when its animated pictures
 * change. A cursor names its next due time, AnimationTimerDelay turns that into a timer interval,
 * and Advance then moves the cursor and reports whether to repaint. Frame cursors step through a
 * list by absolute due times, while timed cursors measure the time since their start and ask a
 * timeline for the next change. Pausing records a time, and resuming shifts the cursor's time base
 * by the length of the pause.
 */
#include "Vantrel/image/Vantrel.AnimatedImage.h"

#include "Vantrel/canvas/Vantrel.Canvas.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>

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
    // Swapping with an empty buffer gives the memory back at once, where clear() could keep the
    // capacity, so raw pixels and canvas images of the whole animation don't pile up together.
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
  // A repeated Pause keeps the first time, so Resume shifts by the whole pause.
  if (PausedAt == 0)
    PausedAt = Now;
}

void TVantrelAnimationCursorBase::Resume(uint64_t Now)
{
  if (PausedAt == 0)
    return;
  // Paused at 1000 with a frame due at 1050 and resumed at 1400, the frame becomes due at 1450,
  // keeping its remaining 50 ms.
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

void TVantrelAnimationCursor::Shift(uint64_t Delta)
{
  DueTime += Delta;
}

bool TVantrelAnimationCursor::Advance(uint64_t Now)
{
  if (Finished || !Image || Image->FrameCount() <= 1 || DueTime > Now)
    return false;
  // A loop counts only once the last frame has had its full delay. After the final loop the index
  // stays there, so nothing needs repainting.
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
  // Adding to the old due time keeps the pace despite small delays: due 100, delay 20, Now 110
  // gives 120. At Now 150 that time has passed, so the next is 170 and no frames are skipped to
  // catch up.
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
  NextChange =
      Timeline ? Timeline->NextChangeTime(ElapsedMs / 1000.0) * 1000.0 : std::numeric_limits<double>::infinity();
  Finished = std::isinf(NextChange);
}

void TVantrelTimedAnimationCursor::Shift(uint64_t Delta)
{
  StartTime += Delta;
}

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
  // Rounding up keeps the timer from firing before the change: at 40.2 ms, a call after 40 ms
  // would find nothing to do.
  double ahead = std::ceil(NextChange);
  // The range is tested in double, because converting a too large double to int64_t is undefined.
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
  // Testing Due <= Now first keeps the unsigned difference from wrapping, also for a Due of 0.
  if (Due <= Now || Due - Now <= VantrelMinTimerInterval)
    return VantrelMinTimerInterval;
  if (Due - Now >= VantrelMaxTimerInterval)
    return VantrelMaxTimerInterval;
  return static_cast<uint32_t>(Due - Now);
}
