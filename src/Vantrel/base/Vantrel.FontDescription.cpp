/*
 * Builds the key of a font request and turns a CSS family list into one family name.
 * ResolveFontFamily walks the entries from FamilyEntries in order and sends each through
 * GenericFamilyName and then, if exists rejects the result, through LegacyFamilyName; the first
 * name that exists accepts wins.
 */
#include "Vantrel/base/Vantrel.FontDescription.h"

#include "Base/Base.Text.h"

#include <charconv>
#include <vector>

namespace {

std::string_view TrimBelow33(std::string_view s)
{
  while (!s.empty() && static_cast<unsigned char>(s.front()) < 33)
    s.remove_prefix(1);
  while (!s.empty() && static_cast<unsigned char>(s.back()) < 33)
    s.remove_suffix(1);
  return s;
}

std::vector<std::string> FamilyEntries(std::string_view list)
{
  std::vector<std::string> out;
  size_t start = 0;
  // The test is <= so that the piece after the last comma counts too: an empty list gives one
  // empty entry, and start = size + 1 ends the loop.
  while (start <= list.size()) {
    size_t comma = list.find(',', start);
    if (comma == std::string_view::npos)
      comma = list.size();
    std::string_view e = TrimBelow33(list.substr(start, comma - start));
    if (e.size() >= 2 && (e.front() == '\'' || e.front() == '"'))
      e = e.substr(1, e.size() - 2);
    out.emplace_back(e);
    start = comma + 1;
  }
  return out;
}

} // namespace

void TVantrelFontDescription::Init(TVantrelFontDescription& desc)
{
  const TVantrelCssLength thickness = desc.DecorationThickness;
  desc = TVantrelFontDescription{};
  desc.DecorationThickness = thickness;
}

std::string TVantrelFontDescription::GetKey(const TVantrelFontDescription& desc)
{
  char size[32];
  // to_chars writes the shortest text that reads back as the same float, whatever the locale, so
  // 16 becomes "16". It adds no terminating zero, hence the append up to res.ptr.
  auto res = std::to_chars(size, size + sizeof size, desc.Size);
  std::string key = desc.Family;
  key += ":sz=";
  key.append(size, res.ptr);
  key += ":st=" + std::to_string(desc.Style);
  key += ":va=" + std::to_string(desc.Variant);
  key += ":w=" + std::to_string(desc.Weight);
  key += ":ephs=" + desc.EmphasisStyle;
  key += ":ephc=" + TVantrelWebColor::ToHex(desc.EmphasisColor);
  key += ":ephp=" + std::to_string(desc.EmphasisPosition);
  return key;
}

std::string GenericFamilyName(std::string_view family)
{
  std::string l = LowerAscii(family);
  if (l == "monospace")
    return "Consolas";
  if (l == "sans-serif" || l == "system-ui")
    return "Segoe UI";
  if (l == "serif")
    return "Times New Roman";
  if (l == "cursive")
    return "Comic Sans MS";
  if (l == "fantasy")
    return "Impact";
  return std::string(family);
}

std::string LegacyFamilyName(std::string_view family)
{
  std::string l = LowerAscii(family);
  if (l == "courier")
    return "Courier New";
  if (l == "helvetica")
    return "Arial";
  if (l == "times" || l == "ms serif")
    return "Times New Roman";
  if (l == "ms sans serif")
    return "Microsoft Sans Serif";
  return {};
}

std::string ResolveFontFamily(std::string_view familyList, const TVantrelFontExistsFunc& exists)
{
  for (const std::string& entry : FamilyEntries(familyList)) {
    std::string name = GenericFamilyName(entry);
    if (name.empty())
      continue;
    if (exists(name))
      return name;
    // The replacement is tried before the next entry: "Helvetica, serif" gives "Arial" when
    // Helvetica is absent and Arial present.
    std::string legacy = LegacyFamilyName(name);
    if (!legacy.empty() && exists(legacy))
      return legacy;
  }
  if (exists("Segoe UI"))
    return "Segoe UI";
  // Returned unchecked, so the caller gets a name even if exists rejects everything.
  return "Arial";
}

bool IsMonospaceFamily(std::string_view familyList)
{
  std::vector<std::string> e = FamilyEntries(familyList);
  return !e.empty() && LowerAscii(e.front()) == "monospace";
}
