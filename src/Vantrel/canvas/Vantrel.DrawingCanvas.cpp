/*
 * Draws shapes and text on a borrowed target canvas, using the public Pen, Brush and Font as the
 * current settings. Shape calls do nothing until SetTarget has supplied a canvas, then test the
 * brush and pen styles to choose fill, stroke or both. Text calls first go through SelectFont,
 * which turns Font into a handle and metrics kept for the following calls and remembers up to four
 * fonts across targets. Laid-out text is split into paragraphs, wrapped, cut to the height and
 * ellipsized in LayoutText; TextRect then places and draws the resulting lines. Text positions in
 * the wrapping helpers are mostly 1-based byte positions, so substr and indexing subtract one.
 */
#include "Vantrel/canvas/Vantrel.DrawingCanvas.h"

#include "Vantrel/base/Vantrel.CssLength.h"
#include "Vantrel/base/Vantrel.Unicode.h"

#include <algorithm>
#include <cmath>

namespace {

const char* const EllipsisText = "\xE2\x80\xA6"; // U+2026

// Cuts trailing blanks only; leading ones stay, so indentation survives layout.
std::string TrimSpacesTabs(const std::string& s)
{
  size_t n = s.size();
  while (n > 0 && (s[n - 1] == ' ' || s[n - 1] == '\t'))
    --n;
  return s.substr(0, n);
}

// Cuts trailing bytes up to and including the space (32). The unsigned cast matters: where char is
// signed, UTF-8 bytes from 0x80 up would be negative and would be cut as well.
std::string TrimControls(const std::string& s)
{
  size_t n = s.size();
  while (n > 0 && static_cast<unsigned char>(s[n - 1]) < 33)
    --n;
  return s.substr(0, n);
}

uint8_t DashOf(uint8_t penStyle)
{
  return penStyle == psDash ? 3 : penStyle == psDot ? 2 : 0;
}

// Takes a 1-based position. The position just past the end is allowed: it reads the string's
// terminating null, which is not a blank.
bool StartsWithBlank(const std::string& text, int32_t pos)
{
  const char c = text[static_cast<size_t>(pos) - 1];
  return c == ' ' || c == '\t';
}

} // namespace

TVantrelTextOptions DefaultTextOptions()
{
  return TVantrelTextOptions{};
}

// Releases the font holds through FTarget, so an attached canvas must still exist when this object
// is destroyed, or ClearTarget must have been called before.
TVantrelDrawingCanvas::~TVantrelDrawingCanvas()
{
  ClearTarget();
}

// ---------------------------------------------------------------------------
// Attaching and fonts

void TVantrelDrawingCanvas::SetTarget(TVantrelCanvas* canvas, float width, float height, float scale)
{
  // Must come before FTarget changes, because the holds have to be released on the canvas that
  // took them.
  ClearTarget();
  Width = width;
  Height = height;
  Scale = scale;
  // Handles belong to one canvas id. A different id empties the font list, so the loop below has
  // nothing to fetch; the same id keeps the list, and its fonts are fetched again. A null canvas
  // leaves both the list and the id as they were.
  if (canvas && canvas->CanvasId() != FCanvasId) {
    ResetFonts();
    FCanvasId = canvas->CanvasId();
  }
  FTarget = canvas;
  if (!FTarget)
    return;
  // The cached handles are re-fetched from the target's font cache and
  // held there while attached, so none of them can be evicted meanwhile.
  for (int32_t i = 0; i < FUsedCount; ++i) {
    TUsedFont& u = FUsedFonts[i];
    u.Handle = FetchFont(u.Family, u.Size, u.Style, u.Metrics);
    // A font that could not be fetched keeps its entry with handle 0, which SelectFont skips and
    // ClearTarget does not release.
    if (u.Handle)
      FTarget->HoldFont(u.Handle);
  }
  FHolding = true;
  FCurrentFont = 0; // selected again from the refreshed entries
}

