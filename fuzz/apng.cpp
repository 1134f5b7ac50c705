// fuzz-deps: mrv_Vantrel mrv_Base
// Animated PNG streams: any input decodes to a consistent animation or to
// nothing, and the stream position stays inside the data.
#include "Vantrel/image/Vantrel.ApngDecode.h"

#include <cstdlib>

namespace {

uint32_t Be32(const uint8_t* p)
{
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  // Canvases of more than a million pixels only cost time here; the limits
  // for huge images are unit-tested.
  if (size >= 24 && uint64_t(Be32(data + 16)) * Be32(data + 20) > (1u << 20))
    return 0;
  TVantrelByteStream s(TByteSpan(data, size));
  IsApngStream(&s);
  if (s.Position != 0)
    std::abort();
  TVantrelRawAnimation a;
  const bool ok = DecodeApng(&s, a);
  if (s.Position > size)
    std::abort();
  if (!ok) {
    if (a.Width || a.Height || a.LoopCount || !a.Frames.empty())
      std::abort();
    return 0;
  }
  if (a.Frames.empty() || a.Frames.size() > VantrelMaxAnimFrames || a.Width <= 0 || a.Height <= 0)
    std::abort();
  for (const TVantrelRawAnimFrame& f : a.Frames)
    if (f.Pixels.size() != size_t(a.Width) * size_t(a.Height) * 4)
      std::abort();
  return 0;
}
