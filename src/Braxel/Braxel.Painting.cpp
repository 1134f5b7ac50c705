/*
 * Paints the tree control and answers which part of a row lies under a point. The window paint
 * splits an update rectangle into the header strip, the fixed columns and the scrolling rest; the
 * tree parts are drawn into a shared off-screen bitmap, row by row and then cell by cell, and
 * copied out at the end. Images come from lists that tell their listeners about changes, through a
 * cache of converted copies tied to the bitmap's canvas. The hit test at the end repeats the cell
 * layout used for painting, so a change to margins, gaps or indentation has to be made in both
 * places.
 */
#include "Braxel/Braxel.Painting.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <mutex>

#include "Base/Base.Text.h"
#include "Braxel/Braxel.Core.h"
#include "Braxel/Braxel.Header.h"
#include "Braxel/Braxel.Rendering.h"
#include "Vantrel/view/Vantrel.Bitmap.h"
#include "Vantrel/view/Vantrel.Engine.h"

// ---- System colours and fonts ----------------------------------------------------

namespace {

// Builds the table that GSystemColors starts with and that ResetSystemColors brings back.
constexpr std::array<TColor, SystemColorCount> LightSystemColors()
{
  std::array<TColor, SystemColorCount> t{};
  // The grey goes in first, so that an index without a line of its own below still has a visible
  // colour.
  for (auto& c : t)
    c = RGBColor(192, 192, 192);
  t[COLOR_WINDOW] = RGBColor(255, 255, 255);
  t[COLOR_WINDOWTEXT] = RGBColor(0, 0, 0);
  t[COLOR_HIGHLIGHT] = RGBColor(0, 120, 215);
  t[COLOR_HIGHLIGHTTEXT] = RGBColor(255, 255, 255);
  t[COLOR_BTNFACE] = RGBColor(240, 240, 240);
  t[COLOR_BTNSHADOW] = RGBColor(160, 160, 160);
  t[COLOR_GRAYTEXT] = RGBColor(109, 109, 109);
  t[COLOR_BTNTEXT] = RGBColor(0, 0, 0);
  t[COLOR_INFOTEXT] = RGBColor(0, 0, 0);
  t[COLOR_INFOBK] = RGBColor(255, 255, 225);
  return t;
}

// Guards the colour table and the default font face and size below. ColorToRGB takes this lock
// itself and the mutex is not recursive, so code that holds it must not resolve a colour.
std::mutex GColorLock;
std::array<TColor, SystemColorCount> GSystemColors = LightSystemColors();
std::string GDefaultFace = "sans-serif";
float GDefaultPixelSize = 12.0f;

} // namespace

// Keeps the low 24 bits, with red in the lowest byte as ToWebColor reads them: red 0, green 120,
// blue 215 is stored as 0xD77800. An index past the table is ignored.
void SetSystemColor(TBxSystemColorIndex index, TColor bgr)
{
  std::lock_guard<std::mutex> lock(GColorLock);
  if (index < SystemColorCount)
    GSystemColors[index] = bgr & 0xFFFFFF;
}

void ResetSystemColors()
{
  std::lock_guard<std::mutex> lock(GColorLock);
  GSystemColors = LightSystemColors();
}

// Turns a symbolic colour into plain 24-bit red, green and blue. A system colour is looked up by
// its low byte, wrapped to the table's size so that it cannot read past the end. clNone and
// clDefault end up as the window colour, which is why callers that want nothing painted for clNone
// test for it before they convert.
TColor ColorToRGB(TColor color)
{
  if (color & clSystemColor) {
    std::lock_guard<std::mutex> lock(GColorLock);
    return GSystemColors[(color & 0xFF) % SystemColorCount];
  }
  if (color == clNone || color == clDefault)
    return ColorToRGB(clWindow);
  return color & 0xFFFFFF;
}

TVantrelWebColor ToWebColor(TColor color, uint8_t alpha)
{
  TColor c = ColorToRGB(color);
  return TVantrelWebColor::Create(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF, alpha);
}

// An empty family and a size of zero or less bring back the built-in values, so SetCanvasFont can
// rely on a usable face and a positive size.
void SetDefaultFontFace(const std::string& family, float pixelSize)
{
  std::lock_guard<std::mutex> lock(GColorLock);
  GDefaultFace = family.empty() ? "sans-serif" : family;
  GDefaultPixelSize = pixelSize > 0 ? pixelSize : 12.0f;
}

// Sets the canvas font in pixels. A non-zero Size is in points and wins: 9 points at 96 pixels per
// inch give 9 * 96 / 72 = 12 pixels, at 144 they give 18. With Size 0 the absolute Height is taken
// as pixels, and with both 0 the default size applies.
void SetCanvasFont(TVantrelDrawingCanvas& canvas, const TBxFont& font)
{
  std::string family = font.Name;
  float defaultSize;
  {
    // The lock is held just for this block. ToWebColor further down takes the same lock for a
    // system colour and would deadlock if it were still held.
    std::lock_guard<std::mutex> lock(GColorLock);
    if (family.empty() || SameTextAscii(family, "default") || SameTextAscii(family, "default GUI font"))
      family = GDefaultFace;
    defaultSize = GDefaultPixelSize;
  }
  float size = std::abs(float(font.Size)) * float(font.PixelsPerInch > 0 ? font.PixelsPerInch : 96) / 72.0f;
  if (size == 0)
    size = font.Height != 0 ? std::abs(float(font.Height)) : defaultSize;
  canvas.Font.Family = family;
  canvas.Font.Size = size;
  canvas.Font.Color = ToWebColor(font.Color, 255);
  canvas.Font.Style = font.Style & (fsBold | fsItalic | fsUnderline | fsStrikeOut);
}

// The reverse of SetCanvasFont. Size is set to 0 because SetCanvasFont prefers it over Height; the
// pixel size goes into Height as a negative whole number, so 12.4 pixels become -12. The alpha of
// the canvas colour is lost.
void SetFontFromCanvas(TBxFont& font, const TVantrelDrawingCanvas& canvas)
{
  font.Name = canvas.Font.Family;
  font.Size = 0;
  font.Height = -static_cast<int32_t>(std::lround(canvas.Font.Size));
  font.Style = canvas.Font.Style & (fsBold | fsItalic | fsUnderline | fsStrikeOut);
  const TVantrelWebColor& c = canvas.Font.Color;
  font.Color = RGBColor(c.r, c.g, c.b);
}

// Fills with the brush colour whatever the brush style is, and draws no outline. A canvas without
// a target is left alone.
void FillRectDirect(TVantrelDrawingCanvas& canvas, const TBxRect& r)
{
  if (canvas.Target())
    canvas.Target()->FillRect(float(r.Left), float(r.Top), float(r.Width()), float(r.Height()), canvas.Brush.Color);
}

// Draws a one-pixel frame inside r. The half-pixel shift and the size reduced by one put the
// stroke on pixel centres: for 0 to 10 it runs from 0.5 to 9.5 and covers pixels 0 and 9. Empty or
// reversed sizes are clamped to 0.
void DrawFrameRect(TVantrelDrawingCanvas& canvas, const TBxRect& r, const TVantrelWebColor& color, bool dotted)
{
  TVantrelPen pen = canvas.Pen;
  uint8_t brush = canvas.Brush.Style;
  // Puts the caller's pen and brush style back on leaving the function, also when drawing throws.
  struct TRestore {
    TVantrelDrawingCanvas& C;
    TVantrelPen P;
    uint8_t B;
    ~TRestore()
    {
      C.Pen = P;
      C.Brush.Style = B;
    }
  } restore{canvas, pen, brush};
  canvas.SetStroke(color, 1.0f, dotted ? psDot : psSolid);
  canvas.Rectangle(float(r.Left) + 0.5f, float(r.Top) + 0.5f, float(std::max(0, r.Width() - 1)),
                   float(std::max(0, r.Height() - 1)));
}

// The numbers for HorzAlign do not follow the order of the enumeration: right is 1, centre is 2
// and anything else 0. Text that does not fit is cut with an ellipsis.
TVantrelTextOptions MakeTreeTextOptions(TAlignment alignment, bool rightToLeft, bool wordWrap)
{
  TVantrelTextOptions o = DefaultTextOptions();
  o.WordWrap = wordWrap;
  o.RightToLeft = rightToLeft;
  o.HorzAlign = alignment == taRightJustify ? 1 : alignment == taCenter ? 2 : 0;
  o.VertAlign = 5;
  o.Ellipsis = true;
  return o;
}

// ---- Image list ---------------------------------------------------------------------

namespace {

// The sizes are tested before the multiplication, because a negative value cast to size_t would
// become huge. The product is formed in size_t so that large sizes do not overflow 32 bits.
void CheckPixels(const TBytes& rgba, int32_t w, int32_t h)
{
  if (w <= 0 || h <= 0 || rgba.size() != size_t(w) * size_t(h) * 4)
    throw EBraxelImageError("An image of the list must have width x height x 4 bytes of RGBA pixels.");
}

} // namespace

// Refusing a width of 0 here also protects AddResolution and ScaledSize, which divide by
// BaseWidth.
TBxImageList::TBxImageList(int32_t width, int32_t height) : BaseWidth(width), BaseHeight(height)
{
  if (width <= 0 || height <= 0 || width > 4096 || height > 4096)
    throw EBraxelImageError("An image list needs a size between 1 and 4096 pixels.");
}

TBxImageList::~TBxImageList()
{
  // Listeners may remove themselves while they hear of the removal.
  std::vector<TListener> listeners;
  // After the swap the member is empty, so a RemoveListener call from a callback erases nothing
  // from the vector being walked.
  listeners.swap(Listeners);
  for (auto& l : listeners)
    if (l.OnRemove)
      l.OnRemove();
}

int32_t TBxImageList::Add(const TBytes& rgba)
{
  CheckPixels(rgba, BaseWidth, BaseHeight);
  // The version added here is at place 0 and has the base size. Replace writes to that place, and
  // AddResolution overwrites a version of equal width or appends, so place 0 keeps its meaning and
  // an image has at least one version.
  Images.push_back({TVersion{BaseWidth, BaseHeight, rgba}});
  Changed();
  return Count() - 1;
}

// Adds the same picture at another width, or overwrites the version that has this width already.
// The height follows from the base proportions: with a base of 16 x 12, a width of 24 needs a
// height of 18 and 24 * 18 * 4 = 1728 bytes.
void TBxImageList::AddResolution(int32_t index, int32_t width, const TBytes& rgba)
{
  if (index < 0 || index >= Count())
    throw EBraxelImageError("No image with that index.");
  int32_t height = static_cast<int32_t>(std::lround(double(width) * BaseHeight / BaseWidth));
  CheckPixels(rgba, width, height);
  auto& versions = Images[size_t(index)];
  auto it = std::find_if(versions.begin(), versions.end(), [&](const TVersion& v) { return v.Width == width; });
  if (it != versions.end())
    it->Pixels = rgba;
  else
    versions.push_back(TVersion{width, height, rgba});
  Changed();
}

// Exchanges the pixels of the base size and leaves other resolutions as they are. With notify
// false no listener hears of it; the image cache still notices at its next draw, because it
// compares the pixels it converted with the current ones.
void TBxImageList::Replace(int32_t index, const TBytes& rgba, bool notify)
{
  if (index < 0 || index >= Count())
    throw EBraxelImageError("No image with that index.");
  CheckPixels(rgba, BaseWidth, BaseHeight);
  Images[size_t(index)][0].Pixels = rgba;
  if (notify)
    Changed();
}

void TBxImageList::Clear()
{
  Images.clear();
  Changed();
}

