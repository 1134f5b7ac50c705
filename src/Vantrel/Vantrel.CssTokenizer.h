// CSS tokens and the tokenizer. A token is also the engine's component
// value: blocks and functions carry their contents as children once the
// parser has nested them. Brackets, comma, colon and semicolon are delimiter
// tokens whose kind is the character itself; every other kind is one of the
// negative numbers below, which every CSS consumer reads.
#pragma once

#include <cstdint>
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
  ctkParenBlock = -140,   // -100 - '('
  ctkSquareBlock = -191,  // -100 - '['
  ctkCurlyBlock = -223,   // -100 - '{'
};

class TVantrelCssToken;

// A list of tokens that either owns its items (frees them) or only refers to
// them. Move-only.
class TVantrelCssTokenList {
public:
  explicit TVantrelCssTokenList(bool ownsObjects = true) : OwnsObjects(ownsObjects) {}
  ~TVantrelCssTokenList();
  TVantrelCssTokenList(const TVantrelCssTokenList&) = delete;
  TVantrelCssTokenList& operator=(const TVantrelCssTokenList&) = delete;
  TVantrelCssTokenList(TVantrelCssTokenList&& o) noexcept;
  TVantrelCssTokenList& operator=(TVantrelCssTokenList&& o) noexcept;

  int32_t Count() const { return int32_t(Items.size()); }
  bool Empty() const { return Items.empty(); }
  TVantrelCssToken* operator[](int32_t i) const { return Items[size_t(i)]; }
  void Add(TVantrelCssToken* t) { Items.push_back(t); }
  // Deletes count items from index, freeing them when owned.
  void Delete(int32_t index, int32_t count = 1);
  void Clear();
  auto begin() const { return Items.begin(); }
  auto end() const { return Items.end(); }

  std::vector<TVantrelCssToken*> Items;
  bool OwnsObjects;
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
  static TVantrelCssToken* Create(int32_t kind) { return new TVantrelCssToken(kind); }
  static TVantrelCssToken* CreateNumber(int32_t kind, float number, bool isReal, std::string_view unit);
  static TVantrelCssToken* CreateText(int32_t kind, std::string_view value);

  bool IsBlock() const { return Kind < -99; }
  // An ident's name lowered in ASCII ("--x" names as written); empty for
  // other kinds.
  std::string IdentValue() const;
  bool IsDelim(int32_t c) const { return Kind == c; }
};

class TVantrelCssTokenizer {
public:
  // Every token of the text, the end token not included.
  static TVantrelCssTokenList Tokenize(std::string_view text);

private:
  explicit TVantrelCssTokenizer(std::string_view text);
  void ReadTokens(TVantrelCssTokenList& list);
  TVantrelCssToken* NextToken();
  uint32_t Consume();
  void Reconsume();
  uint32_t PeekCodePoint(int32_t ahead = 0) const;
  void SkipComments();
  uint32_t ConsumeEscape();
  TVantrelCssToken* ConsumeString(uint32_t ending);
  std::string ConsumeName();
  void ConsumeNumber(float& number, bool& isReal);
  TVantrelCssToken* ConsumeNumeric();
  TVantrelCssToken* ConsumeIdentLike();
  TVantrelCssToken* ConsumeUrl();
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
std::string TokensToText(const TVantrelCssTokenList& list, int32_t first, int32_t count, bool spaced);
