// The engine's drawing interface: every painter of the program draws through
// TVantrelCanvas and never touches a graphics library. The base class keeps
// the services shared by every implementation: the font and text-width
// caches, surface creation with a size limit, tiled image drawing, image and
// animated-image loading through the decoders, PNG and BMP export of captured
// pixels, and the stroke state. Also here: the 2D affine matrix.
#pragma once

#include "Base/Base.Types.h"
#include "Vantrel/base/Vantrel.Borders.h"
#include "Vantrel/base/Vantrel.FontDescription.h"
#include "Vantrel/base/Vantrel.Types.h"
#include "Vantrel/base/Vantrel.WebColor.h"

#include <cstdint>
#include <list>
#include <memory>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

// ---------------------------------------------------------------------------
// 2D affine transform: x' = a x + c y + e, y' = b x + d y + f. Products and
// sums are formed in double precision and rounded to float when stored.
struct TVantrelMatrix {
  float a = 1, b = 0, c = 0, d = 1, e = 0, f = 0;

  static void Identity(TVantrelMatrix& m);
  // r = m x n: n acts on a point first, m second.
  static void Multiply(const TVantrelMatrix& m, TVantrelMatrix& r, const TVantrelMatrix& n);
  static void TransformPoint(const TVantrelMatrix& m, float x, float y, float& x2, float& y2);
  // False (r untouched) when |determinant| < 1e-9.
  static bool Invert(const TVantrelMatrix& m, TVantrelMatrix& r);
  static void Translation(TVantrelMatrix& m, float tx, float ty);
  static void Scaling(TVantrelMatrix& m, float sx, float sy);
  // Positive angles turn the x axis towards the y axis.
  static void Rotation(TVantrelMatrix& m, float degrees);
  static void RotationAt(TVantrelMatrix& m, float degrees, float cx, float cy);
  static void Skew(TVantrelMatrix& m, float angleX, float angleY);
};

// ---------------------------------------------------------------------------
// Handles. A font handle of 0 means none; the image handle is in
// Vantrel.Types.h.
using TVantrelFontHandle = uint64_t;
using TVantrelTextEnds = std::vector<int32_t>;

struct TVantrelSharedFont {
  TVantrelFontHandle Handle = 0;
  TVantrelFontMetrics Metrics;
};

// The pixels a window frame draws into: the window's back buffer, 32 bits a
// pixel in byte order B, G, R, A with premultiplied alpha, rows top-down.
// The window shows the same memory (no copy).
struct TVantrelPaintTarget {
  uint8_t* Bits = nullptr;
  int32_t Width = 0;
  int32_t Height = 0;
  int32_t Stride = 0;
};
using TVantrelDC = TVantrelPaintTarget*;

// Line caps and joins of path strokes (SetLineCapJoin). Cap 3 is flat;
// join 0 falls back to bevel beyond the miter limit, join 3 clips the miter.
enum : uint8_t { lcButt = 0, lcRound = 1, lcSquare = 2, lcFlat = 3 };
enum : uint8_t { ljMiter = 0, ljRound = 1, ljBevel = 2, ljMiterClipped = 3 };

// An off-screen 32-bit premultiplied BGRA pixel surface made by a canvas;
// Stride is always Width x 4.
class TVantrelSurface {
public:
  TVantrelSurface(int32_t width, int32_t height) : Width(width), Height(height), Stride(width * 4) {}
  virtual ~TVantrelSurface() = default;
  TVantrelSurface(const TVantrelSurface&) = delete;
  TVantrelSurface& operator=(const TVantrelSurface&) = delete;

  // Null when the pixel memory could not be made.
  virtual uint8_t* GetBits() = 0;
  // The whole surface into the rectangle of the target: premultiplied
  // source-over, or copied as it is when opaque; stretched when the sizes
  // differ.
  virtual void PaintTo(TVantrelDC dc, int32_t x, int32_t y, int32_t w, int32_t h, bool opaque) = 0;

