// The box the view asks of an element (anchor jumps, animation repaints,
// tests that click on an element): for an inline element the border box of
// its first piece on the lines.
#include "LayoutTestHost.h"

#include "Vantrel/dom/Vantrel.Document.h"
#include "Vantrel/view/Vantrel.HtmlView.Core.h"

#include <gtest/gtest.h>

using layouttest::TestTextWidth;

TEST(VantrelElementBox, InlineElementsGiveTheirFirstPiece)
{
  layouttest::TLayoutTestHost host;
  const float first = TestTextWidth("first", 16), space = TestTextWidth(" ", 16);
  // "link" does not fit after "first" and starts the second line.
  const std::string width = std::to_string(int(first + space + TestTextWidth("li", 16)));
  auto d = TVantrelDocument::CreateFromString(
      "<!DOCTYPE html><style>body{margin:0;font:16px MrvLayoutTest} p{margin:0}</style><body><p style='width:" + width +
          "px'>first <a id=a href=x>link</a></p><p>ab <span id=s style='margin-left:2px;padding:0 3px;"
          "border:1px solid'>two words</span></p><p><a id=b name=b>x</a></p>",
      &host);
  d->Render(400);
  TVantrelViewDocumentOps ops;
  struct {
    const char* id;
    float x, y, w, h;
  } cases[] = {
      {"a", 0, 16, TestTextWidth("link", 16), 16},
      {"s", TestTextWidth("ab ", 16) + 2, 32 - 1, 1 + 3 + TestTextWidth("two words", 16) + 3 + 1, 16 + 2},
      {"b", 0, 48, TestTextWidth("x", 16), 16},
  };
  for (const auto& c : cases) {
    TVantrelPosition box;
    ASSERT_TRUE(ops.ElementBox(d->FindElementById(c.id), box)) << c.id;
    EXPECT_FLOAT_EQ(box.x, c.x) << c.id;
    EXPECT_FLOAT_EQ(box.y, c.y) << c.id;
    EXPECT_FLOAT_EQ(box.width, c.w) << c.id;
    EXPECT_FLOAT_EQ(box.height, c.h) << c.id;
  }
  float top = 0;
  ASSERT_TRUE(ops.ElementTop(d->FindElementById("b"), top));
  EXPECT_FLOAT_EQ(top, 48);
}
