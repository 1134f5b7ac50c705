// Generated ::before / ::after content: the content value cut into words and
// spaces, strings with escapes, attr(), counter() and counters(), and what a
// restyle keeps or replaces.
#include "DocTestSupport.h"
#include "LayoutDocSupport.h"
#include "LayoutTestHost.h"

#include "Vantrel/dom/Vantrel.ElBeforeAfter.h"
#include "Vantrel/dom/Vantrel.ElImage.h"
#include "Vantrel/dom/Vantrel.ElText.h"

#include <gtest/gtest.h>

using namespace doctest;

namespace {

TVantrelElBeforeAfterBase* Pseudo(TVantrelElement* owner, bool after = false)
{
  if (!owner || owner->GetChildren().empty())
    return nullptr;
  TVantrelElement* e = after ? owner->GetChildren().back() : owner->GetChildren().front();
  return dynamic_cast<TVantrelElBeforeAfterBase*>(e);
}

// The generated children, "|" between them: words and spaces as their text,
// other elements as "<tag>".
std::string Generated(TVantrelElement* pseudo)
{
  if (!pseudo)
    return "(no pseudo element)";
  std::string out;
  for (TVantrelElement* c : pseudo->GetChildren()) {
    if (!out.empty())
      out += '|';
    if (c->IsText())
      out += static_cast<TVantrelElText*>(c)->Text();
    else
      out += "<" + c->GetTagName() + ">";
  }
  return out;
}

std::unique_ptr<TVantrelDocument> Load(TTestHost& host, const std::string& css, const std::string& body)
{
  return TVantrelDocument::CreateFromString("<!DOCTYPE html><style>" + css + "</style><body>" + body, &host);
}

} // namespace

TEST(VantrelGenerated, ContentValues)
{
  const struct {
    const char* content;
    const char* generated;
  } cases[] = {
      {"'a b'", "a| |b"},
      {"\"two  spaces\"", "two| | |spaces"},
      {"'\\201C x'", "\xE2\x80\x9Cx"}, // the space after the escape is part of it
      {"'\\41\\42'", "AB"},            // back to back
      {"'\\9 x'", "\t|x"},             // an escaped tab is a space element of its own
      {"'\\0' '\\D800' '\\110000'", "\xEF\xBF\xBD|\xEF\xBF\xBD|\xEF\xBF\xBD"},
      {"'it\\'s'", "it's"},
      {"\"a\\\nb\"", "ab"}, // an escaped line break continues the string
      {"'a' 'b'", "a|b"},
      {"'x' attr(title) 'y'", "x|T1|y"},
      {"attr( TITLE )", "T1"},
      {"attr(data-missing)", ""},
      {"'a' nosuch(1) 'b'", "a|b"},
      {"counters(c, ')') 'z'", "0|z"}, // a quoted parenthesis stays inside the arguments
      {"open-quote", ""},
      {"no-close-quote", ""},
      {"normal", ""},
      {"'[' var(--w) ']'", "[|wv|]"},
  };
  for (const auto& c : cases) {
    TTestHost host;
    auto d = Load(host, std::string("p { --w: 'wv' } p::before { content: ") + c.content + " }",
                  "<p id=p title=T1>text</p>");
    EXPECT_EQ(Generated(Pseudo(d->FindElementById("p"))), c.generated) << c.content;
  }
}

// Content that gives nothing replaces what an earlier rule's content made;
// a rule without content keeps it.
TEST(VantrelGenerated, LaterContentThatGivesNothing)
{
  TTestHost host;
  auto d = Load(host,
                "p::before { content: 'a' } p.n::before { content: attr(data-missing) } p.e::before { content: '' }"
                "p.k::before { content: normal } p.c::before { color: red }",
                "<p id=n class=n>x</p><p id=e class=e>x</p><p id=k class=k>x</p><p id=c class=c>x</p>");
  for (const char* id : {"n", "e", "k"})
    EXPECT_EQ(Generated(Pseudo(d->FindElementById(id))), "") << id;
  EXPECT_EQ(Generated(Pseudo(d->FindElementById("c"))), "a");
}

TEST(VantrelGenerated, StringEnds)
{
  const struct {
    const char* value;
    const char* text;
    size_t end;
  } cases[] = {
      {"'ab' x", "ab", 4},      {"'ab\\", "ab", 4}, // a backslash at the very end ends the string
      {"'open", "open", 5},                         // no closing quote
      {"'a\\\r\nb'", "ab", 7},                      // CR LF after a backslash is one line break
      {"'\\41\r\nB'", "AB", 8},
  };
  for (const auto& c : cases) {
    size_t pos = 1;
    EXPECT_EQ(ReadContentString(c.value, pos, '\''), c.text) << c.value;
    EXPECT_EQ(pos, c.end) << c.value;
  }
}

