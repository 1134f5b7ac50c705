// Pages beside reference pages: each case is a small page that uses the
// feature under test and a page that draws the pixels it must give another
// way (plain boxes of the right size and colour). Both are painted on the
// cairo canvas at 200 x 150 and must agree pixel for pixel.
#include "RefPairSupport.h"

#include "Base/Base.Base64.h"
#include "Vantrel/cairo/Vantrel.Canvas.Cairo.h"
#include "Vantrel/dom/Vantrel.Document.h"
#include "Vantrel/dom/Vantrel.NativeContainer.h"
#include "Vantrel/view/Vantrel.Engine.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using refpair::TPair;

void ExpectSamePixels(const TPair& c)
{
  InitVantrelEngine();
  refpair::ExpectSamePixels("", &c, 1);
}

std::string Page(const std::string& body)
{
  return "<!DOCTYPE html><body style='margin:0'>" + body;
}

// A page whose content lies in a formatting context root of its own, so
// that no margin collapses with the page's.
std::string InRoot(const std::string& html)
{
  return Page("<div style='display:flow-root'>" + html + "</div>");
}

// The reference's plain box: w x h at (x, y).
std::string Box(int x, int y, int w, int h, const char* colour = "#008000")
{
  return "<div style='position:absolute;left:" + std::to_string(x) + "px;top:" + std::to_string(y) +
         "px;width:" + std::to_string(w) + "px;height:" + std::to_string(h) + "px;background:" + colour + "'></div>";
}

std::string Square(int x, int y, int size = 40)
{
  return Box(x, y, size, size);
}

std::string SvgUri(const std::string& svg)
{
  return "data:image/svg+xml;base64," + EncodeBase64(std::string_view(svg));
}

} // namespace

// An SVG picture is known by its root element, whatever XML lets come
// before it: a declaration, comments (a licence header), processing
// instructions, a document type and white space.
TEST(ReferencePairs, SvgAfterTheXmlProlog)
{
  const std::string square = "<svg xmlns='http://www.w3.org/2000/svg' width='40' height='40'>"
                             "<rect width='40' height='40' fill='#008000'/></svg>";
  const std::string prologs[] = {
      "<!-- Copyright the authors. Licensed under the terms that come with it. -->\n",
      "<?xml version='1.0' encoding='UTF-8'?>\n<!--\n  licence\n-->\n",
      "\xEF\xBB\xBF<!-- c -->",
      "<?xml-stylesheet href='none.css'?><!DOCTYPE svg PUBLIC '-//W3C//DTD SVG 1.1//EN' "
      "'http://www.w3.org/Graphics/SVG/1.1/DTD/svg11.dtd'>",
      "<!DOCTYPE svg [<!ENTITY e 'x'> <!-- > -->]>\n\t ",
      std::string(5000, ' ') + "<!-- a header past the first few kilobytes -->",
  };
  for (const std::string& prolog : prologs) {
    const std::string uri = SvgUri(prolog + square);
    const TPair cases[] = {
        {"img", Page("<img style='display:block;margin:20px' src='" + uri + "'>"), Page(Square(20, 20))},
        {"background",
         Page("<div style='margin:20px;width:40px;height:40px;background:url(" + uri + ") no-repeat'></div>"),
         Page(Square(20, 20))},
        {"list marker",
         Page("<ul style='margin:20px 60px;list-style-image:url(" + uri + ")'><li style='height:40px'></li></ul>"),
         Page("<ul style='margin:20px 60px;list-style-image:url(" + SvgUri(square) +
              ")'><li style='height:40px'></li></ul>")},
    };
    for (const TPair& c : cases) {
      SCOPED_TRACE(prolog.substr(0, 40));
      ExpectSamePixels(c);
    }
  }
}

// A UTF-8 byte-order mark at the start of a document or a style sheet names
// the encoding and is dropped: it is no text before the document type and
// no part of the first selector.
TEST(ReferencePairs, ByteOrderMarkIsNoText)
{
  const std::string bom = "\xEF\xBB\xBF";
  const std::string sheet = "data:text/css;base64," + EncodeBase64(std::string_view(bom + "div{background:#008000}"));
  const TPair cases[] = {
      {"document", bom + Page("<div style='width:40px;height:40px;background:#008000'></div>"), Page(Square(0, 0))},
      {"style sheet", Page("<link rel=stylesheet href='" + sheet + "'><div style='width:40px;height:40px'></div>"),
       Page(Square(0, 0))},
  };
  for (const TPair& c : cases)
    ExpectSamePixels(c);
}

