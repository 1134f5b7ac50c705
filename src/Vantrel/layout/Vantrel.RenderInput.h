// The box of every engine-drawn form control, and the drawing helpers the
// controls share (painting defines them): the content rectangle, tracks,
// bars, stripes and a rounded clip.
#pragma once

#include "Vantrel/canvas/Vantrel.Canvas.h"
#include "Vantrel/dom/Vantrel.ElInput.h"
#include "Vantrel/layout/Vantrel.RenderItem.h"

#include <string>

class TVantrelElement;
class TVantrelHtmlTag;

// A control is a replaced box without children: its content size comes
// from the element, unless the width or height properties give one.
struct TVantrelRenderInput : TVantrelRenderItem {
  using TVantrelRenderItem::TVantrelRenderItem;
  float DoRender(float x, float y, const TVantrelContainingBlock& cb, TVantrelFormattingContext* fc,
                 bool secondPass) override;
  std::unique_ptr<TVantrelRenderItem> Clone() const override;
};

// The control box of the element, parented to the given box.
std::unique_ptr<TVantrelRenderItem> MakeControlBox(TVantrelElement* element, TVantrelRenderItem* parent);

// The common start of a control's painting: the element's CSS background
// and borders, then the host canvas and the content rectangle; nil when the
// control draws nothing more.
TVantrelCanvas* BeginControlDraw(TVantrelHtmlTag& element, void* context, float x, float y,
                                 const TVantrelPosition* clip, TVantrelRenderItem* box, TVantrelPosition& rect);
// The box's content rectangle moved by (x, y); false when it has no area or
// misses the clip.
bool GetControlRect(const TVantrelRenderItem* box, float x, float y, const TVantrelPosition* clip,
                    TVantrelPosition& rect);

void DrawControlTrack(TVantrelCanvas& canvas, const TVantrelPosition& rect, float radius);
void DrawControlBar(TVantrelCanvas& canvas, const TVantrelPosition& rect, float fraction, float radius,
                    const TVantrelWebColor& color);
// Clips later drawing to the rectangle with fully rounded ends.
void ClipRoundRect(TVantrelCanvas& canvas, float x, float y, float w, float h);
void DrawProgressStripes(TVantrelCanvas& canvas, const TVantrelPosition& rect, const TVantrelWebColor& color);