// Drops the holds but keeps the font entries, so attaching to the same canvas id again can restore
// them. A second call does nothing, since FHolding and FTarget are already cleared.
void TVantrelDrawingCanvas::ClearTarget()
{
  if (FTarget && FHolding)
    for (int32_t i = 0; i < FUsedCount; ++i)
      if (FUsedFonts[i].Handle)
        FTarget->UnholdFont(FUsedFonts[i].Handle);
  FHolding = false;
  FTarget = nullptr;
}

// Resets only the counters; old slot contents remain until overwritten. It releases no holds, so
// it has to run after ClearTarget, as it does in SetTarget.
void TVantrelDrawingCanvas::ResetFonts()
{
  FCurrentFont = 0;
  FUsedCount = 0;
  FNextUsed = 0;
}

// Uses FTarget unchecked, so callers make sure a target is set. Only bold and italic reach the
// font description.
TVantrelFontHandle TVantrelDrawingCanvas::FetchFont(const std::string& family, float size, uint8_t style,
                                                    TVantrelFontMetrics& metrics)
{
  TVantrelFontDescription d;
  TVantrelFontDescription::Init(d);
  d.Family = family;
  d.Size = size;
  d.Weight = (style & dfBold) ? 700 : 400;
  d.Style = (style & dfItalic) ? 1 : 0;
  return FTarget->GetFont(d, metrics);
}

// Tries the current font first, then the remembered ones, and asks the target last. On failure
// FCurrentFont stays 0, so the next call searches again instead of taking the early return.
bool TVantrelDrawingCanvas::SelectFont()
{
  if (!FTarget)
    return false;
  // Underline and strikeout are drawn as separate lines, so they are masked out here; toggling
  // them neither changes the font nor uses up a slot.
  const uint8_t style = Font.Style & ~(dfUnderline | dfStrikeOut);
  if (FCurrentFont && Font.Family == FCurrentFamily && Font.Size == FCurrentSize && style == FCurrentStyle)
    return true;
  FCurrentFamily = Font.Family;
  FCurrentSize = Font.Size;
  FCurrentStyle = style;
  FCurrentFont = 0;
  for (int32_t i = 0; i < FUsedCount; ++i) {
    const TUsedFont& u = FUsedFonts[i];
    if (u.Handle && u.Family == Font.Family && u.Size == Font.Size && u.Style == style) {
      FCurrentFont = u.Handle;
      FCurrentMetrics = u.Metrics;
      return true;
    }
  }
  // Fetched into a local copy so that a failed fetch leaves FCurrentMetrics with its last good
  // values, which TextHeight may still return.
  TVantrelFontMetrics m = FCurrentMetrics;
  const TVantrelFontHandle h = FetchFont(Font.Family, Font.Size, style, m);
  if (h == 0)
    return false;
  // The four slots form a ring. Until it is full, FNextUsed equals FUsedCount and the slot holds
  // nothing live, so the count test prevents releasing a stale handle. Once full, the slot is the
  // oldest entry: a fifth font replaces slot 0, a sixth slot 1. The old hold must go before the
  // entry is overwritten.
  TUsedFont& slot = FUsedFonts[FNextUsed];
  if (FNextUsed < FUsedCount && slot.Handle && FHolding)
    FTarget->UnholdFont(slot.Handle);
  slot = TUsedFont{Font.Family, Font.Size, style, h, m};
  if (FHolding)
    FTarget->HoldFont(h);
  FNextUsed = (FNextUsed + 1) % 4;
  FUsedCount = std::min(FUsedCount + 1, 4);
  FCurrentFont = h;
  FCurrentMetrics = m;
  return true;
}

// Also turns the pen off, so later shapes are filled without an outline until the pen style is set
// again.
void TVantrelDrawingCanvas::SetFill(const TVantrelWebColor& color)
{
  Brush.Color = color;
  Brush.Style = brSolid;
  Pen.Style = psNone;
}

