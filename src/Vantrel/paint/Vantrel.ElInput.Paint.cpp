// The drawing of the engine-drawn form controls: check boxes, radio
// buttons, push buttons, gauges, ranges and text controls, with the
// control drawing helpers they share.
#include "Vantrel/dom/Vantrel.Document.h"
#include "Vantrel/dom/Vantrel.ElInput.h"
#include "Vantrel/dom/Vantrel.ElProgress.h"
#include "Vantrel/dom/Vantrel.ElRange.h"
#include "Vantrel/dom/Vantrel.ElTextInput.h"
#include "Vantrel/dom/Vantrel.NativeContainer.h"
#include "Vantrel/layout/Vantrel.RenderInput.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace {

using C = TVantrelWebColor;

// Rim and face by checked and disabled state.
C MarkRim(bool checked, bool disabled)
{
  return checked ? (disabled ? C::Create(120, 120, 120) : C::Create(0, 97, 169))
                 : (disabled ? C::Create(140, 140, 140) : C::Create(160, 160, 160));
}

// Only the checked and enabled face follows the accent colour; the rest are fixed greys.
C MarkFace(bool checked, bool disabled)
{
  return checked ? (disabled ? C::Create(140, 140, 140) : ControlAccentColor())
                 : (disabled ? C::Create(160, 160, 160) : C::Create(192, 192, 192));
}

// Fallbacks for text controls, used where the element's own style sets no border or background.
const C RimColor = C::Create(153, 153, 153), RimDisabledColor = C::Create(204, 204, 204);
const C FaceColor = C::Create(255, 255, 255), FaceDisabledColor = C::Create(245, 245, 245);
const C DisabledTextColor = C::Create(153, 153, 153), PlaceholderColor = C::Create(153, 153, 153);
const C SelectionColor = C::Create(51, 102, 204), SelectedTextColor = C::Create(255, 255, 255);
const C ThumbColor = C::Create(160, 160, 160);

// The host draws the caret now: the native container with its flag set.
bool HostCaretVisible(const TVantrelHtmlTag& e)
{
  // The cast gives null for any other kind of container, and for none at all, so no caret is drawn
  // there.
  const auto* host = dynamic_cast<const TVantrelNativeContainer*>(e.GetContainer());
  return host && host->CaretVisible;
}

} // namespace

// Common start of the control Draw methods. The base drawing runs first, so the control's own
// shapes land on top of it, and it runs even when null is returned. A canvas comes back only if
// GetControlRect accepted the box, so callers may use box and rect without checking them again.
TVantrelCanvas* BeginControlDraw(TVantrelHtmlTag& element, void* context, float x, float y,
                                 const TVantrelPosition* clip, TVantrelRenderItem* box, TVantrelPosition& rect)
{
  // The qualified name calls the base version directly; a plain call would come back to the
  // control's own Draw and recurse.
  element.TVantrelHtmlTag::Draw(context, x, y, clip, box);
  TVantrelCanvas* canvas = GetControlCanvas(&element);
  return canvas && GetControlRect(box, x, y, clip, rect) ? canvas : nullptr;
}

// Moves the box's position by the drawing offset and tells whether there is anything to paint.
// Empty boxes and boxes outside clip are refused, and a null clip means no limit. With a box
// given, rect is written even when the answer is false.
bool GetControlRect(const TVantrelRenderItem* box, float x, float y, const TVantrelPosition* clip,
                    TVantrelPosition& rect)
{
  if (!box)
    return false;
  rect = box->Pos;
  rect.x += x;
  rect.y += y;
  if (rect.width <= 0 || rect.height <= 0)
    return false;
  return !clip || rect.Intersects(*clip);
}

void DrawControlTrack(TVantrelCanvas& canvas, const TVantrelPosition& rect, float radius)
{
  canvas.FillRoundRect(rect.x, rect.y, rect.width, rect.height, TVantrelBorderRadii::Uniform(radius),
                       TVantrelWebColor::Create(230, 230, 230));
}

