/*
 * Keeps the state of check boxes and radio buttons in step with their attributes and clicks, and
 * creates, captions and measures form controls. A click on a box or radio button first changes its
 * own state and then goes up through the generic click handler, with a global flag raised on the
 * way. A label reads that flag to tell a click it should forward from one its control has already
 * handled. The number parser at the end serves the numeric attributes and yields only values that
 * fit a float.
 */
#include "Vantrel/dom/Vantrel.ElInput.h"

#include "Base/Base.Text.h"
#include "Vantrel/base/Vantrel.Borders.h"
#include "Vantrel/dom/Vantrel.Container.h"
#include "Vantrel/dom/Vantrel.Document.h"
#include "Vantrel/dom/Vantrel.ElProgress.h"
#include "Vantrel/dom/Vantrel.ElRange.h"
#include "Vantrel/dom/Vantrel.ElTextInput.h"
#include "Vantrel/dom/Vantrel.NativeContainer.h"

#include <algorithm>
#include <charconv>
#include <cmath>

bool ControlClickActive = false;

namespace {

// Runs the generic click with the flag set that tells labels on the way
// that the click came from a control.
bool PassClickUp(TVantrelHtmlTag& e)
{
  // The destructor lowers the flag on every way out, exceptions included; a flag left up would
  // make labels ignore later clicks.
  struct TFlag {
    TFlag() { ControlClickActive = true; }
    ~TFlag() { ControlClickActive = false; }
  } flag;
  // The qualified name bypasses the control's own override; a virtual call would land in that
  // override again and recurse without end.
  return e.TVantrelHtmlTag::OnClick();
}

} // namespace

// ---- Check box and radio button ----

