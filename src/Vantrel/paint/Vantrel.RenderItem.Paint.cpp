// Painting the box tree: where each subtree paints (its ink), the stacking
// order with its clips and opacity groups, scroll bars, and the tables'
// part backgrounds and collapsed borders.
#include "Vantrel/canvas/Vantrel.Background.h"
#include "Vantrel/dom/Vantrel.Container.h"
#include "Vantrel/dom/Vantrel.Document.h"
#include "Vantrel/dom/Vantrel.Element.h"
#include "Vantrel/dom/Vantrel.HtmlTag.h"
#include "Vantrel/layout/Vantrel.RenderItem.h"
#include "Vantrel/layout/Vantrel.RenderTable.h"

#include <algorithm>
#include <cmath>
#include <vector>

using namespace VantrelRenderItem;
using namespace VantrelRenderTable;

// ---- Ink: where a subtree paints ----

namespace {

// Grows the box in place and never shrinks it, so a caller has to start from a real box, such as
// the border box.
void UniteInk(TVantrelRenderItem::TInk& ink, float l, float t, float r, float b)
{
  ink.Left = std::min(ink.Left, l);
  ink.Top = std::min(ink.Top, t);
  ink.Right = std::max(ink.Right, r);
  ink.Bottom = std::max(ink.Bottom, b);
}

// The painter passes over a box without an element, a skipped one and one
// not displayed, and all below them.
bool Painted(const TVantrelRenderItem* c)
{
  return !c->Skip && c->Element && c->Element->GetCss()->Display != cdNone;
}

} // namespace

// Pos is the content box, so padding and borders are added outwards, in the same coordinates as
// Pos: those of the parent's content. With Pos.x 10, a left padding of 5 and a left border of 2,
// the left edge is 3.
TVantrelRenderItem::TInk TVantrelRenderItem::BorderInk() const
{
  return {Pos.x - Padding().left - Borders().left, Pos.y - Padding().top - Borders().top,
          Pos.Right() + Padding().right + Borders().right, Pos.Bottom() + Padding().bottom + Borders().bottom};
}

// Starts from the border box, adds what the box itself paints outside it, then the ink of the
// children, moved by Pos from this box's content to its parent's. InkOpen is left set when the
// rectangle does not tell where the subtree paints, InkInside when the ink stays within the border
// box; InkMeets relies on both flags.
TVantrelRenderItem::TInk TVantrelRenderItem::MeasureInk()
{
  const TInk border = BorderInk();
  TInk ink = border;
  InkOpen = false;
  InkInside = true;
  if (!Element)
    return ink;
  const TVantrelCssProperties* s = Element->GetCss();
  // A fixed box is painted from the origin 0, a sticky one is shifted and a transformed one mapped
  // while painting, so the laid-out place does not tell where they appear.
  if (Element->IsReplaced() || s->Position == cpFixed || s->Position == cpSticky || s->HasTransform())
    InkOpen = true;
  if (s->Display == cdInline || s->Display == cdTableRow) {
    std::vector<TVantrelPosition> boxes;
    GetInlineBoxes(boxes);
    for (const TVantrelPosition& r : boxes)
      UniteInk(ink, r.x, r.y, r.Right(), r.Bottom());
  } else if (s->OutlineStyle != bsNone && s->OutlineStyle != bsHidden && s->OutlineWidth > 0) {
    // The outline stands outside the border box (rounded to whole pixels
    // when drawn).
    const float w = s->OutlineWidth + 1;
    UniteInk(ink, border.Left - w, border.Top - w, border.Right + w, border.Bottom + w);
  }
  if (s->Display == cdListItem && (s->ListStyleType != 0 || !s->ListStyleImage.empty())) {
    // The marker stands beside the box, a text one as wide as its label,
    // and within about a line of the box's top or bottom edge.
    if (!s->ListStyleImage.empty())
      InkOpen = true;
    const float line = 2 * std::max({s->FontMetrics.Height, GetLineHeight(), s->FontSize()});
    // The unbounded sides stand in for a marker width not known here. They also make InkInside
    // false, for this box and for each ancestor that takes in its ink, so InkMeets keeps them all.
    UniteInk(ink, -1e30f, ink.Top - line, 1e30f, ink.Bottom + line);
  }
  // The painter clips the children of such a box to its padding box; the
  // absolutely positioned boxes below a box that is not their containing
  // block escape its clip, so their ink counts.
  const bool clips = s->Display != cdInline && s->Overflow != 0;
  const bool inkClipped = clips && ContainsAbsolute(Element);
  // The children are painted shifted by the scroll offsets, which the measured ink does not
  // contain.
  if (ScrollView() && !clips)
    InkOpen = true;
  bool childrenOpen = false;
  for (const auto& owned : Children) {
    TVantrelRenderItem* c = owned.get();
    if (!Painted(c))
      continue;
    // A child is measured even where its ink is clipped away, because PaintChildren asks each
    // child's own InkMeets, which reads the flags set by this call.
    const TInk in = c->MeasureInk();
    childrenOpen = childrenOpen || c->InkOpen;
    if (!inkClipped)
      UniteInk(ink, in.Left + Pos.x, in.Top + Pos.y, in.Right + Pos.x, in.Bottom + Pos.y);
  }
  // An open child opens its parent too; otherwise culling the parent could drop a child that
  // paints somewhere else.
  if (childrenOpen && !inkClipped)
    InkOpen = true;
  InkInside =
      ink.Left >= border.Left && ink.Top >= border.Top && ink.Right <= border.Right && ink.Bottom <= border.Bottom;
  return ink;
}

