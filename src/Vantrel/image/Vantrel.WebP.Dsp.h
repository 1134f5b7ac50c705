// The pixel routines of the WebP decoders: the lossy inverse transform, loop
// filter and colour conversion, and the lossless inverse transforms. Each
// level of TImageSimdLevel has a table of them; every table gives the same
// pixels as the portable one.
#pragma once

#include "Vantrel/base/Vantrel.ImageSimd.h"

#include <cstddef>
#include <cstdint>

// Stride of the lossy decoder's macroblock work buffers.
constexpr int kWebPBps = 32;

// The limits of one macroblock's loop filter.
struct TWebPEdgeLimits {
  int Interior, MbEdge, SubEdge, Hev;
};

// The limits for a filter level (1..63) and sharpness (0..7): the interior
// limit is the level, halved for sharpness 1-4 and quartered above, capped at
// 9 - sharpness and at least 1; the edge limits add twice the level (plus
// two for macroblock edges); the variance threshold is 2 from level 40, 1
// from 15, else 0.
TWebPEdgeLimits WebPEdgeLimits(int Level, int Sharpness);

struct TWebPDsp {
  // Inverse DCT of one 4 x 4 block of coefficients (raster order), added to
  // the prediction at Dst (stride kWebPBps, clamped to 0..255).
  void (*IdctAdd)(const int16_t* In, uint8_t* Dst);
  // The same for two blocks side by side: In and In + 16 at Dst and Dst + 4.
  void (*IdctAdd2)(const int16_t* In, uint8_t* Dst);
  // The inverse transform of blocks whose only coefficient is the DC:
  // (In[0] + 4) >> 3 added to the 4 x 4 block at Dst, and DcAdd2 the same
  // for In[0] at Dst and In[16] at Dst + 4.
  void (*DcAdd)(const int16_t* In, uint8_t* Dst);
  void (*DcAdd2)(const int16_t* In, uint8_t* Dst);
  // True-motion prediction of a Size x Size block (16, 8 or 4) at Dst from
  // the row above, the column left and the corner: left + above - corner,
  // clamped.
  void (*TrueMotion)(uint8_t* Dst, int Size);
  // The loop filter of one macroblock, its edges in the order left, inner
  // vertical, top, inner horizontal: the normal filter on 16 x 16 luma and
  // on the two 8 x 8 chroma blocks, and the simple filter on luma.
  void (*FilterLuma)(uint8_t* Y, int Stride, bool Left, bool Top, bool Inner, const TWebPEdgeLimits& E);
  void (*FilterChroma)(uint8_t* U, uint8_t* V, int Stride, bool Left, bool Top, bool Inner, const TWebPEdgeLimits& E);
  void (*FilterSimple)(uint8_t* Y, int Stride, bool Left, bool Top, bool Inner, const TWebPEdgeLimits& E);
  // Two output rows between the chroma rows U0/V0 (upper) and U1/V1
  // (lower): luma row Y0 to Out0 and Y1 to Out1, B, G, R, A with alpha
  // 255, or with A0/A1 when given. Y1 null: Out0 alone (the first row, and
  // the last of an even height, pass the same chroma row twice).
  void (*UpsampleRows)(const uint8_t* Y0, const uint8_t* Y1, const uint8_t* U0, const uint8_t* V0, const uint8_t* U1,
                       const uint8_t* V1, const uint8_t* A0, const uint8_t* A1, int Width, uint8_t* Out0,
                       uint8_t* Out1);

  // The lossless inverse transforms on Width x Height ARGB values in place:
  // the predictor with the modes of its blocks (bits 8-11 of each value of
  // Modes, blocks of 2^Bits), the cross-colour transform with the
  // multipliers of its blocks, and the subtract-green transform's inverse.
  void (*InversePredictor)(uint32_t* Data, int Width, int Height, const uint32_t* Modes, int Bits);
  void (*InverseCrossColor)(uint32_t* Data, int Width, int Height, const uint32_t* Elements, int Bits);
  void (*AddGreen)(uint32_t* Data, size_t Count);
  // The alpha plane's filter undone in place: 1 horizontal, 2 vertical, 3
  // gradient; the first row predicts from the left, the first column from
  // above.
  void (*UnfilterAlpha)(uint8_t* Alpha, int Width, int Height, int Filter);
  // The green byte of each of Count ARGB values.
  void (*GreenBytes)(const uint32_t* Argb, size_t Count, uint8_t* Out);
};

const TWebPDsp& WebPDsp(TImageSimdLevel Level);
