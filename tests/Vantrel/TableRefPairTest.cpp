// Tables beside reference pages that draw the same picture with plain
// boxes: the anonymous boxes around stray table parts, the size of a table
// box, collapsed borders, fixed column widths and cell baselines.
#include "RefPairSupport.h"

#include <gtest/gtest.h>

using refpair::Box;
using refpair::TPair;

namespace {

const std::string Head = "<!DOCTYPE html><style>body{margin:0} .c{display:table-cell} .r{display:table-row}"
                         " .g{display:table-row-group} .t{display:table} .cap{display:table-caption}"
                         " i{display:inline-block;width:40px;height:30px;vertical-align:top}</style>";

std::string Cell(int w, int h, const char* colour)
{
  return "<div class=c style='width:" + std::to_string(w) + "px;height:" + std::to_string(h) +
         "px;background:" + colour + "'></div>";
}

} // namespace

// Cells, rows, row groups, captions and columns whose parents are not the
// table parts they belong in get the missing rows, groups and tables
// around them, all the table parts beside them in one table; what a row or
// a table holds that is no table part goes into a cell of its own.
TEST(VantrelTableRefPair, AnonymousTableObjects)
{
  const TPair pairs[] = {
      {"cells in a block", "<div>" + Cell(50, 40, "green") + Cell(30, 20, "blue") + "</div>",
       Box(0, 0, 50, 40, "green") + Box(50, 0, 30, 40, "blue")},
      {"rows in a block",
       "<div><div class=r>" + Cell(50, 40, "green") + "</div><div class=r>" + Cell(30, 20, "blue") + "</div></div>",
       Box(0, 0, 50, 40, "green") + Box(0, 40, 50, 20, "blue")},
      {"cells in a row group",
       "<div class=t><div class=g>" + Cell(50, 40, "green") + Cell(30, 20, "blue") + "</div></div>",
       Box(0, 0, 50, 40, "green") + Box(50, 0, 30, 40, "blue")},
      {"cells and white space in a block",
       "<div> " + Cell(50, 40, "green") + "  \n " + Cell(30, 20, "blue") + " </div>",
       Box(0, 0, 50, 40, "green") + Box(50, 0, 30, 40, "blue")},
      {"inline boxes in a table",
       "<div class=t style='background:yellow'><i style='background:green'></i><i "
       "style='background:blue'></i></div>",
       Box(0, 0, 40, 30, "green") + Box(40, 0, 40, 30, "blue")},
      {"a block in a row",
       "<div class=t><div class=r><div style='width:50px;height:20px;background:green'></div>" + Cell(30, 30, "blue") +
           "</div></div>",
       Box(0, 0, 50, 20, "green") + Box(50, 0, 30, 30, "blue")},
      {"a row and a row group in a block: one table",
       "<div><div class=r>" + Cell(50, 40, "green") + "</div><div class=g><div class=r>" + Cell(30, 20, "blue") +
           "</div></div></div>",
       Box(0, 0, 50, 40, "green") + Box(0, 40, 50, 20, "blue")},
      {"a caption alone in a block", "<div><div class=cap style='width:60px;height:20px;background:green'></div></div>",
       Box(0, 0, 60, 20, "green")},
      {"a caption and a row group in a block: one table",
       "<div><div class=cap style='height:20px;background:green'></div><div class=g><div class=r>" +
           Cell(30, 20, "blue") + "</div></div></div>",
       Box(0, 0, 30, 20, "green") + Box(0, 20, 30, 20, "blue")},
      {"a caption and a cell in a block: one table",
       "<div><div class=cap style='height:20px;background:green'></div>" + Cell(30, 20, "blue") + "</div>",
       Box(0, 0, 30, 20, "green") + Box(0, 20, 30, 20, "blue")},
      {"a column and a cell in a block: one table",
       "<div><div style='display:table-column;background:red'></div>" + Cell(30, 20, "blue") + "</div>",
       Box(0, 0, 30, 20, "blue")},
      {"what a column group holds besides columns is not drawn",
       "<div class=t><div style='display:table-column-group'><div style='width:50px;height:50px;background:red'>"
       "</div></div>" +
           Cell(30, 20, "blue") + "</div>",
       Box(0, 0, 30, 20, "blue")},
  };
  refpair::ExpectSamePixels(Head, pairs, std::size(pairs));
}

