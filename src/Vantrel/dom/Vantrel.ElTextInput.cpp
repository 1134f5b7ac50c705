/*
 * Edits the text of single-line inputs and text areas. The value is one UTF-8 string; the caret,
 * both selection ends and the undo caret are byte offsets into it, with -1 for no selection. Keys,
 * typed text and mouse events move these offsets or build a new value, which enters through
 * Assign. Parsing attributes loads the value from markup, then normalizes it, which drops
 * selection and undo. The geometry methods measure text to turn points into offsets and back,
 * taking scrolling and alignment into account.
 */
#include "Vantrel/dom/Vantrel.ElTextInput.h"

#include "Base/Base.Text.h"
#include "Base/Base.Types.h"
#include "Base/Base.Utf8.h"
#include "Vantrel/dom/Vantrel.Document.h"
#include "Vantrel/dom/Vantrel.ElInput.h"
#include "Vantrel/dom/Vantrel.NativeContainer.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <functional>

namespace {

// Kept as a bare pointer that is not deleted here, so its owner must keep the object alive until
// another or null is set. With null, copy and cut are refused and paste does nothing.
TVantrelClipboard* Clipboard = nullptr;

constexpr uint32_t ShiftKey = 1, AltKey = 2, CtrlKey = 4;

bool IsCommand(uint32_t shift)
{
  // Ctrl together with Alt is how AltGr arrives on Windows keyboards, where it types characters;
  // such a key must not run a shortcut.
  return (shift & CtrlKey) && !(shift & AltKey);
}

// Horizontal distance ScrollToCaret keeps between the caret and the edges of the content box.
constexpr float CaretMargin = 4;

// Positions in the text-align keyword list.
enum : uint8_t { AlignRight = 1, AlignCenter = 2, AlignWebkitCenter = 4, AlignWebkitRight = 6 };

// Where the content box of the element's first box lies in the document:
// the box and its ancestors (rows and row groups place their cells in the
// table's coordinates), less what scrolled boxes above it scrolled.
bool ContentOrigin(const TVantrelElement& e, float& x, float& y)
{
  TVantrelBoxGeometry box;
  // On failure x and y stay untouched, so callers set them to zero first.
  if (!GetBoxGeometry(e, box))
    return false;
  x = box.Scrolled.x;
  y = box.Scrolled.y;
  return true;
}

// Text that may enter the value: well-formed UTF-8 without control
// characters, except line feeds in a multi-line control.
std::string CleanInsert(std::string_view text, bool multiline)
{
  // Bytes are dropped one by one after the repair: in well-formed UTF-8 a byte below 0x20 or equal
  // to 0x7f is a whole character, so no longer sequence is torn. Tabs go too, even in a multi-line
  // control.
  std::string t = SanitizeUtf8(std::string(text));
  std::erase_if(t, [&](char c) {
    const auto u = static_cast<unsigned char>(c);
    return (u < 0x20 && !(multiline && c == '\n')) || u == 0x7f;
  });
  return t;
}

} // namespace

void SetVantrelClipboard(TVantrelClipboard* clipboard)
{
  Clipboard = clipboard;
}
TVantrelClipboard* GetVantrelClipboard()
{
  return Clipboard;
}

// Takes the length from the lead byte alone, so index should be a character start: in "aé", 1
// gives 3. The result is capped at the text's end, and any index inside the text advances by at
// least one byte, which the loops here need to finish.
int32_t NextCharStart(std::string_view text, int32_t index)
{
  const auto n = static_cast<int32_t>(text.size());
  if (index < 0)
    return 0;
  if (index >= n)
    return n;
  const auto b = static_cast<unsigned char>(text[static_cast<size_t>(index)]);
  const int32_t len = b < 0x80 ? 1 : b < 0xE0 ? 2 : b >= 0xF0 ? 4 : 3;
  return std::min(n, index + len);
}

// Steps back one byte, then over continuation bytes (10xxxxxx): in "aé", 3 gives 1. An index
// inside a character gives that character's own start, which NormalizeValue and CharIndexAtX use
// to snap to a boundary.
int32_t PrevCharStart(std::string_view text, int32_t index)
{
  if (index < 1)
    return 0;
  index = std::min(index, static_cast<int32_t>(text.size())) - 1;
  while (index > 0 && (static_cast<unsigned char>(text[static_cast<size_t>(index)]) & 0xC0) == 0x80)
    --index;
  return index;
}

int32_t CharCount(std::string_view text)
{
  int32_t count = 0;
  for (int32_t i = 0; i < static_cast<int32_t>(text.size()); i = NextCharStart(text, i))
    ++count;
  return count;
}

// The bytes of a bullet string that stand for the first bytes of a value.
int32_t BulletBytes(std::string_view value, int32_t bytes)
{
  const auto n = static_cast<size_t>(std::clamp(bytes, 0, static_cast<int32_t>(value.size())));
  // A bullet takes three bytes in UTF-8: the first 3 bytes of "aéb" are two characters, so the
  // result is 6.
  return 3 * CharCount(value.substr(0, n));
}

