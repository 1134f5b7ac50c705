/*
 * A tree view that widens its columns to their contents and can widen its window to match.
 * FitColumns works from sample texts, header captions and group captions, and may wait until the
 * window is shown. Real rows are collected by AddChild and StructureChange and measured together
 * in FitToRows through one queued call: the first batch fits the columns to their cells, later
 * ones only widen them. A change of captions or visibility leads to a new FitColumns, and
 * FitFormWidth grows the window by the width still missing.
 */
#include "GUI/GUI.TreeFit.h"

#include "Base/Base.ScopeExit.h"
#include "Braxel/Braxel.Header.h"
#include "Braxel/Braxel.Painting.h"
#include "GUI/GUI.Layout.h"
#include "Vantrel/canvas/Vantrel.DrawingCanvas.h"

#include <QEvent>
#include <QLayout>
#include <QScreen>
#include <QStyle>
#include <QWindow>

#include <algorithm>
#include <cmath>

namespace TreeFit {

TBraxelStringTree::TBraxelStringTree(QWidget* Parent) : ::TBraxelStringTree(Parent) {}

// Called again whenever the tree may have moved to another window, so the event filter follows it.
// A tree that is its own window has no form to watch.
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
    // Without this a later call would remove the filter from a destroyed window.
    connect(FFitForm, &QObject::destroyed, this, [this] { FFitForm = nullptr; });
  }
}

void TBraxelStringTree::SetColumnTexts(TColumnIndex Index, const std::vector<std::string>& Texts, bool WithImage)
{
  if (!Header().Columns().IsValidColumn(Index))
    return;
  // Makes room for the columns that exist now; GetColumnTextsWidth treats an index beyond the list
  // as having no samples.
  if (FColumnTexts.size() < Header().Columns().Count())
    FColumnTexts.resize(Header().Columns().Count());
  FColumnTexts[static_cast<size_t>(Index)] = {Texts, WithImage};
  WatchForm();
  // While waiting the texts are only stored, and the Show event of the form fits them.
  if (!FWaitForShow || !FFitForm)
    FitColumns();
}

void TBraxelStringTree::SetColumnText(TColumnIndex Index, const std::string& Text, bool WithImage)
{
  SetColumnTexts(Index, {Text}, WithImage);
}

// Captions and visibility only, one byte after each caption telling whether it shows. Widths are
// left out, so a user dragging a column does not start a new fit.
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
  // Sets the bold bit in a copy; the tree's own font stays as it is.
  if (Bold)
    font.Style |= 1;
  SetCanvasFont(canvas, font);
  TVantrelTextOptions options = MakeTreeTextOptions(taLeftJustify, false, false);
  options.Ellipsis = false;
  TVantrelTextExtent extent{};
  canvas.MeasureText(extent, Text, 0, 0, options);
  // Rounded up, so that a fraction of a pixel does not cut the text.
  return static_cast<int32_t>(std::ceil(extent.Width));
}

int32_t TBraxelStringTree::GetColumnTextsWidth(TColumnIndex Column)
{
  if (Column < 0 || static_cast<size_t>(Column) >= FColumnTexts.size())
    return 0;
  const TColumnFitTexts& t = FColumnTexts[static_cast<size_t>(Column)];
  const TBraxelTreeColumn& c = Header().Columns().At(Column);
  int32_t w = 0;
  // The widest sample counts, with both margins on each side. A text of 80 with Margin 4 and
  // TextMargin 4 needs 80 + 16 + 2 = 98, and with images 16 wide 116. Zero means no samples, which
  // FitColumns tests for.
  for (const std::string& s : t.Texts)
    if (!s.empty())
      w = std::max(w, MeasureTextWidth(s, false) + 2 * (c.Margin + TextMargin) + 2);
  if (w > 0 && t.WithImage)
    w += ImagesWidth + 2;
  return w;
}

// Keeps the minimum width from before UpdateMinWidth first raises it. Reading it again later would
// take a fitted width for the designed one, and the minimum could never go down.
void TBraxelStringTree::KeepDesignMinWidth()
{
  if (FDesignKept)
    return;
  FDesignKept = true;
  FDesignMinWidth = minimumWidth();
}

