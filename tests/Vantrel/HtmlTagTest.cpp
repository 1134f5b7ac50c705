// The HTML element: attributes, classes and ids, state, tree operations,
// presentational attribute helpers, matching rules that no oracle shows, and
// style application with its record of matched rules and its counters.
#include "DocTestSupport.h"

#include "Vantrel/css/Vantrel.CssText.h"
#include "Vantrel/dom/Vantrel.ElText.h"

#include <gtest/gtest.h>

using namespace doctest;

namespace {

// Drives the HTML element class directly, partly on documents parsed from short strings and partly
// on bare elements without a document. ById fetches the elements to work on, and Match runs a
// single selector against one of them and returns the match flags. Tests that change state or the
// tree check the return values and the tree afterwards, since a refused operation must leave no
// trace. The string id table and the pseudo-element factory are shared by the process, so the
// tests measure or restore them.
std::unique_ptr<TVantrelDocument> Doc(const std::string& html, TTestHost* host = nullptr)
{
  return TVantrelDocument::CreateFromString(html, host);
}

TVantrelHtmlTag* ById(TVantrelDocument& d, const std::string& id)
{
  // Null when the id is unknown or belongs to another kind of element, so callers assert on the
  // pointer first.
  return dynamic_cast<TVantrelHtmlTag*>(d.FindElementById(id));
}

uint32_t Match(TVantrelElement* e, const std::string& selector, bool test, bool quirks = false)
{
  // Many cases expect 0, which a selector that failed to parse would also give; checking the list
  // size keeps such a case from passing unnoticed.
  auto list = ParseSelectors(selector, quirks);
  EXPECT_EQ(list.size(), 1u) << selector;
  return list.empty() ? 0 : e->Select(*list.front(), test);
}

struct TPseudoFactoryScope {
  // The factory is a static setting and has to be in place before AddPseudoBefore is called. The
  // destructor clears it even when an assertion ends the test early.
  TPseudoFactoryScope() { TVantrelElement::SetPseudoFactory(&MakeTestPseudo); }
  ~TPseudoFactoryScope() { TVantrelElement::SetPseudoFactory(nullptr); }
};

} // namespace

TEST(VantrelHtmlTag, ClassAndIdAttributes)
{
  struct Case {
    const char* Doctype;
    const char* Class;
    // Names are split at whitespace, including tab, line feed and form feed; quotes and brackets
    // are ordinary characters. Order and duplicates are kept.
    std::vector<std::string> Names;
    const char* Id;
    const char* IdName;
  } cases[] = {
      {"<!DOCTYPE html>", "b A b", {"b", "A", "b"}, "Top", "Top"},
      {"", "b A b", {"b", "a", "b"}, "Top", "top"}, // full quirks lowers
      {"<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Transitional//EN\" \"x\">", "A", {"A"}, "X", "X"}, // limited
      {"<!DOCTYPE html>", " \t\n x\f\"y z\" (p q) ", {"x", "\"y z\"", "(p q)"}, "", ""},
  };
  for (const auto& c : cases) {
    // The doctype fixes the document's quirks mode, which the element consults when it splits
    // classes and ids. The element is built by hand so that SetAttr does the work under test, not
    // the parser.
    auto d = Doc(std::string(c.Doctype) + "<p>x");
    auto* p = new TVantrelHtmlTag(d.get());
    d->RegisterElement(p);
    p->SetAttr("class", c.Class);
    p->SetAttr("id", c.Id);
    EXPECT_EQ(p->ClassNames(), c.Names) << c.Class;
    std::vector<TVantrelStringId> ids;
    for (const auto& n : c.Names)
      ids.push_back(InternString(n));
    // ClassIds is sorted by id, not in source order, and keeps duplicates: "b A b" gives three
    // entries with the two for b side by side.
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(p->ClassIds(), ids);
    EXPECT_EQ(p->GetIdName(), InternString(c.IdName));
  }
  // The name is stored as given; the class lists are rebuilt all the same.
  TVantrelHtmlTag e(nullptr);
  e.SetAttr("CLASS", "k");
  // Attribute lookup is case-sensitive, so the lower-case name misses and the second argument
  // comes back as the default.
  EXPECT_EQ(e.GetAttr("class", "none"), "none");
  EXPECT_EQ(e.GetAttr("CLASS", ""), "k");
  EXPECT_EQ(e.ClassNames(), std::vector<std::string>{"k"});
  e.SetTagName("DIV");
  EXPECT_EQ(e.GetTagId(), sidDiv);
  EXPECT_EQ(e.GetDumpName(), "div [html_tag]");
  EXPECT_EQ(TVantrelHtmlTag(nullptr).GetDumpName(), "anon [html_tag]");
}

