/*
 * Creates the translation engine once, and withdraws it before freeing it so that no dangling
 * pointer stays installed.
 */
#include "Core/Core.Lang.h"

#include <memory>

namespace {
std::unique_ptr<TLanguage> g_ProgramLang;
}

void InitLang()
{
  if (g_ProgramLang)
    return;
  g_ProgramLang = std::make_unique<TLanguage>();
  InstallLang(g_ProgramLang.get());
}

void DoneLang()
{
  InstallLang(nullptr);
  g_ProgramLang.reset();
}
