/*
 * Builds and frees the engine's shared tables, registers its decoders and gives each thread a
 * cairo canvas made on first use. Shutdown joins the font helper before it frees the calling
 * thread's canvas and the tables.
 */
#include "Vantrel/view/Vantrel.Engine.h"

#include "Vantrel/base/Vantrel.StringId.h"
#include "Vantrel/base/Vantrel.WebColor.h"
#include "Vantrel/cairo/Vantrel.Canvas.Cairo.h"
#include "Vantrel/dom/Vantrel.ListMarker.h"
#include "Vantrel/html/Vantrel.HtmlEntities.h"
#include "Vantrel/image/Vantrel.ImageDecoders.h"
#include "Vantrel/image/Vantrel.PixbufDecode.h"

namespace {

thread_local std::unique_ptr<TVantrelCanvas> ThreadCanvas;

} // namespace

std::unique_ptr<TVantrelCanvas> CreateDefaultCanvas()
{
  return std::make_unique<TVantrelCairoCanvas>();
}

TVantrelCanvas& SharedCanvas()
{
  if (!ThreadCanvas)
    ThreadCanvas = CreateDefaultCanvas();
  return *ThreadCanvas;
}

void DoneSharedCanvas()
{
  // References from SharedCanvas dangle after this; the next call makes a new canvas.
  ThreadCanvas.reset();
}

void InitVantrelEngine()
{
  InitStringIds();
  InitWebColors();
  InitHtmlEntities();
  InitGifDecode();
  InitWebPDecode();
  InitPixbufDecode();
  InitListMarkers();
}

void PrepareVantrelFonts()
{
  TVantrelCairoCanvas::PrepareFonts();
}

void DoneVantrelEngine()
{
  TVantrelCairoCanvas::WaitForFonts();
  DoneSharedCanvas();
  // Reverse of the order in which InitVantrelEngine builds these tables.
  DoneHtmlEntities();
  DoneWebColors();
  DoneStringIds();
}
