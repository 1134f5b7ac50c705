/*
 * Holds JSON as a tree of linked nodes, reads it by recursive descent and writes it back as text.
 * Input bytes become UTF-16 for the parser, which stores names and strings in the nodes as UTF-8
 * and numbers as their source text. A parent owns its children through raw sibling links, and the
 * document owns the root. JsonNestingLimit bounds the recursion of both reader and writer.
 */
#include "XmlJson/XmlJson.Json.h"

#include "Base/Base.Text.h"

#include <algorithm>
#include <vector>

// The message carries line and column for display, while the bare text and the three numbers are
// kept apart for callers that build their own.
EJsonParseError::EJsonParseError(const std::string& text, int32_t position, int32_t line, int32_t column)
    : EJsonError(text + " at line " + std::to_string(line) + ", column " + std::to_string(column)), Position(position),
      Line(line), Column(column), FText(text)
{
}

// ---- nodes ---------------------------------------------------------------------

TJsonNode::TJsonNode(TJsonKind kind) : FKind(kind)
{
  // Gives a new boolean a value the writer can emit before SetValue is called.
  if (kind == jkBoolean)
    FValue = "false";
}

TJsonNode::~TJsonNode()
{
  // Frees the subtree without recursion, so a deep tree cannot exhaust the stack.
  std::vector<TJsonNode*> pending;
  for (TJsonNode* c = FFirstChild; c; c = c->FNextSibling)
    pending.push_back(c);
  FFirstChild = FLastChild = nullptr;
  while (!pending.empty()) {
    TJsonNode* n = pending.back();
    pending.pop_back();
    for (TJsonNode* c = n->FFirstChild; c; c = c->FNextSibling)
      pending.push_back(c);
    // With its links cleared, the node's own destructor finds no children, so the delete below
    // goes one level deep only.
    n->FFirstChild = n->FLastChild = nullptr;
    n->FParent = nullptr;
    delete n;
  }
}

// Links the child in last place and takes ownership of it, without checks: AddChild makes them
// first, and the parser calls this only on arrays and objects it has just created.
void TJsonNode::Append(TJsonNode* child, std::string name)
{
  child->FName = std::move(name);
  child->FParent = this;
  child->FPrevSibling = FLastChild;
  child->FNextSibling = nullptr;
  if (FLastChild)
    FLastChild->FNextSibling = child;
  else
    FFirstChild = child;
  FLastChild = child;
  ++FCount;
}

// Every check comes before the release, so when one raises, the child still belongs to the
// caller's pointer. Duplicate member names are accepted.
TJsonNode* TJsonNode::AddChild(std::unique_ptr<TJsonNode>&& child, const std::string& name, bool hasName)
{
  if (!child)
    throw EJsonError("Child is not assigned");
  if (child->FParent)
    throw EJsonError("Child already has a parent");
  if (FKind == jkObject) {
    if (!hasName)
      throw EJsonError("Object values require a member name");
  } else if (FKind == jkArray) {
    if (hasName)
      throw EJsonError("Array values cannot have a member name");
  } else {
    throw EJsonError("Values can only be added to arrays or objects");
  }
  TJsonNode* c = child.release();
  Append(c, FKind == jkObject ? name : std::string());
  return c;
}

TJsonNode* TJsonNode::AddNew(TJsonKind kind, const std::string& name, bool hasName)
{
  return AddChild(Create(kind), name, hasName);
}

// Works on objects only: it always passes a name, which AddChild refuses for arrays.
TJsonNode* TJsonNode::AddString(const std::string& name, const std::string& text)
{
  TJsonNode* n = AddNew(jkString, name, true);
  n->SetString(text);
  return n;
}

// Searches in insertion order, so of several members with the same name the earliest is found. An
// absent name gives null, but asking a node that is not an object raises.
TJsonNode* TJsonNode::FindMember(const std::string& name) const
{
  if (FKind != jkObject)
    throw EJsonError("Member lookup requires an object");
  for (TJsonNode* c = FFirstChild; c; c = c->FNextSibling)
    if (c->FName == name)
      return c;
  return nullptr;
}

// Sets member to null when the name is absent; a node that is not an object still raises through
// FindMember.
bool TJsonNode::TryGetMember(const std::string& name, TJsonNode*& member) const
{
  member = FindMember(name);
  return member != nullptr;
}

void TJsonNode::GetString(std::string& text) const
{
  if (FKind != jkString)
    throw EJsonError("Value is not a string");
  text = FValue;
}

