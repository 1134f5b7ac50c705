/*
 * Keeps the interface texts of all languages in sections, looks texts and plural forms up in the
 * current one and fills "%" formats with arguments. LoadFromText only finds where each section
 * lies; Entries parses a section the first time it is needed, under a lock, and Parse fills the
 * sections at once. SetLanguage makes one section current, and Find, Translate and the plural
 * methods then read it through FCurrent, which points into the table and must be dropped before
 * the table is cleared. Lang() hands out the shared instance, or the one given to InstallLang.
 */
#include "General/General.Lang.h"

#include "Base/Base.MainThread.h"
#include "Base/Base.Text.h"

#include "Base/Base.Resources.h"
#include "Base/Base.ScopeExit.h"
#include "General/General.SQLiteDB.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>

// Sections are found by exact name, so these spellings have to agree with kRules and with the
// names LocaleLanguageName returns. The fixed size makes one name too many a compile error, but
// one too few leaves a null pointer at the end.
const char* const LanguageSections[33] = {"English",
                                          "Russian",
                                          "Chinese (Simplified)",
                                          "Dutch",
                                          "French",
                                          "Swedish",
                                          "Czech",
                                          "Italian",
                                          "Portuguese",
                                          "German",
                                          "Polish",
                                          "Norwegian",
                                          "Chinese (Traditional)",
                                          "Spanish",
                                          "Japanese",
                                          "Korean",
                                          "Finnish",
                                          "Danish",
                                          "Ukrainian",
                                          "Greek",
                                          "Turkish",
                                          "Romanian",
                                          "Hungarian",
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

namespace {

// The number selects a case in PluralCategoryOf; 0 is for languages whose nouns need no separate
// forms. The list is searched by name, so its order is free.
const TLanguageRule kRules[] = {
    {"English", 1},
    {"German", 1},
    {"Dutch", 1},
    {"Danish", 1},
    {"Italian", 1},
    {"Spanish", 1},
    {"Swedish", 1},
    {"Norwegian", 1},
    {"Finnish", 1},
    {"Greek", 1},
    {"Turkish", 1},
    {"Hungarian", 1},
    {"Bulgarian", 1},
    {"Estonian", 1},
    {"French", 2},
    {"Portuguese", 2},
    {"Russian", 3},
    {"Ukrainian", 3},
    {"Croatian", 3},
    {"Polish", 4},
    {"Czech", 5},
    {"Slovak", 5},
    {"Romanian", 6},
    {"Slovenian", 7},
    {"Lithuanian", 8},
    {"Latvian", 9},
    {"Japanese", 0},
    {"Chinese (Simplified)", 0},
    {"Chinese (Traditional)", 0},
    {"Korean", 0},
    {"Indonesian", 0},
    {"Thai", 0},
    {"Vietnamese", 0},
};

// TranslatePlural uses the category as the index, so the order has to follow the enumeration.
// pcOther has no suffix and must be excluded before the access.
const char* const kSuffixes[] = {"{zero}", "{one}", "{two}", "{few}", "{many}"};

std::unique_ptr<TLanguage> g_Lang;
// Not owned. While it is set, Lang() returns it in place of g_Lang.
TLanguage* g_Installed = nullptr;

// ---- formatting ----

[[noreturn]] void InvalidFormat(std::string_view fmt)
{
  throw ELanguageError("Format '" + std::string(fmt) + "' invalid or incompatible with argument");
}

// Pads with zeros on the left: "27" with precision 4 becomes "0027". The caller adds a minus sign
// afterwards, so -27 gives "-0027". A precision of -1 (none given) or one already reached changes
// nothing.
std::string WithMinDigits(std::string digits, int precision)
{
  if (precision > 0 && static_cast<size_t>(precision) > digits.size())
    digits.insert(0, static_cast<size_t>(precision) - digits.size(), '0');
  return digits;
}

// Builds a printf format for the value. The cap of 100 decimals keeps the result inside buf: the
// largest double has 309 digits before the point, so sign, point and decimals bring it to 411
// characters.
std::string FormatDouble(char type, double v, int precision)
{
  char spec[16];
  char buf[512];
  switch (type) {
  case 'f':
  case 'n':
    std::snprintf(spec, sizeof spec, "%%.%df", precision < 0 ? 2 : std::min(precision, 100));
    break;
  case 'e':
    // The precision counts all significant digits while printf counts those after the point, hence
    // one less: 1234.5 with precision 3 gives "1.23E+03".
    std::snprintf(spec, sizeof spec, "%%.%dE", precision < 0 ? 14 : std::min(std::max(precision - 1, 0), 100));
    break;
  default:
    std::snprintf(spec, sizeof spec, "%%.%dG", precision < 0 ? 15 : std::min(std::max(precision, 1), 100));
    break;
  }
  std::snprintf(buf, sizeof buf, spec, v);
  std::string s = buf;
  if (type == 'n') {
    // thousands separators in the integer part
    const size_t start = (s[0] == '-') ? 1 : 0;
    size_t end = s.find('.');
    if (end == std::string::npos)
      end = s.size();
    // Working from the right keeps the positions still to come valid: "-1234567.89" becomes
    // "-1234,567.89" and then "-1,234,567.89". Starting after the sign prevents a comma directly
    // behind the minus.
    for (size_t i = end; i > start + 3; i -= 3)
      s.insert(i - 3, 1, ',');
  }
  return s;
}

} // namespace

// Each mark reads as %[index:][-][width][.precision]type, and next is the argument that the
// following mark takes. An argument of the wrong kind or one too few raises ELanguageError, while
// surplus arguments are ignored, so a translation may leave a number out.
std::string FormatText(std::string_view Format, std::span<const TFormatArg> Args)
{
  std::string out;
  size_t next = 0;
  size_t i = 0;
  while (i < Format.size()) {
    const char c = Format[i++];
    if (c != '%') {
      out.push_back(c);
      continue;
    }
    if (i < Format.size() && Format[i] == '%') {
      out.push_back('%');
      ++i;
      continue;
    }
    // Digits beyond 100000 are capped, which rules out overflow and bounds the padding a format
    // can ask for. Without digits the value becomes 0, so "%.f" means no decimals, not the default
    // of two.
    auto readNumber = [&](int& value) {
      bool any = false;
      value = 0;
      while (i < Format.size() && Format[i] >= '0' && Format[i] <= '9') {
        value = std::min(value * 10 + (Format[i] - '0'), 100000);
        ++i;
        any = true;
      }
      return any;
    };
    int width = 0, precision = -1, number = 0;
    bool left = false;
    // Digits after "%" may be an index or a width, and only a following ":" tells. In "%5d" there
    // is none, so reading goes back to the mark and takes 5 as the width. An index also moves
    // next: in "%1:s %d" the second mark takes argument 2.
    const size_t mark = i;
    if (readNumber(number) && i < Format.size() && Format[i] == ':')
      next = static_cast<size_t>(number), ++i;
    else
      i = mark;
    if (i < Format.size() && Format[i] == '-')
      left = true, ++i;
    // "*" takes the width or precision from the next (integer) argument.
    auto readStar = [&](int& value) {
      if (i >= Format.size() || Format[i] != '*')
        return false;
      ++i;
      if (next >= Args.size())
        throw ELanguageError("No argument for format '" + std::string(Format) + "'");
      const int64_t* v = std::get_if<int64_t>(&Args[next++]);
      if (!v)
        InvalidFormat(Format);
      // A negative precision ends up as -1, which the conversions treat like none given.
      value = static_cast<int>(std::clamp<int64_t>(*v, -1, 100000));
      return true;
    };
    if (!readStar(width))
      readNumber(width);
    if (width < 0)
      left = true, width = 0;
    if (i < Format.size() && Format[i] == '.') {
      ++i;
      if (!readStar(precision))
        readNumber(precision);
    }
    // The text ended inside a mark. A lone "%" at the end, as in "100%", also gets here; a literal
    // percent sign must be written "%%".
    if (i >= Format.size())
      InvalidFormat(Format);
    const char type = static_cast<char>(std::tolower(static_cast<unsigned char>(Format[i++])));
    if (next >= Args.size())
      throw ELanguageError("No argument for format '" + std::string(Format) + "'");
    // Taken after any "*" arguments: "%*d" with 5 and 42 uses 5 as the width and prints 42 behind
    // three spaces.
    const TFormatArg& arg = Args[next++];
    std::string text;
    switch (type) {
    case 'd':
    case 'u':
    case 'x': {
      // Nothing is converted between kinds: a double or a string passed for %d raises, as does an
      // integer for %f.
      const int64_t* v = std::get_if<int64_t>(&arg);
      if (!v)
        InvalidFormat(Format);
      if (type == 'x') {
        char buf[32];
        std::snprintf(buf, sizeof buf, "%llX", static_cast<unsigned long long>(*v));
        text = WithMinDigits(buf, precision);
      } else if (type == 'u' || *v >= 0) {
        // Under %u a negative number is shown as its unsigned 64-bit pattern, so -1 prints
        // 18446744073709551615.
        text = WithMinDigits(std::to_string(static_cast<uint64_t>(*v)), precision);
      } else {
        // Negating in unsigned arithmetic also works for the smallest int64_t, whose positive
        // counterpart does not fit in the signed type.
        text = "-" + WithMinDigits(std::to_string(0 - static_cast<uint64_t>(*v)), precision);
      }
      break;
    }
    case 's': {
      const std::string* v = std::get_if<std::string>(&arg);
      if (!v)
        InvalidFormat(Format);
      text = *v;
      // The precision counts bytes. For "né" with precision 2 the cut falls on the second byte of
      // "é", moves back to 1 and leaves "n".
      if (precision >= 0 && static_cast<size_t>(precision) < text.size()) {
        size_t cut = static_cast<size_t>(precision);
        while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)
          --cut; // never split a character
        text.resize(cut);
      }
      break;
    }
    case 'f':
    case 'e':
    case 'g':
    case 'n': {
      const double* v = std::get_if<double>(&arg);
      if (!v)
        InvalidFormat(Format);
      text = FormatDouble(type, *v, precision);
      break;
    }
    default:
      InvalidFormat(Format);
    }
    // The width is a minimum; longer text is left whole.
    if (text.size() < static_cast<size_t>(width)) {
      const std::string pad(static_cast<size_t>(width) - text.size(), ' ');
      text = left ? text + pad : pad + text;
    }
    out += text;
  }
  return out;
}

