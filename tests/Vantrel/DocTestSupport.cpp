#include "DocTestSupport.h"

#include <algorithm>
#include <sstream>

namespace doctest {

std::string DumpStyle(const TVantrelStyle& style)
{
  std::vector<int32_t> ids;
  for (const auto& [id, v] : style.Values)
    ids.push_back(id);
  std::sort(ids.begin(), ids.end());
  std::ostringstream out;
  for (int32_t id : ids) {
    const TVantrelPropertyValue& v = style.GetProperty(id);
    out << StringIdName(id) << " " << int(v.Kind) << (v.Important ? "!" : "") << " " << v.IntValue << " "
        << v.Number << " " << v.Length.Value() << "/" << int(v.Length.Units()) << " " << int(v.Color.r) << ","
        << int(v.Color.g) << "," << int(v.Color.b) << "," << int(v.Color.a) << " '" << v.Text << "'";
    for (const auto& t : v.TextList)
      out << " [" << t << "]";
    out << "\n";
  }
  return out.str();
}

std::string DumpCounters(const TVantrelElement& e)
{
  std::vector<std::string> items;
  if (const auto* c = e.GetCounters())
    for (const auto& [id, value] : *c)
      items.push_back(StringIdName(id) + "=" + std::to_string(value));
  std::sort(items.begin(), items.end());
  std::string out;
  for (const auto& i : items)
    out += (out.empty() ? "" : " ") + i;
  return out;
}

TVantrelElement* MakeTestPseudo(TVantrelDocument* document, bool after)
{
  auto* e = new TVantrelHtmlTag(document);
  e->SetTagName(after ? "-tag-after" : "-tag-before");
  return document ? document->RegisterElement(e) : e;
}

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
