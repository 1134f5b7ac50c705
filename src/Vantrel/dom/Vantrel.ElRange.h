// The range slider: a value between Min and Max on a step grid, set by
// pressing or dragging along the track and by the arrow, page, home and
// end keys.
#pragma once

#include "Vantrel/dom/Vantrel.HtmlTag.h"

class TVantrelElRange : public TVantrelHtmlTag {
public:
  using TVantrelHtmlTag::TVantrelHtmlTag;
  float Min = 0, Max = 100, Step = 1, Value = 50;
  bool StepAny = false;

  bool IsReplaced() const override { return true; }
  bool OnMouseDown() override;
  bool OnMouseMove(float x, float y) override;
  bool OnKeyDown(uint16_t key, uint32_t shift) override;
  bool CanFocus() const override { return !IsDisabled(); }
  void ParseAttributes() override;
  void GetContentSize(TVantrelSizeF& size, float) const override { size = TVantrelSizeF::Create(160, 16); }
  void Draw(void* context, float x, float y, const TVantrelPosition* clip, TVantrelRenderItem* box) override;
  std::unique_ptr<TVantrelRenderItem> CreateRenderItem(TVantrelRenderItem* parent) override;
  std::string GetDumpName() const override { return "input type=\"range\""; }

  // Clamps Value to Min .. Max and snaps it to the step grid from Min.
  void ClampValue();
  // What one arrow key moves.
  float StepSize() const;
  // x relative to the content left edge of the element's first box.
  void SetValueFromX(float localX);

private:
  float LocalX(float documentX) const;
  // The value attribute as last read: a restyle keeps a moved thumb unless
  // the attribute changed.
  std::string FValueAttr;
  bool FValueAttrRead = false;
};
