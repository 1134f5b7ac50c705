// The pixel routines of the PNG decoder: undoing a row's filter and turning
// a row of samples into straight-alpha B, G, R, A. Each level of
// TImageSimdLevel has a table of them; every table gives the same bytes as
// the portable one.
#pragma once

#include "Vantrel/base/Vantrel.ImageSimd.h"

#include <cstddef>
#include <cstdint>

// What a row's samples are: the image header's colour type and bit depth,
// and the palette and transparency that the conversion applies.
struct TPngRowFormat {
  uint8_t ColorType = 0, BitDepth = 0;
  const uint8_t* Palette = nullptr; // 256 entries of R, G, B, A
  int32_t PaletteCount = 0;
  bool HasGreyKey = false;
  uint16_t GreyKey = 0;
  bool HasColorKey = false;
  uint16_t ColorKey[3] = {0, 0, 0};
};

struct TPngDsp {
  // Undoes filter type 1 (Sub), 2 (Up), 3 (Average) or 4 (Paeth) of a row
  // of Count bytes in place, Bpp bytes a complete pixel (1 to 8); Above is
  // the row above as unfiltered (zeros above the first row). Filter 0 needs
  // nothing and is not passed.
  void (*Unfilter[5])(uint8_t* Row, const uint8_t* Above, size_t Count, int Bpp);
  // Width pixels of samples in Format to B, G, R, A at Out.
  void (*ConvertRow)(const TPngRowFormat& Format, const uint8_t* Samples, int32_t Width, uint8_t* Out);
  // The Adler-32 checksum of a zlib stream's output (RFC 1950) carried on
  // over Count more bytes; 1 starts it.
  uint32_t (*Adler32)(uint32_t Adler, const uint8_t* Data, size_t Count);
};

const TPngDsp& PngDsp(TImageSimdLevel Level);
