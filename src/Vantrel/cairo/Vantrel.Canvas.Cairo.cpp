/*
 * Draws the engine's pages with cairo and sets their text with Pango. Drawing goes to one current
 * target, the pair FCr and FSurface: a window frame, a surface, an off-screen block or a capture.
 * Surface paints and off-screen blocks save the target they interrupt and put it back at their
 * end. FMatrix holds the transform and is copied to cairo by ApplyMatrix; clips, groups and masks
 * are entries on a layer stack, and each push needs its pop. Fonts come from a configuration
 * shared by the process, with a generation number that tells the font maps when to refresh.
 */
#include "Vantrel/cairo/Vantrel.Canvas.Cairo.h"

#include "Base/Base.Text.h"
#include "Base/Base.Thread.h"

#include "Vantrel/base/Vantrel.Unicode.h"
#include "Vantrel/canvas/Vantrel.GradientLayer.h"
#include "Vantrel/svg/Vantrel.SvgRenderer.Canvas.h"

#include <cairo.h>
#include <fontconfig/fontconfig.h>
#include <hb-ot.h>
#include <hb.h>
#include <pango/pangocairo.h>
#include <pango/pangofc-fontmap.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>

namespace {

constexpr double Pi = 3.14159265358979323846;
// The largest width or height that cairo accepts for an image surface.
constexpr int32_t CairoMaxSide = 32767;

// lkNone marks an entry that changed nothing in cairo. It is still counted, so that the caller's
// pop meets its own push and not an outer layer.
enum : uint8_t { lkNone = 0, lkClip = 1, lkGeometryClip = 2, lkGroup = 3, lkMask = 4, lkBlend = 5 };

// True when no value is infinite or not a number. The drawing methods test their input with it
// before cairo sees it.
bool Finite(std::initializer_list<double> values)
{
  for (double v : values)
    if (!std::isfinite(v))
      return false;
  return true;
}

bool UsableSize(int32_t w, int32_t h)
{
  // Both sides have to be positive and within cairo's limit, and the area within the engine's. The
  // product is taken in 64 bits.
  return w > 0 && h > 0 && w <= CairoMaxSide && h <= CairoMaxSide &&
         static_cast<int64_t>(w) * h <= VantrelMaxSurfacePixels;
}

bool Invertible(const cairo_matrix_t& m)
{
  // A singular matrix given to cairo_set_matrix puts the context into an error state that stays,
  // after which it draws nothing more. A determinant that overflows counts as not invertible too.
  const double det = m.xx * m.yy - m.yx * m.xy;
  return Finite({m.xx, m.yx, m.xy, m.yy, m.x0, m.y0, det}) && det != 0;
}

// Colour points as cairo stops: cairo clamps offsets to 0..1, so points
// outside are replaced by the colours interpolated at 0 and 1.
void AddStops(cairo_pattern_t* p, const TVantrelColorPoints& pts)
{
  // Channels go from 0..255 to the 0..1 that cairo expects; cairo takes them unmultiplied and
  // applies alpha itself.
  auto add = [p](double off, const TVantrelWebColor& c) {
    cairo_pattern_add_color_stop_rgba(p, off, c.r / 255.0, c.g / 255.0, c.b / 255.0, c.a / 255.0);
  };
  // The colour at t, from the first pair of neighbouring points around it. With red at -0.5 and
  // blue at 0.5, at(0) has f = 0.5 and gives 128, 0, 128. Two points at the same offset have no
  // span, and the first one's colour is taken.
  auto at = [&pts](double t) {
    for (size_t k = 0; k + 1 < pts.size(); ++k)
      if (pts[k].Offset <= t && t <= pts[k + 1].Offset) {
        const double span = pts[k + 1].Offset - pts[k].Offset;
        const double f = span > 0 ? (t - pts[k].Offset) / span : 0;
        const TVantrelWebColor &a = pts[k].Color, &b = pts[k + 1].Color;
        auto mix = [f](uint8_t x, uint8_t y) { return static_cast<uint8_t>(std::nearbyint(x + (y - x) * f)); };
        return TVantrelWebColor::Create(mix(a.r, b.r), mix(a.g, b.g), mix(a.b, b.b), mix(a.a, b.a));
      }
    return t < pts.front().Offset ? pts.front().Color : pts.back().Color;
  };
  // The list must not be empty. A first point after 0 has its colour drawn out to the start; one
  // exactly at 0 is added by the loop below.
  if (pts.front().Offset > 0)
    add(0, pts.front().Color);
  else if (pts.front().Offset < 0)
    add(0, at(0));
  for (const TVantrelColorPoint& pt : pts)
    if (pt.Offset >= 0 && pt.Offset <= 1)
      add(pt.Offset, pt.Color);
  if (pts.back().Offset > 1)
    add(1, at(1));
  else if (pts.back().Offset < 1)
    add(1, pts.back().Color);
}

cairo_surface_t* WrapTarget(const TVantrelPaintTarget& t, int32_t w, int32_t h)
{
  // cairo writes straight into the target's own memory, so a row must be long enough for w pixels
  // and the stride a multiple of 4. The side limits are tested first, which keeps w * 4 within an
  // int.
  if (!t.Bits || w <= 0 || h <= 0 || w > CairoMaxSide || h > CairoMaxSide || t.Stride < w * 4 || t.Stride % 4)
    return nullptr;
  // The pixels are not copied: they must stay alive as long as the surface, which the caller
  // destroys.
  cairo_surface_t* s = cairo_image_surface_create_for_data(t.Bits, CAIRO_FORMAT_ARGB32, w, h, t.Stride);
  if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(s);
    return nullptr;
  }
  return s;
}

// The font configuration of every canvas. Until a web font is registered
// it is the process's current fontconfig configuration, the one the rest of
// the program (and the toolkit) loads anyway: the same configuration files
// and installed fonts, read once. The first web font gives the canvases a
// configuration of their own, loaded then, so that registered fonts stay
// private to the engine and never reach the toolkit's font matching. Each
// canvas's font map follows the generation.
struct TSharedFonts {
  std::mutex Lock;
  FcConfig* Config = nullptr; // under Lock once a web font is registered
  bool Private = false;       // Config is the engine's own
  // The file of each registered font by its id; RemoveMemoryFont rebuilds the font set from it.
  std::map<uintptr_t, std::string> Files;
  // Ids start at 1, as AddMemoryFont hands out 0 for failure.
  uintptr_t NextId = 1;
  // The directory of the font files, made with the first web font.
  std::string Dir;
  // Raised with each font added or removed. It starts at 1 while a new font map starts at 0, so
  // the first SyncFonts of a map does its work.
  std::atomic<uint64_t> Generation{1};

  FcConfig* CurrentConfig()
  {
    // PrivateConfig can replace the pointer on another thread, so it is read under the lock. The
    // mutex is not recursive: a caller must not hold Lock already.
    std::lock_guard<std::mutex> lock(Lock);
    return Config;
  }
};

// The helper that reads the font configuration ahead of the first canvas.
THelperWork& FontPreparation()
{
  // One object serves PrepareFonts, WaitForFonts and SharedFonts, so they all speak of the same
  // piece of work.
  static THelperWork preparation;
  return preparation;
}

TSharedFonts& SharedFonts()
{
  // Made once, even when several threads arrive together, and not deleted, so that a canvas
  // destroyed late in the program's exit still finds it.
  static TSharedFonts* fonts = [] {
    auto* f = new TSharedFonts;
    // The current configuration, read once: by the helper that is reading
    // it already (waited for), else here (a helper that the system has not
    // run yet leaves it to this thread). The font maps then find it ready.
    FontPreparation().Need();
    f->Config = FcConfigGetCurrent();
    return f;
  }();
  return *fonts;
}

// The engine's own configuration for web fonts, made at the first one.
FcConfig* PrivateConfig(TSharedFonts& shared)
{
  // The caller holds shared.Lock. When loading fails nothing is changed, and the next web font
  // tries again.
  if (!shared.Private) {
    FcConfig* own = FcInitLoadConfigAndFonts();
    if (!own)
      return nullptr;
    shared.Config = own;
    shared.Private = true;
  }
  return shared.Config;
}

// Makes a new directory with a random name for the font files, in the user's runtime directory if
// there is one, else in the temporary directory. The result is empty when this fails.
std::string PrivateFontDir()
{
  namespace fs = std::filesystem;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  std::error_code ec;
  fs::path base =
      runtime && *runtime && fs::is_directory(runtime, ec) ? fs::path(runtime) : fs::temp_directory_path(ec);
  std::random_device rd;
  for (int attempt = 0; attempt < 8; ++attempt) {
    fs::path dir = base / ("mirevane-fonts-" + std::to_string(rd()) + std::to_string(rd()));
    // create_directory returns false for a directory that exists already, so the name is then
    // drawn again, up to eight times in all.
    if (fs::create_directory(dir, ec)) {
      fs::permissions(dir, fs::perms::owner_all, fs::perm_options::replace, ec);
      return dir.string();
    }
  }
  return {};
}

} // namespace

// ---------------------------------------------------------------------------

struct TVantrelCairoCanvas::TLayer {
  // One entry of the layer stack. Kind tells PopLayer how to undo the push; the other fields
  // matter just to the kinds that set them.
  uint8_t Kind = lkNone;
  float Opacity = 1;
  // Owned by the entry; PopLayer destroys it.
  cairo_pattern_t* Mask = nullptr;
  uint8_t Blend = 0; // the CSS blend mode of a blend group
  // The transform in force at PushMask, in which the mask has its place.
  double Matrix[6] = {1, 0, 0, 1, 0, 0};
};

// What a nested target has to put back at its end. The pointers are moved here and back without
// taking references. The layer count is missing on purpose: EndTarget pops down to the base, which
// is the count at the start.
struct TVantrelCairoCanvas::TTarget {
  cairo_t* Cr = nullptr;
  cairo_surface_t* Surface = nullptr;
  int32_t ViewportWidth = 0, ViewportHeight = 0;
  int32_t TransformCount = 0;
  int32_t LayerBase = 0;
  float Scale = 1;
  double Matrix[6] = {1, 0, 0, 1, 0, 0};
  bool Singular = false;
  bool FrameOpen = false;
};

// A picture is either a bitmap in Surface or an SVG document in Svg, and the methods below tell
// the two apart by these pointers.
struct TVantrelCairoCanvas::TImage {
  cairo_surface_t* Surface = nullptr; // null for an SVG picture
  int32_t Width = 0, Height = 0;
  // Set for an SVG picture that has no size of its own; Aspect is then what GetImageAspect
  // reports.
  bool HasAspect = false;
  float Aspect = 0;
  std::unique_ptr<TVantrelSvgCanvasRenderer> Svg; // draws an SVG picture on this canvas
};

struct TVantrelCairoCanvas::TFont {
  // Owned by the font; FreeFont or the canvas's destructor releases it. A copy of the struct only
  // borrows it.
  PangoFontDescription* Desc = nullptr;
  TVantrelFontMetrics Metrics;
  bool SmallCaps = false;
};

// A font map and what the canvases using it know of it. The canvases of a
// thread (each is used on the thread that made it) share one: the map keeps
// the fonts it loaded and their fallback lists, which a canvas after the
// first then finds made.
struct TVantrelCairoCanvas::TFontMapState {
  PangoFontMap* Map = pango_cairo_font_map_new();
  FcConfig* Config = nullptr;     // set on the map; none yet: the current one
  uint64_t Generation = 0;        // of the shared fonts the map follows
  std::set<std::string> Families; // lower case

  ~TFontMapState() { g_object_unref(Map); }

  // Moves the map to Config unless it is on it already; a map starts on
  // the current configuration, so only another one is set (which drops
  // what the map has cached). True when it was set.
  bool UseConfig(FcConfig* config)
  {
    if (!config || config == Config || !PANGO_IS_FC_FONT_MAP(Map))
      return false;
    // Config is recorded even when the map need not be changed, so that the next call with the
    // same configuration returns at once.
    const bool set = Config || config != FcConfigGetCurrent();
    Config = config;
    if (set)
      pango_fc_font_map_set_config(PANGO_FC_FONT_MAP(Map), config);
    return set;
  }

  void RefreshFamilies()
  {
    Families.clear();
    PangoFontFamily** families = nullptr;
    int n = 0;
    pango_font_map_list_families(Map, &families, &n);
    // FamilyExists looks names up in lower case, which makes family matching ignore ASCII case.
    for (int i = 0; i < n; ++i)
      Families.insert(LowerAscii(pango_font_family_get_name(families[i])));
    // Only the array belongs to the caller; the families in it remain the map's.
    g_free(families);
  }
};

void TVantrelCairoCanvas::PrepareFonts()
{
  // Loads the current configuration, the one SharedFonts then takes.
  FontPreparation().Start([] { FcConfigGetCurrent(); });
}

void TVantrelCairoCanvas::WaitForFonts()
{
  FontPreparation().Wait();
}

std::shared_ptr<TVantrelCairoCanvas::TFontMapState> TVantrelCairoCanvas::ThreadFontMap()
{
  // A weak pointer: the canvases own the map between them, and it goes with the last one on the
  // thread. The next canvas then makes a new one.
  thread_local std::weak_ptr<TFontMapState> current;
  std::shared_ptr<TFontMapState> state = current.lock();
  if (!state) {
    SharedFonts(); // the configuration first, then the map that uses it
    state = std::make_shared<TFontMapState>();
    current = state;
  }
  return state;
}

// ---------------------------------------------------------------------------
// Surfaces

