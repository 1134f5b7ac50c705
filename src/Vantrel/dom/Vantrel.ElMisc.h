// Elements without boxes of their own: comments and style elements.
#pragma once

#include "Vantrel/dom/Vantrel.Element.h"
#include "Vantrel/dom/Vantrel.HtmlTag.h"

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

// The presentational, head and interactive elements: their attributes
// become declarations or reach the document and the host.
class TVantrelElBody : public TVantrelHtmlTag {
public:
  using TVantrelHtmlTag::TVantrelHtmlTag;
  bool IsBody() const override { return true; }
  // bgcolor and text.
  void MapPresentationalAttributes() override;
  // Overflow other than visible is visible here while the root's is.
  void StyleComputed() override;
};

// div and p: align.
class TVantrelElDiv : public TVantrelHtmlTag {
public:
  using TVantrelHtmlTag::TVantrelHtmlTag;
  void MapPresentationalAttributes() override;
};

// font: color, face and size (1 to 7, or relative to 3 with a sign).
class TVantrelElFont : public TVantrelHtmlTag {
public:
  using TVantrelHtmlTag::TVantrelHtmlTag;
  void MapPresentationalAttributes() override;
  // The font-size keyword for a size attribute.
  static const char* SizeKeyword(const std::string& value);
};

// hr: color, noshade, size and width.
class TVantrelElHr : public TVantrelHtmlTag {
public:
  using TVantrelHtmlTag::TVantrelHtmlTag;
  void MapPresentationalAttributes() override;
};

// ol and ul: type and align.
class TVantrelElList : public TVantrelHtmlTag {
public:
  using TVantrelHtmlTag::TVantrelHtmlTag;
  void MapPresentationalAttributes() override;
};

// link: a style sheet the host fetches, else a link the host is told of.
class TVantrelElLink : public TVantrelHtmlTag {
public:
  using TVantrelHtmlTag::TVantrelHtmlTag;
  void ParseAttributes() override;
};

// title (outside svg): the document's caption.
class TVantrelElTitle : public TVantrelHtmlTag {
public:
  using TVantrelHtmlTag::TVantrelHtmlTag;
  void ParseAttributes() override;
};

// base: the document's base URL.
class TVantrelElBase : public TVantrelHtmlTag {
public:
  using TVantrelHtmlTag::TVantrelHtmlTag;
  void ParseAttributes() override;
};

// script: keeps the text of what is appended to it and makes no box.
class TVantrelElScript : public TVantrelHtmlTag {
public:
  using TVantrelHtmlTag::TVantrelHtmlTag;
  bool AppendChild(TVantrelElement* child) override;
  void AppendText(std::string& text) const override { text += FText; }
  void ParseAttributes() override {}
  std::unique_ptr<TVantrelRenderItem> CreateRenderItem(TVantrelRenderItem*) override;
  const std::string& Text() const { return FText; }

private:
  std::string FText;
};

// details and summary: the disclosure widget.
class TVantrelElDetails : public TVantrelHtmlTag {
public:
  using TVantrelHtmlTag::TVantrelHtmlTag;
  bool Open = false;
  void ParseAttributes() override;
  // Closed, every child but the summary (text included) is hidden.
  bool HidesChild(const TVantrelElement* child) const override;
  // Opens or closes and restyles the document.
  void Toggle();
};

class TVantrelElSummary : public TVantrelHtmlTag {
public:
  using TVantrelHtmlTag::TVantrelHtmlTag;
  bool OnClick() override;
};

// The element class for a tag, nil for the generic HTML element.
TVantrelHtmlTag* CreateTagElement(const std::string& tag, TVantrelDocument* document);
