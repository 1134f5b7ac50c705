// Text elements: one per word (TVantrelElText) and one per white-space run
// (TVantrelElSpace). Each measures itself once per style computation, so
// that line layout works with ready widths, applies white-space and
// text-transform to its own text, and draws itself with the selection
// highlight and text decorations.
#pragma once

#include "Vantrel/document/Vantrel.Element.h"

#include <memory>
#include <string>

class TVantrelRenderText;

// White-space keyword indexes.
enum : uint8_t { wsNormal = 0, wsNowrap = 1, wsPre = 2, wsPreLine = 3, wsPreWrap = 4 };

class TVantrelElText : public TVantrelElement {
public:
  TVantrelElText(TVantrelDocument* document, std::string text);
  const std::string& Text() const { return FText; }
  void SetData(const std::string& text) override { FText = text; }
  bool IsText() const override { return true; }
  void AppendText(std::string& text) const override { text += FText; }
  std::string GetDumpName() const override;
  // Copies the parent's inherited values, applies text-transform and
  // white-space to the text, and measures it.
  void ComputeStyles(bool recursive) override;
  void GetRenderedText(std::string& text) const override { text = Shown(); }
  void GetContentSize(TVantrelSizeF& size, float) const override { size = FSize; }
  // No break between two words the splitter left joined (a word split only
  // by markup, "foo<b>bar</b>").
  bool KeepsWithPrevious(const TVantrelElement* previous) const override;
  // Clicks go to the parent element.
  bool OnMouseDown() override { return Parent && Parent->OnMouseDown(); }
  bool OnMouseUp(bool inside) override { return Parent && Parent->OnMouseUp(inside); }
  bool OnClick() override { return Parent && Parent->OnClick(); }
  bool DrawsWhiteSpace() const { return FDrawsWhiteSpace; }

  // Draws the box's part of the text at (x, y) plus the box position, with
  // its decorations; nothing outside the clip. A selection of the bytes
  // [selectionStart, selectionEnd) of the text is highlighted first (none
  // when selectionStart < 0).
  void Draw(void* context, float x, float y, const TVantrelPosition* clip, const TVantrelRenderText* box,
            int32_t selectionStart = -1, int32_t selectionEnd = -1);
  // The paint walk's entry: a text box draws its text with the document's
  // selection of this element highlighted.
  void Draw(void* context, float x, float y, const TVantrelPosition* clip, TVantrelRenderItem* box) override;

protected:
  // The flags first: they fill the padding after the element's fields.
  bool FShowsOneSpace = false;
  bool FDrawsWhiteSpace = true;
  std::string FText;
  // The text as shown where text-transform or white-space changed it; nil
  // where it is the text itself (most words), and for a white-space run,
  // which shows as one space.
  std::unique_ptr<std::string> FRenderedText;
  TVantrelSizeF FSize;
  const std::string& Shown() const;
};

class TVantrelElSpace : public TVantrelElText {
public:
  using TVantrelElText::TVantrelElText;
  bool IsSpace() const override { return true; }
  // Collapsible under white-space normal, nowrap and pre-line; a preserved
  // line feed is a forced break, never collapsible.
  bool IsWhiteSpace() const override;
  // A line feed kept by white-space pre, pre-line or pre-wrap.
  bool IsBreak() const override;
  bool KeepsWithPrevious(const TVantrelElement*) const override { return false; }
  std::string GetDumpName() const override;
};
