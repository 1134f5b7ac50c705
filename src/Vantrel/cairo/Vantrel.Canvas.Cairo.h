// The engine canvas on cairo, with pango (HarfBuzz, FreeType, fontconfig)
// for text. Every target is a premultiplied BGRA pixel buffer: the window's
// back buffer, a surface, an off-screen block or a capture bitmap.
//
// cairo image surfaces hold at most 32767 pixels a side; larger surfaces,
// blocks and captures are refused (null or nothing drawn).
#pragma once

#include "Vantrel/canvas/Vantrel.Canvas.h"

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

typedef struct _cairo cairo_t;
typedef struct _cairo_surface cairo_surface_t;
typedef struct _cairo_pattern cairo_pattern_t;
typedef struct _PangoFontMap PangoFontMap;
typedef struct _PangoContext PangoContext;
typedef struct _PangoLayout PangoLayout;

// The cairo canvas's surface: one 64-byte-aligned pixel buffer.
class TVantrelCairoSurface : public TVantrelSurface {
public:
  TVantrelCairoSurface(int32_t width, int32_t height);
  ~TVantrelCairoSurface() override;
  uint8_t* GetBits() override { return FBits; }
  void PaintTo(TVantrelDC dc, int32_t x, int32_t y, int32_t w, int32_t h, bool opaque) override;
  // A cairo surface over the pixels (owned by the surface), or null.
  cairo_surface_t* CairoSurface() const { return FSurface; }

private:
  uint8_t* FBits = nullptr;
  cairo_surface_t* FSurface = nullptr;
};

class TVantrelCairoCanvas : public TVantrelCanvas {
public:
  TVantrelCairoCanvas();
  ~TVantrelCairoCanvas() override;