// ---- TLanguage ----------------------------------------------------------------

TLanguage::TLanguage()
{
  LoadFromResource();
}

namespace {

// Shared by all sections and taken only while a section has not been read yet. It is not
// recursive, so code that runs under it must not call Entries.
std::mutex SectionReadLock;

std::string_view WithoutCR(std::string_view line)
{
  return !line.empty() && line.back() == '\r' ? line.substr(0, line.size() - 1) : line;
}

// Calls F with each line of Text, without its line end.
template <class F> void ForEachLine(std::string_view Text, F f)
{
  size_t pos = 0;
  // A line end at the very end of the text gives no extra empty line, while empty lines in the
  // middle are passed on.
  while (pos < Text.size()) {
    size_t end = Text.find('\n', pos);
    if (end == std::string_view::npos)
      end = Text.size();
    f(WithoutCR(Text.substr(pos, end - pos)));
    pos = end + 1;
  }
}

// One line of a section other than its name: an entry ("key=value", both
// trimmed) gives its key and value; a comment (";") or a line without "="
// gives nothing.
bool SplitEntry(std::string_view line, std::string_view& key, std::string_view& value)
{
  // A semicolon starts a comment only as the first character of the line; after a space, or inside
  // a value, it is ordinary text.
  if (!line.empty() && line[0] == ';')
    return false;
  // The first "=" divides the line: "a = b=c" gives the key "a" and the value "b=c". A key
  // therefore cannot contain "=".
  const size_t eq = line.find('=');
  if (eq == std::string_view::npos)
    return false;
  key = TrimAsciiView(line.substr(0, eq));
  value = TrimAsciiView(line.substr(eq + 1));
  return true;
}

[[noreturn]] void DuplicateKey(std::string_view key, const std::string& sectionName)
{
  throw ELanguageError("Duplicate key \"" + std::string(key) + "\" in section \"" + sectionName +
                       "\" of the language text");
}

// Adds one line of a section to its dictionary (a duplicate key raises).
void AddEntry(std::string_view line, const std::string& sectionName, TLanguage::TDictionary& into)
{
  std::string_view key, value;
  // Keys are compared after trimming, so "Open=" and "Open =" in one section are duplicates.
  if (SplitEntry(line, key, value) && !into.try_emplace(std::string(key), value).second)
    DuplicateKey(key, sectionName);
}

} // namespace

