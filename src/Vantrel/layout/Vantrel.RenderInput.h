// The box of every engine-drawn form control, and the drawing helpers the
// controls share: the host canvas, the content rectangle, numeric
// attributes, tracks, bars, stripes and a rounded clip.
#pragma once

#include "Vantrel/canvas/Vantrel.Canvas.h"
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
// The canvas of the host when the host is the native container; nil otherwise.
TVantrelCanvas* GetControlCanvas(const TVantrelHtmlTag* element);
// The box's content rectangle moved by (x, y); false when it has no area or
// misses the clip.
bool GetControlRect(const TVantrelRenderItem* box, float x, float y, const TVantrelPosition* clip,
                    TVantrelPosition& rect);
// An attribute read as an HTML floating-point number (leading white space,
// sign, fraction, exponent; trailing text ignored); the default when the
// attribute is missing or holds no number. present is set when one was read.
float ReadNumberAttr(const TVantrelElement* element, const std::string& name, float def, bool& present);
float ReadNumberAttr(const TVantrelElement* element, const std::string& name, float def);
// The number at the start of the text by the same rules; false without one.
bool ParseHtmlFloat(std::string_view text, double& value);

void DrawControlTrack(TVantrelCanvas& canvas, const TVantrelPosition& rect, float radius);
void DrawControlBar(TVantrelCanvas& canvas, const TVantrelPosition& rect, float fraction, float radius,
                    const TVantrelWebColor& color);
// Clips later drawing to the rectangle with fully rounded ends.
void ClipRoundRect(TVantrelCanvas& canvas, float x, float y, float w, float h);
void DrawProgressStripes(TVantrelCanvas& canvas, const TVantrelPosition& rect, const TVantrelWebColor& color);

// The accent colour of checked, focused and filled states.
inline TVantrelWebColor ControlAccentColor()
{
  return TVantrelWebColor::Create(0, 112, 201);
}