  float MeasureTextWidth(const std::string& text, TVantrelFontHandle font) override;
  void FreeFont(TVantrelFontHandle font) override;
  std::unique_ptr<TVantrelSurface> CreateSurface(int32_t width, int32_t height) override;
  bool ReadPixels(TBytes& data, int32_t& width, int32_t& height, int32_t& stride) override;
  void BeginPaint(TVantrelDC dc) override;
  void EndPaint() override;
  bool BeginSurfacePaint(TVantrelSurface* surface, float scale) override;
  void EndSurfacePaint() override;
  void ClearSurface(const TVantrelWebColor& color) override;
  void DrawSurface(TVantrelSurface* surface, float x, float y, float w, float h, float opacity) override;
  void SaveTransform() override;
  void RestoreTransform() override;
  void PushOpacity(float opacity) override;
  void PopOpacity() override;
  // The CSS blend modes 1 (multiply) to 15 (luminosity).
  bool PushBlendMode(uint8_t mode) override;
  void PopBlendMode() override;
  void PushMask(TVantrelImageHandle mask, float x, float y, float w, float h) override;
  void PopMask() override;
  void PushClipRect(const TVantrelPosition& rect, const TVantrelBorderRadii& radii) override;
  void FillRect(float x, float y, float w, float h, const TVantrelWebColor& color) override;
  void FillRoundRect(float x, float y, float w, float h, const TVantrelBorderRadii& radii,
                     const TVantrelWebColor& color) override;
  void FillRectLinearGradient(float x, float y, float w, float h, const TVantrelBorderRadii& radii,
                              const TVantrelLinearGradientLayer& layer) override;
  void FillRectRadialGradient(float x, float y, float w, float h, const TVantrelBorderRadii& radii,
                              const TVantrelRadialGradientLayer& layer) override;
  void FillRectConicGradient(float x, float y, float w, float h, const TVantrelBorderRadii& radii,
                             const TVantrelConicGradientLayer& layer) override;
  void DrawBorders(const TVantrelBorders& borders, const TVantrelPosition& rect, bool isRoot) override;
  TVantrelFontHandle CreateFont(const TVantrelFontDescription& desc, TVantrelFontMetrics& metrics) override;
  bool AddMemoryFont(const void* data, int32_t size, uintptr_t& handle) override;
  void RemoveMemoryFont(uintptr_t handle) override;
  void DrawText(const std::string& text, TVantrelFontHandle font, const TVantrelWebColor& color, float x, float y,
                float w, float h) override;
  bool BreakLines(const std::string& text, TVantrelFontHandle font, float maxWidth, bool rightToLeft,
                  TVantrelTextEnds& ends) override;
  void DrawTextAt(const std::string& text, TVantrelFontHandle font, const TVantrelWebColor& color, float x, float y,
                  bool rightToLeft) override;
  void DrawTextBaseline(const std::string& text, TVantrelFontHandle font, const TVantrelFontMetrics& metrics,
                        const TVantrelWebColor& color, float x, float baselineY) override;
  void StrokeTextOutline(const std::string& text, TVantrelFontHandle font, const TVantrelFontMetrics& metrics,
                         const TVantrelWebColor& color, float width, float x, float y) override;
  float PointsToPixels(float points) override;
  uint64_t FontGeneration() const override;
  TVantrelImageHandle LoadImageFile(const std::string& fileName) override;
  TVantrelImageHandle CreateImage(int32_t width, int32_t height, const uint8_t* pixels, int32_t stride) override;
  void FreeImage(TVantrelImageHandle image) override;
  void GetImageSize(TVantrelImageHandle image, float& width, float& height) override;
  bool GetImageAspect(TVantrelImageHandle image, float& ratio) override;
  void DrawImage(TVantrelImageHandle image, float x, float y, float w, float h) override;
  void DrawImageTiled(TVantrelImageHandle image, float x, float y, float tileW, float tileH, float areaX, float areaY,
                      float areaW, float areaH) override;
  TVantrelImageHandle LoadImageStream(TByteSpan data) override;
  TVantrelImageHandle LoadSvgImage(const void* data, int32_t length) override;
  TVantrelSvgRendererBase* GetImageSvg(TVantrelImageHandle image) override;
  bool BeginOffscreen(int32_t width, int32_t height) override;
  TVantrelImageHandle EndOffscreen() override;
  void GetTransformScale(float& sx, float& sy) override;
  void BeginCapture(int32_t width, int32_t height, const TVantrelWebColor& color) override;
  void EndCapture() override;
  void FillEllipse(float x, float y, float w, float h, const TVantrelWebColor& color) override;
  void StrokeEllipse(float x, float y, float w, float h, const TVantrelWebColor& color, float width) override;
  void StrokeRect(float x, float y, float w, float h, const TVantrelWebColor& color, float width) override;
  void DrawLine(float x1, float y1, float x2, float y2, const TVantrelWebColor& color, float width,
                uint8_t dashStyle) override;
  void DrawPolyline(std::span<const float> points, const TVantrelWebColor& color, float width) override;
  void BeginPath() override;
  void MoveTo(float x, float y) override;
  void LineTo(float x, float y) override;
  void CubicTo(float x1, float y1, float x2, float y2, float x, float y) override;
  void ClosePath() override;
  void FillPath(const TVantrelWebColor& color, bool evenOdd) override;
  void StrokePath(const TVantrelWebColor& color, float width) override;
  void FillAndStrokePath(const TVantrelWebColor& fillColor, const TVantrelWebColor& strokeColor, float width,
                         bool evenOdd) override;
  void ClearPath() override;
  void ClipToPath(bool evenOdd) override;
  void FillPathLinearGradient(const TVantrelLinearGradientLayer& layer, bool evenOdd) override;
  void FillPathRadialGradient(const TVantrelRadialGradientLayer& layer, bool evenOdd) override;
  void StrokePathLinearGradient(const TVantrelLinearGradientLayer& layer, float width) override;
  void StrokePathRadialGradient(const TVantrelRadialGradientLayer& layer, float width) override;
  void ApplyTransform(float a, float b, float c, float d, float e, float f) override;
  void SetViewportSize(int32_t width, int32_t height, float value) override;

  // State that tests and the drawing canvas look at.
  int32_t TransformCount() const { return FTransformCount; }
  int32_t LayerCount() const { return FLayerCount; }
  bool InFrame() const { return FFrameOpen; }
  bool FamilyExists(const std::string& name);
  // The family the canvas draws a description's family list with.
  std::string ResolveFamily(const std::string& familyList);

  // Starts reading the process's font configuration (every configuration
  // file and the font cache) on a helper thread, so that the first canvas
  // finds it read, or waits only for the rest; a second call, or one after
  // the first canvas, changes nothing. WaitForFonts joins the helper.
  static void PrepareFonts();
  static void WaitForFonts();

  // Snaps a rectangle's edges to whole device pixels at the canvas Scale.
  void SnapRect(float x, float y, float w, float h, double& left, double& top, double& right, double& bottom) const;

  static constexpr int32_t MaxTransforms = 64;
  static constexpr int32_t MaxLayers = 256;

private:
  struct TLayer;
  struct TTarget;
  struct TPathCmd {
    uint8_t Kind; // 0 move, 1 line, 2 cubic, 3 close
    float P[6];
  };
  struct TImage;
  struct TFont;

