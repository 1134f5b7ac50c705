#include "Vantrel/dom/Vantrel.ElInput.h"

#include "Base/Base.Text.h"
#include "Vantrel/base/Vantrel.Borders.h"
#include "Vantrel/dom/Vantrel.Container.h"
#include "Vantrel/dom/Vantrel.Document.h"
#include "Vantrel/dom/Vantrel.ElProgress.h"
#include "Vantrel/dom/Vantrel.ElRange.h"
#include "Vantrel/dom/Vantrel.ElTextInput.h"
#include "Vantrel/layout/Vantrel.RenderInput.h"

#include <algorithm>

bool ControlClickActive = false;

namespace {

using C = TVantrelWebColor;

// Rim and face by checked and disabled state.
C MarkRim(bool checked, bool disabled)
{
  return checked ? (disabled ? C::Create(120, 120, 120) : C::Create(0, 97, 169))
                 : (disabled ? C::Create(140, 140, 140) : C::Create(160, 160, 160));
}

C MarkFace(bool checked, bool disabled)
{
  return checked ? (disabled ? C::Create(140, 140, 140) : ControlAccentColor())
                 : (disabled ? C::Create(160, 160, 160) : C::Create(192, 192, 192));
}

// Runs the generic click with the flag set that tells labels on the way
// that the click came from a control.
bool PassClickUp(TVantrelHtmlTag& e)
{
  struct TFlag {
    TFlag() { ControlClickActive = true; }
    ~TFlag() { ControlClickActive = false; }
  } flag;
  return e.TVantrelHtmlTag::OnClick();
}

} // namespace

// ---- Check box and radio button ----

void TVantrelElToggle::ParseAttributes()
{
  const bool attr = HasAttr("checked");
  if (!FCheckedAttrRead || attr != FCheckedAttr)
    Checked = attr;
  FCheckedAttr = attr;
  FCheckedAttrRead = true;
  if (Checked != HasPseudoClass(sidChecked))
    SetPseudoClass(sidChecked, Checked);
  if (HasAttr("disabled"))
    SetPseudoClass(sidDisabled, true);
  TVantrelHtmlTag::ParseAttributes();
}

std::string TVantrelElToggle::GetDumpName() const
{
  return std::string("input type=\"") + FType + (Checked ? "\" checked" : "\"");
}

std::unique_ptr<TVantrelRenderItem> TVantrelElToggle::CreateRenderItem(TVantrelRenderItem* parent)
{
  return MakeControlBox(this, parent);
}

void TVantrelElCheckbox::Toggle()
{
  if (IsDisabled())
    return;
  Checked = !Checked;
  SetPseudoClass(sidChecked, Checked);
}

bool TVantrelElCheckbox::OnClick()
{
  Toggle();
  return PassClickUp(*this);
}

void TVantrelElCheckbox::Draw(void* context, float x, float y, const TVantrelPosition* clip, TVantrelRenderItem* box)
{
  TVantrelPosition r;
  TVantrelCanvas* canvas = BeginControlDraw(*this, context, x, y, clip, box, r);
  if (!canvas)
    return;
  const bool off = IsDisabled();
  const float s = r.width / 24, m = 3 * s;
  const TVantrelBorderRadii radii = TVantrelBorderRadii::Uniform(4 * s);
  canvas->FillRoundRect(r.x + m - s / 2, r.y + m - s / 2, r.width - 2 * m + s, r.height - 2 * m + s, radii,
                        MarkRim(Checked, off));
  canvas->FillRoundRect(r.x + m + s / 2, r.y + m + s / 2, r.width - 2 * m - s, r.height - 2 * m - s, radii,
                        MarkFace(Checked, off));
  if (Checked) {
    const float pts[] = {r.x + 7 * s, r.y + 12 * s, r.x + 10 * s, r.y + 15 * s, r.x + 17 * s, r.y + 8 * s};
    canvas->DrawPolyline(pts, C::White(), 2 * s);
  }
}

// ---- Radio button ----

void TVantrelElRadio::UncheckGroup()
{
  const std::string name = GetAttr("name", "");
  if (name.empty())
    return;
  TVantrelElement* scope = this;
  for (TVantrelElement* a = Parent; a; a = a->GetParent()) {
    scope = a;
    if (a->GetTagId() == sidForm)
      break;
  }
  std::vector<TVantrelElement*> stack(scope->GetChildren().rbegin(), scope->GetChildren().rend());
  while (!stack.empty()) {
    TVantrelElement* e = stack.back();
    stack.pop_back();
    if (auto* radio = dynamic_cast<TVantrelElRadio*>(e); radio && radio != this && radio->GetAttr("name", "") == name) {
      radio->Checked = false;
      radio->SetPseudoClass(sidChecked, false);
    }
    if (e->GetTagId() == sidForm)
      continue;
    const auto& kids = e->GetChildren();
    stack.insert(stack.end(), kids.rbegin(), kids.rend());
  }
}