  const int32_t Width;
  const int32_t Height;
  const int32_t Stride;
};

class TVantrelCanvas;
class TVantrelGradientBase;
class TVantrelLinearGradientLayer;
class TVantrelRadialGradientLayer;
class TVantrelConicGradientLayer;
class TVantrelAnimatedImage;
class TVantrelSvgRendererBase;

// ---------------------------------------------------------------------------
// Decoders the canvas loads pictures through. The decoder units register
// themselves at start-up (before the first canvas draws); a slot left empty
// decodes nothing.

// A still picture: premultiplied BGRA pixels, rows top-down, Stride bytes
// a row, at most 67,108,864 pixels.
using TVantrelStillImageDecoder = bool (*)(TByteSpan data, TBytes& pixels, int32_t& width, int32_t& height,
                                           int32_t& stride);
enum TVantrelStillDecoderKind : uint8_t {
  sdkImaging = 0,  // the imaging layer of real libraries, tried first
  sdkWebP = 1,     // the engine's own WebP decoder
  sdkFallback = 2, // the fallback decoding of still images
  sdkCount = 3
};

// An animated picture: Accepts is the format's test (first that accepts
// decides), Load decodes and makes the animation, whose frames it turns into
// canvas images with TVantrelCanvas::CreateFrameImage; null on failure, with
// every frame image made so far freed.
struct TVantrelAnimationDecoder {
  bool (*Accepts)(TByteSpan data) = nullptr;
  TVantrelAnimatedImage* (*Load)(TVantrelCanvas& canvas, TByteSpan data) = nullptr;
};
enum TVantrelAnimationKind : uint8_t { akGif = 0, akApng = 1, akWebP = 2, akCount = 3 };

void RegisterStillImageDecoder(TVantrelStillDecoderKind kind, TVantrelStillImageDecoder decoder);
void RegisterAnimationDecoder(TVantrelAnimationKind kind, const TVantrelAnimationDecoder& decoder);
TVantrelStillImageDecoder GetStillImageDecoder(TVantrelStillDecoderKind kind);
TVantrelAnimationDecoder GetAnimationDecoder(TVantrelAnimationKind kind);

// Image files larger than this are refused before they are read.
constexpr int64_t VantrelMaxImageFileSize = 64 * 1024 * 1024;
// The largest surface, off-screen block or decoded picture.
constexpr int64_t VantrelMaxSurfacePixels = 0x4000000;
// Fonts kept in a canvas's font cache; the least recently used unheld font
// goes first.
constexpr size_t VantrelFontCacheLimit = 512;
// A font's text-width cache is cleared when it holds this many entries and a
// new text arrives.
constexpr size_t VantrelWidthCacheLimit = 4096;

// Reads a whole file of at most VantrelMaxImageFileSize bytes; false when
// it cannot be read or is larger.
bool ReadImageFile(const std::string& fileName, TBytes& data);

// Premultiplies straight-alpha B, G, R, A pixels in place: each colour
// channel becomes (c x A + 127) div 255, and 0 when A is 0.
void PremultiplyBgra(std::span<uint8_t> pixels);
// The same with the quotient truncated: (c x A) div 255, as the still-image
// fallback has always premultiplied.
void PremultiplyBgraTruncating(std::span<uint8_t> pixels);

// ---------------------------------------------------------------------------
class TVantrelCanvas {
public:
  TVantrelCanvas();
  // Implementations call ReleaseCachedFonts first in their own destructor,
  // while their operations still work.
  virtual ~TVantrelCanvas();
  TVantrelCanvas(const TVantrelCanvas&) = delete;
  TVantrelCanvas& operator=(const TVantrelCanvas&) = delete;

  // Text and fonts.
  virtual float MeasureTextWidth(const std::string& text, TVantrelFontHandle font) = 0;
  virtual void FreeFont(TVantrelFontHandle font) = 0;

