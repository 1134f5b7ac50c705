// The cell model of one table box: cells placed with their spans into rows
// and columns, the column widths and row heights, and the edges the table
// layout positions its boxes by. Plain arithmetic in CSS pixels.
#pragma once

#include "Vantrel/base/Vantrel.CssLength.h"
#include "Vantrel/base/Vantrel.Types.h"

#include <cstdint>
#include <string_view>
#include <vector>

struct TVantrelRenderItem;

// A measuring layout of a cell, kept for the layouts after it while the
// document's styles stay (see TVantrelRenderTable::DoRender).
struct TVantrelCellMeasure {
  bool Valid = false;
  int64_t Generation = 0;        // the document's style generation it holds for
  TVantrelContainingBlock Block; // what it was given
  float Result = 0;
  // No line broke for want of width: any containing block like Block whose
  // width leaves the content at least NeedWidth gives the same result.
  bool WidthFree = false;
  float NeedWidth = 0;
  float Inset = 0; // Block's width less the width the content was given
};

struct TVantrelTableCell {
  // Nil for a filler: a position covered by a span, or padding a short row.
  TVantrelRenderItem* Box = nullptr;
  uint32_t ColSpan = 1;
  uint32_t RowSpan = 1;
  float MinWidth = 0;
  float MaxWidth = 0;
  TVantrelMargins Borders;
  TVantrelCssLength CssWidth = TVantrelCssLength::CreateKeyword(0);
  TVantrelCssLength CssHeight = TVantrelCssLength::CreateKeyword(0);
  TVantrelCellMeasure MinMeasure, MaxMeasure;
};

struct TVantrelTableColumn {
  float MinWidth = 0, MaxWidth = 0, Width = 0;
  float BorderLeft = 0, BorderRight = 0;
  float Left = 0, Right = 0;
  TVantrelCssLength CssWidth = TVantrelCssLength::CreateKeyword(0);
  static TVantrelTableColumn Create(float minWidth, float maxWidth);
};

struct TVantrelTableRow {
  float Height = 0;
  float BorderTop = 0, BorderBottom = 0;
  float Top = 0, Bottom = 0;
  float MinHeight = 0;
  TVantrelRenderItem* Box = nullptr;
  TVantrelCssLength CssHeight = TVantrelCssLength::CreateKeyword(0);
  static TVantrelTableRow Create(float height, TVantrelRenderItem* box, const TVantrelCssLength& cssHeight);
};

using TVantrelTableCellList = std::vector<TVantrelTableCell>;

class TVantrelTableGrid {
public:
  // Most extra columns all column spans of a table may add, and most cell
  // positions (rows × columns) of a grid.
  static constexpr int32_t MaxSpanTotal = 999999;
  static constexpr int32_t MaxPositions = 1000000;

  int32_t RowCount = 0;
  int32_t ColCount = 0;
  std::vector<TVantrelTableCellList> CellRows;
  std::vector<TVantrelTableColumn> Columns;
  std::vector<TVantrelTableRow> Rows;
  // The table's caption boxes in document order (owned by the table box).
  std::vector<TVantrelRenderItem*> Captions;
  float CaptionTopHeight = 0, CaptionBottomHeight = 0;
  bool HasPercentColumns = false;

  // ---- Building: rows and cells, EndRowGroup around each group, Finish ----
  void AddRow(TVantrelRenderItem* box, const TVantrelCssLength& cssHeight);
  // Places a cell in the last row; does nothing before the first row.
  void AddCell(TVantrelRenderItem* box, int32_t colSpan, int32_t rowSpan, const TVantrelMargins& borders,
               const TVantrelCssLength& width, const TVantrelCssLength& height);
  bool IsOccupied(int32_t row, int32_t column) const;
  // Row spans end with their group.
  void EndRowGroup();
  void Finish();
  // Each column's declared width: the widest its cells that span no other
  // column declare (a percentage over a length); auto when none does.
  void DeclareColumnWidthsFromCells();

  // ---- Access ----
  // Nil outside the grid.
  TVantrelTableCell* Cell(int32_t column, int32_t row);
  // which: 0 MinWidth, 1 MaxWidth, 2 Width; others read 0 and write nothing.
  static float GetColumnValue(const TVantrelTableColumn& column, int32_t which);
  static void SetColumnValue(TVantrelTableColumn& column, int32_t which, float value);

  // ---- Sizing and placement ----
  void DistributeSpanMin(float amount, int32_t first, int32_t last) { DistributeSpan(amount, first, last, 0); }
  void DistributeSpanMax(float amount, int32_t first, int32_t last) { DistributeSpan(amount, first, last, 1); }
  // The sum of the used column widths.
  float CalcColumnWidths(float available, bool autoWidth, bool fixedLayout, float& minTotal, float& maxTotal);
  void DistributeWidth(float extra, int32_t first, int32_t last);
  void DistributeWidthToAuto(float extra, int32_t first, int32_t last);
  void DistributeRowHeights(float target);
  // borderCollapse: 1 separate, anything else collapse.
  void PlaceColumns(const TVantrelMargins& tableBorders, uint8_t borderCollapse, float spacing);
  void PlaceRows(const TVantrelMargins& tableBorders, uint8_t borderCollapse, float spacing);

private:
  // Per column, the row at which a row span through it ends (exclusive).
  std::vector<int32_t> FSpanEnd;
  int32_t FGroupStart = 0;
  int32_t FSpanTotal = 0;

  bool ColumnRange(int32_t first, int32_t last) const;
  void DistributeSpan(float amount, int32_t first, int32_t last, int32_t which);
};

// Lengths of 10,000,000 px or more (or below -10,000,000) are clamped;
// auto, calc and min/max/clamp pass unchanged.
TVantrelCssLength NormalizeTableLength(const TVantrelCssLength& length);
// Rounded to a whole number, halves to even, within ±10,000,000.
float RoundTableCoord(float x);
// A colspan or rowspan value: its leading whole number, 1 when there is
// none, raised to 1 and lowered to the maximum.
int32_t ReadSpanValue(std::string_view text, int32_t maximum);
