// Shared pieces of the document tests: a host that logs what it is asked,
// a small rule list parsed from CSS text, and element paths.
#pragma once

#include "Vantrel/css/Vantrel.CssParser.h"
#include "Vantrel/css/Vantrel.CssSelector.h"
#include "Vantrel/css/Vantrel.Style.h"
#include "Vantrel/dom/Vantrel.Container.h"
#include "Vantrel/dom/Vantrel.Document.h"
#include "Vantrel/dom/Vantrel.HtmlTag.h"
#include "Vantrel/layout/Vantrel.RenderItem.h"

#include <memory>
#include <string>
#include <vector>

namespace doctest {

// An element class with presentational attributes of its own: "width" as
// a dimension, "align" as text alignment, "size" as pixels; it takes focus
// with a "tabindex".
class TTestHintElement : public TVantrelHtmlTag {
public:
  using TVantrelHtmlTag::TVantrelHtmlTag;
  bool CanFocus() const override { return HasAttr("tabindex"); }
  void MapPresentationalAttributes() override
  {
    if (HasAttr("width"))
      MapToDimension(sidWidth, GetAttr("width", ""));
    if (HasAttr("align"))
      MapAlignAttribute(GetAttr("align", ""));
    if (HasAttr("size"))
      MapToPixelLength(sidFontSize, GetAttr("size", ""));
  }
};

class TTestHost : public TVantrelQuietContainer {
public:
  // With hint elements on, every element is a TTestHintElement.
  TVantrelElement* CreateElement(const std::string& tag, const std::map<std::string, std::string>& attributes,
                                 TVantrelDocument* document) override
  {
    if (!HintElements || tag == "style")
      return nullptr;
    auto* e = new TTestHintElement(document);
    e->SetTagName(tag);
    for (const auto& [name, value] : attributes)
      e->SetAttr(name, value);
    return e;
  }
  bool HintElements = false;

  bool OnElementClick(TVantrelElement* element) override
  {
    Log.push_back("click " + (element ? element->GetTagName() : std::string("nil")));
    return ClickHandled;
  }
  void OnElementHover(TVantrelElement* element, bool leaving) override
  {
    Log.push_back(std::string(leaving ? "leave " : "hover ") + (element ? element->GetTagName() : std::string()));
  }
  void SetCursor(const std::string& cursor) override { Log.push_back("cursor " + cursor); }
  void GetMediaFeatures(TVantrelMediaFeatures& features) override { features = Media; }

  std::vector<std::string> Log;
  bool ClickHandled = false;
  TVantrelMediaFeatures Media;
};

// Style rules from CSS text, in source order, with their declarations.
class TRuleList {
public:
  void Add(const std::string& css, bool quirks = false)
  {
    TVantrelCssTokenList tokens = TVantrelCssParser::ParseText(css, cpfNest);
    for (auto& rule : TVantrelCssParser::ParseRules(tokens, true)) {
      if (rule->IsAtRule || !rule->Block)
        continue;
      auto style = std::make_unique<TVantrelStyle>();
      style->AddDeclarationList(rule->Block->Children, std::string());
      for (auto& s : ParseSelectorList(rule->Prelude, 0, quirks)) {
        s->Style = style.get();
        s->Order = static_cast<int32_t>(Selectors.size());
        Order.push_back(s.get());
        Selectors.push_back(std::move(s));
      }
      Styles.push_back(std::move(style));
    }
  }
  void Apply(TVantrelHtmlTag& root) { root.ApplySelectorList(Order); }

  std::vector<std::unique_ptr<TVantrelStyle>> Styles;
  TVantrelCssSelectorList Selectors;
  std::vector<TVantrelCssSelector*> Order;
};

// "html[1]/body[2]/p[1]": tag and 1-based position among element siblings.
std::string ElementPath(const TVantrelElement* e);
// The counters an element carries, "name=value" joined by spaces.
std::string DumpCounters(const TVantrelElement& e);
// A generated ::before / ::after element for the element base's factory.
TVantrelElement* MakeTestPseudo(TVantrelDocument* document, bool after);
// A JSON string literal for the oracles' input.
std::string JsonString(const std::string& s);
// One selector list parsed for matching.
TVantrelCssSelectorList ParseSelectors(const std::string& text, bool quirks = false);
// A readable dump of the element tree, one element a line, indented.
std::string DumpTree(const TVantrelElement* root);

} // namespace doctest
