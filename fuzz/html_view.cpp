// fuzz-deps: mrv_Vantrel mrv_Base
// The HTML view's engine side with the program's document host: the input
// is the page, then after a byte 0x01 a list of window events (four bytes
// each: kind, x, y, a value). After every event the busy count is back at
// 0, the zoom stays in its range and a laid-out view never scrolls past its
// content. The URL helpers of the host run on the page text too.
#include "Vantrel/base/Vantrel.Types.h"
#include "Vantrel/cairo/Vantrel.Canvas.Cairo.h"
#include "Vantrel/dom/Vantrel.NativeContainer.h"
#include "Vantrel/view/Vantrel.HtmlView.Core.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

// fontconfig keeps its configuration and caches for the process's life.
extern "C" const char* __lsan_default_suppressions()
{
  return "leak:libfontconfig.so\n";
}

namespace {

void Check(bool ok, const char* what)
{
  if (!ok) {
    std::fprintf(stderr, "broken: %s\n", what);
    std::abort();
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  std::string_view input(reinterpret_cast<const char*>(data), size);
  if (input.size() > 8192)
    return 0;
  const size_t cut = input.find('\x01');
  const std::string html(input.substr(0, cut));
  const std::string_view events = cut == std::string_view::npos ? std::string_view() : input.substr(cut + 1);

  static TVantrelCairoCanvas canvas;
  TVantrelNativeContainer host(&canvas);
  const std::string resolved = host.MakeAbsoluteUrl(html, "https://h/a/b");
  Check(!resolved.empty() || html.empty(), "a URL resolved to nothing");
  host.MakeAbsoluteUrl(html, "/base/dir");
  TVantrelNativeContainer::PercentDecode(html);
  TVantrelNativeContainer::HasUrlScheme(html);
  TVantrelNativeContainer::SniffImageFormat(TByteSpan(reinterpret_cast<const uint8_t*>(html.data()), html.size()));
  std::string t = html;
  host.TransformText(t, 1);

  float width = 64, height = 48;
  TVantrelHtmlViewCore core(&canvas);
  core.Host.ClientWidth = [&] { return width; };
  core.Host.ClientHeight = [&] { return height; };
  uint64_t now = 1000;
  core.Clock = [&] { return now; };
  try {
    core.LoadHtml(html, "");
  } catch (const EVantrelBinaryContent&) {
    return 0;
  }
  std::vector<uint8_t> px(200 * 200 * 4);
  auto paint = [&] {
    TVantrelPaintTarget target{px.data(), 200, 200, 200 * 4};
    core.Paint(&target, TVantrelPosition::Create(0, 0, width, height));
  };
  paint();
  for (size_t i = 0; i + 4 <= events.size(); i += 4) {
    const uint8_t kind = static_cast<uint8_t>(events[i]) % 12;
    const float x = static_cast<uint8_t>(events[i + 1]) * 0.5f, y = static_cast<uint8_t>(events[i + 2]) * 0.5f;
    const uint8_t v = static_cast<uint8_t>(events[i + 3]);
    switch (kind) {
    case 0:
      core.MouseDown(true, v & 1, x, y);
      break;
    case 1:
      core.MouseMove(x, y);
      break;
    case 2:
      core.MouseUp(true, x, y);
      break;
    case 3:
      core.MouseWheel((v & 1 ? 120 : -120) * (v % 4 + 1), v & 2, x, y);
      break;
    case 4:
      core.KeyDown(static_cast<uint16_t>(v), (v & 4) ? uint32_t(ssCtrlKey) : 0u, v & 4);
      break;
    case 5:
      core.CharInput(std::string(1, static_cast<char>(v % 95 + 32)));
      break;
    case 6:
      width = 1 + x;
      height = 1 + y;
      core.Resize();
      break;
    case 7:
      paint();
      break;
    case 8:
      now += v;
      core.AnimationTick();
      core.DragScrollTick();
      core.ScrollbarFadeTick();
      core.CaretBlink();
      break;
    case 9:
      core.SetZoom(v / 32.0);
      break;
    case 10:
      core.MouseLeave();
      break;
    default:
      core.Reload();
      break;
    }
    Check(core.BusyCount() == 0 && core.DeferredCount() == 0, "busy after an event");
    Check(core.Zoom() >= 0.25 && core.Zoom() <= 4, "zoom out of range");
    if (!core.NeedsLayout()) {
      const float vh = static_cast<float>(height / core.EffectiveScale());
      Check(core.ScrollOffset() >= 0 && core.ScrollOffset() <= std::max(0.0f, core.ContentHeight() - vh) + 0.01f,
            "scrolled past the content");
    }
  }
  return 0;
}
