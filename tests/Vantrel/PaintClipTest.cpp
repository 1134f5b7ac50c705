// Painting and hit testing beside a clip: a paint of part of a tall page
// gives inside the clip the pixels of a paint that takes in the whole page,
// while the painter visits only the rows of a table near the clip.
#include "DocTestSupport.h"

#include "Vantrel/cairo/Vantrel.Canvas.Cairo.h"
#include "Vantrel/view/Vantrel.HtmlView.Core.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace doctest;

namespace {

// Striped rows, a row class with its own background, a column and a body
// background, outlines, a row span, a list marker beside its box, content
// moved far up out of a row below the view, and an overflow box that clips.
std::string TallTable(int rows)
{
  std::string h = "<!DOCTYPE html><style>body{font:13px sans-serif;margin:8px} td{padding:2px 6px;"
                  "border-bottom:1px solid #ddd} tr:nth-child(even) td{background:#f8f8f8} tr.r{background:#fde}"
                  " col.c{background:#def} tbody{background:#efe} .o{outline:3px solid #08f}"
                  " .up{position:relative;top:-400px;background:#c00;color:#fff}"
                  " .clip{overflow:hidden;height:10px} .big{height:300px;background:#0c0}</style>"
                  "<table><colgroup><col><col class=c></colgroup><tbody>";
  for (int r = 0; r < rows; ++r) {
    h += r % 7 == 0 ? "<tr class=r>" : "<tr>";
    h += "<td>192.168.1." + std::to_string(r % 254 + 1) + "</td>";
    if (r % 97 == 40)
      h += "<td rowspan=5 class=o>spans five rows</td>";
    else if (r % 97 > 40 && r % 97 < 45)
      ; // under the span
    else
      h += "<td>00:11:22:33:44:" + std::to_string(10 + r % 90) + "</td>";
    if (r % 50 == 30)
      h += "<td><ul><li>a marker</li></ul></td>";
    else if (r % 50 == 45)
      h += "<td><div class=up>moved up</div></td>";
    else if (r % 50 == 20)
      h += "<td><div class=clip><div class=big>hidden</div></div></td>";
    else
      h += "<td>Device " + std::to_string(r) + "</td>";
    h += "<td>Vendor</td></tr>";
  }
  return h + "</tbody></table><p>after the table</p>";
}

// Blocks, floats, inline boxes over several lines, a positioned box far
// below its parent and lists.
std::string TallBlocks(int paragraphs)
{
  std::string h = "<!DOCTYPE html><style>body{font:13px sans-serif;margin:8px} p{margin:6px 0}"
                  " em{background:#ffc;border:1px solid #c90} .f{float:left;width:60px;height:90px;background:#9cf}"
                  " .rel{position:relative} .abs{position:absolute;top:-500px;left:200px;width:80px;height:40px;"
                  "background:#f80} li{color:#333}</style>";
  for (int p = 0; p < paragraphs; ++p) {
    if (p % 9 == 0)
      h += "<div class=f></div>";
    h += "<p class=rel>Every device that joins the network answers with its address, and the program keeps "
         "<em>every device it has seen, marking the known ones, over more than one line of the view</em>; "
         "paragraph " +
         std::to_string(p) + (p % 11 == 10 ? "<span class=abs></span>" : "") + ".</p>";
    if (p % 13 == 6)
      h += "<ol><li>first</li><li>second</li></ol>";
  }
  return h;
}

struct View {
  View() : Core(&Canvas)
  {
    Core.Host.ClientWidth = [] { return 800.0f; };
    Core.Host.ClientHeight = [] { return 600.0f; };
    Core.Host.Scale = [] { return 1.0f; };
  }
  std::vector<uint8_t> Paint(const TVantrelPosition& clip)
  {
    std::vector<uint8_t> px(800 * 600 * 4);
    TVantrelPaintTarget target{px.data(), 800, 600, 800 * 4};
    Core.Paint(&target, clip);
    return px;
  }
  TVantrelCairoCanvas Canvas;
  TVantrelHtmlViewCore Core;
};

// The pixels of the rectangle of two 800 x 600 buffers that differ.
int Differences(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, const TVantrelPosition& r)
{
  int n = 0;
  for (int y = int(r.y); y < int(r.Bottom()); ++y)
    for (int x = int(r.x); x < int(r.Right()); ++x) {
      const size_t i = (size_t(y) * 800 + size_t(x)) * 4;
      n += a[i] != b[i] || a[i + 1] != b[i + 1] || a[i + 2] != b[i + 2] || a[i + 3] != b[i + 3];
    }
  return n;
}

// An element that counts how often its box is drawn.
int CellDraws = 0;
class TCountingTag : public TVantrelHtmlTag {
public:
  using TVantrelHtmlTag::TVantrelHtmlTag;
  void Draw(void* context, float x, float y, const TVantrelPosition* clip, TVantrelRenderItem* box) override
  {
    if (GetTagId() == sidTd)
      ++CellDraws;
    TVantrelHtmlTag::Draw(context, x, y, clip, box);
  }
};

class TCountingHost : public TTestHost {
public:
  TVantrelElement* CreateElement(const std::string& tag, const std::map<std::string, std::string>& attributes,
                                 TVantrelDocument* document) override
  {
    if (tag == "style")
      return nullptr;
    auto* e = new TCountingTag(document);
    e->SetTagName(tag);
    for (const auto& [name, value] : attributes)
      e->SetAttr(name, value);
    return e;
  }
  void GetViewport(TVantrelPosition& v) override { v = TVantrelPosition::Create(0, 0, 800, 600); }
};

} // namespace

