// The program's start-up and everything around its main window: the units
// brought up in the order they depend on each other, with every hook,
// registry, factory and process-wide client the program needs installed in
// one place; the main block on a desktop (the main window, its event-loop
// bindings and the relaunch after the loop); the application object, which
// shows every exception that reaches the event loop in the program's error
// box and goes on; and the restart offer after a change of language or look.
#pragma once

#include <QApplication>

#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class QTranslator;
class TPumpedMainThreadQueue;
class TQtMainThreadQueue;
class TfmMRVMain;

// ---- start-up ----

// Brings the program's units up and installs what they need from the
// program, in this order: the translation engine; the install locks; the
// single-instance check; the engine's tables, image decoders and hooks;
// the user interface's translator (forms, message boxes and their caption),
// exception box and restart helper; the mail sender's sender name and
// hourly limit. Needs no display. Every hook of this shape is set here and
// nowhere else, so that the program and the tests of its start-up meet the
// same set-up. Returns false in a second instance, which has only handed
// its parameters to the first (the units are up all the same).
bool InitProgram(const std::vector<std::string>& Params);
// What "--help" prints: the command line the program takes.
std::string ProgramUsage();
// The units down in the reverse order, the translation engine last. The
// first call does the work; later ones do nothing until InitProgram ran
// again.
void DoneProgram();

// The name of Qt's own translation (the file dialogs, the edit fields'
// menus) of a language of the program, "" where Qt has none.
std::string QtTranslationName(const std::string& Language);

// The main block on a desktop, made once the application object exists:
// the main-thread queue bound to the Qt loop (taking over what arrived
// before it), the application's name and picture, the "Language" setting
// with its interface font and Qt's own texts in it, the main window (hidden when the program starts
// with the desktop and a notification area is there), the end of the
// session and the single-instance channel's messages joined to it. Freeing
// it saves and frees the window and undoes the bindings, in reverse.
class TProgramWindow {
public:
  explicit TProgramWindow(const std::vector<std::string>& Params);
  ~TProgramWindow();
  TProgramWindow(const TProgramWindow&) = delete;
  TProgramWindow& operator=(const TProgramWindow&) = delete;

  TfmMRVMain& MainWindow() const { return *FWindow; }

private:
  void Unbind();

  TPumpedMainThreadQueue* FEarly = nullptr;
  std::unique_ptr<TQtMainThreadQueue> FQueue;
  std::unique_ptr<QTranslator> FQtTranslation;
  std::unique_ptr<TfmMRVMain> FWindow;
};

// ---- the application object ----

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
  // Whether exceptions that reach the loop are caught (the exception box
  // is installed).
  bool CatchesExceptions() const;

private:
  bool FTerminated = false;
};

// Ends the application's event loop: Terminate for the program's own
// application object, quit for any other.
void QuitApplication();

// Makes the exception box the handler of every exception that reaches the
// application's event loop; RemoveExceptionBox undoes it.
void InstallExceptionBox();
void RemoveExceptionBox();
bool ExceptionBoxInstalled();

class TExceptionBox {
public:
  static void HandleException(const std::exception& E);
};

// An EFormattedError with HTML in an error box of that HTML, any other
// error in an error box of its plain message.
void ShowException(const std::exception& E);

// ---- restart ----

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
  // Forgets the request and the action (the relaunch stays).
  static void Reset();
  // How the program starts again once its windows are gone: the start-up
  // sets it (the units come down, then the OS services' relaunch with
  // "/restart"); empty: that relaunch alone.
  static void SetRelaunch(TAction Relaunch);
  static bool HasRelaunch();
};

// After the event loop: when a restart was requested, every window is freed
// and Restart starts the program again (the relaunch the start-up set by
// default).
void RelaunchIfRequested(const std::function<void()>& Restart = {});