TVantrelCairoSurface::TVantrelCairoSurface(int32_t width, int32_t height) : TVantrelSurface(width, height)
{
  // A size that cannot be used leaves both pointers null; PaintTo then does nothing, and the
  // destructor has nothing to release.
  if (!UsableSize(width, height))
    return;
  size_t bytes = static_cast<size_t>(width) * height * 4;
  // aligned_alloc wants a size that is a multiple of the alignment: 5 x 3 pixels are 60 bytes and
  // become 64.
  bytes = (bytes + 63) / 64 * 64;
  FBits = static_cast<uint8_t*>(std::aligned_alloc(64, bytes));
  if (!FBits)
    return;
  // All zero is transparent black in cairo's premultiplied format.
  std::memset(FBits, 0, bytes);
  FSurface = cairo_image_surface_create_for_data(FBits, CAIRO_FORMAT_ARGB32, width, height, Stride);
  if (cairo_surface_status(FSurface) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(FSurface);
    FSurface = nullptr;
    std::free(FBits);
    FBits = nullptr;
  }
}

TVantrelCairoSurface::~TVantrelCairoSurface()
{
  // The surface goes before the memory it draws into.
  if (FSurface)
    cairo_surface_destroy(FSurface);
  std::free(FBits);
}

void TVantrelCairoSurface::PaintTo(TVantrelDC dc, int32_t x, int32_t y, int32_t w, int32_t h, bool opaque)
{
  if (!dc || !FSurface || w <= 0 || h <= 0)
    return;
  cairo_surface_t* dest = WrapTarget(*dc, dc->Width, dc->Height);
  if (!dest)
    return;
  cairo_surface_flush(FSurface);
  cairo_t* cr = cairo_create(dest);
  // The clip is set before the transform, in target pixels. Without it the padded source would
  // fill the rest of the target with its edge colours.
  cairo_rectangle(cr, x, y, w, h);
  cairo_clip(cr);
  cairo_translate(cr, x, y);
  // Stretches the surface to w x h. Neither side is 0 here, since FSurface exists for usable sizes
  // only.
  cairo_scale(cr, static_cast<double>(w) / Width, static_cast<double>(h) / Height);
  cairo_set_source_surface(cr, FSurface, 0, 0);
  cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
  cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_PAD);
  // SOURCE replaces the target's pixels together with their alpha, OVER blends onto them.
  cairo_set_operator(cr, opaque ? CAIRO_OPERATOR_SOURCE : CAIRO_OPERATOR_OVER);
  cairo_paint(cr);
  cairo_destroy(cr);
  // Makes sure that the pixels have reached the target's memory before the caller uses it.
  cairo_surface_flush(dest);
  cairo_surface_destroy(dest);
}

// ---------------------------------------------------------------------------
// Construction

TVantrelCairoCanvas::TVantrelCairoCanvas() : FLayers(MaxLayers)
{
  // Held as a shared pointer, which keeps the thread's font map alive as long as this canvas.
  FFontMapState = ThreadFontMap();
  FFontMap = FFontMapState->Map;
  cairo_font_options_t* fo = cairo_font_options_create();
  // Without hinting, glyph shapes and advances grow evenly with the size, so text measured at one
  // scale still fits when it is drawn at another.
  cairo_font_options_set_hint_metrics(fo, CAIRO_HINT_METRICS_OFF);
  cairo_font_options_set_hint_style(fo, CAIRO_HINT_STYLE_NONE);
  cairo_font_options_set_antialias(fo, CAIRO_ANTIALIAS_GRAY);
  // Two contexts, because drawing copies the target's transform into FDrawContext. FMeasureContext
  // stays clear of it, so measured widths do not depend on what is being drawn.
  for (PangoContext** ctx : {&FMeasureContext, &FDrawContext}) {
    *ctx = pango_font_map_create_context(FFontMap);
    pango_cairo_context_set_resolution(*ctx, 96);
    pango_cairo_context_set_font_options(*ctx, fo);
    // Keeps fractions of a pixel in glyph positions; rounded ones would add up to a visible error
    // along a line.
    pango_context_set_round_glyph_positions(*ctx, FALSE);
  }
  cairo_font_options_destroy(fo);
  SyncFonts();
}

TVantrelCairoCanvas::~TVantrelCairoCanvas()
{
  // SVG pictures free their own fonts and images on this canvas: they go
  // first, while everything still works.
  std::vector<TImage*> pictures;
  // Collected first, because FreeImage erases from FImages and would upset this loop. A handle
  // that is already gone is ignored by FreeImage.
  for (TImage* img : FImages)
    if (img->Svg)
      pictures.push_back(img);
  for (TImage* img : pictures)
    FreeImage(img);
  ReleaseCachedFonts();
  if (FCapture)
    EndCapture();
  if (FCr && FFrameOpen)
    EndPaint();
  for (TImage* img : FImages) {
    cairo_surface_destroy(img->Surface);
    delete img;
  }
  for (TFont* f : FFonts) {
    pango_font_description_free(f->Desc);
    delete f;
  }
  // Runs over a copy, since RemoveMemoryFont erases the handle from FOwnFonts.
  for (uintptr_t h : std::set<uintptr_t>(FOwnFonts))
    RemoveMemoryFont(h);
  g_object_unref(FDrawContext);
  g_object_unref(FMeasureContext);
}

// ---------------------------------------------------------------------------
// Transform and layers

void TVantrelCairoCanvas::ApplyMatrix()
{
  cairo_matrix_t m;
  cairo_matrix_init(&m, FMatrix[0], FMatrix[1], FMatrix[2], FMatrix[3], FMatrix[4], FMatrix[5]);
  // A singular matrix is kept in FMatrix but withheld from cairo. FSingular records it, and a
  // later transform that can be inverted clears it again.
  FSingular = !Invertible(m);
  if (FCr && !FSingular)
    cairo_set_matrix(FCr, &m);
}

void TVantrelCairoCanvas::ResetMatrix(double scale)
{
  // Replaces the whole transform by a plain scale, the starting state of a new target.
  const double m[6] = {scale, 0, 0, scale, 0, 0};
  std::copy(std::begin(m), std::end(m), FMatrix);
  ApplyMatrix();
}

void TVantrelCairoCanvas::SnapRect(float x, float y, float w, float h, double& left, double& top, double& right,
                                   double& bottom) const
{
  const double s = FScale;
  const float fs = FScale;
  // Rounds the edges to whole device pixels and goes back to user units. At scale 1.5 a box with x
  // 1 and width 3 has its edges at 1.5 and 6; they round to 2 and 6, which gives 1.333 and 4. As
  // edges are rounded and not sizes, boxes that touch still share an edge.
  left = static_cast<float>(std::nearbyint(static_cast<double>(x) * s)) / fs;
  top = static_cast<float>(std::nearbyint(static_cast<double>(y) * s)) / fs;
  right = static_cast<float>(std::nearbyint((static_cast<double>(x) + w) * s)) / fs;
  bottom = static_cast<float>(std::nearbyint((static_cast<double>(y) + h) * s)) / fs;
}

void TVantrelCairoCanvas::SaveTransform()
{
  if (FTransformCount >= MaxTransforms)
    return;
  TSavedTransform& t = FTransforms[FTransformCount++];
  std::copy(std::begin(FMatrix), std::end(FMatrix), t.Matrix);
  // The depth of the layer stack, so that RestoreTransform can also pop the clips pushed since.
  t.Layers = FLayerCount;
}

void TVantrelCairoCanvas::RestoreTransform()
{
  if (FTransformCount < 1)
    return;
  const TSavedTransform& t = FTransforms[--FTransformCount];
  // PopLayer refuses to go below FLayerBase. Without the max, an entry saved under an outer target
  // could ask for less than that, and the loop would not end.
  const int32_t depth = std::max(t.Layers, FLayerBase);
  while (depth < FLayerCount)
    PopLayer();
  // The matrix comes after the layers, because popping a layer sets cairo's matrix as well.
  std::copy(std::begin(t.Matrix), std::end(t.Matrix), FMatrix);
  ApplyMatrix();
}

bool TVantrelCairoCanvas::CanPushLayer() const
{
  return Drawable() && FLayerCount < MaxLayers;
}

void TVantrelCairoCanvas::PushLayerKind(uint8_t kind)
{
  // Beyond MaxLayers the entry is counted but not stored. PopLayer then just counts down again, so
  // pushes and pops stay paired at any depth.
  if (FLayerCount < MaxLayers)
    FLayers[FLayerCount] = TLayer{kind};
  ++FLayerCount;
}

void TVantrelCairoCanvas::PopLayer()
{
  // Layers below the base belong to the target that this one interrupted and must not be popped
  // here.
  if (FLayerCount <= FLayerBase)
    return;
  --FLayerCount;
  if (FLayerCount >= MaxLayers)
    return;
  TLayer& l = FLayers[FLayerCount];
  if (FCr) {
    switch (l.Kind) {
    case lkClip:
    case lkGeometryClip:
      cairo_restore(FCr);
      break;
    case lkGroup:
      cairo_pop_group_to_source(FCr);
      // The group goes onto the page as one picture, so shapes that overlap inside it do not show
      // through each other.
      cairo_paint_with_alpha(FCr, l.Opacity);
      break;
    case lkBlend:
      // The CSS modes multiply .. luminosity follow each other in cairo's
      // operators in the same order.
      cairo_pop_group_to_source(FCr);
      // Mode 1 gives multiply and mode 15 luminosity. The operator belongs to the state outside
      // the group, so it is set back to OVER for the drawing that follows.
      cairo_set_operator(FCr, static_cast<cairo_operator_t>(CAIRO_OPERATOR_MULTIPLY + l.Blend - 1));
      cairo_paint(FCr);
      cairo_set_operator(FCr, CAIRO_OPERATOR_OVER);
      break;
    case lkMask: {
      // The mask was placed in the user space of PushMask, so that matrix is set before the group
      // is painted through it.
      cairo_pattern_t* group = cairo_pop_group(FCr);
      cairo_matrix_t m;
      cairo_matrix_init(&m, l.Matrix[0], l.Matrix[1], l.Matrix[2], l.Matrix[3], l.Matrix[4], l.Matrix[5]);
      cairo_set_matrix(FCr, &m);
      cairo_set_source(FCr, group);
      cairo_mask(FCr, l.Mask);
      cairo_pattern_destroy(group);
      break;
    }
    default:
      break;
    }
    // cairo has gone back to the matrix of the push, while FMatrix may have changed since.
    // ApplyMatrix brings the two together again.
    if (l.Kind != lkNone)
      ApplyMatrix();
  }
  if (l.Mask)
    cairo_pattern_destroy(l.Mask);
  // Drops the mask pointer just released, so the slot starts empty for its next use.
  l = TLayer{};
}

void TVantrelCairoCanvas::PopLayersToBase()
{
  while (FLayerCount > FLayerBase)
    PopLayer();
}

void TVantrelCairoCanvas::PushGroupLayer(float opacity)
{
  // When no layer can be opened, what follows is drawn straight onto the page, and the pop meets
  // the empty entry.
  if (!CanPushLayer()) {
    PushLayerKind(lkNone);
    return;
  }
  cairo_push_group(FCr);
  PushLayerKind(lkGroup);
  // Set after the push, which fills the slot with a fresh entry. An opacity that is not a finite
  // number counts as 1.
  FLayers[FLayerCount - 1].Opacity = std::isfinite(opacity) ? std::clamp(opacity, 0.0f, 1.0f) : 1.0f;
}

bool TVantrelCairoCanvas::PushClipGeometry()
{
  // Takes cairo's current path as the clip and uses it up. The result tells whether the clip is in
  // force, but either way an entry has been pushed and the caller owes one PopLayer.
  if (!CanPushLayer()) {
    if (FCr)
      cairo_new_path(FCr);
    PushLayerKind(lkNone);
    return false;
  }
  // Saved before clipping, as cairo can only narrow a clip; PopLayer widens it again with
  // cairo_restore.
  cairo_save(FCr);
  cairo_clip(FCr);
  PushLayerKind(lkGeometryClip);
  return true;
}

void TVantrelCairoCanvas::PushOpacity(float opacity)
{
  PushGroupLayer(opacity);
}

void TVantrelCairoCanvas::PopOpacity()
{
  PopLayer();
}

bool TVantrelCairoCanvas::PushBlendMode(uint8_t mode)
{
  // False means that nothing was pushed, so PopBlendMode must not follow. In the other cases there
  // is an entry to pop.
  if (mode < 1 || mode > 15)
    return false;
  if (!CanPushLayer()) {
    PushLayerKind(lkNone); // PopBlendMode still finds its entry
    return true;
  }
  cairo_push_group(FCr);
  PushLayerKind(lkBlend);
  FLayers[FLayerCount - 1].Blend = mode;
  return true;
}

void TVantrelCairoCanvas::PopBlendMode()
{
  PopLayer();
}

void TVantrelCairoCanvas::PopMask()
{
  PopLayer();
}

void TVantrelCairoCanvas::PushMask(TVantrelImageHandle mask, float x, float y, float w, float h)
{
  PushLayerKind(lkNone); // a placeholder, so that PopMask always has an entry
  TImage* img = Image(mask);
  // The placeholder is counted already, so the last usable slot is the one where FLayerCount
  // equals MaxLayers. An SVG picture has no surface and masks nothing.
  if (!img || !img->Surface || !Drawable() || FLayerCount > MaxLayers || !(w > 0) || !(h > 0) || !Finite({x, y, w, h}))
    return;
  // The mask value of a pixel is its premultiplied red channel.
  cairo_surface_flush(img->Surface);
  const int32_t iw = img->Width, ih = img->Height;
  cairo_surface_t* a8 = cairo_image_surface_create(CAIRO_FORMAT_A8, iw, ih);
  if (cairo_surface_status(a8) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(a8);
    return;
  }
  const uint8_t* src = cairo_image_surface_get_data(img->Surface);
  const int sstride = cairo_image_surface_get_stride(img->Surface);
  uint8_t* dst = cairo_image_surface_get_data(a8);
  const int dstride = cairo_image_surface_get_stride(a8);
  // cairo stores a pixel as one 32-bit word with alpha on top; on a little-endian machine the
  // bytes are blue, green, red, alpha, which puts red at offset 2.
  for (int32_t row = 0; row < ih; ++row)
    for (int32_t col = 0; col < iw; ++col)
      dst[row * dstride + col] = src[row * sstride + col * 4 + 2];
  cairo_surface_mark_dirty(a8);
  cairo_pattern_t* p = cairo_pattern_create_for_surface(a8);
  // The pattern holds its own reference to the surface.
  cairo_surface_destroy(a8);
  cairo_matrix_t m;
  // A pattern matrix leads from user space to the image. For an image 100 wide and a mask at x 20
  // with width 50, the point x = 45 falls on column (45 - 20) * 2 = 50.
  cairo_matrix_init_scale(&m, iw / static_cast<double>(w), ih / static_cast<double>(h));
  cairo_matrix_translate(&m, -x, -y);
  cairo_pattern_set_matrix(p, &m);
  cairo_pattern_set_extend(p, CAIRO_EXTEND_PAD);
  cairo_pattern_set_filter(p, CAIRO_FILTER_BILINEAR);
  // Opened last, after the steps that can fail. Now the placeholder is turned into a mask entry,
  // so that its pop closes the group.
  cairo_push_group(FCr);
  TLayer& l = FLayers[FLayerCount - 1];
  l.Kind = lkMask;
  l.Mask = p;
  std::copy(std::begin(FMatrix), std::end(FMatrix), l.Matrix);
}

