/*
 * Tests TLanguage and FormatText: reading sectioned key=value text, translating, choosing plural
 * forms, deriving a language from the locale and formatting arguments. The input is either the
 * small text of SampleText or the shipped LANGUAGES resource. For the shipped text, a TLanguage
 * given the lines through Parse serves as the reference for one that reads sections on demand,
 * while the plural rules are held against the output of a Python script. Tests share no TLanguage
 * object, but the process environment is common to them, so TLocaleEnv saves and restores the
 * locale variables around the test that changes them.
 */
#include "General/General.Lang.h"

#include "Base/Base.Resources.h"
#include "support/TestSupport.h"

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <sstream>

namespace {

using mrvtest::ErrorOf;

const char* CategoryName(TPluralCategory c)
{
  // The enumerator value is the index, so the names must stay in the order of TPluralCategory.
  // There is no range check: a value past the sixth name would read beyond the array.
  static const char* names[] = {"zero", "one", "two", "few", "many", "other"};
  return names[c];
}

// A small language text with the forms the plural tests need.
std::vector<std::string> SampleText()
{
  // Several entries probe the reader. The first line belongs to no section, the Russian scan entry
  // has blanks around key and value, "a=b=c" has two equals signs, and two Latvian lines end in a
  // carriage return. Czech is a section without entries, so looking something up there has to fall
  // back on the caller's own text.
  return {
      "stray=before any section",
      "[English]",
      "; a comment = not an entry",
      "%d files=%d files",
      "%d files{1}=one file",
      "Forget %d selected devices?{1}=Forget the selected device?",
      "Stopping scan=Stopping scan",
      "",
      "[Russian]",
      "Stopping scan =  Остановка сканирования ",
      "%d files{one}=%d файл",
      "%d files{few}=%d файла",
      "%d files=%d файлов",
      "%d files{0}=нет файлов",
      "%d files{-1}=минус один",
      "a=b=c",
      "no equals sign here",
      "[Latvian]\r",
      "%d files{zero}=%d failu\r",
      "%d files{one}=%d fails",
      "%d files=%d faili",
      "[Czech]",
  };
}

// Sets the locale variables for one test and puts them back afterwards.
class TLocaleEnv {
public:
  TLocaleEnv()
  {
    // Variables that are not set are left out of Saved, which is how the destructor can tell them
    // from variables set to an empty value.
    for (const char* v : kVars)
      if (const char* s = std::getenv(v))
        Saved.emplace_back(v, s);
  }
  ~TLocaleEnv()
  {
    // Clearing all four first matters for variables that were unset at construction: they have no
    // entry in Saved, so restoring alone would leave the test's values in them.
    for (const char* v : kVars)
      unsetenv(v);
    for (const auto& [k, v] : Saved)
      setenv(k.c_str(), v.c_str(), 1);
  }
  // An empty argument removes the variable instead of setting it to an empty string, so one call
  // defines the state of all four whatever the call before it left behind.
  void Set(const char* language, const char* all, const char* messages, const char* lang)
  {
    // Paired with kVars by index, so both lists must keep the same order and length.
    const char* values[] = {language, all, messages, lang};
    for (int i = 0; i < 4; ++i)
      if (*values[i])
        setenv(kVars[i], values[i], 1);
      else
        unsetenv(kVars[i]);
  }

private:
  static constexpr const char* kVars[] = {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"};
  // Copies of the values, because the pointer getenv returns may no longer be valid once setenv or
  // unsetenv has changed the variable.
  std::vector<std::pair<std::string, std::string>> Saved;
};

} // namespace

// The rule of each language against the CLDR plural rules (Python's babel).
// Both sides are compared by the entry they select: the language text has no
// "{many}" entries, so many and other pick the same plain key. The table
// keeps one older Romanian rule: counts above 100 ending in 01 are "few".
TEST(Lang, PluralRulesAgreeWithCldr)
{
  const std::string python = mrvtest::Python();
  std::string probe;
  // The exit code of a bare import tells whether babel is installed before the real script is
  // started.
  MRV_REQUIRE(mrvtest::Run({python, "-c", "import babel"}, &probe) == 0, "python3-babel");
  // The first string is the section name TLanguage knows, the second the locale code handed to the
  // script, which repeats it at the start of its output line.
  const std::pair<const char*, const char*> codes[] = {{"English", "en"},
                                                       {"Russian", "ru"},
                                                       {"Chinese (Simplified)", "zh"},
                                                       {"Dutch", "nl"},
                                                       {"French", "fr"},
                                                       {"Swedish", "sv"},
                                                       {"Czech", "cs"},
                                                       {"Italian", "it"},
                                                       {"Portuguese", "pt"},
                                                       {"German", "de"},
                                                       {"Polish", "pl"},
                                                       {"Norwegian", "nb"},
                                                       {"Chinese (Traditional)", "zh_Hant"},
                                                       {"Spanish", "es"},
                                                       {"Japanese", "ja"},
                                                       {"Korean", "ko"},
                                                       {"Finnish", "fi"},
                                                       {"Danish", "da"},
                                                       {"Ukrainian", "uk"},
                                                       {"Greek", "el"},
                                                       {"Turkish", "tr"},
                                                       {"Romanian", "ro"},
                                                       {"Hungarian", "hu"},
                                                       {"Bulgarian", "bg"},
                                                       {"Slovak", "sk"},
                                                       {"Slovenian", "sl"},
                                                       {"Croatian", "hr"},
                                                       {"Indonesian", "id"},
                                                       {"Thai", "th"},
                                                       {"Vietnamese", "vi"},
                                                       {"Lithuanian", "lt"},
                                                       {"Latvian", "lv"},
                                                       {"Estonian", "et"}};
  // Rules that look at the last two digits repeat every hundred, so 0 to 1200 meets each remainder
  // at least twelve times and also covers counts above 1000.
  std::vector<int64_t> counts;
  for (int64_t n = 0; n <= 1200; ++n)
    counts.push_back(n);
  // The last value needs 64 bits. Cut to 32 unsigned bits it would be 3567587349, which ends in 49
  // instead of 21 and would select a different Russian form.
  for (int64_t n : {1000000LL, 1000001LL, 2000000LL, 1000000000LL, 1000000000021LL})
    counts.push_back(n);
  std::string input;
  for (int64_t n : counts)
    input += std::to_string(n) + " ";
  // One run serves all languages: the codes go in as arguments and the counts as input, and the
  // output holds a line per code in the same order.
  std::vector<std::string> argv = {python, mrvtest::SourceDir() + "/tests/data/plural_categories.py"};
  for (const auto& [name, code] : codes)
    argv.push_back(code);
  std::string out;
  ASSERT_EQ(mrvtest::Run(argv, &out, input), 0) << out;
  std::istringstream lines(out);
  auto entry = [](std::string c) { return c == "many" ? std::string("other") : c; };
  size_t checked = 0;
  for (const auto& [name, code] : codes) {
    std::string line, tag;
    ASSERT_TRUE(std::getline(lines, line)) << name;
    std::istringstream cells(line);
    cells >> tag;
    // Stops the test if the output lines and the table fall out of step, since the comparisons
    // after that would pair the wrong languages.
    ASSERT_EQ(tag, code);
    const uint8_t rule = TLanguage::FindPluralRule(name);
    for (int64_t n : counts) {
      std::string cldr;
      // The cell must be consumed before the Romanian branch below, whose "continue" would
      // otherwise leave the rest of the row one column behind.
      cells >> cldr;
      std::string ours = CategoryName(TLanguage::PluralCategoryOf(rule, n));
      // Applies to 101, 201, 1001 and the like. The count 1 is outside the exception and is
      // compared with the script's answer as usual.
      if (std::string(name) == "Romanian" && n > 100 && n % 100 == 1) {
        EXPECT_EQ(ours, "few") << n;
        continue;
      }
      EXPECT_EQ(entry(ours), entry(cldr)) << name << " " << n;
      // The sign plays no part in the category: -21 must select what 21 selects.
      EXPECT_EQ(CategoryName(TLanguage::PluralCategoryOf(rule, -n)), ours) << name << " " << -n;
      ++checked;
    }
  }
  // There are 1206 counts for each of 33 languages, less the 12 Romanian exceptions, which makes
  // 39786. The lower bound catches a loop that ended early without failing.
  EXPECT_GT(checked, 33u * 1000);
  // A name without a rule of its own gets rule 1. Rule 0 is a real rule, as Japanese shows, and
  // not the mark of a failed lookup.
  EXPECT_EQ(TLanguage::FindPluralRule("Klingon"), 1);
  EXPECT_EQ(TLanguage::FindPluralRule("english"), 1);
  EXPECT_EQ(TLanguage::FindPluralRule("Japanese"), 0);
}

// The lines of the shipped language text.
std::vector<std::string> ShippedLines()
{
  std::vector<std::string> lines;
  // getline splits at line feeds only, so a carriage return would stay at the end of its line.
  std::istringstream in{std::string(ResourceText("LANGUAGES"))};
  for (std::string line; std::getline(in, line);)
    lines.push_back(line);
  return lines;
}

TEST(Lang, ShippedResource)
{
  // No text is passed in: a newly built TLanguage already knows the sections of the resource.
  TLanguage lang;
  const auto names = lang.GetLanguageNames();
  ASSERT_EQ(names.size(), 33u);
  std::vector<std::string> expected(std::begin(LanguageSections), std::end(LanguageSections));
  // GetLanguageNames answers in sorted order, whereas LanguageSections need not be sorted, so the
  // expectation is sorted before comparing.
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names, expected);
  // English maps every key to itself but the exact-count forms and the
  // device-type and device-class keys (upper-case identifiers such as
  // "ROUTER", whose English text is their display name).
  lang.SetLanguage("English");
  const std::string_view text = ResourceText("LANGUAGES");
  std::istringstream in{std::string(text)};
  std::string line;
  std::getline(in, line);
  ASSERT_EQ(line, "[English]");
  int entries = 0;
  // Searching backwards from position 0 can match only at the start, so this is a prefix test. The
  // loop ends at the header after English.
  while (std::getline(in, line) && line.rfind("[", 0) != 0) {
    if (line.empty() || line[0] == ';')
      continue;
    const std::string key = line.substr(0, line.find('='));
    const bool identifier = key.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_") == std::string::npos;
    // A closing brace marks an exact-count form such as "{1}", whose English text differs from its
    // key on purpose of the format.
    if (key.back() != '}' && !identifier) {
      EXPECT_EQ(lang.Translate(key), key);
      ++entries;
    }
  }
  // Without a lower bound the test would also pass if the loop had skipped everything.
  EXPECT_GT(entries, 5);
  EXPECT_EQ(lang.FormatPlural("%d day ago", "%d days ago", 1), "1 day ago");
  EXPECT_EQ(lang.FormatPlural("%d day ago", "%d days ago", 0), "0 days ago");
  EXPECT_EQ(lang.FormatPlural("%d month ago", "%d months ago", 3), "3 months ago");
  // The count goes in twice: as a parameter it selects the form, and in the argument list it
  // supplies the text for "%d".
  const TFormatArg args[] = {std::string("Mirevane"), int64_t(1)};
  // The form for one device has no number in it, so the second argument stays unused. Surplus
  // arguments must not raise an error.
  EXPECT_EQ(
      lang.FormatPluralArgs("%s has found %d unrecognised device!", "%s has found %d unrecognised devices!", 1, args),
      "Mirevane has found an unrecognised device!");
  const TFormatArg args2[] = {std::string("Mirevane"), int64_t(4)};
  EXPECT_EQ(
      lang.FormatPluralArgs("%s has found %d unrecognised device!", "%s has found %d unrecognised devices!", 4, args2),
      "Mirevane has found 4 unrecognised devices!");
}