void TVantrelElRadio::Select()
{
  if (IsDisabled() || Checked)
    return;
  UncheckGroup();
  Checked = true;
  SetPseudoClass(sidChecked, true);
}

bool TVantrelElRadio::OnClick()
{
  Select();
  return PassClickUp(*this);
}

void TVantrelElRadio::Draw(void* context, float x, float y, const TVantrelPosition* clip, TVantrelRenderItem* box)
{
  TVantrelPosition r;
  TVantrelCanvas* canvas = BeginControlDraw(*this, context, x, y, clip, box, r);
  if (!canvas)
    return;
  const bool off = IsDisabled();
  const float s = r.width / 24, cx = r.x + r.width / 2, cy = r.y + r.height / 2;
  auto circle = [&](float radius, const C& color) {
    canvas->FillEllipse(cx - radius, cy - radius, 2 * radius, 2 * radius, color);
  };
  circle(9.5f * s, MarkRim(Checked, off));
  circle(8.5f * s, MarkFace(Checked, off));
  if (Checked)
    circle(4 * s, C::White());
}

// ---- Label ----

TVantrelHtmlTag* FindFirstControl(TVantrelElement* element)
{
  if (!element)
    return nullptr;
  std::vector<TVantrelElement*> stack(element->GetChildren().rbegin(), element->GetChildren().rend());
  while (!stack.empty()) {
    TVantrelElement* e = stack.back();
    stack.pop_back();
    if (dynamic_cast<TVantrelElCheckbox*>(e) || dynamic_cast<TVantrelElRadio*>(e))
      return static_cast<TVantrelHtmlTag*>(e);
    const auto& kids = e->GetChildren();
    stack.insert(stack.end(), kids.rbegin(), kids.rend());
  }
  return nullptr;
}

bool TVantrelElLabel::OnClick()
{
  if (!ControlClickActive) {
    TVantrelElement* control = nullptr;
    const std::string id = GetAttr("for", "");
    if (!id.empty() && Document)
      control = Document->FindElementById(id);
    if (!control)
      control = FindFirstControl(this);
    if (auto* box = dynamic_cast<TVantrelElCheckbox*>(control))
      box->Toggle();
    else if (auto* radio = dynamic_cast<TVantrelElRadio*>(control))
      radio->Select();
  }
  return TVantrelHtmlTag::OnClick();
}

// ---- Buttons ----

void TVantrelElButton::ParseAttributes()
{
  if (HasAttr("disabled"))
    SetPseudoClass(sidDisabled, true);
  TVantrelHtmlTag::ParseAttributes();
}

bool TVantrelElButton::OnClick()
{
  if (IsDisabled())
    return true;
  return TVantrelHtmlTag::OnClick();
}

std::string TVantrelElButton::Caption() const
{
  std::string text;
  AppendText(text);
  size_t a = 0, b = text.size();
  while (a < b && static_cast<unsigned char>(text[a]) < 33)
    ++a;
  while (b > a && static_cast<unsigned char>(text[b - 1]) < 33)
    --b;
  return text.substr(a, b - a);
}

void TVantrelElInputButton::AppendText(std::string& text) const
{
  if (HasAttr("value")) {
    text += GetAttr("value", "");
    return;
  }
  const std::string type = LowerAscii(GetAttr("type", ""));
  if (type == "reset")
    text += "Reset";
  else if (type != "button")
    text += "Submit";
}

void TVantrelElButton::GetContentSize(TVantrelSizeF& size, float) const
{
  std::string caption = Caption();
  if (caption.empty())
    caption = "Button";
  TVantrelContainer* host = GetContainer();
  if (GetCss()->TextTransform != 0 && host)
    host->TransformText(caption, GetCss()->TextTransform);
  TVantrelCanvas* canvas = GetControlCanvas(this);
  size.width = canvas && GetCss()->Font ? canvas->TextWidth(caption, GetCss()->Font)
                                        : static_cast<float>(caption.size()) * GetCss()->FontMetrics.ChWidth;
  size.height = GetCss()->TextLineHeight();
}

