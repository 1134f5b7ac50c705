// The platform's still-image decoding on Linux: gdk-pixbuf reads the Windows
// bitmap (every bit depth, bit fields and run-length forms) and the Windows
// icon and cursor pictures. The canvas tries it first, before the engine's
// own readers; the picture's size is checked as soon as the loader knows it,
// before any pixel memory is taken.
#pragma once

#include "Base/Base.Types.h"

#include <cstdint>

// A BMP, ICO or CUR picture as premultiplied BGRA rows, top-down, stride
// width x 4. False for any other format, for damaged data and for a picture
// of more than 67,108,864 pixels (which is refused before it is decoded).
bool DecodePixbufImage(TByteSpan data, TBytes& pixels, int32_t& width, int32_t& height, int32_t& stride);

// Fills the canvas's imaging-layer slot with DecodePixbufImage; called
// once at the engine's start-up.
void InitPixbufDecode();
