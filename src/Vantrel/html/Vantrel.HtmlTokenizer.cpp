/*
 * Turns HTML text into tokens with the HTML Standard's state machine, one token per NextToken
 * call. NextToken reads a code point into Current, switches on State and loops until a branch has
 * filled the token; Reconsume shows the same code point to another state. Names, attributes,
 * comments and DOCTYPE parts gather in members that the Emit methods move into the token, so those
 * buffers must be cleared before a new construct starts. Position counts bytes from 1 and stands
 * after Current. Shortcuts copy runs of plain bytes and skip states whose outcome the next bytes
 * already settle.
 */
#include "Vantrel/html/Vantrel.HtmlTokenizer.h"

#include "Base/Base.Text.h"
#include "Base/Base.Utf8.h"

#include "Vantrel/html/Vantrel.HtmlEntities.h"
#include "Vantrel/html/Vantrel.HtmlScan.h"

#include <array>
#include <cstring>

namespace {

// Negative, so it equals no code point, and a test such as c < 0x80 needs a lower bound beside it
// to keep the end out.
constexpr int32_t kEof = -1;
constexpr int32_t kReplacement = 0xFFFD;

inline bool IsAsciiAlpha(int32_t c)
{
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
inline bool IsAsciiUpper(int32_t c)
{
  return c >= 'A' && c <= 'Z';
}
inline bool IsAsciiDigit(int32_t c)
{
  return c >= '0' && c <= '9';
}
inline bool IsAsciiHex(int32_t c)
{
  return IsAsciiDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
inline bool IsAsciiAlnum(int32_t c)
{
  return IsAsciiAlpha(c) || IsAsciiDigit(c);
}
// CR is missing because ReadAt has already turned it into LF.
inline bool IsTokSpace(int32_t c)
{
  return c == '\t' || c == '\n' || c == '\f' || c == ' ';
}
inline int32_t ToLower(int32_t c)
{
  return IsAsciiUpper(c) ? c + 32 : c;
}
// A byte that the unquoted attribute value state appends as it stands: no
// white space, control, '&', '>' or non-ASCII byte (quotes, '<', '=' and '`'
// are appended like any other).
inline bool IsPlainUnquotedByte(uint8_t b)
{
  return b > 0x20 && b < 0x80 && b != '&' && b != '>';
}

// Appends a code point to a name, lowering ASCII letters; NUL becomes U+FFFD.
inline void AppendName(std::string& s, int32_t c)
{
  if (c == 0)
    AppendUtf8(s, kReplacement);
  else if (c < 0x80)
    s.push_back(static_cast<char>(ToLower(c)));
  else
    AppendUtf8(s, static_cast<uint32_t>(c));
}

// Appends a code point of text; NUL becomes U+FFFD.
inline void AppendText(std::string& s, int32_t c)
{
  if (c == 0)
    AppendUtf8(s, kReplacement);
  else if (c < 0x80)
    s.push_back(static_cast<char>(c));
  else
    AppendUtf8(s, static_cast<uint32_t>(c));
}

} // namespace

// Input refers to the text in Owned, so Owned has to be initialised first.
TVantrelTokenizer::TVantrelTokenizer(std::string input) : Owned(std::move(input)), Input(Owned) {}

// Owned stays empty here; the caller's text must outlive the tokenizer.
TVantrelTokenizer::TVantrelTokenizer(std::string_view input, TBorrow) : Input(input) {}

// Returns the code point at pos and moves pos behind it, or returns kEof and leaves pos alone at
// the end. CR and CR LF both come out as one LF: in "a\r\nb" a read at 2 gives LF and moves pos to
// 4. States therefore never see a CR.
int32_t TVantrelTokenizer::ReadAt(int32_t& pos) const
{
  const auto len = static_cast<int32_t>(Input.size());
  if (pos > len)
    return kEof;
  const auto b = static_cast<uint8_t>(Input[static_cast<size_t>(pos - 1)]);
  if (b == '\r') {
    ++pos;
    if (pos <= len && Input[static_cast<size_t>(pos - 1)] == '\n')
      ++pos;
    return '\n';
  }
  if (b < 0x80) {
    ++pos;
    return b;
  }
  return static_cast<int32_t>(Utf8NextCodePoint(Input, pos));
}

// Appends the bytes up to a stop byte as they stand. CR, NUL and non-ASCII bytes end the run too,
// because they have to go through ReadAt and the Append helpers to be converted. An empty run
// changes nothing.
void TVantrelTokenizer::TakePlainRun(std::string& to, char stop1, char stop2)
{
  const auto at = static_cast<size_t>(Position - 1);
  const size_t n = HtmlPlainRun(Input, at, stop1, stop2);
  to.append(Input, at, n);
  Position += static_cast<int32_t>(n);
}

namespace {
// Classes of the input bytes for the word and name runs: a bit set ends
// that run. Bytes at or below space and all non-ASCII bytes end both.
// kUpper marks the bytes that a name lowers.
constexpr uint8_t kEndsWord = 1, kEndsName = 2, kUpper = 4;
// Built at compile time, so a run tests each byte with one table read. The capitals get kUpper
// alone, which ends no run.
constexpr std::array<uint8_t, 256> kRunEnds = [] {
  std::array<uint8_t, 256> t{};
  for (size_t b = 0; b < 256; ++b)
    if (b <= 0x20 || b >= 0x80)
      t[b] = kEndsWord | kEndsName;
  t['&'] |= kEndsWord;
  t['<'] |= kEndsWord;
  t['/'] |= kEndsName;
  t['>'] |= kEndsName;
  for (size_t b = 'A'; b <= 'Z'; ++b)
    t[b] = kUpper;
  return t;
}();
} // namespace

// Inlined into the tokenizer's loop, which calls it once per word of text.
__attribute__((always_inline)) inline void TVantrelTokenizer::TakeWordRun(std::string& to)
{
  const auto at = static_cast<size_t>(Position - 1);
  size_t end = at;
  const size_t size = Input.size();
  const auto* in = reinterpret_cast<const uint8_t*>(Input.data());
  // The caller has already stored the first byte of the word. In "Hello you" it stored 'H', this
  // takes "ello", and the space is left for the next token.
  while (end < size && !(kRunEnds[in[end]] & kEndsWord))
    ++end;
  to.append(Input, at, end - at);
  Position += static_cast<int32_t>(end - at);
}

// Takes the white space after a first character that the caller has stored. A CR ends the run,
// since copying it raw would leave it unconverted in the text.
void TVantrelTokenizer::TakeSpaceRun(std::string& to)
{
  const auto at = static_cast<size_t>(Position - 1);
  size_t end = at;
  const size_t size = Input.size();
  while (end < size && (Input[end] == ' ' || Input[end] == '\n' || Input[end] == '\t' || Input[end] == '\f'))
    ++end;
  to.append(Input, at, end - at);
  Position += static_cast<int32_t>(end - at);
}

// Inlined into the tokenizer's loop, which calls it once per tag or attribute name.
__attribute__((always_inline)) inline void TVantrelTokenizer::TakeNameRun(std::string& to, char stop)
{
  const size_t size = Input.size();
  const auto at = static_cast<size_t>(Position - 1);
  const auto* in = reinterpret_cast<const uint8_t*>(Input.data());
  const auto stopByte = static_cast<uint8_t>(stop);
  size_t end = at;
  // Collects the class bits of the whole run, so that the lowering pass below is skipped when the
  // run had no capital.
  uint8_t seen = 0;
  for (; end < size; ++end) {
    const uint8_t c = kRunEnds[in[end]];
    if ((c & kEndsName) || in[end] == stopByte)
      break;
    seen |= c;
  }
  const size_t old = to.size();
  to.append(Input, at, end - at);
  // Lowers only what this call added; the part before old was lowered when it was read.
  if (seen & kUpper)
    for (size_t i = old; i < to.size(); ++i)
      to[i] = static_cast<char>(ToLower(static_cast<uint8_t>(to[i])));
  // Back from a 0-based index to the 1-based Position, which now stands at the byte that ended the
  // run.
  Position = static_cast<int32_t>(end) + 1;
}

// Reads through a copy of Position, so nothing is consumed; a CR LF is seen as one LF here as
// well.
int32_t TVantrelTokenizer::Peek() const
{
  int32_t p = Position;
  return ReadAt(p);
}

int32_t TVantrelTokenizer::Advance()
{
  return ReadAt(Position);
}

// Compares raw bytes from Position on, without consuming them; the caller moves Position after a
// match. Text that would reach past the end is no match. foldCase ignores the case of ASCII
// letters.
bool TVantrelTokenizer::Lookahead(std::string_view s, bool foldCase) const
{
  const size_t start = static_cast<size_t>(Position - 1);
  if (start + s.size() > Input.size())
    return false;
  const std::string_view here = std::string_view(Input).substr(start, s.size());
  return foldCase ? SameTextAscii(here, s) : here == s;
}

// Must run before the first character of a tag name is stored: a tag cut short by the end of
// input, or an end tag that turned out to be text, leaves its name and attributes behind.
void TVantrelTokenizer::StartTag(bool isStart)
{
  TagName.clear();
  IsStartTag = isStart;
  SelfClosing = false;
  Attrs.clear();
  if (!AttrNames.empty()) // filled only for tags with many attributes
    AttrNames.clear();
  AttrName.clear();
  AttrValue.clear();
}

void TVantrelTokenizer::StartAttribute()
{
  AttrName.clear();
  AttrValue.clear();
}

// Adds the gathered name and value to the tag unless the name is already there, so the first of
// two equal names wins. With an empty name nothing is added, which lets states call this without
// checking whether an attribute was begun. Both buffers end up empty.
void TVantrelTokenizer::CommitAttribute()
{
  if (!AttrName.empty()) { // lowered as it was read
    bool dup = false;
    // A few names are compared one by one. Once more than 16 are stored a set takes over, so that
    // a tag with thousands of attributes does not cost quadratic time.
    if (Attrs.size() <= 16) {
      for (const auto& a : Attrs)
        if (a.Name == AttrName) {
          dup = true;
          break;
        }
    } else {
      // The 18th attribute is the first to get here: the set is filled with the 17 stored names,
      // and from then on each new name is inserted once.
      if (AttrNames.empty())
        for (const auto& a : Attrs)
          AttrNames.insert(a.Name);
      // Has to come before the push below, which moves the name away.
      dup = !AttrNames.insert(AttrName).second;
    }
    if (!dup)
      Attrs.push_back({std::move(AttrName), std::move(AttrValue)});
  }
  AttrName.clear();
  AttrValue.clear();
}

// A NUL leaves Data empty and shows only as CodePoint 0, so the receiver can tell it from text.
void TVantrelTokenizer::EmitChar(TVantrelToken& t, int32_t cp)
{
  t.Kind = tkCharacter;
  t.CodePoint = cp;
  if (cp != 0)
    AppendUtf8(t.Data, static_cast<uint32_t>(cp));
}

// For text that turned out not to be markup. The callers pass strings that begin with '<', which
// is why CodePoint is fixed to it.
void TVantrelTokenizer::EmitText(TVantrelToken& t, std::string text)
{
  t.Kind = tkCharacter;
  t.CodePoint = '<';
  t.Data = std::move(text);
}

// Remembers the name of the latest start tag, which is needed after the token has taken TagName.
// Up to 16 bytes go to a fixed buffer; a longer name goes to a string, and the size 17 marks that
// case.
void TVantrelTokenizer::KeepLastStartTagName()
{
  const size_t n = TagName.size();
  if (n <= sizeof(LastStartShort)) {
    // A string holds at least 16 bytes (its own text, the terminator, spare
    // room), so the fixed-size copy stays inside it.
    static_assert(sizeof(LastStartShort) == 16);
    std::memcpy(LastStartShort, TagName.data(), sizeof(LastStartShort));
    LastStartSize = static_cast<uint8_t>(n);
  } else {
    LastStartLong = TagName;
    LastStartSize = sizeof(LastStartShort) + 1;
  }
}

// Hands the gathered tag to the token. The caller sets State itself. End tags keep their
// attributes and self-closing mark too.
void TVantrelTokenizer::EmitTag(TVantrelToken& t)
{
  if (IsStartTag) {
    t.Kind = tkStartTag;
    // Before the move below, which empties TagName.
    KeepLastStartTagName();
  } else {
    t.Kind = tkEndTag;
  }
  t.Name = std::move(TagName); // the next tag starts with an empty name
  TagName.clear();
  t.SelfClosing = SelfClosing;
  // The token gets a list of exactly its size; the tokenizer's list keeps
  // its room for the next tag.
  if (!Attrs.empty()) {
    t.Attributes.reserve(Attrs.size());
    for (auto& a : Attrs)
      t.Attributes.push_back(std::move(a));
    Attrs.clear();
  }
  // Names left in the set would make the next tag's attributes look like duplicates.
  if (!AttrNames.empty())
    AttrNames.clear();
}

// Used both at the closing '>' and at the end of input. At the end, kEof is shown to the data
// state again, so the comment comes out first and the end-of-file token with the next call.
void TVantrelTokenizer::EmitComment(TVantrelToken& t)
{
  t.Kind = tkComment;
  t.Data = std::move(CommentText);
  CommentText.clear();
  if (Current == kEof)
    Reconsume(tsData);
}

// Also resets ForceQuirks, so a state that wants quirks has to set the flag after this call.
void TVantrelTokenizer::NewDoctype()
{
  DoctypeName.clear();
  PublicId.clear();
  SystemId.clear();
  ForceQuirks = false;
}

// The swaps count on the token being empty, which NextToken's Reset sees to. As with comments, the
// end of input is kept for the next call.
void TVantrelTokenizer::EmitDoctype(TVantrelToken& t)
{
  t.Kind = tkDoctype;
  t.Name.swap(DoctypeName); // the next DOCTYPE starts empty
  t.PublicId.swap(PublicId);
  t.SystemId.swap(SystemId);
  t.ForceQuirks = ForceQuirks;
  if (Current == kEof)
    Reconsume(tsData);
}

// Resolves the reference after an '&' already read. With a token the result becomes character data
// and true is returned; with null it goes to AttrValue and false says that no token is ready. If
// nothing matched, a plain '&' is written and the bytes after it are read again as ordinary text.
bool TVantrelTokenizer::CharacterReference(TVantrelToken* t, int32_t allowed, bool inAttribute)
{
  int32_t first = -1, second = -1;
  ConsumeCharacterReference(*this, allowed, inAttribute, first, second);
  if (t) {
    if (first < 0) {
      EmitChar(*t, '&');
    } else {
      // Both code points of a two-part reference share one token, whose CodePoint is the first.
      EmitChar(*t, first);
      if (second >= 0)
        AppendUtf8(t->Data, static_cast<uint32_t>(second));
    }
    return true;
  }
  if (first < 0) {
    AttrValue.push_back('&');
  } else {
    AppendUtf8(AttrValue, static_cast<uint32_t>(first));
    if (second >= 0)
      AppendUtf8(AttrValue, static_cast<uint32_t>(second));
  }
  return false;
}

// Handles a possible end tag inside RCDATA, raw text or script data; true means that a token is
// ready. Only a name that AppropriateEndTag accepts ends the content. Otherwise the bytes were
// text all along and go out as such.
bool TVantrelTokenizer::EndTagNameState(TVantrelToken& t, TVantrelTokenizerState content)
{
  const int32_t c = Current;
  if (IsTokSpace(c) && AppropriateEndTag()) {
    State = tsBeforeAttributeName;
    return false;
  }
  if (c == '/' && AppropriateEndTag()) {
    State = tsSelfClosingStartTag;
    return false;
  }
  if (c == '>' && AppropriateEndTag()) {
    State = tsData;
    EmitTag(t);
    return true;
  }
  if (IsAsciiAlpha(c)) {
    // The lowered name serves for the tag, the unchanged one for the text in case this is no end
    // tag.
    TagName.push_back(static_cast<char>(ToLower(c)));
    TempBuffer.push_back(static_cast<char>(c));
    return false;
  }
  // "</Ti9" inside a title gives the text "</Ti", and the '9' is read again as content.
  EmitText(t, "</" + TempBuffer);
  Reconsume(content);
  return true;
}

// Fills t with the next token and returns true, also for the end of input, which is a token of its
// own. In the switch, break means that another code point is needed and return that the token is
// complete. State, Current and the buffers live on between calls, so a state may emit part of a
// construct and carry on next time.
bool TVantrelTokenizer::NextToken(TVantrelToken& t)
{
  t.Reset();
  for (;;) {
    // Current is kept, and Position already stands behind it.
    if (ReconsumeFlag) {
      ReconsumeFlag = false;
    } else {
      // ASCII other than CR here; the rest (and the end) through ReadAt
      const auto at = static_cast<size_t>(Position - 1);
      const auto b = at < Input.size() ? static_cast<uint8_t>(Input[at]) : uint8_t{0x80};
      if (b < 0x80 && b != '\r') {
        Current = b;
        ++Position;
      } else {
        Current = ReadAt(Position);
      }
    }
    const int32_t c = Current;
    switch (State) {
    case tsData:
      if (c > 0x20 && c < 0x80 && c != '&' && c != '<') {
        // Most of a page: a word of plain ASCII characters, one token for
        // the whole run. The tree builder treats a run of characters of one
        // class (here: no white space, no NUL) as it would each of them.
        t.Kind = tkCharacter;
        t.CodePoint = c;
        t.Data.push_back(static_cast<char>(c));
        TakeWordRun(t.Data);
        return true;
      }
      if (c >= 0 && c < 0x80 && c != '&' && c != '<' && c != 0) {
        // White space (CR is read as LF): the run up to a CR or another
        // byte is one token, which the tree builder treats as each of its
        // characters.
        t.Kind = tkCharacter;
        t.CodePoint = c;
        t.Data.push_back(static_cast<char>(c));
        TakeSpaceRun(t.Data);
        return true;
      }
      if (c == '&') {
        // -1 is the same value as kEof, so it adds no stop character of its own.
        CharacterReference(&t, -1, false);
        return true;
      }
      if (c == '<') {
        // "<name" and "</name": the tag open states would only pass on to
        // the tag name state, and that one emits "<name>" at its '>'.
        auto at = static_cast<size_t>(Position - 1);
        const bool isEnd = at < Input.size() && Input[at] == '/';
        if (isEnd)
          ++at;
        // Without a letter here nothing has been consumed yet, so "<!", "<?", "</>" and a lone '<'
        // go through the tag open state from the start.
        if (at < Input.size() && IsAsciiAlpha(static_cast<uint8_t>(Input[at]))) {
          Position = static_cast<int32_t>(at) + 1;
          // Position already stands at the first letter, and the name run starts with it.
          StartTag(!isEnd);
          TakeNameRun(TagName, '/');
          const auto next = static_cast<size_t>(Position - 1);
          // State is still tsData, so "<p>" is read and emitted without a change of state.
          if (next < Input.size() && Input[next] == '>') {
            ++Position;
            EmitTag(t);
            return true;
          }
          // The space is consumed as the tag name state would do it.
          if (next < Input.size() && Input[next] == ' ') {
            ++Position;
            State = tsBeforeAttributeName;
            break;
          }
          // Anything else, such as '/', a line break or a non-ASCII letter, is left unread for the
          // full state.
          State = tsTagName;
          break;
        }
        State = tsTagOpen;
        break;
      }
      if (c == kEof) {
        t.Kind = tkEndOfFile;
        return true;
      }
      // NUL and non-ASCII characters arrive here, one token each. NUL is passed on as it is,
      // unlike in the RCDATA, raw text, script and plaintext states, which replace it.
      EmitChar(t, c);
      return true;

    case tsRcdata:
      if (c == '&') {
        CharacterReference(&t, -1, false);
        return true;
      }
      if (c == '<') {
        State = tsRcdataLessThan;
        break;
      }
      if (c == kEof) {
        t.Kind = tkEndOfFile;
        return true;
      }
      EmitChar(t, c == 0 ? kReplacement : c);
      return true;

    case tsRawtext:
    case tsScriptData:
      if (c == '<') {
        // '&' has no branch here, so references stay literal in raw text and scripts.
        State = State == tsRawtext ? tsRawtextLessThan : tsScriptDataLessThan;
        break;
      }
      if (c == kEof) {
        t.Kind = tkEndOfFile;
        return true;
      }
      EmitChar(t, c == 0 ? kReplacement : c);
      return true;

    case tsPlaintext:
      if (c == kEof) {
        t.Kind = tkEndOfFile;
        return true;
      }
      EmitChar(t, c == 0 ? kReplacement : c);
      return true;

    case tsTagOpen:
      // '!' is consumed, so the lookaheads start at the byte after it. Their order does not
      // matter, as the three openings differ in the first byte.
      if (c == '!') {
        // Markup declaration open: the bytes after "!" decide.
        CommentText.clear();
        if (Lookahead("--", false)) {
          Position += 2;
          State = tsCommentStart;
        } else if (Lookahead("DOCTYPE", true)) {
          Position += 7;
          State = tsDoctype;
        } else if (CdataAllowed && Lookahead("[CDATA[", false)) {
          Position += 7;
          State = tsCdataSection;
        } else {
          // The unread bytes become the comment: "<!x>" gives a comment "x".
          State = tsBogusComment;
        }
        break;
      }
      if (c == '/') {
        State = tsEndTagOpen;
        break;
      }
      if (IsAsciiAlpha(c)) {
        StartTag(true);
        Reconsume(tsTagName);
        break;
      }
      if (c == '?') {
        CommentText.clear();
        Reconsume(tsBogusComment);
        break;
      }
      // "<3" is text: the '<' goes out alone and the '3' is read again as data.
      EmitChar(t, '<');
      Reconsume(tsData);
      return true;

    case tsEndTagOpen:
      if (IsAsciiAlpha(c)) {
        StartTag(false);
        Reconsume(tsTagName);
        break;
      }
      // "</>" produces no token at all.
      if (c == '>') {
        State = tsData;
        break;
      }
      if (c == kEof) {
        EmitText(t, "</");
        Reconsume(tsData);
        return true;
      }
      // "</3>" becomes a comment "3"; c is reconsumed so that it is part of the text.
      CommentText.clear();
      Reconsume(tsBogusComment);
      break;

    case tsTagName:
      if (IsTokSpace(c)) {
        State = tsBeforeAttributeName;
      } else if (c == '/') {
        State = tsSelfClosingStartTag;
      } else if (c == '>') {
        State = tsData;
        EmitTag(t);
        return true;
      } else if (c == kEof) {
        // The unfinished tag is dropped: "<div" at the end of input gives only the end-of-file
        // token.
        t.Kind = tkEndOfFile;
        return true;
      } else {
        if (c > 0x20 && c < 0x80)
          --Position; // a plain byte, read as itself: the run starts with it
        else
          AppendName(TagName, c);
        TakeNameRun(TagName, '/');
      }
      break;

    case tsRcdataLessThan:
    case tsRawtextLessThan:
      if (c == '/') {
        // Has to be empty before the end tag name state collects letters, or old letters would
        // show up in the text.
        TempBuffer.clear();
        State = State == tsRcdataLessThan ? tsRcdataEndTagOpen : tsRawtextEndTagOpen;
        break;
      }
      EmitChar(t, '<');
      Reconsume(State == tsRcdataLessThan ? tsRcdata : tsRawtext);
      return true;

    case tsRcdataEndTagOpen:
    case tsRawtextEndTagOpen:
    case tsScriptDataEndTagOpen:
    case tsScriptDataEscapedEndTagOpen: {
      const TVantrelTokenizerState content = State == tsRcdataEndTagOpen       ? tsRcdata
                                             : State == tsRawtextEndTagOpen    ? tsRawtext
                                             : State == tsScriptDataEndTagOpen ? tsScriptData
                                                                               : tsScriptDataEscaped;
      if (IsAsciiAlpha(c)) {
        StartTag(false);
        // Relies on the enum listing each end tag name state directly after its end tag open
        // state.
        Reconsume(static_cast<TVantrelTokenizerState>(State + 1));
        break;
      }
      EmitText(t, "</");
      Reconsume(content);
      return true;
    }

    case tsRcdataEndTagName:
      if (EndTagNameState(t, tsRcdata))
        return true;
      break;
    case tsRawtextEndTagName:
      if (EndTagNameState(t, tsRawtext))
        return true;
      break;
    case tsScriptDataEndTagName:
      if (EndTagNameState(t, tsScriptData))
        return true;
      break;
    case tsScriptDataEscapedEndTagName:
      if (EndTagNameState(t, tsScriptDataEscaped))
        return true;
      break;

    case tsScriptDataLessThan:
      if (c == '/') {
        TempBuffer.clear();
        State = tsScriptDataEndTagOpen;
        break;
      }
      if (c == '!') {
        // "<!" is sent as text at once; the state only remembers that "--" may follow.
        State = tsScriptDataEscapeStart;
        EmitText(t, "<!");
        return true;
      }
      EmitChar(t, '<');
      Reconsume(tsScriptData);
      return true;

    // Two dashes right after "<!" start the escaped part of a script; anything else falls back to
    // plain script data. The second dash leads straight to the dash-dash state, so "<!-->" opens
    // and closes the escape.
    case tsScriptDataEscapeStart:
    case tsScriptDataEscapeStartDash:
      if (c == '-') {
        State = State == tsScriptDataEscapeStart ? tsScriptDataEscapeStartDash : tsScriptDataEscapedDashDash;
        EmitChar(t, '-');
        return true;
      }
      Reconsume(tsScriptData);
      break;

    case tsScriptDataEscaped:
    case tsScriptDataEscapedDash:
    case tsScriptDataEscapedDashDash:
      if (c == '-') {
        // Further dashes keep the dash-dash state, so "--->" still ends the escaped part.
        if (State != tsScriptDataEscapedDashDash)
          State = State == tsScriptDataEscaped ? tsScriptDataEscapedDash : tsScriptDataEscapedDashDash;
        EmitChar(t, '-');
        return true;
      }
      if (c == '<') {
        State = tsScriptDataEscapedLessThan;
        break;
      }
      if (c == '>' && State == tsScriptDataEscapedDashDash) {
        State = tsScriptData;
        EmitChar(t, '>');
        return true;
      }
      if (c == kEof) {
        t.Kind = tkEndOfFile;
        return true;
      }
      // Any other character breaks the row of dashes, so a later '>' counts only after two new
      // ones.
      State = tsScriptDataEscaped;
      EmitChar(t, c == 0 ? kReplacement : c);
      return true;

    case tsScriptDataEscapedLessThan:
      if (c == '/') {
        TempBuffer.clear();
        State = tsScriptDataEscapedEndTagOpen;
        break;
      }
      // Could be "<script": the letter is reconsumed by the state that collects the name, while
      // the '<' is sent as text.
      if (IsAsciiAlpha(c)) {
        TempBuffer.clear();
        EmitChar(t, '<');
        Reconsume(tsScriptDataDoubleEscapeStart);
        return true;
      }
      EmitChar(t, '<');
      Reconsume(tsScriptDataEscaped);
      return true;

    // One body for entering and leaving the double-escaped part. It collects a name while sending
    // its letters as text, and the character after the name decides. "<script>" inside "<!--"
    // enters, and "</script>" then leads back to the escaped part instead of ending the script.
    case tsScriptDataDoubleEscapeStart:
    case tsScriptDataDoubleEscapeEnd: {
      const bool start = State == tsScriptDataDoubleEscapeStart;
      if (IsTokSpace(c) || c == '/' || c == '>') {
        // Lowered on a copy, so "SCRIPT" counts as well.
        std::string b = TempBuffer;
        LowerAsciiInPlace(b);
        const bool isScript = b == "script";
        if (start)
          State = isScript ? tsScriptDataDoubleEscaped : tsScriptDataEscaped;
        else
          State = isScript ? tsScriptDataEscaped : tsScriptDataDoubleEscaped;
        EmitChar(t, c);
        return true;
      }
      if (IsAsciiAlpha(c)) {
        TempBuffer.push_back(static_cast<char>(c));
        EmitChar(t, c);
        return true;
      }
      // A character that can neither continue nor end a name means it is not the word looked for.
      Reconsume(start ? tsScriptDataEscaped : tsScriptDataDoubleEscaped);
      break;
    }

    case tsScriptDataDoubleEscaped:
    case tsScriptDataDoubleEscapedDash:
    case tsScriptDataDoubleEscapedDashDash:
      if (c == '-') {
        if (State != tsScriptDataDoubleEscapedDashDash)
          State =
              State == tsScriptDataDoubleEscaped ? tsScriptDataDoubleEscapedDash : tsScriptDataDoubleEscapedDashDash;
        EmitChar(t, '-');
        return true;
      }
      if (c == '<') {
        State = tsScriptDataDoubleEscapedLessThan;
        // Sent at once, since no end tag can start in the double-escaped part; the next state only
        // looks for '/'.
        EmitChar(t, '<');
        return true;
      }
      if (c == '>' && State == tsScriptDataDoubleEscapedDashDash) {
        State = tsScriptData;
        EmitChar(t, '>');
        return true;
      }
      if (c == kEof) {
        t.Kind = tkEndOfFile;
        return true;
      }
      State = tsScriptDataDoubleEscaped;
      EmitChar(t, c == 0 ? kReplacement : c);
      return true;

    case tsScriptDataDoubleEscapedLessThan:
      if (c == '/') {
        TempBuffer.clear();
        State = tsScriptDataDoubleEscapeEnd;
        EmitChar(t, '/');
        return true;
      }
      Reconsume(tsScriptDataDoubleEscaped);
      break;

    case tsBeforeAttributeName:
      if (IsTokSpace(c))
        break;
      if (c == '/' || c == '>' || c == kEof) {
        // The after-name state does the ending. AttrName is empty here, unless an earlier state
        // left one, so its commit normally adds nothing.
        Reconsume(tsAfterAttributeName);
        break;
      }
      StartAttribute();
      if (c == '=') {
        // A leading '=' belongs to the name: "<a =x>" has an attribute "=x".
        AttrName.push_back('=');
        State = tsAttributeName;
        break;
      }
      State = tsAttributeName; // the character goes to the name state at once
      [[fallthrough]];

    case tsAttributeName:
      if (IsTokSpace(c) || c == '/' || c == '>' || c == kEof) {
        // Not committed yet, because white space may still be followed by '=' and a value.
        Reconsume(tsAfterAttributeName);
        break;
      }
      if (c == '=') {
        State = tsBeforeAttributeValue;
        break;
      }
      if (c > 0x20 && c < 0x80)
        --Position; // a plain byte, read as itself: the run starts with it
      else
        AppendName(AttrName, c);
      TakeNameRun(AttrName, '=');
      {
        // name="value", name='value' and name=value: the before-value state
        // would only pass on to the value state.
        const auto at = static_cast<size_t>(Position - 1);
        // Needs the byte after '=' too; if that is missing, white space, '&', '>' or non-ASCII,
        // nothing is consumed and the ordinary states go on.
        if (at + 1 < Input.size() && Input[at] == '=') {
          const char next = Input[at + 1];
          if (next == '"' || next == '\'') {
            // Skips '=' and the quote, so the value state starts at the first byte of the value.
            Position += 2;
            State = next == '"' ? tsAttributeValueDoubleQuoted : tsAttributeValueSingleQuoted;
          } else if (IsPlainUnquotedByte(static_cast<uint8_t>(next))) {
            // Skips only '='; the next byte is already part of the value.
            Position += 1;
            State = tsAttributeValueUnquoted;
          }
        }
      }
      break;

    case tsAfterAttributeName:
      if (IsTokSpace(c))
        break;
      if (c == '/') {
        CommitAttribute();
        State = tsSelfClosingStartTag;
        break;
      }
      if (c == '=') {
        // Still the same attribute, so "a = b" gives a the value "b"; committing here would lose
        // it.
        State = tsBeforeAttributeValue;
        break;
      }
      if (c == '>') {
        CommitAttribute();
        State = tsData;
        EmitTag(t);
        return true;
      }
      if (c == kEof) {
        CommitAttribute();
        t.Kind = tkEndOfFile;
        return true;
      }
      // A new name begins, as in "<input checked disabled>": the first attribute is stored with an
      // empty value.
      CommitAttribute();
      StartAttribute();
      Reconsume(tsAttributeName);
      break;

    case tsBeforeAttributeValue:
      if (IsTokSpace(c))
        break;
      if (c == '"') {
        State = tsAttributeValueDoubleQuoted;
        break;
      }
      if (c == '\'') {
        State = tsAttributeValueSingleQuoted;
        break;
      }
      // "<a b=>" stores b with an empty value and ends the tag.
      if (c == '>') {
        CommitAttribute();
        State = tsData;
        EmitTag(t);
        return true;
      }
      Reconsume(tsAttributeValueUnquoted);
      break;

    case tsAttributeValueDoubleQuoted:
    case tsAttributeValueSingleQuoted: {
      const int32_t quote = State == tsAttributeValueDoubleQuoted ? '"' : '\'';
      if (c == quote) {
        // Stored at the closing quote, so the states after it have no attribute left to commit.
        CommitAttribute();
        State = tsAfterAttributeValueQuoted;
        // The usual bytes after a value: the after-value state would emit
        // the tag at '>' and pass on to the next attribute at a space.
        const auto at = static_cast<size_t>(Position - 1);
        if (at < Input.size() && Input[at] == '>') {
          ++Position;
          State = tsData;
          EmitTag(t);
          return true;
        }
        if (at < Input.size() && Input[at] == ' ') {
          ++Position;
          State = tsBeforeAttributeName;
        } else if (at + 1 < Input.size() && Input[at] == '/' && Input[at + 1] == '>') {
          Position += 2;
          SelfClosing = true;
          State = tsData;
          EmitTag(t);
          return true;
        }
      } else if (c == '&') {
        // Adds to AttrValue and yields no token, so its result is not needed.
        CharacterReference(nullptr, quote, true);
      } else if (c == kEof) {
        CommitAttribute();
        t.Kind = tkEndOfFile;
        return true;
      } else {
        // c itself may need converting (LF from a CR, NUL, non-ASCII), so it is added alone before
        // the raw run. A value may hold '<', '>' and line breaks.
        AppendText(AttrValue, c);
        TakePlainRun(AttrValue, static_cast<char>(quote), '&');
      }
      break;
    }

    case tsAttributeValueUnquoted:
      if (IsTokSpace(c)) {
        CommitAttribute();
        State = tsBeforeAttributeName;
      } else if (c == '&') {
        CharacterReference(nullptr, '>', true);
      } else if (c == '>') {
        CommitAttribute();
        State = tsData;
        EmitTag(t);
        return true;
      } else if (c == kEof) {
        CommitAttribute();
        t.Kind = tkEndOfFile;
        return true;
      } else {
        AppendText(AttrValue, c);
        const auto at = static_cast<size_t>(Position - 1);
        size_t end = at;
        while (end < Input.size() && IsPlainUnquotedByte(static_cast<uint8_t>(Input[end])))
          ++end;
        AttrValue.append(Input, at, end - at);
        Position += static_cast<int32_t>(end - at);
        // The usual bytes after the value, as the branches above take them.
        if (end < Input.size() && (Input[end] == ' ' || Input[end] == '>')) {
          ++Position;
          // Input[end] is the byte just consumed, and decides between another attribute and the
          // end of the tag.
          CommitAttribute();
          if (Input[end] == ' ') {
            State = tsBeforeAttributeName;
          } else {
            State = tsData;
            EmitTag(t);
            return true;
          }
        }
      }
      break;

    case tsAfterAttributeValueQuoted:
      if (IsTokSpace(c)) {
        State = tsBeforeAttributeName;
      } else if (c == '/') {
        State = tsSelfClosingStartTag;
      } else if (c == '>') {
        State = tsData;
        EmitTag(t);
        return true;
      } else if (c == kEof) {
        t.Kind = tkEndOfFile;
        return true;
      } else {
        // A missing space, as in a="1"b="2", still starts a new attribute.
        Reconsume(tsBeforeAttributeName);
      }
      break;

    case tsSelfClosingStartTag:
      if (c == '>') {
        SelfClosing = true;
        State = tsData;
        EmitTag(t);
        return true;
      }
      if (c == kEof) {
        t.Kind = tkEndOfFile;
        return true;
      }
      // A '/' that is not before '>' is skipped like a space.
      Reconsume(tsBeforeAttributeName);
      break;

    case tsBogusComment:
      if (c == '>') {
        State = tsData;
        EmitComment(t);
        return true;
      }
      if (c == kEof) {
        EmitComment(t);
        return true;
      }
      AppendText(CommentText, c);
      break;

    // "<!-->" is a whole, empty comment; '>' ends it only directly after the opening or after one
    // more dash.
    case tsCommentStart:
      if (c == '-') {
        State = tsCommentStartDash;
      } else if (c == '>') {
        State = tsData;
        EmitComment(t);
        return true;
      } else if (c == kEof) {
        EmitComment(t);
        return true;
      } else {
        AppendText(CommentText, c);
        State = tsComment;
      }
      break;

    case tsCommentStartDash:
    // Shares the body of the start state, but "->" closes only at the start of a comment; later
    // both characters are text.
    case tsCommentEndDash:
      if (c == '-') {
        State = tsCommentEnd;
      } else if (c == '>' && State == tsCommentStartDash) {
        State = tsData;
        EmitComment(t);
        return true;
      } else if (c == kEof) {
        EmitComment(t);
        return true;
      } else {
        // Dashes are held back while they could belong to the end. In "a-b" this puts the dash in
        // when 'b' shows that it was text.
        CommentText.push_back('-');
        AppendText(CommentText, c);
        State = tsComment;
      }
      break;

    case tsComment:
      if (c == '-') {
        State = tsCommentEndDash;
      } else if (c == kEof) {
        EmitComment(t);
        return true;
      } else {
        AppendText(CommentText, c);
        // A dash is the one character with a meaning here, hence the same stop twice.
        TakePlainRun(CommentText, '-', '-');
      }
      break;

    case tsCommentEnd:
      if (c == '>') {
        State = tsData;
        EmitComment(t);
        return true;
      }
      if (c == '!') {
        State = tsCommentEndBang;
      } else if (c == '-') {
        // One more dash means that the earliest of the three was text: "<!--a--->" gives "a-". The
        // last two stay held back.
        CommentText.push_back('-');
      } else if (c == kEof) {
        EmitComment(t);
        return true;
      } else {
        // The two held-back dashes were text after all.
        CommentText += "--";
        AppendText(CommentText, c);
        State = tsComment;
      }
      break;

    // "--!>" ends a comment like "-->". In the other branches the three held-back characters go
    // into the text first; a dash after them is itself held back for the end-dash state.
    case tsCommentEndBang:
      if (c == '-') {
        CommentText += "--!";
        State = tsCommentEndDash;
      } else if (c == '>') {
        State = tsData;
        EmitComment(t);
        return true;
      } else if (c == kEof) {
        EmitComment(t);
        return true;
      } else {
        CommentText += "--!";
        AppendText(CommentText, c);
        State = tsComment;
      }
      break;

    case tsDoctype:
      if (c == kEof) {
        // Clears what an earlier DOCTYPE may have left, before the flag is set.
        NewDoctype();
        ForceQuirks = true;
        EmitDoctype(t);
        return true;
      }
      if (!IsTokSpace(c))
        Reconsume(tsBeforeDoctypeName);
      else
        State = tsBeforeDoctypeName;
      break;

    case tsBeforeDoctypeName:
      if (IsTokSpace(c))
        break;
      // Runs once, at the first character that is not white space, and before the branches that
      // set ForceQuirks.
      NewDoctype();
      if (c == '>') {
        ForceQuirks = true;
        State = tsData;
        EmitDoctype(t);
        return true;
      }
      if (c == kEof) {
        ForceQuirks = true;
        EmitDoctype(t);
        return true;
      }
      AppendName(DoctypeName, c);
      State = tsDoctypeName;
      break;

    case tsDoctypeName:
      if (IsTokSpace(c)) {
        State = tsAfterDoctypeName;
      } else if (c == '>') {
        State = tsData;
        EmitDoctype(t);
        return true;
      } else if (c == kEof) {
        ForceQuirks = true;
        EmitDoctype(t);
        return true;
      } else {
        AppendName(DoctypeName, c);
      }
      break;

    case tsAfterDoctypeName:
      if (IsTokSpace(c))
        break;
      if (c == '>') {
        State = tsData;
        EmitDoctype(t);
        return true;
      }
      if (c == kEof) {
        ForceQuirks = true;
        EmitDoctype(t);
        return true;
      }
      // The first letter is c and already consumed, so only the other five are compared and
      // skipped.
      if ((c == 'P' || c == 'p') && Lookahead("UBLIC", true)) {
        Position += 5;
        State = tsAfterDoctypePublicKeyword;
      } else if ((c == 'S' || c == 's') && Lookahead("YSTEM", true)) {
        Position += 5;
        State = tsAfterDoctypeSystemKeyword;
      } else {
        ForceQuirks = true;
        Reconsume(tsBogusDoctype);
      }
      break;

    // Four states in one body: isPublic picks the identifier, keyword says whether white space may
    // still move on to the before state. A quote is accepted directly after the keyword too.
    case tsAfterDoctypePublicKeyword:
    case tsBeforeDoctypePublicId:
    case tsAfterDoctypeSystemKeyword:
    case tsBeforeDoctypeSystemId: {
      const bool isPublic = State == tsAfterDoctypePublicKeyword || State == tsBeforeDoctypePublicId;
      const bool keyword = State == tsAfterDoctypePublicKeyword || State == tsAfterDoctypeSystemKeyword;
      if (IsTokSpace(c)) {
        if (keyword)
          State = isPublic ? tsBeforeDoctypePublicId : tsBeforeDoctypeSystemId;
        break;
      }
      if (c == '"' || c == '\'') {
        (isPublic ? PublicId : SystemId).clear();
        if (isPublic)
          State = c == '"' ? tsDoctypePublicIdDoubleQuoted : tsDoctypePublicIdSingleQuoted;
        else
          State = c == '"' ? tsDoctypeSystemIdDoubleQuoted : tsDoctypeSystemIdSingleQuoted;
        break;
      }
      // Reached when no quote follows, so the identifier is missing whatever comes next.
      ForceQuirks = true;
      if (c == '>') {
        State = tsData;
        EmitDoctype(t);
        return true;
      }
      if (c == kEof) {
        EmitDoctype(t);
        return true;
      }
      Reconsume(tsBogusDoctype);
      break;
    }

    case tsDoctypePublicIdDoubleQuoted:
    case tsDoctypePublicIdSingleQuoted:
    case tsDoctypeSystemIdDoubleQuoted:
    case tsDoctypeSystemIdSingleQuoted: {
      const bool isPublic = State == tsDoctypePublicIdDoubleQuoted || State == tsDoctypePublicIdSingleQuoted;
      const int32_t quote =
          (State == tsDoctypePublicIdDoubleQuoted || State == tsDoctypeSystemIdDoubleQuoted) ? '"' : '\'';
      if (c == quote) {
        State = isPublic ? tsAfterDoctypePublicId : tsAfterDoctypeSystemId;
      } else if (c == '>') {
        // '>' ends the DOCTYPE even inside quotes; the part of the identifier read so far is kept.
        ForceQuirks = true;
        State = tsData;
        EmitDoctype(t);
        return true;
      } else if (c == kEof) {
        ForceQuirks = true;
        EmitDoctype(t);
        return true;
      } else {
        AppendText(isPublic ? PublicId : SystemId, c);
      }
      break;
    }

    // After the public identifier the DOCTYPE may end or a system identifier may follow, with or
    // without white space between them.
    case tsAfterDoctypePublicId:
    case tsBetweenDoctypePublicAndSystemIds:
      if (IsTokSpace(c)) {
        State = tsBetweenDoctypePublicAndSystemIds;
        break;
      }
      if (c == '>') {
        State = tsData;
        EmitDoctype(t);
        return true;
      }
      if (c == '"' || c == '\'') {
        SystemId.clear();
        State = c == '"' ? tsDoctypeSystemIdDoubleQuoted : tsDoctypeSystemIdSingleQuoted;
        break;
      }
      // Neither an end nor a quoted identifier, so each path below emits with quirks forced.
      ForceQuirks = true;
      if (c == kEof) {
        EmitDoctype(t);
        return true;
      }
      Reconsume(tsBogusDoctype);
      break;

    case tsAfterDoctypeSystemId:
      if (IsTokSpace(c))
        break;
      if (c == '>') {
        State = tsData;
        EmitDoctype(t);
        return true;
      }
      if (c == kEof) {
        ForceQuirks = true;
        EmitDoctype(t);
        return true;
      }
      // Text after a complete system identifier is skipped without forcing quirks.
      Reconsume(tsBogusDoctype);
      break;

    // Skips to '>' or the end. ForceQuirks stays as the state before left it.
    case tsBogusDoctype:
      if (c == '>') {
        State = tsData;
        EmitDoctype(t);
        return true;
      }
      if (c == kEof) {
        EmitDoctype(t);
        return true;
      }
      break;

    case tsCdataSection:
      // c is the first bracket, the lookahead covers the other two characters. In "a]]]>" the
      // first bracket is text, since "]]" follows it, and the second one ends the section.
      if (c == ']' && Lookahead("]>", false)) {
        Position += 2;
        State = tsData;
        break;
      }
      if (c == kEof) {
        t.Kind = tkEndOfFile;
        return true;
      }
      // Characters go out one by one; '&' and '<' have no meaning here.
      EmitChar(t, c);
      return true;

    case tsMarkupDeclarationOpen: // folded into the tag open state
      Reconsume(tsData);
      break;
    default:
      break;
    }
  }
}

namespace {
constexpr size_t kReferenceNameMax = 32; // longer names are not looked up
} // namespace

// Expects Position right after the '&'. On success first, and second for two-part references, hold
// the code points and Position stands behind the reference. Otherwise both are -1 and Position is
// back where it was, so the caller writes the '&' and reads the rest as text.
void ConsumeCharacterReference(TVantrelTokenizer& tz, int32_t additionalAllowed, bool inAttribute, int32_t& first,
                               int32_t& second)
{
  first = -1;
  second = -1;
  int32_t c = tz.Peek();
  if (c == kEof || c == additionalAllowed || !(c == '#' || IsAsciiAlnum(c)))
    return;

  if (c == '#') {
    // Kept so that a '#' without digits can be given back.
    const int32_t hashPos = tz.GetPosition();
    tz.Advance();
    bool hex = false;
    c = tz.Peek();
    if (c == 'x' || c == 'X') {
      hex = true;
      tz.Advance();
      c = tz.Peek();
    }
    if (!(hex ? IsAsciiHex(c) : IsAsciiDigit(c))) {
      // "&#;" and "&#x;" are text: also the '#' and the 'x' are read again.
      tz.SetPosition(hashPos);
      return;
    }
    uint32_t value = 0;
    while (hex ? IsAsciiHex(c) : IsAsciiDigit(c)) {
      tz.Advance();
      const uint32_t d =
          IsAsciiDigit(c) ? static_cast<uint32_t>(c - '0') : static_cast<uint32_t>(ToLower(c) - 'a' + 10);
      value = value * (hex ? 16 : 10) + d;
      // Capping after each digit keeps value from overflowing however many digits follow: 0x110000
      // * 16 + 15 still fits 32 bits. The cap lies above the last code point, so
      // FixNumericCharacterReference turns it into U+FFFD.
      if (value > 0x10FFFF)
        value = 0x110000;
      c = tz.Peek();
    }
    // The semicolon is optional for numbers, in attributes as well.
    if (c == ';')
      tz.Advance();
    // "&#x80;" gives 8, then 8 * 16 + 0 = 0x80, which becomes U+20AC.
    first = static_cast<int32_t>(FixNumericCharacterReference(value));
    return;
  }

  const int32_t start = tz.GetPosition();
  TVantrelEntityData data;
  {
    // Most references are a known name and its semicolon: the loop below
    // would end on that one match, so it is looked up at once.
    const std::string_view input = tz.Input;
    const auto at = static_cast<size_t>(start - 1);
    size_t end = at;
    // May run one byte over the limit, to 33; the length test below then refuses the name.
    while (end < input.size() && end - at <= kReferenceNameMax && IsAsciiAlnum(static_cast<uint8_t>(input[end])))
      ++end;
    if (end < input.size() && input[end] == ';' && end - at <= kReferenceNameMax &&
        LookupNamedCharacterReference(input.substr(at, end - at), data)) {
      first = static_cast<int32_t>(data.First);
      // A stored 0 means that there is no second code point, which callers expect as -1.
      second = data.Second == 0 ? -1 : static_cast<int32_t>(data.Second);
      // The extra 1 is the semicolon.
      tz.SetPosition(start + static_cast<int32_t>(end - at) + 1);
      return;
    }
  }
  std::string name;
  int32_t matched = 0;
  bool closed = false;
  // Grows the name a character at a time and remembers the longest match so far. Names without a
  // semicolon count only when they are legacy names. Reading on after a match is needed because a
  // longer name may follow.
  for (;;) {
    c = tz.Peek();
    if (c == kEof || !(IsAsciiAlnum(c) || c == ';') || name.size() > kReferenceNameMax)
      break;
    tz.Advance();
    name.push_back(static_cast<char>(c));
    if (c == ';') {
      // name holds the semicolon by now, the table's keys do not.
      if (LookupNamedCharacterReference(std::string_view(name).substr(0, name.size() - 1), data)) {
        matched = tz.GetPosition() - start;
        closed = true;
        first = static_cast<int32_t>(data.First);
        second = data.Second == 0 ? -1 : static_cast<int32_t>(data.Second);
      }
      break;
    }
    // In "&notit;" the name "not" matches with length 3, "notit" is unknown, so the result is that
    // of "not" and "it;" stays as text.
    if (IsLegacyCharacterReference(name) && LookupNamedCharacterReference(name, data)) {
      matched = tz.GetPosition() - start;
      closed = false;
      first = static_cast<int32_t>(data.First);
      second = data.Second == 0 ? -1 : static_cast<int32_t>(data.Second);
    }
  }
  // The characters tried are given back and read again as text.
  if (matched == 0) {
    first = second = -1;
    tz.SetPosition(start);
    return;
  }
  // Keeps query strings in attributes whole: in "?a=1&copy=2" the name "copy" matches, but '='
  // follows, so the '&' stays literal. With a semicolon, or in text, the match stands.
  if (inAttribute && !closed) {
    tz.SetPosition(start + matched);
    const int32_t next = tz.Peek();
    if (next == '=' || IsAsciiAlnum(next)) {
      first = second = -1;
      tz.SetPosition(start);
      return;
    }
  }
  // Gives back what was read beyond the longest match.
  tz.SetPosition(start + matched);
}
