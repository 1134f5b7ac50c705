// The document's box tree: boxes by display, the repair of stray table
// children with anonymous boxes, rebuilding, the layout entry points, the
// font cache and the conversion of lengths to pixels.
#include "DocTestSupport.h"

#include "Vantrel/base/Vantrel.FontDescription.h"
#include "Vantrel/dom/Vantrel.CssProperties.h"

#include <gtest/gtest.h>

using namespace doctest;

namespace {

const char* TableCss = "<style>.t{display:table}.it{display:inline-table}.g{display:table-row-group}"
                       ".r{display:table-row}.c{display:table-cell}.cap{display:table-caption}"
                       ".col{display:table-column}.n{display:none}</style>";

// The dump below the body box, without the html and body lines.
std::string BodyBoxes(TVantrelDocument& d)
{
  std::string dump = d.DumpRenderTree();
  const size_t body = dump.find("  block body block\n");
  if (body == std::string::npos)
    return dump;
  std::string out;
  size_t pos = body + std::string("  block body block\n").size();
  while (pos < dump.size()) {
    size_t end = dump.find('\n', pos);
    out += dump.substr(pos + 4, end - pos - 4) + "\n"; // two levels less indented
    pos = end + 1;
  }
  return out;
}

} // namespace

TEST(VantrelRenderTree, TableRepair)
{
  TTestHost host;
  struct Case {
    const char* Body;
    const char* Boxes;
  } cases[] = {
      // A cell in a block gets a row, a row group and a table, round by round.
      {"<div class=c>x</div>",
       "table (anonymous) table\n  table-part (anonymous) table-row-group\n    table-row (anonymous) table-row\n"
       "      block div table-cell\n        text \"x\" inline-text\n"},
      // A row in a table gets a row group.
      {"<div class=t><div class=r><div class=c>x</div></div></div>",
       "table div table\n  table-part (anonymous) table-row-group\n    table-row div table-row\n"
       "      block div table-cell\n        text \"x\" inline-text\n"},
      // White space before the first stray child stays outside the run, white
      // space after one joins it.
      {"<div class=t> <span>a</span> </div>",
       "table div table\n  text \" \" inline-text\n  table-part (anonymous) table-row-group\n"
       "    table-row (anonymous) table-row\n      block (table_cell) table-cell\n        inline span inline\n"
       "          text \"a\" inline-text\n        text \" \" inline-text\n"},
      // Captions and columns are never wrapped, and nothing moves past them.
      {"<div class=t><div class=cap>c</div><div class=col></div><div class=r></div></div>",
       "table div table\n  block div table-caption\n    text \"c\" inline-text\n  table-part div table-column\n"
       "  table-part (anonymous) table-row-group\n    table-row div table-row\n"},
      // Two runs of stray cells around a proper row give two anonymous rows.
      {"<div class=t><div class=g><div class=c>1</div><div class=r></div><div class=c>2</div></div></div>",
       "table div table\n  table-part div table-row-group\n    table-row (anonymous) table-row\n"
       "      block div table-cell\n        text \"1\" inline-text\n    table-row div table-row\n"
       "    table-row (anonymous) table-row\n      block div table-cell\n        text \"2\" inline-text\n"},
      // Adjacent cells share one wrapper; hidden children make no box.
      {"<div class=c>1</div><div class=n></div><div class=c>2</div>",
       "table (anonymous) table\n  table-part (anonymous) table-row-group\n    table-row (anonymous) table-row\n"
       "      block div table-cell\n        text \"1\" inline-text\n      block div table-cell\n"
       "        text \"2\" inline-text\n"},
      // A row group directly in an inline table gets no second table.
      {"<span class=it><div class=g><div class=r></div></div></span>",
       "table span inline-table\n  table-part div table-row-group\n    table-row div table-row\n"},
      // HTML tables through the default sheet need no repair.
      {"<table><tr><td>x</td></tr></table>",
       "table table table\n  table-part tbody table-row-group\n    table-row tr table-row\n"
       "      block td table-cell\n        text \"x\" inline-text\n"},
  };
  for (const auto& c : cases) {
    auto d = TVantrelDocument::CreateFromString(std::string("<!DOCTYPE html>") + TableCss + "<body>" + c.Body, &host);
    EXPECT_EQ(BodyBoxes(*d), c.Boxes) << c.Body;
  }
}