// The counterpart of SetFill: clearing the brush leaves later shapes with an outline only.
void TVantrelDrawingCanvas::SetStroke(const TVantrelWebColor& color, float width, uint8_t style)
{
  Brush.Style = brClear;
  Pen.Color = color;
  Pen.Width = width;
  Pen.Style = style;
}

// Replaces the whole style, so italic, underline and strikeout set earlier are lost.
void TVantrelDrawingCanvas::SetFont(const std::string& family, float size, const TVantrelWebColor& color, bool bold)
{
  Font.Family = family.empty() ? "sans-serif" : family;
  Font.Size = size;
  Font.Color = color;
  Font.Style = bold ? dfBold : 0;
}

// ---------------------------------------------------------------------------
// Shapes

void TVantrelDrawingCanvas::Line(float x1, float y1, float x2, float y2)
{
  if (!FTarget || Pen.Style == psNone)
    return;
  FTarget->DrawLine(x1, y1, x2, y2, Pen.Color, Pen.Width, DashOf(Pen.Style));
}

void TVantrelDrawingCanvas::Rectangle(float x, float y, float w, float h)
{
  if (!FTarget)
    return;
  if (Brush.Style == brSolid)
    FTarget->FillRect(x, y, w, h, Brush.Color);
  // StrokeRect is given no dash pattern, so dashed and dotted outlines are drawn as four separate
  // lines.
  if (Pen.Style == psSolid) {
    FTarget->StrokeRect(x, y, w, h, Pen.Color, Pen.Width);
  } else if (Pen.Style == psDash || Pen.Style == psDot) {
    Line(x, y, x + w, y);
    Line(x + w, y, x + w, y + h);
    Line(x + w, y + h, x, y + h);
    Line(x, y + h, x, y);
  }
}

void TVantrelDrawingCanvas::FillRect(float x, float y, float w, float h)
{
  if (FTarget && Brush.Style == brSolid)
    FTarget->FillRect(x, y, w, h, Brush.Color);
}

void TVantrelDrawingCanvas::RoundRectCorners(float x, float y, float w, float h, float radius, uint8_t corners)
{
  if (!FTarget)
    return;
  // The radius is limited to half the shorter side so that neighbouring arcs cannot overlap: a 40
  // by 20 box asked for radius 15 gets 10.
  float r = std::min(w, h) * 0.5f;
  r = std::min(r, radius);
  // Written as a negation so that a NaN radius also ends up as a plain rectangle.
  if (!(r > 0) || corners == 0) {
    Rectangle(x, y, w, h);
    return;
  }
  TVantrelBorderRadii rr;
  if (corners & rcTopLeft)
    rr.TopLeftX = rr.TopLeftY = r;
  if (corners & rcTopRight)
    rr.TopRightX = rr.TopRightY = r;
  if (corners & rcBottomRight)
    rr.BottomRightX = rr.BottomRightY = r;
  if (corners & rcBottomLeft)
    rr.BottomLeftX = rr.BottomLeftY = r;
  if (Brush.Style == brSolid)
    FTarget->FillRoundRect(x, y, w, h, rr, Brush.Color);
  if (Pen.Style == psNone)
    return;
  // The control points lie k radii from the corner, which is about 0.552 radii from the ends of
  // the arc, the usual cubic approximation of a quarter circle. With radius 10 they are about 4.48
  // from the corner.
  const float k = 0.44771525f;
  FTarget->BeginPath();
  // Runs clockwise from the top edge. For a square corner the radius is 0, so the line already
  // ends at the corner itself and the curve is skipped.
  FTarget->MoveTo(x + rr.TopLeftX, y);
  FTarget->LineTo(x + w - rr.TopRightX, y);
  if (rr.TopRightX > 0)
    FTarget->CubicTo(x + w - k * rr.TopRightX, y, x + w, y + k * rr.TopRightY, x + w, y + rr.TopRightY);
  FTarget->LineTo(x + w, y + h - rr.BottomRightY);
  if (rr.BottomRightX > 0)
    FTarget->CubicTo(x + w, y + h - k * rr.BottomRightY, x + w - k * rr.BottomRightX, y + h, x + w - rr.BottomRightX,
                     y + h);
  FTarget->LineTo(x + rr.BottomLeftX, y + h);
  if (rr.BottomLeftX > 0)
    FTarget->CubicTo(x + k * rr.BottomLeftX, y + h, x, y + h - k * rr.BottomLeftY, x, y + h - rr.BottomLeftY);
  FTarget->LineTo(x, y + rr.TopLeftY);
  if (rr.TopLeftX > 0)
    FTarget->CubicTo(x, y + k * rr.TopLeftY, x + k * rr.TopLeftX, y, x + rr.TopLeftX, y);
  FTarget->ClosePath();
  FTarget->StrokePath(Pen.Color, Pen.Width);
}