// Both ends of the text count as breaks. Bytes from 128 up count as word parts, so non-ASCII
// letters stay inside their word, and so does non-ASCII punctuation.
bool IsWordBreak(std::string_view text, int32_t index)
{
  if (index < 0 || index >= static_cast<int32_t>(text.size()))
    return true;
  const auto c = static_cast<unsigned char>(text[static_cast<size_t>(index)]);
  if (c >= 128)
    return false;
  return c <= 32 || std::string_view(",.!?;:\"'()/").find(static_cast<char>(c)) != std::string_view::npos;
}

// Turns CR LF and lone CR into LF, then, for a single line, each LF into the replacement: "a\r\nb"
// becomes "a\nb" in a text area, "a b" with a space as replacement and "ab" with an empty one.
std::string NormalizeNewlines(std::string_view text, bool multiline, std::string_view replacement)
{
  std::string out(text);
  if (text.find('\r') == std::string_view::npos && (multiline || text.find('\n') == std::string_view::npos))
    return out;
  std::string t;
  t.reserve(out.size());
  for (size_t i = 0; i < out.size(); ++i) {
    if (out[i] == '\r') {
      // Skips the LF of a pair, which would otherwise give two line breaks.
      if (i + 1 < out.size() && out[i + 1] == '\n')
        ++i;
      t += '\n';
    } else {
      t += out[i];
    }
  }
  if (multiline)
    return t;
  std::string r;
  for (char c : t)
    if (c == '\n')
      r += replacement;
    else
      r += c;
  return r;
}

// The whole trimmed text must be a number: "12" gives 12 and "5000" is capped at 1000, while "",
// "0", "-3" and "12px" give def.
int32_t ParseSizeAttr(std::string_view text, int32_t def)
{
  const std::string t = TrimAscii(text);
  int64_t v = 0;
  auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  if (t.empty() || p != t.data() + t.size()) {
    if (ec == std::errc::result_out_of_range && !t.empty() && t[0] != '-')
      return 1000;
    return def;
  }
  if (ec != std::errc() || v <= 0)
    return def;
  return static_cast<int32_t>(std::min<int64_t>(v, 1000));
}

// ---- Value ----

TVantrelElTextBase::~TVantrelElTextBase()
{
  // Both strings are wiped whatever IsPassword says at this point.
  secure_zero(Value);
  secure_zero(UndoValue);
}

// The new text comes by value, so it may be made from the target itself, as NormalizeValue does:
// wiping the target then cannot destroy it.
void TVantrelElTextBase::Assign(std::string& target, std::string value)
{
  // Wiped before the assignment, which may free the old buffer with the password still in it.
  if (IsPassword)
    secure_zero(target);
  target = std::move(value);
  // The word a double click chose is gone once the text changes: a drag
  // still held goes on by characters.
  if (&target == &Value)
    WordSelecting = false;
}

void TVantrelElTextBase::SetValue(std::string value)
{
  Assign(Value, std::move(value));
  // Size of the text as given; NormalizeValue pulls the caret back to the end if cleaning makes
  // the value shorter.
  Caret = static_cast<int32_t>(Value.size());
  NormalizeValue();
}

// Brings Value to valid UTF-8 with LF line breaks (none in a single line) and the caret to a
// character boundary. Selection and undo are dropped even if the text stays the same, as their
// offsets belong to the text before.
void TVantrelElTextBase::NormalizeValue()
{
  if (!IsValidUtf8(Value))
    Assign(Value, SanitizeUtf8(Value));
  std::string v = NormalizeNewlines(Value, Multiline, "");
  // When nothing changed, v is still a second copy of the password and is wiped here rather than
  // just freed.
  if (v != Value)
    Assign(Value, std::move(v));
  else if (IsPassword)
    secure_zero(v);
  const auto n = static_cast<int32_t>(Value.size());
  // A caret inside a character moves behind it, one on a boundary stays: in "aéb", 2 goes back to
  // 1 and on to 3, and 3 also ends at 3.
  if (Caret >= n)
    Caret = n;
  else if (Caret > 0)
    Caret = NextCharStart(Value, PrevCharStart(Value, Caret));
  else
    Caret = 0;
  SelAnchor = SelEnd = -1;
  HasUndo = false;
  Assign(UndoValue, {});
  Changed = true;
}

// An empty value has one line, and a final line feed opens another: "a\n" has two.
int32_t TVantrelElTextBase::LineCount() const
{
  return 1 + static_cast<int32_t>(std::count(Value.begin(), Value.end(), '\n'));
}

int32_t TVantrelElTextBase::LineStartIndex(int32_t line) const
{
  if (line <= 0)
    return 0;
  size_t pos = 0;
  for (int32_t i = 0; i < line; ++i) {
    pos = Value.find('\n', pos);
    if (pos == std::string::npos)
      return static_cast<int32_t>(Value.size());
    ++pos;
  }
  return static_cast<int32_t>(pos);
}