// dx and dy are where the parent's content stands on the canvas. When the flags leave doubt the
// box counts as met; otherwise its border box holds all its ink and is enough for the test. One
// unit of slack is left on each side: a box whose right edge falls on 150 still meets a clip that
// starts at 151, but not one at 152.
bool TVantrelRenderItem::InkMeets(const TVantrelPosition& r, float dx, float dy) const
{
  if (InkOpen || !InkInside)
    return true;
  const TInk b = BorderInk();
  return b.Left + dx - 1 <= r.Right() && r.x <= b.Right + dx + 1 && b.Top + dy - 1 <= r.Bottom() &&
         r.y <= b.Bottom + dy + 1;
}

// ---- Painting ----

namespace {

// The test is strict: an item is not its own descendant.
bool IsDescendantOf(const TVantrelRenderItem* item, const TVantrelRenderItem* ancestor)
{
  for (const TVantrelRenderItem* p = item->Parent; p; p = p->Parent)
    if (p == ancestor)
      return true;
  return false;
}

// Negative z values come first, then blocks, floats and inline content, then zero and the positive
// values. The list is sorted and freed of duplicates because one layer 4 pass paints all the boxes
// of its z value, so a repeated value would paint them twice. From 2, -1, 0, 2 the passes are -1,
// layers 1 to 3, 0, 2.
void PaintLayers(TVantrelRenderItem* box, void* device, float x, float y, const TVantrelPosition* clip,
                 std::vector<int32_t> zs, bool zeroWithPositive)
{
  std::sort(zs.begin(), zs.end());
  zs.erase(std::unique(zs.begin(), zs.end()), zs.end());
  for (int32_t z : zs)
    if (z < 0)
      box->PaintChildren(device, x, y, clip, 4, z);
  for (int32_t layer = 1; layer <= 3; ++layer)
    box->PaintChildren(device, x, y, clip, layer, 0);
  for (int32_t z : zs)
    if (z > 0 || (z == 0 && zeroWithPositive))
      box->PaintChildren(device, x, y, clip, 4, z);
}

// The overflow clips of boxes that contain no absolutely positioned box,
// met on the way down to the positioned boxes of a stacking context: they
// clip the relatively positioned boxes below them, while an absolutely
// positioned one, whose containing block lies above them, escapes them.
struct TDeferredClip {
  // Already offset to the painter's coordinates at the time it was recorded, so it is only right
  // under the transform in force there.
  TVantrelPosition Rect;
  TVantrelBorderRadii Radii;
};
// Works as a stack along the recursion: PaintChildren pushes before it walks the children and pops
// afterwards. Each thread has its own.
thread_local std::vector<TDeferredClip> DeferredClips;

// Sets the deferred clips for what is drawn next; the list is empty for
// the boxes below, which keep their own.
class TAppliedDeferredClips {
public:
  // The list is taken over and emptied even when apply is false or there is no host; then no clip
  // is set, but the boxes below still start with an empty list.
  TAppliedDeferredClips(TVantrelContainer* host, bool apply) : FHost(host), FSaved(std::move(DeferredClips))
  {
    DeferredClips.clear();
    if (apply && FHost)
      for (const TDeferredClip& d : FSaved) {
        FHost->SetClip(d.Rect, d.Radii);
        ++FSet;
      }
  }
  // Removes exactly as many clips as were set, then gives the list back, so that the PaintChildren
  // calls further up find the entries they pushed.
  ~TAppliedDeferredClips()
  {
    for (size_t i = 0; i < FSet; ++i)
      FHost->DelClip();
    DeferredClips = std::move(FSaved);
  }
  TAppliedDeferredClips(const TAppliedDeferredClips&) = delete;
  TAppliedDeferredClips& operator=(const TAppliedDeferredClips&) = delete;

private:
  TVantrelContainer* FHost;
  std::vector<TDeferredClip> FSaved;
  size_t FSet = 0;
};

// Picks the translucent blocks in normal flow, which PaintChildren paints with all below them as
// one group in layer 1. Translucent floats, inline boxes and boxes that stack as positioned open
// their group in their own layer instead.
bool IsIsolated(const TVantrelRenderItem* c)
{
  const TVantrelElement* e = c->Element;
  return e && e->GetCss()->Opacity < 1 && !e->IsInlineLevel() && !e->IsFloated() && !StacksAsPositioned(c);
}

} // namespace

