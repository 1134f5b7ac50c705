// Line boxes: fitting, adding, giving back the end of a word, narrowing
// beside a float, and finishing (height and baseline, alignment,
// justification, empty lines, inline-box fragments). Styles are filled by
// hand; fonts are the test font's metrics.
#include "Vantrel/dom/Vantrel.ElMisc.h"
#include "Vantrel/dom/Vantrel.ElText.h"
#include "Vantrel/dom/Vantrel.HtmlTag.h"
#include "Vantrel/layout/Vantrel.LineBox.h"
#include "Vantrel/layout/Vantrel.RenderInline.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

TVantrelFontMetrics Metrics(float size)
{
  TVantrelFontMetrics m;
  m.FontSize = m.Height = size;
  m.Ascent = size * 0.75f;
  m.Descent = size * 0.25f;
  m.XHeight = size * 0.5f;
  m.ComputeShifts();
  return m;
}

// Elements and boxes owned together; the style of each filled by hand.
struct TScene {
  std::vector<std::unique_ptr<TVantrelElement>> Elements;
  std::vector<std::unique_ptr<TVantrelRenderItem>> Boxes;
  std::unique_ptr<TVantrelRenderItem> Root = std::make_unique<TVantrelRenderItem>(nullptr);

  TVantrelCssProperties& Style(TVantrelElement* e, float fontSize = 16, float lineHeight = 0)
  {
    TVantrelCssProperties& s = *e->MutableCss();
    s.FontMetrics = Metrics(fontSize);
    s.SetFontSize(fontSize);
    s.Font = 1;
    if (lineHeight > 0) {
      s.LineHeight = TVantrelCssLength::Create(lineHeight, cssUnitsPx);
      s.LineHeightPx = lineHeight;
    } else {
      s.LineHeight = TVantrelCssLength::CreateKeyword(0);
      s.LineHeightPx = fontSize;
    }
    return s;
  }
  // A word (or a space when text is white space) of the given width.
  TVantrelRenderText* Word(const std::string& text, float width, float lineHeight = 0)
  {
    const bool space = text.find_first_not_of(" \t\n") == std::string::npos;
    Elements.push_back(space ? std::make_unique<TVantrelElSpace>(nullptr, text)
                             : std::make_unique<TVantrelElText>(nullptr, text));
    TVantrelElement* e = Elements.back().get();
    Style(e, 16, lineHeight).Display = cdInlineText;
    auto box = std::make_unique<TVantrelRenderText>(e);
    box->Pos.width = width;
    box->Pos.height = 16;
    return static_cast<TVantrelRenderText*>(Root->AddChild(std::move(box)));
  }
  TVantrelElement* Tag(const std::string& tag, uint8_t display)
  {
    auto e = std::make_unique<TVantrelHtmlTag>(nullptr);
    e->SetTagName(tag);
    Style(e.get()).Display = display;
    Elements.push_back(std::move(e));
    return Elements.back().get();
  }
  TVantrelRenderItem* Break(uint8_t clear = ecNone, float lineHeight = 0)
  {
    auto br = std::make_unique<TVantrelElBreak>(nullptr);
    br->SetTagName("br");
    TVantrelElement* e = br.get();
    Elements.push_back(std::move(br));
    Style(e, 16, lineHeight).Clear = clear;
    return Root->AddChild(std::make_unique<TVantrelRenderItem>(e));
  }
  TVantrelRenderInline* Inline(const std::string& tag = "span")
  {
    return static_cast<TVantrelRenderInline*>(
        Root->AddChild(std::make_unique<TVantrelRenderInline>(Tag(tag, cdInline))));
  }
  TVantrelRenderItem* Block(float width, float height)
  {
    TVantrelRenderItem* b = Root->AddChild(std::make_unique<TVantrelRenderItem>(Tag("span", cdInlineBlock)));
    b->Pos.width = width;
    b->Pos.height = height;
    return b;
  }
};