void TVantrelCairoCanvas::ClampRect(double& x, double& y, double& w, double& h) const
{
  // Rectangles that stand for "everything" (a million pixels and more) are
  // cut to the visible area before they reach cairo's fixed-point range.
  const double lim = 1e5;
  // Ordinary rectangles pass unchanged; a rectangle is cut once one of its edges lies 100000 units
  // or more from the origin.
  if (!FCr || (std::fabs(x) < lim && std::fabs(y) < lim && std::fabs(x + w) < lim && std::fabs(y + h) < lim))
    return;
  double x1, y1, x2, y2;
  cairo_clip_extents(FCr, &x1, &y1, &x2, &y2);
  // Two units of margin keep the cut edges out of the visible area, where their smoothing would
  // show.
  x1 -= 2;
  y1 -= 2;
  x2 += 2;
  y2 += 2;
  const double l = std::max(x, x1), t = std::max(y, y1);
  const double r = std::min(x + w, x2), b = std::min(y + h, y2);
  x = l;
  y = t;
  // A rectangle wholly outside the visible area ends with a size of 0, not a negative one.
  w = std::max(0.0, r - l);
  h = std::max(0.0, b - t);
}

void TVantrelCairoCanvas::AddRoundedRect(double x, double y, double w, double h, const TVantrelBorderRadii& radii)
{
  // Radii that do not fit the box are scaled down to it (and ones that are
  // not numbers dropped): a huge arc would take cairo seconds to flatten.
  TVantrelBorderRadii r = radii;
  for (float* v : {&r.TopLeftX, &r.TopLeftY, &r.TopRightX, &r.TopRightY, &r.BottomRightX, &r.BottomRightY,
                   &r.BottomLeftX, &r.BottomLeftY})
    if (!std::isfinite(*v))
      *v = 0;
  r.Fit(static_cast<float>(std::fabs(w)), static_cast<float>(std::fabs(h)));
  // An elliptic arc is a unit circle drawn under a scale. The path keeps its points when the
  // matrix is restored, and the line width is not stretched by the corner's scale.
  auto arc = [this](double cx, double cy, double rx, double ry, double a0, double a1) {
    cairo_save(FCr);
    cairo_translate(FCr, cx, cy);
    cairo_scale(FCr, rx, ry);
    cairo_arc(FCr, 0, 0, 1, a0, a1);
    cairo_restore(FCr);
  };
  // A corner is round only with both radii above 0. This also keeps a scale by 0, which cairo
  // cannot invert, away from the arc.
  const bool tl = r.TopLeftX > 0 && r.TopLeftY > 0, tr = r.TopRightX > 0 && r.TopRightY > 0;
  const bool br = r.BottomRightX > 0 && r.BottomRightY > 0, bl = r.BottomLeftX > 0 && r.BottomLeftY > 0;
  // Starts a figure of its own without clearing the path, so AddBorderBand can put two boxes into
  // one path.
  cairo_new_sub_path(FCr);
  cairo_move_to(FCr, x, y + r.TopLeftY);
  if (tl)
    arc(x + r.TopLeftX, y + r.TopLeftY, r.TopLeftX, r.TopLeftY, Pi, 1.5 * Pi);
  else
    cairo_line_to(FCr, x, y);
  cairo_line_to(FCr, x + w - r.TopRightX, y);
  if (tr)
    arc(x + w - r.TopRightX, y + r.TopRightY, r.TopRightX, r.TopRightY, 1.5 * Pi, 2 * Pi);
  else
    cairo_line_to(FCr, x + w, y);
  cairo_line_to(FCr, x + w, y + h - r.BottomRightY);
  if (br)
    arc(x + w - r.BottomRightX, y + h - r.BottomRightY, r.BottomRightX, r.BottomRightY, 0, 0.5 * Pi);
  else
    cairo_line_to(FCr, x + w, y + h);
  cairo_line_to(FCr, x + r.BottomLeftX, y + h);
  if (bl)
    arc(x + r.BottomLeftX, y + h - r.BottomLeftY, r.BottomLeftX, r.BottomLeftY, 0.5 * Pi, Pi);
  else
    cairo_line_to(FCr, x, y + h);
  cairo_close_path(FCr);
}

void TVantrelCairoCanvas::PushClipRect(const TVantrelPosition& rect, const TVantrelBorderRadii& radii)
{
  if (!FCr)
    return;
  // Rounded clips follow the exact box, while straight ones further down are snapped to device
  // pixels.
  const bool anyX = radii.TopLeftX > 0 || radii.TopRightX > 0 || radii.BottomRightX > 0 || radii.BottomLeftX > 0;
  if (Drawable() && rect.width > 0 && rect.height > 0 && anyX && Finite({rect.x, rect.y, rect.width, rect.height})) {
    cairo_new_path(FCr);
    AddRoundedRect(rect.x, rect.y, rect.width, rect.height, radii);
    PushClipGeometry();
    return;
  }
  if (!CanPushLayer()) {
    PushLayerKind(lkNone);
    return;
  }
  double l, t, r, b;
  // Snapped as in FillBoxWith, so a clip and a fill of the same box end on the same pixels.
  SnapRect(rect.x, rect.y, rect.width, rect.height, l, t, r, b);
  double w = r - l, h = b - t;
  if (!Finite({l, t, w, h}) || w <= 0 || h <= 0) {
    l = t = w = h = 0; // an empty clip hides everything until the restore
  } else {
    ClampRect(l, t, w, h);
  }
  cairo_save(FCr);
  cairo_new_path(FCr);
  cairo_rectangle(FCr, l, t, w, h);
  cairo_clip(FCr);
  PushLayerKind(lkClip);
}

void TVantrelCairoCanvas::ApplyTransform(float a, float b, float c, float d, float e, float f)
{
  // Input that is not finite leaves the transform as it was, and so does a product that overflows.
  // A singular result is stored, and ApplyMatrix marks it.
  if (!Finite({a, b, c, d, e, f}))
    return;
  cairo_matrix_t n, m, r;
  cairo_matrix_init(&n, a, b, c, d, e, f);
  cairo_matrix_init(&m, FMatrix[0], FMatrix[1], FMatrix[2], FMatrix[3], FMatrix[4], FMatrix[5]);
  cairo_matrix_multiply(&r, &n, &m); // n first, then the current transform
  if (!Finite({r.xx, r.yx, r.xy, r.yy, r.x0, r.y0}))
    return;
  const double v[6] = {r.xx, r.yx, r.xy, r.yy, r.x0, r.y0};
  std::copy(std::begin(v), std::end(v), FMatrix);
  ApplyMatrix();
}

void TVantrelCairoCanvas::GetTransformScale(float& sx, float& sy)
{
  // The lengths of the matrix's rows, so turning does not hide the scale: scale 2 with a quarter
  // turn has 0 in FMatrix[0] and 2 or -2 in FMatrix[2], and still gives 2.
  sx = static_cast<float>(std::sqrt(FMatrix[0] * FMatrix[0] + FMatrix[2] * FMatrix[2]));
  sy = static_cast<float>(std::sqrt(FMatrix[1] * FMatrix[1] + FMatrix[3] * FMatrix[3]));
}

void TVantrelCairoCanvas::SetViewportSize(int32_t width, int32_t height, float)
{
  FViewportWidth = width;
  FViewportHeight = height;
}

// ---------------------------------------------------------------------------
// Targets

void TVantrelCairoCanvas::BeginTarget(cairo_surface_t* surface, int32_t width, int32_t height)
{
  // Takes over the caller's reference to the surface, which EndTarget gives up. A caller that
  // wants to keep the surface passes an extra reference.
  FSurface = surface;
  FCr = cairo_create(surface);
  FViewportWidth = width;
  FViewportHeight = height;
  cairo_set_antialias(FCr, CAIRO_ANTIALIAS_DEFAULT);
}

void TVantrelCairoCanvas::EndTarget()
{
  // Open layers are closed first, while the context still exists; a group left open would
  // otherwise not reach the surface.
  PopLayersToBase();
  cairo_destroy(FCr);
  // Writes out what cairo still holds back, so the pixels can be read directly once the target is
  // closed.
  cairo_surface_flush(FSurface);
  cairo_surface_destroy(FSurface);
  FCr = nullptr;
  FSurface = nullptr;
}

void TVantrelCairoCanvas::SaveTarget(TTarget& s)
{
  // Copies without taking references. The matching RestoreTarget must follow, as the two pointers
  // are kept nowhere else meanwhile.
  s.Cr = FCr;
  s.Surface = FSurface;
  s.ViewportWidth = FViewportWidth;
  s.ViewportHeight = FViewportHeight;
  s.TransformCount = FTransformCount;
  s.LayerBase = FLayerBase;
  s.Scale = FScale;
  std::copy(std::begin(FMatrix), std::end(FMatrix), s.Matrix);
  s.Singular = FSingular;
  s.FrameOpen = FFrameOpen;
}

void TVantrelCairoCanvas::RestoreTarget(const TTarget& s)
{
  FCr = s.Cr;
  FSurface = s.Surface;
  FViewportWidth = s.ViewportWidth;
  FViewportHeight = s.ViewportHeight;
  FTransformCount = s.TransformCount;
  FLayerBase = s.LayerBase;
  FScale = s.Scale;
  std::copy(std::begin(s.Matrix), std::end(s.Matrix), FMatrix);
  FSingular = s.Singular;
  FFrameOpen = s.FrameOpen;
  // Gives the restored matrix to the restored context and works out FSingular anew.
  ApplyMatrix();
}

void TVantrelCairoCanvas::BeginPaint(TVantrelDC dc)
{
  // A frame binds the window only when nothing else is being drawn into.
  if (FFrameOpen)
    EndPaint();
  if (!dc || FPaintedSurface || FOffscreen || FCapture)
    return;
  FTransformCount = 0;
  // The drawing area is the smaller of the viewport and the window's buffer, so cairo does not
  // write past the buffer while the window is being resized.
  cairo_surface_t* s = WrapTarget(*dc, std::min(FViewportWidth, dc->Width), std::min(FViewportHeight, dc->Height));
  if (!s)
    return;
  const int32_t vw = FViewportWidth, vh = FViewportHeight;
  BeginTarget(s, vw, vh);
  // A window frame starts with empty stacks, unlike surface paints and off-screen blocks, which
  // keep those of the target around them.
  FLayerCount = 0;
  FLayerBase = 0;
  ResetMatrix(FScale);
  FFrameOpen = true;
}

void TVantrelCairoCanvas::EndPaint()
{
  if (!FFrameOpen || !FCr)
    return;
  EndTarget();
  FFrameOpen = false;
}

std::unique_ptr<TVantrelSurface> TVantrelCairoCanvas::CreateSurface(int32_t width, int32_t height)
{
  return std::make_unique<TVantrelCairoSurface>(width, height);
}

bool TVantrelCairoCanvas::BeginSurfacePaint(TVantrelSurface* surface, float scale)
{
  auto* s = dynamic_cast<TVantrelCairoSurface*>(surface);
  // Surface paints do not nest. The cast turns away surfaces of another canvas type, and a surface
  // whose memory could not be had has no cairo surface to paint on.
  if (FPaintedSurface || !s || !s->CairoSurface() || !std::isfinite(scale) || scale <= 0)
    return false;
  FSurfaceSaved = std::make_unique<TTarget>();
  SaveTarget(*FSurfaceSaved);
  FPaintedSurface = s;
  // EndTarget gives up one reference; this extra one leaves the surface its own.
  BeginTarget(cairo_surface_reference(s->CairoSurface()), s->Width, s->Height);
  FScale = scale;
  // Layers that are open on the outer target now lie below the base, out of reach until
  // EndSurfacePaint.
  FLayerBase = FLayerCount;
  ResetMatrix(scale);
  return true;
}

void TVantrelCairoCanvas::EndSurfacePaint()
{
  if (!FPaintedSurface)
    return;
  // The target is closed before the saved one returns, because EndTarget works on the current FCr
  // and FSurface.
  EndTarget();
  RestoreTarget(*FSurfaceSaved);
  FSurfaceSaved.reset();
  FPaintedSurface = nullptr;
}

void TVantrelCairoCanvas::ClearSurface(const TVantrelWebColor& color)
{
  if (!FPaintedSurface || !FCr)
    return;
  cairo_save(FCr);
  // Replaces the pixels instead of blending, so a transparent colour really empties the surface.
  cairo_set_operator(FCr, CAIRO_OPERATOR_SOURCE);
  SetColor(color);
  cairo_paint(FCr);
  cairo_restore(FCr);
}

