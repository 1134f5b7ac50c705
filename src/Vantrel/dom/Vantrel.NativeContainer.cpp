/*
 * Gives a document its fonts, pictures, style sheets and drawing through one TVantrelCanvas, which
 * the container uses but does not own. A source becomes a key or absolute URL; its bytes come from
 * registered data, a data: URI, a program resource, a file under LocalRoot or the host's
 * FetchHook. Decoded pictures are kept under their key. Image and font handles belong to the
 * current canvas, so SetCanvas frees them before it switches. Without a canvas, drawing does
 * nothing and image loads give null. Dropped animations that are still in use wait in
 * FReleaseList.
 */
#include "Vantrel/dom/Vantrel.NativeContainer.h"

#include "Base/Base.File.h"
#include "Base/Base.Resources.h"
#include "Base/Base.Text.h"
#include "Base/Base.Tick.h"
#include "Base/Base.Utf8.h"
#include "Vantrel/base/Vantrel.DataUri.h"
#include "Vantrel/base/Vantrel.FontFamilyName.h"
#include "Vantrel/cairo/Vantrel.Canvas.Cairo.h"
#include "Vantrel/css/Vantrel.FontFace.h"
#include "Vantrel/dom/Vantrel.Document.h"
#include "Vantrel/image/Vantrel.ApngDecode.h"
#include "Vantrel/image/Vantrel.GifDecode.h"
#include "Vantrel/image/Vantrel.WebP.Canvas.h"
#include "Vantrel/svg/Vantrel.SvgRenderer.Canvas.h"
#include "Vantrel/svg/Vantrel.SvgRenderer.h"

#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>

namespace {

// The largest style sheet or font file read from a folder.
constexpr size_t MaxLocalFileSize = 16 * 1024 * 1024;

bool StartsWith(std::string_view s, std::string_view p)
{
  // The substr call clamps to the length of s, so a text shorter than the prefix simply compares
  // unequal.
  return s.substr(0, p.size()) == p;
}

// A source that is its own key: "#name" or "@name" (two characters or
// more) and data: URIs.
bool IsOwnKey(const std::string& src)
{
  return (src.size() >= 2 && (src[0] == '#' || src[0] == '@')) || StartsWith(src, "data:");
}

// The family of a generic or legacy CSS name on this system, or empty.
std::string SystemFamilyName(std::string_view family)
{
  // Only whole names match, in any letter case: "Arial" gives DejaVu Sans, while "Arial Black"
  // gives an empty string and ResolveFamily then tries it under its own name.
  const std::string l = LowerAscii(family);
  if (l == "monospace" || l == "courier" || l == "courier new")
    return "DejaVu Sans Mono";
  if (l == "serif" || l == "times" || l == "ms serif" || l == "times new roman")
    return "DejaVu Serif";
  if (l == "sans-serif" || l == "cursive" || l == "fantasy" || l == "system-ui" || l == "helvetica" || l == "arial" ||
      l == "ms sans serif")
    return "DejaVu Sans";
  return {};
}

// Splits a font-family list at its commas, trims each entry and takes off a surrounding pair of
// quotes. Empty entries stay in the result, and an empty list gives one empty entry, so callers
// have to expect them.
std::vector<std::string> SplitFamilies(std::string_view list)
{
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    const size_t comma = list.find(',', start);
    std::string e =
        TrimAscii(list.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
    if (e.size() > 1 && (e[0] == '"' || e[0] == '\''))
      e = e.substr(1, e.size() - 2);
    out.push_back(e);
    if (comma == std::string_view::npos)
      break;
    start = comma + 1;
  }
  return out;
}

// Lists the installed fonts of exactly this family instead of asking for a match, because a
// fontconfig match substitutes the nearest font and so could not show that a family is absent. The
// pattern, object set and font set are all owned here and destroyed before returning.
bool FontconfigHasFamily(const std::string& family)
{
  FcPattern* pattern = FcPatternCreate();
  if (!pattern)
    return false;
  FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
  FcObjectSet* objects = FcObjectSetBuild(FC_FAMILY, nullptr);
  FcFontSet* set = FcFontList(nullptr, pattern, objects);
  const bool found = set && set->nfont > 0;
  if (set)
    FcFontSetDestroy(set);
  FcObjectSetDestroy(objects);
  FcPatternDestroy(pattern);
  return found;
}

// Asks fontconfig which installed family stands for sans-serif. If no pattern or match comes back,
// the generic name itself is returned, so the result is never empty for lack of a match.
std::string FontconfigSansSerif()
{
  std::string name = "sans-serif";
  FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>("sans-serif"));
  if (!pattern)
    return name;
  // Both substitutions have to run before FcFontMatch: they apply the configured aliases and fill
  // in the default properties that the match relies on.
  FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  FcResult result = FcResultNoMatch;
  if (FcPattern* match = FcFontMatch(nullptr, pattern, &result)) {
    FcChar8* family = nullptr;
    // The family string belongs to the match pattern, so it is copied into name before that
    // pattern is destroyed.
    if (FcPatternGetString(match, FC_FAMILY, 0, &family) == FcResultMatch && family)
      name = reinterpret_cast<const char*>(family);
    FcPatternDestroy(match);
  }
  FcPatternDestroy(pattern);
  return name;
}

// Lines of text as read: the bytes with CR LF and CR as LF.
std::string TextOfLines(const std::string& bytes)
{
  std::string out;
  out.reserve(bytes.size());
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] == '\r') {
      out += '\n';
      // The LF of a CR LF pair is skipped, since the CR has already written the line end; without
      // this each such pair would give two lines.
      if (i + 1 < bytes.size() && bytes[i + 1] == '\n')
        ++i;
    } else
      out += bytes[i];
  }
  return out;
}

} // namespace

TVantrelNativeContainer::TVantrelNativeContainer(TVantrelCanvas* canvas) : Canvas(canvas) {}

