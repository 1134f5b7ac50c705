// fuzz-deps: mrv_Reporting mrv_Vantrel mrv_XmlJson mrv_Base
// Text helpers on any bytes, split at 0xFF into up to three texts: the
// strict UTF-8 reader accepts exactly the well-formed texts and converts
// back to the same bytes; UTF-16 converts to UTF-8 and back or is refused;
// lower-casing keeps text well formed and is stable; integer texts print
// as themselves; the natural order is a consistent order (reflexive,
// antisymmetric, transitive), as sorting needs.
#include "Reporting/Reporting.Base.h"
#include "Vantrel/base/Vantrel.Unicode.h"
#include "XmlJson/XmlJson.Common.h"

#include <cstdlib>
#include <string>
#include <vector>

namespace {

void Expect(bool ok)
{
  if (!ok)
    std::abort();
}

int Sign(int32_t v)
{
  return (v > 0) - (v < 0);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  if (size > 4096)
    return 0;
  const std::string input(reinterpret_cast<const char*>(data), size);

  bool strict = true;
  std::u16string units;
  try {
    units = Utf8ToUnicode(input, false);
  } catch (const EXmlJsonUnicodeError&) {
    strict = false;
  }
  Expect(strict == IsValidUtf8(input));
  if (strict)
    Expect(UnicodeToUtf8(units) == input);

  std::u16string raw;
  for (size_t i = 0; i + 1 < size; i += 2)
    raw += static_cast<char16_t>(data[i] | data[i + 1] << 8);
  try {
    const std::string utf8 = UnicodeToUtf8(raw);
    Expect(IsValidUtf8(utf8) && Utf8ToUnicode(utf8, false) == raw);
  } catch (const EXmlJsonUnicodeError&) {
  }

  if (IsValidUtf8(input)) {
    const std::string lower = UnicodeLowerCase(input);
    Expect(IsValidUtf8(lower) && UnicodeLowerCase(lower) == lower);
    std::string back;
    for (const char32_t cp : Utf8CodePoints(input))
      AppendUtf8(back, cp);
    Expect(back == input);
  }
  int64_t value = 0;
  if (IsIntegerText(input, value))
    Expect(std::to_string(value) == input);

  std::vector<std::string> t;
  for (size_t pos = 0; pos <= input.size() && t.size() < 3;) {
    size_t end = input.find('\xFF', pos);
    if (end == std::string::npos)
      end = input.size();
    t.push_back(input.substr(pos, end - pos));
    pos = end + 1;
  }
  while (t.size() < 3)
    t.push_back(t.back());
  for (const auto& a : t) {
    Expect(CompareNatural(a, a) == 0);
    for (const auto& b : t)
      Expect(Sign(CompareNatural(a, b)) == -Sign(CompareNatural(b, a)));
  }
  const int ab = Sign(CompareNatural(t[0], t[1])), bc = Sign(CompareNatural(t[1], t[2]));
  const int ac = Sign(CompareNatural(t[0], t[2]));
  if (ab == bc && ab != 0)
    Expect(ac == ab);
  if (ab == 0)
    Expect(ac == bc);
  return 0;
}