// The program reads a section of the resource only when it needs it; what
// it finds is what the strict reading of the whole text finds, and that
// reading refuses nothing (no duplicate section or key is shipped).
TEST(Lang, SectionsReadWhenNeededHoldTheWholeText)
{
  const std::vector<std::string> lines = ShippedLines();
  TLanguage whole;
  whole.Parse(lines);
  TLanguage lang;
  size_t checked = 0;
  std::string section;
  for (const std::string& line : lines) {
    if (line.rfind("[", 0) == 0) {
      // Takes off both brackets, which relies on the closing one being the last character of the
      // line.
      section = line.substr(1, line.size() - 2);
      continue;
    }
    const size_t eq = line.find('=');
    if (line.empty() || line[0] == ';' || eq == std::string::npos)
      continue;
    std::string key = line.substr(0, eq);
    // The key is trimmed as the reader does it, or FindIn would be asked for a key it has not
    // stored. For an all-blank key this call erases everything, and in the next one npos + 1 wraps
    // to 0, which is harmless.
    key.erase(0, key.find_first_not_of(" \t"));
    key.erase(key.find_last_not_of(" \t\r") + 1);
    const std::string* expected = whole.FindIn(section, key);
    const std::string* found = lang.FindIn(section, key);
    // Both pointers must be checked before the comparison reads through them; FindIn returns null
    // for what it does not find.
    ASSERT_TRUE(expected && found) << section << ": " << key;
    EXPECT_EQ(*found, *expected) << section << ": " << key;
    ++checked;
  }
  EXPECT_GT(checked, 33u * 200);
  // A missing key in a known section and a section that does not exist give the same null result,
  // without raising.
  EXPECT_EQ(lang.FindIn("German", "no such key"), nullptr);
  EXPECT_EQ(lang.FindIn("Klingon", "Scan Now"), nullptr);
  for (const char* name : {"German", "Japanese", "Latvian"}) {
    whole.SetLanguage(name);
    lang.SetLanguage(name);
    EXPECT_EQ(lang.CurrentLanguage(), name);
    EXPECT_EQ(lang.Translate("Scan Now"), whole.Translate("Scan Now"));
    // Ten is a telling count: Latvian puts it in the zero category, while German uses its ordinary
    // plural.
    EXPECT_EQ(lang.FormatPlural("%d day ago", "%d days ago", 10), whole.FormatPlural("%d day ago", "%d days ago", 10));
  }
}

