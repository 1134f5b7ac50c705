// Text elements (white space, text-transform, measuring, drawing with
// selection and decorations) and text boxes (splitting inside a word at
// grapheme boundaries, merging back, fragments) with the test font.
#include "LayoutTestHost.h"

#include "Vantrel/base/Vantrel.FontDescription.h"
#include "Vantrel/dom/Vantrel.Document.h"
#include "Vantrel/dom/Vantrel.ElText.h"
#include "Vantrel/dom/Vantrel.HtmlTag.h"
#include "Vantrel/layout/Vantrel.RenderInline.h"

#include <gtest/gtest.h>

using namespace layouttest;

namespace {

// A parent element with a 16 px test font and text children under it.
struct TTextScene {
  TLayoutTestHost Host;
  TVantrelDocument Doc{&Host};
  TVantrelHtmlTag* Parent = nullptr;
  TVantrelRenderItem Root{nullptr};

  explicit TTextScene(uint8_t whiteSpace = wsNormal, uint8_t display = cdBlock)
  {
    Parent = Doc.Make<TVantrelHtmlTag>();
    Parent->SetTagName(display == cdInline ? "span" : "p");
    TVantrelCssProperties& s = *Parent->MutableCss();
    s.Display = display;
    s.WhiteSpace = whiteSpace;
    s.SetFontSize(16);
    TVantrelFontDescription desc;
    TVantrelFontDescription::Init(desc);
    desc.Size = 16;
    s.Font = Host.CreateFont(desc, &Doc, s.FontMetrics);
    s.Color = TVantrelWebColor::Black();
  }
  template <class T = TVantrelElText> T* Text(const std::string& text)
  {
    T* e = Doc.Make<T>(text);
    Parent->AppendChild(e);
    e->ComputeStyles(false);
    return e;
  }
  TVantrelRenderText* Box(TVantrelElText* e)
  {
    auto box = std::make_unique<TVantrelRenderText>(e);
    TVantrelSizeF size;
    e->GetContentSize(size, 0);
    box->Pos.width = size.width;
    box->Pos.height = size.height;
    return static_cast<TVantrelRenderText*>(Root.AddChild(std::move(box)));
  }
};

std::string Rendered(const TVantrelElement* e)
{
  std::string text;
  e->GetRenderedText(text);
  return text;
}

} // namespace

TEST(VantrelTextElement, WhiteSpaceAndTransform)
{
  {
    TTextScene s;
    TVantrelElText* word = s.Text("a\tb");
    EXPECT_EQ(Rendered(word), "a    b");
    TVantrelSizeF size;
    word->GetContentSize(size, 0);
    EXPECT_EQ(size.width, 8 + 16 + 8); // measured with the four spaces
    EXPECT_EQ(size.height, 16);
    std::string source;
    word->AppendText(source);
    EXPECT_EQ(source, "a\tb");
    TVantrelElSpace* space = s.Text<TVantrelElSpace>(" \t ");
    EXPECT_TRUE(space->IsWhiteSpace());
    EXPECT_FALSE(space->IsBreak());
    EXPECT_EQ(Rendered(space), " ");
    EXPECT_FALSE(s.Text<TVantrelElSpace>("\n")->IsBreak());
  }
  {
    // pre keeps the characters and a line feed is a forced break.
    TTextScene s(wsPre);
    TVantrelElSpace* spaces = s.Text<TVantrelElSpace>("  ");
    EXPECT_FALSE(spaces->IsWhiteSpace());
    EXPECT_EQ(Rendered(spaces), "  ");
    TVantrelElSpace* lf = s.Text<TVantrelElSpace>("\n");
    EXPECT_TRUE(lf->IsBreak());
    TVantrelSizeF size{1, 1};
    lf->GetContentSize(size, 0);
    EXPECT_EQ(size.width, 0);
    EXPECT_EQ(size.height, 0);
  }
  {
    // pre-line collapses spaces but a kept line feed is a break, never
    // collapsible white space (two in a row make an empty line).
    TTextScene s(wsPreLine);
    EXPECT_TRUE(s.Text<TVantrelElSpace>("  ")->IsWhiteSpace());
    TVantrelElSpace* lf = s.Text<TVantrelElSpace>("\n");
    EXPECT_TRUE(lf->IsBreak());
    EXPECT_FALSE(lf->IsWhiteSpace());
  }
  {
    TTextScene s;
    s.Parent->MutableCss()->TextTransform = 2;
    TVantrelElText* word = s.Text("shout");
    EXPECT_EQ(Rendered(word), "SHOUT");
    std::string source;
    word->AppendText(source);
    EXPECT_EQ(source, "shout");
    TVantrelSizeF size;
    word->GetContentSize(size, 0);
    EXPECT_EQ(size.width, TestTextWidth("SHOUT", 16));
  }
}