void TVantrelDrawingCanvas::Ellipse(float x, float y, float w, float h)
{
  if (!FTarget)
    return;
  if (Brush.Style == brSolid)
    FTarget->FillEllipse(x, y, w, h, Brush.Color);
  if (Pen.Style != psNone)
    FTarget->StrokeEllipse(x, y, w, h, Pen.Color, Pen.Width);
}

void TVantrelDrawingCanvas::Polygon(std::span<const TVantrelPointF> points)
{
  if (!FTarget || points.size() < 2)
    return;
  FTarget->BeginPath();
  FTarget->MoveTo(points[0].x, points[0].y);
  for (size_t i = 1; i < points.size(); ++i)
    FTarget->LineTo(points[i].x, points[i].y);
  FTarget->ClosePath();
  const bool fill = Brush.Style == brSolid, stroke = Pen.Style != psNone;
  if (fill && stroke)
    FTarget->FillAndStrokePath(Brush.Color, Pen.Color, Pen.Width, false);
  else if (fill)
    FTarget->FillPath(Brush.Color, false);
  else if (stroke)
    FTarget->StrokePath(Pen.Color, Pen.Width);
}

void TVantrelDrawingCanvas::Polyline(std::span<const TVantrelPointF> points)
{
  if (!FTarget || points.size() < 2 || Pen.Style == psNone)
    return;
  // A solid line goes to the target as one list of alternating x and y values; other styles are
  // drawn segment by segment through Line, which passes on the dash.
  if (Pen.Style == psSolid) {
    std::vector<float> flat;
    flat.reserve(points.size() * 2);
    for (const TVantrelPointF& p : points) {
      flat.push_back(p.x);
      flat.push_back(p.y);
    }
    FTarget->DrawPolyline(flat, Pen.Color, Pen.Width);
    return;
  }
  for (size_t i = 0; i + 1 < points.size(); ++i)
    Line(points[i].x, points[i].y, points[i + 1].x, points[i + 1].y);
}

void TVantrelDrawingCanvas::DrawImage(TVantrelImageHandle image, float x, float y, float w, float h)
{
  if (FTarget)
    FTarget->DrawImage(image, x, y, w, h);
}

void TVantrelDrawingCanvas::SaveState()
{
  if (FTarget)
    FTarget->SaveTransform();
}

void TVantrelDrawingCanvas::RestoreState()
{
  if (FTarget)
    FTarget->RestoreTransform();
}

void TVantrelDrawingCanvas::ClipRect(float x, float y, float w, float h)
{
  if (FTarget)
    FTarget->PushClipRect(TVantrelPosition::Create(x, y, w, h), TVantrelBorderRadii{});
}

// ---------------------------------------------------------------------------
// Text

float TVantrelDrawingCanvas::TextWidth(const std::string& text)
{
  if (!SelectFont())
    return 0;
  return FTarget->TextWidth(text, FCurrentFont);
}

