/*
 * Gives a tree its cell texts through event handlers and turns them into widths, heights, painted
 * cells, hints, search hits and filters. Texts are asked for whenever they are needed; what is
 * kept per node is a four-byte width for the main column, where zero stands for not measured.
 * Measuring and painting share one order: set the tree font, let DoPaintText change it, then
 * measure or draw. A set of lower-cased row texts also remembers the selection, so that rows added
 * again later can be selected again. The draw tree at the end leaves widths, margins and painting
 * to its handlers.
 */
#include "Braxel/Braxel.Core.h"

#include "Base/Base.ScopeExit.h"
#include "Base/Base.Text.h"
#include "Braxel/Braxel.Header.h"
#include "Vantrel/view/Vantrel.Bitmap.h"

#include <algorithm>
#include <cmath>

// ---- The string tree ------------------------------------------------------------------

TCustomBraxelStringTree::TCustomBraxelStringTree(int pixelsPerInch) : TBaseBraxelTree(pixelsPerInch)
{
  // The area has to hold one uint32_t, the type through which TextWidthSlot reads it.
  TextWidthOffset = AllocateInternalDataArea(4);
}

uint32_t& TCustomBraxelStringTree::TextWidthSlot(PBraxelNode node)
{
  // The offset counts bytes from the start of the node, hence the char cast before adding. Nothing
  // is checked here, so ReinitNode and InvalidateNode rule out null and the root first.
  return *reinterpret_cast<uint32_t*>(reinterpret_cast<char*>(node) + TextWidthOffset);
}

std::string TCustomBraxelStringTree::GetText(PBraxelNode node, TColumnIndex column)
{
  // The node is initialised before the handler is asked about it. Null and the root skip this step
  // but still reach the handler.
  if (node && node != RootNode() && !node->States.Contains(vsInitialized))
    InitNode(node);
  // A handler that leaves the text alone, or no handler at all, yields DefaultText.
  std::string text = DefaultText;
  DoGetText(node, column, ttNormal, text);
  return text;
}

// ---- Re-selecting rows by their text --------------------------------------------

std::string TCustomBraxelStringTree::RestoreKey(PBraxelNode node)
{
  // Rows without a text of their own are never matched.
  if (!node->States.Contains(vsInitialized))
    InitNode(node);
  // Starting empty instead of from DefaultText keeps rows that merely show the default from
  // sharing a key.
  std::string text;
  DoGetText(node, Header().UseColumns() ? 0 : NoColumn, ttNormal, text);
  // Lower case makes matching ignore case: "Inbox" and "INBOX" give one key. An empty result tells
  // the callers that the row has no key.
  return text.empty() ? text : UnicodeLowerCase(text);
}

void TCustomBraxelStringTree::DoAddToSelection(PBraxelNode node)
{
  TBaseBraxelTree::DoAddToSelection(node);
  // AddChild holds the lock while it reselects a row. Without this exit, the first row restored
  // would bring the count to one and wipe the keys of rows still to be added.
  if (!TreeOptions().SelectionOptions().Contains(toRestoreSelection) ||
      TreeStates().Contains(tsPreviouslySelectedLocked))
    return;
  // A count of one after the base call is taken as the start of a new selection, so older keys go,
  // including those of rows no longer in the tree.
  if (SelectedCount() == 1)
    RememberedSelection.clear();
  std::string key = RestoreKey(node);
  if (!key.empty())
    RememberedSelection.insert(std::move(key));
}

void TCustomBraxelStringTree::RemoveFromSelection(PBraxelNode node)
{
  bool was = IsSelected(node);
  TBaseBraxelTree::RemoveFromSelection(node);
  // The key is forgotten only if the base call really took the node out of the selection.
  if (!was || IsSelected(node) || RememberedSelection.empty())
    return;
  if (SelectedCount() == 0)
    RememberedSelection.clear();
  else
    RememberedSelection.erase(RestoreKey(node));
}

