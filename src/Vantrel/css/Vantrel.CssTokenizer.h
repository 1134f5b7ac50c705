// CSS tokens and the tokenizer. A token is also the engine's component
// value: blocks and functions carry their contents as children once the
// parser has nested them. Brackets, comma, colon and semicolon are delimiter
// tokens whose kind is the character itself; every other kind is one of the
// negative numbers below, which every CSS consumer reads.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

enum : int32_t {
  ctkWhitespace = 32,
  ctkEnd = -1,
  ctkCDC = -8,
  ctkCDO = -9,
  ctkDimension = -10,
  ctkPercentage = -11,
  ctkNumber = -12,
  ctkBadUrl = -13,
  ctkUrl = -14,
  ctkBadString = -15,
  ctkString = -16,
  ctkHash = -17,
  ctkAtKeyword = -18,
  ctkFunctionToken = -19,
  ctkIdent = -20,
  ctkFunction = -100,
  ctkParenBlock = -140,  // -100 - '('
  ctkSquareBlock = -191, // -100 - '['
  ctkCurlyBlock = -223,  // -100 - '{'
};

class TVantrelCssToken;

// Read access to a sequence of tokens, whether the sequence owns them
// (TVantrelCssTokenList) or only refers to them (TVantrelCssTokenView).
class TVantrelCssTokens {
public:
  int32_t Count() const { return int32_t(Items.size()); }
  bool Empty() const { return Items.empty(); }
  TVantrelCssToken* operator[](int32_t i) const { return Items[size_t(i)]; }
  auto begin() const { return Items.begin(); }
  auto end() const { return Items.end(); }

protected:
  TVantrelCssTokens() = default;
  ~TVantrelCssTokens() = default;
  TVantrelCssTokens(const TVantrelCssTokens&) = default;
  TVantrelCssTokens& operator=(const TVantrelCssTokens&) = default;

  std::vector<TVantrelCssToken*> Items;
};

// Tokens that some list owns, picked or sliced out of it; they are never
// freed here and must outlive the view.
class TVantrelCssTokenView : public TVantrelCssTokens {
public:
  TVantrelCssTokenView() = default;
  void Add(TVantrelCssToken* t) { Items.push_back(t); }
  // Drops count items from index from the view.
  void Delete(int32_t index, int32_t count = 1);
};

// The owner of its tokens: they are freed with it or when deleted from it.
// Move-only.
class TVantrelCssTokenList : public TVantrelCssTokens {
public:
  TVantrelCssTokenList() = default;
  ~TVantrelCssTokenList();
  TVantrelCssTokenList(const TVantrelCssTokenList&) = delete;
  TVantrelCssTokenList& operator=(const TVantrelCssTokenList&) = delete;
  TVantrelCssTokenList(TVantrelCssTokenList&& o) noexcept;
  TVantrelCssTokenList& operator=(TVantrelCssTokenList&& o) noexcept;

  void Add(std::unique_ptr<TVantrelCssToken> t);
  // Takes the token at index out of the list, leaving its slot empty.
  std::unique_ptr<TVantrelCssToken> Take(int32_t index);
  // Frees count items from index and closes the gap.
  void Delete(int32_t index, int32_t count = 1);
  // Frees the token at index and puts the tokens of source in its place;
  // source is left empty.
  void Replace(int32_t index, TVantrelCssTokenList&& source);
  void Reserve(size_t count) { Items.reserve(count); }
  void Clear();

private:
  void Free(int32_t index, int32_t count);
};

class TVantrelCssToken {
public:
  int32_t Kind = ctkEnd;
  std::string Value;
  float Number = 0;
  bool IsReal = false;
  bool IsIdHash = false;
  std::string Text;
  TVantrelCssTokenList Children; // used by blocks and functions only

  explicit TVantrelCssToken(int32_t kind) : Kind(kind) {}
  static std::unique_ptr<TVantrelCssToken> Create(int32_t kind) { return std::make_unique<TVantrelCssToken>(kind); }
  static std::unique_ptr<TVantrelCssToken> CreateNumber(int32_t kind, float number, bool isReal, std::string_view unit);
  static std::unique_ptr<TVantrelCssToken> CreateText(int32_t kind, std::string_view value);

  bool IsBlock() const { return Kind < -99; }
  // An ident's name lowered in ASCII ("--x" names as written); empty for
  // other kinds.
  std::string IdentValue() const;
  bool IsDelim(int32_t c) const { return Kind == c; }
};

inline void TVantrelCssTokenList::Add(std::unique_ptr<TVantrelCssToken> t)
{
  Items.push_back(t.get());
  t.release();
}

class TVantrelCssTokenizer {
public:
  // Every token of the text, the end token not included.
  static TVantrelCssTokenList Tokenize(std::string_view text);

private:
  explicit TVantrelCssTokenizer(std::string_view text);
  void ReadTokens(TVantrelCssTokenList& list);
  std::unique_ptr<TVantrelCssToken> NextToken();
  uint32_t Consume();
  void Reconsume();
  uint32_t PeekCodePoint(int32_t ahead = 0) const;
  void SkipComments();
  uint32_t ConsumeEscape();
  std::unique_ptr<TVantrelCssToken> ConsumeString(uint32_t ending);
  std::string ConsumeName();
  void ConsumeNumber(float& number, bool& isReal);
  std::unique_ptr<TVantrelCssToken> ConsumeNumeric();
  std::unique_ptr<TVantrelCssToken> ConsumeIdentLike();
  std::unique_ptr<TVantrelCssToken> ConsumeUrl();
  void ConsumeBadUrlRemnants();
  bool WouldStartIdentifier() const; // at Pos
  bool WouldStartNumber() const;     // at Pos

  std::string Storage; // the preprocessed copy, when one was needed
  std::string_view Data;
  int32_t Size = 0;
  int32_t Pos = 0;     // 0-based byte index of the next code point
  int32_t PrevPos = 0; // where the code point consumed last began
  uint32_t Current = 0;
};

// NUL becomes U+FFFD, form feed and carriage return (with a following line
// feed) become one line feed. Returns false, leaving out untouched, when the
// text needs no change.
bool PreprocessCss(std::string_view text, std::string& out);
// The tokenizer's number conversion of a numeric text: at most 18
// significant digits, magnitudes above 1e30 capped, below 1e-60 zero.
float CssStrToFloat(std::string_view text);

char MirrorBracket(char c);
std::string TokenToText(const TVantrelCssToken* token, bool spaced);
// count < 0: up to the end.
std::string TokensToText(const TVantrelCssTokens& list, int32_t first, int32_t count, bool spaced);
