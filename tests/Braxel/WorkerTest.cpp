// The background validation worker: position caches of big trees built on
// its thread while the tree keeps changing on this one (run under
// ThreadSanitizer too).
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "Base/Base.MainThread.h"
#include "Braxel/Braxel.Core.h"
#include "BraxelTestSupport.h"

namespace {

using braxeltest::MultiSelect;
using braxeltest::NoAutoSort;

// The main-thread queue runs the revalidations that changes asked for.
bool WaitForCache(TBaseBraxelTree& tree)
{
  auto& queue = static_cast<TPumpedMainThreadQueue&>(MainThreadQueue());
  for (int i = 0; i < 5000 && !tree.UsesPositionCache(); ++i) {
    queue.Pump();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return tree.UsesPositionCache();
}

// Row lookups through the cache against a plain walk of the visible rows.
void CheckLookups(TBaseBraxelTree& tree, std::mt19937& rng)
{
  std::vector<std::pair<PBraxelNode, int64_t>> rows;
  int64_t top = 0;
  for (PBraxelNode n = tree.GetFirstVisibleNoInit(); n; n = tree.GetNextVisibleNoInit(n)) {
    rows.emplace_back(n, top);
    top += n->NodeHeight;
  }
  ASSERT_FALSE(rows.empty());
  for (int i = 0; i < 200; ++i) {
    size_t k = std::uniform_int_distribution<size_t>(0, rows.size() - 1)(rng);
    int64_t nodeTop = -1;
    ASSERT_EQ(tree.GetNodeAt(rows[k].second + rows[k].first->NodeHeight / 2, false, &nodeTop), rows[k].first);
    ASSERT_EQ(nodeTop, rows[k].second);
    ASSERT_EQ(tree.NodeTop(rows[k].first), rows[k].second);
  }
}

TEST(BraxelWorker, ValidatesWhileTheTreeChanges)
{
  TBaseBraxelTree tree;
  NoAutoSort(tree);
  tree.SetRootNodeCount(200000);
  ASSERT_TRUE(WaitForCache(tree));
  EXPECT_EQ(tree.PositionCacheSize(), 101u) << "one entry per 2000 rows and the last row";
  std::mt19937 rng(7);
  CheckLookups(tree, rng);
  std::vector<PBraxelNode> nodes;
  for (PBraxelNode n = tree.GetFirstNoInit(); n; n = tree.GetNextSibling(n))
    nodes.push_back(n);
  std::uniform_int_distribution<size_t> pick(0, nodes.size() - 1);
  for (int step = 0; step < 300; ++step) {
    PBraxelNode n = nodes[pick(rng)];
    switch (step % 4) {
    case 0:
      tree.SetNodeHeight(n, 10 + step % 30);
      break;
    case 1:
      tree.SetChildCount(n, 3);
      tree.SetExpanded(n, true);
      break;
    case 2:
      tree.SetFiltered(n, !tree.IsFiltered(n));
      break;
    default:
      tree.AddToSelection(n);
      break;
    }
    // Changes never see a half-built cache in use.
    if (step % 50 == 49) {
      ASSERT_TRUE(WaitForCache(tree)) << step;
      CheckLookups(tree, rng);
    }
  }
}

TEST(BraxelWorker, OnlyTreesAboveTheThresholdAreQueued)
{
  TBaseBraxelTree small, big;
  small.SetRootNodeCount(2000);
  big.SetRootNodeCount(2001);
  // Had the small tree asked for a cache, its request would have come first
  // on the main-thread queue and so first on the worker's: once the big
  // tree's cache is in use, the worker is through with the small tree too.
  EXPECT_TRUE(WaitForCache(big));
  EXPECT_FALSE(small.UsesPositionCache());
  EXPECT_FALSE(small.TreeStates().Contains(tsValidating));
}

TEST(BraxelWorker, DestroyingATreeWhileItValidates)
{
  auto& queue = static_cast<TPumpedMainThreadQueue&>(MainThreadQueue());
  for (int i = 0; i < 12; ++i) {
    auto tree = std::make_unique<TBaseBraxelTree>();
    tree->SetRootNodeCount(20000);
    queue.Pump();
    // Gone before, during or after its validation: the worker lets go first.
    if (i % 3 == 1)
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    tree.reset();
  }
  // The last tree ended the worker; a new tree starts another.
  TBaseBraxelTree again;
  again.SetRootNodeCount(3000);
  EXPECT_TRUE(WaitForCache(again));
}

} // namespace
