// Documents from HTML text: the element tree with its word and white-space
// elements, titles, the default sheet and the quirks rule, style elements
// with media, SetInnerHtml, and deep trees.
#include "DocTestSupport.h"

#include "Vantrel/dom/Vantrel.CssProperties.h"
#include "Vantrel/dom/Vantrel.ElText.h"

#include <gtest/gtest.h>

using namespace doctest;

TEST(VantrelDocument, TreeDumps)
{
  TTestHost host;
  struct Case {
    const char* Html;
    const char* Dump; // of the body
  } cases[] = {
      {"<p>Hello  world</p>",
       "body [html_tag]\n  p [html_tag]\n    text: \"Hello\"\n    space: \"  \"\n    text: \"world\"\n"},
      // ASCII punctuation stays in its word: "a,b" offers no break.
      {"<p>a,b\n\tc</p>", "body [html_tag]\n  p [html_tag]\n    text: \"a,b\"\n"
                          "    space: \"\\n\"\n    space: \"\\t\"\n    text: \"c\"\n"},
      {"<p>x\xE2\x80\x8By\xE4\xB8\xAD\xE6\x96\x87</p>",
       "body [html_tag]\n  p [html_tag]\n    text: \"x\xE2\x80\x8B\"\n    text: \"y\"\n    text: \"\xE4\xB8\xAD\"\n"
       "    text: \"\xE6\x96\x87\"\n"},
      {"<body><script>a  b</script><!-- c -->",
       // A script keeps its text to itself: no text element under it.
       "body [html_tag]\n  script [html_tag]\n  comment\n"},
  };
  for (const auto& c : cases) {
    auto d = TVantrelDocument::CreateFromString(c.Html, &host);
    TVantrelElement* body = d->Root()->GetChildren().back();
    EXPECT_EQ(DumpTree(body), c.Dump) << c.Html;
  }
  // Without a host nothing is split.
  auto plain = TVantrelDocument::CreateFromString("<p>Hello  world</p>", nullptr);
  EXPECT_EQ(DumpTree(plain->Root()->GetChildren().back()),
            "body [html_tag]\n  p [html_tag]\n    text: \"Hello  world\"\n");
  // Text with no element at all still gives a document.
  auto empty = TVantrelDocument::CreateFromString("", nullptr);
  ASSERT_NE(empty->Root(), nullptr);
  EXPECT_EQ(empty->DocumentMode(), qmQuirks);
}

TEST(VantrelDocument, Titles)
{
  struct Case {
    const char* Html;
    const char* Title; // the text of the title element, "-" for none
  } cases[] = {
      {"<title>one</title><title>two</title>", "one"},
      {"<svg><title>icon</title></svg><title>page</title>", "page"},
      {"<body><svg><title>icon</title></svg>", "-"},
      {"<title>a  b</title>", "a  b"}, // kept whole
  };
  TTestHost host;
  for (const auto& c : cases) {
    auto d = TVantrelDocument::CreateFromString(c.Html, &host);
    std::string text = "-";
    if (TVantrelElement* t = d->TitleElement()) {
      text.clear();
      t->AppendText(text);
    }
    EXPECT_EQ(text, c.Title) << c.Html;
  }
}

TEST(VantrelDocument, DefaultSheetAndQuirksRule)
{
  const std::string& sheet = TVantrelDocument::DefaultStyleSheet();
  EXPECT_EQ(std::count(sheet.begin(), sheet.end(), '}'), 89);
  struct Case {
    const char* Doctype;
    bool QuirksRule;
  } cases[] = {
      {"", true},
      {"<!DOCTYPE html>", false},
      {"<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Transitional//EN\" \"x\">", false}, // limited quirks
  };
  for (const auto& c : cases) {
    auto d = TVantrelDocument::CreateFromString(
        std::string(c.Doctype) + "<body style='font-size: 30px'><table><tr><td id=c>x</td></tr></table>", nullptr);
    auto* td = d->FindElementById("c");
    ASSERT_NE(td, nullptr);
    EXPECT_EQ(td->GetCss()->Display, cdTableCell);
    EXPECT_EQ(td->GetCss()->FontSize() == 30, !c.QuirksRule) << c.Doctype;
  }
  // Given master CSS replaces the default sheet entirely.
  auto own = TVantrelDocument::CreateFromString("<!DOCTYPE html><p id=p>x", nullptr, "i { color: red }");
  EXPECT_EQ(own->MasterSheet().Selectors.size(), 1u);
  EXPECT_EQ(own->FindElementById("p")->GetCss()->Display, cdInline);
}

