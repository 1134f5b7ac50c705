// The row of buttons at the bottom of a dialog: OK, Cancel, Close and Apply,
// which of them show, extra buttons to their left, and a right-aligned
// layout of its own (gap 8, buttons at least 88 wide). Other children stand
// left-aligned in child order.
#pragma once

#include "Base/Base.Types.h"

#include <QPushButton>
#include <QWidget>

#include <array>
#include <vector>

enum TDialogButtonKind : uint8_t { dbOK, dbCancel, dbClose, dbApply };
using TDialogButtonKinds = TSet<TDialogButtonKind>;

// The results a dialog ends with.
enum TModalResult : int { mrNone = 0, mrOk = 1, mrCancel = 2, mrClose = 11 };

class TDialogButtonRow : public QWidget {
  Q_OBJECT
public:
  explicit TDialogButtonRow(QWidget* Parent = nullptr);

  QPushButton* OKButton() const { return Buttons[dbOK]; }
  QPushButton* CancelButton() const { return Buttons[dbCancel]; }
  QPushButton* CloseButton() const { return Buttons[dbClose]; }
  QPushButton* ApplyButton() const { return Buttons[dbApply]; }
  QPushButton* Button(TDialogButtonKind Kind) const { return Buttons[Kind]; }
  // The modal result of a standard button (mrNone for the others).
  static int ModalResultOf(TDialogButtonKind Kind);

  TDialogButtonKinds ShowButtons() const { return FShowButtons; }
  void SetShowButtons(TDialogButtonKinds Kinds);
  // The button Enter presses and the one Escape presses (or nullptr).
  QPushButton* DefaultButton() const { return FDefault; }
  QPushButton* EscapeButton() const { return FCancel; }

  // A new extra button, after the earlier ones.
  QPushButton* AddButton(const QString& Caption);
  // Takes a button made elsewhere as the next extra button.
  void RegisterExtraButton(QPushButton* Button);
  const std::vector<QPushButton*>& ExtraButtons() const { return Extras; }

  // Tab order: the other children, then the extra buttons, then OK, Cancel,
  // Close and Apply.
  void ReorderTabs();

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

protected:
  void resizeEvent(QResizeEvent* E) override;
  void childEvent(QChildEvent* E) override;
  bool event(QEvent* E) override;

private:
  void UpdateButtons();
  void PlaceChildren();
  bool IsRowButton(QWidget* W) const;
  QSize Measure(QWidget* W) const;
  int Gap() const;
  std::vector<QWidget*> RowButtonOrder() const;

  std::array<QPushButton*, 4> Buttons{};
  std::vector<QPushButton*> Extras;
  TDialogButtonKinds FShowButtons;
  QPushButton* FDefault = nullptr;
  QPushButton* FCancel = nullptr;
};