// Picks the version of exactly this width, else the narrowest wider one, else the widest there is:
// with 16, 24 and 48 available, 20 gives 24 and 64 gives 48. Shrinking is preferred to enlarging.
// An index out of range gives a result with null Pixels. Otherwise Pixels points into the list, so
// it must be used before the list changes.
TBxImageList::TResolution TBxImageList::Resolution(int32_t index, int32_t width) const
{
  if (index < 0 || index >= Count())
    return {};
  const TVersion* exact = nullptr;
  const TVersion* wider = nullptr;
  const TVersion* widest = nullptr;
  for (const TVersion& v : Images[size_t(index)]) {
    if (v.Width == width)
      exact = &v;
    if (v.Width > width && (!wider || v.Width < wider->Width))
      wider = &v;
    if (!widest || v.Width > widest->Width)
      widest = &v;
  }
  const TVersion* best = exact ? exact : wider ? wider : widest;
  return {best->Width, best->Height, &best->Pixels};
}

// The size an image takes up at a requested width, in the base proportions. A width of 0 or less
// means the base size, so an unset ImagesWidth needs no special case in the callers.
void TBxImageList::ScaledSize(int32_t width, int32_t& w, int32_t& h) const
{
  w = width > 0 ? width : BaseWidth;
  h = width > 0 ? static_cast<int32_t>(std::lround(double(width) * BaseHeight / BaseWidth)) : BaseHeight;
}

// An owner has one entry at most: adding it again replaces its callbacks. The owner pointer serves
// as a key and is not followed.
void TBxImageList::AddListener(void* owner, std::function<void()> changed, std::function<void()> removed)
{
  RemoveListener(owner);
  Listeners.push_back(TListener{owner, std::move(changed), std::move(removed)});
}

void TBxImageList::RemoveListener(void* owner)
{
  std::erase_if(Listeners, [owner](const TListener& l) { return l.Owner == owner; });
}

// Walks a copy, because a callback may add or remove listeners and so change the member vector in
// the middle of the loop.
void TBxImageList::Changed()
{
  std::vector<TListener> copy = Listeners;
  for (auto& l : copy)
    if (l.OnChange)
      l.OnChange();
}

// ---- Image cache ------------------------------------------------------------------

TTreeImageCache::~TTreeImageCache()
{
  Clear();
  // The lists hold callbacks that capture this cache, so they must forget it before it is gone.
  // The pointers in Links are still valid, because a list that is destroyed earlier takes itself
  // out through Forget.
  for (TBxImageList* list : Links)
    list->RemoveListener(this);
}

// Identifies a converted image by list address, base width, pixel width, index and effect. An
// address can be reused by a later list, which is one reason why Forget drops the entries. The
// longest text takes 67 characters with its terminator, so it fits the buffer.
std::string TTreeImageCache::Key(const TBxImageList* list, int32_t ownWidth, int32_t scaledWidth, int32_t index,
                                 TBxDrawEffect effect)
{
  char buf[96];
  std::snprintf(buf, sizeof buf, "%016llX:%d:%d:%d:%d:0",
                static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(list)), ownWidth, scaledWidth, index,
                int(effect));
  return buf;
}

// Converts straight RGBA into BGRA with the colours multiplied by alpha, rounded to nearest. Pure
// red with alpha 128 gives (255 * 128 + 127) / 255 = 128, so the bytes become 0, 0, 128, 128.
TBytes TTreeImageCache::Premultiply(const TBytes& rgba, TBxDrawEffect effect)
{
  TBytes out(rgba.size());
  for (size_t i = 0; i + 3 < rgba.size(); i += 4) {
    uint32_t r = rgba[i], g = rgba[i + 1], b = rgba[i + 2], a = rgba[i + 3];
    // The effects work on the straight colours and therefore come before the multiplication by
    // alpha.
    switch (effect) {
    case deDisabled: {
      // The weights add up to 256, so the shift by 8 maps white back to 255 exactly.
      uint32_t grey = (r * 77 + g * 151 + b * 28) >> 8;
      r = g = b = grey;
      a /= 2;
      break;
    }
    case deHighlighted:
      r = (r + 255) / 2, g = (g + 255) / 2, b = (b + 255) / 2;
      break;
    case deShadowed:
      r = r * 3 / 4, g = g * 3 / 4, b = b * 3 / 4;
      break;
    case deOneBit:
      r = g = b = ((r * 77 + g * 151 + b * 28) >> 8) < 128 ? 0 : 255;
      a = a < 128 ? 0 : 255;
      break;
    default:
      break;
    }
    out[i] = static_cast<uint8_t>((b * a + 127) / 255);
    out[i + 1] = static_cast<uint8_t>((g * a + 127) / 255);
    out[i + 2] = static_cast<uint8_t>((r * a + 127) / 255);
    out[i + 3] = static_cast<uint8_t>(a);
  }
  return out;
}

// Draws an image at its logical size while taking its pixels from the resolution that suits the
// screen: a width of 16 at a device scale of 2 looks for 32 pixels and still covers 16 units. Bad
// indexes, a null list and an empty size draw nothing.
void TTreeImageCache::Draw(TVantrelDrawingCanvas& canvas, TBxImageList* list, int32_t scaledWidth, int32_t index,
                           float x, float y, TBxDrawEffect effect, double deviceScale)
{
  if (!list || index < 0 || index >= list->Count())
    return;
  int32_t w, h;
  list->ScaledSize(scaledWidth, w, h);
  if (w <= 0 || h <= 0)
    return;
  // The cache registers with a list on first use. A change in one list clears the entries of all
  // lists, which costs a new conversion at the next draw but needs no bookkeeping per list.
  if (std::find(Links.begin(), Links.end(), list) == Links.end()) {
    list->AddListener(
        this, [this] { Clear(); }, [this, list] { Forget(list); });
    Links.push_back(list);
  }
  // A finer screen takes a larger resolution for the same place.
  int32_t pixelWidth = deviceScale > 1.0 ? static_cast<int32_t>(std::lround(w * deviceScale)) : w;
  TBxImageList::TResolution res = list->Resolution(index, pixelWidth);
  if (!res.Pixels)
    return;
  std::string key = Key(list, list->Width(), pixelWidth, index, effect);
  auto it = Entries.find(key);
  // An entry keeps a copy of the pixels it was made from. The comparison catches content that was
  // replaced without a notification; the old image is freed before its entry goes, as nothing else
  // remembers the handle.
  if (it != Entries.end() && it->second.Data != *res.Pixels) {
    Canvas.FreeImage(it->second.Image);
    Entries.erase(it);
    it = Entries.end();
  }
  if (it == Entries.end()) {
    TBytes pixels = Premultiply(*res.Pixels, effect);
    TVantrelImageHandle image = Canvas.CreateImage(res.Width, res.Height, pixels.data(), res.Width * 4);
    // A failed creation stores nothing, so the next draw tries again.
    if (!image)
      return;
    it = Entries.emplace(key, TEntry{image, *res.Pixels}).first;
  }
  canvas.DrawImage(it->second.Image, x, y, float(w), float(h));
}

void TTreeImageCache::Clear()
{
  for (auto& [key, entry] : Entries)
    Canvas.FreeImage(entry.Image);
  Entries.clear();
}

// Runs when the list is being destroyed, so it does not call back into the list to unregister. The
// entries are dropped too, as their keys hold an address that a new list may get.
void TTreeImageCache::Forget(TBxImageList* list)
{
  Clear();
  std::erase(Links, list);
}

// ---- Tree painting ------------------------------------------------------------------

namespace {

// Round to nearest, halves to even.
int32_t RoundEven(double v)
{
  // Relies on the default rounding mode of the floating-point environment: 2.5 becomes 2 and 3.5
  // becomes 4.
  return static_cast<int32_t>(std::nearbyint(v));
}
// MulDiv with halves away from zero.
int32_t MulDivAway(int32_t a, int32_t b, int32_t c)
{
  if (c == 0)
    return -1;
  int64_t p = int64_t(a) * b;
  // Adds half the divisor to the absolute values and restores the sign afterwards: 5 * 50 / 100 is
  // (500 + 100) / 200 = 3, and -5 * 50 / 100 is -3. The product is 64 bits wide, so it cannot
  // overflow.
  int64_t q = (std::llabs(p) * 2 + std::llabs(c)) / (2 * std::llabs(int64_t(c)));
  return static_cast<int32_t>(((p < 0) != (c < 0)) ? -q : q);
}

// Orders the corners, since a selection rectangle pulled up or to the left has its start below or
// right of its end.
TBxRect Normalized(const TBxRect& r)
{
  return TBxRect::Make(std::min(r.Left, r.Right), std::min(r.Top, r.Bottom), std::max(r.Left, r.Right),
                       std::max(r.Top, r.Bottom));
}

// Pairs SaveState with RestoreState over a block, so that transforms and clips set inside it end
// with it, also on an early return or an exception. It cannot be copied, because a second restore
// would undo a state it did not save. The canvas must outlive it.
class TStateScope {
public:
  explicit TStateScope(TVantrelDrawingCanvas& c) : C(c) { C.SaveState(); }
  ~TStateScope() { C.RestoreState(); }
  TStateScope(const TStateScope&) = delete;
  TStateScope& operator=(const TStateScope&) = delete;

private:
  TVantrelDrawingCanvas& C;
};

void Translate(TVantrelDrawingCanvas& c, float dx, float dy)
{
  if (c.Target())
    c.Target()->ApplyTransform(1, 0, 0, 1, dx, dy);
}

// Takes the colour as an argument and leaves pen and brush of the canvas alone, unlike the helpers
// that go through them.
void FillBox(TVantrelDrawingCanvas& c, const TBxRect& r, const TVantrelWebColor& color)
{
  if (c.Target() && !r.Empty())
    c.Target()->FillRect(float(r.Left), float(r.Top), float(r.Width()), float(r.Height()), color);
}

// Replaces clDefault alone and keeps other symbolic values, so that EraseNodeRow can compare the
// result with what a handler left.
TColor Resolve(TColor c)
{
  return c == clDefault ? clWindow : c;
}

} // namespace

// The remainder keeps the lookup inside the table; region 10 would share the colour of region 0.
TVantrelWebColor HitRegionColor(THitRegion region)
{
  static const uint8_t Table[][3] = {{0, 0, 0},     {255, 0, 0},   {0, 255, 0}, {0, 0, 255}, {255, 255, 0},
                                     {255, 0, 255}, {0, 255, 255}, {128, 0, 0}, {0, 128, 0}, {0, 0, 128}};
  const uint8_t* c = Table[region % 10];
  return TVantrelWebColor::Create(c[0], c[1], c[2], 255);
}

TBxButtonStyle TBaseBraxelTree::ButtonStyle() const
{
  return FRenderer.ButtonStyle;
}

void TBaseBraxelTree::SetButtonStyle(TBxButtonStyle value)
{
  if (FRenderer.ButtonStyle == value)
    return;
  FRenderer.ButtonStyle = value;
  Invalidate();
}

// Made on first use without a given canvas, unless SetPaintCanvas has already put one on the
// caller's canvas.
TVantrelBitmap& TBaseBraxelTree::PaintBitmap()
{
  if (!FBitmap)
    FBitmap = std::make_unique<TVantrelBitmap>(nullptr);
  return *FBitmap;
}

// The cached images belong to the canvas of the paint bitmap. The cache must therefore not outlive
// that bitmap, and SetPaintCanvas drops the two together.
TTreeImageCache& TBaseBraxelTree::ImageCache()
{
  if (!FImageCache)
    FImageCache = std::make_unique<TTreeImageCache>(PaintBitmap().Target());
  return *FImageCache;
}