void TLanguage::LoadFromResource()
{
  LoadFromText(ResourceText("LANGUAGES"));
}

void TLanguage::LoadFromText(std::string_view Text)
{
  MRV_ASSERT_MAIN_THREAD();
  const std::string_view text = Text;
  const std::string remembered = FCurrentName;
  // With the name cleared, SetLanguage does not return early when the same language is chosen
  // again; its old entries are about to be destroyed.
  FCurrentName.clear();
  FCurrent = nullptr;
  FTable.clear();
  // Only the section lines are looked at here: the text stays where it is,
  // and a section's entries are read when it is needed.
  TSection* section = nullptr;
  size_t sectionStart = 0;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string_view::npos)
      end = text.size();
    // A header counts only when "[" is the first character of a line, and it also ends the section
    // before it. Lines ahead of the first header belong to no section and are ignored.
    if (text[pos] == '[') {
      if (section)
        section->Source = text.substr(sectionStart, pos - sectionStart);
      const std::string_view line = WithoutCR(text.substr(pos, end - pos));
      // The first and last characters are dropped without a look at the last one: "[German]" gives
      // "German". A lone "[" gives an empty name.
      const std::string name(line.size() >= 2 ? line.substr(1, line.size() - 2) : std::string_view());
      const auto [it, added] = FTable.try_emplace(name);
      if (!added)
        throw ELanguageError("Duplicate section \"" + name + "\" in the language text");
      section = &it->second;
      section->Read = false;
      // When the header is the last line and has no line end, end + 1 lies beyond the text and
      // substr would throw. For "[A]" the start becomes 3, which gives an empty section.
      sectionStart = std::min(end + 1, text.size());
    }
    pos = end + 1;
  }
  // No header follows the last section, so it is closed here with the rest of the text.
  if (section)
    section->Source = text.substr(sectionStart);
  if (!remembered.empty())
    SetLanguage(remembered);
  SetLanguage(GetUILanguageName());
}

