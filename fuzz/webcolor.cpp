// fuzz-deps: mrv_Vantrel mrv_Base
// Colour texts of documents: any text is a colour or refused; a hex colour
// that is not fully transparent prints as hex that reads back to it.
#include "Vantrel/base/Vantrel.WebColor.h"

#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  TVantrelWebColor c;
  if (TVantrelWebColor::TryParse(text, c) && !c.IsCurrentColor && c.a != 0) {
    TVantrelWebColor back;
    if (!TVantrelWebColor::TryParseHex(TVantrelWebColor::ToHex(c), back) || !(back == c))
      std::abort();
  }
  if (size >= 4) {
    const auto x = TVantrelWebColor::Create(data[0], data[1], data[2], data[3]);
    const auto y = TVantrelWebColor::Create(data[3], data[2], data[1], data[0]);
    const auto mid = TVantrelWebColor::Lerp(x, y, static_cast<float>(data[0]) / 255.0f);
    (void)mid;
    const float l = TVantrelWebColor::RelativeLuminance(x);
    if (!(l >= 0.0f && l <= 1.0f))
      std::abort();
  }
  return 0;
}
