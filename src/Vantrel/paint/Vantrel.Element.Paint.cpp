// The drawing of elements on their boxes: backgrounds, borders, outlines,
// text decorations and list markers of every tag, then text, images and
// SVG pictures.
#include "Vantrel/canvas/Vantrel.Background.h"
#include "Vantrel/dom/Vantrel.Container.h"
#include "Vantrel/dom/Vantrel.Document.h"
#include "Vantrel/dom/Vantrel.ElImage.h"
#include "Vantrel/dom/Vantrel.ElSvg.h"
#include "Vantrel/dom/Vantrel.ElText.h"
#include "Vantrel/dom/Vantrel.HtmlTag.h"
#include "Vantrel/image/Vantrel.AnimatedImage.h"
#include "Vantrel/layout/Vantrel.RenderImage.h"
#include "Vantrel/layout/Vantrel.RenderInline.h"
#include "Vantrel/layout/Vantrel.RenderItem.h"
#include "Vantrel/svg/Vantrel.SvgRenderer.Canvas.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string>

namespace {

// The host's drawing services as the background painter wants them.
class TContainerBackgroundHost : public TVantrelBackgroundHost {
public:
  // Only a reference to the container is kept, so the host must not outlive it. Owner starts null
  // and is set by the painting method before any layer is drawn.
  explicit TContainerBackgroundHost(TVantrelContainer& c) : C(c) {}
  void GetImageSizeEx(const std::string& url, const std::string& baseUrl, TVantrelSizeF& size, bool& hasRatio,
                      float& ratio) override
  {
    C.GetImageSizeEx(url, baseUrl, size, hasRatio, ratio);
  }
  void DrawBackgroundImage(void* context, const TVantrelBackgroundArea& area, const std::string& url,
                           const std::string& baseUrl, TVantrelImageHandle image, double time) override
  {
    // A caller that brings neither a frame nor a time gets the time of the owner's own clock for
    // this picture. Without an owner the time stays 0.
    if (!image && time == 0 && Owner)
      time = Owner->BackgroundAnimationTime(url, baseUrl);
    C.DrawBackgroundImage(context, area, url, baseUrl, image, time);
  }
  void DrawBackgroundColor(void* context, const TVantrelBackgroundArea& area, const TVantrelWebColor& color) override
  {
    C.DrawBackgroundColor(context, area, color);
  }
  void DrawLinearGradient(void* context, const TVantrelBackgroundArea& area,
                          const TVantrelLinearGradientLayer& layer) override
  {
    C.DrawLinearGradient(context, area, layer);
  }
  void DrawRadialGradient(void* context, const TVantrelBackgroundArea& area,
                          const TVantrelRadialGradientLayer& layer) override
  {
    C.DrawRadialGradient(context, area, layer);
  }
  void DrawConicGradient(void* context, const TVantrelBackgroundArea& area,
                         const TVantrelConicGradientLayer& layer) override
  {
    C.DrawConicGradient(context, area, layer);
  }
  TVantrelContainer& C;
  // The element whose background this is: its pictures' animation clocks.
  const TVantrelHtmlTag* Owner = nullptr;
};

// Boxes that merely share an edge touch.
bool Touches(const TVantrelPosition& a, const TVantrelPosition& b)
{
  // The comparisons include equality, so a box ending at x = 10 touches a clip starting at 10, and
  // a box of zero width can still count.
  return a.x <= b.x + b.width && b.x <= a.x + a.width && a.y <= b.y + b.height && b.y <= a.y + a.height;
}

// Each rectangle is rounded on its own, which can move the image's edge against the box's. Callers
// therefore round first and run KeepImageInside afterwards.
void RoundArea(TVantrelBackgroundArea& area)
{
  area.ClipBox.Round();
  area.BorderBox.Round();
  area.ImageRect.Round();
}

// A positioning area at least as large as the image keeps the image inside
// its right and bottom edges.
void KeepImageInside(TVantrelBackgroundArea& area)
{
  const TVantrelPosition& p = area.BorderBox;
  TVantrelPosition& r = area.ImageRect;
  // A box at 10 that is 100 wide and an image at 61 that is 50 wide end at 110 and 111, so the
  // image moves to 60. An image wider than the box keeps its place, since no shift could fit it.
  if (p.width >= r.width && r.x + r.width > p.x + p.width)
    r.x = p.x + p.width - r.width;
  if (p.height >= r.height && r.y + r.height > p.y + p.height)
    r.y = p.y + p.height - r.height;
}

// Turns the border widths into margins so that a rectangle can be deflated by them.
TVantrelMargins MarginsOf(const TVantrelBorders& b)
{
  TVantrelMargins m;
  m.left = b.Left.Width;
  m.right = b.Right.Width;
  m.top = b.Top.Width;
  m.bottom = b.Bottom.Width;
  return m;
}

// The rectangle of the box's content at the drawing offset, on whole
// pixels; false when there is nothing to draw in it.
bool ContentRect(const TVantrelRenderItem* box, float x, float y, const TVantrelPosition* clip, TVantrelPosition& r)
{
  if (!box)
    return false;
  // Position and size are rounded separately: x = 10.4 with width 20.4 becomes 10 and 20, ending
  // at 30 although the exact edge is 30.8. The size thus does not change with the scroll offset.
  r = TVantrelPosition::Create(std::round(box->Pos.x + x), std::round(box->Pos.y + y), std::round(box->Pos.width),
                               std::round(box->Pos.height));
  if (r.width <= 0 || r.height <= 0)
    return false;
  // A null clip means that nothing is clipped away.
  return !clip || r.Intersects(*clip);
}

} // namespace

