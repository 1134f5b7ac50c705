// Mirevane: watches the local network for devices that join it.
//
// It starts as one instance per session, opens its database and catalog and
// shows its main window; without a desktop it prints what it sees of this
// computer's adapters and ends.
#include <bit>
#include <cstdlib>
#include <memory>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>


#include "AppInstance/AppInstance.h"
#include "Base/Base.MainThread.h"
#include "Core/Core.AutoRun.h"
#include "GUI/GUI.MainView.h"
#include "GUI/GUI.Session.Linux.h"
#include "GUI/GUI.SharedStyle.h"
#include "TrayIcon/TrayIcon.Qt.h"
#include "Core/Core.Database.h"
#include "Core/Core.DeviceList.h"
#include "Core/Core.Formatter.h"
#include "Core/Core.ThreadPool.h"
#include "Core/Core.Install.Linux.h"
#include "Core/Core.Lang.h"
#include "Core/Core.PartialMatch.h"
#include "General/General.Email.h"
#include "Hestra/Hestra.Crypto.Rng.h"
#include "OSUtil/OSUtil.SecretStore.h"
#include "Vantrel/Vantrel.Engine.h"
#include "Vantrel/Vantrel.GifDecode.h"
#include "Vantrel/Vantrel.HtmlEntities.h"
#include "Vantrel/Vantrel.StringId.h"
#include "Vantrel/Vantrel.WebColor.h"

#include <QApplication>
#include "NetUtil/NetUtil.VendorLookup.h"
#include "NetUtil/NetUtil.h"
#include "OSUtil/OSUtil.h"
#include "Sondrik/Sondrik.Core.h"
#include "Sondrik/Sondrik.Images.h"
#include "Sondrik/Sondrik.Lang.h"

namespace {

bool HasDisplay()
{
  const char* x = std::getenv("DISPLAY");
  const char* w = std::getenv("WAYLAND_DISPLAY");
  return (x && *x) || (w && *w);
}

// The user's saved language, read from the program database (which this
// opens) and made current.
void LoadLanguageSetting()
{
  const std::string name = Database().ReadConfigText("Language", "");
  if (!name.empty())
    Lang().SetLanguage(name);
}

std::string V4Text(uint32_t networkOrder) { return TIPAddr::FromV4(networkOrder).ToString(); }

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
    std::printf("  %s  %s%s%s\n", a.ToString().c_str(), Formatter().FormatMAC(a.Mac).c_str(), vendor.empty() ? "" : "  ",
                vendor.c_str());
    for (size_t k = 0; k < a.Addresses.size(); ++k) {
      const uint32_t mask = k < a.Masks.size() ? a.Masks[k] : 0;
      std::printf("    %s/%d\n", V4Text(a.Addresses[k]).c_str(), std::popcount(mask));
    }
    for (const auto& gw : a.Gateways)
      std::printf("    gateway %s\n", gw.ToString().c_str());
  }
}

// The units come up in dependency order: the translation engine first, then
// the install locks, the single-instance check and the engine's tables;
// the database, catalog and the other process-wide objects are made on
// first use. Returns false in a second instance, which only forwarded its
// parameters.
bool InitUnits(const std::vector<std::string>& params)
{
  InitLang();
  InitInstallMutex();
  const bool first = InitAppInstance(params);
  InitStringIds();
  InitWebColors();
  InitHtmlEntities();
  InitGifDecode();
  InitWebPDecode();
  return first;
}

// The reverse order; the translation engine goes last.
void DoneUnits()
{
  EmailSender().WaitForSends();
  DoneEmailSender();
  DoneAutoRun();
  DoneRecognitionClient();
  DoneDeviceClassIndex();
  DoneSondrikLang();
  DoneVendorDb();
  DonePartialList();
  DoneDeviceDict();
  DoneDatabase();
  DoneSecretStore();
  DoneSharedCanvas();
  DoneHtmlEntities();
  DoneWebColors();
  DoneStringIds();
  DoneAppInstance();
  DoneInstallMutex();
  DoneOS();
  DoneFormatter();
  DoneSystemRandom();
  DoneLang();
}

} // namespace

int main(int argc, char** argv)
{
  std::vector<std::string> params(argv + 1, argv + argc);
  for (const auto& p : params) {
    if (p == "--version") {
      std::printf("Mirevane %s\n", MRV_VERSION);
      return 0;
    }
  }
  std::printf("Mirevane %s\n", MRV_VERSION);
  if (!InitUnits(params)) {
    if (AppInstance() && !AppInstance()->SendError.empty()) {
      std::fprintf(stderr, "Mirevane already runs in this session, but it was not reached: %s\n",
                   AppInstance()->SendError.c_str());
      DoneUnits();
      return 1;
    }
    std::printf("Mirevane already runs in this session; it was asked to show its window.\n");
    DoneUnits();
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
    DoneUnits();
    return rc;
  }
  int rc = 0;
  bool restart = false;
  {
    QApplication app(argc, argv);
    QApplication::setApplicationName("Mirevane");
    QApplication::setWindowIcon(ProgramIcon());
    QApplication::setQuitOnLastWindowClosed(false);
    // The single-instance channel listens from the start: a second start's
    // command line that came before the loop had its queue waits in the
    // queue of the start-up, which is handed over once the window can take
    // it (with whatever still arrives there).
    auto* early = dynamic_cast<TPumpedMainThreadQueue*>(&MainThreadQueue());
    TQtMainThreadQueue queue;
    SetMainThreadQueue(&queue);
    try {
      LoadLanguageSetting();
      const bool startsHidden = AutoRun().IsEnabled() && TTrayIcon::IsSupported();
      auto window = std::make_unique<TfmMRVMain>(params, startsHidden);
      InstallTerminationHandler([w = window.get()] { w->QuitApp(); });
      if (TAppInstance* instance = AppInstance())
        instance->OnMessage = [w = window.get()](TAppInstance&, const std::vector<std::string>& p) {
          w->SecondInstanceHandler(p);
        };
      if (early)
        early->ForwardTo(&queue);
      if (!startsHidden)
        window->show();
      rc = app.exec();
      if (TAppInstance* instance = AppInstance())
        instance->OnMessage = nullptr;
      restart = window->RestartRequested();
      window.reset();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "Mirevane: %s\n", e.what());
      rc = 1;
    }
    SetMainThreadQueue(nullptr);
    if (early)
      early->ForwardTo(nullptr);
    DoneSharedStyle();
  }
  DoneUnits();
  if (restart) {
    // A change of language or look: the program starts again with
    // "/restart" and its other parameters.
    try {
      OS().Restart();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "Mirevane: %s\n", e.what());
      rc = 1;
    }
    DoneOS();
  }
  return rc;
}

// Under the sanitizer build: the font configuration library's caches and
// the D-Bus library's connection data that live until exit are not the
// program's leaks.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\nleak:libQt6DBus.so\n"; }