// A canvas for measuring outside a paint. It works on the canvas given to SetPaintCanvas, or on a
// default one of its own, which FMeasureTarget keeps alive because the drawing canvas gets a bare
// pointer. The tree font is set here once, when the canvas is made.
TVantrelDrawingCanvas& TBaseBraxelTree::MeasureCanvas()
{
  if (!FMeasureCanvas) {
    FMeasureCanvas = std::make_unique<TVantrelDrawingCanvas>();
    if (FPaintTarget) {
      FMeasureCanvas->SetTargetCanvas(FPaintTarget);
    } else {
      FMeasureTarget = CreateDefaultCanvas();
      FMeasureCanvas->SetTargetCanvas(FMeasureTarget.get());
    }
    SetCanvasFont(*FMeasureCanvas, Font);
  }
  return *FMeasureCanvas;
}

// Switches painting to another canvas; null goes back to a bitmap made on demand. The tree keeps
// the bare pointer, so the canvas must stay alive until another one is set.
void TBaseBraxelTree::SetPaintCanvas(TVantrelCanvas* canvas)
{
  // The order matters: the cache frees its images on the bitmap's canvas and so goes first, and
  // the measuring canvas goes before the target it points to.
  FImageCache.reset();
  FBitmap.reset();
  FMeasureCanvas.reset();
  FMeasureTarget.reset();
  FPaintTarget = canvas;
  if (canvas)
    FBitmap = std::make_unique<TVantrelBitmap>(canvas);
}

// Negative sizes count as 0. The header is recalculated because its constraints are percentages of
// the client size.
void TBaseBraxelTree::SetClientSize(int32_t width, int32_t height)
{
  FClientWidth = std::max(0, width);
  FClientHeight = std::max(0, height);
  FHeader->RecalculateHeader();
}

// A hidden header counts as height 0, so the coordinate conversions here need no separate case for
// it.
int32_t TBaseBraxelTree::HeaderHeightVisible() const
{
  return FHeader->Options().Contains(hoVisible) ? FHeader->Height() : 0;
}

void TBaseBraxelTree::MainColumnChanged()
{
  Invalidate();
}

// An even side is made one smaller, so that the button has a middle pixel: a scaled 20 gives 19.
void TBaseBraxelTree::GetNodeButtonSize(int32_t& width, int32_t& height) const
{
  int32_t s = Scale(13);
  if (s % 2 == 0)
    --s;
  width = height = s;
}

// Gives the row number used for striping. The map holds the visible top-level nodes and is rebuilt
// when it is marked out of date; a deeper node gets the number of its top-level ancestor, so a
// whole branch shares one stripe. With A, B and C visible at the top, a grandchild of B has 1. A
// node that is not in the map gets 0.
int32_t TBaseBraxelTree::RowIndexOf(PBraxelNode node)
{
  if (RowIndexOutOfDate) {
    RowIndex.clear();
    int32_t i = 0;
    for (PBraxelNode n = Root->FirstChild; n; n = n->NextSibling) {
      // Initialised before its visible flag is read, since a node that has not been initialised
      // may not have its final states yet.
      if (!n->States.Contains(vsInitialized))
        InitNode(n);
      if (n->States.Contains(vsVisible))
        RowIndex[n] = i++;
    }
    RowIndexOutOfDate = false;
  }
  while (node && node->Parent && node->Parent != Root)
    node = node->Parent;
  auto it = RowIndex.find(node);
  return it == RowIndex.end() ? 0 : it->second;
}

// Fills types with one line piece per indentation level, outermost first, and returns how many
// ancestors of the node are selected. A node of level 2 gets three entries when the root level is
// shown and two when it is not.
int32_t TBaseBraxelTree::DetermineLineTypes(PBraxelNode node, TLineImage& types)
{
  int32_t level = static_cast<int32_t>(GetNodeLevel(node));
  TBxPaintOptions po = TreeOptions().PaintOptions();
  bool showRoot = po.Contains(toShowRoot);
  size_t length = static_cast<size_t>(level + (showRoot ? 1 : 0));
  types.assign(length, ltNone);
  int32_t selected = 0;
  for (PBraxelNode p = node->Parent; p && p != Root; p = p->Parent)
    if (p->States.Contains(vsSelected))
      ++selected;
  // The return comes after types has its size, because PaintTree takes the indentation from that
  // size even when no lines are drawn.
  if (!po.Contains(toShowTreeLines) || length == 0)
    return selected;
  auto laterVisible = [this](PBraxelNode n) {
    for (PBraxelNode s = n->NextSibling; s; s = s->NextSibling)
      if (IsEffectivelyVisible(s))
        return true;
    return false;
  };
  auto earlierVisible = [this](PBraxelNode n) {
    for (PBraxelNode s = n->PrevSibling; s; s = s->PrevSibling)
      if (IsEffectivelyVisible(s))
        return true;
    return false;
  };
  if (!po.Contains(toChildrenAbove)) {
    if (node->Parent != Root) {
      // The last entry is the node's own connector; the loop then goes outwards and draws a
      // through line where an ancestor has a later visible sibling. It stops before the top-level
      // ancestor, whose entry belongs to the root lines handled below.
      size_t i = length - 1;
      types[i] = laterVisible(node) ? ltTopDownRight : ltTopRight;
      for (PBraxelNode a = node->Parent; a != Root && a->Parent != Root && i > 0; a = a->Parent)
        types[--i] = laterVisible(a) ? ltTopDown : ltNone;
    }
    if (showRoot && po.Contains(toShowRootTreeLines)) {
      if (node->Parent == Root) {
        bool first = !earlierVisible(node), last = !laterVisible(node);
        // A top-level node has no parent line to join, so the first and last ones lose the upper
        // or the lower half, and a single node keeps just its stub to the right.
        types[0] = first && last ? ltRight : first ? ltBottomRight : last ? ltTopRight : ltTopDownRight;
      } else {
        PBraxelNode top = node;
        while (top->Parent != Root)
          top = top->Parent;
        types[0] = laterVisible(top) ? ltTopDown : ltNone;
      }
    }
  } else {
    // With children above their parent the lines lead down to the parent. A nested node therefore
    // always has a lower half, and the earlier siblings decide about the upper one and about the
    // through lines of the ancestors.
    size_t i = length - 1;
    bool topLevel = node->Parent == Root;
    if (earlierVisible(node))
      types[i] = topLevel && !laterVisible(node) ? ltTopRight : ltTopDownRight;
    else
      types[i] = topLevel && !laterVisible(node) ? ltRight : ltBottomRight;
    for (PBraxelNode a = node->Parent; a && a != Root && i > 0; a = a->Parent)
      types[--i] = earlierVisible(a) ? ltTopDown : ltNone;
  }
  return selected;
}

void TBaseBraxelTree::AdjustPaintCell(TCellPaintInfo& info, TColumnIndex& nextColumn)
{
  nextColumn = FHeader->UseColumns() ? FHeader->Columns().GetNextVisibleColumn(info.Column) : InvalidColumn;
}

// Slot 0 is the normal image, 1 the state image, 2 the check box and 3 the overlay. The slot is
// reset first, so that without a handler, or with one that changes nothing, the index stays -1 and
// nothing is drawn.
void TBaseBraxelTree::GetImageInfo(TCellPaintInfo& info, TBxImageKind kind, int slot, TBxImageList* defaultImages)
{
  TCellImageInfo& ii = info.ImageInfo[slot];
  ii.Index = -1;
  ii.Ghosted = false;
  ii.Images = defaultImages;
  if (OnGetImageIndex)
    OnGetImageIndex(this, info.Node, kind, info.Column, ii.Ghosted, ii.Index);
}

bool TBaseBraxelTree::HasImage(PBraxelNode node, TBxImageKind kind, TColumnIndex column)
{
  if (!node->States.Contains(vsInitialized))
    InitNode(node);
  int32_t index = -1;
  bool ghosted = false;
  if (OnGetImageIndex)
    OnGetImageIndex(this, node, kind, column, ghosted, index);
  return index >= 0;
}

void TBaseBraxelTree::GetNodeImageSize(PBraxelNode, int32_t& width, int32_t& height) const
{
  width = height = 0;
  if (Images)
    Images->ScaledSize(ImagesWidth, width, height);
}

int32_t TBaseBraxelTree::DoGetNodeWidth(PBraxelNode, TColumnIndex, TVantrelDrawingCanvas*)
{
  return 0;
}

// Starts from empty, so without a handler a cell counts as empty; this decides about spanning in
// the hit test and about the right-to-left grid line.
bool TBaseBraxelTree::ColumnIsEmpty(PBraxelNode node, TColumnIndex column)
{
  bool empty = true;
  if (OnGetCellIsEmpty)
    OnGetCellIsEmpty(this, node, column, empty);
  return empty;
}

// The indentation before a cell's content, for the hit test and the debug regions. It has to agree
// with the step count in PaintCell: with an Indent of 18, level 2 and the root shown it is 36 + 18
// = 54, with a fixed indent 18 at any level.
int32_t TBaseBraxelTree::IndentOf(PBraxelNode node, bool mainColumn) const
{
  if (!mainColumn)
    return 0;
  TBxPaintOptions po = TreeOptions().PaintOptions();
  if (po.Contains(toFixedIndent))
    return Indent;
  return Indent * static_cast<int32_t>(GetNodeLevel(node)) + (po.Contains(toShowRoot) ? Indent : 0);
}

// Rounds the edges and not the sizes, so that neighbouring rectangles still meet: at scale 1.5, 0
// to 3 becomes 0 to 5 and 3 to 6 becomes 5 to 9. Scales below 1 count as 1.
TBxRect TBaseBraxelTree::DevicePixels(const TBxRect& r) const
{
  const double scale = std::max(1.0, ScaleFactor);
  if (scale == 1.0)
    return r;
  auto px = [scale](int32_t v) { return static_cast<int32_t>(std::lround(v * scale)); };
  return TBxRect::Make(px(r.Left), px(r.Top), px(r.Right), px(r.Bottom));
}

void TBaseBraxelTree::PaintOwnerDrawnHint(TVantrelDC dc, PBraxelNode node, TColumnIndex column, int32_t width,
                                          int32_t height)
{
  if (width <= 0 || height <= 0)
    return;
  // The hint has a bitmap of its own on the tree's canvas, so the buffer used for the rows is not
  // resized for it.
  TVantrelBitmap bitmap(&PaintBitmap().Target());
  const TBxRect device = DevicePixels(TBxRect::Make(0, 0, width, height));
  TVantrelDrawingCanvas* canvas = bitmap.BeginPaint(dc, device.Width(), device.Height(), ToWebColor(clInfoBk),
                                                    static_cast<float>(std::max(1.0, ScaleFactor)));
  if (!canvas)
    return;
  TBitmapPaintScope scope(bitmap);
  SetCanvasFont(*canvas, Font);
  DoDrawHint(*canvas, node, TBxRect::Make(0, 0, width - 2, height - 2), column);
  scope.Finish(dc, 0, 0, device.Width(), device.Height(), true);
}

// Ends the drawing when the scope is left without Finish, for example because a draw handler
// threw.
TBitmapPaintScope::~TBitmapPaintScope()
{
  if (!Done)
    Bitmap.EndDraw();
}

// Done is set before EndPaint, so that the destructor does not end the drawing a second time if
// EndPaint throws.
void TBitmapPaintScope::Finish(TVantrelDC dc, int32_t x, int32_t y, int32_t w, int32_t h, bool opaque)
{
  Done = true;
  Bitmap.EndPaint(dc, x, y, w, h, opaque);
}

