// Mirevane: watches the local network for devices that join it.
#include <cstdio>
#include <cstring>

#include "Base/Base.Resources.h"

int main(int argc, char** argv)
{
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--version") == 0) {
      std::printf("Mirevane %s\n", MRV_VERSION);
      return 0;
    }
  }
  std::printf("Mirevane %s\n", MRV_VERSION);
  std::printf("The program's window is not built yet; this build holds its libraries and their tests.\n");
  return 0;
}
