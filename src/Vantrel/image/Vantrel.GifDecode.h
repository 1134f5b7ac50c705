// The GIF decoder: a GIF stream becomes a fully composited animation (one
// full-canvas snapshot per frame, straight-alpha BGRA). The canvas turns its
// output into an animated image; the still-image fallback takes its first
// frame.
#pragma once

#include "Vantrel/image/Vantrel.ByteStream.h"
#include "Vantrel/image/Vantrel.FrameCanvas.h"

// True when the stream starts with "GIF87a" or "GIF89a" at its position; the
// position is kept. A null stream gives false.
bool IsGifStream(TVantrelByteStream* Stream);
// Decodes a GIF from the stream's position. True when at least one frame was
// produced. A wrong signature restores the position; otherwise the stream is
// left where decoding stopped. On false Animation is empty.
bool DecodeGif(TVantrelByteStream* Stream, TVantrelRawAnimation& Animation);