PBraxelNode TCustomBraxelStringTree::AddChild(PBraxelNode parent, void* userData)
{
  PBraxelNode node = TBaseBraxelTree::AddChild(parent, userData);
  // Leaving early matters for cost: RestoreKey below initialises the node, which a plain add can
  // put off while nothing is remembered.
  if (!node || RememberedSelection.empty() || !TreeOptions().SelectionOptions().Contains(toRestoreSelection))
    return node;
  std::string key = RestoreKey(node);
  if (key.empty() || !RememberedSelection.contains(key))
    return node;
  SetStateDirect(tsPreviouslySelectedLocked, true);
  {
    // The scope guard drops the lock even if selecting throws; a lock left on would stop later
    // selections from being remembered.
    TScopeExit unlock{[this] { SetStateDirect(tsPreviouslySelectedLocked, false); }};
    SetSelected(node, true);
  }
  // Inside an update batch the scroll waits for EndUpdate, so adding many rows scrolls once. The
  // target is the first selected row, which need not be the one just added.
  if (UpdateCount() > 0)
    ScrollToRestored = true;
  else if (PBraxelNode first = GetFirstSelected())
    ScrollIntoView(first, true, false);
  return node;
}

void TCustomBraxelStringTree::EndUpdate()
{
  TBaseBraxelTree::EndUpdate();
  // The count is read after the base call, so with nested batches the scroll waits for the
  // outermost one.
  if (UpdateCount() == 0 && ScrollToRestored) {
    ScrollToRestored = false;
    if (PBraxelNode first = GetFirstSelected())
      ScrollIntoView(first, true, false);
  }
}

std::string TCustomBraxelStringTree::GetStaticText(PBraxelNode node, TColumnIndex column)
{
  if (node && node != RootNode() && !node->States.Contains(vsInitialized))
    InitNode(node);
  // Unlike GetText this does not start from DefaultText, so without a handler there is no static
  // text.
  std::string text;
  DoGetText(node, column, ttStatic, text);
  return text;
}

void TCustomBraxelStringTree::DoGetText(PBraxelNode node, TColumnIndex column, TBxTextType textType,
                                        std::string& cellText)
{
  // cellText goes in as well as out: whatever the caller put there is the fallback when no handler
  // changes it.
  if (OnGetText)
    OnGetText(this, node, column, textType, cellText);
}

void TCustomBraxelStringTree::DoNewText(PBraxelNode node, TColumnIndex column, const std::string& text)
{
  // The new text is not stored here; keeping it is up to the handler.
  if (OnNewText)
    OnNewText(this, node, column, text);
  if (UpdateCount() == 0)
    UpdateScrollBars(true);
}

void TCustomBraxelStringTree::DoPaintText(PBraxelNode node, TVantrelDrawingCanvas& canvas, TColumnIndex column,
                                          TBxTextType textType)
{
  // The handler may change the canvas font, which is why measuring code calls this before it
  // measures.
  if (OnPaintText)
    OnPaintText(this, canvas, node, column, textType);
}

std::string TCustomBraxelStringTree::DoShortenString(TVantrelDrawingCanvas& canvas, PBraxelNode node,
                                                     TColumnIndex column, const std::string& s, int32_t width)
{
  std::string result;
  bool done = false;
  if (OnShortenString)
    OnShortenString(this, canvas, node, column, s, width, result, done);
  // The handler's result counts only if it also set done; otherwise the canvas shortens the text
  // itself.
  return done ? result : canvas.EllipsizeText(s, float(width));
}

void TCustomBraxelStringTree::DoTextMeasuring(TVantrelDrawingCanvas& canvas, PBraxelNode node, TColumnIndex column,
                                              const std::string& text, int32_t& width, int32_t& height)
{
  TVantrelTextExtent e;
  canvas.MeasureText(e, text, 0, 0, MakeTreeTextOptions(Alignment, RightToLeft, node->States.Contains(vsMultiline)));
  // Extents are rounded to the nearest pixel, so 41.6 becomes 42. The handlers below receive the
  // rounded value and may replace it.
  width = static_cast<int32_t>(std::lround(e.Width));
  height = static_cast<int32_t>(std::lround(e.Height));
  if (OnMeasureTextWidth)
    OnMeasureTextWidth(this, canvas, node, column, text, width);
  if (OnMeasureTextHeight)
    OnMeasureTextHeight(this, canvas, node, column, text, height);
}

