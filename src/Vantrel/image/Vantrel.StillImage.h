// The still-image fallback: WebP (through its own decoder), PNG (libpng),
// JPEG (libjpeg), TIFF (libtiff), GIF (the GIF decoder, first frame), PNM and
// BMP (read by this unit). Each reader reads the header first and refuses
// more than VantrelMaxCanvasPixels before it decodes; the libraries get
// limits of their own as well.
#pragma once

#include "Vantrel/image/Vantrel.ByteStream.h"
// FreeDecodedPixels releases what DecodeImageStream hands out.
#include "Vantrel/image/Vantrel.WebP.Canvas.h"

#include <cstdint>

// Decodes a still picture from the stream's first byte, whatever its
// position: WebP through DecodeWebPPremultiplied, PNG, JPEG, TIFF, GIF (first
// frame), PNM and BMP through their readers, whose headers are read first so
// that pictures above 67,108,864 pixels are refused before any decoding.
// Premultiplied BGRA (colour x alpha div 255, truncated), stride Width x 4.
bool DecodeImageStream(TVantrelByteStream* Stream, uint8_t*& Pixels, int32_t& Width, int32_t& Height, int32_t& Stride);
