// The program's one translation engine, Lang: created by InitLang early in
// start-up (it reads the "LANGUAGES" resource and selects the user's
// language) and freed by DoneLang at the very end.
#pragma once

#include "General/General.Lang.h"

// Creates the engine and makes it the one Lang() returns; a second call
// does nothing.
void InitLang();
// Frees it; Lang() afterwards makes a fresh one on first use.
void DoneLang();
