// fuzz-deps: mrv_Vantrel mrv_Base
// The lossless bitstream and the alpha plane: a file decodes to nothing or to
// a picture of 1 to 67,108,864 pixels; the same bytes after the first chunk
// header, taken as a bare "VP8L" payload or as an "ALPH" payload of a size
// named by the first two bytes, decode without faults and with the sizes the
// caller asked for.
#include "Vantrel/image/Vantrel.WebP.Decoder.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  int32_t w = 0, h = 0;
  uint8_t* px = DecodeWebP(data, size, w, h);
  if (px && (w < 1 || h < 1 || int64_t(w) * h > kWebPMaxPixels))
    std::abort();
  std::free(px);
  if (size <= 20)
    return 0;
  px = nullptr;
  if (DecodeVP8L(data + 20, size - 20, px, w, h)) {
    if (!px || w < 1 || h < 1 || w > 16384 || h > 16384 || int64_t(w) * h > kWebPMaxPixels)
      std::abort();
  } else if (px) {
    std::abort();
  }
  std::free(px);
  const int32_t aw = 1 + data[0] % 64, ah = 1 + data[1] % 64;
  uint8_t* alpha = DecodeAlphaPlane(data + 20, size - 20, aw, ah);
  if (alpha) {
    volatile uint8_t last = alpha[size_t(aw) * ah - 1];
    (void)last;
  }
  std::free(alpha);
  return 0;
}
