#include "Vantrel/layout/Vantrel.RenderTable.h"

#include "Vantrel/css/Vantrel.CssText.h"
#include "Vantrel/dom/Vantrel.Container.h"
#include "Vantrel/dom/Vantrel.Document.h"
#include "Vantrel/dom/Vantrel.Element.h"
#include "Vantrel/dom/Vantrel.HtmlTag.h"
#include "Vantrel/layout/Vantrel.RenderInlineContext.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <functional>

using namespace VantrelRenderTable;

namespace {

bool IsRowGroupDisplay(uint8_t d)
{
  return d == cdTableHeaderGroup || d == cdTableFooterGroup || d == cdTableRowGroup;
}

constexpr uint8_t BoxSizingBorderBox = 1;
constexpr uint8_t VerticalAlignBaseline = 0;
constexpr uint8_t BorderSeparate = 1; // border-collapse: separate

bool IsAutoOrPercent(const TVantrelCssLength& l)
{
  return l.IsKeyword() || l.Units() == cssUnitsPercentage;
}

// An anonymous box holding only columns, column groups or such wrappers.
bool IsColumnWrapper(const TVantrelRenderItem* box)
{
  if (!box->Element || !box->Element->Anonymous || box->Children.empty())
    return false;
  for (const auto& c : box->Children) {
    const uint8_t d = DisplayOf(c.get());
    if (d != cdTableColumn && d != cdTableColumnGroup && !IsColumnWrapper(c.get()))
      return false;
  }
  return true;
}

// Settles a child box and puts the box it gives in its place.
TVantrelRenderItem* InitChild(TVantrelRenderItem* parent, size_t index)
{
  TVantrelRenderItem* r = parent->Children[index]->Init();
  if (r && r != parent->Children[index].get()) {
    parent->Children[index].reset(r);
    r->Parent = parent;
  }
  return parent->Children[index].get();
}

float HorizontalOutlines(const TVantrelRenderItem* b)
{
  return b->LeftOutline() + b->RightOutline();
}

// Whether a box holds anything but collapsed white space.
bool HasContent(const TVantrelRenderItem* box)
{
  for (const auto& c : box->Children)
    if (!c->Skip && DisplayOf(c.get()) != cdNone)
      return true;
  return false;
}

// A cell's declared width as the width of its border box: a length the
// cell sets for its content grows by its padding and borders.
TVantrelCssLength OuterDeclaredWidth(const TVantrelRenderItem* cell)
{
  const TVantrelCssProperties* s = cell->Element->GetCss();
  const TVantrelCssLength& w = s->Width;
  if (w.IsKeyword() || w.Units() == cssUnitsPercentage || w.IsCalc() || w.IsMath() ||
      s->BoxSizing == BoxSizingBorderBox)
    return w;
  return NormalizeTableLength(TVantrelCssLength::Create(w.Value() + HorizontalOutlines(cell), w.Units()));
}
float VerticalOutlines(const TVantrelRenderItem* b)
{
  return b->TopOutline() + b->BottomOutline();
}

// A measuring layout of the cell box, or the one kept from an earlier
// layout that gives the same: the cell holds text and inline boxes only
// (its lines follow from the styles and the width alone), the document's
// styles did not change since, and it was given the same constraints, or
// constraints that differ only in a width that still leaves every line of
// it room.
float MeasureCell(TVantrelTableCell& cell, TVantrelCellMeasure& m, const TVantrelContainingBlock& cb,
                  TVantrelFormattingContext* fc, bool& laidOut)
{
  TVantrelRenderItem* box = cell.Box;
  const TVantrelDocument* doc = box->Element ? box->Element->GetDocument() : nullptr;
  if (doc && m.Valid && m.Generation == doc->StyleGeneration()) {
    if (cb.SameConstraints(m.Block, true))
      return m.Result;
    constexpr float margin = 1.0f / 64;
    if (m.WidthFree && cb.SameConstraints(m.Block, false) && cb.Width.Value - m.Inset >= m.NeedWidth + margin)
      return m.Result;
  }
  const float result = box->Render(0, 0, cb, fc, false);
  laidOut = true;
  m.Valid = false;
  const auto* content = dynamic_cast<const TVantrelRenderInlineContext*>(box);
  const TVantrelCssProperties* s = box->Element ? box->Element->GetCss() : nullptr;
  // Own widths of the cell other than auto would give the content a width
  // of their own.
  if (doc && content && content->StylesOnly && s && s->Width.IsKeyword() && s->MinWidth.IsKeyword() &&
      s->MaxWidth.IsKeyword()) {
    m.Valid = true;
    m.Generation = doc->StyleGeneration();
    m.Block = cb;
    m.Result = result;
    m.WidthFree = content->WidthFree;
    m.NeedWidth = content->NeedWidth;
    m.Inset = cb.Width.Value - content->AvailableWidth();
  }
  return result;
}

// Each column's least and greatest width: the greatest of its cells that
// span no other column, then every spanning cell's widths beyond the sum of
// the columns it spans shared out among them.
void ColumnWidthsFromCells(TVantrelTableGrid& g)
{
  const int32_t cols = g.ColCount, rows = g.RowCount;
  for (int32_t c = 0; c < cols; ++c) {
    TVantrelTableColumn& col = g.Columns[size_t(c)];
    col.MinWidth = col.MaxWidth = 0;
    for (int32_t r = 0; r < rows; ++r) {
      const TVantrelTableCell& cell = *g.Cell(c, r);
      if (cell.Box && cell.ColSpan <= 1) {
        col.MinWidth = std::max(col.MinWidth, cell.MinWidth);
        col.MaxWidth = std::max(col.MaxWidth, cell.MaxWidth);
      }
    }
  }
  for (int32_t c = 0; c < cols; ++c)
    for (int32_t r = 0; r < rows; ++r) {
      const TVantrelTableCell& cell = *g.Cell(c, r);
      if (!cell.Box || cell.ColSpan <= 1)
        continue;
      const int32_t last = int32_t(std::min<int64_t>(int64_t(c) + cell.ColSpan, cols)) - 1;
      float minSum = 0, maxSum = 0;
      for (int32_t i = c; i <= last; ++i) {
        minSum += g.Columns[size_t(i)].MinWidth;
        maxSum += g.Columns[size_t(i)].MaxWidth;
      }
      if (minSum < cell.MinWidth)
        g.DistributeSpanMin(cell.MinWidth - minSum, c, last);
      if (maxSum < cell.MaxWidth)
        g.DistributeSpanMax(cell.MaxWidth - maxSum, c, last);
    }
}

TVantrelRenderItem* MakeTable(TVantrelElement* e)
{
  return new TVantrelRenderTable(e);
}
TVantrelRenderItem* MakeTablePart(TVantrelElement* e)
{
  return new TVantrelRenderTablePart(e);
}
TVantrelRenderItem* MakeTableRow(TVantrelElement* e)
{
  return new TVantrelRenderTableRow(e);
}

} // namespace