// Takes the entries in at once, so a duplicate key raises here; after LoadFromText it raises only
// when its section is first read. If no language was current before, none is chosen and Translate
// returns the keys themselves.
void TLanguage::Parse(const std::vector<std::string>& Lines)
{
  const std::string remembered = FCurrentName;
  FCurrentName.clear();
  FCurrent = nullptr;
  FTable.clear();
  TSection* section = nullptr;
  std::string sectionName;
  for (const std::string& raw : Lines) {
    // Lines may end in CR LF.
    const std::string_view line = WithoutCR(raw);
    if (!line.empty() && line[0] == '[') {
      sectionName = line.size() >= 2 ? line.substr(1, line.size() - 2) : std::string_view();
      const auto [it, added] = FTable.try_emplace(sectionName);
      if (!added)
        throw ELanguageError("Duplicate section \"" + sectionName + "\" in the language text");
      section = &it->second;
    } else if (section) {
      AddEntry(line, sectionName, section->Entries);
    }
  }
  if (!remembered.empty())
    SetLanguage(remembered);
}

const TLanguage::TDictionary& TLanguage::Entries(const std::string& Name, const TSection& Section) const
{
  // The usual path takes no lock: the acquire load pairs with the release store below, so a thread
  // that sees Read set also sees the finished dictionary.
  if (Section.Read.load(std::memory_order_acquire))
    return Section.Entries;
  std::lock_guard<std::mutex> lock(SectionReadLock);
  // Another thread may have filled the section while this one waited for the lock; reading it
  // again would report every key as a duplicate.
  if (!Section.Read.load(std::memory_order_relaxed)) {
    // If a line raises, the partly filled dictionary is emptied. Otherwise the next attempt would
    // stumble over the keys left from this one.
    TScopeExit clear{[&] { Section.Entries.clear(); }};
    ForEachLine(Section.Source, [&](std::string_view line) { AddEntry(line, Name, Section.Entries); });
    clear.Dismiss();
    Section.Read.store(true, std::memory_order_release);
  }
  return Section.Entries;
}

