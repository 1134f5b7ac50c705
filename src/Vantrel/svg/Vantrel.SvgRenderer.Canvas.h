// The SVG renderer's back end on the engine canvas: it forwards and records
// the current path (so that a shape can be painted twice and its bounding
// box is known), paints fills and strokes, and fits the document into the
// host's rectangle.
#pragma once

#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include "Vantrel/canvas/Vantrel.Canvas.h"
#include "Vantrel/image/Vantrel.AnimatedImage.h"
#include "Vantrel/svg/Vantrel.SvgRenderer.h"

class TVantrelSvgCanvasRenderer : public TVantrelSvgRendererBase {
public:
  explicit TVantrelSvgCanvasRenderer(TVantrelCanvas& canvas);
  ~TVantrelSvgCanvasRenderer() override;

  // Draws the loaded document scaled uniformly into the rectangle, centred.
  void Draw(float x, float y, float width, float height);
  void Clear() override;

  // Resolves an image reference that is not a data: URI, against the
  // document's base under the host's resource policy. Unset, such
  // references are refused: a picture never opens files by itself.
  std::function<TVantrelImageHandle(TVantrelCanvas& canvas, const std::string& href)> ResolveImage;
  // How many SVG pictures this one is drawn inside; SVG images are refused
  // at MaxNesting.
  int32_t NestingDepth = 0;
  static constexpr int32_t MaxNesting = 4;
  // How many SVG pictures are being drawn inside each other on this thread
  // right now (0 outside Draw); an SVG image loaded meanwhile sits one
  // level deeper.
  static int32_t DrawDepth();
  static constexpr int32_t MaxPatternDepth = 3;
  // SVG pictures drawn as images within one drawing, at every nesting level.
  static constexpr int32_t MaxPictureDraws = 1000;
  static constexpr int32_t MaxTileDraws = 100000;
  static constexpr int32_t MaxTilePixels = 4096;

  enum TPathOp : uint8_t { poMoveTo, poLineTo, poCurveTo, poClosePath };
  struct TPathEntry {
    TPathOp Op = poMoveTo;
    float P[6] = {0, 0, 0, 0, 0, 0};
  };
  const std::vector<TPathEntry>& Path() const { return FPath; }

protected:
  void MoveTo(float x, float y) override;
  void LineTo(float x, float y) override;
  void CubicTo(float x1, float y1, float x2, float y2, float x, float y) override;
  void ClosePath() override;
  void SaveTransform() override;
  void RestoreTransform() override;
  void ApplyTransform(const TVantrelMatrix& m) override;
  void FillStrokePath(const TVantrelSvgState& state) override;
  void PushOpacity(float opacity) override;
  void PopOpacity() override;
  void ClipToPath(bool evenOdd) override;
  void DrawImage(const std::string& href, float x, float y, float width, float height) override;
  void FreeImages() override;
  void PushMask(const std::string& href, float x, float y, float width, float height) override;
  void PopMask() override;
  void DrawText(const std::string& text, float x, float y, const TVantrelSvgState& state) override;
  float MeasureText(const std::string& text, const TVantrelSvgState& state) override;

private:
  TVantrelCanvas& FCanvas;
  std::vector<TPathEntry> FPath;
  float FMinX = 0, FMinY = 0, FMaxX = 0, FMaxY = 0;
  bool FBoundsValid = false;
  // Images by their full reference; a failed load is kept as null until the
  // next document load.
  std::unordered_map<std::string, TVantrelImageHandle> FImages;

  // The font of the last text request and its key.
  TVantrelFontHandle FFont = 0;
  TVantrelFontMetrics FFontMetrics;
  std::string FFontFamily;
  float FFontSize = 0;
  int32_t FFontWeight = 0;
  bool FFontItalic = false;
  int32_t FPatternDepth = 0;
  std::vector<bool> FMaskStack; // whether a canvas mask was pushed for each open mask

  bool EnsureFont(const TVantrelSvgState& state);
  // Fills or strokes the current path with the gradient the state names.
  void GradientPaint(const TVantrelSvgState& state, bool stroke);
  void PatternFill(const TVantrelSvgState& state);
  void AddPoint(float x, float y);
  void ResetPath();
  void ReplayPath();
  TVantrelImageHandle GetImage(const std::string& href);
};

// A picture's animation timings as the animation clock asks for them.
std::unique_ptr<TVantrelAnimTimeline> MakeCursorTimeline(std::unique_ptr<TVantrelSvgAnimTimeline> timeline);
