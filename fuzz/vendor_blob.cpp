// fuzz-deps: mrv_NetUtil mrv_Base
// The vendor database loader over any bytes: a blob either loads or raises
// one of its errors; a loaded one answers lookups within its own data, with
// names of at most 255 bytes.
#include "NetUtil/NetUtil.VendorLookup.h"

#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  TVendorLookup db;
  try {
    db.LoadFromBytes(TByteSpan(data, size));
  } catch (const EVendorLookupError&) {
    if (!db.Buckets.empty() || !db.Names.empty())
      std::abort(); // a refused blob keeps nothing
    return 0;
  }
  // Probe MACs: the first key of every bucket, the end points, and bytes of
  // the input itself.
  std::vector<THWAddr> probes(3);
  probes[1].Bytes.fill(0xFF);
  probes[2].Bytes = {0x00, 0x1B, 0xC5, 0x00, 0x00, 0x01};
  for (const auto& b : db.Buckets)
    if (b.Count > 0) {
      uint64_t key = 0;
      for (int i = 0; i < b.KeyBytes; ++i)
        key = key << 8 | b.Keys()[i];
      const uint64_t mac = key << (48 - b.Bits);
      THWAddr a;
      for (int i = 0; i < 6; ++i)
        a.Bytes[size_t(i)] = uint8_t(mac >> (8 * (5 - i)));
      probes.push_back(a);
    }
  for (size_t at = 0; at + 6 <= size && probes.size() < 64; at += 7) {
    THWAddr a;
    std::memcpy(a.Bytes.data(), data + at, 6);
    probes.push_back(a);
  }
  for (const auto& mac : probes) {
    const std::string_view name = db.Lookup(mac);
    if (name.size() > TVendorLookup::MaxNameBytes)
      std::abort();
    if (!name.empty() && (name.data() < reinterpret_cast<const char*>(db.Names.data()) ||
                          name.data() + name.size() > reinterpret_cast<const char*>(db.Names.data() + db.Names.size())))
      std::abort();
  }
  return 0;
}