// Frees everything held on the canvas, so the canvas has to outlive the container unless SetCanvas
// has replaced it first. Animations on the release list go without asking whether they are in use.
TVantrelNativeContainer::~TVantrelNativeContainer()
{
  ReleaseUnusedAnimations(true);
  for (auto& [key, image] : FAnimated)
    if (Canvas)
      for (const TVantrelAnimFrame& f : image->Frames)
        Canvas->FreeImage(f.Image);
  FAnimated.clear();
  if (Canvas) {
    for (auto& [key, handle] : FImages)
      Canvas->FreeImage(handle);
    for (uintptr_t h : FMemoryFonts)
      Canvas->RemoveMemoryFont(h);
  }
}

// Milliseconds from the host's Clock, or the system tick count if none is set. LoadImageByUrl
// subtracts two readings to age a failed load, so a Clock has to use the same unit.
uint64_t TVantrelNativeContainer::Now() const
{
  return Clock ? Clock() : GetTickCount64();
}

// ---------------------------------------------------------------------------
// Fonts and text

bool TVantrelNativeContainer::FamilyExists(const std::string& family)
{
  if (family.empty())
    return false;
  // A Cairo canvas is asked first. A canvas of another kind, or a family that the Cairo canvas
  // does not know, goes on to fontconfig.
  if (auto* cairo = dynamic_cast<TVantrelCairoCanvas*>(Canvas); cairo && cairo->FamilyExists(family))
    return true;
  return FontconfigHasFamily(family);
}

// Reduces a family list to one family name. Each entry is first mapped by SystemFamilyName, then
// the first one that exists wins: for "Missing, Courier" with no font called Missing, the second
// entry gives DejaVu Sans Mono if that is present. When nothing in the list exists, DejaVu Sans is
// tried and then fontconfig's own sans-serif choice.
std::string TVantrelNativeContainer::ResolveFamily(std::string_view familyList)
{
  for (const std::string& entry : SplitFamilies(familyList)) {
    if (entry.empty())
      continue;
    const std::string system = SystemFamilyName(entry);
    const std::string& name = system.empty() ? entry : system;
    if (FamilyExists(name))
      return name;
  }
  if (FamilyExists("DejaVu Sans"))
    return "DejaVu Sans";
  return FontconfigSansSerif();
}

// Tries the sources of a web font face in order until the canvas accepts one. On success the entry
// gets its handle and the family name read from the font data, which may differ from the name the
// style sheet gave it. If no source works the entry is marked Failed, and CreateFont relies on
// that mark to move on to another face.
bool TVantrelNativeContainer::LoadFontFace(TVantrelFontFaceEntry& entry)
{
  for (const TVantrelFontFaceSrc& src : entry.Sources) {
    // A source that names a format other than "truetype" is passed over before anything is read;
    // one without a format is tried.
    if (!src.Format.empty() && src.Format != "truetype")
      continue;
    TBytes data;
    if (!ReadSource(src.Url, entry.BaseUrl, data) || !Canvas)
      continue;
    uintptr_t handle = 0;
    if (!Canvas->AddMemoryFont(data.data(), static_cast<int32_t>(data.size()), handle))
      continue;
    // The handle is recorded here so that the destructor and SetCanvas can remove the font from
    // the canvas; RemoveMemoryFont takes the same handle.
    FMemoryFonts.push_back(handle);
    entry.Loaded = true;
    entry.MemoryFont = reinterpret_cast<void*>(handle);
    entry.FaceName = ReadFontFamilyName(data.data(), data.size());
    return true;
  }
  entry.Failed = true;
  return false;
}

// Builds a canvas font for a description. If the owner has web font faces, each family of the list
// that has a usable face is replaced by the name inside that face's font file, and the other
// families keep their place. ResolveFamily then reduces the list to one name. Without a canvas the
// result is 0 and the metrics keep their defaults.
TVantrelFontHandle TVantrelNativeContainer::CreateFont(const TVantrelFontDescription& desc, TVantrelDocument* owner,
                                                       TVantrelFontMetrics& metrics)
{
  metrics = TVantrelFontMetrics{};
  if (!Canvas)
    return 0;
  TVantrelFontDescription d = desc;
  bool used = false; // a web font face stands for a family
  if (owner && !owner->FontFaces().Entries.empty()) {
    const TVantrelFontFaceList& faces = owner->FontFaces().Entries;
    const bool wantItalic = desc.Style != 0;
    std::string joined;
    for (const std::string& item : SplitFamilies(desc.Family)) {
      std::string name = item;
      // Repeats until a face loads or none is left. Each failed load marks its entry Failed, which
      // the scan below skips, so every round has fewer candidates and the loop ends.
      for (;;) {
        TVantrelFontFaceEntry* pick = nullptr;
        int64_t best = 0;
        for (const auto& e : faces) {
          if (e->Failed || (e->Loaded && e->FaceName.empty()) || !SameTextAscii(e->Family, item))
            continue;
          // The penalty for the wrong slant is larger than any difference between CSS weights, so
          // slant decides before weight. For italic 700, an italic face of 400 scores 300 and an
          // upright face of 700 scores 10000, so the italic one is taken. On equal scores the
          // earlier entry stays.
          const int64_t distance = std::abs(e->Weight - desc.Weight) + (e->Italic != wantItalic ? 10000 : 0);
          if (!pick || distance < best) {
            pick = e.get();
            best = distance;
          }
        }
        if (!pick)
          break;
        // Faces are loaded only when chosen, so a declared face that no text needs is not read.
        if (!pick->Loaded && !LoadFontFace(*pick))
          continue; // marked failed: the next face of the family
        name = pick->FaceName;
        used = true;
        break;
      }
      if (!joined.empty())
        joined += ", ";
      // Names with a space are quoted in the joined list; ResolveFamily splits it again and strips
      // the quotes.
      joined += name.find(' ') != std::string::npos ? "\"" + name + "\"" : name;
    }
    if (used)
      d.Family = joined;
  }
  d.Family = ResolveFamily(d.Family);
  // A font of the installed faces comes from the canvas's font cache, so
  // that the next document on the canvas finds it with its text widths; a
  // web font is the document's own.
  return used ? Canvas->CreateFont(d, metrics) : Canvas->GetHeldFont(d, metrics);
}