TEST(VantrelTextElement, WordsJoinedOnlyByMarkupKeepTogether)
{
  TTextScene s;
  TVantrelElText* foo = s.Text("foo");
  TVantrelElText* bar = s.Text("bar");
  TVantrelElSpace* space = s.Text<TVantrelElSpace>(" ");
  TVantrelElText* ideograph = s.Text("\xE4\xB8\x80");
  TVantrelElText* zws = s.Text("ab\xE2\x80\x8B");
  EXPECT_TRUE(bar->KeepsWithPrevious(foo));
  EXPECT_FALSE(bar->KeepsWithPrevious(space));
  EXPECT_FALSE(space->KeepsWithPrevious(bar));
  EXPECT_FALSE(ideograph->KeepsWithPrevious(bar));
  EXPECT_FALSE(bar->KeepsWithPrevious(ideograph));
  EXPECT_FALSE(bar->KeepsWithPrevious(zws));
}

TEST(VantrelTextElement, DrawsSelectionTextAndDecorations)
{
  TTextScene s;
  TVantrelElText* word = s.Text("word");
  TVantrelRenderText* box = s.Box(word);
  box->Pos.x = 10;
  // A selection inside the word fills from the first offset's x to the
  // second's; the whole word fills the whole box.
  word->Draw(nullptr, 0, 20, nullptr, box, 1, 3);
  word->Draw(nullptr, 0, 20, nullptr, box, 0, 4);
  EXPECT_EQ(s.Host.LogText(), "fill 22,20,12,16 3399FF66\n"
                              "text \"word\" 10,20,32,16 000000FF 16px\n"
                              "fill 10,20,32,16 3399FF66\n"
                              "text \"word\" 10,20,32,16 000000FF 16px\n");
  s.Host.Calls.clear();
  // Outside the clip nothing is drawn.
  const TVantrelPosition clip = TVantrelPosition::Create(100, 100, 10, 10);
  word->Draw(nullptr, 0, 0, &clip, box);
  EXPECT_TRUE(s.Host.Calls.empty());
  // Underline two pixels below the baseline inside a p; none inside a span.
  s.Parent->MutableCss()->TextDecorationLine = 1 | 4;
  s.Parent->MutableCss()->TextDecorationColor = TVantrelWebColor::CurrentColor();
  word->Draw(nullptr, 0, 0, nullptr, box);
  EXPECT_EQ(s.Host.LogText(), "text \"word\" 10,0,32,16 000000FF 16px\n"
                              "line 10,14,42,14 000000FF 1 style=0\n"
                              "line 10,8,42,8 000000FF 1 style=0\n");
  TTextScene span(wsNormal, cdInline);
  span.Parent->MutableCss()->TextDecorationLine = 1;
  TVantrelElText* inner = span.Text("x");
  inner->Draw(nullptr, 0, 0, nullptr, span.Box(inner));
  EXPECT_EQ(span.Host.LogText(), "text \"x\" 0,0,8,16 000000FF 16px\n");
  // White space is never highlighted.
  s.Host.Calls.clear();
  s.Parent->MutableCss()->TextDecorationLine = 0;
  TVantrelElSpace* space = s.Text<TVantrelElSpace>(" ");
  s.Parent->MutableCss()->FontMetrics.DrawSpaces = true;
  space->ComputeStyles(false);
  space->Draw(nullptr, 0, 0, nullptr, s.Box(space), 0, 1);
  EXPECT_EQ(s.Host.LogText(), "text \" \" 0,0,4,16 000000FF 16px\n");
}