// A few keys looked up in every language leave the sections that are not
// read yet unread, and find what reading them finds.
TEST(Lang, KeysInEverySectionAreFoundWithoutReadingTheSections)
{
  const std::vector<std::string> lines = ShippedLines();
  TLanguage whole;
  whole.Parse(lines);
  TLanguage lang;
  const size_t read = lang.SectionsRead();
  EXPECT_EQ(read, 1u) << "the user's language only";
  // The key that exists nowhere must stay last, because the check on the number of texts goes by
  // position: 33 for the keys before it, none for it.
  const std::string keys[] = {"This computer", "Internet gateway", "Locally administered address", "Scan Now",
                              "no such key"};
  // The result has one list per key in the order asked. The lists hold texts without section
  // names, so their order is what ties a text to its language.
  const auto texts = lang.FindInEverySection(keys);
  EXPECT_EQ(lang.SectionsRead(), read);
  std::vector<std::string> sections(std::begin(LanguageSections), std::end(LanguageSections));
  // FindInEverySection goes through the sections by sorted name, so the expected texts are
  // gathered in that order.
  std::sort(sections.begin(), sections.end());
  ASSERT_EQ(texts.size(), std::size(keys));
  for (size_t k = 0; k < std::size(keys); ++k) {
    SCOPED_TRACE(keys[k]);
    std::vector<std::string> expected;
    for (const std::string& section : sections)
      if (const std::string* found = whole.FindIn(section, keys[k]))
        expected.push_back(*found);
    EXPECT_EQ(texts[k], expected);
    EXPECT_EQ(expected.size(), k + 1 < std::size(keys) ? 33u : 0u);
  }
  EXPECT_EQ(whole.FindInEverySection(keys), texts) << "and the same from read sections";

  // Trimmed as reading trims, a longer key or a line without "=" is not the
  // key, and reading the section afterwards finds the same; a key found
  // twice raises as reading does.
  const std::string sample =
      "[English]\nA=a\n[German]\n; A=a comment\nAB=not A\nA\n A = x \r\nB=y\n[Latvian]\nA=1\nC=1\nC=2\n";
  TLanguage small;
  small.LoadFromText(sample);
  const size_t smallRead = small.SectionsRead();
  const std::string ab[] = {"A", "B"};
  // Latvian contains "C" twice, yet this search succeeds: a duplicate of a key that was not asked
  // for goes unnoticed while its section is unread.
  const std::vector<std::vector<std::string>> searched = small.FindInEverySection(ab);
  // In German the comment, "AB" and the bare "A" are passed over and " A = x \r" yields "x". With
  // English "a" and Latvian "1" that gives three texts for "A", and "B" exists in German alone.
  EXPECT_EQ(searched, (std::vector<std::vector<std::string>>{{"a", "x", "1"}, {"y"}}));
  EXPECT_EQ(small.SectionsRead(), smallRead);
  ASSERT_NE(small.FindIn("German", "A"), nullptr);
  // FindIn, unlike the search above, reads the section it is asked about, and no other.
  EXPECT_EQ(small.SectionsRead(), smallRead + 1);
  // German is now read and Latvian is not, so this search mixes both ways of finding a key and
  // must still give the same answer.
  EXPECT_EQ(small.FindInEverySection(ab), searched);
  const std::string c[] = {"C"};
  const std::string duplicate = "Duplicate key \"C\" in section \"Latvian\" of the language text";
  // Searching for the repeated key itself raises, with the same message that reading the section
  // gives below.
  EXPECT_EQ(ErrorOf([&] { small.FindInEverySection(c); }), duplicate);
  EXPECT_EQ(ErrorOf([&] { small.SetLanguage("Latvian"); }), duplicate);
}

