/*
 * Turns CSS text into a flat list of tokens and turns tokens back into text. The constructor
 * normalises the text, then ReadTokens calls NextToken until the end token. NextToken looks at one
 * code point, picks a Consume routine by it and stores the raw source slice in Text. These
 * routines share the byte offset Pos, plus Current and PrevPos, which let Reconsume step back over
 * the last code point. TVantrelCssTokenList owns its tokens and frees them, while
 * TVantrelCssTokenView only points at them.
 */
#include "Vantrel/css/Vantrel.CssTokenizer.h"

#include "Vantrel/base/Vantrel.Unicode.h"
#include "Vantrel/css/Vantrel.CssText.h"

#include <algorithm>
#include <climits>
#include <cmath>

// ---- Token lists ----

void TVantrelCssTokenView::Delete(int32_t index, int32_t count)
{
  // Only the pointers are removed here; the tokens live on in the list that owns them.
  if (index < 0 || count <= 0 || index >= Count())
    return;
  count = std::min(count, Count() - index);
  Items.erase(Items.begin() + index, Items.begin() + index + count);
}

TVantrelCssTokenList::~TVantrelCssTokenList()
{
  Free(0, Count());
}

TVantrelCssTokenList::TVantrelCssTokenList(TVantrelCssTokenList&& o) noexcept
{
  Items.swap(o.Items);
}

TVantrelCssTokenList& TVantrelCssTokenList::operator=(TVantrelCssTokenList&& o) noexcept
{
  // Without this test, assigning a list to itself would free its own tokens.
  if (this != &o) {
    Clear();
    Items.swap(o.Items);
  }
  return *this;
}

// Leaves dangling pointers in Items, so callers must erase or clear those slots straight after.
void TVantrelCssTokenList::Free(int32_t index, int32_t count)
{
  for (int32_t i = index; i < index + count; ++i)
    delete Items[size_t(i)];
}

// Hands ownership to the caller but leaves a null slot, so Count and the other indexes stay as
// they were. The index must be in range. A later Free passes over the slot, as deleting null does
// nothing.
std::unique_ptr<TVantrelCssToken> TVantrelCssTokenList::Take(int32_t index)
{
  std::unique_ptr<TVantrelCssToken> t(Items[size_t(index)]);
  Items[size_t(index)] = nullptr;
  return t;
}

void TVantrelCssTokenList::Delete(int32_t index, int32_t count)
{
  if (index < 0 || count <= 0 || index >= Count())
    return;
  count = std::min(count, Count() - index);
  Free(index, count);
  Items.erase(Items.begin() + index, Items.begin() + index + count);
}

// Puts all tokens of source in the place of one token, which is freed; an empty source just
// removes it. The index must be in range.
void TVantrelCssTokenList::Replace(int32_t index, TVantrelCssTokenList&& source)
{
  Free(index, 1);
  Items.erase(Items.begin() + index);
  Items.insert(Items.begin() + index, source.Items.begin(), source.Items.end());
  // The pointers now belong to this list; left in source, they would be freed twice.
  source.Items.clear();
}

void TVantrelCssTokenList::Clear()
{
  Free(0, Count());
  Items.clear();
}

// ---- Token ----

std::unique_ptr<TVantrelCssToken> TVantrelCssToken::CreateNumber(int32_t kind, float number, bool isReal,
                                                                 std::string_view unit)
{
  auto t = std::make_unique<TVantrelCssToken>(kind);
  t->Number = number;
  t->IsReal = isReal;
  t->Value = unit;
  return t;
}

std::unique_ptr<TVantrelCssToken> TVantrelCssToken::CreateText(int32_t kind, std::string_view value)
{
  auto t = std::make_unique<TVantrelCssToken>(kind);
  t->Value = value;
  return t;
}

std::string TVantrelCssToken::IdentValue() const
{
  if (Kind != ctkIdent)
    return {};
  // Names of custom properties are case-sensitive in CSS, so "--Foo" stays as it is while "Foo"
  // becomes "foo".
  if (Value.size() >= 2 && Value[0] == '-' && Value[1] == '-')
    return Value;
  return AsciiLowerCase(std::string_view(Value));
}

