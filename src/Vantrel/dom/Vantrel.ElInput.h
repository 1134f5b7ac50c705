// The clickable form controls: check box, radio button (grouped by name
// within the nearest form), the label that forwards its clicks to a
// control, and the push buttons. The element factory for every form
// control lives here too, with what the controls share beyond drawing: the
// host canvas, numeric attributes and the accent colour.
#pragma once

#include "Vantrel/canvas/Vantrel.Canvas.h"
#include "Vantrel/dom/Vantrel.HtmlTag.h"

#include <map>
#include <string>
#include <string_view>

// True while a check box or radio button passes its own click up to its
// ancestors: a label on the way then leaves the control alone.
extern bool ControlClickActive;

// What check boxes and radio buttons share: the checked state with its
// pseudo-class, a 16 x 16 replaced box, and the dump name by type.
class TVantrelElToggle : public TVantrelHtmlTag {
public:
  TVantrelElToggle(TVantrelDocument* document, const char* type) : TVantrelHtmlTag(document), FType(type) {}
  bool Checked = false;

  bool IsReplaced() const override { return true; }
  void ParseAttributes() override;
  void GetContentSize(TVantrelSizeF& size, float) const override { size = TVantrelSizeF::Create(16, 16); }
  std::unique_ptr<TVantrelRenderItem> CreateRenderItem(TVantrelRenderItem* parent) override;
  std::string GetDumpName() const override;

private:
  const char* FType;
  // The checked attribute as last read: it sets the state when first read
  // and when it changed since; otherwise the state stays the user's.
  bool FCheckedAttr = false, FCheckedAttrRead = false;
};

class TVantrelElCheckbox : public TVantrelElToggle {
public:
  explicit TVantrelElCheckbox(TVantrelDocument* document) : TVantrelElToggle(document, "checkbox") {}
  bool OnClick() override;
  void Draw(void* context, float x, float y, const TVantrelPosition* clip, TVantrelRenderItem* box) override;
  void Toggle();
};

class TVantrelElRadio : public TVantrelElToggle {
public:
  explicit TVantrelElRadio(TVantrelDocument* document) : TVantrelElToggle(document, "radio") {}
  bool OnClick() override;
  void Draw(void* context, float x, float y, const TVantrelPosition* clip, TVantrelRenderItem* box) override;
  void Select();
  // Unchecks the other radio buttons of the same name in the same form.
  void UncheckGroup();
};

class TVantrelElLabel : public TVantrelHtmlTag {
public:
  using TVantrelHtmlTag::TVantrelHtmlTag;
  bool OnClick() override;
};

// The first check box or radio button below the element, depth first.
TVantrelHtmlTag* FindFirstControl(TVantrelElement* element);

class TVantrelElButton : public TVantrelHtmlTag {
public:
  using TVantrelHtmlTag::TVantrelHtmlTag;
  bool IsReplaced() const override { return true; }
  bool OnClick() override;
  void ParseAttributes() override;
  void GetContentSize(TVantrelSizeF& size, float availableWidth) const override;
  void Draw(void* context, float x, float y, const TVantrelPosition* clip, TVantrelRenderItem* box) override;
  std::unique_ptr<TVantrelRenderItem> CreateRenderItem(TVantrelRenderItem* parent) override;
  std::string GetDumpName() const override { return "button"; }
  // The text shown: the element's text without leading and trailing
  // control characters and spaces.
  std::string Caption() const;
};

// input type submit, button or reset: the caption is the value attribute
// or the type's default.
class TVantrelElInputButton : public TVantrelElButton {
public:
  using TVantrelElButton::TVantrelElButton;
  void AppendText(std::string& text) const override;
};

// The element class of a form-control tag ("input" by its type, "label",
// "button", "progress", "meter", "textarea"), or nil for any other tag.
TVantrelHtmlTag* CreateFormControl(const std::string& tag, const std::map<std::string, std::string>& attributes,
                                   TVantrelDocument* document);

// The canvas of the host when the host is the native container; nil otherwise.
TVantrelCanvas* GetControlCanvas(const TVantrelHtmlTag* element);
// An attribute read as an HTML floating-point number (leading white space,
// sign, fraction, exponent; trailing text ignored); the default when the
// attribute is missing or holds no number. present is set when one was read.
float ReadNumberAttr(const TVantrelElement* element, const std::string& name, float def, bool& present);
float ReadNumberAttr(const TVantrelElement* element, const std::string& name, float def);
// The number at the start of the text by the same rules; false without one.
bool ParseHtmlFloat(std::string_view text, double& value);

// The accent colour of checked, focused and filled states.
inline TVantrelWebColor ControlAccentColor()
{
  return TVantrelWebColor::Create(0, 112, 201);
}
