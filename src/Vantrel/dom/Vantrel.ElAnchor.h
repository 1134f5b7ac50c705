// The anchor element: with an href it is a link (it matches :link).
#pragma once

#include "Vantrel/dom/Vantrel.HtmlTag.h"

class TVantrelElAnchor : public TVantrelHtmlTag {
public:
  using TVantrelHtmlTag::TVantrelHtmlTag;
  void SetAttr(const std::string& name, const std::string& value) override;
  // A link tells the host, then the click goes on as for any element.
  bool OnClick() override;
};