void TBraxelStringTree::FitColumns()
{
  KeepDesignMinWidth();
  // Stored before any width changes, so a ColumnsChanged raised during the fit finds nothing new
  // and does not start another.
  FColumnSignature = GetColumnSignature();
  TBraxelTreeColumns& cols = Header().Columns();
  // Read before hoAutoResize is taken out below, because the result depends on that option.
  const TColumnIndex autoIndex = GetFitAutoSizeIndex();
  // The header's automatic sizing waits while the columns are fitted.
  const TBxHeaderOptions options = Header().Options();
  if (autoIndex != -1) {
    TBxHeaderOptions o = options;
    o.Exclude(hoAutoResize);
    Header().SetOptions(o);
  }
  {
    TScopeExit restore{[&] { Header().SetOptions(options); }};
    // When a header click sorts, each caption keeps room for the sort glyph, so sorting later does
    // not cut it.
    const bool sortGlyph = Header().Options().Contains(hoHeaderClickAutoSort);
    for (size_t i = 0; i < cols.Count(); ++i) {
      const auto index = static_cast<TColumnIndex>(i);
      TBraxelTreeColumn& c = cols[index];
      if (!c.Visible())
        continue;
      const int32_t t = GetColumnTextsWidth(index);
      int32_t w = t;
      if (!c.Text.empty())
        w = std::max(
            w, Header().GetHeaderContentWidth(MeasureCanvas(), index, sortGlyph || Header().SortColumn() == index));
      // Columns with samples and the automatic one get a raised minimum. The automatic column gets
      // no width here, since AdjustAutoSize gives it the space left over.
      if (index == autoIndex || t > 0)
        c.SetMinWidth(std::max(c.MinWidth(), w));
      if (index != autoIndex)
        c.SetWidth(std::max(c.Width(), w));
    }
    FitGroupTexts(autoIndex);
  }
  // Runs after the scope has put the header options back.
  if (autoIndex != -1)
    Header().Columns().AdjustAutoSize();
  UpdateMinWidth();
  viewport()->update();
}

// Border and scroll bar are width() - ClientWidth(): a tree 402 wide with a client width of 400
// and columns of 450 needs 452.
void TBraxelStringTree::UpdateMinWidth()
{
  // A window that sizes itself to its content grows to fit every column.
  if (FFitForm && FFitForm->layout() && FFitForm->layout()->sizeConstraint() == QLayout::SetFixedSize)
    setMinimumWidth(std::max(FDesignMinWidth, width() - ClientWidth() + GetColumnsWidth()));
}

TColumnIndex TBraxelStringTree::GetFitAutoSizeIndex() const
{
  return Header().Options().Contains(hoAutoResize) ? Header().Columns().GetAutoSizeColumn() : -1;
}

void TBraxelStringTree::DoAutoAdjustLayout(double X, double Y)
{
  ::TBraxelStringTree::DoAutoAdjustLayout(X, Y);
  KeepDesignMinWidth();
  // The kept minimum is scaled by hand, as 300 at a factor of 1.25 becomes 375, and FitColumns
  // then builds on it.
  FDesignMinWidth = static_cast<int32_t>(std::lround(FDesignMinWidth * X));
  FitColumns();
}

int32_t TBraxelStringTree::GetMaxColumnWidth(TColumnIndex Column, bool UseSmartColumnWidth)
{
  // The wider of cells and caption, so a column fitted to short cells still shows its caption.
  int32_t w = ::TBraxelStringTree::GetMaxColumnWidth(Column, UseSmartColumnWidth);
  const TBraxelTreeColumns& cols = Header().Columns();
  if (cols.IsValidColumn(Column) && !cols.At(Column).Text.empty())
    w = std::max(w, Header().GetHeaderContentWidth(MeasureCanvas(), Column,
                                                   Header().Options().Contains(hoHeaderClickAutoSort) ||
                                                       Header().SortColumn() == Column));
  return w;
}

PBraxelNode TBraxelStringTree::AddChild(PBraxelNode Parent, void* UserData)
{
  // Tells StructureChange that this row is already recorded, so that one added row does not cause
  // all rows to be measured. The scope guard resets it even if the base call throws.
  FInAddChild = true;
  PBraxelNode node = nullptr;
  {
    TScopeExit done{[this] { FInAddChild = false; }};
    node = ::TBraxelStringTree::AddChild(Parent, UserData);
  }
  if (node) {
    FNewRows.push_back(node);
    QueueRowFit();
  }
  return node;
}