std::unique_ptr<TVantrelLineBoxItem> Item(TVantrelRenderItem* box, float extent = -1)
{
  auto item = std::make_unique<TVantrelLineBoxItem>(box);
  item->SetExtent(extent >= 0 ? extent : box->OuterWidth());
  return item;
}

TVantrelLineBox Line(float right, float lineHeight = 0, uint8_t align = 0, bool quirks = false)
{
  const TVantrelCssLength lh =
      lineHeight > 0 ? TVantrelCssLength::Create(lineHeight, cssUnitsPx) : TVantrelCssLength::CreateKeyword(0);
  return TVantrelLineBox(0, 0, right, lh, lineHeight > 0 ? lineHeight : 16, Metrics(16), align, quirks);
}

} // namespace

TEST(VantrelLineBox, HalfAPixelOfSlack)
{
  TScene s;
  TVantrelLineBox line = Line(100);
  line.AddItem(Item(s.Word("word", 60)));
  EXPECT_TRUE(line.CanHold(40.5f));
  EXPECT_FALSE(line.CanHold(40.6f));
  EXPECT_TRUE(line.CanPlace(*Item(s.Word("x", 40.5f)), wsNormal));
  EXPECT_FALSE(line.CanPlace(*Item(s.Word("x", 40.6f)), wsNormal));
}

TEST(VantrelLineBox, CollapsibleSpaceIsDroppedWhereItCannotShow)
{
  TScene s;
  TVantrelLineBox line = Line(200);
  TVantrelRenderText* lead = s.Word(" ", 4);
  line.AddItem(Item(lead)); // at the start
  TVantrelRenderText* a = s.Word("a", 8);
  line.AddItem(Item(a));
  TVantrelRenderText* sp1 = s.Word(" ", 4);
  TVantrelRenderText* sp2 = s.Word(" ", 4);
  line.AddItem(Item(sp1));
  line.AddItem(Item(sp2)); // after a space
  line.AddItem(Item(s.Break()));
  TVantrelRenderText* sp3 = s.Word(" ", 4);
  line.AddItem(Item(sp3)); // after a break
  EXPECT_TRUE(lead->Skip);
  EXPECT_FALSE(sp1->Skip);
  EXPECT_TRUE(sp2->Skip);
  EXPECT_TRUE(sp3->Skip);
  EXPECT_EQ(line.Items.size(), 3u);
  EXPECT_EQ(line.Width, 12);
  EXPECT_EQ(sp1->Pos.x, 8);
}

TEST(VantrelLineBox, WhatALineStillTakes)
{
  TScene s;
  {
    // nowrap takes everything; pre-wrap hangs a space but not a word.
    TVantrelLineBox line = Line(20);
    line.AddItem(Item(s.Word("abc", 18)));
    EXPECT_TRUE(line.CanPlace(*Item(s.Word("long", 50)), wsNowrap));
    EXPECT_TRUE(line.CanPlace(*Item(s.Word(" ", 4)), wsPreWrap));
    EXPECT_FALSE(line.CanPlace(*Item(s.Word("abc", 18)), wsPreWrap));
  }
  {
    // After a plain br nothing goes on; a br with clear starts its own line.
    TVantrelLineBox line = Line(200);
    line.AddItem(Item(s.Word("a", 8)));
    EXPECT_FALSE(line.CanPlace(*Item(s.Break(ecLeft)), wsNormal));
    EXPECT_TRUE(line.CanPlace(*Item(s.Break()), wsNormal));
    line.AddItem(Item(s.Break()));
    EXPECT_FALSE(line.CanPlace(*Item(s.Word("b", 8)), wsNormal));
    EXPECT_FALSE(line.CanPlace(*Item(s.Break()), wsNormal));
    EXPECT_TRUE(line.CanPlace(*std::make_unique<TVantrelLbiStart>(s.Inline()), wsNormal));
  }
}

