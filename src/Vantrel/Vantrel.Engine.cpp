/*
 * Keeps one lazily made cairo canvas per thread; DoneSharedCanvas leaves earlier references
 * dangling, and a later SharedCanvas call makes a new one.
 */
#include "Vantrel/Vantrel.Engine.h"

#include "Vantrel/Vantrel.Canvas.Cairo.h"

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
