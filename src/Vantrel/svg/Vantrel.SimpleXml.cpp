/*
 * Turns SVG text into a tree of linked nodes. ParseXml cleans the input as UTF-8, skips what
 * stands before the root and starts a recursive descent: ParseElement reads a start tag and
 * ParseChildren its content, each calling the other. They share the cursor Pos, so a helper must
 * leave it where the next one expects to go on. Malformed markup is skipped or kept as plain text;
 * a null result means that no root element was found.
 */
#include "Vantrel/svg/Vantrel.SimpleXml.h"

#include "Base/Base.Text.h"

#include "Vantrel/base/Vantrel.Unicode.h"

TDOMNode::~TDOMNode()
{
  TDOMNode* c = FirstChild;
  while (c) {
    // The link lives in the node being deleted, so it is read first.
    TDOMNode* next = c->NextSibling;
    delete c;
    c = next;
  }
}

// The child must not be null or still be linked elsewhere: its old links are overwritten, and this
// node's destructor frees it from now on.
void TDOMNode::AppendChild(std::unique_ptr<TDOMNode> child)
{
  TDOMNode* c = child.release();
  c->ParentNode = this;
  c->PreviousSibling = LastChild;
  c->NextSibling = nullptr;
  if (LastChild)
    LastChild->NextSibling = c;
  else
    FirstChild = c;
  LastChild = c;
}

// Prefixes are dropped and case is kept when parsing, so xlink:href is found as "href". An empty
// result may also be an attribute with an empty value.
std::string TDOMElement::GetAttribute(std::string_view name) const
{
  for (size_t i = 0; i < AttributeNames.size(); ++i)
    if (AttributeNames[i] == name)
      return AttributeValues[i];
  return std::string();
}

namespace {

// Bounds the recursion of ParseElement and ParseChildren; content below this depth is passed over
// by a loop.
constexpr int kMaxDepth = 256;

struct TXmlParser {
  std::string Text;
  size_t Pos = 0; // 0-based here
  size_t Size = 0;
  int Depth = 0;

  bool AtEnd() const { return Pos >= Size; }
  char Cur() const { return Pos < Size ? Text[Pos] : '\0'; }
  // compare throws when Pos is beyond the text, so Pos must never pass Size.
  bool StartsWith(std::string_view s) const { return Text.compare(Pos, s.size(), s) == 0; }

  static bool IsNameStop(char c)
  {
    return c == '\t' || c == '\n' || c == '\r' || c == ' ' || c == '/' || c == '=' || c == '>';
  }
  static bool IsSpace(char c) { return c == '\t' || c == '\n' || c == '\r' || c == ' '; }

  void SkipPast(std::string_view end)
  {
    const size_t at = Text.find(end, Pos);
    Pos = at == std::string::npos ? Size : at + end.size();
  }

  // "<!" ... ">" with balanced angle brackets.
  void SkipBalanced()
  {
    // The opening "<" makes the level 1, so in <!DOCTYPE a [<!ENTITY b "c">]> the levels run 1, 2,
    // 1, 0 and only the last ">" ends it.
    int level = 0;
    while (!AtEnd()) {
      const char c = Text[Pos++];
      if (c == '<')
        ++level;
      else if (c == '>' && --level <= 0)
        return;
    }
  }

  // Skips a comment, processing instruction, CDATA section or other "<!"
  // construct at the position; false when there is none.
  bool SkipMarkup()
  {
    if (StartsWith("<!--")) {
      Pos += 4;
      SkipPast("-->");
    } else if (StartsWith("<?")) {
      Pos += 2;
      SkipPast("?>");
    } else if (StartsWith("<![CDATA[")) {
      Pos += 9;
      SkipPast("]]>");
    } else if (StartsWith("<!")) {
      SkipBalanced();
    } else {
      return false;
    }
    return true;
  }

  std::string ReadName()
  {
    const size_t start = Pos;
    while (!AtEnd() && !IsNameStop(Text[Pos]))
      ++Pos;
    return Text.substr(start, Pos - start);
  }

