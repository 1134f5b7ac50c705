// fuzz-deps: mrv_General mrv_Base
// Translation texts are edited by hand: any text either loads or is refused
// with a message; every key of a loaded section translates to its value, and
// formatting a translated text with the program's arguments gives a text or
// the format error, never a read of an argument that is not there.
#include "General/General.Lang.h"

#include <cstdlib>
#include <string>
#include <vector>

namespace {

std::string Trimmed(const std::string& s)
{
  size_t b = 0, e = s.size();
  while (b < e && static_cast<unsigned char>(s[b]) <= ' ')
    ++b;
  while (e > b && static_cast<unsigned char>(s[e - 1]) <= ' ')
    --e;
  return s.substr(b, e - b);
}

void CheckFormat(const std::string& format)
{
  static const TFormatArg args[] = {int64_t{-42}, 1234567.891,
                                    std::string("a\xc3\xb1"
                                                "b"),
                                    INT64_MIN, 1e300};
  for (size_t n = 0; n <= std::size(args); n += 2) {
    try {
      (void)FormatText(format, std::span<const TFormatArg>(args, n));
    } catch (const ELanguageError& e) {
      if (std::string(e.what()).empty())
        std::abort();
    }
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  static TLanguage* language = new TLanguage;
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> lines;
  for (size_t pos = 0; pos <= text.size();) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos)
      end = text.size();
    lines.push_back(text.substr(pos, end - pos));
    pos = end + 1;
  }
  CheckFormat(lines.front());
  try {
    language->Parse(lines);
  } catch (const ELanguageError& e) {
    if (std::string(e.what()).empty())
      std::abort();
    return 0;
  }
  for (const std::string& name : language->GetLanguageNames()) {
    if (name.empty())
      continue;
    language->SetLanguage(name);
    if (language->CurrentLanguage() != name)
      std::abort();
    bool inside = false;
    for (const std::string& raw : lines) {
      const std::string line = !raw.empty() && raw.back() == '\r' ? raw.substr(0, raw.size() - 1) : raw;
      if (!line.empty() && line[0] == '[') {
        inside = line.size() >= 2 && line.substr(1, line.size() - 2) == name;
        continue;
      }
      const size_t eq = line.find('=');
      if (!inside || line.empty() || line[0] == ';' || eq == std::string::npos)
        continue;
      const std::string key = Trimmed(line.substr(0, eq));
      const std::string value = Trimmed(line.substr(eq + 1));
      if (key.size() >= 3 && key.compare(key.size() - 3, 3, "...") == 0)
        continue;
      if (language->Translate(key) != value)
        std::abort();
      CheckFormat(value);
      const int64_t counts[] = {0, 1, 2, 5, 21, -3};
      for (const int64_t n : counts)
        (void)language->TranslatePlural(key, key, n);
    }
  }
  return 0;
}
