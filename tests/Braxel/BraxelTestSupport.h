// Option switches the tree tests share.
#pragma once

#include "Braxel/Braxel.Core.h"

namespace braxeltest {

// Lists keep the order their rows were added in.
inline void NoAutoSort(TBaseBraxelTree& tree)
{
  TBxAutoOptions ao = tree.TreeOptions().AutoOptions();
  ao.Exclude(toAutoSort);
  tree.TreeOptions().SetAutoOptions(ao);
}

inline void MultiSelect(TBaseBraxelTree& tree)
{
  TBxSelectionOptions s = tree.TreeOptions().SelectionOptions();
  s.Include(toMultiSelect);
  tree.TreeOptions().SetSelectionOptions(s);
}

} // namespace braxeltest