// Table parts inside an inline box get an inline table around them: it sits
// in the line, beside the box's other content and the white space around
// it, and is painted over the inline box's background, as an inline block
// of the same size would be.
TEST(VantrelTableRefPair, StrayPartsInAnInlineMakeAnInlineTable)
{
  const std::string cell = "<span class=c style='width:30px;height:30px;background:blue'></span>";
  const std::string block = "<i style='width:30px;vertical-align:baseline;background:blue'></i>";
  const std::string text = "<div style=\"font:10px/1 'DejaVu Sans'\">";
  const TPair pairs[] = {
      {"a cell",
       "<div style='font-size:0'><i style='background:green'></i><span>" + cell +
           "</span><i style='background:yellow'></i></div>",
       Box(0, 0, 40, 30, "green") + Box(40, 0, 30, 30, "blue") + Box(70, 0, 40, 30, "yellow")},
      {"a row",
       "<div style='font-size:0'><i style='background:green'></i><span><span class=r>" + cell +
           "</span></span><i style='background:yellow'></i></div>",
       Box(0, 0, 40, 30, "green") + Box(40, 0, 30, 30, "blue") + Box(70, 0, 40, 30, "yellow")},
      {"white space on either side", text + "xx <span>aa " + cell + " bb</span> cc</div>",
       text + "xx <span>aa " + block + " bb</span> cc</div>"},
      {"over the inline box's background", text + "xx <span style='background:green'>aa" + cell + "bb</span></div>",
       text + "xx <span style='background:green'>aa" + block + "bb</span></div>"},
  };
  refpair::ExpectSamePixels(Head, pairs, std::size(pairs));
}

// A table box takes its width and height by its box-sizing (a table
// element's is border-box), also without rows; its height is a least
// height that its rows may pass; its margins are outside it; its captions
// are outside it and make it no narrower than they can be.
TEST(VantrelTableRefPair, TableBoxSize)
{
  const std::string framed = Box(0, 0, 120, 100, "blue") + Box(10, 10, 100, 80, "green");
  const TPair pairs[] = {
      {"content-box width and height with a border",
       "<div class=t style='width:100px;height:80px;border:10px solid blue;background:green'></div>", framed},
      {"and padding",
       "<div class=t style='width:100px;height:80px;border:10px solid blue;padding:5px;background:green'>"
       "</div>",
       Box(0, 0, 130, 110, "blue") + Box(10, 10, 110, 90, "green")},
      {"border-box",
       "<div class=t style='box-sizing:border-box;width:120px;height:100px;border:10px solid blue;"
       "background:green'></div>",
       framed},
      {"a table element with a cell",
       "<table style='width:120px;height:100px;border:10px solid blue;background:green;border-spacing:0'><tr>"
       "<td style='padding:0;border:0'></td></tr></table>",
       framed},
      {"the height is a least height, the margins lie outside",
       "<div class=t style='width:100px;height:80px;border:10px solid blue;background:green;margin:10px'>"
       "<div class=c style='height:200px;background:yellow'></div></div>",
       Box(10, 10, 120, 220, "blue") + Box(20, 20, 100, 200, "yellow")},
      {"a caption lies outside the height",
       "<div class=t style='width:100px;height:50px;border:4px solid blue;background:green'>"
       "<div class=cap style='height:20px;background:yellow'></div></div>",
       Box(0, 0, 108, 20, "yellow") + Box(0, 20, 108, 58, "blue") + Box(4, 24, 100, 50, "green")},
      {"a caption is never narrower than it can be",
       "<div><div class=cap style='width:60px;height:20px;background:green'></div>" + Cell(30, 20, "blue") + "</div>",
       Box(0, 0, 60, 20, "green") + Box(0, 20, 60, 20, "blue")},
  };
  refpair::ExpectSamePixels(Head, pairs, std::size(pairs), 200, 250);
}