TEST(VantrelTextBox, SplitsAtGraphemesAndMergesBack)
{
  TTextScene s;
  // "mmé" + "m" with a combining acute on the e: 12 12 8 12 px.
  TVantrelElText* word = s.Text("mme\xCC\x81m");
  TVantrelRenderText* box = s.Box(word);
  std::string text;
  box->GetText(text);
  EXPECT_EQ(text, "mme\xCC\x81m");
  EXPECT_EQ(box->Pos.width, 44);
  EXPECT_EQ(box->FirstGraphemeWidth(), 12);
  // Fits: nothing split, the end stays.
  EXPECT_EQ(box->SplitAt(44), nullptr);
  EXPECT_EQ(box->TextEnd(), TVantrelRenderText::WholeEnd);
  // 31 px: "mm" and the e with its mark would need 32, so only "mm" stays.
  TVantrelRenderText* rest = box->SplitAt(31);
  ASSERT_NE(rest, nullptr);
  std::string a, b;
  box->GetText(a);
  rest->GetText(b);
  EXPECT_EQ(a, "mm");
  EXPECT_EQ(b, "e\xCC\x81m");
  EXPECT_EQ(box->Pos.width, 24);
  EXPECT_EQ(rest->Pos.width, 20);
  EXPECT_EQ(a + b, text);
  // Less than one grapheme: exactly one stays, the mark with its letter.
  TVantrelRenderText* last = rest->SplitAt(3);
  ASSERT_NE(last, nullptr);
  rest->GetText(a);
  last->GetText(b);
  EXPECT_EQ(a, "e\xCC\x81");
  EXPECT_EQ(b, "m");
  // Fragments by y: the nearest centre, the first on a tie or above all.
  box->Pos.y = 0;
  rest->Pos.y = 16;
  last->Pos.y = 32;
  EXPECT_EQ(box->FragmentAtY(-50), box);
  EXPECT_EQ(box->FragmentAtY(25), rest);
  EXPECT_EQ(box->FragmentAtY(16), box); // centres 8 and 24: a tie
  EXPECT_EQ(box->FragmentAtY(100), last);
  // Merging back in reverse order restores the whole box.
  last->MergeBack();
  rest->MergeBack();
  EXPECT_TRUE(box->IsWhole());
  EXPECT_EQ(box->NextFragment(), nullptr);
  EXPECT_EQ(s.Root.Children.size(), 1u);
}

TEST(VantrelTextBox, LongWordsSplitWithFewMeasurements)
{
  TTextScene s;
  std::string longWord(4000, 'a');
  TVantrelElText* word = s.Text(longWord);
  TVantrelRenderText* box = s.Box(word);
  const int32_t before = s.Host.TextWidthCalls;
  TVantrelRenderText* rest = box->SplitAt(1000); // 125 letters of 8 px
  ASSERT_NE(rest, nullptr);
  EXPECT_EQ(box->TextEnd(), 125);
  EXPECT_LT(s.Host.TextWidthCalls - before, 40);
}

TEST(VantrelTextBox, ShiftYMovesFragmentsAndTextBoxes)
{
  TTextScene s;
  TVantrelRenderInline span(s.Parent);
  span.InlineBoxes = {TVantrelPosition::Create(0, 0, 10, 16), TVantrelPosition::Create(0, 16, 10, 16)};
  span.Pos.y = 3;
  span.ShiftY(5);
  EXPECT_EQ(span.Pos.y, 3);
  EXPECT_EQ(span.InlineBoxes[1].y, 21);
  TVantrelRenderText* text = s.Box(s.Text("a"));
  text->ShiftY(5);
  EXPECT_EQ(text->Pos.y, 5);
  EXPECT_EQ(span.GetLastBaseline(), 12);
}

// A parsed document: its words are measured with the test font and get
// text boxes inside inline boxes.
TEST(VantrelTextBox, DocumentsMakeTextAndInlineBoxes)
{
  RegisterInlineBoxClasses();
  TLayoutTestHost host;
  auto doc = TVantrelDocument::CreateFromString("<p style='font-size: 16px'>Wim <b>mil</b></p>", &host);
  doc->CreateRenderTree();
  std::vector<const TVantrelRenderText*> texts;
  std::vector<const TVantrelRenderItem*> stack{doc->RootRenderItem()};
  bool sawInline = false;
  while (!stack.empty()) {
    const TVantrelRenderItem* b = stack.back();
    stack.pop_back();
    if (!b)
      continue;
    if (const auto* t = dynamic_cast<const TVantrelRenderText*>(b))
      texts.push_back(t);
    else if (dynamic_cast<const TVantrelRenderInline*>(b))
      sawInline = true;
    for (auto it = b->Children.rbegin(); it != b->Children.rend(); ++it)
      stack.push_back(it->get());
  }
  EXPECT_TRUE(sawInline);
  ASSERT_EQ(texts.size(), 3u);
  TVantrelSizeF size;
  texts[2]->Element->GetContentSize(size, 0);
  EXPECT_EQ(size.width, TestTextWidth("mil", 16));
  EXPECT_EQ(size.height, 16);
  RegisterBoxClass(bxInline, nullptr);
  RegisterBoxClass(bxText, nullptr);
}

