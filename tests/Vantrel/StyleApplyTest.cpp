// Style application on documents: cascade order across the sheets, the
// record of matched rules and the cheap refresh after state changes,
// generated ::before / ::after elements, counters, custom properties, and
// the document's full restyle with its update bracket.
#include "DocTestSupport.h"

#include "Vantrel/css/Vantrel.CssText.h"
#include "Vantrel/dom/Vantrel.CssProperties.h"
#include "Vantrel/dom/Vantrel.ElText.h"

#include <gtest/gtest.h>

#include <random>
#include <sstream>

using namespace doctest;

namespace {

struct TPseudoFactoryScope {
  TPseudoFactoryScope() { TVantrelElement::SetPseudoFactory(&MakeTestPseudo); }
  ~TPseudoFactoryScope() { TVantrelElement::SetPseudoFactory(nullptr); }
};

TVantrelHtmlTag* ById(TVantrelDocument& d, const std::string& id)
{
  return dynamic_cast<TVantrelHtmlTag*>(d.FindElementById(id));
}

std::string Declared(TVantrelHtmlTag* e, int32_t id)
{
  const TVantrelPropertyValue& v = e->DeclaredStyle().GetProperty(id);
  switch (v.Kind) {
  case vkColor:
    return std::to_string(v.Color.r) + "," + std::to_string(v.Color.g) + "," + std::to_string(v.Color.b);
  case vkInteger:
    return "#" + std::to_string(v.IntValue);
  case vkLength:
    return std::to_string(int(v.Length.Value()));
  case vkString:
    return v.Text;
  default:
    return "-";
  }
}

} // namespace

