/*
 * Marks the element as a link once an href is set, and passes that address to the host on a click.
 */
#include "Vantrel/dom/Vantrel.ElAnchor.h"

#include "Vantrel/css/Vantrel.CssText.h"
#include "Vantrel/dom/Vantrel.Container.h"

void TVantrelElAnchor::SetAttr(const std::string& name, const std::string& value)
{
  TVantrelHtmlTag::SetAttr(name, value);
  // An empty href sets the class too, though OnClick reports only a non-empty one.
  if (SameTextAscii(name, "href"))
    SetPseudoClass(sidLink, true);
}

bool TVantrelElAnchor::OnClick()
{
  const std::string href = GetAttr("href", "");
  if (TVantrelContainer* host = GetContainer(); host && !href.empty())
    host->OnAnchorClick(href, this);
  return TVantrelHtmlTag::OnClick();
}