// The end is the offset of the line feed itself, so the line's text excludes it; the last line
// ends with the value.
int32_t TVantrelElTextBase::LineEndIndex(int32_t line) const
{
  const size_t p = Value.find('\n', static_cast<size_t>(LineStartIndex(line)));
  return p == std::string::npos ? static_cast<int32_t>(Value.size()) : static_cast<int32_t>(p);
}

std::string TVantrelElTextBase::LineText(int32_t line) const
{
  const int32_t a = LineStartIndex(line), b = LineEndIndex(line);
  return Value.substr(static_cast<size_t>(a), static_cast<size_t>(std::max(0, b - a)));
}

void TVantrelElTextBase::CaretLineCol(int32_t& line, int32_t& col) const
{
  const auto c = static_cast<size_t>(std::clamp(Caret, 0, static_cast<int32_t>(Value.size())));
  line = static_cast<int32_t>(std::count(Value.begin(), Value.begin() + static_cast<ptrdiff_t>(c), '\n'));
  col = Caret - LineStartIndex(line);
}

// A password shows one bullet per character, so offsets in this text are not offsets in Value;
// BulletBytes and HitTestCaret convert between them.
std::string TVantrelElTextBase::DisplayText() const
{
  if (!IsPassword)
    return Value;
  std::string out;
  for (int32_t i = CharCount(Value); i > 0; --i)
    out += "\xE2\x80\xA2";
  return out;
}

// ---- Selection and caret ----

void TVantrelElTextBase::ClearSelection()
{
  SelAnchor = SelEnd = -1;
  Changed = true;
}

std::string TVantrelElTextBase::SelectedText() const
{
  if (!HasSelection())
    return {};
  // The anchor stays put while SelEnd follows the caret, so a selection made backwards has its
  // ends in reverse order.
  const int32_t a = std::min(SelAnchor, SelEnd), b = std::max(SelAnchor, SelEnd);
  return Value.substr(static_cast<size_t>(a), static_cast<size_t>(b - a));
}

void TVantrelElTextBase::MoveCaretTo(int32_t index, bool extend)
{
  if (extend) {
    // The first extending move anchors at the old caret, so this must come before the caret
    // changes: from 2 to 5 selects 2 to 5. Later moves keep the anchor.
    if (SelAnchor < 0)
      SelAnchor = Caret;
    Caret = index;
    SelEnd = index;
  } else {
    Caret = index;
    SelAnchor = SelEnd = -1;
  }
  Changed = true;
}

void TVantrelElTextBase::MoveChar(int32_t direction, bool extend)
{
  MoveCaretTo(direction < 0 ? PrevCharStart(Value, Caret) : NextCharStart(Value, Caret), extend);
}

// Left goes to the start of the word before the caret, right to the start of the next word: in
// "foo bar", 7 goes left to 4 and 0 goes right to 4.
void TVantrelElTextBase::MoveWord(int32_t direction, bool extend)
{
  const auto n = static_cast<int32_t>(Value.size());
  int32_t i = Caret;
  // A password is crossed in one step, so that caret stops do not reveal where its words begin.
  if (IsPassword) {
    i = direction < 0 ? 0 : n;
  } else if (direction < 0) {
    while (i > 0 && IsWordBreak(Value, PrevCharStart(Value, i)))
      i = PrevCharStart(Value, i);
    while (i > 0 && !IsWordBreak(Value, PrevCharStart(Value, i)))
      i = PrevCharStart(Value, i);
  } else {
    while (i < n && !IsWordBreak(Value, i))
      i = NextCharStart(Value, i);
    while (i < n && IsWordBreak(Value, i))
      i = NextCharStart(Value, i);
  }
  MoveCaretTo(i, extend);
}

void TVantrelElTextBase::MoveHome(bool extend)
{
  int32_t line = 0, col = 0;
  CaretLineCol(line, col);
  MoveCaretTo(Multiline ? LineStartIndex(line) : 0, extend);
}

void TVantrelElTextBase::MoveEnd(bool extend)
{
  int32_t line = 0, col = 0;
  CaretLineCol(line, col);
  MoveCaretTo(Multiline ? LineEndIndex(line) : static_cast<int32_t>(Value.size()), extend);
}

// The caret stays where it was, unlike in OnMultiClick, which takes it to the end.
void TVantrelElTextBase::SelectAll()
{
  SelAnchor = 0;
  SelEnd = static_cast<int32_t>(Value.size());
  Changed = true;
}

// Finds the word that holds or touches index; a password counts as one word. In "foo bar", both 1
// and 3 give 0 to 3. An empty value returns false and leaves start and end as they were.
bool TVantrelElTextBase::WordAt(int32_t index, int32_t& start, int32_t& end) const
{
  const auto n = static_cast<int32_t>(Value.size());
  if (Value.empty())
    return false;
  if (IsPassword) {
    start = 0;
    end = n;
    return true;
  }
  start = end = std::clamp(index, 0, n);
  // On a break or at the end of the text the character before is tried, so a click just right of a
  // word still finds it. If that is a break too, there is no word here.
  if (IsWordBreak(Value, start)) {
    if (start == 0)
      return false;
    start = PrevCharStart(Value, start);
    if (IsWordBreak(Value, start)) {
      end = start;
      return false;
    }
    end = start;
  }
  while (start > 0 && !IsWordBreak(Value, PrevCharStart(Value, start)))
    start = PrevCharStart(Value, start);
  while (end < n && !IsWordBreak(Value, end))
    end = NextCharStart(Value, end);
  return start != end;
}