// Asks the cell paint handler how far it insets the content. With a cell from 0 to 100 and content
// from 4 to 90, kind 1 gives the left and top part (4), kind 2 the right and bottom part (10), and
// other kinds the sum (14). Without a handler there is no margin.
TBxPoint TBaseBraxelTree::GetCellContentMargin(PBraxelNode node, TColumnIndex column, int kind,
                                               TVantrelDrawingCanvas* canvas)
{
  if (!OnBeforeCellPaint)
    return {};
  TBxRect cell = GetDisplayRect(node, column, true);
  TBxRect content = cell;
  // The handler measures on an off-screen canvas; nothing it draws shows.
  OnBeforeCellPaint(this, canvas ? *canvas : MeasureCanvas(), node, column, cpmGetContentMargin, cell, content);
  switch (kind) {
  case 1:
    return {content.Left - cell.Left, content.Top - cell.Top};
  case 2:
    return {cell.Right - content.Right, cell.Bottom - content.Bottom};
  default:
    return {(content.Left - cell.Left) + (cell.Right - content.Right),
            (content.Top - cell.Top) + (cell.Bottom - content.Bottom)};
  }
}

void TBaseBraxelTree::InvalidateColumn(TColumnIndex column)
{
  if (Updates > 0 || !HandleAllocated() || !FHeader->Columns().IsValidColumn(column))
    return;
  const TBraxelTreeColumn& c = FHeader->Columns().At(column);
  // Fixed columns have their own shift, as they do not scroll with the others. The rectangle
  // covers the column below the header.
  int32_t left = c.Left + HorizontalShift(c.Options.Contains(coFixed));
  int32_t top = HeaderHeightVisible();
  InvalidateWindowRect(TBxRect::Make(left, top, left + c.Width(), top + ClientHeight()));
}

void TBaseBraxelTree::GetTextInfo(PBraxelNode, TColumnIndex, TBxFont& font, TBxRect& r, std::string& text)
{
  font = Font;
  r = TBxRect{};
  text.clear();
}

// The update rectangle is in window coordinates, header included. The rows need two forms of it:
// window, first relative to the area below the header and then shifted by the scroll offsets into
// tree coordinates, and target, the place in the window where that part goes.
void TBaseBraxelTree::PaintWindow(TVantrelDC dc, const TBxRect& updateRect)
{
  ScaleFactor = std::max(1.0, ScaleFactor);
  FRenderer.Dark = IsDarkColor();
  if (updateRect.Empty())
    return;
  int32_t headerH = HeaderHeightVisible();
  TBxRect window = updateRect;
  TBxPoint target{updateRect.Left, updateRect.Top};
  if (headerH > 0) {
    // With a header of 20, an update from 10 to 100 starts the rows at target 20 with the part 0
    // to 80; an update from 50 to 100 keeps target 50 and asks for 30 to 80. An update inside the
    // header leaves an empty part, for which PaintTree returns at once.
    if (headerH > target.Y) {
      window.Top = 0;
      target.Y = headerH;
    } else {
      window.Top -= headerH;
    }
    window.Bottom -= headerH;
    TBxRect hr = FHeader->HeaderRect();
    TBxRect part = TBxRect::Make(std::max(hr.Left, updateRect.Left), hr.Top, std::min(hr.Right, updateRect.Right),
                                 std::min(hr.Bottom, updateRect.Bottom));
    if (!part.Empty() && updateRect.Top < hr.Bottom)
      FHeader->PaintHeader(dc, part, HorizontalShift(false) - part.Left);
  }
  int32_t fixedWidth = FHeader->UseColumns() ? FHeader->Columns().FixedAreaWidth() : 0;
  if (fixedWidth <= 0) {
    window.Offset(-HorizontalShift(false), -OffsetY());
    PaintTree(dc, window, target, WindowPaintOptions);
    return;
  }
  // Fixed columns stay where they are while the others scroll sideways:
  // the two parts are painted apart.
  TBxRect client = TBxRect::Make(0, headerH, ClientWidth(), headerH + ClientHeight());
  TBxRect area = TBxRect::Make(std::max(client.Left, updateRect.Left), std::max(client.Top, updateRect.Top),
                               std::min(client.Right, updateRect.Right), std::min(client.Bottom, updateRect.Bottom));
  auto paintPart = [&](int32_t left, int32_t right, int32_t shiftX) {
    TBxRect part = TBxRect::Make(std::max(area.Left, left), area.Top, std::min(area.Right, right), area.Bottom);
    if (part.Empty())
      return;
    TBxPoint at{part.Left, part.Top};
    part.Offset(shiftX, -headerH - OffsetY());
    PaintTree(dc, part, at, WindowPaintOptions);
  };
  // The two calls meet at this edge without overlapping, so a scrolled column cannot paint over
  // the fixed ones.
  const int32_t fixedRight = HorizontalShift(true) + fixedWidth;
  paintPart(client.Left, fixedRight, -HorizontalShift(true));
  paintPart(fixedRight, client.Right, -HorizontalShift(false));
}

// Paints a part of the tree, given in tree coordinates, to target in window coordinates. Rows are
// drawn in a system whose top is the row's top and whose x is the tree's x. With tpoSelectedOnly
// just selected nodes and descendants of selected nodes appear, on a transparent ground.
void TBaseBraxelTree::PaintTree(TVantrelDC dc, const TBxRect& window, TBxPoint target, TTreePaintOptions options)
{
  // The painting state also stops a second call from inside, such as one caused by a paint
  // handler, which would start over on the bitmap in use.
  if (window.Empty() || TreeStates().Contains(tsPainting))
    return;
  DoStateChange({tsPainting});
  // Takes the painting state back on each way out, exceptions included; if it stayed set, later
  // paints would return at once.
  struct TLeave {
    TBaseBraxelTree* T;
    ~TLeave() { T->DoStateChange({}, {tsPainting}); }
  } leave{this};
  bool selectedOnly = options.Contains(tpoSelectedOnly);
  TVantrelWebColor clear = selectedOnly ? TVantrelWebColor::Transparent() : ToWebColor(Resolve(Color));
  TVantrelBitmap& bitmap = PaintBitmap();
  // Drawn in the window's pixels at the device's pixel ratio, so that a
  // high-resolution screen gets sharp rows rather than enlarged ones.
  const TBxRect device =
      DevicePixels(TBxRect::Make(target.X, target.Y, target.X + window.Width(), target.Y + window.Height()));
  TVantrelDrawingCanvas* canvas =
      bitmap.BeginPaint(dc, device.Width(), device.Height(), clear, static_cast<float>(std::max(1.0, ScaleFactor)));
  if (!canvas)
    return;
  struct TEndDraw {
    TVantrelBitmap& B;
    ~TEndDraw() { B.EndDraw(); }
  };
  {
    // Declared before the state scope, so it is destroyed after it: the saved state is restored
    // first, then drawing ends, and the copy to the window follows after the block.
    TEndDraw endDraw{bitmap};
    TStateScope base(*canvas);
    SetCanvasFont(*canvas, Font);
    if (OnBeforePaint)
      OnBeforePaint(this, *canvas);
    TBraxelTreeStates st = TreeStates();
    TBxRect band = Normalized(SelectRect);
    bool drawBand = (st.Contains(tsDrawSelPending) || st.Contains(tsDrawSelecting)) && !band.Empty() && LeftButtonDown;
    int32_t rowWidth = static_cast<int32_t>(std::max<int64_t>(RangeX, ClientWidth()));
    TBxPaintOptions po = TreeOptions().PaintOptions();
    // Works on the by-value copy of the options. toHideSelection applies while the tree lacks the
    // focus, toAlwaysHideSelection in both cases.
    if (po.Contains(toAlwaysHideSelection) || (!Focused() && po.Contains(toHideSelection)))
      options.Exclude(tpoSelection);
    if (po.Contains(toHideFocusRect))
      options.Exclude(tpoFocusRect);
    int64_t firstTop = window.Top;
    PBraxelNode node = GetNodeAt(window.Top, false, &firstTop);
    // Below the last row there is no node top to start from, so the empty area begins at the top
    // of the window part.
    if (!node)
      firstTop = window.Top;
    band.Offset(0, -static_cast<int32_t>(firstTop));
    // The first row may start above the part. For a window top of 330, a row top of 320 and a
    // target of 50, rowY is 40, so the row is drawn 10 pixels higher and its hidden top is cut
    // off. The band is made relative to the same row top and moves up by the height of each row
    // passed.
    int32_t rowY = target.Y - (window.Top - static_cast<int32_t>(firstTop));
    int32_t bottom = target.Y + window.Height();
    int32_t bw, bh;
    GetNodeButtonSize(bw, bh);
    int32_t buttonX = 0;
    if (po.Contains(toFixedIndent))
      buttonX = RoundEven((Indent - bw) * 0.5) + 1;
    int64_t nodeTop = firstTop;
    TLineImage types;
    TCellPaintInfo info;
    info.Canvas = canvas;
    while (node && rowY < bottom) {
      int32_t selectedCount = DetermineLineTypes(node, types);
      int32_t levels = static_cast<int32_t>(types.size());
      if (node->States.Contains(vsSelected) && !po.Contains(toChildrenAbove))
        ++selectedCount;
      // Centres the button in the innermost level: with an Indent of 18, a button of 13 and three
      // levels it is 36 + 2 + 1 = 39, as the half of 5 rounds to the even 2.
      if (!po.Contains(toFixedIndent))
        buttonX = Indent * (levels - 1) + RoundEven((Indent - bw) * 0.5) + 1;
      // Initialising and measuring come before NodeHeight is read; the positions of the rows below
      // depend on the final height.
      if (!node->States.Contains(vsInitialized))
        InitNode(node);
      MeasureItemHeight(canvas, node);
      int32_t height = node->NodeHeight;
      info.Node = node;
      info.BrushOrigin = TBxPoint{window.Left % 2, static_cast<int32_t>(nodeTop % 2)};
      if (selectedCount > 0 || !selectedOnly) {
        TStateScope row(*canvas);
        Translate(*canvas, float(-window.Left), float(rowY - target.Y));
        canvas->ClipRect(float(window.Left), 0, float(window.Width()), float(height));
        info.PaintOptions = options;
        PaintRow(info, window, rowWidth, levels, types, buttonX, band, drawBand);
      }
      // Rows that were not painted advance the position too, so that in the selected-only mode the
      // others keep their places.
      rowY += height;
      nodeTop += height;
      band.Offset(0, -height);
      node = GetNextVisible(node, true);
    }
    if (rowY < bottom && !selectedOnly)
      PaintBelowRows(*canvas, window, rowY - target.Y, bottom - target.Y, band, drawBand, options);
    // The message is laid out over the full client area, moved by the origin of the window part,
    // so a partial repaint draws the piece that matches the rest.
    if (Root->ChildCount == 0 && !EmptyListMessage.empty() && !selectedOnly) {
      TStateScope msg(*canvas);
      SetCanvasFont(*canvas, Font);
      canvas->Font.Color = ToWebColor(clGrayText);
      TVantrelTextOptions o = MakeTreeTextOptions(taCenter, RightToLeft, false);
      TVantrelTextExtent e;
      canvas->TextRect(e, float(-window.Left), float(-window.Top), float(ClientWidth()), float(ClientHeight()),
                       EmptyListMessage, o);
    }
    if (OnAfterPaint)
      OnAfterPaint(this, *canvas);
  }
  bitmap.PaintTo(dc, device.Left, device.Top, device.Width(), device.Height(), !selectedOnly);
  // A validation that painting's initialising stopped starts again later.
  if (UpdateCount() == 0 && TreeStates().Contains(tsValidationNeeded) && !InWorker.load(std::memory_order_acquire))
    RequestRevalidation();
}