void TVantrelCairoCanvas::DrawSurface(TVantrelSurface* surface, float x, float y, float w, float h, float opacity)
{
  // Works from the raw bits, so the surface need not be a cairo one.
  if (!Drawable() || !surface || !surface->GetBits() || !(w > 0) || !(h > 0) || !Finite({x, y, w, h}) ||
      !UsableSize(surface->Width, surface->Height))
    return;
  cairo_surface_t* src = cairo_image_surface_create_for_data(surface->GetBits(), CAIRO_FORMAT_ARGB32, surface->Width,
                                                             surface->Height, surface->Stride);
  double l, t, r, b;
  SnapRect(x, y, w, h, l, t, r, b);
  // A box that snaps to no width or height draws nothing, which also avoids a scale by 0.
  if (r > l && b > t) {
    cairo_save(FCr);
    // The clip bounds the paint below, which would otherwise carry the padded edge colours across
    // the target.
    cairo_new_path(FCr);
    cairo_rectangle(FCr, l, t, r - l, b - t);
    cairo_clip(FCr);
    cairo_translate(FCr, l, t);
    cairo_scale(FCr, (r - l) / surface->Width, (b - t) / surface->Height);
    cairo_set_source_surface(FCr, src, 0, 0);
    cairo_pattern_set_filter(cairo_get_source(FCr), CAIRO_FILTER_BILINEAR);
    cairo_pattern_set_extend(cairo_get_source(FCr), CAIRO_EXTEND_PAD);
    cairo_paint_with_alpha(FCr, std::isfinite(opacity) ? std::clamp(opacity, 0.0f, 1.0f) : 1.0);
    cairo_restore(FCr);
  }
  cairo_surface_destroy(src);
}

bool TVantrelCairoCanvas::BeginOffscreen(int32_t width, int32_t height)
{
  // One block at a time, but it may lie inside a frame or a surface paint, whose target is saved
  // here.
  if (FOffscreen || !UsableSize(width, height))
    return false;
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
  if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(s);
    return false;
  }
  FOffscreenSaved = std::make_unique<TTarget>();
  SaveTarget(*FOffscreenSaved);
  // Two references are in use: this one keeps the pixels until EndOffscreen has copied them, the
  // other belongs to the target.
  FOffscreen = s;
  BeginTarget(cairo_surface_reference(s), width, height);
  FLayerBase = FLayerCount;
  ResetMatrix(1);
  return true;
}

TVantrelImageHandle TVantrelCairoCanvas::EndOffscreen()
{
  if (!FOffscreen)
    return nullptr;
  EndTarget();
  RestoreTarget(*FOffscreenSaved);
  FOffscreenSaved.reset();
  cairo_surface_t* s = FOffscreen;
  FOffscreen = nullptr;
  cairo_surface_flush(s);
  // CreateImage copies the pixels, so the block's own surface can go. The image belongs to the
  // caller, who frees it with FreeImage; it is null when the copy fails.
  TVantrelImageHandle img = CreateImage(cairo_image_surface_get_width(s), cairo_image_surface_get_height(s),
                                        cairo_image_surface_get_data(s), cairo_image_surface_get_stride(s));
  cairo_surface_destroy(s);
  return img;
}

void TVantrelCairoCanvas::BeginCapture(int32_t width, int32_t height, const TVantrelWebColor& color)
{
  // A capture replaces the target outright: while a frame, a surface paint
  // or an off-screen block is open it would wipe their state, so it waits.
  if (FFrameOpen || FPaintedSurface || FOffscreen)
    return;
  if (FCapture)
    EndCapture();
  if (!UsableSize(width, height))
    return;
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
  if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(s);
    return;
  }
  // FCapture outlives the drawing target, so the pixels can still be read after drawing has ended.
  FCapture = s;
  BeginTarget(cairo_surface_reference(s), width, height);
  FTransformCount = 0;
  FLayerCount = 0;
  FLayerBase = 0;
  ResetMatrix(1);
  cairo_save(FCr);
  // Writes the background colour as it is, alpha included, over the empty surface.
  cairo_set_operator(FCr, CAIRO_OPERATOR_SOURCE);
  SetColor(color);
  cairo_paint(FCr);
  cairo_restore(FCr);
  FCapturing = true;
}

void TVantrelCairoCanvas::FinishCaptureDraw()
{
  // Closes the target but leaves FCapture readable. ReadPixels and EndCapture both come through
  // here, and the flag makes a second call do nothing.
  if (!FCapturing)
    return;
  EndTarget();
  FCapturing = false;
}

bool TVantrelCairoCanvas::ReadPixels(TBytes& data, int32_t& width, int32_t& height, int32_t& stride)
{
  data.clear();
  width = height = stride = 0;
  if (!FCapture)
    return false;
  // Reading ends the drawing: later calls find no open target. The pixels may be read more than
  // once, until EndCapture.
  FinishCaptureDraw();
  cairo_surface_flush(FCapture);
  width = cairo_image_surface_get_width(FCapture);
  height = cairo_image_surface_get_height(FCapture);
  // The copy has no padding between rows. cairo may use a longer stride of its own, hence the copy
  // row by row.
  stride = width * 4;
  const uint8_t* src = cairo_image_surface_get_data(FCapture);
  const int sstride = cairo_image_surface_get_stride(FCapture);
  data.resize(static_cast<size_t>(stride) * height);
  for (int32_t row = 0; row < height; ++row)
    std::memcpy(data.data() + static_cast<size_t>(row) * stride, src + static_cast<size_t>(row) * sstride,
                static_cast<size_t>(stride));
  return true;
}

void TVantrelCairoCanvas::EndCapture()
{
  if (!FCapture)
    return;
  FinishCaptureDraw();
  cairo_surface_destroy(FCapture);
  FCapture = nullptr;
}

// ---------------------------------------------------------------------------
// Fills

void TVantrelCairoCanvas::SetColor(const TVantrelWebColor& c)
{
  // cairo wants unmultiplied channels in 0..1. FCr must exist.
  cairo_set_source_rgba(FCr, c.r / 255.0, c.g / 255.0, c.b / 255.0, c.a / 255.0);
}

void TVantrelCairoCanvas::FillBoxWith(float x, float y, float w, float h, const TVantrelBorderRadii& radii)
{
  // Fills with whatever source the caller has set, a colour or a pattern. Straight boxes are
  // snapped to device pixels; rounded ones keep their exact place, as their edges are smoothed
  // anyway.
  cairo_new_path(FCr);
  if (radii.IsRounded()) {
    AddRoundedRect(x, y, w, h, radii);
  } else {
    double l, t, r, b;
    SnapRect(x, y, w, h, l, t, r, b);
    double rw = r - l, rh = b - t;
    ClampRect(l, t, rw, rh);
    if (rw <= 0 || rh <= 0)
      return;
    cairo_rectangle(FCr, l, t, rw, rh);
  }
  cairo_fill(FCr);
}

void TVantrelCairoCanvas::FillRect(float x, float y, float w, float h, const TVantrelWebColor& color)
{
  if (!Drawable() || color.a == 0 || !Finite({x, y, w, h}))
    return;
  SetColor(color);
  FillBoxWith(x, y, w, h, TVantrelBorderRadii{});
}

void TVantrelCairoCanvas::FillRoundRect(float x, float y, float w, float h, const TVantrelBorderRadii& radii,
                                        const TVantrelWebColor& color)
{
  if (!Drawable() || color.a == 0 || !Finite({x, y, w, h}))
    return;
  SetColor(color);
  FillBoxWith(x, y, w, h, radii);
}

cairo_pattern_t* TVantrelCairoCanvas::MakeGradientPattern(const TVantrelGradientBase& layer, bool linear, float x0,
                                                          float y0, float x1, float y1, float rx, float ry)
{
  // Null means that there is nothing to draw. Otherwise the caller owns the pattern. The radii
  // serve the radial form only, and x1 and y1 the linear one.
  if (layer.Points.size() < 2 || !Finite({x0, y0, x1, y1, rx, ry}))
    return nullptr;
  cairo_pattern_t* p;
  if (linear) {
    p = cairo_pattern_create_linear(x0, y0, x1, y1);
  } else {
    if (!(rx > 0) || !(ry > 0))
      return nullptr;
    // A circle of radius rx in a space squeezed to make it the ellipse.
    p = cairo_pattern_create_radial(0, 0, 0, 0, 0, rx);
    // With centre 100, 100 and radii 50 and 25, y is stretched by 2: the point 100, 125 maps to 0,
    // 50, which is on the circle, so the last colour falls on the ellipse.
    cairo_matrix_t m;
    cairo_matrix_init_scale(&m, 1, rx / ry);
    cairo_matrix_translate(&m, -x0, -y0);
    cairo_pattern_set_matrix(p, &m);
  }
  AddStops(p, layer.Points);
  cairo_pattern_set_extend(p, CAIRO_EXTEND_PAD);
  return p;
}

void TVantrelCairoCanvas::FillBoxPattern(cairo_pattern_t* p, float x, float y, float w, float h,
                                         const TVantrelBorderRadii& radii)
{
  // Takes over the pattern and destroys it even when nothing is drawn. A null pattern is how
  // LinearPattern and RadialPattern report that there is nothing to do.
  if (!p)
    return;
  if (Finite({x, y, w, h})) {
    cairo_set_source(FCr, p);
    FillBoxWith(x, y, w, h, radii);
  }
  cairo_pattern_destroy(p);
}

void TVantrelCairoCanvas::FillRectLinearGradient(float x, float y, float w, float h, const TVantrelBorderRadii& radii,
                                                 const TVantrelLinearGradientLayer& layer)
{
  FillBoxPattern(LinearPattern(layer), x, y, w, h, radii);
}

void TVantrelCairoCanvas::FillRectRadialGradient(float x, float y, float w, float h, const TVantrelBorderRadii& radii,
                                                 const TVantrelRadialGradientLayer& layer)
{
  FillBoxPattern(RadialPattern(layer), x, y, w, h, radii);
}

void TVantrelCairoCanvas::FillRectConicGradient(float x, float y, float w, float h, const TVantrelBorderRadii& radii,
                                                const TVantrelConicGradientLayer& layer)
{
  // The sweep is drawn as 360 flat wedges of one degree, each in the colour at its start, and the
  // box acts as a clip.
  if (!Drawable() || layer.Points.size() < 2 || !Finite({x, y, w, h, layer.Center.x, layer.Center.y, layer.StartAngle}))
    return;
  const double cx = layer.Center.x, cy = layer.Center.y;
  // A corner is at most 1.42 times as far away as the larger of its two axis distances, so a
  // factor of 1.5 makes the wedges cover the box.
  double reach = 1.5 * std::max({std::fabs(x + w - cx), std::fabs(x - cx), std::fabs(y + h - cy), std::fabs(y - cy)});
  reach = std::min(std::max(reach, 1.0), 1e5);
  // The saved transform remembers the layer depth, so the RestoreTransform at the end also pops
  // the clip.
  SaveTransform();
  PushClipRect(TVantrelPosition::Create(x, y, w, h), radii);
  if (Drawable()) {
    cairo_set_antialias(FCr, CAIRO_ANTIALIAS_NONE); // adjacent wedges leave no seams
    for (int j = 0; j < 360; ++j) {
      SetColor(SampleColorPoints(layer.Points, j / 360.0f));
      // CSS starts at the top while cairo's angle 0 points right, hence the 90 degrees. Angles
      // grow clockwise in both, as y points down.
      const double a0 = (j + (layer.StartAngle - 90.0)) * Pi / 180, a1 = (j + 1 + (layer.StartAngle - 90.0)) * Pi / 180;
      cairo_new_path(FCr);
      cairo_move_to(FCr, cx, cy);
      cairo_line_to(FCr, cx + reach * std::cos(a0), cy + reach * std::sin(a0));
      cairo_line_to(FCr, cx + reach * std::cos(a1), cy + reach * std::sin(a1));
      cairo_close_path(FCr);
      cairo_fill(FCr);
    }
    cairo_set_antialias(FCr, CAIRO_ANTIALIAS_DEFAULT);
  }
  RestoreTransform();
}

// ---------------------------------------------------------------------------
// Borders

namespace {

float SideWidth(const TVantrelBorderSide& s)
{
  // The width that counts for drawing: none and hidden have no border, and the negated test also
  // turns a width that is not a number into 0.
  return (s.Style == bsNone || s.Style == bsHidden || !(s.Width > 0)) ? 0.0f : s.Width;
}

} // namespace

void TVantrelCairoCanvas::AddBorderBand(const TVantrelBorders& b, double x, double y, double w, double h, double from,
                                        double to)
{
  // Adds the box outlines that lie at two fractions of the border's width; an even-odd fill of
  // both paints the band between. With borders of 6, fractions 0 and 1/3 give boxes inset by 0 and
  // by 2. A negative fraction ends the loop, which leaves a single outline for stroking.
  for (double f : {from, to}) {
    if (f < 0)
      break;
    const double l = f * SideWidth(b.Left), t = f * SideWidth(b.Top), r = f * SideWidth(b.Right),
                 bo = f * SideWidth(b.Bottom);
    const double fw = w - l - r, fh = h - t - bo;
    // Borders that fill the whole box leave no inner outline, and the band becomes the solid outer
    // box.
    if (fw <= 0 || fh <= 0)
      continue;
    const TVantrelBorderRadii& o = b.Radii;
    // Corner radii shrink by the inset and end square at 0, which keeps the band evenly wide
    // around a corner.
    TVantrelBorderRadii ri{
        static_cast<float>(std::max(0.0, o.TopLeftX - l)),     static_cast<float>(std::max(0.0, o.TopLeftY - t)),
        static_cast<float>(std::max(0.0, o.TopRightX - r)),    static_cast<float>(std::max(0.0, o.TopRightY - t)),
        static_cast<float>(std::max(0.0, o.BottomRightX - r)), static_cast<float>(std::max(0.0, o.BottomRightY - bo)),
        static_cast<float>(std::max(0.0, o.BottomLeftX - l)),  static_cast<float>(std::max(0.0, o.BottomLeftY - bo))};
    AddRoundedRect(x + l, y + t, fw, fh, ri);
  }
}

