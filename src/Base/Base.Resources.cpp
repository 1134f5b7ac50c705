/*
 * Finds embedded data by binary search and returns views into the table without copying.
 * g_MrvResources must be sorted by Name in ascending byte order, or entries are missed; names
 * match exactly, case included.
 */
#include "Base/Base.Resources.h"

#include <algorithm>

extern const TResourceEntry g_MrvResources[];
extern const std::size_t g_MrvResourceCount;

std::optional<std::span<const std::uint8_t>> FindResource(std::string_view name)
{
  const TResourceEntry* begin = g_MrvResources;
  const TResourceEntry* end = g_MrvResources + g_MrvResourceCount;
  auto it = std::lower_bound(begin, end, name,
                             [](const TResourceEntry& e, std::string_view n) { return std::string_view(e.Name) < n; });
  // lower_bound gives the first name not below the one sought, which may be a different one.
  if (it == end || std::string_view(it->Name) != name)
    return std::nullopt;
  return std::span<const std::uint8_t>(it->Data, it->Size);
}

std::string_view ResourceText(std::string_view name)
{
  auto r = FindResource(name);
  if (!r)
    return {};
  return {reinterpret_cast<const char*>(r->data()), r->size()};
}

std::vector<std::string_view> ResourceNames()
{
  std::vector<std::string_view> names;
  for (std::size_t i = 0; i < g_MrvResourceCount; ++i)
    names.emplace_back(g_MrvResources[i].Name);
  return names;
}