TEST(VantrelLineBox, TakeLastWordGivesBackTheRunWithoutABreak)
{
  TScene s;
  TVantrelLineBox line = Line(200);
  line.AddItem(Item(s.Word("baz", 24)));
  line.AddItem(Item(s.Word(" ", 4)));
  TVantrelRenderText* foo = s.Word("foo", 24);
  line.AddItem(Item(foo));
  TVantrelRenderInline* b = s.Inline("b");
  line.AddItem(std::make_unique<TVantrelLbiStart>(b));
  TVantrelRenderText* bar = s.Word("bar", 24);
  line.AddItem(Item(bar));
  // "foo<b>bar" keeps together, and so does the new piece after "bar".
  TVantrelLineBoxItems run;
  ASSERT_TRUE(line.TakeLastWord(*Item(s.Word("qux", 24)), run));
  ASSERT_EQ(run.size(), 3u);
  EXPECT_EQ(run[0]->Item, foo);
  EXPECT_EQ(run[1]->Item, b);
  EXPECT_EQ(run[2]->Item, bar);
  EXPECT_EQ(line.Items.size(), 2u);
  EXPECT_EQ(line.Width, 28);
  // A space before the item: nothing to give back.
  TVantrelLineBox spaced = Line(200);
  spaced.AddItem(Item(s.Word("a", 8)));
  spaced.AddItem(Item(s.Word(" ", 4)));
  EXPECT_FALSE(spaced.TakeLastWord(*Item(s.Word("b", 8)), run));
  // A wbr stops the give-back.
  TVantrelLineBox wbr = Line(200);
  wbr.AddItem(Item(s.Word("x", 8)));
  wbr.AddItem(Item(s.Word(" ", 4)));
  wbr.AddItem(Item(s.Word("ab", 16)));
  TVantrelRenderInline* w = s.Inline("wbr");
  wbr.AddItem(std::make_unique<TVantrelLbiStart>(w));
  wbr.AddItem(std::make_unique<TVantrelLbiEnd>(w));
  TVantrelRenderText* cd = s.Word("cd", 16);
  wbr.AddItem(Item(cd));
  ASSERT_TRUE(wbr.TakeLastWord(*Item(s.Word("ef", 16)), run));
  ASSERT_EQ(run.size(), 1u);
  EXPECT_EQ(run[0]->Item, cd);
  // One unbreakable word: true without a run, and later calls look only at
  // what came after.
  TVantrelLineBox whole = Line(20);
  whole.AddItem(Item(s.Word("abc", 24)));
  whole.AddItem(Item(s.Word("def", 24)));
  ASSERT_TRUE(whole.TakeLastWord(*Item(s.Word("ghi", 24)), run));
  EXPECT_TRUE(run.empty());
  EXPECT_EQ(whole.BreakFloor, 2);
  EXPECT_FALSE(whole.TakeLastWord(*Item(s.Word("ghi", 24)), run));
}

// The kept items all move with the left edge, the first included, Width
// counts all of them, and the items from the first that no longer fits on
// are given back.
TEST(VantrelLineBox, NarrowMovesEveryKeptItemAndCountsThemAll)
{
  TScene s;
  TVantrelLineBox line = Line(100);
  TVantrelRenderText* words[4];
  for (int i = 0; i < 4; ++i) {
    words[i] = s.Word(i % 2 ? " " : "word", i % 2 ? 5 : 30);
    line.AddItem(Item(words[i]));
  }
  ASSERT_EQ(line.Width, 70);
  // 60 px left: word and space stay (35 px), the second word no longer fits.
  TVantrelLineBoxItems back = line.Narrow(40, 100);
  ASSERT_EQ(back.size(), 2u);
  EXPECT_EQ(back[0]->Item, words[2]);
  EXPECT_EQ(back[1]->Item, words[3]);
  EXPECT_EQ(line.Items.size(), 2u);
  EXPECT_EQ(words[0]->Pos.x, 40);
  EXPECT_EQ(words[1]->Pos.x, 70);
  EXPECT_EQ(line.Width, 35);
  EXPECT_EQ(line.Left, 40);
  // The same edges again change nothing; a right float alone narrows too.
  EXPECT_TRUE(line.Narrow(40, 100).empty());
  EXPECT_EQ(line.Width, 35);
  EXPECT_TRUE(line.Narrow(40, 80).empty());
  EXPECT_EQ(line.Right, 80);
}

