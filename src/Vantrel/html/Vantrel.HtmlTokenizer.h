// The HTML tokenizer of the HTML Standard (WHATWG), without reporting parse
// errors: it turns the input into DOCTYPE, tag, comment, character and
// end-of-file tokens, reading character references on the way. The tree
// builder (Vantrel.HtmlTreeBuilder) switches its state for raw text and
// CDATA sections.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

enum TVantrelTokenKind : uint8_t {
  tkDoctype = 0,
  tkStartTag = 1,
  tkEndTag = 2,
  tkComment = 3,
  tkCharacter = 4,
  tkEndOfFile = 5
};

struct TVantrelHtmlAttribute {
  std::string Name; // lowered
  std::string Value;
};

using TVantrelHtmlAttributeList = std::vector<TVantrelHtmlAttribute>;

struct TVantrelToken {
  TVantrelTokenKind Kind = tkEndOfFile;
  std::string Name;
  std::string PublicId;
  std::string SystemId;
  bool ForceQuirks = false;
  bool SelfClosing = false;
  TVantrelHtmlAttributeList Attributes; // source order, duplicates removed
  std::string Data;                     // comment text or character text
  int32_t CodePoint = 0;                // first code point of a character token

  void Reset()
  {
    Kind = tkEndOfFile;
    Name.clear();
    PublicId.clear();
    SystemId.clear();
    ForceQuirks = false;
    SelfClosing = false;
    Attributes.clear();
    Data.clear();
    CodePoint = 0;
  }
};

// States of the tokenizer, numbered in the order of the HTML Standard
// (the character reference and some comment/CDATA states are folded in).
enum TVantrelTokenizerState : uint8_t {
  tsData = 0,
  tsRcdata,
  tsRawtext,
  tsScriptData,
  tsPlaintext,
  tsTagOpen,
  tsEndTagOpen,
  tsTagName,
  tsRcdataLessThan,
  tsRcdataEndTagOpen,
  tsRcdataEndTagName,
  tsRawtextLessThan,
  tsRawtextEndTagOpen,
  tsRawtextEndTagName,
  tsScriptDataLessThan,
  tsScriptDataEndTagOpen,
  tsScriptDataEndTagName,
  tsScriptDataEscapeStart,
  tsScriptDataEscapeStartDash,
  tsScriptDataEscaped,
  tsScriptDataEscapedDash,
  tsScriptDataEscapedDashDash,
  tsScriptDataEscapedLessThan,
  tsScriptDataEscapedEndTagOpen,
  tsScriptDataEscapedEndTagName,
  tsScriptDataDoubleEscapeStart,
  tsScriptDataDoubleEscaped,
  tsScriptDataDoubleEscapedDash,
  tsScriptDataDoubleEscapedDashDash,
  tsScriptDataDoubleEscapedLessThan,
  tsScriptDataDoubleEscapeEnd,
  tsBeforeAttributeName,
  tsAttributeName,
  tsAfterAttributeName,
  tsBeforeAttributeValue,
  tsAttributeValueDoubleQuoted,
  tsAttributeValueSingleQuoted,
  tsAttributeValueUnquoted,
  tsAfterAttributeValueQuoted,
  tsSelfClosingStartTag,
  tsBogusComment,
  tsMarkupDeclarationOpen,
  tsCommentStart,
  tsCommentStartDash,
  tsComment,
  tsCommentEndDash,
  tsCommentEnd,
  tsCommentEndBang,
  tsDoctype,
  tsBeforeDoctypeName,
  tsDoctypeName,
  tsAfterDoctypeName,
  tsAfterDoctypePublicKeyword,
  tsBeforeDoctypePublicId,
  tsDoctypePublicIdDoubleQuoted,
  tsDoctypePublicIdSingleQuoted,
  tsAfterDoctypePublicId,
  tsBetweenDoctypePublicAndSystemIds,
  tsAfterDoctypeSystemKeyword,
  tsBeforeDoctypeSystemId,
  tsDoctypeSystemIdDoubleQuoted,
  tsDoctypeSystemIdSingleQuoted,
  tsAfterDoctypeSystemId,
  tsBogusDoctype,
  tsCdataSection
};