// Finds the centre line for images (vAlign) and the top of the expand button. The node's Align is
// a distance in pixels from the top or bottom, or by default a percentage of the free height. For
// a row of 20, images of 16 and 50 percent, vAlign is 2 + 8 = 10; a 13-pixel button then starts at
// 10 - 6 - 1 = 3.
void TBaseBraxelTree::ComputeNodeAlignment(PBraxelNode node, int32_t& vAlign, int32_t& buttonY)
{
  int32_t bw, bh;
  GetNodeButtonSize(bw, bh);
  int32_t h = node->NodeHeight;
  switch (NodeAlignment) {
  case naFromBottom:
    vAlign = h - node->Align;
    break;
  case naFromTop:
    vAlign = node->Align;
    break;
  default:
    if (Images || StateImages) {
      int32_t iw, ih;
      if (Images)
        GetNodeImageSize(node, iw, ih);
      else
        StateImages->ScaledSize(StateImagesWidth, iw, ih);
      vAlign = MulDivAway(h - ih, node->Align, 100) + ih / 2;
    } else if (TreeOptions().PaintOptions().Contains(toShowButtons)) {
      vAlign = MulDivAway(h - bh, node->Align, 100) + bh / 2;
    } else {
      vAlign = MulDivAway(h, node->Align, 100);
    }
  }
  buttonY = vAlign - bh / 2 - bh % 2;
}

// Paints one row: background, the cells that reach into the window, the drop mark and the
// selection band. Coordinates start at the row's top. A handler that reports custom drawing
// replaces all of this except the band.
void TBaseBraxelTree::PaintRow(TCellPaintInfo& info, const TBxRect& window, int32_t rowWidth, int32_t levels,
                               const TLineImage& types, int32_t buttonX, const TBxRect& band, bool drawBand)
{
  TVantrelDrawingCanvas& canvas = *info.Canvas;
  PBraxelNode node = info.Node;
  canvas.Pen = TVantrelPen{};
  canvas.Brush = TVantrelBrush{};
  SetCanvasFont(canvas, Font);
  int32_t vAlign, buttonY;
  ComputeNodeAlignment(node, vAlign, buttonY);
  TBxRect itemRect = TBxRect::Make(0, 0, rowWidth, node->NodeHeight);
  bool customDraw = false;
  if (OnBeforeItemPaint)
    OnBeforeItemPaint(this, canvas, node, itemRect, customDraw);
  if (!customDraw) {
    EraseNodeRow(info, TBxRect::Make(window.Left, 0, window.Right, node->NodeHeight));
    bool useColumns = FHeader->UseColumns();
    TBraxelTreeColumns& cols = FHeader->Columns();
    info.CellRect = itemRect;
    info.Position = 0;
    info.Column = NoColumn;
    // Without a visible column the index stays negative and the loop ends at once, leaving just
    // the erased background.
    if (useColumns) {
      info.Column = cols.GetFirstVisibleColumn();
      if (info.Column >= 0) {
        info.Position = cols.At(info.Column).Position;
        info.CellRect.Left = cols.At(info.Column).Left;
        info.CellRect.Right = info.CellRect.Left + cols.At(info.Column).Width();
      }
    }
    while (true) {
      TColumnIndex next = InvalidColumn;
      TTreePaintOptions rowOptions = info.PaintOptions;
      if (!useColumns) {
        info.Column = NoColumn;
        info.RightToLeft = RightToLeft;
        info.Alignment = Alignment;
      } else {
        if (info.Column < 0)
          break;
        const TBraxelTreeColumn& c = cols.At(info.Column);
        info.RightToLeft = c.RightToLeft;
        info.Alignment = static_cast<TAlignment>(c.Alignment);
      }
      bool main = info.Column == FHeader->MainColumn();
      // From here on the alignment says where the text ends up on screen, so left and right change
      // places in a right-to-left cell. Code that mirrors positions itself has to swap it back, as
      // PaintHitRegions does.
      if (info.RightToLeft && info.Alignment != taCenter)
        info.Alignment = info.Alignment == taLeftJustify ? taRightJustify : taLeftJustify;
      TTreePaintOptions cellOptions = rowOptions;
      // The column colour is left out when there is no column, when the column follows the tree's
      // colour, and on a selected row with full-row selection, where it would cover the selection
      // painted with the background.
      if (!useColumns ||
          (node->States.Contains(vsSelected) && TreeOptions().SelectionOptions().Contains(toFullRowSelect) &&
           rowOptions.Contains(tpoSelection)) ||
          (useColumns && cols.At(info.Column).Options.Contains(coParentColor)))
        cellOptions.Exclude(tpoColumnColors);
      bool skip = useColumns && (!cols.At(info.Column).Visible() || (!main && rowOptions.Contains(tpoMainColumnOnly)));
      if (skip) {
        next = cols.GetNextVisibleColumn(info.Column);
      } else {
        info.PaintOptions = cellOptions;
        AdjustPaintCell(info, next);
        // Only cells that reach into the window (a cell starting at its
        // right edge would be clipped away whole).
        if (window.Left < info.CellRect.Right && info.CellRect.Left < window.Right)
          PaintCell(info, window, levels, types, vAlign, buttonX, buttonY);
        // Put back so that what was excluded for this cell does not carry over to the next one.
        info.PaintOptions = rowOptions;
      }
      // Columns are visited from left to right, so once a cell starts at or past the right edge
      // the later ones cannot be in view.
      if (!useColumns || window.Right <= info.CellRect.Left || next == InvalidColumn)
        break;
      info.Column = next;
      const TBraxelTreeColumn& nc = cols.At(next);
      info.Position = nc.Position;
      if (nc.Visible()) {
        info.CellRect.Left = nc.Left;
        info.CellRect.Right = nc.Left + nc.Width();
      }
      // PaintCell takes a pixel off the cell for a horizontal grid line, so top and bottom are set
      // again for the next cell.
      info.CellRect.Top = 0;
      info.CellRect.Bottom = node->NodeHeight;
    }
    if (OnAfterItemPaint)
      OnAfterItemPaint(this, canvas, node, itemRect);
    if (node == DropTargetNode && TreeOptions().PaintOptions().Contains(toShowDropmark) &&
        info.PaintOptions.Contains(tpoDropMark))
      PaintDropMark(canvas, node, itemRect);
  }
  if (drawBand)
    PaintSelectionRectangle(canvas, band);
}

// Lays out and paints one cell. Check box, state image and normal image are placed from the
// reading edge inwards, and the rest of ContentRect is left for the text. The drawing order is
// grid lines, selection, tree lines and button, images, text; each step relies on the rectangles
// the earlier ones have narrowed.
void TBaseBraxelTree::PaintCell(TCellPaintInfo& info, const TBxRect& window, int32_t levels, const TLineImage& types,
                                int32_t vAlign, int32_t buttonX, int32_t buttonY)
{
  (void)window;
  TVantrelDrawingCanvas& canvas = *info.Canvas;
  PBraxelNode node = info.Node;
  TStateScope cell(canvas);
  TBxPaintOptions po = TreeOptions().PaintOptions();
  bool useColumns = FHeader->UseColumns();
  bool main = info.Column == FHeader->MainColumn();
  // The content width matters before the text step only where a selection,
  // a drop target or the focus rectangle is drawn around it, or for the
  // debug pass; the text step measures the text it draws anyway.
  bool decorated =
      node->States.Contains(vsSelected) || node == DropTargetNode || node == FocusedNode || DebugHitRegions;
  info.NodeWidth = decorated || info.Column == FHeader->MainColumn() ? DoGetNodeWidth(node, info.Column, &canvas) : 0;
  info.ContentRect = info.CellRect;
  if (info.RightToLeft)
    info.ContentRect.Right -= Margin;
  else
    info.ContentRect.Left += Margin;
  // The same info is used for cell after cell, so images of the previous one must be cleared.
  for (auto& ii : info.ImageInfo)
    ii = TCellImageInfo{};
  // Takes an image's width plus a gap of 2 from the reading edge. With the content at 4 and a
  // width of 16, the image is at 4 and the content continues at 22; right to left the same is
  // taken from the right.
  auto place = [&](TCellImageInfo& ii, int32_t w, int32_t h) {
    if (info.RightToLeft) {
      ii.XPos = info.ContentRect.Right - w;
      info.ContentRect.Right -= w + 2;
    } else {
      ii.XPos = info.ContentRect.Left;
      info.ContentRect.Left += w + 2;
    }
    ii.YPos = info.ContentRect.Top + vAlign - h / 2;
  };
  if (main && TreeOptions().MiscOptions().Contains(toCheckSupport) && node->CheckType != ctNone) {
    int32_t index =
        CheckImageIndex(node, node->CheckType, node->CheckState, Enabled && !node->States.Contains(vsDisabled));
    if (index >= 0) {
      info.ImageInfo[2].Index = index;
      place(info.ImageInfo[2], CheckBoxSize(), CheckBoxSize());
    }
  }
  if (StateImages) {
    GetImageInfo(info, ikState, 1, StateImages);
    if (info.ImageInfo[1].Index >= 0) {
      int32_t w, h;
      StateImages->ScaledSize(StateImagesWidth, w, h);
      place(info.ImageInfo[1], w, h);
    }
  }
  if (Images) {
    GetImageInfo(info, node->States.Contains(vsSelected) ? ikSelected : ikNormal, 0, Images);
    if (info.ImageInfo[0].Index >= 0 && info.ImageInfo[0].Images) {
      int32_t w, h;
      TBxImageList* list = info.ImageInfo[0].Images;
      int32_t width = list == Images ? ImagesWidth : list == StateImages ? StateImagesWidth : 0;
      list->ScaledSize(width, w, h);
      place(info.ImageInfo[0], w, h);
    }
  }
  int32_t indentSteps = po.Contains(toFixedIndent) ? 1 : levels;
  // The images were placed as if there were no indentation, so in the main column the content and
  // the three slots move by the same amount. The overlay needs no move, because it is drawn at the
  // place of the normal image.
  if (main) {
    int32_t offset = indentSteps * Indent;
    int32_t dx = info.RightToLeft ? -offset : offset;
    if (info.RightToLeft)
      info.ContentRect.Right -= offset;
    else
      info.ContentRect.Left += offset;
    for (int slot = 0; slot < 3; ++slot)
      info.ImageInfo[slot].XPos += dx;
  }
  if (useColumns)
    canvas.ClipRect(float(info.CellRect.Left), float(info.CellRect.Top), float(info.CellRect.Width()),
                    float(info.CellRect.Height()));
  if (info.PaintOptions.Contains(tpoGridLines) && po.Contains(toShowHorzGridLines)) {
    CurrentLineColor = Colors.Get(TBxColors::GridLineColor);
    int32_t left = info.CellRect.Left, right = info.CellRect.Right;
    // In band mode the line starts behind the indentation, whose bottom lines PaintTreeLines draws
    // itself.
    if (main && LineMode == lmBands) {
      if (info.RightToLeft)
        right = info.CellRect.Right - 1 - indentSteps * Indent;
      else
        left = info.CellRect.Left + indentSteps * Indent, right = info.CellRect.Right - 1;
    }
    canvas.SetStroke(ToWebColor(CurrentLineColor), 1, psSolid);
    // For a cell from 0 to 20 the line runs at 19.5 and fills the pixel row 19. The rectangles
    // then lose that row, so that the selection and the focus frame do not cover it.
    canvas.Line(float(left), float(info.CellRect.Bottom) - 0.5f, float(right), float(info.CellRect.Bottom) - 0.5f);
    info.CellRect.Bottom--;
    info.ContentRect.Bottom--;
  }
  // With automatic sizing the last visible column ends at the tree's edge and gets no line of its
  // own.
  if (useColumns && info.PaintOptions.Contains(tpoGridLines) && po.Contains(toShowVertGridLines) &&
      !(FHeader->Options().Contains(hoAutoResize) &&
        FHeader->Columns().GetNextVisibleColumn(info.Column) == InvalidColumn)) {
    // An empty right-to-left cell shows no line but still gives up the pixel, so its content stays
    // aligned with the cells above and below.
    if (!(info.RightToLeft && ColumnIsEmpty(node, info.Column))) {
      canvas.SetStroke(ToWebColor(Colors.Get(TBxColors::GridLineColor)), 1, psSolid);
      canvas.Line(float(info.CellRect.Right) - 0.5f, float(info.CellRect.Top), float(info.CellRect.Right) - 0.5f,
                  float(info.CellRect.Bottom));
    }
    info.CellRect.Right--;
    info.ContentRect.Right--;
  }
  PaintCellSelection(info);
  if (main) {
    if (po.Contains(toShowTreeLines))
      PaintTreeLines(info, vAlign, indentSteps, types);
    if (po.Contains(toShowButtons) && node->States.Contains(vsHasChildren) &&
        (!node->States.Contains(vsAllChildrenHidden) || !TreeOptions().AutoOptions().Contains(toAutoHideButtons)))
      PaintExpandButton(canvas, node, info.Column, info.CellRect, buttonX, buttonY, info.RightToLeft);
    if (info.ImageInfo[2].Index >= 0)
      PaintCheckBox(canvas, info.ImageInfo[2], node->States.Contains(vsSelected));
  }
  if (info.ImageInfo[1].Index >= 0)
    PaintNodeImage(info, 1, false);
  if (info.ImageInfo[0].Index >= 0)
    PaintNodeImage(info, 0, true);
  DoPaintNode(info);
  if (DebugHitRegions)
    PaintHitRegions(info, levels);
  if (OnAfterCellPaint)
    OnAfterCellPaint(this, canvas, node, info.Column, info.CellRect);
}

