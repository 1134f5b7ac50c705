// WebP pictures as the canvas takes them: an animated WebP becomes a fully
// composited animation (one full-canvas snapshot per frame, straight-alpha
// BGRA) like the other animation decoders' output, and a still WebP becomes
// premultiplied BGRA.
#pragma once

#include "Vantrel/image/Vantrel.ByteStream.h"
#include "Vantrel/image/Vantrel.FrameCanvas.h"

#include <cstdint>

// True when the 24 bytes at the stream's position hold "RIFF" at 0, "WEBP" at
// 8, "VP8X" at 12 and a flags byte at 20 with the animation bit set; the
// position is kept. A null stream gives false.
bool IsAnimatedWebPStream(TVantrelByteStream* Stream);
// Decodes an animated WebP ("ANIM", "ANMF" chunks) from the stream's position
// to the end into composited straight-alpha frames; the position is kept.
// True when the animation flag was seen and at least one frame was produced;
// a frame that cannot be placed, decoded or kept ends the animation with the
// frames before it.
bool DecodeAnimatedWebP(TVantrelByteStream* Stream, TVantrelRawAnimation& Animation);
// Decodes a still WebP held in memory into premultiplied BGRA (each colour
// (c x a + 127) div 255), stride Width x 4; release Pixels with
// FreeDecodedPixels. False with null Pixels on failure.
bool DecodeWebPPremultiplied(const uint8_t* Data, int32_t Length, int32_t& Width, int32_t& Height, uint8_t*& Pixels);
// Releases a buffer of DecodeWebPPremultiplied or DecodeImageStream; null is allowed.
void FreeDecodedPixels(void* Pixels);