// Ignores a failed font selection and then returns the height from the last metrics obtained.
float TVantrelDrawingCanvas::TextHeight()
{
  if (!FTarget)
    return 0;
  SelectFont();
  return FCurrentMetrics.Height;
}

// Expects SelectFont to have succeeded, as it uses FTarget and FCurrentMetrics directly. y is the
// top of the line box, so the baseline is y + Ascent: with ascent 12 and x-height 7 the underline
// is at y + 14 and the strikeout at y + 8.5.
void TVantrelDrawingCanvas::DrawDecorations(float x, float y, float width)
{
  if (!(width > 0))
    return;
  if (Font.Style & dfUnderline) {
    const float ly = y + FCurrentMetrics.Ascent + 2;
    FTarget->DrawLine(x, ly, x + width, ly, Font.Color, 1.0f, 0);
  }
  if (Font.Style & dfStrikeOut) {
    const float ly = y + FCurrentMetrics.Ascent - FCurrentMetrics.XHeight * 0.5f;
    FTarget->DrawLine(x, ly, x + width, ly, Font.Color, 1.0f, 0);
  }
}

void TVantrelDrawingCanvas::TextOut(float x, float y, const std::string& text)
{
  if (!SelectFont())
    return;
  FTarget->DrawTextUnbounded(text, FCurrentFont, Font.Color, x, y);
  if (Font.Style & (dfUnderline | dfStrikeOut))
    DrawDecorations(x, y, FTarget->TextWidth(text, FCurrentFont));
}

// Collects the cluster ends first, then searches them by halving, which relies on a longer prefix
// not being narrower. The font must already be selected.
int32_t TVantrelDrawingCanvas::FitPrefix(const std::string& text, int32_t start, int32_t stop, float maxWidth,
                                         const std::string& suffix)
{
  std::vector<int32_t> bounds;
  // A cluster takes at least one byte, so the byte count bounds the number of clusters; 4096 caps
  // the work, and with it the length of the prefix returned.
  const int32_t limit = std::min(stop - start, 4096);
  int32_t b = start;
  while (static_cast<int32_t>(bounds.size()) < limit) {
    const int32_t next = NextGraphemeBoundary(text, b);
    if (next <= b || next > stop)
      break;
    bounds.push_back(next);
    b = next;
  }
  int32_t lo = 0, hi = static_cast<int32_t>(bounds.size());
  while (lo < hi) {
    // lo counts clusters known to fit. Rounding up keeps mid at 1 or more, so the index below is
    // valid, and makes lo = mid always progress. With five clusters of which three fit, mid is 3
    // (fits), then 4 (too wide), and lo ends at 3.
    const int32_t mid = (lo + hi + 1) / 2;
    const std::string candidate = text.substr(static_cast<size_t>(start) - 1, bounds[mid - 1] - start) + suffix;
    if (FTarget->TextWidth(candidate, FCurrentFont) <= maxWidth)
      lo = mid;
    else
      hi = mid - 1;
  }
  return lo == 0 ? start : bounds[lo - 1];
}

// With force the ellipsis is added even to text that fits, to show that more text followed;
// without it, fitting text is returned unchanged.
std::string TVantrelDrawingCanvas::Ellipsize(const std::string& text, float maxWidth, bool force)
{
  std::string result = force ? TrimControls(text) + EllipsisText : text;
  if (FTarget->TextWidth(result, FCurrentFont) <= maxWidth)
    return result;
  const int32_t end = FitPrefix(text, 1, static_cast<int32_t>(text.size()) + 1, maxWidth, EllipsisText);
  // Not one cluster fits beside the ellipsis, so it is returned alone, even if it is itself wider
  // than maxWidth.
  if (end <= 1)
    return EllipsisText;
  return TrimControls(text.substr(0, static_cast<size_t>(end) - 1)) + EllipsisText;
}