TEST(Lang, ParseAndTranslate)
{
  TLanguage lang;
  lang.Parse(SampleText());
  // The names come back sorted, not in the order of the text, and Czech is listed although it has
  // no entries.
  EXPECT_EQ(lang.GetLanguageNames(), (std::vector<std::string>{"Czech", "English", "Latvian", "Russian"}));
  lang.SetLanguage("Russian");
  EXPECT_EQ(lang.CurrentLanguage(), "Russian");
  EXPECT_EQ(lang.PluralRule(), 3);
  EXPECT_FALSE(lang.IsEnglish());
  // No key ends in dots. The text is looked up without them and they are put back after the
  // translation.
  EXPECT_EQ(lang.Translate("Stopping scan..."), "Остановка сканирования...");
  EXPECT_EQ(lang.Translate("Stopping scan"), "Остановка сканирования");
  // Text without a translation is returned as it is, apart from the blanks around it.
  EXPECT_EQ(lang.Translate("  not there "), "not there");
  EXPECT_EQ(lang.Translate("not there..."), "not there...");
  // The line is split at the first equals sign, so the value may contain more of them.
  EXPECT_EQ(lang.Translate("a"), "b=c");
  // Getting the key back shows that nothing was stored; an entry would have given "before any
  // section".
  EXPECT_EQ(lang.Translate("stray"), "stray");
  EXPECT_EQ(lang.Translate("; a comment"), "; a comment");
  // Each part is translated by itself. Parts that are empty or unknown pass through, so the number
  // of delimiters stays the same.
  EXPECT_EQ(lang.TranslateDelimited("Stopping scan|*.txt||Stopping scan...", '|'),
            "Остановка сканирования|*.txt||Остановка сканирования...");

  // A language that is not there selects English; Parse keeps the choice.
  lang.SetLanguage("Klingon");
  EXPECT_EQ(lang.CurrentLanguage(), "English");
  lang.SetLanguage("Latvian");
  lang.Parse(SampleText());
  EXPECT_EQ(lang.CurrentLanguage(), "Latvian");
  // Without an English section the current language stays.
  lang.Parse({"[Latvian]", "x=y"});
  lang.SetLanguage("Polish");
  EXPECT_EQ(lang.CurrentLanguage(), "Latvian");
  // "x" occurs only in the text parsed last, so the choice of language survived while the entries
  // were replaced.
  EXPECT_EQ(lang.Translate("x"), "y");
}

TEST(Lang, PluralForms)
{
  TLanguage lang;
  lang.Parse(SampleText());
  // An exact form such as "{0}" wins over the category form, and that wins over the plain key.
  // Russian -1 finds "{-1}", while -21 has no exact form and takes "{one}" by its magnitude.
  // English -1 does not match "{1}" and has no "{one}", so the caller's singular text is used.
  // Czech has no entries and uses the caller's singular or plural.
  const struct {
    const char* Language;
    int64_t N;
    const char* Form;
  } cases[] = {
      {"Russian", 1, "%d файл"},     {"Russian", 21, "%d файл"},    {"Russian", 2, "%d файла"},
      {"Russian", 22, "%d файла"},   {"Russian", 5, "%d файлов"},   {"Russian", 11, "%d файлов"},
      {"Russian", 12, "%d файлов"},  {"Russian", 111, "%d файлов"}, {"Russian", 0, "нет файлов"},
      {"Russian", -1, "минус один"}, {"Russian", -21, "%d файл"},   {"English", 1, "one file"},
      {"English", -1, "%d file"},    {"English", 0, "%d files"},    {"English", 2, "%d files"},
      {"Latvian", 0, "%d failu"},    {"Latvian", 10, "%d failu"},   {"Latvian", 11, "%d failu"},
      {"Latvian", 21, "%d fails"},   {"Latvian", 2, "%d faili"},    {"Czech", 1, "%d file"},
      {"Czech", 3, "%d files"},
  };
  for (const auto& c : cases) {
    lang.SetLanguage(c.Language);
    EXPECT_EQ(lang.TranslatePlural("%d file", "%d files", c.N), c.Form) << c.Language << " " << c.N;
  }
  lang.SetLanguage("English");
  // The singular text is not a key in the sample at all: forms are looked up under the plural
  // text, here with "{1}" added.
  EXPECT_EQ(lang.FormatPlural("Forget the %d selected device?", "Forget %d selected devices?", 1),
            "Forget the selected device?");
  EXPECT_EQ(lang.FormatPlural("Forget the %d selected device?", "Forget %d selected devices?", 7),
            "Forget 7 selected devices?");
  lang.SetLanguage("Russian");
  EXPECT_EQ(lang.FormatPlural("%d file", "%d files", 22), "22 файла");
}

