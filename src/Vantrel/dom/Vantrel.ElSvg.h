// Inline SVG: the svg element of an HTML document and its subtree are
// written out as an SVG document once, loaded into the SVG renderer on the
// host's canvas, and drawn as a replaced box of the renderer's size.
#pragma once

#include "Vantrel/dom/Vantrel.HtmlTag.h"

#include <memory>
#include <string>

class TVantrelAnimationCursorBase;
class TVantrelCanvas;
class TVantrelSvgCanvasRenderer;

class TVantrelElSvg : public TVantrelHtmlTag {
public:
  explicit TVantrelElSvg(TVantrelDocument* document);
  ~TVantrelElSvg() override;

  bool IsReplaced() const override { return true; }
  std::unique_ptr<TVantrelRenderItem> CreateRenderItem(TVantrelRenderItem* parent) override;
  void GetContentSize(TVantrelSizeF& size, float availableWidth) const override;
  void Draw(void* context, float x, float y, const TVantrelPosition* clip, TVantrelRenderItem* box) override;
  std::string GetDumpName() const override { return "svg [inline]"; }

  // Nil until loaded, or when the markup did not load.
  TVantrelSvgCanvasRenderer* Renderer() const { return FRenderer.get(); }
  TVantrelAnimationCursorBase* Animation() const { return FAnimation; }

private:
  // Loads once per canvas of the host: a renderer holds on to its canvas.
  void Load() const;
  void Unload() const;

  mutable std::unique_ptr<TVantrelSvgCanvasRenderer> FRenderer;
  mutable float FWidth = 0, FHeight = 0;
  mutable bool FLoaded = false;
  mutable TVantrelCanvas* FCanvas = nullptr;                 // what the renderer draws on
  mutable TVantrelAnimationCursorBase* FAnimation = nullptr; // the host's
};

// The element and its subtree as an SVG document: attributes as written,
// their var() references resolved, the SVG presentation properties of the
// declared styles as attributes. Only names XML takes are written (other
// attributes are left out; an element whose name XML does not take is left
// out with its subtree), text keeps only the characters XML allows, and the
// root carries the SVG namespace unless it has an xmlns attribute of its
// own (and the XLink one when an xlink: attribute is written).
std::string SerializeSvgSubtree(const TVantrelElement& root);