// ---- Tags ----

void TVantrelHtmlTag::Draw(void* context, float x, float y, const TVantrelPosition* clip, TVantrelRenderItem* box)
{
  // The background goes first so that the marker lies over it. DrawBackground checks box and
  // container itself, which is why the test here can follow the call.
  DrawBackground(context, x, y, clip, box);
  const TVantrelCssProperties& css = *GetCss();
  TVantrelContainer* host = GetContainer();
  if (!box || !host || css.Display != cdListItem || (css.ListStyleType == 0 && css.ListStyleImage.empty()))
    return;
  TVantrelPosition content = box->Pos;
  content.MoveTo(content.x + x, content.y + y);
  // With any overflow value other than 0 the marker is confined to the content box, which also
  // affects outside markers, as they are placed to the left of it.
  const bool clipped = css.Overflow != 0;
  if (clipped) {
    TVantrelPosition border = content;
    border.Inflate(box->Padding());
    border.Inflate(box->Borders());
    TVantrelBorderRadii radii;
    // The radii are resolved against the border box and then reduced by borders and padding, so
    // the clip follows the inner curve at the content box.
    ResolveBorderRadii(css.BorderRadii, radii, border.width, border.height);
    radii.Deflate(box->Borders());
    radii.Deflate(box->Padding());
    host->SetClip(content, radii);
  }
  DrawListMarker(context, content, box);
  // Must run under the same condition as SetClip above, or the container's clips get out of
  // balance.
  if (clipped)
    host->DelClip();
}

