// fuzz-deps: mrv_Vantrel mrv_Base
// The HTML tokenizer and tree builder on any bytes. The first byte picks a
// whole document or a fragment context and a tokenizer start state. The
// tokenizer ends with an end-of-file token after a number of tokens bounded
// by the input's length, and every text it gives is well-formed UTF-8. The
// tree builder always gives a document whose nodes are linked both ways,
// no deeper than its nesting limit, with named elements, non-empty texts
// and unique attribute names.
#include "Vantrel/Vantrel.HtmlParser.h"
#include "Vantrel/Vantrel.Unicode.h"

#include <cstdlib>
#include <set>
#include <string>

namespace {

const char* const kContexts[] = {"div",   "table",    "tr",      "tbody",  "select", "template", "svg",
                                 "math",  "title",    "textarea", "script", "style",  "plaintext", "td",
                                 "html",  "frameset", "noscript", "caption", "colgroup", "head",  "body",
                                 "iframe", "xmp",     "option",  "p",      "ul",     "annotation-xml", "foreignobject"};
const TVantrelTokenizerState kStates[] = {tsData, tsRcdata, tsRawtext, tsScriptData, tsPlaintext, tsCdataSection};

void CheckTokens(const std::string& text, TVantrelTokenizerState state, bool cdata)
{
  TVantrelTokenizer t(text);
  t.SetState(state);
  t.SetCdataAllowed(cdata);
  TVantrelToken token;
  const size_t bound = 2 * text.size() + 4;
  for (size_t n = 0;; ++n) {
    if (n > bound || !t.NextToken(token))
      std::abort();
    if (!IsValidUtf8(token.Name) || !IsValidUtf8(token.Data) || !IsValidUtf8(token.PublicId) ||
        !IsValidUtf8(token.SystemId))
      std::abort();
    std::set<std::string> names;
    for (const auto& a : token.Attributes)
      if (!names.insert(a.Name).second || !IsValidUtf8(a.Name) || !IsValidUtf8(a.Value))
        std::abort();
    if ((token.Kind == tkStartTag || token.Kind == tkEndTag) && token.Name.empty())
      std::abort();
    if (token.Kind == tkEndOfFile)
      break;
  }
}

void CheckTree(const TVantrelHtmlNode& node, size_t depth)
{
  if (depth > 600)
    std::abort();
  if (!IsValidUtf8(node.Name) || !IsValidUtf8(node.Data))
    std::abort();
  switch (node.Kind) {
  case nkDocument:
    if (depth != 0)
      std::abort();
    break;
  case nkElement: {
    if (node.Name.empty())
      std::abort();
    std::set<std::string> names;
    for (const auto& a : node.Attributes)
      if (!names.insert(a.Name).second || !IsValidUtf8(a.Value))
        std::abort();
    break;
  }
  case nkText:
  case nkWhitespace:
    if (node.Data.empty() || !node.Children.empty())
      std::abort();
    break;
  case nkComment:
    if (!node.Children.empty())
      std::abort();
    break;
  default: std::abort();
  }
  for (const auto& c : node.Children) {
    if (!c || c->Parent != &node)
      std::abort();
    CheckTree(*c, depth + 1);
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  if (size == 0 || size > 1 << 16)
    return 0;
  const uint8_t pick = data[0];
  const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
  CheckTokens(text, kStates[pick % std::size(kStates)], pick & 0x40);
  std::unique_ptr<TVantrelHtmlNode> root;
  if (pick & 0x80)
    root = ParseFragment(text, kContexts[pick % std::size(kContexts)]);
  else
    root = ParseDocument(text);
  if (!root || root->Kind != nkDocument || root->Parent)
    std::abort();
  CheckTree(*root, 0);
  return 0;
}
