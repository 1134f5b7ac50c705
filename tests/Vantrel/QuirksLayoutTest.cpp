// Layout of documents without a doctype (quirks mode) beside the same
// markup with one: the html element and the body fill the viewport,
// percentage heights under blocks of auto height, lines without a strut,
// tables that reset the text styles they would inherit, default margins at
// the edges of cells, pictures kept together in cells, and unitless lengths.
#include "LayoutTestHost.h"

#include "Vantrel/dom/Vantrel.Document.h"
#include "Vantrel/layout/Vantrel.RenderBlock.h"
#include "Vantrel/layout/Vantrel.RenderInlineContext.h"

#include <gtest/gtest.h>

using layouttest::TLayoutTestHost;

namespace {

struct TQuirksCase {
  const char* Html;
  const char* Id;
  float Quirks, Standards; // the element's border-box height in each mode
  bool Width = false;      // the border-box width instead
};

// Laid out at 800 x 600 in the layout test font after a reset of the body's
// margins (a case's own style sheet may set them again).
float BorderSize(const std::string& html, const char* id, bool width, TVantrelQuirksMode& mode)
{
  RegisterLayoutBoxClasses();
  RegisterInlineContextClass();
  TLayoutTestHost host;
  host.Viewport = TVantrelPosition::Create(0, 0, 800, 600);
  host.Images["sq.png"] = TVantrelSizeF::Create(30, 30);
  auto doc = TVantrelDocument::CreateFromString(html, &host);
  mode = doc->DocumentMode();
  doc->CreateRenderTree();
  doc->Render(800);
  const TVantrelElement* e = doc->FindElementById(id);
  const TVantrelRenderItem* box = e ? e->GetFirstRender() : nullptr;
  if (!box)
    return -1;
  if (width)
    return box->Pos.width + box->Padding().left + box->Padding().right + box->Borders().left + box->Borders().right;
  return box->Pos.height + box->Padding().top + box->Padding().bottom + box->Borders().top + box->Borders().bottom;
}

} // namespace