// Paints the background of one box only where cells cover it. Layers are positioned against the
// whole box, so an image or gradient runs on from cell to cell instead of starting anew in each.
// The cells use the same coordinates as box->Pos, before the offset x, y is added. No borders are
// drawn.
void TVantrelHtmlTag::DrawPartBackground(void* context, float x, float y, const TVantrelPosition* clip,
                                         TVantrelRenderItem* box, const std::vector<TVantrelPosition>& cells)
{
  TVantrelContainer* host = GetContainer();
  const TVantrelBackground* bg = GetBackground(false);
  if (!box || !host || !bg || !box->IsVisible())
    return;
  TVantrelPosition r = box->Pos;
  r.MoveTo(r.x + x, r.y + y);
  if (r.width <= 0 || r.height <= 0 || (clip && !r.Intersects(*clip)))
    return;
  // The parts of the box over cells.
  std::vector<TVantrelPosition> shown;
  // Each piece is the overlap of box and cell: a box from 0 to 100 and a cell from 80 to 120 give
  // 80 to 100. The clip only discards pieces; it does not trim them.
  for (const TVantrelPosition& c : cells) {
    const float left = std::max(r.x, c.x + x), top = std::max(r.y, c.y + y);
    const float right = std::min(r.Right(), c.x + x + c.width), bottom = std::min(r.Bottom(), c.y + y + c.height);
    if (right > left && bottom > top) {
      const TVantrelPosition piece = TVantrelPosition::Create(left, top, right - left, bottom - top);
      if (!clip || piece.Intersects(*clip))
        shown.push_back(piece);
    }
  }
  if (shown.empty())
    return;
  TContainerBackgroundHost bgHost(*host);
  bgHost.Owner = this;
  TVantrelBackgroundBox bgBox;
  TVantrelPosition viewport;
  host->GetViewport(viewport);
  // Layers are painted from the last to the first, so layer 0 ends up on top.
  for (int32_t i = bg->LayerCount() - 1; i >= 0; --i) {
    TVantrelBackgroundArea area;
    if (!bg->GetLayerArea(i, r, bgBox, bgHost, area, &viewport))
      continue;
    // All pieces share the box as their border box, and only the clip box differs between them.
    area.BorderBox = r;
    for (const TVantrelPosition& piece : shown) {
      // RoundArea changes its argument, so each piece works on a fresh copy of the unrounded area.
      TVantrelBackgroundArea part = area;
      part.ClipBox = piece;
      RoundArea(part);
      bg->PaintLayer(context, i, part, bgHost, GetCss()->Color);
    }
  }
}