TEST(VantrelLineBox, MoveToPlacesEveryItemAgain)
{
  TScene s;
  TVantrelLineBox line = Line(100);
  TVantrelRenderText* a = s.Word("ab", 16);
  TVantrelRenderText* b = s.Word("cd", 16);
  line.AddItem(Item(a));
  line.AddItem(Item(b));
  line.MoveTo(40, 10, 90);
  EXPECT_EQ(a->Pos.x, 10);
  EXPECT_EQ(b->Pos.x, 26);
  EXPECT_EQ(b->Pos.y, 40);
  EXPECT_EQ(line.Width, 32);
}

// Line height 20 px with a 16 px font (ascent 12, descent 4): height 20,
// lead 14, baseline 6; an atomic box 30 px high with its baseline at its
// bottom raises the line to 36 and the lead to 30.
TEST(VantrelLineBox, StrutAndExtents)
{
  TScene s;
  TVantrelContainingBlock cb;
  {
    TVantrelLineBox line = Line(200, 20);
    TVantrelRenderText* t = s.Word("text", 32, 20);
    line.AddItem(Item(t));
    EXPECT_TRUE(line.Finish(true, cb).empty());
    EXPECT_EQ(line.Height, 20);
    EXPECT_EQ(line.Baseline, 6);
    EXPECT_EQ(t->Pos.y, 14 - 12); // the text's top sits 12 above the baseline at 14
  }
  {
    TVantrelLineBox line = Line(200, 20);
    TVantrelRenderText* t = s.Word("text", 32, 20);
    line.AddItem(Item(t));
    TVantrelRenderItem* block = s.Block(20, 30);
    line.AddItem(Item(block));
    line.Finish(true, cb);
    EXPECT_EQ(line.Height, 36);
    EXPECT_EQ(line.Baseline, 6);
    EXPECT_EQ(block->Pos.y, 0);
    EXPECT_EQ(t->Pos.y, 30 - 12);
  }
}

TEST(VantrelLineBox, JustifyOnlyWhenTheExtraIsAtMostAQuarter)
{
  TScene s;
  TVantrelContainingBlock cb;
  const struct {
    float right;
    bool stretched;
  } widths[] = {{120, true}, {130, false}};
  for (const auto& w : widths) {
    TVantrelLineBox line = Line(w.right, 0, 3);
    TVantrelRenderText* a = s.Word("a", 48);
    line.AddItem(Item(a));
    line.AddItem(Item(s.Word(" ", 4)));
    TVantrelRenderText* b = s.Word("b", 48);
    line.AddItem(Item(b));
    line.AddItem(Item(s.Word(" ", 4)));
    line.Finish(false, cb); // the trailing space leaves: 100 px of content
    EXPECT_EQ(line.Width, 100);
    EXPECT_EQ(b->Pos.x + b->Pos.width == w.right, w.stretched) << w.right;
  }
}

