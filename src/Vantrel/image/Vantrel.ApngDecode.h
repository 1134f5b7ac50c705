// The APNG decoder: an animated PNG stream becomes a fully composited
// animation (one full-canvas snapshot per frame, straight-alpha BGRA). The
// canvas turns its output into an animated image.
#pragma once

#include "Vantrel/image/Vantrel.ByteStream.h"
#include "Vantrel/image/Vantrel.FrameCanvas.h"

// True when an "acTL" chunk comes before the first "IDAT" or "IEND" within
// the first 32 chunks; the position is kept. A null stream gives false.
bool IsApngStream(TVantrelByteStream* Stream);
// Decodes an animated PNG from the stream's position. True when an "acTL"
// chunk was seen and at least one frame was produced. A wrong signature
// restores the position. On false Animation is empty.
bool DecodeApng(TVantrelByteStream* Stream, TVantrelRawAnimation& Animation);