void TBraxelStringTree::StructureChange(PBraxelNode Node, TChangeReason Reason)
{
  ::TBraxelStringTree::StructureChange(Node, Reason);
  // Rows made in bulk (a count set, a copy) are measured all together.
  if (!FInAddChild && RootNodeCount() > 0 && Reason != crChildDeleted && Reason != crIgnore) {
    FAllRowsToFit = true;
    QueueRowFit();
  }
}

// A row can be freed before the queued fit runs. Its entry is set to null, which FitToRows skips,
// instead of leaving a pointer to freed memory.
void TBraxelStringTree::DoFreeNode(PBraxelNode Node)
{
  for (PBraxelNode& n : FNewRows)
    if (n == Node)
      n = nullptr;
  ::TBraxelStringTree::DoFreeNode(Node);
}

void TBraxelStringTree::QueueRowFit()
{
  if (FRowFitQueued)
    return;
  FRowFitQueued = true;
  // After the current burst of rows, so that they are measured together.
  QueueCall([this] { FitToRows(); });
}

void TBraxelStringTree::FitToRows()
{
  // Cleared before any work, so rows added meanwhile queue a new call and FitFormWidth, called
  // below, does not come back here.
  FRowFitQueued = false;
  std::vector<PBraxelNode> rows;
  rows.swap(FNewRows);
  const bool all = FAllRowsToFit;
  FAllRowsToFit = false;
  // With no rows FRowsFitted stays false, so the next rows still count as the first.
  if (RootNodeCount() == 0 || !Header().UseColumns())
    return;
  TBraxelTreeColumns& cols = Header().Columns();
  const TColumnIndex autoIndex = GetFitAutoSizeIndex();
  if (!FRowsFitted) {
    // The first rows: every column as wide as its cells need.
    FRowsFitted = true;
    Header().AutoFitColumns(smaNoColumn, 0, -1);
    // The automatic column's width is leftover space and says nothing about its cells, so their
    // need is kept apart for FitFormWidth.
    FAutoCellsWidth = autoIndex >= 0 ? GetMaxColumnWidth(autoIndex, false) : 0;
    // The cells may need more than the samples did: a window fitted to
    // the samples, and not sized by the user since, fits them as well.
    if (QWidget* form = window(); FFittedFormWidth > 0 && form && form->width() == FFittedFormWidth)
      FitFormWidth();
    viewport()->update();
    return;
  }
  // Later rows only widen the columns they do not fit in.
  for (size_t i = 0; i < cols.Count(); ++i) {
    const auto index = static_cast<TColumnIndex>(i);
    TBraxelTreeColumn& c = cols[index];
    // Columns the user cannot resize keep their width.
    if (!c.Visible() || !c.Options.Contains(coResizable))
      continue;
    int32_t need = 0;
    if (all) {
      need = GetMaxColumnWidth(index, false);
    } else {
      for (PBraxelNode n : rows)
        if (n && IsEffectivelyVisible(n))
          need = std::max(need, GetNodeColumnWidth(n, index));
    }
    if (index == autoIndex)
      FAutoCellsWidth = std::max(FAutoCellsWidth, need);
    else if (need > c.Width())
      c.SetWidth(need);
  }
  viewport()->update();
}

void TBraxelStringTree::ColumnsChanged(TColumnIndex Column)
{
  ::TBraxelStringTree::ColumnsChanged(Column);
  CheckColumnsChanged();
}

// A group is a run of neighbouring visible columns with the same GroupText. What its caption lacks
// goes to the last of them: columns of 60 and 70 under a text of 150 give 150 + 10 - 130 = 30
// more.
void TBraxelStringTree::FitGroupTexts(TColumnIndex AutoIndex)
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
    // Passes at least once, as the first column matches its own text, so the outer loop moves on.
    while (c >= 0 && cols.At(c).GroupText == text) {
      width += cols.At(c).Width();
      last = c;
      c = cols.GetNextVisibleColumn(c);
    }
    if (!text.empty()) {
      const int32_t extra = MeasureTextWidth(text, true) + 10 - width;
      // The automatic column takes the need as a minimum, because a width set here would be
      // replaced by its automatic sizing.
      if (last == AutoIndex)
        cols[last].SetMinWidth(std::max(cols.At(last).MinWidth(), cols.At(last).Width() + extra));
      else if (extra > 0)
        cols[last].SetWidth(cols.At(last).Width() + extra);
    }
  }
}

