// The engine's canvas factory and the calling thread's shared canvas.
#pragma once

#include "Vantrel/Vantrel.Canvas.h"

#include <memory>

// A new canvas of the default kind (cairo); the caller owns it.
std::unique_ptr<TVantrelCanvas> CreateDefaultCanvas();
// The calling thread's canvas, made on first use; callers never free it.
TVantrelCanvas& SharedCanvas();
// Frees the calling thread's shared canvas (the explicit shutdown step).
void DoneSharedCanvas();