void TVantrelNativeContainer::DeleteFont(TVantrelFontHandle font)
{
  if (Canvas && font)
    Canvas->DropFont(font);
}

// Takes the handle off the list before the canvas removes the font, so neither SetCanvas nor the
// destructor removes it a second time. A handle that is not on the list is ignored.
void TVantrelNativeContainer::RemoveMemoryFont(uintptr_t handle)
{
  auto it = std::find(FMemoryFonts.begin(), FMemoryFonts.end(), handle);
  if (it == FMemoryFonts.end())
    return;
  FMemoryFonts.erase(it);
  if (Canvas)
    Canvas->RemoveMemoryFont(handle);
}

float TVantrelNativeContainer::GetTextWidth(const std::string& text, TVantrelFontHandle font)
{
  return Canvas && font ? Canvas->TextWidth(text, font) : 0;
}

void TVantrelNativeContainer::DrawText(void*, const std::string& text, TVantrelFontHandle font,
                                       const TVantrelWebColor& color, const TVantrelPosition& pos)
{
  if (Canvas && font)
    Canvas->DrawText(text, font, color, pos.x, pos.y, pos.width, pos.height);
}

float TVantrelNativeContainer::PointsToPixels(float points)
{
  return Canvas ? Canvas->PointsToPixels(points) : 0;
}

void TVantrelNativeContainer::DrawListMarker(void* dc, const TVantrelListMarker& marker)
{
  if (!Canvas)
    return;
  const TVantrelPosition& p = marker.Pos;
  // The smaller side is used for both directions, so circles stay round and squares stay square in
  // an oblong box.
  const float size = std::min(p.width, p.height);
  switch (marker.MarkerType) {
  case 1:
    Canvas->StrokeEllipse(p.x, p.y, size, size, marker.Color, 1);
    break;
  case 2:
    Canvas->FillEllipse(p.x, p.y, size, size, marker.Color);
    break;
  case 3:
    Canvas->FillRect(p.x, p.y, size, size, marker.Color);
    break;
  default:
    // Other marker types are drawn as the decimal index and a full stop, 3 giving "3."; without a
    // font nothing is drawn.
    if (marker.Font)
      DrawText(dc, std::to_string(marker.Index) + ".", marker.Font, marker.Color, p);
    break;
  }
}

// ---------------------------------------------------------------------------
// URLs