// Paints only what is below the box; the caller draws the box itself first. Floats and atomic
// inline boxes pass false for withPositioned: their positioned descendants are left to the layer 4
// walk of the surrounding context, which goes through them.
void TVantrelRenderItem::PaintStackingContext(void* device, float x, float y, const TVantrelPosition* clip,
                                              bool withPositioned)
{
  if (Skip || (Element && Element->GetCss()->Display == cdNone))
    return;
  if (!withPositioned || !PositionedChildren() || PositionedChildren()->empty()) {
    for (int32_t layer = 1; layer <= 3; ++layer)
      PaintChildren(device, x, y, clip, layer, 0);
    return;
  }
  std::vector<int32_t> zs;
  for (const TVantrelRenderItem* p : *PositionedChildren())
    zs.push_back(ZIndexOf(p));
  // Zero is painted after the inline content, with the positive ones.
  zs.push_back(0);
  PaintLayers(this, device, x, y, clip, zs, true);
}

// The positioned descendants of an isolated box are listed at the nearest ancestor that stacks as
// positioned, or at the root. Those below this box are picked out and painted here, inside its
// opacity group. The ancestor's own layer 4 passes do not enter an isolated box, so nothing is
// painted twice.
void TVantrelRenderItem::PaintIsolated(void* device, float x, float y, const TVantrelPosition* clip)
{
  const TVantrelRenderItem* a = Parent;
  while (a && a->Parent && !StacksAsPositioned(a))
    a = a->Parent;
  std::vector<int32_t> zs;
  if (a && a->PositionedChildren())
    for (const TVantrelRenderItem* p : *a->PositionedChildren())
      if (IsDescendantOf(p, this))
        zs.push_back(ZIndexOf(p));
  PaintLayers(this, device, x, y, clip, zs, true);
}