void DrawControlBar(TVantrelCanvas& canvas, const TVantrelPosition& rect, float fraction, float radius,
                    const TVantrelWebColor& color)
{
  // Written as a negation so that NaN is turned away together with zero and negative values.
  if (!(fraction > 0))
    return;
  fraction = std::min(fraction, 1.0f);
  float w = fraction * rect.width;
  // At least two radii wide, so that both rounded ends fit, but never wider than the track. On a
  // 200 by 10 track with radius 5, a fraction of 0.01 gives 2, which is raised to 10.
  w = std::min(std::max(w, 2 * radius), rect.width);
  canvas.FillRoundRect(rect.x, rect.y, w, rect.height, TVantrelBorderRadii::Uniform(radius), color);
}

// Narrows the canvas clip to a shape whose ends are half circles. The clip stays in force after
// the return, so the caller has to save the canvas state before and restore it afterwards, as
// DrawProgressStripes does.
void ClipRoundRect(TVantrelCanvas& canvas, float x, float y, float w, float h)
{
  const float r = std::min(h * 0.5f, w * 0.5f);
  // Distance of the curves' control points from their end points; with this factor each cubic
  // comes very close to a quarter circle.
  const float k = r * 0.5522847498f;
  canvas.BeginPath();
  canvas.MoveTo(x + r, y);
  canvas.LineTo(x + w - r, y);
  canvas.CubicTo(x + w - r + k, y, x + w, y + r - k, x + w, y + r);
  canvas.LineTo(x + w, y + h - r);
  canvas.CubicTo(x + w, y + h - r + k, x + w - r + k, y + h, x + w - r, y + h);
  canvas.LineTo(x + r, y + h);
  canvas.CubicTo(x + r - k, y + h, x, y + h - r + k, x, y + h - r);
  canvas.LineTo(x, y + r);
  canvas.CubicTo(x, y + r - k, x + r - k, y, x + r, y);
  canvas.ClosePath();
  canvas.ClipToPath(false);
}

// Fills the track with slanted stripes, used when a progress bar has no value to show. They are
// drawn past both ends and cut to shape by the clip.
void DrawProgressStripes(TVantrelCanvas& canvas, const TVantrelPosition& rect, const TVantrelWebColor& color)
{
  canvas.SaveTransform();
  ClipRoundRect(canvas, rect.x, rect.y, rect.width, rect.height);
  const float h = rect.height, s = h * 0.6f;
  // With s at 0 the loop would never advance.
  if (s > 0)
    for (float x0 = rect.x - h; x0 < rect.x + rect.width + h; x0 += 2 * s) {
      canvas.BeginPath();
      canvas.MoveTo(x0, rect.y + h);
      canvas.LineTo(x0 + h, rect.y);
      canvas.LineTo(x0 + h + s, rect.y);
      canvas.LineTo(x0 + s, rect.y + h);
      canvas.ClosePath();
      canvas.FillPath(color, false);
    }
  canvas.RestoreTransform();
}

void TVantrelElCheckbox::Draw(void* context, float x, float y, const TVantrelPosition* clip, TVantrelRenderItem* box)
{
  TVantrelPosition r;
  TVantrelCanvas* canvas = BeginControlDraw(*this, context, x, y, clip, box, r);
  if (!canvas)
    return;
  const bool off = IsDisabled();
  // The mark is laid out on a grid 24 units wide, so it scales with the box.
  const float s = r.width / 24, m = 3 * s;
  const TVantrelBorderRadii radii = TVantrelBorderRadii::Uniform(4 * s);
  // The rim is a filled shape with a smaller face painted over it. In a box 24 wide the rim runs
  // from 2.5 to 21.5 and the face from 3.5 to 20.5, which leaves an edge 1 wide.
  canvas->FillRoundRect(r.x + m - s / 2, r.y + m - s / 2, r.width - 2 * m + s, r.height - 2 * m + s, radii,
                        MarkRim(Checked, off));
  canvas->FillRoundRect(r.x + m + s / 2, r.y + m + s / 2, r.width - 2 * m - s, r.height - 2 * m - s, radii,
                        MarkFace(Checked, off));
  if (Checked) {
    // Three points of the tick: down to the right, then up to the far right. All are measured from
    // the top left in grid units.
    const float pts[] = {r.x + 7 * s, r.y + 12 * s, r.x + 10 * s, r.y + 15 * s, r.x + 17 * s, r.y + 8 * s};
    canvas->DrawPolyline(pts, C::White(), 2 * s);
  }
}