TEST(VantrelPaintClip, ClippedPaintGivesTheWholePagesPixelsInsideTheClip)
{
  const struct {
    const char* name;
    std::string html;
  } docs[] = {{"table", TallTable(1200)}, {"blocks", TallBlocks(300)}};
  // The whole page and then some: no box is left out of this paint.
  const TVantrelPosition all = TVantrelPosition::Create(0, -1e6f, 800, 3e6f);
  const TVantrelPosition view = TVantrelPosition::Create(0, 0, 800, 600);
  const TVantrelPosition band = TVantrelPosition::Create(120, 150, 300, 210);
  for (const auto& doc : docs) {
    View v;
    v.Core.LoadHtml(doc.html, "");
    v.Paint(view);
    const float height = v.Core.ContentHeight();
    ASSERT_GT(height, 6000) << doc.name;
    for (float top : {0.0f, 700.0f, 5000.0f, 5350.0f, height / 2, height - 600}) {
      v.Core.ScrollTo(top);
      const std::vector<uint8_t> whole = v.Paint(all);
      EXPECT_EQ(Differences(whole, v.Paint(view), view), 0) << doc.name << " at " << top;
      EXPECT_EQ(Differences(whole, v.Paint(band), band), 0) << doc.name << " at " << top;
    }
  }
}

TEST(VantrelPaintClip, TablePaintVisitsTheRowsNearTheClipAndHitsTheSameCells)
{
  TCountingHost host;
  const int rows = 2000;
  auto d = TVantrelDocument::CreateFromString(TallTable(rows), &host);
  d->Render(800);
  std::vector<TVantrelElement*> cells;
  std::vector<TVantrelElement*> stack{d->Root()};
  while (!stack.empty()) {
    TVantrelElement* e = stack.back();
    stack.pop_back();
    if (e->GetTagId() == sidTd)
      cells.push_back(e);
    for (auto it = e->GetChildren().rbegin(); it != e->GetChildren().rend(); ++it)
      stack.push_back(*it);
  }
  ASSERT_FALSE(cells.empty());
  CellDraws = 0;
  d->Draw(nullptr, 0, 0, nullptr);
  EXPECT_EQ(CellDraws, int(cells.size()));

  const float height = d->Height();
  const float rowHeight = height / rows;
  // Every row the clip meets, a row beyond it on each side, and the cells
  // whose content was moved up from rows below (the .up ones: 400 px).
  const int bound = 4 * (int(600 / rowHeight) + 2 + int(400 / rowHeight) + 2);
  for (float top : {0.0f, height / 3, height - 600}) {
    const TVantrelPosition clip = TVantrelPosition::Create(0, 0, 800, 600);
    CellDraws = 0;
    d->Draw(nullptr, 0, -top, &clip);
    EXPECT_GT(CellDraws, 4 * int(500 / rowHeight)) << top;
    EXPECT_LE(CellDraws, bound) << top;
  }

  // Hit tests land on the cell under the point, deep in the table too.
  for (size_t i : {size_t(0), cells.size() / 2, cells.size() - 1}) {
    const TVantrelRenderItem* box = cells[i]->Renders.front();
    const TVantrelPosition at = box->GetAbsolutePosition();
    const float x = at.x + 1, y = at.y + 1;
    TVantrelElement* hit = d->ElementAtPoint(x, y, x, y);
    while (hit && hit != cells[i])
      hit = hit->GetParent();
    EXPECT_EQ(hit, cells[i]) << i;
  }
}

// An outline stands outside its box: a repaint of a strip that holds only
// the outline (not the box, nor, for a nested one, its parent's box) draws
// the outline's pixels there, as a paint of the whole view does.
TEST(VantrelPaintClip, AStripHoldingOnlyAnOutlineDrawsIt)
{
  const std::string html = "<!DOCTYPE html><style>body{margin:40px} .o{width:100px;height:50px;"
                           "outline:12px solid #f00} section{margin-top:40px;height:20px}"
                           " section .o{height:20px}</style><div class=o></div><section><div class=o></div>"
                           "</section>";
  View v;
  v.Core.LoadHtml(html, "");
  const TVantrelPosition view = TVantrelPosition::Create(0, 0, 800, 600);
  const std::vector<uint8_t> whole = v.Paint(view);
  // The first box spans 40..140 x 40..90 and its outline 28..152 x 28..102;
  // the second (and its section) 40..140 x 130..150, its outline 118..162.
  const struct {
    const char* Name;
    TVantrelPosition Strip;
  } strips[] = {
      {"below the first box", TVantrelPosition::Create(0, 93, 800, 8)},
      {"left of the first box", TVantrelPosition::Create(29, 0, 9, 600)},
      {"above the nested box and its section", TVantrelPosition::Create(0, 119, 800, 8)},
      {"below the nested box and its section", TVantrelPosition::Create(0, 153, 800, 8)},
  };
  for (const auto& s : strips) {
    SCOPED_TRACE(s.Name);
    const std::vector<uint8_t> part = v.Paint(s.Strip);
    int red = 0;
    for (int y = int(s.Strip.y); y < int(s.Strip.Bottom()); ++y)
      for (int x = int(s.Strip.x); x < int(s.Strip.Right()); ++x) {
        const size_t i = (size_t(y) * 800 + size_t(x)) * 4;
        red += part[i + 2] == 0xFF && part[i + 1] == 0 && part[i] == 0;
      }
    EXPECT_GT(red, 50);
    EXPECT_EQ(Differences(whole, part, s.Strip), 0);
  }
}
