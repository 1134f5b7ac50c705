#include "Vantrel/dom/Vantrel.ElRange.h"

#include "Base/Base.Text.h"
#include "Vantrel/dom/Vantrel.Document.h"
#include "Vantrel/layout/Vantrel.RenderInput.h"

#include <algorithm>
#include <cmath>

void TVantrelElRange::ParseAttributes()
{
  if (HasAttr("disabled"))
    SetPseudoClass(sidDisabled, true);
  Min = ReadNumberAttr(this, "min", 0);
  Max = std::max(Min, ReadNumberAttr(this, "max", 100));
  const std::string step = TrimAscii(GetAttr("step", ""));
  StepAny = LowerAscii(step) == "any";
  Step = ReadNumberAttr(this, "step", 1);
  if (!(Step > 0))
    Step = 1;
  const std::string attr = GetAttr("value", "");
  if (!FValueAttrRead || attr != FValueAttr)
    Value = ReadNumberAttr(this, "value", Min + (Max - Min) * 0.5f);
  FValueAttr = attr;
  FValueAttrRead = true;
  ClampValue();
  TVantrelHtmlTag::ParseAttributes();
}

void TVantrelElRange::ClampValue()
{
  Value = std::clamp(Value, Min, Max);
  if (!StepAny) {
    const double m = (static_cast<double>(Value) - Min) / Step;
    if (std::fabs(m) < 1e9) {
      Value = static_cast<float>(std::nearbyint(m) * Step + Min); // the default rounding: halves to even
      if (Value > Max)
        Value = static_cast<float>(std::trunc((static_cast<double>(Max) - Min) / Step) * Step + Min);
    }
  }
  Value = std::clamp(Value, Min, Max);
}

float TVantrelElRange::StepSize() const
{
  if (!StepAny)
    return Step;
  const float s = (Max - Min) / 100;
  return s > 0 ? s : 1;
}

void TVantrelElRange::SetValueFromX(float localX)
{
  const TVantrelRenderItem* box = GetFirstRender();
  if (!box)
    return;
  const float r = box->Pos.height * 0.5f;
  const float length = box->Pos.width - 2 * r;
  if (length <= 0)
    return;
  const float f = std::clamp((localX - r) / length, 0.0f, 1.0f);
  Value = (Max - Min) * f + Min;
  ClampValue();
}

float TVantrelElRange::LocalX(float documentX) const
{
  const TVantrelRenderItem* box = GetFirstRender();
  return box ? documentX - box->GetAbsolutePosition().x : documentX;
}

bool TVantrelElRange::OnMouseDown()
{
  if (IsDisabled() || !Document)
    return false;
  Document->SetFocusedElement(this);
  SetValueFromX(LocalX(Document->MouseDownX));
  return true;
}

bool TVantrelElRange::OnMouseMove(float x, float)
{
  if (IsDisabled())
    return false;
  SetValueFromX(LocalX(x));
  return true;
}

bool TVantrelElRange::OnKeyDown(uint16_t key, uint32_t)
{
  if (IsDisabled())
    return false;
  switch (key) {
  case 33:
    Value += (Max - Min) / 10;
    break;
  case 34:
    Value -= (Max - Min) / 10;
    break;
  case 35:
    Value = Max;
    break;
  case 36:
    Value = Min;
    break;
  case 37:
  case 40:
    Value -= StepSize();
    break;
  case 38:
  case 39:
    Value += StepSize();
    break;
  default:
    return false;
  }
  ClampValue();
  return true;
}

std::unique_ptr<TVantrelRenderItem> TVantrelElRange::CreateRenderItem(TVantrelRenderItem* parent)
{
  return MakeControlBox(this, parent);
}

void TVantrelElRange::Draw(void* context, float x, float y, const TVantrelPosition* clip, TVantrelRenderItem* box)
{
  TVantrelPosition rc;
  TVantrelCanvas* canvas = BeginControlDraw(*this, context, x, y, clip, box, rc);
  if (!canvas)
    return;
  const bool off = IsDisabled();
  const float r = rc.height * 0.5f, cy = rc.y + r;
  const float t = std::max(rc.height * 0.25f, 2.0f), top = cy - t * 0.5f;
  const float length = std::max(0.0f, rc.width - 2 * r);
  const float f = Max > Min ? std::clamp((Value - Min) / (Max - Min), 0.0f, 1.0f) : 0.0f;
  const float tx = rc.x + r + length * f;
  canvas->FillRoundRect(rc.x, top, rc.width, t, TVantrelBorderRadii::Uniform(t * 0.5f),
                        off ? TVantrelWebColor::Create(220, 220, 220) : TVantrelWebColor::Create(200, 200, 200));
  if (tx - rc.x > 0)
    canvas->FillRoundRect(rc.x, top, tx - rc.x, t, TVantrelBorderRadii::Uniform(t * 0.5f),
                          off ? TVantrelWebColor::Create(190, 190, 190) : ControlAccentColor());
  canvas->FillEllipse(tx - r, cy - r, 2 * r, 2 * r,
                      off ? TVantrelWebColor::Create(190, 190, 190) : TVantrelWebColor::Create(150, 150, 150));
  if (r > 1)
    canvas->FillEllipse(tx - r + 1, cy - r + 1, 2 * (r - 1), 2 * (r - 1),
                        off ? TVantrelWebColor::Create(235, 235, 235) : TVantrelWebColor::White());
}