class TVantrelTokenizer {
public:
  explicit TVantrelTokenizer(std::string input);
  // Reads text that the caller keeps alive and unchanged while it tokenizes.
  struct TBorrow {};
  TVantrelTokenizer(std::string_view input, TBorrow);

  // Fills the token with exactly one token; true. After the end of the
  // input every call gives an end-of-file token.
  bool NextToken(TVantrelToken& token);
  void SetState(TVantrelTokenizerState state) { State = state; }
  TVantrelTokenizerState GetState() const { return State; }
  void SetCdataAllowed(bool allowed) { CdataAllowed = allowed; }

  // Input access for character references (1-based byte positions).
  int32_t Peek() const;
  int32_t Advance();
  int32_t GetPosition() const { return Position; }
  void SetPosition(int32_t pos) { Position = pos; }

private:
  friend void ConsumeCharacterReference(TVantrelTokenizer& tokenizer, int32_t additionalAllowed, bool inAttribute,
                                        int32_t& first, int32_t& second);
  int32_t ReadAt(int32_t& pos) const;
  // Appends the bytes from the position on that every state would append one
  // by one (up to stop1, stop2, CR, NUL or a non-ASCII byte) and skips them.
  void TakePlainRun(std::string& to, char stop1, char stop2);
  // Appends the printable ASCII bytes from the position on, up to white
  // space, '&', '<' or a byte that is not plain ASCII.
  void TakeWordRun(std::string& to);
  // Appends the white space bytes other than CR from the position on.
  void TakeSpaceRun(std::string& to);
  // Appends, lowered, the printable ASCII bytes from the position on up to
  // '/', '>' or stop, which every name state would append one by one.
  void TakeNameRun(std::string& to, char stop);
  bool Lookahead(std::string_view s, bool foldCase) const;
  void StartTag(bool isStart);
  void StartAttribute();
  void CommitAttribute();
  bool AppropriateEndTag() const
  {
    const std::string_view last = LastStartSize <= sizeof(LastStartShort)
                                      ? std::string_view(LastStartShort, LastStartSize)
                                      : std::string_view(LastStartLong);
    return !last.empty() && last == TagName;
  }
  // Keeps the name of the start tag being emitted for AppropriateEndTag.
  void KeepLastStartTagName();
  void EmitChar(TVantrelToken& t, int32_t cp);
  void EmitText(TVantrelToken& t, std::string text);
  void EmitTag(TVantrelToken& t);
  void EmitComment(TVantrelToken& t);
  void EmitDoctype(TVantrelToken& t);
  void NewDoctype();
  void Reconsume(TVantrelTokenizerState s)
  {
    State = s;
    ReconsumeFlag = true;
  }
  // The end tag states of RCDATA, RAWTEXT and script data, which differ only
  // in the content state they fall back to. True when a token was emitted.
  bool EndTagNameState(TVantrelToken& t, TVantrelTokenizerState content);
  bool CharacterReference(TVantrelToken* t, int32_t allowed, bool inAttribute);

  std::string Owned;
  std::string_view Input; // Owned, or the caller's text
  int32_t Position = 1;
  TVantrelTokenizerState State = tsData;
  bool ReconsumeFlag = false;
  int32_t Current = 0;
  std::string TagName;
  bool IsStartTag = false, SelfClosing = false;
  TVantrelHtmlAttributeList Attrs;
  std::unordered_set<std::string> AttrNames;
  std::string AttrName, AttrValue;
  std::string CommentText;
  std::string DoctypeName, PublicId, SystemId;
  bool ForceQuirks = false;
  std::string TempBuffer;
  // The last start tag's name: up to 16 bytes in place (LastStartSize), a
  // longer one in LastStartLong (LastStartSize above 16).
  char LastStartShort[16] = {};
  uint8_t LastStartSize = 0;
  std::string LastStartLong;
  bool CdataAllowed = false;
};

// Reads a character reference just after "&". On success first (and second,
// or -1) hold the code points and the tokenizer's position lies after the
// reference; otherwise first is -1 and the position is where it was.
void ConsumeCharacterReference(TVantrelTokenizer& tokenizer, int32_t additionalAllowed, bool inAttribute,
                               int32_t& first, int32_t& second);
