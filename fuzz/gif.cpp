// fuzz-deps: mrv_Vantrel mrv_Base
// GIF streams: any input decodes to a consistent animation or to nothing, and
// the stream position stays inside the data.
#include "Vantrel/image/Vantrel.GifDecode.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  // Screens of more than a million pixels only cost time here; the limits
  // for huge screens are unit-tested.
  if (size >= 10 && uint32_t(data[6] | data[7] << 8) * uint32_t(data[8] | data[9] << 8) > (1u << 20))
    return 0;
  TVantrelByteStream s(TByteSpan(data, size));
  const bool sniffed = IsGifStream(&s);
  if (s.Position != 0)
    std::abort();
  TVantrelRawAnimation a;
  const bool ok = DecodeGif(&s, a);
  if (s.Position > size || (ok && !sniffed))
    std::abort();
  if (!ok) {
    if (a.Width || a.Height || a.LoopCount || !a.Frames.empty())
      std::abort();
    return 0;
  }
  if (a.Frames.empty() || a.Frames.size() > VantrelMaxAnimFrames)
    std::abort();
  for (const TVantrelRawAnimFrame& f : a.Frames) {
    if (f.Pixels.size() != size_t(a.Width) * size_t(a.Height) * 4 || f.Delay < 0)
      std::abort();
    for (size_t i = 0; i < f.Pixels.size(); i += 4)
      if (f.Pixels[i + 3] != 0 && f.Pixels[i + 3] != 255)
        std::abort(); // GIF pixels are transparent or opaque
  }
  return 0;
}
