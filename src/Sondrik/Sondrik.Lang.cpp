/*
 * Builds, for each of the program's languages, a table from key to display text, and keeps one set
 * for device types and one for device classes. On first request the set is filled from the
 * translation engine, which copies the texts, so later lookups do not go back to the engine. A
 * lookup picks the language's table first and then the key in it. Both sets share one lock for
 * building and release, and the references and text pointers handed out end with the release.
 */
#include "Sondrik/Sondrik.Lang.h"

#include "General/General.Lang.h"

#include <memory>
#include <mutex>

// Each name serves twice: Fill passes it to the engine as the language to search and uses it as
// the key of the table in Tables. A caller of Find must therefore give the exact spelling,
// brackets included, as in "Chinese (Simplified)".
const char* const TCustomLang::Languages[33] = {"English",
                                                "Russian",
                                                "French",
                                                "German",
                                                "Chinese (Simplified)",
                                                "Chinese (Traditional)",
                                                "Polish",
                                                "Italian",
                                                "Portuguese",
                                                "Swedish",
                                                "Spanish",
                                                "Korean",
                                                "Finnish",
                                                "Czech",
                                                "Dutch",
                                                "Japanese",
                                                "Norwegian",
                                                "Danish",
                                                "Greek",
                                                "Ukrainian",
                                                "Turkish",
                                                "Hungarian",
                                                "Romanian",
                                                "Bulgarian",
                                                "Slovak",
                                                "Slovenian",
                                                "Croatian",
                                                "Indonesian",
                                                "Thai",
                                                "Vietnamese",
                                                "Lithuanian",
                                                "Latvian",
                                                "Estonian"};

// The order carries no meaning here, since the texts go into hashed tables. The class of a key
// comes from ClassMembers in Sondrik.Images.cpp: USB stands among the network keys here but
// belongs to class 2. A key added here needs an entry there too, or ClassIndexOf answers 8 for it.
// The length is fixed in the header: one key too many does not compile, and one too few leaves a
// null pointer at the end that Fill would still pass on.
const char* const TSondrikLang::Keys[107] = {"ROUTER",
                                             "WIFI",
                                             "WIFI_EXTENDER",
                                             "NAS_STORAGE",
                                             "MODEM",
                                             "SWITCH",
                                             "GATEWAY",
                                             "FIREWALL",
                                             "VPN",
                                             "POE_PLUG",
                                             "USB",
                                             "SMALL_CELL",
                                             "CLOUD",
                                             "BATTERY",
                                             "NETWORK_APPLIANCE",
                                             "GENERIC",
                                             "MOBILE",
                                             "TABLET",
                                             "IPOD",
                                             "EREADER",
                                             "WATCH",
                                             "WEARABLE",
                                             "CAR",
                                             "MEDIA_PLAYER",
                                             "TELEVISION",
                                             "GAME_CONSOLE",
                                             "STREAMING_DONGLE",
                                             "LOUDSPEAKER",
                                             "SOUND_SYSTEM",
                                             "STB",
                                             "DISC_PLAYER",
                                             "SATELLITE",
                                             "MUSIC",
                                             "REMOTE_CONTROL",
                                             "RADIO",
                                             "PHOTO_CAMERA",
                                             "PHOTOS",
                                             "MICROPHONE",
                                             "PROJECTOR",
                                             "SURVEILLANCE_CAMERA",
                                             "SMART_HOME",
                                             "SMART_PLUG",
                                             "LIGHT",
                                             "VOICE_CONTROL",
                                             "THERMOSTAT",
                                             "POWER_SYSTEM",
                                             "SOLAR_PANEL",
                                             "SMART_METER",
                                             "HEATING",
                                             "APPLIANCE",
                                             "WASHER",
                                             "FRIDGE",
                                             "CLEANER",
                                             "SLEEP",
                                             "FITNESS",
                                             "GARAGE",
                                             "POOL",
                                             "SPRINKLER",
                                             "BELL",
                                             "KEY_LOCK",
                                             "CONTROL_PANEL",
                                             "SMART_CONTROLLER",
                                             "SCALE",
                                             "TOY",
                                             "ROBOT",
                                             "WEATHER",
                                             "HEALTH_MONITOR",
                                             "BABY_MONITOR",
                                             "PET_MONITOR",
                                             "ALARM",
                                             "MOTION_DETECTOR",
                                             "SECURITY_SYSTEM",
                                             "SMOKE",
                                             "HUMIDITY",
                                             "SENSOR",
                                             "SONDRIKBOX",
                                             "DOMOTZ_BOX",
                                             "VIRTUAL_MACHINE",
                                             "SERVER",
                                             "TERMINAL",
                                             "MAIL_SERVER",
                                             "FILE_SERVER",
                                             "PROXY_SERVER",
                                             "WEB_SERVER",
                                             "DOMAIN_SERVER",
                                             "COMMUNICATION",
                                             "DATABASE",
                                             "INDUSTRIAL",
                                             "MEDICAL",
                                             "AUTOMOTIVE",
                                             "ENERGY",
                                             "RASPBERRY",
                                             "ARDUINO",
                                             "PROCESSOR",
                                             "CIRCUIT_CARD",
                                             "RFID",
                                             "COMPUTER",
                                             "LAPTOP",
                                             "DESKTOP",
                                             "PRINTER",
                                             "PHONE",
                                             "VOIP",
                                             "CONFERENCING",
                                             "SCANNER",
                                             "POS",
                                             "CLOCK",
                                             "BARCODE"};

