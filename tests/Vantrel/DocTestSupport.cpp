/*
 * Turns selectors, elements and trees into forms that tests can compare or feed to other tools.
 * The helpers keep no state between calls.
 */
#include "DocTestSupport.h"

#include <algorithm>
#include <sstream>

namespace doctest {

std::string DumpCounters(const TVantrelElement& e)
{
  return TVantrelDocument::DumpCounters(e);
}

// Without a document the element comes straight from new, unregistered.
TVantrelElement* MakeTestPseudo(TVantrelDocument* document, bool after)
{
  auto* e = new TVantrelHtmlTag(document);
  e->SetTagName(after ? "-tag-after" : "-tag-before");
  return document ? document->RegisterElement(e) : e;
}

// Climbs to the root, putting each part in front. The index counts earlier siblings of whatever
// tag, leaving out generated ones and those with a negative tag id, so a body after head is
// body[2]. Null gives an empty path.
std::string ElementPath(const TVantrelElement* e)
{
  std::string path;
  for (; e; e = e->GetParent()) {
    int32_t index = 1;
    if (const TVantrelElement* p = e->GetParent())
      for (const TVantrelElement* s : p->GetChildren()) {
        if (s == e)
          break;
        if (s->GetTagId() >= 0 && !s->IsGenerated())
          ++index;
      }
    std::string part = e->GetTagName() + "[" + std::to_string(index) + "]";
    path = path.empty() ? part : part + "/" + path;
  }
  return path;
}

std::string JsonString(const std::string& s)
{
  std::string out = "\"";
  for (char c : s) {
    // Only the backslash is added here; the last branch below appends the character itself.
    if (c == '"' || c == '\\')
      out += '\\';
    if (c == '\n')
      out += "\\n";
    else if (c == '\t')
      out += "\\t";
    else if (c == '\r')
      out += "\\r";
    else if (static_cast<unsigned char>(c) < 0x20) {
      static const char hex[] = "0123456789abcdef";
      out += "\\u00";
      out += hex[(c >> 4) & 0xF];
      out += hex[c & 0xF];
    } else
      out += c;
  }
  return out + "\"";
}

TVantrelCssSelectorList ParseSelectors(const std::string& text, bool quirks)
{
  TVantrelCssTokenList tokens = TVantrelCssParser::ParseText(text, cpfNest);
  return ParseSelectorList(tokens, 0, quirks);
}

std::string DumpTree(const TVantrelElement* root)
{
  std::string out;
  struct Item {
    const TVantrelElement* E;
    int Depth;
  };
  // An explicit stack avoids recursion on deep trees. Children are pushed last to first so that
  // the first is printed first.
  std::vector<Item> stack{{root, 0}};
  while (!stack.empty()) {
    Item it = stack.back();
    stack.pop_back();
    if (!it.E)
      continue;
    out += std::string(size_t(it.Depth) * 2, ' ') + it.E->GetDumpName() + "\n";
    const auto& c = it.E->GetChildren();
    for (auto k = c.rbegin(); k != c.rend(); ++k)
      stack.push_back({*k, it.Depth + 1});
  }
  return out;
}

} // namespace doctest
