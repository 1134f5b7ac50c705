#include "Vantrel/document/Vantrel.RenderTable.h"

#include "Vantrel/css/Vantrel.CssText.h"
#include "Vantrel/document/Vantrel.Container.h"
#include "Vantrel/document/Vantrel.Document.h"
#include "Vantrel/document/Vantrel.Element.h"
#include "Vantrel/document/Vantrel.HtmlTag.h"
#include "Vantrel/document/Vantrel.RenderInlineContext.h"

#include <algorithm>
#include <charconv>

namespace {

uint8_t DisplayOf(const TVantrelRenderItem* box)
{
  return box && box->Element && box->Element->GetCss() ? box->Element->GetCss()->Display : uint8_t(cdNone);
}

bool IsRowGroupDisplay(uint8_t d) { return d == cdTableHeaderGroup || d == cdTableFooterGroup || d == cdTableRowGroup; }

bool IsAutoOrPercent(const TVantrelCssLength& l) { return l.IsKeyword() || l.Units() == cssUnitsPercentage; }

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

float HorizontalOutlines(const TVantrelRenderItem* b) { return b->LeftOutline() + b->RightOutline(); }
float VerticalOutlines(const TVantrelRenderItem* b) { return b->TopOutline() + b->BottomOutline(); }

bool SameLength(const TVantrelBlockLength& a, const TVantrelBlockLength& b)
{
  return a.Value == b.Value && a.Kind == b.Kind;
}

// The same constraints for a cell's layout, the widths apart when widths is
// false. A block box works out its own constraints from the width, height,
// mode and depth of the block it is given (CalcContainingBlock) and reads no
// other part of it.
bool SameBlock(const TVantrelContainingBlock& a, const TVantrelContainingBlock& b, bool widths)
{
  return (!widths || (SameLength(a.Width, b.Width) && SameLength(a.RenderWidth, b.RenderWidth))) &&
         a.Width.Kind == b.Width.Kind && a.RenderWidth.Kind == b.RenderWidth.Kind && SameLength(a.Height, b.Height) &&
         a.ContextIndex == b.ContextIndex && a.SizeMode == b.SizeMode;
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
    if (SameBlock(cb, m.Block, true))
      return m.Result;
    constexpr float margin = 1.0f / 64;
    if (m.WidthFree && SameBlock(cb, m.Block, false) && cb.Width.Value - m.Inset >= m.NeedWidth + margin)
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

TVantrelRenderItem* MakeTable(TVantrelElement* e) { return new TVantrelRenderTable(e); }
TVantrelRenderItem* MakeTablePart(TVantrelElement* e) { return new TVantrelRenderTablePart(e); }
TVantrelRenderItem* MakeTableRow(TVantrelElement* e) { return new TVantrelRenderTableRow(e); }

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
  WalkColumns(0, 0);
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
                  c->Borders(), s->Width, s->Height);
  }
}

// ---- Column elements ----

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
    } else if (d == cdTableColumn) {
      column(box, true);
    } else if (IsColumnWrapper(box)) {
      WalkColumnsIn(box, mode, captionTop, index, paint);
    }
  }
}

void TVantrelRenderTable::PaintPartBackground(const TPartPaint& paint, TVantrelRenderItem* box)
{
  if (auto* tag = dynamic_cast<TVantrelHtmlTag*>(box->Element))
    tag->DrawPartBackground(paint.Device, paint.X, paint.Y, paint.Clip, box, paint.Cells);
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
    if (Grid->Columns[size_t(i)].CssWidth.IsKeyword())
      Grid->Columns[size_t(i)].CssWidth = width;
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
      !SameMargins(Last.Borders, Borders()) || !SameBlock(Last.Given, cb, false) || !SameBlock(Last.Own, own, false) ||
      Last.Columns.size() != Grid->Columns.size() * 3)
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
// and after the columns; with collapsing borders the negative of the border
// widths that overlap (the table's edges with the outer columns', and each
// pair of neighbouring columns'), of which the narrower one is shared.
float TVantrelRenderTable::HorizontalSpacing(bool separate) const
{
  const TVantrelTableGrid& g = *Grid;
  const int32_t cols = g.ColCount;
  float hs = 0;
  if (separate) {
    hs = float(cols + 1) * SpacingX;
  } else if (cols > 0) {
    hs -= std::min(g.Columns[0].BorderLeft, Borders().left);
    hs -= std::min(g.Columns[size_t(cols - 1)].BorderRight, Borders().right);
    for (int32_t i = 1; i < cols; ++i)
      hs -= std::min(g.Columns[size_t(i - 1)].BorderRight, g.Columns[size_t(i)].BorderLeft);
  }
  return hs;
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
        cell.MinWidth = MeasureCell(cell, cell.MinMeasure, own.WithWidth(HorizontalOutlines(box), TVantrelContainingBlock::smMeasureOnly), fc, laidOut);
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
  for (int32_t r = 0; r < rows; ++r) {
    TVantrelTableRow& row = g.Rows[size_t(r)];
    row.Height = 0;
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
    }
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
        if (cell.Box->OuterHeight() > sum)
          g.Rows[size_t(lr)].Height += cell.Box->OuterHeight() - sum;
      }
}