TEST(VantrelGenerated, CountersAcrossSiblings)
{
  TTestHost host;
  auto d = Load(host,
                "ol { counter-reset: item } li { counter-increment: item } li::before { content: counter(item) '. ' }"
                "li.r::before { content: counter(item, lower-roman) } li.u::before { content: counter(item, nosuch) }"
                "li li::before { content: counters(item, '.') }",
                "<ol><li id=a>x</li><li id=b>y<ol><li id=c>z</li><li id=d>w</li></ol></li>"
                "<li id=e class=r>v</li><li id=f class=u>u</li></ol>");
  EXPECT_EQ(Generated(Pseudo(d->FindElementById("a"))), "1|.| ");
  EXPECT_EQ(Generated(Pseudo(d->FindElementById("b"))), "2|.| ");
  EXPECT_EQ(Generated(Pseudo(d->FindElementById("c"))), "2.1");
  EXPECT_EQ(Generated(Pseudo(d->FindElementById("d"))), "2.2");
  EXPECT_EQ(Generated(Pseudo(d->FindElementById("e"))), "iii");
  EXPECT_EQ(Generated(Pseudo(d->FindElementById("f"))), "4"); // an unknown style is decimal

  // A counter the generated element increments itself lives on its owner's
  // parent, so that the owner's later siblings see it.
  TTestHost host2;
  auto h =
      Load(host2, "h2::before { counter-increment: sec; content: 'S' counter(sec) }", "<h2 id=a>x</h2><h2 id=b>y</h2>");
  EXPECT_EQ(Generated(Pseudo(h->FindElementById("a"))), "S|1");
  EXPECT_EQ(Generated(Pseudo(h->FindElementById("b"))), "S|2");
}

// Two rules that both set the content: a refresh merges them again in
// their order and keeps the children the last one made.
TEST(VantrelGenerated, ARefreshThroughAnOverriddenContentKeepsTheChildren)
{
  TTestHost host;
  auto d = Load(host, "p::before { content: 'a' } p.c::before { content: 'b' } p:hover::before { width: 2px }",
                "<p id=p class=c>text</p>");
  TVantrelElement* p = d->FindElementById("p");
  d->Render(400);
  auto* before = Pseudo(p);
  ASSERT_TRUE(before);
  EXPECT_EQ(Generated(before), "b");
  const TVantrelElement* old = before->GetChildren().front();
  const size_t retired = before->RetiredCount();
  p->OnMouseOver();
  EXPECT_TRUE(d->UpdateStyles());
  EXPECT_EQ(Generated(before), "b");
  EXPECT_EQ(before->GetChildren().front(), old);
  EXPECT_EQ(before->RetiredCount(), retired);
  EXPECT_FALSE(d->RenderTreeDirty());
}

TEST(VantrelGenerated, RestyleKeepsOrReplacesChildren)
{
  TTestHost host;
  auto d = Load(host,
                "p::before { content: 'x' attr(title) } p::after { content: 'k' } p.c::after { color: red }"
                "p:hover::before, p:hover::after { width: 2px }",
                "<p id=p title=t class=c>text</p>");
  TVantrelElement* p = d->FindElementById("p");
  d->Render(400);
  auto* before = Pseudo(p);
  auto* after = Pseudo(p, true);
  ASSERT_TRUE(before && after);
  EXPECT_EQ(Generated(before), "x|t");
  // A later rule that leaves content alone keeps the children.
  EXPECT_EQ(Generated(after), "k");
  const TVantrelElement* kept = after->GetChildren().front();
  const TVantrelElement* old = before->GetChildren().front();

  // A refresh with the same content and attribute keeps every child object.
  p->OnMouseOver();
  EXPECT_TRUE(d->UpdateStyles());
  EXPECT_EQ(after->GetChildren().front(), kept);
  EXPECT_EQ(before->GetChildren().front(), old);
  EXPECT_FALSE(d->RenderTreeDirty());

  // attr() is read again: a new title gives new children, the old ones are
  // kept until the next box-tree build, which needs doing.
  p->OnMouseLeave();
  static_cast<TVantrelHtmlTag*>(p)->SetAttr("title", "u");
  EXPECT_TRUE(d->UpdateStyles());
  EXPECT_EQ(Generated(before), "x|u");
  EXPECT_EQ(before->RetiredCount(), 2u);
  EXPECT_TRUE(d->RenderTreeDirty());
  EXPECT_EQ(after->GetChildren().front(), kept);
  d->Render(400);
  EXPECT_EQ(before->RetiredCount(), 0u);
  ASSERT_FALSE(before->GetChildren().front()->Renders.empty());
  // Without the attribute only the string is left.
  static_cast<TVantrelHtmlTag*>(p)->RemoveAttr("title");
  p->OnMouseOver();
  EXPECT_TRUE(d->UpdateStyles());
  EXPECT_EQ(Generated(before), "x");
}

