// Presentational, head and interactive elements: attributes that become
// declarations, links, titles and base URLs reaching the host, script text
// kept out of the tree, the disclosure widget and link clicks.
#include "LayoutTestHost.h"

#include "Vantrel/dom/Vantrel.Document.h"
#include "Vantrel/dom/Vantrel.ElMisc.h"
#include "Vantrel/dom/Vantrel.HtmlTag.h"
#include "Vantrel/layout/Vantrel.RenderItem.h"

#include <gtest/gtest.h>

using namespace layouttest;

namespace {

// Reports a missing id by name and still returns the null pointer. It uses EXPECT because an
// ASSERT cannot leave a function that returns a value.
TVantrelElement* ById(TVantrelDocument& doc, const char* id)
{
  TVantrelElement* e = doc.FindElementById(id);
  EXPECT_NE(e, nullptr) << id;
  return e;
}

} // namespace

TEST(VantrelElMisc, FontSizes)
{
  // Signed sizes count from 3, so +2 is 5, x-large. Results outside the range are clamped: -5
  // gives -2, which becomes 1, x-small. Text without a number counts as 3, medium, and spaces
  // around the number are ignored.
  const struct {
    const char* size;
    const char* keyword;
  } cases[] = {{"+2", "x-large"}, {"-5", "x-small"}, {"7", "xx-large"}, {"abc", "medium"}, {"1", "x-small"},
               {"2", "small"},    {"+1", "large"},   {"-x", "medium"},  {" 4 ", "large"}};
  for (const auto& c : cases)
    EXPECT_STREQ(TVantrelElFont::SizeKeyword(c.size), c.keyword) << c.size;
}

TEST(VantrelElMisc, PresentationalAttributesBecomeDeclarations)
{
  TLayoutTestHost host;
  auto doc = TVantrelDocument::CreateFromString(
      "<!doctype html><body><hr id=thin size=1 noshade><hr id=tall size=10><hr id=red color=red size=3>"
      "<ol id=i type=i></ol><ol id=I type=I></ol><ol id=x type=x></ol><ul id=sq type=SQUARE></ul>"
      "<ol id=li style='list-style-type: lower-roman'></ol><ol id=ui style='list-style-type: upper-roman'></ol>"
      "<ul id=ref style='list-style-type: square'></ul><ol id=plain></ol>"
      "<font id=f size=+2 color=blue face=serif>x</font><p id=p align=center>x</p></body>",
      &host);
  const TVantrelCssProperties& thin = *ById(*doc, "thin")->GetCss();
  // A rule of size 1 is drawn by its top border alone, so both the content height and the bottom
  // border are 0.
  EXPECT_EQ(thin.Height.Value(), 0);
  // The 0 must be a real length, not a keyword that happens to read as 0.
  EXPECT_FALSE(thin.Height.IsKeyword());
  EXPECT_EQ(thin.Borders.Bottom.Width.Value(), 0);
  EXPECT_EQ(thin.Borders.Top.Style, bsSolid);
  // The two borders of 1 px are part of the size: 10 - 2 = 8.
  EXPECT_EQ(ById(*doc, "tall")->GetCss()->Height.Value(), 8);
  const TVantrelCssProperties& red = *ById(*doc, "red")->GetCss();
  // A color makes the border solid, as noshade does. The height is 3 - 2 = 1.
  EXPECT_EQ(red.Borders.Top.Style, bsSolid);
  EXPECT_EQ(red.Height.Value(), 1);
  // Types are compared with elements styled through CSS, so no enum values are written out here.
  auto type = [&](const char* id) { return ById(*doc, id)->GetCss()->ListStyleType; };
  // The letter's case chooses between lower and upper roman. The two ids also differ just in case,
  // so the lookup has to tell them apart.
  EXPECT_EQ(type("i"), type("li"));
  EXPECT_EQ(type("I"), type("ui"));
  EXPECT_NE(type("i"), type("I"));
  // An unknown type is ignored and leaves the list at its default.
  EXPECT_EQ(type("x"), type("plain"));
  // For a bullet name, unlike the roman letters, case does not matter.
  EXPECT_EQ(type("sq"), type("ref"));
  const TVantrelCssProperties& f = *ById(*doc, "f")->GetCss();
  EXPECT_EQ(f.FontSize(), 24); // x-large of 16 px
  EXPECT_EQ(f.FontFamily, "serif");
  EXPECT_EQ(f.Color, TVantrelWebColor::Create(0, 0, 255));
  EXPECT_NE(ById(*doc, "p")->GetCss()->TextAlign, 0);
}