// An absolutely positioned box escapes the overflow clip of an ancestor
// that is not its containing block, nor between it and that block; a
// relatively positioned one, and one whose containing block is the
// clipping box or below it, is clipped.
TEST(ReferencePairs, AbsoluteBoxEscapesOverflowClip)
{
  const std::string green = "width:40px;height:40px;background:#008000";
  const TPair cases[] = {
      {"escapes a static clip",
       Page("<div style='overflow:hidden;width:10px;height:10px'><div style='position:absolute;left:20px;top:20px;" +
            green + "'></div></div>"),
       Page(Square(20, 20))},
      {"escapes two clips below its containing block",
       Page("<div style='position:relative;left:10px;top:10px'><div style='overflow:hidden;width:5px;height:5px'>"
            "<div style='overflow:hidden;height:2px'><div><div style='position:absolute;left:10px;top:10px;" +
            green + "'></div></div></div></div></div>"),
       Page(Square(20, 20))},
      {"a relative box is clipped",
       Page("<div style='overflow:hidden;margin:20px;width:40px;height:40px'><div style='position:relative;"
            "left:-20px;top:-20px;width:100px;height:100px;background:#008000'></div></div>"),
       Page(Square(20, 20))},
      {"the clip of its containing block",
       Page("<div style='position:relative;overflow:hidden;margin:20px;width:40px;height:40px'>"
            "<div style='position:absolute;left:-20px;top:-20px;width:100px;height:100px;background:#008000'>"
            "</div></div>"),
       Page(Square(20, 20))},
      {"a clip inside its containing block",
       Page("<div style='position:relative;margin:20px'><div style='overflow:hidden;width:40px;height:40px'>"
            "<div style='position:relative'><div style='position:absolute;left:-20px;top:-20px;width:100px;"
            "height:100px;background:#008000'></div></div></div></div>"),
       Page(Square(20, 20))},
      {"a fixed box escapes",
       Page("<div style='overflow:hidden;width:0;height:0'><div style='position:fixed;left:20px;top:20px;" + green +
            "'></div></div>"),
       Page(Square(20, 20))},
  };
  for (const TPair& c : cases)
    ExpectSamePixels(c);
}

// Border widths in absolute units resolve at 96 px to the inch, as every
// other length does, before they are floored to whole pixels.
TEST(ReferencePairs, AbsoluteUnitsInBorderWidths)
{
  const struct {
    const char* Width;
    int Px;
  } widths[] = {{"1in", 96},   {"2.54cm", 96}, {"25.4mm", 96}, {"72pt", 96}, {"6pc", 96},
                {"0.5in", 48}, {"1.27cm", 48}, {"1cm", 37},    {"10mm", 37}, {"4.5pt", 6},
                {"0.25pc", 4}, {"101.6Q", 96}, {"40q", 37},    {"4Q", 3}};
  for (const auto& w : widths) {
    const std::string side = std::string(w.Width) + " solid #008000";
    const TPair cases[] = {
        {"border-width",
         Page(std::string("<div style='width:0;height:0;border:solid #008000;border-width:") + w.Width + "'></div>"),
         Page(Square(0, 0, 2 * w.Px))},
        {"border shorthand", Page("<div style='width:0;height:0;border:" + side + "'></div>"),
         Page(Square(0, 0, 2 * w.Px))},
        {"one side", Page("<div style='width:20px;height:20px;border-left:" + side + "'></div>"),
         Page(Box(0, 0, w.Px, 20))},
    };
    for (const TPair& c : cases) {
      SCOPED_TRACE(w.Width);
      ExpectSamePixels(c);
    }
  }
}

