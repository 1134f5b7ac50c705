/*
 * Builds two hash tables from the static reference list, one from name to code points and one of
 * the names that may lack a semicolon, and answers the lookups from them. The accessor D builds
 * them on first use, and after DoneHtmlEntities the next lookup builds them again. Building and
 * freeing take the same mutex. The numeric replacement needs no tables.
 */
#include "Vantrel/html/Vantrel.HtmlEntities.h"

#include <memory>
#include <mutex>
#include <unordered_map>

namespace {

struct TNamedReference {
  const char* Name;
  uint32_t First, Second;
  bool Legacy;
};

#include "NamedReferences.inc"

struct TEntityDicts {
  std::unordered_map<std::string_view, TVantrelEntityData> Named;
  std::unordered_map<std::string_view, bool> Legacy;
};

std::unique_ptr<TEntityDicts> Dicts;
std::mutex DictsLock;

// Replacements for 0x80..0x9F (the C1 range read as windows-1252).
const uint16_t C1Replacements[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

TEntityDicts& D()
{
  if (!Dicts)
    InitHtmlEntities();
  return *Dicts;
}

} // namespace

void InitHtmlEntities()
{
  std::lock_guard<std::mutex> lock(DictsLock);
  if (Dicts)
    return;
  // Filled in a local first, so Dicts is set only once both tables are complete.
  auto d = std::make_unique<TEntityDicts>();
  d->Named.reserve(NamedReferenceCount);
  d->Legacy.reserve(LegacyReferenceCount);
  for (const auto& e : NamedReferences) {
    // The keys are views into the static name table, so no text is copied.
    d->Named.emplace(e.Name, TVantrelEntityData{e.First, e.Second});
    if (e.Legacy)
      d->Legacy.emplace(e.Name, true);
  }
  Dicts = std::move(d);
}

void DoneHtmlEntities()
{
  std::lock_guard<std::mutex> lock(DictsLock);
  Dicts.reset();
}

// On an unknown name codePoints keeps its old value.
bool LookupEntity(std::string_view name, TVantrelEntityData& codePoints)
{
  const auto& named = D().Named;
  auto it = named.find(name);
  if (it == named.end())
    return false;
  codePoints = it->second;
  return true;
}

bool IsLegacyEntity(std::string_view name)
{
  return D().Legacy.count(name) != 0;
}

uint32_t FixNumericReference(uint32_t value)
{
  // For example 0x80 takes entry 0 and gives 0x20AC, while 0x81 maps to itself.
  if (value >= 0x80 && value <= 0x9F)
    return C1Replacements[value - 0x80];
  if (value == 0 || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
    return 0xFFFD;
  return value;
}

int NamedEntityCount()
{
  return static_cast<int>(D().Named.size());
}
int LegacyEntityCount()
{
  return static_cast<int>(D().Legacy.size());
}