void TBraxelStringTree::CheckColumnsChanged()
{
  if (FWaitForShow)
    return;
  // Until the first show nothing is compared, since the fit made then covers earlier changes.
  if (GetColumnSignature() != FColumnSignature)
    FitColumns();
}

// The automatic column counts with its minimum, not its current width, which only reflects the
// space it was given. Cells raises that to the widest cell measured so far.
int32_t TBraxelStringTree::GetColumnsWidth(bool Cells)
{
  int32_t w = 0;
  // Room for the vertical scroll bar when the rows fit now (none shows).
  if (ClientHeight() >= static_cast<int32_t>(RootNode()->TotalHeight))
    w += style()->pixelMetric(QStyle::PM_ScrollBarExtent);
  const TBraxelTreeColumns& cols = Header().Columns();
  const TColumnIndex autoIndex = GetFitAutoSizeIndex();
  for (size_t i = 0; i < cols.Count(); ++i) {
    const auto index = static_cast<TColumnIndex>(i);
    if (cols.At(index).Visible())
      w += index == autoIndex ? std::max(cols.At(index).MinWidth(), Cells ? FAutoCellsWidth : 0)
                              : cols.At(index).Width();
  }
  return w;
}

void TBraxelStringTree::FitFormWidth()
{
  QWidget* form = window();
  if (!form || form == this)
    return;
  // Rows that are there already count with their widest cells.
  if (FRowFitQueued)
    FitToRows();
  // Records the width on every way out below, even when nothing grows. FitToRows compares it with
  // the current width to see whether the user has sized the window since.
  TScopeExit fitted{[&] { FFittedFormWidth = form->width(); }};
  int extra = GetColumnsWidth(true) - ClientWidth();
  const QRect area = WorkAreaOf(form);
  const QRect g = form->geometry();
  const QRect frame = form->frameGeometry();
  // The window grows no further than the work area allows and never shrinks here: a frame of 1200
  // in an area of 1280 gets at most 80.
  extra = std::min(extra, area.width() - frame.width());
  if (extra < 1)
    return;
  // The spring columns keep their widths while the window grows.
  const TBxHeaderOptions options = Header().Options();
  if (options.Contains(hoAutoSpring)) {
    TBxHeaderOptions o = options;
    o.Exclude(hoAutoSpring);
    Header().SetOptions(o);
  }
  if (form->windowHandle() && form->windowHandle()->isVisible()) {
    // On the screen already: it grows by half the extra on each side, its
    // frame within the work area.
    const int frameLeft = g.left() - frame.left();
    const int frameRight = frame.right() - g.right();
    int left = g.left() - extra / 2;
    // right() is the last pixel inside, hence the 1. For an area ending at 1279, a right border of
    // 8 and a new width of 1000, left is at most 272. The left edge is checked last and so wins if
    // both cannot be kept.
    left = std::min(left, area.right() + 1 - frameRight - (g.width() + extra));
    left = std::max(left, area.left() + frameLeft);
    form->setGeometry(left, g.top(), g.width() + extra, g.height());
  } else {
    // Not yet placed (its first show): only the size, so that the window
    // manager still places it. A position given now would be taken as the
    // client area's, with the title bar above it, off the screen.
    form->resize(form->width() + extra, form->height());
  }
  // The size may arrive later: the spring columns take no share of it then either.
  TBraxelTreeColumns& cols = Header().Columns();
  if (cols.LastHeaderWidth != 0)
    cols.LastHeaderWidth += extra;
  Header().SetOptions(options);
}

bool TBraxelStringTree::eventFilter(QObject* Watched, QEvent* E)
{
  if (Watched == FFitForm && E->type() == QEvent::Show) {
    FWaitForShow = false;
    // Fits on each show of the form, not just the first, so changes made while it was hidden are
    // covered.
    FitColumns();
  }
  return ::TBraxelStringTree::eventFilter(Watched, E);
}

void TBraxelStringTree::showEvent(QShowEvent* E)
{
  // The tree may have got its window after the texts were set. If there is a form, its own Show
  // event does the fit; otherwise it is done here.
  WatchForm();
  if (FWaitForShow && !FFitForm) {
    FWaitForShow = false;
    FitColumns();
  }
  ::TBraxelStringTree::showEvent(E);
}

} // namespace TreeFit
