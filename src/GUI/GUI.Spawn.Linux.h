// Starting the alert program: the file itself, with no arguments and no
// shell, not awaited. Ended children are collected by ReapStartedPrograms.
#pragma once

#include <string>

// False, with the reason in Error, when Path is not an executable regular
// file or cannot be started.
bool StartProgramDirectly(const std::string& Path, std::string& Error);
// Collects the programs started so far that have ended; returns how many
// still run.
int ReapStartedPrograms();
