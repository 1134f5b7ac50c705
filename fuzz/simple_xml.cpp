// fuzz-deps: mrv_Vantrel mrv_Base
// The SVG reader: any input gives a document or none, with consistent
// sibling and parent links, at most 257 levels of elements, tag names in
// lower case, a value for every attribute name and well-formed UTF-8 texts.
#include "Vantrel/base/Vantrel.Unicode.h"
#include "Vantrel/svg/Vantrel.SimpleXml.h"

#include <cstdlib>
#include <string>
#include <vector>

namespace {

void CheckElement(const TDOMNode& n)
{
  if (!IsValidUtf8(n.NodeValue))
    std::abort();
  if (n.NodeType != TDOMNode::ntElement)
    return;
  const auto& e = static_cast<const TDOMElement&>(n);
  if (e.AttributeNames.size() != e.AttributeValues.size() || !IsValidUtf8(e.TagName))
    std::abort();
  for (const char c : e.TagName)
    if (c >= 'A' && c <= 'Z')
      std::abort();
  for (size_t i = 0; i < e.AttributeNames.size(); ++i)
    if (!IsValidUtf8(e.AttributeNames[i]) || !IsValidUtf8(e.AttributeValues[i]))
      std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  auto doc = ParseXml(std::string(reinterpret_cast<const char*>(data), size));
  if (!doc)
    return 0;
  if (!doc->DocumentElement || doc->DocumentElement->ParentNode)
    std::abort();
  std::vector<std::pair<const TDOMNode*, int>> stack{{doc->DocumentElement.get(), 1}};
  while (!stack.empty()) {
    auto [n, level] = stack.back();
    stack.pop_back();
    if (level > 257)
      std::abort();
    CheckElement(*n);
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
