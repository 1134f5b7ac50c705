#include "Vantrel/dom/Vantrel.ElTable.h"

#include "Vantrel/css/Vantrel.CssText.h"
#include "Vantrel/css/Vantrel.Style.h"

#include "Base/Base.Text.h"

namespace {

void Declare(TVantrelHtmlTag& e, int32_t id, const std::string& text)
{
  e.AddHintText(id, text);
}

// bgcolor as a legacy colour, when present and not empty.
void MapBackgroundColor(TVantrelHtmlTag& e)
{
  const std::string value = e.GetAttr("bgcolor", "");
  if (!value.empty())
    Declare(e, sidBackgroundColor, LegacyHexColor(value));
}

} // namespace

bool TVantrelElTable::AppendChild(TVantrelElement* child)
{
  if (!child)
    return false;
  const std::string tag = child->GetTagName();
  // The tree builder also keeps style, script and template elements (and an
  // empty form) directly in a table; a style sheet there still applies.
  if (tag != "caption" && tag != "colgroup" && tag != "tbody" && tag != "tfoot" && tag != "thead" && tag != "style" &&
      tag != "script" && tag != "template" && tag != "form")
    return false;
  return TVantrelHtmlTag::AppendChild(child);
}

void TVantrelElTable::MapPresentationalAttributes()
{
  if (HasAttr("width"))
    MapToNonZeroDimension(sidWidth, GetAttr("width", ""));
  if (HasAttr("height"))
    MapToDimension(sidHeight, GetAttr("height", ""));
  if (HasAttr("cellspacing"))
    MapToPixelLength(sidBorderSpacing, GetAttr("cellspacing", ""));
  if (HasAttr("border"))
    MapToPixelLengthOr(sidBorderWidth, GetAttr("border", ""), 1);
  MapBackgroundColor(*this);
  if (SameTextAscii(GetAttr("align", ""), "center")) {
    Declare(*this, sidMarginLeft, "auto");
    Declare(*this, sidMarginRight, "auto");
  }
  const std::string frame = LowerAscii(GetAttr("frame", ""));
  if (frame == "void")
    Declare(*this, sidBorderStyle, "none");
  else if (frame == "border" || frame == "box")
    Declare(*this, sidBorderStyle, "solid");
  else if (frame == "hsides") {
    Declare(*this, sidBorderLeftStyle, "none");
    Declare(*this, sidBorderRightStyle, "none");
  } else if (frame == "vsides") {
    Declare(*this, sidBorderTopStyle, "none");
    Declare(*this, sidBorderBottomStyle, "none");
  } else if (frame == "above" || frame == "below") {
    Declare(*this, frame == "above" ? sidBorderBottomStyle : sidBorderTopStyle, "none");
    Declare(*this, sidBorderRightStyle, "none");
    Declare(*this, sidBorderLeftStyle, "none");
  }
  Rules = LowerAscii(GetAttr("rules", ""));
  CellPadding = GetAttr("cellpadding", "");
  Border = GetAttr("border", "");
  if (Rules == "all" || Rules == "rows" || Rules == "cols" || Rules == "groups")
    Declare(*this, sidBorderCollapse, "collapse");
}

void TVantrelElTr::MapPresentationalAttributes()
{
  if (HasAttr("height"))
    MapToDimension(sidHeight, GetAttr("height", ""));
  if (HasAttr("align"))
    MapAlignAttribute(GetAttr("align", ""));
  if (HasAttr("valign"))
    Declare(*this, sidVerticalAlign, GetAttr("valign", ""));
  MapBackgroundColor(*this);
}

void TVantrelElTd::MapPresentationalAttributes()
{
  if (HasAttr("width"))
    MapToNonZeroDimension(sidWidth, GetAttr("width", ""));
  if (HasAttr("height"))
    MapToNonZeroDimension(sidHeight, GetAttr("height", ""));
  if (HasAttr("background"))
    Declare(*this, sidBackgroundImage, "url('" + GetAttr("background", "") + "')");
  MapBackgroundColor(*this);
  if (HasAttr("align"))
    MapAlignAttribute(GetAttr("align", ""));
  else if (Parent && Parent->HasAttr("align"))
    MapAlignAttribute(Parent->GetAttr("align", ""));
  else
    Declare(*this, sidTextAlign, GetTagName() == "th" ? "center" : "left");
  if (HasAttr("valign"))
    Declare(*this, sidVerticalAlign, GetAttr("valign", ""));
  const TVantrelElTable* table = nullptr;
  for (TVantrelElement* p = Parent; p && !table; p = p->GetParent())
    table = dynamic_cast<const TVantrelElTable*>(p);
  if (!table)
    return;
  if (!table->CellPadding.empty())
    MapToPixelLength(sidPadding, table->CellPadding);
  if (table->Border == "0")
    Declare(*this, sidBorderStyle, "none");
  else if (!table->Border.empty())
    Declare(*this, sidBorderStyle, "inset");
  if (table->Rules == "all")
    Declare(*this, sidBorder, "1px solid");
  else if (table->Rules == "rows") {
    Declare(*this, sidBorderTop, "1px solid");
    Declare(*this, sidBorderBottom, "1px solid");
  } else if (table->Rules == "cols") {
    Declare(*this, sidBorderLeft, "1px solid");
    Declare(*this, sidBorderRight, "1px solid");
  }
}

TVantrelHtmlTag* CreateTableElement(const std::string& tag, TVantrelDocument* document)
{
  if (tag == "table")
    return new TVantrelElTable(document);
  if (tag == "tr")
    return new TVantrelElTr(document);
  if (tag == "td" || tag == "th")
    return new TVantrelElTd(document);
  return nullptr;
}