void TLanguage::SetLanguage(const std::string& Name)
{
  MRV_ASSERT_MAIN_THREAD();
  if (Name == FCurrentName)
    return;
  auto it = FTable.find(Name);
  // A name without a section falls back to English, and FCurrentName then says "English", not the
  // name asked for.
  if (it == FTable.end())
    it = FTable.find("English");
  if (it == FTable.end()) {
    FPluralRule = FindPluralRule(FCurrentName);
    return;
  }
  // Reading the section may raise. It comes before the assignments, so the former language, name
  // and plural rule then stay in place together.
  FCurrent = &Entries(it->first, it->second);
  FCurrentName = it->first;
  FPluralRule = FindPluralRule(FCurrentName);
}

// Looks into a named section without changing the current language, reading that section if need
// be. The pointer refers into the table and ends with the next load.
const std::string* TLanguage::FindIn(const std::string& Section, const std::string& Key) const
{
  const auto section = FTable.find(Section);
  if (section == FTable.end())
    return nullptr;
  const TDictionary& entries = Entries(section->first, section->second);
  const auto it = entries.find(Key);
  return it == entries.end() ? nullptr : &it->second;
}

// Collects for each key its texts in all the sections that have it, for instance to recognise a
// text whose language is not known. Sections not read yet are only scanned, so their dictionaries
// stay unfilled.
std::vector<std::vector<std::string>> TLanguage::FindInEverySection(std::span<const std::string> Keys) const
{
  std::vector<std::vector<std::string>> texts(Keys.size());
  for (const auto& entry : FTable) {
    const std::string& name = entry.first; // a plain name: the search below captures it
    const TSection& section = entry.second;
    if (section.Read.load(std::memory_order_acquire)) {
      for (size_t k = 0; k < Keys.size(); ++k)
        if (const auto it = section.Entries.find(Keys[k]); it != section.Entries.end())
          texts[k].push_back(it->second);
      continue;
    }
    // The section's lines, as reading it would take them: a key found twice
    // raises as it would there.
    std::vector<bool> found(Keys.size());
    // Only the keys asked for are checked for duplicates here; another key that occurs twice goes
    // unnoticed until its section is read. The found flags start afresh for each section.
    ForEachLine(section.Source, [&](std::string_view line) {
      std::string_view key, value;
      if (!SplitEntry(line, key, value))
        return;
      for (size_t k = 0; k < Keys.size(); ++k)
        if (key == Keys[k]) {
          if (found[k])
            DuplicateKey(key, name);
          found[k] = true;
          texts[k].emplace_back(value);
        }
    });
  }
  return texts;
}

size_t TLanguage::SectionsRead() const
{
  size_t n = 0;
  for (const auto& [name, section] : FTable)
    n += section.Read.load(std::memory_order_acquire) ? 1 : 0;
  return n;
}