// A positioned root element is placed by its offsets, sized by its width
// and height (shrinking to fit without them) and drawn with its border.
TEST(ReferencePairs, PositionedRootElement)
{
  const std::string ring = "<div style='position:absolute;left:20px;top:30px;width:30px;height:30px;"
                           "border:5px solid #008000'></div>";
  const std::string body = "<body style='margin:0'>";
  const TPair cases[] = {
      {"absolute, sized",
       "<!DOCTYPE html><html style='position:absolute;left:20px;top:30px;width:30px;height:30px;"
       "border:5px solid #008000'>" +
           body,
       Page(ring)},
      {"absolute, shrinks to fit",
       "<!DOCTYPE html><html style='position:absolute;left:20px;top:30px;border:5px solid #008000'>" + body +
           "<div style='width:30px;height:30px'></div>",
       Page(ring)},
      {"absolute, by its margins and right and bottom",
       "<!DOCTYPE html><html style='position:absolute;right:130px;bottom:70px;margin:10px;width:20px;"
       "height:20px;padding:5px;border:5px solid #008000'>" +
           body,
       Page(ring)},
      {"fixed",
       "<!DOCTYPE html><html style='position:fixed;left:20px;top:30px;border:5px solid #008000'>" + body +
           "<div style='width:30px;height:30px'></div>",
       Page(ring)},
      {"static",
       "<!DOCTYPE html><html style='margin:30px 20px;width:30px;height:30px;border:5px solid #008000'>" + body,
       Page(ring)},
      {"relative",
       "<!DOCTYPE html><html style='position:relative;left:20px;top:30px;width:30px;height:30px;"
       "border:5px solid #008000'>" +
           body,
       Page(ring)},
  };
  for (const TPair& c : cases)
    ExpectSamePixels(c);
}

// Clearance beside a child's top margin: the cleared block's hypothetical
// top border edge is where its margin, collapsed with its first child's,
// would put it; only when that edge lies above the float's bottom does
// clearance put the border edge at the float's bottom, with the child's
// border edge on it.
TEST(ReferencePairs, ClearanceBesideAChildsTopMargin)
{
  const std::string floatBox = "<div style='float:left;width:40px;height:40px;background:#008000'></div>";
  const auto child = [](int margin) {
    return "<div style='margin-top:" + std::to_string(margin) + "px;width:40px;height:40px;background:#008000'></div>";
  };
  const TPair cases[] = {
      {"the child's margin leaves it above the float",
       InRoot(floatBox + "<div style='clear:left'>" + child(20) + "</div>"), Page(Box(0, 0, 40, 80))},
      {"the child's margin takes it below the float",
       InRoot(floatBox + "<div style='clear:left'>" + child(60) + "</div>"), Page(Square(0, 0) + Square(0, 60))},
      {"its own margin and the child's",
       InRoot(floatBox + "<div style='clear:left;margin-top:10px'>" + child(30) + "</div>"), Page(Box(0, 0, 40, 80))},
      {"its own margin and the child's, past the float",
       InRoot(floatBox + "<div style='clear:left;margin-top:50px'>" + child(30) + "</div>"),
       Page(Square(0, 0) + Square(0, 50))},
      {"after a sibling's bottom margin",
       InRoot(floatBox + "<div style='height:10px;margin-bottom:20px'></div><div style='clear:left'>" + child(30) +
              "</div>"),
       Page(Square(0, 0) + Square(0, 40))},
      {"after a sibling's bottom margin, past the float",
       InRoot(floatBox + "<div style='height:10px;margin-bottom:20px'></div><div style='clear:left'>" + child(50) +
              "</div>"),
       Page(Square(0, 0) + Square(0, 60))},
  };
  for (const TPair& c : cases)
    ExpectSamePixels(c);
}

// A block that is the root of a formatting context keeps its children's
// margins inside: they do not collapse with its own.
TEST(ReferencePairs, FormattingContextRootKeepsItsChildrensMargins)
{
  const char* const roots[] = {"display:flow-root", "display:inline-block;width:200px", "overflow:hidden",
                               "float:left;width:200px"};
  for (const char* root : roots) {
    const std::string open = std::string("<div style='") + root + ";background:#008000'>";
    const TPair cases[] = {
        {"top", Page(open + "<div style='margin-top:20px;height:20px'></div></div>"), Page(Box(0, 0, 200, 40))},
        {"bottom", Page(open + "<div style='margin-bottom:20px;height:20px'></div></div>"), Page(Box(0, 0, 200, 40))},
    };
    for (const TPair& c : cases) {
      SCOPED_TRACE(root);
      ExpectSamePixels(c);
    }
  }
}