// Paints in one of two ways. Most display types have one box, drawn as background, borders and
// then outline. Inline elements and table rows are drawn fragment by fragment, with text
// decorations last. In both, later steps cover earlier ones, so the order matters.
void TVantrelHtmlTag::DrawBackground(void* context, float x, float y, const TVantrelPosition* clip,
                                     TVantrelRenderItem* box)
{
  TVantrelContainer* host = GetContainer();
  if (!box || !host)
    return;
  const TVantrelCssProperties& css = *GetCss();
  TContainerBackgroundHost bgHost(*host);
  const TVantrelBackground* bg = GetBackground(false);
  // The root may paint the body's background, whose pictures run on the
  // body's clocks.
  bgHost.Owner = this;
  // A background that is not this element's own is traced to its child by address, not by value,
  // since two elements may have equal backgrounds. If no child matches, the owner stays this
  // element.
  if (bg && bg != &css.Background)
    for (const TVantrelElement* c : Children)
      if (const auto* h = dynamic_cast<const TVantrelHtmlTag*>(c); h && &h->GetCss()->Background == bg)
        bgHost.Owner = h;
  TVantrelBackgroundBox bgBox;
  std::copy(std::begin(css.BorderRadii), std::end(css.BorderRadii), bgBox.RadiusLengths);
  if (css.Display != cdInline && css.Display != cdTableRow) {
    TVantrelPosition content = box->Pos;
    content.MoveTo(content.x + x, content.y + y);
    TVantrelPosition border = content;
    border.Inflate(box->Padding());
    border.Inflate(box->Borders());
    // What the box paints: its border box, and the outline around it (a
    // pixel more for the rounding of the outline's edges).
    const float w = css.OutlineStyle != bsNone && css.OutlineStyle != bsHidden ? std::max(css.OutlineWidth, 0.0f) : 0;
    // An outline 3 wide gives a reach of 4, so the box tested against the clip grows by 8 in width
    // and height.
    const float reach = w > 0 ? w + 1 : 0;
    // The root is drawn even when its box misses the clip, because its background fills the clip
    // area and not just its box.
    if (clip && !IsRoot() &&
        !Touches(TVantrelPosition::Create(border.x - reach, border.y - reach, border.width + 2 * reach,
                                          border.height + 2 * reach),
                 *clip))
      return;
    // A table's background and border leave its captions out.
    const float top = box->GetBackgroundInsetTop(), bottom = box->GetBackgroundInsetBottom();
    // Content and border box move down by the top inset and lose both insets in height. This comes
    // after the clip test, which needs the full box.
    content.y += top;
    content.height -= top + bottom;
    border.y += top;
    border.height -= top + bottom;
    if (bg) {
      bgBox.Padding = box->Padding();
      bgBox.Borders = box->Borders();
      bgBox.IsRoot = IsRoot();
      TVantrelPosition viewport;
      host->GetViewport(viewport);
      for (int32_t i = bg->LayerCount() - 1; i >= 0; --i) {
        TVantrelBackgroundArea area;
        if (!bg->GetLayerArea(i, content, bgBox, bgHost, area, &viewport))
          continue;
        // Only the painted area is widened to the clip; the image keeps the place that
        // GetLayerArea gave it.
        if (IsRoot() && clip)
          area.ClipBox = area.BorderBox = *clip;
        RoundArea(area);
        // Layers with attachment 1 are left where GetLayerArea put their image. For the others the
        // correction has to come after the rounding.
        if (area.Attachment != 1)
          KeepImageInside(area);
        bg->PaintLayer(context, i, area, bgHost, css.Color);
      }
    }
    // With collapsing borders the table draws the borders of its cells and
    // its own.
    TVantrelBorders borders = BordersFromCss(css.Borders);
    if (borders.HasWidth() && !box->CollapsedBorders()) {
      TVantrelPosition b = border;
      b.Round();
      // The radii are resolved against the rounded box because that is the rectangle being drawn.
      ResolveBorderRadii(css.BorderRadii, borders.Radii, b.width, b.height);
      host->DrawBorders(context, borders, b, IsRoot());
    }
    if (w > 0) {
      // The outline lies wholly outside the border box: with w = 3, a box 100 wide gives a
      // rectangle 106 wide.
      TVantrelPosition r =
          TVantrelPosition::Create(border.x - w, border.y - w, border.width + 2 * w, border.height + 2 * w);
      r.Round();
      TVantrelBorders outline;
      outline.SetAll(w, css.OutlineStyle, css.OutlineColor);
      ResolveBorderRadii(css.BorderRadii, outline.Radii, border.width, border.height);
      // Radii grow by the outline's width to run parallel to the border's curve. Square corners
      // are left alone, as inflating them would make them round.
      if (outline.Radii.IsRounded())
        outline.Radii.Inflate(TVantrelMargins{w, w, w, w});
      host->DrawBorders(context, outline, r, false);
    }
    return;
  }
  // Inline boxes: every line fragment.
  std::vector<TVantrelPosition> fragments;
  box->GetInlineBoxes(fragments);
  // Decorations need at least one child that is neither replaced nor space, so an element holding
  // nothing but pictures gets no line.
  bool hasContent = false;
  for (const TVantrelElement* c : Children)
    if (!c->IsReplaced() && !c->IsSpace())
      hasContent = true;
  // A table row draws no borders of its own: with separate borders it has
  // none, with collapsing ones the table draws those that win.
  const TVantrelBorders all = css.Display == cdTableRow ? TVantrelBorders() : BordersFromCss(css.Borders);
  for (size_t i = 0; i < fragments.size(); ++i) {
    TVantrelPosition frag = fragments[i];
    // The fragments still include the margins and lack the drawing offset. After these two steps
    // frag is the border box on the canvas.
    frag.Deflate(box->Margins());
    frag.MoveTo(frag.x + x, frag.y + y);
    if (clip && !Touches(frag, *clip))
      continue;
    // An element broken over several lines looks like one box cut apart: the left border goes to
    // the first fragment, the right one to the last, and those between get only top and bottom. A
    // single fragment is both first and last and gets all four.
    const bool first = i == 0, last = i + 1 == fragments.size();
    TVantrelBorders borders;
    borders.Top = all.Top;
    borders.Bottom = all.Bottom;
    if (first)
      borders.Left = all.Left;
    if (last)
      borders.Right = all.Right;
    TVantrelBorderRadii radii;
    // Radii are resolved against this fragment's own size, then set to 0 at the corners where the
    // element was broken.
    ResolveBorderRadii(css.BorderRadii, radii, frag.width, frag.height);
    if (!first)
      radii.TopLeftX = radii.TopLeftY = radii.BottomLeftX = radii.BottomLeftY = 0;
    if (!last)
      radii.TopRightX = radii.TopRightY = radii.BottomRightX = radii.BottomRightY = 0;
    borders.Radii = radii;
    TVantrelPosition content = frag;
    content.Deflate(MarginsOf(borders));
    content.Deflate(box->Padding());
    if (bg) {
      bgBox.Padding = box->Padding();
      bgBox.Borders = MarginsOf(borders);
      bgBox.IsRoot = false;
      for (int32_t k = bg->LayerCount() - 1; k >= 0; --k) {
        TVantrelBackgroundArea area;
        if (!bg->GetLayerArea(k, content, bgBox, bgHost, area, nullptr))
          continue;
        // Replaces the area's radii, since only this loop knows which corners are square at a
        // break.
        area.Radii = radii;
        RoundArea(area);
        KeepImageInside(area);
        bg->PaintLayer(context, k, area, bgHost, css.Color);
      }
    }
    if (borders.HasWidth()) {
      TVantrelPosition b = frag;
      b.Round();
      host->DrawBorders(context, borders, b, false);
    }
    if (hasContent && css.TextDecorationLine != 0)
      DrawDecorations(context, content, box);
  }
}

