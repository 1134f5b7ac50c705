// Files under resources/ are embedded into the program at build time and
// found here by name: the file name without its extension, in upper case.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

struct TResourceEntry {
  const char* Name;
  const std::uint8_t* Data;
  std::size_t Size;
};

// The bytes of the named resource, or nothing when there is none.
std::optional<std::span<const std::uint8_t>> FindResource(std::string_view name);
// The resource as text (empty when there is none).
std::string_view ResourceText(std::string_view name);
// The names of all embedded resources, in ascending order.
std::vector<std::string_view> ResourceNames();