std::string TJsonNode::GetString() const
{
  std::string s;
  GetString(s);
  return s;
}

void TJsonNode::SetString(const std::string& text)
{
  if (FKind != jkString)
    throw EJsonError("Value is not a string");
  FValue = text;
}

namespace {

// True when s is one whole JSON number.
bool IsJsonNumber(std::string_view s)
{
  size_t i = 0;
  // Treats the end of the text as a non-digit, so the tests below need no bounds checks of their
  // own.
  auto digit = [&](size_t k) { return k < s.size() && s[k] >= '0' && s[k] <= '9'; };
  if (i < s.size() && s[i] == '-')
    ++i;
  if (!digit(i))
    return false;
  // A leading zero stands alone: for "01" the scan stops at index 1, short of the size 2, and the
  // final comparison gives false.
  if (s[i] == '0')
    ++i;
  else
    while (digit(i))
      ++i;
  if (i < s.size() && s[i] == '.') {
    ++i;
    if (!digit(i))
      return false;
    while (digit(i))
      ++i;
  }
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-'))
      ++i;
    if (!digit(i))
      return false;
    while (digit(i))
      ++i;
  }
  // "-0.5e+3" passes sign, zero, fraction and exponent and ends at 7, its size. Anything left
  // over, such as a trailing space, makes the text invalid.
  return i == s.size();
}

} // namespace

// Stores the text as given once it is checked, so "1.50" keeps its last zero. Booleans must be
// spelled in lower case.
void TJsonNode::SetValue(const std::string& text)
{
  if (FKind == jkNumber) {
    if (!IsJsonNumber(text))
      throw EJsonError("Value is not a valid number");
  } else if (FKind == jkBoolean) {
    if (text != "true" && text != "false")
      throw EJsonError("Value is not a valid boolean");
  } else {
    throw EJsonError("Value is not a number or a boolean");
  }
  FValue = text;
}

// ---- writer ----------------------------------------------------------------------

std::string JsonQuote(std::string_view text)
{
  static const char hex[] = "0123456789ABCDEF";
  std::string r;
  r.reserve(text.size() + 2);
  r += '"';
  for (char ch : text) {
    // Where char is signed, bytes from 0x80 up would be negative and count as control characters
    // below; unsigned, they pass through and keep UTF-8 intact.
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
    case 8:
      r += "\\b";
      break;
    case 9:
      r += "\\t";
      break;
    case 10:
      r += "\\n";
      break;
    case 12:
      r += "\\f";
      break;
    case 13:
      r += "\\r";
      break;
    case '"':
      r += "\\\"";
      break;
    case '\\':
      r += "\\\\";
      break;
    default:
      if (c < 32) {
        r += "\\u00";
        r += hex[c >> 4];
        r += hex[c & 15];
      } else {
        r += ch;
      }
    }
  }
  r += '"';
  return r;
}

namespace {

void AppendEscaped(std::string& out, const std::string& s)
{
  // Checks the text first: invalid UTF-8 (an encoded surrogate included)
  // would give a file no reader accepts. The failure is the writer's own.
  try {
    (void)Utf8ToUnicode(s, false);
  } catch (const EXmlJsonUnicodeError& e) {
    // In UTF-8 a surrogate would start with 0xED and a byte from 0xA0 to 0xBF, as in ED A0 80 for
    // 0xD800. The mask tests for that range, so ED 9F, which begins valid characters, does not
    // match.
    for (size_t i = 0; i + 1 < s.size(); ++i)
      if (static_cast<uint8_t>(s[i]) == 0xED && (static_cast<uint8_t>(s[i + 1]) & 0xE0) == 0xA0)
        throw EJsonError("String contains an unpaired UTF-16 surrogate");
    throw EJsonError(e.what());
  }
  out += JsonQuote(s);
}

void WriteNode(std::string& out, const TJsonNode& n, int depth, bool pretty, const std::string& indent,
               const std::string& lineBreak)
{
  // The root has depth 0 and scalars count too. If the limit were 3, [[[1]]] would put its number
  // at depth 3 and still pass, so whatever the parser accepts is shallow enough to be written.
  if (depth > JsonNestingLimit)
    throw EJsonError("Maximum nesting depth exceeded");
  switch (n.Kind()) {
  case jkNull:
    out += "null";
    return;
  case jkBoolean:
  case jkNumber:
    out += n.Value();
    return;
  case jkString:
    AppendEscaped(out, n.Value());
    return;
  case jkArray:
  case jkObject:
    break;
  }
  const bool obj = n.Kind() == jkObject;
  out += obj ? '{' : '[';
  for (TJsonNode* c = n.FirstChild(); c; c = c->NextSibling()) {
    if (c != n.FirstChild())
      out += ',';
    if (pretty) {
      out += lineBreak;
      // One indent more than the container's own level: children of the root get one, its closing
      // bracket none.
      for (int i = 0; i <= depth; ++i)
        out += indent;
    }
    if (obj) {
      AppendEscaped(out, c->Name());
      out += ':';
      if (pretty)
        out += ' ';
    }
    WriteNode(out, *c, depth + 1, pretty, indent, lineBreak);
  }
  // An empty container stays on one line as [] or {} even in pretty form.
  if (pretty && n.Count() > 0) {
    out += lineBreak;
    for (int i = 0; i < depth; ++i)
      out += indent;
  }
  out += obj ? '}' : ']';
}

} // namespace