// The rows share out the table's set height (inside its padding and
// borders) or its least height, whichever is greater, less the room the
// spacings or overlapping borders take down the table, and are placed.
void TVantrelRenderTable::DistributeAndPlaceRows(const TVantrelContainingBlock& cb, const TVantrelContainingBlock& own,
                                                 bool separate)
{
  TVantrelTableGrid& g = *Grid;
  const uint8_t collapse = Element->GetCss()->BorderCollapse;
  const int32_t rows = g.RowCount;
  float vs = 0;
  if (separate) {
    vs = float(rows + 1) * SpacingY;
  } else if (rows > 0) {
    vs -= std::min(g.Rows[0].BorderTop, Borders().top);
    vs -= std::min(g.Rows[size_t(rows - 1)].BorderBottom, Borders().bottom);
    for (int32_t i = 1; i < rows; ++i)
      vs -= std::min(g.Rows[size_t(i - 1)].BorderBottom, g.Rows[size_t(i)].BorderTop);
  }
  const TVantrelCssProperties* s = Element->GetCss();
  float fixed = 0;
  if (own.Height.Kind != blkAuto && own.Height.Value > 0)
    fixed = own.Height.Value - Padding().Height() - Borders().Height();
  const float minimum =
      s->MinHeight.Units() == cssUnitsPercentage && !s->MinHeight.IsKeyword() ? s->MinHeight.CalcPercent(cb.Height.Value)
                                                                              : s->MinHeight.Value();
  g.DistributeRowHeights(std::max(fixed, minimum) - vs);
  g.PlaceRows(Borders(), collapse, SpacingY);
}

// Each cell box stretched over the rows it spans and its content aligned in
// it. Returns the bottom of the grid: the lowest row's bottom, less the
// bottom border it shares with the table, or with one more spacing.
float TVantrelRenderTable::PlaceCellsOverRows(bool separate)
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
      box->ApplyVerticalAlign();
    }
  if (!separate && rows > 0)
    bottom -= std::min(g.Rows.back().BorderBottom, Borders().bottom);
  else if (separate)
    bottom += SpacingY;
  return bottom;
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
  const uint8_t collapse = s->BorderCollapse;
  const bool separate = collapse == 1;
  TVantrelContainingBlock own;
  CalcContainingBlock(own, cb);
  const float W = own.RenderWidth.Value;
  const bool autoWidth = own.Width.Kind == blkAuto;

  // Column widths from the cells' least and greatest widths.
  const float hs = HorizontalSpacing(separate);
  const bool laidOut = MeasureCellWidths(own, W - hs, autoWidth, fc);
  ColumnWidthsFromCells(g);
  float minTotal = 0, maxTotal = 0;
  float tw = g.CalcColumnWidths(W - hs, autoWidth, s->TableLayout == 1, minTotal, maxTotal);
  tw += hs;
  minTotal += hs;
  maxTotal += hs;
  g.PlaceColumns(Borders(), collapse, SpacingX);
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
  DistributeAndPlaceRows(cb, own, separate);
  const float bottom = PlaceCellsOverRows(separate);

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

// ---- Painting and hit testing ----