void TCustomBraxelStringTree::DoTextDrawing(TCellPaintInfo& info, const std::string& text, const TBxRect& cellRect,
                                            const TVantrelTextOptions& options)
{
  bool defaultDraw = true;
  if (OnDrawText)
    OnDrawText(this, *info.Canvas, info.Node, info.Column, text, cellRect, defaultDraw);
  // An empty rectangle stops the built-in drawing but not the handler, which has already run.
  if (defaultDraw && !cellRect.Empty()) {
    TVantrelTextExtent e;
    info.Canvas->TextRect(e, float(cellRect.Left), float(cellRect.Top), float(cellRect.Width()),
                          float(cellRect.Height()), text, options);
  }
}

int32_t TCustomBraxelStringTree::CalculateTextWidth(TVantrelDrawingCanvas& canvas, PBraxelNode node,
                                                    TColumnIndex column, const std::string& text)
{
  // Both margins count even for an empty text. With a TextMargin of 4, a text 50 wide gives 58 and
  // an empty one 8.
  int32_t w = 2 * TextMargin;
  if (!text.empty()) {
    SetCanvasFont(canvas, Font);
    DoPaintText(node, canvas, column, ttNormal);
    int32_t tw, th;
    DoTextMeasuring(canvas, node, column, text, tw, th);
    w += tw;
  }
  return w;
}

int32_t TCustomBraxelStringTree::CalculateStaticTextWidth(TVantrelDrawingCanvas& canvas, PBraxelNode node,
                                                          TColumnIndex column, const std::string& text)
{
  // These are the cases in which DoPaintNode draws no static text, so no room may be claimed for
  // it. Keep the two conditions in step.
  if (text.empty() || Alignment == taCenter || node->States.Contains(vsMultiline) ||
      !TreeOptions().StringOptions().Contains(toShowStaticText))
    return 0;
  SetCanvasFont(canvas, Font);
  DoPaintText(node, canvas, column, ttStatic);
  int32_t tw, th;
  DoTextMeasuring(canvas, node, column, text, tw, th);
  // One margin is added here, since the width of the normal text already includes two.
  return tw + TextMargin;
}

int32_t TCustomBraxelStringTree::DoGetNodeWidth(PBraxelNode node, TColumnIndex column, TVantrelDrawingCanvas* canvas)
{
  if (!canvas)
    canvas = &MeasureCanvas();
  // A multiline cell wraps inside its column, so its width is the column's, whatever the text.
  if (column >= 0 && node->States.Contains(vsMultiline) && Header().Columns().IsValidColumn(column))
    return Header().Columns().At(column).Width();
  if (column == Header().MainColumn()) {
    uint32_t& slot = TextWidthSlot(node);
    // The slot serves the main column alone. Zero means not measured, and the lower bound of 1
    // keeps a measured width from looking unmeasured and being worked out again on each call.
    if (slot == 0) {
      // Measuring changes the canvas font; painting keeps its own.
      TVantrelDrawingFont saved = canvas->Font;
      slot = static_cast<uint32_t>(std::max(1, CalculateTextWidth(*canvas, node, column, GetText(node, column))));
      canvas->Font = saved;
    }
    return static_cast<int32_t>(slot);
  }
  // Other columns have no slot and are measured every time. The font is put back because
  // CalculateTextWidth changes it.
  TVantrelDrawingFont saved = canvas->Font;
  int32_t w = CalculateTextWidth(*canvas, node, column, GetText(node, column));
  canvas->Font = saved;
  return w;
}

int32_t TCustomBraxelStringTree::DoGetNodeExtraWidth(PBraxelNode node, TColumnIndex column,
                                                     TVantrelDrawingCanvas* canvas)
{
  return CalculateStaticTextWidth(canvas ? *canvas : MeasureCanvas(), node, column, GetStaticText(node, column));
}

bool TCustomBraxelStringTree::ColumnIsEmpty(PBraxelNode node, TColumnIndex column)
{
  // DefaultText counts as content here, because GetText falls back to it. The base class is asked
  // only about cells with no text.
  if (!GetText(node, column).empty())
    return false;
  return TBaseBraxelTree::ColumnIsEmpty(node, column);
}

