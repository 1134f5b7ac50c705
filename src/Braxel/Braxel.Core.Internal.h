#pragma once

// Helpers shared by the source files of the tree control's core; included by
// those files only.

#include "Braxel/Braxel.Core.h"

#include <algorithm>

template <typename Fn> void TBaseBraxelTree::ForEachNoInit(Fn fn)
{
  for (PBraxelNode n = GetFirstNoInit(); n;) {
    PBraxelNode next = GetNextNoInit(n);
    fn(n);
    n = next;
  }
}

namespace BraxelCoreInternal {

// Makes sure a node's children exist before a walk descends into it.
template <typename Tree> void EnsureChildren(Tree* tree, PBraxelNode n, bool init)
{
  if (init && n->States.Contains(vsHasChildren) && !n->FirstChild)
    tree->InitChildren(n);
}

inline TBxRect NormalizedRect(const TBxRect& r)
{
  return TBxRect::Make(std::min(r.Left, r.Right), std::min(r.Top, r.Bottom), std::max(r.Left, r.Right),
                       std::max(r.Top, r.Bottom));
}

} // namespace BraxelCoreInternal

// Takes a tree off the background validation worker (Braxel.Core.Validation.cpp).
void ReleaseValidationWorker(TBaseBraxelTree* tree);