void TVantrelCairoCanvas::FillBorderBand(const TVantrelBorders& b, double x, double y, double w, double h,
                                         const TVantrelBorderSide& side)
{
  // Draws the band on all sides in the one side's colour. To paint a single side, the caller clips
  // to its wedge first.
  SetColor(side.Color);
  cairo_set_fill_rule(FCr, CAIRO_FILL_RULE_EVEN_ODD);
  cairo_new_path(FCr);
  // A double border is two lines, each a third of the width; from a width of 3 on, each line has
  // at least one unit.
  if (side.Style == bsDouble && side.Width >= 3 && FBorderPass == 0) {
    AddBorderBand(b, x, y, w, h, 0, 1.0 / 3);
    cairo_fill(FCr);
    AddBorderBand(b, x, y, w, h, 2.0 / 3, 1);
  } else if (FBorderPass == 1 || FBorderPass == 2) {
    // Pass 1 covers the outer half of the border, fractions 0 to 0.5, and pass 2 the inner half.
    AddBorderBand(b, x, y, w, h, (FBorderPass - 1) / 2.0, FBorderPass / 2.0);
  } else {
    AddBorderBand(b, x, y, w, h, 0, 1);
  }
  cairo_fill(FCr);
  // The other fills expect the winding rule and do not set it themselves.
  cairo_set_fill_rule(FCr, CAIRO_FILL_RULE_WINDING);
}

void TVantrelCairoCanvas::SetBorderDash(const TVantrelBorderSide& side, double length)
{
  const double w = side.Width;
  cairo_set_line_cap(FCr, side.Style == bsDotted ? CAIRO_LINE_CAP_ROUND : CAIRO_LINE_CAP_BUTT);
  cairo_set_line_join(FCr, CAIRO_LINE_JOIN_MITER);
  cairo_set_miter_limit(FCr, 10);
  // Without a length the pattern cannot be fitted to the line. The lower bound of 0.01 avoids a
  // pattern of zeros, which cairo rejects with an error.
  if (length <= 0 || w <= 0) {
    // The standard patterns, in stroke widths: dots {0, 2}, dashes {2, 2}.
    const double dot[2] = {0, 2 * std::max(w, 0.01)}, dash[2] = {2 * std::max(w, 0.01), 2 * std::max(w, 0.01)};
    cairo_set_dash(FCr, side.Style == bsDotted ? dot : dash, 2, 0);
    return;
  }
  if (side.Style == bsDotted) {
    // Dots are dashes of length 0 with round caps. Their spacing is stretched so that a whole
    // number fits: length 90 and width 4 give 11.25, so 11 steps of 8.18.
    const double n = std::max(1.0, std::nearbyint(length / (2 * w)));
    const double d[2] = {0, length / n};
    cairo_set_dash(FCr, d, 2, 0);
  } else {
    // A dash and its gap take about three widths. Length 100 and width 4 give 8 periods of 12.5,
    // with dashes of 8.33 and gaps of 4.17. The offset of a third of a period starts the line in
    // the middle of a dash and ends it there too, so the corners are covered.
    const double n = std::max(1.0, std::nearbyint(length / (3 * w)));
    const double p = length / n;
    const double d[2] = {2 * p / 3, p / 3};
    cairo_set_dash(FCr, d, 2, p / 3);
  }
}

void TVantrelCairoCanvas::DrawBorderLine(const TVantrelBorderSide& side, double x1, double y1, double x2, double y2)
{
  SetColor(side.Color);
  // The sum of both distances is the true length here, as border lines run along one axis.
  SetBorderDash(side, std::fabs(x2 - x1) + std::fabs(y2 - y1));
  cairo_set_line_width(FCr, side.Width);
  cairo_new_path(FCr);
  cairo_move_to(FCr, x1, y1);
  cairo_line_to(FCr, x2, y2);
  cairo_stroke(FCr);
  // The dash is part of cairo's state; left in place it would break up later strokes.
  cairo_set_dash(FCr, nullptr, 0, 0);
}

void TVantrelCairoCanvas::DrawBorders(const TVantrelBorders& borders, const TVantrelPosition& rect, bool isRoot)
{
  if (!Drawable() || !borders.HasWidth() || !Finite({rect.x, rect.y, rect.width, rect.height}))
    return;
  const TVantrelBorderSide* in[4] = {&borders.Top, &borders.Right, &borders.Bottom, &borders.Left};
  // Groove and ridge are drawn as two borders of half the width with opposite shading. For a
  // groove the outer half is inset and the inner half outset, for a ridge the other way round.
  if (FBorderPass == 0) {
    bool grooveRidge = false;
    for (auto* s : in)
      grooveRidge |= s->Style == bsGroove || s->Style == bsRidge;
    if (grooveRidge) {
      for (int pass = 1; pass <= 2; ++pass) {
        TVantrelBorders copy = borders;
        for (TVantrelBorderSide* s : {&copy.Left, &copy.Top, &copy.Right, &copy.Bottom}) {
          if (s->Style == bsGroove)
            s->Style = pass == 1 ? bsInset : bsOutset;
          else if (s->Style == bsRidge)
            s->Style = pass == 1 ? bsOutset : bsInset;
        }
        // The pass number tells FillBorderBand which half to draw and keeps the nested call from
        // splitting again.
        FBorderPass = pass;
        DrawBorders(copy, rect, isRoot);
        FBorderPass = 0;
      }
      return;
    }
  }
  TVantrelBorders B = borders;
  B.ShadeInsetOutset();
  const TVantrelBorderSide* sides[4] = {&B.Top, &B.Right, &B.Bottom, &B.Left};
  const bool rounded = B.Radii.IsRounded();
  const TVantrelBorderSide* first = nullptr;
  bool dashed = false, uniform = true;
  // Sides without width do not count. Widths are not compared, since one band can have different
  // widths on its sides.
  for (auto* s : sides) {
    if (SideWidth(*s) <= 0)
      continue;
    dashed |= s->Style == bsDotted || s->Style == bsDashed;
    if (!first)
      first = s;
    else if (s->Style != first->Style || !(s->Color == first->Color))
      uniform = false;
  }
  if (!first)
    return;
  const double X = rect.x, Y = rect.y, W = rect.width, H = rect.height;
  // A border of one style and colour is filled in a single step, so there are no joints at the
  // corners, and a translucent colour is not laid on twice.
  if (uniform && !dashed) {
    FillBorderBand(B, X, Y, W, H, *first);
    return;
  }
  const double wl = SideWidth(B.Left), wt = SideWidth(B.Top), wr = SideWidth(B.Right), wb = SideWidth(B.Bottom);
  // Outer corners in O and inner corners in I, clockwise from the top left. Side i runs from
  // corner i to corner i + 1, which matches the order in sides.
  const double O[4][2] = {{X, Y}, {X + W, Y}, {X + W, Y + H}, {X, Y + H}};
  const double I[4][2] = {{X + wl, Y + wt}, {X + W - wr, Y + wt}, {X + W - wr, Y + H - wb}, {X + wl, Y + H - wb}};
  double E[4][2];
  for (int k = 0; k < 4; ++k) {
    // E lengthens the line from outer to inner corner until it reaches the middle of the box in
    // the nearer direction. In a 100 x 40 box with borders of 10, f is first 5 and then 20 / 10 =
    // 2, so the top left line ends at 20, 20, where it meets the bottom left one. A factor below 1
    // would fall short of the inner corner.
    double f = 1;
    const double dx = std::fabs(I[k][0] - O[k][0]), dy = std::fabs(I[k][1] - O[k][1]);
    if (dx > 0.001)
      f = std::max(1.0, (W / 2) / dx);
    if (dy > 0.001 && (f == 1 || (H / 2) / dy < f))
      f = std::max(1.0, (H / 2) / dy);
    E[k][0] = O[k][0] + f * (I[k][0] - O[k][0]);
    E[k][1] = O[k][1] + f * (I[k][1] - O[k][1]);
  }
  auto quad = [this](const double* p0, const double* p1, const double* p2, const double* p3) {
    cairo_new_path(FCr);
    cairo_move_to(FCr, p0[0], p0[1]);
    cairo_line_to(FCr, p1[0], p1[1]);
    cairo_line_to(FCr, p2[0], p2[1]);
    cairo_line_to(FCr, p3[0], p3[1]);
    cairo_close_path(FCr);
  };
  for (int i = 0; i < 4; ++i) {
    const TVantrelBorderSide& side = *sides[i];
    if (SideWidth(side) <= 0)
      continue;
    const int j = (i + 1) % 4;
    const bool dotOrDash = side.Style == bsDotted || side.Style == bsDashed;
    if (!rounded && side.Style == bsDotted) {
      // The line runs between the middles of the two corners, so neighbouring sides meet in one
      // point and share the dot there.
      DrawBorderLine(side, (O[i][0] + I[i][0]) / 2, (O[i][1] + I[i][1]) / 2, (O[j][0] + I[j][0]) / 2,
                     (O[j][1] + I[j][1]) / 2);
      continue;
    }
    if (!rounded && side.Style == bsDashed) {
      double m1x = (O[i][0] + I[i][0]) / 2, m1y = (O[i][1] + I[i][1]) / 2;
      double m2x = (O[j][0] + I[j][0]) / 2, m2y = (O[j][1] + I[j][1]) / 2;
      // Dashes start at the outer edge of the box instead, on the centre line of the side, so that
      // the corner squares are covered.
      if (i == 0 || i == 2) {
        m1x = O[i][0];
        m2x = O[j][0];
      } else {
        m1y = O[i][1];
        m2y = O[j][1];
      }
      // In the corners two sides overlap. That shows when their colours differ or shine through,
      // and then each side is clipped to its own shape.
      if (!uniform || side.Color.a != 255) {
        quad(O[i], O[j], I[j], I[i]);
        if (PushClipGeometry())
          DrawBorderLine(side, m1x, m1y, m2x, m2y);
        // Pops in either case: PushClipGeometry leaves an entry even when it returns false.
        PopLayer();
      } else {
        DrawBorderLine(side, m1x, m1y, m2x, m2y);
      }
      continue;
    }
    // Plain straight sides are simple four-cornered shapes that meet on the corner lines and need
    // no clip.
    if (!rounded && side.Style != bsDouble && FBorderPass == 0) {
      SetColor(side.Color);
      quad(O[i], O[j], I[j], I[i]);
      cairo_fill(FCr);
      continue;
    }
    // The side's wedge of the box, out to the mitre lines.
    quad(O[i], O[j], E[j], E[i]);
    if (PushClipGeometry()) {
      if (!dotOrDash) {
        FillBorderBand(B, X, Y, W, H, side);
      } else {
        SetColor(side.Color);
        // The length of a curved outline is not worked out, so 0 selects the standard pattern.
        SetBorderDash(side, 0);
        cairo_set_line_width(FCr, side.Width);
        cairo_new_path(FCr);
        // The negative second fraction leaves one outline, halfway through the border, which is
        // then stroked at the side's width.
        AddBorderBand(B, X, Y, W, H, 0.5, -1);
        cairo_stroke(FCr);
        cairo_set_dash(FCr, nullptr, 0, 0);
      }
    }
    PopLayer();
  }
}

// ---------------------------------------------------------------------------
// Shapes and paths

namespace {

// A new path of the ellipse inscribed in the rectangle: the unit circle,
// scaled in a saved state so that the line width stays as it is.
void EllipsePath(cairo_t* cr, float x, float y, float w, float h)
{
  cairo_new_path(cr);
  cairo_save(cr);
  cairo_translate(cr, x + w / 2.0, y + h / 2.0);
  cairo_scale(cr, w / 2.0, h / 2.0);
  cairo_arc(cr, 0, 0, 1, 0, 2 * Pi);
  cairo_restore(cr);
}

} // namespace

void TVantrelCairoCanvas::FillEllipse(float x, float y, float w, float h, const TVantrelWebColor& color)
{
  // A width or height of 0 is refused because EllipsePath would scale by 0, which puts the cairo
  // context into a lasting error state.
  if (!Drawable() || color.a == 0 || !Finite({x, y, w, h}) || w == 0 || h == 0)
    return;
  SetColor(color);
  EllipsePath(FCr, x, y, w, h);
  cairo_fill(FCr);
}

void TVantrelCairoCanvas::StrokeEllipse(float x, float y, float w, float h, const TVantrelWebColor& color, float width)
{
  if (!Drawable() || color.a == 0 || !Finite({x, y, w, h, width}) || !(width > 0) || w == 0 || h == 0)
    return;
  SetColor(color);
  EllipsePath(FCr, x, y, w, h);
  cairo_set_line_width(FCr, width);
  cairo_set_line_cap(FCr, CAIRO_LINE_CAP_BUTT);
  cairo_set_line_join(FCr, CAIRO_LINE_JOIN_MITER);
  cairo_stroke(FCr);
}

void TVantrelCairoCanvas::StrokeRect(float x, float y, float w, float h, const TVantrelWebColor& color, float width)
{
  if (!Drawable() || color.a == 0 || !Finite({x, y, w, h, width}) || !(width > 0))
    return;
  double l, t, r, b;
  // The edges are snapped like those of a fill, and the line is centred on them, half inside and
  // half outside the box.
  SnapRect(x, y, w, h, l, t, r, b);
  double rw = r - l, rh = b - t;
  ClampRect(l, t, rw, rh);
  SetColor(color);
  cairo_new_path(FCr);
  cairo_rectangle(FCr, l, t, rw, rh);
  cairo_set_line_width(FCr, width);
  cairo_set_line_cap(FCr, CAIRO_LINE_CAP_BUTT);
  cairo_set_line_join(FCr, CAIRO_LINE_JOIN_MITER);
  cairo_set_miter_limit(FCr, 10);
  cairo_stroke(FCr);
}