std::string TVantrelDrawingCanvas::EllipsizeText(const std::string& text, float maxWidth)
{
  if (!SelectFont())
    return text;
  return Ellipsize(text, maxWidth, false);
}

// Returns the next position after pos where a line may end. Blanks stay with the word before them,
// so "foo bar" from position 1 gives 5, the start of "bar". Between two non-blank clusters a break
// is allowed when either one starts with a code point of break class 1.
int32_t TVantrelDrawingCanvas::NextWrapBreak(const std::string& text, int32_t pos)
{
  const int32_t len = static_cast<int32_t>(text.size());
  int32_t prev = pos;
  int32_t next = NextGraphemeBoundary(text, pos);
  for (int clusters = 1; next <= len && next > prev && clusters < 4096; ++clusters) {
    const bool prevBlank = StartsWithBlank(text, prev), nextBlank = StartsWithBlank(text, next);
    if (prevBlank && !nextBlank)
      break;
    if (!prevBlank && !nextBlank) {
      int32_t p = prev, n = next;
      const uint32_t cp = Utf8NextCodePoint(text, p), cn = Utf8NextCodePoint(text, n);
      if (BreakAnywhereClass(cp) == 1 || BreakAnywhereClass(cn) == 1)
        break;
    }
    prev = next;
    next = NextGraphemeBoundary(text, next);
  }
  // If the boundaries stop advancing or run past the text, the end position len + 1 is returned,
  // so callers always move forward.
  return next > len + 1 || next <= prev ? len + 1 : next;
}

void TVantrelDrawingCanvas::AddLayoutLine(TVantrelTextLayoutLines& lines, const std::string& text)
{
  TVantrelTextLayoutLine l;
  l.Text = TrimSpacesTabs(text);
  l.Width = FTarget->TextWidth(l.Text, FCurrentFont);
  lines.push_back(std::move(l));
}

void TVantrelDrawingCanvas::WrapGreedy(const std::string& text, float maxWidth, TVantrelTextLayoutLines& lines,
                                       size_t maxLines)
{
  const int32_t len = static_cast<int32_t>(text.size());
  int32_t pos = 1;
  while (pos <= len) {
    const int32_t lineStart = pos;
    int32_t lineEnd = pos;
    // Adds one breakable unit at a time while the line fits. The candidate is measured without
    // trailing blanks, so a space after the last word cannot push that word to the next line.
    while (lineEnd <= len) {
      const int32_t u = NextWrapBreak(text, lineEnd);
      const std::string candidate = TrimSpacesTabs(text.substr(static_cast<size_t>(lineStart) - 1, u - lineStart));
      if (FTarget->TextWidth(candidate, FCurrentFont) > maxWidth)
        break;
      lineEnd = u;
    }
    // Even the first unit is too wide, so it is split between clusters. If no cluster fits, one is
    // taken anyway; without that step pos would not advance and the outer loop would never end.
    if (lineEnd == lineStart) {
      const int32_t u = NextWrapBreak(text, lineStart);
      lineEnd = FitPrefix(text, lineStart, u, maxWidth, "");
      if (lineEnd == lineStart)
        lineEnd = std::max(NextGraphemeBoundary(text, lineStart), lineStart + 1);
    }
    AddLayoutLine(lines, text.substr(static_cast<size_t>(lineStart) - 1, lineEnd - lineStart));
    pos = lineEnd;
    // Blanks at a break are not carried over to the next line.
    while (pos <= len && StartsWithBlank(text, pos))
      ++pos;
    // Stops only after one line too many, because LayoutText recognises truncation by that surplus
    // line.
    if (lines.size() > maxLines)
      break;
  }
}

