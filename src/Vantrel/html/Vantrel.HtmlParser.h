// The HTML parser: the tokenizer and tree builder of the HTML Standard
// (WHATWG) with scripting off and without reporting parse errors, plus the
// limits that keep hostile input bounded (nesting depth, list of active
// formatting elements, end-of-file reprocessing, adoption agency passes).
// ParseDocument and ParseFragment return a tree of TVantrelHtmlNode.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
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

enum TVantrelHtmlNodeKind : uint8_t { nkDocument = 0, nkElement = 1, nkText = 2, nkWhitespace = 3, nkComment = 4 };
enum TVantrelNamespace : uint8_t { nsHtml = 0, nsSvg = 1, nsMathMl = 2 };
enum TVantrelQuirksMode : uint8_t { qmNoQuirks = 0, qmQuirks = 1, qmLimitedQuirks = 2 };

// The nodes of one parse come from one arena that the tree owns as a whole:
// it goes at once when the last of its nodes is deleted, so a node removed
// from the tree stays valid for as long as its owner keeps it. Nodes made
// outside a parse come from the heap.
class TVantrelHtmlNode final {
public:
  explicit TVantrelHtmlNode(TVantrelHtmlNodeKind kind);
  ~TVantrelHtmlNode();
  TVantrelHtmlNode(const TVantrelHtmlNode&) = delete;
  TVantrelHtmlNode& operator=(const TVantrelHtmlNode&) = delete;
  static void* operator new(size_t size);
  static void operator delete(TVantrelHtmlNode* node, std::destroying_delete_t);

  TVantrelHtmlNodeKind Kind;
  TVantrelNamespace Namespace = nsHtml;
  TVantrelQuirksMode QuirksMode = qmNoQuirks;

private:
  friend struct TVantrelParserAccess;
  uint8_t Tag = 0;      // the tree builder's id of Name while it parses (0: a name it has no id for)
  uint32_t ArenaOffset; // the node's offset in its arena block; 0 for a node not in an arena

public:
  std::string Name;
  std::string Data;
  TVantrelHtmlAttributeList Attributes;
  std::vector<std::unique_ptr<TVantrelHtmlNode>> Children;
  TVantrelHtmlNode* Parent = nullptr;

  // Detaches the child from its old parent and appends it.
  TVantrelHtmlNode* AppendChild(std::unique_ptr<TVantrelHtmlNode> child);
  TVantrelHtmlNode* AppendChild(TVantrelHtmlNode* child);
  // Inserts before reference, or appends when reference is no child.
  TVantrelHtmlNode* InsertBefore(TVantrelHtmlNode* child, TVantrelHtmlNode* reference);
  TVantrelHtmlNode* InsertBefore(std::unique_ptr<TVantrelHtmlNode> child, TVantrelHtmlNode* reference);
  // Removes the child and hands ownership to the caller.
  std::unique_ptr<TVantrelHtmlNode> RemoveChild(TVantrelHtmlNode* child);
  // Appends every child of from, in order.
  void MoveChildren(TVantrelHtmlNode& from);
  // Same kind, name, data, namespace and attributes; no children, no parent.
  std::unique_ptr<TVantrelHtmlNode> Clone() const;
  std::string GetAttribute(std::string_view name) const;
  bool HasAttribute(std::string_view name) const;
  bool IsHtml(std::string_view name) const
  {
    return Kind == nkElement && Namespace == nsHtml && Name.size() == name.size() && !name.empty() &&
           Name[0] == name[0] && Name.compare(1, std::string::npos, name.substr(1)) == 0;
  }

private:
  size_t IndexOf(const TVantrelHtmlNode* child) const; // searched from the end; size() when absent
};

// Parses a whole document; the caller owns the result.
std::unique_ptr<TVantrelHtmlNode> ParseDocument(const std::string& html);
// Parses a fragment in the context of an element of that tag name; the
// result's only child is an html element holding the fragment's nodes.
std::unique_ptr<TVantrelHtmlNode> ParseFragment(const std::string& html, const std::string& contextTag);

// What the parser's own limits did during one parse (for tests and callers
// that want to know that the result departs from an unlimited parser).
struct TVantrelParseLimits {
  int32_t NestingIgnored = 0;       // start tags ignored by the nesting limit
  int32_t FormattingCapDrops = 0;   // entries dropped by the 16-entry cap
  int32_t AdoptionPassLimit = 0;    // adoption agency runs stopped after 8 passes
  int32_t AdoptionIntoTable = 0;    // adoption moved a node to a table-like common ancestor
  int32_t FormattingEndIgnored = 0; // formatting end tags ignored while such an element was open
  int32_t ForeignNameMatches = 0;   // by-name end tag or special tests that the namespace would have decided otherwise
  int32_t ReconstructLimit = 0;     // reconstructions cut short by the depth limit
  int32_t EofLimit = 0;             // parse ended by the end-of-file dispatch limit
  int32_t EofInTemplate = 0;        // the body's end of file ended parsing with templates open
};

std::unique_ptr<TVantrelHtmlNode> ParseDocument(const std::string& html, TVantrelParseLimits* limits);
std::unique_ptr<TVantrelHtmlNode> ParseFragment(const std::string& html, const std::string& contextTag,
                                                TVantrelParseLimits* limits);

// The document mode that a DOCTYPE gives.
TVantrelQuirksMode DetermineQuirksMode(const std::string& name, const std::string& publicId,
                                       const std::string& systemId, bool forceQuirks, bool systemIdGiven);
