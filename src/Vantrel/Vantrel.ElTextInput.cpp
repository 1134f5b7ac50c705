/*
 * Keeps the text, caret, selection and one-step undo of single-line and multi-line form fields,
 * with positions held as byte offsets into the UTF-8 string Value. Typed and pasted text goes
 * through InsertText, which cleans it, limits its length and saves the undo copy; movement keys
 * end in MoveCaretTo. Both ParseAttributes overrides fill Value before they call the base version,
 * because that one normalizes Value and drops the old selection and undo. Line positions are
 * worked out from Value on request rather than stored.
 */
#include "Vantrel/Vantrel.ElTextInput.h"

#include "Base/Base.Text.h"
#include "Base/Base.Types.h"
#include "Base/Base.Utf8.h"
#include "Vantrel/Vantrel.RenderInput.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace {

// Not owned here and possibly null, so the key handling tests it before use.
TVantrelClipboard* Clipboard = nullptr;

constexpr uint32_t ShiftKey = 1, AltKey = 2, CtrlKey = 4;

// Ctrl together with Alt is excluded because many keyboard layouts use that pair, as AltGr, to
// type characters.
bool IsCommand(uint32_t shift)
{
  return (shift & CtrlKey) && !(shift & AltKey);
}

// Text that may enter the value: well-formed UTF-8 without control
// characters, except line feeds in a multi-line control.
std::string CleanInsert(std::string_view text, bool multiline)
{
  std::string t = SanitizeUtf8(std::string(text));
  // Bytes of multi-byte characters are 0x80 or above, so erasing single bytes here cannot split a
  // character. Tabs are removed too.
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

// Takes the length from the lead byte, so index must be a character start: 0xC3 steps 2 bytes,
// 0xE2 steps 3 and 0xF0 steps 4. The cap at the text's size covers a sequence cut short at the
// end.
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

// Steps back one byte and then over continuation bytes to the lead byte. From index 3, after one
// three-byte character, it passes 2 and 1 and gives 0.
int32_t PrevCharStart(std::string_view text, int32_t index)
{
  if (index < 1)
    return 0;
  index = std::min(index, static_cast<int32_t>(text.size())) - 1;
  while (index > 0 && (static_cast<unsigned char>(text[static_cast<size_t>(index)]) & 0xC0) == 0x80)
    --index;
  return index;
}

// Counts code points, not bytes; MaxLength and the password display are measured in this unit.
int32_t CharCount(std::string_view text)
{
  int32_t count = 0;
  for (int32_t i = 0; i < static_cast<int32_t>(text.size()); i = NextCharStart(text, i))
    ++count;
  return count;
}

// Positions outside the text count as breaks. Bytes of 128 and up count as word characters, so
// accented letters do not split a word.
bool IsWordBreak(std::string_view text, int32_t index)
{
  if (index < 0 || index >= static_cast<int32_t>(text.size()))
    return true;
  const auto c = static_cast<unsigned char>(text[static_cast<size_t>(index)]);
  if (c >= 128)
    return false;
  return c <= 32 || std::string_view(",.!?;:\"'()/").find(static_cast<char>(c)) != std::string_view::npos;
}

// Turns CR LF and lone CR into LF first, and only then swaps LF for replacement in a single-line
// control. A CR LF therefore yields one replacement, not two.
std::string NormalizeNewlines(std::string_view text, bool multiline, std::string_view replacement)
{
  std::string out(text);
  if (text.find('\r') == std::string_view::npos && (multiline || text.find('\n') == std::string_view::npos))
    return out;
  std::string t;
  t.reserve(out.size());
  for (size_t i = 0; i < out.size(); ++i) {
    if (out[i] == '\r') {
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

int32_t ParseSizeAttr(std::string_view text, int32_t def)
{
  const std::string t = TrimAscii(text);
  int64_t v = 0;
  // Parsing stops at the first character that cannot belong to the number, so "12px" leaves p
  // short of the end and yields def. Zero and negative numbers also yield def, and 5000 is capped
  // to 1000.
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
  secure_zero(Value);
  secure_zero(UndoValue);
}

// The old buffer is wiped before the move because the assignment may free it with a password still
// inside. IsPassword must therefore be right before a new value is assigned.
void TVantrelElTextBase::Assign(std::string& target, std::string value)
{
  if (IsPassword)
    secure_zero(target);
  target = std::move(value);
}

void TVantrelElTextBase::SetValue(std::string value)
{
  Assign(Value, std::move(value));
  Caret = static_cast<int32_t>(Value.size());
  NormalizeValue();
}

void TVantrelElTextBase::NormalizeValue()
{
  // Invalid UTF-8 is repaired first, as the character stepping further down relies on proper lead
  // bytes.
  if (!IsValidUtf8(Value))
    Assign(Value, SanitizeUtf8(Value));
  // A single-line value loses its line breaks entirely here, while InsertText turns them into
  // spaces.
  std::string v = NormalizeNewlines(Value, Multiline, "");
  // When nothing changed, v is still a second copy of the text, so for a password it is wiped.
  if (v != Value)
    Assign(Value, std::move(v));
  else if (IsPassword)
    secure_zero(v);
  const auto n = static_cast<int32_t>(Value.size());
  // Stepping back and then forward moves a caret inside a character to that character's end: with
  // a one-byte and a two-byte character, 2 goes back to 1 and on to 3. A caret already on a
  // boundary stays.
  if (Caret >= n)
    Caret = n;
  else if (Caret > 0)
    Caret = NextCharStart(Value, PrevCharStart(Value, Caret));
  else
    Caret = 0;
  // Old offsets and the undo copy belong to the former text, so they are dropped with it.
  SelAnchor = SelEnd = -1;
  HasUndo = false;
  Assign(UndoValue, {});
  Changed = true;
}

// An empty value has one line, and a trailing line feed opens another.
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

// A password shows one three-byte mark for each character, so offsets into Value do not fit the
// returned string.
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
  const int32_t a = std::min(SelAnchor, SelEnd), b = std::max(SelAnchor, SelEnd);
  return Value.substr(static_cast<size_t>(a), static_cast<size_t>(b - a));
}

// The first extending move fixes SelAnchor at the old caret and later ones shift only SelEnd, so
// going from 2 to 5 and back to 3 selects 2 to 3. The index is stored as given, so callers must
// pass a character boundary within Value.
void TVantrelElTextBase::MoveCaretTo(int32_t index, bool extend)
{
  if (extend) {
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

void TVantrelElTextBase::MoveWord(int32_t direction, bool extend)
{
  const auto n = static_cast<int32_t>(Value.size());
  int32_t i = Caret;
  // Jumping to the ends keeps word boundaries inside a password from showing.
  if (IsPassword) {
    i = direction < 0 ? 0 : n;
  } else if (direction < 0) {
    // Leftward, breaks are skipped before the word; rightward, the word before the breaks. Both
    // aim at a word start: in "foo bar", 7 goes to 4 and 0 goes to 4.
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

void TVantrelElTextBase::SelectAll()
{
  SelAnchor = 0;
  SelEnd = static_cast<int32_t>(Value.size());
  Changed = true;
}

// Finds the word at index, or the one that ends just before it. In "foo bar", index 3 is the
// space, so the search steps back to 2 and grows to 0..3. With a break on both sides of index it
// gives false.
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
  // There is a single undo level, so a save replaces the one before it. Callers save before they
  // change Value.
  Assign(UndoValue, Value);
  UndoCaret = Caret;
  HasUndo = true;
}

// Does not save undo, which is left to the callers. The selection can run backwards, so SelAnchor
// 5 with SelEnd 2 still removes bytes 2 up to 5.
void TVantrelElTextBase::DeleteSelection()
{
  if (!HasSelection())
    return;
  const int32_t a = std::min(SelAnchor, SelEnd), b = std::max(SelAnchor, SelEnd);
  std::string v = Value.substr(0, static_cast<size_t>(a)) + Value.substr(static_cast<size_t>(b));
  Assign(Value, std::move(v));
  Caret = a;
  SelAnchor = SelEnd = -1;
  Changed = true;
}

void TVantrelElTextBase::DeleteChar(bool forward)
{
  if (!CanEdit())
    return;
  const auto n = static_cast<int32_t>(Value.size());
  // A key press with nothing to delete leaves here, before SaveUndo would overwrite the last
  // useful undo state.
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
  // Line breaks are converted before CleanInsert, which would otherwise drop them in a single-line
  // control and join the words around them.
  std::string t = CleanInsert(NormalizeNewlines(text, Multiline, " "), Multiline);
  if (!HasSelection() && (t.empty() || (MaxLength >= 0 && CharCount(Value) >= MaxLength)))
    return;
  SaveUndo();
  DeleteSelection();
  if (MaxLength >= 0) {
    // Room is counted after the selection is gone, and in characters: limit 5 with 4 kept lets one
    // character of "abc" in. The cut follows character starts, so t stays valid UTF-8.
    const int32_t room = MaxLength - CharCount(Value);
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
  // Lone control characters are refused; deletion and line breaks are done from the key codes in
  // OnKeyDown.
  if (text.size() == 1 && (static_cast<unsigned char>(text[0]) <= 31 || text[0] == 127))
    return false;
  InsertText(text);
  return true;
}

// Keys in the first switch work with or without the command modifier, while those in the second
// need Ctrl without Alt. True marks the key as handled, even when DeleteChar found nothing to
// delete.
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
    // A password is kept off the clipboard, here and in the cut below.
    if (!HasSelection() || IsPassword)
      return false;
    if (Clipboard)
      Clipboard->SetText(SelectedText());
    return true;
  case 86:
    if (ReadOnly)
      return false;
    if (Clipboard)
      InsertText(Clipboard->GetText());
    return true;
  case 88:
    if (!HasSelection() || ReadOnly || IsPassword)
      return false;
    if (Clipboard)
      Clipboard->SetText(SelectedText());
    SaveUndo();
    DeleteSelection();
    return true;
  case 90:
    // Undo uses up its copy: a second press finds HasUndo false, and there is no redo.
    if (!HasUndo)
      return false;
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
  // An existing selection survives focusing; otherwise the caret goes to the end.
  if (SelAnchor < 0) {
    Caret = static_cast<int32_t>(Value.size());
    Changed = true;
  }
}

void TVantrelElTextBase::ParseAttributes()
{
  if (HasAttr("disabled"))
    SetPseudoClass(sidDisabled, true);
  ReadOnly = HasAttr("readonly");
  const std::string m = TrimAscii(GetAttr("maxlength", ""));
  int32_t v = -1;
  auto [p, ec] = std::from_chars(m.data(), m.data() + m.size(), v);
  // -1 stands for no limit and results from empty, negative or partly numeric text such as "10x".
  // The limit acts on later insertions and does not shorten the value given in the markup.
  MaxLength = (m.empty() || ec != std::errc() || p != m.data() + m.size() || v < 0) ? -1 : v;
  NormalizeValue();
  TVantrelHtmlTag::ParseAttributes();
}

std::unique_ptr<TVantrelRenderItem> TVantrelElTextBase::CreateRenderItem(TVantrelRenderItem* parent)
{
  return MakeControlBox(this, parent);
}

float TVantrelElTextBase::TextWidth(const std::string& text) const
{
  TVantrelCanvas* canvas = GetControlCanvas(this);
  // Without a canvas or font the width is estimated as characters times ChWidth, so sizing still
  // gives a result.
  if (canvas && GetCss()->Font)
    return canvas->TextWidth(text, GetCss()->Font);
  return static_cast<float>(CharCount(text)) * GetCss()->FontMetrics.ChWidth;
}

// Returns the character boundary nearest to x by comparing x with the middle of each character.
// With two one-byte characters 10 wide, x 4 gives 0, 6 gives 1 and 16 gives 2.
int32_t TVantrelElTextBase::CharIndexAtX(const std::string& text, float x) const
{
  int32_t i = 0;
  float left = 0;
  while (i < static_cast<int32_t>(text.size())) {
    const int32_t next = NextCharStart(text, i);
    const float right = TextWidth(text.substr(0, static_cast<size_t>(next)));
    if (x < (left + right) * 0.5f)
      return i;
    left = right;
    i = next;
  }
  return static_cast<int32_t>(text.size());
}

// ---- Geometry ----

float TVantrelElTextBase::LineHeight() const
{
  const TVantrelCssProperties* css = GetCss();
  return css->LineHeightPx > 0 ? css->LineHeightPx : css->FontMetrics.Height;
}

// The thumb's share of the track follows the visible share of the text, with a minimum of 24
// unless the box is lower. Height 100 and total 400 give MaxScroll 300 and a thumb of 25; ScrollY
// 150 puts it at 75 * 150 / 300 = 37.5. The early return also keeps MaxScroll, a divisor, above
// zero.
bool TVantrelElTextBase::ScrollBarGeometry(float width, float height, TScrollBar& bar) const
{
  const float total = static_cast<float>(LineCount()) * LineHeight();
  if (!Multiline || !(total > height) || height <= 0)
    return false;
  bar.MaxScroll = total - height;
  bar.BarWidth = 10;
  bar.BarX = width - 10;
  bar.ThumbHeight = std::min(height, std::max(24.0f, height * height / total));
  bar.ThumbY = height > bar.ThumbHeight ? (height - bar.ThumbHeight) * ScrollY / bar.MaxScroll : 0;
  return true;
}

// Inverse of the ThumbY formula: in the same example, a thumb top of 37.5 gives 300 * 37.5 / 75 =
// 150. Positions beyond the track are clamped.
void TVantrelElTextBase::ScrollFromThumb(float thumbTop, float width, float height)
{
  TScrollBar bar;
  if (!ScrollBarGeometry(width, height, bar))
    return;
  const float room = height - bar.ThumbHeight;
  ScrollY = room > 0 ? std::clamp(bar.MaxScroll * thumbTop / room, 0.0f, bar.MaxScroll) : 0;
}

// ---- Input and text area ----

void TVantrelElTextInput::ParseAttributes()
{
  // IsPassword is set ahead of Assign, which consults it.
  IsPassword = LowerAscii(GetAttr("type", "text")) == "password";
  Multiline = false;
  Assign(Value, GetAttr("value", ""));
  Placeholder = GetAttr("placeholder", "");
  TVantrelElTextBase::ParseAttributes();
}

void TVantrelElTextInput::GetContentSize(TVantrelSizeF& size, float) const
{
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
  // The initial text comes from the child nodes, not from an attribute.
  for (TVantrelElement* child : GetChildren())
    child->AppendText(text);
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
  const TVantrelRenderItem* box = GetFirstRender();
  TScrollBar bar;
  if (!box || !ScrollBarGeometry(box->Pos.width, box->Pos.height, bar))
    return false;
  // A positive delta scrolls up by three lines.
  ScrollY = std::clamp(ScrollY + (delta > 0 ? -3 : 3) * LineHeight(), 0.0f, bar.MaxScroll);
  return true;
}

bool TVantrelElTextArea::OnKeyDown(uint16_t key, uint32_t shift)
{
  const bool extend = shift & ShiftKey, ctrl = shift & CtrlKey;
  switch (key) {
  case 13:
    if (ReadOnly || IsDisabled())
      return false;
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
    // Beyond the first or last line the key still counts as handled, but the caret stays.
    if (target < 0 || target >= LineCount() || !GetControlCanvas(this))
      return true;
    // The caret's horizontal offset is carried over, not its column, so with letters of different
    // widths it lands at the boundary nearest to the same x.
    const float x = TextWidth(LineText(line).substr(0, static_cast<size_t>(col)));
    MoveCaretTo(LineStartIndex(target) + CharIndexAtX(LineText(target), x), extend);
    return true;
  }
  default:
    return TVantrelElTextBase::OnKeyDown(key, shift);
  }
}