void TJsonNode::ToJson(std::string& text, bool pretty, const std::string& indent, const std::string& lineBreak) const
{
  // Built in a local string, so the caller's text is unchanged when the writer raises.
  std::string out;
  WriteNode(out, *this, 0, pretty, indent, lineBreak);
  text = std::move(out);
}

// ---- reader ----------------------------------------------------------------------

class TJsonParser {
public:
  // Keeps only a view, so the text must outlive the parser.
  TJsonParser(std::u16string_view text, int32_t maxDepth) : Text(text), MaxDepth(maxDepth) {}

  std::unique_ptr<TJsonNode> Run()
  {
    // Must come first: Peek and Next return 0 for the end of the text, which is unambiguous only
    // once raw nulls are ruled out.
    CheckNulls();
    // Accepts a byte order mark in text given straight to Parse. It counts as column 1.
    if (Peek() == 0xFEFF)
      Next();
    SkipWhitespace();
    std::unique_ptr<TJsonNode> root = ReadValue();
    SkipWhitespace();
    if (Pos < Text.size())
      Fail("Unexpected text after JSON value");
    return root;
  }

private:
  std::u16string_view Text;
  size_t Pos = 0;
  int32_t Line = 1, Column = 1;
  int32_t Depth = 0;
  int32_t MaxDepth;
  bool LastWasCR = false;

  // Reports the next unread unit, not the start of the faulty token. In "[1 2]" the 2 has already
  // been taken when the comma is missed, so the error names column 5.
  [[noreturn]] void Fail(const char* msg) { throw EJsonParseError(msg, static_cast<int32_t>(Pos + 1), Line, Column); }

  void CheckNulls()
  {
    int32_t line = 1, col = 1;
    for (size_t i = 0; i < Text.size(); ++i) {
      const char16_t c = Text[i];
      if (c == 0)
        throw EJsonParseError("Raw null character is not allowed", static_cast<int32_t>(i + 1), line, col);
      if (c == u'\n') {
        ++line;
        col = 1;
      } else {
        ++col;
      }
    }
  }

  char16_t Peek() const { return Pos < Text.size() ? Text[Pos] : 0; }

  // Takes one unit and keeps the line and column in step. CR, LF and CR LF each count as one line
  // break: the CR moves to the next line and LastWasCR stops a following LF from counting again.
  // At the end it returns 0 without moving.
  char16_t Next()
  {
    const char16_t c = Peek();
    if (c == 0)
      return 0;
    ++Pos;
    if (c == u'\r') {
      ++Line;
      Column = 1;
      LastWasCR = true;
    } else if (c == u'\n') {
      if (!LastWasCR)
        ++Line;
      Column = 1;
      LastWasCR = false;
    } else {
      ++Column;
      LastWasCR = false;
    }
    return c;
  }

  void SkipWhitespace()
  {
    for (;;) {
      const char16_t c = Peek();
      if (c == u' ' || c == u'\t' || c == u'\n' || c == u'\r')
        Next();
      else
        return;
    }
  }

  static bool IsDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

