// bench-deps: mrv_BraxelQt mrv_Braxel mrv_Base
// The tree widget with 1,000,000 rows of three text columns beside a
// QTreeView over a QAbstractItemModel with the same rows, columns and texts,
// in one run under Qt (offscreen without a display): setting the row count
// and showing the first screen, one full-screen paint, scrolling by a page,
// sorting by a column, filtering by a text, fitting one column to its cells
// (all rows, and the rows in view, each beside the paint of one screen),
// and the heap each row costs.
#include <benchmark/benchmark.h>

#include <QAbstractTableModel>
#include <QApplication>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QScrollBar>
#include <QSortFilterProxyModel>
#include <QThread>
#include <QTreeView>
#include <cstdlib>
#include <malloc.h>
#include <memory>
#include <string>

#include "Braxel/Braxel.Header.h"
#include "Braxel/Braxel.Platform.Qt.h"

namespace {

// The tree's node count, the model's row count and the divisor in BM_HeapPerRow all come from this
// one constant, so changing it keeps the two widgets comparable.
constexpr int Rows = 1000000;

// The application is built on the first call and shared by every later one. Qt needs it before any
// widget exists, so MakeTree and TView call this first. argc and argv are static because
// QApplication keeps referring to them for as long as it lives.
QApplication& App()
{
  static int argc = 1;
  static char name[] = "bench_tree_widget";
  static char* argv[] = {name, nullptr};
  // Qt picks its platform plugin while QApplication is constructed, so the variable has to be set
  // before the static below.
  if (!std::getenv("DISPLAY"))
    qputenv("QT_QPA_PLATFORM", "offscreen");
  static QApplication app(argc, argv);
  return app;
}

// The texts of one cell, the same for both widgets.
std::string CellText(int row, int column)
{
  switch (column) {
  case 0:
    return "device " + std::to_string(row);
  case 1:
    return "10." + std::to_string((row >> 16) & 255) + "." + std::to_string((row >> 8) & 255) + "." +
           std::to_string(row & 255);
  default:
    return "vendor " + std::to_string((row * 7919) % 997);
  }
}

class TModel : public QAbstractTableModel {
public:
  // Only the invisible root has children. Without the check every row would report a million rows
  // of its own.
  int rowCount(const QModelIndex& parent) const override { return parent.isValid() ? 0 : Rows; }
  int columnCount(const QModelIndex&) const override { return 3; }
  QVariant data(const QModelIndex& index, int role) const override
  {
    // Fonts, colours, alignment and the other roles get an invalid QVariant, which leaves the view
    // at its defaults.
    if (role != Qt::DisplayRole)
      return {};
    return QString::fromStdString(CellText(index.row(), index.column()));
  }
  QVariant headerData(int section, Qt::Orientation o, int role) const override
  {
    if (o != Qt::Horizontal || role != Qt::DisplayRole)
      return {};
    return QStringList{"Name", "Address", "Vendor"}[section];
  }
};

size_t HeapInUse()
{
  return mallinfo2().uordblks;
}

// One paint of the whole viewport into an image (a window that the virtual
// server never exposes would not paint at all).
void PaintOnce(QWidget* viewport)
{
  // The image outlives the call and is replaced only when the viewport's size changes, so repeated
  // paints of one widget don't time an allocation.
  static QImage image;
  if (image.size() != viewport->size())
    image = QImage(viewport->size(), QImage::Format_ARGB32_Premultiplied);
  viewport->render(&image);
}

std::unique_ptr<TBraxelStringTree> MakeTree(bool show = true)
{
  App();
  auto tree = std::make_unique<TBraxelStringTree>();
  TBxAutoOptions ao = tree->TreeOptions().AutoOptions();
  ao.Exclude(toAutoSort);
  tree->TreeOptions().SetAutoOptions(ao);
  // The captions and their order match TModel::headerData, and the column index is also what
  // CellText switches on.
  for (const char* caption : {"Name", "Address", "Vendor"}) {
    TBraxelTreeColumn& c = tree->Header().Columns().Add();
    c.Text = caption;
  }
  // Three columns of 250 fill 750 of the 800 pixels, the same layout as in TView, so both paint
  // the same amount of text.
  for (TColumnIndex i = 0; i < 3; ++i)
    tree->Header().Columns()[i].SetWidth(250);
  tree->Header().SetOptions(tree->Header().Options() + TBxHeaderOptions{hoVisible});
  // No text is stored in the tree: it is computed from the node's Index at each request, as
  // TModel::data does from the model's row.
  tree->OnGetText = [](TBaseBraxelTree*, PBraxelNode n, TColumnIndex c, TBxTextType, std::string& text) {
    text = CellText(static_cast<int>(n->Index), c);
  };
  tree->resize(800, 600);
  tree->SetRootNodeCount(Rows);
  // The event loop hands the tree to its validation worker.
  App().processEvents();
  if (show) {
    tree->show();
    // show() alone may paint nothing, so the first screen is drawn here, inside the time the
    // caller measures.
    PaintOnce(tree->viewport());
  }
  return tree;
}

// Members are destroyed in reverse order, so the view goes before the proxy and the proxy before
// the model it reads. Keep Model first and View last.
struct TView {
  std::unique_ptr<TModel> Model = std::make_unique<TModel>();
  std::unique_ptr<QSortFilterProxyModel> Proxy;
  std::unique_ptr<QTreeView> View = std::make_unique<QTreeView>();
  explicit TView(bool proxy = false)
  {
    App();
    View->setRootIsDecorated(false);
    // With uniform heights the view measures one row and applies it to all, instead of asking for
    // the height of each.
    View->setUniformRowHeights(true);
    View->resize(800, 600);
    // Only sorting and filtering need the proxy. The other benchmarks read the model directly and
    // don't pay for its index mapping.
    if (proxy) {
      Proxy = std::make_unique<QSortFilterProxyModel>();
      Proxy->setSourceModel(Model.get());
      View->setModel(Proxy.get());
    } else {
      View->setModel(Model.get());
    }
    // The header has sections to resize only after setModel has given it the model's columns.
    for (int i = 0; i < 3; ++i)
      View->header()->resizeSection(i, 250);
    View->show();
    PaintOnce(View->viewport());
  }
};

void BM_ShowFirstScreen_Braxel(benchmark::State& state)
{
  for (auto _ : state) {
    auto tree = MakeTree();
    // Freeing the million rows happens with the clock stopped, so only building and the first
    // paint count.
    state.PauseTiming();
    tree.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_ShowFirstScreen_Braxel)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_ShowFirstScreen_QTreeView(benchmark::State& state)
{
  for (auto _ : state) {
    auto view = std::make_unique<TView>();
    state.PauseTiming();
    view.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_ShowFirstScreen_QTreeView)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_FullPaint_Braxel(benchmark::State& state)
{
  auto tree = MakeTree();
  // The offset is the negative of the scrolled distance: a RangeY of 18,000,000 gives -9,000,000,
  // the middle of the rows.
  tree->SetOffsetY(-static_cast<int32_t>(tree->RangeY() / 2));
  PaintOnce(tree->viewport());
  // Timing should start with the position cache in use. The loop handles events and sleeps a
  // millisecond up to 2000 times, then goes on even if the cache is still not in use.
  for (int i = 0; i < 2000 && !tree->UsesPositionCache(); ++i) {
    App().processEvents();
    QThread::msleep(1);
  }
  for (auto _ : state)
    PaintOnce(tree->viewport());
}
BENCHMARK(BM_FullPaint_Braxel)->Unit(benchmark::kMicrosecond);

void BM_FullPaint_QTreeView(benchmark::State& state)
{
  TView v;
  v.View->verticalScrollBar()->setValue(v.View->verticalScrollBar()->maximum() / 2);
  for (auto _ : state)
    PaintOnce(v.View->viewport());
}
BENCHMARK(BM_FullPaint_QTreeView)->Unit(benchmark::kMicrosecond);

void BM_PageScroll_Braxel(benchmark::State& state)
{
  auto tree = MakeTree();
  QScrollBar* bar = tree->verticalScrollBar();
  for (auto _ : state) {
    // At the end a page step would move nothing and the same screen would be painted again. With a
    // maximum of 1000 and a page of 25, the bar jumps to 0 from 975 on.
    if (bar->value() >= bar->maximum() - bar->pageStep())
      bar->setValue(0);
    bar->triggerAction(QAbstractSlider::SliderPageStepAdd);
    PaintOnce(tree->viewport());
  }
}
BENCHMARK(BM_PageScroll_Braxel)->Unit(benchmark::kMicrosecond);

void BM_PageScroll_QTreeView(benchmark::State& state)
{
  TView v;
  QScrollBar* bar = v.View->verticalScrollBar();
  for (auto _ : state) {
    if (bar->value() >= bar->maximum() - bar->pageStep())
      bar->setValue(0);
    bar->triggerAction(QAbstractSlider::SliderPageStepAdd);
    PaintOnce(v.View->viewport());
  }
}
BENCHMARK(BM_PageScroll_QTreeView)->Unit(benchmark::kMicrosecond);

void BM_Sort_Braxel(benchmark::State& state)
{
  auto tree = MakeTree();
  // Only the sign of r matters for the order. Both texts are built anew for each comparison, so
  // their cost is part of the sort.
  tree->OnCompareNodes = [](TBaseBraxelTree*, PBraxelNode a, PBraxelNode b, TColumnIndex c, int32_t& r) {
    r = CellText(static_cast<int>(a->Index), c).compare(CellText(static_cast<int>(b->Index), c));
  };
  bool up = true;
  for (auto _ : state) {
    tree->SortTree(2, up ? sdAscending : sdDescending);
    PaintOnce(tree->viewport());
    // The direction flips after each pass, so the two iterations are one ascending and one
    // descending sort.
    up = !up;
  }
}
BENCHMARK(BM_Sort_Braxel)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_Sort_QTreeView(benchmark::State& state)
{
  TView v(true);
  bool up = true;
  for (auto _ : state) {
    v.Proxy->sort(2, up ? Qt::AscendingOrder : Qt::DescendingOrder);
    PaintOnce(v.View->viewport());
    up = !up;
  }
}
BENCHMARK(BM_Sort_QTreeView)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_Filter_Braxel(benchmark::State& state)
{
  auto tree = MakeTree();
  bool on = true;
  for (auto _ : state) {
    tree->FilterByText(on ? "VENDOR 99" : "");
    PaintOnce(tree->viewport());
    // Alternating the text means that no pass repeats the filter of the one before it.
    on = !on;
  }
}
BENCHMARK(BM_Filter_Braxel)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_Filter_QTreeView(benchmark::State& state)
{
  TView v(true);
  // The pattern is in capitals while CellText writes "vendor", so a case-sensitive match would
  // find no row.
  v.Proxy->setFilterCaseSensitivity(Qt::CaseInsensitive);
  // Key column -1 makes the proxy search every column, not just the first.
  v.Proxy->setFilterKeyColumn(-1);
  bool on = true;
  for (auto _ : state) {
    v.Proxy->setFilterFixedString(on ? "VENDOR 99" : "");
    PaintOnce(v.View->viewport());
    on = !on;
  }
}
BENCHMARK(BM_Filter_QTreeView)->Unit(benchmark::kMillisecond)->Iterations(2);

// Fitting the vendor column to its widest cell: over every row (Arg 0) or
// over the rows in view (Arg 1); "screens" is the time of one fit in paints
// of one full screen, measured beside it.
double ScreenPaintSeconds(QWidget* viewport)
{
  constexpr int Paints = 20;
  QElapsedTimer t;
  t.start();
  for (int i = 0; i < Paints; ++i)
    PaintOnce(viewport);
  // Nanoseconds become seconds for one paint: 40,000,000 ns over 20 paints is 0.002.
  return double(t.nsecsElapsed()) / 1e9 / Paints;
}

void BM_AutoFitColumn_Braxel(benchmark::State& state)
{
  auto tree = MakeTree();
  const bool inView = state.range(0) != 0;
  const double paint = ScreenPaintSeconds(tree->viewport());
  double fit = 0;
  for (auto _ : state) {
    // The column is narrowed before each fit so that every pass has a width to change. This
    // happens before the timer starts and stays out of "screens", though not out of the
    // benchmark's own time.
    tree->Header().Columns()[2].SetWidth(50);
    QElapsedTimer t;
    t.start();
    // The last two arguments are the first and last column to fit, here just the vendor column.
    tree->Header().AutoFitColumns(inView ? smaAllColumns : smaNoColumn, 2, 2);
    fit += double(t.nsecsElapsed()) / 1e9;
    benchmark::DoNotOptimize(tree->Header().Columns()[2].Width());
  }
  // The mean fit is divided by one paint: 0.3 s over 10 iterations with a paint of 0.002 s gives
  // 15 screens.
  state.counters["screens"] = fit / double(state.iterations()) / paint;
}
BENCHMARK(BM_AutoFitColumn_Braxel)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_AutoFitColumn_QTreeView(benchmark::State& state)
{
  TView v;
  const double paint = ScreenPaintSeconds(v.View->viewport());
  double fit = 0;
  for (auto _ : state) {
    v.View->header()->resizeSection(2, 50);
    QElapsedTimer t;
    t.start();
    // The call takes only a column, so there is one variant here and no Arg to choose the rows.
    v.View->resizeColumnToContents(2);
    fit += double(t.nsecsElapsed()) / 1e9;
  }
  state.counters["screens"] = fit / double(state.iterations()) / paint;
}
BENCHMARK(BM_AutoFitColumn_QTreeView)->Unit(benchmark::kMillisecond);

void BM_HeapPerRow(benchmark::State& state)
{
  // The application is created before the first baseline, or its own heap would be charged to the
  // tree's rows.
  App();
  double braxel = 0, qtree = 0;
  for (auto _ : state) {
    size_t before = HeapInUse();
    {
      // The inner block destroys the tree before the next baseline is taken, so the two widgets
      // are never measured together. A growth of 96,000,000 bytes would read as 96 a row.
      auto tree = MakeTree();
      braxel = double(HeapInUse() - before) / Rows;
    }
    before = HeapInUse();
    {
      TView v;
      qtree = double(HeapInUse() - before) / Rows;
    }
  }
  state.counters["braxel_bytes_per_row"] = braxel;
  state.counters["qtreeview_bytes_per_row"] = qtree;
}
BENCHMARK(BM_HeapPerRow)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace
