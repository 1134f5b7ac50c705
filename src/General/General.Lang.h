// The translation engine: every text the user sees is looked up by its
// English wording in the "LANGUAGES" resource (one section per language),
// with plural forms chosen by count under the language's plural rule.
// Filled once at start-up on the main thread, read-only afterwards (a
// section of the resource is read into its dictionary when first used).
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

class ELanguageError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

enum TPluralCategory : uint8_t { pcZero = 0, pcOne = 1, pcTwo = 2, pcFew = 3, pcMany = 4, pcOther = 5 };

struct TLanguageRule {
  const char* Name;
  uint8_t Rule;
};

// The 33 languages in the order of the resource's sections.
extern const char* const LanguageSections[33];

// One argument of FormatText: an integer, a floating-point number or a text.
using TFormatArg = std::variant<int64_t, double, std::string>;

// Formats like the run time's Format: "%" [index ":"] ["-"] [width or "*"]
// ["." precision or "*"] type, with the types d, u, x (integers), s (texts), f, e,
// g, n (numbers) and "%%". A directive whose argument is missing or of
// another kind raises ELanguageError, so that a faulty translation never
// reads memory it should not.
std::string FormatText(std::string_view Format, std::span<const TFormatArg> Args);

class TLanguage {
public:
  using TDictionary = std::unordered_map<std::string, std::string>;

  // Reads the "LANGUAGES" resource and selects the user's language.
  TLanguage();

  // Finds the resource's sections; each is read when it is first selected
  // or looked into (a duplicate section raises here, a duplicate key of a
  // section when it is read). The shipped resource has neither: a test
  // reads it whole through Parse.
  void LoadFromResource();
  // The same for a language text of the caller's, which must outlive the
  // engine (the resource is the program's own and lives as long as it).
  void LoadFromText(std::string_view Text);
  // Builds the table from the lines of a language text; a duplicate section
  // or key raises ELanguageError. The current language is selected again.
  void Parse(const std::vector<std::string>& Lines);
  // Selects the section Name, else English; without an English section the
  // current language stays.
  void SetLanguage(const std::string& Name);

  std::string Translate(const std::string& Text) const;
  std::string TranslatePlural(const std::string& Singular, const std::string& Plural, int64_t N) const;
  std::string FormatPlural(const std::string& Singular, const std::string& Plural, int64_t N) const;
  std::string FormatPluralArgs(const std::string& Singular, const std::string& Plural, int64_t N,
                               std::span<const TFormatArg> Args) const;
  std::string TranslateDelimited(const std::string& Text, char Delimiter) const;
  // Every section name, in the locale's case-insensitive order.
  std::vector<std::string> GetLanguageNames() const;
  TPluralCategory PluralCategory(int64_t N) const;

  // The rule id of a language name (exact comparison); 1 when unknown.
  static uint8_t FindPluralRule(const std::string& Name);
  static TPluralCategory PluralCategoryOf(uint8_t Rule, int64_t N);
  // The section for the user's language: the first of LANGUAGE's entries,
  // then LC_ALL, LC_MESSAGES or LANG (the first that is set), that names a
  // language the program has; else "English".
  static std::string GetUILanguageName();
  // The section for one locale name such as "pt_BR.UTF-8" or "sr_RS@latin";
  // empty when the program has no section for it.
  static std::string LocaleLanguageName(std::string_view Locale);

  // The English key whose text in the current language is Text (a "..."
  // at its end kept aside), or empty when none is.
  std::string EnglishOf(const std::string& Text) const;
  // The text of Key in the section Section (exact names), null when either
  // is missing.
  const std::string* FindIn(const std::string& Section, const std::string& Key) const;
  // For each of Keys, its text in every section that has it (sections by
  // name, texts as FindIn gives them). Sections not read yet are searched in
  // their lines and stay unread, so that asking after a few keys in every
  // language builds no section's dictionary.
  std::vector<std::vector<std::string>> FindInEverySection(std::span<const std::string> Keys) const;
  // How many sections have been read into their dictionaries.
  size_t SectionsRead() const;

  bool IsEnglish() const { return FCurrentName == "English"; }
  const std::string& CurrentLanguage() const { return FCurrentName; }
  uint8_t PluralRule() const { return FPluralRule; }

private:
  struct TSection {
    mutable TDictionary Entries;
    // The section's lines in the resource while they are not read yet.
    std::string_view Source;
    mutable std::atomic<bool> Read{true};
  };

  const std::string* Find(const std::string& Key) const;
  // The section's dictionary, read from its lines on first use (safe from
  // any thread).
  const TDictionary& Entries(const std::string& Name, const TSection& Section) const;

  std::map<std::string, TSection> FTable;
  std::string FCurrentName;
  const TDictionary* FCurrent = nullptr;
  uint8_t FPluralRule = 1;
};

// The process-wide translation engine. Core.Lang creates it at start-up,
// before any window, and installs it here so that the libraries below Core
// reach it too; a library used on its own gets one made on first use.
TLanguage& Lang();
// Makes instance the one Lang() returns (null: none; the next Lang() makes
// its own). The caller keeps ownership.
void InstallLang(TLanguage* instance);
