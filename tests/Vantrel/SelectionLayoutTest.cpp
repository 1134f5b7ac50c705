// Selecting laid-out text with the mouse: presses and drags take the byte
// under the pointer (in table cells too), a drag past the last word takes
// all of it, double clicks select words only where text can be selected,
// and a triple click selects its block.
#include "DocTestSupport.h"

#include "Vantrel/layout/Vantrel.RenderBlock.h"
#include "Vantrel/layout/Vantrel.RenderInlineContext.h"

#include <gtest/gtest.h>

using namespace doctest;

namespace {

class SelectionLayout : public ::testing::Test {
protected:
  TTestHost Host;
  std::unique_ptr<TVantrelDocument> Doc;
  TVantrelBlockClass SavedInlineClass = InlineContextClass;
  ~SelectionLayout() override
  {
    Doc.reset();
    InlineContextClass = SavedInlineClass;
  }
  // Every code point of the quiet host's 16 px text is 8 px wide.
  void Load(const std::string& body)
  {
    RegisterLayoutBoxClasses();
    RegisterInlineContextClass();
    Doc = TVantrelDocument::CreateFromString("<!DOCTYPE html><body style='margin:0;font:16px/20px x'>" + body, &Host);
    Doc->Render(600);
  }
  // The top-left of the word's box in the document.
  TVantrelPointF Word(const std::string& text)
  {
    for (const auto& e : Doc->Elements())
      if (e->IsText() && e->GetRenderedText() == text && e->GetFirstRender())
        return {e->GetFirstRender()->GetAbsolutePosition().x, e->GetFirstRender()->GetAbsolutePosition().y};
    ADD_FAILURE() << "no word " << text;
    return {};
  }
};

TEST_F(SelectionLayout, PressesAndDragsTakeTheByteUnderThePointer)
{
  Load("<p style='margin:0'>alpha beta</p><p style='margin:0'>gamma</p>");
  const TVantrelPointF alpha = Word("alpha"), gamma = Word("gamma");
  Doc->BeginSelection(alpha.x + 18, alpha.y + 10);                // inside "alpha", nearest before "h"
  EXPECT_TRUE(Doc->ExtendSelection(alpha.x + 400, alpha.y + 10)); // past the line's last word
  EXPECT_EQ(Doc->GetSelectedText(), "pha beta");
  EXPECT_TRUE(Doc->ExtendSelection(gamma.x + 400, gamma.y + 10));
  EXPECT_EQ(Doc->GetSelectedText(), "pha beta\ngamma");
  EXPECT_TRUE(Doc->ExtendSelection(gamma.x + 11, gamma.y + 10));
  EXPECT_EQ(Doc->GetSelectedText(), "pha beta\ng");

  // In a table cell the rows and row groups add no offset of their own.
  Load("<table style='margin:30px 0 0 40px'><tr><td>ab cd</td></tr><tr><td>efgh</td></tr></table>");
  const TVantrelPointF efgh = Word("efgh");
  Doc->BeginSelection(efgh.x + 9, efgh.y + 10);
  EXPECT_TRUE(Doc->ExtendSelection(efgh.x + 23, efgh.y + 10));
  EXPECT_EQ(Doc->GetSelectedText(), "fg");
}

TEST_F(SelectionLayout, WordsAndBlocks)
{
  Load("<p style='margin:0'>one <span style='user-select:none'>two</span> three</p><div>four five</div>");
  const TVantrelPointF two = Word("two"), three = Word("three"), four = Word("four");
  // A word that cannot be selected gives no selection and no word drag.
  EXPECT_FALSE(Doc->SelectWordAt(two.x + 4, two.y + 10));
  EXPECT_FALSE(Doc->HasSelection());
  EXPECT_FALSE(Doc->ExtendWordSelection(three.x + 4, three.y + 10));
  EXPECT_TRUE(Doc->SelectWordAt(three.x + 4, three.y + 10));
  EXPECT_EQ(Doc->GetSelectedText(), "three");

  // Three clicks: the block's text, whichever word was hit.
  EXPECT_TRUE(Doc->SelectBlockAt(three.x + 4, three.y + 10));
  EXPECT_EQ(Doc->GetSelectedText(), "one three");
  EXPECT_TRUE(Doc->SelectBlockAt(four.x + 4, four.y + 10));
  EXPECT_EQ(Doc->GetSelectedText(), "four five");
  EXPECT_FALSE(Doc->SelectBlockAt(500, 500)); // no text there
  EXPECT_FALSE(Doc->HasSelection());
}

} // namespace
