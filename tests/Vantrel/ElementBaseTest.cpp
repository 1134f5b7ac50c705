// List marker numbering, CSS counters and the display classes of elements.
#include "DocTestSupport.h"

#include "Vantrel/dom/Vantrel.ListMarker.h"

#include <gtest/gtest.h>

using namespace doctest;

// Formats plain numbers without a document. Each case pairs a value and a style with the exact
// text, with most of the weight on the ends of each style's range.
TEST(VantrelListMarker, Styles)
{
  // Alphabetic styles have no digit for zero: 26 is z, 27 is aa, 702 (26 * 26 + 26) is zz and 703
  // is aaa. Zero and negative values therefore fall back to decimal, as does roman from 4000 on.
  // Greek has 24 letters, so 25 starts over with two alphas, and 18 is the ordinary sigma because
  // the final form is skipped.
  struct Case {
    int32_t Value;
    uint8_t Style;
    const char* Text;
  } cases[] = {
      {7, lstDecimalLeadingZero, "07"},
      {10, lstDecimalLeadingZero, "10"},
      {0, lstDecimalLeadingZero, "00"},
      {-5, lstDecimalLeadingZero, "-5"},
      {1, lstLowerAlpha, "a"},
      {26, lstLowerAlpha, "z"},
      {27, lstLowerLatin, "aa"},
      {52, lstLowerAlpha, "az"},
      {53, lstLowerAlpha, "ba"},
      {702, lstLowerAlpha, "zz"},
      {703, lstLowerAlpha, "aaa"},
      {0, lstLowerAlpha, "0"},
      {-1, lstLowerAlpha, "-1"},
      {28, lstUpperLatin, "AB"},
      {24, lstLowerGreek, "\u03C9"},
      {25, lstLowerGreek, "\u03B1\u03B1"},
      {18, lstLowerGreek, "\u03C3"},
      {4, lstLowerRoman, "iv"},
      {1994, lstLowerRoman, "mcmxciv"},
      {3999, lstUpperRoman, "MMMCMXCIX"},
      {4000, lstUpperRoman, "4000"},
      {0, lstLowerRoman, "0"},
      {5, lstDisc, "5"},
      {-12, lstDecimal, "-12"},
      {2147483647, lstLowerAlpha, "fxshrxw"},
      {-2147483647 - 1, lstDecimal, "-2147483648"},
  };
  // The style is cast to int for the message, since a uint8_t would be streamed as a character.
  for (const Case& c : cases)
    EXPECT_EQ(ListMarkerText(c.Value, c.Style), c.Text) << c.Value << " style " << int(c.Style);
}

namespace {

TVantrelElement* ById(TVantrelDocument& d, const char* id)
{
  return d.FindElementById(id);
}

} // namespace

// Resets and increments are made by hand in document order, because each result depends on the
// calls before it. Moving a line changes the numbers expected further down.
TEST(VantrelElementBase, Counters)
{
  TTestHost host;
  auto d = TVantrelDocument::CreateFromString(
      "<!DOCTYPE html><body><div id=list><p id=a1>x</p><p id=a2>y<span id=nest><i id=b1>z</i></span></p>"
      "<p id=a3>w</p></div><div id=lone><b id=k1>1</b><b id=k2>2</b></div>",
      &host);
  ASSERT_TRUE(d);
  // Counters change as the cascade reaches each element, in document order.
  const TVantrelStringId c = GetStringId("c");
  // Opens counter c on the list, so the paragraphs inside count in one shared scope: a1 makes it
  // 1, a2 makes it 2 and a3 later makes it 3.
  ById(*d, "list")->ResetCounter(c, 0);
  ById(*d, "a1")->IncrementCounter(c, 1);
  EXPECT_EQ(ById(*d, "a1")->GetCounterValue("c", ""), "1");
  ById(*d, "a2")->IncrementCounter(c, 1);
  // Resetting the same name on a deeper element opens an inner counter. The increment on b1 then
  // changes that one and leaves the outer counter at 2.
  ById(*d, "nest")->ResetCounter(c, 0);
  ById(*d, "b1")->IncrementCounter(c, 1);
  // The arguments are the name, a quoted separator and an optional style. Values are joined from
  // the outermost scope inwards, here 2 and 1.
  EXPECT_EQ(ById(*d, "b1")->GetCountersValue({"c", "\".\""}), "2.1");
  // Single quotes work as well, and white space around the style name is ignored: 2 and 1 become b
  // and a.
  EXPECT_EQ(ById(*d, "b1")->GetCountersValue({"c", "'-'", " lower-alpha\n"}), "b-a");
  // Without a separator the result is empty, not the bare numbers.
  EXPECT_EQ(ById(*d, "b1")->GetCountersValue({"c"}), "");
  ById(*d, "a3")->IncrementCounter(c, 1);
  EXPECT_EQ(ById(*d, "a3")->GetCounterValue("c", "upper-roman"), "III");
  // An unknown style name formats in decimal; names are case-sensitive.
  EXPECT_EQ(ById(*d, "a3")->GetCounterValue("c", "Upper-Roman"), "3");
  // The list is an earlier sibling, so its counter is in scope here too.
  EXPECT_EQ(ById(*d, "lone")->GetCounterValue("c", "lower-roman"), "iii");
  // No counter d exists anywhere, so the answer is a single 0 rather than an empty string.
  EXPECT_EQ(ById(*d, "lone")->GetCountersValue({"d", "."}), "0");
  // With nothing in scope the counter is made on the parent, so the next
  // sibling counts on.
  const TVantrelStringId e = GetStringId("e");
  ById(*d, "k1")->IncrementCounter(e, 1);
  // Stops the test here if the parent has no counters, since the next line reads through the
  // pointer.
  ASSERT_TRUE(ById(*d, "lone")->GetCounters());
  EXPECT_EQ(ById(*d, "lone")->GetCounters()->at(e), 1);
  ById(*d, "k2")->IncrementCounter(e, 1);
  EXPECT_EQ(ById(*d, "k2")->GetCounterValue("e", "lower-alpha"), "b");
  EXPECT_EQ(d->Root()->GetCounterValue("d", "decimal-leading-zero"), "00");
}

