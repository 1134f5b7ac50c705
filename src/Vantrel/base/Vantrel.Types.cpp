/*
 * Small arithmetic on the engine's value records, plus a test for binary text. The records own
 * nothing, so a method either changes its own fields in place or returns a changed copy, as
 * WithWidth does for WithWidthHeight. Boxes keep an origin and a size, and the far edges are
 * worked out from them.
 */
#include "Vantrel/base/Vantrel.Types.h"

#include <cmath>

bool TVantrelPosition::Contains(float px, float py) const
{
  return px >= x && px < x + width && py >= y && py < y + height;
}

bool TVantrelPosition::Intersects(const TVantrelPosition& o) const
{
  return x <= o.Right() && o.x <= Right() && y <= o.Bottom() && o.y <= Bottom();
}

void TVantrelPosition::Round()
{
  // Sums in double precision, ties to even (the default rounding mode).
  const double nx = std::nearbyint(static_cast<double>(x));
  const double ny = std::nearbyint(static_cast<double>(y));
  // The far edges are rounded, not the size, so boxes that touch still touch afterwards. With x
  // 0.4 and width 1.2 the right edge 1.6 becomes 2 and the width 2, where rounding the width alone
  // would give 1.
  const double r = std::nearbyint(static_cast<double>(x) + static_cast<double>(width));
  const double b = std::nearbyint(static_cast<double>(y) + static_cast<double>(height));
  x = static_cast<float>(nx);
  y = static_cast<float>(ny);
  width = static_cast<float>(r - nx);
  height = static_cast<float>(b - ny);
}

void TVantrelPosition::Inflate(const TVantrelMargins& m)
{
  x -= m.left;
  y -= m.top;
  width += m.left + m.right;
  height += m.top + m.bottom;
}

void TVantrelPosition::Deflate(const TVantrelMargins& m)
{
  x += m.left;
  y += m.top;
  width -= m.left + m.right;
  height -= m.top + m.bottom;
}

void TVantrelFontMetrics::ComputeShifts()
{
  SubShift = static_cast<float>(static_cast<double>(Ascent) * 0.25);
  SuperShift = static_cast<float>(static_cast<double>(Ascent) * 0.35);
}

void TVantrelContainingBlock::Init()
{
  *this = TVantrelContainingBlock{};
  Width.Kind = RenderWidth.Kind = Height.Kind = blkAuto;
  MinWidth.Kind = MaxWidth.Kind = MinHeight.Kind = MaxHeight.Kind = blkNone;
}

namespace {

bool SameLength(const TVantrelBlockLength& a, const TVantrelBlockLength& b)
{
  return a.Value == b.Value && a.Kind == b.Kind;
}

} // namespace

bool TVantrelContainingBlock::SameConstraints(const TVantrelContainingBlock& o, bool widths) const
{
  return (!widths || (SameLength(Width, o.Width) && SameLength(RenderWidth, o.RenderWidth))) &&
         Width.Kind == o.Width.Kind && RenderWidth.Kind == o.RenderWidth.Kind && SameLength(Height, o.Height) &&
         ContextIndex == o.ContextIndex && SizeMode == o.SizeMode;
}

TVantrelContainingBlock TVantrelContainingBlock::WithWidth(float w, int32_t mode) const
{
  TVantrelContainingBlock r = *this;
  r.Width.Value = w;
  // The gap between the two widths is kept: with Width 200, RenderWidth 180 and w 150 the result
  // is 130. Of the old mode only the measure flag is carried on.
  r.RenderWidth.Value = w - (Width.Value - RenderWidth.Value);
  r.SizeMode = mode | (SizeMode & smMeasureOnly);
  return r;
}

TVantrelContainingBlock TVantrelContainingBlock::WithWidthHeight(float w, float h, int32_t mode) const
{
  TVantrelContainingBlock r = WithWidth(w, mode);
  r.Height.Value = h;
  return r;
}

void TVantrelBaseline::Adjust(float a, float b)
{
  if (Kind == blFromTop)
    Value = -a;
  else if (Kind == blFromBottom)
    Value = b;
}

bool IsBinaryContent(std::string_view text)
{
  const size_t n = text.size() < 4096 ? text.size() : 4096;
  for (size_t i = 0; i < n; ++i) {
    // Unsigned, so that the bytes of UTF-8 sequences, 128 and above, do not turn negative and
    // count as control bytes.
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 9 || (c >= 14 && c <= 31))
      return true;
  }
  return false;
}