// Here the position is the class index. ClassKey and DeviceClassResourceName read this array by
// index, so the order must match the rows of ClassMembers, and the last entry must stay at
// UnknownDeviceClass, 8. Changing a key also changes the names of the icon resources that are
// looked up, for example "MOBILE_WEARABLES_16" for class 3.
const char* const TDeviceClassLang::Keys[9] = {"NETWORKING_INFRASTRUCTURE", "SERVERS_STORAGE",    "PERSONAL_COMPUTING",
                                               "MOBILE_WEARABLES",          "HOME_ENTERTAINMENT", "SMART_HOME_IOT",
                                               "SECURITY_MONITORING",       "SPECIALIZED_DIY",    "UNKNOWN_DEVICE"};

// Goes through Language and then the key, both compared exactly. The result points into the table,
// so it is valid as long as this object lives and must not be freed by the caller.
const std::string* TCustomLang::Find(const std::string& language, const std::string& key) const
{
  const TTable* table = Language(language);
  if (!table)
    return nullptr;
  // Fill leaves out empty texts, so a key without a translation ends here as null and a caller
  // does not get an empty string. The caller chooses what to show instead, such as the key itself.
  const auto it = table->find(key);
  return it == table->end() ? nullptr : &it->second;
}

const TCustomLang::TTable* TCustomLang::Language(const std::string& language) const
{
  // Uses find and not the index operator, which would add an empty table for an unknown name and
  // could not be used in a const method.
  const auto it = Tables.find(language);
  return it == Tables.end() ? nullptr : &it->second;
}

// Called by the constructors of the derived classes, each with its own key list; the span takes
// its length from the array. With 107 keys and 33 languages this makes 3531 lookups, which is why
// the result is kept for the whole process.
void TCustomLang::Fill(const TLanguage& lang, std::span<const char* const> keys)
{
  for (const char* language : Languages) {
    // The index operator creates the table even if no text is found for the language. Language
    // then returns an empty table, not null, which tells a registered language without texts from
    // an unknown name.
    TTable& table = Tables[language];
    // The text is copied, so the table does not depend on lang after the constructor returns. A
    // key that occurs twice keeps its first text.
    for (const char* key : keys)
      if (const std::string* text = lang.FindIn(language, key); text && !text->empty())
        table.emplace(key, *text);
  }
}

namespace {
// One lock guards both pointers, so a thread asking for class names waits while another builds the
// type names.
std::mutex NamesLock;
std::unique_ptr<TSondrikLang> TypeNames;
std::unique_ptr<TDeviceClassLang> ClassNames;
} // namespace

// The returned reference is read without the lock, which works because the tables are not changed
// after they are built. It must not be used after DoneSondrikLang.
const TSondrikLang& DeviceTypeNames()
{
  std::lock_guard<std::mutex> g(NamesLock);
  // Lang() runs while NamesLock is held, and the mutex is not recursive, so nothing called from
  // here may ask for these names again. If building throws, the pointer stays null and the next
  // call tries again.
  if (!TypeNames)
    TypeNames = std::make_unique<TSondrikLang>(Lang());
  return *TypeNames;
}

// Built apart from the device-type names, so a caller that needs just the classes pays for 33
// times 9 lookups, 297 in all.
const TDeviceClassLang& DeviceClassNames()
{
  std::lock_guard<std::mutex> g(NamesLock);
  if (!ClassNames)
    ClassNames = std::make_unique<TDeviceClassLang>(Lang());
  return *ClassNames;
}

// Call it when no thread still holds a reference or a text pointer from these tables. A later
// request builds them anew from Lang(), which is also how changed translations would get in.
void DoneSondrikLang()
{
  std::lock_guard<std::mutex> g(NamesLock);
  TypeNames.reset();
  ClassNames.reset();
}
