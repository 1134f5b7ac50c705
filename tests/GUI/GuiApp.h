// One QApplication for the gui tests of this executable, made on first use.
#pragma once

#include "GUI/GUI.AppStart.h"

inline TMirevaneApplication& GuiApp()
{
  static int argc = 1;
  static char name[] = "test_GUI";
  static char* argv[] = {name, nullptr};
  static TMirevaneApplication* app = [] {
    QApplication::setStyle("Fusion");
    return new TMirevaneApplication(argc, argv);
  }();
  return *app;
}