TEST(VantrelStyleApply, CascadeOrderAcrossSources)
{
  TTestHost host;
  const std::string master = "p { color: rgb(1,1,1) } p.imp { color: rgb(2,2,2) !important } div { width: 5px }";
  const std::string user = "p { width: 9px } #u { color: rgb(7,7,7) }";
  auto d = TVantrelDocument::CreateFromString(
      "<!DOCTYPE html><style>p { color: rgb(3,3,3) } p { color: rgb(4,4,4) } .x { color: rgb(5,5,5) }"
      "#s { width: 4px !important }</style>"
      "<p id=a>a</p><p id=b class=imp>b</p><p id=c class=x>c</p><p id=s style='width: 3px; color: rgb(6,6,6)'>s</p>"
      "<p id=u>u</p><div id=w width=50%>w</div>",
      &host, master, user);
  struct Case {
    const char* Id;
    int32_t Property;
    const char* Value;
  } cases[] = {
      {"a", sidColor, "4,4,4"}, // equal specificity: the later rule
      {"b", sidColor, "2,2,2"}, // an important default beats author rules
      {"c", sidColor, "5,5,5"}, // higher specificity
      {"s", sidColor, "6,6,6"}, // the style attribute beats every sheet
      {"s", sidWidth, "4"},     // but not an important declaration
      {"u", sidColor, "7,7,7"}, // user CSS comes after the author's
      {"a", sidWidth, "9"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Declared(ById(*d, c.Id), c.Property), c.Value) << c.Id << " " << StringIdName(c.Property);
  // The computed style follows.
  EXPECT_EQ(ById(*d, "a")->GetCss()->Color.r, 4);
  EXPECT_EQ(ById(*d, "a")->GetCss()->Display, cdInline); // the master CSS replaced the default sheet
}

TEST(VantrelStyleApply, HintsSitBetweenDefaultAndAuthorRules)
{
  TTestHost host;
  host.HintElements = true;
  auto d = TVantrelDocument::CreateFromString(
      "<!DOCTYPE html><style>#b { width: 7px }</style><p id=a width=20 align=CENTER>a</p><p id=b width=20>b</p>", &host,
      "p { width: 1px; text-align: left }");
  EXPECT_EQ(Declared(ById(*d, "a"), sidWidth), "20");
  EXPECT_EQ(Declared(ById(*d, "a"), sidTextAlign),
            "#" + std::to_string(ListIndexOf("-webkit-center", GetKeywordList(sidTextAlign), -1)));
  EXPECT_EQ(Declared(ById(*d, "b"), sidWidth), "7");
}

TEST(VantrelStyleApply, StateChangesRetestRecordedRules)
{
  TTestHost host;
  auto d = TVantrelDocument::CreateFromString(
      "<!DOCTYPE html><style>a:hover { color: rgb(9,0,0) } p:hover a { width: 3px } a { color: rgb(1,0,0) }"
      "i { color: rgb(0,0,1) }</style><p id=p><a id=a href=x>l</a><i id=i>i</i></p>",
      &host, " ");
  auto* a = ById(*d, "a");
  auto* i = ById(*d, "i");
  // Recorded structurally, not applied.
  const auto* used = a->GetUsedSelectors();
  ASSERT_NE(used, nullptr);
  int recorded = 0;
  for (const auto& u : *used)
    if (u.Selector->HasStatePseudo || u.Selector->Left) {
      ++recorded;
      EXPECT_FALSE(u.AppliedToPseudo);
    }
  EXPECT_EQ(recorded, 2);
  EXPECT_EQ(Declared(a, sidColor), "1,0,0");
  EXPECT_FALSE(a->NeedsStyleUpdate());
  EXPECT_TRUE(a->OnMouseOver());
  EXPECT_TRUE(a->NeedsStyleUpdate());
  EXPECT_FALSE(i->NeedsStyleUpdate());
  EXPECT_TRUE(d->UpdateStyles());
  EXPECT_EQ(Declared(a, sidColor), "9,0,0");
  EXPECT_EQ(Declared(a, sidWidth), "3");
  EXPECT_EQ(a->GetCss()->Color.r, 9);
  EXPECT_EQ(Declared(i, sidColor), "0,0,1");
  EXPECT_FALSE(d->UpdateStyles());     // nothing flips any more
  EXPECT_EQ(d->CssTexts().size(), 1u); // a refresh re-adds no CSS text
  EXPECT_TRUE(a->OnMouseLeave());
  EXPECT_TRUE(d->UpdateStyles());
  EXPECT_EQ(Declared(a, sidColor), "1,0,0");
  EXPECT_EQ(Declared(a, sidWidth), "-");
}

TEST(VantrelStyleApply, GeneratedElements)
{
  TPseudoFactoryScope factory;
  TTestHost host;
  auto d = TVantrelDocument::CreateFromString(
      "<!DOCTYPE html><style>p::before { content: 'x'; color: rgb(5,5,5) } p.no::before { content: none }"
      "::after { color: rgb(1,2,3) } p.after::after { content: 'y' } p:hover::before { width: 2px }</style>"
      "<p id=a>a</p><p id=b class=no>b</p><p id=c class=after>c</p>",
      &host, " ");
  auto* a = ById(*d, "a");
  auto* b = ById(*d, "b");
  auto* c = ById(*d, "c");
  auto tags = [](TVantrelElement* e) {
    std::string out;
    for (TVantrelElement* k : e->GetChildren())
      out += (k->IsText() ? std::string("text") : StringIdName(k->GetTagId())) + " ";
    return out;
  };
  EXPECT_EQ(tags(a), "-tag-before text ");
  EXPECT_EQ(tags(b), "text "); // content none removes what the earlier rule made
  EXPECT_EQ(tags(c), "-tag-before text -tag-after ");
  auto* before = dynamic_cast<TVantrelHtmlTag*>(a->GetChildren().front());
  ASSERT_NE(before, nullptr);
  EXPECT_EQ(Declared(before, sidColor), "5,5,5");
  // A bare ::after rule reaches no element.
  auto* after = dynamic_cast<TVantrelHtmlTag*>(c->GetChildren().back());
  EXPECT_EQ(Declared(after, sidColor), "-");
  EXPECT_EQ(Declared(c, sidColor), "-");
  // A state-dependent ::before rule merges on hover into the existing
  // element, and goes again when the hover ends.
  a->OnMouseOver();
  EXPECT_TRUE(d->UpdateStyles());
  EXPECT_EQ(Declared(before, sidWidth), "2");
  EXPECT_EQ(Declared(before, sidColor), "5,5,5");
  EXPECT_FALSE(d->UpdateStyles());
  a->OnMouseLeave();
  EXPECT_TRUE(d->UpdateStyles());
  EXPECT_EQ(Declared(before, sidWidth), "-");
  // A full restyle makes the generated elements again, no more of them.
  d->Restyle();
  EXPECT_EQ(tags(a), "-tag-before text ");
  EXPECT_EQ(tags(c), "-tag-before text -tag-after ");
}

TEST(VantrelStyleApply, CountersAndCustomProperties)
{
  TTestHost host;
  auto d = TVantrelDocument::CreateFromString(
      "<!DOCTYPE html><style>ol { counter-reset: n 10 m } li { counter-increment: n } li.two { counter-increment: n 2 }"
      ".big { counter-increment: m 2147483647 } .big2 { counter-increment: m 5 }"
      ":root { --gap: 4px; grid-template-columns: 10px 20px } b { width: var(--gap) }"
      "p { counter-reset: none; counter-increment: none }</style>"
      "<ol id=o><li>a</li><li class=two>b</li><li class=big>c</li><li class='big big2'>d</li></ol><p id=p><b "
      "id=b>x</b></p>",
      &host, " ");
  // Every matching rule's increments apply; sums saturate at 32 bits.
  EXPECT_EQ(DumpCounters(*ById(*d, "o")), "m=2147483647 n=16"); // 10 + 1 + (1 + 2) + 1 + 1
  // "none" names no counter.
  EXPECT_EQ(DumpCounters(*d->Root()->GetChildren().back()), "");
  EXPECT_EQ(DumpCounters(*ById(*d, "p")), "");
  auto* b = ById(*d, "b");
  const TVantrelCssTokenList* tokens = nullptr;
  std::string base;
  EXPECT_TRUE(b->GetCustomProperty(GetStringId("--gap"), tokens, base));
  EXPECT_EQ(Declared(b, sidWidth), "4");
  // Length lists are never inherited; the declared list is shared.
  auto* root = dynamic_cast<TVantrelHtmlTag*>(d->Root());
  TVantrelCssLengthList def;
  EXPECT_EQ(b->GetLengthListProperty(sidGridTemplateColumns, &def), &def);
  EXPECT_EQ(root->GetLengthListProperty(sidGridTemplateColumns, &def),
            &root->DeclaredStyle().GetProperty(sidGridTemplateColumns).LengthList);
}

TEST(VantrelStyleApply, PropertyGetters)
{
  auto d = TVantrelDocument::CreateFromString("<!DOCTYPE html><div style='color: inherit; width: 5px'><p>x</p></div>",
                                              nullptr, " ");
  TVantrelElementList divs;
  dynamic_cast<TVantrelHtmlTag*>(d->Root())->SelectAll(*ParseSelectors("div").front(), divs);
  auto* div = dynamic_cast<TVantrelHtmlTag*>(divs.at(0));
  auto* p = dynamic_cast<TVantrelHtmlTag*>(div->GetChildren().at(0));
  const TVantrelWebColor parentColor = TVantrelWebColor::Create(1, 2, 3), def = TVantrelWebColor::Black();
  // "inherit" takes the parent's field even for a property that does not inherit.
  EXPECT_EQ(div->GetColorProperty(sidColor, false, def, &parentColor).g, 2);
  const TVantrelCssLength parentWidth = TVantrelCssLength::Create(8, cssUnitsPx), noWidth;
  EXPECT_EQ(div->GetLengthProperty(sidWidth, false, noWidth, &parentWidth).Value(), 5);
  EXPECT_EQ(p->GetLengthProperty(sidWidth, false, noWidth, &parentWidth).Value(), 0);
  EXPECT_EQ(p->GetLengthProperty(sidWidth, true, noWidth, &parentWidth).Value(), 8);
  const int32_t parentKeyword = 3;
  EXPECT_EQ(p->GetKeywordProperty(sidDisplay, true, 7, &parentKeyword), 3);
  EXPECT_EQ(p->GetKeywordProperty(sidDisplay, false, 7, &parentKeyword), 7);
  const std::string parentCursor = "pointer";
  EXPECT_EQ(p->GetStringProperty(sidCursor, true, "auto", &parentCursor), "pointer");
  const float parentOpacity = 0.5f;
  EXPECT_EQ(p->GetNumberProperty(GetStringId("opacity"), false, 1, &parentOpacity), 1);
  // The root has no parent to inherit from.
  auto* root = dynamic_cast<TVantrelHtmlTag*>(d->Root());
  EXPECT_EQ(root->GetStringProperty(sidCursor, true, "auto", &parentCursor), "auto");
}

TEST(VantrelStyleApply, UnindexedRulesInListOrder)
{
  auto d = TVantrelDocument::CreateFromString("<!DOCTYPE html><p id=p class='b a'>x</p><i class=a>y</i>", nullptr, " ");
  TRuleList rules;
  rules.Add(".a { width: 1px } p.b { width: 2px } .b.a { color: rgb(9,9,9) } p { width: 3px } .c, i { width: 4px }");
  auto* root = dynamic_cast<TVantrelHtmlTag*>(d->Root());
  rules.Apply(*root);
  auto* p = ById(*d, "p");
  EXPECT_EQ(Declared(p, sidWidth), "3"); // list order, not specificity order
  EXPECT_EQ(Declared(p, sidColor), "9,9,9");
  EXPECT_EQ(p->GetUsedSelectors()->size(), 4u);
}

TEST(VantrelStyleApply, UpdateBracketRestylesOnce)
{
  auto d = TVantrelDocument::CreateFromString("<!DOCTYPE html><div id=d>x</div>", nullptr);
  int changes = 0;
  d->OnChange = [&changes](TVantrelDocument&) { ++changes; };
  const int32_t base = d->RestyleCount();
  d->BeginUpdate();
  d->BeginUpdate();
  for (int k = 0; k < 3; ++k)
    d->SetInnerHtml(d->FindElementById("d"), "<b>n" + std::to_string(k) + "</b>");
  d->EndUpdate();
  EXPECT_EQ(d->RestyleCount(), base);
  d->EndUpdate();
  EXPECT_EQ(d->RestyleCount(), base + 1);
  EXPECT_EQ(changes, 1);
  d->BeginUpdate();
  d->EndUpdate();
  EXPECT_EQ(d->RestyleCount(), base + 1); // no refresh inside: nothing to do
  // An unpaired EndUpdate is a caller's bug: it asserts in debug builds and
  // is ignored otherwise, leaving later refreshes working.
  EXPECT_DEBUG_DEATH(d->EndUpdate(), "EndUpdate");
  EXPECT_EQ(d->UpdateCount(), 0);
  d->Refresh();
  EXPECT_EQ(d->RestyleCount(), base + 2);
}

namespace {

// The lines around the first difference, for a readable failure.
std::string FirstDifference(const std::string& a, const std::string& b)
{
  std::istringstream x(a), y(b);
  std::vector<std::string> la, lb;
  for (std::string l; std::getline(x, l);)
    la.push_back(l);
  for (std::string l; std::getline(y, l);)
    lb.push_back(l);
  size_t i = 0;
  while (i < la.size() && i < lb.size() && la[i] == lb[i])
    ++i;
  std::string out;
  for (size_t k = i > 4 ? i - 4 : 0; k < i + 3; ++k)
    out += (k < la.size() ? la[k] : "") + "   |   " + (k < lb.size() ? lb[k] : "") + (k == i ? "   <<<" : "") + "\n";
  return out;
}

std::string RandomDocument(std::mt19937& rng)
{
  static const char* tags[] = {"div", "p", "a", "span", "li", "ul", "b"};
  static const char* classes[] = {"", "x", "y", "x y", "z"};
  std::string html = "<!DOCTYPE html><body>";
  int open = 0;
  for (int k = 0; k < 30; ++k) {
    int r = int(rng() % 10);
    if (r < 5 || open == 0) {
      const char* tag = tags[rng() % 7];
      html += std::string("<") + tag + " class='" + classes[rng() % 5] + "'" + (rng() % 3 ? "" : " href=h") +
              (rng() % 4 ? "" : " width=" + std::to_string(rng() % 90)) + ">";
      ++open;
    } else if (r < 8) {
      html += rng() % 2 ? "t " : " ";
    } else {
      html += "</" + std::string(tags[rng() % 7]) + ">";
      --open;
    }
  }
  return html;
}

const char* RandomSheet = R"css(
  ul { counter-reset: n } li { counter-increment: n } li:hover { counter-increment: n 3 }
  .x:hover { color: rgb(1,0,0) } .x:hover .y { width: 5px } :hover > b { width: 6px !important }
  a:active { color: rgb(0,1,0) } p:focus-within { color: rgb(0,0,1) } .z:focus { width: 7px }
  span:hover + b { color: rgb(3,3,3) } .y ~ .z:active { width: 8px } div:checked { counter-reset: n 4 }
  p::before { content: 'b'; color: rgb(4,4,4) } p:hover::before { width: 9px } .x::after { content: 'a' }
  .y:active::after { color: rgb(5,5,5) } *::before { width: 1px } li:hover::before { content: 'q' }
  @media (min-width: 500px) { .x { width: 10px } .y:hover { color: rgb(6,6,6) } }
  @media (max-width: 499px) { li { counter-increment: n 2 } }
  .x { width: 11px } div { color: rgb(7,7,7) }
)css";

// State classes left of sibling combinators and their chains, inside :not()
// and :is(), beside structural pseudo-classes and under media, with
// inherited values that flow down from the changed element.
const char* RandomCombinatorSheet = R"css(
  .x:hover ~ span { color: rgb(1,1,0) } a:hover + b ~ p { width: 12px } span:active ~ .y b { color: rgb(1,0,1) }
  li:hover + li + li { width: 13px } .z:focus ~ * > a { color: rgb(2,2,0) } :checked ~ .x { width: 14px }
  div:not(:hover) > .y { width: 15px } :is(p, li):active b { color: rgb(0,2,2) } .y:hover:first-child { width: 16px }
  p:hover ~ div::before { content: 's'; color: rgb(3,0,3) } ul:focus-within li { font-size: 20px }
  @media (min-width: 500px) { b:hover ~ .z span { color: rgb(4,0,4) } }
  .x:hover { font-size: 30px; line-height: 2 } div { color: rgb(7,7,7) }
)css";

