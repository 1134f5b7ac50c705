// fuzz-deps: mrv_Vantrel mrv_Base
// Animated WebP: any input gives no animation or frames that are all full
// canvases of at most 67,108,864 pixels, at most 4096 of them, with the
// stream position kept; the same input decodes the same way twice, and the
// still-image fallback decodes it (or not) without faults.
#include "Vantrel/image/Vantrel.StillImage.h"
#include "Vantrel/image/Vantrel.WebP.Canvas.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  TVantrelByteStream s(TByteSpan(data, size));
  const bool animated = IsAnimatedWebPStream(&s);
  TVantrelRawAnimation a, b;
  const bool ok = DecodeAnimatedWebP(&s, a);
  if (s.Position != 0 || ok != DecodeAnimatedWebP(&s, b) || a.Frames.size() != b.Frames.size())
    std::abort();
  if (ok) {
    if (!animated && size >= 24)
      std::abort();
    const int64_t pixels = int64_t(a.Width) * a.Height;
    if (a.Width < 1 || a.Height < 1 || pixels > VantrelMaxCanvasPixels || a.Frames.empty() ||
        a.Frames.size() > VantrelMaxAnimFrames)
      std::abort();
    for (size_t i = 0; i < a.Frames.size(); ++i)
      if (a.Frames[i].Pixels.size() != size_t(pixels) * 4 || a.Frames[i].Pixels != b.Frames[i].Pixels)
        std::abort();
  } else if (!a.Frames.empty()) {
    std::abort();
  }
  uint8_t* px = nullptr;
  int32_t w = 0, h = 0, stride = 0;
  if (DecodeImageStream(&s, px, w, h, stride) && (!px || stride != w * 4 || int64_t(w) * h > VantrelMaxCanvasPixels))
    std::abort();
  FreeDecodedPixels(px);
  return 0;
}
