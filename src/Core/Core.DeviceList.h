// The device catalog in memory: every device ever seen, keyed by MAC.
// Main thread only.
#pragma once

#include "Base/Base.DateTime.h"
#include "NetUtil/NetUtil.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>

class TDatabase;

// The longest comment the program keeps, in bytes of UTF-8 (also for a
// prefix rule's description, which becomes a device's comment): the
// properties window takes no more, and an import cuts what is longer.
constexpr size_t MaxDeviceInfoBytes = 4096;

class TDeviceItem {
public:
  // Known and Emailed off, no description, no picture, first and last seen now.
  explicit TDeviceItem(const THWAddr& AMac);
  virtual ~TDeviceItem() = default;

  THWAddr Mac;
  std::string Info;
  bool Known = false;
  bool Emailed = false;
  TDateTime LastSeen;
  TDateTime FirstSeen;
  int32_t ImageIndex = -1;
};

struct THWAddrHash {
  size_t operator()(const THWAddr& a) const noexcept { return std::hash<uint64_t>()(a.ToUInt64()); }
};

// Owns its items: removing an entry or clearing frees the item.
class TDeviceDict {
public:
  using TMap = std::unordered_map<THWAddr, std::unique_ptr<TDeviceItem>, THWAddrHash>;

  // The item of Mac, created and added when there is none. Never null.
  TDeviceItem& FindOrAdd(const THWAddr& Mac);
  // The item of Mac, or null.
  TDeviceItem* Find(const THWAddr& Mac) const;
  bool Remove(const THWAddr& Mac);
  void Clear() { FItems.clear(); }
  size_t Count() const { return FItems.size(); }
  TMap::const_iterator begin() const { return FItems.begin(); }
  TMap::const_iterator end() const { return FItems.end(); }

  // Reads every DEVICE row: items of a row's MAC are overwritten field by
  // field, others stay. A row whose MAC or dates do not parse is skipped;
  // returns how many were. Db null: the program database.
  int LoadFromDb(TDatabase* Db = nullptr);

private:
  TMap FItems;
};

// The process-wide catalog, created empty on first use.
TDeviceDict& DeviceDict();
void DoneDeviceDict();
