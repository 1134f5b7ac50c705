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

protected:
  bool eventFilter(QObject* Watched, QEvent* E) override;
  void showEvent(QShowEvent* E) override;

private:
  int32_t MeasureTextWidth(const std::string& Text, bool Bold);
  void FitGroupTexts();
  void WatchForm();

  std::vector<TColumnFitTexts> FColumnTexts;
  QWidget* FFitForm = nullptr;
  bool FWaitForShow = true;
  std::string FColumnSignature;
};

} // namespace TreeFit
