// Runs a block of test code once per selectable routine level (portable,
// then each processor level this machine has) and restores the selection.
#pragma once

#include "Hestra/crypto/Hestra.Crypto.Backend.h"

#include <gtest/gtest.h>

class TCryptoLevelRestore {
public:
  TCryptoLevelRestore() : Saved(GetCpuFeatures()) {}
  ~TCryptoLevelRestore() { SetCryptoFeatures(Saved); }

private:
  TCpuFeatures Saved;
};

#define FOR_EACH_CRYPTO_LEVEL(level)                                                                                   \
  TCryptoLevelRestore crypto_level_restore_;                                                                           \
  for (const TCryptoLevel& level : SelectableCryptoLevels())                                                           \
    if (SetCryptoFeatures(level.Features), false) {                                                                    \
    } else