// A column is as wide as the widest border box its cells declare; in the
// fixed layout the column elements and the first row's cells set the
// columns, the columns fill the table or widen it, and a table without a
// set width is laid out by its content.
TEST(VantrelTableRefPair, DeclaredColumnWidths)
{
  const std::string head = Head + "<style>table{border-spacing:0;background:yellow} td{padding:0}</style>";
  const std::string padded = "<td style='width:50px;padding:10px;border:5px solid blue;background:green;height:20px'>"
                             "</td>";
  const std::string paddedRef = Box(0, 0, 80, 50, "blue") + Box(5, 5, 70, 40, "green");
  const TPair pairs[] = {
      {"automatic: padding and borders",
       "<table><tr>" + padded +
           "<td style='width:20px;background:red'></td></tr>"
           "</table>",
       paddedRef + Box(80, 0, 20, 50, "red")},
      {"automatic: the widest cell",
       "<table><tr><td style='width:30px;height:20px;background:green'></td></tr><tr><td style='width:50px;"
       "height:20px;background:blue'></td></tr></table>",
       Box(0, 0, 50, 20, "green") + Box(0, 20, 50, 20, "blue")},
      {"fixed: padding and borders",
       "<table style='table-layout:fixed;width:300px'><tr>" + padded + "<td style='background:red'></td></tr></table>",
       paddedRef + Box(80, 0, 220, 50, "red")},
      {"fixed: columns wider than the table widen it",
       "<table style='table-layout:fixed;width:100px'><tr><td style='width:100px;padding:10px;height:20px;"
       "background:green'></td><td style='width:50px;background:blue'></td></tr></table>",
       Box(0, 0, 120, 40, "green") + Box(120, 0, 50, 40, "blue")},
      {"fixed: set columns share the room left by their widths",
       "<table style='table-layout:fixed;width:300px'><tr><td style='width:50px;height:20px;background:green'></td>"
       "<td style='width:100px;background:blue'></td></tr></table>",
       Box(0, 0, 100, 20, "green") + Box(100, 0, 200, 20, "blue")},
      {"fixed: only the first row counts",
       "<table style='table-layout:fixed;width:200px'><tr><td style='height:20px;background:green'></td><td "
       "style='background:blue'></td></tr><tr><td style='width:150px;height:20px;background:red'></td><td></td></tr>"
       "</table>",
       Box(0, 0, 100, 20, "green") + Box(100, 0, 100, 20, "blue") + Box(0, 20, 100, 20, "red") +
           Box(100, 20, 100, 20, "yellow")},
      {"fixed: a first-row cell spanning columns shares its width",
       "<table style='table-layout:fixed;width:300px'><tr><td colspan=2 style='width:100px;height:20px;"
       "background:green'></td><td style='background:blue'></td></tr><tr><td style='height:20px;background:red'>"
       "</td><td></td><td></td></tr></table>",
       Box(0, 0, 100, 20, "green") + Box(100, 0, 200, 20, "blue") + Box(0, 20, 50, 20, "red") +
           Box(50, 20, 50, 20, "yellow") + Box(100, 20, 200, 20, "yellow")},
      {"fixed: a column element",
       "<table style='table-layout:fixed;width:200px'><col style='width:30px'><tr><td style='height:20px;"
       "padding:0 5px;background:green'></td><td style='background:blue'></td></tr></table>",
       Box(0, 0, 30, 20, "green") + Box(30, 0, 170, 20, "blue")},
      {"fixed without a set width: by the content",
       "<table style='table-layout:fixed'><tr><td style='width:30px;padding:0 5px;height:20px;background:green'>"
       "</td><td style='background:blue'><div style='width:70px'></div></td></tr></table>",
       Box(0, 0, 40, 20, "green") + Box(40, 0, 70, 20, "blue")},
  };
  refpair::ExpectSamePixels(head, pairs, std::size(pairs), 320, 100);
}

namespace {

// A box placed by its border box's top-left, with a content size and
// border widths of one colour and style, for reference pages.
std::string Framed(int x, int y, int w, int h, int left, int top, int right, int bottom, const char* colour,
                   const char* style = "solid")
{
  char buf[300];
  std::snprintf(buf, sizeof buf,
                "<div style='position:absolute;left:%dpx;top:%dpx;width:%dpx;height:%dpx;border-style:%s;"
                "border-color:%s;border-width:%dpx %dpx %dpx %dpx'></div>",
                x, y, w, h, style, colour, top, right, bottom, left);
  return buf;
}

} // namespace

