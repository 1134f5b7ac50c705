// Elements without boxes of their own: comments and style elements.
#pragma once

#include "Vantrel/Vantrel.Element.h"
#include "Vantrel/Vantrel.HtmlTag.h"

class TVantrelElComment : public TVantrelElement {
public:
  TVantrelElComment(TVantrelDocument* document, std::string text);
  const std::string& Text() const { return FText; }
  void SetData(const std::string& text) override { FText = text; }
  bool IsComment() const override { return true; }
  std::string GetDumpName() const override { return "comment"; }

private:
  std::string FText;
};

// A style element hands its CSS text to the document when the attributes
// are mapped.
class TVantrelElStyle : public TVantrelHtmlTag {
public:
  using TVantrelHtmlTag::TVantrelHtmlTag;
  void ParseAttributes() override;
};

// br: a forced line break.
class TVantrelElBreak : public TVantrelHtmlTag {
public:
  using TVantrelHtmlTag::TVantrelHtmlTag;
  bool IsBreak() const override { return true; }
};