  std::unique_ptr<TJsonNode> ReadValue()
  {
    const char16_t c = Peek();
    if (c == u'"') {
      auto n = TJsonNode::Create(jkString);
      n->FValue = ReadString();
      return n;
    }
    if (c == u'-' || IsDigit(c))
      return ReadNumber();
    if (c == u'[' || c == u'{') {
      // Only arrays and objects count. With a MaxDepth of 1, [1] is read and [[1]] fails at the
      // second bracket.
      if (Depth + 1 > MaxDepth)
        Fail("Maximum nesting depth exceeded");
      ++Depth;
      // Lowers the depth on every way out, so siblings are not counted as nested in each other.
      struct DepthGuard {
        int32_t& d;
        ~DepthGuard() { --d; }
      } guard{Depth};
      return c == u'[' ? ReadArray() : ReadObject();
    }
    if (c == u't' || c == u'f' || c == u'n') {
      static const std::u16string_view lits[] = {u"true", u"false", u"null"};
      for (const auto& lit : lits) {
        // Compares just the prefix: "truex" gives a boolean here and fails in the caller, which
        // finds the x where it expects a separator or the end.
        if (Text.substr(Pos, lit.size()) == lit) {
          // Moves past the literal without Next, so column and LastWasCR have to be updated by
          // hand.
          Pos += lit.size();
          Column += static_cast<int32_t>(lit.size());
          LastWasCR = false;
          if (lit == u"null")
            return TJsonNode::Create(jkNull);
          auto n = TJsonNode::Create(jkBoolean);
          n->FValue = lit == u"true" ? "true" : "false";
          return n;
        }
      }
      Fail("Invalid literal");
    }
    Fail("Expected JSON value");
  }

  int HexUnit()
  {
    int v = 0;
    for (int i = 0; i < 4; ++i) {
      const char16_t h = Next();
      // The range test keeps a wide unit from being narrowed into a digit: U+0141 would otherwise
      // turn into 'A'.
      const int d = h < 0x80 ? HexDigitValue(static_cast<char>(h)) : -1;
      if (d < 0)
        Fail("Invalid Unicode escape");
      // For 00E9 the value runs 0, 0, 14 and then 14 * 16 + 9 = 233.
      v = v * 16 + d;
    }
    return v;
  }

  std::string ReadString()
  {
    if (Next() != u'"')
      Fail("Expected string");
    // Collected as UTF-16 and converted once at the end. Surrogates are added only in checked
    // pairs, so that conversion meets no unpaired one.
    std::u16string s;
    for (;;) {
      // Tested before Next, whose 0 at the end would otherwise be reported as a control character.
      if (Pos >= Text.size())
        Fail("Unterminated string");
      const char16_t c = Next();
      if (c == u'"')
        break;
      if (c < 0x20)
        Fail("Unescaped control character in string");
      if (c == u'\\') {
        const char16_t e = Next();
        switch (e) {
        case u'"':
          s += u'"';
          break;
        case u'/':
          s += u'/';
          break;
        case u'\\':
          s += u'\\';
          break;
        case u'b':
          s += char16_t(8);
          break;
        case u'f':
          s += char16_t(12);
          break;
        case u'n':
          s += char16_t(10);
          break;
        case u'r':
          s += char16_t(13);
          break;
        case u't':
          s += char16_t(9);
          break;
        case u'u': {
          const int u = HexUnit();
          if (u >= 0xD800 && u <= 0xDBFF) {
            if (Next() != u'\\' || Next() != u'u')
              Fail("High surrogate must be followed by a low surrogate");
            const int lo = HexUnit();
            if (lo < 0xDC00 || lo > 0xDFFF)
              Fail("High surrogate must be followed by a low surrogate");
            s += static_cast<char16_t>(u);
            s += static_cast<char16_t>(lo);
          } else if (u >= 0xDC00 && u <= 0xDFFF) {
            Fail("Unpaired low surrogate");
          } else {
            s += static_cast<char16_t>(u);
          }
          break;
        }
        default:
          Fail("Invalid string escape");
        }
        continue;
      }
      if (c >= 0xD800 && c <= 0xDBFF) {
        // An unescaped high half must be followed by an unescaped low half; a backslash here
        // fails.
        const char16_t lo = Peek();
        if (lo < 0xDC00 || lo > 0xDFFF)
          Fail("Unpaired high surrogate");
        Next();
        s += c;
        s += lo;
        continue;
      }
      if (c >= 0xDC00 && c <= 0xDFFF)
        Fail("Unpaired low surrogate");
      s += c;
    }
    return UnicodeToUtf8(s);
  }

