// The application object: every exception that reaches the event loop is
// shown in the program's error box and the program goes on; the restart
// offer after a change of language or look, and the relaunch with
// "/restart" after the event loop has ended.
#pragma once

#include <QApplication>

#include <exception>
#include <functional>
#include <string>

class TMirevaneApplication : public QApplication {
  Q_OBJECT
public:
  TMirevaneApplication(int& Argc, char** Argv);
  bool notify(QObject* Receiver, QEvent* E) override;
  // Ends the event loop and remembers that the program is ending.
  void Terminate();
  bool Terminated() const { return FTerminated; }
  // The event loop runs again (a new loop after an ended one).
  void Resume() { FTerminated = false; }
  // Catching is on once InstallExceptionBox ran.
  bool CatchesExceptions() const { return FCatch; }
  void SetCatchesExceptions(bool On) { FCatch = On; }

private:
  bool FTerminated = false;
  bool FCatch = false;
};

// Makes the exception box the application's exception handler.
void InstallExceptionBox();

class TExceptionBox {
public:
  static void HandleException(const std::exception& E);
};

// An EFormattedError with HTML in an error box of that HTML, any other
// error in an error box of its plain message.
void ShowException(const std::exception& E);

class TRestarter {
public:
  using TAction = std::function<void()>;
  // Asks; on "Restart Now" keeps Action and queues DoRestart.
  static void AskRestart(TAction Action);
  // "Your changes will take effect after a restart. Restart now?": true
  // for "Restart Now".
  static bool AskRestartBox();
  // Runs the action (the main window's Quit); a restart is requested only
  // when the application is now ending.
  static void DoRestart();
  static bool RestartRequested();
  static void Reset();
};

// After the event loop: when a restart was requested, every window is freed
// and Restart starts the program again (the OS services' relaunch with
// "/restart" by default).
void RelaunchIfRequested(const std::function<void()>& Restart = {});
