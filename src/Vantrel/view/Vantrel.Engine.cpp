#include "Vantrel/Vantrel.Engine.h"

#include "Vantrel/Vantrel.Canvas.Cairo.h"
#include "Vantrel/Vantrel.GifDecode.h"
#include "Vantrel/Vantrel.HtmlEntities.h"
#include "Vantrel/Vantrel.ListMarker.h"
#include "Vantrel/Vantrel.PixbufDecode.h"
#include "Vantrel/Vantrel.StringId.h"
#include "Vantrel/Vantrel.WebColor.h"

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

void PrepareVantrelFonts() { TVantrelCairoCanvas::PrepareFonts(); }

void DoneVantrelEngine()
{
  TVantrelCairoCanvas::WaitForFonts();
  DoneSharedCanvas();
  DoneHtmlEntities();
  DoneWebColors();
  DoneStringIds();
}