TEST(QuirksLayout, HeightsInQuirksAndStandardsMode)
{
  const std::string reset = "<style>body { margin: 0; font: 16px MrvLayoutTest }</style>";
  const TQuirksCase cases[] = {
      // The root and the body fill the viewport, less their margins.
      {"<html id=h><style>html { margin: 5px 0; padding: 3px }</style><body id=b>", "h", 590, 6},
      {"<html id=h><style>html { margin: 5px 0; padding: 3px }</style><body id=b>", "b", 584, 0},
      {"<style>body { margin: 8px; padding: 2px; border: 1px solid }</style><body id=b><div>x</div>", "b", 584, 22},
      {"<style>body { height: 50px }</style><body id=b>", "b", 50, 50},
      {"<style>body { float: left }</style><body id=b>", "b", 0, 0},
      {"<style>body { position: absolute }</style><body id=b>", "b", 0, 0},
      // Percentages under blocks of auto height: against the nearest set
      // height, the body that fills the viewport, never through a cell or
      // an absolutely positioned box.
      {"<div><div id=p style='height: 50%'></div></div>", "p", 300, 0},
      {"<style>body { margin: 10px }</style><div id=p style='height: 50%'></div>", "p", 290, 0},
      {"<div style='height: 100px'><div><div id=p style='height: 50%'></div></div></div>", "p", 50, 0},
      {"<div style='height: 100px; padding: 10px; box-sizing: border-box'><div><div id=p style='height: 50%'>"
       "</div></div></div>",
       "p", 40, 0},
      {"<div style='position: absolute'><div id=p style='height: 50%; width: 5px'></div></div>", "p", 0, 0},
      {"<table><tr><td><div><div id=p style='height: 50%'></div></div></td></tr></table>", "p", 0, 0},
      {"<div style='height: 20%'><div><div id=p style='height: 50%'></div></div></div>", "p", 0, 0},
      // Lines without text hold no strut.
      {"<div id=d style='line-height: 40px'><span style='display: inline-block; width: 10px; height: 10px'>"
       "</span></div>",
       "d", 10, 40},
      {"<div id=d style='line-height: 40px'>text</div>", "d", 40, 40},
      // A table resets the line height it would inherit.
      {"<div style='line-height: 40px'><table><tr><td id=c>x</td></tr></table></div>", "c", 18, 42},
      // Default margins at the top of a cell (and a p's at its bottom) are
      // zero; the author's are kept.
      {"<table><tr><td id=c><blockquote>x</blockquote></td></tr></table>", "c", 34, 50},
      {"<table><tr><td id=c><p>x</p></td></tr></table>", "c", 18, 50},
      {"<table><tr><td id=c><!-- note --> <p>x</p> </td></tr></table>", "c", 18, 50},
      {"<table><tr><td id=c>a<p>x</p>b</td></tr></table>", "c", 82, 82},
      {"<table><tr><td id=c><p style='margin: 16px 0'>x</p></td></tr></table>", "c", 50, 50},
      // A form keeps a bottom margin.
      {"<div id=d style='overflow: hidden'><form>x</form></div>", "d", 32, 16},
      // Unitless lengths of the legacy length properties are px, in style
      // attributes and sheets alike; not in shorthands such as border-top.
      {"<div id=d style='height: 50; padding: 2 0'></div>", "d", 54, 0},
      {"<style>#d { height: 20; border-top: 3 solid }</style><div id=d></div>", "d", 20, 0},
      {"<div id=d style='line-height: 2'>x</div>", "d", 32, 32},
      // Pictures in a cell of auto width stay together in its narrowest
      // content.
      {"<table style='width: 1px'><tr><td id=c><img src=sq.png><img src=sq.png></td></tr></table>", "c", 62, 32, true},
      {"<table style='width: 1px'><tr><td id=c><img src=sq.png> <img src=sq.png></td></tr></table>", "c", 32, 32, true},
      {"<table style='width: 1px'><tr><td id=c style='width: 1px'><img src=sq.png><img src=sq.png></td></tr></table>",
       "c", 32, 32, true},
  };
  for (const TQuirksCase& c : cases) {
    for (const bool quirks : {true, false}) {
      TVantrelQuirksMode mode = qmNoQuirks;
      const std::string html = (quirks ? "" : "<!DOCTYPE html>") + reset + c.Html;
      EXPECT_EQ(BorderSize(html, c.Id, c.Width, mode), quirks ? c.Quirks : c.Standards) << html;
      EXPECT_EQ(mode, quirks ? qmQuirks : qmNoQuirks);
    }
  }
}

// A table in quirks mode takes the medium font size and normal text
// styles whatever it would inherit; its cells inherit the table's own.
TEST(QuirksLayout, TablesResetInheritedTextStyles)
{
  const std::string body = "<div style='font-size: 24px; white-space: pre; font-weight: bold'><table><tr><td id=a>x"
                           "</td></tr></table><table style='font-size: 12px'><tr><td id=b>y</td></tr></table></div>";
  const struct {
    bool Quirks;
    float A, B;
    uint8_t WhiteSpace;
  } modes[] = {{true, 16, 12, 0}, {false, 24, 12, 2}};
  for (const auto& m : modes) {
    TLayoutTestHost host;
    auto doc = TVantrelDocument::CreateFromString((m.Quirks ? "" : "<!DOCTYPE html>") + body, &host);
    const TVantrelElement* a = doc->FindElementById("a");
    const TVantrelElement* b = doc->FindElementById("b");
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->GetCss()->FontSize(), m.A) << m.Quirks;
    EXPECT_EQ(b->GetCss()->FontSize(), m.B) << m.Quirks;
    EXPECT_EQ(a->GetCss()->WhiteSpace, m.WhiteSpace) << m.Quirks;
  }
}
