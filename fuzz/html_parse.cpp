// fuzz-deps: mrv_Vantrel mrv_Base
// The HTML tokenizer and tree builder: any input parses, as a document and
// as a fragment, into a tree whose parent links agree with its child lists,
// within the parser's depth limits.
#include "Vantrel/Vantrel.HtmlParser.h"

#include <cstdlib>
#include <string>
#include <vector>

namespace {

void Check(const TVantrelHtmlNode& root)
{
  std::vector<std::pair<const TVantrelHtmlNode*, int>> stack{{&root, 0}};
  while (!stack.empty()) {
    auto [n, depth] = stack.back();
    stack.pop_back();
    if (depth > 100000)
      std::abort();
    for (const auto& c : n->Children) {
      if (c->Parent != n || c->Kind == nkDocument)
        std::abort();
      if ((c->Kind == nkText || c->Kind == nkWhitespace) && c->Data.empty())
        std::abort();
      stack.push_back({c.get(), depth + 1});
    }
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  const std::string text(reinterpret_cast<const char*>(data), size);
  Check(*ParseDocument(text));
  static const char* const contexts[] = {"div", "table", "tr", "td", "select", "template", "svg", "math",
                                         "title", "textarea", "script", "style", "plaintext", "html", "frameset"};
  const char* ctx = contexts[size ? data[0] % (sizeof(contexts) / sizeof(contexts[0])) : 0];
  Check(*ParseFragment(text, ctx));
  TVantrelTokenizer tz(text);
  TVantrelToken t;
  for (size_t i = 0; i <= size + 2; ++i) {
    tz.NextToken(t);
    if (t.Kind == tkEndOfFile)
      return 0;
  }
  std::abort(); // every token consumes input, so the end must have come
}
