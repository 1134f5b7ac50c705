// fuzz-deps: mrv_Vantrel mrv_Base
// The HTML tokenizer and tree builder: any input parses, as a document and
// as a fragment, into a tree whose parent links agree with its child lists,
// within the parser's depth limits, with named elements, non-empty texts,
// unique attribute names and well-formed UTF-8 everywhere. The tokenizer,
// started in any content state, ends with an end-of-file token after a
// number of tokens bounded by the input's length.
#include "Vantrel/base/Vantrel.Unicode.h"
#include "Vantrel/html/Vantrel.HtmlParser.h"
#include "Vantrel/html/Vantrel.HtmlTokenizer.h"

#include <cstdlib>
#include <set>
#include <string>
#include <vector>

namespace {

void CheckAttributes(const TVantrelHtmlAttributeList& attributes)
{
  std::set<std::string> names;
  for (const auto& a : attributes)
    if (!names.insert(a.Name).second || !IsValidUtf8(a.Name) || !IsValidUtf8(a.Value))
      std::abort();
}

void Check(const TVantrelHtmlNode& root)
{
  if (root.Kind != nkDocument || root.Parent)
    std::abort();
  std::vector<std::pair<const TVantrelHtmlNode*, int>> stack{{&root, 0}};
  while (!stack.empty()) {
    auto [n, depth] = stack.back();
    stack.pop_back();
    if (depth > 600 || !IsValidUtf8(n->Name) || !IsValidUtf8(n->Data))
      std::abort();
    if (n->Kind == nkElement && n->Name.empty())
      std::abort();
    CheckAttributes(n->Attributes);
    for (const auto& c : n->Children) {
      if (c->Parent != n || c->Kind == nkDocument || (n->Kind != nkDocument && n->Kind != nkElement))
        std::abort();
      if ((c->Kind == nkText || c->Kind == nkWhitespace) && c->Data.empty())
        std::abort();
      stack.push_back({c.get(), depth + 1});
    }
  }
}

void CheckTokens(const std::string& text, TVantrelTokenizerState state, bool cdata)
{
  TVantrelTokenizer tz(text);
  tz.SetState(state);
  tz.SetCdataAllowed(cdata);
  TVantrelToken t;
  // Every token consumes input (a character reference may give two code
  // points), so the end must come.
  for (size_t i = 0; i <= 2 * text.size() + 2; ++i) {
    tz.NextToken(t);
    if (!IsValidUtf8(t.Name) || !IsValidUtf8(t.Data) || !IsValidUtf8(t.PublicId) || !IsValidUtf8(t.SystemId))
      std::abort();
    if ((t.Kind == tkStartTag || t.Kind == tkEndTag) && t.Name.empty())
      std::abort();
    CheckAttributes(t.Attributes);
    if (t.Kind == tkEndOfFile)
      return;
  }
  std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  if (size > 1 << 16)
    return 0;
  const std::string text(reinterpret_cast<const char*>(data), size);
  Check(*ParseDocument(text));
  static const char* const contexts[] = {
      "div",      "table",    "tr",    "td",        "select",         "template",     "svg",     "math",     "title",
      "textarea", "script",   "style", "plaintext", "html",           "frameset",     "caption", "colgroup", "head",
      "body",     "noscript", "xmp",   "option",    "annotation-xml", "foreignobject"};
  const uint8_t pick = size ? data[0] : 0;
  Check(*ParseFragment(text, contexts[pick % std::size(contexts)]));
  static const TVantrelTokenizerState states[] = {tsData,       tsRcdata,    tsRawtext,
                                                  tsScriptData, tsPlaintext, tsCdataSection};
  CheckTokens(text, tsData, false);
  CheckTokens(text, states[pick % std::size(states)], pick & 0x40);
  return 0;
}