// A random document with a random sheet, on the host at 400 px.
std::string RandomCase(std::mt19937& rng, TTestHost& host, const char* sheet = RandomSheet)
{
  host.HintElements = true;
  host.Media.MediaType = 3;
  host.Media.Width = 400;
  return RandomDocument(rng) + "<style>" + sheet + "</style>";
}

// The elements the random changes pick from (anonymous boxes go with every
// restyle, generated ones with their owner).
std::vector<TVantrelHtmlTag*> StateElements(TVantrelDocument& d)
{
  std::vector<TVantrelHtmlTag*> out;
  for (const auto& e : d.Elements())
    if (auto* h = dynamic_cast<TVantrelHtmlTag*>(e.get());
        h && !e->IsGenerated() && e->GetParent() && e->GetTagId() >= 0)
      out.push_back(h);
  return out;
}

// State change 0..5: over, out, down, up, focus, checked.
void ChangeState(TVantrelHtmlTag& e, uint32_t op, bool flag)
{
  switch (op) {
  case 0:
    e.OnMouseOver();
    break;
  case 1:
    e.OnMouseLeave();
    break;
  case 2:
    e.OnMouseDown();
    break;
  case 3:
    e.OnMouseUp(false);
    break;
  case 4:
    e.SetPseudoClass(sidFocus, flag);
    break;
  default:
    e.SetPseudoClass(sidChecked, flag);
    break;
  }
}

} // namespace