TEST(VantrelHtmlTag, PresentationalHelpers)
{
  struct Case {
    int Helper; // 0 pixel, 1 pixel or 7, 2 dimension, 3 non-zero dimension
    // The pixel helpers read a leading number and ignore what follows, so "12px" is 12, whereas a
    // dimension such as "1.2.3" is refused as a whole. The fallback of 7 replaces text without a
    // number, but not a number that is too large: that stores nothing.
    const char* Text;
    bool Stored;
    float Value;
    TVantrelCssUnits Units;
  } cases[] = {
      {0, " 12px ", true, 12, cssUnitsPx},
      {0, "-5", false, 0, cssUnitsNone},
      {0, "+5", false, 0, cssUnitsNone},
      {0, "99999999999", false, 0, cssUnitsNone},
      {1, "x", true, 7, cssUnitsPx},
      {1, " 30", true, 30, cssUnitsPx},
      {1, "99999999999", false, 0, cssUnitsNone},
      {2, "50%", true, 50, cssUnitsPercentage},
      {2, " 2.5 ", true, 2.5f, cssUnitsPx},
      {2, "1.2.3", false, 0, cssUnitsNone},
      {2, "-3", false, 0, cssUnitsNone},
      {2, "", false, 0, cssUnitsNone},
      {2, "%", false, 0, cssUnitsNone},
      {3, "0", false, 0, cssUnitsNone},
      {3, "0%", false, 0, cssUnitsNone},
      {3, "4%", true, 4, cssUnitsPercentage},
  };
  for (const auto& c : cases) {
    // A fresh element per row, so that a value stored by an earlier row cannot hide a refusal.
    TVantrelHtmlTag e(nullptr);
    switch (c.Helper) {
    case 0:
      e.MapToPixelLength(sidWidth, c.Text);
      break;
    case 1:
      e.MapToPixelLengthOr(sidWidth, c.Text, 7);
      break;
    case 2:
      e.MapToDimension(sidWidth, c.Text);
      break;
    default:
      e.MapToNonZeroDimension(sidWidth, c.Text);
      break;
    }
    // A refused text leaves the property without a length, so Kind alone tells stored from
    // refused.
    const TVantrelPropertyValue& v = e.DeclaredStyle().GetProperty(sidWidth);
    EXPECT_EQ(v.Kind == vkLength, c.Stored) << c.Helper << " '" << c.Text << "'";
    if (c.Stored) {
      EXPECT_EQ(v.Length.Value(), c.Value) << c.Text;
      EXPECT_EQ(v.Length.Units(), c.Units) << c.Text;
      EXPECT_FALSE(v.Important);
    }
  }
  struct AlignCase {
    const char* Text;
    const char* Keyword;
  } aligns[] = {
      {"CENTER", "-webkit-center"}, {"left", "-webkit-left"}, {"Right", "-webkit-right"}, {"justify", "justify"}};
  for (const auto& a : aligns) {
    TVantrelHtmlTag e(nullptr);
    e.MapAlignAttribute(a.Text);
    const TVantrelPropertyValue& v = e.DeclaredStyle().GetProperty(sidTextAlign);
    ASSERT_EQ(v.Kind, vkInteger) << a.Text;
    // Keywords are stored as their index in the property's keyword list. The -webkit- forms are
    // separate keywords because they also align child blocks, which plain center does not.
    EXPECT_EQ(v.IntValue, ListIndexOf(a.Keyword, GetKeywordList(sidTextAlign), -1)) << a.Text;
  }
}