void TCustomBraxelStringTree::AdjustPaintCell(TCellPaintInfo& info, TColumnIndex& nextColumn)
{
  TBraxelTreeColumns& cols = Header().Columns();
  if (TreeOptions().AutoOptions().Contains(toAutoSpanColumns) && Header().UseColumns() && !info.RightToLeft) {
    nextColumn = cols.GetNextVisibleColumn(info.Column);
    // The cell grows over empty neighbours until a column has content or runs right to left. With
    // widths 100, 60 and 80, column 1 empty and column 2 filled, the first cell becomes 160 wide
    // and nextColumn ends as 2. It is negative when no visible column is left.
    while (nextColumn >= 0 && ColumnIsEmpty(info.Node, nextColumn) && !cols.At(nextColumn).RightToLeft) {
      info.CellRect.Right += cols.At(nextColumn).Width();
      nextColumn = cols.GetNextVisibleColumn(nextColumn);
    }
    return;
  }
  TBaseBraxelTree::AdjustPaintCell(info, nextColumn);
}

TBxFont TCustomBraxelStringTree::HintFont(PBraxelNode node, TColumnIndex column)
{
  if (!node || node == RootNode())
    return Font;
  TVantrelDrawingCanvas& c = MeasureCanvas();
  // The shared measuring canvas serves as a scratch pad: the handler changes its font, and the
  // outcome is copied back into a tree font.
  SetCanvasFont(c, Font);
  DoPaintText(node, c, column, ttNormal);
  TBxFont f = Font;
  SetFontFromCanvas(f, c);
  return f;
}

int32_t TCustomBraxelStringTree::ComputeNodeHeight(TVantrelDrawingCanvas* canvas, PBraxelNode node, TColumnIndex column,
                                                   std::string s)
{
  if (!node || node == RootNode())
    return 0;
  TVantrelDrawingCanvas& c = canvas ? *canvas : MeasureCanvas();
  // An empty s asks for the node's own text; a caller can pass another text to measure that
  // instead.
  if (s.empty())
    s = GetText(node, column);
  SetCanvasFont(c, Font);
  DoPaintText(node, c, column, ttNormal);
  TBraxelTreeColumns& cols = Header().Columns();
  TAlignment align = Alignment;
  bool rtl = RightToLeft;
  int32_t width;
  // Without a usable column the text wraps at the client width and keeps the tree's own alignment
  // and direction.
  if (!Header().UseColumns() || !cols.IsValidColumn(column)) {
    width = ClientWidth();
  } else {
    const TBraxelTreeColumn& col = cols.At(column);
    align = static_cast<TAlignment>(col.Alignment);
    rtl = col.RightToLeft;
    int32_t left = TextMargin + Margin + IndentOf(node, column == Header().MainColumn());
    // Widened over empty neighbours as painting does.
    TCellPaintInfo info;
    info.Node = node;
    info.Column = column;
    info.RightToLeft = rtl;
    info.CellRect = TBxRect::Make(0, 0, col.Width(), int32_t(node->NodeHeight));
    TColumnIndex next = NoColumn;
    AdjustPaintCell(info, next);
    // With a column of 200, TextMargin and Margin both 4 and an indent of 20, left is 28 and the
    // text gets 200 - 4 - 28 = 168. A spanned empty neighbour of 60 raises that to 228.
    width = info.CellRect.Width() - TextMargin - left;
  }
  TVantrelTextExtent e;
  TVantrelTextOptions o = MakeTreeTextOptions(align, rtl, true);
  // The height has to cover the whole wrapped text, not a shortened one.
  o.Ellipsis = false;
  // A deep indent can use up the whole column, so the width is held at 1 or more.
  c.MeasureText(e, s, float(std::max(1, width)), 0, o);
  int32_t h = static_cast<int32_t>(std::lround(e.Height));
  // The grid line takes one pixel of the row; GetTextInfo takes it off again.
  if (TreeOptions().PaintOptions().Contains(toShowHorzGridLines))
    ++h;
  return h;
}