  // Checks the grammar but computes no value, so neither size nor precision is limited: 1e999 is
  // kept as written. Reading stops at the first unit that does not fit, and the caller judges what
  // follows.
  std::unique_ptr<TJsonNode> ReadNumber()
  {
    const size_t start = Pos;
    if (Peek() == u'-')
      Next();
    if (Peek() == u'0') {
      Next();
      if (IsDigit(Peek()))
        Fail("Leading zero in number");
    } else if (Peek() >= u'1' && Peek() <= u'9') {
      while (IsDigit(Peek()))
        Next();
    } else {
      Fail("Invalid number");
    }
    if (Peek() == u'.') {
      Next();
      if (!IsDigit(Peek()))
        Fail("Fraction requires a digit");
      while (IsDigit(Peek()))
        Next();
    }
    if (Peek() == u'e' || Peek() == u'E') {
      Next();
      if (Peek() == u'+' || Peek() == u'-')
        Next();
      if (!IsDigit(Peek()))
        Fail("Exponent requires a digit");
      while (IsDigit(Peek()))
        Next();
    }
    auto n = TJsonNode::Create(jkNumber);
    // Narrowing to char loses nothing, since only ASCII digits, signs, the point and e or E get
    // this far.
    n->FValue.assign(Text.begin() + static_cast<std::ptrdiff_t>(start),
                     Text.begin() + static_cast<std::ptrdiff_t>(Pos));
    return n;
  }

  std::unique_ptr<TJsonNode> ReadArray()
  {
    Next();
    auto arr = TJsonNode::Create(jkArray);
    SkipWhitespace();
    // The empty array is accepted only here, so [1,] fails: after the comma ReadValue meets the
    // bracket and expects a value.
    if (Peek() == u']') {
      Next();
      return arr;
    }
    for (;;) {
      // The array owns each value as soon as it is read, so a later failure frees the partial tree
      // with it.
      arr->Append(ReadValue().release(), std::string());
      SkipWhitespace();
      const char16_t c = Next();
      if (c == u']')
        return arr;
      if (c != u',')
        Fail("Expected comma or closing bracket");
      SkipWhitespace();
    }
  }

  std::unique_ptr<TJsonNode> ReadObject()
  {
    Next();
    auto obj = TJsonNode::Create(jkObject);
    SkipWhitespace();
    if (Peek() == u'}') {
      Next();
      return obj;
    }
    for (;;) {
      // Also rejects a trailing comma, as the closing brace is no member name.
      if (Peek() != u'"')
        Fail("Expected object member name");
      std::string name = ReadString();
      SkipWhitespace();
      if (Next() != u':')
        Fail("Expected colon after object member name");
      SkipWhitespace();
      // Repeated names are all kept in source order; FindMember returns the first.
      obj->Append(ReadValue().release(), std::move(name));
      SkipWhitespace();
      const char16_t c = Next();
      if (c == u'}')
        return obj;
      if (c != u',')
        Fail("Expected comma or closing brace");
      SkipWhitespace();
    }
  }
};

// ---- document ----------------------------------------------------------------------

TJsonNode* TJsonDocument::NewRoot(TJsonKind kind)
{
  // Replaces the earlier tree, so node pointers into it become invalid. The returned root stays
  // owned by the document.
  FRoot = TJsonNode::Create(kind);
  return FRoot.get();
}

void TJsonDocument::Parse(std::u16string_view text)
{
  if (MaxDepth < 1)
    throw EJsonError("MaxDepth must be at least one");
  // A MaxDepth above JsonNestingLimit has no effect, which bounds the parser's recursion.
  TJsonParser parser(text, std::min(MaxDepth, JsonNestingLimit));
  // Assigned only after a complete parse, so a failed one leaves the previous tree in place.
  FRoot = parser.Run();
}

void TJsonDocument::LoadFromUtf8(TByteSpan bytes)
{
  // Bad UTF-8 raises EXmlJsonUnicodeError before any parsing. The mark is dropped here, so error
  // positions do not count it.
  const std::u16string text = Utf8ToUnicode(bytes, true);
  Parse(text);
}

void TJsonDocument::LoadFromUtf8(std::string_view bytes)
{
  LoadFromUtf8(TByteSpan(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
}

void TJsonDocument::ToJson(std::string& text, bool pretty, const std::string& indent,
                           const std::string& lineBreak) const
{
  if (!FRoot)
    throw EJsonError("Document has no root value");
  FRoot->ToJson(text, pretty, indent, lineBreak);
}

void TJsonDocument::SaveToStream(TStream* stream, bool pretty) const
{
  std::string text;
  // The whole text is made before the first byte is written, so a tree that cannot be written
  // leaves the stream untouched.
  ToJson(text, pretty, "  ", "\n");
  WriteRawBytes(stream, text);
}
