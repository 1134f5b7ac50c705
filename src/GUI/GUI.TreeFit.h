// Lists that size their columns before the user sees them, from a few
// sample texts per column (the widest values the window expects) and the
// header captions, never from the rows. Widths and minimum widths only
// grow; the fit runs when the window is about to show and again when the
// samples, a caption or a column's visibility change.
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
  // the work area.
  void FitFormWidth();
  // Fits again when a caption or a visibility changed since the last fit.
  void CheckColumnsChanged();
  void FitColumns();
  // Every caption with a mark of its visibility.
  std::string GetColumnSignature() const;
  // The width the sample texts of a column need (0 without samples).
  int32_t GetColumnTextsWidth(TColumnIndex Column);
  int32_t GetColumnsWidth();
  bool WaitingForShow() const { return FWaitForShow; }

  // The column that takes the width the others leave while the header has
  // hoAutoResize (an index outside the columns: the last one).
  TColumnIndex AutoSizeIndex() const { return FAutoSizeIndex; }
  void SetAutoSizeIndex(TColumnIndex Index);
  // The auto-size column in effect: a hidden one gives way to the last
  // visible column in position order; -1 without columns.
  TColumnIndex GetAutoSizeColumn() const;
  // The auto-size column while hoAutoResize is set, else -1.
  TColumnIndex GetFitAutoSizeIndex() const;
  // Gives the auto-size column the client width the other visible columns
  // leave, within its limits; a column that stood in for a hidden one gets
  // its own width back when it no longer does.
  void AdjustAutoSize(bool Force = false);
  // The list's minimum width as the window gave it (scaled with the layout).
  int32_t DesignMinWidth() const { return FDesignMinWidth; }
  // The layout was scaled by Proportion (a new screen resolution): the
  // design minimum width follows, then the columns fit again.
  void DoAutoAdjustLayout(double Proportion);

protected:
  bool eventFilter(QObject* Watched, QEvent* E) override;
  void showEvent(QShowEvent* E) override;
  void resizeEvent(QResizeEvent* E) override;
  bool event(QEvent* E) override;

private:
  int32_t MeasureTextWidth(const std::string& Text, bool Bold);
  void FitGroupTexts(TColumnIndex AutoIndex);
  void UpdateMinWidth();
  void WatchForm();
  void KeepDesignMinWidth();

  std::vector<TColumnFitTexts> FColumnTexts;
  QWidget* FFitForm = nullptr;
  bool FWaitForShow = true;
  std::string FColumnSignature;
  TColumnIndex FAutoSizeIndex = -1;
  // The column that stands in for a hidden auto-size column, and its width
  // before it did.
  TColumnIndex FFallbackColumn = -1;
  int32_t FFallbackWidth = 0;
  int32_t FDesignMinWidth = 0;
  bool FDesignKept = false;
  int FDesignDpi = 0;
};

} // namespace TreeFit