const std::string* TLanguage::Find(const std::string& Key) const
{
  if (!FCurrent)
    return nullptr;
  const auto it = FCurrent->find(Key);
  return it == FCurrent->end() ? nullptr : &it->second;
}

// Searches backwards, from a translation to its key, by going through the whole current section.
// Trailing dots are removed and not put back; if several keys share a translation, the first one
// met is returned, and without a match the result is empty.
std::string TLanguage::EnglishOf(const std::string& Text) const
{
  const bool dots = Text.size() >= 3 && Text.compare(Text.size() - 3, 3, "...") == 0;
  const std::string text = TrimAscii(dots ? Text.substr(0, Text.size() - 3) : Text);
  if (FCurrent)
    for (const auto& [key, value] : *FCurrent)
      if (TrimAscii(value) == text)
        return key;
  return "";
}

std::string TLanguage::Translate(const std::string& Text) const
{
  // Captions with and without dots share one entry: "Open..." is looked up as "Open" and gets its
  // dots back afterwards. A key without a translation is returned trimmed.
  const bool dots = Text.size() >= 3 && Text.compare(Text.size() - 3, 3, "...") == 0;
  const std::string key = dots ? Text.substr(0, Text.size() - 3) : Text;
  const std::string* found = Find(key);
  std::string result = TrimAscii(found ? *found : key);
  if (dots)
    result += "...";
  return result;
}

std::string TLanguage::TranslatePlural(const std::string& Singular, const std::string& Plural, int64_t N) const
{
  // The most specific form wins. For "%d files" and 22 in Russian the keys tried are "%d
  // files{22}", then "%d files{few}", then "%d files"; if none exists, the given English forms are
  // used. The exact form comes before the English test, so an English section can have one too.
  if (const std::string* exact = Find(Plural + "{" + std::to_string(N) + "}"))
    return *exact;
  const bool one = N == 1 || N == -1;
  if (IsEnglish())
    return one ? Singular : Plural;
  const TPluralCategory cat = PluralCategory(N);
  if (cat != pcOther)
    if (const std::string* form = Find(Plural + kSuffixes[cat]))
      return *form;
  if (const std::string* other = Find(Plural))
    return *other;
  return one ? Singular : Plural;
}

std::string TLanguage::FormatPlural(const std::string& Singular, const std::string& Plural, int64_t N) const
{
  // N is the only argument, so the chosen form may contain at most one number mark; a form such as
  // "One file" simply leaves it unused.
  const TFormatArg arg = N;
  return FormatText(TranslatePlural(Singular, Plural, N), std::span<const TFormatArg>(&arg, 1));
}

std::string TLanguage::FormatPluralArgs(const std::string& Singular, const std::string& Plural, int64_t N,
                                        std::span<const TFormatArg> Args) const
{
  // N only selects the form here; to appear in the text it must also be in Args.
  return FormatText(TranslatePlural(Singular, Plural, N), Args);
}

std::string TLanguage::TranslateDelimited(const std::string& Text, char Delimiter) const
{
  std::string out;
  size_t pos = 0;
  for (;;) {
    const size_t end = Text.find(Delimiter, pos);
    // Each part is translated and trimmed by itself, so "Name | Size" loses the spaces around its
    // delimiter. Empty parts keep their place, which preserves the number of parts.
    out += Translate(Text.substr(pos, end == std::string::npos ? std::string::npos : end - pos));
    if (end == std::string::npos)
      return out;
    out.push_back(Delimiter);
    pos = end + 1;
  }
}

std::vector<std::string> TLanguage::GetLanguageNames() const
{
  std::vector<std::string> names;
  for (const auto& [name, dict] : FTable)
    names.push_back(name);
  std::stable_sort(names.begin(), names.end(),
                   [](const std::string& a, const std::string& b) { return CompareUserText(a, b, true) < 0; });
  return names;
}

