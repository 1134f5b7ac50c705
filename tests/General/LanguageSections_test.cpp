// The shipped language text is complete: every English key has a translation
// in every section, with the plural forms the section's rule asks for, the
// same format directives in the same order, and the same accelerator and
// markup characters.
#include "General/General.Lang.h"

#include "Base/Base.Resources.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <sstream>

namespace {

struct TSection {
  std::string Name;
  // Sorted by key, so faults come out in a stable order. Assigning to a repeated key keeps the
  // last value; duplicates are not reported here.
  std::map<std::string, std::string> Entries;
};

// Keeps the sections in text order, which CheckLanguages needs to see which one is first. Keys and
// values are stored untrimmed, and entries ahead of the first header are dropped.
std::vector<TSection> ReadSections(const std::string& Text)
{
  std::vector<TSection> out;
  std::istringstream in(Text);
  std::string line;
  while (std::getline(in, line)) {
    // Done before the header test, since cutting two characters from a header removes the closing
    // bracket only if nothing follows it.
    if (!line.empty() && line.back() == '\r')
      line.pop_back();
    if (line.rfind("[", 0) == 0) {
      out.push_back({line.substr(1, line.size() - 2), {}});
    } else if (!out.empty() && line.rfind(";", 0) != 0 && line.find('=') != std::string::npos) {
      const size_t eq = line.find('=');
      out.back().Entries[line.substr(0, eq)] = line.substr(eq + 1);
    }
  }
  return out;
}

// The format directives of a text ("%d", "%.1f", "%1:s" ...) without their
// index; "%%" is no directive. A lone "%" is reported as "?".
std::vector<std::string> Directives(const std::string& Text)
{
  // Moves the position past a run of digits and tells whether there was at least one.
  auto digits = [&](size_t& i) {
    const size_t from = i;
    while (i < Text.size() && Text[i] >= '0' && Text[i] <= '9')
      ++i;
    return i > from;
  };
  std::vector<std::string> out;
  for (size_t i = Text.find('%'); i != std::string::npos; i = Text.find('%', i)) {
    // Both characters are skipped together; otherwise the second percent sign would be taken for
    // the start of a directive.
    if (Text.compare(i, 2, "%%") == 0) {
      i += 2;
      continue;
    }
    size_t j = i + 1;
    const size_t index = j;
    // Digits may be an index or a width, and only a colon after them tells which. Without one the
    // position goes back and they are read again as width: "%5d" yields "5d", while "%1:s" yields
    // "s".
    if (digits(j) && j < Text.size() && Text[j] == ':')
      ++j;
    else
      j = index;
    const size_t spec = j;
    if (j < Text.size() && Text[j] == '-')
      ++j;
    if (j < Text.size() && Text[j] == '*')
      ++j;
    else
      digits(j);
    if (j < Text.size() && Text[j] == '.') {
      ++j;
      if (j < Text.size() && Text[j] == '*')
        ++j;
      else if (!digits(j))
        j = Text.size();
    }
    if (j < Text.size() && std::string_view("dDuUxXsSfFeEgGnN").find(Text[j]) != std::string_view::npos) {
      out.push_back(Text.substr(spec, j + 1 - spec));
      i = j + 1;
    } else {
      out.push_back("?");
      // Moves past the percent sign alone, so that a directive in the text right after it is still
      // found.
      ++i;
    }
  }
  return out;
}

std::string Joined(const std::vector<std::string>& Items)
{
  // The percent signs dropped by Directives are put back for the message: "s" and ".1f" become "%s
  // %.1f".
  std::string s;
  for (const auto& i : Items)
    s += (s.empty() ? "%" : " %") + i;
  return s.empty() ? "none" : s;
}

// Accelerator ("&" before a letter; "&&" and "& " are plain ampersands) and
// markup ("<", ">") characters.
std::string Marks(const std::string& Text)
{
  std::string s;
  for (size_t i = 0; i < Text.size(); ++i) {
    // The end of the text counts as a blank, so a final "&" is a plain ampersand.
    const char next = i + 1 < Text.size() ? Text[i + 1] : ' ';
    if (Text[i] == '&' && next == '&')
      ++i;
    else if ((Text[i] == '&' && next != ' ') || Text[i] == '<' || Text[i] == '>')
      s += Text[i];
  }
  return s;
}

// Indexed by TPluralCategory, so the order must match it. The category other has no suffix and
// must not be used as an index.
const char* const kCategorySuffixes[] = {"{zero}", "{one}", "{two}", "{few}", "{many}"};

// The category forms a language with Rule needs besides the plain key
// (other, or many where the rule has it) and the exact "{1}" form.
std::set<std::string> NeededCategories(uint8_t Rule)
{
  std::set<std::string> needed;
  // The counts that the rule puts in the category one, collected to see whether 1 is the only one.
  std::set<int64_t> ones;
  for (int64_t n = 0; n <= 1000; ++n) {
    const TPluralCategory c = TLanguage::PluralCategoryOf(Rule, n);
    if (c == pcOne)
      ones.insert(n);
    if (c != pcOther && c != pcMany && c != pcOne)
      needed.insert(kCategorySuffixes[c]);
  }
  // If one covers just the count 1, as in German, the exact "{1}" form already serves it. In
  // Russian 21 and 31 belong to it as well, so a separate "{one}" form is needed.
  if (!ones.empty() && ones != std::set<int64_t>{1})
    needed.insert("{one}");
  return needed;
}

// Every fault of a language text, each naming its section and key.
std::vector<std::string> CheckLanguages(const std::string& Text)
{
  std::vector<std::string> faults;
  const auto sections = ReadSections(Text);
  // Everything below is measured against English, so without it there is nothing to compare and a
  // single fault is returned.
  if (sections.empty() || sections[0].Name != "English")
    return {"the first section is not [English]"};
  const auto& english = sections[0].Entries;
  auto fault = [&](const std::string& Section, const std::string& Key, const std::string& What) {
    faults.push_back("[" + Section + "] \"" + Key + "\": " + What);
  };
  // Plural keys are the plain keys with an exact "{1}" form in English.
  auto pluralBase = [&](const std::string& Key) -> std::string {
    // Maps "Forget %d devices?{few}" to "Forget %d devices?" if English has that key with "{1}".
    // An empty result means the key is not a plural form.
    const size_t brace = Key.rfind('{');
    if (brace == std::string::npos || Key.back() != '}')
      return "";
    return english.count(Key.substr(0, brace) + "{1}") ? Key.substr(0, brace) : "";
  };
  // Each section is checked both ways: first from the English keys to find what is missing, then
  // from its own entries to find what is surplus or does not match.
  for (const auto& section : sections) {
    if (section.Name == "English")
      continue;
    const uint8_t rule = TLanguage::FindPluralRule(section.Name);
    const auto needed = NeededCategories(rule);
    for (const auto& [key, value] : english) {
      if (!section.Entries.count(key))
        fault(section.Name, key, "missing");
      // The "{1}" keys name the plurals, so each of them asks for one entry per category the rule
      // needs. The length test leaves out a key that is nothing but the suffix.
      if (key.size() > 3 && key.compare(key.size() - 3, 3, "{1}") == 0)
        for (const auto& suffix : needed) {
          const std::string base = key.substr(0, key.size() - 3);
          if (!section.Entries.count(base + suffix))
            fault(section.Name, base + suffix, "missing (the language's plural rule needs it)");
        }
    }
    for (const auto& [key, value] : section.Entries) {
      const auto own = english.find(key);
      const std::string base = pluralBase(key);
      // A category form is accepted only if the rule uses it. Russian "{two}" therefore ends up as
      // "not an English key", just like a key that is simply unknown.
      const bool category = own == english.end() && !base.empty() && needed.count(key.substr(base.size()));
      if (own == english.end() && !category) {
        fault(section.Name, key, "not an English key");
        continue;
      }
      if (value.find_first_not_of(" \t") == std::string::npos) {
        fault(section.Name, key, "empty translation");
        // One fault is enough for a blank text; going on could add directive and markup faults
        // with the same cause.
        continue;
      }
      // A category form stands for counts other than one: it keeps the
      // directives of the plain key. An exact form may follow either.
      const std::string& model = category ? english.at(base) : own->second;
      const auto got = Directives(value);
      bool same = got == Directives(model);
      // For an exact form the English text may have dropped "%d" where the translation keeps it,
      // so the plain key's directives are accepted as a second choice.
      if (!same && !base.empty() && !category)
        same = got == Directives(english.at(base));
      if (!same)
        fault(section.Name, key, "format directives " + Joined(got) + " instead of " + Joined(Directives(model)));
      // Checked whatever the directive test found, so one entry can bring two faults.
      if (Marks(value) != Marks(model))
        fault(section.Name, key,
              "accelerator or markup characters \"" + Marks(value) + "\" instead of \"" + Marks(model) + "\"");
    }
  }
  return faults;
}

std::string Listed(const std::vector<std::string>& Faults)
{
  std::string s;
  for (const auto& f : Faults)
    s += f + "\n";
  return s;
}

TEST(LanguageSections, ShippedTextIsComplete)
{
  const auto faults = CheckLanguages(std::string(ResourceText("LANGUAGES")));
  EXPECT_TRUE(faults.empty()) << Listed(faults);
}

TEST(LanguageSections, FaultsNameSectionAndKey)
{
  const std::string text = "[English]\n"
                           "; group\n"
                           "Scan now=Scan now\n"
                           "&File=&File\n"
                           "Ping %s in %.1f s=Ping %s in %.1f s\n"
                           "Servers & Storage=Servers & Storage\n"
                           "Forget %d devices?=Forget %d devices?\n"
                           "Forget %d devices?{1}=Forget the device?\n"
                           "[German]\n"
                           "&File=Datei\n"
                           "Ping %s in %.1f s=Ping %.1f s zu %s\n"
                           "Servers & Storage=Server und Speicher\n"
                           "Forget %d devices?=%d Geräte vergessen?\n"
                           "Forget %d devices?{1}=Das Gerät vergessen?\n"
                           "Extra=Zusatz\n"
                           "[Russian]\n"
                           "Scan now=Сканировать\n"
                           "&File=&Файл\n"
                           "Ping %s in %.1f s=Пинг %s за %.1f с\n"
                           "Servers & Storage=Серверы и хранилища\n"
                           "Forget %d devices?=Забыть %d устройств?\n"
                           "Forget %d devices?{1}=Забыть устройство?\n"
                           "Forget %d devices?{one}=Забыть устройство?\n"
                           "Forget %d devices?{two}=Забыть %d устройства?\n"
                           "Scan now{few}=Сканировать\n";
  const auto faults = CheckLanguages(text);
  // German "{1}" may omit the number, as English does, but Russian "{one}" may not, because it
  // also stands for 21. The swapped Ping directives are a fault since arguments are matched by
  // position. No "{many}" is asked for: the plain key covers it.
  const std::set<std::string> expected = {
      "[German] \"Scan now\": missing",
      "[German] \"&File\": accelerator or markup characters \"\" instead of \"&\"",
      "[German] \"Ping %s in %.1f s\": format directives %.1f %s instead of %s %.1f",
      "[German] \"Extra\": not an English key",
      "[Russian] \"Forget %d devices?{few}\": missing (the language's plural rule needs it)",
      "[Russian] \"Forget %d devices?{one}\": format directives none instead of %d",
      "[Russian] \"Forget %d devices?{two}\": not an English key",
      "[Russian] \"Scan now{few}\": not an English key",
  };
  EXPECT_EQ(std::set<std::string>(faults.begin(), faults.end()), expected) << Listed(faults);
  // The set hides repeated messages, so the size is compared too.
  EXPECT_EQ(faults.size(), expected.size()) << Listed(faults);
  EXPECT_EQ(CheckLanguages("[German]\nScan now=Scannen\n"),
            std::vector<std::string>{"the first section is not [English]"});
  // The escaped percent sign gives nothing, the index "1:" is dropped, and the lone sign at the
  // end becomes "?".
  EXPECT_EQ(Directives("100%% done in %-5.2f, %1:s and %"), (std::vector<std::string>{"-5.2f", "s", "?"}));
}

TEST(LanguageSections, ShippedPluralsAndDatesFormat)
{
  TLanguage lang;
  // The counts sit where rules part ways: 21 acts like 1 in Russian but 11 does not, French treats
  // 0 as singular, and Slovenian 102 follows its last two digits to the form for two.
  struct TCase {
    const char* Language;
    int64_t N;
    const char* Expected;
  } const cases[] = {
      {"Russian", 1, "Последнее сканирование: 1 минуту назад"},
      {"Russian", 21, "Последнее сканирование: 21 минуту назад"},
      {"Russian", 3, "Последнее сканирование: 3 минуты назад"},
      {"Russian", 11, "Последнее сканирование: 11 минут назад"},
      {"French", 0, "Dernière analyse : il y a 0 minute"},
      {"Slovenian", 102, "Zadnje iskanje: pred 102 minutama"},
      {"Latvian", 10, "Pēdējā skenēšana: pirms 10 minūtēm"},
      {"German", 1, "Letzter Scan: vor 1 Minute"},
      {"Japanese", 7, "前回のスキャン: 7 分前"},
  };
  for (const auto& c : cases) {
    lang.SetLanguage(c.Language);
    EXPECT_EQ(lang.FormatPlural("Last scan: %d minute ago", "Last scan: %d minutes ago", c.N), c.Expected)
        << c.Language << " " << c.N;
  }
  // Languages that write the year first reorder the day and year arguments.
  const TFormatArg date[] = {int64_t(5), int64_t(2026)};
  lang.SetLanguage("Chinese (Simplified)");
  EXPECT_EQ(FormatText(lang.Translate("%d March %d"), date), "2026年3月5日");
  lang.SetLanguage("Hungarian");
  EXPECT_EQ(FormatText(lang.Translate("%d March %d"), date), "2026. március 5.");
}

} // namespace
