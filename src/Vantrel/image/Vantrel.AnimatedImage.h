// Animated pictures: a decoded animation whose frames are canvas images, made
// from the animation decoders' output, and the playback cursors an HTML view
// drives from one timer. Everything here runs on the painting thread; nothing
// is locked.
#pragma once

#include "Vantrel/base/Vantrel.Types.h"
#include "Vantrel/image/Vantrel.FrameCanvas.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

// The shortest frame time that playback keeps, and the bounds of its timer.
inline constexpr int32_t VantrelMinFrameDelay = 20;              // ms
inline constexpr uint32_t VantrelMinTimerInterval = 15;          // ms
inline constexpr uint32_t VantrelMaxTimerInterval = 2147483647u; // ms

// ---------------------------------------------------------------------------
// A decoded animation

struct TVantrelAnimFrame {
  TVantrelImageHandle Image = nullptr;  // owned by the animation's owner
  int32_t Delay = VantrelMinFrameDelay; // ms, never below 20
};

class TVantrelAnimatedImage {
public:
  std::vector<TVantrelAnimFrame> Frames;
  int32_t LoopCount = 0; // complete plays; 0 = endless
  int32_t Width = 0;
  int32_t Height = 0;

  // Freeing the animation frees the list only, never the frame images: the
  // owner frees them through the canvas and calls Clear first.
  void AddFrame(TVantrelImageHandle Image, int32_t Delay);
  void Clear() { Frames.clear(); }
  int32_t FrameCount() const { return static_cast<int32_t>(Frames.size()); }
  // Index must lie in range.
  TVantrelAnimFrame GetFrame(int32_t Index) const { return Frames[static_cast<size_t>(Index)]; }
};

// ---------------------------------------------------------------------------
// Playback cursors. All times are values of GetAnimationTime (ms).

class TVantrelAnimationCursorBase {
public:
  explicit TVantrelAnimationCursorBase(void* target) : Target(target) {}
  virtual ~TVantrelAnimationCursorBase() = default;
  TVantrelAnimationCursorBase(const TVantrelAnimationCursorBase&) = delete;
  TVantrelAnimationCursorBase& operator=(const TVantrelAnimationCursorBase&) = delete;

  void* Target = nullptr; // not owned; nullptr = repaint the whole view
  bool Finished = false;
  uint64_t PausedAt = 0; // 0 = not paused

  // Moves the time base later by Delta.
  virtual void Shift(uint64_t Delta) = 0;
  // Brings the cursor to the state due at Now; true when the target must be
  // repainted.
  virtual bool Advance(uint64_t Now) = 0;
  // When Advance must be called next; -1 = never, 0 = at once.
  virtual int64_t NextDueTime() const = 0;

  void Pause(uint64_t Now);
  void Resume(uint64_t Now);
};

// Plays the frames of an animated image.
class TVantrelAnimationCursor : public TVantrelAnimationCursorBase {
public:
  TVantrelAnimationCursor(const TVantrelAnimatedImage* image, void* target, uint64_t now);

  const TVantrelAnimatedImage* Image = nullptr; // not owned
  int32_t FrameIndex = 0;
  uint64_t DueTime = 0;
  int32_t LoopsDone = 0;

  void Shift(uint64_t Delta) override;
  bool Advance(uint64_t Now) override;
  int64_t NextDueTime() const override;
  // The image of frame FrameIndex, nullptr when there is none.
  TVantrelImageHandle CurrentImage() const;
};

// What a timed cursor follows: a timeline in document seconds. NextChangeTime
// returns the given time while something changes, else the earliest coming
// change, +infinity when nothing will ever change. The SVG animation timeline
// implements it.
class TVantrelAnimTimeline {
public:
  virtual ~TVantrelAnimTimeline() = default;
  virtual double NextChangeTime(double Seconds) = 0;
};

// Follows an SVG document's animation timeline; only tells when the picture
// changes.
class TVantrelTimedAnimationCursor : public TVantrelAnimationCursorBase {
public:
  TVantrelTimedAnimationCursor(void* target, uint64_t startTime, std::unique_ptr<TVantrelAnimTimeline> timeline);

  std::unique_ptr<TVantrelAnimTimeline> Timeline; // owned
  uint64_t StartTime = 0;
  double Elapsed = 0;    // ms of document time at the last Advance
  double NextChange = 0; // ms of document time of the next change

  void Shift(uint64_t Delta) override;
  bool Advance(uint64_t Now) override;
  int64_t NextDueTime() const override;
  double ElapsedSeconds() const { return Elapsed / 1000.0; }

private:
  void UpdateNextChange(double ElapsedMs);
};

class TVantrelCanvas;

// Makes an animated image of the decoder output on the canvas: one image per
// frame (each frame's buffer must hold exactly Width x Height x 4 bytes; its
// pixels are released as soon as the image exists). Null when there is no
// frame or a frame image cannot be made; the frame images made by then are
// freed. The caller owns the result and, before freeing it, its frame images.
TVantrelAnimatedImage* BuildAnimatedImage(TVantrelCanvas& Canvas, TVantrelRawAnimation& Raw);

// The host's animation cache (image URL -> animation) and a view's cursors.
using TVantrelAnimatedImageCache = std::map<std::string, std::unique_ptr<TVantrelAnimatedImage>>;
using TVantrelAnimationCursorList = std::vector<std::unique_ptr<TVantrelAnimationCursorBase>>;

// ---------------------------------------------------------------------------
// Clock and timer

// Milliseconds of the monotonic clock; always above 0.
uint64_t GetAnimationTime();
// The timer interval until Due: 15 when Now + 15 >= Due, 2,147,483,647 when
// Due - Now is at least that, else Due - Now.
uint32_t AnimationTimerDelay(uint64_t Now, uint64_t Due);
