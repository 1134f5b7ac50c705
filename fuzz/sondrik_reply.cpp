// fuzz-deps: mrv_Sondrik mrv_General mrv_NetUtil mrv_Base
// The recognition service's reply parser over any bytes: it either applies
// the whole reply or raises and gives no item a result; every text it keeps
// is valid UTF-8 of at most 255 bytes, and only items whose MAC and address
// a record names are touched.
#include "Sondrik/Sondrik.Core.h"

#include "Base/Base.Utf8.h"

#include <cstdlib>

namespace {

bool Clean(const std::string& s)
{
  return s.size() <= MaxServiceTextBytes && IsValidUtf8(s);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  const TIPAddr v4 = TIPAddr::Parse("10.0.0.1");
  const TIPAddr v6 = TIPAddr::Parse("fd00::1");
  std::vector<std::unique_ptr<TBatchItem>> owned;
  TBatchList items;
  for (uint8_t last : {1, 2}) {
    THWAddr mac;
    mac.Bytes = {0x02, 0, 0, 0, 0, last};
    owned.push_back(std::make_unique<TBatchItem>(mac, last == 1 ? v4 : v6, ""));
    items.push_back(owned.back().get());
  }
  bool raised = false;
  try {
    TProtobufParser(TBytes(data, data + size)).Apply(items);
  } catch (const std::exception&) {
    raised = true;
  }
  for (const auto& item : owned) {
    const TDeviceId& id = item->Id;
    if (raised && !(id == TDeviceId()))
      std::abort(); // a damaged reply gave a result
    if (id.Source != 0 && id.Source != 1)
      std::abort();
    for (const std::string* s : {&id.TypeKey, &id.Brand, &id.Model, &id.OsName, &id.TypeName})
      if (!Clean(*s))
        std::abort();
  }
  return 0;
}
