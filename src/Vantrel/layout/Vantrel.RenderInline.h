// Boxes of inline content: an inline box has no rectangle of its own in the
// flow, only one fragment per line it spans (recorded by line finishing);
// a text box shows one word or white-space run, or, after a word was broken
// inside, a byte range of it.
#pragma once

#include "Vantrel/layout/Vantrel.RenderItem.h"

#include <cstdint>
#include <string>
#include <vector>

class TVantrelRenderInline : public TVantrelRenderItem {
public:
  using TVantrelRenderItem::TVantrelRenderItem;

  std::vector<TVantrelPosition> InlineBoxes; // margin-box part on each line, in line order

  // Both: the height of the element's font less its descent.
  float GetFirstBaseline() const override;
  float GetLastBaseline() const override { return GetFirstBaseline(); }
  void GetInlineBoxes(std::vector<TVantrelPosition>& boxes) const override { boxes = InlineBoxes; }
  void AddInlineBox(const TVantrelPosition& pos) override { InlineBoxes.push_back(pos); }
  void ClearInlineBoxes() override { InlineBoxes.clear(); }
  std::unique_ptr<TVantrelRenderItem> Clone() const override;
  // A text box moves itself; every fragment moves in any case.
  void ShiftY(float dy) override;
};

// A text box is a box of its own, without the line fragments of an inline
// box (one is made for every word and space).
class TVantrelRenderText : public TVantrelRenderItem {
public:
  static constexpr int32_t WholeEnd = 2147483647;
  static_assert(WholeEnd == TRareData::TTextPiece().End);
  using TVantrelRenderItem::TVantrelRenderItem;

  // As an inline box's.
  float GetFirstBaseline() const override;
  float GetLastBaseline() const override { return GetFirstBaseline(); }
  void ShiftY(float dy) override;

  // The bytes shown and the neighbouring pieces, for a box that shows part of
  // its element's text (after a word was broken inside); a whole word, the
  // common case, holds none of it.
  // TextStart: the 0-based byte offset of the first byte shown; TextEnd: just
  // past the last byte shown, WholeEnd for to the end.
  int32_t TextStart() const { return RareData() ? RareData()->Piece.Start : 0; }
  int32_t TextEnd() const { return RareData() ? RareData()->Piece.End : WholeEnd; }
  TVantrelRenderText* PrevFragment() const { return RareData() ? RareData()->Piece.Prev : nullptr; }
  TVantrelRenderText* NextFragment() const { return RareData() ? RareData()->Piece.Next : nullptr; }

  std::unique_ptr<TVantrelRenderItem> Clone() const override;
  int32_t GetTextStart() const override { return TextStart(); }
  bool IsWhole() const { return TextStart() == 0 && TextEnd() == WholeEnd; }
  // The element's displayed text, only the bytes this box shows.
  void GetText(std::string& text) const;
  // The width of text[from, to) (1-based positions) in the element's font.
  float MeasureText(const std::string& text, int32_t from, int32_t to) const;
  float FirstGraphemeWidth() const;
  // The 1-based end of the longest run of whole graphemes from from that
  // fits maxWidth (at least one grapheme), with its width.
  int32_t FindBreakOffset(const std::string& text, int32_t from, int32_t to, float maxWidth, float& width) const;
  // Keeps the longest start that fits maxWidth and moves the rest into a new
  // box appended to the parent box; nil when everything fits.
  TVantrelRenderText* SplitAt(float maxWidth);
  // Gives this box's text back to the box it was split from and frees this
  // box (it must be the last fragment).
  void MergeBack();
  // Of this box and the fragments after it, the one whose vertical centre
  // is nearest to y; the earlier one on a tie.
  TVantrelRenderText* FragmentAtY(float y);
  // What the document's selection reads of a text box.
  bool IsTextBox() const override { return true; }
  const TVantrelRenderItem* FragmentAtY(float y) const override
  {
    return const_cast<TVantrelRenderText*>(this)->FragmentAtY(y);
  }
  std::string GetText() const override
  {
    std::string text;
    GetText(text);
    return text;
  }

private:
  using TPiece = TRareData::TTextPiece;
  TPiece& Piece() { return Rare().Piece; }
};

// Makes the render tree build inline boxes and text boxes (the engine's
// start-up registers them once, before the first document is laid out).
void RegisterInlineBoxClasses();
