// Device-type and device-class names: every key in every language section
// of the language resource, and the look-ups the lists and windows make.
#include "Sondrik/Sondrik.Lang.h"

#include "General/General.Lang.h"

#include <gtest/gtest.h>

#include <set>

TEST(SondrikLang, EveryKeyHasATextInEveryLanguage)
{
  const std::set<std::string> registered(std::begin(TCustomLang::Languages), std::end(TCustomLang::Languages));
  EXPECT_EQ(registered, std::set<std::string>(std::begin(LanguageSections), std::end(LanguageSections)));
  for (const char* language : TCustomLang::Languages) {
    for (const char* key : TSondrikLang::Keys) {
      const std::string* text = DeviceTypeNames().Find(language, key);
      EXPECT_TRUE(text && !text->empty()) << language << " " << key;
    }
    for (const char* key : TDeviceClassLang::Keys) {
      const std::string* text = DeviceClassNames().Find(language, key);
      EXPECT_TRUE(text && !text->empty()) << language << " " << key;
      // A class name is never left in English outside the English section.
      if (text && std::string(language) != "English") {
        EXPECT_NE(*text, *DeviceClassNames().Find("English", key)) << language << " " << key;
      }
    }
  }
}

TEST(SondrikLang, LookUpByLanguageAndExactKey)
{
  const struct {
    const char* Language;
    const char* Key;
    const char* Text; // nullptr: no text
  } cases[] = {
      {"German", "WIFI", "WLAN"},
      {"English", "WIFI", "Wi-Fi"},
      {"English", "BATTERY", "UPS"},
      {"French", "PRINTER", "Imprimante"},
      {"Japanese", "UNKNOWN_DEVICE", "不明なデバイス"},
      {"English", "router", nullptr},
      {"Klingon", "ROUTER", nullptr},
      {"German", "NOT_A_KEY", nullptr},
  };
  for (const auto& c : cases) {
    const std::string* type = DeviceTypeNames().Find(c.Language, c.Key);
    const std::string* cls = DeviceClassNames().Find(c.Language, c.Key);
    const std::string* text = type ? type : cls;
    if (c.Text)
      EXPECT_TRUE(text && *text == c.Text) << c.Language << " " << c.Key;
    else
      EXPECT_EQ(text, nullptr) << c.Language << " " << c.Key;
  }
  EXPECT_EQ(DeviceTypeNames().Find("English", "UNKNOWN_DEVICE"), nullptr); // a class key, not a type key
  EXPECT_EQ(DeviceTypeNames().Language("Klingon"), nullptr);
}
