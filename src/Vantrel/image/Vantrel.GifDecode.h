// The animation decoders: GIF and APNG streams become fully composited
// animations (one full-canvas snapshot per frame, straight-alpha BGRA). The
// canvas turns their output into an animated image.
#pragma once

#include "Vantrel/image/Vantrel.AnimatedImage.h"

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

// ---------------------------------------------------------------------------
// Animated WebP and the still-image fallback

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
// Decodes a still picture from the stream's first byte, whatever its
// position: WebP through DecodeWebPPremultiplied, PNG, JPEG, TIFF, GIF (first
// frame), PNM and BMP through their readers, whose headers are read first so
// that pictures above 67,108,864 pixels are refused before any decoding.
// Premultiplied BGRA (colour x alpha div 255, truncated), stride Width x 4.
bool DecodeImageStream(TVantrelByteStream* Stream, uint8_t*& Pixels, int32_t& Width, int32_t& Height, int32_t& Stride);

// Registers animated WebP, the still WebP decoder and the fallback decoding
// with the canvas; called once at start-up beside InitGifDecode.
void InitWebPDecode();