// Five items (markers count) with 10 px extra: gap 2.5, moves 0, 2, 5, 7
// and the last flush with the right edge.
TEST(VantrelLineBox, JustifyGapsTruncateAndTheLastItemIsFlush)
{
  TScene s;
  TVantrelContainingBlock cb;
  TVantrelLineBox line = Line(60, 0, 3);
  TVantrelRenderText* words[4];
  TVantrelRenderInline* span = s.Inline();
  for (int i = 0; i < 4; ++i) {
    if (i == 2)
      line.AddItem(std::make_unique<TVantrelLbiStart>(span));
    words[i] = s.Word("w", 12.5f);
    line.AddItem(Item(words[i]));
  }
  line.AddItem(std::make_unique<TVantrelLbiEnd>(span));
  line.AddItem(Item(s.Word(" ", 4)));
  TVantrelLineBoxItems next = line.Finish(false, cb);
  ASSERT_EQ(line.Items.size(), 6u); // the trailing space went
  // Extra 10 over 5 gaps is 2; with 6 items the words move 2, 4, 6, 8 and
  // the end marker is flush. Five items exactly: without the end marker.
  EXPECT_EQ(words[0]->Pos.x, 0);
  EXPECT_EQ(words[1]->Pos.x, 12.5f + 2);
  EXPECT_EQ(words[2]->Pos.x, 25 + 6); // after the start marker's gap
  EXPECT_EQ(words[3]->Pos.x, 37.5f + 8);
  EXPECT_EQ(line.Items.back()->GetRight(), 60);
  EXPECT_TRUE(next.empty());

  TVantrelLineBox five = Line(60, 0, 3);
  TVantrelRenderText* w5[5];
  for (int i = 0; i < 5; ++i) {
    w5[i] = s.Word("w", 10);
    five.AddItem(Item(w5[i]));
  }
  five.AddItem(Item(s.Word(" ", 4)));
  five.Finish(false, cb);
  const float moved[5] = {0, 2, 5, 7};
  for (int i = 0; i < 4; ++i)
    EXPECT_EQ(w5[i]->Pos.x, 10 * i + moved[i]) << i;
  EXPECT_EQ(w5[4]->Pos.x + w5[4]->Pos.width, 60);
  // The last line and a line with a br are never stretched.
  TVantrelLineBox last = Line(60, 0, 3);
  TVantrelRenderText* l0 = s.Word("w", 25);
  TVantrelRenderText* l1 = s.Word("w", 25);
  last.AddItem(Item(l0));
  last.AddItem(Item(l1));
  last.Finish(true, cb);
  EXPECT_EQ(l1->Pos.x, 25);
  TVantrelLineBox br = Line(60, 0, 3);
  TVantrelRenderText* b0 = s.Word("w", 25);
  TVantrelRenderText* b1 = s.Word("w", 25);
  br.AddItem(Item(b0));
  br.AddItem(Item(b1));
  br.AddItem(Item(s.Break()));
  br.Finish(false, cb);
  EXPECT_EQ(b1->Pos.x, 25);
}

TEST(VantrelLineBox, RightAndCentredLines)
{
  TScene s;
  TVantrelContainingBlock cb;
  TVantrelLineBox right = Line(100, 0, 1);
  TVantrelRenderText* a = s.Word("a", 30);
  TVantrelRenderText* b = s.Word("b", 25.5f);
  right.AddItem(Item(a));
  right.AddItem(Item(b));
  right.Finish(true, cb);
  EXPECT_EQ(b->Pos.x + b->Pos.width, 100);
  EXPECT_EQ(a->Pos.x, 44.5f);
  TVantrelLineBox centre = Line(100, 0, 2);
  TVantrelRenderText* c = s.Word("c", 40);
  centre.AddItem(Item(c));
  centre.Finish(true, cb);
  EXPECT_EQ(c->Pos.x, 30);
  EXPECT_EQ(centre.MeasuredWidth, 40);
}

TEST(VantrelLineBox, EmptyLines)
{
  TScene s;
  TVantrelContainingBlock cb;
  // Only a br: the block's line height; in a quirks cell the br's own.
  TVantrelLineBox plain = Line(100, 20);
  plain.AddItem(Item(s.Break(ecNone, 30)));
  plain.Finish(false, cb);
  EXPECT_EQ(plain.Height, 20);
  EXPECT_EQ(plain.Baseline, 4);
  TVantrelLineBox cell = Line(100, 20, 0, true);
  cell.AddItem(Item(s.Break(ecNone, 30)));
  cell.Finish(false, cb);
  EXPECT_EQ(cell.Height, 30);
  TVantrelLineBox blank = Line(100, 20, 0, true);
  blank.Finish(true, cb);
  EXPECT_EQ(blank.Height, 0);
}