  // Surfaces and capture.
  virtual std::unique_ptr<TVantrelSurface> CreateSurface(int32_t width, int32_t height);
  // A copy of the capture bitmap; false (data empty, sizes 0) when none.
  virtual bool ReadPixels(TBytes& data, int32_t& width, int32_t& height, int32_t& stride);

  // Frames.
  virtual void BeginPaint(TVantrelDC dc) = 0;
  virtual void EndPaint() = 0;
  virtual float GetDeviceScale(TVantrelDC dc);
  virtual bool BeginSurfacePaint(TVantrelSurface* surface, float scale);
  virtual void EndSurfacePaint();
  virtual void ClearSurface(const TVantrelWebColor& color);
  virtual void DrawSurface(TVantrelSurface* surface, float x, float y, float w, float h, float opacity);

  // Transform, layers and clips. A restore closes every layer and clip
  // opened since its save.
  virtual void SaveTransform() = 0;
  virtual void RestoreTransform() = 0;
  virtual void PushOpacity(float opacity);
  virtual void PopOpacity();
  // The group's alpha is the mask image's (premultiplied) red channel.
  virtual void PushMask(TVantrelImageHandle mask, float x, float y, float w, float h);
  virtual void PopMask();
  virtual bool PushBlendMode(uint8_t mode);
  virtual void PopBlendMode();
  virtual void SetLineCapJoin(uint8_t cap, uint8_t join);
  virtual void SetDash(std::span<const float> values, float offset);
  virtual void ClearDash();
  virtual void PushClipRect(const TVantrelPosition& rect, const TVantrelBorderRadii& radii) = 0;

  // Fills and borders.
  virtual void FillRect(float x, float y, float w, float h, const TVantrelWebColor& color) = 0;
  virtual void FillRoundRect(float x, float y, float w, float h, const TVantrelBorderRadii& radii,
                             const TVantrelWebColor& color) = 0;
  virtual void FillRectLinearGradient(float x, float y, float w, float h, const TVantrelBorderRadii& radii,
                                      const TVantrelLinearGradientLayer& layer) = 0;
  virtual void FillRectRadialGradient(float x, float y, float w, float h, const TVantrelBorderRadii& radii,
                                      const TVantrelRadialGradientLayer& layer) = 0;
  virtual void FillRectConicGradient(float x, float y, float w, float h, const TVantrelBorderRadii& radii,
                                     const TVantrelConicGradientLayer& layer) = 0;
  virtual void DrawBorders(const TVantrelBorders& borders, const TVantrelPosition& rect, bool isRoot) = 0;

  // Fonts and text. Line ends are UTF-8 byte offsets.
  virtual TVantrelFontHandle CreateFont(const TVantrelFontDescription& desc, TVantrelFontMetrics& metrics) = 0;
  virtual bool AddMemoryFont(const void* data, int32_t size, uintptr_t& handle);
  virtual void RemoveMemoryFont(uintptr_t handle);
  virtual void DrawText(const std::string& text, TVantrelFontHandle font, const TVantrelWebColor& color, float x,
                        float y, float w, float h) = 0;
  virtual bool BreakLines(const std::string& text, TVantrelFontHandle font, float maxWidth, bool rightToLeft,
                          TVantrelTextEnds& ends);
  virtual void DrawTextAt(const std::string& text, TVantrelFontHandle font, const TVantrelWebColor& color, float x,
                          float y, bool rightToLeft);
  virtual void DrawTextBaseline(const std::string& text, TVantrelFontHandle font, const TVantrelFontMetrics& metrics,
                                const TVantrelWebColor& color, float x, float baselineY);
  virtual void StrokeTextOutline(const std::string& text, TVantrelFontHandle font, const TVantrelFontMetrics& metrics,
                                 const TVantrelWebColor& color, float width, float x, float y);
  virtual float PointsToPixels(float points) = 0;
  // Changes whenever the installed fonts do (a web font added or removed):
  // a description may then resolve to another face.
  virtual uint64_t FontGeneration() const;

