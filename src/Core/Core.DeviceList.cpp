/*
 * Keeps the device catalog in memory and fills it from the DEVICE table. Loaded rows go through
 * FindOrAdd, so a load merges into what is already held, and a second row with the same MAC
 * overwrites the first. The map stores pointers, so a reference to an item survives later
 * insertions and ends when the item is removed or the catalog is cleared or freed. After
 * DoneDeviceDict, a further DeviceDict call starts again with an empty catalog.
 */
#include "Core/Core.DeviceList.h"

#include "Base/Base.MainThread.h"
#include "Core/Core.Database.h"

// Reading LastSeen here relies on its being declared before FirstSeen, because members are
// initialised in declaration order.
TDeviceItem::TDeviceItem(const THWAddr& AMac) : Mac(AMac), LastSeen(Now()), FirstSeen(LastSeen) {}

TDeviceItem& TDeviceDict::FindOrAdd(const THWAddr& Mac)
{
  // An unknown MAC makes operator[] insert a null pointer, so one lookup serves both cases and the
  // slot is filled below.
  auto& slot = FItems[Mac];
  if (!slot)
    slot = std::make_unique<TDeviceItem>(Mac);
  return *slot;
}

TDeviceItem* TDeviceDict::Find(const THWAddr& Mac) const
{
  const auto it = FItems.find(Mac);
  return it == FItems.end() ? nullptr : it->second.get();
}

bool TDeviceDict::Remove(const THWAddr& Mac)
{
  return FItems.erase(Mac) > 0;
}

int TDeviceDict::LoadFromDb(TDatabase* DbOrNull)
{
  TDatabase& Db = DbOrNull ? *DbOrNull : Database();
  int skipped = 0;
  Db.WithStatement("SELECT * FROM DEVICE", [&] {
    while (Db.Step()) {
      // A row is read completely before it touches the catalog, so that a
      // row that does not parse changes nothing.
      THWAddr mac;
      if (!THWAddr::TryParse(Db.ColumnText("HWADDR"), mac)) {
        ++skipped;
        continue;
      }
      TDateTime lastSeen = 0, firstSeen = 0;
      try {
        lastSeen = Db.ColumnDateTime("LAST_SEEN");
        firstSeen = Db.ColumnDateTime("FIRST_SEEN");
      } catch (const ESQLiteDateError&) {
        ++skipped;
        continue;
      }
      TDeviceItem& item = FindOrAdd(mac);
      item.Emailed = Db.ColumnBool("EMAILED");
      item.Known = Db.ColumnBool("KNOWN");
      item.Info = Db.ColumnText("INFO");
      item.LastSeen = lastSeen;
      item.FirstSeen = firstSeen;
      item.ImageIndex = Db.ColumnInt("IMAGE_INDEX");
    }
  });
  return skipped;
}

namespace {
std::unique_ptr<TDeviceDict> g_DeviceDict;
}

TDeviceDict& DeviceDict()
{
  MRV_ASSERT_MAIN_THREAD();
  if (!g_DeviceDict)
    g_DeviceDict = std::make_unique<TDeviceDict>();
  return *g_DeviceDict;
}

void DoneDeviceDict()
{
  g_DeviceDict.reset();
}