void TVantrelElRadio::Draw(void* context, float x, float y, const TVantrelPosition* clip, TVantrelRenderItem* box)
{
  TVantrelPosition r;
  TVantrelCanvas* canvas = BeginControlDraw(*this, context, x, y, clip, box, r);
  if (!canvas)
    return;
  const bool off = IsDisabled();
  const float s = r.width / 24, cx = r.x + r.width / 2, cy = r.y + r.height / 2;
  auto circle = [&](float radius, const C& color) {
    canvas->FillEllipse(cx - radius, cy - radius, 2 * radius, 2 * radius, color);
  };
  // Painted from the largest to the smallest, each disc covering the middle of the one before; the
  // rim shows as a ring one unit wide.
  circle(9.5f * s, MarkRim(Checked, off));
  circle(8.5f * s, MarkFace(Checked, off));
  if (Checked)
    circle(4 * s, C::White());
}

void TVantrelElButton::Draw(void* context, float x, float y, const TVantrelPosition* clip, TVantrelRenderItem* box)
{
  TVantrelPosition content;
  TVantrelCanvas* canvas = BeginControlDraw(*this, context, x, y, clip, box, content);
  if (!canvas)
    return;
  TVantrelPosition frame = content;
  frame.Inflate(box->Padding());
  // A border style or background colour that was declared counts even if it shows nothing, so a
  // style that switches the border off also switches off the default look.
  const bool hasBorder = GetCss()->Borders.Left.Style > bsHidden || DeclaredStyle().Values.count(sidBorderLeftStyle);
  const bool hasBackground = GetCss()->Background.Color.a != 0 || DeclaredStyle().Values.count(sidBackgroundColor);
  const bool off = IsDisabled();
  C face = C::Create(239, 239, 239), rim = C::Create(185, 185, 185), text = GetCss()->Color;
  // Disabled state is decided first, so a disabled button shows neither pressed nor hovered
  // colours.
  if (off) {
    face = hasBackground ? GetCss()->Background.Color : C::Create(239, 239, 239);
    rim = hasBorder ? GetCss()->Borders.Left.Color : C::Create(206, 206, 206);
    text = C::Create(169, 169, 169);
  } else if (!hasBorder && !hasBackground) {
    // Tested before hover because a pressed button is usually hovered as well.
    if (HasPseudoClass(sidActive)) {
      face = C::Create(200, 200, 200);
      rim = C::Create(150, 150, 150);
    } else if (HasPseudoClass(sidHover)) {
      face = C::Create(228, 228, 228);
      rim = C::Create(170, 170, 170);
    }
  }
  TVantrelBorderRadii radii = TVantrelBorderRadii::Uniform(2);
  // Only the first corner decides whether the style sets radii; while it is a keyword, the default
  // of 2 stays.
  if (!GetCss()->BorderRadii[0].IsKeyword())
    ResolveBorderRadii(GetCss()->BorderRadii, radii, frame.width, frame.height);
  // A styled, enabled button keeps what the base drawing painted. A disabled one is painted over
  // it, with its own colours where the style gives them.
  if ((!hasBorder && !hasBackground) || off) {
    const float bw = hasBorder ? std::max(1.0f, box->Borders().left) : 1.0f;
    canvas->FillRoundRect(frame.x, frame.y, frame.width, frame.height, radii, rim);
    canvas->FillRoundRect(frame.x + bw, frame.y + bw, frame.width - 2 * bw, frame.height - 2 * bw, radii, face);
  }
  std::string caption = Caption();
  if (caption.empty() && !hasBorder && !hasBackground)
    caption = "Button";
  if (caption.empty())
    return;
  if (GetCss()->TextTransform != 0)
    if (TVantrelContainer* host = GetContainer())
      host->TransformText(caption, GetCss()->TextTransform);
  // Without a font nothing can be measured, and width 0 puts the start at the middle of the frame.
  const float width = GetCss()->Font ? canvas->TextWidth(caption, GetCss()->Font) : 0;
  float tx = frame.x + (frame.width - width) * 0.5f;
  // The caption is centred unless this element declares an alignment; the computed value alone
  // does not move it. A declared left or right goes by the content box, inside the padding.
  if (DeclaredStyle().Values.count(sidTextAlign)) {
    switch (GetCss()->TextAlign) {
    case 0:
    case 3:
    case 5:
      tx = content.x;
      break; // left, justify, -webkit-left
    case 1:
    case 6:
      tx = content.Right() - width;
      break; // right, -webkit-right
    default:
      break; // center, -webkit-center
    }
  }
  // Added after aligning, so an indent shifts centred and right-aligned captions too.
  tx += GetCss()->TextIndent.CalcPercent(frame.width);
  const float ty = frame.y + (frame.height - GetCss()->FontMetrics.Height) * 0.5f;
  canvas->DrawText(caption, GetCss()->Font, text, tx, ty, frame.width, frame.height);
}

