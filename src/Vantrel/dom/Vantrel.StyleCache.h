// The declared and computed styles a document hands out to elements that
// match and compute alike. An element's declared values are the merge of the
// stores it applied, in order, so elements that applied the same stores get
// one merge; declaration texts (style attributes, the styles of anonymous
// boxes) and presentational hints are parsed into one store per text. An
// element's computed style follows from its declared values, its parent's
// computed style and the document's environment (host, viewport, root font
// size), so elements with the same declared store under the same parent
// style get one object, and a text element takes the one style of every text
// under its parent's style. Entries hold the objects of their keys (style
// sheet rules excepted, which the document's sheets hold while the cache is
// in use), so a key's address stands for the same object while it is cached.
#pragma once

#include "Vantrel/css/Vantrel.Style.h"
#include "Vantrel/dom/Vantrel.CssProperties.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

class TVantrelStyleCache {
public:
  using TStylePtr = TVantrelStylePtr;
  using TDeclaredPtr = std::shared_ptr<const TVantrelStyle>;
  using TCompute = std::function<void(TVantrelCssProperties&)>;

  // The store of a declaration list text, parsed once per text and quirks
  // setting.
  TDeclaredPtr Declarations(const std::string& text, bool quirks);
  // The hints made by the mapping that the key describes: the store kept
  // for the key, else the one given, which is kept for it.
  TDeclaredPtr Hints(const std::string& key, std::unique_ptr<TVantrelStyle> made);
  // The merge of the stores, in order.
  TDeclaredPtr Merge(const std::vector<TDeclaredPtr>& sources);
  // How many computed styles were made (each entry once).
  int64_t ComputedCount() const { return FComputed; }

  // The style of a text element under the parent style; compute fills a
  // fresh style when there is none yet.
  TStylePtr TextStyle(const TStylePtr& parent, const TCompute& compute);
  // The style of an element whose declared store is the (shared, never
  // changed) object given, under the parent style (null for the root).
  TStylePtr ElementStyle(const std::shared_ptr<const TVantrelStyle>& declared, const TStylePtr& parent, bool replaced,
                         const TCompute& compute);
  // Forgets every computed style unless the environment is the one they
  // were made in.
  void UseEnvironment(const TVantrelComputeInput& input);
  // Forgets every entry (before the style sheets change).
  void Clear();
  // Forgets the entries no element holds any more, once the cache has
  // grown to twice what it held after the last such sweep.
  void Sweep();
  size_t Size() const { return FText.size() + FElements.size() + FMerged.size() + FTexts.size() + FHints.size(); }

private:
  struct TKey {
    const void* Declared;
    const void* Parent;
    bool Replaced;
    bool operator==(const TKey& o) const
    {
      return Declared == o.Declared && Parent == o.Parent && Replaced == o.Replaced;
    }
  };
  struct TKeyHash {
    size_t operator()(const TKey& k) const
    {
      const size_t a = std::hash<const void*>()(k.Declared), b = std::hash<const void*>()(k.Parent);
      return a ^ (b + 0x9e3779b97f4a7c15ull + (a << 6) + (a >> 2)) ^ size_t(k.Replaced);
    }
  };
  struct TEntry {
    std::shared_ptr<const TVantrelStyle> Declared; // keeps the key's object alive
    TStylePtr Parent;                              // likewise
    TStylePtr Style;
  };
  struct TTextEntry {
    TStylePtr Parent;
    TStylePtr Style;
  };
  struct TListHash {
    size_t operator()(const std::vector<const void*>& list) const
    {
      size_t h = list.size();
      for (const void* p : list)
        h ^= std::hash<const void*>()(p) + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2);
      return h;
    }
  };
  struct TMergeEntry {
    std::vector<TDeclaredPtr> Sources; // keep the key's objects alive
    TDeclaredPtr Merged;
  };
  void ClearComputed();

  std::unordered_map<const void*, TTextEntry> FText;
  std::unordered_map<TKey, TEntry, TKeyHash> FElements;
  std::unordered_map<std::vector<const void*>, TMergeEntry, TListHash> FMerged;
  std::unordered_map<std::string, TDeclaredPtr> FTexts, FHints;
  std::vector<const void*> FKey; // scratch
  size_t FSwept = 0;
  int64_t FComputed = 0;
  // The environment of the entries.
  bool FHasEnvironment = false;
  std::string FFontFamily;
  float FFontSize = 0, FRootFontSize = 0;
  const void* FContainer = nullptr;
  const void* FFonts = nullptr;
  TVantrelMediaFeatures FMedia;
};
