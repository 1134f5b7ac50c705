#include "GUI/GUI.TreeFit.h"

#include "Braxel/Braxel.Header.h"
#include "Braxel/Braxel.Painting.h"
#include "GUI/GUI.Layout.h"
#include "Vantrel/Vantrel.DrawingCanvas.h"

#include <QEvent>
#include <QLayout>
#include <QScreen>
#include <QStyle>

#include <cmath>

namespace TreeFit {

TBraxelStringTree::TBraxelStringTree(QWidget* Parent) : ::TBraxelStringTree(Parent) {}

void TBraxelStringTree::WatchForm()
{
  QWidget* form = window();
  if (form == FFitForm)
    return;
  if (FFitForm)
    FFitForm->removeEventFilter(this);
  FFitForm = form != this ? form : nullptr;
  if (FFitForm) {
    FFitForm->installEventFilter(this);
    connect(FFitForm, &QObject::destroyed, this, [this] { FFitForm = nullptr; });
  }
}

void TBraxelStringTree::SetColumnTexts(TColumnIndex Index, const std::vector<std::string>& Texts, bool WithImage)
{
  if (!Header().Columns().IsValidColumn(Index))
    return;
  if (FColumnTexts.size() < Header().Columns().Count())
    FColumnTexts.resize(Header().Columns().Count());
  FColumnTexts[static_cast<size_t>(Index)] = {Texts, WithImage};
  WatchForm();
  if (!FWaitForShow || !FFitForm)
    FitColumns();
}

void TBraxelStringTree::SetColumnText(TColumnIndex Index, const std::string& Text, bool WithImage)
{
  SetColumnTexts(Index, {Text}, WithImage);
}

std::string TBraxelStringTree::GetColumnSignature() const
{
  std::string s;
  const TBraxelTreeColumns& cols = Header().Columns();
  for (size_t i = 0; i < cols.Count(); ++i) {
    const TBraxelTreeColumn& c = cols.At(static_cast<TColumnIndex>(i));
    s += c.Text;
    s += c.Visible() ? '\x01' : '\x00';
  }
  return s;
}

int32_t TBraxelStringTree::MeasureTextWidth(const std::string& Text, bool Bold)
{
  // The tree's own measuring canvas: the kind its cells are drawn on.
  TVantrelDrawingCanvas& canvas = MeasureCanvas();
  TBxFont font = this->Font;
  if (Bold)
    font.Style |= 1;
  SetCanvasFont(canvas, font);
  TVantrelTextOptions options = MakeTreeTextOptions(taLeftJustify, false, false);
  options.Ellipsis = false;
  TVantrelTextExtent extent{};
  canvas.MeasureText(extent, Text, 0, 0, options);
  return static_cast<int32_t>(std::ceil(extent.Width));
}

int32_t TBraxelStringTree::GetColumnTextsWidth(TColumnIndex Column)
{
  if (Column < 0 || static_cast<size_t>(Column) >= FColumnTexts.size())
    return 0;
  const TColumnFitTexts& t = FColumnTexts[static_cast<size_t>(Column)];
  const TBraxelTreeColumn& c = Header().Columns().At(Column);
  int32_t w = 0;
  for (const std::string& s : t.Texts)
    if (!s.empty())
      w = std::max(w, MeasureTextWidth(s, false) + 2 * (c.Margin + TextMargin) + 2);
  if (w > 0 && t.WithImage)
    w += ImagesWidth + 2;
  return w;
}

void TBraxelStringTree::FitColumns()
{
  FColumnSignature = GetColumnSignature();
  TBraxelTreeColumns& cols = Header().Columns();
  const bool sortGlyph = Header().Options().Contains(hoHeaderClickAutoSort);
  for (size_t i = 0; i < cols.Count(); ++i) {
    const auto index = static_cast<TColumnIndex>(i);
    TBraxelTreeColumn& c = cols[index];
    if (!c.Visible())
      continue;
    const int32_t t = GetColumnTextsWidth(index);
    int32_t w = t;
    if (!c.Text.empty())
      w = std::max(w, Header().GetHeaderContentWidth(MeasureCanvas(), index,
                                                     sortGlyph || Header().SortColumn() == index));
    if (t > 0)
      c.SetMinWidth(std::max(c.MinWidth(), w));
    c.SetWidth(std::max(c.Width(), w));
  }
  FitGroupTexts();
  if (FFitForm && FFitForm->layout() && FFitForm->layout()->sizeConstraint() == QLayout::SetFixedSize)
    setMinimumWidth(std::max(minimumWidth(), width() - ClientWidth() + GetColumnsWidth()));
  viewport()->update();
}

void TBraxelStringTree::FitGroupTexts()
{
  TBraxelTreeColumns& cols = Header().Columns();
  bool any = false;
  for (size_t i = 0; i < cols.Count(); ++i)
    any |= !cols.At(static_cast<TColumnIndex>(i)).GroupText.empty();
  if (!any)
    return;
  TColumnIndex c = cols.GetFirstVisibleColumn();
  while (c >= 0) {
    const std::string text = cols.At(c).GroupText;
    int32_t width = 0;
    TColumnIndex last = c;
    while (c >= 0 && cols.At(c).GroupText == text) {
      width += cols.At(c).Width();
      last = c;
      c = cols.GetNextVisibleColumn(c);
    }
    if (!text.empty()) {
      const int32_t extra = MeasureTextWidth(text, true) + 10 - width;
      if (extra > 0)
        cols[last].SetWidth(cols.At(last).Width() + extra);
    }
  }
}

void TBraxelStringTree::CheckColumnsChanged()
{
  if (FWaitForShow)
    return;
  if (GetColumnSignature() != FColumnSignature)
    FitColumns();
}

int32_t TBraxelStringTree::GetColumnsWidth()
{
  int32_t w = 0;
  // Room for the vertical scroll bar when the rows fit now (none shows).
  if (ClientHeight() >= static_cast<int32_t>(RootNode()->TotalHeight))
    w += style()->pixelMetric(QStyle::PM_ScrollBarExtent);
  const TBraxelTreeColumns& cols = Header().Columns();
  for (size_t i = 0; i < cols.Count(); ++i)
    if (cols.At(static_cast<TColumnIndex>(i)).Visible())
      w += cols.At(static_cast<TColumnIndex>(i)).Width();
  return w;
}

void TBraxelStringTree::FitFormWidth()
{
  QWidget* form = window();
  if (!form || form == this)
    return;
  int extra = GetColumnsWidth() - ClientWidth();
  const QRect area = WorkAreaOf(form);
  extra = std::min(extra, area.width() - form->width());
  if (extra < 1)
    return;
  int left = form->x() - extra / 2;
  left = std::max(left, area.left());
  left = std::min(left, area.right() + 1 - (form->width() + extra));
  form->setGeometry(left, form->y(), form->width() + extra, form->height());
}

bool TBraxelStringTree::eventFilter(QObject* Watched, QEvent* E)
{
  if (Watched == FFitForm && E->type() == QEvent::Show) {
    FWaitForShow = false;
    FitColumns();
  }
  return ::TBraxelStringTree::eventFilter(Watched, E);
}

void TBraxelStringTree::showEvent(QShowEvent* E)
{
  WatchForm();
  if (FWaitForShow && !FFitForm) {
    FWaitForShow = false;
    FitColumns();
  }
  ::TBraxelStringTree::showEvent(E);
}

} // namespace TreeFit
