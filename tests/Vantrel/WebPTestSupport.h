// Fixtures of the WebP tests: pictures written by webp_fixture.py, encoded
// by cwebp, and the reference pixels of dwebp -pam.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace webptest {

// True when cwebp, dwebp and Debian's python3 with PIL are there.
bool ToolsPresent();

// Writes the picture KIND (photo, alpha, paletteN) of w x h as PNG; its path.
std::string MakePng(int w, int h, int seed, const std::string& kind);

// Encodes png with cwebp and the given arguments; the file's bytes, empty on failure.
std::string Cwebp(const std::string& png, const std::vector<std::string>& args);

struct TPam {
  int Width = 0, Height = 0;
  std::vector<uint8_t> Rgba; // straight alpha
};
// Decodes a WebP file's bytes with dwebp -pam.
bool Dwebp(const std::string& webp, TPam& pam);

// The first differing pixel of a BGRA buffer against RGBA pixels, as text;
// empty when they agree.
std::string CompareBgra(const uint8_t* bgra, const TPam& pam);

} // namespace webptest
