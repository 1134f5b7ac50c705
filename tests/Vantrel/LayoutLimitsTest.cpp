// Layout at its limits and the lookups around it: thousands of floats, the
// overlay scroll thumbs' geometry, the nearest text to a point and the boxes
// an inline box is split into around a block.
#include "LayoutTestHost.h"

#include "Vantrel/dom/Vantrel.Document.h"
#include "Vantrel/dom/Vantrel.ElText.h"
#include "Vantrel/layout/Vantrel.RenderInline.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>

using namespace layouttest;

namespace {

struct TPage {
  TLayoutTestHost Host;
  std::unique_ptr<TVantrelDocument> Doc;
  explicit TPage(const std::string& body, float width = 800)
  {
    Doc = TVantrelDocument::CreateFromString("<!DOCTYPE html><style>body{margin:0}</style><body>" + body, &Host);
    Doc->Render(width);
  }
  TVantrelRenderItem* Box(const char* id) const
  {
    TVantrelElement* e = Doc->FindElementById(id);
    return e ? e->GetFirstRender() : nullptr;
  }
};

void Walk(TVantrelRenderItem* box, const std::function<void(TVantrelRenderItem*)>& visit)
{
  std::vector<TVantrelRenderItem*> todo{box};
  while (!todo.empty()) {
    TVantrelRenderItem* b = todo.back();
    todo.pop_back();
    visit(b);
    for (auto it = b->Children.rbegin(); it != b->Children.rend(); ++it)
      todo.push_back(it->get());
  }
}

} // namespace

TEST(VantrelLayoutLimits, TenThousandFloatsPackInOrder)
{
  std::string html = "<div id=w style='width:800px'>";
  for (int i = 0; i < 10000; ++i)
    html += "<div style='float:" + std::string(i % 5 == 4 ? "right" : "left") +
            ";width:8px;height:" + std::to_string(1 + i % 3) + "px'></div>";
  html += "</div><p id=after style='clear:both'>after</p>";
  TPage page(html);
  TVantrelRenderItem* wrap = page.Box("w");
  ASSERT_TRUE(wrap);
  float lastTop = 0;
  int floats = 0;
  for (const auto& child : wrap->Children) {
    const TVantrelPosition p = child->GetAbsolutePosition();
    ASSERT_TRUE(std::isfinite(p.x) && std::isfinite(p.y)) << floats;
    ASSERT_GE(p.x, 0) << floats;
    ASSERT_LE(p.x + p.width, 800) << floats;
    // A float's top is never above the top of an earlier one.
    ASSERT_GE(p.y, lastTop) << floats;
    lastTop = p.y;
    ++floats;
  }
  EXPECT_EQ(floats, 10000);
  // A hundred floats a row, each row as tall as its tallest float (3 px).
  EXPECT_GE(page.Box("after")->GetAbsolutePosition().y, 300);
  EXPECT_TRUE(std::isfinite(page.Doc->Height()));
  page.Doc->Draw(nullptr, 0, 0, nullptr);
  EXPECT_EQ(page.Host.OpenStates(), 0);
}

TEST(VantrelLayoutLimits, FloatNeverStartsAboveAnEarlierFloat)
{
  struct Case {
    const char* Body;
    float X, Y;
  } cases[] = {
      // The right float would fit at the top, beside the first two.
      {"<div style='float:left;width:100px;height:50px'></div><div style='float:left;width:100px;height:30px'></div>"
       "<div style='float:left;width:100px;height:10px'></div><div id=t style='float:right;width:40px;height:10px'>",
       210, 30},
      {"<div style='float:right;width:200px;height:20px'></div><div style='float:right;width:100px;height:10px'></div>"
       "<div id=t style='float:left;width:10px;height:5px'>",
       0, 20},
      // Inside a nested block the earlier float still counts.
      {"<div style='float:right;width:200px;height:20px'></div><div style='float:right;width:100px;height:10px'></div>"
       "<div><div id=t style='float:left;width:10px;height:5px'></div></div>",
       0, 20},
  };
  for (const auto& c : cases) {
    TPage page(std::string(c.Body) + "</div>", 250);
    TVantrelRenderItem* t = page.Box("t");
    ASSERT_TRUE(t) << c.Body;
    const TVantrelPosition p = t->GetAbsolutePosition();
    EXPECT_EQ(p.x, c.X) << c.Body;
    EXPECT_EQ(p.y, c.Y) << c.Body;
  }
}