void TVantrelCairoCanvas::DrawLine(float x1, float y1, float x2, float y2, const TVantrelWebColor& color, float width,
                                   uint8_t dashStyle)
{
  if (!Drawable() || color.a == 0 || !Finite({x1, y1, x2, y2, width}) || !(width > 0))
    return;
  SetColor(color);
  // Style 2 is dotted and 3 dashed; other values draw solid. A dash of length 0 with round caps is
  // a dot as wide as the line, one every two widths.
  if (dashStyle == 2 || dashStyle == 3) {
    cairo_set_line_cap(FCr, CAIRO_LINE_CAP_ROUND);
    cairo_set_line_join(FCr, CAIRO_LINE_JOIN_ROUND);
    const double dot[2] = {0, 2.0 * width}, dash[2] = {2.0 * width, 2.0 * width};
    cairo_set_dash(FCr, dashStyle == 2 ? dot : dash, 2, 0);
  } else {
    cairo_set_line_cap(FCr, CAIRO_LINE_CAP_BUTT);
  }
  cairo_set_line_width(FCr, width);
  cairo_new_path(FCr);
  cairo_move_to(FCr, x1, y1);
  cairo_line_to(FCr, x2, y2);
  cairo_stroke(FCr);
  cairo_set_dash(FCr, nullptr, 0, 0);
}

void TVantrelCairoCanvas::DrawPolyline(std::span<const float> points, const TVantrelWebColor& color, float width)
{
  // The points are x and y in turn, and a single value left over at the end is ignored.
  const size_t n = points.size() / 2;
  if (!Drawable() || color.a == 0 || n < 2 || !std::isfinite(width) || !(width > 0))
    return;
  SetColor(color);
  cairo_new_path(FCr);
  // Points that are not finite are left out. If that hits the first one, the next line_to starts
  // the line, as cairo treats it as a move when there is no current point.
  for (size_t i = 0; i < n; ++i)
    if (std::isfinite(points[2 * i]) && std::isfinite(points[2 * i + 1]))
      (i == 0 ? cairo_move_to : cairo_line_to)(FCr, points[2 * i], points[2 * i + 1]);
  cairo_set_line_width(FCr, width);
  cairo_set_line_cap(FCr, CAIRO_LINE_CAP_ROUND);
  cairo_set_line_join(FCr, CAIRO_LINE_JOIN_ROUND);
  cairo_stroke(FCr);
}

void TVantrelCairoCanvas::BeginPath()
{
  // The path is recorded as commands and given to cairo only when it is painted, so the transform
  // in force at that moment applies to it.
  FPath.clear();
  FPathOpen = true;
  FFigureOpen = false;
  FHasMovePoint = false;
}

void TVantrelCairoCanvas::MoveTo(float x, float y)
{
  // A MoveTo without BeginPath opens a new path by itself.
  if (!FPathOpen)
    BeginPath();
  if (!FPathOpen)
    return;
  FPath.push_back(TPathCmd{0, {x, y}});
  FFigureOpen = true;
  FMoveX = x;
  FMoveY = y;
  FHasMovePoint = true;
}

void TVantrelCairoCanvas::LineTo(float x, float y)
{
  if (!FPathOpen)
    return;
  // After ClosePath a further line starts a new figure at the point of the last MoveTo, as in SVG
  // path data. Before a first MoveTo there is no such point, and the line is dropped.
  if (!FFigureOpen && FHasMovePoint) {
    FPath.push_back(TPathCmd{0, {FMoveX, FMoveY}});
    FFigureOpen = true;
  }
  if (FFigureOpen)
    FPath.push_back(TPathCmd{1, {x, y}});
}

void TVantrelCairoCanvas::CubicTo(float x1, float y1, float x2, float y2, float x, float y)
{
  if (!FPathOpen)
    return;
  // The same restart as in LineTo.
  if (!FFigureOpen && FHasMovePoint) {
    FPath.push_back(TPathCmd{0, {FMoveX, FMoveY}});
    FFigureOpen = true;
  }
  if (FFigureOpen)
    FPath.push_back(TPathCmd{2, {x1, y1, x2, y2, x, y}});
}

void TVantrelCairoCanvas::ClosePath()
{
  if (FPathOpen && FFigureOpen) {
    FPath.push_back(TPathCmd{3, {}});
    // The move point is kept, so that drawing can go on from it.
    FFigureOpen = false;
  }
}

void TVantrelCairoCanvas::ReplayPath()
{
  cairo_new_path(FCr);
  for (const TPathCmd& c : FPath) {
    bool ok = true;
    // A curve has six coordinates, a close none, and moves and lines have two. A command with a
    // bad coordinate is skipped as a whole. FPath itself stays unchanged.
    for (int i = 0; i < (c.Kind == 2 ? 6 : c.Kind == 3 ? 0 : 2); ++i)
      ok &= std::isfinite(c.P[i]);
    if (!ok)
      continue;
    switch (c.Kind) {
    case 0:
      cairo_move_to(FCr, c.P[0], c.P[1]);
      break;
    case 1:
      cairo_line_to(FCr, c.P[0], c.P[1]);
      break;
    case 2:
      cairo_curve_to(FCr, c.P[0], c.P[1], c.P[2], c.P[3], c.P[4], c.P[5]);
      break;
    default:
      cairo_close_path(FCr);
      break;
    }
  }
}

void TVantrelCairoCanvas::ConsumePath()
{
  // Painting uses the path up. With FPathOpen false, LineTo and CubicTo are ignored until
  // BeginPath or MoveTo.
  FPath.clear();
  FPathOpen = false;
  FFigureOpen = false;
  FHasMovePoint = false;
}

void TVantrelCairoCanvas::ApplyStrokeStyle(float width)
{
  static const cairo_line_cap_t caps[4] = {CAIRO_LINE_CAP_BUTT, CAIRO_LINE_CAP_ROUND, CAIRO_LINE_CAP_SQUARE,
                                           CAIRO_LINE_CAP_BUTT};
  static const cairo_line_join_t joins[4] = {CAIRO_LINE_JOIN_MITER, CAIRO_LINE_JOIN_ROUND, CAIRO_LINE_JOIN_BEVEL,
                                             CAIRO_LINE_JOIN_MITER};
  // The mask keeps the index inside the four entries, the last of which repeats the default.
  cairo_set_line_cap(FCr, caps[LineCap() & 3]);
  cairo_set_line_join(FCr, joins[LineJoin() & 3]);
  cairo_set_miter_limit(FCr, 4.0);
  cairo_set_line_width(FCr, width);
  // Dashes are in user units; a pattern cairo cannot take (negative, not a
  // number, all zero) strokes solid.
  const std::vector<float>& dash = Dash();
  // The caller clears the dash after its stroke, since this setting stays in the cairo context.
  bool usable = !dash.empty() && std::isfinite(DashOffset()), anyPositive = false;
  std::vector<double> d;
  for (float v : dash) {
    usable &= std::isfinite(v) && v >= 0;
    anyPositive |= v > 0;
    d.push_back(v);
  }
  if (usable && anyPositive)
    cairo_set_dash(FCr, d.data(), static_cast<int>(d.size()), DashOffset());
  else
    cairo_set_dash(FCr, nullptr, 0, 0);
}

void TVantrelCairoCanvas::FillPath(const TVantrelWebColor& color, bool evenOdd)
{
  // The path is used up even when nothing can be drawn, so it does not leak into the next shape.
  if (Drawable() && color.a != 0) {
    ReplayPath();
    cairo_set_fill_rule(FCr, evenOdd ? CAIRO_FILL_RULE_EVEN_ODD : CAIRO_FILL_RULE_WINDING);
    SetColor(color);
    cairo_fill(FCr);
    cairo_set_fill_rule(FCr, CAIRO_FILL_RULE_WINDING);
  }
  ConsumePath();
}

void TVantrelCairoCanvas::StrokePath(const TVantrelWebColor& color, float width)
{
  if (Drawable() && color.a != 0 && std::isfinite(width) && width > 0) {
    ReplayPath();
    SetColor(color);
    ApplyStrokeStyle(width);
    cairo_stroke(FCr);
    cairo_set_dash(FCr, nullptr, 0, 0);
  }
  ConsumePath();
}

void TVantrelCairoCanvas::FillAndStrokePath(const TVantrelWebColor& fillColor, const TVantrelWebColor& strokeColor,
                                            float width, bool evenOdd)
{
  if (Drawable()) {
    ReplayPath();
    if (fillColor.a != 0) {
      cairo_set_fill_rule(FCr, evenOdd ? CAIRO_FILL_RULE_EVEN_ODD : CAIRO_FILL_RULE_WINDING);
      SetColor(fillColor);
      // Keeps the path for the stroke, which comes second so that it lies on top of the fill.
      cairo_fill_preserve(FCr);
      cairo_set_fill_rule(FCr, CAIRO_FILL_RULE_WINDING);
    }
    if (strokeColor.a != 0 && std::isfinite(width) && width > 0) {
      SetColor(strokeColor);
      ApplyStrokeStyle(width);
      cairo_stroke_preserve(FCr);
      cairo_set_dash(FCr, nullptr, 0, 0);
    }
    // Both steps above preserve the path, so it is cleared here.
    cairo_new_path(FCr);
  }
  ConsumePath();
}

void TVantrelCairoCanvas::ClearPath()
{
  ConsumePath();
}

void TVantrelCairoCanvas::ClipToPath(bool evenOdd)
{
  if (!CanPushLayer() || FPath.empty())
    return; // the path stays until the next BeginPath
  ReplayPath();
  cairo_set_fill_rule(FCr, evenOdd ? CAIRO_FILL_RULE_EVEN_ODD : CAIRO_FILL_RULE_WINDING);
  PushClipGeometry();
  cairo_set_fill_rule(FCr, CAIRO_FILL_RULE_WINDING);
  ConsumePath();
}

namespace {

// The layer's geometry maps to user space through its transform: the
// pattern takes the inverse in front of its own matrix.
bool ApplyLayerTransform(cairo_pattern_t* p, const TVantrelGradientBase& layer)
{
  if (!layer.HasTransform)
    return true;
  const TVantrelMatrix& t = layer.Transform;
  cairo_matrix_t m, inv, pm, r;
  cairo_matrix_init(&m, t.a, t.b, t.c, t.d, t.e, t.f);
  // A transform that flattens the gradient has no inverse; false then tells the caller to paint
  // nothing.
  if (!Invertible(m))
    return false;
  inv = m;
  cairo_matrix_invert(&inv);
  cairo_pattern_get_matrix(p, &pm);
  cairo_matrix_multiply(&r, &inv, &pm);
  cairo_pattern_set_matrix(p, &r);
  return true;
}

} // namespace

void TVantrelCairoCanvas::FillPathPattern(cairo_pattern_t* p, const TVantrelGradientBase& layer, bool evenOdd)
{
  // Owns the pattern from here on: it is destroyed and the path used up on either way through.
  if (p && ApplyLayerTransform(p, layer)) {
    ReplayPath();
    cairo_set_fill_rule(FCr, evenOdd ? CAIRO_FILL_RULE_EVEN_ODD : CAIRO_FILL_RULE_WINDING);
    cairo_set_source(FCr, p);
    cairo_fill(FCr);
    cairo_set_fill_rule(FCr, CAIRO_FILL_RULE_WINDING);
  }
  if (p)
    cairo_pattern_destroy(p);
  ConsumePath();
}

void TVantrelCairoCanvas::StrokePathPattern(cairo_pattern_t* p, float width)
{
  // The layer's geometry is taken as user space here; its transform is not
  // applied to strokes.
  if (p && std::isfinite(width) && width > 0) {
    ReplayPath();
    cairo_set_source(FCr, p);
    ApplyStrokeStyle(width);
    cairo_stroke(FCr);
    cairo_set_dash(FCr, nullptr, 0, 0);
  }
  if (p)
    cairo_pattern_destroy(p);
  ConsumePath();
}

cairo_pattern_t* TVantrelCairoCanvas::LinearPattern(const TVantrelLinearGradientLayer& layer)
{
  // Not being able to draw is reported as null, so the callers need no test of their own. The two
  // 1s only fill the radii, which a linear gradient does not use.
  return Drawable() ? MakeGradientPattern(layer, true, layer.StartPoint.x, layer.StartPoint.y, layer.EndPoint.x,
                                          layer.EndPoint.y, 1, 1)
                    : nullptr;
}

cairo_pattern_t* TVantrelCairoCanvas::RadialPattern(const TVantrelRadialGradientLayer& layer)
{
  return Drawable()
             ? MakeGradientPattern(layer, false, layer.Center.x, layer.Center.y, 0, 0, layer.RadiusX, layer.RadiusY)
             : nullptr;
}

void TVantrelCairoCanvas::FillPathLinearGradient(const TVantrelLinearGradientLayer& layer, bool evenOdd)
{
  FillPathPattern(LinearPattern(layer), layer, evenOdd);
}

void TVantrelCairoCanvas::FillPathRadialGradient(const TVantrelRadialGradientLayer& layer, bool evenOdd)
{
  FillPathPattern(RadialPattern(layer), layer, evenOdd);
}

void TVantrelCairoCanvas::StrokePathLinearGradient(const TVantrelLinearGradientLayer& layer, float width)
{
  StrokePathPattern(LinearPattern(layer), width);
}

void TVantrelCairoCanvas::StrokePathRadialGradient(const TVantrelRadialGradientLayer& layer, float width)
{
  StrokePathPattern(RadialPattern(layer), width);
}

// ---------------------------------------------------------------------------
// Images

TVantrelCairoCanvas::TImage* TVantrelCairoCanvas::Image(TVantrelImageHandle image) const
{
  auto* img = static_cast<TImage*>(image);
  // The handle is looked up before it is followed, so one that was freed or belongs to another
  // canvas gives null.
  return img && FImages.count(img) ? img : nullptr;
}