void TVantrelElTextBase::SelectWordAtCaret()
{
  int32_t a = 0, b = 0;
  if (!WordAt(Caret, a, b))
    return;
  SelAnchor = a;
  SelEnd = b;
  Caret = b;
  Changed = true;
}

// ---- Editing ----

void TVantrelElTextBase::SaveUndo()
{
  Assign(UndoValue, Value);
  UndoCaret = Caret;
  HasUndo = true;
}

// Does not save undo; callers do that first.
void TVantrelElTextBase::DeleteSelection()
{
  if (!HasSelection())
    return;
  const int32_t a = std::min(SelAnchor, SelEnd), b = std::max(SelAnchor, SelEnd);
  std::string v = Value.substr(0, static_cast<size_t>(a)) + Value.substr(static_cast<size_t>(b));
  Assign(Value, std::move(v));
  // The old caret may lie beyond the shortened value, so it goes to where the text was removed.
  Caret = a;
  SelAnchor = SelEnd = -1;
  Changed = true;
}

void TVantrelElTextBase::DeleteChar(bool forward)
{
  if (!CanEdit())
    return;
  const auto n = static_cast<int32_t>(Value.size());
  // With nothing to delete, leave before SaveUndo, which would replace the useful undo copy with
  // the current text.
  if (!HasSelection() && ((forward && Caret >= n) || (!forward && Caret <= 0)))
    return;
  SaveUndo();
  if (HasSelection()) {
    DeleteSelection();
  } else {
    const int32_t a = forward ? Caret : PrevCharStart(Value, Caret);
    const int32_t b = forward ? NextCharStart(Value, Caret) : Caret;
    std::string v = Value.substr(0, static_cast<size_t>(a)) + Value.substr(static_cast<size_t>(b));
    Assign(Value, std::move(v));
    Caret = a;
  }
  SelAnchor = SelEnd = -1;
  Changed = true;
}

void TVantrelElTextBase::InsertText(std::string_view text)
{
  if (!CanEdit())
    return;
  // Line breaks are converted first: CleanInsert drops CR, and in a single line LF as well, so
  // pasted "a\nb" would become "ab" instead of "a b".
  std::string t = CleanInsert(NormalizeNewlines(text, Multiline, " "), Multiline);
  // Returns before SaveUndo if nothing would change. With a selection it goes on even for empty
  // text, which then just deletes the selection.
  if (!HasSelection() && (t.empty() || (MaxLength >= 0 && CharCount(Value) >= MaxLength)))
    return;
  SaveUndo();
  DeleteSelection();
  // The limit is in characters and is taken after the deletion, so replaced text makes room: with
  // a limit of 5, "abcde" and "bc" selected, "xyz" is cut to "xy" and gives "axyde".
  if (MaxLength >= 0) {
    const int32_t room = MaxLength - CharCount(Value);
    // Possible even after a deletion, since a value from markup is not cut to MaxLength; the
    // deletion then stands without an insertion.
    if (room < 1)
      return;
    int32_t cut = 0;
    for (int32_t i = 0; i < room && cut < static_cast<int32_t>(t.size()); ++i)
      cut = NextCharStart(t, cut);
    t.resize(static_cast<size_t>(cut));
  }
  const auto c = static_cast<size_t>(Caret);
  std::string v = Value.substr(0, c) + t + Value.substr(c);
  Assign(Value, std::move(v));
  Caret += static_cast<int32_t>(t.size());
  if (IsPassword)
    secure_zero(t);
  SelAnchor = SelEnd = -1;
  Changed = true;
}

bool TVantrelElTextBase::OnChar(const std::string& text)
{
  if (!CanEdit())
    return false;
  // InsertText would clean a character such as 27 to nothing and still delete the selection, and
  // would add a line feed for 13 in a text area, where OnKeyDown handles Enter.
  if (text.size() == 1 && (static_cast<unsigned char>(text[0]) <= 31 || text[0] == 127))
    return false;
  InsertText(text);
  return true;
}

