// Animated pictures: the frame canvas on which the animation decoders compose
// their frames, the decoders' output records, a decoded animation whose frames
// are canvas images, and the playback cursors an HTML view drives from one
// timer. Everything here runs on the painting thread; nothing is locked.
#pragma once

#include "Base/Base.Types.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

// ---------------------------------------------------------------------------
// Input of the decoders

// A read cursor over bytes in memory: the stream the image decoders read. A
// decoder starts at Position and leaves it where it stopped (or restores it
// where its contract says so).
struct TVantrelByteStream {
  TByteSpan Data;
  size_t Position = 0;

  TVantrelByteStream() = default;
  explicit TVantrelByteStream(TByteSpan data, size_t position = 0) : Data(data), Position(position) {}

  size_t Size() const { return Data.size(); }
  size_t Remaining() const { return Position < Data.size() ? Data.size() - Position : 0; }
  // Copies up to count bytes to dest and moves on; returns how many it copied.
  size_t Read(void* dest, size_t count);
  // Reads exactly count bytes or nothing (the position then stays).
  bool ReadExact(void* dest, size_t count);
  bool ReadByte(uint8_t& value);
  // Moves count bytes forward; false (position at the end) when fewer are left.
  bool Skip(size_t count);
};

// ---------------------------------------------------------------------------
// Decoder output

// The opaque handle of a canvas image; nullptr means no image. What it points
// to belongs to the canvas that made it.
using TVantrelImageHandle = void*;

struct TVantrelRawAnimFrame {
  // The whole canvas after this frame: Width x Height pixels, rows top to
  // bottom without padding, B, G, R, A with straight alpha.
  TBytes Pixels;
  // Display time in milliseconds as the file gives it (0 is kept).
  int32_t Delay = 0;
};

using TVantrelRawAnimFrameArray = std::vector<TVantrelRawAnimFrame>;

struct TVantrelRawAnimation {
  int32_t Width = 0;
  int32_t Height = 0;
  int32_t LoopCount = 0; // complete plays; 0 = endlessly
  TVantrelRawAnimFrameArray Frames;
  void Clear()
  {
    Width = Height = LoopCount = 0;
    Frames.clear();
  }
};

// ---------------------------------------------------------------------------
// Frame canvas: Width x Height pixels of 4 bytes, straight alpha, rows packed
// (stride Width x 4). The height is the array length divided by Width x 4.

inline constexpr int64_t VantrelMaxCanvasPixels = 67108864;       // 2^26
inline constexpr size_t VantrelMaxAnimFrames = 4096;              // the 4097th is refused
inline constexpr uint64_t VantrelMaxAnimBytes = 1073741824;       // 2^30 of frame pixels
inline constexpr int32_t VantrelMinFrameDelay = 20;               // ms
inline constexpr uint32_t VantrelMinTimerInterval = 15;           // ms
inline constexpr uint32_t VantrelMaxTimerInterval = 2147483647u;  // ms

// False (canvas untouched) when a side is below 1 or the area exceeds 2^26
// pixels; else Canvas becomes Width x Height x 4 zero bytes.
bool AllocCanvas(TBytes& Canvas, int32_t Width, int32_t Height);
void SaveCopy(const TBytes& Source, TBytes& Copy);
// Zeroes the rectangle clipped to the canvas.
void ClearRect(TBytes& Canvas, int32_t CanvasWidth, int32_t CanvasHeight, int32_t X, int32_t Y, int32_t W,
               int32_t H);
// Copies Copy over Canvas when Copy is not empty and both have one length.
void RestoreCopy(TBytes& Canvas, const TBytes& Copy);
// Appends a copy of the canvas with its delay; false when the frame count or
// memory limit is reached (nothing changed) or memory ran out (the array is
// then cut to (n + 1) / 2 frames).
bool AppendFrame(const TBytes& Pixels, int32_t Delay, TVantrelRawAnimFrameArray& Frames);
// AppendFrame for a decoder's last frame: the canvas itself becomes the
// frame's pixels (Canvas is left empty) rather than a copy; refused alike.
bool AppendLastFrame(TBytes& Canvas, int32_t Delay, TVantrelRawAnimFrameArray& Frames);
// Draws Source (SourceWidth x SourceHeight, 4 bytes a pixel) with its top-left
// corner at (X, Y), clipped to the canvas; replaces the pixels, or composites
// them over the canvas in straight alpha when Blend is set.
void BlitFrame(TBytes& Canvas, int32_t CanvasWidth, const TBytes& Source, int32_t X, int32_t Y, int32_t SourceWidth,
               int32_t SourceHeight, bool Blend);

// ---------------------------------------------------------------------------
// A decoded animation

struct TVantrelAnimFrame {
  TVantrelImageHandle Image = nullptr; // owned by the animation's owner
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