// Paints one layer of the subtree: 1 is blocks, 2 floats, 3 inline content and 4 the positioned
// boxes whose z value is zIndex. x and y are where the parent's content stands; this box is not
// drawn, only its clip, its children and its scroll bars.
void TVantrelRenderItem::PaintChildren(void* device, float x, float y, const TVantrelPosition* clip, int32_t layer,
                                       int32_t zIndex)
{
  TVantrelContainer* host = HostOf(this);
  const float sx = ScrollView() ? ScrollView()->ScrollX() : 0, sy = ScrollView() ? ScrollView()->ScrollY() : 0;
  // The children's origin is the content corner moved back by the scroll offset: x 10, Pos.x 5 and
  // a scroll of 20 give -5. The clip and the scroll bars use the unscrolled place.
  const float ox = x + Pos.x - sx, oy = y + Pos.y - sy;
  bool clipped = false, deferred = false;
  if (Element && host && Element->GetCss()->Display != cdInline) {
    const TVantrelCssProperties* s = Element->GetCss();
    if (s->Overflow != 0 || s->OverflowX != 0) {
      TVantrelPosition r = Pos;
      r.x += x;
      r.y += y;
      r.Inflate(Padding());
      TVantrelBorderRadii radii;
      if (s->Overflow == 0) {
        // Only the horizontal overflow clips.
        r.y -= 1000000;
        // With the top moved up by half this height, the clip reaches equally far above and below
        // the box's padding edge, so vertical overflow stays visible.
        r.height = 2000000;
      } else {
        TVantrelPosition border = r;
        border.Inflate(Borders());
        // The radii belong to the border box, so they are resolved against its size and then
        // reduced by the borders to fit the padding box being clipped.
        ResolveBorderRadii(s->BorderRadii, radii, border.width, border.height);
        radii.Deflate(Borders());
      }
      // In the layer 4 walk such a clip is only recorded, and TAppliedDeferredClips sets it around
      // the boxes it applies to. In the other layers, and on a box that contains absolutely
      // positioned ones, it is set at once.
      if (layer == 4 && !ContainsAbsolute(Element)) {
        DeferredClips.push_back({r, radii});
        deferred = true;
      } else {
        host->SetClip(r, radii);
        clipped = true;
      }
    }
  }
  // Without a clip, or with ink that is not current, no child is left out for its place.
  const bool cull = clip && InkCurrentFor(this);
  for (auto& owned : Children) {
    TVantrelRenderItem* c = owned.get();
    TVantrelElement* e = c->Element;
    if (c->Skip || !e || e->GetCss()->Display == cdNone || (cull && !c->InkMeets(*clip, ox, oy)))
      continue;
    const TVantrelCssProperties* cs = e->GetCss();
    const bool visible = c->IsVisible();
    const bool fixed = cs->Position == cpFixed;
    float stickyX = 0, stickyY = 0;
    // Pos itself is shifted, so that the box's own drawing and the whole walk below it follow the
    // offset.
    if (cs->Position == cpSticky && layer == 4) {
      c->GetStickyOffset(host, ox, oy, stickyX, stickyY);
      c->SetStickyOffset(stickyX, stickyY);
      c->Pos.x += stickyX;
      c->Pos.y += stickyY;
    }
    bool transformed = false, suppressed = false;
    TVantrelMatrix m;
    if (cs->HasTransform() && c->GetTransformMatrix(fixed ? 0 : ox, fixed ? 0 : oy, m)) {
      // A box with a degenerate matrix is left out with all below it. When the host cannot
      // transform, the box is painted untransformed instead.
      if (IsDegenerateMatrix(m)) {
        suppressed = true;
      } else if (host && host->SupportsTransforms()) {
        host->SaveTransform();
        host->ApplyTransform(m.a, m.b, m.c, m.d, m.e, m.f);
        transformed = true;
      }
    }
    if (!suppressed && IsIsolated(c)) {
      // The other layers pass over an isolated box, since PaintIsolated has run all of them inside
      // this one group.
      if (layer == 1) {
        if (host)
          host->PushOpacity(cs->Opacity);
        if (visible)
          e->Draw(device, ox, oy, clip, c);
        c->PaintIsolated(device, ox, oy, clip);
        if (host)
          host->PopOpacity();
      }
    } else if (!suppressed) {
      const bool floated = e->IsFloated(), positioned = StacksAsPositioned(c), inlineLevel = e->IsInlineLevel();
      bool pushed = false, walk = true;
      // Opened only by the cases that draw the box, so a pass that merely walks through it makes
      // no empty group. It is closed after the walk, so an inline box shares its group with its
      // inline children.
      auto push = [&]() {
        if (cs->Opacity < 1 && host) {
          host->PushOpacity(cs->Opacity);
          pushed = true;
        }
      };
      switch (layer) {
      case 1:
        // No group is needed here: a block with opacity below 1 has gone through the isolated
        // branch.
        if (!inlineLevel && !floated && !positioned && visible)
          e->Draw(device, ox, oy, clip, c);
        break;
      case 2:
        // A float is painted whole, with its own blocks, floats and inline content, before the
        // walk goes on to its next sibling.
        if (floated && !positioned) {
          push();
          if (visible)
            e->Draw(device, ox, oy, clip, c);
          c->PaintStackingContext(device, ox, oy, clip, false);
          walk = false;
        }
        break;
      case 3:
        if (inlineLevel && !floated && !positioned) {
          push();
          if (visible)
            e->Draw(device, ox, oy, clip, c);
          if (e->IsAtomicInline()) {
            c->PaintStackingContext(device, ox, oy, clip, false);
            walk = false;
          }
        }
        break;
      default:
        // A positioned box is drawn only in the pass of its own z value and then paints its
        // positioned descendants itself, so their z values count only within it.
        if (positioned && cs->ZIndex() == zIndex) {
          // For absolute and fixed boxes the recorded clips are not set, but the list is still
          // emptied for what lies below them.
          const TAppliedDeferredClips clips(host, cs->Position != cpAbsolute && !fixed);
          push();
          if (visible)
            e->Draw(device, fixed ? 0 : ox, fixed ? 0 : oy, clip, c);
          c->PaintStackingContext(device, fixed ? 0 : ox, fixed ? 0 : oy, clip, true);
          walk = false;
        }
        break;
      }
      // In layer 4 only boxes that are not positioned are entered, in search of positioned ones; a
      // positioned box paints its subtree in its own pass. In the other layers floats are not
      // entered, as layer 2 paints them whole.
      if (walk) {
        if (layer == 4) {
          if (!positioned && transformed) {
            // The transformed box contains what lies below it: the deferred
            // clips apply there as they are, before its transform.
            host->RestoreTransform();
            const TAppliedDeferredClips clips(host, true);
            // Takes the place of the save just undone, so that the RestoreTransform after the
            // layers still has one to undo.
            host->SaveTransform();
            host->ApplyTransform(m.a, m.b, m.c, m.d, m.e, m.f);
            c->PaintChildren(device, ox, oy, clip, 4, zIndex);
          } else if (!positioned)
            c->PaintChildren(device, ox, oy, clip, 4, zIndex);
        } else if (!floated && !e->IsAtomicInline() && !positioned) {
          // An atomic inline box is painted whole in its line's layer.
          c->PaintChildren(device, ox, oy, clip, layer, zIndex);
        }
      }
      if (pushed)
        host->PopOpacity();
    }
    if (transformed)
      host->RestoreTransform();
    // Undone after each pass; otherwise the next one would add the offset to a place already
    // shifted.
    c->Pos.x -= stickyX;
    c->Pos.y -= stickyY;
  }
  if (clipped)
    host->DelClip();
  if (deferred)
    DeferredClips.pop_back();
  // Drawn after the clip is gone and at the unscrolled place, over the inline content. Positioned
  // boxes of z zero and above come later and can cover them.
  if (layer == 3 && ScrollView() && host)
    DrawScrollbars(device, host, TVantrelPosition::Create(x + Pos.x, y + Pos.y, Pos.width, Pos.height));
}

