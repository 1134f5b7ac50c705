// The table, row and cell elements: their presentational attributes become
// declarations, so that table layout sees only CSS.
#pragma once

#include "Vantrel/dom/Vantrel.HtmlTag.h"

#include <string>

class TVantrelElTable : public TVantrelHtmlTag {
public:
  using TVantrelHtmlTag::TVantrelHtmlTag;
  // The "rules" attribute lower-cased, "cellpadding" and "border" as
  // written; the cells of this table read them.
  std::string Rules;
  std::string CellPadding;
  std::string Border;
  // Captions, column groups, row groups and the elements the tree builder
  // leaves in a table (style, script, template, form); anything else, text
  // and rows included, is refused.
  bool AppendChild(TVantrelElement* child) override;
  void MapPresentationalAttributes() override;
};

class TVantrelElTr : public TVantrelHtmlTag {
public:
  using TVantrelHtmlTag::TVantrelHtmlTag;
  void MapPresentationalAttributes() override;
};

// td and th.
class TVantrelElTd : public TVantrelHtmlTag {
public:
  using TVantrelHtmlTag::TVantrelHtmlTag;
  void MapPresentationalAttributes() override;
};

// The element for a table tag, nil for any other tag.
TVantrelHtmlTag* CreateTableElement(const std::string& tag, TVantrelDocument* document);
