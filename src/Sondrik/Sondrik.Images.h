// Device classes: the nine groups of the recognition service's device-type
// keys, each with an icon at five sizes (PNG resources "<CLASS KEY>_<size>")
// and a picture ("DEVICE_CLASS_<index>_SVG"), and the same for the dark look
// ("<CLASS KEY>_DARK_<size>", "DEVICE_CLASS_<index>_DARK_SVG"): light ink on
// dark fills.
#pragma once

#include "Base/Base.Types.h"

#include <array>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

constexpr int32_t DeviceClassCount = 9;
constexpr int32_t UnknownDeviceClass = 8;
constexpr std::array<int32_t, 5> DeviceClassIconSizes = {16, 20, 24, 28, 32};

class TSondrikImageIndexCache {
public:
  TSondrikImageIndexCache();

  // The class of a device-type key (exact, case-sensitive); 8 for a key the
  // map does not hold.
  int32_t ClassIndexOf(const std::string& deviceTypeKey) const;
  // The key of class index, "UNKNOWN_DEVICE" outside 0..8.
  static std::string ClassKey(int32_t index);

private:
  std::unordered_map<std::string, int32_t> Map;
};

// The class key, "_" and the size ("SMART_HOME_IOT_24"; for the dark look
// "SMART_HOME_IOT_DARK_24"). classIndex must be 0 to 8.
std::string DeviceClassResourceName(int32_t classIndex, int32_t size, bool dark = false);
// The picture of a class, "DEVICE_CLASS_<index>_SVG" (for the dark look
// "DEVICE_CLASS_<index>_DARK_SVG"); an index outside 0..8 names the unknown
// device's.
std::string DeviceClassPictureName(int32_t classIndex, bool dark = false);

// The nine class icons, each at the five sizes; image i is class i.
class TSondrikImageList {
public:
  struct TImage {
    // PNG data per size of DeviceClassIconSizes, in that order.
    std::array<TByteSpan, DeviceClassIconSizes.size()> Resolutions;
  };

  // Clears the list and loads every class icon (of the dark look when asked)
  // from the program's resources; raises std::runtime_error naming a missing
  // resource.
  void LoadImages(bool dark = false);
  const std::vector<TImage>& Images() const { return FImages; }
  std::vector<int32_t> Sizes() const { return {DeviceClassIconSizes.begin(), DeviceClassIconSizes.end()}; }

private:
  std::vector<TImage> FImages;
};

// The process-wide key-to-class map; DoneDeviceClassIndex frees it.
const TSondrikImageIndexCache& DeviceClassIndex();
void DoneDeviceClassIndex();