TEST(VantrelHtmlTag, StateTreeAndClicks)
{
  // The document keeps using the host, so the host is declared first and destroyed last.
  TTestHost host;
  auto d = Doc("<!DOCTYPE html><div id=outer><p id=inner><b id=leaf>x</b></p></div>", &host);
  auto* leaf = ById(*d, "leaf");
  auto* outer = ById(*d, "outer");
  auto* root = dynamic_cast<TVantrelHtmlTag*>(d->Root());
  ASSERT_TRUE(leaf && outer && root);
  EXPECT_TRUE(root->HasPseudoClass(sidRoot));
  // Focus marks every ancestor with focus-within, and clears them again.
  EXPECT_TRUE(leaf->SetPseudoClass(sidFocus, true));
  // The result says whether the state changed, not whether it is set, so repeating the call gives
  // false.
  EXPECT_FALSE(leaf->SetPseudoClass(sidFocus, true));
  // The walk starts at the focused element itself, which also counts as having focus within, and
  // ends at the root.
  for (TVantrelElement* e = leaf; e; e = e->GetParent())
    EXPECT_TRUE(dynamic_cast<TVantrelHtmlTag*>(e)->HasPseudoClass(sidFocusWithin)) << e->GetTagName();
  EXPECT_TRUE(leaf->SetPseudoClass(sidFocus, false));
  for (TVantrelElement* e = leaf; e; e = e->GetParent())
    EXPECT_FALSE(dynamic_cast<TVantrelHtmlTag*>(e)->HasPseudoClass(sidFocusWithin)) << e->GetTagName();
  // Hover and active run up the ancestors; the mouse-up result is the state
  // change, not the click's.
  EXPECT_TRUE(leaf->OnMouseOver());
  EXPECT_TRUE(outer->HasPseudoClass(sidHover));
  EXPECT_FALSE(leaf->OnMouseOver());
  EXPECT_TRUE(leaf->OnMouseDown());
  // With the host declining the click, it goes on to the parent.
  host.ClickHandled = false;
  EXPECT_TRUE(leaf->OnMouseUp(true));
  EXPECT_FALSE(outer->HasPseudoClass(sidActive));
  // Nothing was active any more, so the result is false, yet the click is sent again. That is why
  // the log holds the chain twice.
  EXPECT_FALSE(leaf->OnMouseUp(true));
  // The click went up the chain to the root (which ends it).
  std::vector<std::string> clicks = {"click b", "click p", "click div", "click body",
                                     "click b", "click p", "click div", "click body"};
  EXPECT_EQ(host.Log, clicks);
  EXPECT_TRUE(root->OnClick());
  host.Log.clear();
  host.ClickHandled = true;
  EXPECT_TRUE(leaf->OnClick());
  // A host that handles the click stops it at the first element.
  EXPECT_EQ(host.Log, std::vector<std::string>{"click b"});
  EXPECT_TRUE(leaf->OnMouseLeave());
  EXPECT_FALSE(outer->HasPseudoClass(sidHover));

  // Tree operations refuse what they cannot do and leave the tree as it was.
  auto* stray = d->Make<TVantrelHtmlTag>();
  auto* inner = ById(*d, "inner");
  EXPECT_FALSE(outer->InsertChildBefore(stray, leaf)); // leaf is no child of outer
  EXPECT_FALSE(outer->InsertChildBefore(nullptr, inner));
  EXPECT_FALSE(outer->RemoveChild(leaf));
  EXPECT_FALSE(outer->AppendChild(nullptr));
  // After the four refusals the child list must be as it was, and the stray element must still
  // have no parent.
  EXPECT_EQ(outer->GetChildren(), TVantrelElementList{inner});
  EXPECT_EQ(stray->GetParent(), nullptr);
  EXPECT_TRUE(outer->InsertChildBefore(stray, inner));
  EXPECT_EQ(outer->GetChildren(), (TVantrelElementList{stray, inner}));
  EXPECT_TRUE(outer->RemoveChild(stray));
  std::string text;
  outer->AppendText(text);
  EXPECT_EQ(text, "x");
  // SetText replaces the children, so the leaf pointer is dead from here on. AppendText adds to
  // its argument, which is why the string is cleared before it is used again.
  inner->SetText("new");
  text.clear();
  outer->AppendText(text);
  EXPECT_EQ(text, "new");
  // The id lookup must forget the freed element too, or it would return a dangling pointer.
  EXPECT_EQ(d->FindElementById("leaf"), nullptr); // freed with its old parent's children
  inner->SetText("");
  // Empty text leaves no child at all rather than an empty text node.
  EXPECT_TRUE(inner->GetChildren().empty());
}

TEST(VantrelHtmlTag, FindElementByIdNeverGrowsTheTable)
{
  auto d = Doc("<!DOCTYPE html><p id=known>x");
  // A lookup that interned its argument would add an entry for every miss. The name searched for
  // must occur nowhere else, or the count could stay the same for the wrong reason.
  const int32_t before = StringIdCount();
  EXPECT_EQ(d->FindElementById("no-such-id-anywhere-4711"), nullptr);
  EXPECT_EQ(StringIdCount(), before);
  ASSERT_NE(d->FindElementById("known"), nullptr);
  EXPECT_EQ(d->FindElementById("KNOWN"), nullptr);
  // In quirks mode ids were lowered, and so is the question.
  auto q = Doc("<p id=Known>x");
  EXPECT_NE(q->FindElementById("KNOWN"), nullptr);
}

