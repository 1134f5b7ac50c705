// bench-deps: mrv_Braxel mrv_Base
// The tree control's node model with 1,000,000 nodes: setting the child
// count (with and without the automatic sort at the end of the update),
// sorting the whole tree by a key, walking every node and every row, and
// the bytes each node costs.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "Braxel/Braxel.Core.h"

namespace {

constexpr uint32_t Count = 1000000;

void NoAutoSort(TBaseBraxelTree& tree)
{
  TBxAutoOptions a = tree.TreeOptions().AutoOptions();
  a.Exclude(toAutoSort);
  tree.TreeOptions().SetAutoOptions(a);
}

void BM_SetRootNodeCount(benchmark::State& state)
{
  bool autoSort = state.range(0) != 0;
  for (auto _ : state) {
    TBaseBraxelTree tree;
    if (!autoSort)
      NoAutoSort(tree);
    tree.SetRootNodeCount(Count);
    benchmark::DoNotOptimize(tree.RootNode()->TotalCount);
    state.PauseTiming();
    tree.Clear();
    state.ResumeTiming();
  }
  state.counters["bytes_per_node"] = double(sizeof(TBraxelNode) + 8);
}
BENCHMARK(BM_SetRootNodeCount)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_SortTree(benchmark::State& state)
{
  TBaseBraxelTree tree;
  NoAutoSort(tree);
  tree.SetRootNodeCount(Count);
  uint32_t seed = 1;
  for (PBraxelNode n : tree.NoInitNodes()) {
    seed = seed * 1664525u + 1013904223u;
    *static_cast<uint32_t*>(tree.GetNodeData(n)) = seed >> 8;
  }
  tree.OnCompareNodes = [](TBaseBraxelTree* t, PBraxelNode a, PBraxelNode b, TColumnIndex, int32_t& r) {
    uint32_t ka = *static_cast<uint32_t*>(t->GetNodeData(a)), kb = *static_cast<uint32_t*>(t->GetNodeData(b));
    r = ka < kb ? -1 : ka > kb ? 1 : 0;
  };
  bool up = true;
  for (auto _ : state) {
    tree.SortTree(0, up ? sdAscending : sdDescending);
    up = !up;
  }
}
BENCHMARK(BM_SortTree)->Unit(benchmark::kMillisecond);

void BM_Traversal(benchmark::State& state)
{
  TBaseBraxelTree tree;
  NoAutoSort(tree);
  tree.SetRootNodeCount(Count / 100);
  for (PBraxelNode n = tree.RootNode()->FirstChild; n; n = n->NextSibling) {
    tree.SetChildCount(n, 99);
    tree.ToggleNode(n);
  }
  int64_t mode = state.range(0);
  for (auto _ : state) {
    uint64_t sum = 0;
    if (mode == 2) {
      // The bare links, as a yardstick for the walks above.
      for (PBraxelNode n = tree.RootNode()->FirstChild; n; n = n->NextSibling)
        for (PBraxelNode c = n; c; c = c == n ? n->FirstChild : c->NextSibling)
          sum += c->Index;
    } else if (mode == 1)
      for (PBraxelNode n : tree.VisibleNoInitNodes())
        sum += n->Index;
    else
      for (PBraxelNode n : tree.NoInitNodes())
        sum += n->Index;
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * Count);
}
BENCHMARK(BM_Traversal)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

void BM_GetNodeAtBottom(benchmark::State& state)
{
  TBaseBraxelTree tree;
  NoAutoSort(tree);
  tree.SetRootNodeCount(Count);
  for (auto _ : state)
    benchmark::DoNotOptimize(tree.GetNodeAt(tree.RangeY() - 1));
}
BENCHMARK(BM_GetNodeAtBottom)->Unit(benchmark::kMillisecond);

} // namespace