// Content that first reads an empty attribute has no children; once the
// attribute is set the new text must get boxes, so the box tree is built
// again although no old child was replaced.
TEST(VantrelGenerated, FirstContentOfAShownElementGetsBoxes)
{
  TTestHost host;
  auto d = Load(host, "p::before { content: attr(title) } p:hover::before { width: 1px }", "<p id=p>text</p>");
  TVantrelElement* p = d->FindElementById("p");
  d->Render(400);
  auto* before = Pseudo(p);
  ASSERT_NE(before, nullptr);
  EXPECT_EQ(Generated(before), "");
  static_cast<TVantrelHtmlTag*>(p)->SetAttr("title", "now");
  p->OnMouseOver();
  EXPECT_TRUE(d->UpdateStyles());
  EXPECT_EQ(Generated(before), "now");
  EXPECT_TRUE(d->RenderTreeDirty());
  d->Render(400);
  ASSERT_FALSE(before->GetChildren().front()->Renders.empty());
}

TEST(VantrelGenerated, GeneratedTextIsLaidOutInTheOwner)
{
  TLaidOutBody body(
      "p { font-size: 10px } span::before { content: 'ab cd' } div::after { content: 'x'; display: block }",
      "<p><span id=s>e</span></p><div id=d>y</div>");
  // The words of the owner follow the generated ones on the same line.
  TVantrelElement* span = body.Doc->FindElementById("s");
  TVantrelElement* word = span->GetChildren()[1];
  ASSERT_TRUE(word->IsText());
  const TVantrelRenderItem* before = span->GetChildren().front()->GetFirstRender();
  ASSERT_NE(before, nullptr);
  EXPECT_GT(word->GetFirstRender()->GetAbsolutePosition().x, 0);
  // A block ::after adds a line below the owner's own text.
  TVantrelElement* div = body.Doc->FindElementById("d");
  const TVantrelRenderItem* block = Pseudo(div, true)->GetFirstRender();
  ASSERT_NE(block, nullptr);
  EXPECT_GT(block->GetAbsolutePosition().y, div->GetChildren().front()->GetFirstRender()->GetAbsolutePosition().y);
}

// url() makes an inline-block image whose address reaches the host as
// written; a restyle with the same address keeps it.
TEST(VantrelGenerated, ImagesFromUrl)
{
  layouttest::TLayoutTestHost host;
  host.Viewport = TVantrelPosition::Create(0, 0, 400, 300);
  host.Images["../pics/a b.png"] = TVantrelSizeF::Create(30, 10);
  auto d = TVantrelDocument::CreateFromString(
      "<!DOCTYPE html><style>body{margin:0;font:16px MrvLayoutTest} p::before { content: 'x' url( \"../pics/a b.png\" "
      ") "
      "url(javascript:x) url('') } p:hover::before { color: red }</style><body><p id=p>text</p>",
      &host);
  d->Render(400);
  TVantrelElement* p = d->FindElementById("p");
  auto* before = Pseudo(p);
  ASSERT_NE(before, nullptr);
  EXPECT_EQ(Generated(before), "x|<img>|<img>");
  auto* image = dynamic_cast<TVantrelElImage*>(before->GetChildren()[1]);
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(image->Src(), "../pics/a b.png");
  EXPECT_EQ(image->GetCss()->Display, cdInlineBlock);
  EXPECT_EQ(static_cast<TVantrelElImage*>(before->GetChildren()[2])->Src(), "javascript:x");
  const TVantrelRenderItem* box = image->GetFirstRender();
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->Pos.width, 30);
  EXPECT_EQ(box->Pos.height, 10);
  bool loaded = false;
  for (const std::string& e : host.Events)
    loaded |= e.rfind("load ../pics/a b.png", 0) == 0;
  EXPECT_TRUE(loaded);
  p->OnMouseOver();
  EXPECT_TRUE(d->UpdateStyles());
  EXPECT_EQ(before->GetChildren()[1], image);
  EXPECT_EQ(before->RetiredCount(), 0u);
}

TEST(VantrelGenerated, StateRulesChangeTheContent)
{
  TTestHost host;
  auto d = Load(host, "p::before { content: 'x' } p:hover::before { content: 'h' counter(n) }", "<p id=p>text</p>");
  TVantrelElement* p = d->FindElementById("p");
  d->Render(400);
  p->OnMouseOver();
  d->UpdateStyles();
  EXPECT_EQ(Generated(Pseudo(p)), "h|0");
  d->Render(400);
  ASSERT_FALSE(Pseudo(p)->GetChildren().front()->Renders.empty());
  p->OnMouseLeave();
  d->UpdateStyles();
  EXPECT_EQ(Generated(Pseudo(p)), "x");
}
