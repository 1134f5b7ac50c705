// fuzz-deps: mrv_Vantrel mrv_Base
// Bitmap, icon and cursor files through the platform's decoder: any input
// decodes to nothing or to a picture of 1 to 67,108,864 pixels in a buffer
// of exactly its rows, premultiplied (no colour above its alpha), and the
// same picture each time.
#include "Vantrel/image/Vantrel.PixbufDecode.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  const TByteSpan in(data, size);
  TBytes a, b;
  int32_t w = 0, h = 0, stride = 0, w2 = 0, h2 = 0, stride2 = 0;
  const bool ok = DecodePixbufImage(in, a, w, h, stride);
  if (ok != DecodePixbufImage(in, b, w2, h2, stride2))
    std::abort();
  if (!ok)
    return 0;
  if (w < 1 || h < 1 || int64_t(w) * h > 67108864 || stride != w * 4 || a.size() != size_t(stride) * size_t(h) ||
      w != w2 || h != h2 || a != b)
    std::abort();
  for (size_t i = 0; i < a.size(); i += 4)
    if (a[i] > a[i + 3] || a[i + 1] > a[i + 3] || a[i + 2] > a[i + 3])
      std::abort();
  return 0;
}
