/*
 * Sorts device-type keys into classes and builds the resource names of the class pictures. A key
 * goes through the process-wide index to a class number from 0 to 8, and that number picks the
 * class key, the icon names and the picture name. The image list uses the same numbers to look up
 * its PNG data in the program's resources. The index is built on first request under a lock and
 * stays until it is released.
 */
#include "Sondrik/Sondrik.Images.h"

#include "Base/Base.Resources.h"
#include "Sondrik/Sondrik.Lang.h"

#include <memory>
#include <mutex>
#include <stdexcept>

namespace {

// The keys of each class, in the order they are added.
const std::vector<std::vector<const char*>> ClassMembers = {
    {"ROUTER", "WIFI", "WIFI_EXTENDER", "MODEM", "SWITCH", "GATEWAY", "FIREWALL", "VPN", "POE_PLUG",
     "NETWORK_APPLIANCE", "SMALL_CELL", "CLOUD", "BATTERY"},
    {"NAS_STORAGE", "SERVER", "VIRTUAL_MACHINE", "MAIL_SERVER", "FILE_SERVER", "PROXY_SERVER", "WEB_SERVER",
     "DOMAIN_SERVER", "DATABASE"},
    {"COMPUTER", "LAPTOP", "DESKTOP", "PRINTER", "SCANNER", "POS", "BARCODE", "USB", "TERMINAL", "PHONE", "VOIP",
     "CONFERENCING"},
    {"MOBILE", "TABLET", "IPOD", "EREADER", "WATCH", "WEARABLE"},
    {"MEDIA_PLAYER", "TELEVISION", "GAME_CONSOLE", "STREAMING_DONGLE", "LOUDSPEAKER", "SOUND_SYSTEM", "STB",
     "DISC_PLAYER", "SATELLITE", "MUSIC", "REMOTE_CONTROL", "RADIO", "PROJECTOR"},
    {"SMART_HOME",  "SMART_PLUG", "LIGHT",     "VOICE_CONTROL", "THERMOSTAT",    "POWER_SYSTEM",     "SOLAR_PANEL",
     "SMART_METER", "HEATING",    "APPLIANCE", "WASHER",        "FRIDGE",        "CLEANER",          "SLEEP",
     "FITNESS",     "GARAGE",     "POOL",      "SPRINKLER",     "CONTROL_PANEL", "SMART_CONTROLLER", "SCALE",
     "TOY",         "ROBOT",      "WEATHER",   "CLOCK"},
    {"SURVEILLANCE_CAMERA", "BELL", "KEY_LOCK", "HEALTH_MONITOR", "BABY_MONITOR", "PET_MONITOR", "ALARM",
     "MOTION_DETECTOR", "SECURITY_SYSTEM", "SMOKE", "HUMIDITY", "SENSOR", "SONDRIKBOX", "DOMOTZ_BOX"},
    {"GENERIC", "CAR", "PHOTO_CAMERA", "PHOTOS", "MICROPHONE", "INDUSTRIAL", "MEDICAL", "AUTOMOTIVE", "ENERGY",
     "RASPBERRY", "ARDUINO", "PROCESSOR", "CIRCUIT_CARD", "RFID", "COMMUNICATION"},
};

} // namespace

TSondrikImageIndexCache::TSondrikImageIndexCache()
{
  // The row number becomes the class, so moving a row changes the class of its keys. There are
  // eight rows, 0 to 7; class 8 has none and is reached by a failed lookup. A key listed twice
  // would keep its first class, because emplace does not overwrite.
  for (size_t c = 0; c < ClassMembers.size(); ++c)
    for (const char* key : ClassMembers[c])
      Map.emplace(key, int32_t(c));
}

int32_t TSondrikImageIndexCache::ClassIndexOf(const std::string& deviceTypeKey) const
{
  const auto it = Map.find(deviceTypeKey);
  return it == Map.end() ? UnknownDeviceClass : it->second;
}

std::string TSondrikImageIndexCache::ClassKey(int32_t index)
{
  if (index < 0 || index >= DeviceClassCount)
    index = UnknownDeviceClass;
  return TDeviceClassLang::Keys[index];
}

std::string DeviceClassResourceName(int32_t classIndex, int32_t size, bool dark)
{
  // Throws where DeviceClassPictureName falls back to class 8, so a wrong index does not pass for
  // the unknown device's icon.
  if (classIndex < 0 || classIndex >= DeviceClassCount)
    throw std::out_of_range("Device class index out of range");
  return std::string(TDeviceClassLang::Keys[classIndex]) + (dark ? "_DARK_" : "_") + std::to_string(size);
}

std::string DeviceClassPictureName(int32_t classIndex, bool dark)
{
  // Index 42 with the dark look gives "DEVICE_CLASS_8_DARK_SVG".
  if (classIndex < 0 || classIndex >= DeviceClassCount)
    classIndex = UnknownDeviceClass;
  return "DEVICE_CLASS_" + std::to_string(classIndex) + (dark ? "_DARK_SVG" : "_SVG");
}

void TSondrikImageList::LoadImages(bool dark)
{
  // The old list goes first and the new one is built aside, so a missing resource leaves the list
  // empty, not half filled.
  FImages.clear();
  std::vector<TImage> images;
  for (int32_t c = 0; c < DeviceClassCount; ++c) {
    TImage image;
    // Slot s holds the size at position s of DeviceClassIconSizes: slot 2 is the 24 pixel icon.
    for (size_t s = 0; s < DeviceClassIconSizes.size(); ++s) {
      const std::string name = DeviceClassResourceName(c, DeviceClassIconSizes[s], dark);
      const auto data = FindResource(name);
      if (!data)
        throw std::runtime_error("Missing picture resource " + name);
      image.Resolutions[s] = *data;
    }
    images.push_back(image);
  }
  FImages = std::move(images);
}

namespace {
std::mutex IndexLock;
std::unique_ptr<TSondrikImageIndexCache> IndexInstance;
} // namespace

// The lock covers building and releasing the index, not the lookups made through the returned
// reference. That reference holds until DoneDeviceClassIndex; a call after that builds a new
// index.
const TSondrikImageIndexCache& DeviceClassIndex()
{
  std::lock_guard<std::mutex> g(IndexLock);
  if (!IndexInstance)
    IndexInstance = std::make_unique<TSondrikImageIndexCache>();
  return *IndexInstance;
}

void DoneDeviceClassIndex()
{
  std::lock_guard<std::mutex> g(IndexLock);
  IndexInstance.reset();
}
