/*
 * Setting href, in any ASCII case and even empty, turns on the link pseudo-class.
 */
#include "Vantrel/Vantrel.ElAnchor.h"

#include "Vantrel/Vantrel.CssText.h"

void TVantrelElAnchor::SetAttr(const std::string& name, const std::string& value)
{
  TVantrelHtmlTag::SetAttr(name, value);
  if (SameTextAscii(name, "href"))
    SetPseudoClass(sidLink, true);
}
