// The engine's own single-line text input and multi-line text area: the
// value with its caret and selection (byte offsets on character
// boundaries), attribute parsing, the content size, and editing through
// keys, typed text, the clipboard and a one-level undo; the mapping between
// text and pixels (caret hit testing, scrolling the caret into view), the
// mouse (press, drag, double click, the text area's own scroll bar) and the
// painting of value, placeholder, selection and caret.
#pragma once

#include "Vantrel/canvas/Vantrel.Canvas.h"
#include "Vantrel/dom/Vantrel.HtmlTag.h"

#include <cstdint>
#include <string>
#include <string_view>

// The system clipboard as the engine sees it; the Qt view layer binds it to
// the desktop's at the program's start-up (InitHtmlViewClipboard). Without
// one, copying and cutting do nothing (the text stays) and pasting inserts
// nothing.
class TVantrelClipboard {
public:
  virtual ~TVantrelClipboard() = default;
  virtual std::string GetText() = 0;
  virtual void SetText(const std::string& text) = 0;
};
// The clipboard of the process (not owned); nil clears it.
void SetVantrelClipboard(TVantrelClipboard* clipboard);
TVantrelClipboard* GetVantrelClipboard();

// UTF-8 steps over byte offsets (0-based).
int32_t NextCharStart(std::string_view text, int32_t index);
int32_t PrevCharStart(std::string_view text, int32_t index);
int32_t CharCount(std::string_view text);
// The bytes of a bullet string that stand for the first bytes of a value.
int32_t BulletBytes(std::string_view value, int32_t bytes);
// Spaces, controls and the punctuation , . ! ? ; : " ' ( ) / break words;
// so does any index outside the text.
bool IsWordBreak(std::string_view text, int32_t index);
// CR LF and CR become LF; a single-line text gets the replacement for LF.
std::string NormalizeNewlines(std::string_view text, bool multiline, std::string_view replacement);
// A positive integer up to 1000, else the default.
int32_t ParseSizeAttr(std::string_view text, int32_t def);

class TVantrelElTextBase : public TVantrelHtmlTag {
public:
  explicit TVantrelElTextBase(TVantrelDocument* document) : TVantrelHtmlTag(document) {}
  ~TVantrelElTextBase() override;

  std::string Value;
  int32_t Caret = 0;
  int32_t SelAnchor = -1, SelEnd = -1;
  float ScrollX = 0;
  bool IsPassword = false;
  std::string Placeholder;
  bool ReadOnly = false;
  int32_t MaxLength = -1;
  bool Multiline = false;
  float ScrollY = 0;
  bool Changed = false;
  std::string UndoValue;
  int32_t UndoCaret = 0;
  bool HasUndo = false;
  // The word a double click chose, for dragging by whole words.
  bool WordSelecting = false;
  int32_t WordStart = 0, WordEnd = 0;
  // The text area's thumb is held; DragOffset is the grab point in it.
  bool DraggingScrollBar = false;
  float DragOffset = 0;

  bool IsReplaced() const override { return true; }
  void OnFocus() override;
  void OnBlur() override { ClearSelection(); }
  bool OnKeyDown(uint16_t key, uint32_t shift) override;
  bool OnChar(const std::string& text) override;
  bool CanFocus() const override { return !IsDisabled(); }
  // The press reads the document's mouse-down point: it focuses the
  // control and puts the caret under the point, or grabs the scroll bar.
  bool OnMouseDown() override;
  bool OnDoubleClick() override;
  // The third click of a run selects the caret's line (a single-line
  // control's whole value), the fourth the whole value.
  bool OnMultiClick(int32_t clicks);
  // Document coordinates, while the button is held after a press here.
  bool OnMouseMove(float x, float y) override;
  std::string GetCursor(float x, float y) const override;
  void Draw(void* context, float x, float y, const TVantrelPosition* clip, TVantrelRenderItem* box) override;
  void ParseAttributes() override;
  std::unique_ptr<TVantrelRenderItem> CreateRenderItem(TVantrelRenderItem* parent) override;

  // Replaces the value (wiped first for a password control), caret at the end.
  void SetValue(std::string value);

  // ---- Lines (multi-line) ----
  int32_t LineCount() const;
  int32_t LineStartIndex(int32_t line) const;
  int32_t LineEndIndex(int32_t line) const;
  std::string LineText(int32_t line) const;
  void CaretLineCol(int32_t& line, int32_t& col) const;
  std::string DisplayText() const;

