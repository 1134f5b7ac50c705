// bench-deps: mrv_Vantrel mrv_Base
// The engine canvas on cairo against the same frame drawn with plain cairo
// and pango calls: a status-line-sized frame (800 x 24: background, a
// rounded progress bar, separators, one line of text) per iteration, so the
// difference is the overhead of our layer. Also the memory of a 1920 x 1080
// surface painted with 16 opacity groups open at once (resident size grown,
// in MB), and the fill and text operation rates on their own.
#include "Vantrel/cairo/Vantrel.Canvas.Cairo.h"

#include <benchmark/benchmark.h>
#include <cairo.h>
#include <pango/pangocairo.h>

#include <cmath>
#include <fstream>
#include <string>

namespace {

constexpr int W = 800, H = 24;
// The bytes E2 80 94 are one em dash in UTF-8, so the text is not pure ASCII. Both frames and the
// text operation draw this same string.
const std::string Status = "Scanning 192.168.1.0/24 \xE2\x80\x94 37 devices, 2 new";

// The family and the size 13 are written out again in PlainCairoFrame; change both together, or
// the two frames no longer draw the same text.
TVantrelFontDescription StatusFont()
{
  TVantrelFontDescription d;
  TVantrelFontDescription::Init(d);
  d.Family = "DejaVu Sans";
  d.Size = 13;
  return d;
}

void CanvasFrame(benchmark::State& state)
{
  // 800 x 24 pixels at 4 bytes each, 76,800 bytes with rows of 3,200. It is allocated before the
  // loop, as in PlainCairoFrame, so neither side times it.
  TBytes buffer(W * H * 4);
  TVantrelPaintTarget target{buffer.data(), W, H, W * 4};
  TVantrelCairoCanvas c;
  c.SetViewportSize(W, H, 1);
  TVantrelFontMetrics m;
  // Looked up once, outside the timed loop, just as the plain frame builds its font description
  // once.
  const TVantrelFontHandle font = c.GetFont(StatusFont(), m);
  for (auto _ : state) {
    c.BeginPaint(&target);
    c.FillRect(0, 0, W, H, TVantrelWebColor::Create(32, 32, 36));
    c.FillRoundRectUniform(600, 6, 180, 12, 6, TVantrelWebColor::Create(60, 60, 66));
    c.FillRoundRectUniform(600, 6, 110, 12, 6, TVantrelWebColor::Create(0, 120, 215));
    c.DrawLine(590.5f, 3, 590.5f, 21, TVantrelWebColor::Create(90, 90, 96), 1, 0);
    c.DrawText(Status, font, TVantrelWebColor::White(), 8, 4, 560, 16);
    c.EndPaint();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(CanvasFrame)->Name("frame/engine-canvas");

// Only builds the path; the caller fills it. cairo_arc joins the current point to the start of its
// arc with a straight line, so the four corners, clockwise from the top right, also yield the
// sides. The new sub-path keeps a line from an earlier point out. With h = 12 and r = 6 the ends
// become half circles.
void RoundRect(cairo_t* cr, double x, double y, double w, double h, double r)
{
  cairo_new_sub_path(cr);
  cairo_arc(cr, x + w - r, y + r, r, -G_PI / 2, 0);
  cairo_arc(cr, x + w - r, y + h - r, r, 0, G_PI / 2);
  cairo_arc(cr, x + r, y + h - r, r, G_PI / 2, G_PI);
  cairo_arc(cr, x + r, y + r, r, G_PI, 1.5 * G_PI);
  cairo_close_path(cr);
}

void PlainCairoFrame(benchmark::State& state)
{
  TBytes buffer(W * H * 4);
  PangoFontMap* fm = pango_cairo_font_map_new();
  PangoContext* ctx = pango_font_map_create_context(fm);
  pango_cairo_context_set_resolution(ctx, 96);
  PangoFontDescription* desc = pango_font_description_from_string("DejaVu Sans");
  // An absolute size is in device units, so the resolution set above does not scale these 13
  // pixels.
  pango_font_description_set_absolute_size(desc, 13 * PANGO_SCALE);
  for (auto _ : state) {
    // The surface borrows the buffer rather than copying it, so the buffer has to outlive it.
    cairo_surface_t* s = cairo_image_surface_create_for_data(buffer.data(), CAIRO_FORMAT_ARGB32, W, H, W * 4);
    cairo_t* cr = cairo_create(s);
    cairo_set_source_rgba(cr, 32 / 255.0, 32 / 255.0, 36 / 255.0, 1);
    cairo_rectangle(cr, 0, 0, W, H);
    cairo_fill(cr);
    cairo_set_source_rgba(cr, 60 / 255.0, 60 / 255.0, 66 / 255.0, 1);
    RoundRect(cr, 600, 6, 180, 12, 6);
    cairo_fill(cr);
    cairo_set_source_rgba(cr, 0, 120 / 255.0, 215 / 255.0, 1);
    RoundRect(cr, 600, 6, 110, 12, 6);
    cairo_fill(cr);
    cairo_set_source_rgba(cr, 90 / 255.0, 90 / 255.0, 96 / 255.0, 1);
    cairo_set_line_width(cr, 1);
    cairo_move_to(cr, 590.5, 3);
    cairo_line_to(cr, 590.5, 21);
    cairo_stroke(cr);
    // The Pango context outlives each cairo context, so it takes over the new one's settings
    // before a layout is made from it.
    pango_cairo_update_context(cr, ctx);
    PangoLayout* layout = pango_layout_new(ctx);
    pango_layout_set_font_description(layout, desc);
    pango_layout_set_text(layout, Status.c_str(), -1);
    cairo_set_source_rgba(cr, 1, 1, 1, 1);
    cairo_move_to(cr, 8, 4);
    pango_cairo_show_layout(cr, layout);
    g_object_unref(layout);
    cairo_destroy(cr);
    cairo_surface_flush(s);
    cairo_surface_destroy(s);
  }
  state.SetItemsProcessed(state.iterations());
  pango_font_description_free(desc);
  g_object_unref(ctx);
  g_object_unref(fm);
}
BENCHMARK(PlainCairoFrame)->Name("frame/plain-cairo");

void Fills(benchmark::State& state)
{
  TVantrelCairoCanvas c;
  c.BeginCapture(W, H, TVantrelWebColor::White());
  int i = 0;
  for (auto _ : state) {
    // x runs from 0 to 699, so the right edge reaches 739 at most and no fill is clipped by the
    // 800 wide capture.
    c.FillRect(static_cast<float>(i % 700), 2, 40, 20, TVantrelWebColor::Create(0, 120, 215));
    ++i;
  }
  c.EndCapture();
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(Fills)->Name("op/fill-rect");

void Texts(benchmark::State& state)
{
  TVantrelCairoCanvas c;
  TVantrelFontMetrics m;
  const TVantrelFontHandle font = c.GetFont(StatusFont(), m);
  c.BeginCapture(W, H, TVantrelWebColor::White());
  for (auto _ : state)
    c.DrawText(Status, font, TVantrelWebColor::Black(), 8, 4, 560, 16);
  c.EndCapture();
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(Texts)->Name("op/draw-text");

double ResidentMB()
{
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmRSS:", 0) == 0)
      return std::stod(line.substr(6)) / 1024.0; // kB
  return 0;
}

void LayerStackMemory(benchmark::State& state)
{
  TVantrelCairoCanvas c;
  double grown = 0;
  for (auto _ : state) {
    const double before = ResidentMB();
    auto surface = c.NewSurface(1920, 1080);
    c.BeginSurfacePaint(surface.get(), 1);
    for (int i = 0; i < 16; ++i) {
      c.PushOpacity(0.9f);
      c.FillRect(static_cast<float>(i * 10), 0, 1920, 1080, TVantrelWebColor::Create(i * 15, 0, 0, 128));
    }
    // Read before any PopOpacity, while all 16 groups are still open.
    const double peak = ResidentMB();
    for (int i = 0; i < 16; ++i)
      c.PopOpacity();
    c.EndSurfacePaint();
    // Overwritten each time, so the counter shows the last iteration's growth.
    grown = peak - before;
  }
  state.counters["resident_MB"] = grown;
  // One surface at 4 bytes a pixel, about 7.9 MB, as the scale for resident_MB; sixteen full-size
  // layers would come to about 127 MB.
  state.counters["surface_MB"] = 1920.0 * 1080 * 4 / (1024 * 1024);
}
BENCHMARK(LayerStackMemory)->Name("memory/1920x1080-16-layers")->Iterations(3);

} // namespace