void TBaseBraxelTree::PaintHitRegions(TCellPaintInfo& info, int32_t levels)
{
  // Each region as the cell's layout above placed it, left to right.
  (void)levels;
  TVantrelDrawingCanvas& canvas = *info.Canvas;
  PBraxelNode node = info.Node;
  bool main = info.Column == FHeader->MainColumn();
  TBxRect cell = info.CellRect;
  cell.Bottom = node->NodeHeight;
  int32_t w = cell.Width();
  // Takes distances from the reading edge, cuts them to the cell and mirrors them for right to
  // left, so the code below needs just one direction.
  auto fill = [&](int32_t from, int32_t to, THitRegion region) {
    from = std::max(from, 0);
    to = std::min(to, w);
    if (to <= from)
      return;
    TBxRect r = info.RightToLeft ? TBxRect::Make(cell.Right - to, 0, cell.Right - from, cell.Bottom)
                                 : TBxRect::Make(cell.Left + from, 0, cell.Left + to, cell.Bottom);
    FillBox(canvas, r, HitRegionColor(region));
  };
  int32_t indent = IndentOf(node, main);
  int32_t bw, bh;
  GetNodeButtonSize(bw, bh);
  bool button = main && TreeOptions().PaintOptions().Contains(toShowButtons) && node->States.Contains(vsHasChildren);
  int32_t p = 0;
  if (main) {
    // Later fills cover earlier ones: the whole indentation first, then the wider button zone,
    // then the exact one on top.
    fill(0, Margin + indent, hrIndent);
    if (button) {
      fill(indent - Indent, Margin + indent, hrButton);
      fill(std::max(indent - Indent, indent - bw), Margin + indent, hrButtonExact);
    }
    p = Margin + indent;
    if (TreeOptions().MiscOptions().Contains(toCheckSupport) && node->CheckType != ctNone) {
      fill(p, p + CheckBoxSize() + 2, hrCheckbox);
      p += CheckBoxSize() + 2;
    }
  }
  int32_t stateEnd = p;
  if (StateImages && info.ImageInfo[1].Index >= 0) {
    int32_t sw, sh;
    StateImages->ScaledSize(StateImagesWidth, sw, sh);
    stateEnd = p + sw + 2;
  }
  if (!main)
    stateEnd = std::max(stateEnd, Margin);
  fill(p, stateEnd, hrStateIcon);
  p = std::max(p, stateEnd);
  if (Images && info.ImageInfo[0].Index >= 0) {
    int32_t iw, ih;
    GetNodeImageSize(node, iw, ih);
    fill(p, p + iw + 2, hrNormalIcon);
    p += iw + 2;
  }
  int32_t t = info.NodeWidth;
  if (w - p < t) {
    fill(p, w, hrLabel);
    return;
  }
  // PaintRow has swapped the alignment for right to left already. It is swapped back here, because
  // the fill mirrors the positions once more.
  TAlignment a = info.Alignment;
  if (info.RightToLeft && a != taCenter)
    a = a == taLeftJustify ? taRightJustify : taLeftJustify;
  // Right to left the fill mirrors: what lies before the text is right of it.
  const THitRegion before = info.RightToLeft ? hrRight : hrLeft, after = info.RightToLeft ? hrLeft : hrRight;
  if (a == taRightJustify) {
    fill(p, w - t, before);
    fill(w - t, w, hrLabel);
  } else if (a == taCenter) {
    int32_t l = (p + w - t) / 2;
    fill(p, l, before);
    fill(l, l + t, hrLabel);
    fill(l + t, w, after);
  } else {
    fill(p, p + t, hrLabel);
    fill(p + t, w, after);
  }
}

// Paints the background of a row before its cells. A colour chosen by the handler wins over the
// stripes, eaNone leaves the whole background to the handler, and only eaDefault lets the full-row
// selection be painted here.
void TBaseBraxelTree::EraseNodeRow(TCellPaintInfo& info, TBxRect r)
{
  TVantrelDrawingCanvas& canvas = *info.Canvas;
  PBraxelNode node = info.Node;
  TColor original = Resolve(Color);
  TColor color = original;
  TBxEraseAction action = eaDefault;
  r.Bottom -= r.Top;
  r.Top = 0;
  if (OnBeforeItemErase)
    OnBeforeItemErase(this, canvas, node, r, color, action);
  TColor odd = Colors.Get(TBxColors::OddRowColor), even = Colors.Get(TBxColors::EvenRowColor);
  if (color == original && (odd != clNone || even != clNone)) {
    int32_t i = RowIndexOf(node);
    // The index counts from 0, so the first row has the odd colour. If just one stripe colour is
    // set, the other rows keep the tree's colour.
    TColor stripe = Colors.Get(i % 2 == 0 ? TBxColors::OddRowColor : TBxColors::EvenRowColor);
    if (stripe != clNone)
      color = stripe;
  }
  if (action != eaNone) {
    FillBox(canvas, r, ToWebColor(color));
    TBxSelectionOptions so = TreeOptions().SelectionOptions();
    TBxPaintOptions po = TreeOptions().PaintOptions();
    // A full-row selection is drawn once across the row, so that its border and round corners are
    // not repeated in the cells. PaintCellSelection leaves such rows out. The blended kind is left
    // to the cells, since it has to lie over their column colours and images of the background.
    if (action == eaDefault && info.PaintOptions.Contains(tpoSelection) && so.Contains(toFullRowSelect) &&
        node->States.Contains(vsSelected) && !po.Contains(toUseBlendedSelection)) {
      if (po.Contains(toShowHorzGridLines)) {
        FillBox(canvas, TBxRect::Make(r.Left, r.Bottom - 1, r.Right, r.Bottom), ToWebColor(color));
        r.Bottom--;
      }
      bool focused = Focused() || po.Contains(toPopupMode);
      canvas.Brush = TVantrelBrush{
          ToWebColor(Colors.Get(focused ? TBxColors::FocusedSelectionColor : TBxColors::UnfocusedSelectionColor)),
          brSolid};
      canvas.Pen = TVantrelPen{ToWebColor(Colors.Get(focused ? TBxColors::FocusedSelectionBorderColor
                                                             : TBxColors::UnfocusedSelectionBorderColor)),
                               1, psSolid};
      canvas.RoundRect(float(r.Left) + 0.5f, float(r.Top) + 0.5f, float(r.Width() - 1), float(r.Height() - 1),
                       float(SelectionCurveRadius) * 0.5f);
    }
  }
  if (OnAfterItemErase)
    OnAfterItemErase(this, canvas, node, r);
}

// Paints what lies under the cell's content in a fixed order: column colour, the application's
// handler, selection or drop target, focus frame. The handler may change the content rectangle,
// which is why the selection shape is worked out after it.
void TBaseBraxelTree::PaintCellSelection(TCellPaintInfo& info)
{
  TVantrelDrawingCanvas& canvas = *info.Canvas;
  PBraxelNode node = info.Node;
  if (info.PaintOptions.Contains(tpoColumnColors) && FHeader->UseColumns())
    FillBox(canvas, info.CellRect, ToWebColor(FHeader->Columns().At(info.Column).Color));
  if (OnBeforeCellPaint)
    OnBeforeCellPaint(this, canvas, node, info.Column, cpmPaint, info.CellRect, info.ContentRect);
  canvas.Pen = TVantrelPen{};
  TBxRect inner = info.ContentRect;
  TBxMiscOptions mo = TreeOptions().MiscOptions();
  TBxSelectionOptions so = TreeOptions().SelectionOptions();
  TBxPaintOptions po = TreeOptions().PaintOptions();
  if (!mo.Contains(toGridExtensions)) {
    // Narrows the shape to the text. With content from 10 to 110 and a width of 40 it becomes 10
    // to 50 on the left, 70 to 110 on the right and 40 to 80 in the centre. Text wider than the
    // room keeps the whole content.
    if (info.Alignment == taLeftJustify) {
      if (inner.Left + info.NodeWidth < inner.Right)
        inner.Right = inner.Left + info.NodeWidth;
    } else if (info.Alignment == taRightJustify) {
      if (inner.Width() > info.NodeWidth)
        inner.Left = inner.Right - info.NodeWidth;
    } else if (inner.Width() > info.NodeWidth) {
      inner.Left = (inner.Left + inner.Right - info.NodeWidth) / 2;
      inner.Right = inner.Left + info.NodeWidth;
    }
  }
  bool inFocusedColumn = info.Column == FocusedColumn || so.Contains(toFullRowSelect);
  if (inFocusedColumn && info.PaintOptions.Contains(tpoSelection)) {
    TColor fill = clNone, border = clNone;
    // A node that is the drop target shows the drop colours even when it is selected. For drops
    // above or below an unselected node there is no fill; PaintDropMark marks those.
    if (node == DropTargetNode && (LastDropMode == dmOnNode || node->States.Contains(vsSelected))) {
      fill = Colors.Get(TBxColors::DropTargetColor);
      border = Colors.Get(TBxColors::DropTargetBorderColor);
    } else if (node->States.Contains(vsSelected)) {
      bool focused = Focused() || po.Contains(toPopupMode);
      fill = Colors.Get(focused ? TBxColors::FocusedSelectionColor : TBxColors::UnfocusedSelectionColor);
      border = Colors.Get(focused ? TBxColors::FocusedSelectionBorderColor : TBxColors::UnfocusedSelectionBorderColor);
    }
    TBxRect shape = (mo.Contains(toGridExtensions) || so.Contains(toFullRowSelect)) ? info.CellRect : inner;
    bool rowAlreadyErased = so.Contains(toFullRowSelect) && !po.Contains(toUseBlendedSelection) &&
                            node->States.Contains(vsSelected) && node != DropTargetNode;
    if (fill != clNone && !shape.Empty() && !rowAlreadyErased) {
      if (po.Contains(toUseBlendedSelection)) {
        FillBox(canvas, shape, ToWebColor(fill, SelectionBlendFactor));
      } else {
        canvas.Brush = TVantrelBrush{ToWebColor(fill), brSolid};
        canvas.Pen = TVantrelPen{ToWebColor(border), 1, psSolid};
        canvas.RoundRect(float(shape.Left) + 0.5f, float(shape.Top) + 0.5f, float(shape.Width() - 1),
                         float(shape.Height() - 1), float(SelectionCurveRadius) * 0.5f);
      }
    }
  }
  // The focus frame stays in the focused column even when the selection spans the full row. Popup
  // mode counts as focused.
  if (inFocusedColumn && info.PaintOptions.Contains(tpoFocusRect) && (Focused() || po.Contains(toPopupMode)) &&
      node == FocusedNode && info.Column == FocusedColumn)
    DrawFrameRect(canvas, mo.Contains(toGridExtensions) ? info.CellRect : inner,
                  TVantrelWebColor::Create(0x80, 0x80, 0x80), true);
}