void TVantrelElProgress::Draw(void* context, float x, float y, const TVantrelPosition* clip, TVantrelRenderItem* box)
{
  TVantrelPosition r;
  TVantrelCanvas* canvas = BeginControlDraw(*this, context, x, y, clip, box, r);
  if (!canvas)
    return;
  const float radius = r.height * 0.5f;
  DrawControlTrack(*canvas, r, radius);
  // A maximum of zero or less is replaced by 1, which keeps the division below sound.
  float max = ReadNumberAttr(this, "max", 1);
  if (max <= 0)
    max = 1;
  // Tells a value of 0, drawn as an empty track, from a missing value, drawn as stripes.
  bool present = false;
  const float value = ReadNumberAttr(this, "value", 0, present);
  if (present)
    DrawControlBar(*canvas, r, value / max, radius, ControlAccentColor());
  else
    DrawProgressStripes(*canvas, r, ControlAccentColor());
}

void TVantrelElMeter::Draw(void* context, float x, float y, const TVantrelPosition* clip, TVantrelRenderItem* box)
{
  TVantrelPosition r;
  TVantrelCanvas* canvas = BeginControlDraw(*this, context, x, y, clip, box, r);
  if (!canvas)
    return;
  const float min = ReadNumberAttr(this, "min", 0);
  // The limits are settled in order, each one relying on those before it. max is raised to min
  // first because std::clamp requires its bounds in order, and high is raised to low: on a scale
  // of 0 to 10 with low 8 and high 3, high becomes 8.
  const float max = std::max(min, ReadNumberAttr(this, "max", 1));
  const float value = std::clamp(ReadNumberAttr(this, "value", 0), min, max);
  const float low = std::max(std::min(ReadNumberAttr(this, "low", min), max), min);
  const float high = std::max(std::min(ReadNumberAttr(this, "high", max), max), low);
  const float optimum = std::max(std::min(ReadNumberAttr(this, "optimum", (min + max) * 0.5f), max), min);
  const float radius = r.height * 0.5f;
  DrawControlTrack(*canvas, r, radius);
  // An empty scale shows an empty track instead of dividing by zero.
  const float fraction = max > min ? (value - min) / (max - min) : 0;
  DrawControlBar(*canvas, r, fraction, radius, MeterColor(value, low, high, optimum));
}

void TVantrelElRange::Draw(void* context, float x, float y, const TVantrelPosition* clip, TVantrelRenderItem* box)
{
  TVantrelPosition rc;
  TVantrelCanvas* canvas = BeginControlDraw(*this, context, x, y, clip, box, rc);
  if (!canvas)
    return;
  const bool off = IsDisabled();
  // r is the thumb's radius, half the control's height. The thumb's centre moves only between one
  // radius from the left and one from the right, so the thumb stays inside: at 120 by 20 the
  // centre has 100 to travel, and halfway stands at 60.
  const float r = rc.height * 0.5f, cy = rc.y + r;
  const float t = std::max(rc.height * 0.25f, 2.0f), top = cy - t * 0.5f;
  const float length = std::max(0.0f, rc.width - 2 * r);
  // Max at or below Min leaves the thumb at the start and avoids the division.
  const float f = Max > Min ? std::clamp((Value - Min) / (Max - Min), 0.0f, 1.0f) : 0.0f;
  const float tx = rc.x + r + length * f;
  canvas->FillRoundRect(rc.x, top, rc.width, t, TVantrelBorderRadii::Uniform(t * 0.5f),
                        off ? TVantrelWebColor::Create(220, 220, 220) : TVantrelWebColor::Create(200, 200, 200));
  // The filled part ends at the thumb's centre, and the thumb painted next hides that end.
  if (tx - rc.x > 0)
    canvas->FillRoundRect(rc.x, top, tx - rc.x, t, TVantrelBorderRadii::Uniform(t * 0.5f),
                          off ? TVantrelWebColor::Create(190, 190, 190) : ControlAccentColor());
  canvas->FillEllipse(tx - r, cy - r, 2 * r, 2 * r,
                      off ? TVantrelWebColor::Create(190, 190, 190) : TVantrelWebColor::Create(150, 150, 150));
  // The smaller disc leaves a rim of one pixel; at a radius of 1 or less nothing would remain of
  // it.
  if (r > 1)
    canvas->FillEllipse(tx - r + 1, cy - r + 1, 2 * (r - 1), 2 * (r - 1),
                        off ? TVantrelWebColor::Create(235, 235, 235) : TVantrelWebColor::White());
}

