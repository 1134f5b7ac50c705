// Text elements: one per word (TVantrelElText) and one per white-space run
// (TVantrelElSpace). Each measures itself once per style computation, so
// that line layout works with ready widths, applies white-space and
// text-transform to its own text, and draws itself with the selection
// highlight and text decorations.
#pragma once

#include "Vantrel/dom/Vantrel.Element.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

class TVantrelRenderText;

// White-space keyword indexes.
enum : uint8_t { wsNormal = 0, wsNowrap = 1, wsPre = 2, wsPreLine = 3, wsPreWrap = 4 };

// The bytes of a word or space run, as small as the element: up to twelve
// bytes in place (most words), longer texts in a block of their own. 16
// bytes, aligned to 4, so that the element's other fields follow without a
// gap.
class TVantrelWordText {
public:
  TVantrelWordText() = default;
  explicit TVantrelWordText(std::string_view text) { Assign(text); }
  TVantrelWordText(const TVantrelWordText&) = delete;
  TVantrelWordText& operator=(const TVantrelWordText&) = delete;
  ~TVantrelWordText() { delete[] Heap(); }
  TVantrelWordText& operator=(std::string_view text)
  {
    Assign(text);
    return *this;
  }
  std::string_view View() const { return {FSize > InPlace ? Heap() : FBytes, FSize}; }

private:
  static constexpr uint32_t InPlace = 12;
  uint32_t FSize = 0;
  char FBytes[InPlace]; // the bytes, or the address of the block that holds them
  char* Heap() const
  {
    if (FSize <= InPlace)
      return nullptr;
    char* p;
    std::memcpy(&p, FBytes, sizeof p);
    return p;
  }
  void Assign(std::string_view text)
  {
    if (text.size() > UINT32_MAX)
      throw std::length_error("TVantrelWordText");
    char* old = Heap(); // freed last: text may lie in it
    if (text.size() > InPlace) {
      char* block = new char[text.size()];
      std::memcpy(block, text.data(), text.size());
      std::memcpy(FBytes, &block, sizeof block);
    } else if (!text.empty())
      std::memmove(FBytes, text.data(), text.size());
    FSize = static_cast<uint32_t>(text.size());
    delete[] old;
  }
  static_assert(sizeof(char*) <= InPlace);
};

class TVantrelElText : public TVantrelElement {
public:
  TVantrelElText(TVantrelDocument* document, std::string_view text);
  std::string_view Text() const { return FText.View(); }
  void SetData(const std::string& text) override { FText = text; }
  bool IsText() const override { return true; }
  void AppendText(std::string& text) const override { text += FText.View(); }
  std::string GetDumpName() const override;
  // Copies the parent's inherited values, applies text-transform and
  // white-space to the text, and measures it.
  void ComputeStyles(bool recursive) override;
  void GetRenderedText(std::string& text) const override { text = Shown(); }
  // The measured width; the height of the style's font (none for a
  // forced break or without a font).
  void GetContentSize(TVantrelSizeF& size, float) const override
  {
    size = {FWidth, FMeasured ? GetCss()->FontMetrics.Height : 0};
  }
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
  bool FMeasured = false; // has a height: not a forced break, and with a font
  TVantrelWordText FText;
  float FWidth = 0;
  // The text as shown: the element's rendered text where text-transform or
  // white-space changed it, else the text itself (most words); one space
  // for a white-space run.
  std::string_view Shown() const;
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