TEST(VantrelStyleApply, RefreshEqualsRebuild)
{
  TPseudoFactoryScope factory;
  for (uint32_t seed = 1; seed <= 30; ++seed) {
    std::mt19937 rng(seed);
    TTestHost host;
    const std::string html = RandomCase(rng, host);
    auto d = TVantrelDocument::CreateFromString(html, &host);
    const std::vector<TVantrelHtmlTag*> elements = StateElements(*d);
    ASSERT_FALSE(elements.empty());
    for (int step = 0; step < 12; ++step) {
      TVantrelHtmlTag* e = elements[rng() % elements.size()];
      const uint32_t op = rng() % 7;
      if (op < 6)
        ChangeState(*e, op, op >= 4 && rng() % 2 == 0);
      else {
        host.Media.Width = host.Media.Width < 500 ? 600 : 400;
        d->ApplyMediaChange();
      }
      d->UpdateStyles();
      const std::string refreshed = d->DumpStyles();
      d->Restyle();
      const std::string rebuilt = d->DumpStyles();
      ASSERT_TRUE(refreshed == rebuilt) << "seed " << seed << " step " << step << "\n"
                                        << FirstDifference(refreshed, rebuilt) << html;
    }
  }
}

// After changes of state classes only, an update re-tests the elements
// within reach of the changed ones: the cells of the hovered row, or of
// every row beside it for a rule that goes on to a sibling.
TEST(VantrelStyleApply, StateChangesRetestOnlyWhatTheyReach)
{
  TTestHost host;
  std::string rows;
  for (int r = 0; r < 40; ++r)
    rows += "<tr id=r" + std::to_string(r) + "><td id=c" + std::to_string(r) + ">a<td>b<td>c";
  const std::string css = "<style>tr:hover td { color: rgb(1,0,0) } tr:nth-child(even) td { width: 3px } "
                          "a:hover { color: rgb(0,1,0) }</style>";
  auto d = TVantrelDocument::CreateFromString("<!DOCTYPE html>" + css + "<table>" + rows + "</table>", &host);
  d->UpdateStyles(); // the first pass tests every element
  EXPECT_EQ(d->StateTests(), 120);
  auto* cell = ById(*d, "c7");
  cell->OnMouseOver(); // the whole chain up to the root
  EXPECT_TRUE(d->UpdateStyles());
  EXPECT_EQ(d->StateTests(), 3);
  EXPECT_EQ(cell->GetCss()->Color.r, 1);
  EXPECT_EQ(ById(*d, "c8")->GetCss()->Color.r, 0);
  ById(*d, "c8")->OnMouseOver();
  cell->OnMouseLeave();
  EXPECT_TRUE(d->UpdateStyles());
  EXPECT_EQ(d->StateTests(), 6);
  EXPECT_EQ(cell->GetCss()->Color.r, 0);
  EXPECT_EQ(ById(*d, "c8")->GetCss()->Color.r, 1);
  // Any other change, or none recorded, tests every element again.
  ById(*d, "r3")->SetAttr("title", "x");
  ById(*d, "c8")->OnMouseLeave();
  EXPECT_TRUE(d->UpdateStyles());
  EXPECT_EQ(d->StateTests(), 120);
  EXPECT_FALSE(d->UpdateStyles());
  EXPECT_EQ(d->StateTests(), 120);

  auto s = TVantrelDocument::CreateFromString(
      "<!DOCTYPE html><style>tr:hover + tr td { color: rgb(2,0,0) }</style><table>" + rows + "</table>", &host);
  s->UpdateStyles();
  ById(*s, "c7")->OnMouseOver();
  EXPECT_TRUE(s->UpdateStyles());
  EXPECT_EQ(s->StateTests(), 117); // the rows' parent: every cell with a row before it
  EXPECT_EQ(ById(*s, "c8")->GetCss()->Color.r, 2);
}

namespace {

// The narrow update after random state changes gives what the full pass
// gives on a twin document.
void ExpectNarrowRefreshEqualsFullRefresh(const char* sheet)
{
  TPseudoFactoryScope factory;
  for (uint32_t seed = 1; seed <= 30; ++seed) {
    std::mt19937 rng(seed);
    TTestHost host;
    const std::string html = RandomCase(rng, host, sheet);
    auto narrow = TVantrelDocument::CreateFromString(html, &host);
    auto full = TVantrelDocument::CreateFromString(html, &host);
    const std::vector<TVantrelHtmlTag*> a = StateElements(*narrow), b = StateElements(*full);
    ASSERT_EQ(a.size(), b.size());
    ASSERT_FALSE(a.empty());
    narrow->UpdateStyles();
    full->UpdateStyles();
    for (int step = 0; step < 24; ++step) {
      const size_t k = rng() % a.size();
      const uint32_t op = rng() % 8;
      const bool flag = rng() % 2 == 0;
      if (op < 6) {
        ChangeState(*a[k], op, flag);
        ChangeState(*b[k], op, flag);
      } else if (op == 6) {
        a[k]->SetAttr("class", flag ? "x" : "y");
        b[k]->SetAttr("class", flag ? "x" : "y");
      } else {
        host.Media.Width = host.Media.Width < 500 ? 600 : 400;
        narrow->ApplyMediaChange();
        full->ApplyMediaChange();
      }
      full->NoteStateChange(nullptr); // the full pass, as if anything had changed
      narrow->UpdateStyles();
      full->UpdateStyles();
      const std::string got = narrow->DumpStyles(), want = full->DumpStyles();
      ASSERT_TRUE(got == want) << "seed " << seed << " step " << step << "\n" << FirstDifference(got, want) << html;
    }
  }
}

} // namespace