// Draws the lines of one fragment from left to right, leaving gaps at replaced elements such as
// pictures. The variable start holds the left end of the stretch not yet drawn.
void TVantrelHtmlTag::DrawDecorations(void* context, const TVantrelPosition& content, TVantrelRenderItem* box)
{
  TVantrelContainer* host = GetContainer();
  const TVantrelCssProperties& css = *GetCss();
  const TVantrelWebColor color = css.TextDecorationColor.IsCurrentColor ? css.Color : css.TextDecorationColor;
  // The boxes on the line, descending into inline elements.
  std::vector<const TVantrelRenderItem*> kids;
  // Boxes are gathered parent first, in document order, and only inline elements are entered. The
  // lambda receives itself as a parameter because it cannot call itself by name.
  auto collect = [&kids](auto&& self, const TVantrelRenderItem* b) -> void {
    for (const auto& c : b->Children) {
      kids.push_back(c.get());
      if (c->Element && c->Element->GetCss()->Display == cdInline)
        self(self, c.get());
    }
  };
  collect(collect, box);
  const float left = content.x, right = content.x + content.width;
  const float top = content.y, bottom = content.y + content.height;
  auto segment = [&](float x1, float x2) {
    // Empty and reversed stretches draw nothing, so callers need not check whether two boxes meet.
    if (!(x1 < x2))
      return;
    const TVantrelFontMetrics& m = css.FontMetrics;
    const int32_t lines = css.TextDecorationLine;
    // The bits may be combined. With top 100, ascent 12 and x-height 6, bit 1 draws at 114, bit 2
    // at 100 and bit 4 at 109.
    if (lines & 1)
      host->DrawLine(context, x1, top + m.Ascent + 2, x2, top + m.Ascent + 2, color, 1, css.TextDecorationStyle);
    if (lines & 2)
      host->DrawLine(context, x1, top, x2, top, color, 1, css.TextDecorationStyle);
    if (lines & 4) {
      const float ly = top + m.Ascent - m.XHeight * 0.5f;
      host->DrawLine(context, x1, ly, x2, ly, color, 1, css.TextDecorationStyle);
    }
  };
  auto absolute = [](const TVantrelRenderItem* b) { return b->GetAbsolutePosition(); };
  auto overlapsY = [&](const TVantrelPosition& p) { return p.y < bottom && p.y + p.height > top; };
  float start = left;
  for (size_t i = 0; i < kids.size(); ++i) {
    const TVantrelPosition p = absolute(kids[i]);
    // Only a replaced box that overlaps the fragment in both directions interrupts the line.
    if (!(p.x + p.width > left && p.x < right && overlapsY(p)) || !kids[i]->Element || !kids[i]->Element->IsReplaced())
      continue;
    segment(start, p.x);
    float next = -1;
    for (size_t j = i + 1; j < kids.size(); ++j) {
      const TVantrelPosition q = absolute(kids[j]);
      if (overlapsY(q)) {
        next = q.x;
        break;
      }
    }
    if (next < 0) {
      // Starting at the right edge makes the final segment empty, so no line is drawn after the
      // last picture.
      start = right;
      break;
    }
    // The line resumes at the next box, not directly at the picture. For content from 0 to 200, a
    // picture from 50 to 80 and the next box at 85, it covers 0 to 50 and 85 to 200.
    start = std::max(p.x + p.width, next);
  }
  segment(start, right);
}