  // ---- Editing ----
  void InsertText(std::string_view text);
  void DeleteChar(bool forward);
  void DeleteSelection();
  void SaveUndo();
  void MoveChar(int32_t direction, bool extend);
  void MoveWord(int32_t direction, bool extend);
  void MoveHome(bool extend);
  void MoveEnd(bool extend);
  void SelectAll();
  bool WordAt(int32_t index, int32_t& start, int32_t& end) const;
  void SelectWordAtCaret();
  void ClearSelection();
  bool HasSelection() const { return SelAnchor >= 0 && SelEnd >= 0 && SelAnchor != SelEnd; }
  std::string SelectedText() const;
  void NormalizeValue();

  // ---- Geometry ----
  // The computed line height in px, else the font's height.
  float LineHeight() const;
  // The overlay scroll bar of a multi-line control whose lines are taller
  // than the content height: the bar strip at the right edge, the thumb
  // (at least 24 px) and the largest scroll offset.
  struct TScrollBar {
    float BarX = 0, BarWidth = 0, ThumbY = 0, ThumbHeight = 0, MaxScroll = 0;
  };
  bool ScrollBarGeometry(float width, float height, TScrollBar& bar) const;
  // Scrolls so that the thumb's top lies at the given offset.
  void ScrollFromThumb(float thumbTop, float width, float height);
  // The caret index (a character boundary) of the text nearest to x px;
  // ties go to the earlier one.
  int32_t CharIndexAtX(const std::string& text, float x) const;
  // How far text-align moves a line of text shorter than the content box.
  float AlignOffset(const std::string& text) const;
  // The byte index of Value under a point relative to the content box.
  int32_t HitTestCaret(float x, float y) const;
  // The caret's top-left relative to the content box, scrolling included
  // and the alignment offset left out; false without a canvas.
  bool GetCaretOffset(float& x, float& y) const;
  // The caret in document coordinates where it is drawn (alignment
  // included), with the font's height: the input method's window goes
  // there. False without a canvas or a box.
  bool GetCaretPosition(float& x, float& y, float& height) const;
  // A document point relative to the content box; without a box the point
  // stays as it is and the result is false.
  bool DocToLocal(float docX, float docY, float& x, float& y) const;
  // Scrolls so that the caret lies inside a content box of that size,
  // 4 px in from the left and right edges.
  void ScrollToCaret(float width, float height);
  // Frame, text or placeholder, selection, caret and thumb inside the
  // content rectangle (drawing coordinates).
  void PaintText(TVantrelCanvas& canvas, const TVantrelPosition& content, const TVantrelMargins& padding, bool focused);

protected:
  // Moves the caret, extending the selection or clearing it.
  void MoveCaretTo(int32_t index, bool extend);
  float TextWidth(const std::string& text) const;
  // Stores a new text into Value or UndoValue; a password's old text is
  // wiped first. A new Value ends a drag by words.
  void Assign(std::string& target, std::string value);
  // True when the markup's value (the attribute, or a text area's text)
  // differs from the one read last time, or was never read: only then does
  // it replace Value, so a restyle keeps what the user typed.
  bool ValueSourceChanged(const std::string& source);

private:
  size_t FValueSourceHash = 0;
  bool FValueSourceRead = false;
  bool CanEdit() const { return !ReadOnly && !IsDisabled(); }
};

class TVantrelElTextInput : public TVantrelElTextBase {
public:
  using TVantrelElTextBase::TVantrelElTextBase;
  void ParseAttributes() override;
  void GetContentSize(TVantrelSizeF& size, float) const override;
  std::string GetDumpName() const override { return IsPassword ? "input type=\"password\"" : "input type=\"text\""; }
};

class TVantrelElTextArea : public TVantrelElTextBase {
public:
  explicit TVantrelElTextArea(TVantrelDocument* document) : TVantrelElTextBase(document) { Multiline = true; }
  int32_t Rows = 2, Cols = 20;
  bool OnKeyDown(uint16_t key, uint32_t shift) override;
  bool OnMouseWheel(int32_t delta) override;
  void ParseAttributes() override;
  void GetContentSize(TVantrelSizeF& size, float) const override;
  std::string GetDumpName() const override { return "textarea"; }
};