int32_t ReadSpanAttr(const TVantrelElement* element, const char* name, int32_t maximum)
{
  return ReadSpanValue(element ? element->GetAttr(name, "1") : std::string("1"), maximum);
}

void RegisterTableBoxClasses()
{
  static const bool done = [] {
    RegisterDefaultBoxClass(bxTable, MakeTable);
    RegisterDefaultBoxClass(bxTablePart, MakeTablePart);
    RegisterDefaultBoxClass(bxTableRow, MakeTableRow);
    return true;
  }();
  (void)done;
}

std::unique_ptr<TVantrelRenderItem> TVantrelRenderTable::Clone() const
{
  auto box = std::make_unique<TVantrelRenderTable>(Element);
  box->BoxClass = BoxClass;
  return box;
}

std::unique_ptr<TVantrelRenderItem> TVantrelRenderTablePart::Clone() const
{
  auto box = std::make_unique<TVantrelRenderTablePart>(Element);
  box->BoxClass = BoxClass;
  return box;
}

std::unique_ptr<TVantrelRenderItem> TVantrelRenderTableRow::Clone() const
{
  auto box = std::make_unique<TVantrelRenderTableRow>(Element);
  box->BoxClass = BoxClass;
  return box;
}

void TVantrelRenderTableRow::GetInlineBoxes(std::vector<TVantrelPosition>& boxes) const
{
  for (const auto& c : Children) {
    if (DisplayOf(c.get()) != cdTableCell)
      continue;
    TVantrelPosition r;
    r.x = c->Pos.x - c->Padding().left - c->Borders().left;
    r.y = c->Pos.y - c->TopOutline() - Padding().top - Borders().top;
    r.width = c->Pos.width + c->Padding().Width() + c->Borders().Width();
    r.height = c->OuterHeight() + Padding().Height() + Borders().Height();
    boxes.push_back(r);
  }
}

// ---- Building the grid ----

TVantrelRenderItem* TVantrelRenderTable::Init()
{
  Grid = std::make_unique<TVantrelTableGrid>();
  for (auto& c : Children)
    if (DisplayOf(c.get()) == cdTableHeaderGroup)
      AddRowGroup(c.get());
  for (size_t i = 0; i < Children.size(); ++i) {
    const uint8_t d = DisplayOf(Children[i].get());
    if (d == cdTableRowGroup)
      AddRowGroup(Children[i].get());
    else if (d == cdTableRow)
      AddRowBox(Children[i].get());
    else if (d == cdTableCaption)
      Grid->Captions.push_back(InitChild(this, i));
  }
  for (auto& c : Children)
    if (DisplayOf(c.get()) == cdTableFooterGroup)
      AddRowGroup(c.get());
  Grid->Finish();
  const TVantrelCssProperties* s = Element ? Element->GetCss() : nullptr;
  SpacingX = SpacingY = 0;
  if (s && s->BorderCollapse == 1 && Element->GetDocument()) {
    SpacingX = Element->GetDocument()->ToPixels(s->BorderSpacingX, s->FontMetrics, 0);
    SpacingY = Element->GetDocument()->ToPixels(s->BorderSpacingY, s->FontMetrics, 0);
  }
  return this;
}

void TVantrelRenderTable::AddRowGroup(TVantrelRenderItem* group)
{
  Grid->EndRowGroup();
  for (auto& c : group->Children)
    if (DisplayOf(c.get()) == cdTableRow)
      AddRowBox(c.get());
  Grid->EndRowGroup();
}

void TVantrelRenderTable::AddRowBox(TVantrelRenderItem* row)
{
  if (IsColumnWrapper(row))
    return;
  Grid->AddRow(row, row->Element->GetCss()->Height);
  for (size_t i = 0; i < row->Children.size(); ++i) {
    if (DisplayOf(row->Children[i].get()) != cdTableCell)
      continue;
    TVantrelRenderItem* c = InitChild(row, i);
    const TVantrelCssProperties* s = c->Element->GetCss();
    Grid->AddCell(c, ReadSpanAttr(c->Element, "colspan", 1000), ReadSpanAttr(c->Element, "rowspan", 65534),
                  c->Borders(), OuterDeclaredWidth(c), s->Height);
  }
}

// ---- Column elements ----

// The declared width of each column in either layout. The automatic layout
// takes the widest its cells declare, else its column element's; the fixed
// layout takes its column element's, else what the cells of the first row
// declare (a cell spanning columns shares its width among them).
void TVantrelRenderTable::DeclareColumnWidths()
{
  TVantrelTableGrid& g = *Grid;
  const size_t cols = size_t(g.ColCount);
  const TVantrelCssLength none = TVantrelCssLength::CreateKeyword(0);
  // The cells' border widths may have changed since the grid was built.
  for (int32_t r = 0; r < g.RowCount; ++r)
    for (int32_t c = 0; c < g.ColCount; ++c)
      if (TVantrelTableCell& cell = *g.Cell(c, r); cell.Box)
        cell.CssWidth = OuterDeclaredWidth(cell.Box);
  g.DeclareColumnWidthsFromCells();
  FColumnElementWidths.assign(cols, none);
  WalkColumns(0, 0);
  FAutoLayoutWidths.assign(cols, none);
  FFixedLayoutWidths = FColumnElementWidths;
  for (size_t c = 0; c < cols; ++c)
    FAutoLayoutWidths[c] = g.Columns[c].CssWidth.IsKeyword() ? FColumnElementWidths[c] : g.Columns[c].CssWidth;
  if (g.RowCount > 0)
    for (size_t c = 0; c < cols; ++c) {
      const TVantrelTableCell& cell = *g.Cell(int32_t(c), 0);
      const TVantrelCssLength& w = cell.CssWidth;
      if (!cell.Box || w.IsKeyword() || w.IsCalc() || w.IsMath())
        continue;
      const size_t last = std::min(cols, c + cell.ColSpan);
      const TVantrelCssLength share = TVantrelCssLength::Create(w.Value() / float(last - c), w.Units());
      for (size_t i = c; i < last; ++i)
        if (FFixedLayoutWidths[i].IsKeyword())
          FFixedLayoutWidths[i] = share;
    }
}