// Draws the indentation of a row from the line types, outermost level first, starting at the right
// edge for right to left. A fixed indent passes one step, so just the first entry is used.
void TBaseBraxelTree::PaintTreeLines(TCellPaintInfo& info, int32_t vAlign, int32_t levels, const TLineImage& types)
{
  int32_t x = info.RightToLeft ? info.CellRect.Right - Indent : info.CellRect.Left;
  int32_t step = info.RightToLeft ? -Indent : Indent;
  int32_t n = std::min<int32_t>(levels, static_cast<int32_t>(types.size()));
  PBraxelNode node = info.Node;
  if (LineMode == lmNormal) {
    CurrentLineColor = Colors.Get(TBxColors::TreeLineColor);
    const int32_t levelBase = TreeOptions().PaintOptions().Contains(toShowRoot) ? 0 : 1;
    for (int32_t i = 0; i < n; ++i) {
      if (OnBeforeDrawTreeLine)
        OnBeforeDrawTreeLine(this, node, i + levelBase, x);
      DrawLineSegment(info, x, info.CellRect.Top, node->NodeHeight, vAlign - 1, types[size_t(i)], info.RightToLeft);
      x += step;
    }
    return;
  }
  if (!info.PaintOptions.Contains(tpoGridLines))
    return;
  // Band mode turns the line types into edges, from the innermost level outwards, since a level
  // may copy the result of the one inside it. For a last child with through line and ltTopRight
  // both levels get ltLeftBottom, which closes the parent's band; for a middle child with
  // ltTopDownRight the outer level gets ltLeft and the band goes on.
  TLineImage bands(types.begin(), types.begin() + n);
  for (int32_t i = n - 1; i >= 0; --i) {
    TBxLineType t = types[size_t(i)];
    TBxLineType deeper = i + 1 < n ? types[size_t(i + 1)] : ltNone;
    if (i == n - 1 && node->States.Contains(vsExpanded) && !node->States.Contains(vsAllChildrenHidden))
      bands[size_t(i)] = ltLeft;
    else if (t == ltBottomRight || t == ltTopDownRight || t == ltRight || t == ltTopRight)
      bands[size_t(i)] = ltLeftBottom;
    else
      bands[size_t(i)] =
          (deeper == ltNone || deeper == ltTopRight) ? (i + 1 < n ? bands[size_t(i + 1)] : ltNone) : ltLeft;
  }
  CurrentLineColor = Colors.Get(TBxColors::GridLineColor);
  for (int32_t i = 0; i < n; ++i) {
    // The height is one less, so that the bottom stroke falls on the row of the horizontal grid
    // line: for a row of 20 that is 19.5 in both cases.
    DrawLineSegment(info, x, info.CellRect.Top, node->NodeHeight - 1, vAlign - 1, bands[size_t(i)], info.RightToLeft);
    x += step;
  }
}

// Draws one level's piece. Tree lines run through the middle of the level and reach out to its
// inner edge: for an Indent of 18 at x 0 the vertical is at 9 and the stub goes to 18, or to 0
// when reversed. The two band types follow the outer edge of the level instead.
void TBaseBraxelTree::DrawLineSegment(TCellPaintInfo& info, int32_t x, int32_t y, int32_t h, int32_t vAlign,
                                      TBxLineType type, bool reverse)
{
  int32_t mid = x + RoundEven(Indent * 0.5);
  int32_t stub = reverse ? x : x + Indent;
  int32_t lineY = y + vAlign;
  switch (type) {
  case ltTopDown:
    DrawDottedVertLine(info, y, y + h, mid);
    break;
  case ltBottomRight:
    DrawDottedVertLine(info, lineY, y + h, mid);
    DrawDottedHorzLine(info, std::min(mid, stub), std::max(mid, stub), lineY);
    break;
  case ltTopDownRight:
    DrawDottedVertLine(info, y, y + h, mid);
    DrawDottedHorzLine(info, std::min(mid, stub), std::max(mid, stub), lineY);
    break;
  case ltRight:
    DrawDottedHorzLine(info, std::min(mid, stub), std::max(mid, stub), lineY);
    break;
  case ltTopRight:
    DrawDottedVertLine(info, y, lineY, mid);
    DrawDottedHorzLine(info, std::min(mid, stub), std::max(mid, stub), lineY);
    break;
  case ltLeft:
    DrawDottedVertLine(info, y, y + h, reverse ? x + Indent : x);
    break;
  case ltLeftBottom:
    DrawDottedVertLine(info, y, y + h, reverse ? x + Indent : x);
    DrawDottedHorzLine(info, x, x + Indent, y + h);
    break;
  default:
    break;
  }
}

// The half pixel puts the stroke on the centre of a pixel row, so it covers one row and does not
// blur over two. Pen and brush style are put back for the caller.
void TBaseBraxelTree::DrawDottedHorzLine(TCellPaintInfo& info, int32_t left, int32_t right, int32_t y)
{
  TVantrelDrawingCanvas& c = *info.Canvas;
  TVantrelPen saved = c.Pen;
  uint8_t brush = c.Brush.Style;
  c.SetStroke(ToWebColor(CurrentLineColor), 1, psDot);
  c.Line(float(left), float(y) + 0.5f, float(right), float(y) + 0.5f);
  c.Pen = saved;
  c.Brush.Style = brush;
}

void TBaseBraxelTree::DrawDottedVertLine(TCellPaintInfo& info, int32_t top, int32_t bottom, int32_t x)
{
  TVantrelDrawingCanvas& c = *info.Canvas;
  TVantrelPen saved = c.Pen;
  uint8_t brush = c.Brush.Style;
  c.SetStroke(ToWebColor(CurrentLineColor), 1, psDot);
  c.Line(float(x) + 0.5f, float(top), float(x) + 0.5f, float(bottom));
  c.Pen = saved;
  c.Brush.Style = brush;
}

// Right to left, the distance is measured from the right edge and the button's width taken off,
// which mirrors the place exactly. The hot look needs the pointer on the button itself, not just
// on its row.
void TBaseBraxelTree::PaintExpandButton(TVantrelDrawingCanvas& canvas, PBraxelNode node, TColumnIndex,
                                        const TBxRect& cellRect, int32_t buttonX, int32_t buttonY, bool rightToLeft)
{
  int32_t bw, bh;
  GetNodeButtonSize(bw, bh);
  int32_t x = rightToLeft ? cellRect.Right - buttonX - bw : cellRect.Left + buttonX;
  int32_t y = cellRect.Top + buttonY;
  bool hot = TreeOptions().PaintOptions().Contains(toHotTrack) && node == HotNode && HotOnButton;
  FRenderer.DrawExpandButton(canvas, TBxRect::Make(x, y, x + bw, y + bh), node->States.Contains(vsExpanded), hot);
}

// A light or dark check image kind overrides the renderer's mode for this glyph. The mode is
// shared with the other glyphs, so it has to be put back.
void TBaseBraxelTree::PaintCheckBox(TVantrelDrawingCanvas& canvas, const TCellImageInfo& info, bool)
{
  bool saved = FRenderer.Dark;
  if (CheckImageKind == ckLight)
    FRenderer.Dark = false;
  else if (CheckImageKind == ckDark)
    FRenderer.Dark = true;
  int32_t s = CheckBoxSize();
  FRenderer.DrawCheckGlyph(canvas, TBxRect::Make(info.XPos, info.YPos, info.XPos + s, info.YPos + s), info.Index);
  FRenderer.Dark = saved;
}

void TBaseBraxelTree::PaintNodeImage(TCellPaintInfo& info, int slot, bool withOverlay)
{
  TCellImageInfo& ii = info.ImageInfo[slot];
  if (!ii.Images)
    return;
  TCellImageInfo overlay;
  if (withOverlay) {
    // Slot 3 is borrowed to ask for the overlay and then restored, so that info leaves this method
    // as it came.
    TCellImageInfo saved = info.ImageInfo[3];
    GetImageInfo(info, ikOverlay, 3, Images);
    overlay = info.ImageInfo[3];
    info.ImageInfo[3] = saved;
  }
  PBraxelNode node = info.Node;
  TBxPaintOptions po = TreeOptions().PaintOptions();
  TBxSelectionOptions so = TreeOptions().SelectionOptions();
  // Disabled outranks the rest. The shadowed look needs blended images, the focus (or
  // toGhostedIfUnfocused), and either a ghosted node or a selected one whose selection does not
  // already fill the row or the cell.
  TBxDrawEffect effect = deNormal;
  if (node->States.Contains(vsDisabled) || !Enabled)
    effect = deDisabled;
  else if (po.Contains(toUseBlendedImages) && (Focused() || po.Contains(toGhostedIfUnfocused)) &&
           (ii.Ghosted || (node->States.Contains(vsSelected) && !so.Contains(toFullRowSelect) &&
                           !TreeOptions().MiscOptions().Contains(toGridExtensions))))
    effect = deShadowed;
  int32_t width = ii.Images == Images ? ImagesWidth : ii.Images == StateImages ? StateImagesWidth : 0;
  ImageCache().Draw(*info.Canvas, ii.Images, width, ii.Index, float(ii.XPos), float(ii.YPos), effect, ScaleFactor);
  // Drawn at the width and place of the image below it, so the two match, and without its effect.
  if (overlay.Index >= 0 && overlay.Images)
    ImageCache().Draw(*info.Canvas, overlay.Images, width, overlay.Index, float(ii.XPos), float(ii.YPos), deNormal,
                      ScaleFactor);
}

// The dotted frame is used in the dotted mode without themes; otherwise the area gets a
// translucent fill and a solid frame. PaintTree passes the band relative to the current row, so
// every row draws its own part of one rectangle.
void TBaseBraxelTree::PaintSelectionRectangle(TVantrelDrawingCanvas& canvas, const TBxRect& r)
{
  if (DrawSelectionMode == smDottedRectangle && !TreeStates().Contains(tsUseThemes)) {
    DrawFrameRect(canvas, r, TVantrelWebColor::Create(0x80, 0x80, 0x80), true);
    return;
  }
  FillBox(canvas, r, ToWebColor(Colors.Get(TBxColors::SelectionRectangleBlendColor), SelectionBlendFactor));
  DrawFrameRect(canvas, r, ToWebColor(Colors.Get(TBxColors::SelectionRectangleBorderColor)), false);
}

