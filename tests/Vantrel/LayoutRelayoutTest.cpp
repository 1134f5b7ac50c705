// Every layout fixture laid out first at another width and then at its own
// gives exactly the geometry of a fresh document laid out at its own width
// alone: nothing of an earlier pass survives a relayout.
#include "LayoutHarness.h"
#include "LayoutTestHost.h"

#include "Vantrel/dom/Vantrel.Document.h"
#include "Vantrel/layout/Vantrel.RenderBlock.h"
#include "Vantrel/layout/Vantrel.RenderInlineContext.h"

#include <gtest/gtest.h>

#include <charconv>
#include <memory>

using namespace layouttest;

namespace {

std::string Num(float v)
{
  char buf[32];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

std::string Rect(const TVantrelPosition& p)
{
  return Num(p.x) + "," + Num(p.y) + "," + Num(p.width) + "," + Num(p.height);
}

std::string Dump(const TCaseGeometry& g)
{
  std::string s;
  for (const TGeometryElement& e : g.Elements) {
    s += e.Tag + " " + Rect(e.Box) + " scroll " + Num(e.ScrollWidth) + "," + Num(e.ScrollHeight);
    for (const TVantrelPosition& f : e.Fragments)
      s += " | " + Rect(f);
    for (float t : e.GridColumns)
      s += " c" + Num(t);
    for (float t : e.GridRows)
      s += " r" + Num(t);
    s += "\n";
  }
  for (const auto& range : g.Ranges) {
    for (const TVantrelPosition& r : range)
      s += Rect(r) + " ";
    s += "\n";
  }
  return s;
}

struct TLaidOut {
  TLayoutTestHost Host;
  std::unique_ptr<TVantrelDocument> Doc;
  std::vector<const TVantrelElement*> Elements;
  std::vector<TWordRange> Words;

  TLaidOut(const TFixtureCase& f, const std::map<std::string, TVantrelSizeF>& images)
  {
    Host.Viewport = TVantrelPosition::Create(0, 0, f.Width, f.Height);
    Host.Images = images;
    Doc = TVantrelDocument::CreateFromString(f.Html, &Host);
    CollectElements(*Doc, Elements, Words);
    Doc->CreateRenderTree();
  }
  std::string Geometry() const { return Dump(EngineGeometry(Elements, Words)); }
  // How many times a layout at the width laid out lines of inline content.
  int64_t InlineLayouts(float width)
  {
    const int64_t before = Doc->InlineLayoutCount();
    Doc->Render(width);
    return Doc->InlineLayoutCount() - before;
  }
};

// A relayout of doc at each width gives the geometry of a fresh layout of f there.
void ExpectFreshGeometry(TLaidOut& doc, const TFixtureCase& f, std::initializer_list<float> widths)
{
  for (float width : widths) {
    doc.Doc->Render(width);
    TFixtureCase g = f;
    g.Width = width;
    TLaidOut fresh(g, {});
    fresh.Doc->Render(width);
    EXPECT_EQ(doc.Geometry(), fresh.Geometry()) << width;
  }
}

// Hovers the first element of the tag and restyles the document.
void HoverFirst(TLaidOut& doc, int32_t tag)
{
  TVantrelElement* element = nullptr;
  for (const auto& e : doc.Doc->Elements())
    if (e->GetTagId() == tag && !element)
      element = e.get();
  ASSERT_NE(element, nullptr);
  element->OnMouseOver();
  ASSERT_TRUE(doc.Doc->UpdateStyles());
}

} // namespace

TEST(VantrelLayoutRelayout, RelayoutAtANewWidthEqualsAFreshLayout)
{
  RegisterLayoutBoxClasses();
  const TVantrelBlockClass savedInline = InlineContextClass;
  RegisterInlineContextClass();
  const std::map<std::string, TVantrelSizeF> images = FixtureImages();
  for (const TFixtureCase& f : LoadFixtures()) {
    SCOPED_TRACE(f.Name);
    TLaidOut fresh(f, images);
    fresh.Doc->Render(f.Width);
    TLaidOut again(f, images);
    for (float other : {f.Width * 0.55f + 7, f.Width * 1.6f})
      again.Doc->Render(other);
    again.Doc->Render(f.Width);
    EXPECT_EQ(again.Geometry(), fresh.Geometry());
  }
  InlineContextClass = savedInline;
}

TEST(VantrelLayoutRelayout, TableCellsAreLaidOutOncePerLayoutWhileTheirMeasuresHold)
{
  RegisterLayoutBoxClasses();
  const TVantrelBlockClass savedInline = InlineContextClass;
  RegisterInlineContextClass();
  std::string html = "<!DOCTYPE html><style>body{margin:0} tr:hover td{font-weight:bold}</style><table>";
  for (int r = 0; r < 20; ++r)
    html += "<tr><td>row " + std::to_string(r) + "</td><td><b>some</b> words</td><td>a longer run of words</td></tr>";
  html += "</table>";
  const int cells = 60;
  TFixtureCase f{"cells", html, 800, 600};
  TLaidOut doc(f, {});
  auto layouts = [&](float width) { return doc.InlineLayouts(width); };
  // The first layout measures each cell's narrowest and widest content and
  // lays it out once; the block's second pass at the table's own width
  // changes no column.
  EXPECT_EQ(layouts(800), 3 * cells);
  // At another width the measures still hold: each cell is laid out once.
  EXPECT_EQ(layouts(500), cells);
  // Narrower than the widest content: the cells whose lines would break
  // are measured again; at every width the geometry is what a fresh layout
  // gives.
  EXPECT_GT(layouts(100), cells);
  ExpectFreshGeometry(doc, f, {100.f, 150.f, 800.f, 60.f});
  // A style change measures again.
  doc.Doc->Render(800);
  HoverFirst(doc, sidTd);
  EXPECT_EQ(layouts(800), 3 * cells);
  InlineContextClass = savedInline;
}

TEST(VantrelLayoutRelayout, ABlockItsMaxWidthCutsLaysOutAtTheWiderWidthOnlyWhatShowsTheCut)
{
  RegisterLayoutBoxClasses();
  const TVantrelBlockClass savedInline = InlineContextClass;
  RegisterInlineContextClass();
  std::string text;
  for (int p = 0; p < 5; ++p)
    text += "<p>A paragraph of words that runs on well beyond the three hundred pixels of the article.</p>";
  struct TCase {
    const char* Name;
    std::string Html;
    int64_t Layouts; // inline layouts of one layout at 800 px
  };
  const TCase cases[] = {
      // The heading, then the first paragraph, wider than 300 px: the pass
      // at the max-width follows at once.
      {"cut", "<article style='max-width:300px'><h1>Title</h1>" + text + "</article>", 2 + 6},
      // An absolute box at the end takes its static position from the
      // wider pass, which lays out everything before it (and it); the
      // positioned pass lays it out again.
      {"absolute",
       "<article style='max-width:300px'><h1>Title</h1>" + text + "<i style=position:absolute>a</i></article>",
       7 + 6 + 1},
      // A percentage max-width leaves the content's width uncut: the
      // wider pass measures all of it.
      {"percentage", "<article style='max-width:40%'><h1>Title</h1>" + text + "</article>", 6 + 6},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TFixtureCase f{c.Name, "<!DOCTYPE html>" + c.Html, 800, 600};
    TLaidOut doc(f, {});
    const int64_t before = doc.Doc->InlineLayoutCount();
    doc.Doc->Render(800);
    EXPECT_EQ(doc.Doc->InlineLayoutCount() - before, c.Layouts);
  }
  InlineContextClass = savedInline;
}

TEST(VantrelLayoutRelayout, FlexItemsAreLaidOutOncePerRelayoutWhileTheirMeasuresHold)
{
  RegisterLayoutBoxClasses();
  const TVantrelBlockClass savedInline = InlineContextClass;
  RegisterInlineContextClass();
  std::string html = "<!DOCTYPE html><style>body{margin:0} .f{display:flex;flex-wrap:wrap;gap:4px} "
                     ".f>div{flex:1 1 120px;padding:2px;border:1px solid #ccc} .f span:hover{font-weight:bold}"
                     "</style><div class=f>";
  const int items = 40;
  for (int i = 0; i < items; ++i)
    html += "<div>item " + std::to_string(i) + " <span>with a label</span></div>";
  html += "</div>";
  TFixtureCase f{"flex", html, 800, 600};
  TLaidOut doc(f, {});
  // The first layout measures each item's narrowest content and lays it
  // out at its width; stretching it to its line's height lays out nothing.
  EXPECT_EQ(doc.InlineLayouts(800), 2 * items);
  // At another width the measures hold: each item is laid out once, and
  // the geometry is what a fresh layout gives.
  EXPECT_EQ(doc.InlineLayouts(500), items);
  ExpectFreshGeometry(doc, f, {500.f, 130.f, 800.f, 60.f});
  // A style change measures every item again.
  doc.Doc->Render(800);
  HoverFirst(doc, sidSpan);
  EXPECT_EQ(doc.InlineLayouts(800), 2 * items);
  InlineContextClass = savedInline;
}
