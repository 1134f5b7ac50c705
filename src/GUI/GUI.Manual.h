// The user manual that comes with the program: a page made from the texts
// the windows already have, in the language they speak (the commands of
// each menu with what they do and their keys, the settings pages with their options, and
// how devices become known), written beside the program's data and opened
// in the desktop's browser. Nothing of it is fetched from anywhere.
#pragma once

#include <string>
#include <vector>

struct TManualCommand {
  std::string Menu;    // the menu it is in, without its access key
  std::string Caption; // without its access key
  std::string Hint;    // what it does (may be empty)
  std::string Keys;    // its shortcut as the desktop writes it (may be empty)
};

struct TManualPage {
  std::string Title, Description;
  std::vector<std::string> Options; // the captions of its controls
};

// The whole manual, and the page of its section on telling known devices
// from unknown ones (what the alert window's Help opens).
std::string ManualHtml(const std::vector<TManualCommand>& Commands, const std::vector<TManualPage>& Pages);
std::string IdentifyHtml();

// The folder the pages are written to (beside the program's data).
std::string ManualFolder();
// Writes both pages anew; the path of the one asked for, or empty with the
// reason in Error.
std::string WriteManualPages(const std::vector<TManualCommand>& Commands, const std::vector<TManualPage>& Pages,
                             bool Identify, std::string& Error);