TEST(VantrelDocument, StyleElementMediaAndMediaChanges)
{
  TTestHost host;
  host.Media.MediaType = 3; // screen
  host.Media.Width = 800;
  auto d = TVantrelDocument::CreateFromString(
      "<!DOCTYPE html><style media=print>p#p { color: rgb(1,1,1) }</style>"
      "<style>p { color: rgb(2,2,2) } @media (max-width: 500px) { p { color: rgb(3,3,3) } }</style><p id=p>x",
      &host);
  auto* p = d->FindElementById("p");
  EXPECT_EQ(d->CssTexts().size(), 2u);
  EXPECT_EQ(p->GetCss()->Color.r, 2);
  EXPECT_FALSE(d->MediaChanged());
  host.Media.Width = 400;
  EXPECT_TRUE(d->MediaChanged());
  EXPECT_TRUE(d->ApplyMediaChange());
  EXPECT_EQ(p->GetCss()->Color.r, 3);
  host.Media.MediaType = 2; // print
  host.Media.Width = 800;
  EXPECT_TRUE(d->ApplyMediaChange());
  EXPECT_EQ(p->GetCss()->Color.r, 1);
  // A restyle rebuilds the author sheet from the style elements once more.
  d->Restyle();
  EXPECT_EQ(d->CssTexts().size(), 2u);
  EXPECT_EQ(p->GetCss()->Color.r, 1);
}

TEST(VantrelDocument, SetInnerHtml)
{
  TTestHost host;
  auto d = TVantrelDocument::CreateFromString(
      "<!DOCTYPE html><table><tr id=r><td>old</td></tr></table><div id=d>x <b id=gone>y</b></div>", &host);
  auto* row = d->FindElementById("r");
  d->SetInnerHtml(row, "<td>x");
  EXPECT_EQ(DumpTree(row), "tr [html_tag]\n  td [html_tag]\n    text: \"x\"\n");
  EXPECT_EQ(row->GetChildren().front()->GetCss()->Display, cdTableCell);
  auto* div = d->FindElementById("d");
  const size_t before = d->Elements().size();
  d->Hovered = d->FindElementById("gone");
  d->SetInnerHtml(div, "");
  EXPECT_TRUE(div->GetChildren().empty());
  EXPECT_EQ(d->Hovered, nullptr); // references to freed elements are cleared
  EXPECT_EQ(d->Elements().size(), before - 4);
  d->SetInnerHtml(nullptr, "<p>");
}

TEST(VantrelDocument, DeepTreesAndLongChains)
{
  // The parser's deepest tree, with a fragment set at its bottom.
  std::string html = "<!DOCTYPE html><style>div:hover > div { width: 1px } div div div div div div div p { color: red }"
                     " span div div div div div div div p { width: 2px } :is(div, p)::after { content: 'x' }</style>";
  for (int k = 0; k < 2000; ++k)
    html += "<div class=d" + std::to_string(k % 7) + ">";
  TTestHost host;
  TVantrelElement::SetPseudoFactory(&MakeTestPseudo);
  auto d = TVantrelDocument::CreateFromString(html, &host);
  TVantrelElement* deepest = d->Root()->GetChildren().back(); // body
  for (bool more = true; more;) {
    more = false;
    for (TVantrelElement* c : deepest->GetChildren())
      if (c->GetTagId() == sidDiv) {
        deepest = c;
        more = true;
        break;
      }
  }
  EXPECT_GE(ElementPath(deepest).size(), 500u * 7);
  std::string fragment;
  for (int k = 0; k < 400; ++k)
    fragment += "<div>";
  fragment += "<p id=bottom>x</p>";
  d->SetInnerHtml(deepest, fragment);
  auto* bottom = dynamic_cast<TVantrelHtmlTag*>(d->FindElementById("bottom"));
  ASSERT_NE(bottom, nullptr);
  EXPECT_EQ(bottom->GetCss()->Color.r, 255);
  EXPECT_EQ(bottom->DeclaredStyle().GetProperty(sidWidth).Kind, vkNone); // no span above: the search stops early
  bottom->OnMouseOver();
  EXPECT_TRUE(d->UpdateStyles());
  TVantrelElementList all;
  dynamic_cast<TVantrelHtmlTag*>(d->Root())->SelectAll(*ParseSelectors("span div p, .d3 > div").front(), all);
  EXPECT_TRUE(all.empty());
  d->Restyle();
  d.reset();
  TVantrelElement::SetPseudoFactory(nullptr);
}

TEST(VantrelDocument, DefaultSheetParsedOncePerMode)
{
  TTestHost host;
  auto a = TVantrelDocument::CreateFromString("<!DOCTYPE html><p>a", &host);
  auto b = TVantrelDocument::CreateFromString("<!DOCTYPE html><p>b", &host);
  auto q = TVantrelDocument::CreateFromString("<p>quirks", &host);
  auto own = TVantrelDocument::CreateFromString("<!DOCTYPE html><p id=p>c", &host, "p { color: red }");
  // The view passes the default sheet's text (here a copy of it).
  auto viewLike = TVantrelDocument::CreateFromString("<!DOCTYPE html><p>v", &host,
                                                     std::string(TVantrelDocument::DefaultStyleSheet()));
  EXPECT_EQ(&a->MasterSheet(), &b->MasterSheet());
  EXPECT_EQ(&viewLike->MasterSheet(), &a->MasterSheet());
  EXPECT_NE(&a->MasterSheet(), &q->MasterSheet()); // the quirks rule is in the other one
  EXPECT_NE(&own->MasterSheet(), &a->MasterSheet());
  EXPECT_EQ(own->FindElementById("p")->GetCss()->Color, TVantrelWebColor::Create(255, 0, 0));
  // Documents outlive each other freely.
  a.reset();
  b->Restyle();
  EXPECT_EQ(b->Root()->GetChildren().back()->GetChildren()[0]->GetCss()->Display, cdBlock);
}
