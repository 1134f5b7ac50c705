// fuzz-deps: mrv_OSUtil mrv_General mrv_Base
// Sound files chosen by the user: any file is read as PCM or float samples
// or refused, and what is read is whole frames of a supported form, taken
// from inside the file.
#include "OSUtil/OSUtil.Linux.h"

#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  TWaveData wave;
  if (!ParseWave(bytes, wave))
    return 0;
  const unsigned bits = wave.BitsPerSample;
  if (wave.Channels < 1 || wave.Channels > 8 || wave.SampleRate < 1000 || wave.SampleRate > 384000 ||
      (bits != 0 && bits != 8 && bits != 16 && bits != 24 && bits != 32))
    std::abort();
  const size_t frame = wave.Channels * (bits == 0 ? 4u : bits / 8u);
  if (wave.Samples.empty() || wave.Samples.size() % frame != 0 || wave.Samples.size() + 44 > size ||
      bytes.find(wave.Samples) == std::string::npos)
    std::abort();
  return 0;
}