TEST(Lang, DuplicatesAreRefused)
{
  TLanguage lang;
  EXPECT_EQ(ErrorOf([&] {
              lang.Parse({"[English]", "a=1", "[German]", "[English]"});
            }),
            "Duplicate section \"English\" in the language text");
  // The keys "a" and " a " are the same after trimming. The object that refused the first text is
  // used again, so a failed Parse must not affect the next one.
  EXPECT_EQ(ErrorOf([&] {
              lang.Parse({"[German]", "a=1", " a =2"});
            }),
            "Duplicate key \"a\" in section \"German\" of the language text");
}

TEST(Lang, LocaleNames)
{
  // Encoding and most territories make no difference. Chinese depends on territory or script, with
  // plain "zh" as Simplified. Bosnian counts as Croatian unless marked Cyrillic, while Serbian
  // needs "@latin" or the territory ME. An empty result means that no language fits.
  const std::pair<const char*, const char*> cases[] = {
      {"de_DE.UTF-8", "German"},
      {"de_AT.ISO-8859-1@euro", "German"},
      {"en_GB", "English"},
      {"pt_BR.UTF-8", "Portuguese"},
      {"zh_CN.UTF-8", "Chinese (Simplified)"},
      {"zh_SG", "Chinese (Simplified)"},
      {"zh", "Chinese (Simplified)"},
      {"zh_TW.UTF-8", "Chinese (Traditional)"},
      {"zh_HK", "Chinese (Traditional)"},
      {"zh_MO", "Chinese (Traditional)"},
      {"zh-Hant", "Chinese (Traditional)"},
      {"hr_HR.UTF-8", "Croatian"},
      {"bs_BA", "Croatian"},
      {"bs_BA@cyrillic", ""},
      {"sr_RS.UTF-8", ""},
      {"sr_RS@latin", "Croatian"},
      {"sr@latin", "Croatian"},
      {"sr_ME.UTF-8", "Croatian"},
      {"nb_NO.UTF-8", "Norwegian"},
      {"nn_NO", "Norwegian"},
      {"no", "Norwegian"},
      {"sl_SI", "Slovenian"},
      {"sk_SK", "Slovak"},
      {"et_EE", "Estonian"},
      {"lv_LV", "Latvian"},
      {"C", ""},
      {"POSIX", ""},
      {"C.UTF-8", ""},
      {"eo", ""},
      {"", ""},
  };
  for (const auto& [locale, name] : cases)
    EXPECT_EQ(TLanguage::LocaleLanguageName(locale), name) << locale;
}

