/*
 * Loads the library once through dlopen and finds symbols with dlsym; a dlopen that fails is not
 * tried again, as it uses up the once-flag too.
 */
#include "Base/Base.Library.h"

#include <dlfcn.h>

bool TSharedLibrary::Open()
{
  std::call_once(FOnce, [this] {
    FHandle = ::dlopen(FName.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!FHandle) {
      const char* why = ::dlerror();
      FError = FName + " cannot be loaded: " + (why ? why : "unknown error");
    }
  });
  return FHandle != nullptr;
}

void* TSharedLibrary::Symbol(const char* Name)
{
  if (!Open())
    return nullptr;
  void* p = ::dlsym(FHandle, Name);
  if (!p)
    FError = FName + " has no " + Name;
  return p;
}