// Adjoining margins collapse into the largest positive margin plus the most
// negative one, between siblings, parent and child, and through empty
// blocks.
TEST(ReferencePairs, NegativeMarginsCollapse)
{
  const auto block = [](const std::string& margins, int height = 40) {
    return "<div style='" + margins + ";width:40px;height:" + std::to_string(height) + "px;background:#008000'></div>";
  };
  const TPair cases[] = {
      {"positive and negative siblings", InRoot(block("margin-bottom:20px") + block("margin-top:-10px")),
       Page(Square(0, 0) + Square(0, 50))},
      {"two negative siblings", InRoot(block("margin-bottom:-10px") + block("margin-top:-20px")),
       Page(Box(0, 0, 40, 60))},
      {"parent and child",
       InRoot("<div style='height:30px'></div><div style='margin-top:20px'>" + block("margin-top:-30px") + "</div>"),
       Page(Square(0, 20))},
      {"negative parent and positive child",
       InRoot("<div style='height:30px'></div><div style='margin-top:-20px'>" + block("margin-top:10px") + "</div>"),
       Page(Square(0, 20))},
      {"through an empty block",
       InRoot("<div style='height:30px;margin-bottom:20px'></div><div style='margin:-30px 0 10px'></div>" +
              block("margin-top:5px")),
       Page(Square(0, 20))},
      {"a last child's bottom margin and its parent's",
       InRoot("<div style='margin-bottom:30px'>" + block("margin-bottom:-10px") + "</div>" + block("")),
       Page(Square(0, 0) + Square(0, 60))},
  };
  for (const TPair& c : cases)
    ExpectSamePixels(c);
}

// Flex items shrink by their flex-shrink (1 unless set) weighted by their
// inner flex base size; paddings and borders do not shrink.
TEST(ReferencePairs, FlexShrinkWeightedByBaseSize)
{
  const auto line = [](const std::string& a, const std::string& b) {
    return Page("<div style='display:flex;width:120px;height:40px'><div style='" + a +
                ";background:#008000'></div><div style='" + b + ";background:#0000ff'></div></div>");
  };
  const auto boxes = [](int a, int b) { return Page(Box(0, 0, a, 40) + Box(a, 0, b, 40, "#0000ff")); };
  const TPair cases[] = {
      {"default factors", line("width:120px", "width:60px"), boxes(80, 40)},
      {"a factor of two", line("width:120px", "width:60px;flex-shrink:2"), boxes(90, 30)},
      {"a factor of zero", line("width:100px", "width:60px;flex-shrink:0"), boxes(60, 60)},
      {"padding does not shrink", line("width:90px;padding-left:30px", "width:60px"), boxes(84, 36)},
      {"the shorthand's basis", line("flex:1 1 120px", "flex:1 1 60px"), boxes(80, 40)},
      {"the shorthand's factor", line("flex:0 3 120px", "flex:0 1 120px"), boxes(30, 90)},
      {"a column",
       Page("<div style='display:flex;flex-direction:column;width:40px;height:120px'><div style='height:120px;"
            "background:#008000'></div><div style='height:60px;background:#0000ff'></div></div>"),
       Page(Box(0, 0, 40, 80) + Box(0, 80, 40, 40, "#0000ff"))},
  };
  for (const TPair& c : cases)
    ExpectSamePixels(c);
}