void TVantrelRenderItem::DrawScrollbars(void* device, TVantrelContainer* host, const TVantrelPosition& r) const
{
  if (!ScrollView() || !host)
    return;
  const TVantrelWebColor color = TVantrelWebColor::Create(128, 128, 128, 160);
  // t is the track length, m the largest scroll and s the current one. The thumb takes the visible
  // share of the track, at least 24 and at most the whole track. A track of 200 with m 600 gives
  // 200 * 200 / 800 = 50, and at s 300 the thumb starts at 150 * 300 / 600 = 75.
  auto thumb = [](float t, float m, float s, float& length) {
    length = std::min(t, std::max(24.0f, t * t / (m + t)));
    return t - length > 0 && m > 0 ? (t - length) * s / m : 0.0f;
  };
  auto fill = [&](const TVantrelPosition& p) {
    TVantrelBackgroundArea area;
    TVantrelBackgroundArea::Init(area);
    area.BorderBox = area.ClipBox = area.ImageRect = p;
    area.Radii = TVantrelBorderRadii{3, 3, 3, 3, 3, 3, 3, 3};
    host->DrawBackgroundColor(device, area, color);
  };
  if (ScrollView()->MaxScrollY() > 0) {
    float length = 0;
    const float pos = thumb(r.height, ScrollView()->MaxScrollY(), ScrollView()->ScrollY(), length);
    // Six wide and starting 8 from the right edge, which leaves a gap of 2.
    fill(TVantrelPosition::Create(r.x + r.width - 8, r.y + pos, 6, length));
  }
  if (ScrollView()->MaxScrollX() > 0) {
    float length = 0;
    const float pos = thumb(r.width, ScrollView()->MaxScrollX(), ScrollView()->ScrollX(), length);
    fill(TVantrelPosition::Create(r.x + pos, r.y + r.height - 8, length, 6));
  }
}

// ---- Tables ----

