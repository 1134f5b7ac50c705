// The frame canvas on which the animation decoders compose their frames, and
// the records they hand out: one full-canvas snapshot per frame. The canvas
// is Width x Height pixels of 4 bytes, straight alpha, rows packed (stride
// Width x 4); its height is the array length divided by Width x 4.
#pragma once

#include "Base/Base.Types.h"

#include <cstddef>
#include <cstdint>
#include <vector>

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

inline constexpr int64_t VantrelMaxCanvasPixels = 67108864; // 2^26
inline constexpr size_t VantrelMaxAnimFrames = 4096;        // the 4097th is refused
inline constexpr uint64_t VantrelMaxAnimBytes = 1073741824; // 2^30 of frame pixels

// False (canvas untouched) when a side is below 1 or the area exceeds 2^26
// pixels; else Canvas becomes Width x Height x 4 zero bytes.
bool AllocCanvas(TBytes& Canvas, int32_t Width, int32_t Height);
void SaveCopy(const TBytes& Source, TBytes& Copy);
// Zeroes the rectangle clipped to the canvas.
void ClearRect(TBytes& Canvas, int32_t CanvasWidth, int32_t CanvasHeight, int32_t X, int32_t Y, int32_t W, int32_t H);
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