TEST(VantrelLayoutLimits, OverlayThumbsFollowTheScrollOffset)
{
  struct Case {
    const char* Box; // inside a 10,10 origin, the scroll box's content
    float ScrollX, ScrollY;
    const char* Thumb; // the logged thumb, or "" for none
  } cases[] = {
      // Track 200, range 600: 200²/800 = 50 long.
      {"width:100px;height:200px'><div style='height:800px'>", 0, 0, "background 102,10,6,50"},
      {"width:100px;height:200px'><div style='height:800px'>", 0, 300, "background 102,85,6,50"},
      {"width:100px;height:200px'><div style='height:800px'>", 0, 600, "background 102,160,6,50"},
      // A very long content keeps the thumb 24 px long.
      {"width:100px;height:200px'><div style='height:20000px'>", 0, 9900, "background 102,98,6,24"},
      // A track shorter than 24 px: the thumb fills it and stays put.
      {"width:100px;height:20px'><div style='height:100px'>", 0, 80, "background 102,10,6,20"},
      // Horizontal: track 100, range 300, 25 long, along the bottom.
      {"width:100px;height:50px'><div style='width:400px;height:10px'>", 300, 0, "background 85,52,25,6"},
      // Nothing to scroll: no thumb.
      {"width:100px;height:50px'><div style='height:10px'>", 0, 0, ""},
  };
  for (const auto& c : cases) {
    TPage page(std::string("<div id=s style='position:absolute;left:10px;top:10px;overflow:auto;") + c.Box +
               "</div></div>");
    TVantrelRenderItem* box = page.Box("s");
    ASSERT_TRUE(box && box->ScrollView()) << c.Box;
    box->ScrollView()->ScrollByX(c.ScrollX);
    box->ScrollView()->ScrollByY(c.ScrollY);
    page.Doc->Draw(nullptr, 0, 0, nullptr);
    std::vector<std::string> thumbs;
    for (const std::string& line : page.Host.Log())
      if (line.find("background") == 0 && line.find("radii=") != std::string::npos)
        thumbs.push_back(line.substr(0, line.find(' ', line.find(' ') + 1)));
    if (*c.Thumb) {
      ASSERT_EQ(thumbs.size(), 1u) << c.Box << " " << c.ScrollY;
      EXPECT_EQ(thumbs[0], c.Thumb) << c.Box << " " << c.ScrollY;
    } else {
      EXPECT_TRUE(thumbs.empty()) << c.Box;
    }
  }
}

TEST(VantrelLayoutLimits, NearestTextWeighsLinesOverColumns)
{
  // Two words of 16 px text: a at 0,0 and b 500 px to the right, one line
  // (20 px) lower.
  const std::string words = "<span id=a style='position:absolute;left:0;top:0'>aa</span>"
                            "<span id=b style='position:absolute;left:500px;top:20px'>bb</span>";
  struct Case {
    const char* Extra;
    float X, Y;
    const char* Parent; // id of the nearest text's parent, "" for none
  } cases[] = {
      {"", 4, 4, "a"},   // on a
      {"", 4, 17, "a"},  // 1 px under a beats 3 lines' worth of distance to b
      {"", 4, 22, "b"},  // on b's line: 496 px to the left of b beats 6 px under a
      {"", 900, 2, "a"}, // beside a's line, far to the right
      {"<style>#a{visibility:hidden}</style>", 4, 4, "b"},
      {"<style>#a{display:none}</style>", 4, 4, "b"},
      {"<style>#a,#b{display:none}</style>", 4, 4, ""},
  };
  for (const auto& c : cases) {
    TPage page(c.Extra + words);
    TVantrelRenderItem* root = page.Doc->RootRenderItem();
    ASSERT_TRUE(root);
    TVantrelElement* text = root->GetNearestText(c.X, c.Y);
    if (!*c.Parent) {
      EXPECT_EQ(text, nullptr) << c.Extra;
      continue;
    }
    ASSERT_TRUE(text) << c.Extra << " " << c.X << "," << c.Y;
    EXPECT_EQ(text->GetParent(), page.Doc->FindElementById(c.Parent)) << c.Extra << " " << c.X << "," << c.Y;
  }
}

TEST(VantrelLayoutLimits, SplitInlineBoxesKeepTheirClass)
{
  TPage page("<span id=s><b id=b>one<div>block</div>two</b></span>");
  TVantrelElement* span = page.Doc->FindElementById("s");
  TVantrelElement* bold = page.Doc->FindElementById("b");
  int spanBoxes = 0, boldBoxes = 0, textBoxes = 0;
  Walk(page.Doc->RootRenderItem(), [&](TVantrelRenderItem* b) {
    if (b->Element == span || b->Element == bold) {
      (b->Element == span ? spanBoxes : boldBoxes)++;
      EXPECT_TRUE(dynamic_cast<TVantrelRenderInline*>(b));
      EXPECT_FALSE(b->IsTextBox());
    }
    if (dynamic_cast<TVantrelElText*>(b->Element) && !b->Skip) {
      ++textBoxes;
      EXPECT_TRUE(dynamic_cast<TVantrelRenderText*>(b));
    }
  });
  // Before and after the block.
  EXPECT_EQ(spanBoxes, 2);
  EXPECT_EQ(boldBoxes, 2);
  EXPECT_EQ(textBoxes, 3);
  // A text box's copy is a text box of the same element and class.
  Walk(page.Doc->RootRenderItem(), [&](TVantrelRenderItem* b) {
    if (auto* t = dynamic_cast<TVantrelRenderText*>(b)) {
      auto copy = t->Clone();
      EXPECT_TRUE(dynamic_cast<TVantrelRenderText*>(copy.get()));
      EXPECT_EQ(copy->Element, t->Element);
      EXPECT_EQ(copy->BoxClass, t->BoxClass);
    }
  });
}