// Returns whether the key was taken. A disabled control takes none. Caret and delete keys work
// with any modifiers, letters just as shortcuts with Ctrl and without Alt.
bool TVantrelElTextBase::OnKeyDown(uint16_t key, uint32_t shift)
{
  if (IsDisabled())
    return false;
  const bool extend = shift & ShiftKey, ctrl = shift & CtrlKey, command = IsCommand(shift);
  switch (key) {
  case 8:
    DeleteChar(false);
    return true;
  case 35:
    MoveEnd(extend);
    return true;
  case 36:
    MoveHome(extend);
    return true;
  case 37:
    // Tests plain Ctrl rather than command, so Ctrl+Alt with an arrow also moves by words.
    ctrl ? MoveWord(-1, extend) : MoveChar(-1, extend);
    return true;
  case 39:
    ctrl ? MoveWord(1, extend) : MoveChar(1, extend);
    return true;
  case 46:
    DeleteChar(true);
    return true;
  default:
    break;
  }
  if (!command)
    return false;
  switch (key) {
  case 65:
    SelectAll();
    return true;
  case 67:
    // Password text is kept off the clipboard, here and for cut.
    if (!HasSelection() || IsPassword || !Clipboard)
      return false;
    Clipboard->SetText(SelectedText());
    return true;
  case 86:
    if (ReadOnly)
      return false;
    if (Clipboard)
      InsertText(Clipboard->GetText());
    return true;
  case 88:
    // Without a clipboard to take it the selection stays: a cut never
    // deletes text that went nowhere.
    if (!HasSelection() || ReadOnly || IsPassword || !Clipboard)
      return false;
    Clipboard->SetText(SelectedText());
    SaveUndo();
    DeleteSelection();
    return true;
  case 90:
    if (!HasUndo)
      return false;
    // There is no redo: the saved text replaces the value and its copy is dropped. The caret
    // returns to where it was before the edit.
    Assign(Value, UndoValue);
    Assign(UndoValue, {});
    Caret = std::clamp(UndoCaret, 0, static_cast<int32_t>(Value.size()));
    HasUndo = false;
    SelAnchor = SelEnd = -1;
    Changed = true;
    return true;
  default:
    return false;
  }
}

void TVantrelElTextBase::OnFocus()
{
  // A selection or a drag anchor is kept; otherwise focus puts the caret at the end.
  if (SelAnchor < 0) {
    Caret = static_cast<int32_t>(Value.size());
    Changed = true;
  }
}

// Lets attributes be parsed again without losing typed text: the value is replaced when the markup
// differs from what was last read, not when it differs from Value. The first call reports a change
// even for an empty source. Each call records the source, so a reported change must be applied at
// once.
bool TVantrelElTextBase::ValueSourceChanged(const std::string& source)
{
  // A hash, not a copy: a password's markup value is not kept twice.
  const size_t h = std::hash<std::string>()(source);
  const bool changed = !FValueSourceRead || h != FValueSourceHash;
  FValueSourceRead = true;
  FValueSourceHash = h;
  return changed;
}

void TVantrelElTextBase::ParseAttributes()
{
  if (HasAttr("disabled"))
    SetPseudoClass(sidDisabled, true);
  ReadOnly = HasAttr("readonly");
  const std::string m = TrimAscii(GetAttr("maxlength", ""));
  int32_t v = -1;
  auto [p, ec] = std::from_chars(m.data(), m.data() + m.size(), v);
  // -1 means no limit, used for missing, negative, overflowing or malformed text such as "12x";
  // "0" is a real limit that admits nothing.
  MaxLength = (m.empty() || ec != std::errc() || p != m.data() + m.size() || v < 0) ? -1 : v;
  // Depends on IsPassword, Multiline and Value, so the derived classes set these before they call
  // this method.
  NormalizeValue();
  TVantrelHtmlTag::ParseAttributes();
}

float TVantrelElTextBase::TextWidth(const std::string& text) const
{
  TVantrelCanvas* canvas = GetControlCanvas(this);
  if (canvas && GetCss()->Font)
    return canvas->TextWidth(text, GetCss()->Font);
  // Without a canvas or font the width is estimated, each character counting as ChWidth, so that
  // sizes can still be computed.
  return static_cast<float>(CharCount(text)) * GetCss()->FontMetrics.ChWidth;
}

// ---- Geometry ----

float TVantrelElTextBase::LineHeight() const
{
  const TVantrelCssProperties* css = GetCss();
  return css->LineHeightPx > 0 ? css->LineHeightPx : css->FontMetrics.Height;
}

bool TVantrelElTextBase::ScrollBarGeometry(float width, float height, TScrollBar& bar) const
{
  const float total = static_cast<float>(LineCount()) * LineHeight();
  // Text that fits needs no bar, and bar is then left unset. Past this test MaxScroll is above
  // zero, so ThumbY can divide by it.
  if (!Multiline || !(total > height) || height <= 0)
    return false;
  bar.MaxScroll = total - height;
  bar.BarWidth = 10;
  bar.BarX = width - 10;
  // The thumb's share of the track is the visible share of the text, but at least 24 and at most
  // the track: 200 of text in a height of 100 gives 50, and at ScrollY 50 the thumb's top is at
  // 25.
  bar.ThumbHeight = std::min(height, std::max(24.0f, height * height / total));
  bar.ThumbY = height > bar.ThumbHeight ? (height - bar.ThumbHeight) * ScrollY / bar.MaxScroll : 0;
  return true;
}

