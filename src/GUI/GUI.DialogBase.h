// The base of every dialog: a 20-pixel border, and before the first show
// equal grid columns, page stacks as large as their largest page, the
// dialog's own layout step, centring and the fit to the work area. A
// TButtonDialog adds the button row whose OK closes the dialog only when
// CanAccept agrees.
#pragma once

#include "GUI/GUI.DialogButtons.h"

#include <QDialog>

class QVBoxLayout;

// A dialog that keeps the size it was given: it only widens until its button
// row, and every child that sizes itself at its top or bottom, fit.
void FitNonAutoSize(QWidget* Form);

class TDialogBase : public QDialog {
  Q_OBJECT
public:
  explicit TDialogBase(QWidget* Parent = nullptr);
  // A dialog sizes itself to its content before the first show unless this
  // is switched off.
  bool AutoSize() const { return FAutoSize; }
  void SetAutoSize(bool On) { FAutoSize = On; }

protected:
  // Runs once before the first show, after the page sizing.
  virtual void AdjustLayout() {}
  void showEvent(QShowEvent* E) override;

private:
  bool FShown = false;
  bool FAutoSize = true;
};

class TButtonDialog : public TDialogBase {
  Q_OBJECT
public:
  explicit TButtonDialog(QWidget* Parent = nullptr);

  // Where descendants put their controls (above the button row).
  QWidget* Content() const { return FContent; }
  TDialogButtonRow* ButtonRow() const { return FRow; }

  // Validation before OK closes: Accept stays true to close.
  virtual void CanAccept(bool& Accept) { Accept = true; }
  void OKButtonClick();

protected:
  void keyPressEvent(QKeyEvent* E) override;
  void reject() override;

private:
  QWidget* FContent;
  TDialogButtonRow* FRow;
};
