// Mouse, wheel and focus input on a scripted render tree whose boxes are
// placed by hand, so that each hit test returns a chosen element.
#include "DocTestSupport.h"

#include <gtest/gtest.h>

using namespace doctest;

namespace {

// Boxes for elements by id: (id, x, y, width, height), nested as listed by
// depth (0 is a child of the root box).
struct TBoxSpec {
  const char* Id;
  int Depth;
  float X, Y, W, H;
};

void ScriptBoxes(TVantrelDocument& d, const std::vector<TBoxSpec>& specs)
{
  auto root = std::make_unique<TVantrelRenderItem>(d.Root());
  root->Pos = TVantrelPosition::Create(0, 0, 1000, 1000);
  std::vector<TVantrelRenderItem*> chain{root.get()};
  for (const auto& s : specs) {
    TVantrelElement* e = d.FindElementById(s.Id);
    auto box = std::make_unique<TVantrelRenderItem>(e);
    box->Pos = TVantrelPosition::Create(s.X, s.Y, s.W, s.H);
    chain.resize(size_t(s.Depth) + 1);
    TVantrelRenderItem* added = chain.back()->AddChild(std::move(box));
    chain.push_back(added);
  }
  d.SetRenderRoot(std::move(root));
}

// A link around a word, and a sibling beside it.
std::unique_ptr<TVantrelDocument> LinkPage(TTestHost& host)
{
  auto d = TVantrelDocument::CreateFromString(
      "<!DOCTYPE html><div id=outer><a id=link href=x><b id=word>w</b></a><span id=sib>s</span></div>", &host);
  ScriptBoxes(*d, {{"outer", 0, 0, 0, 500, 100},
                   {"link", 1, 0, 0, 100, 20},
                   {"word", 2, 0, 0, 50, 20},
                   {"sib", 1, 200, 0, 50, 20}});
  return d;
}

bool Has(TVantrelDocument& d, const char* id, TVantrelStringId state)
{
  return dynamic_cast<TVantrelHtmlTag*>(d.FindElementById(id))->HasPseudoClass(state);
}

} // namespace

TEST(VantrelDocumentInput, HoverChainsAndCursor)
{
  TTestHost host;
  auto d = LinkPage(host);
  EXPECT_TRUE(d->OnMouseMove(10, 10, 10, 10));
  for (const char* id : {"word", "link", "outer"})
    EXPECT_TRUE(Has(*d, id, sidHover)) << id;
  EXPECT_EQ(host.Log.back(), "cursor pointer"); // inherited from a:link
  host.Log.clear();
  // Child to parent: only the child leaves.
  EXPECT_TRUE(d->OnMouseMove(70, 10, 70, 10));
  EXPECT_FALSE(Has(*d, "word", sidHover));
  EXPECT_TRUE(Has(*d, "link", sidHover));
  EXPECT_EQ(host.Log, (std::vector<std::string>{"leave b", "hover a", "cursor pointer"}));
  EXPECT_FALSE(d->OnMouseMove(71, 10, 71, 10)); // same element: nothing changes, the cursor is set again
  // To a sibling: the link leaves, the common ancestor stays.
  EXPECT_TRUE(d->OnMouseMove(210, 10, 210, 10));
  EXPECT_FALSE(Has(*d, "link", sidHover));
  EXPECT_TRUE(Has(*d, "outer", sidHover));
  // To nothing: the whole chain leaves and the cursor is auto.
  host.Log.clear();
  EXPECT_TRUE(d->OnMouseMove(2000, 2000, 2000, 2000));
  EXPECT_FALSE(Has(*d, "outer", sidHover));
  EXPECT_EQ(host.Log.back(), "cursor auto");
  EXPECT_EQ(d->Hovered, nullptr);
}

TEST(VantrelDocumentInput, PressReleaseAndClicks)
{
  TTestHost host;
  auto d = LinkPage(host);
  host.ClickHandled = true;
  auto clicks = [&host] {
    int n = 0;
    for (const auto& l : host.Log)
      n += l.rfind("click", 0) == 0;
    return n;
  };
  // Press on the word, release on the link: a click (ancestor relation).
  EXPECT_TRUE(d->OnMouseDown(10, 10, 10, 10, false));
  EXPECT_TRUE(Has(*d, "link", sidActive));
  EXPECT_TRUE(d->OnMouseUp(70, 10, 70, 10));
  EXPECT_EQ(clicks(), 1);
  EXPECT_EQ(host.Log.back(), "click a");
  EXPECT_FALSE(Has(*d, "word", sidActive));
  // Release on a sibling: no click, and the pressed word still gets its release.
  host.Log.clear();
  d->OnMouseDown(10, 10, 10, 10, false);
  d->OnMouseUp(210, 10, 210, 10);
  EXPECT_EQ(clicks(), 0);
  EXPECT_FALSE(Has(*d, "word", sidActive));
  EXPECT_EQ(d->Pressed, nullptr);
  // Clicks on the press: the release never clicks, a double click's second press does not either.
  host.ClickTrigger = pctMouseDown;
  host.Log.clear();
  d->OnMouseDown(10, 10, 10, 10, false);
  EXPECT_EQ(clicks(), 1);
  d->OnMouseUp(10, 10, 10, 10);
  d->OnMouseDown(10, 10, 10, 10, true);
  d->OnMouseUp(10, 10, 10, 10);
  EXPECT_EQ(clicks(), 1);
  // Leaving the view releases what was pressed.
  d->OnMouseMove(10, 10, 10, 10);
  d->OnMouseDown(10, 10, 10, 10, false);
  EXPECT_TRUE(d->OnMouseLeave());
  EXPECT_FALSE(Has(*d, "word", sidActive));
  EXPECT_FALSE(Has(*d, "word", sidHover));
  EXPECT_EQ(d->Pressed, nullptr);
}