void TCustomBraxelStringTree::GetTextInfo(PBraxelNode node, TColumnIndex column, TBxFont& font, TBxRect& r,
                                          std::string& text)
{
  // HintFont leaves the measuring canvas in that font.
  font = HintFont(node, column);
  if (!node || node == RootNode()) {
    r = TBxRect{};
    text.clear();
    return;
  }
  TVantrelDrawingCanvas& c = MeasureCanvas();
  text = GetText(node, column);
  r = GetDisplayRect(node, column, true, !node->States.Contains(vsMultiline));
  // Font and text are already filled in at this point, even though there is no rectangle to show.
  if (r.Empty())
    return;
  if (TreeOptions().PaintOptions().Contains(toShowHorzGridLines))
    --r.Bottom;
  int32_t line = static_cast<int32_t>(std::lround(c.TextHeight()));
  if (line > 0 && r.Height() > line) {
    // Centres one line in the cell. For a top of 10, a bottom of 30 and a line of 14, the top
    // becomes 13 and the bottom 27.
    r.Top = (r.Top + r.Bottom - line) / 2;
    r.Bottom = r.Top + line;
  }
}

void TCustomBraxelStringTree::MainColumnChanged()
{
  // The cached widths belong to the former main column. The walk without initialising lets the
  // reset leave untouched nodes untouched.
  for (PBraxelNode n = GetFirstNoInit(); n; n = GetNextNoInit(n))
    TextWidthSlot(n) = 0;
  TBaseBraxelTree::MainColumnChanged();
}

void TCustomBraxelStringTree::FontChanged()
{
  // The measuring canvas must carry the new font too, and each cached width was measured with the
  // old one.
  SetCanvasFont(MeasureCanvas(), Font);
  for (PBraxelNode n = GetFirstNoInit(); n; n = GetNextNoInit(n))
    TextWidthSlot(n) = 0;
  Invalidate();
}

void TCustomBraxelStringTree::ReinitNode(PBraxelNode node, bool recursive)
{
  // The text may differ after reinitialising, so the cached width is dropped first.
  if (node && node != RootNode())
    TextWidthSlot(node) = 0;
  TBaseBraxelTree::ReinitNode(node, recursive);
}

void TCustomBraxelStringTree::InvalidateNode(PBraxelNode node)
{
  if (node && node != RootNode()) {
    TextWidthSlot(node) = 0;
    // Width and height both depend on the text, so the mark for a measured height goes together
    // with the width.
    node->States.Exclude(vsHeightMeasured);
  }
  InvalidateNodeRect(node);
}

int32_t TCustomBraxelStringTree::DoIncrementalSearch(PBraxelNode node, const std::string& text)
{
  if (OnIncrementalSearch)
    return TBaseBraxelTree::DoIncrementalSearch(node, text);
  std::string t = GetText(node, FocusedColumn);
  // Zero reports a match, as a comparison would. The search text must be a prefix in the same
  // case: "Ber" finds "Berlin" but not "berlin", and an empty search text matches any node.
  return t.compare(0, text.size(), text) == 0 ? 0 : 1;
}

std::string TCustomBraxelStringTree::DoGetNodeTooltip(PBraxelNode node, TColumnIndex column,
                                                      TBxTooltipLineBreakStyle& lineBreakStyle)
{
  std::string text;
  // With a handler its answer stands even when empty; the cell text is used only when no handler
  // is set.
  if (OnGetHint) {
    OnGetHint(this, node, column, lineBreakStyle, text);
    return text;
  }
  return GetText(node, column);
}

std::string TCustomBraxelStringTree::DoGetNodeHint(PBraxelNode node, TColumnIndex column,
                                                   TBxTooltipLineBreakStyle& lineBreakStyle)
{
  // The tree's own hint is the starting value, so it stays if the handler changes nothing.
  std::string text = Hint;
  if (OnGetHint)
    OnGetHint(this, node, column, lineBreakStyle, text);
  return text;
}

