// fuzz-deps: mrv_Vantrel mrv_Base
// Still WebP files (lossy with alpha planes, and the container around them):
// any input decodes to nothing or to a picture of 1 to 67,108,864 pixels,
// the same picture each time; a lossy file without an extended-format chunk
// is opaque.
#include "Vantrel/image/Vantrel.WebP.Decoder.h"

#include <cstdlib>
#include <cstring>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  int32_t w = 0, h = 0, w2 = 0, h2 = 0;
  uint8_t* a = DecodeWebP(data, size, w, h);
  uint8_t* b = DecodeWebP(data, size, w2, h2);
  if ((a == nullptr) != (b == nullptr))
    std::abort();
  if (a) {
    if (w < 1 || h < 1 || int64_t(w) * h > kWebPMaxPixels || w != w2 || h != h2)
      std::abort();
    const size_t bytes = size_t(w) * size_t(h) * 4;
    if (std::memcmp(a, b, bytes) != 0)
      std::abort();
    // Without a "VP8X" chunk (nor a "VP8L" one) a picture has no alpha.
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (text.find("VP8X") == text.npos && text.find("VP8L") == text.npos)
      for (size_t i = 3; i < bytes; i += 4)
        if (a[i] != 255)
          std::abort();
  }
  std::free(a);
  std::free(b);
  return 0;
}