void TVantrelElTextBase::ScrollFromThumb(float thumbTop, float width, float height)
{
  TScrollBar bar;
  if (!ScrollBarGeometry(width, height, bar))
    return;
  const float room = height - bar.ThumbHeight;
  // The reverse of ThumbY: with MaxScroll 100 and room 50, a thumb top of 25 gives ScrollY 50.
  // Without room the thumb fills the track and cannot move.
  ScrollY = room > 0 ? std::clamp(bar.MaxScroll * thumbTop / room, 0.0f, bar.MaxScroll) : 0;
}

// Binary search over character starts for the boundary nearest to x. wlo and whi are the widths of
// the text up to lo and hi. Whole prefixes are measured, so kerning counts. With characters 10
// wide, x = 26 lies between 2 and 3 and gives 3.
int32_t TVantrelElTextBase::CharIndexAtX(const std::string& text, float x) const
{
  if (text.empty() || !(x > 0))
    return 0;
  int32_t lo = 0, hi = static_cast<int32_t>(text.size());
  float wlo = 0, whi = TextWidth(text);
  for (;;) {
    // The middle byte is moved to the start of its character. If that is lo, the next start is
    // tried; if that reaches hi, no boundary lies between them and the search ends.
    int32_t mid = PrevCharStart(text, (lo + hi) / 2 + 1);
    if (mid <= lo)
      mid = NextCharStart(text, lo);
    if (mid >= hi)
      break;
    const float w = TextWidth(text.substr(0, static_cast<size_t>(mid)));
    if (x >= w) {
      lo = mid;
      wlo = w;
    } else {
      hi = mid;
      whi = w;
    }
  }
  return std::fabs(x - wlo) > std::fabs(x - whi) ? hi : lo;
}

float TVantrelElTextBase::AlignOffset(const std::string& text) const
{
  TVantrelBoxGeometry geometry;
  const TVantrelPosition* box = GetBoxGeometry(*this, geometry) ? &geometry.Content : nullptr;
  if (!box || !GetControlCanvas(this))
    return 0;
  const float room = box->width - TextWidth(text);
  // Text wider than the box gets no offset and starts at the left edge, from where ScrollX moves
  // it. In a box of 100, text of 60 centred starts at 20.
  if (!(room > 0))
    return 0;
  switch (GetCss()->TextAlign) {
  case AlignRight:
  case AlignWebkitRight:
    return room;
  case AlignCenter:
  case AlignWebkitCenter:
    return room * 0.5f;
  default:
    return 0;
  }
}

int32_t TVantrelElTextBase::HitTestCaret(float x, float y) const
{
  if (!GetControlCanvas(this))
    return 0;
  std::string text;
  int32_t base = 0;
  if (Multiline) {
    // Without a line height (no font) every point lies on the first line.
    const float lineHeight = LineHeight();
    const float row = lineHeight > 0 ? std::trunc((ScrollY + y) / lineHeight) : 0;
    const auto line = static_cast<int32_t>(std::clamp(row, 0.0f, static_cast<float>(LineCount() - 1)));
    text = LineText(line);
    base = LineStartIndex(line);
  } else {
    text = DisplayText();
  }
  const int32_t c = CharIndexAtX(text, ScrollX + x - AlignOffset(text));
  if (Multiline || !IsPassword)
    return base + c;
  int32_t index = 0; // every bullet is three bytes
  // The bullet offset divided by three is a character count, walked through the real value: 6
  // means two characters, which is byte 3 in "aéb".
  for (int32_t i = c / 3; i > 0; --i)
    index = NextCharStart(Value, index);
  return index;
}

// The offset is relative to the content box with scrolling taken off but without alignment, which
// GetCaretPosition adds. Without a canvas it is zero and the result false.
bool TVantrelElTextBase::GetCaretOffset(float& x, float& y) const
{
  x = y = 0;
  if (!GetControlCanvas(this))
    return false;
  const auto caret = static_cast<size_t>(std::clamp(Caret, 0, static_cast<int32_t>(Value.size())));
  if (Multiline) {
    int32_t line = 0, col = 0;
    CaretLineCol(line, col);
    x = TextWidth(LineText(line).substr(0, static_cast<size_t>(std::max(0, col)))) - ScrollX;
    y = static_cast<float>(line) * LineHeight() - ScrollY;
  } else if (IsPassword) {
    x = TextWidth(DisplayText().substr(0, static_cast<size_t>(BulletBytes(Value, Caret)))) - ScrollX;
  } else {
    x = TextWidth(Value.substr(0, caret)) - ScrollX;
  }
  return true;
}

bool TVantrelElTextBase::GetCaretPosition(float& x, float& y, float& height) const
{
  x = y = height = 0;
  float ox = 0, oy = 0;
  if (!GetControlCanvas(this) || !ContentOrigin(*this, ox, oy))
    return false;
  GetCaretOffset(x, y);
  // Where the caret is drawn: aligned text moves it too.
  int32_t line = 0, col = 0;
  CaretLineCol(line, col);
  x += ox + AlignOffset(Multiline ? LineText(line) : DisplayText());
  y += oy;
  height = GetCss()->FontMetrics.Height;
  return true;
}