uint8_t TLanguage::FindPluralRule(const std::string& Name)
{
  for (const TLanguageRule& r : kRules)
    if (Name == r.Name)
      return r.Rule;
  // An unlisted or empty name gets the rule that English uses: singular for 1 only.
  return 1;
}

TPluralCategory TLanguage::PluralCategory(int64_t N) const
{
  return PluralCategoryOf(FPluralRule, N);
}

TPluralCategory TLanguage::PluralCategoryOf(uint8_t Rule, int64_t N)
{
  // The sign does not matter for the form, so -1 counts as 1. The unsigned subtraction covers the
  // smallest int64_t as well.
  const uint64_t n = N < 0 ? 0 - static_cast<uint64_t>(N) : static_cast<uint64_t>(N);
  const uint64_t r100 = n % 100, r10 = n % 10;
  // 12 to 14 end in 2 to 4 yet do not take the "few" form in rules 3 and 4: 22 is few but 12 and
  // 112 are many.
  const bool teen = r100 >= 12 && r100 <= 14;
  switch (Rule) {
  case 0:
    return pcOther;
  case 1:
    return n == 1 ? pcOne : pcOther;
  case 2:
    return n <= 1 ? pcOne : pcOther;
  case 3:
    // 1, 21 and 101 take the singular form, but 11 and 111 do not and end up as many.
    if (r10 == 1 && r100 != 11)
      return pcOne;
    return r10 >= 2 && r10 <= 4 && !teen ? pcFew : pcMany;
  case 4:
    // Unlike rule 3 only 1 itself is singular here, so 21 is many.
    if (n == 1)
      return pcOne;
    return r10 >= 2 && r10 <= 4 && !teen ? pcFew : pcMany;
  case 5:
    return n == 1 ? pcOne : n >= 2 && n <= 4 ? pcFew : pcOther;
  case 6:
    // 0, 2 to 19 and 101 to 119 are few; 20 and 100 are other.
    return n == 1 ? pcOne : n == 0 || (r100 >= 1 && r100 <= 19) ? pcFew : pcOther;
  case 7:
    // The last two digits decide: 101 is one, 102 two, 103 and 104 few, 105 other.
    return r100 == 1 ? pcOne : r100 == 2 ? pcTwo : r100 == 3 || r100 == 4 ? pcFew : pcOther;
  case 8:
    // 11 to 19 must be sorted out before the last digit is looked at. After that 21 is one, 22 few
    // and 20 other.
    if (r100 >= 11 && r100 <= 19)
      return pcOther;
    return r10 == 1 ? pcOne : r10 >= 2 ? pcFew : pcOther;
  case 9:
    // 0, 10, 11 to 19 and 20 are zero, 21 is one and 22 is other.
    return r10 == 0 || (r100 >= 11 && r100 <= 19) ? pcZero : r10 == 1 ? pcOne : pcOther;
  default:
    return pcOther;
  }
}