// The class queries are checked first; the render tree is created only for the box checks at the
// end.
TEST(VantrelElementBase, FormattingContexts)
{
  TTestHost host;
  auto d = TVantrelDocument::CreateFromString(
      "<!DOCTYPE html><body><div id=plain><p id=inner>x</p></div>"
      "<div style='display:flex'><div id=flexitem>a</div></div>"
      "<div style='display:grid'><div id=griditem>a</div></div>"
      "<div id=fl style='float:left'></div><div id=ab style='position:absolute'></div>"
      "<div id=rel style='position:relative'></div><div id=ov style='overflow:hidden'></div>"
      "<div id=fr style='display:flow-root'></div><span id=ib style='display:inline-block'></span>"
      "<span id=sp>t</span><div id=none style='display:none'><p>hidden</p></div>",
      &host);
  ASSERT_TRUE(d);
  struct Case {
    const char* Id;
    // The flags match the four queries in the loop below. Flow stays true for the float, so
    // callers that care about floats have to ask IsFloated as well; only the absolute and the
    // undisplayed element report false. A flex or grid item gets its context from its parent's
    // display, not from its own style.
    bool Context, Inline, Atomic, Flow;
  } cases[] = {
      {"plain", false, false, false, true},   {"inner", false, false, false, true},
      {"flexitem", true, false, false, true}, {"griditem", true, false, false, true},
      {"fl", true, false, false, true},       {"ab", true, false, false, false},
      {"rel", false, false, false, true},     {"ov", true, false, false, true},
      {"fr", true, false, false, true},       {"ib", true, true, true, true},
      {"sp", false, true, false, true},       {"none", false, false, false, false},
  };
  for (const Case& c : cases) {
    TVantrelElement* e = ById(*d, c.Id);
    ASSERT_TRUE(e) << c.Id;
    EXPECT_EQ(e->CreatesFormattingContext(), c.Context) << c.Id;
    EXPECT_EQ(e->IsInlineLevel(), c.Inline) << c.Id;
    EXPECT_EQ(e->IsAtomicInline(), c.Atomic) << c.Id;
    EXPECT_EQ(e->InNormalFlow(), c.Flow) << c.Id;
  }
  EXPECT_TRUE(ById(*d, "fl")->IsFloated());
  EXPECT_TRUE(ById(*d, "rel")->IsPositioned());
  EXPECT_FALSE(ById(*d, "plain")->IsPositioned());
  // The root starts one; display none makes no box for itself or its subtree.
  EXPECT_TRUE(d->Root()->CreatesFormattingContext());
  // The checks below look at boxes, so the tree must exist first. The last one, on an ordinary
  // div, proves that it was built; otherwise the null results would mean nothing.
  d->CreateRenderTree();
  EXPECT_EQ(ById(*d, "none")->GetFirstRender(), nullptr);
  EXPECT_EQ(ById(*d, "none")->GetChildren().front()->GetFirstRender(), nullptr);
  EXPECT_NE(ById(*d, "plain")->GetFirstRender(), nullptr);
}