  static std::string DropPrefix(std::string name)
  {
    const size_t colon = name.find(':');
    return colon == std::string::npos ? name : name.substr(colon + 1);
  }

  // Decodes the text between "&" and ";".
  static std::string DecodeEntity(const std::string& name)
  {
    if (name == "lt")
      return "<";
    if (name == "gt")
      return ">";
    if (name == "amp")
      return "&";
    if (name == "quot")
      return "\"";
    if (name == "apos")
      return "'";
    const std::string asWritten = "&" + name + ";";
    if (name.size() < 2 || name[0] != '#')
      return asWritten;
    const bool hex = name[1] == 'x' || name[1] == 'X';
    const size_t first = hex ? 2 : 1;
    if (first >= name.size())
      return asWritten;
    uint32_t v = 0;
    for (size_t i = first; i < name.size(); ++i) {
      const char c = name[i];
      const int d = hex ? HexDigitValue(c) : (c >= '0' && c <= '9' ? c - '0' : -1);
      if (d < 0)
        return asWritten;
      v = v * (hex ? 16 : 10) + static_cast<uint32_t>(d);
      // Holding at 0x110000 marks the number as too large and keeps further digits from
      // overflowing it.
      if (v > 0x10FFFF)
        v = 0x110000;
    }
    if (v == 0)
      return asWritten;
    if (v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF))
      v = 0xFFFD;
    std::string out;
    AppendUtf8(out, v);
    return out;
  }

  // Reads text up to the stop character (a quote, or "<" for character
  // data), decoding entities; the stop character is not consumed.
  std::string ReadText(char stop)
  {
    std::string out;
    while (!AtEnd() && Text[Pos] != stop) {
      const char c = Text[Pos];
      if (c != '&') {
        out.push_back(c);
        ++Pos;
        continue;
      }
      size_t p = Pos + 1;
      size_t n = 0;
      while (p < Size && n < 33) {
        const char d = Text[p];
        if (d == ';' || d == stop || d == '<' || static_cast<unsigned char>(d) < '!')
          break;
        ++p;
        ++n;
      }
      if (p < Size && Text[p] == ';') {
        out += DecodeEntity(Text.substr(Pos + 1, n));
        Pos = p + 1;
      } else {
        // No ";" in reach: the "&" stands for itself and what follows is read as normal text.
        out.push_back('&');
        ++Pos;
      }
    }
    return out;
  }

  // Called just after a start tag, which count stands for. It counts tags in a loop instead of
  // recursing and ends after the matching end tag, without comparing names.
  void SkipElement()
  {
    int count = 1;
    while (!AtEnd() && count > 0) {
      if (Cur() != '<') {
        ++Pos;
        continue;
      }
      if (StartsWith("</")) {
        --count;
        SkipPast(">");
        continue;
      }
      if (SkipMarkup())
        continue;
      // A start tag: scan to its ">", quoted values may hold ">".
      char quote = 0;
      // A "/" right before ">" means an empty element; after b="/" it is the closing quote that
      // precedes, so that tag still opens one.
      char prev = 0;
      ++Pos;
      while (!AtEnd()) {
        const char c = Text[Pos++];
        if (quote) {
          if (c == quote)
            quote = 0;
        } else if (c == '"' || c == '\'') {
          quote = c;
        } else if (c == '>') {
          if (prev != '/')
            ++count;
          break;
        }
        prev = c;
      }
    }
  }