void TBaseBraxelTree::PaintDropMark(TVantrelDrawingCanvas& canvas, PBraxelNode, const TBxRect& r)
{
  if (LastDropMode == dmAbove || LastDropMode == dmBelow)
    FRenderer.DrawDropMark(canvas, r, LastDropMode == dmAbove, ToWebColor(Colors.Get(TBxColors::DropMarkColor)));
}

// Side 0 draws nothing, 1 goes to the left and other values to the right. The 24-pixel arrow is
// centred in height, at 8 in a rectangle of 40, and keeps 4 pixels from either edge.
void TBaseBraxelTree::PaintDropArrow(TVantrelDrawingCanvas& canvas, const TBxRect& r, int side)
{
  if (side == 0)
    return;
  int32_t top = (r.Top + r.Bottom - 24) / 2;
  int32_t left = side == 1 ? r.Left + 4 : r.Right - 28;
  FRenderer.DrawDropArrow(canvas, TBxRect::Make(left, top, left + 24, top + 24), side == 1);
}

// Fills the space under the last row. Here x starts at the left edge of the window part and not at
// the tree's origin as in the rows, so window.Left is subtracted from the columns and from the
// band. The band's height position already counts from the end of the last row. A handler can
// replace the column colours and lines, but the band is still drawn.
void TBaseBraxelTree::PaintBelowRows(TVantrelDrawingCanvas& canvas, const TBxRect& window, int32_t rowY, int32_t bottom,
                                     const TBxRect& band, bool drawBand, TTreePaintOptions options)
{
  TStateScope scope(canvas);
  Translate(canvas, 0, float(rowY));
  TBxRect item = TBxRect::Make(0, 0, window.Width(), bottom - rowY);
  canvas.ClipRect(0, 0, float(item.Width()), float(item.Height()));
  bool handled = false;
  if (OnPaintBackground)
    OnPaintBackground(this, canvas, item, handled);
  if (!handled && FHeader->UseColumns()) {
    TBraxelTreeColumns& cols = FHeader->Columns();
    TBxPaintOptions po = TreeOptions().PaintOptions();
    for (TColumnIndex i : cols.PositionOrder) {
      const TBraxelTreeColumn& c = cols.At(i);
      if (!c.Visible())
        continue;
      int32_t l = c.Left, r = c.Left + c.Width();
      if (!c.Options.Contains(coParentColor))
        FillBox(canvas, TBxRect::Make(l - window.Left, 0, r - window.Left, item.Height()), ToWebColor(c.Color));
      if (options.Contains(tpoGridLines) && po.Contains(toFullVertGridLines) && po.Contains(toShowVertGridLines) &&
          (!FHeader->Options().Contains(hoAutoResize) || cols.GetNextVisibleColumn(i) != InvalidColumn)) {
        canvas.SetStroke(ToWebColor(Colors.Get(TBxColors::GridLineColor)), 1, psSolid);
        canvas.Line(float(r - 1 - window.Left) + 0.5f, 0, float(r - 1 - window.Left) + 0.5f, float(item.Height()));
      }
    }
  }
  if (drawBand) {
    TBxRect b = band;
    b.Offset(-window.Left, 0);
    PaintSelectionRectangle(canvas, b);
  }
}

// ---- Hit testing ----------------------------------------------------------------

void TBaseBraxelTree::GetHitInfoAt(int32_t x, int32_t y, bool relative, THitInfo& hitInfo)
{
  // Finds node, column and part of the cell for a point. With relative set, the point is in window
  // coordinates and is converted by the header height and the scroll offsets; otherwise it is
  // taken as tree coordinates.
  hitInfo = THitInfo{};
  int32_t headerH = relative ? HeaderHeightVisible() : 0;
  if (x < 0)
    hitInfo.HitPositions.Include(hiToLeft);
  else if (x > std::max<int64_t>(ClientWidth(), RangeX))
    hitInfo.HitPositions.Include(hiToRight);
  if (y < headerH)
    hitInfo.HitPositions.Include(hiAbove);
  else if (y > std::max<int64_t>(ClientHeight() + headerH, RangeY()))
    hitInfo.HitPositions.Include(hiBelow);
  if (relative) {
    x = ContentX(x);
    y -= headerH + OffsetY();
  }
  hitInfo.HitPoint = TBxPoint{x, y};
  // Points outside the tree keep just their direction flags and the converted point; no node is
  // looked up for them.
  if (!hitInfo.HitPositions.Empty())
    return;
  int64_t top = 0;
  PBraxelNode node = GetNodeAt(y, false, &top);
  if (!node) {
    hitInfo.HitPositions.Include(hiNowhere);
    return;
  }
  if (!node->States.Contains(vsInitialized))
    InitNode(node);
  hitInfo.HitNode = node;
  int32_t left = 0, right = 0, width;
  TAlignment align = Alignment;
  bool rtl = RightToLeft;
  if (FHeader->UseColumns()) {
    TBraxelTreeColumns& cols = FHeader->Columns();
    hitInfo.HitColumn = cols.GetColumnAndBounds(x, left, right);
    if (hitInfo.HitColumn == InvalidColumn) {
      hitInfo.HitPositions.Include(hiNowhere);
      return;
    }
    // Empty cells belong to the text cell on their left. With columns of 100, 50 and 50 of which
    // the last two are empty, a hit in the third goes back to the first and the bounds grow to 0
    // to 200. If the cells are empty all the way, the first visible column is taken.
    if (TreeOptions().AutoOptions().Contains(toAutoSpanColumns)) {
      TColumnIndex first = hitInfo.HitColumn;
      while (hitInfo.HitColumn >= 0 && ColumnIsEmpty(node, hitInfo.HitColumn)) {
        TColumnIndex prev = cols.GetPreviousVisibleColumn(hitInfo.HitColumn);
        if (prev < 0)
          break;
        hitInfo.HitColumn = prev;
        left -= cols.At(prev).Width();
      }
      for (TColumnIndex n = cols.GetNextVisibleColumn(first); n >= 0 && ColumnIsEmpty(node, n);
           n = cols.GetNextVisibleColumn(n))
        right += cols.At(n).Width();
    }
    x -= left;
    width = right - left;
    align = static_cast<TAlignment>(cols.At(hitInfo.HitColumn).Alignment);
    rtl = cols.At(hitInfo.HitColumn).RightToLeft;
  } else {
    hitInfo.HitColumn = NoColumn;
    width = static_cast<int32_t>(std::max<int64_t>(ClientWidth(), RangeX));
  }
  hitInfo.HitPositions = {hiOnItem};
  if (TreeOptions().MiscOptions().Contains(toNodeHeightResize)) {
    // The splitter zones are the top two and the bottom three pixels: for a row at 100 with height
    // 20 these are 100 to 101 and 117 to 119. They are added to the item flag, not put in its
    // place.
    if (y <= top + 1)
      hitInfo.HitPositions.Include(hiUpperSplitter);
    else if (y >= top + node->NodeHeight - 3)
      hitInfo.HitPositions.Include(hiLowerSplitter);
  }
  if (rtl)
    HitTestCellRTL(hitInfo, x, width, align);
  else
    HitTestCellLTR(hitInfo, x, width, align);
}

// Walks along the cell with p as the end of the part looked at, in the order in which PaintCell
// places things: margin and indentation, check box, state image, normal image, text. The x is
// relative to the cell. The first part that ends beyond x is the hit.
void TBaseBraxelTree::HitTestCellLTR(THitInfo& hitInfo, int32_t x, int32_t width, TAlignment alignment)
{
  PBraxelNode node = hitInfo.HitNode;
  bool main = hitInfo.HitColumn == FHeader->MainColumn();
  int32_t indent = IndentOf(node, main);
  int32_t bw, bh;
  GetNodeButtonSize(bw, bh);
  if (main && x < Margin + indent) {
    if (TreeOptions().PaintOptions().Contains(toShowButtons) && node->States.Contains(vsHasChildren)) {
      // With a margin of 4, one level of 18 and a button of 13, the indentation ends at 22. A hit
      // from 0 on counts as the button, and one from 5 on as the exact button as well.
      if (x >= indent - Indent)
        hitInfo.HitPositions.Include(hiOnItemButton);
      if (x >= indent - bw)
        hitInfo.HitPositions.Include(hiOnItemButtonExact);
    }
    return;
  }
  int32_t p = Margin + indent;
  if (main && TreeOptions().MiscOptions().Contains(toCheckSupport) && node->CheckType != ctNone)
    p += CheckBoxSize() + 2;
  if (main && x < p) {
    // Assigned and not added, so a splitter flag set by the caller is dropped and the check box
    // wins there.
    hitInfo.HitPositions = {hiOnItem};
    if (node->CheckType != ctNone)
      hitInfo.HitPositions.Include(hiOnItemCheckbox);
    return;
  }
  if (StateImages && HasImage(node, ikState, hitInfo.HitColumn)) {
    int32_t sw, sh;
    StateImages->ScaledSize(StateImagesWidth, sw, sh);
    p += sw + 2;
  }
  // Outside the main column p starts at the margin, so a hit on the margin counts as the state
  // icon even without state images.
  if (x < p) {
    hitInfo.HitPositions.Include(hiOnStateIcon);
    return;
  }
  if (Images && HasImage(node, ikNormal, hitInfo.HitColumn)) {
    int32_t iw, ih;
    GetNodeImageSize(node, iw, ih);
    p += iw + 2;
  }
  if (x < p) {
    hitInfo.HitPositions.Include(hiOnNormalIcon);
    return;
  }
  int32_t t = DoGetNodeWidth(node, hitInfo.HitColumn);
  // Text that does not fit fills the rest of the cell, so there is no free space beside it to
  // report.
  if (width - p < t) {
    hitInfo.HitPositions.Include(hiOnItemLabel);
    return;
  }
  if (alignment == taRightJustify) {
    hitInfo.HitPositions.Include(x < width - t ? hiOnItemLeft : hiOnItemLabel);
  } else if (alignment == taCenter) {
    // Centred between the images and the right edge: with p at 20, a width of 120 and text of 40,
    // the label goes from 50 to 90.
    int32_t l = (p + width - t) / 2;
    hitInfo.HitPositions.Include(x < l ? hiOnItemLeft : x < l + t ? hiOnItemLabel : hiOnItemRight);
  } else {
    hitInfo.HitPositions.Include(x < p + t ? hiOnItemLabel : hiOnItemRight);
  }
}

// In a cell 100 wide, x 0 is tested as 99 and x 99 as 0. The alignment is the column's own,
// without the swap that painting makes, because the mirrored x already turns the sides round.
void TBaseBraxelTree::HitTestCellRTL(THitInfo& hitInfo, int32_t x, int32_t width, TAlignment alignment)
{
  // The cell is painted as the left-to-right one seen in a mirror, pixel for
  // pixel: so is its hit test, with left and right of the text swapped.
  HitTestCellLTR(hitInfo, width - 1 - x, width, alignment);
  THitPositions& p = hitInfo.HitPositions;
  // Both flags are read before they are removed, since the swap would otherwise lose one of them.
  const bool left = p.Contains(hiOnItemLeft), right = p.Contains(hiOnItemRight);
  p.Exclude(hiOnItemLeft);
  p.Exclude(hiOnItemRight);
  if (left)
    p.Include(hiOnItemRight);
  if (right)
    p.Include(hiOnItemLeft);
}
