// What the tree paints with besides glyphs: colour values with system colours
// that follow the desktop palette, fonts, an indexed image list of its own,
// the cache that turns its images into engine images once per size and
// effect, and a few drawing-canvas helpers.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "Base/Base.Types.h"
#include "Vantrel/canvas/Vantrel.Canvas.h"
#include "Vantrel/canvas/Vantrel.DrawingCanvas.h"

struct TBxRect;
class TVantrelBitmap;

class EBraxelImageError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// A colour as 0xBBGGRR, or a system colour (high bit set, low byte the
// system colour's index), or one of the two markers below.
using TColor = uint32_t;
inline constexpr TColor clNone = 0x1FFFFFFF;
inline constexpr TColor clDefault = 0x20000000;
inline constexpr TColor clSystemColor = 0x80000000;
enum TBxSystemColorIndex : uint8_t {
  COLOR_WINDOW = 5,
  COLOR_WINDOWTEXT = 8,
  COLOR_HIGHLIGHT = 13,
  COLOR_HIGHLIGHTTEXT = 14,
  COLOR_BTNFACE = 15,
  COLOR_BTNSHADOW = 16,
  COLOR_GRAYTEXT = 17,
  COLOR_BTNTEXT = 18,
  COLOR_INFOTEXT = 23,
  COLOR_INFOBK = 24,
  SystemColorCount = 32
};
inline constexpr TColor clWindow = clSystemColor | COLOR_WINDOW;
inline constexpr TColor clWindowText = clSystemColor | COLOR_WINDOWTEXT;
inline constexpr TColor clHighlight = clSystemColor | COLOR_HIGHLIGHT;
inline constexpr TColor clHighlightText = clSystemColor | COLOR_HIGHLIGHTTEXT;
inline constexpr TColor clBtnFace = clSystemColor | COLOR_BTNFACE;
inline constexpr TColor clBtnShadow = clSystemColor | COLOR_BTNSHADOW;
inline constexpr TColor clGrayText = clSystemColor | COLOR_GRAYTEXT;
inline constexpr TColor clBtnText = clSystemColor | COLOR_BTNTEXT;
inline constexpr TColor clInfoText = clSystemColor | COLOR_INFOTEXT;
inline constexpr TColor clInfoBk = clSystemColor | COLOR_INFOBK;
inline constexpr TColor RGBColor(uint8_t r, uint8_t g, uint8_t b)
{
  return r | (g << 8) | (uint32_t(b) << 16);
}

// The current value of a system colour (the widget layer keeps the table
// in step with its palette; light defaults until then).
void SetSystemColor(TBxSystemColorIndex index, TColor bgr);
void ResetSystemColors();
TColor ColorToRGB(TColor color);
TVantrelWebColor ToWebColor(TColor color, uint8_t alpha = 255);

// A font as the tree and its header keep it.
enum TBxFontStyle : uint8_t { fsBold = 1, fsItalic = 2, fsUnderline = 4, fsStrikeOut = 8 };
struct TBxFont {
  std::string Name = "default";
  int32_t Size = 9;   // points; 0 means Height in pixels decides
  int32_t Height = 0; // pixels (negative as the LCL writes it)
  uint8_t Style = 0;  // TBxFontStyle bits
  TColor Color = clWindowText;
  int32_t PixelsPerInch = 96;
  bool operator==(const TBxFont&) const = default;
};
// The face a "default" font stands for (the widget layer sets its
// application font family).
void SetDefaultFontFace(const std::string& family, float pixelSize);
void SetCanvasFont(TVantrelDrawingCanvas& canvas, const TBxFont& font);
void SetFontFromCanvas(TBxFont& font, const TVantrelDrawingCanvas& canvas);

