// Mirevane: watches the local network for devices that join it.
//
// The main window is still to come. Until then the program starts the way it
// will (one instance per session, its database, its catalog), shows what it
// sees of this computer's adapters, and ends.
#include <bit>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>


#include "AppInstance/AppInstance.h"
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
#include "NetUtil/NetUtil.VendorLookup.h"
#include "NetUtil/NetUtil.h"
#include "OSUtil/OSUtil.h"
#include "Sondrik/Sondrik.Core.h"
#include "Sondrik/Sondrik.Images.h"
#include "Sondrik/Sondrik.Lang.h"

namespace {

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
  try {
    ShowStatus();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Mirevane: %s\n", e.what());
    DoneUnits();
    return 1;
  }
  std::printf("The program's window is not built yet: this build holds its libraries and their tests.\n");
  DoneUnits();
  return 0;
}
