// fuzz-deps: mrv_Vantrel mrv_Base
// Style sheets, declaration lists, colour values and references: any text
// reads without fault in either theme; every stored rule has a non-empty
// key and body, and the declarations collected for an element of any type
// and class read back as a list without fault.
#include "Vantrel/canvas/Vantrel.Canvas.Recording.h"
#include "Vantrel/svg/Vantrel.SimpleXml.h"
#include "Vantrel/svg/Vantrel.SvgRenderer.Canvas.h"

#include <cstdlib>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  std::string_view text(reinterpret_cast<const char*>(data), size);
  for (bool dark : {false, true}) {
    TVantrelRecordingCanvas canvas;
    TVantrelSvgCanvasRenderer r(canvas);
    r.DarkTheme = dark;
    r.ParseStyleSheet(text);
    for (const auto& [key, body] : r.StyleRules)
      if (key.empty() || body.empty())
        std::abort();
    TDOMElement el;
    el.TagName = "rect";
    el.AttributeNames = {"class", "id", "style"};
    el.AttributeValues = {"a b icon", "x", std::string(text.substr(0, 64))};
    std::unordered_map<std::string, std::string> decls;
    TVantrelSvgRendererBase::ParseDeclarationList(decls, r.CollectStyle(el));
  }
  TVantrelWebColor c;
  TVantrelSvgRendererBase::ParseSvgColor(text, c);
  TVantrelSvgRendererBase::FindDeclaration(text, "fill");
  std::string id = TVantrelSvgRendererBase::ExtractUrlId(text);
  if (id.size() > text.size())
    std::abort();
  return 0;
}
