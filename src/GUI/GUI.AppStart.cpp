#include "GUI/GUI.AppStart.h"

#include "Core/Core.Common.h"
#include "GUI/GUI.Common.h"
#include "OSUtil/OSUtil.h"

#include <QPointer>
#include <QTimer>
#include <QWidget>

namespace {

struct TRestartState {
  TRestarter::TAction Action;
  bool Requested = false;
};

TRestartState& Restart()
{
  static TRestartState state;
  return state;
}

} // namespace

TMirevaneApplication::TMirevaneApplication(int& Argc, char** Argv) : QApplication(Argc, Argv) {}

bool TMirevaneApplication::notify(QObject* Receiver, QEvent* E)
{
  if (!FCatch)
    return QApplication::notify(Receiver, E);
  try {
    return QApplication::notify(Receiver, E);
  } catch (const std::exception& e) {
    TExceptionBox::HandleException(e);
  } catch (...) {
    TExceptionBox::HandleException(std::runtime_error("Unknown error"));
  }
  return false;
}

void TMirevaneApplication::Terminate()
{
  FTerminated = true;
  quit();
}

void InstallExceptionBox()
{
  if (auto* app = qobject_cast<TMirevaneApplication*>(QCoreApplication::instance()))
    app->SetCatchesExceptions(true);
}

void TExceptionBox::HandleException(const std::exception& E) { ShowException(E); }

void ShowException(const std::exception& E)
{
  if (const auto* f = dynamic_cast<const EFormattedError*>(&E); f && !f->HtmlMessage().empty()) {
    ShowBoxHtml(bkError, f->HtmlMessage());
    return;
  }
  ShowTextErrorBox(E.what());
}

void TRestarter::AskRestart(TAction Action)
{
  if (!AskRestartBox())
    return;
  Restart().Action = std::move(Action);
  QTimer::singleShot(0, qApp, [] { DoRestart(); });
}

bool TRestarter::AskRestartBox()
{
  return AskTextBox(TranslateText("Your changes will take effect after a restart. Restart now?"), "",
                    TranslateText("Restart Now"), TranslateText("Later"));
}

void TRestarter::DoRestart()
{
  if (Restart().Action)
    Restart().Action();
  auto* app = qobject_cast<TMirevaneApplication*>(QCoreApplication::instance());
  Restart().Requested = app && app->Terminated();
}

bool TRestarter::RestartRequested() { return Restart().Requested; }

void TRestarter::Reset() { Restart() = TRestartState(); }

void RelaunchIfRequested(const std::function<void()>& RestartFunc)
{
  if (!TRestarter::RestartRequested())
    return;
  // Windows owned by others go with their owners.
  QList<QPointer<QWidget>> windows;
  for (QWidget* w : QApplication::topLevelWidgets())
    windows.append(w);
  for (const QPointer<QWidget>& w : windows)
    delete w.data();
  if (RestartFunc)
    RestartFunc();
  else
    OS().Restart();
}
