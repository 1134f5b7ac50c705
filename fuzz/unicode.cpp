// fuzz-deps: mrv_Vantrel mrv_Base
// The engine's UTF-8 helpers on any bytes: stepping forward always advances
// and decodes to what repairing the text gives; the repaired text is well
// formed and repairing it again changes nothing; well-formed text is left
// as it is and steps back to the same character starts; grapheme and UTF-16
// steps land on character starts. Any name looks up as a character
// reference or not, without reading outside it.
#include "Vantrel/base/Vantrel.Unicode.h"
#include "Vantrel/html/Vantrel.HtmlEntities.h"

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  const std::string text(reinterpret_cast<const char*>(data), size);
  const auto len = static_cast<int32_t>(text.size());
  std::vector<int32_t> starts;
  std::string decoded;
  int32_t units = 0;
  for (int32_t pos = 1; pos <= len;) {
    starts.push_back(pos);
    const int32_t before = pos;
    const uint32_t cp = Utf8NextCodePoint(text, pos);
    if (pos <= before || pos > len + 1 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
      std::abort();
    AppendUtf8(decoded, cp);
    units += cp > 0xFFFF ? 2 : 1;
  }
  const std::string repaired = SanitizeUtf8(text);
  if (repaired != decoded || !IsValidUtf8(repaired) || SanitizeUtf8(repaired) != repaired)
    std::abort();
  if (AdvanceUtf16Units(text, 1, units) != len + 1)
    std::abort();
  if (IsValidUtf8(text)) {
    if (repaired != text)
      std::abort();
    int32_t pos = len + 1;
    for (size_t i = starts.size(); i-- > 0;) {
      Utf8PrevCharStart(text, pos);
      if (pos != starts[i])
        std::abort();
    }
    for (int32_t pos = 1; pos <= len;) {
      const int32_t next = NextGraphemeBoundary(text, pos);
      if (next <= pos || next > len + 1 || (next <= len && !std::binary_search(starts.begin(), starts.end(), next)))
        std::abort();
      pos = next;
    }
  }
  TVantrelEntityData entity;
  if (LookupEntity(text, entity) && (entity.First == 0 || entity.First > 0x10FFFF || entity.Second > 0x10FFFF))
    std::abort();
  (void)IsLegacyEntity(text);
  if (size >= 4) {
    uint32_t value = 0;
    for (int i = 0; i < 4; ++i)
      value = value << 8 | data[i];
    const uint32_t fixed = FixNumericReference(value);
    if (fixed > 0x10FFFF || (fixed >= 0xD800 && fixed <= 0xDFFF) || fixed == 0)
      std::abort();
  }
  return 0;
}
