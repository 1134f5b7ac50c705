// Lists that size their columns before the user sees them, from a few
// sample texts per column (the widest values the window expects) and the
// header captions; widths and minimum widths only grow there. That fit runs
// when the window is about to show and again when the samples, a caption or
// a column's visibility change. Once rows arrive the columns are fitted to
// the cells as they are painted (pictures and check boxes counted).
#pragma once

#include "Braxel/Braxel.Platform.Qt.h"

#include <string>
#include <vector>

class QWidget;

struct TColumnFitTexts {
  std::vector<std::string> Texts; // empty entries are ignored
  bool WithImage = false;         // the cells also show the node image
};

namespace TreeFit {

class TBraxelStringTree : public ::TBraxelStringTree {
  Q_OBJECT
public:
  explicit TBraxelStringTree(QWidget* Parent = nullptr);

  // Index must be a column of the list.
  void SetColumnTexts(TColumnIndex Index, const std::vector<std::string>& Texts, bool WithImage);
  void SetColumnText(TColumnIndex Index, const std::string& Text, bool WithImage);
  // Widens the window that holds the list so that all columns fit, within
  // the work area. When the first rows then widen the columns, the window
  // widens again, unless the user has sized it since.
  void FitFormWidth();
  // Fits again when a caption or a visibility changed since the last fit.
  void CheckColumnsChanged();
  void FitColumns();
  // Every caption with a mark of its visibility.
  std::string GetColumnSignature() const;
  // The width the sample texts of a column need (0 without samples).
  int32_t GetColumnTextsWidth(TColumnIndex Column);
  // The width all visible columns take: the auto-size column at its
  // minimum, or with Cells as wide as its widest cell once rows were fitted.
  int32_t GetColumnsWidth(bool Cells = false);
  bool WaitingForShow() const { return FWaitForShow; }

  // The auto-size column while hoAutoResize is set, else -1.
  TColumnIndex GetFitAutoSizeIndex() const;
  // The list's minimum width as the window gave it (scaled with the layout).
  int32_t DesignMinWidth() const { return FDesignMinWidth; }
  // The screen's resolution changed: the design minimum width follows, then
  // the columns fit again.
  void DoAutoAdjustLayout(double X, double Y) override;
  // A fit to the cells keeps the caption whole too.
  int32_t GetMaxColumnWidth(TColumnIndex Column, bool UseSmartColumnWidth) override;
  // Rows that arrive are fitted: the first ones the list gets fit every
  // column to its cells; later ones widen a column they do not fit in.
  PBraxelNode AddChild(PBraxelNode Parent, void* UserData = nullptr) override;
  void StructureChange(PBraxelNode Node, TChangeReason Reason) override;
  // Whether the rows have been fitted to once.
  bool RowsFitted() const { return FRowsFitted; }

protected:
  bool eventFilter(QObject* Watched, QEvent* E) override;
  void showEvent(QShowEvent* E) override;
  void ColumnsChanged(TColumnIndex Column) override;
  void DoFreeNode(PBraxelNode Node) override;

private:
  int32_t MeasureTextWidth(const std::string& Text, bool Bold);
  void FitGroupTexts(TColumnIndex AutoIndex);
  void UpdateMinWidth();
  void WatchForm();
  void KeepDesignMinWidth();
  void QueueRowFit();
  void FitToRows();

  std::vector<TColumnFitTexts> FColumnTexts;
  QWidget* FFitForm = nullptr;
  bool FWaitForShow = true;
  // The window's width as FitFormWidth left it (0 before the first call).
  int FFittedFormWidth = 0;
  std::string FColumnSignature;
  int32_t FDesignMinWidth = 0;
  bool FDesignKept = false;
  // The row fit: whether it ran once, whether one waits in the queue, the
  // rows added since (null once freed) and whether all rows are to be
  // measured (they came in bulk).
  bool FRowsFitted = false;
  bool FRowFitQueued = false;
  bool FInAddChild = false;
  bool FAllRowsToFit = false;
  std::vector<PBraxelNode> FNewRows;
  // The widest cell of the auto-size column at the row fits.
  int32_t FAutoCellsWidth = 0;
};

} // namespace TreeFit