TEST(VantrelRenderTree, RebuildKeepsTheElementList)
{
  TTestHost host;
  auto d = TVantrelDocument::CreateFromString(std::string("<!DOCTYPE html>") + TableCss +
                                                  "<style>#x:hover{display:table-cell}</style><body><p id=x>a</p>"
                                                  "<div class=c>b</div>",
                                              &host);
  EXPECT_NE(d->RootRenderItem(), nullptr); // built with the document
  d->Render(300);
  const size_t elements = d->Elements().size(), tabular = d->TabularItems().size();
  for (int k = 0; k < 3; ++k) {
    d->InvalidateRenderTree();
    d->Render(300);
  }
  // The repair's elements, cell wrappers too, are made again, not added.
  EXPECT_EQ(d->Elements().size(), elements);
  EXPECT_EQ(d->TabularItems().size(), tabular);
  // A hover that turns the paragraph into a cell marks the tree stale; the
  // next layout repairs the new table.
  TVantrelElement* p = d->FindElementById("x");
  p->OnMouseOver();
  d->UpdateStyles();
  EXPECT_EQ(p->GetCss()->Display, cdTableCell);
  EXPECT_TRUE(d->RenderTreeDirty());
  d->Render(300);
  EXPECT_FALSE(d->RenderTreeDirty());
  EXPECT_EQ(BodyBoxes(*d),
            "table (anonymous) table\n  table-part (anonymous) table-row-group\n"
            "    table-row (anonymous) table-row\n      block p table-cell\n"
            "        text \"a\" inline-text\n      block div table-cell\n        text \"b\" inline-text\n");
  // A full restyle drops every repair element as well.
  d->Restyle();
  d->Render(300);
  d->Restyle();
  d->Render(300);
  EXPECT_EQ(d->Elements().size(), elements);
}

namespace {

// A block box that records the width it was laid out in and answers it.
struct TRecordingBox : TVantrelRenderItem {
  using TVantrelRenderItem::TVantrelRenderItem;
  float DoRender(float, float, const TVantrelContainingBlock& cb, TVantrelFormattingContext*, bool) override
  {
    Widths.push_back(cb.Width.Value);
    Modes.push_back(cb.SizeMode);
    Pos.width = cb.Width.Value;
    Pos.height = 20;
    return Pos.width;
  }
  static inline std::vector<float> Widths;
  static inline std::vector<int32_t> Modes;
};

class TViewportHost : public TTestHost {
public:
  void GetViewport(TVantrelPosition& v) override { v = TVantrelPosition::Create(0, 0, 800, 600); }
  TVantrelFontHandle CreateFont(const TVantrelFontDescription& desc, TVantrelDocument*,
                                TVantrelFontMetrics& metrics) override
  {
    Created.push_back(TVantrelFontDescription::GetKey(desc));
    Sizes.push_back(desc.Size);
    metrics.FontSize = desc.Size;
    metrics.Height = desc.Size * 1.25f;
    metrics.XHeight = desc.Size * 0.4f;
    metrics.ChWidth = desc.Size * 0.6f;
    return Created.size();
  }
  void DeleteFont(TVantrelFontHandle font) override { Deleted.push_back(font); }
  std::vector<std::string> Created;
  std::vector<float> Sizes;
  std::vector<TVantrelFontHandle> Deleted;
};

} // namespace

TEST(VantrelRenderTree, LayoutEntryPoints)
{
  RegisterBoxClass(bxBlock, [](TVantrelElement* e) -> TVantrelRenderItem* { return new TRecordingBox(e); });
  TViewportHost host;
  auto d = TVantrelDocument::CreateFromString("<!DOCTYPE html><body><p>x</p>", &host);
  d->InvalidateRenderTree();
  EXPECT_EQ(d->MeasureContentWidth(0), 800); // the viewport's width
  EXPECT_EQ(d->MeasureContentWidth(250), 250);
  EXPECT_EQ(d->Width(), 0);   // measuring leaves the content size alone
  EXPECT_EQ(d->Render(0), 0); // at width 0
  EXPECT_EQ(d->Render(320), 320);
  EXPECT_EQ(d->Width(), 320);
  EXPECT_EQ(d->Height(), 20);
  EXPECT_EQ(TRecordingBox::Widths, (std::vector<float>{800, 250, 0, 320}));
  EXPECT_EQ(TRecordingBox::Modes, (std::vector<int32_t>{4, 4, 0, 0}));
  RegisterBoxClass(bxBlock, nullptr);
  // Without a root nothing is laid out.
  TVantrelDocument empty(&host);
  EXPECT_EQ(empty.Render(100), 0);
  EXPECT_EQ(empty.MeasureContentWidth(100), 0);
  empty.Draw(nullptr, 0, 0, nullptr);
}

