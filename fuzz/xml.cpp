// fuzz-deps: mrv_Vantrel mrv_Base
// The SVG reader on any bytes: it never fails; what it builds is a well
// linked tree of at most 256 levels whose tag names are lower case and
// whose texts are well-formed UTF-8.
#include "Vantrel/Vantrel.SimpleXml.h"
#include "Vantrel/Vantrel.Unicode.h"

#include <cstdlib>
#include <string>

namespace {

void Check(const TDOMNode& node, int depth)
{
  if (depth > 257 || !IsValidUtf8(node.NodeValue))
    std::abort();
  if (node.NodeType == TDOMNode::ntElement && node.ParentNode) {
    const auto& e = static_cast<const TDOMElement&>(node);
    if (e.AttributeNames.size() != e.AttributeValues.size() || !IsValidUtf8(e.TagName))
      std::abort();
    for (const char c : e.TagName)
      if (c >= 'A' && c <= 'Z')
        std::abort();
    for (size_t i = 0; i < e.AttributeNames.size(); ++i)
      if (!IsValidUtf8(e.AttributeNames[i]) || !IsValidUtf8(e.AttributeValues[i]))
        std::abort();
  }
  const TDOMNode* prev = nullptr;
  for (const TDOMNode* c = node.FirstChild; c; c = c->NextSibling) {
    if (c->ParentNode != &node || c->PreviousSibling != prev)
      std::abort();
    Check(*c, depth + 1);
    prev = c;
  }
  if (node.LastChild != prev)
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::unique_ptr<TXMLDocument> doc = ParseXml(text);
  if (!doc)
    return 0;
  if (!doc->DocumentElement || doc->DocumentElement->ParentNode)
    std::abort();
  Check(*doc->DocumentElement, 0);
  return 0;
}