void FillRectDirect(TVantrelDrawingCanvas& canvas, const TBxRect& r);
void DrawFrameRect(TVantrelDrawingCanvas& canvas, const TBxRect& r, const TVantrelWebColor& color, bool dotted);
// Ends a bitmap's drawing when a paint leaves early (an exception); Finish
// hands the picture to the paint target instead.
class TBitmapPaintScope {
public:
  explicit TBitmapPaintScope(TVantrelBitmap& bitmap) : Bitmap(bitmap) {}
  ~TBitmapPaintScope();
  TBitmapPaintScope(const TBitmapPaintScope&) = delete;
  TBitmapPaintScope& operator=(const TBitmapPaintScope&) = delete;
  void Finish(TVantrelDC dc, int32_t x, int32_t y, int32_t w, int32_t h, bool opaque);

private:
  TVantrelBitmap& Bitmap;
  bool Done = false;
};
enum TAlignment : uint8_t { taLeftJustify, taRightJustify, taCenter };
// The reading order of a tree or a column (Qt knows these two).
enum TBiDiMode : uint8_t { bdLeftToRight, bdRightToLeft };
TVantrelTextOptions MakeTreeTextOptions(TAlignment alignment, bool rightToLeft, bool wordWrap);

// ---- The image list ----------------------------------------------------------

// Images of one size kept in straight (not premultiplied) RGBA, with optional
// further resolutions of the same images for high pixel densities.
class TBxImageList {
public:
  TBxImageList(int32_t width, int32_t height);
  ~TBxImageList();
  TBxImageList(const TBxImageList&) = delete;
  TBxImageList& operator=(const TBxImageList&) = delete;

  int32_t Width() const { return BaseWidth; }
  int32_t Height() const { return BaseHeight; }
  int32_t Count() const { return static_cast<int32_t>(Images.size()); }
  // Adds an image at the base size: width x height x 4 bytes, RGBA.
  int32_t Add(const TBytes& rgba);
  // Gives an image a version at another width (same aspect).
  void AddResolution(int32_t index, int32_t width, const TBytes& rgba);
  // Replaces the pixels of an image; without notifying no listener hears it.
  void Replace(int32_t index, const TBytes& rgba, bool notify = true);
  void Clear();

  struct TResolution {
    int32_t Width = 0, Height = 0;
    const TBytes* Pixels = nullptr;
  };
  // The version that best serves a drawn width: the exact one, else the
  // smallest wider one, else the widest.
  TResolution Resolution(int32_t index, int32_t width) const;
  // Size of the images drawn at a width (0 = the base width).
  void ScaledSize(int32_t width, int32_t& w, int32_t& h) const;

  // Change and removal listeners, by owner key.
  void AddListener(void* owner, std::function<void()> changed, std::function<void()> removed);
  void RemoveListener(void* owner);

private:
  struct TVersion {
    int32_t Width, Height;
    TBytes Pixels;
  };
  void Changed();
  int32_t BaseWidth, BaseHeight;
  std::vector<std::vector<TVersion>> Images;
  struct TListener {
    void* Owner;
    std::function<void()> OnChange, OnRemove;
  };
  std::vector<TListener> Listeners;
};

enum TBxDrawEffect : uint8_t { deNormal = 0, deDisabled = 1, deHighlighted = 2, deShadowed = 3, deOneBit = 4 };

// Images of image lists as engine images, one per list, size, index and effect.
class TTreeImageCache {
public:
  explicit TTreeImageCache(TVantrelCanvas& canvas) : Canvas(canvas) {}
  ~TTreeImageCache();
  TTreeImageCache(const TTreeImageCache&) = delete;
  TTreeImageCache& operator=(const TTreeImageCache&) = delete;

  // Draws an image of the given width (window pixels; 0 the list's own) at
  // x, y, taken from the list's resolution for width x deviceScale.
  void Draw(TVantrelDrawingCanvas& canvas, TBxImageList* list, int32_t scaledWidth, int32_t index, float x, float y,
            TBxDrawEffect effect, double deviceScale = 1.0);
  void Clear();
  size_t EntryCount() const { return Entries.size(); }
  static std::string Key(const TBxImageList* list, int32_t ownWidth, int32_t scaledWidth, int32_t index,
                         TBxDrawEffect effect);
  // Straight RGBA to premultiplied BGRA, with the effect applied.
  static TBytes Premultiply(const TBytes& rgba, TBxDrawEffect effect);

private:
  void Forget(TBxImageList* list);
  struct TEntry {
    TVantrelImageHandle Image = nullptr;
    TBytes Data;
  };
  TVantrelCanvas& Canvas;
  std::map<std::string, TEntry> Entries;
  std::vector<TBxImageList*> Links;
};
