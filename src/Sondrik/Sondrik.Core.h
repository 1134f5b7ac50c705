// Device recognition: the result record of one device.
#pragma once

#include <cstdint>
#include <string>

// What the recognition of one device found. Source: 0 nothing recognised,
// 1 the recognition service during this call, 2 the cache file, 3 the
// memory cache.
struct TDeviceId {
  std::string TypeKey;
  std::string Brand;
  std::string Model;
  std::string OsName;
  std::string TypeName;
  uint8_t Source = 0;

  bool operator==(const TDeviceId&) const = default;
};