TVantrelImageHandle TVantrelCairoCanvas::CreateImage(int32_t width, int32_t height, const uint8_t* pixels,
                                                     int32_t stride)
{
  // UsableSize comes before width * 4, which therefore cannot overflow.
  if (!pixels || !UsableSize(width, height) || stride < width * 4)
    return nullptr;
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
  if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(s);
    return nullptr;
  }
  // cairo asks for a flush before its pixels are written directly and for mark_dirty after it, or
  // it may go on using older content.
  cairo_surface_flush(s);
  uint8_t* dst = cairo_image_surface_get_data(s);
  const int dstride = cairo_image_surface_get_stride(s);
  // Copies width * 4 bytes per row, as the two strides may differ. The caller keeps its own
  // pixels.
  for (int32_t row = 0; row < height; ++row)
    std::memcpy(dst + static_cast<size_t>(row) * dstride, pixels + static_cast<size_t>(row) * stride,
                static_cast<size_t>(width) * 4);
  cairo_surface_mark_dirty(s);
  auto* img = new TImage{s, width, height, false, 0, nullptr};
  FImages.insert(img);
  return img;
}

void TVantrelCairoCanvas::FreeImage(TVantrelImageHandle image)
{
  TImage* img = Image(image);
  if (!img)
    return;
  // Taken out first, so the handle is already unknown while an SVG picture's renderer is destroyed
  // by the delete below.
  FImages.erase(img);
  if (img->Surface)
    cairo_surface_destroy(img->Surface);
  delete img;
}

TVantrelImageHandle TVantrelCairoCanvas::LoadSvgImage(const void* data, int32_t length)
{
  if (!data || length <= 0)
    return nullptr;
  auto svg = std::make_unique<TVantrelSvgCanvasRenderer>(*this);
  // A picture loaded while another draws sits one level deeper.
  svg->NestingDepth = TVantrelSvgCanvasRenderer::DrawDepth();
  float w = 0, h = 0;
  // On failure the renderer goes with its unique pointer, and no image is registered.
  if (!svg->LoadFromBuffer(data, length, w, h))
    return nullptr;
  auto* img = new TImage{nullptr,
                         static_cast<int32_t>(std::clamp(std::nearbyint(double(w)), 0.0, 1e9)),
                         static_cast<int32_t>(std::clamp(std::nearbyint(double(h)), 0.0, 1e9)),
                         !svg->HasSize(),
                         svg->AspectRatio(),
                         nullptr};
  img->Svg = std::move(svg);
  FImages.insert(img);
  return img;
}

TVantrelSvgRendererBase* TVantrelCairoCanvas::GetImageSvg(TVantrelImageHandle image)
{
  TImage* img = Image(image);
  // The renderer stays the image's own; the pointer ends with FreeImage. It is null for a bitmap
  // or an unknown handle.
  return img ? img->Svg.get() : nullptr;
}

void TVantrelCairoCanvas::GetImageSize(TVantrelImageHandle image, float& width, float& height)
{
  TImage* img = Image(image);
  width = img ? static_cast<float>(img->Width) : 0.0f;
  height = img ? static_cast<float>(img->Height) : 0.0f;
}

bool TVantrelCairoCanvas::GetImageAspect(TVantrelImageHandle image, float& ratio)
{
  TImage* img = Image(image);
  ratio = 0;
  // False, with a ratio of 0, when the picture has a size of its own or is a bitmap.
  if (!img || !img->HasAspect)
    return false;
  ratio = img->Aspect;
  return true;
}

void TVantrelCairoCanvas::DrawImage(TVantrelImageHandle image, float x, float y, float w, float h)
{
  TImage* img = Image(image);
  if (!img || !Drawable() || !Finite({x, y, w, h}))
    return;
  if (img->Svg) {
    // An SVG picture is drawn as shapes into the exact box, without the snapping that bitmaps get
    // below.
    if (w > 0 && h > 0)
      img->Svg->Draw(x, y, w, h);
    return;
  }
  double l, t, r, b;
  SnapRect(x, y, w, h, l, t, r, b);
  if (!(r > l) || !(b > t))
    return;
  cairo_pattern_t* p = cairo_pattern_create_for_surface(img->Surface);
  cairo_matrix_t m;
  // Leads from the snapped box to the image. An image 200 wide in a box at x 10 with width 100 has
  // factor 2, so x = 60 reads column 100.
  cairo_matrix_init_scale(&m, img->Width / (r - l), img->Height / (b - t));
  cairo_matrix_translate(&m, -l, -t);
  cairo_pattern_set_matrix(p, &m);
  cairo_pattern_set_filter(p, CAIRO_FILTER_BILINEAR);
  cairo_pattern_set_extend(p, CAIRO_EXTEND_PAD); // edges keep their colour when scaled
  // Only the painted area is cut to what is visible. The matrix keeps the full box, so cutting
  // does not change the scale of the picture.
  double cx = l, cy = t, cw = r - l, ch = b - t;
  ClampRect(cx, cy, cw, ch);
  cairo_new_path(FCr);
  cairo_rectangle(FCr, cx, cy, cw, ch);
  cairo_set_source(FCr, p);
  cairo_fill(FCr);
  cairo_pattern_destroy(p);
}

void TVantrelCairoCanvas::DrawImageTiled(TVantrelImageHandle image, float x, float y, float tileW, float tileH,
                                         float areaX, float areaY, float areaW, float areaH)
{
  TImage* img = Image(image);
  if (img && img->Svg) // drawn tile by tile, or through off-screen blocks
    return TVantrelCanvas::DrawImageTiled(image, x, y, tileW, tileH, areaX, areaY, areaW, areaH);
  if (!img || !Drawable() || !Finite({x, y, tileW, tileH, areaX, areaY, areaW, areaH}) || !(tileW > 0) ||
      !(tileH > 0) || !(areaW > 0) || !(areaH > 0))
    return;
  cairo_matrix_t brush;
  // Maps the image to its first tile at x, y; cairo wants the opposite direction, hence the
  // inversion. REPEAT then continues the tiles both ways, so the first tile need not lie inside
  // the area.
  cairo_matrix_init(&brush, tileW / img->Width, 0, 0, tileH / img->Height, x, y);
  if (!Invertible(brush))
    return;
  cairo_matrix_invert(&brush);
  double l, t, r, b;
  // The filled area is snapped and cut, while the tile grid keeps its exact place and size.
  SnapRect(areaX, areaY, areaW, areaH, l, t, r, b);
  double w = r - l, h = b - t;
  ClampRect(l, t, w, h);
  if (w <= 0 || h <= 0)
    return;
  cairo_pattern_t* p = cairo_pattern_create_for_surface(img->Surface);
  cairo_pattern_set_matrix(p, &brush);
  cairo_pattern_set_filter(p, CAIRO_FILTER_BILINEAR);
  cairo_pattern_set_extend(p, CAIRO_EXTEND_REPEAT);
  cairo_new_path(FCr);
  cairo_rectangle(FCr, l, t, w, h);
  cairo_set_source(FCr, p);
  cairo_fill(FCr);
  cairo_pattern_destroy(p);
}

TVantrelImageHandle TVantrelCairoCanvas::LoadImageStream(TByteSpan data)
{
  if (data.empty())
    return nullptr;
  // The still-image decoder goes first; what it does not take is left to the base class.
  if (TVantrelImageHandle img = DecodeStillImage(sdkImaging, data))
    return img;
  return TVantrelCanvas::LoadImageStream(data);
}

TVantrelImageHandle TVantrelCairoCanvas::LoadImageFile(const std::string& fileName)
{
  const std::string ext = LowerAscii(std::filesystem::path(fileName).extension().string());
  TBytes data;
  if (!ReadImageFile(fileName, data) || data.empty())
    return nullptr;
  // SVG is recognised by the file's extension, since it is text. Other formats are tried on the
  // data itself.
  if (ext == ".svg")
    return LoadSvgImage(data.data(), static_cast<int32_t>(data.size()));
  if (TVantrelImageHandle img = DecodeStillImage(sdkImaging, data))
    return img;
  // The test for WebP below reads bytes 0 to 3 and 8 to 11, so at least 12 are needed.
  if (data.size() < 12)
    return nullptr;
  if (TVantrelImageHandle img = LoadImageStream(data))
    return img;
  if (std::memcmp(data.data(), "RIFF", 4) == 0 && std::memcmp(data.data() + 8, "WEBP", 4) == 0)
    return DecodeStillImage(sdkWebP, data);
  return nullptr;
}

// ---------------------------------------------------------------------------
// Fonts and text

bool TVantrelCairoCanvas::FamilyExists(const std::string& name)
{
  // Brings the list of names up to date first, as a web font may have been added by another
  // canvas.
  SyncFonts();
  return FFontMapState->Families.count(LowerAscii(name)) > 0;
}

std::string TVantrelCairoCanvas::ResolveFamily(const std::string& familyList)
{
  const std::string r = ResolveFontFamily(familyList, [this](const std::string& f) { return FamilyExists(f); });
  if (FamilyExists(r))
    return r;
  // The generic families stand for installed fonts of other names here;
  // fontconfig knows its own generic names.
  std::string_view list = familyList;
  size_t start = 0;
  // The last entry has no comma, so comma becomes the length of the list and start then goes one
  // past it, which ends the loop.
  while (start <= list.size()) {
    size_t comma = std::min(list.find(',', start), list.size());
    std::string e = LowerAscii(std::string(list.substr(start, comma - start)));
    // Strips blanks and quotes. An entry of nothing else becomes empty and matches no name.
    e.erase(0, e.find_first_not_of(" \t\r\n\f\"'"));
    e.erase(e.find_last_not_of(" \t\r\n\f\"'") + 1);
    if (e == "monospace" || e == "sans-serif" || e == "serif" || e == "cursive" || e == "fantasy")
      return e;
    if (e == "system-ui")
      return "sans-serif";
    start = comma + 1;
  }
  // No generic name was found either; the family goes on as it is, and font matching picks a
  // substitute.
  return r;
}

TVantrelCairoCanvas::TFont* TVantrelCairoCanvas::Font(TVantrelFontHandle font) const
{
  auto* f = reinterpret_cast<TFont*>(static_cast<uintptr_t>(font));
  // A handle is the font's address as a number. It is looked up before use, so unknown ones give
  // null.
  return f && FFonts.count(f) ? f : nullptr;
}

TVantrelFontHandle TVantrelCairoCanvas::CreateFont(const TVantrelFontDescription& desc, TVantrelFontMetrics& metrics)
{
  // 0 stands for no font, and metrics is left untouched.
  if (!std::isfinite(desc.Size) || !(desc.Size > 0) || desc.Size > 1e5f)
    return 0;
  SyncFonts();
  const int32_t weight = std::clamp(desc.Weight, 1, 950);
  const std::string family = ResolveFamily(desc.Family);
  PangoFontDescription* pd = pango_font_description_new();
  pango_font_description_set_family(pd, family.c_str());
  pango_font_description_set_weight(pd, static_cast<PangoWeight>(weight));
  pango_font_description_set_style(pd, desc.Style == 1 ? PANGO_STYLE_ITALIC : PANGO_STYLE_NORMAL);
  pango_font_description_set_stretch(pd, PANGO_STRETCH_NORMAL);
  // An absolute size is in device units, so Pango does not apply the resolution to it a second
  // time. Pango counts in units of 1/PANGO_SCALE.
  pango_font_description_set_absolute_size(pd, desc.Size * PANGO_SCALE);

  TVantrelFontMetrics m;
  const double S = desc.Size;
  bool designMetrics = false;
  // The line metrics are read from the font file and scaled here, not taken from Pango, so they
  // are not rounded to pixels.
  if (PangoFont* pf = pango_font_map_load_font(FFontMap, FMeasureContext, pd)) {
    hb_font_t* hbf = pango_font_get_hb_font(pf);
    hb_face_t* face = hbf ? hb_font_get_face(hbf) : nullptr;
    const unsigned upem = face ? hb_face_get_upem(face) : 0;
    if (upem > 0) {
      // A font at the design scale: positions in font units.
      hb_font_t* raw = hb_font_create(face);
      hb_position_t asc = 0, dsc = 0, gap = 0, xh = 0;
      hb_ot_metrics_get_position_with_fallback(raw, HB_OT_METRICS_TAG_HORIZONTAL_ASCENDER, &asc);
      hb_ot_metrics_get_position_with_fallback(raw, HB_OT_METRICS_TAG_HORIZONTAL_DESCENDER, &dsc);
      hb_ot_metrics_get_position_with_fallback(raw, HB_OT_METRICS_TAG_HORIZONTAL_LINE_GAP, &gap);
      hb_ot_metrics_get_position_with_fallback(raw, HB_OT_METRICS_TAG_X_HEIGHT, &xh);
      hb_font_destroy(raw);
      // With 1000 units per em, size 20 makes k 0.02: ascender 800 gives 16, descender -200 gives
      // 4 and the height without a line gap 20. Descenders are negative in the font, hence the
      // sign.
      const double k = S / upem;
      m.Ascent = static_cast<float>(asc * k);
      m.Descent = static_cast<float>(-dsc * k);
      m.Height = static_cast<float>((asc - dsc + gap) * k);
      m.XHeight = static_cast<float>(xh * k);
      designMetrics = true;
    }
    g_object_unref(pf);
  }
  // Without a usable font file the metrics are fixed shares of the size, which keeps lines from
  // collapsing to no height.
  if (!designMetrics) {
    m.Height = static_cast<float>(1.2 * S);
    m.Ascent = static_cast<float>(0.8 * S);
    m.Descent = m.Height - m.Ascent;
    m.XHeight = static_cast<float>(0.5 * S);
  }
  m.FontSize = desc.Size;
  // A fixed share of the size; it is not measured from the font.
  m.ChWidth = static_cast<float>(0.6 * S);
  m.DrawSpaces = true;
  // Works from Ascent, so it has to follow the metrics above.
  m.ComputeShifts();
  auto* f = new TFont{pd, m, desc.Variant == 1};
  FFonts.insert(f);
  metrics = m;
  return static_cast<TVantrelFontHandle>(reinterpret_cast<uintptr_t>(f));
}