// Collapsing borders: on each edge the border that wins (hidden over all,
// then the wider, then the higher style, then cell, row, row group, column,
// column group and table in that order) is drawn once, centred on the grid
// line; rows, row groups and columns give their borders too; the cells and
// the table take half of each as their border widths.
TEST(VantrelTableRefPair, CollapsedBorders)
{
  const std::string head = Head + "<style>table{border-collapse:collapse} td{padding:0;width:40px;height:30px}"
                                  "</style>";
  const TPair pairs[] = {
      {"the wider border wins",
       "<table><tr><td style='border:4px solid'></td><td style='border:8px solid'></td></tr></table>",
       Framed(0, 2, 40, 34, 4, 4, 8, 4, "black") + Framed(44, 0, 40, 30, 8, 8, 8, 8, "black")},
      {"hidden wins over the table's border",
       "<table style='border:6px solid'><tr><td style='border:6px hidden'></td><td style='border:2px solid'></td>"
       "</tr></table>",
       Framed(40, 0, 40, 30, 0, 6, 6, 6, "black")},
      {"a row's border",
       "<table><tr style='border:6px solid'><td style='border:2px solid'></td><td "
       "style='border:2px solid'></td></tr></table>",
       Framed(0, 0, 82, 30, 6, 6, 6, 6, "black") + Box(46, 6, 2, 30, "black")},
      {"a row group's border", "<table><tbody style='border:6px solid'><tr><td></td><td></td></tr></tbody></table>",
       Framed(0, 0, 80, 30, 6, 6, 6, 6, "black")},
      {"a column's border",
       "<table><col style='border:6px solid'><col><tr><td></td><td></td></tr><tr><td></td><td></td></tr></table>",
       Framed(0, 0, 40, 60, 6, 6, 6, 6, "black")},
      {"a column group's border",
       "<table><colgroup style='border:6px solid'><col><col></colgroup><tr><td></td><td></td></tr></table>",
       Framed(0, 0, 80, 30, 6, 6, 6, 6, "black")},
      {"of one width the higher style wins",
       "<table><tr><td style='border-right:6px solid green'></td><td style='border-left:6px double blue'></td>"
       "</tr></table>",
       Framed(40, 0, 0, 30, 6, 0, 0, 0, "blue", "double")},
      {"the wider wins over the higher style",
       "<table><tr><td style='border-right:8px solid green'></td><td style='border-left:6px double blue'></td>"
       "</tr></table>",
       Box(40, 0, 8, 30, "green")},
      {"of two equal the left one wins",
       "<table><tr><td style='border-right:6px solid green'></td><td style='border-left:6px solid blue'></td>"
       "</tr></table>",
       Box(40, 0, 6, 30, "green")},
      {"a cell wins over its row",
       "<table><tr style='border-bottom:6px solid blue'><td style='border-bottom:6px "
       "solid green'></td></tr></table>",
       Box(0, 30, 40, 6, "green")},
  };
  refpair::ExpectSamePixels(head, pairs, std::size(pairs));
}

// Cells aligned by their baselines: a cell's baseline is that of its first
// line (an inline block, or a block, without lines stands on its bottom),
// and an empty cell takes no part; the row's
// baseline is the lowest of them and each cell's content moves down to it.
TEST(VantrelTableRefPair, CellBaselines)
{
  const std::string head = Head + "<style>body{font:10px/1 'DejaVu Sans'} table{border-spacing:0} td{padding:0;"
                                  "vertical-align:baseline} b{display:inline-block;width:20px}</style>";
  const TPair pairs[] = {
      {"the lowest first line",
       "<table><tr><td><b style='height:40px;background:green'></b></td><td><b "
       "style='height:20px;background:blue'></b></td></tr></table>",
       Box(0, 0, 20, 40, "green") + Box(20, 20, 20, 20, "blue")},
      {"padding above the first line",
       "<table><tr><td style='padding-top:20px'><b style='height:10px;background:green'></b></td><td><b "
       "style='height:20px;background:blue'></b></td></tr></table>",
       Box(0, 20, 20, 10, "green") + Box(20, 10, 20, 20, "blue")},
      {"a block without lines stands on its bottom",
       "<table><tr><td style='height:60px'><div style='width:20px;height:20px;background:green'></div></td><td><b "
       "style='height:30px;background:blue'></b></td></tr></table>",
       Box(0, 10, 20, 20, "green") + Box(20, 0, 20, 30, "blue")},
      {"an empty cell takes no part",
       "<table><tr><td style='height:30px;width:20px'></td><td><b style='height:10px;background:blue'></b></td></tr>"
       "</table>",
       Box(20, 0, 20, 10, "blue")},
      {"a cell spanning rows lines up with the first",
       "<table><tr><td rowspan=2><b style='height:10px;background:green'></b></td><td><b style='height:30px;"
       "background:blue'></b></td></tr><tr><td><b style='height:20px'></b></td></tr></table>",
       Box(0, 20, 20, 10, "green") + Box(20, 0, 20, 30, "blue")},
      {"a cell aligned to the top takes no part",
       "<table><tr><td><b style='height:40px;background:green'></b></td><td style='vertical-align:top'><b "
       "style='height:20px;background:blue'></b></td></tr></table>",
       Box(0, 0, 20, 40, "green") + Box(20, 0, 20, 20, "blue")},
  };
  refpair::ExpectSamePixels(head, pairs, std::size(pairs));
}