// Flex and grid items stack by their z-index without being positioned, and
// paint in the order their order property gives.
TEST(ReferencePairs, FlexAndGridItemsStackAndOrder)
{
  const std::string green = "width:40px;height:40px;background:#008000", blue = "width:40px;height:40px;"
                                                                                "background:#0000ff";
  const auto flex = [](const std::string& a, const std::string& b) {
    return Page("<div style='display:flex'><div style='" + a + "'></div><div style='" + b + "'></div></div>");
  };
  const auto grid = [](const std::string& a, const std::string& b) {
    return Page("<div style='display:grid;grid-template-columns:60px'><div style='grid-row:1;grid-column:1;" + a +
                "'></div><div style='grid-row:1;grid-column:1;" + b + "'></div></div>");
  };
  const TPair cases[] = {
      {"flex z-index", flex(green + ";z-index:1", blue + ";margin-left:-20px"),
       Page(Box(20, 0, 40, 40, "#0000ff") + Square(0, 0))},
      {"flex negative z-index", flex(green, blue + ";margin-left:-20px;z-index:-1"),
       Page(Box(20, 0, 40, 40, "#0000ff") + Square(0, 0))},
      {"flex order", flex(green + ";order:2;margin-left:-20px", blue + ";order:1"),
       Page(Box(0, 0, 40, 40, "#0000ff") + Square(20, 0))},
      {"flex order and z-index", flex(green + ";order:2;margin-left:-20px", blue + ";order:1;z-index:1"),
       Page(Square(20, 0) + Box(0, 0, 40, 40, "#0000ff"))},
      {"grid z-index", grid("width:60px;height:60px;background:#0000ff", green + ";z-index:-1"),
       Page(Box(0, 0, 60, 60, "#0000ff"))},
      {"grid z-index over a later item", grid(green + ";z-index:2", "width:60px;height:60px;background:#0000ff"),
       Page(Box(0, 0, 60, 60, "#0000ff") + Square(0, 0))},
      {"grid order", grid(green + ";order:1", "width:60px;height:60px;background:#0000ff"),
       Page(Box(0, 0, 60, 60, "#0000ff") + Square(0, 0))},
  };
  for (const TPair& c : cases)
    ExpectSamePixels(c);
}

// Grid items are placed in order-modified document order: by order, equal
// orders as the source has them. Items locked to a row come before the
// rest whatever their order, each past those placed in its row before it;
// the rest follow the placement cursor.
TEST(ReferencePairs, GridPlacesItemsInOrderModifiedDocumentOrder)
{
  const auto grid = [](const std::string& a, const std::string& b, const std::string& c) {
    const auto item = [](const std::string& style, const char* colour) {
      return "<div style='" + style + ";background:" + colour + "'></div>";
    };
    return Page("<div style='display:grid;grid-template-columns:repeat(5,40px);grid-template-rows:40px 40px'>" +
                item(a, "#008000") + item(b, "#0000ff") + item(c, "#ff0000") + "</div>");
  };
  const auto cells = [](int ga, int gb, int rc) {
    const auto at = [](int cell, const char* colour) { return Box(cell % 5 * 40, cell / 5 * 40, 40, 40, colour); };
    return Page(at(ga, "#008000") + at(gb, "#0000ff") + at(rc, "#ff0000"));
  };
  const TPair cases[] = {
      {"by order, a negative first", grid("order:1", "order:-1", ""), cells(2, 0, 1)},
      {"equal orders keep the source order", grid("order:1", "order:1", ""), cells(1, 2, 0)},
      {"no order keeps the source order", grid("", "", ""), cells(0, 1, 2)},
      {"locked to a row first", grid("grid-row:1;order:1", "grid-row:1", "order:-1"), cells(1, 0, 2)},
      {"a locked item goes past the earlier ones",
       grid("grid-row:1;grid-column:2", "grid-row:1;grid-column:span 2", "grid-row:1;order:1"),
       Page(Box(40, 0, 40, 40) + Box(80, 0, 80, 40, "#0000ff") + Box(160, 0, 40, 40, "#ff0000"))},
      {"a fixed column behind the cursor moves down", grid("grid-column:1;order:1", "", "grid-column:3;order:2"),
       cells(5, 0, 7)},
      {"a definite area keeps its place", grid("grid-row:1;grid-column:1;order:3", "order:-1", "order:-2"),
       cells(0, 2, 1)},
  };
  for (const TPair& c : cases)
    ExpectSamePixels(c);
}