void TVantrelElTextBase::Draw(void* context, float x, float y, const TVantrelPosition* clip, TVantrelRenderItem* box)
{
  TVantrelPosition content;
  TVantrelCanvas* canvas = BeginControlDraw(*this, context, x, y, clip, box, content);
  if (canvas)
    PaintText(*canvas, content, box->Padding(), HasPseudoClass(sidFocus));
}

// Paints in a fixed order: frame, text with selection, caret, then scroll bar. Everything after
// the frame is clipped to the content box.
void TVantrelElTextBase::PaintText(TVantrelCanvas& canvas, const TVantrelPosition& content,
                                   const TVantrelMargins& padding, bool focused)
{
  const TVantrelCssProperties& css = *GetCss();
  const float x = content.x, y = content.y, w = content.width, h = content.height;
  const float lineHeight = LineHeight(), fontHeight = css.FontMetrics.Height;
  // Centres the font's height within the line; added to a line's top, it gives the top of the
  // text.
  const float top = (lineHeight - fontHeight) * 0.5f;
  const bool off = IsDisabled();

  TVantrelPosition frame = content;
  frame.Inflate(padding);
  const bool hasBorder = css.Borders.Left.Style > bsHidden || DeclaredStyle().Values.count(sidBorderLeftStyle);
  const bool hasBackground = css.Background.Color.a != 0 || DeclaredStyle().Values.count(sidBackgroundColor);
  const C rim = hasBorder ? css.Borders.Left.Color : off ? RimDisabledColor : RimColor;
  const C face = hasBackground ? css.Background.Color : off ? FaceDisabledColor : FaceColor;
  const C text = off ? DisabledTextColor : css.Color;
  TVantrelBorderRadii radii = TVantrelBorderRadii::Uniform(3);
  if (!css.BorderRadii[0].IsKeyword())
    ResolveBorderRadii(css.BorderRadii, radii, frame.width, frame.height);
  // Same rule as for buttons: a styled, enabled field keeps the base drawing. The focus ring is
  // therefore part of the default look only.
  if ((!hasBorder && !hasBackground) || off) {
    const TVantrelRenderItem* box = GetFirstRender();
    const float bw = hasBorder && box ? std::max(1.0f, box->Borders().left) : 1.0f;
    const bool ring = focused && !off;
    // The ring takes the place of the rim and is 2 wide; the face is inset to match.
    const float inset = ring ? 2 : bw;
    canvas.FillRoundRect(frame.x, frame.y, frame.width, frame.height, radii, ring ? ControlAccentColor() : rim);
    canvas.FillRoundRect(frame.x + inset, frame.y + inset, frame.width - 2 * inset, frame.height - 2 * inset, radii,
                         face);
  }

  // Scrolling to the caret waits until painting, when the size of the content box is known. It has
  // to come before ScrollX and ScrollY are read below, and clearing the flag leaves the scroll
  // position alone in later paints.
  if (Changed) {
    ScrollToCaret(w, h);
    Changed = false;
  }
  canvas.SaveTransform();
  canvas.PushClipRect(content, TVantrelBorderRadii());
  const TVantrelFontHandle font = css.Font;
  const bool selected = focused && HasSelection();
  // The selection may have been made backwards, so its ends are put in order. Without focus it is
  // not shown.
  const int32_t selFrom = selected ? std::min(SelAnchor, SelEnd) : 0,
                selTo = selected ? std::max(SelAnchor, SelEnd) : 0;

  // One line of text at its top, with the selected bytes [a, b) over a
  // highlight; pastBreak: the line's break is selected too.
  auto drawLine = [&](const std::string& line, float lineTop, int32_t a, int32_t b, bool pastBreak) {
    const float left = x - ScrollX + AlignOffset(line);
    // The whole line is drawn in the normal colour first; the highlight then covers the selected
    // part, and that part is drawn again in the selected colour.
    if (font)
      canvas.DrawText(line, font, text, left, lineTop + top, ScrollX + w + 100, lineHeight);
    if (a >= b && !pastBreak)
      return;
    // Positions come from measuring the text before each end, so a and b must be byte offsets
    // within this line.
    const float x1 = TextWidth(line.substr(0, static_cast<size_t>(a)));
    float x2 = TextWidth(line.substr(0, static_cast<size_t>(b)));
    if (pastBreak)
      x2 += css.FontMetrics.ChWidth * 0.5f;
    canvas.FillRect(left + x1, lineTop, x2 - x1, lineHeight, SelectionColor);
    if (font && b > a)
      canvas.DrawText(line.substr(static_cast<size_t>(a), static_cast<size_t>(b - a)), font, SelectedTextColor,
                      left + x1, lineTop + top, x2 - x1 + 100, lineHeight);
  };

  // An empty multiline field goes this way only without a placeholder; otherwise the next branch
  // draws the placeholder.
  if (Multiline && (!Value.empty() || Placeholder.empty())) {
    size_t start = 0;
    for (int32_t i = 0;; ++i) {
      const size_t brk = Value.find('\n', start);
      const size_t end = brk == std::string::npos ? Value.size() : brk;
      const float lineTop = y + static_cast<float>(i) * lineHeight - ScrollY;
      // Lines below the box end the loop. Those above it are only skipped, as their breaks still
      // have to be found.
      if (lineTop > y + h)
        break;
      if (lineTop + lineHeight >= y) {
        const auto ls = static_cast<int32_t>(start), le = static_cast<int32_t>(end);
        const std::string line = Value.substr(start, end - start);
        // Turns offsets in Value into offsets in the line. For "abc\ndef" with bytes 1 to 5
        // selected, the first line gets 1 to 3 with its break, and the second gets 0 to 1.
        if (selected && selFrom < le && ls < selTo)
          drawLine(line, lineTop, std::max(selFrom, ls) - ls, std::min(le, selTo) - ls, selTo > le);
        else
          drawLine(line, lineTop, 0, 0, false);
      }
      if (brk == std::string::npos)
        break;
      start = brk + 1;
    }
  } else if (!Placeholder.empty() && (Multiline || DisplayText().empty())) {
    if (font)
      canvas.DrawText(Placeholder, font, PlaceholderColor, x + AlignOffset(Placeholder), y + top, w, lineHeight);
  } else if (!Multiline) {
    const std::string shown = DisplayText();
    int32_t a = selFrom, b = selTo;
    // The selection counts bytes of Value, but bullets are what is drawn, so both ends are
    // converted to offsets in the bullet text.
    if (IsPassword) {
      a = BulletBytes(Value, a);
      b = BulletBytes(Value, b);
    }
    drawLine(shown, y, a, b, false);
  }

  // Drawn after the text, so a highlight cannot cover it.
  if (focused && !off && HostCaretVisible(*this)) {
    float cx = 0, cy = 0;
    GetCaretOffset(cx, cy);
    std::string caretLine;
    // The alignment offset depends on the text of the line, so the caret needs the very line it
    // stands in, as displayed.
    if (Multiline) {
      int32_t line = 0, col = 0;
      CaretLineCol(line, col);
      caretLine = LineText(line);
    } else {
      caretLine = DisplayText();
    }
    const float cxAbs = x + cx + AlignOffset(caretLine), caretTop = y + cy + top;
    canvas.DrawLine(cxAbs, caretTop + 1, cxAbs, caretTop + fontHeight - 1, text, 1, 0);
  }

  TScrollBar bar;
  if (ScrollBarGeometry(w, h, bar)) {
    // Leaves 2 pixels free on each side of the thumb: a bar 12 wide gets a thumb of 8.
    const float bw = bar.BarWidth - 4;
    canvas.FillRoundRect(x + bar.BarX + 2, y + bar.ThumbY, bw, bar.ThumbHeight, TVantrelBorderRadii::Uniform(bw * 0.5f),
                         ThumbColor);
  }
  // Pairs with SaveTransform before the text. Nothing in between returns from the method, and an
  // early return added there would have to restore first.
  canvas.RestoreTransform();
}
