// The animation decoders: GIF and APNG streams become fully composited
// animations (one full-canvas snapshot per frame, straight-alpha BGRA). The
// canvas turns their output into an animated image.
#pragma once

#include "Vantrel/Vantrel.AnimatedImage.h"

// True when the stream starts with "GIF87a" or "GIF89a" at its position; the
// position is kept. A null stream gives false.
bool IsGifStream(TVantrelByteStream* Stream);
// Decodes a GIF from the stream's position. True when at least one frame was
// produced. A wrong signature restores the position; otherwise the stream is
// left where decoding stopped. On false Animation is empty.
bool DecodeGif(TVantrelByteStream* Stream, TVantrelRawAnimation& Animation);

// True when an "acTL" chunk comes before the first "IDAT" or "IEND" within
// the first 32 chunks; the position is kept. A null stream gives false.
bool IsApngStream(TVantrelByteStream* Stream);
// Decodes an animated PNG from the stream's position. True when an "acTL"
// chunk was seen and at least one frame was produced. A wrong signature
// restores the position. On false Animation is empty.
bool DecodeApng(TVantrelByteStream* Stream, TVantrelRawAnimation& Animation);

// Registers the GIF and APNG decoders with the canvas's animated-image
// loading; called once at start-up.
void InitGifDecode();