void TVantrelDrawingCanvas::WrapParagraph(const std::string& text, float maxWidth, bool rightToLeft,
                                          TVantrelTextLayoutLines& lines, size_t maxLines)
{
  if (FTarget->TextWidth(TrimSpacesTabs(text), FCurrentFont) <= maxWidth) {
    AddLayoutLine(lines, text);
    return;
  }
  TVantrelTextEnds ends;
  // The target's own line breaking is used only if its ends reach the end of the text; otherwise
  // the tail would be lost, so the greedy wrapper takes over.
  if (!FTarget->BreakLines(text, FCurrentFont, maxWidth, rightToLeft, ends) || ends.empty() ||
      ends.back() < static_cast<int32_t>(text.size())) {
    WrapGreedy(text, maxWidth, lines, maxLines);
    return;
  }
  int32_t start = 0; // 0-based
  for (int32_t e : ends) {
    if (lines.size() > maxLines)
      return;
    // Moves an end that falls inside a cluster to the end of that cluster. For a two-byte
    // character at offset 0 and e = 1, q goes from 1 to 3 and the line ends at offset 2.
    int32_t q = start + 1; // 1-based: the next cluster boundary at or after the end
    while (q < e + 1 && q <= static_cast<int32_t>(text.size())) {
      const int32_t n = NextGraphemeBoundary(text, q);
      if (n <= q)
        break;
      q = n;
    }
    const int32_t end = std::min(q - 1, static_cast<int32_t>(text.size()));
    const std::string segment = text.substr(start, end - start);
    // Happens when the previous line was already extended past this end.
    if (segment.empty())
      continue;
    // The segment is measured again, since moving its end may have widened it. If it is too wide,
    // the lines added so far are kept and everything from start on is wrapped greedily.
    if (FTarget->TextWidth(TrimSpacesTabs(segment), FCurrentFont) > maxWidth + 0.01f) {
      WrapGreedy(text.substr(start), maxWidth, lines, maxLines);
      return;
    }
    AddLayoutLine(lines, segment);
    start = end;
  }
}

void TVantrelDrawingCanvas::LayoutText(TVantrelTextExtent& extent, const std::string& text, float maxWidth,
                                       float maxHeight, const TVantrelTextOptions& options,
                                       TVantrelTextLayoutLines& lines)
{
  extent = TVantrelTextExtent{};
  lines.clear();
  if (!SelectFont())
    return;
  // Set before the test for empty text, so empty text still reports its line height and ascent,
  // with a line count of 0.
  extent.LineHeight = FCurrentMetrics.Height;
  extent.Ascent = FCurrentMetrics.Ascent;
  if (text.empty())
    return;
  maxWidth = ClampCssValue(maxWidth);
  maxHeight = ClampCssValue(maxHeight);
  const bool hasWidth = maxWidth > 0, hasHeight = maxHeight > 0;
  size_t maxLines = 10000;
  // Counts whole lines, but at least one: a height of 50 with 16 high lines gives 3, and a height
  // of 10 gives 1. The added 0.01 keeps rounding from losing a line that fits exactly.
  if (hasHeight && extent.LineHeight > 0)
    maxLines = static_cast<size_t>(std::clamp(std::trunc((maxHeight + 0.01) / extent.LineHeight), 1.0, 10000.0));

  // Paragraphs at CR, LF and CR LF; a break at the very end adds nothing.
  size_t p = 0;
  while (p < text.size() && lines.size() <= maxLines) {
    size_t e = text.find_first_of("\r\n", p);
    const std::string paragraph = text.substr(p, e == std::string::npos ? std::string::npos : e - p);
    // An empty paragraph still adds an empty line, so "a", two line feeds and "b" make three
    // lines.
    if (options.WordWrap && hasWidth && !paragraph.empty())
      WrapParagraph(paragraph, maxWidth, options.RightToLeft, lines, maxLines);
    else
      AddLayoutLine(lines, paragraph);
    if (e == std::string::npos)
      break;
    p = e + (text.compare(e, 2, "\r\n") == 0 ? 2 : 1);
  }
  if (lines.size() > maxLines) {
    lines.resize(maxLines);
    extent.Truncated = true;
  }
  if (options.Ellipsis) {
    for (size_t i = 0; i < lines.size(); ++i) {
      // The last kept line is forced to show an ellipsis even if it fits, because text after it
      // was dropped. Other lines get one only when wrapping is off and they are too wide.
      const bool lastOfTruncated = extent.Truncated && i + 1 == lines.size();
      if (!(lastOfTruncated || (hasWidth && !options.WordWrap && lines[i].Width > maxWidth + 0.01f)))
        continue;
      if (hasWidth)
        lines[i].Text = Ellipsize(lines[i].Text, maxWidth, lastOfTruncated);
      else
        lines[i].Text += EllipsisText;
      // Measured again because the extent, the alignment and the decorations all use the stored
      // width.
      lines[i].Width = FTarget->TextWidth(lines[i].Text, FCurrentFont);
      extent.Truncated = true;
    }
  }
  for (const TVantrelTextLayoutLine& l : lines)
    extent.Width = std::max(extent.Width, l.Width);
  extent.LineCount = static_cast<int32_t>(lines.size());
  extent.Height = extent.LineCount * extent.LineHeight;
  // Judged after lines were dropped: ten 16 high lines in a height of 50 become three, 48 high, so
  // Truncated is set while the height does not count as overflowing.
  extent.Overflows =
      !(maxWidth > 0) || !(maxHeight > 0) || extent.Width > maxWidth + 0.01f || extent.Height > maxHeight + 0.01f;
}

