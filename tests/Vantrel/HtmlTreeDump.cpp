/*
 * Splits a corpus file into cases at its marker lines, and prints a node tree as text with one
 * line an item, indented by depth. DumpTree picks the node to start from and writes the mode line
 * for a whole document; DumpChildren then recurses, joining neighbouring text nodes and passing
 * text, comments and attribute values through Escape, so that a line break in the data can't split
 * an output line. All state is local to a call.
 */
#include "HtmlTreeDump.h"

#include "support/TestSupport.h"

#include <algorithm>
#include <sstream>

namespace htmltest {

std::vector<TCase> ReadCorpus(const std::string& path)
{
  const std::string all = mrvtest::ReadFile(path);
  // Without a slash rfind gives npos, and npos + 1 wraps to 0, so the whole path is kept.
  const std::string file = path.substr(path.rfind('/') + 1);
  std::vector<TCase> cases;
  std::vector<std::string> lines;
  size_t start = 0;
  for (;;) {
    const size_t nl = all.find('\n', start);
    lines.push_back(all.substr(start, nl == std::string::npos ? std::string::npos : nl - start));
    if (nl == std::string::npos)
      break;
    start = nl + 1;
  }
  TCase* cur = nullptr;
  std::vector<std::string> body;
  auto finish = [&] {
    if (!cur)
      return;
    std::string text;
    for (size_t i = 0; i < body.size(); ++i) {
      if (i)
        text += '\n';
      text += body[i];
    }
    // One final line break goes: body lines "abc" and "" join to "abc\n" and are stored as "abc".
    if (!text.empty() && text.back() == '\n')
      text.pop_back();
    cur->Text = text;
    body.clear();
  };
  for (const auto& line : lines) {
    if (line == "#data" || line.rfind("#fragment ", 0) == 0) {
      // Must run before the push_back, which may move the cases and leave cur dangling.
      finish();
      cases.push_back(TCase{file, "", false, ""});
      cur = &cases.back();
      if (line != "#data") {
        cur->Fragment = true;
        cur->Context = line.substr(10);
        while (!cur->Context.empty() && cur->Context.back() == ' ')
          cur->Context.pop_back();
      }
    } else if (cur) {
      body.push_back(line);
    }
  }
  finish();
  return cases;
}

namespace {

std::string Escape(const std::string& s)
{
  std::string o;
  for (char c : s) {
    switch (c) {
    case '\\':
      o += "\\\\";
      break;
    case '\n':
      o += "\\n";
      break;
    case '\t':
      o += "\\t";
      break;
    case '\r':
      o += "\\r";
      break;
    default:
      o += c;
    }
  }
  return o;
}

void DumpChildren(const TVantrelHtmlNode& node, int depth, std::string& out)
{
  const std::string indent = "| " + std::string(static_cast<size_t>(depth) * 2, ' ');
  std::string text;
  bool haveText = false;
  // Tests haveText, not the text itself, so that a node with empty data still gives a line of two
  // quotes.
  auto flush = [&] {
    if (haveText)
      out += indent + "\"" + Escape(text) + "\"\n";
    text.clear();
    haveText = false;
  };
  for (const auto& c : node.Children) {
    if (c->Kind == nkText || c->Kind == nkWhitespace) {
      text += c->Data;
      haveText = true;
      continue;
    }
    flush();
    if (c->Kind == nkComment) {
      out += indent + "<!-- " + Escape(c->Data) + " -->\n";
    } else if (c->Kind == nkElement) {
      const char* ns = c->Namespace == nsSvg ? "svg " : c->Namespace == nsMathMl ? "math " : "";
      out += indent + "<" + ns + c->Name + ">\n";
      // A sorted copy: the dump doesn't depend on the source order, and the tree stays as it was.
      auto attrs = c->Attributes;
      std::sort(attrs.begin(), attrs.end(),
                [](const TVantrelHtmlAttribute& a, const TVantrelHtmlAttribute& b) { return a.Name < b.Name; });
      for (const auto& a : attrs)
        out += indent + "  " + a.Name + "=\"" + Escape(a.Value) + "\"\n";
      DumpChildren(*c, depth + 1, out);
    }
  }
  flush();
}

} // namespace

std::string DumpTree(const TVantrelHtmlNode& doc, bool fragment)
{
  std::string out;
  if (fragment) {
    if (!doc.Children.empty())
      DumpChildren(*doc.Children.front(), 0, out);
    return out;
  }
  // Indexed by QuirksMode, so the order must follow its values.
  static const char* const modes[] = {"no-quirks", "quirks", "limited-quirks"};
  out += std::string("#mode ") + modes[doc.QuirksMode] + "\n";
  DumpChildren(doc, 0, out);
  return out;
}

} // namespace htmltest
