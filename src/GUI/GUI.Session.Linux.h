// The end of the session on Linux: SIGTERM (and SIGINT) reach the Qt event
// loop through a pipe, so the program quits the way the Quit command does.
#pragma once

#include <functional>

// OnTerminate runs on the main thread, once per signal. Call once, after
// the application object exists.
void InstallTerminationHandler(std::function<void()> OnTerminate);
