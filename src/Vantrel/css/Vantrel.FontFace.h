// @font-face rules as registry entries (the reader of a font file's family
// name is Vantrel.FontFamilyName). Loading the font data is the host's
// business: the entries carry their URLs as text and nothing here opens or
// fetches anything.
#pragma once

#include "Vantrel/base/Vantrel.FontFamilyName.h"
#include "Vantrel/css/Vantrel.CssParser.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct TVantrelFontFaceSrc {
  std::string Url;
  std::string Format; // lower case; empty without a format() hint
};

class TVantrelFontFaceEntry {
public:
  std::string Family;
  int32_t Weight = 400;
  bool Italic = false;
  std::vector<TVantrelFontFaceSrc> Sources;
  std::string BaseUrl;
  bool Loaded = false;
  bool Failed = false;
  void* MemoryFont = nullptr; // the canvas's handle of the loaded data
  std::string FaceName;
};

using TVantrelFontFaceList = std::vector<std::unique_ptr<TVantrelFontFaceEntry>>;

class TVantrelFontFaceRegistry {
public:
  TVantrelFontFaceList Entries;
};

// Block: the component values of the rule's block. None without a family or
// a source.
std::unique_ptr<TVantrelFontFaceEntry> ParseFontFace(const TVantrelCssTokens& block, const std::string& baseUrl);
void ParseFontFaceSources(const TVantrelCssTokens& components, std::vector<TVantrelFontFaceSrc>& sources);
std::string Unquote(const std::string& text);