// Works out the marker's rectangle in steps: a default inside the content, then the picture's
// size, then the shift for outside markers. Symbols go to the container to draw, while numbered
// types are written here as text if a label can be had.
void TVantrelHtmlTag::DrawListMarker(void* context, const TVantrelPosition& content, TVantrelRenderItem* box)
{
  TVantrelContainer* host = GetContainer();
  const TVantrelCssProperties& css = *GetCss();
  TVantrelListMarker marker;
  TVantrelSizeF image;
  if (!css.ListStyleImage.empty()) {
    marker.ImageUrl = css.ListStyleImage;
    marker.BaseUrl = css.ListStyleImageBaseUrl;
    host->GetImageSize(marker.ImageUrl, marker.BaseUrl, image);
  }
  marker.MarkerType = css.ListStyleType;
  marker.Color = css.Color;
  marker.Font = css.Font;
  const float size = css.FontSize();
  TVantrelPosition& r = marker.Pos;
  r.x = content.x;
  r.width = size / 3;
  const bool text = css.ListStyleType > 3; // beyond none, circle, disc, square
  if (text) {
    // The first baseline includes the item's top margin, border and padding, but content.y already
    // lies below them, so they are taken off. For content.y 100, baseline 20 and 7 of edges the
    // result is 113.
    const float baseline =
        content.y + box->GetFirstBaseline() - (box->Margins().top + box->Padding().top + box->Borders().top);
    r.y = baseline - css.FontMetrics.Ascent;
    r.height = css.FontMetrics.Height;
    int32_t index = 0;
    const std::string value = GetAttr("list_index", "0");
    const char* end = value.data() + value.size();
    // The number counts only if the whole value was read, so "3a" gives 0. A number too large for
    // the type leaves index at its initial 0.
    if (std::from_chars(value.data(), end, index).ptr != end)
      index = 0;
    marker.Index = index;
  } else {
    r.height = size / 3;
    // Centres the symbol in the line: font size 15 and line height 20 give a height of 5, placed
    // 7.5 below the content's top.
    r.y = content.y + box->GetLineHeight() * 0.5f - r.height * 0.5f;
    marker.Index = -1;
  }
  if (image.width != 0 && image.height != 0) {
    if (r.y + image.height < content.y + content.height)
      r.y = content.y + content.height - image.height;
    // A picture wider than the default grows to the left and keeps the right edge: 5 wide at 100
    // becomes 16 wide at 89, both ending at 105.
    if (image.width > r.width)
      r.x -= image.width - r.width;
    r.width = image.width;
    r.height = image.height;
  }
  if (css.ListStylePosition == 1) { // outside
    if (text && css.Font) {
      const float space = host->GetTextWidth(" ", css.Font);
      // The box ends one space before the content. Labels are later aligned to that right edge, so
      // "9." and "10." line up at their dots.
      r.x = content.x - 2 * space;
      r.width = space;
    } else if (!text)
      r.x -= size;
  }
  if (!text) {
    host->DrawListMarker(context, marker);
    return;
  }
  // Without a marker text function, or when it returns nothing, the container draws the marker
  // from its type and index.
  std::string label = GetMarkerTextFunc() ? GetMarkerTextFunc()(marker.Index, marker.MarkerType) : std::string();
  if (label.empty()) {
    host->DrawListMarker(context, marker);
    return;
  }
  if (!css.Font)
    return;
  label += ".";
  const float w = host->GetTextWidth(label, css.Font);
  // With r ending at 96, a label 14 wide starts at 82.
  TVantrelPosition at = TVantrelPosition::Create(r.x + r.width - w, r.y, w, r.height);
  at.Round();
  host->DrawText(context, label, css.Font, css.Color, at);
}