// Maps a locale name to a section name, or to an empty text if no section fits. "de_AT.UTF-8"
// splits into "de" and "AT" and gives "German"; "C" gives an empty text.
std::string TLanguage::LocaleLanguageName(std::string_view Locale)
{
  // language[_territory][.codeset][@modifier]
  std::string lang, territory, modifier;
  size_t i = 0;
  while (i < Locale.size() && Locale[i] != '_' && Locale[i] != '-' && Locale[i] != '.' && Locale[i] != '@')
    lang.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(Locale[i++]))));
  if (i < Locale.size() && (Locale[i] == '_' || Locale[i] == '-')) {
    ++i;
    // The territory runs on through further hyphens, so "zh-Hant-TW" yields "HANT-TW"; the script
    // tests below therefore compare only its beginning.
    while (i < Locale.size() && Locale[i] != '.' && Locale[i] != '@')
      territory.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(Locale[i++]))));
  }
  if (const size_t at = Locale.find('@'); at != std::string_view::npos)
    for (char c : Locale.substr(at + 1))
      modifier.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  // A script given as territory ("zh-Hant-TW", "sr_Latn") counts as a modifier.
  if (territory.rfind("HANT", 0) == 0)
    modifier = "hant";
  else if (territory.rfind("LATN", 0) == 0)
    modifier = "latin";
  else if (territory.rfind("CYRL", 0) == 0)
    modifier = "cyrillic";

  static const std::pair<const char*, const char*> simple[] = {
      {"en", "English"},    {"ru", "Russian"},    {"nl", "Dutch"},      {"fr", "French"},     {"sv", "Swedish"},
      {"cs", "Czech"},      {"it", "Italian"},    {"pt", "Portuguese"}, {"de", "German"},     {"pl", "Polish"},
      {"nb", "Norwegian"},  {"nn", "Norwegian"},  {"no", "Norwegian"},  {"es", "Spanish"},    {"ja", "Japanese"},
      {"ko", "Korean"},     {"fi", "Finnish"},    {"da", "Danish"},     {"uk", "Ukrainian"},  {"el", "Greek"},
      {"tr", "Turkish"},    {"ro", "Romanian"},   {"hu", "Hungarian"},  {"bg", "Bulgarian"},  {"sk", "Slovak"},
      {"sl", "Slovenian"},  {"hr", "Croatian"},   {"id", "Indonesian"}, {"in", "Indonesian"}, {"th", "Thai"},
      {"vi", "Vietnamese"}, {"lt", "Lithuanian"}, {"lv", "Latvian"},    {"et", "Estonian"},
  };
  if (lang == "zh") {
    // Script or territory can each mark the traditional form. "zh_TW" is traditional, plain "zh"
    // is simplified, and so is "zh-Hans-TW", because its territory text is "HANS-TW".
    const bool traditional = modifier == "hant" || territory == "TW" || territory == "HK" || territory == "MO";
    return traditional ? "Chinese (Traditional)" : "Chinese (Simplified)";
  }
  // Serbian and Bosnian share Croatian's section in Latin script only; the
  // Cyrillic forms have no section. Serbian is Cyrillic unless it says
  // otherwise, except in Montenegro, whose locale is Latin.
  if (lang == "sr")
    return modifier == "latin" || (territory == "ME" && modifier != "cyrillic") ? "Croatian" : "";
  if (lang == "bs")
    return modifier == "cyrillic" ? "" : "Croatian";
  for (const auto& [code, name] : simple)
    if (lang == code)
      return name;
  return {};
}

// Tries the locales from the environment in order and takes the first that has a section. With
// LANGUAGE set to "sr:de", Serbian gives nothing and German is chosen.
std::string TLanguage::GetUILanguageName()
{
  std::vector<std::string> candidates;
  if (const char* l = std::getenv("LANGUAGE"); l && *l) {
    std::string_view list = l;
    // The loop also handles the part after the last colon; empty parts are skipped.
    for (size_t pos = 0; pos <= list.size();) {
      const size_t end = std::min(list.find(':', pos), list.size());
      if (end > pos)
        candidates.emplace_back(list.substr(pos, end - pos));
      pos = end + 1;
    }
  }
  for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"})
    if (const char* v = std::getenv(var); v && *v) {
      candidates.emplace_back(v);
      // Only the first of these variables that is set counts, even if it leads to no section: with
      // LC_ALL "C" and LANG "de_DE" the result is English, unless LANGUAGE names a usable
      // language.
      break;
    }
  for (const std::string& c : candidates)
    if (std::string name = LocaleLanguageName(c); !name.empty())
      return name;
  return "English";
}

TLanguage& Lang()
{
  if (g_Installed)
    return *g_Installed;
  // Creating the instance loads the texts, which asserts the main thread, so the first call has to
  // come from there unless an instance was installed.
  if (!g_Lang)
    g_Lang = std::make_unique<TLanguage>();
  return *g_Lang;
}

void InstallLang(TLanguage* instance)
{
  // The caller keeps ownership and must pass nullptr before destroying the instance; Lang() then
  // returns to its own.
  g_Installed = instance;
}