void TVantrelRenderTable::PaintPartBackground(const TPartPaint& paint, TVantrelRenderItem* box)
{
  // Boxes whose element is of another class, or that have none, get no background here.
  if (auto* tag = dynamic_cast<TVantrelHtmlTag*>(box->Element))
    tag->DrawPartBackground(paint.Device, paint.X, paint.Y, paint.Clip, box, paint.Cells);
}

// The edges centred on the grid lines: the vertical ones along their rows,
// the horizontal ones between the vertical ones they meet, and where edges
// meet, the strongest of them (by width, then style; of equals the one
// above, to the left, below, to the right, in that order).
void TVantrelRenderTable::PaintCollapsedBorders(void* device, float x, float y) const
{
  const TVantrelTableGrid& g = *Grid;
  const int32_t rows = g.RowCount, cols = g.ColCount;
  TVantrelContainer* host = Element->GetDocument() ? Element->GetDocument()->Container() : nullptr;
  // The edges are stored row by row: 2 rows and 3 columns need 2 * 4 = 8 vertical and 3 * 3 = 9
  // horizontal ones. With other sizes the indexing below would not hold, so nothing is drawn.
  if (!host || rows == 0 || cols == 0 || FVerticalEdges.size() != size_t(rows) * size_t(cols + 1) ||
      FHorizontalEdges.size() != size_t(rows + 1) * size_t(cols))
    return;
  const float top = y + g.CaptionTopHeight;
  // There is one more line than columns; the last is the right side of the last column.
  auto lineX = [&](int32_t i) { return x + (i < cols ? g.Columns[size_t(i)].Left : g.Columns.back().Right); };
  auto lineY = [&](int32_t j) { return top + (j < rows ? g.Rows[size_t(j)].Top : g.Rows.back().Bottom); };
  const TVantrelBorderSide none;
  // Rows just outside the grid give an empty side, so the joints on the top and bottom lines need
  // no special case. The line i has to be within 0 to cols.
  auto vertical = [&](int32_t r, int32_t i) -> const TVantrelBorderSide& {
    return r < 0 || r >= rows ? none : FVerticalEdges[size_t(r) * size_t(cols + 1) + size_t(i)].Side;
  };
  auto horizontal = [&](int32_t j, int32_t c) -> const TVantrelBorderSide& {
    return c < 0 || c >= cols ? none : FHorizontalEdges[size_t(j) * size_t(cols) + size_t(c)].Side;
  };
  auto shownWidth = [](const TVantrelBorderSide& side) { return Shows(side) ? side.Width : 0.0f; };
  // How wide the vertical edges at row line j and column line i are, and
  // how high the horizontal ones.
  auto jointWidth = [&](int32_t j, int32_t i) {
    return std::max(shownWidth(vertical(j - 1, i)), shownWidth(vertical(j, i)));
  };
  auto jointHeight = [&](int32_t j, int32_t i) {
    return std::max(shownWidth(horizontal(j, i - 1)), shownWidth(horizontal(j, i)));
  };
  auto draw = [&](const TVantrelBorderSide& side, bool across, float left, float upper, float w, float h) {
    // Nothing is left of a horizontal edge when the joints at its ends take up the whole column.
    if (w <= 0 || h <= 0)
      return;
    TVantrelBorders b;
    (across ? b.Top : b.Left) = side;
    host->DrawBorders(device, b, TVantrelPosition::Create(left, upper, w, h), false);
  };
  // The vertical edges run the full height from row line to row line; the joints, drawn last,
  // cover their ends.
  for (int32_t r = 0; r < rows; ++r)
    for (int32_t i = 0; i <= cols; ++i)
      if (const TVantrelBorderSide& side = vertical(r, i); Shows(side))
        draw(side, false, lineX(i) - BeforeHalf(side.Width), lineY(r), side.Width, lineY(r + 1) - lineY(r));
  for (int32_t j = 0; j <= rows; ++j)
    for (int32_t c = 0; c < cols; ++c)
      if (const TVantrelBorderSide& side = horizontal(j, c); Shows(side)) {
        // Starts beyond the half of the joint that lies after the line. Where no vertical edge
        // shows, the joint is 0 wide and neighbouring edges touch at the line.
        const float left = lineX(c) + AfterHalf(jointWidth(j, c));
        const float right = lineX(c + 1) - BeforeHalf(jointWidth(j, c + 1));
        draw(side, true, left, lineY(j) - BeforeHalf(side.Width), right - left, side.Width);
      }
  for (int32_t j = 0; j <= rows; ++j)
    for (int32_t i = 0; i <= cols; ++i) {
      const float w = jointWidth(j, i), h = jointHeight(j, i);
      // Without a crossing edge in both directions there is no corner to fill.
      if (w <= 0 || h <= 0)
        continue;
      const TVantrelBorderSide* best = nullptr;
      for (const TVantrelBorderSide* side :
           {&vertical(j - 1, i), &horizontal(j, i - 1), &vertical(j, i), &horizontal(j, i)})
        if (Shows(*side) && (!best || side->Width > best->Width ||
                             (side->Width == best->Width && StyleRank(side->Style) > StyleRank(best->Style))))
          best = side;
      // best is set here, since w and h above zero mean that at least one of the four sides shows.
      // The side is made solid and as wide as the joint, so that drawn as a left border it fills
      // the whole rectangle.
      TVantrelBorderSide fill = *best;
      fill.Style = bsSolid;
      fill.Width = w;
      draw(fill, false, lineX(i) - BeforeHalf(w), lineY(j) - BeforeHalf(h), w, h);
    }
}