TEST(VantrelRenderTree, FontCache)
{
  TViewportHost host;
  auto d = TVantrelDocument::CreateFromString(
      "<!DOCTYPE html><body style='font: 20px serif'><u id=a>a</u><s id=b>b</s><b id=c>c</b>"
      "<span id=z style='font-size:0'>z</span>",
      &host);
  const TVantrelCssProperties* a = d->FindElementById("a")->GetCss();
  const TVantrelCssProperties* b = d->FindElementById("b")->GetCss();
  const TVantrelCssProperties* c = d->FindElementById("c")->GetCss();
  // Decorations are no part of the key; the weight is.
  EXPECT_NE(a->TextDecorationLine, b->TextDecorationLine);
  EXPECT_EQ(a->Font, b->Font);
  EXPECT_NE(a->Font, c->Font);
  EXPECT_EQ(a->FontMetrics.ChWidth, 12); // the host's metrics, not an estimate
  EXPECT_EQ(d->FindElementById("z")->GetCss()->Font, 0u);
  for (float size : host.Sizes)
    EXPECT_GT(size, 0); // size 0 never reaches the host
  const size_t made = host.Created.size();
  EXPECT_EQ(d->FontCount(), made);
  // A restyle keeps the cache.
  d->Restyle();
  EXPECT_EQ(host.Created.size(), made);
  TVantrelFontDescription zero;
  TVantrelFontDescription::Init(zero);
  TVantrelFontMetrics m;
  m.Height = 5;
  EXPECT_EQ(d->GetFont(zero, m), 0u);
  EXPECT_EQ(m.Height, 0);
  // The host frees each font once, with the document.
  d.reset();
  EXPECT_EQ(host.Deleted.size(), made);
  // Without a host there are no fonts and no metrics.
  auto quiet = TVantrelDocument::CreateFromString("<p id=p style='font-size:10px'>x</p>", nullptr);
  EXPECT_EQ(quiet->FindElementById("p")->GetCss()->FontMetrics.Height, 0);
}

TEST(VantrelRenderTree, ToPixels)
{
  TTestHost host;
  host.Media.Width = 800;
  host.Media.Height = 600;
  auto d = TVantrelDocument::CreateFromString("<html style='font-size:20px'><body>", &host);
  TVantrelDocument rootless(&host);
  TVantrelFontMetrics m;
  m.FontSize = 10;
  m.XHeight = 4;
  m.ChWidth = 6;
  struct Case {
    float Value;
    TVantrelCssUnits Units;
    float Px, RootlessPx;
  } cases[] = {
      {1, cssUnitsIn, 96, 96},        {2.54f, cssUnitsCm, 96, 96},       {25.4f, cssUnitsMm, 96, 96},
      {12, cssUnitsPt, 16, 16},       {1, cssUnitsPc, 16, 16},           {2, cssUnitsEm, 20, 20},
      {2, cssUnitsEx, 8, 8},          {2, cssUnitsCh, 12, 12},           {1, cssUnitsRem, 20, 16},
      {10, cssUnitsVw, 80, 0},        {10, cssUnitsVh, 60, 0},           {50, cssUnitsVmin, 300, 0},
      {50, cssUnitsVmax, 400, 0},     {10, cssUnitsCqw, 80, 0},          {10, cssUnitsCqb, 60, 0},
      {50, cssUnitsCqmin, 300, 0},    {25, cssUnitsPercentage, 50, 50},  {7, cssUnitsPx, 7, 7},
      {1e9f, cssUnitsPx, 1e7f, 1e7f}, {-1e9f, cssUnitsIn, -1e7f, -1e7f}, {101.6f, cssUnitsQ, 96, 96},
  };
  for (const auto& c : cases) {
    const TVantrelCssLength l = TVantrelCssLength::Create(c.Value, c.Units);
    EXPECT_FLOAT_EQ(d->ToPixels(l, m, 200), c.Px) << c.Value << " unit " << int(c.Units);
    EXPECT_FLOAT_EQ(rootless.ToPixels(l, m, 200), c.RootlessPx) << c.Value << " unit " << int(c.Units);
  }
  TVantrelCssLength keyword;
  keyword.SetKeyword(0);
  EXPECT_EQ(d->ToPixels(keyword, m, 200), 0);
}