void TVantrelCairoCanvas::FreeFont(TVantrelFontHandle font)
{
  TFont* f = Font(font);
  if (!f)
    return;
  FFonts.erase(f);
  pango_font_description_free(f->Desc);
  delete f;
}

PangoLayout* TVantrelCairoCanvas::MakeLayout(PangoContext* context, const std::string& text, const TFont& font,
                                             bool smallCaps)
{
  PangoLayout* layout = pango_layout_new(context);
  pango_layout_set_font_description(layout, font.Desc);
  // Pango needs valid UTF-8. Positions read from the layout count in this text, or in the capitals
  // below, and match the caller's string only when neither differs from it.
  const std::string valid = IsValidUtf8(text) ? text : SanitizeUtf8(text);
  if (!smallCaps) {
    pango_layout_set_text(layout, valid.c_str(), static_cast<int>(valid.size()));
    return layout;
  }
  // Small caps: the text in capitals, code point by code point, with the
  // letters that were small drawn at 0.8 of the size.
  std::string upper;
  PangoAttrList* attrs = pango_attr_list_new();
  // pos is 1-based as in the Unicode helpers. runStart is a 0-based byte offset into upper, and -1
  // when no run of small letters is open.
  int32_t pos = 1, runStart = -1;
  // Ends the open run, if there is one, with a smaller size from runStart up to end. The attribute
  // list takes over the attribute.
  const auto flush = [&](int32_t end) {
    if (runStart < 0)
      return;
    PangoAttribute* a = pango_attr_size_new_absolute(static_cast<int>(0.8 * font.Metrics.FontSize * PANGO_SCALE));
    a->start_index = static_cast<guint>(runStart);
    a->end_index = static_cast<guint>(end);
    pango_attr_list_insert(attrs, a);
    runStart = -1;
  };
  while (pos <= static_cast<int32_t>(valid.size())) {
    const uint32_t cp = Utf8NextCodePoint(valid, pos);
    const uint32_t up = g_unichar_toupper(cp);
    // Offsets are taken from the new text, as a capital may need a different number of bytes than
    // its small letter. For "aB" the text is "AB" and the small run goes from 0 to 1.
    const int32_t at = static_cast<int32_t>(upper.size());
    if (up != cp) {
      if (runStart < 0)
        runStart = at;
    } else {
      flush(at);
    }
    AppendUtf8(upper, up);
  }
  // Closes a run that reaches the end of the text.
  flush(static_cast<int32_t>(upper.size()));
  pango_layout_set_text(layout, upper.c_str(), static_cast<int>(upper.size()));
  pango_layout_set_attributes(layout, attrs);
  pango_attr_list_unref(attrs);
  return layout;
}

void TVantrelCairoCanvas::ShowLayout(PangoLayout* layout, const TFont& font, const TVantrelWebColor& color, float x,
                                     float baselineY)
{
  SetColor(color);
  int i = 0;
  // Lines are placed one by one at the font's own line height, not at Pango's spacing. baselineY
  // is the baseline of the first line.
  for (GSList* l = pango_layout_get_lines_readonly(layout); l; l = l->next, ++i) {
    cairo_move_to(FCr, x, baselineY + i * static_cast<double>(font.Metrics.Height));
    pango_cairo_show_layout_line(FCr, static_cast<PangoLayoutLine*>(l->data));
  }
}

float TVantrelCairoCanvas::MeasureTextWidth(const std::string& text, TVantrelFontHandle font)
{
  TFont* f = Font(font);
  if (!f)
    return 0;
  PangoLayout* layout = MakeLayout(FMeasureContext, text, *f, f->SmallCaps);
  PangoRectangle logical;
  // The logical box counts advances, so blanks have their width too; the ink box would leave them
  // out. Pango units are converted back to pixels.
  pango_layout_get_extents(layout, nullptr, &logical);
  g_object_unref(layout);
  return static_cast<float>(logical.width) / PANGO_SCALE;
}

void TVantrelCairoCanvas::DrawText(const std::string& text, TVantrelFontHandle font, const TVantrelWebColor& color,
                                   float x, float y, float, float)
{
  TFont* f = Font(font);
  if (!f || !Drawable() || color.a == 0 || !Finite({x, y}))
    return;
  // Passes the target's transform to the context before the layout is made, so that glyphs are
  // shaped for the scale they are drawn at.
  pango_cairo_update_context(FCr, FDrawContext);
  PangoLayout* layout = MakeLayout(FDrawContext, text, *f, f->SmallCaps);
  // y is the top of the line; adding the ascent gives the baseline that ShowLayout wants.
  ShowLayout(layout, *f, color, x, y + f->Metrics.Ascent);
  g_object_unref(layout);
}

void TVantrelCairoCanvas::DrawTextAt(const std::string& text, TVantrelFontHandle font, const TVantrelWebColor& color,
                                     float x, float y, bool rightToLeft)
{
  TFont* f = Font(font);
  if (!f || !Drawable() || color.a == 0 || !Finite({x, y}))
    return;
  // Small caps are left to the base class's way of drawing.
  if (f->SmallCaps) {
    TVantrelCanvas::DrawTextAt(text, font, color, x, y, rightToLeft);
    return;
  }
  pango_cairo_update_context(FCr, FDrawContext);
  pango_context_set_base_dir(FDrawContext, rightToLeft ? PANGO_DIRECTION_RTL : PANGO_DIRECTION_LTR);
  PangoLayout* layout = MakeLayout(FDrawContext, text, *f, false);
  // Otherwise Pango would take the direction from the text itself and override the one asked for.
  pango_layout_set_auto_dir(layout, FALSE);
  ShowLayout(layout, *f, color, x, y + f->Metrics.Ascent);
  g_object_unref(layout);
  // The context is shared with the other text methods, which expect left to right.
  pango_context_set_base_dir(FDrawContext, PANGO_DIRECTION_LTR);
}

void TVantrelCairoCanvas::DrawTextBaseline(const std::string& text, TVantrelFontHandle font,
                                           const TVantrelFontMetrics& metrics, const TVantrelWebColor& color, float x,
                                           float baselineY)
{
  TFont* f = Font(font);
  if (!f || !Drawable() || color.a == 0 || !Finite({x, baselineY}))
    return;
  pango_cairo_update_context(FCr, FDrawContext);
  PangoLayout* layout = MakeLayout(FDrawContext, text, *f, false);
  // A local copy, so that the caller's line height applies to this call only. The copy borrows
  // Desc and does not free it.
  TFont spaced = *f;
  spaced.Metrics.Height = metrics.Height;
  ShowLayout(layout, spaced, color, x, baselineY);
  g_object_unref(layout);
}

void TVantrelCairoCanvas::StrokeTextOutline(const std::string& text, TVantrelFontHandle font,
                                            const TVantrelFontMetrics&, const TVantrelWebColor& color, float width,
                                            float x, float y)
{
  TFont* f = Font(font);
  if (!f || !Drawable() || text.empty() || !std::isfinite(width) || !(width > 0) || color.a == 0 || !Finite({x, y}))
    return;
  // The outline comes from the same shaped run as the filled text.
  pango_cairo_update_context(FCr, FDrawContext);
  PangoLayout* layout = MakeLayout(FDrawContext, text, *f, false);
  // The lines are gathered in one path and stroked once, so a translucent colour is not laid on
  // twice where outlines cross. y is the baseline of the first line.
  cairo_new_path(FCr);
  int i = 0;
  for (GSList* l = pango_layout_get_lines_readonly(layout); l; l = l->next, ++i) {
    cairo_move_to(FCr, x, y + i * static_cast<double>(f->Metrics.Height));
    pango_cairo_layout_line_path(FCr, static_cast<PangoLayoutLine*>(l->data));
  }
  g_object_unref(layout);
  SetColor(color);
  cairo_set_line_width(FCr, width);
  cairo_set_line_cap(FCr, CAIRO_LINE_CAP_BUTT);
  cairo_set_line_join(FCr, CAIRO_LINE_JOIN_MITER);
  cairo_set_miter_limit(FCr, 10);
  cairo_stroke(FCr);
}

bool TVantrelCairoCanvas::BreakLines(const std::string& text, TVantrelFontHandle font, float maxWidth, bool rightToLeft,
                                     TVantrelTextEnds& ends)
{
  ends.clear();
  TFont* f = Font(font);
  // False tells the caller that no breaks were worked out. Small caps and invalid UTF-8 are
  // refused because MakeLayout would change the text, and the offsets would no longer fit the
  // caller's string.
  if (!f || f->SmallCaps || !IsValidUtf8(text) || !std::isfinite(maxWidth))
    return false;
  if (rightToLeft)
    pango_context_set_base_dir(FMeasureContext, PANGO_DIRECTION_RTL);
  PangoLayout* layout = MakeLayout(FMeasureContext, text, *f, false);
  pango_layout_set_auto_dir(layout, FALSE);
  // The upper limit keeps the product within an int: 1000000 * 1024 is about half its range. The
  // lower one matters because Pango reads a width of -1 as no wrapping.
  pango_layout_set_width(layout, static_cast<int>(std::clamp(maxWidth, 0.0f, 1e6f) * PANGO_SCALE));
  // Breaks between words, and inside a word only when it does not fit on a line of its own.
  pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
  std::vector<int32_t> starts;
  for (GSList* l = pango_layout_get_lines_readonly(layout); l; l = l->next)
    starts.push_back(static_cast<PangoLayoutLine*>(l->data)->start_index);
  g_object_unref(layout);
  // Put back, as the measuring context is shared with MeasureTextWidth.
  if (rightToLeft)
    pango_context_set_base_dir(FMeasureContext, PANGO_DIRECTION_LTR);
  if (starts.empty())
    return false;
  // A line ends where the next one starts, so blanks at a break belong to the line before it.
  // Starts 0, 6 and 12 in a text of 15 bytes give the ends 6, 12 and 15.
  for (size_t i = 0; i < starts.size(); ++i)
    ends.push_back(i + 1 < starts.size() ? starts[i + 1] : static_cast<int32_t>(text.size()));
  return true;
}

float TVantrelCairoCanvas::PointsToPixels(float points)
{
  // The fraction is cut off, not rounded: 10 points are 13.33 pixels and give 13.
  return static_cast<float>(std::trunc(static_cast<double>(points) * 96.0 / 72.0));
}

uint64_t TVantrelCairoCanvas::FontGeneration() const
{
  // The number changes when a canvas on any thread adds or removes a web font, so a caller can
  // compare it with one it kept earlier.
  return SharedFonts().Generation.load();
}

void TVantrelCairoCanvas::SyncFonts()
{
  TSharedFonts& shared = SharedFonts();
  TFontMapState& state = *FFontMapState;
  const uint64_t g = shared.Generation.load();
  // The state belongs to the canvases of the thread together, so the first one to notice a change
  // does the work for the others.
  if (g == state.Generation)
    return;
  const bool first = state.Generation == 0;
  state.Generation = g;
  // Either the map moves to another configuration, or it stays and is told that the fonts in it
  // have changed. On the first call the map is new and has nothing cached to drop.
  if (!state.UseConfig(shared.CurrentConfig()) && !first && PANGO_IS_FC_FONT_MAP(FFontMap))
    pango_fc_font_map_config_changed(PANGO_FC_FONT_MAP(FFontMap));
  state.RefreshFamilies();
}

bool TVantrelCairoCanvas::AddMemoryFont(const void* data, int32_t size, uintptr_t& handle)
{
  handle = 0;
  TSharedFonts& shared = SharedFonts();
  if (!data || size <= 0 || size > VantrelMaxImageFileSize)
    return false;
  {
    // The lock is released before SyncFonts, which takes it again through CurrentConfig; calling
    // it inside this block would block the thread for good.
    std::lock_guard<std::mutex> lock(shared.Lock);
    FcConfig* config = PrivateConfig(shared);
    if (!config)
      return false;
    if (shared.Dir.empty())
      shared.Dir = PrivateFontDir();
    if (shared.Dir.empty())
      return false;
    const uintptr_t id = shared.NextId++;
    const std::string path = shared.Dir + "/font" + std::to_string(id);
    {
      // The inner block closes the file, so its content is written out before fontconfig reads it.
      std::ofstream out(path, std::ios::binary | std::ios::trunc);
      out.write(static_cast<const char*>(data), size);
      if (!out)
        return false;
    }
    // fontconfig takes a font by its file. If it refuses this one, the file is removed again.
    if (!FcConfigAppFontAddFile(config, reinterpret_cast<const FcChar8*>(path.c_str()))) {
      std::error_code ec;
      std::filesystem::remove(path, ec);
      return false;
    }
    shared.Files[id] = path;
    // Raised after the font is in the configuration, so that a canvas which sees the new number
    // also finds the font.
    shared.Generation++;
    handle = id;
  }
  // Remembered so that the destructor can remove the fonts this canvas has added.
  FOwnFonts.insert(handle);
  SyncFonts();
  return true;
}

void TVantrelCairoCanvas::RemoveMemoryFont(uintptr_t handle)
{
  TSharedFonts& shared = SharedFonts();
  {
    std::lock_guard<std::mutex> lock(shared.Lock);
    auto it = shared.Files.find(handle);
    // An unknown handle, or one already removed, changes nothing.
    if (it == shared.Files.end())
      return;
    std::error_code ec;
    std::filesystem::remove(it->second, ec);
    shared.Files.erase(it);
    // The application font set is rebuilt from the fonts that remain.
    FcConfigAppFontClear(shared.Config);
    for (auto& [id, path] : shared.Files)
      FcConfigAppFontAddFile(shared.Config, reinterpret_cast<const FcChar8*>(path.c_str()));
    shared.Generation++;
  }
  // Outside the lock again, since SyncFonts needs it.
  FOwnFonts.erase(handle);
  SyncFonts();
}