void TVantrelElToggle::ParseAttributes()
{
  const bool attr = HasAttr("checked");
  // A user who clears a box written with "checked" keeps it cleared when attributes are parsed
  // again, since the attribute itself has not changed.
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

void TVantrelElCheckbox::Toggle()
{
  if (IsDisabled())
    return;
  Checked = !Checked;
  SetPseudoClass(sidChecked, Checked);
}

bool TVantrelElCheckbox::OnClick()
{
  // The state changes before the click goes up, so ancestors see the new one. A disabled box keeps
  // its state but still passes the click on.
  Toggle();
  return PassClickUp(*this);
}

// ---- Radio button ----

void TVantrelElRadio::UncheckGroup()
{
  const std::string name = GetAttr("name", "");
  // A radio button without a name belongs to no group and unchecks nothing.
  if (name.empty())
    return;
  // Climbs to the nearest form, or to the topmost ancestor when there is none; that element's
  // subtree is then searched.
  TVantrelElement* scope = this;
  for (TVantrelElement* a = Parent; a; a = a->GetParent()) {
    scope = a;
    if (a->GetTagId() == sidForm)
      break;
  }
  // Children are pushed in reverse, so the stack pops them in document order. The scope itself is
  // not pushed, so the form check below does not stop the search at its own form.
  std::vector<TVantrelElement*> stack(scope->GetChildren().rbegin(), scope->GetChildren().rend());
  while (!stack.empty()) {
    TVantrelElement* e = stack.back();
    stack.pop_back();
    if (auto* radio = dynamic_cast<TVantrelElRadio*>(e); radio && radio != this && radio->GetAttr("name", "") == name) {
      radio->Checked = false;
      radio->SetPseudoClass(sidChecked, false);
    }
    // A form nested in the scope has groups of its own, so its content is not searched.
    if (e->GetTagId() == sidForm)
      continue;
    const auto& kids = e->GetChildren();
    stack.insert(stack.end(), kids.rbegin(), kids.rend());
  }
}

void TVantrelElRadio::Select()
{
  // Clicking a checked radio button does not uncheck it; only choosing another one of its group
  // does.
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

// ---- Label ----

TVantrelHtmlTag* FindFirstControl(TVantrelElement* element)
{
  if (!element)
    return nullptr;
  std::vector<TVantrelElement*> stack(element->GetChildren().rbegin(), element->GetChildren().rend());
  while (!stack.empty()) {
    TVantrelElement* e = stack.back();
    stack.pop_back();
    // Controls of other kinds, such as text inputs and buttons, are passed over, though their
    // children are still searched.
    if (dynamic_cast<TVantrelElCheckbox*>(e) || dynamic_cast<TVantrelElRadio*>(e))
      return static_cast<TVantrelHtmlTag*>(e);
    const auto& kids = e->GetChildren();
    stack.insert(stack.end(), kids.rbegin(), kids.rend());
  }
  return nullptr;
}

bool TVantrelElLabel::OnClick()
{
  // Without this test a click on a box inside its label would toggle it twice, once by the box and
  // once by the label, and leave it as it was.
  if (!ControlClickActive) {
    TVantrelElement* control = nullptr;
    const std::string id = GetAttr("for", "");
    if (!id.empty() && Document)
      control = Document->FindElementById(id);
    // Also reached when "for" names an id the document does not have.
    if (!control)
      control = FindFirstControl(this);
    // When "for" leads to another kind of element neither cast matches, and the click only goes on
    // up.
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
  // Reports the click as handled without passing it on, so a disabled button keeps it from its
  // ancestors.
  if (IsDisabled())
    return true;
  return TVantrelHtmlTag::OnClick();
}

std::string TVantrelElButton::Caption() const
{
  std::string text;
  AppendText(text);
  size_t a = 0, b = text.size();
  // The cast matters for UTF-8: where char is signed, bytes from 0x80 up would be negative,
  // compare below 33 and be trimmed off.
  while (a < b && static_cast<unsigned char>(text[a]) < 33)
    ++a;
  while (b > a && static_cast<unsigned char>(text[b - 1]) < 33)
    --b;
  return text.substr(a, b - a);
}

void TVantrelElInputButton::AppendText(std::string& text) const
{
  // A value attribute that is present but empty still counts: the caption is then empty and no
  // default is used.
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
  // Gives a button without a caption the width of a usual one instead of none.
  if (caption.empty())
    caption = "Button";
  TVantrelContainer* host = GetContainer();
  // Done before measuring, since a transform such as upper-casing changes the width.
  if (GetCss()->TextTransform != 0 && host)
    host->TransformText(caption, GetCss()->TextTransform);
  TVantrelCanvas* canvas = GetControlCanvas(this);
  // Without a canvas or font the width is estimated from the byte count: "Submit" at a ChWidth of
  // 8 gives 48.
  size.width = canvas && GetCss()->Font ? canvas->TextWidth(caption, GetCss()->Font)
                                        : static_cast<float>(caption.size()) * GetCss()->FontMetrics.ChWidth;
  size.height = GetCss()->TextLineHeight();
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
  // Lower-cased so that "CheckBox" matches; a missing type becomes empty and ends up as a text
  // input.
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
  // Input types not listed above get null, so the caller has to cope with having no control.
  return nullptr;
}

TVantrelCanvas* GetControlCanvas(const TVantrelHtmlTag* element)
{
  // The cast gives null both for no host and for a host of another class, so callers need a
  // fallback.
  auto* host = element ? dynamic_cast<TVantrelNativeContainer*>(element->GetContainer()) : nullptr;
  return host ? host->Canvas : nullptr;
}

bool ParseHtmlFloat(std::string_view text, double& value)
{
  size_t i = 0;
  while (i < text.size() &&
         (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r' || text[i] == '\f'))
    ++i;
  if (i < text.size() && text[i] == '+')
    ++i;
  const size_t start = i;
  // A minus directly after a plus is refused, so "+-5" finds no digits and fails.
  if (i < text.size() && text[i] == '-' && (start == 0 || text[start - 1] != '+'))
    ++i;
  const size_t intStart = i;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9')
    ++i;
  bool digits = i > intStart;
  // A point counts only with a digit after it: "5." reads as 5, and ".5" is accepted without an
  // integer part.
  if (i + 1 < text.size() && text[i] == '.' && text[i + 1] >= '0' && text[i + 1] <= '9') {
    ++i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9')
      ++i;
    digits = true;
  }
  if (!digits)
    return false;
  // The exponent is taken only when it has digits: "2em" ends after the 2, while "1e3x" reads as
  // 1000.
  size_t end = i;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    size_t j = i + 1;
    if (j < text.size() && (text[j] == '-' || text[j] == '+'))
      ++j;
    const size_t expStart = j;
    while (j < text.size() && text[j] >= '0' && text[j] <= '9')
      ++j;
    if (j > expStart)
      end = j;
  }
  // from_chars takes no leading '+'; the exponent's own sign is fine.
  double v = 0;
  auto [ptr, ec] = std::from_chars(text.data() + start, text.data() + end, v, std::chars_format::general);
  // Out of range (either way) counts as no number.
  if (ec != std::errc() || ptr != text.data() + end)
    return false;
  // The bound lies just under the largest float, so the narrowing in ReadNumberAttr cannot
  // overflow.
  if (!std::isfinite(v) || std::fabs(v) > 3.4e38)
    return false;
  value = v == 0 ? 0.0 : v; // no negative zero
  return true;
}

float ReadNumberAttr(const TVantrelElement* element, const std::string& name, float def, bool& present)
{
  // Cleared first so that both early returns report the default as not read.
  present = false;
  if (!element || !element->HasAttr(name))
    return def;
  double v = 0;
  if (!ParseHtmlFloat(element->GetAttr(name, ""), v))
    return def;
  present = true;
  return static_cast<float>(v);
}

float ReadNumberAttr(const TVantrelElement* element, const std::string& name, float def)
{
  bool present = false;
  return ReadNumberAttr(element, name, def, present);
}