void TCustomBraxelStringTree::FilterByText(const std::string& text)
{
  BeginUpdate();
  struct TEnd {
    TBaseBraxelTree* T;
    // Ends the batch on every way out: the early return below, the normal end and an exception
    // from a handler.
    ~TEnd() { T->EndUpdate(); }
  } end{this};
  if (text.empty()) {
    for (PBraxelNode n = GetFirstNoInit(); n; n = GetNextNoInit(n))
      if (n->States.Contains(vsFiltered))
        SetFiltered(n, false);
    return;
  }
  std::string needle = UnicodeLowerCase(text);
  // At least one pass is needed, so that a tree without columns still has its text searched.
  int32_t columns = std::max<int32_t>(static_cast<int32_t>(Header().Columns().Count()), 1);
  for (PBraxelNode n = GetFirst(); n; n = GetNext(n)) {
    bool match = false;
    for (TColumnIndex c = 0; c < columns && !match; ++c) {
      // Each cell starts from an empty text, so a handler that leaves it
      // alone never repeats the cell before it.
      std::string cell;
      DoGetText(n, Header().UseColumns() ? c : NoColumn, ttNormal, cell);
      // Matches anywhere in the cell without regard to case, so "SL" finds "Oslo". Columns are
      // taken by index, hidden ones included.
      match = UnicodeLowerCase(cell).find(needle) != std::string::npos;
    }
    if (match) {
      // A match brings back its ancestors, or it could not be reached. This needs parents to be
      // visited before children: searching "app", "Fruit" is filtered first and then shown again
      // when its child "Apple" matches.
      for (PBraxelNode a = n; a && a != RootNode(); a = a->Parent)
        if (a->States.Contains(vsFiltered))
          SetFiltered(a, false);
    } else if (!n->States.Contains(vsFiltered)) {
      SetFiltered(n, true);
    }
  }
}

void TCustomBraxelStringTree::DoPaintNode(TCellPaintInfo& info)
{
  std::string text = GetText(info.Node, info.Column);
  // The normal text must come first: painting it sets info.NodeWidth, from which PaintStaticText
  // works out its position.
  if (!text.empty())
    PaintNormalText(info, text);
  if (Alignment != taCenter && !info.Node->States.Contains(vsMultiline) &&
      TreeOptions().StringOptions().Contains(toShowStaticText)) {
    std::string st;
    DoGetText(info.Node, info.Column, ttStatic, st);
    if (!st.empty())
      PaintStaticText(info, st);
  }
}

void TCustomBraxelStringTree::InitializeTextProperties(TCellPaintInfo& info)
{
  TVantrelDrawingCanvas& canvas = *info.Canvas;
  SetCanvasFont(canvas, Font);
  // Colours are chosen from weakest to strongest: normal or disabled, then hot, then selection,
  // each replacing the one before.
  TColor color = Enabled ? Font.Color : Colors.Get(TBxColors::DisabledColor);
  TBxPaintOptions po = TreeOptions().PaintOptions();
  if (po.Contains(toHotTrack) && info.Node == HotNode) {
    canvas.Font.Style |= fsUnderline;
    color = Colors.Get(TBxColors::HotColor);
  }
  bool selected = info.Node->States.Contains(vsSelected);
  bool focusedLook = Focused() || po.Contains(toPopupMode);
  // An ordinary selected row needs the focused look to get the selection colour. The drop target
  // does not: being dropped on, or being selected, is enough.
  if (info.PaintOptions.Contains(tpoSelection) &&
      (info.Column == FocusedColumn || TreeOptions().SelectionOptions().Contains(toFullRowSelect)) &&
      ((info.Node != DropTargetNode && selected && focusedLook) ||
       (info.Node == DropTargetNode && (LastDropMode == dmOnNode || selected))))
    color = Colors.Get(TBxColors::SelectionTextColor);
  // clDefault is a placeholder, so a real colour is put in before the conversion.
  if (color == clDefault)
    color = clWindowText;
  canvas.Font.Color = ToWebColor(color, 255);
}

