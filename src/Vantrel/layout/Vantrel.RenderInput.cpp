#include "Vantrel/layout/Vantrel.RenderInput.h"

#include "Vantrel/dom/Vantrel.HtmlTag.h"
#include "Vantrel/dom/Vantrel.NativeContainer.h"
#include "Vantrel/image/Vantrel.AnimatedImage.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace {

constexpr uint8_t BoxSizingBorderBox = 1; // position in the box-sizing keyword list

} // namespace

float TVantrelRenderInput::DoRender(float, float, const TVantrelContainingBlock& cb, TVantrelFormattingContext*, bool)
{
  TVantrelContainingBlock own;
  CalcContainingBlock(own, cb);
  TVantrelSizeF size;
  if (Element)
    Element->GetContentSize(size, cb.Width.Value);
  Pos.width = own.Width.Kind == blkAuto ? size.width : own.RenderWidth.Value;
  if (own.Height.Kind == blkAuto || own.Height.Value <= 0) {
    Pos.height = size.height;
  } else {
    Pos.height = own.Height.Value;
    if (Element && Element->GetCss()->BoxSizing == BoxSizingBorderBox)
      Pos.height -= Padding().top + Padding().bottom + Borders().top + Borders().bottom;
  }
  Pos.width = std::max(0.0f, Pos.width);
  Pos.height = std::max(0.0f, Pos.height);
  return LeftOutline() + Pos.width + RightOutline();
}

std::unique_ptr<TVantrelRenderItem> TVantrelRenderInput::Clone() const
{
  auto box = std::make_unique<TVantrelRenderInput>(Element);
  box->BoxClass = BoxClass;
  return box;
}

std::unique_ptr<TVantrelRenderItem> MakeControlBox(TVantrelElement* element, TVantrelRenderItem* parent)
{
  auto box = std::make_unique<TVantrelRenderInput>(element);
  box->Parent = parent;
  return box;
}

TVantrelCanvas* GetControlCanvas(const TVantrelHtmlTag* element)
{
  auto* host = element ? dynamic_cast<TVantrelNativeContainer*>(element->GetContainer()) : nullptr;
  return host ? host->Canvas : nullptr;
}

TVantrelCanvas* BeginControlDraw(TVantrelHtmlTag& element, void* context, float x, float y,
                                 const TVantrelPosition* clip, TVantrelRenderItem* box, TVantrelPosition& rect)
{
  element.TVantrelHtmlTag::Draw(context, x, y, clip, box);
  TVantrelCanvas* canvas = GetControlCanvas(&element);
  return canvas && GetControlRect(box, x, y, clip, rect) ? canvas : nullptr;
}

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

bool ParseHtmlFloat(std::string_view text, double& value)
{
  size_t i = 0;
  while (i < text.size() &&
         (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r' || text[i] == '\f'))
    ++i;
  if (i < text.size() && text[i] == '+')
    ++i;
  const size_t start = i;
  if (i < text.size() && text[i] == '-' && (start == 0 || text[start - 1] != '+'))
    ++i;
  const size_t intStart = i;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9')
    ++i;
  bool digits = i > intStart;
  if (i + 1 < text.size() && text[i] == '.' && text[i + 1] >= '0' && text[i + 1] <= '9') {
    ++i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9')
      ++i;
    digits = true;
  }
  if (!digits)
    return false;
  size_t end = i;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    size_t j = i + 1;
    if (j < text.size() && (text[j] == '-' || text[j] == '+'))
      ++j;
    const size_t expStart = j;
    while (j < text.size() && text[j] >= '0' && text[j] <= '9')
      ++j;
    if (j > expStart)
      end = j;
  }
  // from_chars takes no leading '+'; the exponent's own sign is fine.
  double v = 0;
  auto [ptr, ec] = std::from_chars(text.data() + start, text.data() + end, v, std::chars_format::general);
  // Out of range (either way) counts as no number.
  if (ec != std::errc() || ptr != text.data() + end)
    return false;
  if (!std::isfinite(v) || std::fabs(v) > 3.4e38)
    return false;
  value = v == 0 ? 0.0 : v; // no negative zero
  return true;
}

float ReadNumberAttr(const TVantrelElement* element, const std::string& name, float def, bool& present)
{
  present = false;
  if (!element || !element->HasAttr(name))
    return def;
  double v = 0;
  if (!ParseHtmlFloat(element->GetAttr(name, ""), v))
    return def;
  present = true;
  return static_cast<float>(v);
}

float ReadNumberAttr(const TVantrelElement* element, const std::string& name, float def)
{
  bool present = false;
  return ReadNumberAttr(element, name, def, present);
}

void DrawControlTrack(TVantrelCanvas& canvas, const TVantrelPosition& rect, float radius)
{
  canvas.FillRoundRect(rect.x, rect.y, rect.width, rect.height, TVantrelBorderRadii::Uniform(radius),
                       TVantrelWebColor::Create(230, 230, 230));
}

void DrawControlBar(TVantrelCanvas& canvas, const TVantrelPosition& rect, float fraction, float radius,
                    const TVantrelWebColor& color)
{
  if (!(fraction > 0))
    return;
  fraction = std::min(fraction, 1.0f);
  float w = fraction * rect.width;
  w = std::min(std::max(w, 2 * radius), rect.width);
  canvas.FillRoundRect(rect.x, rect.y, w, rect.height, TVantrelBorderRadii::Uniform(radius), color);
}

void ClipRoundRect(TVantrelCanvas& canvas, float x, float y, float w, float h)
{
  const float r = std::min(h * 0.5f, w * 0.5f);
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

void DrawProgressStripes(TVantrelCanvas& canvas, const TVantrelPosition& rect, const TVantrelWebColor& color)
{
  canvas.SaveTransform();
  ClipRoundRect(canvas, rect.x, rect.y, rect.width, rect.height);
  const float h = rect.height, s = h * 0.6f;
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