TEST(VantrelHtmlTag, StructureOnlyAndPseudoElementMatching)
{
  TPseudoFactoryScope factory;
  auto d = Doc("<!DOCTYPE html><html lang=en-US><body><a id=a href=x>l</a><p id=p lang=fr>t</p></body></html>");
  auto* a = ById(*d, "a");
  auto* p = ById(*d, "p");
  ASSERT_TRUE(a && p);
  struct Case {
    TVantrelElement* E;
    const char* Selector;
    // False asks about structure alone: a state such as :hover is taken as met and reported
    // through smfPseudoDependent. True tests the current state, so the same a:hover gives 0 while
    // nothing is hovered.
    bool Test;
    // Flags combine the match with its kind. On a real element, p::before reports a box to
    // generate, while a bare ::before gives 0. ":hover + a" gives 0 even without the state test,
    // because the link has no sibling before it. A language range matches whole or up to a hyphen,
    // so en fits en-US but e does not.
    uint32_t Flags;
  } cases[] = {
      {a, "a:hover", false, smfMatched | smfPseudoDependent},
      {a, "a:hover", true, 0},
      {a, "body:hover > a", false, smfMatched | smfPseudoDependent},
      {a, "body:hover a", false, smfMatched | smfPseudoDependent},
      {a, ":hover + a", false, 0},
      {p, "a:hover + p", false, smfMatched | smfPseudoDependent},
      {p, "a:hover ~ p", false, smfMatched | smfPseudoDependent},
      {p, "p::before", true, smfMatched | smfBeforeBox},
      {p, "p::after", false, smfMatched | smfAfterBox},
      {p, "p:hover::after", false, smfMatched | smfAfterBox | smfPseudoDependent},
      {p, "::before", true, 0},
      {p, "*::before", true, 0},
      {p, ":lang(en)", true, smfMatched}, // only the root's lang counts
      {p, ":lang(EN-us)", true, smfMatched},
      {p, ":lang(fr)", true, 0},
      {p, ":lang(en-GB)", true, 0},
      {p, ":lang(e)", true, 0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Match(c.E, c.Selector, c.Test), c.Flags) << c.Selector << " test=" << c.Test;
  a->OnMouseOver();
  // Now that the state holds, the tested match carries no dependent flag.
  EXPECT_EQ(Match(a, "a:hover", true), smfMatched);
  // The root holds no child position, and combinators need a parent.
  TVantrelElement* root = d->Root();
  for (const char* s : {":first-child", ":last-child", ":only-child", ":nth-child(1)", ":first-of-type", "* > html"})
    EXPECT_EQ(Match(root, s, true), 0u) << s;
  EXPECT_EQ(Match(root, ":root", true), smfMatched);

  // A generated ::before element: no child position of its own, and the
  // first real child stays the first child; to combinators it is a sibling.
  TVantrelElement* before = p->AddPseudoBefore();
  ASSERT_NE(before, nullptr);
  // On the generated element itself the bare ::before does match, unlike on the paragraph above.
  EXPECT_EQ(Match(before, "::before", true), smfMatched | smfBeforeBox);
  EXPECT_EQ(Match(before, "*::before", true), smfMatched | smfBeforeBox);
  EXPECT_EQ(Match(before, "::after", true), 0u);
  auto* b = d->Make<TVantrelHtmlTag>();
  b->SetTagName("b");
  p->AppendChild(b);
  // The paragraph now holds text, the generated element and b; only b counts as a child here, so
  // it is both first and only.
  EXPECT_EQ(Match(b, "b:first-child", true), smfMatched);
  EXPECT_EQ(Match(b, "b:only-child", true), smfMatched);
  EXPECT_EQ(Match(b, "* + b", true), smfMatched);
  EXPECT_EQ(Match(p, "p:empty", true), 0u);
}

TEST(VantrelHtmlTag, ChildPositionsFollowChangesToTheChildren)
{
  TPseudoFactoryScope factory;
  auto d = Doc("<!DOCTYPE html><ul id=u><li id=a>1</li><p id=b>2</p><li id=c>3</li></ul>");
  TVantrelHtmlTag* ul = ById(*d, "u");
  TVantrelHtmlTag *a = ById(*d, "a"), *b = ById(*d, "b"), *c = ById(*d, "c");
  ASSERT_TRUE(ul && a && b && c);
  struct Case {
    const char* Selector;
    const char* Hits; // one digit per element of the list, in order
  };
  // Hits is indexed by the position in kids, so each string needs a digit for every element
  // passed. The flags are reduced to hit or miss.
  auto expect = [](const char* step, const std::vector<TVantrelHtmlTag*>& kids, std::initializer_list<Case> cases) {
    for (const Case& k : cases)
      for (size_t i = 0; i < kids.size(); ++i)
        EXPECT_EQ(Match(kids[i], k.Selector, true) != 0, k.Hits[i] == '1') << step << ": " << k.Selector << " #" << i;
  };
  expect("as parsed", {a, b, c},
         {{":nth-child(odd)", "101"},
          {":nth-last-child(1)", "001"},
          {"li:nth-of-type(2)", "001"},
          {":nth-last-of-type(1)", "011"},
          {":first-of-type", "110"}});
  // Matched once (the positions are counted), then changed.
  auto* x = d->Make<TVantrelHtmlTag>();
  x->SetTagName("li");
  // The positions counted for the first round are now stale. If they were kept, a would still be
  // the first li; with x in front it is the second, hence "0100".
  ASSERT_TRUE(ul->InsertChildBefore(x, a));
  expect("a first child inserted", {x, a, b, c},
         {{":nth-child(odd)", "1010"},
          {":nth-last-child(1)", "0001"},
          {"li:nth-of-type(2)", "0100"},
          {":nth-last-of-type(1)", "0011"},
          {":nth-last-child(4)", "1000"}});
  ASSERT_TRUE(ul->RemoveChild(b));
  expect("the middle one removed", {x, a, c},
         {{":nth-child(even)", "010"}, {"li:nth-last-of-type(1)", "001"}, {":nth-child(3)", "001"}});
  // Text, comments and generated elements hold no position.
  ASSERT_TRUE(ul->InsertChildBefore(d->Make<TVantrelElText>("t"), x));
  // Together with the text before x, this puts two nodes in front that must not shift the count: x
  // stays first and y becomes fourth.
  ASSERT_NE(ul->AddPseudoBefore(), nullptr);
  auto* y = d->Make<TVantrelHtmlTag>();
  y->SetTagName("li");
  ASSERT_TRUE(ul->AppendChild(y));
  expect("text, ::before and a last child added", {x, a, c, y},
         {{":first-child", "1000"}, {":nth-child(4)", "0001"}, {":nth-last-child(4)", "1000"}});
  // A child that changes its type changes the of-type positions.
  c->SetTagName("p");
  expect("a type changed", {x, a, c, y},
         {{"p:first-of-type", "0010"}, {"li:nth-of-type(3)", "0001"}, {"li:nth-last-of-type(2)", "0100"}});
}

TEST(VantrelHtmlTag, NthChildInSixtyFourBits)
{
  auto d = Doc("<!DOCTYPE html><ul><li>1<li>2<li>3</ul>");
  TVantrelElementList lis;
  auto list = ParseSelectors("li");
  dynamic_cast<TVantrelHtmlTag*>(d->Root())->SelectAll(*list.front(), lis);
  ASSERT_EQ(lis.size(), 3u);
  TVantrelElement* ul = lis[0]->GetParent();
  struct Case {
    // The coefficients of An+B, where n starts at 0 and positions at 1. For 2n - 2147483648,
    // position 2 needs n = 1073741825, and twice that is 2147483650, more than 32 bits with a sign
    // can hold. With both at 0 the formula gives position 0, which no child has.
    int32_t A, B;
    std::vector<bool> Hits;
  } cases[] = {
      {2147483647, 1, {true, false, false}},      {-2147483647 - 1, 3, {false, false, true}},
      {2, -2147483647 - 1, {false, true, false}}, // a product that overflows 32 bits
      {-1, 2147483647, {true, true, true}},       {0, 0, {false, false, false}},
  };
  for (const auto& c : cases)
    for (size_t i = 0; i < 3; ++i)
      EXPECT_EQ(ul->IsNthChild(lis[i], c.A, c.B, false, nullptr), c.Hits[i]) << c.A << "n+" << c.B << " #" << i;
}
