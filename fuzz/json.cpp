// fuzz-deps: mrv_XmlJson mrv_Base
// The JSON reader on any bytes (as UTF-8, and as raw UTF-16 units): it either
// builds a tree or raises a parse error with a text and a position, keeping
// the previous tree. What it reads writes out as text that reads back to the
// same text, compact and indented alike.
#include "XmlJson/XmlJson.Json.h"

#include <cstdlib>
#include <string>

namespace {

void CheckFailure(const EJsonParseError& e)
{
  if (e.Text().empty() || e.Position < 1 || e.Line < 1 || e.Column < 1 || std::string(e.what()).empty())
    std::abort();
}

void CheckTree(TJsonDocument& doc)
{
  const std::string compact = doc.ToJson(false);
  const std::string pretty = doc.ToJson(true);
  TJsonDocument again;
  again.MaxDepth = doc.MaxDepth;
  again.LoadFromUtf8(compact);
  if (again.ToJson(false) != compact)
    std::abort();
  TJsonDocument fromPretty;
  fromPretty.MaxDepth = doc.MaxDepth;
  fromPretty.LoadFromUtf8(pretty);
  if (fromPretty.ToJson(false) != compact)
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  if (size == 0)
    return 0;
  const bool utf16 = data[0] & 1;
  TJsonDocument doc;
  doc.MaxDepth = 1 + (data[0] >> 1) * 8;
  TJsonNode* before = doc.NewRoot(jkNull);
  ++data;
  --size;
  try {
    if (utf16) {
      std::u16string text;
      for (size_t i = 0; i + 1 < size; i += 2)
        text += static_cast<char16_t>(data[i] | data[i + 1] << 8);
      doc.Parse(text);
    } else {
      doc.LoadFromUtf8(TByteSpan(data, size));
    }
  } catch (const EJsonParseError& e) {
    CheckFailure(e);
    if (doc.Root() != before)
      std::abort();
    return 0;
  } catch (const EXmlJsonUnicodeError& e) {
    if (std::string(e.what()).empty() || doc.Root() != before)
      std::abort();
    return 0;
  }
  CheckTree(doc);
  return 0;
}
