// The family name read out of a TrueType or OpenType file's name table,
// for a font the page loaded. Reads the given bytes only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// The family (name id 1) of a TrueType or OpenType file as UTF-8: the
// Windows Unicode record (UTF-16BE) when there is one, else the Macintosh
// Roman record; empty for damaged or short data. Never reads past size.
std::string ReadFontFamilyName(const uint8_t* data, size_t size);
