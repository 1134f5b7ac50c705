// The program's JSON document model: a tree of nodes owned by a document,
// a strict reader that reports failures with line and column, and a writer
// of compact or indented text. Every value is kept as text (numbers keep
// their exact spelling); texts are UTF-8 in the interface.
#pragma once

#include "XmlJson/XmlJson.Common.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

enum TJsonKind : uint8_t { jkNull = 0, jkBoolean = 1, jkNumber = 2, jkString = 3, jkArray = 4, jkObject = 5 };

// Failures of the model and of the writer.
class EJsonError : public EXmlJsonError {
public:
  using EXmlJsonError::EXmlJsonError;
};

// A reader failure: "<text> at line <Line>, column <Column>". Position is the
// 1-based index (in UTF-16 code units) of the next character not consumed.
class EJsonParseError : public EJsonError {
public:
  EJsonParseError(const std::string& text, int32_t position, int32_t line, int32_t column);
  const std::string& Text() const { return FText; }
  int32_t Position, Line, Column;

private:
  std::string FText;
};

// The deepest nesting the reader and writer ever go to, whatever MaxDepth
// says: beyond it they would run out of stack.
constexpr int32_t JsonNestingLimit = 1000;

class TJsonNode {
public:
  explicit TJsonNode(TJsonKind kind);
  ~TJsonNode();
  TJsonNode(const TJsonNode&) = delete;
  TJsonNode& operator=(const TJsonNode&) = delete;

  static std::unique_ptr<TJsonNode> Create(TJsonKind kind) { return std::make_unique<TJsonNode>(kind); }

  TJsonKind Kind() const { return FKind; }
  const std::string& Name() const { return FName; }
  const std::string& Value() const { return FValue; }
  TJsonNode* Parent() const { return FParent; }
  TJsonNode* FirstChild() const { return FFirstChild; }
  TJsonNode* LastChild() const { return FLastChild; }
  TJsonNode* PrevSibling() const { return FPrevSibling; }
  TJsonNode* NextSibling() const { return FNextSibling; }
  int32_t Count() const { return FCount; }

  // Appends child as the last child. On success this node owns it (child is
  // emptied) and it is returned; on failure EJsonError and nothing changes.
  TJsonNode* AddChild(std::unique_ptr<TJsonNode>&& child, const std::string& name, bool hasName);
  TJsonNode* AddNew(TJsonKind kind, const std::string& name, bool hasName);
  TJsonNode* AddArray(const std::string& name) { return AddNew(jkArray, name, true); }
  TJsonNode* AddObject() { return AddNew(jkObject, std::string(), false); }
  TJsonNode* AddObjectMember(const std::string& name) { return AddNew(jkObject, name, true); }
  TJsonNode* AddString(const std::string& name, const std::string& text);

  // First child whose name equals name exactly; nullptr when none.
  TJsonNode* FindMember(const std::string& name) const;
  bool TryGetMember(const std::string& name, TJsonNode*& member) const;

  void GetString(std::string& text) const;
  std::string GetString() const;
  void SetString(const std::string& text);
  // Sets the text of a number (must be a JSON number) or a boolean ("true"
  // or "false"); other kinds raise EJsonError.
  void SetValue(const std::string& text);

  // Serialises this node and its subtree. indent and lineBreak are used
  // only when pretty.
  void ToJson(std::string& text, bool pretty = false, const std::string& indent = "  ",
              const std::string& lineBreak = "\n") const;
  std::string ToJson(bool pretty = false) const
  {
    std::string s;
    ToJson(s, pretty);
    return s;
  }

private:
  friend class TJsonParser;
  void Append(TJsonNode* child, std::string name);

  TJsonKind FKind;
  std::string FName;
  std::string FValue;
  TJsonNode* FParent = nullptr;
  TJsonNode* FFirstChild = nullptr;
  TJsonNode* FLastChild = nullptr;
  TJsonNode* FPrevSibling = nullptr;
  TJsonNode* FNextSibling = nullptr;
  int32_t FCount = 0;
};

// The JSON string literal of UTF-8 text: quotation marks around it, the
// quotation mark, reverse solidus and control characters escaped, all other
// characters as they are. The text is not checked.
std::string JsonQuote(std::string_view text);

class TJsonDocument {
public:
  TJsonDocument() = default;

  TJsonNode* Root() const { return FRoot.get(); }
  // The deepest nesting of arrays and objects the reader accepts (never
  // more than JsonNestingLimit).
  int32_t MaxDepth = 256;

  TJsonNode* NewRoot(TJsonKind kind);
  // On success the tree read replaces the root; on failure EJsonParseError
  // and the previous root stays.
  void Parse(std::u16string_view text);
  // UTF-8 text; a leading byte-order mark is dropped.
  void LoadFromUtf8(TByteSpan bytes);
  void LoadFromUtf8(std::string_view bytes);

  void ToJson(std::string& text, bool pretty = false, const std::string& indent = "  ",
              const std::string& lineBreak = "\n") const;
  std::string ToJson(bool pretty = false) const
  {
    std::string s;
    ToJson(s, pretty);
    return s;
  }
  // UTF-8 without a byte-order mark, two-space indent and LF when pretty,
  // no line break after the last character.
  void SaveToStream(TStream* stream, bool pretty) const;

private:
  std::unique_ptr<TJsonNode> FRoot;
};
