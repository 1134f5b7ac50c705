// fuzz-deps: mrv_Vantrel mrv_Base
// Documents from random HTML and CSS: the input is HTML, then after a byte
// 0x01 the page CSS, then after another 0x01 a list of state changes (two
// bytes each: which element, what change). After every change the cheap
// refresh must leave the styles and counters a full restyle gives.
#include "Vantrel/dom/Vantrel.Container.h"
#include "Vantrel/dom/Vantrel.Document.h"
#include "Vantrel/dom/Vantrel.HtmlTag.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

TVantrelElement* MakePseudo(TVantrelDocument* document, bool after)
{
  auto* e = new TVantrelHtmlTag(document);
  e->SetTagName(after ? "-tag-after" : "-tag-before");
  return document->RegisterElement(e);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  std::string_view input(reinterpret_cast<const char*>(data), size);
  if (input.size() > 8192)
    return 0;
  size_t cut1 = input.find('\x01');
  std::string_view html = input.substr(0, cut1);
  std::string_view css, ops;
  if (cut1 != std::string_view::npos) {
    std::string_view rest = input.substr(cut1 + 1);
    size_t cut2 = rest.find('\x01');
    css = rest.substr(0, cut2);
    if (cut2 != std::string_view::npos)
      ops = rest.substr(cut2 + 1);
  }
  TVantrelElement::SetPseudoFactory(&MakePseudo);
  TVantrelQuietContainer host;
  host.Media.MediaType = 3;
  host.Media.Width = 800;
  host.Media.Height = 600;
  auto doc = TVantrelDocument::CreateFromString(std::string(html) + "<style>" + std::string(css) + "</style>", &host);
  // A restyle makes the generated and fix-up elements again, so the list is
  // taken afresh after each one.
  std::vector<TVantrelElement*> elements;
  auto collect = [&] {
    elements.clear();
    for (const auto& e : doc->Elements())
      // Generated and anonymous (tag-less) elements do not outlive a restyle.
      if (dynamic_cast<TVantrelHtmlTag*>(e.get()) && !e->IsGenerated() && !e->Anonymous && e->GetTagId() >= 0 &&
          e->GetParent())
        elements.push_back(e.get());
  };
  collect();
  for (size_t i = 0; i + 1 < ops.size() && !elements.empty() && i < 64; i += 2) {
    TVantrelElement* e = elements[static_cast<uint8_t>(ops[i]) % elements.size()];
    switch (static_cast<uint8_t>(ops[i + 1]) % 8) {
    case 0:
      e->OnMouseOver();
      break;
    case 1:
      e->OnMouseLeave();
      break;
    case 2:
      e->OnMouseDown();
      break;
    case 3:
      e->OnMouseUp(false);
      break;
    case 4:
      e->SetPseudoClass(sidFocus, true);
      break;
    case 5:
      e->SetPseudoClass(sidFocus, false);
      break;
    case 6:
      e->SetPseudoClass(sidChecked, !dynamic_cast<TVantrelHtmlTag*>(e)->HasPseudoClass(sidChecked));
      break;
    default:
      host.Media.Width = host.Media.Width < 500 ? 800 : 300;
      doc->ApplyMediaChange();
      break;
    }
    doc->UpdateStyles();
    const std::string refreshed = doc->DumpStyles();
    doc->Restyle();
    collect();
    if (refreshed != doc->DumpStyles()) {
      std::fprintf(stderr, "refresh differs from a restyle after change %zu\n", i / 2);
      std::abort();
    }
  }
  doc.reset();
  TVantrelElement::SetPseudoFactory(nullptr);
  return 0;
}