#include "Vantrel/layout/Vantrel.RenderBlock.h"
#include "Vantrel/layout/Vantrel.RenderInlineContext.h"

// A paragraph laid out at two widths: words flow into lines of the test
// font's widths, and a layout at a new width equals a fresh one.
TEST(VantrelInlineContext, ParagraphLinesAndRelayout)
{
  RegisterLayoutBoxClasses();
  RegisterInlineContextClass();
  TLayoutTestHost host;
  const char* html = "<!doctype html><style>body{margin:0;font-size:16px;line-height:20px}p{margin:0}</style>"
                     "<p>aaa bbb ccc ddd</p>";
  auto doc = TVantrelDocument::CreateFromString(html, &host);
  doc->CreateRenderTree();
  auto lineTops = [](TVantrelDocument& d) {
    std::vector<float> tops;
    std::vector<const TVantrelRenderItem*> stack{d.RootRenderItem()};
    while (!stack.empty()) {
      const TVantrelRenderItem* b = stack.back();
      stack.pop_back();
      if (const auto* ic = dynamic_cast<const TVantrelRenderInlineContext*>(b))
        for (const auto& l : ic->Lines)
          tops.push_back(l->GetTop());
      for (const auto& c : b->Children)
        stack.push_back(c.get());
    }
    return tops;
  };
  doc->Render(60); // "aaa bbb" is 52 px
  EXPECT_EQ(lineTops(*doc), (std::vector<float>{0, 20}));
  doc->Render(1000);
  EXPECT_EQ(lineTops(*doc), (std::vector<float>{0}));
  doc->Render(60);
  auto fresh = TVantrelDocument::CreateFromString(html, &host);
  fresh->CreateRenderTree();
  fresh->Render(60);
  EXPECT_EQ(lineTops(*doc), lineTops(*fresh));
}

// A word broken over lines: the pieces split off go on the lines that
// follow and are not laid out a second time; a wider layout starts from the
// whole word again.
TEST(VantrelInlineContext, BrokenWordsTakeOneLinePerPiece)
{
  RegisterLayoutBoxClasses();
  RegisterInlineContextClass();
  TLayoutTestHost host;
  auto doc = TVantrelDocument::CreateFromString(
      "<!doctype html><style>body{margin:0;font-size:16px}p{margin:0;overflow-wrap:break-word}</style>"
      "<p>a mmmmmmmmmm</p>",
      &host);
  doc->CreateRenderTree();
  const struct {
    float width;
    float height;
  } widths[] = {{40, 80}, {1000, 16}, {40, 80}}; // "a", then 36 + 36 + 36 + 12 px of m
  for (const auto& w : widths) {
    doc->Render(w.width);
    EXPECT_EQ(doc->Height(), w.height) << w.width;
  }
}

// 100,000 words on one line: laid out, finished and laid out again in
// linear time, every word placed after the one before.
TEST(VantrelInlineContext, HundredThousandWordsOnALine)
{
  RegisterLayoutBoxClasses();
  RegisterInlineContextClass();
  TLayoutTestHost host;
  std::string html = "<!doctype html><style>body{margin:0;font-size:16px}p{margin:0;white-space:nowrap}</style><p>";
  for (int i = 0; i < 100000; ++i)
    html += "ab ";
  html += "</p>";
  auto doc = TVantrelDocument::CreateFromString(html, &host);
  doc->CreateRenderTree();
  for (float width : {800.0f, 300.0f}) {
    doc->Render(width);
    EXPECT_EQ(doc->Height(), 16) << width;
  }
  const TVantrelRenderInlineContext* p = nullptr;
  std::vector<const TVantrelRenderItem*> stack{doc->RootRenderItem()};
  while (!stack.empty() && !p) {
    const TVantrelRenderItem* b = stack.back();
    stack.pop_back();
    p = dynamic_cast<const TVantrelRenderInlineContext*>(b);
    for (const auto& c : b->Children)
      stack.push_back(c.get());
  }
  ASSERT_NE(p, nullptr);
  ASSERT_EQ(p->Lines.size(), 1u);
  // 100,000 words of 16 px and the spaces between them (the last one goes).
  EXPECT_EQ(p->Lines[0]->GetMeasuredWidth(), 100000 * 16 + 99999 * 4);
}