  // Images.
  virtual TVantrelImageHandle LoadImageFile(const std::string& fileName) = 0;
  // Copies width x height premultiplied BGRA pixels, stride bytes a row.
  virtual TVantrelImageHandle CreateImage(int32_t width, int32_t height, const uint8_t* pixels, int32_t stride) = 0;
  virtual void FreeImage(TVantrelImageHandle image) = 0;
  virtual void GetImageSize(TVantrelImageHandle image, float& width, float& height) = 0;
  virtual bool GetImageAspect(TVantrelImageHandle image, float& ratio);
  virtual void DrawImage(TVantrelImageHandle image, float x, float y, float w, float h) = 0;
  virtual void DrawImageTiled(TVantrelImageHandle image, float x, float y, float tileW, float tileH, float areaX,
                              float areaY, float areaW, float areaH);
  virtual TVantrelImageHandle LoadImageStream(TByteSpan data);
  virtual TVantrelImageHandle LoadImageFileStream(const std::string& fileName);
  virtual TVantrelImageHandle LoadSvgImage(const void* data, int32_t length);
  virtual TVantrelSvgRendererBase* GetImageSvg(TVantrelImageHandle image);
  // The caller owns the result.
  virtual TVantrelAnimatedImage* LoadAnimatedImage(TByteSpan data);

  // Off-screen blocks and capture.
  virtual bool BeginOffscreen(int32_t width, int32_t height);
  virtual TVantrelImageHandle EndOffscreen();
  virtual void GetTransformScale(float& sx, float& sy);
  virtual void BeginCapture(int32_t width, int32_t height, const TVantrelWebColor& color) = 0;
  virtual void EndCapture() = 0;
  // Exports of the capture: false (nothing written) without one.
  virtual bool SavePngToStream(TBytes& stream);
  // Creates or replaces the file; raises EVantrelException when it cannot.
  virtual void SavePngToFile(const std::string& fileName);
  virtual bool SaveBmpToStream(TBytes& stream);
  virtual void SaveBmpToFile(const std::string& fileName);

  // Shapes and paths.
  virtual void FillEllipse(float x, float y, float w, float h, const TVantrelWebColor& color) = 0;
  virtual void StrokeEllipse(float x, float y, float w, float h, const TVantrelWebColor& color, float width) = 0;
  virtual void StrokeRect(float x, float y, float w, float h, const TVantrelWebColor& color, float width) = 0;
  // Dash style 2 dotted, 3 dashed, anything else solid.
  virtual void DrawLine(float x1, float y1, float x2, float y2, const TVantrelWebColor& color, float width,
                        uint8_t dashStyle) = 0;
  // x and y pairs.
  virtual void DrawPolyline(std::span<const float> points, const TVantrelWebColor& color, float width) = 0;
  virtual void BeginPath();
  virtual void MoveTo(float x, float y);
  virtual void LineTo(float x, float y);
  virtual void CubicTo(float x1, float y1, float x2, float y2, float x, float y);
  virtual void ClosePath();
  virtual void FillPath(const TVantrelWebColor& color, bool evenOdd);
  virtual void StrokePath(const TVantrelWebColor& color, float width);
  virtual void FillAndStrokePath(const TVantrelWebColor& fillColor, const TVantrelWebColor& strokeColor, float width,
                                 bool evenOdd);
  virtual void ClearPath();
  virtual void ClipToPath(bool evenOdd);
  virtual void FillPathLinearGradient(const TVantrelLinearGradientLayer& layer, bool evenOdd);
  virtual void FillPathRadialGradient(const TVantrelRadialGradientLayer& layer, bool evenOdd);
  virtual void StrokePathLinearGradient(const TVantrelLinearGradientLayer& layer, float width);
  virtual void StrokePathRadialGradient(const TVantrelRadialGradientLayer& layer, float width);
  virtual void ApplyTransform(float a, float b, float c, float d, float e, float f);
  virtual bool SupportsTransforms();
  virtual void SetViewportSize(int32_t width, int32_t height, float value);
  virtual void SetScale(float scale);

