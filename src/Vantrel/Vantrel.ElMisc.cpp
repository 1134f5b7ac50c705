/*
 * Keeps comment text, and passes a style element's collected CSS to the document before the usual
 * attribute mapping.
 */
#include "Vantrel/Vantrel.ElMisc.h"

#include "Vantrel/Vantrel.Document.h"

TVantrelElComment::TVantrelElComment(TVantrelDocument* document, std::string text)
  : TVantrelElement(document), FText(std::move(text))
{
}

void TVantrelElStyle::ParseAttributes()
{
  std::string text;
  AppendText(text);
  if (Document)
    Document->AddCssText(text, std::string(), GetAttr("media", std::string()));
  TVantrelHtmlTag::ParseAttributes();
}
