// The engine's start-up and shutdown, its canvas factory and the calling
// thread's shared canvas.
#pragma once

#include "Vantrel/canvas/Vantrel.Canvas.h"

#include <memory>

// A new canvas of the default kind (cairo); the caller owns it.
std::unique_ptr<TVantrelCanvas> CreateDefaultCanvas();
// The calling thread's canvas, made on first use; callers never free it.
TVantrelCanvas& SharedCanvas();
// Frees the calling thread's shared canvas (the explicit shutdown step).
void DoneSharedCanvas();

// Brings the engine up, once per process and before the first document: it
// builds the engine's tables (string ids, colour names, character
// references) and registers what its units hand each other (the picture
// decoders, the platform's still-image decoder, the list numbering). A
// second call changes nothing.
void InitVantrelEngine();
// Starts reading the fonts the canvases draw with on a helper thread, so
// that the program's first view finds them read (a program calls it as
// early as it can; the first canvas waits for whatever is left).
void PrepareVantrelFonts();
// The end of the process, after the last view and document: joins the font
// helper and frees the calling thread's shared canvas and the tables.
void DoneVantrelEngine();