// ---- Text ----

void TVantrelElText::Draw(void* context, float x, float y, const TVantrelPosition* clip, TVantrelRenderItem* box)
{
  const auto* text = dynamic_cast<const TVantrelRenderText*>(box);
  if (!text)
    return;
  int32_t start = -1, end = -1;
  // Both ends are reset to -1 when there is no selection, which the overload below takes as
  // nothing selected.
  if (!Document || !Document->GetSelectionRange(this, start, end))
    start = end = -1;
  Draw(context, x, y, clip, text, start, end);
}

// Draws the text of one box: selection fill, then text, then decorations. The selection is given
// in offsets into the element's whole text, of which this box may hold only a part.
void TVantrelElText::Draw(void* context, float x, float y, const TVantrelPosition* clip, const TVantrelRenderText* box,
                          int32_t selectionStart, int32_t selectionEnd)
{
  if (!box || (IsWhiteSpace() && !FDrawsWhiteSpace))
    return;
  TVantrelPosition pos = box->Pos;
  pos.x += x;
  pos.y += y;
  pos.Round();
  if (clip && !pos.Intersects(*clip))
    return;
  if (!Parent || Parent->GetCss()->Font == 0 || !Document || !Document->Container())
    return;
  TVantrelContainer* host = Document->Container();
  const TVantrelCssProperties* p = Parent->GetCss();
  std::string text;
  box->GetText(text);
  const int32_t start = box->GetTextStart();

  if (selectionStart >= 0 && !IsWhiteSpace()) {
    const int32_t length = static_cast<int32_t>(text.size());
    // Moves the selection into this box's own offsets and cuts it to the text. A box starting at
    // 10 with 5 characters and a selection from 12 to 20 gives 2 to 5. A selection that lies
    // elsewhere leaves from >= to and fills nothing.
    const int32_t from = std::max(0, selectionStart - start);
    const int32_t to = std::min(length, selectionEnd - start);
    if (from < to) {
      TVantrelPosition fill = pos;
      // A fully selected box is filled over its whole width without measuring. Otherwise both
      // edges are measured from the start of the text, so they are positions within the whole run.
      if (from != 0 || to != length) {
        const float x1 = from == 0 ? 0 : host->GetTextWidth(text.substr(0, size_t(from)), p->Font);
        const float x2 = host->GetTextWidth(text.substr(0, size_t(to)), p->Font);
        fill.x = pos.x + x1;
        fill.width = x2 - x1;
      }
      host->FillRect(context, fill, TVantrelWebColor{0x33, 0x99, 0xFF, 0x66});
    }
  }

  host->DrawText(context, text, p->Font, p->Color, pos);

  // An inline parent draws its own lines in DrawDecorations, and repeating them here would draw
  // them twice. The offsets below match those used there and should change together with them.
  if (p->Display != cdInline && p->TextDecorationLine != 0) {
    const TVantrelWebColor color = p->TextDecorationColor.IsCurrentColor ? p->Color : p->TextDecorationColor;
    const TVantrelFontMetrics& m = p->FontMetrics;
    const float left = pos.x, right = pos.x + pos.width;
    if (p->TextDecorationLine & 1)
      host->DrawLine(context, left, pos.y + m.Ascent + 2, right, pos.y + m.Ascent + 2, color, 1,
                     p->TextDecorationStyle);
    if (p->TextDecorationLine & 2)
      host->DrawLine(context, left, pos.y, right, pos.y, color, 1, p->TextDecorationStyle);
    if (p->TextDecorationLine & 4) {
      const float ly = pos.y + m.Ascent - m.XHeight * 0.5f;
      host->DrawLine(context, left, ly, right, ly, color, 1, p->TextDecorationStyle);
    }
  }
}

// ---- Image ----