void TVantrelDrawingCanvas::MeasureText(TVantrelTextExtent& extent, const std::string& text, float maxWidth,
                                        float maxHeight, const TVantrelTextOptions& options)
{
  TVantrelTextLayoutLines lines;
  LayoutText(extent, text, maxWidth, maxHeight, options, lines);
}

void TVantrelDrawingCanvas::TextRect(TVantrelTextExtent& extent, float x, float y, float w, float h,
                                     const std::string& text, const TVantrelTextOptions& options)
{
  TVantrelTextLayoutLines lines;
  LayoutText(extent, text, w, h, options, lines);
  if (extent.LineCount == 0)
    return;
  // A size of zero or less means no limit to LayoutText but an empty box here: with Clip nothing
  // is drawn, without it the text still starts at x and y.
  const float boxW = std::max(ClampCssValue(w), 0.0f), boxH = std::max(ClampCssValue(h), 0.0f);
  if (options.Clip && (boxW == 0 || boxH == 0))
    return;
  if (options.Clip) {
    SaveState();
    ClipRect(x, y, boxW, boxH);
  }
  float top = y;
  // Text taller than the box moves above y when centred or bottom aligned: 32 high text centred in
  // a height of 20 starts at y - 6.
  if (boxH > 0) {
    if (options.VertAlign == 5)
      top += (boxH - extent.Height) * 0.5f;
    else if (options.VertAlign == 6)
      top += boxH - extent.Height;
  }
  for (size_t i = 0; i < lines.size(); ++i) {
    const TVantrelTextLayoutLine& l = lines[i];
    float lx = x;
    // Alignment applies only to lines that fit. A wider line starts at x, except right to left,
    // where its right edge is kept on the box: a width of 120 in 100 starts at x - 20.
    if (l.Width <= boxW) {
      if (options.HorzAlign == 1)
        lx = x + boxW - l.Width;
      else if (options.HorzAlign == 2)
        lx = x + (boxW - l.Width) * 0.5f;
    } else if (options.RightToLeft && boxW > 0) {
      lx = x + boxW - l.Width;
    }
    const float ly = top + static_cast<float>(i) * extent.LineHeight;
    FTarget->DrawTextAt(l.Text, FCurrentFont, Font.Color, lx, ly, options.RightToLeft);
    DrawDecorations(lx, ly, l.Width);
  }
  // The early returns all come before SaveState, so the two calls stay paired.
  if (options.Clip)
    RestoreState();
}
