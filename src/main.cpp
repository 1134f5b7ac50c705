// Mirevane: watches the local network for devices that join it.
//
// It starts as one instance per session, opens its database and catalog and
// shows its main window; without a desktop it prints what it sees of this
// computer's adapters and ends.
#include <bit>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "AppInstance/AppInstance.h"
#include "Base/Base.MainThread.h"
#include "Core/Core.Database.h"
#include "Core/Core.DeviceList.h"
#include "Core/Core.Formatter.h"
#include "Core/Core.ThreadPool.h"
#include "GUI/GUI.AppStart.h"
#include "NetUtil/NetUtil.VendorLookup.h"
#include "NetUtil/NetUtil.h"

namespace {

bool HasDisplay()
{
  const char* x = std::getenv("DISPLAY");
  const char* w = std::getenv("WAYLAND_DISPLAY");
  return (x && *x) || (w && *w);
}

std::string V4Text(uint32_t networkOrder)
{
  return TIPAddr::FromV4(networkOrder).ToString();
}

void ShowStatus()
{
  TDatabase& db = Database();
  if (db.IsMemoryFallback())
    std::printf("Database: in memory only, nothing is kept (%s: %s)\n", db.FallbackPath().c_str(),
                db.FallbackReason().c_str());
  else
    std::printf("Database: %s\n", DatabaseFilePath().c_str());
  const int skipped = DeviceDict().LoadFromDb();
  std::printf("Device catalog: %zu devices", DeviceDict().Count());
  if (skipped > 0)
    std::printf(" (%d unreadable rows skipped)", skipped);
  std::printf("\n");

  auto adapters = CreateAdapterList();
  std::printf("Network adapters: %zu\n", adapters->Count());
  for (size_t i = 0; i < adapters->Count(); ++i) {
    const TIfItem& a = (*adapters)[i];
    const std::string vendor(VendorDb().Lookup(a.Mac));
    std::printf("  %s  %s%s%s\n", a.ToString().c_str(), Formatter().FormatMAC(a.Mac).c_str(),
                vendor.empty() ? "" : "  ", vendor.c_str());
    for (size_t k = 0; k < a.Addresses.size(); ++k) {
      const uint32_t mask = k < a.Masks.size() ? a.Masks[k] : 0;
      std::printf("    %s/%d\n", V4Text(a.Addresses[k]).c_str(), std::popcount(mask));
    }
    for (const auto& gw : a.Gateways)
      std::printf("    gateway %s\n", gw.ToString().c_str());
  }
}

} // namespace

int main(int argc, char** argv)
{
  SetMainThread();
  std::vector<std::string> params(argv + 1, argv + argc);
  for (const auto& p : params) {
    if (p == "--version") {
      std::printf("Mirevane %s\n", MRV_VERSION);
      return 0;
    }
    if (p == "--help" || p == "-h" || p == "/?") {
      std::printf("%s", ProgramUsage().c_str());
      return 0;
    }
  }
  std::printf("Mirevane %s\n", MRV_VERSION);
  if (!InitProgram(params)) {
    if (AppInstance() && !AppInstance()->SendError.empty()) {
      std::fprintf(stderr, "Mirevane already runs in this session, but it was not reached: %s\n",
                   AppInstance()->SendError.c_str());
      DoneProgram();
      return 1;
    }
    std::printf("Mirevane already runs in this session; it was asked to show its window.\n");
    DoneProgram();
    return 0;
  }
  // Without a desktop there is no window to show: say what the program
  // sees and end.
  if (!HasDisplay()) {
    int rc = 0;
    try {
      ShowStatus();
      std::printf("No display: the window needs a desktop session (X11 or Wayland).\n");
    } catch (const std::exception& e) {
      std::fprintf(stderr, "Mirevane: %s\n", e.what());
      rc = 1;
    }
    DoneProgram();
    return rc;
  }
  int rc = 0;
  {
    TMirevaneApplication app(argc, argv);
    try {
      TProgramWindow program(params);
      rc = app.exec();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "Mirevane: %s\n", e.what());
      rc = 1;
    }
    // A change of language or look that asked for a restart: the windows
    // go, the units come down and the program starts again with
    // "/restart" and its other parameters.
    try {
      RelaunchIfRequested();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "Mirevane: %s\n", e.what());
      rc = 1;
    }
  }
  DoneProgram();
  return rc;
}

// Under the sanitizer build: the font configuration library's caches and
// the D-Bus libraries' connection data that live until exit are not the
// program's leaks (without a session bus, libdbus keeps the failed probe's
// buffer, and its frames name no caller).
extern "C" const char* __lsan_default_suppressions()
{
  return "leak:libfontconfig.so\nleak:libQt6DBus.so\nleak:libdbus-1.so\n";
}
