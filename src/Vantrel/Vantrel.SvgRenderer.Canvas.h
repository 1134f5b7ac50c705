// The SVG renderer's back end on the engine canvas: it forwards and records
// the current path (so that a shape can be painted twice and its bounding
// box is known), paints fills and strokes, and fits the document into the
// host's rectangle.
#pragma once

#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include "Vantrel/Vantrel.Canvas.h"
#include "Vantrel/Vantrel.SvgRenderer.h"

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

private:
  TVantrelCanvas& FCanvas;
  std::vector<TPathEntry> FPath;
  float FMinX = 0, FMinY = 0, FMaxX = 0, FMaxY = 0;
  bool FBoundsValid = false;
  // Images by their full reference; a failed load is kept as null until the
  // next document load.
  std::unordered_map<std::string, TVantrelImageHandle> FImages;

  void AddPoint(float x, float y);
  void ResetPath();
  void ReplayPath();
  TVantrelImageHandle GetImage(const std::string& href);
};
