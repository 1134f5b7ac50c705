// fuzz-deps: mrv_Vantrel mrv_Base
// The font family-name reader: any bytes give a well-formed UTF-8 name
// without reading past the data (the sanitizers watch the reads). The same
// bytes as a style sheet with @font-face rules give entries that each have a
// family and at least one source.
#include "Vantrel/base/Vantrel.FontFamilyName.h"
#include "Vantrel/base/Vantrel.Unicode.h"
#include "Vantrel/css/Vantrel.FontFace.h"
#include "Vantrel/css/Vantrel.Stylesheet.h"

#include <cstdlib>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  // A copy of exactly size bytes, so that a read past the end is caught.
  std::vector<uint8_t> copy(data, data + size);
  const std::string name = ReadFontFamilyName(copy.data(), copy.size());
  if (!IsValidUtf8(name))
    std::abort();

  TVantrelFontFaceRegistry registry;
  TVantrelStylesheet sheet;
  sheet.FontFaces = &registry.Entries;
  sheet.ParseText(std::string(reinterpret_cast<const char*>(data), size), "base", false, nullptr, true);
  sheet.BuildIndex();
  TVantrelMediaFeatures env;
  env.MediaType = 3;
  env.Width = env.Height = 500;
  sheet.ApplyMedia(env);
  for (const auto& e : registry.Entries)
    if (e->Family.empty() || e->Sources.empty())
      std::abort();
  return 0;
}