TEST(VantrelElMisc, HeadElementsReachTheHost)
{
  TLayoutTestHost host;
  // The host has this one sheet, so the request for the other fails. It must be set before
  // parsing, which is when sheets are asked for.
  host.Sheets["ok.css"] = "p { color: rgb(1, 2, 3) }";
  auto doc = TVantrelDocument::CreateFromString(
      "<head><title>The title</title><base href='http://x/'>"
      "<link rel=stylesheet href=ok.css><link rel=stylesheet href=missing.css>"
      "<link rel=icon href=i.png><style media=print>p { margin: 0 }</style></head>"
      "<body><p id=p>x</p><script>var a = '<p>';</script><svg><title>no caption</title></svg></body>",
      &host);
  // The title inside the svg must not replace the page's.
  EXPECT_EQ(host.Caption, "The title");
  // The host is told the base, while the events below carry each href as written, not joined to
  // it.
  EXPECT_EQ(host.BaseUrl, "http://x/");
  // The sheet the host could not fetch is reported as a link, like the icon.
  EXPECT_EQ(host.Events,
            (std::vector<std::string>{"import ok.css", "import missing.css", "link missing.css", "link i.png"}));
  bool sawImported = false, sawStyle = false;
  for (const auto& css : doc->CssTexts()) {
    // An imported sheet keeps its own URL as base, against which its relative addresses can be
    // resolved.
    sawImported |= css.Text == host.Sheets["ok.css"] && css.BaseUrl == "ok.css";
    // The style element's media text is stored along with its rules.
    sawStyle |= css.Media == "print" && css.Text.find("margin") != std::string::npos;
  }
  EXPECT_TRUE(sawImported);
  EXPECT_TRUE(sawStyle);
  EXPECT_EQ(ById(*doc, "p")->GetCss()->Color, TVantrelWebColor::Create(1, 2, 3));
  // Script text stays with the script: no text element, no box.
  TVantrelElement* body = ById(*doc, "p")->GetParent();
  // The script has no id, so it is found by its type among the children of the body.
  TVantrelElScript* script = nullptr;
  for (TVantrelElement* c : body->GetChildren())
    if (auto* s = dynamic_cast<TVantrelElScript*>(c))
      script = s;
  ASSERT_NE(script, nullptr);
  // The tag inside the string is plain script text and opens no paragraph.
  EXPECT_EQ(script->Text(), "var a = '<p>';");
  EXPECT_TRUE(script->GetChildren().empty());
  EXPECT_EQ(script->CreateRenderItem(nullptr), nullptr);
}

TEST(VantrelElMisc, DetailsShowOnlyTheSummaryUntilOpened)
{
  TLayoutTestHost host;
  auto doc = TVantrelDocument::CreateFromString(
      "<details id=d><summary id=s>more</summary><p id=p>hidden</p>text</details>", &host);
  auto* details = dynamic_cast<TVantrelElDetails*>(ById(*doc, "d"));
  ASSERT_NE(details, nullptr);
  EXPECT_FALSE(details->Open);
  EXPECT_NE(ById(*doc, "s")->GetCss()->Display, cdNone);
  EXPECT_EQ(ById(*doc, "p")->GetCss()->Display, cdNone);
  EXPECT_EQ(details->GetChildren().back()->GetCss()->Display, cdNone); // the text too
  // Clicking the summary toggles the details element around it. The flag and the attribute change
  // together, and the styles are up to date on return, with no separate update call.
  EXPECT_TRUE(ById(*doc, "s")->OnClick());
  EXPECT_TRUE(details->Open);
  EXPECT_TRUE(details->HasAttr("open"));
  EXPECT_EQ(ById(*doc, "p")->GetCss()->Display, cdBlock);
  ById(*doc, "s")->OnClick();
  // Closing removes the attribute, since its mere presence means open.
  EXPECT_FALSE(details->HasAttr("open"));
  EXPECT_EQ(ById(*doc, "p")->GetCss()->Display, cdNone);
}

TEST(VantrelElMisc, AnchorsBodyOverflowAndBreaks)
{
  TLayoutTestHost host;
  auto doc = TVantrelDocument::CreateFromString(
      "<html style='overflow: visible'><body style='overflow: hidden'><a id=link href=next.html>n</a>"
      "<a id=plain>p</a><br id=br></body></html>",
      &host);
  // A link with an href first reports the anchor and then the ordinary click. The second anchor
  // has no href, so it reports just the click.
  ById(*doc, "link")->OnClick();
  ById(*doc, "plain")->OnClick();
  // Clicks go on to the host and up the tree as for any element.
  EXPECT_EQ(host.Events,
            (std::vector<std::string>{"anchor next.html", "click a", "click body", "click a", "click body"}));
  TVantrelElement* body = ById(*doc, "link")->GetParent();
  EXPECT_TRUE(body->IsBody());
  // The root's overflow is visible, so the body does not keep its own: the hidden from its style
  // becomes 0 here.
  EXPECT_EQ(body->GetCss()->Overflow, 0);
  EXPECT_TRUE(ById(*doc, "br")->IsBreak());
}