TEST(Lang, UILanguageFromTheEnvironment)
{
  TLocaleEnv env;
  // LANGUAGE is tried first, entry by entry, passing over unknown ones. After it the first
  // variable set among LC_ALL, LC_MESSAGES and LANG decides alone: with "sr_RS" in LC_MESSAGES the
  // result is English, although LANG names German.
  const struct {
    const char *Language, *All, *Messages, *Lang, *Result;
  } cases[] = {
      {"", "", "", "", "English"},
      {"", "", "", "de_DE.UTF-8", "German"},
      {"", "", "fr_FR.UTF-8", "de_DE.UTF-8", "French"},
      {"", "ru_RU.UTF-8", "fr_FR.UTF-8", "de_DE.UTF-8", "Russian"},
      {"pl:de", "", "", "fr_FR.UTF-8", "Polish"},
      {"eo:nb_NO", "", "", "fr_FR.UTF-8", "Norwegian"},
      {"eo", "", "", "fr_FR.UTF-8", "French"},
      {"", "", "sr_RS.UTF-8", "de_DE.UTF-8", "English"},
      {"", "C", "", "", "English"},
      {"", "", "", "zh_TW.UTF-8", "Chinese (Traditional)"},
  };
  for (const auto& c : cases) {
    env.Set(c.Language, c.All, c.Messages, c.Lang);
    EXPECT_EQ(TLanguage::GetUILanguageName(), c.Result)
        << c.Language << "/" << c.All << "/" << c.Messages << "/" << c.Lang;
  }
  // The environment must be set before the object is built, because the constructor picks the
  // user's language from it.
  env.Set("", "", "", "cs_CZ.UTF-8");
  TLanguage lang;
  EXPECT_EQ(lang.CurrentLanguage(), "Czech");
  EXPECT_EQ(lang.PluralRule(), 5);
}

TEST(Lang, FormatText)
{
  using A = std::vector<TFormatArg>;
  // Precision on an integer is a minimum number of digits without the sign, so -7 becomes -007. An
  // index also moves the position for what follows: after "%0:s" a plain "%s" takes argument 1.
  // For strings, precision counts bytes, and two bytes hold a single "ä" in UTF-8.
  const struct {
    const char* Format;
    A Args;
    const char* Result;
  } cases[] = {
      {"%d days ago", {int64_t(5)}, "5 days ago"},
      {"%s has found %d unrecognised devices!",
       {std::string("Mirevane"), int64_t(3)},
       "Mirevane has found 3 unrecognised devices!"},
      {"[%5d|%-5d|%.3d|%.3d]", {int64_t(42), int64_t(42), int64_t(7), int64_t(-7)}, "[   42|42   |007|-007]"},
      {"%x %.4x", {int64_t(255), int64_t(255)}, "FF 00FF"},
      {"%u", {int64_t(-1)}, "18446744073709551615"},
      {"%d", {int64_t(INT64_MIN)}, "-9223372036854775808"},
      {"%1:s %0:s %s", {std::string("a"), std::string("b")}, "b a b"},
      {"100%% %s", {std::string("sure")}, "100% sure"},
      {"%.2f|%n|%.3e|%g", {3.14159, 1234567.891, 1234.5, 0.5}, "3.14|1,234,567.89|1.23E+03|0.5"},
      {"%.2s|%-4s|%4s", {std::string("äöü"), std::string("ab"), std::string("ab")}, "ä|ab  |  ab"},
      {"no directives", {}, "no directives"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(FormatText(c.Format, c.Args), c.Result) << c.Format;

  // Types are not converted: an integer for "%f" is refused. A directive that is malformed or gets
  // the wrong type gives one message, an index or position past the arguments the other, and both
  // quote the entire format.
  const struct {
    const char* Format;
    A Args;
    const char* Error;
  } bad[] = {
      {"%s", {int64_t(1)}, "Format '%s' invalid or incompatible with argument"},
      {"%d", {std::string("x")}, "Format '%d' invalid or incompatible with argument"},
      {"%f", {int64_t(1)}, "Format '%f' invalid or incompatible with argument"},
      {"%d %d", {int64_t(1)}, "No argument for format '%d %d'"},
      {"%5:d", {int64_t(1)}, "No argument for format '%5:d'"},
      {"100%", {int64_t(1)}, "Format '100%' invalid or incompatible with argument"},
      {"%q", {int64_t(1)}, "Format '%q' invalid or incompatible with argument"},
  };
  for (const auto& c : bad)
    EXPECT_EQ(ErrorOf([&] { FormatText(c.Format, c.Args); }), c.Error) << c.Format;
}
