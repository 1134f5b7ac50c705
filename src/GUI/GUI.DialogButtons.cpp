/*
 * Keeps four standard buttons and a list of extra ones, and lays them out without a QLayout. A
 * change of the shown set or of the extras goes through ReorderTabs, which rebuilds the tab chain,
 * announces a new size hint and places the children again. Measure supplies the sizes for both
 * sizeHint and PlaceChildren, so the space asked for matches the space used. Resize, show and
 * layout request events repeat the placing.
 */
#include "GUI/GUI.DialogButtons.h"

#include "GUI/GUI.FormTranslator.h"

#include <QChildEvent>
#include <QEvent>

#include <algorithm>

namespace {

// Both tables are indexed by TDialogButtonKind and must keep its order.
const char* const ButtonNames[4] = {"OKButton", "CancelButton", "CloseButton", "ApplyButton"};
const char* const ButtonCaptions[4] = {"OK", "Cancel", "Close", "Apply"};

// 96 dpi lengths in the font's pixels.
int FontScaled(const QWidget* w, int v)
{
  // Integer arithmetic: 88 becomes 110 at 120 dpi.
  return v * w->logicalDpiY() / 96;
}

} // namespace

int TDialogButtonRow::ModalResultOf(TDialogButtonKind Kind)
{
  switch (Kind) {
  case dbOK:
    return mrOk;
  case dbCancel:
    return mrCancel;
  case dbClose:
    return mrClose;
  // Apply lands here: it has no result that would end a dialog.
  default:
    return mrNone;
  }
}

TDialogButtonRow::TDialogButtonRow(QWidget* Parent) : QWidget(Parent)
{
  setContentsMargins(0, 18, 0, 0);
  for (int k = dbOK; k <= dbApply; ++k) {
    auto* b = new QPushButton(QString::fromStdString(TranslateFormText(ButtonCaptions[k])), this);
    b->setObjectName(ButtonNames[k]);
    // Otherwise a focused button inside a QDialog would take over as default, and Enter would no
    // longer press FDefault.
    b->setAutoDefault(false);
    b->setProperty("modalResult", ModalResultOf(static_cast<TDialogButtonKind>(k)));
    Buttons[static_cast<size_t>(k)] = b;
  }
  FShowButtons = TDialogButtonKinds{dbOK, dbCancel};
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  UpdateButtons();
}

void TDialogButtonRow::SetShowButtons(TDialogButtonKinds Kinds)
{
  FShowButtons = Kinds;
  UpdateButtons();
}

void TDialogButtonRow::UpdateButtons()
{
  for (int k = dbOK; k <= dbApply; ++k)
    Buttons[static_cast<size_t>(k)]->setVisible(FShowButtons.Contains(static_cast<TDialogButtonKind>(k)));
  // Enter prefers OK, Escape prefers Cancel, and Close stands in for either. With OK and Close
  // shown, Enter presses OK and Escape Close; with Close alone both press it; with only Apply both
  // are null.
  auto shown = [&](TDialogButtonKind k) { return FShowButtons.Contains(k) ? Buttons[k] : nullptr; };
  FDefault = shown(dbOK) ? shown(dbOK) : shown(dbClose);
  FCancel = shown(dbCancel) ? shown(dbCancel) : shown(dbClose) ? shown(dbClose) : shown(dbOK);
  for (QPushButton* b : Buttons) {
    b->setDefault(b == FDefault);
    b->setProperty("cancelButton", b == FCancel);
  }
  ReorderTabs();
}

bool TDialogButtonRow::IsRowButton(QWidget* W) const
{
  return std::find(Buttons.begin(), Buttons.end(), W) != Buttons.end() ||
         std::find(Extras.begin(), Extras.end(), W) != Extras.end();
}

std::vector<QWidget*> TDialogButtonRow::RowButtonOrder() const
{
  // Left to right as placed: extras first, so the standard buttons stay at the right edge.
  std::vector<QWidget*> order(Extras.begin(), Extras.end());
  order.insert(order.end(), Buttons.begin(), Buttons.end());
  return order;
}

void TDialogButtonRow::ReorderTabs()
{
  std::vector<QWidget*> chain;
  for (QObject* o : children())
    if (auto* w = qobject_cast<QWidget*>(o); w && !IsRowButton(w))
      chain.push_back(w);
  for (QWidget* w : RowButtonOrder())
    chain.push_back(w);
  // Qt moves only the second widget of each pair: walking the chain from
  // its end places every widget before the one that follows it.
  for (size_t i = chain.size(); i > 1; --i)
    QWidget::setTabOrder(chain[i - 2], chain[i - 1]);
  // The forward pass settles the order, putting each widget right after one already in place.
  for (size_t i = 1; i < chain.size(); ++i)
    QWidget::setTabOrder(chain[i - 1], chain[i]);
  updateGeometry();
  PlaceChildren();
}