std::string TVantrelNativeContainer::PercentDecode(std::string_view text)
{
  if (text.find('%') == std::string_view::npos)
    return std::string(text);
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // A percent sign is decoded only if two hex digits follow; otherwise it is kept as it stands.
    // So "a%20b" becomes "a b" while "50%" and "%zz" stay unchanged.
    if (text[i] == '%' && i + 2 < text.size()) {
      const int hi = HexDigitValue(text[i + 1]), lo = HexDigitValue(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

// Turns a reference into an absolute URL or a local path. The order of the tests matters: a
// complete URL is returned as it is, then an http or https base resolves the reference, and only
// after that is it taken as a path. Paths are percent-decoded, URLs are not. With the base
// "/docs", "a%20b.png" becomes "/docs/a b.png".
std::string TVantrelNativeContainer::MakeAbsoluteUrl(const std::string& url, const std::string& base) const
{
  // A scheme followed by "://" makes the URL absolute.
  size_t n = 0;
  // Counts the characters that can form a scheme: a letter first, then letters, digits, plus,
  // minus or dot.
  while (n < url.size()) {
    const char c = url[n];
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (!(letter || (n > 0 && ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'))))
      break;
    ++n;
  }
  // If the whole text looked like a scheme, n equals its size; compare accepts that position and
  // finds no match.
  if (n > 0 && url.compare(n, 3, "://") == 0)
    return url;
  const std::string& b = base.empty() ? BaseUrl : base;
  if (b.size() > 7 && (StartsWith(b, "http://") || StartsWith(b, "https://")))
    return ResolveUrlText(b, url);
  if (StartsWith(url, "//"))
    return "https:" + url;
  // A leading slash or backslash, or a colon as second character as in a drive path, means the
  // path does not depend on the base.
  if (!url.empty() && (url[0] == '/' || url[0] == '\\' || (url.size() >= 2 && url[1] == ':')))
    return PercentDecode(url);
  if (b.empty())
    return PercentDecode(url);
  std::string r = b;
  if (r.back() != '/' && r.back() != '\\')
    r += '/';
  return r + PercentDecode(url);
}

bool TVantrelNativeContainer::HasUrlScheme(const std::string& url)
{
  TVantrelUrl u;
  ParseUrl(u, url);
  // A scheme of one letter does not count, so a drive letter is treated as part of a path. A data:
  // URI carries its bytes itself and is not something to fetch.
  return u.Scheme.size() >= 2 && !SameTextAscii(u.Scheme, "data");
}

// Maps a path to a file inside LocalRoot, or returns an empty string if no root is set, the path
// cannot be resolved or it leads elsewhere. A relative path is taken from the root. Both sides are
// made canonical before they are compared, so ".." parts are gone by then.
std::string TVantrelNativeContainer::LocalFileFor(const std::string& path) const
{
  if (LocalRoot.empty() || path.empty())
    return {};
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::path root = fs::weakly_canonical(fs::path(LocalRoot), ec);
  if (ec)
    return {};
  fs::path p(path);
  if (p.is_relative())
    p = root / p;
  // Links are followed, so a link inside the folder cannot point out of it.
  const fs::path full = fs::weakly_canonical(p, ec);
  if (ec)
    return {};
  const std::string r = root.string(), f = full.string();
  // The prefix ends in a slash so that only whole folder names match: with the root "/srv/page",
  // the file "/srv/page-old/a.css" is refused. The root folder itself is refused too.
  const std::string prefix = r.back() == '/' ? r : r + "/";
  if (!StartsWith(f, prefix))
    return {};
  return f;
}

// Reads the bytes of a resolved URL or path. A URL goes to FetchHook; a path is read from disk if
// LocalFileFor permits it and is otherwise offered to FetchHook. A permitted file that cannot be
// read fails without asking the hook. An empty result counts as a failure on each route.
bool TVantrelNativeContainer::ReadExternal(const std::string& resolved, TBytes& data)
{
  data.clear();
  if (HasUrlScheme(resolved)) {
    if (!FetchHook)
      return false;
    bool success = false;
    FetchHook(resolved, data, success);
    return success && !data.empty();
  }
  const std::string file = LocalFileFor(resolved);
  if (file.empty()) {
    // Outside the permitted folder: only the host may hand the bytes over.
    if (!FetchHook)
      return false;
    bool success = false;
    FetchHook(resolved, data, success);
    return success && !data.empty();
  }
  std::string bytes;
  if (!ReadRegularFile(file, MaxLocalFileSize, bytes))
    return false;
  data.assign(bytes.begin(), bytes.end());
  return !data.empty();
}

// Finds the bytes of a font, style sheet or picture source by its form: a data: URI is decoded,
// "@name" is a program resource, and the rest is resolved against baseUrl and read by
// ReadExternal. Returns true only with at least one byte in data.
bool TVantrelNativeContainer::ReadSource(const std::string& src, const std::string& baseUrl, TBytes& data)
{
  data.clear();
  if (StartsWith(src, "data:"))
    return DecodeDataUri(src, data) && !data.empty();
  if (src.size() >= 2 && src[0] == '@') {
    // The program's resources go by their upper-case names.
    std::string name = src.substr(1);
    // The name is tried as written first and only then in upper case, so a resource stored with
    // lower-case letters is found as well.
    auto res = FindResource(name);
    if (!res) {
      std::transform(name.begin(), name.end(), name.begin(),
                     [](char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; });
      res = FindResource(name);
    }
    if (res)
      data.assign(res->begin(), res->end());
    return !data.empty();
  }
  return ReadExternal(MakeAbsoluteUrl(src, baseUrl), data);
}

// ---------------------------------------------------------------------------
// Images

TVantrelImageFormat TVantrelNativeContainer::SniffImageFormat(TByteSpan data)
{
  // The signature tests below read up to four bytes without checking the length again; shorter
  // data is unknown. WebP needs bytes 8 to 11 and has its own test for 12 bytes.
  if (data.size() < 4)
    return ifUnknown;
  const uint8_t* b = data.data();
  if (b[0] == 0x89 && b[1] == 'P' && b[2] == 'N' && b[3] == 'G')
    return ifPng;
  if (b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF)
    return ifJpeg;
  if (b[0] == 'B' && b[1] == 'M')
    return ifBmp;
  if (b[0] == 'G' && b[1] == 'I' && b[2] == 'F' && b[3] == '8')
    return ifGif;
  // SVG by its root element, after whatever the XML prolog holds.
  if (IsSvgText(std::string_view(reinterpret_cast<const char*>(b), data.size())))
    return ifSvg;
  if (data.size() >= 12 && b[0] == 'R' && b[1] == 'I' && b[2] == 'F' && b[3] == 'F' && b[8] == 'W' && b[9] == 'E' &&
      b[10] == 'B' && b[11] == 'P')
    return ifWebP;
  return ifUnknown;
}

// The key shared by FAnimated, FImages and FFailed. Since it is the absolute address, two pages
// that reach one picture by different relative paths share one loaded copy.
std::string TVantrelNativeContainer::ImageKey(const std::string& src, const std::string& baseUrl) const
{
  return IsOwnKey(src) ? src : MakeAbsoluteUrl(src, baseUrl);
}

// Releases an animation for good. The frames are canvas images, so they are given back to the
// canvas while the frame list can still be read, before Clear.
void TVantrelNativeContainer::FreeAnimation(std::unique_ptr<TVantrelAnimatedImage> image)
{
  if (!image)
    return;
  if (Canvas)
    for (const TVantrelAnimFrame& f : image->Frames)
      Canvas->FreeImage(f.Image);
  image->Clear();
}

// Decodes possibly animated data; the canvas must be set. It returns true only if an animation was
// stored in FAnimated, which then owns all frames, the one in handle included. On false, handle
// may still hold a first frame, and that one belongs to the caller. LoadImageFromStream therefore
// looks at the handle and not at the result.
bool TVantrelNativeContainer::TryLoadAnimation(TByteSpan data, const std::string& key, TVantrelImageHandle& handle)
{
  handle = nullptr;
  std::unique_ptr<TVantrelAnimatedImage> anim(Canvas->LoadAnimatedImage(data));
  if (!anim)
    return false;
  if (anim->FrameCount() > 1 && !key.empty()) {
    handle = anim->Frames.front().Image;
    TVantrelAnimatedImage* raw = anim.get();
    // An earlier animation under this key is dropped first, so that one still playing moves to the
    // release list instead of being destroyed by the assignment.
    DropAnimation(key);
    FAnimated[key] = std::move(anim);
    if (AnimationLoadedHook)
      AnimationLoadedHook(key, raw);
    return true;
  }
  // A still picture (or an animation without a key): the first frame only.
  if (anim->FrameCount() > 0) {
    handle = anim->Frames.front().Image;
    // The loop starts at 1 because frame 0 has been handed out through handle; freeing it here
    // would leave the caller with a dead image.
    for (size_t i = 1; i < anim->Frames.size(); ++i)
      Canvas->FreeImage(anim->Frames[i].Image);
  }
  anim->Clear();
  return false;
}

// Decodes bytes into a canvas image, or returns null. SVG text is recognised first, then GIF, APNG
// and animated WebP are tried as animations. If that gives no frame, or the data is some other
// format, the canvas's still-image decoder gets it. An animation keeps all its frames only when
// key is not empty.
TVantrelImageHandle TVantrelNativeContainer::LoadImageFromStream(TByteSpan data, const std::string& key)
{
  if (!Canvas || data.empty())
    return nullptr;
  if (SniffImageFormat(data) == ifSvg) {
    TVantrelImageHandle handle = Canvas->LoadSvgImage(data.data(), static_cast<int32_t>(data.size()));
    // The picture's "prefers-color-scheme" rules follow the page's scheme;
    // they are read while the picture loads, so a dark page loads a picture
    // that has such rules again.
    if (handle && PrefersDark() &&
        std::string_view(reinterpret_cast<const char*>(data.data()), data.size()).find("prefers-color-scheme") !=
            std::string_view::npos)
      if (TVantrelSvgRendererBase* svg = Canvas->GetImageSvg(handle)) {
        svg->DarkTheme = true;
        float w = 0, h = 0;
        svg->LoadFromBuffer(data.data(), static_cast<int32_t>(data.size()), w, h);
      }
    return handle;
  }
  TVantrelByteStream stream(data);
  if (IsGifStream(&stream) || IsApngStream(&stream) || IsAnimatedWebPStream(&stream)) {
    TVantrelImageHandle handle = nullptr;
    TryLoadAnimation(data, key, handle);
    if (handle)
      return handle;
  }
  return Canvas->LoadImageStream(data);
}

// Returns the picture for a source, loading it at first use. The caches are asked in turn: a kept
// animation gives its first frame, a still picture its handle, and a recent failure gives null
// without a new attempt. The handle stays owned by the container, so callers must not free it.
TVantrelImageHandle TVantrelNativeContainer::LoadImageByUrl(const std::string& src, const std::string& baseUrl)
{
  if (!Canvas || src.empty())
    return nullptr;
  const std::string key = ImageKey(src, baseUrl);
  if (auto a = FAnimated.find(key); a != FAnimated.end() && a->second->FrameCount() > 0)
    return a->second->Frames.front().Image;
  if (auto s = FImages.find(key); s != FImages.end())
    return s->second;
  // A failed source is left alone for FailedLoadMemoryMs, so repeated layout or painting does not
  // read it again each time. After that it is tried anew, and another failure restarts the period.
  if (auto f = FFailed.find(key); f != FFailed.end() && Now() - f->second < FailedLoadMemoryMs)
    return nullptr;

  TVantrelImageHandle handle = nullptr;
  try {
    if (key.size() >= 2 && key[0] == '#') {
      if (auto p = FPending.find(key); p != FPending.end()) {
        // The registered bytes are moved out, so they are decoded once. If decoding fails, they
        // come back only when the name is registered again or SetCanvas refills FPending.
        TBytes data = std::move(p->second);
        FPending.erase(p);
        handle = LoadImageFromStream(data, key);
      }
    } else if (key.size() >= 2 && key[0] == '@') {
      // Without a key an animation keeps its first frame only.
      TBytes data;
      if (ReadSource(key, {}, data))
        handle = LoadImageFromStream(data, {});
    } else if (StartsWith(key, "data:")) {
      TBytes data;
      if (key.size() >= 6 && DecodeDataUri(key, data))
        handle = LoadImageFromStream(data, key);
    } else {
      TBytes data;
      if (ReadExternal(key, data))
        handle = LoadImageFromStream(data, key);
    }
  } catch (const std::bad_alloc&) {
    // Running out of memory goes on to the caller before a failure is noted, so the source can be
    // tried again at once. An EVantrelException counts as a failed load instead.
    throw;
  } catch (const EVantrelException&) {
    handle = nullptr;
  }

  if (handle) {
    FFailed.erase(key);
    // An animation's first frame already belongs to FAnimated. Entering it in FImages as well
    // would free it twice.
    if (!FAnimated.count(key))
      FImages[key] = handle;
  } else
    FFailed[key] = Now();
  return handle;
}

void TVantrelNativeContainer::LoadImage(const std::string& src, const std::string& baseUrl, bool)
{
  LoadImageByUrl(src, baseUrl);
}

void TVantrelNativeContainer::GetImageSize(const std::string& src, const std::string& baseUrl, TVantrelSizeF& size)
{
  size = TVantrelSizeF{0, 0};
  // A handle is returned only when a canvas is set, so the canvas can be used here without another
  // test. A picture that fails to load has the size 0 by 0.
  if (TVantrelImageHandle h = LoadImageByUrl(src, baseUrl))
    Canvas->GetImageSize(h, size.width, size.height);
}

void TVantrelNativeContainer::GetImageSizeEx(const std::string& src, const std::string& baseUrl, TVantrelSizeF& size,
                                             bool& hasRatio, float& ratio)
{
  size = TVantrelSizeF{0, 0};
  hasRatio = false;
  ratio = 0;
  if (TVantrelImageHandle h = LoadImageByUrl(src, baseUrl)) {
    Canvas->GetImageSize(h, size.width, size.height);
    hasRatio = Canvas->GetImageAspect(h, ratio);
  }
}

// Looks only among the animations already loaded and loads nothing. A still picture gives null,
// and the pointer returned is the animation object, not the handle of a frame.
TVantrelImageHandle TVantrelNativeContainer::FindImage(const std::string& src, const std::string& baseUrl)
{
  return FindAnimation(src, baseUrl);
}

TVantrelAnimatedImage* TVantrelNativeContainer::FindAnimation(const std::string& src, const std::string& baseUrl)
{
  auto it = FAnimated.find(ImageKey(src, baseUrl));
  return it == FAnimated.end() ? nullptr : it->second.get();
}

TVantrelAnimationCursorBase* TVantrelNativeContainer::StartImageAnimation(TVantrelElement* target,
                                                                          TVantrelAnimatedImage* image)
{
  return image && StartImageAnimationHook ? StartImageAnimationHook(target, image) : nullptr;
}

void TVantrelNativeContainer::StopAnimation(TVantrelAnimationCursorBase* cursor)
{
  if (cursor && StopAnimationHook)
    StopAnimationHook(cursor);
}

// Hands the timeline over to the host's hook, which owns it from then on and returns the cursor
// that plays it.
TVantrelAnimationCursorBase* TVantrelNativeContainer::StartSvgAnimation(TVantrelElement* target,
                                                                        std::unique_ptr<TVantrelAnimTimeline> timeline)
{
  if (!StartSvgAnimationHook)
    return nullptr; // the timeline is freed here
  return StartSvgAnimationHook(target, std::move(timeline));
}

// Gives a new timeline for an SVG picture that has animations, and null for any other picture,
// loading it if necessary. The caller owns the timeline, while the picture stays in the cache.
std::unique_ptr<TVantrelAnimTimeline> TVantrelNativeContainer::GetSvgImageRenderer(const std::string& src,
                                                                                   const std::string& baseUrl)
{
  if (!Canvas)
    return nullptr;
  TVantrelImageHandle image = LoadImageByUrl(src, baseUrl);
  if (!image)
    return nullptr;
  auto* svg = dynamic_cast<TVantrelSvgCanvasRenderer*>(Canvas->GetImageSvg(image));
  if (!svg || !svg->HasAnimations())
    return nullptr;
  std::unique_ptr<TVantrelSvgAnimTimeline> timeline = svg->CreateTimeline();
  return timeline ? MakeCursorTimeline(std::move(timeline)) : nullptr;
}

// Makes bytes known as the picture "#name", replacing what had that name. Decoding waits for the
// first use.
void TVantrelNativeContainer::RegisterImage(const std::string& name, TByteSpan data)
{
  UnregisterImage(name);
  // Two copies are kept because LoadImageByUrl uses up the one in FPending; the one in
  // FApplicationImages stays, so that SetCanvas can have the picture decoded again for a new
  // canvas.
  FPending["#" + name] = TBytes(data.begin(), data.end());
  FApplicationImages["#" + name] = TBytes(data.begin(), data.end());
  // The name may have been looked up before it was registered; without clearing, that failure
  // would hide the new picture for a while.
  FFailed.clear();
}

void TVantrelNativeContainer::DropAnimation(const std::string& key)
{
  auto it = FAnimated.find(key);
  if (it == FAnimated.end())
    return;
  // The animation leaves the map before its fate is decided. If the host says it is in use it
  // waits on FReleaseList, since freeing it would take the frames from a running cursor; otherwise
  // it is freed at once.
  std::unique_ptr<TVantrelAnimatedImage> image = std::move(it->second);
  FAnimated.erase(it);
  if (ImageInUseHook && ImageInUseHook(image.get()))
    FReleaseList.push_back(std::move(image));
  else
    FreeAnimation(std::move(image));
}

// Forgets a registered picture in each form it can have: animation, still image, bytes not yet
// decoded and the kept copy. Older animations that have fallen out of use are released on the way.
void TVantrelNativeContainer::UnregisterImage(const std::string& name)
{
  const std::string key = "#" + name;
  ReleaseUnusedAnimations(false);
  DropAnimation(key);
  if (auto it = FImages.find(key); it != FImages.end()) {
    if (Canvas)
      Canvas->FreeImage(it->second);
    FImages.erase(it);
  }
  FPending.erase(key);
  FApplicationImages.erase(key);
}

// Moves the container to another canvas, or to none. Everything made by the old canvas is freed
// while Canvas still points to it, so the assignment has to stay last. Animations are freed
// without asking ImageInUseHook, so no cursor may still be using them at this point.
void TVantrelNativeContainer::SetCanvas(TVantrelCanvas* canvas)
{
  if (canvas == Canvas)
    return;
  FFailed.clear();
  while (!FAnimated.empty()) {
    FreeAnimation(std::move(FAnimated.begin()->second));
    FAnimated.erase(FAnimated.begin());
  }
  ReleaseUnusedAnimations(true);
  if (Canvas)
    for (auto& [key, handle] : FImages)
      Canvas->FreeImage(handle);
  FImages.clear();
  if (Canvas)
    for (uintptr_t h : FMemoryFonts)
      Canvas->RemoveMemoryFont(h);
  FMemoryFonts.clear();
  // Registered pictures become pending again and are decoded for the new canvas when next asked
  // for; others are read again from their sources.
  FPending = FApplicationImages;
  Canvas = canvas;
}

// Forgets loaded pictures and failures so that the next use reads them again. Pictures under "#"
// stay, because their pending bytes were used up by decoding and they could not be loaded again
// from there.
void TVantrelNativeContainer::ResetCaches()
{
  FFailed.clear();
  for (auto it = FImages.begin(); it != FImages.end();) {
    if (!StartsWith(it->first, "#")) {
      if (Canvas)
        Canvas->FreeImage(it->second);
      it = FImages.erase(it);
    } else
      ++it;
  }
  // The keys are gathered first because DropAnimation erases from FAnimated, which would
  // invalidate the iterator of a loop running over the map.
  std::vector<std::string> keys;
  for (const auto& [key, image] : FAnimated)
    if (!StartsWith(key, "#"))
      keys.push_back(key);
  for (const std::string& key : keys)
    DropAnimation(key);
  ReleaseUnusedAnimations(false);
}

void TVantrelNativeContainer::ReleaseUnusedAnimations(bool force)
{
  // Runs from the back so that erasing an entry does not shift those still to be visited. Without
  // a hook every entry counts as unused; force frees them all.
  for (size_t i = FReleaseList.size(); i-- > 0;) {
    if (force || !ImageInUseHook || !ImageInUseHook(FReleaseList[i].get())) {
      std::unique_ptr<TVantrelAnimatedImage> image = std::move(FReleaseList[i]);
      FReleaseList.erase(FReleaseList.begin() + static_cast<std::ptrdiff_t>(i));
      FreeAnimation(std::move(image));
    }
  }
}

// ---------------------------------------------------------------------------
// Backgrounds, borders, shapes

void TVantrelNativeContainer::DrawBackgroundImage(void*, const TVantrelBackgroundArea& area, const std::string& url,
                                                  const std::string& baseUrl, TVantrelImageHandle image, double time)
{
  if (!Canvas)
    return;
  if (!image)
    image = LoadImageByUrl(url, baseUrl);
  if (!image)
    return;
  // An SVG picture shows the state of its animations at the time given
  // (its element's animation clock; 0 for one that does not run).
  if (TVantrelSvgRendererBase* svg = Canvas->GetImageSvg(image)) {
    // The renderer is shared by all places that show this picture, so time and colour are set
    // before each drawing and not kept from an earlier one.
    svg->SetAnimationTime(time);
    if (area.HasColor)
      svg->SetCurrentColor(area.Color);
  }
  const TVantrelPosition& r = area.ImageRect;
  // Written as a negation so that a width or height that is not a number is refused along with
  // zero and negative ones.
  if (!(r.width > 0) || !(r.height > 0))
    return;
  const TVantrelPosition& c = area.ClipBox;
  // Every return lies before this point, so the save is always matched by the restore at the end,
  // which also ends the clip.
  Canvas->SaveTransform();
  Canvas->PushClipRect(c, area.Radii);
  if (area.Radii.IsRounded()) {
    // Rounded corners: cubic Bezier arcs with the usual circle constant.
    constexpr float k = 0.5522848f;
    const TVantrelBorderRadii& rd = area.Radii;
    const float x0 = c.x, y0 = c.y, x1 = c.x + c.width, y1 = c.y + c.height;
    Canvas->BeginPath();
    // The path runs from the top left along each edge, with one curve per corner. For a top-right
    // radius of 10 and x1 at 100, the curve starts at x 90 and its first control point lies k
    // times 10 further on, at about 95.52.
    Canvas->MoveTo(x0 + rd.TopLeftX, y0);
    Canvas->LineTo(x1 - rd.TopRightX, y0);
    Canvas->CubicTo(x1 - rd.TopRightX + k * rd.TopRightX, y0, x1, y0 + rd.TopRightY - k * rd.TopRightY, x1,
                    y0 + rd.TopRightY);
    Canvas->LineTo(x1, y1 - rd.BottomRightY);
    Canvas->CubicTo(x1, y1 - rd.BottomRightY + k * rd.BottomRightY, x1 - rd.BottomRightX + k * rd.BottomRightX, y1,
                    x1 - rd.BottomRightX, y1);
    Canvas->LineTo(x0 + rd.BottomLeftX, y1);
    Canvas->CubicTo(x0 + rd.BottomLeftX - k * rd.BottomLeftX, y1, x0, y1 - rd.BottomLeftY + k * rd.BottomLeftY, x0,
                    y1 - rd.BottomLeftY);
    Canvas->LineTo(x0, y0 + rd.TopLeftY);
    Canvas->CubicTo(x0, y0 + rd.TopLeftY - k * rd.TopLeftY, x0 + rd.TopLeftX - k * rd.TopLeftX, y0, x0 + rd.TopLeftX,
                    y0);
    Canvas->ClosePath();
    Canvas->ClipToPath(false);
  }
  // 0 tiles over the whole clip box. 1 repeats sideways only, using the clip's width but the
  // image's own top and height; 2 repeats downwards only in the same way. Other values draw the
  // image once in its rectangle.
  switch (area.Repeat) {
  case 0:
    Canvas->DrawImageTiled(image, r.x, r.y, r.width, r.height, c.x, c.y, c.width, c.height);
    break;
  case 1:
    Canvas->DrawImageTiled(image, r.x, r.y, r.width, r.height, c.x, r.y, c.width, r.height);
    break;
  case 2:
    Canvas->DrawImageTiled(image, r.x, r.y, r.width, r.height, r.x, c.y, r.width, c.height);
    break;
  default:
    Canvas->DrawImage(image, r.x, r.y, r.width, r.height);
    break;
  }
  Canvas->RestoreTransform();
}

void TVantrelNativeContainer::DrawBackgroundColor(void* dc, const TVantrelBackgroundArea& area,
                                                  const TVantrelWebColor& color)
{
  // A temporary background host paints on the canvas, here and for the three gradients below;
  // nothing is kept between calls.
  if (Canvas)
    TVantrelCanvasBackgroundHost(*Canvas, nullptr).DrawBackgroundColor(dc, area, color);
}

void TVantrelNativeContainer::DrawLinearGradient(void* dc, const TVantrelBackgroundArea& area,
                                                 const TVantrelLinearGradientLayer& layer)
{
  if (Canvas)
    TVantrelCanvasBackgroundHost(*Canvas, nullptr).DrawLinearGradient(dc, area, layer);
}

void TVantrelNativeContainer::DrawRadialGradient(void* dc, const TVantrelBackgroundArea& area,
                                                 const TVantrelRadialGradientLayer& layer)
{
  if (Canvas)
    TVantrelCanvasBackgroundHost(*Canvas, nullptr).DrawRadialGradient(dc, area, layer);
}

void TVantrelNativeContainer::DrawConicGradient(void* dc, const TVantrelBackgroundArea& area,
                                                const TVantrelConicGradientLayer& layer)
{
  if (Canvas)
    TVantrelCanvasBackgroundHost(*Canvas, nullptr).DrawConicGradient(dc, area, layer);
}

void TVantrelNativeContainer::DrawBorders(void*, const TVantrelBorders& borders, const TVantrelPosition& pos,
                                          bool isRoot)
{
  if (Canvas)
    Canvas->DrawBorders(borders, pos, isRoot);
}

void TVantrelNativeContainer::FillRect(void*, const TVantrelPosition& pos, const TVantrelWebColor& color)
{
  if (Canvas)
    Canvas->FillRect(pos.x, pos.y, pos.width, pos.height, color);
}

void TVantrelNativeContainer::DrawLine(void*, float x1, float y1, float x2, float y2, const TVantrelWebColor& color,
                                       float width, uint8_t style)
{
  if (Canvas)
    Canvas->DrawLine(x1, y1, x2, y2, color, width, style);
}

// ---------------------------------------------------------------------------
// Document notifications

void TVantrelNativeContainer::SetCaption(const std::string& caption)
{
  // The caption is stored before the hook runs, since the hook gets no argument and has to read it
  // from here.
  Caption = caption;
  if (CaptionHook)
    CaptionHook();
}

void TVantrelNativeContainer::OnAnchorClick(const std::string& url, TVantrelElement* element)
{
  if (AnchorClickHook)
    AnchorClickHook(element, url);
}

// Returns the host's answer to the click, or false if no hook is set.
bool TVantrelNativeContainer::OnElementClick(TVantrelElement* element)
{
  return ElementClickHook ? ElementClickHook(element) : false;
}

// Changes the case of a text in place: 1 capitalises each word, 2 makes it upper case, 3 lower
// case, and other values leave it alone.
void TVantrelNativeContainer::TransformText(std::string& text, int32_t transform)
{
  switch (transform) {
  case 1: {
    std::string out;
    out.reserve(text.size());
    bool wordStart = true;
    // Positions count from 1 for Utf8NextCodePoint, so the byte offset for substr is start - 1.
    // The result is built separately, which lets a capital have a different byte length without
    // disturbing pos.
    int32_t pos = 1;
    while (pos <= static_cast<int32_t>(text.size())) {
      const int32_t start = pos;
      const uint32_t cp = Utf8NextCodePoint(text, pos);
      const std::string piece = text.substr(static_cast<size_t>(start - 1), static_cast<size_t>(pos - start));
      if (cp == ' ' || cp == '\t' || cp == '\n' || cp == '\r' || cp == '\f') {
        wordStart = true;
        out += piece;
      } else if (wordStart && cp > 0x20) {
        out += UnicodeUpperCase(piece);
        wordStart = false;
      } else {
        out += piece;
        wordStart = false;
      }
    }
    text = std::move(out);
    break;
  }
  case 2:
    text = UnicodeUpperCase(text);
    break;
  case 3:
    text = UnicodeLowerCase(text);
    break;
  default:
    break;
  }
}

// Reads an imported style sheet. On entry baseUrl is the base for resolving url; on success it
// becomes the base for references inside the imported sheet. If the sheet cannot be read, text is
// empty and baseUrl is left as it was.
void TVantrelNativeContainer::ImportCss(std::string& text, const std::string& url, std::string& baseUrl)
{
  text.clear();
  const std::string resolved = IsOwnKey(url) ? url : MakeAbsoluteUrl(url, baseUrl);
  if (auto it = FStyleSheets.find(resolved); it != FStyleSheets.end()) {
    // The stored base has to be returned with the text, or relative addresses in a cached sheet
    // would be resolved against the importing one.
    text = it->second.Text;
    baseUrl = it->second.BaseUrl;
    return;
  }
  std::string newBase;
  TBytes data;
  if (!ReadSource(url, baseUrl, data))
    return;
  // A leading byte-order mark names the encoding (UTF-8) and is no text.
  text = TextOfLines(
      std::string(WithoutUtf8Bom(std::string_view(reinterpret_cast<const char*>(data.data()), data.size()))));
  if (HasUrlScheme(resolved)) {
    TVantrelUrl u;
    ParseUrl(u, resolved);
    BuildUrl(u, u.Scheme, u.Authority, DirectoryOf(u.Path), "", "");
    newBase = u.Url;
  } else if (!IsOwnKey(resolved)) {
    const std::filesystem::path p(resolved);
    // A file's base is its folder with a closing slash: "/site/css/main.css" gives "/site/css/". A
    // plain file name gives an empty base, as does a data: URI or a resource.
    newBase = p.parent_path().string();
    if (!newBase.empty() && newBase.back() != '/')
      newBase += '/';
  }
  baseUrl = newBase;
  // An empty sheet is not cached, so it is read again at the next import.
  if (!text.empty())
    FStyleSheets[resolved] = TVantrelCssCacheEntry{text, newBase};
}

// ---------------------------------------------------------------------------
// Clips, layers, transforms

void TVantrelNativeContainer::PushOpacity(float alpha)
{
  if (Canvas)
    Canvas->PushOpacity(alpha);
}

void TVantrelNativeContainer::PopOpacity()
{
  if (Canvas)
    Canvas->PopOpacity();
}

// Saves the canvas state and then narrows the clip. Each call needs a matching DelClip, which
// removes the clip by restoring that state, so calls have to be nested properly with SaveTransform
// and RestoreTransform.
void TVantrelNativeContainer::SetClip(const TVantrelPosition& pos, const TVantrelBorderRadii& radii)
{
  if (!Canvas)
    return;
  Canvas->SaveTransform();
  Canvas->PushClipRect(pos, radii);
}

void TVantrelNativeContainer::DelClip()
{
  if (Canvas)
    Canvas->RestoreTransform();
}

void TVantrelNativeContainer::SaveTransform()
{
  if (Canvas)
    Canvas->SaveTransform();
}

void TVantrelNativeContainer::RestoreTransform()
{
  if (Canvas)
    Canvas->RestoreTransform();
}

void TVantrelNativeContainer::ApplyTransform(float a, float b, float c, float d, float e, float f)
{
  if (Canvas)
    Canvas->ApplyTransform(a, b, c, d, e, f);
}

// False without a canvas, so a caller can test this alone before it relies on ApplyTransform.
bool TVantrelNativeContainer::SupportsTransforms()
{
  return Canvas && Canvas->SupportsTransforms();
}

// ---------------------------------------------------------------------------
// Environment

void TVantrelNativeContainer::GetViewport(TVantrelPosition& viewport)
{
  viewport = TVantrelPosition{0, 0, ViewportWidth, ViewportHeight};
}

void TVantrelNativeContainer::GetMediaFeatures(TVantrelMediaFeatures& features)
{
  features.Clear();
  features.MediaType = 3;
  // The viewport also serves as the device size, so width and device-width queries see the same
  // number.
  features.Width = features.DeviceWidth = ViewportWidth;
  features.Height = features.DeviceHeight = ViewportHeight;
  features.Color = 8;
  features.ColorIndex = 0;
  features.Monochrome = 0;
  features.Resolution = 96;
  features.PrefersDark = PrefersDark();
}

// A fixed light or dark scheme wins over the system's setting. Otherwise the host's hook decides,
// and without a hook the page is light. Media queries and the loading of SVG pictures both ask
// here.
bool TVantrelNativeContainer::PrefersDark() const
{
  switch (ColorScheme) {
  case pcsLight:
    return false;
  case pcsDark:
    return true;
  default:
    return SystemPrefersDark ? SystemPrefersDark() : false;
  }
}

// Reports English with no culture, whatever the system's language is.
void TVantrelNativeContainer::GetLanguage(std::string& language, std::string& culture)
{
  language = "en";
  culture.clear();
}