  // Layers.
  bool CanPushLayer() const;
  void PushLayerKind(uint8_t kind);
  void PopLayer();
  void PopLayersToBase();
  void PushGroupLayer(float opacity);
  bool PushClipGeometry(); // clips to the current cairo path
  void ApplyMatrix();
  void ResetMatrix(double scale); // the transform becomes a plain scale
  bool Drawable() const { return FCr && !FSingular; }

  // Drawing helpers.
  void SetColor(const TVantrelWebColor& color);
  void AddRoundedRect(double x, double y, double w, double h, const TVantrelBorderRadii& radii);
  void ClampRect(double& x, double& y, double& w, double& h) const;
  void FillBoxWith(float x, float y, float w, float h, const TVantrelBorderRadii& radii);
  cairo_pattern_t* MakeGradientPattern(const TVantrelGradientBase& layer, bool linear, float x0, float y0, float x1,
                                       float y1, float rx, float ry);
  cairo_pattern_t* LinearPattern(const TVantrelLinearGradientLayer& layer);
  cairo_pattern_t* RadialPattern(const TVantrelRadialGradientLayer& layer);
  // Each takes over the pattern (null draws nothing).
  void FillBoxPattern(cairo_pattern_t* p, float x, float y, float w, float h, const TVantrelBorderRadii& radii);
  void FillPathPattern(cairo_pattern_t* p, const TVantrelGradientBase& layer, bool evenOdd);
  void StrokePathPattern(cairo_pattern_t* p, float width);
  void ReplayPath();
  void ConsumePath();
  void ApplyStrokeStyle(float width);
  void FillBorderBand(const TVantrelBorders& b, double x, double y, double w, double h, const TVantrelBorderSide& side);
  void AddBorderBand(const TVantrelBorders& b, double x, double y, double w, double h, double from, double to);
  void DrawBorderLine(const TVantrelBorderSide& side, double x1, double y1, double x2, double y2);
  void SetBorderDash(const TVantrelBorderSide& side, double length);

  // Targets.
  void BeginTarget(cairo_surface_t* surface, int32_t width, int32_t height);
  void EndTarget(); // closes the layers and lets the target go
  void SaveTarget(TTarget& saved);
  void RestoreTarget(const TTarget& saved);
  void FinishCaptureDraw();

  // Text.
  TFont* Font(TVantrelFontHandle font) const;
  PangoLayout* MakeLayout(PangoContext* context, const std::string& text, const TFont& font, bool smallCaps);
  void ShowLayout(PangoLayout* layout, const TFont& font, const TVantrelWebColor& color, float x, float baselineY);
  void SyncFonts();
  TImage* Image(TVantrelImageHandle image) const;

  cairo_t* FCr = nullptr;
  cairo_surface_t* FSurface = nullptr; // the current target's surface
  int32_t FViewportWidth = 800, FViewportHeight = 600;
  bool FFrameOpen = false;
  double FMatrix[6] = {1, 0, 0, 1, 0, 0}; // the current transform (xx, yx, xy, yy, x0, y0)
  struct TSavedTransform {
    double Matrix[6];
    int32_t Layers;
  } FTransforms[MaxTransforms];
  int32_t FTransformCount = 0;
  std::vector<TLayer> FLayers; // MaxLayers entries
  int32_t FLayerCount = 0;
  int32_t FLayerBase = 0;
  int32_t FBorderPass = 0;

  // Surface painting, off-screen blocks and capture.
  std::unique_ptr<TTarget> FSurfaceSaved;
  TVantrelCairoSurface* FPaintedSurface = nullptr;
  std::unique_ptr<TTarget> FOffscreenSaved;
  cairo_surface_t* FOffscreen = nullptr;
  cairo_surface_t* FCapture = nullptr;
  bool FCapturing = false;

  // Path recording.
  std::vector<TPathCmd> FPath;
  bool FPathOpen = false;
  bool FFigureOpen = false;
  bool FHasMovePoint = false;
  float FMoveX = 0, FMoveY = 0;

  // Text.
  struct TFontMapState;
  static std::shared_ptr<TFontMapState> ThreadFontMap();
  std::shared_ptr<TFontMapState> FFontMapState; // shared by the canvases of a thread
  PangoFontMap* FFontMap = nullptr;             // its map
  PangoContext* FMeasureContext = nullptr;
  PangoContext* FDrawContext = nullptr;
  std::set<uintptr_t> FOwnFonts; // web fonts this canvas registered
  std::set<TImage*> FImages;
  std::set<TFont*> FFonts;
  bool FSingular = false; // the transform maps everything to nothing
};
