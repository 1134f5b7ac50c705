// Display names of the recognition service's device-type keys and of the
// device classes, in each of the program's 33 languages. The texts live in
// the language resource ("LANGUAGES"), one line per key in every section;
// the tables here are built from it once.
#pragma once

#include <map>
#include <span>
#include <string>
#include <unordered_map>

class TLanguage;

class TCustomLang {
public:
  using TTable = std::unordered_map<std::string, std::string>;

  // The 33 languages in the order they are registered.
  static const char* const Languages[33];

  // The text of key in language (the English name of a language, as the
  // translation engine names it); null when the language or the key is not
  // there. There is no fallback to another language.
  const std::string* Find(const std::string& language, const std::string& key) const;
  // The table of one language, null when it is not registered.
  const TTable* Language(const std::string& language) const;

protected:
  // Registers every language with the texts of keys found in lang's sections.
  void Fill(const TLanguage& lang, std::span<const char* const> keys);

private:
  std::map<std::string, TTable> Tables;
};

// The 107 device-type keys.
class TSondrikLang : public TCustomLang {
public:
  static const char* const Keys[107];
  explicit TSondrikLang(const TLanguage& lang) { Fill(lang, Keys); }
};

// The 9 device-class keys, in class order.
class TDeviceClassLang : public TCustomLang {
public:
  static const char* const Keys[9];
  explicit TDeviceClassLang(const TLanguage& lang) { Fill(lang, Keys); }
};

// The process-wide tables, built from the translation engine's resource on
// first use; DoneSondrikLang frees them.
const TSondrikLang& DeviceTypeNames();
const TDeviceClassLang& DeviceClassNames();
void DoneSondrikLang();
