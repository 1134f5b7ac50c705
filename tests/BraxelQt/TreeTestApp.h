// The one Qt application of a tree widget test run, made on first use and
// ended after the last test (before the libraries' own teardown).
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <memory>

namespace braxelqttest {

class TAppEnvironment : public ::testing::Environment {
public:
  void TearDown() override { App.reset(); }
  std::unique_ptr<QApplication> App;
};

inline TAppEnvironment* Environment()
{
  static TAppEnvironment* const environment =
      static_cast<TAppEnvironment*>(::testing::AddGlobalTestEnvironment(new TAppEnvironment));
  return environment;
}

// Name is the program name the application reports.
inline QApplication& App(const char* name)
{
  static int argc = 1;
  static char* argv[] = {const_cast<char*>(name), nullptr};
  TAppEnvironment* e = Environment();
  if (!e->App)
    e->App = std::make_unique<QApplication>(argc, argv);
  return *e->App;
}

// Runs the event loop for at least ms milliseconds (at least once).
inline void Pump(QApplication& app, int ms = 0)
{
  QElapsedTimer t;
  t.start();
  do
    app.processEvents(QEventLoop::AllEvents, 5);
  while (t.elapsed() < ms);
}

} // namespace braxelqttest
