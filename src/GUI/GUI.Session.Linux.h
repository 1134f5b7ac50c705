// The end of the session on Linux: SIGTERM (and SIGINT) reach the Qt event
// loop through a pipe, so the program quits the way the Quit command does.
#pragma once

#include <functional>

// OnTerminate runs on the main thread, once per signal; a later call
// replaces it. Needs the application object.
void InstallTerminationHandler(std::function<void()> OnTerminate);
// The signals end the process again the way they do by default.
void RemoveTerminationHandler();
bool TerminationHandlerInstalled();
