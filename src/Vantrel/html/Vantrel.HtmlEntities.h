// The tables behind HTML character references: the HTML Standard's named
// references (keyed by the name without its final semicolon, letter case
// counting), the names that may also stand without a semicolon, and the
// replacement of numbers that a numeric reference may not produce as written.
#pragma once

#include <cstdint>
#include <string_view>

struct TVantrelEntityData {
  uint32_t First = 0;
  uint32_t Second = 0; // 0 when the reference stands for one code point
};

bool LookupEntity(std::string_view name, TVantrelEntityData& codePoints);
bool IsLegacyEntity(std::string_view name);
uint32_t FixNumericReference(uint32_t value);

// The same services under the names the tokenizer uses.
inline bool LookupNamedCharacterReference(std::string_view name, TVantrelEntityData& data)
{
  return LookupEntity(name, data);
}
inline bool IsLegacyCharacterReference(std::string_view name)
{
  return IsLegacyEntity(name);
}
inline uint32_t FixNumericCharacterReference(uint32_t value)
{
  return FixNumericReference(value);
}

// Sizes of the tables (2125 names, 106 legacy names).
int NamedEntityCount();
int LegacyEntityCount();

// The dictionaries are built on first use; DoneHtmlEntities frees them.
void InitHtmlEntities();
void DoneHtmlEntities();