  // Returns null with Pos back at the "<" when no name follows; otherwise an element, even if the
  // text ends inside it.
  std::unique_ptr<TDOMElement> ParseElement()
  {
    if (Cur() != '<')
      return nullptr;
    const size_t start = Pos;
    ++Pos;
    std::string name = ReadName();
    if (name.empty()) {
      Pos = start;
      return nullptr;
    }
    auto el = std::make_unique<TDOMElement>();
    name = DropPrefix(name);
    for (char& c : name)
      if (c >= 'A' && c <= 'Z')
        c = static_cast<char>(c + 32);
    el->TagName = name;
    bool empty = false;
    while (!AtEnd()) {
      while (!AtEnd() && IsSpace(Cur()))
        ++Pos;
      if (AtEnd() || Cur() == '/' || Cur() == '>')
        break;
      std::string an = ReadName();
      if (an.empty()) {
        ++Pos; // a character that starts no name
        continue;
      }
      an = DropPrefix(an);
      size_t p = Pos;
      while (p < Size && IsSpace(Text[p]))
        ++p;
      std::string value;
      if (p < Size && Text[p] == '=') {
        Pos = p + 1;
        while (!AtEnd() && IsSpace(Cur()))
          ++Pos;
        if (Cur() == '"' || Cur() == '\'') {
          const char q = Cur();
          ++Pos;
          value = ReadText(q);
          if (!AtEnd())
            ++Pos; // the closing quote
        }
      } else {
        value = an;
      }
      el->AttributeNames.push_back(an);
      el->AttributeValues.push_back(value);
    }
    if (Cur() == '/') {
      empty = true;
      ++Pos;
      if (Cur() == '>')
        ++Pos;
    } else if (Cur() == '>') {
      ++Pos;
    }
    if (!empty && !AtEnd()) {
      if (Depth < kMaxDepth) {
        ++Depth;
        ParseChildren(*el);
        --Depth;
      } else {
        // The element is kept without children; passing its content keeps the parent in step with
        // the end tags.
        SkipElement();
      }
    }
    return el;
  }

  // Any end tag closes el, whatever its name; at the end of the text el keeps what was read so
  // far.
  void ParseChildren(TDOMElement& el)
  {
    // Whitespace between other elements is only formatting and makes no node.
    const bool keepSpace = el.TagName == "text" || el.TagName == "tspan";
    while (!AtEnd()) {
      if (Cur() == '<') {
        if (StartsWith("</")) {
          Pos += 2;
          ReadName();
          SkipPast(">");
          return;
        }
        // Must come before SkipMarkup, which would drop the section. Its text is kept raw, with
        // entities undecoded.
        if (StartsWith("<![CDATA[")) {
          Pos += 9;
          const size_t end = Text.find("]]>", Pos);
          const size_t stop = end == std::string::npos ? Size : end;
          if (stop > Pos) {
            auto t = std::make_unique<TDOMNode>(TDOMNode::ntText);
            t->NodeValue = Text.substr(Pos, stop - Pos);
            el.AppendChild(std::move(t));
          }
          Pos = end == std::string::npos ? Size : end + 3;
          continue;
        }
        if (SkipMarkup())
          continue;
        auto child = ParseElement();
        if (child)
          el.AppendChild(std::move(child));
        else
          ++Pos; // a "<" that starts no element is dropped
        continue;
      }
      std::string text = ReadText('<');
      bool onlySpace = true;
      for (char c : text)
        if (!IsSpace(c)) {
          onlySpace = false;
          break;
        }
      if (!text.empty() && (!onlySpace || keepSpace)) {
        auto t = std::make_unique<TDOMNode>(TDOMNode::ntText);
        t->NodeValue = std::move(text);
        el.AppendChild(std::move(t));
      }
    }
  }
};

} // namespace

std::unique_ptr<TXMLDocument> ParseXml(const std::string& input)
{
  TXmlParser p;
  p.Text = SanitizeUtf8(input);
  p.Size = p.Text.size();
  if (p.StartsWith("\xEF\xBB\xBF"))
    p.Pos = 3;
  // Whitespace, comments, declarations and a doctype may alternate before the root; anything else
  // ends the loop.
  for (;;) {
    while (!p.AtEnd() && static_cast<unsigned char>(p.Cur()) <= 32)
      ++p.Pos;
    if (!p.SkipMarkup())
      break;
  }
  if (p.AtEnd())
    return nullptr;
  auto root = p.ParseElement();
  if (!root)
    return nullptr;
  auto doc = std::make_unique<TXMLDocument>();
  // The root hangs on DocumentElement alone: it is not in the document's child list and its
  // ParentNode stays null. What follows the root is not read.
  doc->DocumentElement = std::move(root);
  return doc;
}