QPushButton* TDialogButtonRow::AddButton(const QString& Caption)
{
  auto* b = new QPushButton(Caption, this);
  b->setAutoDefault(false);
  RegisterExtraButton(b);
  return b;
}

void TDialogButtonRow::RegisterExtraButton(QPushButton* Button)
{
  // A button already in the row is ignored, so none is listed or placed twice.
  if (!Button || IsRowButton(Button))
    return;
  if (Button->parentWidget() != this)
    Button->setParent(this);
  Extras.push_back(Button);
  ReorderTabs();
}

int TDialogButtonRow::Gap() const
{
  return FontScaled(this, 8);
}

QSize TDialogButtonRow::Measure(QWidget* W) const
{
  QSize s = W->sizeHint();
  // A plain widget without a layout has an invalid hint (-1), so its current size counts instead.
  if (s.width() <= 0)
    s.setWidth(W->width());
  if (s.height() <= 0)
    s.setHeight(W->height());
  if (qobject_cast<QPushButton*>(W))
    s.setWidth(std::max(s.width(), FontScaled(this, 88)));
  return s;
}

QSize TDialogButtonRow::sizeHint() const
{
  int w = 0, h = 0, n = 0;
  for (QObject* o : children()) {
    auto* c = qobject_cast<QWidget*>(o);
    // isHidden, not isVisible: children must count before the dialog itself is on screen.
    if (!c || c->isHidden())
      continue;
    const QSize s = Measure(c);
    w += s.width();
    h = std::max(h, s.height());
    ++n;
  }
  // Gaps lie only between children: three 88-wide buttons at 96 dpi need 264 + 16 = 280.
  if (n > 1)
    w += Gap() * (n - 1);
  const QMargins m = contentsMargins();
  return QSize(w + m.left() + m.right(), h + m.top() + m.bottom());
}

void TDialogButtonRow::PlaceChildren()
{
  const QRect area = contentsRect();
  // The tallest shown child sets the height that all row buttons share.
  int rowH = 0;
  for (QObject* o : children())
    if (auto* c = qobject_cast<QWidget*>(o); c && !c->isHidden())
      rowH = std::max(rowH, Measure(c).height());
  // Row buttons from the right edge, in reverse list order.
  int right = area.right() + 1;
  const std::vector<QWidget*> order = RowButtonOrder();
  for (auto it = order.rbegin(); it != order.rend(); ++it) {
    QWidget* b = *it;
    if (b->isHidden())
      continue;
    const int w = Measure(b).width();
    // In a 300-wide area at 96 dpi, an 88-wide Cancel starts at 212; OK then ends before 204 and
    // starts at 116.
    b->setGeometry(right - w, area.top(), w, rowH);
    right -= w + Gap();
  }
  int left = area.left();
  for (QObject* o : children()) {
    auto* c = qobject_cast<QWidget*>(o);
    if (!c || c->isHidden() || IsRowButton(c))
      continue;
    const QSize s = Measure(c);
    // Other children keep their own height and are centred: 20 high in a row of 30 sits 5 down.
    c->setGeometry(left, area.top() + (rowH - s.height()) / 2, s.width(), s.height());
    left += s.width() + Gap();
  }
}

void TDialogButtonRow::resizeEvent(QResizeEvent* E)
{
  QWidget::resizeEvent(E);
  PlaceChildren();
}

void TDialogButtonRow::childEvent(QChildEvent* E)
{
  QWidget::childEvent(E);
  // Drops the pointer of a deleted or reparented extra button. The address alone is compared,
  // since a child being destroyed is no longer a QPushButton to a cast.
  if (E->removed()) {
    Extras.erase(std::remove(Extras.begin(), Extras.end(), E->child()), Extras.end());
  }
}

bool TDialogButtonRow::event(QEvent* E)
{
  const bool r = QWidget::event(E);
  // Without a QLayout, Qt posts LayoutRequest here when a child's hint or visibility changes, and
  // the row must respond itself.
  if (E->type() == QEvent::LayoutRequest || E->type() == QEvent::Show)
    PlaceChildren();
  return r;
}