bool TVantrelElTextBase::DocToLocal(float docX, float docY, float& x, float& y) const
{
  float ox = 0, oy = 0;
  // When no box is found the origin stays zero, so x and y come out as the document coordinates.
  const bool found = ContentOrigin(*this, ox, oy);
  x = docX - ox;
  y = docY - oy;
  return found;
}

// The caret offset already has the scroll taken off, so the scroll changes by just the overshoot:
// in a width of 100, a caret at 130 adds 34 and lands at 96, CaretMargin from the edge.
void TVantrelElTextBase::ScrollToCaret(float width, float height)
{
  float cx = 0, cy = 0;
  if (!GetCaretOffset(cx, cy))
    return;
  if (cx > width - CaretMargin)
    ScrollX += cx - width + CaretMargin;
  else if (cx < CaretMargin)
    ScrollX -= CaretMargin - cx;
  ScrollX = std::max(0.0f, ScrollX);
  if (!Multiline)
    return;
  const float lineHeight = LineHeight();
  if (cy < 0)
    ScrollY += cy;
  else if (cy + lineHeight > height)
    ScrollY += cy + lineHeight - height;
  // The lower bound is applied last: when the text is shorter than the box the upper one is
  // negative, and the scroll must then be 0.
  ScrollY = std::max(0.0f, std::min(ScrollY, static_cast<float>(LineCount()) * lineHeight - height));
}

// ---- Mouse ----

bool TVantrelElTextBase::OnMouseDown()
{
  const bool active = TVantrelHtmlTag::OnMouseDown();
  if (IsDisabled())
    return active;
  WordSelecting = false;
  DraggingScrollBar = false;
  // Focus comes before the hit test: OnFocus can put the caret at the end, and the click's
  // position must win.
  if (Document)
    Document->SetFocusedElement(this);
  float x = 0, y = 0;
  if (Document)
    DocToLocal(Document->MouseDownX, Document->MouseDownY, x, y);
  TVantrelBoxGeometry geometry;
  const TVantrelPosition* box = GetBoxGeometry(*this, geometry) ? &geometry.Content : nullptr;
  TScrollBar bar;
  if (box && ScrollBarGeometry(box->width, box->height, bar) && x >= bar.BarX) {
    DraggingScrollBar = true;
    // A press on the thumb keeps the grabbed point under the pointer; a press elsewhere on the
    // track brings the thumb's middle there.
    DragOffset = bar.ThumbY <= y && y < bar.ThumbY + bar.ThumbHeight ? y - bar.ThumbY : bar.ThumbHeight * 0.5f;
    ScrollFromThumb(y - DragOffset, box->width, box->height);
  } else {
    Caret = HitTestCaret(x, y);
    ClearSelection();
    // Set after ClearSelection, which would reset it; a following drag selects from here.
    SelAnchor = Caret;
  }
  Changed = true;
  return true;
}

bool TVantrelElTextBase::OnDoubleClick()
{
  if (IsDisabled())
    return false;
  SelectWordAtCaret();
  if (HasSelection()) {
    // The chosen word is remembered so that a drag with the button still held extends by words and
    // keeps this one selected.
    WordSelecting = true;
    WordStart = SelAnchor;
    WordEnd = SelEnd;
  }
  return HasSelection();
}

bool TVantrelElTextBase::OnMultiClick(int32_t clicks)
{
  if (IsDisabled() || clicks < 3)
    return false;
  WordSelecting = false;
  // Three clicks in a text area select the caret's line without its line feed; a single-line
  // control, or a fourth click, selects the whole value.
  if (Multiline && clicks == 3) {
    int32_t line = 0, col = 0;
    CaretLineCol(line, col);
    SelAnchor = LineStartIndex(line);
    SelEnd = Caret = LineEndIndex(line);
  } else {
    SelAnchor = 0;
    SelEnd = Caret = static_cast<int32_t>(Value.size());
  }
  Changed = true;
  return HasSelection();
}

// Meant for moves with the button held: without a scroll bar drag, a move to another character
// extends the selection.
bool TVantrelElTextBase::OnMouseMove(float docX, float docY)
{
  if (IsDisabled())
    return false;
  float x = 0, y = 0;
  DocToLocal(docX, docY, x, y);
  if (DraggingScrollBar) {
    if (TVantrelBoxGeometry box; GetBoxGeometry(*this, box))
      ScrollFromThumb(y - DragOffset, box.Content.width, box.Content.height);
    return true;
  }
  const int32_t c = HitTestCaret(x, y);
  int32_t moving = c;
  if (WordSelecting) {
    int32_t s = 0, e = 0;
    if (WordAt(c, s, e)) {
      // The anchor changes sides so that the first word stays selected: in "foo bar baz" with
      // "bar" (4 to 7) chosen, dragging to 9 selects 4 to 11 and dragging to 1 selects 7 back to
      // 0.
      SelAnchor = c >= WordStart ? WordStart : WordEnd;
      moving = c >= WordStart ? e : s;
    } else {
      SelAnchor = c < WordStart ? WordEnd : WordStart;
    }
  } else {
    if (c == Caret)
      return false;
    if (SelAnchor < 0)
      SelAnchor = Caret;
  }
  SelEnd = Caret = moving;
  Changed = true;
  return true;
}