void TVantrelElImage::Draw(void* context, float x, float y, const TVantrelPosition* clip, TVantrelRenderItem* box)
{
  TVantrelHtmlTag::Draw(context, x, y, clip, box);
  TVantrelPosition r;
  TVantrelContainer* host = GetContainer();
  if (!host || !ContentRect(box, x, y, clip, r))
    return;
  TVantrelSizeF size;
  host->GetImageSize(FSrc, std::string(), size);
  const TVantrelCssProperties* s = GetCss();
  // The alternative text stands in only when neither dimension is known; one positive dimension is
  // enough to draw the picture.
  if (size.width <= 0 && size.height <= 0) {
    if (FAlt.empty() || !s->Font)
      return;
    host->SetClip(r, TVantrelBorderRadii{});
    int32_t lines = 1;
    // Wrapping uses the unrounded width plus one pixel, so a text that just fits is not broken by
    // a small measuring difference.
    const std::string text = WrapAltText(*host, FAlt, s->Font, box->Pos.width + 1, lines);
    TVantrelPosition line = r;
    line.height = s->FontMetrics.Height;
    // The end must be replaced when no line break is found, since npos + 1 wraps to 0 and the loop
    // would never finish. Setting it to the text's size makes start one larger and ends the loop.
    for (size_t start = 0; start <= text.size();) {
      size_t end = text.find('\n', start);
      if (end == std::string::npos)
        end = text.size();
      host->DrawText(context, text.substr(start, end - start), s->Font, s->Color, line);
      line.y += s->FontMetrics.Height;
      start = end + 1;
    }
    host->DelClip();
    return;
  }
  TVantrelBackgroundArea area;
  TVantrelBackgroundArea::Init(area);
  // Rebuilt outwards from the rounded content box so that both agree on whole pixels. The radii
  // below belong to this border box, not to the picture's rectangle.
  area.BorderBox = TVantrelPosition::Create(
      r.x - box->Padding().left - box->Borders().left, r.y - box->Padding().top - box->Borders().top,
      r.width + box->Padding().left + box->Padding().right + box->Borders().left + box->Borders().right,
      r.height + box->Padding().top + box->Padding().bottom + box->Borders().top + box->Borders().bottom);
  area.ClipBox = area.BorderBox;
  area.ImageRect = r;
  area.Repeat = 3; // no-repeat
  // An SVG picture draws its currentColor in the element's colour.
  area.Color = s->Color;
  area.HasColor = true;
  ResolveBorderRadii(s->BorderRadii, area.Radii, area.BorderBox.width, area.BorderBox.height);
  TVantrelImageHandle image = nullptr;
  double time = 0;
  // An animation supplies either its current frame or its elapsed time. If it does neither, or
  // there is none, the picture is drawn with a null image and time 0.
  if (auto* frames = dynamic_cast<TVantrelAnimationCursor*>(FAnimation))
    image = frames->CurrentImage();
  else if (auto* timed = dynamic_cast<TVantrelTimedAnimationCursor*>(FAnimation))
    time = timed->ElapsedSeconds();
  host->DrawBackgroundImage(context, area, FSrc, std::string(), image, time);
}

// ---- SVG ----

void TVantrelElSvg::Draw(void* context, float x, float y, const TVantrelPosition* clip, TVantrelRenderItem* box)
{
  TVantrelHtmlTag::Draw(context, x, y, clip, box);
  // Runs on every draw, before the clip is tested. There may still be no renderer afterwards, and
  // then only the tag's own background and borders appear.
  Load();
  if (!FRenderer || !box)
    return;
  const TVantrelPosition r = TVantrelPosition::Create(std::round(box->Pos.x + x), std::round(box->Pos.y + y),
                                                      std::round(box->Pos.width), std::round(box->Pos.height));
  if ((clip && !r.Intersects(*clip)) || r.width <= 0 || r.height <= 0)
    return;
  // Colour and time are set on the renderer before each draw, because Draw itself takes only the
  // rectangle.
  FRenderer->SetCurrentColor(GetCss()->Color);
  if (auto* timed = dynamic_cast<TVantrelTimedAnimationCursor*>(FAnimation))
    FRenderer->SetAnimationTime(timed->ElapsedSeconds());
  FRenderer->Draw(r.x, r.y, r.width, r.height);
}
