// Interned string ids: one process-wide table maps names (tags, classes,
// element ids, properties, keywords ...) to small integers and back. Ids 0 to
// 380 are predefined in a fixed order that selector matching and styling
// compare against; every other name gets the next free id when interned.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

using TVantrelStringId = int32_t;

constexpr TVantrelStringId NoStringId = -1;

// Constants of the predefined ids the engine names by number.
enum : TVantrelStringId {
  sidA = 0,
  sidBody = 18,
  sidDiv = 37,
  sidFieldset = 42,
  sidHtml = 60,
  sidLegend = 71,
  sidLink = 73,
  sidSvg = 131,
  sidAnnotationXml = 151,
  sidLastElementName = 151,
  sidTagBefore = 152,
  sidTagAfter = 153,
  sidBefore = 154,
  sidAfter = 155,
  sidRoot = 156,
  sidActive = 170,
  sidHover = 171,
  sidChecked = 172,
  sidDisabled = 173,
  sidEnabled = 174,
  sidFocus = 175,
  sidFocusWithin = 176,
  sidEmpty = 177,
  sidFirstProperty = 178,
  sidTextAlign = 266,
  sidDisplay = 279,
  sidContent = 293,
  sidCounterReset = 337,
  sidCounterIncrement = 338,
  sidLastProperty = 338,
  sidDeg = 339,
  sidNone = 345,
  sidAspectRatio = 377,
  sidMonochrome = 380,
  sidPredefinedCount = 381
};

// The ids of the empty name (381) and of "*" (382), set when the table is built.
extern TVantrelStringId EmptyStringId;
extern TVantrelStringId UniversalStringId;

// ASCII-lowers the name (a custom property name "--x..." is kept as written)
// and interns it.
TVantrelStringId GetStringId(std::string_view name);
// Interns the name exactly as given.
TVantrelStringId InternString(std::string_view name);
// The id a name already has (lowered like GetStringId), or -1; never adds.
TVantrelStringId FindStringId(std::string_view name);
// The id of exactly this name if it is interned, or -1; never adds. Lookups
// of names that come from outside (an element id asked for by a caller) use
// this, so that they cannot grow the table.
TVantrelStringId FindInternedString(std::string_view name);
// The name of an id; empty for ids outside the table.
std::string StringIdName(TVantrelStringId id);
// Custom property names, or interned names with a property id.
bool IsCssPropertyName(std::string_view name);
// Number of names in the table.
int32_t StringIdCount();

// The table is built on first use; DoneStringIds frees it at process end.
void InitStringIds();
void DoneStringIds();