TVantrelRenderItem::TInk TVantrelRenderTable::MeasureInk()
{
  // The table paints its captions and cells itself, at its content origin,
  // with no clip of its own.
  FInkTopFrom.clear();
  FInkBottomUpTo.clear();
  const TInk border = BorderInk();
  TInk ink = border;
  const TVantrelCssProperties* s = Element ? Element->GetCss() : nullptr;
  InkOpen = !s || !Grid || ScrollView() || s->Position == cpFixed || s->Position == cpSticky || s->HasTransform();
  InkInside = true;
  if (!Grid)
    return ink;
  auto unite = [&](const TInk& in) {
    ink.Left = std::min(ink.Left, in.Left + Pos.x);
    ink.Top = std::min(ink.Top, in.Top + Pos.y);
    ink.Right = std::max(ink.Right, in.Right + Pos.x);
    ink.Bottom = std::max(ink.Bottom, in.Bottom + Pos.y);
  };
  for (TVantrelRenderItem* caption : Grid->Captions) {
    unite(caption->MeasureInk());
    InkOpen = InkOpen || caption->InkOpen;
  }
  bool cellsOpen = false;
  std::vector<float> tops(size_t(Grid->RowCount)), bottoms(size_t(Grid->RowCount));
  std::vector<TVantrelPosition> fragments;
  for (int32_t r = 0; r < Grid->RowCount; ++r) {
    float top = 1e30f, bottom = -1e30f;
    if (TVantrelRenderItem* row = Grid->Rows[size_t(r)].Box) {
      fragments.clear();
      row->GetInlineBoxes(fragments);
      for (const TVantrelPosition& f : fragments) {
        top = std::min(top, f.y);
        bottom = std::max(bottom, f.Bottom());
      }
    }
    for (int32_t c = 0; c < Grid->ColCount; ++c)
      if (TVantrelRenderItem* cell = Grid->Cell(c, r)->Box) {
        const TInk in = cell->MeasureInk();
        cellsOpen = cellsOpen || cell->InkOpen;
        unite(in);
        top = std::min(top, in.Top);
        bottom = std::max(bottom, in.Bottom);
      }
    tops[size_t(r)] = top;
    bottoms[size_t(r)] = bottom;
  }
  InkOpen = InkOpen || cellsOpen;
  InkInside =
      ink.Left >= border.Left && ink.Top >= border.Top && ink.Right <= border.Right && ink.Bottom <= border.Bottom;
  if (cellsOpen)
    return ink;
  for (size_t r = 1; r < bottoms.size(); ++r)
    bottoms[r] = std::max(bottoms[r], bottoms[r - 1]);
  for (size_t r = tops.size(); r-- > 1;)
    tops[r - 1] = std::min(tops[r - 1], tops[r]);
  FInkTopFrom = std::move(tops);
  FInkBottomUpTo = std::move(bottoms);
  return ink;
}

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

void TVantrelRenderTable::PaintChildren(void* device, float x, float y, const TVantrelPosition* clip, int32_t layer,
                                        int32_t zIndex)
{
  if (!Grid)
    return;
  const float ox = x + Pos.x, oy = y + Pos.y;
  for (TVantrelRenderItem* caption : Grid->Captions) {
    if (layer == 1 && caption->IsVisible())
      caption->Element->Draw(device, ox, oy, clip, caption);
    caption->PaintChildren(device, ox, oy, clip, layer, zIndex);
  }
  // Only the rows that may paint into the clip are walked; the cells and
  // row backgrounds of the others would draw nothing in it.
  const TVantrelDocument* doc = Element ? Element->GetDocument() : nullptr;
  const bool cull = clip && doc && doc->InkCurrent();
  int32_t first = 0, last = Grid->RowCount - 1;
  if (cull)
    RowsMeeting(clip->y - oy, clip->Bottom() - oy, true, first, last);
  if (layer == 1) {
    // Column groups, columns, row groups, then rows: each later layer is
    // painted over the earlier ones, the cells over all of them.
    TPartPaint paint{device, ox, oy, clip, {}};
    for (int32_t r = first; r <= last; ++r)
      for (int32_t c = 0; c < Grid->ColCount; ++c)
        if (const TVantrelRenderItem* cell = Grid->Cell(c, r)->Box) {
          TVantrelPosition b = cell->Pos;
          b.Inflate(cell->Padding());
          b.Inflate(cell->Borders());
          paint.Cells.push_back(b);
        }
    WalkColumns(2, 0, &paint);
    WalkColumns(3, 0, &paint);
    for (auto& child : Children) {
      const uint8_t d = DisplayOf(child.get());
      if (d == cdTableFooterGroup || d == cdTableHeaderGroup || d == cdTableRowGroup)
        PaintPartBackground(paint, child.get());
    }
  }
  if (layer == 1)
    for (int32_t r = first; r <= last; ++r)
      if (const TVantrelTableRow& row = Grid->Rows[size_t(r)]; row.Box && row.Box->IsVisible())
        if (auto* tag = dynamic_cast<TVantrelHtmlTag*>(row.Box->Element))
          tag->DrawBackground(device, ox, oy, clip, row.Box);
  TVantrelContainer* host = doc ? doc->Container() : nullptr;
  for (int32_t r = first; r <= last; ++r)
    for (int32_t c = 0; c < Grid->ColCount; ++c) {
      TVantrelRenderItem* box = Grid->Cell(c, r)->Box;
      if (!box || (cull && !box->InkMeets(*clip, ox, oy)))
        continue;
      const float opacity = box->Element->GetCss()->Opacity;
      if (opacity < 1 && host)
        host->PushOpacity(opacity);
      if (layer == 1 && box->IsVisible())
        box->Element->Draw(device, ox, oy, clip, box);
      box->PaintChildren(device, ox, oy, clip, layer, zIndex);
      if (opacity < 1 && host)
        host->PopOpacity();
    }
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
    const float gy = py < c->Pos.y ? c->Pos.y - py : py > c->Pos.y + c->Pos.height ? py - (c->Pos.y + c->Pos.height) : 0;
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