// An inline box over two lines: one fragment per line, the first with its
// left edge, and a continue marker that opens the next line.
TEST(VantrelLineBox, InlineFragmentsAndContinueMarkers)
{
  TScene s;
  TVantrelContainingBlock cb;
  TVantrelRenderInline* span = s.Inline();
  span->MutablePadding().left = span->MutablePadding().right = 4;
  span->MutableBorders().left = span->MutableBorders().right = 2;
  span->MutableBorders().top = span->MutableBorders().bottom = 2;
  TVantrelLineBox first = Line(100);
  first.AddItem(Item(s.Word("a", 8)));
  first.AddItem(Item(s.Word(" ", 4)));
  first.AddItem(std::make_unique<TVantrelLbiStart>(span));
  TVantrelRenderText* in1 = s.Word("bb", 16);
  first.AddItem(Item(in1));
  first.AddItem(Item(s.Word(" ", 4)));
  TVantrelLineBoxItems carried = first.Finish(false, cb);
  ASSERT_EQ(carried.size(), 1u);
  EXPECT_EQ(carried[0]->GetKind(), lbkContinue);
  ASSERT_EQ(span->InlineBoxes.size(), 1u);
  EXPECT_EQ(span->InlineBoxes[0].x, 12);
  EXPECT_EQ(span->InlineBoxes[0].width, 6 + 16);
  EXPECT_EQ(span->InlineBoxes[0].y, -2);
  EXPECT_EQ(span->InlineBoxes[0].height, 20);

  TVantrelLineBox second = Line(100);
  second.Top = 16;
  for (auto& m : carried)
    second.AddItem(std::move(m));
  TVantrelRenderText* in2 = s.Word("cc", 16);
  second.AddItem(Item(in2));
  second.AddItem(std::make_unique<TVantrelLbiEnd>(span));
  second.AddItem(Item(s.Word("d", 8)));
  EXPECT_TRUE(second.Finish(true, cb).empty());
  ASSERT_EQ(span->InlineBoxes.size(), 2u);
  EXPECT_EQ(span->InlineBoxes[1].x, 0);
  EXPECT_EQ(span->InlineBoxes[1].width, 16 + 6);
  EXPECT_EQ(span->InlineBoxes[1].y, 16 - 2);
  EXPECT_EQ(in2->Pos.x, 0);
}

// A line that ends with two inline boxes just opened gives both start
// markers to the next line, in their nesting order.
TEST(VantrelLineBox, StartMarkersMoveOffInTheirOrder)
{
  TScene s;
  TVantrelContainingBlock cb;
  TVantrelRenderInline* outer = s.Inline("b");
  TVantrelRenderInline* inner = s.Inline("i");
  TVantrelLineBox line = Line(100);
  line.AddItem(Item(s.Word("a", 8)));
  line.AddItem(Item(s.Word(" ", 4)));
  line.AddItem(std::make_unique<TVantrelLbiStart>(outer));
  line.AddItem(std::make_unique<TVantrelLbiStart>(inner));
  TVantrelLineBoxItems next = line.Finish(false, cb);
  ASSERT_EQ(next.size(), 2u);
  EXPECT_EQ(next[0]->Item, outer);
  EXPECT_EQ(next[1]->Item, inner);
  EXPECT_EQ(next[0]->GetKind(), lbkStart);
}

TEST(VantrelLineBox, VerticalAlignOfAtomicBoxes)
{
  TScene s;
  TVantrelContainingBlock cb;
  TVantrelLineBox line = Line(300, 20);
  TVantrelRenderText* x = s.Word("x", 8, 20);
  line.AddItem(Item(x));
  TVantrelRenderItem* top = s.Block(10, 40);
  top->Element->MutableCss()->VerticalAlign = 3;
  TVantrelRenderItem* middle = s.Block(10, 10);
  middle->Element->MutableCss()->VerticalAlign = 5;
  TVantrelRenderItem* bottom = s.Block(10, 10);
  bottom->Element->MutableCss()->VerticalAlign = 6;
  line.AddItem(Item(top));
  line.AddItem(Item(middle));
  line.AddItem(Item(bottom));
  line.Finish(true, cb);
  EXPECT_EQ(line.Height, 40);
  EXPECT_EQ(top->Pos.y, 0);
  EXPECT_EQ(bottom->Pos.y, 30);
  // The middle box is centred on the text's baseline less half the x-height.
  EXPECT_EQ(middle->Pos.y + 5, x->Pos.y + 12 - 4);
}