TEST(VantrelStyleApply, NarrowRefreshEqualsFullRefresh)
{
  ExpectNarrowRefreshEqualsFullRefresh(RandomSheet);
}

TEST(VantrelStyleApply, NarrowRefreshEqualsFullRefreshAcrossCombinators)
{
  ExpectNarrowRefreshEqualsFullRefresh(RandomCombinatorSheet);
}

// Removing an attribute is a change that rules may test as well: a state
// change elsewhere in the same update does not narrow it.
TEST(VantrelStyleApply, RemovedAttributeKeepsTheFullPass)
{
  TTestHost host;
  auto d = TVantrelDocument::CreateFromString("<!DOCTYPE html><style>div:focus p[title] { color: rgb(9,0,0) } "
                                              "b:hover { width: 2px }</style>"
                                              "<div id=d><p id=p title=t>p</p></div><b id=b>b</b>",
                                              &host);
  ById(*d, "d")->SetPseudoClass(sidFocus, true);
  d->UpdateStyles();
  ASSERT_EQ(ById(*d, "p")->GetCss()->Color.r, 9);
  ById(*d, "p")->RemoveAttr("title");
  ById(*d, "b")->OnMouseOver();
  EXPECT_TRUE(d->UpdateStyles());
  EXPECT_EQ(ById(*d, "p")->GetCss()->Color.r, 0);
}
