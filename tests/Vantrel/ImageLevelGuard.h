// Restores the image decoders' processor level that a test found, for tests
// that decode on every level in turn.
#pragma once

#include "Vantrel/base/Vantrel.ImageSimd.h"

namespace imgtest {

struct TLevelGuard {
  TImageSimdLevel Saved = GetImageSimdLevel();
  TLevelGuard() = default;
  TLevelGuard(const TLevelGuard&) = delete;
  TLevelGuard& operator=(const TLevelGuard&) = delete;
  ~TLevelGuard() { SetImageSimdLevel(Saved); }
};

} // namespace imgtest