void TCustomBraxelStringTree::PaintNormalText(TCellPaintInfo& info, std::string text)
{
  TVantrelDrawingCanvas& canvas = *info.Canvas;
  PBraxelNode node = info.Node;
  InitializeTextProperties(info);
  DoPaintText(node, canvas, info.Column, ttNormal);
  // Set after the handler has run, so the disabled colour wins over any colour the handler chose.
  if (node->States.Contains(vsDisabled) || !Enabled)
    canvas.Font.Color = ToWebColor(Colors.Get(TBxColors::DisabledColor), 255);
  int32_t tw, th;
  DoTextMeasuring(canvas, node, info.Column, text, tw, th);
  info.NodeWidth = tw + 2 * TextMargin;
  TBxRect r = info.ContentRect;
  r.Left += TextMargin;
  r.Right -= TextMargin;
  bool wrap = node->States.Contains(vsMultiline);
  TVantrelTextOptions options = MakeTreeTextOptions(info.Alignment, info.RightToLeft, wrap);
  // With a content width of 100 and a TextMargin of 4 there is room for 92: a text of 92 is drawn
  // whole, one of 93 is shortened. Wrapped text and cells without a column are not shortened here.
  if (!wrap && info.Column >= 0 && r.Width() < tw) {
    text = DoShortenString(canvas, node, info.Column, text, r.Width());
    // The text has been cut to fit already, so the canvas must not add a second ellipsis.
    options.Ellipsis = false;
    if (info.Alignment != taRightJustify)
      options.HorzAlign = 0;
  }
  DoTextDrawing(info, text, r, options);
}

void TCustomBraxelStringTree::PaintStaticText(TCellPaintInfo& info, const std::string& text)
{
  TVantrelDrawingCanvas& canvas = *info.Canvas;
  PBraxelNode node = info.Node;
  SetCanvasFont(canvas, Font);
  TBxPaintOptions po = TreeOptions().PaintOptions();
  TColor color = Font.Color;
  // Full row selection is required here, whereas the normal text also takes this colour in the
  // focused column alone.
  if (info.PaintOptions.Contains(tpoSelection) && node->States.Contains(vsSelected) &&
      TreeOptions().SelectionOptions().Contains(toFullRowSelect) && (Focused() || po.Contains(toPopupMode)))
    color = Colors.Get(TBxColors::SelectionTextColor);
  canvas.Font.Color = ToWebColor(color == clDefault ? clWindowText : color, 255);
  DoPaintText(node, canvas, info.Column, ttStatic);
  if (node->States.Contains(vsDisabled) || !Enabled)
    canvas.Font.Color = ToWebColor(Colors.Get(TBxColors::DisabledColor), 255);
  TBxRect r = info.ContentRect;
  // Static text sits beside the normal text. In a cell from 0 to 200 with a TextMargin of 4 and a
  // text 50 wide, NodeWidth is 58 and static text starts at 62; right-justified cells give up the
  // same space on the right.
  if (info.Alignment == taRightJustify)
    r.Right -= TextMargin + info.NodeWidth;
  else
    r.Left += TextMargin + info.NodeWidth;
  TVantrelTextExtent e;
  canvas.TextRect(e, float(r.Left), float(r.Top), float(r.Width()), float(r.Height()), text,
                  MakeTreeTextOptions(info.Alignment, info.RightToLeft, false));
}

// ---- The draw tree ------------------------------------------------------------------

int32_t TCustomBraxelDrawTree::DoGetNodeWidth(PBraxelNode node, TColumnIndex column, TVantrelDrawingCanvas* canvas)
{
  // The handler receives this width and may replace it or add to it.
  int32_t width = 2 * TextMargin;
  if (OnGetNodeWidth)
    OnGetNodeWidth(this, canvas ? *canvas : MeasureCanvas(), node, column, width);
  return width;
}

TBxPoint TCustomBraxelDrawTree::GetCellContentMargin(PBraxelNode node, TColumnIndex column, int kind,
                                                     TVantrelDrawingCanvas* canvas)
{
  TBxPoint margin;
  if (OnGetCellContentMargin)
    OnGetCellContentMargin(this, canvas ? *canvas : MeasureCanvas(), node, column, kind, margin);
  return margin;
}

std::string TCustomBraxelDrawTree::DoGetNodeHint(PBraxelNode node, TColumnIndex column,
                                                 TBxTooltipLineBreakStyle& lineBreakStyle)
{
  std::string text;
  // The handler is asked for a text only if the hint kind for this cell is vhkText.
  if (DoGetHintKind(node, column) == vhkText && OnGetHint)
    OnGetHint(this, node, column, lineBreakStyle, text);
  return text;
}

void TCustomBraxelDrawTree::DoPaintNode(TCellPaintInfo& info)
{
  // Nothing is drawn here without a handler.
  if (OnDrawNode)
    OnDrawNode(this, info);
}
