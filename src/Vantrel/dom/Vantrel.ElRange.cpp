#include "Vantrel/dom/Vantrel.ElRange.h"

#include "Base/Base.Text.h"
#include "Vantrel/dom/Vantrel.Document.h"
#include "Vantrel/dom/Vantrel.ElInput.h"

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
  TVantrelBoxGeometry box;
  if (!GetBoxGeometry(*this, box))
    return;
  const float r = box.Content.height * 0.5f;
  const float length = box.Content.width - 2 * r;
  if (length <= 0)
    return;
  const float f = std::clamp((localX - r) / length, 0.0f, 1.0f);
  Value = (Max - Min) * f + Min;
  ClampValue();
}

float TVantrelElRange::LocalX(float documentX) const
{
  TVantrelBoxGeometry box;
  return GetBoxGeometry(*this, box) ? documentX - box.Absolute.x : documentX;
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