// A fixed background is positioned against the viewport, on any box, and
// clipped by the box it belongs to.
TEST(ReferencePairs, FixedBackgroundAgainstTheViewport)
{
  const auto fixed = [](const std::string& at) {
    return ";background:linear-gradient(#008000,#008000) no-repeat fixed;background-size:20px 20px;"
           "background-position:" +
           at;
  };
  const TPair cases[] = {
      {"a block", Page("<div style='margin:20px;width:40px;height:40px" + fixed("30px 30px") + "'></div>"),
       Page(Square(30, 30, 20))},
      {"clipped by its box", Page("<div style='margin:20px;width:40px;height:40px" + fixed("10px 10px") + "'></div>"),
       Page(Box(20, 20, 10, 10))},
      {"a positioned box",
       Page("<div style='position:absolute;left:100px;top:50px;width:40px;height:40px" + fixed("110px 60px") +
            "'></div>"),
       Page(Square(110, 60, 20))},
      {"a table cell",
       Page("<table style='border-spacing:0;margin:20px'><tr><td style='width:40px;height:40px;padding:0" +
            fixed("30px 30px") + "'></td></tr></table>"),
       Page(Square(30, 30, 20))},
  };
  for (const TPair& c : cases)
    ExpectSamePixels(c);
}

// A line's inline boxes are laid out with the font's ascent and descent in
// whole pixels, and the half of the leading above the content on the pixel
// grid (the rest goes below): a box on the baseline of such a line, drawn
// by generated content or not, lies on whole pixels, and a line of normal
// height is as high as the rounded ascent and descent together. (DejaVu
// Sans: ascent 0.928 em, descent 0.236 em.)
TEST(ReferencePairs, BoxesOnTheBaselineOfALine)
{
  const std::string square = SvgUri("<svg xmlns='http://www.w3.org/2000/svg' width='10' height='10'>"
                                    "<rect width='10' height='10' fill='#0000ff'/></svg>");
  const auto line = [](const std::string& font, const std::string& before) {
    return Page("<style>.t::before{" + before + "}</style><div class=t style=\"font:" + font +
                " 'DejaVu Sans'\"></div><div style='height:10px;background:#008000'></div>");
  };
  const std::string box = "content:'';display:inline-block;width:10px;height:10px;background:#0000ff";
  const TPair cases[] = {
      {"15px, line-height 1", line("15px/1", box), Page(Box(0, 2, 10, 10, "#0000ff") + Box(0, 15, 200, 10))},
      {"16px, line-height 1", line("16px/1", box), Page(Box(0, 3, 10, 10, "#0000ff") + Box(0, 16, 200, 10))},
      {"17px, line-height 23px", line("17px/23px", box), Page(Box(0, 7, 10, 10, "#0000ff") + Box(0, 23, 200, 10))},
      {"15px, line-height normal", line("15px/normal", box), Page(Box(0, 4, 10, 10, "#0000ff") + Box(0, 18, 200, 10))},
      {"a picture", line("16px/1", "content:url(" + square + ")"),
       Page(Box(0, 3, 10, 10, "#0000ff") + Box(0, 16, 200, 10))},
      {"a box in an inline box",
       Page("<div style=\"font:15px/1 'DejaVu Sans'\"><span><i style='display:inline-block;"
            "width:10px;height:10px;background:#0000ff'></i></span></div>" +
            Box(0, 15, 200, 10)),
       Page(Box(0, 2, 10, 10, "#0000ff") + Box(0, 15, 200, 10))},
      {"border and padding", line("20px/30px", box + ";border:2px solid #0000ff;padding:3px"),
       Page(Box(0, 2, 20, 20, "#0000ff") + Box(0, 30, 200, 10))},
  };
  for (const TPair& c : cases)
    ExpectSamePixels(c);
}

// An inline block, inline table, inline flex or inline grid box is painted
// once, whole, in its line's layer: a translucent child shows its colour
// once, as a plain box of that colour does.
TEST(ReferencePairs, AtomicInlinesPaintedOnce)
{
  const auto atomic = [](const char* display) {
    return Page(std::string("<div style='font-size:0'><span style='display:") + display +
                "'><div style='width:20px;height:20px;background:rgba(0,0,255,0.5)'></div></span></div>");
  };
  const std::string ref = Page("<div style='width:20px;height:20px;background:rgba(0,0,255,0.5)'></div>");
  const TPair cases[] = {
      {"inline-block", atomic("inline-block"), ref},
      {"inline-flex", atomic("inline-flex"), ref},
      {"inline-grid", atomic("inline-grid"), ref},
      {"inline-table", atomic("inline-table"), ref},
  };
  for (const TPair& c : cases)
    ExpectSamePixels(c);
}
