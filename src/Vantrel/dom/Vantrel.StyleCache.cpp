/*
 * Keeps styles in layers: texts and hints become declared stores, Merge combines stores in order,
 * and TextStyle and ElementStyle turn the result into computed styles under a parent style.
 * Lookups of merges and computed styles go by object address, so equal content in two separate
 * objects does not match. UseEnvironment has to run before styles are asked for in a changed
 * environment, since their keys do not include it.
 */
#include "Vantrel/dom/Vantrel.StyleCache.h"

#include <cstring>

namespace {

bool SameMedia(const TVantrelMediaFeatures& a, const TVantrelMediaFeatures& b)
{
  return a.MediaType == b.MediaType && a.Width == b.Width && a.Height == b.Height && a.DeviceWidth == b.DeviceWidth &&
         a.DeviceHeight == b.DeviceHeight && a.Color == b.Color && a.ColorIndex == b.ColorIndex &&
         a.Monochrome == b.Monochrome && a.Resolution == b.Resolution && a.PrefersDark == b.PrefersDark;
}

} // namespace

TVantrelStyleCache::TDeclaredPtr TVantrelStyleCache::Declarations(const std::string& text, bool quirks)
{
  // The prefix keeps both parses of one text apart: "width:10" is stored under "qwidth:10" and
  // "swidth:10".
  TDeclaredPtr& entry = FTexts[std::string(quirks ? "q" : "s") + text];
  if (!entry) {
    const TVantrelQuirkyLengthScope scope(quirks);
    auto style = std::make_shared<TVantrelStyle>();
    style->AddDeclarations(text, std::string());
    entry = std::move(style);
  }
  return entry;
}

TVantrelStyleCache::TDeclaredPtr TVantrelStyleCache::Hints(const std::string& key, std::unique_ptr<TVantrelStyle> made)
{
  // For a known key the new store is discarded and the kept one returned, so callers share one
  // address that Merge can match.
  TDeclaredPtr& entry = FHints[key];
  if (!entry)
    entry = std::move(made);
  return entry;
}

TVantrelStyleCache::TDeclaredPtr TVantrelStyleCache::Merge(const std::vector<TDeclaredPtr>& sources)
{
  FKey.clear();
  for (const TDeclaredPtr& s : sources)
    FKey.push_back(s.get());
  auto it = FMerged.find(FKey);
  if (it != FMerged.end())
    return it->second.Merged;
  auto merged = std::make_shared<TVantrelStyle>();
  for (const TDeclaredPtr& s : sources)
    merged->Combine(*s);
  // Only a miss copies the scratch key into the map; order counts, so stores A, B and B, A get
  // separate merges.
  TMergeEntry& entry = FMerged[FKey];
  entry.Sources = sources;
  entry.Merged = std::move(merged);
  return entry.Merged;
}

TVantrelStyleCache::TStylePtr TVantrelStyleCache::TextStyle(const TStylePtr& parent, const TCompute& compute)
{
  TTextEntry& entry = FText[parent.get()];
  if (!entry.Style) {
    entry.Parent = parent;
    entry.Style = TVantrelStylePtr::Make();
    // The entry reference is still in use here, so compute must not clear or sweep this cache.
    compute(*entry.Style);
    ++FComputed;
  }
  return entry.Style;
}

TVantrelStyleCache::TStylePtr TVantrelStyleCache::ElementStyle(const std::shared_ptr<const TVantrelStyle>& declared,
                                                               const TStylePtr& parent, bool replaced,
                                                               const TCompute& compute)
{
  TEntry& entry = FElements[TKey{declared.get(), parent.get(), replaced}];
  if (!entry.Style) {
    entry.Declared = declared;
    entry.Parent = parent;
    entry.Style = TVantrelStylePtr::Make();
    compute(*entry.Style);
    ++FComputed;
  }
  return entry.Style;
}

void TVantrelStyleCache::UseEnvironment(const TVantrelComputeInput& in)
{
  const TVantrelLengthContext& c = in.Context;
  if (FHasEnvironment && FFontFamily == in.DefaultFontFamily && FFontSize == in.DefaultFontSize &&
      FRootFontSize == c.RootFontSize && FContainer == c.Container && FFonts == c.Fonts && SameMedia(FMedia, c.Media))
    return;
  // Must come before the assignments, as it resets FHasEnvironment. Declared stores and merges
  // stay, being independent of the environment.
  ClearComputed();
  FHasEnvironment = true;
  FFontFamily = in.DefaultFontFamily;
  FFontSize = in.DefaultFontSize;
  FRootFontSize = c.RootFontSize;
  FContainer = c.Container;
  FFonts = c.Fonts;
  FMedia = c.Media;
}

void TVantrelStyleCache::ClearComputed()
{
  FText.clear();
  FElements.clear();
  FHasEnvironment = false;
}

void TVantrelStyleCache::Clear()
{
  ClearComputed();
  FMerged.clear();
  FTexts.clear();
  FHints.clear();
  FSwept = 0;
}

void TVantrelStyleCache::Sweep()
{
  // With nothing swept yet this waits for 64 entries; after a sweep that left 100, for 264.
  if (Size() < 2 * FSwept + 64)
    return;
  // An entry whose style only the cache holds serves no element now.
  for (auto it = FText.begin(); it != FText.end();)
    it = it->second.Style.use_count() == 1 ? FText.erase(it) : std::next(it);
  for (auto it = FElements.begin(); it != FElements.end();)
    it = it->second.Style.use_count() == 1 ? FElements.erase(it) : std::next(it);
  // Runs after the element loop, because erased element entries release their merges; erased
  // merges in turn release the texts and hints below.
  for (auto it = FMerged.begin(); it != FMerged.end();)
    it = it->second.Merged.use_count() == 1 ? FMerged.erase(it) : std::next(it);
  for (auto* map : {&FTexts, &FHints})
    for (auto it = map->begin(); it != map->end();)
      it = it->second.use_count() == 1 ? map->erase(it) : std::next(it);
  FSwept = Size();
}