std::string TVantrelElTextBase::GetCursor(float docX, float docY) const
{
  float x = 0, y = 0;
  TVantrelBoxGeometry geometry;
  const TVantrelPosition* box = GetBoxGeometry(*this, geometry) ? &geometry.Content : nullptr;
  TScrollBar bar;
  // The order matters: DocToLocal fills x and ScrollBarGeometry fills bar before the two are
  // compared.
  if (box && DocToLocal(docX, docY, x, y) && ScrollBarGeometry(box->width, box->height, bar) && x >= bar.BarX)
    return "default";
  return TVantrelHtmlTag::GetCursor(docX, docY);
}

// ---- Painting ----

// ---- Input and text area ----

void TVantrelElTextInput::ParseAttributes()
{
  // Set before the value is assigned, since Assign and NormalizeValue wipe old text by this flag.
  IsPassword = LowerAscii(GetAttr("type", "text")) == "password";
  Multiline = false;
  if (std::string v = GetAttr("value", ""); ValueSourceChanged(v))
    Assign(Value, std::move(v));
  Placeholder = GetAttr("placeholder", "");
  TVantrelElTextBase::ParseAttributes();
}

void TVantrelElTextInput::GetContentSize(TVantrelSizeF& size, float) const
{
  // Twenty characters, each as wide as a "0", unless a usable size attribute says otherwise.
  const int32_t n = HasAttr("size") ? ParseSizeAttr(GetAttr("size", ""), 20) : 20;
  size.width = TextWidth(std::string(static_cast<size_t>(n), '0'));
  size.height = GetCss()->TextLineHeight();
}

void TVantrelElTextArea::ParseAttributes()
{
  if (HasAttr("rows"))
    Rows = ParseSizeAttr(GetAttr("rows", ""), 2);
  if (HasAttr("cols"))
    Cols = ParseSizeAttr(GetAttr("cols", ""), 20);
  std::string text;
  // The text inside the element is its initial value.
  for (TVantrelElement* child : GetChildren())
    child->AppendText(text);
  if (ValueSourceChanged(text))
    Assign(Value, std::move(text));
  Placeholder = GetAttr("placeholder", "");
  TVantrelElTextBase::ParseAttributes();
}

void TVantrelElTextArea::GetContentSize(TVantrelSizeF& size, float) const
{
  size.width = TextWidth(std::string(static_cast<size_t>(Cols), '0'));
  size.height = static_cast<float>(Rows) * LineHeight();
}

bool TVantrelElTextArea::OnMouseWheel(int32_t delta)
{
  TVantrelBoxGeometry geometry;
  const TVantrelPosition* box = GetBoxGeometry(*this, geometry) ? &geometry.Content : nullptr;
  TScrollBar bar;
  if (!box || !ScrollBarGeometry(box->width, box->height, bar))
    return false;
  // Scrolls three lines per call whatever the size of delta. At either end the scroll stays put
  // and the wheel still counts as taken.
  ScrollY = std::clamp(ScrollY + (delta > 0 ? -3 : 3) * LineHeight(), 0.0f, bar.MaxScroll);
  return true;
}

// Handles Enter, moves to either end of the whole text with Ctrl, and moves between lines; other
// keys go to the base class.
bool TVantrelElTextArea::OnKeyDown(uint16_t key, uint32_t shift)
{
  const bool extend = shift & ShiftKey, ctrl = shift & CtrlKey;
  switch (key) {
  case 13:
    if (ReadOnly || IsDisabled())
      return false;
    // Goes through InsertText, so a selection is replaced, MaxLength holds and undo is saved.
    InsertText("\n");
    return true;
  case 35:
    if (!ctrl) {
      MoveEnd(extend);
      return true;
    }
    MoveCaretTo(static_cast<int32_t>(Value.size()), extend);
    return true;
  case 36:
    if (!ctrl) {
      MoveHome(extend);
      return true;
    }
    MoveCaretTo(0, extend);
    return true;
  case 38:
  case 40: {
    int32_t line = 0, col = 0;
    CaretLineCol(line, col);
    const int32_t target = line + (key == 38 ? -1 : 1);
    // On the first or last line the key is taken but the caret stays.
    if (target < 0 || target >= LineCount() || !GetControlCanvas(this))
      return true;
    // The caret keeps its horizontal place by width, not by byte column, as characters differ in
    // both. The width is taken anew from the current line on each press, so after a short line the
    // caret continues from that line's end.
    const float x = TextWidth(LineText(line).substr(0, static_cast<size_t>(col)));
    MoveCaretTo(LineStartIndex(target) + CharIndexAtX(LineText(target), x), extend);
    return true;
  }
  default:
    return TVantrelElTextBase::OnKeyDown(key, shift);
  }
}
