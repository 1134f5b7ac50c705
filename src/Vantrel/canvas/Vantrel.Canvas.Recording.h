// A canvas that draws nothing and records every operation as one line of
// text: the stand-in for a real back end wherever painting code is checked
// by what it asks the canvas to do. Fonts are fixed-advance fakes (every
// code point is Size x Advance wide), images are plain pixel records, and
// the transform and layer stacks are tracked so that scale queries and
// save/restore pairing behave as on a real canvas.
#pragma once

#include "Vantrel/canvas/Vantrel.Canvas.h"

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

class TVantrelRecordingCanvas : public TVantrelCanvas {
public:
  TVantrelRecordingCanvas();
  ~TVantrelRecordingCanvas() override;

  // The recorded operations, one line each: the operation's name and its
  // arguments; numbers in shortest form, colours as RRGGBBAA, images as
  // "img<n>", fonts as "font<n>".
  std::vector<std::string> Ops;
  std::string Trace() const;
  void ClearTrace() { Ops.clear(); }

  // Fake font geometry, as fractions of the font size.
  float Advance = 0.5f;
  float AscentRatio = 0.8f;
  float DescentRatio = 0.2f;
  // CreateFont fails for these families.
  std::set<std::string> MissingFamilies;
  int32_t MeasureCalls = 0;
  int32_t CreateFontCalls = 0;
  // The installed-fonts generation it reports (FontGeneration).
  uint64_t Generation = 0;
  int32_t CreateSurfaceCalls = 0;
  // Off-screen blocks can be refused to exercise the fallbacks.
  bool OffscreenEnabled = true;
  // Pixels ReadPixels hands out after BeginCapture (cleared to its colour).
  void SetCapturePixels(const TBytes& pixels, int32_t width, int32_t height);

  size_t LiveImages() const { return FImages.size(); }
  size_t LiveFonts() const { return FFonts.size(); }
  int32_t TransformDepth() const { return static_cast<int32_t>(FSaved.size()); }
  int32_t LayerDepth() const { return FLayers; }
  const TVantrelMatrix& Transform() const { return FMatrix; }
  // The pixels of an image made by this canvas (premultiplied BGRA).
  const TBytes* ImagePixels(TVantrelImageHandle image, int32_t& width, int32_t& height) const;
  std::string ImageName(TVantrelImageHandle image) const;

  float MeasureTextWidth(const std::string& text, TVantrelFontHandle font) override;
  void FreeFont(TVantrelFontHandle font) override;
  uint64_t FontGeneration() const override { return Generation; }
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
  void PushMask(TVantrelImageHandle mask, float x, float y, float w, float h) override;
  void PopMask() override;
  void SetLineCapJoin(uint8_t cap, uint8_t join) override;
  void SetDash(std::span<const float> values, float offset) override;
  void ClearDash() override;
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
  void DrawText(const std::string& text, TVantrelFontHandle font, const TVantrelWebColor& color, float x, float y,
                float w, float h) override;
  void DrawTextAt(const std::string& text, TVantrelFontHandle font, const TVantrelWebColor& color, float x, float y,
                  bool rightToLeft) override;
  void DrawTextBaseline(const std::string& text, TVantrelFontHandle font, const TVantrelFontMetrics& metrics,
                        const TVantrelWebColor& color, float x, float baselineY) override;
  void StrokeTextOutline(const std::string& text, TVantrelFontHandle font, const TVantrelFontMetrics& metrics,
                         const TVantrelWebColor& color, float width, float x, float y) override;
  float PointsToPixels(float points) override;
  TVantrelImageHandle LoadImageFile(const std::string& fileName) override;
  TVantrelImageHandle CreateImage(int32_t width, int32_t height, const uint8_t* pixels, int32_t stride) override;
  void FreeImage(TVantrelImageHandle image) override;
  void GetImageSize(TVantrelImageHandle image, float& width, float& height) override;
  void DrawImage(TVantrelImageHandle image, float x, float y, float w, float h) override;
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
  void ClipToPath(bool evenOdd) override;
  void ApplyTransform(float a, float b, float c, float d, float e, float f) override;
  void SetViewportSize(int32_t width, int32_t height, float value) override;
  void SetScale(float scale) override;

  // Formatting helpers shared with tests.
  static std::string Num(double v);
  static std::string Color(const TVantrelWebColor& c);
  static std::string Radii(const TVantrelBorderRadii& r);

protected:
  void Record(std::string op) { Ops.push_back(std::move(op)); }

private:
  struct TImage {
    int32_t Id = 0;
    int32_t Width = 0, Height = 0;
    TBytes Pixels;
  };
  struct TFont {
    int32_t Id = 0;
    float Size = 0;
  };
  struct TSaved {
    TVantrelMatrix Matrix;
    int32_t Layers = 0;
  };

  std::string FontName(TVantrelFontHandle font) const;

  std::map<TVantrelImageHandle, std::unique_ptr<TImage>> FImages;
  std::map<TVantrelFontHandle, TFont> FFonts;
  TVantrelFontHandle FNextFont = 1;
  int32_t FNextImage = 1;
  TVantrelMatrix FMatrix;
  std::vector<TSaved> FSaved;
  int32_t FLayers = 0;
  bool FOffscreen = false;
  int32_t FOffscreenW = 0, FOffscreenH = 0;
  TVantrelMatrix FOffscreenSavedMatrix;
  bool FCapturing = false;
  TBytes FCapture;
  int32_t FCaptureW = 0, FCaptureH = 0;
};