  // Shared services.
  // The cached font of a description; 0 when it cannot be made (not cached).
  TVantrelFontHandle GetFont(const TVantrelFontDescription& desc, TVantrelFontMetrics& metrics);
  // Drops the font's width cache, then frees it (a font of the font cache
  // leaves the cache too).
  void ReleaseFont(TVantrelFontHandle font);
  // A font of the font cache that is held is never evicted; holds count.
  void HoldFont(TVantrelFontHandle font);
  void UnholdFont(TVantrelFontHandle font);
  // The cached font of a description, held for the caller, who gives it
  // back with DropFont; 0 when it cannot be made.
  TVantrelFontHandle GetHeldFont(const TVantrelFontDescription& desc, TVantrelFontMetrics& metrics);
  // A font the caller is done with: a font of the font cache loses a hold
  // and stays cached with its widths for the next caller; any other font
  // is released.
  void DropFont(TVantrelFontHandle font);
  float TextWidth(const std::string& text, TVantrelFontHandle font);
  // A surface of 1..67,108,864 pixels with its pixel memory, else null.
  std::unique_ptr<TVantrelSurface> NewSurface(int32_t width, int32_t height);
  void FillRoundRectUniform(float x, float y, float w, float h, float radius, const TVantrelWebColor& color);
  void DrawTextUnbounded(const std::string& text, TVantrelFontHandle font, const TVantrelWebColor& color, float x,
                         float y);
  // A canvas image of one decoded animation frame: checks that the buffer
  // holds width x height straight-alpha pixels, premultiplies it in place and
  // copies it into an image. Null when the size is wrong or no image results.
  TVantrelImageHandle CreateFrameImage(int32_t width, int32_t height, TBytes& straightPixels);

  int32_t CanvasId() const { return FCanvasId; }
  float Scale() const { return FScale; }
  uint8_t LineCap() const { return FLineCap; }
  uint8_t LineJoin() const { return FLineJoin; }
  const std::vector<float>& Dash() const { return FDash; }
  float DashOffset() const { return FDashOffset; }
  size_t FontCacheCount() const { return FFontCache.size(); }
  size_t WidthCacheCount(TVantrelFontHandle font) const;

protected:
  // Decodes a still picture with one of the registered decoders and makes
  // an image of it; null when the decoder is missing, fails or gives an
  // unusable buffer.
  TVantrelImageHandle DecodeStillImage(TVantrelStillDecoderKind kind, TByteSpan data);
  // Releases every font of the font cache; implementations call it first in
  // their destructor.
  void ReleaseCachedFonts();

  float FScale = 1.0f;

private:
  struct TCachedFont {
    TVantrelSharedFont Font;
    int32_t Holds = 0;
    std::list<std::string>::iterator Lru;
  };
  void EvictFonts();

  std::unordered_map<TVantrelFontHandle, std::unordered_map<std::string, float>> FWidthCache;
  std::unordered_map<std::string, TCachedFont> FFontCache;
  std::unordered_map<TVantrelFontHandle, std::string> FFontKeys;
  std::list<std::string> FFontLru; // most recently used first
  int32_t FCanvasId = 0;
  uint8_t FLineCap = 0;
  uint8_t FLineJoin = 0;
  std::vector<float> FDash;
  float FDashOffset = 0;
};

// Pixel export formats of a capture (exposed for tests and the tools).
// BMP: a V5 header with straight alpha, rows bottom-up.
void WriteBmp(TBytes& stream, const uint8_t* data, int32_t width, int32_t height, int32_t stride);
// PNG: RGBA, 8 bits a channel, not interlaced, alpha un-premultiplied.
void WritePng(TBytes& stream, const uint8_t* data, int32_t width, int32_t height, int32_t stride);
