// One QApplication for the gui tests of this executable, made on first use.
#pragma once

#include <QApplication>

inline QApplication& GuiApp()
{
  static int argc = 1;
  static char name[] = "test_GUI";
  static char* argv[] = {name, nullptr};
  static QApplication* app = [] {
    QApplication::setStyle("Fusion");
    return new QApplication(argc, argv);
  }();
  return *app;
}