// Besides the table's own ink this gathers the vertical extent of each row, from its fragments and
// its cells, and turns the extents into the two running lists for choosing rows while painting.
TVantrelRenderItem::TInk TVantrelRenderTable::MeasureInk()
{
  // The table paints its captions and cells itself, at its content origin,
  // with no clip of its own.
  FInkTopFrom.clear();
  // Both lists stay empty on the early returns below, so no row extents of an earlier layout
  // survive.
  FInkBottomUpTo.clear();
  const TInk border = BorderInk();
  TInk ink = border;
  const TVantrelCssProperties* s = Element ? Element->GetCss() : nullptr;
  InkOpen = !s || !Grid || ScrollView() || s->Position == cpFixed || s->Position == cpSticky || s->HasTransform();
  InkInside = true;
  if (!Grid)
    return ink;
  auto unite = [&](const TInk& in) {
    ink.Left = std::min(ink.Left, in.Left + Pos.x);
    ink.Top = std::min(ink.Top, in.Top + Pos.y);
    ink.Right = std::max(ink.Right, in.Right + Pos.x);
    ink.Bottom = std::max(ink.Bottom, in.Bottom + Pos.y);
  };
  for (TVantrelRenderItem* caption : Grid->Captions) {
    unite(caption->MeasureInk());
    InkOpen = InkOpen || caption->InkOpen;
  }
  bool cellsOpen = false;
  std::vector<float> tops(size_t(Grid->RowCount)), bottoms(size_t(Grid->RowCount));
  std::vector<TVantrelPosition> fragments;
  for (int32_t r = 0; r < Grid->RowCount; ++r) {
    // A row with nothing in it keeps these values, which change no minimum or maximum.
    float top = 1e30f, bottom = -1e30f;
    if (TVantrelRenderItem* row = Grid->Rows[size_t(r)].Box) {
      fragments.clear();
      row->GetInlineBoxes(fragments);
      for (const TVantrelPosition& f : fragments) {
        top = std::min(top, f.y);
        bottom = std::max(bottom, f.Bottom());
      }
    }
    for (int32_t c = 0; c < Grid->ColCount; ++c)
      if (TVantrelRenderItem* cell = Grid->Cell(c, r)->Box) {
        const TInk in = cell->MeasureInk();
        cellsOpen = cellsOpen || cell->InkOpen;
        unite(in);
        top = std::min(top, in.Top);
        bottom = std::max(bottom, in.Bottom);
      }
    tops[size_t(r)] = top;
    bottoms[size_t(r)] = bottom;
  }
  InkOpen = InkOpen || cellsOpen;
  InkInside =
      ink.Left >= border.Left && ink.Top >= border.Top && ink.Right <= border.Right && ink.Bottom <= border.Bottom;
  // An open cell may paint anywhere, so the row extents would mislead. Open captions do not matter
  // here, because they are walked whatever the rows.
  if (cellsOpen)
    return ink;
  // Each entry becomes the lowest bottom of its row and those above it: 20, 50, 40 turns into 20,
  // 50, 50.
  for (size_t r = 1; r < bottoms.size(); ++r)
    bottoms[r] = std::max(bottoms[r], bottoms[r - 1]);
  // Runs from the end, so each entry becomes the highest top of its row and those below it: 0, 20,
  // 15 turns into 0, 15, 15. An empty list ends the loop at once.
  for (size_t r = tops.size(); r-- > 1;)
    tops[r - 1] = std::min(tops[r - 1], tops[r]);
  FInkTopFrom = std::move(tops);
  FInkBottomUpTo = std::move(bottoms);
  return ink;
}