TEST(VantrelDocumentInput, WheelFocusAndAnchors)
{
  TTestHost host;
  host.HintElements = true;
  auto d = TVantrelDocument::CreateFromString(
      "<!DOCTYPE html><div id=outer><div id=inner><p id=text>t</p></div><div id=wide>w</div></div>"
      "<p id=f1 tabindex=0>a</p><p id=f2 tabindex=0 style='display: none'>b</p><p id=f3 tabindex=0>c</p>"
      "<a name=target id=nameless-not>x</a><a name=only>y</a>",
      &host);
  ScriptBoxes(*d, {{"outer", 0, 0, 0, 500, 300},
                   {"inner", 1, 0, 0, 500, 100},
                   {"text", 2, 0, 0, 500, 20},
                   {"wide", 1, 0, 200, 500, 50}});
  auto* outer = d->FindElementById("outer")->GetFirstRender();
  auto* inner = d->FindElementById("inner")->GetFirstRender();
  auto* wide = d->FindElementById("wide")->GetFirstRender();
  outer->SetScrollView(std::make_unique<TVantrelScrollView>(outer->Pos, TVantrelSizeF::Create(500, 1000)));
  inner->SetScrollView(std::make_unique<TVantrelScrollView>(inner->Pos, TVantrelSizeF::Create(500, 400)));
  wide->SetScrollView(std::make_unique<TVantrelScrollView>(wide->Pos, TVantrelSizeF::Create(2000, 50)));
  // A notch down scrolls the inner box 40 px; a notch up at its top goes to
  // the outer box (whose offset the hit test takes into account).
  EXPECT_TRUE(d->WheelScroll(10, 10, -120));
  EXPECT_EQ(inner->ScrollView()->ScrollY(), 40);
  EXPECT_EQ(outer->ScrollView()->ScrollY(), 0);
  inner->ScrollView()->ScrollByY(-40);
  outer->ScrollView()->ScrollByY(50); // the inner box now shows at y -50 .. 50
  EXPECT_TRUE(d->WheelScroll(10, 10, 120));
  EXPECT_EQ(inner->ScrollView()->ScrollY(), 0);
  EXPECT_EQ(outer->ScrollView()->ScrollY(), 10);
  // A box that scrolls only sideways takes the wheel sideways.
  EXPECT_TRUE(d->WheelScroll(10, 210 - 10, -240));
  EXPECT_EQ(wide->ScrollView()->ScrollX(), 80);
  EXPECT_FALSE(d->WheelScroll(2000, 2000, 120));

  // Focus traversal skips hidden and unfocusable elements; without wrap it stops at the end.
  EXPECT_TRUE(d->FocusNext(false));
  EXPECT_EQ(d->FocusedElement(), d->FindElementById("f1"));
  EXPECT_TRUE(d->FocusNext(false));
  EXPECT_EQ(d->FocusedElement(), d->FindElementById("f3"));
  EXPECT_FALSE(d->FocusNext(false));
  EXPECT_EQ(d->FocusedElement(), d->FindElementById("f3"));
  EXPECT_TRUE(d->FocusNext(true));
  EXPECT_EQ(d->FocusedElement(), d->FindElementById("f1"));
  EXPECT_TRUE(d->FocusPrevious(true));
  EXPECT_EQ(d->FocusedElement(), d->FindElementById("f3"));
  EXPECT_TRUE(Has(*d, "f3", sidFocus));
  // Pressing on something that cannot take focus removes it.
  d->OnMouseDown(10, 10, 10, 10, false);
  EXPECT_EQ(d->FocusedElement(), nullptr);
  EXPECT_FALSE(Has(*d, "f3", sidFocus));

  ASSERT_NE(d->FindAnchorTarget("only"), nullptr);
  EXPECT_EQ(d->FindAnchorTarget("only")->GetAttr("name", ""), "only");
  EXPECT_EQ(d->FindAnchorTarget("f1"), d->FindElementById("f1"));
  EXPECT_EQ(d->FindAnchorTarget("ONLY"), nullptr);
  EXPECT_EQ(d->FindAnchorTarget("nowhere-at-all"), nullptr);
}