void TVantrelRenderTable::WalkColumns(int32_t mode, float captionTop, const TPartPaint* paint)
{
  int32_t index = 0;
  WalkColumnsIn(this, mode, captionTop, index, paint);
}

void TVantrelRenderTable::WalkColumnsIn(TVantrelRenderItem* parent, int32_t mode, float captionTop, int32_t& index,
                                        const TPartPaint* paint)
{
  auto column = [&](TVantrelRenderItem* box, bool real) {
    const int32_t span = ReadSpanAttr(box->Element, "span", 1000);
    if (mode == 4)
      FColumnBoxes.push_back({box, index, span, !real});
    if (mode == 1)
      PositionColumnBox(box, index, span, captionTop);
    else if (mode == 0)
      ApplyColumnWidthAttr(box->Element, index, span);
    else if (mode == 3 && real && paint)
      PaintPartBackground(*paint, box);
    index = int32_t(std::min<int64_t>(int64_t(index) + span, INT32_MAX));
  };
  for (auto& child : parent->Children) {
    TVantrelRenderItem* box = child.get();
    const uint8_t d = DisplayOf(box);
    if (d == cdTableColumnGroup) {
      if (mode == 2) {
        if (paint)
          PaintPartBackground(*paint, box);
        continue;
      }
      const int32_t start = index;
      bool any = false;
      for (auto& c : box->Children)
        if (DisplayOf(c.get()) == cdTableColumn) {
          any = true;
          column(c.get(), true);
        }
      if (!any)
        column(box, false);
      else if (mode == 1)
        PositionColumnBox(box, start, index - start, captionTop);
      else if (mode == 4)
        FColumnBoxes.push_back({box, start, index - start, true});
    } else if (d == cdTableColumn) {
      column(box, true);
    } else if (IsColumnWrapper(box)) {
      WalkColumnsIn(box, mode, captionTop, index, paint);
    }
  }
}

void TVantrelRenderTable::PositionColumnBox(TVantrelRenderItem* box, int32_t start, int32_t span, float captionTop)
{
  box->Pos = TVantrelPosition();
  if (start >= Grid->ColCount || Grid->RowCount <= 0 || span <= 0)
    return;
  const int32_t last = int32_t(std::min<int64_t>(Grid->ColCount, int64_t(start) + span)) - 1;
  box->Pos.x = Grid->Columns[size_t(start)].Left;
  box->Pos.width = Grid->Columns[size_t(last)].Right - box->Pos.x;
  box->Pos.y = Grid->Rows.front().Top + captionTop;
  box->Pos.height = Grid->Rows.back().Bottom - Grid->Rows.front().Top;
}

void TVantrelRenderTable::ApplyColumnWidthAttr(TVantrelElement* element, int32_t start, int32_t span)
{
  if (!element)
    return;
  // A width the style sets wins over the attribute.
  if (const TVantrelCssLength& css = element->GetCss()->Width; !css.IsKeyword()) {
    for (int64_t i = start; i < int64_t(start) + span && i < Grid->ColCount; ++i)
      if (FColumnElementWidths[size_t(i)].IsKeyword())
        FColumnElementWidths[size_t(i)] = NormalizeTableLength(css);
    return;
  }
  std::string s = TrimChars(element->GetAttr("width", ""), CssWhitespaceChars);
  if (s.empty())
    return;
  TVantrelCssUnits units = cssUnitsPx;
  if (s.back() == '%') {
    s.pop_back();
    units = cssUnitsPercentage;
  }
  const std::string number = NumberPrefix(s);
  float v = 0;
  const char* end = number.data() + number.size();
  const auto r = std::from_chars(number.data(), end, v);
  if (number.empty() || r.ec != std::errc() || r.ptr != end)
    return;
  v = std::clamp(v, -10000000.0f, 10000000.0f);
  const TVantrelCssLength width = TVantrelCssLength::Create(v, units);
  for (int64_t i = start; i < int64_t(start) + span && i < Grid->ColCount; ++i)
    if (FColumnElementWidths[size_t(i)].IsKeyword())
      FColumnElementWidths[size_t(i)] = width;
}

// ---- Layout ----

