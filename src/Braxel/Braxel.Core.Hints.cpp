/*
 * Supplies the hint defaults of the base tree: font, text, kind, size, drawing and position. Where
 * an event exists, the default is set first and the handler may replace it; without a handler it
 * stands.
 */
#include "Braxel/Braxel.Core.h"

#include "Vantrel/view/Vantrel.Bitmap.h"

#include <algorithm>

// ---- Hints of every tree ----------------------------------------------------------

TBxFont TBaseBraxelTree::HintFont(PBraxelNode, TColumnIndex)
{
  return Font;
}

// Left to right, the hint never starts left of the tree. Right to left, a tooltip ends at
// textRight (300 - 120 = 180), while a hint 100 wide at 200 moves to 120. A tooltip as wide as the
// tree stays where it is.
TBxPoint TBaseBraxelTree::PlaceHint(TBxPoint pos, int32_t width, bool tooltip, bool rightToLeft, int32_t treeLeft,
                                    int32_t treeWidth, int32_t textRight)
{
  if (tooltip && width >= treeWidth)
    return pos;
  if (!rightToLeft)
    pos.X = std::max(pos.X, treeLeft);
  else if (tooltip)
    pos.X = textRight - width;
  else
    pos.X -= width - 20;
  return pos;
}

std::string TBaseBraxelTree::DoGetNodeHint(PBraxelNode, TColumnIndex, TBxTooltipLineBreakStyle& lineBreakStyle)
{
  lineBreakStyle = hlbDefault;
  return Hint;
}

std::string TBaseBraxelTree::DoGetNodeTooltip(PBraxelNode, TColumnIndex, TBxTooltipLineBreakStyle& lineBreakStyle)
{
  lineBreakStyle = hlbDefault;
  return Hint;
}

TBxHintKind TBaseBraxelTree::DoGetHintKind(PBraxelNode node, TColumnIndex column)
{
  TBxHintKind kind = DefaultHintKind();
  if (OnGetHintKind)
    OnGetHintKind(this, node, column, kind);
  return kind;
}

void TBaseBraxelTree::DoGetHintSize(PBraxelNode node, TColumnIndex column, TBxRect& r)
{
  if (OnGetHintSize)
    OnGetHintSize(this, node, column, r);
}

void TBaseBraxelTree::DoDrawHint(TVantrelDrawingCanvas& canvas, PBraxelNode node, const TBxRect& r, TColumnIndex column)
{
  if (OnDrawHint)
    OnDrawHint(this, canvas, node, r, column);
}

std::string TBaseBraxelTree::DoGetImageText(PBraxelNode node, TBxImageKind kind, TColumnIndex column)
{
  // Stays empty without a handler.
  std::string text;
  if (OnGetImageText)
    OnGetImageText(this, node, kind, column, text);
  return text;
}
