/*
 * Sizes and places a dialog on its first show and ends it with a modal result. The first showEvent
 * either just widens a dialog that keeps its size, or lays it out, centres it and fits it to the
 * work area. TButtonDialog stacks a content widget above the button row: OK must pass CanAccept,
 * Cancel and Close call done directly, and Escape clicks whichever button the row names for it.
 */
#include "GUI/GUI.DialogBase.h"

#include "GUI/GUI.Layout.h"

#include <QKeyEvent>
#include <QScreen>
#include <QVBoxLayout>

#include <algorithm>

TDialogBase::TDialogBase(QWidget* Parent) : QDialog(Parent)
{
  // Scales with the screen: 20 at 96 dpi, 25 at 120 dpi.
  const int border = 20 * logicalDpiX() / 96;
  setContentsMargins(border, border, border, border);
}

void TDialogBase::showEvent(QShowEvent* E)
{
  QDialog::showEvent(E);
  // Later shows keep the size and place the dialog has by then.
  if (FShown)
    return;
  FShown = true;
  if (!FAutoSize) {
    FitNonAutoSize(this);
    return;
  }
  // Both steps can change the size hint, so adjustSize comes after them and the centring after
  // that.
  SizePages(this);
  AdjustLayout();
  adjustSize();
  // Centred on the owner, else on the work area, with the final size.
  const QRect area = parentWidget() ? parentWidget()->window()->frameGeometry() : WorkAreaOf(this);
  move(area.left() + (area.width() - width()) / 2, area.top() + (area.height() - height()) / 2);
  FitFormToWorkArea(this);
}

void FitNonAutoSize(QWidget* Form)
{
  if (!Form)
    return;
  const QMargins border = Form->contentsMargins();
  const QMargins spacing = Form->layout() ? Form->layout()->contentsMargins() : QMargins();
  // The widest child decides, not the sum; zero leaves the form's width alone.
  int needed = 0;
  for (QObject* o : Form->children()) {
    auto* w = qobject_cast<QWidget*>(o);
    if (!w || w->isWindow() || w->isHidden())
      continue;
    // The rows that size themselves: the button row, and fixed-width
    // children of the form's own column.
    const bool row = qobject_cast<TDialogButtonRow*>(w) != nullptr;
    const bool sized =
        Form->layout() && Form->layout()->indexOf(w) >= 0 && w->sizePolicy().horizontalPolicy() == QSizePolicy::Fixed;
    if (row || sized)
      needed =
          std::max(needed, spacing.left() + w->sizeHint().width() + spacing.right() + border.left() + border.right());
  }
  if (needed > 0)
    EnsureFormWidth(Form, needed);
}

TButtonDialog::TButtonDialog(QWidget* Parent) : TDialogBase(Parent)
{
  setObjectName("fmButtonDialog");
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  FContent = new QWidget(this);
  FRow = new TDialogButtonRow(this);
  FRow->setObjectName("bpModalResult");
  layout->addWidget(FContent, 1);
  layout->addWidget(FRow);
  // OK closes only through CanAccept; the others end the dialog with
  // their results.
  FRow->OKButton()->setProperty("modalResult", static_cast<int>(mrNone));
  connect(FRow->OKButton(), &QPushButton::clicked, this, &TButtonDialog::OKButtonClick);
  for (TDialogButtonKind k : {dbCancel, dbClose}) {
    QPushButton* b = FRow->Button(k);
    connect(b, &QPushButton::clicked, this, [this, k] { done(TDialogButtonRow::ModalResultOf(k)); });
  }
}

void TButtonDialog::OKButtonClick()
{
  bool accept = true;
  CanAccept(accept);
  if (accept)
    done(mrOk);
}

void TButtonDialog::keyPressEvent(QKeyEvent* E)
{
  if (E->key() == Qt::Key_Escape && E->modifiers() == Qt::NoModifier) {
    // A click keeps the button's own path: mrClose if only Close shows, CanAccept if only OK does.
    // With no usable button the key is still swallowed, so QDialog does not close on it.
    if (QPushButton* b = FRow->EscapeButton(); b && b->isVisible() && b->isEnabled())
      b->click();
    E->accept();
    return;
  }
  TDialogBase::keyPressEvent(E);
}

void TButtonDialog::reject()
{
  // The window's close button counts as Cancel.
  done(mrCancel);
}