std::unique_ptr<TVantrelRenderItem> TVantrelElButton::CreateRenderItem(TVantrelRenderItem* parent)
{
  return MakeControlBox(this, parent);
}

void TVantrelElButton::Draw(void* context, float x, float y, const TVantrelPosition* clip, TVantrelRenderItem* box)
{
  TVantrelPosition content;
  TVantrelCanvas* canvas = BeginControlDraw(*this, context, x, y, clip, box, content);
  if (!canvas)
    return;
  TVantrelPosition frame = content;
  frame.Inflate(box->Padding());
  const bool hasBorder = GetCss()->Borders.Left.Style > bsHidden || DeclaredStyle().Values.count(sidBorderLeftStyle);
  const bool hasBackground = GetCss()->Background.Color.a != 0 || DeclaredStyle().Values.count(sidBackgroundColor);
  const bool off = IsDisabled();
  C face = C::Create(239, 239, 239), rim = C::Create(185, 185, 185), text = GetCss()->Color;
  if (off) {
    face = hasBackground ? GetCss()->Background.Color : C::Create(239, 239, 239);
    rim = hasBorder ? GetCss()->Borders.Left.Color : C::Create(206, 206, 206);
    text = C::Create(169, 169, 169);
  } else if (!hasBorder && !hasBackground) {
    if (HasPseudoClass(sidActive)) {
      face = C::Create(200, 200, 200);
      rim = C::Create(150, 150, 150);
    } else if (HasPseudoClass(sidHover)) {
      face = C::Create(228, 228, 228);
      rim = C::Create(170, 170, 170);
    }
  }
  TVantrelBorderRadii radii = TVantrelBorderRadii::Uniform(2);
  if (!GetCss()->BorderRadii[0].IsKeyword())
    ResolveBorderRadii(GetCss()->BorderRadii, radii, frame.width, frame.height);
  if ((!hasBorder && !hasBackground) || off) {
    const float bw = hasBorder ? std::max(1.0f, box->Borders().left) : 1.0f;
    canvas->FillRoundRect(frame.x, frame.y, frame.width, frame.height, radii, rim);
    canvas->FillRoundRect(frame.x + bw, frame.y + bw, frame.width - 2 * bw, frame.height - 2 * bw, radii, face);
  }
  std::string caption = Caption();
  if (caption.empty() && !hasBorder && !hasBackground)
    caption = "Button";
  if (caption.empty())
    return;
  if (GetCss()->TextTransform != 0)
    if (TVantrelContainer* host = GetContainer())
      host->TransformText(caption, GetCss()->TextTransform);
  const float width = GetCss()->Font ? canvas->TextWidth(caption, GetCss()->Font) : 0;
  float tx = frame.x + (frame.width - width) * 0.5f;
  if (DeclaredStyle().Values.count(sidTextAlign)) {
    switch (GetCss()->TextAlign) {
    case 0:
    case 3:
    case 5:
      tx = content.x;
      break; // left, justify, -webkit-left
    case 1:
    case 6:
      tx = content.Right() - width;
      break; // right, -webkit-right
    default:
      break; // center, -webkit-center
    }
  }
  tx += GetCss()->TextIndent.CalcPercent(frame.width);
  const float ty = frame.y + (frame.height - GetCss()->FontMetrics.Height) * 0.5f;
  canvas->DrawText(caption, GetCss()->Font, text, tx, ty, frame.width, frame.height);
}

// ---- Factory ----

TVantrelHtmlTag* CreateFormControl(const std::string& tag, const std::map<std::string, std::string>& attributes,
                                   TVantrelDocument* document)
{
  if (tag == "label")
    return new TVantrelElLabel(document);
  if (tag == "button")
    return new TVantrelElButton(document);
  if (tag == "progress")
    return new TVantrelElProgress(document);
  if (tag == "meter")
    return new TVantrelElMeter(document);
  if (tag == "textarea")
    return new TVantrelElTextArea(document);
  if (tag != "input")
    return nullptr;
  auto it = attributes.find("type");
  const std::string type = it == attributes.end() ? std::string() : LowerAscii(it->second);
  if (type == "checkbox")
    return new TVantrelElCheckbox(document);
  if (type == "radio")
    return new TVantrelElRadio(document);
  if (type == "range")
    return new TVantrelElRange(document);
  if (type == "submit" || type == "button" || type == "reset")
    return new TVantrelElInputButton(document);
  if (type.empty() || type == "text" || type == "password" || type == "search" || type == "email" || type == "url" ||
      type == "tel" || type == "number")
    return new TVantrelElTextInput(document);
  return nullptr;
}