namespace {

bool SameMargins(const TVantrelMargins& a, const TVantrelMargins& b)
{
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

} // namespace

bool TVantrelRenderTable::SameLayoutAgain(float x, float y, const TVantrelContainingBlock& cb,
                                          const TVantrelContainingBlock& own) const
{
  const TVantrelDocument* doc = Element->GetDocument();
  if (!Last.Valid || !doc || Last.Pass != doc->LayoutPass() || Last.Generation != doc->StyleGeneration() ||
      Last.X != x || Last.Y != y || !SameMargins(Last.Margins, Margins()) || !SameMargins(Last.Padding, Padding()) ||
      !SameMargins(Last.Borders, Borders()) || !Last.Given.SameConstraints(cb, false) ||
      !Last.Own.SameConstraints(own, false) || Last.Columns.size() != Grid->Columns.size() * 3)
    return false;
  for (size_t i = 0; i < Grid->Columns.size(); ++i) {
    const TVantrelTableColumn& c = Grid->Columns[i];
    if (Last.Columns[3 * i] != c.Left || Last.Columns[3 * i + 1] != c.Right || Last.Columns[3 * i + 2] != c.Width)
      return false;
  }
  return true;
}

void TVantrelRenderTable::KeepLayout(float x, float y, const TVantrelContainingBlock& cb,
                                     const TVantrelContainingBlock& own)
{
  const TVantrelDocument* doc = Element->GetDocument();
  Last.Valid = doc != nullptr;
  if (!doc)
    return;
  Last.Pass = doc->LayoutPass();
  Last.Generation = doc->StyleGeneration();
  Last.X = x;
  Last.Y = y;
  Last.Margins = Margins();
  Last.Padding = Padding();
  Last.Borders = Borders();
  Last.Given = cb;
  Last.Own = own;
  Last.Columns.clear();
  for (const TVantrelTableColumn& c : Grid->Columns) {
    Last.Columns.push_back(c.Left);
    Last.Columns.push_back(c.Right);
    Last.Columns.push_back(c.Width);
  }
  Last.Height = Pos.height;
}

// The room the spacings take across the table: one spacing before, between
// and after the columns (none with collapsing borders, whose cells share
// their borders by halves).
float TVantrelRenderTable::HorizontalSpacing() const
{
  return float(Grid->ColCount + 1) * SpacingX;
}

// Every cell's least and greatest width. A cell of the one column of a table
// of set width, or of a column of set width, is laid out at that width; any
// other is measured at its outlines alone and at the whole room (room is
// the table's width less the spacings). Returns true when a cell was laid
// out here: it no longer shows the last layout.
bool TVantrelRenderTable::MeasureCellWidths(const TVantrelContainingBlock& own, float room, bool autoWidth,
                                            TVantrelFormattingContext* fc)
{
  TVantrelTableGrid& g = *Grid;
  const int32_t cols = g.ColCount, rows = g.RowCount;
  bool laidOut = false;
  for (int32_t r = 0; r < rows; ++r)
    for (int32_t c = 0; c < cols; ++c) {
      TVantrelTableCell& cell = *g.Cell(c, r);
      TVantrelRenderItem* box = cell.Box;
      if (!box)
        continue;
      const TVantrelCssLength& cw = g.Columns[size_t(c)].CssWidth;
      if (cols == 1 && !autoWidth) {
        laidOut = true;
        const float w = box->Render(0, 0, own.WithWidth(room, 0), fc, false);
        cell.MinWidth = cell.MaxWidth = w;
        box->Pos.width = w - HorizontalOutlines(box);
      } else if (!IsAutoOrPercent(cw)) {
        const float width = cw.CalcPercent(own.Width.Value);
        laidOut = true;
        const float w = box->Render(0, 0, own.WithWidth(width, 0), fc, false);
        cell.MinWidth = cell.MaxWidth = std::max(width, w);
        box->Pos.width = cell.MinWidth - HorizontalOutlines(box);
      } else {
        cell.MinWidth =
            MeasureCell(cell, cell.MinMeasure,
                        own.WithWidth(HorizontalOutlines(box), TVantrelContainingBlock::smMeasureOnly), fc, laidOut);
        cell.MaxWidth = MeasureCell(cell, cell.MaxMeasure, own.WithWidth(room, TVantrelContainingBlock::smMeasureOnly),
                                    fc, laidOut);
      }
    }
  return laidOut;
}

// The rows' heights from their cells, laid out at the width of the columns
// they span. A cell that spans rows is left to the spanned rows, which grow
// their last row when together they are shorter than the cell.
void TVantrelRenderTable::MeasureRowHeights(const TVantrelContainingBlock& own, TVantrelFormattingContext* fc)
{
  TVantrelTableGrid& g = *Grid;
  const int32_t cols = g.ColCount, rows = g.RowCount;
  const bool quirks = Element->GetDocument() && Element->GetDocument()->IsQuirks();
  bool spanned = false;
  FCellBaselines.assign(size_t(rows) * size_t(cols), -1);
  FRowBaselines.assign(size_t(rows), -1);
  for (int32_t r = 0; r < rows; ++r) {
    TVantrelTableRow& row = g.Rows[size_t(r)];
    row.Height = 0;
    float below = 0; // the most the baseline cells reach below the row's baseline
    for (int32_t c = 0; c < cols; ++c) {
      const TVantrelTableCell& cell = *g.Cell(c, r);
      TVantrelRenderItem* box = cell.Box;
      if (!box)
        continue;
      const int32_t last = int32_t(std::min<int64_t>(int64_t(c) + cell.ColSpan - 1, cols - 1));
      const float span = g.Columns[size_t(last)].Right - g.Columns[size_t(c)].Left;
      float sum = float(last - c) * SpacingX;
      for (int32_t i = c; i <= last; ++i)
        sum += g.Columns[size_t(i)].Width;
      if (span > sum || sum - span >= 1.0f)
        sum = span; // the unrounded width only when it exceeds the span by less than a pixel
      box->Render(g.Columns[size_t(c)].Left, 0, own.WithWidth(sum, 0), fc, true);
      box->Pos.width = span - HorizontalOutlines(box);
      float declared = 0;
      if (!IsAutoOrPercent(cell.CssHeight)) {
        declared = cell.CssHeight.Value();
        if (!quirks && box->Element->GetCss()->BoxSizing == 0)
          declared += VerticalOutlines(box);
      }
      if (cell.RowSpan > 1)
        spanned = true;
      else
        row.Height = std::max({row.Height, box->OuterHeight(), declared});
      // A cell aligned by its baseline: the baseline of its first line (or
      // of what stands for one), else the bottom of its content; a cell
      // without content takes no part.
      // A cell spanning rows lines up with the first of them.
      if (box->Element->GetCss()->VerticalAlign == VerticalAlignBaseline && HasContent(box)) {
        const float b = std::min(box->GetFirstBaseline(), box->TopOutline() + box->Pos.height);
        FCellBaselines[size_t(r) * size_t(cols) + size_t(c)] = b;
        FRowBaselines[size_t(r)] = std::max(FRowBaselines[size_t(r)], b);
        if (cell.RowSpan <= 1)
          below = std::max(below, std::max(box->OuterHeight(), declared) - b);
      }
    }
    if (FRowBaselines[size_t(r)] >= 0)
      row.Height = std::max(row.Height, FRowBaselines[size_t(r)] + below);
  }
  if (spanned)
    for (int32_t c = 0; c < cols; ++c)
      for (int32_t r = 0; r < rows; ++r) {
        const TVantrelTableCell& cell = *g.Cell(c, r);
        const int32_t lr = int32_t(std::min<int64_t>(int64_t(r) + cell.RowSpan - 1, rows - 1));
        if (!cell.Box || lr == r)
          continue;
        float sum = 0;
        for (int32_t i = r; i <= lr; ++i)
          sum += g.Rows[size_t(i)].Height;
        // A cell aligned by its baseline needs the room it moves down too.
        float need = cell.Box->OuterHeight();
        if (const float b = FCellBaselines[size_t(r) * size_t(cols) + size_t(c)]; b >= 0)
          need += FRowBaselines[size_t(r)] - b;
        if (need > sum)
          g.Rows[size_t(lr)].Height += need - sum;
      }
}

// The rows share out the table's set height or its least height,
// whichever is greater, less the room the spacings take down the table,
// and are placed.
float TVantrelRenderTable::DistributeAndPlaceRows(const TVantrelContainingBlock& own)
{
  TVantrelTableGrid& g = *Grid;
  const float vs = float(g.RowCount + 1) * SpacingY;
  // The height and the least height are the box's (inside its padding and
  // borders with box-sizing: border-box); a table is never less high than
  // its rows need.
  const TVantrelCssProperties* s = Element->GetCss();
  const float inset = s->BoxSizing == BoxSizingBorderBox ? Padding().Height() + Borders().Height() : 0;
  float fixed = 0;
  if (own.Height.Kind != blkAuto && own.Height.Value > 0)
    fixed = own.Height.Value - inset;
  const float minimum = own.MinHeight.Kind == blkPx ? own.MinHeight.Value : 0;
  const float target = std::max(fixed, minimum);
  g.DistributeRowHeights(target - vs);
  g.PlaceRows(Borders(), BorderSeparate, SpacingY);
  return target;
}

// Each cell box stretched over the rows it spans and its content aligned in
// it. Returns the bottom of the grid: the lowest row's bottom with one more
// spacing.
float TVantrelRenderTable::PlaceCellsOverRows()
{
  TVantrelTableGrid& g = *Grid;
  const int32_t cols = g.ColCount, rows = g.RowCount;
  float bottom = 0;
  for (int32_t c = 0; c < cols; ++c)
    for (int32_t r = 0; r < rows; ++r) {
      const TVantrelTableCell& cell = *g.Cell(c, r);
      TVantrelRenderItem* box = cell.Box;
      if (!box)
        continue;
      const int32_t lr = int32_t(std::min<int64_t>(int64_t(r) + cell.RowSpan - 1, rows - 1));
      box->Pos.y = g.Rows[size_t(r)].Top + box->TopOutline();
      box->Pos.height = g.Rows[size_t(lr)].Bottom - g.Rows[size_t(r)].Top - VerticalOutlines(box);
      bottom = std::max(bottom, g.Rows[size_t(lr)].Bottom);
      // A cell aligned by its baseline moves its content down to the row's
      // baseline, as padding above it for this layout.
      const size_t at = size_t(r) * size_t(cols) + size_t(c);
      if (at < FCellBaselines.size() && FCellBaselines[at] >= 0) {
        const float shift = std::min(FRowBaselines[size_t(r)] - FCellBaselines[at], box->Pos.height);
        if (shift > 0) {
          box->MutablePadding().top += shift;
          box->Pos.y += shift;
          box->Pos.height -= shift;
        }
      }
      box->ApplyVerticalAlign();
    }
  return bottom + SpacingY;
}

// The top captions, one under the other, end at the outer edge of the top
// border; the cells move down by their height, which is returned.
float TVantrelRenderTable::PlaceTopCaptions(const TVantrelContainingBlock& captionCb, TVantrelFormattingContext* fc)
{
  TVantrelTableGrid& g = *Grid;
  const int32_t cols = g.ColCount, rows = g.RowCount;
  float t = -Borders().top;
  for (TVantrelRenderItem* caption : g.Captions)
    if (caption->Element->GetCss()->CaptionSide == 0) {
      caption->Render(-Borders().left, t, captionCb, fc, false);
      t += caption->OuterHeight();
    }
  const float H = t + Borders().top;
  g.CaptionTopHeight = H;
  if (H != 0)
    for (int32_t r = 0; r < rows; ++r) {
      for (int32_t c = 0; c < cols; ++c)
        if (TVantrelRenderItem* box = g.Cell(c, r)->Box)
          box->Pos.y += H;
    }
  return H;
}

// The bottom captions, one under the other, start below the outer edge of
// the bottom border (the grid's bottom moved down by the top captions);
// returns their height.
float TVantrelRenderTable::PlaceBottomCaptions(const TVantrelContainingBlock& captionCb, float bottom, float captionTop,
                                               TVantrelFormattingContext* fc)
{
  TVantrelTableGrid& g = *Grid;
  float b = 0;
  for (TVantrelRenderItem* caption : g.Captions)
    if (caption->Element->GetCss()->CaptionSide == 1) {
      caption->Render(-Borders().left, bottom + Borders().bottom + captionTop + b, captionCb, fc, false);
      b += caption->OuterHeight();
    }
  g.CaptionBottomHeight = b;
  return b;
}

// Rows, row groups and columns over the cells; rows are placed afresh at
// every layout (a row without cells too), so a relayout moves nothing. A row
// group spans its first row to its last.
void TVantrelRenderTable::PlaceRowsGroupsAndColumns(float captionTop)
{
  TVantrelTableGrid& g = *Grid;
  const int32_t cols = g.ColCount;
  for (const TVantrelTableRow& row : g.Rows)
    if (row.Box) {
      row.Box->Pos.y = row.Top + captionTop;
      if (cols > 0) {
        row.Box->Pos.x = g.Columns[0].Left;
        row.Box->Pos.width = g.Columns.back().Right - g.Columns[0].Left;
        row.Box->Pos.height = row.Bottom - row.Top;
      }
    }
  for (auto& child : Children) {
    if (!IsRowGroupDisplay(DisplayOf(child.get())))
      continue;
    const TVantrelRenderItem* first = nullptr;
    const TVantrelRenderItem* last = nullptr;
    for (auto& c : child->Children)
      if (DisplayOf(c.get()) == cdTableRow) {
        if (!first)
          first = c.get();
        last = c.get();
      }
    if (!first)
      continue;
    child->Pos.x = first->Pos.x;
    child->Pos.y = first->Pos.y;
    child->Pos.width = first->Pos.width;
    child->Pos.height = last->Pos.y + last->Pos.height - first->Pos.y;
  }
  WalkColumns(1, captionTop);
}

// The table's layout: the columns' widths from their cells, then (unless
// the columns came out as in the last layout, which still holds) the rows'
// heights, the cells over their rows, the captions above and below, and
// the row, group and column boxes over the cells. Returns the table's outer
// width.
float TVantrelRenderTable::DoRender(float x, float y, const TVantrelContainingBlock& cb, TVantrelFormattingContext* fc,
                                    bool)
{
  if (!Grid || !Element)
    return 0;
  TVantrelTableGrid& g = *Grid;
  const TVantrelCssProperties* s = Element->GetCss();
  // With collapsing borders the cells and the table take their halves of
  // the borders that win; the grid is then laid out as with separate
  // borders and no spacing between them.
  if (s->BorderCollapse != BorderSeparate)
    ResolveCollapsedBorders();
  else
    DropCollapsedBorders();
  TVantrelContainingBlock own;
  CalcContainingBlock(own, cb);
  const float W = own.RenderWidth.Value;
  const bool autoWidth = own.Width.Kind == blkAuto;

  // The fixed layout needs a set width; without one a table is laid out
  // by its content.
  const bool fixedLayout = s->TableLayout == 1 && !autoWidth;
  DeclareColumnWidths();
  for (size_t c = 0; c < g.Columns.size() && c < FAutoLayoutWidths.size(); ++c)
    g.Columns[c].CssWidth = fixedLayout ? FFixedLayoutWidths[c] : FAutoLayoutWidths[c];

  // Column widths from the cells' least and greatest widths.
  const float hs = HorizontalSpacing();
  bool laidOut = MeasureCellWidths(own, W - hs, autoWidth, fc);
  ColumnWidthsFromCells(g);
  float minTotal = 0, maxTotal = 0;
  float tw = g.CalcColumnWidths(W - hs, autoWidth, fixedLayout, minTotal, maxTotal);
  tw += hs;
  minTotal += hs;
  maxTotal += hs;
  // A table of set width is never narrower, also without any column; no
  // table is narrower than the narrowest its captions can be (they span
  // its border box).
  if (own.Width.Kind == blkPx)
    tw = std::max(tw, W);
  for (TVantrelRenderItem* caption : g.Captions) {
    laidOut = true; // the caption is placed again below
    const float least =
        caption->Render(0, 0, own.WithWidth(HorizontalOutlines(caption), TVantrelContainingBlock::smMeasureOnly), fc,
                        false) -
        Borders().left - Borders().right;
    if (least > tw && g.ColCount > 0)
      g.DistributeWidthToAuto(least - tw, 0, g.ColCount - 1);
    tw = std::max(tw, least);
    maxTotal = std::max(maxTotal, least);
  }
  g.PlaceColumns(Borders(), BorderSeparate, SpacingX);
  // A table of set width is as wide as its columns; an auto one no wider
  // than its content needs unless a column has a percentage width.
  auto result = [&] {
    if (own.Width.Kind == blkPx)
      return HorizontalOutlines(this) + tw;
    return HorizontalOutlines(this) + (g.HasPercentColumns ? tw : std::min(tw, maxTotal));
  };
  if (!laidOut && SameLayoutAgain(x, y, cb, own)) {
    Pos.x = x + LeftOutline();
    Pos.y = y + TopOutline();
    Pos.width = tw;
    Pos.height = Last.Height;
    return result();
  }

  MeasureRowHeights(own, fc);
  const float target = DistributeAndPlaceRows(own);
  const float bottom = std::max(PlaceCellsOverRows(), target);

  const TVantrelContainingBlock captionCb = own.WithWidth(Borders().left + tw + Borders().right, 0);
  const float H = PlaceTopCaptions(captionCb, fc);
  const float b = PlaceBottomCaptions(captionCb, bottom, H, fc);

  PlaceRowsGroupsAndColumns(H);

  Pos.x = x + LeftOutline();
  Pos.y = y + TopOutline();
  Pos.width = tw;
  Pos.height = bottom + H + b;
  KeepLayout(x, y, cb, own);
  return result();
}

// ---- Collapsing borders ----

namespace VantrelRenderTable {

uint8_t DisplayOf(const TVantrelRenderItem* box)
{
  return box && box->Element && box->Element->GetCss() ? box->Element->GetCss()->Display : uint8_t(cdNone);
}

int32_t StyleRank(uint8_t style)
{
  switch (style) {
  case bsDouble:
    return 8;
  case bsSolid:
    return 7;
  case bsDashed:
    return 6;
  case bsDotted:
    return 5;
  case bsRidge:
    return 4;
  case bsOutset:
    return 3;
  case bsGroove:
    return 2;
  case bsInset:
    return 1;
  default:
    return 0;
  }
}

bool Shows(const TVantrelBorderSide& side)
{
  return side.Style != bsNone && side.Style != bsHidden && side.Width > 0;
}

float BeforeHalf(float width)
{
  return std::floor(width * 0.5f);
}

float AfterHalf(float width)
{
  return width - BeforeHalf(width);
}

} // namespace VantrelRenderTable

namespace {

// A border offered to an edge: hidden wins over all, none loses to all,
// then the wider wins, then the higher style. The borders come cells
// first, then rows, row groups, columns, column groups and the table, and
// of one kind the one to the left or above first, so that a tie keeps the
// border there.
void OfferBorder(TVantrelTableEdge& edge, const TVantrelBorderSide& side)
{
  if (edge.Hidden)
    return;
  if (side.Style == bsHidden) {
    edge.Hidden = true;
    edge.Side.Clear();
    return;
  }
  if (!Shows(side))
    return;
  const TVantrelBorderSide& now = edge.Side;
  if (!Shows(now) || side.Width > now.Width ||
      (side.Width == now.Width && StyleRank(side.Style) > StyleRank(now.Style)))
    edge.Side = side;
}

} // namespace

void TVantrelRenderTable::ResolveCollapsedBorders()
{
  TVantrelTableGrid& g = *Grid;
  const int32_t rows = g.RowCount, cols = g.ColCount;
  FVerticalEdges.assign(size_t(rows) * size_t(cols + 1), TVantrelTableEdge());
  FHorizontalEdges.assign(size_t(rows + 1) * size_t(cols), TVantrelTableEdge());
  auto vertical = [&](int32_t r, int32_t x) -> TVantrelTableEdge& {
    return FVerticalEdges[size_t(r) * size_t(cols + 1) + size_t(x)];
  };
  auto horizontal = [&](int32_t y, int32_t c) -> TVantrelTableEdge& {
    return FHorizontalEdges[size_t(y) * size_t(cols) + size_t(c)];
  };
  // A box's borders around the grid rows [r0, r1) and columns [c0, c1).
  auto offer = [&](const TVantrelRenderItem* box, int32_t r0, int32_t r1, int32_t c0, int32_t c1) {
    if (!box || !box->Element || r0 >= r1 || c0 >= c1)
      return;
    const TVantrelBorders b = BordersFromCss(box->Element->GetCss()->Borders);
    for (int32_t r = r0; r < r1; ++r) {
      OfferBorder(vertical(r, c0), b.Left);
      OfferBorder(vertical(r, c1), b.Right);
    }
    for (int32_t c = c0; c < c1; ++c) {
      OfferBorder(horizontal(r0, c), b.Top);
      OfferBorder(horizontal(r1, c), b.Bottom);
    }
  };
  auto cellEnd = [](int32_t start, uint32_t span, int32_t count) {
    return int32_t(std::min<int64_t>(int64_t(start) + span, count));
  };
  for (int32_t r = 0; r < rows; ++r)
    for (int32_t c = 0; c < cols; ++c)
      if (const TVantrelTableCell& cell = *g.Cell(c, r); cell.Box)
        offer(cell.Box, r, cellEnd(r, cell.RowSpan, rows), c, cellEnd(c, cell.ColSpan, cols));
  for (int32_t r = 0; r < rows; ++r)
    offer(g.Rows[size_t(r)].Box, r, r + 1, 0, cols);
  for (auto& child : Children) {
    if (!IsRowGroupDisplay(DisplayOf(child.get())))
      continue;
    int32_t first = -1, last = -1;
    for (int32_t r = 0; r < rows; ++r)
      if (g.Rows[size_t(r)].Box && g.Rows[size_t(r)].Box->Parent == child.get()) {
        if (first < 0)
          first = r;
        last = r;
      }
    if (first >= 0)
      offer(child.get(), first, last + 1, 0, cols);
  }
  FColumnBoxes.clear();
  WalkColumns(4, 0);
  for (bool groups : {false, true})
    for (const TColumnBox& col : FColumnBoxes)
      if (col.Group == groups && col.Start < cols)
        offer(col.Box, 0, rows, col.Start, cellEnd(col.Start, uint32_t(std::max(col.Span, 0)), cols));
  offer(this, 0, rows, 0, cols);

  // Each cell's borders: its halves of the widest edges on its sides; the
  // table's: the halves outside the first row's outer edges, and of the
  // widest edges above the first row and below the last.
  auto width = [](const TVantrelTableEdge& e) { return e.Hidden ? 0.0f : e.Side.Width; };
  for (int32_t r = 0; r < rows; ++r)
    for (int32_t c = 0; c < cols; ++c) {
      const TVantrelTableCell& cell = *g.Cell(c, r);
      if (!cell.Box)
        continue;
      const int32_t r1 = cellEnd(r, cell.RowSpan, rows), c1 = cellEnd(c, cell.ColSpan, cols);
      TVantrelMargins m;
      for (int32_t i = r; i < r1; ++i) {
        m.left = std::max(m.left, AfterHalf(width(vertical(i, c))));
        m.right = std::max(m.right, BeforeHalf(width(vertical(i, c1))));
      }
      for (int32_t i = c; i < c1; ++i) {
        m.top = std::max(m.top, AfterHalf(width(horizontal(r, i))));
        m.bottom = std::max(m.bottom, BeforeHalf(width(horizontal(r1, i))));
      }
      cell.Box->SetCollapsedBorders(&m);
    }
  TVantrelMargins t;
  if (rows > 0 && cols > 0) {
    for (int32_t r = 0; r < rows; ++r) {
      t.left = std::max(t.left, BeforeHalf(width(vertical(r, 0))));
      t.right = std::max(t.right, AfterHalf(width(vertical(r, cols))));
    }
    for (int32_t c = 0; c < cols; ++c) {
      t.top = std::max(t.top, BeforeHalf(width(horizontal(0, c))));
      t.bottom = std::max(t.bottom, AfterHalf(width(horizontal(rows, c))));
    }
  }
  SetCollapsedBorders(&t);
  // Rows, groups and columns give their borders to the edges and keep none.
  const TVantrelMargins zero;
  ForEachPart([&](TVantrelRenderItem* part) { part->SetCollapsedBorders(&zero); });
}

void TVantrelRenderTable::ForEachPart(const std::function<void(TVantrelRenderItem*)>& visit)
{
  for (const TVantrelTableRow& row : Grid->Rows)
    if (row.Box)
      visit(row.Box);
  for (auto& child : Children)
    if (IsRowGroupDisplay(DisplayOf(child.get())))
      visit(child.get());
  FColumnBoxes.clear();
  WalkColumns(4, 0);
  for (const TColumnBox& col : FColumnBoxes)
    visit(col.Box);
}

void TVantrelRenderTable::DropCollapsedBorders()
{
  if (!CollapsedBorders())
    return;
  FVerticalEdges.clear();
  FHorizontalEdges.clear();
  SetCollapsedBorders(nullptr);
  for (int32_t r = 0; r < Grid->RowCount; ++r)
    for (int32_t c = 0; c < Grid->ColCount; ++c)
      if (TVantrelRenderItem* box = Grid->Cell(c, r)->Box)
        box->SetCollapsedBorders(nullptr);
  ForEachPart([](TVantrelRenderItem* part) { part->SetCollapsedBorders(nullptr); });
}

// ---- Painting and hit testing ----

void TVantrelRenderTable::RowsMeeting(float top, float bottom, bool current, int32_t& first, int32_t& last) const
{
  first = 0;
  last = Grid->RowCount - 1;
  if (!current || FInkTopFrom.size() != size_t(Grid->RowCount) || Grid->RowCount == 0)
    return;
  // Rows before first end above the band, rows after last start below it.
  first = int32_t(std::lower_bound(FInkBottomUpTo.begin(), FInkBottomUpTo.end(), top - 1) - FInkBottomUpTo.begin());
  last = int32_t(std::upper_bound(FInkTopFrom.begin(), FInkTopFrom.end(), bottom + 1) - FInkTopFrom.begin()) - 1;
}

TVantrelElement* TVantrelRenderTable::ChildAtPoint(float x, float y, float clientX, float clientY, int32_t, int32_t,
                                                   const TAcceptTest* accept)
{
  if (!Grid || !Element)
    return nullptr;
  if (Element->GetCss()->Overflow != 0 && !Pos.Contains(x, y))
    return nullptr;
  float lx = x - Pos.x, ly = y - Pos.y;
  if (ScrollView()) {
    lx += ScrollView()->ScrollX();
    ly += ScrollView()->ScrollY();
  }
  auto local = [&](TVantrelRenderItem* box, float& px, float& py) {
    px = lx;
    py = ly;
    if (box->Element->GetCss()->HasTransform())
      box->UntransformPoint(px, py);
  };
  for (auto it = Grid->Captions.rbegin(); it != Grid->Captions.rend(); ++it) {
    float px, py;
    local(*it, px, py);
    if (TVantrelElement* h = (*it)->GetElementAtPoint(px, py, clientX, clientY, accept))
      return h;
  }
  const TVantrelDocument* doc = Element->GetDocument();
  const bool cull = doc && doc->InkCurrent();
  const TVantrelPosition point = TVantrelPosition::Create(lx, ly, 0, 0);
  int32_t first = 0, last = Grid->RowCount - 1;
  RowsMeeting(ly, ly, cull, first, last);
  for (int32_t r = last; r >= first; --r)
    for (int32_t c = Grid->ColCount - 1; c >= 0; --c) {
      TVantrelRenderItem* box = Grid->Cell(c, r)->Box;
      if (!box || (cull && !box->InkMeets(point, 0, 0)))
        continue;
      float px, py;
      local(box, px, py);
      if (TVantrelElement* h = box->GetElementAtPoint(px, py, clientX, clientY, accept))
        return h;
      if (box->HitsBox(px, py) && (!accept || (*accept)(box)))
        return box->Element;
    }
  return nullptr;
}

namespace {

// (x, y) in the box's parent's content coordinates, untransformed through
// the box when its element has a transform.
void IntoBox(const TVantrelRenderItem* box, float x, float y, float& px, float& py)
{
  px = x;
  py = y;
  if (box->Element && box->Element->GetCss()->HasTransform())
    box->UntransformPoint(px, py);
}

bool ClipsOut(const TVantrelRenderItem* box, float x, float y)
{
  return box->Element && box->Element->GetCss()->Overflow != 0 && !box->Pos.Contains(x, y);
}

struct TNearestText {
  TVantrelElement* Element = nullptr;
  float Score = 0;
};

void NearestTextIn(TNearestText& best, const TVantrelRenderItem* b, float x, float y)
{
  if (b->Skip || DisplayOf(b) == cdNone || ClipsOut(b, x, y))
    return;
  float lx = x - b->Pos.x, ly = y - b->Pos.y;
  if (b->ScrollView()) {
    lx += b->ScrollView()->ScrollX();
    ly += b->ScrollView()->ScrollY();
  }
  for (const auto& child : b->Children) {
    const TVantrelRenderItem* c = child.get();
    if (c->Skip || DisplayOf(c) == cdNone)
      continue;
    float px, py;
    IntoBox(c, lx, ly, px, py);
    if (DisplayOf(c) != cdInlineText) {
      NearestTextIn(best, c, px, py);
      continue;
    }
    if (!c->IsVisible())
      continue;
    const float gx = px < c->Pos.x ? c->Pos.x - px : px > c->Pos.x + c->Pos.width ? px - (c->Pos.x + c->Pos.width) : 0;
    const float gy = py < c->Pos.y                   ? c->Pos.y - py
                     : py > c->Pos.y + c->Pos.height ? py - (c->Pos.y + c->Pos.height)
                                                     : 0;
    const float d = gy * 10000 + gx;
    if (!best.Element || d < best.Score) {
      best.Element = c->Element;
      best.Score = d;
    }
  }
}

} // namespace

bool TVantrelRenderTable::LocalPoint(float x, float y, float& lx, float& ly) const
{
  if (Skip || DisplayOf(this) == cdNone || !Grid || ClipsOut(this, x, y))
    return false;
  lx = x - Pos.x;
  ly = y - Pos.y;
  if (ScrollView()) {
    lx += ScrollView()->ScrollX();
    ly += ScrollView()->ScrollY();
  }
  return true;
}

TVantrelElement* TVantrelRenderTable::GetTextAt(float x, float y)
{
  float lx, ly;
  if (!LocalPoint(x, y, lx, ly))
    return nullptr;
  auto ask = [&](TVantrelRenderItem* box) {
    float px, py;
    IntoBox(box, lx, ly, px, py);
    return box->GetTextAt(px, py);
  };
  for (auto it = Grid->Captions.rbegin(); it != Grid->Captions.rend(); ++it)
    if (TVantrelElement* e = ask(*it))
      return e;
  for (int32_t r = Grid->RowCount - 1; r >= 0; --r)
    for (int32_t c = Grid->ColCount - 1; c >= 0; --c)
      if (TVantrelRenderItem* box = Grid->Cell(c, r)->Box)
        if (TVantrelElement* e = ask(box))
          return e;
  return nullptr;
}

TVantrelElement* TVantrelRenderTable::GetNearestText(float x, float y)
{
  float lx, ly;
  if (!LocalPoint(x, y, lx, ly))
    return nullptr;
  TNearestText best;
  auto search = [&](const TVantrelRenderItem* box) {
    float px, py;
    IntoBox(box, lx, ly, px, py);
    NearestTextIn(best, box, px, py);
  };
  for (TVantrelRenderItem* caption : Grid->Captions)
    search(caption);
  for (int32_t r = 0; r < Grid->RowCount; ++r)
    for (int32_t c = 0; c < Grid->ColCount; ++c)
      if (const TVantrelRenderItem* box = Grid->Cell(c, r)->Box)
        search(box);
  return best.Element;
}
