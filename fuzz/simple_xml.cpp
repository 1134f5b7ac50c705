// fuzz-deps: mrv_Vantrel mrv_Base
// The SVG reader: any input gives a document or none, with consistent
// sibling and parent links and at most 257 levels of elements.
#include "Vantrel/Vantrel.SimpleXml.h"

#include <cstdlib>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  auto doc = ParseXml(std::string(reinterpret_cast<const char*>(data), size));
  if (!doc)
    return 0;
  std::vector<std::pair<const TDOMNode*, int>> stack{{doc->DocumentElement.get(), 1}};
  while (!stack.empty()) {
    auto [n, level] = stack.back();
    stack.pop_back();
    if (level > 257)
      std::abort();
    const TDOMNode* prev = nullptr;
    for (const TDOMNode* c = n->FirstChild; c; c = c->NextSibling) {
      if (c->ParentNode != n || c->PreviousSibling != prev)
        std::abort();
      prev = c;
      stack.push_back({c, level + 1});
    }
    if (n->LastChild != prev)
      std::abort();
  }
  return 0;
}