void TVantrelRenderTable::PaintChildren(void* device, float x, float y, const TVantrelPosition* clip, int32_t layer,
                                        int32_t zIndex)
{
  if (!Grid)
    return;
  const float ox = x + Pos.x, oy = y + Pos.y;
  for (TVantrelRenderItem* caption : Grid->Captions) {
    // The caption's own box belongs to layer 1, while its content is walked in every layer.
    if (layer == 1 && caption->IsVisible())
      caption->Element->Draw(device, ox, oy, clip, caption);
    caption->PaintChildren(device, ox, oy, clip, layer, zIndex);
  }
  // Only the rows that may paint into the clip are walked; the cells and
  // row backgrounds of the others would draw nothing in it.
  const TVantrelDocument* doc = Element ? Element->GetDocument() : nullptr;
  const bool cull = clip && doc && doc->InkCurrent();
  int32_t first = 0, last = Grid->RowCount - 1;
  if (cull)
    RowsMeeting(clip->y - oy, clip->Bottom() - oy, true, first, last);
  if (layer == 1) {
    // Column groups, columns, row groups, then rows: each later layer is
    // painted over the earlier ones, the cells over all of them.
    TPartPaint paint{device, ox, oy, clip, {}};
    for (int32_t r = first; r <= last; ++r)
      for (int32_t c = 0; c < Grid->ColCount; ++c)
        if (const TVantrelRenderItem* cell = Grid->Cell(c, r)->Box) {
          // The border box of the cell in the table's content coordinates, collected only for the
          // rows being painted.
          TVantrelPosition b = cell->Pos;
          b.Inflate(cell->Padding());
          b.Inflate(cell->Borders());
          paint.Cells.push_back(b);
        }
    WalkColumns(2, 0, &paint);
    WalkColumns(3, 0, &paint);
    for (auto& child : Children) {
      const uint8_t d = DisplayOf(child.get());
      if (d == cdTableFooterGroup || d == cdTableHeaderGroup || d == cdTableRowGroup)
        PaintPartBackground(paint, child.get());
    }
  }
  if (layer == 1)
    for (int32_t r = first; r <= last; ++r)
      if (const TVantrelTableRow& row = Grid->Rows[size_t(r)]; row.Box && row.Box->IsVisible())
        if (auto* tag = dynamic_cast<TVantrelHtmlTag*>(row.Box->Element))
          tag->DrawBackground(device, ox, oy, clip, row.Box);
  TVantrelContainer* host = doc ? doc->Container() : nullptr;
  for (int32_t r = first; r <= last; ++r)
    for (int32_t c = 0; c < Grid->ColCount; ++c) {
      TVantrelRenderItem* box = Grid->Cell(c, r)->Box;
      if (!box || (cull && !box->InkMeets(*clip, ox, oy)))
        continue;
      const float opacity = box->Element->GetCss()->Opacity;
      if (opacity < 1 && host)
        host->PushOpacity(opacity);
      if (layer == 1 && box->IsVisible())
        box->Element->Draw(device, ox, oy, clip, box);
      box->PaintChildren(device, ox, oy, clip, layer, zIndex);
      if (opacity < 1 && host)
        host->PopOpacity();
    }
  // Painted after all cells of layer 1, so over their backgrounds but under the floats and inline
  // content of the later layers.
  if (layer == 1 && IsVisible())
    PaintCollapsedBorders(device, ox, oy);
}

// ---- The document ----

void TVantrelDocument::Draw(void* device, float x, float y, const TVantrelPosition* clip)
{
  if (!FRoot || !FRenderRoot)
    return;
  // The first paint after a layout measures the ink, once a layout as it
  // was when layout measured it; a later style change leaves it stale (no
  // culling) until the next layout.
  if (FInkPass != FLayoutPass) {
    FRenderRoot->MeasureInk();
    FInkPass = FLayoutPass;
    FInkGeneration = FStyleGeneration;
  }
  // The root element is drawn separately, because PaintStackingContext starts with the children.
  FRoot->Draw(device, x, y, clip, FRenderRoot.get());
  FRenderRoot->PaintStackingContext(device, x, y, clip, true);
}
