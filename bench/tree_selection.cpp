// bench-deps: mrv_Braxel mrv_Base
// Selecting in a tree of 1,000,000 rows: selecting all in one bulk add,
// ranges of 10,000 rows, and taking single rows in and out of a large
// selection (a binary search each over the address-sorted selection), and
// many scattered rows into a large selection at once.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "Braxel/Braxel.Core.h"

namespace {

constexpr uint32_t Count = 1000000;

void Prepare(TBaseBraxelTree& tree)
{
  TBxAutoOptions a = tree.TreeOptions().AutoOptions();
  a.Exclude(toAutoSort);
  tree.TreeOptions().SetAutoOptions(a);
  TBxSelectionOptions s = tree.TreeOptions().SelectionOptions();
  s.Include(toMultiSelect);
  tree.TreeOptions().SetSelectionOptions(s);
  tree.SetRootNodeCount(Count);
}

void BM_SelectAll(benchmark::State& state)
{
  TBaseBraxelTree tree;
  Prepare(tree);
  for (auto _ : state) {
    tree.SelectAll(false);
    benchmark::DoNotOptimize(tree.SelectedCount());
    state.PauseTiming();
    tree.ClearSelection();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_SelectAll)->Unit(benchmark::kMillisecond);

void BM_SelectRange(benchmark::State& state)
{
  TBaseBraxelTree tree;
  Prepare(tree);
  PBraxelNode from = tree.GetFirst();
  for (uint32_t i = 0; i < Count / 2; ++i)
    from = from->NextSibling;
  PBraxelNode to = from;
  for (uint32_t i = 0; i < 10000; ++i)
    to = to->NextSibling;
  for (auto _ : state) {
    tree.AddToSelection(from, to, false);
    benchmark::DoNotOptimize(tree.SelectedCount());
  }
  state.SetItemsProcessed(state.iterations() * 10001);
}
BENCHMARK(BM_SelectRange)->Unit(benchmark::kMillisecond);

// One row out of and back into a selection of all 1,000,000 rows.
void BM_ToggleOneInAFullSelection(benchmark::State& state)
{
  TBaseBraxelTree tree;
  Prepare(tree);
  tree.SelectAll(false);
  std::vector<PBraxelNode> rows;
  uint32_t i = 0;
  for (PBraxelNode n = tree.GetFirst(); n; n = n->NextSibling, ++i)
    if (i % 997 == 0)
      rows.push_back(n);
  size_t k = 0;
  for (auto _ : state) {
    PBraxelNode n = rows[k++ % rows.size()];
    tree.RemoveFromSelection(n);
    tree.AddToSelection(n);
  }
  state.SetItemsProcessed(state.iterations() * 2);
}
BENCHMARK(BM_ToggleOneInAFullSelection)->Unit(benchmark::kMicrosecond);

// 50,000 scattered rows back into a selection of the other 950,000 in one
// call.
void BM_AddManyToALargeSelection(benchmark::State& state)
{
  TBaseBraxelTree tree;
  Prepare(tree);
  std::vector<PBraxelNode> rows, others;
  uint32_t i = 0;
  for (PBraxelNode n = tree.GetFirst(); n; n = n->NextSibling, ++i)
    (i % 20 == 0 ? rows : others).push_back(n);
  for (auto _ : state) {
    state.PauseTiming();
    tree.ClearSelection();
    tree.AddToSelection(others, false);
    state.ResumeTiming();
    tree.AddToSelection(rows, false);
    benchmark::DoNotOptimize(tree.SelectedCount());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(rows.size()));
}
BENCHMARK(BM_AddManyToALargeSelection)->Unit(benchmark::kMillisecond);

} // namespace