// ---- Text of tokens ----

char MirrorBracket(char c)
{
  switch (c) {
  case '(':
    return ')';
  case '[':
    return ']';
  case '{':
    return '}';
  case ')':
    return '(';
  case ']':
    return '[';
  case '}':
    return '{';
  default:
    return c;
  }
}

std::string TokenToText(const TVantrelCssToken* token, bool spaced)
{
  if (!token)
    return {};
  if (token->Kind == ctkFunction)
    return token->Value + "(" + TokensToText(token->Children, 0, -1, spaced) + ")";
  if (token->IsBlock()) {
    // A block's kind is -100 minus the code of its opening bracket: "(" is 40, so kind -140 gives
    // back 40.
    char open = char(-100 - token->Kind);
    std::string r(1, open);
    r += TokensToText(token->Children, 0, -1, spaced);
    r += MirrorBracket(open);
    return r;
  }
  return token->Text;
}

std::string TokensToText(const TVantrelCssTokens& list, int32_t first, int32_t count, bool spaced)
{
  std::string r;
  if (first < 0)
    first = 0;
  // A negative count means up to the end. The sum is made in 64 bits so that a large count cannot
  // overflow before it is cut to the list.
  int32_t last = count < 0 ? list.Count() : std::min<int64_t>(int64_t(first) + count, list.Count());
  for (int32_t i = first; i < last; ++i) {
    r += TokenToText(list[i], spaced);
    if (spaced)
      r += ' ';
  }
  // Each token added a space after itself, so one is left over at the end.
  if (spaced && !r.empty())
    r.pop_back();
  return r;
}

// ---- Preprocessing and numbers ----

bool PreprocessCss(std::string_view text, std::string& out)
{
  // The length 3 is given because the set begins with a NUL, which would end a plain C string. On
  // false, out is untouched and the caller goes on with the original text.
  if (text.find_first_of(std::string_view("\0\f\r", 3)) == std::string_view::npos)
    return false;
  out.clear();
  out.reserve(text.size() + 16);
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    // With each NUL replaced by U+FFFD, the tokenizer can use code point 0 to mean the end of the
    // text.
    if (c == '\0')
      out += "\xEF\xBF\xBD";
    else if (c == '\f')
      out += '\n';
    else if (c == '\r') {
      out += '\n';
      if (i + 1 < text.size() && text[i + 1] == '\n')
        ++i;
    } else
      out += c;
  }
  return true;
}

// Gathers the digits as a whole number and a power of ten, then scales once. "1.5" gives mantissa
// 15 and exponent -1, so 15 / 10. Text without digits gives 0, and size is capped at 1e30.
float CssStrToFloat(std::string_view s)
{
  size_t i = 0;
  double sign = 1;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    if (s[i] == '-')
      sign = -1;
    ++i;
  }
  double mantissa = 0;
  int32_t significant = 0;
  int32_t exponent = 0;
  auto digit = [&](size_t k) { return k < s.size() && s[k] >= '0' && s[k] <= '9'; };
  for (; digit(i); ++i) {
    // Leading zeros do not use up the 18 digits. Further whole digits only raise the exponent,
    // while further fraction digits are dropped.
    if (significant < 18) {
      mantissa = mantissa * 10 + (s[i] - '0');
      if (mantissa != 0)
        ++significant;
    } else if (exponent < 1000)
      ++exponent;
  }
  if (i < s.size() && s[i] == '.') {
    ++i;
    for (; digit(i); ++i) {
      if (significant < 18 && exponent > -1000) {
        mantissa = mantissa * 10 + (s[i] - '0');
        --exponent;
        if (mantissa != 0)
          ++significant;
      }
    }
  }
  int32_t written = 0, writtenSign = 1;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
      if (s[i] == '-')
        writtenSign = -1;
      ++i;
    }
    for (; digit(i); ++i)
      if (written < 1000)
        written = written * 10 + (s[i] - '0');
  }
  if (mantissa == 0)
    return 0;
  int32_t total = exponent + writtenSign * written;
  // The mantissa is at least 1 here, so a total above 30 is past the cap already.
  if (total > 30)
    return float(sign * 1e30);
  if (total < -60)
    return 0;
  double v;
  if (total >= 0)
    v = mantissa * std::pow(10.0, total);
  else if (total >= -22)
    v = mantissa / std::pow(10.0, -total);
  else
    v = mantissa / 1e22 / std::pow(10.0, -total - 22);
  if (v > 1e30)
    v = 1e30;
  return float(sign * v);
}

// ---- Tokenizer ----

static bool IsWs(uint32_t c)
{
  // Carriage returns and form feeds are missing because PreprocessCss has already turned them into
  // line feeds.
  return c == '\t' || c == '\n' || c == ' ';
}
static bool IsDigit(uint32_t c)
{
  return c >= '0' && c <= '9';
}
static bool IsHex(uint32_t c)
{
  return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
static bool IsNameStart(uint32_t c)
{
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c >= 128;
}
static bool IsNameCp(uint32_t c)
{
  return IsNameStart(c) || IsDigit(c) || c == '-';
}
static bool ValidEscape(uint32_t a, uint32_t b)
{
  // The end of the text (b is 0) also counts as valid; ConsumeEscape then yields U+FFFD.
  return a == '\\' && b != '\n';
}
static bool StartsIdent(uint32_t a, uint32_t b, uint32_t c)
{
  if (a == '-')
    return IsNameStart(b) || b == '-' || ValidEscape(b, c);
  if (IsNameStart(a))
    return true;
  return ValidEscape(a, b);
}
static bool StartsNumber(uint32_t a, uint32_t b, uint32_t c)
{
  if (a == '+' || a == '-')
    return IsDigit(b) || (b == '.' && IsDigit(c));
  if (a == '.')
    return IsDigit(b);
  return IsDigit(a);
}

TVantrelCssTokenizer::TVantrelCssTokenizer(std::string_view text)
{
  // Positions are 32-bit: text past 2 GiB is not read.
  if (text.size() > size_t(INT32_MAX - 8))
    text = text.substr(0, size_t(INT32_MAX - 8));
  if (PreprocessCss(text, Storage))
    Data = Storage;
  else
    Data = text;
  // Checked again because preprocessing can lengthen the text: a NUL of one byte becomes three.
  // The margin of 8 leaves room for looking ahead of Pos.
  if (Data.size() > size_t(INT32_MAX - 8))
    Data = Data.substr(0, size_t(INT32_MAX - 8));
  Size = int32_t(Data.size());
}

TVantrelCssTokenList TVantrelCssTokenizer::Tokenize(std::string_view text)
{
  TVantrelCssTokenList list;
  TVantrelCssTokenizer t(text);
  t.ReadTokens(list);
  return list;
}

// Appends to list; the end token itself is not stored.
void TVantrelCssTokenizer::ReadTokens(TVantrelCssTokenList& list)
{
  for (;;) {
    std::unique_ptr<TVantrelCssToken> t = NextToken();
    if (t->Kind == ctkEnd)
      return;
    list.Add(std::move(t));
  }
}

uint32_t TVantrelCssTokenizer::Consume()
{
  PrevPos = Pos;
  if (Pos >= Size) {
    Current = 0;
    return 0;
  }
  uint8_t b = uint8_t(Data[size_t(Pos)]);
  if (b < 0x80) {
    ++Pos;
    Current = b;
  } else {
    // Utf8NextCodePoint works with 1-based positions, while Pos is 0-based.
    int32_t p = Pos + 1;
    Current = Utf8NextCodePoint(Data, p);
    Pos = p - 1;
  }
  return Current;
}

// Undoes one Consume only, as a single earlier position is kept. At the end of the text nothing
// was read, so nothing is undone.
void TVantrelCssTokenizer::Reconsume()
{
  if (Current != 0)
    Pos = PrevPos;
}

uint32_t TVantrelCssTokenizer::PeekCodePoint(int32_t ahead) const
{
  int32_t p = Pos;
  uint32_t c = 0;
  for (int32_t k = 0; k <= ahead; ++k) {
    if (p >= Size)
      return 0;
    uint8_t b = uint8_t(Data[size_t(p)]);
    if (b < 0x80) {
      c = b;
      ++p;
    } else {
      int32_t q = p + 1;
      c = Utf8NextCodePoint(Data, q);
      p = q - 1;
    }
  }
  return c;
}

bool TVantrelCssTokenizer::WouldStartIdentifier() const
{
  return StartsIdent(PeekCodePoint(0), PeekCodePoint(1), PeekCodePoint(2));
}

bool TVantrelCssTokenizer::WouldStartNumber() const
{
  return StartsNumber(PeekCodePoint(0), PeekCodePoint(1), PeekCodePoint(2));
}

void TVantrelCssTokenizer::SkipComments()
{
  while (Pos + 1 < Size && Data[size_t(Pos)] == '/' && Data[size_t(Pos) + 1] == '*') {
    size_t e = Data.find("*/", size_t(Pos) + 2);
    if (e == std::string_view::npos)
      Pos = Size;
    else
      Pos = int32_t(e + 2);
  }
}

std::unique_ptr<TVantrelCssToken> TVantrelCssTokenizer::NextToken()
{
  SkipComments();
  // Taken after the comments, so they never show up in Text.
  int32_t start = Pos;
  uint32_t c = Consume();
  std::unique_ptr<TVantrelCssToken> t;
  if (c == 0)
    return TVantrelCssToken::Create(ctkEnd);
  if (IsWs(c)) {
    while (IsWs(PeekCodePoint()))
      Consume();
    t = TVantrelCssToken::Create(ctkWhitespace);
  } else if (c == '"' || c == '\'') {
    t = ConsumeString(c);
  } else if (c == '#') {
    if (IsNameCp(PeekCodePoint(0)) || ValidEscape(PeekCodePoint(0), PeekCodePoint(1))) {
      t = TVantrelCssToken::Create(ctkHash);
      // Must be asked before ConsumeName moves Pos. "#abc" is an id hash, "#1a" is not.
      t->IsIdHash = WouldStartIdentifier();
      t->Value = ConsumeName();
    } else
      t = TVantrelCssToken::Create('#');
  } else if (c == '+' || c == '.') {
    if (StartsNumber(c, PeekCodePoint(0), PeekCodePoint(1))) {
      Reconsume();
      t = ConsumeNumeric();
    } else
      t = TVantrelCssToken::Create(int32_t(c));
  } else if (c == '-') {
    uint32_t p0 = PeekCodePoint(0), p1 = PeekCodePoint(1);
    if (StartsNumber(c, p0, p1)) {
      Reconsume();
      // Tested before identifiers, since two hyphens would also start a name.
      t = ConsumeNumeric();
    } else if (p0 == '-' && p1 == '>') {
      Consume();
      Consume();
      t = TVantrelCssToken::Create(ctkCDC);
    } else if (StartsIdent(c, p0, p1)) {
      Reconsume();
      t = ConsumeIdentLike();
    } else
      t = TVantrelCssToken::Create('-');
  } else if (c == '<') {
    // Pos is already past '<', and adding 1 makes it the 1-based position that SubStrAt wants.
    if (SubStrAt(Data, Pos + 1, "!--")) {
      Pos += 3;
      t = TVantrelCssToken::Create(ctkCDO);
    } else
      t = TVantrelCssToken::Create('<');
  } else if (c == '@') {
    if (WouldStartIdentifier()) {
      t = TVantrelCssToken::Create(ctkAtKeyword);
      t->Value = ConsumeName();
    } else
      t = TVantrelCssToken::Create('@');
  } else if (c == '\\') {
    if (PeekCodePoint() == '\n')
      t = TVantrelCssToken::Create('\\');
    else {
      Reconsume();
      t = ConsumeIdentLike();
    }
  } else if (IsDigit(c)) {
    Reconsume();
    t = ConsumeNumeric();
  } else if (IsNameStart(c)) {
    Reconsume();
    t = ConsumeIdentLike();
  } else {
    // Brackets, commas, colons and the like use their own character code as kind. Code points from
    // 128 up were taken as names above, so the kind is 1 to 127.
    t = TVantrelCssToken::Create(int32_t(c));
  }
  t->Text.assign(Data.substr(size_t(start), size_t(Pos - start)));
  return t;
}

// Expects the backslash to be consumed already. Takes up to six hex digits, or else the next code
// point as it is.
uint32_t TVantrelCssTokenizer::ConsumeEscape()
{
  uint32_t c = Consume();
  if (c == 0)
    return 0xFFFD;
  if (IsHex(c)) {
    uint32_t v = 0;
    auto hexValue = [](uint32_t h) -> uint32_t { return IsDigit(h) ? h - '0' : (h | 0x20) - 'a' + 10; };
    v = hexValue(c);
    for (int k = 1; k < 6 && IsHex(PeekCodePoint()); ++k)
      v = v * 16 + hexValue(Consume());
    // One white space ends the digits and belongs to the escape: "\26 B" is "&B", where without
    // the space the B would be a third digit.
    if (IsWs(PeekCodePoint()))
      Consume();
    // Zero, surrogates and values past the last Unicode code point cannot stand for a character.
    if (v == 0 || (v >= 0xD800 && v <= 0xDFFF) || v > 0x10FFFF)
      return 0xFFFD;
    return v;
  }
  return c;
}

static void AppendCp(std::string& s, uint32_t c)
{
  if (c < 0x80)
    s += char(c);
  else
    AppendUtf8(s, c);
}

std::unique_ptr<TVantrelCssToken> TVantrelCssTokenizer::ConsumeString(uint32_t ending)
{
  auto t = TVantrelCssToken::Create(ctkString);
  for (;;) {
    // Copy plain ASCII runs in one go.
    int32_t run = Pos;
    while (run < Size) {
      uint8_t b = uint8_t(Data[size_t(run)]);
      if (b == ending || b == '\n' || b == '\\' || b >= 0x80)
        break;
      ++run;
    }
    if (run > Pos) {
      t->Value.append(Data.substr(size_t(Pos), size_t(run - Pos)));
      Pos = run;
    }
    uint32_t c = Consume();
    // A string still open at the end of the text is accepted as a normal string.
    if (c == ending || c == 0)
      return t;
    if (c == '\n') {
      // The line feed is put back so that it becomes a white space token and reading resumes from
      // there.
      Reconsume();
      t->Kind = ctkBadString;
      t->Value.clear();
      return t;
    }
    if (c == '\\') {
      uint32_t p = PeekCodePoint();
      if (p == 0)
        continue;
      // A backslash before a line feed continues the string on the next line; neither is added to
      // the value.
      if (p == '\n') {
        Consume();
        continue;
      }
      AppendCp(t->Value, ConsumeEscape());
      continue;
    }
    AppendCp(t->Value, c);
  }
}

// Does not check how the name starts; callers do so where it matters. Plain ASCII runs are copied
// whole, other characters one by one.
std::string TVantrelCssTokenizer::ConsumeName()
{
  std::string name;
  for (;;) {
    int32_t run = Pos;
    while (run < Size) {
      uint8_t b = uint8_t(Data[size_t(run)]);
      if (!(b < 0x80 && IsNameCp(b)))
        break;
      ++run;
    }
    if (run > Pos) {
      name.append(Data.substr(size_t(Pos), size_t(run - Pos)));
      Pos = run;
    }
    uint32_t p0 = PeekCodePoint(0);
    if (IsNameCp(p0)) {
      AppendCp(name, Consume());
    } else if (ValidEscape(p0, PeekCodePoint(1))) {
      Consume();
      // An escaped character joins the name whatever it is, so "a\.b" becomes "a.b".
      AppendCp(name, ConsumeEscape());
    } else
      return name;
  }
}

void TVantrelCssTokenizer::ConsumeNumber(float& number, bool& isReal)
{
  int32_t start = Pos;
  isReal = false;
  auto at = [&](int32_t p) -> char { return p < Size ? Data[size_t(p)] : '\0'; };
  auto dig = [&](int32_t p) {
    char ch = at(p);
    return ch >= '0' && ch <= '9';
  };
  if (at(Pos) == '+' || at(Pos) == '-')
    ++Pos;
  while (dig(Pos))
    ++Pos;
  // The dot needs a digit after it; in "1." it is left for the next token.
  if (at(Pos) == '.' && dig(Pos + 1)) {
    isReal = true;
    Pos += 1;
    while (dig(Pos))
      ++Pos;
  }
  // Without a digit after it, the e starts a unit: "1em" is 1 with unit em, but "1e3" is the real
  // number 1000.
  if ((at(Pos) == 'e' || at(Pos) == 'E') &&
      (dig(Pos + 1) || ((at(Pos + 1) == '+' || at(Pos + 1) == '-') && dig(Pos + 2)))) {
    isReal = true;
    Pos += (dig(Pos + 1) ? 1 : 2);
    while (dig(Pos))
      ++Pos;
  }
  number = CssStrToFloat(Data.substr(size_t(start), size_t(Pos - start)));
  // Pos was moved without Consume, so the state for Reconsume is set by hand. The last character
  // of a number is one byte.
  Current = uint8_t(Data[size_t(Pos - 1)]);
  PrevPos = Pos - 1;
}

std::unique_ptr<TVantrelCssToken> TVantrelCssTokenizer::ConsumeNumeric()
{
  float number;
  bool isReal;
  ConsumeNumber(number, isReal);
  // The unit must follow directly: "10px" is one dimension, "10 px" three tokens.
  if (WouldStartIdentifier()) {
    auto t = TVantrelCssToken::CreateNumber(ctkDimension, number, isReal, {});
    t->Value = ConsumeName();
    return t;
  }
  if (PeekCodePoint() == '%') {
    Consume();
    return TVantrelCssToken::CreateNumber(ctkPercentage, number, false, {});
  }
  return TVantrelCssToken::CreateNumber(ctkNumber, number, isReal, {});
}

std::unique_ptr<TVantrelCssToken> TVantrelCssTokenizer::ConsumeIdentLike()
{
  std::string name = ConsumeName();
  if (PeekCodePoint() == '(') {
    Consume();
    if (SameTextLower(name, "url")) {
      while (IsWs(PeekCodePoint()))
        Consume();
      uint32_t p = PeekCodePoint();
      if (p == '"' || p == '\'') {
        // One white space is given back so that the list shows a gap between the function and its
        // string. It is a single byte, so one step is enough.
        if (Pos > 0 && IsWs(uint8_t(Data[size_t(Pos - 1)])))
          --Pos;
        return TVantrelCssToken::CreateText(ctkFunctionToken, name);
      }
      return ConsumeUrl();
    }
    return TVantrelCssToken::CreateText(ctkFunctionToken, name);
  }
  return TVantrelCssToken::CreateText(ctkIdent, name);
}

std::unique_ptr<TVantrelCssToken> TVantrelCssTokenizer::ConsumeUrl()
{
  auto t = TVantrelCssToken::Create(ctkUrl);
  while (IsWs(PeekCodePoint()))
    Consume();
  for (;;) {
    uint32_t c = Consume();
    // An address cut off by the end of the text still counts as a valid one.
    if (c == 0 || c == ')')
      return t;
    if (IsWs(c)) {
      while (IsWs(PeekCodePoint()))
        Consume();
      uint32_t p = PeekCodePoint();
      if (p == ')') {
        Consume();
        return t;
      }
      if (p == 0)
        return t;
      // White space may only come before the closing bracket, so "url(a b)" ends up as a bad one.
      break;
    }
    if (c == '"' || c == '\'' || c == '(' || (c >= 1 && c <= 8) || c == 0x0B || (c >= 0x0E && c <= 0x1F) || c == 0x7F)
      break;
    if (c == '\\') {
      if (PeekCodePoint() == '\n')
        break;
      AppendCp(t->Value, ConsumeEscape());
      continue;
    }
    AppendCp(t->Value, c);
  }
  // The rest up to the bracket must be skipped, or it would be read as further tokens.
  ConsumeBadUrlRemnants();
  t->Kind = ctkBadUrl;
  t->Value.clear();
  return t;
}

void TVantrelCssTokenizer::ConsumeBadUrlRemnants()
{
  for (;;) {
    uint32_t c = Consume();
    if (c == 0 || c == ')')
      return;
    // Reading the escape whole keeps an escaped ")" from ending the skip.
    if (ValidEscape(c, PeekCodePoint()))
      ConsumeEscape();
  }
}
